#ifndef IA_BASE_CALDISTANCE_H
#define IA_BASE_CALDISTANCE_H

/*
 * Feature distances of the analysis base library. A feature vector is len
 * consecutive floats; a gallery is count vectors back to back (vector j at
 * float j x len); query vectors are laid out the same way. The kernels run
 * four float lanes at a time (NEON on the camera) and fold the lanes once
 * at the end of a vector; a len that is not a multiple of 4 ends with a
 * scalar tail.
 *
 * Results are 0 on success and -1 on failure unless stated. The ia_base_*
 * entry points need type 0, a non-zero len and a platform record whose
 * bytes_size is 24.
 */

#include "ia_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Best match of a top-N search (only N = 1 is served). */
typedef struct {
    uint32_t u32Index;  /* gallery index of the best vector */
    float f32Score;     /* its dot product with the query */
} IA_FFE_TOPN_ST;

/* a.b / sqrt((a.a)(b.b)); not a number for a zero vector. */
IA_EXPORT float IA_getCosDistance_neon(const float *a, const float *b, unsigned int len);

/* distance[q x galleryNum + j] = query q . gallery j (unit vectors assumed).
 * Either count 0 does nothing. */
IA_EXPORT int IA_getCosDistance_neonNormalize(const float *query, const float *gallery, unsigned int len,
                                              unsigned int queryNum, unsigned int galleryNum, float *distance);

/* The gallery vector with the largest dot product above 0.0 (ties keep the
 * lower index); index 0 and score 0.0 when none is above 0.0. topN must be
 * 1; otherwise -1 and the record is untouched. */
IA_EXPORT int IA_getCosDistance_neon_topN(const float *query, const float *gallery, unsigned int len,
                                          unsigned int galleryNum, unsigned int topN, IA_FFE_TOPN_ST *result);

/* pDistance[q x count + j] = cosine of query q and gallery j, for queryNum
 * queries (0 writes nothing). */
IA_EXPORT int ia_base_calDistance(const float *pCurEigenvector, const float *pEigenvectorGallery, float *pDistance,
                                  int type, unsigned int queryNum, unsigned int len, unsigned int count,
                                  const IA_PLATFORM_ST *platform);

/* IA_getCosDistance_neon_topN behind the entry point's checks. */
IA_EXPORT int ia_base_calDistance_TopN(const float *pCurEigenvector, const float *pBaseLibAddr, unsigned int count,
                                       int type, unsigned int len, unsigned int u32TopN,
                                       const IA_PLATFORM_ST *platform, IA_FFE_TOPN_ST *pstFfeTopN);

/* IA_getCosDistance_neonNormalize behind the entry point's checks; returns
 * the kernel's result. */
IA_EXPORT int ia_base_calDistanceNormalize(const float *pCurEigenvector, const float *pEigenvectorGallery,
                                           float *pDistance, int type, unsigned int queryNum, unsigned int len,
                                           unsigned int count, const IA_PLATFORM_ST *platform);

/* Scales the vector to unit length in place (sum of squares by fused
 * multiply-adds in element order). n 0 changes nothing; an all-zero vector
 * becomes not-a-number. */
IA_EXPORT void ia_base_featureNormalize(float *vec, unsigned int n);

#ifdef __cplusplus
}
#endif

#endif
