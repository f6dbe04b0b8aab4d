#ifndef WATCHDOG_STANDIN_H
#define WATCHDOG_STANDIN_H

// For tests that run code against the software watchdog device: the names
// of its controls and the checks every such test makes first.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace watchdog_standin {

constexpr const char kStateVar[] = "WATCHDOG_STANDIN_STATE";  // file keeping the timeout
constexpr const char kLogVar[] = "WATCHDOG_STANDIN_LOG";      // file of events
constexpr const char kFailVar[] = "WATCHDOG_STANDIN_FAIL";    // step to fail

// True when a real watchdog device exists: a test must then not run, since
// a program that missed the stand-in would start it and reboot the machine.
inline bool real_device_present() {
    return access("/dev/watchdog", F_OK) == 0 || errno != ENOENT;
}

// A fresh private folder under TMPDIR (or /tmp); empty on failure.
inline std::string make_temp_dir(const std::string &stem) {
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + ".XXXXXX";
    return mkdtemp(path.data()) ? path : std::string();
}

}  // namespace watchdog_standin

#endif
