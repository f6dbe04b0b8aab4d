#include "ia_base_type.h"

#include <atomic>
#include <cmath>

static_assert(sizeof(IA_PLATFORM_ST) == 24, "platform record is 24 bytes");

namespace {
// Last track id handed out; several trackers on their own threads share it.
std::atomic<uint32_t> gu32TrackID{0};
}  // namespace

extern "C" float ia_base_get_smoothConf(float conf, float thr) {
    // The multiply-adds are fused explicitly: the build disables contraction.
    if (conf > thr) return 100.0f * std::fmaf(0.5f, (conf - thr) / (1.0f - thr), 0.5f);
    return 100.0f * std::fmaf(-0.5f, conf / thr, 1.0f);
}

extern "C" uint32_t ia_base_get_track_id(void) {
    return gu32TrackID.fetch_add(1, std::memory_order_relaxed) + 1u;
}
