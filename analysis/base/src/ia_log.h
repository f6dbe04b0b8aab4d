#ifndef IA_LOG_H
#define IA_LOG_H

/*
 * Log sink of the analysis base library. Every base-library message goes
 * through g_log with one of the level numbers g_error, g_warning, g_info,
 * g_debug as its first argument (read at the moment of the call). The
 * default sink `log` prints to standard output when the level is at most
 * g_levelFiter (2: errors, warnings and information; debug lines dropped).
 * setLogFunc and setLevelMap are meant for start-up, before analysers run.
 */

#include "ia_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*LogFunc)(int level, const char *fmt, ...);

IA_EXPORT extern LogFunc g_log;
IA_EXPORT extern int g_levelFiter;
IA_EXPORT extern int g_error;
IA_EXPORT extern int g_warning;
IA_EXPORT extern int g_info;
IA_EXPORT extern int g_debug;

/* Stores the four level numbers in the order error, warning, info, debug. */
IA_EXPORT void setLevelMap(int error, int warning, int info, int debug);
/* Installs fn as the sink; a null fn restores the default `log`. */
IA_EXPORT void setLogFunc(LogFunc fn);

#ifdef __cplusplus
}

/* The default sink: formats at most 1,023 characters and prints them as
 * they are (no newline added). C++ linkage. */
IA_EXPORT void log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#endif

#endif
