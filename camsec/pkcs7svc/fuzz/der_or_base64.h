#ifndef CAMSEC_PKCS7SVC_FUZZ_DER_OR_BASE64_H
#define CAMSEC_PKCS7SVC_FUZZ_DER_OR_BASE64_H

// The fuzz models' reading of input that the service takes as DER or as
// Base64 of DER: OpenSSL's d2i on the bytes, or else on what the service's
// Base64Decode makes of them. NULL when neither is such a structure.

#include <cstdlib>

#include "CMorvaneEx.h"

template <typename T>
T *der_or_base64(MorvaneEx::CMorvaneEx &svc, const unsigned char *p, int n,
                 T *(*d2i)(T **, const unsigned char **, long)) {
    if (n <= 0) return nullptr;
    const unsigned char *q = p;
    T *v = d2i(nullptr, &q, n);
    if (v) return v;
    unsigned char *dec = nullptr;
    int decLen = 0;
    if (svc.Base64Decode(p, n, &dec, decLen) == MORVANE_OK && decLen > 0) {
        q = dec;
        v = d2i(nullptr, &q, decLen);
    }
    std::free(dec);
    return v;
}

#endif
