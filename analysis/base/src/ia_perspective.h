#ifndef IA_PERSPECTIVE_H
#define IA_PERSPECTIVE_H

/*
 * Perspective transform of the analysis base library (headcount only).
 *
 * A perspective matrix is nine floats m0..m8, row-major, m8 = 1: a point
 * (x, y) maps to ((m0 x + m1 y + m2) / d, (m3 x + m4 y + m5) / d) with
 * d = m6 x + m7 y + m8.
 *
 * IA_GetPerspectiveTransform fits the matrix that maps n >= 4 points onto
 * their partners by least squares (singular value decomposition; collinear
 * points give the minimum-norm solution). IA_PerspectivePoint maps one
 * point. IA_perspective cuts the quadrilateral of an NV21 source image
 * (with a margin), converts it to planar RGB/BGR (ia_base_colorcvt) and
 * warps it into the whole planar RGB/BGR destination image so that the
 * source corners land on the destination corners given; pixels whose
 * source falls outside the cut (or within 2 pixels of its right or bottom
 * edge, or on its column or row 0) are 0.
 *
 * Results are 0 on success and -1 on failure. Every failure is logged
 * through the base library's sink and to syslog at LOG_EMERG.
 */

#include "ia_base_type.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    float x;
    float y;
} IA_POINT2F_ST;

/* Corner order of a quadrilateral. */
#define IA_QUAD_TOP_LEFT 0
#define IA_QUAD_TOP_RIGHT 1
#define IA_QUAD_BOTTOM_LEFT 2
#define IA_QUAD_BOTTOM_RIGHT 3

/* The quadrilateral to cut out of the source image, in its pixels. */
typedef struct {
    IA_IMAGE_INFO_ST *pstImage;
    IA_POINT2F_ST astPoint[4]; /* top-left, top-right, bottom-left, bottom-right */
} IA_PERSPECTIVE_SRC_ST;

/* The destination image and where the source corners land in it. */
typedef struct {
    IA_IMAGE_INFO_ST *pstImage;
    IA_POINT2F_ST astPoint[4]; /* top-left, top-right, bottom-left, bottom-right */
} IA_PERSPECTIVE_DST_ST;

/* matrix receives nine floats; it is left untouched on failure. */
IA_EXPORT int IA_GetPerspectiveTransform(const IA_POINT2F_ST *from, const IA_POINT2F_ST *to, int n,
                                         float *matrix);

IA_EXPORT int IA_PerspectivePoint(const IA_POINT2F_ST *src, const float *matrix, IA_POINT2F_ST *dst);

/* platform is handed to ia_base_colorcvt. matrix receives the nine floats
 * used: destination pixel to pixel of the cut. */
IA_EXPORT int IA_perspective(const IA_PERSPECTIVE_SRC_ST *src, const IA_PERSPECTIVE_DST_ST *dst,
                             const IA_PLATFORM_ST *platform, float *matrix);

#ifdef __cplusplus
}
#endif

#endif
