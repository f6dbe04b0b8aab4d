// EnvelopedData and SignedAndEnvelopedData writers and readers: the exact
// layout against a reference encoder, round trips whose keys and
// ciphertexts OpenSSL decrypts, OpenSSL's own EnvelopedData read back, and
// the writers' checks.

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <string>

#include "CP7Dispose.h"
#include "p7_der_ref.h"
#include "p7_test_util.h"

namespace {

using namespace p7test;
using MorvaneEx::CP7Dispose;

// Runs the envelope writers and readers against three yardsticks: a reference encoding put
// together by hand, OpenSSL's own decryption, and tables of spoilt arguments. The fixture's make
// produces real keys, ciphertexts and signatures in an Envelope; the write helpers turn that into
// DER and the open helpers turn DER back into an Opened. The same Envelope feeds both the plain
// and the signed writer, so one set of inputs covers both. The certificates and keys are shared by
// the whole suite and are only borrowed by an Envelope.
const Bytes kSm4AlgId = {0x30, 0x09, 0x06, 0x07, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x68};
// The identifier alone, 1.2.840.113549.3.7, unlike the complete SM4 AlgorithmIdentifier above:
// here the IV has to follow it as the parameter inside the same SEQUENCE, so the wrapper is added
// in eci.
const Bytes kDes3Oid = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};

// Arguments for both writers. The certificate pointers are borrowed, so copying an Envelope is
// cheap and frees nothing, and an empty byte vector stands for a NULL argument.
struct Envelope {
    bool gm = true;
    X509 *encCert = nullptr;
    const char *cipherName = nullptr;
    Bytes encKey, cipher, iv;
    // SignedAndEnvelopedData only.
    X509 *signCert = nullptr;
    const char *digest = nullptr;
    Bytes sig;
};

// Turns empty into NULL explicitly, since data() of an empty vector need not be null. This is how
// the checks below reach the NULL codes just by clearing a field.
const unsigned char *ptr(const Bytes &b) { return b.empty() ? nullptr : b.data(); }
int len(const Bytes &b) { return static_cast<int>(b.size()); }

int write_envelope(const Envelope &e, Bytes *der) {
    CP7Dispose p7;
    unsigned char *out = nullptr;
    // Starts at -1 so that a refused call has to set the length to 0 itself.
    int outLen = -1;
    const int rc = p7.PackageP7Envelope(e.gm, e.encCert, e.cipherName, ptr(e.encKey), len(e.encKey),
                                        ptr(e.cipher), len(e.cipher), ptr(e.iv), len(e.iv), &out,
                                        outLen);
    if (rc != MORVANE_OK) {
        // A refused write must leave nothing for the caller to release.
        EXPECT_TRUE(out == nullptr && outLen == 0);
    }
    *der = take(out, outLen);
    return rc;
}

int write_sign_envelope(const Envelope &e, Bytes *der) {
    CP7Dispose p7;
    unsigned char *out = nullptr;
    int outLen = -1;
    // The signer's certificate, digest name and signature come first, then the same arguments in
    // the same order as for the plain envelope.
    const int rc = p7.PackageP7SignEnvelope(
        e.gm, e.signCert, e.digest, ptr(e.sig), len(e.sig), e.encCert, e.cipherName,
        ptr(e.encKey), len(e.encKey), ptr(e.cipher), len(e.cipher), ptr(e.iv), len(e.iv), &out,
        outLen);
    if (rc != MORVANE_OK) {
        EXPECT_TRUE(out == nullptr && outLen == 0);
    }
    *der = take(out, outLen);
    return rc;
}

// Holds what a reader gave back. Names are copied into strings and the signer's certificate is
// owned, so the result outlives the CP7Dispose object that produced it.
struct Opened {
    int rc = -1;
    std::string cipherName, digest;
    Bytes encKey, cipher, iv, sig;
    Own<X509> signCert;
};

Opened open_envelope(const Bytes &der, bool wantIv = true) {
    CP7Dispose p7;
    Opened o;
    const char *name = nullptr;
    unsigned char *key = nullptr, *cipher = nullptr, *iv = nullptr;
    // The lengths start at -1, a value no successful or refused read should leave behind.
    int keyLen = -1, cipherLen = -1, ivLen = -1;
    o.rc = p7.BackOutP7Envelope(der.data(), len(der), &name, &key, keyLen, &cipher, cipherLen,
                                wantIv ? &iv : nullptr, ivLen);
    if (o.rc != MORVANE_OK) {
        
            // A refused read must clear all outputs together, so that a caller never sees, say, a
            // key without its ciphertext.
            EXPECT_TRUE(!name && !key && !cipher && !iv && keyLen == 0 && cipherLen == 0 && ivLen == 0);
    }
    // The name is null after a refusal, and a std::string cannot be built from a null pointer.
    o.cipherName = name ? name : "";
    o.encKey = take(key, keyLen);
    o.cipher = take(cipher, cipherLen);
    o.iv = take(iv, ivLen);
    return o;
}

Opened open_sign_envelope(const Bytes &der, bool wantIv = true) {
    CP7Dispose p7;
    Opened o;
    const char *name = nullptr, *digest = nullptr;
    unsigned char *key = nullptr, *cipher = nullptr, *iv = nullptr, *sig = nullptr;
    int keyLen = -1, cipherLen = -1, ivLen = -1, sigLen = -1;
    X509 *cert = nullptr;
    o.rc = p7.BackOutP7SignEnvelope(der.data(), len(der), &cert, &sig, sigLen, &digest, &name, &key,
                                    keyLen, &cipher, cipherLen, wantIv ? &iv : nullptr, ivLen);
    if (o.rc != MORVANE_OK) {
        
            // The same all-or-nothing rule, extended to the certificate, the signature and the
            // digest name.
            EXPECT_TRUE(!cert && !sig && !digest && !name && !key && !cipher && !iv && sigLen == 0 &&
                        keyLen == 0 && cipherLen == 0 && ivLen == 0);
    }
    o.cipherName = name ? name : "";
    o.digest = digest ? digest : "";
    o.encKey = take(key, keyLen);
    o.cipher = take(cipher, cipherLen);
    o.iv = take(iv, ivLen);
    o.sig = take(sig, sigLen);
    // Passes ownership of the returned certificate to the result, which releases it.
    o.signCert.reset(cert);
    return o;
}

// leaf signs and leaf2 receives, for SM2 and RSA alike, so mixing up the two certificates in a
// writer would show in the issuer and serial or in a failed decryption.
class EnvelopeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // release gives up the smart pointer's hold, so the raw pointers stay valid across the
        // tests until TearDownTestSuite frees them.
        sm2Cert = load_cert("sm2_leaf").release();
        sm2Key = load_key("sm2_leaf").release();
        rsaCert = load_cert("rsa_leaf").release();
        rsaKey = load_key("rsa_leaf").release();
        sm2Cert2 = load_cert("sm2_leaf2").release();
        sm2Key2 = load_key("sm2_leaf2").release();
        rsaCert2 = load_cert("rsa_leaf2").release();
        rsaKey2 = load_key("rsa_leaf2").release();
    }
    static void TearDownTestSuite() {
        for (X509 *x : {sm2Cert, rsaCert, sm2Cert2, rsaCert2}) X509_free(x);
        for (EVP_PKEY *k : {sm2Key, rsaKey, sm2Key2, rsaKey2}) EVP_PKEY_free(k);
    }

    // A real envelope of `data`: SM4-ECB under an SM2-encrypted key (GM) or
    // DES-EDE3-CBC under an RSA-encrypted key (RSA), for leaf2; signed by
    // leaf (signature over the plain data).
    static Envelope make(bool gm, const Bytes &data, Bytes *contentKey) {
        Envelope e;
        e.gm = gm;
        e.encCert = gm ? sm2Cert2 : rsaCert2;
        e.cipherName = gm ? "SM4-ECB" : "DES-EDE3-CBC";
        *contentKey = random_bytes(gm ? 16 : 24);
        // ECB has no IV, so the GM envelope keeps it empty and the writers receive NULL with
        // length 0. This has to come before the encryption, which reads e.iv.
        if (!gm) e.iv = random_bytes(8);
        e.cipher = cipher(gm ? EVP_sm4_ecb() : EVP_des_ede3_cbc(), true, *contentKey, e.iv, data);
        e.encKey = pk_encrypt(e.encCert, *contentKey);
        e.signCert = gm ? sm2Cert : rsaCert;
        // Must name the digest that the signature below was made with, since the signed envelope
        // records it for the verifier.
        e.digest = gm ? "SM3" : "SHA256";
        e.sig = gm ? sm2_sign(sm2Key, data) : rsa_sign(rsaKey, data);
        return e;
    }

    // Opens a read-back envelope with the recipient's key, as a peer would.
    static Bytes decrypt(bool gm, const Opened &o) {
        Bytes key;
        // Uses the private key matching encCert in make; the content key comes from the envelope,
        // not from the test's own copy.
        EXPECT_TRUE(pk_decrypt(gm ? sm2Key2 : rsaKey2, o.encKey, &key));
        return cipher(gm ? EVP_sm4_ecb() : EVP_des_ede3_cbc(), false, key, o.iv, o.cipher);
    }

    // The ciphertext carries tag 80, an implicit [0] in place of the OCTET STRING tag. With 20
    // bytes of GM data the parts are 12 for the type, 11 for the algorithm and 2 + 32 for the
    // ciphertext, 57 in all, so the SEQUENCE starts 30 39.
    static Bytes eci(const Envelope &e) {
        const Bytes alg = e.gm ? kSm4AlgId : tlv(0x30, cat({kDes3Oid, tlv(0x04, e.iv)}));
        return tlv(0x30, cat({e.gm ? bytes_of(CP7Dispose::szGMData) : bytes_of(CP7Dispose::szRSAData),
                              alg, tlv(0x80, e.cipher)}));
    }
    // Version 0, then the recipient's issuer and serial, the key algorithm without parameters, and
    // the encrypted key as an OCTET STRING. A 256-byte RSA key gets the long length form, 04 82 01
    // 00.
    static Bytes recipient_info(const Envelope &e) {
        return tlv(0x30, cat({{0x02, 0x01, 0x00}, issuer_and_serial(e.encCert),
                              e.gm ? bytes_of(CP7Dispose::szSM2_Envelope) : bytes_of(CP7Dispose::szRSA),
                              tlv(0x04, e.encKey)}));
    }

    static X509 *sm2Cert, *rsaCert, *sm2Cert2, *rsaCert2;
    static EVP_PKEY *sm2Key, *rsaKey, *sm2Key2, *rsaKey2;
};

X509 *EnvelopeTest::sm2Cert = nullptr;
X509 *EnvelopeTest::rsaCert = nullptr;
X509 *EnvelopeTest::sm2Cert2 = nullptr;
X509 *EnvelopeTest::rsaCert2 = nullptr;
EVP_PKEY *EnvelopeTest::sm2Key = nullptr;
EVP_PKEY *EnvelopeTest::rsaKey = nullptr;
EVP_PKEY *EnvelopeTest::sm2Key2 = nullptr;
EVP_PKEY *EnvelopeTest::rsaKey2 = nullptr;

TEST_F(EnvelopeTest, LayoutMatchesTheReference) {
    const Bytes data = random_bytes(20);
    for (bool gm : {true, false}) {
        SCOPED_TRACE(gm ? "GM" : "RSA");
        Bytes key;
        const Envelope e = make(gm, data, &key);
        if (gm) {
            // 20 bytes fill one 16-byte block and part of a second, so padding brings the
            // ciphertext to 32.
            EXPECT_EQ(32u, e.cipher.size());
        }

        CP7Dispose p7;
        unsigned char *out = nullptr;
        int outLen = 0;
        // The two building blocks are compared on their own first, so a mismatch in the full
        // envelope can be traced to a part or to the nesting around it.
        ASSERT_EQ(MORVANE_OK, p7.PackageRecipientInfo(gm, e.encCert, e.encKey.data(), len(e.encKey),
                                                      &out, outLen));
        const Bytes riDer = take(out, outLen);
        EXPECT_EQ(recipient_info(e), riDer);
        save_seed(std::string("recipient_info_") + (gm ? "gm" : "rsa"), riDer);
        ASSERT_EQ(MORVANE_OK, p7.PackageEncryptContentInfo(gm, e.cipher.data(), len(e.cipher),
                                                           ptr(e.iv), len(e.iv), &out, outLen));
        const Bytes eciDer = take(out, outLen);
        EXPECT_EQ(eci(e), eciDer);
        save_seed(std::string("encrypted_content_info_") + (gm ? "gm" : "rsa"), eciDer);
        if (gm) {
            EXPECT_NE(eciDer.end(), std::search(eciDer.begin(), eciDer.end(), kSm4AlgId.begin(),
                                                kSm4AlgId.end()));
        }

        Bytes der;
        ASSERT_EQ(MORVANE_OK, write_envelope(e, &der));
        // The content type is followed by an explicit [0], tag A0, whose SEQUENCE holds version 0,
        // the SET of recipients and the encrypted content.
        const Bytes enveloped =
            tlv(0x30, cat({gm ? bytes_of(CP7Dispose::szGMEvp) : bytes_of(CP7Dispose::szRSAEvp),
                           tlv(0xA0, tlv(0x30, cat({{0x02, 0x01, 0x00},
                                                    tlv(0x31, recipient_info(e)), eci(e)})))}));
        EXPECT_EQ(enveloped, der);
        save_seed(std::string("enveloped_") + (gm ? "gm" : "rsa"), der);

        ASSERT_EQ(MORVANE_OK, write_sign_envelope(e, &der));
        // Needed twice in the signed form: in the SET of digest algorithms near the front and
        // again inside the signer's entry. Both must agree.
        const Bytes digestAlg = gm ? bytes_of(CP7Dispose::szSM3) : bytes_of(CP7Dispose::szSHA256);
        // For RSA the signature algorithm is the plain RSA identifier; the digest is named only by
        // the field before it, not by a combined identifier such as szSha256RSA.
        const Bytes signerInfo = tlv(
            0x30, cat({{0x02, 0x01, 0x01}, issuer_and_serial(e.signCert), digestAlg,
                       gm ? bytes_of(CP7Dispose::szSM2_Sign) : bytes_of(CP7Dispose::szRSA),
                       tlv(0x04, e.sig)}));
        // Version is 1 here, not 0. The order is fixed: recipients, digest algorithms, encrypted
        // content, certificates, signers. The certificates' A0 replaces a SET tag, so the
        // certificate's DER sits directly inside it.
        const Bytes signedAndEnveloped = tlv(
            0x30, cat({gm ? bytes_of(CP7Dispose::szGMSignEvp) : bytes_of(CP7Dispose::szRSASignEvp),
                       tlv(0xA0, tlv(0x30, cat({{0x02, 0x01, 0x01}, tlv(0x31, recipient_info(e)),
                                                tlv(0x31, digestAlg), eci(e),
                                                tlv(0xA0, cert_der(e.signCert)),
                                                tlv(0x31, signerInfo)})))}));
        EXPECT_EQ(signedAndEnveloped, der);
        save_seed(std::string("sign_enveloped_") + (gm ? "gm" : "rsa"), der);
    }
}

// Writer to reader and on to the recipient's key: the same key bytes,
// ciphertext and IV come back, and they open to the data.
TEST_F(EnvelopeTest, RoundTripsOpenWithTheRecipientKey) {
    // 777 is a multiple of neither block size. Padding makes it 784 for both ciphers, so the
    // ciphertext needs a two-byte length, 80 82 03 10.
    const Bytes data = random_bytes(777);
    for (bool gm : {true, false}) {
        SCOPED_TRACE(gm ? "GM" : "RSA");
        Bytes key;
        const Envelope e = make(gm, data, &key);
        Bytes der;
        ASSERT_EQ(MORVANE_OK, write_envelope(e, &der));
        const Opened o = open_envelope(der);
        ASSERT_EQ(MORVANE_OK, o.rc);
        EXPECT_EQ(gm ? "SM4-ECB" : "DES-EDE3-CBC", o.cipherName);
        EXPECT_EQ(e.encKey, o.encKey);
        EXPECT_EQ(e.cipher, o.cipher);
        // For GM both sides are empty, so this also checks that the reader reports no IV.
        EXPECT_EQ(e.iv, o.iv);
        if (!gm) {
            EXPECT_EQ(8u, o.iv.size());
        }
        EXPECT_EQ(data, decrypt(gm, o));
#ifdef OPENSSL_CLI
        expect_asn1parse_whole(der);
#endif

        ASSERT_EQ(MORVANE_OK, write_sign_envelope(e, &der));
        const Opened s = open_sign_envelope(der);
        ASSERT_EQ(MORVANE_OK, s.rc);
        // Both readers must give the same cipher name for the same contents.
        EXPECT_EQ(o.cipherName, s.cipherName);
        EXPECT_EQ(e.encKey, s.encKey);
        EXPECT_EQ(e.cipher, s.cipher);
        EXPECT_EQ(e.iv, s.iv);
        EXPECT_EQ(e.sig, s.sig);
        EXPECT_EQ(e.digest, s.digest);
        EXPECT_EQ(0, X509_cmp(e.signCert, s.signCert.get()));
        const Bytes plain = decrypt(gm, s);
        EXPECT_EQ(data, plain);
        // Verifies with the certificate taken from the envelope, over the decrypted text, so only
        // data that travelled through the DER is used.
        EXPECT_TRUE(gm ? sm2_verify(X509_get0_pubkey(s.signCert.get()), plain, s.sig)
                       : rsa_verify(X509_get0_pubkey(s.signCert.get()), plain, s.sig));
#ifdef OPENSSL_CLI
        expect_asn1parse_whole(der);
#endif
    }
}

// OpenSSL's PKCS#7 code opens our RSA EnvelopedData with the recipient's key.
TEST_F(EnvelopeTest, OpenSslDecryptsOurRsaEnvelope) {
    const Bytes data = random_bytes(500);
    Bytes key, der;
    const Envelope e = make(false, data, &key);
    ASSERT_EQ(MORVANE_OK, write_envelope(e, &der));
    const unsigned char *p = der.data();
    PKCS7 *pk7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, pk7);
    BIO *out = BIO_new(BIO_s_mem());
    // The certificate tells OpenSSL which recipient entry to open by its issuer and serial, so
    // this fails if those were written wrongly, even with the right key.
    EXPECT_EQ(1, PKCS7_decrypt(pk7, rsaKey2, rsaCert2, out, PKCS7_BINARY));
    char *got = nullptr;
    const long n = BIO_get_mem_data(out, &got);
    // Copied while the BIO still exists, since got points into its memory.
    EXPECT_EQ(data, Bytes(got, got + n));
    BIO_free(out);
    PKCS7_free(pk7);

#ifdef OPENSSL_CLI
    const TempFile p7File(der), plainFile;
    std::string log;
    // The -binary option stops the tool from translating line endings, which would alter random
    // data.
    EXPECT_EQ(0, openssl_cli("cms -decrypt -inform DER -binary -recip " + pki("rsa_leaf2.pem") +
                                 " -inkey " + pki("rsa_leaf2_key.pem") + " -in " + p7File.path() +
                                 " -out " + plainFile.path(),
                             &log))
        << log;
    EXPECT_EQ(data, plainFile.read());
#endif
}

// OpenSSL's cms -encrypt -des3 through our reader: the key opens with the
// recipient's RSA key and the ciphertext with it and the IV; an AES
// envelope is refused rather than read as DES-EDE3-CBC.
TEST_F(EnvelopeTest, ReadsOpenSslEnvelopedData) {
    const Bytes content = read_file(sample("content.bin"));
    const Opened o = open_envelope(read_file(sample("cms_enveloped_des3.der")));
    ASSERT_EQ(MORVANE_OK, o.rc);
    EXPECT_EQ("DES-EDE3-CBC", o.cipherName);
    // The encrypted key is as long as the RSA modulus, 256 bytes for a 2048-bit key.
    EXPECT_EQ(256u, o.encKey.size());
    EXPECT_EQ(8u, o.iv.size());
    Bytes key;
    // These samples are addressed to the first RSA leaf, not to leaf2 as the envelopes from make
    // are.
    ASSERT_TRUE(pk_decrypt(rsaKey, o.encKey, &key));
    // Three 8-byte DES keys.
    EXPECT_EQ(24u, key.size());
    EXPECT_EQ(content, cipher(EVP_des_ede3_cbc(), false, key, o.iv, o.cipher));

    EXPECT_EQ(MORVANE_ERR_SYMM_NAME, open_envelope(read_file(sample("cms_enveloped_aes256.der"))).rc);
}

// The GM encrypted key: SM_ENC of a 16-byte key is at most 124 bytes.
// RSA: at most the modulus size in bytes.
TEST_F(EnvelopeTest, EncryptedKeyLimits) {
    struct Case {
        bool gm;
        size_t keyLen;
        int rc;
    };
    // Each limit is tried on both sides: 124 passes and 125 fails for GM, 256 passes and 257 fails
    // for RSA.
    const Case kCases[] = {
        {true, 113, MORVANE_OK}, {true, 124, MORVANE_OK}, {true, 125, MORVANE_ERR_ASYM_LEN_FLAG},
        {false, 256, MORVANE_OK}, {false, 257, MORVANE_ERR_ASYM_LEN_FLAG},
    };
    const Bytes data = {1, 2, 3};
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::to_string(c.keyLen));
        Bytes key, der;
        Envelope e = make(c.gm, data, &key);
        // Random bytes will do, because the writers look at the length of the encrypted key and do
        // not decrypt it.
        e.encKey = random_bytes(c.keyLen);
        EXPECT_EQ(c.rc, write_envelope(e, &der));
        EXPECT_EQ(c.rc, write_sign_envelope(e, &der));
        CP7Dispose p7;
        unsigned char *out = nullptr;
        int outLen = 0;
        EXPECT_EQ(c.rc, p7.PackageRecipientInfo(c.gm, e.encCert, e.encKey.data(), len(e.encKey),
                                                &out, outLen));
        // After a refusal out is null, which free accepts.
        std::free(out);
        // A key shorter than the limit must come back at its own length, and the ciphertext after
        // it must be unaffected.
        if (c.rc == MORVANE_OK && c.gm && c.keyLen == 113) {
            ASSERT_EQ(MORVANE_OK, write_envelope(e, &der));
            const Opened o = open_envelope(der);
            EXPECT_EQ(e.encKey, o.encKey);
            EXPECT_EQ(e.cipher, o.cipher);
        }
    }
}

// spoil is a plain function pointer, so the lambdas in the tables may not capture anything. The
// two codes differ where a spoilt argument concerns only the signed writer.
struct WriterCase {
    const char *name;
    void (*spoil)(Envelope *e);
    int envelopeRc;      // PackageP7Envelope
    int signEnvelopeRc;  // PackageP7SignEnvelope
};

// Each writer's checks, one spoilt argument at a time (GM first, then RSA).
TEST_F(EnvelopeTest, WriterChecks) {
    Own<X509> p256 = load_cert("p256_leaf");
    // Static so that the captureless lambda can reach it. It is assigned on each run, not
    // initialized once, because p256 frees the certificate when the test ends.
    static X509 *foreign = nullptr;
    foreign = p256.get();
    // Rows that spoil the signer's certificate, digest or signature expect MORVANE_OK from the
    // plain envelope, which takes none of them. Cipher names pass in all upper or all lower case,
    // but not mixed. The P-256 row shows that being an elliptic-curve key is not enough: the curve
    // has to be SM2.
    const WriterCase kGm[] = {
        {"enc cert NULL", [](Envelope *e) { e->encCert = nullptr; }, MORVANE_ERR_X509_NULL,
         MORVANE_ERR_X509_NULL},
        {"sign cert NULL", [](Envelope *e) { e->signCert = nullptr; }, MORVANE_OK,
         MORVANE_ERR_X509_NULL},
        {"digest NULL", [](Envelope *e) { e->digest = nullptr; }, MORVANE_OK,
         MORVANE_ERR_DIGEST_NAME_NULL},
        {"sig NULL", [](Envelope *e) { e->sig.clear(); }, MORVANE_OK, MORVANE_ERR_P1_NULL},
        {"cipher name NULL", [](Envelope *e) { e->cipherName = nullptr; }, MORVANE_ERR_SYMM_NAME_NULL,
         MORVANE_ERR_SYMM_NAME_NULL},
        {"key NULL", [](Envelope *e) { e->encKey.clear(); }, MORVANE_ERR_ASYM_DATA_NULL,
         MORVANE_ERR_ASYM_DATA_NULL},
        {"cipher NULL", [](Envelope *e) { e->cipher.clear(); }, MORVANE_ERR_SYMM_DATA_NULL,
         MORVANE_ERR_SYMM_DATA_NULL},
        {"cipher name DES", [](Envelope *e) { e->cipherName = "DES-EDE3-CBC"; }, MORVANE_ERR_SYMM_FLAG,
         MORVANE_ERR_SYMM_FLAG},
        {"cipher name sm4-ecb", [](Envelope *e) { e->cipherName = "sm4-ecb"; }, MORVANE_OK,
         MORVANE_OK},
        {"cipher name Sm4-Ecb", [](Envelope *e) { e->cipherName = "Sm4-Ecb"; }, MORVANE_ERR_SYMM_FLAG,
         MORVANE_ERR_SYMM_FLAG},
        {"GM sig 69", [](Envelope *e) { e->sig.resize(69); }, MORVANE_OK, MORVANE_ERR_P1_SIGN_LEN_FLAG},
        {"GM sig 73", [](Envelope *e) { e->sig.resize(73); }, MORVANE_OK, MORVANE_ERR_P1_SIGN_LEN_FLAG},
        {"unknown digest", [](Envelope *e) { e->digest = "SHA384"; }, MORVANE_OK, MORVANE_ERR_ALG_NAME},
        {"RSA enc cert", [](Envelope *e) { e->encCert = rsaCert; }, MORVANE_ERR_CERT_FLAG,
         MORVANE_ERR_CERT_FLAG},
        {"RSA sign cert", [](Envelope *e) { e->signCert = rsaCert; }, MORVANE_OK, MORVANE_ERR_CERT_FLAG},
        {"P-256 enc cert", [](Envelope *e) { e->encCert = foreign; }, MORVANE_ERR_CERT_FLAG,
         MORVANE_ERR_CERT_FLAG},
        {"IV ignored", [](Envelope *e) { e->iv = Bytes(16, 1); }, MORVANE_OK, MORVANE_OK},
    };
    // The IV matters only on this side: it is required and must be exactly 8 bytes, whereas the GM
    // table ends with a 16-byte one being ignored. The 255-byte signature is one short of the
    // modulus.
    const WriterCase kRsa[] = {
        {"IV NULL", [](Envelope *e) { e->iv.clear(); }, MORVANE_ERR_SYMM_IV_NULL,
         MORVANE_ERR_SYMM_IV_NULL},
        {"IV 16 bytes", [](Envelope *e) { e->iv = Bytes(16, 1); }, MORVANE_ERR_SYMM_IV_LEN_WRONG,
         MORVANE_ERR_SYMM_IV_LEN_WRONG},
        {"IV 7 bytes", [](Envelope *e) { e->iv.resize(7); }, MORVANE_ERR_SYMM_IV_LEN_WRONG,
         MORVANE_ERR_SYMM_IV_LEN_WRONG},
        {"cipher name SM4", [](Envelope *e) { e->cipherName = "SM4-ECB"; }, MORVANE_ERR_SYMM_FLAG,
         MORVANE_ERR_SYMM_FLAG},
        {"cipher name lower case", [](Envelope *e) { e->cipherName = "des-ede3-cbc"; }, MORVANE_OK,
         MORVANE_OK},
        {"cipher name AES", [](Envelope *e) { e->cipherName = "AES-256-CBC"; }, MORVANE_ERR_SYMM_FLAG,
         MORVANE_ERR_SYMM_FLAG},
        {"RSA sig 255", [](Envelope *e) { e->sig.resize(255); }, MORVANE_OK,
         MORVANE_ERR_P1_SIGN_LEN_FLAG},
        {"SM2 enc cert", [](Envelope *e) { e->encCert = sm2Cert; }, MORVANE_ERR_CERT_FLAG,
         MORVANE_ERR_CERT_FLAG},
        {"SM2 sign cert", [](Envelope *e) { e->signCert = sm2Cert; }, MORVANE_OK,
         MORVANE_ERR_CERT_FLAG},
    };
    const Bytes data = random_bytes(40);
    for (bool gm : {true, false}) {
        Bytes key;
        const Envelope good = make(gm, data, &key);
        const WriterCase *cases = gm ? kGm : kRsa;
        // The count has to be chosen along with the table, since the pointer no longer knows how
        // many rows it has.
        const size_t n = gm ? sizeof kGm / sizeof kGm[0] : sizeof kRsa / sizeof kRsa[0];
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(std::string(gm ? "GM " : "RSA ") + cases[i].name);
            // A fresh copy for each row keeps one spoilt field from leaking into the next. The
            // spoilers swap certificate pointers and never touch the shared certificates.
            Envelope e = good;
            cases[i].spoil(&e);
            Bytes der;
            EXPECT_EQ(cases[i].envelopeRc, write_envelope(e, &der));
            EXPECT_EQ(cases[i].signEnvelopeRc, write_sign_envelope(e, &der));
        }
    }
}

// Argument checks that need an empty-but-given buffer or a missing output.
TEST_F(EnvelopeTest, LengthAndOutputChecks) {
    Bytes key, der;
    // Two bytes pad to a single 8-byte block, which is where the literal ciphertext length 8 in
    // the calls below comes from.
    const Envelope e = make(false, {5, 6}, &key);
    CP7Dispose p7;
    unsigned char *out = nullptr;
    int outLen = 0;
    // Raw pointers are passed with separate lengths, because the ptr helper would turn an empty
    // buffer into NULL and reach the other error code.
    const unsigned char *k = e.encKey.data(), *c = e.cipher.data(), *iv = e.iv.data();
    // A given pointer with length 0 has its own code, distinct from the one for a NULL pointer.
    EXPECT_EQ(MORVANE_ERR_ASYM_DATA_LEN,
              p7.PackageP7Envelope(false, rsaCert, "DES-EDE3-CBC", k, 0, c, 8, iv, 8, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_SYMM_DATA_LEN,
              p7.PackageP7Envelope(false, rsaCert, "DES-EDE3-CBC", k, 256, c, 0, iv, 8, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, p7.PackageP7Envelope(false, rsaCert, "DES-EDE3-CBC", k, 256, c,
                                                         8, iv, 8, nullptr, outLen));
    const unsigned char *s = e.sig.data();
    EXPECT_EQ(MORVANE_ERR_P1_LEN, p7.PackageP7SignEnvelope(false, rsaCert, "SHA256", s, 0, rsaCert,
                                                           "DES-EDE3-CBC", k, 256, c, 8, iv, 8,
                                                           &out, outLen));
    // A negative length gets the same code as zero.
    EXPECT_EQ(MORVANE_ERR_ASYM_DATA_LEN, p7.PackageP7SignEnvelope(false, rsaCert, "SHA256", s, 256,
                                                                  rsaCert, "DES-EDE3-CBC", k, -1,
                                                                  c, 8, iv, 8, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_SYMM_DATA_LEN, p7.PackageP7SignEnvelope(false, rsaCert, "SHA256", s, 256,
                                                                  rsaCert, "DES-EDE3-CBC", k, 256,
                                                                  c, 0, iv, 8, &out, outLen));
    // An IV of length 0 is reported differently from one of a wrong length, such as the 16 bytes
    // tried at the end.
    EXPECT_EQ(MORVANE_ERR_SYMM_IV_LEN, p7.PackageP7SignEnvelope(false, rsaCert, "SHA256", s, 256,
                                                                rsaCert, "DES-EDE3-CBC", k, 256, c,
                                                                8, iv, 0, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, p7.PackageP7SignEnvelope(false, rsaCert, "SHA256", s, 256,
                                                             rsaCert, "DES-EDE3-CBC", k, 256, c, 8,
                                                             iv, 8, nullptr, outLen));
    // The smaller writers make these checks themselves, so they can be called directly and not
    // only through the envelope writers.
    EXPECT_EQ(MORVANE_ERR_X509_NULL, p7.PackageRecipientInfo(false, nullptr, k, 256, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_ASYM_DATA_NULL, p7.PackageRecipientInfo(false, rsaCert, nullptr, 256, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_ASYM_DATA_LEN, p7.PackageRecipientInfo(false, rsaCert, k, 0, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, p7.PackageRecipientInfo(false, rsaCert, k, 256, nullptr, outLen));
    // The NULL IV is no obstacle for GM, so the missing ciphertext decides the result.
    EXPECT_EQ(MORVANE_ERR_SYMM_DATA_NULL, p7.PackageEncryptContentInfo(true, nullptr, 8, nullptr, 0, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_SYMM_DATA_LEN, p7.PackageEncryptContentInfo(true, c, 0, nullptr, 0, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, p7.PackageEncryptContentInfo(true, c, 8, nullptr, 0, nullptr, outLen));
    // The length of 8 would be right, so the null pointer alone is the reason to refuse.
    EXPECT_EQ(MORVANE_ERR_SYMM_IV_NULL, p7.PackageEncryptContentInfo(false, c, 8, nullptr, 8, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_SYMM_IV_LEN_WRONG, p7.PackageEncryptContentInfo(false, c, 8, iv, 16, &out, outLen));
    // No refused call may have left a buffer or a length behind.
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, outLen);
}

}  // namespace
