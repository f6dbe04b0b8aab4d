#ifndef IA_HEAD_DET_H
#define IA_HEAD_DET_H

/*
 * Head detector of the people counter: a one-class YOLO network on the NNIE
 * that finds heads in a batch of up to 8 NV21 images with one forward pass.
 * Each image is letterboxed into a 960 x 544 network frame (copied when it
 * has exactly that size, else scaled keeping its aspect ratio into the
 * top-left, the rest grey); the three outputs are decoded, overlapping boxes
 * suppressed, and the boxes returned in image pixels. Messages are printed
 * to standard output.
 */

#include "ia_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IA_HEADDET_MAX_BATCH 8
#define IA_HEADDET_MAX_OBJ 256
#define IA_HEADDET_PLATFORM 6  /* the chip family the detector runs on */
#define IA_HEADDET_OBJ_HEAD 3  /* object type of a head box */

/* Create parameters (112 bytes on the camera). */
typedef struct {
    uint32_t u32BytesSize;     /* sizeof(IA_HEADDET_CREATE_PARAM_ST) */
    uint32_t u32MaxBatchSize;  /* 1..IA_HEADDET_MAX_BATCH images a call */
    uint32_t u32MaxObjNum;     /* 1..IA_HEADDET_MAX_OBJ boxes an image */
    const char *ps8Stream;     /* model stream in memory; copied at create */
    uint32_t u32StreamSize;
    float fConfThresh;         /* boxes need at least this probability (0..1) */
    IA_PLATFORM_ST stPlatform; /* bytes_size 24, platform IA_HEADDET_PLATFORM */
    uint8_t au8Reserved[64];
} IA_HEADDET_CREATE_PARAM_ST;

/* One head (56 bytes): box in image pixels, every value even. */
typedef struct {
    uint32_t u32Type;  /* IA_HEADDET_OBJ_HEAD */
    float fConf;       /* percent, 0..100 */
    int s32X;
    int s32Y;
    int s32W;
    int s32H;
    uint8_t au8Reserved[32];  /* not written */
} IA_HEADDET_OBJ_ST;

/* Result of one image (14,344 bytes on the camera). */
typedef struct {
    IA_IMAGE_INFO_ST *pstImage;
    uint32_t u32ObjNum;
    IA_HEADDET_OBJ_ST astObj[IA_HEADDET_MAX_OBJ];
} IA_HEADDET_OUTPUT_ST;

/*
 * Loads the model and prepares the buffers. 0, or -1 (or the resize
 * engine's error) with nothing left behind: bad parameters, a model the
 * NNIE refuses or whose shape is not the detector's (one NV21 input of
 * 960 x 544; outputs of 30 x 17, 60 x 34 and 120 x 68 cells of 18
 * channels), or no memory.
 */
IA_EXPORT int IA_HeadDet_create(void **out, IA_HEADDET_CREATE_PARAM_ST *params);

/*
 * Detects heads in count images (1..the created batch) into outputs[0..count).
 * Images are NV21 (colour space 7) with both planes. 0 when every image got
 * its boxes; -1 otherwise. An image that cannot be prepared fails alone:
 * outputs[i].pstImage is images[i] for each image that got its boxes, null
 * (with no boxes) for the others. Refused arguments write nothing. A failed
 * call leaves the handle usable. One call at a time per handle.
 */
IA_EXPORT int IA_HeadDet_process(void *handle, IA_IMAGE_INFO_ST **images, IA_HEADDET_OUTPUT_ST *outputs,
                                 uint32_t count);

/* Unloads the model and frees the handle; 0 or -1. */
IA_EXPORT int IA_HeadDet_destroy(void *handle);

#ifdef __cplusplus
}
#endif

#endif
