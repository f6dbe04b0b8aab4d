#include "ia_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" {
LogFunc g_log = log;
int g_levelFiter = 2;
int g_error = 0;
int g_warning = 1;
int g_info = 2;
int g_debug = 3;
}

namespace {
constexpr size_t kLogBufferSize = 1024;
}

void log(int level, const char *fmt, ...) {
    if (level > g_levelFiter || fmt == nullptr) return;
    char *buf = static_cast<char *>(std::calloc(1, kLogBufferSize));
    if (buf == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, kLogBufferSize, fmt, ap);
    va_end(ap);
    // The formatted text is data: a '%' brought in by an argument stays.
    std::fputs(buf, stdout);
    std::free(buf);
}

extern "C" void setLevelMap(int error, int warning, int info, int debug) {
    g_error = error;
    g_warning = warning;
    g_info = info;
    g_debug = debug;
}

extern "C" void setLogFunc(LogFunc fn) { g_log = fn != nullptr ? fn : log; }
