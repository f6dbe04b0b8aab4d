#ifndef IA_BASE_TESTS_SHARED_LIBS_H
#define IA_BASE_TESTS_SHARED_LIBS_H

// Reaching one analysis library's own copy of the base functions through
// dlopen/dlsym.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "ia_log.h"
#include "log_capture.h"

namespace iatest {

struct Lib {
    void *h = nullptr;
    template <typename F>
    F sym(const char *name) const {
        void *p = dlsym(h, name);
        EXPECT_NE(p, nullptr) << name << ": " << dlerror();
        return reinterpret_cast<F>(p);
    }
    void set_sink(LogFunc fn) const { sym<void (*)(LogFunc)>("setLogFunc")(fn); }
    int print_mem() const { return sym<int (*)()>("ia_base_mem_print_debug_info")(); }
    int mem_init() const { return sym<int (*)()>("ia_base_mem_init")(); }
};

inline Lib open_lib(const char *path, int mode) {
    Lib l{dlopen(path, mode)};
    EXPECT_NE(l.h, nullptr) << path << ": " << dlerror();
    return l;
}

// Whether a message of `from` reached the sink installed through `via`.
inline bool sink_shared(const Lib &via, const Lib &from) {
    via.set_sink(capture_sink);
    LogLines::get().take();
    testing::internal::CaptureStdout();
    from.print_mem();  // not inited: one error line
    testing::internal::GetCapturedStdout();
    via.set_sink(nullptr);
    return !LogLines::get().take().empty();
}

// A queue made by one library's copy works with the other's operations.
inline void queue_passes_between(const Lib &a, const Lib &b) {
    void *q = nullptr;
    ASSERT_EQ(a.sym<int (*)(void **, uint32_t)>("IA_queCreate")(&q, 2), 0);
    ASSERT_EQ(b.sym<int (*)(void *, void *, int)>("IA_quePut")(q, &q, 0), 0);
    void *out = nullptr;
    ASSERT_EQ(a.sym<int (*)(void *, void **, int)>("IA_queGet")(q, &out, 0), 0);
    EXPECT_EQ(out, &q);
    EXPECT_EQ(b.sym<int (*)(void *)>("IA_queDelete")(q), 0);
}

}  // namespace iatest

#endif
