#ifndef CAMSEC_PROPERTIES_H
#define CAMSEC_PROPERTIES_H

// Reader of key=value properties files and its text helpers. All helpers
// work in place on NUL-terminated text; NULL is returned unchanged.
//
// File rules: a line holds at most PROP_LINE_MAX characters (a longer line is
// skipped whole); '#' as the first non-blank character makes a comment; a
// line splits at its first '=' and key and value are trimmed. A line without
// '=', with nothing after it, with an empty key, with a key over
// PROP_KEY_MAX characters or a value over PROP_VALUE_MAX characters sets
// nothing. The first line whose key equals the wanted one (case-sensitive)
// gives the value.

#include <cstdio>

// Results of read_properties and confread (0 is found).
constexpr int PROP_ERR_OPEN = static_cast<int>(0xAAA00012u);       // the file cannot be opened
constexpr int PROP_ERR_NOT_FOUND = static_cast<int>(0xAAA00020u);  // no line has the key
constexpr int PROP_ERR_BUFFER = static_cast<int>(0xAAA00021u);     // output buffer too small

constexpr int PROP_LINE_MAX = 1023;
constexpr int PROP_KEY_MAX = 100;
constexpr int PROP_VALUE_MAX = 511;
constexpr int PROP_OUT_MIN = PROP_VALUE_MAX + 1;  // smallest output buffer

// Blanks are ' ' only; tabs are kept.
char *StrLTrim(char *s);    // drops leading ' '
char *StrRTrim(char *s);    // drops trailing ' ', '\r', '\n'
char *StrTrim(char *s);     // StrLTrim, then StrRTrim
char *StrTrimAll(char *s);  // drops every ' '
char *ReplacePath(char *s); // drops each '\' that stands directly before '/'

// Splits one line (trimmed here too) into key (PROP_KEY_MAX + 1 bytes) and
// value (PROP_VALUE_MAX + 1 bytes). Returns 1 when both were set, else 0 and
// neither is written. The line is changed.
int parseline(char *line, char *key, char *value);

// Finds key in the file at path and copies its value, after ReplacePath, to
// out (outSize >= PROP_OUT_MIN). 0, PROP_ERR_OPEN, PROP_ERR_NOT_FOUND or
// PROP_ERR_BUFFER.
int read_properties(const char *path, const char *key, char *out, int outSize);

// The same on an open stream, read from its start.
int read_properties(FILE *fp, const char *key, char *out, int outSize);

// A properties file open for reading whose stdio buffer is wiped when it is
// closed, since the file may hold PINs.
class PropertiesFile {
public:
    explicit PropertiesFile(const char *path);
    ~PropertiesFile();
    PropertiesFile(const PropertiesFile &) = delete;
    PropertiesFile &operator=(const PropertiesFile &) = delete;

    FILE *get() const { return fp_; }
    int openErrno() const { return errno_; }  // why it did not open

private:
    FILE *fp_ = nullptr;
    int errno_ = 0;
    char buf_[4096];
};

// Zeroes outSize bytes of out, then read_properties.
int confread(const char *path, const char *key, char *out, int outSize);

#endif
