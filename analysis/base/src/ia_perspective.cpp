// Perspective transform: the least-squares homography of point pairs by a
// one-sided Jacobi SVD, the mapping of one point, and the warp of a
// quadrilateral of an NV21 frame into a planar RGB/BGR image.

#include <syslog.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ia_base_colorcvt.h"
#include "ia_enum.h"
#include "ia_log.h"
#include "ia_perspective.h"
#include "ia_perspective_internal.h"
#include "mpp_platform.h"

// Every failure goes to the sink and to syslog, each in its own format
// (both take the function name and line first).
#define IA_REPORT(logFmt, sysFmt, ...)                                 \
    do {                                                               \
        g_log(g_error, logFmt, __func__, __LINE__, ##__VA_ARGS__);     \
        syslog(LOG_EMERG, sysFmt, __func__, __LINE__, ##__VA_ARGS__);  \
    } while (0)

namespace {

constexpr int kUnknowns = 8;
constexpr double kSkipEps = 2.384185791015625e-07;  // 2^-22: rows already orthogonal
constexpr double kBetaEps = 1.192092896e-07;         // float epsilon
constexpr double kMinSingular = 1.1754943508222875e-38;  // smallest normal float
constexpr float kReplaceTol = 2.3841858e-05f;
constexpr double kBackSubEps = 4.440892098500626e-16;  // twice the double epsilon
constexpr int kMinSweeps = 30;

// A zero-filled rows x cols float matrix, or null (logged) when its size
// overflows or the allocation is refused.
float *IA_CreateMatrix(size_t rows, size_t cols) {
    size_t count = 0, bytes = 0;
    void *p = nullptr;
    if (!__builtin_mul_overflow(rows, cols, &count) && !__builtin_mul_overflow(count, sizeof(float), &bytes) &&
        bytes != 0)
        p = std::calloc(count, sizeof(float));
    if (p == nullptr) IA_REPORT("[%s|%d] malloc failed.\n", "[%s][%d]para err..\n");
    return static_cast<float *>(p);
}

int IA_Transpose(const float *src, int srcRow, int srcCol, float *dst, int dstRow, int dstCol) {
    if (src == nullptr || dst == nullptr || srcRow != dstCol || srcCol != dstRow) {
        IA_REPORT("[%s|%d]IA_Transpose err, SrcRow:%d, SrcCol:%d, DstRow:%d, DstCol:%d.\n",
                  "[%s][%d]IA_Transpose err, SrcRow:%d, SrcCol:%d, DstRow:%d, DstCol:%d.\n", srcRow, srcCol, dstRow,
                  dstCol);
        return -1;
    }
    for (int r = 0; r < srcRow; ++r)
        for (int c = 0; c < srcCol; ++c) dst[size_t(c) * dstCol + r] = src[size_t(r) * srcCol + c];
    return 0;
}

struct Work {
    float *U = nullptr, *A = nullptr, *b = nullptr, *x = nullptr, *At = nullptr, *V = nullptr;
    Work() = default;
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;
    ~Work() {
        for (float *p : {U, A, b, x, At, V}) std::free(p);
    }
    // The largest buffer first: an impossible size is refused before
    // anything else is made.
    bool make(size_t m) {
        return (U = IA_CreateMatrix(m, m)) && (A = IA_CreateMatrix(m, kUnknowns)) && (b = IA_CreateMatrix(m, 1)) &&
               (x = IA_CreateMatrix(kUnknowns, 1)) && (At = IA_CreateMatrix(kUnknowns, m)) &&
               (V = IA_CreateMatrix(kUnknowns, kUnknowns));
    }
};

double row_norm2(const float *r, size_t len) {
    double s = 0;
    for (size_t k = 0; k < len; ++k) s += double(r[k]) * r[k];
    return s;
}

// Rotates rows ri, rj by (c, s); returns the new squared norms.
void rotate(float *ri, float *rj, size_t len, double c, double s, double *ni, double *nj) {
    double a = 0, b = 0;
    for (size_t k = 0; k < len; ++k) {
        const float t0 = static_cast<float>(c * ri[k] + s * rj[k]);
        const float t1 = static_cast<float>(-s * ri[k] + c * rj[k]);
        ri[k] = t0;
        rj[k] = t1;
        a += double(t0) * t0;
        b += double(t1) * t1;
    }
    if (ni != nullptr) *ni = a;
    if (nj != nullptr) *nj = b;
}

// One-sided Jacobi over the kUnknowns rows of U (length m): afterwards the
// rows are orthogonal, W holds their squared norms and V the accumulated
// rotation.
void jacobi(float *U, size_t m, double *W, float *V) {
    for (int i = 0; i < kUnknowns; ++i) {
        W[i] = row_norm2(U + i * m, m);
        V[i * kUnknowns + i] = 1.0f;
    }
    const size_t sweeps = std::max<size_t>(m, kMinSweeps);
    for (size_t sweep = 0; sweep < sweeps; ++sweep) {
        bool changed = false;
        for (int i = 0; i < kUnknowns - 1; ++i) {
            for (int j = i + 1; j < kUnknowns; ++j) {
                float *ui = U + i * m, *uj = U + j * m;
                float p = 0.0f;
                for (size_t k = 0; k < m; ++k) p += ui[k] * uj[k];
                const double a = W[i], b = W[j];
                if (std::abs(double(p)) <= kSkipEps * std::sqrt(a * b)) continue;
                const double p2 = 2.0 * p, beta = a - b, gamma = std::hypot(beta, p2);
                double c, s;
                if (beta >= kBetaEps) {
                    c = std::sqrt((gamma + beta) / (2.0 * gamma));
                    s = p2 / (2.0 * gamma * c);
                } else {
                    s = std::sqrt((gamma - beta) * 0.5 / gamma);
                    c = p2 / (2.0 * gamma * s);
                }
                rotate(ui, uj, m, c, s, &W[i], &W[j]);
                rotate(V + i * kUnknowns, V + j * kUnknowns, kUnknowns, c, s, nullptr, nullptr);
                changed = true;
            }
        }
        if (!changed) break;
    }
}

void swap_rows(float *a, float *b, size_t len) {
    for (size_t k = 0; k < len; ++k) std::swap(a[k], b[k]);
}

// Singular values from the rows, in descending order (selection; ties keep
// the earlier row), with the rows of U and V moved alike.
void sort_singular(float *U, size_t m, double *W, float *V) {
    for (int i = 0; i < kUnknowns; ++i) W[i] = std::sqrt(row_norm2(U + i * m, m));
    for (int i = 0; i < kUnknowns - 1; ++i) {
        int best = i;
        for (int k = i + 1; k < kUnknowns; ++k)
            if (W[best] < W[k]) best = k;
        if (best == i) continue;
        std::swap(W[i], W[best]);
        swap_rows(U + i * m, U + best * m, m);
        swap_rows(V + i * kUnknowns, V + best * kUnknowns, kUnknowns);
    }
}

// Makes the rows of U unit vectors. A row without a usable singular value
// is replaced by a unit vector orthogonal to the rows before it (from a
// fixed pseudo-random start), so that U stays orthonormal.
void normalise_rows(float *U, size_t m, const double *W) {
    uint32_t state = 0x12345678u;
    for (int i = 0; i < kUnknowns; ++i) {
        float *ui = U + i * m;
        double sd = W[i];
        for (int attempt = 0; attempt < 100 && sd <= kMinSingular; ++attempt) {
            const float v0 = static_cast<float>(1.0 / double(m));
            for (size_t k = 0; k < m; ++k) {
                state = state * 1664525u + 1013904223u;
                ui[k] = (state & 0x100u) != 0 ? v0 : -v0;
            }
            for (int pass = 0; pass < 2; ++pass) {
                for (int j = 0; j < i; ++j) {
                    const float *uj = U + j * m;
                    double d = 0;
                    for (size_t k = 0; k < m; ++k) d += double(ui[k]) * uj[k];
                    float asum = 0.0f;
                    for (size_t k = 0; k < m; ++k) {
                        ui[k] = static_cast<float>(ui[k] - d * uj[k]);
                        asum += std::abs(ui[k]);
                    }
                    const float scale = asum > kReplaceTol ? 1.0f / asum : 0.0f;
                    for (size_t k = 0; k < m; ++k) ui[k] *= scale;
                }
            }
            sd = std::sqrt(row_norm2(ui, m));
        }
        const float scale = sd > kMinSingular ? static_cast<float>(1.0 / sd) : 0.0f;
        for (size_t k = 0; k < m; ++k) ui[k] *= scale;
    }
}

// x = sum over the usable singular values of (U_i . b / w_i) V_i: the
// least-squares solution of least norm.
void back_substitute(const float *U, size_t m, const double *W, const float *V, const float *b, float *x) {
    double thr = 0;
    for (int i = 0; i < kUnknowns; ++i) thr += W[i];
    thr *= kBackSubEps;
    double acc[kUnknowns] = {};
    for (int i = 0; i < kUnknowns; ++i) {
        // Rows replaced for lack of a singular value carry no solution.
        if (!(W[i] > thr) || !(W[i] > kMinSingular)) continue;
        double ub = 0;
        for (size_t k = 0; k < m; ++k) ub += double(U[i * m + k]) * b[k];
        const double coef = ub / W[i];
        for (int k = 0; k < kUnknowns; ++k) acc[k] += coef * V[i * kUnknowns + k];
    }
    for (int k = 0; k < kUnknowns; ++k) x[k] = static_cast<float>(acc[k]);
}

// Least-squares solution of the 2n x 8 system that maps from onto to.
int IA_Svd(const IA_POINT2F_ST *from, const IA_POINT2F_ST *to, int n, float sol[kUnknowns]) {
    if (n < kUnknowns / 2) {
        IA_REPORT("[%s|%d]The function can not solve under-determined linear systems.\n",
                  "[%s][%d]The function can not solve under-determined linear systems.\n");
        return -1;
    }
    const size_t m = 2 * static_cast<size_t>(n);
    Work w;
    if (!w.make(m)) return -1;
    for (int i = 0; i < n; ++i) {
        const float x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
        float *r0 = w.A + size_t(i) * kUnknowns, *r1 = w.A + (size_t(n) + i) * kUnknowns;
        r0[0] = x;
        r0[1] = y;
        r0[2] = 1.0f;
        r0[6] = -x * u;
        r0[7] = -y * u;
        r1[3] = x;
        r1[4] = y;
        r1[5] = 1.0f;
        r1[6] = -x * v;
        r1[7] = -y * v;
        w.b[i] = u;
        w.b[n + i] = v;
    }
    // m fits an int: a larger U could not have been made.
    const int rows = static_cast<int>(m);
    if (IA_Transpose(w.A, rows, kUnknowns, w.At, kUnknowns, rows) != 0) return -1;
    std::memcpy(w.U, w.At, sizeof(float) * kUnknowns * m);
    double W[kUnknowns];
    jacobi(w.U, m, W, w.V);
    sort_singular(w.U, m, W, w.V);
    normalise_rows(w.U, m, W);
    back_substitute(w.U, m, W, w.V, w.b, w.x);
    std::memcpy(sol, w.x, sizeof(float) * kUnknowns);
    return 0;
}

// Whether a coordinate converts to an int (finite, in range).
bool fits_int(float v) { return std::isfinite(v) && double(v) > -2147483649.0 && double(v) < 2147483648.0; }

uintptr_t shifted(uintptr_t plane, uint64_t off) { return plane != 0 ? plane + static_cast<uintptr_t>(off) : 0; }

}  // namespace

namespace ia_persp {

void warp_planes(const uint8_t *const src[3], uint32_t sw, uint32_t sh, uint32_t srcPitch, const float m[9],
                 uint8_t *const dst[3], uint32_t dw, uint32_t dh, uint32_t dstPitch) {
    constexpr int kOne = 2048;  // 11-bit weights
    const float xEnd = static_cast<float>(int64_t{sw} - 2), yEnd = static_cast<float>(int64_t{sh} - 2);
    for (uint32_t y = 0; y < dh; ++y) {
        const float fy = static_cast<float>(y);
        const float rowX = m[1] * fy + m[2], rowY = m[4] * fy + m[5], rowZ = m[7] * fy + m[8];
        uint8_t *out[3];
        for (int k = 0; k < 3; ++k) out[k] = dst[k] + size_t{y} * dstPitch;
        for (uint32_t x = 0; x < dw; ++x) {
            const float fx = static_cast<float>(x);
            const float inv = 1.0f / (m[6] * fx + rowZ);
            const float X = (m[0] * fx + rowX) * inv, Y = (m[3] * fx + rowY) * inv;
            // Not finite, or outside the part of the cut with a full 2x2
            // neighbourhood: 0.
            if (!(X >= 1.0f && X < xEnd && Y >= 1.0f && Y < yEnd)) {
                out[0][x] = out[1][x] = out[2][x] = 0;
                continue;
            }
            const int ix = static_cast<int>(X), iy = static_cast<int>(Y);
            const uint32_t ax = static_cast<uint32_t>((X - ix) * kOne), ay = static_cast<uint32_t>((Y - iy) * kOne);
            const uint32_t w00 = (kOne - ax) * (kOne - ay), w10 = ax * (kOne - ay), w01 = (kOne - ax) * ay,
                           w11 = ax * ay;
            const size_t o = size_t(iy) * srcPitch + size_t(ix);
            for (int k = 0; k < 3; ++k) {
                const uint8_t *p = src[k] + o;
                out[k][x] = static_cast<uint8_t>(
                    (p[0] * w00 + p[1] * w10 + p[srcPitch] * w01 + p[srcPitch + 1] * w11) >> 22);
            }
        }
    }
}

}  // namespace ia_persp

extern "C" int IA_GetPerspectiveTransform(const IA_POINT2F_ST *from, const IA_POINT2F_ST *to, int n, float *matrix) {
    if (from == nullptr || to == nullptr || matrix == nullptr) {
        IA_REPORT("[%s|%d]para err.\n", "[%s][%d]para err.\n");
        return -1;
    }
    float sol[kUnknowns];
    if (IA_Svd(from, to, n, sol) != 0) return -1;
    std::memcpy(matrix, sol, sizeof sol);
    matrix[8] = 1.0f;
    return 0;
}

extern "C" int IA_PerspectivePoint(const IA_POINT2F_ST *src, const float *matrix, IA_POINT2F_ST *dst) {
    if (src == nullptr || matrix == nullptr || dst == nullptr) {
        IA_REPORT("[%s|%d]para err.\n", "[%s][%d]para err.\n");
        return -1;
    }
    const float *m = matrix;
    const float d = m[6] * src->x + m[7] * src->y + m[8];
    const float X = (m[0] * src->x + m[1] * src->y + m[2]) / d;
    const float Y = (m[3] * src->x + m[4] * src->y + m[5]) / d;
    dst->x = X;
    dst->y = Y;
    return 0;
}

extern "C" int IA_perspective(const IA_PERSPECTIVE_SRC_ST *src, const IA_PERSPECTIVE_DST_ST *dst,
                              const IA_PLATFORM_ST *platform, float *matrix) {
    const IA_IMAGE_INFO_ST *si = src != nullptr ? src->pstImage : nullptr;
    const IA_IMAGE_INFO_ST *di = dst != nullptr ? dst->pstImage : nullptr;
    // The cut is read in place with the source's strides; the warp writes
    // every row of the destination's three planes.
    if (platform == nullptr || si == nullptr || di == nullptr ||
        (ia::color_space(*di) != IA_COLOR_SPACE_RGBP && ia::color_space(*di) != IA_COLOR_SPACE_BGRP) || di->addr.addr1 == 0 ||
        di->addr.addr2 == 0 || di->addr.addr3 == 0 || di->width == 0 || di->height == 0 || di->stride < di->width ||
        si->stride < si->width || si->uvStride < si->width) {
        IA_REPORT("[%s|%d] param is error!\n", "[%s][%d] param is error!\n");
        return -1;
    }
    const IA_POINT2F_ST *q = src->astPoint;
    for (int k = 0; k < 4; ++k) {
        if (!fits_int(q[k].x) || !fits_int(q[k].y)) {
            IA_REPORT("[%s|%d] wdt or hgt err!\n", "[%s][%d] param is error!\n");
            return -1;
        }
    }
    const int64_t left = static_cast<int32_t>(std::min(q[IA_QUAD_TOP_LEFT].x, q[IA_QUAD_BOTTOM_LEFT].x));
    const int64_t right = static_cast<int32_t>(std::max(q[IA_QUAD_TOP_RIGHT].x, q[IA_QUAD_BOTTOM_RIGHT].x));
    const int64_t top = static_cast<int32_t>(std::min(q[IA_QUAD_TOP_LEFT].y, q[IA_QUAD_TOP_RIGHT].y));
    const int64_t bottom = static_cast<int32_t>(std::max(q[IA_QUAD_BOTTOM_LEFT].y, q[IA_QUAD_BOTTOM_RIGHT].y));
    const int64_t w = right - left, h = bottom - top;
    const int64_t sw = si->width, sh = si->height;
    const uint64_t blockBytes = uint64_t{si->width} * si->height * 3;
    if (w < 1 || h < 1 || sw < w + 48 || blockBytes > UINT32_MAX) {
        IA_REPORT("[%s|%d] wdt or hgt err!\n", "[%s][%d] param is error!\n");
        return -1;
    }

    // The cut: the quadrilateral's box with a margin, 16-aligned columns and
    // even rows, inside the source.
    const int64_t cw = std::max<int64_t>(w / 16 * 16 + 48, 64);
    int64_t cx = left - 8;
    if (cx + cw > sw) cx = sw - cw;
    cx = cx < 0 ? 0 : cx / 16 * 16;
    const int64_t ch = std::max<int64_t>(h / 2 * 2 + 16, 64);
    int64_t cy = top - 8;
    if (cy + ch > sh) cy = sh - ch;
    cy = cy < 0 ? 0 : cy / 2 * 2;
    if (cx + cw > sw || cy + ch > sh) {
        IA_REPORT("[%s|%d]rect too large!\n", "[%s][%d]rect too large!\n");
        return -1;
    }

    IA_IMAGE_INFO_ST cut = *si;
    const uint64_t off1 = uint64_t(cx) + uint64_t{si->stride} * uint64_t(cy);
    const uint64_t off2 = uint64_t(cx) + uint64_t{si->uvStride} * uint64_t(cy / 2);
    cut.addr.addr1 = shifted(si->addr.addr1, off1);
    cut.addr.addr2 = shifted(si->addr.addr2, off2);
    cut.addrExt.addr1 = shifted(si->addrExt.addr1, off1);
    cut.addrExt.addr2 = shifted(si->addrExt.addr2, off2);
    cut.width = static_cast<uint32_t>(cw);
    cut.height = static_cast<uint32_t>(ch);

    uint64_t phy = 0;
    void *vir = nullptr;
    const int32_t status = HI_MPI_SYS_MmzAlloc(&phy, &vir, "similarity_img", nullptr, static_cast<uint32_t>(blockBytes));
    if (status != 0) {
        IA_REPORT("[%s|%d] HI_MPI_SYS_MmzAlloc failed. iStatus:%d\n", "[%s][%d]HI_MPI_SYS_MmzAlloc failed.iStatus:%d\n",
                  status);
        return -1;
    }
    const uint32_t planeBytes = static_cast<uint32_t>(cw * ch);
    IA_IMAGE_INFO_ST rgb{};
    rgb.colorSpace = ia::color_space(*di) == IA_COLOR_SPACE_RGBP ? IA_COLOR_SPACE_RGBP : IA_COLOR_SPACE_BGRP;
    rgb.channel = 3;
    rgb.width = cut.width;
    rgb.height = cut.height;
    rgb.stride = rgb.uvStride = cut.width;
    const uintptr_t v = reinterpret_cast<uintptr_t>(vir);
    rgb.addr = {v, v + planeBytes, v + 2 * uintptr_t{planeBytes}};
    rgb.addrExt = {static_cast<uintptr_t>(phy), static_cast<uintptr_t>(phy + planeBytes),
                   static_cast<uintptr_t>(phy + 2 * uint64_t{planeBytes})};

    int ret = ia_base_colorcvt(&cut, &rgb, platform);
    if (ret != 0) {
        IA_REPORT("[%s|%d] ia_base_colorcvt failed!\n", "[%s][%d]ia_base_colorcvt failed!\n");
        ret = -1;
    } else {
        IA_POINT2F_ST inCut[4];
        for (int k = 0; k < 4; ++k) inCut[k] = {q[k].x - float(cx), q[k].y - float(cy)};
        ret = IA_GetPerspectiveTransform(dst->astPoint, inCut, 4, matrix);
        if (ret != 0) {
            IA_REPORT("[%s|%d] IA_GetPerspectiveTransform failed!\n", "[%s][%d]IA_GetPerspectiveTransform failed!\n");
        } else {
            const uint8_t *const from[3] = {reinterpret_cast<const uint8_t *>(rgb.addr.addr1),
                                            reinterpret_cast<const uint8_t *>(rgb.addr.addr2),
                                            reinterpret_cast<const uint8_t *>(rgb.addr.addr3)};
            uint8_t *const to[3] = {reinterpret_cast<uint8_t *>(di->addr.addr1),
                                    reinterpret_cast<uint8_t *>(di->addr.addr2),
                                    reinterpret_cast<uint8_t *>(di->addr.addr3)};
            ia_persp::warp_planes(from, rgb.width, rgb.height, rgb.stride, matrix, to, di->width, di->height,
                                  di->stride);
        }
    }
    if (HI_MPI_SYS_MmzFree(phy, vir) != 0) {
        IA_REPORT("[%s|%d] HI_MPI_SYS_MmzFree failed.\n", "[%s][%d] HI_MPI_SYS_MmzFree failed.\n");
        ret = -1;
    }
    return ret;
}
