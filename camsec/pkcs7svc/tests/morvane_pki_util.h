#ifndef CAMSEC_PKCS7SVC_TESTS_MORVANE_PKI_UTIL_H
#define CAMSEC_PKCS7SVC_TESTS_MORVANE_PKI_UTIL_H

// Helpers of the CMorvaneEx tests that work on the test PKI: the files as
// bytes, Base64 as OpenSSL writes it, outputs of the service taken over,
// and the key store reset around each test.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <string>

#include "CMorvaneEx.h"
#include "p7_test_util.h"

namespace morvane_pki {

using p7test::Bytes;

// A service code written as in the code table.
constexpr int code(unsigned v) { return static_cast<int>(v); }

inline Bytes certDer(const std::string &name) { return p7test::read_file(p7test::pki(name + ".der")); }
inline Bytes certPem(const std::string &name) { return p7test::read_file(p7test::pki(name + ".pem")); }
// RSA: PKCS#8 DER; SM2: the GM layer's SM2_PRIVKEY.
inline Bytes keyDer(const std::string &name) { return p7test::read_file(p7test::pki(name + "_key.der")); }
inline Bytes keyPem(const std::string &name) { return p7test::read_file(p7test::pki(name + "_key.pem")); }

inline Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Base64 of b as one line, or broken into lines of 64 characters.
inline Bytes base64(const Bytes &b, bool lines = false) {
    std::string text(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&text[0]), b.data(), static_cast<int>(b.size()));
    text.resize(static_cast<size_t>(n));
    if (lines) {
        std::string broken;
        for (size_t i = 0; i < text.size(); i += 64) broken += text.substr(i, 64) + "\n";
        text = broken;
    }
    return str(text);
}

inline Bytes unbase64(const Bytes &text) {
    Bytes out(text.size());
    const int n = EVP_DecodeBlock(out.data(), text.data(), static_cast<int>(text.size()));
    EXPECT_GE(n, 0);
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
    out.resize(n >= 0 ? static_cast<size_t>(n) - pad : 0);
    return out;
}

// An output pair of the service, freed with the object.
struct Out {
    unsigned char *p = nullptr;
    int len = -1;
    ~Out() { std::free(p); }
    Bytes bytes() const { return p && len > 0 ? Bytes(p, p + len) : Bytes(); }
};

// Flips one bit of the byte at `offset` inside the first copy of `part`
// found in `b`.
inline void flipInside(Bytes &b, const Bytes &part, size_t offset) {
    auto it = std::search(b.begin(), b.end(), part.begin(), part.end());
    ASSERT_NE(b.end(), it);
    ASSERT_LT(offset, part.size());
    *(it + static_cast<long>(offset)) ^= 0x01;
}

// The certificate's public key as PEM, for the command line.
inline Bytes publicKeyPem(X509 *cert) {
    BIO *bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(1, PEM_write_bio_PUBKEY(bio, X509_get0_pubkey(cert)));
    char *p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    Bytes out(p, p + n);
    BIO_free(bio);
    return out;
}

// A party of the test PKI: its key and certificate as the service takes
// them, OpenSSL's view of them, and what the service uses for its kind.
struct Party {
    bool gm;
    std::string name;
    Bytes key, cert;
    p7test::Own<EVP_PKEY> pkey;
    p7test::Own<X509> x509;

    Party(bool gm_, const std::string &n)
        : gm(gm_), name(n), key(keyDer(n)), cert(certDer(n)), pkey(p7test::load_key(n)), x509(p7test::load_cert(n)) {}
    int flags() const { return gm ? MorvaneEx::FLAG_GM : 0; }
    const char *digest() const { return gm ? "SM3" : "SHA256"; }
    const char *cipher() const { return gm ? "SM4" : "DES-EDE3-CBC"; }
    // The code of a signature that does not verify.
    int notValid() const { return static_cast<int>(gm ? 0xA2A0F00Bu : 0xA2A00213u); }
};

// The first and second leaf of each kind.
inline Party &party(bool gm, bool second = false) {
    static Party sm2(true, "sm2_leaf"), sm2b(true, "sm2_leaf2"), rsa(false, "rsa_leaf"), rsab(false, "rsa_leaf2");
    return gm ? (second ? sm2b : sm2) : (second ? rsab : rsa);
}

// Init before the test and Final after it, so every test starts with an
// empty store.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, MorvaneEx::CMorvaneEx::Init()); }
    void TearDown() override { EXPECT_EQ(0, MorvaneEx::CMorvaneEx::Final()); }
};

}  // namespace morvane_pki

#endif
