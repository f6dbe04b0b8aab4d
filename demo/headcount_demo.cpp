// Demonstration: the people-counting analyser hosted the way the camera
// firmware hosts it, on the software media chip. Bright disks (one head
// each) walk across a counting line in generated frames; the in and out
// totals come out beside the true ones.

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "analysis_demo.h"
#include "ia_crowdcount_app.h"
#include "mpp_testsupport.h"

namespace {

using demo::out;
using mppsupport::Disk;

constexpr uint32_t kWidth = 960, kHeight = 544;  // the head network's input
constexpr uint32_t kFrames = 50;
constexpr uint32_t kBatch = IA_CROWDCNT_MAX_BATCH;  // frames queued at once
constexpr double kRadius = 30;
// A line across the middle; heads arriving below it count in the direction.
constexpr IA_LINE_ST kLine{80, 272, 880, 272};
constexpr IA_HEADCNT_DIR_EN kDir = IA_HEADCNT_DIR_SIDE3;
constexpr int kTop = 130, kBottom = 414, kSteps = 36;  // a walk: 36 frames, 8 px each

// One walker: from frame `start` for kSteps + 1 frames at column x,
// downwards (in the direction) or upwards.
struct Walker {
    int x, start;
    bool down;
    bool present(int f) const { return f >= start && f <= start + kSteps; }
    double y(int f) const {
        const int step = down ? f - start : start + kSteps - f;
        return kTop + double(kBottom - kTop) * step / kSteps;
    }
};
constexpr Walker kWalkers[] = {{300, 2, true}, {660, 2, false}, {480, 12, true}};

std::vector<Disk> heads(int f) {
    std::vector<Disk> d;
    for (const Walker &w : kWalkers)
        if (w.present(f)) d.push_back({double(w.x), w.y(f), kRadius});
    return d;
}

struct Totals {
    uint32_t in = 0, against = 0;
    std::set<uint32_t> tracks;  // track ids seen
};

// Results of the n frames just queued, in order, into t; false when some
// did not arrive.
bool collect(IA_CrowdCnt_analyser *a, uint32_t n, uint32_t firstFrame, Totals &t) {
    std::vector<IA_CrowdCnt_Result> results(n);
    std::vector<void *> slots;
    for (IA_CrowdCnt_Result &r : results) slots.push_back(&r);
    uint32_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got < n && std::chrono::steady_clock::now() < end) {
        IA_CrowdCnt_ResultInfo request{};
        request.u32Type = IA_CROWDCNT_RESULT_TYPE;
        request.u32Count = n - got;
        uint32_t more = 0;
        if (a->getResults(a, &request, slots.data() + got, &more) != 0) return false;
        got += more;
        if (got < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (uint32_t i = 0; i < got; ++i) {
        const IA_CrowdCnt_Result &r = results[i];
        if (r.u32FrameIndex != firstFrame + i) {
            std::fprintf(out, "result for frame %u where frame %u was expected\n", r.u32FrameIndex, firstFrame + i);
            return false;
        }
        for (uint32_t k = 0; k < r.u32ObjNum; ++k)
            if (r.astObj[k].u32Status != IA_HEADCNT_STATUS_DELETED) t.tracks.insert(r.astObj[k].u32Id);
        t.in = r.u32CntInDir;
        t.against = r.u32CntAgainstDir;
    }
    if (got < n) std::fprintf(out, "only %u of %u results arrived\n", got, n);
    return got == n;
}

// Feeds the walk through the analyser kBatch frames at a time; 0 when the
// totals are the true crossings.
int analyse(IA_CrowdCnt_analyser *a) {
    std::vector<std::unique_ptr<mppsupport::Nv21Frame>> frames;
    std::vector<IA_IMAGE_INFO_ST> infos(kBatch);
    for (uint32_t i = 0; i < kBatch; ++i) {
        frames.push_back(mppsupport::disk_frame(kWidth, kHeight, {}));
        if (!frames.back() || !frames.back()->ok()) {
            std::fprintf(out, "no media memory for frame %u\n", i);
            return 1;
        }
    }
    // The rule names the channel and the frame size through an image record.
    IA_IMAGE_INFO_ST sizeOf = demo::image_of(*frames[0], 0);
    IA_LINE_ST line = kLine;
    if (IA_CrowdCnt_SetRuleLine(a, &sizeOf, &line, kDir) != 0) {
        std::fprintf(out, "SetRuleLine failed\n");
        return 1;
    }
    Totals t;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t f = 0; f < kFrames; f += kBatch) {
        std::vector<IA_IMAGE_INFO_ST *> in;
        for (uint32_t i = 0; i < kBatch && f + i < kFrames; ++i) {
            frames[i]->fill();
            frames[i]->draw(heads(int(f + i)));
            infos[i] = demo::image_of(*frames[i], f + i);
            in.push_back(&infos[i]);
        }
        if (a->inputImages(a, in.data(), uint32_t(in.size())) != 0) {
            std::fprintf(out, "inputImages failed\n");
            return 1;
        }
        if (!collect(a, uint32_t(in.size()), f, t)) return 1;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    uint32_t inTrue = 0, againstTrue = 0;
    for (const Walker &w : kWalkers) ++(w.down ? inTrue : againstTrue);
    const bool ok = t.in == inTrue && t.against == againstTrue;
    std::fprintf(out, "frames fed: %u (%ux%u NV21, %u a batch), %.0f ms\n", kFrames, kWidth, kHeight, kBatch, ms);
    std::fprintf(out, "heads seen: %zu tracks for %zu walkers\n", t.tracks.size(),
                 sizeof kWalkers / sizeof kWalkers[0]);
    std::fprintf(out, "in the direction: %u counted, %u true%s\n", t.in, inTrue, t.in == inTrue ? "" : "  <- MISMATCH");
    std::fprintf(out, "against it:       %u counted, %u true%s\n", t.against, againstTrue,
                 t.against == againstTrue ? "" : "  <- MISMATCH");
    return ok ? 0 : 1;
}

}  // namespace

// headcount_demo DIR: the analyser's messages go to DIR/headcount_demo.log.
int main(int argc, char **argv) {
    if (demo::output_dir(argc, argv, "headcount").empty()) return argc == 2 ? 1 : 2;
    // The model directory holds the head network of the software chip.
    mppsupport::ModelDir dir;
    if (dir.write_head_model().empty()) {
        std::fprintf(out, "could not write the head model\n");
        return 1;
    }
    IA_CrowdCnt_createParams params{};
    params.u32ChnlNum = 1;
    params.pcBaseDir = dir.path().c_str();
    params.stPlatform = demo::platform();

    void *h = nullptr;
    if (IA_CrowdCnt_Create(&h, &params) != 0) {
        std::fprintf(out, "analyser create failed\n");
        return 1;
    }
    auto *a = static_cast<IA_CrowdCnt_analyser *>(h);
    int rc = 1;
    if (a->init(a) != 0) {
        std::fprintf(out, "analyser init failed\n");
    } else {
        std::fprintf(out, "analyser ready: %s, model %s/%s\n", IA_CrowdCnt_GetSDKVersion(), dir.path().c_str(),
                     mppsupport::kHeadModelFile);
        rc = analyse(a);
        if (a->deInit(a) != 0) rc = 1;
    }
    if (IA_CrowdCnt_Destroy(a) != 0) rc = 1;

    const uint32_t violations = mppsupport::misuse_reports();
    std::fprintf(out, "media chip: %u misuse reports\n", violations);
    return rc == 0 && violations == 0 ? 0 : 1;
}
