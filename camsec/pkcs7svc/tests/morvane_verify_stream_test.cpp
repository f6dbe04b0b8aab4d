// The PKCS#7 verification streams: OpenSSL's SignedData and ours, attached
// and detached, in pieces; tampered content; the codes of both streams and
// the checks of the head and the tail.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "morvane_pki_util.h"
#include "morvane_stream_util.h"

namespace {

using namespace MorvaneEx;
using namespace morvane_pki;
using namespace morvane_stream;

// tag || DER length || content.
Bytes tlv(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes l;
        for (size_t v = n; v > 0; v >>= 8) l.insert(l.begin(), static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(0x80 | l.size()));
        out.insert(out.end(), l.begin(), l.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// OpenSSL's SignedData (rsa_leaf, SHA-256, no attributes) taken apart: the
// content and the tail (certificates, signerInfos) that follows the
// contentInfo at offset 126.
struct CmsSample {
    Bytes attached = p7test::read_file(p7test::sample("cms_signed.der"));
    Bytes detached = p7test::read_file(p7test::sample("cms_signed_detached.der"));
    Bytes content = p7test::read_file(p7test::sample("content.bin"));
    Bytes tail = Bytes(attached.begin() + 126, attached.end());

    // The SignedData again with its head's parts replaced.
    Bytes rebuild(const Bytes &digestAlgorithms, const Bytes &contentInfo, const Bytes &tailBytes) const {
        const Bytes oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
        const Bytes sd = tlv(0x30, cat({{0x02, 0x01, 0x01}, digestAlgorithms, contentInfo, tailBytes}));
        return tlv(0x30, cat({oid, tlv(0xA0, sd)}));
    }
    Bytes sha256Set(const Bytes &params = {}) const {
        const Bytes oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
        return tlv(0x31, tlv(0x30, cat({oid, params})));
    }
    Bytes contentInfo(const Bytes &data, const Bytes &slack = {}) const {
        const Bytes oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
        return tlv(0x30, cat({oid, tlv(0xA0, tlv(0x04, data)), slack}));
    }
};

const CmsSample &cms() {
    static const CmsSample s;
    return s;
}

// The first piece holds the head and at least 100 bytes.
size_t firstPiece(const Bytes &p7) {
    CP7Dispose reader;
    bool gm = false;
    const char *name = nullptr;
    int headLen = 0, contentLen = 0, tailLen = 0, needLen = 0;
    EXPECT_EQ(0, reader.BackOutAttachSignHead(p7.data(), len(p7), gm, &name, headLen, contentLen, tailLen, needLen));
    EXPECT_GT(headLen, 0);
    return std::max<size_t>(100, static_cast<size_t>(headLen));
}

Bytes sign(const Party &p, const Bytes &data, int flags) {
    CMorvaneEx m;
    Out out;
    EXPECT_EQ(0, m.P7Sign(p.key.data(), len(p.key), p.cert.data(), len(p.cert), p.digest(), data.data(), len(data),
                          p.flags() | flags, &out.p, out.len));
    return out.bytes();
}

// ---- OpenSSL's SignedData ----

class VerifyStreamSplit : public ::testing::TestWithParam<Split> {};

TEST_P(VerifyStreamSplit, OpenSslSignedDataPassesInPieces) {
    const CmsSample &s = cms();
    CMorvaneEx m;
    Result r = attachVerify(m, s.attached, pieces(GetParam(), s.attached.size(), firstPiece(s.attached)), false, {});
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(s.content, r.content);
    EXPECT_EQ(len(s.content), r.contentLen);
    EXPECT_EQ(certDer("rsa_leaf"), r.cert);
    EXPECT_EQ("SHA256", r.name);

    r = detachVerify(m, s.detached, s.content, pieces(GetParam(), s.content.size()));
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(certDer("rsa_leaf"), r.cert);
    EXPECT_EQ("SHA256", r.name);
}

TEST_P(VerifyStreamSplit, OurSignedDataPassesInPieces) {
    CMorvaneEx m;
    for (bool gm : {true, false}) {
        SCOPED_TRACE(gm ? "GM" : "RSA");
        Party &p = party(gm);
        const Bytes data = p7test::random_bytes(700);
        const Bytes attached = sign(p, data, 0), detached = sign(p, data, FLAG_DETACHED);
        Result r = attachVerify(m, attached, pieces(GetParam(), attached.size(), firstPiece(attached), 1, 2), gm,
                                gm ? p.cert : Bytes());
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(data, r.content);
        EXPECT_EQ(p.cert, r.cert);
        EXPECT_EQ(p.digest(), r.name);
        r = detachVerify(m, detached, data, pieces(GetParam(), data.size(), 0, 1, 3));
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(p.cert, r.cert);
        EXPECT_EQ(p.digest(), r.name);
    }
}

TEST_P(VerifyStreamSplit, TamperedContentFailsAndClosesTheStream) {
    CMorvaneEx m;
    for (bool gm : {true, false}) {
        SCOPED_TRACE(gm ? "GM" : "RSA");
        Party &p = party(gm);
        const Bytes data = p7test::random_bytes(300);
        Bytes attached = sign(p, data, 0), tampered = data;
        flipInside(attached, data, 150);
        tampered[150] ^= 0x01;
        // The drivers check that the handle is gone.
        EXPECT_EQ(p.notValid(), attachVerify(m, attached, pieces(GetParam(), attached.size(), firstPiece(attached)),
                                             gm, gm ? p.cert : Bytes())
                                    .rc);
        EXPECT_EQ(p.notValid(), detachVerify(m, sign(p, data, FLAG_DETACHED), tampered,
                                             pieces(GetParam(), tampered.size()))
                                    .rc);
    }
}

INSTANTIATE_TEST_SUITE_P(Split, VerifyStreamSplit, ::testing::ValuesIn(kSplits), splitName);

// ---- GM: the certificate of Init ----

TEST(VerifyStreamGm, SignedDataMustCarryTheInitCertificate) {
    Party &p = party(true), &other = party(true, true);
    const Bytes data = p7test::random_bytes(120);
    const Bytes attached = sign(p, data, 0);
    CMorvaneEx m;
    EXPECT_EQ(code(0xA2A00031u), attachVerify(m, attached, {attached.size()}, true, other.cert).rc);
    // The certificate in another form (PEM) is the same certificate.
    Result r = attachVerify(m, attached, {attached.size()}, true, certPem(p.name));
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(p.cert, r.cert);
    // Signed by the other key, carrying p's certificate: the signature does
    // not verify under p's key.
    CP7Dispose writer;
    unsigned char *forged = nullptr;
    int forgedLen = 0;
    const Bytes sig = p7test::sm2_sign(other.pkey.get(), data);
    ASSERT_EQ(0, writer.PackageP7Sign(true, false, data.data(), len(data), p.x509.get(), "SM3", sig.data(), len(sig),
                                      &forged, forgedLen));
    const Bytes f = p7test::take(forged, forgedLen);
    EXPECT_EQ(p.notValid(), attachVerify(m, f, {f.size()}, true, p.cert).rc);

    // A GM Final may leave the certificate out.
    long long h = 0;
    ASSERT_EQ(0, m.P7AttachVerifySign_Init(h, p.cert.data(), len(p.cert), true));
    Out o;
    int contentLen = 0;
    ASSERT_EQ(0, m.P7AttachVerifySign_Update(h, attached.data(), len(attached), &o.p, o.len, contentLen));
    EXPECT_EQ(data, o.bytes());
    const char *name = nullptr;
    int certLen = -1;
    EXPECT_EQ(0, m.P7AttachVerifySign_Final(h, &name, nullptr, certLen));
    EXPECT_STREQ("SM3", name);
}

// ---- head and tail ----

TEST(VerifyStreamShape, HeadAndTailAreChecked) {
    const CmsSample &s = cms();
    const Bytes good = s.rebuild(s.sha256Set(), s.contentInfo(s.content), s.tail);
    ASSERT_EQ(s.attached, good);
    // A head longer than 100 bytes (parameters in digestAlgorithms) still
    // verifies when the first piece holds it.
    const Bytes longHead = s.rebuild(s.sha256Set(tlv(0x04, Bytes(90, 0x55))), s.contentInfo(s.content), s.tail);
    Bytes withTrailer = good;
    withTrailer.push_back(0x00);
    const Bytes truncated(good.begin(), good.end() - 1);
    Bytes tailSlack = s.tail;
    tailSlack.push_back(0x05);
    tailSlack.push_back(0x00);
    const struct {
        const char *name;
        Bytes p7;
        std::vector<size_t> lengths;
        int rc;
    } cases[] = {
        {"OpenSSL's own", good, {100, good.size() - 100}, 0},
        {"long head in the first piece", longHead, {longHead.size()}, 0},
        {"first piece of 99 bytes", good, {99, good.size() - 99}, code(0xA2A00007u)},
        {"head beyond the first piece", longHead, {100, longHead.size() - 100}, code(0xA2A00007u)},
        {"byte behind the structure", withTrailer, {100, withTrailer.size() - 100}, code(0xA2A0003Du)},
        {"last byte missing", truncated, {100, truncated.size() - 100}, code(0xA2A0003Du)},
        {"slack behind the signerInfos", s.rebuild(s.sha256Set(), s.contentInfo(s.content), tailSlack),
         {good.size() + 2}, code(0xA2A0003Du)},
        {"slack in the contentInfo", s.rebuild(s.sha256Set(), s.contentInfo(s.content, {0x05, 0x00}), s.tail),
         {good.size() + 2}, code(0xA2A0003Du)},
        {"detached SignedData", s.detached, {s.detached.size()}, code(0xA2A00035u)},
        {"EnvelopedData", p7test::read_file(p7test::sample("cms_enveloped_des3.der")), {484}, code(0xA2A00039u)},
        {"not DER", Bytes(120, 0x31), {120}, code(0xA2A0003Bu)},
    };
    CMorvaneEx m;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = attachVerify(m, c.p7, c.lengths, false, {});
        EXPECT_EQ(c.rc, r.rc);
        if (c.rc == 0) {
            EXPECT_EQ(s.content, r.content);
        }
    }
    // A tail the stream would have to hold above 0x1400000 bytes.
    const Bytes huge = s.rebuild(s.sha256Set(), s.contentInfo(s.content), Bytes(0x1400001, 0));
    EXPECT_EQ(code(0xA2A00019u), attachVerify(m, huge, {200}, false, {}).rc);
    EXPECT_TRUE(m.m_P7AttachVerifyMap.empty());
}

// ---- the streams' outputs over the samples' content ----

// Signed and enveloped through the streams, checked through the other
// streams; with CAMSEC_P7_SEED_DIR set they are the stream fuzzer's seeds.
TEST(StreamSamples, OutputsOverTheSampleContentVerifyAndOpen) {
    const Bytes &content = cms().content;
    CMorvaneEx m;
    for (bool gm : {true, false}) {
        Party &p = party(gm);
        const std::string kind = gm ? "gm" : "rsa";
        for (bool detached : {false, true}) {
            SCOPED_TRACE(kind + (detached ? " detached" : " attached"));
            const Signed s = p7SignStream(m, p, p.cert, p.digest(), p.flags() | (detached ? FLAG_DETACHED : 0),
                                          len(content), content, pieces(kSplits[1], content.size()), false);
            ASSERT_EQ(0, s.rc);
            const Result r = detached ? detachVerify(m, s.joined, content, {content.size()})
                                      : attachVerify(m, s.joined, {s.joined.size()}, gm, gm ? p.cert : Bytes());
            ASSERT_EQ(0, r.rc);
            EXPECT_EQ(p.cert, r.cert);
            p7test::save_seed("stream_signed_" + kind + (detached ? "_detached" : ""), s.joined);
        }
        const Result e = envelope(m, p.cert, p.cipher(), content, pieces(kSplits[1], content.size()));
        ASSERT_EQ(0, e.rc);
        const Result d = decrypt(m, p.key, e.content, {e.content.size()});
        ASSERT_EQ(0, d.rc);
        EXPECT_EQ(content, d.content);
        p7test::save_seed("stream_enveloped_" + kind, e.content);
    }
}

// ---- codes ----

TEST(VerifyStreamCodes, DetachedStream) {
    const CmsSample &s = cms();
    Party &gm = party(true);
    CMorvaneEx m;
    long long h = 0;
    EXPECT_EQ(code(0xA2A00017u), m.P7DetachVerifySign_Init(h, nullptr, 10));
    EXPECT_EQ(code(0xA2A00018u), m.P7DetachVerifySign_Init(h, s.detached.data(), 0));
    const Bytes huge(0x1400001, 0x30);
    EXPECT_EQ(code(0xA2A00019u), m.P7DetachVerifySign_Init(h, huge.data(), len(huge)));
    EXPECT_EQ(code(0xA2A00035u), m.P7DetachVerifySign_Init(h, s.attached.data(), len(s.attached)));
    const Bytes gmAttached = sign(gm, str("abc"), 0);
    EXPECT_EQ(code(0xA2A00035u), m.P7DetachVerifySign_Init(h, gmAttached.data(), len(gmAttached)));
    const Bytes env = p7test::read_file(p7test::sample("cms_enveloped_des3.der"));
    EXPECT_EQ(code(0xA2A00039u), m.P7DetachVerifySign_Init(h, env.data(), len(env)));
    EXPECT_TRUE(m.m_P7DetachVerifyMap.empty());

    ASSERT_EQ(0, m.P7DetachVerifySign_Init(h, s.detached.data(), len(s.detached)));
    EXPECT_EQ(code(0xA2A00004u), m.P7DetachVerifySign_Update(h, nullptr, 3));
    EXPECT_EQ(code(0xA2A00006u), m.P7DetachVerifySign_Update(h, s.content.data(), 0));
    const Bytes big(0x1400001, 'x');
    EXPECT_EQ(code(0xA2A00007u), m.P7DetachVerifySign_Update(h, big.data(), len(big)));
    EXPECT_EQ(kNoIndex, m.P7DetachVerifySign_Update(h + 1, s.content.data(), 3));
    const char *name = nullptr;
    Out cert;
    EXPECT_EQ(code(0xA2A0001Du), m.P7DetachVerifySign_Final(h, nullptr, &cert.p, cert.len));
    EXPECT_EQ(code(0xA2A0000Du), m.P7DetachVerifySign_Final(h, &name, nullptr, cert.len));
    EXPECT_EQ(kNoIndex, m.P7DetachVerifySign_Final(h + 1, &name, &cert.p, cert.len));
    ASSERT_EQ(1u, m.m_P7DetachVerifyMap.size());
    ASSERT_EQ(0, m.P7DetachVerifySign_Update(h, s.content.data(), len(s.content)));
    EXPECT_EQ(0, m.P7DetachVerifySign_Final(h, &name, &cert.p, cert.len));
    EXPECT_EQ(kNoIndex, m.P7DetachVerifySign_Update(h, s.content.data(), 3));
}

TEST(VerifyStreamCodes, AttachedStream) {
    const CmsSample &s = cms();
    Party &gm = party(true), &rsa = party(false);
    CMorvaneEx m;
    long long h = 0;
    EXPECT_EQ(code(0xA2A0000Du), m.P7AttachVerifySign_Init(h, nullptr, 10, true));
    EXPECT_EQ(code(0xA2A0000Eu), m.P7AttachVerifySign_Init(h, gm.cert.data(), 0, true));
    EXPECT_EQ(code(0xA2A0000Fu), m.P7AttachVerifySign_Init(h, s.content.data(), len(s.content), true));
    EXPECT_EQ(code(0xA2A00031u), m.P7AttachVerifySign_Init(h, rsa.cert.data(), len(rsa.cert), true));
    EXPECT_TRUE(m.m_P7AttachVerifyMap.empty());

    // The GM flag of Init against the SignedData's.
    const Bytes gmAttached = sign(gm, p7test::random_bytes(200), 0);
    EXPECT_EQ(code(0xA2A00035u), attachVerify(m, s.attached, {s.attached.size()}, true, gm.cert).rc);
    EXPECT_EQ(code(0xA2A00035u), attachVerify(m, gmAttached, {gmAttached.size()}, false, {}).rc);

    ASSERT_EQ(0, m.P7AttachVerifySign_Init(h, nullptr, 0, false));
    Out o;
    int contentLen = -1;
    EXPECT_EQ(code(0xA2A00004u), m.P7AttachVerifySign_Update(h, nullptr, 3, &o.p, o.len, contentLen));
    EXPECT_EQ(code(0xA2A00006u), m.P7AttachVerifySign_Update(h, s.attached.data(), 0, &o.p, o.len, contentLen));
    EXPECT_EQ(code(0xA2A00009u), m.P7AttachVerifySign_Update(h, s.attached.data(), 100, nullptr, o.len, contentLen));
    const Bytes big(0x1400001, 0x30);
    EXPECT_EQ(code(0xA2A00007u), m.P7AttachVerifySign_Update(h, big.data(), len(big), &o.p, o.len, contentLen));
    EXPECT_EQ(kNoIndex, m.P7AttachVerifySign_Update(h + 1, s.attached.data(), 100, &o.p, o.len, contentLen));
    const char *name = nullptr;
    Out cert;
    EXPECT_EQ(code(0xA2A0001Du), m.P7AttachVerifySign_Final(h, nullptr, &cert.p, cert.len));
    // An RSA Final must hand out the certificate it checked with.
    EXPECT_EQ(code(0xA2A0000Du), m.P7AttachVerifySign_Final(h, &name, nullptr, cert.len));
    EXPECT_EQ(-1, contentLen);
    ASSERT_EQ(1u, m.m_P7AttachVerifyMap.size());
    // A piece whose content and tail all came along: nothing more to hand
    // out, and a piece past the tail is kept for Final to refuse.
    ASSERT_EQ(0, m.P7AttachVerifySign_Update(h, s.attached.data(), len(s.attached), &o.p, o.len, contentLen));
    EXPECT_EQ(s.content, o.bytes());
    EXPECT_EQ(len(s.content), contentLen);
    Out none, probe;
    ASSERT_EQ(0, m.P7AttachVerifySign_Update(h, s.content.data(), 1, &none.p, none.len, contentLen));
    EXPECT_TRUE(!none.p && none.len == 0);
    EXPECT_EQ(code(0xA2A0003Du), m.P7AttachVerifySign_Final(h, &name, &cert.p, cert.len));
    EXPECT_EQ(kNoIndex, m.P7AttachVerifySign_Update(h, s.content.data(), 1, &probe.p, probe.len, contentLen));
    EXPECT_EQ(kNoIndex, m.P7AttachVerifySign_Final(h, &name, &cert.p, cert.len));

    // A Final before any piece.
    ASSERT_EQ(0, m.P7AttachVerifySign_Init(h, nullptr, 0, false));
    EXPECT_EQ(code(0xA2A0003Du), m.P7AttachVerifySign_Final(h, &name, &cert.p, cert.len));
    EXPECT_TRUE(m.m_P7AttachVerifyMap.empty());
}

TEST(VerifyStreamCodes, OpenStreamsAreReleasedByTheObject) {
    const CmsSample &s = cms();
    Party &gm = party(true);
    CMorvaneEx m;
    long long h = 0;
    ASSERT_EQ(0, m.P7DetachVerifySign_Init(h, s.detached.data(), len(s.detached)));
    ASSERT_EQ(0, m.P7AttachVerifySign_Init(h, gm.cert.data(), len(gm.cert), true));
    const Bytes gmAttached = sign(gm, p7test::random_bytes(200), 0);
    Out first, second;
    int contentLen = 0;
    ASSERT_EQ(0, m.P7AttachVerifySign_Update(h, gmAttached.data(), 150, &first.p, first.len, contentLen));
    ASSERT_EQ(0, m.P7AttachVerifySign_Init(h, nullptr, 0, false));
    ASSERT_EQ(0, m.P7AttachVerifySign_Update(h, s.attached.data(), 200, &second.p, second.len, contentLen));
}

}  // namespace
