// Smoothed confidence, track ids, the point-in-area test and the byte-stream
// scrambler.

#include "ia_base_type.h"

#include <gtest/gtest.h>
#include <test_seed.h>

#include <cmath>
#include <string>
#include <vector>

// C linkage carries no parameter or return types, so the linker would not notice if these
// declarations and the C definitions drifted apart; both have to be changed together. A result of
// 0 means the checks on the C side passed.
extern "C" int c_host_round_trip(void);
extern "C" int c_host_unknown_colour_space(void);

namespace {

TEST(CHost, HeadersAndFunctionsServeACaller) { EXPECT_EQ(c_host_round_trip(), 0); }

TEST(CHost, ColourSpaceOutsideTheEnumerationIsRefused) { EXPECT_EQ(c_host_unknown_colour_space(), 0); }

// The result is 50 at the threshold and rises in a straight line to 100 at both ends, with each
// side scaled by its own length. For 0.625 with threshold 0.25 that is 50 + 50 x 0.375 / 0.75 =
// 75; for 0.125 it is 50 + 50 x 0.125 / 0.25 = 75.
TEST(SmoothConf, VShapedAroundThreshold) {
    struct {
        float conf, thr, expect;
    } cases[] = {
        {0.0f, 0.5f, 100.0f}, {0.25f, 0.5f, 75.0f}, {0.5f, 0.5f, 50.0f},
        {0.75f, 0.5f, 75.0f}, {1.0f, 0.5f, 100.0f}, {0.0f, 0.25f, 100.0f},
        {0.625f, 0.25f, 75.0f}, {0.125f, 0.25f, 75.0f},
    };
    for (auto &c : cases) {
        EXPECT_FLOAT_EQ(ia_base_get_smoothConf(c.conf, c.thr), c.expect)
            << "conf " << c.conf << " thr " << c.thr;
    }
    // Not a number takes the lower branch, whose result is then not a number.
    EXPECT_TRUE(std::isnan(ia_base_get_smoothConf(NAN, 0.5f)));
}

// The counter outlives the call, so this holds only while nothing else in the same process has
// asked for an id before. Another test that takes ids would have to run after this one.
TEST(TrackId, StartsAtOneAndCounts) {
    EXPECT_EQ(ia_base_get_track_id(), 1u);
    EXPECT_EQ(ia_base_get_track_id(), 2u);
}

IA_AREA_ST area(std::vector<IA_POINT_ST> pts) {
    IA_AREA_ST a{};
    // The count keeps the full number of points even when fewer fit into the array, which lets a
    // test build an area with too many points without writing past the end.
    a.s32PointNum = static_cast<int>(pts.size());
    for (size_t i = 0; i < pts.size() && i < IA_AREA_MAX_POINT_NUM; ++i) a.astPoint[i] = pts[i];
    return a;
}

TEST(InArea, RayCastingCases) {
    const IA_AREA_ST tri = area({{0, 0}, {10, 0}, {0, 10}});
    const IA_AREA_ST sq = area({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    // The distance between two corners is 4000000000, already above the 32-bit maximum of
    // 2147483647, so differences need a wider type as well as products.
    const int big = 2000000000;  // products overflow 32 bits
    const IA_AREA_ST huge = area({{-big, -big}, {big, -big}, {big, big}, {-big, big}});
    // The first edge rises by 1 over a run of 4000000000. At y = 0 the other two edges lie near x
    // = -1000000000 and 1000000000, so the origin is inside; near the top the triangle is only a
    // few units wide, so the point at big - 10 is far outside.
    const IA_AREA_ST slanted = area({{-big, -big}, {big, -big + 1}, {0, big}});
    // Left and top edges belong to the area, right and bottom ones do not, so a point on the
    // border of two adjoining squares counts for one of them. A null array with count 0 means no
    // restriction and gives 1, while an array with count 0, or a null array with a positive count,
    // gives 0.
    struct {
        const char *name;
        IA_POINT_ST p;
        const IA_AREA_ST *areas;
        int count;
        int expect;
    } cases[] = {
        {"triangle inside", {1, 1}, &tri, 1, 1},
        {"triangle outside beyond hypotenuse", {6, 6}, &tri, 1, 0},
        {"square centre", {5, 5}, &sq, 1, 1},
        {"left edge is inside", {0, 5}, &sq, 1, 1},
        {"right edge is outside", {10, 5}, &sq, 1, 0},
        {"top edge is inside", {5, 10}, &sq, 1, 1},
        {"bottom edge is outside", {5, 0}, &sq, 1, 0},
        {"left of square", {-1, 5}, &sq, 1, 0},
        {"huge square centre", {0, 0}, &huge, 1, 1},
        {"huge square near corner", {big - 1, big - 1}, &huge, 1, 1},
        {"slanted huge triangle", {0, 0}, &slanted, 1, 1},
        {"slanted huge triangle outside", {big - 10, big - 10}, &slanted, 1, 0},
        {"no area configured", {5, 5}, nullptr, 0, 1},
        {"count 0 with an array", {5, 5}, &sq, 0, 0},
        {"negative count", {5, 5}, &sq, -1, 0},
        {"null array with positive count", {5, 5}, nullptr, 2, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(ia_base_inArea_judge(c.p, c.areas, c.count), c.expect) << c.name;
    }
}

TEST(InArea, LaterAreaAndSkippedArea) {
    const IA_AREA_ST areas[] = {
        area({{0, 0}, {10, 0}, {10, 10}, {5, 15}, {0, 10}}),  // five points: skipped
        area({{0, 0}, {1, 0}, {0, 1}}),
        area({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(ia_base_inArea_judge({5, 5}, areas, 3), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(out.rfind("[ia_base_inArea_judge|", 0), 0u) << out;
    EXPECT_NE(out.find("] arae point:(5) is less 3,warning!!\n"), std::string::npos) << out;

    testing::internal::CaptureStdout();
    // The point lies within the five-point outline, yet the answer is 0: a skipped area contains
    // nothing, and having only skipped areas is not the same as having none configured.
    EXPECT_EQ(ia_base_inArea_judge({5, 5}, areas, 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("arae point:(5)"), std::string::npos);
}

std::vector<unsigned char> table(const std::vector<unsigned char> &key) {
    std::vector<unsigned char> s(IA_RC4_STATE_SIZE);
    rc4_init(s.data(), key.data(), key.size());
    return s;
}

// Worked by hand: with key {1} every T[i] is 1, so j after step i is
// (i + 1)(i + 2) / 2 mod 256, and while that lies above i, state[i] = j.
// Byte k uses state[(2 * state[k + 1]) mod 256]: state[1] = 3 -> state[6] = 28,
// state[2] = 6 -> state[12] = 91, state[3] = 10 -> state[20] = 231,
// state[4] = 15 -> state[30] = 496 mod 256 = 240.
TEST(Scrambler, HandWorkedVector) {
    const auto s = table({0x01});
    EXPECT_EQ(std::vector<unsigned char>(s.begin(), s.begin() + 5),
              (std::vector<unsigned char>{1, 3, 6, 10, 15}));
    std::vector<unsigned char> data{0x00, 0x00, 0x00, 0x00, 0x55};
    rc4_crypt(s.data(), data.data(), 4);
    // The first four data bytes were zero, so they now show the stream bytes 28, 91, 231 and 240
    // themselves. The fifth lies beyond the given length of 4 and has to keep 0x55.
    EXPECT_EQ(data, (std::vector<unsigned char>{0x1c, 0x5b, 0xe7, 0xf0, 0x55}));
}

TEST(Scrambler, TwiceRestoresAndLengthZeroDoesNothing) {
    auto rng = testsupport::rng(41);
    for (int round = 0; round < testsupport::sweep_size(20); ++round) {
        // Key lengths run from 1 to 300 and so go past the 256 bytes that are used; data lengths
        // run from 0 to 999 and include empty data.
        std::vector<unsigned char> key(1 + rng() % 300), data(rng() % 1000);
        for (auto &b : key) b = static_cast<unsigned char>(rng());
        for (auto &b : data) b = static_cast<unsigned char>(rng());
        // The table is const and rc4_crypt leaves it unchanged, so each call starts the same byte
        // stream from the beginning. That is why a second run over the same data restores it.
        const auto s = table(key);
        const auto orig = data;
        rc4_crypt(s.data(), data.data(), data.size());
        // Short data may meet only zero stream bytes and come out unchanged by chance, and empty
        // data cannot change, so a difference is demanded only above 8 bytes.
        if (data.size() > 8) {
            EXPECT_NE(data, orig);
        }
        rc4_crypt(s.data(), data.data(), data.size());
        EXPECT_EQ(data, orig);
        rc4_crypt(s.data(), data.data(), 0);
        EXPECT_EQ(data, orig);
    }
}

TEST(Scrambler, KeyEdges) {
    std::vector<unsigned char> identity(IA_RC4_STATE_SIZE);
    for (int i = 0; i < IA_RC4_STATE_SIZE; ++i) identity[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(table({}), identity);  // length 0: identity table
    std::vector<unsigned char> s(IA_RC4_STATE_SIZE);
    // A null key counts as no key even with a length of 16, so the length must not lead to a read.
    rc4_init(s.data(), nullptr, 16);
    EXPECT_EQ(s, identity);

    // Only the first 256 key bytes are used.
    std::vector<unsigned char> k1(256, 7), k2(400, 7);
    k2[300] = 9;
    EXPECT_EQ(table(k1), table(k2));
    // Index 255 is the last one that counts, so this change must show, whereas the one at index
    // 300 did not.
    k2[255] = 9;
    EXPECT_NE(table(k1), table(k2));
}

}  // namespace
