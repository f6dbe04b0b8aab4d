// The queue between threads: wake-ups, the stop operation, cancellation and
// a producer/consumer stress run. Every wait here is bounded by the test's
// CTest timeout, so a stranded thread fails the run instead of hanging it.

#include "queue_fixture.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <test_seed.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using iatest::Queue;
using iatest::val;

// Blocks until n threads wait in a put (writers) or a get (readers).
void await_waiters(const Queue &q, uint32_t n, bool writers) {
    for (;;) {
        pthread_mutex_lock(&q.obj()->lock);
        const uint32_t w = writers ? q.obj()->waitWr : q.obj()->waitRd;
        pthread_mutex_unlock(&q.obj()->lock);
        if (w >= n) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Any negative timeout waits without limit, as -1 does.
TEST(QueueThreads, BlockedReaderWakesOnPut) {
    for (int timeout : {-1, -7}) {
        SCOPED_TRACE(timeout);
        Queue q(2);
        void *out = nullptr;
        int r = 1;
        std::thread reader([&] { r = IA_queGet(q.h, &out, timeout); });
        await_waiters(q, 1, false);
        ASSERT_EQ(IA_quePut(q.h, val(7), 0), 0);
        reader.join();
        EXPECT_EQ(r, 0);
        EXPECT_EQ(out, val(7));
    }
}

TEST(QueueThreads, BlockedWriterWakesOnGet) {
    Queue q(1);
    ASSERT_EQ(IA_quePut(q.h, val(1), 0), 0);
    int r = 1;
    std::thread writer([&] { r = IA_quePutToHead(q.h, val(2), -1); });
    await_waiters(q, 1, true);
    void *out;
    ASSERT_EQ(IA_queGetFromTail(q.h, &out, 0), 0);
    writer.join();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, val(1));
    ASSERT_EQ(IA_queGet(q.h, &out, 0), 0);
    EXPECT_EQ(out, val(2));
}

// Waits of these tests: far longer than a wake-up takes even under qemu and
// the sanitizers, so a waiter that is not woken shows as a slow join.
constexpr int kLongWaitMs = 20000;
constexpr auto kWakeBound = std::chrono::milliseconds(kLongWaitMs / 2);

// Two timed writers blocked on a full queue of two, then two gets: each get
// must wake one writer. Signalling only on the full-to-one-less transition
// would leave the second writer asleep until its timeout.
TEST(QueueThreads, TwoBlockedWritersBothWakeOnTwoGets) {
    Queue q(2);
    ASSERT_EQ(IA_quePut(q.h, val(1), 0), 0);
    ASSERT_EQ(IA_quePut(q.h, val(2), 0), 0);
    std::atomic<int> r1{1}, r2{1};
    std::thread w1([&] { r1 = IA_quePut(q.h, val(3), kLongWaitMs); });
    std::thread w2([&] { r2 = IA_quePut(q.h, val(4), kLongWaitMs); });
    await_waiters(q, 2, true);
    const auto t0 = std::chrono::steady_clock::now();
    void *out;
    ASSERT_EQ(IA_queGet(q.h, &out, 0), 0);
    ASSERT_EQ(IA_queGet(q.h, &out, 0), 0);
    w1.join();
    w2.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kWakeBound);
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(IA_queGetCount(q.h), 2);
}

// The mirror case: two readers blocked on an empty queue, then two puts.
TEST(QueueThreads, TwoBlockedReadersBothWakeOnTwoPuts) {
    Queue q(2);
    std::atomic<int> r1{1}, r2{1};
    void *o1 = nullptr, *o2 = nullptr;
    std::thread g1([&] { r1 = IA_queGet(q.h, &o1, kLongWaitMs); });
    std::thread g2([&] { r2 = IA_queGet(q.h, &o2, kLongWaitMs); });
    await_waiters(q, 2, false);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(IA_quePut(q.h, val(5), 0), 0);
    ASSERT_EQ(IA_quePut(q.h, val(6), 0), 0);
    g1.join();
    g2.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kWakeBound);
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o1) + reinterpret_cast<uintptr_t>(o2), 11u);
}

TEST(QueueThreads, StopWakesEveryWaiter) {
    Queue empty(1), full(1);
    ASSERT_EQ(IA_quePut(full.h, val(1), 0), 0);
    std::vector<std::thread> ts;
    std::atomic<int> failed{0};
    for (int i = 0; i < 2; ++i) {
        ts.emplace_back([&, i] {
            void *out;
            failed += IA_queGet(empty.h, &out, i == 0 ? -1 : kLongWaitMs) == -1;
        });
        ts.emplace_back(
            [&, i] { failed += IA_quePut(full.h, val(2), i == 0 ? -1 : kLongWaitMs) == -1; });
    }
    await_waiters(empty, 2, false);
    await_waiters(full, 2, true);
    const auto t0 = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    ASSERT_EQ(ia_que_stop(empty.h), 0);
    ASSERT_EQ(ia_que_stop(full.h), 0);
    for (auto &t : ts) t.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kWakeBound);
    EXPECT_EQ(failed, 4);
    EXPECT_EQ(IA_queGetCount(full.h), 1);
}

void *cancellable_get(void *handle) {
    void *out;
    IA_queGet(handle, &out, -1);
    return nullptr;
}

// A thread cancelled while it waits leaves the queue unlocked and unchanged.
TEST(QueueThreads, CancelledWaiterLeavesQueueUnlocked) {
    Queue q(2);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, cancellable_get, q.h), 0);
    await_waiters(q, 1, false);
    ASSERT_EQ(pthread_cancel(t), 0);
    void *res = nullptr;
    ASSERT_EQ(pthread_join(t, &res), 0);
    EXPECT_EQ(res, PTHREAD_CANCELED);
    ASSERT_EQ(pthread_mutex_trylock(&q.obj()->lock), 0);
    EXPECT_EQ(q.obj()->waitRd, 0u);
    pthread_mutex_unlock(&q.obj()->lock);
    EXPECT_EQ(IA_quePut(q.h, val(1), 0), 0);
    void *out;
    EXPECT_EQ(IA_queGet(q.h, &out, 0), 0);
    EXPECT_EQ(out, val(1));
}

// Two producers and two consumers on a short queue, blocking and timed
// operations mixed: every value arrives exactly once, and each producer's
// values arrive in the order put.
TEST(QueueThreads, TwoProducersTwoConsumersOnShortQueue) {
    Queue q(3);
    const uint32_t per_producer = static_cast<uint32_t>(testsupport::sweep_size(3000));
    constexpr uintptr_t kStop = 0;
    // value = producer << 24 | sequence (from 1)
    auto produce = [&](uintptr_t id, int timeout) {
        for (uintptr_t s = 1; s <= per_producer; ++s) {
            int r;
            while ((r = IA_quePut(q.h, val(id << 24 | s), timeout)) == -2) {}
            ASSERT_EQ(r, 0);
        }
    };
    std::vector<std::vector<uint32_t>> seen(2, std::vector<uint32_t>(3, 0));
    std::atomic<uint32_t> received{0};
    auto consume = [&](int who, int timeout) {
        for (;;) {
            void *out = nullptr;
            int r;
            while ((r = IA_queGet(q.h, &out, timeout)) == -2) {}
            ASSERT_EQ(r, 0);
            const uintptr_t v = reinterpret_cast<uintptr_t>(out);
            if (v == kStop) return;
            const uintptr_t id = v >> 24, s = v & 0xffffff;
            ASSERT_TRUE(id == 1 || id == 2);
            ASSERT_GT(s, seen[who][id]) << "producer " << id << " out of order";
            seen[who][id] = static_cast<uint32_t>(s);
            ++received;
        }
    };
    testing::internal::CaptureStdout();  // timed waits that run out print a line
    std::thread c1(consume, 0, -1), c2(consume, 1, 2);
    std::thread p1(produce, 1, -1), p2(produce, 2, 1);
    p1.join();
    p2.join();
    ASSERT_EQ(IA_quePut(q.h, val(kStop), -1), 0);
    ASSERT_EQ(IA_quePut(q.h, val(kStop), -1), 0);
    c1.join();
    c2.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(received, 2 * per_producer);
    EXPECT_EQ(IA_queIsEmpty(q.h), 1);
}

}  // namespace

namespace {

TEST(TrackIdThreads, IdsFromSeveralThreadsAreDistinct) {
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) got[t].push_back(ia_base_get_track_id());
        });
    }
    for (auto &t : ts) t.join();
    std::vector<uint32_t> all;
    for (auto &g : got) all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t{kThreads * kEach});
    for (size_t i = 1; i < all.size(); ++i) ASSERT_EQ(all[i], all[i - 1] + 1);
}

}  // namespace
