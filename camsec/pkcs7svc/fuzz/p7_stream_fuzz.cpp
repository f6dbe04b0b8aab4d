// libFuzzer target for the PKCS#7 verification and decryption streams.
// The first input byte chooses how the rest is cut into pieces; the rest
// goes through
// - P7AttachVerifySign (GM with the fixed SM2 leaf, RSA on its own),
// - P7DetachVerifySign_Init, with the fixed content in pieces,
// - the decrypt stream with the fixed key of the input's kind, and without
//   a key,
// and each result is held against the one-shot on the same input
// (P7VerifySign, P7DecryptEnvelope) and against the readers (the streamed
// heads read from the whole input and from its first piece, the one-shot
// readers). A broken promise traps; ASan and UBSan catch overruns, leaks
// and overflow.

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "p7_stream_fuzz_parties.h"

namespace {

using MorvaneEx::CMorvaneEx;
using MorvaneEx::CP7Dispose;
using Bytes = std::vector<unsigned char>;
using namespace p7_stream_fuzz;

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

struct Out {
    unsigned char *p = nullptr;
    int len = 0;
    ~Out() { std::free(p); }
    Bytes bytes() const { return p && len > 0 ? Bytes(p, p + len) : Bytes(); }
};

void append(Bytes &to, const Out &o) {
    if (o.p && o.len > 0) to.insert(to.end(), o.p, o.p + o.len);
}

// Piece lengths for n bytes: the first one `first` long, the rest of 1 to
// maxPiece bytes.
std::vector<int> cut(std::minstd_rand &rng, int n, int first, int maxPiece) {
    std::vector<int> out;
    int at = 0;
    if (first > 0 && n > 0) {
        out.push_back(first < n ? first : n);
        at = out.back();
    }
    while (at < n) {
        int k = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxPiece));
        if (k > n - at) k = n - at;
        out.push_back(k);
        at += k;
    }
    return out;
}

struct Result {
    int rc = -1;
    Bytes content, cert;
    std::string name;
};

// ---- attached verification ----

Result attachStream(CMorvaneEx &m, const unsigned char *p7, const std::vector<int> &lengths, bool gm) {
    Result r;
    long long h = 0;
    CHECK(m.P7AttachVerifySign_Init(h, kSm2Cert, sizeof kSm2Cert, gm) == 0);
    int at = 0, contentLen = -1;
    for (int k : lengths) {
        Out o;
        r.rc = m.P7AttachVerifySign_Update(h, p7 + at, k, &o.p, o.len, contentLen);
        if (r.rc != 0) {
            CHECK(!o.p && o.len == 0);
            return r;
        }
        append(r.content, o);
        at += k;
    }
    const char *name = nullptr;
    Out cert;
    r.rc = m.P7AttachVerifySign_Final(h, &name, &cert.p, cert.len);
    CHECK(r.rc == 0 ? (name && cert.p) : (!name && !cert.p));
    CHECK(r.rc != 0 || contentLen == static_cast<int>(r.content.size()));
    r.cert = cert.bytes();
    if (name) r.name = name;
    return r;
}

Result oneShotVerify(CMorvaneEx &m, const unsigned char *p7, int n, const Bytes *data) {
    Result r;
    Out content, cert;
    const char *name = nullptr;
    r.rc = m.P7VerifySign(p7, n, data ? data->data() : nullptr, data ? static_cast<int>(data->size()) : 0,
                          data ? MorvaneEx::FLAG_DETACHED : 0, &content.p, &content.len, &cert.p, &cert.len, &name);
    r.content = content.bytes();
    r.cert = cert.bytes();
    if (name) r.name = name;
    return r;
}

// The streamed head from the whole input against the one-shot reader, and
// from the first piece against the whole.
void checkSignHead(const unsigned char *p7, int n, int first) {
    CP7Dispose reader;
    bool gm = false, gm2 = false;
    const char *name = nullptr, *name2 = nullptr;
    int headLen = 0, contentLen = 0, tailLen = 0, needLen = 0;
    const int rc = reader.BackOutAttachSignHead(p7, n, gm, &name, headLen, contentLen, tailLen, needLen);
    if (rc != 0) {
        CHECK(!name && headLen == 0);
        return;
    }
    if (headLen == 0) {
        CHECK(needLen > n && !name);
        return;
    }
    CHECK(name && needLen == 0 && headLen <= n && contentLen >= 0 && tailLen >= 0);
    // A prefix of a good head needs more bytes or gives the same head.
    int h2 = 0, c2 = 0, t2 = 0, need2 = 0;
    if (first > 0 && first < n) {
        CHECK(reader.BackOutAttachSignHead(p7, first, gm2, &name2, h2, c2, t2, need2) == 0);
        if (h2 == 0)
            CHECK(need2 > first && need2 <= headLen);
        else
            CHECK(h2 == headLen && c2 == contentLen && t2 == tailLen && gm2 == gm && name2 == name);
    }
    if (static_cast<long long>(headLen) + contentLen + tailLen != n) return;

    // A whole structure of head, content and tail reads as the one-shot
    // reader reads it.
    X509 *tailCert = nullptr;
    const char *tailDigest = nullptr;
    Out tailSig;
    if (reader.BackOutCertsAndSignerInfos(p7 + headLen + contentLen, tailLen, &tailCert, &tailDigest, &tailSig.p,
                                          tailSig.len) != 0)
        return;
    bool detached = true;
    Out content, sig;
    X509 *cert = nullptr;
    const char *digest = nullptr;
    CHECK(reader.BackOutP7Sign(p7, n, detached, &content.p, content.len, &cert, &digest, &sig.p, sig.len) == 0);
    CHECK(!detached && content.len == contentLen);
    CHECK(contentLen == 0 || std::memcmp(content.p, p7 + headLen, static_cast<size_t>(contentLen)) == 0);
    CHECK(sig.bytes() == tailSig.bytes() && digest == tailDigest && X509_cmp(cert, tailCert) == 0);
    X509_free(cert);
    X509_free(tailCert);
}

void fuzzAttached(const unsigned char *p7, int n, std::minstd_rand &rng, int maxPiece, bool shortFirst) {
    CMorvaneEx m;
    CP7Dispose d;
    bool gm = false;
    if (d.IsGMP7(p7, n, gm) != 0) gm = false;
    const int first = shortFirst ? static_cast<int>(rng() % 120) + 1 : 100 + static_cast<int>(rng() % 400);
    checkSignHead(p7, n, first);
    const Result s = attachStream(m, p7, cut(rng, n, first, maxPiece), gm);
    if (s.rc != 0) return;
    // What the stream accepts, the one-shot accepts the same way.
    const Result o = oneShotVerify(m, p7, n, nullptr);
    CHECK(o.rc == 0 && o.content == s.content && o.cert == s.cert && o.name == s.name);
    if (gm) CHECK(s.cert == Bytes(kSm2Cert, kSm2Cert + sizeof kSm2Cert));
}

// ---- detached verification ----

void fuzzDetached(const unsigned char *p7, int n, std::minstd_rand &rng, int maxPiece) {
    CMorvaneEx m;
    const Bytes content(kContent, kContent + sizeof kContent);
    Result s;
    long long h = 0;
    s.rc = m.P7DetachVerifySign_Init(h, p7, n);
    if (s.rc == 0) {
        int at = 0;
        for (int k : cut(rng, static_cast<int>(content.size()), 0, maxPiece)) {
            CHECK(m.P7DetachVerifySign_Update(h, content.data() + at, k) == 0);
            at += k;
        }
        const char *name = nullptr;
        Out cert;
        s.rc = m.P7DetachVerifySign_Final(h, &name, &cert.p, cert.len);
        CHECK(s.rc == 0 ? (name && cert.p) : (!name && !cert.p));
        s.cert = cert.bytes();
        if (name) s.name = name;
    }
    // Both read the whole SignedData the same way.
    const Result o = oneShotVerify(m, p7, n, &content);
    CHECK((s.rc == 0) == (o.rc == 0));
    if (s.rc == 0) CHECK(o.cert == s.cert && o.name == s.name && o.content == content);
}

// ---- decryption ----

Result decryptStream(CMorvaneEx &m, const unsigned char *p7, const std::vector<int> &lengths, const unsigned char *key,
                     int keyLen) {
    Result r;
    long long h = 0;
    CHECK((key ? m.P7DecryptEnvelope_Init(h, key, keyLen) : m.P7DecryptEnvelope_Init(h)) == 0);
    int at = 0;
    for (int k : lengths) {
        Out o;
        r.rc = m.P7DecryptEnvelope_Update(h, p7 + at, k, &o.p, o.len);
        if (r.rc != 0) {
            CHECK(!o.p && o.len == 0);
            return r;
        }
        CHECK(key || !o.p);
        append(r.content, o);
        at += k;
    }
    const char *name = nullptr;
    Out last;
    r.rc = m.P7DecryptEnvelope_Final(h, &name, &last.p, last.len);
    CHECK(r.rc == 0 ? name != nullptr : (!name && !last.p));
    append(r.content, last);
    if (name) r.name = name;
    return r;
}

// Whether the wrapped key really unwraps to a key of the cipher's length
// (else both openers go on with random keys of their own).
bool rsaUnwraps(const Bytes &encKey) {
    const unsigned char *p = kRsaKey;
    EVP_PKEY *k = d2i_AutoPrivateKey(nullptr, &p, sizeof kRsaKey);
    EVP_PKEY_CTX *ctx = k ? EVP_PKEY_CTX_new(k, nullptr) : nullptr;
    unsigned char out[512];
    size_t outLen = sizeof out;
    const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                    EVP_PKEY_decrypt(ctx, out, &outLen, encKey.data(), encKey.size()) == 1 && outLen == 24;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(k);
    return ok;
}

void fuzzDecrypt(const unsigned char *p7, int n, std::minstd_rand &rng, int maxPiece) {
    CMorvaneEx m;
    CP7Dispose reader;
    bool gm = false;
    if (reader.IsGMP7(p7, n, gm) != 0) gm = false;
    const unsigned char *key = gm ? kSm2Key : kRsaKey;
    const int keyLen = gm ? static_cast<int>(sizeof kSm2Key) : static_cast<int>(sizeof kRsaKey);
    const unsigned char *cert = gm ? kSm2Cert : kRsaCert;
    const int certLen = gm ? static_cast<int>(sizeof kSm2Cert) : static_cast<int>(sizeof kRsaCert);
    const std::vector<int> lengths = cut(rng, n, 0, maxPiece);

    // The streamed head against the one-shot reader.
    const char *name = nullptr;
    Out encKey, iv;
    int headLen = 0, needLen = 0, cipherLen = 0;
    const int headRc =
        reader.BackOutP7Envelope(p7, n, headLen, needLen, &name, &encKey.p, encKey.len, cipherLen, &iv.p, iv.len);
    const bool whole = headRc == 0 && headLen > 0 && static_cast<long long>(headLen) + cipherLen == n;
    if (headRc == 0 && headLen == 0) CHECK(needLen > n && !name && !encKey.p);
    if (whole) {
        const char *name2 = nullptr;
        Out key2, cipher2, iv2;
        CHECK(reader.BackOutP7Envelope(p7, n, &name2, &key2.p, key2.len, &cipher2.p, cipher2.len, &iv2.p, iv2.len) ==
              0);
        CHECK(key2.bytes() == encKey.bytes() && iv2.bytes() == iv.bytes() && name2 == name);
        CHECK(cipher2.len == cipherLen &&
              (cipherLen == 0 || std::memcmp(cipher2.p, p7 + headLen, static_cast<size_t>(cipherLen)) == 0));
    }

    const Result s = decryptStream(m, p7, lengths, key, keyLen);
    const Result keyless = decryptStream(m, p7, lengths, nullptr, 0);
    // Without a key the same structure is read, and never opened.
    CHECK(keyless.rc != 0 && keyless.content.empty());
    if (s.rc == 0) CHECK(whole && keyless.rc == MORVANE_ERR_PRIVKEY_NULL);

    Out content;
    const int o = m.P7DecryptEnvelope(key, keyLen, cert, certLen, p7, n, 0, &content.p, content.len, nullptr);
    const bool sameKey = gm || (whole && rsaUnwraps(encKey.bytes()));
    // Opened with the same content key, stream and one-shot agree; the
    // one-shot also checks the recipient, so it may refuse more.
    if (o == 0 && whole && sameKey) CHECK(s.rc == 0 && s.content == content.bytes());
    if (s.rc == 0 && o == 0 && sameKey) CHECK(s.content == content.bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1u << 16)) return 0;
    const unsigned selector = data[0];
    const unsigned char *p7 = data + 1;
    const int n = static_cast<int>(size - 1);
    std::minstd_rand rng(selector + 1);
    // Pieces of up to 1 to 505 bytes; the top bit lets the attached stream's
    // first piece fall short of 100 bytes now and then.
    const int maxPiece = 1 + static_cast<int>(selector & 0x3F) * 8;
    fuzzAttached(p7, n, rng, maxPiece, (selector & 0x80) != 0 && (selector & 0x40) != 0);
    fuzzDetached(p7, n, rng, maxPiece);
    fuzzDecrypt(p7, n, rng, maxPiece);
    return 0;
}
