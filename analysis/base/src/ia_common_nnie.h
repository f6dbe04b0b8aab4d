#ifndef IA_COMMON_NNIE_H
#define IA_COMMON_NNIE_H

// Library-internal parts of the NNIE model functions: the forward pass both
// detectors run, and the rows of the Q12 conversion.

#include "ia_platform_3519a.h"

// Where a caller's messages go: through g_log, or printed to standard output.
enum IA_NNIE_OUTPUT_E { IA_NNIE_OUT_LOG = 0, IA_NNIE_OUT_STDOUT = 1 };

// Longest wait for one forward pass, on the monotonic clock.
constexpr unsigned kIaNnieQueryBoundMs = 3000;

// One forward pass of segment 0 over its source blobs (their image count set
// by the caller) into its destination blobs, then the wait for it: 0 when the
// outputs are ready for the CPU (the destination blobs are invalidated), -1
// otherwise. Messages carry the caller's function name and line. A pass
// still busy at the bound fails; the model then takes no further pass until
// the engine has let it go.
int ia_nnie_forward(IA_NNIE_MODEL_ST *model, const char *func, int line, IA_NNIE_OUTPUT_E out);
#define IA_NNIE_FORWARD(model, out) ia_nnie_forward((model), __func__, __LINE__, (out))

// One row of the Q12 conversion: the plain reference and the SIMD form.
void ia_q12_row_c(const int32_t *src, float *dst, int n);
void ia_q12_row_simd(const int32_t *src, float *dst, int n);

#endif
