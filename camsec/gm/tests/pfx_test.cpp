// PKCS#12 PFX: our files read by the openssl command line (native builds),
// OpenSSL-made files (the test PKI's .p12, and files built here with
// OpenSSL's PKCS#12 functions) read by ours, and the refusals.

#include "sm_wrapper.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <functional>

#include "p7_test_util.h"

namespace {

using p7test::Bytes;
using p7test::load_cert;
using p7test::load_key;
using p7test::pki;
using p7test::read_file;
using p7test::take;

// Default password of gen and parse, also used for the files PfxBuilder makes, so a test names a
// password only where it must differ.
const char kPass[] = "camsec-test";  // the test PKI's .p12 files

// The PKCS#8 DER of a test PKI key: the body of its PEM file.
Bytes pkcs8_of(const std::string &name) {
    FILE *f = std::fopen(pki(name + "_key.pem").c_str(), "r");
    EXPECT_NE(nullptr, f);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded with
    // EXPECT and the return is made by hand.
    if (!f) return {};
    char *pemName = nullptr, *header = nullptr;
    unsigned char *data = nullptr;
    long len = 0;
    EXPECT_EQ(1, PEM_read(f, &pemName, &header, &data, &len));
    std::fclose(f);
    // PEM_read accepts any label. PRIVATE KEY is the label of unencrypted PKCS#8; a PKCS#1 body
    // would be labelled RSA PRIVATE KEY and would not equal what OpenSSL puts into a key bag.
    EXPECT_STREQ("PRIVATE KEY", pemName);
    Bytes der(data, data + len);
    OPENSSL_free(pemName);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return der;
}

Bytes cert_der(const std::string &name) { return read_file(pki(name + ".der")); }

// Runs Gen and returns its code. On success the buffer goes to take and the bytes land in *pfx; on
// failure *pfx keeps its old value and the output slot must still be NULL, so a refusal tested
// through here also shows that nothing was handed out.
int gen(const Bytes &cert, const Bytes &key, Bytes *pfx, const char *pass = kPass) {
    unsigned char *out = nullptr;
    int len = 0;
    const int rc = EVP_GenPFXFromCertAndKey(cert.data(), static_cast<int>(cert.size()), key.data(),
                                            static_cast<int>(key.size()), &out, &len, pass);
    if (rc != 0) {
        EXPECT_EQ(nullptr, out);
        return rc;
    }
    *pfx = take(out, len);
    return rc;
}

// The bytes Parse handed out, unaltered: cert is the certificate's DER, key is whatever the bag
// decrypted to, which need not be PKCS#8.
struct Parsed {
    Bytes cert, key;
};

// Counterpart of gen. *got is written only when Parse returns 0; after any other code both outputs
// must be NULL, even if the failure came after one of them had been read.
int parse(const Bytes &pfx, Parsed *got, const char *pass = kPass) {
    unsigned char *cert = nullptr, *key = nullptr;
    int certLen = -1, keyLen = -1;
    const int rc = EVP_ParsePFXToCertAndKey(&cert, &certLen, &key, &keyLen, pfx.data(),
                                            static_cast<int>(pfx.size()), pass);
    if (rc != 0) {
        EXPECT_EQ(nullptr, cert);
        EXPECT_EQ(nullptr, key);
        return rc;
    }
    // Each output holds a NUL behind its length.
    EXPECT_EQ(0, cert[certLen]);
    EXPECT_EQ(0, key[keyLen]);
    // The NUL bytes are checked before this point because take is told only the counted length.
    got->cert = take(cert, certLen);
    got->key = take(key, keyLen);
    return rc;
}

// ---- OpenSSL's files read by ours -----------------------------------------------

struct OpensslFile {
    // The part before the dot also becomes the name of the test instance, so it must differ from
    // file to file.
    const char *file;
    const char *cert;  // test PKI name of certificate and key
};

// Empty because the parameter is all the tests need. Three files and two TEST_P bodies give six
// tests.
class OpensslFiles : public ::testing::TestWithParam<OpensslFile> {};

// OpenSSL wraps the key as PKCS#8 before shrouding it and Parse does not unwrap it, so the
// expected bytes are the PEM body. For sm2_leaf the _key.der file would not match, since it holds
// an SM2_PRIVKEY.
TEST_P(OpensslFiles, ReadWithTheCertificateAndThePkcs8Key) {
    const Bytes pfx = read_file(pki(GetParam().file));
    Parsed got;
    ASSERT_EQ(0, parse(pfx, &got));
    EXPECT_EQ(cert_der(GetParam().cert), got.cert);
    EXPECT_EQ(pkcs8_of(GetParam().cert), got.key);
}

TEST_P(OpensslFiles, WrongPasswordFailsTheMac) {
    Parsed got;
    // Only the case of the last letter differs from kPass. The empty string is a wrong password
    // and gives -319, whereas a NULL password is a bad argument and gives -3.
    EXPECT_EQ(GM_ERR_PFX_ENCRYPTED_DATA, parse(read_file(pki(GetParam().file)), &got, "camsec-tesT"));
    EXPECT_EQ(GM_ERR_PFX_ENCRYPTED_DATA, parse(read_file(pki(GetParam().file)), &got, ""));
}

INSTANTIATE_TEST_SUITE_P(Pki, OpensslFiles,
                         ::testing::Values(OpensslFile{"rsa_leaf_legacy.p12", "rsa_leaf"},
                                           OpensslFile{"rsa_leaf_aes.p12", "rsa_leaf"},
                                           OpensslFile{"sm2_leaf_aes.p12", "sm2_leaf"}),
                         [](const auto &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the dot has to go: rsa_leaf_aes.p12 becomes rsa_leaf_aes.
                             std::string s = info.param.file;
                             return s.substr(0, s.find('.'));
                         });

// ---- round trips through ours ------------------------------------------------------

TEST(Pfx, RoundTripsKeyBytesAsGiven) {
    struct Case {
        const char *cert;
        Bytes key;
    };
    // Gen takes the key as plain bytes and does not match it against the certificate, which is why
    // sm2_root can be paired with a single byte. One is also the shortest length accepted, as 0
    // gives -3.
    const Case cases[] = {
        {"rsa_leaf", pkcs8_of("rsa_leaf")},                 // PKCS#8
        {"rsa_leaf2", read_file(pki("rsa_leaf2_key.der"))}, // PKCS#1
        {"sm2_leaf", read_file(pki("sm2_leaf_key.der"))},  // the GM layer's SM2_PRIVKEY
        {"sm2_root", Bytes{0x42}},                         // any bytes, one of them
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cert);
        Bytes pfx;
        ASSERT_EQ(0, gen(cert_der(c.cert), c.key, &pfx));
        Parsed got;
        ASSERT_EQ(0, parse(pfx, &got));
        EXPECT_EQ(cert_der(c.cert), got.cert);
        EXPECT_EQ(c.key, got.key);
        Parsed wrong;
        // The MAC is checked before a safe is opened, so the code is -319 whatever the key bytes
        // are, and not the -316 of a key that fails to decrypt.
        EXPECT_EQ(GM_ERR_PFX_ENCRYPTED_DATA, parse(pfx, &wrong, "other"));
    }
}

// Each file draws three salts: for the certificate safe, the key bag and the MAC. They are 8 bytes
// each time, so with equal input the two files have the same size and differ only in content.
TEST(Pfx, SaltsAreFreshEachTime) {
    Bytes a, b;
    ASSERT_EQ(0, gen(cert_der("sm2_leaf"), read_file(pki("sm2_leaf_key.der")), &a));
    ASSERT_EQ(0, gen(cert_der("sm2_leaf"), read_file(pki("sm2_leaf_key.der")), &b));
    EXPECT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);
}

// The private algorithm context leaves the default one as it was: no RC2
// and no legacy module there, before or after.
TEST(Pfx, DefaultContextGainsNoLegacyAlgorithm) {
    // Both directions run first, because Gen encrypts with RC2 and Parse has to decrypt it here.
    // By the checks below, the private context has been made and used for both.
    Bytes pfx;
    ASSERT_EQ(0, gen(cert_der("rsa_leaf"), read_file(pki("rsa_leaf_key.der")), &pfx));
    Parsed got;
    ASSERT_EQ(0, parse(read_file(pki("rsa_leaf_legacy.p12")), &got));
    // A NULL library context means the process's default one. The fetch is expected to fail, and
    // EVP_CIPHER_free accepts the NULL it returns.
    EVP_CIPHER *rc2 = EVP_CIPHER_fetch(nullptr, "RC2-CBC", nullptr);
    EXPECT_EQ(nullptr, rc2);
    EVP_CIPHER_free(rc2);
    EXPECT_EQ(0, OSSL_PROVIDER_available(nullptr, "legacy"));
    // The failed fetch leaves an entry in this thread's OpenSSL error queue; it is cleared so that
    // later tests start with an empty one.
    ERR_clear_error();
}

// ---- refusals ------------------------------------------------------------------

TEST(Pfx, GenRefusesBadArguments) {
    const Bytes cert = cert_der("sm2_leaf"), key = read_file(pki("sm2_leaf_key.der"));
    const int cl = static_cast<int>(cert.size()), kl = static_cast<int>(key.size());
    // Its address plays a buffer the caller already holds. It lives on the stack, so Gen must
    // neither free nor replace it.
    unsigned char held = 0;
    struct Case {
        const char *name;
        const unsigned char *cert;
        int certLen;
        const unsigned char *key;
        int keyLen;
        // A false slot passes NULL for that output argument; outHeld makes the output pointer
        // non-NULL on entry.
        bool outSlot, lenSlot, outHeld;
        const char *pass;
    };
    // Each row spoils one argument and keeps the others valid, so a -3 can only come from the
    // argument the row names.
    const Case cases[] = {
        {"cert NULL", nullptr, cl, key.data(), kl, true, true, false, kPass},
        {"cert length 0", cert.data(), 0, key.data(), kl, true, true, false, kPass},
        {"cert length negative", cert.data(), -1, key.data(), kl, true, true, false, kPass},
        {"key NULL", cert.data(), cl, nullptr, kl, true, true, false, kPass},
        {"key length 0", cert.data(), cl, key.data(), 0, true, true, false, kPass},
        {"out NULL", cert.data(), cl, key.data(), kl, false, true, false, kPass},
        {"length NULL", cert.data(), cl, key.data(), kl, true, false, false, kPass},
        {"out not NULL", cert.data(), cl, key.data(), kl, true, true, true, kPass},
        {"password NULL", cert.data(), cl, key.data(), kl, true, true, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char *out = c.outHeld ? &held : nullptr;
        int len = 7;
        EXPECT_EQ(GM_ERR_PARAM, EVP_GenPFXFromCertAndKey(c.cert, c.certLen, c.key, c.keyLen,
                                                         c.outSlot ? &out : nullptr,
                                                         c.lenSlot ? &len : nullptr, c.pass));
        // A refused call leaves the pointer as it found it, be it NULL or the address of held.
        EXPECT_EQ(c.outHeld ? &held : nullptr, out);
    }
    Bytes pfx;
    // These arguments pass the checks above and fail later, at decoding: first a short SEQUENCE
    // that is no certificate, then a real one without its last byte, whose outer length runs past
    // the end.
    EXPECT_EQ(GM_ERR_PFX_CERT_DER, gen(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, key, &pfx));
    EXPECT_EQ(GM_ERR_PFX_CERT_DER, gen(Bytes(cert.begin(), cert.end() - 1), key, &pfx));
}

TEST(Pfx, ParseRefusesBadArguments) {
    const Bytes pfx = read_file(pki("rsa_leaf_aes.p12"));
    unsigned char held = 0;
    struct Case {
        const char *name;
        // As in the Gen test, but for two outputs: a false slot passes NULL for the pointer or its
        // length, and a held flag makes that pointer non-NULL on entry.
        bool certSlot, certLenSlot, certHeld, keySlot, keyLenSlot, keyHeld;
        const unsigned char *pfx;
        int pfxLen;
        const char *pass;
    };
    const int n = static_cast<int>(pfx.size());
    // Again one bad argument to a row. The file itself is good and would parse, so the refusal
    // cannot come from its content.
    const Case cases[] = {
        {"cert out NULL", false, true, false, true, true, false, pfx.data(), n, kPass},
        {"cert length NULL", true, false, false, true, true, false, pfx.data(), n, kPass},
        {"cert out not NULL", true, true, true, true, true, false, pfx.data(), n, kPass},
        {"key out NULL", true, true, false, false, true, false, pfx.data(), n, kPass},
        {"key length NULL", true, true, false, true, false, false, pfx.data(), n, kPass},
        {"key out not NULL", true, true, false, true, true, true, pfx.data(), n, kPass},
        {"pfx NULL", true, true, false, true, true, false, nullptr, n, kPass},
        {"pfx length 0", true, true, false, true, true, false, pfx.data(), 0, kPass},
        {"pfx length negative", true, true, false, true, true, false, pfx.data(), -5, kPass},
        {"password NULL", true, true, false, true, true, false, pfx.data(), n, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char *cert = c.certHeld ? &held : nullptr;
        unsigned char *key = c.keyHeld ? &held : nullptr;
        int certLen = 3, keyLen = 3;
        EXPECT_EQ(GM_ERR_PARAM,
                  EVP_ParsePFXToCertAndKey(c.certSlot ? &cert : nullptr, c.certLenSlot ? &certLen : nullptr,
                                           c.keySlot ? &key : nullptr, c.keyLenSlot ? &keyLen : nullptr,
                                           c.pfx, c.pfxLen, c.pass));
        // Both pointers are checked in each row: when only one output is held, the other must not
        // be filled or changed either.
        EXPECT_EQ(c.certHeld ? &held : nullptr, cert);
        EXPECT_EQ(c.keyHeld ? &held : nullptr, key);
    }
}

TEST(Pfx, ParseRefusesWhatIsNotAPfxOfOurs) {
    const Bytes good = read_file(pki("rsa_leaf_aes.p12"));
    struct Case {
        const char *name;
        Bytes pfx;
        int rc;
    };
    // The first three rows fail at decoding. In the last two the file decodes and its MAC matches,
    // and the missing bag shows only once the safes have been gone through.
    const Case cases[] = {
        {"garbage", p7test::random_bytes(300), GM_ERR_PFX_PARSE},
        {"a certificate", cert_der("rsa_leaf"), GM_ERR_PFX_PARSE},
        {"cut short", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
         GM_ERR_PFX_PARSE},
        {"no key bag", read_file(pki("rsa_leaf_nokey.p12")), GM_ERR_PFX_KEY_BAG},
        {"no certificate", read_file(pki("rsa_leaf_nocert.p12")), GM_ERR_PFX_CERT_BAG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed got;
        EXPECT_EQ(c.rc, parse(c.pfx, &got));
    }
    // One flipped byte anywhere in the signed content fails the MAC.
    Bytes bad = good;
    // The expected -319 needs a file that still decodes: a flipped bit in a DER tag or length
    // could give -304 before the MAC is reached. The middle of the file is chosen, away from the
    // outer headers.
    bad[bad.size() / 2] ^= 0x01;
    Parsed got;
    EXPECT_EQ(GM_ERR_PFX_ENCRYPTED_DATA, parse(bad, &got));
    ERR_clear_error();
}

// ---- PFX files built here with OpenSSL's PKCS#12 functions -------------------------

using p7test::Own;

// Frees the bags along with the stack; sk_PKCS12_SAFEBAG_free would release the stack alone.
struct BagsFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) *s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree>;

// One safe of the file under construction: encrypted (triple DES, so no
// legacy module is needed here) or plain data, with its bags.
class PfxBuilder {
public:
    // Starts as an empty stack, not NULL, so that enveloped can push onto it and der can pack a
    // file to which no safe was added.
    PfxBuilder() : safes_(sk_PKCS7_new_null()) {}
    ~PfxBuilder() { sk_PKCS7_pop_free(safes_, PKCS7_free); }
    // The destructor frees safes_ and what it holds, so a copy would free the same safes twice.
    PfxBuilder(const PfxBuilder &) = delete;
    PfxBuilder &operator=(const PfxBuilder &) = delete;

    static void add_cert(Bags &bags, const std::string &name) {
        // PKCS12_add_cert wants the address of the stack pointer, as it may create the stack, and
        // unique_ptr offers no such address. Ownership is let go for the call and taken back right
        // after.
        STACK_OF(PKCS12_SAFEBAG) *b = bags.release();
        // The certificate is encoded into the bag, so the temporary from load_cert may end with
        // this statement.
        EXPECT_NE(nullptr, PKCS12_add_cert(&b, load_cert(name).get()));
        bags.reset(b);
    }
    static void add_key(Bags &bags, const std::string &name) {
        STACK_OF(PKCS12_SAFEBAG) *b = bags.release();
        // The key is wrapped as PKCS#8 and encrypted with kPass here, in the bag itself. It is
        // therefore encrypted even when the bag later goes into a plain safe.
        EXPECT_NE(nullptr, PKCS12_add_key(&b, load_key(name).get(), 0, 2048,
                                          NID_pbe_WithSHA1And3_Key_TripleDES_CBC, kPass));
        bags.reset(b);
    }
    // Takes the bags by value: PKCS12_add_safe encodes them into the new safe, and the stack is
    // freed when this returns.
    void encrypted(Bags bags) {
        EXPECT_EQ(1, PKCS12_add_safe(&safes_, bags.get(), NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048,
                                     kPass));
    }
    // The algorithm -1 selects plain data; the iteration count and password are then not used.
    void plain(Bags bags) { EXPECT_EQ(1, PKCS12_add_safe(&safes_, bags.get(), -1, 0, nullptr)); }
    // A safe of another content type: an EnvelopedData for rsa_leaf.
    void enveloped() {
        Own<X509> to = load_cert("rsa_leaf");
        STACK_OF(X509) *certs = sk_X509_new_null();
        // The push takes no reference, so to keeps ownership. That is why the stack is freed
        // further down with sk_X509_free and not with a pop_free, which would release the
        // certificate twice.
        sk_X509_push(certs, to.get());
        static const char text[] = "not a safe of ours";
        BIO *in = BIO_new_mem_buf(text, sizeof text);
        PKCS7 *p7 = PKCS7_encrypt(certs, in, EVP_aes_128_cbc(), PKCS7_BINARY);
        BIO_free(in);
        sk_X509_free(certs);
        ASSERT_NE(nullptr, p7);
        // From here safes_ owns p7 and the destructor frees it.
        sk_PKCS7_push(safes_, p7);
    }
    // Packs the safes added so far, in that order. With mac false the file carries no MAC, so a
    // wrong password is first noticed when an encrypted safe is opened.
    Bytes der(bool mac = true) {
        // The safes are encoded into the new PKCS12; safes_ stays with the builder.
        PKCS12 *p12 = PKCS12_add_safes(safes_, 0);
        EXPECT_NE(nullptr, p12);
        if (!p12) return {};
        if (mac) {
            // Length -1 has the password measured as a string, and a NULL salt with length 8 has 8
            // random bytes drawn. The MAC is made with kPass, whatever password a test later gives
            // to parse.
            EXPECT_EQ(1, PKCS12_set_mac(p12, kPass, -1, nullptr, 8, 2048, EVP_sha1()));
        }
        const Bytes out = p7test::der_of(p12, i2d_PKCS12);
        PKCS12_free(p12);
        return out;
    }

private:
    STACK_OF(PKCS7) *safes_;
};

Bags bags() { return Bags(sk_PKCS12_SAFEBAG_new_null()); }

// Bags keep the order of the names, which matters where the last one must win.
Bags cert_bags(std::initializer_list<const char *> names) {
    Bags b = bags();
    for (const char *n : names) PfxBuilder::add_cert(b, n);
    return b;
}

Bags key_bags(std::initializer_list<const char *> names) {
    Bags b = bags();
    for (const char *n : names) PfxBuilder::add_key(b, n);
    return b;
}

TEST(PfxLayouts, LastSafeAndBagOfEachKindFillTheOutputs) {
    struct Case {
        const char *name;
        std::function<void(PfxBuilder &)> build;
        const char *cert, *key;  // expected
    };
    // The expected names differ between cases, so a result cannot be right by accident of one
    // fixed certificate. The order of the safes must not matter, only which bag of a kind comes
    // last.
    const Case cases[] = {
        {"one of each",
         [](PfxBuilder &b) {
             b.encrypted(cert_bags({"rsa_leaf"}));
             b.plain(key_bags({"rsa_leaf"}));
         },
         "rsa_leaf", "rsa_leaf"},
        {"key safe first",
         [](PfxBuilder &b) {
             b.plain(key_bags({"sm2_leaf"}));
             b.encrypted(cert_bags({"sm2_leaf"}));
         },
         "sm2_leaf", "sm2_leaf"},
        {"two bags in each safe",
         [](PfxBuilder &b) {
             // rsa_leaf is second in both safes and must replace sm2_leaf in both outputs.
             b.encrypted(cert_bags({"sm2_leaf", "rsa_leaf"}));
             b.plain(key_bags({"sm2_leaf", "rsa_leaf"}));
         },
         "rsa_leaf", "rsa_leaf"},
        {"two safes of each kind",
         [](PfxBuilder &b) {
             // The reverse of the case before: here sm2_leaf comes last and wins, this time across
             // safes and not within one.
             b.encrypted(cert_bags({"rsa_leaf"}));
             b.plain(key_bags({"rsa_leaf"}));
             b.encrypted(cert_bags({"sm2_leaf"}));
             b.plain(key_bags({"sm2_leaf"}));
         },
         "sm2_leaf", "sm2_leaf"},
        {"an enveloped safe is skipped",
         [](PfxBuilder &b) {
             b.encrypted(cert_bags({"rsa_leaf"}));
             // Placed between the two others, so Parse has to carry on behind the safe it skips to
             // find the key.
             b.enveloped();
             b.plain(key_bags({"rsa_leaf"}));
         },
         "rsa_leaf", "rsa_leaf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PfxBuilder b;
        c.build(b);
        Parsed got;
        ASSERT_EQ(0, parse(b.der(), &got));
        EXPECT_EQ(cert_der(c.cert), got.cert);
        EXPECT_EQ(pkcs8_of(c.key), got.key);
    }
}

// A shrouded key bag whose algorithm is no PBE.
Bags undecryptable_key_bag() {
    Bags b = key_bags({"rsa_leaf"});
    const X509_SIG *p8 = PKCS12_SAFEBAG_get0_pkcs8(sk_PKCS12_SAFEBAG_value(b.get(), 0));
    X509_ALGOR *alg = nullptr;
    ASN1_OCTET_STRING *enc = nullptr;
    // p8 points into the bag, which b still owns. The const is cast away to change the algorithm
    // in place, so the change is part of what is encoded later.
    X509_SIG_getm(const_cast<X509_SIG *>(p8), &alg, &enc);
    // SHA-256 is a digest and yields no decryption. The bag's type is untouched, so Parse gets
    // past its bag check (-317) and fails only when it decrypts the key (-316).
    X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    return b;
}

TEST(PfxLayouts, Refusals) {
    struct Case {
        const char *name;
        std::function<void(PfxBuilder &)> build;
        bool mac;
        const char *pass;
        int rc;
    };
    // Apart from the named defect the rows are kept valid, so the code points at one cause. The
    // two rows with neither certificate nor key expect -318: a missing certificate is reported
    // ahead of a missing key.
    const Case cases[] = {
        {"certificate bag in the plain safe",
         [](PfxBuilder &b) {
             // The encrypted safe is in order here, so -317 comes from the second safe.
             b.encrypted(cert_bags({"rsa_leaf"}));
             b.plain(cert_bags({"rsa_leaf"}));
         },
         true, kPass, GM_ERR_PFX_KEY_BAG},
        {"key bag in the encrypted safe",
         [](PfxBuilder &b) {
             // The plain safe holds a usable key, but the key bag in the encrypted safe must
             // already end the parse.
             b.encrypted(key_bags({"rsa_leaf"}));
             b.plain(key_bags({"rsa_leaf"}));
         },
         true, kPass, GM_ERR_PFX_CERT_BAG},
        {"no safes at all", [](PfxBuilder &) {}, true, kPass, GM_ERR_PFX_CERT_BAG},
        {"only an enveloped safe", [](PfxBuilder &b) { b.enveloped(); }, true, kPass,
         GM_ERR_PFX_CERT_BAG},
        {"key that does not decrypt",
         [](PfxBuilder &b) {
             b.encrypted(cert_bags({"rsa_leaf"}));
             b.plain(undecryptable_key_bag());
         },
         true, kPass, GM_ERR_PFX_KEY_DECRYPT},
        {"no MAC, wrong password",
         [](PfxBuilder &b) {
             // With no MAC to fail, the wrong password shows when the certificate safe does not
             // open, which gives the same -319.
             b.encrypted(cert_bags({"rsa_leaf"}));
             b.plain(key_bags({"rsa_leaf"}));
         },
         false, "wrong", GM_ERR_PFX_ENCRYPTED_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PfxBuilder b;
        c.build(b);
        Parsed got;
        EXPECT_EQ(c.rc, parse(b.der(c.mac), &got, c.pass));
    }
    ERR_clear_error();
}

// ---- ours read by the openssl command line ---------------------------------------

#ifdef OPENSSL_CLI
using p7test::openssl_cli;
using p7test::TempFile;

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

class PfxCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The key goes in as PKCS#8 because OpenSSL has to read it back as a private key. A fatal
        // failure in SetUp keeps the test body from running.
        ASSERT_EQ(0, gen(cert_der("rsa_leaf"), pkcs8_of("rsa_leaf"), &pfx_));
        file_ = std::make_unique<TempFile>(pfx_);
    }
    // Returns what the tool printed and sets *status, 0 for success. The option -legacy is needed
    // because the certificate safe is under 40-bit RC2.
    std::string pkcs12(const std::string &args, const char *pass, int *status) {
        std::string out;
        *status = openssl_cli("pkcs12 -legacy -in " + file_->path() + " -passin pass:" + pass + " " + args, &out);
        return out;
    }
    Bytes pfx_;
    // Held by pointer because the file can be written only after SetUp has made pfx_.
    std::unique_ptr<TempFile> file_;
};

// The certificate and key OpenSSL reads out are the ones put in.
TEST_F(PfxCli, ReadsOursWithTheRightPassword) {
    int st = -1;
    // With -nodes the key is printed unencrypted, so PEM_read_bio_PrivateKey below needs no
    // passphrase.
    const std::string pem = pkcs12("-nodes", kPass, &st);
    ASSERT_EQ(0, st) << pem;
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Own<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(cert) << pem;
    EXPECT_EQ(0, X509_cmp(cert.get(), load_cert("rsa_leaf").get()));
    // Reading the certificate moved the position forward. The reset rewinds the buffer, so the key
    // is found whichever of the two was printed first.
    BIO_reset(bio.get());
    Own<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key) << pem;
    // Compared with 1 because EVP_PKEY_eq has negative results too, for instance for keys of
    // different types. It compares the public parts.
    EXPECT_EQ(1, EVP_PKEY_eq(key.get(), load_key("rsa_leaf").get()));
}

TEST_F(PfxCli, RefusesOursWithAWrongPassword) {
    int st = -1;
    const std::string out = pkcs12("-nodes", "camsec-tesT", &st);
    EXPECT_NE(0, st) << out;
    // A nonzero status alone could have another cause, such as an unreadable file; the message
    // pins it to the MAC.
    EXPECT_NE(std::string::npos, out.find("Mac verify error")) << out;
}

TEST_F(PfxCli, InfoShowsTheLayout) {
    int st = -1;
    const std::string out = pkcs12("-info -noout", kPass, &st);
    ASSERT_EQ(0, st) << out;
    // MAC length 20 is the size of a SHA-1 digest. The search respects case, so PKCS7 Data is not
    // found inside PKCS7 Encrypted data, and the order check below compares two distinct places.
    for (const char *line : {"MAC: sha1, Iteration 2048", "MAC length: 20, salt length: 8",
                             "PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048",
                             "Certificate bag", "PKCS7 Data",
                             "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"})
        EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
    // The certificate safe comes first.
    EXPECT_LT(out.find("PKCS7 Encrypted data"), out.find("PKCS7 Data")) << out;
}

// A GM-layer key is no PKCS#8 for OpenSSL, but the certificate still reads.
TEST(PfxCliGm, CertificateOfAnSm2PrivkeyFileReads) {
    Bytes pfx;
    ASSERT_EQ(0, gen(cert_der("sm2_leaf"), read_file(pki("sm2_leaf_key.der")), &pfx));
    TempFile file(pfx);
    std::string out;
    // With -nokeys the tool passes over the key bag, whose content it could not decode as PKCS#8.
    ASSERT_EQ(0, openssl_cli("pkcs12 -legacy -nokeys -in " + file.path() + " -passin pass:" + kPass, &out))
        << out;
    Bio bio(BIO_new_mem_buf(out.data(), static_cast<int>(out.size())));
    Own<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(cert) << out;
    EXPECT_EQ(0, X509_cmp(cert.get(), load_cert("sm2_leaf").get()));
}
#endif

}  // namespace
