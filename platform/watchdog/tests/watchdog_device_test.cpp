// The software watchdog device seen from inside a process that has it
// preloaded: the requests of the watchdog core, its refusals, and that
// every other path and descriptor still reaches the C library.

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_process.h"
#include "watchdog_standin.h"

// What _FORTIFY_SOURCE builds call for open when the flags are not a
// constant; declared here since the headers declare them only in such builds.
extern "C" {
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
}

namespace {

using namespace std::chrono_literals;
using watchdog_standin::kFailVar;
using watchdog_standin::kLogVar;
using watchdog_standin::kStateVar;

class WatchdogDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the stand-in these opens would reach a real device.
        ASSERT_FALSE(watchdog_standin::real_device_present())
            << "/dev/watchdog exists here: refusing to open it";
        dir_ = watchdog_standin::make_temp_dir("watchdog_device_test");
        ASSERT_FALSE(dir_.empty());
        state_ = dir_ + "/timeout";
        setenv(kStateVar, state_.c_str(), 1);
        unsetenv(kFailVar);
        unsetenv(kLogVar);
    }

    void TearDown() override {
        unsetenv(kStateVar);
        unsetenv(kFailVar);
        unlink(state_.c_str());
        unlink((dir_ + "/other").c_str());
        rmdir(dir_.c_str());
    }

    std::string dir_, state_;
};

TEST_F(WatchdogDeviceTest, TimeoutRequests) {
    int fd = open("/dev/watchdog", O_RDWR);
    ASSERT_GE(fd, 0) << "the software watchdog device is not preloaded";
    int t = 0;
    ASSERT_EQ(ioctl(fd, WDIOC_GETTIMEOUT, &t), 0);
    EXPECT_EQ(t, 60);  // no stored timeout yet

    t = 30;
    ASSERT_EQ(ioctl(fd, WDIOC_SETTIMEOUT, &t), 0);
    EXPECT_EQ(t, 30);  // written back
    int unused = 0;
    EXPECT_EQ(ioctl(fd, WDIOC_KEEPALIVE, &unused), 0);

    for (int bad : {0, -1, 65536}) {
        SCOPED_TRACE(bad);
        t = bad;
        errno = 0;
        EXPECT_EQ(ioctl(fd, WDIOC_SETTIMEOUT, &t), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(t, bad);  // left alone on failure
    }
    errno = 0;
    EXPECT_EQ(ioctl(fd, WDIOC_GETTIMEOUT, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    errno = 0;
    EXPECT_EQ(ioctl(fd, WDIOC_GETTEMP, &t), -1);
    EXPECT_EQ(errno, ENOTTY);
    ASSERT_EQ(ioctl(fd, WDIOC_GETTIMEOUT, &t), 0);
    EXPECT_EQ(t, 30);
    EXPECT_EQ(close(fd), 0);

    // The timeout outlives the open, and every way of opening reaches it,
    // the fortified entries included.
    using Open = int (*)();
    const Open ways[] = {
        [] { return open64("/dev/watchdog", O_RDWR); },
        [] { return openat(AT_FDCWD, "/dev/watchdog", O_RDWR); },
        [] { return openat64(-1, "/dev/watchdog", O_RDWR); },
        [] { return __open_2("/dev/watchdog", O_RDWR); },
        [] { return __open64_2("/dev/watchdog", O_RDWR); },
        [] { return __openat_2(AT_FDCWD, "/dev/watchdog", O_RDWR); },
        [] { return __openat64_2(-1, "/dev/watchdog", O_RDWR); },
    };
    for (size_t how = 0; how < std::size(ways); ++how) {
        SCOPED_TRACE(how);
        fd = ways[how]();
        ASSERT_GE(fd, 0);
        t = 0;
        EXPECT_EQ(ioctl(fd, WDIOC_GETTIMEOUT, &t), 0);
        EXPECT_EQ(t, 30);
        EXPECT_EQ(close(fd), 0);
    }
    std::ifstream in(state_);
    in >> t;
    EXPECT_EQ(t, 30);
}

TEST_F(WatchdogDeviceTest, OneOpenerAtATime) {
    int fd = open("/dev/watchdog", O_RDWR);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(open("/dev/watchdog", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(close(fd), 0);
    fd = open("/dev/watchdog", O_RDWR);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(close(fd), 0);
}

// Run as a child process by the next test (it is not run on its own): opens
// the device, says so, and holds it until killed.
TEST(WatchdogDeviceHolder, DISABLED_HoldsTheDevice) {
    ASSERT_FALSE(watchdog_standin::real_device_present());
    int fd = open("/dev/watchdog", O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::printf("holding\n");
    std::fflush(stdout);
    for (int i = 0; i < 600; i++) std::this_thread::sleep_for(100ms);
    close(fd);
}

// Another process holds the device: this one gets EBUSY, as from the
// watchdog core, until that process ends (here killed, without a close).
TEST_F(WatchdogDeviceTest, SecondOpenerInAnotherProcessIsRefused) {
    testsupport::TestProcess holder;
    ASSERT_TRUE(holder.start(WATCHDOG_DEVICE_TEST_PATH,
                             {"--gtest_also_run_disabled_tests",
                              "--gtest_filter=WatchdogDeviceHolder.DISABLED_HoldsTheDevice"},
                             {std::string(kStateVar) + "=" + state_}));
    ASSERT_TRUE(holder.wait_for_output("holding", 60s)) << holder.output();
    errno = 0;
    EXPECT_EQ(open("/dev/watchdog", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(holder.stop(SIGKILL, 30s), 128 + SIGKILL);
    int fd = open("/dev/watchdog", O_RDWR);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(close(fd), 0);
}

TEST_F(WatchdogDeviceTest, FailuresOnCommand) {
    setenv(kFailVar, "open", 1);
    errno = 0;
    EXPECT_EQ(open("/dev/watchdog", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);

    setenv(kFailVar, "keepalive", 1);
    int fd = open("/dev/watchdog", O_RDWR);
    ASSERT_GE(fd, 0);
    int t = 0;
    errno = 0;
    EXPECT_EQ(ioctl(fd, WDIOC_KEEPALIVE, &t), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ioctl(fd, WDIOC_GETTIMEOUT, &t), 0);
    EXPECT_EQ(close(fd), 0);
}

TEST_F(WatchdogDeviceTest, OtherFilesPassThrough) {
    std::string path = dir_ + "/other";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    EXPECT_EQ(close(fd), 0);
    fd = openat(AT_FDCWD, path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    EXPECT_EQ(read(fd, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf), "abc");
    EXPECT_EQ(close(fd), 0);
    errno = 0;
    EXPECT_EQ(close(fd), -1);
    EXPECT_EQ(errno, EBADF);

    // The fortified entries pass other paths on too.
    fd = __open_2(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(close(fd), 0);
    fd = __openat64_2(AT_FDCWD, path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(close(fd), 0);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(write(p[1], "abc", 3), 3);
    int pending = 0;
    EXPECT_EQ(ioctl(p[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 3);
    EXPECT_EQ(close(p[0]), 0);
    EXPECT_EQ(close(p[1]), 0);
}

}  // namespace
