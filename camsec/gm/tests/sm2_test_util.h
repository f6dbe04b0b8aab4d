/*
 * Makes keys, points and messages for SM2 tests and runs them both through OpenSSL and through the
 * functions under test. Data travels between the helpers as Bytes: private scalars are 32 bytes
 * big-endian, public points 65 bytes, and hex is used where the tested functions take strings.
 * Helpers that return a value use EXPECT rather than ASSERT, because ASSERT needs a void function,
 * so a failed step is recorded and execution continues. Refusals that a test may want to see, as
 * in verification and decryption, come back as a result instead.
 */
#ifndef CAMSEC_GM_TESTS_SM2_TEST_UTIL_H
#define CAMSEC_GM_TESTS_SM2_TEST_UTIL_H

// Helpers for the SM2 tests: hex, owning pointers, keys on our curve and the
// same keys as OpenSSL 3 SM2 keys, OpenSSL's SM2 sign/verify/encrypt/decrypt
// as the independent peer.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libsm.h"
#include "sm2_asn1.h"

namespace sm2test {

using Bytes = std::vector<unsigned char>;

// One deleter for many types: the pointer type picks the overload. The two character overloads
// call std::free, so they fit only malloc'd buffers, not memory that OpenSSL allocated.
struct Free {
    void operator()(BIGNUM *p) const { BN_free(p); }
    void operator()(BN_CTX *p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP *p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT *p) const { EC_POINT_free(p); }
    void operator()(EC_KEY *p) const { EC_KEY_free(p); }
    void operator()(ECDSA_SIG *p) const { ECDSA_SIG_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
    void operator()(SM2_ALGOR *p) const { SM2_ALGOR_free(p); }
    void operator()(SM_ENC *p) const { SM_ENC_free(p); }
    void operator()(SM2_PUBKEY *p) const { SM2_PUBKEY_free(p); }
    void operator()(SM2_PRIVKEY *p) const { SM2_PRIVKEY_free(p); }
    void operator()(SM2_PRIVKEY_P8 *p) const { SM2_PRIVKEY_P8_free(p); }
    void operator()(unsigned char *p) const { std::free(p); }
    void operator()(char *p) const { std::free(p); }
};
template <typename T>
using Own = std::unique_ptr<T, Free>;

// A private key whose public y ends in a zero byte (found by a random
// search).
inline const char *const kTrailingZeroKey = "6F8A4723C812BC89AB483A628908CF0F3D3BE760006CB9DCD6350240C8AD7802";

// Hex to bytes; spaces are ignored so published values can be pasted in
// groups.
inline Bytes from_hex(const std::string &s) {
    Bytes out;
    // -1 means that no high digit is waiting. Zero cannot serve as the mark, since it is a valid
    // digit: for "0A" hi becomes 0, then 0 << 4 | 10 gives the byte 0x0A. Digits must come in
    // pairs.
    int hi = -1;
    for (char c : s) {
        if (c == ' ') continue;
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string to_hex(const unsigned char *p, size_t n) {
    static const char *d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High nibble first, two characters per byte, so leading zeros survive: 0x0A gives "0A".
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

inline Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Big-endian; leading zero bytes vanish in the number, so use bn_bytes to get a fixed width back.
inline Own<BIGNUM> bn(const std::string &hex) {
    Bytes b = from_hex(hex);
    return Own<BIGNUM>(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

inline Bytes bn_bytes(const BIGNUM *v, int width) {
    Bytes out(static_cast<size_t>(width));
    // Pads on the left with zeros, so a scalar with a small top byte still fills the width. A
    // value too large for it returns -1 and fails the expectation.
    EXPECT_EQ(width, BN_bn2binpad(v, out.data(), width));
    return out;
}

inline Bytes random_bytes(std::mt19937 &g, size_t n) {
    Bytes b(n);
    // Keeps the low 8 bits of each draw. The generator is taken by reference, so successive calls
    // continue its sequence.
    for (auto &c : b) c = static_cast<unsigned char>(g());
    return b;
}

inline Bytes sm3_of(const Bytes &m) {
    Bytes out(32);
    unsigned int len = 0;
    EXPECT_EQ(1, EVP_Digest(m.data(), m.size(), out.data(), &len, EVP_sm3(), nullptr));
    return out;
}

// 65-byte 04 || x || y of a point.
inline Bytes point_bytes(const EC_GROUP *g, const EC_POINT *p) {
    Bytes out(65);
    // 65 is 1 + 32 + 32, so the field must be 256 bits wide. The point at infinity encodes as a
    // single byte and fails here.
    EXPECT_EQ(65u, EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr));
    return out;
}

inline Own<EC_POINT> point_of(const EC_GROUP *g, const Bytes &oct) {
    Own<EC_POINT> p(EC_POINT_new(g));
    // Decoding also checks the curve equation, so an octet string that is not a point of g fails
    // the expectation.
    EXPECT_EQ(1, EC_POINT_oct2point(g, p.get(), oct.data(), oct.size(), nullptr));
    return p;
}

// [d]G on any group.
inline Bytes mul_g(const EC_GROUP *g, const BIGNUM *d) {
    Own<EC_POINT> p(EC_POINT_new(g));
    // With both point arguments null, only the generator term d * G is computed. The group
    // therefore needs its generator set, and d must not be a multiple of the order, or point_bytes
    // gets infinity.
    EXPECT_EQ(1, EC_POINT_mul(g, p.get(), d, nullptr, nullptr, nullptr));
    return point_bytes(g, p.get());
}

// An EC_KEY with private scalar d on group g.
inline Own<EC_KEY> key_on(const EC_GROUP *g, const Bytes &d) {
    Own<EC_KEY> k(EC_KEY_new());
    Own<BIGNUM> bd(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
    Own<EC_POINT> pub = point_of(g, mul_g(g, bd.get()));
    // The group goes in first, since OpenSSL refuses a private key on an EC_KEY without one. All
    // three setters copy, so the local owners can free their objects on return.
    EXPECT_EQ(1, EC_KEY_set_group(k.get(), g));
    EXPECT_EQ(1, EC_KEY_set_private_key(k.get(), bd.get()));
    EXPECT_EQ(1, EC_KEY_set_public_key(k.get(), pub.get()));
    return k;
}

inline Bytes key_pub(const EC_KEY *k) { return point_bytes(EC_KEY_get0_group(k), EC_KEY_get0_public_key(k)); }
inline Bytes key_priv(const EC_KEY *k) { return bn_bytes(EC_KEY_get0_private_key(k), 32); }
inline std::string key_pub_hex(const EC_KEY *k) { return to_hex(key_pub(k)); }

// The 256-bit prime test curve of GB/T 32918 (GM/T 0003) Annex A.
inline Own<EC_GROUP> test_curve() {
    Own<BIGNUM> p = bn("8542D69E 4C044F18 E8B92435 BF6FF7DE 45728391 5C45517D 722EDB8B 08F1DFC3");
    Own<BIGNUM> a = bn("787968B4 FA32C3FD 2417842E 73BBFEFF 2F3C848B 6831D7E0 EC65228B 3937E498");
    Own<BIGNUM> b = bn("63E4C6D3 B23B0C84 9CF84241 484BFE48 F61D59A5 B16BA06E 6E12D1DA 27C5249A");
    Own<BIGNUM> n = bn("8542D69E 4C044F18 E8B92435 BF6FF7DD 29772063 0485628D 5AE74EE7 C32E79B7");
    Own<EC_GROUP> g(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
    // Decoding the generator needs only p, a and b, so it works before the group has a generator
    // of its own.
    Own<EC_POINT> gen = point_of(g.get(), from_hex("04"
                                                   "421DEBD6 1B62EAB6 746434EB C3CC315E 32220B3B ADD50BDC 4C4E6C14 7FEDD43D"
                                                   "0680512B CBB42C07 D47349D2 153B70C4 E5D7FDFC BFA36EA1 A85841B9 E46E09A2"));
    // The cofactor: the curve has exactly n points.
    Own<BIGNUM> one = bn("01");
    EXPECT_EQ(1, EC_GROUP_set_generator(g.get(), gen.get(), n.get(), one.get()));
    return g;
}

// The same key pair as an OpenSSL 3 SM2 key.
inline Own<EVP_PKEY> openssl_key(const Bytes &d) {
    Own<EC_GROUP> g(EC_GROUP_new_by_curve_name(NID_sm2));
    // The public point is derived here because the key is imported as a complete pair, and both
    // halves must match.
    Own<BIGNUM> bd(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
    Bytes pub = mul_g(g.get(), bd.get());
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    // The builder keeps only references to the pushed number and octets until
    // OSSL_PARAM_BLD_to_param copies them, so bd and pub must stay alive up to that call.
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, bd.get());
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    // Stays null if the import fails, in which case the returned owner is empty.
    EVP_PKEY *pkey = nullptr;
    EXPECT_EQ(1, EVP_PKEY_fromdata_init(ctx.get()));
    EXPECT_EQ(1, EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params));
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Own<EVP_PKEY>(pkey);
}

inline Bytes openssl_priv(const EVP_PKEY *pkey) {
    // Must start as null so that OpenSSL allocates the number; it then belongs to this function,
    // which wipes it while freeing.
    BIGNUM *d = nullptr;
    EXPECT_EQ(1, EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d));
    Bytes out = bn_bytes(d, 32);
    BN_clear_free(d);
    return out;
}

// OpenSSL's digest-sign with SM3 and the default ID, Z included.
inline Bytes openssl_sign(EVP_PKEY *pkey, const Bytes &msg) {
    Own<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
    // A context attached with EVP_MD_CTX_set_pkey_ctx stays the caller's, hence the explicit free
    // at the end. The ID is set and the context attached before the init call, so that signing
    // uses this ID.
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EXPECT_GT(EVP_PKEY_CTX_set1_id(pctx, SM2_DEFAULT_USER_ID, 16), 0);
    EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx);
    EXPECT_EQ(1, EVP_DigestSignInit(mctx.get(), nullptr, EVP_sm3(), nullptr, pkey));
    size_t len = 0;
    // A null output only asks for the maximum size. The DER length varies with r and s: each
    // INTEGER takes up to 2 + 33 bytes, so the limit is 2 + 2 * 35 = 72, while a signature whose
    // values need no sign byte takes 70 or less. The resize below cuts off the unused tail.
    EXPECT_EQ(1, EVP_DigestSign(mctx.get(), nullptr, &len, msg.data(), msg.size()));
    Bytes sig(len);
    EXPECT_EQ(1, EVP_DigestSign(mctx.get(), sig.data(), &len, msg.data(), msg.size()));
    sig.resize(len);
    EVP_PKEY_CTX_free(pctx);
    return sig;
}

// Returns OpenSSL's code unchanged: 1 for a valid signature, 0 or a negative value otherwise.
// Compare with 1, since a negative error code would also count as true. The ID must be the one
// used by openssl_sign.
inline int openssl_verify(EVP_PKEY *pkey, const Bytes &msg, const Bytes &sig) {
    Own<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EXPECT_GT(EVP_PKEY_CTX_set1_id(pctx, SM2_DEFAULT_USER_ID, 16), 0);
    EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx);
    EXPECT_EQ(1, EVP_DigestVerifyInit(mctx.get(), nullptr, EVP_sm3(), nullptr, pkey));
    int rc = EVP_DigestVerify(mctx.get(), sig.data(), sig.size(), msg.data(), msg.size());
    EVP_PKEY_CTX_free(pctx);
    return rc;
}

// OpenSSL's SM2 encryption: DER C1C3C2, the form of SM_ENC.
inline Bytes openssl_encrypt(EVP_PKEY *pkey, const Bytes &msg) {
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    EXPECT_EQ(1, EVP_PKEY_encrypt_init(ctx.get()));
    size_t len = 0;
    // The size query gives an upper bound; the coordinates are DER INTEGERs of varying length, so
    // the real size is known only after encrypting.
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx.get(), nullptr, &len, msg.data(), msg.size()));
    Bytes out(len);
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx.get(), out.data(), &len, msg.data(), msg.size()));
    out.resize(len);
    return out;
}

// false when OpenSSL refuses the ciphertext.
inline bool openssl_decrypt(EVP_PKEY *pkey, const Bytes &der, Bytes *plain) {
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    EXPECT_EQ(1, EVP_PKEY_decrypt_init(ctx.get()));
    size_t len = 0;
    // Malformed DER can be refused already at the size query, leaving plain as it was. A refusal
    // by the second call comes after the resize, so plain has meaning only when the result is
    // true.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1) return false;
    plain->resize(len);
    if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &len, der.data(), der.size()) != 1) return false;
    plain->resize(len);
    return true;
}

// Our DER decryption into a vector; the result code of the call.
inline int our_decrypt(const Bytes &d, const Bytes &der, Bytes *plain) {
    unsigned char *out = nullptr;
    int len = 0;
    std::string priv = to_hex(d);
    // The key goes in as hex but the ciphertext as raw DER bytes. Zero means success.
    int rc = voq_sm2_do_decrypt_der(priv.c_str(), der.data(), static_cast<int>(der.size()), &out, &len);
    if (rc == 0) {
        plain->assign(out, out + len);
    } else {
        // A failed call must not hand back a buffer; plain keeps its old contents.
        EXPECT_EQ(nullptr, out);
    }
    std::free(out);
    return rc;
}

inline int our_encrypt(const std::string &pub_hex, const Bytes &msg, Bytes *der) {
    unsigned char *out = nullptr;
    int len = 0;
    int rc = voq_sm2_do_encrypt_der(pub_hex.c_str(), msg.data(), static_cast<int>(msg.size()), &out, &len);
    // der is written only on success, so check the result code before using it.
    if (rc == 0) der->assign(out, out + len);
    std::free(out);
    return rc;
}

// OpenSSL's DER SubjectPublicKeyInfo of a key.
inline Bytes openssl_spki(EVP_PKEY *pkey) {
    unsigned char *p = nullptr;
    // With p null, i2d allocates the buffer itself. It has to go back through OPENSSL_free, so
    // Own, which uses std::free, would be wrong here.
    int n = i2d_PUBKEY(pkey, &p);
    EXPECT_GT(n, 0);
    Bytes der(p, p + n);
    OPENSSL_free(p);
    return der;
}

// A self-signed SM2 certificate made by OpenSSL.
inline Bytes openssl_certificate(EVP_PKEY *pkey) {
    // Free has no overload for X509, so the deleter is given explicitly.
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), &X509_free);
    // The field counts from zero: 2 means X.509 v3.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 0x1234);
    X509_NAME *name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("sip-server"), -1,
                               -1, 0);
    // Issuer equal to subject makes the certificate self-issued; signing with the same key makes
    // it self-signed.
    X509_set_issuer_name(x.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    // Valid for one day from now, in seconds.
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    EXPECT_EQ(1, X509_set_pubkey(x.get(), pkey));
    // Signing comes last because the signature covers all the fields set above. The return value
    // is the signature's size, so success is any positive number.
    EXPECT_GT(X509_sign(x.get(), pkey, EVP_sm3()), 0);
    unsigned char *p = nullptr;
    int n = i2d_X509(x.get(), &p);
    EXPECT_GT(n, 0);
    Bytes der(p, p + n);
    OPENSSL_free(p);
    return der;
}

}  // namespace sm2test

#endif
