// Colour conversion (CPU and IVE engine), cropping and the Sobel figure on
// the software chip.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ia_base_colorcvt.h"
#include "ia_base_colorcvt_internal.h"
#include "resize_fixture.h"
#include "syslog_capture.h"
#include "test_seed.h"

namespace {

using namespace iatest;

// Checks the colour conversion, crop and Sobel entry points against results worked out
// independently of the library: a floating-point NV21 reference, byte-by-byte crop expectations
// and Sobel figures derived by hand. A typical test builds its images, calls the entry point, then
// compares the destination bytes, the chip's run counters and the logged lines. Refusal tests
// start from a good image, spoil one property and require -1 with the destination or the output
// figure unchanged. Faults and busy answers are armed on the software chip just before the call
// that should meet them, so the order of arming and calling matters.
constexpr IA_COLOR_SPACE_E kNv21 = IA_COLOR_SPACE_YUV420SP_VU;
constexpr IA_COLOR_SPACE_E kRgbp = IA_COLOR_SPACE_RGBP;
constexpr IA_COLOR_SPACE_E kBgrp = IA_COLOR_SPACE_BGRP;

// Rounds up to the next multiple of 16: 1921 gives 1936, while 1920 stays 1920. Conversions of
// engine size are refused when a stride is not such a multiple.
uint32_t align16(uint32_t v) { return (v + 15) / 16 * 16; }

// (k (c - 128)) / 256 rounded towards minus infinity, without the tables.
int term(int k, int c) { return static_cast<int>(std::floor(k * (c - 128) / 256.0)); }
// Saturates instead of wrapping, so a sum of 278 becomes 255 and -127 becomes 0.
uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Rgb {
    uint8_t r, g, b;
};
// The chroma arguments come in NV21 memory order, V before U. For Y 100, V 255, U 0: R is 100 +
// 178 = 278, clamped to 255; G is 100 + 44 - 90 = 54; B is 100 - 227 = -127, clamped to 0. Each
// product is floored before it is added or subtracted, so the two green terms must not be merged
// into one division.
Rgb ref_pixel(int Y, int V, int U) {
    return {clamp8(Y + term(359, V)), clamp8(Y - term(88, U) - term(183, V)), clamp8(Y + term(454, U))};
}

// R, G, B planes (w x h, packed) of an NV21 image: each pixel takes the
// chroma pair of its 2x2 block, or the nearest one for an odd last row or
// column.
std::vector<std::vector<uint8_t>> ref_convert(const TestImage &src) {
    const uint32_t w = src.info.width, h = src.info.height;
    std::vector<std::vector<uint8_t>> rgb(3, std::vector<uint8_t>(size_t{w} * h));
    for (uint32_t y = 0; y < h; ++y) {
        // The upper limit matters for an odd height: with h = 5 there are two chroma rows, and row
        // 4 would ask for row 2, so it is held at row 1.
        const uint32_t cy = std::min(y / 2, h / 2 - 1);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t pair = std::min(x / 2, w / 2 - 1);
            // The factor 2 steps over whole V, U pairs; vu[0] is V and vu[1] is U. Swapping them
            // would exchange the red and blue contributions.
            const uint8_t *vu = src.plane(1) + size_t{cy} * src.info.uvStride + 2 * pair;
            const Rgb p = ref_pixel(src.plane(0)[size_t{y} * src.info.stride + x], vu[0], vu[1]);
            rgb[0][size_t{y} * w + x] = p.r;
            rgb[1][size_t{y} * w + x] = p.g;
            rgb[2][size_t{y} * w + x] = p.b;
        }
    }
    return rgb;
}

// Writes the visible bytes of each row and steps by the pitch, so stride padding keeps its initial
// fill. One generator runs through the planes in turn, and the salt lets tests draw different
// data.
void fill_random(TestImage &img, uint32_t salt) {
    std::mt19937 gen = testsupport::rng(salt);
    for (int p = 0; p < img.planes(); ++p) {
        uint32_t rb, rows;
        img.plane_size(p, img.info.width, img.info.height, &rb, &rows);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < rb; ++x) img.plane(p)[size_t{y} * img.pitch(p) + x] = static_cast<uint8_t>(gen());
    }
}

// Destination plane holding R, G or B (0, 1, 2) of a planar image.
int plane_of(const TestImage &dst, int rgb) { return dst.info.colorSpace == kBgrp ? 2 - rgb : rgb; }

// Compares by colour component rather than by plane number, so the same check serves RGB and BGR
// planar destinations. Vector equality also covers the size: each plane read back must hold
// exactly w x h bytes, without padding.
void expect_converted(const TestImage &src, const TestImage &dst) {
    const auto want = ref_convert(src);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(want[c], dst.read(plane_of(dst, c))) << "component " << c;
}

IA_PLATFORM_ST platform24() { return platform_record(); }

// Crop and Sobel derive from this fixture, so their tests get the same set-up and platform record.
class Colour : public ResizeTest {
  protected:
    void SetUp() override {
        ResizeTest::SetUp();
        // The returned lines are dropped on purpose: a test that later reads syslog should find
        // only what it caused itself.
        SyslogLines::get().take();
    }
    // A valid record; tests that need a bad one change a copy, because the size field must match
    // exactly (23 and 25 are both refused).
    IA_PLATFORM_ST platform = platform24();
};

// ---------------------------------------------------------------- tables

TEST(ColourTables, EntriesAreTheArithmeticShiftOfTheChromaProducts) {
    // 359 x (0 - 128) / 256 = -179.5. At the other end 359 x 127 / 256 = 178.1 becomes 178, and
    // 454 x -128 / 256 is exactly -227, so the three values cover rounding below zero, rounding
    // above zero and no rounding.
    EXPECT_EQ(-180, Table_fv1[0]);  // -179.5 rounds down, not towards zero
    EXPECT_EQ(178, Table_fv1[255]);
    EXPECT_EQ(-227, Table_fu2[0]);
    // Pairs each table with its factor as ref_pixel uses them: 359 is V into red, 88 is U into
    // green, 183 is V into green and 454 is U into blue.
    const struct {
        const std::array<int, 256> &t;
        int k;
    } tables[] = {{Table_fv1, 359}, {Table_fu1, 88}, {Table_fv2, 183}, {Table_fu2, 454}};
    for (const auto &tb : tables)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(term(tb.k, i), tb.t[size_t(i)]) << "k " << tb.k << ", i " << i;
}

TEST_F(Colour, PixelsWorkedFromTheTables) {
    // In the second row G is 128 - 43 + 92 = 177, because 183 x -128 / 256 = -91.5 floors to -92.
    // Its red and blue saturate (128 - 180 and 128 + 225), so they would say nothing about
    // rounding. The grey row has zero chroma terms and must pass Y through unchanged.
    const struct {
        uint8_t Y, V, U;
        int r, g, b;  // -1: not checked
    } cases[] = {
        {100, 255, 0, 255, 54, 0},
        {128, 0, 255, -1, 177, -1},  // 176 with a truncating division
        {128, 128, 128, 128, 128, 128},
    };
    for (IA_COLOR_SPACE_E cs : {kRgbp, kBgrp}) {
        for (const auto &c : cases) {
            // A 2 x 2 image has a single chroma pair, so its four pixels share one colour and two
            // chroma bytes describe the whole case.
            TestImage src(kNv21, 2, 2, 16), dst(cs, 2, 2, 16);
            std::memset(src.plane(0), c.Y, src.planeBytes[0]);
            src.plane(1)[0] = c.V;
            src.plane(1)[1] = c.U;
            ASSERT_EQ(0, ia_base_colorcvt(&src.info, &dst.info, &platform));
            const int want[3] = {c.r, c.g, c.b};
            for (int k = 0; k < 3; ++k) {
                if (want[k] < 0) continue;
                // The four equal bytes are the 2 x 2 plane as read back without its stride
                // padding.
                EXPECT_EQ(std::vector<uint8_t>(4, uint8_t(want[k])), dst.read(plane_of(dst, k)))
                    << "Y " << int(c.Y) << " V " << int(c.V) << " U " << int(c.U) << " component " << k;
            }
        }
    }
}

// ---------------------------------------------------------------- dispatch

TEST_F(Colour, EngineAndCpuGiveTheSameBytesOnAFullFrame) {
    // Both runs start from the same random source. Comparing engine with CPU shows that they
    // agree; comparing the engine with the reference as well catches a mistake the two might
    // share.
    for (IA_COLOR_SPACE_E cs : {kRgbp, kBgrp}) {
        TestImage src(kNv21, 1920, 1080, 1920), viaEngine(cs, 1920, 1080, 1920), viaCpu(cs, 1920, 1080, 1920);
        fill_random(src, 1);
        // The run counter keeps growing across the two colour orders, so the test looks at the
        // difference rather than the absolute value.
        const uint32_t before = counters().iveCscRun;
        ASSERT_EQ(0, ia_base_colorcvt(&src.info, &viaEngine.info, &platform));
        EXPECT_EQ(before + 1, counters().iveCscRun);
        // Calling the CPU converter directly bypasses the dispatcher, which would send a frame of
        // this size to the engine.
        ASSERT_EQ(0, YUV420_NV21_to_RGBP(&src.info, &viaCpu.info));
        for (int p = 0; p < 3; ++p) EXPECT_EQ(viaCpu.read(p), viaEngine.read(p)) << "plane " << p;
        expect_converted(src, viaEngine);
    }
}

TEST_F(Colour, SizesOutsideTheEnginesRangeOrOddGoToTheCpu) {
    // The engine is expected for even sizes inside its range. 1922 x 64 and 64 x 1082 are even but
    // just past the upper limits, 2 x 2 is even but too small, and 101 x 64, 64 x 63 and 64 x 65
    // each have one odd side.
    const struct {
        uint32_t w, h;
        bool engine;
    } cases[] = {
        {1921, 64, false}, {1922, 64, false}, {64, 63, false}, {64, 1082, false}, {101, 64, false},
        {64, 65, false},   {65, 65, false},   {64, 64, true},  {1920, 64, true},  {3, 3, false},
        {2, 2, false},     {5, 7, false},
    };
    for (const auto &c : cases) {
        // Strides are rounded to 16 so that an unaligned stride cannot be what decides the
        // outcome; the size alone selects the path.
        TestImage src(kNv21, c.w, c.h, align16(c.w)), dst(kBgrp, c.w, c.h, align16(c.w));
        fill_random(src, c.w * 7 + c.h);
        const uint32_t before = counters().iveCscRun;
        ASSERT_EQ(0, ia_base_colorcvt(&src.info, &dst.info, &platform)) << c.w << "x" << c.h;
        // The pixels are the same on either path, so the counter is what shows which one ran.
        EXPECT_EQ(before + (c.engine ? 1 : 0), counters().iveCscRun) << c.w << "x" << c.h;
        expect_converted(src, dst);
        // Bytes beyond c.w x c.h, such as the 15 padding bytes per row at width 1921, must keep
        // their fill. This catches a converter that writes whole vectors past the row end.
        for (int p = 0; p < 3; ++p) EXPECT_TRUE(dst.untouched_outside(p, c.w, c.h));
    }
}

TEST_F(Colour, OddLastRowAndColumnTakeTheNearestChromaPair) {
    // 3 / 2 = 1 in both directions, so there is one chroma pair, and the third row and column have
    // none of their own.
    TestImage src(kNv21, 3, 3, 16), dst(kRgbp, 3, 3, 16);
    const uint8_t Y[9] = {10, 60, 110, 160, 210, 20, 70, 120, 170};
    for (int y = 0; y < 3; ++y) std::memcpy(src.plane(0) + y * 16, Y + y * 3, 3);
    src.plane(1)[0] = 200;  // V
    src.plane(1)[1] = 40;   // U
    ASSERT_EQ(0, ia_base_colorcvt(&src.info, &dst.info, &platform));
    for (int i = 0; i < 9; ++i) {
        const Rgb p = ref_pixel(Y[i], 200, 40);
        // Pixel i of the packed 3 x 3 array lies in a plane with stride 16: i = 5 is row 1, column
        // 2, offset 18.
        const size_t o = size_t(i / 3) * 16 + i % 3;
        EXPECT_EQ(p.r, dst.plane(0)[o]) << "pixel " << i;
        EXPECT_EQ(p.g, dst.plane(1)[o]) << "pixel " << i;
        EXPECT_EQ(p.b, dst.plane(2)[o]) << "pixel " << i;
    }
}

// ---------------------------------------------------------------- refusals

TEST_F(Colour, BadImagesAreRefusedAndNothingIsWritten) {
    // The spoil functions capture nothing, which lets them convert to plain function pointers. The
    // line is a fragment that must occur in the log, so a case fails if the call is refused for a
    // different reason.
    struct Case {
        const char *name;
        void (*spoil)(IA_IMAGE_INFO_ST &src, IA_IMAGE_INFO_ST &dst, IA_PLATFORM_ST &pf);
        const char *line;
    };
    // The starting images are 6 x 6 with stride 16. Width 1 and height 1 are set on both images,
    // since changing one side alone would only repeat the size mismatch cases; a stride of 5 is
    // one byte short of a row.
    const Case cases[] = {
        {"width 1", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &d, IA_PLATFORM_ST &) { s.width = d.width = 1; },
         "param error!!"},
        {"height 1", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &d, IA_PLATFORM_ST &) { s.height = d.height = 1; },
         "param error!!"},
        {"destination narrower", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d, IA_PLATFORM_ST &) { d.width = 4; },
         "param error!!"},
        {"destination lower", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d, IA_PLATFORM_ST &) { d.height = 4; },
         "param error!!"},
        {"no chroma plane", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &, IA_PLATFORM_ST &) { s.addr.addr2 = 0; },
         "param error!!"},
        {"no third plane", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d, IA_PLATFORM_ST &) { d.addr.addr3 = 0; },
         "param error!!"},
        {"source stride", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &, IA_PLATFORM_ST &) { s.stride = 5; },
         "param error!!"},
        {"chroma stride", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &, IA_PLATFORM_ST &) { s.uvStride = 5; },
         "param error!!"},
        {"destination stride", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d, IA_PLATFORM_ST &) { d.stride = 5; },
         "param error!!"},
        {"source NV12", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &, IA_PLATFORM_ST &) {
             s.colorSpace = IA_COLOR_SPACE_YUV420SP; },
         "not support this colorspace convert, srcType:6, dstType:3"},
        {"destination packed", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d, IA_PLATFORM_ST &) {
             d.colorSpace = IA_COLOR_SPACE_RGB; },
         "not support this colorspace convert, srcType:7, dstType:1"},
        // A C host may store any value in the enumeration's 32 bits.
        {"source colour space 99", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &, IA_PLATFORM_ST &) {
             const uint32_t v = 99; std::memcpy(&s.colorSpace, &v, sizeof v); },
         "not support this colorspace convert, srcType:99, dstType:3"},
        {"destination colour space 99", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d, IA_PLATFORM_ST &) {
             const uint32_t v = 99; std::memcpy(&d.colorSpace, &v, sizeof v); },
         "not support this colorspace convert, srcType:7, dstType:99"},
        {"no Y plane", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &, IA_PLATFORM_ST &) { s.addr.addr1 = 0; },
         "src->addr.addr1 = "},
        {"channel 4", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &, IA_PLATFORM_ST &) { s.channel = 4; },
         "src->channel = 4."},
        {"no destination plane 1", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d, IA_PLATFORM_ST &) {
             d.addr.addr1 = 0; },
         "dst->addr.addr1 = "},
        {"platform 23 bytes", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &, IA_PLATFORM_ST &p) { p.bytes_size = 23; },
         "platform->bytes_size = 23."},
        {"platform 25 bytes", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &, IA_PLATFORM_ST &p) { p.bytes_size = 25; },
         "platform->bytes_size = 25."},
    };
    for (const Case &c : cases) {
        TestImage src(kNv21, 6, 6, 16), dst(kRgbp, 6, 6, 16);
        fill_random(src, 3);
        // Only copies of the records are spoiled. The image objects keep their real plane
        // addresses, which the check for untouched bytes below still needs.
        IA_IMAGE_INFO_ST s = src.info, d = dst.info;
        IA_PLATFORM_ST pf = platform;
        c.spoil(s, d, pf);
        EXPECT_EQ(-1, ia_base_colorcvt(&s, &d, &pf)) << c.name;
        EXPECT_TRUE(logged(c.line)) << c.name;
        // An allowed area of 0 x 0 means that the entire plane must still hold its fill.
        for (int p = 0; p < 3; ++p) EXPECT_TRUE(dst.untouched_outside(p, 0, 0)) << c.name << ", plane " << p;
    }
    TestImage src(kNv21, 6, 6, 16), dst(kRgbp, 6, 6, 16);
    EXPECT_EQ(-1, ia_base_colorcvt(nullptr, &dst.info, &platform));
    // "(nil)" is how glibc prints a null pointer with %p, so this text depends on the C library.
    EXPECT_TRUE(logged("src = (nil)."));
    EXPECT_EQ(-1, ia_base_colorcvt(&src.info, nullptr, &platform));
    EXPECT_TRUE(logged("dst = (nil)."));
    EXPECT_EQ(-1, ia_base_colorcvt(&src.info, &dst.info, nullptr));
    EXPECT_TRUE(logged("platform = (nil)."));
    // These two are reached without the dispatcher and its argument checks, so they have to refuse
    // a null image themselves.
    EXPECT_EQ(-1, cvt_colorspace_3559a(nullptr, &dst.info));
    EXPECT_EQ(-1, YUV420_NV21_to_RGBP(&src.info, nullptr));
}

// Once the size selects the engine, an unsuitable image must fail instead of quietly falling back
// to the CPU, which has no need of physical addresses.
TEST_F(Colour, AnEngineSizedImageTheEngineCannotTakeIsRefused) {
    const struct {
        const char *name;
        void (*spoil)(IA_IMAGE_INFO_ST &src, IA_IMAGE_INFO_ST &dst);
    } cases[] = {
        {"source stride not a multiple of 16", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &) { s.stride = 72; }},
        {"chroma stride not a multiple of 16", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &) { s.uvStride = 72; }},
        {"destination stride not a multiple of 16", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.stride = 72; }},
        {"no physical chroma plane", [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &) { s.addrExt.addr2 = 0; }},
        {"no physical destination plane", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.addrExt.addr3 = 0; }},
        {"unaligned physical plane", [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.addrExt.addr2 += 8; }},
    };
    for (const auto &c : cases) {
        // The stride of 80 leaves room beyond the 64 pixels, so the spoiled value 72 still holds a
        // full row and breaks only the multiple-of-16 rule (72 = 4 x 16 + 8).
        TestImage src(kNv21, 64, 64, 80), dst(kRgbp, 64, 64, 80);
        IA_IMAGE_INFO_ST s = src.info, d = dst.info;
        c.spoil(s, d);
        EXPECT_EQ(-1, ia_base_colorcvt(&s, &d, &platform)) << c.name;
        EXPECT_TRUE(logged("]param error\n")) << c.name;
        // The count is absolute: no case in this loop may have submitted a job.
        EXPECT_EQ(0u, counters().iveCscRun) << c.name;
    }
}

TEST_F(Colour, EngineFailuresFailTheCall) {
    TestImage src(kNv21, 64, 64, 64), dst(kRgbp, 64, 64, 64);
    fill_random(src, 4);
    // The argument 1 makes the next submission fail, so the conversion stops before a job exists.
    mpp_standin_fail_nth(MPP_STANDIN_OP_IVE_SUBMIT, 1);
    EXPECT_EQ(-1, ia_base_colorcvt(&src.info, &dst.info, &platform));
    EXPECT_TRUE(logged("HI_MPI_IVE_CSC failed,ret:"));
    // This time the submission has to succeed for the query to be reached, which exercises the
    // later error path.
    mpp_standin_fail_nth(MPP_STANDIN_OP_IVE_QUERY, 1);
    EXPECT_EQ(-1, ia_base_colorcvt(&src.info, &dst.info, &platform));
    EXPECT_TRUE(logged("[cvt_colorspace_3559a|"));
    for (int p = 0; p < 3; ++p) EXPECT_TRUE(dst.untouched_outside(p, 0, 0));
}

TEST_F(Colour, ABusyEngineIsPolledUntilItFinishes) {
    TestImage src(kNv21, 64, 64, 64), dst(kRgbp, 64, 64, 64);
    fill_random(src, 5);
    // The next three queries answer busy. The converter is expected to log each of those answers
    // and query again, not to give up.
    mpp_standin_set_ive_busy(3);
    ASSERT_EQ(0, ia_base_colorcvt(&src.info, &dst.info, &platform));
    int busyLines = 0;
    // In a log entry, first is the level and second the text; find(...) == 0 requires the text to
    // begin with the function's tag. The count of exactly 3 ties the log to the armed busy
    // answers.
    for (const auto &l : LogLines::get().take())
        if (l.first == g_error && l.second.find("[cvt_colorspace_3559a, ") == 0 &&
            l.second.find("]HI_MPI_IVE_Query Query timeout!\n") != std::string::npos)
            ++busyLines;
    EXPECT_EQ(3, busyLines);
    expect_converted(src, dst);
}

// ---------------------------------------------------------------- cropping

class Crop : public Colour {};

TEST_F(Crop, PackedCopiesThreeBytesAPixelToTheDestinationCorner) {
    // Strides are in bytes: 20 pixels need 60 of 64, and 12 pixels need 36 of 40, so both images
    // have padding that a wrong row step would disturb.
    TestImage src(IA_COLOR_SPACE_BGR, 20, 10, 64, 0, 0, true, 3), dst(IA_COLOR_SPACE_BGR, 12, 8, 40, 0, 0, true, 3);
    fill_random(src, 6);
    // Rectangles are x, y, width, height. The odd positions and width are allowed here because
    // packed pixels share no chroma.
    const IA_RECT_ST from{5, 2, 7, 4}, to{3, 1, 7, 4};
    ASSERT_EQ(0, ia_base_imagecut(&src.info, &from, &dst.info, &to));
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            // In bytes, the target starts at 3 x 3 = 9 and runs for 7 x 3 = 21, hence 9 to 29. The
            // source starts at 5 x 3 = 15, so target byte (9, 1) comes from source byte (15, 2).
            // The loop covers the full stride, padding included.
            const bool in = y >= 1 && y < 5 && x >= 9 && x < 30;
            const uint8_t want = in ? src.plane(0)[(y - 1 + 2) * 64 + (x - 9 + 15)] : 0xEE;
            ASSERT_EQ(want, dst.plane(0)[y * 40 + x]) << "x " << x << ", y " << y;
        }
}

TEST_F(Crop, SemiPlanarCopiesLumaAndChromaRows) {
    for (IA_COLOR_SPACE_E cs : {IA_COLOR_SPACE_YUV420SP, kNv21}) {
        // Four different strides are used, so taking the luma stride for chroma, or the source's
        // for the destination, would give wrong bytes.
        TestImage src(cs, 32, 20, 48, 64, 0, true), dst(cs, 16, 12, 32, 40, 0, true);
        fill_random(src, 7);
        const IA_RECT_ST from{6, 4, 10, 6};
        ASSERT_EQ(0, ia_base_imagecut(&src.info, &from, &dst.info, nullptr));
        // Y at (0, 0) of the destination, chroma rows from (6, 4 / 2).
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                const bool in = y < 6 && x < 10;
                ASSERT_EQ(in ? src.plane(0)[(y + 4) * 48 + x + 6] : 0xEE, dst.plane(0)[y * 32 + x]);
            }
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                // Chroma has half the rows (6 / 2 = 3, starting at 4 / 2 = 2), but the horizontal
                // offset and length stay 6 and 10 bytes: five pairs of two bytes cover ten pixels.
                const bool in = y < 3 && x < 10;
                ASSERT_EQ(in ? src.plane(1)[(y + 2) * 64 + x + 6] : 0xEE, dst.plane(1)[y * 40 + x]);
            }
    }
}

TEST_F(Crop, BadRectanglesAndOddValuesAreRefused) {
    // Source images are 32 x 20 and destinations 16 x 12. The negative size uses even numbers so
    // that the evenness check cannot be what stops it. In the INT_MAX case 2147483600 + 100 does
    // not fit a 32-bit int, so an edge test based on that sum could not be relied on. The packed
    // height of 3 fails because 18 + 3 = 21 exceeds 20, not because it is odd.
    const struct {
        const char *name;
        IA_COLOR_SPACE_E cs;
        IA_RECT_ST from, to;
        bool hasTo;
        const char *line;
    } cases[] = {
        {"top 3", kNv21, {0, 3, 8, 4}, {}, false, "srcTop:3 or srcH:4 must be even number"},
        {"height 5", kNv21, {0, 2, 8, 5}, {}, false, "srcTop:2 or srcH:5 must be even number"},
        {"left 1", kNv21, {1, 2, 8, 4}, {}, false, "srcLeft:1 or srcW:8 must be even number"},
        {"width 7", kNv21, {0, 2, 7, 4}, {}, false, "srcLeft:0 or srcW:7 must be even number"},
        {"destination left 3", IA_COLOR_SPACE_YUV420SP, {0, 0, 8, 4}, {3, 0, 8, 4}, true,
         "dstLeft:3 or dstTop:0 must be even number"},
        {"destination top 1", kNv21, {0, 0, 8, 4}, {0, 1, 8, 4}, true, "dstLeft:0 or dstTop:1 must be even number"},
        {"sizes differ", kNv21, {0, 0, 8, 4}, {0, 0, 8, 6}, true, "s32SrcWidth is not equal to s32DstWidth"},
        {"past the source's right edge", kNv21, {28, 0, 6, 4}, {}, false, "src rect (28, 0, 6, 4) in 32x20"},
        {"past the source's bottom", IA_COLOR_SPACE_RGB, {0, 18, 4, 3}, {}, false, "src rect (0, 18, 4, 3)"},
        {"negative x", IA_COLOR_SPACE_BGR, {-2, 0, 4, 4}, {}, false, "src rect (-2, 0, 4, 4)"},
        {"zero width", IA_COLOR_SPACE_BGR, {0, 0, 0, 4}, {}, false, "src rect (0, 0, 0, 4)"},
        {"negative size", kNv21, {4, 4, -2, -2}, {}, false, "src rect (4, 4, -2, -2)"},
        {"sums past INT_MAX", IA_COLOR_SPACE_RGB, {2147483600, 0, 100, 4}, {}, false, "src rect (2147483600"},
        {"past the destination", kNv21, {0, 0, 8, 4}, {12, 10, 8, 4}, true, "dst rect (12, 10, 8, 4) in 16x12"},
        {"planar RGB", IA_COLOR_SPACE_RGBP, {0, 0, 8, 4}, {}, false, "Not suppot Format: 3"},
        {"Y only", IA_COLOR_SPACE_ONLY_Y, {0, 0, 8, 4}, {}, false, "Not suppot Format: 0"},
    };
    for (const auto &c : cases) {
        TestImage src(c.cs, 32, 20, 128, 64, 0, true, 3), dst(c.cs, 16, 12, 64, 64, 0, true, 3);
        // Without hasTo the target rectangle is null, which selects the destination's top left
        // corner.
        ASSERT_EQ(-1, ia_base_imagecut(&src.info, &c.from, &dst.info, c.hasTo ? &c.to : nullptr)) << c.name;
        EXPECT_TRUE(logged(c.line)) << c.name;
        for (int p = 0; p < dst.planes(); ++p) EXPECT_TRUE(dst.untouched_outside(p, 0, 0)) << c.name;
    }
}

TEST_F(Crop, MissingPlanesAndShortStridesAreRefused) {
    // The short strides miss by one byte: a packed row of 32 pixels needs 96, and a 16-pixel
    // chroma row needs 16.
    const struct {
        const char *name;
        IA_COLOR_SPACE_E cs;
        void (*spoil)(IA_IMAGE_INFO_ST &src, IA_IMAGE_INFO_ST &dst);
    } cases[] = {
        {"no source chroma", kNv21, [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &) { s.addr.addr2 = 0; }},
        {"no destination chroma", kNv21, [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.addr.addr2 = 0; }},
        {"no destination plane", IA_COLOR_SPACE_RGB, [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.addr.addr1 = 0; }},
        {"packed stride below 3 bytes a pixel", IA_COLOR_SPACE_RGB,
         [](IA_IMAGE_INFO_ST &s, IA_IMAGE_INFO_ST &) { s.stride = 95; }},
        {"chroma stride below the width", kNv21, [](IA_IMAGE_INFO_ST &, IA_IMAGE_INFO_ST &d) { d.uvStride = 15; }},
    };
    for (const auto &c : cases) {
        TestImage src(c.cs, 32, 20, 128, 64, 0, true, 3), dst(c.cs, 16, 12, 64, 64, 0, true, 3);
        IA_IMAGE_INFO_ST s = src.info, d = dst.info;
        c.spoil(s, d);
        const IA_RECT_ST from{0, 0, 8, 4};
        EXPECT_EQ(-1, ia_base_imagecut(&s, &from, &d, nullptr)) << c.name;
        EXPECT_TRUE(logged("] param is error.")) << c.name;
        for (int p = 0; p < dst.planes(); ++p) EXPECT_TRUE(dst.untouched_outside(p, 0, 0)) << c.name;
    }
    TestImage src(kNv21, 32, 20, 32, 32, 0, true);
    const IA_RECT_ST from{0, 0, 8, 4};
    EXPECT_EQ(-1, ia_base_imagecut(&src.info, &from, nullptr, nullptr));
    EXPECT_TRUE(logged("pstDst = (nil)."));
    // The source record doubles as the destination, since these two calls must fail on the other,
    // null argument.
    EXPECT_EQ(-1, ia_base_imagecut(&src.info, nullptr, &src.info, nullptr));
    EXPECT_EQ(-1, ia_base_imagecut(nullptr, &from, &src.info, nullptr));
}

// ---------------------------------------------------------------- Sobel

class Sobel : public Colour {
  protected:
    // A Y-only image in media memory, 16-byte aligned, pixel (x, y) = f.
    static std::unique_ptr<TestImage> picture(uint32_t w, uint32_t h, int (*f)(uint32_t x, uint32_t y)) {
        // The stride is rounded up because the Sobel call refuses one that is not a multiple of
        // 16. The caller owns the image and must keep it alive while using its record.
        auto img = std::make_unique<TestImage>(IA_COLOR_SPACE_ONLY_Y, w, h, align16(w));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) img->plane(0)[size_t{y} * img->info.stride + x] = uint8_t(f(x, y));
        return img;
    }
};

TEST_F(Sobel, FiguresWorkedByHandFromTheL1Magnitude) {
    // The expected figure is the sum of |gx| + |gy| over the pixels that reach the threshold of 8,
    // divided by 2 x width x height. For the 16 x 16 case that is 2 rows x 16 x 1020 / 512 =
    // 63.75.
    const struct {
        const char *name;
        uint32_t w, h;
        IA_RECT_ST rect;
        int (*f)(uint32_t, uint32_t);
        float want;
    } cases[] = {
        // |gx| = 4 x 100 on the two columns beside the step, 0 elsewhere:
        // 32 rows x 800 / (2 x 32 x 32).
        {"step of 100", 32, 32, {0, 0, 32, 32}, [](uint32_t x, uint32_t) { return x < 16 ? 0 : 100; }, 12.5f},
        // Odd sides round down: the same 32 x 32 is measured.
        {"odd rectangle", 48, 40, {0, 0, 33, 33}, [](uint32_t x, uint32_t) { return x < 16 ? 0 : 100; }, 12.5f},
        // A ramp of 1 a column: 8 inside, 4 (below the threshold) at the two
        // edge columns: 30 x 8 / (2 x 32) a row.
        {"ramp of 1", 32, 16, {0, 0, 32, 16}, [](uint32_t x, uint32_t) { return int(x); }, 3.75f},
        // A ramp of 1 every second column gives 4 everywhere: all below 8.
        {"ramp below the threshold", 32, 16, {0, 0, 32, 16}, [](uint32_t x, uint32_t) { return int(x / 2); }, 0.0f},
        // A horizontal step of 255 on a 16 x 16 image: |gy| = 1020 on rows 7, 8.
        {"smallest image", 16, 16, {0, 0, 16, 16}, [](uint32_t, uint32_t y) { return y < 8 ? 0 : 255; },
         2 * 16 * 1020.0f / (2 * 16 * 16)},
    };
    for (const auto &c : cases) {
        auto img = picture(c.w, c.h, c.f);
        // -1 cannot be a real figure, as the sum has no negative terms, so it shows whether the
        // output was written.
        float out = -1.0f;
        ASSERT_EQ(0, ia_base_sobel(&img->info, &c.rect, &platform, &out)) << c.name;
        EXPECT_FLOAT_EQ(c.want, out) << c.name;
    }
    // Five cases and five runs: even the flat result 0 must come from the engine, not from a
    // shortcut.
    EXPECT_EQ(5u, counters().iveMagAndAngRun);
}

TEST_F(Sobel, TheLargestRectangleHasTheLargestSum) {
    // Stripes two columns wide: |gx| = 4 x 255 on every column but the
    // first and the last (replicated edges), gy = 0; the sum, 1024 x 1918 x
    // 1020 = 2,003,189,760, is near the bound of a 32-bit int.
    auto img = picture(1920, 1024, [](uint32_t x, uint32_t) { return ((x >> 1) & 1) ? 255 : 0; });
    float out = -1.0f;
    const IA_RECT_ST rect{0, 0, 1920, 1024};
    ASSERT_EQ(0, ia_base_sobel(&img->info, &rect, &platform, &out));
    // The height cancels out: a row adds 1918 x 1020 and is divided by 2 x 1920, giving 509.46875.
    // A sum that had overflowed would miss this by far.
    EXPECT_FLOAT_EQ(float(1918.0 * 1020 / (2 * 1920)), out);
}

TEST_F(Sobel, RectanglesTheEngineCannotTakeAreRefused) {
    // For the two upper limits the image is made larger than the rectangle (1936 wide, 1040 high),
    // so the engine's limit is what refuses it and not the image border. 17 x 15 shows that one
    // side under 16 is enough.
    const struct {
        const char *name;
        uint32_t w, h;
        IA_RECT_ST rect;
        const char *line;
    } cases[] = {
        {"1921 wide", 1936, 32, {0, 0, 1921, 32}, "input w, h(1921, 32), allowed(1920, 1024)"},
        {"1025 high", 32, 1040, {0, 0, 32, 1025}, "input w, h(32, 1025), allowed(1920, 1024)"},
        {"x = 1", 64, 32, {1, 0, 32, 32}, "ix:1, iy:0"},
        {"y = 2", 64, 32, {0, 2, 32, 16}, "ix:0, iy:2"},
        {"15 x 15", 32, 32, {0, 0, 15, 15}, "input w, h(15, 15)"},
        {"17 x 15", 32, 32, {0, 0, 17, 15}, "input w, h(17, 15)"},
        {"wider than the image", 32, 32, {0, 0, 48, 32}, "input w, h(48, 32)"},
        {"higher than the image", 32, 32, {0, 0, 32, 34}, "input w, h(32, 34)"},
        {"negative", 32, 32, {0, 0, -32, 32}, "input w, h(-32, 32)"},
    };
    for (const auto &c : cases) {
        auto img = picture(c.w, c.h, [](uint32_t x, uint32_t) { return int(x); });
        float out = -1.0f;
        EXPECT_EQ(-1, ia_base_sobel(&img->info, &c.rect, &platform, &out)) << c.name;
        EXPECT_TRUE(logged(c.line)) << c.name;
        EXPECT_EQ(-1.0f, out) << c.name;
    }
    auto img = picture(32, 32, [](uint32_t x, uint32_t) { return int(x); });
    const IA_RECT_ST rect{0, 0, 32, 32};
    // Here the rectangle is good and the image is not. An offset of 4 breaks the address
    // alignment, and a stride of 40 still holds 32 pixels but is not a multiple of 16.
    const struct {
        const char *name;
        void (*spoil)(IA_IMAGE_INFO_ST &);
    } images[] = {
        {"no physical plane", [](IA_IMAGE_INFO_ST &i) { i.addrExt.addr1 = 0; }},
        {"unaligned physical plane", [](IA_IMAGE_INFO_ST &i) { i.addrExt.addr1 += 4; }},
        {"unaligned virtual plane", [](IA_IMAGE_INFO_ST &i) { i.addr.addr1 += 4; }},
        {"stride not a multiple of 16", [](IA_IMAGE_INFO_ST &i) { i.stride = 40; }},
    };
    for (const auto &c : images) {
        IA_IMAGE_INFO_ST info = img->info;
        c.spoil(info);
        float out = -1.0f;
        EXPECT_EQ(-1, ia_base_sobel(&info, &rect, &platform, &out)) << c.name;
        EXPECT_TRUE(logged("fqe param error")) << c.name;
    }
    float out = -1.0f;
    IA_PLATFORM_ST pf = platform;
    pf.bytes_size = 23;
    EXPECT_EQ(-1, ia_base_sobel(&img->info, &rect, &pf, &out));
    EXPECT_EQ(-1, ia_base_sobel(&img->info, &rect, &platform, nullptr));
    EXPECT_EQ(-1, ia_base_sobel(&img->info, nullptr, &platform, &out));
    EXPECT_EQ(-1, ia_base_sobel(nullptr, &rect, &platform, &out));
    EXPECT_TRUE(logged("[ia_base_sobel|"));
    EXPECT_EQ(-1.0f, out);
    // Covers the whole test: none of the refused calls above may have reached the engine.
    EXPECT_EQ(0u, counters().iveMagAndAngRun);
}

TEST_F(Sobel, EngineFailuresLeaveTheFigureAndNoBlock) {
    auto img = picture(32, 32, [](uint32_t x, uint32_t) { return x < 16 ? 0 : 100; });
    const IA_RECT_ST rect{0, 0, 32, 32};
    // One failure for each chip service the call depends on: submitting, querying, allocating the
    // result memory and flushing the cache.
    const struct {
        mpp_standin_op op;
        const char *line;
    } cases[] = {
        {MPP_STANDIN_OP_IVE_SUBMIT, "HI_MPI_IVE_MagAndAng failed, ret:"},
        {MPP_STANDIN_OP_IVE_QUERY, "[sobel_ive|"},
        {MPP_STANDIN_OP_MMZ_ALLOC, "createiveimage failed, ret:"},
        {MPP_STANDIN_OP_FLUSH_CACHE, "HI_MPI_SYS_MmzFlushCache failed"},
    };
    mpp_standin_live before;
    // Taken after the picture was allocated, so its memory is part of the baseline and a
    // difference later can only come from the Sobel calls.
    const uint32_t liveBefore = mpp_standin_get_live(&before);
    for (const auto &c : cases) {
        mpp_standin_fail_nth(c.op, 1);
        float out = -1.0f;
        EXPECT_EQ(-1, ia_base_sobel(&img->info, &rect, &platform, &out)) << c.line;
        EXPECT_TRUE(logged(c.line)) << c.line;
        EXPECT_EQ(-1.0f, out) << c.line;
        // An early return that skipped releasing the call's own memory would raise this number.
        // The live report is built only when the comparison fails.
        EXPECT_EQ(liveBefore, mpp_standin_get_live(nullptr)) << chip_text(mpp_standin_live_report);
    }
    // The failed allocation also went to syslog.
    bool emerg = false;
    // Level 0 is LOG_EMERG in syslog. The loop searches all captured lines because the other
    // failures may have logged there too.
    for (const auto &l : SyslogLines::get().take())
        emerg |= l.first == 0 && l.second.find("HI_MPI_SYS_MmzAlloc failed status:") != std::string::npos;
    EXPECT_TRUE(emerg);
    // Afterwards the engine works again.
    float out = -1.0f;
    // Success with the usual 12.5 shows that no armed fault is left over and that the earlier
    // failures did not block the engine.
    ASSERT_EQ(0, ia_base_sobel(&img->info, &rect, &platform, &out));
    EXPECT_FLOAT_EQ(12.5f, out);
}

TEST_F(Sobel, ABusyEngineIsPolledUntilItFinishes) {
    auto img = picture(32, 32, [](uint32_t x, uint32_t) { return x < 16 ? 0 : 100; });
    const IA_RECT_ST rect{0, 0, 32, 32};
    mpp_standin_set_ive_busy(2);
    float out = -1.0f;
    ASSERT_EQ(0, ia_base_sobel(&img->info, &rect, &platform, &out));
    EXPECT_FLOAT_EQ(12.5f, out);
    int busyLines = 0;
    for (const auto &l : LogLines::get().take())
        if (l.second.find("[sobel_ive|") == 0 && l.second.find("]HI_MPI_IVE_Query timeout!!\n") != std::string::npos)
            ++busyLines;
    // One line for each of the two armed busy answers; the figure above is still 12.5, so waiting
    // does not alter the result.
    EXPECT_EQ(2, busyLines);
}

}  // namespace
