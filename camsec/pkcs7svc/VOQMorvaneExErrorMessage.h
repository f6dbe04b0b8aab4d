#ifndef CAMSEC_VOQ_MORVANEEX_ERROR_MESSAGE_H
#define CAMSEC_VOQ_MORVANEEX_ERROR_MESSAGE_H

// Texts of the service library's result codes (Chinese, UTF-8).

#include "MorvaneExErrorCodes.h"
#include "camsec_export.h"

class CAMSEC_EXPORT CVOQMorvaneExErrorMessage {
public:
    // Hands out a malloc'd, NUL-terminated copy of the text of `code` (the
    // default text for a code without one) and its length in bytes without
    // the NUL. textLen is set to 0 first; with text NULL nothing is
    // allocated and the result is 0. Returns 0, or MORVANE_ERR_MALLOC with
    // *text NULL. An unknown code is not a failure.
    static int GetErrorcodeMessage(int code, unsigned char **text, int &textLen);
};

#endif
