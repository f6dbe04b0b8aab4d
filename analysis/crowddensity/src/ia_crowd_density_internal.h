#ifndef IA_CROWD_DENSITY_INTERNAL_H
#define IA_CROWD_DENSITY_INTERNAL_H

// Library-internal parts of the density estimation: the handle and the
// conversion of one density map to bytes.

#include "ia_crowd_density.h"
#include "ia_platform_3519a.h"

struct IA_CROWDDENSITY_HANDLE_ST {
    IA_NNIE_MODEL_ST stModel;                  // the loaded network and its buffers
    IA_CROWDDENSITY_CREATE_PARAM_ST stParam;   // copy of the create parameters
    float *pfOutput;                           // segment 0's outputs as floats
};

// One density map of count values to bytes. A value v gives v x 255
// saturated to 0..255 (negative values and NaN give 0). The result is the
// number of people: the sum of the values (single precision) x 0.01,
// truncated; 0 when that is not positive, UINT32_MAX at most.
uint32_t ia_crowd_density_map(const float *values, uint32_t count, uint8_t *bytes);

#endif
