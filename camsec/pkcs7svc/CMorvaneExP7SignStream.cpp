// The PKCS#7 signing stream: a SignedData written in pieces, the head from
// the declared content length, the content, then the tail with the
// signature written into the area the head and tail were sized for.

#include <cstdlib>
#include <cstring>
#include <string>

#include "CMorvaneEx.h"
#include "CMorvaneExInternal.h"
#include "CP7Dispose.h"
#include "p7_internal.h"
#include "sign_core.h"

namespace MorvaneEx {

namespace {

// The digest name kept in the record.
std::string digestNameOf(const st_P1SignVerify *rec) {
    return std::string(rec->szDigestName, strnlen(rec->szDigestName, sizeof rec->szDigestName));
}

// Writes the head and the tail once, from the declared length; the tail
// stays in the record for Final.
int writeHeadAndTail(st_P1SignVerify *rec, der::Buf *head) {
    CP7Dispose writer;
    unsigned char *h = nullptr, *t = nullptr;
    int headLen = 0, tailLen = 0, total = 0;
    const std::string name = digestNameOf(rec);
    const int rc = writer.PackageP7Sign(rec->bGM, rec->bDetached, rec->nTotalLen, rec->pX509, name.c_str(), &h,
                                        headLen, &t, tailLen, total);
    if (rc != MORVANE_OK) return rc;
    *head = sign::adopt(h, headLen);
    rec->pTail = t;
    rec->nTailLen = tailLen;
    rec->nP7Len = total;
    rec->bFirst = false;
    return MORVANE_OK;
}

// a || b || c in one new buffer.
int join(const der::Buf &a, const unsigned char *b, size_t bLen, const der::Buf &c, der::Buf *out) {
    const size_t n = a.len + bLen + c.len;
    out->ptr.reset(detail::zeroedBuffer(n));
    if (!out->ptr) return MORVANE_ERR_MALLOC;
    unsigned char *p = out->ptr.get();
    if (a.len) std::memcpy(p, a.data(), a.len);
    if (bLen) std::memcpy(p + a.len, b, bLen);
    if (c.len) std::memcpy(p + a.len + bLen, c.data(), c.len);
    out->len = n;
    return MORVANE_OK;
}

// One piece of content: decoded alone in Base64 mode, counted against the
// declared length (attached), signed. *raw gets what the piece adds to the
// DER output: the head on the first piece, then the content unless the
// signature is detached.
int takePiece(CMorvaneEx &self, st_P1SignVerify *rec, const unsigned char *data, int dataLen, der::Buf *raw) {
    sign::Input in;
    int rc = in.read(self, rec->bBase64 ? FLAG_BASE64 : 0, data, dataLen, MORVANE_ERR_DATA_LEN);
    if (rc != MORVANE_OK) return rc;
    // Content beyond the declared length would make the head's lengths
    // wrong.
    if (!rec->bDetached && in.size() > rec->nTotalLen - rec->nContentLen) return MORVANE_ERR_DATA_TOO_LONG;
    if ((rc = sign::sign_update(rec->pSm2Ctx, rec->mdCtx, in.data(), in.size())) != MORVANE_OK) return rc;
    if (!rec->bDetached) rec->nContentLen += in.size();
    der::Buf head;
    if (rec->bFirst && (rc = writeHeadAndTail(rec, &head)) != MORVANE_OK) return rc;
    const size_t content = rec->bDetached ? 0 : static_cast<size_t>(in.size());
    return join(head, in.data(), content, der::Buf(), raw);
}

// Hands out DER bytes as they are, or as the next part of the stream's one
// Base64 text (the whole rest, padded, when `last`). Nothing: NULL and 0.
int emit(st_P1SignVerify *rec, der::Buf *raw, bool last, unsigned char **out, int &outLen) {
    if (rec->bBase64)
        return detail::base64EncodeCarried(rec->byCarry, rec->nCarryLen, raw->data(), raw->len, last, out, outLen);
    if (raw->len > 0) raw->release_to(out, outLen);
    return MORVANE_OK;
}

// Writes the signature into the tail: GM into the 79-byte area with its
// filler, RSA as the OCTET STRING over the placeholder of the modulus size.
int patchSignature(st_P1SignVerify *rec, const der::Buf &sig) {
    const int sigLen = static_cast<int>(sig.len);
    if (rec->bGM) return p7::patch_gm_signature_area(rec->pTail, rec->nTailLen, sig.data(), sigLen);
    CP7Dispose writer;
    unsigned char *p = nullptr;
    int octetsLen = 0;
    const int rc = writer.PackageP1Sign(false, sig.data(), sigLen, &p, octetsLen);
    if (rc != MORVANE_OK) return rc;
    const der::Buf octets = sign::adopt(p, octetsLen);
    // A signature of another length than the placeholder's has another
    // header, and would not fit the lengths written around it.
    const size_t headerLen = octets.len - sig.len;
    if (octets.len > static_cast<size_t>(rec->nTailLen)) return MORVANE_ERR_P1_SIGN_LEN_FLAG;
    unsigned char *area = rec->pTail + (static_cast<size_t>(rec->nTailLen) - octets.len);
    if (std::memcmp(area, octets.data(), headerLen) != 0) return MORVANE_ERR_P1_SIGN_LEN_FLAG;
    std::memcpy(area, octets.data(), octets.len);
    return MORVANE_OK;
}

}  // namespace

int CMorvaneEx::P7Sign_Init(long long &handle, const unsigned char *privateKey, int privateKeyLen,
                            const unsigned char *cert, int certLen, const char *digestName, int totalLen,
                            int flags) {
    if (!privateKey) return MORVANE_ERR_PRIVKEY_NULL;
    if (privateKeyLen <= 0) return MORVANE_ERR_PRIVKEY_LEN;
    if (!cert) return MORVANE_ERR_SIGN_CERT_NULL;
    if (certLen <= 0) return MORVANE_ERR_SIGN_CERT_LEN;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (totalLen <= 0) return MORVANE_ERR_DATA_LEN;
    if (!FlagsAccepted(FLAGOP_P7_SIGN, flags)) return MORVANE_ERR_FLAG;

    st_P1SignVerify *rec = nullptr;
    int rc = detail::newRecord(*this, handle, &rec);
    if (rc != MORVANE_OK) return rc;
    rec->bFirst = true;
    rec->bGM = (flags & FLAG_GM) != 0;
    rec->bDetached = (flags & FLAG_DETACHED) != 0;
    rec->bBase64 = (flags & FLAG_BASE64) != 0;
    rec->nTotalLen = totalLen;

    sign::X509Ptr x;
    sign::Signer signer;
    rc = sign::load_cert(*this, cert, certLen, &x);
    if (rc == MORVANE_OK) rc = sign::prepare_signer(*this, rec->bGM, privateKey, privateKeyLen, x.get(), digestName, &signer);
    // The head names the digest: refused now rather than at the first piece.
    if (rc == MORVANE_OK) rc = sign::check_writer_digest(digestName);
    if (rc == MORVANE_OK) rc = sign::sign_begin(signer, &rec->pSm2Ctx, &rec->mdCtx);
    if (rc == MORVANE_OK) {
        if (!rec->bGM) {
            rec->pEvpPkey = signer.key.rsaKey.release();
            rec->bOwnsKey = true;
        }
        // The writer's names are at most 6 characters.
        std::memcpy(rec->szDigestName, digestName, strnlen(digestName, sizeof rec->szDigestName));
        rec->pX509 = x.release();
        rc = detail::tableInsert(m_P7SignMap, rec->llHandle, rec);
    }
    if (rc != MORVANE_OK) detail::releaseP1SignVerify(rec);
    return rc;
}

int CMorvaneEx::P7Sign_Update(long long handle, const unsigned char *cert, int certLen, const unsigned char *data,
                              int dataLen, unsigned char **out, int &outLen, int &headInfo) {
    if (!cert) return MORVANE_ERR_SIGN_CERT_NULL;
    if (certLen <= 0) return MORVANE_ERR_SIGN_CERT_LEN;
    if (!data) return MORVANE_ERR_DATA_NULL;
    if (dataLen <= 0) return MORVANE_ERR_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    p7::clear(out, outLen);
    if (dataLen > LIMIT_DATA.maxLen) return LIMIT_DATA.code;
    auto it = m_P7SignMap.find(handle);
    if (it == m_P7SignMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P1SignVerify *rec = it->second;
    der::Buf raw;
    int rc = takePiece(*this, rec, data, dataLen, &raw);
    if (rc == MORVANE_OK) rc = emit(rec, &raw, false, out, outLen);
    if (rc != MORVANE_OK) {
        detail::closeRecord(m_P7SignMap, it, detail::releaseP1SignVerify);
        return rc;
    }
    headInfo = rec->nP7Len;
    return MORVANE_OK;
}

int CMorvaneEx::P7Sign_Final(long long handle, const unsigned char *cert, int certLen, const unsigned char *data,
                             int dataLen, unsigned char **out, int &outLen) {
    if (!cert) return MORVANE_ERR_SIGN_CERT_NULL;
    if (certLen <= 0) return MORVANE_ERR_SIGN_CERT_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    p7::clear(out, outLen);
    const bool lastPiece = data && dataLen > 0;
    if (lastPiece && dataLen > LIMIT_DATA.maxLen) return LIMIT_DATA.code;
    auto it = m_P7SignMap.find(handle);
    if (it == m_P7SignMap.end()) return MORVANE_ERR_NO_INDEX;
    st_P1SignVerify *rec = it->second;
    m_P7SignMap.erase(it);

    der::Buf head, piece, sig, all;
    int rc = lastPiece ? takePiece(*this, rec, data, dataLen, &piece) : MORVANE_OK;
    // Content short of the declared length: the head's lengths are wrong.
    if (rc == MORVANE_OK && !rec->bDetached && rec->nContentLen != rec->nTotalLen) rc = MORVANE_ERR_DATA_TOO_LONG;
    // A detached stream that never had a piece.
    if (rc == MORVANE_OK && rec->bFirst) rc = writeHeadAndTail(rec, &head);
    if (rc == MORVANE_OK) rc = sign::sign_end(rec->pSm2Ctx, rec->mdCtx, rec->pEvpPkey, &sig);
    if (rc == MORVANE_OK) rc = patchSignature(rec, sig);
    if (rc == MORVANE_OK) {
        const der::Buf tail = sign::adopt(rec->pTail, rec->nTailLen);
        rec->pTail = nullptr;
        rc = join(head, piece.data(), piece.len, tail, &all);
    }
    if (rc == MORVANE_OK) rc = emit(rec, &all, true, out, outLen);
    detail::releaseP1SignVerify(rec);
    return rc;
}

}  // namespace MorvaneEx
