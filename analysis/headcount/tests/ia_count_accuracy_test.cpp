// Counting accuracy at box level: scripted people walk past a counting line;
// their head boxes (clean, or with jitter, dropped detections and false
// boxes) go through the tracker and the line-crossing count. Tracks are
// matched to people by box IoU each frame, and each count is put down to
// the person whose track changed side. The test prints the accuracy table.

#include <gtest/gtest.h>
#include <test_seed.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "count_scenarios.h"
#include "ft_fixture.h"
#include "ia_head_count.h"

namespace {

using namespace countscene;

IA_FT_INPUT_OBJ_ST face_of(const Box &b) { return fttest::face(b.x, b.y, b.w, b.h); }

struct Result {
    struct Dir {
        int truth = 0, counted = 0, over = 0, under = 0;
    } in, against;
    int idSwitches = 0;
};

// Uniform integer in [lo, hi], the same on every platform.
int pick(std::mt19937 &rng, int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); }

// One detection per present person; with noise: 10% dropped, the rest
// moved by up to 3 px and resized by up to 2 px, plus false boxes below
// the candidate threshold (conf 50 to 59, as the detector lets through; 30%
// of frames) and above it (10%).
std::vector<IA_FT_INPUT_OBJ_ST> detections(const Scenario &s, int f, bool noisy, std::mt19937 &rng) {
    std::vector<IA_FT_INPUT_OBJ_ST> v;
    for (const Person &p : s.people) {
        if (!p.present(f)) continue;
        IA_FT_INPUT_OBJ_ST b = face_of(p.box(f));
        if (noisy) {
            if (pick(rng, 0, 99) < 10) continue;
            b.s32X = std::max(0, b.s32X + pick(rng, -3, 3));
            b.s32Y = std::max(0, b.s32Y + pick(rng, -3, 3));
            b.s32W = b.s32H = kHead + pick(rng, -2, 2);
            b.fConf = static_cast<float>(pick(rng, 65, 99));
        }
        v.push_back(b);
    }
    if (noisy) {
        auto stray = [&](int lo, int hi) {
            // One draw a statement: the order of arguments is the compiler's.
            const int size = pick(rng, 50, 70);
            const int x = pick(rng, 0, kWidth - size);
            const int y = pick(rng, 0, kHeight - size);
            const float conf = static_cast<float>(pick(rng, lo, hi));
            v.push_back(fttest::face(x, y, size, size, conf));
        };
        if (pick(rng, 0, 99) < 30) stray(50, 59);
        if (pick(rng, 0, 99) < 10) stray(60, 79);
    }
    return v;
}

struct Counter {
    IA_HEADCNT_CHNL_ST *ch = nullptr;
    Counter() {
        EXPECT_EQ(IA_HeadCnt_createChnl(&ch), 0);
        EXPECT_EQ(IA_HeadCnt_setRule(ch, &kLine, kDir), 0);
    }
    ~Counter() { IA_HeadCnt_destroyChnl(ch); }
    Counter(const Counter &) = delete;
    Counter &operator=(const Counter &) = delete;
    IA_HEADCNT_OUTPUT_ST run(const IA_HEADCNT_INPUT_ST &in) {
        IA_HEADCNT_OUTPUT_ST out{};
        EXPECT_EQ(IA_HeadCnt_process(ch, &in, &out), 0);
        return out;
    }
};

Result run(const Scenario &s, bool noisy, uint32_t salt) {
    std::mt19937 rng = testsupport::rng(salt);
    fttest::Tracker tracker(fttest::counter_cfg(), kWidth, kHeight);
    Counter whole, single;  // the frame's list at once, and head by head
    const size_t n = s.people.size();
    Matcher matcher(s);
    std::vector<int> gotIn(n, 0), gotAgainst(n, 0);
    int strayIn = 0, strayAgainst = 0;
    auto headIn = std::make_unique<IA_HEADCNT_INPUT_ST>();
    IA_HEADCNT_OUTPUT_ST last{};  // totals of the head-by-head count so far

    for (int f = 0; f < s.frames; ++f) {
        EXPECT_EQ(tracker.step(detections(s, f, noisy, rng)), 0);
        const IA_FT_OUTPUT_ST &out = tracker.out();

        std::vector<Track> tracks;
        for (uint32_t i = 0; i < out.u32Num; ++i) {
            const IA_FT_OUTPUT_OBJ_ST &o = out.astObj[i];
            tracks.push_back({o.u32OID, o.u32Status, {o.s32X, o.s32Y, o.s32W, o.s32H}});
        }
        matcher.frame(f, tracks);

        // The count as the analyser runs it, and head by head for attribution.
        IA_HEADCNT_INPUT_ST &heads = *headIn;
        heads.u32Num = out.u32Num;
        for (uint32_t i = 0; i < out.u32Num; ++i) {
            const IA_FT_OUTPUT_OBJ_ST &o = out.astObj[i];
            heads.astHead[i] = {o.u32OID, static_cast<float>(o.s32Conf), o.s32X, o.s32Y, o.s32W, o.s32H, o.u32Status};
        }
        const IA_HEADCNT_OUTPUT_ST all = whole.run(heads);
        IA_HEADCNT_INPUT_ST one{};
        one.u32Num = 1;
        for (uint32_t i = 0; i < heads.u32Num; ++i) {
            one.astHead[0] = heads.astHead[i];
            const IA_HEADCNT_OUTPUT_ST now = single.run(one);
            const int dIn = static_cast<int>(now.u32CntInDir - last.u32CntInDir);
            const int dAgainst = static_cast<int>(now.u32CntAgainstDir - last.u32CntAgainstDir);
            last = now;
            if (dIn == 0 && dAgainst == 0) continue;
            const int who = matcher.person_of(one.astHead[0].u32Id);
            if (who < 0) {
                strayIn += dIn;
                strayAgainst += dAgainst;
            } else {
                gotIn[who] += dIn;
                gotAgainst[who] += dAgainst;
            }
        }
        EXPECT_EQ(all.u32CntInDir, last.u32CntInDir) << s.name << " frame " << f;
        EXPECT_EQ(all.u32CntAgainstDir, last.u32CntAgainstDir) << s.name << " frame " << f;
    }

    Result r;
    r.idSwitches = matcher.id_switches();
    IA_HEADCNT_OUTPUT_ST totals = whole.run(IA_HEADCNT_INPUT_ST{});
    r.in.counted = static_cast<int>(totals.u32CntInDir);
    r.against.counted = static_cast<int>(totals.u32CntAgainstDir);
    r.in.over = strayIn;
    r.against.over = strayAgainst;
    for (size_t p = 0; p < n; ++p) {
        const Person &person = s.people[p];
        r.in.truth += person.in;
        r.against.truth += person.against;
        r.in.over += std::max(0, gotIn[p] - person.in);
        r.in.under += std::max(0, person.in - gotIn[p]);
        r.against.over += std::max(0, gotAgainst[p] - person.against);
        r.against.under += std::max(0, person.against - gotAgainst[p]);
    }
    return r;
}

// Largest error a noisy run may show per direction (over + under): one for
// a scenario of one or two people, three for the crowd of 20. (Over 400
// seeds the crowd showed 0 in three runs of four; the errors come from a
// false box taking over a track while its detection is dropped, after which
// the new track has too few frames left to confirm its first side.)
int noisy_bound(const Scenario &s) { return s.people.size() > 2 ? 3 : 1; }

TEST(CountingAccuracy, Table) {
    const auto all = scenarios();
    std::string table =
        "| scenario | noise | in: true | counted | over | under | against: true | counted | over | under | ID "
        "switches |\n|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (size_t k = 0; k < all.size(); ++k) {
        const Scenario &s = all[k];
        for (bool noisy : {false, true}) {
            const Result r = run(s, noisy, static_cast<uint32_t>(k));
            char row[256];
            std::snprintf(row, sizeof row, "| %s | %s | %d | %d | %d | %d | %d | %d | %d | %d | %d |\n", s.name,
                          noisy ? "noisy" : "clean", r.in.truth, r.in.counted, r.in.over, r.in.under,
                          r.against.truth, r.against.counted, r.against.over, r.against.under, r.idSwitches);
            table += row;
            SCOPED_TRACE(std::string(s.name) + (noisy ? ", noisy" : ", clean"));
            // Every count belongs to somebody's crossing, or is an over-count.
            EXPECT_EQ(r.in.counted, r.in.truth + r.in.over - r.in.under);
            EXPECT_EQ(r.against.counted, r.against.truth + r.against.over - r.against.under);
            if (!noisy) {
                EXPECT_EQ(r.in.counted, r.in.truth);
                EXPECT_EQ(r.against.counted, r.against.truth);
                EXPECT_EQ(r.in.over + r.in.under + r.against.over + r.against.under, 0);
                EXPECT_EQ(r.idSwitches, 0);
            } else {
                EXPECT_LE(r.in.over + r.in.under, noisy_bound(s));
                EXPECT_LE(r.against.over + r.against.under, noisy_bound(s));
            }
        }
    }
    std::printf("%s", table.c_str());
}

}  // namespace
