#ifndef CAMSEC_API_TESTS_ZUL_FIXTURE_H
#define CAMSEC_API_TESTS_ZUL_FIXTURE_H

// The fixture of the tests that bring the software security device up
// through the zul_* API: the device's test controls (libskf.so, loaded by
// its bare name like camsec loads it, as in the device's own tests), a configuration written to a private
// directory, captured log output, and a clean state after each test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "VOQzulConfig.h"
#include "oracle.h"
#include "skf_fixture.h"
#include "temp_dir.h"
#include "voq_zul_internal.h"

namespace zultest {

using skftest::Bytes;

inline Bytes from_hex(const std::string &h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string to_hex(const Bytes &b, bool upper = false) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Standard output and error of f, and what it returned.
struct Logged {
    int rc = 0;
    std::string out, err;
    std::string all() const { return out + err; }
};

template <typename F>
Logged logged(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Logged l;
    l.rc = f();
    l.err = testing::internal::GetCapturedStderr();
    l.out = testing::internal::GetCapturedStdout();
    return l;
}

inline Logged init() {
    return logged([] { return zul_init(); });
}

inline Logged uninit() {
    return logged([] { return zul_uninit(); });
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class ZulTest : public testing::Test {
protected:
    skftest::SkfLibrary &d = skftest::skf();
    TempDir dir;

    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_PROVISIONED));
        use_config(nullptr);
    }

    void TearDown() override {
        if (g_nInitRet) uninit();
        unloadFunctions();  // after a failed bring-up the library stays bound
        use_config(nullptr);
        d.skfdev_reset(SKFDEV_STATE_PROVISIONED);
    }

    // camsec's configuration from the given text; NULL gives the defaults.
    void use_config(const char *content, mode_t mode = 0600) {
        static int n = 0;
        const std::string name = "voq-zul-" + std::to_string(++n) + ".conf";
        const std::string path = content ? dir.write(name, content, mode) : dir.path(name);
        logged([&] { return g_objVOQzulConfig.LoadConfig(path.c_str()); });
    }

    // Open device handles of any kind.
    long open_handles() { return d.skfdev_open_handles(SKFDEV_HANDLE_ANY); }

    // A brought-up device, checked.
    void bring_up() {
        Logged l = init();
        ASSERT_EQ(0, l.rc) << l.all();
        ASSERT_EQ(1, g_nInitRet);
    }
};

}  // namespace zultest

#endif
