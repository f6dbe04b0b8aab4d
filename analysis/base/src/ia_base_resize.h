#ifndef IA_BASE_RESIZE_H
#define IA_BASE_RESIZE_H

/*
 * Image resizing of the analysis base library.
 *
 * resize_bilinear scales one 8-bit plane of 1 to 4 interleaved channels by
 * bilinear interpolation with 4-bit weights; resize_bilinear_neon gives the
 * same bytes with NEON. The ia_base_resize* entry points take image
 * records: sources narrower or lower than 32 pixels are scaled on the CPU,
 * larger ones on the chip (VGS for NV21, colour space 7; IVE for Y-only and
 * planar RGB/BGR, colour spaces 0, 3, 4). The chip path needs
 * ia_base_resize_init first; it keeps one process-wide buffer pool, shared
 * by every user and released by the last ia_base_resize_deinit.
 *
 * Keep-aspect entries (ia_base_resize, ia_base_resize_batch) scale the
 * picture into the top-left of the destination and leave the rest of it
 * untouched, except on the IVE engine, which always stretches. The _nts
 * entries stretch to the whole destination.
 *
 * All functions return 0 on success and -1 on failure unless stated.
 */

#include "ia_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes in pixels, strides in bytes; channel is 1..4. */
IA_EXPORT int resize_bilinear(const unsigned char *src, int srcW, int srcH, int srcStride,
                              unsigned char *dst, int dstW, int dstH, int dstStride, int channel);
IA_EXPORT int resize_bilinear_neon(const unsigned char *src, int srcW, int srcH, int srcStride,
                                   unsigned char *dst, int dstW, int dstH, int dstStride, int channel);

/* The whole image on the CPU with NEON, stretched. headcount only. */
IA_EXPORT int ia_base_resize_cpu_neon(IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst,
                                      IA_PLATFORM_ST *platform);

/* Reference the chip-engine resize (the first call makes the pool with the
 * platform's block geometry) and drop the reference. */
IA_EXPORT int ia_base_resize_init(IA_PLATFORM_ST *platform);
IA_EXPORT int ia_base_resize_deinit(IA_PLATFORM_ST *platform);

IA_EXPORT int ia_base_resize(IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst, IA_PLATFORM_ST *platform);
IA_EXPORT int ia_base_resize_nts(IA_IMAGE_INFO_ST *src, IA_IMAGE_INFO_ST *dst, IA_PLATFORM_ST *platform);
/* n pairs src[i] -> dst[i]; n <= 0 does nothing. */
IA_EXPORT int ia_base_resize_batch(IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n,
                                   IA_PLATFORM_ST *platform);
IA_EXPORT int ia_base_resize_batch_nts(IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n,
                                       IA_PLATFORM_ST *platform);

/* Chip dispatch of 1..8 images by the first source's colour space. */
IA_EXPORT int resize_bilinear_3559a_batch(IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n,
                                          IA_PLATFORM_ST *platform, int keepAspect);
/* One VGS job; copyFlag 1 copies every source into a pool block first. */
IA_EXPORT int resize_bilinear_3559a_vgs_batch(IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n,
                                              int copyFlag, int keepAspect, IA_PLATFORM_ST *platform);
/* One IVE resize task (stretching). */
IA_EXPORT int resize_bilinear_3559a_ive_batch(IA_IMAGE_INFO_ST src[], IA_IMAGE_INFO_ST dst[], int n);

/* Adjusts a crop rectangle for the VGS: a rectangle scaled by more than 14
 * times in either direction gets a width (height) that is a multiple of 4,
 * kept inside the source. */
IA_EXPORT void ia_base_resize_vgs_preprocess(const IA_IMAGE_INFO_ST *src, const IA_IMAGE_INFO_ST *dst,
                                             const IA_RECT_ST *rect, IA_RECT_ST *out);

/* width rounded up to a multiple of align; 0 for align 0 or on overflow.
 * (The IVE images of the chip engines, CreateIveImage and DestroyIveImage,
 * are in ia_platform_3519a.h.) */
IA_EXPORT uint32_t CalcStride(uint32_t width, uint32_t align);

/* Process-wide state of the chip-engine resize: the pool id (-1: none), the
 * count of users, the lock of the count and pool, the lock of VGS jobs. */
IA_EXPORT extern uint32_t gSrcVBHandle;
IA_EXPORT extern int gInitFlag;
IA_EXPORT extern pthread_mutex_t pInitFlagMutexLock;
IA_EXPORT extern pthread_mutex_t pMutexLock;

#ifdef __cplusplus
}
#endif

#endif
