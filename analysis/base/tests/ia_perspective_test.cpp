// Perspective transform: the solver on worked systems, point mapping, the
// warp's fixed-point rules, the cut's geometry and every failure in both
// logs.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ia_perspective.h"
#include "ia_perspective_internal.h"
#include "perspective_fixture.h"

namespace {

using namespace iatest;

// A homography worked by hand, and the point it maps (x, y) to.
const double kH[9] = {1.2, 0.1, 5.0, 0.05, 0.9, -3.0, 0.001, 0.0005, 1.0};
// Works in double and rounds to float once, at the return. With kH, (100, 0) gives d = 1.1 and
// maps to (125 / 1.1, 2 / 1.1), about (113.64, 1.82). The divisor is not tested for zero; with kH
// it stays at 1 or above for the non-negative coordinates used here, so other matrices need a
// check of their own.
IA_POINT2F_ST apply(const double *m, double x, double y) {
    const double d = m[6] * x + m[7] * y + m[8];
    return {float((m[0] * x + m[1] * y + m[2]) / d), float((m[3] * x + m[4] * y + m[5]) / d)};
}

TEST_F(Perspective, FourPairsThatFormTheIdentity) {
    // No three of these corners lie on one line, so with the same array on both sides the identity
    // is the only homography that fits.
    const IA_POINT2F_ST p[4] = {{0, 0}, {100, 0}, {0, 100}, {100, 100}};
    float m[9];
    ASSERT_EQ(0, IA_GetPerspectiveTransform(p, p, 4, m));
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(id[k], m[k], 1e-5) << "m" << k;
    // Compared exactly, unlike the loop above: the last element is the fixed scale of the matrix
    // and carries no solver error.
    EXPECT_EQ(1.0f, m[8]);
}

TEST_F(Perspective, AKnownHomographyIsRecoveredFromFourOrMorePairs) {
    const IA_POINT2F_ST from[10] = {{10, 20},  {300, 15},  {20, 250}, {310, 260}, {150, 140},
                                    {60, 200}, {250, 100}, {5, 5},    {200, 280}, {100, 30}};
    IA_POINT2F_ST to[10];
    for (int i = 0; i < 10; ++i) to[i] = apply(kH, from[i].x, from[i].y);
    // Four pairs give eight equations for the eight free elements; five and ten pairs give more
    // equations than unknowns. Every target point comes from kH, so the extra equations agree and
    // must lead to the same matrix.
    for (int n : {4, 5, 10}) {
        float m[9];
        ASSERT_EQ(0, IA_GetPerspectiveTransform(from, to, n, m)) << n;
        // The bound is 1e-3, scaled up for elements above 1 in size: 0.005 for kH[2] = 5. For
        // kH[7] = 0.0005 it is wider than the value itself, so the two perspective elements are
        // really held by the mapped grid that follows.
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(kH[k], m[k], 1e-3 * std::max(1.0, std::abs(kH[k]))) << n << ", m" << k;
        // The grid runs a little beyond the input points, to (320, 300), where the divisor reaches
        // 1 + 0.32 + 0.15 = 1.47. A wrong m[6] or m[7] shows most clearly there.
        for (int y = 0; y <= 300; y += 30)
            for (int x = 0; x <= 320; x += 32) {
                IA_POINT2F_ST in{float(x), float(y)}, out;
                ASSERT_EQ(0, IA_PerspectivePoint(&in, m, &out));
                const IA_POINT2F_ST want = apply(kH, x, y);
                EXPECT_NEAR(want.x, out.x, 0.01) << n << ": " << x << ", " << y;
                EXPECT_NEAR(want.y, out.y, 0.01) << n << ": " << x << ", " << y;
            }
    }
}

TEST_F(Perspective, FewerThanFourPairsFailAfterTheUnderDeterminedLine) {
    const IA_POINT2F_ST p[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int n : {3, 1, 0, -5}) {
        // Sevens are a marker: a failed call has to leave the caller's matrix as it was, which the
        // last loop verifies element by element.
        float m[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(-1, IA_GetPerspectiveTransform(p, p, n, m)) << n;
        // The log lines carry the name of IA_Svd, not of the transform, so the refusal of a small
        // or negative count surfaces in the solver's own message.
        EXPECT_TRUE(reported("[IA_Svd|", "[IA_Svd][")) << n;
        for (float v : m) EXPECT_EQ(7.0f, v);
    }
}

TEST_F(Perspective, MissingArgumentsAreRefused) {
    // Four sound pairs and a valid count leave the null pointer as the only reason for each
    // refusal.
    const IA_POINT2F_ST p[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    float m[9];
    EXPECT_EQ(-1, IA_GetPerspectiveTransform(nullptr, p, 4, m));
    EXPECT_TRUE(reported("[IA_GetPerspectiveTransform|", "[IA_GetPerspectiveTransform]["));
    EXPECT_EQ(-1, IA_GetPerspectiveTransform(p, nullptr, 4, m));
    EXPECT_EQ(-1, IA_GetPerspectiveTransform(p, p, 4, nullptr));
    EXPECT_TRUE(logged("]para err.\n"));
    IA_POINT2F_ST out;
    EXPECT_EQ(-1, IA_PerspectivePoint(nullptr, m, &out));
    EXPECT_EQ(-1, IA_PerspectivePoint(p, nullptr, &out));
    EXPECT_EQ(-1, IA_PerspectivePoint(p, m, nullptr));
    EXPECT_TRUE(reported("[IA_PerspectivePoint|", "[IA_PerspectivePoint]["));
}

TEST_F(Perspective, AWorkingBufferThatCannotExistIsRefusedBeforeThePointsAreRead) {
    // (2n)^2 floats for n = INT_MAX overflows every size_t; only four points
    // exist behind the pointers.
    const IA_POINT2F_ST p[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    float m[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    // With n = 2147483647 the side 2n is 4294967294. Its square, about 1.8e19, still just fits 64
    // bits; the factor of four bytes per float is what takes the size past them. A check on the
    // element count alone would therefore not be enough.
    EXPECT_EQ(-1, IA_GetPerspectiveTransform(p, p, INT_MAX, m));
    bool base = false, sys = false;
    // Prefix and ending must be found in the same line, and |= keeps an earlier match when other
    // lines follow it.
    for (const auto &l : LogLines::get().take()) base |= l.second.find("[IA_CreateMatrix|") == 0 &&
                                                         l.second.find("] malloc failed.\n") != std::string::npos;
    for (const auto &l : SyslogLines::get().take())
        sys |= l.first == 0 && l.second.find("[IA_CreateMatrix][") == 0 && l.second.find("]para err..\n") != std::string::npos;
    EXPECT_TRUE(base);
    EXPECT_TRUE(sys);
    EXPECT_EQ(7.0f, m[0]);
}

// These systems have fewer independent equations than unknowns, so no single homography is
// defined. The contract is success with finite numbers, not an error; callers cannot use the
// return value to detect collinear or repeated points.
TEST_F(Perspective, DegeneratePointsGiveAFiniteSolution) {
    const struct {
        const char *name;
        IA_POINT2F_ST from[4], to[4];
    } cases[] = {
        {"collinear", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
        {"collinear, other line", {{5, 1}, {5, 2}, {5, 3}, {5, 4}}, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {"one point four times", {{3, 4}, {3, 4}, {3, 4}, {3, 4}}, {{1, 2}, {1, 2}, {1, 2}, {1, 2}}},
        {"all at the origin", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const auto &c : cases) {
        float m[9];
        ASSERT_EQ(0, IA_GetPerspectiveTransform(c.from, c.to, 4, m)) << c.name;
        for (int k = 0; k < 9; ++k) EXPECT_TRUE(std::isfinite(m[k])) << c.name << ", m" << k;
        // Holds even when the other elements are arbitrary, since the scale does not depend on the
        // points.
        EXPECT_EQ(1.0f, m[8]);
    }
    // Everything at the origin: no singular value, so the solution is 0.
    const IA_POINT2F_ST z[4] = {};
    float m[9];
    ASSERT_EQ(0, IA_GetPerspectiveTransform(z, z, 4, m));
    // Stops at 8 because m[8] is 1 here as well, as the cases above require.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(0.0f, m[k]);
}

// The second case exercises the division: m[6] = 1 makes the divisor 1 * 1 + 1 = 2, so (1, 2)
// becomes (0.5, 1). The first has divisor 1 and gives (2 + 1, 6 - 1) = (3, 5); the third swaps the
// axes. All results are exact in float, which is why the comparison needs no tolerance.
TEST_F(Perspective, PointsMapThroughTheMatrix) {
    const struct {
        float m[9];
        IA_POINT2F_ST in, out;
    } cases[] = {
        {{2, 0, 1, 0, 3, -1, 0, 0, 1}, {1, 2}, {3, 5}},
        {{1, 0, 0, 0, 1, 0, 1, 0, 1}, {1, 2}, {0.5f, 1}},
        {{0, 1, 0, 1, 0, 0, 0, 0, 1}, {7, -3}, {-3, 7}},
    };
    for (const auto &c : cases) {
        IA_POINT2F_ST out{};
        ASSERT_EQ(0, IA_PerspectivePoint(&c.in, c.m, &out));
        EXPECT_EQ(c.out.x, out.x);
        EXPECT_EQ(c.out.y, out.y);
    }
}

// ---------------------------------------------------------------- the warp

struct Planes {
    // pitch is the distance in bytes between rows and may exceed w; the bytes from w up to pitch
    // are padding.
    uint32_t w, h, pitch;
    std::vector<uint8_t> p[3];
    // The fill covers the padding too, so a write beyond the row's width can be seen afterwards.
    // Widening pitch to size_t first keeps the product from being formed in 32 bits.
    Planes(uint32_t w_, uint32_t h_, uint32_t pitch_, uint8_t fill) : w(w_), h(h_), pitch(pitch_) {
        for (auto &v : p) v.assign(size_t{pitch} * h, fill);
    }
    // Unchecked access: x may run into the padding as long as it stays below pitch, but y must be
    // below h.
    uint8_t at(int k, uint32_t x, uint32_t y) const { return p[k][size_t{y} * pitch + x]; }
};

// Turns the plane vectors into the pointer arrays that warp_planes takes. The matrix runs from
// destination to source: for each output pixel it yields the position to sample, so a translation
// of (2, 3) makes output (0, 0) read source (2, 3).
void warp(const Planes &src, const float m[9], Planes &dst) {
    const uint8_t *const s[3] = {src.p[0].data(), src.p[1].data(), src.p[2].data()};
    uint8_t *const d[3] = {dst.p[0].data(), dst.p[1].data(), dst.p[2].data()};
    ia_persp::warp_planes(s, src.w, src.h, src.pitch, m, d, dst.w, dst.h, dst.pitch);
}

Planes pattern(uint32_t w, uint32_t h) {
    // The pitch of w + 5 makes code that steps rows by the width read the wrong pixels.
    Planes s(w, h, w + 5, 0);
    // Values stay within 1..250, so a 0 in the output can only mean "outside". The k * 50 term
    // separates the planes: at (3, 2) plane 1 holds 1 + (21 + 26 + 50) = 98 and plane 0 holds 48,
    // so swapped planes fail the test.
    for (int k = 0; k < 3; ++k)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) s.p[k][size_t{y} * s.pitch + x] = uint8_t(1 + (x * 7 + y * 13 + k * 50) % 250);
    return s;
}

TEST(PerspectiveWarp, IntegralCoordinatesCopyThePixelAndTheBorderIsZero) {
    const Planes src = pattern(64, 64);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Prefilled with 0xEE so that border pixels have to be written as 0 and cannot pass by being
    // skipped.
    Planes dst(64, 64, 70, 0xEE);
    warp(src, identity, dst);
    for (int k = 0; k < 3; ++k)
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                // Column 0, row 0 and the last two columns and rows have no
                // full neighbourhood inside the rule.
                const bool inside = x >= 1 && x <= 61 && y >= 1 && y <= 61;
                // At an integral position the weights are 2048 and 0 on both axes, so the sum is v
                // * 2048 * 2048, and shifting it right by 22 returns v unchanged. Equality can
                // therefore be exact.
                ASSERT_EQ(inside ? src.at(k, x, y) : 0, dst.at(k, x, y)) << k << ": " << x << ", " << y;
            }
    // Padding of the destination rows is not written.
    EXPECT_EQ(0xEE, dst.p[0][64]);
}

TEST(PerspectiveWarp, WeightsAreElevenBitsAndTheSumIsTruncated) {
    Planes src(8, 8, 8, 0);
    // Pixel values around (2, 3): a = 10, b = 21 on the row, c = 30, d = 45 below.
    src.p[0][3 * 8 + 2] = 10;
    src.p[0][3 * 8 + 3] = 21;
    src.p[0][4 * 8 + 2] = 30;
    src.p[0][4 * 8 + 3] = 45;
    const struct {
        // The translation is the sampled position itself: the destination has the single pixel (0,
        // 0) and the divisor is 1.
        float tx, ty;
        int want;
    } cases[] = {
        {2.5f, 3.0f, (10 + 21) / 2},                             // 15.5 truncated
        {2.25f, 3.0f, (10 * 1536 + 21 * 512) >> 11},             // 13
        {2.0f, 3.75f, (10 * 512 + 30 * 1536) >> 11},             // 25
        {2.5f, 3.5f, (10 + 21 + 30 + 45) / 4},                   // 26.5 truncated
        {2.125f, 3.625f, (10 * 1792 * 768 + 21 * 256 * 768 + 30 * 1792 * 1280 + 45 * 256 * 1280) >> 22},
    };
    // A weight is the fraction times 2048. In the last case 0.125 becomes 256 and 0.625 becomes
    // 1280, with 1792 and 768 as their complements. The four products add up to 101449728, which
    // is 24.19 * 2^22, so the pixel is 24. Each axis contributes 11 bits, hence the shift by 22;
    // the cases on one axis need only 11.
    for (const auto &c : cases) {
        const float m[9] = {1, 0, c.tx, 0, 1, c.ty, 0, 0, 1};
        Planes dst(1, 1, 1, 0xEE);
        warp(src, m, dst);
        EXPECT_EQ(c.want, dst.at(0, 0, 0)) << c.tx << ", " << c.ty;
    }
}

TEST(PerspectiveWarp, PositionsThatAreNotFiniteAreZero) {
    const Planes src = pattern(16, 16);
    // NaN times x is NaN even for x = 0, so no column escapes.
    const float nanM[9] = {NAN, 0, 0, 0, 1, 0, 0, 0, 1};
    // A bottom row of zeros makes the divisor 0 for every pixel, while the numerators x + 2 and y
    // + 2 are never 0.
    const float zeroDen[9] = {1, 0, 2, 0, 1, 2, 0, 0, 0};
    // The position is finite, at least 1e30, but far beyond the range of int. Converting it before
    // a range test would be undefined behaviour in C++.
    const float huge[9] = {1e30f, 0, 1e30f, 0, 1, 2, 0, 0, 1};
    for (const float *m : {nanM, zeroDen, huge}) {
        Planes dst(8, 8, 8, 0xEE);
        warp(src, m, dst);
        for (int k = 0; k < 3; ++k)
            for (uint8_t v : dst.p[k]) ASSERT_EQ(0, v);
    }
}

// ---------------------------------------------------------------- IA_perspective

struct Dest {
    // rec holds a pointer to img.info inside the same object, so a Dest has to stay in place and
    // outlive each call that uses rec.
    TestImage img;
    IA_PERSPECTIVE_DST_ST rec{};
    Dest(IA_COLOR_SPACE_E cs, uint32_t w, uint32_t h, const IA_POINT2F_ST pts[4]) : img(cs, w, h, w) {
        rec.pstImage = &img.info;
        // Copies as many bytes as the record's array holds; pts has decayed to a pointer, so the
        // caller must supply four full points.
        std::memcpy(rec.astPoint, pts, sizeof rec.astPoint);
    }
};

// Borrows the image: the record is returned by value, but img must remain alive while it is in
// use.
IA_PERSPECTIVE_SRC_ST source(IA_IMAGE_INFO_ST *img, const IA_POINT2F_ST pts[4]) {
    IA_PERSPECTIVE_SRC_ST s{};
    s.pstImage = img;
    std::memcpy(s.astPoint, pts, sizeof s.astPoint);
    return s;
}

// With constant luma any mix of neighbours gives 100 again, so the tests that use it see only
// whether a pixel was inside the cut.
uint8_t flat100(uint32_t, uint32_t) { return 100; }

TEST_F(Perspective, ANarrowQuadrilateralGetsA64By64Cut) {
    // Box 100..110: cut width 0 + 48, raised to 64, left 92 rounded down to
    // 80; height 10 + 16, raised to 64, top 92. The destination points put
    // the cut's (X, Y) at (x - 12.25, y - 24.25): columns 14..74 and rows
    // 26..86 fall inside 1 <= X < 62, 1 <= Y < 62.
    auto src = frame(640, 480, flat100);
    const IA_POINT2F_ST quad[4] = {{100.5f, 100.5f}, {110.5f, 100.5f}, {100.5f, 110.5f}, {110.5f, 110.5f}};
    IA_POINT2F_ST at[4];
    // Expresses each corner relative to the cut's origin (80, 92), then shifts it: the first
    // corner, (20.5, 8.5) in the cut, lands at (32.75, 32.75) in the destination.
    for (int k = 0; k < 4; ++k) at[k] = {quad[k].x - 80 + 12.25f, quad[k].y - 92 + 24.25f};
    for (IA_COLOR_SPACE_E cs : {IA_COLOR_SPACE_RGBP, IA_COLOR_SPACE_BGRP}) {
        Dest dst(cs, 128, 128, at);
        const IA_PERSPECTIVE_SRC_ST s = source(&src->info, quad);
        float m[9];
        // Taken afresh in each pass, since the counter keeps the run of the previous colour order.
        const uint32_t before = counters().iveCscRun;
        ASSERT_EQ(0, IA_perspective(&s, &dst.rec, &platform, m));
        EXPECT_EQ(before + 1, counters().iveCscRun);  // a 64 x 64 cut goes to the engine
        for (int k = 0; k < 3; ++k)
            for (uint32_t y = 0; y < 128; ++y)
                for (uint32_t x = 0; x < 128; ++x) {
                    // The quarter offsets keep the limits away from rounding. Column 13 samples X
                    // = 0.75 and column 14 samples 1.75; column 74 samples 61.75 and column 75
                    // samples 62.75. Small solver errors cannot move a pixel across 1 or 62.
                    const bool inside = x >= 14 && x <= 74 && y >= 26 && y <= 86;
                    ASSERT_EQ(inside ? 100 : 0, dst.img.plane(k)[y * 128 + x]) << k << ": " << x << ", " << y;
                }
        IA_POINT2F_ST corner;
        ASSERT_EQ(0, IA_PerspectivePoint(&at[0], m, &corner));
        // The returned matrix leads to positions in the cut, not in the frame: 100.5 - 80 = 20.5,
        // and below it 100.5 - 92 = 8.5. A caller who wants frame coordinates must add the cut's
        // origin.
        EXPECT_NEAR(20.5, corner.x, 1e-3);
        EXPECT_NEAR(8.5, corner.y, 1e-3);
    }
}

TEST_F(Perspective, AWarpedFrameFollowsItsMatrix) {
    // A smooth frame; the cut is (80, 72), 304 x 246 (worked in the OpenCV
    // comparison). Every output pixel inside the cut equals the luma
    // bilinearly sampled at the matrix's position, within the 11-bit
    // weights' truncation.
    auto src = frame(640, 480, [](uint32_t x, uint32_t y) { return smooth(x, y); });
    // Coordinates lose their fraction first. Left is 90 - 8 = 82, rounded down to 80, and top is
    // 80 - 8 = 72. Width is 350 - 90 = 260, rounded down to 256, plus 48; height is 310 - 80 =
    // 230, plus 16.
    const IA_POINT2F_ST quad[4] = {{100.3f, 80.7f}, {340.2f, 95.1f}, {90.5f, 300.9f}, {350.8f, 310.4f}};
    // The corners are the outermost pixels of the destination, so all of its pixels fall within
    // the quadrilateral and none belongs to the zero border.
    const IA_POINT2F_ST at[4] = {{0, 0}, {255, 0}, {0, 223}, {255, 223}};
    Dest dst(IA_COLOR_SPACE_RGBP, 256, 224, at);
    const IA_PERSPECTIVE_SRC_ST s = source(&src->info, quad);
    float m[9];
    ASSERT_EQ(0, IA_perspective(&s, &dst.rec, &platform, m));
    for (int k = 0; k < 4; ++k) {
        IA_POINT2F_ST p;
        ASSERT_EQ(0, IA_PerspectivePoint(&at[k], m, &p));
        EXPECT_NEAR(quad[k].x - 80, p.x, 1e-2);
        EXPECT_NEAR(quad[k].y - 72, p.y, 1e-2);
    }
    const uint8_t *luma = src->plane(0);
    int checked = 0;
    for (uint32_t y = 0; y < 224; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            IA_POINT2F_ST in{float(x), float(y)}, p;
            IA_PerspectivePoint(&in, m, &p);
            // Adding the cut's origin brings the position back to the frame, where the luma plane
            // is read.
            const double X = p.x + 80.0, Y = p.y + 72.0;
            const int x0 = int(std::floor(X)), y0 = int(std::floor(Y));
            const double fx = X - x0, fy = Y - y0;
            auto L = [&](int xx, int yy) { return double(luma[size_t(yy) * 640 + size_t(xx)]); };
            // Reference value in floating point, built from the frame and not from the cut, so a
            // wrong cut offset shows up as well as a wrong weight.
            const double want = (1 - fy) * ((1 - fx) * L(x0, y0) + fx * L(x0 + 1, y0)) +
                                fy * ((1 - fx) * L(x0, y0 + 1) + fx * L(x0 + 1, y0 + 1));
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(want, dst.img.plane(k)[y * 256 + x], 1.5) << x << ", " << y;
            ++checked;
        }
    EXPECT_EQ(256 * 224, checked);
}

TEST_F(Perspective, ACutWiderThanTheEngineIsConvertedOnTheCpu) {
    // Box 10..2100 x 10..90: cut 2080 + 48 = 2128 wide at 0, 80 + 16 = 96
    // high at 2: wider than the engine takes.
    auto src = frame(2200, 100, flat100);
    // The box is 2090 wide, which rounds down to 2080. Both dimensions still fit the frame (2128
    // of 2200 columns, 2 + 96 = 98 of 100 rows), so width is the only thing that rules the engine
    // out.
    const IA_POINT2F_ST quad[4] = {{10, 10}, {2100, 10}, {10, 90}, {2100, 90}};
    const IA_POINT2F_ST at[4] = {{0, 0}, {63, 0}, {0, 31}, {63, 31}};
    Dest dst(IA_COLOR_SPACE_BGRP, 64, 32, at);
    const IA_PERSPECTIVE_SRC_ST s = source(&src->info, quad);
    float m[9];
    ASSERT_EQ(0, IA_perspective(&s, &dst.rec, &platform, m));
    EXPECT_EQ(0u, counters().iveCscRun);
    // The destination corners span the full 64 x 32, so every pixel must be 100 and no zero border
    // is allowed.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::vector<uint8_t>(64 * 32, 100), dst.img.read(k));
}

TEST_F(Perspective, SizesThatCannotBeCutAreRefused) {
    const IA_POINT2F_ST at[4] = {{0, 0}, {31, 0}, {0, 31}, {31, 31}};
    // Some limits worked out: a box of 593 leaves 47 of 640 columns, fewer than the 48 the cut
    // adds. 50 and 50.9 both truncate to 50, a width of 0. A box 40 high needs 56, raised to 64,
    // and the frame has 60 rows. 3e9 exceeds 2147483647. The upside-down case shows that corner
    // order matters: points 0 and 1 are the top pair, 2 and 3 the bottom pair.
    const struct {
        const char *name;
        uint32_t w, h;
        IA_POINT2F_ST quad[4];
        const char *base, *sys;
    } cases[] = {
        {"within 48 of the width", 640, 120, {{10, 10}, {603, 10}, {10, 100}, {603, 100}},
         "[IA_perspective|", "[IA_perspective]["},
        {"no width", 640, 120, {{50, 10}, {50.9f, 10}, {50, 100}, {50.9f, 100}}, "[IA_perspective|", "[IA_perspective]["},
        {"upside down", 640, 120, {{10, 100}, {200, 100}, {10, 10}, {200, 10}}, "[IA_perspective|", "[IA_perspective]["},
        {"not a number", 640, 120, {{NAN, 10}, {200, 10}, {10, 100}, {200, 100}}, "[IA_perspective|",
         "[IA_perspective]["},
        {"infinite", 640, 120, {{10, 10}, {INFINITY, 10}, {10, 100}, {200, 100}}, "[IA_perspective|",
         "[IA_perspective]["},
        {"beyond an int", 640, 120, {{10, 10}, {200, 10}, {10, 3e9f}, {200, 100}}, "[IA_perspective|",
         "[IA_perspective]["},
        {"lower than the cut", 640, 60, {{10, 10}, {200, 10}, {10, 50}, {200, 50}}, "[IA_perspective|",
         "[IA_perspective]["},
        {"narrower than the cut", 60, 120, {{10, 10}, {11, 10}, {10, 50}, {11, 50}}, "[IA_perspective|",
         "[IA_perspective]["},
    };
    for (const auto &c : cases) {
        auto src = frame(c.w, c.h, flat100);
        Dest dst(IA_COLOR_SPACE_RGBP, 32, 32, at);
        const IA_PERSPECTIVE_SRC_ST s = source(&src->info, c.quad);
        float m[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        EXPECT_EQ(-1, IA_perspective(&s, &dst.rec, &platform, m)) << c.name;
        EXPECT_TRUE(reported(c.base, c.sys)) << c.name;
        // The refusal must come before the transform fills the matrix.
        EXPECT_EQ(7.0f, m[0]) << c.name;
        EXPECT_TRUE(dst.img.untouched_outside(0, 0, 0)) << c.name;
    }
}

TEST_F(Perspective, FailuresNameTheirCauseInBothLogs) {
    const IA_POINT2F_ST quad[4] = {{100, 100}, {200, 100}, {100, 200}, {200, 200}};
    const IA_POINT2F_ST at[4] = {{0, 0}, {31, 0}, {0, 31}, {31, 31}};
    auto src = frame(640, 480, flat100);
    const IA_PERSPECTIVE_SRC_ST s = source(&src->info, quad);
    float m[9];
    struct Line {
        const char *base, *sys;
    };
    // Looks for the text anywhere in a line, so the function name and position in front of it are
    // left open. The base line must also have the level g_error, and the system line the value 0.
    auto expect_lines = [&](const char *name, Line l) {
        bool base = false, sys = false;
        for (const auto &x : LogLines::get().take()) base |= x.first == g_error && x.second.find(l.base) != std::string::npos;
        for (const auto &x : SyslogLines::get().take()) sys |= x.first == 0 && x.second.find(l.sys) != std::string::npos;
        EXPECT_TRUE(base) << name << ": " << l.base;
        EXPECT_TRUE(sys) << name << ": " << l.sys;
    };
    const Line size{"] wdt or hgt err!\n", "] param is error!\n"};
    const Line param{"] param is error!\n", "] param is error!\n"};

    // A block of 65536 x 65536 x 3 bytes does not fit 32 bits.
    {
        // Only the description grows; the planes behind it are still those of the 640 x 480 frame,
        // so the refusal has to precede any pixel access. The size is exactly 3 * 2^32, whose low
        // 32 bits are 0: computed in 32 bits it would look like an empty block.
        IA_IMAGE_INFO_ST big = src->info;
        big.width = big.height = big.stride = big.uvStride = 65536;
        const IA_PERSPECTIVE_SRC_ST b = source(&big, quad);
        Dest dst(IA_COLOR_SPACE_RGBP, 32, 32, at);
        EXPECT_EQ(-1, IA_perspective(&b, &dst.rec, &platform, m));
        expect_lines("block above 32 bits", size);
    }
    const struct {
        const char *name;
        // Each entry spoils one field, so the refusal can be traced to it. The lambdas capture
        // nothing, which lets them convert to a plain function pointer.
        void (*spoil)(IA_IMAGE_INFO_ST &src, IA_IMAGE_INFO_ST &dst);
    } images[] = {
        {"destination NV21", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.colorSpace = IA_COLOR_SPACE_YUV420SP_VU; }},
        {"destination packed", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.colorSpace = IA_COLOR_SPACE_RGB; }},
        {"no destination plane 2", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.addr.addr2 = 0; }},
        {"no destination plane 3", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.addr.addr3 = 0; }},
        {"destination width 0", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.width = 0; }},
        {"destination height 0", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.height = 0; }},
        {"destination stride", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.stride = 31; }},
        {"source stride", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &) { s.stride = 600; }},
        {"source chroma stride", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &) { s.uvStride = 600; }},
    };
    for (const auto &c : images) {
        Dest dst(IA_COLOR_SPACE_RGBP, 32, 32, at);
        // The spoiled descriptions are copies; src serves the following cases and the calls after
        // the loop unchanged.
        IA_IMAGE_INFO_ST si = src->info, di = dst.img.info;
        c.spoil(si, di);
        IA_PERSPECTIVE_SRC_ST s2 = source(&si, quad);
        IA_PERSPECTIVE_DST_ST d2 = dst.rec;
        // dst.rec still points at the intact description, so without this line the spoiled copy
        // would never reach the call.
        d2.pstImage = &di;
        EXPECT_EQ(-1, IA_perspective(&s2, &d2, &platform, m)) << c.name;
        expect_lines(c.name, param);
    }
    Dest dst(IA_COLOR_SPACE_RGBP, 32, 32, at);
    EXPECT_EQ(-1, IA_perspective(nullptr, &dst.rec, &platform, m));
    expect_lines("no source record", param);
    EXPECT_EQ(-1, IA_perspective(&s, nullptr, &platform, m));
    expect_lines("no destination record", param);
    EXPECT_EQ(-1, IA_perspective(&s, &dst.rec, nullptr, m));
    expect_lines("no colour argument", param);
    IA_PERSPECTIVE_SRC_ST noImage = s;
    noImage.pstImage = nullptr;
    EXPECT_EQ(-1, IA_perspective(&noImage, &dst.rec, &platform, m));
    expect_lines("no source image", param);
    IA_PERSPECTIVE_DST_ST noDstImage = dst.rec;
    noDstImage.pstImage = nullptr;
    EXPECT_EQ(-1, IA_perspective(&s, &noDstImage, &platform, m));
    expect_lines("no destination image", param);

    // Baseline for the leak checks below: the failures after the allocation must bring the live
    // count back to this number.
    const uint32_t live = mpp_standin_get_live(nullptr);
    mpp_standin_fail_nth(MPP_STANDIN_OP_MMZ_ALLOC, 1);
    EXPECT_EQ(-1, IA_perspective(&s, &dst.rec, &platform, m));
    expect_lines("allocation", {"] HI_MPI_SYS_MmzAlloc failed. iStatus:", "]HI_MPI_SYS_MmzAlloc failed.iStatus:"});

    // The conversion refuses a platform record of 23 bytes; the block goes.
    IA_PLATFORM_ST p23 = platform;
    p23.bytes_size = 23;
    EXPECT_EQ(-1, IA_perspective(&s, &dst.rec, &p23, m));
    expect_lines("conversion", {"] ia_base_colorcvt failed!\n", "]ia_base_colorcvt failed!\n"});
    EXPECT_EQ(live, mpp_standin_get_live(nullptr));

    // Without a matrix to fill the transform fails; the block goes.
    EXPECT_EQ(-1, IA_perspective(&s, &dst.rec, &platform, nullptr));
    expect_lines("transform",
                 {"] IA_GetPerspectiveTransform failed!\n", "]IA_GetPerspectiveTransform failed!\n"});
    EXPECT_EQ(live, mpp_standin_get_live(nullptr));
    // One destination served all the calls since the table, so this covers every failure among
    // them, the late ones included.
    EXPECT_TRUE(dst.img.untouched_outside(0, 0, 0));
}

TEST_F(Perspective, ACpuOnlySourceKeepsItsMissingPhysicalPlanes) {
    // Shifting the cut must not invent physical addresses: the engine-sized
    // cut of an image without them is refused by the conversion, not read
    // by the engine at a made-up address.
    auto src = frame(640, 480, flat100);
    IA_IMAGE_INFO_ST cpu = src->info;
    // The virtual addresses stay valid; only the physical ones are cleared, so the CPU could read
    // this image and the engine could not.
    cpu.addrExt = {0, 0, 0};
    // The box of 100 x 100 gives a cut of 96 + 48 = 144 by 116, a size that goes to the engine and
    // so needs physical addresses.
    const IA_POINT2F_ST quad[4] = {{100, 100}, {200, 100}, {100, 200}, {200, 200}};
    const IA_POINT2F_ST at[4] = {{0, 0}, {31, 0}, {0, 31}, {31, 31}};
    Dest dst(IA_COLOR_SPACE_RGBP, 32, 32, at);
    const IA_PERSPECTIVE_SRC_ST s = source(&cpu, quad);
    float m[9];
    EXPECT_EQ(-1, IA_perspective(&s, &dst.rec, &platform, m));
    EXPECT_TRUE(logged("[cvt_colorspace_3559a|"));
    EXPECT_EQ(0u, counters().iveCscRun);
}

}  // namespace
