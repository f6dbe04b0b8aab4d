// One-shot signatures: P1Sign/P1VerifySign, GMP1Sign, P7Sign/P7VerifySign
// in GM and RSA, with OpenSSL (its EVP and, in native builds, its command
// line) as the independent signer and verifier.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "morvane_pki_util.h"

namespace {

using namespace MorvaneEx;
using namespace morvane_pki;
using p7test::Own;

// Both codes are above the range of a 32-bit int, so code() turns them into negative numbers and
// they must be compared as int. They repeat the two values of Party::notValid() and have to change
// together with them.
const int kGmNotValid = code(0xA2A0F00Bu);
const int kRsaNotValid = code(0xA2A00213u);

// OpenSSL verifies a raw signature of the party.
bool opensslVerifies(Party &p, const Bytes &data, const Bytes &sig) {
    // Uses the key OpenSSL loaded for the party, not the service's view of it, so a mistake shared
    // by the service's signer and verifier still shows up here.
    return p.gm ? p7test::sm2_verify(p.pkey.get(), data, sig) : p7test::rsa_verify(p.pkey.get(), data, sig);
}

// Holds a copy of the output, so it outlives the buffer the service allocated. On failure the
// bytes are empty.
struct Signed {
    int rc;
    Bytes out;
};

// The certificate is passed apart from the signer so that a test can hand over a PEM form, junk,
// or the certificate of another party. Without a digest name, the one that fits the signer's kind
// is taken.
Signed p1Sign(const Party &signer, const Bytes &cert, const Bytes &data, int flags, const char *digest = nullptr) {
    CMorvaneEx m;
    Out out;
    // The key goes in as read from the DER file whatever the flags say. Only the certificate, data
    // and digest name vary from caller to caller.
    const int rc = m.P1Sign(signer.key.data(), static_cast<int>(signer.key.size()), cert.data(),
                            static_cast<int>(cert.size()), digest ? digest : signer.digest(), data.data(),
                            static_cast<int>(data.size()), flags, &out.p, out.len);
    // Out starts with a null pointer, so a non-null one after a failure means the service handed
    // out a buffer together with an error code.
    if (rc != 0) {
        EXPECT_EQ(nullptr, out.p);
    }
    return {rc, out.bytes()};
}

// There is no default digest here: the name reaches the service as the caller spelled it, which
// lets tests try lower case, unknown names and names of the other kind.
int p1Verify(const Bytes &cert, const Bytes &data, const Bytes &sig, int flags, const char *digest) {
    CMorvaneEx m;
    return m.P1VerifySign(cert.data(), static_cast<int>(cert.size()), digest, data.data(), static_cast<int>(data.size()),
                          sig.data(), static_cast<int>(sig.size()), flags);
}

// Takes the same arguments as p1Sign, so one table row can be run through both signers and their
// results compared side by side.
Signed p7Sign(const Party &signer, const Bytes &cert, const Bytes &data, int flags, const char *digest = nullptr) {
    CMorvaneEx m;
    Out out;
    const int rc = m.P7Sign(signer.key.data(), static_cast<int>(signer.key.size()), cert.data(),
                            static_cast<int>(cert.size()), digest ? digest : signer.digest(), data.data(),
                            static_cast<int>(data.size()), flags, &out.p, out.len);
    if (rc != 0) {
        EXPECT_EQ(nullptr, out.p);
    }
    return {rc, out.bytes()};
}

struct Verified {
    int rc;
    Bytes content, signer;
    std::string digest;
};

// A null data pointer means that no content is given and is passed on as null with length 0. With
// a detached SignedData the data is the signed content; with an attached one it is checked against
// the content inside.
Verified p7Verify(const Bytes &p7, const Bytes *data, int flags) {
    CMorvaneEx m;
    Out content, signer;
    const char *digest = nullptr;
    Verified v;
    v.rc = m.P7VerifySign(p7.data(), static_cast<int>(p7.size()), data ? data->data() : nullptr,
                          data ? static_cast<int>(data->size()) : 0, flags, &content.p, &content.len, &signer.p,
                          &signer.len, &digest);
    // A failed verification must not hand out partial results: content, signer certificate and
    // digest name all have to stay null.
    if (v.rc != 0) {
        EXPECT_TRUE(!content.p && !signer.p && !digest);
    }
    v.content = content.bytes();
    v.signer = signer.bytes();
    // Building a std::string from a null pointer is undefined, so a missing name becomes an empty
    // string.
    v.digest = digest ? digest : "";
    return v;
}

// The signature inside a SignedData, read by the PKCS#7 reader.
Bytes signatureOf(const Bytes &p7) {
    CP7Dispose reader;
    bool detached = false;
    unsigned char *content = nullptr, *sig = nullptr;
    int contentLen = 0, sigLen = 0;
    X509 *cert = nullptr;
    const char *digest = nullptr;
    EXPECT_EQ(0, reader.BackOutP7Sign(p7.data(), static_cast<int>(p7.size()), detached, &content, contentLen, &cert,
                                      &digest, &sig, sigLen));
    // The reader leaves the certificate and the content to the caller, and each needs its own kind
    // of free. The digest name is not freed, and the signature buffer is handed to take().
    X509_free(cert);
    std::free(content);
    return p7test::take(sig, sigLen);
}

#ifdef OPENSSL_CLI
// The command line verifies a raw signature with the certificate's key.
void expectCliVerifies(Party &p, const Bytes &data, const Bytes &sig) {
    // The three files are named in the command, so these objects must live until it has run.
    p7test::TempFile dataFile(data), sigFile(sig), keyFile(publicKeyPem(p.x509.get()));
    // pkeyutl takes its input as a finished digest unless -rawin is given. SM2 also hashes a
    // signer identifier in front of the data, so the distid here must match the one used when
    // signing. For RSA, dgst hashes the file itself.
    const std::string args =
        p.gm ? "pkeyutl -verify -pubin -inkey " + keyFile.path() + " -rawin -digest sm3 -pkeyopt distid:1234567812345678 -in " +
                   dataFile.path() + " -sigfile " + sigFile.path()
             : "dgst -sha256 -verify " + keyFile.path() + " -signature " + sigFile.path() + " " + dataFile.path();
    std::string out;
    EXPECT_EQ(0, p7test::openssl_cli(args, &out)) << out;
}
#endif

// ---- round trips: kind x Base64 (x detached for PKCS#7) ----

class P1RoundTrip : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

// Signs random data with the service and then checks the result three ways: size, OpenSSL, and the
// service's own verifier. The two checks outside the service run on the decoded signature and the
// raw data, so they also prove that under FLAG_BASE64 the signature covers the decoded bytes and
// not the text.
TEST_P(P1RoundTrip, SignsVerifiesAndOpenSslAgrees) {
    const bool gm = std::get<0>(GetParam()), b64 = std::get<1>(GetParam());
    Party &p = party(gm);
    const Bytes data = p7test::random_bytes(777);
    const int flags = p.flags() | (b64 ? FLAG_BASE64 : 0);
    // The Base64 case also switches the certificate to PEM, so both text forms are covered at
    // signing. The verification further down takes the DER certificate in either case.
    const Signed s = p1Sign(p, b64 ? certPem(p.name) : p.cert, b64 ? base64(data) : data, flags);
    ASSERT_EQ(0, s.rc);
    const Bytes sig = b64 ? unbase64(s.out) : s.out;
    if (gm) {
        // The signature is a DER SEQUENCE of two INTEGERs. With 32 bytes each it takes 2 + 2 * (2
        // + 32) = 70 bytes; a value whose top bit is set gets a leading zero byte, so two such
        // values give 2 + 2 * (2 + 33) = 72.
        EXPECT_GE(sig.size(), 70u);
        EXPECT_LE(sig.size(), 72u);
    } else {
        // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
        EXPECT_EQ(256u, sig.size());
    }
    EXPECT_TRUE(opensslVerifies(p, data, sig));
    EXPECT_EQ(0, p1Verify(p.cert, b64 ? base64(data) : data, s.out, flags, p.digest()));
#ifdef OPENSSL_CLI
    expectCliVerifies(p, data, sig);
#endif
}

INSTANTIATE_TEST_SUITE_P(KindAndForm, P1RoundTrip, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and each must be unique in the suite. The pair (true, false)
                             // becomes GmRaw.
                             return std::string(std::get<0>(info.param) ? "Gm" : "Rsa") +
                                    (std::get<1>(info.param) ? "Base64" : "Raw");
                         });

class P7RoundTrip : public ::testing::TestWithParam<std::tuple<bool, bool, bool>> {};

// Runs the eight combinations of kind, detached and Base64. The service's output is verified by
// the service as it came, while the OpenSSL checks work on the decoded DER and the raw data.
TEST_P(P7RoundTrip, SignsVerifiesAndOpenSslAgrees) {
    const bool gm = std::get<0>(GetParam()), detached = std::get<1>(GetParam()), b64 = std::get<2>(GetParam());
    Party &p = party(gm);
    const Bytes data = p7test::random_bytes(1500);
    const int flags = p.flags() | (detached ? FLAG_DETACHED : 0) | (b64 ? FLAG_BASE64 : 0);
    const Bytes input = b64 ? base64(data) : data;
    const Signed s = p7Sign(p, p.cert, input, flags);
    ASSERT_EQ(0, s.rc);
    const Bytes der = b64 ? unbase64(s.out) : s.out;

    // FLAG_GM is masked out on purpose: the verifier has to tell GM from RSA by the SignedData
    // itself. Detached content is given in the same form as it was signed, so as Base64 text when
    // that flag is set.
    const Verified v = p7Verify(s.out, detached ? &input : nullptr, flags & (FLAG_DETACHED | FLAG_BASE64));
    ASSERT_EQ(0, v.rc);
    // The content comes back in the form of the input: Base64 in one line under the flag, and also
    // for a detached SignedData, where it can only come from the data passed in. The signer
    // certificate is compared with the DER file in both forms.
    EXPECT_EQ(input, v.content);
    EXPECT_EQ(p.cert, v.signer);
    EXPECT_EQ(p.digest(), v.digest);
    // This works because the signature covers the content directly. With signed attributes it
    // would cover those instead, and checking it against the data would fail.
    EXPECT_TRUE(opensslVerifies(p, data, signatureOf(der)));
#ifdef OPENSSL_CLI
    if (gm) {
        expectCliVerifies(p, data, signatureOf(der));
    } else {
        p7test::TempFile p7File(der), content(data);
        std::string out;
        // -noverify skips only the check of the signer's certificate chain; the signature is still
        // verified. -binary keeps OpenSSL from converting line ends, which would change random
        // data.
        const std::string args = "cms -verify -inform DER -binary -noverify -in " + p7File.path() +
                                 (detached ? " -content " + content.path() : std::string());
        EXPECT_EQ(0, p7test::openssl_cli(args + " -out /dev/null", &out)) << out;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(KindDetachedAndForm, P7RoundTrip,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "Gm" : "Rsa") +
                                    (std::get<1>(info.param) ? "Detached" : "Attached") +
                                    (std::get<2>(info.param) ? "Base64" : "Raw");
                         });

// ---- OpenSSL as the signer ----

TEST(MorvaneVerify, OpenSslSignaturesPass) {
    const Bytes data = p7test::random_bytes(300);
    Party &sm2 = party(true), &rsa = party(false);
    EXPECT_EQ(0, p1Verify(sm2.cert, data, p7test::sm2_sign(sm2.pkey.get(), data), FLAG_GM, "SM3"));
    // The lower-case name must select the same digest, so names are matched without regard to
    // case.
    EXPECT_EQ(0, p1Verify(sm2.cert, data, p7test::sm2_sign(sm2.pkey.get(), data), FLAG_GM, "sm3"));
    const struct {
        const char *name;
        const EVP_MD *md;
    } digests[] = {{"SHA1", EVP_sha1()},     {"MD5", EVP_md5()},       {"SHA256", EVP_sha256()},
                   {"SHA384", EVP_sha384()}, {"SHA512", EVP_sha512()}};
    for (const auto &d : digests) {
        SCOPED_TRACE(d.name);
        const Bytes sig = p7test::rsa_sign(rsa.pkey.get(), data, d.md);
        EXPECT_EQ(0, p1Verify(rsa.cert, data, sig, 0, d.name));
        // The same signature under a wrong but usable digest must count as not valid, not as an
        // argument error. The SHA1 entry uses SHA256 as the wrong name, since SHA1 would be the
        // right one there.
        EXPECT_EQ(code(0xA2A00213u), p1Verify(rsa.cert, data, sig, 0, d.md == EVP_sha1() ? "SHA256" : "SHA1"));
    }
    // Two different refusals: MD2 is a name the service does not accept at all, while SM3 is known
    // to it but not allowed with RSA.
    EXPECT_EQ(code(0xA2A0001Cu), p1Verify(rsa.cert, data, p7test::rsa_sign(rsa.pkey.get(), data), 0, "MD2"));
    EXPECT_EQ(code(0xA2A0001Eu), p1Verify(rsa.cert, data, p7test::rsa_sign(rsa.pkey.get(), data), 0, "SM3"));
    // The certificate's own signature, as VerifyRootCert checks it.
    EXPECT_EQ(0, p1Verify(certDer("sm2_inter"), data, p7test::sm2_sign(p7test::load_key("sm2_inter").get(), data),
                          FLAG_GM, "SM3"));
}

TEST(MorvaneVerify, CmsSignedDataPassesWithContentAndSigner) {
    const Bytes content = p7test::read_file(p7test::sample("content.bin"));
    const Bytes attached = p7test::read_file(p7test::sample("cms_signed.der"));
    const Bytes detached = p7test::read_file(p7test::sample("cms_signed_detached.der"));
    Verified v = p7Verify(attached, nullptr, 0);
    ASSERT_EQ(0, v.rc);
    EXPECT_EQ(content, v.content);
    EXPECT_EQ(certDer("rsa_leaf"), v.signer);
    EXPECT_EQ("SHA256", v.digest);
    v = p7Verify(detached, &content, FLAG_DETACHED);
    ASSERT_EQ(0, v.rc);
    EXPECT_EQ(content, v.content);
    // The flag works in both directions: the SignedData is read as Base64 and the content is
    // returned as Base64.
    v = p7Verify(base64(attached), nullptr, FLAG_BASE64);
    ASSERT_EQ(0, v.rc);
    EXPECT_EQ(base64(content), v.content);
    // Data given with an attached SignedData must be its content.
    EXPECT_EQ(0, p7Verify(attached, &content, 0).rc);
    Bytes other = content;
    other[0] ^= 1;
    // The SignedData is the intact one that passed above, so the refusal comes from the changed
    // data alone. It gives the same code as a bad signature.
    EXPECT_EQ(kRsaNotValid, p7Verify(attached, &other, 0).rc);

    EXPECT_EQ(code(0xA2A0003Bu), p7Verify(p7test::read_file(p7test::sample("cms_signed_attrs.der")), nullptr, 0).rc);
    // Nothing but the content is wanted, as the NVR import asks.
    CMorvaneEx m;
    Out c;
    EXPECT_EQ(0, m.P7VerifySign(attached.data(), static_cast<int>(attached.size()), nullptr, 0, 0, &c.p, &c.len, nullptr,
                                nullptr, nullptr));
    EXPECT_EQ(content, c.bytes());
}

TEST(MorvaneVerify, P7TypeAndDetachedChecks) {
    const Bytes content = p7test::read_file(p7test::sample("content.bin"));
    const Bytes attached = p7test::read_file(p7test::sample("cms_signed.der"));
    const Bytes detached = p7test::read_file(p7test::sample("cms_signed_detached.der"));
    EXPECT_EQ(code(0xA2A00039u), p7Verify(p7test::read_file(p7test::sample("cms_enveloped_des3.der")), nullptr, 0).rc);
    // A ContentInfo of type data (1.2.840.113549.1.7.1).
    const Bytes data = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    // The 13 bytes are a SEQUENCE of length 11 that holds only the 9-byte type identifier and no
    // content. The type has to be judged from this alone, with the same result as for the
    // enveloped sample.
    EXPECT_EQ(code(0xA2A00039u), p7Verify(data, nullptr, 0).rc);
    // The flag must agree with the structure in both directions, and either mismatch gives the
    // same code. A detached SignedData with the right flag but no data gives the code for missing
    // data instead.
    EXPECT_EQ(code(0xA2A00035u), p7Verify(attached, nullptr, FLAG_DETACHED).rc);
    EXPECT_EQ(code(0xA2A00035u), p7Verify(detached, &content, 0).rc);
    EXPECT_EQ(code(0xA2A00004u), p7Verify(detached, nullptr, FLAG_DETACHED).rc);
    // Input that is no ASN.1 structure has to fail, but the exact code is left open.
    EXPECT_NE(0, p7Verify(str("junk"), nullptr, 0).rc);
}

// ---- GMP1Sign ----

TEST(MorvaneSign, GmP1SignFillsTheCallersBuffer) {
    Party &p = party(true);
    const Bytes data = p7test::random_bytes(64);
    CMorvaneEx m;
    // The length goes in as the room in the buffer and comes back as the size of the signature. 72
    // is the longest signature possible and so the tightest room that must work; 1024 shows that
    // the length is really reduced.
    for (int room : {72, 1024}) {
        SCOPED_TRACE(room);
        std::vector<unsigned char> sig(static_cast<size_t>(room));
        int len = room;
        ASSERT_EQ(0, m.GMP1Sign(p.key.data(), static_cast<int>(p.key.size()), data.data(), static_cast<int>(data.size()),
                                sig.data(), len));
        ASSERT_GE(len, 70);
        ASSERT_LE(len, 72);
        EXPECT_TRUE(p7test::sm2_verify(p.pkey.get(), data, Bytes(sig.begin(), sig.begin() + len)));
    }
    unsigned char small[71];
    int len = 71;
    // A room of 71 is refused up front, even though a given signature may need only 70 or 71
    // bytes. That way success does not depend on the random values in it, and the length stays as
    // the caller set it.
    EXPECT_EQ(code(0xA2A0F010u), m.GMP1Sign(p.key.data(), static_cast<int>(p.key.size()), data.data(), 64, small, len));
    EXPECT_EQ(71, len);
    // Back to a sufficient length, so the calls below fail for their own reason and not for lack
    // of room.
    len = 72;
    EXPECT_EQ(code(0xA2A00009u), m.GMP1Sign(p.key.data(), static_cast<int>(p.key.size()), data.data(), 64, nullptr, len));
    EXPECT_EQ(code(0xA2A0000Bu), m.GMP1Sign(nullptr, 1, data.data(), 64, small, len));
    EXPECT_EQ(code(0xA2A00006u), m.GMP1Sign(p.key.data(), static_cast<int>(p.key.size()), data.data(), 0, small, len));
    const Bytes junk = str("junk key");
    EXPECT_NE(0, m.GMP1Sign(junk.data(), static_cast<int>(junk.size()), data.data(), 64, small, len));
}

// ---- failures ----

class SignNegative : public ::testing::TestWithParam<bool> {};

// Starts from a good signature and changes one thing at a time: the data, the signature or the
// certificate. Each change must give the not-valid code of the kind, which means that the input
// was still parsed and the signature check itself refused it.
TEST_P(SignNegative, TamperedDataSignatureOrCertificateFail) {
    const bool gm = GetParam();
    Party &p = party(gm), &other = party(gm, true);
    const Bytes data = p7test::random_bytes(200);
    Bytes tampered = data;
    tampered[100] ^= 0x40;

    const Signed p1 = p1Sign(p, p.cert, data, p.flags());
    ASSERT_EQ(0, p1.rc);
    Bytes badSig = p1.out;
    // The last byte belongs to the value of the second integer in the SM2 encoding, so the DER
    // lengths stay correct. For RSA it is the lowest byte of the number.
    badSig[badSig.size() - 1] ^= 0x01;
    EXPECT_EQ(p.notValid(), p1Verify(p.cert, tampered, p1.out, p.flags(), p.digest()));
    EXPECT_EQ(p.notValid(), p1Verify(p.cert, data, badSig, p.flags(), p.digest()));
    EXPECT_EQ(p.notValid(), p1Verify(other.cert, data, p1.out, p.flags(), p.digest()));

    for (int detached : {0, FLAG_DETACHED}) {
        SCOPED_TRACE(detached);
        const Signed p7 = p7Sign(p, p.cert, data, p.flags() | detached);
        ASSERT_EQ(0, p7.rc);
        Bytes der = p7.out;
        if (detached) {
            EXPECT_EQ(p.notValid(), p7Verify(der, &tampered, detached).rc);
        } else {
            // An attached SignedData carries its content, so the change is made inside the DER. A
            // flipped bit in byte 100 of the content leaves the lengths as they were, and passing
            // no data keeps the comparison with given data out of the result.
            flipInside(der, data, 100);
            EXPECT_EQ(p.notValid(), p7Verify(der, nullptr, 0).rc);
        }
        der = p7.out;
        der[der.size() - 1] ^= 0x01;  // the signature ends the structure
        EXPECT_EQ(p.notValid(), p7Verify(der, &data, detached).rc);
        // The same signature under another signer's certificate.
        CP7Dispose writer;
        const Bytes sig = signatureOf(p7.out);
        unsigned char *out = nullptr;
        int outLen = 0;
        // P7Sign refuses a key that does not fit the certificate, so the mismatched SignedData is
        // put together with the writer directly.
        ASSERT_EQ(0, writer.PackageP7Sign(gm, detached != 0, data.data(), static_cast<int>(data.size()),
                                          other.x509.get(), p.digest(), sig.data(), static_cast<int>(sig.size()), &out,
                                          outLen));
        EXPECT_EQ(p.notValid(), p7Verify(p7test::take(out, outLen), &data, detached).rc);
    }
}

// The signers must compare key and certificate before they sign; otherwise they would hand out
// signatures that nobody can verify with that certificate. The check is made with no entry added
// by this test and again after the key was added with its own certificate.
TEST_P(SignNegative, KeyOfAnotherCertificateIsRefused) {
    const bool gm = GetParam();
    Party &p = party(gm), &other = party(gm, true);
    const Bytes data = str("signed by the wrong key");
    EXPECT_EQ(code(0xA2A00031u), p1Sign(p, other.cert, data, p.flags()).rc);
    EXPECT_EQ(code(0xA2A00031u), p7Sign(p, other.cert, data, p.flags()).rc);
    // Through the store as well (RSA keys come from it).
    ASSERT_EQ(0, CMorvaneEx::Init());
    ASSERT_EQ(0, CMorvaneEx::SetPrivateKeyAndCert(false, p.key.data(), static_cast<int>(p.key.size()), p.cert.data(),
                                                  static_cast<int>(p.cert.size())));
    EXPECT_EQ(code(0xA2A00031u), p1Sign(p, other.cert, data, p.flags()).rc);
    // The matching pair still signs with the same store, so the refusal just before was due to the
    // certificate.
    EXPECT_EQ(0, p1Sign(p, p.cert, data, p.flags()).rc);
    EXPECT_EQ(0, CMorvaneEx::Final());
}

INSTANTIATE_TEST_SUITE_P(Kind, SignNegative, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Gm" : "Rsa"); });

TEST(MorvaneSign, ArgumentFlagAndKindChecks) {
    Party &sm2 = party(true), &rsa = party(false);
    // Four characters of the Base64 alphabet, so the text also decodes in rows whose flags ask for
    // Base64.
    const Bytes data = str("data");
    const struct {
        const char *name;
        const Party *signer;
        Bytes cert;
        const char *digest;
        int flags;
        // The two differ in a few rows. SHA384 works for a raw signature but not for a SignedData,
        // an unknown digest gets a different code from each, and the flag values 1 and 7 are valid
        // for P7Sign only. 8 and -1 are refused by both.
        int p1, p7;  // P1Sign's and P7Sign's results
    } cases[] = {
        {"GM digest other than SM3", &sm2, sm2.cert, "SHA256", FLAG_GM, code(0xA2A0001Eu), code(0xA2A0001Eu)},
        {"GM flag, RSA certificate", &rsa, rsa.cert, "SM3", FLAG_GM, code(0xA2A00031u), code(0xA2A00031u)},
        {"RSA, SM2 certificate", &sm2, sm2.cert, "SHA256", 0, code(0xA2A00031u), code(0xA2A00031u)},
        {"RSA, SM3", &rsa, rsa.cert, "sm3", 0, code(0xA2A0001Eu), code(0xA2A0001Eu)},
        {"RSA, unknown digest", &rsa, rsa.cert, "NO-SUCH", 0, code(0xA2A0001Cu), code(0xA2A0001Au)},
        {"RSA, SHA384: not in the SignedData writer", &rsa, rsa.cert, "SHA384", 0, 0, code(0xA2A0001Au)},
        {"P-256 certificate", &rsa, certDer("p256_leaf"), "SHA256", 0, code(0xA2A00031u), code(0xA2A00031u)},
        {"junk certificate", &rsa, str("junk"), "SHA256", 0, code(0xA2A0000Fu), code(0xA2A0000Fu)},
        {"flags 1", &rsa, rsa.cert, "SHA256", 1, code(0xA2A00001u), 0},
        {"flags 7", &sm2, sm2.cert, "SM3", 7, code(0xA2A00001u), 0},
        {"flags 8", &rsa, rsa.cert, "SHA256", 8, code(0xA2A00001u), code(0xA2A00001u)},
        {"flags -1", &rsa, rsa.cert, "SHA256", -1, code(0xA2A00001u), code(0xA2A00001u)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.p1, p1Sign(*c.signer, c.cert, data, c.flags, c.digest).rc);
        EXPECT_EQ(c.p7, p7Sign(*c.signer, c.cert, data, c.flags, c.digest).rc);
    }

    const Bytes notBase64 = str("not Base64!");
    EXPECT_EQ(code(0xA2A00203u), p1Sign(rsa, rsa.cert, notBase64, FLAG_BASE64).rc);
    EXPECT_EQ(code(0xA2A00203u), p7Sign(rsa, rsa.cert, notBase64, FLAG_BASE64).rc);

    // The calls below go to the service directly, because the helpers cannot form pairs such as a
    // null pointer with a nonzero length. Each call spoils one argument and leaves the rest
    // usable, so the code names that argument. Null pointer and zero length have separate codes.
    CMorvaneEx m;
    Out out;
    const unsigned char *k = rsa.key.data(), *c = rsa.cert.data(), *d = data.data();
    const int kl = static_cast<int>(rsa.key.size()), cl = static_cast<int>(rsa.cert.size());
    EXPECT_EQ(code(0xA2A0000Bu), m.P1Sign(nullptr, kl, c, cl, "SHA256", d, 4, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A0000Cu), m.P1Sign(k, 0, c, cl, "SHA256", d, 4, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A00012u), m.P7Sign(k, kl, nullptr, cl, "SHA256", d, 4, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A00013u), m.P7Sign(k, kl, c, 0, "SHA256", d, 4, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A0001Du), m.P1Sign(k, kl, c, cl, nullptr, d, 4, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A00004u), m.P7Sign(k, kl, c, cl, "SHA256", nullptr, 4, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A00006u), m.P1Sign(k, kl, c, cl, "SHA256", d, 0, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A00009u), m.P7Sign(k, kl, c, cl, "SHA256", d, 4, 0, nullptr, out.len));
    // 0xA00000 is 10 MiB, or 10485760 bytes, so this input is one byte longer.
    const Bytes big(0xA00001, 'x');
    EXPECT_EQ(code(0xA2A00007u), m.P1Sign(k, kl, c, cl, "SHA256", big.data(), static_cast<int>(big.size()), 0, &out.p,
                                          out.len));
    EXPECT_EQ(code(0xA2A00007u), m.P7Sign(k, kl, c, cl, "SHA256", big.data(), static_cast<int>(big.size()), 0, &out.p,
                                          out.len));

    // The content is meaningless: the calls that use it are meant to fail on an argument before
    // the signature matters, apart from the last one.
    const Bytes sig(256, 1);
    const unsigned char *s = sig.data();
    EXPECT_EQ(code(0xA2A0000Du), m.P1VerifySign(nullptr, cl, "SHA256", d, 4, s, 256, 0));
    EXPECT_EQ(code(0xA2A0000Eu), m.P1VerifySign(c, 0, "SHA256", d, 4, s, 256, 0));
    EXPECT_EQ(code(0xA2A0001Du), m.P1VerifySign(c, cl, nullptr, d, 4, s, 256, 0));
    EXPECT_EQ(code(0xA2A00004u), m.P1VerifySign(c, cl, "SHA256", nullptr, 4, s, 256, 0));
    EXPECT_EQ(code(0xA2A00014u), m.P1VerifySign(c, cl, "SHA256", d, 4, nullptr, 256, 0));
    EXPECT_EQ(code(0xA2A00015u), m.P1VerifySign(c, cl, "SHA256", d, 4, s, 0, 0));
    EXPECT_EQ(code(0xA2A00001u), m.P1VerifySign(c, cl, "SHA256", d, 4, s, 256, 5));
    EXPECT_EQ(code(0xA2A00031u), m.P1VerifySign(c, cl, "SM3", d, 4, s, 256, FLAG_GM));
    // Here the arguments are all in order and the signature itself is checked. Its 70 bytes of
    // 0x01 are not a DER SEQUENCE, yet the result must be the plain not-valid code and not a
    // parsing error.
    EXPECT_EQ(kGmNotValid, m.P1VerifySign(sm2.cert.data(), static_cast<int>(sm2.cert.size()), "SM3", d, 4, s, 70, FLAG_GM));

    const Bytes p7 = p7test::read_file(p7test::sample("cms_signed.der"));
    const int pl = static_cast<int>(p7.size());
    int len = 0;
    EXPECT_EQ(code(0xA2A00017u), m.P7VerifySign(nullptr, pl, nullptr, 0, 0, &out.p, &len, nullptr, nullptr, nullptr));
    EXPECT_EQ(code(0xA2A00018u), m.P7VerifySign(p7.data(), 0, nullptr, 0, 0, &out.p, &len, nullptr, nullptr, nullptr));
    // A data pointer with length 0 is an error, while a null pointer with length 0 means that no
    // data is given, as in the calls around it.
    EXPECT_EQ(code(0xA2A00006u), m.P7VerifySign(p7.data(), pl, d, 0, 0, &out.p, &len, nullptr, nullptr, nullptr));
    EXPECT_EQ(code(0xA2A00001u), m.P7VerifySign(p7.data(), pl, nullptr, 0, 4, &out.p, &len, nullptr, nullptr, nullptr));
    // An output pointer needs its length pointer, for the content here and for the signer
    // certificate in the next call. Leaving out both of a pair is allowed.
    EXPECT_EQ(code(0xA2A0000Au), m.P7VerifySign(p7.data(), pl, nullptr, 0, 0, &out.p, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(code(0xA2A0000Au), m.P7VerifySign(p7.data(), pl, nullptr, 0, 0, nullptr, nullptr, &out.p, nullptr, nullptr));
    // One byte more than 20 MiB (0x1400000 = 20971520). The size has its own code, separate from
    // the one for oversized data in the signing calls.
    const Bytes huge(0x1400001, 0x30);
    EXPECT_EQ(code(0xA2A00019u), m.P7VerifySign(huge.data(), static_cast<int>(huge.size()), nullptr, 0, 0, nullptr,
                                                nullptr, nullptr, nullptr, nullptr));
    // The same object served the failing calls above, so a single check shows that none of them
    // left a buffer behind.
    EXPECT_EQ(nullptr, out.p);
}

}  // namespace
