// Log lines, result names and the trivial exports, checked on the captured
// stdout and stderr.

#define ZUL_LOG_SOURCE "log_test.cpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "skf.h"
#include "voq_zul.h"
#include "zul_log.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct Captured {
    std::string out, err;
};

template <typename F>
Captured capture(F f) {
    CaptureStdout();
    CaptureStderr();
    f();
    Captured c;
    c.err = GetCapturedStderr();
    c.out = GetCapturedStdout();
    return c;
}

std::string info(int line, const std::string &msg) {
    return "YUB_SEC_SDK(log_test.cpp." + std::to_string(line) + ".INFO): " + msg + "\n";
}

TEST(ZulLog, InfoGoesToStdoutErrToStderrWithPrefixAndNewline) {
    Captured c = capture([] {
        zul_log(ZulLogLevel::Info, "voq_zul.cpp", 123, "zul_init--EnumDev,begin %d", 7);
        zul_log(ZulLogLevel::Err, "voq_zul.cpp", 456, "SKF_CreateApplication ERROR, errno[%d]\n", 5);
    });
    EXPECT_EQ("YUB_SEC_SDK(voq_zul.cpp.123.INFO): zul_init--EnumDev,begin 7\n", c.out);
    // A message that ends in a newline leaves an empty line after it.
    EXPECT_EQ("YUB_SEC_SDK(voq_zul.cpp.456.ERR): SKF_CreateApplication ERROR, errno[5]\n\n", c.err);
}

TEST(ZulLog, MacrosNameTheFixedSourceAndTheCallingLine) {
    int l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    Captured c = capture([&] {
        l1 = __LINE__ + 1;
        ZUL_INFO("plain");
        l2 = __LINE__ + 1;
        ZUL_INFO_SAR("zul_init--EnumDev, ", SAR_PIN_INCORRECT);
        l3 = __LINE__ + 1;
        ZUL_INFO_LEN("USER_PIN", 8);
        l4 = __LINE__ + 1;
        ZUL_ERR_SAR("funSKF_CreateContainer ERROR, ", 0x12345678);
    });
    EXPECT_EQ(info(l1, "plain") +
                  info(l2, "zul_init--EnumDev, error:[0x0a000024],errStr:SAR_PIN_INCORRECT") +
                  info(l3, "USER_PIN,len:8"),
              c.out);
    EXPECT_EQ("YUB_SEC_SDK(log_test.cpp." + std::to_string(l4) +
                  ".ERR): funSKF_CreateContainer ERROR, error:[0x12345678],errStr:UNKNOW_ERR\n",
              c.err);
}

void a_function() {
    ZUL_FUNC_BEGIN();
    ZUL_FUNC_END();
}

TEST(ZulLog, BeginEndAndTimedStepLines) {
    Captured c = capture([] {
        a_function();
        ZulStep st = ZUL_STEP_BEGIN("zul_init", "funSKF_EnumDev");
        EXPECT_GE(ZUL_STEP_END(st), 0);
    });
    const std::regex want(
        "YUB_SEC_SDK\\(log_test\\.cpp\\.\\d+\\.INFO\\): a_function begin\n"
        "YUB_SEC_SDK\\(log_test\\.cpp\\.\\d+\\.INFO\\): a_function end\n"
        "YUB_SEC_SDK\\(log_test\\.cpp\\.\\d+\\.INFO\\): zul_init--funSKF_EnumDev,begin\n"
        "YUB_SEC_SDK\\(log_test\\.cpp\\.\\d+\\.INFO\\): zul_init--funSKF_EnumDev,end\n"
        "YUB_SEC_SDK\\(log_test\\.cpp\\.\\d+\\.INFO\\): zul_init-----funSKF_EnumDevTIME:\\d+\n");
    EXPECT_TRUE(std::regex_match(c.out, want)) << c.out;
    EXPECT_EQ("", c.err);
}

TEST(ZulLog, ElapsedMillisecondsTruncateTowardZero) {
    struct Case {
        long s0, us0, s1, us1;
        int ms;
    } cases[] = {
        {10, 0, 10, 0, 0},
        {10, 0, 10, 999, 0},
        {10, 0, 10, 1000, 1},
        {10, 999999, 11, 0, 1},     // 1000 + (-999999 / 1000) = 1000 - 999
        {10, 500000, 12, 499999, 2000},  // -1 us truncates to 0 ms
        {10, 500000, 12, 498999, 1999},
        {10, 1500, 10, 500, -1},    // a clock step back: -1000 / 1000
        {0, 0, 86400, 0, 86400000},
    };
    for (const Case &k : cases) {
        struct timeval a {}, b {};
        a.tv_sec = k.s0;
        a.tv_usec = k.us0;
        b.tv_sec = k.s1;
        b.tv_usec = k.us1;
        EXPECT_EQ(k.ms, zul_elapsed_ms(a, b)) << k.s0 << "." << k.us0 << " -> " << k.s1 << "." << k.us1;
    }
}

#define SAR_ENTRY(name) {name, #name}

TEST(ErrCodeString, NamesEveryDeviceCodeAndNothingElse) {
    const std::vector<std::pair<unsigned, const char *>> names = {
        SAR_ENTRY(SAR_OK), SAR_ENTRY(SAR_FAIL), SAR_ENTRY(SAR_UNKNOWNERR),
        SAR_ENTRY(SAR_NOTSUPPORTYETERR), SAR_ENTRY(SAR_FILEERR), SAR_ENTRY(SAR_INVALIDHANDLEERR),
        SAR_ENTRY(SAR_INVALIDPARAMERR), SAR_ENTRY(SAR_READFILEERR), SAR_ENTRY(SAR_WRITEFILEERR),
        SAR_ENTRY(SAR_NAMELENERR), SAR_ENTRY(SAR_KEYUSAGEERR), SAR_ENTRY(SAR_MODULUSLENERR),
        SAR_ENTRY(SAR_NOTINITIALIZEERR), SAR_ENTRY(SAR_OBJERR), SAR_ENTRY(SAR_MEMORYERR),
        SAR_ENTRY(SAR_TIMEOUTERR), SAR_ENTRY(SAR_INDATALENERR), SAR_ENTRY(SAR_INDATAERR),
        SAR_ENTRY(SAR_GENRANDERR), SAR_ENTRY(SAR_HASHOBJERR), SAR_ENTRY(SAR_HASHERR),
        SAR_ENTRY(SAR_GENRSAKEYERR), SAR_ENTRY(SAR_RSAMODULUSLENERR),
        SAR_ENTRY(SAR_CSPIMPRTPUBKEYERR), SAR_ENTRY(SAR_RSAENCERR), SAR_ENTRY(SAR_RSADECERR),
        SAR_ENTRY(SAR_HASHNOTEQUALERR), SAR_ENTRY(SAR_KEYNOTFOUNTERR),
        SAR_ENTRY(SAR_CERTNOTFOUNTERR), SAR_ENTRY(SAR_NOTEXPORTERR), SAR_ENTRY(SAR_DECRYPTPADERR),
        SAR_ENTRY(SAR_MACLENERR), SAR_ENTRY(SAR_BUFFER_TOO_SMALL), SAR_ENTRY(SAR_KEYINFOTYPEERR),
        SAR_ENTRY(SAR_NOT_EVENTERR), SAR_ENTRY(SAR_DEVICE_REMOVED), SAR_ENTRY(SAR_PIN_INCORRECT),
        SAR_ENTRY(SAR_PIN_LOCKED), SAR_ENTRY(SAR_PIN_INVALID), SAR_ENTRY(SAR_PIN_LEN_RANGE),
        SAR_ENTRY(SAR_USER_ALREADY_LOGGED_IN), SAR_ENTRY(SAR_USER_PIN_NOT_INITIALIZED),
        SAR_ENTRY(SAR_USER_TYPE_INVALID), SAR_ENTRY(SAR_APPLICATION_NAME_INVALID),
        SAR_ENTRY(SAR_APPLICATION_EXISTS), SAR_ENTRY(SAR_USER_NOT_LOGGED_IN),
        SAR_ENTRY(SAR_APPLICATION_NOT_EXISTS), SAR_ENTRY(SAR_FILE_ALREADY_EXIST),
        SAR_ENTRY(SAR_NO_ROOM), SAR_ENTRY(SAR_FILE_NOT_EXIST),
        SAR_ENTRY(SAR_REACH_MAX_CONTAINER_COUNT),
    };
    ASSERT_EQ(51u, names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // The codes run 0, then 0x0A000001 up without a gap.
        EXPECT_EQ(i == 0 ? 0u : 0x0A000000u + i, names[i].first) << names[i].second;
        EXPECT_STREQ(names[i].second, ErrCodeString(names[i].first));
    }
    const unsigned unknown[] = {0x0A000000u, 0x0A000033u, 0x0B000001u, 0x6A92u, 1u, 0xFFFFFFFFu,
                                static_cast<unsigned>(NOT_INIT), static_cast<unsigned>(Load_SO)};
    for (unsigned code : unknown) EXPECT_STREQ("UNKNOW_ERR", ErrCodeString(code)) << std::hex << code;
}

TEST(DebugPrintBuffer, LabelLineThenLowercaseHex) {
    const unsigned char bytes[] = {0x00, 0x04, 0xab, 0x7f, 0xff, 0x10};
    const std::regex two_lines(
        "YUB_SEC_SDK\\(voq_zul\\.cpp\\.\\d+\\.INFO\\): (.*),len:(\\d+)\n"
        "YUB_SEC_SDK\\(voq_zul\\.cpp\\.\\d+\\.INFO\\): ([0-9a-f]*)\n");
    struct Case {
        const char *label;
        unsigned len;
        const char *hex;
    } cases[] = {
        {"g_stPubKey", 6, "0004ab7fff10"},
        {"one", 1, "00"},
        {"empty", 0, ""},  // label line and an empty hex line
    };
    for (const Case &k : cases) {
        Captured c = capture([&] { debug_print_buffer(k.label, bytes, k.len); });
        std::smatch m;
        ASSERT_TRUE(std::regex_match(c.out, m, two_lines)) << c.out;
        EXPECT_EQ(k.label, m[1].str());
        EXPECT_EQ(std::to_string(k.len), m[2].str());
        EXPECT_EQ(k.hex, m[3].str());
    }
}

const std::regex label_only("YUB_SEC_SDK\\(voq_zul\\.cpp\\.\\d+\\.INFO\\): x,len:\\d+\n");

TEST(DebugPrintBuffer, WithoutDataOnlyTheLabelLine) {
    Captured c = capture([] { debug_print_buffer("x", nullptr, 16); });
    EXPECT_TRUE(std::regex_match(c.out, label_only)) << c.out;
}

TEST(DebugPrintBuffer, LengthWhoseTextSizeWrapsGivesOnlyTheLabelLine) {
    if (SIZE_MAX > UINT32_MAX) GTEST_SKIP() << "2 x len + 1 cannot wrap with a 64-bit size_t";
    // On a 32-bit target 2 x len + 1 wraps to 1: nothing may be read or written.
    const unsigned char one = 0x55;
    Captured c = capture([&] { debug_print_buffer("x", &one, 0x80000000u); });
    EXPECT_TRUE(std::regex_match(c.out, label_only)) << c.out;
}

TEST(ZulExports, FreeAcceptsNullAndVersionNeedsNoInit) {
    zul_free(nullptr);
    zul_free(malloc(16));
    EXPECT_STREQ("1.0.11", zul_getVersion());
}

}  // namespace
