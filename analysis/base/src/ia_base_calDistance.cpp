// Feature distances: cosine and dot-product tables, the best match of a
// query, and normalisation; the scalar reference of the NEON sums.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ia_base_calDistance.h"
#include "ia_base_calDistance_internal.h"
#include "ia_log.h"

namespace ia_feature {

namespace {

struct Lanes {
    float l[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    void add(const float *x, const float *y) {
        for (int k = 0; k < 4; ++k) l[k] = l[k] + x[k] * y[k];
    }
    float fold() const { return (l[0] + l[2]) + (l[1] + l[3]); }
};

}  // namespace

float dot_ref(const float *a, const float *b, uint32_t len) {
    Lanes ab;
    uint32_t i = 0;
    for (; i + 4 <= len; i += 4) ab.add(a + i, b + i);
    return dot_tail(ab.fold(), a, b, i, len);
}

Sums sums_ref(const float *a, const float *b, uint32_t len) {
    Lanes aa, ab, bb;
    uint32_t i = 0;
    for (; i + 4 <= len; i += 4) {
        aa.add(a + i, a + i);
        ab.add(a + i, b + i);
        bb.add(b + i, b + i);
    }
    return sums_tail(Sums{aa.fold(), ab.fold(), bb.fold()}, a, b, i, len);
}

}  // namespace ia_feature

using ia_feature::dot_neon;

namespace {

const char kHashLine[] = "#######################################################################.\n";

// The refusal of the table entry points, with the arguments named.
void log_table_params(const char *fn, int line, const float *query, const float *gallery, const float *distance,
                      int type, unsigned int len, unsigned int count, const IA_PLATFORM_ST *platform) {
    g_log(g_error, "[%s|%d] param is error.\n", fn, line);
    g_log(g_error, kHashLine);
    g_log(g_error, "pCurEigenvector = %p.\n", static_cast<const void *>(query));
    g_log(g_error, "pEigenvectorGallery = %p.\n", static_cast<const void *>(gallery));
    g_log(g_error, "pDistance = %p.\n", static_cast<const void *>(distance));
    g_log(g_error, "type = %d.\n", type);
    g_log(g_error, "len = %d.\n", static_cast<int>(len));
    g_log(g_error, "count = %d.\n", static_cast<int>(count));
    g_log(g_error, "platform = %p.\n", static_cast<const void *>(platform));
    if (platform != nullptr) g_log(g_error, "platform->bytes_size = %d.\n", static_cast<int>(platform->bytes_size));
    g_log(g_error, kHashLine);
}

bool table_params_ok(const float *query, const float *gallery, const float *distance, int type, unsigned int len,
                     unsigned int count, const IA_PLATFORM_ST *platform) {
    return query != nullptr && gallery != nullptr && distance != nullptr && platform != nullptr && type == 0 &&
           len != 0 && count != 0 && platform->bytes_size == sizeof(IA_PLATFORM_ST);
}

}  // namespace

extern "C" float IA_getCosDistance_neon(const float *a, const float *b, unsigned int len) {
    if (a == nullptr || b == nullptr) return NAN;
    const ia_feature::Sums s = ia_feature::sums_neon(a, b, len);
    return s.ab / std::sqrt(s.aa * s.bb);
}

extern "C" int IA_getCosDistance_neonNormalize(const float *query, const float *gallery, unsigned int len,
                                               unsigned int queryNum, unsigned int galleryNum, float *distance) {
    if (queryNum == 0 || galleryNum == 0) return 0;
    if (query == nullptr || gallery == nullptr || distance == nullptr) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        return -1;
    }
    for (unsigned int q = 0; q < queryNum; ++q) {
        const float *qv = query + size_t{q} * len;
        float *row = distance + size_t{q} * galleryNum;
        for (unsigned int j = 0; j < galleryNum; ++j) row[j] = dot_neon(qv, gallery + size_t{j} * len, len);
    }
    return 0;
}

extern "C" int IA_getCosDistance_neon_topN(const float *query, const float *gallery, unsigned int len,
                                           unsigned int galleryNum, unsigned int topN, IA_FFE_TOPN_ST *result) {
    if (topN != 1 || query == nullptr || result == nullptr || (gallery == nullptr && galleryNum != 0)) {
        g_log(g_error, "IA_getCosDistance_neon_topN. param err\n");
        return -1;
    }
    float best = 0.0f;
    uint32_t index = 0;
    for (unsigned int j = 0; j < galleryNum; ++j) {
        const float s = dot_neon(query, gallery + size_t{j} * len, len);
        if (s > best) {
            best = s;
            index = j;
        }
    }
    result->u32Index = index;
    result->f32Score = best;
    return 0;
}

extern "C" int ia_base_calDistance(const float *pCurEigenvector, const float *pEigenvectorGallery, float *pDistance,
                                   int type, unsigned int queryNum, unsigned int len, unsigned int count,
                                   const IA_PLATFORM_ST *platform) {
    if (!table_params_ok(pCurEigenvector, pEigenvectorGallery, pDistance, type, len, count, platform)) {
        log_table_params(__func__, __LINE__, pCurEigenvector, pEigenvectorGallery, pDistance, type, len, count,
                         platform);
        return -1;
    }
    for (unsigned int q = 0; q < queryNum; ++q) {
        const float *qv = pCurEigenvector + size_t{q} * len;
        float *row = pDistance + size_t{q} * count;
        for (unsigned int j = 0; j < count; ++j)
            row[j] = IA_getCosDistance_neon(qv, pEigenvectorGallery + size_t{j} * len, len);
    }
    return 0;
}

extern "C" int ia_base_calDistance_TopN(const float *pCurEigenvector, const float *pBaseLibAddr, unsigned int count,
                                        int type, unsigned int len, unsigned int u32TopN,
                                        const IA_PLATFORM_ST *platform, IA_FFE_TOPN_ST *pstFfeTopN) {
    if (pCurEigenvector == nullptr || pBaseLibAddr == nullptr || pstFfeTopN == nullptr || platform == nullptr ||
        type != 0 || len == 0 || u32TopN == 0 || platform->bytes_size != sizeof(IA_PLATFORM_ST)) {
        g_log(g_error, "[%s|%d] param is error.\n", __func__, __LINE__);
        g_log(g_error, kHashLine);
        g_log(g_error, "pCurEigenvector = %p.\n", static_cast<const void *>(pCurEigenvector));
        g_log(g_error, "pBaseLibAddr = %p.\n", static_cast<const void *>(pBaseLibAddr));
        g_log(g_error, "pstFfeTopN = %p.\n", static_cast<void *>(pstFfeTopN));
        g_log(g_error, "type = %d.\n", type);
        g_log(g_error, "len = %d.\n", static_cast<int>(len));
        g_log(g_error, "u32TopN = %d.\n", static_cast<int>(u32TopN));
        g_log(g_error, "platform = %p.\n", static_cast<const void *>(platform));
        if (platform != nullptr)
            g_log(g_error, "platform->bytes_size = %d.\n", static_cast<int>(platform->bytes_size));
        g_log(g_error, kHashLine);
        return -1;
    }
    const int ret = IA_getCosDistance_neon_topN(pCurEigenvector, pBaseLibAddr, len, count, u32TopN, pstFfeTopN);
    if (ret != 0) {
        g_log(g_error, "IA_getCosDistance_topN err,ret:%d\n", ret);
        return -1;
    }
    return 0;
}

extern "C" int ia_base_calDistanceNormalize(const float *pCurEigenvector, const float *pEigenvectorGallery,
                                            float *pDistance, int type, unsigned int queryNum, unsigned int len,
                                            unsigned int count, const IA_PLATFORM_ST *platform) {
    if (!table_params_ok(pCurEigenvector, pEigenvectorGallery, pDistance, type, len, count, platform)) {
        log_table_params(__func__, __LINE__, pCurEigenvector, pEigenvectorGallery, pDistance, type, len, count,
                         platform);
        return -1;
    }
    const int ret =
        IA_getCosDistance_neonNormalize(pCurEigenvector, pEigenvectorGallery, len, queryNum, count, pDistance);
    if (ret != 0) g_log(g_error, "[%s|%d]Get cosin distance failed(%d).\n", __func__, __LINE__, ret);
    return ret;
}

extern "C" void ia_base_featureNormalize(float *vec, unsigned int n) {
    if (vec == nullptr || n == 0) return;
    float s = 0.0f;
    for (unsigned int i = 0; i < n; ++i) s = std::fmaf(vec[i], vec[i], s);
    const float norm = std::sqrt(s);
    for (unsigned int i = 0; i < n; ++i) vec[i] /= norm;
}
