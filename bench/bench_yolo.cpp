// YOLO decoding and suppression of the head detector's three outputs (30x17,
// 60x34 and 120x68 cells, 3 anchors, one class) with 100 and 1,000 passing
// cells; and the suppression alone of 100, 1,000 and 10,000 boxes such as
// the decoder makes, beside OpenCV's cv::dnn::NMSBoxes on the same boxes,
// all on one thread.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ia_yolo_layer.h"

namespace {

constexpr int kGrid[3][2] = {{30, 17}, {60, 34}, {120, 68}};
int g_masks[3][3] = {{6, 7, 8}, {3, 4, 5}, {0, 1, 2}};
float g_biases[18] = {8, 11, 14, 15, 21, 21, 32, 44, 50, 65, 60, 75, 80, 120, 100, 120, 180, 180};

// Three output nodes with `candidates` passing cells (objectness 0.62..0.998,
// random offsets and sizes) anywhere, or clustered: in 6 x 6 cells around 30
// places of the finest grid, where neighbours overlap as a real detector's
// do around a head. Every other cell fails the objectness test.
struct Outputs {
    std::vector<std::vector<float>> data;
    std::vector<Blob> blobs;
    std::vector<Blob *> ptrs;
    std::vector<detection> dets = std::vector<detection>(IA_YOLO_MAX_DETECTIONS);
    int count = 0;

    Outputs(int candidates, bool clustered) {
        std::mt19937 rng(4113);
        std::vector<std::pair<int, int>> centres;
        std::uniform_int_distribution<int> col(3, kGrid[2][0] - 4), row(3, kGrid[2][1] - 4);
        for (int c = 0; c < 30; ++c) centres.push_back({col(rng), row(rng)});
        auto near = [&](int i) {
            for (auto [cx, cy] : centres)
                if (std::abs(i % kGrid[2][0] - cx) < 3 && std::abs(i / kGrid[2][0] - cy) < 3) return true;
            return false;
        };
        std::vector<std::pair<int, int>> slots;  // (node, value index of the cell's tx)
        for (int j = 0; j < 3; ++j) {
            const int cells = kGrid[j][0] * kGrid[j][1];
            data.emplace_back(size_t(cells) * 18, 0.0f);
            for (int a = 0; a < 3; ++a)
                for (int i = 0; i < cells; ++i) {
                    data[j][(a * 6 + 4) * cells + i] = -8;
                    if (!clustered || (j == 2 && near(i))) slots.push_back({j, a * 6 * cells + i});
                }
        }
        std::shuffle(slots.begin(), slots.end(), rng);
        if (int(slots.size()) < candidates) std::abort();
        // Clustered boxes are 3 to 5 anchors wide, so neighbours overlap.
        std::uniform_real_distribution<float> off(-2, 2), obj(0.5f, 6);
        std::uniform_real_distribution<float> size(clustered ? 1.1f : -0.5f, clustered ? 1.6f : 0.5f);
        for (int c = 0; c < candidates; ++c) {
            auto [j, at] = slots[c];
            const int cells = kGrid[j][0] * kGrid[j][1];
            float *v = data[j].data() + at;
            v[0] = off(rng);
            v[cells] = off(rng);
            v[2 * cells] = size(rng);
            v[3 * cells] = size(rng);
            v[4 * cells] = obj(rng);
            v[5 * cells] = 8;
        }
        for (int j = 0; j < 3; ++j) blobs.push_back({kGrid[j][0], kGrid[j][1], data[j].data(), 3, g_masks[j], g_biases});
        for (Blob &b : blobs) ptrs.push_back(&b);
        IA_get_detections(ptrs, 1920, 1080, 960, 544, &count, dets.data(), 1, 9, 0.5f, 0);
    }
};

// Decoding alone, or decoding and suppression.
template <bool Nms> void BM_Decode(benchmark::State &state) {
    Outputs o(int(state.range(0)), state.range(1) != 0);
    int n = 0;
    for (auto _ : state) {
        IA_get_detections(o.ptrs, 1920, 1080, 960, 544, &n, o.dets.data(), 1, 9, 0.5f, Nms ? 0.45f : 0);
        benchmark::DoNotOptimize(n);
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) kept += o.dets[i].prob[0] > 0;
    state.counters["kept"] = kept;
}

float sigmoid(float v) { return 1 / (1 + std::exp(-v)); }

// n boxes as the decoder makes them, anywhere in the picture (sizes of all
// nine anchors), or clustered: in 6 x 6 cells of the finest grid around 30
// places, 3 to 5 anchors wide, so that neighbours overlap as a real
// detector's do around a head.
std::vector<detection> boxes(int n, bool clustered) {
    std::mt19937 rng(4113);
    const int gw = kGrid[2][0], gh = kGrid[2][1];
    std::vector<std::pair<int, int>> centres;
    std::uniform_int_distribution<int> col(3, gw - 4), row(3, gh - 4), near(-3, 2), anchor(0, 8), fine(0, 2);
    for (int c = 0; c < 30; ++c) centres.push_back({col(rng), row(rng)});
    std::uniform_real_distribution<float> x01(0, 1), off(-2, 2), obj(0.5f, 6);
    std::uniform_real_distribution<float> size(clustered ? 1.1f : -0.5f, clustered ? 1.6f : 0.5f);
    std::uniform_int_distribution<int> which(0, 29);
    std::vector<detection> d(static_cast<size_t>(n));
    for (detection &b : d) {
        std::memset(&b, 0, sizeof b);
        const int a = clustered ? fine(rng) : anchor(rng);
        if (clustered) {
            const auto [cx, cy] = centres[size_t(which(rng))];
            b.bbox.x = (float(cx + near(rng)) + sigmoid(off(rng))) / float(gw);
            b.bbox.y = (float(cy + near(rng)) + sigmoid(off(rng))) / float(gh);
        } else {
            b.bbox.x = x01(rng);
            b.bbox.y = x01(rng);
        }
        b.bbox.w = std::exp(size(rng)) * g_biases[2 * a] / 960;
        b.bbox.h = std::exp(size(rng)) * g_biases[2 * a + 1] / 544;
        b.classes = 1;
        b.objectness = sigmoid(obj(rng));
        b.prob[0] = b.objectness * sigmoid(8);
    }
    return d;
}

// Suppression alone, on a fresh copy of the boxes each time (the copy is
// timed too).
void BM_Nms(benchmark::State &state) {
    const std::vector<detection> d = boxes(int(state.range(0)), state.range(1) != 0);
    std::vector<detection> work(d.size());
    for (auto _ : state) {
        std::memcpy(work.data(), d.data(), d.size() * sizeof(detection));
        IA_do_nms_sort(work.data(), unsigned(d.size()), 1, 0.45f);
        benchmark::ClobberMemory();
    }
    int kept = 0;
    for (const detection &b : work) kept += b.prob[0] > 0;
    state.counters["kept"] = kept;
}

void BM_OpenCvNmsBoxes(benchmark::State &state) {
    cv::setNumThreads(1);
    const std::vector<detection> d = boxes(int(state.range(0)), state.range(1) != 0);
    std::vector<cv::Rect2d> rects;
    std::vector<float> scores;
    for (const detection &b : d) {
        rects.emplace_back(b.bbox.x - b.bbox.w / 2, b.bbox.y - b.bbox.h / 2, b.bbox.w, b.bbox.h);
        scores.push_back(b.prob[0]);
    }
    std::vector<int> kept;
    for (auto _ : state) {
        cv::dnn::NMSBoxes(rects, scores, 0.5f, 0.45f, kept);
        benchmark::DoNotOptimize(kept.data());
    }
    state.counters["kept"] = double(kept.size());
}

}  // namespace

// Arguments: candidates (boxes), clustered.
#define UNITS ArgNames({"boxes", "clustered"})->Unit(benchmark::kMicrosecond)
BENCHMARK_TEMPLATE(BM_Decode, false)->ArgsProduct({{100, 1000}, {0, 1}})->UNITS;
BENCHMARK_TEMPLATE(BM_Decode, true)->ArgsProduct({{100, 1000}, {0, 1}})->UNITS;
BENCHMARK(BM_Nms)->ArgsProduct({{100, 1000, 10000}, {0, 1}})->UNITS;
BENCHMARK(BM_OpenCvNmsBoxes)->ArgsProduct({{100, 1000, 10000}, {0, 1}})->UNITS;

BENCHMARK_MAIN();
