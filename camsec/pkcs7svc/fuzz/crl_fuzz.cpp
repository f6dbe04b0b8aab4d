// libFuzzer target for the CRL look-up GetSerNumsFromCRL (serial form). An
// input is one byte n (taken mod 21), n serial bytes, then the CRL (DER or
// Base64 of DER). The serial is looked up as upper-case and as lower-case
// hex text; both must give the same answer, and that answer must be the
// model's:
// - no serial: MORVANE_ERR_CRL_SERIAL_PARAM;
// - a CRL that OpenSSL's d2i_X509_CRL reads (from the DER, or else from the
//   service's Base64 decoding of the input): MORVANE_CRL_REVOKED when an
//   entry's serial has those magnitude bytes, else 0; where the serial has
//   no leading zero and the CRL no negative serial, that is the verdict of
//   OpenSSL's own look-up, X509_CRL_get0_by_serial;
// - otherwise neither 0 nor MORVANE_CRL_REVOKED.

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CMorvaneEx.h"
#include "der_or_base64.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

std::string hex_of(const unsigned char *p, size_t n, const char *digits) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0x0F];
    }
    return s;
}

// MORVANE_CRL_REVOKED or 0 by the entries' magnitude bytes; *negative when
// an entry's serial is negative.
int model_lookup(const X509_CRL *crl, const unsigned char *serial, size_t n, bool *negative) {
    const STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(const_cast<X509_CRL *>(crl));
    int answer = MORVANE_OK;
    *negative = false;
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const ASN1_INTEGER *s = X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i));
        if (ASN1_STRING_type(s) == V_ASN1_NEG_INTEGER) *negative = true;
        if (static_cast<size_t>(ASN1_STRING_length(s)) == n && std::memcmp(ASN1_STRING_get0_data(s), serial, n) == 0)
            answer = MORVANE_CRL_REVOKED;
    }
    return answer;
}

// OpenSSL's look-up of the positive serial with those bytes.
int openssl_lookup(X509_CRL *crl, const unsigned char *serial, size_t n) {
    BIGNUM *bn = BN_bin2bn(serial, static_cast<int>(n), nullptr);
    ASN1_INTEGER *a = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
    CHECK(a);
    X509_REVOKED *entry = nullptr;
    const int found = X509_CRL_get0_by_serial(crl, &entry, a);
    ASN1_INTEGER_free(a);
    BN_free(bn);
    return found ? MORVANE_CRL_REVOKED : MORVANE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    const size_t serialLen = data[0] % 21;
    if (size < 1 + serialLen) return 0;
    const unsigned char *serial = data + 1;
    const size_t crlLen = size - 1 - serialLen;
    auto *crl = static_cast<unsigned char *>(std::malloc(crlLen ? crlLen : 1));
    if (crlLen) std::memcpy(crl, data + 1 + serialLen, crlLen);
    const int n = static_cast<int>(crlLen);

    MorvaneEx::CMorvaneEx svc;
    const int upper = svc.GetSerNumsFromCRL(crl, n, hex_of(serial, serialLen, "0123456789ABCDEF"));
    const int lower = svc.GetSerNumsFromCRL(crl, n, hex_of(serial, serialLen, "0123456789abcdef"));
    CHECK(upper == lower);

    X509_CRL *parsed = der_or_base64(svc, crl, n, d2i_X509_CRL);
    if (serialLen == 0 || n == 0) {
        CHECK(upper == MORVANE_ERR_CRL_SERIAL_PARAM);
    } else if (parsed) {
        bool negative = false;
        const int want = model_lookup(parsed, serial, serialLen, &negative);
        CHECK(upper == want);
        if (serial[0] != 0 && !negative) CHECK(upper == openssl_lookup(parsed, serial, serialLen));
    } else {
        CHECK(upper != MORVANE_OK && upper != MORVANE_CRL_REVOKED);
    }
    X509_CRL_free(parsed);
    std::free(crl);
    return 0;
}
