#ifndef HEADCOUNT_TESTS_COUNT_SCENARIOS_H
#define HEADCOUNT_TESTS_COUNT_SCENARIOS_H

// Scripted people walking past a counting line on 960 x 544 frames, for the
// counting-accuracy harness (boxes straight into the tracker) and the end-
// to-end tests (disks drawn into frames for the whole analyser), and the
// frame-by-frame matching of tracks to people by box IoU.

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "ia_head_count.h"

namespace countscene {

constexpr int kWidth = 960, kHeight = 544;
const IA_LINE_ST kLine{80, 272, 880, 272};                // people walking down cross it
constexpr IA_HEADCNT_DIR_EN kDir = IA_HEADCNT_DIR_SIDE3;  // in direction: downwards
constexpr int kHead = 60;                                 // head box side, pixels

struct Pt {
    int x, y;
};
using Path = std::vector<Pt>;

inline Path walk(Pt from, Pt to, int frames) {
    Path v;
    for (int i = 0; i <= frames; ++i) {
        v.push_back({from.x + (to.x - from.x) * i / frames, from.y + (to.y - from.y) * i / frames});
    }
    return v;
}
inline Path then(Path a, const Path &b) {
    a.insert(a.end(), b.begin() + 1, b.end());  // b starts where a ends
    return a;
}

// A head box, image pixels.
struct Box {
    int x, y, w, h;
};

struct Person {
    int start;        // first frame
    Path path;        // head centre per frame from `start`
    int in, against;  // true crossings
    bool present(int f) const { return f >= start && f < start + static_cast<int>(path.size()); }
    Pt centre(int f) const { return path[f - start]; }
    Box box(int f) const {
        const Pt c = centre(f);
        return {c.x - kHead / 2, c.y - kHead / 2, kHead, kHead};
    }
};

struct Scenario {
    const char *name;
    int frames;
    std::vector<Person> people;
};

constexpr int kTop = 130, kBottom = 414;  // 18 px and more beyond the line's reach

inline Person down(int x, int start, int frames = 36) { return {start, walk({x, kTop}, {x, kBottom}, frames), 1, 0}; }
inline Person up(int x, int start, int frames = 36) { return {start, walk({x, kBottom}, {x, kTop}, frames), 0, 1}; }

// The scenarios of one or two people, each alone on the frames.
inline std::vector<Scenario> small_scenarios() {
    std::vector<Scenario> s;
    s.push_back({"single crossing, in direction", 45, {down(480, 2)}});
    s.push_back({"single crossing, against direction", 45, {up(480, 2)}});
    s.push_back({"two at once, opposite ways", 45, {down(360, 2), up(600, 2)}});
    s.push_back({"passing beside the line's end", 45, {{2, walk({920, kTop}, {920, kBottom}, 36), 0, 0}}});
    // The centre is beyond the line for 4 frames, one short of confirming.
    s.push_back({"approaching and turning back", 45,
                 {{2, then(walk({480, kTop}, {480, 282}, 19), walk({480, 282}, {480, kTop}, 19)), 0, 0}}});
    Path loiter = walk({480, kTop}, {480, 272}, 18);
    for (int i = 0; i < 20; ++i) loiter.push_back({480 + (i % 3) * 4, 272 + ((i / 2) % 2 ? 6 : -6)});
    s.push_back({"loitering on the line for 20 frames, then crossing", 70,
                 {{2, then(loiter, walk(loiter.back(), {480, kBottom}, 18)), 1, 0}}});
    return s;
}

// Every scenario of the harness: the small ones, crossing back, and a crowd.
inline std::vector<Scenario> scenarios() {
    std::vector<Scenario> s = small_scenarios();
    s.push_back({"crossing and crossing back", 95,
                 {{2,
                   then(then(walk({480, kTop}, {480, kBottom}, 36), walk({480, kBottom}, {480, kBottom}, 10)),
                        walk({480, kBottom}, {480, kTop}, 36)),
                   1, 1}}});
    // Six lanes 140 px apart; a lane is used again after 78 frames.
    Scenario crowd{"20 separated people over 300 frames", 300, {}};
    for (int i = 0; i < 20; ++i) {
        const int x = 130 + 140 * (i % 6);
        const int frames = (kBottom - kTop) / (6 + 2 * (i % 3));
        crowd.people.push_back(i % 2 ? up(x, 13 * i, frames) : down(x, 13 * i, frames));
    }
    s.push_back(crowd);
    return s;
}

inline float iou(const Box &a, const Box &b) {
    const int ix = std::max(0, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
    const int iy = std::max(0, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
    const int inter = ix * iy, uni = a.w * a.h + b.w * b.h - inter;
    return uni > 0 ? static_cast<float>(inter) / uni : 0.0f;
}

// One object a tracker gives out in a frame.
struct Track {
    uint32_t oid;
    uint32_t status;  // 1 created, 2 tracked, 3 deleted
    Box box;
};

// Greedy IoU matching (at least 0.3) of live tracks and present people,
// frame by frame: the person a track was last matched to, and how often a
// person's track changed.
class Matcher {
  public:
    explicit Matcher(const Scenario &s) : s_(s), trackOf_(s.people.size(), 0) {}

    void frame(int f, const std::vector<Track> &tracks) {
        struct Cand {
            float v;
            size_t track, person;
        };
        std::vector<Cand> cands;
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].status == IA_HEADCNT_STATUS_DELETED) continue;
            for (size_t p = 0; p < s_.people.size(); ++p) {
                if (!s_.people[p].present(f)) continue;
                const float v = iou(s_.people[p].box(f), tracks[i].box);
                if (v >= 0.3f) cands.push_back({v, i, p});
            }
        }
        std::stable_sort(cands.begin(), cands.end(), [](const Cand &a, const Cand &b) { return a.v > b.v; });
        std::vector<bool> trackTaken(tracks.size(), false), personTaken(s_.people.size(), false);
        for (const Cand &c : cands) {
            if (trackTaken[c.track] || personTaken[c.person]) continue;
            trackTaken[c.track] = personTaken[c.person] = true;
            const uint32_t oid = tracks[c.track].oid;
            if (trackOf_[c.person] != 0 && trackOf_[c.person] != oid) ++idSwitches_;
            trackOf_[c.person] = oid;
            personOf_[oid] = static_cast<int>(c.person);
        }
    }
    // The person a track was last matched to, or -1.
    int person_of(uint32_t oid) const {
        auto it = personOf_.find(oid);
        return it == personOf_.end() ? -1 : it->second;
    }
    int id_switches() const { return idSwitches_; }

  private:
    const Scenario &s_;
    std::map<uint32_t, int> personOf_;
    std::vector<uint32_t> trackOf_;
    int idSwitches_ = 0;
};

}  // namespace countscene

#endif
