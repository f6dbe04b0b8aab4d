#ifndef IA_BASE_COLORCVT_INTERNAL_H
#define IA_BASE_COLORCVT_INTERNAL_H

// Library-internal halves of the colour conversion and the Sobel figure.

#include <array>
#include <cstdint>

#include "ia_base_colorcvt.h"

// Chroma terms of the CPU conversion, indexed by the 8-bit V or U value:
// (k x (i - 128)) >> 8 with an arithmetic shift (rounding towards minus
// infinity), k = 359, 88, 183, 454.
extern const std::array<int, 256> Table_fv1;
extern const std::array<int, 256> Table_fu1;
extern const std::array<int, 256> Table_fv2;
extern const std::array<int, 256> Table_fu2;

// NV21 to RGBP/BGRP dispatch: the IVE engine for even sizes within its
// range, the CPU otherwise.
int cvt_colorspace_3559a(const IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst);

// The CPU conversion, for any size from 2x2.
int YUV420_NV21_to_RGBP(const IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst);

// The Sobel figure on the IVE engine.
int sobel_ive(const IA_IMAGE_INFO_ST *src, const IA_RECT_ST *rect, const IA_PLATFORM_ST *platform, float *out);

// 5x5 mask of the engine: the 3x3 kernel -1 0 1 / -2 0 2 / -1 0 1 at its
// centre, zeros around it.
extern const int8_t gSobelMask[25];

#endif
