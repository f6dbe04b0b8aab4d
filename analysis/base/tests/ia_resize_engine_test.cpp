// Resize entry points on the software chip: dispatch between CPU and
// engines, letterbox geometry, the VGS copy path, batches, the shared pool,
// engine failures, the IVE image helpers, and the faults the entry points
// must not have.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ia_base_resize.h"
#include "ia_base_resize_internal.h"
#include "ia_platform_3519a.h"
#include "resize_fixture.h"

namespace {

using namespace iatest;

constexpr IA_COLOR_SPACE_E kNv21 = IA_COLOR_SPACE_YUV420SP_VU;
constexpr IA_COLOR_SPACE_E kY = IA_COLOR_SPACE_ONLY_Y;

// Every plane of dst's w x h top-left part against `expect`, within tol,
// and nothing outside it written.
void expect_picture(const TestImage &src, const TestImage &dst, uint32_t w, uint32_t h,
                    std::vector<uint8_t> (*expect)(const TestImage &, int, uint32_t, uint32_t), int tol) {
    // The plane count comes from the source, so the destination must have at least as many planes.
    // w and h are the size of the picture in luma samples and go unchanged to every plane. A tol
    // of 0 asks for equal bytes, as the CPU cases do. The engine cases pass 1.
    for (int p = 0; p < src.planes(); ++p) {
        EXPECT_LE(max_diff(expect(src, p, w, h), dst.read(p, w, h)), tol) << "plane " << p;
        EXPECT_TRUE(dst.untouched_outside(p, w, h)) << "plane " << p;
    }
}

TEST(ResizeGeometry, KeepAspectFitsThePictureAndRoundsTheScaledSideDownToEven) {
    // The smaller of the two ratios scales both sides. For 999x1000 into 500x400 that is 0.4, so
    // the width 399.6 becomes 398. For 4000x31 into 960x544 it is 0.24, so the height 7.44 becomes
    // 6. In the last row the minimum of 2 gives way to a destination that is itself one row high.
    const struct {
        uint32_t sw, sh, dw, dh, w, h;
    } cases[] = {
        {1920, 1080, 960, 544, 960, 540}, {1080, 1920, 960, 544, 306, 544}, {1920, 1080, 416, 416, 416, 234},
        {100, 100, 64, 32, 32, 32},       {999, 1000, 500, 400, 398, 400},  {1000, 333, 500, 500, 500, 166},
        {64, 64, 64, 64, 64, 64},
        // Extreme aspect ratios: the scaled side is never below 2.
        {2, 4000, 960, 544, 2, 544},      {4000, 1, 960, 544, 960, 2},      {4000, 8, 960, 544, 960, 2},
        {4000, 31, 960, 544, 960, 6},     {8, 4000, 960, 544, 2, 544},      {4000, 1, 960, 1, 960, 1},
    };
    for (const auto &c : cases) {
        uint32_t w, h;
        ia_resize::keep_aspect_size(c.sw, c.sh, c.dw, c.dh, &w, &h);
        EXPECT_EQ(c.w, w) << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh;
        EXPECT_EQ(c.h, h) << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh;
    }
}

class Engine : public EngineTest {};

TEST_F(Engine, LetterboxLandsTopLeftAndLeavesTheRest) {
    const struct {
        uint32_t sw, sh, w, h;
    } cases[] = {{1920, 1080, 960, 540}, {1080, 1920, 306, 544}};
    for (const auto &c : cases) {
        // The source stride is rounded up to a multiple of 16 (1080 becomes 1088), which keeps
        // both pictures off the copy path that other strides take.
        TestImage src(kNv21, c.sw, c.sh, (c.sw + 15) / 16 * 16), dst(kNv21, 960, 544, 960);
        src.fill_smooth();
        ASSERT_EQ(0, ia_base_resize(&src.info, &dst.info, &platform));
        expect_picture(src, dst, c.w, c.h, exact_plane, 1);
    }
    // The counter runs on over both passes of the loop. Two tasks mean that one VGS task scales
    // the luma and chroma of a picture together.
    EXPECT_EQ(2u, counters().vgsTasksRun);
}

TEST_F(Engine, StretchFillsTheWholeDestination) {
    // The two sides shrink by different factors, 3.33 and 1.875. Keeping the aspect would give a
    // 96x54 picture, so a check over 96x96 tells the two entries apart.
    TestImage src(kNv21, 320, 180, 320), dst(kNv21, 96, 96, 96);
    src.fill_smooth();
    ASSERT_EQ(0, ia_base_resize_nts(&src.info, &dst.info, &platform));
    expect_picture(src, dst, 96, 96, exact_plane, 1);
}

TEST_F(Engine, SmallImagesGoToTheCpuAndOthersToTheEngines) {
    // The limit is 32 on each side of the source: 31 on either side sends an image to the CPU and
    // 32x32 is enough for an engine. The destination has no part in the choice, since it is 16x16
    // throughout.
    const struct {
        IA_COLOR_SPACE_E cs;
        uint32_t w, h;
        bool engine;
    } cases[] = {{kNv21, 31, 400, false}, {kNv21, 400, 31, false}, {kNv21, 32, 32, true},
                 {kY, 31, 40, false},     {kY, 32, 32, true},       {IA_COLOR_SPACE_RGBP, 40, 20, false},
                 {IA_COLOR_SPACE_RGBP, 48, 32, true}};
    for (const auto &c : cases) {
        TestImage src(c.cs, c.w, c.h, (c.w + 15) / 16 * 16), dst(c.cs, 16, 16, 16);
        src.fill_smooth();
        // The counters add up over the cases, so each case is judged by the difference between two
        // snapshots.
        const mpp_standin_counters before = counters();
        ASSERT_EQ(0, ia_base_resize_nts(&src.info, &dst.info, &platform)) << c.w << "x" << c.h;
        const mpp_standin_counters after = counters();
        // VGS and IVE runs are added together because the case asks whether an engine was used,
        // not which one. A planar RGB image counts once, although it has three planes.
        const uint32_t engineRuns =
            after.vgsTasksRun - before.vgsTasksRun + after.iveResizeImages - before.iveResizeImages;
        EXPECT_EQ(c.engine ? 1u : 0u, engineRuns) << c.w << "x" << c.h;
        // The two paths are held to different standards. The CPU must reproduce cpu_plane byte for
        // byte, while an engine may be one step away from the exact result.
        if (!c.engine) expect_picture(src, dst, 16, 16, cpu_plane, 0);
        else expect_picture(src, dst, 16, 16, exact_plane, 1);
    }
}

TEST_F(Engine, VgsAndCpuAgreeWithinOneOnSmoothPictures) {
    TestImage src(kNv21, 200, 120, 208), dst(kNv21, 96, 64, 96);
    src.fill_smooth();
    ASSERT_EQ(0, ia_base_resize_nts(&src.info, &dst.info, &platform));
    // The 200x120 source is large enough for the engine, yet it is compared with the CPU result.
    // This bounds the visible change when an image crosses the size limit and takes the other
    // path.
    expect_picture(src, dst, 96, 64, cpu_plane, 1);
}

TEST_F(Engine, IveStretchesEvenWhenTheAspectIsToBeKept) {
    for (IA_COLOR_SPACE_E cs : {kY, IA_COLOR_SPACE_BGRP}) {
        // Keeping the aspect of 64x48 in 40x40 would give 40x30. The check over the full 40x40
        // therefore fails if this path ever starts to letterbox.
        TestImage src(cs, 64, 48, 64), dst(cs, 40, 40, 48);
        src.fill_smooth();
        ASSERT_EQ(0, ia_base_resize(&src.info, &dst.info, &platform));
        expect_picture(src, dst, 40, 40, cpu_plane, 1);
    }
    // One image for each colour space: the three planes of the BGRP picture go through as a single
    // IVE image.
    EXPECT_EQ(2u, counters().iveResizeImages);
}

TEST_F(Engine, IveBusyAnswersAreWaitedOut) {
    // The next three queries answer busy. The call has to ask again until the task is done and
    // still return 0, even though it logs a timeout line on the way.
    mpp_standin_set_ive_busy(3);
    TestImage src(kY, 64, 48, 64), dst(kY, 32, 32, 32);
    src.fill_smooth();
    ASSERT_EQ(0, ia_base_resize_nts(&src.info, &dst.info, &platform));
    EXPECT_EQ(3u, counters().iveBusyAnswers);
    EXPECT_TRUE(logged("HI_MPI_IVE_Query Query timeout!"));
    expect_picture(src, dst, 32, 32, exact_plane, 1);
}

TEST_F(Engine, StrideNotAMultipleOf16TakesTheCopyPath) {
    // Both sources hold the same 992x64 picture. 1000 leaves a remainder of 8 when divided by 16,
    // while 1008 is 63 times 16, so only the first one has to be copied before scaling.
    TestImage copied(kNv21, 992, 64, 1000), inPlace(kNv21, 992, 64, 1008);
    copied.fill_smooth();
    inPlace.fill_smooth();
    TestImage a(kNv21, 480, 32, 480), b(kNv21, 480, 32, 480);
    ASSERT_EQ(0, ia_base_resize_nts(&copied.info, &a.info, &platform));
    EXPECT_TRUE(logged("stride:1000, addrExt.addr1:"));
    ASSERT_EQ(0, ia_base_resize_nts(&inPlace.info, &b.info, &platform));
    // The line logged by the first call contains this text as well, so the check depends on the
    // earlier logged call having used up the lines it looked through.
    EXPECT_FALSE(logged("stride:"));
    // The copy must not change the result, so the two outputs are compared with each other byte
    // for byte and no tolerance is given.
    for (int p = 0; p < 2; ++p) EXPECT_EQ(b.read(p), a.read(p)) << "plane " << p;
}

TEST_F(Engine, ChipBatchesTakeOneToEightImages) {
    std::vector<TestImage> srcs, dsts;
    // With room for nine reserved, emplace_back does not reallocate, so the images stay where they
    // were built.
    srcs.reserve(9);
    dsts.reserve(9);
    for (int i = 0; i < 9; ++i) {
        srcs.emplace_back(kNv21, 32, 32, 32);
        dsts.emplace_back(kNv21, 16, 16, 16);
    }
    std::vector<IA_IMAGE_INFO_ST> s, d;
    for (int i = 0; i < 9; ++i) {
        s.push_back(srcs[i].info);
        d.push_back(dsts[i].info);
    }
    EXPECT_EQ(-1, resize_bilinear_3559a_batch(s.data(), d.data(), 9, &platform, 0));
    EXPECT_TRUE(logged("param error, batchnum:9"));
    EXPECT_EQ(0, resize_bilinear_3559a_batch(s.data(), d.data(), 8, &platform, 0));
    // Eight tasks in total also show that the refused batch of nine ran none of its images, not
    // even the first eight.
    EXPECT_EQ(8u, counters().vgsTasksRun);
    // Changing the colour space of the sources leads the same entry to its checks for luma images,
    // which refuse nine as well.
    for (auto &img : s) img.colorSpace = kY;
    EXPECT_EQ(-1, resize_bilinear_3559a_batch(s.data(), d.data(), 9, &platform, 0));
    EXPECT_TRUE(logged("param error"));
    EXPECT_EQ(-1, resize_bilinear_3559a_batch(s.data(), d.data(), 0, &platform, 0));
    EXPECT_TRUE(logged("input param error!"));
}

TEST_F(Engine, BatchEntriesScaleEveryPairInOrder) {
    // The three pairs take three different paths in one call: 16x16 goes to the CPU, the 64x64
    // NV21 image to VGS and the 48x48 luma image to IVE. The tolerances below follow from that.
    TestImage s0(kNv21, 16, 16, 16), s1(kNv21, 64, 64, 64), s2(kY, 48, 48, 48);
    TestImage d0(kNv21, 8, 8, 16), d1(kNv21, 32, 32, 32), d2(kY, 24, 24, 32);
    for (TestImage *t : {&s0, &s1, &s2}) t->fill_smooth();
    IA_IMAGE_INFO_ST s[] = {s0.info, s1.info, s2.info}, d[] = {d0.info, d1.info, d2.info};
    ASSERT_EQ(0, ia_base_resize_batch(s, d, 3, &platform));
    expect_picture(s0, d0, 8, 8, cpu_plane, 0);
    expect_picture(s1, d1, 32, 32, exact_plane, 1);
    expect_picture(s2, d2, 24, 24, exact_plane, 1);
    // An empty batch succeeds here, whereas resize_bilinear_3559a_batch refuses a count of 0.
    EXPECT_EQ(0, ia_base_resize_batch(s, d, 0, &platform));
}

// Engine failures: each is reported, and the chip is left with nothing
// open or taken (the fixture checks).
TEST_F(Engine, EngineFailuresAreReportedAndCleanedUp) {
    // Colour space and stride steer each case to the call that is to fail. NV21 with stride 64 is
    // scaled in place by VGS, stride 72 (remainder 8 by 16) needs a pool block for the copy, and a
    // luma image goes to IVE. For MMZ_ALLOC, nth tells the source copy (1) from the assist memory
    // (2).
    const struct {
        const char *name;
        mpp_standin_op op;
        uint32_t nth;
        IA_COLOR_SPACE_E cs;
        uint32_t stride;
        const char *line;
    } cases[] = {
        {"VGS job not begun", MPP_STANDIN_OP_VGS_BEGIN_JOB, 1, kNv21, 64, "HI_MPI_VGS_BeginJob failed"},
        {"VGS task refused", MPP_STANDIN_OP_VGS_ADD_TASK, 1, kNv21, 64, "HI_MPI_VGS_AddScaleTask failed"},
        {"VGS job not ended", MPP_STANDIN_OP_VGS_END_JOB, 1, kNv21, 64, "HI_MPI_VGS_EndJob failed"},
        {"no pool block", MPP_STANDIN_OP_VB_GET_BLOCK, 1, kNv21, 72, "HI_MPI_VB_GetBlock failed!, j:0"},
        {"no pool block mapping", MPP_STANDIN_OP_MMAP, 1, kNv21, 72, "HI_MPI_SYS_Mmap failed"},
        {"no IVE source copy", MPP_STANDIN_OP_MMZ_ALLOC, 1, kY, 64, "HI_MPI_SYS_MmzAlloc failed status:"},
        {"no IVE assist memory", MPP_STANDIN_OP_MMZ_ALLOC, 2, kY, 64, "HI_MPI_SYS_MmzAlloc failed status:"},
        {"IVE copy not flushed", MPP_STANDIN_OP_FLUSH_CACHE, 1, kY, 64, "HI_MPI_SYS_MmzFlushCache failed"},
        {"IVE task refused", MPP_STANDIN_OP_IVE_SUBMIT, 1, kY, 64, "HI_MPI_IVE_Resize failed,ret:"},
        {"IVE query failed", MPP_STANDIN_OP_IVE_QUERY, 1, kY, 64, "HI_MPI_IVE_Query failed"},
    };
    for (const auto &c : cases) {
        TestImage src(c.cs, 64, 48, c.stride), dst(c.cs, 32, 32, 32);
        mpp_standin_fail_nth(c.op, c.nth);
        // Any negative result counts as a failure here. Folding it to -1 leaves the exact error
        // code open.
        EXPECT_EQ(-1, ia_base_resize_nts(&src.info, &dst.info, &platform) < 0 ? -1 : 0) << c.name;
        EXPECT_TRUE(logged(c.line)) << c.name;
        mpp_standin_live live;
        mpp_standin_get_live(&live);
        // The counts are unsigned, so a sum of 0 means that each of them is 0. Pools are left out
        // of the sum because the shared pool belongs to init and deinit and outlives a single
        // resize.
        EXPECT_EQ(0u, live.vgsJobs + live.vbBlocksTaken + live.mappings + live.iveHandles) << c.name;
        mpp_standin_reset();
    }
}

TEST(ResizePool, SharedByEveryUserAndReleasedByTheLast) {
    struct Guard : ResizeTest {
        void TestBody() override {}
    };
    mpp_standin_reset();
    // The second user asks for a larger geometry than the first. Its init must still join the
    // existing pool instead of making another one.
    IA_PLATFORM_ST first = platform_record(64, 64), second = platform_record(128, 128);
    setLogFunc(capture_sink);
    LogLines::get().take();
    ASSERT_EQ(0, ia_base_resize_init(&first));
    const uint32_t pool = gSrcVBHandle;
    ASSERT_EQ(0, ia_base_resize_init(&second));
    EXPECT_EQ(pool, gSrcVBHandle);
    // gInitFlag counts users and is more than a yes or no: each successful init adds one, and the
    // pool is released when the last user has gone.
    EXPECT_EQ(2, gInitFlag);
    mpp_standin_live live;
    mpp_standin_get_live(&live);
    EXPECT_EQ(1u, live.pools);
    // The user that came second leaves first. The pool has to survive this, because the first user
    // still holds it.
    ASSERT_EQ(0, ia_base_resize_deinit(&second));
    mpp_standin_get_live(&live);
    EXPECT_EQ(1u, live.pools);
    EXPECT_EQ(pool, gSrcVBHandle);
    ASSERT_EQ(0, ia_base_resize_deinit(&first));
    mpp_standin_get_live(&live);
    EXPECT_EQ(0u, live.pools);
    EXPECT_EQ(MPP_VB_INVALID_POOLID, gSrcVBHandle);
    // The log is read once at the end, so the counts cover both inits and both deinits. One
    // creation line and one release line show that the other two calls touched no pool.
    int made = 0, released = 0;
    for (const auto &l : LogLines::get().take()) {
        made += l.second.find("gSrcVBHandle=") != std::string::npos && l.second.find("size:") != std::string::npos;
        released += l.second.find(", release") != std::string::npos;
    }
    EXPECT_EQ(1, made);
    EXPECT_EQ(1, released);
    // A plain TEST has no fixture teardown, so the log sink is removed by hand before the next
    // test runs.
    setLogFunc(nullptr);
}

class Pool : public ResizeTest {};

TEST_F(Pool, RefusedGeometriesAndPlatformRecords) {
    IA_PLATFORM_ST p = platform_record(8193, 64);
    EXPECT_EQ(-1, ia_base_resize_init(&p));
    EXPECT_TRUE(logged("w:8193, h:64"));
    p = platform_record(64, 0);
    EXPECT_EQ(-1, ia_base_resize_init(&p));
    mpp_standin_fail_nth(MPP_STANDIN_OP_VB_CREATE_POOL, 1);
    p = platform_record();
    EXPECT_EQ(-1, ia_base_resize_init(&p));
    EXPECT_TRUE(logged("HI_MPI_VB_CreatePool failed."));
    // A failed init must not count as a user. Otherwise the next successful init would find a
    // count of 1 and take the pool for already made.
    EXPECT_EQ(0, gInitFlag);

    // A platform record of another size is refused by every entry.
    TestImage src(kNv21, 16, 16, 16), dst(kNv21, 8, 8, 8);
    // One byte less and one byte more than the accepted size: a longer record is refused just like
    // a shorter one, so the comparison is for equality.
    for (uint32_t size : {23u, 25u}) {
        p.bytes_size = size;
        EXPECT_EQ(-1, ia_base_resize_init(&p));
        EXPECT_EQ(-1, ia_base_resize_deinit(&p));
        EXPECT_EQ(-1, ia_base_resize(&src.info, &dst.info, &p));
        EXPECT_EQ(-1, ia_base_resize_nts(&src.info, &dst.info, &p));
        EXPECT_EQ(-1, ia_base_resize_batch(&src.info, &dst.info, 1, &p));
        EXPECT_EQ(-1, ia_base_resize_batch_nts(&src.info, &dst.info, 1, &p));
        EXPECT_EQ(-1, ia_base_resize_cpu_neon(&src.info, &dst.info, &p));
    }
    // A written area of 0x0 leaves nothing exempt, so this checks that no byte of the luma plane
    // has changed.
    EXPECT_TRUE(dst.untouched_outside(0, 0, 0));
    EXPECT_EQ(-1, ia_base_resize_init(nullptr));
}

// ---------------------------------------------------------------- the faults
// the entry points must not have: one case each.

struct Mended {
    // The name becomes the suffix of the test name, so it must be unique in the table and may hold
    // only characters that GoogleTest accepts there.
    const char *name;
    // The bodies are free lambdas and not members of the fixture, so the running fixture is handed
    // in. Cases that check the log reach logged through it.
    std::function<void(ResizeTest &)> run;
};

class MendedFaults : public ResizeTest, public ::testing::WithParamInterface<Mended> {
  public:
    // This empty body is a placeholder. The class that TEST_P generates below overrides it and
    // runs the table entry.
    void TestBody() override {}
};

// Holds the engine for one case.
struct EngineRef {
    IA_PLATFORM_ST platform = platform_record();
    // EXPECT is used because a fatal assertion returns from the function and cannot stand in a
    // constructor or destructor. Cases declare the holder before their images, so it is destroyed
    // after them and the engine is still up while they exist.
    EngineRef() { EXPECT_EQ(0, ia_base_resize_init(&platform)); }
    ~EngineRef() { EXPECT_EQ(0, ia_base_resize_deinit(&platform)); }
};

// A plane held in a vector of exactly its size, so a read past it is caught
// by the address sanitizer. Its single column (row) must scale as a plane
// of two equal columns (rows) does.
void expect_single_sample_replicated(int sw, int sh, int dw, int dh) {
    std::vector<uint8_t> src(size_t(sw) * sh);
    // The samples differ strongly and still fit a byte: five of them are 40, 90, 140, 190 and 240.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(40 + 50 * i);
    const int w2 = sw == 1 ? 2 : sw, h2 = sh == 1 ? 2 : sh;
    std::vector<uint8_t> doubled(size_t(w2) * h2);
    // The remainder maps the added second row or column back to sample 0. On a side longer than
    // one the index is already below the length, so it stays as it is.
    for (int y = 0; y < h2; ++y)
        for (int x = 0; x < w2; ++x) doubled[size_t(y) * w2 + x] = src[size_t(y % sh) * sw + x % sw];
    std::vector<uint8_t> expect(size_t(dw) * dh);
    // Between two equal neighbours every weight gives the same value, so the doubled plane yields
    // the right answer without reading beyond a single sample.
    ASSERT_EQ(0, resize_bilinear(doubled.data(), w2, h2, w2, expect.data(), dw, dh, dw, 1));
    for (auto fn : {&resize_bilinear, &resize_bilinear_neon}) {
        std::vector<uint8_t> dst(size_t(dw) * dh);
        ASSERT_EQ(0, fn(src.data(), sw, sh, sw, dst.data(), dw, dh, dw, 1));
        EXPECT_EQ(expect, dst);
    }
}

const Mended kMended[] = {
    {"SourceOnePixelWide",
     [](ResizeTest &) {
         expect_single_sample_replicated(1, 5, 4, 9);
         std::vector<uint8_t> one = {77}, out(12);
         // A single sample in both directions: each of the 12 outputs must be 77, with no rounding
         // drift from the weights.
         ASSERT_EQ(0, resize_bilinear(one.data(), 1, 1, 1, out.data(), 4, 3, 4, 1));
         EXPECT_EQ(std::vector<uint8_t>(12, 77), out);
     }},
    {"SourceOneRowHigh", [](ResizeTest &) { expect_single_sample_replicated(5, 1, 9, 4); }},
    {"StrideBelowWidthTimesChannels",
     [](ResizeTest &) {
         // Four pixels of three channels need 12 bytes a row, and the stride is 11. The image
         // below repeats this through the public entry, where 8 pixels need 24 bytes and the
         // stride is 23.
         std::vector<uint8_t> src(64), dst(64, 0xEE);
         EXPECT_EQ(-1, resize_bilinear(src.data(), 4, 4, 11, dst.data(), 2, 2, 6, 3));
         TestImage img(IA_COLOR_SPACE_BGR, 8, 8, 23, 0, 0, true, 3), out(IA_COLOR_SPACE_BGR, 4, 4, 12, 0, 0, true, 3);
         IA_PLATFORM_ST p = platform_record();
         EXPECT_EQ(-1, ia_base_resize_nts(&img.info, &out.info, &p));
         EXPECT_TRUE(out.untouched_outside(0, 0, 0));
     }},
    {"YOnlyImageThroughTheSingleEntry",
     [](ResizeTest &) {
         TestImage src(kY, 16, 16, 16, 0, 0, true), dst(kY, 8, 8, 8, 0, 0, true);
         src.fill_smooth();
         // A filled platform record is enough for a small image. No init is called in this case,
         // because the CPU path does not use the shared pool.
         IA_PLATFORM_ST p = platform_record();
         ASSERT_EQ(0, ia_base_resize(&src.info, &dst.info, &p));
         expect_picture(src, dst, 8, 8, cpu_plane, 0);
     }},
    {"ChromaApartFromTheYPlaneOnTheCpuPath",
     [](ResizeTest &) {
         TestImage src(kNv21, 16, 16, 24, 40, 100, true), dst(kNv21, 12, 10, 16, 32, 50, true);
         src.fill_smooth();
         IA_PLATFORM_ST p = platform_record();
         ASSERT_EQ(0, ia_base_resize_nts(&src.info, &dst.info, &p));
         expect_picture(src, dst, 12, 10, cpu_plane, 0);
     }},
    {"ChromaApartFromTheYPlaneOnTheCopyPath",
     [](ResizeTest &t) {
         EngineRef e;
         // The same picture in two layouts. Stride 72 is no multiple of 16 and forces the copy,
         // while stride 64 is scaled in place and serves as the reference.
         TestImage apart(kNv21, 64, 48, 72, 96, 64), plain(kNv21, 64, 48, 64);
         apart.fill_smooth();
         plain.fill_smooth();
         TestImage a(kNv21, 32, 24, 32, 48, 32), b(kNv21, 32, 24, 32);
         ASSERT_EQ(0, ia_base_resize_nts(&apart.info, &a.info, &e.platform));
         EXPECT_TRUE(t.logged("stride:72"));
         ASSERT_EQ(0, ia_base_resize_nts(&plain.info, &b.info, &e.platform));
         for (int p = 0; p < 2; ++p) EXPECT_EQ(b.read(p), a.read(p)) << "plane " << p;
     }},
    {"InPlaceFrame1000WideWithStride1024",
     [](ResizeTest &t) {
         EngineRef e;
         // The width 1000 is no multiple of 16 but the stride 1024 is. The stride alone must
         // decide, so no copy line may appear in the log.
         TestImage src(kNv21, 1000, 40, 1024, 1024, 48), dst(kNv21, 500, 20, 512, 512, 32);
         src.fill_smooth();
         ASSERT_EQ(0, ia_base_resize_nts(&src.info, &dst.info, &e.platform));
         EXPECT_FALSE(t.logged("stride:"));
         expect_picture(src, dst, 500, 20, exact_plane, 1);
     }},
    {"LetterboxedDestinationKeepsItsOwnChromaPlane",
     [](ResizeTest &) {
         EngineRef e;
         TestImage src(kNv21, 320, 180, 320), dst(kNv21, 128, 128, 128, 144, 80);
         src.fill_smooth();
         ASSERT_EQ(0, ia_base_resize(&src.info, &dst.info, &e.platform));
         // 320x180 fits into 128x128 at 0.4, which gives 72 rows. The chroma belongs where the
         // destination image says its plane is, not straight after those 72 rows.
         expect_picture(src, dst, 128, 72, exact_plane, 1);
     }},
    {"BadSecondPairOfABatch",
     [](ResizeTest &) {
         EngineRef e;
         TestImage s0(kNv21, 16, 16, 16), s1(kNv21, 64, 64, 64), d0(kNv21, 8, 8, 16), d1(kNv21, 32, 32, 32);
         IA_IMAGE_INFO_ST s[] = {s0.info, s1.info}, d[] = {d0.info, d1.info};
         // The first pair is valid and small enough for the CPU, so it could be scaled at once. It
         // must stay untouched, which requires every pair to be checked before the first one is
         // scaled.
         d[1].addr.addr1 = 0;
         EXPECT_EQ(-1, ia_base_resize_batch(s, d, 2, &e.platform));
         // The record is restored first, so the next call meets one defect only, this time the
         // missing second address.
         d[1] = d1.info;
         d[1].addrExt.addr2 = 0;
         EXPECT_EQ(-1, ia_base_resize_batch_nts(s, d, 2, &e.platform));
         EXPECT_TRUE(d0.untouched_outside(0, 0, 0));
         EXPECT_TRUE(d0.untouched_outside(1, 0, 0));
     }},
    {"BadSecondPairOfAVgsJob",
     [](ResizeTest &) {
         EngineRef e;
         TestImage s0(kNv21, 64, 64, 64), s1(kNv21, 64, 64, 64), d0(kNv21, 32, 32, 32), d1(kNv21, 32, 32, 32);
         IA_IMAGE_INFO_ST s[] = {s0.info, s1.info}, d[] = {d0.info, d1.info};
         // 20 is below the side of 32 that the engines need. The whole job must be refused before
         // any task runs, although its first pair is valid.
         s[1].width = 20;
         EXPECT_EQ(-1, resize_bilinear_3559a_batch(s, d, 2, &e.platform, 0));
         EXPECT_EQ(0u, ResizeTest::counters().vgsTasksRun);
         EXPECT_TRUE(d0.untouched_outside(0, 0, 0));
     }},
    {"UnsupportedColourSpace",
     [](ResizeTest &t) {
         EngineRef e;
         for (IA_COLOR_SPACE_E cs : {IA_COLOR_SPACE_YUV420, IA_COLOR_SPACE_YUV422, IA_COLOR_SPACE_GRAY}) {
             // The sides lie on either side of the limit of 32, so the refusal is tested both for
             // images meant for the CPU and for those meant for an engine.
             for (uint32_t side : {16u, 64u}) {
                 TestImage src(kY, side, side, side), dst(kY, 8, 8, 16);
                 // The images are built as luma images, and the colour space is overwritten
                 // afterwards in the records alone.
                 src.info.colorSpace = dst.info.colorSpace = cs;
                 EXPECT_EQ(-1, ia_base_resize(&src.info, &dst.info, &e.platform)) << cs << " " << side;
                 EXPECT_EQ(-1, ia_base_resize_batch_nts(&src.info, &dst.info, 1, &e.platform)) << cs << " " << side;
                 EXPECT_EQ(-1, ia_base_resize_cpu_neon(&src.info, &dst.info, &e.platform)) << cs << " " << side;
                 EXPECT_TRUE(dst.untouched_outside(0, 0, 0));
             }
         }
         EXPECT_TRUE(t.logged("Don't support the colorSpace."));
     }},
    {"ChromaOfNoRowsIsSkipped",
     [](ResizeTest &) {
         TestImage src(kNv21, 16, 1, 16, 16, 0, true), dst(kNv21, 8, 1, 8, 8, 0, true);
         src.fill_smooth();
         IA_PLATFORM_ST p = platform_record();
         ASSERT_EQ(0, ia_base_resize_nts(&src.info, &dst.info, &p));
         // Half of one row is no row, so there is no chroma to compare and only plane 0 is read.
         EXPECT_EQ(cpu_plane(src, 0, 8, 1), dst.read(0));
     }},
    {"DeinitWithoutInit",
     [](ResizeTest &) {
         IA_PLATFORM_ST p = platform_record();
         EXPECT_EQ(-1, ia_base_resize_deinit(&p));
         EXPECT_EQ(0, gInitFlag);
         EngineRef e;
         // Had the refused deinit lowered the count to -1, this init would bring it to 0 instead
         // of 1.
         EXPECT_EQ(1, gInitFlag);
     }},
    {"CalcStrideWithAlignmentZero", [](ResizeTest &) { EXPECT_EQ(0u, CalcStride(100, 0)); }},
    {"ExtremeAspectRatioKeepsAPictureOfTwoRows",
     [](ResizeTest &) {
         // 4000 x 8 into 960 x 544: 1.92 rows, once rounded to nothing.
         TestImage src(kNv21, 4000, 8, 4000, 0, 0, true), dst(kNv21, 960, 544, 960, 0, 0, true);
         src.fill_smooth();
         IA_PLATFORM_ST p = platform_record();
         ASSERT_EQ(0, ia_base_resize(&src.info, &dst.info, &p));
         // Two luma rows leave one row of chroma, so both planes carry a picture. The source is
         // only 8 rows high, so the CPU scales it and the bytes must match exactly.
         expect_picture(src, dst, 960, 2, cpu_plane, 0);
     }},
    {"OddSidedEngineDestination",
     [](ResizeTest &t) {
         EngineRef e;
         // Stretched into 33 x 32, or kept at 2:1 in 33 x 32 (a 33 x 16 picture).
         TestImage square(kNv21, 64, 64, 64), wide(kNv21, 64, 32, 64), dst(kNv21, 33, 32, 48);
         // The batch entries are wrapped in lambdas that fix the count at 1, so one loop can call
         // them all. The expected h of 16 in the resize_bilinear_3559a_batch case shows that a
         // last argument of 1 keeps the aspect: 32 * 33 / 64 is 16.5, rounded down to 16.
         const struct {
             const char *name;
             std::function<int(IA_IMAGE_INFO_ST *, IA_IMAGE_INFO_ST *, IA_PLATFORM_ST *)> call;
             TestImage &src;
             const char *line;
         } cases[] = {
             {"ia_base_resize", ia_base_resize, wide, "has an odd side"},
             {"ia_base_resize_nts", ia_base_resize_nts, square, "has an odd side"},
             {"ia_base_resize_batch", [](auto *s, auto *d, auto *p) { return ia_base_resize_batch(s, d, 1, p); },
              wide, "has an odd side"},
             {"ia_base_resize_batch_nts",
              [](auto *s, auto *d, auto *p) { return ia_base_resize_batch_nts(s, d, 1, p); }, square,
              "has an odd side"},
             {"resize_bilinear_3559a_batch",
              [](auto *s, auto *d, auto *p) { return resize_bilinear_3559a_batch(s, d, 1, p, 1); }, wide,
              "vgs resize param error, dst[0].w:33, h:16"},
             {"resize_bilinear_3559a_vgs_batch",
              [](auto *s, auto *d, auto *p) { return resize_bilinear_3559a_vgs_batch(s, d, 1, 0, 0, p); }, square,
              "vgs resize param error, dst[0].w:33, h:32"},
         };
         for (const auto &c : cases) {
             SCOPED_TRACE(c.name);
             // The scaler is never asked: its next job would fail.
             mpp_standin_fail_nth(MPP_STANDIN_OP_VGS_BEGIN_JOB, 1);
             EXPECT_EQ(-1, c.call(&c.src.info, &dst.info, &e.platform));
             // The armed failure was not used up, which proves that the refusal came before any
             // VGS job was begun.
             EXPECT_EQ(0u, ResizeTest::counters().injectedFailures);
             // Disarms the failure. Left armed, it would hit the valid resize after the loop.
             mpp_standin_fail_nth(MPP_STANDIN_OP_VGS_BEGIN_JOB, 0);
             EXPECT_TRUE(t.logged(c.line));
             EXPECT_TRUE(dst.untouched_outside(0, 0, 0));
         }
         // An even picture in the same destination goes.
         TestImage even(kNv21, 64, 64, 64), into(kNv21, 32, 32, 32);
         EXPECT_EQ(0, ia_base_resize(&even.info, &into.info, &e.platform));
     }},
};

TEST_P(MendedFaults, Case) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Resize, MendedFaults, ::testing::ValuesIn(kMended),
                         [](const ::testing::TestParamInfo<Mended> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- helpers

TEST(IveImages, CalcStrideRoundsUp) {
    // The alignment need not be a power of two, as 7 by 3 gives 9. The last case would round up to
    // 2^32, which does not fit 32 bits, and the expected answer is 0.
    const uint32_t cases[][3] = {{0, 16, 0}, {1, 16, 16}, {16, 16, 16}, {17, 16, 32}, {1000, 16, 1008},
                                 {7, 3, 9},  {5, 1, 5},   {0xFFFFFFFFu, 16, 0}};
    for (const auto &c : cases) EXPECT_EQ(c[2], CalcStride(c[0], c[1])) << c[0] << ", " << c[1];
}

class IveImageTest : public ResizeTest {};

TEST_F(IveImageTest, CreateLaysOutEveryType) {
    // The byte counts follow from the stride. Type 8 at 17x3 has stride 32 and two bytes a pixel:
    // 32 * 3 * 2 = 192. Type 2 at 20x4 has four luma rows and two chroma rows of 32 bytes, and
    // type 11 has three full planes of two rows of 48 bytes.
    const struct {
        uint32_t type, planes, w, h;
        uint64_t bytes;
    } cases[] = {{0, 1, 30, 10, 320},  {1, 1, 32, 4, 128},    {8, 1, 17, 3, 192},
                 {9, 1, 16, 2, 64},    {2, 2, 20, 4, 32 * 6}, {11, 3, 33, 2, 48 * 6}};
    for (const auto &c : cases) {
        MPP_IVE_IMAGE_ST img;
        ASSERT_EQ(0, CreateIveImage(&img, c.type, c.w, c.h, c.type % 2, "ive_test")) << c.type;
        EXPECT_EQ(c.type, img.type);
        EXPECT_EQ(c.w, img.width);
        EXPECT_EQ(c.h, img.height);
        const uint32_t stride = CalcStride(c.w, 16);
        EXPECT_EQ(stride, img.stride[0]);
        for (uint32_t p = 1; p < 3; ++p) {
            if (p < c.planes) {
                // The planes lie in one block without gaps, each starting stride times height
                // after the one before. One allocation and one release therefore serve the whole
                // image.
                EXPECT_EQ(img.phyAddr[0] + uint64_t{stride} * c.h * p, img.phyAddr[p]) << c.type;
                EXPECT_EQ(stride, img.stride[p]);
            } else {
                EXPECT_EQ(0u, img.phyAddr[p]) << c.type;
            }
        }
        // The whole block is there: its last byte can be written.
        reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(img.virAddr[0]))[c.bytes - 1] = 1;
        EXPECT_EQ(0, DestroyIveImage(&img));
        EXPECT_EQ(0u, img.virAddr[0]);
    }
    MPP_IVE_IMAGE_ST img{};
    EXPECT_EQ(-1, CreateIveImage(&img, 3, 16, 16, 0, "ive_test"));
    EXPECT_TRUE(logged("image type error, not support input type:3"));
    EXPECT_EQ(-1, CreateIveImage(&img, 0, 0, 16, 0, "ive_test"));
    EXPECT_EQ(-1, CreateIveImage(nullptr, 0, 16, 16, 0, "ive_test"));
    EXPECT_EQ(-1, DestroyIveImage(nullptr));
    // A null pointer is an error, but an image that holds no memory gives 0, so clean-up code can
    // call this after a failed create.
    EXPECT_EQ(0, DestroyIveImage(&img));
    EXPECT_TRUE(logged("destroy ive image param error"));
    mpp_standin_fail_nth(MPP_STANDIN_OP_MMZ_ALLOC, 1);
    EXPECT_NE(0, CreateIveImage(&img, 0, 16, 16, 0, "ive_test"));
    EXPECT_TRUE(logged("HI_MPI_SYS_MmzAlloc failed status:"));
}

TEST(VgsPreprocess, LargeScalingsGetAWidthAndHeightOfAMultipleOf4) {
    IA_IMAGE_INFO_ST src{}, dst{};
    // The limit to the right is the stride, not the width, which stays 0 in this record.
    src.stride = 1920;
    src.height = 1080;
    dst.width = 960;
    dst.height = 544;
    const struct {
        IA_RECT_ST in, out;
    } cases[] = {
        {{10, 20, 30, 30}, {10, 20, 32, 32}},          // small crop (960/30 = 32 > 14)
        {{10, 20, 32, 36}, {10, 20, 32, 36}},          // multiples of 4 already
        {{1900, 1060, 30, 30}, {1888, 1048, 32, 32}},  // moved left and up to stay inside
        {{100, 100, 500, 300}, {100, 100, 500, 300}},  // scaled by less than 14
    };
    for (const auto &c : cases) {
        IA_RECT_ST out{};
        ia_base_resize_vgs_preprocess(&src, &dst, &c.in, &out);
        EXPECT_EQ(c.out.iX, out.iX);
        EXPECT_EQ(c.out.iY, out.iY);
        EXPECT_EQ(c.out.iWdt, out.iWdt);
        EXPECT_EQ(c.out.iHgt, out.iHgt);
    }
    // Rounding up would leave the source: the length is rounded down.
    src.stride = 30;
    const IA_RECT_ST in{0, 0, 30, 30};
    IA_RECT_ST out{};
    ia_base_resize_vgs_preprocess(&src, &dst, &in, &out);
    // 30 would round up to 32, but the source is now only 30 wide and moving the crop cannot help,
    // so 28 is taken. The height still has room and goes up to 32.
    EXPECT_EQ(28, out.iWdt);
    EXPECT_EQ(32, out.iHgt);
    dst.width = 0;  // a zero divisor counts as quotient 0
    ia_base_resize_vgs_preprocess(&src, &dst, &in, &out);
    EXPECT_EQ(30, out.iWdt);
    // With no crop rectangle nothing is expected of the output; the call just has to return.
    ia_base_resize_vgs_preprocess(&src, &dst, nullptr, &out);
}

}  // namespace
