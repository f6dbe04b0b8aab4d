#ifndef IA_PLATFORM_3519A_H
#define IA_PLATFORM_3519A_H

/*
 * The chip's media interface (media memory, buffer pools, VGS scaler, IVE
 * and NNIE engines) as the base library calls it. The functions are
 * resolved from the host process; the libraries link no MPP library.
 */

#include "mpp_platform.h"

#endif
