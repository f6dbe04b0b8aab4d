#ifndef CAMSEC_LIBSM_INTERNAL_H
#define CAMSEC_LIBSM_INTERNAL_H

// Unexported pieces of the SM2 core shared by the GM layer and its tests.

#include <openssl/bn.h>
#include <openssl/ec.h>

extern "C" {

// GM/T 0003.2 verification of an ECDSA_SIG over digest e: 1 valid, 0 not
// valid, -1 missing key, group, public key or signature, or an arithmetic
// failure.
int sm2_verify_sig(const unsigned char *dgst, int dlen, const ECDSA_SIG *sig, EC_KEY *eckey);

}  // extern "C"

namespace gm {

// The recommended curve, built once per process and shared; read-only, so
// any number of threads may use it at once. NULL only when it cannot be
// built (no memory). Callers never free it.
const EC_GROUP *sm2_curve();

// A private scalar d of the recommended curve in [1, n-2] (1 + d must be
// invertible mod n for signing).
bool sm2_private_in_range(const BIGNUM *d);

// The one decoder for DER signatures: exactly one SEQUENCE of two INTEGERs
// in minimal DER, no trailing bytes. NULL otherwise.
ECDSA_SIG *sm2_sig_from_der(const unsigned char *der, int len);

// Z's input for the public key (x, y) and the default ID:
// ENTL || ID || a || b || xG || yG || x || y, every number a 32-byte field.
constexpr int kSm2ZInputLen = 2 + 16 + 6 * 32;
void sm2_z_input(const unsigned char x[32], const unsigned char y[32], unsigned char out[kSm2ZInputLen]);

// Encryption and decryption on any curve whose field fits 32 bytes, with a
// chosen k for encryption (NULL draws fresh ones; a given k makes one
// attempt and fails with -8 where a drawn one would be redrawn). Results as
// _voq_sm2_do_encrypt / _voq_sm2_do_decrypt. c1 is 65 bytes 04 || x || y.
int sm2_encrypt(const EC_GROUP *group, const EC_POINT *pub, const unsigned char *msg, int len,
                const BIGNUM *k, unsigned char *c1, unsigned char *c2, unsigned char *c3);
int sm2_decrypt(const EC_GROUP *group, const BIGNUM *priv, const unsigned char *c1, int c1len,
                const unsigned char *c2, int c2len, const unsigned char *c3, unsigned char *plain);

}  // namespace gm

#endif
