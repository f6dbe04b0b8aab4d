// SignedData and PKCS#1 writers and readers: the exact layout against a
// reference encoder, the streaming head and tail with the GM signature area,
// argument checks, and OpenSSL (its PKCS#7 code, and in native builds its
// command line) as the second reader and verifier.

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <climits>
#include <string>

#include "CP7Dispose.h"
#include "p7_der_ref.h"
#include "p7_internal.h"
#include "p7_test_util.h"

namespace {

using namespace p7test;
using MorvaneEx::CP7Dispose;

struct Signed {
    int rc = -1;
    Bytes der;
};

// Empty vectors are passed as null pointers with length 0, so a test can leave out data or
// signature by passing an empty Bytes. outLen starts at -1 to show that a failing writer really
// sets it to 0.
Signed one_shot(bool gm, bool detached, const Bytes &data, X509 *cert, const char *digest,
                const Bytes &sig) {
    CP7Dispose p7;
    unsigned char *out = nullptr;
    int outLen = -1;
    Signed s;
    s.rc = p7.PackageP7Sign(gm, detached, data.empty() ? nullptr : data.data(),
                            static_cast<int>(data.size()), cert, digest,
                            sig.empty() ? nullptr : sig.data(), static_cast<int>(sig.size()), &out,
                            outLen);
    s.der = take(out, outLen);
    if (s.rc != MORVANE_OK) {
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0, outLen);
    }
    return s;
}

struct ReadBack {
    int rc = -1;
    bool detached = false;
    Bytes content, sig;
    Own<X509> cert;
    std::string digest;
};

// Besides collecting the outputs it enforces the reader's contract in each test that uses it: a
// failure leaves nothing behind, and a detached structure gives a null content pointer with length
// 0. The certificate moves into Own, and the digest name is copied into a string.
ReadBack read_back(const Bytes &der) {
    CP7Dispose p7;
    ReadBack r;
    unsigned char *content = nullptr, *sig = nullptr;
    int contentLen = -1, sigLen = -1;
    X509 *cert = nullptr;
    const char *digest = nullptr;
    r.rc = p7.BackOutP7Sign(der.data(), static_cast<int>(der.size()), r.detached, &content,
                            contentLen, &cert, &digest, &sig, sigLen);
    if (r.rc != MORVANE_OK) {
        EXPECT_TRUE(!content && !sig && !cert && !digest && contentLen == 0 && sigLen == 0);
        return r;
    }
    if (r.detached) {
        EXPECT_TRUE(content == nullptr && contentLen == 0);
    }
    r.content = take(content, contentLen);
    r.sig = take(sig, sigLen);
    r.cert.reset(cert);
    r.digest = digest ? digest : "";
    return r;
}

class SignedDataTest : public ::testing::Test {
protected:
    // The certificates and keys are loaded once for the suite. release() takes them out of their
    // owners into raw static pointers, which makes TearDownTestSuite responsible for freeing them.
    // The tests share them, so no test may free or change one.
    static void SetUpTestSuite() {
        sm2Cert = load_cert("sm2_leaf").release();
        sm2Key = load_key("sm2_leaf").release();
        rsaCert = load_cert("rsa_leaf").release();
        rsaKey = load_key("rsa_leaf").release();
    }
    static void TearDownTestSuite() {
        X509_free(sm2Cert);
        X509_free(rsaCert);
        EVP_PKEY_free(sm2Key);
        EVP_PKEY_free(rsaKey);
    }
    static X509 *cert(bool gm) { return gm ? sm2Cert : rsaCert; }
    // The length of a DER-encoded SM2 signature varies with its two integers. Tests that depend on
    // an exact length call sm2_sign_len instead.
    static Bytes sign(bool gm, const Bytes &data) {
        return gm ? sm2_sign(sm2Key, data) : rsa_sign(rsaKey, data);
    }

    // The whole structure by the reference encoder.
    static Bytes expected(bool gm, bool detached, const Bytes &data, const Bytes &digestAlg,
                          const Bytes &sig) {
        // digestAlg goes in twice, in the digestAlgorithms set and in the SignerInfo, and the
        // writer has to agree in both places. A detached structure keeps its contentInfo with the
        // type and drops the whole [0] element, not just the bytes inside it.
        X509 *x = cert(gm);
        const Bytes dataType = gm ? bytes_of(CP7Dispose::szGMData) : bytes_of(CP7Dispose::szRSAData);
        const Bytes contentInfo =
            detached ? tlv(0x30, dataType)
                     : tlv(0x30, cat({dataType, tlv(0xA0, tlv(0x04, data))}));
        const Bytes signerInfo = tlv(
            0x30, cat({{0x02, 0x01, 0x01}, issuer_and_serial(x), digestAlg,
                       gm ? bytes_of(CP7Dispose::szSM2_Sign) : bytes_of(CP7Dispose::szRSA),
                       tlv(0x04, sig)}));
        const Bytes signedData =
            tlv(0x30, cat({{0x02, 0x01, 0x01}, tlv(0x31, digestAlg), contentInfo,
                           tlv(0xA0, cert_der(x)), tlv(0x31, signerInfo)}));
        return tlv(0x30, cat({gm ? bytes_of(CP7Dispose::szGMSignData)
                                 : bytes_of(CP7Dispose::szRSASignData),
                              tlv(0xA0, signedData)}));
    }

    static X509 *sm2Cert, *rsaCert;
    static EVP_PKEY *sm2Key, *rsaKey;
};

X509 *SignedDataTest::sm2Cert = nullptr;
X509 *SignedDataTest::rsaCert = nullptr;
EVP_PKEY *SignedDataTest::sm2Key = nullptr;
EVP_PKEY *SignedDataTest::rsaKey = nullptr;

TEST_F(SignedDataTest, LayoutMatchesTheReferenceAndReadsBack) {
    const Bytes data = {'a', 'b', 'c'};
    for (bool gm : {true, false}) {
        for (bool detached : {false, true}) {
            SCOPED_TRACE(std::string(gm ? "GM" : "RSA") + (detached ? " detached" : ""));
            // The GM signature is asked for at 71 bytes, the middle of the 70 to 72 that the
            // writer accepts. An RSA signature has a fixed length, so the plain helper will do.
            const Bytes sig = gm ? sm2_sign_len(sm2Key, data, 71) : sign(false, data);
            const char *digest = gm ? "SM3" : "SHA256";
            const Signed s = one_shot(gm, detached, data, cert(gm), digest, sig);
            ASSERT_EQ(MORVANE_OK, s.rc);
            const Bytes alg = gm ? bytes_of(CP7Dispose::szSM3) : bytes_of(CP7Dispose::szSHA256);
            EXPECT_EQ(expected(gm, detached, data, alg, sig), s.der);
            save_seed(std::string("signed_") + (gm ? "gm" : "rsa") + (detached ? "_detached" : ""),
                      s.der);

            // The detached contentInfo holds the data type alone.
            const Bytes ci = gm ? Bytes{0x30, 0x0C, 0x06, 0x0A, 0x2A, 0x81, 0x1C, 0xCF, 0x55,
                                        0x06, 0x01, 0x04, 0x02, 0x01}
                                : Bytes{0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                        0x0D, 0x01, 0x07, 0x01};
            // The pattern includes the SEQUENCE header, and that tells the two forms apart. For GM
            // the detached length is 0x0C, 2 header bytes plus 10 OID bytes. With "abc" inside,
            // another 7 bytes (A0 05 04 03 and the data) make it 0x13, so the pattern no longer
            // matches there.
            const bool hasDetachedCi =
                std::search(s.der.begin(), s.der.end(), ci.begin(), ci.end()) != s.der.end();
            EXPECT_EQ(detached, hasDetachedCi);

            const ReadBack r = read_back(s.der);
            ASSERT_EQ(MORVANE_OK, r.rc);
            EXPECT_EQ(detached, r.detached);
            EXPECT_EQ(detached ? Bytes{} : data, r.content);
            EXPECT_EQ(sig, r.sig);
            EXPECT_EQ(gm ? "SM3" : "SHA256", r.digest);
            EXPECT_EQ(0, X509_cmp(cert(gm), r.cert.get()));
            // Starts as the opposite of the expected answer, so the check fails if IsGMP7 returns
            // success without writing its output.
            bool isGm = !gm;
            EXPECT_EQ(MORVANE_OK, CP7Dispose().IsGMP7(s.der.data(), static_cast<int>(s.der.size()), isGm));
            EXPECT_EQ(gm, isGm);
#ifdef OPENSSL_CLI
            expect_asn1parse_whole(s.der);
#endif
        }
    }
}

// The signature read back from our SignedData verifies with OpenSSL: GM by
// SM2 with the default ID over the data, RSA by OpenSSL's PKCS#7 code, which
// finds the signer through the issuer and serial (0x80AB, written 02 03 00
// 80 AB) in our SignerInfo.
TEST_F(SignedDataTest, SignaturesVerifyWithOpenSsl) {
    const Bytes data = random_bytes(1000);
    const Signed gmSigned = one_shot(true, false, data, sm2Cert, "SM3", sign(true, data));
    ASSERT_EQ(MORVANE_OK, gmSigned.rc);
    const ReadBack r = read_back(gmSigned.der);
    ASSERT_EQ(MORVANE_OK, r.rc);
    // The public key comes from the certificate that was read back, not from the fixture. Content,
    // signature and certificate must therefore have survived together.
    EXPECT_TRUE(sm2_verify(X509_get0_pubkey(r.cert.get()), r.content, r.sig));

    // The value begins with a set top bit, so DER puts a 00 in front to keep the INTEGER positive;
    // that makes 3 content bytes out of 2. If the writer dropped the 00, the serial would read as
    // negative and the signer would not be found.
    const Bytes serial = {0x02, 0x03, 0x00, 0x80, 0xAB};
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        const Signed s = one_shot(false, detached, data, rsaCert, "SHA256", sign(false, data));
        ASSERT_EQ(MORVANE_OK, s.rc);
        EXPECT_NE(s.der.end(), std::search(s.der.begin(), s.der.end(), serial.begin(), serial.end()));
        // d2i_PKCS7 advances the pointer it is given, so it gets a copy and not the start of the
        // buffer itself.
        const unsigned char *p = s.der.data();
        PKCS7 *pk7 = d2i_PKCS7(nullptr, &p, static_cast<long>(s.der.size()));
        ASSERT_NE(nullptr, pk7);
        STACK_OF(X509) *signers = PKCS7_get0_signers(pk7, nullptr, 0);
        ASSERT_NE(nullptr, signers);
        ASSERT_EQ(1, sk_X509_num(signers));
        EXPECT_EQ(0, X509_cmp(rsaCert, sk_X509_value(signers, 0)));
        // PKCS7_get0_signers returns a new stack whose certificates still belong to pk7. Only the
        // stack is freed here; freeing the elements too would release them twice when pk7 goes.
        sk_X509_free(signers);
        // For a detached structure OpenSSL needs the data from outside; for an attached one a null
        // BIO makes it use the content in the structure. BIO_free below accepts that null.
        BIO *in = detached ? BIO_new_mem_buf(data.data(), static_cast<int>(data.size())) : nullptr;
        BIO *out = BIO_new(BIO_s_mem());
        // PKCS7_NOVERIFY skips the certificate chain, for which no store is passed, but the
        // signature itself is still checked. PKCS7_BINARY keeps the random bytes from being
        // treated as text. On success the content is written to `out` in both forms.
        EXPECT_EQ(1, PKCS7_verify(pk7, nullptr, nullptr, in, out, PKCS7_NOVERIFY | PKCS7_BINARY));
        char *got = nullptr;
        // `got` points into the memory BIO, so the bytes are copied and compared before the BIO is
        // freed.
        const long n = BIO_get_mem_data(out, &got);
        EXPECT_EQ(data, Bytes(got, got + n));
        BIO_free(in);
        BIO_free(out);
        PKCS7_free(pk7);
    }
}

#ifdef OPENSSL_CLI
TEST_F(SignedDataTest, CommandLineVerifiesOurSignedData) {
    const Bytes data = random_bytes(300);
    const TempFile dataFile(data);

    // GM: the signature read back, by pkeyutl with SM3 and the default ID.
    const Signed gm = one_shot(true, false, data, sm2Cert, "SM3", sign(true, data));
    ASSERT_EQ(MORVANE_OK, gm.rc);
    const ReadBack r = read_back(gm.der);
    ASSERT_EQ(MORVANE_OK, r.rc);
    // pubFile starts without content and gets the public key in PEM form below, because pkeyutl
    // reads its key from a file.
    const TempFile sigFile(r.sig), pubFile;
    FILE *f = std::fopen(pubFile.path().c_str(), "w");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(1, PEM_write_PUBKEY(f, X509_get0_pubkey(r.cert.get())));
    // Closing flushes the PEM text to disk; the command started next would otherwise see an empty
    // or partial file.
    std::fclose(f);
    std::string out;
    // -rawin makes pkeyutl hash the message itself, which SM2 needs because the digest also covers
    // the signer's ID and public key. The ID has to be the one used for signing, hence distid.
    EXPECT_EQ(0, openssl_cli("pkeyutl -verify -pubin -inkey " + pubFile.path() +
                                 " -rawin -digest sm3 -pkeyopt distid:" + kSm2Id + " -in " +
                                 dataFile.path() + " -sigfile " + sigFile.path(),
                             &out))
        << out;
    EXPECT_NE(std::string::npos, out.find("Signature Verified Successfully")) << out;

    // RSA, with the content inside and detached.
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        const Signed s = one_shot(false, detached, data, rsaCert, "SHA256", sign(false, data));
        ASSERT_EQ(MORVANE_OK, s.rc);
        const TempFile p7File(s.der), outFile;
        // -noverify leaves out the chain check while the signature is still verified, and -binary
        // prevents line ending conversion. The detached form gets its data through -content, so
        // the output file holds the content in both rounds.
        EXPECT_EQ(0, openssl_cli("cms -verify -inform DER -binary -noverify -in " + p7File.path() +
                                     (detached ? " -content " + dataFile.path() : "") +
                                     " -out " + outFile.path(),
                                 &out))
            << out;
        EXPECT_NE(std::string::npos, out.find("Verification successful")) << out;
        EXPECT_EQ(data, outFile.read());
    }
}
#endif

// OpenSSL's own SignedData (cms -sign -noattr, with the content inside and
// detached) through our reader: the content, the signer's certificate, the
// digest and a signature that verifies; with signed attributes it is refused.
TEST_F(SignedDataTest, ReadsOpenSslSignedData) {
    const Bytes content = read_file(sample("content.bin"));
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        const ReadBack r =
            read_back(read_file(sample(detached ? "cms_signed_detached.der" : "cms_signed.der")));
        ASSERT_EQ(MORVANE_OK, r.rc);
        EXPECT_EQ(detached, r.detached);
        EXPECT_EQ(detached ? Bytes{} : content, r.content);
        EXPECT_EQ("SHA256", r.digest);
        EXPECT_EQ(0, X509_cmp(rsaCert, r.cert.get()));
        // 256 bytes is the modulus size of the RSA test key, and a signature has the same length.
        EXPECT_EQ(256u, r.sig.size());
        EXPECT_TRUE(rsa_verify(X509_get0_pubkey(rsaCert), content, r.sig));
    }
    // The signature in such a file covers the encoded attributes, so the reader refuses it instead
    // of returning a signature that would not match the content.
    EXPECT_EQ(MORVANE_ERR_DER_TAG, read_back(read_file(sample("cms_signed_attrs.der"))).rc);
}

// Every name GetAlgOIDBuffer knows is written as the digestAlgorithm and
// read back under its table name; others are refused.
TEST_F(SignedDataTest, DigestNames) {
    struct Name {
        const char *given;
        const char *readBack;
    };
    // The writer does not tie the digest name to the key kind: all these names go through with a
    // GM certificate and an SM2 signature. The lower-case spellings are aliases, and since the
    // structure holds an OID and not the name, reading gives back the table spelling, as in "md5"
    // to "MD5".
    const Name kNames[] = {{"SHA1", "SHA1"},     {"sha1", "SHA1"},     {"SM3", "SM3"},
                           {"sm3", "SM3"},       {"RSA", "RSA"},       {"SM2-SIGN", "SM2-SIGN"},
                           {"SM2-EVP", "SM2-EVP"}, {"MD5", "MD5"},     {"md5", "MD5"},
                           {"SHA256", "SHA256"}, {"sha256", "SHA256"}};
    const Bytes data = {1, 2, 3, 4};
    const Bytes sig = sign(true, data);
    CP7Dispose p7;
    for (const Name &n : kNames) {
        SCOPED_TRACE(n.given);
        const Signed s = one_shot(true, false, data, sm2Cert, n.given, sig);
        ASSERT_EQ(MORVANE_OK, s.rc);
        unsigned char *alg = nullptr;
        int algLen = 0;
        // The expected identifier comes from GetAlgOIDBuffer itself, so this checks that the
        // writer uses the same table, and the read back then checks the name that belongs to the
        // OID.
        ASSERT_EQ(MORVANE_OK, p7.GetAlgOIDBuffer(n.given, &alg, algLen));
        EXPECT_EQ(expected(true, false, data, take(alg, algLen), sig), s.der);
        const ReadBack r = read_back(s.der);
        ASSERT_EQ(MORVANE_OK, r.rc);
        EXPECT_EQ(n.readBack, r.digest);
    }
    // The lookup matches exact spellings, so "Sm3" fails although "SM3" and "sm3" are known. MD2
    // is refused here even though BackOutSignerInfo accepts a SignerInfo that names it: reading
    // covers more than writing.
    for (const char *bad : {"SHA-256", "MD2", "sha384", "", "Sm3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(MORVANE_ERR_ALG_NAME, one_shot(true, false, data, sm2Cert, bad, sig).rc);
    }
}

struct StreamOut {
    int rc = -1;
    Bytes head, tail;
    int totalLen = -1;
};

// The writer is told the length of the data but never sees the data itself. The caller sends head,
// data and tail in that order, leaving out the data when the stream is detached.
StreamOut stream(bool gm, bool detached, int dataLen, X509 *cert, const char *digest = "SM3") {
    CP7Dispose p7;
    unsigned char *head = nullptr, *tail = nullptr;
    int headLen = -1, tailLen = -1;
    StreamOut s;
    s.rc = p7.PackageP7Sign(gm, detached, dataLen, cert, digest, &head, headLen, &tail, tailLen,
                            s.totalLen);
    s.head = take(head, headLen);
    s.tail = take(tail, tailLen);
    // On failure both buffers, their lengths and the total have to be cleared together, so that a
    // caller can't send a head that has no matching tail.
    if (s.rc != MORVANE_OK) {
        
            EXPECT_TRUE(!head && !tail && headLen == 0 && tailLen == 0 && s.totalLen == 0);
    }
    return s;
}

// Head + data + tail is the complete structure: the same bytes as the
// one-shot writer with a placeholder signature, lengths for the data still
// to come, and the signature area at the end of the tail.
TEST_F(SignedDataTest, StreamingHeadAndTail) {
    const Bytes data = random_bytes(1000);
    for (bool gm : {true, false}) {
        for (bool detached : {false, true}) {
            SCOPED_TRACE(std::string(gm ? "GM" : "RSA") + (detached ? " detached" : ""));
            const StreamOut s = stream(gm, detached, 1000, cert(gm), gm ? "SM3" : "SHA1");
            ASSERT_EQ(MORVANE_OK, s.rc);
            Bytes whole = s.head;
            // In the detached form the tail follows the head directly, and totalLen counts no data
            // either.
            if (!detached) whole.insert(whole.end(), data.begin(), data.end());
            whole.insert(whole.end(), s.tail.begin(), s.tail.end());
            EXPECT_EQ(static_cast<size_t>(s.totalLen), whole.size());
            if (!detached) {
                // The head ends with the OCTET STRING header, so the data can follow without
                // another byte: 0x82 announces two length bytes, and 0x03E8 is 1000.
                const Bytes octetHeader = {0x04, 0x82, 0x03, 0xE8};
                EXPECT_TRUE(std::equal(octetHeader.begin(), octetHeader.end(), s.head.end() - 4));
            }

            // The one-shot writer with data and no signature writes the same.
            CP7Dispose p7;
            unsigned char *out = nullptr, *tail = nullptr;
            int outLen = 0, tailLen = 0, totalLen = 0;
            // The null signature asks the shared writer for a placeholder. It returns the whole
            // structure and, separately, a copy of the tail, which is what lets the streaming form
            // be compared with it.
            ASSERT_EQ(MORVANE_OK, p7.packageP7Sign(gm, detached, data.data(), 1000, cert(gm),
                                                   gm ? "SM3" : "SHA1", nullptr, 0, &out, outLen,
                                                   &tail, tailLen, totalLen));
            EXPECT_EQ(whole, take(out, outLen));
            EXPECT_EQ(s.tail, take(tail, tailLen));
            EXPECT_EQ(s.totalLen, totalLen);

            // The area: GM 04 48, 72 zero bytes and 5 more; RSA the modulus.
            const Bytes area = gm ? cat({{0x04, 0x48}, Bytes(77, 0)})
                                  : cat({{0x04, 0x82, 0x01, 0x00}, Bytes(256, 0)});
            ASSERT_GE(s.tail.size(), area.size());
            // The GM area takes 2 + 77 = 79 bytes, enough for the longest signature, 72 bytes,
            // with its header and the smallest filler of 5. RSA needs no spare room: its length is
            // known beforehand, and the area is a 4-byte header plus 256 zero bytes.
            EXPECT_EQ(area, Bytes(s.tail.end() - static_cast<long>(area.size()), s.tail.end()));
        }
    }
}

// The GM area filled with a 70-, 71- or 72-byte signature: same tail
// length, a structure that parses whole and reads back with the signature.
TEST_F(SignedDataTest, PatchedGmAreaReadsBack) {
    const Bytes data = random_bytes(1000);
    struct Fill {
        size_t sigLen;
        Bytes filler;
    };
    // Signature and filler add up to 79 bytes each time: 2 + 70 + 7, 2 + 71 + 6 and 2 + 72 + 5.
    // The filler is a [1] element around an OCTET STRING that counts 1, 2, 3. At 72 bytes one
    // content byte is left in it.
    const Fill kFills[] = {{70, {0xA1, 0x05, 0x04, 0x03, 0x01, 0x02, 0x03}},
                           {71, {0xA1, 0x04, 0x04, 0x02, 0x01, 0x02}},
                           {72, {0xA1, 0x03, 0x04, 0x01, 0x01}}};
    for (bool detached : {false, true}) {
        const StreamOut s = stream(true, detached, 1000, sm2Cert);
        ASSERT_EQ(MORVANE_OK, s.rc);
        for (const Fill &f : kFills) {
            SCOPED_TRACE(std::to_string(f.sigLen) + (detached ? " detached" : ""));
            const Bytes sig = sm2_sign_len(sm2Key, data, f.sigLen);
            Bytes tail = s.tail;
            // The patch works in place and must keep the size of the tail. The lengths of the
            // enclosing elements were written before the signature existed, part of them in a head
            // that may already have been sent.
            ASSERT_EQ(MORVANE_OK, MorvaneEx::p7::patch_gm_signature_area(
                                      tail.data(), static_cast<int>(tail.size()), sig.data(),
                                      static_cast<int>(sig.size())));
            ASSERT_EQ(s.tail.size(), tail.size());
            const Bytes area = cat({{0x04, static_cast<unsigned char>(f.sigLen)}, sig, f.filler});
            // The length byte behind 0x04 changes from the placeholder's 0x48 to the real
            // signature length, 0x46 for 70 bytes. The check after this one makes sure that the
            // certificate and the rest of the tail before the area stay as they were.
            EXPECT_EQ(area, Bytes(tail.end() - 79, tail.end()));
            EXPECT_TRUE(std::equal(s.tail.begin(), s.tail.end() - 79, tail.begin()));

            Bytes whole = s.head;
            if (!detached) whole.insert(whole.end(), data.begin(), data.end());
            whole.insert(whole.end(), tail.begin(), tail.end());
            const ReadBack r = read_back(whole);
            ASSERT_EQ(MORVANE_OK, r.rc);
            EXPECT_EQ(sig, r.sig);
            EXPECT_EQ(detached ? Bytes{} : data, r.content);
            EXPECT_TRUE(sm2_verify(sm2Key, data, r.sig));
            save_seed("signed_gm_stream_" + std::to_string(f.sigLen) + (detached ? "_detached" : ""),
                      whole);
#ifdef OPENSSL_CLI
            expect_asn1parse_whole(whole);
#endif
        }
    }
}

TEST_F(SignedDataTest, PatchRefusesOtherLengthsAndForeignTails) {
    const StreamOut s = stream(true, false, 10, sm2Cert);
    ASSERT_EQ(MORVANE_OK, s.rc);
    const Bytes data = {1};
    struct Case {
        const char *name;
        size_t sigLen;
        size_t tailLen;
        bool spoil;
        int rc;
    };
    const Case kCases[] = {
        {"69 bytes", 69, s.tail.size(), false, MORVANE_ERR_P1_SIGN_LEN_FLAG},
        {"73 bytes", 73, s.tail.size(), false, MORVANE_ERR_P1_SIGN_LEN_FLAG},
        {"short tail", 70, 78, false, MORVANE_ERR_DER_DATA},
        {"no area", 70, s.tail.size(), true, MORVANE_ERR_DER_DATA},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes tail = s.tail;
        // Overwrites the 0x04 that opens the area, 79 bytes before the end. The length is still
        // plausible, so the patch has to recognise the placeholder by its bytes and not just by
        // the size of the tail.
        if (c.spoil) tail[tail.size() - 79] = 0x30;
        const Bytes before = tail;
        const Bytes sig(c.sigLen, 0x5A);
        // The pointer moves forward so that the last tailLen bytes are passed. For 78 that cuts
        // off the area's tag and leaves one byte too few for the area; the other rows pass the
        // whole tail.
        EXPECT_EQ(c.rc, MorvaneEx::p7::patch_gm_signature_area(
                            tail.data() + (tail.size() - c.tailLen), static_cast<int>(c.tailLen),
                            sig.data(), static_cast<int>(sig.size())));
        // A refused patch must leave the tail untouched, so the caller can still use it with a
        // signature of a valid length.
        EXPECT_EQ(before, tail);
    }
    const Bytes sig(70, 1);
    Bytes tail = s.tail;
    EXPECT_EQ(MORVANE_ERR_OUT_NULL,
              MorvaneEx::p7::patch_gm_signature_area(nullptr, 79, sig.data(), 70));
    EXPECT_EQ(MORVANE_ERR_P1_NULL, MorvaneEx::p7::patch_gm_signature_area(
                                       tail.data(), static_cast<int>(tail.size()), nullptr, 70));
}

// Lengths near INT_MAX: the head announces them exactly, and a structure
// that would not fit an int is refused instead of wrapping totalLen.
TEST_F(SignedDataTest, StreamingLengthLimit) {
    // 0x7FFF0000 is 65535 below INT_MAX, which leaves enough room for head and tail. The data
    // length needs four length bytes, so the head ends with a 6-byte header instead of the 4-byte
    // one for 1000 bytes.
    const StreamOut big = stream(true, false, 0x7FFF0000, sm2Cert);
    ASSERT_EQ(MORVANE_OK, big.rc);
    const Bytes octetHeader = {0x04, 0x84, 0x7F, 0xFF, 0x00, 0x00};
    EXPECT_TRUE(std::equal(octetHeader.begin(), octetHeader.end(), big.head.end() - 6));
    // The sum is done in long long so that the test can't overflow and agree with a wrapped total.
    EXPECT_EQ(static_cast<long long>(big.totalLen),
              static_cast<long long>(big.head.size()) + 0x7FFF0000LL +
                  static_cast<long long>(big.tail.size()));
    // The last value is the closest one: data and tail together make exactly INT_MAX, and it is
    // the head that pushes the total over the limit. A check that left out the head would let it
    // through.
    for (int dataLen : {INT_MAX, INT_MAX - 100, INT_MAX - static_cast<int>(big.tail.size())}) {
        EXPECT_EQ(MORVANE_ERR_DATA_TOO_LONG, stream(true, false, dataLen, sm2Cert).rc) << dataLen;
    }
    // A detached stream carries no data, whatever its length.
    EXPECT_EQ(MORVANE_OK, stream(true, true, INT_MAX, sm2Cert).rc);
}

// Each no... flag replaces that argument with a null pointer. The rows are filled by position, so
// the order of the members matters.
struct ArgCase {
    const char *name;
    bool gm, detached, noData, noCert, noDigest, noSig, noOut;
    int dataLen, sigLen;
    int rc;
};

// The one-shot form's checks in their order, then the shared writer's.
TEST_F(SignedDataTest, OneShotArgumentChecks) {
    const int gmSig = 71, rsaSig = 256;
    // Most rows have one fault. "data NULL before all" has every argument missing and must still
    // report the data, which fixes that check as the first. The signature lengths probe just
    // outside the accepted range, 69 and 73 around 70 to 72 for GM, 255 and 257 around 256 for
    // RSA. The data limit is inclusive: 0xA00000 passes and 0xA00001 does not.
    const ArgCase kCases[] = {
        {"data NULL", true, false, true, false, false, false, false, 3, gmSig, MORVANE_ERR_DATA_NULL},
        {"data NULL before all", true, false, true, true, true, true, true, 0, 0, MORVANE_ERR_DATA_NULL},
        {"dataLen 0", true, false, false, false, false, false, false, 0, gmSig, MORVANE_ERR_DATA_LEN},
        {"dataLen -1", true, false, false, false, false, false, false, -1, gmSig, MORVANE_ERR_DATA_LEN},
        {"sig NULL", true, false, false, false, false, true, false, 3, gmSig, MORVANE_ERR_P1_NULL},
        {"sigLen 0", true, false, false, false, false, false, false, 3, 0, MORVANE_ERR_P1_LEN},
        {"data above 10 MiB", true, false, false, false, false, false, false, 0xA00001, gmSig,
         MORVANE_ERR_DATA_TOO_LONG},
        {"cert NULL", true, false, false, true, false, false, false, 3, gmSig, MORVANE_ERR_X509_NULL},
        {"digest NULL", true, false, false, false, true, false, false, 3, gmSig,
         MORVANE_ERR_DIGEST_NAME_NULL},
        {"out NULL", true, false, false, false, false, false, true, 3, gmSig, MORVANE_ERR_OUT_NULL},
        {"GM sig 69", true, false, false, false, false, false, false, 3, 69,
         MORVANE_ERR_P1_SIGN_LEN_FLAG},
        {"GM sig 73", true, false, false, false, false, false, false, 3, 73,
         MORVANE_ERR_P1_SIGN_LEN_FLAG},
        {"RSA sig 255", false, false, false, false, false, false, false, 3, 255,
         MORVANE_ERR_P1_SIGN_LEN_FLAG},
        {"RSA sig 257", false, false, false, false, false, false, false, 3, 257,
         MORVANE_ERR_P1_SIGN_LEN_FLAG},
        {"detached without data", true, true, true, false, false, false, false, 0, gmSig, MORVANE_OK},
        {"exactly 10 MiB", false, false, false, false, false, false, false, 0xA00000, rsaSig,
         MORVANE_OK},
    };
    // As large as the biggest dataLen in the table, so no row announces more bytes than the buffer
    // holds. The signature buffer covers the longest sigLen, 257, in the same way.
    const Bytes big(0xA00001, 0x33);
    const Bytes sig(300, 0x30);
    CP7Dispose p7;
    for (const ArgCase &c : kCases) {
        SCOPED_TRACE(c.name);
        // out starts as a non-null address that is never followed and outLen as 77. The checks
        // below then show that a failing writer resets both, and does not merely leave them alone.
        unsigned char *out = reinterpret_cast<unsigned char *>(&p7);
        int outLen = 77;
        const int rc = p7.PackageP7Sign(c.gm, c.detached, c.noData ? nullptr : big.data(), c.dataLen,
                                        c.noCert ? nullptr : cert(c.gm),
                                        c.noDigest ? nullptr : (c.gm ? "SM3" : "SHA256"),
                                        c.noSig ? nullptr : sig.data(), c.sigLen,
                                        c.noOut ? nullptr : &out, outLen);
        EXPECT_EQ(c.rc, rc);
        if (rc == MORVANE_OK) {
            const Bytes der = take(out, outLen);
            EXPECT_EQ(MORVANE_OK, read_back(der).rc);
        } else {
            if (!c.noOut) {
                EXPECT_EQ(nullptr, out);
            }
            EXPECT_EQ(0, outLen);
        }
    }
}

// Certificates whose key is not what `gm` asks for, in every writer that
// takes a signer certificate.
TEST_F(SignedDataTest, CertificateKindMustMatch) {
    Own<X509> sm2UnderRsa = load_cert("sm2_rsaca_leaf");
    Own<X509> p256 = load_cert("p256_leaf");
    struct KindCase {
        const char *name;
        X509 *cert;
        bool gm;
        int rc;
    };
    // The key in the certificate decides, not the issuer's signature: an SM2 leaf issued by an RSA
    // CA counts as GM. P-256 is refused both ways, since it is an elliptic curve key but neither
    // SM2 nor RSA.
    const KindCase kCases[] = {
        {"SM2 cert as RSA", sm2Cert, false, MORVANE_ERR_CERT_FLAG},
        {"RSA cert as GM", rsaCert, true, MORVANE_ERR_CERT_FLAG},
        {"P-256 as GM", p256.get(), true, MORVANE_ERR_CERT_FLAG},
        {"P-256 as RSA", p256.get(), false, MORVANE_ERR_CERT_FLAG},
        {"SM2 under RSA CA as GM", sm2UnderRsa.get(), true, MORVANE_OK},
    };
    const Bytes data = {9, 9};
    CP7Dispose p7;
    for (const KindCase &c : kCases) {
        SCOPED_TRACE(c.name);
        // The signature has the length that `gm` calls for, so a length error can't stand in for
        // the certificate error.
        const Bytes sig(c.gm ? 71 : 256, 0x11);
        EXPECT_EQ(c.rc, one_shot(c.gm, false, data, c.cert, "SM3", sig).rc);
        EXPECT_EQ(c.rc, stream(c.gm, false, 2, c.cert).rc);
        unsigned char *out = nullptr;
        int outLen = 0;
        EXPECT_EQ(c.rc, p7.PackageSignerInfo(c.gm, c.cert, "SM3", nullptr, 0, &out, outLen));
        // out is null after a refusal and free accepts that, so the loop needs no branch.
        std::free(out);
    }
}

TEST_F(SignedDataTest, StreamingAndSignerInfoArgumentChecks) {
    CP7Dispose p7;
    unsigned char *head = nullptr, *tail = nullptr;
    int headLen = 0, tailLen = 0, totalLen = 0;
    EXPECT_EQ(MORVANE_ERR_DATA_LEN, stream(true, false, 0, sm2Cert).rc);
    EXPECT_EQ(MORVANE_ERR_DATA_LEN, stream(true, false, -5, sm2Cert).rc);
    // Both pieces are required, since neither is of use alone. The call after this one leaves out
    // the head and then checks that no tail was handed out.
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, p7.PackageP7Sign(true, false, 5, sm2Cert, "SM3", &head, headLen,
                                                     nullptr, tailLen, totalLen));
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, p7.PackageP7Sign(true, false, 5, sm2Cert, "SM3", nullptr,
                                                     headLen, &tail, tailLen, totalLen));
    EXPECT_EQ(nullptr, tail);
    EXPECT_EQ(MORVANE_ERR_X509_NULL, stream(true, false, 5, nullptr).rc);
    EXPECT_EQ(MORVANE_ERR_DIGEST_NAME_NULL, stream(true, false, 5, sm2Cert, nullptr).rc);
    EXPECT_EQ(MORVANE_ERR_ALG_NAME, stream(true, false, 5, sm2Cert, "SHA512").rc);

    unsigned char *out = nullptr;
    int outLen = 0;
    EXPECT_EQ(MORVANE_ERR_X509_NULL, p7.PackageSignerInfo(true, nullptr, "SM3", nullptr, 0, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_DIGEST_NAME_NULL,
              p7.PackageSignerInfo(true, sm2Cert, nullptr, nullptr, 0, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, p7.PackageSignerInfo(true, sm2Cert, "SM3", nullptr, 0, nullptr, outLen));
    // The shared writer takes null data as "length only", the way the streaming form works, so a
    // bad length is reported as MORVANE_ERR_DATA_LEN where the one-shot form would answer
    // MORVANE_ERR_DATA_NULL.
    EXPECT_EQ(MORVANE_ERR_DATA_LEN, p7.packageP7Sign(true, false, nullptr, -1, sm2Cert, "SM3", nullptr,
                                                     0, &out, outLen, nullptr, tailLen, totalLen));

    // The placeholder SignerInfo alone: the GM area closes it.
    ASSERT_EQ(MORVANE_OK, p7.PackageSignerInfo(true, sm2Cert, "SM3", nullptr, 0, &out, outLen));
    const Bytes si = take(out, outLen);
    // The SEQUENCE length counts all 79 bytes of the area, including the 5 zero bytes behind the
    // OCTET STRING. That keeps the length right once a signature and its filler replace them.
    const Bytes expect = tlv(0x30, cat({{0x02, 0x01, 0x01}, issuer_and_serial(sm2Cert),
                                        bytes_of(CP7Dispose::szSM3), bytes_of(CP7Dispose::szSM2_Sign),
                                        {0x04, 0x48}, Bytes(77, 0)}));
    EXPECT_EQ(expect, si);
    save_seed("signer_info_gm_placeholder", si);
}

TEST(PackageP1Sign, WrapsTheSignature) {
    CP7Dispose p7;
    // 200 is neither an SM2 nor an RSA length that the SignedData writers accept, yet both kinds
    // succeed: this function wraps what it is given in an OCTET STRING and does not check the size
    // against `gm`.
    const Bytes sig(200, 0xC3);
    unsigned char *out = nullptr;
    int outLen = 0;
    for (bool gm : {true, false}) {
        ASSERT_EQ(MORVANE_OK, p7.PackageP1Sign(gm, sig.data(), 200, &out, outLen));
        EXPECT_EQ(tlv(0x04, sig), take(out, outLen));
    }
    // A stale pointer and length go in, so the next checks prove that the refused call clears
    // them.
    out = reinterpret_cast<unsigned char *>(&p7);
    outLen = 5;
    EXPECT_EQ(MORVANE_ERR_P1_NULL, p7.PackageP1Sign(true, nullptr, 5, &out, outLen));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, outLen);
    EXPECT_EQ(MORVANE_ERR_P1_LEN, p7.PackageP1Sign(true, sig.data(), 0, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_P1_LEN, p7.PackageP1Sign(true, sig.data(), -3, &out, outLen));
    EXPECT_EQ(MORVANE_ERR_OUT_NULL, p7.PackageP1Sign(true, sig.data(), 5, nullptr, outLen));
}

}  // namespace
