/*
 * Translates between the interface's records, whose numbers sit right-aligned in 64-byte fields,
 * and the bare 32-byte values that gm works on. Readers validate and report an SAR code, while
 * writers trust their caller. Both directions go through read_field and write_field, so the
 * padding rule lives in one place.
 */
#include "blobs.h"

#include <cstddef>
#include <cstring>

namespace skfdev {
namespace {

// The cipher runs past the record's one-byte Cipher field, so it is reached
// through a byte pointer rather than the array.
const uint8_t *cipher_bytes(const ECCCIPHERBLOB *b) {
    return reinterpret_cast<const uint8_t *>(b) + offsetof(ECCCIPHERBLOB, Cipher);
}

}  // namespace

// The high half is checked before the copy, so a refused field leaves out untouched.
bool read_field(const uint8_t field[64], uint8_t out[32]) {
    for (int i = 0; i < 32; ++i)
        if (field[i]) return false;
    std::memcpy(out, field + 32, 32);
    return true;
}

void write_field(const uint8_t value[32], uint8_t field[64]) {
    std::memset(field, 0, 32);
    std::memcpy(field + 32, value, 32);
}

// On failure pub may already hold X, so use it only after SAR_OK. The curve check comes last
// because it needs both coordinates.
ULONG read_public_blob(const ECCPUBLICKEYBLOB *blob, uint8_t pub[64]) {
    if (!blob || blob->BitLen != 256 || !read_field(blob->XCoordinate, pub) ||
        !read_field(blob->YCoordinate, pub + 32) || !gm::sm2_point_valid(pub))
        return SAR_INVALIDPARAMERR;
    return SAR_OK;
}

void write_public_blob(const uint8_t pub[64], ECCPUBLICKEYBLOB *blob) {
    blob->BitLen = 256;
    write_field(pub, blob->XCoordinate);
    write_field(pub + 32, blob->YCoordinate);
}

ULONG read_cipher_blob(const ECCCIPHERBLOB *blob, gm::Sm2_cipher *out) {
    if (!read_field(blob->XCoordinate, out->x) || !read_field(blob->YCoordinate, out->y))
        return SAR_INDATAERR;
    std::memcpy(out->hash, blob->HASH, 32);
    out->c2.assign(cipher_bytes(blob), cipher_bytes(blob) + blob->CipherLen);
    return SAR_OK;
}

void write_cipher_blob(const gm::Sm2_cipher &c, ECCCIPHERBLOB *blob) {
    write_field(c.x, blob->XCoordinate);
    write_field(c.y, blob->YCoordinate);
    std::memcpy(blob->HASH, c.hash, 32);
    blob->CipherLen = static_cast<ULONG>(c.c2.size());
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!c.c2.empty())
        std::memcpy(const_cast<uint8_t *>(cipher_bytes(blob)), c.c2.data(), c.c2.size());
}

ULONG decrypt_code(gm::Decrypt_result r) {
    switch (r) {
    case gm::Decrypt_result::ok: return SAR_OK;
    case gm::Decrypt_result::bad_point: return SAR_INDATAERR;
    case gm::Decrypt_result::bad_hash: break;
    }
    return SAR_HASHNOTEQUALERR;
}

}  // namespace skfdev
