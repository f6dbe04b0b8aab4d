// libFuzzer target for GetPubCertAndRootCertFromP7B on a certificate bundle
// (DER, or Base64 of DER). Against the bundle as OpenSSL's d2i_PKCS7 reads
// it, names compared with X509_NAME_cmp:
// - the user certificate is the one certificate whose subject is no
//   certificate's issuer (a self-signed one issued itself); exactly one is
//   required (MORVANE_ERR_P7B_USER_CERT);
// - its issuer is the first other certificate named as the user's issuer,
//   or none;
// - both come out as DER that reads back to those certificates; on any
//   failure both outputs are empty.
// Bytes that are no bundle give neither 0 nor outputs.

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CMorvaneEx.h"
#include "der_or_base64.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

bool issued_by(const X509 *c, const X509 *issuer) {
    return X509_NAME_cmp(X509_get_issuer_name(c), X509_get_subject_name(issuer)) == 0;
}

// The certificate that DER at p, n holds, equal to want.
bool is_der_of(const unsigned char *p, int n, const X509 *want) {
    const unsigned char *q = p;
    X509 *x = n > 0 ? d2i_X509(nullptr, &q, n) : nullptr;
    const bool ok = x && q == p + n && X509_cmp(x, want) == 0;
    X509_free(x);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    auto *p7b = static_cast<unsigned char *>(std::malloc(size));
    std::memcpy(p7b, data, size);
    const int n = static_cast<int>(size);

    MorvaneEx::CMorvaneEx svc;
    unsigned char *user = nullptr, *issuer = nullptr;
    int userLen = -1, issuerLen = -1;
    const int rc = svc.GetPubCertAndRootCertFromP7B(p7b, n, &user, userLen, &issuer, issuerLen);
    if (rc != MORVANE_OK) CHECK(!user && !issuer && userLen == 0 && issuerLen == 0);

    PKCS7 *p7 = der_or_base64(svc, p7b, n, d2i_PKCS7);
    const STACK_OF(X509) *certs =
        p7 && PKCS7_type_is_signed(p7) && p7->d.sign ? p7->d.sign->cert : nullptr;
    const int count = certs ? sk_X509_num(certs) : 0;
    if (count == 0) {
        CHECK(rc != MORVANE_OK);
    } else {
        const X509 *single = nullptr;
        int singles = 0;
        for (int i = 0; i < count; ++i) {
            const X509 *c = sk_X509_value(certs, i);
            bool issuedAny = false;
            for (int j = 0; j < count; ++j) issuedAny = issuedAny || issued_by(sk_X509_value(certs, j), c);
            if (!issuedAny) {
                ++singles;
                single = c;
            }
        }
        if (singles != 1) {
            CHECK(rc == MORVANE_ERR_P7B_USER_CERT);
        } else {
            const X509 *up = nullptr;
            for (int i = 0; i < count && !up; ++i) {
                const X509 *c = sk_X509_value(certs, i);
                if (X509_cmp(c, single) != 0 && issued_by(single, c)) up = c;
            }
            CHECK(rc == MORVANE_OK && is_der_of(user, userLen, single));
            if (up) {
                CHECK(is_der_of(issuer, issuerLen, up));
            } else {
                CHECK(!issuer && issuerLen == 0);
            }
        }
    }
    PKCS7_free(p7);
    std::free(user);
    std::free(issuer);
    std::free(p7b);
    return 0;
}
