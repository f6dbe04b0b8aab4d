// PKCS#7 verification streams: a detached SignedData given whole with its
// content in pieces, and an attached SignedData in consecutive pieces
// (head, content, tail), each verified as the content goes by.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "CMorvaneEx.h"
#include "CMorvaneExInternal.h"
#include "CP7Dispose.h"
#include "cert_info.h"
#include "p7_internal.h"
#include "sign_core.h"

namespace MorvaneEx {

namespace {

// The code of a signature that does not verify.
int notValid(bool gm) { return gm ? MorvaneGmErrorCode(GM_ERR_VERIFY) : MORVANE_ERR_EVP_VERIFY_FINAL; }

// A certificate parsed from DER the stream keeps.
int certOf(const unsigned char *der, int derLen, sign::X509Ptr *out) {
    const unsigned char *p = der;
    out->reset(der ? d2i_X509(nullptr, &p, derLen) : nullptr);
    return *out ? MORVANE_OK : MORVANE_ERR_D2I_X509;
}

// A malloc'd copy of n bytes handed out (MORVANE_ERR_MALLOC).
int copyOut(const unsigned char *p, int n, unsigned char **out, int &outLen) {
    der::Buf b;
    const int rc = der::copy_to(p, static_cast<size_t>(n), &b);
    if (rc == MORVANE_OK) b.release_to(out, outLen);
    return rc;
}

// ---- attached ----

// Bytes behind the content go to the tail buffer, as far as it reaches;
// nTailFill counts them up to one more than fit.
void appendTail(st_P7AttachVerify *rec, const unsigned char *p, size_t n) {
    const size_t fill = static_cast<size_t>(rec->nTailFill), size = static_cast<size_t>(rec->nTailSize);
    if (fill < size) std::memcpy(rec->pTail + fill, p, std::min(n, size - fill));
    rec->nTailFill = static_cast<int>(std::min(fill + n, size + 1));
}

// The content bytes at the front of a piece are verified and handed out;
// what follows them belongs to the tail.
int takeBytes(st_P7AttachVerify *rec, const unsigned char *p, int n, unsigned char **out, int &outLen) {
    const int content = std::min(rec->nContentLeft, n);
    if (content > 0) {
        int rc = sign::verify_update(rec->pSm2Ctx, rec->mdCtx, p, content);
        if (rc == MORVANE_OK) rc = copyOut(p, content, out, outLen);
        if (rc != MORVANE_OK) return rc;
        rec->nContentLeft -= content;
    }
    appendTail(rec, p + content, static_cast<size_t>(n - content));
    return MORVANE_OK;
}

// The first piece: it holds the whole head, which sets up the verification
// and the tail buffer.
int takeHead(st_P7AttachVerify *rec, const unsigned char *data, int dataLen, unsigned char **out,
             int &outLen) {
    constexpr int kMinFirstPiece = 100;
    if (dataLen < kMinFirstPiece) return MORVANE_ERR_DATA_TOO_LONG;
    CP7Dispose reader;
    bool gm = false;
    const char *name = nullptr;
    int headLen = 0, contentLen = 0, tailLen = 0, needLen = 0;
    int rc = reader.BackOutAttachSignHead(data, dataLen, gm, &name, headLen, contentLen, tailLen, needLen);
    if (rc != MORVANE_OK) return rc;
    if (headLen == 0) return MORVANE_ERR_DATA_TOO_LONG;  // the head runs past the first piece
    if (gm != rec->bGM) return MORVANE_ERR_P7_TYPE_FLAG;
    if (tailLen > LIMIT_P7.maxLen) return LIMIT_P7.code;

    sign::Verifier v;
    if (gm) {
        sign::X509Ptr x;
        rc = certOf(rec->pCertDer, rec->nCertLen, &x);
        if (rc == MORVANE_OK) rc = sign::prepare_verifier(true, x.get(), name, &v);
    } else {
        rc = sign::rsa_digest(name, &v.md);
    }
    if (rc == MORVANE_OK) rc = sign::verify_begin(v, &rec->pSm2Ctx, &rec->mdCtx);
    if (rc != MORVANE_OK) return rc;
    rec->szDigestName = name;
    rec->nContentLen = contentLen;
    rec->nContentLeft = contentLen;
    rec->pTail = detail::zeroedBuffer(static_cast<size_t>(tailLen));
    if (!rec->pTail) return MORVANE_ERR_MALLOC;
    rec->nTailSize = tailLen;
    return takeBytes(rec, data + headLen, dataLen - headLen, out, outLen);
}

// Final's check of the tail and the signature; *signer gets the
// certificate the signature was checked with.
int checkTail(st_P7AttachVerify *rec, der::Buf *signer) {
    if (rec->nCalls == 0 || rec->nTailSize == 0 || rec->nTailFill != rec->nTailSize) return MORVANE_ERR_DER_DATA;
    CP7Dispose reader;
    X509 *x = nullptr;
    const char *name = nullptr;
    unsigned char *s = nullptr;
    int sLen = 0;
    int rc = reader.BackOutCertsAndSignerInfos(rec->pTail, rec->nTailSize, &x, &name, &s, sLen);
    const sign::X509Ptr cert(x);
    const der::Buf sig = sign::adopt(s, sLen);
    if (rc != MORVANE_OK) return rc;
    // The content was hashed with the digest of digestAlgorithms.
    if (std::strcmp(name, rec->szDigestName) != 0) return notValid(rec->bGM);
    if ((rc = cert::cert_der(cert.get(), signer)) != MORVANE_OK) return rc;
    if (rec->bGM) {
        // Signed with the key of the certificate given to Init, which the
        // SignedData must carry.
        const bool same = signer->len == static_cast<size_t>(rec->nCertLen) &&
                          std::memcmp(signer->data(), rec->pCertDer, signer->len) == 0;
        if (!same) return MORVANE_ERR_CERT_FLAG;
        return sign::verify_end(rec->pSm2Ctx, nullptr, nullptr, sig.data(), sLen);
    }
    sign::Verifier v;
    if ((rc = sign::prepare_verifier(false, cert.get(), name, &v)) != MORVANE_OK) return rc;
    return sign::verify_end(nullptr, rec->mdCtx, v.rsaKey, sig.data(), sLen);
}

}  // namespace

namespace detail {

void releaseP7DetachVerify(st_P7DetachVerify *rec) {
    if (!rec) return;
    sign::free_contexts(&rec->pSm2Ctx, &rec->mdCtx);
    std::free(rec->pSign);
    std::free(rec->pCertDer);
    std::free(rec);
}

void releaseP7AttachVerify(st_P7AttachVerify *rec) {
    if (!rec) return;
    sign::free_contexts(&rec->pSm2Ctx, &rec->mdCtx);
    std::free(rec->pCertDer);
    std::free(rec->pTail);
    std::free(rec);
}

}  // namespace detail

// ---- detached ----

int CMorvaneEx::P7DetachVerifySign_Init(long long &handle, const unsigned char *p7, int p7Len) {
    if (!p7) return MORVANE_ERR_P7_NULL;
    if (p7Len <= 0) return MORVANE_ERR_P7_LEN;
    if (p7Len > LIMIT_P7.maxLen) return LIMIT_P7.code;
    bool gm = false;
    int rc = sign::check_p7_type(p7, p7Len, sign::P7_SIGNED, MORVANE_ERR_P7_NOT_SIGNED, &gm);
    if (rc != MORVANE_OK) return rc;
    st_P7DetachVerify *rec = nullptr;
    if ((rc = detail::newRecord(*this, handle, &rec)) != MORVANE_OK) return rc;
    rec->bGM = gm;

    sign::SignedParts parts;
    sign::Verifier v;
    der::Buf certDer;
    rc = sign::read_signed(p7, p7Len, &parts);
    if (rc == MORVANE_OK && !parts.detached) rc = MORVANE_ERR_P7_TYPE_FLAG;
    if (rc == MORVANE_OK) rc = sign::prepare_verifier(gm, parts.cert.get(), parts.digestName, &v);
    if (rc == MORVANE_OK) rc = sign::verify_begin(v, &rec->pSm2Ctx, &rec->mdCtx);
    if (rc == MORVANE_OK) rc = cert::cert_der(parts.cert.get(), &certDer);
    if (rc == MORVANE_OK) {
        parts.sig.release_to(&rec->pSign, rec->nSignLen);
        certDer.release_to(&rec->pCertDer, rec->nCertLen);
        rec->szDigestName = parts.digestName;
        rc = detail::tableInsert(m_P7DetachVerifyMap, rec->llHandle, rec);
    }
    if (rc != MORVANE_OK) detail::releaseP7DetachVerify(rec);
    return rc;
}

int CMorvaneEx::P7DetachVerifySign_Update(long long handle, const unsigned char *data, int dataLen) {
    if (!data) return MORVANE_ERR_DATA_NULL;
    if (dataLen <= 0) return MORVANE_ERR_DATA_LEN;
    if (dataLen > LIMIT_P7.maxLen) return MORVANE_ERR_DATA_TOO_LONG;
    auto it = m_P7DetachVerifyMap.find(handle);
    if (it == m_P7DetachVerifyMap.end()) return MORVANE_ERR_NO_INDEX;
    const int rc = sign::verify_update(it->second->pSm2Ctx, it->second->mdCtx, data, dataLen);
    if (rc != MORVANE_OK) detail::closeRecord(m_P7DetachVerifyMap, it, detail::releaseP7DetachVerify);
    return rc;
}

int CMorvaneEx::P7DetachVerifySign_Final(long long handle, const char **digestName, unsigned char **cert,
                                         int &certLen) {
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!cert) return MORVANE_ERR_CERT_NULL;
    *digestName = nullptr;
    p7::clear(cert, certLen);
    auto it = m_P7DetachVerifyMap.find(handle);
    if (it == m_P7DetachVerifyMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P7DetachVerify *rec = it->second;
    m_P7DetachVerifyMap.erase(it);
    int rc = MORVANE_OK;
    if (rec->bGM) {
        rc = sign::verify_end(rec->pSm2Ctx, nullptr, nullptr, rec->pSign, rec->nSignLen);
    } else {
        sign::X509Ptr x;
        rc = certOf(rec->pCertDer, rec->nCertLen, &x);
        EVP_PKEY *key = rc == MORVANE_OK ? X509_get0_pubkey(x.get()) : nullptr;
        if (rc == MORVANE_OK && !key) rc = MORVANE_ERR_X509_GET_PUBKEY;
        if (rc == MORVANE_OK) rc = sign::verify_end(nullptr, rec->mdCtx, key, rec->pSign, rec->nSignLen);
    }
    if (rc == MORVANE_OK) rc = copyOut(rec->pCertDer, rec->nCertLen, cert, certLen);
    if (rc == MORVANE_OK) *digestName = rec->szDigestName;
    detail::releaseP7DetachVerify(rec);
    return rc;
}

// ---- attached ----

int CMorvaneEx::P7AttachVerifySign_Init(long long &handle, const unsigned char *cert, int certLen, bool gm) {
    der::Buf certDer;
    if (gm) {
        if (!cert) return MORVANE_ERR_CERT_NULL;
        if (certLen < 1) return MORVANE_ERR_CERT_LEN;
        sign::X509Ptr x;
        int rc = sign::load_cert(*this, cert, certLen, &x);
        if (rc == MORVANE_OK) rc = cert::check_kind(x.get(), true);
        if (rc == MORVANE_OK) rc = cert::cert_der(x.get(), &certDer);
        if (rc != MORVANE_OK) return rc;
    }
    st_P7AttachVerify *rec = nullptr;
    int rc = detail::newRecord(*this, handle, &rec);
    if (rc != MORVANE_OK) return rc;
    rec->bGM = gm;
    if (gm) certDer.release_to(&rec->pCertDer, rec->nCertLen);
    rc = detail::tableInsert(m_P7AttachVerifyMap, rec->llHandle, rec);
    if (rc != MORVANE_OK) detail::releaseP7AttachVerify(rec);
    return rc;
}

int CMorvaneEx::P7AttachVerifySign_Update(long long handle, const unsigned char *data, int dataLen,
                                          unsigned char **out, int &outLen, int &contentLen) {
    if (!data) return MORVANE_ERR_DATA_NULL;
    if (dataLen < 1) return MORVANE_ERR_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    p7::clear(out, outLen);
    if (dataLen > LIMIT_P7.maxLen) return MORVANE_ERR_DATA_TOO_LONG;
    auto it = m_P7AttachVerifyMap.find(handle);
    if (it == m_P7AttachVerifyMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P7AttachVerify *rec = it->second;
    const int rc = rec->nCalls == 0 ? takeHead(rec, data, dataLen, out, outLen)
                                    : takeBytes(rec, data, dataLen, out, outLen);
    if (rc != MORVANE_OK) {
        std::free(*out);
        p7::clear(out, outLen);
        detail::closeRecord(m_P7AttachVerifyMap, it, detail::releaseP7AttachVerify);
        return rc;
    }
    ++rec->nCalls;
    contentLen = rec->nContentLen;
    return MORVANE_OK;
}

int CMorvaneEx::P7AttachVerifySign_Final(long long handle, const char **digestName, unsigned char **cert,
                                         int &certLen) {
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    *digestName = nullptr;
    p7::clear(cert, certLen);
    auto it = m_P7AttachVerifyMap.find(handle);
    if (it == m_P7AttachVerifyMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P7AttachVerify *rec = it->second;
    if (!cert && !rec->bGM) return MORVANE_ERR_CERT_NULL;
    m_P7AttachVerifyMap.erase(it);
    der::Buf signer;
    const int rc = checkTail(rec, &signer);
    if (rc == MORVANE_OK) {
        *digestName = rec->szDigestName;
        if (cert) signer.release_to(cert, certLen);
    }
    detail::releaseP7AttachVerify(rec);
    return rc;
}

}  // namespace MorvaneEx
