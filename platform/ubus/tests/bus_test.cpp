// The bus end to end: the daemon as a child process, objects served from a
// uloop thread, calls from this process and from the command-line client.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>

#include "bus_fixture.h"

extern "C" {
#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
}

namespace {

using namespace bustest;

enum { FAIL_STATUS, __FAIL_MAX };
const blobmsg_policy kFailPolicy[] = {{"status", BLOBMSG_TYPE_INT32}};

int echo_cb(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *msg) {
    return ubus_send_reply(ctx, req, msg);
}

int twice_cb(ubus_context *ctx, ubus_object *, ubus_request_data *req, const char *, blob_attr *) {
    blob_buf b{};
    for (uint32_t n = 1; n <= 2; n++) {
        blob_buf_init(&b, 0);
        blobmsg_add_u32(&b, "n", n);
        ubus_send_reply(ctx, req, b.head);
    }
    blob_buf_free(&b);
    return 0;
}

int fail_cb(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *msg) {
    blob_attr *tb[__FAIL_MAX];
    if (blobmsg_parse(kFailPolicy, __FAIL_MAX, tb, blob_data(msg), blob_len(msg)) || !tb[FAIL_STATUS])
        return UBUS_STATUS_INVALID_ARGUMENT;
    return static_cast<int>(blobmsg_get_u32(tb[FAIL_STATUS]));
}

ubus_method kMethods[3];
ubus_object_type kType;

// A fresh object named name with echo, twice and fail.
ubus_object make_object(const char *name) {
    kMethods[0] = {"echo", echo_cb, 0, 0, nullptr, 0};
    kMethods[1] = {"twice", twice_cb, 0, 0, nullptr, 0};
    kMethods[2] = {"fail", fail_cb, 0, 0, kFailPolicy, 1};
    kType = {name, 0, kMethods, 3};
    ubus_object o{};
    o.name = name;
    o.type = &kType;
    o.methods = kMethods;
    o.n_methods = 3;
    return o;
}

class Bus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.start_daemon()) << bus.daemon()->output(); }
    TempBus bus;
};

struct Caller {
    ubus_context *ctx;
    explicit Caller(const std::string &socket) : ctx(ubus_connect(socket.c_str())) {}
    ~Caller() { ubus_free(ctx); }
    int call(const char *object, const char *method, const char *json, Replies *out) {
        uint32_t id;
        int r = ubus_lookup_id(ctx, object, &id);
        if (r) return r;
        blob_buf b{};
        blob_buf_init(&b, 0);
        if (json) {
            EXPECT_TRUE(blobmsg_add_json_from_string(&b, json));
        }
        r = ubus_invoke(ctx, id, method, b.head, Replies::collect, out, 10000);
        blob_buf_free(&b);
        return r;
    }
};

TEST_F(Bus, CallsReachObjectsAndCarryStatus) {
    ubus_object obj = make_object("test.echo");
    LoopThread server;
    ASSERT_TRUE(server.start(bus.socket(), [&](ubus_context *c) { return ubus_add_object(c, &obj) == 0; }));

    Caller caller(bus.socket());
    ASSERT_NE(caller.ctx, nullptr);
    EXPECT_NE(caller.ctx->local_id, 0u);

    struct Case {
        const char *method, *json;
        int status;
        std::vector<std::string> replies;
    } cases[] = {
        {"echo", "{\"a\":[1,\"x\"],\"t\":{\"k\":true}}", 0, {"{\"a\":[1,\"x\"],\"t\":{\"k\":true}}"}},
        {"echo", nullptr, 0, {"{}"}},
        {"twice", nullptr, 0, {"{\"n\":1}", "{\"n\":2}"}},
        {"fail", "{\"status\":7}", 7, {}},
        {"fail", "{\"status\":\"7\"}", UBUS_STATUS_INVALID_ARGUMENT, {}},
        {"nosuch", nullptr, UBUS_STATUS_METHOD_NOT_FOUND, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + (c.json ? c.json : ""));
        Replies r;
        EXPECT_EQ(caller.call("test.echo", c.method, c.json, &r), c.status);
        EXPECT_EQ(r.json, c.replies);
    }

    Replies r;
    EXPECT_EQ(caller.call("no.such.object", "echo", nullptr, &r), UBUS_STATUS_NOT_FOUND);
    EXPECT_EQ(ubus_invoke(caller.ctx, 0x1234567, "echo", nullptr, nullptr, nullptr, 5000),
              UBUS_STATUS_NOT_FOUND);

    // A second object of the same name is refused.
    ubus_object dup = make_object("test.echo");
    EXPECT_NE(ubus_add_object(caller.ctx, &dup), 0);
}

TEST_F(Bus, CommandLineExitStatusIsTheCallStatus) {
    ubus_object obj = make_object("test.echo");
    LoopThread server;
    ASSERT_TRUE(server.start(bus.socket(), [&](ubus_context *c) { return ubus_add_object(c, &obj) == 0; }));

    struct Case {
        const char *object, *method, *json;
        int status;
        const char *output;  // JSON, or nullptr for none on stdout
    } cases[] = {
        {"test.echo", "echo", "{ \"name\": \"Tom\", \"n\": [1, 2] }", 0, "{\"name\":\"Tom\",\"n\":[1,2]}"},
        {"test.echo", "fail", "{\"status\": 5}", 5, nullptr},
        {"test.echo", "echo", "{\"name\": ", UBUS_STATUS_PARSE_ERROR, nullptr},
        {"test.echo", "nosuch", "", UBUS_STATUS_METHOD_NOT_FOUND, nullptr},
        {"no.such", "echo", "", UBUS_STATUS_NOT_FOUND, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.object) + " " + c.method + " " + c.json);
        auto res = bus.call(c.object, c.method, c.json);
        EXPECT_EQ(res.status, c.status) << res.output;
        if (c.output) {
            EXPECT_TRUE(same_json(res.output, c.output)) << res.output;
        }
    }

    TempBus none;  // no daemon there
    auto res = none.call("test.echo", "echo");
    EXPECT_EQ(res.status, UBUS_STATUS_CONNECTION_FAILED) << res.output;
}

// A raw connection to the daemon, for bytes no client library would send.
class RawClient {
public:
    explicit RawClient(const std::string &socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        std::snprintf(sun.sun_path, sizeof sun.sun_path, "%s", socket.c_str());
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&sun), sizeof sun) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool send_all(const std::string &bytes) {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Reads what arrives until the daemon closes the connection: true at
    // the end of the connection, false when it stays open past the bound.
    bool closed_within(std::chrono::milliseconds bound, std::string *got) {
        auto end = std::chrono::steady_clock::now() + bound;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
            char buf[256];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;
            got->append(buf, size_t(n));
        }
    }

private:
    int fd_ = -1;
};

// A blob attribute in the bus's byte order, padded to 4 bytes.
std::string wire_attr(uint32_t id, const std::string &data, uint32_t rawLen = 0, bool extended = false) {
    uint32_t len = rawLen ? rawLen : uint32_t(4 + data.size());
    uint32_t v = htonl((extended ? 0x80000000u : 0) | (id << 24) | len);
    std::string a(reinterpret_cast<const char *>(&v), 4);
    a += data;
    a.resize((a.size() + 3) / 4 * 4, '\0');
    return a;
}

// A message: version, type, sequence 1, peer 0, then the payload attribute.
std::string wire_msg(uint8_t version, uint8_t type, const std::string &payload) {
    std::string m = {char(version), char(type), 0, 1, 0, 0, 0, 0};
    return m + payload;
}

// Bytes that are no message drop the client that sent them, without an
// answer; the daemon goes on serving everyone else.
TEST_F(Bus, MalformedMessagesDropOnlyTheirSender) {
    ubus_object obj = make_object("test.echo");
    LoopThread server;
    ASSERT_TRUE(server.start(bus.socket(), [&](ubus_context *c) { return ubus_add_object(c, &obj) == 0; }));

    const std::string path = wire_attr(2, std::string("test.echo", 10));  // OBJPATH
    const uint8_t lookup = UBUS_MSG_LOOKUP;
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"unknown version", wire_msg(2, lookup, wire_attr(0, path))},
        {"unknown type", wire_msg(1, __UBUS_MSG_LAST, wire_attr(0, path))},
        {"payload not attribute 0", wire_msg(1, lookup, wire_attr(1, path))},
        {"extended payload", wire_msg(1, lookup, wire_attr(0, path, 0, true))},
        {"payload shorter than its header", wire_msg(1, lookup, wire_attr(0, "", 2))},
        {"payload above the message limit", wire_msg(1, lookup, wire_attr(0, "", UBUS_MAX_MSGLEN + 8))},
        {"member past the payload", wire_msg(1, lookup, wire_attr(0, wire_attr(2, "ab", 40)))},
        {"unterminated path", wire_msg(1, lookup, wire_attr(0, wire_attr(2, "test.echo")))},
        {"status of 3 bytes", wire_msg(1, UBUS_MSG_STATUS, wire_attr(0, wire_attr(1, "abc")))},
        {"unknown attribute", wire_msg(1, lookup, wire_attr(0, path + wire_attr(9, "x")))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient raw(bus.socket());
        ASSERT_TRUE(raw.send_all(c.bytes));
        std::string got;
        EXPECT_TRUE(raw.closed_within(10s, &got));
        EXPECT_EQ(got.size(), 12u) << "only the greeting (header and empty payload) comes back";
    }

    Caller caller(bus.socket());
    ASSERT_NE(caller.ctx, nullptr);
    Replies r;
    EXPECT_EQ(caller.call("test.echo", "echo", "{\"x\":1}", &r), 0);
    EXPECT_EQ(r.json, std::vector<std::string>{"{\"x\":1}"});
}

// A client that loses the bus is told once, leaves the loop, and after a
// reconnect its objects answer again.
std::atomic<int> g_lost{0};
std::atomic<bool> g_lost_registered{true};
uloop_timeout g_retry{};

void retry_cb(uloop_timeout *t);
ubus_context *g_re_ctx;

void lost_cb(ubus_context *ctx) {
    g_lost_registered = ctx->sock.registered;
    g_lost++;
    g_re_ctx = ctx;
    retry_cb(&g_retry);
}

void retry_cb(uloop_timeout *t) {
    if (ubus_reconnect(g_re_ctx, nullptr) == 0) {
        ubus_add_uloop(g_re_ctx);
        return;
    }
    t->cb = retry_cb;
    uloop_timeout_set(t, 100);
}

TEST_F(Bus, ReconnectRegistersObjectsAgain) {
    setenv(UBUS_SOCKET_ENV, bus.socket().c_str(), 1);
    ubus_object obj = make_object("test.re");
    LoopThread server;
    ASSERT_TRUE(server.start(bus.socket(), [&](ubus_context *c) {
        c->connection_lost = lost_cb;
        return ubus_add_object(c, &obj) == 0;
    }));
    ASSERT_EQ(bus.call("test.re", "echo", "{\"x\":1}").status, 0);

    EXPECT_EQ(bus.stop_daemon(), 0);
    for (int i = 0; i < 1000 && g_lost == 0; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_lost, 1);
    EXPECT_FALSE(g_lost_registered);

    ASSERT_TRUE(bus.start_daemon());
    int status = -1;
    for (int i = 0; i < 100 && status != 0; i++) {
        status = bus.call("test.re", "echo", "{\"x\":2}").status;
        if (status) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g_lost, 1);
    unsetenv(UBUS_SOCKET_ENV);
}

TEST(BusDaemon, StaleSocketIsReplacedLiveOneIsKept) {
    TempBus bus;
    ASSERT_TRUE(bus.start_daemon());
    auto second = testsupport::run_process(UBUSD_PATH, {"-s", bus.socket()}, 60s);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;

    // Killed outright, the daemon leaves its socket behind.
    EXPECT_EQ(bus.stop_daemon(SIGKILL), 128 + SIGKILL);
    struct stat st;
    ASSERT_EQ(lstat(bus.socket().c_str(), &st), 0);
    ASSERT_TRUE(bus.start_daemon()) << bus.daemon()->output();
    Caller c(bus.socket());
    EXPECT_NE(c.ctx, nullptr);
}

TEST(BusDaemon, SocketDirectoryIsOwnerOnly) {
    TempBus bus;
    std::string sub = bus.dir() + "/run";
    std::string sock = sub + "/ubus.sock";
    testsupport::TestProcess d;
    ASSERT_TRUE(d.start(UBUSD_PATH, {"-s", sock}));
    ASSERT_TRUE(d.wait_for_output("listening on", kStartTimeout)) << d.output();
    struct stat st;
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(d.stop(SIGTERM, 10s), 0);
    EXPECT_NE(lstat(sock.c_str(), &st), 0);  // removed on exit

    ASSERT_EQ(chmod(sub.c_str(), 0755), 0);
    auto res = testsupport::run_process(UBUSD_PATH, {"-s", sock}, 60s);
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.output.find("only its owner"), std::string::npos) << res.output;
    rmdir(sub.c_str());
}

TEST(Uloop, TimersFireInExpiryOrder) {
    ASSERT_EQ(uloop_init(), 0);
    static std::vector<int> order;
    order.clear();
    struct T {
        uloop_timeout t;
        int n;
    };
    static T timers[3];
    int delays[3] = {30, 10, 20};
    for (int i = 0; i < 3; i++) {
        timers[i] = T{};
        timers[i].n = delays[i];
        timers[i].t.cb = [](uloop_timeout *t) {
            order.push_back(reinterpret_cast<T *>(t)->n);
            if (order.size() == 3) uloop_end();
        };
        uloop_timeout_set(&timers[i].t, delays[i]);
    }
    uloop_timeout t{};
    t.cb = [](uloop_timeout *) { order.push_back(-1); };
    uloop_timeout_set(&t, 15);
    uloop_timeout_cancel(&t);
    uloop_run();
    EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
    uloop_done();
}

// Two readable descriptors whose callbacks each delete the other: only the
// first dispatched may run.
TEST(Uloop, DescriptorDeletedInTheSameBatchIsNotDispatched) {
    ASSERT_EQ(uloop_init(), 0);
    static int p1[2], p2[2];
    static uloop_fd a{}, b{};
    static int calls;
    calls = 0;
    ASSERT_EQ(pipe(p1), 0);
    ASSERT_EQ(pipe(p2), 0);
    a = uloop_fd{};
    b = uloop_fd{};
    a.fd = p1[0];
    b.fd = p2[0];
    a.cb = [](uloop_fd *u, unsigned) {
        char c;
        calls++;
        EXPECT_EQ(read(u->fd, &c, 1), 1);
        uloop_fd_delete(&b);
    };
    b.cb = [](uloop_fd *u, unsigned) {
        char c;
        calls++;
        EXPECT_EQ(read(u->fd, &c, 1), 1);
        uloop_fd_delete(&a);
    };
    ASSERT_EQ(uloop_fd_add(&a, ULOOP_READ), 0);
    ASSERT_EQ(uloop_fd_add(&b, ULOOP_READ), 0);
    ASSERT_EQ(write(p1[1], "x", 1), 1);
    ASSERT_EQ(write(p2[1], "x", 1), 1);
    uloop_timeout end{};
    end.cb = [](uloop_timeout *) { uloop_end(); };
    uloop_timeout_set(&end, 200);
    uloop_run();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(a.registered && b.registered);
    uloop_fd_delete(&a);
    uloop_fd_delete(&b);
    uloop_done();
    for (int fd : {p1[0], p1[1], p2[0], p2[1]}) close(fd);
}

TEST(Uloop, RunEndsOnSigintAndSigtermAndReturnsIt) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ASSERT_EQ(uloop_init(), 0);
        static int signo;
        signo = sig;
        uloop_timeout t{};
        t.cb = [](uloop_timeout *) { kill(getpid(), signo); };
        uloop_timeout_set(&t, 10);
        EXPECT_EQ(uloop_run(), sig);
        EXPECT_TRUE(uloop_cancelled);
        uloop_done();
    }
    uloop_timeout t{};
    t.cb = [](uloop_timeout *) { uloop_end(); };
    ASSERT_EQ(uloop_init(), 0);
    uloop_timeout_set(&t, 10);
    EXPECT_EQ(uloop_run(), 0);
    uloop_done();
}

// The action of each signal, as a word for comparisons.
std::string action(int sig) {
    struct sigaction sa;
    sigaction(sig, nullptr, &sa);
    if (sa.sa_handler == SIG_DFL) return "default";
    if (sa.sa_handler == SIG_IGN) return "ignored";
    return "handler";
}

void set_action(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// uloop_init takes over only signals with their default action, and
// uloop_done gives back what it took.
TEST(Uloop, InitTakesOverSignalsLeftAtTheirDefault) {
    struct Row {
        const char *name;
        void (*before)(int);  // SIGINT, SIGTERM and SIGPIPE start so
        const char *during_int, *during_pipe;
    } rows[] = {
        {"defaults", SIG_DFL, "handler", "ignored"},
        {"ignored", SIG_IGN, "ignored", "ignored"},
        {"own handler", [](int) {}, "handler", "handler"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        for (int sig : {SIGINT, SIGTERM, SIGPIPE}) set_action(sig, row.before);
        const std::string before = action(SIGINT);
        ASSERT_EQ(uloop_init(), 0);
        EXPECT_EQ(action(SIGINT), row.during_int);
        EXPECT_EQ(action(SIGTERM), row.during_int);
        EXPECT_EQ(action(SIGPIPE), row.during_pipe);
        if (row.before == SIG_DFL) {
            // Taken over before uloop_run: the signal no longer ends the
            // process, and a run after it ends only by uloop_end.
            raise(SIGTERM);
            EXPECT_TRUE(uloop_cancelled);
            uloop_timeout t{};
            t.cb = [](uloop_timeout *) { uloop_end(); };
            uloop_timeout_set(&t, 10);
            EXPECT_EQ(uloop_run(), 0);
        }
        uloop_done();
        for (int sig : {SIGINT, SIGTERM, SIGPIPE}) EXPECT_EQ(action(sig), before) << sig;
    }
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) set_action(sig, SIG_DFL);
}

}  // namespace
