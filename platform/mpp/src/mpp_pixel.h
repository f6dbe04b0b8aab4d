#ifndef PLATFORM_MPP_PIXEL_H
#define PLATFORM_MPP_PIXEL_H

// Pixel arithmetic of the engines, on packed planes (rows without padding).

#include <cstdint>

namespace mpp {
namespace pixel {

// Bilinear scale of a plane of ch interleaved channels. Sample positions
// s = (i + 0.5) * src / dst - 0.5, clamped to the plane, in double precision;
// results rounded to nearest.
void scale_bilinear(const uint8_t *src, uint32_t sw, uint32_t sh, uint32_t ch, uint8_t *dst,
                    uint32_t dw, uint32_t dh);

// Full-range YUV 4:2:0 with V,U pairs to three planes B, G, R, in the
// integer arithmetic of the CPU conversion: R = Y + (359 (V-128) >> 8),
// G = Y - (88 (U-128) >> 8) - (183 (V-128) >> 8), B = Y + (454 (U-128) >> 8),
// each clamped to 0..255. Width and height are even.
void yvu420sp_to_bgr(const uint8_t *y, const uint8_t *vu, uint32_t w, uint32_t h, uint8_t *b,
                     uint8_t *g, uint8_t *r);

// Gradient magnitude: gx from the 5x5 mask, gy from its transpose, both as
// correlations centred on the pixel with edge samples replicated outside the
// image; |gx| + |gy| saturated to 65535, and 0 where it is below thr.
void magnitude(const uint8_t *src, uint32_t w, uint32_t h, const int8_t mask[25], uint16_t thr,
               uint16_t *out);

}  // namespace pixel
}  // namespace mpp

#endif
