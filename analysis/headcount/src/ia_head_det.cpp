/*
 * Runs a one-class YOLO head network over a batch of images and turns its raw outputs into pixel
 * boxes. Create checks the parameters, loads the model and allocates one set of work buffers in a
 * handle. Process writes each image into its own frame of the shared input blob, runs one forward
 * pass, then converts, decodes and boxes the images one after another. The float buffer, blob
 * descriptors and detection array hold one image at a time, so an image's boxes must be taken
 * before the next is converted. Destroy unloads the model before it frees the handle.
 */
#include "ia_head_det.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ia_base_resize.h"
#include "ia_common_nnie.h"
#include "ia_enum.h"
#include "ia_head_det_internal.h"

// Fields add up to 4 + 4 + 4 * 4 + 32 = 56 bytes; a changed field or padding stops the build here.
static_assert(sizeof(IA_HEADDET_OBJ_ST) == 56, "head box record");
static_assert(sizeof(detection) == 96, "detection record");
#if UINTPTR_MAX == 0xFFFFFFFFu
// Both structs hold pointers, so these sizes apply to 32-bit builds. The result is 4 + 4 + 256 *
// 56 = 14344 bytes.
static_assert(sizeof(IA_HEADDET_CREATE_PARAM_ST) == 112, "create parameters on the camera");
static_assert(sizeof(IA_HEADDET_OUTPUT_ST) == 14344, "image result on the camera");
#endif

namespace {

constexpr uint32_t kPlatformBytes = sizeof(IA_PLATFORM_ST);
constexpr float kNmsThresh = 0.45f;
constexpr int kClasses = 1;
// Fill for the part of a frame the picture does not cover. Chroma 128 means no colour, so the fill
// is grey without a tint.
constexpr uint8_t kGreyLuma = 127, kGreyChroma = 128;

// Output nodes in model order: grid cells and anchor indices (the largest
// anchors go with the coarsest grid).
constexpr uint32_t kGrid[kHeadDetNodes][2] = {{30, 17}, {60, 34}, {120, 68}};
// Index k names the pair kBiases[2k], kBiases[2k + 1]: index 6 on the 30x17 grid is entries 12 and
// 13, an 80 x 120 anchor.
constexpr int kMask[kHeadDetNodes][kHeadDetAnchorsPerCell] = {{6, 7, 8}, {3, 4, 5}, {0, 1, 2}};
// Anchors as (width, height) in network-input pixels.
constexpr float kBiases[2 * kHeadDetAnchors] = {8, 11, 14, 15, 21, 21, 32, 44, 50, 65, 60, 75, 80, 120, 100, 120,
                                                180, 180};

// The offset is in bytes, whatever T is, and is added in 64 bits before the address is narrowed to
// pointer size.
template <typename T> T *at(uint64_t virAddr, uint64_t offset = 0) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(virAddr + offset));
}

// For %x in messages; where pointers have 64 bits, the low half is printed.
unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The null and size tests come first and short-circuit, so the later fields are read only from a
// struct of the expected size. The batch limit accepted here is also what bounds the ok array in
// IA_HeadDet_process.
int IA_HEADDET_checkparam(const IA_HEADDET_CREATE_PARAM_ST *p) {
    if (p == nullptr || p->u32BytesSize != sizeof(IA_HEADDET_CREATE_PARAM_ST) || p->u32MaxBatchSize < 1 ||
        p->u32MaxBatchSize > IA_HEADDET_MAX_BATCH || p->u32MaxObjNum < 1 || p->u32MaxObjNum > IA_HEADDET_MAX_OBJ ||
        p->ps8Stream == nullptr || p->stPlatform.bytes_size != kPlatformBytes) {
        IA_HEADDET_CREATE_PARAM_ST none;
        std::memset(&none, 0, sizeof none);
        const IA_HEADDET_CREATE_PARAM_ST &q = p ? *p : none;
        std::printf("[%s|%d]headdet param error, u32BytesSize:%d(inner:%d), u32MaxBatchSize:%d(inner:%d), "
                    "u32MaxObjNum:%d(inner:%d),             ps8Stream:%x, platform.bytes:%d(inner:%d)\n",
                    __func__, __LINE__, q.u32BytesSize, int(sizeof(IA_HEADDET_CREATE_PARAM_ST)),
                    q.u32MaxBatchSize, IA_HEADDET_MAX_BATCH, q.u32MaxObjNum, IA_HEADDET_MAX_OBJ, hex(q.ps8Stream),
                    q.stPlatform.bytes_size, int(kPlatformBytes));
        return -1;
    }
    if (p->stPlatform.platform != IA_HEADDET_PLATFORM) {
        std::printf("[%s|%d] wrong platform:%d\n", __func__, __LINE__, p->stPlatform.platform);
        return -1;
    }
    return 0;
}

// The loaded network is the one the decoder reads: one NV21 input of the
// network size, three 32-bit outputs of the grids above with 18 channels.
bool model_fits(const IA_NNIE_MODEL_ST &m) {
    // Must precede the reference to astSeg[0].
    if (m.stModel.u32NetSegNum < 1) return false;
    const MPP_NNIE_SEG_ST &s = m.stModel.astSeg[0];
    if (s.netType != MPP_NNIE_NET_TYPE_CNN || s.srcNum != 1 || s.dstNum != kHeadDetNodes) return false;
    const MPP_NNIE_NODE_ST &in = s.srcNode[0];
    if (in.type != MPP_BLOB_TYPE_YVU420SP || in.width != kHeadDetInputW || in.height != kHeadDetInputH ||
        in.chn != 3)
        return false;
    for (uint32_t j = 0; j < kHeadDetNodes; ++j) {
        const MPP_NNIE_NODE_ST &o = s.dstNode[j];
        // create sizes pfOutput from kGrid, while convert_outputs writes by the blob's own
        // dimensions and reads 32-bit integers. Accepting another shape or type would let that
        // loop run past the buffer or misread the values.
        if (o.type != MPP_BLOB_TYPE_S32 || o.width != kGrid[j][0] || o.height != kGrid[j][1] ||
            o.chn != kHeadDetChannels)
            return false;
    }
    return true;
}

// Releases whatever a handle holds; the model must be unloaded already or
// never have been loaded.
void free_handle(IA_HEADDET_HANDLE_ST *h) {
    ia_base_mem_free(h->pfOutput);
    ia_base_mem_free(h->pstBlobs);
    ia_base_mem_free(h->pstDets);
    // Last, because the three pointers above are read through h.
    ia_base_mem_free(h);
}

// Whether image i can be prepared; the messages name fn.
bool image_ok(const char *fn, const IA_IMAGE_INFO_ST *img, uint32_t i) {
    if (img == nullptr) {
        std::printf("[%s|%d] error frameIndex:%d, imgptr is null\n", fn, __LINE__, int(i));
        return false;
    }
    if (ia::color_space(*img) != IA_COLOR_SPACE_YUV420SP_VU) {
        std::printf("input image type error,type:%d\n", int(ia::color_space(*img)));
        return false;
    }
    // The product is taken in 64 bits: 65536 * 65536 would wrap to 0 in 32 bits and look like an
    // empty image. A zero stride, height or channel count is refused.
    if (uint64_t{img->stride} * img->height * img->channel < 2) {
        std::printf("input frame index:%d param wrong, stride:%d, h:%d, w:%d, c:%d\n", int(i), img->stride,
                    img->height, img->width, img->channel);
        return false;
    }
    // Copied images need both planes with whole rows.
    if (img->width == kHeadDetInputW && img->height == kHeadDetInputH &&
        (img->addr.addr1 == 0 || img->addr.addr2 == 0 || img->stride < img->width || img->uvStride < img->width)) {
        std::printf("[%s|%d] input frame index:%d planes wrong, addr1:%lx, addr2:%lx, stride:%u, uvStride:%u\n", fn,
                    __LINE__, int(i), static_cast<unsigned long>(img->addr.addr1),
                    static_cast<unsigned long>(img->addr.addr2), img->stride, img->uvStride);
        return false;
    }
    return true;
}

// Copies width bytes a row and steps each side by its own stride, so padding is neither copied nor
// overwritten. With a source stride of 1024 and width 960, row 2 starts at byte 2048 and 64 bytes
// are skipped after each row.
void copy_rows(uint8_t *dst, uint32_t dstStride, uintptr_t src, uint32_t srcStride, uint32_t width, uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(dst + uint64_t{r} * dstStride, reinterpret_cast<const uint8_t *>(src + uint64_t{r} * srcStride),
                    width);
}

// Letterboxes image i into frame i of the network input; false (printed)
// when the image cannot be prepared. The frame is then grey, or holds a
// copy that is not used.
bool prepare_frame(IA_HEADDET_HANDLE_ST *h, IA_IMAGE_INFO_ST *img, uint32_t i) {
    if (!image_ok("imagePreprocess", img, i)) return false;
    MPP_BLOB_ST &in = h->stModel.astSrc[0][0];
    const uint32_t stride = in.stride, width = in.width, height = in.height;
    // NV21 takes a full luma plane plus half as much chroma. With stride 960 and height 544 a
    // frame is 783360 bytes, so frame 2 starts at byte 1566720.
    const uint64_t frameBytes = uint64_t{stride} * height * 3 / 2;
    const uint64_t off = i * frameBytes;
    uint8_t *y = at<uint8_t>(in.virAddr, off);
    uint8_t *vu = y + uint64_t{stride} * height;
    const bool copied = img->width == width && img->height == height;
    // A copied picture covers every row whole: only padding right of it
    // needs the grey, and the CPU's writes are flushed once at the end.
    if (!copied || stride != width) {
        std::memset(y, kGreyLuma, uint64_t{stride} * height);
        std::memset(vu, kGreyChroma, uint64_t{stride} * height / 2);
    }
    if (copied) {
        copy_rows(y, stride, img->addr.addr1, img->stride, width, height);
        // A chroma row holds width / 2 two-byte VU pairs, again width bytes, and there are half as
        // many rows: 272 of 960 bytes.
        copy_rows(vu, stride, img->addr.addr2, img->uvStride, width, height / 2);
        return true;
    }
    // The engine writes the frame next: nothing of the CPU's may stay in
    // the cache to land on its picture later.
    int32_t ret = HI_MPI_SYS_MmzFlushCache(in.phyAddr + off, y, static_cast<uint32_t>(frameBytes));
    if (ret != 0) {
        std::printf("[%s|%d] malloc failed(%d)!\n", "imagePreprocess", __LINE__, ret);
        return false;
    }
    // The resize gets a copy of the descriptor, so the caller's struct is not what it is handed.
    IA_IMAGE_INFO_ST src = *img, dst;
    std::memset(&dst, 0, sizeof dst);
    dst.addr.addr1 = reinterpret_cast<uintptr_t>(y);
    dst.addr.addr2 = reinterpret_cast<uintptr_t>(vu);
    // The same two planes as addr1 and addr2 above, by physical address; both pairs must use the
    // same offsets.
    dst.addrExt.addr1 = static_cast<uintptr_t>(in.phyAddr + off);
    dst.addrExt.addr2 = static_cast<uintptr_t>(in.phyAddr + off + uint64_t{stride} * height);
    dst.colorSpace = IA_COLOR_SPACE_YUV420SP_VU;
    dst.channel = 3;
    dst.width = width;
    dst.height = height;
    dst.stride = stride;
    dst.uvStride = stride;
    // One image at a time, so that an image the resize refuses fails alone.
    if (ia_base_resize_batch(&src, &dst, 1, &h->stParam.stPlatform) != 0) {
        std::printf("[%s,%d]resize image failed\n", "imagePreprocess", __LINE__);
        return false;
    }
    return true;
}

// Letterboxes every image into its frame of the network input; ok[i] tells
// whether image i was prepared. -1 when no image was.
int imagePreprocess(IA_HEADDET_HANDLE_ST *h, IA_IMAGE_INFO_ST **images, uint32_t count, bool ok[]) {
    if (count == 0 || images == nullptr) {
        std::printf("[%s, %d] param error\n", __func__, __LINE__);
        return -1;
    }
    MPP_BLOB_ST &in = h->stModel.astSrc[0][0];
    // The forward call takes no count of its own, so the batch size is set in the blob on each
    // call. Images that fail are still counted, which keeps image i in frame i and its results at
    // index i.
    in.num = count;
    const uint64_t frameBytes = uint64_t{in.stride} * in.height * 3 / 2;
    uint32_t prepared = 0;
    // count is at most the created batch (8), so the images form one group.
    for (uint32_t i = 0; i < count; ++i) {
        ok[i] = prepare_frame(h, images[i], i);
        if (!ok[i]) continue;
        const uint64_t off = i * frameBytes;
        // For a copied frame this is the only flush; without it the NNIE could read memory that
        // the CPU's rows have not reached yet.
        const int32_t ret = HI_MPI_SYS_MmzFlushCache(in.phyAddr + off, at<void>(in.virAddr, off),
                                                     static_cast<uint32_t>(frameBytes));
        if (ret != 0) {
            std::printf("call HI_MPI_SYS_MmzFlushCahce failed, index:%d, ret:%x\n", int(i),
                        static_cast<unsigned>(ret));
            ok[i] = false;
            continue;
        }
        ++prepared;
    }
    // One prepared image is enough to go on; the caller skips the others by their ok flag.
    return prepared > 0 ? 0 : -1;
}

// Converts image i's part of every output node into the float buffer and
// points the node's blob at it.
int convert_outputs(IA_HEADDET_HANDLE_ST *h, uint32_t i) {
    // Each call starts again at the head of the buffer and overwrites the previous image's values.
    float *f = h->pfOutput;
    for (uint32_t j = 0; j < kHeadDetNodes; ++j) {
        const MPP_BLOB_ST &b = h->stModel.astDst[0][j];
        // The channels lie one below another, so the 30x17 node with 18 channels has 17 * 18 = 306
        // rows.
        const uint32_t rows = b.height * b.chn;
        // The stride counts bytes and may include padding. With a stride of 128, image 2 of a
        // 306-row node starts at 2 * 128 * 306 = 78336.
        const int32_t *src = at<const int32_t>(b.virAddr, uint64_t{i} * b.stride * rows);
        // The destination stride is width * 4 bytes, so the floats are packed without the source's
        // padding.
        if (SVP_NNIE_FixedToFloatQ12(src, f, int(b.width), int(rows), b.stride, b.width * 4) != 0) return -1;
        h->pstBlobs[j].data = f;
        // Counts floats, not bytes: the first node takes 30 * 306 = 9180, so the second starts at
        // index 9180.
        f += uint64_t{b.width} * rows;
    }
    return 0;
}

}  // namespace

// Boxes arrive as centre and size in fractions of the image. For W = 1920, x = 0.01 and w = 0.05,
// the edges are 19.2 - 48 = -28.8 and 67.2; clipping gives 0 to 67.2, and the result is s32X 0,
// s32W 66.
uint32_t ia_headdet_boxes(const detection *dets, int n, int W, int H, float thresh, uint32_t maxObj,
                          IA_HEADDET_OBJ_ST *out) {
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    uint32_t taken = 0;
    // At maxObj the loop stops, so the cap keeps the earliest boxes in input order without
    // comparing probabilities.
    for (int i = 0; i < n && taken < maxObj; ++i) {
        const float p = dets[i].prob[0];
        // The negated comparisons also reject NaN. The second test matters for a threshold of 0,
        // which a suppressed detection's zero would otherwise pass.
        if (!(p >= thresh) || !(p > 0)) continue;  // below the threshold, or suppressed
        const IA_DET_BOX_ST &b = dets[i].bbox;
        const float x0 = fw * b.x - fw * b.w / 2, x1 = fw * b.x + fw * b.w / 2;
        const float y0 = fh * b.y - fh * b.h / 2, y1 = fh * b.y + fh * b.h / 2;
        // The clipping below would turn a NaN edge into 0 or the full image size, and so make a
        // broken box look like a large one.
        if (std::isnan(x0) || std::isnan(x1) || std::isnan(y0) || std::isnan(y1)) continue;
        // Clipped on both edges: a box past the left edge keeps its right edge.
        const float left = x0 > 0 ? x0 : 0, right = x1 < fw ? x1 : fw;
        const float top = y0 > 0 ? y0 : 0, bottom = y1 < fh ? y1 : fh;
        if (!(right > left) || !(bottom > top)) continue;
        IA_HEADDET_OBJ_ST &o = out[taken];
        // Clearing the low bit rounds down to even: 101.7 becomes 101, then 100. Position and size
        // both round down, so the box does not grow past the image.
        o.s32X = static_cast<int>(left) & ~1;
        o.s32Y = static_cast<int>(top) & ~1;
        o.s32W = static_cast<int>(right - left) & ~1;
        o.s32H = static_cast<int>(bottom - top) & ~1;
        // A size below 2 pixels has become 0 here. The slot is reused because taken has not
        // advanced, so entries past the returned count may hold leftovers.
        if (o.s32W <= 0 || o.s32H <= 0) continue;
        o.u32Type = IA_HEADDET_OBJ_HEAD;
        o.fConf = p * 100;
        ++taken;
    }
    return taken;
}

// Builds up in stages: resize engine, model, buffers. Failures before the model is loaded undo
// their steps in place, later ones go through fail. *out is written only on success.
extern "C" int IA_HeadDet_create(void **out, IA_HEADDET_CREATE_PARAM_ST *params) {
    if (out == nullptr) {
        std::printf("[%s|%d] param is error!\n", __func__, __LINE__);
        return -1;
    }
    if (IA_HEADDET_checkparam(params) != 0) return -1;

    auto *h = static_cast<IA_HEADDET_HANDLE_ST *>(ia_base_mem_malloc(sizeof(IA_HEADDET_HANDLE_ST)));
    if (h == nullptr) {
        std::printf("[%s|%d] malloc failed\n", __func__, __LINE__);
        return -1;
    }
    // Must come before the first failure path: free_handle reads the buffer pointers, which would
    // otherwise be garbage.
    std::memset(h, 0, sizeof *h);
    // Later calls take the threshold, object limit and platform from this copy. The resize engine
    // is initialised, used and released with the copy's platform, not the caller's.
    std::memcpy(&h->stParam, params, sizeof *params);

    int ret = ia_base_resize_init(&h->stParam.stPlatform);
    if (ret != 0) {
        std::printf("[%s|%d] call ia_base_resize_init failed.\n", __func__, __LINE__);
        free_handle(h);
        return ret;
    }
    IA_NNIE_CFG_ST cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // The model is prepared for the largest batch; process refuses a count above it.
    cfg.u32MaxInputNum = params->u32MaxBatchSize;
    if (SVP_NNIE_ModelInit("HeadDet", params->ps8Stream, params->u32StreamSize, &cfg, &h->stModel) != 0) {
        ia_base_resize_deinit(&h->stParam.stPlatform);
        free_handle(h);
        return -1;
    }
    if (!model_fits(h->stModel)) {
        std::printf("[%s|%d] the model is not a head detector: it needs one %ux%u NV21 input and outputs of "
                    "30x17, 60x34 and 120x68 cells with %u channels\n",
                    __func__, __LINE__, kHeadDetInputW, kHeadDetInputH, kHeadDetChannels);
        ret = -1;
        // A goto may not jump over an initialised variable into its scope, which is why floats has
        // a block of its own below.
        goto fail;
    }

    {
        // One image's outputs as floats: width values a row, rows of every channel.
        uint64_t floats = 0;
        for (uint32_t j = 0; j < kHeadDetNodes; ++j)
            floats += uint64_t{kGrid[j][0]} * kGrid[j][1] * kHeadDetChannels;
        // (510 + 2040 + 8160) cells * 18 channels = 192780 floats, 771120 bytes, whatever the
        // batch size.
        h->pfOutput = static_cast<float *>(ia_base_mem_malloc(floats * sizeof(float)));
        h->pstBlobs = static_cast<Blob *>(ia_base_mem_malloc(kHeadDetNodes * sizeof(Blob)));
        h->pstDets = static_cast<detection *>(ia_base_mem_malloc(IA_YOLO_MAX_DETECTIONS * sizeof(detection)));
    }
    if (h->pfOutput == nullptr || h->pstBlobs == nullptr || h->pstDets == nullptr) {
        std::printf("[%s|%d] malloc failed\n", __func__, __LINE__);
        ret = -1;
        goto fail;
    }
    std::memcpy(h->as32Mask, kMask, sizeof kMask);
    std::memcpy(h->afBiases, kBiases, sizeof kBiases);
    for (uint32_t j = 0; j < kHeadDetNodes; ++j) {
        Blob &b = h->pstBlobs[j];
        b.width = int(kGrid[j][0]);
        b.height = int(kGrid[j][1]);
        b.data = nullptr;
        b.n = int(kHeadDetAnchorsPerCell);
        // Mask and biases point into the handle itself, so it must stay at its address while the
        // blobs are in use.
        b.mask = h->as32Mask[j];
        b.biases = h->afBiases;
    }
    std::memset(h->pstDets, 0, IA_YOLO_MAX_DETECTIONS * sizeof(detection));
    *out = h;
    return 0;

// Undoes the stages in reverse. The handle goes last because the model and platform live inside
// it.
fail:
    SVP_NNIE_ModelUninit(&h->stModel);
    ia_base_resize_deinit(&h->stParam.stPlatform);
    free_handle(h);
    return ret;
}

extern "C" int IA_HeadDet_process(void *handle, IA_IMAGE_INFO_ST **images, IA_HEADDET_OUTPUT_ST *outputs,
                                  uint32_t count) {
    auto *h = static_cast<IA_HEADDET_HANDLE_ST *>(handle);
    if (h == nullptr || images == nullptr || outputs == nullptr || count == 0 ||
        count > h->stParam.u32MaxBatchSize) {
        std::printf("[%s|%d] param is error, pHandle:%x, ppstIn:%x, pstOutput:%x, u32BatchSize:%d, init "
                    "BatchSize:%d!\n",
                    __func__, __LINE__, hex(handle), hex(images), hex(outputs), count,
                    h ? h->stParam.u32MaxBatchSize : 0);
        return -1;
    }
    // Until an image has its boxes, its output names no image.
    for (uint32_t i = 0; i < count; ++i) {
        outputs[i].pstImage = nullptr;
        outputs[i].u32ObjNum = 0;
    }
    // count is at most u32MaxBatchSize, which create limited to this array's size.
    bool ok[IA_HEADDET_MAX_BATCH];
    int ret = imagePreprocess(h, images, count, ok);
    if (ret != 0) {
        std::printf("[%s|%d]error, imagePreprocess failed, status:%d\n", __func__, __LINE__, ret);
        return -1;
    }
    // One pass covers every frame; if it fails, all outputs keep the null image set above.
    if (IA_NNIE_FORWARD(&h->stModel, IA_NNIE_OUT_STDOUT) != 0) return -1;

    // Built once, since the pointers stay the same while convert_outputs changes the data behind
    // them. The list must match kHeadDetNodes.
    const std::vector<Blob *> blobs = {&h->pstBlobs[0], &h->pstBlobs[1], &h->pstBlobs[2]};
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        if (!ok[i]) {
            all = false;
            continue;
        }
        // ok[i] implies that image_ok found images[i] non-null.
        const IA_IMAGE_INFO_ST &img = *images[i];
        if (convert_outputs(h, i) != 0) {
            std::printf("[%s|%d]error, SVP_NNIE_FixedToFloatQ12 failed, index:%d\n", __func__, __LINE__, int(i));
            all = false;
            continue;
        }
        int n = 0;
        if (IA_get_detections(blobs, int(img.width), int(img.height), int(kHeadDetInputW), int(kHeadDetInputH), &n,
                              h->pstDets, kClasses, int(kHeadDetAnchors), h->stParam.fConfThresh,
                              kNmsThresh) != 0) {
            std::printf("[%s|%d]error, IA_get_detections failed, index:%d, w:%u, h:%u\n", __func__, __LINE__,
                        int(i), img.width, img.height);
            all = false;
            continue;
        }
        // Set only after decoding worked, so an image without heads has a non-null pstImage and a
        // count of 0, unlike a failed one.
        outputs[i].pstImage = images[i];
        outputs[i].u32ObjNum = ia_headdet_boxes(h->pstDets, n, int(img.width), int(img.height),
                                                h->stParam.fConfThresh, h->stParam.u32MaxObjNum, outputs[i].astObj);
    }
    // -1 can come with valid results for some images; pstImage tells which.
    return all ? 0 : -1;
}

extern "C" int IA_HeadDet_destroy(void *handle) {
    auto *h = static_cast<IA_HEADDET_HANDLE_ST *>(handle);
    if (h == nullptr) {
        std::printf("[%s|%d] param is error!\n", __func__, __LINE__);
        return -1;
    }
    // While the engine may still use the model's blocks the handle stays, so
    // a later call can release it.
    if (SVP_NNIE_ModelUninit(&h->stModel) != 0) {
        std::printf("[%s|%d] SVP_NNIE_ModelUninit failed, the detector is kept\n", __func__, __LINE__);
        return -1;
    }
    // From here the handle is freed whatever this returns, so it must not be used again even when
    // the result is -1.
    const int ret = ia_base_resize_deinit(&h->stParam.stPlatform);
    free_handle(h);
    return ret == 0 ? 0 : -1;
}
