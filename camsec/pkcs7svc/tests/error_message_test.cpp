// Error texts: the whole table pinned by a digest, the sample rows (the ones
// whose punctuation differs from their neighbours included), the default
// text, the GM-layer mapping, and a scan of the layer's sources for codes
// that lack a text.

#include "VOQMorvaneExErrorMessage.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "error_table.h"

namespace {

const char kDefault[] = "未知错误码，请及时反馈以便排查";

std::string message(int code, int expectRc = 0) {
    unsigned char *text = nullptr;
    int len = -1;
    EXPECT_EQ(expectRc, CVOQMorvaneExErrorMessage::GetErrorcodeMessage(code, &text, len));
    if (!text) return std::string();
    EXPECT_EQ(std::strlen(reinterpret_cast<char *>(text)), static_cast<size_t>(len));
    std::string s(reinterpret_cast<char *>(text), static_cast<size_t>(len));
    std::free(text);
    return s;
}

int code(uint32_t v) { return static_cast<int>(v); }

TEST(ErrorTable, WholeTableIsPinned) {
    size_t n = 0;
    const MorvaneEx::errtext::Row *rows = MorvaneEx::errtext::rows(&n);
    ASSERT_EQ(145u, n);
    // "%08X\t<text>\n" for every row in ascending order, digested with
    // SHA-256: any changed byte of any text or code shows up here.
    std::string blob;
    for (size_t i = 0; i < n; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "%08X\t", rows[i].code);
        blob += head;
        blob += rows[i].text;
        blob += '\n';
    }
    unsigned char md[32];
    unsigned int mdLen = 0;
    ASSERT_EQ(1, EVP_Digest(blob.data(), blob.size(), md, &mdLen, EVP_sha256(), nullptr));
    std::string hex;
    for (unsigned i = 0; i < mdLen; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    EXPECT_EQ("8caadb6900f787fc9b0d4b6a04c7db3ddd69eb64d4e254ea6e050bb91b727b8e", hex);
}

TEST(ErrorTable, EveryRowIsFoundAndNeighboursOutsideGetTheDefault) {
    size_t n = 0;
    const MorvaneEx::errtext::Row *rows = MorvaneEx::errtext::rows(&n);
    std::set<uint32_t> codes;
    for (size_t i = 0; i < n; ++i) codes.insert(rows[i].code);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(rows[i].text, message(code(rows[i].code))) << std::hex << rows[i].code;
        EXPECT_STRNE(kDefault, rows[i].text);
        for (uint32_t next : {rows[i].code - 1, rows[i].code + 1})
            if (!codes.count(next)) {
                EXPECT_EQ(kDefault, message(code(next))) << std::hex << next;
            }
    }
}

struct Sample {
    uint32_t code;
    const char *text;
    int bytes;  // length in bytes, not characters
};

TEST(ErrorTable, Samples) {
    const Sample samples[] = {
        {0x00000000, "操作成功", 12},
        {0xA2A00002, "分配内存失败", 18},
        {0xA2A0001E, " 摘要算法与标志不符", 28},  // leading blank
        {0xA2A0003B, "DER编码类型错误", 21},
        {0xA2A0003C, "DER编码长度错误", 21},
        {0xA2A0003D, "DER数据错误", 15},
        // ASCII "," where most rows use the full-width "，".
        {0xA2A0003E, "BASE64解码失败,输入数据不是完整的BASE64数据", 0},
        {0xA2A00100, "windows系统下产生索引失败, 函数[_ftime_s]失败", 0},
        {0xA2A00101, "unix系统下产生索引失败, 函数[gettimeofday]失败", 0},
        {0xA2A00200, "BASE64编码失败,函数[EVP_EncodeBlock]失败", 0},
        {0xA2A00201, "BASE64解码失败,函数[EVP_DecodeUpdate]失败", 0},
        {0xA2A00202, "BASE64解码失败,函数[EVP_DecodeFinal]失败", 0},
        {0xA2A00203, "BASE64解码失败,EVP_DECODEBLOCK失败", 0},
        {0xA2A00204, "做摘要失败，函数[EVP_DigestInit]失败", 0},
        // "。" ends the first clause here.
        {0xA2A0040D, "从签名者SK中获取签名者信息失败。函数[sk_PKCS7_SIGNER_INFO_value]值为NULL", 0},
        {0xA2A00600, "JNI创建数据失败，函数[NewByteArray]失败", 0},
        {0xA2A0F00B, "国密库VERIFY错误", 0},
        {0xA2A0F0CA, "国密库SM4_DECRYPT错误", 0},
        {0xFFFFFFFC, "没有找到底层库对象句柄，句柄已经销毁", 0},
        {0xFFFFFFFF, "创建底层库对象失败", 0},
    };
    for (const Sample &s : samples) {
        const std::string got = message(code(s.code));
        EXPECT_EQ(s.text, got) << std::hex << s.code;
        if (s.bytes) {
            EXPECT_EQ(s.bytes, static_cast<int>(got.size())) << std::hex << s.code;
        }
    }
    EXPECT_EQ(' ', message(code(0xA2A0001E))[0]);
    EXPECT_EQ(std::string::npos, message(code(0xA2A0003E)).find("，"));
    EXPECT_NE(std::string::npos, message(code(0xA2A0040D)).find("。"));
}

TEST(ErrorTable, CodesWithoutTextGetTheDefault) {
    const int none[] = {
        code(0xA2A00005), code(0xA2A00008), code(0xA2A00045), code(0xA2A00046),
        code(0xA2A00047), code(0xA2A00049), code(0xA2A00102), code(0xA2A0F000),
        code(0xA2A0F011), code(0xA2A0F064), code(0xA2A0F0CB), code(0xFFFFFFFB),
        1, INT_MIN, INT_MAX,
        // The fixed positive results of the certificate, CRL, request and
        // envelope paths have no text of their own.
        2851, 7015, 7099, 7317, 7375, 7393, 7412, 7425, 7449, 7492, 7554, 7567, 7573,
        7596, 7631, 7638, 7670, 7699, 7740, 7749, 7780, 7789, 7819, 7828, 7859,
    };
    for (int c : none) EXPECT_EQ(kDefault, message(c)) << c;
}

TEST(ErrorTable, NullTextPointerAllocatesNothing) {
    int len = 99;
    EXPECT_EQ(0, CVOQMorvaneExErrorMessage::GetErrorcodeMessage(0, nullptr, len));
    EXPECT_EQ(0, len);
    len = 99;
    EXPECT_EQ(0, CVOQMorvaneExErrorMessage::GetErrorcodeMessage(12345, nullptr, len));
    EXPECT_EQ(0, len);
}

TEST(ErrorTable, GmLayerResultsMapAboveTheBase) {
    EXPECT_EQ(code(0xA2A0F000), MORVANE_ERR_GM_BASE);
    EXPECT_EQ(code(0xA2A0F001), MorvaneGmErrorCode(-1));
    EXPECT_EQ(code(0xA2A0F00B), MorvaneGmErrorCode(-11));
    EXPECT_EQ(code(0xA2A0F010), MorvaneGmErrorCode(-16));
    EXPECT_EQ(code(0xA2A0F065), MorvaneGmErrorCode(-101));
    EXPECT_EQ(code(0xA2A0F068), MorvaneGmErrorCode(-104));
    EXPECT_EQ(code(0xA2A0F0C9), MorvaneGmErrorCode(-201));
    EXPECT_EQ(code(0xA2A0F0CA), MorvaneGmErrorCode(-202));
    EXPECT_EQ("国密库VERIFY错误", message(MorvaneGmErrorCode(-11)));
    // Every listed GM result has a text of its own.
    for (int g : {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16, -101,
                  -102, -103, -104, -201, -202})
        EXPECT_NE(kDefault, message(MorvaneGmErrorCode(g))) << g;
    // Others map by the same rule and get the default; no overflow at INT_MIN.
    EXPECT_EQ(code(0xA2A0F011), MorvaneGmErrorCode(-17));
    EXPECT_EQ(kDefault, message(MorvaneGmErrorCode(-17)));
    EXPECT_EQ(code(0x22A0F000), MorvaneGmErrorCode(INT_MIN));
}

// Every 0xA2A0xxxx code written in the layer's sources (named constants and
// literals alike) must have a text; only the GM base itself is no result.
TEST(ErrorTable, EveryCodeInTheSourcesHasAText) {
    namespace fs = std::filesystem;
    const fs::path root(PKCS7SVC_SOURCE_DIR);
    ASSERT_TRUE(fs::is_directory(root)) << root;
    const std::regex literal("0[xX][aA]2[aA]0([0-9A-Fa-f]{4})(?![0-9A-Fa-f])");
    std::set<uint32_t> seen;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const fs::path &p = entry.path();
        if (!entry.is_regular_file()) continue;
        if (p.extension() != ".h" && p.extension() != ".cpp") continue;
        if (p.parent_path().filename() == "tests" || p.parent_path().filename() == "fuzz") continue;
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string src = ss.str();
        for (std::sregex_iterator it(src.begin(), src.end(), literal), end; it != end; ++it) {
            const uint32_t c = 0xA2A00000u | static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16));
            if (c == 0xA2A0F000u) continue;
            seen.insert(c);
            EXPECT_NE(kDefault, message(code(c))) << std::hex << c << " in " << p;
        }
    }
    // The named constants alone are well over a hundred.
    EXPECT_GT(seen.size(), 100u);
}

}  // namespace
