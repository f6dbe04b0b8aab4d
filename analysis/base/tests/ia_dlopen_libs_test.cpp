// Both analysis libraries loaded with dlopen into a program that links
// neither. With RTLD_GLOBAL the first library's exported globals serve both
// (one log sink per process); with RTLD_LOCAL each keeps its own, both still
// work, and queue handles pass between them.

#include <cstdio>
#include <cstdlib>

#include "shared_libs.h"

namespace {

using namespace iatest;

// Each dlopen case runs in a child process of its own, so how the first
// loaded the libraries cannot decide the next.
void load_and_check(int hc_mode, int cd_mode, bool expect_shared) {
    const Lib hc = open_lib(HEADCOUNT_SO, hc_mode | RTLD_NOW);
    const Lib cd = open_lib(CROWDDENSITY_SO, cd_mode | RTLD_NOW);
    if (!hc.h || !cd.h) std::exit(2);
    if (sink_shared(hc, cd) != expect_shared || sink_shared(cd, hc) != expect_shared) {
        std::fprintf(stderr, "sink shared is not %d\n", expect_shared);
        std::exit(3);
    }
    if (hc.sym<void *>("setLevelMap") == cd.sym<void *>("setLevelMap")) std::exit(4);
    queue_passes_between(hc, cd);
    queue_passes_between(cd, hc);
    std::exit(::testing::Test::HasFailure() ? 5 : 0);
}

TEST(SharedLibsDeathTest, LocalLoadsKeepTheirOwnSinks) {
    EXPECT_EXIT(load_and_check(RTLD_LOCAL, RTLD_LOCAL, false), ::testing::ExitedWithCode(0), "");
}

TEST(SharedLibsDeathTest, GlobalLoadsShareOneSink) {
    EXPECT_EXIT(load_and_check(RTLD_GLOBAL, RTLD_GLOBAL, true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
