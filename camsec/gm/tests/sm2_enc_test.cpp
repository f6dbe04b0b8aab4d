// SM2 encryption, decryption, the X9.63 KDF and the key-agreement point:
// GB/T 32918 examples, OpenSSL 3's SM2 as the peer, tampering and result
// codes.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <cstring>

#include "libsm.h"
#include "libsm_internal.h"
#include "sm2_asn1.h"
#include "sm2_test_util.h"
#include "test_seed.h"

namespace {

using namespace sm2test;

// The raw pieces of a ciphertext: c1 is an uncompressed point of 65 bytes (04, x, y), c2 is as
// long as the message and c3 is the 32-byte hash. Nothing enforces these sizes, so tests can build
// wrong ones on purpose.
struct Ciphertext {
    Bytes c1, c2, c3;
};

// SM_ENC DER of C1 || C3 || C2 pieces.
Bytes sm_enc_der(const Ciphertext &ct) {
    Own<EC_GROUP> g(get_sm2_group_256());
    SM_ENC *enc = SM_ENC_new();
    // x lies at c1[1..32] and y at c1[33..64]; the 04 prefix has no place in the record. The
    // values go into the BIGNUMs that SM_ENC_new already made, so the record keeps owning them.
    BN_bin2bn(ct.c1.data() + 1, 32, enc->x);
    BN_bin2bn(ct.c1.data() + 33, 32, enc->y);
    // Hash and cipher keep whatever length the caller gave them, which is how the malformed-record
    // tests get a 31-byte or 33-byte hash into valid DER.
    ASN1_OCTET_STRING_set(enc->hash, ct.c3.data(), static_cast<int>(ct.c3.size()));
    ASN1_OCTET_STRING_set(enc->cipher, ct.c2.data(), static_cast<int>(ct.c2.size()));
    unsigned char *p = nullptr;
    int n = i2d_SM_ENC(enc, &p);
    SM_ENC_free(enc);
    Bytes out(p, p + n);
    std::free(p);
    return out;
}

// Encryption through the seam that takes k.
int encrypt_with_k(const EC_GROUP *g, const Bytes &pub, const Bytes &msg, const BIGNUM *k, Ciphertext *ct) {
    Own<EC_POINT> p = point_of(g, pub);
    // The three buffers are sized before the call, because the callee gets bare pointers and no
    // capacities.
    ct->c1.assign(65, 0);
    ct->c2.assign(msg.size(), 0);
    ct->c3.assign(32, 0);
    // The group is an argument here, so the same code runs on the recommended curve and on the
    // published test curve, and a fixed k makes the output repeatable.
    return gm::sm2_encrypt(g, p.get(), msg.data(), static_cast<int>(msg.size()), k, ct->c1.data(), ct->c2.data(),
                           ct->c3.data());
}

int decrypt_hex(const std::string &priv, const Ciphertext &ct, Bytes *plain) {
    // The 0xAA fill lets a caller tell whether a failed decryption wrote to the output.
    plain->assign(ct.c2.size(), 0xAA);
    // The call takes the key, C1 and C3 as hex text but C2 as raw bytes with a length.
    std::string c1 = to_hex(ct.c1), c3 = to_hex(ct.c3);
    return _voq_sm2_do_decrypt(priv.c_str(), plain->data(), c1.c_str(), ct.c2.data(),
                               static_cast<int>(ct.c2.size()), c3.c_str());
}

// Key of the rare-case vectors below; they were found by a random search
// with OpenSSL 3 and are checked here against OpenSSL too.
const char *kRareKey = "51ECD807BD3BDA664E8E0414CF39E0CFFFB6FF981BCAE5F05078ABB204C25954";
// Seventeen bytes, which is the 0411 header of the cipher field in the recorded ciphertexts below.
const char *kRareMsg = "leading zero case";

// ---- GB/T 32918.4 examples ---------------------------------------------------

TEST(Sm2Published, RecommendedCurveEncryptionExample) {
    const std::string priv = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
    Ciphertext want{from_hex("04"
                             "04EBFC718E8D179862043226 8E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
                             "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0"),
                    from_hex("21886CA989CA9C7D58087307CA93092D651EFA"),
                    from_hex("59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766")};
    Bytes plain;
    // The published ciphertext is decrypted twice, once from its separate pieces and once as a DER
    // record, so both entry points are tied to the standard's numbers.
    ASSERT_EQ(0, decrypt_hex(priv, want, &plain));
    EXPECT_EQ(bytes("encryption standard"), plain);
    ASSERT_EQ(0, our_decrypt(from_hex(priv), sm_enc_der(want), &plain));
    EXPECT_EQ(bytes("encryption standard"), plain);

    Own<EC_GROUP> g(get_sm2_group_256());
    // With the example's own k, encryption is deterministic and all three output pieces can be
    // compared with the published ones.
    Own<BIGNUM> d = bn(priv), k = bn("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21");
    Ciphertext got;
    ASSERT_EQ(0, encrypt_with_k(g.get(), mul_g(g.get(), d.get()), bytes("encryption standard"), k.get(), &got));
    EXPECT_EQ(to_hex(want.c1), to_hex(got.c1));
    EXPECT_EQ(to_hex(want.c2), to_hex(got.c2));
    EXPECT_EQ(to_hex(want.c3), to_hex(got.c3));
}

// Repeats the example on the standard's test curve, passing the group to gm::sm2_encrypt and
// gm::sm2_decrypt directly. Code that silently assumed the recommended curve's parameters would
// fail here.
TEST(Sm2Published, TestCurveEncryptionExample) {
    Own<EC_GROUP> g = test_curve();
    Own<BIGNUM> d = bn("1649AB77A00637BD5E2EFE283FBF353534AA7F7CB89463F208DDBC2920BB0DA0");
    Own<BIGNUM> k = bn("4C62EEFD6ECFC2B95B92FD6C3D9575148AFA17425546D49018E5388D49DD7B4F");
    Bytes pub = mul_g(g.get(), d.get());
    // The public key is checked first, so that wrong curve parameters show up here and not as a
    // puzzling ciphertext mismatch.
    EXPECT_EQ(to_hex(pub), "04"
                           "435B39CCA8F3B508C1488AFC67BE491A0F7BA07E581A0E4849A5CF70628A7E0A"
                           "75DDBA78F15FEECB4C7895E2C1CDF5FE01DEBB2CDBADF45399CCF77BBA076A42");
    Bytes msg = bytes("encryption standard");
    Ciphertext got;
    ASSERT_EQ(0, encrypt_with_k(g.get(), pub, msg, k.get(), &got));
    EXPECT_EQ(to_hex(got.c1), "04"
                              "245C26FB68B1DDDDB12C4B6BF9F2B6D5FE60A383B0D18D1C4144ABF17F6252E7"
                              "76CB9264C2A7E88E52B19903FDC47378F605E36811F5C07423A24B84400F01B8");
    EXPECT_EQ(to_hex(got.c2), "650053A89B41C418B0C3AAD00D886C00286467");
    EXPECT_EQ(to_hex(got.c3), "9C3D7360C30156FAB7C80A0276712DA9D8094A634B766D3A285E07480653426D");
    // The output has no length argument of its own; it must have room for as many bytes as C2.
    Bytes plain(msg.size());
    EXPECT_EQ(0, gm::sm2_decrypt(g.get(), d.get(), got.c1.data(), 65, got.c2.data(), static_cast<int>(got.c2.size()),
                                 got.c3.data(), plain.data()));
    EXPECT_EQ(msg, plain);
}

// ---- against OpenSSL 3 -----------------------------------------------------------

TEST(Sm2Encrypt, RandomKeysInteroperateWithOpenSsl) {
    // The seed fixes the messages only. voq_sm2_gen_key takes no seed, so keys differ from run to
    // run and the failure messages print the ciphertext.
    auto g = testsupport::rng(47);
    const int rounds = testsupport::sweep_size(10);
    // The lengths sit on and around the 32-byte digest blocks of the key stream, and 200 and 1000
    // need longer DER length fields. The index wraps, so the tenth round uses length 1 again.
    const size_t lengths[] = {1, 10, 31, 32, 33, 64, 65, 200, 1000};
    for (int i = 0; i < rounds; ++i) {
        Own<EC_KEY> key(voq_sm2_gen_key());
        ASSERT_TRUE(key);
        Bytes d = key_priv(key.get());
        Own<EVP_PKEY> peer = openssl_key(d);
        Bytes msg = random_bytes(g, lengths[static_cast<size_t>(i) % (sizeof lengths / sizeof *lengths)]);

        Bytes ours, back;
        ASSERT_EQ(0, our_encrypt(key_pub_hex(key.get()), msg, &ours));
        // Callers size their buffers with this macro, so it must never be smaller than a real
        // record.
        EXPECT_LE(ours.size(), static_cast<size_t>(SM2_MAX_ENC_DER_LEN(msg.size())));
        ASSERT_TRUE(openssl_decrypt(peer.get(), ours, &back)) << to_hex(ours);
        EXPECT_EQ(msg, back);

        // Now the other direction: a record made by OpenSSL must be readable here.
        Bytes theirs = openssl_encrypt(peer.get(), msg);
        ASSERT_EQ(0, our_decrypt(d, theirs, &back)) << to_hex(theirs);
        EXPECT_EQ(msg, back);
    }
}

// OpenSSL ciphertexts where a C1 coordinate (short INTEGER) or x2 / y2 (the
// KDF and C3 input) starts with a zero byte.
TEST(Sm2Encrypt, DecryptsOpenSslRareCases) {
    // The headers show which coordinate is short. A 31-byte x gives a body of 33 + 34 + 34 + 19 =
    // 120 bytes (78); the y2 sample has two 33-byte INTEGERs, so 35 + 35 + 34 + 19 = 123 (7B).
    struct Case {
        const char *name, *der;
    } cases[] = {
        {"C1 x 31 bytes",
         "3078021F7239B65C8779AEB9C4F5CA2FBE4B2D68FF30394A583FB54FD285EEE689215402200B3AC8309E3148344A95CC28DC8B"
         "451FB4AFA45B4199BA5586500589C0B6CB2A04204A17A0250EE3319C570CF0F119F869C2F5EA8388C1402A9F7311348BD3F89334"
         "04118150C3C6170EDBFCE86A9C84D99DDDDF0D"},
        {"C1 y 31 bytes",
         "3078022053DA2F606586D35B30CDF977F97C16EA5AF78E4498249D9B06059EDBD5295CD6021F51DCAED3A7320FFA292AA66116"
         "E21A8BF2CD1B8EFF7DBCC6196B4F5ABE830E04201FD032E125FE6FDFA4E155C38AB5C30F99FE70EF0A191FADC34FE8D7AAAC116A"
         "04110A9FDD807A495DE0A1717F772909B3D02E"},
        {"x2 leading zero",
         "307A02200B29F0CA52ED9EC84C54513C9781215E900157D7BD76C93EB1F727AA7D11D2320221009F002BCF9C2F72597244691C"
         "307109D7BDA208FC847FF7B202374AC1A3D1E967042074EA9C439926259900419AB26588E203383738D01212031525C38ECB8C76"
         "65670411E2EBF9BEC6AD6AA33DA13C98908EA68213"},
        {"y2 leading zero",
         "307B022100ECDF8961FAD15B8A95ABA190D4FF3EEEA9030D7F3E5CFAA341614423E53C2F34022100E38383E249B98EBF1FCAAD"
         "6AA5FAD649E3F6D8C95DF299DE96BF73BC170441AA04207253CB7CB7B050CB0B97A99485C2F72E8373FFB1841A9E9CE0120125CF"
         "F60AD6041158719146EABC6225389D9C11671DF5E69E"},
    };
    Own<EVP_PKEY> peer = openssl_key(from_hex(kRareKey));
    for (const auto &c : cases) {
        Bytes der = from_hex(c.der), plain;
        // OpenSSL must accept the sample first; a mistyped vector stops the test here instead of
        // looking like a decryption error.
        ASSERT_TRUE(openssl_decrypt(peer.get(), der, &plain)) << c.name;
        EXPECT_EQ(0, our_decrypt(from_hex(kRareKey), der, &plain)) << c.name;
        EXPECT_EQ(bytes(kRareMsg), plain) << c.name;
    }
}

// Our ciphertexts whose x2 or y2 starts with a zero byte decrypt with
// OpenSSL: the KDF and C3 take them as full 32-byte fields.
TEST(Sm2Encrypt, RareSharedPointsDecryptWithOpenSsl) {
    // Fixed values of k chosen for their shared point [k]P: the first gives an x2 and the second a
    // y2 that starts with a zero byte. A random k would do that only about once in 256 tries per
    // coordinate.
    const char *ks[] = {"1597D685738005BBE89908A35E5DCD06E1323DCA96FC6A2712F7C46EB94C7E93",   // x2 = 00...
                        "610CD90E9C5AE53B38252AF04E349523CE095E9EA257360746464BB057DEA5C5"};  // y2 = 00...
    Own<EC_GROUP> g(get_sm2_group_256());
    Own<BIGNUM> d = bn(kRareKey);
    Bytes pub = mul_g(g.get(), d.get());
    Own<EVP_PKEY> peer = openssl_key(from_hex(kRareKey));
    for (int i = 0; i < 2; ++i) {
        Own<BIGNUM> k = bn(ks[i]);
        Own<EC_POINT> s(EC_POINT_new(g.get()));
        Own<EC_POINT> p = point_of(g.get(), pub);
        // Computes the shared point (x2, y2) independently with OpenSSL, only to confirm what the
        // vector is meant to show.
        ASSERT_EQ(1, EC_POINT_mul(g.get(), s.get(), nullptr, p.get(), k.get(), nullptr));
        // The point is 04, x, y, so index 1 is the first byte of x2 for i = 0 and index 33 the
        // first byte of y2 for i = 1.
        ASSERT_EQ(0, point_bytes(g.get(), s.get())[1 + 32 * i]) << "vector no longer has a leading zero";

        Ciphertext ct;
        Bytes msg = bytes(kRareMsg), plain;
        ASSERT_EQ(0, encrypt_with_k(g.get(), pub, msg, k.get(), &ct));
        // Had the leading zero been dropped from the KDF or hash input, OpenSSL would derive other
        // values and refuse the record.
        ASSERT_TRUE(openssl_decrypt(peer.get(), sm_enc_der(ct), &plain));
        EXPECT_EQ(msg, plain);
    }
}

// ---- decryption failures ------------------------------------------------------

class Sm2Tamper : public ::testing::Test {
protected:
    // Gives each test a fresh key and one valid ciphertext, both as pieces and as a DER record. A
    // failed ASSERT here makes gtest skip the test body, so the tests can rely on all the members
    // being set.
    void SetUp() override {
        key.reset(voq_sm2_gen_key());
        ASSERT_TRUE(key);
        priv = to_hex(key_priv(key.get()));
        std::string pub = key_pub_hex(key.get());
        ct.c1.assign(65, 0);
        ct.c2.assign(msg.size(), 0);
        ct.c3.assign(32, 0);
        ASSERT_EQ(0, _voq_sm2_do_encrypt(pub.c_str(), msg.data(), static_cast<int>(msg.size()), ct.c1.data(),
                                         ct.c2.data(), ct.c3.data()));
        // Built from the same pieces, so ct and der are two forms of one ciphertext and must be
        // changed together if a test alters either.
        der = sm_enc_der(ct);
    }
    Own<EC_KEY> key;
    std::string priv;
    // Sixteen bytes, so the last byte of C2 is at index 15, which the tamper cases rely on.
    Bytes msg = bytes("sixteen byte msg");
    Ciphertext ct;
    Bytes der;
};

TEST_F(Sm2Tamper, AnyChangedByteFailsAndReleasesNothing) {
    Bytes plain;
    // The untouched ciphertext must decrypt first, so that the failures below can only come from
    // the flipped bit.
    ASSERT_EQ(0, decrypt_hex(priv, ct, &plain));
    EXPECT_EQ(msg, plain);

    struct Case {
        const char *name;
        // A pointer to member picks the piece to damage, so one loop covers all three.
        Bytes Ciphertext::*part;
        size_t at;
    } cases[] = {
        {"C3 first", &Ciphertext::c3, 0}, {"C3 last", &Ciphertext::c3, 31}, {"C2 first", &Ciphertext::c2, 0},
        {"C2 last", &Ciphertext::c2, 15}, {"C1 x", &Ciphertext::c1, 5},     {"C1 y", &Ciphertext::c1, 64},
    };
    for (const auto &c : cases) {
        // Starts from a new copy each time, so a case carries exactly one flipped bit.
        Ciphertext bad = ct;
        (bad.*c.part)[c.at] ^= 0x01;
        // decrypt_hex refills plain with 0xAA before the call, so the result of an earlier case
        // cannot leak into this one.
        int rc = decrypt_hex(priv, bad, &plain);
        // A changed C1 is no longer a curve point.
        EXPECT_EQ(c.part == &Ciphertext::c1 ? -5 : SM2_DECRYPT_ERR_MISMATCH, rc) << c.name;
        // Still finding 0xAA in all bytes shows that the output was not written at all, neither
        // with the wrong plaintext nor with zeros. Callers may thus pass a buffer without wiping
        // it after a mismatch.
        EXPECT_EQ(Bytes(msg.size(), 0xAA), plain) << c.name << ": plaintext released";
        // The DER entry point reports -1 whatever the cause, while the call above tells the causes
        // apart.
        EXPECT_EQ(-1, our_decrypt(key_priv(key.get()), sm_enc_der(bad), &plain)) << c.name;
    }
}

TEST_F(Sm2Tamper, MalformedRecordsFail) {
    Own<EC_KEY> other(voq_sm2_gen_key());
    Ciphertext short_hash = ct, long_hash = ct, empty_cipher = ct;
    short_hash.c3.pop_back();
    // The first 32 octets are still correct, so a decoder that compared only those and ignored the
    // length would accept this record.
    long_hash.c3.push_back(0x00);  // the right C3 followed by a zero octet
    empty_cipher.c2.clear();
    Bytes truncated(der.begin(), der.end() - 1);
    // x of 33 value bytes: 2^256 + x.
    Bytes wide_x = der;
    // Offset 1 is the SEQUENCE length and offset 3 the length of x. Both grow by one for the byte
    // inserted at offset 4, so the record stays well-formed DER and only the size of x is wrong.
    // The body stays below 128 bytes, so its length still fits in one byte.
    wide_x[1] += 1;
    wide_x[3] += 1;
    wide_x.insert(wide_x.begin() + 4, 0x01);
    struct Case {
        const char *name;
        Bytes key, der;
    } cases[] = {
        {"wrong key", key_priv(other.get()), der},
        {"hash of 31 bytes", key_priv(key.get()), sm_enc_der(short_hash)},
        {"hash of 33 bytes", key_priv(key.get()), sm_enc_der(long_hash)},
        {"empty cipher", key_priv(key.get()), sm_enc_der(empty_cipher)},
        {"truncated DER", key_priv(key.get()), truncated},
        {"x above 2^256", key_priv(key.get()), wide_x},
        {"not DER", key_priv(key.get()), bytes("not a record")},
    };
    for (const auto &c : cases) {
        Bytes plain;
        // Wrong key, bad sizes and broken DER all end in the same -1.
        EXPECT_EQ(-1, our_decrypt(c.key, c.der, &plain)) << c.name;
    }
    // A non-null start value that must not be dereferenced. It lets the check below see that a
    // failed call sets the caller's pointer to null, so that freeing it afterwards does no harm.
    unsigned char *out = reinterpret_cast<unsigned char *>(1);
    int len = 0;
    EXPECT_EQ(-1, voq_sm2_do_decrypt_der("zz", der.data(), static_cast<int>(der.size()), &out, &len));
    EXPECT_EQ(nullptr, out);
    // Without a place to return the buffer the call is refused, although the key and the record
    // are valid.
    EXPECT_EQ(-1, voq_sm2_do_decrypt_der(priv.c_str(), der.data(), static_cast<int>(der.size()), nullptr, &len));
}

// Pins the exact code for each cause, since callers may branch on them. The calls run while the
// table is being built, in order, and share one output buffer, so only the codes are compared and
// not the plaintext.
TEST_F(Sm2Tamper, DecryptResultCodes) {
    std::string c1 = to_hex(ct.c1), c3 = to_hex(ct.c3);
    Bytes out(ct.c2.size());
    const int n = static_cast<int>(ct.c2.size());
    unsigned char *o = out.data();
    const unsigned char *c2 = ct.c2.data();
    // Cutting two hex digits leaves a hash of 31 bytes. The false point keeps x and sets y to
    // zero; the curve's order is an odd prime, so no point on it has y = 0 and this holds for
    // every random key.
    std::string short_c3 = c3.substr(2), not_point = "04" + c1.substr(2, 64) + std::string(64, '0');
    Own<EC_GROUP> g(get_sm2_group_256());
    // Private keys must lie between 1 and n - 2. The value n - 1 is excluded as well as n, because
    // 1 + d would then be zero modulo n and SM2 signing needs its inverse.
    Own<BIGNUM> n_minus_1(BN_dup(EC_GROUP_get0_order(g.get())));
    BN_sub_word(n_minus_1.get(), 1);
    const std::string key_n = to_hex(bn_bytes(EC_GROUP_get0_order(g.get()), 32));
    // The same key value written in 33 bytes. It must be accepted, so the range check goes by
    // value and not by the length of the text.
    const std::string key_n_minus_1 = to_hex(bn_bytes(n_minus_1.get(), 32)), zero_first = "00" + priv;
    // By these cases, -15 means a missing argument or a zero length, -12 a negative length, -3 a
    // bad key or unreadable C3, -5 an unusable C1 and -16 a C3 of the wrong size. The point at
    // infinity, written 00, is valid point encoding but counts as unusable.
    struct Case {
        const char *name;
        int got, want;
    } cases[] = {
        {"ok", _voq_sm2_do_decrypt(priv.c_str(), o, c1.c_str(), c2, n, c3.c_str()), 0},
        {"no key", _voq_sm2_do_decrypt(nullptr, o, c1.c_str(), c2, n, c3.c_str()), -15},
        {"no output", _voq_sm2_do_decrypt(priv.c_str(), nullptr, c1.c_str(), c2, n, c3.c_str()), -15},
        {"no C1", _voq_sm2_do_decrypt(priv.c_str(), o, nullptr, c2, n, c3.c_str()), -15},
        {"zero length", _voq_sm2_do_decrypt(priv.c_str(), o, c1.c_str(), c2, 0, c3.c_str()), -15},
        {"negative length", _voq_sm2_do_decrypt(priv.c_str(), o, c1.c_str(), c2, -1, c3.c_str()), -12},
        {"key not hex", _voq_sm2_do_decrypt("12x4", o, c1.c_str(), c2, n, c3.c_str()), -3},
        {"C1 not hex", _voq_sm2_do_decrypt(priv.c_str(), o, "04q", c2, n, c3.c_str()), -5},
        {"C1 off curve", _voq_sm2_do_decrypt(priv.c_str(), o, not_point.c_str(), c2, n, c3.c_str()), -5},
        {"C1 at infinity", _voq_sm2_do_decrypt(priv.c_str(), o, "00", c2, n, c3.c_str()), -5},
        {"C3 not hex", _voq_sm2_do_decrypt(priv.c_str(), o, c1.c_str(), c2, n, "xy"), -3},
        {"C3 short", _voq_sm2_do_decrypt(priv.c_str(), o, c1.c_str(), c2, n, short_c3.c_str()), -16},
        {"zero key", _voq_sm2_do_decrypt("00", o, c1.c_str(), c2, n, c3.c_str()), -3},
        {"key n", _voq_sm2_do_decrypt(key_n.c_str(), o, c1.c_str(), c2, n, c3.c_str()), -3},
        {"key n - 1", _voq_sm2_do_decrypt(key_n_minus_1.c_str(), o, c1.c_str(), c2, n, c3.c_str()), -3},
        {"key after a zero octet", _voq_sm2_do_decrypt(zero_first.c_str(), o, c1.c_str(), c2, n, c3.c_str()), 0},
    };
    for (const auto &c : cases) EXPECT_EQ(c.want, c.got) << c.name;
}

// ---- encryption codes and output forms ------------------------------------

TEST(Sm2Encrypt, ResultCodes) {
    Own<EC_KEY> key(voq_sm2_gen_key());
    ASSERT_TRUE(key);
    Bytes pubb = key_pub(key.get());
    // The good text has to be taken before the next line alters the bytes.
    std::string pub = to_hex(pubb);
    // Flips the lowest bit of y; x keeps its value, so the point leaves the curve.
    pubb[64] ^= 1;
    std::string off = to_hex(pubb);
    unsigned char c1[65], c2[4], c3[32];
    const unsigned char m[4] = {1, 2, 3, 4};
    // A null message gives -6 with length 4 but -12 with length 0, so the length is judged ahead
    // of the message pointer. The code -5 covers each way a public key can be unusable: bad hex,
    // off the curve or at infinity.
    struct Case {
        const char *name;
        int got, want;
    } cases[] = {
        {"ok", _voq_sm2_do_encrypt(pub.c_str(), m, 4, c1, c2, c3), 0},
        {"no key", _voq_sm2_do_encrypt(nullptr, m, 4, c1, c2, c3), -6},
        {"no C1", _voq_sm2_do_encrypt(pub.c_str(), m, 4, nullptr, c2, c3), -6},
        {"no message", _voq_sm2_do_encrypt(pub.c_str(), nullptr, 4, c1, c2, c3), -6},
        {"empty message", _voq_sm2_do_encrypt(pub.c_str(), m, 0, c1, c2, c3), -12},
        {"empty NULL message", _voq_sm2_do_encrypt(pub.c_str(), nullptr, 0, c1, c2, c3), -12},
        {"key not hex", _voq_sm2_do_encrypt("04:zz", m, 4, c1, c2, c3), -5},
        {"key off curve", _voq_sm2_do_encrypt(off.c_str(), m, 4, c1, c2, c3), -5},
        {"key at infinity", _voq_sm2_do_encrypt("00", m, 4, c1, c2, c3), -5},
    };
    for (const auto &c : cases) EXPECT_EQ(c.want, c.got) << c.name;
    unsigned char *out = nullptr;
    int len = 0;
    EXPECT_EQ(-1, voq_sm2_do_encrypt_der(pub.c_str(), m, 0, &out, &len));
    EXPECT_EQ(-1, voq_sm2_do_encrypt_der(off.c_str(), m, 4, &out, &len));
    EXPECT_EQ(-1, voq_sm2_do_encrypt_der(pub.c_str(), m, 4, nullptr, &len));
    // None of the three failed calls may leave a buffer behind, since a caller that sees -1 would
    // not free it.
    EXPECT_EQ(nullptr, out);
}

TEST(Sm2Encrypt, DerIntoCallerBufferOrNewOne) {
    Own<EC_KEY> key(voq_sm2_gen_key());
    ASSERT_TRUE(key);
    std::string pub = key_pub_hex(key.get());
    Bytes d = key_priv(key.get());
    // The values cross the DER length steps: 127 fits in one length byte, 128 needs two (81 80)
    // and 256 needs three (82 01 00). A size macro that forgot one of these steps would fail here.
    for (int n : {1, 10, 100, 127, 128, 255, 256, 5000}) {
        Bytes msg(static_cast<size_t>(n), 0x3C), plain;
        // One byte more than the stated maximum, filled with 0xEE, serves as a guard against
        // writing past the bound.
        Bytes buf(static_cast<size_t>(SM2_MAX_ENC_DER_LEN(n)) + 1, 0xEE);
        // A non-null pointer means that the record goes into the caller's buffer and that p is
        // moved past it, in the manner of OpenSSL's i2d functions. The test therefore frees
        // nothing.
        unsigned char *p = buf.data();
        int len = 0;
        ASSERT_EQ(0, voq_sm2_do_encrypt_der(pub.c_str(), msg.data(), n, &p, &len)) << n;
        EXPECT_EQ(buf.data() + len, p) << n;
        EXPECT_LE(len, SM2_MAX_ENC_DER_LEN(n)) << n;
        EXPECT_EQ(0xEE, buf.back()) << n;
        // Cuts the buffer down to the record, since the unused tail is not part of the DER.
        buf.resize(static_cast<size_t>(len));
        ASSERT_EQ(0, our_decrypt(d, buf, &plain)) << n;
        EXPECT_EQ(msg, plain) << n;
    }
}

// ---- X9.63 KDF --------------------------------------------------------------

Bytes openssl_x963(const Bytes &z, size_t n) {
    // Reference result from OpenSSL 3's own X9.63 KDF with SHA-256. No info parameter is passed,
    // so SharedInfo is empty, which matches x9_63_kdf, whose arguments have no place for it.
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    // A writable array, because the parameter constructor takes a plain char pointer; the size 0
    // passed with it means that OpenSSL measures the string itself. It has to outlive the derive
    // call, as the parameter only points to it.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char *>(z.data()), z.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(n);
    EXPECT_EQ(1, EVP_KDF_derive(ctx, out.data(), n, params));
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

TEST(X963Kdf, PublishedVectorAndOpenSsl) {
    // NIST CAVS ANSI X9.63-2001 KDF, SHA-256, empty SharedInfo, 128-bit key.
    Bytes z = from_hex("96c05619d56c328ab95fe84b18264b08725b85e33fd34f08");
    // Sixteen bytes are half of one SHA-256 digest, so this covers a shortened first block.
    Bytes out(16);
    ASSERT_EQ(1, x9_63_kdf(EVP_sha256(), z.data(), static_cast<int>(z.size()), 16, out.data()));
    EXPECT_EQ(to_hex(out), "443024C3DAE66B95E6F5670601558F71");

    // 33 bytes: exactly 33 are written, equal to OpenSSL's X963KDF.
    Bytes guard(40, 0xEE);
    // One full 32-byte digest and a single byte of the next. Copying the whole second digest would
    // run over the guard bytes.
    ASSERT_EQ(1, x9_63_kdf(EVP_sha256(), z.data(), static_cast<int>(z.size()), 33, guard.data()));
    EXPECT_EQ(to_hex(openssl_x963(z, 33)), to_hex(guard.data(), 33));
    EXPECT_EQ(Bytes(7, 0xEE), Bytes(guard.begin() + 33, guard.end()));
}

// The limit is 255 digest blocks: 255 * 32 = 8160 bytes succeed and 8161 are refused.
TEST(X963Kdf, LengthLimits) {
    // Has room for the refused length too, so an implementation that missed the limit would fail
    // the check and not overrun the buffer.
    Bytes z(32, 1), out(255 * 32 + 1);
    EXPECT_EQ(1, x9_63_kdf(EVP_sha256(), z.data(), 32, 255 * 32, out.data()));
    EXPECT_EQ(to_hex(openssl_x963(z, 255 * 32)), to_hex(out.data(), 255 * 32));
    EXPECT_EQ(0, x9_63_kdf(EVP_sha256(), z.data(), 32, 255 * 32 + 1, out.data()));
    // Nothing to derive counts as success, even without an output buffer.
    EXPECT_EQ(1, x9_63_kdf(EVP_sha256(), z.data(), 32, 0, nullptr));
    // A length of zero or less is settled before the digest is looked at, so the null digest does
    // not matter here; on the next line, with 16 bytes wanted, it does.
    EXPECT_EQ(1, x9_63_kdf(nullptr, z.data(), 32, -5, nullptr));
    EXPECT_EQ(0, x9_63_kdf(nullptr, z.data(), 32, 16, out.data()));
    EXPECT_EQ(0, x9_63_kdf(EVP_sha256(), nullptr, 32, 16, out.data()));
}

// The encryption key stream has no 255-block limit (only x9_63_kdf has).
TEST(Sm2Encrypt, LongMessagesRoundTrip) {
    Own<EC_KEY> key(voq_sm2_gen_key());
    ASSERT_TRUE(key);
    // 8260 bytes take 259 key stream blocks, four more than x9_63_kdf would allow. Encryption must
    // therefore not be moved onto that function.
    Bytes msg(255 * 32 + 100, 0x42), der, plain;
    ASSERT_EQ(0, our_encrypt(key_pub_hex(key.get()), msg, &der));
    ASSERT_EQ(0, our_decrypt(key_priv(key.get()), der, &plain));
    EXPECT_EQ(msg, plain);
    Own<EVP_PKEY> peer = openssl_key(key_priv(key.get()));
    // A round trip alone would miss a key stream that goes wrong the same way in both directions,
    // for instance after block 255; OpenSSL would not agree with it.
    ASSERT_TRUE(openssl_decrypt(peer.get(), der, &plain));
    EXPECT_EQ(msg, plain);
}

// ---- key agreement ----------------------------------------------------------

TEST(Sm2Published, TestCurveKeyExchangeU) {
    Own<EC_GROUP> g = test_curve();
    // The long-term keys of the two sides; the values ra and rb below are their one-time secrets.
    // Public points are compared with the published ones before the agreement, so an error is
    // found at the step where it starts.
    Own<EC_KEY> a = key_on(g.get(), from_hex("6FCBA2EF9AE0AB902BC3BDE3FF915D44BA4CC78F88E2F8E7F8996D3B8CCEEDEE"));
    Own<EC_KEY> b = key_on(g.get(), from_hex("5E35D7D3F3C54DBAC72E61819E730B019A84208CA3A35E4C2E353DFCCB2A3B53"));
    EXPECT_EQ(key_pub_hex(a.get()), "04"
                                    "3099093BF3C137D8FCBBCDF4A2AE50F3B0F216C3122D79425FE03A45DBFE1655"
                                    "3DF79E8DAC1CF0ECBAA2F2B49D51A4B387F2EFAF482339086A27A8E05BAED98B");
    EXPECT_EQ(key_pub_hex(b.get()), "04"
                                    "245493D446C38D8CC0F118374690E7DF633A8A4BFB3329B5ECE604B2B4F37F43"
                                    "53C0869F4B9E17773DE68FEC45E14904E0DEA45BF6CECF9918C85EA047C60A4C");
    Own<BIGNUM> ra = bn("83A2C9C8B96E5AF70BD480B472409A9A327257F1EBB73F5B073354B248668563");
    Own<BIGNUM> rb = bn("33FE21940342161C55619C4A0C060293D543C80AF19748CE176D83477DE71C80");
    Bytes ra_pt = mul_g(g.get(), ra.get()), rb_pt = mul_g(g.get(), rb.get());
    EXPECT_EQ(to_hex(ra_pt), "04"
                             "6CB5633816F4DD560B1DEC458310CBCC6856C09505324A6D23150C408F162BF0"
                             "0D6FCF62F1036C0A1B6DACCF57399223A65F7D7BF2D9637E5BBBEB857961BF1A");
    EXPECT_EQ(to_hex(rb_pt), "04"
                             "1799B2A2C778295300D9A2325C686129B8F2B5337B3DCF4514E8BBC19D900EE5"
                             "54C9288C82733EFDF7808AE7F27D0E732F7C73A7D9AC98B7D8740A91D0DB3CF4");
    Own<EC_POINT> rb_p = point_of(g.get(), rb_pt), pb = point_of(g.get(), key_pub(b.get()));
    Own<EC_POINT> ra_p = point_of(g.get(), ra_pt), pa = point_of(g.get(), key_pub(a.get()));
    // The arguments are the peer's one-time point, the peer's public key, one's own one-time
    // secret and one's own key. The next line swaps the roles; mixing up the first two arguments
    // would give a different point.
    Own<EC_POINT> u(sm2_compute_key(rb_p.get(), pb.get(), ra.get(), a.get()));
    Own<EC_POINT> v(sm2_compute_key(ra_p.get(), pa.get(), rb.get(), b.get()));
    ASSERT_TRUE(u && v);
    EXPECT_EQ(to_hex(point_bytes(g.get(), u.get())), "04"
                                                     "47C826534DC2F6F1FBF28728DD658F21E174F48179ACEF2900F8B7F566E40905"
                                                     "2AF86EFE732CF12AD0E09A1F2556CC650D9CCCE3E249866BBB5C6846A4C4A295");
    // Both sides must reach the same point, and that point was checked against the published
    // coordinates just above.
    EXPECT_EQ(0, EC_POINT_cmp(g.get(), u.get(), v.get(), nullptr));
}

// Uses fresh keys on the recommended curve, where no published numbers apply: the two sides are
// compared with each other and then with a key derived through OpenSSL.
TEST(Sm2KeyAgreement, BothSidesDeriveTheSameKey) {
    Own<EC_GROUP> g(get_sm2_group_256());
    for (int i = 0; i < 4; ++i) {
        Own<EC_KEY> a(voq_sm2_gen_key()), b(voq_sm2_gen_key()), ea(voq_sm2_gen_key()), eb(voq_sm2_gen_key());
        ASSERT_TRUE(a && b && ea && eb);
        // Forty-eight bytes need a second KDF block, so the counter is exercised as well.
        Bytes ka(48), kb(48);
        ASSERT_EQ(1, SM2_DH_key(g.get(), EC_KEY_get0_public_key(eb.get()), EC_KEY_get0_public_key(b.get()),
                                EC_KEY_get0_private_key(ea.get()), a.get(), ka.data(), 48));
        ASSERT_EQ(1, SM2_DH_key(g.get(), EC_KEY_get0_public_key(ea.get()), EC_KEY_get0_public_key(a.get()),
                                EC_KEY_get0_private_key(eb.get()), b.get(), kb.data(), 48));
        EXPECT_EQ(ka, kb);

        // The output is X9.63-SHA-256 of xU || yU in minimal form.
        Own<EC_POINT> u(sm2_compute_key(EC_KEY_get0_public_key(eb.get()), EC_KEY_get0_public_key(b.get()),
                                        EC_KEY_get0_private_key(ea.get()), a.get()));
        Own<BIGNUM> x(BN_new()), y(BN_new());
        ASSERT_EQ(1, EC_POINT_get_affine_coordinates(g.get(), u.get(), x.get(), y.get(), nullptr));
        // Minimal form means that leading zero bytes are dropped: if xU has 31 significant bytes,
        // the input is 63 bytes long and yU starts at offset 31. Encryption, by contrast, hashes
        // full 32-byte fields, so the two must not share one conversion.
        Bytes xy(static_cast<size_t>(BN_num_bytes(x.get()) + BN_num_bytes(y.get())));
        BN_bn2bin(x.get(), xy.data());
        BN_bn2bin(y.get(), xy.data() + BN_num_bytes(x.get()));
        EXPECT_EQ(to_hex(openssl_x963(xy, 48)), to_hex(ka));
    }
}

// Each refused call differs from the accepted one at the end in a single argument, so that
// argument must be the cause.
TEST(Sm2KeyAgreement, RefusesBadPoints) {
    Own<EC_GROUP> g(get_sm2_group_256());
    Own<EC_KEY> a(voq_sm2_gen_key()), b(voq_sm2_gen_key()), e(voq_sm2_gen_key());
    ASSERT_TRUE(a && b && e);
    const EC_POINT *rb = EC_KEY_get0_public_key(e.get()), *pb = EC_KEY_get0_public_key(b.get());
    const BIGNUM *ra = EC_KEY_get0_private_key(e.get());
    Own<EC_POINT> inf(EC_POINT_new(g.get()));
    EC_POINT_set_to_infinity(g.get(), inf.get());
    // PB = -[x2']RB makes PB + [x2']RB the point at infinity, so U is too.
    Own<EC_POINT> cancel(EC_POINT_new(g.get()));
    {
        Own<BIGNUM> x(BN_new());
        EC_POINT_get_affine_coordinates(g.get(), rb, x.get(), nullptr, nullptr);
        // Builds the reduced x that key agreement uses: the low 127 bits are kept and bit 127 is
        // then set, giving 2^127 + (x mod 2^127). Both steps must match the standard exactly, or
        // the two terms would not cancel.
        BN_mask_bits(x.get(), 127);
        BN_set_bit(x.get(), 127);
        EC_POINT_mul(g.get(), cancel.get(), nullptr, rb, x.get(), nullptr);
        // Negating [x2']RB gives the PB that cancels it. It is an ordinary point on the curve, so
        // checking the inputs alone would not catch it; the result has to be checked too.
        EC_POINT_invert(g.get(), cancel.get(), nullptr);
    }
    Own<EC_GROUP> other(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    unsigned char out[16];
    // Own takes over the returned point, so one that was wrongly produced would fail the check
    // without leaking.
    EXPECT_FALSE(Own<EC_POINT>(sm2_compute_key(inf.get(), pb, ra, a.get())));
    EXPECT_FALSE(Own<EC_POINT>(sm2_compute_key(rb, inf.get(), ra, a.get())));
    EXPECT_FALSE(Own<EC_POINT>(sm2_compute_key(rb, cancel.get(), ra, a.get())));
    EXPECT_FALSE(Own<EC_POINT>(sm2_compute_key(rb, pb, nullptr, a.get())));
    EXPECT_FALSE(Own<EC_POINT>(sm2_compute_key(rb, pb, ra, nullptr)));
    // Holds the group and a public point but no private scalar, so the caller's own share of the
    // secret cannot be computed.
    Own<EC_KEY> pub_only(EC_KEY_new());
    EC_KEY_set_group(pub_only.get(), g.get());
    EC_KEY_set_public_key(pub_only.get(), pb);
    EXPECT_FALSE(Own<EC_POINT>(sm2_compute_key(rb, pb, ra, pub_only.get())));
    // The points and the key belong to the SM2 curve while the group passed in is P-256; the
    // mismatch must be refused and not computed with.
    EXPECT_EQ(0, SM2_DH_key(other.get(), rb, pb, ra, a.get(), out, 16));
    EXPECT_EQ(0, SM2_DH_key(g.get(), rb, inf.get(), ra, a.get(), out, 16));
    // The same call with nothing wrong succeeds, which shows that the refusals above were not
    // caused by the shared arguments.
    EXPECT_EQ(1, SM2_DH_key(g.get(), rb, pb, ra, a.get(), out, 16));
}

// ---- hex text -----------------------------------------------------------------

TEST(Sm2Hex, TextToBytes) {
    // Colons are skipped wherever they stand, even between the two digits of a byte, and the
    // remaining digits are paired: A:B is the single byte AB, while AB:C leaves one digit over and
    // fails. Spaces are not skipped.
    struct Case {
        const char *name, *text;
        bool ok;
        const char *want;
    } cases[] = {
        {"colons and cases", "0A:ff", true, "0AFF"},
        {"odd digits", "ABC", false, ""},
        {"digit then end after colon", "AB:C", false, ""},
        {"colon inside a byte", "A:B", true, "AB"},
        {"non-hex", "0g", false, ""},
        {"space", "0A FF", false, ""},
        {"empty", "", true, ""},
        {"only colons", ":::", true, ""},
        {"uncompressed point prefix", "04", true, "04"},
    };
    for (const auto &c : cases) {
        // Starts at -1, so a length left unset could not pass for the 0 that empty text must give.
        int len = -1;
        Own<unsigned char> out(hexstring2bin(c.text, &len));
        // Empty text must still return a buffer, since null is the sign of an error; only the
        // length says that it holds nothing.
        EXPECT_EQ(c.ok, out != nullptr) << c.name;
        if (out) {
            EXPECT_EQ(c.want, to_hex(out.get(), static_cast<size_t>(len))) << c.name;
        }
    }
    EXPECT_EQ(nullptr, hexstring2bin(nullptr, nullptr));
    // The length pointer is optional, but the text is not.
    Own<unsigned char> no_len(hexstring2bin("00", nullptr));
    EXPECT_TRUE(no_len);
}

TEST(Sm2Hex, BytesToText) {
    // The values 00 and 0A show that each byte always takes two digits, and a zero byte does not
    // end the text early.
    const unsigned char b[] = {0x00, 0x0A, 0xFF, 0x5C};
    Own<char> s(bin2hexstring(b, 4));
    ASSERT_TRUE(s);
    EXPECT_STREQ("000AFF5C", s.get());
    // There is no text for zero bytes: an empty, negative or null input gives null, so callers
    // have to check the result before using it as a string.
    EXPECT_EQ(nullptr, bin2hexstring(b, 0));
    EXPECT_EQ(nullptr, bin2hexstring(b, -1));
    EXPECT_EQ(nullptr, bin2hexstring(nullptr, 4));
    int len = 0;
    // Reading the text back must restore the same four bytes, which ties the two functions to one
    // format.
    Own<unsigned char> back(hexstring2bin(s.get(), &len));
    EXPECT_EQ(0, std::memcmp(back.get(), b, 4));
}

}  // namespace
