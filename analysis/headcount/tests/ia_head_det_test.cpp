// Head detector: the box conversion, create and process refusals, and whole
// images of generated disks through the head reference network on the
// software chip (copy, VGS and CPU paths, one pass a batch, suppressed
// duplicates).

#include "ia_head_det.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "analyser_test_util.h"
#include "ia_base_resize.h"
#include "ia_head_det_internal.h"
#include "mpp_standin.h"
#include "mpp_test_util.h"
#include "mpp_testsupport.h"

namespace {

using namespace mppsupport;
using mpptest::counters;
using mpptest::last_violation;
using mpptest::live_report;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// ---------------------------------------------------------------- boxes

detection det(float cx, float cy, float w, float h, float p) {
    // Builds one raw candidate in the network's own form: the box is its centre and size, all as
    // fractions of the image. Clearing the record first leaves the members not set here at zero
    // instead of stack contents. Probability and objectness get the same value, so a case sets its
    // score with one number.
    detection d;
    std::memset(&d, 0, sizeof d);
    d.bbox = {cx, cy, w, h};
    d.classes = 1;
    d.prob[0] = p;
    d.objectness = p;
    return d;
}

// The table runs the conversion without a chip. In the odd-value case, 0.23 of 101 columns is
// 23.23, cut to 23 and then to the even 22, while the left edge 50.5 - 11.615 = 38.885 becomes 38.
// In the left-edge case the box spans -5 to 15, so clipping leaves 15 columns, made even as 14.
TEST(HeadDetBoxes, ConversionToImagePixels) {
    struct Case {
        const char *name;
        detection d;
        int W, H;
        bool kept;
        int x, y, w, h;
    } cases[] = {
        {"inside, even values", det(0.5f, 0.5f, 0.2f, 0.3f, 0.9f), 100, 100, true, 40, 34, 20, 30},
        {"odd values made even", det(0.5f, 0.5f, 0.23f, 0.27f, 0.9f), 101, 99, true, 38, 36, 22, 26},
        {"past the left edge keeps its right edge", det(0.05f, 0.5f, 0.2f, 0.2f, 0.9f), 100, 100, true, 0, 40, 14,
         20},
        {"past the top edge keeps its bottom edge", det(0.5f, 0.02f, 0.2f, 0.2f, 0.9f), 100, 100, true, 40, 0, 20,
         12},
        {"past the right and bottom edges", det(0.95f, 0.97f, 0.2f, 0.2f, 0.9f), 100, 100, true, 84, 86, 14, 12},
        {"larger than the image", det(0.5f, 0.5f, 3.0f, 3.0f, 0.9f), 640, 480, true, 0, 0, 640, 480},
        {"probability at the threshold", det(0.5f, 0.5f, 0.2f, 0.2f, 0.5f), 100, 100, true, 40, 40, 20, 20},
        {"probability below the threshold", det(0.5f, 0.5f, 0.2f, 0.2f, 0.49f), 100, 100, false, 0, 0, 0, 0},
        {"suppressed", det(0.5f, 0.5f, 0.2f, 0.2f, 0.0f), 100, 100, false, 0, 0, 0, 0},
        {"one pixel wide: width 0 after rounding", det(0.5f, 0.5f, 0.012f, 0.2f, 0.9f), 100, 100, false, 0, 0, 0, 0},
        {"left of the image", det(-0.2f, 0.5f, 0.2f, 0.2f, 0.9f), 100, 100, false, 0, 0, 0, 0},
        {"below the image", det(0.5f, 1.2f, 0.2f, 0.2f, 0.9f), 100, 100, false, 0, 0, 0, 0},
        {"not a number", det(NAN, 0.5f, 0.2f, 0.2f, 0.9f), 100, 100, false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The fill pattern shows which bytes the conversion leaves alone. A zeroed array could not
        // tell an untouched reserved byte from one written as zero.
        IA_HEADDET_OBJ_ST o[2];
        std::memset(o, 0x5A, sizeof o);
        ASSERT_EQ(c.kept ? 1u : 0u, ia_headdet_boxes(&c.d, 1, c.W, c.H, 0.5f, 256, o)) << c.name;
        // Dropped boxes have only their count checked; the zeros in their table rows are
        // placeholders.
        if (!c.kept) continue;
        EXPECT_EQ(uint32_t(IA_HEADDET_OBJ_HEAD), o[0].u32Type) << c.name;
        // Confidence is reported in percent: a probability of 0.9 must come out as 90.
        EXPECT_FLOAT_EQ(c.d.prob[0] * 100, o[0].fConf) << c.name;
        EXPECT_EQ(c.x, o[0].s32X) << c.name;
        EXPECT_EQ(c.y, o[0].s32Y) << c.name;
        EXPECT_EQ(c.w, o[0].s32W) << c.name;
        EXPECT_EQ(c.h, o[0].s32H) << c.name;
        for (uint8_t b : o[0].au8Reserved) ASSERT_EQ(0x5A, b) << c.name << ": reserved bytes are not written";
    }
}

TEST(HeadDetBoxes, MaximumCountsTakenBoxesOnly) {
    std::vector<detection> d;
    for (int i = 0; i < 5; ++i) d.push_back(det(0.5f, 0.5f, 0.001f, 0.2f, 0.9f));  // empty after rounding
    // Lays 300 boxes on a grid of 20 columns and 15 rows. Each is smaller than its cell (0.04
    // against 0.05 wide, 0.05 against about 0.067 high), so none is clipped at the border and the
    // limit alone decides how many are returned.
    for (int i = 0; i < 300; ++i) d.push_back(det((i % 20 + 0.5f) / 20, (i / 20 + 0.5f) / 15, 0.04f, 0.05f, 0.9f));
    std::vector<IA_HEADDET_OBJ_ST> o(IA_HEADDET_MAX_OBJ + 1);
    EXPECT_EQ(256u, ia_headdet_boxes(d.data(), int(d.size()), 1920, 1080, 0.5f, 256, o.data()));
    // The first grid box has its centre at 48 and half a width of 38.4, so its left edge is 9.6,
    // cut to 9 and made even as 8. Finding it in entry 0 shows that the five empty boxes left no
    // gap in the output.
    EXPECT_EQ(int((0.5f / 20) * 1920 - 0.02f * 1920) & ~1, o[0].s32X);  // the first real box
    // The smaller limit writes into the same array, so the entries after the tenth still hold the
    // first call's boxes and the loop below checks those as well.
    EXPECT_EQ(10u, ia_headdet_boxes(d.data(), int(d.size()), 1920, 1080, 0.5f, 10, o.data()));
    for (const IA_HEADDET_OBJ_ST &b : o) {
        // The array has one entry more than the limit, and the vector zeroed it. The loop ends at
        // the first entry whose type is not that of a head.
        if (b.u32Type != IA_HEADDET_OBJ_HEAD) break;
        ASSERT_TRUE(b.s32X % 2 == 0 && b.s32Y % 2 == 0 && b.s32W % 2 == 0 && b.s32H % 2 == 0);
    }
}

// ---------------------------------------------------------------- fixture

IA_IMAGE_INFO_ST image_of(const Nv21Frame &f) {
    // The descriptor only points into the frame and owns nothing, so the frame must outlive it.
    // Both address sets are filled: the CPU addresses in addr and the physical ones in addrExt.
    // The V,U plane has half the rows but as many bytes per row as luma, hence the same stride for
    // both.
    IA_IMAGE_INFO_ST im;
    std::memset(&im, 0, sizeof im);
    im.addr.addr1 = reinterpret_cast<uintptr_t>(f.y());
    im.addr.addr2 = reinterpret_cast<uintptr_t>(f.vu());
    im.addrExt.addr1 = static_cast<uintptr_t>(f.y_phys());
    im.addrExt.addr2 = static_cast<uintptr_t>(f.vu_phys());
    im.colorSpace = IA_COLOR_SPACE_YUV420SP_VU;
    im.channel = 3;
    im.width = f.width();
    im.height = f.height();
    im.stride = f.stride();
    im.uvStride = f.stride();
    return im;
}

// Pixel rectangle of the pixels whose centres lie within the disk.
struct PixelBox {
    int x, y, w, h;
};
PixelBox true_box(const Disk &d) {
    // The start values are an inverted, empty range that the first pixel inside the disk replaces.
    // A disk that covers no pixel centre would leave them as they are and give a meaningless box.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (int y = int(d.cy - d.r) - 1; y <= int(d.cy + d.r) + 1; ++y)
        for (int x = int(d.cx - d.r) - 1; x <= int(d.cx + d.r) + 1; ++x)
            if (std::hypot(x + 0.5 - d.cx, y + 0.5 - d.cy) <= d.r) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// One box per disk, each within one network pixel (in image pixels) plus 2
// pixels of the disk's true box.
void expect_disks(const IA_HEADDET_OUTPUT_ST &out, const IA_IMAGE_INFO_ST &img, const std::vector<Disk> &disks) {
    // The larger of the two ratios is the one that makes the whole image fit the input. For
    // 1920x1080 they are 2 and about 1.985, so the tolerance is 2 + 2 = 4 pixels; for 1080x1920
    // the height decides with about 3.53, giving about 5.5.
    const double scale = std::max(double(img.width) / kHeadDetInputW, double(img.height) / kHeadDetInputH);
    const double tol = scale + 2;
    // The output must point at the caller's own descriptor, so callers have to pass the same
    // object they handed to the detector and not a copy of it.
    EXPECT_EQ(&img, out.pstImage);
    // A wrong count ends this helper early, but a fatal assertion in a helper returns only from
    // the helper: the calling test goes on.
    ASSERT_EQ(disks.size(), out.u32ObjNum) << img.width << "x" << img.height;
    for (const Disk &d : disks) {
        const PixelBox t = true_box(d);
        // Boxes may come in any order, so each disk searches the whole list. With the equal count
        // checked above and disks much further apart than the tolerance, a match for each disk
        // also rules out extra boxes.
        const bool found = std::any_of(out.astObj, out.astObj + out.u32ObjNum, [&](const IA_HEADDET_OBJ_ST &o) {
            return std::abs(o.s32X - t.x) <= tol && std::abs(o.s32Y - t.y) <= tol && std::abs(o.s32W - t.w) <= tol &&
                   std::abs(o.s32H - t.h) <= tol;
        });
        EXPECT_TRUE(found) << img.width << "x" << img.height << ": disk at " << d.cx << "," << d.cy << " r " << d.r
                           << ", true box " << t.x << "," << t.y << " " << t.w << "x" << t.h;
    }
    for (uint32_t i = 0; i < out.u32ObjNum; ++i) {
        const IA_HEADDET_OBJ_ST &o = out.astObj[i];
        EXPECT_EQ(uint32_t(IA_HEADDET_OBJ_HEAD), o.u32Type);
        // Fifty is the fixture's confidence threshold of 0.5 expressed in percent.
        EXPECT_GE(o.fConf, 50.0f);
        EXPECT_LE(o.fConf, 100.0f);
        EXPECT_TRUE(o.s32X % 2 == 0 && o.s32Y % 2 == 0 && o.s32W % 2 == 0 && o.s32H % 2 == 0);
        EXPECT_TRUE(o.s32X >= 0 && o.s32Y >= 0 && o.s32W > 0 && o.s32H > 0);
        EXPECT_LE(uint32_t(o.s32X + o.s32W), img.width);
        EXPECT_LE(uint32_t(o.s32Y + o.s32H), img.height);
    }
}

// Every test starts with a clean chip and must leave no violation, nothing
// alive on the chip and no reference to the resize pool.
class HeadDet : public ::testing::Test {
  protected:
    // The create parameters hold a raw pointer into this vector, so it must stay alive and
    // unmodified while they are in use; use() replaces both together.
    std::vector<uint8_t> stream = nnie_stream(head_network());
    IA_HEADDET_CREATE_PARAM_ST params{};
    void *h = nullptr;
    std::vector<IA_HEADDET_OUTPUT_ST> out = std::vector<IA_HEADDET_OUTPUT_ST>(IA_HEADDET_MAX_BATCH);

    // Fills in a complete, valid parameter set but does not create the detector, so a test can
    // change single fields or the network first and then call create().
    void SetUp() override {
        mpp_standin_reset();
        params.u32BytesSize = sizeof params;
        params.u32MaxBatchSize = IA_HEADDET_MAX_BATCH;
        params.u32MaxObjNum = IA_HEADDET_MAX_OBJ;
        params.u32StreamSize = uint32_t(stream.size());
        params.ps8Stream = reinterpret_cast<const char *>(stream.data());
        params.fConfThresh = 0.5f;
        params.stPlatform.bytes_size = sizeof(IA_PLATFORM_ST);
        params.stPlatform.platform = IA_HEADDET_PLATFORM;
        params.stPlatform.stVbResize.VbWdt = 960;
        params.stPlatform.stVbResize.VbHgt = 544;
    }
    void TearDown() override {
        // The order matters. The pictures occupy media memory and the detector holds blocks and a
        // pool reference, so both must go before the chip is asked what is still alive. The checks
        // in turn come before the reset, which would wipe the evidence.
        frames.clear();
        // A test that destroys the detector itself must set h to null, or it would be destroyed a
        // second time here.
        if (h != nullptr) {
            EXPECT_EQ(0, IA_HeadDet_destroy(h));
        }
        EXPECT_EQ(0u, mpp_standin_violations()) << last_violation();
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
        // gInitFlag counts the references to the resize pool: it is 1 while one detector exists
        // and must be back at 0 once that is gone.
        EXPECT_EQ(0, gInitFlag);
        mpp_standin_reset();
    }
    // Has to run before create(). Assigning the vector may move its storage and change its length,
    // so the pointer and the size in the parameters are set again.
    void use(const NnieNetwork &net) {
        stream = nnie_stream(net);
        params.u32StreamSize = uint32_t(stream.size());
        params.ps8Stream = reinterpret_cast<const char *>(stream.data());
    }
    int create() {
        // Error texts go to standard output, so they are captured for the test to search.
        // Googletest allows one capture at a time, so create() and process() must not be called
        // between a test's own CaptureStdout and GetCapturedStdout.
        CaptureStdout();
        const int rc = IA_HeadDet_create(&h, &params);
        printed = GetCapturedStdout();
        return rc;
    }
    int process(std::vector<IA_IMAGE_INFO_ST *> images, uint32_t count = 0) {
        CaptureStdout();
        // A count of 0 stands for the number of images given, so this helper cannot pass a real 0
        // to the detector; a test of that value calls IA_HeadDet_process directly.
        const int rc = IA_HeadDet_process(h, images.data(), out.data(), count ? count : uint32_t(images.size()));
        printed = GetCapturedStdout();
        return rc;
    }
    // A dark NV21 picture with the disks, kept until the test ends; null
    // when no media memory is left.
    IA_IMAGE_INFO_ST *picture(uint32_t w, uint32_t hgt, const std::vector<Disk> &disks) {
        frames.push_back(disk_frame(w, hgt, disks));
        if (!frames.back()) return nullptr;
        // The container is a deque because push_back leaves references to its existing elements
        // valid. With a vector, a second picture could move the first descriptor and leave the
        // pointer already returned dangling.
        images.push_back(image_of(*frames.back()));
        return &images.back();
    }
    IA_HEADDET_HANDLE_ST *handle() const { return static_cast<IA_HEADDET_HANDLE_ST *>(h); }
    // Network input frame i (luma, then V,U rows), as the CPU sees it.
    uint8_t *slot(uint32_t i) const {
        // Valid only after a successful create, as it reads the model's input blob from the
        // handle. A frame takes one and a half times its luma size: with a stride of 960 and 544
        // rows that is 783360 bytes, so frame 2 starts at byte 1566720.
        const MPP_BLOB_ST &in = handle()->stModel.astSrc[0][0];
        return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(in.virAddr)) +
               uint64_t{i} * in.stride * in.height * 3 / 2;
    }
    std::string printed;
    std::vector<std::unique_ptr<Nv21Frame>> frames;
    std::deque<IA_IMAGE_INFO_ST> images;
};

// ---------------------------------------------------------------- create

TEST_F(HeadDet, CreateRefusesBadParameters) {
    // Each case spoils one field of an otherwise valid set and names a piece of the message it
    // must cause, which shows that the intended check refused it and not an earlier one. The
    // lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char *name;
        void (*change)(IA_HEADDET_CREATE_PARAM_ST &);
        const char *text;
    } cases[] = {
        {"record size", [](IA_HEADDET_CREATE_PARAM_ST &p) { p.u32BytesSize -= 1; }, "headdet param error"},
        {"batch 0", [](IA_HEADDET_CREATE_PARAM_ST &p) { p.u32MaxBatchSize = 0; }, "headdet param error"},
        {"batch 9", [](IA_HEADDET_CREATE_PARAM_ST &p) { p.u32MaxBatchSize = 9; }, "u32MaxBatchSize:9(inner:8)"},
        {"no objects", [](IA_HEADDET_CREATE_PARAM_ST &p) { p.u32MaxObjNum = 0; }, "headdet param error"},
        {"257 objects", [](IA_HEADDET_CREATE_PARAM_ST &p) { p.u32MaxObjNum = 257; }, "u32MaxObjNum:257(inner:256)"},
        {"no stream", [](IA_HEADDET_CREATE_PARAM_ST &p) { p.ps8Stream = nullptr; }, ",             ps8Stream:0,"},
        {"platform record size", [](IA_HEADDET_CREATE_PARAM_ST &p) { p.stPlatform.bytes_size = 25; },
         "platform.bytes:25(inner:24)"},
        {"platform", [](IA_HEADDET_CREATE_PARAM_ST &p) { p.stPlatform.platform = 5; }, "] wrong platform:5\n"},
        {"pool geometry", [](IA_HEADDET_CREATE_PARAM_ST &p) { p.stPlatform.stVbResize.VbWdt = 0; },
         "] call ia_base_resize_init failed.\n"},
    };
    const IA_HEADDET_CREATE_PARAM_ST good = params;
    for (const Case &c : cases) {
        // Starting again from the good set keeps one case's change out of the next.
        params = good;
        c.change(params);
        EXPECT_EQ(-1, create()) << c.name;
        EXPECT_EQ(nullptr, h) << c.name;
        EXPECT_NE(std::string::npos, printed.find(c.text)) << c.name << ": " << printed;
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << c.name << ": " << live_report();
        EXPECT_EQ(0, gInitFlag) << c.name;
    }
    params = good;
    CaptureStdout();
    // The null arguments need direct calls, since the create() helper passes both the handle and
    // the parameters.
    EXPECT_EQ(-1, IA_HeadDet_create(&h, nullptr));
    EXPECT_EQ(-1, IA_HeadDet_create(nullptr, &params));
    printed = GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("[IA_HEADDET_checkparam|")) << printed;
}

// A model the engine refuses, or one of another shape, fails the create and
// leaves nothing behind: no media block, no model, no pool reference.
TEST_F(HeadDet, CreateFailsForModelsThatAreNotTheDetector) {
    std::vector<uint8_t> garbage(4096);
    // A fixed formula gives the same bytes on every run (7, 158, 53 and so on), so a failure can
    // be repeated.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 151 + 7);
    // Each altered network differs from the detector's in one property of its shape, so every
    // comparison is exercised by itself.
    NnieNetwork fewerChannels = head_network();
    fewerChannels.name = MPP_NNIE_NET_PATTERN;
    fewerChannels.segs[0].dst[1].chn = 12;
    NnieNetwork otherGrid = head_network();
    otherGrid.name = MPP_NNIE_NET_PATTERN;
    otherGrid.segs[0].dst[2].width = 100;
    NnieNetwork twoInputs = head_network();
    twoInputs.name = MPP_NNIE_NET_PATTERN;
    twoInputs.segs[0].src.push_back(twoInputs.segs[0].src[0]);
    NnieNetwork smallInput = head_network();
    smallInput.name = MPP_NNIE_NET_PATTERN;
    smallInput.segs[0].src[0].width = 640;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool shape;  // loads, then refused by the detector
    } cases[] = {
        {"garbage", garbage, false},
        {"truncated", std::vector<uint8_t>(stream.begin(), stream.begin() + 40), false},
        {"12 channels", nnie_stream(fewerChannels), true},
        {"a 100-cell grid", nnie_stream(otherGrid), true},
        {"two inputs", nnie_stream(twoInputs), true},
        {"a 640-wide input", nnie_stream(smallInput), true},
    };
    for (Case &c : cases) {
        params.ps8Stream = reinterpret_cast<const char *>(c.bytes.data());
        params.u32StreamSize = uint32_t(c.bytes.size());
        EXPECT_EQ(-1, create()) << c.name;
        EXPECT_EQ(nullptr, h) << c.name;
        // Compares in both directions: a wrong shape must print this message, and a stream that
        // does not load must not, since it should fail before the shape is looked at.
        EXPECT_EQ(c.shape, printed.find("the model is not a head detector") != std::string::npos)
            << c.name << ": " << printed;
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << c.name << ": " << live_report();
        EXPECT_EQ(0, gInitFlag) << c.name;
    }
}

TEST_F(HeadDet, FailedChipStepsLeaveNothingBehind) {
    for (mpp_standin_op op : {MPP_STANDIN_OP_MMZ_ALLOC, MPP_STANDIN_OP_FLUSH_CACHE, MPP_STANDIN_OP_NNIE_LOAD,
                              MPP_STANDIN_OP_NNIE_TSK_BUF, MPP_STANDIN_OP_VB_CREATE_POOL}) {
        // Failing the second call as well as the first covers the case where an earlier step of
        // the same kind has already succeeded and must be undone.
        for (uint32_t nth : {1u, 2u}) {
            // Each round needs a fresh chip: injectedFailures is read below as this round's
            // result, so a count left from the previous round would hide that the armed failure
            // never happened.
            mpp_standin_reset();
            mpp_standin_fail_nth(op, nth);
            const int rc = create();
            mpp_standin_counters k;
            mpp_standin_get_counters(&k);
            if (k.injectedFailures == 0) {  // the step ran fewer times
                ASSERT_EQ(0, rc);
                EXPECT_EQ(0, IA_HeadDet_destroy(h));
                // The detector is already gone, and a stale pointer would be destroyed again by
                // TearDown.
                h = nullptr;
                continue;
            }
            EXPECT_NE(0, rc) << op << " " << nth;
            EXPECT_EQ(nullptr, h) << op << " " << nth;
            EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << op << " " << nth << ": " << live_report();
            EXPECT_EQ(0, gInitFlag) << op << " " << nth;
        }
    }
}

// ---------------------------------------------------------------- process

TEST_F(HeadDet, ProcessRefusalsWriteNothingAndKeepTheHandle) {
    params.u32MaxBatchSize = 2;
    ASSERT_EQ(0, create()) << printed;
    IA_IMAGE_INFO_ST *one = picture(960, 544, {{480, 272, 30}});
    ASSERT_TRUE(one);
    IA_IMAGE_INFO_ST good = *one;
    // Two whole input frames, the full batch of this detector: 2 * 783360 = 1566720 bytes.
    const uint64_t bytes = uint64_t{960} * 544 * 3 / 2 * 2;
    std::vector<uint8_t> before(slot(0), slot(0) + bytes);
    IA_HEADDET_OUTPUT_ST untouched;
    // A pattern other than zero, so that an output record merely cleared by a refused call is
    // noticed too.
    std::memset(&untouched, 0x33, sizeof untouched);
    struct Case {
        const char *name;
        std::vector<IA_IMAGE_INFO_ST *> images;
        uint32_t count;
        const char *text;
    } cases[] = {
        {"count 0", {&good}, 0, "] param is error, pHandle:"},
        {"count above the batch", {&good, &good, &good}, 3, "u32BatchSize:3, init BatchSize:2!"},
    };
    for (Case &c : cases) {
        std::fill(out.begin(), out.end(), untouched);
        CaptureStdout();
        // Called directly because the process() helper would turn a count of 0 into the number of
        // images.
        EXPECT_EQ(-1, IA_HeadDet_process(h, c.images.data(), out.data(), c.count)) << c.name;
        printed = GetCapturedStdout();
        EXPECT_NE(std::string::npos, printed.find(c.text)) << c.name << ": " << printed;
        EXPECT_EQ(0, std::memcmp(before.data(), slot(0), bytes)) << c.name << ": the input frames changed";
        EXPECT_EQ(0, std::memcmp(&untouched, &out[0], sizeof untouched)) << c.name;
    }
    CaptureStdout();
    EXPECT_EQ(-1, IA_HeadDet_process(nullptr, &one, out.data(), 1));
    EXPECT_EQ(-1, IA_HeadDet_process(h, nullptr, out.data(), 1));
    EXPECT_EQ(-1, IA_HeadDet_process(h, &one, nullptr, 1));
    EXPECT_EQ(-1, IA_HeadDet_destroy(nullptr));
    printed = GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("[IA_HeadDet_destroy|")) << printed;

    // The same handle must still give a correct result after all the refusals, so none of them may
    // have spoiled its state.
    ASSERT_EQ(0, process({&good})) << printed;
    expect_disks(out[0], good, {{480, 272, 30}});
}

// An image that cannot be prepared fails alone: it has no output image and
// no boxes, the other image of the pass gets its boxes from the same pass,
// and the call reports the failure.
TEST_F(HeadDet, ImageThatCannotBePreparedFailsAlone) {
    params.u32MaxBatchSize = 2;
    ASSERT_EQ(0, create()) << printed;
    const std::vector<Disk> disks = {{480, 272, 30}};
    // The two sizes take different paths. The picture of the input size is copied, while the
    // 1920x1080 one needs the scaler, so an injected scaler failure hits only the second.
    IA_IMAGE_INFO_ST *one = picture(960, 544, disks), *wide = picture(1920, 1080, {{960, 540, 60}});
    ASSERT_TRUE(one && wide);
    IA_IMAGE_INFO_ST good = *one;
    IA_IMAGE_INFO_ST nv12 = good;
    nv12.colorSpace = IA_COLOR_SPACE_YUV420SP;
    IA_IMAGE_INFO_ST unknown = good;
    // Stores a number that is none of the accepted colour spaces directly in the field, as a C
    // caller could.
    iatest::store_as_c_host(&unknown.colorSpace, 99);
    IA_IMAGE_INFO_ST flat = good;
    flat.height = 0;
    IA_IMAGE_INFO_ST noChroma = good;
    noChroma.addr.addr2 = 0;
    IA_IMAGE_INFO_ST shortRows = good;
    // A V,U row of a 960-pixel image has 960 bytes, so rows only 944 bytes apart cannot hold it.
    shortRows.uvStride = 944;
    struct Case {
        const char *name;
        IA_IMAGE_INFO_ST *bad;
        mpp_standin_op fail;  // MPP_STANDIN_OP_COUNT: none
        const char *text;
    } cases[] = {
        {"null entry", nullptr, MPP_STANDIN_OP_COUNT, "] error frameIndex:0, imgptr is null\n"},
        {"colour space 6", &nv12, MPP_STANDIN_OP_COUNT, "input image type error,type:6\n"},
        {"colour space 99", &unknown, MPP_STANDIN_OP_COUNT, "input image type error,type:99\n"},
        {"height 0", &flat, MPP_STANDIN_OP_COUNT, "input frame index:0 param wrong, stride:960, h:0, w:960, c:3\n"},
        {"copied image without a chroma plane", &noChroma, MPP_STANDIN_OP_COUNT, "planes wrong"},
        {"copied image with short chroma rows", &shortRows, MPP_STANDIN_OP_COUNT, "planes wrong"},
        {"the scaler refuses the image", wide, MPP_STANDIN_OP_VGS_ADD_TASK, "resize image failed"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fail != MPP_STANDIN_OP_COUNT) mpp_standin_fail_nth(c.fail, 1);
        // The chip's counters keep running from case to case, so only the difference from this
        // snapshot says what one call did.
        const mpp_standin_counters k0 = counters();
        // The bad image comes first, so its failure must neither stop the loop before the good one
        // nor shift the good one's result out of entry 1.
        EXPECT_EQ(-1, process({c.bad, &good}));
        EXPECT_NE(std::string::npos, printed.find(c.text)) << printed;
        EXPECT_EQ(nullptr, out[0].pstImage);
        EXPECT_EQ(0u, out[0].u32ObjNum);
        expect_disks(out[1], good, disks);
        EXPECT_EQ(1u, counters().nniePassesRun - k0.nniePassesRun);
    }
    // No image to prepare: no pass at all.
    const mpp_standin_counters k0 = counters();
    EXPECT_EQ(-1, process({&nv12, &flat}));
    EXPECT_NE(std::string::npos, printed.find("imagePreprocess failed")) << printed;
    EXPECT_EQ(0u, counters().nnieForwards - k0.nnieForwards);
    EXPECT_EQ(nullptr, out[0].pstImage);
    EXPECT_EQ(nullptr, out[1].pstImage);
}

// A 4000 x 8 frame letterboxes into two rows of the input (1.92 rows,
// once rounded to nothing); the frame beside it is analysed as usual.
TEST_F(HeadDet, ExtremeAspectRatioBesideAnOrdinaryFrame) {
    params.u32MaxBatchSize = 2;
    ASSERT_EQ(0, create()) << printed;
    const std::vector<Disk> disks = {{300, 200, 30}, {700, 400, 40}};
    // The ordinary frame is 540 rows high, not 544, so it does not have the input size either.
    // Both ratios are at most 1, which gives a tolerance of 3 pixels.
    IA_IMAGE_INFO_ST *thin = picture(4000, 8, {}), *good = picture(960, 540, disks);
    ASSERT_TRUE(thin && good);
    ASSERT_EQ(0, process({thin, good})) << printed;
    EXPECT_EQ(thin, out[0].pstImage);
    EXPECT_EQ(0u, out[0].u32ObjNum);
    expect_disks(out[1], *good, disks);
}

// One batch of every path: an image of the input size copied, landscape and
// portrait images scaled by the VGS, an image below 32 pixels scaled on the
// CPU; one forward pass for all.
TEST_F(HeadDet, FindsOneBoxPerDiskOnEveryPath) {
    // The disks are given in each picture's own pixels, and the expected boxes are too. The images
    // reach the input at different scales: unchanged, halved to 960x540, reduced to 306x544, and
    // enlarged about 27 times for the 24x20 one.
    const std::vector<Disk> exact = {{150, 120, 12}, {480, 272, 30}, {800, 420, 40}, {700, 100, 20}};
    const std::vector<Disk> wide = {{300, 250, 24}, {1000, 540, 60}, {1600, 850, 80}, {1850, 60, 40}};
    const std::vector<Disk> tall = {{300, 400, 40}, {700, 1200, 90}, {540, 1700, 60}};
    const std::vector<Disk> tiny = {{12, 10, 6}};
    IA_IMAGE_INFO_ST *a = picture(960, 544, exact), *b = picture(1920, 1080, wide);
    IA_IMAGE_INFO_ST *c = picture(1080, 1920, tall), *d = picture(24, 20, tiny);
    ASSERT_TRUE(a && b && c && d);
    ASSERT_EQ(0, create()) << printed;

    const mpp_standin_counters k0 = counters();
    ASSERT_EQ(0, process({a, b, c, d})) << printed;
    const mpp_standin_counters k1 = counters();
    // One pass carrying four images shows real batching; four separate passes would find the same
    // boxes but fail here. The two scaler tasks are the landscape and the portrait image.
    EXPECT_EQ(1u, k1.nniePassesRun - k0.nniePassesRun);
    EXPECT_EQ(4u, k1.nnieImages - k0.nnieImages);
    EXPECT_EQ(2u, k1.vgsTasksRun - k0.vgsTasksRun);

    expect_disks(out[0], *a, exact);
    expect_disks(out[1], *b, wide);
    expect_disks(out[2], *c, tall);
    expect_disks(out[3], *d, tiny);

    // The letterbox bands stay grey: rows 540..543 of the landscape frame,
    // columns from 306 of the portrait one.
    const uint32_t W = kHeadDetInputW, H = kHeadDetInputH;
    // The scaled picture sits in the top left corner, so 1920x1080 at half size ends at row 540
    // and leaves four rows of band. Luma there is 127.
    for (uint32_t y = 540; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(127, slot(1)[y * W + x]) << x << "," << y;
    // Chroma has half the rows, so the band starts at row 270 of the V,U plane, which follows the
    // W * H luma bytes. The value 128 is neutral for both V and U.
    for (uint32_t y = 270; y < H / 2; ++y)
        for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(128, slot(1)[W * H + y * W + x]) << x << "," << y;
    // The portrait picture is 1080 * 544 / 1920 = 306 columns wide, so the band is on its right.
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 306; x < W; ++x) ASSERT_EQ(127, slot(2)[y * W + x]) << x << "," << y;
    // In the V,U rows 306 pixels are 153 pairs of two bytes, so the band starts at byte 306 here
    // as well.
    for (uint32_t y = 0; y < H / 2; ++y)
        for (uint32_t x = 306; x < W; ++x) ASSERT_EQ(128, slot(2)[W * H + y * W + x]) << x << "," << y;
}

// An image of the input size with padded rows and its chroma plane
// elsewhere: both planes are copied row by row into its own frame, and the
// neighbouring frame is not touched.
TEST_F(HeadDet, CopyReadsEachPlaneWithItsOwnStride) {
    const std::vector<Disk> disks = {{200, 200, 25}, {700, 350, 45}};
    // The luma rows are 1024 bytes apart and the V,U rows 1056, so reading either plane with the
    // other's stride, or with the width 960, would take bytes from the wrong place and fail the
    // row comparisons.
    Nv21Frame luma(960, 544, 1024);
    Nv21Frame chroma(1056, 272);  // its luma plane serves as the V,U plane
    ASSERT_TRUE(luma.ok() && chroma.ok());
    luma.fill();
    luma.draw(disks);
    // The pattern shifts by one with each row and the padding past column 960 is 0, so a skewed
    // copy or one that includes padding shows up in the comparison.
    for (uint32_t y = 0; y < 272; ++y)
        for (uint32_t x = 0; x < 1056; ++x) chroma.y()[y * 1056 + x] = uint8_t(x < 960 ? 100 + (x + y) % 50 : 0);
    IA_IMAGE_INFO_ST img = image_of(luma);
    // Both the CPU and the physical address are redirected, so that the descriptor names one and
    // the same plane whichever of them is used.
    img.addr.addr2 = reinterpret_cast<uintptr_t>(chroma.y());
    img.addrExt.addr2 = static_cast<uintptr_t>(chroma.y_phys());
    img.uvStride = 1056;

    ASSERT_EQ(0, create()) << printed;
    const uint64_t frame = uint64_t{960} * 544 * 3 / 2;
    // Taken after create and before the call. Frame 1 exists because the fixture creates a batch
    // of eight, and with a single image nothing should write to it.
    std::vector<uint8_t> next(slot(1), slot(1) + frame);
    ASSERT_EQ(0, process({&img})) << printed;
    expect_disks(out[0], img, disks);
    for (uint32_t y = 0; y < 544; ++y)
        ASSERT_EQ(0, std::memcmp(slot(0) + y * 960, luma.y() + y * 1024, 960)) << "luma row " << y;
    for (uint32_t y = 0; y < 272; ++y)
        ASSERT_EQ(0, std::memcmp(slot(0) + 960 * 544 + y * 960, chroma.y() + y * 1056, 960)) << "V,U row " << y;
    EXPECT_EQ(0, std::memcmp(next.data(), slot(1), frame)) << "the neighbouring frame changed";
}

// The duplicate network adds a weaker box beside every disk that overlaps
// it by more than the suppression threshold: one box per disk remains.
TEST_F(HeadDet, SuppressesWeakerDuplicates) {
    // The network has to be exchanged before create(), which is what loads the stream.
    use(head_network(true));
    const std::vector<Disk> disks = {{200, 150, 30}, {600, 300, 50}, {850, 450, 60}};
    IA_IMAGE_INFO_ST *img = picture(960, 544, disks);
    ASSERT_TRUE(img);
    ASSERT_EQ(0, create()) << printed;
    ASSERT_EQ(0, process({img})) << printed;
    expect_disks(out[0], *img, disks);

    // Without suppression the duplicates are there.
    IA_HEADDET_HANDLE_ST *hd = handle();
    int n = 0;
    std::vector<Blob *> blobs = {&hd->pstBlobs[0], &hd->pstBlobs[1], &hd->pstBlobs[2]};
    // Decodes the output blobs still on the handle from the pass above, so it must come before
    // another process call or the destroy. With the last argument 0 all candidates count: three
    // disks with a duplicate each give 6. The detections go into the handle's own array,
    // overwriting what the call left there.
    ASSERT_EQ(0, IA_get_detections(blobs, 960, 544, 960, 544, &n, hd->pstDets, 1, 9, 0.5f, 0));
    EXPECT_EQ(2 * int(disks.size()), n);
}

TEST_F(HeadDet, MaximumObjectsPerImage) {
    // Three disks against a limit of two: the call still succeeds and the list is cut to the
    // limit. Which two disks remain is not checked.
    params.u32MaxObjNum = 2;
    const std::vector<Disk> disks = {{200, 150, 30}, {600, 300, 50}, {850, 450, 60}};
    IA_IMAGE_INFO_ST *img = picture(960, 544, disks);
    ASSERT_TRUE(img);
    ASSERT_EQ(0, create()) << printed;
    ASSERT_EQ(0, process({img})) << printed;
    EXPECT_EQ(2u, out[0].u32ObjNum);
}

// A failed forward pass fails the call with the detector's own text; the
// next call works.
TEST_F(HeadDet, FailedPassKeepsTheHandleUsable) {
    IA_IMAGE_INFO_ST *img = picture(960, 544, {{480, 272, 30}});
    ASSERT_TRUE(img);
    ASSERT_EQ(0, create()) << printed;
    // An armed failure counts calls from this moment and strikes once: 1 means the next forward
    // pass, and later calls run normally again.
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_FORWARD, 1);
    EXPECT_EQ(-1, process({img}));
    EXPECT_NE(std::string::npos, printed.find("call hi_mpi_svp_nnie_forward failed, ret:")) << printed;
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_QUERY, 1);
    EXPECT_EQ(-1, process({img}));
    EXPECT_NE(std::string::npos, printed.find("[IA_HeadDet_process|")) << printed;
    EXPECT_NE(std::string::npos, printed.find("HI_MPI_SVP_NNIE_Query failed")) << printed;
    // The create has already flushed the cache, so this must be armed after it. The failure comes
    // while the input is being prepared, hence the different text.
    mpp_standin_fail_nth(MPP_STANDIN_OP_FLUSH_CACHE, 1);
    EXPECT_EQ(-1, process({img}));
    EXPECT_NE(std::string::npos, printed.find("imagePreprocess failed")) << printed;
    ASSERT_EQ(0, process({img})) << printed;
    expect_disks(out[0], *img, {{480, 272, 30}});
}

// A pass the engine does not finish within the bound fails the call; while
// it may still run, destroy keeps the detector, and once the engine lets it
// go a second destroy releases everything.
TEST_F(HeadDet, DestroyKeepsADetectorWhosePassMayStillRun) {
    IA_IMAGE_INFO_ST *img = picture(960, 544, {{480, 272, 30}});
    ASSERT_TRUE(img);
    ASSERT_EQ(0, create()) << printed;
    // With the largest possible count the engine stays busy longer than the detector is willing to
    // wait, so the call gives up while the pass is still open.
    mpp_standin_set_nnie_busy(UINT32_MAX);
    EXPECT_EQ(-1, process({img}));
    EXPECT_NE(std::string::npos, printed.find("HI_MPI_SVP_NNIE_Query Query timeout!")) << printed;
    CaptureStdout();
    // The engine could still write into the detector's blocks, so releasing them now would hand
    // out memory in use. The refused destroy leaves the handle valid, and the pool reference
    // remains at 1.
    EXPECT_EQ(-1, IA_HeadDet_destroy(h));
    printed = GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("the detector is kept")) << printed;
    EXPECT_EQ(1, gInitFlag);
    mpp_standin_set_nnie_busy(0);  // the engine finishes
    EXPECT_EQ(0, IA_HeadDet_destroy(h));
    // The second destroy released the detector, so TearDown must not see the old pointer; it still
    // checks that nothing is left alive on the chip.
    h = nullptr;
}

}  // namespace
