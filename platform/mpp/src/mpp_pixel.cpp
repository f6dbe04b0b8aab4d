/*
 * Scales interleaved planes, splits a luma and V,U frame into three colour planes, and computes
 * gradient magnitudes. The functions are independent of each other, keep no state between calls
 * and write into buffers the caller has sized. Each prepares small tables before its pixel loops:
 * sample positions, chroma terms or non-zero mask entries.
 */
#include "mpp_pixel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace mpp {
namespace pixel {

namespace {

// Two neighbouring samples along one axis and the weight f of i1, from 0 to below 1.
struct Tap {
    uint32_t i0, i1;
    double f;
};

// Sample positions of one axis, for src and dst of at least 1. Going from 4 to 2 samples, the
// scale is 2 and output 0 sits at 0.5, halfway between samples 0 and 1; output 1 sits at 2.5.
std::vector<Tap> taps(uint32_t src, uint32_t dst) {
    std::vector<Tap> t(dst);
    double scale = static_cast<double>(src) / dst;
    double last = src - 1.0;
    for (uint32_t i = 0; i < dst; ++i) {
        double s = (i + 0.5) * scale - 0.5;
        // When enlarging, the outer positions fall outside the plane: from 2 to 4 samples the
        // first is -0.25. Unclamped, the weight would turn negative and extrapolate.
        s = std::min(std::max(s, 0.0), last);
        uint32_t i0 = static_cast<uint32_t>(s);
        t[i] = {i0, std::min(i0 + 1, src - 1), s - i0};
    }
    return t;
}

}  // namespace

void scale_bilinear(const uint8_t *src, uint32_t sw, uint32_t sh, uint32_t ch, uint8_t *dst,
                    uint32_t dw, uint32_t dh) {
    std::vector<Tap> tx = taps(sw, dw), ty = taps(sh, dh);
    size_t srow = static_cast<size_t>(sw) * ch, drow = static_cast<size_t>(dw) * ch;
    for (uint32_t y = 0; y < dh; ++y) {
        const uint8_t *r0 = src + ty[y].i0 * srow, *r1 = src + ty[y].i1 * srow;
        double fy = ty[y].f;
        uint8_t *out = dst + y * drow;
        for (uint32_t x = 0; x < dw; ++x) {
            size_t a = static_cast<size_t>(tx[x].i0) * ch, b = static_cast<size_t>(tx[x].i1) * ch;
            double fx = tx[x].f;
            for (uint32_t k = 0; k < ch; ++k) {
                double top = r0[a + k] + fx * (r0[b + k] - r0[a + k]);
                double bot = r1[a + k] + fx * (r1[b + k] - r1[a + k]);
                double v = top + fy * (bot - top);
                // Adding 0.5 before the truncating cast rounds to nearest. v is a weighted mean of
                // bytes, so it cannot be negative.
                out[x * ch + k] = static_cast<uint8_t>(std::min(255.0, v + 0.5));
            }
        }
    }
}

void yvu420sp_to_bgr(const uint8_t *y, const uint8_t *vu, uint32_t w, uint32_t h, uint8_t *b,
                     uint8_t *g, uint8_t *r) {
    // One entry per chroma value. For V = 255 the red term is 359 * 127 >> 8 = 178, for V = 0 it
    // is -180.
    int fv1[256], fu1[256], fv2[256], fu2[256];
    for (int i = 0; i < 256; ++i) {
        // Arithmetic shifts of negative products round towards minus infinity.
        fv1[i] = (359 * (i - 128)) >> 8;
        fu1[i] = (88 * (i - 128)) >> 8;
        fv2[i] = (183 * (i - 128)) >> 8;
        fu2[i] = (454 * (i - 128)) >> 8;
    }
    auto clamp = [](int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); };
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t *yr = y + static_cast<size_t>(row) * w;
        // Two luma rows share a chroma row, and two columns a V,U pair: columns 4 and 5 both read
        // V at 4 and U at 5.
        const uint8_t *cr = vu + static_cast<size_t>(row / 2) * w;
        size_t o = static_cast<size_t>(row) * w;
        for (uint32_t col = 0; col < w; ++col) {
            int Y = yr[col], V = cr[col & ~1u], U = cr[col | 1u];
            r[o + col] = clamp(Y + fv1[V]);
            g[o + col] = clamp(Y - fu1[U] - fv2[V]);
            b[o + col] = clamp(Y + fu2[U]);
        }
    }
}

void magnitude(const uint8_t *src, uint32_t w, uint32_t h, const int8_t mask[25], uint16_t thr,
               uint16_t *out) {
    struct Coef {
        int dy, dx, c;
    };
    std::vector<Coef> mx, my;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            if (mask[r * 5 + c]) mx.push_back({r - 2, c - 2, mask[r * 5 + c]});
            // The swapped indices read the transposed mask.
            if (mask[c * 5 + r]) my.push_back({r - 2, c - 2, mask[c * 5 + r]});
        }
    }
    // Signed coordinates let a position of -1 clamp to 0 instead of wrapping.
    auto at = [&](int64_t yy, int64_t xx) {
        yy = std::min<int64_t>(std::max<int64_t>(yy, 0), h - 1);
        xx = std::min<int64_t>(std::max<int64_t>(xx, 0), w - 1);
        return static_cast<int>(src[yy * w + xx]);
    };
    for (uint32_t yy = 0; yy < h; ++yy) {
        for (uint32_t xx = 0; xx < w; ++xx) {
            int gx = 0, gy = 0;
            for (const Coef &k : mx) gx += k.c * at(int64_t{yy} + k.dy, int64_t{xx} + k.dx);
            for (const Coef &k : my) gy += k.c * at(int64_t{yy} + k.dy, int64_t{xx} + k.dx);
            // Each sum stays within 25 * 128 * 255 = 816000, so int is wide enough. A magnitude
            // equal to thr is kept.
            int mag = std::min(65535, std::abs(gx) + std::abs(gy));
            out[static_cast<size_t>(yy) * w + xx] = static_cast<uint16_t>(mag < thr ? 0 : mag);
        }
    }
}

}  // namespace pixel
}  // namespace mpp
