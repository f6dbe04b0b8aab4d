// Tracker: configuration limits, input checks and scripted box sequences.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ft_fixture.h"
#include "ia_face_track.h"
#include "ia_log.h"
#include "log_capture.h"

namespace {

using fttest::body;
using fttest::box;
using fttest::counter_cfg;
using fttest::face;
using fttest::Tracker;

// Tracker messages go to a capturing sink for the duration of a test.
class FaceTrack : public testing::Test {
  protected:
    // The sink is put in place first and then emptied, so that messages left over from an earlier
    // test can't satisfy or spoil a check in this one.
    void SetUp() override {
        setLogFunc(iatest::capture_sink);
        iatest::LogLines::get().take();
    }
    void TearDown() override { setLogFunc(nullptr); }

    // Reading empties the sink, so each call returns only the messages since the last one. A test
    // that needs several checks on the same messages has to keep the returned vector.
    static std::vector<std::string> logged() {
        std::vector<std::string> texts;
        for (auto &l : iatest::LogLines::get().take()) texts.push_back(l.second);
        return texts;
    }
    // This drains the log too, whether or not the part is found. A second call for another part of
    // the same message would find nothing, while a later call is known to see only newer messages.
    static bool logged_with(const std::string &part) {
        for (auto &t : logged()) {
            if (t.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

// A head of 60 x 60 moving dx, dy a frame from (x, y).
std::vector<IA_FT_INPUT_OBJ_ST> at(int frame, int x, int y, int dx, int dy, float conf = 90.0f) {
    // The position is computed from the frame number and not accumulated, so a script can start or
    // resume at any frame: at(4, 100, 100, 10, 0) is a head at x 140.
    return {face(x + frame * dx, y + frame * dy, 60, 60, conf)};
}

// Runs frames until the first OID appears; returns that frame (1-based), or
// 0 when none appears within `frames`.
int frames_until_oid(Tracker &t, int frames, const std::function<std::vector<IA_FT_INPUT_OBJ_ST>(int)> &script) {
    // The script gets a 0-based frame number while the result is 1-based, which leaves 0 free for
    // "never". Any object in the output ends the loop, so the tracker must have no reported track
    // when this is called.
    for (int f = 0; f < frames; ++f) {
        EXPECT_EQ(t.step(script(f)), 0);
        if (t.out().u32Num > 0) return f + 1;
    }
    return 0;
}

// Creation is tried with one changed field at a time. Both limits are inclusive at the top: a side
// of IA_FT_MAX_IMG_SIZE and a sensitivity of 1.0 pass, one pixel more or 1.5 does not. The texts
// are matched as substrings, so "sensitivity:0.1" also fits a value printed with six decimals, and
// the NaN case leaves open how NaN is printed.
TEST_F(FaceTrack, CreateChecksTheConfiguration) {
    struct {
        const char *name;
        std::function<void(IA_FT_CFG_ST &)> change;
        const char *text;  // empty: accepted
    } cases[] = {
        {"counter configuration", [](IA_FT_CFG_ST &) {}, ""},
        {"width 0", [](IA_FT_CFG_ST &c) { c.u32MaxImgWidth = 0; }, "param is error!"},
        {"height 0", [](IA_FT_CFG_ST &c) { c.u32MaxImgHeight = 0; }, "param is error!"},
        {"width at the size limit", [](IA_FT_CFG_ST &c) { c.u32MaxImgWidth = IA_FT_MAX_IMG_SIZE; }, ""},
        {"width beyond it", [](IA_FT_CFG_ST &c) { c.u32MaxImgWidth = IA_FT_MAX_IMG_SIZE + 1; }, "param is error!"},
        {"height beyond it", [](IA_FT_CFG_ST &c) { c.u32MaxImgHeight = 0xFFFFFFFFu; }, "param is error!"},
        {"maxTrackNum 0", [](IA_FT_CFG_ST &c) { c.u32MaxTrackNum = 0; }, "maxTrackNum:0, sensitivity:0.1"},
        {"sensitivity 0", [](IA_FT_CFG_ST &c) { c.fSensitivity = 0.0f; }, "maxTrackNum:5, sensitivity:0.000000"},
        {"sensitivity 1.5", [](IA_FT_CFG_ST &c) { c.fSensitivity = 1.5f; }, "sensitivity:1.500000"},
        {"sensitivity NaN", [](IA_FT_CFG_ST &c) { c.fSensitivity = NAN; }, "sensitivity:"},
        {"sensitivity 1.0", [](IA_FT_CFG_ST &c) { c.fSensitivity = 1.0f; }, ""},
    };
    for (auto &c : cases) {
        IA_FT_CFG_ST cfg = counter_cfg();
        c.change(cfg);
        // The handle is null before the call, so a refused creation must leave it null and give
        // the caller nothing to destroy.
        void *h = nullptr;
        const int rc = IA_FT_create(&h, &cfg);
        if (*c.text == '\0') {
            EXPECT_EQ(rc, 0) << c.name;
            EXPECT_EQ(IA_FT_destroy(h), 0) << c.name;
        } else {
            EXPECT_EQ(rc, -1) << c.name;
            EXPECT_EQ(h, nullptr) << c.name;
            // Besides checking the text, this empties the log, so the next refused case has to
            // produce a message of its own.
            EXPECT_TRUE(logged_with(c.text)) << c.name;
        }
    }
    IA_FT_CFG_ST cfg = counter_cfg();
    void *h = nullptr;
    EXPECT_EQ(IA_FT_create(nullptr, &cfg), -1);
    EXPECT_EQ(IA_FT_create(&h, nullptr), -1);
    EXPECT_TRUE(logged_with("[IAFTDUMP:IA_FT_create|"));
}

// The banners are read from standard output, unlike the error messages, which arrive through the
// log sink. That is why this test captures stdout for the successful calls and goes back to
// logged_with for the null handle.
TEST_F(FaceTrack, CreateAndDestroyPrintTheirBanners) {
    IA_FT_CFG_ST cfg = counter_cfg();
    void *h = nullptr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(IA_FT_create(&h, &cfg), 0);
    ASSERT_EQ(IA_FT_destroy(h), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Each part is looked up on its own, so the text between the parts, such as what follows the
    // function name and colon, is left open. The map size of 0 belongs to a tracker that never saw
    // a frame.
    for (const char *part : {"\n[IAFTDUMP:IA_FT_create:", "|Ver_IA_FT_A0010_P0001 2019.11.27 15:00 Release] begin to IA_FT_create......\n",
                             "] succeed to IA_FT_create.\n", "] begin to IA_FT_destroy......\n",
                             "[IAFTDUMP:IA_FT_destroy:", "] mapOIDSC size:0\n", "] succeed to IA_FT_destroy.\n"}) {
        EXPECT_NE(printed.find(part), std::string::npos) << part << " in\n" << printed;
    }
    EXPECT_EQ(IA_FT_destroy(nullptr), -1);
    EXPECT_TRUE(logged_with("[IAFTDUMP:IA_FT_destroy|"));
}

TEST_F(FaceTrack, SetAlgCfgChecksEachLimit) {
    // One tracker serves all the cases, so a refused configuration must not keep a later valid one
    // from being accepted.
    Tracker t;
    struct {
        const char *name;
        IA_FT_ALG_CFG_ST cfg;
        const char *text;  // empty: accepted
    } cases[] = {
        {"defaults", {32, 32, 4096, 4096, 256, 0}, ""},
        {"MaxTrackCnt 0", {32, 32, 4096, 4096, 0, 0}, "set chlIndex:7 cfg error, MaxTrackCnt must between(0, 256], input:0\n"},
        {"MaxTrackCnt 257", {32, 32, 4096, 4096, 257, 0}, "MaxTrackCnt must between(0, 256], input:257\n"},
        {"MaxTrackCnt 1", {32, 32, 4096, 4096, 1, 0}, ""},
        {"TrackType 3", {32, 32, 4096, 4096, 256, 3}, "set chlIndex:7 cfg error, u32TrackType error, input:3\n"},
        {"TrackType 2", {32, 32, 4096, 4096, 256, 2}, ""},
        {"MinBestChooseWdt 31", {31, 32, 4096, 4096, 256, 0},
         "set chlIndex:7 cfg error, MinBestChooseWdt(31)(inner min:32), MinBestChooseHgt(32)(inner min:32"
         "             MaxBestChooseWdt(4096)(inner max:4096), MaxBestChooseHgt(4096)(inner max:4096))\n"},
        {"MinBestChooseHgt 31", {32, 31, 4096, 4096, 256, 0}, "MinBestChooseHgt(31)"},
        {"MaxBestChooseWdt 4097", {32, 32, 4097, 4096, 256, 0}, "MaxBestChooseWdt(4097)"},
        {"MaxBestChooseHgt 4097", {32, 32, 4096, 4097, 256, 0}, "MaxBestChooseHgt(4097)"},
    };
    for (auto &c : cases) {
        const int rc = IA_FT_setAlgCfg(t.handle(), 7, c.cfg);
        // The messages are fetched once and kept, because fetching empties the log. An accepted
        // configuration must log nothing, a refused one exactly one line.
        const auto lines = logged();
        if (*c.text == '\0') {
            EXPECT_EQ(rc, 0) << c.name;
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            EXPECT_EQ(rc, -1) << c.name;
            ASSERT_EQ(lines.size(), 1u) << c.name;
            // rfind with start position 0 can match only at the beginning, so this tests for a
            // prefix, whereas the find below accepts the text anywhere in the line.
            EXPECT_EQ(lines[0].rfind("[IA_FT_setAlgCfg|", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
        }
    }
    EXPECT_EQ(IA_FT_setAlgCfg(nullptr, 0, IA_FT_ALG_CFG_ST{32, 32, 4096, 4096, 256, 0}), -1);
}

// A refused frame must act as if it had never been sent. Each case spoils one thing in an
// otherwise good frame, calls the tracker three times with it, and then counts real empty frames
// to see whether the track had aged meanwhile.
TEST_F(FaceTrack, RefusedFramesChangeNothing) {
    struct {
        const char *name;
        std::function<void(IA_FT_INPUT_ST &, IA_IMAGE_INFO_ST *&)> spoil;
    } cases[] = {
        {"null image", [](IA_FT_INPUT_ST &, IA_IMAGE_INFO_ST *&img) { img = nullptr; }},
        {"257 boxes", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.u32Num = 257; }},
        {"negative x", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.astObj[0].s32X = -1; }},
        {"negative y", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.astObj[0].s32Y = -1; }},
        {"negative width", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.astObj[0].s32W = -60; }},
        {"negative height", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.astObj[0].s32H = -60; }},
        {"beyond the maximum width", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.astObj[0].s32X = 3941; }},
        {"beyond the maximum height", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.astObj[0].s32H = 4000; }},
        {"width that overflows", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.astObj[0].s32W = 0x7FFFFFFF; }},
        {"ignored type, bad box", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) {
             // The box is bad and its type is one the tracker passes over. The frame is still
             // refused, so the box check covers every type and not just the boxes that would be
             // followed.
             in.astObj[0].u32Type = IA_FT_OBJ_PERSON;
             in.astObj[0].s32X = -5;
         }},
        {"conf NaN", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.astObj[0].fConf = NAN; }},
        {"conf above 100", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.astObj[0].fConf = 100.5f; }},
        {"conf negative", [](IA_FT_INPUT_ST &in, IA_IMAGE_INFO_ST *&) { in.astObj[0].fConf = -1.0f; }},
    };
    // Some of the numbers, with the head at x 140 in the spoiled frame: x 3941 plus the width of
    // 60 ends at 4001, past the maximum width, and 140 + 0x7FFFFFFF does not fit into a signed
    // 32-bit integer, so a plain sum could wrap and look small.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t;
        // At 10 pixels a frame the head has moved 20 by the third frame, leaving an overlap of 40
        // / 60 = 0.67, so it has its OID by then and the fourth frame finds an established track.
        for (int f = 0; f < 4; ++f) ASSERT_EQ(t.step(at(f, 100, 100, 10, 0)), 0);
        ASSERT_EQ(t.out().u32Num, 1u);
        const uint32_t oid = t.out().astObj[0].u32OID;

        // Three refused frames: the output is left alone, the track does not age.
        for (int k = 0; k < 3; ++k) {
            IA_FT_INPUT_ST &in = t.load(at(4, 100, 100, 10, 0));
            // The image pointer goes through a local variable because the spoil functions take it
            // by reference; it is written back afterwards so that the null case reaches the
            // tracker.
            IA_IMAGE_INFO_ST *img = in.pstImage;
            c.spoil(in, img);
            in.pstImage = img;
            // The output is filled with a known pattern. If the refused call had written the
            // count, even as 0, it would no longer read 0xA5A5A5A5.
            std::memset(&t.out(), 0xA5, sizeof t.out());
            EXPECT_EQ(IA_FT_process(t.handle(), &in, &t.out()), -1);
            EXPECT_EQ(t.out().u32Num, 0xA5A5A5A5u);
            EXPECT_TRUE(logged_with("[IAFTDUMP:IA_FT_process|"));
        }
        // The head leaves: status 3 comes on the fourth real empty frame.
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(t.step({}), 0);
            ASSERT_NE(t.find(oid), nullptr);
            EXPECT_EQ(t.find(oid)->u32Status, 2u);
        }
        ASSERT_EQ(t.step({}), 0);
        ASSERT_NE(t.find(oid), nullptr);
        EXPECT_EQ(t.find(oid)->u32Status, 3u);
    }
    // A fresh tracker for the null arguments: exactly one of the three is null in each call, so
    // each is checked by itself.
    Tracker t;
    IA_FT_INPUT_ST &in = t.load({face(10, 10)});
    EXPECT_EQ(IA_FT_process(nullptr, &in, &t.out()), -1);
    EXPECT_EQ(IA_FT_process(t.handle(), nullptr, &t.out()), -1);
    EXPECT_EQ(IA_FT_process(t.handle(), &in, nullptr), -1);
    // Only the count is raised. 256 is accepted while 257 is refused in the cases above, which
    // fixes the limit from both sides.
    in.u32Num = 256;  // the most boxes a frame may hold
    EXPECT_EQ(IA_FT_process(t.handle(), &in, &t.out()), 0);
}

// The limit is inclusive and applies to the unrounded value: 59.99 would pass if the confidence
// were rounded to a whole number first. The head moves fast enough to be promoted on its third
// frame, so within 20 frames only the confidence can hold it back.
TEST_F(FaceTrack, CandidatesNeedConf60) {
    struct {
        float conf;
        bool tracked;
    } cases[] = {{59.9f, false}, {59.99f, false}, {60.0f, true}, {99.0f, true}, {100.0f, true}};
    for (auto &c : cases) {
        Tracker t;
        const int f = frames_until_oid(t, 20, [&](int i) { return at(i, 100, 100, 10, 0, c.conf); });
        EXPECT_EQ(f != 0, c.tracked) << c.conf;
    }
}

// A candidate gets its OID once it has 3 hits and has moved: its box
// overlaps the box it entered with by at most 0.8 of the smaller area.
TEST_F(FaceTrack, PromotionNeedsThreeHitsAndMovement) {
    struct {
        int dx, dy;
        int frame;  // first frame with an OID, 0 for never
    } cases[] = {
        {0, 0, 0},   // stands still
        {1, 1, 8},   // 7 px each way: (53 x 53) / 3600 = 0.78
        {3, 0, 5},   // 12 px after 4 moves: overlap 0.8 exactly, not above
        {5, 0, 4},   // 15 px: 0.75
        {0, 5, 4},
        {-5, 0, 4},
        {15, 0, 3},  // the earliest: 3 hits
        {20, 20, 3},
    };
    // The diagonal case shows both sides of the limit: after 6 pixels each way the overlap is 54 x
    // 54 / 3600 = 0.81, still too much, and after 7 it is 0.78. At 15 pixels a frame the overlap
    // is 0.75 on the second frame already, but the third hit is still missing.
    for (auto &c : cases) {
        Tracker t;
        // Starting at 500 leaves room for the moves to the left; a box with a negative coordinate
        // would be refused and fail the step.
        const int f = frames_until_oid(t, 12, [&](int i) { return at(i, 500, 500, c.dx, c.dy); });
        EXPECT_EQ(f, c.frame) << c.dx << "," << c.dy;
    }
}

// A head speeding up to 240 pixels a frame, four widths of its 60-pixel
// box: past 73 pixels a frame its widened boxes no longer overlap enough,
// so only the motion of its last frame, added to its box, keeps the match.
// It keeps one OID from its promotion to the edge of the picture.
TEST_F(FaceTrack, FastHeadIsFollowedThroughItsMotion) {
    Tracker t(counter_cfg(), 1920, 1080);
    // The step grows by 40 pixels a frame from 40 up to 240 and then stays there. Adding the last
    // motion to the box therefore misses the next position by at most 40 of its 60 pixels, so the
    // boxes still overlap. The last box ends at 1880, inside the picture width of 1920.
    const int xs[] = {20, 60, 140, 260, 420, 620, 860, 1100, 1340, 1580, 1820};
    uint32_t oid = 0;
    int tracked = 0;
    for (size_t f = 0; f < sizeof xs / sizeof xs[0]; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(t.step({face(xs[f], 500)}), 0);
        // Two hits are not enough for an OID. The third frame promotes the head with status 1, and
        // from then on it must be reported in every frame.
        if (f < 2) {
            EXPECT_EQ(t.out().u32Num, 0u);
            continue;
        }
        ASSERT_EQ(t.out().u32Num, 1u);
        const IA_FT_OUTPUT_OBJ_ST &o = t.out().astObj[0];
        if (oid == 0) oid = o.u32OID;
        EXPECT_EQ(o.u32OID, oid);
        EXPECT_EQ(o.u32Status, f == 2 ? 1u : 2u);
        // The reported box is the detected one and not the position predicted from the motion.
        EXPECT_EQ(o.s32X, xs[f]);
        // Counts the frames that put the motion rule to use. The steps of 120, 160 and 200 and the
        // five of 240 exceed 90, which gives the 8 expected below; the step of 80 at promotion
        // does not.
        tracked += xs[f] - xs[f - 1] > 90;  // more than 1.5 widths
    }
    EXPECT_EQ(tracked, 8);
}

TEST_F(FaceTrack, CreatedOnceThenTracked) {
    Tracker t;
    // This call takes a number from the same counter that the tracker draws on. The first OID must
    // then be the next number, which holds only if nothing else draws one in between and a
    // candidate uses none before its promotion.
    const uint32_t before = ia_base_get_track_id();
    std::vector<uint32_t> statuses;
    uint32_t oid = 0;
    for (int f = 0; f < 8; ++f) {
        ASSERT_EQ(t.step(at(f, 100, 200, 5, 0, 87.9f)), 0);
        ASSERT_LE(t.out().u32Num, 1u);
        if (t.out().u32Num == 0) continue;
        const IA_FT_OUTPUT_OBJ_ST &o = t.out().astObj[0];
        if (oid == 0) oid = o.u32OID;
        EXPECT_EQ(o.u32OID, oid);
        EXPECT_EQ(o.s32X, 100 + 5 * f);
        EXPECT_EQ(o.s32Y, 200);
        EXPECT_EQ(o.s32W, 60);
        // The confidence is cut to a whole number and not rounded: 87.9 comes out as 87.
        EXPECT_EQ(o.s32Conf, 87);
        statuses.push_back(o.u32Status);
    }
    // At 5 pixels a frame the overlap falls to 45 / 60 = 0.75 on the fourth frame, so frames 0 to
    // 2 report nothing and the remaining five give one status 1 and four times status 2.
    EXPECT_EQ(statuses, (std::vector<uint32_t>{1, 2, 2, 2, 2}));
    // OIDs come from the process-wide counter.
    EXPECT_EQ(oid, before + 1);
}

// A lost track ages on every frame without its face, whatever else the
// frame holds: 3 frames with its last box, then status 3 with a zero box.
TEST_F(FaceTrack, LostTrackEndsAfterFourMisses) {
    struct {
        const char *name;
        uint32_t trackType;
        std::vector<IA_FT_INPUT_OBJ_ST> frame;
    } cases[] = {
        {"empty frames", IA_FT_TRACK_PERSON, {}},
        {"a person box", IA_FT_TRACK_PERSON, {box(IA_FT_OBJ_PERSON, 100, 200)}},
        {"a head-type box", IA_FT_TRACK_PERSON, {box(IA_FT_OBJ_HEAD, 100, 200)}},
        {"a body far away", IA_FT_TRACK_PERSON, {body(800, 300, 60, 150, 40.0f)}},
        {"a body, faces only", IA_FT_TRACK_FACE_ONLY, {body(800, 300)}},
        {"a weak face elsewhere", IA_FT_TRACK_PERSON, {face(800, 400, 60, 60, 30.0f)}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t;
        ASSERT_EQ(t.set(256, c.trackType), 0);
        for (int f = 0; f < 6; ++f) ASSERT_EQ(t.step(at(f, 100, 100, 10, 0)), 0);
        ASSERT_EQ(t.out().u32Num, 1u);
        // A copy and not a reference, because the next step overwrites the tracker's output.
        const IA_FT_OUTPUT_OBJ_ST last = t.out().astObj[0];
        for (int k = 0; k < 3; ++k) {
            // While the track is lost, the output repeats the last box, and only the confidence of
            // 0 tells that it was not seen in this frame. The status stays 2.
            ASSERT_EQ(t.step(c.frame), 0);
            ASSERT_EQ(t.out().u32Num, 1u);
            const IA_FT_OUTPUT_OBJ_ST &o = t.out().astObj[0];
            EXPECT_EQ(o.u32OID, last.u32OID);
            EXPECT_EQ(o.u32Status, 2u);
            EXPECT_EQ(o.s32X, last.s32X);
            EXPECT_EQ(o.s32W, 60);
            EXPECT_EQ(o.s32Conf, 0);
        }
        ASSERT_EQ(t.step(c.frame), 0);
        ASSERT_EQ(t.out().u32Num, 1u);
        const IA_FT_OUTPUT_OBJ_ST &gone = t.out().astObj[0];
        EXPECT_EQ(gone.u32OID, last.u32OID);
        EXPECT_EQ(gone.u32Status, 3u);
        // The bitwise OR is 0 only if all four values are 0, so one check covers the whole box.
        EXPECT_EQ(gone.s32X | gone.s32Y | gone.s32W | gone.s32H, 0);
        // The end is reported exactly once; in the frame after status 3 the track is gone from the
        // output.
        ASSERT_EQ(t.step(c.frame), 0);
        EXPECT_EQ(t.out().u32Num, 0u);
    }
}

// Face tracks left when the setting changes to bodies only end as lost.
TEST_F(FaceTrack, FaceTracksEndWhenOnlyBodiesAreTracked) {
    Tracker t;
    for (int f = 0; f < 6; ++f) ASSERT_EQ(t.step(at(f, 100, 100, 10, 0)), 0);
    ASSERT_EQ(t.out().u32Num, 1u);
    ASSERT_EQ(t.set(256, IA_FT_TRACK_BODY_ONLY), 0);
    std::vector<uint32_t> statuses;
    // The head stays in view and goes on along its path, but its face no longer counts, so every
    // frame is a miss: three with status 2, then 3. The 0 stands for an output without objects.
    for (int f = 6; f < 11; ++f) {
        ASSERT_EQ(t.step(at(f, 100, 100, 10, 0)), 0);
        statuses.push_back(t.out().u32Num ? t.out().astObj[0].u32Status : 0);
    }
    EXPECT_EQ(statuses, (std::vector<uint32_t>{2, 2, 2, 3, 0}));
}

// A newcomer where a lost track ended gets a track of its own.
TEST_F(FaceTrack, NewcomerDoesNotInheritALostTrack) {
    Tracker t;
    for (int f = 0; f < 6; ++f) ASSERT_EQ(t.step(at(f, 100, 100, 10, 0)), 0);
    const uint32_t first = t.out().astObj[0].u32OID;
    // Four empty frames end the track, and the others make sure that nothing of it lingers when
    // the newcomer arrives.
    for (int f = 0; f < 10; ++f) ASSERT_EQ(t.step({}), 0);
    uint32_t second = 0;
    for (int f = 0; f < 6; ++f) {
        // The newcomer starts at x 150, exactly where the first head was last seen (100 + 5 * 10),
        // which is the place where a wrong match would be most likely.
        ASSERT_EQ(t.step(at(f, 150, 100, 10, 0)), 0);
        for (uint32_t i = 0; i < t.out().u32Num; ++i) {
            EXPECT_NE(t.out().astObj[i].u32OID, first);
            second = t.out().astObj[i].u32OID;
        }
    }
    EXPECT_NE(second, 0u);
}

// Hits alone do not promote: a motionless head collects any number of them and is never reported.
// It must also survive as a candidate, because the second half relies on its old hits and its
// first box.
TEST_F(FaceTrack, StandingHeadStaysACandidate) {
    Tracker t;
    // Long enough to pass two still-face checks (every 48 frames).
    for (int f = 0; f < 100; ++f) {
        ASSERT_EQ(t.step({face(300, 300)}), 0);
        ASSERT_EQ(t.out().u32Num, 0u) << "frame " << f;
    }
    // When it walks off, it is promoted.
    const int f = frames_until_oid(t, 10, [](int i) { return at(i + 1, 300, 300, 10, 0); });
    EXPECT_EQ(f, 2);
}

// With room for two OIDs, a third head that meets all the conditions must wait without being lost,
// and must get an OID as soon as one is free.
TEST_F(FaceTrack, CandidatesWaitForAFreeOID) {
    Tracker t;
    ASSERT_EQ(t.set(2), 0);
    // The heads move only sideways, so their rows at y 100, 300 and 500 identify them in the
    // output, whatever order the tracker reports them in.
    auto three = [](int f, bool withFirst) {
        std::vector<IA_FT_INPUT_OBJ_ST> v;
        if (withFirst) v.push_back(face(100 + 10 * f, 100));
        v.push_back(face(100 + 10 * f, 300));
        v.push_back(face(100 + 10 * f, 500));
        return v;
    };
    // Three heads enter one after the other; the last one finds no OID.
    std::vector<IA_FT_INPUT_OBJ_ST> frame;
    // The heads enter at frames 0, 2 and 4 and are due for promotion at frames 2, 4 and 6. The
    // staggering decides who gets the two OIDs; with a common start that would depend on the
    // tracker's order. The resize keeps the first rows of the vector.
    for (int f = 0; f < 8; ++f) {
        frame = three(f, true);
        if (f < 2) frame.resize(1);
        else if (f < 4) frame.resize(2);
        ASSERT_EQ(t.step(frame), 0);
    }
    ASSERT_EQ(t.out().u32Num, 2u);
    uint32_t firstOid = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        if (t.out().astObj[i].s32Y == 100) firstOid = t.out().astObj[i].u32OID;
    }
    ASSERT_NE(firstOid, 0u);
    // The first head leaves; its OID is given back in the frame it is
    // deleted, and the waiting head takes one in the next frame.
    for (int f = 8; f < 12; ++f) ASSERT_EQ(t.step(three(f, false)), 0);
    ASSERT_NE(t.find(firstOid), nullptr);
    EXPECT_EQ(t.find(firstOid)->u32Status, 3u);
    // The two objects are the second head and the ending track. The third head is still missing,
    // because the ending track holds its place in this frame.
    EXPECT_EQ(t.out().u32Num, 2u);
    ASSERT_EQ(t.step(three(12, false)), 0);
    ASSERT_EQ(t.out().u32Num, 2u);
    // Status 1 on the row at y 500 shows that the third head has just been promoted. The ended
    // track has left the output, so the count is again two.
    bool created = false;
    for (uint32_t i = 0; i < 2; ++i) {
        if (t.out().astObj[i].s32Y == 500) created = t.out().astObj[i].u32Status == 1;
    }
    EXPECT_TRUE(created);
}

TEST_F(FaceTrack, HistoryOverflowDropsNewFaces) {
    IA_FT_CFG_ST cfg = counter_cfg();
    Tracker t(cfg, 4000, 4000);
    std::vector<IA_FT_INPUT_OBJ_ST> grid;
    // The boxes are 20 pixels wide and 200 apart, so none overlaps another and each becomes a
    // candidate of its own. The last one ends at 3020, well away from the new faces at 3300 and
    // 3500, which therefore cannot match and have to be inserted.
    for (int i = 0; i < 256; ++i) grid.push_back(face(200 * (i % 16), 200 * (i / 16), 20, 20));
    ASSERT_EQ(t.step(grid), 0);  // 256 candidates fill the history
    EXPECT_FALSE(logged_with("overflow"));
    ASSERT_EQ(t.step({face(3300, 3300, 20, 20), face(3500, 3500, 20, 20)}), 0);
    const auto lines = logged();
    int overflow = 0;
    for (auto &l : lines) {
        if (l.find("[IAFTDUMP:ia_ft_add_newFace_into_hisList:") == 0 &&
            l.find(",FrmInd:2,failed to insert new face into history-list that is overflow.\n") != std::string::npos) {
            ++overflow;
        }
    }
    EXPECT_EQ(overflow, 1) << "one message, the rest of the frame dropped";
    // The unmatched candidates die after 4 misses; then there is room again.
    for (int f = 0; f < 3; ++f) ASSERT_EQ(t.step({}), 0);
    const int f = frames_until_oid(t, 10, [](int i) { return at(i, 3300, 3300, 10, 0); });
    // Three frames is the earliest possible promotion, so the face must have entered the history
    // in its very first frame.
    EXPECT_EQ(f, 3);
    EXPECT_FALSE(logged_with("overflow"));
}

// The flag depends on the best shot so far, so the steps build on each other and their order
// matters. For example, 62 x 62 = 3844 beats the 3600 of the earlier best shots although its
// confidence is lower, and only then does the last step have the same area.
TEST_F(FaceTrack, BestShotFlagFollowsTheRule) {
    struct Step {
        int w;
        float conf;
        uint32_t flag;
    };
    // From the promotion frame on (the earlier frames only build the track).
    const std::vector<Step> steps = {
        {60, 90.0f, 1},  // first best shot
        {60, 90.0f, 1},  // conf above best - 0.5
        {60, 80.0f, 0},  // lower conf, same area
        {62, 80.0f, 1},  // larger area
        {62, 50.9f, 0},  // conf 50 is not above the threshold
        {64, 99.0f, 0},  // too wide for a best shot (the maximum is set to 64)
        {62, 99.0f, 1},  // conf above 98, same area
    };
    Tracker t;
    // The maximum width is 64 and a box of 64 is turned down, so this limit is exclusive. That box
    // has a larger area and a confidence of 99, which leaves its width as the only reason.
    ASSERT_EQ(IA_FT_setAlgCfg(t.handle(), 0, IA_FT_ALG_CFG_ST{32, 32, 64, 4096, 256, 0}), 0);
    for (int f = 0; f < 2; ++f) ASSERT_EQ(t.step({face(100 + 20 * f, 100, 60, 60, 90.0f)}), 0);
    for (size_t i = 0; i < steps.size(); ++i) {
        // The two frames before the list used f 0 and 1. Going on with 2 keeps the head on its
        // path, and its 40 pixels of movement promote it at the first listed step.
        const int f = static_cast<int>(i) + 2;
        ASSERT_EQ(t.step({face(100 + 20 * f, 100, steps[i].w, steps[i].w, steps[i].conf)}), 0);
        ASSERT_EQ(t.out().u32Num, 1u) << i;
        EXPECT_EQ(t.out().astObj[0].u32BestShot, steps[i].flag) << "step " << i;
    }
}

// Boxes of zero width or height are followed by no track and disturb none.
TEST_F(FaceTrack, ZeroSizeBoxes) {
    struct {
        const char *name;
        uint32_t trackType;
        IA_FT_INPUT_OBJ_ST zero;
    } cases[] = {
        {"face 0 wide", IA_FT_TRACK_PERSON, face(200, 100, 0, 60)},
        {"face 0 high", IA_FT_TRACK_PERSON, face(200, 100, 60, 0)},
        {"face 0 x 0", IA_FT_TRACK_PERSON, face(200, 100, 0, 0)},
        {"face 0 x 0 at the origin", IA_FT_TRACK_FACE_ONLY, face(0, 0, 0, 0)},
        {"face on the head", IA_FT_TRACK_FACE_ONLY, face(130, 110, 0, 0)},
        {"body 0 wide", IA_FT_TRACK_PERSON, body(100, 200, 0, 150)},
        {"body 0 x 0", IA_FT_TRACK_PERSON, body(0, 0, 0, 0)},
        {"body 0 high, bodies only", IA_FT_TRACK_BODY_ONLY, body(100, 200, 60, 0)},
        {"body on the head", IA_FT_TRACK_PERSON, body(130, 110, 0, 0)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Tracker t;
        ASSERT_EQ(t.set(256, c.trackType), 0);
        // With bodies only, the good head is not followed either, so the output must stay empty
        // throughout.
        const bool headTracked = c.trackType != IA_FT_TRACK_BODY_ONLY;
        uint32_t oid = 0;
        for (int f = 0; f < 12; ++f) {
            // The zero box travels along with the head, so it keeps its relation to it, such as
            // lying on top of it, and has the hits and the movement that would promote an ordinary
            // box.
            IA_FT_INPUT_OBJ_ST zero = c.zero;
            zero.s32X += 10 * f;
            ASSERT_EQ(t.step({face(100 + 10 * f, 100), zero}), 0);
            if (!headTracked) {
                EXPECT_EQ(t.out().u32Num, 0u);
                continue;
            }
            if (f < 2) continue;
            ASSERT_EQ(t.out().u32Num, 1u);
            if (oid == 0) oid = t.out().astObj[0].u32OID;
            EXPECT_EQ(t.out().astObj[0].u32OID, oid);
            EXPECT_EQ(t.out().astObj[0].s32X, 100 + 10 * f);
            EXPECT_EQ(t.out().astObj[0].s32W, 60);
        }
        // Zero boxes alone never start a track.
        for (int f = 0; f < 12; ++f) {
            IA_FT_INPUT_OBJ_ST zero = c.zero;
            zero.s32X += 10 * f;
            ASSERT_EQ(t.step({zero}), 0);
            for (uint32_t i = 0; i < t.out().u32Num; ++i) EXPECT_EQ(t.out().astObj[i].u32OID, oid);
        }
    }
}

// The body rules leave results of face-only input as they are.
TEST_F(FaceTrack, FaceOnlyInputTracksAlikeWithAndWithoutBodies) {
    // Two trackers get identical frames and differ only in their track type. The map pairs their
    // OIDs, since both draw from one counter and cannot report the same numbers.
    Tracker person, faces;
    ASSERT_EQ(faces.set(256, IA_FT_TRACK_FACE_ONLY), 0);
    std::map<uint32_t, uint32_t> oidOf;  // person OID -> face-only OID
    for (int f = 0; f < 60; ++f) {
        std::vector<IA_FT_INPUT_OBJ_ST> frame;
        if (f < 40) frame.push_back(face(100 + 7 * f, 60, 60, 60, 80.0f + f % 7));
        // This head is missing in single frames, such as 18 and 27, which a track must survive
        // without a new OID.
        if (f > 10 && f % 9 != 0) frame.push_back(face(700 - 6 * f, 300, 64, 64, 70.0f));
        // The third face appears every fifth frame at the same place. The four misses in between
        // end its candidate each time, and it never moves, so it gets no OID and the map below
        // ends with two entries.
        if (f % 5 == 0) frame.push_back(face(500, 20, 50, 50, 65.0f));
        ASSERT_EQ(person.step(frame), 0);
        ASSERT_EQ(faces.step(frame), 0);
        ASSERT_EQ(person.out().u32Num, faces.out().u32Num) << "frame " << f;
        for (uint32_t i = 0; i < person.out().u32Num; ++i) {
            IA_FT_OUTPUT_OBJ_ST a = person.out().astObj[i], b = faces.out().astObj[i];
            if (!oidOf.count(a.u32OID)) oidOf[a.u32OID] = b.u32OID;
            EXPECT_EQ(oidOf[a.u32OID], b.u32OID);
            // The OIDs are made equal in the two copies, after their pairing has been checked, so
            // that the byte comparison covers everything else in the object.
            a.u32OID = b.u32OID = 0;
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "frame " << f << " object " << i;
        }
    }
    EXPECT_EQ(oidOf.size(), 2u);
}

TEST_F(FaceTrack, BodyTrackAndItsQuality) {
    Tracker t;
    ASSERT_EQ(t.set(256, IA_FT_TRACK_BODY_ONLY), 0);
    uint32_t oid = 0;
    std::vector<uint32_t> statuses;
    for (int f = 0; f < 6; ++f) {
        // A face lies on the body in every frame, to show that this track type leaves it out of
        // the output.
        ASSERT_EQ(t.step({body(200 + 20 * f, 200), face(205 + 20 * f, 190, 50, 50)}), 0);
        if (t.out().u32Num == 0) continue;
        const IA_FT_OUTPUT_OBJ_ST &o = t.out().astObj[0];
        oid = o.u32OID;
        statuses.push_back(o.u32Status);
        // Faces are not followed; the body box, conf and quality are output.
        EXPECT_EQ(o.s32W, 0);
        EXPECT_EQ(o.s32BodyX, 200 + 20 * f);
        EXPECT_EQ(o.s32BodyW, 60);
        EXPECT_EQ(o.s32BodyConf, 90);
        EXPECT_EQ(o.u32BodyMatched, 1u);
        // 60 x 150, conf 90, nothing overlapping, away from the edges:
        // ((60 - 80) * 20 / 48 + 90 - 5) * 100 / 125 = 61.3
        EXPECT_EQ(o.s32BodyQuality, 61);
    }
    EXPECT_EQ(statuses, (std::vector<uint32_t>{1, 2, 2, 2}));
    // A missed body keeps its track but counts as not matched, with quality 0. At y 200 it is far
    // from the top and bottom edges, so it gets the full four misses.
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(t.step({}), 0);
        ASSERT_EQ(t.out().u32Num, 1u);
        EXPECT_EQ(t.out().astObj[0].u32Status, 2u);
        EXPECT_EQ(t.out().astObj[0].u32BodyMatched, 0u);
        EXPECT_EQ(t.out().astObj[0].s32BodyQuality, 0);
    }
    ASSERT_EQ(t.step({}), 0);
    ASSERT_EQ(t.out().u32Num, 1u);
    EXPECT_EQ(t.out().astObj[0].u32OID, oid);
    EXPECT_EQ(t.out().astObj[0].u32Status, 3u);
}

// A body lost near the top or bottom edge has left the picture: two misses.
TEST_F(FaceTrack, BodyLostAtTheEdgeEndsSooner) {
    struct {
        int y;
        int misses;  // frames until status 3
    } cases[] = {{200, 4}, {10, 2}, {544 - 150 - 10, 2}, {544 - 150 - 20, 4}};
    // The boxes are 150 high in a picture of 544. At 10 pixels from the top or from the bottom
    // (384 + 150 = 534) two misses are enough; at 20 pixels from the bottom (524) it again takes
    // four.
    for (auto &c : cases) {
        Tracker t;
        ASSERT_EQ(t.set(256, IA_FT_TRACK_BODY_ONLY), 0);
        for (int f = 0; f < 5; ++f) ASSERT_EQ(t.step({body(200 + 20 * f, c.y)}), 0);
        ASSERT_EQ(t.out().u32Num, 1u);
        int n = 0;
        // The count includes the frame that reports status 3. The limit of 10 keeps a track that
        // never ends from hanging the test.
        while (t.out().u32Num == 1 && t.out().astObj[0].u32Status != 3 && n < 10) {
            ASSERT_EQ(t.step({}), 0);
            ++n;
        }
        EXPECT_EQ(n, c.misses) << "y " << c.y;
    }
}

// With faces and bodies, a face that appears in the upper part of a
// tracked body becomes that track's face: one OID for the person.
TEST_F(FaceTrack, FaceJoinsTheBodyItBelongsTo) {
    Tracker t;
    uint32_t bodyOid = 0;
    // The body comes alone first, so that it already has its OID when the face shows up and the
    // face has to join it, not the other way round.
    for (int f = 0; f < 5; ++f) {
        ASSERT_EQ(t.step({body(100 + 20 * f, 200)}), 0);
        if (t.out().u32Num) bodyOid = t.out().astObj[0].u32OID;
    }
    ASSERT_NE(bodyOid, 0u);
    for (int f = 5; f < 12; ++f) {
        ASSERT_EQ(t.step({body(100 + 20 * f, 200), face(105 + 20 * f, 205, 50, 50)}), 0);
        // A single object shows that the face did not open a track of its own, although it moves
        // 20 pixels a frame and would soon qualify.
        ASSERT_EQ(t.out().u32Num, 1u) << "frame " << f;
        const IA_FT_OUTPUT_OBJ_ST &o = t.out().astObj[0];
        EXPECT_EQ(o.u32OID, bodyOid);
        // The face box is not checked in frame 5, where the face first appears; from the next
        // frame on it must be reported together with the body.
        if (f >= 6) {
            EXPECT_EQ(o.s32X, 105 + 20 * f) << "frame " << f;
            EXPECT_EQ(o.s32W, 50);
            EXPECT_EQ(o.s32BodyX, 100 + 20 * f);
            EXPECT_GE(o.s32BodyQuality, 1);
        }
    }
}

// Binding pairs the boxes of a single frame and involves no tracks, so the OID and status stay 0.
// The output holds one object per face, here in the order of the input, with or without a body.
TEST_F(FaceTrack, BindBodyAndFace) {
    Tracker t;
    IA_FT_OUTPUT_ST &out = t.out();
    auto bind = [&](const std::vector<IA_FT_INPUT_OBJ_ST> &boxes) {
        return IA_FT_BindBodyAndFace(t.handle(), &t.load(boxes), &out);
    };
    // Two people side by side, a face with no body, a weak body.
    ASSERT_EQ(bind({face(110, 100, 40, 40), body(100, 100, 60, 200), face(310, 100, 40, 40),
                    body(300, 90, 60, 200, 55.0f), body(300, 95, 60, 200, 56.0f), face(600, 100, 40, 40)}),
              0);
    ASSERT_EQ(out.u32Num, 3u);
    EXPECT_EQ(out.astObj[0].u32BodyMatched, 1u);
    EXPECT_EQ(out.astObj[0].s32BodyX, 100);
    EXPECT_EQ(out.astObj[0].s32X, 110);
    EXPECT_EQ(out.astObj[1].u32BodyMatched, 1u);
    // The two bodies at x 300 differ in their y, which tells which one was bound. With confidences
    // of 55 and 56 they also fix the limit: 55 is out and 56 is in.
    EXPECT_EQ(out.astObj[1].s32BodyY, 95) << "the body of conf 55 does not take part";
    EXPECT_EQ(out.astObj[1].s32BodyConf, 56);
    EXPECT_EQ(out.astObj[2].u32BodyMatched, 0u);
    EXPECT_EQ(out.astObj[2].s32BodyW, 0);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(out.astObj[i].u32OID | out.astObj[i].u32Status, 0u);

    struct {
        const char *name;
        std::vector<IA_FT_INPUT_OBJ_ST> boxes;
        uint32_t bound;
    } cases[] = {
        {"face below the body centre", {face(100, 250, 40, 40), body(100, 100, 60, 200)}, 0},
        {"face mostly outside", {face(140, 100, 40, 40), body(100, 100, 60, 200)}, 0},
        {"face 0.7 inside", {face(132, 100, 40, 40), body(100, 100, 60, 200)}, 1},
        {"zero-size face", {face(120, 120, 0, 0), body(100, 100, 60, 200)}, 0},
        {"zero-size body", {face(120, 120, 40, 40), body(100, 100, 0, 0)}, 0},
        {"two faces, one body", {face(110, 110, 40, 40), face(110, 100, 40, 40), body(100, 100, 60, 200)}, 1},
    };
    // Binding takes enough of the face inside the body: a face from x 132 to 172 has 28 of its 40
    // pixels within a body ending at 160, or 0.7, and is bound; from x 140 it is only 0.5. The
    // face must also sit high enough, since y 250 is below the body's centre at 200. A body goes
    // to one face at most.
    for (auto &c : cases) {
        ASSERT_EQ(bind(c.boxes), 0) << c.name;
        uint32_t bound = 0;
        for (uint32_t i = 0; i < out.u32Num; ++i) bound += out.astObj[i].u32BodyMatched;
        EXPECT_EQ(bound, c.bound) << c.name;
    }

    // Types other than face and body make binding fail, whereas IA_FT_process accepts such boxes
    // and passes over them.
    EXPECT_EQ(bind({face(10, 10), box(IA_FT_OBJ_HEAD, 10, 10)}), -1);
    EXPECT_TRUE(logged_with("[IA_FT_BindBodyAndFace|"));
    EXPECT_EQ(bind({face(10, 10), box(IA_FT_OBJ_PERSON, 10, 10)}), -1);
    // The log was emptied by the check before, so this message can only come from the call with
    // the person box.
    EXPECT_TRUE(logged_with("] error, wrong detect result type:0\n"));
    EXPECT_EQ(bind({face(-1, 10)}), -1);
    EXPECT_TRUE(logged_with("] param is error!\n"));
    // The empty input is valid, so the null argument is the only reason for a refusal in these
    // three calls.
    EXPECT_EQ(IA_FT_BindBodyAndFace(nullptr, &t.load({}), &out), -1);
    EXPECT_EQ(IA_FT_BindBodyAndFace(t.handle(), nullptr, &out), -1);
    EXPECT_EQ(IA_FT_BindBodyAndFace(t.handle(), &t.load({}), nullptr), -1);
}

}  // namespace
