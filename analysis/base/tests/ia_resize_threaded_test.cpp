// Several detectors of one process: each takes and drops the shared engine
// and resizes on its own thread while the others do, through the VGS in
// place, the VGS copy path and the IVE.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "resize_fixture.h"

namespace {

using namespace iatest;

class ResizeThreads : public ResizeTest {};

// Results are first made by one user alone, then compared byte for byte with those of four threads
// doing the same conversions, so one thread's picture leaking into another's shows up as a
// difference.
TEST_F(ResizeThreads, UsersShareOnePoolAndTheirResultsStayTheirOwn) {
    constexpr int kThreads = 4, kRounds = 3;
    struct Work {
        IA_COLOR_SPACE_E cs;
        uint32_t w, h, stride;
    };
    // Stride 104 pads each 96-pixel row by 8 bytes, and the 24 x 20 source is enlarged to 48 x 32
    // while the others shrink.
    const Work work[] = {{IA_COLOR_SPACE_YUV420SP_VU, 96, 64, 96},
                         {IA_COLOR_SPACE_YUV420SP_VU, 96, 64, 104},
                         {IA_COLOR_SPACE_ONLY_Y, 96, 64, 96},
                         {IA_COLOR_SPACE_YUV420SP_VU, 24, 20, 24}};
    // The expected pictures, made on one thread.
    std::vector<std::vector<std::vector<uint8_t>>> expected;
    {
        IA_PLATFORM_ST p = platform_record();
        ASSERT_EQ(0, ia_base_resize_init(&p));
        for (const Work &w : work) {
            TestImage src(w.cs, w.w, w.h, w.stride), dst(w.cs, 48, 32, 48);
            src.fill_smooth();
            ASSERT_EQ(0, ia_base_resize_nts(&src.info, &dst.info, &p));
            // A picture with one plane gets an empty second entry, so e[1] exists for every work
            // item.
            expected.push_back({dst.read(0), src.planes() > 1 ? dst.read(1) : std::vector<uint8_t>{}});
        }
        ASSERT_EQ(0, ia_base_resize_deinit(&p));
    }
    // Each thread writes only its own slot, so the counters need no lock; they are read after the
    // joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it.
        threads.emplace_back([&, t] {
            IA_PLATFORM_ST p = platform_record();
            if (ia_base_resize_init(&p) != 0) {
                ++failures[t];
                return;
            }
            for (int r = 0; r < kRounds; ++r) {
                for (size_t i = 0; i < sizeof work / sizeof work[0]; ++i) {
                    // Starting at t staggers the work: thread 1 runs items 1, 2, 3, 0.
                    const Work &w = work[(i + t) % 4];
                    TestImage src(w.cs, w.w, w.h, w.stride), dst(w.cs, 48, 32, 48);
                    src.fill_smooth();
                    if (ia_base_resize_nts(&src.info, &dst.info, &p) != 0) ++failures[t];
                    const auto &e = expected[(i + t) % 4];
                    if (dst.read(0) != e[0] || (src.planes() > 1 && dst.read(1) != e[1])) ++failures[t];
                }
            }
            if (ia_base_resize_deinit(&p) != 0) ++failures[t];
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(std::vector<int>(kThreads, 0), failures);
}

}  // namespace
