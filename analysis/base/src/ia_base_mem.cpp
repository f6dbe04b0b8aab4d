/*
 * Keeps one process-wide module record behind an init flag, passes allocations straight to the C
 * library, and logs the record's byte counters in kilobytes. Init, deinit and the report all take
 * g_memStateLock, so the flag cannot change while one of them runs. The allocation calls look at
 * neither the lock nor the flag and work without init, whereas the report needs an init before it
 * and returns -1 otherwise.
 */
#include "ia_base_type.h"
#include "ia_log.h"

#include <cstdlib>

extern "C" {
IA_MEM_MODULE_ST gMemModule;
}

namespace {
// Serialises init, deinit and the report, so hosts creating analysers on
// several threads at once do not initialise the module mutex twice.
pthread_mutex_t g_memStateLock = PTHREAD_MUTEX_INITIALIZER;

const char kMemSeparator[] =
    "|--------------------------------|--------------------------------|"
    "--------------------------------|\n";
}  // namespace

extern "C" int ia_base_mem_init(void) {
    pthread_mutex_lock(&g_memStateLock);
    // The flag is not a count: two inits followed by one deinit leave the module uninitialised.
    if (gMemModule.s32InitedFlag) {
        g_log(g_info, "[%s|%d]ia_base_mem_init inited already \n", __func__, __LINE__);
    } else {
        pthread_mutex_init(&gMemModule.stMutex, nullptr);
        gMemModule.s32InitedFlag = 1;
    }
    pthread_mutex_unlock(&g_memStateLock);
    return 0;
}

extern "C" int ia_base_mem_deinit(void) {
    pthread_mutex_lock(&g_memStateLock);
    // A deinit without a matching init falls through and still returns 0, so the mutex is not
    // destroyed twice.
    if (gMemModule.s32InitedFlag) {
        pthread_mutex_destroy(&gMemModule.stMutex);
        gMemModule.s32InitedFlag = 0;
    }
    pthread_mutex_unlock(&g_memStateLock);
    return 0;
}

extern "C" void *ia_base_mem_malloc(size_t size) { return std::malloc(size); }

extern "C" int ia_base_mem_free(void *p) {
    std::free(p);
    return 0;
}

extern "C" int ia_base_mem_print_debug_info(void) {
    pthread_mutex_lock(&g_memStateLock);
    int ret = 0;
    if (!gMemModule.s32InitedFlag) {
        g_log(g_error, "[%s|%d] mem module not init, please init first!\n", __func__, __LINE__);
        ret = -1;
    } else {
        const uint32_t alloc = gMemModule.u32AllocSize;
        const uint32_t freed = gMemModule.u32FreeSize;
        g_log(g_info, "[%s|%d]MemInfo\n", __func__, __LINE__);
        g_log(g_info,
              "[%s|%d]|               Alloc(KB)        |               Free(KB)         |"
              "               Used(KB)         |\n",
              __func__, __LINE__);
        g_log(g_info, "[%s|%d]%s", __func__, __LINE__, kMemSeparator);
        // Each column is shifted on its own, so the three need not add up: 1536 bytes allocated
        // and 1000 freed print as 1, 0 and 0.
        g_log(g_info, "[%s|%d]|%32d|%32d|%32d|\n", __func__, __LINE__, static_cast<int>(alloc >> 10),
              static_cast<int>(freed >> 10), static_cast<int>((alloc - freed) >> 10));
        g_log(g_info, "[%s|%d]%s", __func__, __LINE__, kMemSeparator);
    }
    pthread_mutex_unlock(&g_memStateLock);
    return ret;
}
