/*
 * Fills an IVE image descriptor from an image record and polls a submitted IVE task until the
 * engine stops answering busy; neither routine keeps state, so the caller owns the planes and the
 * handle throughout.
 */
#include "ia_common_ive.h"

#include <unistd.h>

#include "ia_log.h"
#include "mpp_platform.h"

namespace ia_ive {

MPP_IVE_IMAGE_ST source_image(const IA_IMAGE_INFO_ST &img, uint32_t type, uint32_t w, uint32_t h) {
    MPP_IVE_IMAGE_ST ive{};
    ive.type = type;
    ive.width = w;
    ive.height = h;
    ive.phyAddr[0] = img.addrExt.addr1;
    ive.phyAddr[1] = img.addrExt.addr2;
    ive.phyAddr[2] = img.addrExt.addr3;
    ive.virAddr[0] = img.addr.addr1;
    ive.virAddr[1] = img.addr.addr2;
    ive.virAddr[2] = img.addr.addr3;
    ive.stride[0] = img.stride;
    ive.stride[1] = ive.stride[2] = img.uvStride;
    return ive;
}

int query_until_done(int32_t handle, const char *fn, int line, const char *busyFmt) {
    int32_t finish = 0;
    int32_t rc;
    while ((rc = HI_MPI_IVE_Query(handle, &finish, 1)) == MPP_ERR_IVE_BUSY) {
        usleep(100);
        g_log(g_error, busyFmt, fn, line);
    }
    // A query that succeeds but leaves finish at 0 counts as failure too, logged with ret 0.
    if (rc != 0 || finish == 0) {
        g_log(g_error, "[%s|%d]HI_MPI_IVE_Query failed, ret:%x\n", fn, line, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

}  // namespace ia_ive
