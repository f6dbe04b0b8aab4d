// SM4-ECB stream cipher with PKCS#7 padding, against OpenSSL 3's padded
// SM4-ECB: every length and piece size both ways, the padding errors, the
// room and context rules, and the one-shot forms.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "sm_wrapper.h"
#include "test_seed.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each byte uses one draw from the generator and keeps its low eight bits. Changing a length or
// the order of calls therefore shifts all later keys and messages of the same seed.
Bytes random_bytes(std::mt19937 &g, size_t n) {
    Bytes b(n);
    for (auto &c : b) c = static_cast<unsigned char>(g());
    return b;
}

// OpenSSL's SM4-ECB, with PKCS#7 padding or on raw blocks.
Bytes openssl_sm4(const Bytes &key, const Bytes &in, bool encrypt, bool pad = true) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_CipherInit_ex(c, EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0));
    // With padding off, `in` must be a whole number of blocks. Otherwise EVP_CipherFinal_ex fails
    // and the expectation below reports it.
    EVP_CIPHER_CTX_set_padding(c, pad ? 1 : 0);
    // Padding adds 1 to 16 bytes, so one extra block is enough: 16 bytes of input need 32, and 20
    // bytes need 32 of the 36 reserved.
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size())));
    // Final writes behind the n bytes Update has produced. The two counts together give the true
    // length, to which the buffer is cut.
    EXPECT_EQ(1, EVP_CipherFinal_ex(c, out.data() + n, &m));
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// Looks at the raw bytes of the context, so it covers every field without naming them. A caller
// has to start from a value-initialised context for the answer to mean anything before Init.
bool all_zero(const EVP_SM4ECB_CTX &ctx) {
    const auto *p = reinterpret_cast<const unsigned char *>(&ctx);
    for (size_t i = 0; i < sizeof ctx; ++i)
        if (p[i]) return false;
    return true;
}

// Feeds `in` in pieces of `piece` bytes, each Update given exactly the room
// its rule asks for (length + 16 to encrypt, + 32 to decrypt), then Final
// with 16 bytes of room. The result code of the first failing call.
int run_stream(bool encrypt, const Bytes &key, const Bytes &in, size_t piece, Bytes *out) {
    EVP_SM4ECB_CTX ctx{};
    EXPECT_EQ(0, encrypt ? EVP_SM4ECBEncryptInit(&ctx, key.data()) : EVP_SM4ECBDecryptInit(&ctx, key.data()));
    out->clear();
    // Empty input makes no Update call at all. That is how the "nothing fed" case gets to Final
    // with an empty stream.
    for (size_t at = 0; at < in.size(); at += piece) {
        size_t n = std::min(piece, in.size() - at);
        // The buffer is as large as the room announced and no larger, so the minimum the rule
        // allows must be enough. Decrypting a piece of 17 bytes gets 49. The extra block on that
        // side is for the block held back from the call before.
        Bytes buf(n + (encrypt ? 16 : 32));
        unsigned int room = static_cast<unsigned int>(buf.size());
        int rc = encrypt ? EVP_SM4ECBEncryptUpdate(&ctx, in.data() + at, static_cast<int>(n), buf.data(), &room)
                         : EVP_SM4ECBDecryptUpdate(&ctx, in.data() + at, static_cast<unsigned int>(n), buf.data(), &room);
        // This return skips the wipe check at the end, because only Final is expected to clear the
        // context.
        if (rc != 0) return rc;
        // The call has replaced the room in `room` with the number of bytes it produced, which can
        // be 0 while a block is still incomplete or held.
        out->insert(out->end(), buf.begin(), buf.begin() + room);
    }
    Bytes last(16);
    unsigned int room = 16;
    // The two Final functions differ in the type of their length argument, unsigned for encryption
    // and signed for decryption, hence two variables for the same 16 bytes.
    int iroom = 16;
    int rc = encrypt ? EVP_SM4ECBEncryptFinal(&ctx, last.data(), &room)
                     : EVP_SM4ECBDecryptFinal(&ctx, last.data(), &iroom);
    if (rc == 0) out->insert(out->end(), last.begin(), last.begin() + (encrypt ? room : static_cast<unsigned int>(iroom)));
    // Checked for a padding error as well as for success. A Final refused for lack of room keeps
    // its context, but 16 bytes are enough to rule that out here.
    EXPECT_TRUE(all_zero(ctx)) << "context not wiped after Final (result " << rc << ")";
    return rc;
}

int encrypt_stream(const Bytes &key, const Bytes &in, size_t piece, Bytes *out) {
    return run_stream(true, key, in, piece, out);
}
int decrypt_stream(const Bytes &key, const Bytes &in, size_t piece, Bytes *out) {
    return run_stream(false, key, in, piece, out);
}

// Lengths 0 to 64 cross four block boundaries, and pieces of 1 to 64 bytes place the cuts at each
// offset within a block. A piece longer than the message feeds it whole.
TEST(Sm4EcbStream, MatchesOpenSslAtEveryPieceSize) {
    std::mt19937 rng = testsupport::rng(31);
    for (size_t len = 0; len <= 64; ++len) {
        Bytes key = random_bytes(rng, 16), plain = random_bytes(rng, len);
        Bytes expected = openssl_sm4(key, plain, true);
        // Padding always adds at least one byte, so a message of whole blocks grows by a full
        // block: 15 bytes give 16, 16 give 32, and an empty message gives 16.
        ASSERT_EQ((len / 16 + 1) * 16, expected.size());
        for (size_t piece = 1; piece <= 64; ++piece) {
            Bytes ct, back;
            ASSERT_EQ(0, encrypt_stream(key, plain, piece, &ct)) << len << " bytes in pieces of " << piece;
            ASSERT_EQ(expected, ct) << len << " bytes in pieces of " << piece;
            ASSERT_EQ(0, decrypt_stream(key, expected, piece, &back)) << len << " bytes in pieces of " << piece;
            ASSERT_EQ(plain, back) << len << " bytes in pieces of " << piece;
        }
    }
}

// The padding of a ciphertext can only be made wrong on purpose by encrypting chosen blocks
// without padding. The decrypting stream then takes the end of the last block for padding.
TEST(Sm4EcbStream, PaddingErrors) {
    const Bytes key(16, 0x42);
    // Ciphertexts of chosen last blocks, written as raw SM4-ECB.
    auto with_last_block = [&](Bytes block) {
        // A filler block goes in front, so each of these ciphertexts is 32 bytes long. A valid pad
        // of k bytes leaves 32 - k bytes of plaintext: 31 for a pad of 1, 29 for a pad of 3 and 16
        // for a whole block.
        Bytes first(16 + block.size(), 0x33);
        std::copy(block.begin(), block.end(), first.begin() + 16);
        return openssl_sm4(key, first, true, false);
    };
    auto block = [](unsigned char fill, std::initializer_list<unsigned char> tail) {
        Bytes b(16, fill);
        // The tail overwrites the end of the filled block. block(0x07, {0x02, 0x03, 0x03}) is
        // thirteen bytes of 0x07 followed by 02 03 03: the last byte asks for three bytes of 0x03,
        // and the first of those is 0x02.
        std::copy(tail.begin(), tail.end(), b.end() - static_cast<std::ptrdiff_t>(tail.size()));
        return b;
    };
    // The last byte, 0x10, makes the whole block padding, so the check has to reach back to byte
    // 0, the only one that differs.
    Bytes pad16_one_off(16, 0x10);
    pad16_one_off[0] = 0x0F;
    Bytes valid = openssl_sm4(key, Bytes(16, 0x01), true);
    struct Case {
        const char *name;
        Bytes ct;
        int expected;
        // Compared only where the expected result is 0. The failing cases carry a 0 that is not
        // looked at.
        size_t plain_len;
    } cases[] = {
        {"20 bytes", Bytes(valid.begin(), valid.begin() + 20), GM_ERR_SM4_DECRYPT, 0},
        {"15 bytes", Bytes(valid.begin(), valid.begin() + 15), GM_ERR_SM4_DECRYPT, 0},
        {"nothing fed", Bytes(), GM_ERR_SM4_DECRYPT, 0},
        {"pad byte 0x00", with_last_block(block(0x00, {0x00})), GM_ERR_SM4_DECRYPT, 0},
        {"pad byte 0x11", with_last_block(block(0x11, {0x11})), GM_ERR_SM4_DECRYPT, 0},
        {"pad byte 0xFF", with_last_block(block(0xFF, {0xFF})), GM_ERR_SM4_DECRYPT, 0},
        {"pad bytes differ", with_last_block(block(0x07, {0x02, 0x03, 0x03})), GM_ERR_SM4_DECRYPT, 0},
        {"first of 16 pad bytes differs", with_last_block(pad16_one_off), GM_ERR_SM4_DECRYPT, 0},
        {"whole block of 0x10", with_last_block(Bytes(16, 0x10)), 0, 16},
        {"pad of 1", with_last_block(block(0x07, {0x01})), 0, 31},
        {"pad of 3", with_last_block(block(0x07, {0x03, 0x03, 0x03})), 0, 29},
        {"valid", valid, 0, 16},
    };
    for (const auto &c : cases) {
        for (size_t piece : {1u, 16u, 64u}) {
            Bytes out;
            EXPECT_EQ(c.expected, decrypt_stream(key, c.ct, piece, &out)) << c.name << ", pieces of " << piece;
            if (c.expected == 0) {
                EXPECT_EQ(c.plain_len, out.size()) << c.name;
            }
        }
        // The one-shot form refuses length 0 as a bad parameter before any padding is examined, so
        // the code expected from the stream would not fit.
        if (c.ct.empty()) continue;
        EVP_SM4ECB_CTX ctx{};
        Bytes out(c.ct.size() + 32);
        unsigned int room = static_cast<unsigned int>(out.size());
        EXPECT_EQ(c.expected, EVP_SM4ECBDecrypt(&ctx, key.data(), c.ct.data(), static_cast<unsigned int>(c.ct.size()),
                                                out.data(), &room))
            << c.name << ", one-shot";
        // Holds after a padding error too: the one-shot clears the context whichever way it ends.
        EXPECT_TRUE(all_zero(ctx)) << c.name;
    }
}

TEST(Sm4EcbStream, HeldBlockIsWrittenBeforeItIsKept) {
    // A caller that never calls Final finds the last block in the output
    // right behind the bytes counted.
    const Bytes key(16, 0x07);
    // 20 bytes need 12 bytes of padding, so the second block is four bytes of 0xA5 and twelve of
    // 0x0C.
    Bytes plain(20, 0xA5);
    Bytes ct = openssl_sm4(key, plain, true);
    ASSERT_EQ(32u, ct.size());
    EVP_SM4ECB_CTX ctx{};
    ASSERT_EQ(0, EVP_SM4ECBDecryptInit(&ctx, key.data()));
    Bytes out(64, 0);
    unsigned int room = 64;
    ASSERT_EQ(0, EVP_SM4ECBDecryptUpdate(&ctx, ct.data(), 32, out.data(), &room));
    // Both blocks were decrypted, but only the first is counted. The second could be the padding
    // block, and the stream can't tell until more input or Final arrives.
    EXPECT_EQ(16u, room);
    Bytes expected_last(4, 0xA5);
    expected_last.insert(expected_last.end(), 12, 0x0C);
    EXPECT_EQ(expected_last, Bytes(out.begin() + 16, out.begin() + 32));
    // Nothing is written past the held block, although the room given would have allowed it.
    EXPECT_EQ(Bytes(32, 0), Bytes(out.begin() + 32, out.end()));

    // The held block comes out first on the next Update.
    Bytes more = openssl_sm4(key, Bytes(16, 0x5A), true, false);
    room = 64;
    ASSERT_EQ(0, EVP_SM4ECBDecryptUpdate(&ctx, more.data(), 16, out.data(), &room));
    // One block goes in and one comes out, but the one coming out is the block held from the call
    // before. The new block takes its place.
    EXPECT_EQ(16u, room);
    EXPECT_EQ(expected_last, Bytes(out.begin(), out.begin() + 16));
}

TEST(Sm4EcbStream, RoomAndContextRules) {
    const Bytes key(16, 0x01), in(40, 0x02);
    Bytes out(200);
    unsigned int room;
    int iroom;

    // A context that never saw Init must be refused by all four stream calls, and the refusals
    // must leave the caller's length at 200.
    EVP_SM4ECB_CTX zeroed{};
    room = 200;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncryptUpdate(&zeroed, in.data(), 16, out.data(), &room));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecryptUpdate(&zeroed, in.data(), 16, out.data(), &room));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncryptFinal(&zeroed, out.data(), &room));
    iroom = 200;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecryptFinal(&zeroed, out.data(), &iroom));
    EXPECT_EQ(200u, room);
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncryptInit(nullptr, key.data()));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecryptInit(&zeroed, nullptr));
    EXPECT_TRUE(all_zero(zeroed));

    EVP_SM4ECB_CTX enc{};
    ASSERT_EQ(0, EVP_SM4ECBEncryptInit(&enc, key.data()));
    // The cases run in order on one open stream. The refused ones must not disturb it, and the
    // accepted 40 bytes leave 8 waiting for Final. Length -1 needs its own check, since -1 + 16 =
    // 15 fits the room of 200; INT_MIN read as unsigned and increased by 16 would also fit
    // UINT_MAX.
    struct RoomCase {
        const char *name;
        int len;
        unsigned int room;
        int expected;
    } enc_cases[] = {
        {"room 0", 0, 0, GM_ERR_PARAM},
        {"negative length", -1, 200, GM_ERR_PARAM},
        {"INT_MIN length", INT_MIN, UINT_MAX, GM_ERR_PARAM},
        {"room length + 15", 40, 55, GM_ERR_PARAM},
        {"room length + 16", 40, 56, 0},
        {"empty piece", 0, 16, 0},
    };
    for (const auto &c : enc_cases) {
        room = c.room;
        EXPECT_EQ(c.expected, EVP_SM4ECBEncryptUpdate(&enc, in.data(), c.len, out.data(), &room)) << c.name;
    }
    // Final can write a whole block, so it asks for 16 bytes however many are pending. The retry
    // with enough room must then succeed on the same stream.
    room = 15;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncryptFinal(&enc, out.data(), &room));
    EXPECT_FALSE(all_zero(enc)) << "a refused Final must leave the stream open";
    room = 16;
    EXPECT_EQ(0, EVP_SM4ECBEncryptFinal(&enc, out.data(), &room));
    EXPECT_TRUE(all_zero(enc));
    // A finished stream is all zero, the same as one never started, so a further Update needs a
    // new Init.
    room = 200;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncryptUpdate(&enc, in.data(), 16, out.data(), &room)) << "after Final";

    EVP_SM4ECB_CTX dec{};
    ASSERT_EQ(0, EVP_SM4ECBDecryptInit(&dec, key.data()));
    // Decryption takes an unsigned length and refuses 0, which encryption accepts. In the wrapping
    // case 0xFFFFFFF0 + 32 is 16 in 32 bits and would seem to fit. The refusal must come before
    // any input is read, because `in` has only 40 bytes.
    struct URoomCase {
        const char *name;
        unsigned int len;
        unsigned int room;
        int expected;
    } dec_cases[] = {
        {"length 0", 0, 200, GM_ERR_PARAM},
        {"room length + 31", 32, 63, GM_ERR_PARAM},
        {"room sum would wrap", 0xFFFFFFF0u, 0xFFFFFFFFu, GM_ERR_PARAM},
        {"room length + 32", 32, 64, 0},
    };
    for (const auto &c : dec_cases) {
        room = c.room;
        EXPECT_EQ(c.expected, EVP_SM4ECBDecryptUpdate(&dec, in.data(), c.len, out.data(), &room)) << c.name;
    }
    iroom = 15;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecryptFinal(&dec, out.data(), &iroom));
    // The room is signed here. Taken as unsigned, -1 would be the largest room there is.
    iroom = -1;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecryptFinal(&dec, out.data(), &iroom));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecryptFinal(&dec, nullptr, &iroom));
    EXPECT_FALSE(all_zero(dec));

    // A stream started again with Init forgets what it held.
    ASSERT_EQ(0, EVP_SM4ECBEncryptInit(&enc, key.data()));
    // Five bytes stay pending from this Update. If the second Init kept them, Final would pad
    // those five instead of an empty message, and the comparison with OpenSSL's single padding
    // block would fail.
    room = 200;
    ASSERT_EQ(0, EVP_SM4ECBEncryptUpdate(&enc, in.data(), 5, out.data(), &room));
    ASSERT_EQ(0, EVP_SM4ECBEncryptInit(&enc, key.data()));
    room = 16;
    ASSERT_EQ(0, EVP_SM4ECBEncryptFinal(&enc, out.data(), &room));
    EXPECT_EQ(openssl_sm4(key, Bytes(), true), Bytes(out.begin(), out.begin() + 16));
}

TEST(Sm4EcbOneShot, MatchesOpenSsl) {
    std::mt19937 rng = testsupport::rng(32);
    // Starts at 1 because the one-shot forms refuse an empty message, unlike the encrypting
    // stream.
    for (unsigned int len = 1; len <= 48; ++len) {
        Bytes key = random_bytes(rng, 16), plain = random_bytes(rng, len);
        Bytes expected = openssl_sm4(key, plain, true);
        EVP_SM4ECB_CTX ctx{};
        Bytes ct(len + 16);
        unsigned int room = static_cast<unsigned int>(ct.size());
        ASSERT_EQ(0, EVP_SM4ECBEncrypt(&ctx, key.data(), plain.data(), len, ct.data(), &room)) << len;
        EXPECT_TRUE(all_zero(ctx));
        ct.resize(room);
        EXPECT_EQ(expected, ct) << len;

        // The ciphertext length plus 32 is what the decrypting Update asks for, though the
        // plaintext is shorter than the ciphertext. The same context serves again without any
        // preparation, as the one-shot runs Init itself.
        Bytes back(ct.size() + 32);
        room = static_cast<unsigned int>(back.size());
        ASSERT_EQ(0, EVP_SM4ECBDecrypt(&ctx, key.data(), ct.data(), static_cast<unsigned int>(ct.size()), back.data(),
                                       &room))
            << len;
        EXPECT_TRUE(all_zero(ctx));
        back.resize(room);
        EXPECT_EQ(plain, back) << len;
    }
}

TEST(Sm4EcbOneShot, RefusedArguments) {
    const Bytes key(16, 0x09), in(32, 0x03);
    Bytes out(100);
    unsigned int room = 100;
    EVP_SM4ECB_CTX ctx{};
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncrypt(&ctx, key.data(), in.data(), 0, out.data(), &room));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecrypt(&ctx, key.data(), in.data(), 0, out.data(), &room));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncrypt(nullptr, key.data(), in.data(), 32, out.data(), &room));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncrypt(&ctx, nullptr, in.data(), 32, out.data(), &room));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecrypt(&ctx, key.data(), nullptr, 32, out.data(), &room));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecrypt(&ctx, key.data(), in.data(), 32, nullptr, &room));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncrypt(&ctx, key.data(), in.data(), 32, out.data(), nullptr));
    // One check for all the refusals above: none of them may have written to the length.
    EXPECT_EQ(100u, room);
    EXPECT_TRUE(all_zero(ctx));

    // The first check counts the block size the context holds before Init:
    // a zeroed context passes with room = length, then Update's own rule
    // refuses it; a context left initialised is held to length + 16.
    room = 32;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncrypt(&ctx, key.data(), in.data(), 32, out.data(), &room));
    EXPECT_TRUE(all_zero(ctx));
    ASSERT_EQ(0, EVP_SM4ECBEncryptInit(&ctx, key.data()));
    // 47 is 32 + 15, one byte less than an initialised context demands. The refusal comes at the
    // first check, so the length stays as given.
    room = 47;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBEncrypt(&ctx, key.data(), in.data(), 32, out.data(), &room));
    EXPECT_EQ(47u, room);
    // 48 is enough for that first check but not for the 64 bytes DecryptUpdate wants. The refusal
    // therefore comes after Init, and the context has to be wiped on the way out.
    room = 48;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecrypt(&ctx, key.data(), in.data(), 32, out.data(), &room))
        << "decryption needs length + 32";
    EXPECT_TRUE(all_zero(ctx));
    // 0xFFFFFFF0 + 32 wraps to 16, which would fit in these 32 bytes. The length must be refused
    // without relying on a 32-bit sum.
    room = 0x20;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM4ECBDecrypt(&ctx, key.data(), in.data(), 0xFFFFFFF0u, out.data(), &room));
}

// Long inputs, so Update hands runs of many blocks (four at a time and a
// tail) to the cipher, fed whole and in ragged pieces.
TEST(Sm4EcbStream, LongInputsMatchOpenSsl) {
    std::mt19937 rng = testsupport::rng(33);
    // The lengths lie on both sides of 64, 128 and 256 bytes, where the number of four-block
    // groups changes. 4103 bytes are 256 blocks and 7 bytes over.
    for (size_t len : {63, 64, 65, 127, 128, 129, 200, 255, 256, 257, 1000, 4096 + 7}) {
        Bytes key = random_bytes(rng, 16), plain = random_bytes(rng, len);
        Bytes expected = openssl_sm4(key, plain, true);
        // Pieces of 17 and 100 bytes are not whole blocks (100 is six blocks and 4 bytes), so
        // partial blocks pile up between calls. 64 hands over four blocks at a time, and `len` the
        // whole message at once.
        for (size_t piece : {size_t{1}, size_t{17}, size_t{64}, size_t{100}, len}) {
            Bytes ct, back;
            ASSERT_EQ(0, encrypt_stream(key, plain, piece, &ct)) << len << " bytes in pieces of " << piece;
            ASSERT_EQ(expected, ct) << len << " bytes in pieces of " << piece;
            ASSERT_EQ(0, decrypt_stream(key, expected, piece, &back)) << len << " bytes in pieces of " << piece;
            ASSERT_EQ(plain, back) << len << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
