#ifndef IA_PERSPECTIVE_INTERNAL_H
#define IA_PERSPECTIVE_INTERNAL_H

// The warp of the perspective transform, for its tests and benchmark.

#include <cstdint>

namespace ia_persp {

// For every pixel (x, y) of the dw x dh destination: the source position
// (X, Y) by the matrix; inside 1 <= X < sw - 2 and 1 <= Y < sh - 2 the
// bilinear blend of the four pixels around it with 11-bit weights
// (truncated), else 0. Plane k of src (pitch srcPitch) feeds plane k of
// dst (pitch dstPitch).
void warp_planes(const uint8_t *const src[3], uint32_t sw, uint32_t sh, uint32_t srcPitch, const float m[9],
                 uint8_t *const dst[3], uint32_t dw, uint32_t dh, uint32_t dstPitch);

}  // namespace ia_persp

#endif
