// The configuration object and its file checks.

#define ZUL_LOG_SOURCE "VOQzulConfig.cpp"

#include "VOQzulConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gm_util.h"
#include "properties.h"
#include "zul_log.h"

#ifndef CAMSEC_DEFAULT_PIN
#error "CAMSEC_DEFAULT_PIN must be defined by the build"
#endif
#ifndef CAMSEC_DEFAULT_DEV_AUTH_KEY
#error "CAMSEC_DEFAULT_DEV_AUTH_KEY must be defined by the build"
#endif

namespace {

const char kDefaultDllPath[] = "libskf.so";
const char kDefaultSipSignCertFileName[] = "sipsigncer";
const char kDefaultPin[] = CAMSEC_DEFAULT_PIN;
const char kDefaultDevAuthKey[] = CAMSEC_DEFAULT_DEV_AUTH_KEY;

using gm::hex_digit;

// Exactly 2 x VOQ_ZUL_DEV_AUTH_KEY_LEN hex digits.
constexpr bool is_dev_auth_key(const char *text) {
    for (int i = 0; i < 2 * VOQ_ZUL_DEV_AUTH_KEY_LEN; ++i)
        if (hex_digit(text[i]) < 0) return false;
    return text[2 * VOQ_ZUL_DEV_AUTH_KEY_LEN] == '\0';
}

static_assert(sizeof(CAMSEC_DEFAULT_PIN) > 1, "CAMSEC_DEFAULT_PIN must not be empty");
static_assert(is_dev_auth_key(CAMSEC_DEFAULT_DEV_AUTH_KEY),
              "CAMSEC_DEFAULT_DEV_AUTH_KEY must be 32 hex digits");

void decode_dev_auth_key(const char *text, unsigned char *key) {
    for (int i = 0; i < VOQ_ZUL_DEV_AUTH_KEY_LEN; ++i)
        key[i] = static_cast<unsigned char>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
}

void wipe_string(std::string &s) {
    gm::wipe(&s[0], s.size());
    s.clear();
}

// A bare library name is found by the loader and an absolute path is fixed;
// a relative path with a directory part depends on the working directory.
bool is_unsafe_library_path(const std::string &path) {
    return !path.empty() && path[0] != '/' && path.find('/') != std::string::npos;
}

}  // namespace

CVOQzulConfig g_objVOQzulConfig;

CVOQzulConfig::CVOQzulConfig() { LoadConfig(VOQ_ZUL_CONFIG_PATH); }

CVOQzulConfig::~CVOQzulConfig() { WipeSecrets(); }

void CVOQzulConfig::WipeSecrets() {
    wipe_string(m_strUserPin);
    wipe_string(m_strAdminPin);
    gm::wipe(m_ucDevAuthKey, sizeof m_ucDevAuthKey);
}

void CVOQzulConfig::SetDefaults() {
    WipeSecrets();
    m_strDllPath = kDefaultDllPath;
    m_strSipSignCertFileName = kDefaultSipSignCertFileName;
    m_strUserPin = kDefaultPin;
    m_strAdminPin = kDefaultPin;
    m_bCheckCrl = false;
    decode_dev_auth_key(kDefaultDevAuthKey, m_ucDevAuthKey);
}

void CVOQzulConfig::MarkUnusable(const std::string &reason) {
    if (m_bUsable) m_strUnusableReason = reason;
    m_bUsable = false;
    ZUL_ERR("LoadConfig Error, configuration unusable: %s", reason.c_str());
}

bool CVOQzulConfig::CheckFile(FILE *fp, const char *path) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0) {
        MarkUnusable(std::string(path) + " cannot be checked: " + strerror(errno));
        return false;
    }
    // Reading a device or a pipe could block the library load for good.
    if (!S_ISREG(st.st_mode)) {
        MarkUnusable(std::string(path) + " is not a regular file");
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        MarkUnusable(std::string(path) + " is writable by group or others");
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        // snprintf, not std::to_string: that would export a libstdc++ table.
        char uid[24];
        snprintf(uid, sizeof uid, "%lu", static_cast<unsigned long>(st.st_uid));
        MarkUnusable(std::string(path) + " is owned by uid " + uid + ", neither root nor the effective user");
        return false;
    }
    if (st.st_mode & S_IROTH)
        ZUL_INFO("LoadConfig Warning, %s is readable by others; it holds the PINs", path);
    return true;
}

void CVOQzulConfig::ReadValues(FILE *fp, const char *path) {
    char buf[PROP_OUT_MIN + 1];
    // The value of key into buf; false when it is missing or empty.
    auto read = [&](const char *key) {
        memset(buf, 0, sizeof buf);
        return read_properties(fp, key, buf, sizeof buf) == 0 && buf[0] != '\0';
    };
    if (read("SKF_SO_PATH")) m_strDllPath = buf;
    if (read("SIP_SIGN_CERT_FILE_NAME")) m_strSipSignCertFileName = buf;
    if (read("USER_PIN")) {
        wipe_string(m_strUserPin);
        m_strUserPin = buf;
    }
    if (read("ADMIN_PIN")) {
        wipe_string(m_strAdminPin);
        m_strAdminPin = buf;
    }
    // strtol rather than atoi: any non-zero number, saturating, never overflowing.
    if (read("CHECK_CRL")) m_bCheckCrl = strtol(buf, nullptr, 10) != 0;
    if (read("DEV_AUTH_KEY")) {
        if (is_dev_auth_key(buf)) {
            decode_dev_auth_key(buf, m_ucDevAuthKey);
        } else {
            gm::wipe(m_ucDevAuthKey, sizeof m_ucDevAuthKey);
            MarkUnusable(std::string("DEV_AUTH_KEY in ") + path + " is not 32 hex digits");
        }
    }
    gm::wipe(buf, sizeof buf);
    if (is_unsafe_library_path(m_strDllPath))
        MarkUnusable(std::string("SKF_SO_PATH in ") + path + " is a relative path with a directory (" +
                     m_strDllPath + "); give a bare library name or an absolute path");
}

int CVOQzulConfig::LoadConfig(const char *path) {
    if (!path) return 0;
    SetDefaults();
    m_bUsable = true;
    m_strUnusableReason.clear();

    PropertiesFile file(path);
    if (!file.get()) {
        // A missing file means the defaults. One that exists but cannot be
        // read may hold other PINs: trying the built-in ones would spend the
        // device's PIN retries.
        if (file.openErrno() != ENOENT)
            MarkUnusable(std::string(path) + " cannot be opened: " + strerror(file.openErrno()));
        return 1;
    }
    if (CheckFile(file.get(), path)) ReadValues(file.get(), path);
    return 1;
}
