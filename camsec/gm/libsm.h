#ifndef CAMSEC_LIBSM_H
#define CAMSEC_LIBSM_H

/*
 * SM2 on the recommended 256-bit curve: curve and keys, signatures of a
 * ready digest, the signer's Z value, public-key encryption with C1C3C2
 * ciphertexts, the ANSI X9.63 KDF and the key-agreement point.
 *
 * Keys cross the voq_* functions as hex text (either case; ':' is skipped):
 * public keys as 04 || x || y, private keys as the scalar's bytes. Every
 * buffer handed to a caller is a malloc buffer released with free().
 */

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "camsec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DER signature of this curve: at most 72 bytes (SEQUENCE of two INTEGERs). */
#define SM2_MAX_SIG_DER_LEN 72

/* Largest DER SM_ENC that voq_sm2_do_encrypt_der writes for an n-byte
 * message (x, y of 33 bytes at most, 32-byte hash, n-byte cipher). */
#define SM2_MAX_ENC_DER_LEN(n) ((n) + 116)

/* Default signer identity (GM/T 0009), 16 bytes. */
#define SM2_DEFAULT_USER_ID "1234567812345678"

/* ---- curve, keys, signatures ------------------------------------------ */

/* A new group for the recommended curve on every call, the caller's to
 * change and free: a copy of the one the library builds once and shares.
 * NULL on failure. */
CAMSEC_EXPORT EC_GROUP *get_sm2_group_256(void);

/* A new key pair on the curve (private key in [1, n-2]); NULL on failure. */
CAMSEC_EXPORT EC_KEY *voq_sm2_gen_key(void);

/*
 * Signs the digest e with the key's private key d. sig must hold
 * SM2_MAX_SIG_DER_LEN bytes. With k and x1 both NULL a fresh k is drawn and
 * the signature is retried until its DER is 70 to 72 bytes long. With k
 * given (x1 = x of [k]G, computed when x1 is NULL) one attempt is made; it
 * fails when r or s is degenerate or the DER is shorter than 70 bytes.
 * Returns 1 and the DER length in *siglen, or 0 with *siglen = 0.
 * type is not used.
 */
CAMSEC_EXPORT int SM2_sign_ex(int type, const unsigned char *dgst, int dlen,
                              unsigned char *sig, int *siglen,
                              const BIGNUM *k, const BIGNUM *x1, EC_KEY *eckey);
CAMSEC_EXPORT int SM2_sign(int type, const unsigned char *dgst, int dlen,
                           unsigned char *sig, int *siglen, EC_KEY *eckey);

/* 1 valid, 0 not valid, -1 error or a DER signature that is not exactly one
 * minimal SEQUENCE of two INTEGERs. type is not used. */
CAMSEC_EXPORT int SM2_verify(int type, const unsigned char *dgst, int dlen,
                             const unsigned char *sig, int siglen, EC_KEY *eckey);
/* -1 when sig is NULL, else as SM2_verify. */
CAMSEC_EXPORT int SM2_verify2(int type, const unsigned char *dgst, int dlen,
                              const ECDSA_SIG *sig, EC_KEY *eckey);

/* ---- hex text ----------------------------------------------------------- */

/* Upper-case hex, NUL-ended; NULL for no bytes or a length of 0 or less. */
CAMSEC_EXPORT char *bin2hexstring(const unsigned char *bin, int len);
/* Bytes of a hex text (':' skipped, digits of either case); *len (when not
 * NULL) gets the byte count. NULL on NULL text, an odd number of digits or a
 * character that is not a hex digit. */
CAMSEC_EXPORT unsigned char *hexstring2bin(const char *hex, int *len);

/* ---- Z value and verification of a message ------------------------------ */

/* Z = SM3(ENTL || default ID || a || b || xG || yG || x || y) with every
 * number a 32-byte field. 0, or -1 on a NULL argument, text that is not hex
 * or a value of 2^256 or more. The last argument is not used. */
CAMSEC_EXPORT int voq_compute_z(const char *x, const char *y, unsigned char z[32], int unused);

/*
 * Verify SM3(Z || msg) against a signature, Z from the public key and the
 * default ID. 0 valid; -1 not valid, curve or key set-up failure; -2 BN_CTX;
 * -3 big numbers; -4 EC_KEY; -5 key not a curve point (or at infinity);
 * -6 missing argument.
 */
CAMSEC_EXPORT int _voq_sm2_do_verify(const char *pubkey, const unsigned char *msg, int len,
                                     const ECDSA_SIG *sig);
/* r and s in hex: -7 missing argument, -3 r or s not hex, else as above. */
CAMSEC_EXPORT int voq_sm2_do_verify(const char *pubkey, const unsigned char *msg, int len,
                                    const char *r, const char *s);
/* DER signature: -7 missing argument, -1 undecodable DER, else as above. */
CAMSEC_EXPORT int voq_sm2_do_verify_der(const char *pubkey, const unsigned char *msg, int len,
                                        const unsigned char *sig, int siglen);

/* ---- encryption and decryption ------------------------------------------ */

/*
 * C1 (65 bytes 04 || x1 || y1), C2 (len bytes) and C3 (32 bytes) of msg.
 * 0, or -1 curve, -2 BN_CTX, -3 big numbers, -5 key not a curve point (also
 * point allocation), -6 missing argument, -8 random number, -9 order,
 * -11 point multiplication, -12 length below 1, -13 allocation.
 */
CAMSEC_EXPORT int _voq_sm2_do_encrypt(const char *pubkey, const unsigned char *msg, int len,
                                      unsigned char *c1, unsigned char *c2, unsigned char *c3);
/*
 * DER SM_ENC {x, y, hash, cipher} of msg. When *out is NULL a buffer is
 * allocated (free() releases it); otherwise the DER is written at *out, which
 * must hold SM2_MAX_ENC_DER_LEN(len) bytes, and *out is moved past it (as
 * i2d does). *outlen gets the length. 0, or -1 (curve, encryption or DER
 * failure), -3 big numbers, -13 allocation.
 */
CAMSEC_EXPORT int voq_sm2_do_encrypt_der(const char *pubkey, const unsigned char *msg, int len,
                                         unsigned char **out, int *outlen);

/* Result of _voq_sm2_do_decrypt when the ciphertext does not decrypt (C3
 * differs, or the key stream is all zero). */
#define SM2_DECRYPT_ERR_MISMATCH (-16)

/*
 * Decrypts C2 (c2len bytes) into plain (c2len bytes), C1 and C3 in hex. The
 * plaintext is written only when C3 matches. 0, or -15 missing argument or
 * zero length, -1 curve, -2 BN_CTX, -3 big numbers (also a private key that
 * is not hex or lies outside [1, n-2], or C3 not hex), -5 C1 not hex or not
 * a curve point, -9 order, -11 point
 * multiplication, -12 negative length, -13 allocation,
 * -16 (SM2_DECRYPT_ERR_MISMATCH, also a C3 that is not 32 bytes).
 */
CAMSEC_EXPORT int _voq_sm2_do_decrypt(const char *privkey, unsigned char *plain,
                                      const char *c1, const unsigned char *c2, int c2len,
                                      const char *c3);
/* Decrypts a DER SM_ENC. *plain gets a new buffer of the plaintext plus one
 * NUL byte, *plainlen its length. 0, or -1 for every failure, leaving *plain
 * NULL. */
CAMSEC_EXPORT int voq_sm2_do_decrypt_der(const char *privkey, const unsigned char *der, int derlen,
                                         unsigned char **plain, int *plainlen);

/* ---- KDF and key agreement ---------------------------------------------- */

/* ANSI X9.63 KDF without SharedInfo: out = H(Z || 1) || H(Z || 2) ...
 * 1 success (at once for outlen <= 0), 0 failure or outlen above 255 digest
 * lengths. */
CAMSEC_EXPORT int x9_63_kdf(const EVP_MD *md, const unsigned char *z, int zlen, int outlen,
                            unsigned char *out);

/* U = [h * tA](PB + [x2']RB), tA = (dA + x1' * rA) mod n (SM2 key exchange,
 * w = bits(n)/2 - 1). A new point, or NULL when an input is missing, off the
 * curve or at infinity, or U is at infinity. */
CAMSEC_EXPORT EC_POINT *sm2_compute_key(const EC_POINT *rb, const EC_POINT *pb, const BIGNUM *ra,
                                        EC_KEY *eckey);
/* out = x9_63_kdf(SHA-256, xU || yU, outlen), xU and yU in minimal form.
 * 1 success, 0 failure. */
CAMSEC_EXPORT int SM2_DH_key(const EC_GROUP *group, const EC_POINT *rb, const EC_POINT *pb,
                             const BIGNUM *ra, EC_KEY *eckey, unsigned char *out, int outlen);

#ifdef __cplusplus
}
#endif

#endif
