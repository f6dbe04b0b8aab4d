// Readers of certificates and private keys, and the one-shot digest.

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>

#include "CMorvaneEx.h"
#include "CMorvaneExInternal.h"
#include "CP7Dispose.h"

namespace MorvaneEx {

namespace {

// A certificate that is exactly the len bytes of DER at p.
X509 *derCert(const unsigned char *p, long len) {
    // d2i_X509 moves p past what it parsed, so the end is fixed beforehand. A 900-byte buffer
    // whose certificate ends at byte 898 is refused.
    const unsigned char *end = p + len;
    X509 *x = d2i_X509(nullptr, &p, len);
    if (x && p != end) {
        X509_free(x);
        x = nullptr;
    }
    return x;
}

// The header may stand anywhere, so text ahead of it is accepted. Adding n to i, rather than
// subtracting it from len, keeps the unsigned arithmetic from wrapping when the input is shorter
// than the 11-byte marker.
bool hasPemHeader(const unsigned char *p, int len) {
    static const char kBegin[] = "-----BEGIN ";
    const size_t n = sizeof kBegin - 1;
    for (size_t i = 0; i + n <= static_cast<size_t>(len); ++i)
        if (std::memcmp(p + i, kBegin, n) == 0) return true;
    return false;
}

// The BIO reads p in place, and freeing it leaves the caller's bytes alone. Only the first
// certificate is read; whatever follows it is ignored, unlike in derCert.
X509 *pemCert(const unsigned char *p, int len) {
    BIO *bio = BIO_new_mem_buf(p, len);
    if (!bio) return nullptr;
    X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return x;
}

}  // namespace

// Tries raw DER, then PEM, then Base64 of DER, each only if the one before gave nothing. On
// success the caller owns *x509 and releases it with X509_free; on failure past the argument
// checks it is NULL.
int CMorvaneEx::GetX509FromPublicKeyCert(const unsigned char *cert, int certLen, X509 **x509) {
    if (!cert) return MORVANE_ERR_CERT_NULL;
    if (certLen <= 0) return MORVANE_ERR_CERT_LEN;
    if (!x509) return MORVANE_ERR_OUT_NULL;
    *x509 = nullptr;
    // The forms that do not match leave their complaints on OpenSSL's error
    // queue; none of them is the caller's concern.
    ERR_set_mark();
    X509 *x = derCert(cert, certLen);
    if (!x && hasPemHeader(cert, certLen)) x = pemCert(cert, certLen);
    if (!x) {
        unsigned char *der = nullptr;
        int derLen = 0;
        if (Base64Decode(cert, certLen, &der, derLen) == MORVANE_OK && derLen > 0) x = derCert(der, derLen);
        std::free(der);
    }
    ERR_pop_to_mark();
    if (!x) return MORVANE_ERR_CERT_DATA;
    *x509 = x;
    return MORVANE_OK;
}

// Takes DER only and lets OpenSSL detect the key type. The caller owns the resulting key.
int CMorvaneEx::ChangePrivateKey(const unsigned char *key, int keyLen, EVP_PKEY **pkey) {
    if (!key) return MORVANE_ERR_PRIVKEY_NULL;
    if (keyLen <= 0) return MORVANE_ERR_PRIVKEY_LEN;
    if (!pkey) return MORVANE_ERR_OUT_NULL;
    *pkey = nullptr;
    ERR_set_mark();
    const unsigned char *p = key;
    EVP_PKEY *k = d2i_AutoPrivateKey(nullptr, &p, keyLen);
    ERR_pop_to_mark();
    // Trailing bytes fail the call even when a key was parsed, so that key is freed here;
    // EVP_PKEY_free accepts NULL.
    if (!k || p != key + keyLen) {
        EVP_PKEY_free(k);
        return MORVANE_ERR_D2I_PRIVATEKEY;
    }
    *pkey = k;
    return MORVANE_OK;
}

int CMorvaneEx::Digest(const char *digestName, const unsigned char *data, int dataLen, unsigned char **out,
                       int &outLen) {
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!data) return MORVANE_ERR_DATA_NULL;
    if (dataLen <= 0) return MORVANE_ERR_DATA_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    // Cleared before the remaining checks, so each later failure leaves NULL and 0.
    outLen = 0;
    if (dataLen > LIMIT_DATA.maxLen) return LIMIT_DATA.code;

    unsigned char md[EVP_MAX_MD_SIZE];
    int mdLen = 0;
    CP7Dispose p7;
    if (p7.IsGM(digestName)) {
        sm3_hash_context ctx;
        int g = EVP_SM3DigestInit(&ctx);
        if (g == 0) g = EVP_SM3DigestUpdate(&ctx, data, dataLen);
        if (g == 0) g = EVP_SM3DigestFinal(&ctx, md, &mdLen);
        // Wiped before g is looked at, so a failed step also leaves no hash state on the stack.
        OPENSSL_cleanse(&ctx, sizeof ctx);
        if (g != 0) return MorvaneGmErrorCode(g);
    } else {
        const EVP_MD *m = EVP_get_digestbyname(digestName);
        if (!m) return MORVANE_ERR_DIGEST_NAME;
        unsigned int n = 0;
        if (EVP_Digest(data, static_cast<size_t>(dataLen), md, &n, m, nullptr) != 1) return MORVANE_ERR_EVP_DIGEST;
        mdLen = static_cast<int>(n);
    }
    // The result moves from the stack to a heap buffer of exactly mdLen bytes, 16 for "md5", which
    // the caller releases with free, as md5Hex does.
    unsigned char *buf = detail::zeroedBuffer(static_cast<size_t>(mdLen));
    if (!buf) return MORVANE_ERR_MALLOC;
    std::memcpy(buf, md, static_cast<size_t>(mdLen));
    return detail::handOut(MORVANE_OK, buf, mdLen, out, outLen);
}

}  // namespace MorvaneEx
