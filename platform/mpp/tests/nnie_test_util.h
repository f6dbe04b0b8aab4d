#ifndef PLATFORM_MPP_NNIE_TEST_UTIL_H
#define PLATFORM_MPP_NNIE_TEST_UTIL_H

// Loaded models and the buffers of one forward pass, for tests of the NNIE
// engine.

#include "mpp_test_util.h"
#include "mpp_testsupport.h"

#include <memory>

namespace nnietest {

using namespace mpptest;
using namespace mppsupport;

inline uint32_t align16(uint64_t v) { return static_cast<uint32_t>((v + 15) / 16 * 16); }

inline uint32_t elem_bytes(uint32_t type) {
    return type == MPP_BLOB_TYPE_S32 || type == MPP_BLOB_TYPE_VEC_S32 || type == MPP_BLOB_TYPE_SEQ_S32 ? 4 : 1;
}

// Rows of one image: frames have their chroma rows after the luma rows.
inline uint64_t image_rows(const MPP_BLOB_ST &b) {
    if (b.type == MPP_BLOB_TYPE_YVU420SP) return uint64_t{b.height} * 3 / 2;
    if (b.type == MPP_BLOB_TYPE_YVU422SP) return uint64_t{b.height} * 2;
    return uint64_t{b.height} * b.chn;
}

// A model stream copied into cached media memory, flushed and loaded;
// unloaded and freed at the end.
struct Model {
    std::unique_ptr<Mmz> copy;
    MPP_NNIE_MODEL_ST rec{};
    int32_t rc = -1;  // the load's result

    explicit Model(const std::vector<uint8_t> &stream, bool flush = true) {
        copy = std::make_unique<Mmz>(static_cast<uint32_t>(stream.size()), true, "model copy");
        std::memcpy(copy->virt, stream.data(), stream.size());
        if (flush) copy->flush();
        MPP_MEM_INFO_ST mem{copy->phys, copy->v(), copy->len};
        rc = HI_MPI_SVP_NNIE_LoadModel(&mem, &rec);
    }
    explicit Model(const NnieNetwork &net) : Model(nnie_stream(net)) {}
    ~Model() {
        if (rc == 0) {
            EXPECT_EQ(0, HI_MPI_SVP_NNIE_UnloadModel(&rec));
        }
    }
};

// Temporary buffer, task buffer, source and destination blobs of one pass of
// a segment, in one block. Sequence blobs share one step array.
struct Pass {
    std::unique_ptr<Mmz> mem;
    std::vector<MPP_BLOB_ST> src, dst;
    MPP_NNIE_FORWARD_CTRL_ST ctrl{};
    std::vector<uint32_t> steps;

    Pass(const MPP_NNIE_MODEL_ST &rec, uint32_t seg, uint32_t num, uint32_t extraStride = 0, bool cached = true,
         std::vector<uint32_t> seqSteps = {})
        : steps(std::move(seqSteps)) {
        const MPP_NNIE_SEG_ST &s = rec.astSeg[seg];
        uint32_t task[MPP_NNIE_MAX_SEG] = {};
        EXPECT_EQ(0, HI_MPI_SVP_NNIE_GetTskBufSize(num, 1, &rec, task, rec.u32NetSegNum));
        uint64_t total = uint64_t{rec.u32TmpBufSize} + task[seg];
        auto blob = [&](const MPP_NNIE_NODE_ST &n) {
            MPP_BLOB_ST b{};
            b.type = n.type;
            b.num = num;
            if (n.type == MPP_BLOB_TYPE_SEQ_S32) {
                b.dim = n.width;
                b.stepAddr = reinterpret_cast<uintptr_t>(steps.data());
                b.stride = align16(uint64_t{n.width} * 4) + extraStride;
            } else {
                b.width = n.width;
                b.height = n.height;
                b.chn = n.chn;
                b.stride = align16(uint64_t{n.width} * elem_bytes(n.type)) + extraStride;
            }
            return b;
        };
        for (uint32_t i = 0; i < s.srcNum; ++i) src.push_back(blob(s.srcNode[i]));
        for (uint32_t i = 0; i < s.dstNum; ++i) dst.push_back(blob(s.dstNode[i]));
        for (const auto *v : {&src, &dst})
            for (const MPP_BLOB_ST &b : *v) total += bytes(b);
        mem = std::make_unique<Mmz>(static_cast<uint32_t>(total), cached, "pass");
        uint64_t off = 0;
        ctrl.srcNum = s.srcNum;
        ctrl.dstNum = s.dstNum;
        ctrl.segIndex = seg;
        ctrl.tmpBuf = {mem->phys, mem->v(), rec.u32TmpBufSize};
        off += rec.u32TmpBufSize;
        ctrl.taskBuf = {mem->phys + off, mem->v(off), task[seg]};
        off += task[seg];
        for (auto *v : {&src, &dst})
            for (MPP_BLOB_ST &b : *v) {
                b.phyAddr = mem->phys + off;
                b.virAddr = mem->v(off);
                off += bytes(b);
            }
    }

    uint64_t bytes(const MPP_BLOB_ST &b) const {
        if (b.type != MPP_BLOB_TYPE_SEQ_S32) return uint64_t{b.stride} * image_rows(b) * b.num;
        uint64_t t = 0;
        for (uint32_t n = 0; n < b.num && n < steps.size(); ++n) t += steps[n];
        return t * b.stride;
    }
    static uint8_t *at(const MPP_BLOB_ST &b, uint64_t off = 0) {
        return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(b.virAddr + off));
    }
    int32_t forward(const MPP_NNIE_MODEL_ST &rec, int32_t *h) const {
        return HI_MPI_SVP_NNIE_Forward(h, src.data(), &rec, dst.data(), &ctrl, 1);
    }
    void flush() { mem->flush(); }
};

// Queries a pass until it is no longer busy; returns the last result.
inline int32_t wait_pass(uint32_t core, int32_t h, int32_t *finish) {
    int32_t rc;
    while ((rc = HI_MPI_SVP_NNIE_Query(core, h, finish, 1)) == MPP_ERR_NNIE_BUSY) {
    }
    return rc;
}

// Forward, wait and flush; 0 when the pass finished.
inline int32_t run_pass(const MPP_NNIE_MODEL_ST &rec, Pass &p) {
    int32_t h = 0, finish = 0;
    if (int32_t rc = p.forward(rec, &h)) return rc;
    if (int32_t rc = wait_pass(p.ctrl.coreId, h, &finish)) return rc;
    p.flush();
    return finish == 1 ? 0 : -1;
}

inline int32_t s32_at(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace nnietest

#endif
