#ifndef IA_BASE_RESIZE_INTERNAL_H
#define IA_BASE_RESIZE_INTERNAL_H

// Pieces the resize sources share: the bilinear plane driver with its row
// functions, the image-to-plane dispatch of the CPU path and the chip
// path's reference count.

#include <cstdint>

#include "ia_base_resize.h"

namespace ia_resize {

// Horizontal pass of one source row: out[j] = a * 16 + xw[j] * (b - a) with
// a = row[xofs[j]], b = row[xofs[j] + step], for n values (sixteenths).
using HRowFn = void (*)(const uint8_t *row, const int32_t *xofs, const int32_t *xw, int step,
                        int32_t *out, int n);
// Vertical pass: dst[j] = (h0[j] * 16 + wy * (h1[j] - h0[j]) + 128) >> 8.
using VRowFn = void (*)(const int32_t *h0, const int32_t *h1, int32_t wy, uint8_t *dst, int n);

struct RowFns {
    HRowFn hrow;
    VRowFn vrow;
};

// Index and 4-bit weight of every destination position along one axis
// (dstSize entries each): the source sample index and the weight 0..16 of
// the next sample.
void axis_table(int srcSize, int dstSize, int32_t *idx, int32_t *wt);

// The same tables without library calls in the loop (the SIMD form's);
// equal to axis_table for every size.
void axis_table_fast(int srcSize, int dstSize, int32_t *idx, int32_t *wt);

// Turns column tables per pixel (the first dstW entries) into tables per
// output byte of ch channels: the byte offset of its first sample in a
// source row and its weight (the arrays hold dstW * ch entries).
void spread_columns(int dstW, int ch, int32_t *xofs, int32_t *xw);

inline uint64_t round16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

// A 16-byte aligned block of the given size for fn's tables and rows, or
// null (logged for fn) when it cannot be had; released with std::free.
void *work_block(const char *fn, uint64_t bytes);

void hrow_c(const uint8_t *row, const int32_t *xofs, const int32_t *xw, int step, int32_t *out, int n);
void vrow_c(const int32_t *h0, const int32_t *h1, int32_t wy, uint8_t *dst, int n);

// Arguments a plane resize accepts: pointers set, positive sizes, channel
// 1..4, strides of at least a row.
bool plane_args_ok(const unsigned char *src, int srcW, int srcH, int srcStride, const unsigned char *dst,
                   int dstW, int dstH, int dstStride, int channel);

// The scaling itself, for checked arguments; -1 when the work block cannot
// be had.
int bilinear_plane(const uint8_t *src, int srcW, int srcH, int srcStride, uint8_t *dst, int dstW, int dstH,
                   int dstStride, int channel, const RowFns &fns);

using PlaneResizeFn = int (*)(const unsigned char *, int, int, int, unsigned char *, int, int, int, int);

enum class CpuResult { Ok, BadParam, BadColorSpace, Failed };

// Scales every plane of src's colour space into the outW x outH top-left
// part of dst with fn (chroma of the semi-planar formats at half size, from
// addr2 with uvStride). Nothing is written unless every plane checks out.
CpuResult resize_image_cpu(const IA_IMAGE_INFO_ST &src, const IA_IMAGE_INFO_ST &dst, uint32_t outW,
                           uint32_t outH, PlaneResizeFn fn);

// Size of the picture in a keep-aspect scaling: the side that would overflow
// keeps the destination's size, the other is scaled and rounded down to
// even.
void keep_aspect_size(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH, uint32_t *outW,
                      uint32_t *outH);

// Reference count and pool of the chip path.
int resize_bilinear_init_3559a(const IA_PLATFORM_ST *platform);
int resize_bilinear_deinit_3559a();

}  // namespace ia_resize

#endif
