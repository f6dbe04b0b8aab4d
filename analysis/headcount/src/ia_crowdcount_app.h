#ifndef IA_CROWDCOUNT_APP_H
#define IA_CROWDCOUNT_APP_H

/*
 * People-counting analyser of libheadcount.so. The host creates an analyser
 * with IA_CrowdCnt_Create and drives it through the operations of its
 * handle; each call of Create makes a new, independent analyser. A task
 * thread takes the queued images in batches of up to 8, finds the heads
 * (head detector), follows them (one tracker per channel) and counts those
 * that cross the channel's rule line, in its direction or against it.
 * Results come back through the result callback and getResults. Every
 * operation takes the handle first and returns 0 or -1. Messages are
 * printed to standard output; the timing lines go through the log sink
 * g_log at level g_info.
 *
 * Life cycle: Create -> init (model file "<pcBaseDir>/crowd_count.stream",
 * detector, tracker, queues of 800 images and 800 results, task thread) ->
 * SetRuleLine / inputImages / getResults ... -> deInit -> init again ... ->
 * IA_CrowdCnt_Destroy (which deInits an inited analyser first). Create,
 * init, deInit and Destroy of one analyser are called from one host thread.
 * deInit stops the task thread and wakes host threads waiting in
 * inputImages (they get -1); a failed init leaves nothing behind.
 *
 * Callbacks run on the task thread, outside the analyser's locks, with
 * (handle, info, user); info points at an IA_CrowdCnt_ResultInfo that is
 * valid during the call. They may call getResults, SetRuleLine and
 * ResetChnl; deInit and Destroy from a callback are refused (-1), and
 * inputImages from a callback does not wait for room.
 *   - result callback: once per batch, after every result of the batch can
 *     be fetched; info = {type 2, the batch's number of images}.
 *   - exception callback: once per batch in which something failed (the
 *     detector, a tracker, the count), just before the result callback;
 *     info = {type 2, the batch's number of images}. Every image of such a
 *     batch still gets a result: images whose step failed carry no objects
 *     and the channel's current totals.
 */

#include "ia_base_type.h"
#include "ia_head_count.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IA_CROWDCNT_MAX_CHNL_NUM 1u    /* channels an analyser counts */
#define IA_CROWDCNT_QUEUE_DEPTH 800u   /* queued images, and result buffers */
#define IA_CROWDCNT_MAX_BATCH 8u       /* images a pass of the task thread */
#define IA_CROWDCNT_MAX_IMG_SIZE 4000u /* largest image width or height */
#define IA_CROWDCNT_RESULT_TYPE 2u     /* head-count results, the only kind */

typedef int (*IA_CrowdCnt_CallbackFunc)(void *analyser, void *info, void *user);

/* Create parameters (100 bytes on the camera), copied at create. */
typedef struct {
    uint32_t u32Reserved;      /* not read */
    uint32_t u32ChnlNum;       /* must be 1 */
    const char *pcBaseDir;     /* directory of the model file; the text is copied */
    IA_PLATFORM_ST stPlatform; /* bytes_size 24 */
    uint8_t au8Reserved[64];
} IA_CrowdCnt_createParams;

/* Callback information and getResults request (72 bytes). */
typedef struct {
    uint32_t u32Type;  /* IA_CROWDCNT_RESULT_TYPE */
    uint32_t u32Count; /* callbacks: images of the batch; getResults: results wanted */
    uint32_t au32Reserved[16];
} IA_CrowdCnt_ResultInfo;

/* One head of a result (68 bytes). */
typedef struct {
    uint32_t u32Size;     /* sizeof(IA_HEADCNT_OBJ_ST) */
    uint32_t u32Id;       /* track id */
    uint32_t u32Reserved; /* 0 */
    float fConf;          /* percent */
    int s32X;             /* box, image pixels */
    int s32Y;
    int s32W;
    int s32H;
    uint32_t u32Status;   /* 1 created, 2 tracked, 3 deleted */
    uint8_t au8Reserved[32]; /* not written */
} IA_HEADCNT_OBJ_ST;

/* One result, the host's record, filled by getResults (17,500 bytes on the
 * camera). */
typedef struct {
    uint32_t u32Size;        /* sizeof(IA_CrowdCnt_Result) */
    uint32_t u32VideoChnl;   /* the image's videoChnl */
    uint32_t u32FrameIndex;  /* the image's frameIndex */
    IA_IMAGE_INFO_ST *pstImage; /* the host's input image */
    uint32_t u32CntInDir;       /* channel totals after this image: crossings in the direction */
    uint32_t u32CntAgainstDir;  /* and against it */
    uint32_t u32ObjNum;         /* heads of the image */
    IA_HEADCNT_OBJ_ST astObj[IA_HEADCNT_MAX_HEAD_NUM];
    uint8_t au8Reserved[64];    /* not written */
} IA_CrowdCnt_Result;

/* The handle: the private record, then the eight operations. */
typedef struct {
    void *priv;
    int (*init)(void *handle);
    int (*deInit)(void *handle);
    int (*SetRuleLine)(void *handle, IA_IMAGE_INFO_ST *image, IA_LINE_ST *line, IA_HEADCNT_DIR_EN dir);
    int (*ResetChnl)(void *handle, uint32_t channel);
    int (*regNotifyResultCbFunc)(void *handle, IA_CrowdCnt_CallbackFunc fn, void *user);
    int (*regNotifyExpCbFunc)(void *handle, IA_CrowdCnt_CallbackFunc fn, void *user);
    /* Images stay the host's until their results have been fetched. */
    int (*inputImages)(void *handle, IA_IMAGE_INFO_ST **images, uint32_t count);
    /* results: request->u32Count pointers to host records. */
    int (*getResults)(void *handle, IA_CrowdCnt_ResultInfo *request, void **results, uint32_t *got);
    int res[15];
} IA_CrowdCnt_analyser;

/*
 * A new analyser's handle into *out. -1 with "param is null." for null
 * arguments, a channel count other than 1, a null pcBaseDir or a platform
 * bytes_size other than 24.
 */
IA_EXPORT int IA_CrowdCnt_Create(void **out, IA_CrowdCnt_createParams *params);
/* deInits an inited analyser, then frees it; -1 for null, from a callback
 * of this analyser, or while a head detector whose forward pass may still
 * run on the engine cannot be released (the analyser is kept; a later
 * Destroy releases both). */
IA_EXPORT int IA_CrowdCnt_Destroy(void *handle);
/* "CrowdCnt V100R001B04D001SP03 (Dec 16 2020 16:06:25)". */
IA_EXPORT const char *IA_CrowdCnt_GetSDKVersion(void);
/*
 * Sets the rule line and direction of image->videoChnl (handle slot 3);
 * the followed heads and the totals are kept. -1 for a null argument, a
 * channel not below the channel count, an image width or height outside
 * 1..4000, a line whose four values are all 0 or with a coordinate beyond
 * +-2^20, a direction other than 2 and 3, or before init.
 */
IA_EXPORT int IA_CrowdCnt_SetRuleLine(void *handle, IA_IMAGE_INFO_ST *image, IA_LINE_ST *line,
                                      IA_HEADCNT_DIR_EN dir);

#ifdef __cplusplus
}
#endif

#endif
