#ifndef PLATFORM_SKF_TESTS_SKF_FIXTURE_H
#define PLATFORM_SKF_TESTS_SKF_FIXTURE_H

// The fixture of the device's own tests: the default library loaded once by
// its bare name, the device reset to the provisioned state before each test,
// and short helpers for the usual opening steps.

#include <gtest/gtest.h>

#include <cstring>

#include "oracle.h"
#include "skf_loader.h"

namespace skftest {

constexpr const char *kPin = SKFTEST_DEFAULT_PIN;
constexpr const char *kId = "1234567812345678";

inline SkfLibrary &skf() {
    static SkfLibrary *lib = [] {
        auto *l = new SkfLibrary();
        std::string err;
        if (!l->open("libskf.so", &err)) {
            ADD_FAILURE() << "cannot load libskf.so: " << err;
            std::abort();
        }
        return l;
    }();
    return *lib;
}

// The build's device-authentication key.
inline Bytes default_dev_auth_key() {
    const char *hex = SKFTEST_DEFAULT_DEV_AUTH_KEY;
    Bytes key;
    for (size_t i = 0; i < 16; ++i) key.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16)));
    return key;
}

// The DevAuth response to a challenge: SM4-ECB of challenge || 8 zero bytes.
inline Bytes auth_response(const Bytes &key, const uint8_t challenge[8]) {
    Bytes block(challenge, challenge + 8);
    block.resize(16, 0);
    return sm4_ecb(key.data(), block, true, false);
}

class SkfTest : public ::testing::Test {
protected:
    SkfLibrary &d = skf();

    void SetUp() override { ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_PROVISIONED)); }

    DEVHANDLE connect() {
        char name[] = "skfdev0";
        DEVHANDLE dev = nullptr;
        EXPECT_EQ(SAR_OK, d.ConnectDev(name, &dev));
        return dev;
    }
    ULONG authenticate(DEVHANDLE dev, const Bytes &key = default_dev_auth_key()) {
        uint8_t challenge[8];
        if (ULONG rc = d.GenRandom(dev, challenge, 8)) return rc;
        Bytes resp = auth_response(key, challenge);
        return d.DevAuth(dev, resp.data(), 16);
    }
    HAPPLICATION open_app(DEVHANDLE dev, const char *name = "app") {
        HAPPLICATION app = nullptr;
        EXPECT_EQ(SAR_OK, d.OpenApplication(dev, const_cast<char *>(name), &app));
        return app;
    }
    ULONG login(HAPPLICATION app, const char *pin = kPin, ULONG type = USER_TYPE) {
        ULONG retry = 0;
        return d.VerifyPIN(app, type, const_cast<char *>(pin), &retry);
    }
    HCONTAINER open_container(HAPPLICATION app, const char *name = "con") {
        HCONTAINER con = nullptr;
        EXPECT_EQ(SAR_OK, d.OpenContainer(app, const_cast<char *>(name), &con));
        return con;
    }

    // A connection, the provisioned application with the user logged in,
    // and its container.
    struct Session {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        HCONTAINER con = nullptr;
    };
    Session open_session(bool logged_in = true) {
        Session s;
        s.dev = connect();
        s.app = open_app(s.dev);
        if (logged_in) {
            EXPECT_EQ(SAR_OK, login(s.app));
        }
        s.con = open_container(s.app);
        return s;
    }

    // Installs a key known to the test as the container's pair.
    void install(const Sm2Key &key, bool sign) {
        ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", sign ? TRUE : FALSE,
                                               key.priv.data(), 32));
    }
};

}  // namespace skftest

#endif
