// Peer signatures made by OpenSSL, verified with the key of a stored peer
// certificate through the peer-key cache.

#include <gtest/gtest.h>

#include <string>

#include "cert_fixture.h"

namespace zultest {
namespace {

using p7test::Own;

// A signature by sm2_leaf2's key (the SIP server) over kShortMessage with
// the ID 1234567812345678 whose r is 31 octets: 69 bytes of DER. Found once
// by signing again and again with OpenSSL.
const char kShortMessage[] = "camsec short signature";
const char kShortSignature[] =
    "3043021f7238695b64f3440b850bdb2abf53c4bedc1eddd3e943fed3700c1f100579200220024c084fa2db6b4fe557ab9db2"
    "129c23312a3576b349db2f01f2c2139707d72e";

class PeerVerify : public CertTest {
protected:
    Own<EVP_PKEY> sipKey = p7test::load_key("sm2_leaf2");
    Own<EVP_PKEY> otherKey = p7test::load_key("sm2_leaf");
    const Bytes data = skftest::bytes("INVITE sip:camera@example SIP/2.0");

    void SetUp() override {
        CertTest::SetUp();
        ASSERT_EQ(0, import_sip(sipName, pki_der("sm2_leaf2")).rc);
    }

    Bytes sign(EVP_PKEY *key, const Bytes &m) { return p7test::sm2_sign(key, m); }
};

TEST_F(PeerVerify, OpenSslSignaturesOfEveryLength) {
    for (size_t len : {70u, 71u, 72u}) {
        SCOPED_TRACE(len);
        const Bytes sig = p7test::sm2_sign_len(sipKey.get(), data, len);
        ASSERT_EQ(len, sig.size());
        Logged l = verify(data, sig, "sipsigncer");
        EXPECT_EQ(0, l.rc) << l.all();

        Bytes tampered = data;
        tampered[3] ^= 1;
        EXPECT_EQ(static_cast<int>(SAR_FAIL), verify(tampered, sig, "sipsigncer").rc);
    }
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
}

TEST_F(PeerVerify, ShortSignatureOfAPeerVerifies) {
    const Bytes m = skftest::bytes(kShortMessage);
    const Bytes sig = from_hex(kShortSignature);
    ASSERT_EQ(69u, sig.size());
    ASSERT_TRUE(p7test::sm2_verify(sipKey.get(), m, sig));
    EXPECT_EQ(0, verify(m, sig, "sipsigncer").rc);
    EXPECT_EQ(static_cast<int>(SAR_FAIL), verify(data, sig, "sipsigncer").rc);
}

TEST_F(PeerVerify, SignatureForms) {
    const Bytes sig = p7test::sm2_sign_len(sipKey.get(), data, 71);
    Bytes trailing = sig;
    trailing.push_back(0);
    Bytes longer = p7test::sm2_sign_len(sipKey.get(), data, 72);
    longer.push_back(0);
    Bytes notDer = sig;
    notDer[0] = 0x31;
    const struct {
        const char *what;
        Bytes sig;
        int rc;
    } cases[] = {
        {"73 bytes", longer, PARAM_ERROR},
        {"a byte behind the DER", trailing, SIG_DER_DECODE},
        {"not a SEQUENCE", notDer, SIG_DER_DECODE},
        {"one byte", Bytes{0x30}, SIG_DER_DECODE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        d.skfdev_reset_call_counts();
        EXPECT_EQ(c.rc, verify(data, c.sig, "sipsigncer").rc);
        EXPECT_EQ(0, d.skfdev_call_count("ECCVerify"));
    }
}

TEST_F(PeerVerify, EachFileUsesItsOwnKey) {
    ASSERT_EQ(0, import_sip("peerA", pki_der("sm2_leaf")).rc);
    ASSERT_EQ(0, import_sip("peerB", pki_der("sm2_leaf2")).rc);
    const Bytes sigA = sign(otherKey.get(), data);
    const Bytes sigB = sign(sipKey.get(), data);
    EXPECT_EQ(0, verify(data, sigA, "peerA").rc);
    EXPECT_EQ(0, verify(data, sigB, "peerB").rc);
    EXPECT_EQ(static_cast<int>(SAR_FAIL), verify(data, sigA, "peerB").rc);
    // NULL: the cached key, peerB's.
    EXPECT_EQ(0, verify(data, sigB, nullptr).rc);
    EXPECT_EQ(static_cast<int>(SAR_FAIL), verify(data, sigA, nullptr).rc);
    // The cached file is not read again.
    d.skfdev_reset_call_counts();
    EXPECT_EQ(0, verify(data, sigB, "peerB").rc);
    EXPECT_EQ(0, d.skfdev_call_count("ReadFile"));
}

TEST_F(PeerVerify, ReimportedFileGivesItsNewKey) {
    ASSERT_EQ(0, import_sip("peerA", pki_der("sm2_leaf")).rc);
    const Bytes sigA = sign(otherKey.get(), data);
    const Bytes sigB = sign(sipKey.get(), data);
    ASSERT_EQ(0, verify(data, sigA, "peerA").rc);
    ASSERT_EQ(0, import_sip("peerA", pki_der("sm2_leaf2")).rc);
    EXPECT_EQ(0, verify(data, sigB, nullptr).rc);
    EXPECT_EQ(0, verify(data, sigB, "peerA").rc);
    EXPECT_EQ(static_cast<int>(SAR_FAIL), verify(data, sigA, "peerA").rc);

    // Another file's import leaves the cache alone.
    ASSERT_EQ(0, import_sip("peerC", pki_der("sm2_leaf")).rc);
    EXPECT_EQ(0, verify(data, sigB, nullptr).rc);

    // A certificate without an SM2 key empties it.
    ASSERT_EQ(0, import_sip("peerA", pki_der("rsa_leaf")).rc);
    EXPECT_EQ(PARAM_ERROR, verify(data, sigB, nullptr).rc);
    EXPECT_EQ(GET_CERT_PUBKEY, verify(data, sigB, "peerA").rc);
}

TEST_F(PeerVerify, NvrStoreFillsTheCache) {
    ASSERT_EQ(0, set_nvr("nvr01", pki_der("nvr01_sign")).rc);
    Own<EVP_PKEY> nvrKey = p7test::load_key("nvr01_sign");
    EXPECT_EQ(0, verify(data, sign(nvrKey.get(), data), nullptr).rc);
}

TEST_F(PeerVerify, KeyFailures) {
    const Bytes sig = sign(sipKey.get(), data);
    // Empty cache after bring-up.
    EXPECT_EQ(PARAM_ERROR, verify(data, sig, nullptr).rc);
    EXPECT_EQ(static_cast<int>(SAR_FILE_NOT_EXIST), verify(data, sig, "nosuchfile").rc);
    ASSERT_EQ(0, import_sip("rsa", pki_der("rsa_leaf")).rc);
    EXPECT_EQ(GET_CERT_PUBKEY, verify(data, sig, "rsa").rc);
    ASSERT_EQ(0, import_sip("junk", Bytes(50, 0x30)).rc);
    EXPECT_EQ(GET_CERT_PUBKEY, verify(data, sig, "junk").rc);
    // None of them filled the cache.
    EXPECT_EQ(PARAM_ERROR, verify(data, sig, nullptr).rc);
    // A device failure is returned unchanged, with no handle left open.
    ASSERT_EQ(0, d.skfdev_inject_fault("DigestUpdate", 1, SAR_HASHERR));
    EXPECT_EQ(static_cast<int>(SAR_HASHERR), verify(data, sig, "sipsigncer").rc);
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
}

}  // namespace
}  // namespace zultest
