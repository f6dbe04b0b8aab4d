// Buffers the GM layer hands out are plain malloc buffers even when the host
// gives OpenSSL an allocator of its own. This program installs one whose
// blocks start 16 bytes into a malloc block, so free() of an OpenSSL block
// would be caught (glibc or ASan abort).

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "libsm.h"
#include "sm2_asn1.h"
#include "sm2_test_util.h"
#include "sm_wrapper.h"

namespace {

// Sixteen keeps the shifted pointer on a 16-byte boundary wherever malloc itself returns 16-byte
// aligned blocks, so OpenSSL's data stays aligned.
constexpr size_t kHeader = 16;

void *offset_malloc(size_t n, const char *, int) {
    auto *p = static_cast<unsigned char *>(std::malloc(n + kHeader));
    return p ? p + kHeader : nullptr;
}
// A null block goes to offset_malloc, because stepping back 16 bytes from null would hand realloc
// a bogus address. When realloc fails, the old block stays valid, as OpenSSL expects.
void *offset_realloc(void *q, size_t n, const char *f, int l) {
    if (!q) return offset_malloc(n, f, l);
    auto *p = static_cast<unsigned char *>(std::realloc(static_cast<unsigned char *>(q) - kHeader, n + kHeader));
    return p ? p + kHeader : nullptr;
}
// The null test keeps OPENSSL_free(NULL) a no-op; without it free() would get null minus 16.
void offset_free(void *q, const char *, int) {
    if (q) std::free(static_cast<unsigned char *>(q) - kHeader);
}

// Before main, before OpenSSL has allocated anything.
const int installed = CRYPTO_set_mem_functions(offset_malloc, offset_realloc, offset_free);

using namespace sm2test;

TEST(Sm2Allocation, HandedOutBuffersAreMallocBuffers) {
    // CRYPTO_set_mem_functions returns 0 and changes nothing once OpenSSL has allocated, and then
    // the free() calls below would prove nothing.
    ASSERT_EQ(1, installed);
    const unsigned char bin[3] = {1, 2, 3};
    std::free(bin2hexstring(bin, 3));
    int len = 0;
    std::free(hexstring2bin("0102", &len));

    Own<EC_KEY> key(voq_sm2_gen_key());
    ASSERT_TRUE(key);
    std::string pub = key_pub_hex(key.get()), priv = to_hex(key_priv(key.get()));
    unsigned char *der = nullptr;
    int der_len = 0;
    ASSERT_EQ(0, voq_sm2_do_encrypt_der(pub.c_str(), bin, 3, &der, &der_len));
    unsigned char *plain = nullptr;
    int plain_len = 0;
    ASSERT_EQ(0, voq_sm2_do_decrypt_der(priv.c_str(), der, der_len, &plain, &plain_len));
    EXPECT_EQ(0, std::memcmp(plain, bin, 3));
    std::free(plain);

    const unsigned char *p = der;
    SM_ENC *enc = d2i_SM_ENC(nullptr, &p, der_len);
    ASSERT_NE(nullptr, enc);
    unsigned char *again = nullptr;
    // Starting with a null pointer makes the encoder allocate the buffer, which is the ownership
    // under test.
    EXPECT_EQ(der_len, i2d_SM_ENC(enc, &again));
    EXPECT_EQ(0, std::memcmp(again, der, static_cast<size_t>(der_len)));
    std::free(again);
    SM_ENC_free(enc);
    std::free(der);
}

TEST(Sm2Allocation, WrapperBuffersAreMallocBuffers) {
    ASSERT_EQ(1, installed);
    unsigned char *der = nullptr, *pub = nullptr, *priv = nullptr;
    int der_len = 0, pub_len = 0, priv_len = 0;
    ASSERT_EQ(0, EVP_SM2GenKey(&der, &der_len));
    ASSERT_EQ(0, EVP_SM2GetKeyFromPrivKey(der, der_len, &pub, &pub_len, &priv, &priv_len));

    // The key may come back without its leading zero bytes, so it is padded to 32: a priv_len of
    // 31 gives one zero byte first. The subtraction is unsigned and relies on priv_len being 32 or
    // less.
    Bytes d(32 - static_cast<size_t>(priv_len), 0);
    d.insert(d.end(), priv, priv + priv_len);
    Own<EVP_PKEY> peer = openssl_key(d);
    Bytes cert = openssl_certificate(peer.get()), spki = openssl_spki(peer.get());
    unsigned char *from_cert = nullptr, *from_spki = nullptr, *ct = nullptr, *plain = nullptr;
    int n = 0;
    ASSERT_EQ(0, EVP_SM2GetPublicKeyFromCert(cert.data(), static_cast<int>(cert.size()), &from_cert, &n));
    ASSERT_EQ(0, EVP_SM2GetPublicKeyFromPubKey(spki.data(), static_cast<int>(spki.size()), &from_spki, &n));
    const unsigned char msg[3] = {1, 2, 3};
    int ct_len = 0;
    ASSERT_EQ(0, EVP_SM2DoEncrypt(pub, pub_len, msg, 3, &ct, &ct_len));
    ASSERT_EQ(0, EVP_SM2DoDecrypt(priv, priv_len, ct, ct_len, &plain, &n));
    EXPECT_EQ(0, std::memcmp(plain, msg, 3));
    // Had one of these seven come from OpenSSL's allocator, its pointer would lie 16 bytes into a
    // malloc block and free() would abort here.
    for (unsigned char *p : {der, pub, priv, from_cert, from_spki, ct, plain}) std::free(p);
}

}  // namespace
