#ifndef IA_CROWDDENSITY_APP_H
#define IA_CROWDDENSITY_APP_H

/*
 * Crowd-density analyser: one per process. The host creates it with
 * IA_CRD_Create and drives it through the operations of the handle; a
 * worker thread feeds batches of images to the density estimation and
 * hands back, per image, a 768 x 432 8-bit density map lent from a pool of
 * 160 and an estimated number of people. Every operation takes the handle
 * first and returns 0 or -1. Messages are printed to standard output.
 *
 * Life cycle: Create -> init (model file "<pcBaseDir>/crowd_density.stream",
 * queues, pool, worker) -> inputImages / getResults / releaseResults ->
 * deInit -> init again ... IA_CRD_Destroy does nothing; the handle lives
 * until the process ends. Create, init and deInit are called from one host
 * thread; deInit wakes host threads waiting in inputImages (they get -1).
 *
 * Results: a result's pstCrowdDensityImage is lent until releaseResults,
 * which takes each lent map exactly once. While all 160 maps are lent the
 * worker waits. A batch that fails is reported through the exception
 * notification; its images still get results (count 0, map all zero).
 * Both notifications run on the worker thread and may call getResults,
 * releaseResults and inputImages (which then does not wait for room: it
 * fails when the image queue is full), not init or deInit. Once deInit has
 * begun, no notification is made.
 */

#include "ia_base_type.h"
#include "ia_crowd_density.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Batch size range of IA_CRD_createParams, and the depth of every queue. */
#define IA_CRD_MAX_BATCH_SIZE 5u
#define IA_CRD_QUEUE_DEPTH 160u
/* Bytes of each pool image's plane (1920 x 1080). */
#define IA_CRD_POOL_IMAGE_BYTES (1920u * 1080u)

typedef int (*CallbackFunc)(void *analyser, void *userData);

typedef struct {
    uint32_t u32MaxBatchSize;  /* images a worker pass takes at most, 1..5 */
    const char *pcBaseDir;     /* directory of the model file; the text is copied */
    IA_PLATFORM_ST stPlatform; /* bytes_size 24 */
    int res[16];
} IA_CRD_createParams;

/* One result, filled by getResults. */
typedef struct {
    uint32_t u32VideoChnl;                  /* the input image's videoChnl */
    uint32_t u32FrameId;                    /* the input image's frameIndex */
    IA_IMAGE_INFO_ST *pstImage;             /* the caller's input image */
    IA_IMAGE_INFO_ST *pstCrowdDensityImage; /* the map, lent until releaseResults */
    uint32_t u32TotalNum;                   /* estimated number of people */
    int res[16];                            /* not written */
} IA_CRD_Result;

/* The handle: the private record, then the seven operations. */
typedef struct {
    void *priv;
    int (*init)(void *handle);
    int (*deInit)(void *handle);
    int (*RegNotifyOtResultCbFunc)(void *handle, CallbackFunc fn, void *userData);
    int (*RegNotifyExceptionCbFunc)(void *handle, CallbackFunc fn, void *userData);
    int (*inputImages)(void *handle, IA_IMAGE_INFO_ST **images, uint32_t n);
    int (*getResults)(void *handle, IA_CRD_Result **results, uint32_t *pNum);
    int (*releaseResults)(void *handle, IA_CRD_Result **results, uint32_t n);
    int res[15];
} IA_CRD_analyser;

/* Internal result slot. */
typedef struct {
    IA_IMAGE_INFO_ST *pstImage;
    IA_CROWDDENSITY_OUTPUT_ST stCrowdDensityResult;
} IA_CRD_METABUF;

/* The private record of the one analyser of the process. */
typedef struct {
    int s32InitedFlag;
    char cIscrdThreadAlive;
    uint32_t u32MaxBatchSize;
    IA_PLATFORM_ST stPlatform;
    const char *pcBaseDir;             /* the analyser's copy of the directory text */
    IA_CRD_analyser *pstAnalyser;
    void *pImageQueHndl;               /* caller images */
    IA_CRD_METABUF *pstMetaBuf;        /* 160 result slots */
    void *pstMetaBufEmptyQueHndl;
    void *pstMetaBufFullQueHndl;
    void *pHotpImageQueHndl;           /* free pool images */
    IA_IMAGE_INFO_ST *pstHotImageBuf;  /* 160 pool image records */
    pthread_t crdThread;
    void *crdHandle;                   /* the density estimation */
    CallbackFunc notifyOtResultCbFunc;
    void *pResultCbFuncUserData;
    CallbackFunc notifyExceptionCbFunc;
    void *pExceptionCbFuncUserData;
} IA_CRD_ST;

/*
 * The analyser's handle into *out. Refused (-1) for null arguments, a batch
 * size outside 1..5, a null pcBaseDir or a platform bytes_size other than 24.
 * A second call returns the first handle and ignores its parameters.
 */
IA_EXPORT int IA_CRD_Create(IA_CRD_analyser **out, IA_CRD_createParams *params);
/* Does nothing; 0. */
IA_EXPORT int IA_CRD_Destroy(void *handle);
/* "NULL". */
IA_EXPORT const char *IA_CRD_GetSDKVersion(void);
/*
 * 0 when every image can be analysed: NV21 (colour space 7) with both
 * planes, width and height 1..8192, non-zero strides, channel 3, at most one
 * region of interest, and stRoi[0] either all zero (the whole image) or
 * inside the image with an even-rounded width and height above 0. -1
 * otherwise.
 */
IA_EXPORT int IA_CRD_CheckImagesParams(IA_CRD_ST *obj, IA_IMAGE_INFO_ST **images, uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
