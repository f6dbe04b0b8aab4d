// Whole-image CPU resize with the NEON plane resize (headcount only).

#include "ia_base_resize.h"
#include "ia_base_resize_internal.h"
#include "ia_enum.h"
#include "ia_log.h"

namespace {

// Runs on arguments that were just refused, so the pointer itself is logged first and a null image
// ends the dump there.
void dump_image(const char *name, const IA_IMAGE_INFO_ST *img) {
    g_log(g_error, "%s = %p.\n", name, static_cast<const void *>(img));
    if (img == nullptr) return;
    g_log(g_error, "%s->addr.addr1 = %p.\n", name, reinterpret_cast<void *>(img->addr.addr1));
    g_log(g_error, "%s->addr.addr2 = %p.\n", name, reinterpret_cast<void *>(img->addr.addr2));
    g_log(g_error, "%s->addr.addr3 = %p.\n", name, reinterpret_cast<void *>(img->addr.addr3));
    g_log(g_error, "%s->colorSpace = %d.\n", name, static_cast<int>(ia::color_space(*img)));
    g_log(g_error, "%s->channel = %d.\n", name, static_cast<int>(img->channel));
    g_log(g_error, "%s->width = %d.\n", name, static_cast<int>(img->width));
    g_log(g_error, "%s->height = %d.\n", name, static_cast<int>(img->height));
    g_log(g_error, "%s->stride = %d.\n", name, static_cast<int>(img->stride));
    g_log(g_error, "%s->uvStride = %d.\n", name, static_cast<int>(img->uvStride));
}

void dump_args(const IA_IMAGE_INFO_ST *src, const IA_IMAGE_INFO_ST *dst, const IA_PLATFORM_ST *platform) {
    g_log(g_error, "########################################\n");
    dump_image("src", src);
    dump_image("dst", dst);
    g_log(g_error, "platform = %p.\n", static_cast<const void *>(platform));
    if (platform != nullptr) g_log(g_error, "platform->bytes_size = %d.\n", static_cast<int>(platform->bytes_size));
}

// Dereferences img, so callers must rule out null first.
bool basic_ok(const IA_IMAGE_INFO_ST *img) {
    return img->width && img->height && img->stride && img->channel && img->addr.addr1;
}

bool even(uint32_t v) { return v % 2 == 0; }

// Stricter than the plane planning, which would round odd sides down: here an odd side or stride
// of either image refuses the whole call.
bool semi_planar_ok(const IA_IMAGE_INFO_ST &img) {
    return img.addr.addr2 && img.uvStride && even(img.width) && even(img.height) && even(img.stride) &&
           even(img.uvStride);
}

}  // namespace

extern "C" int ia_base_resize_cpu_neon(IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst, IA_PLATFORM_ST *platform) {
    using namespace ia_resize;
    // The order of the tests matters: the null checks come first because basic_ok and bytes_size
    // read through the pointers.
    if (src == nullptr || dst == nullptr || platform == nullptr || !basic_ok(src) || !basic_ok(dst) ||
        platform->bytes_size != sizeof(IA_PLATFORM_ST)) {
        dump_args(src, dst, platform);
        return -1;
    }
    const uint32_t cs = ia::color_space(*src);
    if (cs == IA_COLOR_SPACE_YUV420SP || cs == IA_COLOR_SPACE_YUV420SP_VU) {
        // The destination is held to the source's format, since its own colour space is not looked
        // at.
        if (!semi_planar_ok(*src) || !semi_planar_ok(*dst)) {
            dump_args(src, dst, platform);
            return -1;
        }
    }
    // The destination's full size is passed, so the picture is stretched and its aspect ratio is
    // not kept. Planes are planned and checked inside this call before resize_bilinear_neon writes
    // anything.
    switch (resize_image_cpu(*src, *dst, dst->width, dst->height, resize_bilinear_neon)) {
    case CpuResult::Ok:
        return 0;
    case CpuResult::BadColorSpace:
        g_log(g_error, "[%s|%d] Don't support the colorSpace.\n", __func__, __LINE__);
        return -1;
    case CpuResult::BadParam:
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        dump_args(src, dst, platform);
        return -1;
    case CpuResult::Failed:
        break;
    }
    return -1;
}
