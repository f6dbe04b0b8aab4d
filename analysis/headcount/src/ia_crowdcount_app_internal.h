#ifndef IA_CROWDCOUNT_APP_INTERNAL_H
#define IA_CROWDCOUNT_APP_INTERNAL_H

/*
 * Inside the people-counting analyser: the result buffers of its queues and
 * the private record that the handle's first word points at.
 */

#include "ia_analyser_util.h"
#include "ia_crowdcount_app.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Internal result buffer (7,188 bytes on the camera). */
typedef struct {
    IA_IMAGE_INFO_ST *pstImage;
    IA_HEADCNT_OUTPUT_ST stOutput;
    IA_HEADCNT_INPUT_ST stHeads;
} IA_CrowdCnt_METABUF;

/* The private record of one analyser. */
typedef struct {
    int s32InitedFlag;
    IA_CrowdCnt_createParams stParams; /* pcBaseDir points at the analyser's copy */
    IA_CrowdCnt_analyser *pstAnalyser;
    void *pHeadDetTskQueHndl;          /* host images waiting for the task thread */
    IA_CrowdCnt_METABUF *pstMetaBuf;   /* the result buffers, one block */
    void *resltMetabfEmptyQue;         /* free result buffers */
    void *pResltMetabufFullQueHndl;    /* filled result buffers */
    pthread_t taskThread;
    int s32Running;                    /* the task thread loops while non-zero */
    void *pHeadDetHandle;
    void *apFtHandle[IA_CROWDCNT_MAX_CHNL_NUM];
    IA_HEADCNT_CHNL_ST *apstHeadCnt[IA_CROWDCNT_MAX_CHNL_NUM];
    IA_CrowdCnt_CallbackFunc pfnResultCb;
    void *pResultCbUser;
    IA_CrowdCnt_CallbackFunc pfnExpCb;
    void *pExpCbUser;
    /* Beside the fields above: the task thread's buffers, and the gate
     * where host operations meet deInit (its lock also guards the callback
     * pairs). */
    void *pWork;
    IA_HOST_GATE_ST stGate;
} IA_CrowdCnt_ST;

#ifdef __cplusplus
}
#endif

#endif
