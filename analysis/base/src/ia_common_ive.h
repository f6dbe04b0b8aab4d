#ifndef IA_COMMON_IVE_H
#define IA_COMMON_IVE_H

// The IVE steps that the colour conversion and the Sobel figure share.

#include <cstdint>

#include "ia_base_type.h"
#include "mpp_platform.h"

namespace ia_ive {

// An IVE image of type over the image's planes (virtual and physical
// addresses), w x h, strides stride, uvStride, uvStride.
MPP_IVE_IMAGE_ST source_image(const IA_IMAGE_INFO_ST &img, uint32_t type, uint32_t w, uint32_t h);

// Polls HI_MPI_IVE_Query on an instant task until it reports finished. While
// the engine answers busy it sleeps 100 microseconds and logs busyFmt (a
// format taking fn and line) each time; there is no bound, because the
// engine may still write the task's buffers. 0 when the task finished; -1
// (logged for fn) when a query fails without finishing.
int query_until_done(int32_t handle, const char *fn, int line, const char *busyFmt);

}  // namespace ia_ive

#endif
