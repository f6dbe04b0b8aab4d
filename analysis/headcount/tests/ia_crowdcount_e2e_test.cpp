// The people-counting analyser end to end on the head reference network:
// the scripted people of the counting-accuracy harness are drawn as heads
// into 960 x 544 frames and go through the public interface (detector,
// tracker, count on the task thread); the totals of the last result must be
// the true crossings in each direction. Prints its rows of the accuracy
// table. Also: a failed batch keeps the channel's totals, and a reset
// clears them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cc_fixture.h"
#include "count_scenarios.h"

namespace {

using namespace cctest;
using namespace countscene;

constexpr uint32_t kChunk = 8;  // frames queued at once

class EndToEnd : public AnalyserTest {
  protected:
    std::vector<std::unique_ptr<Frame>> frames;

    void SetUp() override {
        AnalyserTest::SetUp();
        ASSERT_EQ(a->init(a), 0);
        for (uint32_t i = 0; i < kChunk; ++i) frames.push_back(std::make_unique<Frame>(kWidth, kHeight));
        set_rule();
    }
    void TearDown() override {
        env.reset();  // before the frames it may still read
        frames.clear();
        AnalyserTest::TearDown();
    }
    void set_rule() {
        IA_LINE_ST line = kLine;
        ASSERT_EQ(IA_CrowdCnt_SetRuleLine(a, &frames[0]->info, &line, kDir), 0);
    }
    // Frames [from, to) of the scenario through the analyser, their results
    // in order.
    std::vector<IA_CrowdCnt_Result> play(const Scenario &s, int from, int to) {
        std::vector<IA_CrowdCnt_Result> all;
        for (int f = from; f < to; f += int(kChunk)) {
            std::vector<IA_IMAGE_INFO_ST *> in;
            for (int k = f; k < to && k < f + int(kChunk); ++k) {
                std::vector<Disk> heads;
                for (const Person &p : s.people)
                    if (p.present(k)) heads.push_back({double(p.centre(k).x), double(p.centre(k).y), kHead / 2.0});
                Frame &fr = *frames[in.size()];
                fr.redraw(heads, uint32_t(k));
                in.push_back(&fr.info);
            }
            EXPECT_EQ(a->inputImages(a, in.data(), uint32_t(in.size())), 0);
            for (const IA_CrowdCnt_Result &r : fetch_all(a, in.size())) all.push_back(r);
            if (::testing::Test::HasFailure()) break;
        }
        return all;
    }
};

struct Row {
    int inTrue, inCounted, againstTrue, againstCounted, idSwitches;
};

// Checks the results of a whole scenario and returns its table row.
Row check(const Scenario &s, const std::vector<IA_CrowdCnt_Result> &got) {
    Row row{0, 0, 0, 0, 0};
    for (const Person &p : s.people) row.inTrue += p.in, row.againstTrue += p.against;
    EXPECT_EQ(got.size(), size_t(s.frames));
    Matcher matcher(s);
    uint32_t in = 0, against = 0;
    for (size_t f = 0; f < got.size(); ++f) {
        const IA_CrowdCnt_Result &r = got[f];
        EXPECT_EQ(r.u32FrameIndex, f);
        EXPECT_EQ(r.u32Size, sizeof(IA_CrowdCnt_Result));
        EXPECT_GE(r.u32CntInDir, in) << "totals never fall";
        EXPECT_GE(r.u32CntAgainstDir, against) << "totals never fall";
        in = r.u32CntInDir;
        against = r.u32CntAgainstDir;
        std::vector<Track> tracks;
        for (uint32_t k = 0; k < r.u32ObjNum; ++k) {
            const IA_HEADCNT_OBJ_ST &o = r.astObj[k];
            EXPECT_EQ(o.u32Size, sizeof(IA_HEADCNT_OBJ_ST));
            EXPECT_EQ(o.u32Reserved, 0u);
            EXPECT_TRUE(o.u32Status >= 1 && o.u32Status <= 3) << o.u32Status;
            tracks.push_back({o.u32Id, o.u32Status, {o.s32X, o.s32Y, o.s32W, o.s32H}});
        }
        matcher.frame(int(f), tracks);
    }
    row.inCounted = int(in);
    row.againstCounted = int(against);
    row.idSwitches = matcher.id_switches();
    return row;
}

TEST_F(EndToEnd, CleanScenariosCountExactly) {
    std::string table;
    for (const Scenario &s : small_scenarios()) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(a->ResetChnl(a, 0), 0);
        set_rule();
        const Row r = check(s, play(s, 0, s.frames));
        EXPECT_EQ(r.inCounted, r.inTrue);
        EXPECT_EQ(r.againstCounted, r.againstTrue);
        EXPECT_EQ(r.idSwitches, 0);
        char line[256];
        std::snprintf(line, sizeof line, "| %s | clean, end to end | %d | %d | %d | %d | %d | %d | %d | %d | %d |\n",
                      s.name, r.inTrue, r.inCounted, std::max(0, r.inCounted - r.inTrue),
                      std::max(0, r.inTrue - r.inCounted), r.againstTrue, r.againstCounted,
                      std::max(0, r.againstCounted - r.againstTrue), std::max(0, r.againstTrue - r.againstCounted),
                      r.idSwitches);
        table += line;
    }
    std::printf("\n%s", table.c_str());  // the results warning ends without one
}

TEST_F(EndToEnd, FailedBatchKeepsTheTotalsAndResetClearsThem) {
    const Scenario s = small_scenarios()[0];
    const std::vector<IA_CrowdCnt_Result> got = play(s, 0, s.frames);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().u32CntInDir, 1u);
    EXPECT_EQ(got.back().u32CntAgainstDir, 0u);
    // A frame with a head whose pass fails: no heads, the totals so far.
    Scenario one = s;
    one.people = {{0, {{480, 200}}, 0, 0}};
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_FORWARD, 1);
    std::vector<IA_CrowdCnt_Result> failed = play(one, 0, 1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].u32ObjNum, 0u);
    EXPECT_EQ(failed[0].u32CntInDir, 1u);
    EXPECT_EQ(failed[0].u32CntAgainstDir, 0u);
    ASSERT_TRUE(calls.wait([&] { return calls.exceptions.size() == 1; }));
    EXPECT_EQ(calls.exceptions[0].u32Count, 1u);
    ASSERT_EQ(a->ResetChnl(a, 0), 0);
    const std::vector<IA_CrowdCnt_Result> after = play(one, 0, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].u32CntInDir, 0u);
    EXPECT_EQ(after[0].u32CntAgainstDir, 0u);
}

}  // namespace
