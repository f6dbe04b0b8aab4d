// wdtprobe run as a child process with the software watchdog device
// preloaded: exact output, exit codes and the requests the device saw.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "watchdog_standin.h"

extern char **environ;

namespace {

const char kUsage[] =
    "\nUsage: ./test [options] ...\n"
    "Options: \n"
    "    -s(set)  e.g. -s timeout 30\n"
    "    -g(get)  e.g. -g timeout\n"
    "    -f(feed) e.g. -f\n";

const int kInitialTimeout = 45;

using Lines = std::vector<std::string>;

struct Outcome {
    int exit_code = -1;
    std::string out, err;
    Lines events;  // what the device logged, after its load line
};

bool has_prefix(const char *entry, const char *name) {
    size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

struct Case {
    const char *name;
    Lines args;
    int exit_code;
    std::string out, err;
    Lines events;
    int timeout_after;  // what the device keeps afterwards
    std::string fail = "";
};

class WdtprobeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A real device would be started by the program and reboot the
        // machine if anything went wrong with the stand-in.
        ASSERT_FALSE(watchdog_standin::real_device_present())
            << "/dev/watchdog exists here: refusing to run wdtprobe";
        dir_ = watchdog_standin::make_temp_dir("wdtprobe_test");
        ASSERT_FALSE(dir_.empty());
        state_ = dir_ + "/timeout";
        log_ = dir_ + "/events";
        set_timeout(kInitialTimeout);
    }

    void TearDown() override {
        if (dir_.empty()) return;
        unlink(state_.c_str());
        unlink(log_.c_str());
        rmdir(dir_.c_str());
    }

    void set_timeout(int t) { std::ofstream(state_) << t << "\n"; }
    const std::string &state_path() const { return state_; }

    int stored_timeout() const {
        std::ifstream in(state_);
        int t = -1;
        in >> t;
        return t;
    }

    // Runs wdtprobe with args; fail names a device operation to fail.
    Outcome run(const Lines &args, const std::string &fail = "") {
        unlink(log_.c_str());
        Outcome r;
        std::vector<std::string> env;
        std::string asan = "verify_asan_link_order=0";
        for (char **e = environ; *e; ++e) {
            if (has_prefix(*e, "ASAN_OPTIONS")) {
                asan = std::string(*e + std::strlen("ASAN_OPTIONS=")) + ":" + asan;
                continue;
            }
            if (has_prefix(*e, "LD_PRELOAD") || has_prefix(*e, watchdog_standin::kStateVar) ||
                has_prefix(*e, watchdog_standin::kLogVar) || has_prefix(*e, watchdog_standin::kFailVar))
                continue;
            env.push_back(*e);
        }
        env.push_back("ASAN_OPTIONS=" + asan);
        env.push_back(std::string("LD_PRELOAD=") + WATCHDOG_DEVICE_PATH);
        env.push_back(std::string(watchdog_standin::kStateVar) + "=" + state_);
        env.push_back(std::string(watchdog_standin::kLogVar) + "=" + log_);
        if (!fail.empty()) env.push_back(std::string(watchdog_standin::kFailVar) + "=" + fail);

        std::vector<std::string> argv = testsupport::child_argv(WDTPROBE_PATH, args);
        std::vector<char *> argp, envp;
        for (auto &a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        // posix_spawn rather than fork: a forked child crashes under qemu-arm.
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return r;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        pid_t pid = -1;
        int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        if (rc == 0) read_both(out[0], &r.out, err[0], &r.err);
        close(out[0]);
        close(err[0]);
        int status = 0;
        if (rc != 0 || waitpid(pid, &status, 0) != pid) {
            ADD_FAILURE() << "cannot run " << argp[0] << ": " << std::strerror(rc ? rc : errno);
            return r;
        }
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) r.events.push_back(line);
        // Every run must have had the stand-in loaded.
        EXPECT_FALSE(r.events.empty() || r.events.front() != "load")
            << "the software watchdog device was not loaded";
        if (!r.events.empty() && r.events.front() == "load") r.events.erase(r.events.begin());
        return r;
    }

    // Runs each case from the same starting timeout.
    void check(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            set_timeout(kInitialTimeout);
            Outcome r = run(c.args, c.fail);
            EXPECT_EQ(r.exit_code, c.exit_code);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.events, c.events);
            EXPECT_EQ(stored_timeout(), c.timeout_after);
        }
    }

private:
    static void read_both(int a, std::string *sa, int b, std::string *sb) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        std::string *dst[2] = {sa, sb};
        int open_count = 2;
        while (open_count > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    dst[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
    }

    std::string dir_, state_, log_;
};

const std::string kOpened = "open O_RDWR ok timeout=45";

// Rows that print the usage or nothing never open the device: opening it
// would start the watchdog.
TEST_F(WdtprobeTest, UsageRowsLeaveTheDeviceAlone) {
    const std::vector<Case> cases = {
        {"no argument", {}, 1, kUsage, "", {}, 45},
        {"-s other word", {"-s", "time", "30"}, 0, kUsage, "", {}, 45},
        {"-g other word", {"-g", "timer"}, 0, "", "", {}, 45},
        {"-g timeout extra", {"-g", "timeout", "extra"}, 0, kUsage, "", {}, 45},
        {"unknown option", {"-x"}, 0, kUsage, "", {}, 45},
        {"-s alone", {"-s"}, 0, kUsage, "", {}, 45},
        {"-s timeout without value", {"-s", "timeout"}, 0, kUsage, "", {}, 45},
        {"-s with two values", {"-s", "timeout", "30", "40"}, 0, kUsage, "", {}, 45},
        {"-g alone", {"-g"}, 0, kUsage, "", {}, 45},
        {"-f with a word", {"-f", "now"}, 0, kUsage, "", {}, 45},
        {"word without option", {"timeout"}, 0, kUsage, "", {}, 45},
        // The device being absent does not change these rows.
        {"usage with no device", {"-x"}, 0, kUsage, "", {}, 45, "open"},
        {"nothing with no device", {"-g", "timer"}, 0, "", "", {}, 45, "open"},
    };
    check(cases);
}

TEST_F(WdtprobeTest, CommandsDriveTheDevice) {
    const std::string set_error = "[Error]parse_args_and_proc(46): ioctl ret =-1\n";
    const std::vector<Case> cases = {
        {"set", {"-s", "timeout", "30"}, 0, "", "",
         {kOpened, "WDIOC_SETTIMEOUT 30 ok", "close running pings=1"}, 30},
        {"set smallest", {"-s", "timeout", "1"}, 0, "", "",
         {kOpened, "WDIOC_SETTIMEOUT 1 ok", "close running pings=1"}, 1},
        {"set largest", {"-s", "timeout", "65535"}, 0, "", "",
         {kOpened, "WDIOC_SETTIMEOUT 65535 ok", "close running pings=1"}, 65535},
        {"leading zero is decimal", {"-s", "timeout", "030"}, 0, "", "",
         {kOpened, "WDIOC_SETTIMEOUT 30 ok", "close running pings=1"}, 30},
        {"get", {"-g", "timeout"}, 0, "Resp: timeout=45\n", "",
         {kOpened, "WDIOC_GETTIMEOUT 45 ok", "close running pings=0"}, 45},
        {"feed", {"-f"}, 0, "", "",
         {kOpened, "WDIOC_KEEPALIVE ok", "close running pings=1"}, 45},
        // Values the tool accepts but the driver refuses.
        {"driver refuses 0", {"-s", "timeout", "0"}, 1, "", set_error,
         {kOpened, "WDIOC_SETTIMEOUT 0 EINVAL", "close running pings=0"}, 45},
        {"driver refuses 65536", {"-s", "timeout", "65536"}, 1, "", set_error,
         {kOpened, "WDIOC_SETTIMEOUT 65536 EINVAL", "close running pings=0"}, 45},
        {"driver refuses INT_MAX", {"-s", "timeout", "2147483647"}, 1, "", set_error,
         {kOpened, "WDIOC_SETTIMEOUT 2147483647 EINVAL", "close running pings=0"}, 45},
    };
    check(cases);
}

// A timeout that is not a whole decimal number from 0 to INT_MAX prints the
// usage and fails without opening the device.
TEST_F(WdtprobeTest, BadTimeoutIsRefusedBeforeOpening) {
    std::vector<Case> cases;
    for (const char *v : {"abc", "30x", "3 0", "-5", "-0", "+30", " 30", "", "0x10",
                          "2147483648", "4294967326", "99999999999999999999"})
        cases.push_back({v, {"-s", "timeout", v}, 1, kUsage, "", {}, 45});
    check(cases);
}

TEST_F(WdtprobeTest, FailedRequestsAreReported) {
    const std::vector<Case> cases = {
        {"set fails", {"-s", "timeout", "30"}, 1, "",
         "[Error]parse_args_and_proc(46): ioctl ret =-1\n",
         {kOpened, "WDIOC_SETTIMEOUT 30 EIO", "close running pings=0"}, 45, "settimeout"},
        {"get fails", {"-g", "timeout"}, 1, "",
         "[Error]parse_args_and_proc(58): ioctl ret =-1\n",
         {kOpened, "WDIOC_GETTIMEOUT EIO", "close running pings=0"}, 45, "gettimeout"},
        {"feed fails", {"-f"}, 1, "",
         "[Error]parse_args_and_proc(69): ioctl ret =-1\n",
         {kOpened, "WDIOC_KEEPALIVE EIO", "close running pings=0"}, 45, "keepalive"},
        // A failure of another request does not touch this one.
        {"get while set fails", {"-g", "timeout"}, 0, "Resp: timeout=45\n", "",
         {kOpened, "WDIOC_GETTIMEOUT 45 ok", "close running pings=0"}, 45, "settimeout"},
    };
    check(cases);
}

TEST_F(WdtprobeTest, MissingDeviceFailsTheOpen) {
    const std::string opened_fail = "fail to open file:/dev/watchdog\n";
    const std::vector<Case> cases = {
        {"set", {"-s", "timeout", "30"}, 255, "", opened_fail, {"open O_RDWR ENOENT"}, 45, "open"},
        {"get", {"-g", "timeout"}, 255, "", opened_fail, {"open O_RDWR ENOENT"}, 45, "open"},
        {"feed", {"-f"}, 255, "", opened_fail, {"open O_RDWR ENOENT"}, 45, "open"},
    };
    check(cases);
}

// While this process holds the device (through the stand-in's own open,
// looked up in the library), wdtprobe in another process cannot open it.
TEST_F(WdtprobeTest, DeviceHeldByAnotherProcessFailsTheOpen) {
    void *lib = dlopen(WATCHDOG_DEVICE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using open_fn = int (*)(const char *, int, ...);
    using close_fn = int (*)(int);
    auto device_open = reinterpret_cast<open_fn>(dlsym(lib, "open"));
    auto device_close = reinterpret_cast<close_fn>(dlsym(lib, "close"));
    ASSERT_TRUE(device_open && device_close);
    setenv(watchdog_standin::kStateVar, state_path().c_str(), 1);
    int fd = device_open("/dev/watchdog", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);

    const std::vector<Case> held = {
        {"get while held", {"-g", "timeout"}, 255, "", "fail to open file:/dev/watchdog\n",
         {"open O_RDWR EBUSY"}, 45},
    };
    check(held);
    EXPECT_EQ(device_close(fd), 0);
    const std::vector<Case> released = {
        {"get after close", {"-g", "timeout"}, 0, "Resp: timeout=45\n", "",
         {kOpened, "WDIOC_GETTIMEOUT 45 ok", "close running pings=0"}, 45},
    };
    check(released);
    unsetenv(watchdog_standin::kStateVar);
    dlclose(lib);
}

// The timeout lives in the device, so it spans runs of the program.
TEST_F(WdtprobeTest, SetThenGetReadsTheNewTimeout) {
    Outcome set = run({"-s", "timeout", "30"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    Outcome feed = run({"-f"});
    ASSERT_EQ(feed.exit_code, 0) << feed.err;
    Outcome got = run({"-g", "timeout"});
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.out, "Resp: timeout=30\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.events,
              (Lines{"open O_RDWR ok timeout=30", "WDIOC_GETTIMEOUT 30 ok", "close running pings=0"}));
}

}  // namespace
