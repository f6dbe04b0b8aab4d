#ifndef CAMSEC_PKCS7SVC_ENVELOPE_CORE_H
#define CAMSEC_PKCS7SVC_ENVELOPE_CORE_H

// The key and cipher steps of the envelopes, shared by the one-shots and
// the streams: the content cipher of each kind, a fresh content key, its
// wrapping for the recipient and its unwrapping, the recipient check, and
// the content encryption.
//
// GM: SM4-ECB with PKCS#7 padding under a 16-byte key, wrapped with SM2
// (DER SM_ENC). RSA: DES-EDE3-CBC under a 24-byte key with an all-zero IV
// (the key is fresh for every envelope), wrapped with RSA PKCS#1 v1.5. An
// RSA key that does not unwrap is replaced by a random one, so a wrong key
// shows only as a padding error of the content, with no code or timing of
// its own (no padding oracle on the key transport).

#include <openssl/x509.h>

#include "CMorvaneEx.h"
#include "der_writer.h"
#include "sign_core.h"

namespace MorvaneEx {
namespace envelope {

struct CipherSpec {
    bool gm;
    int keyLen;
    int ivLen;         // 0 for SM4-ECB
    const char *name;  // as the writers and the symmetric functions take it
};

// "SM4-ECB" (16-byte key, no IV) and "DES-EDE3-CBC" (24-byte key, 8-byte IV).
extern const CipherSpec kSm4Ecb;
extern const CipherSpec kDes3Cbc;

// The IV of every envelope this service writes.
extern const unsigned char kZeroIv[8];

// The content cipher a caller names for an envelope of this kind: GM "SM4"
// or "SM4-ECB", RSA "DES-EDE3-CBC", either case; else MORVANE_ERR_SYMM_FLAG.
int cipher_for_name(bool gm, const char *name, const CipherSpec **spec);

// The cipher an envelope of this kind is read with.
const CipherSpec &cipher_of(bool gm);

// A fresh random key of the cipher's length (MORVANE_ERR_RAND_BYTES).
int new_content_key(const CipherSpec &spec, sign::Secret *key);

// The content key wrapped for the certificate's holder: GM the SM_ENC of
// EVP_SM2DoEncrypt (the GM layer's code), RSA PKCS#1 v1.5
// (MORVANE_ERR_X509_GET_PUBKEY, MORVANE_ERR_ASYM_DATA_LEN when it fails).
int wrap_key(bool gm, const X509 *cert, const sign::Secret &key, der::Buf *encKey);

// The content key from its wrapped form with the recipient's own key. GM:
// SM2 decryption, a failure or a key of the wrong length
// MorvaneGmErrorCode(GM_ERR_ENCRYPT). RSA: always a key of the cipher's
// length, random when the wrapped key does not unwrap to one.
int unwrap_key(const sign::OwnKey &own, const CipherSpec &spec, const unsigned char *encKey, int encKeyLen,
               sign::Secret *key);

// 0 when the first RecipientInfo of the envelope names the certificate by
// issuer and serial number, else MORVANE_ERR_CERT_FLAG (layout faults: the
// DER codes).
int check_recipient(const unsigned char *p7, int p7Len, const X509 *cert);

// New key, content encrypted (the IV kZeroIv for RSA), key wrapped.
int seal(CMorvaneEx &self, const CipherSpec &spec, const X509 *cert, const unsigned char *data, int dataLen,
         der::Buf *encKey, der::Buf *cipher);

// Key unwrapped, content decrypted (iv: the structure's, RSA only).
int open(CMorvaneEx &self, const sign::OwnKey &own, const CipherSpec &spec, const unsigned char *encKey,
         int encKeyLen, const unsigned char *cipher, int cipherLen, const unsigned char *iv, int ivLen,
         der::Buf *content);

}  // namespace envelope
}  // namespace MorvaneEx

#endif
