#ifndef IA_BASE_CALDISTANCE_INTERNAL_H
#define IA_BASE_CALDISTANCE_INTERNAL_H

// Dot products of the feature kernels, for the kernels and their tests.

#include <cstdint>

namespace ia_feature {

struct Sums {
    float aa, ab, bb;
};

// Four-lane sums as the NEON kernels compute them: lane k accumulates the
// products of elements 4i + k (multiply, then add), the lanes fold as
// (l0 + l2) + (l1 + l3), and a ragged end adds its products one by one.
float dot_neon(const float *a, const float *b, uint32_t len);
Sums sums_neon(const float *a, const float *b, uint32_t len);

// The ragged end of both forms: the products of elements i..len-1 added
// one by one after the fold.
inline float dot_tail(float s, const float *a, const float *b, uint32_t i, uint32_t len) {
    for (; i < len; ++i) s += a[i] * b[i];
    return s;
}
inline Sums sums_tail(Sums s, const float *a, const float *b, uint32_t i, uint32_t len) {
    for (; i < len; ++i) {
        s.aa += a[i] * a[i];
        s.ab += a[i] * b[i];
        s.bb += b[i] * b[i];
    }
    return s;
}

// The same arithmetic in scalar code: the reference of the NEON forms.
float dot_ref(const float *a, const float *b, uint32_t len);
Sums sums_ref(const float *a, const float *b, uint32_t len);

}  // namespace ia_feature

#endif
