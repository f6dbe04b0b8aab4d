// CPU bilinear resize of a 1920x1080 frame's Y plane and V,U plane to the
// detectors' 960x540 and 960x544 (and to 1280x720, a ratio that is not 2),
// ours (scalar and SIMD) beside OpenCV's cv::resize (INTER_LINEAR) and
// libyuv's bilinear ScalePlane / UVScale, all on one thread.

#include <benchmark/benchmark.h>
#include <libyuv/scale.h>
#include <libyuv/scale_uv.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ia_base_resize.h"

namespace {

constexpr int kSrcW = 1920, kSrcH = 1080;

struct AlignedFree {
    void operator()(uint8_t *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

Buffer buffer(size_t n, uint32_t seed) {
    void *p = nullptr;
    if (posix_memalign(&p, 64, n) != 0) std::abort();
    uint8_t *b = static_cast<uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 7));
    return Buffer(b);
}

// A plane of the work: Y (1 channel, full size) or V,U (2 channels, half).
struct Work {
    int ch, sw, sh, dw, dh;
    Buffer src, dst;
    explicit Work(const benchmark::State &state)
        : ch(static_cast<int>(state.range(0))),
          sw(kSrcW / ch),
          sh(kSrcH / ch),
          dw(static_cast<int>(state.range(1)) / ch),
          dh(static_cast<int>(state.range(2)) / ch),
          src(buffer(size_t(kSrcW) * sh, 3)),
          dst(buffer(size_t(dw) * ch * dh, 5)) {}
    int64_t out_bytes() const { return int64_t(dw) * dh * ch; }
};

template <int (*Fn)(const unsigned char *, int, int, int, unsigned char *, int, int, int, int)>
void BM_Ours(benchmark::State &state) {
    Work w(state);
    for (auto _ : state) {
        Fn(w.src.get(), w.sw, w.sh, w.sw * w.ch, w.dst.get(), w.dw, w.dh, w.dw * w.ch, w.ch);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * w.out_bytes());
}

void BM_OpenCv(benchmark::State &state) {
    cv::setNumThreads(1);
    Work w(state);
    const int type = w.ch == 1 ? CV_8UC1 : CV_8UC2;
    cv::Mat src(w.sh, w.sw, type, w.src.get()), dst(w.dh, w.dw, type, w.dst.get());
    for (auto _ : state) {
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * w.out_bytes());
}

void BM_Libyuv(benchmark::State &state) {
    Work w(state);
    for (auto _ : state) {
        if (w.ch == 1)
            libyuv::ScalePlane(w.src.get(), w.sw, w.sw, w.sh, w.dst.get(), w.dw, w.dw, w.dh, libyuv::kFilterBilinear);
        else
            libyuv::UVScale(w.src.get(), w.sw * 2, w.sw, w.sh, w.dst.get(), w.dw * 2, w.dw, w.dh,
                            libyuv::kFilterBilinear);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * w.out_bytes());
}

// Arguments: channels (1 = Y plane, 2 = V,U plane), destination width and
// height of the whole frame.
void Shapes(benchmark::internal::Benchmark *b) {
    for (int ch : {1, 2}) {
        for (int h : {540, 544}) b->Args({ch, 960, h});
        b->Args({ch, 1280, 720});
    }
    b->ArgNames({"ch", "w", "h"});
}

BENCHMARK(BM_Ours<resize_bilinear>)->Name("Ours_scalar")->Apply(Shapes);
BENCHMARK(BM_Ours<resize_bilinear_neon>)->Name("Ours_simd")->Apply(Shapes);
BENCHMARK(BM_OpenCv)->Name("OpenCV")->Apply(Shapes);
BENCHMARK(BM_Libyuv)->Name("libyuv")->Apply(Shapes);

}  // namespace

BENCHMARK_MAIN();
