// GM wrapper functions: SM2 streams and one-shots against OpenSSL 3's SM2
// (ID "1234567812345678"), key routines against OpenSSL's DER forms and an
// OpenSSL-made certificate, the SM3 digest and the file routines.

#include "sm_wrapper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "sm2_test_util.h"
#include "sm_wrapper_internal.h"
#include "test_seed.h"

namespace {

using namespace sm2test;

// The context record is four words on the 32-bit target.
static_assert(sizeof(void *) != 4 || sizeof(EVP_SM2_CTX) == 16, "EVP_SM2_CTX layout");

// Lets unique_ptr release a context through the library's own function, also when an ASSERT leaves
// a test early.
struct CtxFree {
    void operator()(EVP_SM2_CTX *c) const { EVP_SM2_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_SM2_CTX, CtxFree>;

Ctx new_ctx() {
    Ctx c(EVP_SM2_CTX_new());
    EXPECT_TRUE(c);
    return c;
}

// A buffer handed out by the library, freed with free().
struct Out {
    // Has to start as null: the library refuses an output pointer that already holds something.
    // After a successful call an Out can't be used for another, while after a failed one it is
    // still null and can.
    unsigned char *p = nullptr;
    int len = 0;
    Out() = default;
    // Two copies would both free the same buffer.
    Out(const Out &) = delete;
    ~Out() { std::free(p); }
    // A failed call leaves `p` null and so yields an empty vector, which lets tests compare
    // results without a branch.
    Bytes bytes() const { return p ? Bytes(p, p + len) : Bytes(); }
};

struct Key {
    Bytes d, pub;  // scalar (32 bytes), 04 || x || y
};

// Computes the public key from the scalar, so a test with a fixed scalar needs no stored point.
// The locals go in reverse order, the key before the group it was built on.
Key key_of(const Bytes &d) {
    Own<EC_GROUP> g(get_sm2_group_256());
    Own<EC_KEY> k = key_on(g.get(), d);
    return {d, key_pub(k.get())};
}

Key random_key() {
    Own<EC_KEY> k(voq_sm2_gen_key());
    EXPECT_TRUE(k);
    return {key_priv(k.get()), key_pub(k.get())};
}

// Keys with awkward bytes, found by a random search: x of the first begins
// with a zero byte, y of the second ends in two zero bytes (kTrailingZeroKey
// in one); the last scalar begins with a zero byte.
const char *const kLeadingZeroX = "35B19BDF6ADF3BC0D8440C027273903DA6C61A4BD2955BE88123EEEB5F8D74F5";
// With y ending in two zero bytes, the older BIT STRING form of this key loses two octets. The
// tests for that form depend on it.
const char *const kTwoTrailingZeros = "4804FD4FB83907B3D6B6ACA7EA700C4F52E5711208A1F94D81389A174418D082";
// In minimal form this scalar has 31 octets, so it shows whether a reader puts the missing zero
// back.
const char *const kShortScalar = "00B7A1F0E45D3C2B1A09F8E7D6C5B4A39281706F5E4D3C2B1A09F8E7D6C5B4A3";

// Encodes with the library's own writer, in contrast to old_rule_privkey, which puts the same
// structure together by hand.
Bytes der_privkey(const Key &k) {
    Own<EC_GROUP> g(get_sm2_group_256());
    Own<EC_KEY> key = key_on(g.get(), k.d);
    Out der;
    EXPECT_EQ(0, gm::sm2_privkey_der(key.get(), &der.p, &der.len));
    return der.bytes();
}

// The library takes its lengths as int while vectors count in size_t. Test data is small enough
// for the conversion to be exact.
int as_int(size_t n) { return static_cast<int>(n); }

// A scalar in minimal form as 32 bytes.
Bytes scalar32(const Bytes &minimal) {
    // `minimal` must not be longer than 32 bytes, or the subtraction wraps. A scalar of 31 bytes
    // gets one zero in front.
    Bytes full(32 - minimal.size(), 0);
    full.insert(full.end(), minimal.begin(), minimal.end());
    return full;
}

// Init, the message in pieces of `piece` bytes, Final.
Bytes stream_sign(EVP_SM2_CTX *ctx, const Key &k, const Bytes &msg, size_t piece) {
    EXPECT_EQ(0, EVP_SM2DoSignInit(ctx, k.pub.data(), as_int(k.pub.size()), k.d.data(), as_int(k.d.size())));
    for (size_t at = 0; at < msg.size(); at += piece)
        EXPECT_EQ(0, EVP_SM2DoSignUpdate(ctx, msg.data() + at, as_int(std::min(piece, msg.size() - at))));
    // EVP_SM2DoSignFinal is not told the room: `len` goes in as 0 and only comes back as the
    // length written. The buffer must therefore hold the longest signature possible.
    Bytes sig(SM2_MAX_SIG_DER_LEN);
    int len = 0;
    EXPECT_EQ(0, EVP_SM2DoSignFinal(ctx, sig.data(), &len));
    sig.resize(static_cast<size_t>(len));
    return sig;
}

// Init, the message split in two at `split`, Final.
int stream_verify(EVP_SM2_CTX *ctx, const Bytes &pub, const Bytes &msg, size_t split, const Bytes &sig) {
    // An Init failure is returned to the caller as the result. A split at 0 or at the end feeds an
    // empty piece, so an Update of length 0 has to succeed.
    if (int rc = EVP_SM2DoVerifyInit(ctx, pub.data(), as_int(pub.size()))) return rc;
    EXPECT_EQ(0, EVP_SM2DoVerifyUpdate(ctx, msg.data(), as_int(split)));
    EXPECT_EQ(0, EVP_SM2DoVerifyUpdate(ctx, msg.data() + split, as_int(msg.size() - split)));
    return EVP_SM2DoVerifyFinal(ctx, sig.data(), as_int(sig.size()));
}

// Uses a context of its own, so the answer can't depend on what a test did with its context
// before. The signature length is passed by pointer.
int one_call_verify(const Bytes &pub, const Bytes &msg, const Bytes &sig) {
    Ctx ctx = new_ctx();
    int len = as_int(sig.size());
    return EVP_SM2DoVerify(ctx.get(), pub.data(), as_int(pub.size()), msg.data(), as_int(msg.size()), sig.data(),
                           &len);
}

// ---- SM2 streams ---------------------------------------------------------------

TEST(Sm2Stream, InteroperatesWithOpenSsl) {
    std::mt19937 rng = testsupport::rng(19);
    std::vector<Key> keys;
    // The three awkward keys are in every run, whatever the size of the sweep; only the number of
    // random ones varies.
    for (const char *d : {kLeadingZeroX, kTwoTrailingZeros, kShortScalar}) keys.push_back(key_of(from_hex(d)));
    for (int i = 0; i < testsupport::sweep_size(4); ++i) keys.push_back(random_key());
    // One context serves all the keys, for signing and verifying in turn, so anything left over
    // from one key would spoil the next.
    Ctx ctx = new_ctx();
    for (const Key &k : keys) {
        SCOPED_TRACE(to_hex(k.d));
        Own<EVP_PKEY> peer = openssl_key(k.d);
        Bytes msg = random_bytes(rng, rng() % 200);
        Bytes ours = stream_sign(ctx.get(), k, msg, 1 + rng() % 70);
        // The sequence header takes 2 bytes and each of r and s takes 2 + 32, which makes 70. A
        // value with its top bit set needs a zero octet in front, so two of them give 72.
        EXPECT_GE(ours.size(), 70u);
        EXPECT_LE(ours.size(), 72u);
        EXPECT_EQ(0, one_call_verify(k.pub, msg, ours));
        // The OpenSSL helper reports a good signature with 1, the library with 0.
        EXPECT_EQ(1, openssl_verify(peer.get(), msg, ours));

        Bytes theirs = openssl_sign(peer.get(), msg);
        EXPECT_EQ(0, one_call_verify(k.pub, msg, theirs));
        EXPECT_EQ(0, stream_verify(ctx.get(), k.pub, msg, msg.size() / 2, theirs));

        // The message gets one zero byte more, so a digest that lost track of the length would be
        // noticed.
        Bytes changed = msg;
        changed.push_back(0);
        EXPECT_EQ(GM_ERR_VERIFY, one_call_verify(k.pub, changed, ours));
    }
}

TEST(Sm2Stream, OneSignatureAtEverySplit) {
    // One context verifies at every split: every Init must take Z from the
    // key it is given, here one whose x begins with a zero byte.
    Key k = key_of(from_hex(kLeadingZeroX));
    // pub[0] is the 04 marker and x starts at pub[1]. This confirms that the constant still has
    // the property the test is about.
    ASSERT_EQ(0, k.pub[1]);
    Own<EVP_PKEY> peer = openssl_key(k.d);
    std::mt19937 rng = testsupport::rng(20);
    Bytes msg = random_bytes(rng, 140);  // Z + message spans three SM3 blocks
    Bytes sig = openssl_sign(peer.get(), msg);
    Ctx ctx = new_ctx();
    // Runs up to and including the full length, so the first and the last round each have one
    // empty piece.
    for (size_t split = 0; split <= msg.size(); ++split)
        EXPECT_EQ(0, stream_verify(ctx.get(), k.pub, msg, split, sig)) << "split at " << split;
    // The changed byte is the first one of the second piece. The failure must come back from
    // Final, after both pieces were accepted.
    msg[70] ^= 1;
    EXPECT_EQ(GM_ERR_VERIFY, stream_verify(ctx.get(), k.pub, msg, 70, sig));
}

// Two keys take turns on one context. If an Init kept the earlier key, sig_b would verify under
// the public key of `a`, or sig_a would be refused.
TEST(Sm2Stream, EveryInitInstallsItsKey) {
    Key a = random_key(), b = key_of(from_hex(kLeadingZeroX));
    Bytes msg = bytes("message signed twice");
    Ctx ctx = new_ctx();
    Bytes sig_a = stream_sign(ctx.get(), a, msg, 5);
    Bytes sig_b = stream_sign(ctx.get(), b, msg, 5);
    Own<EVP_PKEY> peer_b = openssl_key(b.d);
    EXPECT_EQ(1, openssl_verify(peer_b.get(), msg, sig_b));

    EXPECT_EQ(0, stream_verify(ctx.get(), a.pub, msg, 3, sig_a));
    EXPECT_EQ(GM_ERR_VERIFY, stream_verify(ctx.get(), a.pub, msg, 3, sig_b));
    EXPECT_EQ(0, stream_verify(ctx.get(), b.pub, msg, 3, sig_b));

    // A verify Init drops the private key of the sign Init before it.
    ASSERT_EQ(0, EVP_SM2DoVerifyInit(ctx.get(), a.pub.data(), as_int(a.pub.size())));
    Bytes sig(SM2_MAX_SIG_DER_LEN);
    int len = 0;
    // GM_ERR_GENERAL, not GM_ERR_PARAM: the context has been initialised and is valid for
    // verifying, it just has no private key to sign with.
    EXPECT_EQ(GM_ERR_GENERAL, EVP_SM2DoSignFinal(ctx.get(), sig.data(), &len));
}

TEST(Sm2Stream, FailedInitLeavesContextAsItWas) {
    Key k = random_key();
    Bytes msg = bytes("abcdefgh");
    Ctx ctx = new_ctx();
    ASSERT_EQ(0, EVP_SM2DoSignInit(ctx.get(), k.pub.data(), 65, k.d.data(), 32));
    // Half the message is hashed before the failing Init, so the test sees whether the running
    // digest survives as well as the key.
    ASSERT_EQ(0, EVP_SM2DoSignUpdate(ctx.get(), msg.data(), 4));
    Bytes off_curve = k.pub;
    // The last byte of the encoding is the lowest byte of y. Changing one bit there leaves a
    // well-formed encoding whose point is not on the curve.
    off_curve[64] ^= 1;
    EXPECT_EQ(GM_ERR_BN2POINT, EVP_SM2DoSignInit(ctx.get(), off_curve.data(), 65, k.d.data(), 32));
    ASSERT_EQ(0, EVP_SM2DoSignUpdate(ctx.get(), msg.data() + 4, 4));
    Bytes sig(SM2_MAX_SIG_DER_LEN);
    int len = 0;
    ASSERT_EQ(0, EVP_SM2DoSignFinal(ctx.get(), sig.data(), &len));
    sig.resize(static_cast<size_t>(len));
    // Verifies only if the digest covers all eight bytes, four from before the failed Init and
    // four from after it, and the first key was still in place.
    EXPECT_EQ(0, one_call_verify(k.pub, msg, sig));
}

TEST(Sm2Stream, RefusedArguments) {
    Key k = random_key();
    // Never gets a successful Init. The calls just below must refuse it as it is, and it also
    // serves the failing cases further down.
    Ctx fresh = new_ctx();
    unsigned int room = 0;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoSignLen(fresh.get(), &room));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoSignUpdate(fresh.get(), k.pub.data(), 1));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoVerifyFinal(fresh.get(), k.pub.data(), 1));

    Bytes off_curve = k.pub;
    off_curve[64] ^= 1;
    Bytes not_a_point(64, 0xAB);
    // `publen` is separate from the vector's size so that length 0 can go with a valid pointer. A
    // single zero octet is the standard encoding of the point at infinity: it can be decoded, but
    // must not be taken as a key.
    struct Case {
        const char *name;
        EVP_SM2_CTX *ctx;
        Bytes pub;
        int publen;
        int expected;
    } cases[] = {
        {"no context", nullptr, k.pub, 65, GM_ERR_PARAM},
        {"empty public key", fresh.get(), k.pub, 0, GM_ERR_PARAM},
        {"off the curve", fresh.get(), off_curve, 65, GM_ERR_BN2POINT},
        {"not a point", fresh.get(), not_a_point, 64, GM_ERR_BN2POINT},
        {"point at infinity", fresh.get(), Bytes(1, 0), 1, GM_ERR_BN2POINT},
    };
    // Signing and verifying Init must agree on the code for each bad public key.
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, EVP_SM2DoSignInit(c.ctx, c.pub.data(), c.publen, k.d.data(), 32)) << c.name;
        EXPECT_EQ(c.expected, EVP_SM2DoVerifyInit(c.ctx, c.pub.data(), c.publen)) << c.name;
    }
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoSignInit(fresh.get(), nullptr, 65, nullptr, 0));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoSignInit(fresh.get(), k.pub.data(), 65, k.d.data(), -1));

    Ctx ctx = new_ctx();
    ASSERT_EQ(0, EVP_SM2DoSignInit(ctx.get(), k.pub.data(), 65, k.d.data(), 32));
    EXPECT_EQ(0, EVP_SM2DoSignLen(ctx.get(), &room));
    // The largest signature: 2 bytes of header and twice 2 + 33, where 33 is a 32-byte value with
    // a zero octet in front.
    EXPECT_EQ(72u, room);
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoSignUpdate(ctx.get(), k.pub.data(), -1));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoSignUpdate(ctx.get(), nullptr, 1));
    // A null pointer is accepted when the length is 0, so an empty piece needs no buffer.
    EXPECT_EQ(0, EVP_SM2DoSignUpdate(ctx.get(), nullptr, 0));
    Bytes sig(SM2_MAX_SIG_DER_LEN);
    int len = 0;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoSignFinal(ctx.get(), nullptr, &len));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoSignFinal(ctx.get(), sig.data(), nullptr));
    EVP_SM2_CTX_free(nullptr);
}

TEST(Sm2Stream, SignaturesAreReadStrictly) {
    Key k = random_key();
    Bytes msg = bytes("strict");
    Ctx ctx = new_ctx();
    Bytes sig = stream_sign(ctx.get(), k, msg, 3);
    ASSERT_EQ(0, one_call_verify(k.pub, msg, sig));
    // r with a redundant leading zero octet: a valid BER INTEGER, not DER.
    Bytes padded = sig;
    // In the DER form, octet 1 is the length of the sequence, octet 3 the length of r, and r
    // starts at octet 4. One octet more in r raises both lengths by one. They stay far below 128,
    // so each still fits in a single octet.
    padded.insert(padded.begin() + 4, 0x00);
    padded[1] = static_cast<unsigned char>(padded[1] + 1);
    padded[3] = static_cast<unsigned char>(padded[3] + 1);
    Bytes trailing = sig;
    trailing.push_back(0);
    // Three ways to depart from the exact encoding: a number that is not minimal, a byte behind
    // the end, and a byte missing.
    for (const Bytes &bad : {padded, trailing, Bytes(sig.begin(), sig.end() - 1)})
        EXPECT_EQ(GM_ERR_VERIFY, one_call_verify(k.pub, msg, bad)) << to_hex(bad);
    // A length of 0 counts as a bad signature, while a null length pointer just below counts as a
    // bad parameter.
    int len = 0;
    EXPECT_EQ(GM_ERR_VERIFY, EVP_SM2DoVerify(ctx.get(), k.pub.data(), 65, msg.data(), as_int(msg.size()),
                                             sig.data(), &len));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoVerify(ctx.get(), k.pub.data(), 65, msg.data(), as_int(msg.size()),
                                            sig.data(), nullptr));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2DoVerify(ctx.get(), nullptr, 65, msg.data(), as_int(msg.size()), sig.data(),
                                            &len));
}

// ---- one-shot SM2 ----------------------------------------------------------------

TEST(Sm2OneShot, SignRoomAndArguments) {
    Out der;
    ASSERT_EQ(0, EVP_SM2GenKey(&der.p, &der.len));
    Out pub, priv;
    ASSERT_EQ(0, EVP_SM2GetKeyFromPrivKey(der.p, der.len, &pub.p, &pub.len, &priv.p, &priv.len));
    // The library hands back the scalar in minimal form, so it has to be filled up to 32 bytes
    // first.
    Own<EVP_PKEY> peer = openssl_key(scalar32(priv.bytes()));
    Bytes msg = bytes("one-shot");
    Ctx ctx = new_ctx();
    Bytes sig(SM2_MAX_SIG_DER_LEN);

    // Unlike the stream's Final, the one-shot reads `len` as the room. 71 is refused even if this
    // signature would turn out shorter, because the rule asks for the maximum of 72.
    int len = 71;
    EXPECT_EQ(GM_ERR_BUFFER_TOOSHORT, EVP_SM2DoSign(ctx.get(), der.p, der.len, msg.data(), 8, sig.data(), &len));
    len = 72;
    ASSERT_EQ(0, EVP_SM2DoSign(ctx.get(), der.p, der.len, msg.data(), 8, sig.data(), &len));
    EXPECT_GE(len, 70);
    EXPECT_LE(len, 72);
    sig.resize(static_cast<size_t>(len));
    EXPECT_EQ(1, openssl_verify(peer.get(), msg, sig));
    EXPECT_EQ(0, one_call_verify(pub.bytes(), msg, sig));

    Bytes buf(SM2_MAX_SIG_DER_LEN);
    struct Case {
        const char *name;
        EVP_SM2_CTX *ctx;
        const unsigned char *key;
        int keylen;
        const unsigned char *msg;
        int msglen;
        unsigned char *sig;
        // Tells whether the length pointer is passed at all; false means null, not a length that
        // is too small.
        bool room;
        int expected;
    } cases[] = {
        {"no context", nullptr, der.p, der.len, msg.data(), 8, buf.data(), true, GM_ERR_PARAM},
        {"no key", ctx.get(), nullptr, der.len, msg.data(), 8, buf.data(), true, GM_ERR_PARAM},
        {"key length 0", ctx.get(), der.p, 0, msg.data(), 8, buf.data(), true, GM_ERR_PARAM},
        {"no message", ctx.get(), der.p, der.len, nullptr, 8, buf.data(), true, GM_ERR_PARAM},
        {"message length 0", ctx.get(), der.p, der.len, msg.data(), 0, buf.data(), true, GM_ERR_PARAM},
        {"no buffer", ctx.get(), der.p, der.len, msg.data(), 8, nullptr, true, GM_ERR_PARAM},
        {"no room", ctx.get(), der.p, der.len, msg.data(), 8, buf.data(), false, GM_ERR_PARAM},
        {"key not DER", ctx.get(), msg.data(), 8, msg.data(), 8, buf.data(), true, GM_ERR_SM2PRIVKEY},
    };
    for (const auto &c : cases) {
        // Set anew for each case, since the call may write to it.
        int room = 72;
        EXPECT_EQ(c.expected,
                  EVP_SM2DoSign(c.ctx, c.key, c.keylen, c.msg, c.msglen, c.sig, c.room ? &room : nullptr))
            << c.name;
    }
}

TEST(Sm2OneShot, EncryptAndDecryptWithOpenSsl) {
    Key k = random_key(), other = random_key();
    Own<EVP_PKEY> peer = openssl_key(k.d);
    std::mt19937 rng = testsupport::rng(21);
    // The key stream of SM2 encryption comes in 32-byte SM3 digests, so the sizes lie below, on
    // and above one digest, and 200 needs seven.
    for (size_t n : {1u, 31u, 32u, 33u, 200u}) {
        Bytes msg = random_bytes(rng, n);
        Out ct;
        // Each side decrypts what the other has encrypted. A mistake made in the same way by our
        // own encryption and decryption would not pass.
        ASSERT_EQ(0, EVP_SM2DoEncrypt(k.pub.data(), 65, msg.data(), as_int(n), &ct.p, &ct.len));
        Bytes plain;
        ASSERT_TRUE(openssl_decrypt(peer.get(), ct.bytes(), &plain));
        EXPECT_EQ(msg, plain);

        Bytes theirs = openssl_encrypt(peer.get(), msg);
        Out back;
        ASSERT_EQ(0, EVP_SM2DoDecrypt(k.d.data(), 32, theirs.data(), as_int(theirs.size()), &back.p, &back.len));
        EXPECT_EQ(msg, back.bytes());

        // A foreign key and a damaged ciphertext give the same code. `wrong` can be used for both
        // calls because the first leaves it null.
        Out wrong;
        EXPECT_EQ(GM_ERR_ENCRYPT,
                  EVP_SM2DoDecrypt(other.d.data(), 32, theirs.data(), as_int(theirs.size()), &wrong.p, &wrong.len));
        EXPECT_EQ(nullptr, wrong.p);
        theirs[theirs.size() - 1] ^= 1;
        EXPECT_EQ(GM_ERR_ENCRYPT,
                  EVP_SM2DoDecrypt(k.d.data(), 32, theirs.data(), as_int(theirs.size()), &wrong.p, &wrong.len));
    }
    Out none;
    Bytes off_curve = k.pub;
    off_curve[64] ^= 1;
    EXPECT_EQ(GM_ERR_ENCRYPT, EVP_SM2DoEncrypt(off_curve.data(), 65, k.d.data(), 4, &none.p, &none.len));
    // An empty message is refused, with the same code as a public key off the curve.
    EXPECT_EQ(GM_ERR_ENCRYPT, EVP_SM2DoEncrypt(k.pub.data(), 65, k.d.data(), 0, &none.p, &none.len));
    EXPECT_EQ(nullptr, none.p);
}

// Every routine that hands out a buffer refuses an output pointer that is not
// NULL, and allocates nothing.
TEST(GmOutputs, PointerNotNullIsRefused) {
    Key k = random_key();
    Bytes der = der_privkey(k);
    Out ct;
    ASSERT_EQ(0, EVP_SM2DoEncrypt(k.pub.data(), 65, k.d.data(), 4, &ct.p, &ct.len));
    // Its address stands for a buffer the caller already owns. It is not from malloc, so the
    // library must neither replace it nor free it.
    unsigned char marker = 0;
    using Call = std::function<int(unsigned char **, int *)>;
    struct Case {
        const char *name;
        // Wraps each routine so that only the output pointer and its length vary. The certificate
        // routine is given a private key: a result of GM_ERR_PARAM instead of GM_ERR_SM2CERT shows
        // that the outputs are checked before the input is decoded.
        Call call;
    } cases[] = {
        {"EVP_SM2GenKey", [](unsigned char **o, int *l) { return EVP_SM2GenKey(o, l); }},
        {"EVP_SM2DoEncrypt",
         [&](unsigned char **o, int *l) { return EVP_SM2DoEncrypt(k.pub.data(), 65, k.d.data(), 4, o, l); }},
        {"EVP_SM2DoDecrypt", [&](unsigned char **o, int *l) { return EVP_SM2DoDecrypt(k.d.data(), 32, ct.p, ct.len, o, l); }},
        {"EVP_SM2GetPublicKeyFromPubKey",
         [&](unsigned char **o, int *l) { return EVP_SM2GetPublicKeyFromPubKey(der.data(), as_int(der.size()), o, l); }},
        {"EVP_SM2GetPublicKeyFromCert",
         [&](unsigned char **o, int *l) { return EVP_SM2GetPublicKeyFromCert(der.data(), as_int(der.size()), o, l); }},
        {"EVP_SM2GetKeyFromPrivKey, public",
         [&](unsigned char **o, int *l) {
             // The other output is valid in this call. It must still be null afterwards, so both
             // pointers have to be checked before either buffer is allocated.
             unsigned char *priv = nullptr;
             int n = 0;
             int rc = EVP_SM2GetKeyFromPrivKey(der.data(), as_int(der.size()), o, l, &priv, &n);
             EXPECT_EQ(nullptr, priv);
             return rc;
         }},
        {"EVP_SM2GetKeyFromPrivKey, private",
         [&](unsigned char **o, int *l) {
             unsigned char *pub = nullptr;
             int n = 0;
             int rc = EVP_SM2GetKeyFromPrivKey(der.data(), as_int(der.size()), &pub, &n, o, l);
             EXPECT_EQ(nullptr, pub);
             return rc;
         }},
    };
    for (const auto &c : cases) {
        unsigned char *out = &marker;
        // A value no routine would report, so an untouched length can be recognised.
        int len = -7;
        EXPECT_EQ(GM_ERR_PARAM, c.call(&out, &len)) << c.name;
        EXPECT_EQ(&marker, out) << c.name;
        EXPECT_EQ(-7, len) << c.name;
        out = nullptr;
        EXPECT_EQ(GM_ERR_PARAM, c.call(nullptr, &len)) << c.name;
        EXPECT_EQ(GM_ERR_PARAM, c.call(&out, nullptr)) << c.name;
        EXPECT_EQ(nullptr, out) << c.name;
    }
}

// ---- key routines --------------------------------------------------------------------

// DER SM2_PRIVKEY with x || y written the way older writers wrote a BIT
// STRING: trailing zero octets dropped, unused bits counted from the last
// non-zero octet.
Bytes old_rule_privkey(const Bytes &d, const Bytes &xy) {
    Bytes bits = xy;
    while (!bits.empty() && bits.back() == 0) bits.pop_back();
    // Counts the zero bits at the low end of the last octet: 0x50 takes four shifts to reach 0x05,
    // so 4 bits are unused. The loop needs a non-zero octet to stop, which means `xy` must not be
    // all zeros.
    unsigned char unused = 0;
    for (unsigned char last = bits.back(); !(last & 1); last >>= 1) ++unused;
    // The version, INTEGER 1, then the scalar as an OCTET STRING, octet for octet. Callers use
    // this to pass scalars that are empty, short or 33 octets long.
    Bytes body = {0x02, 0x01, 0x01, 0x04, static_cast<unsigned char>(d.size())};
    body.insert(body.end(), d.begin(), d.end());
    body.push_back(0x03);
    // The count of unused bits is itself an octet of the BIT STRING, hence the + 1.
    body.push_back(static_cast<unsigned char>(bits.size() + 1));
    body.push_back(unused);
    body.insert(body.end(), bits.begin(), bits.end());
    // One length octet is enough: with a 33-octet scalar and a full point, the body has 3 + 35 +
    // 67 = 105 octets, below the limit of 128.
    Bytes der = {0x30, static_cast<unsigned char>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

// The key parts of a DER SM2_PRIVKEY, and a signature made with it checked
// by OpenSSL.
void expect_key_parts(const Bytes &der, const Key &k, const Bytes &stored_priv) {
    // `stored_priv` is separate from the key's scalar because the library returns the octets as
    // they stand in the record, minimal or with leading zeros, without filling them up.
    Out pub, priv;
    ASSERT_EQ(0, EVP_SM2GetKeyFromPrivKey(der.data(), as_int(der.size()), &pub.p, &pub.len, &priv.p, &priv.len));
    EXPECT_EQ(k.pub, pub.bytes());
    EXPECT_EQ(stored_priv, priv.bytes());
    Ctx ctx = new_ctx();
    Bytes msg = bytes("key parts"), sig(SM2_MAX_SIG_DER_LEN);
    int len = as_int(sig.size());
    ASSERT_EQ(0, EVP_SM2DoSign(ctx.get(), der.data(), as_int(der.size()), msg.data(), as_int(msg.size()), sig.data(),
                               &len));
    sig.resize(static_cast<size_t>(len));
    // The checking key is built from the expected scalar and not from `der`, so a scalar misread
    // from the record would show as a bad signature.
    Own<EVP_PKEY> peer = openssl_key(k.d);
    EXPECT_EQ(1, openssl_verify(peer.get(), msg, sig));
}

TEST(Sm2Keys, GeneratedKeysReadBack) {
    for (int i = 0; i < testsupport::sweep_size(4); ++i) {
        Out der;
        ASSERT_EQ(0, EVP_SM2GenKey(&der.p, &der.len));
        const unsigned char *p = der.p;
        Own<SM2_PRIVKEY> rec(d2i_SM2_PRIVKEY(nullptr, &p, der.len));
        ASSERT_TRUE(rec);
        // The decoder moves `p` behind what it has read. Ending exactly at der.len shows that the
        // reported length has no bytes to spare.
        EXPECT_EQ(der.p + der.len, p);
        EXPECT_EQ(1, ASN1_INTEGER_get(rec->version));
        Bytes d(ASN1_STRING_get0_data(rec->priv_key), ASN1_STRING_get0_data(rec->priv_key) + ASN1_STRING_length(rec->priv_key));
        ASSERT_FALSE(d.empty());
        EXPECT_NE(0, d[0]) << "scalar not in minimal form";
        // The point is computed again from the stored scalar, so the comparison below also proves
        // that the two halves of the generated record belong together.
        Key k = key_of(scalar32(d));
        // The record holds x || y without the 04 marker. No trailing zero octets may have been
        // dropped.
        EXPECT_EQ(64, ASN1_STRING_length(rec->pub_key));
        expect_key_parts(der.bytes(), k, d);
    }
}

TEST(Sm2Keys, TrailingZeroKeysRoundTrip) {
    for (const char *hex : {kTwoTrailingZeros, kTrailingZeroKey, kShortScalar}) {
        SCOPED_TRACE(hex);
        Key k = key_of(from_hex(hex));
        Bytes minimal = k.d;
        while (minimal.front() == 0) minimal.erase(minimal.begin());
        // For kShortScalar the record holds 31 octets, and the signature made from it must still
        // match the full scalar.
        expect_key_parts(der_privkey(k), k, minimal);
    }
    // pub[63] is the last octet but one of y. This guards the constant itself: without the zero
    // there, the round trip would prove nothing about trailing zeros.
    EXPECT_EQ(0, key_of(from_hex(kTwoTrailingZeros)).pub[63]);
}

TEST(Sm2Keys, OldBitStringFormIsPaddedBack) {
    for (const char *hex : {kTwoTrailingZeros, kTrailingZeroKey}) {
        SCOPED_TRACE(hex);
        Key k = key_of(from_hex(hex));
        // The 04 marker is removed first, as the record has room only for the coordinates.
        Bytes der = old_rule_privkey(k.d, Bytes(k.pub.begin() + 1, k.pub.end()));
        const unsigned char *p = der.data();
        Own<SM2_PRIVKEY> rec(d2i_SM2_PRIVKEY(nullptr, &p, as_int(der.size())));
        ASSERT_TRUE(rec);
        // Makes sure the decoded string really is short. kTwoTrailingZeros comes to 62 octets, and
        // the reader has to add the two zeros again.
        ASSERT_LT(ASN1_STRING_length(rec->pub_key), 64);
        expect_key_parts(der, k, k.d);
    }
}

TEST(Sm2Keys, UndecodablePrivateKeys) {
    Key k = key_of(from_hex(kTrailingZeroKey));
    Bytes good = der_privkey(k);
    // Well-formed DER whose scalar has no octets at all. It decodes, so the refusal has to come
    // from a check of the content.
    Bytes empty_scalar = old_rule_privkey(Bytes(), Bytes(k.pub.begin() + 1, k.pub.end()));
    for (const Bytes &bad : {Bytes(good.begin(), good.end() - 1), Bytes{0x30, 0x00}, empty_scalar, bytes("text")}) {
        Out pub, priv;
        EXPECT_EQ(GM_ERR_SM2PRIVKEY,
                  EVP_SM2GetKeyFromPrivKey(bad.data(), as_int(bad.size()), &pub.p, &pub.len, &priv.p, &priv.len))
            << to_hex(bad);
        EXPECT_EQ(nullptr, pub.p);
        EXPECT_EQ(nullptr, priv.p);
    }
    Out pub, priv;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2GetKeyFromPrivKey(nullptr, 10, &pub.p, &pub.len, &priv.p, &priv.len));
    // Length 0 is a bad parameter, whereas the undecodable inputs above, which do have octets, are
    // reported as a bad private key.
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2GetKeyFromPrivKey(good.data(), 0, &pub.p, &pub.len, &priv.p, &priv.len));
}

// ---- private-key range ----------------------------------------------------------

struct ScalarCase {
    const char *name;
    Bytes d;      // the octets given
    // The upper end is n-2 and not n-1 because SM2 signing divides by 1 + d modulo n. For d = n-1
    // that is n, which is zero, and there is no inverse.
    bool usable;  // read as a number, in [1, n-2]
};

std::vector<ScalarCase> scalar_cases() {
    Own<EC_GROUP> g(get_sm2_group_256());
    auto n_plus = [&](int delta) {
        Own<BIGNUM> v(BN_dup(EC_GROUP_get0_order(g.get())));
        // The OpenSSL word functions take an unsigned amount, so a negative delta becomes a
        // subtraction.
        EXPECT_EQ(1, delta < 0 ? BN_sub_word(v.get(), static_cast<BN_ULONG>(-delta))
                               : BN_add_word(v.get(), static_cast<BN_ULONG>(delta)));
        return bn_bytes(v.get(), 32);
    };
    auto prefixed = [](unsigned char first, const Bytes &rest) {
        // Puts one octet in front of a 32-octet number. With 0 the value stays the same and is
        // usable. With 1 it grows by 2^256, and a reader that kept only the last 32 octets would
        // wrongly see n - 2.
        Bytes b(1 + rest.size(), first);
        std::copy(rest.begin(), rest.end(), b.begin() + 1);
        return b;
    };
    Bytes one(32, 0);
    one[31] = 1;
    return {
        {"0", Bytes(32, 0), false},
        {"1", one, true},
        {"1 in one octet", Bytes{1}, true},
        {"n - 2", n_plus(-2), true},
        {"n - 2 after a zero octet (33 octets)", prefixed(0, n_plus(-2)), true},
        {"n - 1", n_plus(-1), false},
        {"n", n_plus(0), false},
        {"n + 1", n_plus(1), false},
        {"2^256 - 1", Bytes(32, 0xFF), false},
        {"33 octets, 2^256 + n - 2", prefixed(1, n_plus(-2)), false},
    };
}

// [d mod n]G for a usable scalar; for the others a valid key that they
// would be used with.
Bytes public_for(const ScalarCase &c, const Key &fallback) {
    // An unusable scalar is paired with a sound public key, so that a refusal can only be due to
    // the scalar.
    if (!c.usable) return fallback.pub;
    Own<EC_GROUP> g(get_sm2_group_256());
    Own<BIGNUM> d(BN_bin2bn(c.d.data(), as_int(c.d.size()), nullptr));
    return mul_g(g.get(), d.get());
}

// Gives each scalar to the four ways a private key enters the library: sign Init, the EC_KEY
// builder, the DER record and decryption. They have to draw the line at the same place, each with
// its own error code.
TEST(Sm2PrivateKeyRange, EveryKeyBuilderRefusesScalarsOutsideOneToNMinusTwo) {
    const Key other = random_key();
    const Bytes msg = bytes("signed with an edge scalar");
    for (const ScalarCase &c : scalar_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes pub = public_for(c, other);
        const int dlen = as_int(c.d.size());

        // Key octets: -4, and the context keeps the key it had.
        Ctx ctx = new_ctx();
        ASSERT_EQ(0, EVP_SM2DoSignInit(ctx.get(), other.pub.data(), 65, other.d.data(), 32));
        // The message is already hashed under the first key. If the next Init is refused, Final
        // can sign straight away with that key.
        ASSERT_EQ(0, EVP_SM2DoSignUpdate(ctx.get(), msg.data(), as_int(msg.size())));
        const int init = EVP_SM2DoSignInit(ctx.get(), pub.data(), 65, c.d.data(), dlen);
        EXPECT_EQ(c.usable ? 0 : GM_ERR_BN_NEW, init);
        // A successful Init starts a new digest, so the message has to be fed again. After a
        // refused one, feeding it again would hash it twice.
        if (init == 0) {
            ASSERT_EQ(0, EVP_SM2DoSignUpdate(ctx.get(), msg.data(), as_int(msg.size())));
        }
        Bytes sig(SM2_MAX_SIG_DER_LEN);
        int len = 0;
        ASSERT_EQ(0, EVP_SM2DoSignFinal(ctx.get(), sig.data(), &len));
        sig.resize(static_cast<size_t>(len));
        // The key that verifies tells which private key the context held: the new one if the
        // scalar was usable, otherwise the one it had.
        EXPECT_EQ(0, one_call_verify(c.usable ? pub : other.pub, msg, sig));

        // The EC_KEY builder: NULL.
        Own<EC_KEY> key(EVP_BinKey2EcKey(pub.data(), 65, c.d.data(), dlen));
        EXPECT_EQ(c.usable, key != nullptr);
        if (key) {
            // Takes the last 32 octets and fills up shorter scalars: the 33-octet n - 2 loses its
            // leading zero, and the single octet 1 gets 31 zeros in front.
            EXPECT_EQ(scalar32(Bytes(c.d.end() - std::min(32, dlen), c.d.end())), key_priv(key.get()));
        }

        // A DER SM2_PRIVKEY: -102, nothing written.
        const Bytes der = old_rule_privkey(c.d, Bytes(pub.begin() + 1, pub.end()));
        // The filling shows whether a refused call wrote anything to the signature buffer.
        Bytes oneshot(SM2_MAX_SIG_DER_LEN, 0xAA);
        len = as_int(oneshot.size());
        const int rc = EVP_SM2DoSign(ctx.get(), der.data(), as_int(der.size()), msg.data(), as_int(msg.size()),
                                     oneshot.data(), &len);
        EXPECT_EQ(c.usable ? 0 : GM_ERR_SM2PRIVKEY, rc);
        if (rc == 0) {
            oneshot.resize(static_cast<size_t>(len));
            EXPECT_EQ(0, one_call_verify(pub, msg, oneshot));
        } else {
            EXPECT_EQ(Bytes(SM2_MAX_SIG_DER_LEN, 0xAA), oneshot);
        }

        // Decryption with the scalar: -12, no plaintext.
        Out ct, plain;
        ASSERT_EQ(0, EVP_SM2DoEncrypt(pub.data(), 65, msg.data(), as_int(msg.size()), &ct.p, &ct.len));
        EXPECT_EQ(c.usable ? 0 : GM_ERR_ENCRYPT, EVP_SM2DoDecrypt(c.d.data(), dlen, ct.p, ct.len, &plain.p, &plain.len));
        // After a refusal the output is still null and bytes() returns an empty vector, so one
        // comparison serves both outcomes.
        EXPECT_EQ(c.usable ? msg : Bytes(), plain.bytes());
    }
}

TEST(Sm2Keys, PublicKeyFromOpenSslSubjectPublicKeyInfo) {
    for (int i = 0; i < 3; ++i) {
        // The first round always takes the key whose y ends in two zero bytes, where a BIT STRING
        // could lose octets. The others are random.
        Key k = i == 0 ? key_of(from_hex(kTwoTrailingZeros)) : random_key();
        Own<EVP_PKEY> peer = openssl_key(k.d);
        Bytes der = openssl_spki(peer.get());
        Out pub;
        ASSERT_EQ(0, EVP_SM2GetPublicKeyFromPubKey(der.data(), as_int(der.size()), &pub.p, &pub.len));
        EXPECT_EQ(k.pub, pub.bytes());
        Out none;
        // One octet short of the structure's end must fail, and so must a bare 65-octet point
        // without the DER around it. `none` stays null and can be used for both.
        EXPECT_EQ(GM_ERR_SM2PUBKEY, EVP_SM2GetPublicKeyFromPubKey(der.data(), as_int(der.size()) - 1, &none.p, &none.len));
        EXPECT_EQ(GM_ERR_SM2PUBKEY, EVP_SM2GetPublicKeyFromPubKey(k.pub.data(), 65, &none.p, &none.len));
        EXPECT_EQ(nullptr, none.p);
    }
}

TEST(Sm2Keys, OpenSslPkcs8InnerKeyDecodes) {
    Key k = key_of(from_hex(kShortScalar));
    Own<EVP_PKEY> peer = openssl_key(k.d);
    PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(peer.get());
    ASSERT_NE(nullptr, p8);
    const unsigned char *inner = nullptr;
    int inner_len = 0;
    // `inner` points into p8 and is not a copy, so p8 must outlive the decoding below.
    ASSERT_EQ(1, PKCS8_pkey_get0(nullptr, &inner, &inner_len, nullptr, p8));
    const unsigned char *p = inner;
    Own<SM2_PRIVKEY_P8> rec(d2i_SM2_PRIVKEY_P8(nullptr, &p, inner_len));
    // Freed before the result is checked, because a failing ASSERT returns from the test at once.
    PKCS8_PRIV_KEY_INFO_free(p8);
    ASSERT_TRUE(rec);
    EXPECT_EQ(1, ASN1_INTEGER_get(rec->version));
    Bytes d(ASN1_STRING_get0_data(rec->priv_key), ASN1_STRING_get0_data(rec->priv_key) + ASN1_STRING_length(rec->priv_key));
    // OpenSSL writes the scalar at its full 32 octets with the zero in front, unlike the minimal
    // form in the library's own record.
    EXPECT_EQ(k.d, d);
    ASSERT_NE(nullptr, rec->pub_key);
    Bytes pub(ASN1_STRING_get0_data(rec->pub_key), ASN1_STRING_get0_data(rec->pub_key) + ASN1_STRING_length(rec->pub_key));
    // In this record the BIT STRING has the whole encoding, 04 included.
    EXPECT_EQ(k.pub, pub);
}

TEST(Sm2Keys, PublicKeyFromOpenSslCertificate) {
    Key k = key_of(from_hex(kLeadingZeroX));
    Own<EVP_PKEY> peer = openssl_key(k.d);
    Bytes cert = openssl_certificate(peer.get());
    Out pub;
    ASSERT_EQ(0, EVP_SM2GetPublicKeyFromCert(cert.data(), as_int(cert.size()), &pub.p, &pub.len));
    EXPECT_EQ(k.pub, pub.bytes());
    Bytes msg = bytes("signed by the certificate's owner");
    // Verifies with the extracted key, not with the one the test started from.
    EXPECT_EQ(0, one_call_verify(pub.bytes(), msg, openssl_sign(peer.get(), msg)));

    // Half a certificate is cut off in the middle. The public-key structure is valid DER but of
    // the wrong type, and both are reported as a bad certificate.
    for (const Bytes &bad : {Bytes(cert.begin(), cert.begin() + cert.size() / 2), openssl_spki(peer.get())}) {
        Out none;
        EXPECT_EQ(GM_ERR_SM2CERT, EVP_SM2GetPublicKeyFromCert(bad.data(), as_int(bad.size()), &none.p, &none.len));
        EXPECT_EQ(nullptr, none.p);
    }
    Out none;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM2GetPublicKeyFromCert(nullptr, 10, &none.p, &none.len));
    EXPECT_EQ(0, X509_SM2Cert_verify());
}

TEST(Sm2Keys, BinKeyToEcKey) {
    Key k = key_of(from_hex(kShortScalar));
    // No private key is allowed here and gives an EC_KEY that can only verify. A valid pointer
    // with length 0, as below, means the same.
    Own<EC_KEY> pub_only(EVP_BinKey2EcKey(k.pub.data(), 65, nullptr, 0));
    ASSERT_TRUE(pub_only);
    EXPECT_EQ(k.pub, key_pub(pub_only.get()));
    EXPECT_EQ(nullptr, EC_KEY_get0_private_key(pub_only.get()));
    Own<EC_KEY> empty_priv(EVP_BinKey2EcKey(k.pub.data(), 65, k.d.data(), 0));
    ASSERT_TRUE(empty_priv);
    EXPECT_EQ(nullptr, EC_KEY_get0_private_key(empty_priv.get()));

    // Leaves out the zero in front of the scalar and passes 31 octets. The key must come out as
    // the same number.
    Own<EC_KEY> pair(EVP_BinKey2EcKey(k.pub.data(), 65, k.d.data() + 1, 31));
    ASSERT_TRUE(pair);
    EXPECT_EQ(k.d, key_priv(pair.get()));
    Own<EC_GROUP> g(get_sm2_group_256());
    // EC_GROUP_cmp returns 0 for equal groups, so the built key lies on the library's SM2 curve.
    EXPECT_EQ(0, EC_GROUP_cmp(g.get(), EC_KEY_get0_group(pair.get()), nullptr));

    Bytes off_curve = k.pub;
    off_curve[64] ^= 1;
    EXPECT_EQ(nullptr, EVP_BinKey2EcKey(off_curve.data(), 65, nullptr, 0));
    EXPECT_EQ(nullptr, EVP_BinKey2EcKey(nullptr, 65, nullptr, 0));
    EXPECT_EQ(nullptr, EVP_BinKey2EcKey(k.pub.data(), 0, nullptr, 0));
}

// ---- SM3 digest ------------------------------------------------------------------

TEST(Sm3Digest, MatchesOpenSslInPieces) {
    std::mt19937 rng = testsupport::rng(22);
    Bytes msg = random_bytes(rng, 300);
    sm3_hash_context ctx;
    std::memset(&ctx, 0x5A, sizeof ctx);  // Init clears whatever was there
    // SM3 works on 64-byte blocks. 13 never lines up with them, 64 always does, and 300 arrives in
    // one call. The context goes from Final back to Init in every round.
    for (size_t piece : {1u, 13u, 64u, 300u}) {
        ASSERT_EQ(0, EVP_SM3DigestInit(&ctx));
        for (size_t at = 0; at < msg.size(); at += piece)
            ASSERT_EQ(0, EVP_SM3DigestUpdate(&ctx, msg.data() + at, as_int(std::min(piece, msg.size() - at))));
        Bytes out(32);
        int len = 0;
        ASSERT_EQ(0, EVP_SM3DigestFinal(&ctx, out.data(), &len));
        EXPECT_EQ(32, len);
        EXPECT_EQ(sm3_of(msg), out) << "pieces of " << piece;
    }
    // The digest length is fixed, and asking for it with a null context is allowed.
    EXPECT_EQ(32, EVP_SM3DigestLen(nullptr));
}

TEST(Sm3Digest, RefusedArguments) {
    sm3_hash_context ctx;
    ASSERT_EQ(0, EVP_SM3DigestInit(&ctx));
    unsigned char out[32];
    int len = 0;
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM3DigestInit(nullptr));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM3DigestUpdate(nullptr, out, 1));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM3DigestUpdate(&ctx, out, -1));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM3DigestUpdate(&ctx, nullptr, 1));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM3DigestFinal(&ctx, out, nullptr));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM3DigestFinal(&ctx, nullptr, &len));
    EXPECT_EQ(GM_ERR_PARAM, EVP_SM3DigestFinal(nullptr, out, &len));
    // The refusals left the context alone: it still hashes the empty input.
    ASSERT_EQ(0, EVP_SM3DigestFinal(&ctx, out, &len));
    EXPECT_EQ(sm3_of(Bytes()), Bytes(out, out + 32));
}

// ---- file routines -------------------------------------------------------------------

class GmFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A TMPDIR that is set but empty counts as not set. Otherwise the directory would be made
        // in the root of the file system.
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gm_files_XXXXXX";
        // mkdtemp replaces the X characters in the buffer it is given, so it needs a writable copy
        // ending in a zero byte. The name it leaves there is the directory's.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(nullptr, mkdtemp(buf.data()));
        dir_ = buf.data();
    }
    // Only "data" is removed, and rmdir fails on a directory that isn't empty. A test that creates
    // another file has to delete it itself.
    void TearDown() override {
        unlink(path("data").c_str());
        rmdir(dir_.c_str());
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(GmFiles, WriteReadAndSize) {
    std::mt19937 rng = testsupport::rng(23);
    Bytes data = random_bytes(rng, 100);
    // A zero byte early in the data would cut the content short if any routine treated it as a
    // string.
    data[10] = 0;  // binary content, not text
    std::string file = path("data");
    ASSERT_EQ(100, EVP_SM2WriteFile(file.c_str(), data.data(), 100));
    EXPECT_EQ(100, EVP_GetFileSize(file.c_str()));
    // With a null buffer the function reports the size of the file, so a caller can ask first and
    // allocate afterwards.
    EXPECT_EQ(100, EVP_ReadFileContent(file.c_str(), nullptr, 0));

    Bytes buf(200, 0xEE);
    // With a smaller buffer it reads what fits and returns that count, not the size of the file.
    // The byte behind stays untouched.
    EXPECT_EQ(40, EVP_ReadFileContent(file.c_str(), buf.data(), 40));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 40), Bytes(buf.begin(), buf.begin() + 40));
    EXPECT_EQ(0xEE, buf[40]);
    EXPECT_EQ(100, EVP_ReadFileContent(file.c_str(), buf.data(), 200));
    EXPECT_EQ(data, Bytes(buf.begin(), buf.begin() + 100));
    // A buffer with length 0 reads nothing and returns 0; only a null buffer asks for the size.
    EXPECT_EQ(0, EVP_ReadFileContent(file.c_str(), buf.data(), 0));

    // Rewriting truncates.
    ASSERT_EQ(3, EVP_SM2WriteFile(file.c_str(), data.data(), 3));
    EXPECT_EQ(3, EVP_GetFileSize(file.c_str()));
    // Writing nothing still empties the file, and the 0 returned is the number of bytes written
    // and not an error.
    ASSERT_EQ(0, EVP_SM2WriteFile(file.c_str(), data.data(), 0));
    EXPECT_EQ(0, EVP_GetFileSize(file.c_str()));
}

TEST_F(GmFiles, Failures) {
    // The second path fails because its parent directories don't exist, and writing must not
    // create them.
    std::string missing = path("missing"), in_missing_dir = path("no/such/file");
    unsigned char buf[8];
    EXPECT_EQ(-1, EVP_GetFileSize(missing.c_str()));
    EXPECT_EQ(-1, EVP_GetFileSize(nullptr));
    EXPECT_EQ(-1, EVP_ReadFileContent(missing.c_str(), nullptr, 0));
    EXPECT_EQ(-1, EVP_ReadFileContent(missing.c_str(), buf, 8));
    // A directory exists as a path but can't be read as a file, and must give -1 like a missing
    // one.
    EXPECT_EQ(-1, EVP_ReadFileContent(dir_.c_str(), buf, 8));
    EXPECT_EQ(-1, EVP_SM2WriteFile(in_missing_dir.c_str(), buf, 8));
    EXPECT_EQ(-1, EVP_SM2WriteFile(path("data").c_str(), nullptr, 8));
    EXPECT_EQ(-1, EVP_SM2WriteFile(path("data").c_str(), buf, -1));
    // The refused writes above must not have created the file, since arguments are to be checked
    // before it is opened. This has to run before the successful write below.
    EXPECT_EQ(-1, EVP_GetFileSize(path("data").c_str()));
    std::string file = path("data");
    ASSERT_EQ(8, EVP_SM2WriteFile(file.c_str(), buf, 8));
    // The file exists and can be read by now, so the -1 can only be due to the negative length.
    EXPECT_EQ(-1, EVP_ReadFileContent(file.c_str(), buf, -1));
}

}  // namespace
