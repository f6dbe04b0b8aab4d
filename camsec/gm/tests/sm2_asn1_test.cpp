// SM2 DER records: field encodings checked with OpenSSL's generic DER
// reader, OpenSSL's SM2 ciphertext and SubjectPublicKeyInfo forms, the
// BIT STRING octets of keys, optional fields and malformed input.

#include "sm2_asn1.h"

#include <gtest/gtest.h>
#include <openssl/asn1t.h>
#include <openssl/x509.h>

#include <cstring>

#include "sm2_test_util.h"

namespace {

using namespace sm2test;

// The elements of a DER SEQUENCE, read by OpenSSL's generic decoder.
struct Element {
    // The V_ASN1_ type number. The content stays empty for types other than INTEGER, OCTET STRING
    // and BIT STRING.
    int type;
    Bytes content;
};
// Returns an empty vector when the input is not a SEQUENCE, so a caller's check on the element
// count fails instead of indexing past the end.
std::vector<Element> elements(const Bytes &der) {
    const unsigned char *p = der.data();
    STACK_OF(ASN1_TYPE) *seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    std::vector<Element> out;
    if (!seq) return out;
    for (int i = 0; i < sk_ASN1_TYPE_num(seq); ++i) {
        ASN1_TYPE *t = sk_ASN1_TYPE_value(seq, i);
        Element e{ASN1_TYPE_get(t), {}};
        if (e.type == V_ASN1_INTEGER || e.type == V_ASN1_OCTET_STRING || e.type == V_ASN1_BIT_STRING) {
            const ASN1_STRING *s = t->value.asn1_string;
            // The string data is not the raw wire content: an INTEGER loses its sign byte and a
            // BIT STRING its unused-bits octet. Wire lengths have to be read from the DER itself.
            e.content.assign(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
        }
        out.push_back(e);
    }
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return out;
}

// Runs an i2d function with a null output pointer, so that it allocates, and copies the result
// out. The buffer goes to std::free, so pass only encoders of the GM layer; OpenSSL's own i2d
// functions need OPENSSL_free.
template <typename T, typename Enc>
Bytes encode(const T *rec, Enc i2d) {
    unsigned char *p = nullptr;
    int n = i2d(rec, &p);
    EXPECT_GT(n, 0);
    Bytes out(p, p + (n > 0 ? n : 0));
    std::free(p);
    return out;
}

// ---- SM_ENC -----------------------------------------------------------------

TEST(SmEnc, TenByteMessageFields) {
    Own<EC_KEY> key(voq_sm2_gen_key());
    ASSERT_TRUE(key);
    Own<EVP_PKEY> peer = openssl_key(key_priv(key.get()));
    Bytes msg = bytes("0123456789");
    // Each encryption draws a new random point, so several rounds make it likely that coordinates
    // with and without the top bit set both turn up.
    for (int i = 0; i < 8; ++i) {
        Bytes der;
        ASSERT_EQ(0, our_encrypt(key_pub_hex(key.get()), msg, &der));
        const unsigned char *p = der.data();
        Own<SM_ENC> enc(d2i_SM_ENC(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_TRUE(enc);
        // The decoder moves p past what it consumed; ending exactly at the buffer's end shows that
        // there are no stray octets after the record.
        EXPECT_EQ(der.data() + der.size(), p);

        std::vector<Element> el = elements(der);
        ASSERT_EQ(4u, el.size());
        EXPECT_EQ(V_ASN1_INTEGER, el[0].type);
        EXPECT_EQ(V_ASN1_INTEGER, el[1].type);
        EXPECT_EQ(V_ASN1_OCTET_STRING, el[2].type);
        EXPECT_EQ(V_ASN1_OCTET_STRING, el[3].type);
        // INTEGER contents: 32 value bytes, 33 on the wire when the top bit is
        // set (generic reader strips the sign byte, so compare values).
        for (int c = 0; c < 2; ++c) {
            const BIGNUM *v = c ? enc->y : enc->x;
            EXPECT_EQ(32, BN_num_bytes(v));
            EXPECT_EQ(bn_bytes(v, 32), el[static_cast<size_t>(c)].content);
        }
        // Offsets 0 to 3 are the SEQUENCE tag, its length, the INTEGER tag and the length of x.
        // With 33-byte coordinates the body is 35 + 35 + 34 + 12 = 116 bytes, below the 128 where
        // a second length byte would move x.
        size_t x_wire = der[3];  // SEQUENCE length fits one byte here
        EXPECT_EQ(BN_num_bits(enc->x) == 256 ? 33u : 32u, x_wire);
        EXPECT_EQ(32u, el[2].content.size());
        EXPECT_EQ(10u, el[3].content.size());
        // Decoding and encoding again must give the same bytes, so nothing is lost or normalised
        // on the way.
        EXPECT_EQ(der, encode(enc.get(), i2d_SM_ENC));

        // OpenSSL's SM2 ciphertext is the same record.
        Bytes theirs = openssl_encrypt(peer.get(), msg);
        p = theirs.data();
        Own<SM_ENC> t(d2i_SM_ENC(nullptr, &p, static_cast<long>(theirs.size())));
        ASSERT_TRUE(t);
        EXPECT_EQ(10, ASN1_STRING_length(t->cipher));
        EXPECT_EQ(theirs, encode(t.get(), i2d_SM_ENC));
    }
}

// Uses tiny coordinates so that the whole encoding can be written out by hand: the body is 4 + 3 +
// 34 + 5 = 46 bytes (2E), 48 with the header.
TEST(SmEnc, EncoderForms) {
    Own<SM_ENC> enc(SM_ENC_new());
    ASSERT_TRUE(enc && enc->x && enc->y && enc->hash && enc->cipher);
    BN_set_word(enc->x, 0x80);  // top bit set: INTEGER 00 80
    BN_set_word(enc->y, 1);
    const unsigned char h[32] = {1}, c[3] = {9, 8, 7};
    ASN1_OCTET_STRING_set(enc->hash, h, 32);
    ASN1_OCTET_STRING_set(enc->cipher, c, 3);
    const std::string want = "302E"
                             "02020080"
                             "020101"
                             "0420" + to_hex(h, 32) +
                             "0403090807";
    // A null output argument asks only for the length.
    EXPECT_EQ(48, i2d_SM_ENC(enc.get(), nullptr));
    Bytes buf(60, 0);
    unsigned char *p = buf.data();
    // With a caller's buffer the encoder writes in place and moves p past the record; the 60-byte
    // buffer leaves 12 bytes spare.
    ASSERT_EQ(48, i2d_SM_ENC(enc.get(), &p));
    EXPECT_EQ(buf.data() + 48, p);
    EXPECT_EQ(want, to_hex(buf.data(), 48));
    EXPECT_EQ(want, to_hex(encode(enc.get(), i2d_SM_ENC)));
    // The item accessor drives OpenSSL's generic encoder the same way.
    unsigned char *q = nullptr;
    int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(enc.get()), &q, SM_ENC_it());
    EXPECT_EQ(want, to_hex(q, static_cast<size_t>(n)));
    // This buffer was allocated by OpenSSL's generic encoder, so it goes back through OPENSSL_free
    // and not std::free as in encode().
    OPENSSL_free(q);
}

// ---- SM2_PUBKEY ----------------------------------------------------------------

TEST(Sm2Pubkey, ReadsOpenSslSubjectPublicKeyInfo) {
    Own<EC_KEY> key(voq_sm2_gen_key());
    ASSERT_TRUE(key);
    Own<EVP_PKEY> peer = openssl_key(key_priv(key.get()));
    unsigned char *spki = nullptr;
    int n = i2d_PUBKEY(peer.get(), &spki);
    ASSERT_GT(n, 0);
    Bytes der(spki, spki + n);
    OPENSSL_free(spki);

    const unsigned char *p = der.data();
    Own<SM2_PUBKEY> pk(d2i_SM2_PUBKEY(nullptr, &p, n));
    ASSERT_TRUE(pk && pk->algor);
    EXPECT_EQ(NID_X9_62_id_ecPublicKey, OBJ_obj2nid(pk->algor->ecoid));
    EXPECT_EQ(NID_sm2, OBJ_obj2nid(pk->algor->curve));
    Bytes bits(ASN1_STRING_get0_data(pk->pub_key), ASN1_STRING_get0_data(pk->pub_key) + ASN1_STRING_length(pk->pub_key));
    EXPECT_EQ(key_pub(key.get()), bits);
    EXPECT_EQ(der, encode(pk.get(), i2d_SM2_PUBKEY));

    Own<SM2_ALGOR> alg(SM2_ALGOR_new());
    // OBJ_nid2obj returns OpenSSL's built-in objects, which freeing leaves alone, so the record
    // may hold them without a copy.
    alg->ecoid = OBJ_nid2obj(NID_X9_62_id_ecPublicKey);
    alg->curve = OBJ_nid2obj(NID_sm2);
    // The two identifiers take 9 and 10 bytes, which makes the body 19 (13) and the record 21
    // bytes. The truncation test below cuts the same 21 bytes out of a public key.
    EXPECT_EQ("301306072A8648CE3D020106082A811CCF5501822D", to_hex(encode(alg.get(), i2d_SM2_ALGOR)));
}

// ---- SM2_PRIVKEY and BIT STRING octets ------------------------------------

TEST(Sm2Privkey, BitStringKeepsTrailingZeroOctets) {
    Own<EC_GROUP> g(get_sm2_group_256());
    Own<EC_KEY> key = key_on(g.get(), from_hex(kTrailingZeroKey));
    Bytes pub = key_pub(key.get());
    // The rest of the test means something only while y ends in a zero octet, so a changed vector
    // must stop it here.
    ASSERT_EQ(0, pub.back()) << "vector no longer ends in a zero byte";
    // Drops the leading 04 point prefix, leaving the 64 octets of x and y.
    Bytes xy(pub.begin() + 1, pub.end()), d = from_hex(kTrailingZeroKey);

    Own<SM2_PRIVKEY> rec(SM2_PRIVKEY_new());
    ASSERT_TRUE(rec && rec->version && rec->priv_key && rec->pub_key);
    ASN1_INTEGER_set(rec->version, 1);
    ASN1_OCTET_STRING_set(rec->priv_key, d.data(), static_cast<int>(d.size()));
    // No unused-bits count is flagged here, and in that state OpenSSL's stock BIT STRING encoder
    // trims trailing zero bits. The record's encoder must still write all 64 octets.
    ASN1_BIT_STRING_set(rec->pub_key, xy.data(), static_cast<int>(xy.size()));
    Bytes der = encode(rec.get(), i2d_SM2_PRIVKEY);

    // Length 41 is 65: one octet for the unused-bits count, here 00, and the 64 key octets.
    const std::string bit_string = "034100" + to_hex(xy);
    EXPECT_NE(std::string::npos, to_hex(der).find(bit_string)) << to_hex(der);
    std::vector<Element> el = elements(der);
    ASSERT_EQ(3u, el.size());
    EXPECT_EQ(xy, el[2].content);

    const unsigned char *p = der.data();
    Own<SM2_PRIVKEY> back(d2i_SM2_PRIVKEY(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(back);
    EXPECT_EQ(1, ASN1_INTEGER_get(back->version));
    EXPECT_EQ(64, ASN1_STRING_length(back->pub_key));
    // The decoded record takes a different path to the encoder than the one built by hand, so it
    // is checked as well.
    EXPECT_EQ(der, encode(back.get(), i2d_SM2_PRIVKEY));
}

TEST(Sm2PrivkeyP8, OptionalPublicKey) {
    // The body is 3 + 5 = 8 bytes, hence the 3008 header when nothing follows it.
    const std::string body = "020101"  // version 1
                             "0403010203";  // priv_key
    Bytes without = from_hex("3008" + body);
    const unsigned char *p = without.data();
    Own<SM2_PRIVKEY_P8> a(d2i_SM2_PRIVKEY_P8(nullptr, &p, static_cast<long>(without.size())));
    ASSERT_TRUE(a);
    // An absent key is a null field rather than an empty string, and the encoder has to leave it
    // out again.
    EXPECT_EQ(nullptr, a->pub_key);
    EXPECT_EQ(3, ASN1_STRING_length(a->priv_key));
    EXPECT_EQ(without, encode(a.get(), i2d_SM2_PRIVKEY_P8));

    // A1 is the explicit [1] tag around a BIT STRING of 5 bytes, whose 00 is the unused-bits
    // count. Those 7 bytes raise the body from 8 to 15 (0F).
    Bytes with = from_hex("300F" + body + "A105" "0303" "00ABCD");
    p = with.data();
    Own<SM2_PRIVKEY_P8> b(d2i_SM2_PRIVKEY_P8(nullptr, &p, static_cast<long>(with.size())));
    ASSERT_TRUE(b && b->pub_key);
    EXPECT_EQ("ABCD", to_hex(ASN1_STRING_get0_data(b->pub_key), 2));
    EXPECT_EQ(with, encode(b.get(), i2d_SM2_PRIVKEY_P8));
}

// ---- malformed input ------------------------------------------------------------

TEST(Sm2Records, EveryTruncationIsRefused) {
    Own<EC_KEY> key(voq_sm2_gen_key());
    ASSERT_TRUE(key);
    Bytes enc_der;
    ASSERT_EQ(0, our_encrypt(key_pub_hex(key.get()), bytes("hello"), &enc_der));
    Own<EVP_PKEY> peer = openssl_key(key_priv(key.get()));
    unsigned char *spki = nullptr;
    int n = i2d_PUBKEY(peer.get(), &spki);
    Bytes pub_der(spki, spki + n);
    OPENSSL_free(spki);

    // The SM2_ALGOR case is cut out of the public key: past the 2-byte outer header, then 21
    // bytes. The P8 case includes its optional key, so cuts inside that field are tried too.
    struct Case {
        const char *name;
        Bytes der;
        const ASN1_ITEM *it;
    } cases[] = {
        {"SM_ENC", enc_der, SM_ENC_it()},
        {"SM2_PUBKEY", pub_der, SM2_PUBKEY_it()},
        {"SM2_ALGOR", Bytes(pub_der.begin() + 2, pub_der.begin() + 2 + 21), SM2_ALGOR_it()},
        {"SM2_PRIVKEY_P8", from_hex("300F020101040301020" "3A105030300ABCD"), SM2_PRIVKEY_P8_it()},
    };
    for (const auto &c : cases) {
        // The bytes stay in memory and only the stated length shrinks, so a decoder that ignored
        // the length would succeed here and be noticed.
        for (size_t len = 0; len < c.der.size(); ++len) {
            const unsigned char *p = c.der.data();
            ASN1_VALUE *v = ASN1_item_d2i(nullptr, &p, static_cast<long>(len), c.it);
            EXPECT_EQ(nullptr, v) << c.name << " cut to " << len;
            ASN1_item_free(v, c.it);
        }
        const unsigned char *p = c.der.data();
        // The full length must decode; otherwise the refusals above could come from a bad sample
        // rather than from the cut.
        ASN1_VALUE *v = ASN1_item_d2i(nullptr, &p, static_cast<long>(c.der.size()), c.it);
        EXPECT_NE(nullptr, v) << c.name;
        ASN1_item_free(v, c.it);
    }
    const unsigned char *p = enc_der.data();
    // A well-formed record of the wrong type: its second field is an INTEGER where the private key
    // record holds an OCTET STRING.
    EXPECT_EQ(nullptr, d2i_SM2_PRIVKEY(nullptr, &p, static_cast<long>(enc_der.size())));
    SM_ENC_free(nullptr);
    SM2_PRIVKEY_free(nullptr);
}

}  // namespace
