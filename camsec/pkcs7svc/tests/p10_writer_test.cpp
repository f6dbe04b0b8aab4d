// PKCS#10 requests with a common-name-only subject: the exact Name, SM2 and
// RSA requests signed by OpenSSL and read back by OpenSSL (and, natively,
// by its asn1parse).

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>

#include "CP7Dispose.h"
#include "morvane_test_util.h"
#include "p7_test_util.h"

namespace p7test {
namespace {

using MorvaneEx::CP7Dispose;

// Builds certification requests in two passes and lets OpenSSL judge the result. The first pass
// yields the part to be signed, OpenSSL signs it, and the second pass gets the same name and key
// plus that signature to form the whole request. The request is then parsed, verified and searched
// for its subject. Separate tests pin the bytes of the name and the result codes for missing
// arguments.
const unsigned char kCn[] = "cam1";

// Lets unique_ptr release the request even when an ASSERT leaves the function early.
struct ReqFree {
    void operator()(X509_REQ *r) const { X509_REQ_free(r); }
};

// The public key bytes a request carries: 04 || x || y for SM2, the
// RSAPublicKey DER for RSA.
Bytes key_bytes(EVP_PKEY *key) {
    // A null pointer makes i2d_PublicKey allocate the buffer, which is why OPENSSL_free releases
    // it.
    unsigned char *p = nullptr;
    const int n = i2d_PublicKey(key, &p);
    EXPECT_GT(n, 0);
    // A failed encoding gives an empty vector instead of a negative range.
    Bytes b(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return b;
}

// Builds, signs with OpenSSL and reads back a request; checks OpenSSL's
// verdict on its signature and its subject.
void round_trip(EVP_PKEY *key, bool sm2) {
    CP7Dispose p7;
    const Bytes pub = key_bytes(key);
    unsigned char *out = nullptr;
    int len = 0;
    // The length 4 leaves out the terminator that kCn also holds.
    ASSERT_EQ(0, p7.PackageCertificationRequestInfo(kCn, 4, pub.data(), static_cast<int>(pub.size()), &out, len, sm2));
    const Bytes info = take(out, len);
    const Bytes sig = sm2 ? sm2_sign(key, info) : rsa_sign(key, info, EVP_sha1());
    // Repeats the name, key and sm2 flag of the first call. The signature covers info, so the part
    // built here must be byte for byte the same or the verification below fails.
    ASSERT_EQ(0, p7.PackagePKCS10(kCn, 4, pub.data(), static_cast<int>(pub.size()), sig.data(),
                                  static_cast<int>(sig.size()), &out, len, sm2));
    const Bytes der = take(out, len);
#ifdef OPENSSL_CLI
    expect_asn1parse_whole(der);
#endif
    const unsigned char *p = der.data();
    std::unique_ptr<X509_REQ, ReqFree> req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(req);
    EXPECT_EQ(der.data() + der.size(), p);
    if (sm2) {
        ASN1_OCTET_STRING *id = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char *>(kSm2Id), 16);
        // The request takes ownership of id, so it is not freed here. It must be set before
        // verifying, because the SM2 digest includes the identifier.
        X509_REQ_set0_distinguishing_id(req.get(), id);
    }
    EXPECT_EQ(1, X509_REQ_verify(req.get(), X509_REQ_get0_pubkey(req.get())));
    EXPECT_EQ(1, EVP_PKEY_eq(key, X509_REQ_get0_pubkey(req.get())));
    char cn[16] = {};
    // Returns the text length without the terminator, hence 4.
    EXPECT_EQ(4, X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req.get()), NID_commonName, cn, sizeof cn));
    EXPECT_STREQ("cam1", cn);
    EXPECT_EQ(1, X509_NAME_entry_count(X509_REQ_get_subject_name(req.get())));
}

TEST(Pkcs10CommonName, NameBytes) {
    CP7Dispose p7;
    unsigned char *out = nullptr;
    int len = 0;
    ASSERT_EQ(0, p7.PackagePKCS10SubjectName(kCn, 4, &out, len));
    // From the inside out: 13 04 and four letters make 6 bytes, 06 03 55 04 03 makes 5, so the
    // inner SEQUENCE is 0b, the SET 0d and the outer SEQUENCE 0f.
    EXPECT_EQ("300f310d300b0603550403130463616d31", morvane_test::toHex(take(out, len)));
}

TEST(Pkcs10CommonName, Sm2RequestVerifies) {
    Own<EVP_PKEY> key = load_key("sm2_leaf");
    round_trip(key.get(), true);
}

TEST(Pkcs10CommonName, RsaRequestVerifies) {
    Own<EVP_PKEY> key = load_key("rsa_leaf");
    round_trip(key.get(), false);
}

TEST(Pkcs10CommonName, MissingArguments) {
    CP7Dispose p7;
    const unsigned char key[65] = {4};
    const unsigned char sig[70] = {0x30};
    unsigned char *out = nullptr;
    int len = 0;
    const struct {
        const char *what;
        // The lambdas capture out and len by reference, so each call sees the value set just
        // before it.
        std::function<int()> call;
        int rc;
    } cases[] = {
        {"name: NULL cn", [&] { return p7.PackagePKCS10SubjectName(nullptr, 4, &out, len); }, 3173},
        {"name: cn length 0", [&] { return p7.PackagePKCS10SubjectName(kCn, 0, &out, len); }, 3173},
        {"name: NULL out", [&] { return p7.PackagePKCS10SubjectName(kCn, 4, nullptr, len); }, 3173},
        {"info: NULL cn", [&] { return p7.PackageCertificationRequestInfo(nullptr, 4, key, 65, &out, len, true); }, 2983},
        {"info: NULL key", [&] { return p7.PackageCertificationRequestInfo(kCn, 4, nullptr, 65, &out, len, true); }, 2983},
        {"info: negative key length", [&] { return p7.PackageCertificationRequestInfo(kCn, 4, key, -1, &out, len, false); }, 2983},
        {"request: NULL signature", [&] { return p7.PackagePKCS10(kCn, 4, key, 65, nullptr, 70, &out, len, true); }, 3090},
        {"request: key length 0", [&] { return p7.PackagePKCS10(kCn, 4, key, 0, sig, 70, &out, len, true); }, 3090},
        {"request: NULL out", [&] { return p7.PackagePKCS10(kCn, 4, key, 65, sig, 70, nullptr, len, true); }, 3090},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A nonzero start shows that the refused call resets the length itself.
        len = 9;
        EXPECT_EQ(c.rc, c.call());
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0, len);
    }
}

}  // namespace
}  // namespace p7test
