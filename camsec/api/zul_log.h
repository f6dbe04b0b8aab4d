#ifndef CAMSEC_ZUL_LOG_H
#define CAMSEC_ZUL_LOG_H

// The API's log lines and the names of the security device's result codes.
//
// Every line is "YUB_SEC_SDK(<source>.<line>.INFO): <message>\n" on stdout
// or "YUB_SEC_SDK(<source>.<line>.ERR): <message>\n" on stderr, flushed at
// once. <source> is a fixed file name: each source that logs defines
// ZUL_LOG_SOURCE (for example "voq_zul.cpp") before using the macros below;
// <line> is the line of the macro call.
//
// Secrets (PINs, keys, device challenges and responses, random bytes, input
// data, digests, signatures) never go into a line: log their length with
// ZUL_INFO_LEN. debug_print_buffer is for public keys and certificate IDs.

#include <sys/time.h>

#include "voq_zul.h"

enum class ZulLogLevel { Info, Err };

void zul_log(ZulLogLevel level, const char *source, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// "<label>error:[0x%08x],errStr:<name>"; the label carries its own separator,
// e.g. "zul_init--EnumDev, " or "zul_signallingHash--VerifyPIN,".
void zul_log_sar(ZulLogLevel level, const char *source, int line, const char *label,
                 unsigned int rc);

#define ZUL_INFO(...) zul_log(ZulLogLevel::Info, ZUL_LOG_SOURCE, __LINE__, __VA_ARGS__)
#define ZUL_ERR(...) zul_log(ZulLogLevel::Err, ZUL_LOG_SOURCE, __LINE__, __VA_ARGS__)
#define ZUL_INFO_SAR(label, rc) \
    zul_log_sar(ZulLogLevel::Info, ZUL_LOG_SOURCE, __LINE__, label, static_cast<unsigned>(rc))
#define ZUL_ERR_SAR(label, rc) \
    zul_log_sar(ZulLogLevel::Err, ZUL_LOG_SOURCE, __LINE__, label, static_cast<unsigned>(rc))

// "<label>,len:<n>": the only line a secret buffer gets.
#define ZUL_INFO_LEN(label, len) ZUL_INFO("%s,len:%u", label, static_cast<unsigned>(len))

// "<function> begin" / "<function> end" of an exported function.
#define ZUL_FUNC_BEGIN() ZUL_INFO("%s begin", __func__)
#define ZUL_FUNC_END() ZUL_INFO("%s end", __func__)

// Milliseconds from start to end: whole seconds times 1000 plus the
// microsecond difference divided by 1000, truncated toward zero.
int zul_elapsed_ms(const struct timeval &start, const struct timeval &end);
struct timeval zul_now();

// A timed device call:
//   ZulStep st = ZUL_STEP_BEGIN("zul_init", "funSKF_EnumDev");  // "zul_init--funSKF_EnumDev,begin"
//   rc = funSKF_EnumDev(...);
//   ZUL_STEP_END(st);  // "zul_init--funSKF_EnumDev,end", "zul_init-----funSKF_EnumDevTIME:<ms>"
struct ZulStep {
    const char *caller;
    const char *op;
    struct timeval start;
};
ZulStep zul_step_begin(const char *source, int line, const char *caller, const char *op);
int zul_step_end(const char *source, int line, const ZulStep &step);  // returns the milliseconds
#define ZUL_STEP_BEGIN(caller, op) zul_step_begin(ZUL_LOG_SOURCE, __LINE__, caller, op)
#define ZUL_STEP_END(step) zul_step_end(ZUL_LOG_SOURCE, __LINE__, step)

// Static name of a device result: "SAR_OK", the 50 SAR_* names of
// 0x0A000001..0x0A000032, else "UNKNOW_ERR" (the API's own codes included).
const char *ErrCodeString(unsigned int code);

// Two INFO lines: "<label>,len:<len>" and the bytes as lowercase hex. Public
// data only. When data is NULL, or the text buffer cannot be sized or
// allocated, only the first line is written.
void debug_print_buffer(const char *label, const unsigned char *data, unsigned int len);

#endif
