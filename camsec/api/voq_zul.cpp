// The exported camera security API: log lines and result names, the SKF
// binding, device bring-up and shut-down, hashing and signing, keys, random
// numbers and Base64.

#define ZUL_LOG_SOURCE "voq_zul.cpp"

#include <dlfcn.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <initializer_list>

#include "VOQzulConfig.h"
#include "gm_util.h"
#include "libsm.h"
#include "libsm_internal.h"
#include "skf.h"
#include "sm3.h"
#include "sm4.h"
#include "voq_zul_internal.h"
#include "zul_log.h"

namespace {

// Fixed at build time: INFO lines are written above 5, ERR lines above 2.
const int g_logLevel = 7;

// Indexed by code minus SAR_FAIL, so the order must follow the code values without a gap; the
// assertion below checks the count but not the order. Example: 0x0a000014 is 0x13 above SAR_FAIL
// and gives entry 19, SAR_HASHERR.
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

// Errors go to stderr and the rest to stdout. With the level at 7 both thresholds, 2 and 5, are
// passed, so the early return is taken just for a NULL format. The flush inside the lock puts the
// line out whole before another thread writes.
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
    // The microsecond part may be negative and is then taken off the seconds: from 1.900000 s to
    // 2.100000 s it is 1000 - 800 = 200. The 64-bit arithmetic keeps the product from overflowing
    // where time_t has 32 bits.
    const int64_t ms = (static_cast<int64_t>(end.tv_sec) - start.tv_sec) * 1000 +
                       (static_cast<int64_t>(end.tv_usec) - start.tv_usec) / 1000;
    return static_cast<int>(ms);
}

struct timeval zul_now() {
    struct timeval t {};
    gettimeofday(&t, nullptr);
    return t;
}

// Keeps the two pointers, not copies of the text, so caller and op must stay valid until
// zul_step_end has logged them.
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

// Writes two lines, the label with the length and then the bytes as lowercase hex, 0A FF giving
// 0aff. When the data is missing or the text cannot be allocated, the length line still stands. In
// this file it is given public keys.
void debug_print_buffer(const char *label, const unsigned char *data, unsigned int len) {
    ZUL_INFO("%s,len:%u", label ? label : "", len);
    // Two characters a byte and a NUL, without wrapping on a 32-bit size_t.
    if (!data && len) return;
    if (size_t(len) > (SIZE_MAX - 1) / 2) return;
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

// Releases buffers handed out here through malloc, such as digests and DER signatures, with the
// same C library that allocated them.
void zul_free(void *p) {
    if (p) free(p);
}

const char *zul_getVersion(void) { return "1.0.11"; }

}  // extern "C"

// ---- SKF binding ----------------------------------------------------------------

extern "C" {

void *g_hDll = nullptr;
// SKF_FUNCTIONS expands the macro once per listed function, so the pointer definitions, the reset
// and the binding stay in step with one list.
#define ZUL_DEFINE_SKF_POINTER(name, args) PFN_SKF_##name funSKF_##name = nullptr;
SKF_FUNCTIONS(ZUL_DEFINE_SKF_POINTER)
#undef ZUL_DEFINE_SKF_POINTER

void *g_hDevice = nullptr;
void *g_hApplication = nullptr;
void *g_hContainer = nullptr;
// The signing public key of the container, zeroed when the device gave none at bring-up. zul_hash
// hands it to the device as the signer's key, so it must follow a change of the key pair.
ECCPUBLICKEYBLOB g_stPubKey = {};
// 1 from a completed bring-up until close_session; entry points such as zul_hash and zul_p1Sign
// test it first.
int g_nInitRet = 0;

}  // extern "C"

unsigned char g_peerCertPubKey[65] = {};

namespace {

// Bound but never called, so a library may lack them.
bool is_optional_function(const char *name) {
    return strcmp(name, "SetSymmKey") == 0 || strcmp(name, "ExtECCDecrypt") == 0;
}

void reset_pointers() {
#define ZUL_RESET_POINTER(name, args) funSKF_##name = nullptr;
    SKF_FUNCTIONS(ZUL_RESET_POINTER)
#undef ZUL_RESET_POINTER
}

}  // namespace

int loadFunctions(const char *path) {
    ZUL_INFO("loadFunctions begin: %s", path ? path : "(null)");
    // A library that is already bound is kept and path is not looked at; a new path takes effect
    // after unloadFunctions.
    if (g_hDll) return 0;
    // dlopen of NULL or "" would hand out the main program itself.
    if (path && *path) {
        dlerror();
        g_hDll = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
        if (!g_hDll) {
            const char *err = dlerror();
            ZUL_INFO("Error diopen - %s \n", err ? err : "");
        }
    }
    if (!g_hDll) {
        ZUL_INFO("Error, Load_SO:%d", Load_SO);
        return Load_SO;
    }

    // The expansion goes on after a missing function, so the log names all the missing ones in one
    // run; the library is given up once the whole list is done.
    bool missing = false;
#define ZUL_BIND(name, args)                                                              \
    funSKF_##name = reinterpret_cast<PFN_SKF_##name>(dlsym(g_hDll, "SKF_" #name));       \
    if (!funSKF_##name && !is_optional_function(#name)) {                                 \
        ZUL_INFO("loadFunctions Error, SKF_%s not found", #name);                         \
        missing = true;                                                                   \
    }
    SKF_FUNCTIONS(ZUL_BIND)
#undef ZUL_BIND
#define ZUL_LOG_POINTER(name) ZUL_INFO("funSKF_" #name " = %p", reinterpret_cast<void *>(funSKF_##name))
    ZUL_LOG_POINTER(EncryptInit);
    ZUL_LOG_POINTER(Encrypt);
    ZUL_LOG_POINTER(EncryptUpdate);
    ZUL_LOG_POINTER(EncryptFinal);
    ZUL_LOG_POINTER(DecryptInit);
    ZUL_LOG_POINTER(Decrypt);
    ZUL_LOG_POINTER(DecryptUpdate);
    ZUL_LOG_POINTER(DecryptFinal);
#undef ZUL_LOG_POINTER
    // A partly bound library is released at once, so a g_hDll that is set after this call means
    // that the required functions are there.
    if (missing) {
        ZUL_INFO("loadFunctions Error, Load_Func:%d", Load_Func);
        unloadFunctions();
        return Load_Func;
    }
    ZUL_INFO("loadFunctions end");
    return 0;
}

void unloadFunctions() {
    if (g_hDll) dlclose(g_hDll);
    g_hDll = nullptr;
    // After dlclose the old addresses may point into unmapped code, so they are cleared together
    // with the handle.
    reset_pointers();
}

namespace {

// Calls visit(entry, length) for each non-empty entry of a name list, never
// reading at or past list + len, until visit returns true.
template <typename Visit>
void for_each_name(const char *list, unsigned int len, Visit visit) {
    unsigned int pos = 0;
    // Empty entries are skipped rather than taken as the end: app NUL con NUL NUL with length 9
    // visits app at 0 and con at 4. An entry that reaches the end of the list without a NUL is
    // visited too, so its text must be used with the length.
    while (pos < len) {
        if (list[pos] == '\0') {
            ++pos;
            continue;
        }
        const size_t n = strnlen(list + pos, len - pos);
        if (visit(list + pos, n)) return;
        pos += static_cast<unsigned int>(n);
    }
}

}  // namespace

// Returns the caller's own name pointer as the sign of a match, not a position in the list; a NULL
// name gives the list back.
const char *NameListFind(const char *list, unsigned int len, const char *name) {
    if (!name) return list;
    if (!list) return nullptr;
    const size_t want = strlen(name);
    bool found = false;
    for_each_name(list, len, [&](const char *entry, size_t n) {
        // The assignment is also the return value, which ends the walk at the first match. Lengths
        // are compared first, so app does not match app1.
        return found = n == want && memcmp(entry, name, n) == 0;
    });
    return found ? name : nullptr;
}

int NameListShow(const char *list, unsigned int len) {
    if (!list) return 0;
    int count = 0;
    for_each_name(list, len, [&](const char *entry, size_t n) {
        fputs("\t[", stdout);
        fwrite(entry, 1, n, stdout);
        fputs("]\n", stdout);
        ++count;
        return false;
    });
    fflush(stdout);
    return count;
}

// ---- device bring-up and shut-down -----------------------------------------------

namespace {

char kAppName[] = "app";
char kContainerName[] = "con";

// Sizes of the first list buffers; a longer list is sized by a query.
constexpr ULONG kDeviceListSize = 256;
constexpr ULONG kApplicationListSize = 128;
constexpr ULONG kContainerListSize = 256;
constexpr ULONG kMaxNameListSize = 65536;

// A name list read from the device, always NUL-terminated at data[len].
struct NameList {
    char *data = nullptr;
    ULONG len = 0;
    NameList() = default;
    // The struct owns data and frees it, so copying is off: two structs would free one buffer.
    NameList(const NameList &) = delete;
    NameList &operator=(const NameList &) = delete;
    ~NameList() { free(data); }
};

// Reads a list with call(buffer, &length) into a zeroed buffer of size
// bytes. When it does not fit, the device is asked for the size (NULL
// buffer) and the list is read once more into a buffer of that size.
template <typename Call>
ULONG read_name_list(Call call, ULONG size, NameList &out) {
    // Example: a 300-byte list against a size of 128 gives SAR_BUFFER_TOO_SMALL, the query sets
    // len to 300 and the second round reads it. If the list has grown again by then, that round's
    // error is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The byte beyond size stays reserved for the NUL, even when the list fills the buffer.
        char *buf = static_cast<char *>(calloc(size_t(size) + 1, 1));
        if (!buf) return static_cast<ULONG>(MALLOC_HASH);
        ULONG len = size;
        ULONG rc = call(buf, &len);
        if (rc == SAR_OK) {
            free(out.data);
            out.data = buf;
            // A reported length above the buffer is cut to it, so that a walk over the list cannot
            // leave the memory.
            out.len = len < size ? len : size;
            out.data[out.len] = '\0';
            return SAR_OK;
        }
        free(buf);
        if (rc != SAR_BUFFER_TOO_SMALL || attempt > 0) return rc;
        len = 0;
        rc = call(nullptr, &len);
        if (rc != SAR_OK) return rc;
        // A size no larger than the one just refused cannot help, and the upper limit keeps a
        // wrong answer from causing a huge allocation.
        if (len <= size || len > kMaxNameListSize) return SAR_BUFFER_TOO_SMALL;
        size = len;
    }
    return SAR_BUFFER_TOO_SMALL;
}

// read_name_list as one timed device step of caller.
template <typename Call>
ULONG enum_names(const char *caller, const char *name, Call call, ULONG size, NameList &out) {
    char op[40];
    snprintf(op, sizeof op, "funSKF_%s", name);
    ZulStep st = ZUL_STEP_BEGIN(caller, op);
    const ULONG rc = read_name_list(call, size, out);
    ZUL_STEP_END(st);
    if (rc != SAR_OK) zul_log_device_error(ZUL_LOG_SOURCE, __LINE__, caller, name, rc);
    return rc;
}

// The SKF calls take a non-const pointer. It points into the string itself and is valid as long as
// the configuration is not changed.
char *pin_of(const std::string &pin) { return const_cast<char *>(pin.c_str()); }

// Closes container, application and device connection, each when open, and
// marks the library not ready.
void close_session(const char *caller) {
    // Not ready comes first; then the handles are closed from the inside out, as a container
    // belongs to its application and that to the device. A failing close does not stop the rest,
    // and each handle is set to NULL either way, so a second call closes nothing twice.
    g_nInitRet = 0;
    ULONG rc;
    if (g_hContainer) ZUL_SKF(rc, caller, CloseContainer, g_hContainer);
    g_hContainer = nullptr;
    if (g_hApplication) ZUL_SKF(rc, caller, CloseApplication, g_hApplication);
    g_hApplication = nullptr;
    if (g_hDevice) ZUL_SKF(rc, caller, DisConnectDev, g_hDevice);
    g_hDevice = nullptr;
    (void)rc;
}

// Connects the first listed device into g_hDevice.
ULONG connect_first_device() {
    NameList devices;
    ULONG rc = enum_names(
        "zul_init", "EnumDev", [](char *buf, ULONG *len) { return skf_call(funSKF_EnumDev, TRUE, buf, len); },
        kDeviceListSize, devices);
    if (rc != SAR_OK) return rc;
    // An empty list is reported as a removed device, since SAR_OK with no name would leave nothing
    // to connect to.
    if (devices.len == 0 || devices.data[0] == '\0') {
        ZUL_INFO("zul_init--EnumDev, error: no device listed");
        return SAR_DEVICE_REMOVED;
    }
    // Names are separated by NULs, so the buffer read as a C string is the first name.
    ZUL_INFO("zul_init--EnumDev, device:%s", devices.data);
    ZUL_SKF(rc, "zul_init", ConnectDev, devices.data, &g_hDevice);
    return rc;
}

// The response to an 8-byte device random: SM4-ECB of random || 8 zero
// bytes under the device-authentication key. Nothing of it is logged.
ULONG authenticate_device(const CVOQzulConfig &cfg) {
    unsigned char challenge[16] = {};
    unsigned char response[16] = {};
    unsigned char key[VOQ_ZUL_DEV_AUTH_KEY_LEN];
    memcpy(key, cfg.m_ucDevAuthKey, sizeof key);
    ULONG rc;
    // Fills bytes 0 to 7; the zeros from the initialiser are the other half of the one SM4 block.
    ZUL_SKF(rc, "zul_init", GenRandom, g_hDevice, challenge, 8);
    if (rc == SAR_OK) {
        SM4_Encrypt_Extecb(SM4_ENCRYPT, key, challenge, sizeof challenge, response);
        ZUL_SKF(rc, "zul_init", DevAuth, g_hDevice, response, sizeof response);
    }
    // Reached on success and failure alike, as no step above returns early.
    gm::wipe(challenge, sizeof challenge);
    gm::wipe(response, sizeof response);
    gm::wipe(key, sizeof key);
    return rc;
}

// The container's signing key into g_stPubKey; a device without one yet
// leaves it zeroed.
void read_signing_key() {
    ECCPUBLICKEYBLOB key{};
    ULONG len = sizeof key;
    ULONG rc;
    ZUL_SKF(rc, "zul_init", ExportPublicKey, g_hContainer, TRUE, reinterpret_cast<BYTE *>(&key), &len);
    if (rc == SAR_OK) {
        g_stPubKey = key;
        debug_print_buffer("zul_init--g_stPubKey", reinterpret_cast<unsigned char *>(&g_stPubKey),
                           sizeof g_stPubKey);
    } else {
        // A missing key does not fail the bring-up: zul_genKey needs an initialised library to
        // make one, and it then fills g_stPubKey.
        memset(&g_stPubKey, 0, sizeof g_stPubKey);
        ZUL_INFO("zul_init--ExportPublicKey, no signing public key");
    }
}

// Steps 4 to 7: device, authentication, application and container, login.
ULONG open_session(const CVOQzulConfig &cfg) {
    // Each step runs when the one before returned SAR_OK, and the first failure is passed on.
    // Handles already opened stay in the globals for zul_init to close.
    ULONG rc = connect_first_device();
    if (rc == SAR_OK) rc = authenticate_device(cfg);
    if (rc == SAR_OK) rc = static_cast<ULONG>(openContainer(g_hDevice, &g_hApplication, &g_hContainer));
    if (rc == SAR_OK) {
        ULONG retry = 0;
        ZUL_SKF(rc, "zul_init", VerifyPIN, g_hApplication, USER_TYPE, pin_of(cfg.m_strUserPin), &retry);
        if (rc != SAR_OK) ZUL_INFO("zul_init--VerifyPIN, retry count:%u", static_cast<unsigned>(retry));
    }
    return rc;
}

// Opens (creating when missing) the container in an open application.
ULONG open_container_in(HAPPLICATION app, HCONTAINER *con) {
    NameList containers;
    ULONG rc = enum_names(
        "openContainer", "EnumContainer",
        [app](char *buf, ULONG *len) { return skf_call(funSKF_EnumContainer, app, buf, len); },
        kContainerListSize, containers);
    if (rc != SAR_OK) return rc;
    if (!NameListFind(containers.data, containers.len, kContainerName)) {
        // Creating a container needs the user login, and open_session logs in after openContainer
        // has returned, so it is done here too.
        ULONG retry = 0;
        ZUL_SKF(rc, "openContainer", VerifyPIN, app, USER_TYPE, pin_of(g_objVOQzulConfig.m_strUserPin),
                &retry);
        if (rc != SAR_OK) return rc;
        HCONTAINER created = nullptr;
        ZUL_SKF(rc, "openContainer", CreateContainer, app, kContainerName, &created);
        if (rc != SAR_OK) {
            ZUL_ERR_SAR("funSKF_CreateContainer ERROR, ", rc);
            return rc;
        }
        // The container is opened below like an existing one.
        ULONG ignored;
        if (created) ZUL_SKF(ignored, "openContainer", CloseContainer, created);
        (void)ignored;
    }
    ZUL_SKF(rc, "openContainer", OpenContainer, app, kContainerName, con);
    return rc;
}

}  // namespace

int SM4_Encrypt_Extecb(int mode, unsigned char *key, unsigned char *in, unsigned int len,
                       unsigned char *out) {
    (void)mode;
    // The upper bound is there because sm4_crypt_ecb takes the length as an int.
    if (!key || !in || !out || len > INT_MAX) return PARAM_ERROR;
    sm4_key_context ctx;
    sm4_setkey_enc(&ctx, key);
    sm4_crypt_ecb(&ctx, SM4_ENCRYPT, static_cast<int>(len), in, out);
    gm::wipe(&ctx, sizeof ctx);
    return 0;
}

// Hands out both handles or neither: the outputs stay NULL until the container is open, and an
// application opened before a later failure is closed again. open_session passes the globals
// themselves, so a failed call leaves nothing in these two for close_session.
int openContainer(void *hDevice, void **phApplication, void **phContainer) {
    if (!phApplication || !phContainer) return PARAM_ERROR;
    *phApplication = nullptr;
    *phContainer = nullptr;
    const CVOQzulConfig &cfg = g_objVOQzulConfig;

    NameList apps;
    ULONG rc = enum_names(
        "openContainer", "EnumApplication",
        [hDevice](char *buf, ULONG *len) { return skf_call(funSKF_EnumApplication, hDevice, buf, len); },
        kApplicationListSize, apps);
    if (rc != SAR_OK) return static_cast<int>(rc);
    if (!NameListFind(apps.data, apps.len, kAppName)) {
        HAPPLICATION created = nullptr;
        ZUL_SKF(rc, "openContainer", CreateApplication, hDevice, kAppName, pin_of(cfg.m_strAdminPin), 6,
                pin_of(cfg.m_strUserPin), 6, SECURE_ANYONE_ACCOUNT, &created);
        if (rc != SAR_OK) {
            ZUL_ERR("SKF_CreateApplication ERROR, errno[%d]\n", static_cast<int>(rc));
            return static_cast<int>(rc);
        }
        // The application is opened below like an existing one.
        ULONG ignored;
        if (created) ZUL_SKF(ignored, "openContainer", CloseApplication, created);
        (void)ignored;
    }

    HAPPLICATION app = nullptr;
    ZUL_SKF(rc, "openContainer", OpenApplication, hDevice, kAppName, &app);
    if (rc != SAR_OK) return static_cast<int>(rc);
    HCONTAINER con = nullptr;
    rc = open_container_in(app, &con);
    if (rc != SAR_OK) {
        ULONG ignored;
        ZUL_SKF(ignored, "openContainer", CloseApplication, app);
        (void)ignored;
        return static_cast<int>(rc);
    }
    *phApplication = app;
    *phContainer = con;
    return 0;
}

void zul_log_device_error(const char *source, int line, const char *caller, const char *op, unsigned int rc) {
    zul_log(ZulLogLevel::Info, source, line, "%s--%s, error:[0x%08x],errStr:%s", caller, op, rc, ErrCodeString(rc));
}

bool zul_init_completed(const char *source, int line, const char *func) {
    if (g_nInitRet) return true;
    zul_log(ZulLogLevel::Info, source, line, "%s Error, g_nInitRet==null", func);
    return false;
}

extern "C" {

int zul_init(void) {
    ZUL_FUNC_BEGIN();
    const struct timeval start = zul_now();
    const CVOQzulConfig &cfg = g_objVOQzulConfig;
    // Checked before anything is touched: with an unusable configuration an earlier session stays
    // as it was, and the caller gets Load_SO.
    if (!cfg.IsUsable()) {
        ZUL_INFO("zul_init Error, configuration unusable: %s", cfg.UnusableReason().c_str());
        ZUL_INFO("zul_init Error, Load_SO:%d", Load_SO);
        return Load_SO;
    }

    g_peerCertPubKey[0] = 0;
    ZUL_INFO("zul_init--SKF_SO_PATH:%s", cfg.m_strDllPath.c_str());
    ZUL_INFO("zul_init--SIP_SIGN_CERT_FILE_NAME:%s", cfg.m_strSipSignCertFileName.c_str());

    // Loading comes first, because closing an earlier session already goes through the bound
    // functions.
    int rc = loadFunctions(cfg.m_strDllPath.c_str());
    if (rc != 0) return rc;

    // The handles are tested as well as the flag, so a session that was opened in part is closed
    // too. Without this, open_session would overwrite handles that are still open on the device.
    if (g_nInitRet || g_hDevice || g_hApplication || g_hContainer) {
        ZUL_INFO("zul_init--closing the earlier session");
        close_session("zul_init");
    }
    rc = static_cast<int>(open_session(cfg));
    if (rc != 0) {
        // Undoes whatever open_session got through; the library stays bound, and the next zul_init
        // uses it again.
        close_session("zul_init");
    } else {
        read_signing_key();
        // Set last, so no entry point that tests it runs on a half-built session.
        g_nInitRet = 1;
    }
    ZUL_INFO("zul_init-----TotalTIME:%d", zul_elapsed_ms(start, zul_now()));
    ZUL_FUNC_END();
    return rc;
}

int zul_uninit(void) {
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    // The handles are closed while the functions are still bound; the other order would leave no
    // pointer to call.
    close_session("zul_uninit");
    unloadFunctions();
    ZUL_FUNC_END();
    return 0;
}

}  // extern "C"

// ---- hashing and signing -------------------------------------------------------

namespace {

// Signing rounds before zul_p1Sign gives up on a 70-to-72-byte DER.
constexpr int kMaxSignRounds = 32;
// A DER signature has 2 header bytes and two INTEGERs of 2 + 32 or 2 + 33 bytes, so 70 to 72. A
// value with leading zero bytes shortens it: one of 31 bytes beside one of 32 gives 69.
constexpr unsigned int kMinSigDer = 70, kMaxSigDer = 72;
constexpr unsigned int kMaxRandom = 512;

}  // namespace

ULONG device_digest(const char *caller, DEVHANDLE dev, ECCPUBLICKEYBLOB *key,
                    std::initializer_list<DigestPart> parts, unsigned char *digest, ULONG *digestLen,
                    const DigestLabels *labels) {
    // A failing step's line: the caller's label when given, else the generic one.
    auto failed = [&](const char *label, const char *op, ULONG rc) {
        if (labels && label)
            zul_log_sar(ZulLogLevel::Info, ZUL_LOG_SOURCE, __LINE__, label, rc);
        else
            zul_log_device_error(ZUL_LOG_SOURCE, __LINE__, caller, op, rc);
    };
    HANDLE hash = nullptr;
    ULONG rc;
    // With a key, the device mixes the signer's ID and public key in before the data, as SM2
    // signing needs; without one the result is plain SM3 of the parts in order. sizeof id - 1
    // leaves the closing NUL out of the ID.
    unsigned char id[] = SM2_DEFAULT_USER_ID;
    const ULONG idLen = sizeof id - 1;
    ZUL_SKF_TIMED(rc, caller, DigestInit, dev, SGD_SM3, key, key ? id : nullptr, key ? idLen : 0, &hash);
    if (rc != SAR_OK) {
        failed(labels ? labels->init : nullptr, "DigestInit", rc);
        return rc;
    }
    for (const DigestPart &part : parts) {
        // A key part goes in by its handle, so its bytes are not needed here. It takes its place
        // in list order between the plain parts.
        if (part.key) {
            ZUL_SKF_TIMED(rc, caller, DigestUpdateKey, hash, part.key);
            if (rc != SAR_OK) failed(labels ? labels->updateKey : nullptr, "DigestUpdateKey", rc);
        } else {
            ZUL_SKF_TIMED(rc, caller, DigestUpdate, hash, static_cast<BYTE *>(const_cast<void *>(part.data)),
                          part.len);
            if (rc != SAR_OK) failed(labels ? labels->update : nullptr, "DigestUpdate", rc);
        }
        if (rc != SAR_OK) break;
    }
    if (rc == SAR_OK) {
        *digestLen = kDigestBufferSize;
        // digestLen goes in as the room in digest and comes back as the length written; the cut
        // below keeps it within the buffer for callers that copy by it.
        ZUL_SKF_TIMED(rc, caller, DigestFinal, hash, digest, digestLen);
        if (rc != SAR_OK) failed(labels ? labels->final : nullptr, "DigestFinal", rc);
        if (*digestLen > kDigestBufferSize) *digestLen = kDigestBufferSize;
    }
    ULONG ignored;
    // The hash is closed after a failed update or final as well. The result of closing is dropped
    // so that rc still tells which step failed.
    ZUL_SKF(ignored, caller, CloseHandle, hash);
    (void)ignored;
    return rc;
}

// NULL is allowed with a length of 0, which is how an empty message is passed. long long takes int
// and unsigned int lengths without changing their value.
bool bad_input(const void *data, long long len) { return len < 0 || (!data && len > 0); }

int param_error(const char *caller) {
    ZUL_INFO("%s Error, PARAM_ERROR:%d", caller, PARAM_ERROR);
    return PARAM_ERROR;
}

ULONG verify_user_pin(const char *caller, const char *failLabel) {
    ULONG retry = 0, rc;
    ZUL_SKF_TIMED(rc, caller, VerifyPIN, g_hApplication, USER_TYPE, pin_of(g_objVOQzulConfig.m_strUserPin),
                  &retry);
    if (rc != SAR_OK) {
        if (failLabel)
            ZUL_INFO_SAR(failLabel, rc);
        else
            zul_log_device_error(ZUL_LOG_SOURCE, __LINE__, caller, "VerifyPIN", rc);
    }
    return rc;
}

namespace {

// A malloc copy of a digest for the caller.
int hand_out(const char *caller, const unsigned char *digest, ULONG len, unsigned char **out,
             unsigned int *outLen) {
    // malloc(0) may return NULL, so at least one byte is asked for and NULL means out of memory.
    // The caller owns the copy and releases it with zul_free.
    unsigned char *copy = static_cast<unsigned char *>(malloc(len ? len : 1));
    if (!copy) {
        ZUL_INFO("%s Error, malloc digest, MALLOC_HASH:%d", caller, MALLOC_HASH);
        return MALLOC_HASH;
    }
    memcpy(copy, digest, len);
    *out = copy;
    *outLen = len;
    ZUL_INFO_LEN(caller, len);
    return 0;
}

// zul_p1Sign and zul_p1SignTokenSC after their init check.
int p1_sign(const char *caller, char *data, int len, unsigned char **der, unsigned int *derLen) {
    if (!der || !derLen || bad_input(data, len)) return param_error(caller);
    *der = nullptr;
    *derLen = 0;
    const struct timeval start = zul_now();

    unsigned char *digest = nullptr;
    unsigned int digestLen = 0;
    // alg 1 makes this the SM2 digest with g_stPubKey mixed in, the form ECCSignData has to sign.
    // It is computed once and used again in each round.
    int rc = zul_hash(g_hDevice, 1, data, len, &digest, &digestLen);
    if (rc != 0) return rc;

    // SM2 takes a fresh random number for each signature, so another round over the same digest
    // can give a DER of the wanted length.
    for (int round = 1;; ++round) {
        if (round > kMaxSignRounds) {
            ZUL_INFO("%s Error, no signature of %u to %u bytes in %d rounds, SIG_DER_DECODE:%d", caller,
                     kMinSigDer, kMaxSigDer, kMaxSignRounds, SIG_DER_DECODE);
            rc = SIG_DER_DECODE;
            break;
        }
        ULONG retry = 0, r;
        ZUL_SKF(r, caller, VerifyPIN, g_hApplication, USER_TYPE, pin_of(g_objVOQzulConfig.m_strUserPin),
                &retry);
        if (r == SAR_OK) {
            ECCSIGNATUREBLOB sig{};
            ZUL_SKF(r, caller, ECCSignData, g_hContainer, digest, digestLen, &sig);
            if (r == SAR_OK) {
                unsigned char *buf = nullptr;
                unsigned int bufLen = 0;
                rc = i2d_ECCSIGNATUREBLOB(&sig, &buf, &bufLen);
                if (rc != 0) break;
                if (bufLen >= kMinSigDer && bufLen <= kMaxSigDer) {
                    *der = buf;
                    *derLen = bufLen;
                    ZUL_INFO("%s--signature,len:%u", caller, bufLen);
                    break;
                }
                free(buf);
                ZUL_INFO("%s: i = %d, *puSignedDataLength = %u\n", caller, round, bufLen);
                continue;
            }
        }
        rc = static_cast<int>(r);
        break;
    }
    gm::wipe(digest, digestLen);
    free(digest);
    ZUL_INFO("%s-----TotalTIME:%d", caller, zul_elapsed_ms(start, zul_now()));
    return rc;
}

}  // namespace

int i2d_ECCSIGNATUREBLOB(Struct_ECCSIGNATUREBLOB *blob, unsigned char **der, unsigned int *len) {
    if (!blob || !der || !len) return PARAM_ERROR;
    *der = nullptr;
    *len = 0;
    // r and s are big-endian fields; leading zeros do not change the number, so the whole field is
    // read.
    BIGNUM *r = BN_bin2bn(blob->r, sizeof blob->r, nullptr);
    BIGNUM *s = BN_bin2bn(blob->s, sizeof blob->s, nullptr);
    ECDSA_SIG *sig = r && s ? ECDSA_SIG_new() : nullptr;
    // After set0 succeeds, sig owns r and s and one free releases all three; before that they have
    // to be freed one by one.
    if (!sig || !ECDSA_SIG_set0(sig, r, s)) {
        const int rc = r && s ? MALLOC_HASH : SIG_TO_BIGNUM;
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return rc;
    }
    int rc = SIG_TO_BIGNUM;
    const int n = i2d_ECDSA_SIG(sig, nullptr);
    if (n > 0) {
        unsigned char *buf = static_cast<unsigned char *>(malloc(static_cast<size_t>(n)));
        unsigned char *p = buf;
        if (!buf) {
            rc = MALLOC_HASH;
        } else if (i2d_ECDSA_SIG(sig, &p) == n) {
            *der = buf;
            *len = static_cast<unsigned int>(n);
            rc = 0;
        } else {
            free(buf);
        }
    }
    ECDSA_SIG_free(sig);
    return rc;
}

int d2i_ECCSIGNATUREBLOB(Struct_ECCSIGNATUREBLOB *blob, unsigned char *der, unsigned int len) {
    if (!blob || !der) return PARAM_ERROR;
    if (len == 0 || len > INT_MAX) return SIG_DER_DECODE;
    ECDSA_SIG *sig = gm::sm2_sig_from_der(der, static_cast<int>(len));
    if (!sig) return SIG_DER_DECODE;
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    // A value of an SM2 signature: 1 to 32 octets, positive.
    auto fits = [](const BIGNUM *v) { return !BN_is_zero(v) && !BN_is_negative(v) && BN_num_bytes(v) <= 32; };
    int rc = SIG_DER_DECODE;
    Struct_ECCSIGNATUREBLOB out{};
    // Each number is padded to 32 bytes at the end of its 64-byte field, the first 32 staying 0: a
    // value of 5 ends up in byte 63. The caller's blob is written just when both fit, so a failure
    // leaves it unchanged.
    if (fits(r) && fits(s) && BN_bn2binpad(r, out.r + 32, 32) == 32 && BN_bn2binpad(s, out.s + 32, 32) == 32) {
        *blob = out;
        rc = 0;
    }
    ECDSA_SIG_free(sig);
    return rc;
}

int zul_hash_compute_z(void *hDev, unsigned int alg, const unsigned char *data, unsigned int len,
                       unsigned char **out, unsigned int *outLen) {
    (void)alg;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    if (!out || !outLen || (!data && len > 0)) return param_error(__func__);
    *out = nullptr;
    *outLen = 0;

    // ENTL || ID || a || b || xG || yG || X || Y
    unsigned char zin[gm::kSm2ZInputLen];
    gm::sm2_z_input(g_stPubKey.XCoordinate + 32, g_stPubKey.YCoordinate + 32, zin);

    unsigned char z[kDigestBufferSize], digest[kDigestBufferSize];
    ULONG zLen = 0, digestLen = 0;
    // The first digest gives Z, the second is SM3 of Z followed by the data. Both run without a
    // key, or the device would mix in a Z of its own.
    ULONG rc = device_digest(__func__, hDev, nullptr, {{zin, sizeof zin}}, z, &zLen);
    if (rc == SAR_OK)
        rc = device_digest(__func__, hDev, nullptr, {{z, zLen}, {data, len}}, digest, &digestLen);
    int result = static_cast<int>(rc);
    if (rc == SAR_OK) result = hand_out(__func__, digest, digestLen, out, outLen);
    gm::wipe(digest, sizeof digest);
    ZUL_FUNC_END();
    return result;
}

extern "C" {

int zul_hash(void *hDev, int alg, char *data, int len, unsigned char **out, unsigned int *outLen) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    if (!out || !outLen || bad_input(data, len)) return param_error(__func__);
    *out = nullptr;
    *outLen = 0;
    unsigned char digest[kDigestBufferSize] = {};
    ULONG digestLen = 0;
    // alg 1 selects the SM2 form with the signing key, any other value plain SM3. The session's
    // own device handle is used, not hDev.
    ULONG rc = device_digest(__func__, g_hDevice, alg == 1 ? &g_stPubKey : nullptr,
                             {{data, static_cast<ULONG>(len)}}, digest, &digestLen);
    int result = static_cast<int>(rc);
    if (rc == SAR_OK) result = hand_out(__func__, digest, digestLen, out, outLen);
    gm::wipe(digest, sizeof digest);
    ZUL_FUNC_END();
    return result;
}

int zul_hashEx(unsigned char *input, int ilen, unsigned char *out) {
    // Runs in software and needs no bring-up; out must have room for the 32 bytes of SM3.
    if (!out || bad_input(input, ilen)) return param_error(__func__);
    sm3(input, ilen, out);
    return 0;
}

int zul_p1Sign(void *hDev, char *data, int len, unsigned char **der, unsigned int *derLen) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    const int rc = p1_sign(__func__, data, len, der, derLen);
    ZUL_FUNC_END();
    return rc;
}

int zul_p1SignTokenSC(void *hDev, char *data, int len, unsigned char **der, unsigned int *derLen) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    const int rc = p1_sign(__func__, data, len, der, derLen);
    ZUL_FUNC_END();
    return rc;
}

// ---- keys, public-key export, random numbers -------------------------------------

int zul_genKey(void) {
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    ULONG retry = 0, rc;
    ZUL_SKF(rc, __func__, VerifyPIN, g_hApplication, USER_TYPE, pin_of(g_objVOQzulConfig.m_strUserPin), &retry);
    if (rc != SAR_OK) return static_cast<int>(rc);
    ECCPUBLICKEYBLOB key{};
    ZUL_SKF(rc, __func__, GenECCKeyPair, g_hContainer, SGD_SM2_KEYPAIR, &key);
    if (rc != SAR_OK) return static_cast<int>(rc);
    // The old public key no longer fits the container, and a digest made with it would give
    // signatures that do not verify.
    g_stPubKey = key;
    debug_print_buffer("zul_genKey--pubKey", reinterpret_cast<unsigned char *>(&key), sizeof key);
    ZUL_FUNC_END();
    return 0;
}

int zul_exportEncPubKey(void) {
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    ECCPUBLICKEYBLOB key{};
    ULONG len = sizeof key, rc;
    ZUL_SKF(rc, __func__, ExportPublicKey, g_hContainer, FALSE, reinterpret_cast<BYTE *>(&key), &len);
    if (rc != SAR_OK) return static_cast<int>(rc);
    debug_print_buffer("zul_exportEncPubKey--pubKey", reinterpret_cast<unsigned char *>(&key), sizeof key);
    ZUL_FUNC_END();
    return 0;
}

int zul_exportPubKey(unsigned char *out, unsigned int *outLen) {
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    if (!out || !outLen) return param_error(__func__);
    ECCPUBLICKEYBLOB key{};
    ULONG len = sizeof key, rc;
    ZUL_SKF(rc, __func__, ExportPublicKey, g_hContainer, TRUE, reinterpret_cast<BYTE *>(&key), &len);
    if (rc != SAR_OK) return static_cast<int>(rc);
    g_stPubKey = key;
    // The caller gets X then Y, 64 bytes without a leading 04. The blob's fields hold 64 bytes
    // each with the 32-byte value at the end.
    memcpy(out, key.XCoordinate + 32, 32);
    memcpy(out + 32, key.YCoordinate + 32, 32);
    *outLen = 64;
    debug_print_buffer("zul_exportPubKey--pubKey", out, 64);
    zul_exportEncPubKey();  // for the log only
    ZUL_FUNC_END();
    return 0;
}

int zul_random(void *hDev, unsigned int n, char *b64, int *b64Len) {
    (void)hDev;
    ZUL_FUNC_BEGIN();
    ZUL_REQUIRE_INIT();
    if (n > kMaxRandom || !b64 || !b64Len) return param_error(__func__);
    unsigned char random[kMaxRandom] = {};
    ULONG rc;
    ZUL_SKF(rc, __func__, GenRandom, g_hDevice, random, n);
    if (rc != SAR_OK) {
        gm::wipe(random, sizeof random);  // a failing device may have written part of it
        return static_cast<int>(rc);
    }
    // EVP_EncodeBlock writes 4 characters for each 3 bytes begun and a NUL, and b64 has to hold
    // that: 16 random bytes need 24 + 1, the largest n of 512 needs 684 + 1.
    const int textLen = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(b64), random, static_cast<int>(n));
    gm::wipe(random, sizeof random);
    if (textLen < static_cast<int>(n)) {
        ZUL_INFO("zul_random Error, BASE64_ENCODE:%d", BASE64_ENCODE);
        return BASE64_ENCODE;
    }
    *b64Len = textLen;
    ZUL_INFO_LEN("zul_random--b64", textLen);
    ZUL_FUNC_END();
    return 0;
}

}  // extern "C"

// ---- Base64 ---------------------------------------------------------------------------

int Base64_encode(unsigned char *out, unsigned int outSize, unsigned int *outLen, const unsigned char *in,
                  unsigned int inLen, int withNewlines) {
    if (!out || !outLen || (!in && inLen > 0) || inLen > INT_MAX) return -1;
    BIO *b64 = BIO_new(BIO_f_base64());
    BIO *mem = BIO_new(BIO_s_mem());
    if (!b64 || !mem) {
        BIO_free(b64);
        BIO_free(mem);
        return -1;
    }
    // Without this flag OpenSSL breaks the text into lines of 64 characters and ends it with a
    // newline.
    if (!withNewlines) BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO *chain = BIO_push(b64, mem);
    // The flush writes out the last incomplete group with its padding; without it, the text for 4
    // bytes would stop after 4 characters.
    const bool written =
        (inLen == 0 || BIO_write(chain, in, static_cast<int>(inLen)) == static_cast<int>(inLen)) &&
        BIO_flush(chain) == 1;
    BUF_MEM *text = nullptr;
    BIO_get_mem_ptr(mem, &text);
    int rc = -1;
    // Strictly smaller, to leave room for the NUL: 3 bytes give 4 characters and need an outSize
    // of 5.
    if (written && text && text->length < outSize) {
        if (text->length) memcpy(out, text->data, text->length);
        out[text->length] = '\0';
        *outLen = static_cast<unsigned int>(text->length);
        rc = 0;
    }
    // text belongs to the memory BIO, so this comes after the copy; it frees both BIOs of the
    // chain.
    BIO_free_all(chain);
    return rc;
}

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decoded length of the text, written to out when it is not NULL; -1 when
// the text is not Base64.
int base64_decode_pass(const char *in, int len, unsigned char *out) {
    // Collects 6 bits per character: QUI= gives 16, 20, 8 and a pad, group 0x414200, so the bytes
    // 41 42 are written and n grows by 3 - 1 = 2.
    uint32_t group = 0;
    int chars = 0, pad = 0, n = 0;
    for (int i = 0; i < len; ++i) {
        const char c = in[i];
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            // Only the last one or two characters of the last group.
            if (chars < 2) return -1;
            ++pad;
            group <<= 6;
        } else {
            const int v = base64_value(c);
            // pad is not reset after a group, so text after a padded group is refused as well as
            // AB=C.
            if (v < 0 || pad > 0) return -1;
            group = group << 6 | static_cast<uint32_t>(v);
        }
        if (++chars < 4) continue;
        if (out) {
            out[n] = static_cast<unsigned char>(group >> 16);
            if (pad < 2) out[n + 1] = static_cast<unsigned char>(group >> 8);
            if (pad < 1) out[n + 2] = static_cast<unsigned char>(group);
        }
        n += 3 - pad;
        chars = 0;
        group = 0;
    }
    // An unfinished group is refused, and so is text of line breaks alone, which decodes to
    // nothing.
    return chars == 0 && n > 0 ? n : -1;
}

}  // namespace

int Base64_decode(const char *in, int len, unsigned char *out) {
    // The caller must provide 3 bytes of room for each 4 characters, as the function is given no
    // size to check.
    if (!in || !out || len < 4) return -1;
    // Checked whole before anything is written.
    if (base64_decode_pass(in, len, nullptr) < 0) return -1;
    return base64_decode_pass(in, len, out);
}
