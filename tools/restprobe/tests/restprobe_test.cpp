// restprobe end to end: the bus daemon, restprobe and the command-line
// client as child processes; malformed requests in-process.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "bus_fixture.h"
#include "restprobe.h"

namespace {

using namespace bustest;
using Clock = std::chrono::steady_clock;

// The key respones is spelled as REST_TestAPICreate sends it, and the two must change together.
const char kCreated[] = "{\"status\":200,\"respones\":{\"CreateStudentInfo\":\"Success\"}}";

std::string config(const std::string &fields) { return "{\"config\":{" + fields + "}}"; }

// Tom and Amy differ in every field, so an index on name, id or grade picks just one of them.
// Together they use both genders and both ends of the grade range.
const std::string kTom = config("\"name\":\"Tom\",\"id\":\"1\",\"age\":12,\"gender\":0,\"grade\":3");
const std::string kAmy = config("\"name\":\"Amy\",\"id\":\"2\",\"age\":11,\"gender\":1,\"grade\":1");

// Each test gets its own probe process, so it starts with no records. Calls go over the bus and
// replies are compared as JSON.
class Restprobe : public ::testing::Test {
protected:
    // The daemon must be up first, since the probe exits when it cannot connect. start_probe is
    // last because a failed ASSERT inside it returns from that function alone.
    void SetUp() override {
        ASSERT_TRUE(bus.start_daemon()) << bus.daemon()->output();
        start_probe();
    }

    void start_probe() {
        probe = std::make_unique<testsupport::TestProcess>();
        ASSERT_TRUE(probe->start(RESTPROBE_PATH, {}, bus.env()));
        ASSERT_TRUE(probe->wait_for_output("connected as ", kStartTimeout)) << probe->output();
        // The object is added right after that line.
        ASSERT_TRUE(answers(kStartTimeout)) << probe->output();
    }

    // Polls with list because it changes no records. The do loop makes at least one call, however
    // short the time given.
    bool answers(std::chrono::milliseconds within) {
        auto end = Clock::now() + within;
        do {
            if (bus.call("TestAPI.Student", "list").status == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (Clock::now() < end);
        return false;
    }

    // probe is null when the daemon did not start. Otherwise status 0 is required: SIGTERM has to
    // end the loop and let main return 0, where a forced kill would give 137.
    void TearDown() override {
        if (probe) {
            EXPECT_EQ(probe->stop(SIGTERM, 30s), 0) << probe->output();
        }
    }

    // One call: the status, and the reply's JSON content ("" for none).
    void expect_call(const std::string &method, const std::string &json, int status,
                     const std::string &reply) {
        SCOPED_TRACE(method + " " + json);
        auto res = bus.call("TestAPI.Student", method, json);
        EXPECT_EQ(res.status, status) << res.output;
        if (reply.empty()) {
            // No reply: at most the client's error line.
            EXPECT_EQ(res.output.find('{'), std::string::npos) << res.output;
        } else {
            EXPECT_TRUE(same_json(res.output, reply)) << res.output << "\nwanted " << reply;
        }
    }

    // Declared before probe and so destroyed after it: the child is gone before its bus.
    TempBus bus;
    std::unique_ptr<testsupport::TestProcess> probe;
};

// No daemon is started on this bus. main returns -1, of which the exit status keeps the low eight
// bits, 255. Both messages are wanted: the plain one from the connect check, the one with the
// exclamation mark from the shared exit path.
TEST(RestprobeNoBus, ConnectFailureExits255) {
    TempBus none;
    testsupport::TestProcess p;
    ASSERT_TRUE(p.start(RESTPROBE_PATH, {}, none.env()));
    EXPECT_EQ(p.wait_exit(60s), 255) << p.output();
    EXPECT_NE(p.output().find("ubus connect failed\n"), std::string::npos) << p.output();
    EXPECT_NE(p.output().find("ubus connect failed!\n"), std::string::npos) << p.output();
}

struct Step {
    const char *method;
    std::string json;
    // 0 is success and 2 is UBUS_STATUS_INVALID_ARGUMENT.
    int status;
    std::string reply;
};

// One probe takes all the steps in order, and many rely on the records left by those before. Tom
// goes from age 12 and grade 3 to 13 and 2, then becomes Tim with id 5; Amy is deleted by id 2 and
// Tim by grade 2, which leaves the list empty. A new step that changes records also changes what
// later ones must expect.
TEST_F(Restprobe, CreateListUpdateDelete) {
    // These have no name member, as a search replies with the name as the key; the array form in
    // both carries it inside each record.
    const std::string tom = "{\"id\":\"1\",\"age\":12,\"gender\":0,\"grade\":3}";
    const std::string amy = "{\"id\":\"2\",\"age\":11,\"gender\":1,\"grade\":1}";
    const std::string both =
        "{\"StudentInfo\":[{\"name\":\"Tom\",\"id\":\"1\",\"age\":12,\"gender\":0,\"grade\":3},"
        "{\"name\":\"Amy\",\"id\":\"2\",\"age\":11,\"gender\":1,\"grade\":1}]}";
    const Step steps[] = {
        // A request without arguments or with empty tables is not malformed.
        {"list", "", 0, "{}"},
        {"list", "{}", 0, "{}"},
        {"create", kTom, 0, kCreated},
        {"create", kAmy, 0, kCreated},
        // Refused creates add nothing.
        {"create", config(""), 2, ""},
        {"create", config("\"name\":\"X\",\"id\":\"9\",\"gender\":0,\"grade\":1"), 2, ""},
        {"create", config("\"name\":\"X\",\"id\":\"9\",\"age\":\"7\",\"gender\":0,\"grade\":1"), 2, ""},
        {"create", config("\"name\":\"X\",\"id\":\"9\",\"age\":7,\"gender\":2,\"grade\":1"), 2, ""},
        {"create", config("\"name\":\"X\",\"id\":\"9\",\"age\":7,\"gender\":-1,\"grade\":1"), 2, ""},
        {"create", config("\"name\":\"X\",\"id\":\"9\",\"age\":7,\"gender\":0,\"grade\":0"), 2, ""},
        {"create", config("\"name\":\"X\",\"id\":\"9\",\"age\":7,\"gender\":0,\"grade\":4"), 2, ""},
        {"create", "", 2, ""},
        {"create", "{}", 2, ""},
        {"create", "{\"config\":\"name\"}", 2, ""},
        {"list", "", 0, both},
        {"list", "{}", 0, both},
        {"list", "{\"index\":\"Tom\"}", 0, both},  // not a table: no index
        {"list", "{\"index\":{\"name\":\"Tom\"}}", 0, "{\"Tom\":" + tom + "}"},
        {"list", "{\"index\":{\"grade\":1}}", 0, "{\"Amy\":" + amy + "}"},
        {"list", "{\"index\":{\"id\":\"2\",\"name\":\"Amy\"}}", 0, "{\"Amy\":" + amy + "}"},
        {"list", "{\"index\":{}}", 0, "{}"},
        {"list", "{\"index\":{\"grade\":0}}", 0, "{}"},
        {"list", "{\"index\":{\"name\":\"Tom\",\"grade\":1}}", 0, "{}"},
        // Update: only the fields given change; refused updates change nothing.
        {"update", "{\"index\":{\"id\":\"1\"},\"config\":{}}", 0, ""},
        {"update", "{\"index\":{},\"config\":{\"age\":99}}", 0, ""},
        {"list", "", 0, both},
        {"update", "{\"index\":{\"name\":\"Tom\"},\"config\":{\"age\":13,\"grade\":2}}", 0, ""},
        {"update", "{\"index\":{\"name\":\"Tom\"},\"config\":{\"gender\":2}}", 2, ""},
        {"update", "{\"index\":{\"name\":\"Tom\"},\"config\":{\"grade\":4}}", 2, ""},
        {"update", "{\"index\":{\"name\":\"Tom\"}}", 2, ""},
        {"update", "{\"config\":{\"age\":99}}", 0, ""},
        {"update", "", 0, ""},
        {"list", "{\"index\":{\"name\":\"Tom\"}}", 0,
         "{\"Tom\":{\"id\":\"1\",\"age\":13,\"gender\":0,\"grade\":2}}"},
        {"update", "{\"index\":{\"id\":\"1\"},\"config\":{\"name\":\"Tim\",\"id\":\"5\"}}", 0, ""},
        {"list", "{\"index\":{\"name\":\"Tom\"}}", 0, "{}"},
        {"list", "{\"index\":{\"name\":\"Tim\"}}", 0,
         "{\"Tim\":{\"id\":\"5\",\"age\":13,\"gender\":0,\"grade\":2}}"},
        // Delete: an empty index or no index removes nothing.
        {"delete", "{\"index\":{}}", 0, ""},
        {"delete", "", 0, ""},
        {"delete", "{}", 0, ""},
        {"delete", "{\"index\":{\"name\":\"Nobody\"}}", 0, ""},
        {"list", "{\"index\":{\"grade\":1}}", 0, "{\"Amy\":" + amy + "}"},
        {"delete", "{\"index\":{\"id\":\"2\"}}", 0, ""},
        {"list", "", 0,
         "{\"StudentInfo\":[{\"name\":\"Tim\",\"id\":\"5\",\"age\":13,\"gender\":0,\"grade\":2}]}"},
        {"delete", "{\"index\":{\"grade\":2}}", 0, ""},
        {"list", "", 0, "{}"},
    };
    for (const auto &s : steps) expect_call(s.method, s.json, s.status, s.reply);

    std::string out = probe->output();
    // Together these cover the request line of all four handlers and the three refusals. The first
    // one also fixes the order: the request is printed before it is judged.
    for (const char *line : {"Create Recv: {\"config\":{}}\n\tParams not enough!\n",
                             "Gender Not Passed!\n", "\tGrade Not Passed!\n",
                             "Create Recv: {\"config\":{\"name\":\"Tom\",\"id\":\"1\",\"age\":12,",
                             "List Recv: {}\n", "Update Recv: {\"index\":", "Delete Recv: {\"index\":{}}\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " not in\n" << out;
}

// Records may share a name. A search walks its matches backwards, so id 11, created second, must
// come out ahead of id 10.
TEST_F(Restprobe, SameNameTwiceListsLaterFirst) {
    expect_call("create", config("\"name\":\"Bob\",\"id\":\"10\",\"age\":9,\"gender\":0,\"grade\":1"), 0, kCreated);
    expect_call("create", config("\"name\":\"Bob\",\"id\":\"11\",\"age\":8,\"gender\":1,\"grade\":2"), 0, kCreated);
    // JSON objects cannot hold a name twice, so the text itself is checked.
    auto res = bus.call("TestAPI.Student", "list", "{\"index\":{\"name\":\"Bob\"}}");
    EXPECT_EQ(res.status, 0);
    size_t first = res.output.find("\"Bob\"");
    // If first were npos, first + 1 would wrap to 0 and this search would fail as well, so the
    // check on second covers both.
    size_t second = res.output.find("\"Bob\"", first + 1);
    ASSERT_NE(second, std::string::npos) << res.output;
    EXPECT_EQ(res.output.find("\"Bob\"", second + 1), std::string::npos) << res.output;
    size_t id11 = res.output.find("\"11\""), id10 = res.output.find("\"10\"");
    ASSERT_NE(id10, std::string::npos);
    // id10 was found, so a missing id 11, being npos, fails here too.
    EXPECT_LT(id11, id10) << res.output;
    EXPECT_GT(id10, second);
}

TEST_F(Restprobe, ReconnectsWithinARetryPeriodAndKeepsRecords) {
    expect_call("create", kTom, 0, kCreated);
    EXPECT_EQ(bus.stop_daemon(), 0);
    // Longer than two retry periods: the attempts at about 0, 2 and 4 s find no daemon, so the
    // later success must come from the timer.
    std::this_thread::sleep_for(5s);
    auto restart = Clock::now();
    ASSERT_TRUE(bus.start_daemon());
    // Retries are 2 s apart; process start-up under qemu takes its share.
    ASSERT_TRUE(answers(30s)) << probe->output();
    // 2 s is the gap between attempts and 8 s the allowance for start-up. The wait above is
    // longer, so a slow reconnect is reported here as time rather than as no answer.
    EXPECT_LT(Clock::now() - restart, 2s + 8s);
    expect_call("list", "", 0,
                "{\"StudentInfo\":[{\"name\":\"Tom\",\"id\":\"1\",\"age\":12,\"gender\":0,\"grade\":3}]}");
}

TEST_F(Restprobe, SignalsEndTheLoopAndFreeEverything) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        expect_call("create", kTom, 0, kCreated);
        expect_call("create", kAmy, 0, kCreated);
        // Under the sanitizers a leak would make the exit status non-zero.
        EXPECT_EQ(probe->stop(sig, 30s), 0) << probe->output();
        // The next signal needs a running probe, and after the last one TearDown has a live
        // process to stop.
        start_probe();
    }
}

// Malformed requests, crafted as blobs and sent from this process to the
// service running on a loop thread here.
class RestprobeInProcess : public ::testing::Test {
protected:
    // Handlers run on the server's loop thread while this thread blocks in its calls. caller is
    // therefore a connection of its own, and the service object is added through the server's
    // context. ubus_invoke addresses an object by number, hence the lookup of the id.
    void SetUp() override {
        ASSERT_TRUE(bus.start_daemon()) << bus.daemon()->output();
        ASSERT_TRUE(server.start(bus.socket(), [](ubus_context *ctx) {
            g_pstUbusCtx = ctx;
            return ubus_add_object(ctx, &g_stRestObj) == 0;
        }));
        caller = ubus_connect(bus.socket().c_str());
        ASSERT_NE(caller, nullptr);
        ASSERT_EQ(ubus_lookup_id(caller, "TestAPI.Student", &id), 0);
    }
    // The server stops before the records and the reply buffer are freed, because its handlers use
    // both. They are globals that outlive the fixture, so records left here would show up in the
    // next test.
    void TearDown() override {
        ubus_free(caller);
        server.stop();
        REST_FreeAllNodes();
        blob_buf_free(&g_stReplyBuf);
    }

    int call(const char *method, blob_attr *msg, Replies *r) {
        return ubus_invoke(caller, id, method, msg, Replies::collect, r, 10000);
    }

    TempBus bus;
    LoopThread server;
    ubus_context *caller = nullptr;
    uint32_t id = 0;
};

// A message from JSON text in which the string "BAD" loses its NUL (it is
// exactly one padded word, so the next byte belongs to what follows).
struct Message {
    blob_buf b{};
    explicit Message(const std::string &json) {
        blob_buf_init(&b, 0);
        EXPECT_TRUE(blobmsg_add_json_from_string(&b, json.c_str())) << json;
        auto *p = reinterpret_cast<char *>(b.head);
        // sizeof(bad) is 4, so a match is BAD with its terminator, and offset 3 is that
        // terminator. The loop bound keeps all four bytes inside the message.
        const char bad[] = "BAD";  // with its NUL
        for (size_t i = 0; i + sizeof(bad) <= blob_pad_len(b.head); i++)
            if (std::memcmp(p + i, bad, sizeof(bad)) == 0) p[i + 3] = 'X';
    }
    ~Message() { blob_buf_free(&b); }
};

TEST_F(RestprobeInProcess, MalformedRequestsChangeNothing) {
    Message tom(kTom);
    Replies created;
    ASSERT_EQ(call("create", tom.b.head, &created), 0);
    const std::string all =
        "{\"StudentInfo\":[{\"name\":\"Tom\",\"id\":\"1\",\"age\":12,\"gender\":0,\"grade\":3}]}";

    // How a malformed request is refused depends on the method: list answers 400 with status 0, a
    // bad config gives 2, and update or delete with a bad index or a malformed top-level member
    // give 0 and do nothing.
    struct Case {
        const char *name, *method;
        std::string json;
        int status;
        std::string reply;  // "" for none
    } cases[] = {
        {"malformed member", "list", "{\"x\":\"BAD\"}", 0, "{\"ResponseCode\":400}"},
        {"malformed index member", "list", "{\"index\":{\"name\":\"BAD\"}}", 0, "{\"ResponseCode\":400}"},
        // The index is taken before the walk reaches the malformed member,
        // yet the request as a whole is refused.
        {"malformed after index", "list", "{\"index\":{\"name\":\"Tom\"},\"x\":\"BAD\"}", 0,
         "{\"ResponseCode\":400}"},
        {"malformed config member", "create",
         config("\"name\":\"BAD\",\"id\":\"9\",\"age\":1,\"gender\":0,\"grade\":1"), 2, ""},
        {"malformed config member", "update", "{\"index\":{\"name\":\"Tom\"},\"config\":{\"id\":\"BAD\"}}",
         2, ""},
        {"malformed index member", "update", "{\"index\":{\"name\":\"BAD\"},\"config\":{\"age\":50}}", 0, ""},
        {"malformed after index", "update", "{\"index\":{\"name\":\"Tom\"},\"config\":{\"age\":50},\"x\":\"BAD\"}",
         0, ""},
        {"malformed index member", "delete", "{\"index\":{\"name\":\"BAD\"}}", 0, ""},
        {"malformed after index", "delete", "{\"index\":{\"name\":\"Tom\"},\"x\":\"BAD\"}", 0, ""},
    };
    // The handlers print from this process, so the capture starts before the first of these calls
    // and ends after the last.
    testing::internal::CaptureStdout();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + ": " + c.name);
        Message m(c.json);
        Replies r;
        EXPECT_EQ(call(c.method, m.b.head, &r), c.status);
        ASSERT_EQ(r.json.size(), c.reply.empty() ? 0u : 1u);
        if (!c.reply.empty()) {
            EXPECT_TRUE(same_json(r.json[0], c.reply)) << r.json[0];
        }
    }

    // A member longer than the rest of the message ends the walk: what comes
    // before it counts, here nothing, so this lists everything.
    Message longer("{\"index\":{\"name\":\"Tom\"}}");
    auto *member = static_cast<blob_attr *>(blob_data(longer.b.head));
    // id_len is big-endian with the length in its low 24 bits, so it is swapped, raised by 64 and
    // swapped back. index is the only member and fills the message, so it now claims 64 bytes too
    // many.
    member->id_len = cpu_to_be32(be32_to_cpu(member->id_len) + 64);
    Replies r;
    EXPECT_EQ(call("list", longer.b.head, &r), 0);
    ASSERT_EQ(r.json.size(), 1u);
    EXPECT_TRUE(same_json(r.json[0], all)) << r.json[0];

    Replies none;
    // A call with no message at all has to be taken as one without an index.
    EXPECT_EQ(call("list", nullptr, &none), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // A malformed member prints nothing; its separator stays.
    EXPECT_NE(out.find("Delete Recv: {\"index\":{\"name\":\"Tom\"},}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("List Recv: {}\n"), std::string::npos) << out;
    ASSERT_EQ(none.json.size(), 1u);
    EXPECT_TRUE(same_json(none.json[0], all)) << none.json[0];
}

}  // namespace
