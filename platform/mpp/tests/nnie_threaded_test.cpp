// The NNIE forward gate and passes started from several threads. Run under
// ThreadSanitizer too.

#include "nnie_test_util.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace nnietest;

namespace {

constexpr uint32_t kGateMs = 20000;  // a missed opening fails the test, it does not hang it

class NnieThreaded : public Mpp {};

NnieNetwork one_node_pattern(uint32_t width) {
    NnieSegment s;
    s.src = {{MPP_BLOB_TYPE_U8, 16, 4, 1}};
    s.dst = {{MPP_BLOB_TYPE_S32, width, 3, 2}};
    return pattern_network({s});
}

TEST_F(NnieThreaded, ClosedGateHoldsForwardUntilOpened) {
    Model m(one_node_pattern(8));
    ASSERT_EQ(0, m.rc);
    Pass p(m.rec, 0, 2);
    mpp_standin_nnie_gate_close(kGateMs);
    std::atomic<bool> returned{false};
    int32_t rc = -1, h = 0;
    std::thread t([&] {
        rc = p.forward(m.rec, &h);
        returned = true;
    });
    EXPECT_EQ(1u, mpp_standin_nnie_gate_wait(1, kGateMs));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(1u, counters().nnieGateHolds);
    mpp_standin_nnie_gate_open();
    t.join();
    ASSERT_EQ(0, rc);
    int32_t finish = 0;
    EXPECT_EQ(0, wait_pass(0, h, &finish));
    EXPECT_EQ(0u, mpp_standin_nnie_gate_wait(1, 0));
}

TEST_F(NnieThreaded, GateLeftClosedFailsTheForwardInsteadOfHanging) {
    Model m(one_node_pattern(8));
    ASSERT_EQ(0, m.rc);
    Pass p(m.rec, 0, 1);
    mpp_standin_nnie_gate_close(50);
    int32_t h = -1;
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_SYS), p.forward(m.rec, &h));
    EXPECT_EQ(-1, h);
    expect_violation("without being opened");
    mpp_standin_live live;
    mpp_standin_get_live(&live);
    EXPECT_EQ(0u, live.nnieTasks);  // nothing left pending, nothing pinned
}

// Threads each run passes of their own model and buffers while others
// query; every output is checked.
TEST_F(NnieThreaded, PassesFromSeveralThreads) {
    mpp_standin_set_nnie_busy(2);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Model m(one_node_pattern(5 + t));
            if (m.rc) {
                failures++;
                return;
            }
            for (uint32_t r = 0; r < 10; ++r) {
                Pass p(m.rec, 0, 1 + r % 3, 16, r % 2 == 0);
                p.ctrl.coreId = t % MPP_NNIE_CORE_NUM;
                if (run_pass(m.rec, p)) failures++;
                const MPP_BLOB_ST &b = p.dst[0];
                uint32_t n = p.src[0].num - 1;
                int32_t want = mpp_nnie_pattern_value(n, 0, 1, 2, 4 + t);
                if (s32_at(Pass::at(b, ((uint64_t{n} * 2 + 1) * 3 + 2) * b.stride + 4 * (4 + t))) != want) failures++;
                mpp_standin_live live;
                mpp_standin_get_live(&live);  // the listing runs beside the work
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(40u, counters().nniePassesRun);
    EXPECT_EQ(80u, counters().nnieBusyAnswers);
}

}  // namespace
