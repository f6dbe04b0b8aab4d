// SM3 digests, optionally with the Z value of a signer's key hashed first.

#include <openssl/crypto.h>

#include "blobs.h"
#include "device.h"
#include "gm.h"

using namespace skfdev;

namespace {

// SM3 output in bytes. The same value answers a size query, sets the smallest buffer accepted and
// checks the count OpenSSL reports.
constexpr ULONG kDigestLen = 32;

// The running digest of a handle, or the code to return.
ULONG running(HANDLE h, HashSession **hs) {
    *hs = find<HashSession>(h);
    if (!*hs) return SAR_INVALIDHANDLEERR;
    return (*hs)->finished ? SAR_HASHOBJERR : SAR_OK;
}

// Checks the output arguments of a final step: SAR_OK when the digest can
// be written now, *ready false when only the size was asked for.
ULONG output_ready(BYTE *out, ULONG *len, bool *ready) {
    *ready = false;
    if (!len) return SAR_INVALIDPARAMERR;
    // A null buffer is a size query: *len is not read as input, and the digest stays open for a
    // later call.
    if (!out) {
        *len = kDigestLen;
        return SAR_OK;
    }
    // With *len at 31 the caller gets 32 back and the digest is still running, so the call can be
    // repeated with a larger buffer.
    if (*len < kDigestLen) {
        *len = kDigestLen;
        return SAR_BUFFER_TOO_SMALL;
    }
    *ready = true;
    return SAR_OK;
}

ULONG finish(HashSession *hs, BYTE *out, ULONG *len) {
    unsigned int n = 0;
    // OpenSSL writes all 32 bytes without knowing the room in out, so output_ready() must have set
    // ready before this runs.
    if (EVP_DigestFinal_ex(hs->md.get(), out, &n) != 1 || n != kDigestLen) return SAR_HASHERR;
    // A finalised context takes no more data; from here running() answers SAR_HASHOBJERR for this
    // handle.
    hs->finished = true;
    *len = kDigestLen;
    return SAR_OK;
}

}  // namespace

extern "C" {

SKFDEV_EXPORT ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey,
                                   unsigned char *pucID, ULONG ulIDLen, HANDLE *phHash) {
    SKFDEV_ENTER(DigestInit);
    if (!find<Connection>(hDev)) return SAR_INVALIDHANDLEERR;
    // A missing ID matters only with a key and a nonzero length. Without a key the ID arguments
    // are ignored.
    if (!phHash || (pPubKey && !pucID && ulIDLen > 0)) return SAR_INVALIDPARAMERR;
    if (ulAlgID != SGD_SM3) return SAR_NOTSUPPORTYETERR;
    uint8_t z[32];
    if (pPubKey) {
        uint8_t pub[64];
        // 8191 bytes are 65528 bits, which fit; 8192 would be 65536, one more than 16 bits can
        // hold.
        if (ulIDLen > 8191) return SAR_INDATALENERR;  // ENTL is 16 bits of bit count
        if (ULONG rc = read_public_blob(pPubKey, pub)) return rc;
        if (!gm::sm2_z(pub, pucID, ulIDLen, z)) return SAR_HASHERR;
    }
    HashSession hs;
    hs.md.reset(EVP_MD_CTX_new());
    // With a key, z goes in before any caller data, so the result is SM3(Z || message). Without
    // one, z is uninitialised and the && keeps it out.
    if (!hs.md || EVP_DigestInit_ex(hs.md.get(), EVP_sm3(), nullptr) != 1 ||
        (pPubKey && EVP_DigestUpdate(hs.md.get(), z, sizeof z) != 1))
        return SAR_HASHERR;
    *phHash = reinterpret_cast<HANDLE>(
        device().add_handle(reinterpret_cast<uintptr_t>(hDev), std::move(hs)));
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen) {
    SKFDEV_ENTER(DigestUpdate);
    HashSession *hs;
    if (!find<HashSession>(hHash)) return SAR_INVALIDHANDLEERR;
    if (!pbData && ulDataLen > 0) return SAR_INVALIDPARAMERR;
    if (ULONG rc = running(hHash, &hs)) return rc;
    // An empty update succeeds without reaching OpenSSL, so a null pbData is fine with length 0.
    if (ulDataLen && EVP_DigestUpdate(hs->md.get(), pbData, ulDataLen) != 1) return SAR_HASHERR;
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_DigestUpdateKey(HANDLE hHash, HANDLE hKey) {
    SKFDEV_ENTER(DigestUpdateKey);
    HashSession *hs;
    KeySession *key = find<KeySession>(hKey);
    if (!find<HashSession>(hHash) || !key) return SAR_INVALIDHANDLEERR;
    if (ULONG rc = running(hHash, &hs)) return rc;
    // The session key's value enters the digest; it never leaves the device.
    if (EVP_DigestUpdate(hs->md.get(), key->key.data(), key->key.size()) != 1)
        return SAR_HASHERR;
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen) {
    SKFDEV_ENTER(DigestFinal);
    HashSession *hs;
    bool ready;
    if (ULONG rc = running(hHash, &hs)) return rc;
    if (ULONG rc = output_ready(pHashData, pulHashLen, &ready); rc || !ready) return rc;
    return finish(hs, pHashData, pulHashLen);
}

SKFDEV_EXPORT ULONG SKF_Digest(HANDLE hHash, BYTE *pbData, ULONG ulDataLen, BYTE *pbHashData,
                               ULONG *pulHashLen) {
    SKFDEV_ENTER(Digest);
    HashSession *hs;
    bool ready;
    if (ULONG rc = running(hHash, &hs)) return rc;
    if (!pbData && ulDataLen > 0) return SAR_INVALIDPARAMERR;
    // The output is checked before the data is hashed. A size query or short buffer therefore
    // leaves the digest unchanged, and repeating the call does not hash the data twice.
    if (ULONG rc = output_ready(pbHashData, pulHashLen, &ready); rc || !ready) return rc;
    if (ulDataLen && EVP_DigestUpdate(hs->md.get(), pbData, ulDataLen) != 1) return SAR_HASHERR;
    return finish(hs, pbHashData, pulHashLen);
}

}  // extern "C"
