// One-shot signatures: PKCS#1 (raw) signing and verification, the GM
// signature without a certificate, PKCS#7 SignedData signing and
// verification.

#include <cstdlib>
#include <cstring>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "cert_info.h"
#include "p7_internal.h"
#include "sign_core.h"

namespace MorvaneEx {

namespace {

using sign::Input;
using sign::X509Ptr;

// What P1Sign and P7Sign share: the argument checks in their order, the
// digest the SignedData writer must know (P7Sign), the decoded data, the
// parsed certificate and the signature of the data by the key, checked
// against that certificate.
struct SignOnce {
    Input data;
    X509Ptr cert;
    der::Buf sig;

    int run(CMorvaneEx &self, FlagOperation op, const unsigned char *privateKey, int privateKeyLen,
            const unsigned char *certIn, int certLen, const char *digestName, const unsigned char *dataIn,
            int dataLen, int flags, unsigned char **out, int &outLen) {
        if (!privateKey) return MORVANE_ERR_PRIVKEY_NULL;
        if (privateKeyLen <= 0) return MORVANE_ERR_PRIVKEY_LEN;
        if (!certIn) return MORVANE_ERR_SIGN_CERT_NULL;
        if (certLen <= 0) return MORVANE_ERR_SIGN_CERT_LEN;
        if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
        if (!dataIn) return MORVANE_ERR_DATA_NULL;
        if (dataLen <= 0) return MORVANE_ERR_DATA_LEN;
        int rc = sign::check_flags_out_limit(op, flags, out, outLen, dataLen, LIMIT_DATA);
        if (rc == MORVANE_OK && op == FLAGOP_P7_SIGN) rc = sign::check_writer_digest(digestName);
        if (rc == MORVANE_OK) rc = data.read(self, flags, dataIn, dataLen, MORVANE_ERR_DATA_LEN);
        if (rc == MORVANE_OK) rc = sign::load_cert(self, certIn, certLen, &cert);
        sign::Signer signer;
        if (rc == MORVANE_OK)
            rc = sign::prepare_signer(self, (flags & FLAG_GM) != 0, privateKey, privateKeyLen, cert.get(),
                                      digestName, &signer);
        if (rc == MORVANE_OK) rc = sign::sign_data(signer, data.data(), data.size(), &sig);
        return rc;
    }
};

// Room of the longest SM2 signature DER.
constexpr int kGmSigRoom = 72;

// The code of a signature that does not verify.
int notValid(bool gm) { return gm ? MorvaneGmErrorCode(GM_ERR_VERIFY) : MORVANE_ERR_EVP_VERIFY_FINAL; }

}  // namespace

int CMorvaneEx::P1Sign(const unsigned char *privateKey, int privateKeyLen, const unsigned char *cert, int certLen,
                       const char *digestName, const unsigned char *data, int dataLen, int flags,
                       unsigned char **sig, int &sigLen) {
    SignOnce once;
    const int rc = once.run(*this, FLAGOP_P1_SIGN, privateKey, privateKeyLen, cert, certLen, digestName, data,
                            dataLen, flags, sig, sigLen);
    if (rc != MORVANE_OK) return rc;
    return sign::hand_out(*this, (flags & FLAG_BASE64) != 0, &once.sig, sig, sigLen);
}

int CMorvaneEx::GMP1Sign(const unsigned char *privateKey, int privateKeyLen, const unsigned char *data,
                         int dataLen, unsigned char *sig, int &sigLen) {
    if (!privateKey) return MORVANE_ERR_PRIVKEY_NULL;
    if (privateKeyLen <= 0) return MORVANE_ERR_PRIVKEY_LEN;
    if (!data) return MORVANE_ERR_DATA_NULL;
    if (dataLen <= 0) return MORVANE_ERR_DATA_LEN;
    if (!sig) return MORVANE_ERR_OUT_NULL;
    if (dataLen > LIMIT_DATA.maxLen) return LIMIT_DATA.code;
    if (sigLen < kGmSigRoom) return MorvaneGmErrorCode(GM_ERR_BUFFER_TOOSHORT);
    EVP_SM2_CTX *ctx = EVP_SM2_CTX_new();
    if (!ctx) return MORVANE_ERR_SM2_CTX_NEW;
    int len = sigLen;
    const int g = EVP_SM2DoSign(ctx, privateKey, privateKeyLen, data, dataLen, sig, &len);
    EVP_SM2_CTX_free(ctx);
    if (g != 0) return MorvaneGmErrorCode(g);
    sigLen = len;
    return MORVANE_OK;
}

int CMorvaneEx::P1VerifySign(const unsigned char *cert, int certLen, const char *digestName,
                             const unsigned char *data, int dataLen, const unsigned char *sig, int sigLen,
                             int flags) {
    if (!cert) return MORVANE_ERR_CERT_NULL;
    if (certLen <= 0) return MORVANE_ERR_CERT_LEN;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!data) return MORVANE_ERR_DATA_NULL;
    if (dataLen <= 0) return MORVANE_ERR_DATA_LEN;
    if (!sig) return MORVANE_ERR_P1_NULL;
    if (sigLen <= 0) return MORVANE_ERR_P1_LEN;
    if (!FlagsAccepted(FLAGOP_P1_VERIFY_SIGN, flags)) return MORVANE_ERR_FLAG;
    if (dataLen > LIMIT_DATA.maxLen) return LIMIT_DATA.code;

    Input in, signature;
    int rc = in.read(*this, flags, data, dataLen, MORVANE_ERR_DATA_LEN);
    if (rc == MORVANE_OK) rc = signature.read(*this, flags, sig, sigLen, MORVANE_ERR_P1_LEN);
    X509Ptr x;
    if (rc == MORVANE_OK) rc = sign::load_cert(*this, cert, certLen, &x);
    sign::Verifier v;
    if (rc == MORVANE_OK) rc = sign::prepare_verifier((flags & FLAG_GM) != 0, x.get(), digestName, &v);
    if (rc != MORVANE_OK) return rc;
    return sign::verify_data(v, in.data(), in.size(), signature.data(), signature.size());
}

int CMorvaneEx::P7Sign(const unsigned char *privateKey, int privateKeyLen, const unsigned char *cert, int certLen,
                       const char *digestName, const unsigned char *data, int dataLen, int flags,
                       unsigned char **p7, int &p7Len) {
    SignOnce once;
    int rc = once.run(*this, FLAGOP_P7_SIGN, privateKey, privateKeyLen, cert, certLen, digestName, data, dataLen,
                      flags, p7, p7Len);
    if (rc != MORVANE_OK) return rc;

    CP7Dispose writer;
    int outLen = 0;
    unsigned char *p = nullptr;
    rc = writer.PackageP7Sign((flags & FLAG_GM) != 0, (flags & FLAG_DETACHED) != 0, once.data.data(),
                              once.data.size(), once.cert.get(), digestName, once.sig.data(),
                              static_cast<int>(once.sig.len), &p, outLen);
    if (rc != MORVANE_OK) return rc;
    der::Buf out = sign::adopt(p, outLen);
    return sign::hand_out(*this, (flags & FLAG_BASE64) != 0, &out, p7, p7Len);
}

int CMorvaneEx::P7VerifySign(const unsigned char *p7, int p7Len, const unsigned char *data, int dataLen,
                             int flags, unsigned char **content, int *contentLen, unsigned char **signerCert,
                             int *signerCertLen, const char **digestName) {
    if (content) *content = nullptr;
    if (contentLen) *contentLen = 0;
    if (signerCert) *signerCert = nullptr;
    if (signerCertLen) *signerCertLen = 0;
    if (digestName) *digestName = nullptr;
    if (!p7) return MORVANE_ERR_P7_NULL;
    if (p7Len <= 0) return MORVANE_ERR_P7_LEN;
    if (data && dataLen <= 0) return MORVANE_ERR_DATA_LEN;
    if (!FlagsAccepted(FLAGOP_P7_VERIFY_SIGN, flags)) return MORVANE_ERR_FLAG;
    if ((content && !contentLen) || (signerCert && !signerCertLen)) return MORVANE_ERR_OUT_LEN_NULL;
    if (p7Len > LIMIT_P7.maxLen) return LIMIT_P7.code;
    if (data && dataLen > LIMIT_DATA.maxLen) return LIMIT_DATA.code;

    Input in, given;
    int rc = in.read(*this, flags, p7, p7Len, MORVANE_ERR_P7_LEN);
    if (rc == MORVANE_OK && data) rc = given.read(*this, flags, data, dataLen, MORVANE_ERR_DATA_LEN);
    bool gm = false;
    if (rc == MORVANE_OK)
        rc = sign::check_p7_type(in.data(), in.size(), sign::P7_SIGNED, MORVANE_ERR_P7_NOT_SIGNED, &gm);
    if (rc != MORVANE_OK) return rc;

    sign::SignedParts parts;
    if ((rc = sign::read_signed(in.data(), in.size(), &parts)) != MORVANE_OK) return rc;
    const bool detached = parts.detached;
    const der::Buf &embeddedBuf = parts.content, &sigBuf = parts.sig;
    const int embeddedLen = static_cast<int>(embeddedBuf.len), sigLen = static_cast<int>(sigBuf.len);
    const X509Ptr &x = parts.cert;
    const char *name = parts.digestName;
    if (detached != ((flags & FLAG_DETACHED) != 0)) return MORVANE_ERR_P7_TYPE_FLAG;
    if (detached && !data) return MORVANE_ERR_DATA_NULL;

    sign::Verifier v;
    if ((rc = sign::prepare_verifier(gm, x.get(), name, &v)) != MORVANE_OK) return rc;
    const unsigned char *signedBytes = detached ? given.data() : embeddedBuf.data();
    const int signedLen = detached ? given.size() : embeddedLen;
    // Data given beside an embedded content is what the caller expects it
    // to be.
    if (!detached && data &&
        (given.size() != embeddedLen || std::memcmp(given.data(), embeddedBuf.data(), static_cast<size_t>(embeddedLen)) != 0))
        return notValid(gm);
    if ((rc = sign::verify_data(v, signedBytes, signedLen, sigBuf.data(), sigLen)) != MORVANE_OK) return rc;

    der::Buf contentOut, certOut;
    if (content && (rc = der::copy_to(signedBytes, static_cast<size_t>(signedLen), &contentOut)) != MORVANE_OK)
        return rc;
    if (signerCert && (rc = cert::cert_der(x.get(), &certOut)) != MORVANE_OK) return rc;
    if (content && (rc = sign::hand_out(*this, (flags & FLAG_BASE64) != 0, &contentOut, content, *contentLen)) !=
                       MORVANE_OK)
        return rc;
    if (signerCert) certOut.release_to(signerCert, *signerCertLen);
    if (digestName) *digestName = name;
    return MORVANE_OK;
}

}  // namespace MorvaneEx
