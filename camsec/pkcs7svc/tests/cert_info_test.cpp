// The certificate routines over the test PKI, and the PKI's key files
// against their certificates.

#include "cert_info.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "p7_test_util.h"
#include "sm2_asn1.h"

namespace {

using namespace p7test;
namespace cert = MorvaneEx::cert;

struct KindCase {
    const char *name;
    int rc;
    cert::KeyKind kind;
};

// The kind follows the subject key, not the issuer's signature algorithm.
const KindCase kKinds[] = {
    {"sm2_root", MORVANE_OK, cert::KEY_GM},
    {"sm2_inter", MORVANE_OK, cert::KEY_GM},
    {"sm2_leaf", MORVANE_OK, cert::KEY_GM},
    {"sm2_nodistid", MORVANE_OK, cert::KEY_GM},
    {"sm2_rsaca_leaf", MORVANE_OK, cert::KEY_GM},
    {"rsa_root", MORVANE_OK, cert::KEY_RSA},
    {"rsa_leaf", MORVANE_OK, cert::KEY_RSA},
    {"p256_leaf", MORVANE_ERR_CERT_FLAG, cert::KEY_GM},
};

TEST(CertInfo, KeyKindFollowsTheSubjectKey) {
    for (const KindCase &c : kKinds) {
        SCOPED_TRACE(c.name);
        Own<X509> x = load_cert(c.name);
        cert::KeyKind kind = cert::KEY_RSA;
        ASSERT_EQ(c.rc, cert::key_kind(x.get(), &kind));
        if (c.rc != MORVANE_OK) {
            EXPECT_EQ(MORVANE_ERR_CERT_FLAG, cert::check_kind(x.get(), true));
            EXPECT_EQ(MORVANE_ERR_CERT_FLAG, cert::check_kind(x.get(), false));
            continue;
        }
        EXPECT_EQ(c.kind, kind);
        const bool gm = c.kind == cert::KEY_GM;
        EXPECT_EQ(MORVANE_OK, cert::check_kind(x.get(), gm));
        EXPECT_EQ(MORVANE_ERR_CERT_FLAG, cert::check_kind(x.get(), !gm));
    }
    cert::KeyKind kind;
    EXPECT_EQ(MORVANE_ERR_X509_NULL, cert::key_kind(nullptr, &kind));
}

TEST(CertInfo, IssuerSerialAndModulus) {
    Own<X509> leaf = load_cert("rsa_leaf");
    MorvaneEx::der::Buf serial, issuer, der;
    ASSERT_EQ(MORVANE_OK, cert::serial_der(leaf.get(), &serial));
    // 0x80AB has its top bit set: the INTEGER keeps its 00 octet.
    EXPECT_EQ((Bytes{0x02, 0x03, 0x00, 0x80, 0xAB}), Bytes(serial.data(), serial.data() + serial.len));

    ASSERT_EQ(MORVANE_OK, cert::issuer_der(leaf.get(), &issuer));
    Own<X509> root = load_cert("rsa_root");
    unsigned char *subject = nullptr;
    const int n = i2d_X509_NAME(X509_get_subject_name(root.get()), &subject);
    EXPECT_EQ(Bytes(subject, subject + n), Bytes(issuer.data(), issuer.data() + issuer.len));
    OPENSSL_free(subject);

    ASSERT_EQ(MORVANE_OK, cert::cert_der(leaf.get(), &der));
    EXPECT_EQ(read_file(pki("rsa_leaf.der")), Bytes(der.data(), der.data() + der.len));

    int bytes = 0;
    ASSERT_EQ(MORVANE_OK, cert::rsa_modulus_bytes(leaf.get(), &bytes));
    EXPECT_EQ(256, bytes);
    EXPECT_EQ(MORVANE_ERR_CERT_FLAG, cert::rsa_modulus_bytes(load_cert("sm2_leaf").get(), &bytes));

    EXPECT_EQ(MORVANE_ERR_X509_NULL, cert::serial_der(nullptr, &serial));
    EXPECT_EQ(MORVANE_ERR_X509_NULL, cert::issuer_der(nullptr, &issuer));
    EXPECT_EQ(MORVANE_ERR_X509_NULL, cert::cert_der(nullptr, &der));
}

// Each key file belongs to its certificate: the PKCS#8 PEM and the RSA DER
// by OpenSSL's own check, the SM2_PRIVKEY record by its public point.
TEST(TestPki, KeyFilesMatchTheirCertificates) {
    const char *const kRsa[] = {"rsa_root", "rsa_leaf", "rsa_leaf2"};
    const char *const kSm2[] = {"sm2_root", "sm2_inter", "sm2_leaf", "sm2_leaf2", "sm2_nodistid",
                                "sm2_expired", "sm2_notyet", "sm2_revoked", "sm2_rsaca_leaf"};
    for (const char *name : kRsa) {
        SCOPED_TRACE(name);
        Own<X509> x = load_cert(name);
        EXPECT_EQ(1, X509_check_private_key(x.get(), load_key(name).get()));
        const Bytes der = read_file(pki(std::string(name) + "_key.der"));
        const unsigned char *p = der.data();
        Own<EVP_PKEY> k(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_NE(nullptr, k);
        EXPECT_EQ(1, X509_check_private_key(x.get(), k.get()));
    }
    for (const char *name : kSm2) {
        SCOPED_TRACE(name);
        Own<X509> x = load_cert(name);
        EXPECT_EQ(1, X509_check_private_key(x.get(), load_key(name).get()));
        const Bytes der = read_file(pki(std::string(name) + "_key.der"));
        const unsigned char *p = der.data();
        SM2_PRIVKEY *rec = d2i_SM2_PRIVKEY(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(nullptr, rec);
        EXPECT_EQ(der.data() + der.size(), p);
        EXPECT_EQ(1, ASN1_INTEGER_get(rec->version));
        EXPECT_LE(ASN1_STRING_length(rec->priv_key), 32);
        unsigned char pub[65];
        size_t publen = 0;
        ASSERT_EQ(1, EVP_PKEY_get_octet_string_param(X509_get0_pubkey(x.get()), "pub", pub,
                                                     sizeof pub, &publen));
        ASSERT_EQ(65u, publen);
        ASSERT_EQ(64, ASN1_STRING_length(rec->pub_key));
        EXPECT_EQ(0, std::memcmp(pub + 1, ASN1_STRING_get0_data(rec->pub_key), 64));
        SM2_PRIVKEY_free(rec);
    }
}

}  // namespace
