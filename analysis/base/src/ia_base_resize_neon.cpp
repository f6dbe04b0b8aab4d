// NEON form of the CPU bilinear resize: the scalar reference's tables and
// bytes, by one of three plans.
// - Columns halved (a source twice as wide): one fused pass over the two
//   source rows of each output row.
// - Rows lost (fewer output rows than source rows): the vertical blend
//   first, over contiguous bytes, then the horizontal one.
// - Otherwise the reference's order: the horizontal pass once per source
//   row, 4 or 8 values a step, then the vertical pass, 16 bytes a step.
// Each SIMD row leaves its ragged end to a C row of the same arithmetic.
// Builds without NEON (x86 hosts) get the same intrinsics from simde.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// An unaligned load of a T (two samples, two or four 16-bit values).
template <typename T>
inline T load(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Steps whose one-instruction NEON form simde lowers to long SSE2 sequences
// are written, off ARM, as the same arithmetic in steps that map to single
// SSE2 instructions. No lane overflows in either form where they are used.

// Rounding shift right of 16-bit lanes: (x + 2^(N-1)) >> N.
template <int N>
inline uint16x8_t rshr(uint16x8_t x) {
#if defined(__ARM_NEON)
    return vrshrq_n_u16(x, N);
#else
    return vshrq_n_u16(vaddq_u16(x, vdupq_n_u16(1 << (N - 1))), N);
#endif
}

// The same narrowed to bytes, lo to bytes 0..7 and hi to 8..15; every
// result fits a byte.
template <int N>
inline uint8x16_t rshr_narrow(uint16x8_t lo, uint16x8_t hi) {
#if defined(__ARM_NEON)
    return vcombine_u8(vrshrn_n_u16(lo, N), vrshrn_n_u16(hi, N));
#else
    return vuzpq_u8(vreinterpretq_u8_u16(rshr<N>(lo)), vreinterpretq_u8_u16(rshr<N>(hi))).val[0];
#endif
}

template <int N>
inline uint8x8_t rshr_narrow(uint16x8_t x) {
#if defined(__ARM_NEON)
    return vrshrn_n_u16(x, N);
#else
    return vmovn_u16(rshr<N>(x));
#endif
}

// Sums of the byte pairs (2i, 2i + 1).
inline uint16x8_t pair_sum(uint8x16_t x) {
#if defined(__ARM_NEON)
    return vpaddlq_u8(x);
#else
    const uint16x8_t w = vreinterpretq_u16_u8(x);
    return vaddq_u16(vandq_u16(w, vdupq_n_u16(0xff)), vshrq_n_u16(w, 8));
#endif
}

// Calls f(0), ..., f(K - 1) unrolled, so arrays of vectors indexed by k
// stay in registers.
template <typename F, int... K>
inline void unrolled(F f, std::integer_sequence<int, K...>) {
    (f(K), ...);
}

template <int K, typename F>
inline void unrolled(F f) {
    unrolled(f, std::make_integer_sequence<int, K>{});
}

// ---- The reference's order: horizontal pass, then vertical pass ----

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
    return uint64_t{load<uint16_t>(row + xofs[0])} | uint64_t{load<uint16_t>(row + xofs[1])} << 16 |
           uint64_t{load<uint16_t>(row + xofs[2])} << 32 | uint64_t{load<uint16_t>(row + xofs[3])} << 48;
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
    return uint64_t{load<uint32_t>(row + xofs[0])} | uint64_t{load<uint32_t>(row + xofs[2])} << 32;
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

void axis_table_fast(int srcSize, int dstSize, int32_t *idx, int32_t *wt) {
    if (srcSize >= (1 << 24) || dstSize >= (1 << 24)) {
        axis_table(srcSize, dstSize, idx, wt);
        return;
    }
    // i + 0.5 has at most 25 significant bits and scale 24, so the product
    // is exact in double and the plain multiply-subtract rounds once, as the
    // fused one does. 0 <= s < 2^24 truncates to its floor.
    const float scale = static_cast<float>(srcSize) / static_cast<float>(dstSize);
    for (int i = 0; i < dstSize; ++i) {
        const float s = static_cast<float>((i + 0.5) * static_cast<double>(scale) - 0.5);
        if (srcSize == 1 || s < 0) {
            idx[i] = 0;
            wt[i] = 0;
            continue;
        }
        const int32_t s0 = static_cast<int32_t>(s);
        if (s0 < srcSize - 1) {
            const float fraction = s - static_cast<float>(s0);
            idx[i] = s0;
            wt[i] = static_cast<int32_t>(fraction * 16 + 0.5);
        } else {
            idx[i] = srcSize - 2;
            wt[i] = 16;
        }
    }
}

namespace {

// ---- Columns halved ----
//
// Every column index is 2j with weight 8, so the horizontal values are
// h = 8 (a + b) for the sample pair a, b of an output, and the reference's
// (16 h0 + wy (h1 - h0) + 128) >> 8 is (8 R + 128) >> 8 = (R + 16) >> 5 with
// R = (16 - wy) (a + b) + wy (c + d), c, d the pair of the lower row. Only
// the last step rounds, in both forms.

// C row of the halved columns: n outputs from the rows top and bot.
void halve_row_c(const uint8_t *top, const uint8_t *bot, int32_t wy, int ch, uint8_t *dst, int n) {
    for (int j = 0; j < n; ++j) {
        const int x = 2 * j - j % ch;  // channel k of pixel p is byte p * ch + k
        const int32_t r = (16 - wy) * (top[x] + top[x + ch]) + wy * (bot[x] + bot[x + ch]);
        dst[j] = static_cast<uint8_t>((r + 16) >> 5);
    }
}

// One step of a halved row with CH channels: kOut outputs from the 2 kOut
// bytes at p, as kSums vectors of pair sums a + b, and their store. Three
// and four channels split into channel planes first.
template <int CH>
struct Halver;

template <>
struct Halver<1> {
    static constexpr int kOut = 16, kSums = 2;
    static void load(const uint8_t *p, uint16x8_t *s) {
        s[0] = pair_sum(vld1q_u8(p));
        s[1] = pair_sum(vld1q_u8(p + 16));
    }
    template <int N>
    static void store(uint8_t *dst, const uint16x8_t *s) {
        vst1q_u8(dst, rshr_narrow<N>(s[0], s[1]));
    }
};

// Two channels (V, U): s[0] holds the V sums of 8 pixels, s[1] the U sums;
// the results interleave again on the store (off ARM as the bytes of
// 16-bit lanes).
template <>
struct Halver<2> {
    static constexpr int kOut = 16, kSums = 2;
    static void load(const uint8_t *p, uint16x8_t *s) {
        const uint8x16x2_t c = vld2q_u8(p);
        s[0] = pair_sum(c.val[0]);
        s[1] = pair_sum(c.val[1]);
    }
    template <int N>
    static void store(uint8_t *dst, const uint16x8_t *s) {
#if defined(__ARM_NEON)
        const uint8x8x2_t c = {{rshr_narrow<N>(s[0]), rshr_narrow<N>(s[1])}};
        vst2_u8(dst, c);
#else
        vst1q_u8(dst, vreinterpretq_u8_u16(vorrq_u16(rshr<N>(s[0]), vshlq_n_u16(rshr<N>(s[1]), 8))));
#endif
    }
};

template <>
struct Halver<3> {
    static constexpr int kOut = 24, kSums = 3;
    static void load(const uint8_t *p, uint16x8_t *s) {
        const uint8x16x3_t c = vld3q_u8(p);
        s[0] = pair_sum(c.val[0]);
        s[1] = pair_sum(c.val[1]);
        s[2] = pair_sum(c.val[2]);
    }
    template <int N>
    static void store(uint8_t *dst, const uint16x8_t *s) {
        const uint8x8x3_t c = {{rshr_narrow<N>(s[0]), rshr_narrow<N>(s[1]), rshr_narrow<N>(s[2])}};
        vst3_u8(dst, c);
    }
};

template <>
struct Halver<4> {
    static constexpr int kOut = 32, kSums = 4;
    static void load(const uint8_t *p, uint16x8_t *s) {
        const uint8x16x4_t c = vld4q_u8(p);
        s[0] = pair_sum(c.val[0]);
        s[1] = pair_sum(c.val[1]);
        s[2] = pair_sum(c.val[2]);
        s[3] = pair_sum(c.val[3]);
    }
    template <int N>
    static void store(uint8_t *dst, const uint16x8_t *s) {
        const uint8x8x4_t c = {
            {rshr_narrow<N>(s[0]), rshr_narrow<N>(s[1]), rshr_narrow<N>(s[2]), rshr_narrow<N>(s[3])}};
        vst4_u8(dst, c);
    }
};

// kOut outputs a step: R stays below 2^13, so 16-bit lanes hold it. Rows
// halved too (weight 8) give R = 8 S, (R + 16) >> 5 = (S + 2) >> 2 with S
// the sum of the four samples, which spares the products.
template <int CH>
void halve_row_neon(const uint8_t *top, const uint8_t *bot, int32_t wy, uint8_t *dst, int n) {
    using H = Halver<CH>;
    uint16x8_t t[H::kSums], b[H::kSums];
    int j = 0;
    if (wy == 8) {
        for (; j + H::kOut <= n; j += H::kOut) {
            H::load(top + 2 * j, t);
            H::load(bot + 2 * j, b);
            unrolled<H::kSums>([&](int k) { t[k] = vaddq_u16(t[k], b[k]); });
            H::template store<2>(dst + j, t);
        }
    } else {
        const uint16x8_t w0 = vdupq_n_u16(static_cast<uint16_t>(16 - wy));
        const uint16x8_t w1 = vdupq_n_u16(static_cast<uint16_t>(wy));
        for (; j + H::kOut <= n; j += H::kOut) {
            H::load(top + 2 * j, t);
            H::load(bot + 2 * j, b);
            unrolled<H::kSums>([&](int k) { t[k] = vmlaq_u16(vmulq_u16(t[k], w0), b[k], w1); });
            H::template store<5>(dst + j, t);
        }
    }
    halve_row_c(top + 2 * j, bot + 2 * j, wy, CH, dst + j, n - j);
}

void halve_row_any(const uint8_t *top, const uint8_t *bot, int32_t wy, int ch, uint8_t *dst, int n) {
    switch (ch) {
    case 1:
        halve_row_neon<1>(top, bot, wy, dst, n);
        break;
    case 2:
        halve_row_neon<2>(top, bot, wy, dst, n);
        break;
    case 3:
        halve_row_neon<3>(top, bot, wy, dst, n);
        break;
    default:
        halve_row_neon<4>(top, bot, wy, dst, n);
        break;
    }
}

// Result of the halved-columns path when the tables are not halved after
// all (sizes where float positions are no longer exact).
constexpr int kNotHalved = 1;

int halved_plane(const uint8_t *src, int srcW, int srcH, int srcStride, uint8_t *dst, int dstW, int dstH,
                 int dstStride, int ch) {
    const uint64_t xBytes = round16(uint64_t{4} * static_cast<uint64_t>(dstW));
    const uint64_t yBytes = round16(uint64_t{4} * static_cast<uint64_t>(dstH));
    void *block = work_block(__func__, 2 * xBytes + 2 * yBytes);
    if (block == nullptr) return -1;
    uint8_t *base = static_cast<uint8_t *>(block);
    int32_t *xidx = reinterpret_cast<int32_t *>(base);
    int32_t *xw = reinterpret_cast<int32_t *>(base + xBytes);
    int32_t *yidx = reinterpret_cast<int32_t *>(base + 2 * xBytes);
    int32_t *yw = reinterpret_cast<int32_t *>(base + 2 * xBytes + yBytes);
    axis_table_fast(srcW, dstW, xidx, xw);
    for (int j = 0; j < dstW; ++j) {
        if (xidx[j] != 2 * j || xw[j] != 8) {
            std::free(block);
            return kNotHalved;
        }
    }
    axis_table_fast(srcH, dstH, yidx, yw);
    const int n = dstW * ch;
    for (int i = 0; i < dstH; ++i) {
        const int32_t y = yidx[i], y1 = srcH > 1 ? y + 1 : y;
        halve_row_any(src + static_cast<ptrdiff_t>(y) * srcStride, src + static_cast<ptrdiff_t>(y1) * srcStride,
                      yw[i], ch, dst + static_cast<ptrdiff_t>(i) * dstStride, n);
    }
    std::free(block);
    return 0;
}

// ---- Rows lost: vertical pass first ----
//
// Each output row blends its two source rows into v = (16 - wy) top +
// wy bot (0..4080, 16 bits), then out = (16 v0 + wx (v1 - v0) + 128) >> 8
// for v0 = v[x], v1 = v[x + step]. Both passes are exact integer sums, and
// 16 h0 + wy (h1 - h0) and 16 v0 + wx (v1 - v0) are the same polynomial of
// the four samples, (16 - wx) (16 - wy) a + wx (16 - wy) b + (16 - wx) wy c
// + wx wy d, so the order does not change the result. Each output row
// blends its own two source rows; with rows lost, few source rows would
// serve two output rows anyway.

void vblend_c(const uint8_t *top, const uint8_t *bot, int32_t wy, uint16_t *v, int m) {
    for (int x = 0; x < m; ++x) v[x] = static_cast<uint16_t>((16 - wy) * top[x] + wy * bot[x]);
}

void vblend_neon(const uint8_t *top, const uint8_t *bot, int32_t wy, uint16_t *v, int m) {
    int x = 0;
#if defined(__ARM_NEON)
    const uint8x8_t w0 = vdup_n_u8(static_cast<uint8_t>(16 - wy)), w1 = vdup_n_u8(static_cast<uint8_t>(wy));
    for (; x + 16 <= m; x += 16) {
        const uint8x16_t t = vld1q_u8(top + x), b = vld1q_u8(bot + x);
        vst1q_u16(v + x, vmlal_u8(vmull_u8(vget_low_u8(t), w0), vget_low_u8(b), w1));
        vst1q_u16(v + x + 8, vmlal_u8(vmull_u8(vget_high_u8(t), w0), vget_high_u8(b), w1));
    }
#else
    // Widening by interleaving with zero bytes keeps to whole registers.
    const uint16x8_t w0 = vdupq_n_u16(static_cast<uint16_t>(16 - wy)), w1 = vdupq_n_u16(static_cast<uint16_t>(wy));
    const uint8x16_t zero = vdupq_n_u8(0);
    for (; x + 16 <= m; x += 16) {
        const uint8x16x2_t t = vzipq_u8(vld1q_u8(top + x), zero), b = vzipq_u8(vld1q_u8(bot + x), zero);
        for (int h = 0; h < 2; ++h)
            vst1q_u16(v + x + 8 * h, vmlaq_u16(vmulq_u16(vreinterpretq_u16_u8(t.val[h]), w0),
                                               vreinterpretq_u16_u8(b.val[h]), w1));
    }
#endif
    vblend_c(top + x, bot + x, wy, v + x, m - x);
}

void hgather_c(const uint16_t *v, const int32_t *xofs, const uint16_t *xw, int step, uint8_t *dst, int n) {
    for (int j = 0; j < n; ++j) {
        const int32_t a = v[xofs[j]], b = v[xofs[j] + step];
        dst[j] = static_cast<uint8_t>((a * 16 + xw[j] * (b - a) + 128) >> 8);
    }
}

// Sixteen outputs 16 a + w (b - a), from their values a and neighbours b
// in two halves, rounded: the sum lies in 0..65280, exact modulo 2^16 in
// 16-bit lanes.
inline uint8x16_t gather_out(const uint16x8_t *a, const uint16x8_t *b, const uint16_t *xw) {
    const uint16x8_t r0 = vmlaq_u16(vshlq_n_u16(a[0], 4), vld1q_u16(xw), vsubq_u16(b[0], a[0]));
    const uint16x8_t r1 = vmlaq_u16(vshlq_n_u16(a[1], 4), vld1q_u16(xw + 8), vsubq_u16(b[1], a[1]));
    return rshr_narrow<8>(r0, r1);
}

// (p[2i] + p[2i + 1] + 128) >> 8 for the 32 values of p[0..3]; each sum is
// at most 65280.
inline uint8x16_t pair_dot_narrow(uint16x8_t p0, uint16x8_t p1, uint16x8_t p2, uint16x8_t p3) {
#if defined(__ARM_NEON)
    const uint16x8_t lo = vcombine_u16(vrshrn_n_u32(vpaddlq_u16(p0), 8), vrshrn_n_u32(vpaddlq_u16(p1), 8));
    const uint16x8_t hi = vcombine_u16(vrshrn_n_u32(vpaddlq_u16(p2), 8), vrshrn_n_u32(vpaddlq_u16(p3), 8));
    return vcombine_u8(vmovn_u16(lo), vmovn_u16(hi));
#else
    // The sum plus 128 in the low half of each 32-bit lane (modulo 2^16),
    // whose high byte is the result: the odd bytes, then their even ones.
    const auto sum = [](uint16x8_t p) {
        const uint16x8_t high = vreinterpretq_u16_u32(vshrq_n_u32(vreinterpretq_u32_u16(p), 16));
        return vreinterpretq_u8_u16(vaddq_u16(vaddq_u16(p, high), vdupq_n_u16(128)));
    };
    return vuzpq_u8(vuzpq_u8(sum(p0), sum(p1)).val[1], vuzpq_u8(sum(p2), sum(p3)).val[1]).val[0];
#endif
}

// Products of four values and their neighbours (one 32-bit load each) with
// the weight pairs at wp.
inline uint16x8_t pair_products(const uint16_t *v, const int32_t *o, const uint16_t *wp) {
    const auto two = [&](int k) {
        return vcreate_u16(uint64_t{load<uint32_t>(v + o[k])} | uint64_t{load<uint32_t>(v + o[k + 1])} << 32);
    };
    const uint16x8_t x = vcombine_u16(two(0), two(2));
    return vmulq_u16(x, vld1q_u16(wp));
}

// One channel: a value and its neighbour are one 32-bit load, and wp holds
// the weights in pairs 16 - w, w, so one product per lane and a sum of
// neighbouring lanes give (16 - w) a + w b = 16 a + w (b - a).
void hgather_c1(const uint16_t *v, const int32_t *xofs, const uint16_t *wp, const uint16_t *xw, uint8_t *dst,
                int n) {
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const int32_t *o = xofs + j;
        const uint16_t *w = wp + 2 * static_cast<ptrdiff_t>(j);
        vst1q_u8(dst + j, pair_dot_narrow(pair_products(v, o, w), pair_products(v, o + 4, w + 8),
                                          pair_products(v, o + 8, w + 16), pair_products(v, o + 12, w + 24)));
    }
    hgather_c(v, xofs + j, xw + j, 1, dst + j, n - j);
}

// Two channels: a pixel and its neighbour are one 64-bit load; 8 outputs
// into a (values) and b (neighbours).
inline void pixel_pairs2(const uint16_t *v, const int32_t *o, uint16x8_t *a, uint16x8_t *b) {
    const auto quad = [&](int k) { return vcreate_u16(load<uint64_t>(v + o[k])); };
    const uint32x4_t p0 = vreinterpretq_u32_u16(vcombine_u16(quad(0), quad(2)));
    const uint32x4_t p1 = vreinterpretq_u32_u16(vcombine_u16(quad(4), quad(6)));
    const uint32x4x2_t ab = vuzpq_u32(p0, p1);
    *a = vreinterpretq_u16_u32(ab.val[0]);
    *b = vreinterpretq_u16_u32(ab.val[1]);
}

// Four channels: a pixel and its neighbour are two 64-bit loads.
inline void pixel_pairs4(const uint16_t *v, const int32_t *o, uint16x8_t *a, uint16x8_t *b) {
    const uint16_t *p = v + o[0], *q = v + o[4];
    *a = vcombine_u16(vld1_u16(p), vld1_u16(q));
    *b = vcombine_u16(vld1_u16(p + 4), vld1_u16(q + 4));
}

// Two or four channels, 16 outputs a step from the Pairs loader.
template <int CH, void (*Pairs)(const uint16_t *, const int32_t *, uint16x8_t *, uint16x8_t *)>
void hgather_pixels(const uint16_t *v, const int32_t *xofs, const uint16_t *xw, uint8_t *dst, int n) {
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        uint16x8_t a[2], b[2];
        Pairs(v, xofs + j, &a[0], &b[0]);
        Pairs(v, xofs + j + 8, &a[1], &b[1]);
        vst1q_u8(dst + j, gather_out(a, b, xw + j));
    }
    hgather_c(v, xofs + j, xw + j, CH, dst + j, n - j);
}

inline uint64_t pack4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return uint64_t{a} | uint64_t{b} << 16 | uint64_t{c} << 32 | uint64_t{d} << 48;
}

inline uint16x8_t gather8(const uint16_t *v, const int32_t *o, int step) {
    return vcombine_u16(vcreate_u16(pack4(v[o[0] + step], v[o[1] + step], v[o[2] + step], v[o[3] + step])),
                        vcreate_u16(pack4(v[o[4] + step], v[o[5] + step], v[o[6] + step], v[o[7] + step])));
}

// Three channels and sources of one column (step 0): value by value.
void hgather_any(const uint16_t *v, const int32_t *xofs, const uint16_t *xw, int step, uint8_t *dst, int n) {
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const uint16x8_t a[2] = {gather8(v, xofs + j, 0), gather8(v, xofs + j + 8, 0)};
        const uint16x8_t b[2] = {gather8(v, xofs + j, step), gather8(v, xofs + j + 8, step)};
        vst1q_u8(dst + j, gather_out(a, b, xw + j));
    }
    hgather_c(v, xofs + j, xw + j, step, dst + j, n - j);
}

int vertical_first_plane(const uint8_t *src, int srcW, int srcH, int srcStride, uint8_t *dst, int dstW, int dstH,
                         int dstStride, int ch) {
    // n and m fit an int: the stride checks bound them.
    const int n = dstW * ch, m = srcW * ch;
    const uint64_t xBytes = round16(uint64_t{4} * static_cast<uint64_t>(n));
    const uint64_t wBytes = round16(uint64_t{2} * static_cast<uint64_t>(n));
    const uint64_t yBytes = round16(uint64_t{4} * static_cast<uint64_t>(dstH));
    const uint64_t vBytes = round16(uint64_t{2} * static_cast<uint64_t>(m));
    // Column offsets, weights (first as 32-bit, then 16-bit and in pairs),
    // row tables and the blended row.
    void *block = work_block(__func__, 3 * xBytes + wBytes + 2 * yBytes + vBytes);
    if (block == nullptr) return -1;
    uint8_t *base = static_cast<uint8_t *>(block);
    int32_t *xofs = reinterpret_cast<int32_t *>(base);
    int32_t *xw32 = reinterpret_cast<int32_t *>(base + xBytes);
    uint16_t *wp = reinterpret_cast<uint16_t *>(base + 2 * xBytes);
    uint16_t *xw = reinterpret_cast<uint16_t *>(base + 3 * xBytes);
    int32_t *yidx = reinterpret_cast<int32_t *>(base + 3 * xBytes + wBytes);
    int32_t *yw = reinterpret_cast<int32_t *>(base + 3 * xBytes + wBytes + yBytes);
    uint16_t *v = reinterpret_cast<uint16_t *>(base + 3 * xBytes + wBytes + 2 * yBytes);
    axis_table_fast(srcW, dstW, xofs, xw32);
    spread_columns(dstW, ch, xofs, xw32);
    for (int j = 0; j < n; ++j) {
        xw[j] = static_cast<uint16_t>(xw32[j]);
        uint16_t *pair = wp + 2 * static_cast<ptrdiff_t>(j);
        pair[0] = static_cast<uint16_t>(16 - xw32[j]);
        pair[1] = static_cast<uint16_t>(xw32[j]);
    }
    axis_table_fast(srcH, dstH, yidx, yw);
    const int step = srcW > 1 ? ch : 0;
    for (int i = 0; i < dstH; ++i) {
        // Rows are lost, so srcH > 1 and y + 1 is a row.
        const uint8_t *top = src + static_cast<ptrdiff_t>(yidx[i]) * srcStride;
        vblend_neon(top, top + srcStride, yw[i], v, m);
        uint8_t *out = dst + static_cast<ptrdiff_t>(i) * dstStride;
        if (step == 1)
            hgather_c1(v, xofs, wp, xw, out, n);
        else if (step == 2)
            hgather_pixels<2, pixel_pairs2>(v, xofs, xw, out, n);
        else if (step == 4)
            hgather_pixels<4, pixel_pairs4>(v, xofs, xw, out, n);
        else
            hgather_any(v, xofs, xw, step, out, n);
    }
    std::free(block);
    return 0;
}

}  // namespace
}  // namespace ia_resize

extern "C" int resize_bilinear_neon(const unsigned char *src, int srcW, int srcH, int srcStride, unsigned char *dst,
                                    int dstW, int dstH, int dstStride, int channel) {
    using namespace ia_resize;
    if (!plane_args_ok(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, channel)) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    // Columns halved: one fused pass over both rows. Rows lost: the
    // vertical pass first, on contiguous bytes. Otherwise the horizontal
    // pass first, each source row once.
    if (srcW == 2 * int64_t{dstW}) {
        const int r = halved_plane(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, channel);
        if (r != kNotHalved) return r;
    }
    if (dstH < srcH) return vertical_first_plane(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, channel);
    return bilinear_plane(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, channel, kNeonRows);
}
