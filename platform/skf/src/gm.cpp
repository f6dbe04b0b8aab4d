/*
 * Wraps OpenSSL 3 so that the rest of the device sees only raw byte arrays. Most SM2 functions go
 * through sm2_key, which builds an EVP key from raw values, and then run one EVP operation on it.
 * Signatures and ciphertexts cross into OpenSSL as DER, so the functions here convert between DER
 * and fixed 32-byte fields in both directions. Functions report failure by their return value, and
 * every OpenSSL object is held by an owning pointer, so an early return leaks nothing. No state is
 * kept between calls.
 */
#include "gm.h"

#include <climits>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include "der.h"

namespace skfdev::gm {
namespace {

// The recommended curve of GM/T 0003.5, big-endian.
const uint8_t kA[32] = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                        0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC};
// The curve coefficients and the base point tables feed only the Z hash in sm2_z. Key operations
// get the curve from OpenSSL by name or identifier, so an edit here would change Z and leave the
// curve itself as it was.
const uint8_t kB[32] = {0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E,
                        0x4B, 0xCF, 0x65, 0x09, 0xA7, 0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB,
                        0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93};
const uint8_t kGx[32] = {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04,
                         0x46, 0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66,
                         0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
const uint8_t kGy[32] = {0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE,
                         0xE3, 0x6B, 0x69, 0x21, 0x53, 0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A,
                         0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

// One deleter type with an overload per OpenSSL type, so a single Owned alias serves them all.
// BIGNUMs are cleared before they are freed because some of them hold a private scalar.
struct Ctx_free {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
    void operator()(OSSL_PARAM_BLD *b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
    void operator()(BIGNUM *b) const { BN_clear_free(b); }
    void operator()(BN_CTX *b) const { BN_CTX_free(b); }
    void operator()(EC_GROUP *g) const { EC_GROUP_free(g); }
    void operator()(EC_POINT *p) const { EC_POINT_free(p); }
    void operator()(ECDSA_SIG *s) const { ECDSA_SIG_free(s); }
};
template <class T>
using Owned = std::unique_ptr<T, Ctx_free>;

// Empty when OpenSSL cannot make a context; callers test it before use.
Owned<EVP_PKEY_CTX> key_ctx(EVP_PKEY *key) {
    return Owned<EVP_PKEY_CTX>(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
}

// OpenSSL reads a raw point only with a leading format byte, and 0x04 marks the uncompressed form
// x || y, giving 1 + 64 = 65 bytes.
void uncompressed(const uint8_t pub[64], uint8_t out[65]) {
    out[0] = 0x04;
    std::memcpy(out + 1, pub, 64);
}

}  // namespace

// A const at namespace scope would normally be private to this source file; the extern declaration
// in gm.h is what makes it visible to others.
const uint8_t kOrder[32] = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6,
                            0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};

// Collects the given values as named parameters, then has OpenSSL import them as a key pair or as
// a public key, depending on whether priv is given.
Pkey sm2_key(const uint8_t *priv, const uint8_t *pub) {
    Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    // The parameter builder keeps pointers to large values and copies them only in
    // OSSL_PARAM_BLD_to_param. The scalar and the point buffer are therefore declared out here, to
    // outlive the blocks that fill them.
    Owned<BIGNUM> d;
    uint8_t point[65];
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0))
        return nullptr;
    if (pub) {
        uncompressed(pub, point);
        if (!OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, 65))
            return nullptr;
    }
    if (priv) {
        d.reset(BN_secure_new());
        if (!d || !BN_bin2bn(priv, 32, d.get()) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()))
            return nullptr;
    }
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1)
        return nullptr;
    // Ownership is taken before the point check, so a refused key is freed on return.
    Pkey out(key);
    // A key built from a private scalar alone has no given point to check, so this step is skipped
    // for it.
    if (pub) {
        Owned<EVP_PKEY_CTX> check = key_ctx(key);
        if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    }
    return out;
}

// Generates the pair inside OpenSSL and exports both halves. The scalar is left-padded to 32
// bytes, so a small value keeps its leading zeros.
bool sm2_generate(uint8_t priv[32], uint8_t pub[64]) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    BIGNUM *d = nullptr;
    uint8_t point[65];
    size_t len = 0;
    if (!key || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) return false;
    // OpenSSL allocated this number because d was NULL on entry, so it has to be freed here, and
    // it is cleared as well.
    Owned<BIGNUM> owned(d);
    if (BN_bn2binpad(d, priv, 32) != 32 ||
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                        &len) != 1 ||
        len != 65 || point[0] != 0x04)
        return false;
    std::memcpy(pub, point + 1, 64);
    return true;
}

// Computes the point with the low-level curve functions. The limit is n - 1 and d must stay below
// it: for d = n - 1, the sum 1 + d equals n, which is zero modulo n and has no inverse.
bool sm2_public_from_private(const uint8_t priv[32], uint8_t pub[64]) {
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
    Owned<BN_CTX> bn(BN_CTX_new());
    Owned<BIGNUM> d(BN_secure_new()), limit(BN_new());
    if (!group || !bn || !d || !limit || !BN_bin2bn(priv, 32, d.get()) ||
        !BN_bin2bn(kOrder, 32, limit.get()) || !BN_sub_word(limit.get(), 1))
        return false;
    // 1 <= d <= n - 2: (1 + d) must be invertible for signing.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), limit.get()) >= 0) return false;
    Owned<EC_POINT> p(EC_POINT_new(group.get()));
    uint8_t point[65];
    if (!p || !EC_POINT_mul(group.get(), p.get(), d.get(), nullptr, nullptr, bn.get()) ||
        EC_POINT_point2oct(group.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, point, 65,
                           bn.get()) != 65)
        return false;
    std::memcpy(pub, point + 1, 64);
    return true;
}

// Builds a throwaway public key and lets the public check in sm2_key decide.
bool sm2_point_valid(const uint8_t pub[64]) { return sm2_key(nullptr, pub) != nullptr; }

// A DER signature of two 32-byte integers takes at most 2 + 2 x (2 + 33) = 72 bytes, so the
// 80-byte buffer is enough. DER drops leading zeros, and the padded export puts them back to give
// fixed 32-byte halves.
bool sm2_sign(EVP_PKEY *key, const uint8_t e[32], uint8_t r[32], uint8_t s[32]) {
    Owned<EVP_PKEY_CTX> ctx = key_ctx(key);
    uint8_t der[80];
    size_t len = sizeof der;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), der, &len, e, 32) != 1)
        return false;
    const uint8_t *p = der;
    Owned<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    return sig && BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), r, 32) == 32 &&
           BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), s, 32) == 32;
}

// Repacks r and s as a DER sequence of two integers, the form EVP verification takes. A public key
// that OpenSSL refuses also counts as an invalid signature and gives 0.
int sm2_verify(const uint8_t pub[64], const uint8_t e[32], const uint8_t r[32],
               const uint8_t s[32]) {
    Pkey key = sm2_key(nullptr, pub);
    if (!key) return 0;
    std::vector<uint8_t> body;
    der::put_unsigned_integer(body, r, 32);
    der::put_unsigned_integer(body, s, 32);
    std::vector<uint8_t> sig = der::sequence(body);
    Owned<EVP_PKEY_CTX> ctx = key_ctx(key.get());
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                   EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), e, 32) == 1
               ? 1
               : 0;
}

bool sm2_encrypt(const uint8_t pub[64], const uint8_t *m, size_t n, Sm2_cipher *out) {
    Pkey key = sm2_key(nullptr, pub);
    if (!key) return false;
    Owned<EVP_PKEY_CTX> ctx = key_ctx(key.get());
    // The first call only asks for a size, which may be larger than needed. The second call sets
    // len to the bytes really written, and the parser must use that value and not the size of the
    // vector.
    size_t len = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, m, n) != 1)
        return false;
    std::vector<uint8_t> der(len);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &len, m, n) != 1) return false;
    der::Cursor all(der.data(), len), seq(nullptr, 0), hash(nullptr, 0), c2(nullptr, 0);
    // The sequence holds x, y, the hash and the cipher text in this order. Anything left over, or
    // a hash that is not 32 bytes, is refused; out may then be partly filled.
    if (!all.element(der::kSequence, &seq) || !seq.unsigned_integer(out->x, 32) ||
        !seq.unsigned_integer(out->y, 32) || !seq.element(der::kOctetString, &hash) ||
        hash.size() != 32 || !seq.element(der::kOctetString, &c2) || !seq.empty())
        return false;
    std::memcpy(out->hash, hash.data(), 32);
    out->c2.assign(c2.data(), c2.data() + c2.size());
    return true;
}

// Checks C1 first so that a bad point gets its own result. Every later failure, from building the
// key to the hash check, returns bad_hash, and m is changed only on success.
Decrypt_result sm2_decrypt(const uint8_t priv[32], const Sm2_cipher &in,
                           std::vector<uint8_t> *m) {
    uint8_t c1[64];
    std::memcpy(c1, in.x, 32);
    std::memcpy(c1 + 32, in.y, 32);
    if (!sm2_point_valid(c1)) return Decrypt_result::bad_point;
    Pkey key = sm2_key(priv, nullptr);
    if (!key) return Decrypt_result::bad_hash;
    std::vector<uint8_t> body;
    der::put_unsigned_integer(body, in.x, 32);
    der::put_unsigned_integer(body, in.y, 32);
    der::put_octet_string(body, in.hash, 32);
    der::put_octet_string(body, in.c2.data(), in.c2.size());
    std::vector<uint8_t> der = der::sequence(body);
    Owned<EVP_PKEY_CTX> ctx = key_ctx(key.get());
    size_t len = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1)
        return Decrypt_result::bad_hash;
    std::vector<uint8_t> plain(len);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, der.data(), der.size()) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return Decrypt_result::bad_hash;
    }
    // The size query may have given more than the real length, so the buffer is cut before it is
    // handed over.
    plain.resize(len);
    m->swap(plain);
    return Decrypt_result::ok;
}

// ENTL is the ID length in bits as two big-endian bytes. The limit of 8191 bytes gives 65528 bits,
// the largest whole-byte length that fits 16 bits. For a 16-byte ID the length is 128 bits: 16 >>
// 5 is 0x00 and 16 << 3 is 0x80.
bool sm2_z(const uint8_t pub[64], const uint8_t *id, size_t idLen, uint8_t z[32]) {
    if (idLen > 8191) return false;
    const uint8_t entl[2] = {static_cast<uint8_t>(idLen >> 5), static_cast<uint8_t>(idLen << 3)};
    Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
    unsigned int len = 0;
    return md && EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) == 1 &&
           EVP_DigestUpdate(md.get(), entl, 2) == 1 &&
           (idLen == 0 || EVP_DigestUpdate(md.get(), id, idLen) == 1) &&
           EVP_DigestUpdate(md.get(), kA, 32) == 1 && EVP_DigestUpdate(md.get(), kB, 32) == 1 &&
           EVP_DigestUpdate(md.get(), kGx, 32) == 1 && EVP_DigestUpdate(md.get(), kGy, 32) == 1 &&
           EVP_DigestUpdate(md.get(), pub, 64) == 1 &&
           EVP_DigestFinal_ex(md.get(), z, &len) == 1 && len == 32;
}

// The length bound exists because EVP takes an int. Padding must be off, or decryption would hold
// back the last block and the check that len equals n would fail. With whole blocks and no
// padding, the update call outputs everything and no final call is needed.
bool sm4_ecb(bool encrypt, const uint8_t key[16], const uint8_t *in, size_t n, uint8_t *out) {
    if (n % 16 != 0 || n > INT_MAX) return false;
    if (n == 0) return true;
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    return ctx &&
           EVP_CipherInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) ==
               1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           EVP_CipherUpdate(ctx.get(), out, &len, in, static_cast<int>(n)) == 1 &&
           static_cast<size_t>(len) == n;
}

// RAND_bytes takes an int count, so large requests are served in pieces of 1 MiB; 2.5 MiB takes
// three rounds. A request for zero bytes succeeds without touching out.
bool random_bytes(uint8_t *out, size_t n) {
    while (n > 0) {
        int chunk = n > (1u << 20) ? (1 << 20) : static_cast<int>(n);
        if (RAND_bytes(out, chunk) != 1) return false;
        out += chunk;
        n -= static_cast<size_t>(chunk);
    }
    return true;
}

}  // namespace skfdev::gm
