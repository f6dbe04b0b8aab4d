// The camera's own certificates, SIP and NVR certificate files with their
// rights, and the certificate ID.

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cert_fixture.h"

namespace zultest {
namespace {

using Certificates = CertTest;

TEST_F(Certificates, OwnCertificatesRoundTrip) {
    const struct {
        int sign;
        const char *name;
    } cases[] = {{1, "sm2_leaf"}, {0, "sm2_leaf2"}};
    for (const auto &c : cases) {
        Bytes der = pki_der(c.name);
        ASSERT_EQ(0, logged([&] {
                         return zul_importCert(nullptr, c.sign, der.data(), static_cast<unsigned>(der.size()));
                     }).rc);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char *out = nullptr;
        unsigned int len = 0;
        Logged l = logged([&] { return zul_exportCert(nullptr, c.sign, &out, &len); });
        ASSERT_EQ(0, l.rc) << l.all();
        EXPECT_EQ(pki_der(c.name), Bytes(out, out + len));
        zul_free(out);
    }
}

TEST_F(Certificates, ExportWithoutCertificateGivesDeviceCode) {
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    unsigned int len = 7;
    EXPECT_EQ(static_cast<int>(SAR_CERTNOTFOUNTERR), logged([&] { return zul_exportCert(nullptr, 1, &out, &len); }).rc);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, len);
}

TEST_F(Certificates, SipFileImportedTwiceKeepsTheSecond) {
    ASSERT_EQ(0, import_sip(sipName, pki_der("sm2_leaf")).rc);
    Logged again = import_sip(sipName, pki_der("sm2_leaf2"));
    ASSERT_EQ(0, again.rc) << again.all();
    Bytes out;
    ASSERT_EQ(0, export_sip(sipName, &out).rc);
    EXPECT_EQ(pki_der("sm2_leaf2"), out);

    // Anyone reads the trust anchor; only the logged-in user replaces it.
    FILEATTRIBUTE info{};
    ASSERT_EQ(SAR_OK, file_info(sipName, &info));
    EXPECT_EQ(static_cast<ULONG>(SECURE_ANYONE_ACCOUNT), info.ReadRights);
    EXPECT_EQ(static_cast<ULONG>(SECURE_USER_ACCOUNT), info.WriteRights);
}

TEST_F(Certificates, SipFileReplacedUnderTheDevicesOtherExistsCode) {
    ASSERT_EQ(0, d.skfdev_set_file_exists_code(SKF_SW_FILE_EXISTS));
    ASSERT_EQ(0, import_sip(sipName, pki_der("sm2_leaf")).rc);
    ASSERT_EQ(0, import_sip(sipName, pki_der("sm2_leaf2")).rc);
    Bytes out;
    ASSERT_EQ(0, export_sip(sipName, &out).rc);
    EXPECT_EQ(pki_der("sm2_leaf2"), out);
}

TEST_F(Certificates, NvrNameStoredTwiceGivesTheExistsCode) {
    for (ULONG code : {static_cast<ULONG>(SAR_FILE_ALREADY_EXIST), static_cast<ULONG>(SKF_SW_FILE_EXISTS)}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(0, d.skfdev_set_file_exists_code(code));
        const std::string name = "nvr" + std::to_string(code);
        ASSERT_EQ(0, set_nvr(name, pki_der("nvr01_sign")).rc);
        EXPECT_EQ(static_cast<int>(code), set_nvr(name, pki_der("nvr01_enc")).rc);
        Bytes out;
        ASSERT_EQ(0, export_sip(name, &out).rc);
        EXPECT_EQ(pki_der("nvr01_sign"), out);
    }
}

TEST_F(Certificates, NvrFileHasUserRights) {
    ASSERT_EQ(0, set_nvr("nvr01", pki_der("nvr01_sign")).rc);
    FILEATTRIBUTE info{};
    ASSERT_EQ(SAR_OK, file_info("nvr01", &info));
    EXPECT_EQ(static_cast<ULONG>(SECURE_USER_ACCOUNT), info.ReadRights);
    EXPECT_EQ(static_cast<ULONG>(SECURE_USER_ACCOUNT), info.WriteRights);
    Bytes out;
    ASSERT_EQ(0, export_sip("nvr01", &out).rc);
    EXPECT_EQ(pki_der("nvr01_sign"), out);
}

TEST_F(Certificates, ReadRightsWithoutTheUserBitAreRefused) {
    for (ULONG rights : {static_cast<ULONG>(SECURE_ADM_ACCOUNT), static_cast<ULONG>(SECURE_NEVER_ACCOUNT)}) {
        SCOPED_TRACE(rights);
        std::string name = "rights" + std::to_string(rights);
        ASSERT_EQ(SAR_OK, d.CreateFile(g_hApplication, text(name), 10, rights, SECURE_ANYONE_ACCOUNT));
        Bytes out;
        Logged l = export_sip(name, &out);
        EXPECT_EQ(RIGHT_KEY_FILE, l.rc);
        EXPECT_TRUE(contains(l.out, "RIGHT_KEY_FILE:-1003")) << l.out;
        EXPECT_EQ(0, d.skfdev_call_count("ReadFile"));
    }
}

TEST_F(Certificates, ZeroByteFileReadsAsZeroBytes) {
    std::string name = "empty";
    ASSERT_EQ(SAR_OK, d.CreateFile(g_hApplication, text(name), 0, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT));
    unsigned char *der = nullptr;
    int len = -1;
    ASSERT_EQ(0, logged([&] { return zul_exportSipCert(nullptr, text(name), &der, &len); }).rc);
    EXPECT_EQ(0, len);
    zul_free(der);
}

TEST_F(Certificates, MissingFileGivesDeviceCode) {
    Bytes out;
    EXPECT_EQ(static_cast<int>(SAR_FILE_NOT_EXIST), export_sip("nosuchfile", &out).rc);
}

TEST_F(Certificates, FailedWriteLeavesNoFile) {
    // A first import, and a replacement after delete-and-create.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            ASSERT_EQ(0, import_sip(sipName, pki_der("sm2_leaf")).rc);
        }
        ASSERT_EQ(0, d.skfdev_inject_fault("WriteFile", 1, SAR_WRITEFILEERR));
        EXPECT_EQ(static_cast<int>(SAR_WRITEFILEERR), import_sip(sipName, pki_der("sm2_leaf2")).rc);
        FILEATTRIBUTE info{};
        EXPECT_EQ(SAR_FILE_NOT_EXIST, file_info(sipName, &info));
    }
    ASSERT_EQ(0, d.skfdev_inject_fault("WriteFile", 1, SAR_WRITEFILEERR));
    EXPECT_EQ(static_cast<int>(SAR_WRITEFILEERR), set_nvr("nvr01", pki_der("nvr01_sign")).rc);
    FILEATTRIBUTE info{};
    EXPECT_EQ(SAR_FILE_NOT_EXIST, file_info("nvr01", &info));
}

TEST_F(Certificates, NvrCertificateIsParsedBeforeTheFileIsMade) {
    const struct {
        const char *what;
        Bytes der;
    } cases[] = {
        {"junk", Bytes(300, 0x30)},
        {"RSA certificate", pki_der("rsa_leaf")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        d.skfdev_reset_call_counts();
        Logged l = set_nvr("nvr01", c.der);
        EXPECT_EQ(GET_CERT_PUBKEY, l.rc) << l.all();
        EXPECT_EQ(0, d.skfdev_call_count("CreateFile"));
    }
}

TEST_F(Certificates, CallerGivenNames) {
    const std::string longest(31, 'n');
    const struct {
        std::string name;
        int rc;
    } cases[] = {
        {longest, 0},
        {longest + "n", PARAM_ERROR},
        {"", PARAM_ERROR},
        {sipName, PARAM_ERROR},  // the trust anchor is not an NVR's file
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        d.skfdev_reset_call_counts();
        EXPECT_EQ(c.rc, set_nvr(c.name, pki_der("nvr01_sign")).rc);
        if (c.rc != 0) {
            EXPECT_EQ(0, d.skfdev_call_count("CreateFile"));
        }
        if (c.name == sipName) continue;
        Bytes out;
        EXPECT_EQ(c.rc == 0 ? 0 : PARAM_ERROR, export_sip(c.name, &out).rc);
        EXPECT_EQ(c.rc == 0 ? 0 : PARAM_ERROR, import_sip(c.name, pki_der("sm2_leaf")).rc);
    }
}

TEST_F(Certificates, NullOutputsAndNegativeLengths) {
    unsigned char *der = nullptr;
    unsigned int ulen = 0;
    int len = 0;
    std::string name = sipName;
    Bytes cert = pki_der("sm2_leaf");
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        {"zul_exportCert der", [&] { return zul_exportCert(nullptr, 1, nullptr, &ulen); }},
        {"zul_exportCert len", [&] { return zul_exportCert(nullptr, 1, &der, nullptr); }},
        {"zul_getSelfCert", [&] { return zul_getSelfCert(nullptr, 1, nullptr, nullptr); }},
        {"zul_exportSipCert der", [&] { return zul_exportSipCert(nullptr, text(name), nullptr, &len); }},
        {"zul_exportSipCert len", [&] { return zul_exportSipCert(nullptr, text(name), &der, nullptr); }},
        {"zul_exportSipCert name", [&] { return zul_exportSipCert(nullptr, nullptr, &der, &len); }},
        {"zul_getCertOID", [&] { return zul_getCertOID(nullptr, 1, nullptr); }},
        {"zul_getCertOIDStr", [&] { return zul_getCertOIDStr(nullptr, 1, nullptr); }},
        {"zul_importCert", [&] { return zul_importCert(nullptr, 1, nullptr, 10); }},
        {"zul_importSipCert len", [&] { return zul_importSipCert(nullptr, text(name), cert.data(), -1); }},
        {"zul_importSipCert der", [&] { return zul_importSipCert(nullptr, text(name), nullptr, 10); }},
        {"zul_SetNVR_Cert len", [&] { return zul_SetNVR_Cert(text(name), cert.data(), -1); }},
        {"zul_verifyUseSIPCert len", [&] { return zul_verifyUseSIPCert(nullptr, cert.data(), -1, cert.data(), 70, nullptr); }},
        {"zul_verifyUseSIPCert sigLen", [&] { return zul_verifyUseSIPCert(nullptr, cert.data(), 1, cert.data(), -1, nullptr); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.first);
        d.skfdev_reset_call_counts();
        EXPECT_EQ(PARAM_ERROR, logged(c.second).rc);
        EXPECT_EQ(0, d.skfdev_call_count("VerifyPIN"));
    }
}

// ---- the certificate ID ---------------------------------------------------------

class CertificateId : public CertTest {
protected:
    // zul_getCertOID and zul_getCertOIDStr of the own signing certificate.
    int id_of(Bytes cert, Bytes *id, std::string *idText) {
        EXPECT_EQ(0, logged([&] {
                         return zul_importCert(nullptr, 1, cert.data(), static_cast<unsigned>(cert.size()));
                     }).rc);
        unsigned char out[19];
        memset(out, 0xEE, sizeof out);
        char textOut[40];
        memset(textOut, 'Z', sizeof textOut);
        const int rc = logged([&] { return zul_getCertOID(nullptr, 1, out); }).rc;
        EXPECT_EQ(rc, logged([&] { return zul_getCertOIDStr(nullptr, 1, textOut); }).rc);
        if (rc == 0) {
            id->assign(out, out + sizeof out);
            EXPECT_EQ('Z', textOut[39]);  // 39 bytes written, no more
            idText->assign(textOut);
        }
        return rc;
    }
};

TEST_F(CertificateId, ExampleOfStLLAndSerial) {
    Bytes id;
    std::string idText;
    ASSERT_EQ(0, id_of(pki_der("sm2_id"), &id, &idText));
    Bytes expected = from_hex("1101021234");
    expected.resize(19, 0);
    EXPECT_EQ(expected, id);
    EXPECT_EQ("1101021234", idText);
}

TEST_F(CertificateId, SubjectsAndSerials) {
    using Attrs = std::vector<std::pair<std::string, std::string>>;
    const Attrs good = {{"C", "CN"}, {"ST", "42"}, {"L", "07"}, {"L", "99"}, {"CN", "cam"}};
    const struct {
        const char *what;
        Attrs subject;
        std::string serial;
        int rc;
        std::string idText;
    } cases[] = {
        {"16 serial octets", good, "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0, "420799" + std::string("7F") + std::string(30, 'F')},
        {"serial 0", good, "0", 0, "42079900"},
        {"top bit keeps its 00", good, "80AB", 0, "4207990080AB"},
        {"third L ignored", {{"ST", "42"}, {"L", "07"}, {"L", "99"}, {"L", "55"}}, "01", 0, "42079901"},
        {"17 serial octets", good, "0102030405060708090A0B0C0D0E0F1011", PARAM_ERROR, ""},
        {"16 octets and a sign octet", good, "80000000000000000000000000000000", PARAM_ERROR, ""},
        {"no ST", {{"L", "07"}, {"L", "99"}}, "01", PARAM_ERROR, ""},
        {"one L", {{"ST", "42"}, {"L", "07"}}, "01", PARAM_ERROR, ""},
        {"ST of one digit", {{"ST", "4"}, {"L", "07"}, {"L", "99"}}, "01", PARAM_ERROR, ""},
        {"ST of three digits", {{"ST", "421"}, {"L", "07"}, {"L", "99"}}, "01", PARAM_ERROR, ""},
        {"L not decimal", {{"ST", "42"}, {"L", "0A"}, {"L", "99"}}, "01", PARAM_ERROR, ""},
        {"L of three digits", {{"ST", "42"}, {"L", "07"}, {"L", "999"}}, "01", PARAM_ERROR, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes id;
        std::string idText;
        EXPECT_EQ(c.rc, id_of(make_cert(c.subject, c.serial), &id, &idText));
        if (c.rc == 0) {
            EXPECT_EQ(c.idText, idText);
            EXPECT_EQ(from_hex(c.idText), Bytes(id.begin(), id.begin() + c.idText.size() / 2));
            EXPECT_EQ(Bytes(19 - c.idText.size() / 2, 0), Bytes(id.begin() + c.idText.size() / 2, id.end()));
        }
    }
}

TEST_F(CertificateId, CertificateThatDoesNotParse) {
    Bytes id;
    std::string idText;
    EXPECT_EQ(MALLOC_HASH, id_of(Bytes(100, 0x5A), &id, &idText));
}

// ---- before zul_init --------------------------------------------------------------

using NotBroughtUp = ZulTest;

TEST_F(NotBroughtUp, CertificateFunctionsNeedInit) {
    unsigned char *der = nullptr;
    unsigned int ulen = 0;
    int len = 0;
    std::string name = "sipsigncer";
    unsigned char buf[80] = {};
    char textOut[39];
    const std::vector<std::pair<int, std::function<int()>>> calls = {
        {NOT_INIT, [&] { return zul_getSelfCert(nullptr, 1, &der, &ulen); }},
        {NOT_INIT, [&] { return zul_getSipSignCert(nullptr, &der, &len, text(name)); }},
        {NOT_INIT, [&] { return zul_EVP_SM2P1Verify(buf, 1, buf, 70, text(name)); }},
        {NOT_INIT, [&] { return zul_exportCert(nullptr, 1, &der, &ulen); }},
        {NOT_INIT, [&] { return zul_importCert(nullptr, 1, buf, 10); }},
        {NOT_INIT, [&] { return zul_exportSipCert(nullptr, text(name), &der, &len); }},
        {NOT_INIT, [&] { return zul_importSipCert(nullptr, text(name), buf, 10); }},
        {NOT_INIT, [&] { return zul_verifyUseSIPCert(nullptr, buf, 1, buf, 70, text(name)); }},
        {NOT_INIT, [&] { return zul_getCertOID(nullptr, 1, buf); }},
        {NOT_INIT, [&] { return zul_getCertOIDStr(nullptr, 1, textOut); }},
        {NO_APPLICATION, [&] { return zul_SetNVR_Cert(text(name), buf, 10); }},
    };
    for (const auto &c : calls) {
        Logged l = logged(c.second);
        EXPECT_EQ(c.first, l.rc) << l.all();
    }
    EXPECT_EQ(0, open_handles());
}

}  // namespace
}  // namespace zultest
