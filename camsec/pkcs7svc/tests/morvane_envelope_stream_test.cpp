// The envelope streams: our output opened by the one-shot, by OpenSSL's SM2
// and SM4 and by `openssl cms -decrypt`; OpenSSL's and the one-shot's
// envelopes opened by the decrypt stream in pieces; the codes, the counts
// and wrong keys.

#include <gtest/gtest.h>

#include <string>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "morvane_pki_util.h"
#include "morvane_stream_util.h"

namespace {

using namespace MorvaneEx;
using namespace morvane_pki;
using namespace morvane_stream;

// Drives envelope streams through handles kept in one object's m_P7EnvelopeMap: an Init adds an
// entry, Updates pass content or DER in pieces, and a Final ends the stream. The envelope and
// decrypt helpers run that sequence for a list of piece sizes, while oneShotOpen, oneShotEnvelope
// and partsOf give a second view of the same bytes. The round trips compare the streams with the
// one-shot calls and with OpenSSL. The later tests fix the return codes and read the map's size,
// which shows whether a refusal left a stream open or closed it.
struct Opened {
    int rc;
    Bytes content;
};

// Flags 0 mean that p7 must be raw DER, not Base64. The last argument is the place for the cipher
// name; null says that the caller does not want it.
Opened oneShotOpen(const Party &p, const Bytes &p7) {
    CMorvaneEx m;
    Out out;
    const int rc = m.P7DecryptEnvelope(p.key.data(), len(p.key), p.cert.data(), len(p.cert), p7.data(), len(p7), 0,
                                       &out.p, out.len, nullptr);
    return {rc, out.bytes()};
}

// The one-shot needs p.flags() to agree with the certificate's kind, whereas the stream's Init
// takes no flags and goes by the certificate itself. A failure is recorded with EXPECT, so the
// function still returns and the caller's comparison runs too.
Bytes oneShotEnvelope(const Party &p, const Bytes &data) {
    CMorvaneEx m;
    Out out;
    EXPECT_EQ(0, m.P7Envelope(p.cert.data(), len(p.cert), p.cipher(), data.data(), len(data), p.flags(), &out.p,
                              out.len));
    return out.bytes();
}

// The encrypted key and the ciphertext of an EnvelopedData.
struct Sealed {
    Bytes key, cipher;
};

// The reader hands over three buffers that the caller must release. The IV is not needed, so it is
// freed at once; the other two go to p7test::take with the lengths that the reader set.
Sealed partsOf(const Bytes &p7) {
    CP7Dispose reader;
    const char *name = nullptr;
    unsigned char *k = nullptr, *c = nullptr, *iv = nullptr;
    int kl = 0, cl = 0, il = 0;
    EXPECT_EQ(0, reader.BackOutP7Envelope(p7.data(), len(p7), &name, &k, kl, &c, cl, &iv, il));
    std::free(iv);
    return {p7test::take(k, kl), p7test::take(c, cl)};
}

const std::string kDes3 = "DES-EDE3-CBC";

// A key of neither kind, as DER.
Bytes p256Key() {
    const p7test::Own<EVP_PKEY> k = p7test::load_key("p256_leaf");
    unsigned char *der = nullptr;
    // With a null der, i2d_PrivateKey allocates the buffer itself and returns its length. A
    // failure returns no positive length, so the range below is empty instead of running
    // backwards. The buffer belongs to OpenSSL's allocator and must go back through OPENSSL_free.
    const int n = i2d_PrivateKey(k.get(), &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// ---- round trips in pieces ----

class EnvelopeStreamSplit : public ::testing::TestWithParam<Split> {};

TEST_P(EnvelopeStreamSplit, StreamsOneShotsAndOpenSslAgree) {
    CMorvaneEx m;
    // One object serves both kinds in turn, so a state left behind by the GM streams would show in
    // the RSA ones.
    for (bool gm : {true, false}) {
        SCOPED_TRACE(gm ? "GM" : "RSA");
        Party &p = party(gm);
        // 333 is a multiple of neither block size, so the last block is a partial one: 13 bytes
        // over for SM4 and 5 over for DES. Both need 3 bytes of padding and give 336 bytes of
        // ciphertext.
        const Bytes data = p7test::random_bytes(333);
        const Result sealed = envelope(m, p.cert, p.cipher(), data, pieces(GetParam(), data.size(), 0, 1, 4));
        ASSERT_EQ(0, sealed.rc);
        const Bytes &p7 = sealed.content;

        // Ours, opened by the one-shot and by the decrypt stream.
        EXPECT_EQ(data, oneShotOpen(p, p7).content);
        Result opened = decrypt(m, p.key, p7, pieces(GetParam(), p7.size(), 0, 1, 5));
        ASSERT_EQ(0, opened.rc);
        EXPECT_EQ(data, opened.content);
        // The stream reports the cipher by its full name: GM content is named SM4-ECB even where
        // the sender asked for plain SM4.
        EXPECT_EQ(gm ? "SM4-ECB" : "DES-EDE3-CBC", opened.name);

        // The one-shot's, opened by the decrypt stream.
        const Bytes one = oneShotEnvelope(p, data);
        // The one-shot's envelope is cut by its own size, since its DER need not be as long as the
        // stream's.
        opened = decrypt(m, p.key, one, pieces(GetParam(), one.size(), 0, 1, 6));
        ASSERT_EQ(0, opened.rc);
        EXPECT_EQ(data, opened.content);

        // OpenSSL unwraps the content key: the cipher's length, and it
        // decrypts the content.
        const Sealed parts = partsOf(p7);
        Bytes key;
        ASSERT_TRUE(p7test::pk_decrypt(p.pkey.get(), parts.key, &key));
        // The length shows that the right kind of key was wrapped: 16 bytes for SM4, 24 for the
        // three DES keys. A wrong length here is easier to read than a failed comparison below.
        EXPECT_EQ(gm ? 16u : 24u, key.size());
        // ECB takes no IV, so GM passes an empty one. The RSA envelope is encrypted under eight
        // zero bytes, and with another IV the first 8 bytes of the content would differ.
        EXPECT_EQ(data, p7test::cipher(gm ? EVP_sm4_ecb() : EVP_des_ede3_cbc(), false, key,
                                       gm ? Bytes() : Bytes(8, 0), parts.cipher));
    }
}

TEST_P(EnvelopeStreamSplit, OpenSslEnvelopeOpensInPieces) {
    const Bytes p7 = p7test::read_file(p7test::sample("cms_enveloped_des3.der"));
    CMorvaneEx m;
    // The sample was made for the first RSA leaf, so that party's key has to open it. Its DER was
    // not written by the code under test, which keeps a shared mistake of writer and reader from
    // passing.
    const Result r = decrypt(m, party(false).key, p7, pieces(GetParam(), p7.size(), 0, 1, 7));
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(p7test::read_file(p7test::sample("content.bin")), r.content);
    EXPECT_EQ("DES-EDE3-CBC", r.name);
    // Without the key only the structure is read.
    EXPECT_EQ(code(0xA2A0000Bu), decrypt(m, {}, p7, pieces(GetParam(), p7.size())).rc);
}

INSTANTIATE_TEST_SUITE_P(Split, EnvelopeStreamSplit, ::testing::ValuesIn(kSplits), splitName);

#ifdef OPENSSL_CLI
TEST(EnvelopeStreamCli, OpenSslDecryptsTheRsaStreamsOutput) {
    Party &p = party(false);
    const Bytes data = p7test::random_bytes(2000);
    CMorvaneEx m;
    // The cipher name is given in lower case here, and the message must still be one that the
    // command line tool accepts.
    const Result sealed = envelope(m, p.cert, "des-ede3-cbc", data, pieces(kSplits[2], data.size()));
    ASSERT_EQ(0, sealed.rc);
    // The TempFile objects must outlive the command, which sees only their paths. The last one
    // starts without content and receives the decrypted output.
    p7test::TempFile in(sealed.content), cert(certPem(p.name)), key(keyPem(p.name)), out;
    std::string log;
    // The -binary option keeps the tool from translating line ends, which would change random
    // bytes. Its log is printed only if the command fails.
    EXPECT_EQ(0, p7test::openssl_cli("cms -decrypt -inform DER -binary -in " + in.path() + " -recip " + cert.path() +
                                         " -inkey " + key.path() + " -out " + out.path(),
                                     &log))
        << log;
    EXPECT_EQ(data, out.read());
}
#endif

TEST(EnvelopeStream, EmptyContentMakesOnePaddingBlock) {
    CMorvaneEx m;
    for (bool gm : {true, false}) {
        Party &p = party(gm);
        // The empty list means that no piece is passed, so the padding block has to come from
        // Final. An Update of length 0 would be refused with 0xA2A00006.
        const Result sealed = envelope(m, p.cert, p.cipher(), Bytes(), {});
        ASSERT_EQ(0, sealed.rc);
        // Padding adds at least one byte, so empty content still fills a whole block: 16 bytes for
        // SM4 and 8 for DES-EDE3. The decrypt stream must strip that block to nothing and still
        // return 0.
        EXPECT_EQ(gm ? 16u : 8u, partsOf(sealed.content).cipher.size());
        const Result opened = decrypt(m, p.key, sealed.content, {sealed.content.size()});
        EXPECT_EQ(0, opened.rc);
        EXPECT_TRUE(opened.content.empty());
    }
}

// ---- keys and padding ----

TEST(EnvelopeStreamKeys, WrongKeyOrBadPadding) {
    CMorvaneEx m;
    const Bytes data = p7test::random_bytes(100);
    // GM: the content key does not decrypt, at the piece that completes the
    // head.
    Party &sm2 = party(true), &sm2b = party(true, true);
    const Result gmSealed = envelope(m, sm2.cert, "SM4", data, {data.size()});
    ASSERT_EQ(0, gmSealed.rc);
    EXPECT_EQ(code(0xA2A0F00Cu), decrypt(m, sm2b.key, gmSealed.content, {gmSealed.content.size()}).rc);
    // RSA: a key that does not unwrap gives a random content key, which
    // shows as bad padding, or (about once in 256) as other content.
    Party &rsa = party(false), &rsab = party(false, true);
    const Result rsaSealed = envelope(m, rsa.cert, kDes3, data, {data.size()});
    ASSERT_EQ(0, rsaSealed.rc);
    for (int i = 0; i < 4; ++i) {
        // Repeated because the outcome may vary from run to run: each stream that cannot unwrap
        // the key may end in either branch below. What must not happen is a return of 0 together
        // with the true content.
        const Result r = decrypt(m, rsab.key, rsaSealed.content, pieces(kSplits[1], rsaSealed.content.size()));
        if (r.rc == 0) {
            EXPECT_NE(data, r.content);
        } else {
            EXPECT_EQ(code(0xA2A0020Du), r.rc);
        }
    }
    // A key of neither kind's form.
    EXPECT_NE(0, decrypt(m, str("no key"), rsaSealed.content, {rsaSealed.content.size()}).rc);
    // The last ciphertext byte changed: the padding of the last block.
    for (const Result *s : {&gmSealed, &rsaSealed}) {
        Bytes bad = s->content;
        // The encrypted content is the last field of the DER, so its last byte is also the
        // message's last. The lengths still agree and the key still unwraps, which leaves the
        // padding check to fail. The GM code differs from the 0xA2A0F00C of a key that does not
        // decrypt.
        bad.back() ^= 0x01;
        const bool gm = s == &gmSealed;
        SCOPED_TRACE(gm ? "GM" : "RSA");
        EXPECT_EQ(code(gm ? 0xA2A0F0CAu : 0xA2A0020Du), decrypt(m, party(gm).key, bad, {bad.size()}).rc);
    }
}

// ---- codes ----

TEST(EnvelopeStreamCodes, InitRefusals) {
    Party &sm2 = party(true), &rsa = party(false);
    const struct {
        const char *name;
        Bytes cert;
        std::string cipher;
        int rc;
    } cases[] = {
        {"RSA, DES-EDE3-CBC", rsa.cert, "DES-EDE3-CBC", 0},
        {"RSA, lower case", rsa.cert, "des-ede3-cbc", 0},
        {"RSA, a name OpenSSL does not know", rsa.cert, "NO-SUCH-CIPHER", code(0xA2A00020u)},
        {"RSA, SM4", rsa.cert, "SM4", code(0xA2A0002Cu)},
        {"RSA, AES-128-CBC", rsa.cert, "AES-128-CBC", code(0xA2A0002Cu)},
        {"GM, SM4", sm2.cert, "SM4", 0},
        {"GM, sm4-ecb", sm2.cert, "sm4-ecb", 0},
        {"GM, DES-EDE3-CBC", sm2.cert, "DES-EDE3-CBC", code(0xA2A0002Cu)},
        {"GM, SM4-CBC", sm2.cert, "SM4-CBC", code(0xA2A0002Cu)},
        {"P-256 certificate", certDer("p256_leaf"), "SM4", code(0xA2A00031u)},
        {"junk certificate", str("junk"), "SM4", code(0xA2A0000Fu)},
    };
    CMorvaneEx m;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The handle is dropped after each case on purpose: accepted streams stay in the map and
        // are counted after the loop.
        long long h = 0;
        EXPECT_EQ(c.rc, m.P7Envelope_Init(h, c.cert.data(), len(c.cert), c.cipher.c_str(),
                                          static_cast<int>(c.cipher.size())));
    }
    // Four rows expect 0, two RSA and two GM. The refused rows must not have added an entry.
    EXPECT_EQ(4u, m.m_P7EnvelopeMap.size());

    long long h = 0;
    const char *name = "SM4";
    // Missing arguments give plain 7015, not a value built by code(), and they are checked before
    // the certificate or the name is read.
    EXPECT_EQ(7015, m.P7Envelope_Init(h, nullptr, len(sm2.cert), name, 3));
    EXPECT_EQ(7015, m.P7Envelope_Init(h, sm2.cert.data(), 0, name, 3));
    EXPECT_EQ(7015, m.P7Envelope_Init(h, sm2.cert.data(), len(sm2.cert), nullptr, 3));
    EXPECT_EQ(7015, m.P7Envelope_Init(h, sm2.cert.data(), len(sm2.cert), name, 0));
    // The name is its first cipherNameLen bytes.
    EXPECT_EQ(0, m.P7Envelope_Init(h, sm2.cert.data(), len(sm2.cert), "SM4-ECB and more", 7));
    // Five bytes leave "SM4-E", so the length decides and not the terminating zero. With a GM
    // certificate an unfit name gives 0xA2A0002C, not the 0xA2A00020 of the unknown name in the
    // RSA row.
    EXPECT_EQ(code(0xA2A0002Cu), m.P7Envelope_Init(h, sm2.cert.data(), len(sm2.cert), "SM4-ECB", 5));
    // The four from the table and the seven-byte "SM4-ECB" just above; the other calls added
    // nothing.
    EXPECT_EQ(5u, m.m_P7EnvelopeMap.size());
}

TEST(EnvelopeStreamCodes, UpdatesFinalsAndDirections) {
    Party &sm2 = party(true);
    CMorvaneEx m;
    long long enc = 0, dec = 0;
    ASSERT_EQ(0, m.P7Envelope_Init(enc, sm2.cert.data(), len(sm2.cert), "SM4", 3));
    ASSERT_EQ(0, m.P7DecryptEnvelope_Init(dec, sm2.key.data(), len(sm2.key)));
    const Bytes d = str("content");
    Out o;
    EXPECT_EQ(code(0xA2A00004u), m.P7Envelope_Update(enc, nullptr, 3, &o.p, o.len));
    EXPECT_EQ(code(0xA2A00006u), m.P7Envelope_Update(enc, d.data(), 0, &o.p, o.len));
    EXPECT_EQ(code(0xA2A00009u), m.P7Envelope_Update(enc, d.data(), 3, nullptr, o.len));
    EXPECT_EQ(code(0xA2A00009u), m.P7Envelope_Final(enc, nullptr, o.len));
    EXPECT_EQ(code(0xA2A00017u), m.P7DecryptEnvelope_Update(dec, nullptr, 3, &o.p, o.len));
    EXPECT_EQ(code(0xA2A00018u), m.P7DecryptEnvelope_Update(dec, d.data(), 0, &o.p, o.len));
    EXPECT_EQ(code(0xA2A00009u), m.P7DecryptEnvelope_Update(dec, d.data(), 3, nullptr, o.len));
    // One byte above 0x1400000, the most that a single encrypted piece may hold. Unlike too much
    // content on the encrypting side, this refusal leaves the stream open, as the map's size below
    // shows.
    const Bytes huge(0x1400001, 0x30);
    EXPECT_EQ(code(0xA2A00019u), m.P7DecryptEnvelope_Update(dec, huge.data(), len(huge), &o.p, o.len));
    EXPECT_EQ(code(0xA2A00009u), m.P7DecryptEnvelope_Final(dec, nullptr, nullptr, o.len));
    // A refused Init must not disturb the open stream whose handle variable it is given.
    EXPECT_EQ(code(0xA2A0000Bu), m.P7DecryptEnvelope_Init(dec, nullptr, 3));
    EXPECT_EQ(code(0xA2A0000Cu), m.P7DecryptEnvelope_Init(dec, sm2.key.data(), 0));
    // A handle of the other direction is unknown, and stays open.
    EXPECT_EQ(kNoIndex, m.P7Envelope_Update(dec, d.data(), 3, &o.p, o.len));
    EXPECT_EQ(kNoIndex, m.P7Envelope_Final(dec, &o.p, o.len));
    EXPECT_EQ(kNoIndex, m.P7DecryptEnvelope_Update(enc, d.data(), 3, &o.p, o.len));
    EXPECT_EQ(kNoIndex, m.P7DecryptEnvelope_Final(enc, nullptr, &o.p, o.len));
    // Both streams have survived every refusal so far: bad arguments and a wrong direction close
    // nothing.
    EXPECT_EQ(2u, m.m_P7EnvelopeMap.size());

    // Content over 0xA00000 in all closes the stream.
    const Bytes big(0x500000, 'x');
    // Twice 0x500000 is exactly 0xA00000, which is still allowed; the single byte after it goes
    // over. Final then no longer knows the handle, because the refusal removed the stream.
    ASSERT_EQ(0, m.P7Envelope_Update(enc, big.data(), len(big), &o.p, o.len));
    ASSERT_EQ(0, m.P7Envelope_Update(enc, big.data(), len(big), &o.p, o.len));
    EXPECT_EQ(code(0xA2A00007u), m.P7Envelope_Update(enc, d.data(), 1, &o.p, o.len));
    EXPECT_EQ(kNoIndex, m.P7Envelope_Final(enc, &o.p, o.len));
    ASSERT_EQ(0, m.P7Envelope_Init(enc, sm2.cert.data(), len(sm2.cert), "SM4", 3));
    // The same limit reached by one piece in a fresh stream. That stream is closed as well, so
    // only the decrypting one remains in the map.
    const Bytes tooBig(0xA00001, 'x');
    EXPECT_EQ(code(0xA2A00007u), m.P7Envelope_Update(enc, tooBig.data(), len(tooBig), &o.p, o.len));
    EXPECT_EQ(1u, m.m_P7EnvelopeMap.size());
}

TEST(EnvelopeStreamCodes, StructureAndLengthChecks) {
    Party &rsa = party(false), &sm2 = party(true);
    const Bytes data = p7test::random_bytes(64);
    CMorvaneEx m;
    const Result sealed = envelope(m, rsa.cert, kDes3, data, {data.size()});
    ASSERT_EQ(0, sealed.rc);
    const Bytes &p7 = sealed.content;
    const Result gmSealed = envelope(m, sm2.cert, "SM4", data, {data.size()});
    ASSERT_EQ(0, gmSealed.rc);
    Bytes trailing = p7;
    trailing.push_back(0);
    // The 64 bytes of content make 72 of ciphertext, and cutting 8 leaves 64, still whole blocks.
    // Only a comparison with the length in the DER can tell that something is missing.
    const Bytes shortOne(p7.begin(), p7.end() - 8);
    const Bytes headOnly(p7.begin(), p7.begin() + 40);
    const struct {
        const char *name;
        Bytes key, p7;
        int rc;
    } cases[] = {
        {"ciphertext beyond its length", rsa.key, trailing, code(0xA2A0003Du)},
        {"ciphertext short of its length", rsa.key, shortOne, code(0xA2A0003Du)},
        {"a head that never completes", rsa.key, headOnly, code(0xA2A0003Du)},
        {"key-less, whole", {}, p7, code(0xA2A0000Bu)},
        {"key-less, beyond its length", {}, trailing, code(0xA2A0003Du)},
        {"AES-256-CBC", rsa.key, p7test::read_file(p7test::sample("cms_enveloped_aes256.der")), code(0xA2A00020u)},
        {"SignedData", rsa.key, p7test::read_file(p7test::sample("cms_signed.der")), code(0xA2A0003Au)},
        {"not PKCS#7", rsa.key, str("abcdefghij"), code(0xA2A0003Bu)},
        {"GM key on an RSA envelope", sm2.key, p7, code(0xA2A00505u)},
        {"P-256 key on an RSA envelope", p256Key(), p7, code(0xA2A00031u)},
        {"RSA key on a GM envelope", rsa.key, gmSealed.content, code(0xA2A0F066u)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs with two ways of cutting, since the code must not depend on where the
        // pieces end.
        for (const Split &s : {kSplits[0], kSplits[3]}) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(c.rc, decrypt(m, c.key, c.p7, pieces(s, c.p7.size())).rc);
        }
    }
    // A head that would have to be held above 0x1400000 bytes: a
    // recipientInfos SET of 0x1500000 bytes in a structure whose lengths
    // agree.
    Bytes bigHead = {0x30, 0x84, 0x01, 0x50, 0x00, 0x84,                                     // ContentInfo
                     0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03,       // envelopedData
                     0xA0, 0x84, 0x01, 0x50, 0x00, 0x73, 0x30, 0x84, 0x01, 0x50, 0x00, 0x6D,  // [0], SEQUENCE
                     0x02, 0x01, 0x00, 0x31, 0x84, 0x01, 0x50, 0x00, 0x00};                  // version, SET
    Bytes big = bigHead;
    big.resize(0x1400001, 0);
    // The 38 header bytes go first, then the rest as a piece just under 0x1400000. Neither piece
    // is too long alone, so 0xA2A00019 must come from the total held while the SET is incomplete.
    EXPECT_EQ(code(0xA2A00019u), decrypt(m, rsa.key, big, {bigHead.size(), big.size() - bigHead.size()}).rc);
    // The failed streams above must be gone from the map just like the finished ones.
    EXPECT_TRUE(m.m_P7EnvelopeMap.empty());
}

TEST(EnvelopeStreamCodes, OpenStreamsAreReleasedByTheObject) {
    Party &sm2 = party(true), &rsa = party(false);
    CMorvaneEx m;
    long long h = 0;
    ASSERT_EQ(0, m.P7Envelope_Init(h, sm2.cert.data(), len(sm2.cert), "SM4", 3));
    Out o;
    const Bytes d = p7test::random_bytes(40);
    ASSERT_EQ(0, m.P7Envelope_Update(h, d.data(), len(d), &o.p, o.len));
    // Reusing h loses the earlier handle without a Final, so only the object can still release
    // that stream.
    ASSERT_EQ(0, m.P7Envelope_Init(h, rsa.cert.data(), len(rsa.cert), "DES-EDE3-CBC", 12));
    const Result sealed = envelope(m, rsa.cert, kDes3, d, {d.size()});
    ASSERT_EQ(0, m.P7DecryptEnvelope_Init(h, rsa.key.data(), len(rsa.key)));
    Out plain, none;
    // The 40 bytes of content make 48 of ciphertext. Holding back 20 leaves 28, so the head is
    // complete and the stream stops 4 bytes into a block, with its cipher in use.
    ASSERT_EQ(0, m.P7DecryptEnvelope_Update(h, sealed.content.data(), len(sealed.content) - 20, &plain.p, plain.len));
    ASSERT_EQ(0, m.P7DecryptEnvelope_Init(h, rsa.key.data(), len(rsa.key)));
    // Thirty bytes end inside the head, so this stream is left holding unparsed input.
    ASSERT_EQ(0, m.P7DecryptEnvelope_Update(h, sealed.content.data(), 30, &none.p, none.len));
    // The envelope made in between has finished and is not counted. The four left cover both
    // directions and different stages, and they end with m when the test returns.
    EXPECT_EQ(4u, m.m_P7EnvelopeMap.size());
}

}  // namespace
