// Loading, handles, name lists, device authentication, PINs, applications,
// containers and the test controls of the software device.

#include <dlfcn.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "skf_fixture.h"

namespace skftest {
namespace {

// Drops const so that string literals fit the non-const string parameters of the SKF calls.
// Nothing is copied, so the callee must not write through the pointer: modifying a literal is
// undefined behaviour.
char *s(const char *text) { return const_cast<char *>(text); }

// -- loading ---------------------------------------------------------------

TEST(SkfLoading, StateSurvivesDlcloseOfLastReference) {
    // The variant is loaded by nobody else, so dlclose drops its last
    // reference: the no-delete link keeps it mapped with its state.
    SkfLibrary lib;
    std::string err;
    ASSERT_TRUE(lib.open(SKFTEST_NO_SYMM_PATH, &err)) << err;
    ASSERT_EQ(0, lib.skfdev_reset(SKFDEV_STATE_PROVISIONED));
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SAR_OK, lib.ConnectDev(s("skfdev0"), &dev));
    // The PIN is moved away from its provisioned value, so a later successful login with it can
    // come from the surviving state and not from a fresh start.
    ASSERT_EQ(0, lib.skfdev_set_pin("app", USER_TYPE, "87654321"));
    lib.close();
    // RTLD_NOLOAD yields a handle just when the library is still mapped. Without that flag dlopen
    // would load it again and the check would pass even after a real unload.
    EXPECT_NE(nullptr, dlopen(SKFTEST_NO_SYMM_PATH, RTLD_NOW | RTLD_NOLOAD));

    ASSERT_TRUE(lib.open(SKFTEST_NO_SYMM_PATH, &err)) << err;
    // This is the connection made before the close. The test did not disconnect it, so both its
    // count and the old value in dev must still hold.
    EXPECT_EQ(1, lib.skfdev_open_handles(SKFDEV_HANDLE_DEVICE));
    uint8_t r[8];
    EXPECT_EQ(SAR_OK, lib.GenRandom(dev, r, sizeof r));
    HAPPLICATION app = nullptr;
    ULONG retry = 0;
    ASSERT_EQ(SAR_OK, lib.OpenApplication(dev, s("app"), &app));
    EXPECT_EQ(SAR_OK, lib.VerifyPIN(app, USER_TYPE, s("87654321"), &retry));
    lib.close();
}

// The check runs both ways: a listed name must be missing, and a name that is not listed must be
// present. A variant that lost one function too many fails just like one that kept too much.
TEST(SkfLoading, VariantsLackOnlyTheirFunctions) {
    struct Case {
        const char *path;
        std::vector<std::string> missing;
    } cases[] = {
        {SKFTEST_NO_SYMM_PATH, {"SKF_SetSymmKey", "SKF_ExtECCDecrypt"}},
        {SKFTEST_NO_ENUMFILES_PATH, {"SKF_EnumFiles"}},
        {"libskf.so", {}},
    };
    // SKF_FUNCTIONS applies the macro to its entries, giving one string per function with the SKF_
    // prefix. A function added to that list is therefore covered here without further edits.
    const char *all[] = {
#define SKFTEST_NAME(name, args) "SKF_" #name,
        SKF_FUNCTIONS(SKFTEST_NAME)
#undef SKFTEST_NAME
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        void *h = dlopen(c.path, RTLD_NOW | RTLD_LOCAL);
        // A failed load ends the test here, because dlsym on a null handle would search elsewhere
        // and give meaningless answers.
        ASSERT_NE(nullptr, h) << dlerror();
        for (const char *name : all) {
            bool absent = std::find(c.missing.begin(), c.missing.end(), name) != c.missing.end();
            EXPECT_EQ(absent, dlsym(h, name) == nullptr) << name;
        }
        dlclose(h);
    }
}

// Two builds are loaded side by side and reset to different states. If they shared globals, the
// second reset would also empty the first library, and the handle opened in one would be accepted
// by the other.
TEST(SkfLoading, VariantsKeepStatesOfTheirOwn) {
    SkfLibrary variant;
    std::string err;
    ASSERT_TRUE(variant.open(SKFTEST_NO_ENUMFILES_PATH, &err)) << err;
    ASSERT_EQ(0, skf().skfdev_reset(SKFDEV_STATE_PROVISIONED));
    ASSERT_EQ(0, variant.skfdev_reset(SKFDEV_STATE_EMPTY));
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SAR_OK, variant.ConnectDev(s("skfdev0"), &dev));
    char list[16];
    ULONG size = sizeof list;
    EXPECT_EQ(SAR_OK, variant.EnumApplication(dev, list, &size));
    // An empty list still takes one byte, the closing NUL. A size above 1 would mean that the
    // provisioned application of the other library shows through.
    EXPECT_EQ(1u, size);
    EXPECT_EQ(SAR_INVALIDHANDLEERR, skf().EnumApplication(dev, list, &size));
    variant.close();
}

// -- handles ---------------------------------------------------------------

class SkfHandles : public SkfTest {};

// Covers four ways to misuse a handle: null, already closed, not issued by the library, and live
// but of the wrong kind. They must all give the same error code.
TEST_F(SkfHandles, MisusedHandlesAreRefused) {
    Session ses = open_session();
    HANDLE hash = nullptr, key = nullptr;
    ASSERT_EQ(SAR_OK, d.DigestInit(ses.dev, SGD_SM3, nullptr, nullptr, 0, &hash));
    uint8_t raw[16] = {0};
    ASSERT_EQ(SAR_OK, d.SetSymmKey(ses.dev, raw, SGD_SM4_ECB, &key));
    // This connection is opened and closed at once, so its value was valid before but must no
    // longer be found.
    DEVHANDLE stale = connect();
    ASSERT_EQ(SAR_OK, d.DisConnectDev(stale));
    // This value did not come from the library. It has to be refused by lookup, since following it
    // as a pointer would most likely crash.
    HANDLE garbage = reinterpret_cast<HANDLE>(0x1234);

    uint8_t buf[64];
    ULONG len = sizeof buf;
    BLOCKCIPHERPARAM bp{};
    struct Case {
        const char *what;
        std::function<ULONG()> call;
    } cases[] = {
        {"GenRandom(NULL)", [&] { return d.GenRandom(nullptr, buf, 8); }},
        {"GenRandom(stale)", [&] { return d.GenRandom(stale, buf, 8); }},
        {"GenRandom(garbage)", [&] { return d.GenRandom(garbage, buf, 8); }},
        {"GenRandom(app)", [&] { return d.GenRandom(ses.app, buf, 8); }},
        {"DisConnectDev(app)", [&] { return d.DisConnectDev(ses.app); }},
        {"DisConnectDev(stale)", [&] { return d.DisConnectDev(stale); }},
        {"OpenContainer(dev)", [&] {
             HCONTAINER c;
             return d.OpenContainer(ses.dev, s("con"), &c);
         }},
        {"VerifyPIN(con)", [&] { return d.VerifyPIN(ses.con, USER_TYPE, s(kPin), &len); }},
        {"ECCSignData(app)", [&] {
             ECCSIGNATUREBLOB sig;
             return d.ECCSignData(ses.app, buf, 32, &sig);
         }},
        {"CloseHandle(app)", [&] { return d.CloseHandle(ses.app); }},
        {"CloseHandle(dev)", [&] { return d.CloseHandle(ses.dev); }},
        {"CloseApplication(con)", [&] { return d.CloseApplication(ses.con); }},
        {"CloseContainer(app)", [&] { return d.CloseContainer(ses.app); }},
        {"DigestUpdate(key)", [&] { return d.DigestUpdate(key, buf, 1); }},
        {"DigestUpdateKey(hash, hash)", [&] { return d.DigestUpdateKey(hash, hash); }},
        {"EncryptInit(hash)", [&] { return d.EncryptInit(hash, bp); }},
        {"ReadFile(dev)", [&] { return d.ReadFile(ses.dev, s("f"), 0, 1, buf, &len); }},
        {"ExportPublicKey(NULL)", [&] { return d.ExportPublicKey(nullptr, TRUE, buf, &len); }},
    };
    // The cases run in order on shared handles. If a refused close did take effect, later cases
    // would meet a closed handle instead of one of the wrong kind, which is why the open count is
    // checked afterwards.
    for (const Case &c : cases) EXPECT_EQ(SAR_INVALIDHANDLEERR, c.call()) << c.what;
    // Nothing was closed by the refused calls.
    EXPECT_EQ(5, d.skfdev_open_handles(SKFDEV_HANDLE_ANY));
}

// Eight handles are open at the start: two devices, two applications, two containers, one hash and
// one key. Closing b.app removes two of them and disconnecting a.dev removes five, which leaves
// b.dev.
TEST_F(SkfHandles, ClosingAParentClosesWhatWasOpenedUnderIt) {
    Session a = open_session(), b = open_session();
    HANDLE hash = nullptr, key = nullptr;
    uint8_t raw[16] = {0};
    ASSERT_EQ(SAR_OK, d.DigestInit(a.dev, SGD_SM3, nullptr, nullptr, 0, &hash));
    ASSERT_EQ(SAR_OK, d.SetSymmKey(a.dev, raw, SGD_SM4_ECB, &key));
    EXPECT_EQ(2, d.skfdev_open_handles(SKFDEV_HANDLE_DEVICE));
    EXPECT_EQ(2, d.skfdev_open_handles(SKFDEV_HANDLE_APPLICATION));
    EXPECT_EQ(2, d.skfdev_open_handles(SKFDEV_HANDLE_CONTAINER));
    EXPECT_EQ(1, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
    EXPECT_EQ(1, d.skfdev_open_handles(SKFDEV_HANDLE_KEY));
    // A number that is no handle kind gives -1, which keeps it apart from a valid kind with 0 open
    // handles.
    EXPECT_EQ(-1, d.skfdev_open_handles(6));

    ASSERT_EQ(SAR_OK, d.CloseApplication(b.app));
    // The container was not closed by name. It went with its application, so a second close finds
    // nothing.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, d.CloseContainer(b.con));

    ASSERT_EQ(SAR_OK, d.DisConnectDev(a.dev));
    uint8_t out[32];
    ULONG len = sizeof out;
    EXPECT_EQ(SAR_INVALIDHANDLEERR, d.DigestFinal(hash, out, &len));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, d.CloseHandle(key));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, d.CloseContainer(a.con));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, d.CloseApplication(a.app));
    EXPECT_EQ(1, d.skfdev_open_handles(SKFDEV_HANDLE_ANY));  // b.dev
    ASSERT_EQ(SAR_OK, d.DisConnectDev(b.dev));
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_ANY));
}

// Reset does not spare open sessions: handles obtained before it are refused afterwards, even
// though the device returns to the same provisioned state. Callers have to connect again.
TEST_F(SkfHandles, ResetInvalidatesEveryHandle) {
    Session ses = open_session();
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_PROVISIONED));
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_ANY));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, d.CloseContainer(ses.con));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, d.DisConnectDev(ses.dev));
    // An unknown state number is reported with -1.
    EXPECT_EQ(-1, d.skfdev_reset(2));
}

// -- name lists ------------------------------------------------------------

class SkfNameLists : public SkfTest {};

// Runs the four list calls through one protocol: a null buffer asks for the size, a short buffer
// is refused but still reports the size, and a large one is filled with the size set to the bytes
// used.
TEST_F(SkfNameLists, SizeQueryExactAndTooSmall) {
    Session ses = open_session();
    ASSERT_EQ(SAR_OK, authenticate(ses.dev));
    // The length 9 includes the NUL that the compiler adds to the literal: 3 bytes for d1, 5 for
    // dev2 and 1 for the final empty name. The session was opened first and keeps working after
    // the list is replaced.
    ASSERT_EQ(0, d.skfdev_set_device_list("d1\0dev2\0", 9));
    HAPPLICATION app2 = nullptr;
    ASSERT_EQ(SAR_OK, d.CreateApplication(ses.dev, s("app2"), s(kPin), 6, s(kPin), 6,
                                          SECURE_ANYONE_ACCOUNT, &app2));
    HCONTAINER con2 = nullptr;
    ASSERT_EQ(SAR_OK, d.CreateContainer(ses.app, s("con2"), &con2));
    ASSERT_EQ(SAR_OK, d.CreateFile(ses.app, s("f1"), 4, 0xFF, 0xFF));
    ASSERT_EQ(SAR_OK, d.CreateFile(ses.app, s("file2"), 4, 0xFF, 0xFF));

    // The expected strings are built with explicit lengths, because a plain conversion from a
    // literal would stop at the first embedded NUL.
    struct Case {
        const char *what;
        std::function<ULONG(LPSTR, ULONG *)> list;
        std::string expected;
    } cases[] = {
        {"EnumDev", [&](LPSTR b, ULONG *n) { return d.EnumDev(TRUE, b, n); },
         std::string("d1\0dev2\0\0", 9)},
        {"EnumApplication", [&](LPSTR b, ULONG *n) { return d.EnumApplication(ses.dev, b, n); },
         std::string("app\0app2\0\0", 10)},
        {"EnumContainer", [&](LPSTR b, ULONG *n) { return d.EnumContainer(ses.app, b, n); },
         std::string("con\0con2\0\0", 10)},
        {"EnumFiles", [&](LPSTR b, ULONG *n) { return d.EnumFiles(ses.app, b, n); },
         std::string("f1\0file2\0\0", 10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ULONG want = static_cast<ULONG>(c.expected.size());
        ULONG size = 0;
        EXPECT_EQ(SAR_OK, c.list(nullptr, &size));
        EXPECT_EQ(want, size);

        // Four spare bytes and a fill pattern reveal stray writes. For EnumDev want is 9, so the
        // buffer has 13 bytes: size 8 must leave them all untouched, and size 13 must change the
        // first 9 and keep the last 4.
        std::string buf(want + 4, '\x5a');
        size = want - 1;
        EXPECT_EQ(SAR_BUFFER_TOO_SMALL, c.list(&buf[0], &size));
        // The needed size is reported on failure too, so a caller can enlarge its buffer and retry
        // without another size query.
        EXPECT_EQ(want, size);
        EXPECT_EQ(std::string(want + 4, '\x5a'), buf);  // nothing written

        size = want + 4;
        EXPECT_EQ(SAR_OK, c.list(&buf[0], &size));
        EXPECT_EQ(want, size);
        EXPECT_EQ(c.expected, buf.substr(0, want));
        EXPECT_EQ(std::string(4, '\x5a'), buf.substr(want));

        EXPECT_EQ(SAR_INVALIDPARAMERR, c.list(&buf[0], nullptr));
    }
}

TEST_F(SkfNameLists, EmptyListsHoldTheFinalEmptyName) {
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_EMPTY));
    DEVHANDLE dev = connect();
    // The buffer starts non-zero so that the NUL checked below must have been written by the call.
    char buf[4] = {'x', 'x', 'x', 'x'};
    ULONG size = sizeof buf;
    EXPECT_EQ(SAR_OK, d.EnumApplication(dev, buf, &size));
    EXPECT_EQ(1u, size);
    EXPECT_EQ('\0', buf[0]);
    HAPPLICATION app = nullptr;
    EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, d.OpenApplication(dev, s("app"), &app));

    ASSERT_EQ(0, d.skfdev_set_device_list("", 1));
    size = sizeof buf;
    EXPECT_EQ(SAR_OK, d.EnumDev(TRUE, buf, &size));
    EXPECT_EQ(1u, size);
    DEVHANDLE other = nullptr;
    // The device list also decides what can be connected: once the name is gone from it,
    // ConnectDev refuses it.
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.ConnectDev(s("skfdev0"), &other));
}

// A valid list is a run of NUL-terminated names closed by an empty name, and the given length must
// end exactly there. A lone NUL is the valid empty list.
TEST_F(SkfNameLists, DeviceListControlRefusesMalformedLists) {
    struct Case {
        std::string list;
        int rc;
    } cases[] = {
        {std::string("a\0\0", 3), 0},
        {std::string("a\0b\0\0", 5), 0},
        {std::string("\0", 1), 0},
        {std::string("a\0", 2), -1},        // no final empty name
        {std::string("a", 1), -1},          // not terminated
        {std::string("a\0\0b\0\0", 6), -1},  // bytes after the end
        {std::string(33, 'n') + std::string("\0\0", 2), -1},
    };
    // PrintToString escapes embedded NULs, which would otherwise make the failing lists hard to
    // tell apart.
    for (const Case &c : cases)
        EXPECT_EQ(c.rc, d.skfdev_set_device_list(c.list.data(), static_cast<ULONG>(c.list.size())))
            << testing::PrintToString(c.list);
    EXPECT_EQ(-1, d.skfdev_set_device_list(nullptr, 1));
}

// -- device authentication ---------------------------------------------------

class SkfDevAuth : public SkfTest {
protected:
    // Serves as a probe for authentication: the result code shows whether the connection may
    // create applications. The default name differs from the provisioned "app", so a duplicate
    // name does not disturb the answer.
    ULONG create_app(DEVHANDLE dev, const char *name = "app2") {
        HAPPLICATION app = nullptr;
        return d.CreateApplication(dev, s(name), s(kPin), 6, s(kPin), 6, SECURE_ANYONE_ACCOUNT,
                                   &app);
    }
};

TEST_F(SkfDevAuth, RightResponseAllowsCreatingApplications) {
    DEVHANDLE dev = connect();
    EXPECT_EQ(SAR_NOTINITIALIZEERR, create_app(dev));
    ASSERT_EQ(SAR_OK, authenticate(dev));
    EXPECT_EQ(SAR_OK, create_app(dev));
    // Authentication belongs to the connection.
    DEVHANDLE other = connect();
    // "app2" exists by now, so another name is used to keep the refusal from having a second
    // possible cause.
    EXPECT_EQ(SAR_NOTINITIALIZEERR, create_app(other, "app3"));
}

// DevAuth answers the most recent GenRandom output of the connection. The cases fix when that
// output stops being usable: after a failed attempt, or once newer output replaces it, even if
// that output is shorter.
TEST_F(SkfDevAuth, ChallengeRules) {
    const Bytes key = default_dev_auth_key();
    struct Case {
        const char *what;
        std::function<ULONG(DEVHANDLE)> run;
        ULONG expected;
    } cases[] = {
        {"no challenge", [&](DEVHANDLE dev) {
             Bytes resp(16, 0);
             return d.DevAuth(dev, resp.data(), 16);
         }, SAR_FAIL},
        {"wrong response", [&](DEVHANDLE dev) {
             uint8_t ch[8];
             d.GenRandom(dev, ch, 8);
             Bytes resp = auth_response(key, ch);
             // A single flipped bit in the last byte makes sure that the comparison covers the
             // response to its end.
             resp[15] ^= 1;
             return d.DevAuth(dev, resp.data(), 16);
         }, SAR_FAIL},
        {"challenge used once", [&](DEVHANDLE dev) {
             uint8_t ch[8];
             d.GenRandom(dev, ch, 8);
             Bytes resp = auth_response(key, ch), wrong(16, 0);
             // The failed attempt uses up the challenge, so the correct response that follows
             // comes too late.
             d.DevAuth(dev, wrong.data(), 16);
             return d.DevAuth(dev, resp.data(), 16);
         }, SAR_FAIL},
        {"latest output counts", [&](DEVHANDLE dev) {
             uint8_t ch[8], later[40];
             d.GenRandom(dev, ch, 8);
             d.GenRandom(dev, later, sizeof later);
             Bytes resp = auth_response(key, later);
             return d.DevAuth(dev, resp.data(), 16);
         }, SAR_OK},
        {"stale after short output", [&](DEVHANDLE dev) {
             uint8_t ch[8], shorter[7];
             d.GenRandom(dev, ch, 8);
             // Seven bytes are too few to serve as a challenge here, yet drawing them still
             // withdraws the earlier eight.
             d.GenRandom(dev, shorter, sizeof shorter);
             Bytes resp = auth_response(key, ch);
             return d.DevAuth(dev, resp.data(), 16);
         }, SAR_FAIL},
        {"wrong length", [&](DEVHANDLE dev) {
             uint8_t ch[8];
             d.GenRandom(dev, ch, 8);
             Bytes resp = auth_response(key, ch);
             return d.DevAuth(dev, resp.data(), 15);
         }, SAR_INDATALENERR},
        {"NULL response", [&](DEVHANDLE dev) { return d.DevAuth(dev, nullptr, 16); },
         SAR_INVALIDPARAMERR},
        {"other key", [&](DEVHANDLE dev) {
             Bytes other(16, 0x42);
             return authenticate(dev, other);
         }, SAR_FAIL},
    };
    for (const Case &c : cases) {
        DEVHANDLE dev = connect();
        EXPECT_EQ(c.expected, c.run(dev)) << c.what;
        // The return code alone is not trusted: creating an application must work exactly when
        // authentication succeeded.
        EXPECT_EQ(c.expected == SAR_OK ? SAR_OK : SAR_NOTINITIALIZEERR, create_app(dev))
            << c.what;
        // Reset removes the application made by a successful case and the old connection, so the
        // next case can use the same name again.
        d.skfdev_reset(SKFDEV_STATE_PROVISIONED);
    }
}

TEST_F(SkfDevAuth, KeyControl) {
    Bytes key(16);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(0, d.skfdev_set_dev_auth_key(key.data(), 16));
    // The refused short key must leave the one set just before in force, which the last check of
    // this test confirms.
    EXPECT_EQ(-1, d.skfdev_set_dev_auth_key(key.data(), 15));
    DEVHANDLE dev = connect();
    EXPECT_EQ(SAR_FAIL, authenticate(dev));
    // The failed attempt above does not block the connection. authenticate draws a new challenge,
    // so a second try with the right key succeeds.
    EXPECT_EQ(SAR_OK, authenticate(dev, key));
}

TEST_F(SkfDevAuth, RandomLengths) {
    DEVHANDLE dev = connect();
    // A null buffer is accepted for zero bytes, but not once there is something to write.
    EXPECT_EQ(SAR_OK, d.GenRandom(dev, nullptr, 0));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.GenRandom(dev, nullptr, 1));
    Bytes a(513), b(513);
    ASSERT_EQ(SAR_OK, d.GenRandom(dev, a.data(), 513));
    ASSERT_EQ(SAR_OK, d.GenRandom(dev, b.data(), 513));
    EXPECT_NE(a, b);
}

// -- PINs -------------------------------------------------------------------

class SkfPins : public SkfTest {
protected:
    HAPPLICATION app = nullptr;
    // The base set-up has to run first, since connecting needs a prepared device. The application
    // is opened without a login, so the tests start logged out with full counters.
    void SetUp() override {
        SkfTest::SetUp();
        app = open_app(connect());
    }
    ULONG verify(const char *pin, ULONG type = USER_TYPE, ULONG *retry = nullptr) {
        // The start value is no plausible count, so a call that fails to set the counter shows up
        // in the comparison instead of passing by chance.
        ULONG r = 0xdead;
        ULONG rc = d.VerifyPIN(app, type, s(pin), &r);
        if (retry) *retry = r;
        return rc;
    }
};

// The limit is 6 and the counter reports the attempts left. One wrong PIN gives 5, the right one
// restores 6, then six wrong ones in a row give 5, 4, 3, 2, 1 and 0. The sixth already returns the
// locked code, and from then on the right PIN is refused as well.
TEST_F(SkfPins, CountsDownLocksAndStaysLocked) {
    struct Step {
        const char *pin;
        ULONG rc, retry;
    } steps[] = {
        {"00000000", SAR_PIN_INCORRECT, 5}, {kPin, SAR_OK, 6},  // a right PIN resets
        {"00000000", SAR_PIN_INCORRECT, 5}, {"00000000", SAR_PIN_INCORRECT, 4},
        {"00000000", SAR_PIN_INCORRECT, 3}, {"00000000", SAR_PIN_INCORRECT, 2},
        {"00000000", SAR_PIN_INCORRECT, 1}, {"00000000", SAR_PIN_LOCKED, 0},
        {kPin, SAR_PIN_LOCKED, 0},          {"00000000", SAR_PIN_LOCKED, 0},
    };
    int i = 0;
    for (const Step &st : steps) {
        ULONG retry;
        EXPECT_EQ(st.rc, verify(st.pin, USER_TYPE, &retry)) << "step " << i;
        EXPECT_EQ(st.retry, retry) << "step " << i;
        ++i;
    }
    // The administrator PIN has a counter of its own.
    EXPECT_EQ(SAR_OK, verify(kPin, ADMIN_TYPE));
}

// The container is opened before the login and still gains and loses the right to generate keys
// with it. The login state is thus looked up on the application handle at the time of use, not
// stored when the container is opened.
TEST_F(SkfPins, LoginBelongsToTheHandleAndEndsWithAWrongPin) {
    HCONTAINER con = open_container(app);
    HCONTAINER created = nullptr;
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, d.CreateContainer(app, s("c1"), &created));
    ASSERT_EQ(SAR_OK, verify(kPin));
    EXPECT_EQ(SAR_OK, d.CreateContainer(app, s("c1"), &created));
    ECCPUBLICKEYBLOB blob;
    EXPECT_EQ(SAR_OK, d.GenECCKeyPair(con, SGD_SM2_KEYPAIR, &blob));

    // Another handle on the same application is not logged in.
    HAPPLICATION other = open_app(connect());
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, d.CreateContainer(other, s("c2"), &created));

    // Administrator login is not user login.
    ULONG retry;
    ASSERT_EQ(SAR_OK, d.VerifyPIN(other, ADMIN_TYPE, s(kPin), &retry));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, d.CreateContainer(other, s("c2"), &created));

    // A wrong PIN does more than lower the counter: it ends the login already held by this handle.
    // The container stays open, but key generation is refused again.
    EXPECT_EQ(SAR_PIN_INCORRECT, verify("99999999"));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, d.GenECCKeyPair(con, SGD_SM2_KEYPAIR, &blob));
}

// Calls rejected for their arguments must not cost an attempt. PINs of 5 and 17 characters fall
// outside the length range, while the 7-character one is within it, is compared and lowers the
// counter from 6 to 5.
TEST_F(SkfPins, ArgumentsThatAreNoAttempt) {
    ULONG retry;
    EXPECT_EQ(SAR_USER_TYPE_INVALID, verify(kPin, 2));
    EXPECT_EQ(SAR_PIN_LEN_RANGE, verify("12345"));
    EXPECT_EQ(SAR_PIN_LEN_RANGE, verify("12345678901234567"));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.VerifyPIN(app, USER_TYPE, nullptr, &retry));
    EXPECT_EQ(SAR_PIN_INCORRECT, verify("1234567", USER_TYPE, &retry));
    EXPECT_EQ(5u, retry);  // only the last call counted
    // The retry output is optional: a null pointer there does not make the login fail.
    EXPECT_EQ(SAR_OK, d.VerifyPIN(app, USER_TYPE, s(kPin), nullptr));
}

TEST_F(SkfPins, PinAndRetryControls) {
    ASSERT_EQ(0, d.skfdev_set_pin("app", USER_TYPE, "135792468"));
    EXPECT_EQ(SAR_PIN_INCORRECT, verify(kPin));
    EXPECT_EQ(SAR_OK, verify("135792468"));
    EXPECT_EQ(SAR_OK, verify(kPin, ADMIN_TYPE));

    // The two numbers are the limit and the attempts left. With one left, kPin, which is wrong
    // since the change above, locks the PIN at once.
    ASSERT_EQ(0, d.skfdev_set_retry_count("app", USER_TYPE, 3, 1));
    ULONG retry;
    EXPECT_EQ(SAR_PIN_LOCKED, verify(kPin, USER_TYPE, &retry));
    EXPECT_EQ(0u, retry);
    // Setting the attempts left above zero also lifts the lock. The successful login then reports
    // 3, the new limit, instead of the earlier 6.
    ASSERT_EQ(0, d.skfdev_set_retry_count("app", USER_TYPE, 3, 3));
    EXPECT_EQ(SAR_OK, verify("135792468", USER_TYPE, &retry));
    EXPECT_EQ(3u, retry);

    EXPECT_EQ(-1, d.skfdev_set_pin("nope", USER_TYPE, "135792468"));
    EXPECT_EQ(-1, d.skfdev_set_pin("app", 2, "135792468"));
    EXPECT_EQ(-1, d.skfdev_set_pin("app", USER_TYPE, "123"));
    // A limit of zero is refused, and so are more attempts left than the limit allows.
    EXPECT_EQ(-1, d.skfdev_set_retry_count("app", USER_TYPE, 0, 0));
    EXPECT_EQ(-1, d.skfdev_set_retry_count("app", USER_TYPE, 3, 4));
}

// -- applications and containers ----------------------------------------------

class SkfApplications : public SkfTest {};

// The table depends on its order: the first row creates "app" on the empty device and the second
// runs into it. The rows named "b" are each wrong in one argument and must leave nothing behind.
TEST_F(SkfApplications, CreateApplicationChecks) {
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_EMPTY));
    DEVHANDLE dev = connect();
    ASSERT_EQ(SAR_OK, authenticate(dev));
    HAPPLICATION app = nullptr;
    std::string longName(32, 'a');
    struct Case {
        const char *name, *admin, *user;
        DWORD adminRetry, userRetry, rights;
        ULONG rc;
    } cases[] = {
        {"app", kPin, "abcdefgh", 3, 4, SECURE_USER_ACCOUNT, SAR_OK},
        {"app", kPin, kPin, 6, 6, 0xFF, SAR_APPLICATION_EXISTS},
        {"", kPin, kPin, 6, 6, 0xFF, SAR_APPLICATION_NAME_INVALID},
        {longName.c_str(), kPin, kPin, 6, 6, 0xFF, SAR_APPLICATION_NAME_INVALID},
        {"b", "12345", kPin, 6, 6, 0xFF, SAR_PIN_LEN_RANGE},
        {"b", kPin, kPin, 0, 6, 0xFF, SAR_INVALIDPARAMERR},
        {"b", kPin, kPin, 6, 6, 0x20, SAR_INVALIDPARAMERR},
        {"b", kPin, nullptr, 6, 6, 0xFF, SAR_INVALIDPARAMERR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rc, d.CreateApplication(dev, s(c.name), s(c.admin), c.adminRetry, s(c.user),
                                            c.userRetry, c.rights, &app))
            << c.name;
    // The new application has what was asked for.
    HAPPLICATION opened = open_app(dev);
    ULONG retry;
    // The counters show that both limits were stored separately: the administrator drops from 3 to
    // 2 and the user from 4 to 3. kPin counts as wrong for the user, whose PIN is "abcdefgh".
    EXPECT_EQ(SAR_PIN_INCORRECT, d.VerifyPIN(opened, ADMIN_TYPE, s("00000000"), &retry));
    EXPECT_EQ(2u, retry);
    EXPECT_EQ(SAR_PIN_INCORRECT, d.VerifyPIN(opened, USER_TYPE, s(kPin), &retry));
    EXPECT_EQ(3u, retry);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, d.CreateFile(opened, s("f"), 1, 0xFF, 0xFF));
    EXPECT_EQ(SAR_OK, login(opened, "abcdefgh"));
    EXPECT_EQ(SAR_OK, d.CreateFile(opened, s("f"), 1, 0xFF, 0xFF));

    // "app" and a1 to a7 make eight applications, so the ninth finds no room. An application left
    // over from a refused row would make this loop fail early.
    for (int i = 1; i < 8; ++i)
        ASSERT_EQ(SAR_OK, d.CreateApplication(dev, s(("a" + std::to_string(i)).c_str()), s(kPin),
                                              6, s(kPin), 6, 0xFF, &app));
    EXPECT_EQ(SAR_NO_ROOM, d.CreateApplication(dev, s("a8"), s(kPin), 6, s(kPin), 6, 0xFF, &app));
}

TEST_F(SkfApplications, ProvisionedStateHasAppAndEmptyContainer) {
    Session ses = open_session();
    ULONG retry;
    EXPECT_EQ(SAR_OK, d.VerifyPIN(ses.app, ADMIN_TYPE, s(kPin), &retry));
    EXPECT_EQ(6u, retry);
    uint8_t blob[132];
    ULONG len = sizeof blob;
    // The provisioned container exists but holds neither key pair: TRUE asks for the signing key
    // and FALSE for the encryption key.
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, d.ExportPublicKey(ses.con, TRUE, blob, &len));
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, d.ExportPublicKey(ses.con, FALSE, blob, &len));
    EXPECT_EQ(SAR_OK, authenticate(ses.dev));
}

TEST_F(SkfApplications, ContainerChecks) {
    Session ses = open_session();
    HCONTAINER con = nullptr;
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.OpenContainer(ses.app, s("nope"), &con));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.CreateContainer(ses.app, s("con"), &con));
    EXPECT_EQ(SAR_NAMELENERR, d.CreateContainer(ses.app, s(""), &con));
    EXPECT_EQ(SAR_NAMELENERR, d.CreateContainer(ses.app, s(std::string(32, 'c').c_str()), &con));
    // Without a place for the handle nothing may be created. A leftover "x" would take up a slot
    // and make the loop below fail at c7.
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.CreateContainer(ses.app, s("x"), nullptr));
    for (int i = 1; i < 8; ++i)
        ASSERT_EQ(SAR_OK, d.CreateContainer(ses.app, s(("c" + std::to_string(i)).c_str()), &con));
    // "con" and c1 to c7 fill the eight places, so one more is refused.
    EXPECT_EQ(SAR_REACH_MAX_CONTAINER_COUNT, d.CreateContainer(ses.app, s("c8"), &con));
    // A container made on one handle is seen on another.
    HAPPLICATION other = open_app(connect());
    EXPECT_EQ(SAR_OK, d.OpenContainer(other, s("c7"), &con));
}

// -- faults and counters ---------------------------------------------------------

class SkfControls : public SkfTest {};

TEST_F(SkfControls, FaultFiresOnTheNthCallOnly) {
    HAPPLICATION app = open_app(connect());
    // Both faults are set before the first login and count from the same point. The name is
    // accepted with or without the SKF_ prefix.
    ASSERT_EQ(0, d.skfdev_inject_fault("VerifyPIN", 2, SAR_DEVICE_REMOVED));
    ASSERT_EQ(0, d.skfdev_inject_fault("SKF_VerifyPIN", 3, SAR_MEMORYERR));
    EXPECT_EQ(SAR_OK, login(app));
    // The fault replaces the call, so this wrong PIN is not compared. Just the two wrong PINs
    // after the faults count, which takes the counter from 6 to 4.
    EXPECT_EQ(SAR_DEVICE_REMOVED, login(app, "00000000"));  // no attempt was made
    EXPECT_EQ(SAR_MEMORYERR, login(app));
    EXPECT_EQ(SAR_PIN_INCORRECT, login(app, "00000000"));
    ULONG retry;
    EXPECT_EQ(SAR_PIN_INCORRECT, d.VerifyPIN(app, USER_TYPE, s("00000000"), &retry));
    EXPECT_EQ(4u, retry);

    EXPECT_EQ(0, d.skfdev_inject_fault("GenRandom", 1, SAR_GENRANDERR));
    d.skfdev_clear_faults();
    uint8_t r[4];
    EXPECT_EQ(SAR_OK, d.GenRandom(connect(), r, 4));

    // Refused requests are an unknown function, call number 0, and SAR_OK, which would not be a
    // failure.
    EXPECT_EQ(-1, d.skfdev_inject_fault("NoSuchFunction", 1, SAR_FAIL));
    EXPECT_EQ(-1, d.skfdev_inject_fault("GenRandom", 0, SAR_FAIL));
    EXPECT_EQ(-1, d.skfdev_inject_fault("GenRandom", 1, SAR_OK));
}

TEST_F(SkfControls, CallCounters) {
    Session ses = open_session();
    login(ses.app);
    // open_session logs in once itself, and the explicit login makes the second call.
    EXPECT_EQ(2, d.skfdev_call_count("VerifyPIN"));
    EXPECT_EQ(1, d.skfdev_call_count("SKF_ConnectDev"));
    // A known function that was not called gives 0, while an unknown name gives -1.
    EXPECT_EQ(0, d.skfdev_call_count("ECCSignData"));
    EXPECT_EQ(-1, d.skfdev_call_count("Nothing"));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, d.GenRandom(nullptr, nullptr, 0));
    EXPECT_EQ(1, d.skfdev_call_count("GenRandom"));  // failed calls count too
    d.skfdev_reset_call_counts();
    EXPECT_EQ(0, d.skfdev_call_count("VerifyPIN"));
}

// The workers use connections and hashes of their own, so what they contend for is the library's
// shared handle and counter state. Lost updates there would show in the totals checked at the end.
TEST_F(SkfControls, ThreadsShareTheDeviceSafely) {
    auto worker = [this](int n) {
        for (int i = 0; i < n; ++i) {
            DEVHANDLE dev = nullptr;
            HANDLE hash = nullptr;
            uint8_t out[32] = {0};
            ULONG len = sizeof out;
            // A local array gives ConnectDev a writable name without a cast.
            char name[] = "skfdev0";
            // The chain stops at the first failing call. A connection may then stay open, in which
            // case the handle count below fails as well.
            if (d.ConnectDev(name, &dev) != SAR_OK ||
                d.DigestInit(dev, SGD_SM3, nullptr, nullptr, 0, &hash) != SAR_OK ||
                d.DigestUpdate(hash, out, 16) != SAR_OK ||
                d.DigestFinal(hash, out, &len) != SAR_OK || d.DisConnectDev(dev) != SAR_OK)
                ADD_FAILURE() << "call failed in a thread";
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker, 50);
    // The threads must be joined before the totals are read, and destroying a joinable std::thread
    // would terminate the program.
    for (auto &t : threads) t.join();
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_ANY));
    // Four threads with 50 rounds make 200 calls.
    EXPECT_EQ(200, d.skfdev_call_count("DigestFinal"));
}

}  // namespace
}  // namespace skftest
