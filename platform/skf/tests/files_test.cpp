// Application files and container certificates.

#include <string>

#include "skf_fixture.h"

namespace skftest {
namespace {

// The SKF calls take names and PINs as char *, hence the cast. Writing through the result is
// undefined for a string literal, so it suits input arguments only.
char *s(const char *text) { return const_cast<char *>(text); }

// Gives each test a connected device and an opened application; files are then named relative to
// app.
class SkfFiles : public SkfTest {
protected:
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    // Besides the framework's own call, the rights test calls this again after a device reset,
    // because it needs fresh dev and app handles for every table row.
    void SetUp() override {
        SkfTest::SetUp();
        dev = connect();
        app = open_app(dev);
    }
    // Asks for size bytes and offers a buffer of that same size, then trims out to the length the
    // call reports. Reading 100 bytes at offset 6 of a 10-byte file therefore leaves 4 bytes. Any
    // failure leaves out empty, so stale data can't satisfy a comparison.
    ULONG read(const char *name, ULONG offset, ULONG size, Bytes *out) {
        out->assign(size, 0);
        ULONG len = size;
        ULONG rc = d.ReadFile(app, s(name), offset, size, out->data(), &len);
        out->resize(rc == SAR_OK ? len : 0);
        return rc;
    }
};

// Rights are a set of roles: one matching login is enough, as the combined admin and user row
// shows. The roles don't include each other, so an admin login doesn't open a user file.
// SECURE_NEVER_ACCOUNT yields SAR_FAIL even with a login, not the "not logged in" code.
TEST_F(SkfFiles, RightsFollowTheLoginsOfTheHandle) {
    enum Login { none, user, admin };
    struct Case {
        ULONG rights;
        Login login;
        ULONG rc;
    } cases[] = {
        {SECURE_ANYONE_ACCOUNT, none, SAR_OK},
        {SECURE_USER_ACCOUNT, none, SAR_USER_NOT_LOGGED_IN},
        {SECURE_USER_ACCOUNT, user, SAR_OK},
        {SECURE_USER_ACCOUNT, admin, SAR_USER_NOT_LOGGED_IN},
        {SECURE_ADM_ACCOUNT, user, SAR_USER_NOT_LOGGED_IN},
        {SECURE_ADM_ACCOUNT, admin, SAR_OK},
        {SECURE_ADM_ACCOUNT | SECURE_USER_ACCOUNT, user, SAR_OK},
        {SECURE_NEVER_ACCOUNT, user, SAR_FAIL},
    };
    Bytes data = bytes("abcd"), got;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rights " << c.rights << " login " << c.login);
        // Rows that deny the delete leave "w" behind, and the next row creates the same names with
        // ASSERT, so the device must go back to its provisioned state first.
        ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_PROVISIONED));
        SetUp();
        // One file readable only under the rights, one writable only under them.
        ASSERT_EQ(SAR_OK, d.CreateFile(app, s("r"), 4, c.rights, SECURE_ANYONE_ACCOUNT));
        ASSERT_EQ(SAR_OK, d.CreateFile(app, s("w"), 4, SECURE_ANYONE_ACCOUNT, c.rights));
        if (c.login == user) {
            ASSERT_EQ(SAR_OK, login(app));
        } else if (c.login == admin) {
            ASSERT_EQ(SAR_OK, login(app, kPin, ADMIN_TYPE));
        }
        // The two files have crossed rights: each result that depends on the login is paired with
        // one that must succeed on the other file. Mixing up read and write rights would break one
        // of each pair.
        EXPECT_EQ(c.rc, read("r", 0, 4, &got));
        EXPECT_EQ(SAR_OK, read("w", 0, 4, &got));
        EXPECT_EQ(c.rc, d.WriteFile(app, s("w"), 0, data.data(), 4));
        EXPECT_EQ(SAR_OK, d.WriteFile(app, s("r"), 0, data.data(), 4));
        // Deleting follows the write right: "w" gives the row's code, while "r" can be deleted
        // whatever its read right.
        EXPECT_EQ(c.rc, d.DeleteFile(app, s("w")));
        EXPECT_EQ(SAR_OK, d.DeleteFile(app, s("r")));
    }
}

TEST_F(SkfFiles, CreateRightsOfTheApplication) {
    ASSERT_EQ(SAR_OK, authenticate(dev));
    HAPPLICATION guarded = nullptr;
    ASSERT_EQ(SAR_OK, d.CreateApplication(dev, s("g"), s(kPin), 6, s(kPin), 6,
                                          SECURE_USER_ACCOUNT, &guarded));
    // The file's own rights are wide open here, so the refusal can only come from the creation
    // right given to the application.
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, d.CreateFile(guarded, s("f"), 8, 0xFF, 0xFF));
    ASSERT_EQ(SAR_OK, login(guarded));
    EXPECT_EQ(SAR_OK, d.CreateFile(guarded, s("f"), 8, 0xFF, 0xFF));
    // Names are per application.
    EXPECT_EQ(SAR_OK, d.CreateFile(app, s("f"), 8, 0xFF, 0xFF));
}

TEST_F(SkfFiles, NamesRightsValuesAndExistingFiles) {
    // Name length boundary: 31 characters are accepted, 32 and 0 are refused. A null name is a
    // different error, SAR_INVALIDPARAMERR.
    std::string n31(31, 'n'), n32(32, 'n');
    EXPECT_EQ(SAR_OK, d.CreateFile(app, s("a"), 1, 0xFF, 0xFF));
    EXPECT_EQ(SAR_OK, d.CreateFile(app, s(n31.c_str()), 1, 0xFF, 0xFF));
    EXPECT_EQ(SAR_NAMELENERR, d.CreateFile(app, s(""), 1, 0xFF, 0xFF));
    EXPECT_EQ(SAR_NAMELENERR, d.CreateFile(app, s(n32.c_str()), 1, 0xFF, 0xFF));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.CreateFile(app, s("b"), 1, 0x02, 0xFF));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.CreateFile(app, nullptr, 1, 0xFF, 0xFF));

    EXPECT_EQ(SAR_FILE_ALREADY_EXIST, d.CreateFile(app, s("a"), 1, 0xFF, 0xFF));
    // The code reported for a duplicate name is switchable on the simulated device, and the
    // library must pass the card's own status through. SAR_OK is rejected as a setting, since a
    // duplicate would then look like a success.
    ASSERT_EQ(0, d.skfdev_set_file_exists_code(SKF_SW_FILE_EXISTS));
    EXPECT_EQ(static_cast<ULONG>(SKF_SW_FILE_EXISTS), d.CreateFile(app, s("a"), 1, 0xFF, 0xFF));
    EXPECT_EQ(-1, d.skfdev_set_file_exists_code(SAR_OK));

    // After the delete, each call that looks the name up must report it missing, and the name must
    // be free for a new file.
    EXPECT_EQ(SAR_OK, d.DeleteFile(app, s("a")));
    EXPECT_EQ(SAR_FILE_NOT_EXIST, d.DeleteFile(app, s("a")));
    FILEATTRIBUTE info;
    EXPECT_EQ(SAR_FILE_NOT_EXIST, d.GetFileInfo(app, s("a"), &info));
    Bytes got;
    EXPECT_EQ(SAR_FILE_NOT_EXIST, read("a", 0, 1, &got));
    EXPECT_EQ(SAR_OK, d.CreateFile(app, s("a"), 1, 0xFF, 0xFF));
}

TEST_F(SkfFiles, FixedSizeReadsAndWrites) {
    // Reading needs a user login but writing is open to anyone, so the attribute query and all the
    // writes run before login(app).
    ASSERT_EQ(SAR_OK, d.CreateFile(app, s("cert"), 10, SECURE_USER_ACCOUNT, 0xFF));
    FILEATTRIBUTE info;
    ASSERT_EQ(SAR_OK, d.GetFileInfo(app, s("cert"), &info));
    EXPECT_STREQ("cert", info.FileName);
    EXPECT_EQ(10u, info.FileSize);
    EXPECT_EQ(static_cast<ULONG>(SECURE_USER_ACCOUNT), info.ReadRights);
    EXPECT_EQ(0xFFu, info.WriteRights);
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.GetFileInfo(app, s("cert"), nullptr));

    Bytes data = bytes("0123456789");
    // Offset 1 plus 10 bytes ends at 11, past the fixed size of 10; files don't grow. Offset 11 is
    // refused even for zero bytes. 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a bounds check on a
    // 32-bit sum would let it through.
    EXPECT_EQ(SAR_INDATALENERR, d.WriteFile(app, s("cert"), 1, data.data(), 10));
    EXPECT_EQ(SAR_INDATALENERR, d.WriteFile(app, s("cert"), 11, data.data(), 0));
    EXPECT_EQ(SAR_INDATALENERR, d.WriteFile(app, s("cert"), 0xFFFFFFFF, data.data(), 2));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.WriteFile(app, s("cert"), 0, nullptr, 1));
    ASSERT_EQ(SAR_OK, d.WriteFile(app, s("cert"), 0, data.data(), 10));
    // Overwrites only the last two bytes with "01", so the expected content becomes "0123456701".
    ASSERT_EQ(SAR_OK, d.WriteFile(app, s("cert"), 8, data.data(), 2));

    ASSERT_EQ(SAR_OK, login(app));
    Bytes got;
    EXPECT_EQ(SAR_OK, read("cert", 0, 10, &got));
    EXPECT_EQ(bytes("0123456701"), got);
    EXPECT_EQ(SAR_OK, read("cert", 6, 100, &got));  // the file ends first
    EXPECT_EQ(bytes("6701"), got);
    // Offset 10 is exactly the end and reads zero bytes successfully; offset 11 lies beyond it and
    // is an error.
    EXPECT_EQ(SAR_OK, read("cert", 10, 5, &got));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(SAR_INDATALENERR, read("cert", 11, 1, &got));

    ULONG len = 0;
    EXPECT_EQ(SAR_OK, d.ReadFile(app, s("cert"), 2, 5, nullptr, &len));
    EXPECT_EQ(5u, len);
    // The 0x5a fill shows that a short buffer is left untouched while len is still raised to the 5
    // bytes needed.
    Bytes small(4, 0x5a);
    len = 4;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, d.ReadFile(app, s("cert"), 2, 5, small.data(), &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(Bytes(4, 0x5a), small);
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.ReadFile(app, s("cert"), 0, 1, small.data(), nullptr));
}

TEST_F(SkfFiles, CapacityIsSharedAndFreedByDelete) {
    d.skfdev_set_file_capacity(100);
    // 60 + 41 = 101 exceeds the capacity of 100, whereas 60 + 40 fills it exactly. The 0xFFFFFFFF
    // request would wrap to 59 in a 32-bit sum and seem to fit. A zero-size file still fits when
    // full, and deleting "a" returns its 60 bytes for "c".
    EXPECT_EQ(SAR_OK, d.CreateFile(app, s("a"), 60, 0xFF, 0xFF));
    EXPECT_EQ(SAR_NO_ROOM, d.CreateFile(app, s("b"), 41, 0xFF, 0xFF));
    EXPECT_EQ(SAR_NO_ROOM, d.CreateFile(app, s("b"), 0xFFFFFFFF, 0xFF, 0xFF));
    EXPECT_EQ(SAR_OK, d.CreateFile(app, s("b"), 40, 0xFF, 0xFF));
    EXPECT_EQ(SAR_NO_ROOM, d.CreateFile(app, s("c"), 1, 0xFF, 0xFF));
    EXPECT_EQ(SAR_OK, d.CreateFile(app, s("empty"), 0, 0xFF, 0xFF));
    EXPECT_EQ(SAR_OK, d.DeleteFile(app, s("a")));
    EXPECT_EQ(SAR_OK, d.CreateFile(app, s("c"), 60, 0xFF, 0xFF));
}

class SkfCertificates : public SkfTest {};

// TRUE selects the signing slot and FALSE the encryption slot. The encryption export is tried
// after only the signing import, so a single shared slot would be caught.
TEST_F(SkfCertificates, SigningAndEncryptionSlots) {
    Session ses = open_session(false);
    Bytes sign = bytes("signing certificate DER"), enc = bytes("encryption cert");
    ULONG len = 0;
    EXPECT_EQ(SAR_CERTNOTFOUNTERR, d.ExportCertificate(ses.con, TRUE, nullptr, &len));
    ASSERT_EQ(SAR_OK, d.ImportCertificate(ses.con, TRUE, sign.data(),
                                          static_cast<ULONG>(sign.size())));
    EXPECT_EQ(SAR_CERTNOTFOUNTERR, d.ExportCertificate(ses.con, FALSE, nullptr, &len));
    ASSERT_EQ(SAR_OK, d.ImportCertificate(ses.con, FALSE, enc.data(),
                                          static_cast<ULONG>(enc.size())));

    for (bool slot : {true, false}) {
        const Bytes &want = slot ? sign : enc;
        len = 0;
        ASSERT_EQ(SAR_OK, d.ExportCertificate(ses.con, slot, nullptr, &len));
        ASSERT_EQ(want.size(), len);
        // The buffer is two bytes larger than the certificate. Offering one byte too few must
        // change nothing but len; offering the full buffer must return the certificate's own
        // length, not the buffer's.
        Bytes got(len + 2, 0x5a);
        len -= 1;
        EXPECT_EQ(SAR_BUFFER_TOO_SMALL, d.ExportCertificate(ses.con, slot, got.data(), &len));
        EXPECT_EQ(want.size(), len);
        EXPECT_EQ(Bytes(want.size() + 2, 0x5a), got);
        len = static_cast<ULONG>(got.size());
        ASSERT_EQ(SAR_OK, d.ExportCertificate(ses.con, slot, got.data(), &len));
        got.resize(len);
        EXPECT_EQ(want, got);
    }
    // Another handle on the container sees the same certificates.
    HCONTAINER other = open_container(open_app(connect()));
    len = 0;
    EXPECT_EQ(SAR_OK, d.ExportCertificate(other, TRUE, nullptr, &len));
    EXPECT_EQ(sign.size(), len);

    EXPECT_EQ(SAR_INDATALENERR, d.ImportCertificate(ses.con, TRUE, sign.data(), 0));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.ImportCertificate(ses.con, TRUE, nullptr, 4));
    Bytes huge(8193, 0x30);
    EXPECT_EQ(SAR_INDATALENERR, d.ImportCertificate(ses.con, TRUE, huge.data(), 8193));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.ExportCertificate(ses.con, TRUE, nullptr, nullptr));
}

}  // namespace
}  // namespace skftest
