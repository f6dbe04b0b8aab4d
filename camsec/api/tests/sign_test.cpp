// Device digests with and without Z, the software digest, SM2 signatures as
// DER (checked by OpenSSL 3), the re-sign loop and the signature-record
// conversions.

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zul_fixture.h"

namespace zultest {
namespace {

using skftest::Sm2Key;

const std::string kId = "1234567812345678";

// The record of a DER signature, decoded by OpenSSL.
bool blob_of_der(const unsigned char *der, unsigned int len, ECCSIGNATUREBLOB *blob) {
    const unsigned char *p = der;
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
    if (!sig) return false;
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    memset(blob, 0, sizeof *blob);
    const bool ok = p == der + len && BN_bn2binpad(r, blob->r + 32, 32) == 32 &&
                    BN_bn2binpad(s, blob->s + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    return ok;
}

// A DER signature made by camsec: 70 to 72 bytes, re-encoded unchanged by
// OpenSSL, valid for m under pub with the default identity.
void expect_valid_signature(const Bytes &pub, const Bytes &m, const unsigned char *der, unsigned int len) {
    ASSERT_NE(nullptr, der);
    EXPECT_GE(len, 70u);
    EXPECT_LE(len, 72u);
    ECCSIGNATUREBLOB blob;
    ASSERT_TRUE(blob_of_der(der, len, &blob));
    EXPECT_EQ(Bytes(der, der + len), skftest::signature_der(blob));
    EXPECT_TRUE(skftest::verify_message(pub, m, kId, blob));
}

class Signing : public ZulTest {
protected:
    Sm2Key key;

    void SetUp() override {
        ZulTest::SetUp();
        ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", TRUE, key.priv.data(), 32));
        bring_up();
    }

    Logged hash(int alg, const Bytes &m, Bytes *digest) {
        unsigned char *out = nullptr;
        unsigned int outLen = 0;
        Logged l = logged([&] {
            return zul_hash(nullptr, alg, reinterpret_cast<char *>(const_cast<uint8_t *>(m.data())),
                            static_cast<int>(m.size()), &out, &outLen);
        });
        digest->assign(out, out + (out ? outLen : 0));
        zul_free(out);
        return l;
    }

    Logged sign(const Bytes &m, Bytes *der, bool token = false) {
        unsigned char *out = nullptr;
        unsigned int outLen = 12345;
        Logged l = logged([&] {
            char *data = reinterpret_cast<char *>(const_cast<uint8_t *>(m.data()));
            const int len = static_cast<int>(m.size());
            return token ? zul_p1SignTokenSC(nullptr, data, len, &out, &outLen)
                         : zul_p1Sign(nullptr, data, len, &out, &outLen);
        });
        if (l.rc != 0) {
            EXPECT_EQ(nullptr, out);
            EXPECT_EQ(0u, outLen);
        }
        der->assign(out, out + (out ? outLen : 0));
        zul_free(out);
        return l;
    }
};

const std::vector<Bytes> &messages() {
    static const std::vector<Bytes> m = {Bytes(), skftest::bytes("abc"), Bytes(1000, 0x5a)};
    return m;
}

Bytes cat(const Bytes &a, const Bytes &b) {
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

TEST_F(Signing, HashWithZEqualsSm3OfZAndMessage) {
    const Bytes z = skftest::z_value(key.pub, kId);
    for (const Bytes &m : messages()) {
        SCOPED_TRACE(m.size());
        Bytes digest;
        ASSERT_EQ(0, hash(1, m, &digest).rc);
        EXPECT_EQ(skftest::sm3(cat(z, m)), digest);

        unsigned char *out = nullptr;
        unsigned int outLen = 0;
        ASSERT_EQ(0, logged([&] {
                         return zul_hash_compute_z(g_hDevice, SGD_SM3, m.data(), static_cast<unsigned>(m.size()),
                                                   &out, &outLen);
                     }).rc);
        EXPECT_EQ(digest, Bytes(out, out + outLen));
        zul_free(out);
    }
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
}

TEST_F(Signing, OtherAlgorithmsArePlainSm3) {
    for (int alg : {0, 2, -1}) {
        for (const Bytes &m : messages()) {
            Bytes digest;
            ASSERT_EQ(0, hash(alg, m, &digest).rc);
            EXPECT_EQ(skftest::sm3(m), digest) << alg << " " << m.size();
        }
    }
}

TEST(SoftwareHash, PublishedVectors) {
    std::string abcd16;
    for (int i = 0; i < 16; ++i) abcd16 += "abcd";
    struct Case {
        std::string in, digest;
    } cases[] = {
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {abcd16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const Case &c : cases) {
        Bytes out(32);
        Bytes in = skftest::bytes(c.in);
        EXPECT_EQ(0, zul_hashEx(in.data(), static_cast<int>(in.size()), out.data()));
        EXPECT_EQ(c.digest, to_hex(out));
    }
    // No device needed; NULL data of length 0 is the empty message.
    Bytes out(32);
    EXPECT_EQ(0, zul_hashEx(nullptr, 0, out.data()));
    EXPECT_EQ(skftest::sm3(Bytes()), out);
    unsigned char abc[] = "abc";
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_hashEx(abc, 3, nullptr); }).rc);
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_hashEx(abc, -1, out.data()); }).rc);
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_hashEx(nullptr, 3, out.data()); }).rc);
}

TEST_F(Signing, HashArgumentsAndDeviceFaults) {
    unsigned char *out = nullptr;
    unsigned int outLen = 0;
    char data[] = "abc";
    struct Case {
        char *data;
        int len;
        bool out, outLen;
    } bad[] = {{data, 3, false, true}, {data, 3, true, false}, {data, -1, true, true}, {nullptr, 1, true, true}};
    for (const Case &c : bad) {
        EXPECT_EQ(PARAM_ERROR, logged([&] {
                      return zul_hash(nullptr, 1, c.data, c.len, c.out ? &out : nullptr, c.outLen ? &outLen : nullptr);
                  }).rc);
        if (c.len < 0) continue;  // the length is unsigned there
        EXPECT_EQ(PARAM_ERROR, logged([&] {
                      return zul_hash_compute_z(g_hDevice, SGD_SM3, reinterpret_cast<unsigned char *>(c.data),
                                                static_cast<unsigned>(c.len), c.out ? &out : nullptr,
                                                c.outLen ? &outLen : nullptr);
                  }).rc);
    }
    EXPECT_EQ(0, logged([&] { return zul_hash(nullptr, 1, nullptr, 0, &out, &outLen); }).rc);
    EXPECT_EQ(32u, outLen);
    zul_free(out);

    // Every device step is checked and the digest handle is closed.
    struct Fault {
        const char *function;
        ULONG nth;
        bool compute_z;
    } faults[] = {
        {"DigestInit", 1, false},   {"DigestUpdate", 1, false}, {"DigestFinal", 1, false},
        {"DigestInit", 1, true},    {"DigestUpdate", 1, true},  {"DigestFinal", 1, true},
        {"DigestInit", 2, true},    {"DigestUpdate", 2, true},  {"DigestUpdate", 3, true},
        {"DigestFinal", 2, true},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(testing::Message() << f.function << " #" << f.nth << (f.compute_z ? " compute_z" : ""));
        ASSERT_EQ(0, d.skfdev_inject_fault(f.function, f.nth, SAR_HASHERR));
        out = reinterpret_cast<unsigned char *>(data);
        outLen = 7;
        Logged l = logged([&] {
            return f.compute_z ? zul_hash_compute_z(g_hDevice, SGD_SM3, reinterpret_cast<unsigned char *>(data), 3,
                                                    &out, &outLen)
                               : zul_hash(nullptr, 1, data, 3, &out, &outLen);
        });
        EXPECT_EQ(static_cast<int>(SAR_HASHERR), l.rc);
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0u, outLen);
        EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
        d.skfdev_clear_faults();
    }
}

TEST_F(Signing, HashWithoutSigningKeyIsTheDevicesRefusal) {
    ASSERT_EQ(0, d.skfdev_reset(SKFDEV_STATE_PROVISIONED));  // no key in the container
    bring_up();
    Bytes digest;
    EXPECT_EQ(static_cast<int>(SAR_INVALIDPARAMERR), hash(1, skftest::bytes("abc"), &digest).rc);
    EXPECT_TRUE(digest.empty());
}

TEST_F(Signing, SignatureVerifiesWithOpenSsl) {
    for (bool token : {false, true}) {
        for (const Bytes &m : messages()) {
            SCOPED_TRACE(testing::Message() << m.size() << (token ? " TokenSC" : ""));
            Bytes der;
            Logged l = sign(m, &der, token);
            ASSERT_EQ(0, l.rc) << l.all();
            expect_valid_signature(key.pub, m, der.data(), static_cast<unsigned>(der.size()));
        }
    }
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
}

TEST_F(Signing, LeadingZeroSignatureIsValidAndKept) {
    d.skfdev_leading_zero_signatures(1);
    d.skfdev_reset_call_counts();
    const Bytes m = skftest::bytes("leading zero");
    Bytes der;
    ASSERT_EQ(0, sign(m, &der).rc);
    expect_valid_signature(key.pub, m, der.data(), static_cast<unsigned>(der.size()));
    ECCSIGNATUREBLOB blob;
    ASSERT_TRUE(blob_of_der(der.data(), static_cast<unsigned>(der.size()), &blob));
    EXPECT_TRUE(blob.r[32] == 0 || blob.s[32] == 0);  // r or s below 2^248
    EXPECT_EQ(1, d.skfdev_call_count("ECCSignData"));
}

TEST_F(Signing, ShortSignaturesAreSignedAgain) {
    d.skfdev_short_signatures(3);
    d.skfdev_reset_call_counts();
    const Bytes m = skftest::bytes("re-sign");
    Bytes der;
    Logged l = sign(m, &der);
    ASSERT_EQ(0, l.rc) << l.all();
    expect_valid_signature(key.pub, m, der.data(), static_cast<unsigned>(der.size()));
    EXPECT_EQ(4, d.skfdev_call_count("ECCSignData"));
    EXPECT_EQ(4, d.skfdev_call_count("VerifyPIN"));
    for (int round = 1; round <= 3; ++round)
        EXPECT_TRUE(contains(l.out, "zul_p1Sign: i = " + std::to_string(round) + ", *puSignedDataLength = 6"))
            << l.out;
}

TEST_F(Signing, OnlyShortSignaturesEndInTheBoundedError) {
    d.skfdev_short_signatures(1000);
    d.skfdev_reset_call_counts();
    Bytes der;
    Logged l = sign(skftest::bytes("never long enough"), &der);
    EXPECT_EQ(SIG_DER_DECODE, l.rc);
    EXPECT_TRUE(der.empty());
    EXPECT_EQ(32, d.skfdev_call_count("ECCSignData"));
    EXPECT_TRUE(contains(l.out, "zul_p1Sign: i = 32, *puSignedDataLength = ")) << l.out;
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
}

// Signing vectors found by a random search, for the key and message below
// with the default identity: DER of 69 bytes (s below 2^247), which must be
// signed again, and of 70 bytes with a 33-octet r and a 31-octet s, which
// must be kept as it is.
struct FixedSignature {
    const char *name;
    const char *r, *s;
    size_t der_len;
    bool kept;
};
const char *const kFixedKey = "3a8f1c9b2e7d4056a1b3c5d7e9f10213243546576879808192a3b4c5d6e7f809";
const char *const kFixedMessage = "fixed signing vector";
const FixedSignature kFixedSignatures[] = {
    {"69 bytes", "5f5fce353d0a53c92c1a12d9ef7c940ebc6408275da882b685f708288ab2b8eb",
     "00034b9b1465fdd575ae1c9dfa8505176e1c8e51126ca20276a0fad0769425d5", 69, false},
    {"70 bytes", "fa00974133623bc40a8210f4cd456d6d81e860fd3e8fc0e2351f741897349a10",
     "007e11b4f85e99f1d94b34b815dc5ea686fcb26bc31f934d37bce341815fbfd6", 70, true},
};

TEST_F(Signing, FixedVectorsOfSixtyNineAndSeventyBytes) {
    const Bytes priv = from_hex(kFixedKey), m = skftest::bytes(kFixedMessage);
    ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", TRUE, priv.data(), 32));
    bring_up();
    const Bytes pub = skftest::pub_of(g_stPubKey);
    for (const FixedSignature &v : kFixedSignatures) {
        SCOPED_TRACE(v.name);
        ECCSIGNATUREBLOB blob{};
        const Bytes r = from_hex(v.r), s = from_hex(v.s);
        std::memcpy(blob.r + 32, r.data(), 32);
        std::memcpy(blob.s + 32, s.data(), 32);
        const Bytes vector_der = skftest::signature_der(blob);
        ASSERT_EQ(v.der_len, vector_der.size());
        ASSERT_TRUE(skftest::verify_message(pub, m, kId, blob));  // a genuine signature

        Bytes rs(64);
        std::memcpy(rs.data(), r.data(), 32);
        std::memcpy(rs.data() + 32, s.data(), 32);
        ASSERT_EQ(0, d.skfdev_next_signature(rs.data(), 64));
        d.skfdev_reset_call_counts();
        Bytes der;
        Logged l = sign(m, &der);
        ASSERT_EQ(0, l.rc) << l.all();
        expect_valid_signature(pub, m, der.data(), static_cast<unsigned>(der.size()));
        EXPECT_EQ(v.kept, der == vector_der);
        EXPECT_EQ(v.kept ? 1 : 2, d.skfdev_call_count("ECCSignData"));
        EXPECT_EQ(!v.kept, contains(l.out, "zul_p1Sign: i = 1, *puSignedDataLength = 69")) << l.out;
    }
}

TEST_F(Signing, SignFailuresAreReturned) {
    char data[] = "abc";
    unsigned char *der = nullptr;
    unsigned int derLen = 0;
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_p1Sign(nullptr, data, 3, nullptr, &derLen); }).rc);
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_p1Sign(nullptr, data, 3, &der, nullptr); }).rc);
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_p1Sign(nullptr, data, -1, &der, &derLen); }).rc);
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_p1SignTokenSC(nullptr, nullptr, 1, &der, &derLen); }).rc);

    Bytes out;
    ASSERT_EQ(0, d.skfdev_inject_fault("ECCSignData", 1, SAR_UNKNOWNERR));
    EXPECT_EQ(static_cast<int>(SAR_UNKNOWNERR), sign(skftest::bytes("abc"), &out).rc);
    ASSERT_EQ(0, d.skfdev_inject_fault("DigestFinal", 1, SAR_HASHERR));
    EXPECT_EQ(static_cast<int>(SAR_HASHERR), sign(skftest::bytes("abc"), &out).rc);
    ASSERT_EQ(0, d.skfdev_set_pin("app", USER_TYPE, "87654321"));
    Logged l = sign(skftest::bytes("abc"), &out);
    EXPECT_EQ(static_cast<int>(SAR_PIN_INCORRECT), l.rc);
    EXPECT_TRUE(contains(l.out, "zul_p1Sign--VerifyPIN, error:[0x0a000024]")) << l.out;
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
}

TEST_F(Signing, NothingSecretIsLogged) {
    const Bytes m = skftest::bytes("camera-secret-payload-7Qx");
    Bytes der, digest;
    Logged s = sign(m, &der);
    ASSERT_EQ(0, s.rc);
    Logged h = hash(1, m, &digest);
    ASSERT_EQ(0, h.rc);
    const std::string all = s.all() + h.all();
    EXPECT_FALSE(contains(all, "camera-secret-payload"));
    EXPECT_FALSE(contains(all, to_hex(m)));
    for (const Bytes &b : {der, digest, Bytes(der.begin() + 4, der.begin() + 20)}) {
        EXPECT_FALSE(contains(all, to_hex(b)));
        EXPECT_FALSE(contains(all, to_hex(b, true)));
    }
    EXPECT_TRUE(contains(all, "zul_hash,len:32")) << all;
}

// ---- before zul_init ------------------------------------------------------------------

TEST_F(ZulTest, CheckedFunctionsNeedACompletedInit) {
    char data[] = "abc";
    unsigned char *out = nullptr, buf[64];
    unsigned int outLen = 0;
    char b64[8];
    int b64Len = 0;
    d.skfdev_reset_call_counts();
    struct Case {
        const char *name;
        std::function<int()> call;
    } cases[] = {
        {"zul_uninit", [] { return zul_uninit(); }},
        {"zul_hash", [&] { return zul_hash(nullptr, 1, data, 3, &out, &outLen); }},
        {"zul_hash_compute_z",
         [&] { return zul_hash_compute_z(nullptr, SGD_SM3, buf, 3, &out, &outLen); }},
        {"zul_p1Sign", [&] { return zul_p1Sign(nullptr, data, 3, &out, &outLen); }},
        {"zul_p1SignTokenSC", [&] { return zul_p1SignTokenSC(nullptr, data, 3, &out, &outLen); }},
        {"zul_genKey", [] { return zul_genKey(); }},
        {"zul_exportPubKey", [&] { return zul_exportPubKey(buf, &outLen); }},
        {"zul_exportEncPubKey", [] { return zul_exportEncPubKey(); }},
        {"zul_random", [&] { return zul_random(nullptr, 3, b64, &b64Len); }},
        // The init check comes before the argument checks.
        {"zul_p1Sign", [] { return zul_p1Sign(nullptr, nullptr, -1, nullptr, nullptr); }},
    };
    for (const Case &c : cases) {
        Logged l = logged(c.call);
        EXPECT_EQ(NOT_INIT, l.rc) << c.name;
        EXPECT_TRUE(contains(l.out, std::string(c.name) + " Error, g_nInitRet==null")) << l.out;
    }
    EXPECT_EQ(0, d.skfdev_call_count("DigestInit"));
    EXPECT_EQ(0, d.skfdev_call_count("GenRandom"));
    EXPECT_EQ(nullptr, out);
}

// ---- signature records ------------------------------------------------------------------

Bytes der_of(const std::string &hex) { return from_hex(hex); }

TEST(SignatureRecord, ShortValueRoundTrip) {
    // r of 31 octets, s of 32 octets with its top bit set (33 with the zero).
    const std::string r31 = "7f" + std::string(60, '1');
    const std::string s32 = "f0" + std::string(62, '2');
    Bytes der = der_of("3044021f" + r31 + "022100" + s32);
    ECCSIGNATUREBLOB blob;
    memset(&blob, 0xee, sizeof blob);
    ASSERT_EQ(0, d2i_ECCSIGNATUREBLOB(&blob, der.data(), static_cast<unsigned>(der.size())));
    EXPECT_EQ(Bytes(33, 0), Bytes(blob.r, blob.r + 33));
    EXPECT_EQ(from_hex(r31), Bytes(blob.r + 33, blob.r + 64));
    EXPECT_EQ(Bytes(32, 0), Bytes(blob.s, blob.s + 32));
    EXPECT_EQ(from_hex(s32), Bytes(blob.s + 32, blob.s + 64));

    unsigned char *out = nullptr;
    unsigned int len = 0;
    ASSERT_EQ(0, i2d_ECCSIGNATUREBLOB(&blob, &out, &len));
    EXPECT_EQ(der, Bytes(out, out + len));
    zul_free(out);
}

TEST(SignatureRecord, LargestValuesGiveSeventyTwoBytes) {
    ECCSIGNATUREBLOB blob{};
    const Bytes n = skftest::sm2_order();  // 32 octets, top bit set
    memcpy(blob.r + 32, n.data(), 32);
    memcpy(blob.s + 32, n.data(), 32);
    unsigned char *out = nullptr;
    unsigned int len = 0;
    ASSERT_EQ(0, i2d_ECCSIGNATUREBLOB(&blob, &out, &len));
    EXPECT_EQ(72u, len);
    ECCSIGNATUREBLOB back;
    EXPECT_EQ(0, d2i_ECCSIGNATUREBLOB(&back, out, len));
    EXPECT_EQ(0, memcmp(&blob, &back, sizeof blob));
    zul_free(out);
    EXPECT_EQ(PARAM_ERROR, i2d_ECCSIGNATUREBLOB(nullptr, &out, &len));
    EXPECT_EQ(PARAM_ERROR, i2d_ECCSIGNATUREBLOB(&blob, nullptr, &len));
}

TEST(SignatureRecord, DecoderRefusals) {
    const std::string v32 = "11" + std::string(62, '2');  // a valid 32-octet value
    const std::string i32 = "0220" + v32;
    struct Case {
        const char *name;
        std::string hex;
    } cases[] = {
        {"r zero", "3025020100" + i32},
        {"r negative", "3025020180" + i32},
        {"s negative", "30440220" + v32 + "022080" + std::string(62, '0')},
        {"r of 33 octets after its zero", "30460222" + std::string("0080") + std::string(64, '3') + i32},
        {"r of 33 octets", "30450221" + std::string("01") + std::string(64, '3') + i32},
        {"trailing byte", "3044" + i32 + i32 + "00"},
        {"non-minimal length", "308144" + i32 + i32},
        {"non-minimal integer", "30450221" + std::string("00") + v32 + i32},
        {"truncated", ("3044" + i32 + i32).substr(0, 2 * 60)},
        {"one integer", "3022" + i32},
        {"three integers", "3066" + i32 + i32 + i32},
        {"not a sequence", "3144" + i32 + i32},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        Bytes der = der_of(c.hex);
        der.reserve(1);
        ECCSIGNATUREBLOB blob, before;
        memset(&blob, 0xa5, sizeof blob);
        before = blob;
        unsigned char dummy = 0;
        EXPECT_EQ(SIG_DER_DECODE,
                  d2i_ECCSIGNATUREBLOB(&blob, der.empty() ? &dummy : der.data(), static_cast<unsigned>(der.size())))
            << c.name;
        EXPECT_EQ(0, memcmp(&blob, &before, sizeof blob)) << c.name;
    }
    Bytes ok = der_of("3044" + i32 + i32);
    ECCSIGNATUREBLOB blob;
    EXPECT_EQ(0, d2i_ECCSIGNATUREBLOB(&blob, ok.data(), static_cast<unsigned>(ok.size())));
    EXPECT_EQ(PARAM_ERROR, d2i_ECCSIGNATUREBLOB(nullptr, ok.data(), static_cast<unsigned>(ok.size())));
    EXPECT_EQ(PARAM_ERROR, d2i_ECCSIGNATUREBLOB(&blob, nullptr, 70));
}

}  // namespace
}  // namespace zultest
