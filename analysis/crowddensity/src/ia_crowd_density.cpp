// Density estimation: each image's region of interest is scaled into the
// network's NV21 input, the NNIE computes a Q12 density map per image, and
// the map becomes an 8-bit image plus an estimated number of people.

#include "ia_crowd_density_internal.h"

#include "ia_base_resize.h"
#include "ia_common_nnie.h"
#include "ia_enum.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Images the resize engine takes in one batch.
constexpr uint32_t kResizeGroup = 8;

// Keeps the low 32 bits of a pointer, enough to print it with %x; the result can't be turned back
// into an address.
unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

uint8_t *virt(uint64_t a) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(a)); }

// An address inside a plane, or 0 for a plane the image lacks.
uintptr_t plane_at(uintptr_t base, uint64_t offset) { return base ? static_cast<uintptr_t>(base + offset) : 0; }

// Refuses a platform record whose bytes_size differs from this build's sizeof, so that a caller
// compiled with another layout isn't misread. The message prints zeros in place of the fields when
// p itself is null.
bool IA_CrowdDensity_checkparam(const void *out, const IA_CROWDDENSITY_CREATE_PARAM_ST *p) {
    if (out && p && p->u32MaxBatchSize != 0 && p->stImageInfo.height != 0 && p->stImageInfo.width != 0 &&
        p->u32Size != 0 && p->cStream && p->stPlatform.bytes_size == sizeof(IA_PLATFORM_ST))
        return true;
    std::printf("[%s|%d]CrowdDensity param error, u32MaxBatchSize:%d,stMaxImgInfo.height:%d, stMaxImgInfo.width:%d, "
                "streamSize:%d, ps8Stream:%p\n",
                __func__, __LINE__, p ? static_cast<int>(p->u32MaxBatchSize) : 0,
                p ? static_cast<int>(p->stImageInfo.height) : 0, p ? static_cast<int>(p->stImageInfo.width) : 0,
                p ? static_cast<int>(p->u32Size) : 0, p ? static_cast<const void *>(p->cStream) : nullptr);
    return false;
}

// The network this code drives: segment 0 takes one 3-channel NV21 frame
// and gives one 32-bit 768 x 432 single-channel map.
bool model_fits(const MPP_NNIE_MODEL_ST &m) {
    // The segment count is tested before segment 0 is looked at.
    if (m.u32NetSegNum < 1) return false;
    const MPP_NNIE_SEG_ST &s = m.astSeg[0];
    const MPP_NNIE_NODE_ST &in = s.srcNode[0], &map = s.dstNode[0];
    // The later code depends on these shapes: slot sizes assume chn 3, and ia_crowd_density_map is
    // given the fixed map size as its count, so a model with another output size must be refused
    // here.
    return s.netType == MPP_NNIE_NET_TYPE_CNN && s.srcNum == 1 && s.dstNum == 1 &&
           in.type == MPP_BLOB_TYPE_YVU420SP && in.chn == 3 && map.type == MPP_BLOB_TYPE_S32 &&
           map.width == IA_CROWDDENSITY_MAP_WIDTH && map.height == IA_CROWDDENSITY_MAP_HEIGHT && map.chn == 1;
}

// Undoes a partly finished create. It relies on the handle having been zeroed at allocation:
// pfOutput is then null until its buffer exists. The handle is freed last because the calls before
// it still read stPlatform and stModel from it.
void release(IA_CROWDDENSITY_HANDLE_ST *h, bool resizeReferenced) {
    if (resizeReferenced) ia_base_resize_deinit(&h->stParam.stPlatform);
    SVP_NNIE_ModelUninit(&h->stModel);
    if (h->pfOutput) ia_base_mem_free(h->pfOutput);
    ia_base_mem_free(h);
}

// The part of an image that is scaled: stRoi[0], or the whole image when
// that is all zero; a region has its corner and size rounded down to even.
bool crop_of(const IA_IMAGE_INFO_ST &img, IA_RECT_ST *crop) {
    const IA_RECT_ST &r = img.stRoi[0].stRect;
    // A region with zero size but a non-zero corner doesn't count as unset; it goes on to the
    // checks below and is refused.
    if (r.iX == 0 && r.iY == 0 && r.iWdt == 0 && r.iHgt == 0) {
        *crop = {0, 0, static_cast<int32_t>(img.width), static_cast<int32_t>(img.height)};
        // The rectangle's fields are signed 32-bit, so larger dimensions would turn negative in
        // the cast above.
        return img.width != 0 && img.height != 0 && img.width <= INT32_MAX && img.height <= INT32_MAX;
    }
    // Negative values are refused first, which makes the unsigned casts in the bounds check exact.
    if (r.iX < 0 || r.iY < 0 || r.iWdt < 0 || r.iHgt < 0) return false;
    *crop = {r.iX & ~1, r.iY & ~1, r.iWdt & ~1, r.iHgt & ~1};
    // The check uses the rounded rectangle, in 64 bits so the sums can't wrap. With width 1920, x
    // 101 and width 1820 become 100 and 1820 and end exactly at 1920, so they pass, although the
    // unrounded region would end at 1921. A side of 1 rounds to 0 and is refused.
    return crop->iWdt > 0 && crop->iHgt > 0 && uint64_t(crop->iX) + uint64_t(crop->iWdt) <= img.width &&
           uint64_t(crop->iY) + uint64_t(crop->iHgt) <= img.height;
}

// Scales image i's crop into slot i of segment 0's source blob; false
// (printed) when the image cannot be prepared. The slot is then black.
bool prepare_slot(IA_CROWDDENSITY_HANDLE_ST *h, const IA_IMAGE_INFO_ST *img, uint32_t i) {
    // Messages carry the caller's name instead of this helper's.
    const char *fn = "imagePreprocess";
    MPP_BLOB_ST &blob = h->stModel.astSrc[0][0];
    // With chn 3 this is the NV21 size, a full luma plane plus half as much chroma. A stride of
    // 640 and a height of 360 give 640 * 360 * 3 / 2 = 345600 bytes, of which the first 230400 are
    // luma.
    const uint64_t slotBytes = uint64_t{blob.stride} * blob.height * blob.chn / 2;
    const uint64_t lumaBytes = uint64_t{blob.stride} * blob.height;
    if (img == nullptr) {
        std::printf("[%s, %d] param error\n", fn, __LINE__);
        return false;
    }
    if (ia::color_space(*img) != IA_COLOR_SPACE_YUV420SP_VU) {
        std::printf("input image type error,type:%d\n", static_cast<int>(ia::color_space(*img)));
        return false;
    }
    // A zero stride, height or channel makes the product 0. Both virtual plane addresses are
    // required, while the physical ones in addrExt may be 0.
    if (uint64_t{img->stride} * img->height * img->channel < 2 || img->addr.addr1 == 0 || img->addr.addr2 == 0) {
        std::printf("input frame index:%d param wrong, stride:%d, h:%d, w:%d, c:%d\n", static_cast<int>(i),
                    static_cast<int>(img->stride), static_cast<int>(img->height), static_cast<int>(img->width),
                    static_cast<int>(img->channel));
        return false;
    }
    // Slots lie back to back in the blob, so the same byte offset applies to the physical and the
    // virtual address.
    const uint64_t slotPhys = blob.phyAddr + i * slotBytes;
    uint8_t *slot = virt(blob.virAddr + i * slotBytes);
    // Whatever the picture does not cover stays black.
    std::memset(slot, 0, static_cast<size_t>(slotBytes));
    // The zero fill has to leave the CPU cache before the resize runs: a dirty line written back
    // afterwards could overwrite scaled pixels that were stored through the physical address.
    int32_t rc = HI_MPI_SYS_MmzFlushCache(slotPhys, slot, static_cast<uint32_t>(slotBytes));
    if (rc != 0) {
        std::printf("[%s|%d]call HI_MPI_SYS_MmzFlushCahce failed, ret:%x\n", fn, __LINE__, static_cast<unsigned>(rc));
        return false;
    }
    // roiNum is just held to at most 1 here; crop_of decides from the contents of stRoi[0], even
    // when roiNum is 0.
    if (img->roiNum > 1) {
        std::printf("[%s|%d]roi num err\n", fn, __LINE__);
        return false;
    }
    IA_RECT_ST c;
    if (!crop_of(*img, &c)) {
        const IA_RECT_ST &r = img->stRoi[0].stRect;
        std::printf("[%s|%d] image roi error, frameIndex:%d, roi[%d, %d, %d, %d]\n", fn, __LINE__,
                    static_cast<int>(img->frameIndex), r.iX, r.iY, r.iWdt, r.iHgt);
        return false;
    }
    const uint64_t yOff = uint64_t(c.iY) * img->stride + uint64_t(c.iX);
    // Chroma has half the rows, but each row holds two-byte VU pairs for every two pixels, so x is
    // used unhalved. For a crop at (100, 50) with both strides 1920, yOff is 50 * 1920 + 100 =
    // 96100 and vuOff is 25 * 1920 + 100 = 48100. An odd x would start in the middle of a pair and
    // swap V with U.
    const uint64_t vuOff = uint64_t(c.iY / 2) * img->uvStride + uint64_t(c.iX);
    IA_IMAGE_INFO_ST src, dst;
    std::memset(&src, 0, sizeof src);
    std::memset(&dst, 0, sizeof dst);
    src.addr.addr1 = plane_at(img->addr.addr1, yOff);
    src.addr.addr2 = plane_at(img->addr.addr2, vuOff);
    // A missing physical address must stay 0; adding the offset to it would make it look like a
    // real one.
    src.addrExt.addr1 = plane_at(img->addrExt.addr1, yOff);
    src.addrExt.addr2 = plane_at(img->addrExt.addr2, vuOff);
    src.colorSpace = IA_COLOR_SPACE_YUV420SP_VU;
    src.channel = img->channel;
    src.stride = img->stride;
    src.uvStride = img->uvStride;
    src.u32PoolID = img->u32PoolID;
    // The source is described as an image of the crop's size that keeps the full image's strides,
    // so the resize steps over the pixels outside the crop.
    src.width = static_cast<uint32_t>(c.iWdt);
    src.height = static_cast<uint32_t>(c.iHgt);

    dst.addr.addr1 = reinterpret_cast<uintptr_t>(slot);
    // The VU plane follows the luma directly and shares its stride, as the slot size above
    // assumes.
    dst.addr.addr2 = reinterpret_cast<uintptr_t>(slot + lumaBytes);
    dst.addrExt.addr1 = static_cast<uintptr_t>(slotPhys);
    dst.addrExt.addr2 = static_cast<uintptr_t>(slotPhys + lumaBytes);
    dst.colorSpace = IA_COLOR_SPACE_YUV420SP_VU;
    dst.channel = blob.chn;
    dst.width = blob.width;
    dst.height = blob.height;
    dst.stride = blob.stride;
    dst.uvStride = blob.stride;
    // One image at a time, so that an image the resize refuses fails alone.
    if (ia_base_resize_batch(&src, &dst, 1, &h->stParam.stPlatform) != 0) {
        std::printf("[%s,%d]resize image failed\n", fn, __LINE__);
        // A failed resize may have left part of a picture behind. This second fill is flushed by
        // imagePreprocess together with the whole batch.
        std::memset(slot, 0, static_cast<size_t>(slotBytes));
        return false;
    }
    return true;
}

// Fills segment 0's source blob with the n images, each scaled from its
// crop into a slot of its own; ok[i] tells whether image i was prepared.
// -1 when no image was, or the blob could not be flushed.
int imagePreprocess(IA_CROWDDENSITY_HANDLE_ST *h, IA_IMAGE_INFO_ST **inputs, uint32_t n, bool ok[]) {
    if (inputs == nullptr || n == 0) {
        std::printf("[%s, %d] param error\n", __func__, __LINE__);
        return -1;
    }
    MPP_BLOB_ST &blob = h->stModel.astSrc[0][0];
    // Refused images still count and keep their slots, so that output map i belongs to input i.
    blob.num = n;
    const uint64_t slotBytes = uint64_t{blob.stride} * blob.height * blob.chn / 2;
    uint32_t prepared = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // A refused image doesn't end the loop; the batch goes on as long as at least one image
        // was prepared.
        ok[i] = prepare_slot(h, inputs[i], i);
        if (ok[i]) ++prepared;
    }
    if (prepared == 0) return -1;
    // Flushes the n slots in one go, including those cleared after a failed resize, so the network
    // reads what the CPU last wrote. A failure here fails the batch even though ok[] may hold true
    // entries.
    const int32_t rc = HI_MPI_SYS_MmzFlushCache(blob.phyAddr, virt(blob.virAddr), static_cast<uint32_t>(n * slotBytes));
    if (rc != 0) {
        std::printf("call HI_MPI_SYS_MmzFlushCahce failed, index:%d, ret:%x\n", 0, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

// The map image's fields for a map of the input's frame.
void set_map_fields(IA_IMAGE_INFO_ST *map, uint32_t frameIndex) {
    // The stride equals the width because ia_crowd_density_map writes its bytes without row
    // padding.
    map->frameIndex = frameIndex;
    map->colorSpace = IA_COLOR_SPACE_ONLY_Y;
    map->channel = 1;
    map->width = IA_CROWDDENSITY_MAP_WIDTH;
    map->height = IA_CROWDDENSITY_MAP_HEIGHT;
    map->stride = IA_CROWDDENSITY_MAP_WIDTH;
}

// The result of an image that was not processed: no people, an all-zero
// map. False (printed) when its map image has no plane.
bool empty_result(IA_IMAGE_INFO_ST *in, IA_CROWDDENSITY_OUTPUT_ST *out) {
    // A null input gets this far, since prepare_slot refuses it without ending the batch; its
    // frame index is reported as 0.
    const uint32_t frame = in ? in->frameIndex : 0;
    IA_IMAGE_INFO_ST *map = out->pstImage;
    if (map == nullptr || map->addr.addr1 == 0) {
        std::printf("[%s|%d]error, frame:%d, output.pstImage.addr.addr1 is null, can not be assigned.\n",
                    "IA_CrowdDensity_process", __LINE__, static_cast<int>(frame));
        // The fields of out keep their former values in this case.
        return false;
    }
    // The caller's plane must hold at least IA_CROWDDENSITY_MAP_BYTES bytes; no size is checked.
    std::memset(reinterpret_cast<void *>(map->addr.addr1), 0, IA_CROWDDENSITY_MAP_BYTES);
    set_map_fields(map, frame);
    out->u32FrameIndex = frame;
    out->u32TotalNum = 0;
    return true;
}

}  // namespace

// Turns density values into grey levels and a head count in one pass: a byte is the value times
// 255, cut to an integer and limited to 0..255, and the count is a hundredth of the sum, rounded
// down. For 4096 values of 0.5, each byte is 127 (from 127.5), the sum is 2048 and the count is 20
// (from 20.48).
uint32_t ia_crowd_density_map(const float *values, uint32_t count, uint8_t *bytes) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        const float v = values[i];
        const double b = static_cast<double>(v) * 255.0;
        // The limits are tested before the cast because converting an out-of-range floating value
        // to an integer is undefined. NaN fails the first test and gives 0.
        bytes[i] = b > 0.0 ? (b < 255.0 ? static_cast<uint8_t>(b) : 255) : 0;
        // The unclamped value is added, so negative cells lower the count although their bytes are
        // 0, and values above 1 count in full.
        sum += v;
    }
    const double people = static_cast<double>(sum) * 0.01;
    // Written as a negation so that a NaN sum also returns 0.
    if (!(people > 0.0)) return 0;
    return people < 4294967295.0 ? static_cast<uint32_t>(people) : UINT32_MAX;
}

// Builds the handle in stages: resize engine, model, shape check, float buffer. *out is written at
// the very end, so a failed call leaves it unchanged. A resize-engine failure returns that call's
// own code, the other failures -1.
extern "C" int IA_CrowdDensity_create(void **out, IA_CROWDDENSITY_CREATE_PARAM_ST *params) {
    if (!IA_CrowdDensity_checkparam(out, params)) return -1;
    if (params->stPlatform.platform != 6) {
        std::printf("[%s|%d] wrong platform:%d\n", __func__, __LINE__, static_cast<int>(params->stPlatform.platform));
        return -1;
    }
    auto *h = static_cast<IA_CROWDDENSITY_HANDLE_ST *>(ia_base_mem_malloc(sizeof(IA_CROWDDENSITY_HANDLE_ST)));
    if (h == nullptr) {
        std::printf("[%s|%d] malloc failed\n", __func__, __LINE__);
        return -1;
    }
    std::memset(h, 0, sizeof *h);
    // The platform record is stored ahead of the other parameters because the resize init uses it
    // now and release needs it on the failure paths.
    h->stParam.stPlatform = params->stPlatform;
    const int rc = ia_base_resize_init(&h->stParam.stPlatform);
    if (rc != 0) {
        std::printf("[%s|%d] call ia_base_resize_init failed.\n", __func__, __LINE__);
        // No resize reference was taken and no model loaded yet, so the bare handle is freed
        // instead of calling release.
        ia_base_mem_free(h);
        return rc;
    }
    IA_NNIE_CFG_ST cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.u32MaxInputNum = params->u32MaxBatchSize;
    if (SVP_NNIE_ModelInit("Crowd_Density", params->cStream, params->u32Size, &cfg, &h->stModel) != 0) {
        release(h, true);
        return -1;
    }
    if (!model_fits(h->stModel.stModel)) {
        const MPP_NNIE_SEG_ST &s = h->stModel.stModel.astSeg[0];
        std::printf("[%s|%d] model does not fit: %u segments, %u sources, %u outputs, output %ux%ux%u type %u\n",
                    __func__, __LINE__, h->stModel.stModel.u32NetSegNum, s.srcNum, s.dstNum, s.dstNode[0].width,
                    s.dstNode[0].height, s.dstNode[0].chn, s.dstNode[0].type);
        release(h, true);
        return -1;
    }
    // From here on stParam.u32MaxBatchSize holds the limit that process checks each batch against.
    h->stParam = *params;
    uint64_t outBytes = 0;
    // Blob bytes can serve as the float buffer's size because a 32-bit fixed-point value and a
    // float both take 4 bytes. The model check has already limited dstNum to 1.
    for (uint32_t j = 0; j < h->stModel.stModel.astSeg[0].dstNum; ++j) outBytes += h->stModel.au32DstBlobSize[0][j];
    h->pfOutput = static_cast<float *>(ia_base_mem_malloc(static_cast<size_t>(outBytes)));
    if (h->pfOutput == nullptr) {
        std::printf("[%s|%d] malloc failed\n", __func__, __LINE__);
        release(h, true);
        return -1;
    }
    *out = h;
    return 0;
}

// Returns -1 in two different states: if the model can't be released, the handle is still valid
// and destroy may be called again; if just the resize deinit fails, the handle has already been
// freed and must not be used.
extern "C" int IA_CrowdDensity_destroy(void *handle) {
    if (handle == nullptr) {
        std::printf("[%s|%d] param is error!\n", __func__, __LINE__);
        return -1;
    }
    auto *h = static_cast<IA_CROWDDENSITY_HANDLE_ST *>(handle);
    // While the engine may still use the model's blocks the handle stays,
    // with its resize-pool reference, so a later call can release it.
    const int rc = SVP_NNIE_ModelUninit(&h->stModel);
    if (rc != 0) {
        std::printf("[%s|%d] SVP_NNIE_ModelUninit failed(%d), the handle is kept.\n", __func__, __LINE__, rc);
        return -1;
    }
    // The result is kept until the memory is freed, and the call comes first because it reads the
    // platform record inside the handle.
    const int ret = ia_base_resize_deinit(&h->stParam.stPlatform);
    if (h->pfOutput) ia_base_mem_free(h->pfOutput);
    ia_base_mem_free(h);
    return ret == 0 ? 0 : -1;
}

// Prepares the batch, runs the network once, then converts the maps one by one. A return of -1
// doesn't mean that all outputs are empty: when single images fail, the others still carry valid
// results.
extern "C" int IA_CrowdDensity_process(void *handle, IA_IMAGE_INFO_ST **inputs, IA_CROWDDENSITY_OUTPUT_ST *outputs,
                                       uint32_t n) {
    auto *h = static_cast<IA_CROWDDENSITY_HANDLE_ST *>(handle);
    // The second limit on n protects the fixed-size ok array below. Outputs are left untouched
    // when these checks fail.
    if (h == nullptr || inputs == nullptr || outputs == nullptr || n == 0 || n > h->stParam.u32MaxBatchSize ||
        n > MPP_NNIE_MAX_INPUT_NUM) {
        std::printf("[%s|%d] param is error, pHandle:%x, pstInput:%x, pstOutput:%x, u32BatchSize:%d, init "
                    "BatchSize:%d!\n",
                    __func__, __LINE__, hex(h), hex(inputs), hex(outputs), static_cast<int>(n),
                    h ? static_cast<int>(h->stParam.u32MaxBatchSize) : 0);
        return -1;
    }
    // Left uninitialised: it is read after imagePreprocess has returned 0, by which time the first
    // n entries are set.
    bool ok[MPP_NNIE_MAX_INPUT_NUM];
    int rc = imagePreprocess(h, inputs, n, ok);
    if (rc != 0) {
        std::printf("[%s|%d]error, imagePreprocess failed, status:%d\n", __func__, __LINE__, rc);
    } else if (IA_NNIE_FORWARD(&h->stModel, IA_NNIE_OUT_STDOUT) != 0) {
        rc = -1;
    }
    if (rc != 0) {
        // Nothing was processed: every image gets its empty result.
        for (uint32_t u = 0; u < n; ++u) empty_result(inputs[u], &outputs[u]);
        return -1;
    }

    const MPP_BLOB_ST &map = h->stModel.astDst[0][0];
    // The stride is in bytes. An unpadded map has 768 * 4 = 3072 bytes a row, so one image takes
    // 3072 * 432 = 1327104 bytes.
    const uint64_t imageBytes = uint64_t{map.stride} * map.height * map.chn;
    bool all = true;
    for (uint32_t u = 0; u < n; ++u) {
        IA_IMAGE_INFO_ST *img = outputs[u].pstImage;
        // This test must precede any use of inputs[u], which may be null for a refused image. The
        // network's map for that slot is ignored.
        if (!ok[u]) {
            empty_result(inputs[u], &outputs[u]);
            all = false;
            continue;
        }
        if (img == nullptr || img->addr.addr1 == 0) {
            std::printf("[%s|%d]error, frame:%d, output.pstImage.addr.addr1 is null, can not be assigned.\n", __func__,
                        __LINE__, static_cast<int>(inputs[u]->frameIndex));
            all = false;
            continue;
        }
        const auto *q12 = reinterpret_cast<const int32_t *>(virt(map.virAddr + u * imageBytes));
        // Q12 means 4096 stands for 1.0, so 2048 becomes 0.5. The output stride of width * 4 drops
        // any row padding, which lets ia_crowd_density_map walk the floats as one run. Each image
        // reuses the start of pfOutput, so two process calls must not share a handle at the same
        // time.
        SVP_NNIE_FixedToFloatQ12(q12, h->pfOutput, static_cast<int>(map.width), static_cast<int>(map.height * map.chn),
                                 map.stride, map.width * 4);
        const uint32_t people = ia_crowd_density_map(h->pfOutput, IA_CROWDDENSITY_MAP_BYTES,
                                                     reinterpret_cast<uint8_t *>(img->addr.addr1));
        set_map_fields(img, inputs[u]->frameIndex);
        outputs[u].u32FrameIndex = inputs[u]->frameIndex;
        outputs[u].u32TotalNum = people;
    }
    return all ? 0 : -1;
}
