// One-shot envelopes: P7Envelope/P7DecryptEnvelope and
// P7SignEnvelope/P7DecryptSignEnvelope in GM and RSA, opened by OpenSSL
// (its SM2, RSA, SM4 and DES-EDE3 and, in native builds, `openssl cms`) and
// opening what OpenSSL made.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "morvane_pki_util.h"

namespace {

using namespace MorvaneEx;
using namespace morvane_pki;
using p7test::Own;

// Checks the one-shot envelope calls by wrapping each in a helper that returns the code and copies
// of the outputs, using a fresh CMorvaneEx each time. The helpers also require that a failed call
// leaves its output pointers null. The round trips then open the result both with the matching
// call and with OpenSSL, while the negative tests take a good message apart with CP7Dispose,
// change one field and expect a certain code. The last test goes through kinds, flags, names and
// arguments one at a time.
const int kCertFlag = code(0xA2A00031u);
// For RSA this one code stands for a wrapped key that does not unwrap, one of the wrong length and
// content whose padding is bad, so the caller cannot tell them apart.
const int kPadding = code(0xA2A0020Du);

// Only decrypt fills name; the two functions that make envelopes leave it empty.
struct Result {
    int rc;
    Bytes out;
    std::string name;
};

// The cipher and flags are passed on as given, so a test can combine a certificate, name and flag
// that do not belong together.
Result envelope(const Bytes &cert, const char *cipher, const Bytes &data, int flags) {
    CMorvaneEx m;
    Out out;
    const int rc = m.P7Envelope(cert.data(), static_cast<int>(cert.size()), cipher, data.data(),
                                static_cast<int>(data.size()), flags, &out.p, out.len);
    if (rc != 0) {
        EXPECT_EQ(nullptr, out.p);
    }
    return {rc, out.bytes(), ""};
}

// The certificate is separate from the party so that a test can pair a key with another leaf's
// certificate or pass it as PEM. The name is copied into a string while m still exists, and a null
// one becomes empty because std::string cannot be built from null.
Result decrypt(const Party &p, const Bytes &cert, const Bytes &p7, int flags) {
    CMorvaneEx m;
    Out out;
    const char *name = nullptr;
    const int rc = m.P7DecryptEnvelope(p.key.data(), static_cast<int>(p.key.size()), cert.data(),
                                       static_cast<int>(cert.size()), p7.data(), static_cast<int>(p7.size()), flags,
                                       &out.p, out.len, &name);
    if (rc != 0) {
        EXPECT_TRUE(!out.p && !name);
    }
    return {rc, out.bytes(), name ? name : ""};
}

// The digest and cipher names come from the signer's kind. Both certificates are parameters of
// their own, which lets a test give a signing certificate that does not fit the key or a recipient
// of the other kind.
Result signEnvelope(const Party &signer, const Bytes &signCert, const Bytes &encCert, const Bytes &data, int flags) {
    CMorvaneEx m;
    Out out;
    const int rc = m.P7SignEnvelope(signer.key.data(), static_cast<int>(signer.key.size()), signCert.data(),
                                    static_cast<int>(signCert.size()), signer.digest(), encCert.data(),
                                    static_cast<int>(encCert.size()), signer.cipher(), data.data(),
                                    static_cast<int>(data.size()), flags, &out.p, out.len);
    if (rc != 0) {
        EXPECT_EQ(nullptr, out.p);
    }
    return {rc, out.bytes(), ""};
}

struct Opened {
    int rc;
    Bytes content, signer;
};

// Here p is the recipient, whose key opens the message; the signer's certificate comes back from
// the message itself.
Opened decryptSigned(const Party &p, const Bytes &p7, int flags) {
    CMorvaneEx m;
    Out content, signer;
    const int rc = m.P7DecryptSignEnvelope(p.key.data(), static_cast<int>(p.key.size()), p.cert.data(),
                                           static_cast<int>(p.cert.size()), p7.data(), static_cast<int>(p7.size()),
                                           flags, &content.p, content.len, &signer.p, signer.len);
    if (rc != 0) {
        EXPECT_TRUE(!content.p && !signer.p);
    }
    return {rc, content.bytes(), signer.bytes()};
}

// The fields of an EnvelopedData, read by the PKCS#7 reader.
struct Fields {
    Bytes encKey, cipher, iv;
};

// The buffers are handed over by the reader and passed to take with their lengths. Tests use the
// copies to find a field's bytes again inside the whole message.
Fields fieldsOf(const Bytes &p7) {
    CP7Dispose reader;
    const char *name = nullptr;
    unsigned char *k = nullptr, *c = nullptr, *iv = nullptr;
    int kl = 0, cl = 0, ivl = 0;
    EXPECT_EQ(0, reader.BackOutP7Envelope(p7.data(), static_cast<int>(p7.size()), &name, &k, kl, &c, cl, &iv, ivl));
    return {p7test::take(k, kl), p7test::take(c, cl), p7test::take(iv, ivl)};
}

// ---- round trips: kind x Base64 ----

class EnvelopeRoundTrip : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(EnvelopeRoundTrip, OpensAndOpenSslOpensIt) {
    const bool gm = std::get<0>(GetParam()), b64 = std::get<1>(GetParam());
    Party &p = party(gm);
    // 1000 bytes is 125 whole DES blocks, so RSA adds a full block of padding, while for SM4 it is
    // 62 blocks and 8 bytes. Both come to 1008 bytes of ciphertext.
    const Bytes data = p7test::random_bytes(1000);
    const int b64Flag = b64 ? FLAG_BASE64 : 0;
    // With FLAG_BASE64 the content goes in as Base64 as well as the envelope coming out so. The
    // lower-case name must give the same cipher as the upper-case one.
    const Result e = envelope(p.cert, gm ? "sm4-ecb" : "des-ede3-cbc", b64 ? base64(data) : data, p.flags() | b64Flag);
    ASSERT_EQ(0, e.rc);
    // FLAG_GM is left out for both kinds, since decryption refuses it and goes by the key and
    // message. The Base64 runs also give the certificate as PEM.
    const Result d = decrypt(p, b64 ? certPem(p.name) : p.cert, e.out, b64Flag);
    ASSERT_EQ(0, d.rc);
    // Base64 content comes back encoded, though the envelope holds the raw bytes, as the OpenSSL
    // comparison below shows.
    EXPECT_EQ(b64 ? base64(data) : data, d.out);
    EXPECT_EQ(gm ? "SM4-ECB" : "DES-EDE3-CBC", d.name);

    // OpenSSL unwraps the key and decrypts the content: SM4-ECB, or
    // DES-EDE3-CBC under the all-zero IV.
    const Bytes der = b64 ? unbase64(e.out) : e.out;
    const Fields f = fieldsOf(der);
    Bytes key;
    ASSERT_TRUE(p7test::pk_decrypt(p.pkey.get(), f.encKey, &key));
    ASSERT_EQ(gm ? 16u : 24u, key.size());
    // SM4-ECB has no IV to compare. For DES the message must carry eight zero bytes, which the
    // decryption below then uses as read.
    if (!gm) {
        EXPECT_EQ(Bytes(8, 0), f.iv);
    }
    EXPECT_EQ(data, p7test::cipher(gm ? EVP_sm4_ecb() : EVP_des_ede3_cbc(), false, key, f.iv, f.cipher));
#ifdef OPENSSL_CLI
    // The command line check covers RSA only; the GM envelope has been opened through the SM2 and
    // SM4 functions above.
    if (!gm) {
        p7test::TempFile in(der), out;
        std::string log;
        EXPECT_EQ(0, p7test::openssl_cli("cms -decrypt -inform DER -binary -recip " + p7test::pki("rsa_leaf.pem") +
                                             " -inkey " + p7test::pki("rsa_leaf_key.pem") + " -in " + in.path() +
                                             " -out " + out.path(),
                                         &log))
            << log;
        EXPECT_EQ(data, out.read());
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(KindAndForm, EnvelopeRoundTrip, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             // The suffix is built from letters because gtest allows no other
                             // signs than letters, digits and underscores there, and each of the
                             // four combinations needs its own name.
                             return std::string(std::get<0>(info.param) ? "Gm" : "Rsa") +
                                    (std::get<1>(info.param) ? "Base64" : "Raw");
                         });

class SignEnvelopeRoundTrip : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(SignEnvelopeRoundTrip, OpensAndVerifies) {
    const bool gm = std::get<0>(GetParam()), b64 = std::get<1>(GetParam());
    // Signer and recipient are different leaves, so a mix-up of the two keys or certificates
    // cannot pass unseen.
    Party &signer = party(gm), &recipient = party(gm, true);
    const Bytes data = p7test::random_bytes(333);
    const int b64Flag = b64 ? FLAG_BASE64 : 0;
    const Result e = signEnvelope(signer, signer.cert, recipient.cert, b64 ? base64(data) : data, signer.flags() | b64Flag);
    ASSERT_EQ(0, e.rc);
    const Opened o = decryptSigned(recipient, e.out, b64Flag);
    ASSERT_EQ(0, o.rc);
    EXPECT_EQ(b64 ? base64(data) : data, o.content);
    // The certificate comes back as the signer's DER in the Base64 runs too: the flag applies to
    // the message and its content, not to this output.
    EXPECT_EQ(signer.cert, o.signer);
}

INSTANTIATE_TEST_SUITE_P(KindAndForm, SignEnvelopeRoundTrip, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "Gm" : "Rsa") +
                                    (std::get<1>(info.param) ? "Base64" : "Raw");
                         });

// ---- OpenSSL as the sender ----

TEST(MorvaneEnvelope, OpensCmsEnvelopedData) {
    const Bytes content = p7test::read_file(p7test::sample("content.bin"));
    // The sample is raw DER, hence flags 0, and was made for the first RSA leaf.
    const Result d = decrypt(party(false), party(false).cert, p7test::read_file(p7test::sample("cms_enveloped_des3.der")), 0);
    ASSERT_EQ(0, d.rc);
    EXPECT_EQ(content, d.out);
    EXPECT_EQ("DES-EDE3-CBC", d.name);
    // AES content is not read as DES.
    EXPECT_EQ(code(0xA2A00020u),
              decrypt(party(false), party(false).cert, p7test::read_file(p7test::sample("cms_enveloped_aes256.der")), 0).rc);
}

// ---- keys and recipients ----

class EnvelopeKeys : public ::testing::TestWithParam<bool> {};

TEST_P(EnvelopeKeys, AnotherRecipientOrAKeyNotTheCertificatesIsRefused) {
    const bool gm = GetParam();
    Party &p = party(gm), &other = party(gm, true);
    const Bytes data = str("for the first leaf only");
    const Result e = envelope(p.cert, p.cipher(), data, p.flags());
    ASSERT_EQ(0, e.rc);
    // The other leaf with its own key and certificate: not the recipient.
    EXPECT_EQ(kCertFlag, decrypt(other, other.cert, e.out, 0).rc);
    // The other leaf's key under the recipient's certificate.
    EXPECT_EQ(kCertFlag, decrypt(other, p.cert, e.out, 0).rc);
    // The roles are turned round: the message is for the other leaf, and its signer tries to open
    // it. Having signed it gives no access.
    const Result s = signEnvelope(p, p.cert, other.cert, data, p.flags());
    ASSERT_EQ(0, s.rc);
    EXPECT_EQ(kCertFlag, decryptSigned(p, s.out, 0).rc);
    // Signing with a key that is not the signing certificate's.
    EXPECT_EQ(kCertFlag, signEnvelope(p, other.cert, p.cert, data, p.flags()).rc);
}

INSTANTIATE_TEST_SUITE_P(Kind, EnvelopeKeys, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Gm" : "Rsa"); });

TEST(MorvaneEnvelope, AlteredGmKeyFailsToDecrypt) {
    Party &p = party(true);
    const Bytes data = p7test::random_bytes(100);
    const Result e = envelope(p.cert, "SM4", data, FLAG_GM);
    ASSERT_EQ(0, e.rc);
    const Fields f = fieldsOf(e.out);
    Bytes altered = e.out;
    // The DER lengths stay as they are, so the structure still parses. An SM2 ciphertext carries a
    // hash over its plaintext, so one changed byte is noticed at the key, before any content is
    // decrypted.
    flipInside(altered, f.encKey, f.encKey.size() - 1);  // the SM2 ciphertext's last byte
    EXPECT_EQ(code(0xA2A0F00Cu), decrypt(p, p.cert, altered, 0).rc);
}

TEST(MorvaneEnvelope, AlteredRsaKeyShowsOnlyAsAPaddingError) {
    Party &p = party(false);
    const Bytes data = p7test::random_bytes(100);
    const Result e = envelope(p.cert, "DES-EDE3-CBC", data, 0);
    ASSERT_EQ(0, e.rc);
    const Fields f = fieldsOf(e.out);

    // A key that does not unwrap: an altered wrapped key.
    Bytes altered = e.out;
    // Offset 10 lies inside the wrapped key, so the change upsets the RSA result but leaves the
    // recipient and the lengths intact.
    flipInside(altered, f.encKey, 10);
    // A key that unwraps to the wrong length: a 16-byte key, properly wrapped.
    const Bytes shortKey = p7test::pk_encrypt(p.x509.get(), p7test::random_bytes(16));
    CP7Dispose writer;
    unsigned char *out = nullptr;
    int outLen = 0;
    const Bytes zeroIv(8, 0);
    // The original ciphertext is packed again with the short key, so the new message differs from
    // the good one in its wrapped key alone.
    ASSERT_EQ(0, writer.PackageP7Envelope(false, p.x509.get(), "DES-EDE3-CBC", shortKey.data(),
                                          static_cast<int>(shortKey.size()), f.cipher.data(),
                                          static_cast<int>(f.cipher.size()), zeroIv.data(), 8, &out, outLen));
    const Bytes wrongLength = p7test::take(out, outLen);
    // The cast is needed because one pointer is to a non-const Bytes and the other to a const one,
    // and a braced list in a range-for must have a single element type.
    for (const Bytes *p7 : {static_cast<const Bytes *>(&altered), &wrongLength}) {
        const Result d = decrypt(p, p.cert, *p7, 0);
        // A random key passes the padding check about once in 256 times and
        // then gives bytes that are not the content.
        if (d.rc == 0)
            EXPECT_NE(data, d.out);
        else
            EXPECT_EQ(kPadding, d.rc);
    }
}

// ---- failures of the signed envelope ----

class SignEnvelopeNegative : public ::testing::TestWithParam<bool> {};

TEST_P(SignEnvelopeNegative, TamperedContentSignatureOrCertificateFail) {
    const bool gm = GetParam();
    Party &signer = party(gm), &recipient = party(gm, true);
    // The code for a signature that does not verify depends on the kind, so it is asked of the
    // party.
    const int notValid = signer.notValid();
    const Bytes data = p7test::random_bytes(100);
    const Result e = signEnvelope(signer, signer.cert, recipient.cert, data, signer.flags());
    ASSERT_EQ(0, e.rc);

    CP7Dispose reader;
    X509 *x = nullptr;
    unsigned char *sig = nullptr, *k = nullptr, *c = nullptr, *iv = nullptr;
    int sl = 0, kl = 0, cl = 0, ivl = 0;
    const char *digest = nullptr, *cipherName = nullptr;
    // The message is split into its fields so that the tests below can aim at one of them, or pack
    // them again with another certificate.
    ASSERT_EQ(0, reader.BackOutP7SignEnvelope(e.out.data(), static_cast<int>(e.out.size()), &x, &sig, sl, &digest,
                                              &cipherName, &k, kl, &c, cl, &iv, ivl));
    // The certificate from the reader is owned by the caller, and this wrapper releases it even if
    // a later ASSERT leaves the test.
    const Own<X509> signX(x);
    const Bytes signature = p7test::take(sig, sl), encKey = p7test::take(k, kl), cipher = p7test::take(c, cl);
    std::free(iv);

    // The first ciphertext block: the content changes, the padding does not.
    Bytes tampered = e.out;
    // The 100 bytes make 13 DES blocks or 7 SM4 blocks. A change in the first spoils that block,
    // and in CBC one bit of the second, but never the last, so decryption succeeds and the
    // signature has to catch it.
    flipInside(tampered, cipher, 0);
    EXPECT_EQ(notValid, decryptSigned(recipient, tampered, 0).rc);
    tampered = e.out;
    // The content is now intact and only the signature is altered, yet the code must be the same.
    flipInside(tampered, signature, signature.size() - 1);
    EXPECT_EQ(notValid, decryptSigned(recipient, tampered, 0).rc);
    // The same signature under another signer's certificate.
    Party &other = party(gm, true);
    unsigned char *out = nullptr;
    int outLen = 0;
    const Bytes zeroIv(8, 0);
    // All fields are reused except the signer's certificate. The IV length is 0 for GM, since ECB
    // has none, and 8 for DES.
    ASSERT_EQ(0, reader.PackageP7SignEnvelope(gm, other.x509.get(), digest, signature.data(),
                                              static_cast<int>(signature.size()), recipient.x509.get(), cipherName,
                                              encKey.data(), static_cast<int>(encKey.size()), cipher.data(),
                                              static_cast<int>(cipher.size()), zeroIv.data(), gm ? 0 : 8, &out, outLen));
    // The certificate in the message is the one the signature is checked with, so replacing it
    // must fail even though content and signature are untouched.
    EXPECT_EQ(notValid, decryptSigned(recipient, p7test::take(out, outLen), 0).rc);
}

INSTANTIATE_TEST_SUITE_P(Kind, SignEnvelopeNegative, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Gm" : "Rsa"); });

// ---- types, flags, names, arguments ----

TEST(MorvaneEnvelope, TypeFlagAndNameChecks) {
    Party &sm2 = party(true), &rsa = party(false);
    const Bytes data = str("data");
    // SM4 fits FLAG_GM, so the refusal is due to the RSA certificate. The next line is the reverse
    // case, an SM2 certificate without the flag.
    EXPECT_EQ(kCertFlag, envelope(rsa.cert, "SM4", data, FLAG_GM).rc);
    EXPECT_EQ(kCertFlag, envelope(sm2.cert, "DES-EDE3-CBC", data, 0).rc);
    // P-256 is an elliptic curve key like SM2 but belongs to neither kind, so it is refused as
    // well.
    EXPECT_EQ(kCertFlag, envelope(certDer("p256_leaf"), "DES-EDE3-CBC", data, 0).rc);
    EXPECT_EQ(code(0xA2A0002Cu), envelope(rsa.cert, "AES-128-CBC", data, 0).rc);
    // A cipher that exists but belongs to the other kind gives the same code as an unsupported one
    // such as AES-128-CBC.
    EXPECT_EQ(code(0xA2A0002Cu), envelope(rsa.cert, "SM4", data, 0).rc);
    EXPECT_EQ(code(0xA2A0002Cu), envelope(sm2.cert, "DES-EDE3-CBC", data, FLAG_GM).rc);
    // A negative value has the high bits set and is refused as a whole, unlike the stray positive
    // bits tried next.
    EXPECT_EQ(code(0xA2A00001u), envelope(rsa.cert, "DES-EDE3-CBC", data, -1).rc);
    // Bits other than FLAG_BASE64 and FLAG_GM are not read.
    const Result e = envelope(rsa.cert, "des-ede3-cbc", data, 1 | 8);
    ASSERT_EQ(0, e.rc);
    EXPECT_EQ(data, decrypt(rsa, rsa.cert, e.out, 0).out);
    // Decryption is stricter than P7Envelope: FLAG_GM and the stray bit 1 are both refused,
    // although the envelope was made with that bit.
    EXPECT_EQ(code(0xA2A00001u), decrypt(rsa, rsa.cert, e.out, FLAG_GM).rc);
    EXPECT_EQ(code(0xA2A00001u), decrypt(rsa, rsa.cert, e.out, 1).rc);

    const Result s = signEnvelope(rsa, rsa.cert, rsa.cert, data, 0);
    ASSERT_EQ(0, s.rc);
    const Bytes signedData = p7test::read_file(p7test::sample("cms_signed.der"));
    EXPECT_EQ(code(0xA2A0003Au), decrypt(rsa, rsa.cert, signedData, 0).rc);
    // Each call accepts only its own content type. A signed envelope is as foreign to
    // P7DecryptEnvelope as SignedData is, and the reverse case below gives 0xA2A00040.
    EXPECT_EQ(code(0xA2A0003Au), decrypt(rsa, rsa.cert, s.out, 0).rc);
    EXPECT_EQ(code(0xA2A00040u), decryptSigned(rsa, e.out, 0).rc);
    EXPECT_EQ(code(0xA2A00040u), decryptSigned(rsa, signedData, 0).rc);
    // The signing call refuses the bit that P7Envelope ignored above.
    EXPECT_EQ(code(0xA2A00001u), signEnvelope(rsa, rsa.cert, rsa.cert, data, 1).rc);
    // Signer and recipient must both be of the kind that the flags name; here the signer fits and
    // the recipient does not.
    EXPECT_EQ(kCertFlag, signEnvelope(rsa, rsa.cert, sm2.cert, data, 0).rc);
    EXPECT_EQ(kCertFlag, signEnvelope(sm2, sm2.cert, rsa.cert, data, FLAG_GM).rc);

    CMorvaneEx m;
    Out out;
    const unsigned char *c = rsa.cert.data(), *d = data.data(), *k = rsa.key.data(), *p7 = e.out.data();
    const int cl = static_cast<int>(rsa.cert.size()), kl = static_cast<int>(rsa.key.size()),
              pl = static_cast<int>(e.out.size());
    // From here each call has one bad argument among good ones, so the code can only come from
    // that argument. Null pointers keep a positive length, which shows that the pointer itself is
    // tested.
    EXPECT_EQ(code(0xA2A00010u), m.P7Envelope(nullptr, cl, "DES-EDE3-CBC", d, 4, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A00011u), m.P7Envelope(c, 0, "DES-EDE3-CBC", d, 4, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A0001Fu), m.P7Envelope(c, cl, nullptr, d, 4, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A00004u), m.P7Envelope(c, cl, "DES-EDE3-CBC", nullptr, 4, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A00006u), m.P7Envelope(c, cl, "DES-EDE3-CBC", d, 0, 0, &out.p, out.len));
    EXPECT_EQ(code(0xA2A00009u), m.P7Envelope(c, cl, "DES-EDE3-CBC", d, 4, 0, nullptr, out.len));
    EXPECT_EQ(code(0xA2A0000Bu), m.P7DecryptEnvelope(nullptr, kl, c, cl, p7, pl, 0, &out.p, out.len, nullptr));
    EXPECT_EQ(code(0xA2A0000Cu), m.P7DecryptEnvelope(k, 0, c, cl, p7, pl, 0, &out.p, out.len, nullptr));
    EXPECT_EQ(code(0xA2A00010u), m.P7DecryptEnvelope(k, kl, nullptr, cl, p7, pl, 0, &out.p, out.len, nullptr));
    EXPECT_EQ(code(0xA2A00017u), m.P7DecryptEnvelope(k, kl, c, cl, nullptr, pl, 0, &out.p, out.len, nullptr));
    EXPECT_EQ(code(0xA2A00018u), m.P7DecryptEnvelope(k, kl, c, cl, p7, 0, 0, &out.p, out.len, nullptr));
    EXPECT_EQ(code(0xA2A00009u), m.P7DecryptEnvelope(k, kl, c, cl, p7, pl, 0, nullptr, out.len, nullptr));
    // A missing digest name and an unsupported one have codes of their own: 0xA2A0001D here and
    // 0xA2A0001A for SHA384 below.
    EXPECT_EQ(code(0xA2A0001Du), m.P7SignEnvelope(k, kl, c, cl, nullptr, c, cl, "DES-EDE3-CBC", d, 4, 0, &out.p,
                                                  out.len));
    EXPECT_EQ(code(0xA2A00012u), m.P7SignEnvelope(k, kl, nullptr, cl, "SHA256", c, cl, "DES-EDE3-CBC", d, 4, 0,
                                                  &out.p, out.len));
    EXPECT_EQ(code(0xA2A00010u), m.P7SignEnvelope(k, kl, c, cl, "SHA256", nullptr, cl, "DES-EDE3-CBC", d, 4, 0,
                                                  &out.p, out.len));
    EXPECT_EQ(code(0xA2A0001Au), m.P7SignEnvelope(k, kl, c, cl, "SHA384", c, cl, "DES-EDE3-CBC", d, 4, 0, &out.p,
                                                  out.len));
    int certLen = 0;
    // The message is a plain envelope, which would give 0xA2A00040 if it were parsed. Getting
    // 0xA2A00009 shows that the output pointer is checked first.
    EXPECT_EQ(code(0xA2A00009u), m.P7DecryptSignEnvelope(k, kl, c, cl, p7, pl, 0, nullptr, out.len, nullptr, certLen));
    // One byte over 0xA00000, the same limit as for the content of an encrypting stream.
    const Bytes big(0xA00001, 'x');
    EXPECT_EQ(code(0xA2A00007u), m.P7Envelope(c, cl, "DES-EDE3-CBC", big.data(), static_cast<int>(big.size()), 0,
                                              &out.p, out.len));
    // The same out went through all the refused calls, so a single check at the end shows that
    // none of them left a buffer in it.
    EXPECT_EQ(nullptr, out.p);
}

}  // namespace
