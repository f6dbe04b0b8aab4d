#ifndef CROWDDENSITY_TESTS_CRD_TEST_UTIL_H
#define CROWDDENSITY_TESTS_CRD_TEST_UTIL_H

// Shared pieces of the crowd-density tests: the platform record, disk
// layouts, and the check that a map's bright pixels lie on the disks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analyser_test_util.h"
#include "ia_base_type.h"
#include "ia_crowd_density.h"
#include "ia_crowddensity_app.h"
#include "mpp_standin.h"
#include "mpp_testsupport.h"

namespace crdtest {

using iatest::Frame;
using iatest::platform;
using iatest::stdout_of;
using mppsupport::Disk;
using mppsupport::Nv21Frame;

inline IA_CRD_createParams create_params(uint32_t batch, const std::string &dir) {
    IA_CRD_createParams p{};
    p.u32MaxBatchSize = batch;
    p.pcBaseDir = dir.c_str();
    p.stPlatform = platform();
    return p;
}

inline std::string live_report() {
    std::string s(mpp_standin_live_report(nullptr, 0) + 1, '\0');
    mpp_standin_live_report(&s[0], s.size());
    return s.c_str();
}

inline std::string last_violation() {
    char buf[600];
    mpp_standin_last_violation(buf, sizeof buf);
    return buf;
}

// k disks of radius r on a grid over a w x h frame, well apart.
inline std::vector<Disk> grid_disks(int k, uint32_t w, uint32_t h, double r) {
    std::vector<Disk> d;
    int cols = 1;
    while (cols * cols * 9 < k * 16) ++cols;  // about 16:9 cells
    int rows = (k + cols - 1) / std::max(cols, 1);
    for (int i = 0; i < k; ++i) {
        double cx = (i % cols + 0.5) * w / cols, cy = (i / cols + 0.5) * h / std::max(rows, 1);
        d.push_back({cx, cy, r});
    }
    return d;
}

// Every non-zero byte of the 768 x 432 map lies within a disk scaled to the
// map (with one pixel of slack), and every disk has a non-zero byte at its
// centre. scale maps frame to map coordinates; (ox, oy) is the frame point
// at the map's origin.
inline void expect_map_on_disks(const uint8_t *map, const std::vector<Disk> &disks, double scale, double ox = 0,
                                double oy = 0) {
    const uint32_t W = IA_CROWDDENSITY_MAP_WIDTH, H = IA_CROWDDENSITY_MAP_HEIGHT;
    uint32_t stray = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            if (map[size_t{y} * W + x] == 0) continue;
            bool on = false;
            for (const Disk &d : disks) {
                double dx = x + 0.5 - (d.cx - ox) * scale, dy = y + 0.5 - (d.cy - oy) * scale;
                if (std::hypot(dx, dy) <= d.r * scale + 1.5) on = true;
            }
            if (!on) ++stray;
        }
    EXPECT_EQ(stray, 0u) << "bright map pixels off every disk";
    for (const Disk &d : disks) {
        const int x = static_cast<int>((d.cx - ox) * scale), y = static_cast<int>((d.cy - oy) * scale);
        ASSERT_TRUE(x >= 0 && y >= 0 && x < int(W) && y < int(H));
        EXPECT_NE(map[size_t(y) * W + size_t(x)], 0) << "disk at " << d.cx << ", " << d.cy;
    }
}

}  // namespace crdtest

#endif
