#ifndef IA_COMMON_IVE_H
#define IA_COMMON_IVE_H

// The IVE steps that the colour conversion and the Sobel figure share.

#include <cstdint>

namespace ia_ive {

// Polls HI_MPI_IVE_Query on an instant task until it reports finished. While
// the engine answers busy it sleeps 100 microseconds and logs busyFmt (a
// format taking fn and line) each time; there is no bound, because the
// engine may still write the task's buffers. 0 when the task finished; -1
// (logged for fn) when a query fails without finishing.
int query_until_done(int32_t handle, const char *fn, int line, const char *busyFmt);

}  // namespace ia_ive

#endif
