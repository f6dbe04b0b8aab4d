#ifndef CAMSEC_SM_WRAPPER_INTERNAL_H
#define CAMSEC_SM_WRAPPER_INTERNAL_H

// Unexported pieces of the GM wrappers shared with their tests.

#include <openssl/ec.h>

namespace gm {

// DER SM2_PRIVKEY {1, d in minimal form, x || y} of a key pair, as
// EVP_SM2GenKey hands it out (*out a new malloc buffer). 0, -14 when the key
// has no private scalar or public point on a 256-bit field, -2 allocation.
int sm2_privkey_der(const EC_KEY *key, unsigned char **out, int *outlen);

}  // namespace gm

#endif
