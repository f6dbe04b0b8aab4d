/* The public headers and functions as a C host uses them. */

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ia_base_resize.h"
#include "ia_base_type.h"
#include "ia_log.h"
#include "ia_platform_3519a.h"
#include "ia_que.h"

static int c_sink_calls;

static void c_sink(int level, const char *fmt, ...) {
    (void)level;
    (void)fmt;
    ++c_sink_calls;
}

int c_host_round_trip(void) {
    void *q = NULL, *out = NULL;
    IA_PLATFORM_ST platform = {sizeof(IA_PLATFORM_ST), 6, 0, 0, {1080, 1920}};
    IA_AREA_ST area = {{0, 0}, 3, {{0, 0}, {10, 0}, {0, 10}}};
    IA_POINT_ST point = {1, 1};
    int ok;

    if (IA_queCreate(&q, 1) != 0) return -1;
    ok = IA_quePut(q, &platform, 0) == 0 && IA_queGet(q, &out, 0) == 0 && out == &platform;
    IA_queDelete(q);

    setLogFunc(c_sink);
    g_log(g_error, "[%s|%d] from C\n", __func__, __LINE__);
    setLogFunc(NULL);

    {
        const int32_t q[4] = {4096, -2048, 0, 0};
        float f[4] = {0};
        ok = ok && SVP_NNIE_FixedToFloatQ12(q, f, 2, 1, sizeof q, sizeof f) == 0 && f[0] == 1.0f && f[1] == -0.5f;
    }
    ok = ok && c_sink_calls == 1 && platform.bytes_size == 24 &&
         ia_base_inArea_judge(point, &area, 1) == 1;
    return ok ? 0 : -1;
}

/* A C host may store any value in an enumeration field. Every resize entry
 * point refuses images whose colour space is none of IA_COLOR_SPACE_E's, on
 * the CPU path (16 x 16) and the chip path (64 x 64), and writes nothing.
 * Returns the number of calls that did otherwise, or -1. */
int c_host_unknown_colour_space(void) {
    static unsigned char src[64 * 64 * 3 / 2], dst[32 * 32 * 3 / 2];
    IA_PLATFORM_ST platform = {sizeof(IA_PLATFORM_ST), 6, 0, 0, {64, 64}};
    IA_IMAGE_INFO_ST s, d;
    int wrong = 0, side;
    size_t i;

    memset(&s, 0, sizeof s);
    memset(&d, 0, sizeof d);
    memset(dst, 0xEE, sizeof dst);
    s.addr.addr1 = (uintptr_t)src;
    s.addr.addr2 = (uintptr_t)(src + 64 * 64);
    s.colorSpace = (IA_COLOR_SPACE_E)99;
    s.channel = 1;
    s.stride = s.uvStride = 64;
    d = s;
    d.addr.addr1 = (uintptr_t)dst;
    d.addr.addr2 = (uintptr_t)(dst + 32 * 32);
    d.width = d.height = d.stride = d.uvStride = 32;
    if (ia_base_resize_init(&platform) != 0) return -1;
    for (side = 16; side <= 64; side += 48) {
        s.width = s.height = (uint32_t)side;
        wrong += ia_base_resize(&s, &d, &platform) != -1;
        wrong += ia_base_resize_nts(&s, &d, &platform) != -1;
        wrong += ia_base_resize_batch(&s, &d, 1, &platform) != -1;
        wrong += ia_base_resize_batch_nts(&s, &d, 1, &platform) != -1;
        wrong += ia_base_resize_cpu_neon(&s, &d, &platform) != -1;
        wrong += resize_bilinear_3559a_batch(&s, &d, 1, &platform, 1) != -1;
        wrong += resize_bilinear_3559a_vgs_batch(&s, &d, 1, 0, 1, &platform) != -1;
        wrong += resize_bilinear_3559a_ive_batch(&s, &d, 1) != -1;
    }
    if (ia_base_resize_deinit(&platform) != 0) return -1;
    for (i = 0; i < sizeof dst; ++i) wrong += dst[i] != 0xEE;
    return wrong;
}
