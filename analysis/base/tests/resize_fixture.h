#ifndef IA_BASE_TESTS_RESIZE_FIXTURE_H
#define IA_BASE_TESTS_RESIZE_FIXTURE_H

// Images in media memory of the software chip, with the chip tests'
// pictures and bilinear reference, and the fixture of the resize tests (every test ends
// with no chip violation, nothing alive on the chip and the resize engine
// released).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ia_base_resize.h"
#include "ia_log.h"
#include "log_capture.h"
#include "mpp_standin.h"
#include "mpp_test_util.h"

namespace iatest {

// The chip tests' media block, smooth picture, exact bilinear reference.
using mpptest::max_diff;
using mpptest::smooth;
using MmzBlock = mpptest::Mmz;
inline std::vector<uint8_t> exact_bilinear(const std::vector<uint8_t> &src, uint32_t sw, uint32_t sh, uint32_t ch,
                                           uint32_t dw, uint32_t dh) {
    return mpptest::ref_bilinear(src, sw, sh, ch, dw, dh);
}

inline IA_PLATFORM_ST platform_record(uint32_t vbW = 1024, uint32_t vbH = 64) {
    IA_PLATFORM_ST p{};
    p.bytes_size = sizeof(IA_PLATFORM_ST);
    p.platform = 6;
    p.stVbResize.VbWdt = vbW;
    p.stVbResize.VbHgt = vbH;
    return p;
}

// An image whose planes lie in one media block (or, with cpuOnly, in
// ordinary memory and without physical addresses). Planes follow one
// another, each after `gap` spare bytes; every byte starts at 0xEE so that
// untouched bytes can be recognised.
struct TestImage {
    std::unique_ptr<MmzBlock> mmz;
    std::vector<uint8_t> heap;
    IA_IMAGE_INFO_ST info{};
    uint32_t planeBytes[3] = {};

    TestImage(IA_COLOR_SPACE_E cs, uint32_t w, uint32_t h, uint32_t stride, uint32_t uvStride = 0,
              uint32_t gap = 0, bool cpuOnly = false, uint32_t channel = 1) {
        info.colorSpace = cs;
        info.width = w;
        info.height = h;
        info.stride = stride;
        info.uvStride = uvStride ? uvStride : stride;
        info.channel = channel;
        int planes = 1;
        planeBytes[0] = stride * h;
        if (cs == IA_COLOR_SPACE_RGBP || cs == IA_COLOR_SPACE_BGRP) {
            planes = 3;
            planeBytes[1] = planeBytes[2] = stride * h;
        } else if (cs == IA_COLOR_SPACE_YUV420SP || cs == IA_COLOR_SPACE_YUV420SP_VU) {
            planes = 2;
            planeBytes[1] = info.uvStride * (h / 2);
        }
        uint32_t offs[3] = {}, total = 0;
        for (int p = 0; p < planes; ++p) {
            total = (total + 15) / 16 * 16 + (p ? gap : 0);
            offs[p] = total;
            total += planeBytes[p];
        }
        total += 16;
        uint8_t *base;
        uint64_t phys = 0;
        if (cpuOnly) {
            heap.assign(total, 0xEE);
            base = heap.data();
        } else {
            mmz = std::make_unique<MmzBlock>(total, false, "resize_test");
            base = mmz->virt;
            phys = mmz->phys;
            std::memset(base, 0xEE, total);
        }
        uintptr_t *va[3] = {&info.addr.addr1, &info.addr.addr2, &info.addr.addr3};
        uintptr_t *pa[3] = {&info.addrExt.addr1, &info.addrExt.addr2, &info.addrExt.addr3};
        for (int p = 0; p < planes; ++p) {
            *va[p] = reinterpret_cast<uintptr_t>(base + offs[p]);
            if (!cpuOnly) *pa[p] = static_cast<uintptr_t>(phys + offs[p]);
        }
    }

    uint8_t *plane(int p) const {
        const uintptr_t a[3] = {info.addr.addr1, info.addr.addr2, info.addr.addr3};
        return reinterpret_cast<uint8_t *>(a[p]);
    }
    uint32_t pitch(int p) const {
        const bool chroma = p == 1 && (info.colorSpace == IA_COLOR_SPACE_YUV420SP ||
                                       info.colorSpace == IA_COLOR_SPACE_YUV420SP_VU);
        return chroma ? info.uvStride : info.stride;
    }
    // Size of plane p in bytes a row and rows, for an image of w x h.
    void plane_size(int p, uint32_t w, uint32_t h, uint32_t *rowBytes, uint32_t *rows) const {
        const bool chroma = p == 1 && (info.colorSpace == IA_COLOR_SPACE_YUV420SP ||
                                       info.colorSpace == IA_COLOR_SPACE_YUV420SP_VU);
        const bool packed = info.colorSpace == IA_COLOR_SPACE_RGB || info.colorSpace == IA_COLOR_SPACE_BGR;
        *rowBytes = chroma ? w / 2 * 2 : w * (packed ? info.channel : 1);
        *rows = chroma ? h / 2 : h;
    }
    int planes() const {
        switch (info.colorSpace) {
        case IA_COLOR_SPACE_RGBP:
        case IA_COLOR_SPACE_BGRP:
            return 3;
        case IA_COLOR_SPACE_YUV420SP:
        case IA_COLOR_SPACE_YUV420SP_VU:
            return 2;
        default:
            return 1;
        }
    }
    // Fills every plane with the smooth picture (plane index as phase).
    void fill_smooth() {
        for (int p = 0; p < planes(); ++p) {
            uint32_t rb, rows;
            plane_size(p, info.width, info.height, &rb, &rows);
            for (uint32_t y = 0; y < rows; ++y)
                for (uint32_t x = 0; x < rb; ++x) plane(p)[size_t{y} * pitch(p) + x] = smooth(x, y, p);
        }
    }
    // The w x h top-left part of plane p, packed.
    std::vector<uint8_t> read(int p, uint32_t w, uint32_t h) const {
        uint32_t rb, rows;
        plane_size(p, w, h, &rb, &rows);
        std::vector<uint8_t> v(size_t{rb} * rows);
        for (uint32_t y = 0; y < rows; ++y) std::memcpy(&v[size_t{y} * rb], plane(p) + size_t{y} * pitch(p), rb);
        return v;
    }
    std::vector<uint8_t> read(int p) const { return read(p, info.width, info.height); }
    // Whether every byte of plane p outside the w x h top-left part still
    // holds the fill byte.
    bool untouched_outside(int p, uint32_t w, uint32_t h) const {
        uint32_t rb, rows, allRb, allRows;
        plane_size(p, w, h, &rb, &rows);
        plane_size(p, info.width, info.height, &allRb, &allRows);
        for (uint32_t y = 0; y < allRows; ++y)
            for (uint32_t x = 0; x < allRb; ++x)
                if ((y >= rows || x >= rb) && plane(p)[size_t{y} * pitch(p) + x] != 0xEE) return false;
        return true;
    }
};

inline std::string chip_text(size_t (*fn)(char *, size_t)) {
    std::string s(fn(nullptr, 0) + 1, '\0');
    fn(&s[0], s.size());
    s.resize(s.size() - 1);
    return s;
}

// Captures the log sink; checks the chip and the engine's state at the end.
class ResizeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mpp_standin_reset();
        setLogFunc(capture_sink);
        LogLines::get().take();
    }
    void TearDown() override {
        setLogFunc(nullptr);
        EXPECT_EQ(0u, mpp_standin_violations()) << chip_text(mpp_standin_last_violation);
        EXPECT_EQ(0, gInitFlag);
        EXPECT_EQ(MPP_VB_INVALID_POOLID, gSrcVBHandle);
        expect_nothing_alive();
        mpp_standin_reset();
    }
  public:
    // The chip holds nothing: no media block, pool, mapping, job or task.
    static void expect_nothing_alive() {
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << chip_text(mpp_standin_live_report);
    }
    static bool logged(const std::string &text) {
        for (const auto &l : LogLines::get().take())
            if (l.second.find(text) != std::string::npos) return true;
        return false;
    }
    static mpp_standin_counters counters() {
        mpp_standin_counters c;
        mpp_standin_get_counters(&c);
        return c;
    }
};

// A test that holds the engine (pool of the given block geometry).
class EngineTest : public ResizeTest {
  protected:
    IA_PLATFORM_ST platform = platform_record();
    void SetUp() override {
        ResizeTest::SetUp();
        ASSERT_EQ(0, ia_base_resize_init(&platform));
    }
    void TearDown() override {
        EXPECT_EQ(0, ia_base_resize_deinit(&platform));
        ResizeTest::TearDown();
    }
};

}  // namespace iatest

#endif

namespace iatest {

// Channels and size of plane p of an image of w x h.
inline void plane_shape(const TestImage &img, int p, uint32_t w, uint32_t h, int *ch, int *pw, int *ph) {
    uint32_t rb, rows;
    img.plane_size(p, w, h, &rb, &rows);
    const IA_COLOR_SPACE_E cs = img.info.colorSpace;
    const bool chroma = p == 1 && (cs == IA_COLOR_SPACE_YUV420SP || cs == IA_COLOR_SPACE_YUV420SP_VU);
    *ch = chroma ? 2 : (cs == IA_COLOR_SPACE_RGB || cs == IA_COLOR_SPACE_BGR) ? int(img.info.channel) : 1;
    *pw = int(rb) / *ch;
    *ph = int(rows);
}

// Plane p of src scaled to w x h (of the whole image) by the CPU resize.
inline std::vector<uint8_t> cpu_plane(const TestImage &src, int p, uint32_t w, uint32_t h) {
    int ch, sw, sh, dw, dh;
    plane_shape(src, p, src.info.width, src.info.height, &ch, &sw, &sh);
    plane_shape(src, p, w, h, &ch, &dw, &dh);
    std::vector<uint8_t> out(size_t(dw) * dh * ch);
    EXPECT_EQ(0, resize_bilinear(src.plane(p), sw, sh, int(src.pitch(p)), out.data(), dw, dh, dw * ch, ch));
    return out;
}

// Plane p of src scaled to w x h by exact bilinear scaling.
inline std::vector<uint8_t> exact_plane(const TestImage &src, int p, uint32_t w, uint32_t h) {
    int ch, sw, sh, dw, dh;
    plane_shape(src, p, src.info.width, src.info.height, &ch, &sw, &sh);
    plane_shape(src, p, w, h, &ch, &dw, &dh);
    return exact_bilinear(src.read(p), sw, sh, ch, dw, dh);
}

}  // namespace iatest
