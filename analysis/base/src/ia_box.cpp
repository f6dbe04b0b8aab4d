#include "ia_box.h"

#include <algorithm>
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

// The same for records in the order of order[] (position p holds record
// order[p]), sorted by class k: over the box edges and areas in arrays in
// that order (work: 5 x end floats), visiting only boxes not suppressed yet
// (live: end positions). The IoU is computed with the same operations as
// box_iou, so the results are equal.
void ia_nms_class_sorted(detection *dets, const uint32_t *order, unsigned int end, unsigned int k, float thresh,
                         float *work, uint32_t *live) {
    float *l = work, *r = work + end, *t = work + 2 * size_t(end), *b = work + 3 * size_t(end);
    float *area = work + 4 * size_t(end);
    unsigned int n = 0;
    for (unsigned int p = 0; p < end; ++p) {
        const detection &d = dets[order[p]];
        l[p] = d.bbox.x - d.bbox.w * 0.5f;
        r[p] = d.bbox.x + d.bbox.w * 0.5f;
        t[p] = d.bbox.y - d.bbox.h * 0.5f;
        b[p] = d.bbox.y + d.bbox.h * 0.5f;
        area[p] = d.bbox.w * d.bbox.h;
        if (d.prob[k] != 0) live[n++] = p;
    }
    for (unsigned int s = 0; s < n; ++s) {
        const unsigned int i = live[s];
        if (static_cast<double>(dets[order[i]].prob[k]) < kMinScore) continue;
        const float li = l[i], ri = r[i], ti = t[i], bi = b[i], ai = area[i];
        unsigned int kept = s + 1;
        for (unsigned int q = s + 1; q < n; ++q) {
            const unsigned int j = live[q];
            const float left = li > l[j] ? li : l[j], right = ri < r[j] ? ri : r[j];
            const float top = ti > t[j] ? ti : t[j], bottom = bi < b[j] ? bi : b[j];
            bool suppress = false;
            if (left <= right && top <= bottom) {
                const float inter = (right - left) * (bottom - top);
                suppress = inter / (area[j] + ai - inter) > thresh;
            }
            if (suppress)
                dets[order[j]].prob[k] = 0;
            else
                live[kept++] = j;
        }
        n = kept;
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

    // The 96-byte records are not moved while the classes are sorted: a
    // sort of compact keys (score, position) gives each class's order of
    // record indices, the suppression works on box arrays in that order,
    // and the records take the last order once at the end.
    const size_t n = end;
    std::unique_ptr<uint64_t[]> keys(new (std::nothrow) uint64_t[n]);
    std::unique_ptr<uint32_t[]> order(new (std::nothrow) uint32_t[2 * n]);
    std::unique_ptr<float[]> work(new (std::nothrow) float[5 * n]);
    if (!keys || !order || !work) {
        sort_and_suppress_plain(dets, end, classes, thresh);
        return;
    }
    uint32_t *cur = order.get(), *next = order.get() + n;
    for (unsigned int p = 0; p < end; ++p) cur[p] = p;
    for (unsigned int k = 0; k < classes; ++k) {
        for (unsigned int p = 0; p < end; ++p) {
            // The position breaks ties: boxes of equal score keep their order.
            keys[p] = uint64_t{descending_key(dets[cur[p]].prob[k])} << 32 | p;
        }
        std::sort(keys.get(), keys.get() + n);
        for (unsigned int q = 0; q < end; ++q) next[q] = cur[static_cast<uint32_t>(keys[q])];
        std::swap(cur, next);
        // next serves as the list of live positions.
        ia_nms_class_sorted(dets, cur, end, k, thresh, work.get(), next);
    }
    for (unsigned int i = 0; i < end; ++i) dets[i].sort_class = static_cast<int>(classes - 1);
    permute_records(dets, cur, end);
}
