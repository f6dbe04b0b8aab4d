// Sobel magnitude of a rectangle on the IVE engine, summed on the CPU.

#include <cstdint>
#include <cstring>

#include "ia_base_colorcvt_internal.h"
#include "ia_base_resize.h"
#include "ia_common_ive.h"
#include "ia_log.h"
#include "ia_platform_3519a.h"
#include "mpp_platform.h"

extern const int8_t gSobelMask[25] = {
    0, 0,  0, 0, 0,  //
    0, -1, 0, 1, 0,  //
    0, -2, 0, 2, 0,  //
    0, -1, 0, 1, 0,  //
    0, 0,  0, 0, 0,
};

namespace {

constexpr int32_t kMaxW = 1920, kMaxH = 1024;
constexpr int32_t kMinSide = 16;  // the engine's smallest image
constexpr uint16_t kThreshold = 8;

bool aligned16(uint64_t v) { return v % 16 == 0; }

}  // namespace

int sobel_ive(const IA_IMAGE_INFO_ST *src, const IA_RECT_ST *rect, const IA_PLATFORM_ST *platform, float *out) {
    (void)platform;  // checked by the caller; the engine needs nothing of it
    const IA_RECT_ST r = *rect;
    // The engine reads the rectangle at the image's top-left from plane 1
    // in place, with even sides.
    const int32_t w = r.iWdt & ~1, h = r.iHgt & ~1;
    if (r.iWdt > kMaxW || r.iHgt > kMaxH || r.iX != 0 || r.iY != 0 || w < kMinSide || h < kMinSide ||
        static_cast<uint32_t>(r.iWdt) > src->width || static_cast<uint32_t>(r.iHgt) > src->height ||
        src->addrExt.addr1 == 0 || !aligned16(src->addrExt.addr1) || !aligned16(src->addr.addr1) ||
        !aligned16(src->stride) || src->stride < src->width) {
        g_log(g_error,
              "[%s, %d] fqe param error, input w, h(%d, %d), allowed(%d, %d), addrExt.addr1:%x, addr.addr1:%x, "
              "ix:%d, iy:%d\n",
              __func__, __LINE__, r.iWdt, r.iHgt, kMaxW, kMaxH, static_cast<unsigned>(src->addrExt.addr1),
              static_cast<unsigned>(src->addr.addr1), r.iX, r.iY);
        return -1;
    }

    const MPP_IVE_IMAGE_ST in =
        ia_ive::source_image(*src, MPP_IVE_IMAGE_TYPE_U8C1, static_cast<uint32_t>(w), static_cast<uint32_t>(h));

    MPP_IVE_IMAGE_ST mag{};
    int ret = CreateIveImage(&mag, MPP_IVE_IMAGE_TYPE_U16C1, in.width, in.height, 1, "fqe_dst_sobel");
    if (ret != 0) {
        g_log(g_error, "[%s|%d] createiveimage failed, ret:%d\n", __func__, __LINE__, ret);
        return -1;
    }

    MPP_IVE_MAG_AND_ANG_CTRL_ST ctrl{};
    ctrl.outCtrl = MPP_IVE_MAG_AND_ANG_OUT_MAG;
    ctrl.threshold = kThreshold;
    std::memcpy(ctrl.mask, gSobelMask, sizeof ctrl.mask);
    int32_t handle = 0;
    const int32_t rc = HI_MPI_IVE_MagAndAng(&handle, &in, &mag, nullptr, &ctrl, 1);
    if (rc != 0) {
        g_log(g_error, "[%s|%d]HI_MPI_IVE_MagAndAng failed, ret:%x\n", __func__, __LINE__, static_cast<unsigned>(rc));
        DestroyIveImage(&mag);
        return -1;
    }
    ret = ia_ive::query_until_done(handle, __func__, __LINE__, "[%s|%d]HI_MPI_IVE_Query timeout!!\n");
    // The magnitudes are in cached memory: drop the CPU's view of it before
    // reading what the engine wrote.
    const uint32_t bytes = mag.stride[0] * in.height * 2;
    void *magVir = reinterpret_cast<void *>(static_cast<uintptr_t>(mag.virAddr[0]));
    if (ret == 0) {
        const int32_t frc = HI_MPI_SYS_MmzFlushCache(mag.phyAddr[0], magVir, bytes);
        if (frc != 0) {
            g_log(g_error, "[%s|%d]HI_MPI_SYS_MmzFlushCache failed, ret:%x\n", __func__, __LINE__,
                  static_cast<unsigned>(frc));
            ret = -1;
        }
    }
    if (ret == 0) {
        // Up to 1530 a pixel over 1920 x 1024 pixels: the sum needs 64 bits.
        int64_t sum = 0;
        const int16_t *row = static_cast<const int16_t *>(magVir);
        for (uint32_t y = 0; y < in.height; ++y, row += mag.stride[0])
            for (uint32_t x = 0; x < in.width; ++x) sum += row[x];
        *out = static_cast<float>(static_cast<double>(sum) / (2.0 * in.width * in.height));
    }
    DestroyIveImage(&mag);
    return ret;
}
