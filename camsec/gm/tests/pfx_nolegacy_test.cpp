// PKCS#12 PFX without OpenSSL's legacy module (OPENSSL_MODULES points at a
// folder that does not exist, set by the test's CMake): RC2 is missing, so
// writing fails and an RC2 safe does not open, while AES files still parse.

#include "sm_wrapper.h"

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include "p7_test_util.h"

namespace {

using p7test::Bytes;
using p7test::pki;
using p7test::read_file;

TEST(PfxWithoutLegacy, TheModuleIsReallyMissing) {
    OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
    ASSERT_NE(nullptr, ctx);
    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(ctx, "legacy");
    EXPECT_EQ(nullptr, legacy);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    OSSL_LIB_CTX_free(ctx);
    ERR_clear_error();
}

TEST(PfxWithoutLegacy, GenFailsAtTheCertificateSafe) {
    const Bytes cert = read_file(pki("rsa_leaf.der")), key = read_file(pki("rsa_leaf_key.der"));
    unsigned char *pfx = nullptr;
    int len = 0;
    EXPECT_EQ(GM_ERR_PFX_ADD, EVP_GenPFXFromCertAndKey(cert.data(), static_cast<int>(cert.size()), key.data(),
                                                       static_cast<int>(key.size()), &pfx, &len, "camsec-test"));
    EXPECT_EQ(nullptr, pfx);
    ERR_clear_error();
}

TEST(PfxWithoutLegacy, ParseOpensAesButNotRc2) {
    struct Case {
        const char *file;
        int rc;
    };
    for (const Case &c : {Case{"rsa_leaf_legacy.p12", GM_ERR_PFX_ENCRYPTED_DATA}, Case{"rsa_leaf_aes.p12", 0}}) {
        SCOPED_TRACE(c.file);
        const Bytes pfx = read_file(pki(c.file));
        unsigned char *cert = nullptr, *key = nullptr;
        int certLen = 0, keyLen = 0;
        EXPECT_EQ(c.rc, EVP_ParsePFXToCertAndKey(&cert, &certLen, &key, &keyLen, pfx.data(),
                                                 static_cast<int>(pfx.size()), "camsec-test"));
        EXPECT_EQ(c.rc == 0, cert != nullptr);
        EXPECT_EQ(c.rc == 0, key != nullptr);
        if (c.rc == 0) {
            EXPECT_EQ(read_file(pki("rsa_leaf.der")), Bytes(cert, cert + certLen));
        }
        std::free(cert);
        std::free(key);
    }
    ERR_clear_error();
}

}  // namespace
