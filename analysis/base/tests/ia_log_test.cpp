// Log sink, level map and the memory module's messages.

#include "ia_log.h"

#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"

namespace {

using iatest::capture_sink;
using iatest::LogLines;

// Level map, sink and memory module are globals of the process, so each test begins from the
// defaults and puts them back afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLevelMap(0, 1, 2, 3);
        setLogFunc(nullptr);
        ia_base_mem_deinit();
        LogLines::get().take();
    }
    // Resetting again leaves the defaults in place for whatever runs next in the same process,
    // even after a failed ASSERT.
    void TearDown() override { SetUp(); }
};

TEST_F(LogTest, DefaultsPrintUpToInformation) {
    // The cast selects the overload with the LogFunc signature, as log is also the name of the
    // maths function.
    EXPECT_EQ(g_log, static_cast<LogFunc>(log));
    EXPECT_EQ(g_levelFiter, 2);
    EXPECT_EQ(g_error, 0);
    EXPECT_EQ(g_warning, 1);
    EXPECT_EQ(g_info, 2);
    EXPECT_EQ(g_debug, 3);
    struct {
        int level;
        const char *expect;
    } cases[] = {{-5, "x\n"}, {0, "x\n"}, {1, "x\n"}, {2, "x\n"}, {3, ""}, {100, ""}};
    for (auto &c : cases) {
        testing::internal::CaptureStdout();
        log(c.level, "x\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expect) << "level " << c.level;
    }
}

TEST_F(LogTest, MessageIsPrintedAsData) {
    testing::internal::CaptureStdout();
    // The argument holds conversion specifiers on purpose. If the finished text were used as a
    // format again, %s and %d would read arguments that do not exist and %n would write through
    // one.
    log(0, "[%s|%d] open %s\n", "f", 7, "/tmp/%s%n%d");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[f|7] open /tmp/%s%n%d\n");
}

TEST_F(LogTest, LongMessageIsCutAt1023Characters) {
    const std::string big(3000, 'a');
    testing::internal::CaptureStdout();
    log(0, "%s", big.c_str());
    // The cut is silent: no mark or newline is added, so a newline at the end of an overlong
    // message is lost with the rest.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), big.substr(0, 1023));
}

TEST_F(LogTest, CustomSinkAndRestore) {
    setLogFunc(capture_sink);
    EXPECT_EQ(g_log, capture_sink);
    // Calls through the pointer as library code does. The capture stores the level beside the
    // formatted text, so first is 1, the value of g_warning.
    g_log(g_warning, "w %d\n", 5);
    auto lines = LogLines::get().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 1);
    EXPECT_EQ(lines[0].second, "w 5\n");
    // Null means the default sink, not silence.
    setLogFunc(nullptr);
    EXPECT_EQ(g_log, static_cast<LogFunc>(log));
}

// The library reads the level words when it logs: after setLevelMap(0, 1, 4,
// 5) its information lines carry level 4, which the default sink drops.
TEST_F(LogTest, LevelMapChangesTheLevelsOfLibraryMessages) {
    setLevelMap(0, 1, 4, 5);
    EXPECT_EQ(g_error, 0);
    EXPECT_EQ(g_warning, 1);
    EXPECT_EQ(g_info, 4);
    EXPECT_EQ(g_debug, 5);
    // The first init succeeds silently; only a repeated one logs, which is why the module is
    // brought up before the capture starts.
    ASSERT_EQ(ia_base_mem_init(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ia_base_mem_init(), 0);  // "inited already" at info level
    EXPECT_EQ(ia_base_mem_print_debug_info(), 0);
    // Remapping leaves the filter at 2, so information lines now carrying 4 are dropped.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    setLogFunc(capture_sink);
    // The same call through the capture shows that the line is still produced: filtering is the
    // default sink's work, and a custom sink receives every level.
    EXPECT_EQ(ia_base_mem_init(), 0);
    auto lines = LogLines::get().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 4);
    EXPECT_NE(lines[0].second.find("]ia_base_mem_init inited already \n"), std::string::npos);
}

TEST_F(LogTest, MemoryModuleLifecycleAndReport) {
    setLogFunc(capture_sink);
    EXPECT_EQ(gMemModule.s32InitedFlag, 0);
    EXPECT_EQ(ia_base_mem_print_debug_info(), -1);
    auto lines = LogLines::get().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, g_error);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(lines[0].second.rfind("[ia_base_mem_print_debug_info|", 0), 0u);
    EXPECT_NE(lines[0].second.find("] mem module not init, please init first!\n"), std::string::npos);

    EXPECT_EQ(ia_base_mem_init(), 0);
    EXPECT_EQ(gMemModule.s32InitedFlag, 1);
    EXPECT_TRUE(LogLines::get().take().empty());
    EXPECT_EQ(ia_base_mem_print_debug_info(), 0);
    lines = LogLines::get().take();
    const std::string sep =
        "|--------------------------------|--------------------------------|"
        "--------------------------------|\n";
    // Each column is 32 characters wide: 31 spaces and the digit.
    const std::string zeros = "|" + std::string(31, ' ') + "0|" + std::string(31, ' ') + "0|" +
                              std::string(31, ' ') + "0|\n";
    // The pointers from c_str() remain valid because sep and zeros are const and outlive the
    // array.
    const char *expect[] = {
        "MemInfo\n",
        "|               Alloc(KB)        |               Free(KB)         |"
        "               Used(KB)         |\n",
        sep.c_str(), zeros.c_str(), sep.c_str()};
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i].first, g_info);
        const std::string &s = lines[i].second;
        ASSERT_EQ(s.rfind("[ia_base_mem_print_debug_info|", 0), 0u) << s;
        // The prefix up to the first ']' carries the function name and a part that may change, so
        // only the text after it is compared exactly.
        EXPECT_EQ(s.substr(s.find(']') + 1), expect[i]);
    }

    EXPECT_EQ(ia_base_mem_deinit(), 0);
    // A second deinit is harmless and also returns 0.
    EXPECT_EQ(ia_base_mem_deinit(), 0);
    EXPECT_EQ(ia_base_mem_print_debug_info(), -1);
    EXPECT_EQ(ia_base_mem_init(), 0);  // inits again after deinit
    EXPECT_EQ(ia_base_mem_print_debug_info(), 0);
}

TEST_F(LogTest, AllocationWrappers) {
    // SetUp has deinitialised the module, so this shows that allocation does not need
    // ia_base_mem_init first. Freeing null succeeds too.
    void *p = ia_base_mem_malloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ia_base_mem_free(p), 0);
    EXPECT_EQ(ia_base_mem_free(nullptr), 0);
}

}  // namespace
