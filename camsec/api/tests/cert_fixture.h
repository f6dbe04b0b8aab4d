#ifndef CAMSEC_API_TESTS_CERT_FIXTURE_H
#define CAMSEC_API_TESTS_CERT_FIXTURE_H

// The certificate tests' fixture: a brought-up software device, the test
// PKI (sm2_leaf2 is the SIP server, nvr01_sign / nvr01_enc the NVR) and
// short wrappers of the certificate functions that capture their log.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "p7_test_util.h"
#include "zul_fixture.h"

namespace zultest {

inline Bytes pki_der(const std::string &name) { return p7test::read_file(p7test::pki(name + ".der")); }

inline char *text(std::string &s) { return &s[0]; }
inline unsigned char *bytes_of(Bytes &b) { return b.empty() ? nullptr : b.data(); }

struct OpenSslFree {
    void operator()(X509 *x) const { X509_free(x); }
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
    void operator()(BIGNUM *b) const { BN_free(b); }
};

// A self-signed certificate of a new SM2 key with the given subject
// attributes (short names and values) and serial (hex).
inline Bytes make_cert(const std::vector<std::pair<std::string, std::string>> &subject, const std::string &serialHex) {
    std::unique_ptr<EVP_PKEY, OpenSslFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    std::unique_ptr<X509, OpenSslFree> x(X509_new());
    BIGNUM *bn = nullptr;
    EXPECT_GT(BN_hex2bn(&bn, serialHex.c_str()), 0);
    std::unique_ptr<BIGNUM, OpenSslFree> serial(bn);
    EXPECT_NE(nullptr, BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x.get())));
    EXPECT_EQ(1, X509_set_version(x.get(), 2));
    X509_NAME *name = X509_get_subject_name(x.get());
    for (const auto &a : subject)
        EXPECT_EQ(1, X509_NAME_add_entry_by_txt(name, a.first.c_str(), MBSTRING_ASC,
                                                reinterpret_cast<const unsigned char *>(a.second.c_str()), -1, -1, 0));
    EXPECT_EQ(1, X509_set_issuer_name(x.get(), name));
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    EXPECT_EQ(1, X509_set_pubkey(x.get(), key.get()));
    EXPECT_GT(X509_sign(x.get(), key.get(), EVP_sm3()), 0);
    unsigned char *der = nullptr;
    const int n = i2d_X509(x.get(), &der);
    EXPECT_GT(n, 0);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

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
