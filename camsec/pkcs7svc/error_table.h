#ifndef CAMSEC_PKCS7SVC_ERROR_TABLE_H
#define CAMSEC_PKCS7SVC_ERROR_TABLE_H

// The code-to-text table behind CVOQMorvaneExErrorMessage, for the library's
// own use and its tests.

#include <cstddef>
#include <cstdint>

namespace MorvaneEx {
namespace errtext {

struct Row {
    uint32_t code;
    const char *text;
};

// Rows in ascending order of the code read as unsigned.
const Row *rows(size_t *count);

// The row's text, or the default text when the code has none.
const char *lookup(int code);

extern const char *const kDefaultText;

}  // namespace errtext
}  // namespace MorvaneEx

#endif
