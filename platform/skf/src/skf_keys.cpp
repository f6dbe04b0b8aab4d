// Key pairs, signatures, SM2 encryption with outside keys, certificates.

#include <cstring>

#include <openssl/crypto.h>

#include "blobs.h"
#include "device.h"
#include "gm.h"

using namespace skfdev;

namespace {

// SM2 algorithm values accepted for key-pair generation: the three of the
// standard and the one camsec passes.
bool sm2_key_alg(ULONG alg) {
    return alg == SGD_SM2_1 || alg == SGD_SM2_2 || alg == SGD_SM2_3 || alg == SGD_SM2_KEYPAIR;
}

// r or s in [2^247, 2^248): the 32-byte value starts with a zero octet
// while its DER INTEGER still takes 32 octets.
bool leading_zero(const uint8_t v[32]) { return v[0] == 0 && (v[1] & 0x80); }

// A well-formed signature whose r is below 2^247 (DER under 70 bytes). It
// verifies under no key: it only exercises a caller's re-signing path.
bool short_signature(uint8_t r[32], uint8_t s[32]) {
    if (!gm::random_bytes(r, 32) || !gm::random_bytes(s, 32)) return false;
    // r[0] = 0 and r[1] in 01..7f make r exactly 31 octets in DER with no sign octet; a random
    // r[1] of 80 becomes 01. As s has its top bit clear it takes at most 32 octets, so the DER is
    // at most 2 + (2 + 31) + (2 + 32) = 69 bytes.
    r[0] = 0;
    r[1] = static_cast<uint8_t>((r[1] & 0x7f) | 0x01);
    s[0] &= 0x7f;  // below n
    s[31] |= 1;    // not zero
    return true;
}

// Takes the first source that applies: the queued signature, then the short mode, then a real
// signature, repeated if a leading zero is wanted. The first two return before the key is touched,
// so their results have no relation to key or e.
ULONG sign(const KeyPair &key, const uint8_t e[32], uint8_t r[32], uint8_t s[32]) {
    Device &d = device();
    // The queue holds r followed by s, 32 bytes each. Clearing it makes the answer a one-time one;
    // the mode counters below are not spent by it.
    if (d.nextSignature.size() == 64) {
        std::memcpy(r, d.nextSignature.data(), 32);
        std::memcpy(s, d.nextSignature.data() + 32, 32);
        d.nextSignature.clear();
        return SAR_OK;
    }
    if (d.shortSignatures > 0) {
        if (!short_signature(r, s)) return SAR_GENRANDERR;
        // Counted down only after the values were made, so a random-number failure does not use up
        // a requested short signature.
        --d.shortSignatures;
        return SAR_OK;
    }
    gm::Pkey pkey = gm::sm2_key(key.priv.data(), key.pub.data());
    if (!pkey) return SAR_FAIL;
    // About one signature in 256 has a leading zero octet in r or s; 16384
    // tries all miss with probability below 2^-90.
    int tries = d.leadingZeroSignatures > 0 ? 16384 : 1;
    for (int i = 0; i < tries; ++i) {
        if (!gm::sm2_sign(pkey.get(), e, r, s)) return SAR_FAIL;
        // With the mode off, the first signature is taken whatever its shape.
        if (tries == 1) return SAR_OK;
        if (leading_zero(r) || leading_zero(s)) {
            // Only a hit lowers the counter. If all tries miss, the call fails and the request
            // stays pending.
            --d.leadingZeroSignatures;
            return SAR_OK;
        }
    }
    return SAR_FAIL;
}

}  // namespace

extern "C" {

SKFDEV_EXPORT ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId,
                                      ECCPUBLICKEYBLOB *pBlob) {
    SKFDEV_ENTER(GenECCKeyPair);
    Container *c;
    AppSession *login;
    if (ULONG rc = find_container(hContainer, &c, &login)) return rc;
    if (!pBlob) return SAR_INVALIDPARAMERR;
    if (!sm2_key_alg(ulAlgId)) return SAR_NOTSUPPORTYETERR;
    if (!login->user) return SAR_USER_NOT_LOGGED_IN;
    // The new pair is built aside and moved in last, so a failed generation leaves the container's
    // present signing pair in place.
    auto key = std::make_unique<KeyPair>();
    if (!gm::sm2_generate(key->priv.data(), key->pub.data())) return SAR_FAIL;
    write_public_blob(key->pub.data(), pBlob);
    c->sign = std::move(key);  // always the signing pair
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob,
                                        ULONG *pulBlobLen) {
    SKFDEV_ENTER(ExportPublicKey);
    Container *c;
    if (ULONG rc = find_container(hContainer, &c)) return rc;
    if (!pulBlobLen) return SAR_INVALIDPARAMERR;
    // The flag picks the slot, and an empty slot is reported even for a size query. No login is
    // asked for here, unlike in the calls that create or use a private key.
    const KeyPair *key = bSignFlag ? c->sign.get() : c->enc.get();
    if (!key) return SAR_KEYNOTFOUNTERR;
    ECCPUBLICKEYBLOB blob;
    write_public_blob(key->pub.data(), &blob);
    return write_output(reinterpret_cast<const uint8_t *>(&blob), sizeof blob, pbBlob,
                        pulBlobLen);
}

SKFDEV_EXPORT ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer,
                                         PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
    SKFDEV_ENTER(ImportECCKeyPair);
    Container *c;
    AppSession *login;
    if (ULONG rc = find_container(hContainer, &c, &login)) return rc;
    const ENVELOPEDKEYBLOB *env = pEnvelopedKeyBlob;
    if (!env) return SAR_INVALIDPARAMERR;
    if (!login->user) return SAR_USER_NOT_LOGGED_IN;
    if (env->Version != 1 || env->ulBits != 256) return SAR_INDATAERR;
    if (env->ulSymmAlgID != SGD_SM4_ECB) return SAR_NOTSUPPORTYETERR;
    if (!c->sign) return SAR_KEYNOTFOUNTERR;
    auto key = std::make_unique<KeyPair>();
    // The claimed public key goes straight into the new pair; it is compared with the decrypted
    // private key further down.
    if (ULONG rc = read_public_blob(&env->PubKey, key->pub.data())) return rc;
    // The wrapped key must be one SM4 key of 16 bytes. This is settled before the cipher record is
    // read.
    if (env->ECCCipherBlob.CipherLen != 16) return SAR_INDATALENERR;

    // The SM4 key, SM2-encrypted to the container's signing key.
    gm::Sm2_cipher wrapped;
    std::vector<uint8_t> sm4key;
    if (ULONG rc = read_cipher_blob(&env->ECCCipherBlob, &wrapped)) return rc;
    // Only the container's signing private key can unwrap the SM4 key, which is why a missing
    // signing pair was refused above.
    if (ULONG rc = decrypt_code(gm::sm2_decrypt(c->sign->priv.data(), wrapped, &sm4key)))
        return rc;

    // The private key as the 64-byte field of a private-key record (value
    // right-aligned), SM4-ECB-encrypted under that key.
    uint8_t field[64];
    // Starts as the failure code, and the chain below turns it to success only at its end. Each
    // link needs the one before: key length, decryption, a zero upper half, a valid private key,
    // and a derived public key equal to the envelope's.
    ULONG rc = SAR_INDATAERR;
    uint8_t derived[64];
    if (sm4key.size() == 16 &&
        gm::sm4_ecb(false, sm4key.data(), env->cbEncryptedPriKey, 64, field) &&
        read_field(field, key->priv.data()) &&
        gm::sm2_public_from_private(key->priv.data(), derived) &&
        CRYPTO_memcmp(derived, key->pub.data(), 64) == 0) {
        // The encryption slot changes only here, so a refused envelope leaves an earlier
        // encryption pair as it was.
        c->enc = std::move(key);
        rc = SAR_OK;
    }
    // Reached whether or not the chain held, so the decrypted field and the SM4 key are wiped in
    // both cases. A return placed inside the chain would skip this.
    OPENSSL_cleanse(field, sizeof field);
    OPENSSL_cleanse(sm4key.data(), sm4key.size());
    return rc;
}

SKFDEV_EXPORT ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                                    PECCSIGNATUREBLOB pSignature) {
    SKFDEV_ENTER(ECCSignData);
    Container *c;
    AppSession *login;
    if (ULONG rc = find_container(hContainer, &c, &login)) return rc;
    if (!pbData || !pSignature) return SAR_INVALIDPARAMERR;
    // The input is taken as the finished 32-byte digest e and is not hashed again; Z and message
    // must already be in it.
    if (ulDataLen != 32) return SAR_INDATALENERR;
    if (!login->user) return SAR_USER_NOT_LOGGED_IN;
    if (!c->sign) return SAR_KEYNOTFOUNTERR;
    uint8_t r[32], s[32];
    // The caller's blob is written only after signing succeeded. write_field() then widens each
    // 32-byte value to the blob's 64-byte field.
    if (ULONG rc = sign(*c->sign, pbData, r, s)) return rc;
    write_field(r, pSignature->r);
    write_field(s, pSignature->s);
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                  BYTE *pbData, ULONG ulDataLen,
                                  PECCSIGNATUREBLOB pSignature) {
    SKFDEV_ENTER(ECCVerify);
    // An open connection is enough: verification uses the public key passed in and needs neither
    // application, container nor login.
    if (!find<Connection>(hDev)) return SAR_INVALIDHANDLEERR;
    if (!pECCPubKeyBlob || !pbData || !pSignature) return SAR_INVALIDPARAMERR;
    if (ulDataLen != 32) return SAR_INDATALENERR;
    uint8_t pub[64], r[32], s[32];
    if (ULONG rc = read_public_blob(pECCPubKeyBlob, pub)) return rc;
    // A value that does not fit 32 bytes, a wrong signature and an error inside the verification
    // all give SAR_FAIL. A malformed public key has already returned its own code.
    if (!read_field(pSignature->r, r) || !read_field(pSignature->s, s) ||
        gm::sm2_verify(pub, pbData, r, s) != 1)
        return SAR_FAIL;
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                      BYTE *pbPlainText, ULONG ulPlainTextLen,
                                      PECCCIPHERBLOB pCipherText) {
    SKFDEV_ENTER(ExtECCEncrypt);
    if (!find<Connection>(hDev)) return SAR_INVALIDHANDLEERR;
    if (!pECCPubKeyBlob || !pbPlainText || !pCipherText) return SAR_INVALIDPARAMERR;
    if (ulPlainTextLen == 0 || ulPlainTextLen > kMaxCipherLen) return SAR_INDATALENERR;
    uint8_t pub[64];
    if (ULONG rc = read_public_blob(pECCPubKeyBlob, pub)) return rc;
    // Encrypted into a local first, so pCipherText stays untouched when encryption fails.
    gm::Sm2_cipher out;
    if (!gm::sm2_encrypt(pub, pbPlainText, ulPlainTextLen, &out)) return SAR_FAIL;
    write_cipher_blob(out, pCipherText);
    return SAR_OK;
}

#ifndef SKFDEV_WITHOUT_SYMM
SKFDEV_EXPORT ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB *pECCPriKeyBlob,
                                      PECCCIPHERBLOB pCipherText, BYTE *pbPlainText,
                                      ULONG *pulPlainTextLen) {
    SKFDEV_ENTER(ExtECCDecrypt);
    if (!find<Connection>(hDev)) return SAR_INVALIDHANDLEERR;
    if (!pECCPriKeyBlob || !pCipherText || !pulPlainTextLen) return SAR_INVALIDPARAMERR;
    uint8_t priv[32], pub[64];
    // Deriving the public key serves as the validity check of the private value; pub itself is not
    // used afterwards.
    bool keyOk = pECCPriKeyBlob->BitLen == 256 && read_field(pECCPriKeyBlob->PrivateKey, priv) &&
                 gm::sm2_public_from_private(priv, pub);
    if (!keyOk) {
        OPENSSL_cleanse(priv, sizeof priv);
        return SAR_INVALIDPARAMERR;
    }
    // From here on every branch sets rc and falls through to the wipes at the end, instead of
    // returning with the private key still on the stack.
    ULONG n = pCipherText->CipherLen, rc = SAR_OK;
    gm::Sm2_cipher in;
    std::vector<uint8_t> plain;
    // The length comes from the caller's record, so it is bounded before anything uses it. A size
    // query or a short buffer is answered from it alone: damage to the rest of the record shows up
    // only when decryption is really asked for.
    if (n == 0 || n > kMaxCipherLen)
        rc = SAR_INDATALENERR;
    else if (!pbPlainText)  // the plaintext is as long as the cipher
        *pulPlainTextLen = n;
    else if (*pulPlainTextLen < n) {
        *pulPlainTextLen = n;
        rc = SAR_BUFFER_TOO_SMALL;
    } else if ((rc = read_cipher_blob(pCipherText, &in)) == SAR_OK &&
               (rc = decrypt_code(gm::sm2_decrypt(priv, in, &plain))) == SAR_OK) {
        std::memcpy(pbPlainText, plain.data(), plain.size());
        *pulPlainTextLen = static_cast<ULONG>(plain.size());
    }
    OPENSSL_cleanse(priv, sizeof priv);
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    return rc;
}
#endif

SKFDEV_EXPORT ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                                          ULONG ulCertLen) {
    SKFDEV_ENTER(ImportCertificate);
    Container *c;
    if (ULONG rc = find_container(hContainer, &c)) return rc;
    if (!pbCert) return SAR_INVALIDPARAMERR;
    // The certificate is stored as plain bytes without being parsed. Empty input is refused
    // because an empty vector is how the export call recognises a slot without a certificate.
    if (ulCertLen == 0 || ulCertLen > kMaxCertLen) return SAR_INDATALENERR;
    (bSignFlag ? c->signCert : c->encCert).assign(pbCert, pbCert + ulCertLen);
    return SAR_OK;
}

SKFDEV_EXPORT ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert,
                                          ULONG *pulCertLen) {
    SKFDEV_ENTER(ExportCertificate);
    Container *c;
    if (ULONG rc = find_container(hContainer, &c)) return rc;
    if (!pulCertLen) return SAR_INVALIDPARAMERR;
    const std::vector<uint8_t> &cert = bSignFlag ? c->signCert : c->encCert;
    if (cert.empty()) return SAR_CERTNOTFOUNTERR;
    return write_output(cert.data(), cert.size(), pbCert, pulCertLen);
}

}  // extern "C"
