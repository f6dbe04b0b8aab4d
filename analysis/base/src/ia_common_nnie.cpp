// NNIE model loading and inference: the model copy and the task-and-blob
// block in media memory, their layout, the forward pass both detectors run,
// and the Q12 conversion of the engine's outputs.

#include "ia_common_nnie.h"
#include "ia_log.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif

namespace {

// Views of the sizing fields, which both record forms hold.
struct Sizes {
    // Each member points into the caller's record, so a Sizes can be passed by value and writes
    // through a copy still land in that record.
    MPP_MEM_INFO_ST *modelBuf;
    MPP_NNIE_MODEL_ST *model;
    uint32_t *tmp;
    uint32_t *task;                     // [IA_NNIE_MAX_SEG]
    uint32_t *src;                      // [IA_NNIE_MAX_NODE], segment 0
    uint32_t (*dst)[IA_NNIE_MAX_NODE];  // [IA_NNIE_MAX_SEG]
    uint32_t *state;
};

// Views of what the layout fills, which both forms hold.
struct Layout {
    // The block must be allocated before lay_out runs, since every address it hands out is an
    // offset from this record.
    MPP_MEM_INFO_ST *block;
    MPP_BLOB_ST (*src)[IA_NNIE_MAX_NODE];
    MPP_BLOB_ST (*dst)[IA_NNIE_MAX_NODE];
    MPP_MEM_INFO_ST *tmpBuf;
    MPP_MEM_INFO_ST *taskBuf;
    MPP_NNIE_FORWARD_CTRL_ST *ctrl;
    MPP_NNIE_FORWARD_WITHBBOX_CTRL_ST *bboxCtrl;
};

// The overloads let one load routine and one layout routine serve both model forms. The
// initialisers go by position, so their order has to follow the members of Sizes.
Sizes sizes_of(IA_NNIE_MODEL_ST *m) {
    return {&m->stModelBuf, &m->stModel, &m->u32TmpBufSize, m->au32TaskBufSize, m->au32SrcBlobSize,
            m->au32DstBlobSize, &m->u32State};
}
Sizes sizes_of(IA_NNIE_MODEL_V2_ST *m) {
    return {&m->stModelBuf, &m->stModel, &m->u32TmpBufSize, m->au32TaskBufSize, m->au32SrcBlobSize,
            m->au32DstBlobSize, &m->u32State};
}
Layout layout_of(IA_NNIE_MODEL_ST *m) {
    return {&m->stTaskBlobBuf, m->astSrc, m->astDst, &m->stTmpBuf, m->astTaskBuf, m->astForwardCtrl,
            m->astForwardWithBboxCtrl};
}
// A runtime record holds no sizes, so its layout is paired with the Sizes of the model it is made
// for.
Layout layout_of(IA_NNIE_RUNTIME_BUF_ST *r) {
    return {&r->stTaskBlobBuf, r->astSrc, r->astDst, &r->stTmpBuf, r->astTaskBuf, r->astForwardCtrl,
            r->astForwardWithBboxCtrl};
}

void *virt_of(const MPP_MEM_INFO_ST &m) { return reinterpret_cast<void *>(static_cast<uintptr_t>(m.virAddr)); }
void *ptr(uint64_t a) { return reinterpret_cast<void *>(static_cast<uintptr_t>(a)); }

// Bytes per element: 4 for the three S32 kinds, 1 for every other type.
uint32_t elem_bytes(uint32_t type) {
    return type == MPP_BLOB_TYPE_S32 || type == MPP_BLOB_TYPE_VEC_S32 || type == MPP_BLOB_TYPE_SEQ_S32 ? 4 : 1;
}

// Row bytes rounded up to 16, in 64 bits (widths come from the model).
uint64_t stride_of(const MPP_NNIE_NODE_ST &n) { return (uint64_t{n.width} * elem_bytes(n.type) + 15) / 16 * 16; }

// Images a destination blob of segment s holds.
uint64_t dst_count(const MPP_NNIE_SEG_ST &seg, const IA_NNIE_CFG_ST &cfg) {
    // With 2 inputs and 300 ROIs, an ROI segment's output holds 600 images and any other segment's
    // holds 2.
    uint64_t n = cfg.u32MaxInputNum;
    return seg.netType == MPP_NNIE_NET_TYPE_ROI ? n * cfg.u32MaxRoiNum : n;
}

// A U8 node of 416 x 416 x 3 for one image takes 416 * 416 * 3 = 519168 bytes. An S32 sequence
// node of width 85 has 340 data bytes a row, a stride of 352, and with 8 steps in total takes 2816
// bytes; height, channels and count play no part there.
uint64_t blob_bytes(const MPP_NNIE_NODE_ST &n, uint64_t count, uint64_t totalStep) {
    uint64_t stride = stride_of(n);
    return n.type == MPP_BLOB_TYPE_SEQ_S32 ? totalStep * stride : stride * n.height * n.chn * count;
}

bool check_args(const char *fn, const char *blockName, const void *stream, uint32_t size, const IA_NNIE_CFG_ST *cfg,
                const void *model) {
    // The entry points call this before they clear the model record, so a refused call leaves the
    // record as it was. The upper bound on the input count also limits how many step entries
    // step_totals reads.
    if (!cfg || !stream || !blockName || size == 0 || !model || cfg->u32MaxInputNum < 1 ||
        cfg->u32MaxInputNum > MPP_NNIE_MAX_INPUT_NUM) {
        g_log(g_error, "[%s|%d] param is error.\n", fn, __LINE__);
        return false;
    }
    return true;
}

// Total steps T of each recurrent segment: the sum of the first maximum
// input count entries of its source step array (0 for other segments).
bool step_totals(const char *fn, const MPP_NNIE_MODEL_ST &model, const IA_NNIE_CFG_ST &cfg,
                 uint32_t totals[IA_NNIE_MAX_SEG]) {
    // Covers all IA_NNIE_MAX_SEG entries, not just the model's segments, so that on success no
    // entry is left unset; SVP_NNIE_ModelCallocRuntimeBuf compares the whole array with memcmp.
    for (uint32_t s = 0; s < IA_NNIE_MAX_SEG; ++s) {
        totals[s] = 0;
        if (s >= model.u32NetSegNum || model.astSeg[s].netType != MPP_NNIE_NET_TYPE_RECURRENT) continue;
        // Only the source array is summed, but both are required: lay_out puts the second address
        // into the destination blobs.
        if (cfg.au64StepVirAddr[s][0] == 0 || cfg.au64StepVirAddr[s][1] == 0) {
            g_log(g_error, "[%s|%d] segment %u is recurrent but has no step arrays.\n", fn, __LINE__, s);
            return false;
        }
        const uint32_t *steps = static_cast<const uint32_t *>(ptr(cfg.au64StepVirAddr[s][0]));
        uint64_t t = 0;
        // Each array must hold at least u32MaxInputNum entries. Two inputs of 3 and 5 steps give a
        // total of 8.
        for (uint32_t i = 0; i < cfg.u32MaxInputNum; ++i) t += steps[i];
        if (t > UINT32_MAX) {
            g_log(g_error, "[%s|%d] segment %u: %llu steps do not fit.\n", fn, __LINE__, s,
                  static_cast<unsigned long long>(t));
            return false;
        }
        totals[s] = static_cast<uint32_t>(t);
    }
    return true;
}

// Unloads (when loaded) and frees the model copy, for a failed init.
void drop_model(Sizes &z) {
    // The unload comes first because the engine works from the copy that is freed next. The record
    // itself is not cleared here; the entry points do that after a failure.
    if (*z.state & IA_NNIE_STATE_LOADED) HI_MPI_SVP_NNIE_UnloadModel(z.model);
    if (z.modelBuf->phyAddr) HI_MPI_SYS_MmzFree(z.modelBuf->phyAddr, virt_of(*z.modelBuf));
}

void log_model(const MPP_NNIE_MODEL_ST &m) {
    g_log(g_info, "nnieModel.enRunMode(0:Chip/1:PC):%d\n", m.enRunMode);
    g_log(g_info, "nnieModel.u32TmpBufSize:%u\n", m.u32TmpBufSize);
    g_log(g_info, "nnieModel.u32NetSegNum:%u\n", m.u32NetSegNum);
    // The log is written before load_and_size has checked the segment count, so the loops are
    // capped by the array sizes as well as by the model's own counts.
    for (uint32_t s = 0; s < m.u32NetSegNum && s < IA_NNIE_MAX_SEG; ++s) {
        const MPP_NNIE_SEG_ST &g = m.astSeg[s];
        g_log(g_info, "nnieModel.astSeg[%u].enNetType:%d\n", s, g.netType);
        g_log(g_info, "nnieModel.astSeg[%u].u16SrcNum:%u\n", s, g.srcNum);
        for (uint32_t i = 0; i < g.srcNum && i < IA_NNIE_MAX_NODE; ++i)
            g_log(g_info, "nnieModel.astSeg[%u].astSrcNode[%u]: type:%u width:%u height:%u chn:%u\n", s, i,
                  g.srcNode[i].type, g.srcNode[i].width, g.srcNode[i].height, g.srcNode[i].chn);
        g_log(g_info, "nnieModel.astSeg[%u].u16DstNum:%u\n", s, g.dstNum);
        for (uint32_t i = 0; i < g.dstNum && i < IA_NNIE_MAX_NODE; ++i)
            g_log(g_info, "nnieModel.astSeg[%u].astDstNode[%u]: type:%u width:%u height:%u chn:%u\n", s, i,
                  g.dstNode[i].type, g.dstNode[i].width, g.dstNode[i].height, g.dstNode[i].chn);
    }
}

// Steps 2 to 6 of a model init: copy, load, task and blob sizes. On failure
// everything made is released and -1 returned.
int load_and_size(const char *fn, const char *blockName, const void *stream, uint32_t size,
                  const IA_NNIE_CFG_ST &cfg, Sizes z, uint32_t totals[IA_NNIE_MAX_SEG], uint32_t *total) {
    // Works in a fixed order: the copy must be flushed before the load, and the sizes can only be
    // read from a loaded model. The caller must pass a cleared record, because drop_model decides
    // from the state bits and the block address what there is to undo. fn is the public entry's
    // name, so that log lines show which call failed.
    uint64_t phys = 0;
    void *virt = nullptr;
    if (HI_MPI_SYS_MmzAlloc_Cached(&phys, &virt, blockName, nullptr, size) != 0) {
        g_log(g_error, "[%s|%d] HI_MPI_SYS_MmzAlloc_Cached is error.\n", fn, __LINE__);
        return -1;
    }
    g_log(g_info, "modelBuffer: PhyAddr:%p VirAddr:%p Len:%d\n", ptr(phys), virt, static_cast<int>(size));
    *z.modelBuf = {phys, reinterpret_cast<uintptr_t>(virt), size};
    std::memcpy(virt, stream, size);
    // The copy was written through the CPU's cache, while the engine reads memory by physical
    // address; without the flush it could load stale bytes.
    if (HI_MPI_SYS_MmzFlushCache(phys, virt, size) != 0) {
        g_log(g_info, "[%s|%d] HI_MPI_SYS_MmzFlushCache is error.\n", fn, __LINE__);
        drop_model(z);
        return -1;
    }
    int32_t rc = HI_MPI_SVP_NNIE_LoadModel(z.modelBuf, z.model);
    // The loaded bit is set only after this check, so on this path drop_model frees the copy
    // without unloading a model that never loaded.
    if (rc != 0) {
        g_log(g_error, "[%s|%d] HI_MPI_SVP_NNIE_LoadModel is error.s32Ret:%d\n", fn, __LINE__, rc);
        drop_model(z);
        return -1;
    }
    *z.state |= IA_NNIE_STATE_LOADED;
    const MPP_NNIE_MODEL_ST &m = *z.model;
    log_model(m);
    // Has to precede the task size query and the loops below, which fill arrays of IA_NNIE_MAX_SEG
    // entries according to this count.
    if (m.u32NetSegNum < 1 || m.u32NetSegNum > IA_NNIE_MAX_SEG) {
        g_log(g_error, "[%s|%d] model of %u segments.\n", fn, __LINE__, m.u32NetSegNum);
        drop_model(z);
        return -1;
    }
    *z.tmp = m.u32TmpBufSize;
    if (HI_MPI_SVP_NNIE_GetTskBufSize(cfg.u32MaxInputNum, cfg.u32MaxBboxNum, z.model, z.task, m.u32NetSegNum) != 0) {
        g_log(g_error, "[%s|%d] HI_MPI_SVP_NNIE_GetTskBufSize is error.\n", fn, __LINE__);
        drop_model(z);
        return -1;
    }
    // The temporary buffer is counted once, because all segments share it; each segment adds a
    // task buffer of its own.
    uint64_t sum = *z.tmp;
    for (uint32_t s = 0; s < m.u32NetSegNum; ++s) {
        g_log(g_info, "au32TaskBufSize[Seg%u]: %u\n", s, z.task[s]);
        sum += z.task[s];
    }
    if (!step_totals(fn, m, cfg, totals)) {
        drop_model(z);
        return -1;
    }
    // Every size in 64 bits; a blob or a total that does not fit 32 bits is refused.
    bool fits = true;
    for (uint32_t s = 0; s < m.u32NetSegNum && fits; ++s) {
        const MPP_NNIE_SEG_ST &g = m.astSeg[s];
        // Only segment 0 gets memory for its source blobs. The node cap must match the one in
        // lay_out, or the layout would take more or less than was summed here.
        for (uint32_t i = 0; s == 0 && i < g.srcNum && i < IA_NNIE_MAX_NODE; ++i) {
            uint64_t b = blob_bytes(g.srcNode[i], cfg.u32MaxInputNum, totals[s]);
            // The narrowed size stored below can be cut short when this turns false, but it is
            // never used: the check after the loops then refuses the model.
            fits &= b <= UINT32_MAX;
            z.src[i] = static_cast<uint32_t>(b);
            sum += b;
        }
        for (uint32_t i = 0; i < g.dstNum && i < IA_NNIE_MAX_NODE; ++i) {
            uint64_t b = blob_bytes(g.dstNode[i], dst_count(g, cfg), totals[s]);
            fits &= b <= UINT32_MAX;
            z.dst[s][i] = static_cast<uint32_t>(b);
            sum += b;
        }
    }
    // Both tests are needed: two blobs of 3000000000 bytes each fit 32 bits, yet their sum of
    // 6000000000 does not.
    if (!fits || sum > UINT32_MAX) {
        g_log(g_error, "[%s|%d] the model's buffers (%llu bytes) do not fit one block.\n", fn, __LINE__,
              static_cast<unsigned long long>(sum));
        drop_model(z);
        return -1;
    }
    *total = static_cast<uint32_t>(sum);
    g_log(g_info, "TotalBuffSize: %d\n", static_cast<int>(*total));
    return 0;
}

// Step 7: one cached block of the total, zeroed and flushed.
int alloc_block(const char *fn, const char *blockName, uint32_t total, MPP_MEM_INFO_ST *block) {
    // The block record is written only on success, so after a failure the caller's record is
    // unchanged and there is nothing to free.
    uint64_t phys = 0;
    void *virt = nullptr;
    if (HI_MPI_SYS_MmzAlloc_Cached(&phys, &virt, blockName, nullptr, total) != 0) {
        g_log(g_error, "[%s|%d] HI_MPI_SYS_MmzAlloc_Cached is error.\n", fn, __LINE__);
        return -1;
    }
    g_log(g_info, "TotalBuffer: PhyAddr:%p VirAddr:%p Len:%d\n", ptr(phys), virt, static_cast<int>(total));
    std::memset(virt, 0, total);
    // Pushes the zeros out to memory now. Left in the cache, they could be written back later,
    // over results the engine has stored in the meantime.
    if (HI_MPI_SYS_MmzFlushCache(phys, virt, total) != 0) {
        g_log(g_error, "[%s|%d] HI_MPI_SYS_MmzFlushCache is error.\n", fn, __LINE__);
        HI_MPI_SYS_MmzFree(phys, virt);
        return -1;
    }
    *block = {phys, reinterpret_cast<uintptr_t>(virt), total};
    return 0;
}

// Clearing first leaves both addresses 0 until lay_out assigns them, and keeps unused fields from
// holding old values.
void fill_blob(MPP_BLOB_ST &b, const MPP_NNIE_NODE_ST &n, uint32_t count, uint64_t stepAddr) {
    std::memset(&b, 0, sizeof b);
    b.type = n.type;
    b.stride = static_cast<uint32_t>(stride_of(n));
    b.num = count;
    // A sequence blob is described by its row width and a step array in place of height and
    // channels. The descriptor keeps the address of the caller's step array, not a copy, so that
    // array must stay valid as long as the blob is used.
    if (n.type == MPP_BLOB_TYPE_SEQ_S32) {
        b.dim = n.width;
        b.stepAddr = stepAddr;
    } else {
        b.width = n.width;
        b.height = n.height;
        b.chn = n.chn;
    }
}

// Step 8: temporary buffer, task buffers of segments 0, 1, ..., segment
// 0's source blobs, then every segment's destination blobs, back to back;
// the controls and every blob descriptor.
void lay_out(const IA_NNIE_CFG_ST &cfg, const Sizes &z, const Layout &l) {
    // Repeats the walk of load_and_size over the same sizes, so the final offset equals the total
    // the block was allocated with. Nothing checks the bounds here; a change to what is summed
    // there must be mirrored here. With a temporary buffer of 4096 bytes, one task buffer of 1024,
    // a source of 519168 and a destination of 90112, the parts start at 0, 4096, 5120 and 524288,
    // and the block ends at 614400.
    const MPP_NNIE_MODEL_ST &m = *z.model;
    uint64_t off = 0;
    // Physical and virtual address advance together, so both name the same byte of the block.
    auto take = [&](uint32_t bytes) {
        MPP_MEM_INFO_ST r{l.block->phyAddr + off, l.block->virAddr + off, bytes};
        off += bytes;
        return r;
    };
    *l.tmpBuf = take(*z.tmp);
    // The task records must be filled before the next loop, which copies them by value into the
    // controls.
    for (uint32_t s = 0; s < m.u32NetSegNum; ++s) l.taskBuf[s] = take(z.task[s]);
    for (uint32_t s = 0; s < m.u32NetSegNum; ++s) {
        const MPP_NNIE_SEG_ST &g = m.astSeg[s];
        uint32_t core = cfg.au32NnieCoreId[s];
        // ROI segments use a control type of their own, so for each segment just one of the two
        // arrays is filled and the other keeps its zeros.
        if (g.netType == MPP_NNIE_NET_TYPE_ROI) {
            l.bboxCtrl[s] = {g.srcNum, g.dstNum, 1, s, core, *l.tmpBuf, l.taskBuf[s]};
        } else {
            l.ctrl[s] = {g.srcNum, g.dstNum, s, core, *l.tmpBuf, l.taskBuf[s]};
        }
        // Source descriptors are filled for every segment, but those after segment 0 keep address
        // 0 here, as only segment 0's sources have a place in the block.
        for (uint32_t i = 0; i < g.srcNum && i < IA_NNIE_MAX_NODE; ++i)
            fill_blob(l.src[s][i], g.srcNode[i], cfg.u32MaxInputNum, cfg.au64StepVirAddr[s][0]);
        for (uint32_t i = 0; i < g.dstNum && i < IA_NNIE_MAX_NODE; ++i)
            fill_blob(l.dst[s][i], g.dstNode[i], static_cast<uint32_t>(dst_count(g, cfg)), cfg.au64StepVirAddr[s][1]);
    }
    for (uint32_t i = 0; i < m.astSeg[0].srcNum && i < IA_NNIE_MAX_NODE; ++i) {
        MPP_MEM_INFO_ST r = take(z.src[i]);
        l.src[0][i].phyAddr = r.phyAddr;
        l.src[0][i].virAddr = r.virAddr;
    }
    // A separate loop, because all destinations lie after segment 0's sources; assigning them in
    // the loop above would change the order of the parts.
    for (uint32_t s = 0; s < m.u32NetSegNum; ++s)
        for (uint32_t i = 0; i < m.astSeg[s].dstNum && i < IA_NNIE_MAX_NODE; ++i) {
            MPP_MEM_INFO_ST r = take(z.dst[s][i]);
            l.dst[s][i].phyAddr = r.phyAddr;
            l.dst[s][i].virAddr = r.virAddr;
        }
}

// Frees a block and clears its record; false (logged) when the free fails.
bool free_block(const char *fn, MPP_MEM_INFO_ST *b) {
    // An address of 0 means nothing is held. This makes a repeated release harmless after an
    // earlier one got only part of the way.
    if (b->phyAddr == 0) return true;
    // On failure the record keeps its address, so the caller can try the release again.
    if (HI_MPI_SYS_MmzFree(b->phyAddr, virt_of(*b)) != 0) {
        g_log(g_error, "[%s|%d] HI_MPI_SYS_MmzFree is error.\n", fn, __LINE__);
        return false;
    }
    std::memset(b, 0, sizeof *b);
    return true;
}

// Unloads a loaded model; false (logged, state marked) when the engine refuses.
bool unload(const char *fn, Sizes z) {
    // A model that is not loaded counts as success, so an uninit that failed while freeing can be
    // repeated without a second unload.
    if (!(*z.state & IA_NNIE_STATE_LOADED)) return true;
    // After a refusal the loaded bit stays set next to the failure mark: a later uninit tries
    // again, while ia_nnie_forward turns the model down.
    if (HI_MPI_SVP_NNIE_UnloadModel(z.model) != 0) {
        g_log(g_error, "[%s|%d] HI_MPI_SVP_NNIE_UnloadModel is error.\n", fn, __LINE__);
        *z.state |= IA_NNIE_STATE_UNLOAD_FAILED;
        return false;
    }
    *z.state &= ~(IA_NNIE_STATE_LOADED | IA_NNIE_STATE_UNLOAD_FAILED);
    return true;
}

// A pass the poll gave up on: still running? Clears the mark when not.
bool still_running(IA_NNIE_MODEL_ST *m) {
    if (!(m->u32State & IA_NNIE_STATE_PENDING)) return false;
    int32_t finish = 0;
    // The last argument 0 asks without waiting. Only the busy answer counts as still running; any
    // other result, an error code included, clears the mark.
    if (HI_MPI_SVP_NNIE_Query(m->u32PendingCoreId, m->s32PendingHandle, &finish, 0) == MPP_ERR_NNIE_BUSY) return true;
    m->u32State &= ~IA_NNIE_STATE_PENDING;
    return false;
}

uint64_t now_ms() {
    timespec ts;
    // The monotonic clock does not jump when the system time is set, so the differences taken in
    // ia_nnie_forward stay true durations.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void say(IA_NNIE_OUTPUT_E out, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void say(IA_NNIE_OUTPUT_E out, int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The level only matters for the log; text for standard output is printed without it.
    if (out == IA_NNIE_OUT_STDOUT) {
        std::vprintf(fmt, ap);
    } else {
        char buf[512];
        // Text beyond 511 characters is cut. The finished text then goes through "%s", so a
        // percent sign in it is not read as a format again.
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        g_log(level, "%s", buf);
    }
    va_end(ap);
}

// The poll sleeps only 100 microseconds between queries, so without this spacing a slow pass would
// flood the output.
constexpr unsigned kBusyMessageEveryMs = 500;

}  // namespace

// ---------------------------------------------------------------- model

extern "C" int SVP_NNIE_ModelInit(const char *blockName, const void *stream, uint32_t size, IA_NNIE_CFG_ST *cfg,
                                  IA_NNIE_MODEL_ST *model) {
    const char *fn = __func__;
    if (!check_args(fn, blockName, stream, size, cfg, model)) return -1;
    // Wipes the record without releasing anything, so a model that is still loaded must go through
    // SVP_NNIE_ModelUninit before it is initialised again.
    std::memset(model, 0, sizeof *model);
    Sizes z = sizes_of(model);
    uint32_t totals[IA_NNIE_MAX_SEG], total = 0;
    if (load_and_size(fn, blockName, stream, size, *cfg, z, totals, &total) != 0) {
        std::memset(model, 0, sizeof *model);
        return -1;
    }
    // load_and_size cleans up after its own failures, but here it has already succeeded, so the
    // loaded model and its copy have to be dropped explicitly.
    if (alloc_block(fn, blockName, total, &model->stTaskBlobBuf) != 0) {
        drop_model(z);
        std::memset(model, 0, sizeof *model);
        return -1;
    }
    lay_out(*cfg, z, layout_of(model));
    return 0;
}

extern "C" int SVP_NNIE_ModelUninit(IA_NNIE_MODEL_ST *model) {
    const char *fn = __func__;
    if (!model) {
        g_log(g_error, "[%s|%d] param is error.\n", fn, __LINE__);
        return -1;
    }
    // Checked before anything is released, because a pass that ran past the time bound may still
    // be writing into the task and blob block.
    if (still_running(model)) {
        g_log(g_error, "[%s|%d] a forward pass of the model may still be running; its blocks are kept.\n", fn,
              __LINE__);
        return -1;
    }
    // The engine may use both blocks until the model is unloaded.
    if (!unload(fn, sizes_of(model))) return -1;
    bool ok = free_block(fn, &model->stModelBuf);
    // The call stands left of && so that the second block is freed even when the first free
    // failed.
    ok = free_block(fn, &model->stTaskBlobBuf) && ok;
    // The record is kept after a failed free: a block already freed has a cleared record, so a
    // second call deals only with the one that remains.
    if (!ok) return -1;
    std::memset(model, 0, sizeof *model);
    return 0;
}

extern "C" int SVP_NNIE_ModelInit_V2(const char *blockName, const void *stream, uint32_t size, IA_NNIE_CFG_ST *cfg,
                                     IA_NNIE_MODEL_V2_ST *model) {
    const char *fn = __func__;
    if (!check_args(fn, blockName, stream, size, cfg, model)) return -1;
    std::memset(model, 0, sizeof *model);
    // This form stops after the sizing. The task and blob block is made by
    // SVP_NNIE_ModelCallocRuntimeBuf in a runtime record.
    Sizes z = sizes_of(model);
    uint32_t total = 0;
    if (load_and_size(fn, blockName, stream, size, *cfg, z, model->au32TotalStep, &total) != 0) {
        std::memset(model, 0, sizeof *model);
        return -1;
    }
    // These values and the step totals are what SVP_NNIE_ModelCallocRuntimeBuf later checks its
    // configuration against.
    model->u32TotalSize = total;
    model->u32MaxInputNum = cfg->u32MaxInputNum;
    model->u32MaxRoiNum = cfg->u32MaxRoiNum;
    return 0;
}

extern "C" int SVP_NNIE_ModelCallocRuntimeBuf(const char *blockName, IA_NNIE_MODEL_V2_ST *model,
                                              IA_NNIE_CFG_ST *cfg, IA_NNIE_RUNTIME_BUF_ST *runtime) {
    const char *fn = __func__;
    // The runtime record is read here, so it must be zeroed before its first use. A nonzero block
    // address means it already owns a block, whose address would be lost.
    if (!blockName || !model || !cfg || !runtime || !(model->u32State & IA_NNIE_STATE_LOADED) ||
        runtime->stTaskBlobBuf.phyAddr != 0) {
        g_log(g_error, "[%s|%d] param is error.\n", fn, __LINE__);
        return -1;
    }
    // The sizes hold only for the configuration they were computed with.
    uint32_t totals[IA_NNIE_MAX_SEG];
    // A larger input or ROI count, or more steps, would need bigger blobs than u32TotalSize allows
    // for, and lay_out would run past the block. Step totals are compared per segment, so other
    // step values with the same sum pass.
    if (cfg->u32MaxInputNum != model->u32MaxInputNum || cfg->u32MaxRoiNum != model->u32MaxRoiNum ||
        !step_totals(fn, model->stModel, *cfg, totals) ||
        std::memcmp(totals, model->au32TotalStep, sizeof totals) != 0) {
        g_log(g_error, "[%s|%d] the configuration differs from the one the model was sized for.\n", fn, __LINE__);
        return -1;
    }
    MPP_MEM_INFO_ST block{};
    // Allocates into a local record first, so a failure leaves the runtime record untouched.
    if (alloc_block(fn, blockName, model->u32TotalSize, &block) != 0) return -1;
    std::memset(runtime, 0, sizeof *runtime);
    runtime->stTaskBlobBuf = block;
    lay_out(*cfg, sizes_of(model), layout_of(runtime));
    return 0;
}

extern "C" int SVP_NNIE_ModelReleaseRuntimeBuf(IA_NNIE_RUNTIME_BUF_ST *runtime) {
    const char *fn = __func__;
    if (!runtime) {
        g_log(g_error, "[%s|%d] param is error.\n", fn, __LINE__);
        return -1;
    }
    // When the free fails, the record keeps its block address and the release can be called again.
    if (!free_block(fn, &runtime->stTaskBlobBuf)) return -1;
    std::memset(runtime, 0, sizeof *runtime);
    return 0;
}

extern "C" int SVP_NNIE_ModelUninit_V2(IA_NNIE_MODEL_V2_ST *model) {
    const char *fn = __func__;
    if (!model) {
        g_log(g_error, "[%s|%d] param is error.\n", fn, __LINE__);
        return -1;
    }
    // Runtime blocks are not touched here; each is freed by SVP_NNIE_ModelReleaseRuntimeBuf.
    if (!unload(fn, sizes_of(model))) return -1;
    if (!free_block(fn, &model->stModelBuf)) return -1;
    std::memset(model, 0, sizeof *model);
    return 0;
}

// ---------------------------------------------------------------- forward

int ia_nnie_forward(IA_NNIE_MODEL_ST *model, const char *func, int line, IA_NNIE_OUTPUT_E out) {
    // Testing both bits in one comparison demands loaded set and unload-failed clear, so a model
    // whose unload was refused takes no new passes.
    if (!model || (model->u32State & (IA_NNIE_STATE_LOADED | IA_NNIE_STATE_UNLOAD_FAILED)) != IA_NNIE_STATE_LOADED) {
        say(out, g_error, "[%s|%d]error, the NNIE model is not loaded\n", func, line);
        return -1;
    }
    // A new pass would share the task buffer and output blobs with the old one. When the engine
    // has finished with the old pass, this call clears the mark and work goes on.
    if (still_running(model)) {
        say(out, g_error, "[%s|%d]error, the previous NNIE forward may still be running\n", func, line);
        return -1;
    }
    // Only segment 0 is run, with the control and descriptors that lay_out prepared; the caller
    // must have put its input into the source blobs beforehand.
    MPP_NNIE_FORWARD_CTRL_ST &ctrl = model->astForwardCtrl[0];
    int32_t handle = 0;
    int32_t rc = HI_MPI_SVP_NNIE_Forward(&handle, model->astSrc[0], &model->stModel, model->astDst[0], &ctrl, 1);
    if (rc != 0) {
        say(out, g_error, "call hi_mpi_svp_nnie_forward failed, ret:%x\n", static_cast<unsigned>(rc));
        return -1;
    }
    int32_t finish = 0;
    const uint64_t start = now_ms();
    uint64_t said = 0;
    bool first = true;
    // Three ways out: finished or failed ends the loop, and too long a wait returns from inside
    // it.
    while ((rc = HI_MPI_SVP_NNIE_Query(ctrl.coreId, handle, &finish, 1)) == MPP_ERR_NNIE_BUSY) {
        uint64_t t = now_ms();
        if (t - start >= kIaNnieQueryBoundMs) {
            // The engine may still write the outputs: the model keeps its
            // blocks and takes no new pass until the engine lets this one go.
            model->u32State |= IA_NNIE_STATE_PENDING;
            // still_running needs both the handle and the core to ask about this pass later.
            model->s32PendingHandle = handle;
            model->u32PendingCoreId = ctrl.coreId;
            say(out, g_error, "[%s|%d]error, HI_MPI_SVP_NNIE_Query still busy after %u ms\n", func, line,
                kIaNnieQueryBoundMs);
            return -1;
        }
        // The first busy answer is reported at once, later ones at least 500 ms apart: after a
        // message at 0 ms, an answer at 499 ms is silent and one at 500 ms is reported.
        if (first || t - said >= kBusyMessageEveryMs) {
            say(out, g_warning, "HI_MPI_SVP_NNIE_Query Query timeout!\n");
            said = t;
            first = false;
        }
        usleep(100);
    }
    if (rc != 0) {
        say(out, g_error, "[%s|%d]error, HI_MPI_SVP_NNIE_Query failed, status:%d\n", func, line, rc);
        return -1;
    }
    // The query can succeed without reporting the task as finished; the outputs are then not to be
    // read.
    if (finish != 1) {
        say(out, g_error, "[%s|%d]error, HI_MPI_SVP_NNIE_Forward not finished\n", func, line);
        return -1;
    }
    // The engine wrote the outputs behind the CPU's cache.
    for (uint32_t i = 0; i < ctrl.dstNum && i < IA_NNIE_MAX_NODE; ++i) {
        const MPP_BLOB_ST &b = model->astDst[0][i];
        // The length is the size computed at init, which covers the whole blob, row padding
        // included. If the call fails the pass is reported as failed, since the CPU could read old
        // values.
        rc = HI_MPI_SYS_MmzFlushCache(b.phyAddr, ptr(b.virAddr), model->au32DstBlobSize[0][i]);
        if (rc != 0) {
            say(out, g_error, "[%s|%d]error, HI_MPI_SYS_MmzFlushCache of output %u failed, ret:%x\n", func, line, i,
                static_cast<unsigned>(rc));
            return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- Q12

void ia_q12_row_c(const int32_t *src, float *dst, int n) {
    // The factor is 1/4096, so 6144 becomes 1.5 and -2048 becomes -0.5. Scaling by a power of two
    // adds no rounding; only integers too long for a float's 24-bit mantissa lose low bits in the
    // conversion.
    for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * 0.000244140625f;
}

void ia_q12_row_simd(const int32_t *src, float *dst, int n) {
    int i = 0;
    // Takes four values a round and leaves the rest to the scalar form: for n = 10, two rounds
    // convert 0 to 7 and ia_q12_row_c converts 8 and 9. The i + 4 <= n test keeps loads and stores
    // inside the row.
    for (; i + 4 <= n; i += 4) vst1q_f32(dst + i, vmulq_n_f32(vcvtq_f32_s32(vld1q_s32(src + i)), 0.000244140625f));
    ia_q12_row_c(src + i, dst + i, n - i);
}

extern "C" int SVP_NNIE_FixedToFloatQ12(const int32_t *src, float *dst, int width, int rows, uint32_t srcStride,
                                        uint32_t dstStride) {
    // An empty area is a success and is decided before the pointers are looked at, so null is
    // accepted with it.
    if (width < 1 || rows < 1) return 0;
    // Strides are in bytes and must be multiples of 4, so that every row starts on a whole
    // element.
    if (!src || !dst || srcStride % 4 || dstStride % 4) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    // Byte pointers, because the strides count bytes. The row offset is computed in size_t to keep
    // it out of int range, and only width elements per row are written, so padding in the
    // destination stays as it was.
    const uint8_t *s = reinterpret_cast<const uint8_t *>(src);
    uint8_t *d = reinterpret_cast<uint8_t *>(dst);
    for (int r = 0; r < rows; ++r)
        ia_q12_row_simd(reinterpret_cast<const int32_t *>(s + size_t(r) * srcStride),
                        reinterpret_cast<float *>(d + size_t(r) * dstStride), width);
    return 0;
}

extern "C" int SVP_NNIE_FloatToFixedQ12(void) { return 0; }
