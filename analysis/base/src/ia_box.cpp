#include "ia_box.h"

#include <algorithm>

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

    for (unsigned int k = 0; k < classes; ++k) {
        for (unsigned int i = 0; i < end; ++i) dets[i].sort_class = static_cast<int>(k);
        // A stable sort: boxes of equal score keep their order.
        std::stable_sort(dets, dets + end,
                         [](const detection &a, const detection &b) { return nms_comparator(&a, &b) < 0; });
        for (unsigned int i = 0; i < end; ++i) {
            if (static_cast<double>(dets[i].prob[k]) < kMinScore) continue;
            const IA_DET_BOX_ST a = dets[i].bbox;
            for (unsigned int j = i + 1; j < end; ++j) {
                // A box already suppressed stays so; skip its IoU.
                if (dets[j].prob[k] != 0 && box_iou(a, dets[j].bbox) > thresh) dets[j].prob[k] = 0;
            }
        }
    }
}
