// The exported camera security API: log lines, result names, and the
// functions that need no device.

#define ZUL_LOG_SOURCE "voq_zul.cpp"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "skf.h"
#include "zul_log.h"

namespace {

// Fixed at build time: INFO lines are written above 5, ERR lines above 2.
const int g_logLevel = 7;

const char *const kSarNames[] = {
    "SAR_FAIL", "SAR_UNKNOWNERR", "SAR_NOTSUPPORTYETERR", "SAR_FILEERR",
    "SAR_INVALIDHANDLEERR", "SAR_INVALIDPARAMERR", "SAR_READFILEERR", "SAR_WRITEFILEERR",
    "SAR_NAMELENERR", "SAR_KEYUSAGEERR", "SAR_MODULUSLENERR", "SAR_NOTINITIALIZEERR",
    "SAR_OBJERR", "SAR_MEMORYERR", "SAR_TIMEOUTERR", "SAR_INDATALENERR",
    "SAR_INDATAERR", "SAR_GENRANDERR", "SAR_HASHOBJERR", "SAR_HASHERR",
    "SAR_GENRSAKEYERR", "SAR_RSAMODULUSLENERR", "SAR_CSPIMPRTPUBKEYERR", "SAR_RSAENCERR",
    "SAR_RSADECERR", "SAR_HASHNOTEQUALERR", "SAR_KEYNOTFOUNTERR", "SAR_CERTNOTFOUNTERR",
    "SAR_NOTEXPORTERR", "SAR_DECRYPTPADERR", "SAR_MACLENERR", "SAR_BUFFER_TOO_SMALL",
    "SAR_KEYINFOTYPEERR", "SAR_NOT_EVENTERR", "SAR_DEVICE_REMOVED", "SAR_PIN_INCORRECT",
    "SAR_PIN_LOCKED", "SAR_PIN_INVALID", "SAR_PIN_LEN_RANGE", "SAR_USER_ALREADY_LOGGED_IN",
    "SAR_USER_PIN_NOT_INITIALIZED", "SAR_USER_TYPE_INVALID", "SAR_APPLICATION_NAME_INVALID",
    "SAR_APPLICATION_EXISTS", "SAR_USER_NOT_LOGGED_IN", "SAR_APPLICATION_NOT_EXISTS",
    "SAR_FILE_ALREADY_EXIST", "SAR_NO_ROOM", "SAR_FILE_NOT_EXIST",
    "SAR_REACH_MAX_CONTAINER_COUNT",
};
static_assert(sizeof(kSarNames) / sizeof(kSarNames[0]) ==
                  SAR_REACH_MAX_CONTAINER_COUNT - SAR_FAIL + 1,
              "one name per SAR code");

void vlog(ZulLogLevel level, const char *source, int line, const char *fmt, va_list ap) {
    const bool err = level == ZulLogLevel::Err;
    if (g_logLevel <= (err ? 2 : 5) || !fmt) return;
    FILE *stream = err ? stderr : stdout;
    // One lock for the whole line, so lines of other threads cannot cut in.
    flockfile(stream);
    fprintf(stream, "YUB_SEC_SDK(%s.%d.%s): ", source ? source : "", line, err ? "ERR" : "INFO");
    vfprintf(stream, fmt, ap);
    fputc('\n', stream);
    fflush(stream);
    funlockfile(stream);
}

}  // namespace

void zul_log(ZulLogLevel level, const char *source, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(level, source, line, fmt, ap);
    va_end(ap);
}

void zul_log_sar(ZulLogLevel level, const char *source, int line, const char *label,
                 unsigned int rc) {
    zul_log(level, source, line, "%serror:[0x%08x],errStr:%s", label ? label : "", rc,
            ErrCodeString(rc));
}

int zul_elapsed_ms(const struct timeval &start, const struct timeval &end) {
    const int64_t ms = (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000 +
                       (static_cast<int64_t>(end.tv_usec) - start.tv_usec) / 1000;
    return static_cast<int>(ms);
}

struct timeval zul_now() {
    struct timeval t {};
    gettimeofday(&t, nullptr);
    return t;
}

ZulStep zul_step_begin(const char *source, int line, const char *caller, const char *op) {
    zul_log(ZulLogLevel::Info, source, line, "%s--%s,begin", caller, op);
    return ZulStep{caller, op, zul_now()};
}

int zul_step_end(const char *source, int line, const ZulStep &step) {
    const int ms = zul_elapsed_ms(step.start, zul_now());
    zul_log(ZulLogLevel::Info, source, line, "%s--%s,end", step.caller, step.op);
    zul_log(ZulLogLevel::Info, source, line, "%s-----%sTIME:%d", step.caller, step.op, ms);
    return ms;
}

const char *ErrCodeString(unsigned int code) {
    if (code == SAR_OK) return "SAR_OK";
    if (code >= SAR_FAIL && code <= SAR_REACH_MAX_CONTAINER_COUNT) return kSarNames[code - SAR_FAIL];
    return "UNKNOW_ERR";
}

void debug_print_buffer(const char *label, const unsigned char *data, unsigned int len) {
    ZUL_INFO("%s,len:%u", label ? label : "", len);
    // Two characters a byte and a NUL, without wrapping on a 32-bit size_t.
    if (!data && len) return;
    if (len > (SIZE_MAX - 1) / 2) return;
    char *text = static_cast<char *>(malloc(size_t(len) * 2 + 1));
    if (!text) return;
    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        text[2 * size_t(i)] = digits[data[i] >> 4];
        text[2 * size_t(i) + 1] = digits[data[i] & 15];
    }
    text[2 * size_t(len)] = '\0';
    ZUL_INFO("%s", text);
    free(text);
}

extern "C" {

void zul_free(void *p) {
    if (p) free(p);
}

const char *zul_getVersion(void) { return "1.0.11"; }

}  // extern "C"
