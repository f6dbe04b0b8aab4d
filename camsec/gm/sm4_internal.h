#ifndef CAMSEC_SM4_INTERNAL_H
#define CAMSEC_SM4_INTERNAL_H

// Unexported SM4 routines shared with the tests and benchmarks.

#include "sm4.h"

namespace gm {

// ECB and CBC one block at a time: the reference for the four-block path of
// sm4_crypt_ecb and sm4_crypt_cbc, with the same arguments, length rounding
// and in-place rule.
void sm4_ecb_one_block(const sm4_key_context *ctx, int length, const unsigned char *input,
                       unsigned char *output);
void sm4_cbc_one_block(const sm4_key_context *ctx, int mode, int length, unsigned char iv[16],
                       const unsigned char *input, unsigned char *output);

}  // namespace gm

#endif
