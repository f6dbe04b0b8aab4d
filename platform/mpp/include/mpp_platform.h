#ifndef PLATFORM_MPP_PLATFORM_H
#define PLATFORM_MPP_PLATFORM_H

/*
 * The chip's media user interface as the analysis libraries use it: media
 * memory (MMZ), video-buffer pools, the VGS scaler, the IVE engine and the
 * NNIE engine, with the records these take.
 *
 * This is the project's own header. Fields that the analysis code logs by
 * name keep those names (enRunMode, u32TmpBufSize, u32NetSegNum, astSeg);
 * every other field has a plain descriptive name. Only the fields the
 * analysis code fills or reads are present.
 *
 * Conventions: calls return 0 on success and an MPP_ERR_* code otherwise.
 * Physical addresses are 64-bit numbers that only the engines resolve; 0
 * means "no plane". Virtual addresses in records are carried as 64-bit
 * integers on every target.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Result codes: 0xA0 | module | level 4 | cause.                      */

#define MPP_ERR_CODE(mod, cause) ((int32_t)(0xA0008000u | ((uint32_t)(mod) << 16) | (uint32_t)(cause)))

#define MPP_MOD_SYS 0x02u
#define MPP_MOD_VB 0x01u
#define MPP_MOD_VGS 0x2Du
#define MPP_MOD_IVE 0x1Du
#define MPP_MOD_NNIE 0x33u

#define MPP_CAUSE_ILLEGAL_PARAM 0x03u /* a value out of range or inconsistent */
#define MPP_CAUSE_NULL_PTR 0x06u      /* a required pointer is null */
#define MPP_CAUSE_NOT_SUPPORT 0x08u   /* a mode or format this chip does not do */
#define MPP_CAUSE_NOT_PERM 0x09u      /* refused in the current state */
#define MPP_CAUSE_UNEXIST 0x05u       /* unknown handle, job or pool */
#define MPP_CAUSE_NOMEM 0x0Cu         /* media memory or a table is exhausted */
#define MPP_CAUSE_BAD_ADDR 0x0Eu      /* an address does not resolve, or a range overruns */
#define MPP_CAUSE_SYS 0x11u           /* engine or system failure */
#define MPP_CAUSE_BUSY 0x41u          /* the engine has not finished yet */

/* The IVE engine has not finished the queried task. */
#define MPP_ERR_IVE_BUSY ((int32_t)0xA01D8041u)
/* The NNIE engine has not finished the queried pass. */
#define MPP_ERR_NNIE_BUSY ((int32_t)0xA0338041u)

/* ------------------------------------------------------------------ */
/* Media memory                                                        */

/* A block of media memory: physical address, virtual address, size. */
typedef struct {
    uint64_t phyAddr;
    uint64_t virAddr;
    uint32_t size;
} MPP_MEM_INFO_ST;

/* Allocate one page-aligned block of media memory. zone must be null (the
 * default zone); name labels the block in leak reports. The cached form
 * gives the CPU a cached view: CPU writes reach the engines only after
 * HI_MPI_SYS_MmzFlushCache, and engine writes reach the CPU view only then. */
int32_t HI_MPI_SYS_MmzAlloc(uint64_t *phyAddr, void **virAddr, const char *name,
                            const char *zone, uint32_t len);
int32_t HI_MPI_SYS_MmzAlloc_Cached(uint64_t *phyAddr, void **virAddr, const char *name,
                                   const char *zone, uint32_t len);
/* Free a block by the pair the allocation returned. */
int32_t HI_MPI_SYS_MmzFree(uint64_t phyAddr, void *virAddr);
/* Synchronise len bytes of a cached block (writes back what the CPU changed,
 * refreshes the rest from memory). A no-op on coherent memory. */
int32_t HI_MPI_SYS_MmzFlushCache(uint64_t phyAddr, void *virAddr, uint32_t len);
/* Map len bytes of media memory (typically a pool block) coherently into
 * the process; null on failure. */
void *HI_MPI_SYS_Mmap(uint64_t phyAddr, uint32_t len);
int32_t HI_MPI_SYS_Munmap(void *virAddr, uint32_t len);

/* ------------------------------------------------------------------ */
/* Video-buffer pools                                                  */

#define MPP_VB_INVALID_POOLID 0xFFFFFFFFu
#define MPP_VB_INVALID_HANDLE 0xFFFFFFFFu

#define MPP_VB_REMAP_MODE_NONE 0u

/* Pool configuration. */
typedef struct {
    uint64_t blockSize;  /* bytes a block */
    uint32_t blockCount; /* blocks in the pool */
    uint32_t remapMode;  /* MPP_VB_REMAP_MODE_NONE */
} MPP_VB_POOL_CONFIG_ST;

/* Pool id, or MPP_VB_INVALID_POOLID. */
uint32_t HI_MPI_VB_CreatePool(const MPP_VB_POOL_CONFIG_ST *config);
/* Refused while blocks of the pool are taken. */
int32_t HI_MPI_VB_DestroyPool(uint32_t poolId);
/* A free block of at least size bytes (zone must be null), or
 * MPP_VB_INVALID_HANDLE when none is free or size exceeds the block size. */
uint32_t HI_MPI_VB_GetBlock(uint32_t poolId, uint64_t size, const char *zone);
int32_t HI_MPI_VB_ReleaseBlock(uint32_t block);
/* 0 for an unknown handle. */
uint64_t HI_MPI_VB_Handle2PhysAddr(uint32_t block);
/* MPP_VB_INVALID_POOLID for an unknown handle. */
uint32_t HI_MPI_VB_Handle2PoolId(uint32_t block);

/* ------------------------------------------------------------------ */
/* Video frames and buffer layout                                      */

#define MPP_PIXEL_FORMAT_YVU_SEMIPLANAR_420 26u /* Y plane, then V,U pairs at half size */
#define MPP_VIDEO_FIELD_FRAME 4u                 /* progressive frame */
#define MPP_VIDEO_FORMAT_LINEAR 0u
#define MPP_COMPRESS_MODE_NONE 0u
#define MPP_DYNAMIC_RANGE_SDR8 0u

/* A video frame of two planes: index 0 the Y plane, index 1 the chroma plane. */
typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t field;        /* MPP_VIDEO_FIELD_FRAME */
    uint32_t pixelFormat;  /* MPP_PIXEL_FORMAT_YVU_SEMIPLANAR_420 */
    uint32_t videoFormat;  /* MPP_VIDEO_FORMAT_LINEAR */
    uint32_t compressMode; /* MPP_COMPRESS_MODE_NONE */
    uint32_t dynamicRange; /* carried */
    uint32_t colorGamut;   /* carried */
    uint32_t maxLuminance; /* carried */
    uint32_t minLuminance; /* carried */
    uint64_t phyAddr[2];
    uint64_t virAddr[2];
    uint32_t stride[2]; /* bytes a row of each plane */
    uint32_t poolId;    /* carried */
    uint32_t modId;     /* carried */
} MPP_VIDEO_FRAME_ST;

/* Layout of a picture in one buffer, as computed for a pool block. */
typedef struct {
    uint32_t blockSize;  /* whole buffer */
    uint32_t headerSize; /* 0: no header part */
    uint32_t mainStride; /* bytes a row of the Y plane and of the chroma plane */
    uint32_t ySize;      /* bytes of the Y plane; the chroma plane follows it */
    uint32_t extSize;    /* 0: no extension part */
} MPP_BUFFER_LAYOUT_ST;

/* ------------------------------------------------------------------ */
/* VGS scaler                                                          */

#define MPP_VGS_SCALE_MODE_NORMAL 0u /* bilinear */

/* One scale task: the whole input frame into the whole output frame. */
typedef struct {
    MPP_VIDEO_FRAME_ST inFrame;
    MPP_VIDEO_FRAME_ST outFrame;
} MPP_VGS_TASK_ST;

int32_t HI_MPI_VGS_BeginJob(int32_t *job);
/* Checked at once; runs at HI_MPI_VGS_EndJob. */
int32_t HI_MPI_VGS_AddScaleTask(int32_t job, const MPP_VGS_TASK_ST *task, uint32_t scaleMode);
/* Runs every task of the job; the job stays open when it fails. */
int32_t HI_MPI_VGS_EndJob(int32_t job);
/* Drops the job and its tasks. */
int32_t HI_MPI_VGS_CancelJob(int32_t job);

/* ------------------------------------------------------------------ */
/* IVE engine                                                          */

/* Image types the engine reads or writes (other type numbers exist). */
#define MPP_IVE_IMAGE_TYPE_U8C1 0u         /* one 8-bit plane */
#define MPP_IVE_IMAGE_TYPE_YUV420SP 2u     /* Y plane and an interleaved V,U plane at half size */
#define MPP_IVE_IMAGE_TYPE_U16C1 9u        /* one 16-bit plane */
#define MPP_IVE_IMAGE_TYPE_U8C3_PLANAR 11u /* three 8-bit planes */

/* An IVE image. Strides count elements (2 bytes each for 16-bit images). */
typedef struct {
    uint64_t phyAddr[3];
    uint64_t virAddr[3];
    uint32_t stride[3];
    uint32_t width;
    uint32_t height;
    uint32_t type;
} MPP_IVE_IMAGE_ST;

#define MPP_IVE_RESIZE_MODE_LINEAR 0u
#define MPP_IVE_RESIZE_ASSIST_BYTES 104u /* assist memory per image */
#define MPP_IVE_RESIZE_MAX_IMAGES 8u

typedef struct {
    uint32_t mode;             /* MPP_IVE_RESIZE_MODE_LINEAR */
    MPP_MEM_INFO_ST assistMem; /* at least MPP_IVE_RESIZE_ASSIST_BYTES x imageCount */
    uint32_t imageCount;       /* 1..MPP_IVE_RESIZE_MAX_IMAGES */
} MPP_IVE_RESIZE_CTRL_ST;

/* Full-range YUV to three planes B, G, R. */
#define MPP_IVE_CSC_MODE_YUV2RGB_FULL 3u

typedef struct {
    uint32_t mode;
} MPP_IVE_CSC_CTRL_ST;

#define MPP_IVE_MAG_AND_ANG_OUT_MAG 0u         /* magnitude only */
#define MPP_IVE_MAG_AND_ANG_OUT_MAG_AND_ANG 1u /* not done by this engine */

typedef struct {
    uint32_t outCtrl;    /* MPP_IVE_MAG_AND_ANG_OUT_MAG */
    uint16_t threshold;  /* magnitudes below it become 0 */
    int8_t mask[25];     /* 5x5, row-major; its transpose gives the second direction */
} MPP_IVE_MAG_AND_ANG_CTRL_ST;

/* Each call checks the task and returns a handle; the task is done when
 * HI_MPI_IVE_Query reports it finished. instant is 0 or 1. */
int32_t HI_MPI_IVE_Resize(int32_t *handle, const MPP_IVE_IMAGE_ST src[],
                          const MPP_IVE_IMAGE_ST dst[], const MPP_IVE_RESIZE_CTRL_ST *ctrl,
                          int32_t instant);
int32_t HI_MPI_IVE_CSC(int32_t *handle, const MPP_IVE_IMAGE_ST *src, const MPP_IVE_IMAGE_ST *dst,
                       const MPP_IVE_CSC_CTRL_ST *ctrl, int32_t instant);
int32_t HI_MPI_IVE_MagAndAng(int32_t *handle, const MPP_IVE_IMAGE_ST *src,
                             const MPP_IVE_IMAGE_ST *dstMag, const MPP_IVE_IMAGE_ST *dstAng,
                             const MPP_IVE_MAG_AND_ANG_CTRL_ST *ctrl, int32_t instant);
/* 0 with *finish = 1 when the task is done (its handle is then spent);
 * MPP_ERR_IVE_BUSY with *finish = 0 while it runs. */
int32_t HI_MPI_IVE_Query(int32_t handle, int32_t *finish, int32_t block);

/* ------------------------------------------------------------------ */
/* NNIE engine                                                         */

#define MPP_NNIE_MAX_SEG 8
#define MPP_NNIE_MAX_NODE 16

typedef enum {
    MPP_NNIE_RUN_MODE_CHIP = 0,
    MPP_NNIE_RUN_MODE_PC = 1
} MPP_NNIE_RUN_MODE_E;

typedef enum {
    MPP_NNIE_NET_TYPE_CNN = 0,
    MPP_NNIE_NET_TYPE_ROI = 1,
    MPP_NNIE_NET_TYPE_RECURRENT = 2
} MPP_NNIE_NET_TYPE_E;

/* Blob types with 32-bit elements are 0, 4 and 5; the others have 8-bit ones. */
#define MPP_BLOB_TYPE_S32 0u
#define MPP_BLOB_TYPE_U8 1u
#define MPP_BLOB_TYPE_YVU420SP 2u /* NV21 frames: stride x height luma, then stride x height / 2 V,U */
#define MPP_BLOB_TYPE_YVU422SP 3u /* stride x height luma, then stride x height V,U */
#define MPP_BLOB_TYPE_VEC_S32 4u
#define MPP_BLOB_TYPE_SEQ_S32 5u

/* NNIE cores a forward pass can run on. */
#define MPP_NNIE_CORE_NUM 2u
/* Images (or sequences) of one forward pass at most. */
#define MPP_NNIE_MAX_INPUT_NUM 256u

/* One node of a segment: blob type and shape. */
typedef struct {
    uint32_t type;
    uint32_t width;
    uint32_t height;
    uint32_t chn;
} MPP_NNIE_NODE_ST;

typedef struct {
    MPP_NNIE_NET_TYPE_E netType;
    uint32_t srcNum;
    uint32_t dstNum;
    MPP_NNIE_NODE_ST srcNode[MPP_NNIE_MAX_NODE];
    MPP_NNIE_NODE_ST dstNode[MPP_NNIE_MAX_NODE];
} MPP_NNIE_SEG_ST;

/* Filled by HI_MPI_SVP_NNIE_LoadModel. */
typedef struct {
    MPP_MEM_INFO_ST modelMem; /* the model copy the record was loaded from */
    MPP_NNIE_RUN_MODE_E enRunMode;
    uint32_t u32TmpBufSize;
    uint32_t u32NetSegNum;
    MPP_NNIE_SEG_ST astSeg[MPP_NNIE_MAX_SEG];
} MPP_NNIE_MODEL_ST;

/* A blob: images (width, height, chn) or, for MPP_BLOB_TYPE_SEQ_S32,
 * sequences (dim and the address of the u32 step counts). */
typedef struct {
    uint32_t type;
    uint32_t stride; /* bytes a row */
    uint64_t virAddr;
    uint64_t phyAddr;
    uint32_t num; /* images or sequences */
    uint32_t width;
    uint32_t height;
    uint32_t chn;
    uint32_t dim;
    uint64_t stepAddr;
} MPP_BLOB_ST;

typedef struct {
    uint32_t srcNum;
    uint32_t dstNum;
    uint32_t segIndex;
    uint32_t coreId;
    MPP_MEM_INFO_ST tmpBuf;
    MPP_MEM_INFO_ST taskBuf;
} MPP_NNIE_FORWARD_CTRL_ST;

typedef struct {
    uint32_t srcNum;
    uint32_t dstNum;
    uint32_t proposalNum;
    uint32_t segIndex;
    uint32_t coreId;
    MPP_MEM_INFO_ST tmpBuf;
    MPP_MEM_INFO_ST taskBuf;
} MPP_NNIE_FORWARD_WITHBBOX_CTRL_ST;

/* Loads the model stream held in modelBuf (media memory the engine reads, so
 * a cached copy must be flushed first) and fills the record. The copy must
 * stay allocated until the model is unloaded. */
int32_t HI_MPI_SVP_NNIE_LoadModel(const MPP_MEM_INFO_ST *modelBuf, MPP_NNIE_MODEL_ST *model);
/* Refused while a forward pass of the model has not been reported finished. */
int32_t HI_MPI_SVP_NNIE_UnloadModel(MPP_NNIE_MODEL_ST *model);
/* Task buffer bytes each of the model's segments needs for passes of up to
 * maxInputNum images and maxBboxNum boxes; netSegNum is the model's count. */
int32_t HI_MPI_SVP_NNIE_GetTskBufSize(uint32_t maxInputNum, uint32_t maxBboxNum,
                                      const MPP_NNIE_MODEL_ST *model, uint32_t taskBufSize[],
                                      uint32_t netSegNum);
/* Checks and starts one pass of segment ctrl->segIndex over src[0..srcNum)
 * into dst[0..dstNum); the pass is done when HI_MPI_SVP_NNIE_Query reports
 * it finished. src[0].num images are computed; destination blobs must hold
 * at least as many. instant is 0 or 1. */
int32_t HI_MPI_SVP_NNIE_Forward(int32_t *handle, const MPP_BLOB_ST src[], const MPP_NNIE_MODEL_ST *model,
                                const MPP_BLOB_ST dst[], const MPP_NNIE_FORWARD_CTRL_ST *ctrl,
                                int32_t instant);
/* 0 with *finish = 1 when the pass is done (its handle is then spent);
 * MPP_ERR_NNIE_BUSY with *finish = 0 while it runs. coreId is the core the
 * pass was started on. */
int32_t HI_MPI_SVP_NNIE_Query(uint32_t coreId, int32_t handle, int32_t *finish, int32_t block);

#ifdef __cplusplus
}
#endif

#endif
