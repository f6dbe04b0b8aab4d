// YOLO decoding (cells, thresholds, the letterbox correction, the box cap),
// the layer record, refused arguments, and the suppression.

#include "ia_box.h"
#include "ia_yolo_layer.h"

#include <gtest/gtest.h>
#include <test_seed.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "yolo_blob.h"

namespace {

using iatest::YoloBlob;

// Expected values are worked out here apart from the decoder. sigmoid(0) is 0.5, which is why zero
// offsets land in the middle of a cell.
float sigmoid(float t) { return 1.0f / (1.0f + std::exp(-t)); }

// The 0xA5 fill makes fields the decoder did not write recognisable, and the one entry beyond the
// maximum acts as a guard against writing past the cap.
std::vector<detection> dets_buffer() {
    detection fill;
    std::memset(&fill, 0xA5, sizeof fill);
    return std::vector<detection>(IA_YOLO_MAX_DETECTIONS + 1, fill);
}

int decode(std::vector<Blob *> blobs, int imgW, int imgH, std::vector<detection> &dets, float nms = 0,
           int classes = 1, float thresh = 0.5f) {
    // Starting from -1 exposes a call that succeeds without setting the count. The network size is
    // fixed at 960 x 544 with 9 anchors, and nms 0 leaves suppression out.
    int n = -1;
    EXPECT_EQ(0, IA_get_detections(blobs, imgW, imgH, 960, 544, &n, dets.data(), classes, 9, thresh, nms));
    return n;
}

TEST(YoloLayer, RecordFieldsAndZeroedOutput) {
    int mask[3] = {6, 7, 8};
    layer l = IA_make_yolo_layer(2, 30, 17, 3, 9, mask, iatest::head_anchors(), 1);
    EXPECT_EQ(2, l.batch);
    EXPECT_EQ(9, l.total);
    EXPECT_EQ(3, l.n);
    // 3 anchors x (4 box values + 1 objectness + 1 class) = 18 channels.
    EXPECT_EQ(18, l.c);
    EXPECT_EQ(17, l.h);
    EXPECT_EQ(30, l.w);
    EXPECT_EQ(18, l.out_c);
    EXPECT_EQ(17, l.out_h);
    EXPECT_EQ(30, l.out_w);
    EXPECT_EQ(1, l.classes);
    EXPECT_EQ(30 * 17 * 18, l.outputs);
    EXPECT_EQ(l.outputs, l.inputs);
    // The pointers themselves are compared: the record refers to the caller's mask and anchor
    // table instead of copying them, so both must outlive it.
    EXPECT_EQ(mask, l.mask);
    EXPECT_EQ(iatest::head_anchors(), l.biases);
    ASSERT_NE(nullptr, l.output);
    // outputs counts one picture, so a batch of 2 has twice as many values to check.
    for (int i = 0; i < 2 * l.outputs; ++i) ASSERT_EQ(0.0f, l.output[i]) << i;
    IA_free_yolo_layer(l);

    // Sizes that overflow give no buffer instead of a short one.
    layer big = IA_make_yolo_layer(1, 1 << 20, 1 << 20, 3, 9, mask, iatest::head_anchors(), 1);
    // 2^20 x 2^20 cells is 2^40, already past a 32-bit int before the 18 channels are counted.
    EXPECT_EQ(nullptr, big.output);
    EXPECT_EQ(0, big.outputs);
    IA_free_yolo_layer(big);
}

// One passing cell at row 1, col 2 of a 4 x 3 grid with the 6th anchor
// (60 x 75), centred offsets and unit scale.
TEST(YoloDecode, CellCentreAndSize) {
    YoloBlob b(4, 3, 1, {5});
    // Arguments are anchor, row, column, the four box values, the objectness logit and the class
    // logits. Column 2 with offset 0 gives x = 2.5 / 4 = 0.625.
    b.cell(0, 1, 2, 0, 0, 0, 0, 8, {2});
    std::vector<detection> d = dets_buffer();
    ASSERT_EQ(1, decode({b.get()}, 960, 544, d));
    EXPECT_FLOAT_EQ(2.5f / 4, d[0].bbox.x);
    EXPECT_FLOAT_EQ(1.5f / 3, d[0].bbox.y);
    EXPECT_FLOAT_EQ(60.0f / 960, d[0].bbox.w);
    EXPECT_FLOAT_EQ(75.0f / 544, d[0].bbox.h);
    EXPECT_EQ(1, d[0].classes);
    EXPECT_FLOAT_EQ(sigmoid(8), d[0].objectness);
    // The stored probability is objectness times class probability, not the class probability
    // alone.
    EXPECT_FLOAT_EQ(sigmoid(8) * sigmoid(2), d[0].prob[0]);
    // Slots past the class count must be cleared by the decoder, since the buffer came in filled
    // with 0xA5.
    for (int k = 1; k < IA_DET_MAX_CLASSES; ++k) EXPECT_EQ(0.0f, d[0].prob[k]);

    // Offsets and scales: x = (col + sigmoid(tx)) / w, w = exp(tw) x anchor / net.
    YoloBlob c(4, 3, 1, {5});
    c.cell(0, 2, 3, 1.5f, -0.75f, 0.5f, -0.25f, 8);
    ASSERT_EQ(1, decode({c.get()}, 960, 544, d));
    EXPECT_FLOAT_EQ((3 + sigmoid(1.5f)) / 4, d[0].bbox.x);
    EXPECT_FLOAT_EQ((2 + sigmoid(-0.75f)) / 3, d[0].bbox.y);
    EXPECT_FLOAT_EQ(std::exp(0.5f) * 60 / 960, d[0].bbox.w);
    EXPECT_FLOAT_EQ(std::exp(-0.25f) * 75 / 544, d[0].bbox.h);
}

TEST(YoloDecode, ThresholdsOnObjectnessAndClasses) {
    // Objectness alone decides whether a box is counted; the class score only decides whether its
    // probability is kept. With logits 8 and -1 the box is decoded, but its score of about 0.27 is
    // under 0.5 and becomes 0. Logit 0.001 gives 0.50025, and even multiplied by sigmoid(8) that
    // stays just above 0.5.
    struct Case {
        const char *name;
        float obj, cls, thresh;
        bool decoded;
        bool classKept;
    } cases[] = {
        {"objectness logit 0 at 0.5 is not above the threshold", 0.0f, 8, 0.5f, false, false},
        {"objectness logit 0.001 passes", 0.001f, 8, 0.5f, true, true},
        {"passing objectness, class probability below", 8, -1, 0.5f, true, false},
        {"threshold 0.8: logit 1.38 (0.799) fails", 1.38f, 8, 0.8f, false, false},
        {"threshold 0.8: logit 1.39 (0.801) passes", 1.39f, 8, 0.8f, true, true},
    };
    for (const Case &c : cases) {
        YoloBlob b(5, 5, 1, {0});
        b.cell(0, 2, 2, 0, 0, 0, 0, c.obj, {c.cls});
        std::vector<detection> d = dets_buffer();
        const int n = decode({b.get()}, 960, 544, d, 0, 1, c.thresh);
        ASSERT_EQ(c.decoded ? 1 : 0, n) << c.name;
        if (!c.decoded) continue;
        EXPECT_FLOAT_EQ(sigmoid(c.obj), d[0].objectness) << c.name;
        EXPECT_EQ(c.classKept, d[0].prob[0] > 0) << c.name;
        if (c.classKept) {
            EXPECT_FLOAT_EQ(sigmoid(c.obj) * sigmoid(c.cls), d[0].prob[0]) << c.name;
        }
    }
}

// The image lies in the top-left of the input: the covered part is stretched
// back over the whole image.
TEST(YoloDecode, LetterboxCorrection) {
    // sx and sy are network size over covered size. For 1080 x 1920 the smaller scale is 544 /
    // 1920, so the picture covers 306 columns and x grows by 960 / 306. 24 x 16 is enlarged by 34
    // to 816 x 544.
    struct Case {
        int imgW, imgH;
        float sx, sy;
    } cases[] = {
        {960, 544, 1, 1},
        {1920, 1080, 1, 544.0f / 540},  // 960 x 540 of the input
        {1080, 1920, 960.0f / 306, 1},  // 306 x 544
        {480, 544, 960.0f / 480, 1},
        {24, 16, 960.0f / 816, 1},      // 816 x 544
        {100000, 1, 1, 544},            // less than one input row: one row
    };
    for (const Case &c : cases) {
        YoloBlob b(4, 3, 1, {5});
        b.cell(0, 1, 2, 0, 0, 0, 0, 8);
        std::vector<detection> d = dets_buffer();
        ASSERT_EQ(1, decode({b.get()}, c.imgW, c.imgH, d)) << c.imgW << "x" << c.imgH;
        // The result is not clamped to the image: for 480 x 544, sx is 2 and the expected centre
        // is 0.625 x 2 = 1.25.
        EXPECT_FLOAT_EQ(2.5f / 4 * c.sx, d[0].bbox.x) << c.imgW << "x" << c.imgH;
        EXPECT_FLOAT_EQ(60.0f / 960 * c.sx, d[0].bbox.w) << c.imgW << "x" << c.imgH;
        // In the 100000 x 1 case the covered height would round to 0 rows; counting it as one row
        // avoids a division by zero and gives y = 0.5 x 544 = 272.
        EXPECT_FLOAT_EQ(1.5f / 3 * c.sy, d[0].bbox.y) << c.imgW << "x" << c.imgH;
        EXPECT_FLOAT_EQ(75.0f / 544 * c.sy, d[0].bbox.h) << c.imgW << "x" << c.imgH;
    }
}

// Blobs, anchors and cells are decoded in order; the 1,024th box ends it.
TEST(YoloDecode, OrderAndTheBoxCap) {
    // Anchors 6 and 7 are 80 and 100 wide, so the width tells which anchor a box came from. The
    // cells are set in the opposite order to the one expected, so the results must follow the blob
    // layout.
    YoloBlob first(2, 2, 1, {6, 7});
    first.cell(1, 0, 1, 0, 0, 0, 0, 8);  // anchor 1 of cell 1
    first.cell(0, 1, 0, 0, 0, 0, 0, 8);  // anchor 0 of cell 2
    YoloBlob second(3, 1, 1, {0});
    second.cell(0, 0, 2, 0, 0, 0, 0, 8);
    std::vector<detection> d = dets_buffer();
    ASSERT_EQ(3, decode({first.get(), second.get()}, 960, 544, d));
    EXPECT_FLOAT_EQ(0.25f, d[0].bbox.x);  // anchor 0 first: cell (1, 0)
    EXPECT_FLOAT_EQ(0.75f, d[0].bbox.y);
    EXPECT_FLOAT_EQ(80.0f / 960, d[0].bbox.w);
    EXPECT_FLOAT_EQ(0.75f, d[1].bbox.x);  // anchor 1: cell (0, 1)
    EXPECT_FLOAT_EQ(100.0f / 960, d[1].bbox.w);
    EXPECT_FLOAT_EQ(2.5f / 3, d[2].bbox.x);  // then the second blob
    EXPECT_FLOAT_EQ(8.0f / 960, d[2].bbox.w);

    // 40 x 30 passing cells: the first 1,024 of the first blob, nothing after.
    YoloBlob many(40, 30, 1, {0});
    for (int i = 0; i < 40 * 30; ++i) many.cell(0, i / 40, i % 40, 0, 0, 0, 0, 8);
    YoloBlob more(2, 2, 1, {1});
    for (int i = 0; i < 4; ++i) more.cell(0, i / 2, i % 2, 0, 0, 0, 0, 8);
    d = dets_buffer();
    ASSERT_EQ(IA_YOLO_MAX_DETECTIONS, decode({many.get(), more.get()}, 960, 544, d));
    // Cells run row by row: index 1023 is column 23 of row 25, so x = 23.5 / 40 and y = 25.5 / 30.
    EXPECT_FLOAT_EQ((1023 % 40 + 0.5f) / 40, d[1023].bbox.x);
    EXPECT_FLOAT_EQ((1023 / 40 + 0.5f) / 30, d[1023].bbox.y);
    detection untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    // The guard entry must still hold its fill pattern, which shows that decoding stopped at the
    // cap.
    EXPECT_EQ(0, std::memcmp(&untouched, &d[IA_YOLO_MAX_DETECTIONS], sizeof untouched));
}

TEST(YoloDecode, RefusedArgumentsLeaveACountOfZero) {
    YoloBlob good(4, 3, 1, {5});
    // The good blob has a passing cell, so a count of 0 below comes from the refusal and not from
    // an empty picture.
    good.cell(0, 1, 2, 0, 0, 0, 0, 8);
    YoloBlob noData(4, 3, 1, {5});
    noData.blob.data = nullptr;
    // With 9 anchors the valid mask indices are 0 to 8, so 9 and -1 lie just outside either end.
    YoloBlob badMask(4, 3, 1, {9});
    YoloBlob negMask(4, 3, 1, {-1});
    YoloBlob noCells(4, 3, 1, {5});
    noCells.blob.width = 0;
    YoloBlob noAnchors(4, 3, 1, {5});
    noAnchors.blob.biases = nullptr;
    std::vector<detection> d = dets_buffer();
    struct Case {
        const char *name;
        std::vector<Blob *> blobs;
        int imgW, imgH, netW, netH, classes;
        bool nullCount, nullDets;
    } cases[] = {
        {"image width 0", {good.get()}, 0, 544, 960, 544, 1, false, false},
        {"image height 0", {good.get()}, 960, 0, 960, 544, 1, false, false},
        {"negative image width", {good.get()}, -960, 544, 960, 544, 1, false, false},
        {"network width 0", {good.get()}, 960, 544, 0, 544, 1, false, false},
        {"network height 0", {good.get()}, 960, 544, 960, 0, 1, false, false},
        {"18 classes", {good.get()}, 960, 544, 960, 544, 18, false, false},
        {"negative classes", {good.get()}, 960, 544, 960, 544, -1, false, false},
        {"null blob", {good.get(), nullptr}, 960, 544, 960, 544, 1, false, false},
        {"null data", {good.get(), noData.get()}, 960, 544, 960, 544, 1, false, false},
        {"mask index 9 of 9 anchors", {badMask.get()}, 960, 544, 960, 544, 1, false, false},
        {"negative mask index", {negMask.get()}, 960, 544, 960, 544, 1, false, false},
        {"blob without cells", {noCells.get()}, 960, 544, 960, 544, 1, false, false},
        {"null anchor table", {noAnchors.get()}, 960, 544, 960, 544, 1, false, false},
        {"null detections", {good.get()}, 960, 544, 960, 544, 1, false, true},
        {"null count", {good.get()}, 960, 544, 960, 544, 1, true, false},
    };
    for (const Case &c : cases) {
        // 77 is a value the call has to overwrite with 0 even though it fails.
        int n = 77;
        detection before = d[0];
        EXPECT_EQ(-1, IA_get_detections(c.blobs, c.imgW, c.imgH, c.netW, c.netH, c.nullCount ? nullptr : &n,
                                        c.nullDets ? nullptr : d.data(), c.classes, 9, 0.5f, 0.45f))
            << c.name;
        if (!c.nullCount) {
            EXPECT_EQ(0, n) << c.name;
        }
        // Two cases put the good blob ahead of a bad one. An unchanged first entry there means
        // every blob is checked before the first box is written.
        EXPECT_EQ(0, std::memcmp(&before, &d[0], sizeof before)) << c.name;
    }
    // No blobs at all is no error: nothing decoded.
    int n = 5;
    EXPECT_EQ(0, IA_get_detections({}, 960, 544, 960, 544, &n, d.data(), 1, 9, 0.5f, 0.45f));
    EXPECT_EQ(0, n);
}

// ---------------------------------------------------------------- suppression

detection det(float x, float y, float w, float h, std::vector<float> prob, float objectness = 0.9f) {
    detection d;
    // Clearing the whole record gives sort_class and the unused probability slots defined values,
    // which the byte comparison further down depends on.
    std::memset(&d, 0, sizeof d);
    d.bbox = {x, y, w, h};
    d.classes = int(prob.size());
    for (size_t k = 0; k < prob.size(); ++k) d.prob[k] = prob[k];
    d.objectness = objectness;
    return d;
}

TEST(Nms, SortsAndSuppressesPerClass) {
    // Boxes 0.2 wide shifted by 0.1 overlap by 0.02 of a 0.06 union, which is 1/3; shifted by 0.05
    // they overlap by 0.03 of 0.05, which is 0.6. In the three-box case the third overlaps the
    // second by 0.6, but the second is already zeroed, and its 1/3 with the first is too little.
    // With two classes the final order is that of class 1, so the box with 0.7 comes first.
    struct Case {
        const char *name;
        std::vector<detection> in;
        unsigned classes;
        float thresh;
        std::vector<std::vector<float>> probs;  // per entry after the call, in order
    } cases[] = {
        {"identical boxes: the stronger first, the weaker zeroed",
         {det(0.5f, 0.5f, 0.2f, 0.2f, {0.8f}), det(0.5f, 0.5f, 0.2f, 0.2f, {0.9f})}, 1, 0.45f, {{0.9f}, {0}}},
        {"boxes that only touch keep both",
         {det(0.3f, 0.5f, 0.2f, 0.2f, {0.9f}), det(0.5f, 0.5f, 0.2f, 0.2f, {0.8f})}, 1, 0.45f, {{0.9f}, {0.8f}}},
        {"IoU 1/3 is not above 0.45",
         {det(0.5f, 0.5f, 0.2f, 0.2f, {0.9f}), det(0.6f, 0.5f, 0.2f, 0.2f, {0.8f})}, 1, 0.45f, {{0.9f}, {0.8f}}},
        {"IoU 0.6 is above 0.45",
         {det(0.5f, 0.5f, 0.2f, 0.2f, {0.8f}), det(0.55f, 0.5f, 0.2f, 0.2f, {0.9f})}, 1, 0.45f, {{0.9f}, {0}}},
        {"a suppressed box suppresses nothing",
         {det(0.5f, 0.5f, 0.2f, 0.2f, {0.9f}), det(0.55f, 0.5f, 0.2f, 0.2f, {0.8f}),
          det(0.6f, 0.5f, 0.2f, 0.2f, {0.7f})},
         1, 0.45f, {{0.9f}, {0}, {0.7f}}},
        {"classes are suppressed separately",
         {det(0.5f, 0.5f, 0.2f, 0.2f, {0.9f, 0.2f}), det(0.5f, 0.5f, 0.2f, 0.2f, {0.8f, 0.7f})}, 2, 0.45f,
         {{0, 0.7f}, {0.9f, 0}}},  // in the order of the last class
        {"equal scores keep their order",
         {det(0.5f, 0.5f, 0.2f, 0.2f, {0.8f}, 0.5f), det(0.5f, 0.5f, 0.2f, 0.2f, {0.8f}, 0.6f)}, 1, 0.45f,
         {{0.8f}, {0}}},
        {"classes 0 does nothing",
         {det(0.5f, 0.5f, 0.2f, 0.2f, {0.8f}), det(0.5f, 0.5f, 0.2f, 0.2f, {0.9f})}, 0, 0.45f, {{0.8f}, {0.9f}}},
        {"18 classes do nothing",
         {det(0.5f, 0.5f, 0.2f, 0.2f, {0.8f}), det(0.5f, 0.5f, 0.2f, 0.2f, {0.9f})}, 18, 0.45f, {{0.8f}, {0.9f}}},
    };
    for (Case &c : cases) {
        std::vector<detection> d = c.in;
        IA_do_nms_sort(d.data(), unsigned(d.size()), c.classes, c.thresh);
        for (size_t i = 0; i < c.probs.size(); ++i)
            for (size_t k = 0; k < c.probs[i].size(); ++k) EXPECT_EQ(c.probs[i][k], d[i].prob[k]) << c.name;
    }
    // Equal scores: the first of the two (objectness 0.5) stays in front.
    std::vector<detection> tie = {det(0.5f, 0.5f, 0.2f, 0.2f, {0.8f}, 0.5f), det(0.5f, 0.5f, 0.2f, 0.2f, {0.8f}, 0.6f)};
    // The probabilities of two tied boxes look the same in either order, so objectness serves as
    // the mark that tells them apart.
    IA_do_nms_sort(tie.data(), 2, 1, 0.45f);
    EXPECT_EQ(0.5f, tie[0].objectness);
    IA_do_nms_sort(nullptr, 3, 1, 0.45f);  // refused, no crash
}

// Boxes without objectness are replaced by the last entries of the range;
// the entries behind it keep their contents.
TEST(Nms, BoxesWithoutObjectnessLeaveTheRange) {
    // Entry 0 is replaced by entry 3 and the range shrinks to three. Entry 2, at 1e-7, is then the
    // last of the range, so it is copied onto itself and dropped, leaving two.
    std::vector<detection> d = {det(0.1f, 0.1f, 0.1f, 0.1f, {0.6f}, 0), det(0.3f, 0.3f, 0.1f, 0.1f, {0.7f}),
                                det(0.5f, 0.5f, 0.1f, 0.1f, {0.5f}, 1e-7f), det(0.7f, 0.7f, 0.1f, 0.1f, {0.9f})};
    IA_do_nms_sort(d.data(), 4, 1, 0.45f);
    // Range after the walk: [entry 3, entry 1]; then sorted.
    EXPECT_EQ(0.9f, d[0].prob[0]);
    EXPECT_EQ(0.7f, d[1].prob[0]);
    EXPECT_EQ(0.5f, d[2].prob[0]);  // old contents
    // Entry 3 was copied to the front, not moved, so its old slot still holds the same record.
    EXPECT_EQ(0.9f, d[3].prob[0]);
}

// The reference: each class sorts the records themselves with a stable
// sort (descending probability of the class) and suppresses record by
// record.
void reference_nms(std::vector<detection> &d, unsigned classes, float thresh) {
    size_t end = d.size();
    // i stays put after a replacement because the record brought in from the end may lack
    // objectness too and has to be examined itself.
    for (size_t i = 0; i < end;) {
        if (double(d[i].objectness) < 1e-6) {
            d[i] = d[end - 1];
            --end;
        } else {
            ++i;
        }
    }
    // Classes run in ascending order on the same array, so the order left by one class decides
    // ties in the next. Reordering this loop would change the final records.
    for (unsigned k = 0; k < classes; ++k) {
        // Only records still in the range are marked; those dropped behind end keep their old
        // sort_class, and the byte comparison covers them as well.
        for (size_t i = 0; i < end; ++i) d[i].sort_class = int(k);
        std::stable_sort(d.begin(), d.begin() + long(end),
                         [k](const detection &a, const detection &b) { return a.prob[k] > b.prob[k]; });
        ia_nms_class_plain(d.data(), unsigned(end), k, thresh);
    }
}

// The call against the reference on boxes with equal scores, scores below
// 1e-6, boxes without objectness, empty, touching, inverted, huge, infinite
// and not-a-number boxes, one to three classes, thresholds from -0.1 to
// 0.8: every record the same, byte for byte.
TEST(Nms, SameRecordsAsSortingTheRecords) {
    std::mt19937 rng = testsupport::rng(4114);
    // The coarse grid is deliberate in effect: scores take few distinct values and coordinates are
    // multiples of 1/16, so up to 300 boxes produce many ties, exact duplicates and shared edges.
    // Each special kind turns up about once in 20 draws.
    std::uniform_int_distribution<int> count(0, 300), grid(0, 16), kind(0, 19), classes(1, 3);
    for (int r = 0; r < testsupport::sweep_size(200); ++r) {
        const int n = count(rng);
        const unsigned nc = unsigned(classes(rng));
        std::vector<detection> a(n);
        for (detection &d : a) {
            std::vector<float> p;
            for (unsigned k = 0; k < nc; ++k) {
                const int kd = kind(rng);
                // Negative zero compares equal to zero when sorting but has different bytes, so
                // the comparison also notices if its sign is lost.
                p.push_back(kd == 0 ? 0.0f : kd == 1 ? 5e-7f : kd == 2 ? -0.0f : (grid(rng) + 1) / 17.0f);
            }
            const int k = kind(rng);
            // Only kind 4 has no objectness; the others lie between 0.5 and 0.75, far above the
            // 1e-6 limit.
            d = det(grid(rng) / 16.0f, grid(rng) / 16.0f, grid(rng) / 32.0f, grid(rng) / 32.0f, p,
                    k == 4 ? 0.0f : 0.5f + grid(rng) / 64.0f);
            if (k == 2) d.bbox.x = NAN;
            if (k == 3) d.bbox.w = 0;
            if (k == 5) d.bbox.w = -d.bbox.w;
            if (k == 6) d.bbox.y = INFINITY;
            if (k == 7) d.bbox.h = INFINITY;
            if (k == 8) d.bbox.w *= 20;
            if (k == 9) d.bbox.x = -INFINITY;
            if (k == 10) d.bbox.w = INFINITY;
            if (k == 11) d.bbox.h = NAN;
        }
        // The copy is taken before either routine runs, because both change their records in
        // place.
        std::vector<detection> b = a;
        const float threshes[] = {0.2f, 0.45f, 0.6f, 0.8f, 0.0f, -0.1f};
        // Rounds step through the six thresholds in turn. At -0.1 even boxes with no overlap are
        // above the threshold.
        const float thresh = threshes[r % 6];
        reference_nms(a, nc, thresh);
        IA_do_nms_sort(b.data(), unsigned(n), nc, thresh);
        // Bytes are compared because a not-a-number coordinate is unequal to itself. The n == 0
        // test keeps memcmp away from the possibly null data pointers of empty vectors.
        ASSERT_TRUE(n == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(detection)) == 0)
            << "round " << r << ", " << n << " boxes, " << nc << " classes";
    }
}

// Through the decoder: nms 0 keeps decoding order and every box; nms 0.45
// sorts and suppresses, and the count still holds every decoded box.
TEST(Nms, ThroughTheDecoder) {
    YoloBlob b(4, 4, 1, {3, 4});
    b.cell(0, 1, 1, 0, 0, 0, 0, 2);  // weaker, first in decoding order
    // Anchor 4 is 50 x 65; the logarithms shrink it to 32 x 44, the size of anchor 3, so both
    // boxes cover the same area.
    b.cell(1, 1, 1, 0, 0, std::log(32.0f / 50), std::log(44.0f / 65), 8);  // the same box
    std::vector<detection> d = dets_buffer();
    ASSERT_EQ(2, decode({b.get()}, 960, 544, d, 0));
    EXPECT_FLOAT_EQ(sigmoid(2) * sigmoid(8), d[0].prob[0]);
    EXPECT_FLOAT_EQ(sigmoid(8) * sigmoid(8), d[1].prob[0]);
    // A suppressed box is still counted, with its probability at 0, so a reader of the results has
    // to look at prob and not just at the count.
    ASSERT_EQ(2, decode({b.get()}, 960, 544, d, 0.45f));
    EXPECT_FLOAT_EQ(sigmoid(8) * sigmoid(8), d[0].prob[0]);
    EXPECT_EQ(0.0f, d[1].prob[0]);
}

}  // namespace
