// CPU bilinear plane resize: fixed values, a reference written from the
// definition, agreement with exact bilinear scaling on smooth pictures, the
// NEON form byte for byte against the scalar one on each of its paths, its
// tables against the reference's, and refused arguments.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ia_base_resize.h"
#include "ia_base_resize_internal.h"
#include "ia_log.h"
#include "log_capture.h"
#include "resize_fixture.h"
#include "test_seed.h"

namespace {

using namespace iatest;

using PlaneFnPtr = int (*)(const unsigned char *, int, int, int, unsigned char *, int, int, int, int);

// Bilinear with 4-bit weights straight from its definition: sample
// positions (i + 0.5) * src / dst - 0.5, clamped to the plane; each output
// (sum of the four weighted samples + 128) >> 8.
std::vector<uint8_t> reference_q4(const uint8_t *src, int sw, int sh, int sstride, int ch, int dw, int dh) {
    struct Tap {
        int i0, i1, w;
    };
    auto taps = [](int s, int d) {
        std::vector<Tap> t(d);
        const float scale = float(s) / float(d);
        for (int i = 0; i < d; ++i) {
            const float p = static_cast<float>((i + 0.5) * double(scale) - 0.5);
            const int f = static_cast<int>(std::floor(p));
            if (p < 0)
                t[i] = {0, 0, 0};
            else if (f >= s - 1)
                t[i] = {s - 1, s - 1, 0};
            else
                t[i] = {f, f + 1, static_cast<int>((p - float(f)) * 16 + 0.5)};
        }
        return t;
    };
    const std::vector<Tap> tx = taps(sw, dw), ty = taps(sh, dh);
    std::vector<uint8_t> out(size_t(dw) * dh * ch);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int k = 0; k < ch; ++k) {
                auto at = [&](int yy, int xx) { return int(src[size_t(yy) * sstride + size_t(xx) * ch + k]); };
                const Tap &a = tx[x], &b = ty[y];
                const int top = (16 - a.w) * at(b.i0, a.i0) + a.w * at(b.i0, a.i1);
                const int bot = (16 - a.w) * at(b.i1, a.i0) + a.w * at(b.i1, a.i1);
                out[(size_t(y) * dw + x) * ch + k] = static_cast<uint8_t>(((16 - b.w) * top + b.w * bot + 128) >> 8);
            }
    return out;
}

std::vector<uint8_t> packed(const uint8_t *p, int w, int h, int stride, int ch) {
    std::vector<uint8_t> v;
    for (int y = 0; y < h; ++y) v.insert(v.end(), p + size_t(y) * stride, p + size_t(y) * stride + size_t(w) * ch);
    return v;
}

class PlaneResize : public ::testing::TestWithParam<PlaneFnPtr> {
  protected:
    void SetUp() override {
        setLogFunc(capture_sink);
        LogLines::get().take();
    }
    void TearDown() override { setLogFunc(nullptr); }
    int run(const std::vector<uint8_t> &src, int sw, int sh, int ch, std::vector<uint8_t> &dst, int dw, int dh) {
        dst.assign(size_t(dw) * dh * ch, 0);
        return GetParam()(src.data(), sw, sh, sw * ch, dst.data(), dw, dh, dw * ch, ch);
    }
};

TEST_P(PlaneResize, WideningTwoByTwoGivesQuarterWeights) {
    const std::vector<uint8_t> src = {0, 16, 0, 16};
    std::vector<uint8_t> dst;
    ASSERT_EQ(0, run(src, 2, 2, 1, dst, 4, 2));
    EXPECT_EQ((std::vector<uint8_t>{0, 4, 12, 16, 0, 4, 12, 16}), dst);
}

TEST_P(PlaneResize, EqualSizesCopy) {
    std::mt19937 g = testsupport::rng(1);
    for (int ch = 1; ch <= 4; ++ch) {
        std::vector<uint8_t> src(7 * 5 * ch), dst;
        for (auto &b : src) b = static_cast<uint8_t>(g());
        ASSERT_EQ(0, run(src, 7, 5, ch, dst, 7, 5));
        EXPECT_EQ(src, dst) << "channels " << ch;
    }
}

TEST_P(PlaneResize, LastColumnAndRowReadTheLastSample) {
    // 4 x 4 doubled: the last output position 3.25 is past the last sample.
    std::vector<uint8_t> src(16), dst;
    for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(10 * i);
    ASSERT_EQ(0, run(src, 4, 4, 1, dst, 8, 8));
    EXPECT_EQ(src[15], dst[63]);
    EXPECT_EQ(src[3], dst[7]);
    EXPECT_EQ(src[12], dst[56]);
}

TEST_P(PlaneResize, RefusesBadArguments) {
    std::vector<uint8_t> buf(4096, 0);
    uint8_t *p = buf.data();
    struct Case {
        const char *name;
        const uint8_t *src;
        int sw, sh, ss;
        uint8_t *dst;
        int dw, dh, ds, ch;
    } cases[] = {
        {"five channels", p, 4, 4, 20, p + 2048, 2, 2, 10, 5},
        {"no channel", p, 4, 4, 4, p + 2048, 2, 2, 2, 0},
        {"null source", nullptr, 4, 4, 4, p + 2048, 2, 2, 2, 1},
        {"null destination", p, 4, 4, 4, nullptr, 2, 2, 2, 1},
        {"source width 0", p, 0, 4, 4, p + 2048, 2, 2, 2, 1},
        {"negative source height", p, 4, -1, 4, p + 2048, 2, 2, 2, 1},
        {"destination width 0", p, 4, 4, 4, p + 2048, 0, 2, 2, 1},
        {"negative destination height", p, 4, 4, 4, p + 2048, 2, -3, 2, 1},
        {"source stride below a row", p, 4, 4, 11, p + 2048, 2, 2, 6, 3},
        {"destination stride below a row", p, 4, 4, 12, p + 2048, 2, 2, 5, 3},
        {"negative stride", p, 4, 4, -4, p + 2048, 2, 2, 2, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(-1, GetParam()(c.src, c.sw, c.sh, c.ss, c.dst, c.dw, c.dh, c.ds, c.ch)) << c.name;
        auto lines = LogLines::get().take();
        ASSERT_EQ(1u, lines.size()) << c.name;
        EXPECT_NE(std::string::npos, lines[0].second.find("] param is error.\n")) << c.name;
        EXPECT_EQ(g_error, lines[0].first);
    }
    EXPECT_EQ(std::vector<uint8_t>(4096, 0), buf);  // nothing written
}

TEST_P(PlaneResize, AgreesWithTheDefinitionOverRandomShapes) {
    std::mt19937 g = testsupport::rng(2);
    const int n = testsupport::sweep_size(150);
    for (int t = 0; t < n; ++t) {
        const int ch = 1 + g() % 4;
        const int sw = 1 + g() % 40, sh = 1 + g() % 40, dw = 1 + g() % 60, dh = 1 + g() % 40;
        const int ss = sw * ch + g() % 9, ds = dw * ch + g() % 9;
        std::vector<uint8_t> src(size_t(ss) * sh), dst(size_t(ds) * dh, 0xEE);
        for (auto &b : src) b = static_cast<uint8_t>(g());
        ASSERT_EQ(0, GetParam()(src.data(), sw, sh, ss, dst.data(), dw, dh, ds, ch));
        ASSERT_EQ(reference_q4(src.data(), sw, sh, ss, ch, dw, dh), packed(dst.data(), dw, dh, ds, ch))
            << sw << "x" << sh << " -> " << dw << "x" << dh << ", " << ch << " channels";
        for (int y = 0; y < dh; ++y)  // the row padding stays as it was
            for (int x = dw * ch; x < ds; ++x) ASSERT_EQ(0xEE, dst[size_t(y) * ds + x]);
    }
}

TEST_P(PlaneResize, SmoothPicturesMatchExactBilinearWithinOne) {
    const struct {
        int sw, sh, dw, dh, ch;
    } shapes[] = {{200, 150, 97, 61, 1}, {120, 90, 333, 201, 1}, {96, 54, 48, 27, 2}, {64, 64, 50, 80, 3}};
    for (const auto &s : shapes) {
        std::vector<uint8_t> src(size_t(s.sw) * s.sh * s.ch), dst;
        for (int y = 0; y < s.sh; ++y)
            for (int x = 0; x < s.sw * s.ch; ++x) src[size_t(y) * s.sw * s.ch + x] = smooth(x / s.ch, y, x % s.ch);
        ASSERT_EQ(0, run(src, s.sw, s.sh, s.ch, dst, s.dw, s.dh));
        EXPECT_LE(max_diff(exact_bilinear(src, s.sw, s.sh, s.ch, s.dw, s.dh), dst), 1)
            << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
    }
}

TEST_P(PlaneResize, WorkBlockThatCannotExistIsRefused) {
    if (sizeof(void *) != 4) GTEST_SKIP() << "the block always fits a 64-bit address space";
    // 4 x 10^8 values a row need tables of several GiB.
    uint8_t src[4] = {}, dst[4] = {};
    EXPECT_EQ(-1, GetParam()(src, 1, 1, 4, dst, 100000000, 1, 400000000, 4));
}

INSTANTIATE_TEST_SUITE_P(Flavours, PlaneResize, ::testing::Values(&resize_bilinear, &resize_bilinear_neon),
                         [](const ::testing::TestParamInfo<PlaneFnPtr> &i) {
                             return std::string(i.param == &resize_bilinear ? "Scalar" : "Neon");
                         });

// Scales a random plane with both forms, into destinations at an offset in
// 16-byte aligned buffers, and expects the same bytes in the whole buffer
// (the plane, its row padding and what lies around it). Aligned cases have
// 16-byte aligned destination rows, the others any offset and stride.
void expect_same_bytes(std::mt19937 &g, int sw, int sh, int dw, int dh, int ch, bool aligned) {
    const int ss = sw * ch + g() % 33;
    const int ds = aligned ? (dw * ch + 15) / 16 * 16 + 16 * (g() % 2) : dw * ch + g() % 17;
    const int so = g() % 16, dof = aligned ? 0 : g() % 16;
    std::vector<uint8_t> src(size_t(ss) * sh + 16 + so);
    for (auto &b : src) b = static_cast<uint8_t>(g());
    const size_t dlen = size_t(ds) * dh + 16 + dof;
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(0, posix_memalign(&a, 16, dlen));
    ASSERT_EQ(0, posix_memalign(&b, 16, dlen));
    std::unique_ptr<void, decltype(&std::free)> ga(a, &std::free), gb(b, &std::free);
    std::memset(a, 0x5A, dlen);
    std::memset(b, 0x5A, dlen);
    uint8_t *da = static_cast<uint8_t *>(a) + dof, *db = static_cast<uint8_t *>(b) + dof;
    ASSERT_EQ(0, resize_bilinear(src.data() + so, sw, sh, ss, da, dw, dh, ds, ch));
    ASSERT_EQ(0, resize_bilinear_neon(src.data() + so, sw, sh, ss, db, dw, dh, ds, ch));
    ASSERT_EQ(0, std::memcmp(a, b, dlen)) << sw << "x" << sh << " -> " << dw << "x" << dh << ", " << ch
                                            << " channels, strides " << ss << "/" << ds << ", offsets " << so << "/"
                                            << dof;
}

// The NEON form gives the scalar form's bytes whatever the sizes, strides
// and alignment of the planes.
TEST(ResizeNeon, BitIdenticalToScalarOverRandomShapesAndAlignments) {
    std::mt19937 g = testsupport::rng(3);
    const int n = testsupport::sweep_size(200);
    for (int t = 0; t < n; ++t) {
        const int ch = 1 + g() % 4;
        const bool big = g() % 3 == 0;
        const int sw = 1 + g() % (big ? 400 : 48), sh = 1 + g() % (big ? 120 : 48);
        const int dw = 1 + g() % (big ? 400 : 64), dh = 1 + g() % (big ? 120 : 48);
        expect_same_bytes(g, sw, sh, dw, dh, ch, g() % 2 == 0);
        if (HasFatalFailure()) return;
    }
}

// A source twice as wide as the destination takes its own path: rows
// halved as well (the mean of four samples), lost, kept or gained.
TEST(ResizeNeon, BitIdenticalWhenColumnsHalve) {
    std::mt19937 g = testsupport::rng(4);
    const int n = testsupport::sweep_size(120);
    for (int t = 0; t < n; ++t) {
        const int ch = 1 + g() % 4;
        const int dw = 1 + g() % (g() % 3 == 0 ? 200 : 40), sh = 1 + g() % 40;
        const int dh = g() % 2 == 0 ? std::max(1, sh / 2) : 1 + g() % 60;
        expect_same_bytes(g, 2 * dw, sh, dw, dh, ch, g() % 2 == 0);
        if (HasFatalFailure()) return;
    }
}

// Fewer destination rows than source rows: the vertical pass runs first,
// for every channel count and for sources of one column.
TEST(ResizeNeon, BitIdenticalWhenRowsAreLost) {
    std::mt19937 g = testsupport::rng(5);
    const int n = testsupport::sweep_size(120);
    for (int t = 0; t < n; ++t) {
        const int ch = 1 + g() % 4;
        const int sh = 2 + g() % 60, dh = 1 + g() % (sh - 1);
        const int sw = g() % 8 == 0 ? 1 : 1 + g() % 300, dw = 1 + g() % 300;
        expect_same_bytes(g, sw, sh, dw, dh, ch, g() % 2 == 0);
        if (HasFatalFailure()) return;
    }
}

// The SIMD form's index and weight tables equal the reference's, for every
// pair of small sizes and for large ones on both sides of 2^24.
TEST(ResizeTables, FastAxisTableEqualsTheReference) {
    auto same = [](int s, int d) {
        std::vector<int32_t> i0(d), w0(d), i1(d), w1(d);
        ia_resize::axis_table(s, d, i0.data(), w0.data());
        ia_resize::axis_table_fast(s, d, i1.data(), w1.data());
        return i0 == i1 && w0 == w1;
    };
    for (int s = 1; s <= 100; ++s)
        for (int d = 1; d <= 100; ++d) ASSERT_TRUE(same(s, d)) << s << " -> " << d;
    const struct {
        int s, d;
    } large[] = {{1920, 1080},        {1080, 544},          {1 << 23, 4099},     {(1 << 24) - 1, 2047},
                 {1 << 24, 1023},     {(1 << 24) + 7, 511}, {INT32_MAX, 300},    {3, 1 << 18},
                 {123457, 65537},     {65535, 131071}};
    for (const auto &c : large) EXPECT_TRUE(same(c.s, c.d)) << c.s << " -> " << c.d;
}

}  // namespace
