// Colour conversion entry point and the CPU conversion of NV21 to planar
// RGB/BGR.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "ia_base_colorcvt.h"
#include "ia_base_colorcvt_internal.h"
#include "ia_enum.h"
#include "ia_log.h"

namespace {

constexpr std::array<int, 256> chroma_table(int k) {
    std::array<int, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = (k * (i - 128)) >> 8;
    return t;
}

constexpr std::array<int, 256> kFv1 = chroma_table(359);
static_assert(kFv1[0] == -180 && kFv1[255] == 178, "arithmetic shift of the chroma terms");

inline uint8_t clamp_u8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Pixel c of a row from the chroma terms of its pair.
inline void put(const uint8_t *y, uint32_t c, int rv, int guv, int bu, uint8_t *r, uint8_t *g, uint8_t *b) {
    const int Y = y[c];
    r[c] = clamp_u8(Y + rv);
    g[c] = clamp_u8(Y - guv);
    b[c] = clamp_u8(Y + bu);
}

// One output row: Y values of the row, chroma pairs V,U of its chroma row;
// an odd last column takes the last pair.
void convert_row(const uint8_t *y, const uint8_t *vu, uint32_t width, uint8_t *r, uint8_t *g, uint8_t *b) {
    const uint32_t pairs = width / 2;
    int rv = 0, guv = 0, bu = 0;
    for (uint32_t i = 0; i < pairs; ++i) {
        const int V = vu[2 * i], U = vu[2 * i + 1];
        rv = Table_fv1[V];
        guv = Table_fu1[U] + Table_fv2[V];
        bu = Table_fu2[U];
        put(y, 2 * i, rv, guv, bu, r, g, b);
        put(y, 2 * i + 1, rv, guv, bu, r, g, b);
    }
    if (width % 2 != 0) put(y, width - 1, rv, guv, bu, r, g, b);
}

}  // namespace

extern const std::array<int, 256> Table_fv1 = kFv1;
extern const std::array<int, 256> Table_fu1 = chroma_table(88);
extern const std::array<int, 256> Table_fv2 = chroma_table(183);
extern const std::array<int, 256> Table_fu2 = chroma_table(454);

int YUV420_NV21_to_RGBP(const IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst) {
    // Sizes of at least 2x2 have a chroma pair for every pixel; every plane
    // must be there and hold a row in its stride.
    if (src == nullptr || dst == nullptr || src->width < 2 || src->height < 2 || dst->width != src->width ||
        dst->height != src->height || src->addr.addr1 == 0 || src->addr.addr2 == 0 || dst->addr.addr1 == 0 ||
        dst->addr.addr2 == 0 || dst->addr.addr3 == 0 || src->stride < src->width ||
        src->uvStride < src->width / 2 * 2 || dst->stride < dst->width ||
        (ia::color_space(*dst) != IA_COLOR_SPACE_RGBP && ia::color_space(*dst) != IA_COLOR_SPACE_BGRP)) {
        g_log(g_error, "[%s, %d] param error!!\n", __func__, __LINE__);
        return -1;
    }
    const uint32_t w = src->width, h = src->height;
    const uint8_t *y = reinterpret_cast<const uint8_t *>(src->addr.addr1);
    const uint8_t *vu = reinterpret_cast<const uint8_t *>(src->addr.addr2);
    uint8_t *p1 = reinterpret_cast<uint8_t *>(dst->addr.addr1);
    uint8_t *p2 = reinterpret_cast<uint8_t *>(dst->addr.addr2);
    uint8_t *p3 = reinterpret_cast<uint8_t *>(dst->addr.addr3);
    uint8_t *r = ia::color_space(*dst) == IA_COLOR_SPACE_BGRP ? p3 : p1;
    uint8_t *b = ia::color_space(*dst) == IA_COLOR_SPACE_BGRP ? p1 : p3;
    const uint32_t chromaRows = h / 2;
    for (uint32_t row = 0; row < h; ++row) {
        const size_t o = size_t{row} * dst->stride;
        const uint32_t crow = std::min(row / 2, chromaRows - 1);
        convert_row(y + size_t{row} * src->stride, vu + size_t{crow} * src->uvStride, w, r + o, p2 + o, b + o);
    }
    return 0;
}

extern "C" int ia_base_colorcvt(const IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst, const IA_PLATFORM_ST *platform) {
    if (src == nullptr || src->addr.addr1 == 0 || src->channel >= 4 || dst == nullptr || dst->addr.addr1 == 0 ||
        platform == nullptr || platform->bytes_size != sizeof(IA_PLATFORM_ST)) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        g_log(g_error, "#######################################################################.\n");
        g_log(g_error, "src = %p.\n", static_cast<const void *>(src));
        if (src != nullptr) {
            g_log(g_error, "src->addr.addr1 = %p.\n", reinterpret_cast<void *>(src->addr.addr1));
            g_log(g_error, "src->channel = %d.\n", static_cast<int>(src->channel));
        }
        g_log(g_error, "dst = %p.\n", static_cast<void *>(dst));
        if (dst != nullptr) g_log(g_error, "dst->addr.addr1 = %p.\n", reinterpret_cast<void *>(dst->addr.addr1));
        g_log(g_error, "platform = %p.\n", static_cast<const void *>(platform));
        if (platform != nullptr)
            g_log(g_error, "platform->bytes_size = %d.\n", static_cast<int>(platform->bytes_size));
        g_log(g_error, "#######################################################################.\n");
        return -1;
    }
    return cvt_colorspace_3559a(src, dst);
}
