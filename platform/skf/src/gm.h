#ifndef PLATFORM_SKF_GM_H
#define PLATFORM_SKF_GM_H

// SM2, SM3 and SM4 for the device, all on OpenSSL 3's own implementations
// through EVP. Keys are kept as raw values (32-byte private scalar, 64-byte
// x || y public point) and turned into EVP keys per operation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace skfdev::gm {

struct Pkey_free {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Pkey_free>;

// An SM2 key from raw values; priv or pub may be NULL (not both). NULL when
// OpenSSL refuses the values (a point not on the curve, say).
Pkey sm2_key(const uint8_t *priv, const uint8_t *pub);
// A fresh key pair.
bool sm2_generate(uint8_t priv[32], uint8_t pub[64]);
// pub = priv x G; false for priv outside [1, n-2].
bool sm2_public_from_private(const uint8_t priv[32], uint8_t pub[64]);
// True when x || y is a point of the curve other than infinity.
bool sm2_point_valid(const uint8_t pub[64]);

// Signs the 32-byte value e as it stands (no hashing, no Z).
bool sm2_sign(EVP_PKEY *key, const uint8_t e[32], uint8_t r[32], uint8_t s[32]);
// 1 when (r, s) is a valid signature of e under pub, 0 when it is not.
int sm2_verify(const uint8_t pub[64], const uint8_t e[32], const uint8_t r[32],
               const uint8_t s[32]);

// SM2 ciphertext in parts: C1 = (x, y), C3 = hash, C2 = cipher.
struct Sm2_cipher {
    uint8_t x[32], y[32], hash[32];
    std::vector<uint8_t> c2;
};
bool sm2_encrypt(const uint8_t pub[64], const uint8_t *m, size_t n, Sm2_cipher *out);
enum class Decrypt_result { ok, bad_point, bad_hash };
// Decrypts with the private key; C3 is checked.
Decrypt_result sm2_decrypt(const uint8_t priv[32], const Sm2_cipher &in, std::vector<uint8_t> *m);

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA); idLen at most 8191.
bool sm2_z(const uint8_t pub[64], const uint8_t *id, size_t idLen, uint8_t z[32]);

// SM4-ECB without padding over n bytes (a multiple of 16).
bool sm4_ecb(bool encrypt, const uint8_t key[16], const uint8_t *in, size_t n, uint8_t *out);

bool random_bytes(uint8_t *out, size_t n);

// The order n of the curve, big-endian.
extern const uint8_t kOrder[32];

}  // namespace skfdev::gm

#endif
