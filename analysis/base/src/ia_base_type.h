#ifndef IA_BASE_TYPE_H
#define IA_BASE_TYPE_H

/*
 * Records shared by the analysis libraries (headcount, crowddensity) and the
 * host: the image descriptor, the platform record and the types inside them,
 * plus the small common functions of the base library. No record owns
 * memory: an image only points at planes its creator allocated.
 */

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The libraries are built with hidden visibility; this marks the interface. */
#define IA_EXPORT __attribute__((visibility("default")))

typedef enum {
    IA_COLOR_SPACE_ONLY_Y = 0,       /* one 8-bit plane in addr1 */
    IA_COLOR_SPACE_RGB = 1,          /* packed, `channel` bytes a pixel */
    IA_COLOR_SPACE_BGR = 2,          /* packed, bytes B, G, R */
    IA_COLOR_SPACE_RGBP = 3,         /* planes R, G, B in addr1..addr3 */
    IA_COLOR_SPACE_BGRP = 4,         /* planes B, G, R in addr1..addr3 */
    IA_COLOR_SPACE_YUV420 = 5,       /* declared, not handled */
    IA_COLOR_SPACE_YUV420SP = 6,     /* Y in addr1, interleaved U,V in addr2 */
    IA_COLOR_SPACE_YUV420SP_VU = 7,  /* Y in addr1, interleaved V,U in addr2 (NV21) */
    IA_COLOR_SPACE_YUV422 = 8,       /* declared, not handled */
    IA_COLOR_SPACE_GRAY = 9,         /* declared, not handled */
    IA_COLOR_SPACE_NUM = 10
} IA_COLOR_SPACE_E;

typedef enum {
    IA_BASED_ON_VIDEO = 0,
    IA_BASED_ON_IMAGE = 1
} IA_ALG_WORKMODE_E;

typedef struct {
    int32_t iX;    /* top-left corner, pixels */
    int32_t iY;
    int32_t iWdt;  /* size, pixels */
    int32_t iHgt;
} IA_RECT_ST;

typedef struct {
    uint32_t type;  /* kind of region; not interpreted by the base library */
    IA_RECT_ST stRect;
} IA_ROI_INFO_ST;

/* Plane addresses; a plane an image lacks holds 0. */
typedef struct {
    uintptr_t addr1;
    uintptr_t addr2;
    uintptr_t addr3;
} IA_BUFFER_ADDR_ST;

typedef struct {
    uint32_t u32NotdoAnalysis;
    IA_ALG_WORKMODE_E eWorkMode;
} IA_RUNTIME_CONFIG_ST;

#define IA_MAX_ROI_NUM 4

/* Image descriptor handed in by the host for each frame. */
typedef struct {
    uint32_t videoChnl;
    uint32_t frameIndex;
    IA_BUFFER_ADDR_ST addr;     /* virtual (process) plane addresses */
    IA_BUFFER_ADDR_ST addrExt;  /* physical (media-memory) addresses of the same planes */
    IA_COLOR_SPACE_E colorSpace;
    uint32_t channel;           /* interleaved channels of a one-plane image */
    uint32_t width;
    uint32_t height;
    uint32_t stride;            /* bytes a row of plane 1 (and of planar RGB planes 2, 3) */
    uint32_t uvStride;          /* bytes a row of the chroma plane (semi-planar) */
    uint32_t roiNum;
    IA_ROI_INFO_ST stRoi[IA_MAX_ROI_NUM];
    uint64_t timestamp;
    void *pData;                /* host's private data, passed through */
    IA_RUNTIME_CONFIG_ST stRuntimeCfg;
    uint32_t u32PoolID;         /* media buffer pool holding the planes */
    uint32_t res[3];
} IA_IMAGE_INFO_ST;

/* Geometry of the blocks of the process-wide pool of the chip-engine resize;
 * each at most 8192, a block holds VbHgt x VbWdt x 3 bytes. */
typedef struct {
    uint32_t VbHgt;
    uint32_t VbWdt;
} IA_PLATFORM_RESIZE_ST;

/* Platform record carried by every create call. */
typedef struct {
    uint32_t bytes_size;  /* sizeof(IA_PLATFORM_ST) as the caller knows it */
    uint32_t platform;    /* chip family */
    uint32_t cpuIndex;
    uint32_t nnieIdx;
    IA_PLATFORM_RESIZE_ST stVbResize;
} IA_PLATFORM_ST;

/* Area of the point-in-area test: 3 or 4 points are used. */
#define IA_AREA_MAX_POINT_NUM 9

typedef struct {
    int x;
    int y;
} IA_POINT_ST;

typedef struct {
    uint32_t u32Reserved[2];  /* not read by the test */
    int s32PointNum;
    IA_POINT_ST astPoint[IA_AREA_MAX_POINT_NUM];
} IA_AREA_ST;

/*
 * Memory module. The counters of gMemModule are reserved and stay 0; the
 * allocation wrappers are the system allocator's malloc and free, so a block
 * from ia_base_mem_malloc must go back through ia_base_mem_free.
 */
typedef struct {
    int s32InitedFlag;
    pthread_mutex_t stMutex;
    uint32_t u32AllocSize;
    uint32_t u32FreeSize;
} IA_MEM_MODULE_ST;

IA_EXPORT extern IA_MEM_MODULE_ST gMemModule;

IA_EXPORT int ia_base_mem_init(void);
IA_EXPORT int ia_base_mem_deinit(void);
IA_EXPORT void *ia_base_mem_malloc(size_t size);
IA_EXPORT int ia_base_mem_free(void *p);
/* 0, or -1 before ia_base_mem_init. */
IA_EXPORT int ia_base_mem_print_debug_info(void);

/* V-shaped distance of a confidence from its threshold, in percent: 100 at
 * conf 0 and 1, 50 at conf == thr. */
IA_EXPORT float ia_base_get_smoothConf(float conf, float thr);

/* Next track id of the process (the first is 1); safe from any thread. */
IA_EXPORT uint32_t ia_base_get_track_id(void);

/*
 * 1 when the point lies inside one of the count areas (ray casting, integer
 * crossings), else 0. count 0 with a null array means "no area configured"
 * and gives 1. Areas with a point count other than 3 or 4 are skipped.
 * headcount only.
 */
IA_EXPORT int ia_base_inArea_judge(IA_POINT_ST point, const IA_AREA_ST *areas, int count);

/*
 * A fixed byte-stream scrambler kept for compatibility with data the host
 * already holds. Despite the names it is not RC4 and gives no secrecy: do not
 * use it to protect anything. rc4_init fills a caller-owned 256-byte table
 * from the key (a key length of 0 leaves the identity table); rc4_crypt
 * XORs data in place with a keystream that depends only on the table, so a
 * second call with the same table restores the data.
 */
#define IA_RC4_STATE_SIZE 256
IA_EXPORT void rc4_init(unsigned char *state, const unsigned char *key, uint64_t keyLen);
IA_EXPORT void rc4_crypt(const unsigned char *state, unsigned char *data, uint64_t len);

#ifdef __cplusplus
}
#endif

#endif
