// Part of the allocator program (sm2_alloc_test.cpp installs an OpenSSL
// allocator whose blocks free() would reject): the PFX functions, the
// certificate bundle reader and the PKCS#10 maker hand out plain malloc
// buffers, before and after CMorvaneEx::Init.

#include <gtest/gtest.h>

#include <cstdlib>

#include "CMorvaneEx.h"
#include "p7_test_util.h"
#include "sm_wrapper.h"

namespace {

using p7test::Bytes;
using p7test::pki;
using p7test::read_file;

// Gen's buffer is the input of Parse, so one pass covers three outputs: the PFX, the certificate
// and the key.
void pfx_round_trip() {
    const Bytes cert = read_file(pki("rsa_leaf.der")), key = read_file(pki("rsa_leaf_key.der"));
    unsigned char *pfx = nullptr;
    int pfxLen = 0;
    // A failing ASSERT leaves only this helper; the test goes on with the next one.
    ASSERT_EQ(0, EVP_GenPFXFromCertAndKey(cert.data(), static_cast<int>(cert.size()), key.data(),
                                          static_cast<int>(key.size()), &pfx, &pfxLen, "pass"));
    unsigned char *certOut = nullptr, *keyOut = nullptr;
    int certLen = 0, keyLen = 0;
    EXPECT_EQ(0, EVP_ParsePFXToCertAndKey(&certOut, &certLen, &keyOut, &keyLen, pfx, pfxLen, "pass"));
    // When Parse fails, certOut and keyOut are NULL, which free() accepts, so the check above need
    // not be fatal and pfx is still released.
    std::free(pfx);
    std::free(certOut);
    std::free(keyOut);
}

void bundle_outputs() {
    MorvaneEx::CMorvaneEx m;
    const Bytes p7b = read_file(pki("bundle_chain.p7b"));
    unsigned char *user = nullptr, *issuer = nullptr;
    int userLen = 0, issuerLen = 0;
    ASSERT_EQ(0, m.GetPubCertAndRootCertFromP7B(p7b.data(), static_cast<int>(p7b.size()), &user, userLen,
                                                &issuer, issuerLen));
    std::free(user);
    std::free(issuer);
}

void pkcs10_outputs() {
    MorvaneEx::CMorvaneEx m;
    const unsigned char cn[] = "cam01";
    char *key = nullptr;
    unsigned char *req = nullptr;
    int keyLen = 0, reqLen = 0;
    // 5 counts the letters of cam01 and leaves out the NUL that ends the array.
    ASSERT_EQ(0, m.GMCreatePKCS10(cn, 5, &key, keyLen, &req, reqLen));
    std::free(key);
    std::free(req);
}

TEST(OutputAllocation, PfxBundleAndRequestOutputsAreMallocBuffers) {
    pfx_round_trip();
    bundle_outputs();
    pkcs10_outputs();
    // The second round runs between Init and Final, so it covers the state in which Init has
    // already done its set-up.
    ASSERT_EQ(0, MorvaneEx::CMorvaneEx::Init());
    pfx_round_trip();
    bundle_outputs();
    pkcs10_outputs();
    EXPECT_EQ(0, MorvaneEx::CMorvaneEx::Final());
}

}  // namespace
