// libFuzzer target for EVP_ParsePFXToCertAndKey on PFX bytes under the
// password of the test PKI ("camsec-test"). The checks trap on a broken
// promise:
// - a failure hands out nothing;
// - a success hands out a certificate as DER that OpenSSL reads whole and
//   key bytes, each followed by one NUL; a PFX with a MAC passes OpenSSL's
//   PKCS12_verify_mac under the password;
// - where OpenSSL's PKCS12_parse finds one certificate and a key in the
//   same PFX, they are ours (the key bytes PKCS#8 of the same key);
// - EVP_GenPFXFromCertAndKey packs what was found into a PFX that parses
//   back to the same certificate and key bytes.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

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

const char kPassword[] = "camsec-test";

struct Parsed {
    unsigned char *cert = nullptr, *key = nullptr;
    int certLen = -1, keyLen = -1;
    int rc = -1;
    ~Parsed() {
        std::free(cert);
        if (key) OPENSSL_cleanse(key, static_cast<size_t>(keyLen));
        std::free(key);
    }
};

void parse(const unsigned char *pfx, int n, Parsed *out) {
    out->rc = EVP_ParsePFXToCertAndKey(&out->cert, &out->certLen, &out->key, &out->keyLen, pfx, n, kPassword);
}

// OpenSSL's reading of the same PFX agrees where it finds one certificate
// and a key.
void check_against_openssl(const unsigned char *pfx, int n, const X509 *cert, const Parsed &ours) {
    const unsigned char *p = pfx;
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, n);
    if (!p12) return;
    if (PKCS12_mac_present(p12)) CHECK(PKCS12_verify_mac(p12, kPassword, -1) == 1);
    EVP_PKEY *pkey = nullptr;
    X509 *x = nullptr;
    STACK_OF(X509) *ca = nullptr;
    if (PKCS12_parse(p12, kPassword, &pkey, &x, &ca) == 1 && pkey && x && sk_X509_num(ca) == 0) {
        CHECK(X509_cmp(x, cert) == 0);
        const unsigned char *k = ours.key;
        EVP_PKEY *mine = d2i_AutoPrivateKey(nullptr, &k, ours.keyLen);
        CHECK(mine && EVP_PKEY_eq(mine, pkey) == 1);
        EVP_PKEY_free(mine);
    }
    EVP_PKEY_free(pkey);
    X509_free(x);
    sk_X509_pop_free(ca, X509_free);
    PKCS12_free(p12);
}

// PKCS12_parse in the default context needs the legacy module for RC2;
// both modules are unloaded again at exit, before OpenSSL's own clean-up
// (registered first, by the initialisation here).
struct Modules {
    OSSL_PROVIDER *base = nullptr, *legacy = nullptr;
    Modules() {
        OPENSSL_init_crypto(0, nullptr);
        base = OSSL_PROVIDER_load(nullptr, "default");
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    }
    ~Modules() {
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (base) OSSL_PROVIDER_unload(base);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static Modules modules;
    (void)modules;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    auto *pfx = static_cast<unsigned char *>(std::malloc(size));
    std::memcpy(pfx, data, size);
    const int n = static_cast<int>(size);

    Parsed ours;
    parse(pfx, n, &ours);
    if (ours.rc != 0) {
        CHECK(!ours.cert && !ours.key);
        std::free(pfx);
        return 0;
    }
    CHECK(ours.cert && ours.certLen > 0 && ours.cert[ours.certLen] == 0);
    CHECK(ours.key && ours.keyLen > 0 && ours.key[ours.keyLen] == 0);
    const unsigned char *q = ours.cert;
    X509 *cert = d2i_X509(nullptr, &q, ours.certLen);
    CHECK(cert && q == ours.cert + ours.certLen);
    check_against_openssl(pfx, n, cert, ours);

    unsigned char *again = nullptr;
    int againLen = 0;
    CHECK(EVP_GenPFXFromCertAndKey(ours.cert, ours.certLen, ours.key, ours.keyLen, &again, &againLen, kPassword) ==
          0);
    Parsed back;
    parse(again, againLen, &back);
    CHECK(back.rc == 0 && back.certLen == ours.certLen && back.keyLen == ours.keyLen);
    CHECK(std::memcmp(back.cert, ours.cert, static_cast<size_t>(ours.certLen)) == 0);
    CHECK(std::memcmp(back.key, ours.key, static_cast<size_t>(ours.keyLen)) == 0);
    std::free(again);
    X509_free(cert);
    std::free(pfx);
    return 0;
}
