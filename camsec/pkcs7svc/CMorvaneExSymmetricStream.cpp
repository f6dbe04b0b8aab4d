// Symmetric encryption and decryption streams: a declared total, pieces
// counted against it, the library's SM4-ECB or OpenSSL's ciphers by name.

#include <climits>
#include <cstdlib>
#include <cstring>

#include <openssl/evp.h>

#include "CMorvaneEx.h"
#include "CMorvaneExInternal.h"

namespace MorvaneEx {

namespace {

using detail::kSymmDecrypt;
using detail::kSymmEncrypt;
using detail::SymmDirection;

// SM4 has a 128-bit key and a 128-bit block, so this one constant serves both as the shortest key
// accepted and as the block size reported to the stream.
constexpr int kSm4Block = 16;

using SymmTable = std::map<long long, st_SymmEncryptDecrypt *>;

// Starts the cipher of a new record.
int startCipher(const SymmDirection &d, st_SymmEncryptDecrypt *rec, const char *name,
                const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen) {
    // rec->bSM4 must be set before this call. Afterwards the choice lives in rec->cipherCtx alone:
    // null means SM4, and the update and final steps branch on that.
    return detail::cipherStart(d, rec->bSM4, name, key, keyLen, iv, ivLen, &rec->cipherCtx, &rec->sm4Ctx,
                               &rec->nBlockSize);
}

// Checks the arguments, obtains a handle, starts the cipher, settles the lengths and only then
// enters the record into the table. Until the insertion succeeds the record belongs to this
// function, so every failure after the allocation leaves through the single release below. d
// supplies the error codes and the direction, which lets both Init methods share the code.
int openStream(CMorvaneEx &self, const SymmDirection &d, long long &handle, const char *name,
               const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen, int totalLen) {
    if (!key) return MORVANE_ERR_SYMM_KEY_NULL;
    if (keyLen <= 0) return MORVANE_ERR_SYMM_KEY_LEN;
    if (!name) return MORVANE_ERR_SYMM_NAME_NULL;
    if (totalLen <= 0) return d.dataLen;
    long long h = 0;
    int rc = self.GetIndexByClock(h);
    if (rc != MORVANE_OK) return rc;
    // Zeroed memory leaves nBlockSize and nPaddedLen at 0 until they are computed; for decryption
    // nPaddedLen stays 0.
    auto *rec = static_cast<st_SymmEncryptDecrypt *>(std::calloc(1, sizeof(st_SymmEncryptDecrypt)));
    if (!rec) return MORVANE_ERR_MALLOC;
    rec->llHandle = h;
    rec->bSM4 = detail::isSm4EcbName(name);
    rec->nTotalLen = totalLen;
    // Counts down with each piece in updateStream, while nTotalLen keeps the declared value.
    rec->nRemainLen = totalLen;
    rec->bEncrypt = d.encrypt;

    rc = startCipher(d, rec, name, key, keyLen, iv, ivLen);
    if (rc == MORVANE_OK && d.encrypt) {
        // A stream cipher adds nothing; a block cipher pads to the next
        // whole block.
        const long long b = rec->nBlockSize;
        // With b = 16, a total of 20 gives (1 + 1) * 16 = 32, and a total of 32 gives 48, because
        // padding adds a whole block to data that is already aligned. The sum is done in long
        // long: a total of INT_MAX would give 2147483648, which the next test refuses.
        const long long padded = b == 1 ? totalLen : (totalLen / b + 1) * b;
        if (padded > INT_MAX)
            rc = MORVANE_ERR_DATA_TOO_LONG;
        else
            rec->nPaddedLen = static_cast<int>(padded);
    }
    // Padded ciphertext consists of whole blocks: with 16-byte blocks 32 passes and 40 is refused.
    // A block size of 1 accepts every total. rc has to be tested first, since after a failed start
    // nBlockSize is still 0 and the remainder would divide by zero.
    if (rc == MORVANE_OK && !d.encrypt && totalLen % rec->nBlockSize != 0)
        rc = MORVANE_ERR_SYMM_DATA_LEN_WRONG;
    if (rc == MORVANE_OK) rc = detail::tableInsert(self.m_SymmEncryptDecryptMap, h, rec);
    if (rc != MORVANE_OK) {
        detail::releaseSymmStream(rec);
        return rc;
    }
    // Written on success only; after an error the caller's variable keeps its old value.
    handle = h;
    return MORVANE_OK;
}

// The open stream of this direction, or end().
SymmTable::iterator findStream(SymmTable &table, long long handle, bool encrypt) {
    // Encryption and decryption streams share one table, so a handle used with the wrong direction
    // is treated just like an unknown one.
    auto it = table.find(handle);
    if (it != table.end() && it->second->bEncrypt != encrypt) return table.end();
    return it;
}

// The record is released before the erase, because the erase invalidates the iterator that leads
// to it. The handle is unknown from then on.
void closeStream(SymmTable &table, SymmTable::iterator it) {
    detail::releaseSymmStream(it->second);
    table.erase(it);
}

// Runs one piece through the cipher and hands out a buffer that the caller releases with free().
// Errors found before the lookup succeeds leave the stream open and usable; any failure after it
// closes the stream, so the handle cannot be used again.
int updateStream(SymmTable &table, const SymmDirection &d, long long handle, const unsigned char *data,
                 int dataLen, unsigned char **out, int &outLen, int *paddedLen) {
    if (!data) return d.dataNull;
    if (dataLen <= 0) return d.dataLen;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    outLen = 0;
    if (dataLen > d.limit.maxLen) return d.limit.code;
    auto it = findStream(table, handle, d.encrypt);
    if (it == table.end()) return MORVANE_ERR_NO_INDEX;
    st_SymmEncryptDecrypt *rec = it->second;
    // The pieces together may not exceed the declared total. With a total of 100, a first piece of
    // 60 leaves 40, and a second piece of 50 closes the stream.
    if (dataLen > rec->nRemainLen) {
        closeStream(table, it);
        return d.limit.code;
    }
    // Deducted before the cipher runs and never restored, which is sound because each later
    // failure closes the stream.
    rec->nRemainLen -= dataLen;
    if (paddedLen) *paddedLen = rec->nPaddedLen;

    // Decryption may write a held-back block in front of the piece.
    const size_t room =
        static_cast<size_t>(dataLen) + static_cast<size_t>(rec->nBlockSize) * (d.encrypt ? 1 : 2);
    // When encrypting, 15 bytes held back plus a piece of 17 yield 32 bytes, which fit the 17 + 16
    // = 33 allotted. When decrypting, the same piece gets 17 + 32 = 49.
    unsigned char *buf = detail::zeroedBuffer(room);
    if (!buf) {
        closeStream(table, it);
        return MORVANE_ERR_MALLOC;
    }
    int produced = 0;
    const int rc = detail::cipherUpdate(d, rec->cipherCtx, &rec->sm4Ctx, data, dataLen, buf, room, &produced);
    if (rc != MORVANE_OK) {
        std::free(buf);
        closeStream(table, it);
        return rc;
    }
    // A short piece may only fill the cipher's internal block. Encryption then succeeds with *out
    // null and outLen 0, whereas decryption hands out the buffer even with length 0, so the caller
    // must still free it.
    if (produced == 0 && d.encrypt) {
        std::free(buf);
        return MORVANE_OK;
    }
    *out = buf;
    outLen = produced;
    return MORVANE_OK;
}

int finishStream(SymmTable &table, const SymmDirection &d, SymmTable::iterator it, unsigned char **out,
                 int &outLen) {
    *out = nullptr;
    outLen = 0;
    st_SymmEncryptDecrypt *rec = it->second;
    // Only the table entry goes here; rec was fetched first and remains valid. The handle is spent
    // whatever the final step returns, so a failed Final cannot be repeated.
    table.erase(it);
    const int room = 2 * rec->nBlockSize;
    unsigned char *buf = detail::zeroedBuffer(static_cast<size_t>(room));
    int produced = 0;
    // Without a buffer the cipher step is skipped, but the record is still released below.
    const int rc = buf ? detail::cipherFinal(d, rec->cipherCtx, &rec->sm4Ctx, buf, room, &produced)
                       : MORVANE_ERR_MALLOC;
    detail::releaseSymmStream(rec);
    return detail::handOut(rc, buf, produced, out, outLen);
}

}  // namespace

namespace detail {

// Prepares either sm4 or a new OpenSSL context. On success a non-null *ctx belongs to the caller;
// on failure *ctx is null and *blockSize is untouched.
int cipherStart(const SymmDirection &d, bool useSm4, const char *name, const unsigned char *key, int keyLen,
                const unsigned char *iv, int ivLen, EVP_CIPHER_CTX **ctx, EVP_SM4ECB_CTX *sm4, int *blockSize) {
    *ctx = nullptr;
    if (useSm4) {
        // A longer key is accepted, and the init call is not told its length. The IV is not looked
        // at on this path.
        if (keyLen < kSm4Block) return MORVANE_ERR_SYMM_KEY_LEN_WRONG;
        const int g = d.encrypt ? EVP_SM4ECBEncryptInit(sm4, key) : EVP_SM4ECBDecryptInit(sm4, key);
        if (g != 0) return MorvaneGmErrorCode(g);
        *blockSize = kSm4Block;
        return MORVANE_OK;
    }
    // Every cipher on the OpenSSL path must come with an IV, whatever its mode.
    if (!iv) return MORVANE_ERR_SYMM_IV_NULL;
    if (ivLen <= 0) return MORVANE_ERR_SYMM_IV_LEN;
    const EVP_CIPHER *cipher = nullptr;
    int rc = findCipher(name, keyLen, ivLen, &cipher);
    if (rc != MORVANE_OK) return rc;
    // XTS treats every Update as a unit of its own: pieces would not join
    // into the one-shot's ciphertext.
    if (EVP_CIPHER_get_mode(cipher) == EVP_CIPH_XTS_MODE) return MORVANE_ERR_SYMM_NAME;
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    if (!c) return MORVANE_ERR_MALLOC;
    // The call takes no lengths: OpenSSL reads as many key and IV bytes as the cipher defines.
    // Padding stays at OpenSSL's default, on, which the padded length in openStream relies on.
    if (EVP_CipherInit_ex(c, cipher, nullptr, key, iv, d.encrypt ? 1 : 0) != 1) {
        // *ctx is still null here, so the caller's cleanup could not reach this context.
        EVP_CIPHER_CTX_free(c);
        return d.init;
    }
    *blockSize = EVP_CIPHER_CTX_get_block_size(c);
    *ctx = c;
    return MORVANE_OK;
}

int cipherUpdate(const SymmDirection &d, EVP_CIPHER_CTX *ctx, EVP_SM4ECB_CTX *sm4, const unsigned char *in,
                 int len, unsigned char *out, size_t room, int *produced) {
    *produced = 0;
    if (!ctx) {
        // Goes in as the room in out and comes back as the number of bytes written.
        unsigned n = static_cast<unsigned>(room);
        const int g = d.encrypt ? EVP_SM4ECBEncryptUpdate(sm4, in, len, out, &n)
                                : EVP_SM4ECBDecryptUpdate(sm4, in, static_cast<unsigned>(len), out, &n);
        if (g != 0) return MorvaneGmErrorCode(g);
        *produced = static_cast<int>(n);
        return MORVANE_OK;
    }
    int n = 0;
    // OpenSSL is not told the size of out, so the caller's allocation has to cover the held-back
    // data as well.
    if (EVP_CipherUpdate(ctx, out, &n, in, len) != 1) return d.update;
    *produced = n;
    return MORVANE_OK;
}

int cipherFinal(const SymmDirection &d, EVP_CIPHER_CTX *ctx, EVP_SM4ECB_CTX *sm4, unsigned char *out, int room,
                int *produced) {
    *produced = 0;
    if (!ctx) {
        int g;
        if (d.encrypt) {
            unsigned n = static_cast<unsigned>(room);
            g = EVP_SM4ECBEncryptFinal(sm4, out, &n);
            *produced = static_cast<int>(n);
        } else {
            *produced = room;
            g = EVP_SM4ECBDecryptFinal(sm4, out, produced);
        }
        // Both branches have already stored a value in *produced, for decryption even the room
        // itself, so it must be reset before an error is returned.
        if (g != 0) {
            *produced = 0;
            return MorvaneGmErrorCode(g);
        }
        return MORVANE_OK;
    }
    // When decrypting with padding, the last block comes out only here, and padding that does not
    // check out makes the call fail.
    if (EVP_CipherFinal_ex(ctx, out, produced) != 1) {
        *produced = 0;
        return d.final;
    }
    return MORVANE_OK;
}

}  // namespace detail

int CMorvaneEx::SymmetricEncryption_Init(long long &handle, const char *cipherName, const unsigned char *key,
                                         int keyLen, const unsigned char *iv, int ivLen, int totalLen) {
    return openStream(*this, kSymmEncrypt, handle, cipherName, key, keyLen, iv, ivLen, totalLen);
}

int CMorvaneEx::SymmetricEncryption_Update(long long handle, const unsigned char *data, int dataLen,
                                           unsigned char **out, int &outLen, int &paddedLen) {
    return updateStream(m_SymmEncryptDecryptMap, kSymmEncrypt, handle, data, dataLen, out, outLen,
                        &paddedLen);
}

// The handle is checked before out, the reverse of the decryption counterpart, so with both wrong
// the two report different codes. A null out leaves the stream open in either case.
int CMorvaneEx::SymmetricEncryption_Final(long long handle, unsigned char **out, int &outLen) {
    auto it = findStream(m_SymmEncryptDecryptMap, handle, true);
    if (it == m_SymmEncryptDecryptMap.end()) return MORVANE_ERR_NO_INDEX;
    if (!out) return MORVANE_ERR_OUT_NULL;
    return finishStream(m_SymmEncryptDecryptMap, kSymmEncrypt, it, out, outLen);
}

// totalLen counts ciphertext, padding included.
int CMorvaneEx::SymmetricDecryption_Init(long long &handle, const char *cipherName, const unsigned char *key,
                                         int keyLen, const unsigned char *iv, int ivLen, int totalLen) {
    return openStream(*this, kSymmDecrypt, handle, cipherName, key, keyLen, iv, ivLen, totalLen);
}

int CMorvaneEx::SymmetricDecryption_Update(long long handle, const unsigned char *data, int dataLen,
                                           unsigned char **out, int &outLen) {
    // No padded length is reported, as it is computed for encryption only.
    return updateStream(m_SymmEncryptDecryptMap, kSymmDecrypt, handle, data, dataLen, out, outLen, nullptr);
}

int CMorvaneEx::SymmetricDecryption_Final(long long handle, unsigned char **out, int &outLen) {
    if (!out) return MORVANE_ERR_OUT_NULL;
    auto it = findStream(m_SymmEncryptDecryptMap, handle, false);
    if (it == m_SymmEncryptDecryptMap.end()) return MORVANE_ERR_NO_INDEX;
    return finishStream(m_SymmEncryptDecryptMap, kSymmDecrypt, it, out, outLen);
}

}  // namespace MorvaneEx
