#include "ia_box.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// Boxes below this objectness or class probability take no part.
constexpr double kMinScore = 1e-6;

// IoU of two centre boxes in single precision; 0 when they do not overlap,
// only touch, or a coordinate is not a number.
float box_iou(const IA_DET_BOX_ST &a, const IA_DET_BOX_ST &b) {
    const float al = a.x - a.w * 0.5f, bl = b.x - b.w * 0.5f;
    const float ar = a.x + a.w * 0.5f, br = b.x + b.w * 0.5f;
    const float left = al > bl ? al : bl, right = ar < br ? ar : br;
    if (!(left <= right)) return 0;
    const float at = a.y - a.h * 0.5f, bt = b.y - b.h * 0.5f;
    const float ab = a.y + a.h * 0.5f, bb = b.y + b.h * 0.5f;
    const float top = at > bt ? at : bt, bottom = ab < bb ? ab : bb;
    if (!(top <= bottom)) return 0;
    const float inter = (right - left) * (bottom - top);
    const float uni = b.w * b.h + a.h * a.w - inter;
    return inter / uni;
}

}  // namespace

// Larger scores first: the probability of the sort class, or the objectness
// when the sort class is negative. Not-a-number compares equal.
static int nms_comparator(const void *pa, const void *pb) {
    const detection &a = *static_cast<const detection *>(pa);
    const detection &b = *static_cast<const detection *>(pb);
    float va, vb;
    if (b.sort_class >= 0) {
        va = a.prob[a.sort_class];
        vb = b.prob[b.sort_class];
    } else {
        va = a.objectness;
        vb = b.objectness;
    }
    const float d = va - vb;
    if (d < 0) return 1;
    if (d > 0) return -1;
    return 0;
}

// Suppression of one class over the sorted range, record by record: the
// reference form, also used when no memory is left for the fast one.
void ia_nms_class_plain(detection *dets, unsigned int end, unsigned int k, float thresh) {
    for (unsigned int i = 0; i < end; ++i) {
        if (static_cast<double>(dets[i].prob[k]) < kMinScore) continue;
        const IA_DET_BOX_ST a = dets[i].bbox;
        for (unsigned int j = i + 1; j < end; ++j) {
            // A box already suppressed stays so; skip its IoU.
            if (dets[j].prob[k] != 0 && box_iou(a, dets[j].bbox) > thresh) dets[j].prob[k] = 0;
        }
    }
}

namespace {

// Sort key of a score: larger scores give smaller keys, and -0 and +0 the
// same key, so keys in ascending order are scores in descending order.
// Scores that are not a number come last.
uint32_t descending_key(float v) {
    if (v != v) return UINT32_MAX;
    const float z = v + 0.0f;  // -0 becomes +0
    uint32_t bits;
    std::memcpy(&bits, &z, sizeof bits);
    const uint32_t ascending = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    return ~ascending;
}

uint32_t ascending_key(float v) { return ~descending_key(v); }

// Sorts n (key, value) pairs by key, ascending, keeping the order of equal
// keys: a radix sort of 8 bits a pass, least significant first, that
// passes over a byte every key shares. kt and vt hold n entries of scratch.
void radix_sort(uint32_t *key, uint32_t *val, uint32_t *kt, uint32_t *vt, unsigned int n) {
    uint32_t count[4][256] = {};
    for (unsigned int i = 0; i < n; ++i)
        for (int d = 0; d < 4; ++d) ++count[d][(key[i] >> (8 * d)) & 0xFF];
    uint32_t *k0 = key, *v0 = val, *k1 = kt, *v1 = vt;
    for (int d = 0; d < 4; ++d) {
        uint32_t *c = count[d];
        if (c[key[0] >> (8 * d) & 0xFF] == n) continue;
        uint32_t at = 0;
        for (int b = 0; b < 256; ++b) {
            const uint32_t m = c[b];
            c[b] = at;
            at += m;
        }
        for (unsigned int i = 0; i < n; ++i) {
            const uint32_t to = c[(k0[i] >> (8 * d)) & 0xFF]++;
            k1[to] = k0[i];
            v1[to] = v0[i];
        }
        std::swap(k0, k1);
        std::swap(v0, v1);
    }
    if (k0 != key) {
        std::memcpy(key, k0, n * sizeof *key);
        std::memcpy(val, v0, n * sizeof *val);
    }
}

// The records in order: dets[p] becomes the record that was at order[p].
// Each record moves once, following the cycles of the permutation; order
// is used up.
void permute_records(detection *dets, uint32_t *order, unsigned int n) {
    for (unsigned int start = 0; start < n; ++start) {
        if (order[start] == start) continue;
        const detection first = dets[start];
        unsigned int p = start;
        while (order[p] != start) {
            const uint32_t from = order[p];
            dets[p] = dets[from];
            order[p] = p;
            p = from;
        }
        dets[p] = first;
        order[p] = p;
    }
}

// The reference form of the whole call's sorting and suppression, on the
// records themselves: also used when no memory is left for the fast one.
void sort_and_suppress_plain(detection *dets, unsigned int end, unsigned int classes, float thresh) {
    for (unsigned int k = 0; k < classes; ++k) {
        for (unsigned int i = 0; i < end; ++i) dets[i].sort_class = static_cast<int>(k);
        // A stable sort: boxes of equal score keep their order.
        std::stable_sort(dets, dets + end,
                         [](const detection &a, const detection &b) { return nms_comparator(&a, &b) < 0; });
        ia_nms_class_plain(dets, end, k, thresh);
    }
}

constexpr uint32_t kNoSlot = UINT32_MAX;
constexpr unsigned int kBlock = 16;  // slots a block

// Work space of one call. The records are not moved while the classes are
// sorted: each class sorts compact (score key, record index) pairs, stably,
// into its order of record indices. The boxes lie in arrays in the order
// of their left edges (slots), grouped in blocks of kBlock slots with the
// bounds of their boxes, so that a box meets only the blocks it can
// overlap. A box with an
// edge that is not a number is never suppressed and has no slot. Every
// bound is compared, never computed, so the pairs that can suppress and
// their IoUs are exactly those of the reference form.
class NmsWork {
  public:
    explicit NmsWork(unsigned int n)
        : n_(n), blocks_((n + kBlock - 1) / kBlock), u32_(new (std::nothrow) uint32_t[6 * size_t(n)]),
          f32_(new (std::nothrow) float[6 * size_t(n)]),
          alive_(new (std::nothrow) uint8_t[n]), bf32_(new (std::nothrow) float[5 * size_t(blocks_)]),
          live_(new (std::nothrow) uint32_t[blocks_]) {
        if (!ok()) return;
        order = u32_.get();
        slotOf_ = order + n;
        rec_ = order + 2 * size_t(n);
        key_ = order + 3 * size_t(n);
        keyTmp_ = order + 4 * size_t(n);
        valTmp_ = order + 5 * size_t(n);
        float *f = f32_.get();
        l_ = f, r_ = f + n, t_ = f + 2 * size_t(n), b_ = f + 3 * size_t(n), area_ = f + 4 * size_t(n);
        score_ = f + 5 * size_t(n);
        float *g = bf32_.get();
        firstL_ = g, maxR_ = g + blocks_, upToR_ = g + 2 * size_t(blocks_), minT_ = g + 3 * size_t(blocks_);
        maxB_ = g + 4 * size_t(blocks_);
    }
    bool ok() const { return u32_ && f32_ && alive_ && bf32_ && live_; }

    // Slots in the order of the left edges and the bounds of each block:
    // the first left edge, the largest right edge (of the block, and of
    // every block up to it), the smallest top and the largest bottom.
    void lay_out(const detection *dets) {
        slots_ = 0;
        for (unsigned int i = 0; i < n_; ++i) {
            const IA_DET_BOX_ST &d = dets[i].bbox;
            const float li = d.x - d.w * 0.5f, ri = d.x + d.w * 0.5f;
            const float ti = d.y - d.h * 0.5f, bi = d.y + d.h * 0.5f;
            slotOf_[i] = kNoSlot;
            if (li != li || ri != ri || ti != ti || bi != bi) continue;
            key_[slots_] = ascending_key(li);
            rec_[slots_++] = i;
        }
        radix_sort(key_, rec_, keyTmp_, valTmp_, slots_);
        for (unsigned int q = 0; q < slots_; ++q) {
            const uint32_t i = rec_[q];
            const IA_DET_BOX_ST &d = dets[i].bbox;
            slotOf_[i] = q;
            l_[q] = d.x - d.w * 0.5f;
            r_[q] = d.x + d.w * 0.5f;
            t_[q] = d.y - d.h * 0.5f;
            b_[q] = d.y + d.h * 0.5f;
            area_[q] = d.w * d.h;
        }
        used_ = (slots_ + kBlock - 1) / kBlock;
        for (unsigned int k = 0; k < used_; ++k) {
            const unsigned int from = k * kBlock, to = std::min(slots_, from + kBlock);
            firstL_[k] = l_[from];
            maxR_[k] = r_[from], minT_[k] = t_[from], maxB_[k] = b_[from];
            for (unsigned int q = from + 1; q < to; ++q) {
                maxR_[k] = std::max(maxR_[k], r_[q]);
                minT_[k] = std::min(minT_[k], t_[q]);
                maxB_[k] = std::max(maxB_[k], b_[q]);
            }
            upToR_[k] = k == 0 ? maxR_[k] : std::max(upToR_[k - 1], maxR_[k]);
        }
    }

    // Class k: order from the current order by descending probability (ties
    // keep their order), then the suppression in that order. A box leaves
    // the candidates when its own turn comes, so every candidate a box
    // meets comes after it.
    void run_class(detection *dets, unsigned int k, float thresh) {
        for (unsigned int p = 0; p < n_; ++p) key_[p] = descending_key(dets[order[p]].prob[k]);
        radix_sort(key_, order, keyTmp_, valTmp_, n_);
        std::fill(live_.get(), live_.get() + used_, 0u);
        for (unsigned int q = 0; q < slots_; ++q) {
            score_[q] = dets[rec_[q]].prob[k];
            alive_[q] = score_[q] != 0;
            live_[q / kBlock] += alive_[q];
        }
        for (unsigned int s = 0; s < n_; ++s) {
            const uint32_t i = slotOf_[order[s]];
            if (i == kNoSlot) {
                // An edge that is not a number compares false: the IoU then
                // takes the candidate's own edges, so every box is met.
                if (static_cast<double>(dets[order[s]].prob[k]) >= kMinScore) suppress_met(dets, k, thresh, order[s]);
                continue;
            }
            if (alive_[i]) {
                alive_[i] = 0;
                --live_[i / kBlock];
            }
            if (static_cast<double>(score_[i]) >= kMinScore) suppress_overlapping(dets, k, thresh, i);
        }
    }

    uint32_t *order = nullptr;  // position -> record

  private:
    // Candidate q against a box of edges li..bi and area ai: zeroes its
    // probability when their IoU, with the operations of box_iou, is above
    // thresh.
    void meet(detection *dets, unsigned int k, float thresh, unsigned int q, float li, float ri, float ti, float bi,
              float ai) {
        const float left = li > l_[q] ? li : l_[q], right = ri < r_[q] ? ri : r_[q];
        const float top = ti > t_[q] ? ti : t_[q], bottom = bi < b_[q] ? bi : b_[q];
        if (!(left <= right && top <= bottom)) return;
        const float inter = (right - left) * (bottom - top);
        if (inter / (area_[q] + ai - inter) > thresh) {
            alive_[q] = 0;
            --live_[q / kBlock];
            score_[q] = 0;
            dets[rec_[q]].prob[k] = 0;
        }
    }

    // Every candidate against record j's box, which has no slot.
    void suppress_met(detection *dets, unsigned int k, float thresh, uint32_t j) {
        const IA_DET_BOX_ST &d = dets[j].bbox;
        const float li = d.x - d.w * 0.5f, ri = d.x + d.w * 0.5f;
        const float ti = d.y - d.h * 0.5f, bi = d.y + d.h * 0.5f;
        const float ai = d.w * d.h;
        for (unsigned int q = 0; q < slots_; ++q)
            if (alive_[q]) meet(dets, k, thresh, q, li, ri, ti, bi, ai);
    }

    // Every candidate the box of slot i can overlap.
    void suppress_overlapping(detection *dets, unsigned int k, float thresh, uint32_t i) {
        const float li = l_[i], ri = r_[i], ti = t_[i], bi = b_[i], ai = area_[i];
        // Blocks whose boxes all end left of this one are passed over.
        const float *start = std::partition_point(upToR_, upToR_ + used_, [li](float v) { return v < li; });
        for (unsigned int blk = static_cast<unsigned int>(start - upToR_); blk < used_ && firstL_[blk] <= ri; ++blk) {
            if (live_[blk] == 0 || maxR_[blk] < li || maxB_[blk] < ti || minT_[blk] > bi) continue;
            const unsigned int to = std::min(slots_, (blk + 1) * kBlock);
            for (unsigned int q = blk * kBlock; q < to && l_[q] <= ri; ++q)
                if (alive_[q]) meet(dets, k, thresh, q, li, ri, ti, bi, ai);
        }
    }

    unsigned int n_, blocks_, slots_ = 0, used_ = 0;
    std::unique_ptr<uint32_t[]> u32_;
    std::unique_ptr<float[]> f32_;
    std::unique_ptr<uint8_t[]> alive_;
    std::unique_ptr<float[]> bf32_;
    std::unique_ptr<uint32_t[]> live_;
    uint32_t *slotOf_ = nullptr, *rec_ = nullptr, *key_ = nullptr, *keyTmp_ = nullptr, *valTmp_ = nullptr;
    float *l_ = nullptr, *r_ = nullptr, *t_ = nullptr, *b_ = nullptr, *area_ = nullptr, *score_ = nullptr;
    float *firstL_ = nullptr, *maxR_ = nullptr, *upToR_ = nullptr, *minT_ = nullptr, *maxB_ = nullptr;
};

}  // namespace

void IA_do_nms_sort(detection *dets, unsigned int total, unsigned int classes, float thresh) {
    if (dets == nullptr || classes == 0 || classes > IA_DET_MAX_CLASSES) return;

    // Boxes without objectness leave the range; the last entries take their place.
    unsigned int end = total;
    for (unsigned int i = 0; i < end;) {
        if (static_cast<double>(dets[i].objectness) < kMinScore) {
            dets[i] = dets[end - 1];
            --end;
        } else {
            ++i;
        }
    }
    if (end == 0) return;

    // A threshold below 0 (or not a number) also suppresses boxes that do
    // not overlap at all (their IoU 0 is above it): the reference form
    // does that.
    if (!(thresh >= 0)) {
        sort_and_suppress_plain(dets, end, classes, thresh);
        return;
    }
    NmsWork w(end);
    if (!w.ok()) {
        sort_and_suppress_plain(dets, end, classes, thresh);
        return;
    }
    w.lay_out(dets);
    for (unsigned int p = 0; p < end; ++p) w.order[p] = p;
    for (unsigned int k = 0; k < classes; ++k) w.run_class(dets, k, thresh);
    // The records take the last class's order.
    for (unsigned int i = 0; i < end; ++i) dets[i].sort_class = static_cast<int>(classes - 1);
    permute_records(dets, w.order, end);
}
