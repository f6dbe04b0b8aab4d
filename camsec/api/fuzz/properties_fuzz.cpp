// libFuzzer target for the configuration reader: the input is the whole
// properties file. read_properties must find, for the configuration's keys
// and for keys taken from the file's own lines, what a plain model of the
// file rules finds (the first line whose trimmed key matches; lines over
// the limit, comments, empty keys or values and over-long keys or values set
// nothing); CVOQzulConfig::LoadConfig on the file must take those values or
// the defaults. Output goes to a heap buffer of the smallest size allowed,
// so ASan catches a write past it.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VOQzulConfig.h"
#include "properties.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

struct Entry {
    std::string key, value;
};

std::string trim(std::string s) {
    size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    s.erase(0, b);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

std::string replace_path(const std::string &s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '/')) r += s[i];
    return r;
}

// The lines that set a key, in file order.
std::vector<Entry> model(const std::string &file) {
    std::vector<Entry> entries;
    size_t pos = 0;
    while (pos < file.size()) {
        size_t end = file.find('\n', pos);
        if (end == std::string::npos) end = file.size();
        std::string line = file.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > size_t(PROP_LINE_MAX)) continue;
        line = trim(line.substr(0, line.find('\0')));
        if (!line.empty() && line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq + 1 == line.size()) continue;
        const std::string k = trim(line.substr(0, eq)), v = trim(line.substr(eq + 1));
        if (k.empty() || k.size() > size_t(PROP_KEY_MAX) || v.empty() || v.size() > size_t(PROP_VALUE_MAX))
            continue;
        entries.push_back({k, replace_path(v)});
    }
    return entries;
}

const Entry *lookup(const std::vector<Entry> &entries, const std::string &key) {
    for (const Entry &e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

// The file the input is written to, made once, removed at exit.
char g_path[] = "/tmp/properties_fuzz.XXXXXX";
int g_fd = -1;

void remove_file() { unlink(g_path); }

bool write_file(const uint8_t *data, size_t size) {
    if (g_fd < 0) {
        g_fd = mkstemp(g_path);  // mode 0600, ours: a usable configuration file
        if (g_fd < 0) return false;
        std::atexit(remove_file);
    }
    if (ftruncate(g_fd, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(g_fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void check_key(const std::vector<Entry> &entries, const std::string &key) {
    auto *out = static_cast<char *>(std::malloc(PROP_OUT_MIN));
    std::memset(out, 0x5A, PROP_OUT_MIN);
    const int rc = read_properties(g_path, key.c_str(), out, PROP_OUT_MIN);
    const Entry *e = lookup(entries, key);
    if (e) {
        CHECK(rc == 0);
        CHECK(std::strlen(out) == e->value.size() && e->value == out);
    } else {
        CHECK(rc == PROP_ERR_NOT_FOUND);
    }
    std::free(out);
}

std::string value_or(const std::vector<Entry> &entries, const char *key, const std::string &fallback) {
    const Entry *e = lookup(entries, key);
    return e ? e->value : fallback;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The configuration's log lines go to standard output.
    return std::freopen("/dev/null", "w", stdout) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    CHECK(write_file(data, size));
    const std::string file(reinterpret_cast<const char *>(data), size);
    const std::vector<Entry> entries = model(file);

    static const char *const kKeys[] = {"SKF_SO_PATH", "SIP_SIGN_CERT_FILE_NAME", "USER_PIN", "ADMIN_PIN",
                                        "CHECK_CRL",   "DEV_AUTH_KEY",            "",         "#"};
    for (const char *k : kKeys) check_key(entries, k);
    for (size_t i = 0; i < entries.size() && i < 8; ++i) check_key(entries, entries[i].key);

    // Defaults first, so the values seen are the file's or the defaults.
    CVOQzulConfig config;
    CVOQzulConfig defaults;
    CHECK(defaults.LoadConfig("/nonexistent/voq-zul.conf") == 1);
    CHECK(config.LoadConfig(g_path) == 1);
    CHECK(config.m_strDllPath == value_or(entries, "SKF_SO_PATH", defaults.m_strDllPath));
    CHECK(config.m_strSipSignCertFileName ==
          value_or(entries, "SIP_SIGN_CERT_FILE_NAME", defaults.m_strSipSignCertFileName));
    CHECK(config.m_strUserPin == value_or(entries, "USER_PIN", defaults.m_strUserPin));
    CHECK(config.m_strAdminPin == value_or(entries, "ADMIN_PIN", defaults.m_strAdminPin));
    const Entry *crl = lookup(entries, "CHECK_CRL");
    CHECK(config.m_bCheckCrl == (crl && std::strtol(crl->value.c_str(), nullptr, 10) != 0));
    if (!lookup(entries, "DEV_AUTH_KEY") && config.m_strDllPath.find('/') == std::string::npos)
        CHECK(config.IsUsable());
    return 0;
}
