#include "ia_box.h"

#include <algorithm>
#include <memory>
#include <new>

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

// The same over the box edges and areas in arrays (work: 5 x end floats,
// live: end indices), visiting only boxes not suppressed yet. The IoU is
// computed with the same operations as box_iou, so the results are equal.
void ia_nms_class_fast(detection *dets, unsigned int end, unsigned int k, float thresh, float *work,
                       unsigned int *live) {
    float *l = work, *r = work + end, *t = work + 2 * size_t(end), *b = work + 3 * size_t(end);
    float *area = work + 4 * size_t(end);
    unsigned int n = 0;
    for (unsigned int i = 0; i < end; ++i) {
        const IA_DET_BOX_ST &d = dets[i].bbox;
        l[i] = d.x - d.w * 0.5f;
        r[i] = d.x + d.w * 0.5f;
        t[i] = d.y - d.h * 0.5f;
        b[i] = d.y + d.h * 0.5f;
        area[i] = d.w * d.h;
        if (dets[i].prob[k] != 0) live[n++] = i;
    }
    for (unsigned int p = 0; p < n; ++p) {
        const unsigned int i = live[p];
        if (static_cast<double>(dets[i].prob[k]) < kMinScore) continue;
        unsigned int kept = p + 1;
        for (unsigned int q = p + 1; q < n; ++q) {
            const unsigned int j = live[q];
            const float left = l[i] > l[j] ? l[i] : l[j], right = r[i] < r[j] ? r[i] : r[j];
            const float top = t[i] > t[j] ? t[i] : t[j], bottom = b[i] < b[j] ? b[i] : b[j];
            bool suppress = false;
            if (left <= right && top <= bottom) {
                const float inter = (right - left) * (bottom - top);
                suppress = inter / (area[j] + area[i] - inter) > thresh;
            }
            if (suppress)
                dets[j].prob[k] = 0;
            else
                live[kept++] = j;
        }
        n = kept;
    }
}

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

    std::unique_ptr<float[]> work(new (std::nothrow) float[5 * size_t(end) + 1]);
    std::unique_ptr<unsigned int[]> live(new (std::nothrow) unsigned int[size_t(end) + 1]);
    for (unsigned int k = 0; k < classes; ++k) {
        for (unsigned int i = 0; i < end; ++i) dets[i].sort_class = static_cast<int>(k);
        // A stable sort: boxes of equal score keep their order.
        std::stable_sort(dets, dets + end,
                         [](const detection &a, const detection &b) { return nms_comparator(&a, &b) < 0; });
        if (work && live)
            ia_nms_class_fast(dets, end, k, thresh, work.get(), live.get());
        else
            ia_nms_class_plain(dets, end, k, thresh);
    }
}
