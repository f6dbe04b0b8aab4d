#ifndef IA_PLATFORM_3519A_H
#define IA_PLATFORM_3519A_H

/*
 * Chip side of the analysis libraries: the media and NNIE interface of the
 * chip (mpp_platform.h, resolved from the host process), the NNIE model
 * functions of the base library, which load a compiled network, lay out
 * every buffer its engine needs in one media block and convert the
 * engine's Q12 outputs, and the IVE images of the chip engines. This header
 * is not installed: its records follow the chip's, which mpp_platform.h
 * describes only as far as this code uses them.
 */

#include "ia_base_type.h"
#include "mpp_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IA_NNIE_MAX_SEG MPP_NNIE_MAX_SEG
#define IA_NNIE_MAX_NODE MPP_NNIE_MAX_NODE

/* Model configuration: callers zero it and set the maximum input count. */
typedef struct {
    uint32_t u32Reserved;
    uint32_t u32MaxInputNum;  /* images of one forward pass (the batch), 1..256 */
    uint32_t u32MaxRoiNum;    /* multiplies the destination blob count of ROI segments */
    uint32_t u32MaxBboxNum;   /* boxes, for the task buffer size */
    /* Recurrent segments: addresses of u32 step-count arrays, [0] for the
     * source and [1] for the destination blobs; at least u32MaxInputNum
     * entries each. */
    uint64_t au64StepVirAddr[IA_NNIE_MAX_SEG][2];
    uint32_t au32NnieCoreId[IA_NNIE_MAX_SEG];  /* core each segment runs on */
} IA_NNIE_CFG_ST;

/* State bits of a model record, kept by the model functions. */
#define IA_NNIE_STATE_LOADED 0x1u         /* the model is loaded in the engine */
#define IA_NNIE_STATE_UNLOAD_FAILED 0x2u  /* an unload failed: the blocks stay */
#define IA_NNIE_STATE_PENDING 0x4u        /* a forward pass may still be running */

/* A loaded model with its buffers, filled by SVP_NNIE_ModelInit. */
typedef struct {
    MPP_MEM_INFO_ST stModelBuf;     /* the model copy in media memory */
    MPP_MEM_INFO_ST stTaskBlobBuf;  /* temporary buffer, task buffers and blobs */
    MPP_NNIE_MODEL_ST stModel;      /* filled by HI_MPI_SVP_NNIE_LoadModel */
    uint32_t u32TmpBufSize;
    uint32_t au32TaskBufSize[IA_NNIE_MAX_SEG];
    uint32_t au32SrcBlobSize[IA_NNIE_MAX_NODE];  /* segment 0's source blobs */
    uint32_t au32DstBlobSize[IA_NNIE_MAX_SEG][IA_NNIE_MAX_NODE];
    MPP_BLOB_ST astSrc[IA_NNIE_MAX_SEG][IA_NNIE_MAX_NODE];
    MPP_BLOB_ST astDst[IA_NNIE_MAX_SEG][IA_NNIE_MAX_NODE];
    MPP_MEM_INFO_ST stTmpBuf;
    MPP_MEM_INFO_ST astTaskBuf[IA_NNIE_MAX_SEG];
    MPP_NNIE_FORWARD_CTRL_ST astForwardCtrl[IA_NNIE_MAX_SEG];
    MPP_NNIE_FORWARD_WITHBBOX_CTRL_ST astForwardWithBboxCtrl[IA_NNIE_MAX_SEG];
    uint32_t u32State;          /* IA_NNIE_STATE_* */
    int32_t s32PendingHandle;   /* the pass that may still be running, and its core */
    uint32_t u32PendingCoreId;
} IA_NNIE_MODEL_ST;

/* Second form: the loaded model and its sizes ... */
typedef struct {
    uint32_t u32TotalSize;  /* bytes of the runtime block */
    MPP_MEM_INFO_ST stModelBuf;
    MPP_NNIE_MODEL_ST stModel;
    uint32_t u32TmpBufSize;
    uint32_t au32TaskBufSize[IA_NNIE_MAX_SEG];
    uint32_t au32SrcBlobSize[IA_NNIE_MAX_NODE];
    uint32_t au32DstBlobSize[IA_NNIE_MAX_SEG][IA_NNIE_MAX_NODE];
    /* What the sizes were computed for; a runtime block needs the same. */
    uint32_t u32MaxInputNum;
    uint32_t u32MaxRoiNum;
    uint32_t au32TotalStep[IA_NNIE_MAX_SEG];
    uint32_t u32State;
} IA_NNIE_MODEL_V2_ST;

/* ... and the block laid out for it. */
typedef struct {
    MPP_MEM_INFO_ST stTaskBlobBuf;
    MPP_BLOB_ST astSrc[IA_NNIE_MAX_SEG][IA_NNIE_MAX_NODE];
    MPP_BLOB_ST astDst[IA_NNIE_MAX_SEG][IA_NNIE_MAX_NODE];
    MPP_MEM_INFO_ST stTmpBuf;
    MPP_MEM_INFO_ST astTaskBuf[IA_NNIE_MAX_SEG];
    MPP_NNIE_FORWARD_CTRL_ST astForwardCtrl[IA_NNIE_MAX_SEG];
    MPP_NNIE_FORWARD_WITHBBOX_CTRL_ST astForwardWithBboxCtrl[IA_NNIE_MAX_SEG];
} IA_NNIE_RUNTIME_BUF_ST;

/*
 * Copies the model stream into media memory (blocks named blockName),
 * loads it and lays out one block of the temporary buffer, the task
 * buffers, segment 0's source blobs and every destination blob. 0 or -1; a
 * failure releases everything and leaves the record zeroed.
 */
IA_EXPORT int SVP_NNIE_ModelInit(const char *blockName, const void *stream, uint32_t size, IA_NNIE_CFG_ST *cfg,
                                 IA_NNIE_MODEL_ST *model);
/*
 * Unloads the model and frees both blocks; 0 or -1. A record that is not
 * loaded is left as it is (0). While a forward pass may still be running,
 * or after a failed unload, the blocks are kept and the model takes no
 * further forward pass; a later call tries again.
 */
IA_EXPORT int SVP_NNIE_ModelUninit(IA_NNIE_MODEL_ST *model);

IA_EXPORT int SVP_NNIE_ModelInit_V2(const char *blockName, const void *stream, uint32_t size, IA_NNIE_CFG_ST *cfg,
                                    IA_NNIE_MODEL_V2_ST *model);
IA_EXPORT int SVP_NNIE_ModelCallocRuntimeBuf(const char *blockName, IA_NNIE_MODEL_V2_ST *model,
                                             IA_NNIE_CFG_ST *cfg, IA_NNIE_RUNTIME_BUF_ST *runtime);
IA_EXPORT int SVP_NNIE_ModelReleaseRuntimeBuf(IA_NNIE_RUNTIME_BUF_ST *runtime);
IA_EXPORT int SVP_NNIE_ModelUninit_V2(IA_NNIE_MODEL_V2_ST *model);

/*
 * Q12 fixed point to float (x / 4096): rows rows of width values, strides
 * in bytes (multiples of 4). Exactly width values are written per row. 0,
 * also when width or rows is below 1 (nothing happens); -1 for a null
 * buffer or a stride that is not a multiple of 4.
 */
IA_EXPORT int SVP_NNIE_FixedToFloatQ12(const int32_t *src, float *dst, int width, int rows, uint32_t srcStride,
                                       uint32_t dstStride);
/* Takes nothing, does nothing; 0. */
IA_EXPORT int SVP_NNIE_FloatToFixedQ12(void);

/* One block of media memory for an IVE image of type 0, 1, 2, 8, 9 or 11,
 * stride CalcStride(width, 16) (ia_base_resize.h); 0 or the allocation's
 * error, -1 for bad arguments. */
IA_EXPORT int CreateIveImage(MPP_IVE_IMAGE_ST *img, uint32_t type, uint32_t width, uint32_t height,
                             int cachedFlag, const char *blockName);
/* Frees the image's block; -1 for a null pointer. */
IA_EXPORT int DestroyIveImage(MPP_IVE_IMAGE_ST *img);

#ifdef __cplusplus
}
#endif

#endif
