// Sobel sharpness figure: argument checks; the work is on the IVE engine.

#include "ia_base_colorcvt.h"
#include "ia_base_colorcvt_internal.h"
#include "ia_log.h"

extern "C" int ia_base_sobel(const IA_IMAGE_INFO_ST *src, const IA_RECT_ST *rect, const IA_PLATFORM_ST *platform,
                             float *out) {
    if (src == nullptr || src->addr.addr1 == 0 || rect == nullptr || platform == nullptr || out == nullptr ||
        platform->bytes_size != sizeof(IA_PLATFORM_ST)) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    return sobel_ive(src, rect, platform, out);
}
