// libFuzzer target for EVP_SM2GetPublicKeyFromCert, the key of a peer
// certificate: it must accept exactly the DER certificates that OpenSSL
// reads and whose SubjectPublicKeyInfo holds key bytes, and hand out those
// bytes as OpenSSL's X509_PUBKEY_get0_param gives them.

#include <openssl/x509.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sm_wrapper.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    unsigned char *key = nullptr;
    int keyLen = -1;
    const int rc = EVP_SM2GetPublicKeyFromCert(data, static_cast<int>(size), &key, &keyLen);

    const unsigned char *p = data;
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(size));
    const unsigned char *want = nullptr;
    int wantLen = 0;
    X509_PUBKEY *spki = cert ? X509_get_X509_PUBKEY(cert) : nullptr;
    if (spki && !X509_PUBKEY_get0_param(nullptr, &want, &wantLen, nullptr, spki)) wantLen = 0;

    if (wantLen > 0) {
        CHECK(rc == 0 && keyLen == wantLen && std::memcmp(key, want, static_cast<size_t>(wantLen)) == 0);
        std::free(key);
    } else {
        CHECK(rc == GM_ERR_SM2CERT && !key);
    }
    X509_free(cert);
    return 0;
}
