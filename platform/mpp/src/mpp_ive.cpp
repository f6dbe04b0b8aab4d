// IVE engine: Resize, CSC and MagAndAng. A call checks its task, pins the
// planes and returns a handle; the task runs when HI_MPI_IVE_Query reports
// it finished, so output read before that is not there yet.

#include "mpp_core.h"
#include "mpp_pixel.h"

#include <array>
#include <cinttypes>
#include <cstring>
#include <new>

namespace mpp {

void ive_live(State &s, std::string &out, uint32_t *n) {
    for (const auto &kv : s.iveTasks) {
        char line[96];
        snprintf(line, sizeof line, "ive handle %d (%s) not reported finished\n", kv.first,
                 kv.second->name());
        out += line;
        ++*n;
    }
}

}  // namespace mpp

using namespace mpp;

namespace {

constexpr int32_t kNull = MPP_ERR_CODE(MPP_MOD_IVE, MPP_CAUSE_NULL_PTR);
constexpr int32_t kIllegal = MPP_ERR_CODE(MPP_MOD_IVE, MPP_CAUSE_ILLEGAL_PARAM);
constexpr int32_t kNotSupport = MPP_ERR_CODE(MPP_MOD_IVE, MPP_CAUSE_NOT_SUPPORT);
constexpr int32_t kUnexist = MPP_ERR_CODE(MPP_MOD_IVE, MPP_CAUSE_UNEXIST);
constexpr int32_t kNoMem = MPP_ERR_CODE(MPP_MOD_IVE, MPP_CAUSE_NOMEM);
constexpr int32_t kBadAddr = MPP_ERR_CODE(MPP_MOD_IVE, MPP_CAUSE_BAD_ADDR);
constexpr int32_t kSys = MPP_ERR_CODE(MPP_MOD_IVE, MPP_CAUSE_SYS);

constexpr size_t kMaxTasks = 1024;

struct Limits {
    uint32_t minW, minH, maxW, maxH;
    bool even;
};
constexpr Limits kResize{16, 12, 1920, 1080, false};
constexpr Limits kCsc{64, 64, 1920, 1080, true};
constexpr Limits kMag{16, 16, 1920, 1080, false};

// Checks one image and resolves its planes; logs a violation and returns
// the error code when anything is wrong.
int32_t check_image(State &s, const char *fn, const char *what, const MPP_IVE_IMAGE_ST &img,
                    uint32_t type, const Limits &lim, std::array<Span, 3> &sp) {
    if (img.type != type) {
        violation(fn, "%s: image type %u where type %u is needed", what, img.type, type);
        return kNotSupport;
    }
    if (img.width < lim.minW || img.height < lim.minH || img.width > lim.maxW || img.height > lim.maxH ||
        (lim.even && (img.width % 2 || img.height % 2))) {
        violation(fn, "%s: %ux%u is outside %ux%u to %ux%u%s", what, img.width, img.height, lim.minW, lim.minH,
                  lim.maxW, lim.maxH, lim.even ? " with even sides" : "");
        return kIllegal;
    }
    uint32_t planes = type == MPP_IVE_IMAGE_TYPE_U8C3_PLANAR ? 3 : type == MPP_IVE_IMAGE_TYPE_YUV420SP ? 2 : 1;
    uint32_t elem = type == MPP_IVE_IMAGE_TYPE_U16C1 ? 2 : 1;
    for (uint32_t p = 0; p < planes; ++p) {
        if (img.stride[p] % 16 || img.stride[p] < img.width) {
            violation(fn, "%s: plane %u stride %u for width %u (a multiple of 16, at least the width)", what, p,
                      img.stride[p], img.width);
            return kIllegal;
        }
        if (img.phyAddr[p] % 16) {
            violation(fn, "%s: plane %u physical address 0x%" PRIx64 " is not 16-byte aligned", what, p,
                      img.phyAddr[p]);
            return kBadAddr;
        }
        bool chroma = type == MPP_IVE_IMAGE_TYPE_YUV420SP && p == 1;
        char plane[64];
        snprintf(plane, sizeof plane, "%s plane %u", what, p);
        if (!check_plane(s, fn, plane, img.phyAddr[p], img.virAddr[p], uint64_t{img.stride[p]} * elem,
                         uint64_t{img.width} * elem, chroma ? img.height / 2 : img.height, &sp[p]))
            return kBadAddr;
    }
    return 0;
}

int32_t common_checks(const char *fn, const void *handle, int32_t instant) {
    if (!handle) {
        violation(fn, "null handle pointer");
        return kNull;
    }
    if (instant != 0 && instant != 1) {
        violation(fn, "instant %d is neither 0 nor 1", instant);
        return kIllegal;
    }
    return 0;
}

// Registers a checked task; callers hold mu.
int32_t submit(State &s, std::unique_ptr<IveTask> t, int32_t *handle) {
    t->busyLeft = s.iveBusy;
    t->each_span(pin);
    if (s.nextIveHandle <= 0) s.nextIveHandle = 1;
    *handle = s.nextIveHandle++;
    s.iveTasks[*handle] = std::move(t);
    return 0;
}

bool room(State &s, const char *fn) {
    if (s.iveTasks.size() < kMaxTasks) return true;
    log_line("%s: %zu tasks are waiting for a query already", fn, kMaxTasks);
    return false;
}

std::vector<uint8_t> read_all(const char *fn, const Span &sp) {
    std::vector<uint8_t> v(sp.rowBytes * sp.rows);
    read_span(fn, sp, v.data());
    return v;
}

void run(const char *fn, const IveTask &t) {
    switch (t.op) {
    case IveTask::Op::Resize: {
        // The engine keeps its per-image state in the assist memory.
        std::vector<uint8_t> scratch(t.assist.rowBytes, 0);
        for (size_t i = 0; i < t.src.size(); ++i) {
            const uint32_t words[4] = {t.src[i].width, t.src[i].height, t.dst[i].width, t.dst[i].height};
            std::memcpy(&scratch[i * MPP_IVE_RESIZE_ASSIST_BYTES], words, sizeof words);
            for (size_t p = 0; p < 3; ++p) {
                if (!t.srcSp[i][p].block) continue;
                std::vector<uint8_t> in = read_all(fn, t.srcSp[i][p]);
                std::vector<uint8_t> out(t.dstSp[i][p].rowBytes * t.dstSp[i][p].rows);
                pixel::scale_bilinear(in.data(), t.src[i].width, t.src[i].height, 1, out.data(), t.dst[i].width,
                                      t.dst[i].height);
                write_span(t.dstSp[i][p], out.data());
            }
        }
        write_span(t.assist, scratch.data());
        count(&mpp_standin_counters::iveResizeImages, static_cast<uint32_t>(t.src.size()));
        break;
    }
    case IveTask::Op::Csc: {
        std::vector<uint8_t> y = read_all(fn, t.srcSp[0][0]), vu = read_all(fn, t.srcSp[0][1]);
        uint32_t w = t.src[0].width, h = t.src[0].height;
        std::vector<uint8_t> b(size_t{w} * h), g(b.size()), r(b.size());
        pixel::yvu420sp_to_bgr(y.data(), vu.data(), w, h, b.data(), g.data(), r.data());
        write_span(t.dstSp[0][0], b.data());
        write_span(t.dstSp[0][1], g.data());
        write_span(t.dstSp[0][2], r.data());
        count(&mpp_standin_counters::iveCscRun);
        break;
    }
    case IveTask::Op::MagAndAng: {
        std::vector<uint8_t> in = read_all(fn, t.srcSp[0][0]);
        uint32_t w = t.src[0].width, h = t.src[0].height;
        std::vector<uint16_t> mag(size_t{w} * h);
        pixel::magnitude(in.data(), w, h, t.mag.mask, t.mag.threshold, mag.data());
        write_span(t.dstSp[0][0], reinterpret_cast<const uint8_t *>(mag.data()));
        count(&mpp_standin_counters::iveMagAndAngRun);
        break;
    }
    }
}

}  // namespace

MPP_EXPORT int32_t HI_MPI_IVE_Resize(int32_t *handle, const MPP_IVE_IMAGE_ST src[],
                                     const MPP_IVE_IMAGE_ST dst[], const MPP_IVE_RESIZE_CTRL_ST *ctrl,
                                     int32_t instant) {
    const char *fn = "HI_MPI_IVE_Resize";
    if (int32_t rc = common_checks(fn, handle, instant)) return rc;
    if (!src || !dst || !ctrl) {
        violation(fn, "null source, destination or control");
        return kNull;
    }
    if (ctrl->mode != MPP_IVE_RESIZE_MODE_LINEAR) {
        violation(fn, "resize mode %u is not supported", ctrl->mode);
        return kNotSupport;
    }
    uint32_t n = ctrl->imageCount;
    if (n < 1 || n > MPP_IVE_RESIZE_MAX_IMAGES) {
        violation(fn, "image count %u is outside 1 to %u", n, MPP_IVE_RESIZE_MAX_IMAGES);
        return kIllegal;
    }
    uint32_t need = MPP_IVE_RESIZE_ASSIST_BYTES * n;
    if (ctrl->assistMem.size < need) {
        violation(fn, "assist memory of %u bytes is below the %u that %u image(s) need", ctrl->assistMem.size,
                  need, n);
        return kIllegal;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_IVE_SUBMIT, fn)) return kSys;
    if (!room(s, fn)) return kNoMem;
    auto t = std::make_unique<IveTask>();
    t->op = IveTask::Op::Resize;
    if (ctrl->assistMem.phyAddr % 16) {
        violation(fn, "assist memory at 0x%" PRIx64 " is not 16-byte aligned", ctrl->assistMem.phyAddr);
        return kBadAddr;
    }
    if (!check_plane(s, fn, "assist memory", ctrl->assistMem.phyAddr, ctrl->assistMem.virAddr, need, need, 1,
                     &t->assist))
        return kBadAddr;
    t->srcSp.resize(n);
    t->dstSp.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t type = src[i].type;
        if (type != MPP_IVE_IMAGE_TYPE_U8C1 && type != MPP_IVE_IMAGE_TYPE_U8C3_PLANAR) {
            violation(fn, "source %u: image type %u is not supported (types %u and %u)", i, type,
                      MPP_IVE_IMAGE_TYPE_U8C1, MPP_IVE_IMAGE_TYPE_U8C3_PLANAR);
            return kNotSupport;
        }
        char what[32];
        snprintf(what, sizeof what, "source %u", i);
        if (int32_t rc = check_image(s, fn, what, src[i], type, kResize, t->srcSp[i])) return rc;
        snprintf(what, sizeof what, "destination %u", i);
        if (int32_t rc = check_image(s, fn, what, dst[i], type, kResize, t->dstSp[i])) return rc;
        t->src.push_back(src[i]);
        t->dst.push_back(dst[i]);
    }
    return submit(s, std::move(t), handle);
}

namespace {

// Checks and registers a task of one source and one destination image of
// equal size; the caller has checked its own control.
int32_t submit_one(const char *fn, std::unique_ptr<IveTask> t, const MPP_IVE_IMAGE_ST &src, uint32_t srcType,
                   const MPP_IVE_IMAGE_ST &dst, uint32_t dstType, const Limits &lim, int32_t *handle) {
    if (src.width != dst.width || src.height != dst.height) {
        violation(fn, "source %ux%u and destination %ux%u differ", src.width, src.height, dst.width, dst.height);
        return kIllegal;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (inject(s, MPP_STANDIN_OP_IVE_SUBMIT, fn)) return kSys;
    if (!room(s, fn)) return kNoMem;
    t->srcSp.resize(1);
    t->dstSp.resize(1);
    if (int32_t rc = check_image(s, fn, "source", src, srcType, lim, t->srcSp[0])) return rc;
    if (int32_t rc = check_image(s, fn, "destination", dst, dstType, lim, t->dstSp[0])) return rc;
    t->src.push_back(src);
    t->dst.push_back(dst);
    return submit(s, std::move(t), handle);
}

}  // namespace

MPP_EXPORT int32_t HI_MPI_IVE_CSC(int32_t *handle, const MPP_IVE_IMAGE_ST *src, const MPP_IVE_IMAGE_ST *dst,
                                  const MPP_IVE_CSC_CTRL_ST *ctrl, int32_t instant) {
    const char *fn = "HI_MPI_IVE_CSC";
    if (int32_t rc = common_checks(fn, handle, instant)) return rc;
    if (!src || !dst || !ctrl) {
        violation(fn, "null source, destination or control");
        return kNull;
    }
    if (ctrl->mode != MPP_IVE_CSC_MODE_YUV2RGB_FULL) {
        violation(fn, "conversion mode %u is not supported", ctrl->mode);
        return kNotSupport;
    }
    auto t = std::make_unique<IveTask>();
    t->op = IveTask::Op::Csc;
    return submit_one(fn, std::move(t), *src, MPP_IVE_IMAGE_TYPE_YUV420SP, *dst, MPP_IVE_IMAGE_TYPE_U8C3_PLANAR,
                      kCsc, handle);
}

MPP_EXPORT int32_t HI_MPI_IVE_MagAndAng(int32_t *handle, const MPP_IVE_IMAGE_ST *src,
                                        const MPP_IVE_IMAGE_ST *dstMag, const MPP_IVE_IMAGE_ST *dstAng,
                                        const MPP_IVE_MAG_AND_ANG_CTRL_ST *ctrl, int32_t instant) {
    const char *fn = "HI_MPI_IVE_MagAndAng";
    (void)dstAng;  // no angle output in magnitude-only mode
    if (int32_t rc = common_checks(fn, handle, instant)) return rc;
    if (!src || !dstMag || !ctrl) {
        violation(fn, "null source, magnitude destination or control");
        return kNull;
    }
    if (ctrl->outCtrl != MPP_IVE_MAG_AND_ANG_OUT_MAG) {
        violation(fn, "output control %u is not supported (magnitude only)", ctrl->outCtrl);
        return kNotSupport;
    }
    auto t = std::make_unique<IveTask>();
    t->op = IveTask::Op::MagAndAng;
    t->mag = *ctrl;
    return submit_one(fn, std::move(t), *src, MPP_IVE_IMAGE_TYPE_U8C1, *dstMag, MPP_IVE_IMAGE_TYPE_U16C1, kMag,
                      handle);
}

MPP_EXPORT int32_t HI_MPI_IVE_Query(int32_t handle, int32_t *finish, int32_t block) {
    const char *fn = "HI_MPI_IVE_Query";
    if (uint32_t cause = check_query_args(fn, finish, block)) return MPP_ERR_CODE(MPP_MOD_IVE, cause);
    State &s = state();
    IveTask *t;
    {
        std::lock_guard<std::mutex> g(s.mu);
        auto it = s.iveTasks.find(handle);
        if (it == s.iveTasks.end()) {
            violation(fn, "handle %d is not a task waiting for its query", handle);
            return kUnexist;
        }
        t = it->second.get();
        if (t->running) return MPP_ERR_IVE_BUSY;  // another thread is finishing it
        if (inject(s, MPP_STANDIN_OP_IVE_QUERY, fn)) {
            t->each_span(unpin);
            s.iveTasks.erase(it);
            return kSys;
        }
        if (t->busyLeft) {
            t->busyLeft--;
            count(&mpp_standin_counters::iveBusyAnswers);
            return MPP_ERR_IVE_BUSY;
        }
        t->running = true;
    }
    int32_t rc = 0;
    try {
        run(fn, *t);
    } catch (const std::bad_alloc &) {
        log_line("%s: out of memory while running task %d", fn, handle);
        rc = kSys;
    }
    std::lock_guard<std::mutex> g(s.mu);
    t->each_span(unpin);
    s.iveTasks.erase(handle);
    if (rc == 0) *finish = 1;
    return rc;
}
