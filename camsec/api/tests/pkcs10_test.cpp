// PKCS#10 requests: the exact Name bytes, requests signed in the device
// (SM2 form) and by OpenSSL with RSA (RSA form), read back and verified by
// OpenSSL and, natively, by its command line.

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cert_fixture.h"

namespace zultest {
namespace {

using p7test::Own;

// SEQUENCE { SET { C "CN" }, SET { O "org" }, SET { CN "cam1" } }
const char kNameCam1[] =
    "302a310b3009060355040613024"
    "34e310c300a060355040a13036f7267310d300b06035504031304"
    "63616d31";

const unsigned char kCn[] = "cam1", kO[] = "org", kC[] = "CN";

struct ReqFree {
    void operator()(X509_REQ *r) const { X509_REQ_free(r); }
};
using ReqPtr = std::unique_ptr<X509_REQ, ReqFree>;

ReqPtr parse_request(const Bytes &der) {
    const unsigned char *p = der.data();
    X509_REQ *r = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(nullptr, r);
    EXPECT_EQ(der.data() + der.size(), p);
    return ReqPtr(r);
}

// OpenSSL's verdict on the request's signature with its own key; SM2 with
// the default identity.
bool openssl_verifies(X509_REQ *req, bool sm2) {
    if (sm2) {
        ASN1_OCTET_STRING *id = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char *>(p7test::kSm2Id), 16);
        X509_REQ_set0_distinguishing_id(req, id);
    }
    return X509_REQ_verify(req, X509_REQ_get0_pubkey(req)) == 1;
}

Bytes subject_der(X509_REQ *req) {
    unsigned char *der = nullptr;
    const int n = i2d_X509_NAME(X509_REQ_get_subject_name(req), &der);
    Bytes b(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return b;
}

Bytes base64_decode(const std::string &text) {
    Bytes out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    EXPECT_GT(n, 0);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    // EVP_DecodeBlock keeps the zero bytes the padding stands for.
    const size_t pad = text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
    out.resize(out.size() - pad);
    return out;
}

#ifdef OPENSSL_CLI
// `openssl req -verify` of a request file, passing only with "verify OK"
// (OpenSSL 3.0 exits 0 also on a bad signature).
void expect_cli_verifies(const std::string &derPath, bool sm2) {
    std::string out;
    const std::string opts = sm2 ? " -vfyopt distid:1234567812345678" : "";
    EXPECT_EQ(0, p7test::openssl_cli("req -inform DER -in " + derPath + " -verify -noout" + opts, &out)) << out;
    EXPECT_TRUE(contains(out, "verify OK")) << out;
}
#endif

TEST(Pkcs10Writers, NameBytes) {
    unsigned char *out = nullptr;
    int len = 0;
    ASSERT_EQ(0, PackagePKCS10SubjectName(kCn, 4, kO, 3, kC, 2, &out, len));
    EXPECT_EQ(kNameCam1, to_hex(Bytes(out, out + len)));
    zul_free(out);
}

TEST(Pkcs10Writers, MissingArguments) {
    const unsigned char key[65] = {4};
    const unsigned char sig[70] = {0x30};
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    int len = 5;
    const struct {
        const char *what;
        std::function<int()> call;
        int rc;
    } cases[] = {
        {"name: NULL cn", [&] { return PackagePKCS10SubjectName(nullptr, 4, kO, 3, kC, 2, &out, len); }, 2965},
        {"name: empty o", [&] { return PackagePKCS10SubjectName(kCn, 4, kO, 0, kC, 2, &out, len); }, 2965},
        {"name: negative c", [&] { return PackagePKCS10SubjectName(kCn, 4, kO, 3, kC, -2, &out, len); }, 2965},
        {"name: NULL out", [&] { return PackagePKCS10SubjectName(kCn, 4, kO, 3, kC, 2, nullptr, len); }, 2965},
        {"info: NULL c", [&] { return PackageCertificationRequestInfo(kCn, 4, kO, 3, nullptr, 2, key, 65, &out, &len, 1); }, 3137},
        {"info: no key", [&] { return PackageCertificationRequestInfo(kCn, 4, kO, 3, kC, 2, nullptr, 65, &out, &len, 1); }, 3137},
        {"info: key length 0", [&] { return PackageCertificationRequestInfo(kCn, 4, kO, 3, kC, 2, key, 0, &out, &len, 1); }, 3137},
        {"info: NULL outLen", [&] { return PackageCertificationRequestInfo(kCn, 4, kO, 3, kC, 2, key, 65, &out, nullptr, 1); }, 3137},
        {"request: empty cn", [&] { return PackagePKCS10(kCn, 0, kO, 3, kC, 2, key, 65, sig, 70, &out, len, 1); }, 3256},
        {"request: no key", [&] { return PackagePKCS10(kCn, 4, kO, 3, kC, 2, nullptr, 0, sig, 70, &out, len, 1); }, 3256},
        {"request: no signature", [&] { return PackagePKCS10(kCn, 4, kO, 3, kC, 2, key, 65, nullptr, 70, &out, len, 1); }, 3256},
        {"request: signature length 0", [&] { return PackagePKCS10(kCn, 4, kO, 3, kC, 2, key, 65, sig, 0, &out, len, 1); }, 3256},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        out = reinterpret_cast<unsigned char *>(1);
        len = 5;
        EXPECT_EQ(c.rc, c.call());
        // A given output is cleared.
        if (!contains(c.what, "NULL out")) {
            EXPECT_EQ(nullptr, out);
        }
    }
}

TEST(Pkcs10Writers, FreePackBufferToDerIsTheMembers) {
    const unsigned char content[200] = {1, 2, 3};
    for (int n : {0, 3, 127, 128, 200}) {
        unsigned char *a = nullptr, *b = nullptr;
        int aLen = 0, bLen = 0;
        MorvaneEx::CP7Dispose p7;
        ASSERT_EQ(0, PackBufferToDER(content, n, MorvaneEx::DER_OCTET_STRING, &a, aLen));
        ASSERT_EQ(0, p7.PackBufferToDER(content, n, MorvaneEx::DER_OCTET_STRING, &b, bLen));
        EXPECT_EQ(Bytes(b, b + bLen), Bytes(a, a + aLen));
        zul_free(a);
        zul_free(b);
    }
    unsigned char *out = nullptr;
    int len = 0;
    MorvaneEx::CP7Dispose p7;
    EXPECT_EQ(p7.PackBufferToDER(content, -1, MorvaneEx::DER_OCTET_STRING, &out, len),
              PackBufferToDER(content, -1, MorvaneEx::DER_OCTET_STRING, &out, len));
    EXPECT_EQ(nullptr, out);
}

TEST(Pkcs10Writers, RsaForm) {
    Own<EVP_PKEY> key = p7test::load_key("rsa_leaf2");
    unsigned char *rsaPub = nullptr;
    const int pubLen = i2d_PublicKey(key.get(), &rsaPub);  // RSAPublicKey
    ASSERT_GT(pubLen, 0);
    const Bytes pub(rsaPub, rsaPub + pubLen);
    OPENSSL_free(rsaPub);

    unsigned char *info = nullptr;
    int infoLen = 0;
    ASSERT_EQ(0, PackageCertificationRequestInfo(kCn, 4, kO, 3, kC, 2, pub.data(), pubLen, &info, &infoLen, 0));
    const Bytes sig = p7test::rsa_sign(key.get(), Bytes(info, info + infoLen), EVP_sha1());
    zul_free(info);
    unsigned char *req = nullptr;
    int reqLen = 0;
    ASSERT_EQ(0, PackagePKCS10(kCn, 4, kO, 3, kC, 2, pub.data(), pubLen, sig.data(), static_cast<int>(sig.size()),
                               &req, reqLen, 0));
    const Bytes der(req, req + reqLen);
    zul_free(req);

    ReqPtr r = parse_request(der);
    ASSERT_TRUE(r);
    EXPECT_TRUE(openssl_verifies(r.get(), false));
    EXPECT_EQ(1, EVP_PKEY_eq(key.get(), X509_REQ_get0_pubkey(r.get())));
    EXPECT_EQ(kNameCam1, to_hex(subject_der(r.get())));
    EXPECT_EQ(NID_sha1WithRSAEncryption, X509_REQ_get_signature_nid(r.get()));
#ifdef OPENSSL_CLI
    p7test::TempFile f(der);
    expect_cli_verifies(f.path(), false);
#endif
}

class GenPkcs10 : public ZulTest {
protected:
    skftest::Sm2Key signKey;

    void SetUp() override {
        ZulTest::SetUp();
        ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", TRUE, signKey.priv.data(), 32));
        bring_up();
    }

    Logged gen(const unsigned char *cn, const unsigned char *o, const unsigned char *c, std::string *text) {
        unsigned char *out = reinterpret_cast<unsigned char *>(1);
        unsigned int outLen = 7;
        Logged l = logged([&] {
            return zul_genPKCS10(nullptr, const_cast<unsigned char *>(cn), const_cast<unsigned char *>(o),
                                 const_cast<unsigned char *>(c), &out, &outLen);
        });
        if (l.rc == 0) {
            text->assign(reinterpret_cast<char *>(out), outLen);
            zul_free(out);
        } else {
            EXPECT_EQ(nullptr, out);
            EXPECT_EQ(0u, outLen);
        }
        return l;
    }
};

TEST_F(GenPkcs10, RequestOfTheContainersKey) {
    std::string text;
    Logged l = gen(kCn, kO, kC, &text);
    ASSERT_EQ(0, l.rc) << l.all();
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n"));
    const Bytes der = base64_decode(text);
    ReqPtr r = parse_request(der);
    ASSERT_TRUE(r);
    EXPECT_TRUE(openssl_verifies(r.get(), true));

    // Its key is zul_exportPubKey's.
    unsigned char pub[64];
    unsigned int pubLen = 0;
    ASSERT_EQ(0, logged([&] { return zul_exportPubKey(pub, &pubLen); }).rc);
    unsigned char point[65];
    size_t pointLen = 0;
    ASSERT_EQ(1, EVP_PKEY_get_octet_string_param(X509_REQ_get0_pubkey(r.get()), "pub", point, sizeof point,
                                                 &pointLen));
    ASSERT_EQ(65u, pointLen);
    EXPECT_EQ(0x04, point[0]);
    EXPECT_EQ(Bytes(pub, pub + 64), Bytes(point + 1, point + 65));

    // The subject bytes and the fixed identifiers, in the request itself.
    const std::string hex = to_hex(der);
    EXPECT_NE(std::string::npos, hex.find(kNameCam1));
    EXPECT_EQ(kNameCam1, to_hex(subject_der(r.get())));
    EXPECT_NE(std::string::npos, hex.find("301306072a8648ce3d020106082a811ccf5501822d"));
    EXPECT_NE(std::string::npos, hex.find("300c06082a811ccf550183750500"));
    EXPECT_EQ(0, X509_REQ_get_version(r.get()));

#ifdef OPENSSL_CLI
    p7test::TempFile b64(Bytes(text.begin(), text.end()));
    p7test::TempFile decoded;
    std::string out;
    ASSERT_EQ(0, p7test::openssl_cli("base64 -d -A -in " + b64.path() + " -out " + decoded.path(), &out)) << out;
    EXPECT_EQ(der, decoded.read());
    expect_cli_verifies(decoded.path(), true);
#endif
}

TEST_F(GenPkcs10, MissingSubjectValues) {
    const unsigned char empty[] = "";
    const struct {
        const char *what;
        const unsigned char *cn, *o, *c;
    } cases[] = {
        {"empty organisation", kCn, empty, kC},
        {"empty common name", empty, kO, kC},
        {"NULL common name", nullptr, kO, kC},
        {"NULL country", kCn, kO, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        d.skfdev_reset_call_counts();
        std::string text;
        Logged l = gen(c.cn, c.o, c.c, &text);
        EXPECT_EQ(3137, l.rc);
        EXPECT_TRUE(contains(l.out, "genPKCS10 Error, PackageCertificationRequestInfo")) << l.out;
        EXPECT_EQ(0, d.skfdev_call_count("ECCSignData"));
    }
}

TEST_F(GenPkcs10, NullOutputs) {
    unsigned char *out = nullptr;
    unsigned int outLen = 0;
    unsigned char cn[] = "cam1", o[] = "org", c[] = "CN";
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_genPKCS10(nullptr, cn, o, c, nullptr, &outLen); }).rc);
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_genPKCS10(nullptr, cn, o, c, &out, nullptr); }).rc);
}

TEST_F(GenPkcs10, SigningFailure) {
    ASSERT_EQ(0, d.skfdev_inject_fault("ECCSignData", 1, SAR_USER_NOT_LOGGED_IN));
    std::string text;
    Logged l = gen(kCn, kO, kC, &text);
    EXPECT_EQ(static_cast<int>(SAR_USER_NOT_LOGGED_IN), l.rc);
    EXPECT_TRUE(contains(l.out, "genPKCS10 Error, zul_p1Sign")) << l.out;
    EXPECT_EQ(0, open_handles() - 3) << "only device, application and container stay open";
}

using GenPkcs10NotBroughtUp = ZulTest;

TEST_F(GenPkcs10NotBroughtUp, NeedsInit) {
    unsigned char *out = nullptr;
    unsigned int outLen = 0;
    unsigned char cn[] = "cam1", o[] = "org", c[] = "CN";
    Logged l = logged([&] { return zul_genPKCS10(nullptr, cn, o, c, &out, &outLen); });
    EXPECT_EQ(NOT_INIT, l.rc);
    EXPECT_TRUE(contains(l.out, "zul_p1Sign Error, g_nInitRet==null")) << l.out;
    EXPECT_EQ(nullptr, out);
}

}  // namespace
}  // namespace zultest
