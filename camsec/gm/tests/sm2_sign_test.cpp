// SM2 curve, keys, signatures and Z: GB/T 32918 examples, OpenSSL 3's SM2
// as the peer, and the verification boundaries.

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>

#include <cstring>

#include "libsm.h"
#include "libsm_internal.h"
#include "sm2_test_util.h"
#include "test_seed.h"

namespace {

using namespace sm2test;

// Drives the library's SM2 code through small helpers that turn a message into e, e into a DER
// signature and DER into r and s, so that a test can enter at the layer it checks. SM2_sign and
// SM2_verify work on e, which digest_with_z prepares, while the voq_sm2_do_verify calls take the
// message and a hex key and derive e themselves. Two result conventions meet here: SM2_verify and
// SM2_verify2 give 1 for valid, 0 for not valid and -1 for an error, but the voq calls give 0 for
// success and a negative code otherwise. Own releases the OpenSSL objects it holds, so values
// borrowed through get0 or handed over through set0 are duplicated first. The last curve tests use
// no signer: they compute a signature backwards from a chosen point and compare SM2_verify2 with
// plain affine arithmetic.
Own<EC_GROUP> our_group() { return Own<EC_GROUP>(get_sm2_group_256()); }

// The order is borrowed from the group inside k, so the pointer is good only while k lives and
// must not be freed.
const BIGNUM *order_of(const EC_KEY *k) { return EC_GROUP_get0_order(EC_KEY_get0_group(k)); }

// e = SM3(Z || M) with Z from voq_compute_z.
Bytes digest_with_z(const Bytes &pub, const Bytes &msg) {
    // pub is the 65-byte uncompressed point 04 || x || y: x sits at offset 1 and y at 33.
    // voq_compute_z takes both as hex text.
    std::string x = to_hex(pub.data() + 1, 32), y = to_hex(pub.data() + 33, 32);
    Bytes z(32);
    EXPECT_EQ(0, voq_compute_z(x.c_str(), y.c_str(), z.data(), 0));
    Bytes zm = z;
    zm.insert(zm.end(), msg.begin(), msg.end());
    return sm3_of(zm);
}

// Uses EXPECT because a gtest ASSERT cannot return from a function with a value, so the caller
// goes on after a failure. The buffer starts at the maximum DER size and is cut to the length that
// SM2_sign reports.
Bytes sign(const Bytes &e, EC_KEY *key) {
    Bytes sig(SM2_MAX_SIG_DER_LEN);
    int len = -1;
    EXPECT_EQ(1, SM2_sign(0, e.data(), static_cast<int>(e.size()), sig.data(), &len, key));
    sig.resize(static_cast<size_t>(len));
    return sig;
}

int verify(const Bytes &e, const Bytes &sig, EC_KEY *key) {
    return SM2_verify(0, e.data(), static_cast<int>(e.size()), sig.data(), static_cast<int>(sig.size()), key);
}

// ECDSA_SIG_set0 takes ownership of both numbers, hence the copies; the caller keeps r and s.
Bytes der_of(const BIGNUM *r, const BIGNUM *s) {
    Own<ECDSA_SIG> sig(ECDSA_SIG_new());
    ECDSA_SIG_set0(sig.get(), BN_dup(r), BN_dup(s));
    // With a null pointer i2d_ECDSA_SIG allocates the output itself, and OPENSSL_free must release
    // it after the copy.
    unsigned char *p = nullptr;
    int n = i2d_ECDSA_SIG(sig.get(), &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

// Results go out through pointers because ASSERT_TRUE needs a void function. A failed decode ends
// only this helper and leaves r and s as they were, so the calling test still runs on.
void split_der(const Bytes &der, Own<BIGNUM> *r, Own<BIGNUM> *s) {
    // d2i_ECDSA_SIG advances the pointer it is given, so it gets a local one.
    const unsigned char *p = der.data();
    Own<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(sig);
    const BIGNUM *rr, *ss;
    ECDSA_SIG_get0(sig.get(), &rr, &ss);
    // rr and ss belong to sig, which is freed on return; the copies outlive it.
    r->reset(BN_dup(rr));
    s->reset(BN_dup(ss));
}

// ---- curve and keys ------------------------------------------------------

TEST(Sm2Curve, EqualsOpenSslsSm2Curve) {
    Own<EC_GROUP> ours = our_group(), again = our_group();
    Own<EC_GROUP> openssl(EC_GROUP_new_by_curve_name(NID_sm2));
    ASSERT_TRUE(ours && again && openssl);
    // Each call has to hand out its own group: were the pointer shared, the two Own objects would
    // free it twice.
    EXPECT_NE(ours.get(), again.get());
    // EC_GROUP_cmp gives 0 for equal groups, unlike the 1 for success of EC_GROUP_check below.
    EXPECT_EQ(0, EC_GROUP_cmp(ours.get(), openssl.get(), nullptr));
    EXPECT_EQ(1, EC_GROUP_check(ours.get(), nullptr));
}

TEST(Sm2Keys, GeneratedPairsAreConsistent) {
    for (int i = 0; i < 8; ++i) {
        Own<EC_KEY> key(voq_sm2_gen_key());
        ASSERT_TRUE(key);
        const BIGNUM *d = EC_KEY_get0_private_key(key.get());
        // The private key must lie in [1, n-2]. The bound n-1 is excluded because signing divides
        // by 1 + d, and d = n-1 makes that n, which is 0 mod n.
        Own<BIGNUM> nm1(BN_dup(order_of(key.get())));
        BN_sub_word(nm1.get(), 1);
        EXPECT_FALSE(BN_is_zero(d));
        EXPECT_LT(BN_cmp(d, nm1.get()), 0);  // 1 + d stays invertible
        // Checks the public half too: the point must be on the curve and equal [d]G.
        EXPECT_EQ(1, EC_KEY_check_key(key.get()));
    }
}

// ---- GB/T 32918.2 examples --------------------------------------------------

TEST(Sm2Published, TestCurveSignatureExample) {
    // This example has its own curve, and voq_compute_z has no parameter for one, so Z is
    // assembled by hand here. What is under test is SM2_sign_ex and SM2_verify taking the curve
    // from the key.
    Own<EC_GROUP> g = test_curve();
    ASSERT_EQ(1, EC_GROUP_check(g.get(), nullptr));
    Own<EC_KEY> key = key_on(g.get(), from_hex("128B2FA8 BD433C6C 068C8D80 3DFF7979 2A519A55 171B1B65 0C23661D 15897263"));
    Bytes pub = key_pub(key.get());
    EXPECT_EQ(to_hex(pub), "04"
                           "0AE4C7798AA0F119471BEE11825BE46202BB79E2A5844495E97C04FF4DF2548A"
                           "7C0240F88F1CD4E16352A73C17B7F16F07353E53A176D684A9FE0C6BB798E857");

    // ZA over ENTL || "ALICE123@YAHOO.COM" || a || b || xG || yG || xA || yA.
    Bytes za_in = from_hex("0090");
    // The identity has 18 characters, or 144 bits, which is the 0090 already placed before it: the
    // length field counts bits, not bytes.
    Bytes id = bytes("ALICE123@YAHOO.COM");
    za_in.insert(za_in.end(), id.begin(), id.end());
    for (const char *v : {"787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498",
                          "63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A",
                          "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D",
                          "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2"}) {
        Bytes b = from_hex(v);
        za_in.insert(za_in.end(), b.begin(), b.end());
    }
    // Skips the 04 format byte, since Z covers only the 64 bytes of coordinates.
    za_in.insert(za_in.end(), pub.begin() + 1, pub.end());
    Bytes za = sm3_of(za_in);
    EXPECT_EQ(to_hex(za), "F4A38489E32B45B6F876E3AC2168CA392362DC8F23459C1D1146FC3DBFB7BC9A");
    Bytes zm = za;
    Bytes msg = bytes("message digest");
    zm.insert(zm.end(), msg.begin(), msg.end());
    Bytes e = sm3_of(zm);
    EXPECT_EQ(to_hex(e), "B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76");

    Own<BIGNUM> k = bn("6CB28D99 385C175C 94F94E93 4817663F C176D925 DD72B727 260DBAAE 1FB2F96F");
    // x1 is the x coordinate of [k]G, and r = (e + x1) mod n. Here e + x1 starts with C634C2F8,
    // carry included; that exceeds n, and subtracting n once leaves the 40F1EC59 that starts r.
    Own<BIGNUM> x1 = bn("110FCDA5 7615705D 5E7B9324 AC4B856D 23E6D918 8B2AE477 59514657 CE25D112");
    Own<BIGNUM> r = bn("40F1EC59 F793D9F4 9E09DCEF 49130D41 94F79FB1 EED2CAA5 5BACDB49 C4E755D1");
    Own<BIGNUM> s = bn("6FC6DAC3 2C5D5CF1 0C77DFB2 0F7C2EB6 67A45787 2FB09EC5 6327A67E C7DEEBE7");
    Bytes want = der_of(r.get(), s.get());
    // With k alone (x1 computed) and with the published x1.
    for (const BIGNUM *px1 : {static_cast<const BIGNUM *>(nullptr), static_cast<const BIGNUM *>(x1.get())}) {
        Bytes sig(SM2_MAX_SIG_DER_LEN);
        int len = 0;
        ASSERT_EQ(1, SM2_sign_ex(0, e.data(), 32, sig.data(), &len, k.get(), px1, key.get()));
        sig.resize(static_cast<size_t>(len));
        // Comparing the encoded bytes checks the DER form along with r and s, and shows that
        // supplying x1 changes nothing in the result.
        EXPECT_EQ(to_hex(want), to_hex(sig));
    }
    EXPECT_EQ(1, verify(e, want, key.get()));
}

TEST(Sm2Published, RecommendedCurveSignatureExample) {
    Own<EC_GROUP> g = our_group();
    Own<EC_KEY> key = key_on(g.get(), from_hex("3945208F 7B2144B1 3F36E38A C6D39F95 88939369 2860B51A 42FB81EF 4DF7C5B8"));
    Bytes pub = key_pub(key.get());
    EXPECT_EQ(to_hex(pub), "04"
                           "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
                           "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    // Z is checked by itself before e, so a mismatch in the identity, curve constants or
    // coordinates shows up apart from one in hashing the message.
    std::string x = to_hex(pub.data() + 1, 32), y = to_hex(pub.data() + 33, 32);
    Bytes z(32);
    ASSERT_EQ(0, voq_compute_z(x.c_str(), y.c_str(), z.data(), 0));
    EXPECT_EQ(to_hex(z), "B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3");
    Bytes msg = bytes("message digest");
    Bytes e = digest_with_z(pub, msg);
    EXPECT_EQ(to_hex(e), "F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");

    // Fixing k makes the signature repeatable; SM2_sign has no such parameter, so the published
    // values can only be compared through SM2_sign_ex.
    Own<BIGNUM> k = bn("59276E27 D506861A 16680F3A D9C02DCC EF3CC1FA 3CDBE4CE 6D54B80D EAC1BC21");
    Bytes sig(SM2_MAX_SIG_DER_LEN);
    int len = 0;
    ASSERT_EQ(1, SM2_sign_ex(0, e.data(), 32, sig.data(), &len, k.get(), nullptr, key.get()));
    sig.resize(static_cast<size_t>(len));
    Own<BIGNUM> r, s;
    split_der(sig, &r, &s);
    EXPECT_EQ(to_hex(bn_bytes(r.get(), 32)), "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3");
    EXPECT_EQ(to_hex(bn_bytes(s.get(), 32)), "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");

    // From here the message goes in instead of e, so these calls must arrive at the same Z on
    // their own. s is passed in lower case and r in upper case, as both must parse.
    std::string pub_hex = to_hex(pub);
    EXPECT_EQ(0, voq_sm2_do_verify(pub_hex.c_str(), msg.data(), static_cast<int>(msg.size()),
                                   "F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3",
                                   "b1b6aa29df212fd8763182bc0d421ca1bb9038fd1f7f42d4840b69c485bbc1aa"));
    EXPECT_EQ(0, voq_sm2_do_verify_der(pub_hex.c_str(), msg.data(), static_cast<int>(msg.size()), sig.data(),
                                       static_cast<int>(sig.size())));
    Own<EVP_PKEY> peer = openssl_key(key_priv(key.get()));
    EXPECT_EQ(1, openssl_verify(peer.get(), msg, sig));
}

// ---- signatures against OpenSSL 3 ---------------------------------------------

TEST(Sm2Sign, RandomKeysInteroperateWithOpenSsl) {
    // g supplies only the messages; the keys come from voq_sm2_gen_key, which is why a failed
    // OpenSSL check prints the public key.
    auto g = testsupport::rng(31);
    const int rounds = testsupport::sweep_size(12);
    for (int i = 0; i < rounds; ++i) {
        Own<EC_KEY> key(voq_sm2_gen_key());
        ASSERT_TRUE(key);
        Own<EVP_PKEY> peer = openssl_key(key_priv(key.get()));
        Bytes pub = key_pub(key.get());
        std::string pub_hex = key_pub_hex(key.get());
        // The length runs from 0 to 199, so an empty message is a legal draw.
        Bytes msg = random_bytes(g, g() % 200);
        Bytes e = digest_with_z(pub, msg);

        Bytes ours = sign(e, key.get());
        // Two 32-byte integers take 2 + 34 + 34 = 70 bytes, and each one with its top bit set
        // needs a 00 in front, which gives up to 72.
        EXPECT_GE(ours.size(), 70u);
        EXPECT_LE(ours.size(), 72u);
        EXPECT_EQ(1, verify(e, ours, key.get()));
        EXPECT_EQ(1, openssl_verify(peer.get(), msg, ours)) << "key " << pub_hex;

        // The other direction: OpenSSL signs. No size is checked here, because its signatures may
        // be shorter than ours.
        Bytes theirs = openssl_sign(peer.get(), msg);
        EXPECT_EQ(1, verify(e, theirs, key.get()));
        EXPECT_EQ(0, voq_sm2_do_verify_der(pub_hex.c_str(), msg.data(), static_cast<int>(msg.size()),
                                           theirs.data(), static_cast<int>(theirs.size())));

        // A changed message alters e inside the call; the signature still decodes but no longer
        // fits, which this interface reports as -1.
        Bytes other = msg;
        other.push_back(1);
        EXPECT_EQ(-1, voq_sm2_do_verify_der(pub_hex.c_str(), other.data(), static_cast<int>(other.size()),
                                            ours.data(), static_cast<int>(ours.size())));
        // Flipping one bit of e gives 0 rather than -1: the input is well formed and the signature
        // is just not valid.
        Bytes e2 = e;
        e2[31] ^= 1;
        EXPECT_EQ(0, verify(e2, ours, key.get()));
    }
}

// Keys whose x or y starts with a zero byte enter Z as full 32-byte fields;
// OpenSSL accepting our signature shows the Z is the standard one. Found by a
// random search with OpenSSL 3.
TEST(Sm2Sign, LeadingZeroCoordinatesGiveStandardZ) {
    const char *keys[] = {
        "631D7B503CFAFC4F9B54B76CD8353AEC93B2313E2E22C252A10B56A9D54BD225",  // x = 00...
        "5D6A1690BB10E8BD6653E7462090BA54879758081322585482DC0F81FD0259E9",  // y = 00...
    };
    Own<EC_GROUP> g = our_group();
    // i picks the coordinate as well as the key: pub[1 + 32 * i] is pub[1], the first byte of x,
    // for 0 and pub[33], the first byte of y, for 1.
    for (int i = 0; i < 2; ++i) {
        Own<EC_KEY> key = key_on(g.get(), from_hex(keys[i]));
        Bytes pub = key_pub(key.get());
        ASSERT_EQ(0, pub[1 + 32 * i]) << "vector no longer has a leading zero";
        Own<EVP_PKEY> peer = openssl_key(from_hex(keys[i]));
        Bytes msg = bytes("leading zero coordinate");
        Bytes sig = sign(digest_with_z(pub, msg), key.get());
        EXPECT_EQ(1, openssl_verify(peer.get(), msg, sig));
        // Minimal-form hex of the coordinate gives the same Z.
        std::string x = to_hex(pub.data() + 1, 32), y = to_hex(pub.data() + 33, 32);
        // c refers to the coordinate with the zero byte, so shortening it changes what the second
        // voq_compute_z call receives while the other one stays at full length.
        std::string &c = i == 0 ? x : y;
        Bytes z1(32), z2(32);
        ASSERT_EQ(0, voq_compute_z(x.c_str(), y.c_str(), z1.data(), 0));
        // Drops the two digits of the zero byte, leaving 62. Z must hash 32 bytes per coordinate
        // regardless of how many digits came in.
        c = c.substr(2);
        ASSERT_EQ(0, voq_compute_z(x.c_str(), y.c_str(), z2.data(), 0));
        EXPECT_EQ(z1, z2);
    }
}

// An OpenSSL signature of 69 bytes (s has a leading zero byte): ours never
// makes one, but must accept it.
TEST(Sm2Sign, AcceptsShortOpenSslSignature) {
    Own<EC_GROUP> g = our_group();
    Own<EC_KEY> key = key_on(g.get(), from_hex("51ECD807BD3BDA664E8E0414CF39E0CFFFB6FF981BCAE5F05078ABB204C25954"));
    // 30 43 announces 67 bytes: 02 20 with 32 bytes of r, then 02 1F with only 31 bytes of s. The
    // signature fits just this key and message, so none of the three can be changed alone.
    Bytes sig = from_hex("304302205EDCEBC6648B97DD52A0AE0E98F825AEB5F7629B0FB73A14833345194DD00FBB021F07B30B36184DABC4D"
                         "116E65B091569FE02AB271161AAFBFAC3B8E2AA56FAE9");
    Bytes msg = bytes("leading zero case");
    std::string pub_hex = key_pub_hex(key.get());
    EXPECT_EQ(0, voq_sm2_do_verify_der(pub_hex.c_str(), msg.data(), static_cast<int>(msg.size()), sig.data(),
                                       static_cast<int>(sig.size())));
}

// ---- SM2_sign_ex with precomputed values --------------------------------------

TEST(Sm2Sign, PrecomputedValuesMakeOneAttempt) {
    // SM2_sign draws a new k when an attempt is unusable, but a caller's fixed k leaves nothing to
    // redraw. Each case steers r through x1 to such an attempt and expects failure with a length
    // of 0.
    Own<EC_KEY> key(voq_sm2_gen_key());
    ASSERT_TRUE(key);
    const BIGNUM *n = order_of(key.get());
    Bytes e = from_hex("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
    Own<BIGNUM> be = bn(to_hex(e)), k = bn("1234"), x1(BN_new());
    Own<BN_CTX> ctx(BN_CTX_new());

    // r = 0 is out of range. With r = n - k the formula s = (k - r*d) / (1 + d) comes to k itself,
    // so r + s would be n, which verification refuses. r = 1 takes one byte in DER, so the
    // signature would fall below the 70 bytes seen for ours.
    struct Case {
        const char *name;
        long r;  // wanted r: x1 = r - e mod n (0: r = 0, -1: r = n - k)
    } cases[] = {{"r zero", 0}, {"r plus k is n", -1}, {"short DER (r = 1)", 1}};
    for (const auto &c : cases) {
        Own<BIGNUM> r(BN_new());
        if (c.r >= 0) BN_set_word(r.get(), static_cast<BN_ULONG>(c.r));
        else BN_sub(r.get(), n, k.get());
        // Solves r = (e + x1) mod n for x1. The result need not be the x coordinate of [k]G, since
        // SM2_sign_ex works with the x1 it is given.
        BN_mod_sub(x1.get(), r.get(), be.get(), n, ctx.get());
        Bytes sig(SM2_MAX_SIG_DER_LEN);
        // Starts at -1 so that the 0 expected below proves the call wrote the length on failure.
        int len = -1;
        EXPECT_EQ(0, SM2_sign_ex(0, e.data(), 32, sig.data(), &len, k.get(), x1.get(), key.get())) << c.name;
        EXPECT_EQ(0, len) << c.name;
    }
    // x1 without k, and k outside [1, n-1], are refused.
    Bytes sig(SM2_MAX_SIG_DER_LEN);
    int len = -1;
    EXPECT_EQ(0, SM2_sign_ex(0, e.data(), 32, sig.data(), &len, nullptr, x1.get(), key.get()));
    // n is the first value above the allowed range for k, and zero below is the first one under
    // it.
    EXPECT_EQ(0, SM2_sign_ex(0, e.data(), 32, sig.data(), &len, n, nullptr, key.get()));
    Own<BIGNUM> zero(BN_new());
    BN_zero(zero.get());
    EXPECT_EQ(0, SM2_sign_ex(0, e.data(), 32, sig.data(), &len, zero.get(), nullptr, key.get()));
    EXPECT_EQ(0, len);
}

TEST(Sm2Sign, RefusesUnusableKeys) {
    Bytes e(32, 7), sig(SM2_MAX_SIG_DER_LEN);
    int len = -1;
    // d = n - 1: 1 + d is not invertible.
    Own<EC_GROUP> g = our_group();
    Own<BIGNUM> d(BN_dup(EC_GROUP_get0_order(g.get())));
    // 1 + d is then n, or 0 mod n, so s cannot be computed for any k and drawing again would not
    // help.
    BN_sub_word(d.get(), 1);
    Own<EC_KEY> bad = key_on(g.get(), bn_bytes(d.get(), 32));
    EXPECT_EQ(0, SM2_sign(0, e.data(), 32, sig.data(), &len, bad.get()));
    EXPECT_EQ(0, len);
    // Public key only.
    Own<EC_KEY> pub_only(EC_KEY_new());
    // Only the group is set, so there is no private value to sign with.
    EC_KEY_set_group(pub_only.get(), g.get());
    EXPECT_EQ(0, SM2_sign(0, e.data(), 32, sig.data(), &len, pub_only.get()));
    EXPECT_EQ(0, SM2_sign(0, e.data(), 32, sig.data(), &len, nullptr));
    EXPECT_EQ(0, SM2_sign(0, nullptr, 32, sig.data(), &len, bad.get()));
}

// ---- verification boundaries ------------------------------------------------

class Sm2VerifyBoundary : public ::testing::Test {
protected:
    // Makes one valid signature that the tests then damage. Any 32 bytes serve as e, because
    // SM2_verify takes the digest as it is. If an ASSERT fails here, gtest skips the test body.
    void SetUp() override {
        key.reset(voq_sm2_gen_key());
        ASSERT_TRUE(key);
        e = Bytes(32, 0x5A);
        good = sign(e, key.get());
        split_der(good, &r, &s);
        n = order_of(key.get());
    }
    // Adds without reducing mod n, since the sum has to stay outside the range.
    Own<BIGNUM> plus(const BIGNUM *a, const BIGNUM *b) {
        Own<BIGNUM> v(BN_new());
        BN_add(v.get(), a, b);
        return v;
    }
    // Hands r and s to SM2_verify2 without DER, so values that a strict decoder would stop, such
    // as a negative r, reach the range checks.
    int verify_rs(const BIGNUM *rr, const BIGNUM *ss) {
        Own<ECDSA_SIG> sig(ECDSA_SIG_new());
        ECDSA_SIG_set0(sig.get(), BN_dup(rr), BN_dup(ss));
        return SM2_verify2(0, e.data(), 32, sig.get(), key.get());
    }
    Own<EC_KEY> key;
    Bytes e, good;
    Own<BIGNUM> r, s;
    // Borrowed from key, so it must not be used after key is reset.
    const BIGNUM *n = nullptr;
};

TEST_F(Sm2VerifyBoundary, OutOfRangeValuesAreNotValid) {
    Own<BIGNUM> zero(BN_new()), n_minus_r(BN_new());
    BN_zero(zero.get());
    // As s this is in range by itself, but r + s = n makes t = 0 and removes the public key from
    // [s]G + [t]P. Only a check on t covers that.
    BN_sub(n_minus_r.get(), n, r.get());
    Own<BIGNUM> neg(BN_dup(r.get()));
    BN_set_negative(neg.get(), 1);
    // r + n and s + n are congruent to the valid values, so arithmetic mod n alone would accept
    // them. They must fail, or one signature would have several accepted forms.
    Own<BIGNUM> r_plus_n = plus(r.get(), n), s_plus_n = plus(s.get(), n);
    struct Case {
        const char *name;
        const BIGNUM *r, *s;
        int want;
    } cases[] = {
        {"valid", r.get(), s.get(), 1},
        {"r = 0", zero.get(), s.get(), 0},
        {"s = 0", r.get(), zero.get(), 0},
        {"r = n", n, s.get(), 0},
        {"s = n", r.get(), n, 0},
        {"r + n", r_plus_n.get(), s.get(), 0},
        {"s + n", r.get(), s_plus_n.get(), 0},
        {"r + s = n", r.get(), n_minus_r.get(), 0},
        {"negative r", neg.get(), s.get(), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.want, verify_rs(c.r, c.s)) << c.name;
        // A negative r in DER is a decoding error with result -1, not 0, so it cannot share the
        // expectation; UndecodableDerIsAnError covers it.
        if (BN_is_negative(c.r)) continue;
        // The same through DER.
        EXPECT_EQ(c.want, verify(e, der_of(c.r, c.s), key.get())) << c.name << " (DER)";
    }
    // A missing signature object is an error, as opposed to a signature that does not fit.
    EXPECT_EQ(-1, SM2_verify2(0, e.data(), 32, nullptr, key.get()));
}

TEST_F(Sm2VerifyBoundary, UndecodableDerIsAnError) {
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes long_len = good;  // SEQUENCE length in the long form 81 xx
    // Gives 30 81 len: the right length, but DER demands the short form below 128. good is at most
    // 72 bytes, so its length does fit in one byte.
    long_len.insert(long_len.begin() + 1, 0x81);
    Bytes padded_r = good;  // INTEGER r with a superfluous leading 00
    // Both lengths grow with the inserted byte so that only the padding is wrong. For example 30
    // 44 02 20 becomes 30 45 02 21 00. If r already had a needed 00, it now has two.
    padded_r[1] += 1;
    padded_r[3] += 1;
    padded_r.insert(padded_r.begin() + 4, 0x00);
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes wrong_tag = good;
    wrong_tag[0] = 0x31;
    // r is the single byte 80, which is -128 in two's complement, and s is 1.
    Bytes negative = from_hex("3006020180020101");
    struct Case {
        const char *name;
        Bytes der;
    } cases[] = {
        {"trailing byte", trailing},   {"long-form length", long_len}, {"padded INTEGER", padded_r},
        {"truncated", truncated},      {"SET tag", wrong_tag},         {"empty", {}},
        {"negative r", negative},      {"one INTEGER", from_hex("3003020101")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(-1, SM2_verify(0, e.data(), 32, c.der.empty() ? nullptr : c.der.data(),
                                 static_cast<int>(c.der.size()), key.get()))
            << c.name;
        // The decoder is called directly as well, so the -1 above is tied to a refused encoding
        // and not to some later step.
        Own<ECDSA_SIG> sig(gm::sm2_sig_from_der(c.der.data(), static_cast<int>(c.der.size())));
        EXPECT_FALSE(sig) << c.name;
    }
    // The undamaged signature still passes, so the failures come from the edits and not from the
    // key or e.
    EXPECT_EQ(1, verify(e, good, key.get()));
}

TEST_F(Sm2VerifyBoundary, MissingKeyPartsAreErrors) {
    // A group without a public point: the signature cannot be judged, so the answer is -1 rather
    // than 0.
    Own<EC_KEY> no_pub(EC_KEY_new());
    Own<EC_GROUP> g = our_group();
    EC_KEY_set_group(no_pub.get(), g.get());
    EXPECT_EQ(-1, verify(e, good, no_pub.get()));
    EXPECT_EQ(-1, verify(e, good, nullptr));
    Own<EC_KEY> at_infinity(EC_KEY_new());
    EC_KEY_set_group(at_infinity.get(), g.get());
    Own<EC_POINT> inf(EC_POINT_new(g.get()));
    EC_POINT_set_to_infinity(g.get(), inf.get());
    // EC_KEY_set_public_key does not reject infinity, so verification has to. With such a key [t]P
    // vanishes and r = e + x1 of [s]G could be met without any private key.
    EC_KEY_set_public_key(at_infinity.get(), inf.get());
    EXPECT_EQ(-1, verify(e, good, at_infinity.get()));
}

// ---- Z and the hex-key verification codes ---------------------------------

// ---- verification on curves of other shapes -----------------------------------------

// y^2 = x^3 - 3x + 58 over GF(4091), G = (2, 539), of prime order 3989: one
// x in forty is n or more, so that x1 mod n differs from x1. On a 256-bit
// curve p - n is near 2^128 and that case practically never occurs.
Own<EC_GROUP> tiny_curve() {
    // The hex values are p = 4091, a = p - 3 = 4088, b = 58 and n = 3989. G is on the curve: 8 - 6
    // + 58 = 60, and 539 squared is 290521 = 71 * 4091 + 60.
    Own<BIGNUM> p = bn("0FFB"), a = bn("0FF8"), b = bn("3A"), n = bn("0F95"), one = bn("01");
    Own<EC_GROUP> g(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
    Own<BIGNUM> x = bn("02"), y = bn("021B");
    Own<EC_POINT> gen(EC_POINT_new(g.get()));
    EXPECT_EQ(1, EC_POINT_set_affine_coordinates(g.get(), gen.get(), x.get(), y.get(), nullptr));
    EXPECT_EQ(1, EC_GROUP_set_generator(g.get(), gen.get(), n.get(), one.get()));
    return g;
}

// Signatures of the one-octet digest e under keys on g, built backwards from
// the point [u]G that verification reaches ([s]G + [t]P with t = r + s and
// P = [d]G, so d = (u - s) / t). SM2_verify2 must agree with the affine
// reference R = (e + x1) mod n == r, for the signature and for one with s
// changed. *large_x counts the points that had x1 >= n.
void verify_against_affine_reference(const EC_GROUP *g, std::mt19937 &rng, int count, int *large_x) {
    const BIGNUM *n = EC_GROUP_get0_order(g);
    Own<BN_CTX> ctx(BN_CTX_new());
    Own<BIGNUM> u(BN_new()), t(BN_new()), r(BN_new()), s(BN_new()), d(BN_new()), x1(BN_new()), e(BN_new()),
        want(BN_new());
    Own<EC_POINT> q(EC_POINT_new(g));
    *large_x = 0;
    // made advances only for usable draws, so count is the number of signatures checked, not of
    // attempts.
    for (int made = 0; made < count;) {
        // Eight bytes more than n needs keep the reduction mod n close to uniform.
        Bytes ub = random_bytes(rng, static_cast<size_t>(BN_num_bytes(n)) + 8), tb = random_bytes(rng, ub.size());
        // One byte is at most 255, below even the smallest n used here, so e enters without
        // reduction.
        unsigned char digest = static_cast<unsigned char>(rng());
        BN_bin2bn(ub.data(), static_cast<int>(ub.size()), u.get());
        BN_bin2bn(tb.data(), static_cast<int>(tb.size()), t.get());
        BN_set_word(e.get(), digest);
        BN_nnmod(u.get(), u.get(), n, ctx.get());
        BN_nnmod(t.get(), t.get(), n, ctx.get());
        // u = 0 would give the point at infinity, which has no x, and t = 0 has no inverse.
        if (BN_is_zero(u.get()) || BN_is_zero(t.get())) continue;
        EXPECT_EQ(1, EC_POINT_mul(g, q.get(), u.get(), nullptr, nullptr, ctx.get()));
        EXPECT_EQ(1, EC_POINT_get_affine_coordinates(g, q.get(), x1.get(), nullptr, ctx.get()));
        if (BN_cmp(x1.get(), n) >= 0) ++*large_x;
        // Reduces the full sum. On the tiny curve e = 100 and an x1 of 4000 give 4100 - 3989 =
        // 111; with t = 500, s is then 389.
        BN_mod_add(r.get(), e.get(), x1.get(), n, ctx.get());
        BN_mod_sub(s.get(), t.get(), r.get(), n, ctx.get());
        // Chosen so that s + t*d = u mod n, which makes [s]G + [t]P land on the point whose x1
        // went into r.
        BN_mod_sub(d.get(), u.get(), s.get(), n, ctx.get());
        Own<BIGNUM> tinv(BN_mod_inverse(nullptr, t.get(), n, ctx.get()));
        BN_mod_mul(d.get(), d.get(), tinv.get(), n, ctx.get());
        // r and s of 0 are out of range for verification, and d = 0 would put the public key at
        // infinity; each is refused before the x comparison this test is after.
        if (BN_is_zero(r.get()) || BN_is_zero(s.get()) || BN_is_zero(d.get())) continue;
        ++made;
        Own<EC_KEY> key(EC_KEY_new());
        Own<EC_POINT> pub(EC_POINT_new(g));
        ASSERT_EQ(1, EC_POINT_mul(g, pub.get(), d.get(), nullptr, nullptr, ctx.get()));
        ASSERT_TRUE(EC_KEY_set_group(key.get(), g) && EC_KEY_set_public_key(key.get(), pub.get()));
        for (int changed = 0; changed < 2; ++changed) {
            Own<BIGNUM> ss(BN_dup(s.get()));
            // Raising s by 1 also raises t by 1, so the point moves from [u]G to [u + 1 + d]G.
            if (changed) BN_mod_add(ss.get(), ss.get(), BN_value_one(), n, ctx.get());
            int expected = 1;
            if (changed) {
                // The reference: [s']G + [r + s']P made affine.
                Own<BIGNUM> tt(BN_new());
                BN_mod_add(tt.get(), r.get(), ss.get(), n, ctx.get());
                // These values fail the range checks, which the affine reference does not model,
                // so they are left out.
                if (BN_is_zero(ss.get()) || BN_is_zero(tt.get())) continue;
                EXPECT_EQ(1, EC_POINT_mul(g, q.get(), ss.get(), EC_KEY_get0_public_key(key.get()), tt.get(),
                                          ctx.get()));
                expected = 0;
                // Infinity has no x to compare, so the signature must count as not valid.
                if (!EC_POINT_is_at_infinity(g, q.get())) {
                    EXPECT_EQ(1, EC_POINT_get_affine_coordinates(g, q.get(), x1.get(), nullptr, ctx.get()));
                    BN_mod_add(want.get(), e.get(), x1.get(), n, ctx.get());
                    // The result is computed, not assumed to be 0: on a curve this small the new
                    // point can share its x with the old one, or have one congruent mod n, and the
                    // changed signature is then truly valid.
                    expected = BN_cmp(want.get(), r.get()) == 0 ? 1 : 0;
                }
            }
            Own<ECDSA_SIG> sig(ECDSA_SIG_new());
            ECDSA_SIG_set0(sig.get(), BN_dup(r.get()), BN_dup(ss.get()));
            EXPECT_EQ(expected, SM2_verify2(0, &digest, 1, sig.get(), key.get()))
                << "u " << BN_get_word(u.get()) << (changed ? ", s changed" : "");
        }
    }
}

TEST(Sm2VerifyCurves, XAtOrAboveTheOrderIsReducedFirst) {
    Own<EC_GROUP> g = tiny_curve();
    ASSERT_EQ(1, EC_GROUP_check(g.get(), nullptr));
    std::mt19937 rng = testsupport::rng(31);
    int large_x = 0;
    // At one x in forty, 400 signatures bring about ten with x1 >= n.
    verify_against_affine_reference(g.get(), rng, testsupport::sweep_size(400), &large_x);
    // Guards the test itself: without such a point the reduction would have gone unchecked.
    EXPECT_GT(large_x, 0);
}

// With p near 4n, up to four x values share one residue mod n, so trying just x and x + n would
// miss some. In the binary field x is a bit string read as an integer, not a residue mod p.
TEST(Sm2VerifyCurves, LargeCofactorAndBinaryFieldTakeTheAffineX) {
    std::mt19937 rng = testsupport::rng(37);
    // p near 4n (cofactor 4), and a field of characteristic 2.
    for (int nid : {NID_secp112r2, NID_sect163k1}) {
        // Adds the curve's name to failures reported inside the shared helper.
        SCOPED_TRACE(OBJ_nid2sn(nid));
        Own<EC_GROUP> g(EC_GROUP_new_by_curve_name(nid));
        ASSERT_TRUE(g);
        int large_x = 0;
        verify_against_affine_reference(g.get(), rng, testsupport::sweep_size(20), &large_x);
    }
}

TEST(Sm2Z, RefusesBadHex) {
    // x64 is 2^256 - 2, which exceeds the field prime and is still expected to pass: voq_compute_z
    // limits the value to 32 bytes but does not check it against the curve. zx64 has 68 digits, so
    // the limit is on the value and not on the digit count.
    const std::string x64 = std::string(63, 'F') + "E", zx64 = "0000" + x64;
    Bytes z(32);
    struct Case {
        const char *name;
        const char *x;
        int want;
    } cases[] = {
        {"NULL", nullptr, -1},
        {"empty", "", -1},
        {"not hex", "12G4", -1},
        {"sign", "-12", -1},
        {"2^256", "10000000000000000000000000000000000000000000000000000000000000000", -1},
        {"64 digits", x64.c_str(), 0},
        {"leading zeros", zx64.c_str(), 0},
        {"odd digit count", "ABC", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(c.want, voq_compute_z(c.x, "01", z.data(), 0)) << c.name;
    EXPECT_EQ(-1, voq_compute_z("01", "01", nullptr, 0));
    Bytes z1(32), z2(32);
    // Odd digit counts, letter case and leading zeros must not matter: ABC and 0abc are the same
    // number and have to give the same 32-byte field in Z.
    ASSERT_EQ(0, voq_compute_z("ABC", "1", z1.data(), 0));
    ASSERT_EQ(0, voq_compute_z("0abc", "00000001", z2.data(), 0));
    EXPECT_EQ(z1, z2);
}

TEST(Sm2VerifyHex, ResultCodes) {
    Own<EC_KEY> key(voq_sm2_gen_key());
    ASSERT_TRUE(key);
    Bytes pub = key_pub(key.get());
    std::string pub_hex = to_hex(pub);
    Bytes msg = bytes("abc");
    Bytes sig = sign(digest_with_z(pub, msg), key.get());
    Own<BIGNUM> r, s;
    split_der(sig, &r, &s);
    // BN_bn2hex allocates the strings; they have to live until the table below is filled and are
    // freed at the end.
    char *rh = BN_bn2hex(r.get()), *sh = BN_bn2hex(s.get());
    const int ml = static_cast<int>(msg.size()), sl = static_cast<int>(sig.size());
    Bytes off_curve = pub;
    // Changes the lowest bit of y, so the key still parses as a 65-byte point but no longer
    // satisfies the curve equation.
    off_curve[64] ^= 1;
    std::string off_hex = to_hex(off_curve);
    Own<ECDSA_SIG> esig(gm::sm2_sig_from_der(sig.data(), sl));

    EXPECT_EQ(0, voq_sm2_do_verify(pub_hex.c_str(), msg.data(), ml, rh, sh));
    EXPECT_EQ(0, _voq_sm2_do_verify(pub_hex.c_str(), msg.data(), ml, esig.get()));
    // The calls run while the table is filled, and the loop only compares. Missing input gives -7
    // in the hex and DER calls but -6 in _voq_sm2_do_verify, bad r or s text -3, and an unusable
    // key -5. A cut DER gives -1, the same as a signature that does not fit, so callers cannot
    // tell those two apart.
    struct Case {
        const char *name;
        int got, want;
    } cases[] = {
        {"missing key", voq_sm2_do_verify(nullptr, msg.data(), ml, rh, sh), -7},
        {"missing r", voq_sm2_do_verify(pub_hex.c_str(), msg.data(), ml, nullptr, sh), -7},
        {"r not hex", voq_sm2_do_verify(pub_hex.c_str(), msg.data(), ml, "12x", sh), -3},
        {"s empty", voq_sm2_do_verify(pub_hex.c_str(), msg.data(), ml, rh, ""), -3},
        {"swapped", voq_sm2_do_verify(pub_hex.c_str(), msg.data(), ml, sh, rh), -1},
        {"key not hex", voq_sm2_do_verify("04zz", msg.data(), ml, rh, sh), -5},
        {"key off curve", voq_sm2_do_verify(off_hex.c_str(), msg.data(), ml, rh, sh), -5},
        {"key at infinity", voq_sm2_do_verify("00", msg.data(), ml, rh, sh), -5},
        {"DER missing", voq_sm2_do_verify_der(pub_hex.c_str(), msg.data(), ml, nullptr, sl), -7},
        {"DER empty", voq_sm2_do_verify_der(pub_hex.c_str(), msg.data(), ml, sig.data(), 0), -7},
        {"DER cut", voq_sm2_do_verify_der(pub_hex.c_str(), msg.data(), ml, sig.data(), sl - 1), -1},
        {"sig missing", _voq_sm2_do_verify(pub_hex.c_str(), msg.data(), ml, nullptr), -6},
        {"msg missing", _voq_sm2_do_verify(pub_hex.c_str(), nullptr, ml, esig.get()), -6},
        {"negative len", _voq_sm2_do_verify(pub_hex.c_str(), msg.data(), -1, esig.get()), -6},
    };
    for (const auto &c : cases) EXPECT_EQ(c.want, c.got) << c.name;
    OPENSSL_free(rh);
    OPENSSL_free(sh);
}

}  // namespace
