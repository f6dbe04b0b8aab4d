// Key generation and public-key export, device random numbers as Base64,
// and the Base64 helpers (OpenSSL 3 as the reference).

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zul_fixture.h"

namespace zultest {
namespace {

using skftest::Sm2Key;

// Standard Base64 by OpenSSL, no line breaks.
std::string openssl_base64(const Bytes &b) {
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), b.data(), static_cast<int>(b.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

using Keys = ZulTest;

// X || Y of the signing key zul_exportPubKey reports.
Bytes exported_key() {
    unsigned char out[64];
    unsigned int len = 0;
    Logged l = logged([&] { return zul_exportPubKey(out, &len); });
    EXPECT_EQ(0, l.rc) << l.all();
    EXPECT_EQ(64u, len);
    return Bytes(out, out + 64);
}

TEST_F(Keys, GeneratedKeyIsExportedAndSigns) {
    bring_up();
    Bytes previous;
    for (int round = 0; round < 2; ++round) {
        Logged g = logged([] { return zul_genKey(); });
        ASSERT_EQ(0, g.rc) << g.all();
        const Bytes generated = skftest::pub_of(g_stPubKey);  // as the key generation returned it
        const Bytes pub = exported_key();
        EXPECT_EQ(generated, pub);
        EXPECT_NE(previous, pub);
        previous = pub;

        // The exported key is the one zul_p1Sign signs with.
        char msg[] = "generated";
        unsigned char *der = nullptr;
        unsigned int derLen = 0;
        ASSERT_EQ(0, logged([&] { return zul_p1Sign(nullptr, msg, 9, &der, &derLen); }).rc);
        const unsigned char *p = der;
        ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, derLen);
        ASSERT_NE(nullptr, sig);
        ECCSIGNATUREBLOB blob{};
        const BIGNUM *r = nullptr, *s = nullptr;
        ECDSA_SIG_get0(sig, &r, &s);
        BN_bn2binpad(r, blob.r + 32, 32);
        BN_bn2binpad(s, blob.s + 32, 32);
        ECDSA_SIG_free(sig);
        zul_free(der);
        EXPECT_TRUE(skftest::verify_message(pub, skftest::bytes("generated"), "1234567812345678", blob));
    }
    // The import of an enveloped key is no part of key generation.
    EXPECT_EQ(0, d.skfdev_call_count("ImportECCKeyPair"));
}

TEST_F(Keys, ExportGivesTheInstalledKeys) {
    Sm2Key sign, enc;
    ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", TRUE, sign.priv.data(), 32));
    bring_up();
    // Without an encryption key the export still succeeds.
    EXPECT_EQ(sign.pub, exported_key());
    Logged e = logged([] { return zul_exportEncPubKey(); });
    EXPECT_EQ(static_cast<int>(SAR_KEYNOTFOUNTERR), e.rc);

    ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", FALSE, enc.priv.data(), 32));
    e = logged([] { return zul_exportEncPubKey(); });
    EXPECT_EQ(0, e.rc);
    // Public keys may be logged.
    EXPECT_TRUE(contains(e.out, to_hex(Bytes(enc.pub.begin(), enc.pub.begin() + 32)))) << e.out;

    unsigned int len = 0;
    unsigned char out[64];
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_exportPubKey(nullptr, &len); }).rc);
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_exportPubKey(out, nullptr); }).rc);
}

TEST_F(Keys, GenerationFailuresAreReturned) {
    Sm2Key sign;
    ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", TRUE, sign.priv.data(), 32));
    bring_up();
    ASSERT_EQ(0, d.skfdev_inject_fault("GenECCKeyPair", 1, SAR_GENRANDERR));
    EXPECT_EQ(static_cast<int>(SAR_GENRANDERR), logged([] { return zul_genKey(); }).rc);
    EXPECT_EQ(sign.pub, skftest::pub_of(g_stPubKey));
    ASSERT_EQ(0, d.skfdev_set_pin("app", USER_TYPE, "87654321"));
    EXPECT_EQ(static_cast<int>(SAR_PIN_INCORRECT), logged([] { return zul_genKey(); }).rc);
    EXPECT_EQ(sign.pub, skftest::pub_of(g_stPubKey));
}

TEST_F(Keys, RandomNumbersAsBase64) {
    bring_up();
    for (unsigned n : {0u, 1u, 3u, 16u, 512u}) {
        SCOPED_TRACE(n);
        // Exactly the size the header asks for, so an overrun is caught.
        const size_t size = 4 * ((n + 2) / 3) + 1;
        char *b64 = static_cast<char *>(malloc(size));
        ASSERT_NE(nullptr, b64);
        int len = -1;
        Logged l = logged([&] { return zul_random(nullptr, n, b64, &len); });
        ASSERT_EQ(0, l.rc) << l.all();
        EXPECT_EQ(static_cast<int>(size - 1), len);
        EXPECT_EQ(size - 1, strlen(b64));
        std::vector<unsigned char> raw(size);
        EXPECT_EQ(static_cast<int>(3 * (size - 1) / 4),
                  EVP_DecodeBlock(raw.data(), reinterpret_cast<unsigned char *>(b64), len));
        if (n > 0) {
            EXPECT_FALSE(contains(l.all(), b64));  // random bytes are never logged
        }
        free(b64);
    }
    char a[32], b[32];
    int la = 0, lb = 0;
    ASSERT_EQ(0, logged([&] { return zul_random(nullptr, 16, a, &la); }).rc);
    ASSERT_EQ(0, logged([&] { return zul_random(nullptr, 16, b, &lb); }).rc);
    EXPECT_NE(std::string(a), std::string(b));

    d.skfdev_reset_call_counts();
    int len = 0;
    char big[800];
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_random(nullptr, 513, big, &len); }).rc);
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_random(nullptr, 3, nullptr, &len); }).rc);
    EXPECT_EQ(PARAM_ERROR, logged([&] { return zul_random(nullptr, 3, big, nullptr); }).rc);
    EXPECT_EQ(0, d.skfdev_call_count("GenRandom"));
    ASSERT_EQ(0, d.skfdev_inject_fault("GenRandom", 1, SAR_GENRANDERR));
    EXPECT_EQ(static_cast<int>(SAR_GENRANDERR), logged([&] { return zul_random(nullptr, 3, big, &len); }).rc);
}

// ---- Base64 helpers ----------------------------------------------------------------

struct Vector {
    std::string plain, text;
};
// RFC 4648 section 10.
const Vector kVectors[] = {{"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},  {"foobar", "Zm9vYmFy"}};

TEST(Base64, EncodeVectorsAndTheOutputSize) {
    for (const Vector &v : kVectors) {
        const Bytes in = skftest::bytes(v.plain);
        std::vector<unsigned char> out(v.text.size() + 1);
        unsigned int len = 0;
        ASSERT_EQ(0, Base64_encode(out.data(), static_cast<unsigned>(out.size()), &len, in.data(),
                                   static_cast<unsigned>(in.size()), 0))
            << v.plain;
        EXPECT_EQ(v.text, std::string(reinterpret_cast<char *>(out.data()), len));
        EXPECT_EQ('\0', out[len]);
        // One byte short: no room for the NUL.
        EXPECT_EQ(-1, Base64_encode(out.data(), static_cast<unsigned>(out.size() - 1), &len, in.data(),
                                    static_cast<unsigned>(in.size()), 0));
    }
    unsigned char out[4];
    unsigned int len = 9;
    EXPECT_EQ(0, Base64_encode(out, sizeof out, &len, nullptr, 0, 0));
    EXPECT_EQ(0u, len);
    EXPECT_EQ(-1, Base64_encode(nullptr, 4, &len, out, 1, 0));
    EXPECT_EQ(-1, Base64_encode(out, 4, nullptr, out, 1, 0));
    EXPECT_EQ(-1, Base64_encode(out, 4, &len, nullptr, 1, 0));
}

TEST(Base64, LineBreaksRoundTrip) {
    Bytes in(100);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string flat = openssl_base64(in);
    // 64 characters a line, every line ending in a line feed.
    std::string lines, crlf;
    for (size_t i = 0; i < flat.size(); i += 64) {
        lines += flat.substr(i, 64) + "\n";
        crlf += flat.substr(i, 64) + "\r\n";
    }
    ASSERT_EQ(136u + 3, lines.size());  // lines of 64, 64 and 8 characters
    std::vector<unsigned char> out(lines.size() + 1);
    unsigned int len = 0;
    ASSERT_EQ(0, Base64_encode(out.data(), static_cast<unsigned>(out.size()), &len, in.data(), 100, 1));
    EXPECT_EQ(lines, std::string(reinterpret_cast<char *>(out.data()), len));
    ASSERT_EQ(0, Base64_encode(out.data(), static_cast<unsigned>(out.size()), &len, in.data(), 100, 0));
    EXPECT_EQ(flat, std::string(reinterpret_cast<char *>(out.data()), len));

    for (const std::string &text : {flat, lines, crlf}) {
        std::vector<unsigned char> back(3 * (text.size() / 4));
        EXPECT_EQ(100, Base64_decode(text.data(), static_cast<int>(text.size()), back.data()));
        EXPECT_EQ(in, Bytes(back.begin(), back.begin() + 100));
    }
}

TEST(Base64, DecodeVectorsAndRefusals) {
    for (const Vector &v : kVectors) {
        // Exactly 3 * (len / 4) bytes, the size the header asks for.
        std::vector<unsigned char> out(3 * (v.text.size() / 4));
        const int n = Base64_decode(v.text.data(), static_cast<int>(v.text.size()), out.data());
        EXPECT_EQ(static_cast<int>(v.plain.size()), n) << v.text;
        EXPECT_EQ(v.plain, std::string(out.begin(), out.begin() + (n > 0 ? n : 0)));
    }
    for (const char *bad : {"", "Zg=", "Zg", "Zg=a", "Z===", "====", "Zm9v!A==", "Zm9vZ", "Zm9vZg==Zm9v",
                            "Zm 9v", "Zg==\n=", "\n\n\n\n",
                            // '=' anywhere but the last two places of the last quantum
                            "YWJjA===", "YWJj=A==", "YWJjAB=C", "YW=j", "=WJj"}) {
        const std::string text(bad);
        unsigned char out[16] = {0x5a};
        EXPECT_EQ(-1, Base64_decode(text.c_str(), static_cast<int>(text.size()), out)) << "'" << bad << "'";
        EXPECT_EQ(0x5a, out[0]) << "'" << bad << "'";  // nothing written
    }
    unsigned char out[3];
    EXPECT_EQ(-1, Base64_decode("Zm9v", -4, out));
    EXPECT_EQ(-1, Base64_decode(nullptr, 4, out));
    EXPECT_EQ(-1, Base64_decode("Zm9v", 4, nullptr));
}

}  // namespace
}  // namespace zultest
