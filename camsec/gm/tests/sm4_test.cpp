// SM4 against the GB/T 32907 examples and OpenSSL's SM4-ECB and SM4-CBC,
// and the four-block path against the one-block reference routines.

#include "sm4.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "sm4_internal.h"
#include "test_seed.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Serves as both key and plaintext in the two published examples.
const unsigned char kExample[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                    0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

Bytes random_bytes(std::mt19937 &g, size_t n) {
    Bytes b(n);
    for (auto &c : b) c = static_cast<unsigned char>(g());
    return b;
}

// Expects whole blocks. `iv` may be null for ECB, which uses none. Empty input gives empty output,
// which the sweep below relies on for its case of 0 blocks.
Bytes openssl_sm4(const EVP_CIPHER *cipher, bool enc, const Bytes &key, const unsigned char *iv,
                  const Bytes &in) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, enc ? 1 : 0));
    // Without this OpenSSL would add a padding block that the routines under test never write.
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
    // Both set-up calls leave modeFlag at 1, for the decrypting schedule too, so the flag doesn't
    // tell the two apart.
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
    // Encrypts in place, each result being the next plaintext, so one wrong block anywhere changes
    // the end value. The key schedule is set up once and must survive a million uses.
    for (int i = 0; i < 1000000; ++i) sm4_crypt_ecb(&enc, SM4_ENCRYPT, 16, block, block);
    EXPECT_EQ(0, std::memcmp(expect, block, 16));
}

TEST(Sm4, EcbAndCbcMatchOpenSsl) {
    auto g = testsupport::rng(4);
    for (int round = 0; round < 20; ++round) {
        Bytes key = random_bytes(g, 16);
        Bytes iv = random_bytes(g, 16);
        // 1 to 3 blocks never fill a group of four. 17 blocks are four groups and a tail of one.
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

            // sm4_crypt_cbc overwrites the IV buffer it is given, so it works on a copy. `iv`
            // itself is needed again for OpenSSL and for decryption.
            Bytes cbc(plain.size()), chain = iv;
            sm4_crypt_cbc(&enc, SM4_ENCRYPT, len, chain.data(), plain.data(), cbc.data());
            ASSERT_EQ(openssl_sm4(EVP_sm4_cbc(), true, key, iv.data(), plain), cbc);
            // The IV buffer holds the last ciphertext block.
            ASSERT_EQ(0, std::memcmp(chain.data(), cbc.data() + cbc.size() - 16, 16));

            // Decrypt in place.
            Bytes inplace = cbc;
            // The encryption moved `chain` on to the last ciphertext block. Decryption has to
            // start from the original IV, or the first block would come out wrong.
            chain = iv;
            sm4_crypt_cbc(&dec, SM4_DECRYPT, len, chain.data(), inplace.data(), inplace.data());
            ASSERT_EQ(plain, inplace);
            // Compared with `cbc`, because decrypting in place has already overwritten the
            // ciphertext in `inplace`.
            ASSERT_EQ(0, std::memcmp(chain.data(), cbc.data() + cbc.size() - 16, 16));
        }
    }
}

// Every block count from 0 to 100 covers the four-block path with each tail
// of 0 to 3 blocks. The length is cut short of the whole blocks by 0 to 15
// bytes (it still covers them all); output runs into guard bytes that must
// stay untouched.
TEST(Sm4, FourBlockPathMatchesOneBlockAndOpenSsl) {
    enum Op { EcbEncrypt, EcbDecrypt, CbcEncrypt, CbcDecrypt };
    // Each operation picks its schedule, its mode argument and its OpenSSL cipher from `op`. The
    // name only serves the failure trace.
    const struct {
        Op op;
        const char *name;
    } kOps[] = {{EcbEncrypt, "ECB encrypt"}, {EcbDecrypt, "ECB decrypt"},
                {CbcEncrypt, "CBC encrypt"}, {CbcDecrypt, "CBC decrypt"}};
    constexpr size_t kGuard = 16;
    const Bytes guard(kGuard, 0xA5);

    auto g = testsupport::rng(6);
    const int keys = testsupport::sweep_size(3);
    for (int round = 0; round < keys; ++round) {
        const Bytes key = random_bytes(g, 16);
        const Bytes iv = random_bytes(g, 16);
        sm4_key_context enc, dec;
        sm4_setkey_enc(&enc, key.data());
        sm4_setkey_dec(&dec, key.data());
        for (size_t blocks = 0; blocks <= 100; ++blocks) {
            const size_t size = 16 * blocks;
            // For two blocks this gives 17 to 32, which all round up to two blocks. The
            // subtraction can't go below zero, since one block is 16 bytes and at most 15 are
            // taken off. With 0 blocks the length is 0 and nothing is drawn.
            const int len = blocks ? static_cast<int>(size - g() % 16) : 0;
            // Filled up to the whole blocks, not just to `len`, because the routines read the last
            // block completely.
            const Bytes in = random_bytes(g, size);
            for (const auto &op : kOps) {
                const bool cbc = op.op == CbcEncrypt || op.op == CbcDecrypt;
                const bool encrypt = op.op == EcbEncrypt || op.op == CbcEncrypt;
                sm4_key_context *ctx = encrypt ? &enc : &dec;
                const int mode = encrypt ? SM4_ENCRYPT : SM4_DECRYPT;
                SCOPED_TRACE(testing::Message() << op.name << ", " << blocks << " blocks, length " << len
                                                << ", key " << round);

                // One-block reference, out of place.
                Bytes ref = in, ref_chain = iv;
                ref.insert(ref.end(), guard.begin(), guard.end());
                Bytes src = ref;
                if (cbc)
                    gm::sm4_cbc_one_block(ctx, mode, len, ref_chain.data(), src.data(), ref.data());
                else
                    gm::sm4_ecb_one_block(ctx, len, src.data(), ref.data());
                ASSERT_EQ(guard, Bytes(ref.end() - kGuard, ref.end()));
                const Bytes expect(ref.begin(), ref.end() - kGuard);
                // OpenSSL gets all the blocks where our routines got the shortened length.
                // Agreement shows that a short length still covers its last block.
                ASSERT_EQ(openssl_sm4(cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), encrypt, key,
                                      cbc ? iv.data() : nullptr, in),
                          expect);

                for (bool in_place : {false, true}) {
                    SCOPED_TRACE(in_place ? "in place" : "out of place");
                    // `out` holds guard bytes throughout and `buf` has them behind the input, so
                    // either one can be compared whole with `ref`, which ends in the same guard.
                    Bytes out(size + kGuard, 0xA5), buf = in, chain = iv;
                    buf.insert(buf.end(), guard.begin(), guard.end());
                    const unsigned char *from = buf.data();
                    // In place means the same pointer for input and output. A group of four must
                    // then be read before it is overwritten, and CBC decryption must keep the
                    // ciphertext blocks it still needs for chaining.
                    unsigned char *to = in_place ? buf.data() : out.data();
                    if (cbc)
                        sm4_crypt_cbc(ctx, mode, len, chain.data(), from, to);
                    else
                        sm4_crypt_ecb(ctx, mode, len, from, to);
                    const Bytes &got = in_place ? buf : out;
                    // Data and guard bytes are compared in one step.
                    ASSERT_EQ(ref, got);
                    if (cbc) {
                        ASSERT_EQ(ref_chain, chain);
                    }
                }
            }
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
    // 48 bytes leave one block of 0xEE behind the two that a length of 20 may write.
    Bytes out(48, 0xEE);
    sm4_crypt_ecb(&enc, SM4_ENCRYPT, 20, in.data(), out.data());
    Bytes expect = openssl_sm4(EVP_sm4_ecb(), true, key, nullptr, in);
    EXPECT_EQ(0, std::memcmp(expect.data(), out.data(), 32));
    EXPECT_EQ(Bytes(16, 0xEE), Bytes(out.begin() + 32, out.end()));

    Bytes iv(16, 0), cbc(48, 0xEE);
    sm4_crypt_cbc(&enc, SM4_ENCRYPT, 20, iv.data(), in.data(), cbc.data());
    // A fresh zero IV is needed, since the call above left its last ciphertext block in `iv`. The
    // temporary lives until the end of the statement, so its pointer is valid during the call.
    expect = openssl_sm4(EVP_sm4_cbc(), true, key, Bytes(16, 0).data(), in);
    EXPECT_EQ(0, std::memcmp(expect.data(), cbc.data(), 32));
    EXPECT_EQ(Bytes(16, 0xEE), Bytes(cbc.begin() + 32, cbc.end()));
}

// No length up to 0 may write the output or move the IV on. -16 is in the list because it is a
// whole number of blocks.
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
