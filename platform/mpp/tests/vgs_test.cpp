// VGS scaler: scaling against references, the copy path through a pool
// block, task checks and the job life cycle.

#include "mpp_test_util.h"

#include <functional>
#include <random>

#include "test_seed.h"

using namespace mpptest;

namespace {

// A semi-planar V,U 4:2:0 picture in packed planes.
struct Nv21 {
    // Both sizes are in luma pixels. The planes carry no stride of their own; `store` and `load`
    // add and remove the padding.
    uint32_t w, h;
    // The chroma plane rounds odd sizes down: a 201 x 121 picture has 60 chroma rows of 200 bytes,
    // that is 100 V,U pairs each.
    std::vector<uint8_t> y, vu;
    Nv21(uint32_t w_, uint32_t h_) : w(w_), h(h_), y(size_t{w_} * h_), vu(size_t{w_ / 2 * 2} * (h_ / 2)) {}
};

// Chroma is filled byte by byte, and the third argument alternates 1, 2 along a row, so V and U
// get different patterns and a swap of the two would show up in the comparison.
Nv21 smooth_nv21(uint32_t w, uint32_t h) {
    Nv21 p(w, h);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) p.y[size_t{r} * w + c] = smooth(c, r);
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t c = 0; c < w / 2 * 2; ++c) p.vu[size_t{r} * (w / 2 * 2) + c] = smooth(c, r, 1 + c % 2);
    return p;
}

// Each byte is the low eight bits of one generator draw. Luma is drawn before chroma, so changing
// that order changes both planes for a given salt.
Nv21 random_nv21(uint32_t w, uint32_t h, uint32_t salt) {
    std::mt19937 g = testsupport::rng(salt);
    Nv21 p(w, h);
    for (auto &b : p.y) b = static_cast<uint8_t>(g());
    for (auto &b : p.vu) b = static_cast<uint8_t>(g());
    return p;
}

// The two plane addresses are passed separately, so chroma need not follow directly after the
// picture's last luma row.
void store(const Nv21 &p, uint8_t *y, uint8_t *vu, uint32_t stride) {
    put_plane(y, stride, p.y, p.w, p.h);
    put_plane(vu, stride, p.vu, p.w / 2 * 2, p.h / 2);
}

// The counterpart of `store`: it drops the padding, so the result compares directly with packed
// reference planes. The vectors sized by the constructor are replaced.
Nv21 load(const uint8_t *y, const uint8_t *vu, uint32_t w, uint32_t h, uint32_t stride) {
    Nv21 p(w, h);
    p.y = get_plane(y, stride, w, h);
    p.vu = get_plane(vu, stride, w / 2 * 2, h / 2);
    return p;
}

// Runs one task in a job of its own and returns the first error code of adding or ending. The
// checks are EXPECT because the ASSERT forms return without a value, which a function returning
// int32_t does not allow.
int32_t scale(const MPP_VIDEO_FRAME_ST &in, const MPP_VIDEO_FRAME_ST &out) {
    int32_t job;
    EXPECT_EQ(0, HI_MPI_VGS_BeginJob(&job));
    MPP_VGS_TASK_ST task{in, out};
    int32_t rc = HI_MPI_VGS_AddScaleTask(job, &task, MPP_VGS_SCALE_MODE_NORMAL);
    if (rc) {
        // A refused task does not close its job, so it is cancelled here to leave no open job
        // behind for the calling test.
        EXPECT_EQ(0, HI_MPI_VGS_CancelJob(job));
        return rc;
    }
    return HI_MPI_VGS_EndJob(job);
}

class Vgs : public Mpp {};

// Source width and height, then destination width and height, in pixels.
struct Size {
    uint32_t sw, sh, dw, dh;
};

// Each size runs once with noise, which exercises every weight with sharp steps, and once with a
// smooth picture, which can also be held against the CPU's fixed-point resize.
TEST_F(Vgs, ScalesBothPlanesLikeTheReferences) {
    // The sizes cover shrinking, enlarging, an odd source, an unchanged size and an exact halving
    // of a large picture. The destinations are even, since an odd one is refused.
    const Size sizes[] = {{200, 120, 96, 54}, {200, 120, 320, 180}, {201, 121, 100, 60}, {64, 64, 64, 64},
                          {1920, 1080, 960, 540}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
        // The source stride gets 16 bytes more than the rounding needs, so there is padding even
        // for widths that are already aligned: 200 gives 224 and 64 gives 80. The destination is
        // only rounded: 100 gives 112.
        uint32_t ss = (s.sw + 15) / 16 * 16 + 16, ds = (s.dw + 15) / 16 * 16;
        Mmz src(ss * s.sh * 2), dst(ds * s.dh * 2);
        for (int kind = 0; kind < 2; ++kind) {
            // The sum of the widths serves as salt, for example 200 + 96 = 296, so the listed
            // sizes get different noise.
            Nv21 p = kind ? smooth_nv21(s.sw, s.sh) : random_nv21(s.sw, s.sh, s.sw + s.dw);
            MPP_VIDEO_FRAME_ST in = nv21_frame(src, s.sw, s.sh, ss), out = nv21_frame(dst, s.dw, s.dh, ds);
            store(p, src.virt, src.virt + ss * s.sh, ss);
            ASSERT_EQ(0, scale(in, out));
            Nv21 got = load(dst.virt, dst.virt + ds * s.dh, s.dw, s.dh, ds);
            // Exact halves may round either way in floating point.
            EXPECT_LE(max_diff(ref_bilinear(p.y, s.sw, s.sh, 1, s.dw, s.dh), got.y), 1);
            // Chroma is compared as a two-channel picture whose width counts V,U pairs: a source
            // 201 wide has 100 pairs, a destination 96 wide has 48.
            EXPECT_LE(max_diff(ref_bilinear(p.vu, s.sw / 2, s.sh / 2, 2, s.dw / 2, s.dh / 2), got.vu), 1);
            if (kind) {  // smooth: the CPU's fixed-point resize agrees within 1
                EXPECT_LE(max_diff(cpu_bilinear_q4(p.y, s.sw, s.sh, 1, s.dw, s.dh), got.y), 1);
                EXPECT_LE(max_diff(cpu_bilinear_q4(p.vu, s.sw / 2, s.sh / 2, 2, s.dw / 2, s.dh / 2), got.vu), 1);
            }
        }
    }
    // Five sizes with two pictures each make ten tasks.
    EXPECT_EQ(10u, counters().vgsTasksRun);
}

// Source and destination come from different kinds of memory here, and the destination picture is
// smaller than the frame around it, so stray writes become visible.
TEST_F(Vgs, CopyThroughAPoolBlockAndScaleIntoALetterbox) {
    // The picture is written through a mapping of a pool block (coherent, no
    // flush) and scaled into the top-left of a larger cached frame.
    const uint32_t sw = 300, sh = 200, ss = 304, dw = 150, dh = 100, ds = 256, dH = 128;
    // The block holds exactly one frame: 304 x 200 x 3 / 2 = 91200 bytes. The first factor is
    // widened so the product is formed in 64 bits.
    MPP_VB_POOL_CONFIG_ST cfg{uint64_t{ss} * sh * 3 / 2, 8, MPP_VB_REMAP_MODE_NONE};
    uint32_t pool = HI_MPI_VB_CreatePool(&cfg);
    ASSERT_NE(MPP_VB_INVALID_POOLID, pool);
    uint32_t blk = HI_MPI_VB_GetBlock(pool, cfg.blockSize, nullptr);
    uint64_t phys = HI_MPI_VB_Handle2PhysAddr(blk);
    auto *map = static_cast<uint8_t *>(HI_MPI_SYS_Mmap(phys, static_cast<uint32_t>(cfg.blockSize)));
    ASSERT_NE(nullptr, map);
    Nv21 p = smooth_nv21(sw, sh);
    // Chroma starts right behind 304 x 200 = 60800 luma bytes, the same offset the physical
    // addresses below use.
    store(p, map, map + ss * sh, ss);

    MPP_VIDEO_FRAME_ST in{};
    Mmz dst(ds * dH * 3 / 2, true, "letterbox");
    // Luma and chroma get different greys, so a write into the wrong plane is noticed as well.
    std::memset(dst.virt, 127, ds * dH);
    std::memset(dst.virt + ds * dH, 128, ds * dH / 2);
    // The destination is cached, so the grey is flushed before the engine writes; otherwise cached
    // lines written back later could cover its output.
    dst.flush();
    in = nv21_frame(dst, sw, sh, ss);  // field values; addresses replaced below
    in.phyAddr[0] = phys;
    in.phyAddr[1] = phys + ss * sh;
    in.virAddr[0] = reinterpret_cast<uintptr_t>(map);
    in.virAddr[1] = reinterpret_cast<uintptr_t>(map + ss * sh);
    // The helper filled in the values of `dst`; the pool has to match the block the addresses now
    // point to.
    in.poolId = pool;
    MPP_VIDEO_FRAME_ST out = nv21_frame(dst, dw, dh, ds);
    // Chroma belongs behind all 128 luma rows, at 256 x 128 = 32768. Behind the 100 picture rows
    // it would start at 25600, inside the luma plane of the large frame.
    out.phyAddr[1] = dst.phys + ds * dH;  // chroma of the full frame
    out.virAddr[1] = dst.v(ds * dH);
    ASSERT_EQ(0, scale(in, out));
    // The engine wrote to memory behind the cached mapping, so the cache is flushed again before
    // the CPU reads the result.
    dst.flush();

    Nv21 got = load(dst.virt, dst.virt + ds * dH, dw, dh, ds);
    EXPECT_LE(max_diff(ref_bilinear(p.y, sw, sh, 1, dw, dh), got.y), 1);
    EXPECT_LE(max_diff(ref_bilinear(p.vu, sw / 2, sh / 2, 2, dw / 2, dh / 2), got.vu), 1);
    // Beside the picture the check starts at column 150, below it at column 0, so together with
    // the comparison above each luma byte of the frame is covered.
    for (uint32_t r = 0; r < dH; ++r)  // the rest of the frame keeps its grey
        for (uint32_t c = (r < dh ? dw : 0); c < ds; ++c) ASSERT_EQ(127, dst.virt[r * ds + c]) << r << "," << c;
    // The picture fills 50 of the 64 chroma rows. Its 75 pairs take 150 bytes, which is why the
    // luma width also serves as the byte column here.
    for (uint32_t r = 0; r < dH / 2; ++r)
        for (uint32_t c = (r < dh / 2 ? dw : 0); c < ds; ++c)
            ASSERT_EQ(128, dst.virt[ds * dH + r * ds + c]) << r << "," << c;

    // Taken down in the reverse order of setting up: mapping, block, pool.
    EXPECT_EQ(0, HI_MPI_SYS_Munmap(map, static_cast<uint32_t>(cfg.blockSize)));
    EXPECT_EQ(0, HI_MPI_VB_ReleaseBlock(blk));
    EXPECT_EQ(0, HI_MPI_VB_DestroyPool(pool));
}

// One way to spoil a valid task, with the code the add call must return and a piece of the message
// that must be reported with it.
struct BadTask {
    const char *name;
    // Receives the task to change, the block behind its input frame and an unrelated block, so a
    // case can borrow real addresses that do not fit the task.
    std::function<void(MPP_VGS_TASK_ST &, const Mmz &src, const Mmz &other)> spoil;
    const char *message;
    int32_t code;
};

// Each case starts again from a valid 200 x 120 to 64 x 64 task, so only the spoilt fields can
// cause the refusal. The message is checked besides the code because many cases share a code.
TEST_F(Vgs, BadTasksAreRefusedWhenAdded) {
    // Three causes are told apart: sizes and strides are illegal parameters, addresses that do not
    // fit a block are bad addresses, and formats the engine does not take are unsupported.
    constexpr int32_t kIllegal = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_ILLEGAL_PARAM);
    constexpr int32_t kAddr = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_BAD_ADDR);
    constexpr int32_t kFormat = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_NOT_SUPPORT);
    const BadTask cases[] = {
        {"pixel format", [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) { t.inFrame.pixelFormat = 27; },
         "pixel format 27", kFormat},
        {"field", [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) { t.outFrame.field = 1; }, "field 1", kFormat},
        {"compression", [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) { t.inFrame.compressMode = 1; },
         "compression 1", kFormat},
        {"input too narrow", [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) { t.inFrame.width = 29; },
         "outside", kIllegal},
        {"input too high", [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) { t.inFrame.height = 8193; },
         "outside", kIllegal},
        {"output empty", [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) { t.outFrame.height = 0; },
         "outside", kIllegal},
        {"odd output", [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) { t.outFrame.width = 63; }, "even",
         kIllegal},
        {"stride not 16-aligned", [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) { t.inFrame.stride[0] = 200; },
         "strides", kIllegal},
        {"chroma stride below row",
         [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) { t.outFrame.stride[1] = 48; }, "strides", kIllegal},
        {"virtual address as physical",
         [](MPP_VGS_TASK_ST &t, const Mmz &src, const Mmz &) { t.inFrame.phyAddr[0] = src.v(); },
         "in no media block", kAddr},
        {"no chroma plane", [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) { t.inFrame.phyAddr[1] = 0; },
         "no physical address", kAddr},
        {"chroma past the block end",
         [](MPP_VGS_TASK_ST &t, const Mmz &src, const Mmz &) { t.inFrame.phyAddr[1] = src.phys + src.len; },
         "in no media block", kAddr},
        {"block too small",
         [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &) {
             // At 100 rows the luma needs 64 x 100 = 6400 bytes, but the block has 64 x 64 x 3 / 2
             // = 6144. Chroma moves to the block's start, where its 3200 bytes fit, so luma alone
             // overruns.
             t.outFrame.height = 100;
             t.outFrame.phyAddr[1] = t.outFrame.phyAddr[0];
             // The virtual address moves along with the physical one; otherwise the pair would no
             // longer match, which is a different refusal.
             t.outFrame.virAddr[1] = t.outFrame.virAddr[0];
         },
         "overrun", kAddr},
        {"mismatched pair",
         [](MPP_VGS_TASK_ST &t, const Mmz &, const Mmz &other) { t.inFrame.virAddr[1] = other.v(); },
         "does not belong", kAddr},
    };
    // `other` has the size of `src` but is a block of its own, so an address in it is valid media
    // memory that belongs to the wrong frame.
    Mmz src(208 * 120 * 3 / 2), dst(64 * 64 * 3 / 2), other(208 * 120 * 3 / 2);
    for (const BadTask &c : cases) {
        SCOPED_TRACE(c.name);
        MPP_VGS_TASK_ST task{nv21_frame(src, 200, 120, 208), nv21_frame(dst, 64, 64, 64)};
        c.spoil(task, src, other);
        int32_t job;
        ASSERT_EQ(0, HI_MPI_VGS_BeginJob(&job));
        EXPECT_EQ(c.code, HI_MPI_VGS_AddScaleTask(job, &task, MPP_VGS_SCALE_MODE_NORMAL));
        expect_violation(c.message);
        EXPECT_EQ(0, HI_MPI_VGS_EndJob(job));  // nothing was queued
        EXPECT_EQ(0u, counters().vgsTasksRun);
    }
    // The remaining checks concern the call itself: a null task, an unknown mode, and jobs that
    // are not open.
    int32_t job;
    ASSERT_EQ(0, HI_MPI_VGS_BeginJob(&job));
    MPP_VGS_TASK_ST task{nv21_frame(src, 200, 120, 208), nv21_frame(dst, 64, 64, 64)};
    EXPECT_NE(0, HI_MPI_VGS_AddScaleTask(job, nullptr, 0));
    expect_violation("null task");
    EXPECT_NE(0, HI_MPI_VGS_AddScaleTask(job, &task, 1));
    expect_violation("scale mode 1");
    // The jobs of the loop have all been ended, so `job` is the only open one and the next number
    // names none.
    EXPECT_NE(0, HI_MPI_VGS_AddScaleTask(job + 1, &task, 0));
    expect_violation("not open");
    EXPECT_EQ(0, HI_MPI_VGS_CancelJob(job));
    // Cancelling closes the job, so ending it or cancelling it again is refused.
    EXPECT_NE(0, HI_MPI_VGS_EndJob(job));
    expect_violation("not open");
    EXPECT_NE(0, HI_MPI_VGS_CancelJob(job));
    expect_violation("not open");
    EXPECT_NE(0, HI_MPI_VGS_BeginJob(nullptr));
    expect_violation("null");
}

// Failures are injected into ending, beginning and adding in turn, and after each one the job
// state must still allow the test to go on.
TEST_F(Vgs, FailedEndLeavesTheJobOpenUntilCancelled) {
    Mmz src(208 * 120 * 3 / 2), dst(64 * 64 * 3 / 2);
    // The value 9 marks the destination, so a write by the failing job would show.
    std::memset(dst.virt, 9, dst.len);
    MPP_VGS_TASK_ST task{nv21_frame(src, 200, 120, 208), nv21_frame(dst, 64, 64, 64)};
    int32_t job;
    ASSERT_EQ(0, HI_MPI_VGS_BeginJob(&job));
    ASSERT_EQ(0, HI_MPI_VGS_AddScaleTask(job, &task, 0));
    ASSERT_EQ(0, HI_MPI_VGS_AddScaleTask(job, &task, 0));
    // Queued tasks hold their blocks.
    EXPECT_NE(0, HI_MPI_SYS_MmzFree(src.phys, src.virt));
    expect_violation("in use by pending engine tasks");
    // Makes the next end call fail. Both tasks are valid, so the error comes from the injection
    // alone.
    mpp_standin_fail_nth(MPP_STANDIN_OP_VGS_END_JOB, 1);
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_SYS), HI_MPI_VGS_EndJob(job));
    mpp_standin_live live;
    mpp_standin_get_live(&live);
    EXPECT_EQ(1u, live.vgsJobs);
    EXPECT_EQ(0u, counters().vgsTasksRun);
    EXPECT_EQ(9, dst.virt[0]);  // nothing was written
    EXPECT_EQ(0, HI_MPI_VGS_CancelJob(job));

    // A failed begin opens no job, so there is nothing to cancel and the next call simply
    // succeeds.
    mpp_standin_fail_nth(MPP_STANDIN_OP_VGS_BEGIN_JOB, 1);
    EXPECT_NE(0, HI_MPI_VGS_BeginJob(&job));
    ASSERT_EQ(0, HI_MPI_VGS_BeginJob(&job));
    // A failed add leaves the job open and queues nothing: the same task is added again, and the
    // count below is one, not two.
    mpp_standin_fail_nth(MPP_STANDIN_OP_VGS_ADD_TASK, 1);
    EXPECT_NE(0, HI_MPI_VGS_AddScaleTask(job, &task, 0));
    EXPECT_EQ(0, HI_MPI_VGS_AddScaleTask(job, &task, 0));
    EXPECT_EQ(0, HI_MPI_VGS_EndJob(job));
    // Only the last task counts; the two in the cancelled job never ran.
    EXPECT_EQ(1u, counters().vgsTasksRun);
    EXPECT_EQ(3u, counters().injectedFailures);
    // Holds although the early free was reported, since `expect_violation` has already accounted
    // for it; injected failures do not count as misuse.
    EXPECT_EQ(0u, mpp_standin_violations());
}

// Keeps the physical address of a block after giving it back. The address still lies in the pool,
// so the refusal must come from the block's state, not from an unknown address.
TEST_F(Vgs, ReleasedPoolBlockIsNotAFrame) {
    MPP_VB_POOL_CONFIG_ST cfg{208 * 120 * 3 / 2, 8, MPP_VB_REMAP_MODE_NONE};
    uint32_t pool = HI_MPI_VB_CreatePool(&cfg);
    uint32_t blk = HI_MPI_VB_GetBlock(pool, cfg.blockSize, nullptr);
    uint64_t phys = HI_MPI_VB_Handle2PhysAddr(blk);
    ASSERT_EQ(0, HI_MPI_VB_ReleaseBlock(blk));
    Mmz dst(64 * 64 * 3 / 2);
    // The input is built on `dst` only for its sizes and strides; its 37440 bytes would not fit
    // there, and all four addresses are replaced below.
    MPP_VGS_TASK_ST task{nv21_frame(dst, 200, 120, 208), nv21_frame(dst, 64, 64, 64)};
    task.inFrame.phyAddr[0] = phys;
    task.inFrame.phyAddr[1] = phys + 208 * 120;
    // Without virtual addresses the task is judged by its physical ones alone.
    task.inFrame.virAddr[0] = task.inFrame.virAddr[1] = 0;
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_BAD_ADDR), scale(task.inFrame, task.outFrame));
    expect_violation("not taken");
    EXPECT_EQ(0, HI_MPI_VB_DestroyPool(pool));
}

}  // namespace
