/* The interface headers are plain C: the analysis libraries include them
 * from C and C++ alike. */
#include "mpp_nnie_stream.h"
#include "mpp_platform.h"
#include "mpp_standin.h"

size_t mpp_header_c_sizes(void);

size_t mpp_header_c_sizes(void) {
    MPP_VGS_TASK_ST task = {0};
    MPP_NNIE_MODEL_ST model = {0};
    task.inFrame.pixelFormat = MPP_PIXEL_FORMAT_YVU_SEMIPLANAR_420;
    model.enRunMode = MPP_NNIE_RUN_MODE_CHIP;
    return sizeof task + sizeof model + sizeof(MPP_IVE_MAG_AND_ANG_CTRL_ST) + sizeof(MPP_BLOB_ST) +
           (size_t)task.inFrame.pixelFormat + (size_t)model.enRunMode +
           (size_t)(mpp_nnie_pattern_value(1, 2, 3, 4, 5) > 0) +
           (size_t)(mpp_nnie_stream_checksum((const uint8_t *)"x", 1) != 0);
}
