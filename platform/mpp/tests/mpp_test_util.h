#ifndef PLATFORM_MPP_TEST_UTIL_H
#define PLATFORM_MPP_TEST_UTIL_H

// Fixture and helpers for tests of the software media chip.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mpp_platform.h"
#include "mpp_standin.h"

namespace mpptest {

inline std::string last_violation() {
    char buf[600];
    mpp_standin_last_violation(buf, sizeof buf);
    return buf;
}

inline std::string live_report() {
    std::string s(mpp_standin_live_report(nullptr, 0) + 1, '\0');
    mpp_standin_live_report(&s[0], s.size());
    s.resize(s.size() - 1);
    return s;
}

inline uint32_t live_total() { return mpp_standin_get_live(nullptr); }

inline mpp_standin_counters counters() {
    mpp_standin_counters c;
    mpp_standin_get_counters(&c);
    return c;
}

// Every test starts clean and must leave no violation and nothing alive.
class Mpp : public ::testing::Test {
  protected:
    void SetUp() override { mpp_standin_reset(); }
    void TearDown() override {
        EXPECT_EQ(0u, mpp_standin_violations()) << last_violation();
        EXPECT_EQ(0u, live_total()) << live_report();
        mpp_standin_reset();
    }
    // Expects at least one violation since the last check, the latest
    // mentioning text; then clears them (and the test controls).
    void expect_violation(const std::string &text) {
        EXPECT_GE(mpp_standin_violations(), 1u) << "expected a violation about: " << text;
        EXPECT_NE(std::string::npos, last_violation().find(text)) << last_violation();
        mpp_standin_reset();
    }
};

// A block of media memory, freed at the end of the scope.
struct Mmz {
    uint64_t phys = 0;
    uint8_t *virt = nullptr;
    uint32_t len = 0;
    Mmz(uint32_t n, bool cached = false, const char *name = "test") : len(n) {
        void *v = nullptr;
        int32_t rc = cached ? HI_MPI_SYS_MmzAlloc_Cached(&phys, &v, name, nullptr, n)
                            : HI_MPI_SYS_MmzAlloc(&phys, &v, name, nullptr, n);
        EXPECT_EQ(0, rc);
        virt = static_cast<uint8_t *>(v);
    }
    ~Mmz() {
        if (virt) {
            EXPECT_EQ(0, HI_MPI_SYS_MmzFree(phys, virt));
        }
    }
    Mmz(const Mmz &) = delete;
    Mmz &operator=(const Mmz &) = delete;
    uint64_t v(uint64_t off = 0) const { return reinterpret_cast<uintptr_t>(virt) + off; }
    void flush() { EXPECT_EQ(0, HI_MPI_SYS_MmzFlushCache(phys, virt, len)); }
};

// Smooth test picture: a low-frequency pattern within 20..235.
inline uint8_t smooth(uint32_t x, uint32_t y, uint32_t k = 0) {
    double v = 128 + 60 * std::sin(x * 0.031 + k) * std::cos(y * 0.027) + 40 * std::sin((x + y) * 0.013);
    return static_cast<uint8_t>(std::lround(v));
}

// Writes a plane of w x h bytes at pitch from a packed buffer.
inline void put_plane(uint8_t *dst, uint32_t pitch, const std::vector<uint8_t> &src, uint32_t rowBytes,
                      uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r) std::memcpy(dst + size_t{r} * pitch, &src[size_t{r} * rowBytes], rowBytes);
}

inline std::vector<uint8_t> get_plane(const uint8_t *src, uint32_t pitch, uint32_t rowBytes, uint32_t rows) {
    std::vector<uint8_t> v(size_t{rowBytes} * rows);
    for (uint32_t r = 0; r < rows; ++r) std::memcpy(&v[size_t{r} * rowBytes], src + size_t{r} * pitch, rowBytes);
    return v;
}

// NV21 frame over a block: Y at off, chroma right after stride x height.
inline MPP_VIDEO_FRAME_ST nv21_frame(const Mmz &m, uint32_t w, uint32_t h, uint32_t stride, uint64_t off = 0) {
    MPP_VIDEO_FRAME_ST f{};
    f.width = w;
    f.height = h;
    f.field = MPP_VIDEO_FIELD_FRAME;
    f.pixelFormat = MPP_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    f.colorGamut = 1;
    f.maxLuminance = 1200;
    f.minLuminance = 200;
    f.phyAddr[0] = m.phys + off;
    f.phyAddr[1] = m.phys + off + uint64_t{stride} * h;
    f.virAddr[0] = m.v(off);
    f.virAddr[1] = m.v(off + uint64_t{stride} * h);
    f.stride[0] = f.stride[1] = stride;
    f.modId = 45;
    return f;
}

// IVE image of the given type over a block, planes back to back from off.
inline MPP_IVE_IMAGE_ST ive_image(const Mmz &m, uint32_t type, uint32_t w, uint32_t h, uint32_t stride,
                                  uint64_t off = 0) {
    MPP_IVE_IMAGE_ST img{};
    img.type = type;
    img.width = w;
    img.height = h;
    uint64_t plane = uint64_t{stride} * h * (type == MPP_IVE_IMAGE_TYPE_U16C1 ? 2 : 1);
    int planes = type == MPP_IVE_IMAGE_TYPE_U8C3_PLANAR ? 3 : type == MPP_IVE_IMAGE_TYPE_YUV420SP ? 2 : 1;
    for (int p = 0; p < planes; ++p) {
        img.phyAddr[p] = m.phys + off + p * plane;
        img.virAddr[p] = m.v(off + p * plane);
        img.stride[p] = stride;
    }
    return img;
}

// Runs an IVE task to its end; returns the query result.
inline int32_t finish(int32_t handle) {
    int32_t done = 0, rc;
    while ((rc = HI_MPI_IVE_Query(handle, &done, 1)) == MPP_ERR_IVE_BUSY) {
    }
    if (rc == 0) {
        EXPECT_EQ(1, done);
    }
    return rc;
}

// Straightforward bilinear reference: positions (i + 0.5) * src / dst - 0.5
// clamped to the plane, weights from the fractions, rounded to nearest.
inline std::vector<uint8_t> ref_bilinear(const std::vector<uint8_t> &src, uint32_t sw, uint32_t sh, uint32_t ch,
                                         uint32_t dw, uint32_t dh) {
    std::vector<uint8_t> out(size_t{dw} * dh * ch);
    auto pos = [](uint32_t i, uint32_t s, uint32_t d) {
        double p = (i + 0.5) * s / d - 0.5;
        return p < 0 ? 0.0 : p > s - 1.0 ? s - 1.0 : p;
    };
    for (uint32_t y = 0; y < dh; ++y) {
        double py = pos(y, sh, dh);
        uint32_t y0 = static_cast<uint32_t>(std::floor(py)), y1 = y0 + 1 < sh ? y0 + 1 : sh - 1;
        double fy = py - y0;
        for (uint32_t x = 0; x < dw; ++x) {
            double px = pos(x, sw, dw);
            uint32_t x0 = static_cast<uint32_t>(std::floor(px)), x1 = x0 + 1 < sw ? x0 + 1 : sw - 1;
            double fx = px - x0;
            for (uint32_t k = 0; k < ch; ++k) {
                auto at = [&](uint32_t yy, uint32_t xx) { return double(src[(size_t{yy} * sw + xx) * ch + k]); };
                double v = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x1)) +
                           fy * ((1 - fx) * at(y1, x0) + fx * at(y1, x1));
                out[(size_t{y} * dw + x) * ch + k] = static_cast<uint8_t>(std::floor(v + 0.5));
            }
        }
    }
    return out;
}

// The CPU's fixed-point bilinear resize (4-bit weights) as a second,
// independent oracle for smooth pictures.
inline std::vector<uint8_t> cpu_bilinear_q4(const std::vector<uint8_t> &src, uint32_t sw, uint32_t sh, uint32_t ch,
                                            uint32_t dw, uint32_t dh) {
    auto table = [](uint32_t s, uint32_t d, std::vector<int> &idx, std::vector<int> &wt) {
        float scale = float(s) / float(d);
        for (uint32_t i = 0; i < d; ++i) {
            float p = static_cast<float>(std::fma(i + 0.5, double(scale), -0.5));
            int s0 = static_cast<int>(std::floor(p));
            float frac = s0 < 0 ? 0.f : p - s0;
            if (s0 < 0) s0 = 0;
            if (s0 < int(s) - 1) {
                idx.push_back(s0);
                wt.push_back(static_cast<int>(frac * 16 + 0.5f));
            } else {
                idx.push_back(int(s) - 2);
                wt.push_back(16);
            }
        }
    };
    std::vector<int> xi, xw, yi, yw;
    table(sw, dw, xi, xw);
    table(sh, dh, yi, yw);
    std::vector<uint8_t> out(size_t{dw} * dh * ch);
    auto h = [&](int row, uint32_t j, uint32_t k) {
        const uint8_t *r = &src[size_t(row) * sw * ch];
        int a = r[xi[j] * ch + k], b = r[(xi[j] + 1) * ch + k];
        return a * 16 + xw[j] * (b - a);
    };
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t j = 0; j < dw; ++j)
            for (uint32_t k = 0; k < ch; ++k) {
                int h0 = h(yi[y], j, k), h1 = h(yi[y] + 1, j, k);
                out[(size_t{y} * dw + j) * ch + k] = static_cast<uint8_t>((h0 * 16 + yw[y] * (h1 - h0) + 128) >> 8);
            }
    return out;
}

inline int max_diff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    int m = a.size() == b.size() ? 0 : 1000;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

}  // namespace mpptest

#endif
