// Line-crossing count: the side rule, the 5-frame confirmation, the segment
// test, the channel's rule and reset, and heads that contradict the map.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ia_head_count.h"

namespace {

struct Pt {
    int x, y;
};

// A channel record and a one-head-at-a-time feeder.
class Channel {
  public:
    // A constructor cannot use ASSERT_EQ, which returns from the function, so a failed creation is
    // recorded and the test goes on.
    Channel() { EXPECT_EQ(IA_HeadCnt_createChnl(&ch_), 0); }
    ~Channel() { EXPECT_EQ(IA_HeadCnt_destroyChnl(ch_), 0); }
    // The destructor gives the record back, so a copy would destroy the same channel twice.
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    IA_HEADCNT_CHNL_ST *get() const { return ch_; }
    int rule(IA_LINE_ST l, IA_HEADCNT_DIR_EN dir) { return IA_HeadCnt_setRule(ch_, &l, dir); }

    // One image holding one head with the given centre (box 2r x 2r).
    std::pair<uint32_t, uint32_t> feed(uint32_t id, uint32_t status, Pt c, int r = 30) {
        IA_HEADCNT_INPUT_ST in{};
        in.u32Num = 1;
        // The box is stored as its top left corner and size: centre (400, 200) with r 30 becomes
        // 370, 170, 60, 60.
        in.astHead[0] = {id, 90.0f, c.x - r, c.y - r, 2 * r, 2 * r, status};
        IA_HEADCNT_OUTPUT_ST out{};
        EXPECT_EQ(IA_HeadCnt_process(ch_, &in, &out), 0);
        // These are the channel's running totals, not the crossings of this one image.
        return {out.u32CntInDir, out.u32CntAgainstDir};
    }

    // A whole track: created at the first centre, tracked along the path,
    // deleted after it. Returns the totals after the deletion.
    std::pair<uint32_t, uint32_t> track(uint32_t id, const std::vector<Pt> &path, int r = 30) {
        // The path must hold at least one centre, as front() is read unconditionally.
        feed(id, IA_HEADCNT_STATUS_CREATED, path.front(), r);
        for (size_t i = 1; i < path.size(); ++i) feed(id, IA_HEADCNT_STATUS_TRACKED, path[i], r);
        // The deletion carries a box at corner (0, 0). With kLine its centre is above the line, so
        // it cannot pass for a fifth frame below it.
        return feed(id, IA_HEADCNT_STATUS_DELETED, {r, r}, r);
    }

  private:
    IA_HEADCNT_CHNL_ST *ch_ = nullptr;
};

// Paths of box centres.
std::vector<Pt> stay(Pt p, int frames) { return std::vector<Pt>(frames, p); }
// Both ends are included, so the result has frames + 1 centres: 200 to 400 in 20 steps gives 21,
// ten apart. frames must be at least 1 because it is the divisor.
std::vector<Pt> walk(Pt from, Pt to, int frames) {
    std::vector<Pt> v;
    for (int i = 0; i <= frames; ++i) {
        v.push_back({from.x + (to.x - from.x) * i / frames, from.y + (to.y - from.y) * i / frames});
    }
    return v;
}
// The first path is taken by value and extended, so the caller's vector stays as it was. Two walks
// joined at a turning point hold that point twice.
std::vector<Pt> operator+(std::vector<Pt> a, const std::vector<Pt> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The order of the end points decides the sides: with the same segment given from right to left,
// side 3 is above.
const IA_LINE_ST kLine{100, 300, 800, 300};  // side 2 above, side 3 below

// The frame counts matter here. walk({400, 310}, {400, 350}, 4) gives five centres below the line
// and is counted, while 3 steps give four and are not. In the unconfirmed case 270, 280, 290 and
// 300 are only four frames on side 2, as y 300 still belongs to it, so there is no side to cross
// from.
TEST(HeadCount, CrossingGeometry) {
    const int big = 1 << 23;
    // The jump from (780, 200) to (900, 400) meets y 300 at x 840, past the segment's end at 800,
    // and counts nothing. From (700, 200) to (780, 400) it meets it at x 740 and counts.
    struct {
        const char *name;
        IA_LINE_ST line;
        IA_HEADCNT_DIR_EN dir;
        std::vector<Pt> path;
        uint32_t inDir, againstDir;
        // It comes last with a default so that only the cases with large coordinates need to give
        // a radius.
        int r = 30;
    } cases[] = {
        {"down, counted as in direction 3", kLine, IA_HEADCNT_DIR_SIDE3, walk({400, 200}, {400, 400}, 20), 1, 0},
        {"down, against direction 2", kLine, IA_HEADCNT_DIR_SIDE2, walk({400, 200}, {400, 400}, 20), 0, 1},
        {"up, in direction 2", kLine, IA_HEADCNT_DIR_SIDE2, walk({400, 400}, {400, 200}, 20), 1, 0},
        {"the line's points reversed swap the sides", {800, 300, 100, 300}, IA_HEADCNT_DIR_SIDE3,
         walk({400, 200}, {400, 400}, 20), 0, 1},
        {"beside the end of the segment", kLine, IA_HEADCNT_DIR_SIDE3, walk({850, 200}, {850, 400}, 20), 0, 0},
        {"through the end point", kLine, IA_HEADCNT_DIR_SIDE3, walk({800, 200}, {800, 400}, 20), 1, 0},
        {"slanted line", {100, 100, 700, 500}, IA_HEADCNT_DIR_SIDE3, walk({400, 200}, {400, 400}, 20), 1, 0},
        {"slanted line, diagonal path", {100, 100, 700, 500}, IA_HEADCNT_DIR_SIDE3,
         walk({600, 200}, {200, 500}, 20), 1, 0},
        {"centre on the line is side 2", kLine, IA_HEADCNT_DIR_SIDE2,
         stay({400, 400}, 6) + stay({400, 300}, 5), 1, 0},
        {"centre on the line, side 2 from the start", kLine, IA_HEADCNT_DIR_SIDE2,
         stay({400, 300}, 6) + stay({400, 200}, 6), 0, 0},
        {"four frames on the new side", kLine, IA_HEADCNT_DIR_SIDE3,
         stay({400, 200}, 6) + walk({400, 310}, {400, 340}, 3), 0, 0},
        {"five frames on the new side", kLine, IA_HEADCNT_DIR_SIDE3,
         stay({400, 200}, 6) + walk({400, 310}, {400, 350}, 4), 1, 0},
        {"first side never confirmed", kLine, IA_HEADCNT_DIR_SIDE3,
         walk({400, 270}, {400, 310}, 4) + stay({400, 330}, 10), 0, 0},
        {"jitter across the line", kLine, IA_HEADCNT_DIR_SIDE3,
         stay({400, 200}, 6) + stay({400, 310}, 4) + stay({400, 290}, 4) + stay({400, 310}, 4) +
             stay({400, 290}, 4) + stay({400, 200}, 6),
         0, 0},
        {"across and back", kLine, IA_HEADCNT_DIR_SIDE3,
         walk({400, 200}, {400, 400}, 20) + walk({400, 400}, {400, 200}, 20), 1, 1},
        // The bounding boxes of the path and the segment overlap, and the
        // path straddles the line; the segment lies on one side of the path.
        {"past the end, bounding boxes overlapping", kLine, IA_HEADCNT_DIR_SIDE3,
         stay({780, 200}, 6) + stay({900, 400}, 6), 0, 0},
        {"the same jump inside the segment", kLine, IA_HEADCNT_DIR_SIDE3, stay({700, 200}, 6) + stay({780, 400}, 6),
         1, 0},
        {"back and forth beside the end", kLine, IA_HEADCNT_DIR_SIDE3,
         walk({50, 200}, {50, 400}, 20) + walk({50, 400}, {50, 200}, 20), 0, 0},
        // Cross products near 2^42 whose products would not fit 64 bits.
        {"large coordinates", {-1000003, 7, 1000001, -5}, IA_HEADCNT_DIR_SIDE3,
         walk({12345, -big + 777}, {12345, big + 777}, 16), 1, 0, 1 << 22},
        {"large coordinates, upwards", {-1000003, 7, 1000001, -5}, IA_HEADCNT_DIR_SIDE3,
         walk({-54321, big - 999}, {-54321, -big - 999}, 16), 0, 1, 1 << 22},
    };
    uint32_t id = 1;
    for (auto &c : cases) {
        // A new channel for each case starts the totals at zero, so one case cannot add to the
        // next.
        Channel ch;
        // The rule has to come before the track, since crossings made without one are not counted.
        ASSERT_EQ(ch.rule(c.line, c.dir), 0) << c.name;
        const auto totals = ch.track(id++, c.path, c.r);
        EXPECT_EQ(totals.first, c.inDir) << c.name;
        EXPECT_EQ(totals.second, c.againstDir) << c.name;
    }
}

TEST(HeadCount, HeadsAreCountedOneByOne) {
    Channel ch;
    ASSERT_EQ(ch.rule(kLine, IA_HEADCNT_DIR_SIDE3), 0);
    // Three heads in one list: two cross down, one up.
    IA_HEADCNT_INPUT_ST in{};
    IA_HEADCNT_OUTPUT_ST out{};
    int image = 0;
    // The address serves only as a mark: the last check compares it to show that the calls left
    // the caller's pointer alone.
    out.pstImage = reinterpret_cast<IA_IMAGE_INFO_ST *>(&image);
    // Heads 11 and 13 have their centres at y 200 + 10 * f. They touch the line at f 10, are below
    // it from f 11 and have five frames there at f 15, well before the end.
    for (int f = 0; f <= 20; ++f) {
        in.u32Num = 3;
        const uint32_t st = f == 0 ? IA_HEADCNT_STATUS_CREATED : IA_HEADCNT_STATUS_TRACKED;
        in.astHead[0] = {11, 90.0f, 170, 170 + 10 * f, 60, 60, st};
        // This head goes the other way, from y 400 to 200, in the same lists, so sides must be
        // kept per id and not per image.
        in.astHead[1] = {12, 90.0f, 370, 370 - 10 * f, 60, 60, st};
        in.astHead[2] = {13, 90.0f, 570, 170 + 10 * f, 60, 60, st};
        ASSERT_EQ(IA_HeadCnt_process(ch.get(), &in, &out), 0);
    }
    // out is overwritten by each call, and the totals run on, so the last image's values cover all
    // the frames.
    EXPECT_EQ(out.u32CntInDir, 2u);
    EXPECT_EQ(out.u32CntAgainstDir, 1u);
    EXPECT_EQ(out.pstImage, reinterpret_cast<IA_IMAGE_INFO_ST *>(&image)) << "the caller's";
}

// Heads that contradict the map print a line and change nothing.
TEST(HeadCount, MapInconsistencies) {
    Channel ch;
    ASSERT_EQ(ch.rule(kLine, IA_HEADCNT_DIR_SIDE3), 0);
    // The limit itself is 16777216, as the expected texts show big + 1 as 16777217.
    const int big = IA_HEADCNT_BOX_COORD_MAX;
    struct {
        const char *name;
        IA_HEADCNT_HEAD_ST head;
        // The %d is never formatted; it marks where the printed line number stands, and the
        // comparison below skips it.
        const char *text;
    } cases[] = {
        {"created twice", {5, 90.0f, 370, 170, 60, 60, 1},
         "[IA_HeadCnt_process|%d]error, face id:5 already in headmap,maybe track alg has a bug.\n"},
        {"deleted, never created", {6, 90.0f, 0, 0, 0, 0, 3},
         "[IA_HeadCnt_process|%d]error, face id:6 not in headmap, maybe track alg has a bug.\n"},
        {"unknown status", {5, 90.0f, 370, 170, 60, 60, 7}, "[IA_HeadCnt_process|%d]error, head status error:7\n"},
        {"candidate status", {5, 90.0f, 370, 170, 60, 60, 0}, "[IA_HeadCnt_process|%d]error, head status error:0\n"},
        {"box out of range", {5, 90.0f, big + 1, 170, 60, 60, 2},
         "[IA_HeadCnt_process|%d]error, face id:5 box(16777217, 170, 60, 60) out of range.\n"},
        {"negative size out of range", {5, 90.0f, 0, 0, -big - 1, 60, 2},
         "[IA_HeadCnt_process|%d]error, face id:5 box(0, 0, -16777217, 60) out of range.\n"},
    };
    // Head 5 is confirmed above the line; every bad entry leaves it there.
    ch.feed(5, IA_HEADCNT_STATUS_CREATED, {400, 200});
    // With the creation this makes seven frames above the line, more than the five that confirm a
    // side.
    for (int f = 0; f < 6; ++f) ch.feed(5, IA_HEADCNT_STATUS_TRACKED, {400, 200});
    for (auto &c : cases) {
        IA_HEADCNT_INPUT_ST in{};
        in.u32Num = 1;
        in.astHead[0] = c.head;
        IA_HEADCNT_OUTPUT_ST out{};
        testing::internal::CaptureStdout();
        // A bad entry is reported in print only; the call as a whole still returns 0.
        EXPECT_EQ(IA_HeadCnt_process(ch.get(), &in, &out), 0) << c.name;
        std::string printed = testing::internal::GetCapturedStdout();
        // The line number is the source's.
        const std::string text = c.text;
        // This splits the text around the number: the part before %d must open the output, and the
        // part from the bracket on must match to the very end, so an extra printed line would fail
        // too.
        const size_t bar = text.find("%d");
        ASSERT_EQ(printed.compare(0, bar, text, 0, bar), 0) << c.name << ": " << printed;
        const size_t close = printed.find(']');
        EXPECT_EQ(printed.substr(close), text.substr(bar + 2)) << c.name;
    }
    // Head 5 still counts its crossing once it walks down.
    std::pair<uint32_t, uint32_t> totals;
    // The centre is first below the line at y 310 and has its fifth frame there at 350. A total of
    // exactly one also shows that the bad entries added no crossing.
    for (int y = 210; y <= 400; y += 10) totals = ch.feed(5, IA_HEADCNT_STATUS_TRACKED, {400, y});
    EXPECT_EQ(totals, std::make_pair(1u, 0u));
}

TEST(HeadCount, RefusedCalls) {
    Channel ch;
    IA_HEADCNT_INPUT_ST in{};
    // The totals start at 8 and 9 so that a refused call that wrote to them would be noticed.
    IA_HEADCNT_OUTPUT_ST out{nullptr, 8, 9};
    testing::internal::CaptureStdout();
    EXPECT_EQ(IA_HeadCnt_process(nullptr, &in, &out), -1);
    EXPECT_EQ(IA_HeadCnt_process(ch.get(), nullptr, &out), -1);
    EXPECT_EQ(IA_HeadCnt_process(ch.get(), &in, nullptr), -1);
    // One head over the maximum is refused, while the maximum itself is accepted further down.
    in.u32Num = IA_HEADCNT_MAX_HEAD_NUM + 1;
    EXPECT_EQ(IA_HeadCnt_process(ch.get(), &in, &out), -1);
    EXPECT_EQ(IA_HeadCnt_createChnl(nullptr), -1);
    EXPECT_EQ(IA_HeadCnt_resetChnl(nullptr), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The message is checked in two halves because a source line number stands between them.
    EXPECT_NE(printed.find("[IA_HeadCnt_process|"), std::string::npos);
    EXPECT_NE(printed.find("] param is error.\n"), std::string::npos);
    EXPECT_EQ(out.u32CntInDir, 8u);
    in.u32Num = IA_HEADCNT_MAX_HEAD_NUM;  // all entries status 0: one line each
    testing::internal::CaptureStdout();
    EXPECT_EQ(IA_HeadCnt_process(ch.get(), &in, &out), 0) << "counting disabled: nothing read";
    // No rule was set on this channel, so the entries are not looked at. With a rule, status 0
    // prints an error line, as the candidate case in MapInconsistencies shows.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Destroying null succeeds, unlike creating or resetting with it.
    EXPECT_EQ(IA_HeadCnt_destroyChnl(nullptr), 0);
}

TEST(HeadCount, SetRuleChecksLineAndDirection) {
    // The limit is 1048576 and holds for both signs: m and -m are accepted, m + 1 and -m - 1
    // refused.
    const int m = IA_HEADCNT_LINE_COORD_MAX;
    struct {
        const char *name;
        IA_LINE_ST line;
        // A plain int lets the table hold 1 and 4, which are not valid directions; it is cast at
        // the call.
        int dir;
        const char *text;  // empty: accepted
    } cases[] = {
        {"ordinary line", kLine, 3, ""},
        {"direction 2", kLine, 2, ""},
        {"direction 1", kLine, 1, "] param is error.\n"},
        {"direction 4", kLine, 4, "] param is error.\n"},
        {"all zero", {0, 0, 0, 0}, 2, "] line(0, 0, 0, 0) param error.\n"},
        {"one value set", {0, 0, 0, 1}, 2, ""},
        {"a point", {5, 5, 5, 5}, 2, ""},
        {"at the coordinate limit", {-m, -m, m, m}, 2, ""},
        {"beyond it", {0, 0, m + 1, 0}, 2, "] line(0, 0, 1048577, 0) param error.\n"},
        {"beyond it, negative", {0, -m - 1, 10, 10}, 2, "] line(0, -1048577, 10, 10) param error.\n"},
    };
    for (auto &c : cases) {
        Channel ch;
        testing::internal::CaptureStdout();
        const int rc = ch.rule(c.line, static_cast<IA_HEADCNT_DIR_EN>(c.dir));
        const std::string printed = testing::internal::GetCapturedStdout();
        if (*c.text == '\0') {
            EXPECT_EQ(rc, 0) << c.name;
            EXPECT_EQ(printed, "") << c.name;
        } else {
            EXPECT_EQ(rc, -1) << c.name;
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the output begins with the function's tag.
            EXPECT_EQ(printed.rfind("[IA_HeadCnt_setRule|", 0), 0u) << printed;
            EXPECT_NE(printed.find(c.text), std::string::npos) << c.name << ": " << printed;
        }
    }
    Channel ch;
    // The capture only keeps the messages of the two null calls out of the test log; their text is
    // not checked.
    testing::internal::CaptureStdout();
    EXPECT_EQ(IA_HeadCnt_setRule(nullptr, &kLine, IA_HEADCNT_DIR_SIDE2), -1);
    EXPECT_EQ(IA_HeadCnt_setRule(ch.get(), nullptr, IA_HEADCNT_DIR_SIDE2), -1);
    testing::internal::GetCapturedStdout();
}

// Counting starts with the rule; a track already running then is followed
// from that moment. Reset forgets heads and totals and stops counting; a
// new rule keeps both.
TEST(HeadCount, RuleAndResetOfARunningTrack) {
    Channel ch;
    // Walks a tracked head down in steps of 10, both ends included, and returns the totals after
    // the last step. With from greater than to nothing is fed and the result is (0, 0).
    auto down = [&](uint32_t id, int from, int to) {
        std::pair<uint32_t, uint32_t> t;
        for (int y = from; y <= to; y += 10) t = ch.feed(id, IA_HEADCNT_STATUS_TRACKED, {400, y});
        return t;
    };
    // One capture spans the whole test, because the checks at the end count the messages of all
    // its steps.
    testing::internal::CaptureStdout();
    ch.feed(1, IA_HEADCNT_STATUS_CREATED, {400, 100});
    EXPECT_EQ(down(1, 110, 400), std::make_pair(0u, 0u)) << "no rule yet";
    ASSERT_EQ(ch.rule(kLine, IA_HEADCNT_DIR_SIDE2), 0);
    // The head was never created under a rule, yet it is followed: 400 to 310 gives ten frames on
    // side 3, and 300 to 260 the five that confirm side 2.
    for (int y = 400; y >= 150; y -= 10) ch.feed(1, IA_HEADCNT_STATUS_TRACKED, {400, y});
    // Feeding the last position once more changes nothing and serves to read the totals.
    EXPECT_EQ(ch.feed(1, IA_HEADCNT_STATUS_TRACKED, {400, 150}), std::make_pair(1u, 0u));

    ASSERT_EQ(ch.rule(kLine, IA_HEADCNT_DIR_SIDE3), 0);
    // The total goes from 1 to 2 and not back to 1, which shows that a new rule keeps what was
    // counted.
    EXPECT_EQ(down(1, 160, 400), std::make_pair(2u, 0u)) << "the new direction counts down";

    ASSERT_EQ(IA_HeadCnt_resetChnl(ch.get()), 0);
    EXPECT_EQ(ch.feed(1, IA_HEADCNT_STATUS_TRACKED, {400, 400}), std::make_pair(0u, 0u));
    EXPECT_EQ(ch.feed(2, IA_HEADCNT_STATUS_CREATED, {400, 400}), std::make_pair(0u, 0u));
    ASSERT_EQ(ch.rule(kLine, IA_HEADCNT_DIR_SIDE3), 0);
    for (int y = 400; y >= 150; y -= 10) ch.feed(1, IA_HEADCNT_STATUS_TRACKED, {400, y});
    // The climb is against direction 3, so it lands in the second total, and the first stays at 0
    // after the reset.
    EXPECT_EQ(ch.feed(1, IA_HEADCNT_STATUS_DELETED, {0, 0}), std::make_pair(0u, 1u));
    // Head 2 was created while counting was off: it is not followed, and
    // its deletion is reported.
    ch.feed(2, IA_HEADCNT_STATUS_DELETED, {0, 0});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("already in headmap"), std::string::npos) << printed;
    // Head 1 entered the map through its tracked frames, so its deletion is silent. The single
    // message must be head 2's, and the search from first + 1 makes sure that no second one
    // follows.
    const size_t first = printed.find("not in headmap");
    EXPECT_NE(first, std::string::npos) << printed;
    EXPECT_NE(printed.find("face id:2 not in headmap"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("not in headmap", first + 1), std::string::npos) << printed;
}

}  // namespace
