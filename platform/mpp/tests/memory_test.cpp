#include <gtest/gtest.h>
#include "mpp_platform.h"
#include "mpp_standin.h"
TEST(Smoke, Alloc) {
  uint64_t p; void* v;
  ASSERT_EQ(0, HI_MPI_SYS_MmzAlloc(&p, &v, "x", nullptr, 100));
  EXPECT_EQ(0, HI_MPI_SYS_MmzFree(p, v));
}
