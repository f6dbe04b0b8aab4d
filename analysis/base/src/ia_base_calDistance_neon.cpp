// NEON sums of the feature kernels: four lanes of multiply-accumulate, one
// fold at the end of the vector, a scalar tail for a ragged length. Builds
// without NEON (x86 hosts) get the same intrinsics from simde.

#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

#include "ia_base_calDistance_internal.h"

namespace ia_feature {

namespace {

// (l0 + l2) + (l1 + l3).
inline float fold(float32x4_t v) {
    const float32x2_t half = vadd_f32(vget_low_f32(v), vget_high_f32(v));
    return vget_lane_f32(vpadd_f32(half, half), 0);
}

}  // namespace

float dot_neon(const float *a, const float *b, uint32_t len) {
    float32x4_t ab = vdupq_n_f32(0.0f);
    uint32_t i = 0;
    for (; i + 4 <= len; i += 4) ab = vmlaq_f32(ab, vld1q_f32(a + i), vld1q_f32(b + i));
    return dot_tail(fold(ab), a, b, i, len);
}

Sums sums_neon(const float *a, const float *b, uint32_t len) {
    float32x4_t aa = vdupq_n_f32(0.0f), ab = aa, bb = aa;
    uint32_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const float32x4_t va = vld1q_f32(a + i), vb = vld1q_f32(b + i);
        aa = vmlaq_f32(aa, va, va);
        ab = vmlaq_f32(ab, va, vb);
        bb = vmlaq_f32(bb, vb, vb);
    }
    return sums_tail(Sums{fold(aa), fold(ab), fold(bb)}, a, b, i, len);
}

}  // namespace ia_feature
