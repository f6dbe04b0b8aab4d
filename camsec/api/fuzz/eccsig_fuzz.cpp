// libFuzzer target for the signature record conversion. d2i_ECCSIGNATUREBLOB
// must accept exactly the inputs that OpenSSL's d2i_ECDSA_SIG reads and
// re-encodes to the same bytes and whose r and s are positive and at most
// 32 octets; it then holds r and s right-aligned with zeros in front, and
// i2d_ECCSIGNATUREBLOB gives the input back. A refusal leaves the record as
// it was.

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "skf.h"
#include "voq_zul.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

// OpenSSL's verdict, and r and s as the record would hold them.
bool openssl_reads(const uint8_t *data, size_t size, Struct_ECCSIGNATUREBLOB *want) {
    if (size == 0 || size > INT_MAX) return false;
    const unsigned char *p = data;
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size));
    if (!sig) return false;
    unsigned char *again = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &again);
    bool ok = n > 0 && static_cast<size_t>(n) == size && std::memcmp(again, data, size) == 0;
    OPENSSL_free(again);
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    for (const BIGNUM *v : {r, s})
        ok = ok && !BN_is_zero(v) && !BN_is_negative(v) && BN_num_bytes(v) <= 32;
    std::memset(want, 0, sizeof *want);
    ok = ok && BN_bn2binpad(r, want->r + 32, 32) == 32 && BN_bn2binpad(s, want->s + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    // An exact-size copy: the function takes a non-const pointer.
    auto *der = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(der, data, size);

    Struct_ECCSIGNATUREBLOB blob, before, want;
    std::memset(&blob, 0xA5, sizeof blob);
    before = blob;
    const int rc = d2i_ECCSIGNATUREBLOB(&blob, der, static_cast<unsigned>(size));
    const bool accept = openssl_reads(data, size, &want);
    CHECK(rc == 0 || rc == SIG_DER_DECODE);
    CHECK((rc == 0) == accept);
    if (rc != 0) {
        CHECK(std::memcmp(&blob, &before, sizeof blob) == 0);
    } else {
        CHECK(std::memcmp(&blob, &want, sizeof blob) == 0);
        unsigned char *out = nullptr;
        unsigned int outLen = 0;
        CHECK(i2d_ECCSIGNATUREBLOB(&blob, &out, &outLen) == 0);
        CHECK(outLen == size && std::memcmp(out, data, size) == 0);
        zul_free(out);
    }
    std::free(der);
    return 0;
}
