#ifndef ANALYSIS_BASE_TESTS_ANALYSER_TEST_UTIL_H
#define ANALYSIS_BASE_TESTS_ANALYSER_TEST_UTIL_H

// Pieces the analysers' tests share: the platform record, NV21 frames with disks in media memory
// as image records, what a call printed, and bounded waits.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ia_base_type.h"
#include "mpp_testsupport.h"

namespace iatest {

// The analysers' platform record: chip family 6, resize pool blocks for
// copies of sources up to 960 x 544.
inline IA_PLATFORM_ST platform() {
    IA_PLATFORM_ST p{};
    p.bytes_size = sizeof(IA_PLATFORM_ST);
    p.platform = 6;
    p.stVbResize = {544, 960};  // VbHgt, VbWdt
    return p;
}

// Stores v in an enumeration field the way a C host may: any 32-bit value,
// whether the enumeration has it or not.
template <typename E> void store_as_c_host(E *field, uint32_t v) {
    static_assert(sizeof(E) == sizeof v, "a 32-bit enumeration");
    std::memcpy(field, &v, sizeof v);
}

// What f printed to standard output.
inline std::string stdout_of(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// True once pred holds; false after timeoutMs.
inline bool wait_until(const std::function<bool()> &pred, int timeoutMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A dark NV21 frame with bright disks in media memory, and its image record
// (colour space 7, channel 3, both planes, no region of interest).
struct Frame {
    std::unique_ptr<mppsupport::Nv21Frame> nv21;
    IA_IMAGE_INFO_ST info{};

    Frame(uint32_t w, uint32_t h, const std::vector<mppsupport::Disk> &disks = {}, uint32_t frameIndex = 0,
          uint32_t chnl = 0)
        : nv21(mppsupport::disk_frame(w, h, disks)) {
        EXPECT_TRUE(nv21 && nv21->ok());
        if (!nv21 || !nv21->ok()) return;
        info.videoChnl = chnl;
        info.frameIndex = frameIndex;
        info.addr.addr1 = reinterpret_cast<uintptr_t>(nv21->y());
        info.addr.addr2 = reinterpret_cast<uintptr_t>(nv21->vu());
        info.addrExt.addr1 = static_cast<uintptr_t>(nv21->y_phys());
        info.addrExt.addr2 = static_cast<uintptr_t>(nv21->vu_phys());
        info.colorSpace = IA_COLOR_SPACE_YUV420SP_VU;
        info.channel = 3;
        info.width = w;
        info.height = h;
        info.stride = nv21->stride();
        info.uvStride = nv21->stride();
    }
    // Draws the disks over a dark frame again.
    void redraw(const std::vector<mppsupport::Disk> &disks, uint32_t frameIndex) {
        nv21->fill();
        nv21->draw(disks);
        info.frameIndex = frameIndex;
    }
};

}  // namespace iatest

#endif
