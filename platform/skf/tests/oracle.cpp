/*
 * Performs SM2, SM3 and SM4 operations through OpenSSL and converts between its key and DER forms
 * and the SKF blobs. Public keys travel as 64 raw bytes, x then y, while blob coordinates are
 * 64-byte fields with the 32-byte value at the right end. Failed preparation throws through need,
 * whereas a failed cipher run, decryption or verification comes back as an empty result or false.
 * The functions share no state between calls, and their OpenSSL contexts are held in Own so that a
 * throw releases them.
 */
#include "oracle.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace skftest {
namespace {

void need(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(what);
}

// One overload per OpenSSL type lets a single deleter serve every Own. The sequence overload frees
// the elements as well as the stack that holds them.
struct Free {
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(OSSL_PARAM_BLD *p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
    void operator()(BN_CTX *p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP *p) const { EC_GROUP_free(p); }
    void operator()(ECDSA_SIG *p) const { ECDSA_SIG_free(p); }
    void operator()(ASN1_SEQUENCE_ANY *p) const { sk_ASN1_TYPE_pop_free(p, ASN1_TYPE_free); }
};
template <class T>
using Own = std::unique_ptr<T, Free>;

// pub must hold 64 bytes. The leading 0x04 marks an uncompressed point, the form OpenSSL expects
// before x and y.
Own<EVP_PKEY> public_key(const Bytes &pub) {
    uint8_t point[65] = {0x04};
    std::memcpy(point + 1, pub.data(), 64);
    Own<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    need(bld && OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) &&
             OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, 65),
         "param build");
    Own<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    need(ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
             EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
         "public key");
    return Own<EVP_PKEY>(key);
}

// Pads with leading zeros to 32 bytes, because a plain conversion would shorten small values and
// shift every field after them. A value that needs more than 32 bytes throws.
Bytes bn_bytes(const BIGNUM *bn) {
    Bytes out(32);
    need(BN_bn2binpad(bn, out.data(), 32) == 32, "bn2bin");
    return out;
}

// DER integers drop leading zeros, so the length varies: a 31-byte x in a 64-byte field is copied
// to offset 33, with zeros before it.
void right_align(const ASN1_STRING *s, uint8_t *field, size_t width) {
    size_t n = static_cast<size_t>(ASN1_STRING_length(s));
    need(n <= width, "value too long");
    std::memset(field, 0, width);
    std::memcpy(field + width - n, ASN1_STRING_get0_data(s), n);
}

}  // namespace

Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes sm3(const Bytes &m) {
    Bytes out(32);
    unsigned int n = 0;
    need(EVP_Digest(m.data(), m.size(), out.data(), &n, EVP_sm3(), nullptr) == 1 && n == 32,
         "sm3");
    return out;
}

// The 16 spare bytes leave room for padding: 16 padded input bytes encrypt to 32. With pad off,
// input that isn't a multiple of 16 fails in the final step, as does bad padding on decryption;
// failure returns an empty result.
Bytes sm4_ecb(const uint8_t key[16], const Bytes &in, bool encrypt, bool pad) {
    Own<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    Bytes out(in.size() + 16);
    int n1 = 0, n2 = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1)
        return {};
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

Sm2Key::Sm2Key() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    need(pkey != nullptr, "keygen");
    BIGNUM *d = nullptr;
    uint8_t point[65];
    size_t len = 0;
    need(EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1, "priv");
    // The getter allocated the BIGNUM because d was null, so it has to be freed here.
    Own<BIGNUM> owned(d);
    priv = bn_bytes(d);
    need(EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, 65, &len) == 1 &&
             len == 65,
         "pub");
    // Skips the 0x04 prefix, leaving x and y as the other functions expect them.
    pub.assign(point + 1, point + 65);
}

Sm2Key::~Sm2Key() { EVP_PKEY_free(pkey); }

ECCPUBLICKEYBLOB Sm2Key::blob() const { return public_blob(pub); }

ECCPUBLICKEYBLOB public_blob(const Bytes &pub) {
    ECCPUBLICKEYBLOB b;
    // Clears the upper 32 bytes of each coordinate field, which the copies below don't touch.
    std::memset(&b, 0, sizeof b);
    b.BitLen = 256;
    std::memcpy(b.XCoordinate + 32, pub.data(), 32);
    std::memcpy(b.YCoordinate + 32, pub.data() + 32, 32);
    return b;
}

// Inverse of public_blob. It reads only the low 32 bytes of each field and ignores BitLen.
Bytes pub_of(const ECCPUBLICKEYBLOB &blob) {
    // Sized first, then filled: both copies have visible bounds.
    Bytes pub(64);
    std::memcpy(pub.data(), blob.XCoordinate + 32, 32);
    std::memcpy(pub.data() + 32, blob.YCoordinate + 32, 32);
    return pub;
}

// Encrypts m and repacks OpenSSL's DER ciphertext as an ECCCIPHERBLOB record, followed by extra
// zero bytes.
Bytes sm2_encrypt_record(const Bytes &pub, const Bytes &m, size_t extra) {
    Own<EVP_PKEY> key = public_key(pub);
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    size_t len = 0;
    need(ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
             EVP_PKEY_encrypt(ctx.get(), nullptr, &len, m.data(), m.size()) == 1,
         "encrypt size");
    // The size query may return an upper bound. The second call stores the true length in len, so
    // the parser is given len and not der.size().
    Bytes der(len);
    need(EVP_PKEY_encrypt(ctx.get(), der.data(), &len, m.data(), m.size()) == 1, "encrypt");
    // SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }
    const unsigned char *p = der.data();
    Own<ASN1_SEQUENCE_ANY> seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(len)));
    need(seq && sk_ASN1_TYPE_num(seq.get()) == 4, "ciphertext DER");
    Bytes rec(offsetof(ECCCIPHERBLOB, Cipher) + m.size() + extra, 0);
    auto *blob = reinterpret_cast<ECCCIPHERBLOB *>(rec.data());
    const ASN1_TYPE *x = sk_ASN1_TYPE_value(seq.get(), 0), *y = sk_ASN1_TYPE_value(seq.get(), 1),
                    *h = sk_ASN1_TYPE_value(seq.get(), 2), *c = sk_ASN1_TYPE_value(seq.get(), 3);
    // The types must be checked before the value union is read. The cipher part is as long as the
    // message, since SM2 masks it byte for byte.
    need(x->type == V_ASN1_INTEGER && y->type == V_ASN1_INTEGER &&
             h->type == V_ASN1_OCTET_STRING && c->type == V_ASN1_OCTET_STRING &&
             static_cast<size_t>(ASN1_STRING_length(c->value.octet_string)) == m.size(),
         "ciphertext parts");
    right_align(x->value.integer, blob->XCoordinate, 64);
    right_align(y->value.integer, blob->YCoordinate, 64);
    right_align(h->value.octet_string, blob->HASH, 32);
    blob->CipherLen = static_cast<ULONG>(m.size());
    std::memcpy(rec.data() + offsetof(ECCCIPHERBLOB, Cipher),
                ASN1_STRING_get0_data(c->value.octet_string), m.size());
    return rec;
}

// The record must have sizeof(ECCCIPHERBLOB) readable bytes and CipherLen bytes from Cipher
// onward. After a false return, the content of m has no meaning.
bool sm2_decrypt_record(const Sm2Key &key, const uint8_t *record, Bytes *m) {
    ECCCIPHERBLOB head;
    // Copying the header avoids reading the struct through a possibly misaligned pointer.
    std::memcpy(&head, record, sizeof head);
    const uint8_t *cipher = record + offsetof(ECCCIPHERBLOB, Cipher);
    // DER by hand: x and y as 33-byte INTEGERs (a zero sign octet is always
    // allowed to lead when the value's top bit is set; otherwise strip it).
    auto integer = [](const uint8_t *v, Bytes &out) {
        // Stopping at 31 keeps one byte, so zero encodes as 02 01 00. A value starting 00 80 gives
        // i = 1 and a sign octet, so its length is 32 - 1 + 1 = 32; one starting 00 7F needs no
        // sign octet and has length 31.
        size_t i = 0;
        while (i < 31 && v[i] == 0) ++i;
        bool sign = v[i] & 0x80;
        out.push_back(0x02);
        out.push_back(static_cast<uint8_t>(32 - i + (sign ? 1 : 0)));
        if (sign) out.push_back(0);
        out.insert(out.end(), v + i, v + 32);
    };
    Bytes body;
    integer(head.XCoordinate + 32, body);
    integer(head.YCoordinate + 32, body);
    body.push_back(0x04);
    body.push_back(32);
    body.insert(body.end(), head.HASH, head.HASH + 32);
    // Lengths below 128 fit DER's single-byte form, which the next two pushes rely on.
    need(head.CipherLen < 128, "short cipher only");
    body.push_back(0x04);
    body.push_back(static_cast<uint8_t>(head.CipherLen));
    body.insert(body.end(), cipher, cipher + head.CipherLen);
    // At most 35 + 35 for the integers, 34 for the hash and 2 + 127 for the cipher, 233 in total,
    // so one length byte after 0x81 is enough. Below 128, DER requires the short form instead.
    need(body.size() < 256, "length");
    Bytes der = {0x30, 0x81, static_cast<uint8_t>(body.size())};
    if (body.size() < 128) der = {0x30, static_cast<uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey, nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1)
        return false;
    m->resize(len);
    if (EVP_PKEY_decrypt(ctx.get(), m->data(), &len, der.data(), der.size()) != 1) return false;
    m->resize(len);
    return true;
}

// All 64 bytes of r and s are converted, so non-zero upper bytes change the value and are not
// silently dropped.
Bytes signature_der(const ECCSIGNATUREBLOB &sig) {
    Own<ECDSA_SIG> s(ECDSA_SIG_new());
    BIGNUM *r = BN_bin2bn(sig.r, 64, nullptr), *sv = BN_bin2bn(sig.s, 64, nullptr);
    // On success ECDSA_SIG_set0 takes ownership of r and sv, which is why neither is wrapped in
    // Own.
    need(s && r && sv && ECDSA_SIG_set0(s.get(), r, sv) == 1, "ECDSA_SIG");
    unsigned char *der = nullptr;
    int n = i2d_ECDSA_SIG(s.get(), &der);
    need(n > 0, "i2d");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// e is checked as given, without further hashing. For a standard SM2 signature it must already be
// SM3 over the z_value result followed by the message.
bool verify_digest(const Bytes &pub, const Bytes &e, const ECCSIGNATUREBLOB &sig) {
    Own<EVP_PKEY> key = public_key(pub);
    Bytes der = signature_der(sig);
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e.data(), e.size()) == 1;
}

bool verify_message(const Bytes &pub, const Bytes &m, const std::string &id,
                    const ECCSIGNATUREBLOB &sig) {
    Own<EVP_PKEY> key = public_key(pub);
    Bytes der = signature_der(sig);
    Own<EVP_MD_CTX> md(EVP_MD_CTX_new());
    Own<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // The signer id feeds the hash prefix, so it must be set and the context attached before
    // EVP_DigestVerifyInit. Attaching leaves pctx owned by the caller, so Own still frees it.
    need(md && pctx && EVP_PKEY_CTX_set1_id(pctx.get(), id.data(), id.size()) == 1, "set id");
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(md.get(), der.data(), der.size(), m.data(), m.size()) == 1;
}

Bytes sm2_order() {
    Own<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
    need(group != nullptr, "group");
    // The order is borrowed from group, which must stay alive until bn_bytes has copied it.
    return bn_bytes(EC_GROUP_get0_order(group.get()));
}

// Builds the SM2 identity hash: SM3 over the id length, id, a, b, generator x and y, then the
// public key. Order and 32-byte widths must be exact for the digest to match.
Bytes z_value(const Bytes &pub, const std::string &id) {
    Own<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
    Own<BN_CTX> bn(BN_CTX_new());
    Own<BIGNUM> p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
    need(group && EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), bn.get()) == 1 &&
             EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()),
                                             gx.get(), gy.get(), bn.get()) == 1,
         "curve");
    // The length counts bits, high byte first: a 16-byte id gives 128, stored as 00 80. Two bytes
    // can express ids of up to 8191 bytes.
    size_t bits = id.size() * 8;
    Bytes m = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    m.insert(m.end(), id.begin(), id.end());
    for (const BIGNUM *v : {a.get(), b.get(), gx.get(), gy.get()}) {
        Bytes vb = bn_bytes(v);
        m.insert(m.end(), vb.begin(), vb.end());
    }
    m.insert(m.end(), pub.begin(), pub.end());
    return sm3(m);
}

}  // namespace skftest
