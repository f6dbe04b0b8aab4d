// wdtprobe: sets or reads the timeout of the Linux watchdog device and feeds
// it, through the watchdog ioctl requests of "/dev/watchdog".
//
//   wdtprobe -s timeout N   set the timeout to N seconds
//   wdtprobe -g timeout     print the timeout
//   wdtprobe -f             feed the watchdog
//
// Opening the device starts the watchdog, and closing it without the magic
// character leaves it running; that is how the tool is used to test a
// reboot. So only a well-formed command opens the device.
//
// Exit status: 0 done (or only the usage printed for a word it does not
// know), 1 no or bad arguments or a refused request, 255 the device does
// not open.

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(WDIOC_SETTIMEOUT == 0xC0045706u, "WDIOC_SETTIMEOUT");
static_assert(WDIOC_GETTIMEOUT == 0x80045707u, "WDIOC_GETTIMEOUT");
static_assert(WDIOC_KEEPALIVE == 0x80045705u, "WDIOC_KEEPALIVE");

namespace {

const char kDevice[] = "/dev/watchdog";

// Fixed numbers in the error line of a failed request.
enum ErrorSite { kSetSite = 46, kGetSite = 58, kFeedSite = 69 };

enum class Action {
    kUsageFail,  // usage, fails
    kUsage,      // usage, succeeds
    kNothing,    // no output, succeeds
    kSet,
    kGet,
    kFeed,
};

struct Command {
    Action action;
    int timeout;
};

// A whole decimal number from 0 to INT_MAX: digits only, no sign or spaces.
bool parse_timeout(const char *s, int *out) {
    if (*s < '0' || *s > '9') return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno != 0 || *end != '\0' || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

Command parse_args(int argc, char **argv) {
    if (argc < 2) return {Action::kUsageFail, 0};
    const char *opt = argv[1];
    if (argc == 4 && std::strcmp(opt, "-s") == 0) {
        if (std::strcmp(argv[2], "timeout") != 0) return {Action::kUsage, 0};
        int timeout = 0;
        if (!parse_timeout(argv[3], &timeout)) return {Action::kUsageFail, 0};
        return {Action::kSet, timeout};
    }
    if (argc == 3 && std::strcmp(opt, "-g") == 0)
        return {std::strcmp(argv[2], "timeout") == 0 ? Action::kGet : Action::kNothing, 0};
    if (argc == 2 && std::strcmp(opt, "-f") == 0) return {Action::kFeed, 0};
    return {Action::kUsage, 0};
}

bool opens_device(const Command &c) {
    return c.action == Action::kSet || c.action == Action::kGet || c.action == Action::kFeed;
}

int request_failed(int site, int ret) {
    std::fprintf(stderr, "[Error]%s(%d): ioctl ret =%d\n", "parse_args_and_proc", site, ret);
    return -1;
}

}  // namespace

void print_help() {
    std::fputs("\nUsage: ./test [options] ...\n"
               "Options: \n"
               "    -s(set)  e.g. -s timeout 30\n"
               "    -g(get)  e.g. -g timeout\n"
               "    -f(feed) e.g. -f\n",
               stdout);
}

// Performs the command on the open device fd; rows that print only the
// usage or nothing do not touch fd. Returns 0 or -1.
int parse_args_and_proc(int fd, int argc, char **argv) {
    const Command c = parse_args(argc, argv);
    switch (c.action) {
    case Action::kUsageFail:
        print_help();
        return -1;
    case Action::kUsage:
        print_help();
        return 0;
    case Action::kNothing:
        return 0;
    case Action::kSet: {
        int timeout = c.timeout;
        int ret = ioctl(fd, WDIOC_SETTIMEOUT, &timeout);
        return ret != 0 ? request_failed(kSetSite, ret) : 0;
    }
    case Action::kGet: {
        int timeout = 0;
        int ret = ioctl(fd, WDIOC_GETTIMEOUT, &timeout);
        if (ret != 0) return request_failed(kGetSite, ret);
        std::printf("Resp: timeout=%d\n", timeout);
        return 0;
    }
    case Action::kFeed: {
        int unused = 0;
        int ret = ioctl(fd, WDIOC_KEEPALIVE, &unused);
        return ret != 0 ? request_failed(kFeedSite, ret) : 0;
    }
    }
    return -1;
}

int main(int argc, char **argv) {
    int fd = -1;
    if (opens_device(parse_args(argc, argv))) {
        fd = open(kDevice, O_RDWR);
        if (fd < 0) {
            std::fprintf(stderr, "fail to open file:%s\n", kDevice);
            return -1;  // exit status 255
        }
    }
    int rc = parse_args_and_proc(fd, argc, argv);
    if (fd >= 0) close(fd);
    return rc == 0 ? 0 : 1;
}
