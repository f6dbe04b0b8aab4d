#ifndef IA_BASE_TESTS_QUEUE_FIXTURE_H
#define IA_BASE_TESTS_QUEUE_FIXTURE_H

// A queue that lives for one test, and small integers as stored pointers.

#include <gtest/gtest.h>

#include <cstdint>

#include "ia_que.h"

namespace iatest {

inline void *val(uintptr_t v) { return reinterpret_cast<void *>(v); }

struct Queue {
    void *h = nullptr;
    explicit Queue(uint32_t len) { EXPECT_EQ(IA_queCreate(&h, len), 0); }
    ~Queue() { IA_queDelete(h); }
    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;
    IA_queObj *obj() const { return static_cast<IA_queObj *>(h); }
};

}  // namespace iatest

#endif
