/*
 * Formats each printf-style call and appends it to one list under a mutex, which a test empties
 * with take() before the step it checks and reads with take() after it.
 */
#ifndef IA_BASE_TESTS_LOG_CAPTURE_H
#define IA_BASE_TESTS_LOG_CAPTURE_H

// A log sink for tests: keeps every (level, text) it receives.

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace iatest {

struct LogLines {
    std::mutex mu;
    std::vector<std::pair<int, std::string>> lines;

    static LogLines &get() {
        static LogLines l;
        return l;
    }
    std::vector<std::pair<int, std::string>> take() {
        std::lock_guard<std::mutex> g(mu);
        return std::exchange(lines, {});
    }
};

inline void capture_sink(int level, const char *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    // Text longer than 2047 characters is cut, not overflowed.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    LogLines &l = LogLines::get();
    std::lock_guard<std::mutex> g(l.mu);
    l.lines.emplace_back(level, buf);
}

}  // namespace iatest

#endif
