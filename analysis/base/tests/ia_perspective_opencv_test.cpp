// The perspective transform beside OpenCV: getPerspectiveTransform for four
// pairs, cv::solve (DECOMP_SVD) for more, warpPerspective for the warp.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ia_perspective.h"
#include "perspective_fixture.h"
#include "test_seed.h"

namespace {

using namespace iatest;

// Applies a 3x3 homography and divides by the third coordinate, staying in double until the final
// casts. H must hold doubles, as getPerspectiveTransform returns; at<double> on a float matrix
// would misread it.
IA_POINT2F_ST map_cv(const cv::Mat &H, double x, double y) {
    const double d = H.at<double>(2, 0) * x + H.at<double>(2, 1) * y + H.at<double>(2, 2);
    return {float((H.at<double>(0, 0) * x + H.at<double>(0, 1) * y + H.at<double>(0, 2)) / d),
            float((H.at<double>(1, 0) * x + H.at<double>(1, 1) * y + H.at<double>(1, 2)) / d)};
}

TEST_F(Perspective, FourPairsMapAGridAsOpenCvsTransformDoes) {
    std::mt19937 gen = testsupport::rng(11);
    // With at most 40 pixels of shift, the left corners stay at x <= 240 and the right ones at x
    // >= 660, the top at y <= 190 and the bottom at y >= 460. The quadrilateral therefore never
    // folds or collapses.
    std::uniform_real_distribution<float> jitter(-40.0f, 40.0f);
    const int rounds = testsupport::sweep_size(20);
    for (int r = 0; r < rounds; ++r) {
        // A destination rectangle and a source quadrilateral around a
        // rectangle, corners in top-left, top-right, bottom-left,
        // bottom-right order.
        const float W = 320, H = 240;
        // Pairs are matched by index, so both arrays must list their corners in the same order.
        const IA_POINT2F_ST from[4] = {{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}};
        const IA_POINT2F_ST to[4] = {{200 + jitter(gen), 150 + jitter(gen)},
                                     {700 + jitter(gen), 140 + jitter(gen)},
                                     {180 + jitter(gen), 500 + jitter(gen)},
                                     {720 + jitter(gen), 520 + jitter(gen)}};
        std::vector<cv::Point2f> cf, ct;
        for (int k = 0; k < 4; ++k) {
            cf.emplace_back(from[k].x, from[k].y);
            ct.emplace_back(to[k].x, to[k].y);
        }
        const cv::Mat Hcv = cv::getPerspectiveTransform(cf, ct);
        float m[9];
        // OpenCV gets the same pairs in the same direction, from rectangle to quadrilateral, so
        // both transforms can be applied to the same points.
        ASSERT_EQ(0, IA_GetPerspectiveTransform(from, to, 4, m));
        // Steps of 16 give 20 by 15 points a round. Mapped points are compared rather than
        // coefficients, which puts the tolerance in pixels.
        for (float y = 0; y < H; y += 16)
            for (float x = 0; x < W; x += 16) {
                IA_POINT2F_ST in{x, y}, ours;
                IA_PerspectivePoint(&in, m, &ours);
                const IA_POINT2F_ST want = map_cv(Hcv, x, y);
                ASSERT_NEAR(want.x, ours.x, 0.01) << "round " << r << ": " << x << ", " << y;
                ASSERT_NEAR(want.y, ours.y, 0.01) << "round " << r << ": " << x << ", " << y;
            }
    }
}

TEST_F(Perspective, MorePairsGiveOpenCvsLeastSquaresSolution) {
    std::mt19937 gen = testsupport::rng(12);
    std::uniform_real_distribution<float> pos(0.0f, 100.0f), noise(-0.5f, 0.5f);
    for (int n : {5, 8, 20, 60}) {
        std::vector<IA_POINT2F_ST> from(static_cast<size_t>(n)), to(static_cast<size_t>(n));
        // Two equations for each pair and eight unknowns, the ninth coefficient being fixed at 1.
        // Five pairs already give ten equations.
        cv::Mat A(2 * n, 8, CV_32F, cv::Scalar(0)), b(2 * n, 1, CV_32F);
        for (int i = 0; i < n; ++i) {
            const float x = pos(gen), y = pos(gen);
            // Near a known homography, with noise: an over-determined system
            // without an exact solution.
            const double d = 0.001 * x + 0.002 * y + 1;
            const float u = float((1.1 * x + 0.2 * y + 3) / d) + noise(gen);
            const float v = float((-0.1 * x + 0.9 * y + 7) / d) + noise(gen);
            from[size_t(i)] = {x, y};
            to[size_t(i)] = {u, v};
            // Multiplying u = (m0 x + m1 y + m2) / (m6 x + m7 y + 1) by its denominator and
            // collecting the unknowns gives m0 x + m1 y + m2 - m6 x u - m7 y u = u, the row r0; r1
            // is the same for v.
            const float r0[8] = {x, y, 1, 0, 0, 0, -x * u, -y * u}, r1[8] = {0, 0, 0, x, y, 1, -x * v, -y * v};
            for (int k = 0; k < 8; ++k) {
                // The u equations fill the first n rows and the v equations the next n; b has to
                // follow the same layout.
                A.at<float>(i, k) = r0[k];
                A.at<float>(n + i, k) = r1[k];
            }
            b.at<float>(i) = u;
            b.at<float>(n + i) = v;
        }
        cv::Mat x;
        // SVD accepts a system with more rows than columns and returns its least-squares solution;
        // the default LU method needs a square matrix.
        ASSERT_TRUE(cv::solve(A, b, x, cv::DECOMP_SVD));
        float m[9];
        ASSERT_EQ(0, IA_GetPerspectiveTransform(from.data(), to.data(), n, m)) << n;
        // The tolerance is relative for coefficients larger than 1 and absolute below, so a
        // coefficient close to zero does not demand an impossible match.
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(x.at<float>(k), m[k], 2e-3 * std::max(1.0f, std::abs(x.at<float>(k)))) << n << ", m" << k;
        // Both fits predict the same points.
        for (int i = 0; i < n; ++i) {
            const float px = from[size_t(i)].x, py = from[size_t(i)].y;
            const float *s = x.ptr<float>();
            // The solution has only eight entries, so the fixed ninth coefficient appears as the
            // literal 1.
            const float d = s[6] * px + s[7] * py + 1;
            IA_POINT2F_ST ours;
            IA_PerspectivePoint(&from[size_t(i)], m, &ours);
            EXPECT_NEAR((s[0] * px + s[1] * py + s[2]) / d, ours.x, 0.01) << n << ", " << i;
            EXPECT_NEAR((s[3] * px + s[4] * py + s[5]) / d, ours.y, 0.01) << n << ", " << i;
        }
    }
}

TEST_F(Perspective, TheWarpAgreesWithWarpPerspectiveInsideTheCut) {
    // Box 90..350 x 80..310: cut 256 + 48 = 304 wide at 82 rounded down to
    // 80, 230 + 16 = 246 high at 72.
    auto src = frame(640, 480, [](uint32_t x, uint32_t y) { return smooth(x, y); });
    const IA_POINT2F_ST quad[4] = {{100.3f, 80.7f}, {340.2f, 95.1f}, {90.5f, 300.9f}, {350.8f, 310.4f}};
    const IA_POINT2F_ST at[4] = {{20, 20}, {230, 25}, {25, 200}, {235, 205}};
    const uint32_t cx = 80, cy = 72, cw = 304, ch = 246, dw = 256, dh = 224;
    // The stride equals the width, which is what allows the comparisons below to index a plane
    // with y * dw + x.
    TestImage out(IA_COLOR_SPACE_BGRP, dw, dh, dw);
    IA_PERSPECTIVE_SRC_ST s{};
    s.pstImage = &src->info;
    std::memcpy(s.astPoint, quad, sizeof quad);
    IA_PERSPECTIVE_DST_ST d{};
    d.pstImage = &out.info;
    std::memcpy(d.astPoint, at, sizeof at);
    float m[9];
    // The returned matrix leads from a destination pixel to a position within the cut, not within
    // the whole frame, so the reference warp below starts from the same cut.
    ASSERT_EQ(0, IA_perspective(&s, &d, &platform, m));

    // Wraps the first plane without copying, and the cut is a view into the same memory, so src
    // must outlive both. The stride is passed because rows may be longer than the width.
    const cv::Mat luma(int(src->info.height), int(src->info.width), CV_8U, src->plane(0), src->info.stride);
    const cv::Mat cut = luma(cv::Rect(int(cx), int(cy), int(cw), int(ch)));
    cv::Mat M(3, 3, CV_64F);
    for (int k = 0; k < 9; ++k) M.at<double>(k / 3, k % 3) = m[k];
    cv::Mat want;
    // WARP_INVERSE_MAP tells OpenCV that M already maps destination to source; without it the
    // matrix would be inverted first.
    cv::warpPerspective(cut, want, M, cv::Size(int(dw), int(dh)), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, cv::Scalar(0));
    int inside = 0, outside = 0;
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) {
            const double den = m[6] * x + m[7] * y + m[8];
            // The rule keeps pixels whose source lies within 1 to cw - 2 and 1 to ch - 2, here 302
            // and 244, and writes 0 elsewhere. Positions within 0.01 of an edge fall into neither
            // branch and go unchecked.
            const double X = (m[0] * x + m[1] * y + m[2]) / den, Y = (m[3] * x + m[4] * y + m[5]) / den;
            // Away from the rule's edges by a margin, so that float rounding
            // does not decide which side a pixel falls on.
            if (X > 1.01 && X < cw - 2.01 && Y > 1.01 && Y < ch - 2.01) {
                // All three output planes are held against the one warped luma plane, so the test
                // frame has to convert to nearly equal B, G and R.
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(int(want.at<uint8_t>(int(y), int(x))), int(out.plane(k)[y * dw + x]), 2)
                        << k << ": " << x << ", " << y;
                ++inside;
            } else if (X < 0.99 || X > cw - 1.99 || Y < 0.99 || Y > ch - 1.99) {
                for (int k = 0; k < 3; ++k) ASSERT_EQ(0, out.plane(k)[y * dw + x]) << x << ", " << y;
                ++outside;
            }
        }
    // The quadrilateral lands inside the destination, whose border reaches
    // past the cut: both kinds of pixel occur.
    EXPECT_GT(inside, 30000);
    EXPECT_GT(outside, 10);
}

}  // namespace
