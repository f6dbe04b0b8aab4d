// Readers of streamed structures: the head of an attached SignedData and of
// an EnvelopedData read from every prefix (more bytes needed, or the same
// answer as on the whole), their parts against the one-shot readers', and
// the tail and digestAlgorithms readers.

#include <gtest/gtest.h>

#include <string>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "morvane_pki_util.h"
#include "morvane_stream_util.h"

namespace {

using namespace MorvaneEx;
using namespace morvane_pki;
using morvane_stream::len;

// Holds one answer of the head reader. The fields start at -1, a value no check here expects, so
// an output the reader leaves unwritten shows up as a mismatch.
struct Head {
    int rc = -1;
    bool gm = false;
    std::string digest;
    int headLen = -1, contentLen = -1, tailLen = -1, needLen = -1;
    // needLen is left out on purpose: it says how far to read on, not what was found, and the
    // prefix loop checks it separately.
    bool operator==(const Head &o) const {
        return rc == o.rc && gm == o.gm && digest == o.digest && headLen == o.headLen && contentLen == o.contentLen &&
               tailLen == o.tailLen;
    }
};

// Uses a fresh reader per call, so an answer can depend on nothing but the n bytes given and no
// state carries over from a shorter prefix.
Head signHead(const unsigned char *p, int n) {
    CP7Dispose reader;
    Head h;
    const char *name = nullptr;
    h.rc = reader.BackOutAttachSignHead(p, n, h.gm, &name, h.headLen, h.contentLen, h.tailLen, h.needLen);
    // The name stays null while the head is incomplete or refused, and building a std::string from
    // null is undefined, so null becomes the empty string.
    h.digest = name ? name : "";
    return h;
}

struct EnvHead {
    int rc = -1;
    std::string name;
    Bytes key, iv;
    int headLen = -1, needLen = -1, cipherLen = -1;
};

EnvHead envelopeHead(const unsigned char *p, int n) {
    CP7Dispose reader;
    EnvHead h;
    const char *name = nullptr;
    unsigned char *k = nullptr, *iv = nullptr;
    int kl = 0, il = 0;
    // This is the streamed overload: it takes headLen and needLen and reports the ciphertext by
    // length alone. The one-shot overload returns the ciphertext in a buffer instead.
    h.rc = reader.BackOutP7Envelope(p, n, h.headLen, h.needLen, &name, &k, kl, h.cipherLen, &iv, il);
    h.key = p7test::take(k, kl);
    h.iv = p7test::take(iv, il);
    h.name = name ? name : "";
    return h;
}

// Gives one stored sample and two structures signed on the spot, one per party kind. The content
// sizes differ so that both DER length forms occur: 200 needs two length octets (81 C8), 3 needs
// one (03).
std::vector<Bytes> signedSamples() {
    CMorvaneEx m;
    std::vector<Bytes> out{p7test::read_file(p7test::sample("cms_signed.der"))};
    for (bool gm : {true, false}) {
        const Party &p = party(gm);
        const Bytes data = p7test::random_bytes(gm ? 200 : 3);
        Out o;
        // EXPECT rather than ASSERT, because the fatal gtest macros return without a value and so
        // do not compile in a function that returns a vector.
        EXPECT_EQ(0, m.P7Sign(p.key.data(), len(p.key), p.cert.data(), len(p.cert), p.digest(), data.data(),
                              len(data), p.flags(), &o.p, o.len));
        out.push_back(o.bytes());
    }
    return out;
}

std::vector<Bytes> envelopeSamples() {
    CMorvaneEx m;
    std::vector<Bytes> out{p7test::read_file(p7test::sample("cms_enveloped_des3.der"))};
    for (bool gm : {true, false}) {
        const Party &p = party(gm);
        // Encrypted, 300 bytes still take more than 255, so the ciphertext length needs the long
        // form with two octets after 82.
        const Bytes data = p7test::random_bytes(300);
        Out o;
        EXPECT_EQ(0, m.P7Envelope(p.cert.data(), len(p.cert), p.cipher(), data.data(), len(data), p.flags(), &o.p,
                                  o.len));
        out.push_back(o.bytes());
    }
    return out;
}

TEST(P7StreamReader, SignHeadFromEveryPrefix) {
    for (const Bytes &p7 : signedSamples()) {
        const Head whole = signHead(p7.data(), len(p7));
        ASSERT_EQ(0, whole.rc);
        // rc is 0 for an incomplete head too; a headLen above 0 is what tells that the head was
        // found.
        ASSERT_GT(whole.headLen, 0);
        // Head, content and tail make the whole structure.
        EXPECT_EQ(len(p7), whole.headLen + whole.contentLen + whole.tailLen);

        // Against the one-shot reader: the content, and the tail's
        // certificate, digest and signature.
        CP7Dispose reader;
        // Starts as true so that the EXPECT_FALSE below proves the reader wrote the flag.
        bool detached = true;
        unsigned char *content = nullptr, *sig = nullptr, *tailSig = nullptr;
        int contentLen = 0, sigLen = 0, tailSigLen = 0;
        X509 *cert = nullptr, *tailCert = nullptr;
        const char *digest = nullptr, *tailDigest = nullptr;
        ASSERT_EQ(0, reader.BackOutP7Sign(p7.data(), len(p7), detached, &content, contentLen, &cert, &digest, &sig,
                                          sigLen));
        const Bytes c = p7test::take(content, contentLen), s = p7test::take(sig, sigLen);
        EXPECT_FALSE(detached);
        // headLen is the offset of the first content byte, so head and content lengths together
        // give the offset where the tail starts.
        EXPECT_EQ(c, Bytes(p7.begin() + whole.headLen, p7.begin() + whole.headLen + whole.contentLen));
        EXPECT_EQ(digest, whole.digest);
        ASSERT_EQ(0, reader.BackOutCertsAndSignerInfos(p7.data() + whole.headLen + whole.contentLen, whole.tailLen,
                                                       &tailCert, &tailDigest, &tailSig, tailSigLen));
        EXPECT_EQ(s, p7test::take(tailSig, tailSigLen));
        // Both sides are plain C strings here, so the text must be compared with STREQ; EXPECT_EQ
        // would compare the pointers. Above, the std::string operand makes EXPECT_EQ compare text.
        EXPECT_STREQ(digest, tailDigest);
        EXPECT_EQ(0, X509_cmp(cert, tailCert));
        // The caller owns both certificates, the one-shot reader's and the tail reader's, and
        // frees each.
        X509_free(cert);
        X509_free(tailCert);

        // Each prefix: more bytes needed (beyond the prefix, within the
        // head), or the answer of the whole.
        bool complete = false;
        // Starts at 1 because a length of 0 is an argument error, not a request for more bytes.
        for (int n = 1; n <= len(p7); ++n) {
            SCOPED_TRACE(n);
            const Head h = signHead(p7.data(), n);
            ASSERT_EQ(0, h.rc);
            if (h.headLen == 0) {
                // Once a prefix has given the head, no longer prefix may fall back to asking for
                // more.
                ASSERT_FALSE(complete);
                // needLen is a total counted from the start, not the number of missing bytes. With
                // a head of 60 bytes and 10 received, it must lie in 11 to 60; more would make a
                // caller wait for content before using the head. The two bounds cannot both hold
                // once n reaches headLen, so the head must be recognised by then at the latest.
                EXPECT_GT(h.needLen, n);
                EXPECT_LE(h.needLen, whole.headLen);
                EXPECT_TRUE(h.digest.empty());
            } else {
                complete = true;
                // The content and tail lengths must match as well, although those bytes may not
                // have arrived: the reader has to derive them from the length fields in the head.
                EXPECT_TRUE(h == whole);
                EXPECT_EQ(0, h.needLen);
            }
        }
        EXPECT_TRUE(complete);
    }
}

TEST(P7StreamReader, EnvelopeHeadFromEveryPrefix) {
    for (const Bytes &p7 : envelopeSamples()) {
        const EnvHead whole = envelopeHead(p7.data(), len(p7));
        ASSERT_EQ(0, whole.rc);
        ASSERT_GT(whole.headLen, 0);
        // The ciphertext is the last part of the structure, so there is no tail and two lengths
        // cover it all.
        EXPECT_EQ(len(p7), whole.headLen + whole.cipherLen);

        CP7Dispose reader;
        const char *name = nullptr;
        unsigned char *k = nullptr, *c = nullptr, *iv = nullptr;
        int kl = 0, cl = 0, il = 0;
        ASSERT_EQ(0, reader.BackOutP7Envelope(p7.data(), len(p7), &name, &k, kl, &c, cl, &iv, il));
        EXPECT_EQ(p7test::take(k, kl), whole.key);
        EXPECT_EQ(p7test::take(iv, il), whole.iv);
        EXPECT_EQ(p7test::take(c, cl), Bytes(p7.begin() + whole.headLen, p7.end()));
        EXPECT_EQ(name, whole.name);

        bool complete = false;
        for (int n = 1; n <= len(p7); ++n) {
            SCOPED_TRACE(n);
            const EnvHead h = envelopeHead(p7.data(), n);
            ASSERT_EQ(0, h.rc);
            if (h.headLen == 0) {
                ASSERT_FALSE(complete);
                EXPECT_GT(h.needLen, n);
                EXPECT_LE(h.needLen, whole.headLen);
                // Key, IV and name are handed out together with the complete head; a partial head
                // must not leave some of them set.
                EXPECT_TRUE(h.key.empty() && h.iv.empty() && h.name.empty());
            } else {
                complete = true;
                EXPECT_EQ(whole.headLen, h.headLen);
                EXPECT_EQ(whole.cipherLen, h.cipherLen);
                EXPECT_EQ(whole.key, h.key);
                EXPECT_EQ(whole.iv, h.iv);
            }
        }
        EXPECT_TRUE(complete);
    }
}

TEST(P7StreamReader, MalformedHeadsFailAtOnce) {
    const Bytes attached = p7test::read_file(p7test::sample("cms_signed.der"));
    const Bytes env = p7test::read_file(p7test::sample("cms_enveloped_des3.der"));
    const Bytes dataType = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    Bytes badTag = attached;
    badTag[0] = 0x31;
    // The outer length one byte short of its content: [0] runs past it.
    Bytes shortOuter = attached, shortEnvelope = env;
    // Octet 3 is the low length octet when the header is 30 82 hi lo, so both samples must have
    // 256 to 65535 bytes of outer content. That octet must not be 0 either, or it would wrap to FF
    // and lengthen the structure.
    shortOuter[3] = static_cast<unsigned char>(shortOuter[3] - 1);
    shortEnvelope[3] = static_cast<unsigned char>(shortEnvelope[3] - 1);
    // The length 0x0100000000 does not fit in 32 bits, and its low four octets alone would read as
    // 0. The reader must refuse it instead of asking for more bytes.
    const Bytes fiveOctets = {0x30, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00};
    // Both readers run on each input, which pins the order of their checks. The shortened
    // SignedData gives the envelope reader the same code as the intact detached one, so the
    // content type is judged before the inner length.
    const struct {
        const char *name;
        Bytes p7;
        int sign, envelope;
    } cases[] = {
        {"wrong outer tag", badTag, code(0xA2A0003Bu), code(0xA2A0003Bu)},
        {"outer shorter than its content", shortOuter, code(0xA2A0003Du), code(0xA2A0003Au)},
        {"envelope outer shorter than its content", shortEnvelope, code(0xA2A00039u), code(0xA2A0003Du)},
        {"five length octets", fiveOctets, code(0xA2A0003Cu), code(0xA2A0003Cu)},
        {"data ContentInfo", dataType, code(0xA2A00038u), code(0xA2A00038u)},
        {"detached SignedData", p7test::read_file(p7test::sample("cms_signed_detached.der")), code(0xA2A00035u),
         code(0xA2A0003Au)},
        {"EnvelopedData", env, code(0xA2A00039u), 0},
        {"AES EnvelopedData", p7test::read_file(p7test::sample("cms_enveloped_aes256.der")), code(0xA2A00039u),
         code(0xA2A00020u)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.sign, signHead(c.p7.data(), len(c.p7)).rc);
        EXPECT_EQ(c.envelope, envelopeHead(c.p7.data(), len(c.p7)).rc);
    }
    CP7Dispose reader;
    bool gm = false;
    const char *name = nullptr;
    int a = 0, b = 0, t = 0, n = 0;
    EXPECT_EQ(code(0xA2A00017u), reader.BackOutAttachSignHead(nullptr, 5, gm, &name, a, b, t, n));
    EXPECT_EQ(code(0xA2A00018u), reader.BackOutAttachSignHead(attached.data(), 0, gm, &name, a, b, t, n));
    // Five bytes are too few for a head, yet the missing output is reported rather than a need for
    // more bytes: arguments are checked before parsing.
    EXPECT_EQ(code(0xA2A0001Du), reader.BackOutAttachSignHead(attached.data(), 5, gm, nullptr, a, b, t, n));
    unsigned char *key = nullptr, *iv = nullptr;
    // b stands in for both the key and the IV length, since these calls are judged by their return
    // code alone.
    EXPECT_EQ(code(0xA2A0001Fu), reader.BackOutP7Envelope(env.data(), len(env), a, n, nullptr, &key, b, t, &iv, b));
    EXPECT_EQ(code(0xA2A0002Du), reader.BackOutP7Envelope(env.data(), len(env), a, n, &name, nullptr, b, t, &iv, b));
    EXPECT_EQ(code(0xA2A00023u), reader.BackOutP7Envelope(env.data(), len(env), a, n, &name, &key, b, t, nullptr, b));
    EXPECT_EQ(nullptr, key);
}

TEST(P7StreamReader, TailAndDigestAlgorithms) {
    CP7Dispose reader;
    const Bytes attrs = p7test::read_file(p7test::sample("cms_signed_attrs.der"));
    // The head of this sample reads without error because the signed attributes lie in the tail;
    // refusing them is left to the tail reader.
    const Head h = signHead(attrs.data(), len(attrs));
    ASSERT_EQ(0, h.rc);
    X509 *cert = nullptr;
    const char *name = nullptr;
    unsigned char *sig = nullptr;
    int sigLen = 0;
    const unsigned char *tail = attrs.data() + h.headLen + h.contentLen;
    // Signed attributes are refused, as by the one-shot reader.
    EXPECT_EQ(code(0xA2A0003Bu), reader.BackOutCertsAndSignerInfos(tail, h.tailLen, &cert, &name, &sig, sigLen));
    // The same tail with one extra byte gives a different code, so the surplus is noticed before
    // the signed attributes are.
    Bytes padded(tail, tail + h.tailLen);
    padded.push_back(0);
    EXPECT_EQ(code(0xA2A0003Du),
              reader.BackOutCertsAndSignerInfos(padded.data(), len(padded), &cert, &name, &sig, sigLen));
    EXPECT_EQ(code(0xA2A00017u), reader.BackOutCertsAndSignerInfos(nullptr, 4, &cert, &name, &sig, sigLen));
    EXPECT_EQ(code(0xA2A00018u), reader.BackOutCertsAndSignerInfos(tail, 0, &cert, &name, &sig, sigLen));
    EXPECT_EQ(code(0xA2A00036u), reader.BackOutCertsAndSignerInfos(tail, 4, nullptr, &name, &sig, sigLen));
    EXPECT_EQ(code(0xA2A0001Du), reader.BackOutCertsAndSignerInfos(tail, 4, &cert, nullptr, &sig, sigLen));
    EXPECT_EQ(code(0xA2A00014u), reader.BackOutCertsAndSignerInfos(tail, 4, &cert, &name, nullptr, sigLen));
    // One set of outputs serves all the refused calls above, so this shows that none of them left
    // anything behind to free.
    EXPECT_TRUE(!cert && !name && !sig);

    const Bytes sha256 = {0x31, 0x0D, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
    const Bytes sm3 = {0x31, 0x0C, 0x30, 0x0A, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11};
    // The first entry takes 14 bytes and the second 2, which makes the SET length 16 (0x10). The
    // second is no algorithm entry, yet MD5 is expected: the name comes from the first entry and
    // the rest does not cause a refusal.
    const Bytes withNull = {0x31, 0x10, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                            0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x05, 0x00};
    const Bytes unknown = {0x31, 0x07, 0x30, 0x05, 0x06, 0x03, 0x2A, 0x03, 0x04};
    Bytes trailing = sha256;
    // The SET covers 2 + 13 = 15 bytes, so the sixteenth lies outside it.
    trailing.push_back(0);
    const struct {
        const char *name;
        Bytes set;
        int rc;
        const char *digest;
    } cases[] = {
        {"SHA-256", sha256, 0, "SHA256"},
        {"SM3", sm3, 0, "SM3"},
        {"MD5 with NULL parameters and a second entry", withNull, 0, "MD5"},
        {"unknown OID", unknown, code(0xA2A0001Bu), nullptr},
        {"byte behind the SET", trailing, code(0xA2A0003Du), nullptr},
        {"a SEQUENCE, no SET", Bytes(sha256.begin() + 2, sha256.end()), code(0xA2A0003Bu), nullptr},
        {"empty SET", {0x31, 0x00}, code(0xA2A0003Cu), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start value makes the null check below prove that a failed call clears the
        // output.
        const char *digest = "x";
        EXPECT_EQ(c.rc, reader.GetHashAlgNameByDigestAlgorithms(c.set.data(), len(c.set), &digest));
        if (c.digest) {
            EXPECT_STREQ(c.digest, digest);
        } else {
            EXPECT_EQ(nullptr, digest);
        }
    }
    EXPECT_EQ(code(0xA2A00017u), reader.GetHashAlgNameByDigestAlgorithms(nullptr, 3, &name));
    EXPECT_EQ(code(0xA2A00018u), reader.GetHashAlgNameByDigestAlgorithms(sha256.data(), 0, &name));
    EXPECT_EQ(code(0xA2A0001Du), reader.GetHashAlgNameByDigestAlgorithms(sha256.data(), len(sha256), nullptr));
}

}  // namespace
