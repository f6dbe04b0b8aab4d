// The program's own syslog: keeps each message in iatest::SyslogLines.
// <syslog.h> is not included, so the definitions need not match its
// exception specifications.

#include <cstdarg>
#include <cstdio>

#include "syslog_capture.h"

namespace {

void keep(int pri, const char *fmt, va_list ap) {
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    iatest::SyslogLines &l = iatest::SyslogLines::get();
    std::lock_guard<std::mutex> g(l.mu);
    l.lines.emplace_back(pri, buf);
}

}  // namespace

extern "C" void syslog(int pri, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    keep(pri, fmt, ap);
    va_end(ap);
}

extern "C" void __syslog_chk(int pri, int flag, const char *fmt, ...) {
    (void)flag;
    va_list ap;
    va_start(ap, fmt);
    keep(pri, fmt, ap);
    va_end(ap);
}
