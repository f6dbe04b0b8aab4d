#ifndef IA_BASE_TESTS_PERSPECTIVE_FIXTURE_H
#define IA_BASE_TESTS_PERSPECTIVE_FIXTURE_H

// Fixture of the perspective tests: the chip's checks of the resize tests,
// the base log and syslog captured, and NV21 frames in media memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ia_perspective.h"
#include "resize_fixture.h"
#include "syslog_capture.h"

namespace iatest {

class Perspective : public ResizeTest {
  protected:
    void SetUp() override {
        ResizeTest::SetUp();
        SyslogLines::get().take();
    }
    // Whether the failure went to both logs: a base-log line that begins
    // with base and a LOG_EMERG line of syslog that begins with sys.
    static ::testing::AssertionResult reported(const std::string &base, const std::string &sys) {
        bool inBase = false, inSys = false;
        for (const auto &l : LogLines::get().take()) inBase |= l.second.rfind(base, 0) == 0;
        for (const auto &l : SyslogLines::get().take()) inSys |= l.first == 0 && l.second.rfind(sys, 0) == 0;
        if (inBase && inSys) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (inBase ? "" : "no base-log line \"" + base + "\" ")
                                             << (inSys ? "" : "no syslog line \"" + sys + "\"");
    }
    // An NV21 frame: luma from f, neutral chroma (every converted plane
    // then equals the luma).
    static std::unique_ptr<TestImage> frame(uint32_t w, uint32_t h, uint8_t (*f)(uint32_t x, uint32_t y)) {
        auto img = std::make_unique<TestImage>(IA_COLOR_SPACE_YUV420SP_VU, w, h, (w + 15) / 16 * 16);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) img->plane(0)[size_t{y} * img->info.stride + x] = f(x, y);
        std::memset(img->plane(1), 128, img->planeBytes[1]);
        img->info.channel = 1;
        return img;
    }
    IA_PLATFORM_ST platform = platform_record();
};

}  // namespace iatest

#endif
