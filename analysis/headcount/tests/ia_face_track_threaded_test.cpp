// Tracker and threads: settings changed while another thread tracks, and
// trackers of two channels made and run on two threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ft_fixture.h"

namespace {

using fttest::face;
using fttest::Tracker;

// Heads crossing the picture one after another in two lanes.
std::vector<IA_FT_INPUT_OBJ_ST> lanes(int f) {
    std::vector<IA_FT_INPUT_OBJ_ST> v;
    // One pass of this lane takes 70 frames, x going from 20 to 848, and then the head jumps back
    // to the left edge.
    v.push_back(face(20 + 12 * (f % 70), 100));
    // The second lane runs leftwards from 900 to 315 in 40 frames and then stays empty for 10, so
    // heads leave and new ones have to be created.
    if (f % 50 < 40) v.push_back(face(900 - 15 * (f % 50), 300));
    return v;
}

TEST(FaceTrackThreads, SettingsChangeWhileTracking) {
    Tracker t;
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (uint32_t k = 0; !done.load(); ++k) {
            // The values differ from call to call but stay within limits that the setter must
            // accept, as the next line expects 0.
            const IA_FT_ALG_CFG_ST cfg{32 + k % 8, 32, 4096 - k % 16, 4096, 1 + k % 256, k % 3};
            EXPECT_EQ(IA_FT_setAlgCfg(t.handle(), 0, cfg), 0);
        }
    });
    for (int f = 0; f < 400; ++f) {
        ASSERT_EQ(t.step(lanes(f)), 0);
        for (uint32_t i = 0; i < t.out().u32Num; ++i) {
            const IA_FT_OUTPUT_OBJ_ST &o = t.out().astObj[i];
            EXPECT_NE(o.u32OID, 0u);
            EXPECT_GE(o.u32Status, 1u);
            EXPECT_LE(o.u32Status, 3u);
        }
    }
    // The flag has to be set before the join, or the setter loop would never end.
    done = true;
    setter.join();
}

TEST(FaceTrackThreads, TwoChannelsOnTwoThreadsShareNoOID) {
    std::vector<uint32_t> created[2];
    auto channel = [&](int c) {
        Tracker t;
        for (int f = 0; f < 300; ++f) {
            ASSERT_EQ(t.step(lanes(f + 13 * c)), 0);
            for (uint32_t i = 0; i < t.out().u32Num; ++i) {
                // Each thread appends only to its own vector, so no lock is needed; the main
                // thread reads both after the joins.
                if (t.out().astObj[i].u32Status == 1) created[c].push_back(t.out().astObj[i].u32OID);
            }
        }
    };
    std::thread a(channel, 0), b(channel, 1);
    a.join();
    b.join();
    std::set<uint32_t> all;
    for (auto &v : created) {
        EXPECT_GE(v.size(), 8u);
        all.insert(v.begin(), v.end());
    }
    // The set drops duplicates, so the sizes agree only if no OID was repeated within a channel or
    // between the two.
    EXPECT_EQ(all.size(), created[0].size() + created[1].size());
    EXPECT_EQ(all.count(0), 0u);
}

}  // namespace
