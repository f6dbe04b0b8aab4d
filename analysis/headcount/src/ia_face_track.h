#ifndef IA_FACE_TRACK_H
#define IA_FACE_TRACK_H

/*
 * Face/body tracker: follows detected objects from frame to frame within one
 * video channel and gives each a track id (OID). Heads from the head
 * detector arrive as faces. One handle per channel: IA_FT_create, then
 * IA_FT_process once per frame, IA_FT_destroy at the end. Messages go
 * through the log sink g_log (ia_log.h); the create and destroy banners go
 * to standard output.
 */

#include "ia_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Object types of an input box. Only faces and bodies are tracked. */
typedef enum {
    IA_FT_OBJ_PERSON = 0,
    IA_FT_OBJ_VEHICLE = 1,
    IA_FT_OBJ_NONMOTOR = 2,
    IA_FT_OBJ_FACE = 3,
    IA_FT_OBJ_HEAD = 4,
    IA_FT_OBJ_BODY = 5
} IA_FT_OBJ_TYPE_E;

/* What a tracker follows (setting TrackType). */
typedef enum {
    IA_FT_TRACK_PERSON = 0,     /* faces and bodies */
    IA_FT_TRACK_FACE_ONLY = 1,
    IA_FT_TRACK_BODY_ONLY = 2
} IA_FT_TRACK_TYPE_E;

/* Track states of a history record and of an output object. A track is
 * output once with 1 (the frame it gets its OID), then with 2 in every
 * later frame it lives (up to 3 frames without a match, with its last box),
 * and once with 3 and a zero box in the frame it is deleted. Candidates (0)
 * and merged candidates (4) have no OID and are never output. */
typedef enum {
    IA_FT_STATUS_CANDIDATE = 0,
    IA_FT_STATUS_CREATED = 1,
    IA_FT_STATUS_TRACKED = 2,
    IA_FT_STATUS_DELETED = 3,
    IA_FT_STATUS_MERGED = 4
} IA_FT_STATUS_E;

/* Largest maximum image width or height IA_FT_create accepts; it keeps
 * every box computation exact in 64 bits. */
#define IA_FT_MAX_IMG_SIZE 65536u

/* Tracker configuration (224 bytes), copied at create. */
typedef struct {
    uint32_t au32Reserved0[12];
    uint32_t u32MaxImgWidth;     /* 1..IA_FT_MAX_IMG_SIZE; boxes must lie within */
    uint32_t u32MaxImgHeight;    /* 1..IA_FT_MAX_IMG_SIZE */
    uint32_t u32MaxImgLimit;     /* carried, not read */
    uint32_t au32Reserved1[33];
    float fSensitivity;          /* (0, 1]; carried, not read */
    uint32_t u32MaxTrackNum;     /* non-zero; carried, not read (see MaxTrackCnt) */
    IA_PLATFORM_ST stPlatform;
} IA_FT_CFG_ST;

/* Settings of IA_FT_setAlgCfg. Defaults: 32, 32, 4096, 4096, 256, 0. */
typedef struct {
    uint32_t u32MinBestChooseWdt;  /* >= 32: best shots need a larger box */
    uint32_t u32MinBestChooseHgt;  /* >= 32 */
    uint32_t u32MaxBestChooseWdt;  /* <= 4096: and a smaller one */
    uint32_t u32MaxBestChooseHgt;  /* <= 4096 */
    uint32_t u32MaxTrackCnt;       /* 1..256 OIDs held at once */
    uint32_t u32TrackType;         /* IA_FT_TRACK_TYPE_E */
} IA_FT_ALG_CFG_ST;

#define IA_FT_MAX_OBJ_NUM 256

/* One input box (24 bytes). */
typedef struct {
    uint32_t u32Type;  /* IA_FT_OBJ_TYPE_E */
    float fConf;       /* percent, 0..100 */
    int s32X;          /* image pixels: x, y >= 0, w, h >= 0, */
    int s32Y;          /* x + w <= maximum width, y + h <= maximum height */
    int s32W;
    int s32H;
} IA_FT_INPUT_OBJ_ST;

/* One frame of one channel. */
typedef struct {
    IA_IMAGE_INFO_ST *pstImage;  /* required; channel and frame index are read */
    uint32_t u32Num;             /* at most IA_FT_MAX_OBJ_NUM */
    IA_FT_INPUT_OBJ_ST astObj[IA_FT_MAX_OBJ_NUM];
} IA_FT_INPUT_ST;

/* One tracked object (124 bytes). */
typedef struct {
    uint32_t u32OID;
    uint32_t u32Status;        /* IA_FT_STATUS_E: 1, 2 or 3 */
    int s32X;                  /* current face box */
    int s32Y;
    int s32W;
    int s32H;
    int s32Conf;               /* face conf, percent, truncated */
    uint32_t u32BestShot;      /* 1 when the best shot was replaced this frame */
    int s32BodyX;              /* current body box */
    int s32BodyY;
    int s32BodyW;
    int s32BodyH;
    int s32BodyConf;
    int s32BodyQuality;        /* 1 or more; 0 when no body was matched */
    uint32_t u32BodyMatched;   /* 1 when a body was matched this frame */
    uint32_t au32Reserved[16]; /* zero */
} IA_FT_OUTPUT_OBJ_ST;

typedef struct {
    uint32_t u32Num;
    IA_FT_OUTPUT_OBJ_ST astObj[IA_FT_MAX_OBJ_NUM];
} IA_FT_OUTPUT_ST;

/* 0, or -1: null argument, maximum width or height 0 or above
 * IA_FT_MAX_IMG_SIZE, maxTrackNum 0, sensitivity outside (0, 1]. */
IA_EXPORT int IA_FT_create(void **out, IA_FT_CFG_ST *cfg);

/* Replaces the settings (safe while another thread runs IA_FT_process);
 * chlIndex only appears in messages. 0, or -1 with nothing changed. */
IA_EXPORT int IA_FT_setAlgCfg(void *handle, uint32_t chlIndex, IA_FT_ALG_CFG_ST cfg);

/*
 * Tracks one frame and writes every object that holds an OID into out.
 * -1 for a null handle, input, output or image, more than
 * IA_FT_MAX_OBJ_NUM boxes, or a box that is negative, reaches beyond the
 * maximum image size or has a conf outside 0..100; out and the tracks are
 * then untouched. One call at a time per handle.
 */
IA_EXPORT int IA_FT_process(void *handle, IA_FT_INPUT_ST *in, IA_FT_OUTPUT_ST *out);

/*
 * Binds the faces of one detection list to bodies without tracking: every
 * face (type 3) becomes one output object, in input order, with OID 0 and
 * status 0; bodies (type 5) with conf above 55.0 take part. A face is bound
 * to the body it lies in (face centre above the body centre, at least 0.7
 * of the face area inside the body box); several candidates go by the
 * largest share inside, each body bound once. A bound object carries the
 * body box and conf and u32BodyMatched 1. -1 for a null argument, a box as
 * IA_FT_process refuses it, or a type other than 3 and 5.
 */
IA_EXPORT int IA_FT_BindBodyAndFace(void *handle, IA_FT_INPUT_ST *in, IA_FT_OUTPUT_ST *out);

/* 0, or -1 (null, or the handle is still in use: nothing freed). */
IA_EXPORT int IA_FT_destroy(void *handle);

#ifdef __cplusplus
}
#endif

#endif
