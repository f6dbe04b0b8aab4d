// SM2 DER records as OpenSSL ASN.1 templates.

#include "sm2_asn1.h"

#include <openssl/asn1t.h>

#include <cstdlib>

namespace {

// OpenSSL drops the trailing zero octets of a BIT STRING whose unused-bit
// count was never set; a key's x || y must keep all of its octets, so such a
// string is pinned to 0 unused bits before it is written.
void pin_unused_bits(ASN1_BIT_STRING *bs) {
    if (bs && !(bs->flags & ASN1_STRING_FLAG_BITS_LEFT)) {
        bs->flags &= ~0x07L;
        bs->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    }
}

// The records are only read during encoding; the flag above is the one
// field touched, on the caller's heap object.
template <typename T>
int pin_before_encode(int op, ASN1_VALUE **pval, const ASN1_ITEM *, void *) {
    if (op == ASN1_OP_I2D_PRE && pval && *pval)
        pin_unused_bits(reinterpret_cast<T *>(*pval)->pub_key);
    return 1;
}

// Length only, write at *out, or (when *out is NULL) a malloc buffer that
// free() releases whatever allocator OpenSSL was given: measure, allocate,
// encode.
int encode(const void *rec, unsigned char **out, const ASN1_ITEM *it) {
    const auto *val = static_cast<const ASN1_VALUE *>(rec);
    if (!out || *out) return ASN1_item_i2d(val, out, it);
    int n = ASN1_item_i2d(val, nullptr, it);
    if (n <= 0) return n;
    auto *buf = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(n)));
    if (!buf) return -1;
    unsigned char *p = buf;
    if (ASN1_item_i2d(val, &p, it) != n) {
        std::free(buf);
        return -1;
    }
    *out = buf;
    return n;
}

int SM2_PUBKEY_cb(int op, ASN1_VALUE **pval, const ASN1_ITEM *it, void *arg) {
    return pin_before_encode<SM2_PUBKEY>(op, pval, it, arg);
}
int SM2_PRIVKEY_cb(int op, ASN1_VALUE **pval, const ASN1_ITEM *it, void *arg) {
    return pin_before_encode<SM2_PRIVKEY>(op, pval, it, arg);
}
int SM2_PRIVKEY_P8_cb(int op, ASN1_VALUE **pval, const ASN1_ITEM *it, void *arg) {
    return pin_before_encode<SM2_PRIVKEY_P8>(op, pval, it, arg);
}

}  // namespace

extern "C" {

ASN1_SEQUENCE(SM2_ALGOR) = {
    ASN1_SIMPLE(SM2_ALGOR, ecoid, ASN1_OBJECT),
    ASN1_SIMPLE(SM2_ALGOR, curve, ASN1_OBJECT),
} ASN1_SEQUENCE_END(SM2_ALGOR)

// CBIGNUM: cleared when freed.
ASN1_SEQUENCE(SM_ENC) = {
    ASN1_SIMPLE(SM_ENC, x, CBIGNUM),
    ASN1_SIMPLE(SM_ENC, y, CBIGNUM),
    ASN1_SIMPLE(SM_ENC, hash, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM_ENC, cipher, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM_ENC)

ASN1_SEQUENCE_cb(SM2_PUBKEY, SM2_PUBKEY_cb) = {
    ASN1_SIMPLE(SM2_PUBKEY, algor, SM2_ALGOR),
    ASN1_SIMPLE(SM2_PUBKEY, pub_key, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END_cb(SM2_PUBKEY, SM2_PUBKEY)

ASN1_SEQUENCE_cb(SM2_PRIVKEY, SM2_PRIVKEY_cb) = {
    ASN1_SIMPLE(SM2_PRIVKEY, version, ASN1_INTEGER),
    ASN1_SIMPLE(SM2_PRIVKEY, priv_key, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM2_PRIVKEY, pub_key, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END_cb(SM2_PRIVKEY, SM2_PRIVKEY)

ASN1_SEQUENCE_cb(SM2_PRIVKEY_P8, SM2_PRIVKEY_P8_cb) = {
    ASN1_SIMPLE(SM2_PRIVKEY_P8, version, ASN1_INTEGER),
    ASN1_SIMPLE(SM2_PRIVKEY_P8, priv_key, ASN1_OCTET_STRING),
    ASN1_EXP_OPT(SM2_PRIVKEY_P8, pub_key, ASN1_BIT_STRING, 1),
} ASN1_SEQUENCE_END_cb(SM2_PRIVKEY_P8, SM2_PRIVKEY_P8)

#define SM2_RECORD_FUNCTIONS(T)                                                   \
    IMPLEMENT_ASN1_ALLOC_FUNCTIONS(T)                                             \
    T *d2i_##T(T **a, const unsigned char **in, long len) {                       \
        return reinterpret_cast<T *>(                                             \
            ASN1_item_d2i(reinterpret_cast<ASN1_VALUE **>(a), in, len, ASN1_ITEM_rptr(T))); \
    }                                                                             \
    int i2d_##T(const T *a, unsigned char **out) { return encode(a, out, ASN1_ITEM_rptr(T)); }

SM2_RECORD_FUNCTIONS(SM2_ALGOR)
SM2_RECORD_FUNCTIONS(SM_ENC)
SM2_RECORD_FUNCTIONS(SM2_PUBKEY)
SM2_RECORD_FUNCTIONS(SM2_PRIVKEY)
SM2_RECORD_FUNCTIONS(SM2_PRIVKEY_P8)

}  // extern "C"
