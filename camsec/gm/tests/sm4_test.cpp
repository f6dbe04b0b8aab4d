// SM4 against the GB/T 32907 examples and OpenSSL's SM4-ECB and SM4-CBC.

#include "sm4.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "test_seed.h"

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char kExample[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                    0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

Bytes random_bytes(std::mt19937 &g, size_t n) {
    Bytes b(n);
    for (auto &c : b) c = static_cast<unsigned char>(g());
    return b;
}

Bytes openssl_sm4(const EVP_CIPHER *cipher, bool enc, const Bytes &key, const unsigned char *iv,
                  const Bytes &in) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, enc ? 1 : 0));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

TEST(Sm4, PublishedExample) {
    const unsigned char expect[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                      0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    sm4_key_context enc, dec;
    sm4_setkey_enc(&enc, kExample);
    sm4_setkey_dec(&dec, kExample);
    EXPECT_EQ(1, enc.modeFlag);
    EXPECT_EQ(1, dec.modeFlag);

    unsigned char out[16], back[16];
    sm4_crypt_ecb(&enc, SM4_ENCRYPT, 16, kExample, out);
    EXPECT_EQ(0, std::memcmp(expect, out, 16));
    // The schedule decides the direction; the mode argument is ignored.
    sm4_crypt_ecb(&dec, SM4_ENCRYPT, 16, out, back);
    EXPECT_EQ(0, std::memcmp(kExample, back, 16));
}

TEST(Sm4, MillionIterationExample) {
    const unsigned char expect[16] = {0x59, 0x52, 0x98, 0xc7, 0xc6, 0xfd, 0x27, 0x1f,
                                      0x04, 0x02, 0xf8, 0x04, 0xc3, 0x3d, 0x3f, 0x66};
    sm4_key_context enc;
    sm4_setkey_enc(&enc, kExample);
    unsigned char block[16];
    std::memcpy(block, kExample, 16);
    for (int i = 0; i < 1000000; ++i) sm4_crypt_ecb(&enc, SM4_ENCRYPT, 16, block, block);
    EXPECT_EQ(0, std::memcmp(expect, block, 16));
}

TEST(Sm4, EcbAndCbcMatchOpenSsl) {
    auto g = testsupport::rng(4);
    for (int round = 0; round < 20; ++round) {
        Bytes key = random_bytes(g, 16);
        Bytes iv = random_bytes(g, 16);
        for (size_t blocks : {1, 2, 3, 17}) {
            Bytes plain = random_bytes(g, 16 * blocks);
            int len = static_cast<int>(plain.size());

            sm4_key_context enc, dec;
            sm4_setkey_enc(&enc, key.data());
            sm4_setkey_dec(&dec, key.data());

            Bytes ecb(plain.size()), back(plain.size());
            sm4_crypt_ecb(&enc, SM4_ENCRYPT, len, plain.data(), ecb.data());
            ASSERT_EQ(openssl_sm4(EVP_sm4_ecb(), true, key, nullptr, plain), ecb);
            sm4_crypt_ecb(&dec, SM4_DECRYPT, len, ecb.data(), back.data());
            ASSERT_EQ(plain, back);

            Bytes cbc(plain.size()), chain = iv;
            sm4_crypt_cbc(&enc, SM4_ENCRYPT, len, chain.data(), plain.data(), cbc.data());
            ASSERT_EQ(openssl_sm4(EVP_sm4_cbc(), true, key, iv.data(), plain), cbc);
            // The IV buffer holds the last ciphertext block.
            ASSERT_EQ(0, std::memcmp(chain.data(), cbc.data() + cbc.size() - 16, 16));

            // Decrypt in place.
            Bytes inplace = cbc;
            chain = iv;
            sm4_crypt_cbc(&dec, SM4_DECRYPT, len, chain.data(), inplace.data(), inplace.data());
            ASSERT_EQ(plain, inplace);
            ASSERT_EQ(0, std::memcmp(chain.data(), cbc.data() + cbc.size() - 16, 16));
        }
    }
}

TEST(Sm4, PartialLengthProcessesNextWholeBlock) {
    auto g = testsupport::rng(5);
    Bytes key = random_bytes(g, 16);
    sm4_key_context enc;
    sm4_setkey_enc(&enc, key.data());

    // 20 bytes are two blocks: 32 bytes read and written, nothing beyond.
    Bytes in = random_bytes(g, 32);
    Bytes out(48, 0xEE);
    sm4_crypt_ecb(&enc, SM4_ENCRYPT, 20, in.data(), out.data());
    Bytes expect = openssl_sm4(EVP_sm4_ecb(), true, key, nullptr, in);
    EXPECT_EQ(0, std::memcmp(expect.data(), out.data(), 32));
    EXPECT_EQ(Bytes(16, 0xEE), Bytes(out.begin() + 32, out.end()));

    Bytes iv(16, 0), cbc(48, 0xEE);
    sm4_crypt_cbc(&enc, SM4_ENCRYPT, 20, iv.data(), in.data(), cbc.data());
    expect = openssl_sm4(EVP_sm4_cbc(), true, key, Bytes(16, 0).data(), in);
    EXPECT_EQ(0, std::memcmp(expect.data(), cbc.data(), 32));
    EXPECT_EQ(Bytes(16, 0xEE), Bytes(cbc.begin() + 32, cbc.end()));
}

TEST(Sm4, NonPositiveLengthDoesNothing) {
    sm4_key_context enc;
    sm4_setkey_enc(&enc, kExample);
    Bytes out(16, 0x11), iv(16, 0x22);
    for (int len : {0, -1, -16}) {
        sm4_crypt_ecb(&enc, SM4_ENCRYPT, len, kExample, out.data());
        sm4_crypt_cbc(&enc, SM4_ENCRYPT, len, iv.data(), kExample, out.data());
        EXPECT_EQ(Bytes(16, 0x11), out);
        EXPECT_EQ(Bytes(16, 0x22), iv);
    }
}

}  // namespace
