#ifndef PLATFORM_SKF_BLOBS_H
#define PLATFORM_SKF_BLOBS_H

// Conversions between the device's records (values right-aligned in 64-byte
// fields) and the raw 32-byte values of the SM2 layer.

#include <cstdint>

#include "gm.h"
#include "skf.h"

namespace skfdev {

// Largest SM2 plaintext or cipher length accepted in a record.
constexpr ULONG kMaxCipherLen = 1u << 20;

// x || y of a public-key record: BitLen 256, zero high halves, a point of
// the curve; SAR_INVALIDPARAMERR otherwise.
ULONG read_public_blob(const ECCPUBLICKEYBLOB *blob, uint8_t pub[64]);
void write_public_blob(const uint8_t pub[64], ECCPUBLICKEYBLOB *blob);

// The parts of a ciphertext record whose CipherLen the caller has checked;
// SAR_INDATAERR when a coordinate does not fit 32 bytes.
ULONG read_cipher_blob(const ECCCIPHERBLOB *blob, gm::Sm2_cipher *out);
// Writes a ciphertext record; the caller's record has room for the cipher.
void write_cipher_blob(const gm::Sm2_cipher &c, ECCCIPHERBLOB *blob);

// Maps a decryption result to its code.
ULONG decrypt_code(gm::Decrypt_result r);

// A 64-byte field whose high 32 bytes are zero; its low 32 go to out.
bool read_field(const uint8_t field[64], uint8_t out[32]);
void write_field(const uint8_t value[32], uint8_t field[64]);

}  // namespace skfdev

#endif
