#ifndef IA_BASE_TESTS_SYSLOG_CAPTURE_H
#define IA_BASE_TESTS_SYSLOG_CAPTURE_H

// Programs that link syslog_capture.cpp define syslog (and the fortified
// __syslog_chk) themselves: messages are kept here, and none reaches the
// system log or a terminal.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace iatest {

struct SyslogLines {
    std::mutex mu;
    std::vector<std::pair<int, std::string>> lines;  // priority, text

    static SyslogLines &get() {
        static SyslogLines l;
        return l;
    }
    std::vector<std::pair<int, std::string>> take() {
        std::lock_guard<std::mutex> g(mu);
        return std::exchange(lines, {});
    }
};

}  // namespace iatest

#endif
