// The CPU cache model of cached media blocks, probed with an IVE copy
// (a resize to the same size, which reproduces its source exactly).

#include "mpp_test_util.h"

using namespace mpptest;

namespace {

constexpr uint32_t W = 64, H = 32, PLANE = W * H;

class Cache : public Mpp {
  protected:
    std::unique_ptr<Mmz> assist = std::make_unique<Mmz>(MPP_IVE_RESIZE_ASSIST_BYTES);
    void TearDown() override {
        assist.reset();
        Mpp::TearDown();
    }

    // Copies the plane at srcOff of src to dstOff of dst through the engine.
    void engine_copy(const Mmz &src, uint64_t srcOff, const Mmz &dst, uint64_t dstOff) {
        MPP_IVE_IMAGE_ST s = ive_image(src, MPP_IVE_IMAGE_TYPE_U8C1, W, H, W, srcOff);
        MPP_IVE_IMAGE_ST d = ive_image(dst, MPP_IVE_IMAGE_TYPE_U8C1, W, H, W, dstOff);
        MPP_IVE_RESIZE_CTRL_ST ctrl{MPP_IVE_RESIZE_MODE_LINEAR, {assist->phys, assist->v(), assist->len}, 1};
        int32_t h;
        ASSERT_EQ(0, HI_MPI_IVE_Resize(&h, &s, &d, &ctrl, 1));
        ASSERT_EQ(0, finish(h));
    }
    static std::vector<uint8_t> pattern(uint32_t k) {
        std::vector<uint8_t> v(PLANE);
        for (uint32_t i = 0; i < PLANE; ++i) v[i] = static_cast<uint8_t>(i * 7 + k * 31 + 1);
        return v;
    }
    static std::vector<uint8_t> bytes(const Mmz &m, uint64_t off = 0) {
        return std::vector<uint8_t>(m.virt + off, m.virt + off + PLANE);
    }
};

TEST_F(Cache, EngineReadingUnflushedCpuWritesSeesStaleBytesAndIsReported) {
    Mmz src(PLANE, true), dst(PLANE);
    std::vector<uint8_t> p = pattern(1);
    std::memcpy(src.virt, p.data(), PLANE);
    engine_copy(src, 0, dst, 0);
    EXPECT_EQ(std::vector<uint8_t>(PLANE, 0), bytes(dst));  // memory still holds the old bytes
    EXPECT_EQ(1u, counters().staleEngineReads);
    expect_violation("without a flush");

    src.flush();
    engine_copy(src, 0, dst, 0);
    EXPECT_EQ(p, bytes(dst));
    EXPECT_EQ(0u, counters().staleEngineReads);
}

TEST_F(Cache, CpuReadingEngineOutputWithoutFlushSeesStaleBytes) {
    Mmz src(PLANE), dst(PLANE, true);
    std::vector<uint8_t> p = pattern(2);
    std::memcpy(src.virt, p.data(), PLANE);  // coherent: no flush needed
    engine_copy(src, 0, dst, 0);
    EXPECT_EQ(std::vector<uint8_t>(PLANE, 0), bytes(dst));
    dst.flush();
    EXPECT_EQ(p, bytes(dst));
}

TEST_F(Cache, FlushOfOtherBytesKeepsEngineOutput) {
    // Engine output in the first plane, CPU writes in the second; one flush
    // over both keeps each side's bytes.
    Mmz src(PLANE), dst(2 * PLANE, true), probe(PLANE);
    std::vector<uint8_t> engineBytes = pattern(3), cpuBytes = pattern(4);
    std::memcpy(src.virt, engineBytes.data(), PLANE);
    engine_copy(src, 0, dst, 0);
    std::memcpy(dst.virt + PLANE, cpuBytes.data(), PLANE);
    dst.flush();
    EXPECT_EQ(engineBytes, bytes(dst, 0));
    EXPECT_EQ(cpuBytes, bytes(dst, PLANE));
    engine_copy(dst, PLANE, probe, 0);  // the CPU bytes reached memory
    EXPECT_EQ(cpuBytes, bytes(probe));
    EXPECT_EQ(0u, counters().cacheConflicts);
}

TEST_F(Cache, CpuAndEngineChangingOneLineIsReported) {
    Mmz src(PLANE), dst(PLANE, true);
    std::vector<uint8_t> p = pattern(5);
    std::memcpy(src.virt, p.data(), PLANE);
    dst.virt[130] = 0xEE;  // line 2, not flushed
    engine_copy(src, 0, dst, 0);
    dst.flush();
    EXPECT_EQ(1u, counters().cacheConflicts);
    expect_violation("changed by both");
    // The CPU's byte was written back; the rest is the engine's.
    std::vector<uint8_t> want = p;
    want[130] = 0xEE;
    EXPECT_EQ(want, bytes(dst));
}

TEST_F(Cache, PartialFlushSyncsOnlyItsRange) {
    Mmz src(PLANE), dst(PLANE, true);
    std::vector<uint8_t> p = pattern(6);
    std::memcpy(src.virt, p.data(), PLANE);
    engine_copy(src, 0, dst, 0);
    ASSERT_EQ(0, HI_MPI_SYS_MmzFlushCache(dst.phys + 64, dst.virt + 64, 100));
    for (uint32_t i = 0; i < PLANE; ++i) {
        bool synced = i >= 64 && i < 164;
        ASSERT_EQ(synced ? p[i] : 0, dst.virt[i]) << i;
    }
}

TEST_F(Cache, MappingOfACachedBlockIsCoherent) {
    Mmz src(PLANE, true), dst(PLANE);
    auto *map = static_cast<uint8_t *>(HI_MPI_SYS_Mmap(src.phys, PLANE));
    ASSERT_NE(nullptr, map);
    std::vector<uint8_t> p = pattern(7);
    std::memcpy(map, p.data(), PLANE);  // straight to memory
    engine_copy(src, 0, dst, 0);
    EXPECT_EQ(p, bytes(dst));
    EXPECT_EQ(std::vector<uint8_t>(PLANE, 0), bytes(src));  // the cached view has not been refreshed
    EXPECT_EQ(0, HI_MPI_SYS_Munmap(map, PLANE));
    src.flush();
    EXPECT_EQ(p, bytes(src));
}

}  // namespace
