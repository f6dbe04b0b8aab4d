#ifndef CAMSEC_VOQZULCONFIG_H
#define CAMSEC_VOQZULCONFIG_H

// The library's settings, read once at load from VOQ_ZUL_CONFIG_PATH into
// g_objVOQzulConfig. Keys and defaults:
//   SKF_SO_PATH              m_strDllPath             "libskf.so"
//   SIP_SIGN_CERT_FILE_NAME  m_strSipSignCertFileName "sipsigncer"
//   USER_PIN                 m_strUserPin             the build's default PIN
//   ADMIN_PIN                m_strAdminPin            the build's default PIN
//   CHECK_CRL                m_bCheckCrl              false (true when the number is non-zero)
//   DEV_AUTH_KEY             m_ucDevAuthKey           the build's default key (32 hex digits)
//
// The file names a library that gets loaded and holds the PINs, so the
// configuration is unusable (IsUsable() false, with a reason, and zul_init
// refuses to start) when the file is writable by group or others, owned by
// someone other than root or the effective user, not a regular file, present
// but not readable, or when DEV_AUTH_KEY is not 32 hex digits or SKF_SO_PATH
// is a relative path with a directory part. A missing file gives the
// defaults; a file readable by others gives a warning line.

#include <cstdio>
#include <string>

#define VOQ_ZUL_CONFIG_PATH "/etc/voq-zul.conf"

constexpr int VOQ_ZUL_DEV_AUTH_KEY_LEN = 16;

class CVOQzulConfig {
public:
    CVOQzulConfig();  // LoadConfig(VOQ_ZUL_CONFIG_PATH)
    ~CVOQzulConfig();
    CVOQzulConfig(const CVOQzulConfig &) = delete;
    CVOQzulConfig &operator=(const CVOQzulConfig &) = delete;

    // 0 for a NULL path (nothing changes); else every field is set from the
    // file or its default, and the result is 1.
    int LoadConfig(const char *path);

    bool IsUsable() const { return m_bUsable; }
    // Why the configuration is unusable; empty when it is usable.
    const std::string &UnusableReason() const { return m_strUnusableReason; }

    std::string m_strDllPath;
    std::string m_strSipSignCertFileName;
    std::string m_strUserPin;
    std::string m_strAdminPin;
    bool m_bCheckCrl = false;
    unsigned char m_ucDevAuthKey[VOQ_ZUL_DEV_AUTH_KEY_LEN] = {};

private:
    void SetDefaults();
    void ReadValues(FILE *fp, const char *path);
    bool CheckFile(FILE *fp, const char *path);
    void MarkUnusable(const std::string &reason);
    void WipeSecrets();

    bool m_bUsable = true;
    std::string m_strUnusableReason;
};

extern CVOQzulConfig g_objVOQzulConfig;

#endif
