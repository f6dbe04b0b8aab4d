// Demonstration: the crowd-density analyser hosted the way the camera
// firmware hosts it, on the software media chip. Frames with k bright disks
// (one head each) go in; the estimated number of people comes out beside k,
// and the last density map is saved as a PGM image.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis_demo.h"
#include "ia_crowddensity_app.h"
#include "mpp_testsupport.h"

namespace {

using demo::out;
using mppsupport::Disk;

constexpr uint32_t kWidth = 960, kHeight = 540;  // the network input's aspect ratio
constexpr int kHeads[] = {0, 1, 6, 15};
constexpr uint32_t kFrames = sizeof kHeads / sizeof kHeads[0];

// k disks of radius 16 on a grid of about 16:9 cells, well apart.
std::vector<Disk> heads(int k) {
    int cols = 1;
    while (cols * cols * 9 < k * 16) ++cols;
    const int rows = (k + cols - 1) / cols;
    std::vector<Disk> d;
    for (int i = 0; i < k; ++i)
        d.push_back({(i % cols + 0.5) * kWidth / cols, (i / cols + 0.5) * kHeight / rows, 16});
    return d;
}

// An 8-bit single-plane image as a binary PGM file; false on failure.
bool write_pgm(const std::string &path, const IA_IMAGE_INFO_ST &map) {
    if (map.colorSpace != IA_COLOR_SPACE_ONLY_Y || !map.addr.addr1 || map.stride < map.width) return false;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fprintf(f, "P5\n%u %u\n255\n", map.width, map.height) > 0;
    const auto *row = reinterpret_cast<const uint8_t *>(map.addr.addr1);
    for (uint32_t y = 0; ok && y < map.height; ++y, row += map.stride)
        ok = std::fwrite(row, 1, map.width, f) == map.width;
    return std::fclose(f) == 0 && ok;
}

// Feeds the frames, prints each estimate beside the true count and writes
// the last density map to pgm; 0 when all match.
int analyse(IA_CRD_analyser *a, const std::string &pgm) {
    std::vector<std::unique_ptr<mppsupport::Nv21Frame>> frames;
    std::vector<IA_IMAGE_INFO_ST> infos;
    for (uint32_t i = 0; i < kFrames; ++i) {
        frames.push_back(mppsupport::disk_frame(kWidth, kHeight, heads(kHeads[i])));
        if (!frames.back() || !frames.back()->ok()) {
            std::fprintf(out, "no media memory for frame %u\n", i);
            return 1;
        }
        infos.push_back(demo::image_of(*frames.back(), i));
        infos.back().roiNum = 1;  // stRoi[0] all zero: the whole frame
    }
    std::vector<IA_IMAGE_INFO_ST *> in;
    for (IA_IMAGE_INFO_ST &info : infos) in.push_back(&info);
    if (a->inputImages(a, in.data(), kFrames) != 0) {
        std::fprintf(out, "inputImages failed\n");
        return 1;
    }

    // The worker polls every 40 ms; results arrive within a few passes.
    IA_CRD_Result results[kFrames] = {};
    IA_CRD_Result *slots[kFrames];
    uint32_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got < kFrames && std::chrono::steady_clock::now() < end) {
        for (uint32_t i = 0; i < kFrames; ++i) slots[i] = &results[i];
        uint32_t n = kFrames - got;
        if (a->getResults(a, slots + got, &n) != 0) break;
        got += n;
        if (got < kFrames) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    int rc = got == kFrames ? 0 : 1;
    for (uint32_t i = 0; i < got; ++i) {
        const IA_CRD_Result &r = results[i];
        const int truth = r.u32FrameId < kFrames ? kHeads[r.u32FrameId] : -1;
        const bool ok = truth >= 0 && r.u32TotalNum == uint32_t(truth);
        std::fprintf(out, "frame %u (%ux%u NV21): %2d heads drawn, %2u estimated%s\n", r.u32FrameId, kWidth,
                     kHeight, truth, r.u32TotalNum, ok ? "" : "  <- MISMATCH");
        if (!ok) rc = 1;
    }
    if (got < kFrames) std::fprintf(out, "only %u of %u results arrived\n", got, kFrames);
    // The maps are lent until releaseResults: the last one is saved first.
    if (got) {
        const IA_IMAGE_INFO_ST *map = results[got - 1].pstCrowdDensityImage;
        if (map && write_pgm(pgm, *map)) {
            std::fprintf(out, "density map of frame %u (%ux%u, 8-bit): %s\n", results[got - 1].u32FrameId,
                         map->width, map->height, pgm.c_str());
        } else {
            std::fprintf(out, "could not write the density map %s\n", pgm.c_str());
            rc = 1;
        }
    }
    if (got && a->releaseResults(a, slots, got) != 0) {
        std::fprintf(out, "releaseResults failed\n");
        rc = 1;
    }
    return rc;
}

}  // namespace

// crowddensity_demo DIR: the analyser's messages go to
// DIR/crowddensity_demo.log, the last density map to DIR/crowddensity_map.pgm.
int main(int argc, char **argv) {
    const std::string outDir = demo::output_dir(argc, argv, "crowddensity");
    if (outDir.empty()) return argc == 2 ? 1 : 2;
    // The model directory holds the density network of the software chip.
    mppsupport::ModelDir dir;
    if (dir.write_density_model().empty()) {
        std::fprintf(out, "could not write the density model\n");
        return 1;
    }
    IA_CRD_createParams params{};
    params.u32MaxBatchSize = kFrames;
    params.pcBaseDir = dir.path().c_str();
    params.stPlatform = demo::platform();

    IA_CRD_analyser *a = nullptr;
    if (IA_CRD_Create(&a, &params) != 0 || a->init(a) != 0) {
        std::fprintf(out, "analyser create or init failed\n");
        return 1;
    }
    std::fprintf(out, "analyser ready: model %s/%s, batch %u\n", dir.path().c_str(), mppsupport::kDensityModelFile,
                kFrames);
    int rc = analyse(a, outDir + "/crowddensity_map.pgm");
    if (a->deInit(a) != 0) rc = 1;
    IA_CRD_Destroy(a);

    const uint32_t violations = mppsupport::misuse_reports();
    std::fprintf(out, "media chip: %u misuse reports\n", violations);
    return rc == 0 && violations == 0 ? 0 : 1;
}
