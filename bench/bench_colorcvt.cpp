// Our CPU conversion of a 1920x1080 NV21 frame to planar RGB beside libyuv
// (NV21ToRGB24, then SplitRGBPlane) and OpenCV (cvtColor
// COLOR_YUV2RGB_NV21, then split); the warp of a 400x300 quadrilateral into
// a 400x300 planar image beside cv::warpPerspective of the three planes
// (INTER_LINEAR, WARP_INVERSE_MAP). All on one thread.

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ia_base_colorcvt_internal.h"
#include "ia_perspective.h"
#include "ia_perspective_internal.h"

namespace {

// Times two jobs, NV21 to planar RGB conversion and a perspective warp, each done by our code and
// by library code under Google Benchmark. The input is synthetic: a byte generator fills a frame
// for the conversions and a cut for the warps, and every benchmark function builds its own copy
// before its timed loop, so setup is not measured. Inside the loop only the conversion or warp
// runs, followed by a memory clobber. Pixel contents are never compared, so the figures speak of
// speed and not of equal output.
constexpr int kW = 1920, kH = 1080;

// Repeatable filler. With seed 1 the first bytes are 1, 132 and 7 (263 cut to 8 bits). 131 is odd,
// so the product alone would repeat every 256 bytes; the XOR with i >> 7 varies it along the
// buffer.
std::vector<uint8_t> bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 7));
    return b;
}

struct Frame {
    // Chroma has one V,U pair for each 2x2 pixels: 960 x 540 pairs of two bytes, which is 1920 *
    // 1080 / 2 bytes.
    std::vector<uint8_t> y = bytes(size_t(kW) * kH, 1), vu = bytes(size_t(kW) * kH / 2, 2);
    std::vector<uint8_t> planes[3] = {bytes(size_t(kW) * kH, 3), bytes(size_t(kW) * kH, 4),
                                      bytes(size_t(kW) * kH, 5)};
};

void BM_Convert_Ours(benchmark::State &state) {
    Frame f;
    IA_IMAGE_INFO_ST src{}, dst{};
    src.colorSpace = IA_COLOR_SPACE_YUV420SP_VU;
    src.width = dst.width = kW;
    src.height = dst.height = kH;
    // Strides are in bytes. A chroma row holds 960 pairs of two bytes, so it is as long as a luma
    // row.
    src.stride = src.uvStride = dst.stride = kW;
    // The descriptors hold plain integer addresses and own nothing, so f must outlive the loop and
    // its vectors must not be resized.
    src.addr.addr1 = reinterpret_cast<uintptr_t>(f.y.data());
    src.addr.addr2 = reinterpret_cast<uintptr_t>(f.vu.data());
    dst.colorSpace = IA_COLOR_SPACE_RGBP;
    dst.addr = {reinterpret_cast<uintptr_t>(f.planes[0].data()), reinterpret_cast<uintptr_t>(f.planes[1].data()),
                reinterpret_cast<uintptr_t>(f.planes[2].data())};
    for (auto _ : state) {
        if (YUV420_NV21_to_RGBP(&src, &dst) != 0) state.SkipWithError("conversion failed");
        // Makes the compiler treat the written planes as observed, so the stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    // Items are pixels, 2,073,600 per pass, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_Convert_Libyuv(benchmark::State &state) {
    Frame f;
    // Interleaved halfway buffer of three bytes a pixel. It is allocated once, but filling and
    // splitting it are both timed.
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    for (auto _ : state) {
        libyuv::NV21ToRGB24(f.y.data(), kW, f.vu.data(), kW, rgb.data(), kW * 3, kW, kH);
        libyuv::SplitRGBPlane(rgb.data(), kW * 3, f.planes[0].data(), kW, f.planes[1].data(), kW,
                              f.planes[2].data(), kW, kW, kH);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_Convert_OpenCv(benchmark::State &state) {
    cv::setNumThreads(1);
    Frame f;
    std::vector<uint8_t> nv21(f.y);
    // cvtColor takes NV21 as one single-channel image with the chroma rows right below the luma:
    // 1080 + 540 = 1620 rows.
    nv21.insert(nv21.end(), f.vu.begin(), f.vu.end());
    const cv::Mat src(kH * 3 / 2, kW, CV_8UC1, nv21.data());
    cv::Mat rgb;
    // Headers over the frame's own planes. Their size and type already match the result, so split
    // writes into them without allocating.
    std::vector<cv::Mat> out = {cv::Mat(kH, kW, CV_8UC1, f.planes[0].data()),
                                cv::Mat(kH, kW, CV_8UC1, f.planes[1].data()),
                                cv::Mat(kH, kW, CV_8UC1, f.planes[2].data())};
    for (auto _ : state) {
        cv::cvtColor(src, rgb, cv::COLOR_YUV2RGB_NV21);
        cv::split(rgb, out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// The cut of a 400x300 quadrilateral (448 x 316, its box plus the margin)
// and the matrix that maps the 400x300 destination onto it.
struct WarpWork {
    static constexpr uint32_t cw = 448, ch = 316, dw = 400, dh = 300;
    std::vector<uint8_t> cut[3] = {bytes(size_t(cw) * ch, 6), bytes(size_t(cw) * ch, 7), bytes(size_t(cw) * ch, 8)};
    std::vector<uint8_t> out[3] = {std::vector<uint8_t>(size_t(dw) * dh), std::vector<uint8_t>(size_t(dw) * dh),
                                   std::vector<uint8_t>(size_t(dw) * dh)};
    float m[9] = {};
    WarpWork() {
        // Corners listed in the same order as in from. They span x 8..430 and y 12..310, inside
        // the 448 x 316 cut.
        const IA_POINT2F_ST to[4] = {{20, 12}, {420, 30}, {8, 300}, {430, 310}};
        // The transform goes from destination to source: pixel (0, 0) reads near (20, 12) and
        // pixel (399, 0) near (420, 30). Last pixels are at dw - 1 and dh - 1.
        const IA_POINT2F_ST from[4] = {{0, 0}, {dw - 1, 0}, {0, dh - 1}, {dw - 1, dh - 1}};
        if (IA_GetPerspectiveTransform(from, to, 4, m) != 0) std::abort();
    }
};

void BM_Warp_Ours(benchmark::State &state) {
    WarpWork w;
    const uint8_t *const src[3] = {w.cut[0].data(), w.cut[1].data(), w.cut[2].data()};
    uint8_t *const dst[3] = {w.out[0].data(), w.out[1].data(), w.out[2].data()};
    for (auto _ : state) {
        ia_persp::warp_planes(src, w.cw, w.ch, w.cw, w.m, dst, w.dw, w.dh, w.dw);
        benchmark::ClobberMemory();
    }
    // Counts destination pixels, 120,000 per pass, not the three planes separately.
    state.SetItemsProcessed(state.iterations() * w.dw * w.dh);
}

void BM_Warp_OpenCv(benchmark::State &state) {
    cv::setNumThreads(1);
    WarpWork w;
    cv::Mat M(3, 3, CV_64F);
    // Row-major copy: k = 5 lands in row 1, column 2. Widening float to double is exact, so both
    // warps use the same coefficients.
    for (int k = 0; k < 9; ++k) M.at<double>(k / 3, k % 3) = w.m[k];
    std::vector<cv::Mat> src, dst;
    for (int k = 0; k < 3; ++k) {
        // Mat takes rows before columns, hence height first. The headers borrow the buffers of w.
        src.emplace_back(int(w.ch), int(w.cw), CV_8UC1, w.cut[k].data());
        dst.emplace_back(int(w.dh), int(w.dw), CV_8UC1, w.out[k].data());
    }
    for (auto _ : state) {
        // One call per plane. WARP_INVERSE_MAP tells OpenCV that M already maps destination to
        // source; without it M would be inverted first.
        for (int k = 0; k < 3; ++k)
            cv::warpPerspective(src[size_t(k)], dst[size_t(k)], M, dst[size_t(k)].size(),
                                cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w.dw * w.dh);
}

BENCHMARK(BM_Convert_Ours)->Name("NV21_to_RGBP/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert_Libyuv)->Name("NV21_to_RGBP/libyuv")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert_OpenCv)->Name("NV21_to_RGBP/OpenCV")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Warp_Ours)->Name("warp_400x300/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Warp_OpenCv)->Name("warp_400x300/OpenCV")->Unit(benchmark::kMicrosecond);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
