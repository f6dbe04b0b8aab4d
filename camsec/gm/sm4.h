#ifndef CAMSEC_SM4_H
#define CAMSEC_SM4_H

/* SM4 block cipher (GB/T 32907) in ECB and CBC modes. */

#include <stdint.h>

#include "camsec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SM4_ENCRYPT 1
#define SM4_DECRYPT 0
#define SM4_BLOCK_SIZE 16

/* Caller-owned key schedule; 132 bytes on every target. */
typedef struct sm4_key_context {
    int32_t modeFlag;       /* set to 1 by both key routines */
    uint32_t roundKeys[32]; /* rk0..rk31; reversed for decryption */
} sm4_key_context;

CAMSEC_EXPORT void sm4_setkey_enc(sm4_key_context *ctx, const unsigned char key[16]);
CAMSEC_EXPORT void sm4_setkey_dec(sm4_key_context *ctx, const unsigned char key[16]);

/*
 * Both modes work on whole 16-byte blocks. A length that is not a multiple of
 * 16 is processed as the next whole number of blocks, so input and output
 * must each hold length rounded up to 16 bytes. A length of 0 or less does
 * nothing.
 */

/* ECB; the schedule decides the direction, mode is ignored. In-place is fine. */
CAMSEC_EXPORT void sm4_crypt_ecb(sm4_key_context *ctx, int mode, int length,
                                 const unsigned char *input, unsigned char *output);
/* CBC; mode SM4_ENCRYPT (1) encrypts, any other value decrypts. iv holds the
 * last chaining value afterwards. In-place is fine. */
CAMSEC_EXPORT void sm4_crypt_cbc(sm4_key_context *ctx, int mode, int length,
                                 unsigned char iv[16],
                                 const unsigned char *input, unsigned char *output);

#ifdef __cplusplus
}
#endif

#endif
