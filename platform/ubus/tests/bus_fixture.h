#ifndef UBUS_TESTS_BUS_FIXTURE_H
#define UBUS_TESTS_BUS_FIXTURE_H

// Test helpers around the bus: a daemon in a temporary directory, a uloop
// thread serving objects on it, and the command-line client.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json-c/json.h>

#include "test_process.h"

extern "C" {
#include <libubox/blobmsg_json.h>
#include <libubus.h>
}

namespace bustest {

using namespace std::chrono_literals;

// Generous: the daemon and clients may run under qemu and the sanitizers.
constexpr auto kStartTimeout = 30s;

class TempBus {
public:
    TempBus() {
        char tmpl[] = "/tmp/ubus-test-XXXXXX";
        const char *d = mkdtemp(tmpl);
        dir_ = d ? d : "";
        socket_ = dir_ + "/ubus.sock";
    }
    ~TempBus() {
        stop_daemon();
        unlink(socket_.c_str());
        rmdir(dir_.c_str());
    }

    const std::string &dir() const { return dir_; }
    const std::string &socket() const { return socket_; }
    std::vector<std::string> env() const { return {std::string(UBUS_SOCKET_ENV) + "=" + socket_}; }

    // Starts the daemon on socket() and waits until it listens.
    bool start_daemon() {
        daemon_ = std::make_unique<testsupport::TestProcess>();
        return daemon_->start(UBUSD_PATH, {"-s", socket_}) &&
               daemon_->wait_for_output("listening on", kStartTimeout);
    }

    int stop_daemon(int sig = SIGTERM) {
        if (!daemon_) return -1;
        int st = daemon_->stop(sig, 10s);
        daemon_.reset();
        return st;
    }

    testsupport::TestProcess *daemon() { return daemon_.get(); }

    // ubus -s socket -t 10 call OBJECT METHOD [JSON]
    testsupport::ProcessResult call(const std::string &object, const std::string &method,
                                    const std::string &json = "") const {
        std::vector<std::string> args = {"-s", socket_, "-t", "10", "call", object, method};
        if (!json.empty()) args.push_back(json);
        return testsupport::run_process(UBUS_CLI_PATH, args, 60s);
    }

private:
    std::string dir_, socket_;
    std::unique_ptr<testsupport::TestProcess> daemon_;
};

// uloop on a thread of its own with one connection; setup runs on that
// thread before the loop (to add objects). The loop is the only user of
// uloop in the process while it runs.
class LoopThread {
public:
    ~LoopThread() { stop(); }

    bool start(const std::string &socket, std::function<bool(ubus_context *)> setup) {
        if (pipe2(wake_, O_CLOEXEC) != 0) return false;
        // The thread owns the promise: set_value may still be finishing
        // when start() has its answer and returns.
        std::promise<bool> ready;
        auto ok = ready.get_future();
        thread_ = std::thread([this, socket, setup, ready = std::move(ready)]() mutable {
            uloop_init();
            ctx_ = ubus_connect(socket.c_str());
            bool good = ctx_ && setup(ctx_);
            if (good) {
                ubus_add_uloop(ctx_);
                wake_fd_.fd = wake_[0];
                wake_fd_.cb = [](uloop_fd *, unsigned) { uloop_end(); };
                uloop_fd_add(&wake_fd_, ULOOP_READ);
            }
            ready.set_value(good);
            if (good) uloop_run();
            uloop_fd_delete(&wake_fd_);
            ubus_free(ctx_);
            ctx_ = nullptr;
            uloop_done();
        });
        return ok.get();
    }

    void stop() {
        if (!thread_.joinable()) return;
        char c = 1;
        (void)!write(wake_[1], &c, 1);
        thread_.join();
        close(wake_[0]);
        close(wake_[1]);
    }

private:
    std::thread thread_;
    ubus_context *ctx_ = nullptr;
    int wake_[2] = {-1, -1};
    uloop_fd wake_fd_{};
};

// Replies collected by an in-process call.
struct Replies {
    std::vector<std::string> json;
    static void collect(ubus_request *req, int, blob_attr *msg);
};

inline void Replies::collect(ubus_request *req, int, blob_attr *msg) {
    char *s = blobmsg_format_json(msg, true);
    static_cast<Replies *>(req->priv)->json.push_back(s ? s : "<null>");
    free(s);
}

// Content equality of two JSON texts (spacing aside).
inline bool same_json(const std::string &a, const std::string &b) {
    json_object *x = json_tokener_parse(a.c_str());
    json_object *y = json_tokener_parse(b.c_str());
    bool eq = x && y && json_object_equal(x, y);
    json_object_put(x);
    json_object_put(y);
    return eq;
}

}  // namespace bustest

#endif
