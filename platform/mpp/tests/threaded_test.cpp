// Several host threads using the chip at once, each on its own memory, as
// two analysers and the host do. Run under ThreadSanitizer too.

#include "mpp_test_util.h"

#include <atomic>
#include <thread>

using namespace mpptest;

namespace {

class Threaded : public Mpp {};

// One thread's round: cached copy in, IVE resize, VGS scale out of a pool
// block, flushes; returns false on any unexpected result.
bool round_trip(uint32_t pool, uint32_t seed) {
    const uint32_t w = 96, h = 64;
    bool ok = true;
    {
        Mmz src(w * h, true, "thread src"), dst(48 * 32, true, "thread dst"), assist(MPP_IVE_RESIZE_ASSIST_BYTES);
        for (uint32_t i = 0; i < w * h; ++i) src.virt[i] = static_cast<uint8_t>(seed + i / w);
        src.flush();
        MPP_IVE_IMAGE_ST a = ive_image(src, MPP_IVE_IMAGE_TYPE_U8C1, w, h, w);
        MPP_IVE_IMAGE_ST b = ive_image(dst, MPP_IVE_IMAGE_TYPE_U8C1, 48, 32, 48);
        MPP_IVE_RESIZE_CTRL_ST ctrl{MPP_IVE_RESIZE_MODE_LINEAR, {assist.phys, assist.v(), assist.len}, 1};
        int32_t handle;
        ok &= HI_MPI_IVE_Resize(&handle, &a, &b, &ctrl, 1) == 0;
        ok &= finish(handle) == 0;
        dst.flush();
        // Rows are constant, so the scaled rows are too.
        for (uint32_t x = 0; x < 48; ++x) ok &= dst.virt[5 * 48 + x] == dst.virt[5 * 48];
    }
    uint32_t blk = HI_MPI_VB_GetBlock(pool, 64 * 64 * 3 / 2, nullptr);
    if (blk == MPP_VB_INVALID_HANDLE) return ok;  // all taken by other threads: allowed
    uint64_t phys = HI_MPI_VB_Handle2PhysAddr(blk);
    auto *map = static_cast<uint8_t *>(HI_MPI_SYS_Mmap(phys, 64 * 64 * 3 / 2));
    ok &= map != nullptr;
    if (map) {
        std::memset(map, static_cast<int>(seed & 0xFF), 64 * 64 * 3 / 2);
        Mmz out(32 * 32 * 3 / 2, false, "thread out");
        MPP_VIDEO_FRAME_ST in = nv21_frame(out, 64, 64, 64);
        in.phyAddr[0] = phys;
        in.phyAddr[1] = phys + 64 * 64;
        in.virAddr[0] = reinterpret_cast<uintptr_t>(map);
        in.virAddr[1] = reinterpret_cast<uintptr_t>(map + 64 * 64);
        MPP_VGS_TASK_ST task{in, nv21_frame(out, 32, 32, 32)};
        int32_t job;
        ok &= HI_MPI_VGS_BeginJob(&job) == 0;
        ok &= HI_MPI_VGS_AddScaleTask(job, &task, 0) == 0;
        ok &= HI_MPI_VGS_EndJob(job) == 0;
        ok &= out.virt[0] == (seed & 0xFF) && out.virt[32 * 32] == (seed & 0xFF);
        ok &= HI_MPI_SYS_Munmap(map, 64 * 64 * 3 / 2) == 0;
    }
    ok &= HI_MPI_VB_ReleaseBlock(blk) == 0;
    return ok;
}

TEST_F(Threaded, HostThreadsShareTheChip) {
    MPP_VB_POOL_CONFIG_ST cfg{64 * 64 * 3 / 2, 8, MPP_VB_REMAP_MODE_NONE};
    uint32_t pool = HI_MPI_VB_CreatePool(&cfg);
    ASSERT_NE(MPP_VB_INVALID_POOLID, pool);
    mpp_standin_set_ive_busy(2);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (uint32_t r = 0; r < 10; ++r)
                if (!round_trip(pool, t * 40 + r)) failures++;
            mpp_standin_live live;
            mpp_standin_get_live(&live);  // the listing runs beside the work
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(60u, counters().iveResizeImages);
    EXPECT_EQ(120u, counters().iveBusyAnswers);
    EXPECT_EQ(0, HI_MPI_VB_DestroyPool(pool));
}

TEST_F(Threaded, TwoThreadsQueryingOneTaskFinishItOnce) {
    Mmz src(64 * 32), dst(64 * 32), assist(MPP_IVE_RESIZE_ASSIST_BYTES);
    MPP_IVE_IMAGE_ST a = ive_image(src, MPP_IVE_IMAGE_TYPE_U8C1, 64, 32, 64);
    MPP_IVE_IMAGE_ST b = ive_image(dst, MPP_IVE_IMAGE_TYPE_U8C1, 64, 32, 64);
    MPP_IVE_RESIZE_CTRL_ST ctrl{MPP_IVE_RESIZE_MODE_LINEAR, {assist.phys, assist.v(), assist.len}, 1};
    for (int round = 0; round < 20; ++round) {
        int32_t h;
        ASSERT_EQ(0, HI_MPI_IVE_Resize(&h, &a, &b, &ctrl, 1));
        std::atomic<int> finished{0}, spent{0};
        auto poll = [&] {
            int32_t done = 0, rc;
            while ((rc = HI_MPI_IVE_Query(h, &done, 1)) == MPP_ERR_IVE_BUSY) {
            }
            (rc == 0 ? finished : spent)++;
        };
        std::thread t1(poll), t2(poll);
        t1.join();
        t2.join();
        EXPECT_EQ(1, finished.load());
        // The loser either saw it busy until the end, or queried a spent handle.
        if (spent.load()) expect_violation("not a task waiting");
    }
}

}  // namespace
