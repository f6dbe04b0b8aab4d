// OIDs when the process-wide track id counter wraps to 0. The program is
// linked with --wrap=ia_base_get_track_id, so the tracker's calls come here
// and the test decides the next ids.

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "ft_fixture.h"
#include "ia_base_type.h"

extern "C" uint32_t __real_ia_base_get_track_id(void);

namespace {
std::deque<uint32_t> g_nextIds;
int g_calls = 0;
}  // namespace

extern "C" uint32_t __wrap_ia_base_get_track_id(void) {
    ++g_calls;
    if (g_nextIds.empty()) return __real_ia_base_get_track_id();
    const uint32_t id = g_nextIds.front();
    g_nextIds.pop_front();
    return id;
}

namespace {

TEST(TrackIdWrap, ZeroIsNeverAnOID) {
    g_nextIds = {0xFFFFFFFFu, 0u, 1u};
    fttest::Tracker t;
    std::vector<uint32_t> created;
    for (int f = 0; f < 12; ++f) {
        std::vector<IA_FT_INPUT_OBJ_ST> frame = {fttest::face(100 + 10 * f, 100)};
        if (f >= 5) frame.push_back(fttest::face(100 + 10 * f, 300));
        ASSERT_EQ(t.step(frame), 0);
        for (uint32_t i = 0; i < t.out().u32Num; ++i) {
            if (t.out().astObj[i].u32Status == 1) created.push_back(t.out().astObj[i].u32OID);
        }
    }
    EXPECT_EQ(created, (std::vector<uint32_t>{0xFFFFFFFFu, 1u}));
    EXPECT_EQ(g_calls, 3) << "the 0 was drawn and passed over";
}

}  // namespace
