// Both analysis libraries in one process: each keeps its own version text
// and analyser globals, and the crowd-density analyser works beside the
// people counter's copy of the base library.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "crd_analyser_fixture.h"

namespace {

using namespace crdtest;
using namespace mppsupport;

TEST(TwoLibraries, EachKeepsItsOwnGlobals) {
    // RTLD_NOLOAD returns a handle only for a library that is already loaded, so a null here means
    // this process is not running with both. Each success adds a reference, which the dlclose
    // calls at the end give back.
    void *hc = dlopen(HEADCOUNT_SO, RTLD_NOW | RTLD_NOLOAD);
    void *cd = dlopen(CROWDDENSITY_SO, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(hc, nullptr) << dlerror();
    ASSERT_NE(cd, nullptr) << dlerror();
    // RTLD_DEFAULT searches the global scope and cd searches that library with its dependencies. A
    // null from both shows the name is not exported, so neither library can bind to the other's
    // copy.
    for (const char *name : {"LIB_INFO", "gstCrdObj", "IA_crdThreadProc", "IA_CRD_init"}) {
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
        EXPECT_EQ(dlsym(cd, name), nullptr) << name;
    }
    EXPECT_STREQ(IA_CRD_GetSDKVersion(), "NULL");
    using Version = const char *(*)();
    if (auto hcVersion = reinterpret_cast<Version>(dlsym(hc, "IA_CrowdCnt_GetSDKVersion"))) {
        EXPECT_NE(hcVersion(), nullptr);
        // Compares addresses rather than text, because two equal strings could still be separate
        // storage.
        EXPECT_NE(static_cast<const void *>(hcVersion()), static_cast<const void *>(IA_CRD_GetSDKVersion()));
    }
    dlclose(hc);
    dlclose(cd);
}

TEST(TwoLibraries, CrowdDensityAnalysesBesideThePeopleCounter) {
    mpp_standin_reset();
    AnalyserEnv env(1, IA_CROWDDENSITY_MAP_WIDTH, IA_CROWDDENSITY_MAP_HEIGHT);
    IA_CRD_analyser *a = env.a;
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->init(a), 0);
    {
        const std::vector<Disk> disks = grid_disks(3, 768, 432, 12);
        Frame f(768, 432, disks, 5);
        IA_IMAGE_INFO_ST *one[1] = {&f.info};
        ASSERT_EQ(a->inputImages(a, one, 1), 0);
        std::vector<IA_CRD_Result> got = fetch_all(a, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].u32TotalNum, 3u);
        expect_map_on_disks(reinterpret_cast<const uint8_t *>(got[0].pstCrowdDensityImage->addr.addr1), disks, 1.0);
        EXPECT_EQ(release(a, got), 0);
    }
    EXPECT_EQ(a->deInit(a), 0);
    EXPECT_EQ(0u, mpp_standin_violations()) << last_violation();
    EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
}

}  // namespace
