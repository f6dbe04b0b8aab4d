// The configuration object: values and defaults, the unusable state and its
// reasons, the file-permission rules, and the log lines they give.

#include "VOQzulConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

using Bytes = std::vector<unsigned char>;

Bytes from_hex(const std::string &h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

Bytes key_of(const CVOQzulConfig &c) { return Bytes(c.m_ucDevAuthKey, c.m_ucDevAuthKey + 16); }

const std::string kDefaultPin = CAMSEC_DEFAULT_PIN;
const Bytes kDefaultKey = from_hex(CAMSEC_DEFAULT_DEV_AUTH_KEY);

struct Logged {
    int rc;
    std::string out, err;
};

Logged load(CVOQzulConfig &cfg, const std::string &path) {
    CaptureStdout();
    CaptureStderr();
    Logged l;
    l.rc = cfg.LoadConfig(path.c_str());
    l.err = GetCapturedStderr();
    l.out = GetCapturedStdout();
    return l;
}

class Config : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    TempDir dir;
    CVOQzulConfig cfg;
};

TEST_F(Config, MissingFileGivesTheDefaultsQuietly) {
    ASSERT_EQ(16u, kDefaultKey.size());
    Logged l = load(cfg, dir.path("missing.conf"));
    EXPECT_EQ(1, l.rc);
    EXPECT_TRUE(cfg.IsUsable());
    EXPECT_EQ("", cfg.UnusableReason());
    EXPECT_EQ("libskf.so", cfg.m_strDllPath);
    EXPECT_EQ("sipsigncer", cfg.m_strSipSignCertFileName);
    EXPECT_EQ(kDefaultPin, cfg.m_strUserPin);
    EXPECT_EQ(kDefaultPin, cfg.m_strAdminPin);
    EXPECT_FALSE(cfg.m_bCheckCrl);
    EXPECT_EQ(kDefaultKey, key_of(cfg));
    EXPECT_EQ("", l.out);
    EXPECT_EQ("", l.err);
}

TEST_F(Config, NullPathChangesNothing) {
    load(cfg, dir.write("a.conf", "USER_PIN=11112222\n"));
    EXPECT_EQ(0, cfg.LoadConfig(nullptr));
    EXPECT_EQ("11112222", cfg.m_strUserPin);
}

TEST_F(Config, ValuesDefaultsAndUnusableValues) {
    struct Case {
        const char *name;
        std::string content;
        std::string dll, sip, user, admin;
        bool crl;
        Bytes key;
        bool usable;
        std::string reason_part;
    };
    const std::string d = "libskf.so", s = "sipsigncer", p = kDefaultPin;
    const Bytes k = kDefaultKey;
    const Bytes other = from_hex("00112233445566778899aabbccddeeff");
    const Bytes zero(16, 0);
    const Case cases[] = {
        {"every key", "# camera\nSKF_SO_PATH = \\/opt\\/skf\\/libskf.so\nSIP_SIGN_CERT_FILE_NAME=sip1\n"
                      "USER_PIN=11112222\nADMIN_PIN=33334444\nCHECK_CRL=1\n"
                      "DEV_AUTH_KEY=00112233445566778899AABBccddeeff\n",
         "/opt/skf/libskf.so", "sip1", "11112222", "33334444", true, other, true, ""},
        {"empty values keep the defaults", "SKF_SO_PATH=\nUSER_PIN=\nDEV_AUTH_KEY=\n", d, s, p, p, false, k,
         true, ""},
        {"CHECK_CRL letters", "CHECK_CRL=yes\n", d, s, p, p, false, k, true, ""},
        {"CHECK_CRL 0", "CHECK_CRL=0\n", d, s, p, p, false, k, true, ""},
        {"CHECK_CRL 2", "CHECK_CRL=2\n", d, s, p, p, true, k, true, ""},
        {"CHECK_CRL -1", "CHECK_CRL=-1\n", d, s, p, p, true, k, true, ""},
        {"CHECK_CRL too large for int", "CHECK_CRL=99999999999999999999999\n", d, s, p, p, true, k, true,
         ""},
        {"bare library name", "SKF_SO_PATH=libskf.so.2\n", "libskf.so.2", s, p, p, false, k, true, ""},
        {"relative path with a directory", "SKF_SO_PATH=lib/libskf.so\n", "lib/libskf.so", s, p, p, false,
         k, false, "SKF_SO_PATH"},
        {"dot-slash path", "SKF_SO_PATH=./libskf.so\n", "./libskf.so", s, p, p, false, k, false,
         "SKF_SO_PATH"},
        {"two keys: the first wins", "DEV_AUTH_KEY=00112233445566778899aabbccddeeff\nDEV_AUTH_KEY=zz\n", d,
         s, p, p, false, other, true, ""},
        {"key of 31 digits", "DEV_AUTH_KEY=0011223344556677889900aabbccdde\n", d, s, p, p, false, zero,
         false, "DEV_AUTH_KEY"},
        {"key of 33 digits", "DEV_AUTH_KEY=00112233445566778899aabbccddeeff0\n", d, s, p, p, false, zero,
         false, "DEV_AUTH_KEY"},
        {"key not hex", "DEV_AUTH_KEY=00112233445566778899aabbccddeefg\n", d, s, p, p, false, zero, false,
         "DEV_AUTH_KEY"},
        {"key with a blank inside", "DEV_AUTH_KEY=0011223344556677 8899aabbccddeeff\n", d, s, p, p, false,
         zero, false, "DEV_AUTH_KEY"},
    };
    int n = 0;
    for (const Case &c : cases) {
        Logged l = load(cfg, dir.write("v" + std::to_string(n++) + ".conf", c.content));
        EXPECT_EQ(1, l.rc) << c.name;
        EXPECT_EQ(c.dll, cfg.m_strDllPath) << c.name;
        EXPECT_EQ(c.sip, cfg.m_strSipSignCertFileName) << c.name;
        EXPECT_EQ(c.user, cfg.m_strUserPin) << c.name;
        EXPECT_EQ(c.admin, cfg.m_strAdminPin) << c.name;
        EXPECT_EQ(c.crl, cfg.m_bCheckCrl) << c.name;
        EXPECT_EQ(c.key, key_of(cfg)) << c.name;
        EXPECT_EQ(c.usable, cfg.IsUsable()) << c.name;
        EXPECT_NE(std::string::npos, cfg.UnusableReason().find(c.reason_part)) << c.name;
        if (c.usable) {
            EXPECT_EQ("", cfg.UnusableReason()) << c.name;
            EXPECT_EQ("", l.err) << c.name;
        } else {
            EXPECT_EQ(0u, l.err.find("YUB_SEC_SDK(VOQzulConfig.cpp.")) << l.err;
            EXPECT_NE(std::string::npos,
                      l.err.find(".ERR): LoadConfig Error, configuration unusable: " + cfg.UnusableReason() + "\n"))
                << l.err;
        }
    }
}

TEST_F(Config, FilePermissions) {
    struct Case {
        mode_t mode;
        bool usable, warning;
    } cases[] = {
        {0600, true, false}, {0400, true, false}, {0640, true, false}, {0604, true, true},
        {0644, true, true},  {0620, false, false}, {0602, false, false}, {0666, false, false},
    };
    for (const Case &c : cases) {
        const std::string path = dir.write("m" + std::to_string(c.mode) + ".conf", "USER_PIN=11112222\n", c.mode);
        Logged l = load(cfg, path);
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        EXPECT_EQ(c.usable, cfg.IsUsable());
        EXPECT_EQ(c.warning, l.out.find("LoadConfig Warning, " + path + " is readable by others") !=
                                 std::string::npos)
            << l.out;
        if (c.usable) {
            EXPECT_EQ("11112222", cfg.m_strUserPin);
            EXPECT_EQ("", l.err);
        } else {
            // A file others could have written is not read at all.
            EXPECT_EQ(kDefaultPin, cfg.m_strUserPin);
            EXPECT_EQ(path + " is writable by group or others", cfg.UnusableReason());
            EXPECT_NE(std::string::npos, l.err.find(cfg.UnusableReason())) << l.err;
        }
    }
}

TEST_F(Config, FileOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    const std::string path = dir.write("owner.conf", "USER_PIN=11112222\n");
    ASSERT_EQ(0, chown(path.c_str(), 12345, static_cast<gid_t>(-1)));
    load(cfg, path);
    EXPECT_FALSE(cfg.IsUsable());
    EXPECT_EQ(path + " is owned by uid 12345, neither root nor the effective user", cfg.UnusableReason());
    EXPECT_EQ(kDefaultPin, cfg.m_strUserPin);

    ASSERT_EQ(0, chown(path.c_str(), 0, static_cast<gid_t>(-1)));
    load(cfg, path);
    EXPECT_TRUE(cfg.IsUsable());
    EXPECT_EQ("11112222", cfg.m_strUserPin);
}

TEST_F(Config, NotARegularFile) {
    load(cfg, dir.path(""));  // the directory itself
    EXPECT_FALSE(cfg.IsUsable());
    EXPECT_NE(std::string::npos, cfg.UnusableReason().find("is not a regular file")) << cfg.UnusableReason();
    EXPECT_EQ(kDefaultPin, cfg.m_strUserPin);
}

TEST_F(Config, PresentButUnreadable) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    const std::string path = dir.write("locked.conf", "USER_PIN=11112222\n", 0000);
    load(cfg, path);
    EXPECT_FALSE(cfg.IsUsable());
    EXPECT_EQ(path + " cannot be opened: Permission denied", cfg.UnusableReason());
}

TEST_F(Config, ReloadStartsAfresh) {
    load(cfg, dir.write("bad.conf", "DEV_AUTH_KEY=zz\nUSER_PIN=11112222\n"));
    EXPECT_FALSE(cfg.IsUsable());
    load(cfg, dir.write("good.conf", "ADMIN_PIN=55556666\n"));
    EXPECT_TRUE(cfg.IsUsable());
    EXPECT_EQ("", cfg.UnusableReason());
    EXPECT_EQ(kDefaultPin, cfg.m_strUserPin);
    EXPECT_EQ("55556666", cfg.m_strAdminPin);
    EXPECT_EQ(kDefaultKey, key_of(cfg));
}

TEST_F(Config, NoSecretInAnyLine) {
    const std::string user = "97531864", admin = "86420975", key = "0f1e2d3c4b5a69788796a5b4c3d2e1f";
    // Readable by others (a warning) with a malformed key (an error): both lines are written.
    Logged l = load(cfg, dir.write("s.conf",
                                   "USER_PIN=" + user + "\nADMIN_PIN=" + admin + "\nDEV_AUTH_KEY=" + key + "\n",
                                   0644));
    ASSERT_FALSE(cfg.IsUsable());
    ASSERT_NE("", l.out);
    ASSERT_NE("", l.err);
    for (const std::string &secret : {user, admin, key, kDefaultPin}) {
        EXPECT_EQ(std::string::npos, l.out.find(secret)) << l.out;
        EXPECT_EQ(std::string::npos, l.err.find(secret)) << l.err;
    }
}

TEST(ConfigGlobal, ConstructedAtLoad) {
    EXPECT_FALSE(g_objVOQzulConfig.m_strDllPath.empty());
    EXPECT_FALSE(g_objVOQzulConfig.m_strUserPin.empty());
}

}  // namespace
