/*
 * Starts a program with fork and exec, gathers what it prints, and turns the way it ended into one
 * integer. start hands the read end of a pipe to a reader thread, which appends to a string under
 * a mutex and wakes waiters, so the text can be read or waited for while the child runs. The
 * process id and status have no lock and belong to the calling thread. Reaping the child also
 * joins the reader, which completes the text; run_process does the whole sequence for one program.
 */
#ifndef TESTSUPPORT_TEST_PROCESS_H
#define TESTSUPPORT_TEST_PROCESS_H

// A child process for tests: started through the emulator prefix
// (child_process.h), its standard output and error captured together, and
// stopped by its own process id with bounded waits.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

extern char **environ;

namespace testsupport {

class TestProcess {
public:
    TestProcess() = default;
    TestProcess(const TestProcess &) = delete;
    TestProcess &operator=(const TestProcess &) = delete;
    ~TestProcess() {
        // The kill has to come before the join: a running child holds the pipe's write end, and
        // the reader would go on waiting for it. Destroying a thread that is still joinable would
        // call std::terminate.
        if (pid_ > 0) stop(SIGKILL, std::chrono::seconds(10));
        if (reader_.joinable()) reader_.join();
    }

    // env entries are "NAME=value" and replace inherited ones.
    bool start(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}) {
        std::vector<std::string> argv_s = child_argv(program, args);
        std::vector<std::string> env_s;
        for (char **e = environ; *e; ++e) {
            std::string entry(*e);
            bool replaced = false;
            // The comparison includes the equals sign, so TMP=/a replaces TMP=/b but leaves
            // TMPDIR=/c, whose first four characters are TMPD and not TMP=.
            for (const auto &o : env)
                if (entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0) replaced = true;
            if (!replaced) env_s.push_back(entry);
        }
        env_s.insert(env_s.end(), env.begin(), env.end());
        std::vector<char *> argv, envp;
        for (auto &s : argv_s) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        for (auto &s : env_s) envp.push_back(&s[0]);
        envp.push_back(nullptr);

        int fds[2];
        // The dup2 copies on 1 and 2 do not carry the close-on-exec flag, so they stay open across
        // exec while the original ends close.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            // This returns only on failure. start still gives true then, and the failure shows as
            // status 127 from wait_exit.
            execvpe(argv[0], argv.data(), envp.data());
            // _exit skips the exit handlers and the unflushed output that fork copied from the
            // parent.
            _exit(127);
        }
        // With this copy left open the reader would never see end of file.
        close(fds[1]);
        pid_ = pid;
        status_ = -1;
        reader_ = std::thread([this, fd = fds[0]] { read_loop(fd); });
        return true;
    }

    pid_t pid() const { return pid_; }

    std::string output() {
        std::lock_guard<std::mutex> lock(mu_);
        return out_;
    }

    // True once the output holds text; false when the time runs out or the
    // output ends first.
    bool wait_for_output(const std::string &text, std::chrono::milliseconds timeout,
                         size_t from = 0) {
        std::unique_lock<std::mutex> lock(mu_);
        // The end of the output also ends the wait, so the text is looked up once more to tell the
        // two apart.
        return cv_.wait_for(lock, timeout, [&] {
            return out_.find(text, from) != std::string::npos || eof_;
        }) && out_.find(text, from) != std::string::npos;
    }

    // Exit status, 128 + signal number when killed, -1 when still running
    // after timeout.
    int wait_exit(std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return status_;
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                // Exit code 3 gives 3; death by SIGKILL, signal 9, gives 137.
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                // After this join output() holds everything the reader got from the pipe.
                if (reader_.joinable()) reader_.join();
                return status_;
            }
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Sends sig to the child and waits; a child still running after
    // timeout is killed.
    int stop(int sig, std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return status_;
        kill(pid_, sig);
        int st = wait_exit(timeout);
        if (st < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            st = wait_exit(std::chrono::seconds(10));
        }
        return st;
    }

private:
    void read_loop(int fd) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mu_);
            out_.append(buf, static_cast<size_t>(n));
            cv_.notify_all();
        }
        close(fd);
        std::lock_guard<std::mutex> lock(mu_);
        eof_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int status_ = -1;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;
    bool eof_ = false;
};

struct ProcessResult {
    int status;  // as TestProcess::wait_exit
    std::string output;
};

// Runs a program to its end, bounded by timeout.
inline ProcessResult run_process(const std::string &program, const std::vector<std::string> &args,
                                 std::chrono::milliseconds timeout,
                                 const std::vector<std::string> &env = {}) {
    TestProcess p;
    if (!p.start(program, args, env)) return {-1, ""};
    int st = p.wait_exit(timeout);
    if (st < 0) {
        p.stop(SIGKILL, std::chrono::seconds(10));
        // stop's result, normally 137, is dropped so that the caller sees a timeout as -1.
        st = -1;
    }
    return {st, p.output()};
}

}  // namespace testsupport

#endif
