#ifndef HEADCOUNT_TESTS_CC_FIXTURE_H
#define HEADCOUNT_TESTS_CC_FIXTURE_H

// The people-counting analyser in tests: an analyser created on a temporary
// model directory holding the head reference network, NV21 frames with
// disks (heads) in media memory as image records, bounded waits, fetching
// results, and a recorder of callbacks.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ia_crowdcount_app.h"
#include "ia_que.h"
#include "mpp_standin.h"
#include "mpp_test_util.h"
#include "mpp_testsupport.h"

namespace cctest {

using mppsupport::Disk;

inline IA_PLATFORM_ST platform() {
    IA_PLATFORM_ST p{};
    p.bytes_size = sizeof(IA_PLATFORM_ST);
    p.platform = 6;
    p.stVbResize = {544, 960};  // VbHgt, VbWdt: copies of sources up to 960 x 544
    return p;
}

inline IA_CrowdCnt_createParams create_params(const char *dir) {
    IA_CrowdCnt_createParams p{};
    p.u32ChnlNum = 1;
    p.pcBaseDir = dir;
    p.stPlatform = platform();
    return p;
}

// What f printed to standard output.
inline std::string stdout_of(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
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

// True once pred holds; false after timeoutMs.
inline bool wait_until(const std::function<bool()> &pred, int timeoutMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline uint32_t queued(void *q) { return static_cast<uint32_t>(IA_queGetCount(q)); }

// A dark NV21 frame with bright disks in media memory and its image record
// (colour space 7, channel 3, both planes, no region of interest).
struct Frame {
    std::unique_ptr<mppsupport::Nv21Frame> nv21;
    IA_IMAGE_INFO_ST info{};

    Frame(uint32_t w, uint32_t h, const std::vector<Disk> &disks = {}, uint32_t frameIndex = 0)
        : nv21(mppsupport::disk_frame(w, h, disks)) {
        EXPECT_TRUE(nv21 && nv21->ok());
        if (!nv21 || !nv21->ok()) return;
        info.frameIndex = frameIndex;
        info.addr.addr1 = reinterpret_cast<uintptr_t>(nv21->y());
        info.addr.addr2 = reinterpret_cast<uintptr_t>(nv21->vu());
        info.addrExt.addr1 = static_cast<uintptr_t>(nv21->y_phys());
        info.addrExt.addr2 = static_cast<uintptr_t>(nv21->vu_phys());
        info.colorSpace = IA_COLOR_SPACE_YUV420SP_VU;
        info.channel = 3;
        info.width = w;
        info.height = h;
        info.stride = nv21->stride();
        info.uvStride = nv21->stride();
    }
    // Draws the disks over a dark frame again.
    void redraw(const std::vector<Disk> &disks, uint32_t frameIndex) {
        nv21->fill();
        nv21->draw(disks);
        info.frameIndex = frameIndex;
    }
};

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

}  // namespace cctest

#endif
