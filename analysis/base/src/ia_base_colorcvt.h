#ifndef IA_BASE_COLORCVT_H
#define IA_BASE_COLORCVT_H

/*
 * Colour conversion, cropping and a Sobel sharpness figure of the analysis
 * base library. All functions return 0 on success and -1 on failure; a
 * refused call writes nothing.
 *
 * ia_base_colorcvt converts an NV21 image (colour space 7) into planar RGB
 * or BGR (3 or 4) of the same size. Even sizes from 64x64 to 1920x1080 go
 * to the chip's IVE engine, which needs physical addresses (addrExt) for
 * every plane, 16-byte aligned planes and strides; other sizes (at least
 * 2x2) are converted on the CPU. Both give the same bytes: full-range
 * integer arithmetic, R = Y + (359 (V-128) >> 8),
 * G = Y - (88 (U-128) >> 8) - (183 (V-128) >> 8), B = Y + (454 (U-128) >> 8).
 *
 * ia_base_imagecut copies the source rectangle into the destination at the
 * destination rectangle's corner (or at (0, 0) when it is NULL; its size
 * must equal the source rectangle's). Packed RGB/BGR (1, 2) copy 3 bytes a
 * pixel; NV12/NV21 (6, 7) copy the Y plane and the chroma plane, and need
 * even source x, y, width and height and an even destination corner. The
 * source's colour space decides; both rectangles must lie inside their
 * images.
 *
 * ia_base_sobel measures sharpness: the mean over the rectangle (at the
 * image's top-left, x = y = 0, at most 1920x1024, at least 16x16 after
 * rounding the sides down to even) of the IVE engine's Sobel magnitude
 * |gx| + |gy| (magnitudes below 8 count 0), halved. The source's plane 1
 * needs a physical address; addresses and stride are 16-byte aligned.
 */

#include "ia_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

IA_EXPORT int ia_base_colorcvt(const IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst,
                               const IA_PLATFORM_ST *platform);

IA_EXPORT int ia_base_imagecut(const IA_IMAGE_INFO_ST *pstSrc, const IA_RECT_ST *pstSrcRect,
                               IA_IMAGE_INFO_ST *pstDst, const IA_RECT_ST *pstDstRect);

IA_EXPORT int ia_base_sobel(const IA_IMAGE_INFO_ST *src, const IA_RECT_ST *rect,
                            const IA_PLATFORM_ST *platform, float *out);

#ifdef __cplusplus
}
#endif

#endif
