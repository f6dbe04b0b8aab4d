// The properties reader and its text helpers.

#include "properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

std::string apply(char *(*f)(char *), std::string in) {
    std::vector<char> buf(in.begin(), in.end());
    buf.push_back('\0');
    return f(buf.data());
}

TEST(PropertiesText, TrimAndPathHelpers) {
    struct Case {
        char *(*f)(char *);
        const char *name, *in, *out;
    } cases[] = {
        {StrLTrim, "StrLTrim", "  a b  ", "a b  "},
        {StrLTrim, "StrLTrim", "\ta", "\ta"},
        {StrLTrim, "StrLTrim", "   ", ""},
        {StrLTrim, "StrLTrim", "", ""},
        {StrRTrim, "StrRTrim", "  a b \r\n \n", "  a b"},
        {StrRTrim, "StrRTrim", "a\t", "a\t"},
        {StrRTrim, "StrRTrim", "\r\n", ""},
        {StrTrim, "StrTrim", "  key = v \r\n", "key = v"},
        {StrTrim, "StrTrim", " \t ", "\t"},
        {StrTrim, "StrTrim", "", ""},
        {StrTrimAll, "StrTrimAll", " a b\tc  d ", "ab\tcd"},
        {ReplacePath, "ReplacePath", "\\/usr\\/lib\\/libskf.so", "/usr/lib/libskf.so"},
        {ReplacePath, "ReplacePath", "a\\b\\", "a\\b\\"},
        {ReplacePath, "ReplacePath", "\\\\/x", "\\/x"},  // only the backslash right before '/'
        {ReplacePath, "ReplacePath", "", ""},
    };
    for (const Case &k : cases) EXPECT_EQ(k.out, apply(k.f, k.in)) << k.name << "(\"" << k.in << "\")";
    EXPECT_EQ(nullptr, StrTrim(nullptr));
    EXPECT_EQ(nullptr, ReplacePath(nullptr));
}

TEST(PropertiesText, ParselineSetsBothOrNeither) {
    struct Case {
        const char *line;
        int rc;
        const char *key, *value;
    } cases[] = {
        {"KEY = value ", 1, "KEY", "value"},
        {"  KEY=a=b", 1, "KEY", "a=b"},
        {"KEY=", 0, "", ""},
        {"KEY =   ", 0, "", ""},
        {"KEY", 0, "", ""},
        {"=value", 0, "", ""},
        {"  # KEY=value", 0, "", ""},
        {"", 0, "", ""},
    };
    for (const Case &k : cases) {
        std::vector<char> line(k.line, k.line + strlen(k.line) + 1);
        char key[PROP_KEY_MAX + 1] = {}, value[PROP_VALUE_MAX + 1] = {};
        EXPECT_EQ(k.rc, parseline(line.data(), key, value)) << k.line;
        EXPECT_STREQ(k.key, key) << k.line;
        EXPECT_STREQ(k.value, value) << k.line;
    }
}

struct ReadCase {
    const char *name;
    std::string content;
    std::string key;
    int rc;
    std::string value;
};

std::vector<ReadCase> read_cases() {
    const std::string k100(100, 'K'), k101(101, 'K');
    const std::string v511(511, 'v'), v512(512, 'v');
    // Lines of n characters that end in "KEY=long", padded with leading blanks.
    auto padded = [](size_t n) { return std::string(n - 8, ' ') + "KEY=long"; };
    return {
        {"plain", "KEY=value\n", "KEY", 0, "value"},
        {"blanks around key, equals and value", "  KEY = value \n", "KEY", 0, "value"},
        {"crlf", "KEY=value\r\n", "KEY", 0, "value"},
        {"tabs are kept", "KEY=\tv\t\n", "KEY", 0, "\tv\t"},
        {"tab before key is part of it", "\tKEY=v\n", "KEY", PROP_ERR_NOT_FOUND, ""},
        {"key is case-sensitive", "key=value\n", "KEY", PROP_ERR_NOT_FOUND, ""},
        {"no prefix match", "KEY2=x\nKEY=y\n", "KEY", 0, "y"},
        {"first line wins", "KEY=first\nKEY=second\n", "KEY", 0, "first"},
        {"empty value sets nothing, a later line matches", "KEY=\nKEY = \nKEY\nKEY=later\n", "KEY", 0,
         "later"},
        {"comment", "#KEY=x\n   # KEY=y\n", "KEY", PROP_ERR_NOT_FOUND, ""},
        {"comment only at the start", "KEY=#x\n", "KEY", 0, "#x"},
        {"escaped path", "SKF_SO_PATH=\\/usr\\/lib\\/libskf.so\n", "SKF_SO_PATH", 0, "/usr/lib/libskf.so"},
        {"last line without newline", "A=1\nKEY=last", "KEY", 0, "last"},
        {"empty file", "", "KEY", PROP_ERR_NOT_FOUND, ""},
        {"embedded NUL ends the line's text", std::string("KEY=va\0lue\n", 11), "KEY", 0, "va"},
        {"key of 100", k100 + "=x\n", k100, 0, "x"},
        {"key of 101 is skipped", k101 + "=x\n", k101, PROP_ERR_NOT_FOUND, ""},
        {"value of 511", "KEY=" + v511 + "\n", "KEY", 0, v511},
        {"value of 512 is skipped, not cut; a later line matches", "KEY=" + v512 + "\nKEY=short\n", "KEY",
         0, "short"},
        {"line of 1022", padded(1022) + "\n", "KEY", 0, "long"},
        {"line of 1023", padded(1023) + "\n", "KEY", 0, "long"},
        {"line of 1023 at end of file", padded(1023), "KEY", 0, "long"},
        {"line of 1024 is discarded whole", padded(1024) + "\nKEY=next\n", "KEY", 0, "next"},
        {"tail of a long line is no line", std::string(1023, '#') + "KEY=evil\nKEY=good\n", "KEY", 0,
         "good"},
        {"long last line without newline", std::string(1023, '#') + "KEY=evil", "KEY",
         PROP_ERR_NOT_FOUND, ""},
    };
}

TEST(ReadProperties, Lines) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    int n = 0;
    for (const ReadCase &k : read_cases()) {
        const std::string path = dir.write("case" + std::to_string(n++) + ".conf", k.content);
        char out[PROP_OUT_MIN];
        memset(out, 'X', sizeof out);
        const int rc = read_properties(path.c_str(), k.key.c_str(), out, sizeof out);
        EXPECT_EQ(k.rc, rc) << k.name;
        if (rc == 0 && k.rc == 0) {
            EXPECT_EQ(k.value, std::string(out)) << k.name;
        }
    }
}

// A too-long comment line whose tail reads "XKEY=evil": whatever position a
// reader might cut the line at, around the limit, no part of it becomes a
// line of its own (a cut before the X would give XKEY, one after it KEY).
TEST(ReadProperties, TailOfALongLineIsNoLineWhereverTheCutFalls) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (int hashes = PROP_LINE_MAX - 12; hashes <= PROP_LINE_MAX + 4; ++hashes) {
        SCOPED_TRACE(testing::Message() << hashes << " '#' then XKEY=evil");
        const std::string path = dir.write("cut" + std::to_string(hashes) + ".conf",
                                           std::string(static_cast<size_t>(hashes), '#') +
                                               "XKEY=evil\nKEY=good\nXKEY=good\n");
        for (const char *key : {"KEY", "XKEY"}) {
            char out[PROP_OUT_MIN];
            ASSERT_EQ(0, read_properties(path.c_str(), key, out, sizeof out)) << key;
            EXPECT_STREQ("good", out) << key;
        }
    }
}

TEST(ReadProperties, ResultCodes) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("a.conf", "KEY=value\n");
    char out[PROP_OUT_MIN + 1];
    EXPECT_EQ(PROP_ERR_BUFFER, read_properties(path.c_str(), "KEY", out, PROP_OUT_MIN - 1));
    EXPECT_EQ(PROP_ERR_BUFFER, read_properties(path.c_str(), "KEY", nullptr, PROP_OUT_MIN));
    EXPECT_EQ(PROP_ERR_OPEN, read_properties(dir.path("missing.conf").c_str(), "KEY", out, PROP_OUT_MIN));
    EXPECT_EQ(PROP_ERR_OPEN, read_properties(static_cast<const char *>(nullptr), "KEY", out, PROP_OUT_MIN));
    EXPECT_EQ(PROP_ERR_NOT_FOUND, read_properties(path.c_str(), nullptr, out, PROP_OUT_MIN));
    EXPECT_EQ(0xAAA00012u, static_cast<unsigned>(PROP_ERR_OPEN));
    EXPECT_EQ(0xAAA00020u, static_cast<unsigned>(PROP_ERR_NOT_FOUND));
    EXPECT_EQ(0xAAA00021u, static_cast<unsigned>(PROP_ERR_BUFFER));

    // confread zeroes the whole output first, also when nothing is found.
    memset(out, 'X', sizeof out);
    EXPECT_EQ(PROP_ERR_NOT_FOUND, confread(path.c_str(), "OTHER", out, sizeof out));
    EXPECT_EQ(std::string(sizeof out, '\0'), std::string(out, sizeof out));
    EXPECT_EQ(0, confread(path.c_str(), "KEY", out, sizeof out));
    EXPECT_STREQ("value", out);
    EXPECT_EQ(PROP_ERR_BUFFER, confread(path.c_str(), "KEY", out, -5));
}

}  // namespace
