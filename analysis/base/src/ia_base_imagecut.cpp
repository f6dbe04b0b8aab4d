// Copies a rectangle of an image into another image: packed RGB/BGR, or the
// two planes of NV12/NV21.

#include <cstdint>
#include <cstring>

#include "ia_base_colorcvt.h"
#include "ia_enum.h"
#include "ia_log.h"

namespace {

constexpr uint32_t kPackedBytes = 3;

// Whether r lies inside an image of w x h (positive size, 64-bit sums).
bool inside(const IA_RECT_ST &r, uint32_t w, uint32_t h) {
    return r.iX >= 0 && r.iY >= 0 && r.iWdt > 0 && r.iHgt > 0 && int64_t{r.iX} + r.iWdt <= int64_t{w} &&
           int64_t{r.iY} + r.iHgt <= int64_t{h};
}

// The planes a copy of the colour space reads or writes, each holding a row
// of the image in its stride.
bool planes_ok(const IA_IMAGE_INFO_ST &img, bool semiPlanar) {
    if (img.addr.addr1 == 0) return false;
    if (!semiPlanar) return uint64_t{img.stride} >= uint64_t{img.width} * kPackedBytes;
    return img.addr.addr2 != 0 && img.stride >= img.width && img.uvStride >= img.width;
}

void copy_rows(const uint8_t *from, uint32_t fromPitch, uint8_t *to, uint32_t toPitch, size_t rowBytes,
               uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(to + size_t{r} * toPitch, from + size_t{r} * fromPitch, rowBytes);
}

const uint8_t *at(uintptr_t plane, uint64_t off) { return reinterpret_cast<const uint8_t *>(plane) + off; }
uint8_t *at_mut(uintptr_t plane, uint64_t off) { return reinterpret_cast<uint8_t *>(plane) + off; }

}  // namespace

extern "C" int ia_base_imagecut(const IA_IMAGE_INFO_ST *pstSrc, const IA_RECT_ST *pstSrcRect,
                                IA_IMAGE_INFO_ST *pstDst, const IA_RECT_ST *pstDstRect) {
    if (pstSrc == nullptr || pstSrcRect == nullptr || pstDst == nullptr) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        g_log(g_error, "#######################################################################.\n");
        g_log(g_error, "pstSrc = %p.\n", static_cast<const void *>(pstSrc));
        g_log(g_error, "pstSrcRect = %p.\n", static_cast<const void *>(pstSrcRect));
        g_log(g_error, "pstDst = %p.\n", static_cast<void *>(pstDst));
        g_log(g_error, "#######################################################################.\n");
        return -1;
    }
    const IA_RECT_ST s = *pstSrcRect;
    IA_RECT_ST d{0, 0, s.iWdt, s.iHgt};
    if (pstDstRect != nullptr) d = *pstDstRect;
    if (s.iWdt != d.iWdt || s.iHgt != d.iHgt) {
        g_log(g_error,
              "[%s|%d] s32SrcWidth is not equal to s32DstWidth or s32SrcHeight is not equal to s32DstHeight.\n",
              __func__, __LINE__);
        return -1;
    }

    const uint32_t cs = ia::color_space(*pstSrc);
    const bool packed = cs == IA_COLOR_SPACE_RGB || cs == IA_COLOR_SPACE_BGR;
    const bool semiPlanar = cs == IA_COLOR_SPACE_YUV420SP || cs == IA_COLOR_SPACE_YUV420SP_VU;
    if (!packed && !semiPlanar) {
        g_log(g_info, "[%s|%d] Not suppot Format: %d\n", __func__, __LINE__, static_cast<int>(cs));
        return -1;
    }
    if (semiPlanar) {
        // The chroma plane holds V,U (or U,V) pairs for 2x2 blocks: an odd x
        // or width splits a pair, an odd y or height splits a block.
        if (s.iY % 2 != 0 || s.iHgt % 2 != 0) {
            g_log(g_error, "[%s|%d] srcTop:%d or srcH:%d must be even number when colorSpace is IA_COLOR_SPACE_YUV420SP\n",
                  __func__, __LINE__, s.iY, s.iHgt);
            return -1;
        }
        if (s.iX % 2 != 0 || s.iWdt % 2 != 0) {
            g_log(g_error, "[%s|%d] srcLeft:%d or srcW:%d must be even number when colorSpace is IA_COLOR_SPACE_YUV420SP\n",
                  __func__, __LINE__, s.iX, s.iWdt);
            return -1;
        }
        if (d.iX % 2 != 0 || d.iY % 2 != 0) {
            g_log(g_error, "[%s|%d] dstLeft:%d or dstTop:%d must be even number when colorSpace is IA_COLOR_SPACE_YUV420SP\n",
                  __func__, __LINE__, d.iX, d.iY);
            return -1;
        }
    }
    if (!inside(s, pstSrc->width, pstSrc->height) || !inside(d, pstDst->width, pstDst->height) ||
        !planes_ok(*pstSrc, semiPlanar) || !planes_ok(*pstDst, semiPlanar)) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        g_log(g_error, "src rect (%d, %d, %d, %d) in %ux%u, dst rect (%d, %d, %d, %d) in %ux%u.\n", s.iX, s.iY,
              s.iWdt, s.iHgt, pstSrc->width, pstSrc->height, d.iX, d.iY, d.iWdt, d.iHgt, pstDst->width,
              pstDst->height);
        return -1;
    }

    const uint32_t w = static_cast<uint32_t>(s.iWdt), h = static_cast<uint32_t>(s.iHgt);
    const uint64_t sx = static_cast<uint32_t>(s.iX), sy = static_cast<uint32_t>(s.iY);
    const uint64_t dx = static_cast<uint32_t>(d.iX), dy = static_cast<uint32_t>(d.iY);
    if (packed) {
        copy_rows(at(pstSrc->addr.addr1, sx * kPackedBytes + sy * pstSrc->stride), pstSrc->stride,
                  at_mut(pstDst->addr.addr1, dx * kPackedBytes + dy * pstDst->stride), pstDst->stride,
                  size_t{w} * kPackedBytes, h);
        return 0;
    }
    copy_rows(at(pstSrc->addr.addr1, sx + sy * pstSrc->stride), pstSrc->stride,
              at_mut(pstDst->addr.addr1, dx + dy * pstDst->stride), pstDst->stride, w, h);
    copy_rows(at(pstSrc->addr.addr2, sx + sy / 2 * pstSrc->uvStride), pstSrc->uvStride,
              at_mut(pstDst->addr.addr2, dx + dy / 2 * pstDst->uvStride), pstDst->uvStride, w, h / 2);
    return 0;
}
