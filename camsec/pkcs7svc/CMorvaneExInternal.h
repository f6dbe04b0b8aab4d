#ifndef CAMSEC_CMORVANEEX_INTERNAL_H
#define CAMSEC_CMORVANEEX_INTERNAL_H

// Helpers shared by the sources of CMorvaneEx; not part of the interface.

#include <cstddef>
#include <cstdlib>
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

// A zeroed malloc'd record of a stream with a new handle, which is written
// to `handle` at once. The clock's code, or MORVANE_ERR_MALLOC.
template <class Record>
int newRecord(CMorvaneEx &self, long long &handle, Record **rec) {
    *rec = nullptr;
    long long h = 0;
    const int rc = self.GetIndexByClock(h);
    if (rc != MORVANE_OK) return rc;
    handle = h;
    auto *r = static_cast<Record *>(std::calloc(1, sizeof(Record)));
    if (!r) return MORVANE_ERR_MALLOC;
    r->llHandle = h;
    *rec = r;
    return MORVANE_OK;
}

// Releases of the stream records, each with everything it holds (key
// material wiped). They accept NULL.
void releaseDigest(st_Digest &rec);
void releaseP1SignVerify(st_P1SignVerify *rec);
void releaseP7DetachVerify(st_P7DetachVerify *rec);
void releaseP7AttachVerify(st_P7AttachVerify *rec);
void releaseP7Envelope(st_P7Envelope *rec);

// Removes a record from its table and releases it.
template <class Table, class Release>
void closeRecord(Table &table, typename Table::iterator it, Release release) {
    auto rec = it->second;
    table.erase(it);
    release(rec);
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

// The cipher of a stream, run in pieces. cipherStart starts SM4-ECB (the
// GM layer's, in *sm4, which must be zeroed) when useSm4 is set, else
// OpenSSL's cipher `name` in a new *ctx (NULL on failure; XTS, which
// cannot be split, is MORVANE_ERR_SYMM_NAME); blockSize gets the block
// size. cipherUpdate (room: len + 2 blocks) and cipherFinal (room: 2
// blocks) work on whichever is set (ctx NULL: SM4-ECB); decryption holds
// the last block back until cipherFinal, which checks the padding.
int cipherStart(const SymmDirection &d, bool useSm4, const char *name, const unsigned char *key, int keyLen,
                const unsigned char *iv, int ivLen, EVP_CIPHER_CTX **ctx, EVP_SM4ECB_CTX *sm4, int *blockSize);
int cipherUpdate(const SymmDirection &d, EVP_CIPHER_CTX *ctx, EVP_SM4ECB_CTX *sm4, const unsigned char *in,
                 int len, unsigned char *out, size_t room, int *produced);
int cipherFinal(const SymmDirection &d, EVP_CIPHER_CTX *ctx, EVP_SM4ECB_CTX *sm4, unsigned char *out, int room,
                int *produced);

// Base64 text of carry || in (carry holds carryLen bytes, at most 2): the
// whole groups of 3 bytes, or with `last` everything, padded; the bytes
// left over (at most 2) go back into carry. Nothing to encode: *out NULL
// and outLen 0. MORVANE_ERR_MALLOC, MORVANE_ERR_EVP_ENCODE_BLOCK, or
// MORVANE_ERR_DATA_TOO_LONG for a text above INT_MAX.
int base64EncodeCarried(unsigned char *carry, int &carryLen, const unsigned char *in, size_t len, bool last,
                        unsigned char **out, int &outLen);

}  // namespace detail
}  // namespace MorvaneEx

#endif
