// Digest and raw-signature streams: the digest of the pieces, their
// signature, and the verification of a signature over them, each what its
// one-shot gives for the whole data.

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "CMorvaneEx.h"
#include "CMorvaneExInternal.h"
#include "CP7Dispose.h"
#include "sign_core.h"

namespace MorvaneEx {

namespace {

using P1Table = std::map<long long, st_P1SignVerify *>;

// Folds the GM layer's zero-for-success result into this class's codes, so callers test every step
// against MORVANE_OK whichever library did the work. MorvaneGmErrorCode is reached only with a
// nonzero value.
int gmCode(int g) { return g == 0 ? MORVANE_OK : MorvaneGmErrorCode(g); }

// The checks every Update of these streams makes, in their order.
int checkPiece(const unsigned char *data, int dataLen) {
    if (!data) return MORVANE_ERR_DATA_NULL;
    if (dataLen <= 0) return MORVANE_ERR_DATA_LEN;
    // The limit applies to one piece, not to the stream: these streams keep no running total, so
    // two pieces of exactly LIMIT_DATA.maxLen bytes both pass.
    if (dataLen > LIMIT_DATA.maxLen) return LIMIT_DATA.code;
    return MORVANE_OK;
}

// A new raw-signature record in its table: the record's contexts are set
// by `start`, which returns its code.
template <class Start>
int openP1(CMorvaneEx &self, P1Table &table, long long &handle, int flags, Start start) {
    // Starts as null because the failure path below passes rec to releaseP1SignVerify whatever
    // step failed, and that function returns at once on null.
    st_P1SignVerify *rec = nullptr;
    long long h = 0;
    int rc = detail::newRecord(self, h, &rec);
    if (rc == MORVANE_OK) {
        // Update and Final take no flags, so the modes chosen at Init have to live in the record.
        rec->bGM = (flags & FLAG_GM) != 0;
        rec->bBase64 = (flags & FLAG_BASE64) != 0;
        rc = start(rec);
    }
    // The insert comes last, so a handle found in the table has contexts that were started. Until
    // it succeeds the record belongs to this function, which releases it if start or the insert
    // fails.
    if (rc == MORVANE_OK) rc = detail::tableInsert(table, h, rec);
    if (rc != MORVANE_OK) {
        detail::releaseP1SignVerify(rec);
        return rc;
    }
    // The caller's handle is written only on success; a failed Init leaves it as it was.
    handle = h;
    return MORVANE_OK;
}

// One piece of a raw-signature stream: decoded alone in Base64 mode, then
// fed to the signature or verification.
int updateP1(CMorvaneEx &self, P1Table &table, long long handle, const unsigned char *data, int dataLen,
             bool signing) {
    // A bad argument or an unknown handle returns before the record is touched, so the stream
    // stays open and the caller may try again with a correct piece.
    int rc = checkPiece(data, dataLen);
    if (rc != MORVANE_OK) return rc;
    auto it = table.find(handle);
    if (it == table.end()) return MORVANE_ERR_NO_INDEX;
    st_P1SignVerify *rec = it->second;
    sign::Input in;
    // No characters are carried over between calls, so a Base64 text has to be cut between its
    // groups of four. QUJDREVG may come as QUJD and REVG, giving ABC and then DEF, but not as QU
    // and JDREVG.
    rc = in.read(self, rec->bBase64 ? FLAG_BASE64 : 0, data, dataLen, MORVANE_ERR_DATA_LEN);
    if (rc == MORVANE_OK)
        rc = signing ? sign::sign_update(rec->pSm2Ctx, rec->mdCtx, in.data(), in.size())
                     : sign::verify_update(rec->pSm2Ctx, rec->mdCtx, in.data(), in.size());
    // Once decoding or hashing fails, the stream can no longer stand for the whole data, so it is
    // closed here. A later Update or Final with that handle gets MORVANE_ERR_NO_INDEX.
    if (rc != MORVANE_OK) detail::closeRecord(table, it, detail::releaseP1SignVerify);
    return rc;
}

}  // namespace

namespace detail {

// Either context may be null, since a digest uses one or the other and Init may fail before making
// it. The SM3 context is plain calloc memory, so it is wiped and freed by hand. Both pointers are
// nulled at the end, which makes a second release of the same struct harmless.
void releaseDigest(st_Digest &rec) {
    EVP_MD_CTX_free(rec.mdCtx);
    if (rec.sm3Ctx) {
        OPENSSL_cleanse(rec.sm3Ctx, sizeof *rec.sm3Ctx);
        std::free(rec.sm3Ctx);
    }
    rec.mdCtx = nullptr;
    rec.sm3Ctx = nullptr;
}

void releaseP1SignVerify(st_P1SignVerify *rec) {
    if (!rec) return;
    sign::free_contexts(&rec->pSm2Ctx, &rec->mdCtx);
    // The record frees the key only when bOwnsKey says it holds a reference of its own. Whoever
    // sets pEvpPkey to an owned key must set the flag too, or the key leaks.
    if (rec->bOwnsKey) EVP_PKEY_free(rec->pEvpPkey);
    X509_free(rec->pX509);
    std::free(rec->pTail);
    std::free(rec->pSign);
    // Wiping overwrites the pointers as well, so it has to follow the frees above.
    OPENSSL_cleanse(rec, sizeof *rec);
    std::free(rec);
}

}  // namespace detail

// ---- digest ----

int CMorvaneEx::Digest_Init(long long &handle, const char *digestName) {
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    CP7Dispose p7;
    st_Digest rec{0, p7.IsGM(digestName) != 0, nullptr, nullptr};
    // A GM digest runs on the SM3 context and needs no EVP_MD, so the OpenSSL lookup is skipped
    // and md stays null. For other names a failed lookup is the error, reported before a handle is
    // drawn.
    const EVP_MD *md = rec.bGM ? nullptr : EVP_get_digestbyname(digestName);
    if (!rec.bGM && !md) return MORVANE_ERR_DIGEST_NAME;
    int rc = GetIndexByClock(rec.llHandle);
    if (rc != MORVANE_OK) return rc;
    if (rec.bGM) {
        rec.sm3Ctx = static_cast<sm3_hash_context *>(std::calloc(1, sizeof(sm3_hash_context)));
        rc = rec.sm3Ctx ? gmCode(EVP_SM3DigestInit(rec.sm3Ctx)) : MORVANE_ERR_MALLOC;
    } else {
        rec.mdCtx = EVP_MD_CTX_new();
        rc = !rec.mdCtx ? MORVANE_ERR_MALLOC
                        : EVP_DigestInit_ex(rec.mdCtx, md, nullptr) == 1 ? MORVANE_OK : MORVANE_ERR_EVP_DIGEST_INIT;
    }
    // The map stores st_Digest by value. After a successful insert the contexts belong to the
    // map's copy, and the local rec must not be released; on failure they are still this
    // function's to free.
    if (rc == MORVANE_OK) rc = detail::tableInsert(m_DigestMap, rec.llHandle, rec);
    if (rc != MORVANE_OK) {
        detail::releaseDigest(rec);
        return rc;
    }
    handle = rec.llHandle;
    return MORVANE_OK;
}

int CMorvaneEx::Digest_Update(long long handle, const unsigned char *data, int dataLen) {
    int rc = checkPiece(data, dataLen);
    if (rc != MORVANE_OK) return rc;
    auto it = m_DigestMap.find(handle);
    if (it == m_DigestMap.end()) return MORVANE_ERR_NO_INDEX;
    st_Digest &rec = it->second;
    if (rec.bGM)
        rc = gmCode(EVP_SM3DigestUpdate(rec.sm3Ctx, data, dataLen));
    else if (EVP_DigestUpdate(rec.mdCtx, data, static_cast<size_t>(dataLen)) != 1)
        rc = MORVANE_ERR_EVP_DIGEST_UPDATE;
    if (rc != MORVANE_OK) {
        // Released through the reference before the erase, because erasing the entry does not free
        // the contexts it points to.
        detail::releaseDigest(rec);
        m_DigestMap.erase(it);
    }
    return rc;
}

int CMorvaneEx::Digest_Final(long long handle, unsigned char **out, int &outLen) {
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    outLen = 0;
    auto it = m_DigestMap.find(handle);
    if (it == m_DigestMap.end()) return MORVANE_ERR_NO_INDEX;
    // The struct is copied out and its entry erased before the digest is finished, so the handle
    // is spent whatever the result. The local copy now owns the contexts, and a second Final finds
    // no entry.
    st_Digest rec = it->second;
    m_DigestMap.erase(it);
    unsigned char md[EVP_MAX_MD_SIZE];
    int mdLen = 0;
    int rc = MORVANE_OK;
    if (rec.bGM) {
        rc = gmCode(EVP_SM3DigestFinal(rec.sm3Ctx, md, &mdLen));
    } else {
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(rec.mdCtx, md, &n) != 1) rc = MORVANE_ERR_EVP_DIGEST_FINAL;
        mdLen = static_cast<int>(n);
    }
    detail::releaseDigest(rec);
    if (rc != MORVANE_OK) return rc;
    // The digest was written to a stack array of the largest size; the caller gets a heap copy of
    // the real length, for instance 32 of the 64 bytes for SHA-256.
    unsigned char *buf = detail::zeroedBuffer(static_cast<size_t>(mdLen));
    if (!buf) return MORVANE_ERR_MALLOC;
    std::memcpy(buf, md, static_cast<size_t>(mdLen));
    return detail::handOut(MORVANE_OK, buf, mdLen, out, outLen);
}

// ---- raw signature ----

int CMorvaneEx::P1Sign_Init(long long &handle, const unsigned char *privateKey, int privateKeyLen,
                            const unsigned char *cert, int certLen, const char *digestName, int flags) {
    if (!privateKey) return MORVANE_ERR_PRIVKEY_NULL;
    if (privateKeyLen <= 0) return MORVANE_ERR_PRIVKEY_LEN;
    if (!cert) return MORVANE_ERR_SIGN_CERT_NULL;
    if (certLen <= 0) return MORVANE_ERR_SIGN_CERT_LEN;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!FlagsAccepted(FLAGOP_P1_SIGN, flags)) return MORVANE_ERR_FLAG;
    sign::X509Ptr x;
    sign::Signer signer;
    int rc = sign::load_cert(*this, cert, certLen, &x);
    if (rc == MORVANE_OK)
        rc = sign::prepare_signer(*this, (flags & FLAG_GM) != 0, privateKey, privateKeyLen, x.get(), digestName,
                                  &signer);
    if (rc != MORVANE_OK) return rc;
    // The lambda captures locals by reference, which works because openP1 calls it before
    // returning. Nothing of it is kept in the record.
    return openP1(*this, m_P1SignMap, handle, flags, [&](st_P1SignVerify *rec) {
        const int r = sign::sign_begin(signer, &rec->pSm2Ctx, &rec->mdCtx);
        if (r == MORVANE_OK && !signer.gm) {
            // sign_end needs the key at Final, long after this signer is gone, so ownership moves
            // into the record. From here releaseP1SignVerify frees it, also when the table insert
            // fails. A GM signature leaves pEvpPkey unset.
            rec->pEvpPkey = signer.key.rsaKey.release();
            rec->bOwnsKey = true;
        }
        return r;
    });
}

int CMorvaneEx::P1Sign_Update(long long handle, const unsigned char *data, int dataLen) {
    return updateP1(*this, m_P1SignMap, handle, data, dataLen, true);
}

int CMorvaneEx::P1Sign_Final(long long handle, unsigned char **sig, int &sigLen) {
    if (!sig) return MORVANE_ERR_OUT_NULL;
    *sig = nullptr;
    sigLen = 0;
    auto it = m_P1SignMap.find(handle);
    if (it == m_P1SignMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P1SignVerify *rec = it->second;
    // Erased first, so the handle is used up even if signing fails; the record itself lives until
    // the release at the end, after sign_end has used its contexts and key.
    m_P1SignMap.erase(it);
    der::Buf out;
    int rc = sign::sign_end(rec->pSm2Ctx, rec->mdCtx, rec->pEvpPkey, &out);
    if (rc == MORVANE_OK) rc = sign::hand_out(*this, rec->bBase64, &out, sig, sigLen);
    detail::releaseP1SignVerify(rec);
    return rc;
}

// ---- raw verification ----

int CMorvaneEx::P1VerifySign_Init(long long &handle, const unsigned char *cert, int certLen,
                                  const char *digestName, const unsigned char *sig, int sigLen, int flags) {
    if (!cert) return MORVANE_ERR_CERT_NULL;
    if (certLen <= 0) return MORVANE_ERR_CERT_LEN;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!sig) return MORVANE_ERR_P1_NULL;
    if (sigLen <= 0) return MORVANE_ERR_P1_LEN;
    if (!FlagsAccepted(FLAGOP_P1_VERIFY_SIGN, flags)) return MORVANE_ERR_FLAG;
    sign::Input signature;
    sign::X509Ptr x;
    sign::Verifier v;
    // Only here do the caller's flags decide how the signature is read. The pieces given to Update
    // follow the same Base64 choice through the record's bBase64.
    int rc = signature.read(*this, flags, sig, sigLen, MORVANE_ERR_P1_LEN);
    if (rc == MORVANE_OK) rc = sign::load_cert(*this, cert, certLen, &x);
    if (rc == MORVANE_OK) rc = sign::prepare_verifier((flags & FLAG_GM) != 0, x.get(), digestName, &v);
    if (rc != MORVANE_OK) return rc;
    return openP1(*this, m_P1VerifySignMap, handle, flags, [&](st_P1SignVerify *rec) {
        int r = sign::verify_begin(v, &rec->pSm2Ctx, &rec->mdCtx);
        if (r == MORVANE_OK && !v.gm) {
            // The certificate's key, held for Final.
            rec->pEvpPkey = X509_get_pubkey(x.get());
            rec->bOwnsKey = true;
            if (!rec->pEvpPkey) r = MORVANE_ERR_X509_GET_PUBKEY;
        }
        // signature is a local that dies when Init returns, so its decoded bytes are copied to
        // memory the record frees. When an earlier step failed nothing is allocated, and r keeps
        // that step's code.
        rec->pSign = r == MORVANE_OK ? detail::zeroedBuffer(static_cast<size_t>(signature.size())) : nullptr;
        if (r == MORVANE_OK && !rec->pSign) r = MORVANE_ERR_MALLOC;
        if (r == MORVANE_OK) {
            std::memcpy(rec->pSign, signature.data(), static_cast<size_t>(signature.size()));
            rec->nSignLen = signature.size();
        }
        return r;
    });
}

int CMorvaneEx::P1VerifySign_Update(long long handle, const unsigned char *data, int dataLen) {
    return updateP1(*this, m_P1VerifySignMap, handle, data, dataLen, false);
}

// The return value is the verdict on the signature. The record is released on success and failure
// alike, so checking another signature over the same data needs a new Init and all the pieces
// again.
int CMorvaneEx::P1VerifySign_Final(long long handle) {
    auto it = m_P1VerifySignMap.find(handle);
    if (it == m_P1VerifySignMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P1SignVerify *rec = it->second;
    m_P1VerifySignMap.erase(it);
    const int rc = sign::verify_end(rec->pSm2Ctx, rec->mdCtx, rec->pEvpPkey, rec->pSign, rec->nSignLen);
    detail::releaseP1SignVerify(rec);
    return rc;
}

}  // namespace MorvaneEx
