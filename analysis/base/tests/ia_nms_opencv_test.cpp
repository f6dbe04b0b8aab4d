// The suppression against OpenCV's greedy NMS (cv::dnn::NMSBoxes) on random
// boxes with distinct scores: the same boxes survive.

#include "ia_box.h"

#include <gtest/gtest.h>
#include <test_seed.h>

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

double iou(const cv::Rect2d &a, const cv::Rect2d &b) {
    const double inter = (a & b).area();
    return inter / (a.area() + b.area() - inter);
}

TEST(NmsAgainstOpenCV, SameSurvivors) {
    std::mt19937 rng = testsupport::rng(4113);
    // Edges and sizes on a 1/64 grid are exact in single precision, so both
    // sides see the same boxes; IoUs within 1e-3 of the threshold are
    // avoided, where float and double may round to different sides.
    std::uniform_int_distribution<int> corner(0, 31), side(4, 24), count(2, 300);
    const float threshes[] = {0.3f, 0.45f, 0.7f};
    const int rounds = testsupport::sweep_size(60);
    long boxes = 0, survivors = 0;
    for (int r = 0; r < rounds; ++r) {
        const float thresh = threshes[r % 3];
        const int n = count(rng);
        std::vector<cv::Rect2d> rects;
        while (int(rects.size()) < n) {
            cv::Rect2d c(corner(rng) / 64.0, corner(rng) / 64.0, side(rng) / 64.0, side(rng) / 64.0);
            bool nearThreshold = false;
            for (const cv::Rect2d &o : rects)
                if (std::abs(iou(c, o) - thresh) < 1e-3) nearThreshold = true;
            if (!nearThreshold) rects.push_back(c);
        }
        std::vector<float> scores(n);
        for (int i = 0; i < n; ++i) scores[i] = float(i + 1) / float(n + 1);
        std::shuffle(scores.begin(), scores.end(), rng);

        std::vector<detection> dets(n);
        for (int i = 0; i < n; ++i) {
            std::memset(&dets[i], 0, sizeof dets[i]);
            dets[i].bbox = {float(rects[i].x + rects[i].width / 2), float(rects[i].y + rects[i].height / 2),
                            float(rects[i].width), float(rects[i].height)};
            dets[i].classes = 1;
            dets[i].prob[0] = scores[i];
            dets[i].objectness = scores[i];
        }
        IA_do_nms_sort(dets.data(), unsigned(n), 1, thresh);
        std::set<float> ours;
        for (int i = 0; i < n; ++i) {
            if (i > 0) {
                ASSERT_GE(dets[i - 1].objectness, dets[i].objectness) << "sorted, round " << r;
            }
            if (dets[i].prob[0] > 0) ours.insert(dets[i].prob[0]);
        }

        std::vector<int> kept;
        cv::dnn::NMSBoxes(rects, scores, 0.0f, thresh, kept);
        std::set<float> theirs;
        for (int i : kept) theirs.insert(scores[i]);
        ASSERT_EQ(theirs, ours) << "round " << r << ", " << n << " boxes, threshold " << thresh;
        boxes += n;
        survivors += long(ours.size());
    }
    std::printf("[ info     ] %ld of %ld boxes survived\n", survivors, boxes);
}

}  // namespace
