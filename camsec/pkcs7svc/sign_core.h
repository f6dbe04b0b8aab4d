#ifndef CAMSEC_PKCS7SVC_SIGN_CORE_H
#define CAMSEC_PKCS7SVC_SIGN_CORE_H

// The signing and verification steps of the service, shared by the
// one-shots and the streams: an own key checked against its certificate,
// the digest rules of each kind, whole-data signing and verification, and
// the PKCS#7 content-type test. GM works through the GM layer (SM2 over
// SM3(Z || M) with the default ID), RSA through OpenSSL's EVP (PKCS#1 v1.5).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "CMorvaneEx.h"
#include "der_writer.h"

namespace MorvaneEx {
namespace sign {

struct PkeyDeleter {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct X509Deleter {
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// A malloc'd buffer of secret bytes, wiped before it is freed.
class Secret {
public:
    Secret() = default;
    ~Secret() { reset(); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;

    void reset();
    // A new zeroed buffer of n bytes (MORVANE_ERR_MALLOC).
    int allocate(int n);
    // Where an allocating call writes its pointer and length; the buffer
    // must be empty.
    unsigned char **out() { return &p_; }
    int *outLen() { return &len_; }

    unsigned char *data() const { return p_; }
    int size() const { return len_; }

private:
    unsigned char *p_ = nullptr;
    int len_ = 0;
};

// The parts of a private key that the operations use: the parsed RSA key,
// or the SM2 key split into 04 || x || y and its scalar.
struct OwnKey {
    bool gm = false;
    PkeyPtr rsaKey;
    Secret pub, priv;
};

// "SM3" or "sm3", else MORVANE_ERR_DIGEST_FLAG (also for NULL).
int check_gm_digest(const char *digestName);

// OpenSSL's digest for an RSA operation (MORVANE_ERR_DIGEST_NAME); "SM3"
// or "sm3" MORVANE_ERR_DIGEST_FLAG.
int rsa_digest(const char *digestName, const EVP_MD **md);

// A digest name the SignedData writer knows (MORVANE_ERR_ALG_NAME).
int check_writer_digest(const char *digestName);

// The public key octets 04 || x || y of an SM2 certificate (the GM layer's
// code on failure).
int gm_cert_public_key(const X509 *cert, Secret *pub);

// A private key of the kind gm asks for: GM splits the SM2_PRIVKEY (the GM
// layer's code), RSA gets the key through getPrivateKey.
int load_key(CMorvaneEx &self, bool gm, const unsigned char *key, int keyLen, OwnKey *out);

// The private key of `cert` (whose kind the caller has checked against
// gm): load_key, then its public part compared with the certificate's
// (EVP_PKEY_eq for RSA). A key of another certificate is
// MORVANE_ERR_CERT_FLAG.
int load_own_key(CMorvaneEx &self, bool gm, const unsigned char *key, int keyLen, const X509 *cert,
                 OwnKey *out);

// Everything a signature needs, checked: the digest against the kind
// (GM: SM3; RSA: one OpenSSL knows), the certificate's kind against gm, the
// key against the certificate.
struct Signer {
    bool gm = false;
    const EVP_MD *md = nullptr;  // RSA
    OwnKey key;
};
int prepare_signer(CMorvaneEx &self, bool gm, const unsigned char *key, int keyLen, const X509 *cert,
                   const char *digestName, Signer *out);

// The signature of the whole data: GM DER (70 to 72 bytes), RSA of the
// modulus size. GM codes from the GM layer; RSA MORVANE_ERR_EVP_SIGN_INIT,
// _UPDATE, _FINAL.
int sign_data(const Signer &s, const unsigned char *data, int dataLen, der::Buf *sig);

// Everything a verification needs: the digest against the kind, the
// certificate's kind, its key.
struct Verifier {
    bool gm = false;
    const EVP_MD *md = nullptr;      // RSA
    EVP_PKEY *rsaKey = nullptr;      // RSA: the certificate's, lives as long as it
    Secret pub;                      // GM: 04 || x || y
};
int prepare_verifier(bool gm, const X509 *cert, const char *digestName, Verifier *out);

// 0 when sig is valid for the whole data. GM: MorvaneGmErrorCode of the GM
// layer (GM_ERR_VERIFY for a bad or non-strict signature); RSA:
// MORVANE_ERR_EVP_VERIFY_INIT, _UPDATE, _FINAL.
int verify_data(const Verifier &v, const unsigned char *data, int dataLen, const unsigned char *sig,
                int sigLen);

// Signing and verification in pieces, for the streams and the whole-data
// functions above alike. begin makes the one context of the kind (GM: an SM2
// context with the key installed and Z prefixed; RSA: a digest context) and
// leaves both pointers NULL on failure; the caller frees them with
// free_contexts. update feeds a piece to whichever is set; end finishes.
// Codes as sign_data and verify_data.
int sign_begin(const Signer &s, EVP_SM2_CTX **sm2, EVP_MD_CTX **md);
int sign_update(EVP_SM2_CTX *sm2, EVP_MD_CTX *md, const unsigned char *data, int dataLen);
int sign_end(EVP_SM2_CTX *sm2, EVP_MD_CTX *md, EVP_PKEY *rsaKey, der::Buf *sig);
int verify_begin(const Verifier &v, EVP_SM2_CTX **sm2, EVP_MD_CTX **md);
int verify_update(EVP_SM2_CTX *sm2, EVP_MD_CTX *md, const unsigned char *data, int dataLen);
int verify_end(EVP_SM2_CTX *sm2, EVP_MD_CTX *md, EVP_PKEY *rsaKey, const unsigned char *sig, int sigLen);
void free_contexts(EVP_SM2_CTX **sm2, EVP_MD_CTX **md);

// The PKCS#7 content types the service reads.
enum P7Type { P7_SIGNED, P7_ENVELOPED, P7_SIGNED_ENVELOPED };

// GM or RSA by IsGMP7, then the type: a PKCS#7 of another type is
// `otherTypeCode`; a structure IsGMP7 cannot read, its code.
int check_p7_type(const unsigned char *p7, int p7Len, P7Type want, int otherTypeCode, bool *gm);

// A SignedData taken apart by BackOutP7Sign, its outputs owned.
struct SignedParts {
    bool detached = false;
    der::Buf content, sig;
    X509Ptr cert;
    const char *digestName = nullptr;  // a static string
};
int read_signed(const unsigned char *p7, int p7Len, SignedParts *out);

// The certificate reader's result as an owned X509.
int load_cert(CMorvaneEx &self, const unsigned char *cert, int certLen, X509Ptr *out);

// A malloc'd output of a writer or reader as a Buf.
der::Buf adopt(unsigned char *p, int len);

// The argument checks that close every operation's list, in this order:
// flags (MORVANE_ERR_FLAG), output (MORVANE_ERR_OUT_NULL; then cleared),
// the input against its limit.
int check_flags_out_limit(FlagOperation op, int flags, unsigned char **out, int &outLen, int inputLen,
                          const InputLimit &limit);

// Hands a buffer out through (out, outLen) as Base64 text when `base64`,
// else as it is; out gets NULL and 0 on failure.
int hand_out(CMorvaneEx &self, bool base64, der::Buf *buf, unsigned char **out, int &outLen);

// Input that is Base64 text when FLAG_BASE64 is set: the decoded copy, or
// a view of the caller's bytes.
class Input {
public:
    Input() = default;
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // doInDataBase64Decode's result; text that decodes to nothing is
    // `emptyCode`.
    int read(CMorvaneEx &self, int flags, const unsigned char *in, int inLen, int emptyCode);
    const unsigned char *data() const { return p_; }
    int size() const { return len_; }

private:
    unsigned char *p_ = nullptr;
    int len_ = 0;
    bool owned_ = false;
};

}  // namespace sign
}  // namespace MorvaneEx

#endif
