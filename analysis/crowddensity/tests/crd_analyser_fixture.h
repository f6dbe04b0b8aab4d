#ifndef CROWDDENSITY_TESTS_CRD_ANALYSER_FIXTURE_H
#define CROWDDENSITY_TESTS_CRD_ANALYSER_FIXTURE_H

// The process's one analyser for the analyser tests: created once with a
// batch size and a density model of a given input size in a temporary
// model directory, plus bounded waits and the results a test fetched.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crd_test_util.h"
#include "ia_crowddensity_app.h"
#include "ia_que.h"

extern "C" IA_CRD_ST gstCrdObj;

namespace crdtest {

struct AnalyserEnv {
    mppsupport::ModelDir dir;
    std::string model;
    IA_CRD_analyser *a = nullptr;

    AnalyserEnv(uint32_t batch, uint32_t inW, uint32_t inH) {
        model = dir.write_density_model(inW, inH);
        IA_CRD_createParams p = create_params(batch, dir.path());
        EXPECT_EQ(IA_CRD_Create(&a, &p), 0);
    }
};

using iatest::wait_until;

inline uint32_t queued(void *q) { return static_cast<uint32_t>(IA_queGetCount(q)); }

// Fetches up to max results; the records stay valid in the vector.
inline std::vector<IA_CRD_Result> fetch(IA_CRD_analyser *a, uint32_t max = 10) {
    std::vector<IA_CRD_Result> r(max);
    std::vector<IA_CRD_Result *> p;
    for (IA_CRD_Result &x : r) p.push_back(&x);
    uint32_t n = max;
    EXPECT_EQ(a->getResults(a, p.data(), &n), 0);
    r.resize(n);
    return r;
}

// Fetches until n results were taken, or the wait runs out.
inline std::vector<IA_CRD_Result> fetch_all(IA_CRD_analyser *a, size_t n, int timeoutMs = 60000) {
    std::vector<IA_CRD_Result> all;
    wait_until(
        [&] {
            for (const IA_CRD_Result &r : fetch(a)) all.push_back(r);
            return all.size() >= n;
        },
        timeoutMs);
    EXPECT_EQ(all.size(), n);
    return all;
}

inline int release(IA_CRD_analyser *a, std::vector<IA_CRD_Result> rs) {
    std::vector<IA_CRD_Result *> p;
    for (IA_CRD_Result &x : rs) p.push_back(&x);
    return a->releaseResults(a, p.data(), static_cast<uint32_t>(p.size()));
}

inline bool map_is_zero(const IA_IMAGE_INFO_ST *m) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(m->addr.addr1);
    for (uint32_t i = 0; i < IA_CROWDDENSITY_MAP_BYTES; ++i)
        if (b[i]) return false;
    return true;
}

inline void expect_map_fields(const IA_IMAGE_INFO_ST *m, uint32_t frameIndex) {
    EXPECT_EQ(m->frameIndex, frameIndex);
    EXPECT_EQ(m->colorSpace, IA_COLOR_SPACE_ONLY_Y);
    EXPECT_EQ(m->channel, 1u);
    EXPECT_EQ(m->width, IA_CROWDDENSITY_MAP_WIDTH);
    EXPECT_EQ(m->height, IA_CROWDDENSITY_MAP_HEIGHT);
    EXPECT_EQ(m->stride, IA_CROWDDENSITY_MAP_WIDTH);
}

}  // namespace crdtest

#endif
