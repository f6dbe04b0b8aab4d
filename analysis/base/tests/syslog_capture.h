#ifndef IA_BASE_TESTS_SYSLOG_CAPTURE_H
#define IA_BASE_TESTS_SYSLOG_CAPTURE_H

// Programs that link syslog_capture.cpp define syslog (and the fortified
// __syslog_chk) themselves: messages are kept here, and none reaches the
// system log or a terminal.

#include "log_capture.h"

namespace iatest {

// (priority, text) of every message, as LogLines keeps (level, text).
struct SyslogLines : LogLines {
    static SyslogLines &get() {
        static SyslogLines l;
        return l;
    }
};

}  // namespace iatest

#endif
