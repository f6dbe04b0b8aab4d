/* The public headers and functions as a C host uses them. */

#include <stddef.h>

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
