#include "ia_common_ive.h"

#include <unistd.h>

#include "ia_log.h"
#include "mpp_platform.h"

namespace ia_ive {

int query_until_done(int32_t handle, const char *fn, int line, const char *busyFmt) {
    int32_t finish = 0;
    int32_t rc;
    while ((rc = HI_MPI_IVE_Query(handle, &finish, 1)) == MPP_ERR_IVE_BUSY) {
        usleep(100);
        g_log(g_error, busyFmt, fn, line);
    }
    if (rc != 0 || finish == 0) {
        g_log(g_error, "[%s|%d]HI_MPI_IVE_Query failed, ret:%x\n", fn, line, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

}  // namespace ia_ive
