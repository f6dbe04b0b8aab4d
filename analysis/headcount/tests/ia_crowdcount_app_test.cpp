// The people-counting analyser on the software chip with the head reference
// network: creation, refusals, init failures, the image checks, rule line
// and reset, batching held by the forward gate, results, a failing batch,
// callbacks that try to end the analyser, and deInit with work in flight.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "cc_fixture.h"
#include "ia_base_resize.h"

// Declared here so that the test of bad arguments can call the thread procedure directly with a
// null object.
extern "C" void *IA_TaskThreadProc(void *obj);

// The tracker's destroy, made to report a failure on demand (after it has
// released the tracker).
namespace {
// One-shot switch: set to 1, it makes the next tracker destroy return -1 and is back at 0
// afterwards.
std::atomic<int> g_failTrackerDestroy{0};
}
// These two names follow the linker's --wrap convention: calls to IA_FT_destroy land in the
// __wrap_ function, and the __real_ name reaches the library's own function.
extern "C" int __real_IA_FT_destroy(void *handle);
extern "C" int __wrap_IA_FT_destroy(void *handle) {
    // The real destroy runs first even when a failure is to be reported. Otherwise the tracker
    // would stay allocated and the checks for leftovers after deInit would fail for the wrong
    // reason.
    const int rc = __real_IA_FT_destroy(handle);
    return g_failTrackerDestroy.exchange(0) != 0 ? -1 : rc;
}

namespace {

using namespace cctest;
using namespace mppsupport;
using mpptest::last_violation;
using mpptest::live_report;

constexpr uint32_t kW = 320, kH = 180;  // scaled into the network input

// Each case breaks one thing in otherwise valid parameters, or leaves out one of the two pointers.
// All of them must give the same -1 and the same message, whichever argument was wrong.
TEST(CrowdCntCreate, RefusesBadParameters) {
    ModelDir dir;
    struct Case {
        const char *name;
        std::function<void(IA_CrowdCnt_createParams &)> change;
        bool noOut, noParams;
    } cases[] = {
        {"no channel", [](IA_CrowdCnt_createParams &p) { p.u32ChnlNum = 0; }, false, false},
        {"two channels", [](IA_CrowdCnt_createParams &p) { p.u32ChnlNum = 2; }, false, false},
        {"no directory", [](IA_CrowdCnt_createParams &p) { p.pcBaseDir = nullptr; }, false, false},
        {"platform record of 25 bytes", [](IA_CrowdCnt_createParams &p) { p.stPlatform.bytes_size = 25; }, false,
         false},
        {"no handle out", [](IA_CrowdCnt_createParams &) {}, true, false},
        {"no parameters", [](IA_CrowdCnt_createParams &) {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IA_CrowdCnt_createParams p = create_params(dir.path().c_str());
        c.change(p);
        // The handle starts as the address of p, a value Create would not produce, so a write of
        // null on the failure path would show up as well as a write of a new handle.
        void *h = &p;
        int rc = 0;
        const std::string out =
            stdout_of([&] { rc = IA_CrowdCnt_Create(c.noOut ? nullptr : &h, c.noParams ? nullptr : &p); });
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(h, &p) << "out untouched";
        EXPECT_NE(out.find("[IA_CrowdCnt_Create|"), std::string::npos) << out;
        EXPECT_NE(out.find("] param is null.\n"), std::string::npos) << out;
    }
}

// Two analysers are made from one parameter record. Only the first is inited; the second goes
// straight from Create to Destroy, which has to succeed too.
TEST(CrowdCntCreate, EveryCreateMakesANewAnalyserWithItsOwnDirectoryText) {
    mpp_standin_reset();
    ModelDir dir;
    dir.write_head_model();
    std::string text = dir.path();
    IA_CrowdCnt_createParams p = create_params(text.c_str());
    void *h1 = nullptr, *h2 = nullptr;
    ASSERT_EQ(IA_CrowdCnt_Create(&h1, &p), 0);
    ASSERT_EQ(IA_CrowdCnt_Create(&h2, &p), 0);
    ASSERT_NE(h1, h2);
    auto *a = static_cast<IA_CrowdCnt_analyser *>(h1);
    auto *b = static_cast<IA_CrowdCnt_analyser *>(h2);
    ASSERT_NE(a->priv, nullptr);
    EXPECT_NE(a->priv, b->priv);
    EXPECT_EQ(a->SetRuleLine, &IA_CrowdCnt_SetRuleLine);
    // The slots have different function types, so they are cast to void * to go through one loop.
    // Only their being set is checked here, not which function they point to.
    for (auto op : {reinterpret_cast<void *>(a->init), reinterpret_cast<void *>(a->deInit),
                    reinterpret_cast<void *>(a->ResetChnl), reinterpret_cast<void *>(a->regNotifyResultCbFunc),
                    reinterpret_cast<void *>(a->regNotifyExpCbFunc), reinterpret_cast<void *>(a->inputImages),
                    reinterpret_cast<void *>(a->getResults)})
        EXPECT_NE(op, nullptr);
    for (int r : a->res) EXPECT_EQ(r, 0);
    const IA_CrowdCnt_ST &st = *static_cast<IA_CrowdCnt_ST *>(a->priv);
    EXPECT_EQ(st.s32InitedFlag, 0);
    EXPECT_EQ(st.stParams.u32ChnlNum, 1u);
    EXPECT_EQ(0, std::memcmp(&st.stParams.stPlatform, &p.stPlatform, sizeof p.stPlatform));
    // Compares the pointers, not the text: the record must not refer to the host's buffer.
    EXPECT_NE(st.stParams.pcBaseDir, text.c_str());
    // The host's text may change after Create: the analyser keeps its own.
    text.assign(text.size(), 'x');
    // By now the host's buffer is all 'x', so init can find the model only through the directory
    // text taken at Create.
    ASSERT_EQ(a->init(a), 0);
    // This analyser is still inited, so Destroy has to deInit it on its own; the live count at the
    // end shows whether everything went.
    EXPECT_EQ(IA_CrowdCnt_Destroy(a), 0);
    EXPECT_EQ(IA_CrowdCnt_Destroy(b), 0);
    EXPECT_STREQ(IA_CrowdCnt_GetSDKVersion(), "CrowdCnt V100R001B04D001SP03 (Dec 16 2020 16:06:25)");
    EXPECT_NE(stdout_of([] { EXPECT_EQ(IA_CrowdCnt_Destroy(nullptr), -1); }).find("] param error.\n"),
              std::string::npos);
    EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
}

// An analyser created, not inited.
class CrowdCntIdle : public AnalyserTest {
  protected:
    // framesAlive: media blocks of the test's own frames.
    void expect_nothing_built(uint32_t framesAlive = 0) {
        // Every handle and buffer of the record has to be null again, not just released, since a
        // later init or deInit works from the same record. The chip's live count must equal the
        // test's own frames, for example 1 while one Frame is in scope.
        const IA_CrowdCnt_ST &o = *obj();
        EXPECT_EQ(o.s32InitedFlag, 0);
        EXPECT_EQ(o.pHeadDetTskQueHndl, nullptr);
        EXPECT_EQ(o.pstMetaBuf, nullptr);
        EXPECT_EQ(o.resltMetabfEmptyQue, nullptr);
        EXPECT_EQ(o.pResltMetabufFullQueHndl, nullptr);
        EXPECT_EQ(o.pHeadDetHandle, nullptr);
        EXPECT_EQ(o.apFtHandle[0], nullptr);
        EXPECT_EQ(o.apstHeadCnt[0], nullptr);
        EXPECT_EQ(o.pWork, nullptr);
        EXPECT_EQ(framesAlive, mpp_standin_get_live(nullptr)) << live_report();
    }
};

// The analyser inited.
class CrowdCnt : public CrowdCntIdle {
  protected:
    // The base SetUp has to come first, as it provides the analyser that is inited here.
    void SetUp() override {
        CrowdCntIdle::SetUp();
        ASSERT_EQ(a->init(a), 0);
    }
    // The first image is held in its forward pass, so that what follows
    // stays queued until release().
    void hold(IA_IMAGE_INFO_ST *first) {
        // The gate must be closed before the image goes in, or its pass could run through. Waiting
        // until one pass has reached the gate makes sure the task thread has already taken the
        // first image, so later queue counts don't include it and later images can't join its
        // batch.
        mpp_standin_nnie_gate_close(60000);
        ASSERT_EQ(input({first}), 0);
        ASSERT_EQ(mpp_standin_nnie_gate_wait(1, 60000), 1u);
    }
    void release() { mpp_standin_nnie_gate_open(); }
    // A pass of eight: first an odd image of w x h, then seven frames of a
    // head walking 20 pixels a frame. The odd image has no heads; the walking head
    // is tracked from its third frame on as in any other pass. Returns the
    // exception callbacks made.
    size_t pass_beside_an_odd_image(uint32_t w, uint32_t h, bool scalerRefuses) {
        // Frame indices run 1 for the held image, 2 for the odd one and 3 to 9 for the walk, so
        // every result can be told by its index.
        Frame first(960, 544, {}, 1), odd(w, h, {{w / 2.0, h / 2.0, 4}}, 2);
        std::vector<std::unique_ptr<Frame>> walk;
        std::vector<IA_IMAGE_INFO_ST *> pass = {&odd.info};
        for (uint32_t i = 0; i < 7; ++i) {
            walk.push_back(std::make_unique<Frame>(960, 544, std::vector<Disk>{{200.0 + 20 * i, 272, 30}}, 3 + i));
            pass.push_back(&walk.back()->info);
        }
        // The same steps as hold(), but with EXPECT, because ASSERT can't be used in a function
        // that returns a value. With the first image held, the eight that follow are all queued
        // before the thread looks again, and so form one pass.
        mpp_standin_nnie_gate_close(60000);
        EXPECT_EQ(input({&first.info}), 0);
        EXPECT_EQ(mpp_standin_nnie_gate_wait(1, 60000), 1u);
        // Only the odd image of the next pass goes to the scaler.
        if (scalerRefuses) mpp_standin_fail_nth(MPP_STANDIN_OP_VGS_ADD_TASK, 1);
        EXPECT_EQ(input(pass), 0);
        mpp_standin_nnie_gate_open();
        const std::vector<IA_CrowdCnt_Result> got = fetch_all(a, 9);
        EXPECT_EQ(got.size(), 9u);
        // Stops before the indexing below would run past the end; the size check above has already
        // failed the test.
        if (got.size() != 9) return 0;
        EXPECT_EQ(got[1].u32FrameIndex, 2u);
        EXPECT_EQ(got[1].u32ObjNum, 0u);
        // The walk's objects are expected from i = 2, its third frame: the results with frame
        // indices 3 and 4 hold none, and those with 5 to 9 hold one each.
        for (uint32_t i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[2 + i].u32FrameIndex, 3 + i);
            EXPECT_EQ(got[2 + i].u32ObjNum, i < 2 ? 0u : 1u);
        }
        // Results can be fetched before their callback is made, so the second callback is awaited
        // before the recorded calls are read. The lock is needed because callbacks are recorded
        // from another thread; it is released on return, so the caller can take it again.
        EXPECT_TRUE(calls.wait([&] { return calls.results.size() >= 2; }));
        std::lock_guard<std::mutex> g(calls.mu);
        EXPECT_EQ(calls.results.back().u32Count, 8u);
        return calls.exceptions.size();
    }
};

// Neither call is an error: deInit of an analyser that was never inited, and a second init, both
// print a message and return 0. The second init must leave the queues and the detector of the
// first in place.
TEST_F(CrowdCntIdle, DeInitBeforeInitAndASecondInit) {
    EXPECT_NE(stdout_of([&] { EXPECT_EQ(a->deInit(a), 0); })
                  .find("] analyser is not exist, please create it first.\n"),
              std::string::npos);
    ASSERT_EQ(a->init(a), 0);
    // A copy of the whole record, so that the pointers from the first init can be compared after
    // the second.
    const IA_CrowdCnt_ST before = *obj();
    EXPECT_NE(stdout_of([&] { EXPECT_EQ(a->init(a), 0); }).find("] analyser has already inited.\n"),
              std::string::npos);
    EXPECT_EQ(obj()->pHeadDetTskQueHndl, before.pHeadDetTskQueHndl);
    EXPECT_EQ(obj()->pHeadDetHandle, before.pHeadDetHandle);
    EXPECT_EQ(obj()->pstAnalyser, a);
    // All the result buffers lie in the empty queue when no image has been fed.
    EXPECT_EQ(queued(obj()->resltMetabfEmptyQue), IA_CROWDCNT_QUEUE_DEPTH);
    EXPECT_EQ(IA_queGetLength(obj()->pHeadDetTskQueHndl), int(IA_CROWDCNT_QUEUE_DEPTH));
    ASSERT_EQ(a->deInit(a), 0);
    expect_nothing_built();
}

// Every operation is called with one argument wrong or at the wrong time, and each has its own
// message to match. The analyser is never inited here, which is what the "before init" cases rely
// on.
TEST_F(CrowdCntIdle, OperationsRefuseBadArguments) {
    // A copy of the analyser with its record removed: the handle itself is valid, so calls with it
    // get past the null-handle check and reach the check of priv.
    IA_CrowdCnt_analyser foreign = *a;
    foreign.priv = nullptr;
    Frame f(kW, kH);
    IA_IMAGE_INFO_ST *img[1] = {&f.info};
    IA_CrowdCnt_Result r{};
    void *rp[1] = {&r};
    IA_CrowdCnt_ResultInfo req = request(1), other = request(1, 1);
    uint32_t got = 0;
    IA_LINE_ST line{0, 100, 300, 100};
    struct Case {
        const char *name;
        std::function<int()> call;
        const char *line;
    } cases[] = {
        {"init without handle", [&] { return a->init(nullptr); }, "[IA_CrowdCnt_init|%d] param is null.\n"},
        {"init without record", [&] { return a->init(&foreign); }, "[IA_CrowdCnt_init|%d] priv is null.\n"},
        {"deInit without handle", [&] { return a->deInit(nullptr); }, "[IA_CrowdCnt_deInit|%d] param is null.\n"},
        {"deInit without record", [&] { return a->deInit(&foreign); }, "[IA_CrowdCnt_deInit|%d] priv is null .\n"},
        {"result callback without function", [&] { return a->regNotifyResultCbFunc(a, nullptr, nullptr); },
         "[IA_CrowdCnt_regNotifyResultCbFunc|%d] param is error.\n"},
        {"exception callback without handle",
         [&] { return a->regNotifyExpCbFunc(nullptr, Calls::on_exception, nullptr); },
         "[IA_CrowdCnt_regNotifyExpCbFunc|%d] param is error.\n"},
        {"callback of a handle without record",
         [&] { return a->regNotifyResultCbFunc(&foreign, Calls::on_result, nullptr); },
         "[IA_CrowdCnt_regNotifyResultCbFunc|%d] param is error.\n"},
        {"input without images", [&] { return a->inputImages(a, nullptr, 1); },
         "[IA_CrowdCnt_inputImages|%d] param is error.\n"},
        {"input of none", [&] { return a->inputImages(a, img, 0); }, "[IA_CrowdCnt_inputImages|%d] param is error.\n"},
        {"input without record", [&] { return a->inputImages(&foreign, img, 1); },
         "[IA_CrowdCnt_inputImages|%d] param is error.\n"},
        {"input before init", [&] { return a->inputImages(a, img, 1); },
         "[IA_CrowdCnt_inputImages|%d] IA_quePut failed(-1).\n"},
        {"results without request", [&] { return a->getResults(a, nullptr, rp, &got); },
         "[IA_CrowdCnt_getResults|%d] param is null.\n"},
        {"results without array", [&] { return a->getResults(a, &req, nullptr, &got); },
         "[IA_CrowdCnt_getResults|%d] param is null.\n"},
        {"results without count", [&] { return a->getResults(a, &req, rp, nullptr); },
         "[IA_CrowdCnt_getResults|%d] param is null.\n"},
        {"results without record", [&] { return a->getResults(&foreign, &req, rp, &got); },
         "[IA_CrowdCnt_getResults|%d] param is error.\n"},
        {"results of type 1", [&] { return a->getResults(a, &other, rp, &got); },
         "[IA_CrowdCnt_getResults|%d] not support this result type(1).\n"},
        {"results before init", [&] { return a->getResults(a, &req, rp, &got); },
         "[IA_CrowdCnt_getResults|%d] analyser is not inited.\n"},
        {"rule line before init", [&] { return a->SetRuleLine(a, &f.info, &line, IA_HEADCNT_DIR_SIDE2); },
         "[IA_CrowdCnt_SetRuleLine|%d] param is error.\n"},
        {"reset before init", [&] { return a->ResetChnl(a, 0); }, "[IA_CrowdCnt_ResetChnl|%d] param is error.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        const std::string out = stdout_of([&] { rc = c.call(); });
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(has_line(out, c.line)) << out;
    }
    EXPECT_NE(stdout_of([] { EXPECT_EQ(IA_TaskThreadProc(nullptr), nullptr); }).find("]param is error.\n"),
              std::string::npos);
    // A refused registration keeps the earlier one.
    EXPECT_EQ(obj()->pfnResultCb, &Calls::on_result);
    // The refused calls in the table passed a null user pointer, so a registration that stored its
    // arguments before checking them would show here.
    EXPECT_EQ(obj()->pResultCbUser, &calls);
}

// The cases fail at successive stages: opening the file, reading it, accepting its contents and
// loading it on the chip. The same analyser is used for all of them, so anything left by one
// failure would also disturb the next, and the last init shows that it still works.
TEST_F(CrowdCntIdle, FailedInitLeavesNothingBehind) {
    const std::string model = env->model;
    const std::vector<uint8_t> good = nnie_stream(head_network());
    // Opening with "wb" creates or empties the file, so each case replaces what the one before
    // left, including the file the first case removed. The ASSERTs return from the lambda only,
    // not from the test.
    auto write = [&](const std::vector<uint8_t> &bytes) {
        FILE *f = std::fopen(model.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) {
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        std::fclose(f);
    };
    // A well-formed stream that describes a different network, unlike the 4096 equal bytes of the
    // case before it.
    NnieNetwork density = density_network();
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::string line;
    } cases[] = {
        {"no model file", [&] { std::remove(model.c_str()); }, "] Can't open stream file: " + model + "\n"},
        {"empty model file", [&] { write({}); }, "] stream file is empty or unreadable: " + model + "\n"},
        {"not a model", [&] { write(std::vector<uint8_t>(4096, 0x5A)); }, "] IA_HeadDet_create failed(-1) .\n"},
        {"a model of another network", [&] { write(nnie_stream(density)); }, "] IA_HeadDet_create failed(-1) .\n"},
        {"model refused by the chip",
         [&] {
             // The file holds the other network's stream from the case before. The good one has to
             // be restored, so that the armed load failure is the only reason left for init to
             // fail.
             write(good);
             mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_LOAD, 1);
         },
         "] IA_HeadDet_create failed(-1) .\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::string out = stdout_of([&] { EXPECT_EQ(a->init(a), -1); });
        EXPECT_NE(out.find("[IA_CrowdCnt_init|"), std::string::npos) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        expect_nothing_built();
        mpp_standin_reset();
    }
    write(good);
    ASSERT_EQ(a->init(a), 0);
    EXPECT_EQ(obj()->s32InitedFlag, 1);
}

TEST_F(CrowdCntIdle, ModelPathTooLongIsRefused) {
    ModelDir dir;
    // A single directory name of 500 characters, which common file systems refuse. The message
    // must still show the whole path, so the text may not be cut short on the way.
    const std::string deep = dir.path() + "/" + std::string(500, 'd');
    IA_CrowdCnt_createParams p = create_params(deep.c_str());
    void *h = nullptr;
    ASSERT_EQ(IA_CrowdCnt_Create(&h, &p), 0);
    auto *b = static_cast<IA_CrowdCnt_analyser *>(h);
    const std::string out = stdout_of([&] { EXPECT_EQ(b->init(b), -1); });
    EXPECT_NE(out.find("] Can't open stream file: " + deep + "/crowd_count.stream\n"), std::string::npos) << out;
    // This is a second analyser beside the fixture's, so its own record is looked at, and the test
    // destroys it itself.
    EXPECT_EQ(static_cast<IA_CrowdCnt_ST *>(b->priv)->pHeadDetTskQueHndl, nullptr);
    EXPECT_EQ(IA_CrowdCnt_Destroy(b), 0);
}

// deInit has to remember the failure and return -1, yet go on to release everything that comes
// after the tracker. The final init shows that the analyser can be used again; by then the
// one-shot failure is spent, so the fixture can end it normally.
TEST_F(CrowdCntIdle, FailingTrackerDestroyIsReportedAndDeInitCarriesOn) {
    ASSERT_EQ(a->init(a), 0);
    g_failTrackerDestroy = 1;
    const std::string out = stdout_of([&] { EXPECT_EQ(a->deInit(a), -1); });
    EXPECT_NE(out.find("[IA_CrowdCnt_deInit|"), std::string::npos) << out;
    EXPECT_NE(out.find("] IA_FT_destroy failed(-1).\n"), std::string::npos) << out;
    expect_nothing_built();
    ASSERT_EQ(a->init(a), 0);
}

// Each case feeds a good image followed by a changed one. Since the good one comes first, a check
// that queued entries as it went would leave one image behind on every refusal.
TEST_F(CrowdCnt, ImageChecksQueueNothingWhenAnEntryFails) {
    Frame first(kW, kH, {}, 1), good(kW, kH, {}, 7);
    // While the task thread is held in the first image's pass nothing drains the queue, so its
    // length is exactly the number of images accepted so far.
    hold(&first.info);
    using Change = std::function<void(IA_IMAGE_INFO_ST &)>;
    const std::string param = "] images param error, frameIndex:7.\n";
    // Cases with two faults pin the order of checks: colour space before channel, and channel
    // before region count. The edge cases miss by one: 300 + 21 = 321 on a width of 320, and 170 +
    // 11 = 181 on a height of 180. In the overflow case 2147483392 + 512 exceeds the largest
    // 32-bit signed value, so a sum in 32 bits would wrap to a negative end and seem to fit. A
    // region of 0 x 0 is accepted, but one with a single zero side is not.
    struct Case {
        const char *name;
        Change change;
        std::string line;  // empty: accepted
    } cases[] = {
        {"colour space 6", [](IA_IMAGE_INFO_ST &i) { i.colorSpace = IA_COLOR_SPACE_YUV420SP; }, param},
        {"colour space 5", [](IA_IMAGE_INFO_ST &i) { i.colorSpace = IA_COLOR_SPACE_YUV420; }, param},
        {"colour space 99", [](IA_IMAGE_INFO_ST &i) { iatest::store_as_c_host(&i.colorSpace, 99); }, param},
        {"no stride", [](IA_IMAGE_INFO_ST &i) { i.stride = 0; }, param},
        {"no chroma stride", [](IA_IMAGE_INFO_ST &i) { i.uvStride = 0; }, param},
        {"one channel", [](IA_IMAGE_INFO_ST &i) { i.channel = 1; }, param},
        {"no luma plane", [](IA_IMAGE_INFO_ST &i) { i.addr.addr1 = 0; }, param},
        {"no chroma plane", [](IA_IMAGE_INFO_ST &i) { i.addr.addr2 = 0; }, param},
        {"no physical luma plane", [](IA_IMAGE_INFO_ST &i) { i.addrExt.addr1 = 0; }, param},
        {"no physical chroma plane", [](IA_IMAGE_INFO_ST &i) { i.addrExt.addr2 = 0; }, param},
        {"width 0", [](IA_IMAGE_INFO_ST &i) { i.width = 0; }, param},
        {"height 0", [](IA_IMAGE_INFO_ST &i) { i.height = 0; }, param},
        {"width 4001", [](IA_IMAGE_INFO_ST &i) { i.width = 4001; }, param},
        {"height 4001", [](IA_IMAGE_INFO_ST &i) { i.height = 4001; }, param},
        {"colour before channel", [](IA_IMAGE_INFO_ST &i) { i.colorSpace = IA_COLOR_SPACE_YUV420SP, i.videoChnl = 1; },
         param},
        {"channel 1 of 1", [](IA_IMAGE_INFO_ST &i) { i.videoChnl = 1; }, "] param is error, chlnum:1(inner Max:1)\n"},
        {"channel before the region",
         [](IA_IMAGE_INFO_ST &i) {
             i.videoChnl = 5;
             i.roiNum = 3;
         },
         "] param is error, chlnum:5(inner Max:1)\n"},
        {"two regions", [](IA_IMAGE_INFO_ST &i) { i.roiNum = 2; }, "] roiNum error\n"},
        {"region left of the image", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {-2, 0, 10, 10}; },
         "] image roi error, frameIndex:7, roi[-2, 0, 10, 10]\n"},
        {"region of width 0 and height 10", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0, 0, 0, 10}; },
         "] image roi error, frameIndex:7, roi[0, 0, 0, 10]\n"},
        {"region of width 10 and height 0", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0, 0, 10, 0}; },
         "] image roi error, frameIndex:7, roi[0, 0, 10, 0]\n"},
        {"region past the right edge", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {300, 0, 21, 10}; },
         "] image roi error, frameIndex:7, roi[300, 0, 21, 10]\n"},
        {"region past the bottom edge", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0, 170, 10, 11}; },
         "] image roi error, frameIndex:7, roi[0, 170, 10, 11]\n"},
        {"region whose end overflows 32 bits",
         [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {0x7FFFFF00, 0, 0x200, 10}; },
         "] image roi error, frameIndex:7, roi[2147483392, 0, 512, 10]\n"},
        {"region 0 x 0", [](IA_IMAGE_INFO_ST &i) { i.roiNum = 1; }, ""},
        {"region of the whole image", [](IA_IMAGE_INFO_ST &i) { i.roiNum = 1, i.stRoi[0].stRect = {0, 0, 320, 180}; },
         ""},
        {"region inside", [](IA_IMAGE_INFO_ST &i) { i.stRoi[0].stRect = {10, 20, 100, 50}; }, ""},
    };
    // One copy for each case, made up front so that the addresses stay fixed. The queue goes on
    // referring to accepted images after the input call returns, so a copy local to the loop would
    // be gone before its analysis.
    std::vector<IA_IMAGE_INFO_ST> changed(sizeof cases / sizeof cases[0], good.info);
    uint32_t accepted = 0;
    for (size_t k = 0; k < changed.size(); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.name);
        c.change(changed[k]);
        int rc = 0;
        const std::string out = stdout_of([&] { rc = input({&good.info, &changed[k]}); });
        if (c.line.empty()) {
            EXPECT_EQ(rc, 0) << out;
            // Both images of an accepted pair are queued. Three cases are accepted, so the queue
            // ends at 6 and the fetch at the end expects 7 with the held image.
            accepted += 2;
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_NE(out.find("[IA_CrowdCnt_CheckImagesParams|"), std::string::npos) << out;
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        EXPECT_EQ(queued(obj()->pHeadDetTskQueHndl), accepted);
    }
    // A null entry is reported by inputImages itself, with its position, and must keep the good
    // image before it out of the queue too.
    const std::string out = stdout_of([&] { EXPECT_EQ(input({&good.info, nullptr}), -1); });
    EXPECT_NE(out.find("[IA_CrowdCnt_inputImages|"), std::string::npos) << out;
    EXPECT_NE(out.find("] pImage[1] is null.\n"), std::string::npos) << out;
    EXPECT_EQ(queued(obj()->pHeadDetTskQueHndl), accepted);
    release();
    EXPECT_EQ(fetch_all(a, 1 + accepted).size(), 1 + accepted);
}

// Refused calls must return -1 with their own message, and accepted ones must print nothing from
// the analyser. The cases sit on both sides of each limit: width 4000 and 4001, line coordinates
// up to 1048576 and 1048577, directions 1 to 4 with only 2 and 3 accepted, and a line of zeros
// against (0, 0, 0, 1).
TEST_F(CrowdCnt, RuleLineAndResetChecks) {
    Frame f(kW, kH);
    IA_IMAGE_INFO_ST img = f.info, chnl1 = f.info, w0 = f.info, w4000 = f.info, w4001 = f.info, h4001 = f.info;
    chnl1.videoChnl = 1;
    w0.width = 0;
    w4000.width = 4000;
    w4001.width = 4001;
    h4001.height = 4001;
    const int m = IA_HEADCNT_LINE_COORD_MAX;
    IA_LINE_ST line{0, 100, 300, 100}, zero{0, 0, 0, 0}, one{0, 0, 0, 1}, far{0, 0, m + 1, 0}, edge{-m, -m, m, m};
    const auto rule = [&](void *h, IA_IMAGE_INFO_ST *i, IA_LINE_ST *l, int dir) {
        // Captures by value, because the returned call runs after rule() has ended; the images and
        // lines it points to belong to the test and are still there.
        return [=] { return IA_CrowdCnt_SetRuleLine(h, i, l, static_cast<IA_HEADCNT_DIR_EN>(dir)); };
    };
    struct Case {
        const char *name;
        std::function<int()> call;
        std::string line;  // empty: accepted
    } cases[] = {
        {"no handle", rule(nullptr, &img, &line, 2), "[IA_CrowdCnt_SetRuleLine|%d] param is error.\n"},
        {"no image", rule(a, nullptr, &line, 2), "[IA_CrowdCnt_SetRuleLine|%d] param is error.\n"},
        {"no line", rule(a, &img, nullptr, 2), "[IA_CrowdCnt_SetRuleLine|%d] param is error.\n"},
        {"channel 1", rule(a, &chnl1, &line, 2), "[IA_CrowdCnt_SetRuleLine|%d] param is error, chlnum:1(inner Max:1)\n"},
        {"width 0", rule(a, &w0, &line, 2), "[IA_CrowdCnt_SetRuleLine|%d] img(w:0, h:180) param is error.\n"},
        {"width 4001", rule(a, &w4001, &line, 2), "[IA_CrowdCnt_SetRuleLine|%d] img(w:4001, h:180) param is error.\n"},
        {"height 4001", rule(a, &h4001, &line, 2), "[IA_CrowdCnt_SetRuleLine|%d] img(w:320, h:4001) param is error.\n"},
        {"line of zeros", rule(a, &img, &zero, 2), "[IA_CrowdCnt_SetRuleLine|%d] line(0, 0, 0, 0) param error.\n"},
        {"line beyond the limit", rule(a, &img, &far, 2),
         "[IA_CrowdCnt_SetRuleLine|%d] line(0, 0, 1048577, 0) param error.\n"},
        {"direction 1", rule(a, &img, &line, 1), "[IA_CrowdCnt_SetRuleLine|%d] param is error.\n"},
        {"direction 4", rule(a, &img, &line, 4), "[IA_CrowdCnt_SetRuleLine|%d] param is error.\n"},
        {"direction 99", rule(a, &img, &line, 99), "[IA_CrowdCnt_SetRuleLine|%d] param is error.\n"},
        {"line (0, 0, 0, 1)", rule(a, &img, &one, 2), ""},
        {"line at the limit, direction 3", rule(a, &img, &edge, 3), ""},
        {"width 4000", rule(a, &w4000, &line, 2), ""},
        {"through the handle's slot", [&] { return a->SetRuleLine(a, &img, &line, IA_HEADCNT_DIR_SIDE3); }, ""},
        {"reset without handle", [&] { return a->ResetChnl(nullptr, 0); }, "[IA_CrowdCnt_ResetChnl|%d] param is error.\n"},
        {"reset of channel 1", [&] { return a->ResetChnl(a, 1); },
         "[IA_CrowdCnt_ResetChnl|%d] param is error, chlnum:1(inner Max:1)\n"},
        {"reset of channel 0", [&] { return a->ResetChnl(a, 0); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 1, which is neither of the expected codes, so a call that was never made can't
        // pass.
        int rc = 1;
        const std::string out = stdout_of([&] { rc = c.call(); });
        if (c.line.empty()) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(out.find("[IA_CrowdCnt_"), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(has_line(out, c.line)) << out;
    }
}

// With one image held and 20 queued, the thread takes up to eight at a time once released: 1, then
// 8, 8 and the remaining 4. Each batch gives one callback, whose count is the size of the batch,
// and the results are fetched from inside the callbacks.
TEST_F(CrowdCnt, BatchesOfUpToEightOneCallbackEach) {
    calls.fetchInCallback = true;
    std::vector<std::unique_ptr<Frame>> frames;
    // Held by pointer, so that growing the vector doesn't move the Frames, whose addresses are
    // compared with the results.
    for (uint32_t i = 0; i < 21; ++i) frames.push_back(std::make_unique<Frame>(kW, kH, std::vector<Disk>{}, 100 + i));
    hold(&frames[0]->info);
    std::vector<IA_IMAGE_INFO_ST *> rest;
    for (size_t i = 1; i < frames.size(); ++i) rest.push_back(&frames[i]->info);
    ASSERT_EQ(input(rest), 0);
    EXPECT_EQ(queued(obj()->pHeadDetTskQueHndl), 20u);
    release();
    ASSERT_TRUE(calls.wait([&] { return calls.fetched.size() >= 21; }));
    std::lock_guard<std::mutex> g(calls.mu);
    std::vector<uint32_t> counts;
    for (const IA_CrowdCnt_ResultInfo &i : calls.results) {
        EXPECT_EQ(i.u32Type, IA_CROWDCNT_RESULT_TYPE);
        for (uint32_t w : i.au32Reserved) EXPECT_EQ(w, 0u);
        counts.push_back(i.u32Count);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 8, 8, 4}));
    EXPECT_TRUE(calls.exceptions.empty());
    EXPECT_EQ(calls.analyser, a);
    EXPECT_EQ(calls.user, &calls);
    ASSERT_EQ(calls.fetched.size(), 21u);
    // Order must hold across batches as well as within them, and each result must name the very
    // image record that was fed, not a copy.
    for (uint32_t i = 0; i < 21; ++i) {
        const IA_CrowdCnt_Result &r = calls.fetched[i];
        EXPECT_EQ(r.pstImage, &frames[i]->info);
        EXPECT_EQ(r.u32FrameIndex, 100 + i);
        EXPECT_EQ(r.u32VideoChnl, 0u);
    }
}

// getResults takes what is there and doesn't wait for more: with three results ready and ten
// requested it returns 0, warns and reports three. Bad arguments must be found before anything is
// taken from the queue.
TEST_F(CrowdCnt, GetResultsTakesWhatIsReady) {
    Frame f(kW, kH, {}, 9);
    ASSERT_EQ(input({&f.info, &f.info, &f.info}), 0);
    ASSERT_TRUE(wait_until([&] { return queued(obj()->pResltMetabufFullQueHndl) == 3; }));
    std::vector<IA_CrowdCnt_Result> r(10);
    // A fill pattern, so that any byte getResults writes beyond its results can be seen.
    std::memset(r.data(), 0x5A, r.size() * sizeof r[0]);
    std::vector<void *> p;
    for (IA_CrowdCnt_Result &x : r) p.push_back(&x);
    uint32_t got = 77;
    // A null entry, or the wrong type: nothing is taken.
    p[5] = nullptr;
    IA_CrowdCnt_ResultInfo req = request(10), type1 = request(10, 1);
    EXPECT_EQ(a->getResults(a, &req, p.data(), &got), -1);
    p[5] = &r[5];
    EXPECT_EQ(a->getResults(a, &type1, p.data(), &got), -1);
    EXPECT_EQ(got, 77u);
    EXPECT_EQ(queued(obj()->pResltMetabufFullQueHndl), 3u);
    const std::string out = stdout_of([&] { EXPECT_EQ(a->getResults(a, &req, p.data(), &got), 0); });
    EXPECT_NE(out.find("]warning, not enough result in que, queCnt:3, required:10, "), std::string::npos) << out;
    EXPECT_EQ(got, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].u32Size, sizeof(IA_CrowdCnt_Result));
        EXPECT_EQ(r[i].u32FrameIndex, 9u);
        EXPECT_EQ(r[i].pstImage, &f.info);
        EXPECT_EQ(r[i].u32ObjNum, 0u);
        EXPECT_EQ(r[i].u32CntInDir, 0u);
        EXPECT_EQ(r[i].u32CntAgainstDir, 0u);
        EXPECT_EQ(r[i].astObj[0].u32Size, 0x5A5A5A5Au) << "objects beyond the count are not written";
        EXPECT_EQ(r[i].au8Reserved[63], 0x5A);
    }
    EXPECT_EQ(r[3].u32Size, 0x5A5A5A5Au);
    // Each fetched result gives its buffer back; if one were kept, the empty queue would stay
    // short and the analyser would run out in time.
    EXPECT_EQ(queued(obj()->resltMetabfEmptyQue), IA_CROWDCNT_QUEUE_DEPTH);
    req.u32Count = 0;
    EXPECT_EQ(a->getResults(a, &req, p.data(), &got), 0);
    EXPECT_EQ(got, 0u);
    req.u32Count = 10;
    // Nothing is left, so a request for ten succeeds and must overwrite this 5 with 0.
    got = 5;
    EXPECT_EQ(a->getResults(a, &req, p.data(), &got), 0);
    EXPECT_EQ(got, 0u);
}

// A failed pass must not lose images: the host gets a result for each one, without objects, and an
// exception callback besides the usual result callback. The image fed afterwards shows that the
// thread is still working.
TEST_F(CrowdCnt, FailedBatchGivesEveryImageAResultAndTheThreadGoesOn) {
    Frame first(kW, kH, {}, 1), second(kW, kH, {}, 2), third(kW, kH, {}, 3), later(kW, kH, {}, 4);
    hold(&first.info);
    // The first image's pass has already started, so the next one, with the second and third
    // images, is the one that fails.
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_FORWARD, 1);
    ASSERT_EQ(input({&second.info, &third.info}), 0);
    release();
    std::vector<IA_CrowdCnt_Result> got = fetch_all(a, 3);
    ASSERT_TRUE(calls.wait([&] { return calls.results.size() >= 2; }));
    ASSERT_EQ(input({&later.info}), 0);
    for (const IA_CrowdCnt_Result &r : fetch_all(a, 1)) got.push_back(r);
    ASSERT_EQ(got.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].u32FrameIndex, i + 1);
        EXPECT_EQ(got[i].u32ObjNum, 0u);
    }
    ASSERT_TRUE(calls.wait([&] { return calls.results.size() >= 3; }));
    std::lock_guard<std::mutex> g(calls.mu);
    ASSERT_EQ(calls.exceptions.size(), 1u);
    EXPECT_EQ(calls.exceptions[0].u32Type, IA_CROWDCNT_RESULT_TYPE);
    // Counts the images of the failed batch, not the number of failures.
    EXPECT_EQ(calls.exceptions[0].u32Count, 2u);
    ASSERT_EQ(calls.results.size(), 3u);
    EXPECT_EQ(calls.results[1].u32Count, 2u);
}

TEST_F(CrowdCnt, ImageTheScalerRefusesFailsAlone) {
    EXPECT_EQ(pass_beside_an_odd_image(1920, 1080, true), 1u);
    std::lock_guard<std::mutex> g(calls.mu);
    ASSERT_EQ(calls.exceptions.size(), 1u);
    // The exception covers the whole pass of eight although only the odd image failed; the helper
    // has already checked that the other seven kept their results.
    EXPECT_EQ(calls.exceptions[0].u32Count, 8u);
}

// 4000 x 8 letterboxes into two rows of the network input (1.92 rows, once
// rounded to nothing): analysed, without heads, and nothing fails.
TEST_F(CrowdCnt, ExtremeAspectRatioBesideOrdinaryFrames) {
    EXPECT_EQ(pass_beside_an_odd_image(4000, 8, false), 0u);
}

// The engine keeps a forward pass busy past the poll bound: the pass fails,
// and deInit cannot release the head detector while the engine may still
// write its outputs. It keeps the detector (model, task buffers, pool
// reference) and returns -1; nothing else stays.
class CrowdCntStalled : public CrowdCnt {
  protected:
    // Brings the analyser to the state the tests below start from: deInit has returned -1 and the
    // detector is still there. The Frame is local, and by the time it goes deInit has ended the
    // work on it.
    void SetUp() override {
        CrowdCnt::SetUp();
        Frame f(960, 544, {}, 1);
        // Set before the image is fed, so that its pass is the one that never finishes.
        mpp_standin_set_nnie_busy(UINT32_MAX);
        ASSERT_EQ(input({&f.info}), 0);
        ASSERT_EQ(fetch_all(a, 1).size(), 1u);
        ASSERT_TRUE(calls.wait([&] { return !calls.exceptions.empty(); }));
        const std::string out = stdout_of([&] { EXPECT_EQ(a->deInit(a), -1); });
        EXPECT_TRUE(has_line(out, "[IA_CrowdCnt_deInit|%d] IA_HeadDet_destroy failed(-1) .\n")) << out;
        mpp_standin_live live{};
        mpp_standin_get_live(&live);
        EXPECT_EQ(live.models, 1u);
        EXPECT_EQ(live.nnieTasks, 1u);
        EXPECT_EQ(live.pools, 1u);
        // Although deInit returned -1, the analyser counts as not inited, so init may be called
        // again; only the detector's handle is still set.
        EXPECT_EQ(obj()->s32InitedFlag, 0);
        EXPECT_NE(obj()->pHeadDetHandle, nullptr);
        EXPECT_EQ(gInitFlag, 1);
    }
    // Everything the analyser made is gone from the chip (frames is the
    // number of the test's own media blocks).
    void expect_chip_clean(uint32_t frames = 0) {
        mpp_standin_live live{};
        EXPECT_EQ(mpp_standin_get_live(&live), frames) << live_report();
        EXPECT_EQ(gInitFlag, 0);
    }
};

// Once the engine is done, init releases the kept detector before it builds
// a new one, and deInit then frees everything.
TEST_F(CrowdCntStalled, InitReleasesTheKeptDetector) {
    mpp_standin_set_nnie_busy(0);
    ASSERT_EQ(a->init(a), 0);
    mpp_standin_live live{};
    mpp_standin_get_live(&live);
    // Still one model after the new detector was built: had the old one not been released, there
    // would be two.
    EXPECT_EQ(live.models, 1u);
    EXPECT_EQ(gInitFlag, 1);
    Frame f(960, 544, {}, 2);
    ASSERT_EQ(input({&f.info}), 0);
    EXPECT_EQ(fetch_all(a, 1).size(), 1u);
    EXPECT_EQ(a->deInit(a), 0);
    EXPECT_EQ(obj()->pHeadDetHandle, nullptr);
    // The one block left belongs to this test's Frame, which is still in scope.
    expect_chip_clean(1);
}

// While the engine may still run the pass, init refuses (nothing built) and
// Destroy keeps the analyser; once it is done, Destroy releases both.
TEST_F(CrowdCntStalled, DestroyReleasesTheKeptDetector) {
    EXPECT_EQ(a->init(a), -1);
    EXPECT_EQ(obj()->s32InitedFlag, 0);
    EXPECT_EQ(obj()->pHeadDetTskQueHndl, nullptr);
    mpp_standin_live live{};
    mpp_standin_get_live(&live);
    EXPECT_EQ(live.models, 1u);
    EXPECT_EQ(live.pools, 1u);
    EXPECT_EQ(gInitFlag, 1);
    // The refused Destroy leaves the handle valid, which is why it can be called again below.
    EXPECT_EQ(IA_CrowdCnt_Destroy(a), -1);
    mpp_standin_set_nnie_busy(0);
    EXPECT_EQ(IA_CrowdCnt_Destroy(a), 0);
    // The analyser is gone, so the fixture must not find the old handle and destroy it a second
    // time.
    env->a = nullptr;
    expect_chip_clean();
}

// The callback runs on the task thread, which deInit would have to wait for, so ending the
// analyser from there would make the thread wait for itself. Both deInit and Destroy must refuse
// with -1, while init only finds the analyser already inited and returns 0.
TEST_F(CrowdCnt, CallbacksCannotEndTheAnalyser) {
    int initRc = 1, deInitRc = 1, destroyRc = 1;
    calls.extra = [&](IA_CrowdCnt_analyser *h) {
        initRc = h->init(h);
        deInitRc = h->deInit(h);
        destroyRc = IA_CrowdCnt_Destroy(h);
    };
    Frame f(kW, kH, {}, 1);
    const std::string out = stdout_of([&] {
        ASSERT_EQ(input({&f.info}), 0);
        ASSERT_TRUE(calls.wait([&] { return calls.results.size() == 1; }));
    });
    EXPECT_EQ(initRc, 0);
    EXPECT_EQ(deInitRc, -1);
    EXPECT_EQ(destroyRc, -1);
    EXPECT_NE(out.find("[IA_CrowdCnt_deInit|"), std::string::npos) << out;
    EXPECT_NE(out.find("[IA_CrowdCnt_Destroy|"), std::string::npos) << out;
    EXPECT_EQ(obj()->s32InitedFlag, 1);
    // The refused calls must not have dropped the result that was ready.
    EXPECT_EQ(fetch_all(a, 1).size(), 1u);
}

// A callback that feeds an image while the image queue is full gets -1 at
// once: the task thread, which alone drains the queue, is the caller.
TEST_F(CrowdCnt, CallbackFeedingAFullQueueDoesNotWait) {
    Frame f(kW, kH, {}, 1);
    // Stays 1 until the first callback has fed its image, which also keeps later callbacks from
    // feeding again. It is atomic because the task thread writes it and the test reads it.
    std::atomic<int> fed{1};
    calls.extra = [&](IA_CrowdCnt_analyser *h) {
        IA_IMAGE_INFO_ST *one[1] = {&f.info};
        if (fed == 1) fed = h->inputImages(h, one, 1);
    };
    hold(&f.info);
    // Fills the queue exactly. The held image is already out of it, so its callback finds no free
    // place.
    ASSERT_EQ(input(std::vector<IA_IMAGE_INFO_ST *>(IA_CROWDCNT_QUEUE_DEPTH, &f.info)), 0);
    const std::string out = stdout_of([&] {
        release();
        ASSERT_TRUE(calls.wait([&] { return !calls.results.empty(); }));
    });
    EXPECT_EQ(fed, -1);
    EXPECT_TRUE(has_line(out, "[IA_CrowdCnt_inputImages|%d] pHeadDetTskQueHndl is full.\n")) << out;
    // The task thread still has the frame queued: stop it before the frame goes.
    EXPECT_EQ(a->deInit(a), 0);
}

// deInit with an image in its forward pass and a host thread waiting for
// room in the image queue: both are woken, everything is freed, and the
// analyser inits again; Destroy of the inited analyser (the fixture's)
// deInits it first.
TEST_F(CrowdCnt, DeInitWithWorkInFlightThenInitAgain) {
    Frame f(kW, kH, {}, 1);
    hold(&f.info);
    int fed = 1;
    std::thread host([&] {
        // Ten more than the queue holds, so the host thread is sure to be waiting for room inside
        // its input call.
        std::vector<IA_IMAGE_INFO_ST *> many(IA_CROWDCNT_QUEUE_DEPTH + 10, &f.info);
        fed = input(many);
    });
    // Only a full queue shows that the host thread has reached the point where it must wait.
    ASSERT_TRUE(wait_until([&] { return queued(obj()->pHeadDetTskQueHndl) == IA_CROWDCNT_QUEUE_DEPTH; }));
    int stopped = 1;
    std::thread stopper([&] { stopped = a->deInit(a); });
    // Gives deInit time to begin while the pass is still held at the gate. It has to run on its
    // own thread, as it can't finish until release() lets the pass end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release();
    stopper.join();
    // The host's input call returns because deInit wakes it, not because room appeared, hence the
    // -1. Joining first also makes it safe to read its plain int.
    host.join();
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(fed, -1);
    expect_nothing_built(1);
    // After deInit, input is refused as it is before the first init, and nothing is kept from the
    // earlier run.
    EXPECT_EQ(input({&f.info}), -1);
    ASSERT_EQ(a->init(a), 0);
    ASSERT_EQ(input({&f.info}), 0);
    EXPECT_EQ(fetch_all(a, 1).size(), 1u);
}

}  // namespace
