// Session keys and SM4-ECB with them, in one call or streamed.

#include <cstddef>
#include <cstring>

#include <openssl/crypto.h>

#include "blobs.h"
#include "device.h"
#include "gm.h"

using namespace skfdev;

namespace {

constexpr size_t kBlock = 16;
// The bytes of a ciphertext record that come before its variable part.
constexpr ULONG kCipherBlobFixed = offsetof(ECCCIPHERBLOB, Cipher);  // 164

uintptr_t token(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

// Copies the key, so the caller still has to wipe its own buffer. The new handle has no operation
// set, and encrypting or decrypting with it fails until an init call. It closes together with its
// parent.
HANDLE new_key(uintptr_t parent, const uint8_t key[16]) {
    KeySession k;
    std::memcpy(k.key.data(), key, 16);
    return reinterpret_cast<HANDLE>(device().add_handle(parent, k));
}

void wipe(std::vector<uint8_t> &v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
}

// Transforms n bytes. Only a final step pads (encryption) or checks and
// strips the padding (decryption); an unpadded final step needs whole blocks.
ULONG transform(const KeySession &k, const uint8_t *in, size_t n, bool final,
                std::vector<uint8_t> *out) {
    bool enc = k.op == CipherOp::Encrypt;
    std::vector<uint8_t> buf(in, in + n);
    if (final && enc && k.padding) {
        // Padding is added even to whole blocks, so that it can always be removed: 20 bytes get 12
        // bytes of value 12, and 16 bytes get a full block of value 16.
        size_t pad = kBlock - n % kBlock;
        buf.insert(buf.end(), pad, static_cast<uint8_t>(pad));
    }
    // An empty padded decryption is refused here because the padding check below reads the last
    // output byte.
    if (buf.size() % kBlock != 0 || (final && !enc && k.padding && buf.empty())) {
        wipe(buf);
        return SAR_INDATALENERR;
    }
    out->resize(buf.size());
    bool ok = gm::sm4_ecb(enc, k.key.data(), buf.data(), buf.size(), out->data());
    wipe(buf);
    if (!ok) return SAR_FAIL;
    if (final && !enc && k.padding) {
        // The last byte gives the padding length, and that many bytes at the end must all have
        // this value. The output holds at least one block and pad is at most 16, so the index
        // cannot run below zero. A last byte of 12 in 32 bytes leaves 20.
        uint8_t pad = out->back();
        bool padOk = pad >= 1 && pad <= kBlock;
        for (size_t i = 0; padOk && i < pad; ++i) padOk = (*out)[out->size() - 1 - i] == pad;
        if (!padOk) {
            wipe(*out);
            return SAR_DECRYPTPADERR;
        }
        out->resize(out->size() - pad);
    }
    return SAR_OK;
}

// One step of an operation over pending || in. A non-final step outputs
// whole blocks and keeps the rest pending (a padded decryption also keeps
// its last whole block, which may be the padding); a final step outputs
// everything and ends the operation. Size queries and errors change nothing.
ULONG step(HANDLE hKey, CipherOp op, const BYTE *in, ULONG len, bool final, BYTE *out,
           ULONG *outLen) {
    // The operation must match the one set by init, so an encryption key handle cannot be used for
    // decryption halfway.
    KeySession *k = find<KeySession>(hKey);
    if (!k) return SAR_INVALIDHANDLEERR;
    if ((!in && len > 0) || !outLen) return SAR_INVALIDPARAMERR;
    if (k->op != op) return SAR_NOTINITIALIZEERR;
    std::vector<uint8_t> all(k->pending.begin(), k->pending.begin() + k->pendingLen), result;
    all.insert(all.end(), in, in + len);
    size_t keep = 0;
    if (!final) {
        // With 5 bytes pending and 30 new ones, encryption outputs 32 and keeps 3. A padded
        // decryption of exactly 32 bytes outputs 16 and keeps 16, while 40 bytes output 32 and
        // keep 8, since more input must follow.
        keep = all.size() % kBlock;
        if (keep == 0 && op == CipherOp::Decrypt && k->padding && !all.empty()) keep = kBlock;
    }
    size_t n = all.size() - keep;
    // The transform runs even for a size query, so the reported size is exact after padding is
    // stripped, and bad padding already shows up in the query.
    ULONG rc = transform(*k, all.data(), n, final, &result);
    if (rc == SAR_OK) rc = write_output(result.data(), result.size(), out, outLen);
    // State moves on only once the output has been delivered. After a size query or a too-small
    // buffer the caller repeats the call with the same input. At most 16 bytes are kept, which is
    // the size of the pending array.
    if (rc == SAR_OK && out) {
        if (keep) std::memcpy(k->pending.data(), all.data() + n, keep);
        k->pendingLen = keep;
        if (final) k->op = CipherOp::None;
    }
    wipe(all);
    wipe(result);
    return rc;
}

// May be called in the middle of an operation: the pending bytes are dropped and the new operation
// starts empty.
ULONG init(HANDLE hKey, CipherOp op, const BLOCKCIPHERPARAM &p) {
    KeySession *k = find<KeySession>(hKey);
    if (!k) return SAR_INVALIDHANDLEERR;
    if (p.PaddingType > 1 || p.IVLen > MAX_IV_LEN) return SAR_INVALIDPARAMERR;
    k->op = op;  // ECB: the IV and feedback length play no part
    k->padding = p.PaddingType == 1;
    OPENSSL_cleanse(k->pending.data(), k->pending.size());
    k->pendingLen = 0;
    return SAR_OK;
}

}  // namespace

extern "C" {

// Makes a random key, wraps it under the caller's public key and opens a handle on it below the
// container. No length is passed for pData, so the caller must provide room for the fixed part and
// 16 cipher bytes.
SKFDEV_EXPORT ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                            ECCPUBLICKEYBLOB *pPubKey, PECCCIPHERBLOB pData,
                                            HANDLE *phSessionKey) {
    SKFDEV_ENTER(ECCExportSessionKey);
    Container *c;
    if (ULONG rc = find_container(hContainer, &c)) return rc;
    if (!pPubKey || !pData || !phSessionKey) return SAR_INVALIDPARAMERR;
    if (ulAlgId != SGD_SM4_ECB) return SAR_NOTSUPPORTYETERR;
    uint8_t pub[64], key[16];
    if (ULONG rc = read_public_blob(pPubKey, pub)) return rc;
    gm::Sm2_cipher wrapped;
    ULONG rc = SAR_OK;
    if (!gm::random_bytes(key, sizeof key))
        rc = SAR_GENRANDERR;
    else if (!gm::sm2_encrypt(pub, key, sizeof key, &wrapped))
        rc = SAR_FAIL;
    else {
        // Both outputs are written only after wrapping has succeeded.
        write_cipher_blob(wrapped, pData);
        *phSessionKey = new_key(token(hContainer), key);
    }
    OPENSSL_cleanse(key, sizeof key);
    return rc;
}

// Unwraps with the container's private encryption key, which is why the user PIN must have been
// verified on the application handle.
SKFDEV_EXPORT ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                         BYTE *pbWrapedData, ULONG ulWrapedLen, HANDLE *phKey) {
    SKFDEV_ENTER(ImportSessionKey);
    Container *c;
    AppSession *login;
    if (ULONG rc = find_container(hContainer, &c, &login)) return rc;
    if (!pbWrapedData || !phKey) return SAR_INVALIDPARAMERR;
    if (!login->user) return SAR_USER_NOT_LOGGED_IN;
    if (ulAlgId != SGD_SM4_ECB) return SAR_NOTSUPPORTYETERR;
    // A ciphertext record of a 16-byte key; callers may pass a byte more.
    const auto *blob = reinterpret_cast<const ECCCIPHERBLOB *>(pbWrapedData);
    // The order matters: CipherLen is read only once the length covers the fixed part. With 164
    // fixed bytes, 180 is the least accepted. Requiring 16 here is also what gives new_key a full
    // 16-byte key after decryption.
    if (ulWrapedLen < kCipherBlobFixed || blob->CipherLen != 16 ||
        ulWrapedLen < kCipherBlobFixed + 16)
        return SAR_INDATALENERR;
    // A container can exist without an encryption key pair.
    if (!c->enc) return SAR_KEYNOTFOUNTERR;
    gm::Sm2_cipher wrapped;
    std::vector<uint8_t> key;
    if (ULONG rc = read_cipher_blob(blob, &wrapped)) return rc;
    ULONG rc = decrypt_code(gm::sm2_decrypt(c->enc->priv.data(), wrapped, &key));
    if (rc == SAR_OK) *phKey = new_key(token(hContainer), key.data());
    wipe(key);
    return rc;
}

#ifndef SKFDEV_WITHOUT_SYMM
// The handle hangs on the connection and not on a container, so it lives until it is closed or the
// device is disconnected.
SKFDEV_EXPORT ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey) {
    SKFDEV_ENTER(SetSymmKey);
    if (!find<Connection>(hDev)) return SAR_INVALIDHANDLEERR;
    if (!pbKey || !phKey) return SAR_INVALIDPARAMERR;
    if (ulAlgID != SGD_SM4_ECB) return SAR_NOTSUPPORTYETERR;
    *phKey = new_key(token(hDev), pbKey);
    return SAR_OK;
}
#endif

SKFDEV_EXPORT ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    SKFDEV_ENTER(EncryptInit);
    return init(hKey, CipherOp::Encrypt, EncryptParam);
}

// A one-call encryption is simply a final step, so it also takes in bytes left pending by earlier
// updates. It ends the operation, and the next one needs a new init.
SKFDEV_EXPORT ULONG SKF_Encrypt(HANDLE hKey, BYTE *pbData, ULONG ulDataLen,
                                BYTE *pbEncryptedData, ULONG *pulEncryptedLen) {
    SKFDEV_ENTER(Encrypt);
    return step(hKey, CipherOp::Encrypt, pbData, ulDataLen, true, pbEncryptedData,
                pulEncryptedLen);
}

SKFDEV_EXPORT ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE *pbData, ULONG ulDataLen,
                                      BYTE *pbEncryptedData, ULONG *pulEncryptedLen) {
    SKFDEV_ENTER(EncryptUpdate);
    return step(hKey, CipherOp::Encrypt, pbData, ulDataLen, false, pbEncryptedData,
                pulEncryptedLen);
}

// With 5 bytes pending, a padded operation outputs one block, while an unpadded one fails with
// SAR_INDATALENERR and stays open.
SKFDEV_EXPORT ULONG SKF_EncryptFinal(HANDLE hKey, BYTE *pbEncryptedData,
                                     ULONG *pulEncryptedDataLen) {
    SKFDEV_ENTER(EncryptFinal);
    return step(hKey, CipherOp::Encrypt, nullptr, 0, true, pbEncryptedData,
                pulEncryptedDataLen);
}

SKFDEV_EXPORT ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    SKFDEV_ENTER(DecryptInit);
    return init(hKey, CipherOp::Decrypt, DecryptParam);
}

SKFDEV_EXPORT ULONG SKF_Decrypt(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen,
                                BYTE *pbData, ULONG *pulDataLen) {
    SKFDEV_ENTER(Decrypt);
    return step(hKey, CipherOp::Decrypt, pbEncryptedData, ulEncryptedLen, true, pbData,
                pulDataLen);
}

SKFDEV_EXPORT ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen,
                                      BYTE *pbData, ULONG *pulDataLen) {
    SKFDEV_ENTER(DecryptUpdate);
    return step(hKey, CipherOp::Decrypt, pbEncryptedData, ulEncryptedLen, false, pbData,
                pulDataLen);
}

// For a padded operation this handles the block held back by the updates; a block that is all
// padding yields zero bytes.
SKFDEV_EXPORT ULONG SKF_DecryptFinal(HANDLE hKey, BYTE *pbDecryptedData,
                                     ULONG *pulDecryptedDataLen) {
    SKFDEV_ENTER(DecryptFinal);
    return step(hKey, CipherOp::Decrypt, nullptr, 0, true, pbDecryptedData,
                pulDecryptedDataLen);
}

}  // extern "C"
