#ifndef TESTSUPPORT_TEST_SEED_H
#define TESTSUPPORT_TEST_SEED_H

// Seeds and sizes for random sweeps. The seed is fixed unless TEST_SEED is
// set, and printed so a failing run can be repeated; TEST_SWEEP_SCALE
// multiplies sweep sizes for a longer local run.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace testsupport {

inline uint32_t test_seed() {
    static const uint32_t seed = [] {
        const char *e = std::getenv("TEST_SEED");
        uint32_t v = e ? static_cast<uint32_t>(std::strtoul(e, nullptr, 0)) : 20261231u;
        std::printf("[ seed     ] TEST_SEED=%u\n", v);
        return v;
    }();
    return seed;
}

inline int sweep_size(int base) {
    const char *e = std::getenv("TEST_SWEEP_SCALE");
    int scale = e ? std::atoi(e) : 1;
    return base * (scale > 0 ? scale : 1);
}

// A generator seeded from the run's seed and a per-test salt, so tests do not
// share one stream and each can be repeated alone.
inline std::mt19937 rng(uint32_t salt) { return std::mt19937(test_seed() ^ (salt * 0x9e3779b9u)); }

}  // namespace testsupport

#endif
