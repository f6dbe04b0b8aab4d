// VGS scaler: jobs of scale tasks on semi-planar V,U 4:2:0 frames. Tasks
// are checked when added and run when the job ends.

#include "mpp_core.h"
#include "mpp_pixel.h"

#include <cinttypes>
#include <new>

using namespace mpp;

namespace {

// Scaling work is collected in jobs: begin opens one, add appends checked tasks, and end runs them
// all on the calling thread, while cancel drops them unrun. Adding a task pins the memory under
// its four planes, and ending or cancelling the job unpins it. Jobs live in vgsJobs under the lock
// in State. EndJob lets go of that lock while it scales, and the running flag keeps other calls
// away from the job until it is done. Once end or cancel succeeds, the job id is no longer valid.
constexpr int32_t kNull = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_NULL_PTR);
constexpr int32_t kIllegal = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_ILLEGAL_PARAM);
constexpr int32_t kNotSupport = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_NOT_SUPPORT);
constexpr int32_t kNotPerm = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_NOT_PERM);
constexpr int32_t kUnexist = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_UNEXIST);
constexpr int32_t kNoMem = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_NOMEM);
constexpr int32_t kBadAddr = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_BAD_ADDR);
constexpr int32_t kSys = MPP_ERR_CODE(MPP_MOD_VGS, MPP_CAUSE_SYS);

constexpr uint32_t kMaxJobs = 64;
constexpr uint32_t kMaxTasks = 64;
constexpr uint32_t kInMin = 30, kOutMin = 2, kMaxSide = 8192;

// Fills sp only in the last two checks, so after a non-zero return its contents must not be used
// or pinned.
int32_t check_frame(State &s, const char *fn, const char *which, const MPP_VIDEO_FRAME_ST &f,
                    bool output, Span sp[2]) {
    if (f.pixelFormat != MPP_PIXEL_FORMAT_YVU_SEMIPLANAR_420 || f.field != MPP_VIDEO_FIELD_FRAME ||
        f.videoFormat != MPP_VIDEO_FORMAT_LINEAR || f.compressMode != MPP_COMPRESS_MODE_NONE ||
        f.dynamicRange != MPP_DYNAMIC_RANGE_SDR8) {
        violation(fn,
                  "%s frame: pixel format %u, field %u, video format %u, compression %u, dynamic range %u "
                  "(only progressive, linear, uncompressed 8-bit format %u)",
                  which, f.pixelFormat, f.field, f.videoFormat, f.compressMode, f.dynamicRange,
                  MPP_PIXEL_FORMAT_YVU_SEMIPLANAR_420);
        return kNotSupport;
    }
    uint32_t lo = output ? kOutMin : kInMin;
    if (f.width < lo || f.height < lo || f.width > kMaxSide || f.height > kMaxSide) {
        violation(fn, "%s frame %ux%u is outside %ux%u to %ux%u", which, f.width, f.height, lo, lo, kMaxSide,
                  kMaxSide);
        return kIllegal;
    }
    if (output && (f.width % 2 || f.height % 2)) {
        violation(fn, "output frame %ux%u must have even sides", f.width, f.height);
        return kIllegal;
    }
    // One V,U pair covers two columns, and an odd last column has none: an input 33 wide has 16
    // pairs, or 32 bytes a row. Only inputs can be odd here.
    uint32_t chromaBytes = f.width / 2 * 2;
    // A frame 100 wide needs strides of at least 112, the next multiple of 16.
    if (f.stride[0] % 16 || f.stride[1] % 16 || f.stride[0] < f.width || f.stride[1] < chromaBytes) {
        violation(fn, "%s frame strides %u/%u for width %u (multiples of 16, at least the row)", which,
                  f.stride[0], f.stride[1], f.width);
        return kIllegal;
    }
    char what[40];
    snprintf(what, sizeof what, "%s Y plane", which);
    if (!check_plane(s, fn, what, f.phyAddr[0], f.virAddr[0], f.stride[0], f.width, f.height, &sp[0]))
        return kBadAddr;
    snprintf(what, sizeof what, "%s chroma plane", which);
    if (!check_plane(s, fn, what, f.phyAddr[1], f.virAddr[1], f.stride[1], chromaBytes, f.height / 2,
                     &sp[1]))
        return kBadAddr;
    return 0;
}

// Works on packed copies, and the whole input is read before any output is written, so overlapping
// planes do not disturb each other within one call. w and dw count pixels of ch bytes, so w * ch
// must equal the input's rowBytes. The buffers may throw bad_alloc, which EndJob catches.
void scale_span(const char *fn, const Span &in, uint32_t w, uint32_t h, const Span &out, uint32_t dw,
                uint32_t dh, uint32_t ch) {
    std::vector<uint8_t> a(in.rowBytes * in.rows), b(out.rowBytes * out.rows);
    read_span(fn, in, a.data());
    pixel::scale_bilinear(a.data(), w, h, ch, b.data(), dw, dh);
    write_span(out, b.data());
}

// Undoes exactly the pins made in AddScaleTask; both spans of each frame are set, because only
// fully checked tasks are stored.
void drop_tasks(VgsJob &job) {
    for (auto &t : job.tasks) {
        for (const Span &sp : t.in) unpin(sp);
        for (const Span &sp : t.out) unpin(sp);
    }
    job.tasks.clear();
}

// Null means either an unknown or a running job; job_error tells the two apart. The pointer may be
// used after unlocking only if running has been set first.
VgsJob *find_job(State &s, const char *fn, int32_t job) {
    auto it = s.vgsJobs.find(job);
    if (it == s.vgsJobs.end()) {
        violation(fn, "job %d is not open", job);
        return nullptr;
    }
    if (it->second->running) {
        violation(fn, "job %d is running", job);
        return nullptr;
    }
    return it->second.get();
}

// Meant for use right after find_job failed, under the same lock: a job still in the table can
// then only have been refused because it is running.
int32_t job_error(State &s, int32_t job) {
    return s.vgsJobs.count(job) ? kNotPerm : kUnexist;
}

}  // namespace

MPP_EXPORT int32_t HI_MPI_VGS_BeginJob(int32_t *job) {
    const char *fn = "HI_MPI_VGS_BeginJob";
    if (!job) {
        violation(fn, "null job pointer");
        return kNull;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_VGS_BEGIN_JOB, fn)) return kNoMem;
    if (s.vgsJobs.size() >= kMaxJobs) {
        log_line("%s: %u jobs are open already", fn, kMaxJobs);
        return kNoMem;
    }
    // Keeps ids positive, so 0 and negative values never name a job.
    if (s.nextVgsJob <= 0) s.nextVgsJob = 1;
    auto j = std::make_unique<VgsJob>();
    j->id = s.nextVgsJob++;
    *job = j->id;
    s.vgsJobs[j->id] = std::move(j);
    return 0;
}

MPP_EXPORT int32_t HI_MPI_VGS_AddScaleTask(int32_t job, const MPP_VGS_TASK_ST *task, uint32_t scaleMode) {
    const char *fn = "HI_MPI_VGS_AddScaleTask";
    if (!task) {
        violation(fn, "null task");
        return kNull;
    }
    if (scaleMode != MPP_VGS_SCALE_MODE_NORMAL) {
        violation(fn, "scale mode %u is not supported", scaleMode);
        return kNotSupport;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_VGS_ADD_TASK, fn)) return kNoMem;
    VgsJob *j = find_job(s, fn, job);
    if (!j) return job_error(s, job);
    if (j->tasks.size() >= kMaxTasks) {
        log_line("%s: job %d holds %u tasks already", fn, job, kMaxTasks);
        return kNoMem;
    }
    VgsJob::Task t{};
    // The task is copied, so the caller's structure need not outlive this call; the frame memory
    // must.
    t.task = *task;
    int32_t rc = check_frame(s, fn, "input", task->inFrame, false, t.in);
    if (rc == 0) rc = check_frame(s, fn, "output", task->outFrame, true, t.out);
    if (rc) return rc;
    // Pins only after both frames have passed, so no early return leaves a pin behind. A refused
    // task leaves the job as it was.
    for (const Span &sp : t.in) pin(sp);
    for (const Span &sp : t.out) pin(sp);
    j->tasks.push_back(t);
    return 0;
}

// On kSys the job stays open with its tasks and pins, so the caller can end it again or must
// cancel it. After a memory failure, earlier tasks may already have written their outputs.
MPP_EXPORT int32_t HI_MPI_VGS_EndJob(int32_t job) {
    const char *fn = "HI_MPI_VGS_EndJob";
    State &s = state();
    VgsJob *j;
    {
        std::lock_guard<std::mutex> g(s.mu);
        j = find_job(s, fn, job);
        if (!j) return job_error(s, job);
        // Comes before running is set, so an injected failure does not lock the job.
        if (inject(s, MPP_STANDIN_OP_VGS_END_JOB, fn)) return kSys;
        j->running = true;
    }
    // The pinned planes stay valid while the job runs; the job itself
    // cannot be ended or cancelled meanwhile.
    bool ok = true;
    try {
        // Tasks run in the order they were added, so one may read what an earlier one wrote. Jobs
        // begun meanwhile change the table but do not move this job, which is held by pointer.
        for (const VgsJob::Task &t : j->tasks) {
            const MPP_VIDEO_FRAME_ST &in = t.task.inFrame, &out = t.task.outFrame;
            scale_span(fn, t.in[0], in.width, in.height, t.out[0], out.width, out.height, 1);
            // Chroma has half the sides and two bytes a pixel: a 1280x720 frame is scaled here as
            // 640x360 pairs.
            scale_span(fn, t.in[1], in.width / 2, in.height / 2, t.out[1], out.width / 2, out.height / 2, 2);
        }
    } catch (const std::bad_alloc &) {
        log_line("%s: out of memory while scaling", fn);
        ok = false;
    }
    std::lock_guard<std::mutex> g(s.mu);
    // Must be cleared on failure too, or the job could never be ended or cancelled.
    j->running = false;
    if (!ok) return kSys;
    // Counted before drop_tasks, which empties the list.
    count(&mpp_standin_counters::vgsTasksRun, static_cast<uint32_t>(j->tasks.size()));
    count(&mpp_standin_counters::vgsJobsEnded);
    drop_tasks(*j);
    s.vgsJobs.erase(job);
    return 0;
}

// Runs nothing, so the output frames are left untouched.
MPP_EXPORT int32_t HI_MPI_VGS_CancelJob(int32_t job) {
    const char *fn = "HI_MPI_VGS_CancelJob";
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    VgsJob *j = find_job(s, fn, job);
    if (!j) return job_error(s, job);
    drop_tasks(*j);
    s.vgsJobs.erase(job);
    return 0;
}
