// The service object: construction, release of open streams, stream
// handles, error texts.

#include <sys/time.h>

#include <atomic>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "CMorvaneEx.h"
#include "CMorvaneExInternal.h"
#include "VOQMorvaneExErrorMessage.h"

namespace MorvaneEx {

namespace {

// The last handle given out in this process.
std::atomic<long long> g_lastHandle{0};

}  // namespace

namespace detail {

// A size of 0 still allocates one byte, so a NULL result means that memory ran out and not that
// the request was empty.
unsigned char *zeroedBuffer(size_t n) {
    return static_cast<unsigned char *>(std::calloc(n > 0 ? n : 1, 1));
}

// When realloc fails, the old block stays valid and is returned, merely longer than needed. A size
// of 0 is raised to 1 because realloc(buf, 0) may free buf and return NULL, and the fallback would
// then hand back a freed pointer.
unsigned char *trimBuffer(unsigned char *buf, size_t n) {
    void *p = std::realloc(buf, n > 0 ? n : 1);
    return p ? static_cast<unsigned char *>(p) : buf;
}

// Takes over buf on both paths: freed on failure, otherwise passed to the caller. On failure out
// and outLen are left untouched.
int handOut(int rc, unsigned char *buf, int len, unsigned char **out, int &outLen) {
    if (rc != MORVANE_OK) {
        std::free(buf);
        return rc;
    }
    *out = buf;
    outLen = len;
    return MORVANE_OK;
}

// Releases of the records held by pointer, one per table, used by the
// streams and by the destructor.

void releaseSymmStream(st_SymmEncryptDecrypt *rec) {
    if (!rec) return;
    EVP_CIPHER_CTX_free(rec->cipherCtx);
    // Must follow the context's release, since it zeroes cipherCtx too; sm4Ctx is embedded in the
    // record and is wiped with it.
    OPENSSL_cleanse(rec, sizeof *rec);
    std::free(rec);
}

}  // namespace detail

CMorvaneEx::CMorvaneEx() = default;

CMorvaneEx::~CMorvaneEx() {
    // A map destroys only its pointers, so the records behind them are released by hand.
    for (auto &entry : m_P7EnvelopeMap) detail::releaseP7Envelope(entry.second);
    for (auto &entry : m_P7DetachVerifyMap) detail::releaseP7DetachVerify(entry.second);
    for (auto &entry : m_P7AttachVerifyMap) detail::releaseP7AttachVerify(entry.second);
    for (auto &entry : m_P7SignMap) detail::releaseP1SignVerify(entry.second);
    for (auto &entry : m_DigestMap) detail::releaseDigest(entry.second);
    for (auto &entry : m_P1SignMap) detail::releaseP1SignVerify(entry.second);
    for (auto &entry : m_P1VerifySignMap) detail::releaseP1SignVerify(entry.second);
    for (auto &entry : m_SymmEncryptDecryptMap) detail::releaseSymmStream(entry.second);
    m_SymmEncryptDecryptMap.clear();
    m_Base64EncodeMap.clear();
    m_Base64DecodeMap.clear();
}

int CMorvaneEx::EnableLog(const char *, const char *, int) {
    return MORVANE_OK;
}

int CMorvaneEx::GetIndexByClock(long long &handle) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return MORVANE_ERR_CLOCK;
    // time_t may be 32 bits: widen before multiplying.
    const long long now = static_cast<long long>(tv.tv_sec) * 1000000LL + tv.tv_usec;
    long long last = g_lastHandle.load(std::memory_order_relaxed);
    long long next;
    // If another thread changes the counter first, the failed exchange reloads last and next is
    // recomputed. With last 1005 and now 1000, next is 1006.
    do {
        next = now > last ? now : last + 1;
    } while (!g_lastHandle.compare_exchange_weak(last, next, std::memory_order_relaxed));
    handle = next;
    return MORVANE_OK;
}

int CMorvaneEx::GetErrorMessage(int code, unsigned char **text, int &textLen) {
    return CVOQMorvaneExErrorMessage::GetErrorcodeMessage(code, text, textLen);
}

}  // namespace MorvaneEx
