/*
 * Runs a bounded ring of pointers shared between threads, with blocking, timed and immediate
 * transfers at both ends. Puts and gets check their arguments and meet in transfer, which does the
 * waiting, the slot arithmetic and the wake-up under one mutex, so the four directions differ only
 * in the slot they touch. The read slot, write slot and count move together: the write slot is
 * always count steps after the read slot, modulo the length. A stop ends the waits but keeps the
 * entries. The ring stores the pointers as given and never frees what they point to.
 */
#include "ia_que.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// The head is curRd, the oldest entry; the tail is the slot before curWr, the newest. Put with Get
// gives first-in first-out order; PutToHead lets an entry overtake the ones waiting.
enum class Op { Put, PutToHead, Get, GetFromTail };

IA_queObj *queue_of(void *handle, const char *fn, int line) {
    if (handle == nullptr) std::printf("[%s|%d] handle is NULL!\n", fn, line);
    return static_cast<IA_queObj *>(handle);
}

// Declares q in the caller's scope and returns from the caller, so it has to stand as a statement
// of its own, not as the body of an unbraced if. __func__ and __LINE__ expand at the place of use,
// so the message names the calling function.
#define QUEUE_OR_FAIL(q, handle)                                     \
    IA_queObj *q = queue_of((handle), __func__, __LINE__);           \
    if (q == nullptr) return -1

// Held by a thread inside transfer; on cancellation inside a wait the
// cleanup handler gets it with the mutex re-acquired.
struct WaitState {
    IA_queObj *q;
    uint32_t *waiting;  // waitRd or waitWr
    // True only between begin and end; tells release whether the waiter count still includes this
    // thread.
    bool in_wait;

    // Called with the mutex held, like end, since the waiter counts are shared by all threads on
    // the queue.
    void begin() {
        ++*waiting;
        in_wait = true;
    }
    void end() {
        --*waiting;
        in_wait = false;
    }
};

// Runs on cancellation and also on the normal way out of transfer. There in_wait is already false,
// so it only unlocks.
void release(void *arg) {
    auto *w = static_cast<WaitState *>(arg);
    if (w->in_wait) w->end();
    pthread_mutex_unlock(&w->q->lock);
}

// Absolute time ms milliseconds from now on the clock the condition
// variables wait on (monotonic, so a change of the wall clock does not
// shorten or stretch a wait).
timespec deadline_after(int ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second: 2500 ms added to 10 s 700000000 ns
    // gives 12 s 1200000000 ns, carried to 13 s 200000000 ns.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Wrap at the ends of the ring: with len 4, step_back(0) is 3 and step_on(3) is 0. The test for 0
// keeps the unsigned slot from wrapping below zero.
uint32_t step_back(uint32_t slot, uint32_t len) { return slot == 0 ? len - 1 : slot - 1; }
uint32_t step_on(uint32_t slot, uint32_t len) { return slot + 1 == len ? 0 : slot + 1; }

// One put or get: waits (per timeout) until the queue has room or an entry,
// moves the entry and wakes one thread of the other side. Every successful
// put and get signals, so a second blocked reader or writer is never
// stranded. The deadline of a timed wait is fixed before the first wait, so
// spurious or stolen wake-ups do not extend it. A thread cancelled inside
// the wait leaves the mutex unlocked.
int transfer(IA_queObj *q, Op op, void *in, void **out, int timeout) {
    const bool put = op == Op::Put || op == Op::PutToHead;
    pthread_cond_t *wait_cond = put ? &q->condWr : &q->condRd;
    pthread_cond_t *wake_cond = put ? &q->condRd : &q->condWr;
    WaitState ws{q, put ? &q->waitWr : &q->waitRd, false};
    // Only noted under the lock and printed after it is released, so that output does not hold up
    // other threads.
    const char *msg = nullptr;
    int ret = 0;
    bool timed = false;
    timespec deadline{};
    auto ready = [q, put] { return put ? q->count < q->len : q->count > 0; };

    pthread_mutex_lock(&q->lock);
    // Push and pop are a lexical pair: leave the loop by break, not by return, or the handler is
    // not popped and the mutex stays locked.
    pthread_cleanup_push(release, &ws);
    for (;;) {
        // Tested before the timeout and the stop flag: a stopped queue still gives out its entries
        // and takes new ones while it has room. Only a call that would have to wait fails.
        if (ready()) break;
        if (timeout == 0 || q->stopped) {
            ret = -1;
            break;
        }
        // A negative timeout waits without limit. A wake-up proves nothing by itself, so the loop
        // tests the queue again.
        if (timeout < 0) {
            ws.begin();
            const int rc = pthread_cond_wait(wait_cond, &q->lock);
            ws.end();
            if (rc != 0) {
                if (put) msg = "pthread_cond_wait for condWr failed!\n";
                ret = -1;
                break;
            }
            continue;
        }
        if (!timed) {
            deadline = deadline_after(timeout);
            timed = true;
        }
        ws.begin();
        const int rc = pthread_cond_timedwait(wait_cond, &q->lock, &deadline);
        ws.end();
        if (rc == 0) continue;
        // A waiter that ran out may have taken the wake-up meant for it:
        // when the queue is ready now, it goes ahead instead of failing.
        if (ready()) break;
        // -2 means only that the time ran out; a stop or any other wait error gives -1.
        ret = q->stopped ? -1 : rc == ETIMEDOUT ? -2 : -1;
        if (!q->stopped) msg = "pthread_cond_timedwait timeout!\n";
        break;
    }
    if (ret == 0) {
        switch (op) {
        case Op::Put:
            q->queue[q->curWr] = in;
            q->curWr = step_on(q->curWr, q->len);
            break;
        case Op::PutToHead:
            // curRd points at an entry, so it steps back first and then stores; curWr points at a
            // free slot, so Put stores first. With len 4 and curRd 0 the entry lands in slot 3 and
            // is the next one Get returns.
            q->curRd = step_back(q->curRd, q->len);
            q->queue[q->curRd] = in;
            break;
        case Op::Get:
            *out = q->queue[q->curRd];
            q->curRd = step_on(q->curRd, q->len);
            break;
        case Op::GetFromTail:
            q->curWr = step_back(q->curWr, q->len);
            *out = q->queue[q->curWr];
            break;
        }
        q->count = put ? q->count + 1 : q->count - 1;
        pthread_cond_signal(wake_cond);
    }
    pthread_cleanup_pop(1);
    if (msg != nullptr) std::fputs(msg, stdout);
    return ret;
}

int put(void *handle, void *value, int timeout, Op op, const char *fn) {
    IA_queObj *q = queue_of(handle, fn, __LINE__);
    if (q == nullptr) return -1;
    return transfer(q, op, value, nullptr, timeout);
}

int get(void *handle, void **value, int timeout, Op op, const char *fn) {
    IA_queObj *q = queue_of(handle, fn, __LINE__);
    if (q == nullptr) return -1;
    // Checked before the lock is taken, because transfer writes through the pointer without a test
    // of its own.
    if (value == nullptr) {
        std::printf("[%s|%d] value is NULL!\n", fn, __LINE__);
        return -1;
    }
    return transfer(q, op, nullptr, value, timeout);
}

// Reads one field under the lock.
template <typename F>
int inquire(IA_queObj *q, F read) {
    pthread_mutex_lock(&q->lock);
    const int v = read(*q);
    pthread_mutex_unlock(&q->lock);
    return v;
}

void assert_failed(const char *fn, int line) { std::printf("Assert(%s|%d)\n", fn, line); }

}  // namespace

extern "C" int IA_queCreate(void **handle, uint32_t len) {
    if (handle == nullptr) {
        std::printf("[%s|%d] handle is NULL!\n", __func__, __LINE__);
        return -1;
    }
    if (len == 0) {
        std::printf("[%s|%d] len must be positive!\n", __func__, __LINE__);
        return -1;
    }
    // Keeps the byte size of the slot array within size_t; it can only trigger where size_t is 32
    // bits wide.
    if (len > SIZE_MAX / sizeof(void *)) {
        assert_failed(__func__, __LINE__);
        return -1;
    }
    // Zeroed memory is the empty, running state: both slots 0, no entries, no waiters, not
    // stopped.
    auto *q = static_cast<IA_queObj *>(std::calloc(1, sizeof(IA_queObj)));
    if (q == nullptr) {
        assert_failed(__func__, __LINE__);
        return -1;
    }
    q->len = len;
    q->queue = static_cast<void **>(std::calloc(len, sizeof(void *)));
    pthread_condattr_t attr;
    bool attr_ok = false, lock_ok = false, rd_ok = false, wr_ok = false;
    // Stays 0 while every step succeeds, else holds the line of the first that failed; the flags
    // above record what must be undone.
    int line = 0;
    if (q->queue == nullptr) {
        line = __LINE__;
    } else if (!(attr_ok = pthread_condattr_init(&attr) == 0) ||
               pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) != 0) {
        line = __LINE__;
    } else if (!(lock_ok = pthread_mutex_init(&q->lock, nullptr) == 0)) {
        line = __LINE__;
    } else if (!(rd_ok = pthread_cond_init(&q->condRd, &attr) == 0)) {
        line = __LINE__;
    } else if (!(wr_ok = pthread_cond_init(&q->condWr, &attr) == 0)) {
        line = __LINE__;
    }
    // The condition variables keep no tie to the attribute object, so it goes on success and
    // failure alike.
    if (attr_ok) pthread_condattr_destroy(&attr);
    if (line != 0) {
        assert_failed(__func__, line);
        // condWr needs no undoing here: it is made last, so a failure means it was never made.
        // *handle is left untouched.
        if (rd_ok) pthread_cond_destroy(&q->condRd);
        if (lock_ok) pthread_mutex_destroy(&q->lock);
        std::free(q->queue);
        std::free(q);
        return -1;
    }
    *handle = q;
    return 0;
}

// No thread may be inside the queue or enter it any more: destroying a locked mutex or a condition
// with waiters is undefined. Entries still queued are dropped, and what they point to stays with
// the caller.
extern "C" int IA_queDelete(void *handle) {
    QUEUE_OR_FAIL(q, handle);
    pthread_cond_destroy(&q->condWr);
    pthread_cond_destroy(&q->condRd);
    pthread_mutex_destroy(&q->lock);
    std::free(q->queue);
    std::free(q);
    return 0;
}

extern "C" int IA_quePut(void *handle, void *value, int timeout) {
    return put(handle, value, timeout, Op::Put, __func__);
}

extern "C" int IA_quePutToHead(void *handle, void *value, int timeout) {
    return put(handle, value, timeout, Op::PutToHead, __func__);
}

extern "C" int IA_queGet(void *handle, void **value, int timeout) {
    return get(handle, value, timeout, Op::Get, __func__);
}

extern "C" int IA_queGetFromTail(void *handle, void **value, int timeout) {
    return get(handle, value, timeout, Op::GetFromTail, __func__);
}

extern "C" int IA_queGetLength(void *handle) {
    QUEUE_OR_FAIL(q, handle);
    // Read without the lock, since len does not change after creation.
    return static_cast<int>(q->len);
}

extern "C" int IA_queGetCount(void *handle) {
    QUEUE_OR_FAIL(q, handle);
    return inquire(q, [](const IA_queObj &o) { return static_cast<int>(o.count); });
}

extern "C" int IA_queIsEmpty(void *handle) {
    QUEUE_OR_FAIL(q, handle);
    return inquire(q, [](const IA_queObj &o) { return o.count == 0 ? 1 : 0; });
}

extern "C" int IA_queIsFull(void *handle) {
    QUEUE_OR_FAIL(q, handle);
    return inquire(q, [](const IA_queObj &o) { return o.count >= o.len ? 1 : 0; });
}

extern "C" int IA_quePeek(void *handle, void **value) {
    QUEUE_OR_FAIL(q, handle);
    if (value == nullptr) {
        std::printf("[%s|%d] value is NULL!\n", __func__, __LINE__);
        return -1;
    }
    pthread_mutex_lock(&q->lock);
    // An empty queue gives -1 without a message and leaves *value alone. The entry stays queued,
    // so another thread may take it right after.
    const int ret = q->count > 0 ? 0 : -1;
    if (ret == 0) *value = q->queue[q->curRd];
    pthread_mutex_unlock(&q->lock);
    return ret;
}

extern "C" int IA_quePeekAll(void *handle, void **values, uint32_t *pCount) {
    QUEUE_OR_FAIL(q, handle);
    if (values == nullptr) {
        std::printf("[%s|%d] value is NULL!\n", __func__, __LINE__);
        return -1;
    }
    if (pCount == nullptr) {
        std::printf("[%s|%d] pCount is NULL, or buffer is not enough!\n", __func__, __LINE__);
        return -1;
    }
    pthread_mutex_lock(&q->lock);
    const uint32_t n = q->count;
    // *pCount comes in as the capacity of values and goes out as the number copied; when it is too
    // small, neither is written.
    const bool room = *pCount >= n;
    if (room) {
        // Copies oldest first, across the wrap: len 4, curRd 3 and two entries read slots 3 and 0.
        uint32_t slot = q->curRd;
        for (uint32_t i = 0; i < n; ++i) {
            values[i] = q->queue[slot];
            slot = step_on(slot, q->len);
        }
        *pCount = n;
    }
    pthread_mutex_unlock(&q->lock);
    if (!room) {
        std::printf("[%s|%d] pCount is NULL, or buffer is not enough!\n", __func__, __LINE__);
        return -1;
    }
    // An empty queue returns -1 too, but with *pCount set to 0, which tells it from a buffer that
    // is too small.
    return n > 0 ? 0 : -1;
}

int ia_que_stop(void *handle) {
    QUEUE_OR_FAIL(q, handle);
    pthread_mutex_lock(&q->lock);
    // Set under the lock, so a thread in transfer either sees it before it waits or is already
    // waiting and gets the broadcast. Broadcast, not signal, because every waiter on both sides
    // has to leave. Nothing here clears the flag again.
    q->stopped = 1;
    pthread_cond_broadcast(&q->condRd);
    pthread_cond_broadcast(&q->condWr);
    pthread_mutex_unlock(&q->lock);
    return 0;
}
