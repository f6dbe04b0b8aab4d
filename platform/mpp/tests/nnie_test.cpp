// NNIE engine: the model stream parser, loading, task-buffer sizes, the
// checks of a forward pass, the reference computations and the test
// controls.

#include "nnie_test_util.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "test_seed.h"

using namespace nnietest;

namespace {

// In these tests this code answers a malformed stream or a bad argument, while kSys answers an
// injected failure.
constexpr int32_t kIllegal = MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_ILLEGAL_PARAM);
constexpr int32_t kSys = MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_SYS);

// Inherits the clean start and the final checks of Mpp, so a test that provokes a violation must
// consume it with expect_violation or fail in TearDown.
class Nnie : public Mpp {};

// Shorthand for the tables below. The arguments are the type, then width, height and channels, in
// the order of the struct's members.
MPP_NNIE_NODE_ST node(uint32_t type, uint32_t w, uint32_t h, uint32_t c) { return {type, w, h, c}; }


// ------------------------------------------------------------------ stream

TEST_F(Nnie, LoadFillsTheRecordFromTheStream) {
    // The CNN segment is borrowed from the sample network. The other two are built by hand so that
    // one stream carries all three net types.
    NnieSegment cnn = sample_pattern_network().segs[0], rnn, roi;
    rnn.netType = MPP_NNIE_NET_TYPE_RECURRENT;
    rnn.maxStep = 7;
    rnn.src = {node(MPP_BLOB_TYPE_SEQ_S32, 10, 1, 1)};
    rnn.dst = {node(MPP_BLOB_TYPE_SEQ_S32, 6, 1, 1)};
    roi.netType = MPP_NNIE_NET_TYPE_ROI;
    roi.src = {node(MPP_BLOB_TYPE_S32, 4, 4, 8), node(MPP_BLOB_TYPE_S32, 4, 1, 1)};
    roi.dst = {node(MPP_BLOB_TYPE_S32, 2, 1, 1)};
    NnieNetwork net = pattern_network({cnn, rnn, roi});
    net.tmpBufSize = 1024;
    Model m(net);
    ASSERT_EQ(0, m.rc);
    // The record refers to the media block holding the stream instead of a private copy, so that
    // block has to stay allocated while the model is loaded.
    EXPECT_EQ(m.copy->phys, m.rec.modelMem.phyAddr);
    EXPECT_EQ(MPP_NNIE_RUN_MODE_CHIP, m.rec.enRunMode);
    EXPECT_EQ(1024u, m.rec.u32TmpBufSize);
    ASSERT_EQ(3u, m.rec.u32NetSegNum);
    EXPECT_EQ(MPP_NNIE_NET_TYPE_RECURRENT, m.rec.astSeg[1].netType);
    EXPECT_EQ(MPP_NNIE_NET_TYPE_ROI, m.rec.astSeg[2].netType);
    EXPECT_EQ(2u, m.rec.astSeg[2].srcNum);
    // The sample's second output is a byte blob of 13 x 4 x 2. Checking a node other than the
    // first also covers its position in the record.
    const MPP_NNIE_NODE_ST &d = m.rec.astSeg[0].dstNode[1];
    EXPECT_EQ(MPP_BLOB_TYPE_U8, d.type);
    EXPECT_EQ(13u, d.width);
    EXPECT_EQ(4u, d.height);
    EXPECT_EQ(2u, d.chn);
    EXPECT_EQ(1u, counters().nnieLoads);
    mpp_standin_live live;
    mpp_standin_get_live(&live);
    EXPECT_EQ(1u, live.models);
    EXPECT_NE(std::string::npos, live_report().find("nnie model 'pattern'"));
}

// Each case changes a valid network or its bytes; the load must fail
// cleanly, loading nothing.
TEST_F(Nnie, MalformedStreamsAreRefused) {
    using Edit = std::function<void(NnieNetwork &)>;
    using Patch = std::function<void(std::vector<uint8_t> &)>;
    // The explicit return type matters: plain auto would return a copy, and the edits would be
    // lost.
    auto seg0 = [](NnieNetwork &n) -> NnieSegment & { return n.segs[0]; };
    // edit changes the network before it is serialised, patch changes the bytes afterwards, and a
    // null function is skipped. seal redoes the stream's bookkeeping so that the parser reaches
    // the intended check. The length word and checksum cases leave it off, since sealing would
    // repair the very damage they test.
    struct Case {
        const char *name;
        Edit edit;
        Patch patch;  // applied to the bytes, then the stream is sealed again
        bool seal;
    };
    // Many cases sit just past a bound, such as 17 nodes, height 16385 or 4097 channels. "image
    // too big" instead uses 16384 x 16384 x 4096, so it is aimed at the product: with 4-byte
    // elements that is 2^42 bytes.
    const Case cases[] = {
        {"bad magic", nullptr, [](auto &b) { b[0] = 'X'; }, true},
        {"version 2", nullptr, [](auto &b) { b[8] = 2; }, true},
        {"length word", nullptr, [](auto &b) { b[12]++; }, false},
        {"checksum", nullptr, [](auto &b) { b.back() ^= 1; }, false},
        {"truncated", nullptr, [](auto &b) { b.resize(b.size() - 4); }, true},
        {"trailing bytes", nullptr, [](auto &b) { b.insert(b.end(), 4, 0); }, true},
        {"header only", nullptr, [](auto &b) { b.resize(MPP_NNIE_STREAM_HEADER_BYTES - 1); }, true},
        {"too long", nullptr, [](auto &b) { b.resize(MPP_NNIE_STREAM_MAX_BYTES + 1); }, true},
        {"name not terminated", nullptr, [](auto &b) { std::memset(&b[32], 'a', 16); }, true},
        {"pc run mode", [](auto &n) { n.runMode = 1; }, nullptr, false},
        {"tmp not a multiple of 16", [](auto &n) { n.tmpBufSize = 1000; }, nullptr, false},
        {"tmp too big", [](auto &n) { n.tmpBufSize = MPP_NNIE_STREAM_MAX_TMP_BYTES + 16; }, nullptr, false},
        {"no segment", [](auto &n) { n.segs.clear(); }, nullptr, false},
        {"nine segments", [](auto &n) { n.segs.resize(9, n.segs[0]); }, nullptr, false},
        {"unknown network", [](auto &n) { n.name = "yolo"; }, nullptr, false},
        {"17 parameters", [](auto &n) { n.params.resize(17); }, nullptr, false},
        {"no source node", [&](auto &n) { seg0(n).src.clear(); }, nullptr, false},
        {"17 destination nodes", [&](auto &n) { seg0(n).dst.resize(17, seg0(n).dst[0]); }, nullptr, false},
        {"net type 3", [&](auto &n) { seg0(n).netType = 3; }, nullptr, false},
        {"blob type 6", [&](auto &n) { seg0(n).dst[0].type = 6; }, nullptr, false},
        {"width 0", [&](auto &n) { seg0(n).dst[0].width = 0; }, nullptr, false},
        {"height 16385", [&](auto &n) { seg0(n).dst[0].height = 16385; }, nullptr, false},
        {"4097 channels", [&](auto &n) { seg0(n).dst[0].chn = 4097; }, nullptr, false},
        {"image too big", [&](auto &n) { seg0(n).dst[0] = node(MPP_BLOB_TYPE_S32, 16384, 16384, 4096); }, nullptr,
         false},
        {"steps in a CNN segment", [&](auto &n) { seg0(n).maxStep = 4; }, nullptr, false},
        {"sequence blob in a CNN segment", [&](auto &n) { seg0(n).dst[0] = node(MPP_BLOB_TYPE_SEQ_S32, 8, 1, 1); },
         nullptr, false},
        {"recurrent segment of images", [&](auto &n) { seg0(n).netType = MPP_NNIE_NET_TYPE_RECURRENT,
                                                        seg0(n).maxStep = 4; },
         nullptr, false},
        {"recurrent segment without steps",
         [&](auto &n) {
             // The blobs are well-formed sequences, which leaves the step count of 0 as the thing
             // to refuse.
             seg0(n) = NnieSegment{MPP_NNIE_NET_TYPE_RECURRENT, 0, {node(MPP_BLOB_TYPE_SEQ_S32, 8, 1, 1)},
                                   {node(MPP_BLOB_TYPE_SEQ_S32, 8, 1, 1)}};
         },
         nullptr, false},
        {"tall sequence blob",
         [&](auto &n) {
             // Here the step count is valid and only the source has height 2; the destination
             // keeps height 1.
             seg0(n) = NnieSegment{MPP_NNIE_NET_TYPE_RECURRENT, 3, {node(MPP_BLOB_TYPE_SEQ_S32, 8, 2, 1)},
                                   {node(MPP_BLOB_TYPE_SEQ_S32, 8, 1, 1)}};
         },
         nullptr, false},
        {"frame as output", [&](auto &n) { seg0(n).dst[0] = node(MPP_BLOB_TYPE_YVU420SP, 16, 16, 3); }, nullptr,
         false},
        {"frame of odd height", [&](auto &n) { seg0(n).src[0] = node(MPP_BLOB_TYPE_YVU420SP, 16, 15, 3); }, nullptr,
         false},
        {"frame of 1 channel", [&](auto &n) { seg0(n).src[0] = node(MPP_BLOB_TYPE_YVU420SP, 16, 16, 1); }, nullptr,
         false},
    };
    // The order inside the loop is fixed: edit, serialise, patch, seal. Sealing before the patch
    // would leave a stale checksum, and the case would fail for the wrong reason.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NnieNetwork net = sample_pattern_network();
        if (c.edit) c.edit(net);
        std::vector<uint8_t> bytes = nnie_stream(net);
        if (c.patch) c.patch(bytes);
        if (c.seal) nnie_stream_seal(bytes);
        Model m(bytes);
        EXPECT_EQ(kIllegal, m.rc);
        EXPECT_EQ(0u, m.rec.u32NetSegNum);  // record untouched
    }
    // No expect_violation runs in the loop, so this counter spans the whole table. For the same
    // reason TearDown confirms that a malformed stream is an ordinary error and not a recorded
    // violation.
    EXPECT_EQ(0u, counters().nnieLoads);
}

TEST_F(Nnie, NetworksWithTheWrongShapesAreRefused) {
    using Edit = std::function<void(NnieSegment &)>;
    // These edits are applied to the head and the density network in turn: an extra source, a
    // wrong input, an extra output, a wrong channel count, a wrong element type and a wrong net
    // type.
    const Edit both[] = {
        [](NnieSegment &s) { s.src.push_back(s.src[0]); },
        [](NnieSegment &s) { s.src[0] = node(MPP_BLOB_TYPE_U8, 960, 544, 1); },
        [](NnieSegment &s) { s.dst.push_back(s.dst[0]); },
        [](NnieSegment &s) { s.dst[0].chn++; },
        [](NnieSegment &s) { s.dst[0].type = MPP_BLOB_TYPE_U8; },
        [](NnieSegment &s) { s.netType = MPP_NNIE_NET_TYPE_ROI; },
    };
    for (bool head : {true, false}) {
        for (size_t i = 0; i < std::size(both); ++i) {
            SCOPED_TRACE(testing::Message() << (head ? "head " : "density ") << i);
            NnieNetwork net = head ? head_network() : density_network();
            both[i](net.segs[0]);
            // The temporary Model is gone at the end of the statement, so nothing carries over
            // into the next case.
            EXPECT_EQ(kIllegal, Model(net).rc);
        }
        NnieNetwork two = head ? head_network() : density_network();
        two.segs.push_back(two.segs[0]);
        EXPECT_EQ(kIllegal, Model(two).rc);
    }
    // Dropping one output leaves two of the three nodes that a head has.
    NnieNetwork head = head_network();
    head.segs[0].dst.pop_back();
    EXPECT_EQ(kIllegal, Model(head).rc);
    // The unedited networks load, which ties the refusals above to the edits. The density network
    // also loads with a 384 x 216 input, so its input size is not fixed.
    EXPECT_EQ(0, Model(head_network()).rc);
    EXPECT_EQ(0, Model(density_network(384, 216)).rc);
}

// Random bytes and random changes of valid streams (sealed again, so the
// parser gets past the checksum) must load or fail, never crash.
TEST_F(Nnie, GarbageNeverCrashesTheParser) {
    std::mt19937 g = testsupport::rng(41);
    const std::vector<uint8_t> valid[] = {nnie_stream(sample_pattern_network()), nnie_stream(head_network(true)),
                                          nnie_stream(density_network())};
    int loaded = 0;
    for (int i = 0; i < testsupport::sweep_size(300); ++i) {
        // Starts from a fresh copy of one of the three valid streams, so damage does not build up
        // from round to round.
        std::vector<uint8_t> b = valid[i % 3];
        // One round in four uses purely random bytes, and half of those begin with the right magic
        // if they are long enough, so that the parser gets beyond its first check.
        if (i % 4 == 0) {
            // The + 1 gives lengths of 1 to 200, so the buffer is not empty.
            b.resize(g() % 200 + 1);
            for (auto &x : b) x = static_cast<uint8_t>(g());
            if (b.size() >= 8 && i % 8 == 0) std::memcpy(b.data(), MPP_NNIE_STREAM_MAGIC, 8);
        } else {
            for (uint32_t k = g() % 4 + 1; k; --k) {
                size_t at = g() % b.size();
                // About one time in three the byte is replaced by a random one; otherwise a single
                // bit is flipped, which keeps most of the structure intact.
                b[at] = static_cast<uint8_t>(g() % 3 == 0 ? g() : b[at] ^ (1u << (g() % 8)));
            }
            if (g() % 5 == 0) b.resize(b.size() - g() % 16);
        }
        // Buffers of 20 bytes or less go to the parser unsealed.
        if (b.size() > 20) nnie_stream_seal(b);
        Model m(b);
        // A refusal must also be a quiet one: nothing in this test consumes violations, so one
        // recorded by the parser would fail TearDown.
        EXPECT_TRUE(m.rc == 0 || m.rc == kIllegal) << m.rc;
        loaded += m.rc == 0;
    }
    EXPECT_GT(loaded, 0);  // some changes leave a valid model
}

TEST_F(Nnie, UnflushedModelCopyReadsStaleAndIsReported) {
    // The false leaves the copy unflushed. The engine then sees old memory in place of a valid
    // stream, so the load fails like a malformed one, but a violation is recorded as well.
    Model m(nnie_stream(sample_pattern_network()), false);
    EXPECT_EQ(kIllegal, m.rc);
    expect_violation("without a flush");
}

TEST_F(Nnie, LoadedModelPinsItsCopyUntilUnloaded) {
    // Held by pointer so that the model can be destroyed in the middle of the test.
    auto m = std::make_unique<Model>(sample_pattern_network());
    ASSERT_EQ(0, m->rc);
    EXPECT_NE(0, HI_MPI_SYS_MmzFree(m->copy->phys, m->copy->virt));
    expect_violation("loaded model");
    // Describes the same block again, so the second load is refused because the model is already
    // loaded and not because of its bytes.
    MPP_MEM_INFO_ST mem{m->copy->phys, m->copy->v(), m->copy->len};
    MPP_NNIE_MODEL_ST again{};
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_NOT_PERM), HI_MPI_SVP_NNIE_LoadModel(&mem, &again));
    expect_violation("loaded already");
    m.reset();  // unloads, then frees
    MPP_NNIE_MODEL_ST gone{};
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_UNEXIST), HI_MPI_SVP_NNIE_UnloadModel(&gone));
    expect_violation("not a loaded model");
}

TEST_F(Nnie, TaskBufferSizesFollowTheInputCount) {
    NnieNetwork net = sample_pattern_network();
    // A second segment makes the call fill two sizes, one per segment.
    net.segs.push_back(net.segs[0]);
    Model m(net);
    ASSERT_EQ(0, m.rc);
    uint32_t one[2], eight[2];
    ASSERT_EQ(0, HI_MPI_SVP_NNIE_GetTskBufSize(1, 0, &m.rec, one, 2));
    ASSERT_EQ(0, HI_MPI_SVP_NNIE_GetTskBufSize(8, 0, &m.rec, eight, 2));
    for (int s = 0; s < 2; ++s) {
        // Buffer sizes are multiples of 16, and eight inputs need more space than one in both
        // segments.
        EXPECT_EQ(0u, one[s] % 16);
        EXPECT_GT(eight[s], one[s]);
    }
    uint32_t sizes[2];
    // The array length must equal the model's segment count; here it says 1 for a model of 2.
    EXPECT_EQ(kIllegal, HI_MPI_SVP_NNIE_GetTskBufSize(1, 0, &m.rec, sizes, 1));
    expect_violation("segment count 1");
    EXPECT_EQ(kIllegal, HI_MPI_SVP_NNIE_GetTskBufSize(0, 0, &m.rec, sizes, 2));
    expect_violation("maximum input count 0");
    // Together with the 0 above, this tries both ends of the accepted range, 1 to
    // MPP_NNIE_MAX_INPUT_NUM.
    EXPECT_EQ(kIllegal, HI_MPI_SVP_NNIE_GetTskBufSize(MPP_NNIE_MAX_INPUT_NUM + 1, 0, &m.rec, sizes, 2));
    expect_violation("maximum input count");
    // A ROI segment needs boxes.
    NnieNetwork roi = sample_pattern_network();
    roi.segs[0].netType = MPP_NNIE_NET_TYPE_ROI;
    Model r(roi);
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ(kIllegal, HI_MPI_SVP_NNIE_GetTskBufSize(1, 0, &r.rec, sizes, 1));
    expect_violation("maximum box count 0");
    uint32_t withBoxes[1];
    // The call refused above for 0 boxes succeeds with 10, so the box count was the only obstacle.
    EXPECT_EQ(0, HI_MPI_SVP_NNIE_GetTskBufSize(1, 10, &r.rec, withBoxes, 1));
}

// ------------------------------------------------------------------ forward

// Each case breaks one part of a valid pass; Forward refuses it, pins
// nothing and starts nothing.
TEST_F(Nnie, ForwardChecksThePassBeforeStartingIt) {
    // Segment 0 is the valid one. Segment 1 is the same with net type ROI, so index 1 tests the
    // ROI refusal and index 2 the range. The temporary size of 256 gives the case with a 128-byte
    // buffer something to fall short of.
    NnieNetwork net = sample_pattern_network();
    NnieSegment roi = net.segs[0];
    roi.netType = MPP_NNIE_NET_TYPE_ROI;
    net.segs.push_back(roi);
    net.tmpBufSize = 256;
    Model m(net);
    ASSERT_EQ(0, m.rc);
    // A genuine media block of the wrong kind for the task buffer case. It is declared outside the
    // loop because the edit captures it by reference.
    Mmz small(64);
    struct Case {
        const char *name, *violation;
        std::function<void(Pass &, MPP_NNIE_MODEL_ST &)> edit;
    };
    // The stride cases rest on dst[0], 13 values of 4 bytes or 52 bytes a row: 56 holds the row
    // but is no multiple of 16, while 48 is a multiple but too short. Where a case moves the
    // physical and virtual address together, the two still match, so the refusal concerns
    // alignment or range instead.
    const Case cases[] = {
        {"segment 2", "segment 2 of a model of 2", [](Pass &p, auto &) { p.ctrl.segIndex = 2; }},
        {"ROI segment", "ROI segment", [](Pass &p, auto &) { p.ctrl.segIndex = 1; }},
        {"core 2", "core 2", [](Pass &p, auto &) { p.ctrl.coreId = 2; }},
        {"control counts", "control counts", [](Pass &p, auto &) { p.ctrl.dstNum = 2; }},
        {"record changed", "record differs", [](Pass &, auto &rec) { rec.astSeg[0].dstNode[0].width = 14; }},
        {"not a model", "not a loaded model", [](Pass &, auto &rec) { rec.modelMem.phyAddr += 16; }},
        {"blob type", "blob type 0 where", [](Pass &p, auto &) { p.src[0].type = MPP_BLOB_TYPE_S32; }},
        {"blob shape", "shape 13x6x3", [](Pass &p, auto &) { p.dst[0].height = 6; }},
        {"zero images", "a pass of 0", [](Pass &p, auto &) { p.src[0].num = 0; }},
        {"too many images", "a pass of 257", [](Pass &p, auto &) { p.src[0].num = 257; }},
        {"output too small", "count 1 for a pass of 2", [](Pass &p, auto &) { p.dst[2].num = 1; }},
        {"stride not 16", "stride 56", [](Pass &p, auto &) { p.dst[0].stride = 56; }},
        {"stride below row", "stride 48", [](Pass &p, auto &) { p.dst[0].stride = 48; }},
        {"misaligned", "not 16-byte aligned", [](Pass &p, auto &) { p.dst[1].phyAddr += 8, p.dst[1].virAddr += 8; }},
        {"overrun", "overrun", [](Pass &p, auto &) { p.dst[2].phyAddr += 16, p.dst[2].virAddr += 16; }},
        {"virtual mismatch", "does not belong",
         [](Pass &p, auto &) { p.src[0].virAddr += 16; }},
        {"physical outside", "in no media block", [](Pass &p, auto &) { p.src[0].phyAddr = 16, p.src[0].virAddr = 0; }},
        {"small temporary buffer", "temporary buffer of 128", [](Pass &p, auto &) { p.ctrl.tmpBuf.size = 128; }},
        {"small task buffer", "task buffer of", [](Pass &p, auto &) { p.ctrl.taskBuf.size -= 16; }},
        {"task buffer elsewhere", "task buffer",
         [&](Pass &p, auto &) { p.ctrl.taskBuf.phyAddr = small.phys, p.ctrl.taskBuf.virAddr = small.v(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pass and a fresh copy of the record per case keep one edit from reaching the
        // next.
        Pass p(m.rec, 0, 2);
        MPP_NNIE_MODEL_ST rec = m.rec;
        c.edit(p, rec);
        // The sentinel shows that a refused Forward leaves the handle unwritten.
        int32_t h = -1;
        EXPECT_NE(0, p.forward(rec, &h));
        EXPECT_EQ(-1, h);
        expect_violation(c.violation);
        EXPECT_EQ(0u, counters().nnieForwards);
        mpp_standin_live live;
        mpp_standin_get_live(&live);
        // Live objects outlast the reset in expect_violation, so this would reveal a task that was
        // started despite the refusal.
        EXPECT_EQ(0u, live.nnieTasks);
    }
}

// A caller's own copy of the record, made field by field over memory that
// held other bytes, is still the loaded model: padding is not part of it.
TEST_F(Nnie, RecordCopiedFieldByFieldStillMatches) {
    Model m(sample_pattern_network());
    ASSERT_EQ(0, m.rc);
    MPP_NNIE_MODEL_ST copy;
    // Padding bytes now hold 0xA5, so a comparison of the raw structs would see a difference that
    // a comparison of fields does not.
    std::memset(&copy, 0xA5, sizeof copy);
    copy.modelMem = m.rec.modelMem;
    copy.enRunMode = m.rec.enRunMode;
    copy.u32TmpBufSize = m.rec.u32TmpBufSize;
    copy.u32NetSegNum = m.rec.u32NetSegNum;
    std::memcpy(copy.astSeg, m.rec.astSeg, sizeof copy.astSeg);
    Pass p(copy, 0, 1);
    ASSERT_EQ(0, run_pass(copy, p));
    EXPECT_EQ(1u, counters().nniePassesRun);
}

// The pattern: every value of every image, node, channel, row and column,
// at blob strides with extra padding, and the padding poisoned.
TEST_F(Nnie, PatternPassWritesEveryPositionAndPoisonsThePadding) {
    Model m(sample_pattern_network());
    ASSERT_EQ(0, m.rc);
    const uint32_t num = 3;
    Pass p(m.rec, 0, num, 32);
    int32_t h, finish = 0;
    // Keeps the first 64 bytes of the first output, which include its whole 52-byte first row, to
    // compare after Forward and again after the query.
    std::vector<uint8_t> before(Pass::at(p.dst[0]), Pass::at(p.dst[0]) + 64);
    ASSERT_EQ(0, p.forward(m.rec, &h));
    // Nothing is written before the query reports the pass finished.
    EXPECT_EQ(before, std::vector<uint8_t>(Pass::at(p.dst[0]), Pass::at(p.dst[0]) + 64));
    ASSERT_EQ(0, wait_pass(0, h, &finish));
    EXPECT_EQ(1, finish);
    // The outputs are in cached memory: the CPU sees them after a flush.
    EXPECT_EQ(before, std::vector<uint8_t>(Pass::at(p.dst[0]), Pass::at(p.dst[0]) + 64));
    // Until this call the CPU still sees its old cached bytes, so the checks below would examine
    // the snapshot instead of the result.
    p.flush();
    for (uint32_t j = 0; j < p.dst.size(); ++j) {
        const MPP_BLOB_ST &b = p.dst[j];
        // Mismatches are counted and reported once per node, which avoids a failure message for
        // every element.
        uint32_t elem = elem_bytes(b.type), bad = 0, badPad = 0;
        for (uint32_t n = 0; n < num; ++n)
            for (uint32_t c = 0; c < b.chn; ++c)
                for (uint32_t y = 0; y < b.height; ++y) {
                    // Rows are numbered image by image, channel by channel. In a blob of 3
                    // channels and 5 rows, image 1, channel 2, row 4 is row (1 * 3 + 2) * 5 + 4 =
                    // 29. The cast makes the product 64-bit.
                    const uint8_t *row = Pass::at(b, ((uint64_t{n} * b.chn + c) * b.height + y) * b.stride);
                    for (uint32_t x = 0; x < b.width; ++x) {
                        int32_t want = mpp_nnie_pattern_value(n, j, c, y, x);
                        // Byte blobs hold the low 8 bits of the pattern value, so the expectation
                        // is cut down the same way.
                        bad += elem == 4 ? s32_at(row + 4 * x) != want : row[x] != uint8_t(want);
                    }
                    // Padding runs from the end of the values to the stride, starting at byte 52
                    // for the first node.
                    for (uint32_t k = b.width * elem; k < b.stride; ++k) badPad += row[k] != MPP_STANDIN_NNIE_PAD_BYTE;
                }
        EXPECT_EQ(0u, bad) << "node " << j;
        EXPECT_EQ(0u, badPad) << "node " << j;
    }
    // The engine used its temporary and task buffers.
    EXPECT_EQ(0, std::memcmp(Pass::at(p.src[0]) - p.ctrl.taskBuf.size - p.ctrl.tmpBuf.size, "nnie", 4));
    // One pass has run, but it covered three images; the two counters are separate.
    EXPECT_EQ(1u, counters().nniePassesRun);
    EXPECT_EQ(num, counters().nnieImages);
    // A smaller batch through the same buffers writes only its images.
    p.src[0].num = 1;
    // Clearing the whole memory, inputs and work buffers included, makes leftovers of the first
    // pass distinguishable from new output. The flush after it is needed, or the engine would be
    // reported for reading unflushed input.
    std::memset(p.mem->virt, 0, p.mem->len);
    p.flush();
    ASSERT_EQ(0, run_pass(m.rec, p));
    // The last position of image 0: channel 2, row 4, column 12. That is row 2 * 5 + 4 = 14 and
    // byte 12 * 4 = 48. The next check looks at row 15, where image 1 begins.
    EXPECT_EQ(mpp_nnie_pattern_value(0, 0, 2, 4, 12), s32_at(Pass::at(p.dst[0], (2 * 5 + 4) * p.dst[0].stride + 48)));
    EXPECT_EQ(0, s32_at(Pass::at(p.dst[0], 3 * 5 * p.dst[0].stride)));  // image 1 untouched
}

TEST_F(Nnie, RecurrentPassFollowsTheStepArrays) {
    NnieSegment rnn;
    rnn.netType = MPP_NNIE_NET_TYPE_RECURRENT;
    rnn.maxStep = 5;
    rnn.src = {node(MPP_BLOB_TYPE_SEQ_S32, 10, 1, 1)};
    rnn.dst = {node(MPP_BLOB_TYPE_SEQ_S32, 6, 1, 1), node(MPP_BLOB_TYPE_SEQ_S32, 3, 1, 1)};
    Model m(pattern_network({rnn}));
    ASSERT_EQ(0, m.rc);
    // No sequence exceeds the model's maximum of 5 steps, and one reaches it.
    const std::vector<uint32_t> steps = {3, 5, 1};
    Pass p(m.rec, 0, 3, 0, false, steps);
    ASSERT_EQ(0, run_pass(m.rec, p));
    for (uint32_t j = 0; j < 2; ++j) {
        const MPP_BLOB_ST &b = p.dst[j];
        // Runs on across the sequences because their rows are packed without gaps: with 3, 5 and 1
        // steps, sequence 1 starts at row 3, sequence 2 at row 8, and there are 9 rows.
        uint64_t row = 0;
        uint32_t bad = 0;
        for (uint32_t n = 0; n < 3; ++n)
            for (uint32_t t = 0; t < steps[n]; ++t, ++row)
                for (uint32_t x = 0; x < b.dim; ++x)
                    bad += s32_at(Pass::at(b, row * b.stride + 4 * x)) != mpp_nnie_pattern_value(n, j, 0, t, x);
        EXPECT_EQ(0u, bad);
    }
    // Steps are checked against the model.
    p.steps[1] = 6;
    int32_t h;
    EXPECT_EQ(kIllegal, p.forward(m.rec, &h));
    expect_violation("sequence 1 has 6 steps");
    p.src[0].stepAddr = 0;
    EXPECT_NE(0, p.forward(m.rec, &h));
    expect_violation("without step counts");
}

TEST_F(Nnie, EngineReadingUnflushedInputIsReported) {
    Model m(sample_pattern_network());
    ASSERT_EQ(0, m.rc);
    Pass p(m.rec, 0, 1);
    // Written through the CPU's cached view and deliberately not flushed.
    Pass::at(p.src[0])[5] = 9;
    // The pass itself succeeds; the stale read shows up solely as a violation.
    ASSERT_EQ(0, run_pass(m.rec, p));
    expect_violation("without a flush");
}

TEST_F(Nnie, BusyAnswersThenFinish) {
    Model m(sample_pattern_network());
    ASSERT_EQ(0, m.rc);
    Pass p(m.rec, 0, 1);
    mpp_standin_set_nnie_busy(3);
    // Starts at 1 so that the loop can tell that a busy query writes 0.
    int32_t h, finish = 1;
    ASSERT_EQ(0, p.forward(m.rec, &h));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(MPP_ERR_NNIE_BUSY, HI_MPI_SVP_NNIE_Query(0, h, &finish, 1));
        EXPECT_EQ(0, finish);
    }
    // A pending pass holds its model and its blocks.
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_NOT_PERM), HI_MPI_SVP_NNIE_UnloadModel(&m.rec));
    expect_violation("not reported finished");
    // The address pair is correct, so the refusal comes from the pending pass.
    EXPECT_NE(0, HI_MPI_SYS_MmzFree(p.mem->phys, p.mem->virt));
    expect_violation("in use by pending engine tasks");
    EXPECT_NE(std::string::npos, live_report().find("nnie handle"));
    // Asking on the wrong core is refused but does not use up the handle, which goes on being
    // queried below.
    EXPECT_EQ(kIllegal, HI_MPI_SVP_NNIE_Query(1, h, &finish, 1));
    expect_violation("runs on core 0, not 1");
    // An endless busy spell ends when the setting drops.
    mpp_standin_set_nnie_busy(1000000);
    EXPECT_EQ(MPP_ERR_NNIE_BUSY, HI_MPI_SVP_NNIE_Query(0, h, &finish, 1));
    // The pass was still pending under the large setting, and the next query completes it.
    mpp_standin_set_nnie_busy(0);
    EXPECT_EQ(0, HI_MPI_SVP_NNIE_Query(0, h, &finish, 1));
    EXPECT_EQ(1, finish);
    // A query that reports the end also retires the handle, so a second one finds no such pass.
    EXPECT_EQ(MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_UNEXIST), HI_MPI_SVP_NNIE_Query(0, h, &finish, 1));
    expect_violation("not a pass waiting");
}

TEST_F(Nnie, InjectedFailures) {
    {
        // The inner scope destroys the failed model before the next one is built.
        mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_LOAD, 1);
        Model m(sample_pattern_network());
        EXPECT_EQ(kSys, m.rc);
    }
    Model m(sample_pattern_network());
    ASSERT_EQ(0, m.rc);
    uint32_t sizes[1];
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_TSK_BUF, 1);
    // The injection is spent by this one call. The Pass below is built after it, with no failure
    // pending.
    EXPECT_EQ(kSys, HI_MPI_SVP_NNIE_GetTskBufSize(1, 0, &m.rec, sizes, 1));
    Pass p(m.rec, 0, 1);
    int32_t h, finish;
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_FORWARD, 1);
    EXPECT_EQ(kSys, p.forward(m.rec, &h));
    // A failed query abandons the pass: nothing written, nothing held.
    ASSERT_EQ(0, p.forward(m.rec, &h));
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_QUERY, 1);
    EXPECT_EQ(kSys, HI_MPI_SVP_NNIE_Query(0, h, &finish, 1));
    // Without the flush the CPU would see its old cached zeros, and the check would hold even if
    // the engine had written something.
    p.flush();
    EXPECT_EQ(0, s32_at(Pass::at(p.dst[0])));
    mpp_standin_live live;
    mpp_standin_get_live(&live);
    EXPECT_EQ(0u, live.nnieTasks);
    mpp_standin_fail_nth(MPP_STANDIN_OP_NNIE_UNLOAD, 1);
    EXPECT_EQ(kSys, HI_MPI_SVP_NNIE_UnloadModel(&m.rec));
    // Load, buffer size, forward, query and unload failed once each. No expect_violation is used
    // in this test, because it would reset the count.
    EXPECT_EQ(5u, counters().injectedFailures);
}

// ------------------------------------------------------------------ head

struct HeadGeometry {
    static constexpr double anchors[18] = MPP_NNIE_HEAD_ANCHORS;
    static constexpr int masks[3][3] = MPP_NNIE_HEAD_MASKS;
};

// Maps a logit to the range 0 to 1, with 0 giving 0.5, so a decoded centre stays within its cell.
double sigmoid(double t) { return 1 / (1 + std::exp(-t)); }

// Expected anchor of a box: the best overlap of centred boxes.
int best_anchor(double w, double h) {
    int best = 0;
    double bestIou = -1;
    for (int k = 0; k < 9; ++k) {
        double aw = HeadGeometry::anchors[2 * k], ah = HeadGeometry::anchors[2 * k + 1];
        // Boxes with a common centre intersect in the smaller width times the smaller height. For
        // 10 x 10 against 20 x 5 that is 50, and the union is 100 + 100 - 50 = 150, an overlap of
        // 1/3.
        double inter = std::min(w, aw) * std::min(h, ah), iou = inter / (w * h + aw * ah - inter);
        // The strict comparison keeps the lower-numbered anchor on a tie, and the start at -1 lets
        // the first anchor in.
        if (iou > bestIou) bestIou = iou, best = k;
    }
    return best;
}

// The position in the output blob, then the box in input pixels. obj and cls stay raw logits so
// that tests can compare them with the head's constants.
struct Found {
    uint32_t node, anchor, row, col;
    double cx, cy, w, h, obj, cls;
};

// Every cell whose objectness logit is positive, decoded as YOLO boxes in
// input pixels.
std::vector<Found> decode_head(const Pass &p, uint32_t image) {
    std::vector<Found> out;
    for (uint32_t j = 0; j < 3; ++j) {
        const MPP_BLOB_ST &b = p.dst[j];
        // Outputs are fixed point with 12 fractional bits, hence the 4096. The 18 channels are
        // three anchor slots of six values: x, y, width, height, objectness and class.
        auto v = [&](uint32_t c, uint32_t row, uint32_t col) {
            return s32_at(Pass::at(b, ((uint64_t{image} * 18 + c) * b.height + row) * b.stride + 4 * col)) / 4096.0;
        };
        for (uint32_t a = 0; a < 3; ++a)
            for (uint32_t row = 0; row < b.height; ++row)
                for (uint32_t col = 0; col < b.width; ++col) {
                    // A positive logit means a probability above 0.5.
                    if (v(a * 6 + 4, row, col) <= 0) continue;
                    int k = HeadGeometry::masks[j][a];
                    // With 30 columns over 960 pixels a cell is 32 wide, so column 3 with an x
                    // logit of 0 decodes to 3.5 * 32 = 112. Sizes are the anchor's times the
                    // exponential of the logit.
                    out.push_back({j, a, row, col, (col + sigmoid(v(a * 6, row, col))) / b.width * kHeadInputWidth,
                                   (row + sigmoid(v(a * 6 + 1, row, col))) / b.height * kHeadInputHeight,
                                   std::exp(v(a * 6 + 2, row, col)) * HeadGeometry::anchors[2 * k],
                                   std::exp(v(a * 6 + 3, row, col)) * HeadGeometry::anchors[2 * k + 1],
                                   v(a * 6 + 4, row, col), v(a * 6 + 5, row, col)});
                }
    }
    return out;
}

class Head : public Nnie {
  protected:
    // Frames with the disks of each image, at the blob's stride; the lower
    // band of image 0 is letterbox grey.
    void draw(Pass &p, const std::vector<std::vector<Disk>> &images) {
        const MPP_BLOB_ST &b = p.src[0];
        for (uint32_t n = 0; n < images.size(); ++n) {
            // An NV21 image takes one and a half times its luma plane, chroma included, so image n
            // starts that many bytes further on.
            uint8_t *y = Pass::at(b, uint64_t{n} * b.stride * b.height * 3 / 2);
            fill_nv21(y, b.width, b.height, b.stride, Nv21Frame::kBackground, Nv21Frame::kChroma);
            // Covers luma rows 500 to 543. It has to precede draw_disks, or it would wipe out the
            // disk that the first head test puts at row 538.
            if (n == 0) std::memset(y + 500 * b.stride, 127, 44 * b.stride);
            draw_disks(y, b.width, b.height, b.stride, images[n], Nv21Frame::kDiskLuma);
        }
        // The engine reads memory, not the CPU's cache, so undone flushing would be reported as a
        // violation.
        p.flush();
    }
};

TEST_F(Head, DisksComeBackAsLogitsAtTheirCells) {
    Model m(head_network());
    ASSERT_EQ(0, m.rc);
    // Small, middle and large disks on all three nodes; a disk in a corner.
    const std::vector<std::vector<Disk>> images = {
        {{100, 100, 5}, {300.5, 200, 20}, {700, 300, 60}, {6, 538, 4}},
        {},
        {{480, 272, 30}, {50, 450, 9}},
    };
    Pass p(m.rec, 0, 3, 64);
    draw(p, images);
    ASSERT_EQ(0, run_pass(m.rec, p));
    for (uint32_t n = 0; n < images.size(); ++n) {
        SCOPED_TRACE(n);
        std::vector<Found> found = decode_head(p, n);
        // Comparing the counts first rules out extra detections, and for the empty image 1 it is
        // the entire check.
        ASSERT_EQ(images[n].size(), found.size());
        for (const Disk &d : images[n]) {
            double size = 2 * d.r;  // the drawn disk's pixel extent is within a pixel of it
            auto it = std::find_if(found.begin(), found.end(), [&](const Found &f) {
                return std::fabs(f.cx - d.cx) < 1.5 && std::fabs(f.cy - d.cy) < 1.5;
            });
            ASSERT_NE(found.end(), it) << "disk at " << d.cx << "," << d.cy;
            // Anchors come in groups of three, with the last group on node 0. Anchor 7, for
            // example, is expected on node 2 - 7 / 3 = 0 in slot 7 % 3 = 1.
            int k = best_anchor(2 * d.r, 2 * d.r);
            EXPECT_EQ(uint32_t(2 - k / 3), it->node);
            EXPECT_EQ(uint32_t(k % 3), it->anchor);
            // Cells are 32, 16 and 8 pixels wide on nodes 0, 1 and 2.
            uint32_t cell = 32 >> it->node;
            // The centre is clamped to the last pixel so that it cannot land one cell past the
            // edge. On 8-pixel cells a centre at 100 gives 12.5, cut to column 12.
            EXPECT_EQ(uint32_t(std::min(d.cx, 959.0) / cell), it->col);
            EXPECT_EQ(uint32_t(std::min(d.cy, 543.0) / cell), it->row);
            EXPECT_NEAR(size, it->w, 1.5);
            EXPECT_NEAR(size, it->h, 1.5);
            EXPECT_DOUBLE_EQ(MPP_NNIE_HEAD_LOGIT_HIGH, it->obj);
            EXPECT_DOUBLE_EQ(MPP_NNIE_HEAD_LOGIT_HIGH, it->cls);
        }
    }
    // Every other objectness and class value is the low logit; node 0's
    // rows (30 x 4 bytes at a stride of 192) end in poison.
    const MPP_BLOB_ST &b0 = p.dst[0];
    // Channel 5 is the class value of anchor slot 0; the offset selects its first row and column,
    // where no disk lies.
    EXPECT_EQ(int32_t(MPP_NNIE_HEAD_LOGIT_LOW * 4096), s32_at(Pass::at(b0, 5 * b0.height * b0.stride)));
    EXPECT_EQ(0x7F7F7F7F, s32_at(Pass::at(b0, 120)));
}

TEST_F(Head, DuplicatesLieInANeighbouringCellAndOverlapTheirDisk) {
    Model m(head_network(true));
    ASSERT_EQ(0, m.rc);
    const std::vector<Disk> disks = {{100, 100, 6}, {317, 200, 20}, {700, 300, 60}};
    Pass p(m.rec, 0, 1);
    draw(p, {disks});
    ASSERT_EQ(0, run_pass(m.rec, p));
    std::vector<Found> found = decode_head(p, 0);
    // Three disks and one duplicate for each.
    ASSERT_EQ(6u, found.size());
    for (const Found &f : found) {
        if (f.obj == MPP_NNIE_HEAD_LOGIT_HIGH) continue;
        // The tolerance is one step of the fixed-point format, since the constant need not be a
        // multiple of 1/4096.
        EXPECT_NEAR(MPP_NNIE_HEAD_LOGIT_DUPLICATE, f.obj, 1.0 / 4096);
        // A duplicate shares node, slot and row with its original and differs in the column, so
        // these three are enough to pair them.
        auto orig = std::find_if(found.begin(), found.end(), [&](const Found &o) {
            return o.obj == MPP_NNIE_HEAD_LOGIT_HIGH && o.node == f.node && o.anchor == f.anchor && o.row == f.row;
        });
        ASSERT_NE(found.end(), orig);
        // Larger minus smaller, because the columns are unsigned and a plain difference could
        // wrap.
        EXPECT_EQ(1u, std::max(f.col, orig->col) - std::min(f.col, orig->col));
        // The duplicate covers its original, overlapping it well above 0.45.
        double l = std::max(f.cx - f.w / 2, orig->cx - orig->w / 2), r = std::min(f.cx + f.w / 2, orig->cx + orig->w / 2);
        // Only the horizontal overlap is computed; the vertical one is taken as the original's
        // full height. A duplicate 40 x 20 around an original 20 x 20 gives 400 / (800 + 400 -
        // 400) = 0.5.
        double iou = (r - l) * orig->h / (f.w * f.h + orig->w * orig->h - (r - l) * orig->h);
        EXPECT_GT(iou, 0.45);
        EXPECT_LE(f.cx - f.w / 2, orig->cx - orig->w / 2 + 0.1);
        EXPECT_GE(f.cx + f.w / 2, orig->cx + orig->w / 2 - 0.1);
    }
}

// ------------------------------------------------------------------ density

TEST_F(Nnie, DensityMapHoldsMass100PerDiskAtTheScaledPosition) {
    // Half-size input: map positions are twice the input's.
    Model m(density_network(384, 216));
    ASSERT_EQ(0, m.rc);
    std::vector<Disk> disks;
    // Ten columns 37 apart and four rows 50 apart with radii 3 to 6, so the disks do not touch.
    // The last centre is at (343, 162), well inside 384 x 216.
    for (int i = 0; i < 40; ++i) disks.push_back({10.0 + (i % 10) * 37, 12.0 + (i / 10) * 50, 3.0 + i % 4});
    Pass p(m.rec, 0, 2);
    const MPP_BLOB_ST &in = p.src[0];
    for (uint32_t n = 0; n < 2; ++n) {
        uint8_t *y = Pass::at(in, uint64_t{n} * in.stride * in.height * 3 / 2);
        fill_nv21(y, in.width, in.height, in.stride, Nv21Frame::kBackground, Nv21Frame::kChroma);
        draw_disks(y, in.width, in.height, in.stride, n == 0 ? disks : std::vector<Disk>{{200, 100, 8}},
                   Nv21Frame::kDiskLuma);
    }
    p.flush();
    ASSERT_EQ(0, run_pass(m.rec, p));
    const MPP_BLOB_ST &map = p.dst[0];
    ASSERT_EQ(768u, map.width);
    auto value = [&](uint32_t n, uint32_t x, uint32_t y) {
        // The map has one channel of 432 rows, so image n begins at row n * 432.
        return s32_at(Pass::at(map, (uint64_t{n} * 432 + y) * map.stride + 4 * x));
    };
    // The float sum in map order, as a reader of the converted map computes it.
    float sum = 0;
    // The raw integer sum checks the mass without rounding. A mass of 100 is 100 * 4096 = 409600
    // raw units.
    int64_t total = 0;
    for (uint32_t y = 0; y < 432; ++y)
        for (uint32_t x = 0; x < 768; ++x) {
            sum += value(0, x, y) * (1.0f / 4096);
            total += value(0, x, y);
        }
    EXPECT_EQ(40 * 409600, total);
    // Exact equality is sound here for non-negative values: the raw total 40 * 409600 = 16384000
    // is below 2^24, so partial sums fit a float without loss.
    EXPECT_EQ(4000.0f, sum);
    // The cast truncates, so a sum slightly under 4000 would count 39 disks.
    EXPECT_EQ(40u, static_cast<uint32_t>(sum * 0.01));
    // Image 1: one disk, its mass within its scaled box around (400, 200).
    int64_t near = 0, all = 0;
    for (uint32_t y = 0; y < 432; ++y)
        for (uint32_t x = 0; x < 768; ++x) {
            all += value(1, x, y);
            // The disk at (200, 100) with radius 8 doubles to (400, 200) with radius 16, and one
            // pixel is added as margin.
            if (std::abs(int(x) - 400) <= 17 && std::abs(int(y) - 200) <= 17) near += value(1, x, y);
        }
    EXPECT_EQ(409600, all);
    // Equal to the total, so no mass falls outside the box.
    EXPECT_EQ(409600, near);
}

}  // namespace
