// NNIE model functions on the software chip: sizes and layout, a pass
// through init, forward, conversion and uninit, the head network on a
// generated frame, and the failure paths.

#include "ia_common_nnie.h"
#include "ia_log.h"

#include <gtest/gtest.h>
#include <test_seed.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mpp_standin.h"
#include "mpp_testsupport.h"

namespace {

using iatest::capture_sink;
using iatest::LogLines;
using namespace mppsupport;

// The first call gets no buffer and returns the text's length; one byte more leaves room for the
// terminator. Going back through c_str() cuts the string at that terminator, so no zero byte
// reaches the failure message.
std::string live_report() {
    std::string s(mpp_standin_live_report(nullptr, 0) + 1, '\0');
    mpp_standin_live_report(&s[0], s.size());
    return s.c_str();
}

std::string last_violation() {
    char buf[600];
    mpp_standin_last_violation(buf, sizeof buf);
    return buf;
}

// All log lines since the last call, joined.
std::string logged() {
    // take() empties the store, so a second call sees just what was logged since the first. A test
    // that wants to look for several texts in the same output must keep the returned string, as
    // the layout test does.
    std::string all;
    for (auto &l : LogLines::get().take()) all += l.second;
    return all;
}

MPP_NNIE_NODE_ST node(uint32_t type, uint32_t w, uint32_t h, uint32_t c) { return {type, w, h, c}; }

// Every test starts with a clean chip and captured log lines, and must
// leave no violation and nothing alive on the chip.
class NnieModel : public ::testing::Test {
  protected:
    IA_NNIE_CFG_ST cfg{};
    IA_NNIE_MODEL_ST model{};

    // The sink is installed before the store is emptied, so a line left over from an earlier test
    // cannot satisfy a search in this one. The input capacity of 4 is the default that tests
    // without their own value rely on, for example in their size sums.
    void SetUp() override {
        mpp_standin_reset();
        setLogFunc(capture_sink);
        LogLines::get().take();
        cfg.u32MaxInputNum = 4;
    }
    // Both checks run before the reset, so they judge the chip as the test left it. A test that
    // ends without a successful uninit therefore fails here, even when its own expectations held.
    void TearDown() override {
        EXPECT_EQ(0u, mpp_standin_violations()) << last_violation();
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
        mpp_standin_reset();
        setLogFunc(nullptr);
    }
    int init(const std::vector<uint8_t> &stream, const char *name = "HeadDet") {
        return SVP_NNIE_ModelInit(name, stream.data(), static_cast<uint32_t>(stream.size()), &cfg, &model);
    }
    // The stream is a temporary that is destroyed when this returns, so every test that uses this
    // form also proves that the model does not need the caller's bytes after init.
    int init(const NnieNetwork &net) { return init(nnie_stream(net)); }
    // The offset is in bytes, not in elements, which suits the stride-based sums of the callers.
    static uint8_t *at(const MPP_BLOB_ST &b, uint64_t off = 0) {
        return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(b.virAddr + off));
    }
    // The comparison covers every byte of the record, padding included, which is why z is set with
    // memset instead of an initializer. The code under test has to clear the whole record too;
    // resetting field by field could leave stray padding bytes and fail here.
    bool zeroed() const {
        IA_NNIE_MODEL_ST z;
        std::memset(&z, 0, sizeof z);
        return std::memcmp(&z, &model, sizeof z) == 0;
    }
};


// ---------------------------------------------------------------- Q12

TEST(Q12, ValuesAndRows) {
    // 4096 is 1.0, -2048 is -0.5; a width of 5 writes 5 values a row and
    // leaves the rest of each destination row alone.
    const int32_t src[2][8] = {{4096, -2048, 1, 0, 8192, 77, 77, 77}, {-1, 2048, 4096 * 100, -4096, 6, 77, 77, 77}};
    float dst[2][7];
    // -9 occurs nowhere among the expected results, so an element that still holds it was not
    // written. The 77s in the source do the same job for reads: a converter that ran past the
    // width of 5 would put 77/4096 into columns 5 and 6.
    std::fill(&dst[0][0], &dst[0][0] + 14, -9.0f);
    ASSERT_EQ(0, SVP_NNIE_FixedToFloatQ12(&src[0][0], &dst[0][0], 5, 2, sizeof src[0], sizeof dst[0]));
    // Exact comparison is sound because dividing by 4096 only changes a float's exponent, and
    // these small integers convert without rounding.
    const float want[2][7] = {{1.0f, -0.5f, 1.0f / 4096, 0.0f, 2.0f, -9.0f, -9.0f},
                              {-1.0f / 4096, 0.5f, 100.0f, -1.0f, 6.0f / 4096, -9.0f, -9.0f}};
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 7; ++i) EXPECT_EQ(want[r][i], dst[r][i]) << r << "," << i;
    // Packed rows: the next row starts right after width values.
    float packed[10];
    std::fill(packed, packed + 10, -9.0f);
    // The source stride stays 32 bytes while the destination stride drops to 20, so element 5 is
    // the first value of row 1 (-1) and element 9 its last (6).
    ASSERT_EQ(0, SVP_NNIE_FixedToFloatQ12(&src[0][0], packed, 5, 2, sizeof src[0], 5 * sizeof(float)));
    EXPECT_EQ(-1.0f / 4096, packed[5]);
    EXPECT_EQ(6.0f / 4096, packed[9]);
    // Nothing for empty shapes; null buffers and odd strides are refused.
    EXPECT_EQ(0, SVP_NNIE_FixedToFloatQ12(nullptr, nullptr, 0, 3, 0, 0));
    EXPECT_EQ(0, SVP_NNIE_FixedToFloatQ12(&src[0][0], packed, 4, 0, 32, 16));
    // This is a plain TEST without the fixture, so it installs the sink itself and has to take it
    // out again before it ends.
    setLogFunc(capture_sink);
    LogLines::get().take();
    EXPECT_EQ(-1, SVP_NNIE_FixedToFloatQ12(nullptr, packed, 4, 1, 32, 16));
    // 30 bytes is not a whole number of 4-byte values, so row 1 would start in the middle of an
    // element; the buffers themselves are fine in this call.
    EXPECT_EQ(-1, SVP_NNIE_FixedToFloatQ12(&src[0][0], packed, 4, 1, 30, 16));
    EXPECT_NE(std::string::npos, logged().find("param is error"));
    setLogFunc(nullptr);
    EXPECT_EQ(0, SVP_NNIE_FloatToFixedQ12());
}

// The SIMD row against the plain one, bit for bit, over lengths and offsets.
TEST(Q12, SimdRowMatchesTheReference) {
    std::mt19937 g = testsupport::rng(7);
    std::vector<int32_t> src(64);
    for (int round = 0; round < testsupport::sweep_size(20); ++round) {
        for (auto &v : src) v = static_cast<int32_t>(g());
        // The random values are unlikely to hit the two ends of the range, so they are planted.
        // They sit at indexes 0 and 1, so both are converted with offset 0 and a length of 2 or
        // more, and offset 1 still sees INT32_MAX.
        src[0] = INT32_MIN;
        src[1] = INT32_MAX;
        // Lengths 0 to 37 cover rows shorter than a vector, whole vectors and every leftover count
        // for 4 or 8 lanes. The offsets move the pointers by 0, 4, 8 and 12 bytes, so a row may
        // start at an address that is not aligned to 16.
        for (int n = 0; n <= 37; ++n)
            for (int off = 0; off < 4; ++off) {
                std::vector<float> a(64, 1.5f), b(64, 1.5f);
                ia_q12_row_c(src.data() + off, a.data() + off, n);
                ia_q12_row_simd(src.data() + off, b.data() + off, n);
                // All 64 floats are compared, not just the n converted ones. The highest index in
                // use is 3 + 37 - 1 = 39, so the rest must still hold 1.5 in both arrays, and a
                // vector store past the end of the row shows up as a difference.
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << n << " at " << off;
            }
    }
}

// ---------------------------------------------------------------- layout

TEST_F(NnieModel, StridesAndSizes) {
    // Three differs from the fixture's 4, so the sizes below show that the count is taken from the
    // configuration.
    cfg.u32MaxInputNum = 3;
    ASSERT_EQ(0, init(sample_pattern_network()));
    // 13 x 4 = 52 bytes round up to 64; 13 bytes to 16.
    EXPECT_EQ(64u, model.astDst[0][0].stride);
    EXPECT_EQ(16u, model.astDst[0][1].stride);
    EXPECT_EQ(32u, model.astDst[0][2].stride);
    EXPECT_EQ(32u, model.astSrc[0][0].stride);
    // A blob's size is stride x height x channels x images: 64 x 5 x 3 x 3 = 2880 bytes here.
    // Using the width in place of the stride would give 52 x 5 x 3 x 3 = 2340 and let the blobs
    // overlap.
    EXPECT_EQ(64u * 5 * 3 * 3, model.au32DstBlobSize[0][0]);
    EXPECT_EQ(16u * 4 * 2 * 3, model.au32DstBlobSize[0][1]);
    EXPECT_EQ(32u * 6 * 2 * 3, model.au32SrcBlobSize[0]);
    for (const MPP_BLOB_ST &b : {model.astSrc[0][0], model.astDst[0][0], model.astDst[0][2]}) EXPECT_EQ(3u, b.num);
    EXPECT_EQ(13u, model.astDst[0][0].width);
    EXPECT_EQ(3u, model.astDst[0][0].chn);
    EXPECT_EQ(0, SVP_NNIE_ModelUninit(&model));
    EXPECT_TRUE(zeroed());
}

// Temporary buffer, task buffers of every segment, segment 0's sources,
// then the destinations of segments 0, 1, 2, back to back, with physical
// and virtual addresses at the same offsets.
TEST_F(NnieModel, LayoutOrderAndAddresses) {
    NnieSegment cnn = sample_pattern_network().segs[0], rnn, roi;
    rnn.netType = MPP_NNIE_NET_TYPE_RECURRENT;
    rnn.maxStep = 9;
    rnn.src = {node(MPP_BLOB_TYPE_SEQ_S32, 10, 1, 1)};
    rnn.dst = {node(MPP_BLOB_TYPE_SEQ_S32, 6, 1, 1), node(MPP_BLOB_TYPE_SEQ_S32, 5, 1, 1)};
    roi.netType = MPP_NNIE_NET_TYPE_ROI;
    roi.src = {node(MPP_BLOB_TYPE_S32, 6, 6, 4)};
    roi.dst = {node(MPP_BLOB_TYPE_S32, 3, 2, 1)};
    NnieNetwork net = pattern_network({cnn, rnn, roi});
    // The temporary size is 4144 bytes, a multiple of 16 but not of 4096. The next region is
    // expected right behind it, so any rounding to a page would break the offsets checked below.
    net.tmpBufSize = 4096 + 48;
    // Both arrays need one entry for each of the 4 inputs. The model records their addresses, not
    // copies, as the stepAddr checks show, so they have to outlive it; here they are locals of the
    // test and uninit comes before they go.
    const uint32_t srcSteps[4] = {2, 7, 1, 4}, dstSteps[4] = {2, 7, 1, 4};
    cfg.u32MaxRoiNum = 5;
    cfg.u32MaxBboxNum = 3;
    // The first index is the segment and the second picks the side: 0 for the source steps, 1 for
    // the destination steps. The two arrays hold equal numbers but have different addresses, so a
    // mix-up of the sides is noticed.
    cfg.au64StepVirAddr[1][0] = reinterpret_cast<uintptr_t>(srcSteps);
    cfg.au64StepVirAddr[1][1] = reinterpret_cast<uintptr_t>(dstSteps);
    cfg.au32NnieCoreId[1] = 1;
    ASSERT_EQ(0, init(net));
    const MPP_MEM_INFO_ST &blk = model.stTaskBlobBuf;
    uint64_t off = 0;
    // off is a running cursor: each call checks one region at the cursor and then moves it by that
    // region's size. The order of the calls is thus the expected order in the block, and one
    // region of the wrong size makes all later ones fail as well.
    auto expect_at = [&](uint64_t phys, uint64_t virt, uint32_t size, const char *what) {
        EXPECT_EQ(blk.phyAddr + off, phys) << what;
        EXPECT_EQ(blk.virAddr + off, virt) << what;
        off += size;
    };
    expect_at(model.stTmpBuf.phyAddr, model.stTmpBuf.virAddr, model.stTmpBuf.size, "temporary");
    EXPECT_EQ(4096u + 48, model.stTmpBuf.size);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(model.au32TaskBufSize[s], model.astTaskBuf[s].size);
        expect_at(model.astTaskBuf[s].phyAddr, model.astTaskBuf[s].virAddr, model.au32TaskBufSize[s], "task");
    }
    expect_at(model.astSrc[0][0].phyAddr, model.astSrc[0][0].virAddr, model.au32SrcBlobSize[0], "source");
    const uint32_t dstNum[3] = {3, 2, 1};
    for (int s = 0; s < 3; ++s)
        for (uint32_t i = 0; i < dstNum[s]; ++i)
            expect_at(model.astDst[s][i].phyAddr, model.astDst[s][i].virAddr, model.au32DstBlobSize[s][i], "dst");
    // The cursor ends exactly at the block's size, so there is neither a gap between the regions
    // nor unused space at the end.
    EXPECT_EQ(blk.size, off);
    // Only segment 0's sources live in the block.
    EXPECT_EQ(0u, model.astSrc[1][0].phyAddr);
    EXPECT_EQ(0u, model.astSrc[2][0].phyAddr);
    // Recurrent blobs: sequences of T = 2 + 7 + 1 + 4 steps.
    const MPP_BLOB_ST &seq = model.astDst[1][0];
    EXPECT_EQ(MPP_BLOB_TYPE_SEQ_S32, seq.type);
    EXPECT_EQ(6u, seq.dim);
    EXPECT_EQ(4u, seq.num);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(dstSteps), seq.stepAddr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(srcSteps), model.astSrc[1][0].stepAddr);
    // A sequence blob is sized by the total number of steps, not by images x longest sequence: 6
    // values take 24 bytes, rounded up to a stride of 32, and 14 steps make 448 bytes.
    EXPECT_EQ(14u * 32, model.au32DstBlobSize[1][0]);
    // ROI destinations hold inputs x ROIs images, and are sized for them.
    EXPECT_EQ(20u, model.astDst[2][0].num);
    // 4 inputs x 5 ROIs give 20 images; a row of 3 values is 12 bytes, rounded up to 16, so the
    // blob takes 16 x 2 x 1 x 20 = 640 bytes.
    EXPECT_EQ(16u * 2 * 1 * 20, model.au32DstBlobSize[2][0]);
    // Controls: forward controls for CNN and recurrent, a box control for ROI.
    const MPP_NNIE_FORWARD_CTRL_ST &c1 = model.astForwardCtrl[1];
    EXPECT_EQ(1u, c1.segIndex);
    // The core comes from the configuration's entry for this segment, which was set to 1 above.
    EXPECT_EQ(1u, c1.coreId);
    EXPECT_EQ(1u, c1.srcNum);
    EXPECT_EQ(2u, c1.dstNum);
    // The control carries its own copies of the buffer descriptors, so their addresses have to
    // match the regions placed in the block.
    EXPECT_EQ(model.stTmpBuf.phyAddr, c1.tmpBuf.phyAddr);
    EXPECT_EQ(model.astTaskBuf[1].phyAddr, c1.taskBuf.phyAddr);
    const MPP_NNIE_FORWARD_WITHBBOX_CTRL_ST &c2 = model.astForwardWithBboxCtrl[2];
    EXPECT_EQ(2u, c2.segIndex);
    // The proposal count is 1 although 5 ROIs and 3 boxes were configured: those limits go into
    // sizes, not into this field.
    EXPECT_EQ(1u, c2.proposalNum);
    EXPECT_EQ(model.astTaskBuf[2].size, c2.taskBuf.size);
    // The log names the model's shape.
    std::string log = logged();
    for (const char *text : {"nnieModel.enRunMode(0:Chip/1:PC):0", "nnieModel.u32TmpBufSize:4144",
                             "nnieModel.u32NetSegNum:3", "nnieModel.astSeg[1].enNetType:2", "au32TaskBufSize[Seg2]",
                             "TotalBuffSize", "modelBuffer: PhyAddr:", "TotalBuffer: PhyAddr:"})
        EXPECT_NE(std::string::npos, log.find(text)) << text;
    EXPECT_EQ(0, SVP_NNIE_ModelUninit(&model));
}

// The second form splits the work in two: the init loads the model and works out sizes, and a
// separate call allocates the block and places the blobs. The one-step model serves as the
// reference, so both are alive at once and both have to be released.
TEST_F(NnieModel, SecondFormLaysOutTheSameBlock) {
    cfg.u32MaxInputNum = 2;
    const std::vector<uint8_t> stream = nnie_stream(sample_pattern_network());
    ASSERT_EQ(0, init(stream));
    IA_NNIE_MODEL_V2_ST v2{};
    // The runtime record has to start out zeroed, because a record that already holds a block is
    // refused, as the repeated call below shows.
    IA_NNIE_RUNTIME_BUF_ST rt{};
    ASSERT_EQ(0, SVP_NNIE_ModelInit_V2("Crowd_Density", stream.data(), uint32_t(stream.size()), &cfg, &v2));
    EXPECT_EQ(model.stTaskBlobBuf.size, v2.u32TotalSize);
    EXPECT_EQ(0, std::memcmp(model.au32DstBlobSize, v2.au32DstBlobSize, sizeof v2.au32DstBlobSize));
    IA_NNIE_CFG_ST other = cfg;
    // The offsets in v2 were worked out for 2 inputs. With 3, every blob would need more room than
    // was reserved, so the call has to refuse before it allocates; a block made here would turn up
    // as alive in TearDown.
    other.u32MaxInputNum = 3;
    EXPECT_EQ(-1, SVP_NNIE_ModelCallocRuntimeBuf("rt", &v2, &other, &rt));
    EXPECT_NE(std::string::npos, logged().find("differs from the one the model was sized for"));
    EXPECT_EQ(-1, SVP_NNIE_ModelCallocRuntimeBuf("rt", &v2, &cfg, nullptr));
    ASSERT_EQ(0, SVP_NNIE_ModelCallocRuntimeBuf("rt", &v2, &cfg, &rt));
    EXPECT_EQ(-1, SVP_NNIE_ModelCallocRuntimeBuf("rt", &v2, &cfg, &rt));  // in use
    // The two blocks lie at different addresses, so only distances from each block's own start can
    // be compared.
    auto rel = [](uint64_t a, uint64_t base) { return a - base; };
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rel(model.astDst[0][i].phyAddr, model.stTaskBlobBuf.phyAddr),
                  rel(rt.astDst[0][i].phyAddr, rt.stTaskBlobBuf.phyAddr));
        EXPECT_EQ(rel(rt.astDst[0][i].virAddr, rt.stTaskBlobBuf.virAddr),
                  rel(rt.astDst[0][i].phyAddr, rt.stTaskBlobBuf.phyAddr));
        EXPECT_EQ(model.astDst[0][i].stride, rt.astDst[0][i].stride);
    }
    EXPECT_EQ(rel(model.astSrc[0][0].phyAddr, model.stTaskBlobBuf.phyAddr),
              rel(rt.astSrc[0][0].phyAddr, rt.stTaskBlobBuf.phyAddr));
    // Release runs in the reverse order of creation: first the block made from v2, then v2 itself.
    EXPECT_EQ(0, SVP_NNIE_ModelReleaseRuntimeBuf(&rt));
    EXPECT_EQ(0, SVP_NNIE_ModelUninit_V2(&v2));
    EXPECT_EQ(0, SVP_NNIE_ModelUninit(&model));
    EXPECT_EQ(-1, SVP_NNIE_ModelReleaseRuntimeBuf(nullptr));
    EXPECT_EQ(-1, SVP_NNIE_ModelUninit_V2(nullptr));
}

// ---------------------------------------------------------------- passes

// A pattern network through init, forward, conversion and uninit: every
// converted value is the one the engine wrote for its image, node,
// channel, row and column.
TEST_F(NnieModel, PatternPassThroughInitForwardConversionAndUninit) {
    ASSERT_EQ(0, init(sample_pattern_network()));
    // The batch is smaller than the capacity of 4, so the pass has to follow the blob's num field
    // and not the number the buffers were sized for.
    const uint32_t batch = 3;
    model.astSrc[0][0].num = batch;
    std::memset(at(model.astSrc[0][0]), 9, model.au32SrcBlobSize[0]);
    // The block is cached memory and the engine reads by physical address, so bytes written by the
    // CPU must be flushed before the forward call; otherwise the engine could read old contents.
    ASSERT_EQ(0, HI_MPI_SYS_MmzFlushCache(model.astSrc[0][0].phyAddr, at(model.astSrc[0][0]),
                                          model.au32SrcBlobSize[0]));
    ASSERT_EQ(0, IA_NNIE_FORWARD(&model, IA_NNIE_OUT_LOG));
    for (uint32_t j = 0; j < 3; ++j) {
        const MPP_BLOB_ST &b = model.astDst[0][j];
        // Only S32 blobs hold Q12 values; the converter would read any other element type wrongly.
        if (b.type != MPP_BLOB_TYPE_S32) continue;
        for (uint32_t n = 0; n < batch; ++n) {
            std::vector<float> out(size_t{b.width} * b.height * b.chn, -1.0f);
            // Images follow each other at stride x height x channels bytes. For node 0 that is 64
            // x 5 x 3 = 960, so image 2 starts at byte 1920.
            const uint64_t image = uint64_t{n} * b.stride * b.height * b.chn;
            // Channels lie one after another with the same stride, so a single call handles them
            // all as height x channels rows: 15 rows of 13 values for node 0. The output is
            // packed, which gives the index (c x height + y) x width + x used below.
            ASSERT_EQ(0, SVP_NNIE_FixedToFloatQ12(reinterpret_cast<const int32_t *>(at(b, image)), out.data(),
                                                  int(b.width), int(b.height * b.chn), b.stride, b.width * 4));
            // Mismatches are counted and checked once per image, so a wrong layout gives one
            // message instead of hundreds.
            uint32_t bad = 0;
            for (uint32_t c = 0; c < b.chn; ++c)
                for (uint32_t y = 0; y < b.height; ++y)
                    for (uint32_t x = 0; x < b.width; ++x)
                        bad += out[(size_t{c} * b.height + y) * b.width + x] !=
                               float(mpp_nnie_pattern_value(n, j, c, y, x)) / 4096;
            EXPECT_EQ(0u, bad) << "node " << j << " image " << n;
        }
    }
    mpp_standin_counters k;
    mpp_standin_get_counters(&k);
    EXPECT_EQ(batch, k.nnieImages);
    EXPECT_EQ(0, SVP_NNIE_ModelUninit(&model));
    EXPECT_TRUE(zeroed());
    EXPECT_EQ(0, SVP_NNIE_ModelUninit(&model));  // an empty record has nothing to release
}

TEST_F(NnieModel, HeadNetworkFindsTheDisksOfAGeneratedFrame) {
    cfg.u32MaxInputNum = 2;
    ASSERT_EQ(0, init(head_network()));
    const MPP_BLOB_ST &in = model.astSrc[0][0];
    // The stride equals the width of 960, so rows have no padding.
    ASSERT_EQ(960u, in.stride);
    // Image 1 of the batch lies at stride x height x 3 / 2.
    const std::vector<Disk> disks = {{120, 90, 7}, {500, 260, 22}, {800, 400, 55}};
    for (uint32_t n = 0; n < 2; ++n) {
        uint8_t *y = at(in, uint64_t{n} * in.stride * in.height * 3 / 2);
        // Both images start as plain grey, and image 0 stays that way as the negative case. Image
        // 1 is then given the background luma with a height of 500 instead of the full 544, so its
        // lowest rows differ from the background; the disk centres, at y = 400 at most, lie well
        // above that border.
        fill_nv21(y, in.width, in.height, in.stride, 127, 128);
        if (n == 1) {
            fill_nv21(y, in.width, 500, in.stride, Nv21Frame::kBackground, 128);
            draw_disks(y, in.width, in.height, in.stride, disks, Nv21Frame::kDiskLuma);
        }
    }
    ASSERT_EQ(0, HI_MPI_SYS_MmzFlushCache(in.phyAddr, at(in), model.au32SrcBlobSize[0]));
    model.astSrc[0][0].num = 2;
    ASSERT_EQ(0, IA_NNIE_FORWARD(&model, IA_NNIE_OUT_LOG));
    std::vector<std::vector<float>> nodes(3);
    for (uint32_t n = 0; n < 2; ++n) {
        std::vector<std::pair<double, double>> centres;
        for (uint32_t j = 0; j < 3; ++j) {
            const MPP_BLOB_ST &b = model.astDst[0][j];
            std::vector<float> &f = nodes[j];
            // 18 channels are 3 anchors of 6 values each. The buffers are kept from image to
            // image, and assign sets both size and contents anew.
            f.assign(size_t{b.width} * b.height * 18, 0);
            ASSERT_EQ(0, SVP_NNIE_FixedToFloatQ12(
                             reinterpret_cast<const int32_t *>(at(b, uint64_t{n} * b.stride * b.height * 18)),
                             f.data(), int(b.width), int(b.height * 18), b.stride, b.width * 4));
            const size_t plane = size_t{b.width} * b.height;
            for (uint32_t a = 0; a < 3; ++a)
                for (size_t i = 0; i < plane; ++i) {
                    // Channels are stored as whole planes, so value k of anchor a for cell i is at
                    // (a x 6 + k) x plane + i. For a = 2 and k = 4 that is channel 16.
                    float obj = f[(a * 6 + 4) * plane + i];
                    if (obj <= 0) {
                        // This network answers with exactly 8 or -8 and nothing between. In Q12
                        // these are 32768 and -32768, which convert without rounding, so they can
                        // be compared for equality.
                        EXPECT_EQ(-8.0f, obj);
                        continue;
                    }
                    EXPECT_EQ(8.0f, obj);
                    EXPECT_EQ(8.0f, f[(a * 6 + 5) * plane + i]);
                    double tx = f[(a * 6) * plane + i], ty = f[(a * 6 + 1) * plane + i];
                    // The logistic function turns the raw offset into a position between 0 and 1
                    // inside the cell, and the cell's size scales it to pixels. With tx = 0 the
                    // result is the middle of the cell: in a node 60 cells wide, column 7 would
                    // give 7.5 x 16 = 120. The row number i / b.width is an integer division, done
                    // before the fraction is added.
                    centres.push_back({(i % b.width + 1 / (1 + std::exp(-tx))) * (960.0 / b.width),
                                       (i / b.width + 1 / (1 + std::exp(-ty))) * (544.0 / b.height)});
                }
        }
        // Centres from all three nodes and all anchors are collected first, so a disk reported by
        // two nodes or by two neighbouring cells makes the count too high. This has to be an
        // assertion on the exact count, because the search below only proves that each disk has
        // some centre near it.
        ASSERT_EQ(n == 1 ? disks.size() : 0u, centres.size()) << "image " << n;  // grey is not a disk
        for (const Disk &d : n == 1 ? disks : std::vector<Disk>{})
            EXPECT_TRUE(std::any_of(centres.begin(), centres.end(), [&](auto &c) {
                return std::fabs(c.first - d.cx) < 1 && std::fabs(c.second - d.cy) < 1;
            })) << d.cx << "," << d.cy;
    }
    EXPECT_EQ(0, SVP_NNIE_ModelUninit(&model));
}

// ---------------------------------------------------------------- failures

// Each case fails one step of the init; everything made so far is released
// and the record is left zeroed.
TEST_F(NnieModel, FailedInitReleasesEverything) {
    const std::vector<uint8_t> good = nnie_stream(sample_pattern_network());
    std::vector<uint8_t> garbage = good;
    // One bit is flipped and the length stays the same, so the argument checks let the stream
    // through and the load itself has to refuse it.
    garbage[60] ^= 0x40;
    NnieSegment rnn;
    rnn.netType = MPP_NNIE_NET_TYPE_RECURRENT;
    rnn.maxStep = 3;
    rnn.src = rnn.dst = {node(MPP_BLOB_TYPE_SEQ_S32, 8, 1, 1)};
    const std::vector<uint8_t> recurrent = nnie_stream(pattern_network({rnn}));
    // A row takes 16384 x 4 = 65536 bytes, one image 256 MiB, and the five nodes together 5 GiB.
    // Each blob still fits a 32-bit size but their sum does not, so a 32-bit total would wrap
    // round to 1 GiB and look acceptable.
    NnieSegment huge;
    huge.src = {node(MPP_BLOB_TYPE_U8, 16, 16, 1)};
    huge.dst.assign(5, node(MPP_BLOB_TYPE_S32, 16384, 4096, 1));  // 1 GiB each for 4 images
    const std::vector<uint8_t> tooBig = nnie_stream(pattern_network({huge}));
    struct Case {
        const char *name;
        // MPP_STANDIN_OP_COUNT marks a case without an injected failure, where the input itself
        // has to be refused.
        mpp_standin_op op;
        uint32_t nth;
        const std::vector<uint8_t> *stream;
        const char *message;
    };
    // The nth numbers follow the order of the steps in the init: the first allocation and flush
    // belong to the model copy, the second to the task and blob block. An extra allocation or
    // flush in the init would shift these numbers and move a failure to another step.
    const Case cases[] = {
        {"model copy", MPP_STANDIN_OP_MMZ_ALLOC, 1, &good, "HI_MPI_SYS_MmzAlloc_Cached is error."},
        {"model flush", MPP_STANDIN_OP_FLUSH_CACHE, 1, &good, "HI_MPI_SYS_MmzFlushCache is error."},
        {"load", MPP_STANDIN_OP_NNIE_LOAD, 1, &good, "HI_MPI_SVP_NNIE_LoadModel is error.s32Ret:"},
        {"garbage", MPP_STANDIN_OP_COUNT, 0, &garbage, "HI_MPI_SVP_NNIE_LoadModel is error."},
        {"task sizes", MPP_STANDIN_OP_NNIE_TSK_BUF, 1, &good, "HI_MPI_SVP_NNIE_GetTskBufSize is error."},
        {"no step arrays", MPP_STANDIN_OP_COUNT, 0, &recurrent, "recurrent but has no step arrays"},
        {"too big", MPP_STANDIN_OP_COUNT, 0, &tooBig, "do not fit one block"},
        {"block", MPP_STANDIN_OP_MMZ_ALLOC, 2, &good, "HI_MPI_SYS_MmzAlloc_Cached is error."},
        {"block flush", MPP_STANDIN_OP_FLUSH_CACHE, 2, &good, "HI_MPI_SYS_MmzFlushCache is error."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.op != MPP_STANDIN_OP_COUNT) mpp_standin_fail_nth(c.op, c.nth);
        // The record is filled with junk so that a zeroed result can only come from the init
        // itself. It also shows that the failure path does not take old field values for blocks or
        // models to release.
        std::memset(&model, 0xA5, sizeof model);
        EXPECT_EQ(-1, init(*c.stream));
        EXPECT_TRUE(zeroed());
        EXPECT_NE(std::string::npos, logged().find(c.message));
        // Checked in each round and before the reset, so that a leak is reported under the case
        // that caused it.
        EXPECT_EQ(0u, mpp_standin_get_live(nullptr)) << live_report();
        mpp_standin_reset();
    }
    // Arguments.
    const uint8_t byte = 0;
    EXPECT_EQ(-1, SVP_NNIE_ModelInit(nullptr, &byte, 1, &cfg, &model));
    EXPECT_EQ(-1, SVP_NNIE_ModelInit("x", nullptr, 1, &cfg, &model));
    EXPECT_EQ(-1, SVP_NNIE_ModelInit("x", &byte, 0, &cfg, &model));
    EXPECT_EQ(-1, SVP_NNIE_ModelInit("x", &byte, 1, nullptr, &model));
    EXPECT_EQ(-1, SVP_NNIE_ModelInit("x", &byte, 1, &cfg, nullptr));
    cfg.u32MaxInputNum = 0;
    EXPECT_EQ(-1, init(good));
    EXPECT_NE(std::string::npos, logged().find("param is error."));
    // A null record is an error, whereas a zeroed one is accepted with 0, as the pattern test
    // shows.
    EXPECT_EQ(-1, SVP_NNIE_ModelUninit(nullptr));
}

// A failing free does not stop the uninit: the other block is freed, -1
// is returned, and a second call frees the rest.
TEST_F(NnieModel, UninitGoesOnPastAFailedFree) {
    ASSERT_EQ(0, init(sample_pattern_network()));
    mpp_standin_fail_nth(MPP_STANDIN_OP_MMZ_FREE, 1);
    EXPECT_EQ(-1, SVP_NNIE_ModelUninit(&model));
    EXPECT_NE(std::string::npos, logged().find("HI_MPI_SYS_MmzFree is error."));
    mpp_standin_live live;
    mpp_standin_get_live(&live);
    // Init makes two blocks, the model copy and the block for tasks and blobs. One free failed, so
    // one is left, while the model itself is already unloaded.
    EXPECT_EQ(1u, live.mmzBlocks);
    EXPECT_EQ(0u, live.models);
    EXPECT_EQ(-1, IA_NNIE_FORWARD(&model, IA_NNIE_OUT_LOG));  // unloaded: no pass
    EXPECT_NE(std::string::npos, logged().find("not loaded"));
    EXPECT_EQ(0, SVP_NNIE_ModelUninit(&model));
    EXPECT_TRUE(zeroed());
}

// A failed unload keeps both blocks (the engine may still use them) and
// takes no pass; the next uninit tries again.
TEST_F(NnieModel, FailedUnloadKeepsTheBlocks) {
    ASSERT_EQ(0, init(sample_pattern_network()));
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_UNLOAD, 1);
    EXPECT_EQ(-1, SVP_NNIE_ModelUninit(&model));
    EXPECT_NE(std::string::npos, logged().find("HI_MPI_SVP_NNIE_UnloadModel is error."));
    mpp_standin_live live;
    mpp_standin_get_live(&live);
    // Unloading comes before the frees, so when it fails neither block has been touched and the
    // model still counts as loaded.
    EXPECT_EQ(2u, live.mmzBlocks);
    EXPECT_EQ(1u, live.models);
    EXPECT_EQ(-1, IA_NNIE_FORWARD(&model, IA_NNIE_OUT_LOG));
    // The injected failure hits only the first unload, so this second attempt goes through and
    // leaves the chip empty for TearDown.
    EXPECT_EQ(0, SVP_NNIE_ModelUninit(&model));
}

// Forward-and-poll: busy answers are waited out with a rate-limited line;
// each caller's messages go to its own channel with its own name.
TEST_F(NnieModel, ForwardWaitsOutBusyAnswersAndReportsThroughTheCallersChannel) {
    ASSERT_EQ(0, init(sample_pattern_network()));
    model.astSrc[0][0].num = 1;
    mpp_standin_set_nnie_busy(20);
    ASSERT_EQ(0, IA_NNIE_FORWARD(&model, IA_NNIE_OUT_LOG));
    // The single lines are needed for counting, so the store is read directly instead of through
    // logged(), which joins them.
    auto lines = LogLines::get().take();
    size_t busy = std::count_if(lines.begin(), lines.end(), [](auto &l) {
        return l.second == "HI_MPI_SVP_NNIE_Query Query timeout!\n";
    });
    EXPECT_GE(busy, 1u);
    // One line for each busy answer would give 20; fewer shows that the limit works, while the
    // counter below confirms that all 20 answers were really polled.
    EXPECT_LT(busy, 20u);
    mpp_standin_counters k;
    mpp_standin_get_counters(&k);
    EXPECT_EQ(20u, k.nnieBusyAnswers);

    struct Case {
        mpp_standin_op op;
        const char *message;
    };
    // TestBody is the name of the method that TEST_F generates around this code, so finding it in
    // a message proves that the caller's function name is reported and not that of the library
    // function. The last case fails the flush that follows a finished pass, before the CPU reads
    // the outputs.
    const Case cases[] = {
        {MPP_STANDIN_OP_NNIE_FORWARD, "call hi_mpi_svp_nnie_forward failed, ret:a0338011\n"},
        {MPP_STANDIN_OP_NNIE_QUERY, "[TestBody|"},
        {MPP_STANDIN_OP_FLUSH_CACHE, "HI_MPI_SYS_MmzFlushCache of output 0 failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        for (IA_NNIE_OUTPUT_E out : {IA_NNIE_OUT_LOG, IA_NNIE_OUT_STDOUT}) {
            // The reset drops the injected failure of the round before but leaves the loaded model
            // usable, which the final pass of this test depends on.
            mpp_standin_reset();
            mpp_standin_fail_nth(c.op, 1);
            // Standard output is captured in the log rounds too, because the check at the end of
            // each round demands that the channel not chosen stays empty. The capture has to be
            // ended before the next round starts another.
            testing::internal::CaptureStdout();
            EXPECT_EQ(-1, IA_NNIE_FORWARD(&model, out));
            std::string printed = testing::internal::GetCapturedStdout(), log = logged();
            const std::string &where = out == IA_NNIE_OUT_STDOUT ? printed : log;
            EXPECT_NE(std::string::npos, where.find(c.message)) << where;
            EXPECT_EQ("", out == IA_NNIE_OUT_STDOUT ? log : printed);
        }
    }
    mpp_standin_reset();
    ASSERT_EQ(0, IA_NNIE_FORWARD(&model, IA_NNIE_OUT_STDOUT));  // still usable
    EXPECT_EQ(0, SVP_NNIE_ModelUninit(&model));
}

// The one test of the poll bound (it waits the bound out): the batch fails,
// the model keeps its blocks and takes no new pass until the engine lets
// the old one go.
TEST_F(NnieModel, PollBoundFailsTheBatchAndHoldsTheModel) {
    ASSERT_EQ(0, init(sample_pattern_network()));
    model.astSrc[0][0].num = 1;
    // So many busy answers cannot be used up within the time limit, so the pass can end only
    // through the bound.
    mpp_standin_set_nnie_busy(UINT32_MAX);
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, IA_NNIE_FORWARD(&model, IA_NNIE_OUT_STDOUT));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("still busy after 3000 ms")) << printed;
    size_t lines = 0;
    // Each search starts one character after the last hit, so every occurrence is counted once.
    for (size_t p = printed.find("Query timeout!"); p != std::string::npos; p = printed.find("Query timeout!", p + 1))
        ++lines;
    EXPECT_GE(lines, 2u);   // one every half second
    // Three seconds at one line every half second make about 6 lines; the range from 2 to 12
    // leaves room for a slow or busy machine.
    EXPECT_LE(lines, 12u);
    EXPECT_EQ(-1, IA_NNIE_FORWARD(&model, IA_NNIE_OUT_LOG));
    EXPECT_NE(std::string::npos, logged().find("may still be running"));
    // The task still counts as running and may use the buffers, so uninit refuses and both blocks
    // and the task stay alive.
    EXPECT_EQ(-1, SVP_NNIE_ModelUninit(&model));
    mpp_standin_live live;
    mpp_standin_get_live(&live);
    EXPECT_EQ(2u, live.mmzBlocks);
    EXPECT_EQ(1u, live.nnieTasks);
    mpp_standin_set_nnie_busy(0);  // the engine finishes
    // With no busy answers left, uninit finds the old task finished and can release everything
    // without another forward call.
    EXPECT_EQ(0, SVP_NNIE_ModelUninit(&model));
}

}  // namespace
