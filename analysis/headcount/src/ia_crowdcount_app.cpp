// People-counting analyser: the handle of eight operations, init and
// deInit, and the task thread that runs each batch of images through the
// head detector, the tracker of the image's channel and the line-crossing
// count. Host and task thread meet through three queues (host images, empty
// and full result buffers) and the channel records (their own mutexes).

#include "ia_crowdcount_app.h"
#include "ia_crowdcount_app_internal.h"

#include "ia_enum.h"
#include "ia_face_track.h"
#include "ia_head_det.h"
#include "ia_log.h"
#include "ia_que.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// These records cross the library's interface: a field added or resized would shift what a host
// built against the old layout reads, so the build stops instead. Records that hold pointers
// change size with the pointer width, which is why their sizes are checked for 32-bit builds only.
static_assert(sizeof(IA_CrowdCnt_ResultInfo) == 72, "result information is 72 bytes");
static_assert(sizeof(IA_HEADCNT_OBJ_ST) == 68, "result head is 68 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(IA_CrowdCnt_createParams) == 100, "create parameters on the camera");
static_assert(sizeof(IA_CrowdCnt_Result) == 17500, "result record on the camera");
static_assert(sizeof(IA_CrowdCnt_METABUF) == 7188, "result buffer on the camera");
static_assert(sizeof(IA_CrowdCnt_analyser) == 96, "handle of 24 words on the camera");
#endif

extern "C" {
// Hidden, so that each analysis library in a process keeps its own.
__attribute__((visibility("hidden"))) const char *LIB_INFO = "CrowdCnt V100R001B04D001SP03 (Dec 16 2020 16:06:25)";
}

namespace {

// The depth of the three queues and also the number of result buffers. Since no queue can be asked
// to hold more result buffers than exist, putting one back needs no waiting.
constexpr uint32_t kDepth = IA_CROWDCNT_QUEUE_DEPTH;
constexpr uint32_t kBatch = IA_CROWDCNT_MAX_BATCH;
// Sleep of the task thread between looks at an empty image queue. It adds up to about 10 ms before
// a new image is picked up or a stop is noticed.
constexpr useconds_t kIdlePollUs = 10000;
constexpr size_t kPathBytes = 512;

// Names the messages give: the operation a step belongs to.
const char kInit[] = "IA_CrowdCnt_init";
const char kDeInit[] = "IA_CrowdCnt_deInit";
const char kThread[] = "IA_TaskThreadProc";

// The task thread's buffers, allocated by init.
struct Work {
    // Pointers to the host's own image records, valid for the pass in hand. The per-image arrays
    // below share this index, so det[i], heads[i] and totals[i] belong to images[i].
    IA_IMAGE_INFO_ST *images[kBatch];
    IA_HEADDET_OUTPUT_ST det[kBatch];
    // One tracker input and output serve the whole batch, because images are tracked one after
    // another and the heads are copied out before the next image overwrites them.
    IA_FT_INPUT_ST ftIn;
    IA_FT_OUTPUT_ST ftOut;
    IA_HEADCNT_INPUT_ST heads[kBatch];
    IA_HEADCNT_OUTPUT_ST totals[kBatch];
};

// Gives null both for a null handle and for a handle without a private part, so callers need just
// one test. It can't tell a stale handle from a live one.
IA_CrowdCnt_ST *obj_of(void *handle) {
    return handle == nullptr ? nullptr : static_cast<IA_CrowdCnt_ST *>(static_cast<IA_CrowdCnt_analyser *>(handle)->priv);
}

// The acquire load pairs with the release store in set_running: a thread that sees the new value
// also sees what was written before it.
bool running(const IA_CrowdCnt_ST *obj) { return __atomic_load_n(&obj->s32Running, __ATOMIC_ACQUIRE) != 0; }
void set_running(IA_CrowdCnt_ST *obj, int v) { __atomic_store_n(&obj->s32Running, v, __ATOMIC_RELEASE); }

// The flag is tested first because taskThread holds no thread id until init has run. deInit,
// Destroy and inputImages use this to recognise a call made from inside a callback, where waiting
// for the task thread would mean waiting for itself.
bool on_task_thread(const IA_CrowdCnt_ST *obj) {
    return obj->s32InitedFlag == 1 && pthread_equal(pthread_self(), obj->taskThread);
}

// Calls one callback pair, read under the lock, outside it.
void notify(IA_CrowdCnt_ST *obj, IA_CrowdCnt_CallbackFunc IA_CrowdCnt_ST::*fn, void *IA_CrowdCnt_ST::*user,
            uint32_t count) {
    IA_CrowdCnt_CallbackFunc f;
    void *u;
    {
        // Function and user pointer are copied under one lock, so they come from the same
        // registration. The lock is gone before the call, because a callback that registers
        // another callback takes this same lock.
        ia::GateLock l(&obj->stGate);
        f = obj->*fn;
        u = obj->*user;
    }
    if (f == nullptr) return;
    IA_CrowdCnt_ResultInfo info;
    std::memset(&info, 0, sizeof info);
    // Type and count are what getResults checks and reads in its request, so a callback can pass
    // this record straight on to it. The record lives on this stack frame and ends when the
    // callback returns.
    info.u32Type = IA_CROWDCNT_RESULT_TYPE;
    info.u32Count = count;
    f(obj->pstAnalyser, &info, u);
}

struct Timer {
    timeval t0;
    Timer() { gettimeofday(&t0, nullptr); }
    // The difference as a 32-bit count of microseconds, worked out in 64
    // bits: with a 32-bit time_t a step of the wall clock (the camera setting
    // its time) would overflow the seconds times 1,000,000.
    long us() const {
        timeval t1;
        gettimeofday(&t1, nullptr);
        // The microsecond part may be negative and is made up by the seconds: from 10 s 900000 us
        // to 12 s 100000 us gives 2 * 1000000 - 800000 = 1200000 us.
        const int64_t d = (int64_t{t1.tv_sec} - t0.tv_sec) * 1000000 + (int64_t{t1.tv_usec} - t0.tv_usec);
        // Keeps the low 32 bits, so a span beyond 2147483647 us (about 35 minutes) wraps. A clock
        // set forward by one hour gives 3600000000 and is logged as -694967296.
        return static_cast<int32_t>(static_cast<uint32_t>(d));
    }
    void log(const char *fn, int line, const char *what) const {
        // The clock is read once, so the milliseconds and microseconds in the message describe the
        // same span.
        const long u = us();
        g_log(g_info, "[%s|%d]: %f ms, %ld us,info: %s\n", fn, line, u / 1000.0, u, what);
    }
};

// ---------------------------------------------------------------- init

bool make_queue(void **q) { return ia::make_queue(kInit, q, kDepth); }

// Returns at the first failure without undoing anything: each finished part is already stored in
// obj, where init's call of tear_down finds it.
bool build_queues(IA_CrowdCnt_ST *obj) {
    if (!make_queue(&obj->pHeadDetTskQueHndl)) return false;
    obj->pstMetaBuf = static_cast<IA_CrowdCnt_METABUF *>(ia::zeroed(kDepth * sizeof(IA_CrowdCnt_METABUF)));
    obj->pWork = ia::zeroed(sizeof(Work));
    if (obj->pstMetaBuf == nullptr || obj->pWork == nullptr) {
        std::printf("[%s|%d] malloc failed .\n", kInit, __LINE__);
        return false;
    }
    if (!make_queue(&obj->resltMetabfEmptyQue)) return false;
    // Every result buffer starts in the empty queue. From there it goes to the task thread in
    // run_pass, through the full queue to getResults, and back here, so a buffer has one holder at
    // a time and needs no lock of its own.
    for (uint32_t i = 0; i < kDepth; ++i) {
        const int rc = IA_quePut(obj->resltMetabfEmptyQue, &obj->pstMetaBuf[i], 0);
        if (rc != 0) {
            std::printf("[%s|%d] IA_quePut failed(%d) .\n", kInit, __LINE__, rc);
            return false;
        }
    }
    return make_queue(&obj->pResltMetabufFullQueHndl);
}

// Reads the model file whole and creates the head detector from it; the
// detector keeps its own copy of the stream.
bool build_detector(IA_CrowdCnt_ST *obj, const char *path) {
    uint32_t bytes = 0;
    std::FILE *f = ia::open_stream(kInit, path, &bytes);
    if (f == nullptr) return false;
    char *stream = static_cast<char *>(ia::zeroed(bytes));
    if (stream == nullptr) {
        std::printf("[%s|%d] malloc failed!\n", kInit, __LINE__);
        std::fclose(f);
        return false;
    }
    bool ok = false;
    if (ia::read_stream(kInit, f, stream, bytes)) {
        IA_HEADDET_CREATE_PARAM_ST p;
        std::memset(&p, 0, sizeof p);
        p.u32BytesSize = sizeof p;
        // Must be at least the largest batch run_pass hands over, which the task loop limits to
        // the same constant.
        p.u32MaxBatchSize = kBatch;
        p.u32MaxObjNum = IA_HEADDET_MAX_OBJ;
        p.ps8Stream = stream;
        p.u32StreamSize = bytes;
        p.fConfThresh = 0.5f;
        p.stPlatform = obj->stParams.stPlatform;
        const Timer t;
        const int rc = IA_HeadDet_create(&obj->pHeadDetHandle, &p);
        if (rc != 0) {
            std::printf("[%s|%d] IA_HeadDet_create failed(%d) .\n", kInit, __LINE__, rc);
            // Leaves no handle behind from a failed create, so tear_down is not given a detector
            // that was never made.
            obj->pHeadDetHandle = nullptr;
        } else {
            t.log(kInit, __LINE__, "IA_HeadDet_create");
        }
        ok = rc == 0;
    }
    // Reached after success and after failure alike, so the model bytes are not held beyond this
    // function.
    ia_base_mem_free(stream);
    return ok;
}

bool build_channels(IA_CrowdCnt_ST *obj) {
    IA_FT_CFG_ST cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.u32MaxImgWidth = IA_CROWDCNT_MAX_IMG_SIZE;
    cfg.u32MaxImgHeight = IA_CROWDCNT_MAX_IMG_SIZE;
    cfg.u32MaxImgLimit = 12000;
    cfg.fSensitivity = 0.1f;
    cfg.u32MaxTrackNum = 5;
    cfg.stPlatform = obj->stParams.stPlatform;
    const Timer t;
    // One tracker for each channel, so that identities from one camera do not mix with those of
    // another. A failure part way leaves the earlier channels in their slots for tear_down.
    for (uint32_t c = 0; c < obj->stParams.u32ChnlNum; ++c) {
        if (IA_FT_create(&obj->apFtHandle[c], &cfg) != 0) {
            std::printf("[%s|%d] IA_FT_create fail!\n", kInit, __LINE__);
            obj->apFtHandle[c] = nullptr;
            return false;
        }
    }
    t.log(kInit, __LINE__, "IA_FT_create");
    for (uint32_t c = 0; c < obj->stParams.u32ChnlNum; ++c) {
        if (IA_HeadCnt_createChnl(&obj->apstHeadCnt[c]) != 0) {
            obj->apstHeadCnt[c] = nullptr;
            return false;
        }
    }
    return true;
}

// Destroys the head detector. One whose forward pass may still run on the
// engine stays in its slot for the next init, deInit or Destroy to release
// once the engine is done.
bool release_detector(IA_CrowdCnt_ST *obj, const char *fn) {
    return ia::release_model_holder(fn, "IA_HeadDet_destroy", &obj->pHeadDetHandle, IA_HeadDet_destroy);
}

// Frees whatever init built, carrying on past failures (each is printed);
// false when one happened. The task thread has ended.
bool tear_down(IA_CrowdCnt_ST *obj, const char *fn) {
    // In these lines the call stands before "&& ok" on purpose: the other way round, the first
    // failure would short-circuit the rest and leave them unreleased.
    bool ok = release_detector(obj, fn);
    ok = ia::delete_queue(fn, &obj->pHeadDetTskQueHndl) == 0 && ok;
    ia_base_mem_free(obj->pstMetaBuf);
    // Pointers are cleared as they are freed, because Create's object outlives deInit and a later
    // init or failed init comes through here again.
    obj->pstMetaBuf = nullptr;
    ok = ia::delete_queue(fn, &obj->resltMetabfEmptyQue) == 0 && ok;
    ok = ia::delete_queue(fn, &obj->pResltMetabufFullQueHndl) == 0 && ok;
    ia_base_mem_free(obj->pWork);
    obj->pWork = nullptr;
    // Walks every slot rather than the configured channels, since init may have stopped half way.
    // Slots not reached are still null from the zeroed object and are skipped.
    for (uint32_t c = 0; c < IA_CROWDCNT_MAX_CHNL_NUM; ++c) {
        if (obj->apFtHandle[c] != nullptr) {
            const int rc = IA_FT_destroy(obj->apFtHandle[c]);
            if (rc != 0) {
                std::printf("[%s|%d] IA_FT_destroy failed(%d).\n", fn, __LINE__, rc);
                ok = false;
            }
            obj->apFtHandle[c] = nullptr;
        }
        if (obj->apstHeadCnt[c] != nullptr) {
            ok = IA_HeadCnt_destroyChnl(obj->apstHeadCnt[c]) == 0 && ok;
            obj->apstHeadCnt[c] = nullptr;
        }
    }
    return ok;
}

// ---------------------------------------------------------------- task thread

// The channel's totals without following any head.
void current_totals(IA_HEADCNT_CHNL_ST *chnl, IA_HEADCNT_OUTPUT_ST *out) {
    // Static, so the empty head list is set up once and takes no room on the task thread's stack.
    static const IA_HEADCNT_INPUT_ST kNone = {};
    IA_HeadCnt_process(chnl, &kNone, out);
}

// Tracks one image's detections into its head list; false (no heads) when
// the tracker refuses the frame.
bool track(void *tracker, Work &w, IA_IMAGE_INFO_ST *img, const IA_HEADDET_OUTPUT_ST &det,
           IA_HEADCNT_INPUT_ST &heads) {
    // The input record is reused between images without clearing. Entries past u32Num are left
    // from earlier images, so the count has to be set each time.
    IA_FT_INPUT_ST &in = w.ftIn;
    in.pstImage = img;
    in.u32Num = det.u32ObjNum;
    for (uint32_t k = 0; k < det.u32ObjNum; ++k) {
        const IA_HEADDET_OBJ_ST &b = det.astObj[k];
        // Filled by position: a change in the field order of the tracker's input object would mix
        // up these values without an error where the types agree.
        in.astObj[k] = {b.u32Type, b.fConf, b.s32X, b.s32Y, b.s32W, b.s32H};
    }
    const Timer t;
    const int rc = IA_FT_process(tracker, &in, &w.ftOut);
    if (rc != 0) {
        std::printf("[%s|%d]IA_FT_process failed, ret:%d.\n", kThread, __LINE__, rc);
        return false;
    }
    t.log(kThread, __LINE__, "IA_FT_process");
    const IA_FT_OUTPUT_ST &out = w.ftOut;
    // Written only once the tracker has succeeded, so a refused frame keeps the count of 0 that
    // count_image set beforehand.
    heads.u32Num = out.u32Num;
    for (uint32_t k = 0; k < out.u32Num; ++k) {
        const IA_FT_OUTPUT_OBJ_ST &o = out.astObj[k];
        heads.astHead[k] = {o.u32OID, static_cast<float>(o.s32Conf), o.s32X, o.s32Y, o.s32W, o.s32H, o.u32Status};
    }
    return true;
}

// Heads and totals of image i of the batch; false when a step failed (the
// image then has no heads and the channel's current totals).
bool count_image(IA_CrowdCnt_ST *obj, Work &w, uint32_t i, bool detected) {
    IA_IMAGE_INFO_ST *img = w.images[i];
    IA_HEADCNT_INPUT_ST &heads = w.heads[i];
    IA_HEADCNT_OUTPUT_ST &out = w.totals[i];
    // Defaults for each early way out: no heads, zero totals, but the right image pointer, which
    // fill_result later reads through.
    heads.u32Num = 0;
    out = {img, 0, 0};
    // The channel is read once into a local. The record belongs to the host and may change, and a
    // second read could give an index other than the one checked below.
    const uint32_t ch = img->videoChnl;
    if (ch >= obj->stParams.u32ChnlNum || obj->apstHeadCnt[ch] == nullptr) {
        // The image record changed after it was queued.
        std::printf("[%s|%d]frameIndex:%d headcnt handle is NULL, please init first\n", kThread, __LINE__,
                    static_cast<int>(img->frameIndex));
        std::printf("[%s|%d]IA_HeadCnt_process failed, ret:%d.\n", kThread, __LINE__, -1);
        return false;
    }
    IA_HEADCNT_CHNL_ST *chnl = obj->apstHeadCnt[ch];
    // If the detector skipped this image, the tracker is not called and the head list stays empty.
    // The count below still runs, so the result carries the channel's totals; the false value only
    // tells run_pass that something failed.
    bool ok = detected && track(obj->apFtHandle[ch], w, img, w.det[i], heads);
    const Timer t;
    const int rc = IA_HeadCnt_process(chnl, &heads, &out);
    if (rc != 0) {
        std::printf("[%s|%d]IA_HeadCnt_process failed, ret:%d.\n", kThread, __LINE__, rc);
        // The heads go too, so the host doesn't get positions that the totals beside them have not
        // taken into account.
        heads.u32Num = 0;
        current_totals(chnl, &out);
        return false;
    }
    t.log(kThread, __LINE__, "IA_HeadCnt_process");
    return ok;
}

// One pass: up to 8 images through the detector, the trackers and the
// count, their results onto the full queue, then the callbacks.
void run_pass(IA_CrowdCnt_ST *obj, uint32_t batch) {
    Work &w = *static_cast<Work *>(obj->pWork);
    // The batch is no larger than the count the caller just read, and this thread is the queue's
    // only reader, so these gets normally find an image at once. An early return leaves this pass
    // without results or callbacks.
    for (uint32_t i = 0; i < batch; ++i) {
        void *p = nullptr;
        const int rc = IA_queGet(obj->pHeadDetTskQueHndl, &p, -1);
        if (rc != 0) {
            // Only a stopping analyser ends the wait; its images are dropped.
            std::printf("[%s|%d]IA_queGet failed(%d).\n", kThread, __LINE__, rc);
            return;
        }
        w.images[i] = static_cast<IA_IMAGE_INFO_ST *>(p);
    }
    // Needed for the test of pstImage below: hosts may queue the same image record again, and a
    // pointer left from an earlier pass would make an image the detector did not fill look
    // detected.
    std::memset(w.det, 0, sizeof w.det);
    const Timer t;
    const int rc = IA_HeadDet_process(obj->pHeadDetHandle, w.images, w.det, batch);
    bool failed = rc != 0;
    if (failed) {
        std::printf("[%s|%d]IA_HeadDet_process failed(%d).\n", kThread, __LINE__, rc);
    } else {
        char what[64];
        std::snprintf(what, sizeof what, "IA_HeadDet_process, cnt:%d", static_cast<int>(batch));
        t.log(kThread, __LINE__, what);
    }
    // An image the detector could not take has no boxes; the others of the
    // pass go on.
    for (uint32_t i = 0; i < batch; ++i) {
        // Runs for each image even after a failure, in queue order, because tracker and line count
        // carry state from one image of a channel to the next.
        if (!count_image(obj, w, i, w.det[i].pstImage == w.images[i])) failed = true;
    }
    for (uint32_t i = 0; i < batch; ++i) {
        void *p = nullptr;
        // Waits without limit for a free buffer. If the host fetches no results, the buffers all
        // end up in the full queue and the thread stops here; then the image queue fills as well
        // and inputImages blocks in turn. A getResults call that returns a buffer gets it moving
        // again.
        if (IA_queGet(obj->resltMetabfEmptyQue, &p, -1) != 0) {
            std::printf("[%s|%d]get resltMetabfEmptyQue metabuf failed\n", kThread, __LINE__);
            return;
        }
        auto *buf = static_cast<IA_CrowdCnt_METABUF *>(p);
        buf->pstImage = w.images[i];
        buf->stOutput = w.totals[i];
        // Copied by value, as w.heads is overwritten by the next pass while this buffer may still
        // wait for the host. The size is taken from the destination, so both must remain the same
        // type.
        std::memcpy(&buf->stHeads, &w.heads[i], sizeof buf->stHeads);
        if (IA_quePut(obj->pResltMetabufFullQueHndl, buf, 0) != 0) {
            std::printf("[%s|%d]put pResltMetabufFullQueHndl metabuf failed\n", kThread, __LINE__);
            // Gives the buffer back; otherwise the pool would be one smaller until the next init.
            IA_quePut(obj->resltMetabfEmptyQue, buf, 0);
            return;
        }
    }
    // A stopping analyser throws its results away: nobody is told.
    if (!running(obj)) return;
    // The exception callback comes first and the result callback follows even for a failed pass.
    // Both get the batch size, not the number of failed images: with 3 images of which 1 failed,
    // each is told 3.
    if (failed) notify(obj, &IA_CrowdCnt_ST::pfnExpCb, &IA_CrowdCnt_ST::pExpCbUser, batch);
    notify(obj, &IA_CrowdCnt_ST::pfnResultCb, &IA_CrowdCnt_ST::pResultCbUser, batch);
}

// ---------------------------------------------------------------- results

void fill_result(const IA_CrowdCnt_METABUF &buf, IA_CrowdCnt_Result *r) {
    r->u32Size = sizeof(IA_CrowdCnt_Result);
    // Channel and frame index are read from the host's image record now, not when it was queued.
    // The host must therefore keep the record alive and unchanged until its result has been
    // fetched.
    r->u32VideoChnl = buf.pstImage->videoChnl;
    r->u32FrameIndex = buf.pstImage->frameIndex;
    r->pstImage = buf.pstImage;
    r->u32CntInDir = buf.stOutput.u32CntInDir;
    r->u32CntAgainstDir = buf.stOutput.u32CntAgainstDir;
    r->u32ObjNum = buf.stHeads.u32Num;
    // Fills the first u32ObjNum entries; those after them keep whatever the caller's record held
    // before.
    for (uint32_t k = 0; k < buf.stHeads.u32Num; ++k) {
        const IA_HEADCNT_HEAD_ST &h = buf.stHeads.astHead[k];
        IA_HEADCNT_OBJ_ST &o = r->astObj[k];
        o.u32Size = sizeof(IA_HEADCNT_OBJ_ST);
        o.u32Id = h.u32Id;
        o.u32Reserved = 0;
        o.fConf = h.fConf;
        o.s32X = h.s32X;
        o.s32Y = h.s32Y;
        o.s32W = h.s32W;
        o.s32H = h.s32H;
        o.u32Status = h.u32Status;
    }
}

// Whether one image can be analysed: NV21 with both planes (virtual and
// physical), non-zero strides, channel 3, 1..4000 pixels a side.
bool image_usable(const IA_IMAGE_INFO_ST &img) {
    return ia::color_space(img) == IA_COLOR_SPACE_YUV420SP_VU && img.stride != 0 && img.uvStride != 0 &&
           img.channel == 3 && img.addr.addr1 != 0 && img.addr.addr2 != 0 && img.addrExt.addr1 != 0 &&
           img.addrExt.addr2 != 0 && img.width != 0 && img.height != 0 && img.width <= IA_CROWDCNT_MAX_IMG_SIZE &&
           img.height <= IA_CROWDCNT_MAX_IMG_SIZE;
}

// Judges the first region even when roiNum is 0, so the rectangle must be set in any case; all
// zeros passes. Width and height must both be zero or both be non-zero. On a 1920 wide image x
// 1000 with width 920 just fits and 921 does not. The sums are made in 64 bits so that large
// values cannot wrap round to a small one.
bool roi_ok(const IA_IMAGE_INFO_ST &img) {
    const IA_RECT_ST &r = img.stRoi[0].stRect;
    return r.iX >= 0 && r.iY >= 0 && r.iWdt >= 0 && r.iHgt >= 0 && (r.iWdt == 0) == (r.iHgt == 0) &&
           int64_t{r.iX} + r.iWdt <= int64_t{img.width} && int64_t{r.iY} + r.iHgt <= int64_t{img.height};
}

// Stores one callback pair (result or exception).
int register_callback(const char *fn, void *handle, IA_CrowdCnt_CallbackFunc f, void *user,
                      IA_CrowdCnt_CallbackFunc IA_CrowdCnt_ST::*fnSlot, void *IA_CrowdCnt_ST::*userSlot) {
    // A null function is refused, so a registration can be replaced but not removed.
    IA_CrowdCnt_ST *obj = f != nullptr ? obj_of(handle) : nullptr;
    if (obj == nullptr) {
        std::printf("[%s|%d] param is error.\n", fn, __LINE__);
        return -1;
    }
    ia::GateLock l(&obj->stGate);
    // Takes the lock but not the open gate, so callbacks can be registered before init. After a
    // replacement, the task thread may still be calling the old pair it copied earlier, so the old
    // user data must outlive that call.
    obj->*fnSlot = f;
    obj->*userSlot = user;
    return 0;
}

// Valid numbers run from 0 to u32ChnlNum - 1. The channel is unsigned, so a negative number from a
// host becomes a huge one and is refused as well.
bool channel_ok(const char *fn, const IA_CrowdCnt_ST *obj, uint32_t channel) {
    if (channel < obj->stParams.u32ChnlNum) return true;
    std::printf("[%s|%d] param is error, chlnum:%d(inner Max:%d)\n", fn, __LINE__, static_cast<int>(channel),
                static_cast<int>(obj->stParams.u32ChnlNum));
    return false;
}

}  // namespace

extern "C" {

// Stops at the first image that fails and reads through images[i] untested, so the caller must
// have ruled out null entries. It changes nothing.
__attribute__((visibility("hidden"))) int IA_CrowdCnt_CheckImagesParams(IA_CrowdCnt_ST *obj,
                                                                       IA_IMAGE_INFO_ST **images, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const IA_IMAGE_INFO_ST &img = *images[i];
        if (!image_usable(img)) {
            std::printf("[%s|%d] images param error, frameIndex:%d.\n", __func__, __LINE__,
                        static_cast<int>(img.frameIndex));
            return -1;
        }
        if (!channel_ok(__func__, obj, img.videoChnl)) return -1;
        if (img.roiNum > 1) {
            std::printf("[%s|%d] roiNum error\n", __func__, __LINE__);
            return -1;
        }
        if (!roi_ok(img)) {
            const IA_RECT_ST &r = img.stRoi[0].stRect;
            std::printf("[%s|%d] image roi error, frameIndex:%d, roi[%d, %d, %d, %d]\n", __func__, __LINE__,
                        static_cast<int>(img.frameIndex), r.iX, r.iY, r.iWdt, r.iHgt);
            return -1;
        }
    }
    return 0;
}

// Looks at the count and sleeps instead of blocking in the queue, so the running flag is tested
// again on each round. Waiting images are taken in groups of at most kBatch: with a batch of 8 and
// 11 waiting, one pass takes 8 and the next takes the other 3 plus any that arrived meanwhile.
__attribute__((visibility("hidden"))) void *IA_TaskThreadProc(void *arg) {
    auto *obj = static_cast<IA_CrowdCnt_ST *>(arg);
    if (obj == nullptr) {
        std::printf("[%s|%d]param is error.\n", __func__, __LINE__);
        return nullptr;
    }
    std::printf("[%s|%d]-------task thread in------\n", __func__, __LINE__);
    while (running(obj)) {
        const int n = IA_queGetCount(obj->pHeadDetTskQueHndl);
        if (n <= 0) {
            usleep(kIdlePollUs);
            continue;
        }
        run_pass(obj, static_cast<uint32_t>(n) < kBatch ? static_cast<uint32_t>(n) : kBatch);
    }
    std::printf("[%s|%d]-------task thread out------\n", __func__, __LINE__);
    return nullptr;
}

__attribute__((visibility("hidden"))) int IA_CrowdCnt_init(void *handle) {
    if (handle == nullptr) {
        std::printf("[%s|%d] param is null.\n", __func__, __LINE__);
        return -1;
    }
    IA_CrowdCnt_ST *obj = obj_of(handle);
    if (obj == nullptr) {
        std::printf("[%s|%d] priv is null.\n", __func__, __LINE__);
        return -1;
    }
    // A second init is a success that does nothing; model and parameters are not read again.
    if (obj->s32InitedFlag == 1) {
        std::printf("[%s|%d] analyser has already inited.\n", __func__, __LINE__);
        return 0;
    }
    char path[kPathBytes];
    // The path is made before anything is built, so a failure here has nothing to undo.
    if (!ia::stream_path(__func__, path, sizeof path, obj->stParams.pcBaseDir, "crowd_count.stream")) return -1;
    // A detector an earlier deInit had to keep goes first.
    if (!release_detector(obj, __func__)) return -1;
    // Kept because callbacks are given the public handle, not this private object.
    obj->pstAnalyser = static_cast<IA_CrowdCnt_analyser *>(handle);
    // The steps run left to right and stop at the first failure; tear_down copes with any stage
    // they reached.
    if (!build_queues(obj) || !build_detector(obj, path) || !build_channels(obj)) {
        tear_down(obj, kInit);
        return -1;
    }
    // Set before the thread starts: its callbacks read it.
    obj->s32InitedFlag = 1;
    // Has to come before pthread_create: a thread that found the flag at 0 would leave its loop at
    // once.
    set_running(obj, 1);
    const int rc = pthread_create(&obj->taskThread, nullptr, IA_TaskThreadProc, obj);
    if (rc != 0) {
        std::printf("[%s|%d] pthread_create(IA_ThreadProc) failed(%d) .\n", __func__, __LINE__, rc);
        // The flags go back first, so on_task_thread and deInit do not take the thread id that was
        // never filled in for a real one.
        obj->s32InitedFlag = 0;
        set_running(obj, 0);
        tear_down(obj, kInit);
        return -1;
    }
    // Opened last. Until then the operations that use the queues or channel records are turned
    // away, so no host thread meets a half-built analyser.
    ia::gate_set_open(&obj->stGate, true);
    return 0;
}

__attribute__((visibility("hidden"))) int IA_CrowdCnt_deInit(void *handle) {
    if (handle == nullptr) {
        std::printf("[%s|%d] param is null.\n", __func__, __LINE__);
        return -1;
    }
    IA_CrowdCnt_ST *obj = obj_of(handle);
    if (obj == nullptr) {
        std::printf("[%s|%d] priv is null .\n", __func__, __LINE__);
        return -1;
    }
    // Without a running analyser this is a success that does nothing, so calling it twice in a row
    // does no harm.
    if (obj->s32InitedFlag != 1) {
        std::printf("[%s|%d] analyser is not exist, please create it first.\n", __func__, __LINE__);
        return 0;
    }
    // The join below would wait for the very thread that is running this call.
    if (on_task_thread(obj)) {
        std::printf("[%s|%d] param is error: deInit from a callback.\n", __func__, __LINE__);
        return -1;
    }
    // No new host operation gets in; the task thread and every host thread
    // waiting in a queue are woken and leave.
    ia::gate_set_open(&obj->stGate, false);
    // Cleared before the queues are stopped, so that the task thread, once woken, finds the flag
    // at 0 and leaves its loop. The queues are stopped together because it may be waiting for an
    // image or for an empty buffer, while a host thread may be waiting for room in the image
    // queue.
    set_running(obj, 0);
    for (void *q : {obj->pHeadDetTskQueHndl, obj->resltMetabfEmptyQue, obj->pResltMetabufFullQueHndl})
        ia_que_stop(q);
    const int rc = pthread_join(obj->taskThread, nullptr);
    if (rc != 0) std::printf("[%s|%d] pthread_join failed(%d) .\n", __func__, __LINE__, rc);
    // The join covers the task thread; this covers host calls that got in before the gate closed.
    // Both must be over before tear_down frees the queues and channel records they use.
    ia::gate_wait_idle(&obj->stGate);
    const bool ok = tear_down(obj, kDeInit);
    // Cleared even when tear_down reports a failure, so that init can run again; it first retries
    // a detector that had to be kept.
    obj->s32InitedFlag = 0;
    return ok ? 0 : -1;
}

// Takes only the channel and the size from the image; no pixels are read. The rule lives in the
// channel record, which init creates and deInit destroys, so it is refused before init and has to
// be set again after each new init.
int IA_CrowdCnt_SetRuleLine(void *handle, IA_IMAGE_INFO_ST *image, IA_LINE_ST *line, IA_HEADCNT_DIR_EN dir) {
    IA_CrowdCnt_ST *obj = image != nullptr && line != nullptr ? obj_of(handle) : nullptr;
    if (obj == nullptr) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    if (!channel_ok(__func__, obj, image->videoChnl)) return -1;
    if (image->width == 0 || image->height == 0 || image->width > IA_CROWDCNT_MAX_IMG_SIZE ||
        image->height > IA_CROWDCNT_MAX_IMG_SIZE) {
        std::printf("[%s|%d] img(w:%d, h:%d) param is error.\n", __func__, __LINE__, static_cast<int>(image->width),
                    static_cast<int>(image->height));
        return -1;
    }
    if (IA_HeadCnt_checkRule(__func__, line, dir) != 0) return -1;
    // Holds the gate until the function returns. deInit waits for that, so the channel record
    // can't be destroyed while the rule is being stored.
    ia::HostUse use(&obj->stGate);
    if (!use.ok()) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    return IA_HeadCnt_setRule(obj->apstHeadCnt[image->videoChnl], line, dir) == 0 ? 0 : -1;
}

__attribute__((visibility("hidden"))) int IA_CrowdCnt_ResetChnl(void *handle, uint32_t channel) {
    IA_CrowdCnt_ST *obj = obj_of(handle);
    if (obj == nullptr) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    if (!channel_ok(__func__, obj, channel)) return -1;
    ia::HostUse use(&obj->stGate);
    if (!use.ok()) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    // Acts on the line count alone. The channel's tracker is left as it is, so heads in view keep
    // being followed.
    return IA_HeadCnt_resetChnl(obj->apstHeadCnt[channel]) == 0 ? 0 : -1;
}

// This callback follows each pass that stored its results while the analyser is running, including
// one in which a step failed.
__attribute__((visibility("hidden"))) int IA_CrowdCnt_regNotifyResultCbFunc(void *handle, IA_CrowdCnt_CallbackFunc fn,
                                                                           void *user) {
    return register_callback(__func__, handle, fn, user, &IA_CrowdCnt_ST::pfnResultCb, &IA_CrowdCnt_ST::pResultCbUser);
}

__attribute__((visibility("hidden"))) int IA_CrowdCnt_regNotifyExpCbFunc(void *handle, IA_CrowdCnt_CallbackFunc fn,
                                                                        void *user) {
    return register_callback(__func__, handle, fn, user, &IA_CrowdCnt_ST::pfnExpCb, &IA_CrowdCnt_ST::pExpCbUser);
}

// Queues the host's pointers, not copies of the images. Every entry is checked before the first
// one is queued, so a bad third image of three means that none of them goes in.
__attribute__((visibility("hidden"))) int IA_CrowdCnt_inputImages(void *handle, IA_IMAGE_INFO_ST **images,
                                                                 uint32_t count) {
    IA_CrowdCnt_ST *obj = images != nullptr && count != 0 ? obj_of(handle) : nullptr;
    if (obj == nullptr) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (images[i] == nullptr) {
            std::printf("[%s|%d] pImage[%d] is null.\n", __func__, __LINE__, static_cast<int>(i));
            return -1;
        }
    }
    if (IA_CrowdCnt_CheckImagesParams(obj, images, count) != 0) return -1;
    ia::HostUse use(&obj->stGate);
    if (!use.ok()) {
        std::printf("[%s|%d] IA_quePut failed(%d).\n", __func__, __LINE__, -1);
        return -1;
    }
    // The task thread is the queue's only reader: from a callback, a full
    // queue would never drain.
    const int timeout = on_task_thread(obj) ? 0 : -1;
    for (uint32_t i = 0; i < count; ++i) {
        // Only prints a notice; the put that follows waits for room, or fails at once when called
        // from a callback.
        if (IA_queIsFull(obj->pHeadDetTskQueHndl) == 1)
            std::printf("[%s|%d] pHeadDetTskQueHndl is full.\n", __func__, __LINE__);
        const int rc = IA_quePut(obj->pHeadDetTskQueHndl, images[i], timeout);
        // Images queued before the failure stay queued. If the third of five is refused, the call
        // returns -1 but the first two are still analysed, so the host must not treat their
        // records as free.
        if (rc != 0) {
            std::printf("[%s|%d] IA_quePut failed(%d).\n", __func__, __LINE__, rc);
            return -1;
        }
    }
    return 0;
}

// Copies finished results into records the caller supplies and doesn't wait for more. Getting
// fewer than asked for, or none, still returns 0, so the caller must go by *got.
__attribute__((visibility("hidden"))) int IA_CrowdCnt_getResults(void *handle, IA_CrowdCnt_ResultInfo *request,
                                                                void **results, uint32_t *got) {
    if (handle == nullptr || request == nullptr || results == nullptr || got == nullptr) {
        std::printf("[%s|%d] param is null.\n", __func__, __LINE__);
        return -1;
    }
    IA_CrowdCnt_ST *obj = obj_of(handle);
    if (obj == nullptr) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    if (request->u32Type != IA_CROWDCNT_RESULT_TYPE) {
        std::printf("[%s|%d] not support this result type(%d).\n", __func__, __LINE__,
                    static_cast<int>(request->u32Type));
        return -1;
    }
    // At most kDepth results exist; every entry that may be filled is
    // checked before any result is taken.
    const uint32_t want = request->u32Count < kDepth ? request->u32Count : kDepth;
    for (uint32_t i = 0; i < want; ++i) {
        if (results[i] == nullptr) {
            std::printf("[%s|%d] param is null.\n", __func__, __LINE__);
            return -1;
        }
    }
    ia::HostUse use(&obj->stGate);
    if (!use.ok()) {
        std::printf("[%s|%d] analyser is not inited.\n", __func__, __LINE__);
        return -1;
    }
    // With 5 requested and 3 ready, the warning is printed and n becomes 3, leaving results[3] and
    // results[4] untouched.
    const int ready = IA_queGetCount(obj->pResltMetabufFullQueHndl);
    uint32_t n = request->u32Count;
    if (ready >= 0 && static_cast<uint32_t>(ready) < n) {
        std::printf("[%s|%d]warning, not enough result in que, queCnt:%d, required:%d, ", __func__, __LINE__, ready,
                    static_cast<int>(request->u32Count));
        n = static_cast<uint32_t>(ready);
    }
    // Another consumer may take results meanwhile: report what was taken.
    uint32_t taken = 0;
    for (; taken < n; ++taken) {
        void *p = nullptr;
        if (IA_queGet(obj->pResltMetabufFullQueHndl, &p, 0) != 0) break;
        auto *buf = static_cast<IA_CrowdCnt_METABUF *>(p);
        fill_result(*buf, static_cast<IA_CrowdCnt_Result *>(results[taken]));
        // The buffer goes back as soon as its contents are copied, which may release a task thread
        // waiting in run_pass for an empty one.
        const int rc = IA_quePut(obj->resltMetabfEmptyQue, buf, 0);
        if (rc != 0) std::printf("[%s|%d] IA_quePut failed(%d).\n", __func__, __LINE__, rc);
    }
    *got = taken;
    return 0;
}

// Accepts exactly the maximum channel number, not fewer, and a platform record whose stated size
// matches this build's. No model is loaded and no thread started here; that is left to init.
int IA_CrowdCnt_Create(void **out, IA_CrowdCnt_createParams *params) {
    if (out == nullptr || params == nullptr || params->u32ChnlNum != IA_CROWDCNT_MAX_CHNL_NUM ||
        params->pcBaseDir == nullptr || params->stPlatform.bytes_size != sizeof(IA_PLATFORM_ST)) {
        std::printf("[%s|%d] param is null.\n", __func__, __LINE__);
        return -1;
    }
    const int ret = ia_base_mem_init();
    if (ret != 0) {
        std::printf("[%s|%d] call ia_base_mem_init failed, ret:%d.\n", __func__, __LINE__, ret);
        return -1;
    }
    auto *a = static_cast<IA_CrowdCnt_analyser *>(ia::zeroed(sizeof(IA_CrowdCnt_analyser)));
    if (a == nullptr) {
        std::printf("[%s|%d] calloc analyser(size:%d) failed.\n", __func__, __LINE__,
                    static_cast<int>(sizeof(IA_CrowdCnt_analyser)));
        return -1;
    }
    auto *obj = static_cast<IA_CrowdCnt_ST *>(ia::zeroed(sizeof(IA_CrowdCnt_ST)));
    char *dir = strdup(params->pcBaseDir);
    if (obj == nullptr || dir == nullptr) {
        std::printf("[%s|%d] calloc obj (size:%d) failed.\n", __func__, __LINE__,
                    static_cast<int>(sizeof(IA_CrowdCnt_ST)));
        std::free(dir);
        ia_base_mem_free(obj);
        ia_base_mem_free(a);
        return -1;
    }
    const int mrc = pthread_mutex_init(&obj->stGate.lock, nullptr);
    // The condition is created only if the mutex was, and -1 stands for one not tried. The cleanup
    // can then tell from mrc whether there is a mutex to destroy.
    const int crc = mrc == 0 ? pthread_cond_init(&obj->stGate.idle, nullptr) : -1;
    if (crc != 0) {
        std::printf("[%s|%d]error,init mutex failed. s32Ret:%d\n", __func__, __LINE__, mrc != 0 ? mrc : crc);
        if (mrc == 0) pthread_mutex_destroy(&obj->stGate.lock);
        std::free(dir);
        ia_base_mem_free(obj);
        ia_base_mem_free(a);
        return -1;
    }
    obj->stParams = *params;
    // Replaces the copied pointer with a private string: init reads the directory later, perhaps
    // after the caller's text is gone.
    obj->stParams.pcBaseDir = dir;
    a->priv = obj;
    // Apart from SetRuleLine these functions have hidden visibility, so a host reaches them
    // through this table. It is complete before the handle is handed out.
    a->init = IA_CrowdCnt_init;
    a->deInit = IA_CrowdCnt_deInit;
    a->SetRuleLine = IA_CrowdCnt_SetRuleLine;
    a->ResetChnl = IA_CrowdCnt_ResetChnl;
    a->regNotifyResultCbFunc = IA_CrowdCnt_regNotifyResultCbFunc;
    a->regNotifyExpCbFunc = IA_CrowdCnt_regNotifyExpCbFunc;
    a->inputImages = IA_CrowdCnt_inputImages;
    a->getResults = IA_CrowdCnt_getResults;
    *out = a;
    return 0;
}

int IA_CrowdCnt_Destroy(void *handle) {
    if (handle == nullptr) {
        std::printf("[%s|%d] param error.\n", __func__, __LINE__);
        return -1;
    }
    IA_CrowdCnt_ST *obj = obj_of(handle);
    if (obj != nullptr) {
        if (on_task_thread(obj)) {
            std::printf("[%s|%d] param error: Destroy from a callback.\n", __func__, __LINE__);
            return -1;
        }
        // The result is not needed: the line after it tries the detector again. If that fails, the
        // call returns with handle and private object intact, so the host can call Destroy again
        // later.
        if (obj->s32InitedFlag == 1) IA_CrowdCnt_deInit(handle);
        // The analyser stays while its detector cannot be released yet.
        if (!release_detector(obj, __func__)) return -1;
        // By now the task thread has been joined and deInit has waited for host calls that hold
        // the gate, so nobody started earlier still uses them. A host must not start another call
        // on this handle meanwhile.
        pthread_cond_destroy(&obj->stGate.idle);
        pthread_mutex_destroy(&obj->stGate.lock);
        // This string came from strdup and so goes back through free, unlike the blocks from the
        // base library's allocator.
        std::free(const_cast<char *>(obj->stParams.pcBaseDir));
        ia_base_mem_free(obj);
    }
    // Also reached when the handle has no private part, so a bare handle is still freed.
    ia_base_mem_free(handle);
    return 0;
}

// Needs no handle or init. The text belongs to the library, so the caller must not free it or use
// it after the library is unloaded.
const char *IA_CrowdCnt_GetSDKVersion(void) { return LIB_INFO; }

}  // extern "C"
