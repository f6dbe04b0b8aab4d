// Crowd-density analyser: the one analyser of the process, its handle of
// seven operations, and the worker thread that feeds batches of images to
// the density estimation. Host and worker meet through four queues: caller
// images, empty and full result slots, and free density-map images.

#include "ia_crowddensity_app.h"

#include "ia_analyser_util.h"
#include "ia_enum.h"
#include "ia_platform_3519a.h"
#include "ia_que.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" {
// Hidden, so that each analysis library in a process keeps its own.
__attribute__((visibility("hidden"))) const char *LIB_INFO = "NULL";
__attribute__((visibility("hidden"))) IA_CRD_ST gstCrdObj;
}

namespace {

constexpr uint32_t kDepth = IA_CRD_QUEUE_DEPTH;
constexpr useconds_t kIdlePollUs = 40000;

// Names the messages give: the operation a step belongs to.
const char kInit[] = "IA_CRD_init";
const char kDeInit[] = "IA_CRD_deInit";
const char kThread[] = "IA_crdThreadProc";

// What the analyser keeps beside its private record: the gate where host
// operations meet deInit, whose lock also guards the notification pairs of
// gstCrdObj and the loans.
struct Runtime {
    IA_HOST_GATE_ST gate = IA_HOST_GATE_INITIALIZER;
    bool lent[kDepth] = {};  // pool images handed out by getResults
};
Runtime g_rt;

class Locked : public ia::GateLock {
  public:
    Locked() : ia::GateLock(&g_rt.gate) {}
};

// A host operation that uses the queues: refused unless inited; deInit
// waits until every such operation has left.
class HostUse : public ia::HostUse {
  public:
    HostUse() : ia::HostUse(&g_rt.gate) {}
    // Prints the refusal for fn when the analyser is not inited.
    bool ok(const char *fn) const {
        if (!ia::HostUse::ok()) std::printf("[%s|%d] analyser is not inited.\n", fn, __LINE__);
        return ia::HostUse::ok();
    }
};

bool alive(const IA_CRD_ST *obj) { return __atomic_load_n(&obj->cIscrdThreadAlive, __ATOMIC_ACQUIRE) != 0; }
void set_alive(IA_CRD_ST *obj, char v) { __atomic_store_n(&obj->cIscrdThreadAlive, v, __ATOMIC_RELEASE); }

// Whether the caller is the worker, that is, a notification (inited only).
bool on_worker(const IA_CRD_ST *obj) { return pthread_equal(pthread_self(), obj->crdThread) != 0; }

// The private record of a handle; only this analyser's record is accepted.
IA_CRD_ST *obj_of(void *handle) {
    void *priv = static_cast<IA_CRD_analyser *>(handle)->priv;
    return priv == &gstCrdObj ? &gstCrdObj : nullptr;
}

// The record of a results operation; a null argument or a foreign record is
// refused with its line.
IA_CRD_ST *results_obj(const char *fn, void *handle, bool argsGiven) {
    if (handle == nullptr || !argsGiven) {
        std::printf("[%s|%d] param is null.\n", fn, __LINE__);
        return nullptr;
    }
    IA_CRD_ST *obj = obj_of(handle);
    if (obj == nullptr) std::printf("[%s|%d] param is error.\n", fn, __LINE__);
    return obj;
}

// Index of a pool image record, or -1 for any other pointer.
int pool_index(const IA_CRD_ST *obj, const IA_IMAGE_INFO_ST *img) {
    const IA_IMAGE_INFO_ST *base = obj->pstHotImageBuf;
    if (base == nullptr || img == nullptr) return -1;
    const uintptr_t p = reinterpret_cast<uintptr_t>(img), b = reinterpret_cast<uintptr_t>(base);
    if (p < b || (p - b) % sizeof(IA_IMAGE_INFO_ST) != 0) return -1;
    const uintptr_t i = (p - b) / sizeof(IA_IMAGE_INFO_ST);
    return i < kDepth ? static_cast<int>(i) : -1;
}

void notify(CallbackFunc IA_CRD_ST::*fn, void *IA_CRD_ST::*user, IA_CRD_ST *obj) {
    CallbackFunc f;
    void *u;
    {
        Locked l;
        f = obj->*fn;
        u = obj->*user;
    }
    if (f) f(obj->pstAnalyser, u);
}

// Destroys the density estimation. One whose forward pass may still run on
// the engine stays in crdHandle for the next init or deInit to release once
// the engine is done.
bool release_density(IA_CRD_ST *obj, const char *fn) {
    return ia::release_model_holder(fn, "IA_CrowdDensity_destroy", &obj->crdHandle, IA_CrowdDensity_destroy);
}

// Frees whatever init built, for fn (a failed init or deInit); 0, or -1
// when the density estimation had to be kept or a queue could not be
// deleted.
int tear_down(IA_CRD_ST *obj, const char *fn) {
    const bool released = release_density(obj, fn);
    ia::delete_queue(fn, &obj->pImageQueHndl);
    ia_base_mem_free(obj->pstMetaBuf);
    obj->pstMetaBuf = nullptr;
    ia::delete_queue(fn, &obj->pstMetaBufEmptyQueHndl);
    ia::delete_queue(fn, &obj->pstMetaBufFullQueHndl);
    const int ret = ia::delete_queue(fn, &obj->pHotpImageQueHndl);
    if (obj->pstHotImageBuf) {
        for (uint32_t i = 0; i < kDepth; ++i)
            ia_base_mem_free(reinterpret_cast<void *>(obj->pstHotImageBuf[i].addr.addr1));
        ia_base_mem_free(obj->pstHotImageBuf);
        obj->pstHotImageBuf = nullptr;
    }
    return released && ret == 0 ? 0 : -1;
}

bool make_queue(void **q) { return ia::make_queue(kInit, q, kDepth); }

// Queues, result slots and the pool of density-map images. The planes are
// allocated and not touched: the system hands out their pages when maps
// are first written.
bool build_queues(IA_CRD_ST *obj) {
    if (!make_queue(&obj->pImageQueHndl)) return false;
    obj->pstMetaBuf = static_cast<IA_CRD_METABUF *>(ia::zeroed(kDepth * sizeof(IA_CRD_METABUF)));
    if (obj->pstMetaBuf == nullptr) {
        std::printf("[%s|%d] malloc failed .\n", kInit, __LINE__);
        return false;
    }
    if (!make_queue(&obj->pstMetaBufEmptyQueHndl)) return false;
    for (uint32_t i = 0; i < kDepth; ++i) {
        const int rc = IA_quePut(obj->pstMetaBufEmptyQueHndl, &obj->pstMetaBuf[i], 0);
        if (rc != 0) {
            std::printf("[%s|%d] IA_quePut failed(%d) .\n", kInit, __LINE__, rc);
            return false;
        }
    }
    if (!make_queue(&obj->pstMetaBufFullQueHndl) || !make_queue(&obj->pHotpImageQueHndl)) return false;
    obj->pstHotImageBuf = static_cast<IA_IMAGE_INFO_ST *>(ia::zeroed(kDepth * sizeof(IA_IMAGE_INFO_ST)));
    if (obj->pstHotImageBuf == nullptr) {
        std::printf("[%s|%d] malloc failed .\n", kInit, __LINE__);
        return false;
    }
    for (uint32_t i = 0; i < kDepth; ++i) {
        IA_IMAGE_INFO_ST *img = &obj->pstHotImageBuf[i];
        img->addr.addr1 = reinterpret_cast<uintptr_t>(ia_base_mem_malloc(IA_CRD_POOL_IMAGE_BYTES));
        if (img->addr.addr1 == 0) {
            std::printf("[%s|%d] malloc failed .\n", kInit, __LINE__);
            return false;
        }
        const int rc = IA_quePut(obj->pHotpImageQueHndl, img, 0);
        if (rc != 0) {
            std::printf("[%s|%d] IA_quePut failed(%d) .\n", kInit, __LINE__, rc);
            return false;
        }
    }
    return true;
}

// Reads the model file whole into media memory and creates the density
// estimation from it; the block is freed again, the estimation keeps its
// own copy.
bool build_density(IA_CRD_ST *obj, const char *path) {
    uint32_t bytes = 0;
    std::FILE *f = ia::open_stream(kInit, path, &bytes);
    if (f == nullptr) return false;
    uint64_t phys = 0;
    void *virt = nullptr;
    if (HI_MPI_SYS_MmzAlloc(&phys, &virt, "model_src", nullptr, bytes) != 0) {
        std::printf("[%s|%d]HI_MPI_SYS_MmzAlloc faile, size:%u\n", kInit, __LINE__, bytes);
        std::fclose(f);
        return false;
    }
    std::memset(virt, 0, bytes);
    bool ok = false;
    if (ia::read_stream(kInit, f, virt, bytes)) {
        IA_CROWDDENSITY_CREATE_PARAM_ST cp;
        std::memset(&cp, 0, sizeof cp);
        cp.u32MaxBatchSize = obj->u32MaxBatchSize;
        cp.stImageInfo.width = 1920;
        cp.stImageInfo.height = 1080;
        cp.stImageInfo.stride = 5760;
        cp.cStream = static_cast<const char *>(virt);
        cp.u32Size = bytes;
        cp.stPlatform = obj->stPlatform;
        const int rc = IA_CrowdDensity_create(&obj->crdHandle, &cp);
        if (rc != 0) {
            std::printf("[%s|%d] IA_CrowdDensity_create failed(%d) .\n", kInit, __LINE__, rc);
            obj->crdHandle = nullptr;
        }
        ok = rc == 0;
    }
    HI_MPI_SYS_MmzFree(phys, virt);
    return ok;
}

void give_back_pool(IA_CRD_ST *obj, IA_CROWDDENSITY_OUTPUT_ST *out, uint32_t from, uint32_t to) {
    for (uint32_t j = from; j < to; ++j) IA_quePut(obj->pHotpImageQueHndl, out[j].pstImage, 0);
}

// Pool images for up to want images of a pass: waits for the first, takes
// the others that are free now. 0 when the analyser is stopping.
uint32_t take_maps(IA_CRD_ST *obj, IA_CROWDDENSITY_OUTPUT_ST *out, uint32_t want) {
    uint32_t got = 0;
    for (; got < want; ++got) {
        void *p = nullptr;
        const int rc = IA_queGet(obj->pHotpImageQueHndl, &p, got == 0 ? -1 : 0);
        if (rc != 0) {
            // Only a stopping analyser ends the wait for the first map.
            if (got == 0) std::printf("[%s|%d]IA_queGet failed(%d).\n", kThread, __LINE__, rc);
            break;
        }
        out[got].pstImage = static_cast<IA_IMAGE_INFO_ST *>(p);
    }
    return got;
}

// One pass: up to the batch size of images, each with a pool image, through
// the density estimation and onto the full-slot queue. The pass first takes
// the maps, then only as many images as it holds maps for: with the pool
// nearly lent out it goes on with fewer images instead of waiting while it
// holds a map.
void run_pass(IA_CRD_ST *obj, uint32_t want) {
    IA_IMAGE_INFO_ST *in[IA_CRD_MAX_BATCH_SIZE];
    IA_CROWDDENSITY_OUTPUT_ST out[IA_CRD_MAX_BATCH_SIZE];
    std::memset(in, 0, sizeof in);
    std::memset(out, 0, sizeof out);
    const uint32_t batch = take_maps(obj, out, want);
    if (batch == 0) return;
    for (uint32_t taken = 0; taken < batch; ++taken) {
        void *p = nullptr;
        const int rc = IA_queGet(obj->pImageQueHndl, &p, -1);
        if (rc != 0) {
            // Only a stopping analyser ends a wait; the maps go back.
            std::printf("[%s|%d]IA_queGet failed(%d).\n", kThread, __LINE__, rc);
            give_back_pool(obj, out, 0, batch);
            return;
        }
        in[taken] = static_cast<IA_IMAGE_INFO_ST *>(p);
    }
    // An image that cannot be processed gets its empty result there; the
    // others of the pass are processed as usual.
    const int rc = IA_CrowdDensity_process(obj->crdHandle, in, out, batch);
    if (rc != 0) std::printf("[%s|%d]IA_OD_process failed(%d).\n", kThread, __LINE__, rc);
    uint32_t delivered = 0;
    for (; delivered < batch; ++delivered) {
        if (IA_queIsEmpty(obj->pstMetaBufEmptyQueHndl) == 1)
            std::printf("[%s|%d] pstMetaBufEmptyQueHndl is empty.\n", kThread, __LINE__);
        void *p = nullptr;
        int r = IA_queGet(obj->pstMetaBufEmptyQueHndl, &p, -1);
        if (r != 0) {
            std::printf("[%s|%d] IA_queGet failed(%d) .\n", kThread, __LINE__, r);
            break;
        }
        auto *slot = static_cast<IA_CRD_METABUF *>(p);
        slot->pstImage = in[delivered];
        slot->stCrowdDensityResult = out[delivered];
        if (IA_queIsFull(obj->pstMetaBufFullQueHndl) == 1)
            std::printf("[%s|%d] pstMetaBufFullQueHndl is full.\n", kThread, __LINE__);
        r = IA_quePut(obj->pstMetaBufFullQueHndl, slot, -1);
        if (r != 0) {
            std::printf("[%s|%d] IA_quePut failed(%d) .\n", kThread, __LINE__, r);
            IA_quePut(obj->pstMetaBufEmptyQueHndl, slot, 0);
            break;
        }
    }
    give_back_pool(obj, out, delivered, batch);
    // A stopping analyser is not reported on: nobody could fetch the results.
    if (!alive(obj)) return;
    // The failure is reported once its results can be fetched.
    if (rc != 0) notify(&IA_CRD_ST::notifyExceptionCbFunc, &IA_CRD_ST::pExceptionCbFuncUserData, obj);
    if (delivered > 0) notify(&IA_CRD_ST::notifyOtResultCbFunc, &IA_CRD_ST::pResultCbFuncUserData, obj);
}

}  // namespace

extern "C" {

__attribute__((visibility("hidden"))) void *IA_crdThreadProc(void *arg) {
    auto *obj = static_cast<IA_CRD_ST *>(arg);
    if (obj == nullptr) {
        std::printf("[%s|%d]param is error.\n", __func__, __LINE__);
        return nullptr;
    }
    while (alive(obj)) {
        uint32_t n = static_cast<uint32_t>(IA_queGetCount(obj->pImageQueHndl));
        while (n == 0) {
            usleep(kIdlePollUs);
            if (!alive(obj)) return nullptr;
            n = static_cast<uint32_t>(IA_queGetCount(obj->pImageQueHndl));
        }
        run_pass(obj, n < obj->u32MaxBatchSize ? n : obj->u32MaxBatchSize);
    }
    return nullptr;
}

__attribute__((visibility("hidden"))) int IA_CRD_init(void *handle) {
    if (handle == nullptr) {
        std::printf("[%s|%d] param is null.\n", __func__, __LINE__);
        return -1;
    }
    IA_CRD_ST *obj = obj_of(handle);
    if (obj == nullptr) {
        std::printf("[%s|%d] priv is null.\n", __func__, __LINE__);
        return -1;
    }
    if (obj->s32InitedFlag == 1) {
        std::printf("[%s|%d] analyser has already inited.\n", __func__, __LINE__);
        return 0;
    }
    char path[256];
    if (!ia::stream_path(__func__, path, sizeof path, obj->pcBaseDir, "crowd_density.stream")) return -1;
    // A density estimation an earlier deInit had to keep goes first.
    if (!release_density(obj, __func__)) return -1;
    if (!build_queues(obj) || !build_density(obj, path)) {
        tear_down(obj, kInit);
        return -1;
    }
    {
        Locked l;
        std::memset(g_rt.lent, 0, sizeof g_rt.lent);
    }
    set_alive(obj, 1);
    const int rc = pthread_create(&obj->crdThread, nullptr, IA_crdThreadProc, obj);
    if (rc != 0) {
        std::printf("[%s|%d] pthread_create(IA_crdThreadProc) failed(%d) .\n", __func__, __LINE__, rc);
        set_alive(obj, 0);
        tear_down(obj, kInit);
        return -1;
    }
    ia::gate_set_open(&g_rt.gate, true);
    obj->s32InitedFlag = 1;
    return 0;
}

__attribute__((visibility("hidden"))) int IA_CRD_deInit(void *handle) {
    if (handle == nullptr) {
        std::printf("[%s|%d] param is null.\n", __func__, __LINE__);
        return -1;
    }
    IA_CRD_ST *obj = obj_of(handle);
    if (obj == nullptr) {
        std::printf("[%s|%d] priv is null .\n", __func__, __LINE__);
        return -1;
    }
    if (obj->s32InitedFlag != 1) {
        std::printf("[%s|%d] analyser is not exist, please create it first.\n", __func__, __LINE__);
        return 0;
    }
    if (on_worker(obj)) {
        std::printf("[%s|%d] param is error: deInit from a notification.\n", __func__, __LINE__);
        return -1;
    }
    ia::gate_set_open(&g_rt.gate, false);
    // Wake the worker and any host thread waiting in a queue.
    set_alive(obj, 0);
    for (void *q : {obj->pImageQueHndl, obj->pstMetaBufEmptyQueHndl, obj->pstMetaBufFullQueHndl,
                    obj->pHotpImageQueHndl})
        ia_que_stop(q);
    const int rc = pthread_join(obj->crdThread, nullptr);
    if (rc != 0) std::printf("[%s|%d] pthread_join failed(%d) .\n", __func__, __LINE__, rc);
    ia::gate_wait_idle(&g_rt.gate);
    const int ret = tear_down(obj, kDeInit);
    obj->s32InitedFlag = 0;
    return ret;
}

__attribute__((visibility("hidden"))) int IA_CRD_regNotifyOtResultCbFunc(void *handle, CallbackFunc fn, void *user) {
    IA_CRD_ST *obj = handle ? obj_of(handle) : nullptr;
    if (obj == nullptr || fn == nullptr) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    Locked l;
    obj->notifyOtResultCbFunc = fn;
    obj->pResultCbFuncUserData = user;
    return 0;
}

__attribute__((visibility("hidden"))) int IA_CRD_regNotifyExceptionCbFunc(void *handle, CallbackFunc fn, void *user) {
    IA_CRD_ST *obj = handle ? obj_of(handle) : nullptr;
    if (obj == nullptr || fn == nullptr) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    Locked l;
    obj->notifyExceptionCbFunc = fn;
    obj->pExceptionCbFuncUserData = user;
    return 0;
}

__attribute__((visibility("hidden"))) int IA_CRD_inputImages(void *handle, IA_IMAGE_INFO_ST **images, uint32_t n) {
    IA_CRD_ST *obj = handle && images && n ? obj_of(handle) : nullptr;
    if (obj == nullptr) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    const int rc = IA_CRD_CheckImagesParams(obj, images, n);
    if (rc != 0) return rc;
    HostUse use;
    if (!use.ok(__func__)) return -1;
    // The worker is the queue's only reader: from a notification, a full
    // queue would never drain.
    const int timeout = on_worker(obj) ? 0 : -1;
    for (uint32_t i = 0; i < n; ++i) {
        if (IA_queIsFull(obj->pImageQueHndl) == 1) std::printf("[%s|%d] pImageQueHndl is full.\n", __func__, __LINE__);
        const int r = IA_quePut(obj->pImageQueHndl, images[i], timeout);
        if (r != 0) {
            std::printf("[%s|%d] IA_quePut failed(%d).\n", __func__, __LINE__, r);
            return -1;
        }
    }
    return 0;
}

__attribute__((visibility("hidden"))) int IA_CRD_getResults(void *handle, IA_CRD_Result **results, uint32_t *pNum) {
    IA_CRD_ST *obj = results_obj(__func__, handle, results != nullptr && pNum != nullptr);
    if (obj == nullptr) return -1;
    HostUse use;
    if (!use.ok(__func__)) return -1;
    const uint32_t ready = static_cast<uint32_t>(IA_queGetCount(obj->pstMetaBufFullQueHndl));
    const uint32_t want = ready < *pNum ? ready : *pNum;
    for (uint32_t i = 0; i < want; ++i) {
        if (results[i] == nullptr) {
            std::printf("[%s|%d] param is null.\n", __func__, __LINE__);
            return -1;
        }
    }
    // Another consumer may take results meanwhile: report what was taken.
    uint32_t taken = 0;
    for (; taken < want; ++taken) {
        void *p = nullptr;
        if (IA_queGet(obj->pstMetaBufFullQueHndl, &p, 0) != 0) break;
        auto *slot = static_cast<IA_CRD_METABUF *>(p);
        IA_CRD_Result *r = results[taken];
        r->u32VideoChnl = slot->pstImage->videoChnl;
        r->u32FrameId = slot->pstImage->frameIndex;
        r->pstImage = slot->pstImage;
        r->pstCrowdDensityImage = slot->stCrowdDensityResult.pstImage;
        r->u32TotalNum = slot->stCrowdDensityResult.u32TotalNum;
        {
            Locked l;
            const int idx = pool_index(obj, r->pstCrowdDensityImage);
            if (idx >= 0) g_rt.lent[idx] = true;
        }
        const int rc = IA_quePut(obj->pstMetaBufEmptyQueHndl, slot, 0);
        if (rc != 0) std::printf("[%s|%d] IA_quePut failed(%d).\n", __func__, __LINE__, rc);
    }
    *pNum = taken;
    return 0;
}

__attribute__((visibility("hidden"))) int IA_CRD_releaseResults(void *handle, IA_CRD_Result **results, uint32_t n) {
    IA_CRD_ST *obj = results_obj(__func__, handle, results != nullptr);
    if (obj == nullptr) return -1;
    HostUse use;
    if (!use.ok(__func__)) return -1;
    if (n > kDepth) {
        std::printf("[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    Locked l;
    // Every entry is checked before any map goes back: each must be a map
    // that is lent now, named once.
    bool named[kDepth] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const int idx = results[i] ? pool_index(obj, results[i]->pstCrowdDensityImage) : -1;
        if (idx < 0 || !g_rt.lent[idx] || named[idx]) {
            std::printf("[%s|%d] results[%u] holds no lent density image.\n", __func__, __LINE__, i);
            return -1;
        }
        named[idx] = true;
    }
    for (uint32_t i = 0; i < n; ++i) {
        IA_IMAGE_INFO_ST *img = results[i]->pstCrowdDensityImage;
        g_rt.lent[pool_index(obj, img)] = false;
        const int rc = IA_quePut(obj->pHotpImageQueHndl, img, 0);
        if (rc != 0) std::printf("[%s|%d] IA_quePut failed(%d).\n", __func__, __LINE__, rc);
    }
    return 0;
}

int IA_CRD_Create(IA_CRD_analyser **out, IA_CRD_createParams *params) {
    if (out == nullptr || params == nullptr || params->u32MaxBatchSize == 0 ||
        params->u32MaxBatchSize > IA_CRD_MAX_BATCH_SIZE || params->pcBaseDir == nullptr ||
        params->stPlatform.bytes_size != sizeof(IA_PLATFORM_ST)) {
        std::printf("[%s|%d] param is null.\n", __func__, __LINE__);
        return -1;
    }
    if (gstCrdObj.pstAnalyser != nullptr) {
        std::printf("[%s|%d] analyser has already inited.\n", __func__, __LINE__);
        *out = gstCrdObj.pstAnalyser;
        return 0;
    }
    auto *a = static_cast<IA_CRD_analyser *>(ia::zeroed(sizeof(IA_CRD_analyser)));
    char *dir = strdup(params->pcBaseDir);
    if (a == nullptr || dir == nullptr) {
        std::printf("[%s|%d] malloc failed.\n", __func__, __LINE__);
        ia_base_mem_free(a);
        std::free(dir);
        return -1;
    }
    a->priv = &gstCrdObj;
    a->init = IA_CRD_init;
    a->deInit = IA_CRD_deInit;
    a->RegNotifyOtResultCbFunc = IA_CRD_regNotifyOtResultCbFunc;
    a->RegNotifyExceptionCbFunc = IA_CRD_regNotifyExceptionCbFunc;
    a->inputImages = IA_CRD_inputImages;
    a->getResults = IA_CRD_getResults;
    a->releaseResults = IA_CRD_releaseResults;
    gstCrdObj.u32MaxBatchSize = params->u32MaxBatchSize;
    gstCrdObj.pcBaseDir = dir;
    gstCrdObj.stPlatform = params->stPlatform;
    gstCrdObj.pstAnalyser = a;
    *out = a;
    return 0;
}

int IA_CRD_Destroy(void *) { return 0; }

const char *IA_CRD_GetSDKVersion(void) { return LIB_INFO; }

int IA_CRD_CheckImagesParams(IA_CRD_ST *obj, IA_IMAGE_INFO_ST **images, uint32_t n) {
    if (obj == nullptr || n == 0 || images == nullptr) {
        std::printf("[%s|%d] param is error!\n", __func__, __LINE__);
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const IA_IMAGE_INFO_ST *img = images[i];
        if (img == nullptr) {
            std::printf("[%s|%d] pstImage[%d] is null.\n", __func__, __LINE__, static_cast<int>(i));
            return -1;
        }
        if (ia::color_space(*img) != IA_COLOR_SPACE_YUV420SP_VU || img->addr.addr1 == 0 || img->addr.addr2 == 0 ||
            img->width == 0 || img->height == 0 || img->width > 8192 || img->height > 8192 || img->stride == 0 ||
            img->uvStride == 0 || img->channel != 3) {
            std::printf("[%s|%d] images param error, frameIndex:%d.\n", __func__, __LINE__,
                        static_cast<int>(img->frameIndex));
            return -1;
        }
        if (img->roiNum > 1) {
            std::printf("[%s|%d]roi num err\n", __func__, __LINE__);
            return -1;
        }
        const IA_RECT_ST &r = img->stRoi[0].stRect;
        const bool whole = r.iX == 0 && r.iY == 0 && r.iWdt == 0 && r.iHgt == 0;
        if (!whole && (r.iX < 0 || r.iY < 0 || r.iWdt < 0 || r.iHgt < 0 || (r.iWdt & ~1) == 0 ||
                       (r.iHgt & ~1) == 0 || uint64_t(r.iX) + uint64_t(r.iWdt) > img->width ||
                       uint64_t(r.iY) + uint64_t(r.iHgt) > img->height)) {
            std::printf("[%s|%d] image roi error, frameIndex:%d, roi[%d, %d, %d, %d]\n", __func__, __LINE__,
                        static_cast<int>(img->frameIndex), r.iX, r.iY, r.iWdt, r.iHgt);
            return -1;
        }
    }
    return 0;
}

}  // extern "C"
