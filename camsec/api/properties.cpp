// Properties-file reader. The file may hold PINs, so every buffer that saw a
// line is wiped before it is released.

#include "properties.h"

#include <cerrno>
#include <cstring>

#include "gm_util.h"

namespace {

enum class LineRead { Line, TooLong, End };

// Reads one line, without its newline, into buf (PROP_LINE_MAX + 1 bytes).
// A line of more than PROP_LINE_MAX characters is consumed up to its
// newline and reported as TooLong, so its tail never reads as a line of its
// own. A last line without a newline is a normal line.
LineRead read_line(FILE *fp, char *buf) {
    int n = 0;
    int c;
    while ((c = getc(fp)) != EOF) {
        if (c == '\n') {
            buf[n] = '\0';
            return LineRead::Line;
        }
        if (n == PROP_LINE_MAX) {
            while ((c = getc(fp)) != EOF && c != '\n') {
            }
            buf[n] = '\0';
            return LineRead::TooLong;
        }
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    return n ? LineRead::Line : LineRead::End;
}

}  // namespace

char *StrLTrim(char *s) {
    if (!s) return s;
    size_t skip = 0;
    while (s[skip] == ' ') ++skip;
    if (skip) memmove(s, s + skip, strlen(s + skip) + 1);
    return s;
}

char *StrRTrim(char *s) {
    if (!s) return s;
    size_t n = strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
    s[n] = '\0';
    return s;
}

char *StrTrim(char *s) { return StrRTrim(StrLTrim(s)); }

char *StrTrimAll(char *s) {
    if (!s) return s;
    char *w = s;
    for (const char *r = s; *r; ++r)
        if (*r != ' ') *w++ = *r;
    *w = '\0';
    return s;
}

char *ReplacePath(char *s) {
    if (!s) return s;
    char *w = s;
    for (const char *r = s; *r; ++r)
        if (!(r[0] == '\\' && r[1] == '/')) *w++ = *r;
    *w = '\0';
    return s;
}

int parseline(char *line, char *key, char *value) {
    if (!line || !key || !value) return 0;
    StrTrim(line);
    if (line[0] == '#') return 0;
    char *eq = strchr(line, '=');
    if (!eq || eq[1] == '\0') return 0;
    *eq = '\0';
    char *k = StrTrim(line);
    char *v = StrTrim(eq + 1);
    const size_t klen = strlen(k);
    const size_t vlen = strlen(v);
    // Too long is skipped, never cut: a cut path could name another library.
    if (klen == 0 || klen > size_t(PROP_KEY_MAX) || vlen == 0 || vlen > size_t(PROP_VALUE_MAX))
        return 0;
    memcpy(key, k, klen + 1);
    memcpy(value, v, vlen + 1);
    return 1;
}

int read_properties(FILE *fp, const char *key, char *out, int outSize) {
    if (!out || outSize < PROP_OUT_MIN) return PROP_ERR_BUFFER;
    if (!fp) return PROP_ERR_OPEN;
    if (!key) return PROP_ERR_NOT_FOUND;
    rewind(fp);
    char line[PROP_LINE_MAX + 1];
    char k[PROP_KEY_MAX + 1];
    char v[PROP_VALUE_MAX + 1];
    int rc = PROP_ERR_NOT_FOUND;
    for (LineRead r; (r = read_line(fp, line)) != LineRead::End;) {
        if (r == LineRead::TooLong) continue;
        memset(k, 0, sizeof k);
        memset(v, 0, sizeof v);
        if (parseline(line, k, v) && strcmp(k, key) == 0) {
            ReplacePath(v);
            memcpy(out, v, strlen(v) + 1);
            rc = 0;
            break;
        }
    }
    gm::wipe(line, sizeof line);
    gm::wipe(v, sizeof v);
    return rc;
}

PropertiesFile::PropertiesFile(const char *path) {
    fp_ = path ? fopen(path, "r") : nullptr;
    if (!fp_) {
        errno_ = path ? errno : EINVAL;
        return;
    }
    setvbuf(fp_, buf_, _IOFBF, sizeof buf_);
}

PropertiesFile::~PropertiesFile() {
    if (fp_) fclose(fp_);
    gm::wipe(buf_, sizeof buf_);
}

int read_properties(const char *path, const char *key, char *out, int outSize) {
    if (!out || outSize < PROP_OUT_MIN) return PROP_ERR_BUFFER;
    PropertiesFile file(path);
    if (!file.get()) return PROP_ERR_OPEN;
    return read_properties(file.get(), key, out, outSize);
}

int confread(const char *path, const char *key, char *out, int outSize) {
    if (out && outSize > 0) memset(out, 0, size_t(outSize));
    return read_properties(path, key, out, outSize);
}
