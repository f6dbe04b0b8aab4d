// PKCS#12 PFX: a DER certificate and raw key bytes packed under a password,
// and unpacked again, on OpenSSL's PKCS#12 functions. All of the work runs in
// a private algorithm context that holds OpenSSL's default and legacy
// modules (40-bit RC2 is a legacy algorithm), so the process's default
// context never gains or loses an algorithm through these functions.

#include "sm_wrapper.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "gm_util.h"

namespace {

constexpr int kIterations = 2048;
constexpr int kSaltLen = 8;
constexpr int kCertSafePbe = NID_pbe_WithSHA1And40BitRC2_CBC;
constexpr int kKeyPbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;

// The private algorithm context, made on first use. OpenSSL is initialised
// before it, so OpenSSL's own exit clean-up was registered earlier and runs
// after this object's destructor (at exit, or when the library is unloaded).
class PfxContext {
public:
    PfxContext() {
        if (OPENSSL_init_crypto(0, nullptr) != 1) return;
        ctx_ = OSSL_LIB_CTX_new();
        if (!ctx_) return;
        default_ = OSSL_PROVIDER_load(ctx_, "default");
        if (!default_) {
            OSSL_LIB_CTX_free(ctx_);
            ctx_ = nullptr;
            return;
        }
        // Without the legacy module RC2 is missing and only what needs it
        // fails; its absence is no error of this call.
        ERR_set_mark();
        legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        ERR_pop_to_mark();
    }
    ~PfxContext() {
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
        if (default_) OSSL_PROVIDER_unload(default_);
        OSSL_LIB_CTX_free(ctx_);
    }
    PfxContext(const PfxContext &) = delete;
    PfxContext &operator=(const PfxContext &) = delete;

    OSSL_LIB_CTX *get() const { return ctx_; }

private:
    OSSL_LIB_CTX *ctx_ = nullptr;
    OSSL_PROVIDER *default_ = nullptr;
    OSSL_PROVIDER *legacy_ = nullptr;
};

// Thread-safe: a function-local static is constructed exactly once.
OSSL_LIB_CTX *pfx_libctx() {
    static PfxContext context;
    return context.get();
}

struct Free {
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(X509_ALGOR *p) const { X509_ALGOR_free(p); }
    void operator()(X509_SIG *p) const { X509_SIG_free(p); }
    void operator()(PKCS12 *p) const { PKCS12_free(p); }
    void operator()(PKCS12_SAFEBAG *p) const { PKCS12_SAFEBAG_free(p); }
    void operator()(STACK_OF(PKCS12_SAFEBAG) *p) const {
        sk_PKCS12_SAFEBAG_pop_free(p, PKCS12_SAFEBAG_free);
    }
    void operator()(STACK_OF(PKCS7) *p) const { sk_PKCS7_pop_free(p, PKCS7_free); }
    void operator()(unsigned char *p) const { OPENSSL_free(p); }
};
template <typename T>
using Own = std::unique_ptr<T, Free>;

// A malloc buffer of len bytes and one NUL behind them, wiped before it is
// released when it holds a secret, unless it is handed over.
class OutBuf {
public:
    explicit OutBuf(bool secret) : secret_(secret) {}
    OutBuf(const OutBuf &) = delete;
    OutBuf &operator=(const OutBuf &) = delete;
    ~OutBuf() { reset(); }

    // Replaces the content with n bytes of room (and the NUL behind them),
    // returned for the caller to fill; NULL when allocation fails (the old
    // content is released either way).
    unsigned char *reserve(size_t n) {
        reset();
        p_ = static_cast<unsigned char *>(std::malloc(n + 1));
        if (!p_) return nullptr;
        p_[n] = 0;
        n_ = n;
        return p_;
    }
    bool assign(const unsigned char *src, size_t n) {
        unsigned char *dst = reserve(n);
        if (dst && n) std::memcpy(dst, src, n);
        return dst != nullptr;
    }
    bool empty() const { return !p_; }
    void hand_to(unsigned char **out, int *outlen) {
        *outlen = static_cast<int>(n_);
        *out = p_;
        p_ = nullptr;
        n_ = 0;
    }

private:
    void reset() {
        if (secret_) gm::wipe(p_, n_);
        std::free(p_);
        p_ = nullptr;
        n_ = 0;
    }
    unsigned char *p_ = nullptr;
    size_t n_ = 0;
    bool secret_;
};

// An output pair that must be unused on entry.
bool fresh_out(unsigned char **out, const int *len) { return out && !*out && len; }

// The shrouded key bag of the key bytes as given: the bytes encrypted under
// the key PBE, inside an EncryptedPrivateKeyInfo.
int key_bag(const unsigned char *key, int keylen, const char *password, OSSL_LIB_CTX *ctx,
            Own<PKCS12_SAFEBAG> &bag) {
    Own<X509_ALGOR> pbe(PKCS5_pbe_set_ex(kKeyPbe, kIterations, nullptr, kSaltLen, ctx));
    if (!pbe) return GM_ERR_PFX_SAFEBAG;
    unsigned char *enc = nullptr;
    int enclen = 0;
    if (!PKCS12_pbe_crypt_ex(pbe.get(), password, -1, key, keylen, &enc, &enclen, 1, ctx, nullptr))
        return GM_ERR_PFX_SAFEBAG;
    Own<unsigned char> encOwn(enc);
    Own<X509_SIG> p8(X509_SIG_new());
    if (!p8) return GM_ERR_PFX_SAFEBAG;
    X509_ALGOR *alg = nullptr;
    ASN1_OCTET_STRING *digest = nullptr;
    X509_SIG_getm(p8.get(), &alg, &digest);
    if (!X509_ALGOR_copy(alg, pbe.get()) || !ASN1_OCTET_STRING_set(digest, enc, enclen))
        return GM_ERR_PFX_SAFEBAG;
    PKCS12_SAFEBAG *b = PKCS12_SAFEBAG_create0_pkcs8(p8.get());
    if (!b) return GM_ERR_PFX_SAFEBAG;
    p8.release();  // now the bag's
    bag.reset(b);
    return 0;
}

// The bags of an encrypted-data safe, decrypted in the private context
// (PKCS12_unpack_p7encdata would use the default one).
STACK_OF(PKCS12_SAFEBAG) *decrypt_safe(const PKCS7 *p7, const char *password, OSSL_LIB_CTX *ctx) {
    const PKCS7_ENCRYPT *enc = p7->d.encrypted;
    if (!enc || !enc->enc_data || !enc->enc_data->algorithm || !enc->enc_data->enc_data)
        return nullptr;
    return static_cast<STACK_OF(PKCS12_SAFEBAG) *>(PKCS12_item_decrypt_d2i_ex(
        enc->enc_data->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password, -1,
        enc->enc_data->enc_data, 1, ctx, nullptr));
}

// Certificate bags: each must hold an X.509 certificate; the last one's DER
// fills `cert`.
int read_cert_bags(const STACK_OF(PKCS12_SAFEBAG) *bags, OutBuf &cert) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, i);
        if (PKCS12_SAFEBAG_get_nid(bag) != NID_certBag ||
            PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
            return GM_ERR_PFX_CERT_BAG;
        Own<X509> x(PKCS12_SAFEBAG_get1_cert(bag));
        if (!x) return GM_ERR_PFX_CERT_BAG;
        const int n = i2d_X509(x.get(), nullptr);
        if (n <= 0) return GM_ERR_PFX_CERT_BAG;
        unsigned char *p = cert.reserve(static_cast<size_t>(n));
        if (!p) return GM_ERR_MALLOC;
        if (i2d_X509(x.get(), &p) != n) return GM_ERR_PFX_CERT_BAG;
    }
    return 0;
}

// Shrouded key bags: each is decrypted; the last one's bytes fill `key`.
int read_key_bags(const STACK_OF(PKCS12_SAFEBAG) *bags, const char *password, OSSL_LIB_CTX *ctx,
                  OutBuf &key) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, i);
        const X509_SIG *p8 =
            PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag ? PKCS12_SAFEBAG_get0_pkcs8(bag) : nullptr;
        if (!p8) return GM_ERR_PFX_KEY_BAG;
        const X509_ALGOR *alg = nullptr;
        const ASN1_OCTET_STRING *enc = nullptr;
        X509_SIG_get0(p8, &alg, &enc);
        if (!alg || !enc) return GM_ERR_PFX_KEY_DECRYPT;
        unsigned char *plain = nullptr;
        int plainlen = 0;
        if (!PKCS12_pbe_crypt_ex(alg, password, -1, enc->data, enc->length, &plain, &plainlen, 0, ctx,
                                 nullptr) ||
            plainlen < 0) {
            OPENSSL_clear_free(plain, plain && plainlen > 0 ? static_cast<size_t>(plainlen) : 0);
            return GM_ERR_PFX_KEY_DECRYPT;
        }
        const bool kept = key.assign(plain, static_cast<size_t>(plainlen));
        OPENSSL_clear_free(plain, static_cast<size_t>(plainlen));
        if (!kept) return GM_ERR_MALLOC;
    }
    return 0;
}

}  // namespace

extern "C" {

int EVP_GenPFXFromCertAndKey(const unsigned char *cert, int certlen, const unsigned char *key, int keylen,
                             unsigned char **pfx, int *pfxlen, const char *password) {
    if (!cert || certlen <= 0 || !key || keylen <= 0 || !password || !fresh_out(pfx, pfxlen))
        return GM_ERR_PARAM;
    OSSL_LIB_CTX *ctx = pfx_libctx();
    if (!ctx) return GM_ERR_MALLOC;

    const unsigned char *p = cert;
    Own<X509> x(d2i_X509(nullptr, &p, certlen));
    if (!x) return GM_ERR_PFX_CERT_DER;

    STACK_OF(PKCS7) *safesRaw = nullptr;  // made by the first PKCS12_add_safe_ex
    STACK_OF(PKCS12_SAFEBAG) *certBagsRaw = nullptr;
    Own<STACK_OF(PKCS12_SAFEBAG)> certBags;
    Own<STACK_OF(PKCS7)> safes;
    const bool certAdded = PKCS12_add_cert(&certBagsRaw, x.get()) != nullptr;
    certBags.reset(certBagsRaw);
    if (!certAdded) return GM_ERR_PFX_ADD;
    const bool certSafe =
        PKCS12_add_safe_ex(&safesRaw, certBags.get(), kCertSafePbe, kIterations, password, ctx, nullptr) == 1;
    safes.reset(safesRaw);
    if (!certSafe) return GM_ERR_PFX_ADD;

    Own<PKCS12_SAFEBAG> bag;
    int rc = key_bag(key, keylen, password, ctx, bag);
    if (rc != 0) return rc;
    Own<STACK_OF(PKCS12_SAFEBAG)> keyBags(sk_PKCS12_SAFEBAG_new_null());
    if (!keyBags || !sk_PKCS12_SAFEBAG_push(keyBags.get(), bag.get())) return GM_ERR_PFX_BAGS;
    bag.release();  // now the stack's
    if (PKCS12_add_safe_ex(&safesRaw, keyBags.get(), -1, 0, nullptr, ctx, nullptr) != 1)
        return GM_ERR_PFX_BAGS;

    Own<PKCS12> p12(PKCS12_add_safes_ex(safes.get(), 0, ctx, nullptr));
    if (!p12) return GM_ERR_GENERAL;
    if (PKCS12_set_mac(p12.get(), password, -1, nullptr, kSaltLen, kIterations, EVP_sha1()) != 1)
        return GM_ERR_GENERAL;

    // Measured, allocated, encoded.
    const int n = i2d_PKCS12(p12.get(), nullptr);
    if (n <= 0) return GM_ERR_GENERAL;
    auto *out = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(n)));
    if (!out) return GM_ERR_MALLOC;
    unsigned char *q = out;
    if (i2d_PKCS12(p12.get(), &q) != n) {
        std::free(out);
        return GM_ERR_GENERAL;
    }
    *pfx = out;
    *pfxlen = n;
    return 0;
}

int EVP_ParsePFXToCertAndKey(unsigned char **cert, int *certlen, unsigned char **key, int *keylen,
                             const unsigned char *pfx, int pfxlen, const char *password) {
    if (!fresh_out(cert, certlen) || !fresh_out(key, keylen) || !pfx || pfxlen <= 0 || !password)
        return GM_ERR_PARAM;
    OSSL_LIB_CTX *ctx = pfx_libctx();
    if (!ctx) return GM_ERR_MALLOC;

    Own<BIO> bio(BIO_new_mem_buf(pfx, pfxlen));
    if (!bio) return GM_ERR_MALLOC;
    Own<PKCS12> p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) return GM_ERR_PFX_PARSE;
    if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), password, -1) != 1)
        return GM_ERR_PFX_ENCRYPTED_DATA;

    Own<STACK_OF(PKCS7)> safes(PKCS12_unpack_authsafes(p12.get()));
    if (!safes) return GM_ERR_PFX_AUTHSAFES;

    OutBuf certOut(false), keyOut(true);
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7 *p7 = sk_PKCS7_value(safes.get(), i);
        int rc = 0;
        switch (OBJ_obj2nid(p7->type)) {
            case NID_pkcs7_data: {
                Own<STACK_OF(PKCS12_SAFEBAG)> bags(PKCS12_unpack_p7data(p7));
                if (!bags) return GM_ERR_PFX_DATA;
                rc = read_key_bags(bags.get(), password, ctx, keyOut);
                break;
            }
            case NID_pkcs7_encrypted: {
                Own<STACK_OF(PKCS12_SAFEBAG)> bags(decrypt_safe(p7, password, ctx));
                if (!bags) return GM_ERR_PFX_ENCRYPTED_DATA;
                rc = read_cert_bags(bags.get(), certOut);
                break;
            }
            default:  // enveloped or other safes carry nothing of ours
                break;
        }
        if (rc != 0) return rc;
    }
    if (certOut.empty()) return GM_ERR_PFX_CERT_BAG;
    if (keyOut.empty()) return GM_ERR_PFX_KEY_BAG;
    certOut.hand_to(cert, certlen);
    keyOut.hand_to(key, keylen);
    return 0;
}

}  // extern "C"
