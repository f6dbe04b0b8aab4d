// NVR certificate bundles: PKCS#7 SignedData made with the service
// library's P7Sign, accepted only when the stored SIP server certificate's
// key signed them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CMorvaneEx.h"
#include "MorvaneExFlags.h"
#include "cert_fixture.h"

namespace zultest {
namespace {

using p7test::Own;

// n1 || first || n2 || second, the lengths as given.
Bytes content_of(const std::string &n1, const Bytes &first, const std::string &n2, const Bytes &second) {
    const std::string s = n1 + std::string(first.begin(), first.end()) + n2 + std::string(second.begin(), second.end());
    return Bytes(s.begin(), s.end());
}

// A length field: five decimal digits.
std::string digits5(size_t n) {
    char buf[16];
    snprintf(buf, sizeof buf, "%05zu", n);
    return buf;
}

// The bundle of two certificates.
Bytes bundle_content(const Bytes &first, const Bytes &second) {
    return content_of(digits5(first.size()), first, digits5(second.size()), second);
}

// A GM SignedData of the content, signed with the PKI key and certificate
// `signer`.
Bytes signed_bundle(const Bytes &content, const std::string &signer = "sm2_leaf2") {
    const Bytes key = p7test::read_file(p7test::pki(signer + "_key.der"));
    const Bytes cert = pki_der(signer);
    MorvaneEx::CMorvaneEx service;
    unsigned char *p7 = nullptr;
    int p7Len = 0;
    EXPECT_EQ(0, service.P7Sign(key.data(), static_cast<int>(key.size()), cert.data(), static_cast<int>(cert.size()),
                                "SM3", content.data(), static_cast<int>(content.size()), MorvaneEx::FLAG_GM, &p7,
                                p7Len));
    return p7test::take(p7, p7Len);
}

class NvrBundle : public CertTest {
protected:
    const Bytes nvrSign = pki_der("nvr01_sign");
    const Bytes nvrEnc = pki_der("nvr01_enc");

    void SetUp() override {
        CertTest::SetUp();
        ASSERT_EQ(0, import_sip(sipName, pki_der("sm2_leaf2")).rc);
    }

    Logged import(Bytes p7) {
        return logged([&] {
            return zul_verify_import_NVR_P7(reinterpret_cast<char *>(bytes_of(p7)), static_cast<int>(p7.size()));
        });
    }

    bool stored(const std::string &name) {
        FILEATTRIBUTE info{};
        return file_info(name, &info) == SAR_OK;
    }

    // Nothing of the bundle is in the device, and the cache is as it was
    // (empty after the SIP import).
    void expect_nothing_stored(const std::string &name = "nvr01") {
        EXPECT_FALSE(stored(name));
        EXPECT_FALSE(stored(name + "e"));
        EXPECT_EQ(0, g_peerCertPubKey[0]);
    }
};

TEST_F(NvrBundle, SignedBySipServerIsStored) {
    const Bytes p7 = signed_bundle(bundle_content(nvrSign, nvrEnc));
    p7test::save_seed("nvr_bundle_gm", p7);
    Logged l = import(p7);
    ASSERT_EQ(0, l.rc) << l.all();
    Bytes out;
    ASSERT_EQ(0, export_sip("nvr01", &out).rc);
    EXPECT_EQ(nvrSign, out);
    ASSERT_EQ(0, export_sip("nvr01e", &out).rc);
    EXPECT_EQ(nvrEnc, out);
    // The cache holds the encryption certificate's key, under its name.
    EXPECT_EQ("nvr01e", std::string(g_peerCertFileName));
    Own<EVP_PKEY> encKey = p7test::load_key("nvr01_enc");
    const Bytes m = skftest::bytes("message of the NVR");
    EXPECT_EQ(0, verify(m, p7test::sm2_sign(encKey.get(), m), nullptr).rc);
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
}

TEST_F(NvrBundle, SignedByAnotherKeyIsRefused) {
    for (const char *signer : {"sm2_leaf", "nvr01_sign"}) {
        SCOPED_TRACE(signer);
        Logged l = import(signed_bundle(bundle_content(nvrSign, nvrEnc), signer));
        EXPECT_EQ(PARAM_ERROR, l.rc);
        EXPECT_TRUE(contains(l.out, "zul_verify_import_NVR_P7 Error, signer is not the SIP server certificate "
                                    "sipsigncer, PARAM_ERROR:-1019"))
            << l.out;
        expect_nothing_stored();
    }
}

TEST_F(NvrBundle, NoSipCertificateGivesTheDevicesCode) {
    std::string name = sipName;
    ASSERT_EQ(SAR_OK, d.DeleteFile(g_hApplication, text(name)));
    EXPECT_EQ(static_cast<int>(SAR_FILE_NOT_EXIST), import(signed_bundle(bundle_content(nvrSign, nvrEnc))).rc);
    expect_nothing_stored();
}

TEST_F(NvrBundle, SipCertificateUnderTheConfiguredName) {
    use_config("SIP_SIGN_CERT_FILE_NAME=gateway\n");
    ASSERT_EQ(0, import_sip("gateway", pki_der("sm2_leaf")).rc);
    // sipsigncer now is an ordinary file; the anchor is gateway's key.
    EXPECT_EQ(PARAM_ERROR, import(signed_bundle(bundle_content(nvrSign, nvrEnc))).rc);
    EXPECT_EQ(0, import(signed_bundle(bundle_content(nvrSign, nvrEnc), "sm2_leaf")).rc);
    EXPECT_TRUE(stored("nvr01e"));
}

TEST_F(NvrBundle, NotASignedBundle) {
    Bytes p7 = signed_bundle(bundle_content(nvrSign, nvrEnc));
    Bytes tampered = p7;
    tampered[p7.size() / 2] ^= 0x01;  // inside the content
    Logged l = import(tampered);
    EXPECT_NE(0, l.rc);
    expect_nothing_stored();
    EXPECT_EQ(PARAM_ERROR, import(Bytes()).rc);
    EXPECT_NE(0, import(Bytes(40, 0x30)).rc);
    expect_nothing_stored();
}

TEST_F(NvrBundle, Names) {
    using Attrs = std::vector<std::pair<std::string, std::string>>;
    const std::string cn30(30, 'n');
    const struct {
        const char *what;
        Attrs subject;
        std::string sipName;  // configured SIP file name
        int rc;
        std::string stored;
    } cases[] = {
        {"30 characters", {{"CN", cn30}}, "sipsigncer", 0, cn30},
        {"dots, dashes, underscores", {{"CN", "nvr-02_a.b"}}, "sipsigncer", 0, "nvr-02_a.b"},
        {"/CN= inside another attribute", {{"O", "x/CN=sipsigncer"}, {"CN", "nvr02"}}, "sipsigncer", 0, "nvr02"},
        {"31 characters", {{"CN", cn30 + "n"}}, "sipsigncer", PARAM_ERROR, ""},
        {"a slash", {{"CN", "nvr/02"}}, "sipsigncer", PARAM_ERROR, ""},
        {"a blank", {{"CN", "nvr 02"}}, "sipsigncer", PARAM_ERROR, ""},
        {"no CN", {{"O", "nvr02"}}, "sipsigncer", PARAM_ERROR, ""},
        {"the SIP name", {{"CN", "sipsigncer"}}, "sipsigncer", PARAM_ERROR, ""},
        {"CN + e the SIP name", {{"CN", "gate"}}, "gatee", PARAM_ERROR, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        use_config(("SIP_SIGN_CERT_FILE_NAME=" + c.sipName + "\n").c_str());
        ASSERT_EQ(0, import_sip(c.sipName, pki_der("sm2_leaf2")).rc);
        d.skfdev_reset_call_counts();
        Logged l = import(signed_bundle(bundle_content(make_cert(c.subject, "01"), nvrEnc)));
        EXPECT_EQ(c.rc, l.rc) << l.all();
        if (c.rc == 0) {
            EXPECT_TRUE(stored(c.stored));
            EXPECT_TRUE(stored(c.stored + "e"));
        } else {
            EXPECT_EQ(0, d.skfdev_call_count("CreateFile"));
        }
    }
}

TEST_F(NvrBundle, Lengths) {
    const auto with = content_of;
    const std::string n1 = digits5(nvrSign.size()), n2 = digits5(nvrEnc.size());
    const std::string n1Long = digits5(nvrSign.size() + nvrEnc.size() + 11), n2Long = digits5(nvrEnc.size() + 1);
    const Bytes cut(nvrSign.begin(), nvrSign.end() - 1);
    Bytes behind = with(n1, nvrSign, n2, nvrEnc);
    behind.insert(behind.end(), 3, 0);
    const struct {
        const char *what;
        Bytes content;
        int rc;
    } cases[] = {
        {"not digits", with("0x" + n1.substr(2), nvrSign, n2, nvrEnc), PARAM_ERROR},
        {"a blank", with(" " + n1.substr(1), nvrSign, n2, nvrEnc), PARAM_ERROR},
        {"first length 0", with("00000", Bytes(), n2, nvrEnc), PARAM_ERROR},
        {"second length 0", with(n1, nvrSign, "00000", Bytes()), PARAM_ERROR},
        {"first beyond the content", with(n1Long, nvrSign, n2, nvrEnc), PARAM_ERROR},
        {"second beyond the content", with(n1, nvrSign, n2Long, nvrEnc), PARAM_ERROR},
        {"second length missing", with(n1, nvrSign, "", Bytes()), PARAM_ERROR},
        {"second length cut short", with(n1, nvrSign, "001", Bytes()), PARAM_ERROR},
        {"first does not parse", bundle_content(cut, nvrEnc), GET_CERT_PUBKEY},
        {"second does not parse", bundle_content(nvrSign, Bytes(200, 0x30)), GET_CERT_PUBKEY},
        {"second without an SM2 key", bundle_content(nvrSign, pki_der("rsa_leaf")), GET_CERT_PUBKEY},
        {"bytes behind the second", behind, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logged l = import(signed_bundle(c.content));
        EXPECT_EQ(c.rc, l.rc) << l.all();
        if (c.rc != 0) {
            expect_nothing_stored();
        } else {
            EXPECT_TRUE(stored("nvr01e"));
        }
    }
}

TEST_F(NvrBundle, FailingSecondStoreLeavesNoFirstFile) {
    // The second WriteFile of the import fails.
    ASSERT_EQ(0, d.skfdev_inject_fault("WriteFile", 2, SAR_WRITEFILEERR));
    EXPECT_EQ(static_cast<int>(SAR_WRITEFILEERR), import(signed_bundle(bundle_content(nvrSign, nvrEnc))).rc);
    expect_nothing_stored();

    // The second name exists already: the exists code, and that file stays.
    ASSERT_EQ(0, set_nvr("nvr01e", nvrEnc).rc);
    const Bytes sig = p7test::sm2_sign(p7test::load_key("nvr01_enc").get(), skftest::bytes("m"));
    Logged l = import(signed_bundle(bundle_content(nvrSign, nvrEnc)));
    EXPECT_EQ(static_cast<int>(SAR_FILE_ALREADY_EXIST), l.rc) << l.all();
    EXPECT_FALSE(stored("nvr01"));
    EXPECT_TRUE(stored("nvr01e"));
    // The cache still holds the earlier file's key.
    EXPECT_EQ("nvr01e", std::string(g_peerCertFileName));
    EXPECT_EQ(0, verify(skftest::bytes("m"), sig, nullptr).rc);
}

using NvrNotBroughtUp = ZulTest;

TEST_F(NvrNotBroughtUp, NeedsAnApplication) {
    char p7[] = "0";
    EXPECT_EQ(NO_APPLICATION, logged([&] { return zul_verify_import_NVR_P7(p7, 1); }).rc);
}

}  // namespace
}  // namespace zultest
