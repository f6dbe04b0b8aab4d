// SKF binding, device bring-up and shut-down against the software security
// device: creation on an empty device, opening a provisioned one, PIN and
// authentication failures, faults at every step, the binding variants and
// the name-list helpers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zul_fixture.h"

namespace zultest {
namespace {

using skftest::Sm2Key;

const std::string kDefaultPin = CAMSEC_DEFAULT_PIN;

// Every funSKF_* pointer, with its name.
std::vector<std::pair<std::string, const void *>> pointers() {
    return {
#define ZULTEST_POINTER(name, args) {#name, reinterpret_cast<const void *>(funSKF_##name)},
        SKF_FUNCTIONS(ZULTEST_POINTER)
#undef ZULTEST_POINTER
    };
}

void expect_unbound() {
    EXPECT_EQ(nullptr, g_hDll);
    for (const auto &p : pointers()) EXPECT_EQ(nullptr, p.second) << "funSKF_" << p.first;
}

void expect_closed() {
    EXPECT_EQ(0, g_nInitRet);
    EXPECT_EQ(nullptr, g_hDevice);
    EXPECT_EQ(nullptr, g_hApplication);
    EXPECT_EQ(nullptr, g_hContainer);
}

using BringUp = ZulTest;

TEST_F(BringUp, EmptyDeviceGetsApplicationAndContainerCreated) {
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_EMPTY));
    bring_up();
    EXPECT_NE(nullptr, g_hDevice);
    EXPECT_NE(nullptr, g_hApplication);
    EXPECT_NE(nullptr, g_hContainer);
    EXPECT_EQ(1, d.skfdev_call_count("CreateApplication"));
    EXPECT_EQ(1, d.skfdev_call_count("CreateContainer"));
    // One connection, application and container: the handles the Create
    // calls handed out are closed.
    EXPECT_EQ(1, d.skfdev_open_handles(SKFDEV_HANDLE_DEVICE));
    EXPECT_EQ(1, d.skfdev_open_handles(SKFDEV_HANDLE_APPLICATION));
    EXPECT_EQ(1, d.skfdev_open_handles(SKFDEV_HANDLE_CONTAINER));
    EXPECT_EQ(3, open_handles());
    // A fresh container has no key yet: no error, and no key cached.
    const ECCPUBLICKEYBLOB zero{};
    EXPECT_EQ(0, memcmp(&zero, &g_stPubKey, sizeof zero));

    Logged l = uninit();
    EXPECT_EQ(0, l.rc) << l.all();
    EXPECT_EQ(0, open_handles());
    expect_closed();
    expect_unbound();

    // Now provisioned with camsec's PINs: opened without creation.
    d.skfdev_reset_call_counts();
    bring_up();
    EXPECT_EQ(0, d.skfdev_call_count("CreateApplication"));
    EXPECT_EQ(0, d.skfdev_call_count("CreateContainer"));
}

TEST_F(BringUp, ProvisionedDeviceIsOpenedAndItsSigningKeyCached) {
    Sm2Key key;
    ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", TRUE, key.priv.data(), 32));
    bring_up();
    EXPECT_EQ(0, d.skfdev_call_count("CreateApplication"));
    EXPECT_EQ(0, d.skfdev_call_count("CreateContainer"));
    EXPECT_EQ(256u, g_stPubKey.BitLen);
    EXPECT_EQ(key.pub, skftest::pub_of(g_stPubKey));
    EXPECT_EQ(Bytes(32, 0), Bytes(g_stPubKey.XCoordinate, g_stPubKey.XCoordinate + 32));
    EXPECT_EQ(Bytes(32, 0), Bytes(g_stPubKey.YCoordinate, g_stPubKey.YCoordinate + 32));
}

TEST_F(BringUp, LogsEveryStepWithTimes) {
    Logged l = init();
    ASSERT_EQ(0, l.rc);
    for (const char *line : {"zul_init begin", "loadFunctions begin: libskf.so", "loadFunctions end",
                             "zul_init--SKF_SO_PATH:libskf.so", "zul_init--SIP_SIGN_CERT_FILE_NAME:sipsigncer",
                             "zul_init--funSKF_EnumDev,begin", "zul_init--funSKF_EnumDev,end",
                             "zul_init-----funSKF_EnumDevTIME:", "zul_init--funSKF_DevAuth,end",
                             "openContainer--funSKF_OpenApplication,begin",
                             "openContainer-----funSKF_OpenContainerTIME:", "zul_init-----funSKF_VerifyPINTIME:",
                             "zul_init-----TotalTIME:", "zul_init end"})
        EXPECT_TRUE(contains(l.out, line)) << line;
    EXPECT_EQ(0u, l.out.find("YUB_SEC_SDK(voq_zul.cpp.")) << l.out;
    EXPECT_EQ("", l.err);
}

TEST_F(BringUp, SecondInitClosesTheEarlierSession) {
    bring_up();
    void *dev = g_hDevice;
    bring_up();
    EXPECT_NE(dev, g_hDevice);
    EXPECT_EQ(3, open_handles());
    EXPECT_EQ(1, d.skfdev_call_count("DisConnectDev"));
}

TEST_F(BringUp, WrongUserPinThenLocked) {
    ASSERT_EQ(0, d.skfdev_set_pin("app", USER_TYPE, "87654321"));
    for (int attempt = 1; attempt <= 6; ++attempt) {
        SCOPED_TRACE(attempt);
        Logged l = init();
        const ULONG want = attempt < 6 ? SAR_PIN_INCORRECT : SAR_PIN_LOCKED;
        EXPECT_EQ(static_cast<int>(want), l.rc);
        EXPECT_TRUE(contains(l.out, std::string("zul_init--VerifyPIN, error:[0x0a0000") +
                                        (attempt < 6 ? "24],errStr:SAR_PIN_INCORRECT" : "25],errStr:SAR_PIN_LOCKED")))
            << l.out;
        expect_closed();
        EXPECT_EQ(0, open_handles());
        // The functions that need a completed bring-up refuse.
        Logged u = uninit();
        EXPECT_EQ(NOT_INIT, u.rc);
        EXPECT_TRUE(contains(u.out, "zul_uninit Error, g_nInitRet==null")) << u.out;
        char msg[] = "abc";
        unsigned char *der = nullptr;
        unsigned int derLen = 0;
        EXPECT_EQ(NOT_INIT, logged([&] { return zul_p1Sign(nullptr, msg, 3, &der, &derLen); }).rc);
        EXPECT_EQ(nullptr, der);
    }
    // Locked stays locked, also with the right PIN configured.
    use_config("USER_PIN=87654321\n");
    EXPECT_EQ(static_cast<int>(SAR_PIN_LOCKED), init().rc);
}

TEST_F(BringUp, DeviceAuthenticationKey) {
    const Bytes other = from_hex("00112233445566778899aabbccddeeff");
    ASSERT_EQ(0, d.skfdev_set_dev_auth_key(other.data(), 16));
    Logged l = init();
    EXPECT_EQ(static_cast<int>(SAR_FAIL), l.rc);
    EXPECT_TRUE(contains(l.out, "zul_init--DevAuth, error:[0x0a000001],errStr:SAR_FAIL")) << l.out;
    expect_closed();
    EXPECT_EQ(0, open_handles());

    use_config("DEV_AUTH_KEY=00112233445566778899AABBCCDDEEFF\n");
    bring_up();
}

TEST_F(BringUp, UninitTwice) {
    bring_up();
    EXPECT_EQ(0, uninit().rc);
    EXPECT_EQ(NOT_INIT, uninit().rc);
    expect_unbound();
}

TEST_F(BringUp, UnusableConfigurationTouchesNothing) {
    use_config("USER_PIN=11112222\n", 0666);
    ASSERT_FALSE(g_objVOQzulConfig.IsUsable());
    d.skfdev_reset_call_counts();
    Logged l = init();
    EXPECT_EQ(Load_SO, l.rc);
    EXPECT_TRUE(contains(l.out, "zul_init Error, configuration unusable: ")) << l.out;
    EXPECT_EQ(0, d.skfdev_call_count("EnumDev"));
    expect_unbound();
}

TEST_F(BringUp, EmptyDeviceListFails) {
    ASSERT_EQ(0, d.skfdev_set_device_list("\0", 1));
    Logged l = init();
    EXPECT_EQ(static_cast<int>(SAR_DEVICE_REMOVED), l.rc);
    EXPECT_TRUE(contains(l.out, "zul_init--EnumDev, error: no device listed")) << l.out;
    expect_closed();
    EXPECT_EQ(0, open_handles());
}

TEST_F(BringUp, LongListsAreSizedByAQuery) {
    // More than the first buffers hold: 12 device names and 6 applications
    // of 31 characters (388 and 193 bytes) before the ones camsec wants.
    std::string devices;
    for (int i = 0; i < 12; ++i) devices += std::string(30, 'a' + i) + "0" + '\0';
    devices += '\0';
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_EMPTY));
    ASSERT_EQ(0, d.skfdev_set_device_list(devices.data(), static_cast<ULONG>(devices.size())));
    {
        // Applications made beside camsec's, on an authenticated connection.
        DEVHANDLE dev = nullptr;
        ASSERT_EQ(SAR_OK, d.ConnectDev(const_cast<char *>(devices.c_str()), &dev));
        uint8_t challenge[8];
        ASSERT_EQ(SAR_OK, d.GenRandom(dev, challenge, 8));
        Bytes resp = skftest::auth_response(skftest::default_dev_auth_key(), challenge);
        ASSERT_EQ(SAR_OK, d.DevAuth(dev, resp.data(), 16));
        for (int i = 0; i < 6; ++i) {
            std::string name(31, 'p' + i);
            HAPPLICATION app = nullptr;
            ASSERT_EQ(SAR_OK, d.CreateApplication(dev, &name[0], const_cast<char *>(kDefaultPin.c_str()), 6,
                                                  const_cast<char *>(kDefaultPin.c_str()), 6,
                                                  SECURE_ANYONE_ACCOUNT, &app));
        }
        ASSERT_EQ(SAR_OK, d.DisConnectDev(dev));
    }
    d.skfdev_reset_call_counts();
    bring_up();
    // Each list: one call that did not fit, the size query, the read.
    EXPECT_EQ(3, d.skfdev_call_count("EnumDev"));
    EXPECT_EQ(3, d.skfdev_call_count("EnumApplication"));
    EXPECT_EQ(1, d.skfdev_call_count("CreateApplication"));
    ASSERT_EQ(0, uninit().rc);

    // "app" is found at the end of the long list.
    d.skfdev_reset_call_counts();
    bring_up();
    EXPECT_EQ(0, d.skfdev_call_count("CreateApplication"));
}

// A fault injected at each step of the bring-up: the injected code comes
// back, nothing stays open, and the next bring-up succeeds.
TEST_F(BringUp, FaultAtEachStepLeavesNothingOpen) {
    struct Case {
        int state;
        const char *function;
        ULONG nth;
    } cases[] = {
        {SKFDEV_STATE_PROVISIONED, "EnumDev", 1},
        {SKFDEV_STATE_PROVISIONED, "ConnectDev", 1},
        {SKFDEV_STATE_PROVISIONED, "GenRandom", 1},
        {SKFDEV_STATE_PROVISIONED, "DevAuth", 1},
        {SKFDEV_STATE_PROVISIONED, "EnumApplication", 1},
        {SKFDEV_STATE_PROVISIONED, "OpenApplication", 1},
        {SKFDEV_STATE_PROVISIONED, "EnumContainer", 1},
        {SKFDEV_STATE_PROVISIONED, "OpenContainer", 1},
        {SKFDEV_STATE_PROVISIONED, "VerifyPIN", 1},
        {SKFDEV_STATE_EMPTY, "CreateApplication", 1},
        {SKFDEV_STATE_EMPTY, "VerifyPIN", 1},  // before creating the container
        {SKFDEV_STATE_EMPTY, "CreateContainer", 1},
        {SKFDEV_STATE_EMPTY, "OpenContainer", 1},
        {SKFDEV_STATE_EMPTY, "VerifyPIN", 2},  // the login of the last step
    };
    const ULONG code = SAR_UNKNOWNERR;
    for (const Case &c : cases) {
        // On a provisioned device also as a second bring-up over a ready one.
        for (bool ready_before : {false, true}) {
            if (ready_before && c.state != SKFDEV_STATE_PROVISIONED) continue;
            SCOPED_TRACE(testing::Message() << c.function << " #" << c.nth << (c.state ? " provisioned" : " empty")
                                            << (ready_before ? ", second bring-up" : ""));
            ASSERT_EQ(0, d.skfdev_reset(c.state));
            if (ready_before) bring_up();
            ASSERT_EQ(0, d.skfdev_inject_fault(c.function, c.nth, code));
            Logged l = init();
            EXPECT_EQ(static_cast<int>(code), l.rc) << l.out;
            expect_closed();
            EXPECT_EQ(0, open_handles());
            EXPECT_EQ(NOT_INIT, uninit().rc);
            d.skfdev_clear_faults();
            bring_up();
            ASSERT_EQ(0, uninit().rc);
        }
    }
}

TEST_F(BringUp, FailedKeyExportIsOnlyLogged) {
    Sm2Key key;
    ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", TRUE, key.priv.data(), 32));
    bring_up();
    ASSERT_EQ(key.pub, skftest::pub_of(g_stPubKey));
    ASSERT_EQ(0, d.skfdev_inject_fault("ExportPublicKey", 1, SAR_UNKNOWNERR));
    Logged l = init();
    EXPECT_EQ(0, l.rc);
    EXPECT_EQ(1, g_nInitRet);
    EXPECT_TRUE(contains(l.out, "zul_init--ExportPublicKey, error:[0x0a000002]")) << l.out;
    const ECCPUBLICKEYBLOB zero{};
    EXPECT_EQ(0, memcmp(&zero, &g_stPubKey, sizeof zero));
}

TEST_F(BringUp, NoPinOrKeyInTheLog) {
    const std::string user = "u7Q4pZ91x", admin = "a3X8kW62y";
    const Bytes key = from_hex("8d3a0c55e1f2b7a4963c0e1d2f3a4b5c");
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_EMPTY));
    ASSERT_EQ(0, d.skfdev_set_dev_auth_key(key.data(), 16));
    use_config(("USER_PIN=" + user + "\nADMIN_PIN=" + admin + "\nDEV_AUTH_KEY=" + to_hex(key, false) + "\n").c_str());
    Logged l = logged([] {
        int rc = zul_init();
        return rc ? rc : zul_uninit();
    });
    ASSERT_EQ(0, l.rc) << l.all();
    const std::string all = l.all();
    EXPECT_FALSE(contains(all, user));
    EXPECT_FALSE(contains(all, admin));
    EXPECT_FALSE(contains(all, to_hex(key, false)));
    EXPECT_FALSE(contains(all, to_hex(key, true)));
    EXPECT_FALSE(contains(all, std::string(key.begin(), key.end())));
    // The application was created with the configured PINs.
    EXPECT_TRUE(contains(all, "openContainer--funSKF_CreateApplication,end"));
}

// The same on the failure paths: a wrong or locked PIN and device faults, in
// zul_init and in zul_p1Sign. The PINs, the key, the message and its digest
// appear in no line, neither as text nor as hex of either case.
TEST_F(BringUp, NoSecretInTheLogOnFailurePaths) {
    const std::string user = "u7Q4pZ91x", admin = "a3X8kW62y", device_pin = "d5M1vT83z";
    const std::string message = "camera-secret-payload-7Qx";
    const Bytes key = from_hex("8d3a0c55e1f2b7a4963c0e1d2f3a4b5c"), other_key = from_hex("00112233445566778899aabbccddeeff");
    const std::string config = "USER_PIN=" + user + "\nADMIN_PIN=" + admin + "\nDEV_AUTH_KEY=" + to_hex(key) + "\n";
    Sm2Key signer;

    // The device as camsec expects it: configured PINs and key, a signing key.
    auto ready = [&](int state) {
        ASSERT_EQ(0, d.skfdev_reset(state));
        ASSERT_EQ(0, d.skfdev_set_dev_auth_key(key.data(), 16));
        if (state == SKFDEV_STATE_PROVISIONED) {
            ASSERT_EQ(0, d.skfdev_set_pin("app", USER_TYPE, user.c_str()));
            ASSERT_EQ(0, d.skfdev_set_pin("app", ADMIN_TYPE, admin.c_str()));
            ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", TRUE, signer.priv.data(), 32));
        }
    };
    auto sign = [&] {
        unsigned char *der = nullptr;
        unsigned int len = 0;
        std::string m = message;
        int rc = zul_p1Sign(nullptr, &m[0], static_cast<int>(m.size()), &der, &len);
        zul_free(der);
        return rc;
    };
    auto init_then_sign = [&] {
        int rc = zul_init();
        return rc ? rc : sign();
    };
    struct Case {
        const char *name;
        int state;
        std::function<void()> arrange;  // after the device is ready
        bool signs;                     // brought up first, then zul_p1Sign fails
        ULONG rc;
    } cases[] = {
        {"zul_init, wrong user PIN", SKFDEV_STATE_PROVISIONED,
         [&] { d.skfdev_set_pin("app", USER_TYPE, device_pin.c_str()); }, false, SAR_PIN_INCORRECT},
        {"zul_init, locked user PIN", SKFDEV_STATE_PROVISIONED,
         [&] { d.skfdev_set_retry_count("app", USER_TYPE, 6, 0); }, false, SAR_PIN_LOCKED},
        {"zul_init, other authentication key", SKFDEV_STATE_PROVISIONED,
         [&] { d.skfdev_set_dev_auth_key(other_key.data(), 16); }, false, SAR_FAIL},
        {"zul_init, fault at DevAuth", SKFDEV_STATE_PROVISIONED,
         [&] { d.skfdev_inject_fault("DevAuth", 1, SAR_UNKNOWNERR); }, false, SAR_UNKNOWNERR},
        {"zul_init, fault at VerifyPIN", SKFDEV_STATE_PROVISIONED,
         [&] { d.skfdev_inject_fault("VerifyPIN", 1, SAR_UNKNOWNERR); }, false, SAR_UNKNOWNERR},
        {"zul_init, fault at CreateApplication", SKFDEV_STATE_EMPTY,
         [&] { d.skfdev_inject_fault("CreateApplication", 1, SAR_UNKNOWNERR); }, false, SAR_UNKNOWNERR},
        {"zul_p1Sign, wrong user PIN", SKFDEV_STATE_PROVISIONED,
         [&] { d.skfdev_set_pin("app", USER_TYPE, device_pin.c_str()); }, true, SAR_PIN_INCORRECT},
        {"zul_p1Sign, locked user PIN", SKFDEV_STATE_PROVISIONED,
         [&] { d.skfdev_set_retry_count("app", USER_TYPE, 6, 0); }, true, SAR_PIN_LOCKED},
        {"zul_p1Sign, fault at ECCSignData", SKFDEV_STATE_PROVISIONED,
         [&] { d.skfdev_inject_fault("ECCSignData", 1, SAR_UNKNOWNERR); }, true, SAR_UNKNOWNERR},
        {"zul_p1Sign, fault at DigestFinal", SKFDEV_STATE_PROVISIONED,
         [&] { d.skfdev_inject_fault("DigestFinal", 1, SAR_HASHERR); }, true, SAR_HASHERR},
    };
    use_config(config.c_str());
    // The digest zul_p1Sign signs: SM3(Z || M) of the signing key.
    ready(SKFDEV_STATE_PROVISIONED);
    bring_up();
    unsigned char *digest = nullptr;
    unsigned int digest_len = 0;
    std::string m = message;
    ASSERT_EQ(0, logged([&] { return zul_hash(nullptr, 1, &m[0], static_cast<int>(m.size()), &digest, &digest_len); }).rc);
    const Bytes e(digest, digest + digest_len);
    zul_free(digest);
    ASSERT_EQ(0, uninit().rc);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ready(c.state);
        if (c.signs) bring_up();
        c.arrange();
        Logged l = logged(c.signs ? std::function<int()>(sign) : std::function<int()>(init_then_sign));
        EXPECT_EQ(static_cast<int>(c.rc), l.rc) << l.all();
        const std::string all = l.all();
        for (const std::string &secret : {user, admin, device_pin, message, std::string(key.begin(), key.end())})
            EXPECT_FALSE(contains(all, secret)) << all;
        for (const Bytes &b : {key, other_key, e, skftest::bytes(user), skftest::bytes(admin), skftest::bytes(message)}) {
            EXPECT_FALSE(contains(all, to_hex(b, false))) << all;
            EXPECT_FALSE(contains(all, to_hex(b, true))) << all;
        }
        if (g_nInitRet) uninit();
        d.skfdev_clear_faults();
    }
}

// ---- binding --------------------------------------------------------------------

TEST_F(BringUp, VariantWithoutOptionalFunctionsBindsAndBringsUp) {
    use_config("SKF_SO_PATH=" ZULTEST_NO_SYMM_PATH "\n");
    bring_up();
    for (const auto &p : pointers()) {
        const bool optional = p.first == "SetSymmKey" || p.first == "ExtECCDecrypt";
        EXPECT_EQ(optional, p.second == nullptr) << "funSKF_" << p.first;
    }
    ASSERT_EQ(0, uninit().rc);
    expect_unbound();
}

TEST_F(BringUp, VariantWithoutARequiredFunctionFails) {
    Logged l = logged([] { return loadFunctions(ZULTEST_NO_ENUMFILES_PATH); });
    EXPECT_EQ(Load_Func, l.rc);
    EXPECT_TRUE(contains(l.out, "loadFunctions Error, SKF_EnumFiles not found")) << l.out;
    EXPECT_TRUE(contains(l.out, "loadFunctions Error, Load_Func:-1002")) << l.out;
    expect_unbound();

    use_config("SKF_SO_PATH=" ZULTEST_NO_ENUMFILES_PATH "\n");
    EXPECT_EQ(Load_Func, init().rc);
    expect_unbound();
    expect_closed();
}

TEST_F(BringUp, MissingLibrary) {
    const std::string path = dir.path("libnone.so");
    Logged l = logged([&] { return loadFunctions(path.c_str()); });
    EXPECT_EQ(Load_SO, l.rc);
    EXPECT_TRUE(contains(l.out, "Error diopen - ")) << l.out;
    EXPECT_TRUE(contains(l.out, "Error, Load_SO:-1001")) << l.out;
    expect_unbound();
    for (const char *bad : {static_cast<const char *>(nullptr), ""})
        EXPECT_EQ(Load_SO, logged([&] { return loadFunctions(bad); }).rc);
    expect_unbound();

    use_config(("SKF_SO_PATH=" + path + "\n").c_str());
    EXPECT_EQ(Load_SO, init().rc);
    expect_unbound();
}

TEST_F(BringUp, SecondBindingKeepsTheFirst) {
    ASSERT_EQ(0, logged([] { return loadFunctions("libskf.so"); }).rc);
    void *handle = g_hDll;
    funSKF_Digest = nullptr;  // would be bound again by a second resolution
    EXPECT_EQ(0, logged([] { return loadFunctions(ZULTEST_NO_ENUMFILES_PATH); }).rc);
    EXPECT_EQ(handle, g_hDll);
    EXPECT_EQ(nullptr, funSKF_Digest);
    EXPECT_EQ(reinterpret_cast<void *>(d.EnumDev), reinterpret_cast<void *>(funSKF_EnumDev));
    unloadFunctions();
    expect_unbound();
}

TEST_F(BringUp, UnboundPointerIsNeverCalled) {
    ASSERT_EQ(nullptr, funSKF_GenRandom);
    BYTE b[8];
    EXPECT_EQ(static_cast<ULONG>(Load_Func), skf_call(funSKF_GenRandom, nullptr, b, 8u));
}

// ---- helpers --------------------------------------------------------------------

TEST(NameList, FindWholeEntriesWithinLength) {
    struct Case {
        std::string list;  // handed over with its exact size as the length
        const char *name;
        bool found;
    } cases[] = {
        {std::string("ap\0app\0\0", 8), "app", true},
        {std::string("ap\0app\0\0", 8), "ap", true},
        {std::string("ap\0app\0\0", 8), "a", false},
        {std::string("ap\0app\0\0", 8), "pp", false},
        {std::string("appx\0\0", 6), "app", false},
        {std::string("\0\0\0con\0", 7), "con", true},  // empty entries are skipped
        {std::string("xx\0app", 6), "app", true},      // last entry without its NUL
        {std::string("xx\0ap", 5), "app", false},      // cut by the length
        {std::string("xx\0appx", 7), "app", false},
        {std::string("\0", 1), "app", false},
        {std::string(), "app", false},
        {std::string("app\0\0", 5), "", false},
    };
    for (const Case &c : cases) {
        // An exact-size heap copy, so a read past the length is caught.
        char *list = static_cast<char *>(malloc(c.list.size() + 1));
        ASSERT_NE(nullptr, list);
        memcpy(list, c.list.data(), c.list.size());
        const char *r = NameListFind(list, static_cast<unsigned>(c.list.size()), c.name);
        EXPECT_EQ(c.found ? c.name : nullptr, r) << "'" << c.name << "' in " << testing::PrintToString(c.list);
        free(list);
    }
    const char list[] = "a\0b";
    EXPECT_EQ(list, NameListFind(list, 3, nullptr));
    EXPECT_EQ(nullptr, NameListFind(nullptr, 3, "a"));
}

TEST(NameList, ShowPrintsEachEntry) {
    const std::string list("app\0\0con\0x", 10);
    std::vector<char> buf(list.begin(), list.end());
    Logged l = logged([&] { return NameListShow(buf.data(), static_cast<unsigned>(buf.size())); });
    EXPECT_EQ(3, l.rc);
    EXPECT_EQ("\t[app]\n\t[con]\n\t[x]\n", l.out);
}

TEST(Sm4EncryptExtecb, MatchesTheStandardExample) {
    // GB/T 32907 example: key = plaintext = 0123456789abcdeffedcba9876543210.
    Bytes key = from_hex("0123456789abcdeffedcba9876543210");
    Bytes in = key, out(16);
    ASSERT_EQ(0, SM4_Encrypt_Extecb(0, key.data(), in.data(), 16, out.data()));
    EXPECT_EQ("681edf34d206965e86b3e94f536e4246", to_hex(out, false));
    EXPECT_EQ(skftest::sm4_ecb(key.data(), in, true, false), out);
    EXPECT_EQ(PARAM_ERROR, SM4_Encrypt_Extecb(1, nullptr, in.data(), 16, out.data()));
}

// A failure at the container step (or at the login before creating one)
// closes the application openContainer opened; checked while the device is
// still connected, so that its disconnection cannot hide a handle left open.
TEST_F(BringUp, OpenContainerFailingAtTheContainerStepLeavesNoHandle) {
    struct Case {
        int state;
        const char *function;
    } cases[] = {
        {SKFDEV_STATE_PROVISIONED, "EnumContainer"},   {SKFDEV_STATE_PROVISIONED, "OpenContainer"},
        {SKFDEV_STATE_EMPTY, "VerifyPIN"},             {SKFDEV_STATE_EMPTY, "CreateContainer"},
        {SKFDEV_STATE_EMPTY, "OpenContainer"},
    };
    ASSERT_EQ(0, logged([] { return loadFunctions(g_objVOQzulConfig.m_strDllPath.c_str()); }).rc);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << (c.state ? " provisioned" : " empty"));
        ASSERT_EQ(0, d.skfdev_reset(c.state));
        char name[] = "skfdev0";
        DEVHANDLE dev = nullptr;
        ASSERT_EQ(SAR_OK, funSKF_ConnectDev(name, &dev));
        // Authenticated, as zul_init leaves it, so that an application can be made.
        unsigned char challenge[16] = {}, response[16];
        ASSERT_EQ(SAR_OK, funSKF_GenRandom(dev, challenge, 8));
        ASSERT_EQ(0, SM4_Encrypt_Extecb(0, g_objVOQzulConfig.m_ucDevAuthKey, challenge, 16, response));
        ASSERT_EQ(SAR_OK, funSKF_DevAuth(dev, response, 16));
        ASSERT_EQ(0, d.skfdev_inject_fault(c.function, 1, SAR_UNKNOWNERR));
        void *app = &app, *con = &con;
        Logged l = logged([&] { return openContainer(dev, &app, &con); });
        EXPECT_EQ(static_cast<int>(SAR_UNKNOWNERR), l.rc) << l.out;
        EXPECT_EQ(nullptr, app);
        EXPECT_EQ(nullptr, con);
        EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_APPLICATION));
        EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_CONTAINER));
        EXPECT_EQ(1, open_handles());  // the device alone
        EXPECT_EQ(SAR_OK, funSKF_DisConnectDev(dev));
        d.skfdev_clear_faults();
    }
}

TEST(OpenContainer, RefusesNullHandlePointers) {
    void *h = nullptr;
    EXPECT_EQ(PARAM_ERROR, openContainer(nullptr, nullptr, &h));
    EXPECT_EQ(PARAM_ERROR, openContainer(nullptr, &h, nullptr));
}

}  // namespace
}  // namespace zultest
