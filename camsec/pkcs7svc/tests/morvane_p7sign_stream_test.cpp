// The PKCS#7 signing stream: GM output read back by our reader and verifier
// and by OpenSSL; RSA output byte for byte the one-shot's and accepted by
// `openssl cms -verify`; one Base64 text across the pieces; the codes and
// the content count.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "morvane_pki_util.h"
#include "morvane_stream_util.h"

namespace {

using namespace MorvaneEx;
using namespace morvane_pki;
using namespace morvane_stream;

// The reference for RSA streams. RSA signing with PKCS#1 v1.5 padding is deterministic, so equal
// input gives equal bytes; an SM2 signature contains a random number, and GM output has to be read
// back instead. EXPECT is used because ASSERT cannot leave a function that returns a value.
Bytes oneShot(const Party &p, const Bytes &data, int flags) {
    CMorvaneEx m;
    Out out;
    EXPECT_EQ(0, m.P7Sign(p.key.data(), len(p.key), p.cert.data(), len(p.cert), p.digest(), data.data(), len(data),
                          flags, &out.p, out.len));
    return out.bytes();
}

// What the reader found in a SignedData, copied into values so that the tests need not free
// anything.
struct Parts {
    bool detached = false;
    Bytes content, cert, sig;
    std::string digest;
};

Parts readBack(const Bytes &p7) {
    CP7Dispose reader;
    Parts r;
    unsigned char *content = nullptr, *sig = nullptr;
    int contentLen = 0, sigLen = 0;
    X509 *x = nullptr;
    const char *digest = nullptr;
    EXPECT_EQ(0, reader.BackOutP7Sign(p7.data(), len(p7), r.detached, &content, contentLen, &x, &digest, &sig, sigLen));
    r.content = p7test::take(content, contentLen);
    r.sig = p7test::take(sig, sigLen);
    unsigned char *der = nullptr;
    // The certificate is encoded again so that it can be compared with the party's DER bytes. If
    // encoding fails, cert stays empty and the caller's comparison fails.
    const int n = i2d_X509(x, &der);
    if (n > 0) r.cert.assign(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
    // A null digest name becomes an empty text, since building a std::string from a null pointer
    // is undefined.
    r.digest = digest ? digest : "";
    return r;
}

// ---- round trips: kind x detached x Base64 x split ----

class P7SignStream : public ::testing::TestWithParam<std::tuple<bool, bool, bool, Split>> {};

// RSA output is compared with the one-shot call. GM output is taken apart, its signature checked
// directly against the key, and then the whole is passed to P7VerifySign.
TEST_P(P7SignStream, OutputIsTheSignedDataOfTheWholeContent) {
    const bool gm = std::get<0>(GetParam()), detached = std::get<1>(GetParam()), b64 = std::get<2>(GetParam());
    const Split split = std::get<3>(GetParam());
    Party &p = party(gm);
    const Bytes data = p7test::random_bytes(301);
    const int flags = p.flags() | (detached ? FLAG_DETACHED : 0) | (b64 ? FLAG_BASE64 : 0);
    // Base64 input: the text cut at whole groups of 4 characters.
    const Bytes input = b64 ? base64(data) : data;
    const std::vector<size_t> lengths = pieces(split, input.size(), 0, b64 ? 4 : 1, 1);

    CMorvaneEx m;
    // Content may end with an Update or with Final, and both ways must give the same result. They
    // share one object, so the second run also shows that the first left nothing behind that
    // disturbs it.
    for (bool lastToFinal : {false, true}) {
        SCOPED_TRACE(lastToFinal ? "last piece to Final" : "Final without data");
        // The declared length is that of the decoded content. With Base64 the 301 bytes arrive as
        // 404 characters, and 301 is still the number to declare.
        const Signed s = p7SignStream(m, p, p.cert, p.digest(), flags, len(data), input, lengths, lastToFinal);
        ASSERT_EQ(0, s.rc);
        const Bytes der = b64 ? unbase64(s.joined) : s.joined;
        // headInfo comes with every Update.
        if (s.out.size() > 1) {
            // headInfo is the length of the finished DER structure, announced before the signature
            // exists. It is compared with the decoded bytes, so it does not give the length of the
            // Base64 text. With a single output there was no Update to report it.
            EXPECT_EQ(len(der), s.headInfo);
        }
        // Every Base64 piece but the last is whole groups: the pieces are one
        // text.
        if (b64) {
            // Padding or a partial group inside the text would break the joined Base64. Writing i
            // + 1 on the left keeps the unsigned size from wrapping when there is no output.
            for (size_t i = 0; i + 1 < s.out.size(); ++i) EXPECT_EQ(0u, s.out[i].size() % 4);
        }
        if (!gm) {
            // The one-shot gets the same Base64 text and flags, so this compares the encoded
            // output as well.
            EXPECT_EQ(oneShot(p, input, flags), s.joined);
        } else {
            const Parts r = readBack(der);
            EXPECT_EQ(detached, r.detached);
            EXPECT_EQ(detached ? Bytes() : data, r.content);
            EXPECT_EQ(p.cert, r.cert);
            EXPECT_EQ("SM3", r.digest);
            // Checked with the key itself and the original data, independently of the library's
            // own verifier.
            EXPECT_TRUE(p7test::sm2_verify(p.pkey.get(), data, r.sig));
            Out content;
            // The output has been decoded already, so FLAG_BASE64 is left out. A detached
            // structure holds no content; the caller has to supply it, and the call hands it back
            // just as it does the embedded content.
            EXPECT_EQ(0, m.P7VerifySign(der.data(), len(der), detached ? data.data() : nullptr,
                                        detached ? len(data) : 0, detached ? FLAG_DETACHED : 0, &content.p,
                                        &content.len, nullptr, nullptr, nullptr));
            EXPECT_EQ(data, content.bytes());
        }
    }
}

// GoogleTest requires unique names of letters, digits and underscores, so a new split needs a name
// that fits this.
INSTANTIATE_TEST_SUITE_P(KindDetachedFormSplit, P7SignStream,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool(),
                                            ::testing::ValuesIn(kSplits)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "Gm" : "Rsa") +
                                    (std::get<1>(info.param) ? "Detached" : "Attached") +
                                    (std::get<2>(info.param) ? "Base64" : "Raw") + std::get<3>(info.param).name;
                         });

// ---- OpenSSL as the reader ----

#ifdef OPENSSL_CLI
class P7SignStreamCli : public ::testing::TestWithParam<bool> {};

// An outside reader is used because our writer and reader could share a mistake and still agree
// with each other.
TEST_P(P7SignStreamCli, OpenSslAcceptsTheStreamsOutput) {
    const bool detached = GetParam();
    const Bytes data = p7test::random_bytes(1000);
    CMorvaneEx m;
    const std::vector<size_t> lengths = pieces(kSplits[2], data.size());

    // GM: the structure parses whole and the signature verifies.
    Party &sm2 = party(true);
    Signed s = p7SignStream(m, sm2, sm2.cert, "SM3", FLAG_GM | (detached ? FLAG_DETACHED : 0), len(data), data,
                            lengths, false);
    ASSERT_EQ(0, s.rc);
    p7test::expect_asn1parse_whole(s.joined);
    {
        // With -rawin OpenSSL hashes the data itself. SM2 also mixes the signer's identity into
        // that hash, so distid has to be the one used when signing or a good signature fails.
        p7test::TempFile dataFile(data), sigFile(readBack(s.joined).sig), keyFile(publicKeyPem(sm2.x509.get()));
        std::string out;
        EXPECT_EQ(0, p7test::openssl_cli("pkeyutl -verify -pubin -inkey " + keyFile.path() +
                                             " -rawin -digest sm3 -pkeyopt distid:1234567812345678 -in " +
                                             dataFile.path() + " -sigfile " + sigFile.path(),
                                         &out))
            << out;
    }

    // RSA, signed by the leaf of serial 0x80AB.
    Party &rsa = party(false);
    s = p7SignStream(m, rsa, rsa.cert, "SHA256", detached ? FLAG_DETACHED : 0, len(data), data, lengths, true);
    ASSERT_EQ(0, s.rc);
    // When verifying, cms treats -signer as an output: it writes the certificate taken from the
    // message there, and the serial check below reads that file.
    p7test::TempFile p7File(s.joined), content(data), signer(certPem("rsa_leaf")), got;
    std::string out;
    // -noverify leaves out the certificate chain check but not the signature check. -binary keeps
    // OpenSSL from translating line ends in the random content, and -content supplies the data of
    // a detached message.
    EXPECT_EQ(0, p7test::openssl_cli("cms -verify -inform DER -binary -noverify -in " + p7File.path() +
                                         (detached ? " -content " + content.path() : std::string()) +
                                         " -signer " + signer.path() + " -out " + got.path(),
                                     &out))
        << out;
    if (!detached) {
        EXPECT_EQ(data, got.read());
    }
    EXPECT_EQ(0, p7test::openssl_cli("x509 -noout -serial -in " + signer.path(), &out));
    EXPECT_NE(std::string::npos, out.find("80AB")) << out;

    // Base64: the pieces joined are the text of the raw stream's bytes.
    const Signed b = p7SignStream(m, rsa, rsa.cert, "SHA256", FLAG_BASE64 | (detached ? FLAG_DETACHED : 0),
                                  len(data), base64(data), pieces(kSplits[1], base64(data).size(), 0, 4), false);
    ASSERT_EQ(0, b.rc);
    p7test::TempFile text(b.joined), decoded;
    // -A makes OpenSSL take the text as one line of any length.
    EXPECT_EQ(0, p7test::openssl_cli("base64 -d -A -in " + text.path() + " -out " + decoded.path(), &out)) << out;
    // The two streams were split differently and one gave its last piece to Final. Their bytes are
    // still equal, because neither the split nor the way of ending affects an RSA result.
    EXPECT_EQ(s.joined, decoded.read());
}

INSTANTIATE_TEST_SUITE_P(Detached, P7SignStreamCli, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Detached" : "Attached"); });
#endif

// ---- the GM signature area ----

TEST(P7SignStreamGm, FinalPieceHasOneLengthWhateverTheSignatures) {
    // The lengths in the head go out before the signature is made, while the DER form of an SM2
    // signature varies in size. The final piece must therefore have a fixed length, and the reader
    // must still recover the signature at its real length.
    Party &p = party(true);
    const Bytes data = p7test::random_bytes(40);
    CMorvaneEx m;
    std::set<size_t> finals, sigLengths;
    for (int i = 0; i < 16; ++i) {
        // All content goes into one Update, so the last output holds what Final wrote and nothing
        // of the content.
        const Signed s = p7SignStream(m, p, p.cert, "SM3", FLAG_GM, len(data), data, {data.size()}, false);
        ASSERT_EQ(0, s.rc);
        finals.insert(s.out.back().size());
        const Parts r = readBack(s.joined);
        sigLengths.insert(r.sig.size());
        EXPECT_TRUE(p7test::sm2_verify(p.pkey.get(), data, r.sig));
    }
    EXPECT_EQ(1u, finals.size());
    // Sixteen signatures give more than one length but for a chance of
    // about 2^-15.
    EXPECT_GT(sigLengths.size(), 1u);
    // Two 32-byte integers give 2 + 34 + 34 = 70 bytes. Each one with its top bit set needs a zero
    // byte in front, which makes 71 or 72.
    for (size_t n : sigLengths) {
        EXPECT_GE(n, 70u);
        EXPECT_LE(n, 72u);
    }
}

// ---- the content count and the detached head ----

TEST(P7SignStreamCount, AttachedContentMustMatchTheDeclaredLength) {
    Party &rsa = party(false);
    const Bytes data = p7test::random_bytes(50);
    CMorvaneEx m;
    // One byte past the total closes the stream.
    Signed s = p7SignStream(m, rsa, rsa.cert, "SHA256", 0, 49, data, {25, 25}, false);
    // The first 25 bytes fit into 49; the second piece brings the count to 50 and is refused.
    EXPECT_EQ(code(0xA2A00007u), s.rc);
    // Through the last piece given to Final as well.
    s = p7SignStream(m, rsa, rsa.cert, "SHA256", 0, 49, data, {25, 25}, true);
    EXPECT_EQ(code(0xA2A00007u), s.rc);
    // Short of it: the head's lengths would be wrong.
    s = p7SignStream(m, rsa, rsa.cert, "SHA256", 0, 51, data, {25, 25}, false);
    // Each piece fits, so the missing byte can be noticed only at Final, when 50 of 51 have
    // arrived.
    EXPECT_EQ(code(0xA2A00007u), s.rc);
    // No content at all.
    s = p7SignStream(m, rsa, rsa.cert, "SHA256", 0, 50, Bytes(), {}, false);
    EXPECT_EQ(code(0xA2A00007u), s.rc);
    // Base64 input counts the decoded bytes.
    s = p7SignStream(m, rsa, rsa.cert, "SHA256", FLAG_BASE64, 50, base64(data), {base64(data).size()}, false);
    // 50 bytes are 68 characters of Base64. Success with a declared 50 shows that the text length
    // is not what is counted.
    EXPECT_EQ(0, s.rc);
}

// A detached structure does not contain the content, so its head has no content length that could
// turn out wrong. The declared 10 is ignored although 80 bytes arrive.
TEST(P7SignStreamCount, DetachedStreamsAreNotCountedAndMayEndWithoutAPiece) {
    Party &rsa = party(false);
    const Bytes data = p7test::random_bytes(80);
    CMorvaneEx m;
    Signed s = p7SignStream(m, rsa, rsa.cert, "SHA256", FLAG_DETACHED, 10, data, {40, 40}, false);
    ASSERT_EQ(0, s.rc);
    EXPECT_EQ(oneShot(rsa, data, FLAG_DETACHED), s.joined);
    // The head alone on the first piece, nothing on later ones.
    ASSERT_EQ(3u, s.out.size());
    EXPECT_FALSE(s.out[0].empty());
    EXPECT_TRUE(s.out[1].empty());

    // A Final before any piece writes the head in front of the tail: the
    // SignedData of empty content.
    s = p7SignStream(m, rsa, rsa.cert, "SHA256", FLAG_DETACHED, 10, Bytes(), {}, false);
    ASSERT_EQ(0, s.rc);
    ASSERT_EQ(1u, s.out.size());
    const Parts r = readBack(s.joined);
    EXPECT_TRUE(r.detached);
    // The signature has to cover the empty content, not the declared length of 10.
    EXPECT_TRUE(p7test::rsa_verify(rsa.pkey.get(), Bytes(), r.sig));
    CP7Dispose writer;
    unsigned char *head = nullptr, *tail = nullptr;
    int headLen = 0, tailLen = 0, total = 0;
    // Called with the stream's own settings just for the total it works out. Head and tail are
    // buffers for the caller to free. The total must equal the stream's output, so the declared 10
    // bytes are not part of it.
    ASSERT_EQ(0, writer.PackageP7Sign(false, true, 10, rsa.x509.get(), "SHA256", &head, headLen, &tail, tailLen, total));
    std::free(head);
    std::free(tail);
    EXPECT_EQ(total, len(s.joined));
}

// ---- codes ----

TEST(P7SignStreamCodes, InitRefusals) {
    Party &sm2 = party(true), &rsa = party(false), &rsa2 = party(false, true);
    const struct {
        const char *name;
        // Key and certificate are separate fields so that a row can pair a key with a certificate
        // that does not belong to it.
        const Party *signer;
        Bytes cert;
        const char *digest;
        int totalLen, flags, rc;
    } cases[] = {
        {"flags -1", &rsa, rsa.cert, "SHA256", 10, -1, code(0xA2A00001u)},
        {"totalLen -1", &rsa, rsa.cert, "SHA256", -1, 0, code(0xA2A00006u)},
        {"SM2 certificate without FLAG_GM", &sm2, sm2.cert, "SHA256", 10, 0, code(0xA2A00031u)},
        {"key of another certificate", &rsa, rsa2.cert, "SHA256", 10, 0, code(0xA2A00031u)},
        {"GM key of another certificate", &sm2, party(true, true).cert, "SM3", 10, FLAG_GM, code(0xA2A00031u)},
        {"SM3 for RSA", &rsa, rsa.cert, "SM3", 10, 0, code(0xA2A0001Eu)},
        {"unknown to OpenSSL", &rsa, rsa.cert, "NO-SUCH", 10, 0, code(0xA2A0001Cu)},
        {"RSA is no digest", &rsa, rsa.cert, "RSA", 10, 0, code(0xA2A0001Cu)},
        {"SHA512: the writer cannot name it", &rsa, rsa.cert, "SHA512", 10, 0, code(0xA2A0001Au)},
        {"SHA-256: the writer cannot name it", &rsa, rsa.cert, "SHA-256", 10, 0, code(0xA2A0001Au)},
        {"longer than 8 characters", &rsa, rsa.cert, "SHA512-256", 10, 0, code(0xA2A0001Au)},
        {"junk certificate", &rsa, str("junk"), "SHA256", 10, 0, code(0xA2A0000Fu)},
        {"P-256 certificate", &rsa, certDer("p256_leaf"), "SHA256", 10, 0, code(0xA2A00031u)},
        {"lower-case sha1", &rsa, rsa.cert, "sha1", 10, 0, 0},
        {"MD5", &rsa, rsa.cert, "MD5", 10, 0, 0},
        {"sm3 with FLAG_GM", &sm2, sm2.cert, "sm3", 10, FLAG_GM | FLAG_BASE64 | FLAG_DETACHED, 0},
    };
    // One object serves all rows, so the count after the loop shows exactly which Inits left a
    // stream open.
    CMorvaneEx m;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long long h = -1;
        EXPECT_EQ(c.rc, m.P7Sign_Init(h, c.signer->key.data(), len(c.signer->key), c.cert.data(), len(c.cert),
                                      c.digest, c.totalLen, c.flags));
        Out o;
        const Bytes d = str("x");
        int info = 0;
        // A failed Init leaves nothing behind.
        if (c.rc != 0) {
            // Whatever value the failed Init left in the handle, it must not lead to a stream.
            EXPECT_EQ(kNoIndex, m.P7Sign_Update(h, rsa.cert.data(), len(rsa.cert), d.data(), 1, &o.p, o.len, info));
        }
    }
    // The three rows that expect 0: sha1, MD5 and sm3.
    EXPECT_EQ(3u, m.m_P7SignMap.size());

    long long h = 0;
    const unsigned char *k = rsa.key.data(), *c = rsa.cert.data();
    const int kl = len(rsa.key), cl = len(rsa.cert);
    // Each call spoils a single argument and keeps the others good, so the code can come from that
    // argument alone.
    EXPECT_EQ(code(0xA2A0000Bu), m.P7Sign_Init(h, nullptr, kl, c, cl, "SHA256", 1, 0));
    EXPECT_EQ(code(0xA2A0000Cu), m.P7Sign_Init(h, k, 0, c, cl, "SHA256", 1, 0));
    EXPECT_EQ(code(0xA2A00012u), m.P7Sign_Init(h, k, kl, nullptr, cl, "SHA256", 1, 0));
    EXPECT_EQ(code(0xA2A00013u), m.P7Sign_Init(h, k, kl, c, 0, "SHA256", 1, 0));
    EXPECT_EQ(code(0xA2A0001Du), m.P7Sign_Init(h, k, kl, c, cl, nullptr, 1, 0));
}

// Two kinds of failure are told apart. A bad argument is refused before the stream is touched, and
// the caller may try again with the same handle; a failure while processing the data closes the
// stream.
TEST(P7SignStreamCodes, UpdateAndFinalArgumentsLeaveTheStreamOpen) {
    Party &rsa = party(false);
    CMorvaneEx m;
    long long h = 0;
    const unsigned char *c = rsa.cert.data();
    const int cl = len(rsa.cert);
    ASSERT_EQ(0, m.P7Sign_Init(h, rsa.key.data(), len(rsa.key), c, cl, "SHA256", 4, FLAG_BASE64));
    const Bytes d = str("abcd");
    Out o;
    // Starts at -1 so that the check further down can show that refused calls do not write it.
    int info = -1;
    EXPECT_EQ(code(0xA2A00012u), m.P7Sign_Update(h, nullptr, cl, d.data(), 4, &o.p, o.len, info));
    EXPECT_EQ(code(0xA2A00013u), m.P7Sign_Update(h, c, 0, d.data(), 4, &o.p, o.len, info));
    EXPECT_EQ(code(0xA2A00004u), m.P7Sign_Update(h, c, cl, nullptr, 4, &o.p, o.len, info));
    // An Update must bring data, while a Final may come with a null pointer and length 0, meaning
    // there is no last piece.
    EXPECT_EQ(code(0xA2A00006u), m.P7Sign_Update(h, c, cl, d.data(), 0, &o.p, o.len, info));
    EXPECT_EQ(code(0xA2A00009u), m.P7Sign_Update(h, c, cl, d.data(), 4, nullptr, o.len, info));
    const Bytes big(0xA00001, 'A');
    // One byte more than 10 MiB in a single piece. This is also the code for content that does not
    // match the declared length, but here the stream stays open, so the code alone does not tell a
    // caller whether the handle still works.
    EXPECT_EQ(code(0xA2A00007u), m.P7Sign_Update(h, c, cl, big.data(), len(big), &o.p, o.len, info));
    EXPECT_EQ(kNoIndex, m.P7Sign_Update(h + 1, c, cl, d.data(), 4, &o.p, o.len, info));
    EXPECT_EQ(code(0xA2A00012u), m.P7Sign_Final(h, nullptr, cl, nullptr, 0, &o.p, o.len));
    EXPECT_EQ(code(0xA2A00013u), m.P7Sign_Final(h, c, -1, nullptr, 0, &o.p, o.len));
    EXPECT_EQ(code(0xA2A00009u), m.P7Sign_Final(h, c, cl, nullptr, 0, nullptr, o.len));
    EXPECT_EQ(-1, info);
    ASSERT_EQ(1u, m.m_P7SignMap.size());
    // Text that is not Base64 is a failure of the work: the stream closes.
    const Bytes bad = str("ab!d");
    // The text has a full group of four characters, so its length is fine and the '!' is what
    // makes it fail.
    EXPECT_EQ(code(0xA2A00203u), m.P7Sign_Update(h, c, cl, bad.data(), 4, &o.p, o.len, info));
    EXPECT_EQ(nullptr, o.p);
    // The same handle with good data is now unknown, which shows that the stream was removed and
    // not just marked as failed.
    EXPECT_EQ(kNoIndex, m.P7Sign_Update(h, c, cl, d.data(), 4, &o.p, o.len, info));
    EXPECT_TRUE(m.m_P7SignMap.empty());
}

// The second Init overwrites the handle of the first, so that stream can no longer be finished and
// the object alone can release it. One stream is GM and unused, the other RSA and stopped after 3
// of its 5 bytes, so both kinds and both states reach the destructor.
TEST(P7SignStreamCodes, OpenStreamsAreReleasedByTheObject) {
    Party &sm2 = party(true), &rsa = party(false);
    CMorvaneEx m;
    long long h = 0;
    ASSERT_EQ(0, m.P7Sign_Init(h, sm2.key.data(), len(sm2.key), sm2.cert.data(), len(sm2.cert), "SM3", 5, FLAG_GM));
    ASSERT_EQ(0, m.P7Sign_Init(h, rsa.key.data(), len(rsa.key), rsa.cert.data(), len(rsa.cert), "SHA1", 5, 0));
    const Bytes d = str("abc");
    Out o;
    int info = 0;
    ASSERT_EQ(0, m.P7Sign_Update(h, rsa.cert.data(), len(rsa.cert), d.data(), 3, &o.p, o.len, info));
    EXPECT_EQ(2u, m.m_P7SignMap.size());
    // The sanitizer build reports anything the destructor leaves.
}

}  // namespace
