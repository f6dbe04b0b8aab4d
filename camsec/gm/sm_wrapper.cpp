// GM wrapper functions: file routines, the SM3 digest, SM2 sign and verify
// streams over Z || M, one-shot SM2 operations and the key routines, on top
// of the SM2 core (libsm) and the SM2 records.

#include "sm_wrapper.h"

#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gm_util.h"
#include "libsm.h"
#include "libsm_internal.h"
#include "sm2_asn1.h"
#include "sm_wrapper_internal.h"

namespace {

// Offers SM2 signing, verification, encryption and key handling, SM3 hashing and small file
// helpers behind a C interface that reports errors as codes. Signing and verification share one
// path: Init builds the key and feeds Z into the digest, Update adds message bytes, and Final
// finishes the digest and signs or checks it. The one-shot forms chain those same steps. Key
// records are decoded into plain octets, which make_key turns into an EC_KEY on the SM2 curve.
// Routines that return a new buffer fill the caller's empty slot on success and leave it as it was
// on failure.
constexpr int kField = 32;  // bytes of a coordinate or scalar
// Uncompressed point: one prefix byte, then x and y, 65 bytes in all.
constexpr int kPointLen = 1 + 2 * kField;

// Wipes the private scalar a decoded or built record holds before freeing it.
void free_privkey(SM2_PRIVKEY *rec) {
    // The wipe has to come first, because freeing the record also releases the scalar's bytes.
    if (rec && rec->priv_key)
        gm::wipe(rec->priv_key->data, static_cast<size_t>(rec->priv_key->length));
    SM2_PRIVKEY_free(rec);
}

// One deleter for every OpenSSL type used here; overload resolution picks the matching free call.
// Numbers are cleared as they are freed because some hold a private scalar, and private key
// records go through free_privkey for the same reason.
struct Free {
    void operator()(BIGNUM *p) const { BN_clear_free(p); }
    void operator()(BN_CTX *p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP *p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT *p) const { EC_POINT_free(p); }
    void operator()(EC_KEY *p) const { EC_KEY_free(p); }
    void operator()(ECDSA_SIG *p) const { ECDSA_SIG_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(SM2_PUBKEY *p) const { SM2_PUBKEY_free(p); }
    void operator()(SM2_PRIVKEY *p) const { free_privkey(p); }
    void operator()(char *p) const { std::free(p); }
};
template <typename T>
using Own = std::unique_ptr<T, Free>;

// A malloc buffer that is wiped before it is released (private octets, their
// hex text) unless it is handed over.
struct SecretBuf {
    unsigned char *p = nullptr;
    size_t n = 0;
    SecretBuf() = default;
    SecretBuf(const SecretBuf &) = delete;
    SecretBuf &operator=(const SecretBuf &) = delete;
    ~SecretBuf() {
        gm::wipe(p, n);
        std::free(p);
    }
    unsigned char *release() {
        unsigned char *q = p;
        p = nullptr;
        return q;
    }
};

// The hex text of key octets; secret ones are wiped when released.
struct HexText {
    char *s;
    bool secret;
    HexText(const unsigned char *b, int n, bool is_secret) : s(bin2hexstring(b, n)), secret(is_secret) {}
    HexText(const HexText &) = delete;
    HexText &operator=(const HexText &) = delete;
    ~HexText() {
        // The length is taken from the text itself, so the wipe must run while the string is still
        // intact.
        if (s && secret) gm::wipe(s, std::strlen(s));
        std::free(s);
    }
};

// A malloc copy of n > 0 bytes, NULL when allocation fails.
unsigned char *copy_out(const unsigned char *src, size_t n) {
    auto *p = static_cast<unsigned char *>(std::malloc(n));
    if (p) std::memcpy(p, src, n);
    return p;
}

// An output pair that must be unused on entry: pointer slot holding NULL and
// a length slot.
template <typename T>
bool fresh_out(T **out, const int *len) {
    // Requiring an empty slot means a buffer the caller still holds can't be overwritten and lost.
    return out && !*out && len;
}

// The private scalar of key octets, read as a number (leading zero octets
// do not count): 0, GM_ERR_BN_NEW when the number cannot be made,
// GM_ERR_SM2PRIVKEY when it lies outside [1, n-2].
int private_scalar(const unsigned char *priv, int privlen, Own<BIGNUM> &d) {
    // Lives in OpenSSL's secure heap where one is set up. The caller's d is assigned after the
    // range check, so it stays unchanged on failure.
    Own<BIGNUM> v(BN_secure_new());
    if (!v || !BN_bin2bn(priv, privlen, v.get())) return GM_ERR_BN_NEW;
    if (!gm::sm2_private_in_range(v.get())) return GM_ERR_SM2PRIVKEY;
    d = std::move(v);
    return 0;
}

// A key on the SM2 curve from public octets and an optional private scalar,
// and the public point's affine coordinates as two 32-byte fields.
int make_key(const unsigned char *pub, int publen, const unsigned char *priv, int privlen, BN_CTX *bnctx,
             Own<EC_KEY> &key, unsigned char xy[2 * kField]) {
    const EC_GROUP *group = gm::sm2_curve();
    if (!group) return GM_ERR_GROUP;
    Own<BIGNUM> d;
    if (priv && privlen > 0) {
        // Any scalar failure is folded into GM_ERR_BN_NEW here. EVP_SM2DoSign checks the scalar
        // beforehand so that it can report the finer code.
        if (private_scalar(priv, privlen, d) != 0) return GM_ERR_BN_NEW;
    }
    Own<EC_POINT> pt(EC_POINT_new(group));
    if (!pt) return GM_ERR_MALLOC;
    // oct2point also checks that the point lies on the curve.
    if (!EC_POINT_oct2point(group, pt.get(), pub, static_cast<size_t>(publen), bnctx) ||
        EC_POINT_is_at_infinity(group, pt.get()))
        return GM_ERR_BN2POINT;
    Own<BIGNUM> x(BN_new()), y(BN_new());
    if (!x || !y) return GM_ERR_MALLOC;
    // The padded form keeps leading zero bytes, so y always starts at byte 32 even when x is
    // numerically short.
    if (!EC_POINT_get_affine_coordinates(group, pt.get(), x.get(), y.get(), bnctx) ||
        BN_bn2binpad(x.get(), xy, kField) != kField || BN_bn2binpad(y.get(), xy + kField, kField) != kField)
        return GM_ERR_INTER;
    // The setters copy the group, point and scalar into the key, so the local owners can still
    // free theirs.
    Own<EC_KEY> k(EC_KEY_new());
    if (!k || !EC_KEY_set_group(k.get(), group) || !EC_KEY_set_public_key(k.get(), pt.get()) ||
        (d && !EC_KEY_set_private_key(k.get(), d.get())))
        return GM_ERR_MALLOC;
    key = std::move(k);
    return 0;
}

// Z of a public key with the default ID, through the core's hex interface.
int z_of(const unsigned char xy[2 * kField], unsigned char z[32]) {
    HexText x(xy, kField, false), y(xy + kField, kField, false);
    if (!x.s || !y.s) return GM_ERR_MALLOC;
    return voq_compute_z(x.s, y.s, z, 0) == 0 ? 0 : GM_ERR_COMPUTEZ;
}

// A non-null ecKey is not enough: EVP_SM2_CTX_new creates an empty one. keySet is set once Init
// has installed a real key.
bool stream_ready(const EVP_SM2_CTX *ctx) { return ctx && ctx->sm3Ctx && ctx->ecKey && ctx->keySet; }

int stream_update(EVP_SM2_CTX *ctx, const unsigned char *data, int len) {
    // Null data is accepted together with a length of 0, so an empty piece is a valid update.
    if (!stream_ready(ctx) || len < 0 || (!data && len > 0)) return GM_ERR_PARAM;
    sm3_update(ctx->sm3Ctx, data, len);
    return 0;
}

}  // namespace

namespace gm {

// Encodes a key pair as a private key record. The scalar is stored without leading zero bytes, so
// one whose top byte is zero takes 31 octets, not 32. The public point is stored as x and y
// without its prefix byte, which EVP_SM2GetKeyFromPrivKey puts back.
int sm2_privkey_der(const EC_KEY *key, unsigned char **out, int *outlen) {
    const EC_GROUP *group = key ? EC_KEY_get0_group(key) : nullptr;
    const BIGNUM *d = key ? EC_KEY_get0_private_key(key) : nullptr;
    const EC_POINT *pub = key ? EC_KEY_get0_public_key(key) : nullptr;
    if (!group || !d || !pub || !out || !outlen) return GM_ERR_GENKEY;
    int dlen = BN_num_bytes(d);
    unsigned char pt[kPointLen];
    if (dlen <= 0 || dlen > kField ||
        EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, pt, sizeof pt, nullptr) != sizeof pt)
        return GM_ERR_GENKEY;
    unsigned char dbytes[kField];
    BN_bn2bin(d, dbytes);
    Own<SM2_PRIVKEY> rec(SM2_PRIVKEY_new());
    bool built = rec && ASN1_INTEGER_set(rec->version, 1) &&
                 ASN1_OCTET_STRING_set(rec->priv_key, dbytes, dlen) &&
                 ASN1_BIT_STRING_set(rec->pub_key, pt + 1, 2 * kField);
    // The record holds its own copy by now, so the stack copy is wiped on the success and failure
    // paths alike.
    gm::wipe(dbytes, sizeof dbytes);
    if (!built) return GM_ERR_MALLOC;
    unsigned char *der = nullptr;
    // Given a null pointer, the encoder allocates the buffer itself; ownership passes to the
    // caller.
    int n = i2d_SM2_PRIVKEY(rec.get(), &der);
    if (n <= 0) return GM_ERR_MALLOC;
    *out = der;
    *outlen = n;
    return 0;
}

}  // namespace gm

extern "C" {

// ---- file routines ----------------------------------------------------------

int EVP_GetFileSize(const char *path) {
    // A size above INT_MAX would not fit the return type and is reported as -1, like a missing
    // file. An empty file gives 0.
    struct stat st;
    if (!path || stat(path, &st) != 0 || st.st_size < 0 || st.st_size > INT_MAX) return -1;
    return static_cast<int>(st.st_size);
}

// Replaces any existing content. A length of 0 creates an empty file and returns 0.
int EVP_SM2WriteFile(const char *path, const unsigned char *data, int len) {
    if (!path || len < 0 || (!data && len > 0)) return -1;
    Own<BIO> bio(BIO_new_file(path, "w"));
    if (!bio) return -1;
    int n = len > 0 ? BIO_write(bio.get(), data, len) : 0;
    // Written data may still sit in a buffer, so a write error can first show up in the flush.
    if (n != len || BIO_flush(bio.get()) != 1) return -1;
    return n;
}

// With a null buf this is a size query, so a caller can ask for the size, allocate, and call again
// to read.
int EVP_ReadFileContent(const char *path, unsigned char *buf, int len) {
    if (!buf) return EVP_GetFileSize(path);
    if (!path || len < 0) return -1;
    Own<BIO> bio(BIO_new_file(path, "rb"));
    if (!bio) return -1;
    int total = 0;
    // One read may return less than asked for, so it repeats until len bytes are in or the file
    // ends. The result is smaller than len for a shorter file, and a longer file is cut at len.
    while (total < len) {
        int n = BIO_read(bio.get(), buf + total, len - total);
        if (n < 0) return -1;
        if (n == 0) break;
        total += n;
    }
    return total;
}

// ---- keys ---------------------------------------------------------------------

EC_KEY *EVP_BinKey2EcKey(const unsigned char *pub, int publen, const unsigned char *priv, int privlen) {
    // The private part is optional: a null priv gives a key fit for verification. The caller owns
    // the returned key and frees it.
    if (!pub || publen <= 0 || (priv && privlen < 0)) return nullptr;
    Own<BN_CTX> bnctx(BN_CTX_new());
    Own<EC_KEY> key;
    unsigned char xy[2 * kField];
    if (!bnctx || make_key(pub, publen, priv, privlen, bnctx.get(), key, xy) != 0) return nullptr;
    return key.release();
}

int EVP_SM2GenKey(unsigned char **out, int *outlen) {
    if (!fresh_out(out, outlen)) return GM_ERR_PARAM;
    Own<EC_KEY> key(voq_sm2_gen_key());
    if (!key) return GM_ERR_GENKEY;
    return gm::sm2_privkey_der(key.get(), out, outlen);
}

// Splits a private key record into a public point with its prefix and the raw scalar octets. The
// scalar keeps its stored length, which may be below 32, and its range is not tested here.
int EVP_SM2GetKeyFromPrivKey(const unsigned char *der, int derlen, unsigned char **pub, int *publen,
                             unsigned char **priv, int *privlen) {
    if (!der || derlen <= 0 || !fresh_out(pub, publen) || !fresh_out(priv, privlen)) return GM_ERR_PARAM;
    const unsigned char *p = der;
    Own<SM2_PRIVKEY> rec(d2i_SM2_PRIVKEY(nullptr, &p, derlen));
    if (!rec || !rec->priv_key || !rec->pub_key || ASN1_STRING_length(rec->priv_key) <= 0 ||
        ASN1_STRING_length(rec->pub_key) <= 0)
        return GM_ERR_SM2PRIVKEY;
    // x || y written with its trailing zero octets dropped (the BIT STRING
    // rule of older writers) comes back zero-padded to its 64 bytes.
    const int keylen = ASN1_STRING_length(rec->pub_key);
    const int padded = keylen < 2 * kField ? 2 * kField : keylen;
    // Zero-filled memory supplies the padding: 63 stored bytes are copied after the prefix and the
    // 64th stays zero, giving a length of 65.
    auto *pubout = static_cast<unsigned char *>(std::calloc(1, 1 + static_cast<size_t>(padded)));
    SecretBuf privout;
    privout.n = static_cast<size_t>(ASN1_STRING_length(rec->priv_key));
    privout.p = copy_out(ASN1_STRING_get0_data(rec->priv_key), privout.n);
    if (!pubout || !privout.p) {
        // The scalar copy is wiped and freed by its owner; the public buffer is a bare pointer and
        // has to be freed by hand.
        std::free(pubout);
        return GM_ERR_MALLOC;
    }
    pubout[0] = 0x04;
    std::memcpy(pubout + 1, ASN1_STRING_get0_data(rec->pub_key), static_cast<size_t>(keylen));
    *pub = pubout;
    *publen = 1 + padded;
    *privlen = static_cast<int>(privout.n);
    *priv = privout.release();
    return 0;
}

// Hands back the BIT STRING content exactly as stored. Unlike the private record path it adds no
// prefix and no padding.
int EVP_SM2GetPublicKeyFromPubKey(const unsigned char *der, int derlen, unsigned char **out, int *outlen) {
    if (!der || derlen <= 0 || !fresh_out(out, outlen)) return GM_ERR_PARAM;
    const unsigned char *p = der;
    Own<SM2_PUBKEY> rec(d2i_SM2_PUBKEY(nullptr, &p, derlen));
    if (!rec || !rec->pub_key || ASN1_STRING_length(rec->pub_key) <= 0) return GM_ERR_SM2PUBKEY;
    int n = ASN1_STRING_length(rec->pub_key);
    unsigned char *copy = copy_out(ASN1_STRING_get0_data(rec->pub_key), static_cast<size_t>(n));
    if (!copy) return GM_ERR_MALLOC;
    *out = copy;
    *outlen = n;
    return 0;
}

int EVP_SM2GetPublicKeyFromCert(const unsigned char *der, int derlen, unsigned char **out, int *outlen) {
    if (!der || derlen <= 0 || !fresh_out(out, outlen)) return GM_ERR_PARAM;
    const unsigned char *p = der;
    Own<X509> cert(d2i_X509(nullptr, &p, derlen));
    if (!cert) return GM_ERR_SM2CERT;
    // This points into the certificate, so the bits are copied out before the certificate is freed
    // at return.
    const ASN1_BIT_STRING *bits = X509_get0_pubkey_bitstr(cert.get());
    int n = bits ? ASN1_STRING_length(bits) : 0;
    if (n <= 0) return GM_ERR_SM2CERT;
    unsigned char *copy = copy_out(ASN1_STRING_get0_data(bits), static_cast<size_t>(n));
    if (!copy) return GM_ERR_SM2CERT;
    *out = copy;
    *outlen = n;
    return 0;
}

// ---- SM3 digest -----------------------------------------------------------------

int EVP_SM3DigestLen(sm3_hash_context *ctx) {
    (void)ctx;
    return SM3_DIGEST_LENGTH;
}

int EVP_SM3DigestInit(sm3_hash_context *ctx) {
    if (!ctx) return GM_ERR_PARAM;
    std::memset(ctx, 0, sizeof *ctx);
    sm3_starts(ctx);
    return 0;
}

int EVP_SM3DigestUpdate(sm3_hash_context *ctx, const unsigned char *data, int len) {
    if (!ctx || len < 0 || (!data && len > 0)) return GM_ERR_PARAM;
    sm3_update(ctx, data, len);
    return 0;
}

// The length is written but not read, so out must have room for SM3_DIGEST_LENGTH bytes whatever
// len held before.
int EVP_SM3DigestFinal(sm3_hash_context *ctx, unsigned char *out, int *len) {
    if (!ctx || !out || !len) return GM_ERR_PARAM;
    *len = SM3_DIGEST_LENGTH;
    sm3_finish(ctx, out);
    return 0;
}

// ---- SM2 contexts and streams -------------------------------------------------------

EVP_SM2_CTX *EVP_SM2_CTX_new(void) {
    auto *ctx = static_cast<EVP_SM2_CTX *>(std::calloc(1, sizeof(EVP_SM2_CTX)));
    if (!ctx) return nullptr;
    ctx->sm3Ctx = static_cast<sm3_hash_context *>(std::calloc(1, sizeof(sm3_hash_context)));
    ctx->bnCtx = BN_CTX_new();
    ctx->ecKey = EC_KEY_new();
    if (!ctx->sm3Ctx || !ctx->bnCtx || !ctx->ecKey) {
        EVP_SM2_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

void EVP_SM2_CTX_free(EVP_SM2_CTX *ctx) {
    if (!ctx) return;
    // The digest state carries traces of the hashed message, so it is wiped before its memory goes
    // back.
    gm::wipe(ctx->sm3Ctx, sizeof(sm3_hash_context));
    std::free(ctx->sm3Ctx);
    EC_KEY_free(ctx->ecKey);
    BN_CTX_free(ctx->bnCtx);
    std::free(ctx);
}

// Gives the largest DER signature the key can produce, 72 bytes for a 256-bit order; a real one
// may be shorter. It fails before Init, when the key has no group yet.
int EVP_SM2DoSignLen(EVP_SM2_CTX *ctx, unsigned int *len) {
    if (!ctx || !len || !ctx->ecKey || !EC_KEY_get0_group(ctx->ecKey)) return GM_ERR_PARAM;
    int n = ECDSA_size(ctx->ecKey);
    if (n <= 0) return GM_ERR_PARAM;
    *len = static_cast<unsigned int>(n);
    return 0;
}

// Starts a signing stream, or a verifying one when priv is null. A failed call leaves the previous
// key and digest in place, so the context stays as usable as it was.
int EVP_SM2DoSignInit(EVP_SM2_CTX *ctx, const unsigned char *pub, int publen, const unsigned char *priv,
                      int privlen) {
    if (!ctx || !ctx->sm3Ctx || !ctx->bnCtx || !pub || publen <= 0 || (priv && privlen < 0)) return GM_ERR_PARAM;
    // The key and Z are made aside and installed only when both succeed.
    Own<EC_KEY> key;
    unsigned char xy[2 * kField], z[32];
    int rc = make_key(pub, publen, priv, privlen, ctx->bnCtx, key, xy);
    if (rc == 0) rc = z_of(xy, z);
    if (rc != 0) return rc;
    EC_KEY_free(ctx->ecKey);
    ctx->ecKey = key.release();
    ctx->keySet = 1;
    EVP_SM3DigestInit(ctx->sm3Ctx);
    // Z has to be the first data in the digest, ahead of any message byte, because the signature
    // covers the hash of Z followed by the message.
    sm3_update(ctx->sm3Ctx, z, sizeof z);
    return 0;
}

int EVP_SM2DoSignUpdate(EVP_SM2_CTX *ctx, const unsigned char *data, int len) {
    return stream_update(ctx, data, len);
}

// Takes no account of the room in sig; callers size it with EVP_SM2DoSignLen first. The digest is
// used up here, so another message needs a new Init, which also feeds Z again.
int EVP_SM2DoSignFinal(EVP_SM2_CTX *ctx, unsigned char *sig, int *siglen) {
    if (!stream_ready(ctx) || !sig || !siglen) return GM_ERR_PARAM;
    unsigned char e[32];
    sm3_finish(ctx->sm3Ctx, e);
    return SM2_sign(0, e, sizeof e, sig, siglen, ctx->ecKey) == 1 ? 0 : GM_ERR_GENERAL;
}

// Verification needs the same key setup and the same Z as signing, just without a private scalar.
int EVP_SM2DoVerifyInit(EVP_SM2_CTX *ctx, const unsigned char *pub, int publen) {
    return EVP_SM2DoSignInit(ctx, pub, publen, nullptr, 0);
}

int EVP_SM2DoVerifyUpdate(EVP_SM2_CTX *ctx, const unsigned char *data, int len) {
    return stream_update(ctx, data, len);
}

int EVP_SM2DoVerifyFinal(EVP_SM2_CTX *ctx, const unsigned char *sig, int siglen) {
    if (!stream_ready(ctx) || !sig) return GM_ERR_PARAM;
    unsigned char e[32];
    sm3_finish(ctx->sm3Ctx, e);
    // A signature that can't be decoded and one that doesn't match give the same error code.
    Own<ECDSA_SIG> s(gm::sm2_sig_from_der(sig, siglen));
    if (!s) return GM_ERR_VERIFY;
    return SM2_verify2(0, e, sizeof e, s.get(), ctx->ecKey) == 1 ? 0 : GM_ERR_VERIFY;
}

// ---- one-shot SM2 -------------------------------------------------------------------------

int EVP_SM2DoVerify(EVP_SM2_CTX *ctx, const unsigned char *pub, int publen, const unsigned char *msg, int msglen,
                    const unsigned char *sig, int *siglen) {
    if (!siglen) return GM_ERR_PARAM;
    int rc = EVP_SM2DoVerifyInit(ctx, pub, publen);
    if (rc == 0) rc = EVP_SM2DoVerifyUpdate(ctx, msg, msglen);
    if (rc == 0) rc = EVP_SM2DoVerifyFinal(ctx, sig, *siglen);
    return rc;
}

// Order matters: the record is split, its scalar checked, the key installed, and the signature
// room tested before any message byte is hashed. The size test has to follow Init, because it
// needs the key's group.
int EVP_SM2DoSign(EVP_SM2_CTX *ctx, const unsigned char *privder, int privderlen, const unsigned char *msg,
                  int msglen, unsigned char *sig, int *siglen) {
    if (!ctx || !privder || privderlen <= 0 || !msg || msglen <= 0 || !sig || !siglen) return GM_ERR_PARAM;
    unsigned char *pub = nullptr;
    int publen = 0, privlen = 0;
    SecretBuf priv;
    // The call demands empty slots, hence the null start values. On failure it leaves them null,
    // so the owners have nothing to free.
    int rc = EVP_SM2GetKeyFromPrivKey(privder, privderlen, &pub, &publen, &priv.p, &privlen);
    std::unique_ptr<unsigned char, decltype(&std::free)> pub_owner(pub, &std::free);
    if (rc != 0) return rc;
    // Set as soon as the length is known, so each later return wipes the whole scalar.
    priv.n = static_cast<size_t>(privlen);
    // A record whose scalar is no private key of the curve is refused as a
    // bad record.
    Own<BIGNUM> d;
    rc = private_scalar(priv.p, privlen, d);
    if (rc != 0) return rc;
    rc = EVP_SM2DoSignInit(ctx, pub, publen, priv.p, privlen);
    if (rc != 0) return rc;
    unsigned int need = 0;
    rc = EVP_SM2DoSignLen(ctx, &need);
    if (rc != 0) return rc;
    // The sign is tested before the cast; otherwise -1 would turn into 4294967295 and pass as
    // ample room.
    if (*siglen < 0 || static_cast<unsigned int>(*siglen) < need) return GM_ERR_BUFFER_TOOSHORT;
    rc = EVP_SM2DoSignUpdate(ctx, msg, msglen);
    if (rc == 0) rc = EVP_SM2DoSignFinal(ctx, sig, siglen);
    return rc;
}

int EVP_SM2DoEncrypt(const unsigned char *pub, int publen, const unsigned char *msg, int msglen,
                     unsigned char **out, int *outlen) {
    if (!pub || publen <= 0 || !msg || !fresh_out(out, outlen)) return GM_ERR_PARAM;
    HexText hex(pub, publen, false);
    if (!hex.s) return GM_ERR_MALLOC;
    unsigned char *der = nullptr;
    int n = 0;
    // The core takes the public key as hex text. Its output goes to a local first, so the caller's
    // slot is filled on success alone.
    if (voq_sm2_do_encrypt_der(hex.s, msg, msglen, &der, &n) != 0) {
        std::free(der);
        return GM_ERR_ENCRYPT;
    }
    *out = der;
    *outlen = n;
    return 0;
}

int EVP_SM2DoDecrypt(const unsigned char *priv, int privlen, const unsigned char *der, int derlen,
                     unsigned char **out, int *outlen) {
    if (!priv || privlen <= 0 || !der || derlen <= 0 || !fresh_out(out, outlen)) return GM_ERR_PARAM;
    // Marked secret, so the hex form of the private key is wiped on each way out.
    HexText hex(priv, privlen, true);
    if (!hex.s) return GM_ERR_MALLOC;
    unsigned char *plain = nullptr;
    int n = 0;
    // Decryption failures share the code used for encryption failures.
    if (voq_sm2_do_decrypt_der(hex.s, der, derlen, &plain, &n) != 0) return GM_ERR_ENCRYPT;
    *out = plain;
    *outlen = n;
    return 0;
}

int X509_SM2Cert_verify(void) { return 0; }

}  // extern "C"
