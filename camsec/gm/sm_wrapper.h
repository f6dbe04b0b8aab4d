#ifndef CAMSEC_SM_WRAPPER_H
#define CAMSEC_SM_WRAPPER_H

/*
 * Byte-oriented wrappers of the GM algorithms, called by the service library
 * and the camera API: file routines, the SM3 digest, SM2 sign and verify
 * streams that prefix the signer's Z, one-shot SM2 sign, verify, encrypt and
 * decrypt, key routines, and the SM4-ECB stream cipher with PKCS#7 padding
 * (sm4_ecb.cpp).
 *
 * Keys cross as bytes: public keys as the 65 octets 04 || x || y, private
 * keys as the scalar's big-endian bytes or as DER SM2_PRIVKEY; signatures as
 * DER (SEQUENCE of two INTEGERs, at most 72 bytes); ciphertexts as DER
 * SM_ENC.
 *
 * Results are 0 for success or one of the GM_ERR_* codes below. Every buffer
 * handed out through an unsigned char ** is a malloc buffer released with
 * free(), whatever allocator OpenSSL was given; such an output pointer must
 * hold NULL on entry (else GM_ERR_PARAM and nothing is allocated).
 */

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "camsec_export.h"
#include "sm3.h"
#include "sm4.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results ----------------------------------------------------------- */

enum {
    GM_ERR_GENERAL = -1,          /* general failure (signing, file routines) */
    GM_ERR_MALLOC = -2,           /* allocation or hex conversion failed */
    GM_ERR_PARAM = -3,            /* missing or bad argument, output pointer
                                     not NULL, room too small */
    GM_ERR_BN_NEW = -4,           /* big number from key octets failed */
    GM_ERR_BIN2BN = -5,           /* not returned */
    GM_ERR_GROUP = -6,            /* curve group could not be built */
    GM_ERR_ECKEY = -7,            /* not returned */
    GM_ERR_INTER = -8,            /* coordinates of the public point unreadable */
    GM_ERR_BN2POINT = -9,         /* public key octets are not a curve point */
    GM_ERR_COMPUTEZ = -10,        /* Z could not be computed */
    GM_ERR_VERIFY = -11,          /* signature not valid or not decodable */
    GM_ERR_ENCRYPT = -12,         /* SM2 encryption or decryption failed */
    GM_ERR_DECRYPT = -13,         /* not returned */
    GM_ERR_GENKEY = -14,          /* key generation failed */
    GM_ERR_INITCTX = -15,         /* not returned */
    GM_ERR_BUFFER_TOOSHORT = -16, /* signature room under EVP_SM2DoSignLen */
    GM_ERR_SM2PUBKEY = -101,      /* DER SM2_PUBKEY not decodable */
    GM_ERR_SM2PRIVKEY = -102,     /* DER SM2_PRIVKEY not decodable */
    GM_ERR_SM2CERT = -103,        /* certificate not decodable or without key */
    GM_ERR_SM2PRIVKEY_NEW = -104, /* not returned */
    GM_ERR_SM4_ENCRYPT = -201,    /* not returned */
    GM_ERR_SM4_DECRYPT = -202,    /* SM4-ECB: bad padding or ragged input */
    GM_ERR_PFX_PARSE = -304,          /* PFX DER not decodable */
    GM_ERR_PFX_CERT_DER = -309,       /* certificate DER not decodable */
    GM_ERR_PFX_ADD = -310,            /* certificate bag or its safe not added */
    GM_ERR_PFX_BAGS = -311,           /* key bag stack or its safe not made */
    GM_ERR_PFX_SAFEBAG = -314,        /* shrouded key bag not made */
    GM_ERR_PFX_AUTHSAFES = -315,      /* authenticated safes not readable */
    GM_ERR_PFX_KEY_DECRYPT = -316,    /* shrouded key not decryptable */
    GM_ERR_PFX_KEY_BAG = -317,        /* a bag of the plain safe is not a
                                         shrouded key bag, or there is none */
    GM_ERR_PFX_CERT_BAG = -318,       /* a bag of the encrypted safe is not an
                                         X.509 certificate bag, or there is none */
    GM_ERR_PFX_ENCRYPTED_DATA = -319, /* MAC or encrypted safe does not open
                                         with the password */
    GM_ERR_PFX_DATA = -320            /* plain safe not readable */
};

/* ---- file routines ------------------------------------------------------ */

/* Size of a file (stat), -1 when it cannot be read or exceeds INT_MAX. */
CAMSEC_EXPORT int EVP_GetFileSize(const char *path);
/* Writes len bytes to path (created or truncated, mode "w"): bytes written,
 * or -1. */
CAMSEC_EXPORT int EVP_SM2WriteFile(const char *path, const unsigned char *data, int len);
/* buf NULL: the file size, as EVP_GetFileSize. Otherwise reads up to len
 * bytes from the start of the file: bytes read, -1 when the file cannot be
 * opened or read, or len is negative. */
CAMSEC_EXPORT int EVP_ReadFileContent(const char *path, unsigned char *buf, int len);

/* ---- keys --------------------------------------------------------------- */

/* A new EC_KEY on the SM2 curve with the public point and, when priv is
 * given with privlen > 0, the private scalar (read as a number: leading zero
 * octets do not count; it must lie in [1, n-2]). NULL on failure. */
CAMSEC_EXPORT EC_KEY *EVP_BinKey2EcKey(const unsigned char *pub, int publen,
                                       const unsigned char *priv, int privlen);

/* New key pair as DER SM2_PRIVKEY {1, d in minimal form, x || y}. */
CAMSEC_EXPORT int EVP_SM2GenKey(unsigned char **out, int *outlen);

/* Splits a DER SM2_PRIVKEY: *pub = 04 || x || y (65 bytes; a key stored with
 * its trailing zero octets dropped is padded back to 64 with zeros), *priv =
 * the scalar's octets as stored. Both are handed out or neither; the private
 * copy held on the way is wiped. -3, -102 not decodable, -2 allocation. */
CAMSEC_EXPORT int EVP_SM2GetKeyFromPrivKey(const unsigned char *der, int derlen,
                                           unsigned char **pub, int *publen,
                                           unsigned char **priv, int *privlen);

/* The pub_key contents of a DER SM2_PUBKEY (an SM2 SubjectPublicKeyInfo
 * gives 04 || x || y). -3, -101 not decodable, -2 allocation. */
CAMSEC_EXPORT int EVP_SM2GetPublicKeyFromPubKey(const unsigned char *der, int derlen,
                                                unsigned char **out, int *outlen);

/* The contents of a DER certificate's SubjectPublicKeyInfo BIT STRING
 * (04 || x || y for SM2). -3, -103 not decodable, no key, or allocation. */
CAMSEC_EXPORT int EVP_SM2GetPublicKeyFromCert(const unsigned char *der, int derlen,
                                              unsigned char **out, int *outlen);

/* ---- SM3 digest ---------------------------------------------------------- */

/* 32. */
CAMSEC_EXPORT int EVP_SM3DigestLen(sm3_hash_context *ctx);
/* Zeroes the whole context and starts SM3. */
CAMSEC_EXPORT int EVP_SM3DigestInit(sm3_hash_context *ctx);
/* -3 for a NULL context, a negative length or NULL data with a length. */
CAMSEC_EXPORT int EVP_SM3DigestUpdate(sm3_hash_context *ctx, const unsigned char *data, int len);
/* Writes the 32-byte digest and *len = 32; -3 for a NULL argument. */
CAMSEC_EXPORT int EVP_SM3DigestFinal(sm3_hash_context *ctx, unsigned char *out, int *len);

/* ---- SM2 sign and verify streams ------------------------------------------ */

/* Sign or verify context; made by EVP_SM2_CTX_new, owned by the caller. */
typedef struct EVP_SM2_CTX_st {
    sm3_hash_context *sm3Ctx; /* SM3 of Z || message */
    EC_KEY *ecKey;            /* key installed by the last Init */
    BN_CTX *bnCtx;            /* used by the key set-up */
    int keySet;               /* nonzero once an Init has installed a key */
} EVP_SM2_CTX;

/* NULL when an allocation fails. */
CAMSEC_EXPORT EVP_SM2_CTX *EVP_SM2_CTX_new(void);
/* Accepts NULL. */
CAMSEC_EXPORT void EVP_SM2_CTX_free(EVP_SM2_CTX *ctx);

/* *len = the signature room a sign context needs (72); -3 before a key is
 * installed. */
CAMSEC_EXPORT int EVP_SM2DoSignLen(EVP_SM2_CTX *ctx, unsigned int *len);

/*
 * Installs the key (public octets, and the private scalar when priv is given
 * with privlen > 0) and starts SM3 over Z of that key and the default ID, so
 * that Final signs SM3(Z || M). Every Init replaces the context's key; a
 * failing Init leaves the context as it was. -3, -4 (also a scalar outside
 * [1, n-2]), -6, -8, -9, -10, -2.
 */
CAMSEC_EXPORT int EVP_SM2DoSignInit(EVP_SM2_CTX *ctx, const unsigned char *pub, int publen,
                                    const unsigned char *priv, int privlen);
/* -3 for a context without a key, a negative length or NULL data with a
 * length. */
CAMSEC_EXPORT int EVP_SM2DoSignUpdate(EVP_SM2_CTX *ctx, const unsigned char *data, int len);
/* Writes the DER signature (70 to 72 bytes; sig holds 72) and its length.
 * -3, -1 when signing fails (no private key). */
CAMSEC_EXPORT int EVP_SM2DoSignFinal(EVP_SM2_CTX *ctx, unsigned char *sig, int *siglen);

/* EVP_SM2DoSignInit without a private key. */
CAMSEC_EXPORT int EVP_SM2DoVerifyInit(EVP_SM2_CTX *ctx, const unsigned char *pub, int publen);
CAMSEC_EXPORT int EVP_SM2DoVerifyUpdate(EVP_SM2_CTX *ctx, const unsigned char *data, int len);
/* 0 when the DER signature is valid for SM3(Z || M); -11 when it is not or
 * is not exactly one minimal DER SEQUENCE of two INTEGERs; -3. */
CAMSEC_EXPORT int EVP_SM2DoVerifyFinal(EVP_SM2_CTX *ctx, const unsigned char *sig, int siglen);

/* ---- one-shot SM2 ----------------------------------------------------------- */

/* VerifyInit (its failure returned), Update with msg, Final with *siglen. */
CAMSEC_EXPORT int EVP_SM2DoVerify(EVP_SM2_CTX *ctx, const unsigned char *pub, int publen,
                                  const unsigned char *msg, int msglen,
                                  const unsigned char *sig, int *siglen);
/* Signs msg with a DER SM2_PRIVKEY; *siglen is the room in, the DER length
 * out. -3 missing argument (msglen 0 included), the key routine's code, -102
 * also for a scalar outside [1, n-2], SignInit's code, -16 room below 72,
 * -1. */
CAMSEC_EXPORT int EVP_SM2DoSign(EVP_SM2_CTX *ctx, const unsigned char *privder, int privderlen,
                                const unsigned char *msg, int msglen,
                                unsigned char *sig, int *siglen);
/* DER SM_ENC of msg under the public octets. -3, -2, -12 for any failure of
 * the encryption. */
CAMSEC_EXPORT int EVP_SM2DoEncrypt(const unsigned char *pub, int publen,
                                   const unsigned char *msg, int msglen,
                                   unsigned char **out, int *outlen);
/* Plaintext of a DER SM_ENC under the private scalar octets (*out holds one
 * NUL byte beyond *outlen). -3, -2, -12 for any failure of the decryption. */
CAMSEC_EXPORT int EVP_SM2DoDecrypt(const unsigned char *priv, int privlen,
                                   const unsigned char *der, int derlen,
                                   unsigned char **out, int *outlen);

/* Kept for callers that link it: checks nothing and returns 0. */
CAMSEC_EXPORT int X509_SM2Cert_verify(void);

/* ---- SM4-ECB stream with PKCS#7 padding --------------------------------------- */

/* Room that callers reserve for an EVP_SM4ECB_CTX. */
#define EVP_SM4ECB_CTX_RESERVED 216

/* Zeroed by its owner before Init; wiped by Final. */
typedef struct EVP_SM4ECB_CTX_st {
    sm4_key_context keySchedule;
    unsigned char partial[32]; /* input bytes that do not yet fill a block */
    unsigned char held[32];    /* last decrypted block, held back until Final */
    int partialLen;            /* bytes in partial */
    int blockSize;             /* 16 once initialised */
    int blockMask;             /* 15 once initialised */
    int heldValid;             /* nonzero when held holds a block */
} EVP_SM4ECB_CTX;

/*
 * Update and Final take the room of their output in *outlen and give back
 * the bytes produced. Input and output must not overlap. A context that has
 * not been initialised (or has been finished) is refused with -3.
 *
 * EncryptUpdate: room >= inlen + 16. DecryptUpdate: inlen > 0 and room >=
 * inlen + 32; the last whole block is held back (it is written to the output
 * behind the bytes counted, then kept) until Final strips the padding.
 * Finals need 16 bytes of room and wipe the context, also when the padding
 * is bad (-202: ragged input, nothing held, or a pad that is not 1..16
 * copies of its length).
 */
CAMSEC_EXPORT int EVP_SM4ECBEncryptInit(EVP_SM4ECB_CTX *ctx, const unsigned char *key);
CAMSEC_EXPORT int EVP_SM4ECBEncryptUpdate(EVP_SM4ECB_CTX *ctx, const unsigned char *in, int inlen,
                                          unsigned char *out, unsigned int *outlen);
CAMSEC_EXPORT int EVP_SM4ECBEncryptFinal(EVP_SM4ECB_CTX *ctx, unsigned char *out, unsigned int *outlen);
CAMSEC_EXPORT int EVP_SM4ECBDecryptInit(EVP_SM4ECB_CTX *ctx, const unsigned char *key);
CAMSEC_EXPORT int EVP_SM4ECBDecryptUpdate(EVP_SM4ECB_CTX *ctx, const unsigned char *in, unsigned int inlen,
                                          unsigned char *out, unsigned int *outlen);
CAMSEC_EXPORT int EVP_SM4ECBDecryptFinal(EVP_SM4ECB_CTX *ctx, unsigned char *out, int *outlen);

/*
 * One-shot forms: Init with key, Update, Final into the rest of the room;
 * *outlen is the room in and the total out. -3 for a missing argument, a
 * zero length, or room below inlen plus the block size the context holds
 * before Init (0 for a zeroed context); Update's and Final's own room rules
 * then apply. Once Init has run the context is wiped before the call
 * returns, whatever the result.
 */
CAMSEC_EXPORT int EVP_SM4ECBEncrypt(EVP_SM4ECB_CTX *ctx, const unsigned char *key,
                                    const unsigned char *in, unsigned int inlen,
                                    unsigned char *out, unsigned int *outlen);
CAMSEC_EXPORT int EVP_SM4ECBDecrypt(EVP_SM4ECB_CTX *ctx, const unsigned char *key,
                                    const unsigned char *in, unsigned int inlen,
                                    unsigned char *out, unsigned int *outlen);

/* ---- PKCS#12 PFX (pfx.cpp) ---------------------------------------------------- */

/*
 * The PFX layout written and read:
 *   safe 1: encrypted data (PKCS#12 PBE, SHA-1 and 40-bit RC2, 2048
 *           iterations) with one certificate bag;
 *   safe 2: plain data with one shrouded key bag: the key bytes as given (no
 *           PKCS#8 wrapping) under the PKCS#12 PBE with SHA-1 and three-key
 *           triple DES, 2048 iterations;
 *   MAC:    SHA-1, 2048 iterations.
 * Every salt is 8 random bytes; the password is a NUL-ended string.
 *
 * RC2 lives in OpenSSL 3's legacy module. Both functions work in a private
 * algorithm context with the default and legacy modules, made on first use
 * and freed when the library is unloaded; the process's default context is
 * left as it is. Without the legacy module Gen gives -310 and Parse of an
 * RC2-encrypted safe -319; a PFX under AES (OpenSSL 3's default) still
 * parses. -2 when the private context cannot be made.
 */

/* *pfx (NULL on entry) gets the DER PFX. -3 for a NULL argument or password,
 * a length not positive or *pfx not NULL; -309 certificate DER not
 * decodable; -310 certificate bag or safe; -314 shrouded key bag; -311 key
 * bag stack or safe; -1 the safes, the MAC or the encoding; -2 allocation. */
CAMSEC_EXPORT int EVP_GenPFXFromCertAndKey(const unsigned char *cert, int certlen,
                                           const unsigned char *key, int keylen,
                                           unsigned char **pfx, int *pfxlen,
                                           const char *password);

/*
 * *cert gets the certificate's DER and *key the decrypted key bytes; each
 * buffer holds one NUL byte beyond its length. Both outputs must hold NULL
 * on entry. The MAC, when there is one, is checked first. Safes other than
 * plain and encrypted data are skipped; of several certificate or key bags
 * the last one fills the output.
 * -3 arguments as for Gen; -304 PFX DER not decodable; -319 wrong password
 * or altered file (MAC), or an encrypted safe that does not open; -315
 * authenticated safes; -320 plain safe; -318 a bag of an encrypted safe that
 * is not a readable X.509 certificate bag, or no certificate at all; -317 a
 * bag of a plain safe that is not a shrouded key bag, or no key at all; -316
 * the key does not decrypt; -2 allocation. On failure both outputs are NULL
 * and nothing is left allocated; the decrypted key and temporaries are
 * wiped.
 */
CAMSEC_EXPORT int EVP_ParsePFXToCertAndKey(unsigned char **cert, int *certlen,
                                           unsigned char **key, int *keylen,
                                           const unsigned char *pfx, int pfxlen,
                                           const char *password);

#ifdef __cplusplus
}
#endif

#endif
