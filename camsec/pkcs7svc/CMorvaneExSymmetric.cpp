// One-shot symmetric encryption and decryption (the library's SM4-ECB or
// OpenSSL's ciphers by name) and random numbers.

#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "CMorvaneEx.h"
#include "CMorvaneExInternal.h"

namespace MorvaneEx {

namespace detail {

bool isSm4EcbName(const char *name) {
    return name && (std::strcmp(name, "SM4-ECB") == 0 || std::strcmp(name, "sm4-ecb") == 0);
}

int findCipher(const char *name, int keyLen, int ivLen, const EVP_CIPHER **cipher) {
    const EVP_CIPHER *c = EVP_get_cipherbyname(name);
    // An AEAD cipher's output is useless without its tag, which no caller
    // receives.
    if (!c || (EVP_CIPHER_get_flags(c) & EVP_CIPH_FLAG_AEAD_CIPHER)) return MORVANE_ERR_SYMM_NAME;
    if (keyLen < EVP_CIPHER_get_key_length(c)) return MORVANE_ERR_SYMM_KEY_LEN_WRONG;
    if (ivLen < EVP_CIPHER_get_iv_length(c)) return MORVANE_ERR_SYMM_IV_LEN_WRONG;
    *cipher = c;
    return MORVANE_OK;
}

}  // namespace detail

namespace {

using detail::kSymmDecrypt;
using detail::kSymmEncrypt;
using detail::SymmDirection;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

int checkData(const SymmDirection &d, const unsigned char *data, int dataLen, unsigned char **out,
              int &outLen) {
    if (!data) return d.dataNull;
    if (dataLen <= 0) return d.dataLen;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    outLen = 0;
    if (dataLen > d.limit.maxLen) return d.limit.code;
    return MORVANE_OK;
}

// Hands out `buf` trimmed to len bytes, or frees it on failure.
int handOutTrimmed(int rc, unsigned char *buf, size_t len, unsigned char **out, int &outLen) {
    if (rc == MORVANE_OK) buf = detail::trimBuffer(buf, len);
    return detail::handOut(rc, buf, static_cast<int>(len), out, outLen);
}

// SM4-ECB over the whole input. Decryption without `checkPadding` gives
// every whole block, the padded last one included.
int sm4Once(const SymmDirection &d, const unsigned char *key, int keyLen, const unsigned char *data,
            int dataLen, unsigned char **out, int &outLen, bool checkPadding) {
    if (!key) return MORVANE_ERR_SYMM_KEY_NULL;
    if (keyLen < 16) return MORVANE_ERR_SYMM_KEY_LEN_WRONG;
    int rc = checkData(d, data, dataLen, out, outLen);
    if (rc != MORVANE_OK) return rc;

    // The decrypting Update needs dataLen + 32 bytes of room.
    const unsigned room = static_cast<unsigned>(dataLen) + 32;
    unsigned char *buf = detail::zeroedBuffer(room);
    if (!buf) return MORVANE_ERR_MALLOC;
    EVP_SM4ECB_CTX ctx;
    std::memset(&ctx, 0, sizeof ctx);
    unsigned produced = room;
    unsigned last = 0;
    int g = d.encrypt ? EVP_SM4ECBEncryptInit(&ctx, key) : EVP_SM4ECBDecryptInit(&ctx, key);
    if (g == 0 && d.encrypt) {
        g = EVP_SM4ECBEncryptUpdate(&ctx, data, dataLen, buf, &produced);
        last = room - produced;
        if (g == 0) g = EVP_SM4ECBEncryptFinal(&ctx, buf + produced, &last);
    } else if (g == 0) {
        g = EVP_SM4ECBDecryptUpdate(&ctx, data, static_cast<unsigned>(dataLen), buf, &produced);
        if (g == 0 && checkPadding) {
            int rest = static_cast<int>(room - produced);
            g = EVP_SM4ECBDecryptFinal(&ctx, buf + produced, &rest);
            last = static_cast<unsigned>(rest);
        } else if (g == 0 && ctx.heldValid) {
            // The block held back for Final already sits behind the bytes
            // counted.
            last = 16;
        }
    }
    OPENSSL_cleanse(&ctx, sizeof ctx);
    if (g != 0) rc = MorvaneGmErrorCode(g);
    return handOutTrimmed(rc, buf, static_cast<size_t>(produced) + last, out, outLen);
}

// OpenSSL's cipher `name` over the whole input.
int evpOnce(const SymmDirection &d, const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen,
            const char *name, const unsigned char *data, int dataLen, unsigned char **out, int &outLen) {
    if (!key) return MORVANE_ERR_SYMM_KEY_NULL;
    if (keyLen <= 0) return MORVANE_ERR_SYMM_KEY_LEN;
    if (!name) return MORVANE_ERR_SYMM_NAME_NULL;
    int rc = checkData(d, data, dataLen, out, outLen);
    if (rc != MORVANE_OK) return rc;

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return MORVANE_ERR_MALLOC;
    const EVP_CIPHER *cipher = nullptr;
    rc = detail::findCipher(name, keyLen, ivLen, &cipher);
    if (rc != MORVANE_OK) return rc;
    if (!iv && EVP_CIPHER_get_iv_length(cipher) > 0) return MORVANE_ERR_SYMM_IV_NULL;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, d.encrypt ? 1 : 0) != 1) return d.init;

    const int block = EVP_CIPHER_CTX_get_block_size(ctx.get());
    unsigned char *buf = detail::zeroedBuffer(static_cast<size_t>(dataLen) + static_cast<size_t>(block));
    if (!buf) return MORVANE_ERR_MALLOC;
    int produced = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), buf, &produced, data, dataLen) != 1)
        rc = d.update;
    else if (EVP_CipherFinal_ex(ctx.get(), buf + produced, &last) != 1)
        rc = d.final;
    return handOutTrimmed(rc, buf, static_cast<size_t>(produced) + static_cast<size_t>(last), out, outLen);
}

// SymmetricEncryption and SymmetricDecryption after their argument checks.
int symmetricOnce(CMorvaneEx &self, const SymmDirection &d, const unsigned char *key, int keyLen,
                  const unsigned char *iv, int ivLen, const char *name, const unsigned char *data,
                  int dataLen, int nFlag, unsigned char **out, int &outLen) {
    unsigned char *input = nullptr;
    int inputLen = 0;
    bool decoded = false;
    int rc = self.doInDataBase64Decode(nFlag, data, dataLen, &input, inputLen, decoded);
    if (rc != MORVANE_OK) return rc;

    unsigned char *result = nullptr;
    int resultLen = 0;
    if (detail::isSm4EcbName(name)) {
        rc = d.encrypt ? self.GMSymmetricEncryption(key, keyLen, input, inputLen, &result, resultLen)
                       : self.GMSymmetricDecryption(key, keyLen, input, inputLen, &result, resultLen, true);
    } else if (!iv) {
        rc = MORVANE_ERR_SYMM_IV_NULL;
    } else if (ivLen <= 0) {
        rc = MORVANE_ERR_SYMM_IV_LEN;
    } else {
        rc = d.encrypt ? self.NO_GMSymmetricEncryption(key, keyLen, iv, ivLen, name, input, inputLen, &result,
                                                       resultLen)
                       : self.NO_GMSymmetricDecryption(key, keyLen, iv, ivLen, name, input, inputLen, &result,
                                                       resultLen);
    }
    // Raw output: the result itself is handed over. Base64 output: a new
    // text, and the decoded input and the result are freed.
    if (rc == MORVANE_OK) rc = self.doInDataBase64Encode(decoded, result, resultLen, out, outLen, false);
    if (decoded || rc != MORVANE_OK) std::free(result);
    if (decoded) std::free(input);
    return rc;
}

int checkOnce(FlagOperation op, const SymmDirection &d, const unsigned char *key, int keyLen,
              const char *name, const unsigned char *data, int dataLen, int nFlag, unsigned char **out,
              int &outLen) {
    if (!key) return MORVANE_ERR_SYMM_KEY_NULL;
    if (keyLen <= 0) return MORVANE_ERR_SYMM_KEY_LEN;
    if (!name) return MORVANE_ERR_SYMM_NAME_NULL;
    if (!data) return d.dataNull;
    if (dataLen <= 0) return d.dataLen;
    if (!FlagsAccepted(op, nFlag)) return MORVANE_ERR_FLAG;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    outLen = 0;
    if (dataLen > d.limit.maxLen) return d.limit.code;
    return MORVANE_OK;
}

}  // namespace

int CMorvaneEx::SymmetricEncryption(const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen,
                                    const char *cipherName, const unsigned char *data, int dataLen, int nFlag,
                                    unsigned char **out, int &outLen) {
    const int rc = checkOnce(FLAGOP_SYMMETRIC_ENCRYPTION, kSymmEncrypt, key, keyLen, cipherName, data,
                             dataLen, nFlag, out, outLen);
    if (rc != MORVANE_OK) return rc;
    return symmetricOnce(*this, kSymmEncrypt, key, keyLen, iv, ivLen, cipherName, data, dataLen, nFlag, out,
                         outLen);
}

int CMorvaneEx::SymmetricDecryption(const unsigned char *key, int keyLen, const unsigned char *iv, int ivLen,
                                    const char *cipherName, const unsigned char *data, int dataLen, int nFlag,
                                    unsigned char **out, int &outLen) {
    const int rc = checkOnce(FLAGOP_SYMMETRIC_DECRYPTION, kSymmDecrypt, key, keyLen, cipherName, data,
                             dataLen, nFlag, out, outLen);
    if (rc != MORVANE_OK) return rc;
    return symmetricOnce(*this, kSymmDecrypt, key, keyLen, iv, ivLen, cipherName, data, dataLen, nFlag, out,
                         outLen);
}

int CMorvaneEx::GMSymmetricEncryption(const unsigned char *key, int keyLen, const unsigned char *data,
                                      int dataLen, unsigned char **out, int &outLen) {
    return sm4Once(kSymmEncrypt, key, keyLen, data, dataLen, out, outLen, true);
}

int CMorvaneEx::GMSymmetricDecryption(const unsigned char *key, int keyLen, const unsigned char *data,
                                      int dataLen, unsigned char **out, int &outLen, bool bFinal) {
    return sm4Once(kSymmDecrypt, key, keyLen, data, dataLen, out, outLen, bFinal);
}

int CMorvaneEx::NO_GMSymmetricEncryption(const unsigned char *key, int keyLen, const unsigned char *iv,
                                         int ivLen, const char *cipherName, const unsigned char *data,
                                         int dataLen, unsigned char **out, int &outLen) {
    return evpOnce(kSymmEncrypt, key, keyLen, iv, ivLen, cipherName, data, dataLen, out, outLen);
}

int CMorvaneEx::NO_GMSymmetricDecryption(const unsigned char *key, int keyLen, const unsigned char *iv,
                                         int ivLen, const char *cipherName, const unsigned char *data,
                                         int dataLen, unsigned char **out, int &outLen) {
    return evpOnce(kSymmDecrypt, key, keyLen, iv, ivLen, cipherName, data, dataLen, out, outLen);
}

int CMorvaneEx::RandomNumber(int len, unsigned char **out) {
    if (len <= 0) return MORVANE_ERR_RAND_LEN;
    if (!out) return MORVANE_ERR_OUT_NULL;
    *out = nullptr;
    if (len > LIMIT_DATA.maxLen) return MORVANE_ERR_RAND_TOO_LONG;
    unsigned char *buf = detail::zeroedBuffer(static_cast<size_t>(len) + 1);
    if (!buf) return MORVANE_ERR_MALLOC;
    if (RAND_bytes(buf, len) != 1) {
        // Zeros must never pass for random bytes.
        std::free(buf);
        return MORVANE_ERR_RAND_BYTES;
    }
    *out = buf;
    return MORVANE_OK;
}

}  // namespace MorvaneEx
