// One-shot envelopes: EnvelopedData and SignedAndEnvelopedData, written and
// opened.

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "cert_info.h"
#include "envelope_core.h"
#include "p7_internal.h"
#include "sign_core.h"

namespace MorvaneEx {

namespace {

using sign::Input;
using sign::X509Ptr;

// The checks of the two openers, in their order.
int checkOpenArgs(FlagOperation op, const unsigned char *privateKey, int privateKeyLen, const unsigned char *cert,
                  int certLen, const unsigned char *p7, int p7Len, int flags, unsigned char **content,
                  int &contentLen) {
    // Both openers share this list, so the same wrong argument gives the same code in each. The
    // length handed to the limit check is p7Len as the caller gave it, before any Base64 decoding.
    if (!privateKey) return MORVANE_ERR_PRIVKEY_NULL;
    if (privateKeyLen <= 0) return MORVANE_ERR_PRIVKEY_LEN;
    if (!cert) return MORVANE_ERR_ENC_CERT_NULL;
    if (certLen <= 0) return MORVANE_ERR_ENC_CERT_LEN;
    if (!p7) return MORVANE_ERR_P7_NULL;
    if (p7Len <= 0) return MORVANE_ERR_P7_LEN;
    return sign::check_flags_out_limit(op, flags, content, contentLen, p7Len, LIMIT_P7);
}

// What both openers do before they read the envelope's fields: its type
// and kind, the own certificate of that kind, the key that is the
// certificate's, and the recipient that is that certificate.
struct Opened {
    // Holds the decoded envelope. The openers read their fields from here, not from the caller's
    // p7, which may still be Base64 text.
    Input p7;
    // Set from the envelope itself by check_p7_type, not from FLAG_GM; the openers later choose
    // the cipher and the verifier by it.
    bool gm = false;
    X509Ptr cert;
    sign::OwnKey key;
};

int openEnvelope(CMorvaneEx &self, sign::P7Type type, int otherTypeCode, const unsigned char *privateKey,
                 int privateKeyLen, const unsigned char *cert, int certLen, const unsigned char *p7, int p7Len,
                 int flags, Opened *o) {
    // Each step runs only while rc is MORVANE_OK, so the first failure decides the code returned.
    // The order matters beyond that: the type check fills in o->gm, which the certificate and key
    // checks after it depend on.
    int rc = o->p7.read(self, flags, p7, p7Len, MORVANE_ERR_P7_LEN);
    if (rc == MORVANE_OK) rc = sign::check_p7_type(o->p7.data(), o->p7.size(), type, otherTypeCode, &o->gm);
    if (rc == MORVANE_OK) rc = sign::load_cert(self, cert, certLen, &o->cert);
    if (rc == MORVANE_OK) rc = cert::check_kind(o->cert.get(), o->gm);
    if (rc == MORVANE_OK) rc = sign::load_own_key(self, o->gm, privateKey, privateKeyLen, o->cert.get(), &o->key);
    // Runs before the wrapped key is touched, so an envelope made for another certificate is
    // reported as such and not as a failed decryption.
    if (rc == MORVANE_OK) rc = envelope::check_recipient(o->p7.data(), o->p7.size(), o->cert.get());
    return rc;
}

}  // namespace

int CMorvaneEx::P7Envelope(const unsigned char *cert, int certLen, const char *cipherName, const unsigned char *data,
                           int dataLen, int flags, unsigned char **p7, int &p7Len) {
    if (!cert) return MORVANE_ERR_ENC_CERT_NULL;
    if (certLen <= 0) return MORVANE_ERR_ENC_CERT_LEN;
    if (!cipherName) return MORVANE_ERR_SYMM_NAME_NULL;
    if (!data) return MORVANE_ERR_DATA_NULL;
    if (dataLen <= 0) return MORVANE_ERR_DATA_LEN;
    const bool gm = (flags & FLAG_GM) != 0;
    Input in;
    X509Ptr x;
    const envelope::CipherSpec *spec = nullptr;
    // Measures dataLen as given, so in Base64 mode the limit is on the encoded text and the
    // content may be about a quarter shorter.
    int rc = sign::check_flags_out_limit(FLAGOP_P7_ENVELOPE, flags, p7, p7Len, dataLen, LIMIT_DATA);
    if (rc == MORVANE_OK) rc = in.read(*this, flags, data, dataLen, MORVANE_ERR_DATA_LEN);
    if (rc == MORVANE_OK) rc = sign::load_cert(*this, cert, certLen, &x);
    // The writer takes its kind from FLAG_GM, and the certificate must agree with it. This
    // precedes the cipher lookup and the sealing, which both rely on that kind.
    if (rc == MORVANE_OK) rc = cert::check_kind(x.get(), gm);
    if (rc == MORVANE_OK) rc = envelope::cipher_for_name(gm, cipherName, &spec);
    // seal fills both: the content key wrapped for the recipient's certificate, and the content
    // encrypted under that key.
    der::Buf encKey, cipher;
    if (rc == MORVANE_OK) rc = envelope::seal(*this, *spec, x.get(), in.data(), in.size(), &encKey, &cipher);
    if (rc != MORVANE_OK) return rc;

    CP7Dispose writer;
    unsigned char *out = nullptr;
    int outLen = 0;
    rc = writer.PackageP7Envelope(gm, x.get(), spec->name, encKey.data(), static_cast<int>(encKey.len),
                                  cipher.data(), static_cast<int>(cipher.len), envelope::kZeroIv, spec->ivLen,
                                  &out, outLen);
    if (rc != MORVANE_OK) return rc;
    // The packaged bytes come back as a raw pointer; adopt makes result their owner, so they are
    // freed if hand_out fails or turns them into Base64.
    der::Buf result = sign::adopt(out, outLen);
    return sign::hand_out(*this, (flags & FLAG_BASE64) != 0, &result, p7, p7Len);
}

int CMorvaneEx::P7DecryptEnvelope(const unsigned char *privateKey, int privateKeyLen, const unsigned char *cert,
                                  int certLen, const unsigned char *p7, int p7Len, int flags,
                                  unsigned char **content, int &contentLen, const char **cipherName) {
    // cipherName is optional. It is cleared before the first check, so after a failure it holds
    // null and not an old value.
    if (cipherName) *cipherName = nullptr;
    int rc = checkOpenArgs(FLAGOP_P7_DECRYPT_ENVELOPE, privateKey, privateKeyLen, cert, certLen, p7, p7Len, flags,
                           content, contentLen);
    if (rc != MORVANE_OK) return rc;
    Opened o;
    rc = openEnvelope(*this, sign::P7_ENVELOPED, MORVANE_ERR_P7_NOT_ENVELOPED, privateKey, privateKeyLen, cert,
                      certLen, p7, p7Len, flags, &o);
    if (rc != MORVANE_OK) return rc;

    CP7Dispose reader;
    const char *name = nullptr;
    unsigned char *encKey = nullptr, *cipher = nullptr, *iv = nullptr;
    int encKeyLen = 0, cipherLen = 0, ivLen = 0;
    rc = reader.BackOutP7Envelope(o.p7.data(), o.p7.size(), &name, &encKey, encKeyLen, &cipher, cipherLen, &iv,
                                  ivLen);
    // Adopted before rc is tested, so that fields the reader had already filled when it failed are
    // freed too. These buffers look unused, but they own the memory that encKey, cipher and iv
    // point to and must outlive the call to open.
    const der::Buf encKeyBuf = sign::adopt(encKey, encKeyLen), cipherBuf = sign::adopt(cipher, cipherLen),
                   ivBuf = sign::adopt(iv, ivLen);
    if (rc != MORVANE_OK) return rc;
    der::Buf plain;
    // The cipher follows from the envelope's kind through cipher_of; the name read from the
    // envelope is only passed back to the caller.
    rc = envelope::open(*this, o.key, envelope::cipher_of(o.gm), encKey, encKeyLen, cipher, cipherLen, iv, ivLen,
                        &plain);
    if (rc == MORVANE_OK) rc = sign::hand_out(*this, (flags & FLAG_BASE64) != 0, &plain, content, contentLen);
    // Reported last, once the content has been handed out, so a non-null name goes together with a
    // successful call.
    if (rc == MORVANE_OK && cipherName) *cipherName = name;
    return rc;
}

int CMorvaneEx::P7SignEnvelope(const unsigned char *privateKey, int privateKeyLen, const unsigned char *signCert,
                               int signCertLen, const char *digestName, const unsigned char *encCert,
                               int encCertLen, const char *cipherName, const unsigned char *data, int dataLen,
                               int flags, unsigned char **p7, int &p7Len) {
    if (!privateKey) return MORVANE_ERR_PRIVKEY_NULL;
    if (privateKeyLen <= 0) return MORVANE_ERR_PRIVKEY_LEN;
    if (!signCert) return MORVANE_ERR_SIGN_CERT_NULL;
    if (signCertLen <= 0) return MORVANE_ERR_SIGN_CERT_LEN;
    if (!digestName) return MORVANE_ERR_DIGEST_NAME_NULL;
    if (!encCert) return MORVANE_ERR_ENC_CERT_NULL;
    if (encCertLen <= 0) return MORVANE_ERR_ENC_CERT_LEN;
    if (!cipherName) return MORVANE_ERR_SYMM_NAME_NULL;
    if (!data) return MORVANE_ERR_DATA_NULL;
    if (dataLen <= 0) return MORVANE_ERR_DATA_LEN;
    const bool gm = (flags & FLAG_GM) != 0;
    Input in;
    X509Ptr signX, encX;
    sign::Signer signer;
    const envelope::CipherSpec *spec = nullptr;
    int rc = sign::check_flags_out_limit(FLAGOP_P7_SIGN_ENVELOPE, flags, p7, p7Len, dataLen, LIMIT_DATA);
    // Tests the digest name before any data is decoded or key loaded, so an unsuitable name costs
    // no further work.
    if (rc == MORVANE_OK) rc = sign::check_writer_digest(digestName);
    if (rc == MORVANE_OK) rc = in.read(*this, flags, data, dataLen, MORVANE_ERR_DATA_LEN);
    if (rc == MORVANE_OK) rc = sign::load_cert(*this, signCert, signCertLen, &signX);
    if (rc == MORVANE_OK) rc = sign::load_cert(*this, encCert, encCertLen, &encX);
    if (rc == MORVANE_OK) rc = sign::prepare_signer(*this, gm, privateKey, privateKeyLen, signX.get(), digestName, &signer);
    // The kind of the recipient's certificate is checked here on its own, because prepare_signer
    // is given only the signing certificate.
    if (rc == MORVANE_OK) rc = cert::check_kind(encX.get(), gm);
    if (rc == MORVANE_OK) rc = envelope::cipher_for_name(gm, cipherName, &spec);
    der::Buf sig, encKey, cipher;
    // The signature covers the plain content, decoded from Base64 if need be, and seal then
    // encrypts those same bytes. The opener therefore has to decrypt before it can verify.
    if (rc == MORVANE_OK) rc = sign::sign_data(signer, in.data(), in.size(), &sig);
    if (rc == MORVANE_OK) rc = envelope::seal(*this, *spec, encX.get(), in.data(), in.size(), &encKey, &cipher);
    if (rc != MORVANE_OK) return rc;

    CP7Dispose writer;
    unsigned char *out = nullptr;
    int outLen = 0;
    // Two certificates go in: signX names the signer and encX the recipient whose key wrapped the
    // content key. Swapping them would leave an envelope that its recipient could not match to his
    // certificate.
    rc = writer.PackageP7SignEnvelope(gm, signX.get(), digestName, sig.data(), static_cast<int>(sig.len), encX.get(),
                                      spec->name, encKey.data(), static_cast<int>(encKey.len), cipher.data(),
                                      static_cast<int>(cipher.len), envelope::kZeroIv, spec->ivLen, &out, outLen);
    if (rc != MORVANE_OK) return rc;
    der::Buf result = sign::adopt(out, outLen);
    return sign::hand_out(*this, (flags & FLAG_BASE64) != 0, &result, p7, p7Len);
}

int CMorvaneEx::P7DecryptSignEnvelope(const unsigned char *privateKey, int privateKeyLen, const unsigned char *cert,
                                      int certLen, const unsigned char *p7, int p7Len, int flags,
                                      unsigned char **content, int &contentLen, unsigned char **signerCert,
                                      int &signerCertLen) {
    if (signerCert) *signerCert = nullptr;
    // The length is a reference and is cleared even when the caller passes no signerCert.
    signerCertLen = 0;
    int rc = checkOpenArgs(FLAGOP_P7_DECRYPT_SIGN_ENVELOPE, privateKey, privateKeyLen, cert, certLen, p7, p7Len,
                           flags, content, contentLen);
    if (rc != MORVANE_OK) return rc;
    Opened o;
    rc = openEnvelope(*this, sign::P7_SIGNED_ENVELOPED, MORVANE_ERR_P7_NOT_SIGNED_ENVELOPED, privateKey,
                      privateKeyLen, cert, certLen, p7, p7Len, flags, &o);
    if (rc != MORVANE_OK) return rc;

    CP7Dispose reader;
    X509 *signer = nullptr;
    const char *digestName = nullptr, *cipherName = nullptr;
    unsigned char *sig = nullptr, *encKey = nullptr, *cipher = nullptr, *iv = nullptr;
    int sigLen = 0, encKeyLen = 0, cipherLen = 0, ivLen = 0;
    rc = reader.BackOutP7SignEnvelope(o.p7.data(), o.p7.size(), &signer, &sig, sigLen, &digestName, &cipherName,
                                      &encKey, encKeyLen, &cipher, cipherLen, &iv, ivLen);
    // Takes over the certificate found in the envelope before rc is tested, for the same reason as
    // the buffers below: a reader that fails halfway may already have set it.
    const X509Ptr signX(signer);
    const der::Buf sigBuf = sign::adopt(sig, sigLen), encKeyBuf = sign::adopt(encKey, encKeyLen),
                   cipherBuf = sign::adopt(cipher, cipherLen), ivBuf = sign::adopt(iv, ivLen);
    if (rc != MORVANE_OK) return rc;

    der::Buf plain, certOut;
    sign::Verifier v;
    rc = envelope::open(*this, o.key, envelope::cipher_of(o.gm), encKey, encKeyLen, cipher, cipherLen, iv, ivLen,
                        &plain);
    if (rc == MORVANE_OK) rc = sign::prepare_verifier(o.gm, signX.get(), digestName, &v);
    // The signature is checked over the decrypted bytes, with the signer certificate and digest
    // name that the envelope carries. Content goes to the caller only after this succeeds; until
    // then it stays in plain.
    if (rc == MORVANE_OK) rc = sign::verify_data(v, plain.data(), static_cast<int>(plain.len), sig, sigLen);
    // Encoded before the content is handed out, so a failure here leaves the caller with neither.
    // After hand_out only the transfer of a finished buffer remains.
    if (rc == MORVANE_OK && signerCert) rc = cert::cert_der(signX.get(), &certOut);
    if (rc == MORVANE_OK) rc = sign::hand_out(*this, (flags & FLAG_BASE64) != 0, &plain, content, contentLen);
    // The certificate goes out just as cert_der made it; FLAG_BASE64 affects the content alone.
    if (rc == MORVANE_OK && signerCert) certOut.release_to(signerCert, signerCertLen);
    return rc;
}

}  // namespace MorvaneEx
