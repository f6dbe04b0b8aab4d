#ifndef PLATFORM_MPP_NNIE_STREAM_H
#define PLATFORM_MPP_NNIE_STREAM_H

/*
 * Model stream of the software NNIE engine. A stream describes a network
 * (segments, nodes, temporary buffer) and names one of the engine's built-in
 * reference computations; it carries no weights. The format is described in
 * platform/mpp/README.md; the constants here are shared by the engine's
 * parser and the stream writers of the test support.
 *
 * All integers are unsigned 32-bit little-endian words:
 *   0   magic "NNIEMDL\0" (8 bytes)
 *   8   version (1)
 *   12  stream bytes (the whole stream, exactly)
 *   16  checksum (mpp_nnie_stream_checksum)
 *   20  run mode (0 chip; 1, a PC simulation model, is refused)
 *   24  temporary buffer bytes (a multiple of 16)
 *   28  segment count (1..8)
 *   32  network name (16 bytes, NUL-terminated and NUL-padded)
 *   48  parameter count P (0..16), then P parameter words
 *   then per segment: net type, source count S (1..16), destination count
 *   D (1..16), maximum steps (recurrent: 1..4096, else 0), then S source
 *   and D destination nodes of four words each: blob type, width, height,
 *   channels.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MPP_NNIE_STREAM_MAGIC "NNIEMDL" /* with its NUL: 8 bytes */
#define MPP_NNIE_STREAM_MAGIC_BYTES 8u
#define MPP_NNIE_STREAM_VERSION 1u
#define MPP_NNIE_STREAM_CHECKSUM_OFFSET 16u
#define MPP_NNIE_STREAM_NAME_BYTES 16u
#define MPP_NNIE_STREAM_HEADER_BYTES 52u /* up to and including the parameter count */
#define MPP_NNIE_STREAM_MAX_PARAMS 16u
#define MPP_NNIE_STREAM_MAX_BYTES 65536u

/* Limits of a node and of the buffers a model asks for. */
#define MPP_NNIE_STREAM_MAX_SIDE 16384u     /* width and height */
#define MPP_NNIE_STREAM_MAX_CHN 4096u
#define MPP_NNIE_STREAM_MAX_STEP 4096u      /* steps of one sequence */
#define MPP_NNIE_STREAM_MAX_NODE_BYTES (256u << 20) /* stride x height x chn of one image */
#define MPP_NNIE_STREAM_MAX_TMP_BYTES (64u << 20)

/* Reference computations. */
#define MPP_NNIE_NET_PATTERN "pattern"
#define MPP_NNIE_NET_HEAD "head"
#define MPP_NNIE_NET_DENSITY "density"

/* head: parameter 0 non-zero adds a weaker duplicate of every box. */
#define MPP_NNIE_HEAD_PARAM_DUPLICATES 0u

/* FNV-1a over the whole stream with the checksum word read as zero. */
static inline uint32_t mpp_nnie_stream_checksum(const uint8_t *p, size_t n) {
    uint32_t h = 2166136261u;
    size_t i;
    for (i = 0; i < n; ++i) {
        uint8_t b = (i >= MPP_NNIE_STREAM_CHECKSUM_OFFSET && i < MPP_NNIE_STREAM_CHECKSUM_OFFSET + 4) ? 0 : p[i];
        h = (h ^ b) * 16777619u;
    }
    return h;
}

/*
 * pattern: the Q12 value written at (image, node, channel, row, column) of
 * a destination node. It stays below 2^24, so it is exact as a float after
 * the Q12 conversion: bits 21..23 hold the image (mod 8), bits 17..20 the
 * node, bits 0..16 (column + 67 x row + 4099 x channel) mod 2^17, distinct
 * for columns below 67, rows below 61 and channels below 32. 8-bit nodes
 * get the low byte. For sequence blobs the image is the sequence, the row
 * the step within it and the channel 0.
 */
static inline int32_t mpp_nnie_pattern_value(uint32_t image, uint32_t node, uint32_t chn, uint32_t row,
                                             uint32_t col) {
    uint32_t low = (col + 67u * row + 4099u * chn) & 0x1FFFFu;
    return (int32_t)(((image & 7u) << 21) | ((node & 15u) << 17) | low);
}

/*
 * head: a one-class YOLO detector of three output nodes (grids of 32, 16
 * and 8 input pixels), 18 channels each: per anchor tx, ty, tw, th,
 * objectness, class. The nine anchors (width, height in input pixels) and
 * the anchors of each node:
 */
#define MPP_NNIE_HEAD_ANCHORS {8, 11, 14, 15, 21, 21, 32, 44, 50, 65, 60, 75, 80, 120, 100, 120, 180, 180}
#define MPP_NNIE_HEAD_MASKS {{6, 7, 8}, {3, 4, 5}, {0, 1, 2}}
/* A disk is a 4-connected region of luma at or above this. */
#define MPP_NNIE_DISK_LUMA 192u
/* Logits written: a box, its duplicate, and every other cell. */
#define MPP_NNIE_HEAD_LOGIT_HIGH 8.0
#define MPP_NNIE_HEAD_LOGIT_DUPLICATE 1.5
#define MPP_NNIE_HEAD_LOGIT_LOW (-8.0)
/* Centre offsets are kept within [0.01, 0.99] of a cell. */
#define MPP_NNIE_HEAD_MIN_OFFSET 0.01

/* density: each disk adds this much Q12 mass (100.0) to the map. */
#define MPP_NNIE_DENSITY_DISK_MASS 409600

#ifdef __cplusplus
}
#endif

#endif
