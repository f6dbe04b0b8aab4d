// Key and cipher steps of the envelopes.

#include "envelope_core.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <strings.h>

#include <climits>
#include <cstdlib>

#include "cert_info.h"
#include "der_cursor.h"
#include "p7_internal.h"

namespace MorvaneEx {
namespace envelope {

// Makes, wraps, unwraps and checks the keys of an envelope and runs its content cipher, with one
// CipherSpec choosing between the SM and RSA branches. seal draws a key, encrypts the content and
// then wraps the key for the certificate; open unwraps the key first and decrypts with it. Keys
// stay in Secret objects, while library output passes through take into a Buf. The two branches
// fail differently: SM2 unwrapping returns an error, whereas RSA unwrapping carries on with a
// random key, so a successful return from unwrap_key does not prove that the key was the right
// one.
const CipherSpec kSm4Ecb = {true, 16, 0, "SM4-ECB"};
const CipherSpec kDes3Cbc = {false, 24, 8, "DES-EDE3-CBC"};
const unsigned char kZeroIv[8] = {0};

namespace {

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

bool named(const char *name, const char *a, const char *b = nullptr) {
    return strcasecmp(name, a) == 0 || (b && strcasecmp(name, b) == 0);
}

// All ones when x is 0, else 0, without a branch on x.
unsigned ct_is_zero(unsigned x) {
    // Only x = 0 leaves the top bit set in ~x & (x - 1). For 0 that is all ones, the shift gives 1
    // and 0u - 1 is all ones; for 1 it is ~1 & 0 = 0, so the result is 0.
    return 0u - ((~x & (x - 1u)) >> (sizeof(unsigned) * CHAR_BIT - 1));
}

// A library output buffer taken over by a Buf (freed on failure).
int take(int rc, unsigned char *p, int n, der::Buf *out) {
    // p belongs to this function from the call on: it is freed on failure, with out left as it
    // was, or owned by out on success.
    if (rc != MORVANE_OK) {
        std::free(p);
        return rc;
    }
    out->ptr.reset(p);
    out->len = static_cast<size_t>(n);
    return MORVANE_OK;
}

// RSA PKCS#1 v1.5 unwrapping with implicit rejection: the key is the
// unwrapped one only when it unwrapped to exactly the cipher's length,
// otherwise the random one, chosen byte by byte with a mask.
int rsa_unwrap(EVP_PKEY *rsaKey, const CipherSpec &spec, const unsigned char *encKey, int encKeyLen,
               sign::Secret *key) {
    sign::Secret fallback, plain;
    // The random key is drawn before the RSA step, so a failure to get one says nothing about the
    // wrapped key.
    int rc = new_content_key(spec, &fallback);
    if (rc != MORVANE_OK) return rc;
    const int modulus = EVP_PKEY_get_size(rsaKey);
    // Room for a full modulus, which RSA decryption may ask for, and never less than keyLen,
    // because the selection loop reads that many bytes whatever the decryption produced.
    if ((rc = plain.allocate(modulus > spec.keyLen ? modulus : spec.keyLen)) != MORVANE_OK) return rc;
    if ((rc = key->allocate(spec.keyLen)) != MORVANE_OK) return rc;

    PkeyCtx ctx(EVP_PKEY_CTX_new(rsaKey, nullptr));
    if (!ctx) return MORVANE_ERR_MALLOC;
    // Capacity going in, recovered length coming out; the length test below relies on the updated
    // value.
    size_t plainLen = static_cast<size_t>(plain.size());
    // Starts as failed, so a context that cannot be set up also ends in the random key.
    unsigned failed = 1;
    if (EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0) {
        failed = static_cast<unsigned>(
            EVP_PKEY_decrypt(ctx.get(), plain.data(), &plainLen, encKey, static_cast<size_t>(encKeyLen)) != 1);
    }
    // Nothing of the failure may leave here, not even on the error queue.
    ERR_clear_error();
    // Both conditions must hold. With keyLen 24, a 24-byte result gives 24 ^ 24 = 0 and a full
    // mask; a 16-byte one gives 16 ^ 24 = 8 and mask 0, which picks the fallback.
    const unsigned good = ct_is_zero(failed) & ct_is_zero(static_cast<unsigned>(plainLen) ^
                                                          static_cast<unsigned>(spec.keyLen));
    const unsigned char mask = static_cast<unsigned char>(good);
    // Both buffers are read in every round, so the memory accesses do not depend on which key is
    // chosen.
    for (int i = 0; i < spec.keyLen; ++i)
        key->data()[i] = static_cast<unsigned char>((plain.data()[i] & mask) | (fallback.data()[i] & ~mask));
    // Success is returned even when the fallback was taken; a caller must not read it as proof of
    // a good unwrapping.
    return MORVANE_OK;
}

}  // namespace

int cipher_for_name(bool gm, const char *name, const CipherSpec **spec) {
    if (!name) return MORVANE_ERR_SYMM_NAME_NULL;
    // The name must fit the envelope's kind: "SM4" with gm false is refused, and spec is then left
    // unset.
    if (gm ? !named(name, "SM4", "SM4-ECB") : !named(name, "DES-EDE3-CBC")) return MORVANE_ERR_SYMM_FLAG;
    *spec = gm ? &kSm4Ecb : &kDes3Cbc;
    return MORVANE_OK;
}

const CipherSpec &cipher_of(bool gm) { return gm ? kSm4Ecb : kDes3Cbc; }

int new_content_key(const CipherSpec &spec, sign::Secret *key) {
    int rc = key->allocate(spec.keyLen);
    if (rc != MORVANE_OK) return rc;
    if (RAND_bytes(key->data(), spec.keyLen) != 1) {
        // Drops the buffer so that a caller cannot go on with a key that was not filled with
        // random bytes.
        key->reset();
        return MORVANE_ERR_RAND_BYTES;
    }
    return MORVANE_OK;
}

int wrap_key(bool gm, const X509 *cert, const sign::Secret &key, der::Buf *encKey) {
    if (gm) {
        sign::Secret pub;
        const int rc = sign::gm_cert_public_key(cert, &pub);
        if (rc != MORVANE_OK) return rc;
        unsigned char *out = nullptr;
        int outLen = 0;
        const int g = EVP_SM2DoEncrypt(pub.data(), pub.size(), key.data(), key.size(), &out, &outLen);
        // The GM layer signals success with 0 and has its own codes, which are translated before
        // take decides whether to keep or free the output.
        return take(g == 0 ? MORVANE_OK : MorvaneGmErrorCode(g), out, outLen, encKey);
    }
    // A borrowed reference owned by the certificate, so it is not freed here.
    EVP_PKEY *pk = X509_get0_pubkey(cert);
    if (!pk) return MORVANE_ERR_X509_GET_PUBKEY;
    PkeyCtx ctx(EVP_PKEY_CTX_new(pk, nullptr));
    if (!ctx) return MORVANE_ERR_MALLOC;
    size_t len = 0;
    // With a null output the encrypt call only reports the space needed, for instance 256 bytes
    // for a 2048-bit key; the second call does the encryption.
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, key.data(), static_cast<size_t>(key.size())) != 1 || len == 0)
        return MORVANE_ERR_ASYM_DATA_LEN;
    der::Buf out;
    out.ptr.reset(static_cast<unsigned char *>(std::malloc(len)));
    if (!out.ptr) return MORVANE_ERR_MALLOC;
    if (EVP_PKEY_encrypt(ctx.get(), out.ptr.get(), &len, key.data(), static_cast<size_t>(key.size())) != 1 ||
        len == 0)
        return MORVANE_ERR_ASYM_DATA_LEN;
    // Taken after the second call, which may have lowered len from the first estimate to the real
    // length.
    out.len = len;
    *encKey = std::move(out);
    return MORVANE_OK;
}

int unwrap_key(const sign::OwnKey &own, const CipherSpec &spec, const unsigned char *encKey, int encKeyLen,
               sign::Secret *key) {
    if (!own.gm) return rsa_unwrap(own.rsaKey.get(), spec, encKey, encKeyLen, key);
    // Clears any earlier key, since the decryption hands its own buffer and length straight into
    // the Secret.
    key->reset();
    const int g = EVP_SM2DoDecrypt(own.priv.data(), own.priv.size(), encKey, encKeyLen, key->out(), key->outLen());
    if (g != 0) {
        key->reset();
        return MorvaneGmErrorCode(g);
    }
    // SM2 can carry a plaintext of any length, so a decryption that succeeds may still yield
    // something other than a 16-byte key; it gets the same code as a failed one.
    if (key->size() != spec.keyLen) {
        key->reset();
        return MorvaneGmErrorCode(GM_ERR_ENCRYPT);
    }
    return MORVANE_OK;
}

int check_recipient(const unsigned char *p7, int p7Len, const X509 *cert) {
    der::Cursor issuer, serial;
    const int rc = p7::read_recipient_id(der::Cursor(p7, static_cast<size_t>(p7Len)), &issuer, &serial);
    if (rc != MORVANE_OK) return rc;
    const unsigned char *p = issuer.data();
    X509_NAME *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(issuer.size()));
    // d2i moves p past what it read, so the pointer is set anew for the serial and the cursors
    // keep their own positions.
    p = serial.data();
    ASN1_INTEGER *number = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(serial.size()));
    // Stands when either field does not parse, which keeps a malformed envelope apart from one
    // meant for another certificate.
    int result = MORVANE_ERR_DER_DATA;
    if (name && number) {
        // Serial numbers are unique only within one issuer, so both must match.
        const bool same = X509_NAME_cmp(name, X509_get_issuer_name(cert)) == 0 &&
                          ASN1_INTEGER_cmp(number, X509_get0_serialNumber(cert)) == 0;
        result = same ? MORVANE_OK : MORVANE_ERR_CERT_FLAG;
    }
    // Both free functions accept null, so this also cleans up when only one field was parsed.
    X509_NAME_free(name);
    ASN1_INTEGER_free(number);
    return result;
}

int seal(CMorvaneEx &self, const CipherSpec &spec, const X509 *cert, const unsigned char *data, int dataLen,
         der::Buf *encKey, der::Buf *cipher) {
    sign::Secret key;
    int rc = new_content_key(spec, &key);
    if (rc != MORVANE_OK) return rc;
    unsigned char *out = nullptr;
    int outLen = 0;
    rc = spec.gm ? self.GMSymmetricEncryption(key.data(), key.size(), data, dataLen, &out, outLen)
                 : self.NO_GMSymmetricEncryption(key.data(), key.size(), kZeroIv, spec.ivLen, spec.name, data,
                                                 dataLen, &out, outLen);
    if ((rc = take(rc, out, outLen, cipher)) != MORVANE_OK) return rc;
    // Wrapping comes last, so if it fails cipher is already filled; the outputs are usable only
    // when the return code is 0.
    return wrap_key(spec.gm, cert, key, encKey);
}

int open(CMorvaneEx &self, const sign::OwnKey &own, const CipherSpec &spec, const unsigned char *encKey,
         int encKeyLen, const unsigned char *cipher, int cipherLen, const unsigned char *iv, int ivLen,
         der::Buf *content) {
    sign::Secret key;
    int rc = unwrap_key(own, spec, encKey, encKeyLen, &key);
    if (rc != MORVANE_OK) return rc;
    unsigned char *out = nullptr;
    int outLen = 0;
    // For RSA this may run with the random key from unwrap_key, so a failure here can come from a
    // wrong private key as well as from damaged content.
    rc = spec.gm ? self.GMSymmetricDecryption(key.data(), key.size(), cipher, cipherLen, &out, outLen, true)
                 : self.NO_GMSymmetricDecryption(key.data(), key.size(), iv, ivLen, spec.name, cipher, cipherLen,
                                                 &out, outLen);
    return take(rc, out, outLen, content);
}

}  // namespace envelope
}  // namespace MorvaneEx
