// The service object: handles, flag rows, error texts, helpers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CMorvaneEx.h"
#include "VOQMorvaneExErrorMessage.h"

using namespace MorvaneEx;

namespace {

// Back-to-back Inits on two objects, of several kinds of stream, give
// handles that are distinct and increase, even within one microsecond.
TEST(MorvaneObject, HandlesAreUniqueAndIncrease) {
    // Two objects, because handles have to be distinct across objects and not just within one.
    CMorvaneEx a, b;
    const unsigned char key[16] = {1};
    long long last = 0;
    std::set<long long> seen;
    for (int i = 0; i < 10000; ++i) {
        // The object changes every step and the kind of stream every third, so within six steps
        // each object has opened each kind.
        CMorvaneEx &m = i % 2 ? a : b;
        long long h = 0;
        switch (i % 3) {
            case 0:
                ASSERT_EQ(0, m.Base64Encode_Init(h));
                break;
            case 1:
                ASSERT_EQ(0, m.Base64Decode_Init(h));
                break;
            default:
                ASSERT_EQ(0, m.SymmetricEncryption_Init(h, "SM4-ECB", key, 16, nullptr, 0, 16));
        }
        // A strict increase over both objects fails if each object keeps its own last value.
        ASSERT_GT(h, last);
        last = h;
        seen.insert(h);
    }
    EXPECT_EQ(10000u, seen.size());
    // The odd steps went to this object, 10000 / 2, and no stream was closed, so its three maps
    // together still hold them all.
    EXPECT_EQ(5000u,
              a.m_Base64EncodeMap.size() + a.m_Base64DecodeMap.size() + a.m_SymmEncryptDecryptMap.size());
    // The handle is a microsecond clock reading: it is near now.
    long long now = 0;
    ASSERT_EQ(0, a.GetIndexByClock(now));
    EXPECT_GT(now, last);
    // 1.6 billion seconds written in microseconds. A clock read in seconds or milliseconds would
    // fall far short of it.
    EXPECT_GT(now, 1600000000LL * 1000000LL);
}

// The accepted-flags table, row by row.
TEST(MorvaneObject, AcceptedFlags) {
    struct Row {
        FlagOperation op;
        std::vector<int> accepted;
    } rows[] = {
        {FLAGOP_P7_SIGN, {0, 1, 2, 3, 4, 5, 6, 7}},
        {FLAGOP_P7_VERIFY_SIGN, {0, 1, 2, 3}},
        {FLAGOP_P1_SIGN, {0, 2, 4, 6}},
        {FLAGOP_P1_VERIFY_SIGN, {0, 2, 4, 6}},
        {FLAGOP_P7_SIGN_ENVELOPE, {0, 2, 4, 6}},
        {FLAGOP_P7_DECRYPT_ENVELOPE, {0, 2}},
        {FLAGOP_P7_DECRYPT_SIGN_ENVELOPE, {0, 2}},
        {FLAGOP_SYMMETRIC_ENCRYPTION, {0, 2}},
        {FLAGOP_SYMMETRIC_DECRYPTION, {0, 2}},
    };
    for (const Row &r : rows) {
        // The range runs below zero and well past 7, the largest value in the table, so extra bits
        // are tested as well as missing ones.
        for (int f = -2; f < 40; ++f) {
            bool expected = false;
            for (int a : r.accepted) expected |= a == f;
            EXPECT_EQ(expected, FlagsAccepted(r.op, f)) << r.op << " " << f;
        }
    }
    // This operation has no row above: 0 and 1000 both pass and -1 does not.
    EXPECT_TRUE(FlagsAccepted(FLAGOP_P7_ENVELOPE, 0));
    EXPECT_TRUE(FlagsAccepted(FLAGOP_P7_ENVELOPE, 1000));
    EXPECT_FALSE(FlagsAccepted(FLAGOP_P7_ENVELOPE, -1));
    // A value that is no operation is refused and must not be used to index the table.
    EXPECT_FALSE(FlagsAccepted(FLAGOP_COUNT, 0));
}

TEST(MorvaneObject, ErrorMessageForwardsAndLogDoesNothing) {
    CMorvaneEx m;
    EXPECT_EQ(0, m.EnableLog("libMorvaneEx", "./", 1));
    for (int code :
         {0, MORVANE_ERR_NO_INDEX, MORVANE_ERR_BASE64_INCOMPLETE, MorvaneGmErrorCode(-202), 12345}) {
        unsigned char *a = nullptr, *b = nullptr;
        int la = -1, lb = -1;
        ASSERT_EQ(0, m.GetErrorMessage(code, &a, la));
        ASSERT_EQ(0, CVOQMorvaneExErrorMessage::GetErrorcodeMessage(code, &b, lb));
        ASSERT_EQ(lb, la);
        // The two calls return separate buffers that the caller frees, so the bytes are compared
        // and not the pointers.
        EXPECT_EQ(0, std::memcmp(a, b, static_cast<size_t>(la)));
        std::free(a);
        std::free(b);
    }
    unsigned char *t = nullptr;
    int len = 0;
    ASSERT_EQ(0, m.GetErrorMessage(MORVANE_ERR_NO_INDEX, &t, len));
    // The text is built from pointer and length, without relying on a terminator. The comparison
    // is by bytes, so this source has to stay in the encoding of the library's texts.
    EXPECT_EQ("没有发现索引", std::string(reinterpret_cast<char *>(t), static_cast<size_t>(len)));
    std::free(t);
}

}  // namespace
