#ifndef CAMSEC_VOQ_ZUL_H
#define CAMSEC_VOQ_ZUL_H

/*
 * Camera security API (zul_*).
 *
 * Results: every int-returning function gives 0 on success, one of the
 * API's own codes below, or a result code of the security device library
 * (SAR_*, 0x0A000001 to 0x0A000032), passed through unchanged.
 *
 * Ownership: buffers that a function hands out through an unsigned char**
 * or char** parameter are allocated by the library; release them with
 * zul_free.
 */

#include "camsec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum zul_result {
    Load_SO = -1001,         /* the SKF library could not be loaded, or the configuration is unusable */
    Load_Func = -1002,       /* a required SKF function is missing from the library */
    RIGHT_KEY_FILE = -1003,  /* a device certificate file has read rights the user may not use */
    MALLOC_CERT = -1005,     /* a certificate buffer could not be allocated */
    GET_CERT_PUBKEY = -1006, /* the public key could not be taken from a certificate */
    MALLOC_HASH = -1008,     /* an allocation failed (digest copy, key blob, certificate object) */
    BASE64_ENCODE = -1010,   /* Base64 text came out shorter than the input */
    SIG_TO_BIGNUM = -1012,   /* r or s of a signature record could not be made a big number */
    SIG_DER_DECODE = -1013,  /* a DER signature could not be decoded, or no 70-to-72-byte one was made */
    NOT_INIT = -1015,        /* zul_init has not completed */
    NO_APPLICATION = -1016,  /* there is no application handle */
    PARAM_ERROR = -1019      /* a required argument is missing or out of range */
};

/*
 * Device bring-up. Loads the SKF library named by SKF_SO_PATH, connects the
 * first device it lists, authenticates to it (DEV_AUTH_KEY), opens the
 * application "app" and its container "con" (creating them on an empty
 * device with ADMIN_PIN and USER_PIN), logs the user in and reads the
 * container's signing public key (a device without one yet is no error).
 * Returns 0, or:
 *   Load_SO    the configuration is unusable (nothing is touched), or the
 *              library cannot be loaded;
 *   Load_Func  a required SKF function is missing;
 *   SAR_DEVICE_REMOVED  the library lists no device;
 *   the first failing device result (e.g. SAR_PIN_INCORRECT, SAR_PIN_LOCKED,
 *   SAR_FAIL for a wrong device-authentication key).
 * A failure leaves nothing open and the library not ready (functions that
 * need it return NOT_INIT). Called again while ready, it closes the earlier
 * session first. Not thread-safe: the firmware serialises all zul_* calls.
 */
CAMSEC_EXPORT int zul_init(void);

/* Closes container, application and device and unloads the SKF library.
 * 0, or NOT_INIT when zul_init has not completed. */
CAMSEC_EXPORT int zul_uninit(void);

/*
 * The functions below need a completed zul_init: before it they return
 * NOT_INIT without touching the device. A NULL output pointer, a negative
 * length or NULL data with a non-zero length gives PARAM_ERROR. The hDev
 * argument is not used: the device opened by zul_init is.
 */

/*
 * SM3 digest of len bytes made by the device, in a new buffer of *outLen
 * (32) bytes at *out. alg 1: the device first hashes the Z value of the
 * container's signing key with the default identity "1234567812345678", so
 * the digest is the one SM2 signs; any other alg: plain SM3. *out is NULL
 * on failure; MALLOC_HASH when the copy cannot be allocated.
 */
CAMSEC_EXPORT int zul_hash(void *hDev, int alg, char *data, int len, unsigned char **out,
                           unsigned int *outLen);

/* Software SM3 of ilen bytes into the 32 bytes at out; needs no device.
 * 0, or PARAM_ERROR. */
CAMSEC_EXPORT int zul_hashEx(unsigned char *input, int ilen, unsigned char *out);

/*
 * SM2 signature of len bytes with the container's signing key (SM3 with Z
 * and the default identity), as DER SEQUENCE { INTEGER r, INTEGER s } of 70
 * to 72 bytes in a new buffer at *der (zul_free). Signs again while the DER
 * comes out shorter; after 32 such rounds: SIG_DER_DECODE. *der is NULL on
 * failure. Device results (e.g. SAR_PIN_INCORRECT) are returned unchanged.
 */
CAMSEC_EXPORT int zul_p1Sign(void *hDev, char *data, int len, unsigned char **der,
                             unsigned int *derLen);
/* The same as zul_p1Sign. */
CAMSEC_EXPORT int zul_p1SignTokenSC(void *hDev, char *data, int len, unsigned char **der,
                                    unsigned int *derLen);

/* A new signing key pair in the container (the old one is replaced); its
 * public key becomes the one zul_hash and zul_p1Sign use. */
CAMSEC_EXPORT int zul_genKey(void);

/* The container's signing public key as 64 bytes X || Y at out (which holds
 * 64 bytes); *outLen = 64. */
CAMSEC_EXPORT int zul_exportPubKey(unsigned char *out, unsigned int *outLen);

/* Reads the container's encryption public key and writes it to the log. */
CAMSEC_EXPORT int zul_exportEncPubKey(void);

/*
 * n (0 to 512) random bytes from the device as standard Base64 text, no line
 * breaks, NUL-terminated, at b64, which holds 4 * ((n + 2) / 3) + 1 bytes;
 * *b64Len = text length. PARAM_ERROR for n above 512.
 */
CAMSEC_EXPORT int zul_random(void *hDev, unsigned int n, char *b64, int *b64Len);

/* Releases a buffer handed out by the library; NULL is ignored. */
CAMSEC_EXPORT void zul_free(void *p);

/* The library version, "1.0.11"; callable at any time. */
CAMSEC_EXPORT const char *zul_getVersion(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/*
 * Helpers with C++ linkage. The signature record is GM/T 0016's
 * ECCSIGNATUREBLOB (r and s, 64 bytes each, right-aligned).
 */
struct Struct_ECCSIGNATUREBLOB;

// Record -> DER SEQUENCE { INTEGER r, INTEGER s } in a new malloc buffer
// (zul_free). 0, SIG_TO_BIGNUM (-1012), MALLOC_HASH (-1008) or PARAM_ERROR.
CAMSEC_EXPORT int i2d_ECCSIGNATUREBLOB(Struct_ECCSIGNATUREBLOB *blob, unsigned char **der,
                                       unsigned int *len);
// DER -> record, r and s right-aligned in their 64-byte fields. Only minimal
// DER with nothing after it, r and s from 1 to 2^256 - 1; otherwise
// SIG_DER_DECODE (-1013) and the record is unchanged. PARAM_ERROR for NULL.
CAMSEC_EXPORT int d2i_ECCSIGNATUREBLOB(Struct_ECCSIGNATUREBLOB *blob, unsigned char *der,
                                       unsigned int len);

// SM3(Z || data) on hDev, with Z of g_stPubKey and the default identity
// computed by a first device digest over ENTL || ID || a || b || xG || yG ||
// X || Y: the same value as zul_hash with alg 1. alg is not used. The
// digest goes to a new buffer (zul_free).
// NOT_INIT before zul_init has completed; PARAM_ERROR for NULL outputs or
// NULL data with a non-zero length; MALLOC_HASH; device results.
CAMSEC_EXPORT int zul_hash_compute_z(void *hDev, unsigned int alg, const unsigned char *data,
                                     unsigned int len, unsigned char **out, unsigned int *outLen);

// Standard Base64 of inLen bytes into out (outSize bytes), NUL-terminated,
// *outLen = text length; withNewlines non-zero breaks lines every 64
// characters, each line ending in '\n'. 0, or -1 when an argument is NULL or
// the text and its NUL do not fit.
CAMSEC_EXPORT int Base64_encode(unsigned char *out, unsigned int outSize, unsigned int *outLen,
                                const unsigned char *in, unsigned int inLen, int withNewlines);
// Decodes len characters of standard Base64 (line breaks CR and LF
// anywhere are skipped; one or two '=' only at the end) into out, which
// must hold 3 * (len / 4) bytes. Returns the decoded length, or -1 for NULL
// arguments, len below 4, or text that is not Base64.
CAMSEC_EXPORT int Base64_decode(const char *in, int len, unsigned char *out);
#endif

#endif
