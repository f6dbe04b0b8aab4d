// Both analysis libraries linked into one program, each with its own copy
// of the base library: the first definition of each exported global wins for
// both, so the log sink, level map and memory module are one per process.

#include "shared_libs.h"

namespace {

using namespace iatest;

TEST(SharedLibs, LinkedLibrariesShareOneSinkAndMemoryModule) {
    const Lib hc = open_lib(HEADCOUNT_SO, RTLD_NOW | RTLD_NOLOAD);
    const Lib cd = open_lib(CROWDDENSITY_SO, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(hc.h && cd.h);
    // Two copies of the code ...
    EXPECT_NE(hc.sym<void *>("ia_base_mem_print_debug_info"),
              cd.sym<void *>("ia_base_mem_print_debug_info"));
    EXPECT_EQ(hc.sym<void *>("ia_base_inArea_judge") != nullptr, true);
    EXPECT_EQ(dlsym(cd.h, "ia_base_inArea_judge"), nullptr);  // headcount only
    // ... one set of process-wide objects.
    EXPECT_TRUE(sink_shared(hc, cd));
    EXPECT_TRUE(sink_shared(cd, hc));
    setLogFunc(capture_sink);
    EXPECT_EQ(hc.mem_init(), 0);
    EXPECT_EQ(cd.print_mem(), 0);  // inited through headcount
    ia_base_mem_deinit();
    setLogFunc(nullptr);
    LogLines::get().take();
    queue_passes_between(hc, cd);
    dlclose(hc.h);
    dlclose(cd.h);
}

}  // namespace
