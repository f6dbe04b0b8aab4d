#ifndef CAMSEC_API_TESTS_CERT_FIXTURE_H
#define CAMSEC_API_TESTS_CERT_FIXTURE_H

// The certificate tests' fixture: a brought-up software device, the test
// PKI (sm2_leaf2 is the SIP server, nvr01_sign / nvr01_enc the NVR) and
// short wrappers of the certificate functions that capture their log.

#include <openssl/x509.h>

#include <string>

#include "p7_test_util.h"
#include "zul_fixture.h"

namespace zultest {

inline Bytes pki_der(const std::string &name) { return p7test::read_file(p7test::pki(name + ".der")); }

inline char *text(std::string &s) { return &s[0]; }
inline unsigned char *bytes_of(Bytes &b) { return b.empty() ? nullptr : b.data(); }

class CertTest : public ZulTest {
protected:
    std::string sipName = "sipsigncer";

    void SetUp() override {
        ZulTest::SetUp();
        bring_up();
    }

    Logged import_sip(std::string name, Bytes der) {
        return logged([&] {
            return zul_importSipCert(nullptr, text(name), bytes_of(der), static_cast<int>(der.size()));
        });
    }

    Logged set_nvr(std::string name, Bytes der) {
        return logged([&] { return zul_SetNVR_Cert(text(name), bytes_of(der), static_cast<int>(der.size())); });
    }

    // The file's contents through zul_exportSipCert (cleared on failure).
    Logged export_sip(std::string name, Bytes *out) {
        unsigned char *der = nullptr;
        int len = -1;
        Logged l = logged([&] { return zul_exportSipCert(nullptr, text(name), &der, &len); });
        out->assign(der, der + (der && len > 0 ? len : 0));
        if (l.rc != 0) {
            EXPECT_EQ(nullptr, der);
        }
        zul_free(der);
        return l;
    }

    // The device's answer to GetFileInfo on the application.
    ULONG file_info(std::string name, FILEATTRIBUTE *info) { return d.GetFileInfo(g_hApplication, text(name), info); }

    Logged verify(Bytes data, Bytes sig, const char *file) {
        std::string name = file ? file : "";
        return logged([&] {
            return zul_verifyUseSIPCert(nullptr, bytes_of(data), static_cast<int>(data.size()), bytes_of(sig),
                                        static_cast<int>(sig.size()), file ? text(name) : nullptr);
        });
    }
};

}  // namespace zultest

#endif
