// The SIP signalling digest against OpenSSL: the VKEK wrapped by OpenSSL's
// SM2 for the container's encryption key, the digest compared with
// OpenSSL's SM3 over the fields with the VKEK in sixth place.

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "cert_fixture.h"

namespace zultest {
namespace {

using skftest::Sm2Key;

// Joins the parts in list order with nothing between them. The DER records and the expected digest
// are both built with it, so argument order is byte order.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes &p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// tag || DER length || content.
Bytes tlv(uint8_t tag, const Bytes &content) {
    Bytes r{tag};
    const size_t n = content.size();
    // The shortest length form is chosen: 32 bytes of content give 20, 130 give 81 82, and 300
    // give 82 01 2C. Contents above 65535 bytes do not fit the two length bytes.
    if (n < 0x80) {
        r.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        r.insert(r.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        r.insert(r.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    return cat({r, content});
}

// The fields of an SM2 ciphertext, with x and y as INTEGER contents.
struct Wrapped {
    Bytes x, y, hash, cipher;
    // Writes x and y exactly as stored, without making them minimal, so a test can send INTEGERs
    // of 32, 33 or 34 bytes. With 32-byte x, y and hash and a 16-byte cipher the body is 34 + 34 +
    // 34 + 18 = 120 bytes, and the record 122 with its one-byte length.
    Bytes der() const {
        return tlv(0x30, cat({tlv(0x02, x), tlv(0x02, y), tlv(0x04, hash), tlv(0x04, cipher)}));
    }
};

// OpenSSL's SM2 encryption of m for the key, taken apart; x and y as 32
// value bytes.
Wrapped openssl_wrap(const Sm2Key &key, const Bytes &m) {
    p7test::Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.pkey, nullptr));
    size_t len = 0;
    EXPECT_EQ(1, EVP_PKEY_encrypt_init(ctx.get()));
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx.get(), nullptr, &len, m.data(), m.size()));
    Bytes der(len);
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx.get(), der.data(), &len, m.data(), m.size()));
    // d2i moves the pointer it is given, so it works on p and der keeps its start.
    const unsigned char *p = der.data();
    ASN1_SEQUENCE_ANY *seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(len));
    EXPECT_NE(nullptr, seq);
    Wrapped w;
    auto integer = [&](int i) {
        BIGNUM *bn = ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr);
        // Padding to 32 bytes puts back leading zeros that DER drops and leaves out a 00 sign
        // byte, so x and y come out with the length of an SM2 coordinate.
        Bytes v(32);
        EXPECT_EQ(32, BN_bn2binpad(bn, v.data(), 32));
        BN_free(bn);
        return v;
    };
    auto octets = [&](int i) {
        const ASN1_OCTET_STRING *s = sk_ASN1_TYPE_value(seq, i)->value.octet_string;
        return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
    };
    w.x = integer(0);
    w.y = integer(1);
    w.hash = octets(2);
    w.cipher = octets(3);
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return w;
}

// A value as its minimal INTEGER content: a 00 in front when the top bit is set.
Bytes minimal_integer(const Bytes &v) {
    // Strips zeros in front while the next byte has a clear top bit, then adds one when the value
    // would read as negative: 00 12 gives 12, 00 8F stays, 8F gives 00 8F. The input must not be
    // empty.
    Bytes r(v.begin(), v.end());
    while (r.size() > 1 && r[0] == 0 && !(r[1] & 0x80)) r.erase(r.begin());
    if (r[0] & 0x80) r.insert(r.begin(), 0);
    return r;
}

struct Fields {
    std::string method = "INVITE-METHOD-FIELD";
    std::string from = "sip:alice-from-field@example";
    std::string to = "sip:bob-to-field@example";
    std::string callID = "call-id-field-1234";
    std::string date = "Mon, 01 Jan 2024 date-field";
    std::string msg = "message-body-field v=0";
};

// Brings the device up with a known encryption key pair, so OpenSSL can wrap a VKEK for it while
// the test still knows the plain key. hash() sends fields and wrapped key through
// zul_signallingHash; expected() computes the digest from the plain VKEK with OpenSSL, and the two
// must agree.
class Signalling : public CertTest {
protected:
    Sm2Key encKey;
    Bytes vkek = p7test::random_bytes(16);
    Wrapped wrapped;
    Fields f;

    void SetUp() override {
        // The reset comes before the key pair goes in, so the pair belongs to the device state
        // that the test then runs on.
        ZulTest::SetUp();
        ASSERT_EQ(0, d.skfdev_install_key_pair("app", "con", FALSE, encKey.priv.data(), 32));
        bring_up();
        wrapped = openssl_wrap(encKey, vkek);
    }

    // Takes the plain VKEK, not the wrapped one, between date and message. The seven parts are
    // hashed as one run with no lengths or separators.
    Bytes expected(const Fields &v) const {
        return skftest::sm3(cat({skftest::bytes(v.method), skftest::bytes(v.from), skftest::bytes(v.to),
                                 skftest::bytes(v.callID), skftest::bytes(v.date), vkek, skftest::bytes(v.msg)}));
    }

    // zul_signallingHash of the fields and the wrapped key; *digest cleared
    // unless it succeeds.
    Logged hash(Fields v, Bytes vkekEnc, Bytes *digest, int vkekEncLen = -1) {
        char out[40] = {};
        // 999 is no digest length, so a success that leaves outLen unset fails the check for 32
        // below.
        unsigned int outLen = 999;
        auto len = [](const std::string &s) { return static_cast<int>(s.size()); };
        // The API takes writable pointers, so the fields and the wrapped key come in by value. A
        // vkekEncLen of 0 or more replaces the real length, to present a cut record; -1 sends all
        // of it.
        Logged l = logged([&] {
            return zul_signallingHash(nullptr, text(v.method), len(v.method), text(v.from), len(v.from), text(v.to),
                                      len(v.to), text(v.callID), len(v.callID), text(v.date), len(v.date),
                                      reinterpret_cast<char *>(vkekEnc.data()),
                                      vkekEncLen >= 0 ? vkekEncLen : static_cast<int>(vkekEnc.size()), text(v.msg),
                                      len(v.msg), out, &outLen);
        });
        digest->clear();
        if (l.rc == 0) {
            EXPECT_EQ(32u, outLen);
            digest->assign(out, out + outLen);
        }
        return l;
    }

    // Sums the calls of device functions used for login, hashing and key import, so 0 means that
    // the input was refused before them. The counts must be reset beforehand, as bring-up also
    // logs in.
    long device_calls() {
        long n = 0;
        for (const char *fn : {"VerifyPIN", "DigestInit", "ImportSessionKey", "DigestUpdate"})
            n += d.skfdev_call_count(fn);
        return n;
    }
};

TEST_F(Signalling, DigestEqualsSm3WithTheVkekInSixthPlace) {
    Bytes digest;
    Logged l = hash(f, wrapped.der(), &digest);
    ASSERT_EQ(0, l.rc) << l.all();
    EXPECT_EQ(expected(f), digest);
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_KEY));
    EXPECT_TRUE(contains(l.out, "##### zul_signallingHash     Digest,len:32")) << l.out;
    EXPECT_TRUE(contains(l.out, "##### zul_signallingHash testDigest,len:32")) << l.out;
    EXPECT_TRUE(contains(l.out, "zul_signallingHash end")) << l.out;
}

TEST_F(Signalling, LogShowsLengthsNotFields) {
    Bytes digest;
    Logged l = hash(f, wrapped.der(), &digest);
    ASSERT_EQ(0, l.rc);
    for (const std::string &field : {f.method, f.from, f.to, f.callID, f.date, f.msg})
        EXPECT_FALSE(contains(l.all(), field)) << field;
    EXPECT_FALSE(contains(l.all(), to_hex(digest)));
    EXPECT_FALSE(contains(l.all(), to_hex(vkek)));
    EXPECT_TRUE(contains(l.out, "zul_signallingHash->methodLen:" + std::to_string(f.method.size())));
    EXPECT_TRUE(contains(l.out, "zul_signallingHash->msgLen:" + std::to_string(f.msg.size())));
    // The wrapped key is ciphertext and keeps its dump.
    EXPECT_TRUE(contains(l.out, to_hex(wrapped.cipher))) << l.out;
}

TEST_F(Signalling, ThirtyThreeByteIntegerGivesTheSameBlob) {
    // The same number in three encodings: 32 bytes as they are, even with the top bit set, 33 with
    // a 00 in front, and minimal DER, which may have 33, 32 or fewer.
    Wrapped w32 = wrapped, w33 = wrapped;
    w33.x.insert(w33.x.begin(), 0);
    Wrapped wMinimal = wrapped;
    wMinimal.x = minimal_integer(wrapped.x);
    wMinimal.y = minimal_integer(wrapped.y);
    for (const Wrapped *w : {&w32, &w33, &wMinimal}) {
        Bytes digest;
        Logged l = hash(f, w->der(), &digest);
        ASSERT_EQ(0, l.rc) << l.all();
        EXPECT_EQ(expected(f), digest);
        // The dump must show the 64-byte X field of the blob: 32 zero bytes, then the 32 value
        // bytes, whatever length the INTEGER had.
        EXPECT_TRUE(contains(l.out, to_hex(cat({Bytes(32, 0), wrapped.x})))) << "XCoordinate";
    }
}

TEST_F(Signalling, EmptyDateAndMessage) {
    // Round 0 empties the date, round 1 the message. A length of 0 is accepted for these two,
    // unlike for the method.
    for (int which = 0; which < 2; ++which) {
        Fields v = f;
        (which == 0 ? v.date : v.msg).clear();
        Bytes digest;
        Logged l = hash(v, wrapped.der(), &digest);
        ASSERT_EQ(0, l.rc) << l.all();
        EXPECT_EQ(expected(v), digest);
    }
}

TEST_F(Signalling, WrappedKeysRefusedBeforeTheDevice) {
    Wrapped longCipher = openssl_wrap(encKey, p7test::random_bytes(130));
    Wrapped longestCipher = openssl_wrap(encKey, p7test::random_bytes(129));
    Wrapped shortHash = wrapped, x33 = wrapped, x34 = wrapped;
    shortHash.hash.pop_back();
    // A 33rd byte other than 00 makes the number larger than 256 bits, so it cannot be a
    // coordinate. The 34-byte x keeps its value but has one zero more than the accepted form.
    x33.x.insert(x33.x.begin(), 1);
    x34.x.insert(x34.x.begin(), {0, 0});
    const Bytes good = wrapped.der();
    Bytes indefinite = good;
    // Byte 1 is the whole length field of the 122-byte record and holds 78, so 80 here turns it
    // into the indefinite form. Byte 0 is the SEQUENCE tag, replaced by the SET tag below.
    indefinite[1] = 0x80;
    Bytes extraField = tlv(0x30, cat({tlv(0x02, wrapped.x), tlv(0x02, wrapped.y), tlv(0x04, wrapped.hash),
                                     tlv(0x04, wrapped.cipher), tlv(0x05, {})}));
    Bytes emptyX = tlv(0x30, cat({tlv(0x02, {}), tlv(0x02, wrapped.y), tlv(0x04, wrapped.hash),
                                 tlv(0x04, wrapped.cipher)}));
    Bytes set = good;
    set[0] = 0x31;
    const struct {
        const char *what;
        Bytes der;
        int len;
    } cases[] = {
        {"cipher of 130 bytes", longCipher.der(), -1},
        {"hash of 31 bytes", shortHash.der(), -1},
        {"x of 33 bytes, first not 0", x33.der(), -1},
        {"x of 34 bytes", x34.der(), -1},
        {"empty x", emptyX, -1},
        {"a fifth field", extraField, -1},
        {"indefinite length", indefinite, -1},
        {"a SET", set, -1},
        {"cut one byte short", good, static_cast<int>(good.size()) - 1},
        {"only the header", good, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the login counted during bring-up, which device_calls() would otherwise include.
        d.skfdev_reset_call_counts();
        Bytes digest;
        Logged l = hash(f, c.der, &digest, c.len);
        EXPECT_EQ(PARAM_ERROR, l.rc);
        EXPECT_TRUE(contains(l.out, "zul_signallingHash Error, param error.")) << l.out;
        EXPECT_EQ(0, device_calls());
    }
    // 129 cipher bytes are the most a blob holds; the device then wants a
    // 16-byte key, so it refuses what it unwraps.
    d.skfdev_reset_call_counts();
    Bytes digest;
    Logged l = hash(f, longestCipher.der(), &digest);
    EXPECT_EQ(static_cast<int>(SAR_INDATALENERR), l.rc) << l.all();
    EXPECT_EQ(1, d.skfdev_call_count("ImportSessionKey"));
    // Bytes behind the record are not part of it.
    Bytes behind = cat({good, Bytes(5, 0xAA)});
    // The five extra bytes are counted in the length passed, so the parser has to stop at the end
    // given by the SEQUENCE.
    ASSERT_EQ(0, hash(f, behind, &digest).rc);
    EXPECT_EQ(expected(f), digest);
}

TEST_F(Signalling, ArgumentsRefusedBeforeTheDevice) {
    Bytes vk = wrapped.der();
    char out[32];
    unsigned int outLen = 0;
    Fields v = f;
    // Builds a call in which from, to and callID claim 5 bytes each; the rest comes from the
    // table, so a case can spoil one argument. v is captured by reference and the key by pointer,
    // so v and vk must outlive the cases.
    auto call = [&](char *method, int methodLen, int dateLen, char *vkekEnc, int vkekLen, int msgLen, char *digest,
                    unsigned int *digestLen) {
        return [=, &v] {
            return zul_signallingHash(nullptr, method, methodLen, text(v.from), 5, text(v.to), 5, text(v.callID), 5,
                                      text(v.date), dateLen, vkekEnc, vkekLen, text(v.msg), msgLen, digest,
                                      digestLen);
        };
    };
    char *m = text(v.method);
    char *k = reinterpret_cast<char *>(vk.data());
    const int kl = static_cast<int>(vk.size());
    const std::vector<std::pair<const char *, std::function<int()>>> cases = {
        {"NULL method", call(nullptr, 5, 5, k, kl, 5, out, &outLen)},
        {"methodLen 0", call(m, 0, 5, k, kl, 5, out, &outLen)},
        {"negative methodLen", call(m, -1, 5, k, kl, 5, out, &outLen)},
        {"negative dateLen", call(m, 5, -1, k, kl, 5, out, &outLen)},
        {"NULL vkekEnc", call(m, 5, 5, nullptr, kl, 5, out, &outLen)},
        {"vkekEncLen 0", call(m, 5, 5, k, 0, 5, out, &outLen)},
        {"negative msgLen", call(m, 5, 5, k, kl, -1, out, &outLen)},
        {"NULL digest", call(m, 5, 5, k, kl, 5, nullptr, &outLen)},
        {"NULL digestLen", call(m, 5, 5, k, kl, 5, out, nullptr)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        d.skfdev_reset_call_counts();
        Logged l = logged(c.second);
        EXPECT_EQ(PARAM_ERROR, l.rc);
        EXPECT_TRUE(contains(l.out, "zul_signallingHash Error, param error.")) << l.out;
        EXPECT_EQ(0, device_calls());
    }
}

TEST_F(Signalling, EachDeviceStepFailing) {
    // Calls in order: VerifyPIN; the diagnostic digest (DigestInit 1,
    // DigestUpdate 1 to 7, DigestFinal 1); ImportSessionKey; the digest
    // (DigestInit 2, DigestUpdate 8 to 12, DigestUpdateKey, DigestUpdate 13,
    // DigestFinal 2).
    const struct {
        const char *function;
        ULONG nth;
        const char *line;
    } cases[] = {
        {"VerifyPIN", 1, "zul_signallingHash--VerifyPIN,error:[0x0a000014],errStr:SAR_HASHERR"},
        {"ImportSessionKey", 1, "zul_signallingHash--funSKF_ImportSessionKey,error:[0x0a000014],errStr:SAR_HASHERR"},
        {"DigestInit", 2, "zul_signallingHash--funSKF_DigestInit,error:[0x0a000014],errStr:SAR_HASHERR"},
        {"DigestUpdate", 8, "zul_signallingHash--funSKF_DigestUpdate,error:[0x0a000014],errStr:SAR_HASHERR"},
        {"DigestUpdate", 13, "zul_signallingHash--funSKF_DigestUpdate,error:[0x0a000014],errStr:SAR_HASHERR"},
        {"DigestUpdateKey", 1, "zul_signallingHash--funSKF_DigestUpdateKey,error:[0x0a000014],errStr:SAR_HASHERR"},
        {"DigestFinal", 2, "zul_signallingHash -- funSKF_DigestFinal error:[0x0a000014],errStr:SAR_HASHERR"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.nth));
        // Leftover faults would hit the next case. The count given to the injection starts here:
        // VerifyPIN 1 means the login for this digest, though bring-up has already called it.
        d.skfdev_clear_faults();
        ASSERT_EQ(0, d.skfdev_inject_fault(c.function, c.nth, SAR_HASHERR));
        Bytes digest;
        Logged l = hash(f, wrapped.der(), &digest);
        EXPECT_EQ(static_cast<int>(SAR_HASHERR), l.rc);
        EXPECT_TRUE(contains(l.out, c.line)) << l.out;
        EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
        EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_KEY));
    }
}

// A fault in the diagnostic digest changes neither the return code nor the digest handed back. It
// shows as a line naming the step and as a missing testDigest line.
TEST_F(Signalling, DiagnosticDigestFailureIsOnlyLogged) {
    const struct {
        const char *function;
        ULONG nth;
        const char *line;
    } cases[] = {
        {"DigestInit", 1, "zul_signallingHash--testDigest--DigestInit, error:[0x0a000014]"},
        {"DigestUpdate", 6, "zul_signallingHash--testDigest--DigestUpdate, error:[0x0a000014]"},
        {"DigestFinal", 1, "zul_signallingHash--testDigest--DigestFinal, error:[0x0a000014]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        d.skfdev_clear_faults();
        ASSERT_EQ(0, d.skfdev_inject_fault(c.function, c.nth, SAR_HASHERR));
        Bytes digest;
        Logged l = hash(f, wrapped.der(), &digest);
        ASSERT_EQ(0, l.rc) << l.all();
        EXPECT_EQ(expected(f), digest);
        EXPECT_TRUE(contains(l.out, c.line)) << l.out;
        // None of the signalling digest's own failure lines.
        EXPECT_FALSE(contains(l.out, ",error:[")) << l.out;
        // The failure line of the final step has a space instead of a comma before error, so the
        // search above would miss it.
        EXPECT_FALSE(contains(l.out, "funSKF_DigestFinal error:[")) << l.out;
        EXPECT_FALSE(contains(l.out, "testDigest,len:"));
        EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_HASH));
    }
}

TEST_F(Signalling, VkekForAnotherKey) {
    Sm2Key other;
    Bytes digest;
    // The record is well formed, so it passes the parser and fails in the device, at unwrapping.
    // The exact code is left open and the log line pins the step.
    Logged l = hash(f, openssl_wrap(other, vkek).der(), &digest);
    EXPECT_NE(0, l.rc);
    EXPECT_TRUE(contains(l.out, "zul_signallingHash--funSKF_ImportSessionKey,error:")) << l.out;
    EXPECT_EQ(0, d.skfdev_open_handles(SKFDEV_HANDLE_KEY));
}

using SignallingNotBroughtUp = ZulTest;

TEST_F(SignallingNotBroughtUp, NeedsInit) {
    // One byte for the wrapped key is no valid record, yet the result is NOT_INIT: the init check
    // comes before the record is looked at.
    char field[] = "x";
    char out[32];
    unsigned int outLen = 0;
    Logged l = logged([&] {
        return zul_signallingHash(nullptr, field, 1, field, 1, field, 1, field, 1, field, 1, field, 1, field, 1, out,
                                  &outLen);
    });
    EXPECT_EQ(NOT_INIT, l.rc);
    EXPECT_TRUE(contains(l.out, "zul_signallingHash Error, g_nInitRet==null")) << l.out;
}

}  // namespace
}  // namespace zultest
