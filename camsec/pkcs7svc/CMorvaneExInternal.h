#ifndef CAMSEC_CMORVANEEX_INTERNAL_H
#define CAMSEC_CMORVANEEX_INTERNAL_H

// Helpers shared by the sources of CMorvaneEx; not part of the interface.

#include <cstddef>
#include <new>
#include <utility>

#include <openssl/evp.h>

#include "CMorvaneEx.h"

namespace MorvaneEx {
namespace detail {

// Inserts a new stream record. A table insert that cannot allocate is
// MORVANE_ERR_MALLOC (no exception leaves the library).
template <class Map, class Value>
int tableInsert(Map &table, long long handle, Value &&value) noexcept {
    try {
        table.emplace(handle, std::forward<Value>(value));
    } catch (const std::bad_alloc &) {
        return MORVANE_ERR_MALLOC;
    }
    return MORVANE_OK;
}

// calloc(n) (n of 0 counts as 1), NULL on failure.
unsigned char *zeroedBuffer(size_t n);

// Trims a buffer to the n bytes in use; keeps the larger buffer when the
// allocator cannot trim. n of 0 keeps one byte.
unsigned char *trimBuffer(unsigned char *buf, size_t n);

// Hands out `buf` holding len bytes through out/outLen, or frees it when
// rc is a failure. Returns rc.
int handOut(int rc, unsigned char *buf, int len, unsigned char **out, int &outLen);

// "SM4-ECB" or "sm4-ecb", exactly.
bool isSm4EcbName(const char *name);

// OpenSSL's cipher `name` for a key of keyLen and an IV of ivLen bytes:
// unknown or AEAD MORVANE_ERR_SYMM_NAME, key shorter than the cipher's
// MORVANE_ERR_SYMM_KEY_LEN_WRONG, IV shorter MORVANE_ERR_SYMM_IV_LEN_WRONG.
int findCipher(const char *name, int keyLen, int ivLen, const EVP_CIPHER **cipher);

// The codes of one direction of the symmetric operations.
struct SymmDirection {
    bool encrypt;
    int dataNull;             // data NULL
    int dataLen;              // data length (or a stream's total) not positive
    InputLimit limit;         // input over the limit, or a piece beyond a stream's total
    int init, update, final;  // OpenSSL's cipher calls
};

constexpr SymmDirection kSymmEncrypt = {true,
                                        MORVANE_ERR_DATA_NULL,
                                        MORVANE_ERR_DATA_LEN,
                                        LIMIT_DATA,
                                        MORVANE_ERR_EVP_ENCRYPT_INIT,
                                        MORVANE_ERR_EVP_ENCRYPT_UPDATE,
                                        MORVANE_ERR_EVP_ENCRYPT_FINAL};
constexpr SymmDirection kSymmDecrypt = {false,
                                        MORVANE_ERR_SYMM_DATA_NULL,
                                        MORVANE_ERR_SYMM_DATA_LEN,
                                        LIMIT_CIPHERTEXT,
                                        MORVANE_ERR_EVP_DECRYPT_INIT,
                                        MORVANE_ERR_EVP_DECRYPT_UPDATE,
                                        MORVANE_ERR_EVP_DECRYPT_FINAL};

// Frees a symmetric stream record with its cipher context, key material
// wiped. Accepts NULL.
void releaseSymmStream(st_SymmEncryptDecrypt *rec);

}  // namespace detail
}  // namespace MorvaneEx

#endif
