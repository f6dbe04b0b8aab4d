// Single-threaded behaviour of the bounded pointer queue.

#include "queue_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using iatest::Queue;
using iatest::val;

// Each value selects one queue call in QueueSteps.Run; a new one needs its own case in that
// switch.
enum class Kind { Put, PutToHead, Get, GetFromTail, Peek, Count, Empty, Full };

struct Step {
    Kind kind;
    // For a read that is expected to fail the value is ignored, so the table writes 0 there.
    uintptr_t value;  // put: the value; get/peek: the value expected; inquiries: the result
    int ret;          // expected result of put/get/peek
};

struct Case {
    // Becomes part of the test's name, so it must be unique and limited to letters, digits and
    // underscores.
    const char *name;
    uint32_t len;
    std::vector<Step> steps;
};

// Plain numbers cast to pointers; the tests only compare them and never dereference them.
constexpr uintptr_t A = 0xa, B = 0xb, C = 0xc, D = 0xd;

// Each step runs with timeout 0, so an impossible put or get fails with -1.
const Case kCases[] = {
    {"len1_second_put_fails_until_get", 1,
     {{Kind::Put, A, 0}, {Kind::Full, 1, 0}, {Kind::Put, B, -1}, {Kind::Get, A, 0},
      {Kind::Put, B, 0}, {Kind::Get, B, 0}, {Kind::Empty, 1, 0}}},
    {"put_to_head_is_read_next", 3,
     {{Kind::Put, A, 0}, {Kind::Put, B, 0}, {Kind::PutToHead, C, 0}, {Kind::Get, C, 0},
      {Kind::Get, A, 0}, {Kind::Get, B, 0}}},
    {"put_to_head_on_fresh_queue_wraps_to_last_slot", 3,
     {{Kind::PutToHead, A, 0}, {Kind::Put, B, 0}, {Kind::PutToHead, C, 0}, {Kind::Count, 3, 0},
      {Kind::Get, C, 0}, {Kind::Get, A, 0}, {Kind::Get, B, 0}}},
    {"put_to_head_on_full_queue_fails", 2,
     {{Kind::Put, A, 0}, {Kind::Put, B, 0}, {Kind::PutToHead, C, -1}, {Kind::Get, A, 0}}},
    {"get_from_tail_takes_newest", 3,
     {{Kind::Put, A, 0}, {Kind::Put, B, 0}, {Kind::GetFromTail, B, 0}, {Kind::Get, A, 0},
      {Kind::GetFromTail, 0, -1}}},
    {"get_from_tail_steps_back_across_slot_0", 3,
     {{Kind::Put, A, 0}, {Kind::Get, A, 0}, {Kind::Put, B, 0}, {Kind::Put, C, 0},
      {Kind::GetFromTail, C, 0}, {Kind::GetFromTail, B, 0}, {Kind::Empty, 1, 0},
      {Kind::Put, D, 0}, {Kind::Get, D, 0}}},
    {"empty_get_and_peek_fail", 2,
     {{Kind::Get, 0, -1}, {Kind::Peek, 0, -1}, {Kind::Empty, 1, 0}, {Kind::Full, 0, 0},
      {Kind::Count, 0, 0}}},
    {"peek_leaves_entry", 2,
     {{Kind::Put, A, 0}, {Kind::Put, B, 0}, {Kind::Peek, A, 0}, {Kind::Count, 2, 0},
      {Kind::Get, A, 0}, {Kind::Peek, B, 0}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class QueueSteps : public ::testing::TestWithParam<Case> {};

// Replays one table row on a fresh queue. In the row that wraps to the last slot, A goes in at the
// head, B at the tail and C at the head again, so the reads must give C, A, B. State carries over
// from step to step, which makes the first failing step the one to look at.
TEST_P(QueueSteps, Run) {
    const Case &c = GetParam();
    Queue q(c.len);
    ASSERT_NE(q.h, nullptr);
    EXPECT_EQ(IA_queGetLength(q.h), static_cast<int>(c.len));
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // Set anew for each step to a value no row uses, so a failed read that writes to the
        // pointer is noticed.
        void *out = val(0x5a5a);
        switch (s.kind) {
        case Kind::Put: EXPECT_EQ(IA_quePut(q.h, val(s.value), 0), s.ret); break;
        case Kind::PutToHead: EXPECT_EQ(IA_quePutToHead(q.h, val(s.value), 0), s.ret); break;
        case Kind::Get:
        case Kind::GetFromTail:
        case Kind::Peek: {
            // Peek takes no timeout: it never waits for an entry, unlike the two get calls.
            const int r = s.kind == Kind::Get       ? IA_queGet(q.h, &out, 0)
                          : s.kind == Kind::Peek    ? IA_quePeek(q.h, &out)
                                                    : IA_queGetFromTail(q.h, &out, 0);
            EXPECT_EQ(r, s.ret);
            EXPECT_EQ(out, s.ret == 0 ? val(s.value) : val(0x5a5a));  // untouched on failure
            break;
        }
        case Kind::Count: EXPECT_EQ(IA_queGetCount(q.h), static_cast<int>(s.value)); break;
        case Kind::Empty: EXPECT_EQ(IA_queIsEmpty(q.h), static_cast<int>(s.value)); break;
        case Kind::Full: EXPECT_EQ(IA_queIsFull(q.h), static_cast<int>(s.value)); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, QueueSteps, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// Every round puts three entries and takes two from the head and one from the tail, so the start
// moves on by two slots of three: 0, 2, 1, 0. Ten rounds thus begin at every slot several times.
TEST(Queue, WrapAroundKeepsOrderAtBothEnds) {
    Queue q(3);
    uintptr_t next_in = 1, next_out = 1;
    for (int round = 0; round < 10; ++round) {
        // Fill, take one from each end, refill the tail: exercises every slot.
        while (IA_queIsFull(q.h) == 0) ASSERT_EQ(IA_quePut(q.h, val(next_in++), 0), 0);
        void *out;
        ASSERT_EQ(IA_queGet(q.h, &out, 0), 0);
        EXPECT_EQ(out, val(next_out++));
        ASSERT_EQ(IA_queGetFromTail(q.h, &out, 0), 0);
        // The newest entry comes back, so its number is withdrawn and used again in the next
        // round. Round one puts 1, 2, 3, reads 1, then 3 from the tail, then 2; round two starts
        // with 3.
        EXPECT_EQ(out, val(--next_in));
        ASSERT_EQ(IA_queGet(q.h, &out, 0), 0);
        EXPECT_EQ(out, val(next_out++));
        ASSERT_EQ(IA_queIsEmpty(q.h), 1);
        next_out = next_in;
    }
}

TEST(Queue, PeekAll) {
    Queue q(4);
    void *vals[4] = {};
    // n goes in as the room in vals and comes back as the number of entries copied.
    uint32_t n = 4;
    EXPECT_EQ(IA_quePeekAll(q.h, vals, &n), -1);  // empty
    EXPECT_EQ(n, 0u);

    for (uintptr_t v : {A, B, C}) ASSERT_EQ(IA_quePut(q.h, val(v), 0), 0);
    void *junk = val(0x77);
    std::fill(std::begin(vals), std::end(vals), junk);
    n = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(IA_quePeekAll(q.h, vals, &n), -1);  // room for 2 of 3
    EXPECT_NE(testing::internal::GetCapturedStdout().find("pCount is NULL, or buffer is not enough!"),
              std::string::npos);
    // When the room is too small, neither the count nor the buffer changes. The caller is not told
    // how many entries there are and has to ask IA_queGetCount.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(vals[0], junk);

    n = 4;
    EXPECT_EQ(IA_quePeekAll(q.h, vals, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(vals[0], val(A));
    EXPECT_EQ(vals[1], val(B));
    EXPECT_EQ(vals[2], val(C));
    // Only the three entries present are written; the slot beyond them keeps its junk.
    EXPECT_EQ(vals[3], junk);
    EXPECT_EQ(IA_queGetCount(q.h), 3);
}

// Every operation refuses a null handle (or out pointer) with -1 and its line.
TEST(Queue, NullArgumentsAreRefused) {
    // A working queue for the cases with a null out pointer, so the handle cannot be what is
    // refused. It is empty, so the expected text also shows that the pointer is checked before the
    // lack of entries is reported.
    Queue q(2);
    void *out = nullptr;
    uint32_t n = 1;
    struct {
        const char *fn;
        // std::function is needed here because some of the lambdas capture q, out and n by
        // reference.
        std::function<int()> call;
        const char *text;
    } cases[] = {
        {"IA_queCreate", [] { return IA_queCreate(nullptr, 1); }, "handle is NULL!"},
        {"IA_queDelete", [] { return IA_queDelete(nullptr); }, "handle is NULL!"},
        {"IA_quePut", [] { return IA_quePut(nullptr, val(A), 0); }, "handle is NULL!"},
        {"IA_quePutToHead", [] { return IA_quePutToHead(nullptr, val(A), 0); }, "handle is NULL!"},
        {"IA_queGet", [&] { return IA_queGet(nullptr, &out, 0); }, "handle is NULL!"},
        {"IA_queGetFromTail", [&] { return IA_queGetFromTail(nullptr, &out, 0); }, "handle is NULL!"},
        {"IA_queGetLength", [] { return IA_queGetLength(nullptr); }, "handle is NULL!"},
        {"IA_queGetCount", [] { return IA_queGetCount(nullptr); }, "handle is NULL!"},
        {"IA_queIsEmpty", [] { return IA_queIsEmpty(nullptr); }, "handle is NULL!"},
        {"IA_queIsFull", [] { return IA_queIsFull(nullptr); }, "handle is NULL!"},
        {"IA_quePeek", [&] { return IA_quePeek(nullptr, &out); }, "handle is NULL!"},
        {"IA_quePeekAll", [&] { return IA_quePeekAll(nullptr, &out, &n); }, "handle is NULL!"},
        {"IA_queGet", [&] { return IA_queGet(q.h, nullptr, 0); }, "value is NULL!"},
        {"IA_queGetFromTail", [&] { return IA_queGetFromTail(q.h, nullptr, 0); }, "value is NULL!"},
        {"IA_quePeek", [&] { return IA_quePeek(q.h, nullptr); }, "value is NULL!"},
        {"IA_quePeekAll", [&] { return IA_quePeekAll(q.h, nullptr, &n); }, "value is NULL!"},
        {"IA_quePeekAll", [&] { return IA_quePeekAll(q.h, &out, nullptr); },
         "pCount is NULL, or buffer is not enough!"},
        {"IA_queCreate", [&] { return IA_queCreate(&out, 0); }, "len must be positive!"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.fn + std::string(": ") + c.text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), -1);
        const std::string printed = testing::internal::GetCapturedStdout();
        // rfind with position 0 is a "starts with" test: the message must begin with the name of
        // the function that was called.
        EXPECT_EQ(printed.rfind("[" + std::string(c.fn) + "|", 0), 0u) << printed;
        EXPECT_NE(printed.find(c.text), std::string::npos) << printed;
    }
    EXPECT_EQ(out, nullptr);  // a refused create stores no handle
}

TEST(Queue, CreateRefusesSlotArrayThatWouldOverflow) {
    // On 32 bits the array would take 4294967295 * 4 bytes and the product wraps. With 8-byte
    // pointers the size fits and the call would be a real request for about 32 GiB, so the test is
    // skipped there.
    if (sizeof(void *) != 4) GTEST_SKIP() << "only a 32-bit size_t overflows";
    void *h = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(IA_queCreate(&h, 0xffffffffu), -1);
    // This refusal prints a line starting with "Assert(", not the bracketed form of the argument
    // checks.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Assert(IA_queCreate|", 0), 0u);
    EXPECT_EQ(h, nullptr);
}

TEST(Queue, TimedGetOnEmptyQueueTimesOutAfterItsPeriod) {
    Queue q(1);
    void *out = nullptr;
    testing::internal::CaptureStdout();
    // A steady clock, so a change of the system time during the wait cannot distort the measured
    // period.
    const auto t0 = std::chrono::steady_clock::now();
    const int r = IA_queGet(q.h, &out, 50);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
    // A timeout has its own code, -2, apart from the -1 of a refused call or of a timeout of 0.
    EXPECT_EQ(r, -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pthread_cond_timedwait timeout!\n");
    // The cast to milliseconds truncates, so a wait of 49.9 ms counts as 49 and fails: the get may
    // not return early.
    EXPECT_GE(ms, 50);
    EXPECT_LT(ms, 5000);  // generous: qemu and the sanitizers are slow
    EXPECT_EQ(out, nullptr);
}

TEST(Queue, TimedPutOnFullQueueTimesOut) {
    Queue q(1);
    ASSERT_EQ(IA_quePut(q.h, val(A), 0), 0);
    testing::internal::CaptureStdout();
    // Uses the head variant, so that this put is covered for waiting too. B must not be stored,
    // which the get below confirms by returning A.
    EXPECT_EQ(IA_quePutToHead(q.h, val(B), 1), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pthread_cond_timedwait timeout!\n");
    void *out;
    EXPECT_EQ(IA_queGet(q.h, &out, -1), 0);  // ready: no wait
    EXPECT_EQ(out, val(A));
}

TEST(Queue, StoppedQueueFailsWaitsAtOnceButServesReadyOperations) {
    Queue q(2);
    // Stopped before the first operation, so none of the calls below may block, whatever timeout
    // they pass.
    ASSERT_EQ(ia_que_stop(q.h), 0);
    void *out = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(IA_queGet(q.h, &out, -1), -1);
    // The result is -1 and not -2: a stopped queue fails the wait at once and does not let the
    // second run out.
    EXPECT_EQ(IA_queGet(q.h, &out, 1000), -1);
    // Stopping ends waiting, not storage: with room for two entries both puts succeed, and only
    // the third, which would have to wait, fails.
    EXPECT_EQ(IA_quePut(q.h, val(A), -1), 0);
    EXPECT_EQ(IA_quePut(q.h, val(B), 1000), 0);
    EXPECT_EQ(IA_quePut(q.h, val(C), -1), -1);  // full
    EXPECT_EQ(IA_queGet(q.h, &out, -1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no timeout messages
    EXPECT_EQ(out, val(A));
    // Keeps whatever the refused call prints out of the test output; the text itself is not
    // examined.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ia_que_stop(nullptr), -1);
    testing::internal::GetCapturedStdout();
}

}  // namespace
