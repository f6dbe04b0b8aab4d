// Signing and verification steps shared by the one-shots and the streams.

#include "sign_core.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "CP7Dispose.h"
#include "cert_info.h"
#include "der_cursor.h"
#include "p7_internal.h"

namespace MorvaneEx {
namespace sign {

namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

struct Sm2CtxDeleter {
    void operator()(EVP_SM2_CTX *c) const { EVP_SM2_CTX_free(c); }
};
using Sm2Ctx = std::unique_ptr<EVP_SM2_CTX, Sm2CtxDeleter>;

// An SM2 signature is a DER SEQUENCE of two INTEGERs of at most 33 bytes.
constexpr int kGmSigRoom = 72;

int gm_code(int g) { return g == 0 ? MORVANE_OK : MorvaneGmErrorCode(g); }

}  // namespace

void Secret::reset() {
    if (p_) {
        OPENSSL_cleanse(p_, static_cast<size_t>(len_ > 0 ? len_ : 0));
        std::free(p_);
    }
    p_ = nullptr;
    len_ = 0;
}

int Secret::allocate(int n) {
    reset();
    p_ = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), 1));
    if (!p_) return MORVANE_ERR_MALLOC;
    len_ = n;
    return MORVANE_OK;
}

int check_gm_digest(const char *digestName) {
    CP7Dispose p7;
    return p7.IsGM(digestName) ? MORVANE_OK : MORVANE_ERR_DIGEST_FLAG;
}

int rsa_digest(const char *digestName, const EVP_MD **md) {
    // OpenSSL 3 knows SM3 but has no PKCS#1 encoding for it: SM3 is GM's.
    if (check_gm_digest(digestName) == MORVANE_OK) return MORVANE_ERR_DIGEST_FLAG;
    const EVP_MD *m = digestName ? EVP_get_digestbyname(digestName) : nullptr;
    if (!m) return MORVANE_ERR_DIGEST_NAME;
    *md = m;
    return MORVANE_OK;
}

int check_writer_digest(const char *digestName) {
    der::Buf alg;
    return p7::digest_alg_id(digestName, &alg);
}

int gm_cert_public_key(const X509 *cert, Secret *pub) {
    der::Buf der;
    const int rc = cert::cert_der(cert, &der);
    if (rc != MORVANE_OK) return rc;
    pub->reset();
    return gm_code(EVP_SM2GetPublicKeyFromCert(der.data(), static_cast<int>(der.len), pub->out(),
                                               pub->outLen()));
}

int load_key(CMorvaneEx &self, bool gm, const unsigned char *key, int keyLen, OwnKey *out) {
    out->gm = gm;
    if (gm) {
        out->pub.reset();
        out->priv.reset();
        return gm_code(EVP_SM2GetKeyFromPrivKey(key, keyLen, out->pub.out(), out->pub.outLen(), out->priv.out(),
                                                out->priv.outLen()));
    }
    EVP_PKEY *k = nullptr;
    bool owns = false;
    const int rc = self.getPrivateKey(key, keyLen, &k, owns);
    if (rc != MORVANE_OK) return rc;
    out->rsaKey.reset(k);
    return MORVANE_OK;
}

int load_own_key(CMorvaneEx &self, bool gm, const unsigned char *key, int keyLen, const X509 *cert,
                 OwnKey *out) {
    int rc = load_key(self, gm, key, keyLen, out);
    if (rc != MORVANE_OK) return rc;
    if (gm) {
        Secret certPub;
        if ((rc = gm_cert_public_key(cert, &certPub)) != MORVANE_OK) return rc;
        const bool same = certPub.size() == out->pub.size() &&
                          CRYPTO_memcmp(certPub.data(), out->pub.data(), static_cast<size_t>(certPub.size())) == 0;
        return same ? MORVANE_OK : MORVANE_ERR_CERT_FLAG;
    }
    const EVP_PKEY *certKey = X509_get0_pubkey(cert);
    if (!certKey) return MORVANE_ERR_X509_GET_PUBKEY;
    return EVP_PKEY_eq(out->rsaKey.get(), certKey) == 1 ? MORVANE_OK : MORVANE_ERR_CERT_FLAG;
}

int prepare_signer(CMorvaneEx &self, bool gm, const unsigned char *key, int keyLen, const X509 *cert,
                   const char *digestName, Signer *out) {
    out->gm = gm;
    int rc = MORVANE_OK;
    if (gm) {
        if ((rc = check_gm_digest(digestName)) != MORVANE_OK) return rc;
        if ((rc = cert::check_kind(cert, true)) != MORVANE_OK) return rc;
    } else {
        if ((rc = cert::check_kind(cert, false)) != MORVANE_OK) return rc;
        if ((rc = rsa_digest(digestName, &out->md)) != MORVANE_OK) return rc;
    }
    return load_own_key(self, gm, key, keyLen, cert, &out->key);
}

void free_contexts(EVP_SM2_CTX **sm2, EVP_MD_CTX **md) {
    EVP_SM2_CTX_free(*sm2);
    EVP_MD_CTX_free(*md);
    *sm2 = nullptr;
    *md = nullptr;
}

namespace {

// A new context of the kind, started by `start` (its code on failure).
template <class Gm, class Rsa>
int begin(bool gm, EVP_SM2_CTX **sm2, EVP_MD_CTX **md, Gm startGm, Rsa startRsa) {
    *sm2 = nullptr;
    *md = nullptr;
    if (gm) {
        Sm2Ctx ctx(EVP_SM2_CTX_new());
        if (!ctx) return MORVANE_ERR_SM2_CTX_NEW;
        const int rc = gm_code(startGm(ctx.get()));
        if (rc == MORVANE_OK) *sm2 = ctx.release();
        return rc;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) return MORVANE_ERR_MALLOC;
    const int rc = startRsa(ctx.get());
    if (rc == MORVANE_OK) *md = ctx.release();
    return rc;
}

}  // namespace

int sign_begin(const Signer &s, EVP_SM2_CTX **sm2, EVP_MD_CTX **md) {
    return begin(
        s.gm, sm2, md,
        [&](EVP_SM2_CTX *c) {
            return EVP_SM2DoSignInit(c, s.key.pub.data(), s.key.pub.size(), s.key.priv.data(), s.key.priv.size());
        },
        [&](EVP_MD_CTX *c) {
            return EVP_DigestInit_ex(c, s.md, nullptr) == 1 ? MORVANE_OK : MORVANE_ERR_EVP_SIGN_INIT;
        });
}

int sign_update(EVP_SM2_CTX *sm2, EVP_MD_CTX *md, const unsigned char *data, int dataLen) {
    if (sm2) return gm_code(EVP_SM2DoSignUpdate(sm2, data, dataLen));
    return EVP_DigestUpdate(md, data, static_cast<size_t>(dataLen)) == 1 ? MORVANE_OK : MORVANE_ERR_EVP_SIGN_UPDATE;
}

int sign_end(EVP_SM2_CTX *sm2, EVP_MD_CTX *md, EVP_PKEY *rsaKey, der::Buf *sig) {
    der::Buf buf;
    if (sm2) {
        buf.ptr.reset(static_cast<unsigned char *>(std::malloc(kGmSigRoom)));
        if (!buf.ptr) return MORVANE_ERR_MALLOC;
        int len = kGmSigRoom;
        const int rc = gm_code(EVP_SM2DoSignFinal(sm2, buf.ptr.get(), &len));
        if (rc != MORVANE_OK) return rc;
        buf.len = static_cast<size_t>(len);
    } else {
        const int room = EVP_PKEY_get_size(rsaKey);
        if (room <= 0) return MORVANE_ERR_EVP_SIGN_FINAL;
        buf.ptr.reset(static_cast<unsigned char *>(std::malloc(static_cast<size_t>(room))));
        if (!buf.ptr) return MORVANE_ERR_MALLOC;
        unsigned int len = static_cast<unsigned int>(room);
        if (EVP_SignFinal_ex(md, buf.ptr.get(), &len, rsaKey, nullptr, nullptr) != 1) return MORVANE_ERR_EVP_SIGN_FINAL;
        buf.len = len;
    }
    *sig = std::move(buf);
    return MORVANE_OK;
}

int verify_begin(const Verifier &v, EVP_SM2_CTX **sm2, EVP_MD_CTX **md) {
    return begin(
        v.gm, sm2, md, [&](EVP_SM2_CTX *c) { return EVP_SM2DoVerifyInit(c, v.pub.data(), v.pub.size()); },
        [&](EVP_MD_CTX *c) {
            return EVP_DigestInit_ex(c, v.md, nullptr) == 1 ? MORVANE_OK : MORVANE_ERR_EVP_VERIFY_INIT;
        });
}

int verify_update(EVP_SM2_CTX *sm2, EVP_MD_CTX *md, const unsigned char *data, int dataLen) {
    if (sm2) return gm_code(EVP_SM2DoVerifyUpdate(sm2, data, dataLen));
    return EVP_DigestUpdate(md, data, static_cast<size_t>(dataLen)) == 1 ? MORVANE_OK
                                                                        : MORVANE_ERR_EVP_VERIFY_UPDATE;
}

int verify_end(EVP_SM2_CTX *sm2, EVP_MD_CTX *md, EVP_PKEY *rsaKey, const unsigned char *sig, int sigLen) {
    if (sm2) return gm_code(EVP_SM2DoVerifyFinal(sm2, sig, sigLen));
    if (EVP_VerifyFinal_ex(md, sig, static_cast<unsigned int>(sigLen), rsaKey, nullptr, nullptr) != 1)
        return MORVANE_ERR_EVP_VERIFY_FINAL;
    return MORVANE_OK;
}

int sign_data(const Signer &s, const unsigned char *data, int dataLen, der::Buf *sig) {
    EVP_SM2_CTX *sm2 = nullptr;
    EVP_MD_CTX *md = nullptr;
    int rc = sign_begin(s, &sm2, &md);
    if (rc == MORVANE_OK) rc = sign_update(sm2, md, data, dataLen);
    if (rc == MORVANE_OK) rc = sign_end(sm2, md, s.key.rsaKey.get(), sig);
    free_contexts(&sm2, &md);
    return rc;
}

int prepare_verifier(bool gm, const X509 *cert, const char *digestName, Verifier *out) {
    out->gm = gm;
    int rc = MORVANE_OK;
    if (gm) {
        if ((rc = check_gm_digest(digestName)) != MORVANE_OK) return rc;
        if ((rc = cert::check_kind(cert, true)) != MORVANE_OK) return rc;
        return gm_cert_public_key(cert, &out->pub);
    }
    if ((rc = cert::check_kind(cert, false)) != MORVANE_OK) return rc;
    if ((rc = rsa_digest(digestName, &out->md)) != MORVANE_OK) return rc;
    out->rsaKey = X509_get0_pubkey(cert);
    return out->rsaKey ? MORVANE_OK : MORVANE_ERR_X509_GET_PUBKEY;
}

int verify_data(const Verifier &v, const unsigned char *data, int dataLen, const unsigned char *sig,
                int sigLen) {
    EVP_SM2_CTX *sm2 = nullptr;
    EVP_MD_CTX *md = nullptr;
    int rc = verify_begin(v, &sm2, &md);
    if (rc == MORVANE_OK) rc = verify_update(sm2, md, data, dataLen);
    if (rc == MORVANE_OK) rc = verify_end(sm2, md, v.rsaKey, sig, sigLen);
    free_contexts(&sm2, &md);
    return rc;
}

int check_p7_type(const unsigned char *p7, int p7Len, P7Type want, int otherTypeCode, bool *gm) {
    CP7Dispose d;
    bool isGm = false;
    int rc = d.IsGMP7(p7, p7Len, isGm);
    if (rc == MORVANE_ERR_P7_TYPE) return otherTypeCode;
    if (rc != MORVANE_OK) return rc;
    // IsGMP7 has read the outer SEQUENCE and its OID.
    der::Cursor c(p7, static_cast<size_t>(p7Len)), outer, oid;
    rc = der::read_element(&c, DER_SEQUENCE, &outer);
    if (rc == MORVANE_OK) rc = der::read_element(&outer, DER_OBJECT_IDENTIFIER, &oid);
    if (rc != MORVANE_OK) return rc;
    bool match = false;
    switch (want) {
    case P7_SIGNED:
        match = p7::oid_is(oid, CP7Dispose::szGMSignData) || p7::oid_is(oid, CP7Dispose::szRSASignData);
        break;
    case P7_ENVELOPED:
        match = p7::oid_is(oid, CP7Dispose::szGMEvp) || p7::oid_is(oid, CP7Dispose::szRSAEvp);
        break;
    case P7_SIGNED_ENVELOPED:
        match = p7::oid_is(oid, CP7Dispose::szGMSignEvp) || p7::oid_is(oid, CP7Dispose::szRSASignEvp);
        break;
    }
    if (!match) return otherTypeCode;
    *gm = isGm;
    return MORVANE_OK;
}

int read_signed(const unsigned char *p7, int p7Len, SignedParts *out) {
    CP7Dispose reader;
    unsigned char *content = nullptr, *sig = nullptr;
    int contentLen = 0, sigLen = 0;
    X509 *signer = nullptr;
    const int rc = reader.BackOutP7Sign(p7, p7Len, out->detached, &content, contentLen, &signer, &out->digestName,
                                        &sig, sigLen);
    out->content = adopt(content, contentLen);
    out->sig = adopt(sig, sigLen);
    out->cert.reset(signer);
    return rc;
}

int load_cert(CMorvaneEx &self, const unsigned char *cert, int certLen, X509Ptr *out) {
    X509 *x = nullptr;
    const int rc = self.GetX509FromPublicKeyCert(cert, certLen, &x);
    out->reset(x);
    return rc;
}

der::Buf adopt(unsigned char *p, int len) {
    der::Buf b;
    b.ptr.reset(p);
    b.len = p && len > 0 ? static_cast<size_t>(len) : 0;
    return b;
}

int check_flags_out_limit(FlagOperation op, int flags, unsigned char **out, int &outLen, int inputLen,
                          const InputLimit &limit) {
    if (!FlagsAccepted(op, flags)) return MORVANE_ERR_FLAG;
    if (!out) return MORVANE_ERR_OUT_NULL;
    p7::clear(out, outLen);
    return inputLen > limit.maxLen ? limit.code : MORVANE_OK;
}

int hand_out(CMorvaneEx &self, bool base64, der::Buf *buf, unsigned char **out, int &outLen) {
    if (base64) return self.doInDataBase64Encode(true, buf->data(), static_cast<int>(buf->len), out, outLen, false);
    buf->release_to(out, outLen);
    return MORVANE_OK;
}

Input::~Input() {
    if (owned_) {
        OPENSSL_cleanse(p_, static_cast<size_t>(len_));
        std::free(p_);
    }
}

int Input::read(CMorvaneEx &self, int flags, const unsigned char *in, int inLen, int emptyCode) {
    unsigned char *p = nullptr;
    int n = 0;
    bool decoded = false;
    const int rc = self.doInDataBase64Decode(flags, in, inLen, &p, n, decoded);
    if (rc != MORVANE_OK) return rc;
    p_ = p;
    len_ = n;
    owned_ = decoded;
    return len_ > 0 ? MORVANE_OK : emptyCode;
}

}  // namespace sign
}  // namespace MorvaneEx
