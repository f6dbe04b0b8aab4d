// The crowd-density analyser end to end with batch size 5 on the density
// reference network (768 x 432 input): generated frames with k disks give
// k people and maps whose bright pixels lie on the disks. No notification
// is registered in this program: the worker runs without them.

#include <gtest/gtest.h>

#include "crd_analyser_fixture.h"

namespace {

using namespace crdtest;
using namespace mppsupport;

AnalyserEnv &env() {
    static AnalyserEnv e(5, IA_CROWDDENSITY_MAP_WIDTH, IA_CROWDDENSITY_MAP_HEIGHT);
    return e;
}

class EndToEnd : public ::testing::Test {
  protected:
    IA_CRD_analyser *a = nullptr;

    void SetUp() override {
        a = env().a;
        ASSERT_NE(a, nullptr);
        mpp_standin_reset();
        ASSERT_EQ(a->init(a), 0);
    }
    void TearDown() override {
        EXPECT_EQ(a->deInit(a), 0);
        EXPECT_EQ(0u, mpp_standin_violations()) << last_violation();
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
        mpp_standin_reset();
    }
};

TEST_F(EndToEnd, DisksAreCountedWhereTheyAre) {
    // The network input's aspect ratio, the whole frame as region.
    const uint32_t W = 960, H = 540;
    const int ks[] = {0, 1, 7, 30};
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<std::vector<Disk>> disks;
    std::vector<IA_IMAGE_INFO_ST *> in;
    for (uint32_t i = 0; i < 4; ++i) {
        disks.push_back(grid_disks(ks[i], W, H, 16));
        frames.push_back(std::make_unique<Frame>(W, H, disks.back(), 200 + i, 1));
        frames.back()->info.roiNum = 1;
        in.push_back(&frames.back()->info);
    }
    ASSERT_EQ(a->inputImages(a, in.data(), 4), 0);
    std::vector<IA_CRD_Result> got = fetch_all(a, 4);
    ASSERT_EQ(got.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(ks[i]);
        EXPECT_EQ(got[i].u32TotalNum, uint32_t(ks[i]));
        EXPECT_EQ(got[i].u32FrameId, 200 + i);
        EXPECT_EQ(got[i].u32VideoChnl, 1u);
        EXPECT_EQ(got[i].pstImage, in[i]);
        expect_map_fields(got[i].pstCrowdDensityImage, 200 + i);
        expect_map_on_disks(reinterpret_cast<const uint8_t *>(got[i].pstCrowdDensityImage->addr.addr1), disks[i],
                            768.0 / W);
    }
    EXPECT_EQ(release(a, got), 0);
}

TEST_F(EndToEnd, OnlyTheRegionOfInterestCounts) {
    // A full-HD frame; the region is its centre quarter.
    const std::vector<Disk> inside = {{600, 400, 30}, {960, 540, 40}, {1300, 700, 25}};
    std::vector<Disk> all = inside;
    all.push_back({200, 200, 40});
    all.push_back({1700, 900, 40});
    Frame f(1920, 1080, all, 77);
    f.info.roiNum = 1;
    f.info.stRoi[0].stRect = {480, 270, 960, 540};
    IA_IMAGE_INFO_ST *one[1] = {&f.info};
    ASSERT_EQ(a->inputImages(a, one, 1), 0);
    std::vector<IA_CRD_Result> got = fetch_all(a, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].u32TotalNum, 3u);
    expect_map_on_disks(reinterpret_cast<const uint8_t *>(got[0].pstCrowdDensityImage->addr.addr1), inside, 0.8,
                        480, 270);
    EXPECT_EQ(release(a, got), 0);
}

}  // namespace
