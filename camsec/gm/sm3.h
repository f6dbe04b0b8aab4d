#ifndef CAMSEC_SM3_H
#define CAMSEC_SM3_H

/* SM3 hash (GB/T 32905) and HMAC-SM3. */

#include <stdint.h>

#include "camsec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SM3_DIGEST_LENGTH 32
#define SM3_BLOCK_SIZE 64

/* Caller-owned context; 232 bytes on every target. */
typedef struct sm3_hash_context {
    uint32_t totalLow;           /* bytes hashed, low 32 bits */
    uint32_t totalHigh;          /* bytes hashed, high 32 bits */
    uint32_t digestState[8];     /* chaining value */
    unsigned char pendingBlock[64];
    unsigned char innerPad[64];  /* HMAC key ^ 0x36 */
    unsigned char outerPad[64];  /* HMAC key ^ 0x5C */
} sm3_hash_context;

CAMSEC_EXPORT void sm3_starts(sm3_hash_context *ctx);
/* A length of 0 or less does nothing. */
CAMSEC_EXPORT void sm3_update(sm3_hash_context *ctx, const unsigned char *input, int ilen);
CAMSEC_EXPORT void sm3_finish(sm3_hash_context *ctx, unsigned char output[32]);
/* One-shot digest; its context is wiped afterwards. */
CAMSEC_EXPORT void sm3(const unsigned char *input, int ilen, unsigned char output[32]);
/* Digest of a file: 0 ok, 1 cannot open (output untouched), 2 read error
 * (the digest of what was read is still written). */
CAMSEC_EXPORT int sm3_file(const char *path, unsigned char output[32]);

/* HMAC-SM3; keys longer than 64 bytes are hashed first. */
CAMSEC_EXPORT void sm3_hmac_starts(sm3_hash_context *ctx, const unsigned char *key, int keylen);
CAMSEC_EXPORT void sm3_hmac_update(sm3_hash_context *ctx, const unsigned char *input, int ilen);
CAMSEC_EXPORT void sm3_hmac_finish(sm3_hash_context *ctx, unsigned char output[32]);
CAMSEC_EXPORT void sm3_hmac(const unsigned char *key, int keylen,
                            const unsigned char *input, int ilen,
                            unsigned char output[32]);

#ifdef __cplusplus
}
#endif

#endif
