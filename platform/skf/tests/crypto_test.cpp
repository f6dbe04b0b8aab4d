// Keys, signatures, digests with Z, SM2 encryption, session keys, SM4 and
// the enveloped key import, each checked against OpenSSL 3.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "skf_fixture.h"
#include "test_seed.h"

namespace skftest {
namespace {

// Base of the tests below: every test starts with a logged-in session in ses. The helpers read ses
// at each call, so a test that resets the device assigns a new session to it before using them
// again.
class SkfKeys : public SkfTest {
protected:
    Session ses;
    void SetUp() override {
        SkfTest::SetUp();
        ses = open_session();
    }
    // Returns an empty value when the export fails; callers that care about the reason pass rc.
    Bytes export_pub(BOOL sign, ULONG *rc = nullptr) {
        ECCPUBLICKEYBLOB blob;
        ULONG len = sizeof blob;
        ULONG r = d.ExportPublicKey(ses.con, sign, reinterpret_cast<BYTE *>(&blob), &len);
        if (rc) *rc = r;
        return r == SAR_OK ? pub_of(blob) : Bytes();
    }
    ULONG sign(const Bytes &e, ECCSIGNATUREBLOB *sig) {
        // The 0xee fill shows whether the device wrote the whole structure: zero upper halves seen
        // later must have come from the device, not from the test.
        std::memset(sig, 0xee, sizeof *sig);
        return d.ECCSignData(ses.con, const_cast<uint8_t *>(e.data()),
                             static_cast<ULONG>(e.size()), sig);
    }
    // One full run from Init to CloseHandle. The buffer is far larger than a digest, so the length
    // of the result is the one the device reported. A null pub leaves Z out.
    Bytes digest(const ECCPUBLICKEYBLOB *pub, const std::string &id, const Bytes &m) {
        HANDLE h = nullptr;
        EXPECT_EQ(SAR_OK, d.DigestInit(ses.dev, SGD_SM3, const_cast<ECCPUBLICKEYBLOB *>(pub),
                                       reinterpret_cast<unsigned char *>(const_cast<char *>(id.data())),
                                       static_cast<ULONG>(id.size()), &h));
        EXPECT_EQ(SAR_OK, d.DigestUpdate(h, const_cast<uint8_t *>(m.data()),
                                         static_cast<ULONG>(m.size())));
        Bytes out(128);
        ULONG len = 128;
        EXPECT_EQ(SAR_OK, d.DigestFinal(h, out.data(), &len));
        EXPECT_EQ(SAR_OK, d.CloseHandle(h));
        out.resize(len);
        return out;
    }
};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// -- key pairs ---------------------------------------------------------------

TEST_F(SkfKeys, GenerateAcceptsTheSm2FamilyAndAlwaysMakesTheSigningPair) {
    struct Case {
        ULONG alg, rc;
    } cases[] = {{SGD_SM2_1, SAR_OK},           {SGD_SM2_2, SAR_OK},
                 {SGD_SM2_3, SAR_OK},           {SGD_SM2_KEYPAIR, SAR_OK},
                 {SGD_SM4_ECB, SAR_NOTSUPPORTYETERR}, {0, SAR_NOTSUPPORTYETERR}};
    // Empty at first, so the first comparison passes; later it holds the previous key and catches
    // a generator that repeats itself.
    Bytes last;
    for (const Case &c : cases) {
        ECCPUBLICKEYBLOB blob;
        EXPECT_EQ(c.rc, d.GenECCKeyPair(ses.con, c.alg, &blob)) << std::hex << c.alg;
        if (c.rc != SAR_OK) continue;
        EXPECT_EQ(256u, blob.BitLen);
        // Coordinates are 64-byte fields with the 256-bit value right-aligned, so the first 32
        // bytes must be zero.
        EXPECT_EQ(Bytes(32, 0), Bytes(blob.XCoordinate, blob.XCoordinate + 32));
        Bytes pub = pub_of(blob);
        EXPECT_NE(last, pub);
        // Each generation replaces the signing pair, so the export has to follow the newest one.
        EXPECT_EQ(pub, export_pub(TRUE));
        last = pub;
    }
    ULONG rc;
    // After four successful generations the encryption slot must still be empty.
    export_pub(FALSE, &rc);
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, rc);
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.GenECCKeyPair(ses.con, SGD_SM2_1, nullptr));
}

TEST_F(SkfKeys, ExportPublicKeySlotsAndSizes) {
    // Two different pairs, so that a mix-up of the slots would be seen.
    Sm2Key sign, enc;
    install(sign, true);
    install(enc, false);
    EXPECT_EQ(sign.pub, export_pub(TRUE));
    EXPECT_EQ(enc.pub, export_pub(FALSE));
    ULONG len = 0;
    EXPECT_EQ(SAR_OK, d.ExportPublicKey(ses.con, TRUE, nullptr, &len));
    // 4 bytes of bit length and two 64-byte coordinates: 4 + 64 + 64 = 132.
    EXPECT_EQ(132u, len);
    // The pattern proves that the call with 131 bytes of room writes nothing, not even a part of
    // the blob.
    Bytes buf(132, 0x5a);
    len = 131;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, d.ExportPublicKey(ses.con, TRUE, buf.data(), &len));
    EXPECT_EQ(132u, len);
    EXPECT_EQ(Bytes(132, 0x5a), buf);
    // No login is needed to read a public key.
    Session anon = open_session(false);
    len = 132;
    EXPECT_EQ(SAR_OK, d.ExportPublicKey(anon.con, FALSE, buf.data(), &len));
}

TEST_F(SkfKeys, InstallControlRefusesBadKeys) {
    // Valid private keys run from 1 to n - 2, so the values around both ends are tried.
    Bytes zero(32, 0), order = sm2_order();
    EXPECT_EQ(-1, d.skfdev_install_key_pair("app", "con", TRUE, zero.data(), 32));
    EXPECT_EQ(-1, d.skfdev_install_key_pair("app", "con", TRUE, order.data(), 32));
    // SM2 signing divides by 1 + d, which is n and so 0 modulo n for this value. The last byte of
    // n is 0x23, so taking 1 away twice needs no borrow.
    order[31] -= 1;  // n - 1: 1 + d is not invertible
    EXPECT_EQ(-1, d.skfdev_install_key_pair("app", "con", TRUE, order.data(), 32));
    order[31] -= 1;  // n - 2
    EXPECT_EQ(0, d.skfdev_install_key_pair("app", "con", TRUE, order.data(), 32));
    // The key is now one that was just accepted, so the refusals that follow come from the
    // application name, the container name and the length.
    EXPECT_EQ(-1, d.skfdev_install_key_pair("app", "nope", TRUE, order.data(), 32));
    EXPECT_EQ(-1, d.skfdev_install_key_pair("nope", "con", TRUE, order.data(), 32));
    EXPECT_EQ(-1, d.skfdev_install_key_pair("app", "con", TRUE, order.data(), 31));
}

// -- signatures --------------------------------------------------------------

TEST_F(SkfKeys, SignsTheDigestAsItStands) {
    Sm2Key key;
    install(key, true);
    // The digest is made in the test and verified as such: a device that hashed its input once
    // more would fail the check below.
    Bytes e = sm3(bytes("message"));
    ECCSIGNATUREBLOB sig;
    ASSERT_EQ(SAR_OK, sign(e, &sig));
    EXPECT_EQ(Bytes(32, 0), Bytes(sig.r, sig.r + 32));
    EXPECT_EQ(Bytes(32, 0), Bytes(sig.s, sig.s + 32));
    EXPECT_TRUE(verify_digest(key.pub, e, sig));
    ECCSIGNATUREBLOB again;
    ASSERT_EQ(SAR_OK, sign(e, &again));
    // The two 64-byte r fields must differ although key and digest are the same; a repeated random
    // value in SM2 gives away the private key.
    EXPECT_NE(0, std::memcmp(sig.r, again.r, 64));  // a fresh random value each time

    // The calls are stored as functions because one of them needs a session of its own. Each
    // differs from the good call above in one respect.
    struct Case {
        const char *what;
        std::function<ULONG()> call;
        ULONG rc;
    } cases[] = {
        {"31 bytes", [&] { return sign(Bytes(31, 1), &sig); }, SAR_INDATALENERR},
        {"33 bytes", [&] { return sign(Bytes(33, 1), &sig); }, SAR_INDATALENERR},
        {"NULL data", [&] { return d.ECCSignData(ses.con, nullptr, 32, &sig); },
         SAR_INVALIDPARAMERR},
        {"no login", [&] {
             // The container still has its signing key, so the missing login is the sole reason
             // for the refusal.
             Session anon = open_session(false);
             return d.ECCSignData(anon.con, e.data(), 32, &sig);
         }, SAR_USER_NOT_LOGGED_IN},
    };
    for (const Case &c : cases) EXPECT_EQ(c.rc, c.call()) << c.what;

    // The reset drops the installed key. The new session is logged in, which leaves the empty slot
    // as the reason for the refusal.
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_PROVISIONED));
    ses = open_session();
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, sign(e, &sig));
}

TEST_F(SkfKeys, ZPrefixedDigestAndSignatureMatchOpenSsl) {
    Sm2Key key;
    install(key, true);
    ECCPUBLICKEYBLOB blob = key.blob();
    // No data, less than one 64-byte SM3 block, and many blocks.
    for (const Bytes &m : {Bytes(), bytes("abc"), Bytes(1000, 0x61)}) {
        Bytes z = z_value(key.pub, kId);
        Bytes e = digest(&blob, kId, m);
        // The digest is compared before it is signed, so a failure tells a wrong Z or hash apart
        // from a wrong signature.
        ASSERT_EQ(sm3(cat({z, m})), e);
        ECCSIGNATUREBLOB sig;
        ASSERT_EQ(SAR_OK, sign(e, &sig));
        EXPECT_TRUE(verify_message(key.pub, m, kId, sig));
        // One changed character in the ID changes Z and so the digest, which shows that the
        // identity really is bound into the signature.
        EXPECT_FALSE(verify_message(key.pub, m, "1234567812345679", sig));
    }
    // Another identity, and no key at all.
    EXPECT_EQ(sm3(cat({z_value(key.pub, "ALICE123@YAHOO.COM"), bytes("m")})),
              digest(&blob, "ALICE123@YAHOO.COM", bytes("m")));
    EXPECT_EQ(sm3(bytes("abc")), digest(nullptr, "", bytes("abc")));
    EXPECT_EQ(sm3(bytes("abc")), digest(nullptr, kId, bytes("abc")));  // ID without key unused
}

TEST_F(SkfKeys, DigestCallRules) {
    HANDLE h = nullptr;
    ECCPUBLICKEYBLOB off = Sm2Key().blob();
    // For a given X the curve has only Y and p - Y, so a flipped bit in Y leaves it.
    off.YCoordinate[63] ^= 1;
    unsigned char id[] = "1234567812345678";
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, d.DigestInit(ses.dev, 2, nullptr, nullptr, 0, &h));
    // From here each call has a single fault, and the codes follow from it.
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.DigestInit(ses.dev, SGD_SM3, &off, id, 16, &h));
    ECCPUBLICKEYBLOB good = Sm2Key().blob();
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.DigestInit(ses.dev, SGD_SM3, &good, nullptr, 16, &h));
    // 8192 bytes are 65536 bits, too many for the 16-bit length in Z. The array is much shorter,
    // but the length is refused before the ID is read.
    EXPECT_EQ(SAR_INDATALENERR, d.DigestInit(ses.dev, SGD_SM3, &good, id, 8192, &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.DigestInit(ses.dev, SGD_SM3, nullptr, nullptr, 0, nullptr));
    // None of the refused calls may leave a handle behind.
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));

    ASSERT_EQ(SAR_OK, d.DigestInit(ses.dev, SGD_SM3, nullptr, nullptr, 0, &h));
    Bytes m = bytes("abc"), out(32, 0x5a);
    // Only "a" goes in here. The refused, empty, size-query and short-buffer calls that follow
    // must not disturb it; the final comparison with the digest of "abc" proves that.
    ASSERT_EQ(SAR_OK, d.DigestUpdate(h, m.data(), 1));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.DigestUpdate(h, nullptr, 1));
    EXPECT_EQ(SAR_OK, d.DigestUpdate(h, nullptr, 0));
    ULONG len = 0;
    EXPECT_EQ(SAR_OK, d.DigestFinal(h, nullptr, &len));  // size query, still running
    EXPECT_EQ(32u, len);
    len = 31;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, d.DigestFinal(h, out.data(), &len));
    EXPECT_EQ(32u, len);
    EXPECT_EQ(Bytes(32, 0x5a), out);
    // Digest finishes the running digest with the rest of the data.
    len = 32;
    // Adds "bc" to the running digest and finishes it in the same call.
    ASSERT_EQ(SAR_OK, d.Digest(h, m.data() + 1, 2, out.data(), &len));
    EXPECT_EQ(sm3(m), out);
    // Once finished, the handle refuses both data and a second result, but it still exists and
    // must be closed.
    EXPECT_EQ(SAR_HASHOBJERR, d.DigestUpdate(h, m.data(), 1));
    EXPECT_EQ(SAR_HASHOBJERR, d.DigestFinal(h, out.data(), &len));
    EXPECT_EQ(SAR_OK, d.CloseHandle(h));
}

TEST_F(SkfKeys, VerifyNeedsNoLoginAndRefusesPointsOffTheCurve) {
    Sm2Key key;
    install(key, true);
    Bytes e = sm3(bytes("data"));
    ECCSIGNATUREBLOB sig;
    ASSERT_EQ(SAR_OK, sign(e, &sig));
    // Just a connection, with no application opened on it.
    DEVHANDLE fresh = connect();
    ECCPUBLICKEYBLOB blob = key.blob();
    EXPECT_EQ(SAR_OK, d.ECCVerify(fresh, &blob, e.data(), 32, &sig));

    // Each case spoils one argument. Faults in the digest or signature give SAR_FAIL, while an
    // unusable public key gives SAR_INVALIDPARAMERR. With the high half set, the low 32 bytes of r
    // are still right, so a device that ignored the upper half would be caught.
    struct Case {
        const char *what;
        std::function<void(ECCPUBLICKEYBLOB &, Bytes &, ECCSIGNATUREBLOB &)> spoil;
        ULONG rc;
    } cases[] = {
        {"other digest", [](auto &, Bytes &x, auto &) { x[0] ^= 1; }, SAR_FAIL},
        {"other s", [](auto &, Bytes &, ECCSIGNATUREBLOB &s) { s.s[63] ^= 1; }, SAR_FAIL},
        {"high half set", [](auto &, Bytes &, ECCSIGNATUREBLOB &s) { s.r[0] = 1; }, SAR_FAIL},
        {"point off the curve", [](ECCPUBLICKEYBLOB &b, Bytes &, auto &) { b.YCoordinate[63] ^= 1; },
         SAR_INVALIDPARAMERR},
        {"bit length", [](ECCPUBLICKEYBLOB &b, Bytes &, auto &) { b.BitLen = 512; },
         SAR_INVALIDPARAMERR},
        {"other key", [](ECCPUBLICKEYBLOB &b, Bytes &, auto &) { b = Sm2Key().blob(); }, SAR_FAIL},
    };
    for (const Case &c : cases) {
        // Fresh copies for each case, so the damage does not add up.
        ECCPUBLICKEYBLOB b = blob;
        Bytes x = e;
        ECCSIGNATUREBLOB sg = sig;
        c.spoil(b, x, sg);
        EXPECT_EQ(c.rc, d.ECCVerify(fresh, &b, x.data(), 32, &sg)) << c.what;
    }
    EXPECT_EQ(SAR_INDATALENERR, d.ECCVerify(fresh, &blob, e.data(), 31, &sig));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.ECCVerify(fresh, nullptr, e.data(), 32, &sig));
}

TEST_F(SkfKeys, ShortAndLeadingZeroSignatureModes) {
    Sm2Key key;
    install(key, true);
    Bytes e = sm3(bytes("to be signed"));
    ECCSIGNATUREBLOB sig;

    // Both modes are armed together. The device serves the short ones first, so the order is
    // short, short, leading zero, normal.
    d.skfdev_short_signatures(2);
    d.skfdev_leading_zero_signatures(1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(SAR_OK, sign(e, &sig));
        // The short mode yields at most 69 bytes: 2 for the sequence, 33 for r and 34 for s.
        EXPECT_LT(signature_der(sig).size(), 70u) << i;
        // The 32-byte value starts at offset 32 of the field, so this is its first octet.
        EXPECT_EQ(0, sig.r[32]);
    }
    // Then the leading-zero one: still 70 to 72 bytes of DER, and valid.
    ASSERT_EQ(SAR_OK, sign(e, &sig));
    size_t n = signature_der(sig).size();
    EXPECT_GE(n, 70u);
    EXPECT_LE(n, 72u);
    // A value such as 00 9A ... keeps its zero octet in DER, because without it the number would
    // read as negative. It therefore still takes 32 octets, unlike 00 1A ..., which shrinks to 31.
    bool r0 = sig.r[32] == 0 && (sig.r[33] & 0x80), s0 = sig.s[32] == 0 && (sig.s[33] & 0x80);
    EXPECT_TRUE(r0 || s0);
    EXPECT_TRUE(verify_digest(key.pub, e, sig));
    // Then normal signatures again.
    ASSERT_EQ(SAR_OK, sign(e, &sig));
    EXPECT_TRUE(verify_digest(key.pub, e, sig));
}

TEST_F(SkfKeys, NextSignatureIsAnsweredOnceBeforeTheModes) {
    Sm2Key key;
    install(key, true);
    Bytes e = sm3(bytes("to be signed"));
    Bytes rs(64);
    // Bytes 1 to 64, so r is 1..32 and s is 33..64; swapped or shifted halves would not match.
    for (size_t i = 0; i < rs.size(); ++i) rs[i] = static_cast<uint8_t>(i + 1);
    // A wrong length and a null pointer are refused.
    EXPECT_EQ(-1, d.skfdev_next_signature(rs.data(), 63));
    EXPECT_EQ(-1, d.skfdev_next_signature(nullptr, 64));
    ASSERT_EQ(0, d.skfdev_next_signature(rs.data(), 64));
    // Armed while a signature is queued, to show that the queued one goes first and does not use
    // up the short one.
    d.skfdev_short_signatures(1);
    ECCSIGNATUREBLOB sig;
    ASSERT_EQ(SAR_OK, sign(e, &sig));
    EXPECT_EQ(Bytes(rs.begin(), rs.begin() + 32), Bytes(sig.r + 32, sig.r + 64));
    EXPECT_EQ(Bytes(rs.begin() + 32, rs.end()), Bytes(sig.s + 32, sig.s + 64));
    EXPECT_EQ(Bytes(32, 0), Bytes(sig.r, sig.r + 32));
    // Then the short one, then normal signatures; a reset drops a pending one.
    ASSERT_EQ(SAR_OK, sign(e, &sig));
    EXPECT_LT(signature_der(sig).size(), 70u);
    ASSERT_EQ(SAR_OK, sign(e, &sig));
    EXPECT_TRUE(verify_digest(key.pub, e, sig));
    // Queued but not fetched. The reset must drop it along with the key, so the key is installed
    // again; a signature that verifies then cannot be the queued one.
    ASSERT_EQ(0, d.skfdev_next_signature(rs.data(), 64));
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_PROVISIONED));
    ses = open_session();
    install(key, true);
    ASSERT_EQ(SAR_OK, sign(e, &sig));
    EXPECT_TRUE(verify_digest(key.pub, e, sig));
}

// -- SM2 encryption with outside keys --------------------------------------------

TEST_F(SkfKeys, ExternalEncryptAndDecryptInteroperate) {
    // This pair is never installed: both halves are passed in with the calls.
    Sm2Key key;
    ECCPUBLICKEYBLOB blob = key.blob();
    ECCPRIVATEKEYBLOB priv;
    std::memset(&priv, 0, sizeof priv);
    priv.BitLen = 256;
    // The value belongs in the lower half of the 64-byte field, and the upper half must stay zero.
    std::memcpy(priv.PrivateKey + 32, key.priv.data(), 32);
    // SM2 derives its key stream in 32-byte blocks: 1 and 16 need part of one block, 100 needs
    // four.
    for (size_t len : {1u, 16u, 100u}) {
        SCOPED_TRACE(len);
        Bytes m(len);
        for (size_t i = 0; i < len; ++i) m[i] = static_cast<uint8_t>(i * 31 + 7);
        // Device encrypts, OpenSSL decrypts.
        Bytes rec(164 + len);
        // A record is 164 fixed bytes (two 64-byte coordinates, the 32-byte hash C3 and a 4-byte
        // length) followed by as many cipher bytes as there is plaintext.
        ASSERT_EQ(SAR_OK, d.ExtECCEncrypt(ses.dev, &blob, m.data(), static_cast<ULONG>(len),
                                          reinterpret_cast<ECCCIPHERBLOB *>(rec.data())));
        Bytes back;
        ASSERT_TRUE(sm2_decrypt_record(key, rec.data(), &back));
        EXPECT_EQ(m, back);
        // OpenSSL encrypts, the device decrypts.
        Bytes theirs = sm2_encrypt_record(key.pub, m);
        auto *cb = reinterpret_cast<ECCCIPHERBLOB *>(theirs.data());
        ULONG outLen = 0;
        // A null output asks for the size, which equals the plaintext length.
        ASSERT_EQ(SAR_OK, d.ExtECCDecrypt(ses.dev, &priv, cb, nullptr, &outLen));
        ASSERT_EQ(len, outLen);
        Bytes out(len);
        // For length 1 this is 0. That still counts as a short buffer and not as a size query,
        // because the pointer is not null.
        outLen = static_cast<ULONG>(len - 1);
        EXPECT_EQ(SAR_BUFFER_TOO_SMALL, d.ExtECCDecrypt(ses.dev, &priv, cb, out.data(), &outLen));
        outLen = static_cast<ULONG>(len);
        ASSERT_EQ(SAR_OK, d.ExtECCDecrypt(ses.dev, &priv, cb, out.data(), &outLen));
        EXPECT_EQ(m, out);
        // A changed C3 lets the decryption run, and the hash comparison fails. outLen still holds
        // the full length from the call before, so the buffer is not the reason.
        cb->HASH[0] ^= 1;
        EXPECT_EQ(SAR_HASHNOTEQUALERR, d.ExtECCDecrypt(ses.dev, &priv, cb, out.data(), &outLen));
        // Undone before the next change, so that only the point is wrong there. A point off the
        // curve is refused with a different code than a hash mismatch.
        cb->HASH[0] ^= 1;
        cb->YCoordinate[63] ^= 1;
        EXPECT_EQ(SAR_INDATAERR, d.ExtECCDecrypt(ses.dev, &priv, cb, out.data(), &outLen));
    }
    Bytes rec(200);
    uint8_t one = 1;
    EXPECT_EQ(SAR_INDATALENERR, d.ExtECCEncrypt(ses.dev, &blob, &one, 0,
                                                reinterpret_cast<ECCCIPHERBLOB *>(rec.data())));
    // A nonzero upper half makes the private key invalid. The record here is all zeros with length
    // 0, so this code also shows that the key is checked before the record.
    priv.PrivateKey[0] = 1;
    ULONG outLen = 0;
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              d.ExtECCDecrypt(ses.dev, &priv, reinterpret_cast<ECCCIPHERBLOB *>(rec.data()),
                              nullptr, &outLen));
}

// -- session keys ---------------------------------------------------------------

class SkfSessionKeys : public SkfKeys {
protected:
    // Encrypts one block with a key handle.
    Bytes encrypt_block(HANDLE key, const Bytes &block) {
        // A zeroed parameter block means no padding and no IV, so one block in gives one block
        // out.
        BLOCKCIPHERPARAM p{};
        EXPECT_EQ(SAR_OK, d.EncryptInit(key, p));
        Bytes out(block.size());
        ULONG len = static_cast<ULONG>(out.size());
        EXPECT_EQ(SAR_OK, d.Encrypt(key, const_cast<uint8_t *>(block.data()),
                                    static_cast<ULONG>(block.size()), out.data(), &len));
        out.resize(len);
        return out;
    }
};

TEST_F(SkfSessionKeys, ExportedKeyIsWrappedForTheGivenPublicKey) {
    Sm2Key peer;
    ECCPUBLICKEYBLOB blob = peer.blob();
    Bytes rec(164 + 16);
    HANDLE key = nullptr;
    Session anon = open_session(false);  // no login needed
    // The call creates a session key, wraps it for the peer and returns a handle to it. The record
    // is opened with the peer's private key to learn the value.
    ASSERT_EQ(SAR_OK, d.ECCExportSessionKey(anon.con, SGD_SM4_ECB, &blob,
                                            reinterpret_cast<ECCCIPHERBLOB *>(rec.data()), &key));
    EXPECT_EQ(16u, reinterpret_cast<ECCCIPHERBLOB *>(rec.data())->CipherLen);
    Bytes k;
    ASSERT_TRUE(sm2_decrypt_record(peer, rec.data(), &k));
    ASSERT_EQ(16u, k.size());
    Bytes block(16, 0x33);
    // The handle does not reveal its key, so equality is shown by encrypting the same block on
    // both sides.
    EXPECT_EQ(sm4_ecb(k.data(), block, true, false), encrypt_block(key, block));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR,
              d.ECCExportSessionKey(anon.con, SGD_SM1_ECB, &blob,
                                    reinterpret_cast<ECCCIPHERBLOB *>(rec.data()), &key));
}

TEST_F(SkfSessionKeys, ImportChecksLengthsAndC3) {
    Sm2Key enc;
    install(enc, false);
    // A known key value, A0 to AF, so a successful import can be checked by encrypting with it.
    Bytes vkek(16);
    for (size_t i = 0; i < 16; ++i) vkek[i] = static_cast<uint8_t>(0xA0 + i);
    Bytes rec = sm2_encrypt_record(enc.pub, vkek, 1);  // 165 + 16 bytes, as camsec passes
    // Offsets used by the cases: C1 is X at 0..63 and Y at 64..127, C3 is 128..159, the length is
    // 160..163, and C2 starts at 164. The extra byte at the end is optional: 180 and 181 are both
    // accepted, 179 cuts into C2.
    struct Case {
        const char *what;
        ULONG len;
        std::function<void(Bytes &)> spoil;
        ULONG rc;
    } cases[] = {
        {"165 + CipherLen", 181, nullptr, SAR_OK},
        {"164 + CipherLen", 180, nullptr, SAR_OK},
        {"163 + CipherLen", 179, nullptr, SAR_INDATALENERR},
        {"under the fixed fields", 100, nullptr, SAR_INDATALENERR},
        {"CipherLen 15",  181,
         [](Bytes &r) { reinterpret_cast<ECCCIPHERBLOB *>(r.data())->CipherLen = 15; },
         SAR_INDATALENERR},
        {"C3 changed", 181, [](Bytes &r) { r[128] ^= 1; }, SAR_HASHNOTEQUALERR},
        {"C2 changed", 181, [](Bytes &r) { r[164] ^= 1; }, SAR_HASHNOTEQUALERR},
        {"C1 off the curve", 181, [](Bytes &r) { r[127] ^= 1; }, SAR_INDATAERR},
        {"C1 too long", 181, [](Bytes &r) { r[0] = 1; }, SAR_INDATAERR},
    };
    for (const Case &c : cases) {
        // Every case starts from the intact record.
        Bytes r = rec;
        if (c.spoil) c.spoil(r);
        HANDLE key = nullptr;
        ULONG rc = d.ImportSessionKey(ses.con, SGD_SM4_ECB, r.data(), c.len, &key);
        EXPECT_EQ(c.rc, rc) << c.what;
        // A good return code is not enough: the handle must hold the very key that was wrapped.
        if (rc == SAR_OK) {
            Bytes block(16, 0x11);
            EXPECT_EQ(sm4_ecb(vkek.data(), block, true, false), encrypt_block(key, block));
            EXPECT_EQ(SAR_OK, d.CloseHandle(key));
        }
    }
    // Successful imports were closed in the loop, so a handle left over would come from a refused
    // one.
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_KEY));
    HANDLE key = nullptr;
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, d.ImportSessionKey(ses.con, SGD_SM4_CBC, rec.data(), 181, &key));
    Session anon = open_session(false);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN,
              d.ImportSessionKey(anon.con, SGD_SM4_ECB, rec.data(), 181, &key));
    // The reset removes the encryption pair. The record is intact and the login is there, so the
    // missing key is what gets reported.
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_PROVISIONED));
    ses = open_session();
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, d.ImportSessionKey(ses.con, SGD_SM4_ECB, rec.data(), 181, &key));
}

TEST_F(SkfSessionKeys, DigestUpdateKeyAppendsTheKeyValue) {
    Sm2Key enc;
    install(enc, false);
    Bytes vkek = bytes("0123456789abcdef");
    Bytes rec = sm2_encrypt_record(enc.pub, vkek, 1);
    HANDLE key = nullptr, hash = nullptr;
    ASSERT_EQ(SAR_OK, d.ImportSessionKey(ses.con, SGD_SM4_ECB, rec.data(), 181, &key));
    ASSERT_EQ(SAR_OK, d.DigestInit(ses.dev, SGD_SM3, nullptr, nullptr, 0, &hash));
    Bytes a = bytes("INVITE"), b = bytes("body");
    // The key goes in between two pieces of data, so the result is right only if it is appended in
    // its place.
    ASSERT_EQ(SAR_OK, d.DigestUpdate(hash, a.data(), static_cast<ULONG>(a.size())));
    ASSERT_EQ(SAR_OK, d.DigestUpdateKey(hash, key));
    ASSERT_EQ(SAR_OK, d.DigestUpdate(hash, b.data(), static_cast<ULONG>(b.size())));
    Bytes out(128);
    ULONG len = 128;
    ASSERT_EQ(SAR_OK, d.DigestFinal(hash, out.data(), &len));
    out.resize(len);
    EXPECT_EQ(sm3(cat({a, vkek, b})), out);
    // Handles are looked up by kind: a hash handle given as the key is as invalid as an unknown
    // one.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, d.DigestUpdateKey(hash, hash));
}

// -- SM4-ECB with a key handle ------------------------------------------------------

class SkfSm4 : public SkfKeys {
protected:
    HANDLE key = nullptr;
    uint8_t raw[16];
    void SetUp() override {
        SkfKeys::SetUp();
        // 16 different bytes; the last is 15 * 17 + 3 = 258, cut to 2 by the cast.
        for (int i = 0; i < 16; ++i) raw[i] = static_cast<uint8_t>(i * 17 + 3);
        ASSERT_EQ(SAR_OK, d.SetSymmKey(ses.dev, raw, SGD_SM4_ECB, &key));
    }
    static BLOCKCIPHERPARAM param(ULONG padding) {
        BLOCKCIPHERPARAM p{};
        p.PaddingType = padding;
        return p;
    }
    // Runs Update over the pieces, then Final; every output size is asked
    // for first.
    Bytes stream(bool encrypt, const Bytes &in, const std::vector<size_t> &cuts, ULONG *rc) {
        using Update = PFN_SKF_EncryptUpdate;
        using Final = PFN_SKF_EncryptFinal;
        // The decrypt functions have the same signatures as the encrypt ones, so one pair of types
        // serves both directions.
        Update update = encrypt ? d.EncryptUpdate : d.DecryptUpdate;
        Final final = encrypt ? d.EncryptFinal : d.DecryptFinal;
        Bytes out;
        size_t pos = 0;
        for (size_t cut : cuts) {
            ULONG n = 0;
            BYTE *p = const_cast<uint8_t *>(in.data()) + pos;
            // The size query must not consume the piece, because the same piece is passed again
            // right after. On an error the output so far is returned and rc tells the code.
            if ((*rc = update(key, p, static_cast<ULONG>(cut), nullptr, &n))) return out;
            Bytes part(n + 1);  // never an empty buffer, which would ask for the size
            if ((*rc = update(key, p, static_cast<ULONG>(cut), part.data(), &n))) return out;
            out.insert(out.end(), part.begin(), part.begin() + n);
            pos += cut;
        }
        ULONG n = 0;
        if ((*rc = final(key, nullptr, &n))) return out;
        // Final is asked for its size in the same way; the extra byte again keeps the buffer
        // pointer from being null when nothing is left.
        Bytes part(n + 1);
        if ((*rc = final(key, part.data(), &n))) return out;
        out.insert(out.end(), part.begin(), part.begin() + n);
        return out;
    }
};

TEST_F(SkfSm4, OneCallAndStreamsMatchOpenSsl) {
    std::mt19937 rng = testsupport::rng(4);
    int rounds = testsupport::sweep_size(40);
    for (int i = 0; i < rounds; ++i) {
        // Rounds alternate between unpadded (0) and padded (1).
        ULONG padding = i % 2;
        // Lengths run from 0 to 79. Unpadded data must fill whole blocks, so the length is rounded
        // down there: 77 becomes 64.
        size_t len = (rng() % 80) & (padding ? ~size_t(0) : ~size_t(15));
        Bytes m(len);
        for (auto &b : m) b = static_cast<uint8_t>(rng());
        std::vector<size_t> cuts;
        for (size_t left = len; left > 0;) {
            // Pieces of 0 to 39 bytes, so they fall short of, match or span blocks. Empty pieces
            // occur too; the loop goes on until nothing is left.
            size_t c = std::min<size_t>(left, rng() % 40);
            cuts.push_back(c);
            left -= c;
        }
        SCOPED_TRACE(testing::Message() << "len " << len << " padding " << padding);
        Bytes want = sm4_ecb(raw, m, true, padding == 1);

        ASSERT_EQ(SAR_OK, d.EncryptInit(key, param(padding)));
        ULONG n = 0, rc;
        // The size query leaves the operation initialised, so the real call below follows without
        // another Init.
        ASSERT_EQ(SAR_OK, d.Encrypt(key, m.data(), static_cast<ULONG>(len), nullptr, &n));
        Bytes c(n + 1);
        // n still holds exactly the size just reported, so this also shows that the reported room
        // is enough.
        ASSERT_EQ(SAR_OK, d.Encrypt(key, m.data(), static_cast<ULONG>(len), c.data(), &n));
        c.resize(n);
        EXPECT_EQ(want, c);

        ASSERT_EQ(SAR_OK, d.EncryptInit(key, param(padding)));
        EXPECT_EQ(want, stream(true, m, cuts, &rc));
        EXPECT_EQ(SAR_OK, rc);

        ASSERT_EQ(SAR_OK, d.DecryptInit(key, param(padding)));
        n = 0;
        ASSERT_EQ(SAR_OK, d.Decrypt(key, want.data(), static_cast<ULONG>(want.size()), nullptr, &n));
        // The size query for decryption gives the exact plaintext length, not the length with
        // padding, so the device has to look at the last block to answer it.
        EXPECT_EQ(len, n);
        Bytes p(n + 1);
        n = static_cast<ULONG>(p.size());
        ASSERT_EQ(SAR_OK, d.Decrypt(key, want.data(), static_cast<ULONG>(want.size()), p.data(), &n));
        p.resize(n);
        EXPECT_EQ(m, p);

        // Cut anew, independently of the pieces used for encryption.
        std::vector<size_t> dcuts;
        for (size_t left = want.size(); left > 0;) {
            size_t cut = std::min<size_t>(left, rng() % 40);
            dcuts.push_back(cut);
            left -= cut;
        }
        ASSERT_EQ(SAR_OK, d.DecryptInit(key, param(padding)));
        EXPECT_EQ(m, stream(false, want, dcuts, &rc));
        EXPECT_EQ(SAR_OK, rc);
    }
}

TEST_F(SkfSm4, ErrorsLeaveTheOperationAsItWas) {
    Bytes m(20, 0x42), out(64);
    ULONG n = 64;
    // No Init yet for this key.
    EXPECT_EQ(SAR_NOTINITIALIZEERR, d.EncryptUpdate(key, m.data(), 20, out.data(), &n));
    // Padding type 2 and an IV length of 33 are refused at Init.
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.EncryptInit(key, param(2)));
    BLOCKCIPHERPARAM longIv = param(1);
    longIv.IVLen = 33;
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.EncryptInit(key, longIv));

    // Unpadded: 20 bytes leave 4 pending, which Final refuses.
    ASSERT_EQ(SAR_OK, d.EncryptInit(key, param(0)));
    n = 64;
    ASSERT_EQ(SAR_OK, d.EncryptUpdate(key, m.data(), 20, out.data(), &n));
    EXPECT_EQ(16u, n);
    n = 64;
    // The refusal must keep the 4 pending bytes: the next 12 complete a block, 4 + 12 = 16, which
    // comes out at once.
    EXPECT_EQ(SAR_INDATALENERR, d.EncryptFinal(key, out.data(), &n));
    n = 64;
    ASSERT_EQ(SAR_OK, d.EncryptUpdate(key, m.data(), 12, out.data(), &n));
    EXPECT_EQ(16u, n);
    n = 64;
    // Nothing is pending now, so Final succeeds with no output and ends the operation; a second
    // Final finds none.
    EXPECT_EQ(SAR_OK, d.EncryptFinal(key, out.data(), &n));
    EXPECT_EQ(0u, n);
    n = 64;
    EXPECT_EQ(SAR_NOTINITIALIZEERR, d.EncryptFinal(key, out.data(), &n));

    // A buffer one byte short changes nothing.
    ASSERT_EQ(SAR_OK, d.EncryptInit(key, param(1)));
    // 20 bytes padded make 32, so 31 is one short. The call sets n to 32, and repeating it with
    // that value works without a new Init.
    n = 31;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, d.Encrypt(key, m.data(), 20, out.data(), &n));
    EXPECT_EQ(32u, n);
    ASSERT_EQ(SAR_OK, d.Encrypt(key, m.data(), 20, out.data(), &n));
    Bytes c(out.begin(), out.begin() + n);
    EXPECT_EQ(sm4_ecb(raw, m, true, true), c);

    // Bad padding is found, and the one-call size query finds it too.
    Bytes bad = sm4_ecb(raw, Bytes(32, 0x00), true, false);
    ASSERT_EQ(SAR_OK, d.DecryptInit(key, param(1)));
    n = 0;
    // The block decrypts to zeros, and 0 is no valid padding count (1 to 16). The size query has
    // to decrypt to know the length, so it meets the same error.
    EXPECT_EQ(SAR_DECRYPTPADERR, d.Decrypt(key, bad.data(), 32, nullptr, &n));
    n = 64;
    EXPECT_EQ(SAR_DECRYPTPADERR, d.Decrypt(key, bad.data(), 32, out.data(), &n));
    n = 64;
    EXPECT_EQ(SAR_INDATALENERR, d.Decrypt(key, bad.data(), 31, out.data(), &n));
    n = 64;
    EXPECT_EQ(SAR_INDATALENERR, d.Decrypt(key, bad.data(), 0, out.data(), &n));
    n = 64;
    // The same Init still serves after the failed calls, and the 32 cipher bytes from above give
    // back the 20 bytes.
    EXPECT_EQ(SAR_OK, d.Decrypt(key, c.data(), 32, out.data(), &n));
    EXPECT_EQ(20u, n);

    EXPECT_EQ(SAR_NOTSUPPORTYETERR, d.SetSymmKey(ses.dev, raw, SGD_SM4_CBC, &key));
}

TEST_F(SkfSm4, InPlaceBuffers) {
    Bytes m(48);
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i);
    Bytes buf = m;
    // Room for the shifted result: it starts at 5 and takes 48 bytes, up to 53.
    buf.resize(64);
    ASSERT_EQ(SAR_OK, d.EncryptInit(key, param(0)));
    ULONG n = 5;
    ASSERT_EQ(SAR_OK, d.EncryptUpdate(key, buf.data(), 5, buf.data(), &n));  // pending only
    EXPECT_EQ(0u, n);
    n = 59;  // room up to the end of buf
    // The 5 pending and 43 new bytes give 48 bytes of output over an input of 43. The first output
    // block covers the first 16 input bytes, of which only 11 have gone into it, so a device that
    // wrote each block before reading on would destroy 5 unread bytes.
    ASSERT_EQ(SAR_OK, d.EncryptUpdate(key, buf.data() + 5, 43, buf.data() + 5, &n));
    EXPECT_EQ(48u, n);
    // The output starts at buf + 5 here; compare against OpenSSL.
    Bytes c(buf.begin() + 5, buf.begin() + 5 + 48);
    EXPECT_EQ(sm4_ecb(raw, m, true, false), c);
}

// -- enveloped key import ---------------------------------------------------------------

class SkfEnvelope : public SkfKeys {
protected:
    // The enveloped encryption key pair of a builder: a random SM4 key
    // SM2-encrypted to the container's signing key, and the private key's
    // 64-byte field (value right-aligned) SM4-ECB-encrypted under it.
    Bytes envelope(const Bytes &signPub, const Sm2Key &enc) {
        uint8_t k[16];
        // A fixed pattern, the same on every run.
        for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(0x5c ^ (i * 13));
        // 32 zero bytes, then the 32-byte private value. The 64 bytes are four whole blocks, so
        // they are encrypted without padding.
        Bytes field(32 + enc.priv.size(), 0);
        std::copy(enc.priv.begin(), enc.priv.end(), field.begin() + 32);
        Bytes encrypted = sm4_ecb(k, field, true, false);
        // One byte more than the record, as camsec allocates it (373 + 16).
        Bytes wrapped = sm2_encrypt_record(signPub, Bytes(k, k + 16), 1);

        // The size is counted from the offset of the cipher record because its data runs on behind
        // the declared structure: 208 + 181 = 389 bytes.
        Bytes blob(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + wrapped.size(), 0);
        auto *env = reinterpret_cast<ENVELOPEDKEYBLOB *>(blob.data());
        env->Version = 1;
        env->ulSymmAlgID = SGD_SM4_ECB;
        env->ulBits = 256;
        std::memcpy(env->cbEncryptedPriKey, encrypted.data(), 64);
        env->PubKey = enc.blob();
        std::memcpy(blob.data() + offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob), wrapped.data(),
                    wrapped.size());
        return blob;
    }
    ULONG import(Bytes &blob) {
        return d.ImportECCKeyPair(ses.con, reinterpret_cast<ENVELOPEDKEYBLOB *>(blob.data()));
    }
};

TEST_F(SkfEnvelope, InstallsTheEncryptionPair) {
    ECCPUBLICKEYBLOB signBlob;
    // The signing pair is made in the device, so its private half is unknown to the test; the
    // envelope is built from the public half alone.
    ASSERT_EQ(SAR_OK, d.GenECCKeyPair(ses.con, SGD_SM2_KEYPAIR, &signBlob));
    Sm2Key enc;
    Bytes blob = envelope(pub_of(signBlob), enc);
    EXPECT_EQ(389u, blob.size());
    ASSERT_EQ(SAR_OK, import(blob));
    EXPECT_EQ(enc.pub, export_pub(FALSE));
    // Importing fills the encryption slot and must leave the signing pair alone.
    EXPECT_EQ(pub_of(signBlob), export_pub(TRUE));
    // The device now unwraps keys sent to the imported public key.
    Bytes k = bytes("fedcba9876543210");
    Bytes rec = sm2_encrypt_record(enc.pub, k, 1);
    HANDLE key = nullptr;
    // Importing a session key uses the private half of the encryption pair, so success shows that
    // it arrived intact and not just the public key.
    EXPECT_EQ(SAR_OK, d.ImportSessionKey(ses.con, SGD_SM4_ECB, rec.data(), 181, &key));
}

TEST_F(SkfEnvelope, RefusesBadEnvelopes) {
    Sm2Key sign, enc, other;
    install(sign, true);
    const Bytes good = envelope(sign.pub, enc);
    const size_t cipher = offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob);
    auto env = [](Bytes &b) { return reinterpret_cast<ENVELOPEDKEYBLOB *>(b.data()); };
    // ECB garbles one 16-byte block per changed cipher byte. Byte 40 lies in the lower half, so
    // the private value changes and no longer fits the public key; byte 3 lies in the upper half,
    // which stops being zero.
    struct Case {
        const char *what;
        std::function<void(Bytes &)> spoil;
        ULONG rc;
    } cases[] = {
        {"version 2", [&](Bytes &b) { env(b)->Version = 2; }, SAR_INDATAERR},
        {"bits 512", [&](Bytes &b) { env(b)->ulBits = 512; }, SAR_INDATAERR},
        {"algorithm bytes 01 04 2A 89",
         [&](Bytes &b) {
             // Written as bytes, so the field holds exactly this sequence in memory whatever the
             // byte order of the machine.
             const uint8_t v[4] = {0x01, 0x04, 0x2A, 0x89};
             std::memcpy(b.data() + offsetof(ENVELOPEDKEYBLOB, ulSymmAlgID), v, 4);
         },
         SAR_NOTSUPPORTYETERR},
        {"public key of another pair", [&](Bytes &b) { env(b)->PubKey = other.blob(); },
         SAR_INDATAERR},
        {"public key off the curve", [&](Bytes &b) { env(b)->PubKey.XCoordinate[63] ^= 1; },
         SAR_INVALIDPARAMERR},
        {"private key changed", [&](Bytes &b) { env(b)->cbEncryptedPriKey[40] ^= 1; },
         SAR_INDATAERR},
        {"high half of the private field", [&](Bytes &b) { env(b)->cbEncryptedPriKey[3] ^= 1; },
         SAR_INDATAERR},
        {"C3 changed", [&](Bytes &b) { b[cipher + 128] ^= 1; }, SAR_HASHNOTEQUALERR},
        {"CipherLen 15", [&](Bytes &b) { env(b)->ECCCipherBlob.CipherLen = 15; },
         SAR_INDATALENERR},
    };
    for (const Case &c : cases) {
        Bytes b = good;
        c.spoil(b);
        EXPECT_EQ(c.rc, import(b)) << c.what;
        ULONG rc;
        // After every refusal the encryption slot must still be empty: an envelope is installed
        // whole or not at all.
        export_pub(FALSE, &rc);
        EXPECT_EQ(SAR_KEYNOTFOUNTERR, rc) << c.what;
    }
    Bytes b = good;
    Session anon = open_session(false);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN,
              d.ImportECCKeyPair(anon.con, reinterpret_cast<ENVELOPEDKEYBLOB *>(b.data())));
    EXPECT_EQ(SAR_INVALIDPARAMERR, d.ImportECCKeyPair(ses.con, nullptr));
    // The unspoiled envelope is accepted after all the refusals, so these came from the changes
    // made to it.
    ASSERT_EQ(SAR_OK, import(b));

    // Without a signing key nothing can be unwrapped.
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_PROVISIONED));
    ses = open_session();
    b = good;
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, import(b));
}

}  // namespace
}  // namespace skftest
