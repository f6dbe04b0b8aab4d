/*
 * Holds one tracker handle and the records it works on: the constructor creates the handle, step()
 * loads the scripted boxes, runs one frame and leaves the answer in the output record that out()
 * and find() read. The records are reused, so each load overwrites the previous input. A test that
 * wants to alter the input first can call load(), change the returned record and run it through
 * handle().
 */
#ifndef HEADCOUNT_TESTS_FT_FIXTURE_H
#define HEADCOUNT_TESTS_FT_FIXTURE_H

// Driving a tracker frame by frame with scripted boxes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ia_face_track.h"

namespace fttest {

// The configuration the people counter uses.
inline IA_FT_CFG_ST counter_cfg() {
    IA_FT_CFG_ST c{};
    c.u32MaxImgWidth = 4000;
    c.u32MaxImgHeight = 4000;
    c.u32MaxImgLimit = 12000;
    c.fSensitivity = 0.1f;
    c.u32MaxTrackNum = 5;
    c.stPlatform.bytes_size = sizeof(IA_PLATFORM_ST);
    c.stPlatform.platform = 6;
    return c;
}

inline IA_FT_INPUT_OBJ_ST box(uint32_t type, int x, int y, int w = 60, int h = 60, float conf = 90.0f) {
    return {type, conf, x, y, w, h};
}
inline IA_FT_INPUT_OBJ_ST face(int x, int y, int w = 60, int h = 60, float conf = 90.0f) {
    return box(IA_FT_OBJ_FACE, x, y, w, h, conf);
}
inline IA_FT_INPUT_OBJ_ST body(int x, int y, int w = 60, int h = 150, float conf = 90.0f) {
    return box(IA_FT_OBJ_BODY, x, y, w, h, conf);
}

// One tracker and its frame buffers; frame indices count from 1.
class Tracker {
  public:
    explicit Tracker(IA_FT_CFG_ST cfg = counter_cfg(), uint32_t width = 960, uint32_t height = 544)
        : in_(new IA_FT_INPUT_ST()), out_(new IA_FT_OUTPUT_ST()) {
        img_.width = width;
        img_.height = height;
        EXPECT_EQ(IA_FT_create(&h_, &cfg), 0);
    }
    // EXPECT rather than ASSERT, because gtest's fatal assertions return and can't be used in a
    // constructor or destructor.
    ~Tracker() {
        if (h_ != nullptr) {
            EXPECT_EQ(IA_FT_destroy(h_), 0);
        }
    }
    Tracker(const Tracker &) = delete;
    Tracker &operator=(const Tracker &) = delete;

    void *handle() const { return h_; }

    int set(uint32_t maxTrackCnt, uint32_t trackType = IA_FT_TRACK_PERSON) {
        return IA_FT_setAlgCfg(h_, 0, IA_FT_ALG_CFG_ST{32, 32, 4096, 4096, maxTrackCnt, trackType});
    }

    // Runs one frame; the output stays readable until the next step.
    int step(const std::vector<IA_FT_INPUT_OBJ_ST> &boxes) {
        load(boxes);
        return IA_FT_process(h_, in_.get(), out_.get());
    }

    // Every call uses up a frame index, even if the loaded input is never processed.
    IA_FT_INPUT_ST &load(const std::vector<IA_FT_INPUT_OBJ_ST> &boxes) {
        img_.frameIndex = ++frame_;
        in_->pstImage = &img_;
        // The count is the full list size while the copy below stops at IA_FT_MAX_OBJ_NUM, so an
        // oversized list reaches the tracker as a count larger than the array.
        in_->u32Num = static_cast<uint32_t>(boxes.size());
        std::copy_n(boxes.begin(), std::min<size_t>(boxes.size(), IA_FT_MAX_OBJ_NUM), in_->astObj);
        return *in_;
    }

    const IA_FT_OUTPUT_ST &out() const { return *out_; }
    IA_FT_OUTPUT_ST &out() { return *out_; }
    IA_IMAGE_INFO_ST &image() { return img_; }
    uint32_t frame() const { return frame_; }

    // The output object of this OID, or null.
    const IA_FT_OUTPUT_OBJ_ST *find(uint32_t oid) const {
        for (uint32_t i = 0; i < out_->u32Num; ++i) {
            if (out_->astObj[i].u32OID == oid) return &out_->astObj[i];
        }
        return nullptr;
    }

  private:
    void *h_ = nullptr;
    IA_IMAGE_INFO_ST img_{};
    uint32_t frame_ = 0;
    std::unique_ptr<IA_FT_INPUT_ST> in_;
    std::unique_ptr<IA_FT_OUTPUT_ST> out_;
};

}  // namespace fttest

#endif
