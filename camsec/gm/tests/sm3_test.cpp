// SM3 and HMAC-SM3 against the GB/T 32905 examples and OpenSSL's SM3.

#include "sm3.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_seed.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Lower case, to match the digest strings in the published cases, which are compared as text.
std::string hex(const unsigned char *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

Bytes random_bytes(std::mt19937 &g, size_t n) {
    Bytes b(n);
    for (auto &c : b) c = static_cast<unsigned char>(g());
    return b;
}

Bytes openssl_sm3(const Bytes &m) {
    Bytes out(32);
    unsigned int len = 0;
    EXPECT_EQ(1, EVP_Digest(m.data(), m.size(), out.data(), &len, EVP_sm3(), nullptr));
    return out;
}

Bytes openssl_hmac_sm3(const Bytes &key, const Bytes &m) {
    Bytes out(32);
    unsigned int len = 0;
    static const unsigned char empty = 0;
    // data() of an empty vector may be null, so an empty key is passed as a real address with
    // length 0.
    EXPECT_NE(nullptr, HMAC(EVP_sm3(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
                            m.data(), m.size(), out.data(), &len));
    return out;
}

// Feeds m to the context in random pieces (including empty ones).
void update_in_pieces(sm3_hash_context *ctx, const Bytes &m, std::mt19937 &g) {
    size_t pos = 0;
    while (pos < m.size()) {
        // Pieces are 0 to 79 bytes long, so some are empty and some exceed a 64-byte block. An
        // empty message makes no update call at all.
        size_t n = std::min<size_t>(m.size() - pos, g() % 80);
        sm3_update(ctx, m.data() + pos, static_cast<int>(n));
        pos += n;
    }
}

TEST(Sm3, PublishedExamples) {
    struct Case {
        std::string msg;
        const char *digest;
    } cases[] = {
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {std::string(16 * 4, ' '), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    // Overwrites the 64 placeholder spaces with "abcd" repeated 16 times. The message fills one
    // block exactly, so its padding needs a second block.
    for (int i = 0; i < 64; ++i) cases[1].msg[i] = "abcd"[i % 4];

    for (const auto &c : cases) {
        unsigned char out[32];
        sm3(reinterpret_cast<const unsigned char *>(c.msg.data()), static_cast<int>(c.msg.size()), out);
        EXPECT_EQ(c.digest, hex(out, 32)) << c.msg;

        // Byte by byte through the context gives the same digest.
        sm3_hash_context ctx;
        sm3_starts(&ctx);
        for (char ch : c.msg) sm3_update(&ctx, reinterpret_cast<const unsigned char *>(&ch), 1);
        sm3_finish(&ctx, out);
        EXPECT_EQ(c.digest, hex(out, 32)) << c.msg;
    }
}

TEST(Sm3, MatchesOpenSslOverLengthsAndPieces) {
    auto g = testsupport::rng(1);
    // Covers the padding edges: 55 bytes plus the 0x80 byte and the 8-byte length fill one block,
    // while 56 need another. 300 bytes reach into a fifth block.
    for (size_t len = 0; len <= 300; ++len) {
        Bytes m = random_bytes(g, len);
        sm3_hash_context ctx;
        sm3_starts(&ctx);
        update_in_pieces(&ctx, m, g);
        Bytes out(32);
        sm3_finish(&ctx, out.data());
        ASSERT_EQ(openssl_sm3(m), out) << "length " << len;
    }
}

TEST(Sm3, NonPositiveLengthLeavesContextUnchanged) {
    sm3_hash_context ctx, before;
    sm3_starts(&ctx);
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    // Moves the context away from its starting state, so that an unwanted reset would show too.
    sm3_update(&ctx, data, 5);
    // Copies the raw bytes, padding included, so the memcmp below compares like with like.
    std::memcpy(&before, &ctx, sizeof ctx);
    // Read as unsigned, -1 would be a length of 4294967295 bytes.
    sm3_update(&ctx, data, -1);
    sm3_update(&ctx, data, 0);
    EXPECT_EQ(0, std::memcmp(&before, &ctx, sizeof ctx));
}

TEST(Sm3, ByteCountCarriesIntoHighWord) {
    // Finishing reads the count from both words; a count just below 2^32
    // crossing over must carry.
    sm3_hash_context ctx;
    sm3_starts(&ctx);
    ctx.totalLow = 0xFFFFFFC0u;  // a multiple of 64: nothing pending
    unsigned char block[64] = {};
    // 0xFFFFFFC0 + 64 is exactly 2^32, so the low word wraps to 0 and the high word becomes 1.
    sm3_update(&ctx, block, 64);
    EXPECT_EQ(0u, ctx.totalLow);
    EXPECT_EQ(1u, ctx.totalHigh);
}

TEST(Sm3, File) {
    auto g = testsupport::rng(2);
    Bytes m = random_bytes(g, 3000);  // more than two read chunks
    char path[] = "/tmp/sm3_test_XXXXXX";
    // mkstemp replaces the X's in path with a unique name and creates the file; fdopen then takes
    // over the descriptor, so fclose closes both.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *f = fdopen(fd, "wb");
    ASSERT_EQ(m.size(), fwrite(m.data(), 1, m.size(), f));
    // Flushes the buffered bytes; sm3_file opens the file by name and must find all of them.
    fclose(f);

    Bytes out(32);
    EXPECT_EQ(0, sm3_file(path, out.data()));
    EXPECT_EQ(openssl_sm3(m), out);
    std::remove(path);

    // The file is gone by now, so opening fails with result 1. The 0xAB fill shows that the output
    // was not written.
    Bytes untouched(32, 0xAB);
    EXPECT_EQ(1, sm3_file(path, untouched.data()));
    EXPECT_EQ(Bytes(32, 0xAB), untouched);

    // A directory opens but cannot be read: result 2, and the digest of
    // what was read (nothing) is still written.
    char dir[] = "/tmp/sm3_test_dir_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    Bytes partial(32, 0xAB);
    EXPECT_EQ(2, sm3_file(dir, partial.data()));
    EXPECT_EQ(openssl_sm3(Bytes()), partial);
    rmdir(dir);
}

TEST(Sm3Hmac, MatchesOpenSslOverKeyLengths) {
    auto g = testsupport::rng(3);
    // 64 is the block size: 63, 64 and 65 surround the point where a key starts to be hashed, and
    // 0 is the empty key.
    for (size_t keylen : {0, 1, 31, 32, 63, 64, 65, 100, 200}) {
        Bytes key = random_bytes(g, keylen);
        // HMAC puts one full block before the message, so the padding edge still falls between 55
        // and 56 bytes.
        for (size_t len : {0, 1, 55, 56, 64, 65, 300}) {
            Bytes m = random_bytes(g, len);
            Bytes expect = openssl_hmac_sm3(key, m);

            Bytes one(32);
            sm3_hmac(key.data(), static_cast<int>(key.size()), m.data(), static_cast<int>(m.size()),
                     one.data());
            EXPECT_EQ(expect, one) << "key " << keylen << " msg " << len;

            sm3_hash_context ctx;
            sm3_hmac_starts(&ctx, key.data(), static_cast<int>(key.size()));
            size_t pos = 0;
            while (pos < m.size()) {
                // Pieces of 1 to 40 bytes. For an empty message the loop is skipped and finish
                // directly follows starts.
                size_t n = std::min<size_t>(m.size() - pos, 1 + g() % 40);
                sm3_hmac_update(&ctx, m.data() + pos, static_cast<int>(n));
                pos += n;
            }
            Bytes streamed(32);
            sm3_hmac_finish(&ctx, streamed.data());
            EXPECT_EQ(expect, streamed) << "key " << keylen << " msg " << len;
        }
    }
}

TEST(Sm3Hmac, LongKeyIsReplacedByItsDigest) {
    // 65 bytes are hashed first; 64 are used directly.
    Bytes key65(65, 0x5A), m = {'x'};
    Bytes d(32);
    sm3(key65.data(), 65, d.data());
    Bytes a(32), b(32);
    sm3_hmac(key65.data(), 65, m.data(), 1, a.data());
    // The 32-byte digest used as the key must give the same MAC as the 65-byte key it came from.
    sm3_hmac(d.data(), 32, m.data(), 1, b.data());
    EXPECT_EQ(a, b);

    Bytes key64(64, 0x5A), c(32);
    sm3(key64.data(), 64, d.data());
    sm3_hmac(key64.data(), 64, m.data(), 1, c.data());
    sm3_hmac(d.data(), 32, m.data(), 1, b.data());
    // The results differ because a 64-byte key is not hashed first; an implementation that hashed
    // from 64 bytes on would make them equal.
    EXPECT_NE(c, b);
}

}  // namespace
