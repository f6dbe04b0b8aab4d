// Chip-engine resize: the process-wide pool and locks, the VGS path for NV21
// images, the IVE path for Y-only and planar RGB/BGR images, and the IVE
// image helpers (also used by the Sobel path).

#include <syslog.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "ia_base_resize.h"
#include "ia_base_resize_internal.h"
#include "ia_enum.h"
#include "ia_log.h"
#include "ia_platform_3519a.h"

extern "C" {
// Read it through current_pool or with pInitFlagMutexLock held, since init and deinit change it
// under that lock.
uint32_t gSrcVBHandle = MPP_VB_INVALID_POOLID;
// Goes up only after an init has succeeded, so a failed init must not be paired with a deinit.
int gInitFlag = 0;
// Lock order: pMutexLock before pInitFlagMutexLock.
pthread_mutex_t pInitFlagMutexLock = PTHREAD_MUTEX_INITIALIZER;
// Held across a whole VGS job by resize_bilinear_3559a_batch and taken by deinit.
// resize_bilinear_3559a_vgs_batch does not take it, so a direct caller has to hold it.
pthread_mutex_t pMutexLock = PTHREAD_MUTEX_INITIALIZER;
}

namespace ia_resize {

namespace {

constexpr uint32_t kMaxPoolSide = 8192;
// A copying batch holds one block per image until its job is over, so this must not fall below
// kMaxBatch.
constexpr uint32_t kPoolBlocks = 8;
constexpr int kMaxBatch = 8;
constexpr uint32_t kVgsMinSide = 30, kVgsMaxSide = 8192, kVgsOutMinSide = 2;
constexpr uint32_t kIveMinW = 32, kIveMinH = 12, kIveMaxW = 1920, kIveMaxH = 1080;
// The destination may be narrower than the source's minimum of 32; the height limit is the same
// for both.
constexpr uint32_t kIveDstMinW = 16;
constexpr uint32_t kVgsModId = 45;

// Holds a mutex for the length of a scope, so the early returns below release it. Copying is
// disabled because a second destructor would unlock the mutex again.
class Lock {
  public:
    explicit Lock(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~Lock() { pthread_mutex_unlock(m_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

  private:
    pthread_mutex_t *m_;
};

// The id is copied under the lock, but what keeps the pool alive afterwards is pMutexLock, which
// deinit needs before it can destroy the pool.
uint32_t current_pool() {
    Lock g(&pInitFlagMutexLock);
    return gSrcVBHandle;
}

}  // namespace

int resize_bilinear_init_3559a(const IA_PLATFORM_ST *platform) {
    if (platform == nullptr) {
        g_log(g_error, "[%s, %d]para err.\n", __func__, __LINE__);
        return -1;
    }
    const uint32_t w = platform->stVbResize.VbWdt, h = platform->stVbResize.VbHgt;
    // Checked on each call, even when the pool exists and the geometry is no longer used.
    if (w > kMaxPoolSide || h > kMaxPoolSide || w == 0 || h == 0) {
        g_log(g_error, "[%s, %d]para err.\n", __func__, __LINE__);
        g_log(g_error, "w:%d, h:%d\n", static_cast<int>(w), static_cast<int>(h));
        return -1;
    }
    Lock g(&pInitFlagMutexLock);
    // Only the call that finds no pool creates one. Later calls add a reference, and a different
    // geometry in their platform has no effect.
    if (gSrcVBHandle == MPP_VB_INVALID_POOLID) {
        MPP_VB_POOL_CONFIG_ST cfg{};
        // Computed in 64 bits. For 1920x1080 a block has 6220800 bytes, twice the 3110400 that a
        // 4:2:0 copy of the same size takes in copy_to_block.
        cfg.blockSize = uint64_t{w} * h * 3;
        cfg.blockCount = kPoolBlocks;
        cfg.remapMode = MPP_VB_REMAP_MODE_NONE;
        const uint32_t pool = HI_MPI_VB_CreatePool(&cfg);
        if (pool == MPP_VB_INVALID_POOLID) {
            g_log(g_error, "[%s, %d]HI_MPI_VB_CreatePool failed.\n", __func__, __LINE__);
            return -1;
        }
        gSrcVBHandle = pool;
        g_log(g_error, "[%s, %d] gSrcVBHandle=%u, size:%d.\n", __func__, __LINE__, pool,
              static_cast<int>(cfg.blockSize));
    }
    // Reached only with a pool in place; the failing returns above leave the count alone.
    ++gInitFlag;
    return 0;
}

int resize_bilinear_deinit_3559a() {
    // Waits for a running VGS job before the pool can go.
    Lock jobs(&pMutexLock);
    // Taken second, in the documented order; the reverse order could deadlock with a VGS job,
    // which holds pMutexLock while current_pool takes this one.
    Lock g(&pInitFlagMutexLock);
    // One deinit too many is refused, so the count does not go below zero and spoil the next init.
    if (gInitFlag <= 0) {
        g_log(g_error, "[%s, %d] resize is not initialised.\n", __func__, __LINE__);
        return -1;
    }
    // Other users remain, or there is no pool to destroy; both count as success.
    if (--gInitFlag > 0 || gSrcVBHandle == MPP_VB_INVALID_POOLID) return 0;
    const int32_t ret = HI_MPI_VB_DestroyPool(gSrcVBHandle);
    if (ret != 0) {
        g_log(g_error, "[%s, %d] HI_MPI_VB_DestroyPool failed. ret:0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(ret));
        // The count has already dropped to 0 but the pool id is kept, so the next init takes up
        // the same pool instead of creating a second one.
        return ret;
    }
    g_log(g_error, "[%s, %d] gSrcVBHandle=%u, release\n", __func__, __LINE__, gSrcVBHandle);
    gSrcVBHandle = MPP_VB_INVALID_POOLID;
    return 0;
}

namespace {

// ---------------------------------------------------------------- VGS

bool mult16(uint32_t v) { return v % 16 == 0; }

// Layout of a semi-planar V,U 4:2:0 picture in one buffer: rows of width
// rounded up to align, the chroma plane right after the Y plane. false when
// the buffer would not fit 32 bits.
bool VGS_GetYUVBufferCfg(uint32_t width, uint32_t height, uint32_t align, MPP_BUFFER_LAYOUT_ST *cfg) {
    // Example: 100x50 with align 16 gives stride 112 and ySize 5600, so the chroma starts at byte
    // 5600 and the block has 8400 bytes, of which 25 chroma rows of 112 take 2800.
    const uint64_t stride = (uint64_t{width} + align - 1) / align * align;
    // Rounded up to even so that the half added for the chroma is a whole number of bytes.
    const uint64_t ySize = (stride * height + 1) & ~uint64_t{1};
    const uint64_t block = ySize * 3 / 2;
    // Tested before the narrowing casts below, which would otherwise wrap silently.
    if (block > UINT32_MAX) return false;
    *cfg = MPP_BUFFER_LAYOUT_ST{};
    cfg->mainStride = static_cast<uint32_t>(stride);
    cfg->ySize = static_cast<uint32_t>(ySize);
    cfg->blockSize = static_cast<uint32_t>(block);
    return true;
}

void fill_frame(MPP_VIDEO_FRAME_ST *f, uint32_t w, uint32_t h, const uint64_t phy[2], const uint64_t vir[2],
                const uint32_t stride[2], uint32_t poolId) {
    *f = MPP_VIDEO_FRAME_ST{};
    f->width = w;
    f->height = h;
    f->field = MPP_VIDEO_FIELD_FRAME;
    // The format is fixed, so callers must have refused other colour spaces already; vgs_pair_ok
    // does so for the sources.
    f->pixelFormat = MPP_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    f->videoFormat = MPP_VIDEO_FORMAT_LINEAR;
    f->compressMode = MPP_COMPRESS_MODE_NONE;
    f->dynamicRange = MPP_DYNAMIC_RANGE_SDR8;
    f->colorGamut = 1;
    f->maxLuminance = 1200;
    f->minLuminance = 200;
    // Plane 0 is Y and plane 1 the interleaved chroma; further entries stay zero from the reset
    // above.
    for (int p = 0; p < 2; ++p) {
        f->phyAddr[p] = phy[p];
        f->virAddr[p] = vir[p];
        f->stride[p] = stride[p];
    }
    f->poolId = poolId;
    f->modId = kVgsModId;
}

// A frame over a pool block laid out by VGS_GetYUVBufferCfg.
void VGS_SetFrameParam(MPP_VIDEO_FRAME_ST *f, const MPP_BUFFER_LAYOUT_ST &layout, uint64_t phy, void *vir,
                       uint32_t w, uint32_t h, uint32_t poolId) {
    // The block is mapped in one piece, so the same chroma offset holds for the physical and the
    // virtual address.
    const uint64_t v = reinterpret_cast<uintptr_t>(vir);
    const uint64_t phys[2] = {phy, phy + layout.ySize};
    const uint64_t virs[2] = {v, v + layout.ySize};
    const uint32_t strides[2] = {layout.mainStride, layout.mainStride};
    fill_frame(f, w, h, phys, virs, strides, poolId);
}

// A frame over an image's own planes, w x h of it from the top-left.
void VGS_SetFrameParam_1(MPP_VIDEO_FRAME_ST *f, const IA_IMAGE_INFO_ST &img, uint32_t w, uint32_t h) {
    // addrExt supplies the physical addresses and addr the virtual ones. The strides stay those of
    // the full image even when w x h is smaller, which is how a keep-aspect picture lands in the
    // top-left corner.
    const uint64_t phys[2] = {img.addrExt.addr1, img.addrExt.addr2};
    const uint64_t virs[2] = {img.addr.addr1, img.addr.addr2};
    const uint32_t strides[2] = {img.stride, img.uvStride};
    fill_frame(f, w, h, phys, virs, strides, img.u32PoolID);
}

// Whether the VGS can read the source where it is.
bool vgs_in_place(const IA_IMAGE_INFO_ST &s) {
    // Needs physical addresses and strides that are multiples of 16. A source that misses this is
    // no error: it is copied into a pool block.
    return mult16(s.stride) && mult16(s.uvStride) && s.addrExt.addr1 != 0 && s.addrExt.addr2 != 0;
}

// What has to be undone for one copied source after the job: the mapping, which needs its length,
// and the pool block.
struct TakenBlock {
    uint32_t block;
    void *vir;
    uint32_t len;
};

// Copies the source's planes into a pool block and describes the block;
// the messages name fn.
int copy_to_block(const char *fn, const IA_IMAGE_INFO_ST &s, uint32_t pool, int j, MPP_VIDEO_FRAME_ST *in,
                  TakenBlock *taken) {
    // On success the caller owns the block and mapping described in *taken. On failure nothing is
    // left held and *taken is not written.
    MPP_BUFFER_LAYOUT_ST layout;
    if (!VGS_GetYUVBufferCfg(s.width, s.height, 16, &layout)) return -1;
    const uint32_t block = HI_MPI_VB_GetBlock(pool, layout.blockSize, nullptr);
    if (block == MPP_VB_INVALID_HANDLE) {
        g_log(g_error, "[%s, %d]HI_MPI_VB_GetBlock failed!, j:%d\n", fn, __LINE__, j);
        return -1;
    }
    // A physical address of 0 is treated like a failed mapping, so both share the cleanup below.
    const uint64_t phy = HI_MPI_VB_Handle2PhysAddr(block);
    void *vir = phy != 0 ? HI_MPI_SYS_Mmap(phy, layout.blockSize) : nullptr;
    if (vir == nullptr) {
        g_log(g_error, "[%s, %d]HI_MPI_SYS_Mmap failed, j:%d\n", fn, __LINE__, j);
        // The caller does not yet know about this block, so it has to go back to the pool here.
        HI_MPI_VB_ReleaseBlock(block);
        return -1;
    }
    *taken = TakenBlock{block, vir, layout.blockSize};
    uint8_t *y = static_cast<uint8_t *>(vir);
    uint8_t *vu = y + layout.ySize;
    const uint8_t *sy = reinterpret_cast<const uint8_t *>(s.addr.addr1);
    const uint8_t *svu = reinterpret_cast<const uint8_t *>(s.addr.addr2);
    // Copied row by row because the source stride may differ from the block's; only the picture's
    // bytes are read, not the padding.
    for (uint32_t r = 0; r < s.height; ++r)
        std::memcpy(y + size_t{r} * layout.mainStride, sy + size_t{r} * s.stride, s.width);
    // One V,U pair covers two columns, so an odd width loses its last one: 101 columns copy 100
    // chroma bytes.
    const uint32_t chromaBytes = s.width / 2 * 2;
    for (uint32_t r = 0; r < s.height / 2; ++r)
        std::memcpy(vu + size_t{r} * layout.mainStride, svu + size_t{r} * s.uvStride, chromaBytes);
    VGS_SetFrameParam(in, layout, phy, vir, s.width, s.height, HI_MPI_VB_Handle2PoolId(block));
    return 0;
}

// The destination's planes as the VGS writes them.
bool vgs_dst_ok(const IA_IMAGE_INFO_ST &d, uint32_t w, uint32_t h) {
    // w and h are the picture's size, not the record's. The picture must fit the record's sides
    // and strides, and both strides must be multiples of 16 because the engine writes in place.
    return d.addr.addr1 && d.addr.addr2 && d.addrExt.addr1 && d.addrExt.addr2 && mult16(d.stride) &&
           mult16(d.uvStride) && w >= kVgsOutMinSide && h >= kVgsOutMinSide && w <= kVgsMaxSide &&
           h <= kVgsMaxSide && w % 2 == 0 && h % 2 == 0 && d.stride >= w && d.uvStride >= w / 2 * 2 &&
           w <= d.width && h <= d.height;
}

// Checks image i of a VGS batch; logs the reason when it cannot go. The
// picture written (the keep-aspect part, or the whole destination) must
// have even sides.
bool vgs_pair_ok(const char *fn, const IA_IMAGE_INFO_ST &s, const IA_IMAGE_INFO_ST &d, int i, int copyFlag,
                 int keepAspect) {
    if (s.width < kVgsMinSide || s.height < kVgsMinSide || s.width > kVgsMaxSide || s.height > kVgsMaxSide) {
        g_log(g_error, "[%s, %d]vgs resize param error, src[%d].w:%d, h:%d, img size allowd(%d*%d~%d*%d)\n", fn,
              __LINE__, i, static_cast<int>(s.width), static_cast<int>(s.height), kVgsMinSide, kVgsMinSide,
              kVgsMaxSide, kVgsMaxSide);
        return false;
    }
    // Repeated for each image, since the dispatcher has looked only at the first source's colour
    // space.
    if (ia::color_space(s) != IA_COLOR_SPACE_YUV420SP_VU) {
        g_log(g_error, "[%s, %d]resize colorspace:%d not support\n", fn, __LINE__,
              static_cast<int>(ia::color_space(s)));
        return false;
    }
    uint32_t w = d.width, h = d.height;
    // The same calculation as in the task loop of the batch, so the size checked is the size
    // written.
    if (keepAspect) keep_aspect_size(s.width, s.height, d.width, d.height, &w, &h);
    if (!vgs_dst_ok(d, w, h)) {
        g_log(g_error, "[%s, %d]vgs resize param error, dst[%d].w:%d, h:%d, stride:%d, uvStride:%d\n", fn,
              __LINE__, i, static_cast<int>(w), static_cast<int>(h), static_cast<int>(d.stride),
              static_cast<int>(d.uvStride));
        return false;
    }
    // Strides shorter than a row would make rows overlap; the chroma row is the width rounded down
    // to even.
    if (s.stride < s.width || s.uvStride < s.width / 2 * 2) {
        g_log(g_error, "[%s, %d]vgs resize param error, src[%d].stride:%d, uvStride:%d\n", fn, __LINE__, i,
              static_cast<int>(s.stride), static_cast<int>(s.uvStride));
        return false;
    }
    // CPU addresses matter only for copying; an in-place source is read through its physical
    // addresses.
    if (copyFlag && (s.addr.addr1 == 0 || s.addr.addr2 == 0)) {
        g_log(g_error, "[%s, %d]vgs resize param error, src[%d] has no CPU planes to copy\n", fn, __LINE__, i);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- IVE

void dump_ive_image(const char *what, const MPP_IVE_IMAGE_ST &img) {
    g_log(g_error, "%s: type %u, %ux%u\n", what, img.type, img.width, img.height);
    for (int p = 0; p < 3; ++p)
        g_log(g_error, "%s: plane %d phy 0x%" PRIx64 ", vir 0x%" PRIx64 ", stride %u\n", what, p, img.phyAddr[p],
              img.virAddr[p], img.stride[p]);
}

// Also sent to syslog at its highest priority, beside the library's own log. The caller passes its
// line so that the message points to the failed allocation.
void log_mmz_failure(const char *fn, int line, int32_t status) {
    syslog(LOG_EMERG, "[%s][%d] HI_MPI_SYS_MmzAlloc failed status:%d\n", fn, line, status);
    g_log(g_error, "[%s][%d] HI_MPI_SYS_MmzAlloc failed status:%d\n", fn, line, status);
}

// IVE type of a source, and how many planes it has; 0 planes when the
// engine does not take the colour space.
int ive_planes(uint32_t cs, uint32_t *type) {
    if (cs == IA_COLOR_SPACE_ONLY_Y) {
        *type = MPP_IVE_IMAGE_TYPE_U8C1;
        return 1;
    }
    if (cs == IA_COLOR_SPACE_RGBP || cs == IA_COLOR_SPACE_BGRP) {
        *type = MPP_IVE_IMAGE_TYPE_U8C3_PLANAR;
        return 3;
    }
    // *type is left as it was, so callers must look at the count before they use the type.
    return 0;
}

// Checks image i of an IVE batch; logs the reason when it cannot go.
bool ive_pair_ok(const char *fn, const IA_IMAGE_INFO_ST &s, const IA_IMAGE_INFO_ST &d, int i) {
    if (s.width < kIveMinW || s.height < kIveMinH || s.width > kIveMaxW || s.height > kIveMaxH) {
        g_log(g_error, "[%s, %d]ive resize param error, src[%d].w:%d, h:%d, img size allowd(%d*%d~%d*%d)\n", fn,
              __LINE__, i, static_cast<int>(s.width), static_cast<int>(s.height), kIveMinW, kIveMinH, kIveMaxW,
              kIveMaxH);
        return false;
    }
    uint32_t type = 0;
    const int planes = ive_planes(ia::color_space(s), &type);
    if (planes == 0) {
        g_log(g_error, "[%s, %d]not support this colorspace, type:%d\n", fn, __LINE__,
              static_cast<int>(ia::color_space(s)));
        return false;
    }
    const uintptr_t sv[3] = {s.addr.addr1, s.addr.addr2, s.addr.addr3};
    const uintptr_t dv[3] = {d.addr.addr1, d.addr.addr2, d.addr.addr3};
    const uintptr_t dp[3] = {d.addrExt.addr1, d.addrExt.addr2, d.addrExt.addr3};
    for (int p = 0; p < planes; ++p) {
        // The engine writes straight into the destination, so its physical planes must exist and
        // be 16-byte aligned. The source needs only CPU addresses because it is copied first.
        if (sv[p] == 0 || dv[p] == 0 || dp[p] == 0 || dp[p] % 16 != 0) {
            g_log(g_error, "[%s, %d] param error, addr, addrExt cannot be wrong, img i:%d.\n", fn, __LINE__, i);
            return false;
        }
    }
    // Other source strides are fine, since the copy brings its own aligned stride.
    if (s.stride < s.width) {
        g_log(g_error, "[%s, %d] param error, src stride %u below width %u, img i:%d.\n", fn, __LINE__, s.stride,
              s.width, i);
        return false;
    }
    // The destination is not copied, so its stride must suit the engine as it stands.
    if (!mult16(d.stride) || d.stride < d.width) {
        g_log(g_error, "[%s, %d] dst stride must 16 byte aligned, img i:%d.\n", fn, __LINE__, i);
        return false;
    }
    if (d.width < kIveDstMinW || d.height < kIveMinH || d.width > kIveMaxW || d.height > kIveMaxH) {
        g_log(g_error, "[%s, %d]ive resize param error, dst[%d].w:%d, h:%d, img size allowd(%d*%d~%d*%d)\n", fn,
              __LINE__, i, static_cast<int>(d.width), static_cast<int>(d.height), kIveDstMinW, kIveMinH, kIveMaxW,
              kIveMaxH);
        return false;
    }
    return true;
}

// The destination as the engine sees it: its own planes and size.
MPP_IVE_IMAGE_ST ive_dst_image(const IA_IMAGE_INFO_ST &d, uint32_t type) {
    // Uses the record's full width and height, which is why this path stretches and takes no
    // keep-aspect flag.
    MPP_IVE_IMAGE_ST img{};
    img.type = type;
    img.width = d.width;
    img.height = d.height;
    img.phyAddr[0] = d.addrExt.addr1;
    img.virAddr[0] = d.addr.addr1;
    img.stride[0] = d.stride;
    if (type == MPP_IVE_IMAGE_TYPE_U8C3_PLANAR) {
        img.phyAddr[1] = d.addrExt.addr2;
        img.phyAddr[2] = d.addrExt.addr3;
        img.virAddr[1] = d.addr.addr2;
        img.virAddr[2] = d.addr.addr3;
        // The record has one stride for all three planar planes.
        img.stride[1] = img.stride[2] = d.stride;
    } else {
        img.stride[1] = d.uvStride;
    }
    return img;
}

// A cached copy of the source's planes that the engine can read.
int ive_copy_source(const IA_IMAGE_INFO_ST &s, MPP_IVE_IMAGE_ST *copy) {
    uint32_t type = 0;
    const int planes = ive_planes(ia::color_space(s), &type);
    // Expects a source that passed ive_pair_ok, so type is set. When creation fails *copy stays as
    // the caller prepared it, which the batch relies on for its cleanup.
    const int ret = CreateIveImage(copy, type, s.width, s.height, 1, "ive_resize");
    if (ret != 0) return ret;
    const uintptr_t sv[3] = {s.addr.addr1, s.addr.addr2, s.addr.addr3};
    for (int p = 0; p < planes; ++p) {
        uint8_t *to = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(copy->virAddr[p]));
        const uint8_t *from = reinterpret_cast<const uint8_t *>(sv[p]);
        for (uint32_t r = 0; r < s.height; ++r)
            std::memcpy(to + size_t{r} * copy->stride[p], from + size_t{r} * s.stride, s.width);
    }
    // The planes lie back to back in one allocation, so a single flush covers them: a 100x50
    // planar copy has 112 * 50 * 3 = 16800 bytes.
    const uint32_t len = copy->stride[0] * s.height * static_cast<uint32_t>(planes);
    // The rows were written through the CPU cache while the engine reads memory by physical
    // address; without the flush it could read stale bytes.
    const int32_t rc =
        HI_MPI_SYS_MmzFlushCache(copy->phyAddr[0], reinterpret_cast<void *>(static_cast<uintptr_t>(copy->virAddr[0])), len);
    if (rc != 0)
        g_log(g_error, "[%s, %d]HI_MPI_SYS_MmzFlushCache failed, ret:0x%x\n", __func__, __LINE__,
              static_cast<unsigned>(rc));
    // After a failed flush the copy still exists and is left for the caller to destroy.
    return rc;
}

}  // namespace

}  // namespace ia_resize

using namespace ia_resize;

extern "C" int resize_bilinear_3559a_batch(IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n,
                                           IA_PLATFORM_ST *platform, int keepAspect) {
    if (src == nullptr || dst == nullptr || platform == nullptr || n <= 0) {
        g_log(g_error, "[%s|%d]input param error!\n", __func__, __LINE__);
        return -1;
    }
    // The engine is chosen from the first source alone; the batch functions then refuse images
    // that do not belong on it.
    switch (ia::color_space(src[0])) {
    case IA_COLOR_SPACE_ONLY_Y:
    case IA_COLOR_SPACE_RGBP:
    case IA_COLOR_SPACE_BGRP:
        // This path uses neither the pool nor pMutexLock.
        return resize_bilinear_3559a_ive_batch(src, dst, n);
    case IA_COLOR_SPACE_YUV420SP_VU: {
        int copyFlag = 0;
        // One source that cannot be read in place switches the whole batch to copying. The second
        // bound limits the scan; a larger n is refused by the batch function.
        for (int i = 0; i < n && i < kMaxBatch; ++i) {
            if (!vgs_in_place(src[i])) {
                g_log(g_error, "[%s|%d]stride:%d, addrExt.addr1:%x\n", __func__, __LINE__,
                      static_cast<int>(src[i].stride), static_cast<unsigned>(src[i].addrExt.addr1));
                copyFlag = 1;
                break;
            }
        }
        // Held until the batch returns, so jobs run one at a time and deinit cannot destroy the
        // pool under a running one.
        Lock g(&pMutexLock);
        return resize_bilinear_3559a_vgs_batch(src, dst, n, copyFlag, keepAspect, platform);
    }
    default:
        g_log(g_error, "[%s|%d]resize colorspace:%d not support\n", __func__, __LINE__,
              static_cast<int>(ia::color_space(src[0])));
        return -1;
    }
}

// Checks the batch, opens one job, adds a scale task per image, runs them all with EndJob and then
// gives back the blocks used for copies. Errors after BeginJob leave through the common cleanup at
// the end instead of returning early.
extern "C" int resize_bilinear_3559a_vgs_batch(IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n, int copyFlag,
                                               int keepAspect, IA_PLATFORM_ST *platform) {
    (void)platform;  // the pool was made from it at init
    const uint32_t pool = current_pool();
    // A pool is required even when nothing will be copied, so init has to come first in either
    // mode.
    if (src == nullptr || dst == nullptr || n < 1 || n > kMaxBatch || pool == MPP_VB_INVALID_POOLID) {
        g_log(g_error, "[%s|%d]param error, batchnum:%d, gSrcVBHandle:%d\n", __func__, __LINE__, n,
              static_cast<int>(pool));
        return -1;
    }
    // Every pair is checked before the scaler is asked for anything.
    for (int i = 0; i < n; ++i)
        if (!vgs_pair_ok(__func__, src[i], dst[i], i, copyFlag, keepAspect)) return -1;
    int32_t job = 0;
    // Once this succeeds, the job must finish through EndJob or CancelJob on each path.
    int32_t rc = HI_MPI_VGS_BeginJob(&job);
    if (rc != 0) {
        g_log(g_error, "HI_MPI_VGS_BeginJob failed, ret:0x%x\n", static_cast<unsigned>(rc));
        return -1;
    }
    // Blocks in use, kept until the job is over because its tasks read from them.
    TakenBlock taken[kMaxBatch];
    int nTaken = 0;
    int ret = 0;
    for (int i = 0; i < n && ret == 0; ++i) {
        const IA_IMAGE_INFO_ST &s = src[i], &d = dst[i];
        uint32_t w = d.width, h = d.height;
        if (keepAspect) keep_aspect_size(s.width, s.height, d.width, d.height, &w, &h);
        MPP_VGS_TASK_ST task;
        if (copyFlag) {
            if (copy_to_block(__func__, s, pool, i, &task.inFrame, &taken[nTaken]) != 0) {
                ret = -1;
                break;
            }
            // Counted only after a successful copy, so the cleanup loop does not touch an entry
            // that was never filled.
            ++nTaken;
        } else {
            VGS_SetFrameParam_1(&task.inFrame, s, s.width, s.height);
        }
        // Only w x h is described to the engine; the rest of the destination stays as it was.
        VGS_SetFrameParam_1(&task.outFrame, d, w, h);
        rc = HI_MPI_VGS_AddScaleTask(job, &task, MPP_VGS_SCALE_MODE_NORMAL);
        if (rc != 0) {
            g_log(g_error, "[%s, %d]HI_MPI_VGS_AddScaleTask failed, ret:0x%x\n", __func__, __LINE__,
                  static_cast<unsigned>(rc));
            ret = -1;
        }
    }
    if (ret == 0) {
        rc = HI_MPI_VGS_EndJob(job);
        if (rc != 0) {
            g_log(g_error, "[%s, %d]HI_MPI_VGS_EndJob failed, ret:0x%x\n", __func__, __LINE__,
                  static_cast<unsigned>(rc));
            // A job that could not be ended is cancelled before its source blocks are released.
            HI_MPI_VGS_CancelJob(job);
            ret = -1;
        }
    } else {
        // Nothing of a batch that failed half-way is scaled.
        HI_MPI_VGS_CancelJob(job);
    }
    // Runs after success and failure alike, and by now the job has been ended or cancelled.
    for (int k = 0; k < nTaken; ++k) {
        if (HI_MPI_SYS_Munmap(taken[k].vir, taken[k].len) != 0)
            g_log(g_error, "[%s, %d]HI_MPI_SYS_Munmap failed\n", __func__, __LINE__);
        rc = HI_MPI_VB_ReleaseBlock(taken[k].block);
        if (rc != 0) {
            g_log(g_error, "[%s, %d]HI_MPI_VB_ReleaseBlock failed\n", __func__, __LINE__);
            // A failed release is reported as the result even if the pictures were scaled, whereas
            // a failed unmap is only logged.
            ret = rc;
        }
    }
    return ret;
}

// Copies the sources into engine-readable memory, points the engine at the destinations' own
// planes, starts one resize for the whole batch and waits for it. The copies and the assist memory
// are released at the end on success and failure.
extern "C" int resize_bilinear_3559a_ive_batch(IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n) {
    if (src == nullptr || dst == nullptr || n < 1 || n > kMaxBatch) {
        g_log(g_error, "[%s, %d] param error\n", __func__, __LINE__);
        return -1;
    }
    for (int i = 0; i < n; ++i)
        if (!ive_pair_ok(__func__, src[i], dst[i], i)) return -1;

    // Zeroed so that the cleanup can recognise a copy that was never created by its null address.
    MPP_IVE_IMAGE_ST copies[kMaxBatch] = {};
    MPP_IVE_IMAGE_ST dsts[kMaxBatch] = {};
    MPP_IVE_RESIZE_CTRL_ST ctrl{};
    void *assistVir = nullptr;
    int ret = 0;
    int made = 0;
    for (; made < n; ++made) {
        if (ive_copy_source(src[made], &copies[made]) != 0) {
            ret = -1;
            ++made;  // the copy may exist; DestroyIveImage skips an empty one
            break;
        }
        // Takes the type from the copy, so source and destination agree in format whatever the
        // destination record says.
        dsts[made] = ive_dst_image(dst[made], copies[made].type);
    }
    if (ret == 0) {
        // One assist area per image, all in a single allocation.
        const uint32_t assistLen = MPP_IVE_RESIZE_ASSIST_BYTES * static_cast<uint32_t>(n);
        int32_t rc = HI_MPI_SYS_MmzAlloc(&ctrl.assistMem.phyAddr, &assistVir, "resizeive", nullptr, assistLen);
        if (rc != 0) {
            log_mmz_failure(__func__, __LINE__, rc);
            // Keeps the cleanup from freeing memory that was not obtained.
            assistVir = nullptr;
            ret = -1;
        } else {
            ctrl.assistMem.virAddr = reinterpret_cast<uintptr_t>(assistVir);
            ctrl.assistMem.size = assistLen;
            ctrl.mode = MPP_IVE_RESIZE_MODE_LINEAR;
            ctrl.imageCount = static_cast<uint32_t>(n);
            int32_t handle = 0;
            rc = HI_MPI_IVE_Resize(&handle, copies, dsts, &ctrl, 1);
            if (rc != 0) {
                for (int i = 0; i < n; ++i) {
                    dump_ive_image("src", copies[i]);
                    dump_ive_image("dst", dsts[i]);
                }
                g_log(g_error, "assist mem: phy 0x%" PRIx64 ", vir 0x%" PRIx64 ", size %u\n", ctrl.assistMem.phyAddr,
                      ctrl.assistMem.virAddr, ctrl.assistMem.size);
                g_log(g_error, "[%s|%d]HI_MPI_IVE_Resize failed,ret:%x\n", __func__, __LINE__,
                      static_cast<unsigned>(rc));
                ret = rc;
            } else {
                int32_t finish = 0;
                // The resize runs asynchronously, so the code asks again every 100 microseconds
                // while the engine is busy. Nothing may be freed before this loop ends.
                while ((rc = HI_MPI_IVE_Query(handle, &finish, 1)) == MPP_ERR_IVE_BUSY) {
                    usleep(100);
                    g_log(g_info, "[%s,%d]HI_MPI_IVE_Query Query timeout!\n", __func__, __LINE__);
                }
                // A query can succeed without the finish flag being set; that counts as a failure
                // too and is returned as -1.
                if (rc != 0 || !finish) {
                    g_log(g_error, "[%s,%d]HI_MPI_IVE_Query failed,ret:%x\n", __func__, __LINE__,
                          static_cast<unsigned>(rc));
                    ret = rc != 0 ? rc : -1;
                }
            }
        }
    }
    // Covers the entries tried so far, including one that failed half-way; the address test skips
    // copies that were not created.
    for (int i = 0; i < made; ++i)
        if (copies[i].virAddr[0] != 0) DestroyIveImage(&copies[i]);
    if (assistVir != nullptr) HI_MPI_SYS_MmzFree(ctrl.assistMem.phyAddr, assistVir);
    return ret;
}

extern "C" void ia_base_resize_vgs_preprocess(const IA_IMAGE_INFO_ST *src, const IA_IMAGE_INFO_ST *dst,
                                              const IA_RECT_ST *rect, IA_RECT_ST *out) {
    if (rect == nullptr || out == nullptr) return;
    *out = *rect;
    // Without both images there is nothing to compare, and the rectangle goes out unchanged.
    if (src == nullptr || dst == nullptr) return;
    // A side scaled by more than 14 times gets a length that is a multiple
    // of 4, inside the source's limit.
    auto adjust = [](int32_t &pos, int32_t &len, uint32_t dstLen, uint32_t limit) {
        const int64_t l = len, dl = dstLen;
        // Whole quotients, guarded against zero lengths: 449 to 30 gives 14 and is left alone, 450
        // to 30 gives 15 and is adjusted. q2 does the same for enlarging, so 30 to 450 makes the
        // length 32.
        const int64_t q1 = dl != 0 ? l / dl : 0, q2 = l != 0 ? dl / l : 0;
        if ((q1 <= 14 && q2 <= 14) || l % 4 == 0) return;
        const int64_t up = (l + 3) / 4 * 4;
        // Rounding up would pass the limit, so the length goes down to the multiple below: 450
        // with limit 450 becomes 448, with the position unchanged.
        if (up > int64_t{limit}) {
            len = static_cast<int32_t>(up - 4);
        } else {
            len = static_cast<int32_t>(up);
            // The longer rectangle is moved back to end at the limit: position 190 and length 450
            // with limit 640 become 188 and 452.
            if (int64_t{pos} + len > int64_t{limit}) pos = static_cast<int32_t>(int64_t{limit} - len);
        }
    };
    adjust(out->iX, out->iWdt, dst->width, src->stride);
    adjust(out->iY, out->iHgt, dst->height, src->height);
}

extern "C" uint32_t CalcStride(uint32_t width, uint32_t align) {
    if (align == 0) return 0;
    // Width 100 with align 16 adds 12 and gives 112. The outer remainder makes the addition 0 for
    // a width that is already a multiple, so 112 stays 112.
    const uint64_t s = uint64_t{width} + (align - width % align) % align;
    return s > UINT32_MAX ? 0 : static_cast<uint32_t>(s);
}

extern "C" int CreateIveImage(MPP_IVE_IMAGE_ST *img, uint32_t type, uint32_t width, uint32_t height, int cachedFlag,
                              const char *blockName) {
    if (img == nullptr || width == 0 || height == 0) {
        g_log(g_error, "[%s|%d] param error\n", __func__, __LINE__);
        return -1;
    }
    // CalcStride returns 0 on overflow; that case is caught by the size check after the switch.
    const uint64_t stride = CalcStride(width, 16);
    const uint64_t plane = stride * height;
    uint64_t size;
    switch (type) {
    case 0:
    case 1:
        size = plane;
        break;
    case 8:
    case 9:
        // These types take twice the bytes, while the stride recorded below stays the aligned
        // width.
        size = plane * 2;
        break;
    case MPP_IVE_IMAGE_TYPE_YUV420SP:
        size = plane * 3 / 2;
        break;
    case MPP_IVE_IMAGE_TYPE_U8C3_PLANAR:
        size = plane * 3;
        break;
    default:
        g_log(g_error, "[%s|%d]image type error, not support input type:%d", __func__, __LINE__,
              static_cast<int>(type));
        return -1;
    }
    // Checked in 64 bits, before the size is narrowed to the 32-bit length the allocator takes.
    if (stride == 0 || size > UINT32_MAX) {
        g_log(g_error, "[%s|%d] param error, %ux%u too large\n", __func__, __LINE__, width, height);
        return -1;
    }
    uint64_t phy = 0;
    void *vir = nullptr;
    const uint32_t len = static_cast<uint32_t>(size);
    // With a cached image the caller has to flush after writing and before the engine reads, as
    // ive_copy_source does.
    const int32_t ret = cachedFlag ? HI_MPI_SYS_MmzAlloc_Cached(&phy, &vir, blockName, nullptr, len)
                                   : HI_MPI_SYS_MmzAlloc(&phy, &vir, blockName, nullptr, len);
    if (ret != 0) {
        log_mmz_failure(__func__, __LINE__, ret);
        // *img has not been written at this point, so a zeroed image stays recognisably empty.
        return ret;
    }
    *img = MPP_IVE_IMAGE_ST{};
    img->type = type;
    img->width = width;
    img->height = height;
    const uint64_t v = reinterpret_cast<uintptr_t>(vir);
    img->phyAddr[0] = phy;
    img->virAddr[0] = v;
    img->stride[0] = static_cast<uint32_t>(stride);
    if (type == MPP_IVE_IMAGE_TYPE_YUV420SP || type == MPP_IVE_IMAGE_TYPE_U8C3_PLANAR) {
        const int planes = type == MPP_IVE_IMAGE_TYPE_YUV420SP ? 2 : 3;
        // The further planes are offsets into the one allocation: a 100x50 planar image has them
        // at 5600 and 11200 of its 16800 bytes.
        for (int p = 1; p < planes; ++p) {
            img->phyAddr[p] = phy + plane * p;
            img->virAddr[p] = v + plane * p;
        }
        img->stride[1] = img->stride[2] = static_cast<uint32_t>(stride);
    }
    return 0;
}

extern "C" int DestroyIveImage(MPP_IVE_IMAGE_ST *img) {
    if (img == nullptr) return -1;
    // An empty image is logged but still returns 0; the IVE batch tests the address itself before
    // calling.
    if (img->virAddr[0] == 0) {
        g_log(g_error, "[%s|%d] destroy ive image param error\n", __func__, __LINE__);
        return 0;
    }
    // Plane 0's addresses are the start of the allocation, so this frees all the planes together.
    const int32_t ret = HI_MPI_SYS_MmzFree(img->phyAddr[0], reinterpret_cast<void *>(static_cast<uintptr_t>(img->virAddr[0])));
    if (ret != 0) {
        g_log(g_error, "[%s|%d] HI_MPI_SYS_MmzFree failed, ret:0x%x\n", __func__, __LINE__, static_cast<unsigned>(ret));
        return ret;
    }
    // Cleared after a successful free, so a second call takes the empty branch above. After a
    // failed free the addresses are kept.
    for (int p = 0; p < 3; ++p) img->phyAddr[p] = img->virAddr[p] = 0;
    return 0;
}
