// NNIE engine: model loading, task-buffer sizing, forward passes and their
// query. LoadModel reads the model copy from media memory (the engine's
// view, so an unflushed cached copy reads stale) and keeps it pinned until
// the unload. Forward checks the whole pass against the loaded model and
// pins every buffer; the pass is computed when Query reports it finished,
// so destination blobs are not written before that.

#include "mpp_core.h"
#include "mpp_nnie.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <condition_variable>
#include <cstring>
#include <new>

using namespace mpp;

namespace {

// These codes are this engine's return values; the matching detail goes to violation() or
// log_line() at the point of failure.
constexpr int32_t kNull = MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_NULL_PTR);
constexpr int32_t kIllegal = MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_ILLEGAL_PARAM);
constexpr int32_t kNotSupport = MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_NOT_SUPPORT);
constexpr int32_t kNotPerm = MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_NOT_PERM);
constexpr int32_t kUnexist = MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_UNEXIST);
constexpr int32_t kNoMem = MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_NOMEM);
constexpr int32_t kBadAddr = MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_BAD_ADDR);
constexpr int32_t kSys = MPP_ERR_CODE(MPP_MOD_NNIE, MPP_CAUSE_SYS);

constexpr size_t kMaxModels = 64;
constexpr size_t kMaxTasks = 1024;
constexpr uint32_t kMaxBbox = 4096;

// Entries are held by unique_ptr in Engine::models, so a Loaded keeps its address while other
// models come and go. Task::model relies on this.
struct Loaded {
    nnie::Model model;
    Span copy;  // the model copy, pinned while loaded
    // Raised by Forward and lowered by release_task; UnloadModel refuses while it is above zero.
    uint32_t pending = 0;  // passes not reported finished
};

// One forward pass from its check to its final Query. The blob descriptors and step counts are
// copies, so the caller may reuse its arrays once Forward returns; the image data itself is read
// only when run() starts.
struct Task {
    uint64_t modelKey = 0;
    const nnie::Model *model = nullptr;  // stays loaded while the task is pending
    uint32_t core = 0, seg = 0, num = 0;
    std::vector<MPP_BLOB_ST> src, dst;
    std::vector<Span> srcSp, dstSp;
    std::vector<std::vector<uint32_t>> srcSteps, dstSteps;
    Span tmp, task;
    // Counts the busy answers this task has given, compared with Engine::busy. With busy at 2, the
    // first two queries report busy and the third computes the pass.
    uint32_t busyAnswered = 0;
    // Set under State::mu before Query drops the lock to compute, so that a second Query on the
    // same handle can neither run nor release the task.
    bool running = false;

    // Forward pins and release_task unpins through this same walk, which keeps the two balanced.
    // Temporary and task spans without a block belong to buffers the pass does not need and are
    // skipped.
    template <class F>
    void each_span(F f) const {
        for (const auto *v : {&srcSp, &dstSp})
            for (const Span &sp : *v) f(sp);
        if (tmp.block) f(tmp);
        if (task.block) f(task);
    }
};

// Tables of the engine; guarded by State::mu.
struct Engine {
    std::map<uint64_t, std::unique_ptr<Loaded>> models;  // by physical address of the model copy
    std::map<int32_t, std::unique_ptr<Task>> tasks;
    int32_t nextHandle = 1;
    uint32_t busy = 0;
};

Engine &engine() {
    // Allocated once and not destroyed, so calls made during process exit still find valid tables.
    static Engine *e = new Engine;
    return *e;
}

// The forward gate has its own lock: held forwards wait without the state lock.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    uint32_t timeoutMs = 0;
    uint32_t held = 0;
    uint64_t generation = 0;  // bumped at every opening
};

Gate &gate() {
    static Gate *g = new Gate;
    return *g;
}

void open_gate() {
    // The generation is what releases the waiters; closed only decides whether later arrivals stop
    // at the gate.
    Gate &g = gate();
    std::lock_guard<std::mutex> l(g.mu);
    g.closed = false;
    g.generation++;
    g.cv.notify_all();
}

// Holds a checked forward while the gate is closed; false when the gate
// stayed closed past its timeout.
bool pass_gate(const char *fn) {
    Gate &g = gate();
    std::unique_lock<std::mutex> l(g.mu);
    if (!g.closed) return true;
    count(&mpp_standin_counters::nnieGateHolds);
    // Waiting for a changed generation, not for closed to become false, means a gate that opens
    // and closes again at once still frees this pass. If gen is 3, the opening makes it 4 and the
    // waiter leaves although closed is true again.
    uint64_t gen = g.generation;
    // Copied on arrival, so closing the gate again with another timeout does not change the limit
    // for passes already held.
    uint32_t ms = g.timeoutMs;
    g.held++;
    // The condition variable is shared with mpp_standin_nnie_gate_wait, which waits for held to
    // rise; the waiters in this function wake too, find their generation unchanged and go on
    // waiting.
    g.cv.notify_all();
    // wait_for returns the predicate's final value, so an opening that arrives just as the time
    // runs out still counts as opened.
    bool opened = g.cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return g.generation != gen; });
    g.held--;
    g.cv.notify_all();
    if (!opened) violation(fn, "the forward gate held a pass for %u ms without being opened", ms);
    return opened;
}

Loaded *find_model(State &s, const char *fn, const MPP_NNIE_MODEL_ST *model) {
    (void)s;
    // Only the physical address in the caller's record is looked at here. Forward also compares
    // the rest through record_matches; unloading and buffer sizing go by the address alone.
    auto it = engine().models.find(model->modelMem.phyAddr);
    if (it == engine().models.end()) {
        violation(fn, "the model record (model memory 0x%" PRIx64 ") is not a loaded model", model->modelMem.phyAddr);
        return nullptr;
    }
    return it->second.get();
}

// The record as LoadModel filled it, from the run mode to the end of the
// segments: those fields hold no padding, while the record may end in some
// (its 64-bit members align it to 8), which a copy need not keep.
bool record_matches(const nnie::Model &m, const MPP_NNIE_MODEL_ST &rec) {
    // The expected record is rebuilt from the parsed model instead of being stored at load time.
    // The comparison spans the whole astSeg array, so entries past the last used segment must
    // match as well.
    MPP_NNIE_MODEL_ST want{};
    nnie::fill_record(m, &want);
    const size_t from = offsetof(MPP_NNIE_MODEL_ST, enRunMode);
    const size_t to = offsetof(MPP_NNIE_MODEL_ST, astSeg) + sizeof want.astSeg;
    return std::memcmp(reinterpret_cast<const uint8_t *>(&want) + from, reinterpret_cast<const uint8_t *>(&rec) + from,
                       to - from) == 0;
}

// Checks one blob of a pass against its node and resolves its memory.
// images is the pass's image count; destinations may hold more.
int32_t check_blob(State &s, const char *fn, const char *what, uint32_t i, const MPP_BLOB_ST &b,
                   const MPP_NNIE_NODE_ST &node, const nnie::Segment &seg, uint32_t images, bool source,
                   std::vector<uint32_t> *steps, Span *sp) {
    char name[48];
    snprintf(name, sizeof name, "%s blob %u", what, i);
    if (b.type != node.type) {
        violation(fn, "%s: blob type %u where the model has %u", name, b.type, node.type);
        return kIllegal;
    }
    bool seq = b.type == MPP_BLOB_TYPE_SEQ_S32;
    // A sequence blob carries its row length in dim, and its node stores that same length in
    // width; the other types compare width, height and channels.
    uint32_t width = seq ? b.dim : b.width;
    if (seq ? b.dim != node.width : (b.width != node.width || b.height != node.height || b.chn != node.chn)) {
        if (seq)
            violation(fn, "%s: dimension %u where the model has %u", name, b.dim, node.width);
        else
            violation(fn, "%s: shape %ux%ux%u where the model has %ux%ux%u", name, b.width, b.height, b.chn,
                      node.width, node.height, node.chn);
        return kIllegal;
    }
    // Sources must hold exactly the pass's images, while destinations may be larger. For a pass of
    // 2, a destination of 4 is accepted, but only the rows of the first 2 images are resolved,
    // pinned and written.
    if (source ? b.num != images : b.num < images) {
        violation(fn, "%s: count %u for a pass of %u", name, b.num, images);
        return kIllegal;
    }
    // Widened to 64 bits so that a large width times 4 cannot wrap and slip under the stride
    // check. A width of 10 with 4-byte elements needs 40 bytes: stride 48 passes, 40 is no
    // multiple of 16, and 32 is too short.
    uint64_t rowBytes = uint64_t{width} * nnie::elem_bytes(b.type);
    if (b.stride % 16 || b.stride < rowBytes) {
        violation(fn, "%s: stride %u for rows of %" PRIu64 " bytes (a multiple of 16, at least the row)", name,
                  b.stride, rowBytes);
        return kIllegal;
    }
    if (b.phyAddr % 16) {
        violation(fn, "%s: physical address 0x%" PRIx64 " is not 16-byte aligned", name, b.phyAddr);
        return kBadAddr;
    }
    uint64_t rows = 0;
    if (seq) {
        if (!b.stepAddr) {
            violation(fn, "%s: a sequence blob without step counts", name);
            return kNull;
        }
        const uint32_t *st = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(b.stepAddr));
        // The counts are copied first and the copy is what gets checked, summed and later used by
        // the nets, so a caller changing its array afterwards cannot make the rows disagree with
        // the resolved span.
        steps->assign(st, st + images);
        for (uint32_t n = 0; n < images; ++n) {
            if ((*steps)[n] < 1 || (*steps)[n] > seg.maxStep) {
                violation(fn, "%s: sequence %u has %u steps (1..%u)", name, n, (*steps)[n], seg.maxStep);
                return kIllegal;
            }
            // Sequences lie back to back, so the blob's rows are the sum of the steps: counts of 3
            // and 5 give 8 rows.
            rows += (*steps)[n];
        }
    } else {
        // For 4:2:0 frames image_rows includes the chroma rows, so two images of height 1080 take
        // 2 * 1620 = 3240 rows.
        rows = uint64_t{images} * nnie::image_rows(b.type, b.height, b.chn);
    }
    // Whole rows, padding included: the engine writes the padding of its outputs.
    return check_plane(s, fn, name, b.phyAddr, b.virAddr, b.stride, b.stride, rows, sp) ? 0 : kBadAddr;
}

int32_t check_buffer(State &s, const char *fn, const char *what, const MPP_MEM_INFO_ST &m, uint64_t need,
                     Span *sp) {
    // A need of zero succeeds without looking at the buffer and leaves *sp empty, which each_span
    // and run() take as "no buffer". Otherwise only the needed bytes are resolved, even if the
    // buffer is larger.
    if (need == 0) return 0;
    if (m.size < need) {
        violation(fn, "%s of %u bytes is below the %" PRIu64 " the pass needs", what, m.size, need);
        return kIllegal;
    }
    if (m.phyAddr % 16) {
        violation(fn, "%s at 0x%" PRIx64 " is not 16-byte aligned", what, m.phyAddr);
        return kBadAddr;
    }
    return check_plane(s, fn, what, m.phyAddr, m.virAddr, need, need, 1, sp) ? 0 : kBadAddr;
}

// Checks a whole pass; callers hold mu.
int32_t check_forward(State &s, const char *fn, const MPP_BLOB_ST src[], const MPP_NNIE_MODEL_ST *model,
                      const MPP_BLOB_ST dst[], const MPP_NNIE_FORWARD_CTRL_ST *ctrl, Task *t) {
    // The order of the checks matters: the model must be found before its record is compared, and
    // the segment index must be in range before it selects a segment. Nothing is pinned here, so
    // each early return can simply drop the half-filled task.
    Loaded *lm = find_model(s, fn, model);
    if (!lm) return kUnexist;
    const nnie::Model &m = lm->model;
    if (!record_matches(m, *model)) {
        violation(fn, "the model record differs from the model loaded from 0x%" PRIx64, model->modelMem.phyAddr);
        return kIllegal;
    }
    if (ctrl->segIndex >= m.segs.size()) {
        violation(fn, "segment %u of a model of %zu", ctrl->segIndex, m.segs.size());
        return kIllegal;
    }
    if (ctrl->coreId >= MPP_NNIE_CORE_NUM) {
        violation(fn, "core %u does not exist (0..%u)", ctrl->coreId, MPP_NNIE_CORE_NUM - 1);
        return kIllegal;
    }
    const nnie::Segment &seg = m.segs[ctrl->segIndex];
    if (seg.netType == MPP_NNIE_NET_TYPE_ROI) {
        violation(fn, "segment %u is a ROI segment, which runs with boxes, not by this call", ctrl->segIndex);
        return kNotSupport;
    }
    // The loops below index the caller's arrays by the segment's node counts, so the control
    // counts have to equal them before src or dst is read.
    if (ctrl->srcNum != seg.src.size() || ctrl->dstNum != seg.dst.size()) {
        violation(fn, "control counts %u/%u where segment %u has %zu source and %zu destination nodes", ctrl->srcNum,
                  ctrl->dstNum, ctrl->segIndex, seg.src.size(), seg.dst.size());
        return kIllegal;
    }
    // The first source sets the image count for the pass; check_blob then holds each other source
    // to the same number.
    uint32_t num = src[0].num;
    if (num < 1 || num > MPP_NNIE_MAX_INPUT_NUM) {
        violation(fn, "a pass of %u images (1..%u)", num, MPP_NNIE_MAX_INPUT_NUM);
        return kIllegal;
    }
    t->model = &m;
    t->modelKey = model->modelMem.phyAddr;
    t->core = ctrl->coreId;
    t->seg = ctrl->segIndex;
    t->num = num;
    size_t ns = seg.src.size(), nd = seg.dst.size();
    t->src.assign(src, src + ns);
    t->dst.assign(dst, dst + nd);
    // Sized before the loops because check_blob writes its results through pointers to these
    // elements.
    t->srcSp.resize(ns);
    t->dstSp.resize(nd);
    t->srcSteps.resize(ns);
    t->dstSteps.resize(nd);
    for (size_t i = 0; i < ns; ++i)
        if (int32_t rc = check_blob(s, fn, "source", uint32_t(i), src[i], seg.src[i], seg, num, true, &t->srcSteps[i],
                                    &t->srcSp[i]))
            return rc;
    for (size_t i = 0; i < nd; ++i)
        if (int32_t rc = check_blob(s, fn, "destination", uint32_t(i), dst[i], seg.dst[i], seg, num, false,
                                    &t->dstSteps[i], &t->dstSp[i]))
            return rc;
    if (int32_t rc = check_buffer(s, fn, "temporary buffer", ctrl->tmpBuf, m.tmpBufSize, &t->tmp)) return rc;
    // The box count is 0 because ROI segments were refused above.
    return check_buffer(s, fn, "task buffer", ctrl->taskBuf, nnie::task_bytes(seg, num, 0), &t->task);
}

// Computes a pass; no lock needed (every span is pinned).
void run(const char *fn, const Task &t) {
    // The nets work on private buffers: sources are copied in, the model computes, then
    // destinations are copied out. The blob pointers refer to the task's own copies, so the task
    // must outlive this call.
    std::vector<nnie::NodeData> src(t.src.size()), dst(t.dst.size());
    for (size_t i = 0; i < src.size(); ++i) {
        src[i].blob = &t.src[i];
        src[i].steps = t.srcSteps[i];
        // The nets address these bytes by blob stride. That fits the size because check_blob
        // resolved the span with the stride as its row length.
        src[i].bytes.resize(t.srcSp[i].rowBytes * t.srcSp[i].rows);
        read_span(fn, t.srcSp[i], src[i].bytes.data());
    }
    for (size_t i = 0; i < dst.size(); ++i) {
        dst[i].blob = &t.dst[i];
        dst[i].steps = t.dstSteps[i];
        // Pre-filling makes every byte defined before the whole span is written back; what the net
        // leaves alone, such as the padding after a row, reaches media memory as the pad byte.
        dst[i].bytes.assign(t.dstSp[i].rowBytes * t.dstSp[i].rows, uint8_t{MPP_STANDIN_NNIE_PAD_BYTE});
    }
    nnie::run(*t.model, t.num, src, dst);
    // Written only after the computation has ended, so running out of memory inside it leaves the
    // destinations untouched.
    for (size_t i = 0; i < dst.size(); ++i) write_span(t.dstSp[i], dst[i].bytes.data());
    // The engine keeps its working state in the temporary and task buffers.
    for (const Span *sp : {&t.tmp, &t.task}) {
        if (!sp->block) continue;
        // At most 16 bytes are written, the size of state, and fewer if the span is shorter: a
        // need of 8 bytes receives just the first 8. Segment and image count are cut to their low
        // byte, and the remaining bytes are zero.
        Span head = *sp;
        head.rowBytes = std::min<uint64_t>(sp->rowBytes, 16);
        const uint8_t state[16] = {'n', 'n', 'i', 'e', uint8_t(t.seg), uint8_t(t.num)};
        write_span(head, state);
    }
}

// Callers hold State::mu. This undoes what Forward took: the pins and the model's pending count.
// The spans belong to the task, so they are unpinned before the erase destroys it; pointers to the
// task and the iterator are invalid afterwards.
void release_task(Engine &e, std::map<int32_t, std::unique_ptr<Task>>::iterator it) {
    it->second->each_span(unpin);
    auto m = e.models.find(it->second->modelKey);
    if (m != e.models.end()) m->second->pending--;
    e.tasks.erase(it);
}

}  // namespace

namespace mpp {

// Appends to out and adds to the two counters without clearing them, so the caller sets their
// starting values.
void nnie_live(State &s, std::string &out, uint32_t *models, uint32_t *tasks) {
    (void)s;
    char line[160];
    for (const auto &kv : engine().models) {
        snprintf(line, sizeof line, "nnie model '%s' loaded from phys 0x%" PRIx64 "\n", kv.second->model.name.c_str(),
                 kv.first);
        out += line;
        ++*models;
    }
    for (const auto &kv : engine().tasks) {
        snprintf(line, sizeof line, "nnie handle %d (segment %u, %u images) not reported finished\n", kv.first,
                 kv.second->seg, kv.second->num);
        out += line;
        ++*tasks;
    }
}

void nnie_reset_controls(State &s) {
    (void)s;
    // Only the test controls return to their defaults, and opening the gate lets held forwards
    // continue. Loaded models and waiting tasks stay as they are.
    engine().busy = 0;
    open_gate();
}

}  // namespace mpp

MPP_EXPORT int32_t HI_MPI_SVP_NNIE_LoadModel(const MPP_MEM_INFO_ST *modelBuf, MPP_NNIE_MODEL_ST *model) {
    const char *fn = "HI_MPI_SVP_NNIE_LoadModel";
    if (!modelBuf || !model) {
        violation(fn, "null model memory or record");
        return kNull;
    }
    if (modelBuf->size == 0) {
        violation(fn, "model memory of 0 bytes");
        return kIllegal;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    Engine &e = engine();
    if (inject(s, MPP_STANDIN_OP_NNIE_LOAD, fn)) return kSys;
    // Refused before the memory is resolved or the stream copied, so a full table costs no further
    // work.
    if (e.models.size() >= kMaxModels) {
        log_line("%s: %zu models are loaded already", fn, kMaxModels);
        return kNoMem;
    }
    Span copy;
    if (!check_plane(s, fn, "model memory", modelBuf->phyAddr, modelBuf->virAddr, modelBuf->size, modelBuf->size, 1,
                     &copy))
        return kBadAddr;
    // The physical address is the table's key, so a second load there would replace an entry that
    // tasks may still point into.
    if (e.models.count(modelBuf->phyAddr)) {
        violation(fn, "the model at 0x%" PRIx64 " is loaded already", modelBuf->phyAddr);
        return kNotPerm;
    }
    // The entry is built outside the table. If parsing fails it is dropped with nothing pinned and
    // the caller's record unwritten.
    auto lm = std::make_unique<Loaded>();
    std::vector<uint8_t> bytes(modelBuf->size);
    // Parsing works on a private copy, so the parsed model does not depend on later changes to
    // media memory.
    read_span(fn, copy, bytes.data());
    std::string why;
    if (!nnie::parse_stream(bytes.data(), bytes.size(), &lm->model, &why)) {
        log_line("%s: model stream refused: %s", fn, why.c_str());
        return kIllegal;
    }
    model->modelMem = *modelBuf;
    nnie::fill_record(lm->model, model);
    lm->copy = copy;
    pin(copy);
    e.models[modelBuf->phyAddr] = std::move(lm);
    count(&mpp_standin_counters::nnieLoads);
    return 0;
}

MPP_EXPORT int32_t HI_MPI_SVP_NNIE_UnloadModel(MPP_NNIE_MODEL_ST *model) {
    const char *fn = "HI_MPI_SVP_NNIE_UnloadModel";
    if (!model) {
        violation(fn, "null model record");
        return kNull;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    Engine &e = engine();
    if (inject(s, MPP_STANDIN_OP_NNIE_UNLOAD, fn)) return kSys;
    Loaded *lm = find_model(s, fn, model);
    if (!lm) return kUnexist;
    // Waiting tasks hold a raw pointer to this model, so each must end through Query, whether with
    // success or an error, before the entry may go.
    if (lm->pending) {
        violation(fn, "%u forward passes of the model are not reported finished", lm->pending);
        return kNotPerm;
    }
    // Unpinning comes first because lm points into the entry that the erase destroys.
    unpin(lm->copy);
    e.models.erase(model->modelMem.phyAddr);
    return 0;
}

MPP_EXPORT int32_t HI_MPI_SVP_NNIE_GetTskBufSize(uint32_t maxInputNum, uint32_t maxBboxNum,
                                                 const MPP_NNIE_MODEL_ST *model, uint32_t taskBufSize[],
                                                 uint32_t netSegNum) {
    const char *fn = "HI_MPI_SVP_NNIE_GetTskBufSize";
    if (!model || !taskBufSize) {
        violation(fn, "null model record or size array");
        return kNull;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_NNIE_TSK_BUF, fn)) return kSys;
    Loaded *lm = find_model(s, fn, model);
    if (!lm) return kUnexist;
    const nnie::Model &m = lm->model;
    // The count must be exact, since it tells how many elements of taskBufSize are written below.
    if (netSegNum != m.segs.size()) {
        violation(fn, "segment count %u for a model of %zu", netSegNum, m.segs.size());
        return kIllegal;
    }
    if (maxInputNum < 1 || maxInputNum > MPP_NNIE_MAX_INPUT_NUM) {
        violation(fn, "maximum input count %u (1..%u)", maxInputNum, MPP_NNIE_MAX_INPUT_NUM);
        return kIllegal;
    }
    // A single ROI segment makes a box count of at least 1 mandatory for the whole model: 0 is
    // accepted without ROI segments and refused with one, while 4096 passes in both cases.
    bool roi = false;
    for (const nnie::Segment &seg : m.segs) roi |= seg.netType == MPP_NNIE_NET_TYPE_ROI;
    if (maxBboxNum > kMaxBbox || (roi && maxBboxNum == 0)) {
        violation(fn, "maximum box count %u (%s..%u)", maxBboxNum, roi ? "1" : "0", kMaxBbox);
        return kIllegal;
    }
    // Sizes are collected here and copied out only when all of them fit, so on an error the
    // caller's array keeps its old contents.
    uint32_t sizes[MPP_NNIE_MAX_SEG];
    for (size_t i = 0; i < m.segs.size(); ++i) {
        uint64_t n = nnie::task_bytes(m.segs[i], maxInputNum, maxBboxNum);
        // The size is computed in 64 bits but reported in 32; a larger one is refused instead of
        // being truncated.
        if (n > UINT32_MAX) {
            log_line("%s: segment %zu needs %" PRIu64 " bytes of task buffer", fn, i, n);
            return kNoMem;
        }
        sizes[i] = static_cast<uint32_t>(n);
    }
    std::memcpy(taskBufSize, sizes, m.segs.size() * sizeof sizes[0]);
    return 0;
}

MPP_EXPORT int32_t HI_MPI_SVP_NNIE_Forward(int32_t *handle, const MPP_BLOB_ST src[], const MPP_NNIE_MODEL_ST *model,
                                           const MPP_BLOB_ST dst[], const MPP_NNIE_FORWARD_CTRL_ST *ctrl,
                                           int32_t instant) {
    const char *fn = "HI_MPI_SVP_NNIE_Forward";
    if (!handle || !src || !model || !dst || !ctrl) {
        violation(fn, "null handle pointer, blobs, model or control");
        return kNull;
    }
    if (instant != 0 && instant != 1) {
        violation(fn, "instant %d is neither 0 nor 1", instant);
        return kIllegal;
    }
    State &s = state();
    Engine &e = engine();
    auto t = std::make_unique<Task>();
    {
        // This first locked section ends before the gate, because a held pass would otherwise
        // block the other calls that need the state lock.
        std::lock_guard<std::mutex> g(s.mu);
        if (inject(s, MPP_STANDIN_OP_NNIE_FORWARD, fn)) return kSys;
        if (e.tasks.size() >= kMaxTasks) {
            log_line("%s: %zu passes are waiting for a query already", fn, kMaxTasks);
            return kNoMem;
        }
        if (int32_t rc = check_forward(s, fn, src, model, dst, ctrl, t.get())) return rc;
        // Pins and the pending count are taken before the lock is dropped, so neither the buffers
        // nor the model can go away while the pass waits at the gate. The subscript on the next
        // line finds an existing entry, as check_forward has just looked it up.
        t->each_span(pin);
        e.models[t->modelKey]->pending++;
        count(&mpp_standin_counters::nnieForwards);
    }
    bool passed = pass_gate(fn);
    std::lock_guard<std::mutex> g(s.mu);
    if (e.nextHandle <= 0) e.nextHandle = 1;
    int32_t h = e.nextHandle++;
    // The task enters the table even when the gate timed out, because release_task works on a
    // table entry. Insertion and removal happen under one lock, so no Query can see it, and
    // *handle is not written in that case.
    auto it = e.tasks.emplace(h, std::move(t)).first;
    if (!passed) {
        release_task(e, it);
        return kSys;
    }
    *handle = h;
    return 0;
}

MPP_EXPORT int32_t HI_MPI_SVP_NNIE_Query(uint32_t coreId, int32_t handle, int32_t *finish, int32_t block) {
    const char *fn = "HI_MPI_SVP_NNIE_Query";
    if (uint32_t cause = check_query_args(fn, finish, block)) return MPP_ERR_CODE(MPP_MOD_NNIE, cause);
    State &s = state();
    Engine &e = engine();
    Task *t;
    {
        std::lock_guard<std::mutex> g(s.mu);
        auto it = e.tasks.find(handle);
        if (it == e.tasks.end()) {
            violation(fn, "handle %d is not a pass waiting for its query", handle);
            return kUnexist;
        }
        // The raw pointer stays valid after the lock is dropped because running, set below, keeps
        // other queries from releasing the task.
        t = it->second.get();
        // Checked before anything changes the task, so a query with the wrong core neither uses up
        // a busy answer nor ends the pass.
        if (coreId != t->core) {
            violation(fn, "handle %d runs on core %u, not %u", handle, t->core, coreId);
            return kIllegal;
        }
        // Has to come before the injected failure below, which would otherwise release a task that
        // another thread is still computing.
        if (t->running) return MPP_ERR_NNIE_BUSY;  // another thread is finishing it
        // An injected failure ends the pass: its handle is gone and a repeated query gets the
        // unexist code.
        if (inject(s, MPP_STANDIN_OP_NNIE_QUERY, fn)) {
            release_task(e, it);
            return kSys;
        }
        if (t->busyAnswered < e.busy) {
            t->busyAnswered++;
            count(&mpp_standin_counters::nnieBusyAnswers);
            return MPP_ERR_NNIE_BUSY;
        }
        t->running = true;
    }
    int32_t rc = 0;
    // Computing runs without the state lock, so other calls can proceed meanwhile. The allocation
    // failure is caught so that the release below still happens; otherwise the pins and the
    // pending count would remain and the model could not be unloaded.
    try {
        run(fn, *t);
    } catch (const std::bad_alloc &) {
        log_line("%s: out of memory while running pass %d", fn, handle);
        rc = kSys;
    }
    std::lock_guard<std::mutex> g(s.mu);
    // Read now because release_task destroys the task.
    uint32_t num = t->num;
    // The iterator is looked up again instead of being carried across the unlocked stretch; the
    // entry is still there because running kept it. Success and failure both use up the handle.
    release_task(e, e.tasks.find(handle));
    if (rc) return rc;
    count(&mpp_standin_counters::nniePassesRun);
    count(&mpp_standin_counters::nnieImages, num);
    *finish = 1;
    return 0;
}

MPP_EXPORT void mpp_standin_set_nnie_busy(uint32_t n) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    // Takes effect on waiting tasks too, each measured by its own counter: a task that has
    // answered busy once gives two more after a change to 3.
    engine().busy = n;
}

MPP_EXPORT void mpp_standin_nnie_gate_close(uint32_t timeoutMs) {
    Gate &g = gate();
    std::lock_guard<std::mutex> l(g.mu);
    // Passes already past the gate are not called back; only forwards that reach it from now on
    // are held.
    g.closed = true;
    g.timeoutMs = timeoutMs;
}

MPP_EXPORT void mpp_standin_nnie_gate_open(void) { open_gate(); }

MPP_EXPORT uint32_t mpp_standin_nnie_gate_wait(uint32_t n, uint32_t timeoutMs) {
    Gate &g = gate();
    std::unique_lock<std::mutex> l(g.mu);
    // Lets a test wait until n forwards are held before it acts. On a timeout the result is below
    // n, so the caller has to compare it; an n of 0 returns at once.
    g.cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return g.held >= n; });
    return g.held;
}
