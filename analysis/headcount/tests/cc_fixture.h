#ifndef HEADCOUNT_TESTS_CC_FIXTURE_H
#define HEADCOUNT_TESTS_CC_FIXTURE_H

// The people-counting analyser in tests: an analyser created on a temporary
// model directory holding the head reference network, fetching results, a
// recorder of callbacks, and the fixture of the analyser's test programs.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analyser_test_util.h"
#include "ia_crowdcount_app_internal.h"
#include "ia_que.h"
#include "mpp_standin.h"
#include "mpp_test_util.h"
#include "mpp_testsupport.h"

namespace cctest {

using iatest::Frame;
using iatest::platform;
using iatest::stdout_of;
using iatest::wait_until;
using mppsupport::Disk;

inline IA_CrowdCnt_createParams create_params(const char *dir) {
    IA_CrowdCnt_createParams p{};
    p.u32ChnlNum = 1;
    p.pcBaseDir = dir;
    p.stPlatform = platform();
    return p;
}

// Whether out holds the message text, in which "%d" stands for a source
// line number. Other lines (the task thread's) may come in between.
inline bool has_line(const std::string &out, const std::string &text) {
    const size_t bar = text.find("%d");
    if (bar == std::string::npos) return out.find(text) != std::string::npos;
    const std::string head = text.substr(0, bar), tail = text.substr(bar + 2);
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        size_t p = at + head.size();
        while (p < out.size() && out[p] >= '0' && out[p] <= '9') ++p;
        if (p > at + head.size() && out.compare(p, tail.size(), tail) == 0) return true;
    }
    return false;
}

inline uint32_t queued(void *q) { return static_cast<uint32_t>(IA_queGetCount(q)); }

// An analyser on a model directory with the head network; destroyed with
// the object.
struct Analyser {
    mppsupport::ModelDir dir;
    std::string model = dir.write_head_model();
    IA_CrowdCnt_analyser *a = nullptr;

    Analyser() {
        IA_CrowdCnt_createParams p = create_params(dir.path().c_str());
        void *h = nullptr;
        EXPECT_EQ(IA_CrowdCnt_Create(&h, &p), 0);
        a = static_cast<IA_CrowdCnt_analyser *>(h);
    }
    ~Analyser() {
        if (a != nullptr) {
            EXPECT_EQ(IA_CrowdCnt_Destroy(a), 0);
        }
    }
    Analyser(const Analyser &) = delete;
    Analyser &operator=(const Analyser &) = delete;
    IA_CrowdCnt_ST *priv() const { return static_cast<IA_CrowdCnt_ST *>(a->priv); }
};

inline IA_CrowdCnt_ResultInfo request(uint32_t count, uint32_t type = IA_CROWDCNT_RESULT_TYPE) {
    IA_CrowdCnt_ResultInfo r{};
    r.u32Type = type;
    r.u32Count = count;
    return r;
}

// Fetches up to max results (getResults must succeed).
inline std::vector<IA_CrowdCnt_Result> fetch(IA_CrowdCnt_analyser *a, uint32_t max = 10) {
    std::vector<IA_CrowdCnt_Result> r(max);
    std::vector<void *> p;
    for (IA_CrowdCnt_Result &x : r) p.push_back(&x);
    IA_CrowdCnt_ResultInfo req = request(max);
    uint32_t got = max + 1;
    EXPECT_EQ(a->getResults(a, &req, p.data(), &got), 0);
    EXPECT_LE(got, max);
    r.resize(got <= max ? got : 0);
    return r;
}

// Fetches until n results were taken, or the wait runs out.
inline std::vector<IA_CrowdCnt_Result> fetch_all(IA_CrowdCnt_analyser *a, size_t n, int timeoutMs = 60000) {
    std::vector<IA_CrowdCnt_Result> all;
    wait_until(
        [&] {
            for (const IA_CrowdCnt_Result &r : fetch(a, 16)) all.push_back(r);
            return all.size() >= n;
        },
        timeoutMs);
    EXPECT_EQ(all.size(), n);
    return all;
}

// The callbacks an analyser made. With fetchInCallback the result callback
// takes every ready result itself.
struct Calls {
    std::mutex mu;
    std::condition_variable cv;
    bool fetchInCallback = false;
    std::function<void(IA_CrowdCnt_analyser *)> extra;  // run inside the result callback
    std::vector<IA_CrowdCnt_ResultInfo> results, exceptions;
    std::vector<IA_CrowdCnt_Result> fetched;
    void *analyser = nullptr, *user = nullptr;

    static int on_result(void *analyser, void *info, void *user) {
        Calls &c = *static_cast<Calls *>(user);
        auto *a = static_cast<IA_CrowdCnt_analyser *>(analyser);
        std::vector<IA_CrowdCnt_Result> got;
        if (c.fetchInCallback) got = fetch(a, 16);
        if (c.extra) c.extra(a);
        std::lock_guard<std::mutex> g(c.mu);
        c.results.push_back(*static_cast<IA_CrowdCnt_ResultInfo *>(info));
        c.fetched.insert(c.fetched.end(), got.begin(), got.end());
        c.analyser = analyser;
        c.user = user;
        c.cv.notify_all();
        return 0;
    }
    static int on_exception(void *, void *info, void *user) {
        Calls &c = *static_cast<Calls *>(user);
        std::lock_guard<std::mutex> g(c.mu);
        c.exceptions.push_back(*static_cast<IA_CrowdCnt_ResultInfo *>(info));
        c.cv.notify_all();
        return 0;
    }
    void attach(IA_CrowdCnt_analyser *a) {
        EXPECT_EQ(a->regNotifyResultCbFunc(a, on_result, this), 0);
        EXPECT_EQ(a->regNotifyExpCbFunc(a, on_exception, this), 0);
    }
    bool wait(const std::function<bool()> &pred, int timeoutMs = 60000) {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
    }
};

// Every test starts with a clean chip and an analyser (not inited) whose
// callbacks are recorded; once the analyser is destroyed, no violation and
// nothing alive may be left.
class AnalyserTest : public ::testing::Test {
  protected:
    std::unique_ptr<Analyser> env;
    IA_CrowdCnt_analyser *a = nullptr;
    Calls calls;

    void SetUp() override {
        mpp_standin_reset();
        env = std::make_unique<Analyser>();
        a = env->a;
        ASSERT_NE(a, nullptr);
        calls.attach(a);
    }
    void TearDown() override {
        env.reset();
        EXPECT_EQ(0u, mpp_standin_violations()) << mpptest::last_violation();
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << mpptest::live_report();
        mpp_standin_reset();
    }
    IA_CrowdCnt_ST *obj() const { return env->priv(); }
    int input(std::vector<IA_IMAGE_INFO_ST *> images) {
        return a->inputImages(a, images.data(), static_cast<uint32_t>(images.size()));
    }
};

}  // namespace cctest

#endif
