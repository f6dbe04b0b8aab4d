// Digest and raw-signature streams: for any split of the data, what the
// one-shots give for the whole (RSA signatures byte for byte, GM ones
// verified by OpenSSL), OpenSSL's signatures verified in pieces, the codes.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "CMorvaneEx.h"
#include "morvane_pki_util.h"
#include "morvane_stream_util.h"

namespace {

using namespace MorvaneEx;
using namespace morvane_pki;
using namespace morvane_stream;

// rc starts at -1, so an outcome no call has filled in cannot pass for success. out stays empty
// unless the stream got as far as Final, so comparing out with a real digest or signature also
// fails when an earlier call failed.
struct Outcome {
    int rc = -1;
    Bytes out;
};

// Feeds the pieces to an opened stream and ends it: after a failed Update
// or after Final the handle is gone.
template <class Update, class Final>
Outcome feed(const Bytes &data, const std::vector<size_t> &lengths, Update update, Final final) {
    // The two callables hide which kind of stream is fed: update takes one piece and final fills
    // an Out. Pieces go in order, and the first non-zero code ends the run and becomes the result.
    Outcome r;
    for (const Bytes &piece : cut(data, lengths)) {
        if ((r.rc = update(piece)) != 0) {
            // The refused piece must have closed the stream, so Final has to answer kNoIndex here.
            // The probe takes whatever it might write, and r.rc keeps the code of the failed
            // Update.
            Out probe;
            EXPECT_EQ(kNoIndex, final(probe));
            return r;
        }
    }
    // The second Final writes to its own Out, so the result of the first one is still intact when
    // its bytes are copied below.
    Out o, probe;
    r.rc = final(o);
    EXPECT_EQ(kNoIndex, final(probe));
    r.out = o.bytes();
    return r;
}

// A failed Init returns its code at once, since there is no stream to feed or to end. The lambdas
// hold h by reference and run before this function returns.
Outcome digestStream(CMorvaneEx &m, const char *name, const Bytes &data, const std::vector<size_t> &lengths) {
    long long h = 0;
    Outcome r;
    if ((r.rc = m.Digest_Init(h, name)) != 0) return r;
    return feed(data, lengths, [&](const Bytes &piece) { return m.Digest_Update(h, piece.data(), len(piece)); },
                [&](Out &o) { return m.Digest_Final(h, &o.p, o.len); });
}

// The output is what Final gives under the flags: Base64 text with FLAG_BASE64, raw signature
// bytes without it. Callers have to decode it before handing it to OpenSSL.
Outcome p1SignStream(CMorvaneEx &m, const Party &p, const char *digest, int flags, const Bytes &data,
                 const std::vector<size_t> &lengths) {
    long long h = 0;
    Outcome r;
    if ((r.rc = m.P1Sign_Init(h, p.key.data(), len(p.key), p.cert.data(), len(p.cert), digest, flags)) != 0) return r;
    return feed(data, lengths, [&](const Bytes &piece) { return m.P1Sign_Update(h, piece.data(), len(piece)); },
                [&](Out &o) { return m.P1Sign_Final(h, &o.p, o.len); });
}

// The signature is given at Init, ahead of the data, and Final returns only a code. With no output
// to collect, this has its own loop instead of using feed, but keeps the same rule that the handle
// is gone after a failed Update or after Final.
int p1VerifyStream(CMorvaneEx &m, const Bytes &cert, const char *digest, const Bytes &sig, int flags,
                   const Bytes &data, const std::vector<size_t> &lengths) {
    long long h = 0;
    int rc = m.P1VerifySign_Init(h, cert.data(), len(cert), digest, sig.data(), len(sig), flags);
    if (rc != 0) return rc;
    for (const Bytes &piece : cut(data, lengths)) {
        if ((rc = m.P1VerifySign_Update(h, piece.data(), len(piece))) != 0) {
            EXPECT_EQ(kNoIndex, m.P1VerifySign_Final(h));
            return rc;
        }
    }
    // This code is the verdict on the signature. The second call only checks that the handle went
    // away, whether the verdict was good or bad.
    rc = m.P1VerifySign_Final(h);
    EXPECT_EQ(kNoIndex, m.P1VerifySign_Final(h));
    return rc;
}

// A fresh object makes the reference value, so nothing the stream under test keeps in its own
// object can affect it.
Bytes oneShotDigest(const char *name, const Bytes &data) {
    CMorvaneEx m;
    Out o;
    EXPECT_EQ(0, m.Digest(name, data.data(), len(data), &o.p, o.len));
    return o.bytes();
}

// The data is passed on as it stands, so with FLAG_BASE64 the caller must supply text that is
// already encoded.
Bytes oneShotSign(const Party &p, const char *digest, int flags, const Bytes &data) {
    CMorvaneEx m;
    Out o;
    EXPECT_EQ(0, m.P1Sign(p.key.data(), len(p.key), p.cert.data(), len(p.cert), digest, data.data(), len(data), flags,
                          &o.p, o.len));
    return o.bytes();
}

// A reference that does not go through CMorvaneEx. The buffer starts at the largest digest size
// and is cut to what was written, for example 32 bytes for SM3.
Bytes evpDigest(const EVP_MD *md, const Bytes &data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr));
    out.resize(n);
    return out;
}

class DigestStreamSplit : public ::testing::TestWithParam<Split> {};

// 1001 bytes do not fill whole hash blocks: with 64-byte blocks, 15 make 960 and 41 bytes are left
// over, so Final has a partial block to finish for any split.
TEST_P(DigestStreamSplit, DigestsEqualTheOneShotsAndOpenSsl) {
    const Bytes data = p7test::random_bytes(1001);
    const std::vector<size_t> lengths = pieces(GetParam(), data.size(), 0, 1, 11);
    CMorvaneEx m;
    // Upper and lower case names are mixed on purpose: both spellings of SM3 must be accepted and
    // give the same digest as the one-shot.
    for (const char *name : {"SM3", "sm3", "SHA256", "sha1", "MD5", "SHA512", "SHA3-256"}) {
        SCOPED_TRACE(name);
        const Outcome r = digestStream(m, name, data, lengths);
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(oneShotDigest(name, data), r.out);
    }
    // Comparing with OpenSSL as well catches an error that the stream and the one-shot have in
    // common, which the loop above would miss.
    EXPECT_EQ(evpDigest(EVP_sm3(), data), digestStream(m, "SM3", data, lengths).out);
    // No piece at all: the digest of nothing.
    EXPECT_EQ(evpDigest(EVP_sm3(), Bytes()), digestStream(m, "sm3", Bytes(), {}).out);
    EXPECT_EQ(evpDigest(EVP_sha256(), Bytes()), digestStream(m, "SHA256", Bytes(), {}).out);
}

TEST_P(DigestStreamSplit, SignaturesEqualTheOneShotsAndVerify) {
    const Bytes data = p7test::random_bytes(777);
    CMorvaneEx m;
    for (bool gm : {true, false}) {
        for (bool b64 : {false, true}) {
            SCOPED_TRACE(std::string(gm ? "GM" : "RSA") + (b64 ? " Base64" : " raw"));
            Party &p = party(gm);
            const int flags = p.flags() | (b64 ? FLAG_BASE64 : 0);
            // With FLAG_BASE64 the input is text, but the signature covers the decoded bytes. That
            // is why OpenSSL checks it against data below and not against input.
            const Bytes input = b64 ? base64(data) : data;
            // Base64 turns three bytes into four characters, hence 4 instead of 1 for text. The
            // 777 bytes are 259 groups of three, so the encoding needs no padding.
            const std::vector<size_t> lengths = pieces(GetParam(), input.size(), 0, b64 ? 4 : 1, 12);
            const Outcome s = p1SignStream(m, p, p.digest(), flags, input, lengths);
            ASSERT_EQ(0, s.rc);
            const Bytes sig = b64 ? unbase64(s.out) : s.out;
            if (gm) {
                // An SM2 signature contains a fresh random number, so signing the same data twice
                // gives different bytes. It can be verified but not compared with the one-shot, as
                // the RSA signature is below.
                EXPECT_TRUE(p7test::sm2_verify(p.pkey.get(), data, sig));
            } else {
                EXPECT_EQ(oneShotSign(p, p.digest(), flags, input), s.out);
            }
            // Verified by the one-shot and by the stream, in the same pieces.
            EXPECT_EQ(0, m.P1VerifySign(p.cert.data(), len(p.cert), p.digest(), input.data(), len(input),
                                        s.out.data(), len(s.out), flags));
            EXPECT_EQ(0, p1VerifyStream(m, p.cert, p.digest(), s.out, flags, input, lengths));
        }
    }
}

TEST_P(DigestStreamSplit, OpenSslSignaturesVerifyInPiecesAndTamperingFails) {
    const Bytes data = p7test::random_bytes(500);
    const std::vector<size_t> lengths = pieces(GetParam(), data.size(), 0, 1, 13);
    Bytes tampered = data;
    // One flipped bit in the middle keeps the size at 500, so the same lengths still fit and the
    // content is the sole difference.
    tampered[250] ^= 0x20;
    CMorvaneEx m;
    for (bool gm : {true, false}) {
        SCOPED_TRACE(gm ? "GM" : "RSA");
        Party &p = party(gm), &other = party(gm, true);
        const Bytes sig = gm ? p7test::sm2_sign(p.pkey.get(), data) : p7test::rsa_sign(p.pkey.get(), data);
        EXPECT_EQ(0, p1VerifyStream(m, p.cert, p.digest(), sig, p.flags(), data, lengths));
        EXPECT_EQ(p.notValid(), p1VerifyStream(m, p.cert, p.digest(), sig, p.flags(), tampered, lengths));
        // The other party has the same kind of key, so the certificate suits the flags and digest,
        // and the mismatch has to show up as an invalid signature.
        EXPECT_EQ(p.notValid(), p1VerifyStream(m, other.cert, p.digest(), sig, p.flags(), data, lengths));
    }
    // RSA over another digest.
    Party &rsa = party(false);
    const Bytes sha1Sig = p7test::rsa_sign(rsa.pkey.get(), data, EVP_sha1());
    EXPECT_EQ(0, p1VerifyStream(m, rsa.cert, "SHA1", sha1Sig, 0, data, lengths));
    // The signature is good for SHA1, as the line above shows. Naming SHA256 at Init must make it
    // fail, although key and data are unchanged.
    EXPECT_EQ(rsa.notValid(), p1VerifyStream(m, rsa.cert, "SHA256", sha1Sig, 0, data, lengths));
}

INSTANTIATE_TEST_SUITE_P(Split, DigestStreamSplit, ::testing::ValuesIn(kSplits), splitName);

TEST(DigestStreamSweep, RandomLengthsAndCuts) {
    // The fixed seed repeats the same sizes and cuts on each run.
    std::mt19937 rng = testsupport::rng(14);
    CMorvaneEx m;
    Party &rsa = party(false);
    for (int i = 0; i < testsupport::sweep_size(12); ++i) {
        // Sizes run from 1 to 3000: a remainder of 0 gives 1 and 2999 gives 3000. Empty data is
        // left out here.
        const Bytes data = p7test::random_bytes(1 + rng() % 3000);
        const Split s{"sweep", static_cast<int>(1 + rng() % 300), true};
        const std::vector<size_t> lengths = pieces(s, data.size(), 0, 1, static_cast<uint32_t>(rng()));
        SCOPED_TRACE(data.size());
        EXPECT_EQ(oneShotDigest("SM3", data), digestStream(m, "SM3", data, lengths).out);
        EXPECT_EQ(oneShotDigest("SHA1", data), digestStream(m, "SHA1", data, lengths).out);
        EXPECT_EQ(oneShotSign(rsa, "MD5", 0, data), p1SignStream(m, rsa, "MD5", 0, data, lengths).out);
    }
}

// ---- codes ----

TEST(DigestStreamCodes, DigestArgumentsAndHandles) {
    // Refused arguments must not harm an open stream. After all the bad calls below, the same
    // handle still takes "abc" and gives its digest, which also shows that no refused bytes were
    // hashed.
    CMorvaneEx m;
    long long h = 0;
    EXPECT_EQ(code(0xA2A0001Du), m.Digest_Init(h, nullptr));
    EXPECT_EQ(code(0xA2A0001Cu), m.Digest_Init(h, "NO-SUCH"));
    // A failed Init must leave no entry behind, neither for a null name nor for an unknown one.
    EXPECT_TRUE(m.m_DigestMap.empty());
    ASSERT_EQ(0, m.Digest_Init(h, "SM3"));
    const Bytes d = str("abc");
    EXPECT_EQ(code(0xA2A00004u), m.Digest_Update(h, nullptr, 3));
    EXPECT_EQ(code(0xA2A00006u), m.Digest_Update(h, d.data(), 0));
    // 0xA00001 is 10485761, one byte more than 10 MiB.
    const Bytes big(0xA00001, 'x');
    EXPECT_EQ(code(0xA2A00007u), m.Digest_Update(h, big.data(), len(big)));
    EXPECT_EQ(kNoIndex, m.Digest_Update(h + 1, d.data(), 3));
    int outLen = -1;
    // A null output pointer is refused without ending the stream; otherwise the Update and Final
    // further down would find no handle.
    EXPECT_EQ(code(0xA2A00009u), m.Digest_Final(h, nullptr, outLen));
    Out o;
    EXPECT_EQ(kNoIndex, m.Digest_Final(h + 1, &o.p, o.len));
    ASSERT_EQ(0, m.Digest_Update(h, d.data(), 3));
    ASSERT_EQ(0, m.Digest_Final(h, &o.p, o.len));
    EXPECT_EQ(oneShotDigest("SM3", d), o.bytes());
    EXPECT_EQ(kNoIndex, m.Digest_Update(h, d.data(), 3));
    // Open streams of every kind, released by the object.
    ASSERT_EQ(0, m.Digest_Init(h, "SM3"));
    // Each Init overwrites h, so the earlier handles are lost and these streams can no longer be
    // ended by a call. They are left for the destructor of m.
    ASSERT_EQ(0, m.Digest_Init(h, "SHA256"));
    Party &sm2 = party(true), &rsa = party(false);
    ASSERT_EQ(0, m.P1Sign_Init(h, sm2.key.data(), len(sm2.key), sm2.cert.data(), len(sm2.cert), "SM3", FLAG_GM));
    ASSERT_EQ(0, m.P1Sign_Init(h, rsa.key.data(), len(rsa.key), rsa.cert.data(), len(rsa.cert), "SHA1", 0));
    // Filler, not a real signature. Init has to accept it because it cannot be judged before the
    // data has been seen.
    const Bytes sig(256, 1);
    ASSERT_EQ(0, m.P1VerifySign_Init(h, rsa.cert.data(), len(rsa.cert), "SHA1", sig.data(), 256, 0));
    ASSERT_EQ(0, m.P1VerifySign_Init(h, sm2.cert.data(), len(sm2.cert), "SM3", sig.data(), 70, FLAG_GM));
}

TEST(DigestStreamCodes, SignatureInitsAsTheOneShots) {
    Party &sm2 = party(true), &rsa = party(false), &rsa2 = party(false, true);
    const Bytes data = str("data");
    const struct {
        const char *name;
        const Party *signer;
        // Kept apart from the signer, so that a case can pair one party's key with another
        // certificate or with junk.
        Bytes cert;
        const char *digest;
        int flags;
    } cases[] = {
        {"GM digest other than SM3", &sm2, sm2.cert, "SHA256", FLAG_GM},
        {"GM flag, RSA certificate", &rsa, rsa.cert, "SM3", FLAG_GM},
        {"RSA, SM2 certificate", &sm2, sm2.cert, "SHA256", 0},
        {"RSA, SM3", &rsa, rsa.cert, "sm3", 0},
        {"RSA, unknown digest", &rsa, rsa.cert, "NO-SUCH", 0},
        {"RSA, SHA384", &rsa, rsa.cert, "SHA384", FLAG_BASE64},
        {"key of another certificate", &rsa, rsa2.cert, "SHA256", 0},
        {"junk certificate", &rsa, str("junk"), "SHA256", 0},
        {"flags 1", &rsa, rsa.cert, "SHA256", 1},
        {"flags 8", &rsa, rsa.cert, "SHA256", 8},
    };
    CMorvaneEx m;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Out o;
        // The one-shot supplies the expected code, so the table lists none. Init must give the
        // same answer although it has not seen any data.
        const int oneShot = m.P1Sign(c.signer->key.data(), len(c.signer->key), c.cert.data(), len(c.cert), c.digest,
                                     data.data(), len(data), c.flags, &o.p, o.len);
        long long h = 0;
        EXPECT_EQ(oneShot, m.P1Sign_Init(h, c.signer->key.data(), len(c.signer->key), c.cert.data(), len(c.cert),
                                         c.digest, c.flags));
        // When signing was refused there is no signature, and 256 filler bytes stand in so that
        // the verifying calls can still be compared.
        const Bytes sig = oneShot == 0 ? o.bytes() : Bytes(256, 1);
        const int verify = m.P1VerifySign(c.cert.data(), len(c.cert), c.digest, data.data(), len(data), sig.data(),
                                          len(sig), c.flags);
        const int verifyInit =
            m.P1VerifySign_Init(h, c.cert.data(), len(c.cert), c.digest, sig.data(), len(sig), c.flags);
        // The one-shot verifies too; the stream's Init refuses what the
        // one-shot refuses before it looks at the data.
        if (verifyInit == 0) {
            // The helper opens a stream of its own and feeds the data as one piece. The stream
            // opened by the check above stays open until m is destroyed.
            EXPECT_EQ(verify, p1VerifyStream(m, c.cert, c.digest, sig, c.flags, data, {data.size()}));
        } else {
            EXPECT_EQ(verify, verifyInit);
        }
    }
    long long h = 0;
    const unsigned char *k = rsa.key.data(), *c = rsa.cert.data(), *s = data.data();
    const int kl = len(rsa.key), cl = len(rsa.cert);
    // From here each call spoils one argument and keeps the others usable, so the code can be put
    // down to that argument.
    EXPECT_EQ(code(0xA2A0000Bu), m.P1Sign_Init(h, nullptr, kl, c, cl, "SHA256", 0));
    EXPECT_EQ(code(0xA2A0000Cu), m.P1Sign_Init(h, k, 0, c, cl, "SHA256", 0));
    EXPECT_EQ(code(0xA2A00012u), m.P1Sign_Init(h, k, kl, nullptr, cl, "SHA256", 0));
    EXPECT_EQ(code(0xA2A00013u), m.P1Sign_Init(h, k, kl, c, 0, "SHA256", 0));
    EXPECT_EQ(code(0xA2A0001Du), m.P1Sign_Init(h, k, kl, c, cl, nullptr, 0));
    EXPECT_EQ(code(0xA2A0000Du), m.P1VerifySign_Init(h, nullptr, cl, "SHA256", s, 4, 0));
    EXPECT_EQ(code(0xA2A0000Eu), m.P1VerifySign_Init(h, c, 0, "SHA256", s, 4, 0));
    EXPECT_EQ(code(0xA2A0001Du), m.P1VerifySign_Init(h, c, cl, nullptr, s, 4, 0));
    EXPECT_EQ(code(0xA2A00014u), m.P1VerifySign_Init(h, c, cl, "SHA256", nullptr, 4, 0));
    EXPECT_EQ(code(0xA2A00015u), m.P1VerifySign_Init(h, c, cl, "SHA256", s, 0, 0));
    EXPECT_EQ(code(0xA2A00001u), m.P1VerifySign_Init(h, c, cl, "SHA256", s, 4, 5));
    // The character @ is outside the Base64 alphabet. The refusal already comes from Init, so a
    // Base64 signature is checked there and not left until Final.
    const Bytes notText = str("d@ta");
    EXPECT_EQ(code(0xA2A00203u), m.P1VerifySign_Init(h, c, cl, "SHA256", notText.data(), 4, FLAG_BASE64));
}

TEST(DigestStreamCodes, SignatureUpdatesAndFinals) {
    Party &rsa = party(false);
    CMorvaneEx m;
    long long h = 0;
    ASSERT_EQ(0, m.P1Sign_Init(h, rsa.key.data(), len(rsa.key), rsa.cert.data(), len(rsa.cert), "SHA256",
                               FLAG_BASE64));
    const Bytes d = str("abcd");
    EXPECT_EQ(code(0xA2A00004u), m.P1Sign_Update(h, nullptr, 4));
    // A negative length must be refused with the same code that the digest stream gives for zero.
    EXPECT_EQ(code(0xA2A00006u), m.P1Sign_Update(h, d.data(), -1));
    EXPECT_EQ(kNoIndex, m.P1Sign_Update(h + 1, d.data(), 4));
    int sigLen = 0;
    EXPECT_EQ(code(0xA2A00009u), m.P1Sign_Final(h, nullptr, sigLen));
    // The null output pointer was refused but the stream is still there, ready for a proper call.
    EXPECT_EQ(1u, m.m_P1SignMap.size());
    // A piece that is not Base64 text ends the stream.
    const Bytes bad = str("a=cd");
    // Padding may stand only at the end of Base64 text, and here = is the second character. Unlike
    // the argument errors above, this failure closes the stream, as the empty map shows.
    EXPECT_EQ(code(0xA2A00203u), m.P1Sign_Update(h, bad.data(), 4));
    EXPECT_TRUE(m.m_P1SignMap.empty());

    // Made with flags 0, so "abcd" is signed as four plain bytes and not as Base64 text. The
    // verifying stream must use the same flags.
    const Bytes sig = oneShotSign(rsa, "SHA256", 0, d);
    ASSERT_EQ(0, m.P1VerifySign_Init(h, rsa.cert.data(), len(rsa.cert), "SHA256", sig.data(), len(sig), 0));
    EXPECT_EQ(code(0xA2A00004u), m.P1VerifySign_Update(h, nullptr, 4));
    const Bytes big(0xA00001, 'x');
    EXPECT_EQ(code(0xA2A00007u), m.P1VerifySign_Update(h, big.data(), len(big)));
    EXPECT_EQ(kNoIndex, m.P1VerifySign_Final(h + 1));
    ASSERT_EQ(0, m.P1VerifySign_Update(h, d.data(), 4));
    // Success here shows that the refused null and oversized pieces did not enter the hash: the
    // signature fits the four accepted bytes alone.
    EXPECT_EQ(0, m.P1VerifySign_Final(h));
    EXPECT_EQ(kNoIndex, m.P1VerifySign_Update(h, d.data(), 4));
}

}  // namespace
