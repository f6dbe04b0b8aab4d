// NV21 to planar RGB/BGR on the IVE engine, with the CPU conversion for
// sizes the engine does not take.

#include <cstdint>

#include "ia_base_colorcvt_internal.h"
#include "ia_common_ive.h"
#include "ia_enum.h"
#include "ia_log.h"
#include "mpp_platform.h"

namespace {

constexpr uint32_t kMinSide = 64, kMaxW = 1920, kMaxH = 1080;

bool aligned16(uint64_t v) { return v % 16 == 0; }

// Even sizes within the engine's range; the rest go to the CPU.
bool engine_size(uint32_t w, uint32_t h) {
    return w >= kMinSide && w <= kMaxW && h >= kMinSide && h <= kMaxH && w % 2 == 0 && h % 2 == 0;
}

// What the engine needs of both images: equal sizes, every plane with its
// virtual and 16-byte aligned physical address, 16-byte strides that hold
// a row.
bool engine_ready(const IA_IMAGE_INFO_ST &s, const IA_IMAGE_INFO_ST &d) {
    const uintptr_t virs[] = {s.addr.addr1, s.addr.addr2, d.addr.addr1, d.addr.addr2, d.addr.addr3};
    const uintptr_t phys[] = {s.addrExt.addr1, s.addrExt.addr2, d.addrExt.addr1, d.addrExt.addr2, d.addrExt.addr3};
    for (int p = 0; p < 5; ++p)
        if (virs[p] == 0 || phys[p] == 0 || !aligned16(phys[p])) return false;
    return s.width == d.width && s.height == d.height && aligned16(s.stride) && aligned16(s.uvStride) &&
           aligned16(d.stride) && s.stride >= s.width && s.uvStride >= s.width && d.stride >= d.width;
}

}  // namespace

int cvt_colorspace_3559a(const IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst) {
    if (src == nullptr || dst == nullptr) {
        g_log(g_error, "[%s|%d]param error\n ", __func__, __LINE__);
        return -1;
    }
    if (ia::color_space(*src) != IA_COLOR_SPACE_YUV420SP_VU ||
        (ia::color_space(*dst) != IA_COLOR_SPACE_RGBP && ia::color_space(*dst) != IA_COLOR_SPACE_BGRP)) {
        g_log(g_error, "[%s|%d]not support this colorspace convert, srcType:%d, dstType:%d\n", __func__, __LINE__,
              static_cast<int>(ia::color_space(*src)), static_cast<int>(ia::color_space(*dst)));
        return -1;
    }
    if (!engine_size(src->width, src->height)) return YUV420_NV21_to_RGBP(src, dst);
    if (!engine_ready(*src, *dst)) {
        g_log(g_error, "[%s|%d]param error\n ", __func__, __LINE__);
        return -1;
    }

    const MPP_IVE_IMAGE_ST in = ia_ive::source_image(*src, MPP_IVE_IMAGE_TYPE_YUV420SP, src->width, src->height);

    // The engine writes B, G, R into its planes 0, 1, 2.
    const bool bgr = ia::color_space(*dst) == IA_COLOR_SPACE_BGRP;
    const uintptr_t dv[3] = {dst->addr.addr1, dst->addr.addr2, dst->addr.addr3};
    const uintptr_t dp[3] = {dst->addrExt.addr1, dst->addrExt.addr2, dst->addrExt.addr3};
    MPP_IVE_IMAGE_ST out{};
    out.type = MPP_IVE_IMAGE_TYPE_U8C3_PLANAR;
    out.width = dst->width;
    out.height = dst->height;
    for (int p = 0; p < 3; ++p) {
        const int from = bgr ? p : 2 - p;
        out.phyAddr[p] = dp[from];
        out.virAddr[p] = dv[from];
        out.stride[p] = dst->stride;
    }

    MPP_IVE_CSC_CTRL_ST ctrl{};
    ctrl.mode = MPP_IVE_CSC_MODE_YUV2RGB_FULL;
    int32_t handle = 0;
    const int32_t rc = HI_MPI_IVE_CSC(&handle, &in, &out, &ctrl, 1);
    if (rc != 0) {
        g_log(g_error, "HI_MPI_IVE_CSC failed,ret:%x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return ia_ive::query_until_done(handle, __func__, __LINE__, "[%s, %d]HI_MPI_IVE_Query Query timeout!\n");
}
