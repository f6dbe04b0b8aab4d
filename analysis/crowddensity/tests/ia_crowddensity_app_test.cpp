// The crowd-density analyser with batch size 2 on a density model of
// 128 x 72 input: creation, init failures, batching held by the forward
// gate, results and their release, the pool running dry, a failing batch,
// and deInit with threads waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "crd_analyser_fixture.h"

extern "C" void *IA_crdThreadProc(void *obj);

namespace {

using namespace crdtest;
using namespace mppsupport;

constexpr uint32_t kBatch = 2, kW = 128, kH = 72;

AnalyserEnv &env() {
    static AnalyserEnv e(kBatch, kW, kH);
    return e;
}

// What the notifications saw. In fetch mode the result notification takes
// every ready result (exactly the pass's, since the next pass starts after
// it returns) and releases them.
struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    bool fetchMode = false;
    bool tryLifeCycle = false;  // the notification calls init and deInit
    int initRc = 1, deInitRc = 1;
    std::atomic<IA_IMAGE_INFO_ST *> feed{nullptr};  // the next notification inputs it
    int feedRc = 1;
    int resultCalls = 0, exceptionCalls = 0;
    std::vector<uint32_t> passSizes;
    std::vector<IA_CRD_Result> results;
    void *analyser = nullptr, *user = nullptr;

    void reset(bool fetch) {
        std::lock_guard<std::mutex> g(mu);
        fetchMode = fetch;
        tryLifeCycle = false;
        initRc = deInitRc = 1;
        feed = nullptr;
        feedRc = 1;
        resultCalls = exceptionCalls = 0;
        passSizes.clear();
        results.clear();
    }
} g_seen;

int on_result(void *analyser, void *user) {
    auto *a = static_cast<IA_CRD_analyser *>(analyser);
    // Outside the lock, so that a test waiting for the result is not held.
    IA_IMAGE_INFO_ST *feed = g_seen.feed.exchange(nullptr);
    const int feedRc = feed != nullptr ? a->inputImages(a, &feed, 1) : 1;
    std::unique_lock<std::mutex> g(g_seen.mu);
    if (feed != nullptr) g_seen.feedRc = feedRc;
    ++g_seen.resultCalls;
    g_seen.analyser = analyser;
    g_seen.user = user;
    if (g_seen.fetchMode) {
        std::vector<IA_CRD_Result> got = fetch(a);
        g_seen.passSizes.push_back(static_cast<uint32_t>(got.size()));
        g_seen.results.insert(g_seen.results.end(), got.begin(), got.end());
        EXPECT_EQ(release(a, got), 0);
    }
    if (g_seen.tryLifeCycle) {
        g_seen.initRc = a->init(a);
        g_seen.deInitRc = a->deInit(a);
    }
    g_seen.cv.notify_all();
    return 0;
}

int on_exception(void *, void *) {
    std::lock_guard<std::mutex> g(g_seen.mu);
    ++g_seen.exceptionCalls;
    g_seen.cv.notify_all();
    return 0;
}

// The analyser created, not inited; every test leaves it so and leaves the
// chip clean.
class AnalyserIdle : public ::testing::Test {
  protected:
    IA_CRD_analyser *a = nullptr;
    int user = 0;

    void SetUp() override {
        a = env().a;
        ASSERT_NE(a, nullptr);
        mpp_standin_reset();
        g_seen.reset(false);
        ASSERT_EQ(a->RegNotifyOtResultCbFunc(a, on_result, &user), 0);
        ASSERT_EQ(a->RegNotifyExceptionCbFunc(a, on_exception, &user), 0);
    }
    void TearDown() override {
        EXPECT_EQ(a->deInit(a), 0);
        EXPECT_EQ(gstCrdObj.s32InitedFlag, 0);
        EXPECT_EQ(0u, mpp_standin_violations()) << last_violation();
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
        mpp_standin_reset();
    }
    void expect_nothing_built() {
        EXPECT_EQ(gstCrdObj.s32InitedFlag, 0);
        EXPECT_EQ(gstCrdObj.pImageQueHndl, nullptr);
        EXPECT_EQ(gstCrdObj.pstMetaBuf, nullptr);
        EXPECT_EQ(gstCrdObj.pstMetaBufEmptyQueHndl, nullptr);
        EXPECT_EQ(gstCrdObj.pstMetaBufFullQueHndl, nullptr);
        EXPECT_EQ(gstCrdObj.pHotpImageQueHndl, nullptr);
        EXPECT_EQ(gstCrdObj.pstHotImageBuf, nullptr);
        EXPECT_EQ(gstCrdObj.crdHandle, nullptr);
    }
};

// The analyser inited.
class Analyser : public AnalyserIdle {
  protected:
    void SetUp() override {
        AnalyserIdle::SetUp();
        ASSERT_EQ(a->init(a), 0);
    }
    int input(std::vector<IA_IMAGE_INFO_ST *> images) {
        return a->inputImages(a, images.data(), static_cast<uint32_t>(images.size()));
    }
    // The first image is held in its forward pass, so that what follows
    // stays queued until the gate opens.
    void hold(IA_IMAGE_INFO_ST *first) {
        mpp_standin_nnie_gate_close(60000);
        ASSERT_EQ(input({first}), 0);
        ASSERT_EQ(mpp_standin_nnie_gate_wait(1, 60000), 1u);
    }
    bool wait_seen(const std::function<bool()> &pred) {
        std::unique_lock<std::mutex> g(g_seen.mu);
        return g_seen.cv.wait_for(g, std::chrono::seconds(60), pred);
    }
};

TEST_F(AnalyserIdle, SecondCreateKeepsTheFirstAnalyser) {
    ModelDir other;
    IA_CRD_createParams p = create_params(4, other.path());
    IA_CRD_analyser *b = nullptr;
    const std::string out = stdout_of([&] { EXPECT_EQ(IA_CRD_Create(&b, &p), 0); });
    EXPECT_NE(out.find("analyser has already inited."), std::string::npos);
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->priv, &gstCrdObj);
    EXPECT_EQ(gstCrdObj.pstAnalyser, a);
    EXPECT_EQ(gstCrdObj.u32MaxBatchSize, kBatch);
    EXPECT_EQ(std::string(gstCrdObj.pcBaseDir), env().dir.path());
    for (int r : a->res) EXPECT_EQ(r, 0);
    // Destroy changes nothing; the handle still works.
    EXPECT_EQ(IA_CRD_Destroy(a), 0);
    EXPECT_EQ(IA_CRD_Destroy(nullptr), 0);
    ASSERT_EQ(a->init(a), 0);
    EXPECT_NE(stdout_of([&] { EXPECT_EQ(a->init(a), 0); }).find("analyser has already inited."), std::string::npos);
}

TEST_F(AnalyserIdle, DeInitBeforeInit) {
    EXPECT_NE(stdout_of([&] { EXPECT_EQ(a->deInit(a), 0); })
                  .find("analyser is not exist, please create it first."),
              std::string::npos);
}

TEST_F(AnalyserIdle, OperationsRefuseBadArguments) {
    IA_CRD_analyser foreign = *a;
    int other = 0;
    foreign.priv = &other;
    IA_CRD_Result r{}, *rp[1] = {&r};
    uint32_t n = 1;
    Frame f(kW, kH, {});
    IA_IMAGE_INFO_ST *img[1] = {&f.info};
    struct Case {
        const char *name;
        std::function<int()> call;
        const char *line;
    } cases[] = {
        {"init without handle", [&] { return a->init(nullptr); }, "param is null."},
        {"init of a foreign record", [&] { return a->init(&foreign); }, "priv is null."},
        {"deInit without handle", [&] { return a->deInit(nullptr); }, "param is null."},
        {"deInit of a foreign record", [&] { return a->deInit(&foreign); }, "priv is null ."},
        {"result notification without function", [&] { return a->RegNotifyOtResultCbFunc(a, nullptr, nullptr); },
         "param is error."},
        {"exception notification without handle",
         [&] { return a->RegNotifyExceptionCbFunc(nullptr, on_exception, nullptr); }, "param is error."},
        {"notification of a foreign record",
         [&] { return a->RegNotifyOtResultCbFunc(&foreign, on_result, nullptr); }, "param is error."},
        {"input without images", [&] { return a->inputImages(a, nullptr, 1); }, "param is error."},
        {"input of none", [&] { return a->inputImages(a, img, 0); }, "param is error."},
        {"input to a foreign record", [&] { return a->inputImages(&foreign, img, 1); }, "param is error."},
        {"input before init", [&] { return a->inputImages(a, img, 1); }, "analyser is not inited."},
        {"results without count", [&] { return a->getResults(a, rp, nullptr); }, "param is null."},
        {"results without array", [&] { return a->getResults(a, nullptr, &n); }, "param is null."},
        {"results of a foreign record", [&] { return a->getResults(&foreign, rp, &n); }, "param is error."},
        {"results before init", [&] { return a->getResults(a, rp, &n); }, "analyser is not inited."},
        {"release without array", [&] { return a->releaseResults(a, nullptr, 1); }, "param is null."},
        {"release to a foreign record", [&] { return a->releaseResults(&foreign, rp, 1); }, "param is error."},
        {"release before init", [&] { return a->releaseResults(a, rp, 1); }, "analyser is not inited."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        const std::string out = stdout_of([&] { rc = c.call(); });
        EXPECT_EQ(rc, -1);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    EXPECT_NE(stdout_of([] { EXPECT_EQ(IA_crdThreadProc(nullptr), nullptr); }).find("param is error."),
              std::string::npos);
    // A refused registration keeps the earlier one.
    EXPECT_EQ(gstCrdObj.notifyOtResultCbFunc, on_result);
}

TEST_F(AnalyserIdle, FailedInitUndoesWhatItBuilt) {
    const std::string model = env().model;
    const std::vector<uint8_t> good = nnie_stream(density_network(kW, kH));
    auto write = [&](const std::vector<uint8_t> &bytes) {
        FILE *f = std::fopen(model.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        std::fclose(f);
    };
    NnieNetwork wrongMap = density_network(kW, kH);
    wrongMap.segs[0].dst[0].width = 384;
    struct Case {
        const char *name;
        std::function<void()> arrange;
        const char *line;
    } cases[] = {
        {"no model file", [&] { std::remove(model.c_str()); }, "Can't open stream file: "},
        {"empty model file", [&] { write({}); }, "stream file is empty or unreadable"},
        {"model of another map", [&] { write(nnie_stream(wrongMap)); }, "IA_CrowdDensity_create failed(-1) ."},
        {"no media memory for the model",
         [&] {
             write(good);
             mpp_standin_fail_nth(MPP_STANDIN_OP_MMZ_ALLOC, 1);
         },
         "HI_MPI_SYS_MmzAlloc faile, size:"},
        {"model refused by the chip", [&] { mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_LOAD, 1); },
         "IA_CrowdDensity_create failed(-1) ."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string out = stdout_of([&] { EXPECT_EQ(a->init(a), -1); });
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_NE(out.find("[IA_CRD_init|"), std::string::npos) << out;
        expect_nothing_built();
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
    }
    write(good);
    mpp_standin_reset();
    ASSERT_EQ(a->init(a), 0);
}

TEST_F(Analyser, BatchesFollowTheQueue) {
    g_seen.reset(true);
    std::vector<std::unique_ptr<Frame>> frames;
    for (uint32_t i = 0; i < 8; ++i)
        frames.push_back(std::make_unique<Frame>(kW, kH, grid_disks(int(i % 4), kW, kH, 5), 50 + i, i % 3));
    // The first image is held in its forward pass while seven more queue up.
    mpp_standin_nnie_gate_close(60000);
    ASSERT_EQ(input({&frames[0]->info}), 0);
    ASSERT_EQ(mpp_standin_nnie_gate_wait(1, 60000), 1u);
    std::vector<IA_IMAGE_INFO_ST *> rest;
    for (size_t i = 1; i < frames.size(); ++i) rest.push_back(&frames[i]->info);
    ASSERT_EQ(input(rest), 0);
    mpp_standin_nnie_gate_open();
    ASSERT_TRUE(wait_seen([] { return g_seen.results.size() >= 8; }));
    std::lock_guard<std::mutex> g(g_seen.mu);
    EXPECT_EQ(g_seen.passSizes, (std::vector<uint32_t>{1, 2, 2, 2, 1}));
    EXPECT_EQ(g_seen.resultCalls, 5);
    EXPECT_EQ(g_seen.exceptionCalls, 0);
    EXPECT_EQ(g_seen.analyser, a);
    EXPECT_EQ(g_seen.user, &user);
    ASSERT_EQ(g_seen.results.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        const IA_CRD_Result &r = g_seen.results[i];
        EXPECT_EQ(r.pstImage, &frames[i]->info);
        EXPECT_EQ(r.u32FrameId, 50 + i);
        EXPECT_EQ(r.u32VideoChnl, i % 3);
        EXPECT_EQ(r.u32TotalNum, i % 4);
        expect_map_fields(r.pstCrowdDensityImage, 50 + i);
    }
}

TEST_F(Analyser, NotificationsCannotEndTheAnalyser) {
    g_seen.reset(true);
    g_seen.tryLifeCycle = true;
    Frame f(kW, kH, {}, 1);
    ASSERT_EQ(input({&f.info}), 0);
    ASSERT_TRUE(wait_seen([] { return g_seen.resultCalls == 1; }));
    std::lock_guard<std::mutex> g(g_seen.mu);
    EXPECT_EQ(g_seen.initRc, 0);  // already inited
    EXPECT_EQ(g_seen.deInitRc, -1);
    EXPECT_EQ(g_seen.results.size(), 1u);
    EXPECT_EQ(gstCrdObj.s32InitedFlag, 1);
}

// A notification that inputs an image while the image queue is full gets
// -1 at once: the worker, which alone drains the queue, is the caller.
TEST_F(Analyser, NotificationFeedingAFullQueueDoesNotWait) {
    g_seen.reset(true);
    Frame f(kW, kH, {}, 1);
    g_seen.feed = &f.info;
    mpp_standin_nnie_gate_close(60000);
    ASSERT_EQ(input({&f.info}), 0);
    ASSERT_EQ(mpp_standin_nnie_gate_wait(1, 60000), 1u);
    ASSERT_EQ(input(std::vector<IA_IMAGE_INFO_ST *>(IA_CRD_QUEUE_DEPTH, &f.info)), 0);
    const std::string out = stdout_of([&] {
        mpp_standin_nnie_gate_open();
        ASSERT_TRUE(wait_seen([] { return g_seen.feedRc != 1; }));
    });
    EXPECT_EQ(g_seen.feedRc, -1);
    EXPECT_NE(out.find("[IA_CRD_inputImages|"), std::string::npos) << out;
    EXPECT_NE(out.find("pImageQueHndl is full."), std::string::npos) << out;
    // The worker still has the frame queued: stop it before the frame goes.
    {
        std::lock_guard<std::mutex> g(g_seen.mu);
        g_seen.fetchMode = false;
    }
    ASSERT_EQ(a->deInit(a), 0);
}

TEST_F(Analyser, GetResultsGivesWhatIsReady) {
    Frame f(kW, kH, grid_disks(2, kW, kH, 5), 9);
    ASSERT_EQ(input({&f.info, &f.info, &f.info}), 0);
    ASSERT_TRUE(wait_until([] { return queued(gstCrdObj.pstMetaBufFullQueHndl) == 3; }));
    // A null entry among those that would be filled: nothing is taken.
    IA_CRD_Result r[10] = {};
    IA_CRD_Result *p[10];
    for (int i = 0; i < 10; ++i) p[i] = &r[i];
    p[2] = nullptr;
    uint32_t n = 10;
    EXPECT_EQ(a->getResults(a, p, &n), -1);
    EXPECT_EQ(queued(gstCrdObj.pstMetaBufFullQueHndl), 3u);
    p[2] = &r[2];
    EXPECT_EQ(a->getResults(a, p, &n), 0);
    EXPECT_EQ(n, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i].u32TotalNum, 2u);
    n = 0;
    EXPECT_EQ(a->getResults(a, p, &n), 0);
    n = 10;
    EXPECT_EQ(a->getResults(a, p, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(release(a, {r[0], r[1], r[2]}), 0);
    EXPECT_EQ(queued(gstCrdObj.pHotpImageQueHndl), IA_CRD_QUEUE_DEPTH);
}

TEST_F(Analyser, ReleaseTakesEachLentMapOnce) {
    Frame f(kW, kH, {}, 3);
    ASSERT_EQ(input({&f.info, &f.info}), 0);
    std::vector<IA_CRD_Result> got = fetch_all(a, 2);
    ASSERT_EQ(got.size(), 2u);
    IA_CRD_Result r0 = got[0], r1 = got[1];
    IA_IMAGE_INFO_ST mine{};
    IA_CRD_Result foreign = r0, notLent = r0, inside = r0;
    foreign.pstCrowdDensityImage = &mine;
    notLent.pstCrowdDensityImage = gstCrdObj.pstHotImageBuf + 100;
    inside.pstCrowdDensityImage =
        reinterpret_cast<IA_IMAGE_INFO_ST *>(reinterpret_cast<uint8_t *>(r0.pstCrowdDensityImage) + 4);
    IA_CRD_Result *twice[2] = {&r0, &r0}, *withNull[2] = {&r0, nullptr};
    IA_CRD_Result *mixed[2] = {&r0, &foreign}, *unlent[1] = {&notLent}, *inner[1] = {&inside};
    struct Case {
        const char *name;
        IA_CRD_Result **list;
        uint32_t n;
    } cases[] = {{"the same map twice", twice, 2},     {"a null entry", withNull, 2},
                 {"a lent map and a foreign one", mixed, 2}, {"a pool map not lent", unlent, 1},
                 {"inside a pool record", inner, 1},    {"more than the pool holds", twice, 161}};
    const uint32_t free0 = queued(gstCrdObj.pHotpImageQueHndl);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = stdout_of([&] { EXPECT_EQ(a->releaseResults(a, c.list, c.n), -1); });
        EXPECT_NE(out, "");
        EXPECT_EQ(queued(gstCrdObj.pHotpImageQueHndl), free0);
    }
    IA_CRD_Result *both[2] = {&r0, &r1};
    EXPECT_EQ(a->releaseResults(a, both, 0), 0);
    EXPECT_EQ(a->releaseResults(a, both, 2), 0);
    EXPECT_EQ(queued(gstCrdObj.pHotpImageQueHndl), free0 + 2);
    EXPECT_EQ(a->releaseResults(a, both, 1), -1);
    // After deInit the records are gone: refused without reading them.
    ASSERT_EQ(a->deInit(a), 0);
    EXPECT_EQ(a->releaseResults(a, both, 2), -1);
}

// With every map lent the worker waits for one before it takes an image;
// the image stays queued until a map comes back.
TEST_F(Analyser, AllMapsLentMakesTheWorkerWait) {
    Frame f(kW, kH, {}, 1);
    std::vector<IA_IMAGE_INFO_ST *> many(IA_CRD_QUEUE_DEPTH, &f.info);
    ASSERT_EQ(input(many), 0);
    std::vector<IA_CRD_Result> got = fetch_all(a, IA_CRD_QUEUE_DEPTH);
    ASSERT_EQ(got.size(), IA_CRD_QUEUE_DEPTH);
    ASSERT_EQ(queued(gstCrdObj.pHotpImageQueHndl), 0u);
    ASSERT_EQ(input({&f.info}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(queued(gstCrdObj.pImageQueHndl), 1u);
    EXPECT_EQ(queued(gstCrdObj.pstMetaBufFullQueHndl), 0u);
    ASSERT_EQ(release(a, {got[0]}), 0);
    EXPECT_EQ(fetch_all(a, 1).size(), 1u);
    EXPECT_EQ(queued(gstCrdObj.pImageQueHndl), 0u);
    // deInit ends a worker waiting for a map too.
    ASSERT_EQ(input({&f.info}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(a->deInit(a), 0);
}

// Every map of the pool is lent whatever the batch: with one map left and
// a full batch queued, the pass takes that map and one image, so the last
// map reaches the host; the other image waits for a map to come back.
TEST_F(Analyser, TheLastMapIsLentToo) {
    Frame f(kW, kH, grid_disks(1, kW, kH, 5), 1);
    std::vector<IA_IMAGE_INFO_ST *> most(IA_CRD_QUEUE_DEPTH - 2, &f.info);
    ASSERT_EQ(input(most), 0);
    std::vector<IA_CRD_Result> got = fetch_all(a, IA_CRD_QUEUE_DEPTH - 2);
    ASSERT_EQ(got.size(), IA_CRD_QUEUE_DEPTH - 2);
    // One pass holds the last map but one while a full batch queues behind it.
    Frame held(kW, kH, {}, 2), second(kW, kH, {}, 3), third(kW, kH, {}, 4);
    hold(&held.info);
    ASSERT_EQ(input({&second.info, &third.info}), 0);
    mpp_standin_nnie_gate_open();
    std::vector<IA_CRD_Result> last = fetch_all(a, 2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].u32FrameId, 2u);
    EXPECT_EQ(last[1].u32FrameId, 3u);
    expect_map_fields(last[1].pstCrowdDensityImage, 3);
    EXPECT_EQ(queued(gstCrdObj.pHotpImageQueHndl), 0u);
    EXPECT_EQ(queued(gstCrdObj.pImageQueHndl), 1u);
    ASSERT_EQ(release(a, got), 0);
    std::vector<IA_CRD_Result> next = fetch_all(a, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].u32FrameId, 4u);
    ASSERT_EQ(release(a, {last[0], last[1], next[0]}), 0);
    EXPECT_EQ(queued(gstCrdObj.pHotpImageQueHndl), IA_CRD_QUEUE_DEPTH);
}

TEST_F(Analyser, FailedBatchGivesEmptyResultsAndTheWorkerGoesOn) {
    Frame first(kW, kH, {}, 1), bad(kW, kH, grid_disks(2, kW, kH, 5), 2), later(kW, kH, grid_disks(2, kW, kH, 5), 4);
    hold(&first.info);
    // The next pass takes both images of frame 2 and 3, and its forward fails.
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_FORWARD, 1);
    Frame bad2(kW, kH, grid_disks(1, kW, kH, 5), 3);
    ASSERT_EQ(input({&bad.info, &bad2.info}), 0);
    std::vector<IA_CRD_Result> got;
    const std::string out = stdout_of([&] {
        mpp_standin_nnie_gate_open();
        got = fetch_all(a, 3);
    });
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(out.find("[IA_crdThreadProc|"), std::string::npos) << out;
    ASSERT_TRUE(wait_seen([] { return g_seen.exceptionCalls == 1; }));
    ASSERT_EQ(input({&later.info}), 0);
    std::vector<IA_CRD_Result> more = fetch_all(a, 1);
    ASSERT_EQ(more.size(), 1u);
    got.push_back(more[0]);
    const uint32_t frames[4] = {1, 2, 3, 4}, totals[4] = {0, 0, 0, 2};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].u32FrameId, frames[i]);
        EXPECT_EQ(got[i].u32TotalNum, totals[i]);
        expect_map_fields(got[i].pstCrowdDensityImage, frames[i]);
    }
    EXPECT_TRUE(map_is_zero(got[1].pstCrowdDensityImage));
    EXPECT_TRUE(map_is_zero(got[2].pstCrowdDensityImage));
    EXPECT_FALSE(map_is_zero(got[3].pstCrowdDensityImage));
    std::lock_guard<std::mutex> g(g_seen.mu);
    EXPECT_EQ(g_seen.exceptionCalls, 1);
    EXPECT_EQ(g_seen.resultCalls, 3);
}

// An image the scaler refuses gets its empty result and the exception
// notification; the other image of its pass is analysed in that pass.
TEST_F(Analyser, ImageTheScalerRefusesFailsAlone) {
    Frame first(kW, kH, {}, 1), bad(kW, kH, grid_disks(2, kW, kH, 5), 2), good(kW, kH, grid_disks(3, kW, kH, 5), 3);
    hold(&first.info);
    // The next pass takes both; the scaler refuses the first of them.
    mpp_standin_fail_nth(MPP_STANDIN_OP_VGS_ADD_TASK, 1);
    ASSERT_EQ(input({&bad.info, &good.info}), 0);
    mpp_standin_nnie_gate_open();
    std::vector<IA_CRD_Result> got = fetch_all(a, 3);
    ASSERT_EQ(got.size(), 3u);
    ASSERT_TRUE(wait_seen([] { return g_seen.exceptionCalls == 1 && g_seen.resultCalls == 2; }));
    EXPECT_EQ(got[1].u32FrameId, 2u);
    EXPECT_EQ(got[1].u32TotalNum, 0u);
    EXPECT_TRUE(map_is_zero(got[1].pstCrowdDensityImage));
    expect_map_fields(got[1].pstCrowdDensityImage, 2);
    EXPECT_EQ(got[2].u32FrameId, 3u);
    EXPECT_EQ(got[2].u32TotalNum, 3u);
    std::lock_guard<std::mutex> g(g_seen.mu);
    EXPECT_EQ(g_seen.exceptionCalls, 1);
}

// The engine keeps a pass busy past the poll bound: deInit cannot release
// the density estimation while the engine may still write its outputs. It
// keeps it (model, buffers, pool reference), frees the rest and returns -1;
// init refuses while the engine still runs the pass, and releases it before
// building a new one once the engine is done.
TEST_F(Analyser, RecoveryAfterAStalledPassLeavesNothingBehind) {
    {
        Frame f(kW, kH, {}, 1);
        mpp_standin_set_nnie_busy(UINT32_MAX);
        ASSERT_EQ(input({&f.info}), 0);
        ASSERT_EQ(fetch_all(a, 1).size(), 1u);
        ASSERT_TRUE(wait_seen([] { return g_seen.exceptionCalls == 1; }));
        const std::string out = stdout_of([&] { EXPECT_EQ(a->deInit(a), -1); });
        EXPECT_NE(out.find("[IA_CRD_deInit|"), std::string::npos) << out;
        EXPECT_NE(out.find("IA_CrowdDensity_destroy failed(-1) ."), std::string::npos) << out;
    }
    mpp_standin_live live{};
    mpp_standin_get_live(&live);
    EXPECT_EQ(live.models, 1u);
    EXPECT_EQ(live.nnieTasks, 1u);
    EXPECT_EQ(live.pools, 1u);
    EXPECT_EQ(gstCrdObj.s32InitedFlag, 0);
    EXPECT_NE(gstCrdObj.crdHandle, nullptr);
    EXPECT_EQ(gstCrdObj.pImageQueHndl, nullptr);
    EXPECT_EQ(gstCrdObj.pstHotImageBuf, nullptr);
    EXPECT_EQ(a->init(a), -1);
    EXPECT_EQ(gstCrdObj.pImageQueHndl, nullptr);
    mpp_standin_set_nnie_busy(0);  // the engine finishes
    ASSERT_EQ(a->init(a), 0);
    mpp_standin_get_live(&live);
    EXPECT_EQ(live.models, 1u);
    EXPECT_EQ(live.nnieTasks, 0u);
    Frame f(kW, kH, grid_disks(2, kW, kH, 5), 2);
    ASSERT_EQ(input({&f.info}), 0);
    std::vector<IA_CRD_Result> got = fetch_all(a, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].u32TotalNum, 2u);
    ASSERT_EQ(a->deInit(a), 0);
    EXPECT_EQ(mpp_standin_get_live(nullptr), 1u) << live_report();  // the test's frame
}

TEST_F(Analyser, DeInitWakesWaitingThreads) {
    Frame f(kW, kH, {}, 1);
    mpp_standin_nnie_gate_close(60000);
    ASSERT_EQ(input({&f.info}), 0);
    ASSERT_EQ(mpp_standin_nnie_gate_wait(1, 60000), 1u);
    // A host thread fills the image queue and waits for room.
    int fed = 0;
    std::thread host([&] {
        std::vector<IA_IMAGE_INFO_ST *> many(IA_CRD_QUEUE_DEPTH + 10, &f.info);
        fed = input(many);
    });
    ASSERT_TRUE(wait_until([] { return queued(gstCrdObj.pImageQueHndl) == IA_CRD_QUEUE_DEPTH; }));
    int stopped = 1;
    std::thread stopper([&] { stopped = a->deInit(a); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mpp_standin_nnie_gate_open();
    stopper.join();
    host.join();
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(fed, -1);
    expect_nothing_built();
}

}  // namespace
