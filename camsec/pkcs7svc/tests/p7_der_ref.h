#ifndef CAMSEC_PKCS7SVC_TESTS_P7_DER_REF_H
#define CAMSEC_PKCS7SVC_TESTS_P7_DER_REF_H

// A plain reference DER encoder for expected structures, and the pieces of
// a certificate that PKCS#7 structures quote, as OpenSSL encodes them.

#include <openssl/x509.h>

#include <initializer_list>

#include "p7_test_util.h"

namespace p7test {

inline Bytes tlv(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes len;
        for (; n; n >>= 8) len.insert(len.begin(), static_cast<unsigned char>(n & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

template <size_t N>
Bytes bytes_of(const unsigned char (&t)[N]) {
    return Bytes(t, t + N);
}

inline Bytes cert_der(X509 *x) {
    unsigned char *p = nullptr;
    const int n = i2d_X509(x, &p);
    Bytes b(p, p + n);
    OPENSSL_free(p);
    return b;
}

// SEQUENCE { issuer Name, serial INTEGER } as OpenSSL encodes them.
inline Bytes issuer_and_serial(X509 *x) {
    unsigned char *p = nullptr;
    int n = i2d_X509_NAME(X509_get_issuer_name(x), &p);
    Bytes name(p, p + n);
    OPENSSL_free(p);
    p = nullptr;
    n = i2d_ASN1_INTEGER(X509_get0_serialNumber(x), &p);
    Bytes serial(p, p + n);
    OPENSSL_free(p);
    return tlv(0x30, cat({name, serial}));
}

}  // namespace p7test

#endif
