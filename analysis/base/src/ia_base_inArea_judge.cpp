#include "ia_base_type.h"

#include <algorithm>
#include <cstdio>

namespace {

// Ray casting towards +x: counts the edges whose crossing with the point's
// row lies strictly right of the point. An edge counts when the row lies in
// (min y, max y], so horizontal edges never count and a vertex shared by two
// edges counts once. 64-bit arithmetic keeps any int coordinates exact.
bool inside(IA_POINT_ST p, const IA_AREA_ST &area) {
    const int n = area.s32PointNum;
    int crossings = 0;
    for (int j = 0; j < n; ++j) {
        const IA_POINT_ST &a = area.astPoint[j];
        const IA_POINT_ST &b = area.astPoint[(j + 1) % n];
        if (!(std::min(a.y, b.y) < p.y && p.y <= std::max(a.y, b.y))) continue;
        const int64_t dy = int64_t{b.y} - a.y;
        const int64_t x = a.x + (int64_t{p.y} - a.y) * (int64_t{b.x} - a.x) / dy;
        if (x > p.x) ++crossings;
    }
    return crossings % 2 == 1;
}

}  // namespace

extern "C" int ia_base_inArea_judge(IA_POINT_ST point, const IA_AREA_ST *areas, int count) {
    if (count == 0 && areas == nullptr) return 1;  // no area configured
    if (count <= 0 || areas == nullptr) return 0;
    for (int i = 0; i < count; ++i) {
        const IA_AREA_ST &area = areas[i];
        if (area.s32PointNum != 3 && area.s32PointNum != 4) {
            std::printf("[%s|%d] arae point:(%d) is less 3,warning!!\n", __func__, __LINE__,
                        area.s32PointNum);
            continue;
        }
        if (inside(point, area)) return 1;
    }
    return 0;
}
