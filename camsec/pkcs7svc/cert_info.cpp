// Certificate facts the PKCS#7 writers and the service need.

#include "cert_info.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

namespace MorvaneEx {
namespace cert {

namespace {

const EVP_PKEY *subject_key(const X509 *cert, int *rc) {
    if (!cert) {
        *rc = MORVANE_ERR_X509_NULL;
        return nullptr;
    }
    const EVP_PKEY *pk = X509_get0_pubkey(cert);
    *rc = pk ? MORVANE_OK : MORVANE_ERR_X509_GET_PUBKEY;
    return pk;
}

}  // namespace

int key_kind(const X509 *cert, KeyKind *kind) {
    int rc = MORVANE_OK;
    const EVP_PKEY *pk = subject_key(cert, &rc);
    if (!pk) return rc;
    // OpenSSL 3 types a key on the SM2 curve as "SM2" (EVP_PKEY_get_id is -1
    // for it), other EC keys as "EC".
    if (EVP_PKEY_is_a(pk, "SM2")) {
        *kind = KEY_GM;
    } else if (EVP_PKEY_is_a(pk, "RSA")) {
        *kind = KEY_RSA;
    } else {
        return MORVANE_ERR_CERT_FLAG;
    }
    return MORVANE_OK;
}

int check_kind(const X509 *cert, bool gm) {
    KeyKind kind = KEY_GM;
    const int rc = key_kind(cert, &kind);
    if (rc != MORVANE_OK) return rc;
    return (kind == KEY_GM) == gm ? MORVANE_OK : MORVANE_ERR_CERT_FLAG;
}

namespace {

// The measure-then-encode shape of OpenSSL's i2d functions, into our buffer.
template <class T, class I2d>
int encode_into(const T *obj, I2d i2d, int failure, der::Buf *out) {
    if (!obj) return failure;
    const int n = i2d(obj, nullptr);
    if (n <= 0) return failure;
    der::Buf b;
    b.ptr.reset(static_cast<unsigned char *>(std::malloc(static_cast<size_t>(n))));
    if (!b.ptr) return MORVANE_ERR_MALLOC;
    unsigned char *p = b.ptr.get();
    if (i2d(obj, &p) != n) return failure;
    b.len = static_cast<size_t>(n);
    *out = std::move(b);
    return MORVANE_OK;
}

}  // namespace

int issuer_der(const X509 *cert, der::Buf *out) {
    if (!cert) return MORVANE_ERR_X509_NULL;
    return encode_into(X509_get_issuer_name(cert),
                       [](const X509_NAME *n, unsigned char **p) { return i2d_X509_NAME(n, p); },
                       MORVANE_ERR_X509_ISSUER, out);
}

int serial_der(const X509 *cert, der::Buf *out) {
    if (!cert) return MORVANE_ERR_X509_NULL;
    return encode_into(X509_get0_serialNumber(cert),
                       [](const ASN1_INTEGER *s, unsigned char **p) { return i2d_ASN1_INTEGER(s, p); },
                       MORVANE_ERR_X509_SERIAL, out);
}

int cert_der(const X509 *cert, der::Buf *out) {
    if (!cert) return MORVANE_ERR_X509_NULL;
    return encode_into(cert, [](const X509 *x, unsigned char **p) { return i2d_X509(x, p); },
                       MORVANE_ERR_I2D_X509, out);
}

int rsa_modulus_bytes(const X509 *cert, int *bytes) {
    int rc = MORVANE_OK;
    const EVP_PKEY *pk = subject_key(cert, &rc);
    if (!pk) return rc;
    if (!EVP_PKEY_is_a(pk, "RSA")) return MORVANE_ERR_CERT_FLAG;
    const int n = EVP_PKEY_get_size(pk);
    if (n <= 0) return MORVANE_ERR_X509_GET_PUBKEY;
    *bytes = n;
    return MORVANE_OK;
}

}  // namespace cert
}  // namespace MorvaneEx
