// CPU bilinear resize (the scalar reference) and the image-level resize
// entry points, which send small images to the CPU and the rest to the chip.

#include "ia_base_resize.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "ia_base_resize_internal.h"
#include "ia_enum.h"
#include "ia_log.h"

namespace ia_resize {

namespace {

// Images narrower or lower than this go to the CPU.
constexpr uint32_t kChipMinSide = 32;
// platform_ok compares a platform record's bytes_size with this number, and the entry points below
// refuse a record that differs.
constexpr uint32_t kPlatformBytes = 24;

}  // namespace

// Positions s = (i + 0.5) * scale - 0.5; the last source sample is reached
// as index size - 2 with weight 16. A source of one sample has only index 0.
void axis_table(int srcSize, int dstSize, int32_t *idx, int32_t *wt) {
    // Worked example, 2 samples to 4: scale is 0.5 and the positions are -0.25, 0.25, 0.75 and
    // 1.25. They give index 0 with weights 0, 4, 12 and 16. Going from 4 samples to 2, the
    // positions 0.5 and 2.5 give indexes 0 and 2, both with weight 8.
    const float scale = static_cast<float>(srcSize) / static_cast<float>(dstSize);
    for (int i = 0; i < dstSize; ++i) {
        // The mix of float and double decides how borderline positions round. Changing a type here
        // can move a weight by one and break the equality with axis_table_fast.
        const float s = static_cast<float>(std::fma(i + 0.5, static_cast<double>(scale), -0.5));
        const double s0 = std::floor(static_cast<double>(s));
        if (srcSize == 1) {
            idx[i] = 0;
            wt[i] = 0;
        } else if (s0 < 0) {
            idx[i] = 0;
            wt[i] = 0;
        } else if (s0 < srcSize - 1) {
            // The fraction is below 1, yet its weight can round up to 16, which takes the next
            // sample whole; the row functions accept that.
            const float fraction = s - static_cast<float>(s0);
            idx[i] = static_cast<int32_t>(s0);
            wt[i] = static_cast<int32_t>(fraction * 16 + 0.5);
        } else {
            // Using size - 2 instead of size - 1 keeps the read of the following sample inside the
            // source.
            idx[i] = srcSize - 2;
            wt[i] = 16;
        }
    }
}

// With dstW 2, ch 3 and pixel indexes {0, 1}, pixel 1 fills entries 3 to 5 with 3, 4, 5 and pixel
// 0 then fills entries 0 to 2 with 0, 1, 2.
void spread_columns(int dstW, int ch, int32_t *xofs, int32_t *xw) {
    // From the end, so the pixel entries are read before they are
    // overwritten.
    for (int j = dstW - 1; j >= 0; --j) {
        // Both values are taken out first, because for pixel 0 the inner loop overwrites the very
        // entries they come from.
        const int32_t x = xofs[j] * ch, w = xw[j];
        for (int k = ch - 1; k >= 0; --k) {
            xofs[j * ch + k] = x + k;
            xw[j * ch + k] = w;
        }
    }
}

void *work_block(const char *fn, uint64_t bytes) {
    void *block = nullptr;
    // The limit is tested before the cast, which would drop the high bits of a large request where
    // size_t has 32 bits.
    if (bytes > PTRDIFF_MAX || posix_memalign(&block, 16, static_cast<size_t>(bytes)) != 0) {
        g_log(g_error, "[%s|%d] no memory for a work block of %llu bytes.\n", fn, __LINE__,
              static_cast<unsigned long long>(bytes));
        return nullptr;
    }
    return block;
}

// The result stays in sixteenths so that no precision is lost before the vertical pass: a = 10, b
// = 20 and weight 4 give 160 + 40 = 200, which is 12.5. Values lie between 0 and 255 * 16 = 4080.
void hrow_c(const uint8_t *row, const int32_t *xofs, const int32_t *xw, int step, int32_t *out, int n) {
    for (int j = 0; j < n; ++j) {
        const int32_t a = row[xofs[j]];
        const int32_t b = row[xofs[j] + step];
        out[j] = a * 16 + xw[j] * (b - a);
    }
}

// The two passes scale by 16 each, hence the shift by 8, and 128 rounds to nearest: two row values
// of 200 give (3200 + 128) >> 8 = 13 for 12.5. The largest input gives (65280 + 128) >> 8 = 255,
// so no clamp is needed.
void vrow_c(const int32_t *h0, const int32_t *h1, int32_t wy, uint8_t *dst, int n) {
    for (int j = 0; j < n; ++j) dst[j] = static_cast<uint8_t>((h0[j] * 16 + wy * (h1[j] - h0[j]) + 128) >> 8);
}

bool plane_args_ok(const unsigned char *src, int srcW, int srcH, int srcStride, const unsigned char *dst,
                   int dstW, int dstH, int dstStride, int channel) {
    if (src == nullptr || dst == nullptr || channel < 1 || channel > 4) return false;
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return false;
    // The products are formed in 64 bits because a large width times 4 channels would overflow an
    // int.
    return srcStride >= int64_t{srcW} * channel && dstStride >= int64_t{dstW} * channel;
}

// Precomputes the column and row tables, then walks the destination rows while holding two
// horizontally scaled source rows. Each output row is a vertical blend of those two, so a source
// row shared by neighbouring output rows is not scaled again. The arguments must have passed
// plane_args_ok.
int bilinear_plane(const uint8_t *src, int srcW, int srcH, int srcStride, uint8_t *dst, int dstW, int dstH,
                   int dstStride, int ch, const RowFns &fns) {
    // n fits an int: the stride check bounds it by dstStride.
    const int n = dstW * ch;
    // Two row buffers and the column tables of n entries, the row tables of
    // dstH entries, 4 bytes each, every part 16-byte aligned.
    const uint64_t rowBytes = round16(uint64_t{4} * static_cast<uint64_t>(n));
    const uint64_t tabBytes = round16(uint64_t{4} * static_cast<uint64_t>(dstH));
    // For dstW 100, 3 channels and dstH 50, a row part is 1200 bytes and a row table round16(200)
    // = 208, so the block has 4 * 1200 + 2 * 208 = 5216 bytes.
    const uint64_t total = 4 * rowBytes + 2 * tabBytes;
    void *block = work_block(__func__, total);
    if (block == nullptr) return -1;
    uint8_t *base = static_cast<uint8_t *>(block);
    int32_t *r0 = reinterpret_cast<int32_t *>(base);
    int32_t *r1 = reinterpret_cast<int32_t *>(base + rowBytes);
    int32_t *xofs = reinterpret_cast<int32_t *>(base + 2 * rowBytes);
    int32_t *xw = reinterpret_cast<int32_t *>(base + 3 * rowBytes);
    int32_t *yidx = reinterpret_cast<int32_t *>(base + 4 * rowBytes);
    int32_t *yw = reinterpret_cast<int32_t *>(base + 4 * rowBytes + tabBytes);

    // Column tables per pixel, then spread to byte offsets per channel.
    axis_table(srcW, dstW, xofs, xw);
    spread_columns(dstW, ch, xofs, xw);
    axis_table(srcH, dstH, yidx, yw);
    // A source one pixel wide has no right neighbour; step 0 makes hrow read the same sample twice
    // instead of running past the row.
    const int step = srcW > 1 ? ch : 0;

    // The start value must not be -1: row 0 would then count as the next row, and the swap below
    // would use a buffer that was never filled.
    int64_t have = -2;  // source row held in r0 (r1 holds the next)
    for (int i = 0; i < dstH; ++i) {
        const int32_t y = yidx[i];
        const int32_t y1 = srcH > 1 ? y + 1 : y;
        // Moving down by one source row, say from 4 to 5, r1 already holds row 5. The swap makes
        // it r0 and only row 6 has to be scaled.
        if (y == have + 1) {
            std::swap(r0, r1);
            fns.hrow(src + static_cast<ptrdiff_t>(y1) * srcStride, xofs, xw, step, r1, n);
        } else if (y != have) {
            // The first output row and jumps of two or more source rows, as in strong downscaling,
            // share nothing with the buffers, so both are filled. When y has not changed, neither
            // branch runs.
            fns.hrow(src + static_cast<ptrdiff_t>(y) * srcStride, xofs, xw, step, r0, n);
            fns.hrow(src + static_cast<ptrdiff_t>(y1) * srcStride, xofs, xw, step, r1, n);
        }
        have = y;
        fns.vrow(r0, r1, yw[i], dst + static_cast<ptrdiff_t>(i) * dstStride, n);
    }
    // Freed through block, since r0 may point to the second row buffer after the swaps.
    std::free(block);
    return 0;
}

namespace {

// The arguments of one plane resize call, already converted from the unsigned fields of the image
// records.
struct Plane {
    const uint8_t *src;
    int srcW, srcH, srcStride;
    uint8_t *dst;
    int dstW, dstH, dstStride;
    int channel;
};

// A value above INT32_MAX would turn negative as an int; it is refused and *out stays unset.
bool to_int(uint32_t v, int *out) {
    if (v > INT32_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// One plane of a resize job; false when a number does not fit.
bool make_plane(uintptr_t s, uint32_t sw, uint32_t sh, uint32_t ss, uintptr_t d, uint32_t dw, uint32_t dh,
                uint32_t ds, int ch, Plane *p) {
    p->src = reinterpret_cast<const uint8_t *>(s);
    p->dst = reinterpret_cast<uint8_t *>(d);
    p->channel = ch;
    // The conversions stand before plane_args_ok so that it reads the plane's sizes only once all
    // of them have been set.
    return to_int(sw, &p->srcW) && to_int(sh, &p->srcH) && to_int(ss, &p->srcStride) && to_int(dw, &p->dstW) &&
           to_int(dh, &p->dstH) && to_int(ds, &p->dstStride) &&
           plane_args_ok(p->src, p->srcW, p->srcH, p->srcStride, p->dst, p->dstW, p->dstH, p->dstStride, ch);
}

// The planes of one image pair; count 0 and BadColorSpace for a colour
// space the CPU path does not handle.
CpuResult plan_cpu(const IA_IMAGE_INFO_ST &src, const IA_IMAGE_INFO_ST &dst, uint32_t outW, uint32_t outH,
                   Plane planes[3], int *count) {
    *count = 0;
    // The source alone decides the layout; the destination record's own colour space is not
    // consulted.
    switch (ia::color_space(src)) {
    case IA_COLOR_SPACE_ONLY_Y:
    case IA_COLOR_SPACE_RGB:
    case IA_COLOR_SPACE_BGR: {
        // The pixel size comes from src.channel, so a picture 100 wide with channel 3 needs
        // strides of at least 300 bytes on both sides.
        int ch;
        if (!to_int(src.channel, &ch)) return CpuResult::BadParam;
        if (!make_plane(src.addr.addr1, src.width, src.height, src.stride, dst.addr.addr1, outW, outH, dst.stride,
                        ch, &planes[0]))
            return CpuResult::BadParam;
        *count = 1;
        return CpuResult::Ok;
    }
    case IA_COLOR_SPACE_RGBP:
    case IA_COLOR_SPACE_BGRP: {
        // The three planes share the record's one stride and are scaled as separate single-channel
        // planes.
        const uintptr_t s[3] = {src.addr.addr1, src.addr.addr2, src.addr.addr3};
        const uintptr_t d[3] = {dst.addr.addr1, dst.addr.addr2, dst.addr.addr3};
        for (int p = 0; p < 3; ++p)
            if (!make_plane(s[p], src.width, src.height, src.stride, d[p], outW, outH, dst.stride, 1, &planes[p]))
                return CpuResult::BadParam;
        *count = 3;
        return CpuResult::Ok;
    }
    case IA_COLOR_SPACE_YUV420SP:
    case IA_COLOR_SPACE_YUV420SP_VU: {
        if (!make_plane(src.addr.addr1, src.width, src.height, src.stride, dst.addr.addr1, outW, outH, dst.stride,
                        1, &planes[0]))
            return CpuResult::BadParam;
        *count = 1;
        // A chroma plane of no rows or columns (a side of 1) has nothing to scale.
        if (src.width / 2 == 0 || src.height / 2 == 0 || outW / 2 == 0 || outH / 2 == 0) return CpuResult::Ok;
        // Chroma counts as two-channel pixels at half size: a 64x48 source has a chroma plane of
        // 32x24 pixels, with uvStride at least 64. Odd sides round down.
        if (!make_plane(src.addr.addr2, src.width / 2, src.height / 2, src.uvStride, dst.addr.addr2, outW / 2,
                        outH / 2, dst.uvStride, 2, &planes[1]))
            return CpuResult::BadParam;
        *count = 2;
        return CpuResult::Ok;
    }
    default:
        return CpuResult::BadColorSpace;
    }
}

}  // namespace

CpuResult resize_image_cpu(const IA_IMAGE_INFO_ST &src, const IA_IMAGE_INFO_ST &dst, uint32_t outW, uint32_t outH,
                           PlaneResizeFn fn) {
    Plane planes[3];
    int count = 0;
    const CpuResult r = plan_cpu(src, dst, outW, outH, planes, &count);
    if (r != CpuResult::Ok) return r;
    // Planes go in order and the first failure stops the loop, so planes scaled before it stay
    // written.
    for (int p = 0; p < count; ++p) {
        const Plane &q = planes[p];
        if (fn(q.src, q.srcW, q.srcH, q.srcStride, q.dst, q.dstW, q.dstH, q.dstStride, q.channel) != 0)
            return CpuResult::Failed;
    }
    return CpuResult::Ok;
}

namespace {

// A scaled side rounded down to even; at least 2 (a side of an extreme
// aspect ratio would round to nothing), never past the destination's side.
uint32_t scaled_side(uint64_t v, uint32_t dstSide) {
    // Examples: 151 becomes 150; 1 becomes 0 and is raised to 2; with a destination side of 1 the
    // result is 1.
    const uint32_t even = static_cast<uint32_t>(v) & ~1u;
    const uint32_t atLeast = even < 2 ? 2 : even;
    return atLeast < dstSide ? atLeast : dstSide;
}

}  // namespace

// Example: 1920x1080 into 416x416 compares 0.217 with 0.385, keeps the width 416 and gets the
// height 1080 * 416 / 1920 = 234. Equal ratios take the else branch, which still rounds to even:
// 101x101 into 101x101 gives 100x101.
void keep_aspect_size(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH, uint32_t *outW,
                      uint32_t *outH) {
    *outW = dstW;
    *outH = dstH;
    // An empty source keeps the full destination size and avoids the divisions by zero below.
    if (srcW == 0 || srcH == 0) return;
    if (static_cast<float>(dstW) / static_cast<float>(srcW) < static_cast<float>(dstH) / static_cast<float>(srcH))
        *outH = scaled_side(uint64_t{srcH} * dstW / srcW, dstH);
    else
        *outW = scaled_side(uint64_t{dstH} * srcW / srcH, dstW);
}

namespace {

const RowFns kScalarRows = {hrow_c, vrow_c};

// One short side is enough, so a 31x1000 source goes to the CPU. The destination's size plays no
// part in the choice.
bool small_image(const IA_IMAGE_INFO_ST &img) { return img.width < kChipMinSide || img.height < kChipMinSide; }

bool platform_ok(const IA_PLATFORM_ST *platform) {
    return platform != nullptr && platform->bytes_size == kPlatformBytes;
}

// CPU resize of one pair with the entry's geometry; logs its failure.
int cpu_pair(const char *fn, const IA_IMAGE_INFO_ST &src, const IA_IMAGE_INFO_ST &dst, int keepAspect) {
    uint32_t w = dst.width, h = dst.height;
    if (keepAspect) keep_aspect_size(src.width, src.height, dst.width, dst.height, &w, &h);
    switch (resize_image_cpu(src, dst, w, h, resize_bilinear)) {
    case CpuResult::Ok:
        return 0;
    case CpuResult::BadParam:
        g_log(g_error, "[%s|%d] param is error.\n", fn, __LINE__);
        return -1;
    case CpuResult::BadColorSpace:
        g_log(g_error, "[%s|%d] Don't support the colorSpace.\n", fn, __LINE__);
        return -1;
    // Not logged here, because resize_bilinear has already logged its own reason for failing.
    case CpuResult::Failed:
        break;
    }
    return -1;
}

// Checks a pair before any work: the planes the CPU path would scale, or
// for the chip a colour space it takes and the planes it needs.
bool pair_ok(const char *fn, const IA_IMAGE_INFO_ST &src, const IA_IMAGE_INFO_ST &dst, int keepAspect, int i) {
    if (src.addr.addr1 == 0 || dst.addr.addr1 == 0) {
        g_log(g_error, "[%s|%d] param is error.\n", fn, __LINE__);
        return false;
    }
    // A dry run of the CPU plan, whose planes are thrown away. The test and the picture size must
    // match what resize_one, resize_many and cpu_pair do later, or a pair could pass here and fail
    // in the middle of a batch.
    if (small_image(src)) {
        uint32_t w = dst.width, h = dst.height;
        if (keepAspect) keep_aspect_size(src.width, src.height, dst.width, dst.height, &w, &h);
        Plane planes[3];
        int count;
        switch (plan_cpu(src, dst, w, h, planes, &count)) {
        case CpuResult::Ok:
            return true;
        case CpuResult::BadColorSpace:
            g_log(g_error, "[%s|%d] Don't support the colorSpace.\n", fn, __LINE__);
            return false;
        default:
            g_log(g_error, "[%s|%d] param is error.\n", fn, __LINE__);
            return false;
        }
    }
    // From here on the pair goes to the chip, which writes through the destination's addrExt
    // addresses, so those are required. The source's addrExt is not, since the chip path can copy
    // a source from its CPU planes.
    const uint32_t cs = ia::color_space(src);
    bool planes = false;
    if (cs == IA_COLOR_SPACE_ONLY_Y)
        planes = dst.addrExt.addr1 != 0;
    else if (cs == IA_COLOR_SPACE_RGBP || cs == IA_COLOR_SPACE_BGRP)
        planes = src.addr.addr2 && src.addr.addr3 && dst.addr.addr2 && dst.addr.addr3 && dst.addrExt.addr1 &&
                 dst.addrExt.addr2 && dst.addrExt.addr3;
    else if (cs == IA_COLOR_SPACE_YUV420SP_VU)
        planes = src.addr.addr2 && dst.addr.addr2 && dst.addrExt.addr1 && dst.addrExt.addr2;
    else {
        // YUV420SP ends up here too: the CPU path takes it, the chip path does not.
        g_log(g_error, "[%s|%d]resize colorspace:%d not support\n", fn, __LINE__, static_cast<int>(cs));
        return false;
    }
    if (!planes) {
        g_log(g_error, "[%s|%d] param is error, planes of image %d missing.\n", fn, __LINE__, i);
        return false;
    }
    // The scaler writes 4:2:0 pictures of even sides only.
    if (cs == IA_COLOR_SPACE_YUV420SP_VU) {
        // A keep-aspect picture can still be odd, as the side that is kept is the destination's
        // own: 1920x1080 into 301x301 gives 301x168 and is refused.
        uint32_t w = dst.width, h = dst.height;
        if (keepAspect) keep_aspect_size(src.width, src.height, dst.width, dst.height, &w, &h);
        if (w % 2 != 0 || h % 2 != 0) {
            g_log(g_error, "[%s|%d] param is error, image %d: the picture of %ux%u has an odd side.\n", fn,
                  __LINE__, i, w, h);
            return false;
        }
    }
    return true;
}

int resize_one(const char *fn, IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst, IA_PLATFORM_ST *platform,
               int keepAspect) {
    if (src == nullptr || dst == nullptr || !platform_ok(platform) || src->addr.addr1 == 0 ||
        dst->addr.addr1 == 0) {
        g_log(g_error, "[%s|%d] param is error.\n", fn, __LINE__);
        return -1;
    }
    if (!pair_ok(fn, *src, *dst, keepAspect, 0)) return -1;
    // The chip path's code is handed on as it is, so callers should test for non-zero; resize_many
    // turns it into -1.
    if (!small_image(*src)) return resize_bilinear_3559a_batch(src, dst, 1, platform, keepAspect);
    return cpu_pair(fn, *src, *dst, keepAspect);
}

int resize_many(const char *fn, IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n, IA_PLATFORM_ST *platform,
                int keepAspect) {
    if (src == nullptr || dst == nullptr || !platform_ok(platform)) {
        g_log(g_error, "[%s|%d] param is error.\n", fn, __LINE__);
        return -1;
    }
    // The whole batch is checked before the first pixel is written, so one bad record leaves all
    // destinations untouched. A failure in the second loop can leave earlier pairs done.
    for (int i = 0; i < n; ++i)
        if (!pair_ok(fn, src[i], dst[i], keepAspect, i)) return -1;
    // Pairs go one by one because each may need a different route, while the chip dispatcher picks
    // its engine from the first source it is given.
    for (int i = 0; i < n; ++i) {
        if (small_image(src[i])) {
            if (cpu_pair(fn, src[i], dst[i], keepAspect) != 0) return -1;
            continue;
        }
        const int ret = resize_bilinear_3559a_batch(&src[i], &dst[i], 1, platform, keepAspect);
        if (ret != 0) {
            g_log(g_error, "[%s|%d] resize_bilinear_3559a_batch failed(%d).\n", fn, __LINE__, ret);
            return -1;
        }
    }
    return 0;
}

}  // namespace

}  // namespace ia_resize

using namespace ia_resize;

extern "C" int resize_bilinear(const unsigned char *src, int srcW, int srcH, int srcStride, unsigned char *dst,
                               int dstW, int dstH, int dstStride, int channel) {
    if (!plane_args_ok(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, channel)) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    return bilinear_plane(src, srcW, srcH, srcStride, dst, dstW, dstH, dstStride, channel, kScalarRows);
}

extern "C" int ia_base_resize_init(IA_PLATFORM_ST *platform) {
    if (!platform_ok(platform)) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    return resize_bilinear_init_3559a(platform);
}

extern "C" int ia_base_resize_deinit(IA_PLATFORM_ST *platform) {
    // The platform is only checked here; the reference dropped is the process-wide one, whichever
    // platform made the pool.
    if (!platform_ok(platform)) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    return resize_bilinear_deinit_3559a();
}

extern "C" int ia_base_resize(IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst, IA_PLATFORM_ST *platform) {
    return resize_one(__func__, src, dst, platform, 1);
}

extern "C" int ia_base_resize_nts(IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst, IA_PLATFORM_ST *platform) {
    return resize_one(__func__, src, dst, platform, 0);
}

extern "C" int ia_base_resize_batch(IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n,
                                    IA_PLATFORM_ST *platform) {
    return resize_many(__func__, src, dst, n, platform, 1);
}

extern "C" int ia_base_resize_batch_nts(IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n,
                                        IA_PLATFORM_ST *platform) {
    return resize_many(__func__, src, dst, n, platform, 0);
}
