// NEON form of the CPU bilinear resize: the same tables and arithmetic as
// the scalar reference, 4 or 8 horizontal values and 16 output bytes a step.
// Builds without NEON (x86 hosts) get the same intrinsics from simde.

#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

#include "ia_base_resize.h"
#include "ia_base_resize_internal.h"
#include "ia_log.h"

namespace ia_resize {
namespace {

inline uint16_t load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// h = a * 16 + w * (b - a) for four values; the sums stay within 0..4080,
// so 16-bit lanes hold them exactly.
inline void hstore(uint8x8_t a, uint8x8_t b, const int32_t *xw, int32_t *out) {
    const int16x4_t a16 = vget_low_s16(vreinterpretq_s16_u16(vmovl_u8(a)));
    const int16x4_t b16 = vget_low_s16(vreinterpretq_s16_u16(vmovl_u8(b)));
    const int16x4_t w16 = vmovn_s32(vld1q_s32(xw));
    vst1q_s32(out, vmovl_s16(vmla_s16(vshl_n_s16(a16, 4), w16, vsub_s16(b16, a16))));
}

// Eight values at once, from samples a and neighbours b.
inline void hstore8(uint8x8_t a, uint8x8_t b, const int32_t *xw, int32_t *out) {
    const int16x8_t a16 = vreinterpretq_s16_u16(vmovl_u8(a));
    const int16x8_t b16 = vreinterpretq_s16_u16(vmovl_u8(b));
    const int16x8_t w16 = vcombine_s16(vmovn_s32(vld1q_s32(xw)), vmovn_s32(vld1q_s32(xw + 4)));
    const int16x8_t h = vmlaq_s16(vshlq_n_s16(a16, 4), w16, vsubq_s16(b16, a16));
    vst1q_s32(out, vmovl_s16(vget_low_s16(h)));
    vst1q_s32(out + 4, vmovl_s16(vget_high_s16(h)));
}

// One channel: each sample and its right neighbour are one 16-bit load.
inline uint64_t pairs4(const uint8_t *row, const int32_t *xofs) {
    return uint64_t{load16(row + xofs[0])} | uint64_t{load16(row + xofs[1])} << 16 |
           uint64_t{load16(row + xofs[2])} << 32 | uint64_t{load16(row + xofs[3])} << 48;
}

void hrow_neon_c1(const uint8_t *row, const int32_t *xofs, const int32_t *xw, int32_t *out, int n) {
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        // Bytes sample, neighbour, sample, ...: the even bytes are the samples.
        const uint8x16_t v = vcombine_u8(vcreate_u8(pairs4(row, xofs + j)), vcreate_u8(pairs4(row, xofs + j + 4)));
        const uint8x16x2_t ab = vuzpq_u8(v, v);
        hstore8(vget_low_u8(ab.val[0]), vget_low_u8(ab.val[1]), xw + j, out + j);
    }
    for (; j + 4 <= n; j += 4) {
        const uint8x8_t v = vcreate_u8(pairs4(row, xofs + j));
        const uint8x8x2_t ab = vuzp_u8(v, v);
        hstore(ab.val[0], ab.val[1], xw + j, out + j);
    }
    hrow_c(row, xofs + j, xw + j, 1, out + j, n - j);
}

// Two channels: a pixel and its right neighbour are one 32-bit load.
inline uint64_t quads2(const uint8_t *row, const int32_t *xofs) {
    return uint64_t{load32(row + xofs[0])} | uint64_t{load32(row + xofs[2])} << 32;
}

void hrow_neon_c2(const uint8_t *row, const int32_t *xofs, const int32_t *xw, int32_t *out, int n) {
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        // 16-bit units pixel, neighbour, pixel, ...: the even units are the pixels.
        const uint16x8_t v = vreinterpretq_u16_u8(
            vcombine_u8(vcreate_u8(quads2(row, xofs + j)), vcreate_u8(quads2(row, xofs + j + 4))));
        const uint16x8x2_t ab = vuzpq_u16(v, v);
        hstore8(vreinterpret_u8_u16(vget_low_u16(ab.val[0])), vreinterpret_u8_u16(vget_low_u16(ab.val[1])), xw + j,
                out + j);
    }
    for (; j + 4 <= n; j += 4) {
        const uint16x4_t v = vreinterpret_u16_u8(vcreate_u8(quads2(row, xofs + j)));
        const uint16x4x2_t ab = vuzp_u16(v, v);
        hstore(vreinterpret_u8_u16(ab.val[0]), vreinterpret_u8_u16(ab.val[1]), xw + j, out + j);
    }
    hrow_c(row, xofs + j, xw + j, 2, out + j, n - j);
}

// Any channel count, and sources of one column (step 0): lane by lane.
void hrow_neon_any(const uint8_t *row, const int32_t *xofs, const int32_t *xw, int step, int32_t *out, int n) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const uint8_t *p0 = row + xofs[j], *p1 = row + xofs[j + 1];
        const uint8_t *p2 = row + xofs[j + 2], *p3 = row + xofs[j + 3];
        uint8x8_t a = vdup_n_u8(0), b = vdup_n_u8(0);
        a = vld1_lane_u8(p0, a, 0);
        b = vld1_lane_u8(p0 + step, b, 0);
        a = vld1_lane_u8(p1, a, 1);
        b = vld1_lane_u8(p1 + step, b, 1);
        a = vld1_lane_u8(p2, a, 2);
        b = vld1_lane_u8(p2 + step, b, 2);
        a = vld1_lane_u8(p3, a, 3);
        b = vld1_lane_u8(p3 + step, b, 3);
        hstore(a, b, xw + j, out + j);
    }
    hrow_c(row, xofs + j, xw + j, step, out + j, n - j);
}

void hrow_neon(const uint8_t *row, const int32_t *xofs, const int32_t *xw, int step, int32_t *out, int n) {
    if (step == 1)
        hrow_neon_c1(row, xofs, xw, out, n);
    else if (step == 2)
        hrow_neon_c2(row, xofs, xw, out, n);
    else
        hrow_neon_any(row, xofs, xw, step, out, n);
}

inline uint16x8_t narrow8(const int32_t *p) {
    return vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(vld1q_s32(p))),
                        vmovn_u32(vreinterpretq_u32_s32(vld1q_s32(p + 4))));
}

// h0 * 16 + wy * (h1 - h0) + 128 lies in 128..65408, so it is exact modulo
// 2^16 and the 16-bit lanes give the scalar result.
void vrow_neon(const int32_t *h0, const int32_t *h1, int32_t wy, uint8_t *dst, int n) {
    const uintptr_t misaligned =
        (reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(h0) | reinterpret_cast<uintptr_t>(h1)) & 15;
    if (n < 16 || misaligned) {
        vrow_c(h0, h1, wy, dst, n);
        return;
    }
    const uint16x8_t w = vdupq_n_u16(static_cast<uint16_t>(wy));
    const uint16x8_t bias = vdupq_n_u16(128);
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const uint16x8_t a0 = narrow8(h0 + j), a1 = narrow8(h0 + j + 8);
        const uint16x8_t b0 = narrow8(h1 + j), b1 = narrow8(h1 + j + 8);
        const uint16x8_t r0 = vmlaq_u16(vaddq_u16(vshlq_n_u16(a0, 4), bias), vsubq_u16(b0, a0), w);
        const uint16x8_t r1 = vmlaq_u16(vaddq_u16(vshlq_n_u16(a1, 4), bias), vsubq_u16(b1, a1), w);
        vst1q_u8(dst + j, vcombine_u8(vshrn_n_u16(r0, 8), vshrn_n_u16(r1, 8)));
    }
    vrow_c(h0 + j, h1 + j, wy, dst + j, n - j);
}

const RowFns kNeonRows = {hrow_neon, vrow_neon};

}  // namespace
}  // namespace ia_resize

extern "C" int resize_bilinear_neon(const unsigned char *src, int srcW, int srcH, int srcStride, unsigned char *dst,
                                    int dstW, int dstH, int dstStride, int channel) {
    using namespace ia_resize;
    if (!plane_args_ok(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, channel)) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    return bilinear_plane(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, channel, kNeonRows);
}
