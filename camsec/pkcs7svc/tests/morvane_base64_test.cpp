// Base64 one-shots, streams and helpers of CMorvaneEx.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CMorvaneEx.h"
#include "morvane_test_util.h"
#include "test_seed.h"

using namespace MorvaneEx;
using morvane_test::Bytes;
using morvane_test::bytes;
using morvane_test::Out;

namespace {

// Encodes with an object of its own, so no state carries over between calls. The check is
// non-fatal because gtest's fatal assertions cannot be used in a function that returns a value;
// after a failure the caller just gets whatever bytes there are.
Bytes encodeOnce(const Bytes &in) {
    CMorvaneEx m;
    Out o;
    EXPECT_EQ(0, m.Base64Encode(in.data(), static_cast<int>(in.size()), &o.p, o.len));
    return o.bytes();
}

// Returns the library's code and also checks, for every caller, that a failed decode leaves no
// buffer behind. plain is replaced in both cases, and the case table expects it empty after a
// failure.
int decodeOnce(const Bytes &text, Bytes &plain) {
    CMorvaneEx m;
    Out o;
    const int rc = m.Base64Decode(text.data(), static_cast<int>(text.size()), &o.p, o.len);
    plain = o.bytes();
    if (rc != 0) {
        EXPECT_EQ(nullptr, o.p);
    }
    return rc;
}

// Feeds `in` to a stream in pieces of the given lengths and finishes it.
// The first failing call's code, or 0; `out` gets everything produced.
int runStream(CMorvaneEx &m, bool encode, const Bytes &in, const std::vector<int> &pieces, Bytes &out) {
    long long h = 0;
    int rc = encode ? m.Base64Encode_Init(h) : m.Base64Decode_Init(h);
    if (rc != 0) return rc;
    // Cleared only once Init has succeeded. From here on out grows with each call, so after a
    // later failure it may still hold what the earlier pieces produced.
    out.clear();
    size_t off = 0;
    // The piece lengths have to add up to in.size(). This is not checked: a larger sum would read
    // past the input, and a smaller one would leave its tail out.
    for (int n : pieces) {
        // A new holder for each piece keeps one call's buffer from being overwritten by the next.
        Out o;
        rc = encode ? m.Base64Encode_Update(h, in.data() + off, n, &o.p, o.len)
                    : m.Base64Decode_Update(h, in.data() + off, n, &o.p, o.len);
        // Final is not called after a failed Update. The library drops the stream itself in that
        // case, which DecodeStreamCases confirms through the empty map.
        if (rc != 0) return rc;
        // A call that produces nothing must give a null pointer, not an empty allocation. That is
        // normal while a group is still incomplete.
        if (o.len == 0) {
            EXPECT_EQ(nullptr, o.p);
        }
        Bytes b = o.bytes();
        out.insert(out.end(), b.begin(), b.end());
        off += static_cast<size_t>(n);
    }
    Out o;
    // Final still matters after the last piece: when encoding it delivers the padded last group,
    // and when decoding it refuses a group left incomplete. Its code is returned only after its
    // output has been collected.
    rc = encode ? m.Base64Encode_Final(h, &o.p, o.len) : m.Base64Decode_Final(h, &o.p, o.len);
    if (o.len == 0) {
        EXPECT_EQ(nullptr, o.p);
    }
    Bytes b = o.bytes();
    out.insert(out.end(), b.begin(), b.end());
    return rc;
}

// Every way of cutting n items into pieces (compositions of n).
std::vector<std::vector<int>> allSplits(int n) {
    std::vector<std::vector<int>> all;
    // Each bit of mask stands for one of the n - 1 gaps and says whether to cut there, which gives
    // 2^(n-1) results. For n = 3, mask 1 cuts after the first item and gives {1, 2}. n must be at
    // least 1, since the shift would otherwise be negative, and it must stay small because the
    // count doubles with every item.
    for (unsigned mask = 0; mask < (1u << (n - 1)); ++mask) {
        std::vector<int> pieces;
        int len = 1;
        for (int i = 0; i < n - 1; ++i) {
            if (mask & (1u << i)) {
                pieces.push_back(len);
                len = 1;
            } else {
                ++len;
            }
        }
        // The last piece has no gap behind it, so it is still pending when the loop ends.
        pieces.push_back(len);
        all.push_back(pieces);
    }
    return all;
}

struct Rfc4648 {
    const char *plain;
    const char *text;
};

// RFC 4648, section 10 (the empty string aside: the library takes no empty
// input).
const Rfc4648 kRfc4648[] = {
    {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsOneShotAndStreams) {
    for (const Rfc4648 &v : kRfc4648) {
        SCOPED_TRACE(v.plain);
        const Bytes plain = bytes(v.plain), text = bytes(v.text);
        EXPECT_EQ(text, encodeOnce(plain));
        Bytes got;
        EXPECT_EQ(0, decodeOnce(text, got));
        EXPECT_EQ(plain, got);
        // One object serves the encode stream and then the decode stream.
        CMorvaneEx m;
        EXPECT_EQ(0, runStream(m, true, plain, {static_cast<int>(plain.size())}, got));
        EXPECT_EQ(text, got);
        EXPECT_EQ(0, runStream(m, false, text, {static_cast<int>(text.size())}, got));
        EXPECT_EQ(plain, got);
    }
}

// Every cut of each input through both streams gives the one-shot's result.
TEST(Base64, EverySplitOfTheStreamsEqualsTheOneShot) {
    std::mt19937 rng = testsupport::rng(1);
    // All streams run on one object, so the map checks at the end show that each finished stream
    // removed its entry.
    CMorvaneEx m;
    // Lengths 1 to 10 cover the three remainders modulo 3 several times, with whole groups in
    // front of the remainder from 4 bytes on.
    for (int n = 1; n <= 10; ++n) {
        Bytes plain(static_cast<size_t>(n));
        for (auto &b : plain) b = static_cast<unsigned char>(rng());
        const Bytes text = encodeOnce(plain);
        for (const auto &pieces : allSplits(n)) {
            Bytes got;
            ASSERT_EQ(0, runStream(m, true, plain, pieces, got));
            ASSERT_EQ(text, got) << "n=" << n;
        }
        // Nine bytes give 12 characters. Ten give 16, which would mean 2^15 cuts, so that length
        // is tried on the encode side only.
        if (text.size() > 12) continue;  // 2^11 cuts of 12 characters at most
        for (const auto &pieces : allSplits(static_cast<int>(text.size()))) {
            Bytes got;
            ASSERT_EQ(0, runStream(m, false, text, pieces, got));
            ASSERT_EQ(plain, got) << "n=" << n;
        }
    }
    EXPECT_TRUE(m.m_Base64EncodeMap.empty());
    EXPECT_TRUE(m.m_Base64DecodeMap.empty());
}

#ifdef OPENSSL_CLI
// `openssl base64 -A` both ways on random data of several lengths, against
// the one-shots and streams in random pieces.
TEST(Base64, AgreesWithOpensslCommandLine) {
    std::mt19937 rng = testsupport::rng(2);
    // 1, 2 and 3 bytes end in two pads, one pad and none. 48 bytes fill exactly 64 characters, and
    // 47 and 49 lie on either side of that.
    for (int n : {1, 2, 3, 47, 48, 49, 1000, 4099}) {
        SCOPED_TRACE(n);
        Bytes plain(static_cast<size_t>(n));
        for (auto &b : plain) b = static_cast<unsigned char>(rng());
        Bytes cli;
        ASSERT_TRUE(morvane_test::runOpenssl("base64 -A", plain, cli));
        while (!cli.empty() && cli.back() == '\n') cli.pop_back();
        EXPECT_EQ(cli, encodeOnce(plain));
        Bytes back;
        // The tool also decodes its own text. That separates a fault in the setup from a
        // disagreement with the library.
        ASSERT_TRUE(morvane_test::runOpenssl("base64 -d -A", cli, back));
        EXPECT_EQ(plain, back);
        Bytes got;
        EXPECT_EQ(0, decodeOnce(cli, got));
        EXPECT_EQ(plain, got);

        std::vector<int> pieces = morvane_test::randomPieces(rng, n, 100);
        CMorvaneEx m;
        ASSERT_EQ(0, runStream(m, true, plain, pieces, got));
        EXPECT_EQ(cli, got);
        // The pieces are drawn again for decoding because the text is longer than the data it came
        // from.
        pieces = morvane_test::randomPieces(rng, static_cast<int>(cli.size()), 100);
        ASSERT_EQ(0, runStream(m, false, cli, pieces, got));
        EXPECT_EQ(plain, got);
    }
}
#endif

TEST(Base64, TextBrokenEvery64CharactersDecodesAsUnbroken) {
    std::mt19937 rng = testsupport::rng(3);
    for (int n : {48, 100, 1000, 3001}) {
        Bytes plain(static_cast<size_t>(n));
        for (auto &b : plain) b = static_cast<unsigned char>(rng());
        const Bytes text = encodeOnce(plain);
        Bytes broken;
        // Cuts the text into lines of 64 characters, the last one possibly shorter: 100 bytes
        // encode to 136 characters, which become lines of 64, 64 and 8. Every line gets a line
        // feed, the last one included.
        for (size_t i = 0; i < text.size(); i += 64) {
            broken.insert(broken.end(), text.begin() + static_cast<long>(i),
                          text.begin() + static_cast<long>(std::min(text.size(), i + 64)));
            broken.push_back('\n');
        }
        Bytes got;
        EXPECT_EQ(0, decodeOnce(broken, got)) << n;
        EXPECT_EQ(plain, got) << n;
        // For 48 bytes this removes the only line feed, so the text is unbroken again. The longer
        // texts keep their inner line feeds and test a last line without an ending.
        broken.pop_back();  // without the last line feed
        EXPECT_EQ(0, decodeOnce(broken, got)) << n;
        EXPECT_EQ(plain, got) << n;
    }
}

// One text for the one-shot decoder. plain is what must come out, and it is empty in the rows that
// expect an error.
struct DecodeCase {
    const char *name;
    std::string text;
    int rc;
    std::string plain;
};

// The one-shot: blanks around the text are skipped, "=" only ends it.
TEST(Base64, OneShotDecodeCases) {
    // A line feed anywhere in the text changes which code reports the same damage. "QU*D" fails
    // with the block code, but with a line feed behind it the update code comes back; "QUJDQ"
    // likewise changes from the block code to the final code. A carriage return makes no such
    // change: "QQ==\r" decodes as if it were not there.
    const DecodeCase cases[] = {
        {"one_pad_two_bytes", "QUI=", 0, "AB"},
        {"two_pads_one_byte", "QQ==", 0, "A"},
        {"trailing_blank", "QQ== ", 0, "A"},
        {"trailing_cr", "QQ==\r", 0, "A"},
        {"leading_blanks", " \tQUJD", 0, "ABC"},
        {"pad_inside", "QQ=AQUJD", MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"padded_group_in_the_middle", "QQ==QUJD", MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"three_pads", "Q===", MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"only_pads", "====", MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"pad_then_letter", "QQ=A", MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"not_whole_groups", "QUJDQ", MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"outside_the_alphabet", "QU*D", MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"end_mark_dash", "QUJD-", MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"blanks_only", "    ", MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"blank_inside", "QU JD", MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"line_feed_only", "\n", MORVANE_ERR_EVP_DECODE_FINAL, ""},
        {"lines_bad_character", "QU*D\n", MORVANE_ERR_EVP_DECODE_UPDATE, ""},
        {"lines_incomplete", "QUJDQ\n", MORVANE_ERR_EVP_DECODE_FINAL, ""},
        {"lines_padded", "QQ==\n", 0, "A"},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes got;
        EXPECT_EQ(c.rc, decodeOnce(bytes(c.text), got));
        EXPECT_EQ(bytes(c.plain), got);
    }
}

// A text given in the pieces it is fed in. The test joins them and passes their lengths to
// runStream, which cuts them again at the same places.
struct StreamCase {
    const char *name;
    std::vector<std::string> pieces;
    int rc;             // of the first failing call, or 0
    std::string plain;  // when rc is 0
};

// The decode stream takes no blanks; padding ends the text.
TEST(Base64, DecodeStreamCases) {
    // A group may be spread over several pieces: "QUJDQ" and "Q==" give ABC from the whole group,
    // and the Q carried over completes QQ== for the final A. Once a padded group has been seen,
    // even valid text behind it is refused. Unlike the one-shot, the stream also refuses line
    // feeds and trailing blanks.
    const StreamCase cases[] = {
        {"three_characters_incomplete", {"QUJ"}, MORVANE_ERR_BASE64_INCOMPLETE, ""},
        {"one_left_over", {"QUJD", "Q"}, MORVANE_ERR_BASE64_INCOMPLETE, ""},
        {"pad_ends_then_more", {"QQ==", "QUJD"}, MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"pad_then_more_in_one_piece", {"QQ==QUJD"}, MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"pad_inside", {"QQ=AQUJD"}, MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"pad_split", {"QQ", "=", "="}, 0, "A"},
        {"pad_across_carry", {"QUJDQ", "Q=="}, 0, "ABCA"},
        {"trailing_blank", {"QQ== "}, MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"trailing_cr", {"QQ==\r"}, MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"line_feed", {"QUJD\nQUJD"}, MORVANE_ERR_EVP_DECODE_BLOCK, ""},
        {"bad_character_in_carry", {"Q*", "JD"}, MORVANE_ERR_EVP_DECODE_BLOCK, ""},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string all;
        std::vector<int> lens;
        for (const auto &p : c.pieces) {
            all += p;
            lens.push_back(static_cast<int>(p.size()));
        }
        CMorvaneEx m;
        Bytes got;
        EXPECT_EQ(c.rc, runStream(m, false, bytes(all), lens, got));
        // The output is compared on success only, because a stream that fails late has already
        // produced something: "QUJD" gives ABC before the lone Q is refused.
        if (c.rc == 0) {
            EXPECT_EQ(bytes(c.plain), got);
        }
        // A failure of the work ends the stream.
        if (c.rc != 0) {
            EXPECT_TRUE(m.m_Base64DecodeMap.empty());
        }
    }
}

// Step by step: what each call of a stream gives.
TEST(Base64, StreamStepByStep) {
    CMorvaneEx m;
    const unsigned char x[4] = {'a', 'b', 'c', 'd'};
    long long h = 0;
    Out o;
    // 1, 1, 1 bytes: nothing, nothing, 4 characters; Final nothing.
    ASSERT_EQ(0, m.Base64Encode_Init(h));
    for (int i = 0; i < 2; ++i) {
        // One or two bytes do not fill a group of three, so the call succeeds and holds them back.
        ASSERT_EQ(0, m.Base64Encode_Update(h, x + i, 1, &o.p, o.len));
        EXPECT_EQ(nullptr, o.p);
        EXPECT_EQ(0, o.len);
    }
    // The third byte completes the group, and the 4 characters for all three bytes come out of
    // this one call.
    ASSERT_EQ(0, m.Base64Encode_Update(h, x + 2, 1, &o.p, o.len));
    EXPECT_EQ(bytes("YWJj"), o.bytes());
    // The holder is emptied before it is passed on, because the next call stores a new pointer in
    // o.p.
    o.reset();
    // With no bytes held back, Final has nothing to write and still succeeds.
    ASSERT_EQ(0, m.Base64Encode_Final(h, &o.p, o.len));
    EXPECT_EQ(nullptr, o.p);
    EXPECT_EQ(0, o.len);
    // 4 bytes: 4 characters, then Final the last byte padded.
    ASSERT_EQ(0, m.Base64Encode_Init(h));
    ASSERT_EQ(0, m.Base64Encode_Update(h, x, 4, &o.p, o.len));
    EXPECT_EQ(bytes("YWJj"), o.bytes());
    o.reset();
    ASSERT_EQ(0, m.Base64Encode_Final(h, &o.p, o.len));
    // Only the letter d was held back, and a single byte ends in two pads.
    EXPECT_EQ(bytes("ZA=="), o.bytes());
    o.reset();
    // Three characters: nothing yet, then Final refuses the incomplete group.
    const Bytes t = bytes("QUJ");
    // h is reused for the new stream; the encode handle it held was already closed by Final.
    ASSERT_EQ(0, m.Base64Decode_Init(h));
    ASSERT_EQ(0, m.Base64Decode_Update(h, t.data(), 3, &o.p, o.len));
    EXPECT_EQ(nullptr, o.p);
    EXPECT_EQ(0, o.len);
    // Final closes the stream even when it refuses the text, so the second Final below no longer
    // finds the handle.
    EXPECT_EQ(MORVANE_ERR_BASE64_INCOMPLETE, m.Base64Decode_Final(h, &o.p, o.len));
    EXPECT_EQ(nullptr, o.p);
    EXPECT_EQ(0, o.len);
    EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.Base64Decode_Final(h, &o.p, o.len));
}

TEST(Base64, OneShotLengths) {
    EXPECT_EQ(bytes("QQ=="), encodeOnce(bytes("A")));
    EXPECT_EQ(bytes("QUJD"), encodeOnce(bytes("ABC")));
    CMorvaneEx m;
    Out o;
    const Bytes one = bytes("A");
    ASSERT_EQ(0, m.Base64Encode(one.data(), 1, &o.p, o.len));
    EXPECT_EQ(4, o.len);
    // The terminator lies one past o.len. The length does not count it, but the buffer has room
    // for it.
    EXPECT_EQ(0, o.p[4]);  // NUL behind the text
}

// Argument checks of the one-shots and streams, and the handle rules.
TEST(Base64, ArgumentCodes) {
    CMorvaneEx m;
    const Bytes d = bytes("QUJD");
    Out o;
    long long h = 0;
    // One byte over each limit. Raw data and Base64 text have separate limits, so encoding and
    // decoding need different inputs.
    const Bytes bigData(static_cast<size_t>(LIMIT_DATA.maxLen) + 1, 'A');
    const Bytes bigText(static_cast<size_t>(LIMIT_BASE64_TEXT.maxLen) + 1, 'A');
    ASSERT_EQ(0, m.Base64Encode_Init(h));
    long long hd = 0;
    ASSERT_EQ(0, m.Base64Decode_Init(hd));
    // The calls sit in the initializers and run in the order written while the array is built,
    // before the loop compares anything. That is why both streams have to be open already. The
    // rows that use one direction's handle on the other also need h and hd to be different
    // numbers, because both are open at the same time.
    struct Case {
        const char *name;
        int rc;
        int got;
    } cases[] = {
        {"enc_null", MORVANE_ERR_DATA_NULL, m.Base64Encode(nullptr, 4, &o.p, o.len)},
        {"enc_len0", MORVANE_ERR_DATA_LEN, m.Base64Encode(d.data(), 0, &o.p, o.len)},
        {"enc_out_null", MORVANE_ERR_OUT_NULL, m.Base64Encode(d.data(), 4, nullptr, o.len)},
        {"enc_over_limit", MORVANE_ERR_DATA_TOO_LONG,
         m.Base64Encode(bigData.data(), static_cast<int>(bigData.size()), &o.p, o.len)},
        {"dec_null", MORVANE_ERR_DATA_NULL, m.Base64Decode(nullptr, 4, &o.p, o.len)},
        {"dec_len_negative", MORVANE_ERR_DATA_LEN, m.Base64Decode(d.data(), -1, &o.p, o.len)},
        {"dec_out_null", MORVANE_ERR_OUT_NULL, m.Base64Decode(d.data(), 4, nullptr, o.len)},
        {"dec_over_limit", MORVANE_ERR_DATA_TOO_LONG,
         m.Base64Decode(bigText.data(), static_cast<int>(bigText.size()), &o.p, o.len)},
        {"enc_update_unknown", MORVANE_ERR_NO_INDEX,
         m.Base64Encode_Update(h + 12345, d.data(), 4, &o.p, o.len)},
        {"enc_update_null", MORVANE_ERR_DATA_NULL, m.Base64Encode_Update(h, nullptr, 4, &o.p, o.len)},
        {"enc_update_len0", MORVANE_ERR_DATA_LEN, m.Base64Encode_Update(h, d.data(), 0, &o.p, o.len)},
        {"enc_update_out_null", MORVANE_ERR_OUT_NULL, m.Base64Encode_Update(h, d.data(), 4, nullptr, o.len)},
        {"enc_update_over_limit", MORVANE_ERR_DATA_TOO_LONG,
         m.Base64Encode_Update(h, bigData.data(), static_cast<int>(bigData.size()), &o.p, o.len)},
        {"enc_final_out_null", MORVANE_ERR_OUT_NULL, m.Base64Encode_Final(h, nullptr, o.len)},
        {"enc_update_on_decode_handle", MORVANE_ERR_NO_INDEX,
         m.Base64Encode_Update(hd, d.data(), 4, &o.p, o.len)},
        {"dec_update_null", MORVANE_ERR_DATA_NULL, m.Base64Decode_Update(hd, nullptr, 4, &o.p, o.len)},
        {"dec_update_over_limit", MORVANE_ERR_DATA_TOO_LONG,
         m.Base64Decode_Update(hd, bigText.data(), static_cast<int>(bigText.size()), &o.p, o.len)},
        {"dec_final_out_null", MORVANE_ERR_OUT_NULL, m.Base64Decode_Final(hd, nullptr, o.len)},
        {"dec_final_on_encode_handle", MORVANE_ERR_NO_INDEX, m.Base64Decode_Final(h, &o.p, o.len)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.rc, c.got) << c.name;
    // None of the refused calls left a buffer in the shared holder.
    EXPECT_EQ(nullptr, o.p);
    // The argument failures left both streams open and untouched.
    Bytes got;
    // Here the characters QUJD are plain input bytes. The first three become UVVK straight away,
    // and the D held back becomes RA== in Final, just as if the refused calls had not happened.
    ASSERT_EQ(0, m.Base64Encode_Update(h, d.data(), 4, &o.p, o.len));
    // The lambda joins the output of Update with that of Final. It uses a non-fatal check inside
    // because it returns a value.
    EXPECT_EQ(bytes("UVVKRA=="), [&] {
        Bytes b = o.bytes();
        o.reset();
        EXPECT_EQ(0, m.Base64Encode_Final(h, &o.p, o.len));
        Bytes f = o.bytes();
        b.insert(b.end(), f.begin(), f.end());
        return b;
    }());
    o.reset();
    ASSERT_EQ(0, m.Base64Decode_Update(hd, d.data(), 4, &o.p, o.len));
    EXPECT_EQ(bytes("ABC"), o.bytes());
    o.reset();
    ASSERT_EQ(0, m.Base64Decode_Final(hd, &o.p, o.len));
    // Finished handles are unknown.
    EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.Base64Encode_Update(h, d.data(), 4, &o.p, o.len));
    // Final on a closed handle is refused too, so a stream cannot be finished twice.
    EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.Base64Encode_Final(h, &o.p, o.len));
    EXPECT_EQ(MORVANE_ERR_NO_INDEX, m.Base64Decode_Update(hd, d.data(), 4, &o.p, o.len));
}

TEST(Base64, InputHelpers) {
    CMorvaneEx m;
    const Bytes raw = bytes("ABC");
    const Bytes text = bytes("QUJD");
    unsigned char *p = nullptr;
    int len = 0;
    // Starts as true so that the first call has to clear it. The flag also settles ownership:
    // false means p points at the caller's own input and must not be freed, true means p is a new
    // buffer the caller has to free.
    bool decoded = true;
    // Without FLAG_BASE64 the input is lent, not copied.
    ASSERT_EQ(0, m.doInDataBase64Decode(FLAG_GM, raw.data(), 3, &p, len, decoded));
    EXPECT_EQ(raw.data(), p);
    EXPECT_EQ(3, len);
    EXPECT_FALSE(decoded);
    ASSERT_EQ(0, m.doInDataBase64Decode(FLAG_BASE64, text.data(), 4, &p, len, decoded));
    EXPECT_TRUE(decoded);
    EXPECT_EQ(raw, Bytes(p, p + len));
    std::free(p);
    const Bytes bad = bytes("QU*D");
    EXPECT_EQ(MORVANE_ERR_EVP_DECODE_BLOCK,
              m.doInDataBase64Decode(FLAG_BASE64, bad.data(), 4, &p, len, decoded));
    // After a failure the flag is false, so a caller that frees only when it is set does not touch
    // p.
    EXPECT_FALSE(decoded);

    // Output: encoded, handed over, or copied.
    Out o;
    // The first argument asks for encoding. The last one matters when no encoding is done: it
    // chooses between a copy and handing over the input pointer.
    ASSERT_EQ(0, m.doInDataBase64Encode(true, raw.data(), 3, &o.p, o.len, false));
    EXPECT_EQ(text, o.bytes());
    o.reset();
    // raw belongs to a vector, and o frees what it holds, so a copy is needed here. The check
    // below makes sure the pointer really differs.
    ASSERT_EQ(0, m.doInDataBase64Encode(false, raw.data(), 3, &o.p, o.len, true));
    EXPECT_NE(raw.data(), o.p);
    EXPECT_EQ(raw, o.bytes());
    o.reset();
    // The block has to come from malloc, because handing it over makes o responsible for freeing
    // it.
    unsigned char *mine = static_cast<unsigned char *>(std::malloc(3));
    std::memcpy(mine, raw.data(), 3);
    ASSERT_EQ(0, m.doInDataBase64Encode(false, mine, 3, &o.p, o.len, false));
    EXPECT_EQ(mine, o.p);  // handed over; o frees it
    // Makes sure the block is released even if the check above failed and o.p holds something
    // else.
    o.p = mine;
    o.reset();
    // An empty result encodes to an empty text.
    ASSERT_EQ(0, m.doInDataBase64Encode(true, raw.data(), 0, &o.p, o.len, false));
    // An empty result is still an allocated buffer holding just the terminator, unlike the
    // streams, which return null when they have nothing to give.
    ASSERT_NE(nullptr, o.p);
    EXPECT_EQ(0, o.len);
    EXPECT_EQ(0, o.p[0]);
}

// A random sweep: texts built from the alphabet, "=" and a few blanks agree
// between the one-shot and the stream in random pieces whenever they hold
// no blank.
TEST(Base64, RandomTextsOneShotAndStreamAgree) {
    std::mt19937 rng = testsupport::rng(4);
    // The first 70 entries are the 64 Base64 characters and six "=", repeated so that padding
    // turns up more often. The blank and "*" come last, at 70 and 71.
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/====== *";
    const int rounds = testsupport::sweep_size(3000);
    CMorvaneEx m;
    int accepted = 0;
    for (int r = 0; r < rounds; ++r) {
        const int n = 1 + static_cast<int>(rng() % 24);
        Bytes text(static_cast<size_t>(n));
        // The - 1 leaves out the terminating NUL of the array.
        for (auto &c : text) c = static_cast<unsigned char>(alphabet[rng() % (sizeof alphabet - 1)]);
        // Half of them: a valid text with some damage.
        if (r % 2 == 0) {
            Bytes plain(static_cast<size_t>(n));
            for (auto &b : plain) b = static_cast<unsigned char>(rng());
            text = encodeOnce(plain);
            // Half of the valid texts get one character replaced. Drawing from the first 70
            // entries keeps blanks out, so these texts are not skipped by the comparison below.
            if (rng() % 2) text[rng() % text.size()] = static_cast<unsigned char>(alphabet[rng() % 70]);
        }
        std::vector<int> pieces = morvane_test::randomPieces(rng, static_cast<int>(text.size()), 6);
        Bytes once, streamed;
        const int rc1 = decodeOnce(text, once);
        const int rc2 = runStream(m, false, text, pieces, streamed);
        // The one-shot skips blanks around the text while the stream refuses them, so such texts
        // cannot be compared. The stream has run by then all the same and still counts for the map
        // check at the end.
        if (std::find(text.begin(), text.end(), ' ') != text.end()) continue;
        // Only success or failure is compared, because the codes may differ: for "QUJDQ" the
        // one-shot gives the block code and the stream the incomplete code.
        ASSERT_EQ(rc1 == 0, rc2 == 0) << std::string(text.begin(), text.end());
        if (rc1 == 0) {
            ++accepted;
            ASSERT_EQ(once, streamed) << std::string(text.begin(), text.end());
        }
    }
    // About a quarter of the rounds use an undamaged valid text, so a tenth is a low bar. It keeps
    // the sweep from passing when nearly everything is refused and no output gets compared.
    EXPECT_GT(accepted, rounds / 10);
    EXPECT_TRUE(m.m_Base64DecodeMap.empty());
}

}  // namespace
