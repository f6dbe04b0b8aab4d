#ifndef IA_CROWD_DENSITY_H
#define IA_CROWD_DENSITY_H

/*
 * Density estimation: a neural network on the NNIE turns each image's
 * region of interest into a 768 x 432 crowd-density map, reported as an
 * 8-bit image together with an estimated number of people. One handle is
 * used by one thread at a time. Messages are printed to standard output.
 */

#include "ia_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The density map the network writes, and the 8-bit image made of it. */
#define IA_CROWDDENSITY_MAP_WIDTH 768u
#define IA_CROWDDENSITY_MAP_HEIGHT 432u
#define IA_CROWDDENSITY_MAP_BYTES (IA_CROWDDENSITY_MAP_WIDTH * IA_CROWDDENSITY_MAP_HEIGHT)

typedef struct {
    uint32_t u32MaxBatchSize;        /* largest batch process accepts (1..256) */
    IA_IMAGE_INFO_ST stImageInfo;    /* largest input image; width and height non-zero */
    const char *cStream;             /* the model stream in memory */
    uint32_t u32Size;                /* its length in bytes */
    IA_PLATFORM_ST stPlatform;       /* platform of the resize calls; bytes_size 24, platform 6 */
} IA_CROWDDENSITY_CREATE_PARAM_ST;

/* One per image. Before process, pstImage is an image whose addr.addr1
 * holds at least IA_CROWDDENSITY_MAP_BYTES bytes; process writes the map
 * there and sets frameIndex, colorSpace 0, channel 1, width 768, height 432
 * and stride 768 (the other fields keep their values). */
typedef struct {
    uint32_t u32FrameIndex;          /* the input image's frameIndex */
    IA_IMAGE_INFO_ST *pstImage;      /* the density-map image */
    uint32_t u32TotalNum;            /* estimated number of people */
} IA_CROWDDENSITY_OUTPUT_ST;

/*
 * Loads the model (one CNN segment: one 3-channel NV21 source, one 32-bit
 * 768 x 432 single-channel destination) for batches of up to
 * u32MaxBatchSize images and references the resize engine. 0 and *out = the
 * handle; -1 (or the resize initialisation's code) otherwise, with nothing
 * left behind.
 */
IA_EXPORT int IA_CrowdDensity_create(void **out, IA_CROWDDENSITY_CREATE_PARAM_ST *params);
/* Unloads the model, drops the resize reference and frees the handle; 0.
 * -1 for a null handle, and -1 with the handle kept (model, buffers and
 * resize reference) while a forward pass of the model may still run on the
 * engine: a later call releases it. */
IA_EXPORT int IA_CrowdDensity_destroy(void *handle);
/*
 * Scales each input's region of interest (stRoi[0]; all zero: the whole
 * image; x, y, width and height rounded down to even) into the network
 * input, keeping its aspect ratio, runs the network and fills outputs[i]
 * for inputs[i]. Inputs must be NV21 (colour space 7). 0 when all n images
 * were processed, -1 otherwise: an image that cannot be prepared (or every
 * image, when the pass itself fails) gets an empty result, no people and
 * an all-zero map, and the others are filled as usual. Refused arguments
 * write nothing.
 */
IA_EXPORT int IA_CrowdDensity_process(void *handle, IA_IMAGE_INFO_ST **inputs, IA_CROWDDENSITY_OUTPUT_ST *outputs,
                                      uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
