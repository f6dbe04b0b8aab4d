// libFuzzer target for the SM2 DER records SM_ENC, SM2_PUBKEY and
// SM2_PRIVKEY and the wrapper functions that read them. Every input goes
// through each record's d2i. OpenSSL's generic reader (d2i_ASN1_SEQUENCE_ANY)
// is the oracle: what a record reads, written again, is a SEQUENCE of the
// record's fields with the same values and reads back to the same bytes;
// and an input that is DER of the record's shape (the generic reader takes
// it and writes it back byte for byte, INTEGERs not negative) is read and
// written back unchanged. EVP_SM2GetKeyFromPrivKey and
// EVP_SM2GetPublicKeyFromPubKey accept exactly the records with a key and
// hand out its bytes.

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "sm2_asn1.h"
#include "sm_wrapper.h"

namespace {

// Feeds each input to three checks that share no state, one per record type, and traps on the
// first mismatch. Each check parses the bytes with the generic reader, held in a Seq, to decide
// whether the record's d2i has to accept them, and then calls that d2i; the two key checks also
// call the matching wrapper function and compare its result with the record. A record that was
// read goes through round_trip, and the bytes it returns are parsed by a second Seq and compared
// with the record field by field. Acceptance is asserted one way only: a record may read input
// that the generic check turns down.
#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

// Owns the parsed elements. s is null unless the bytes were one SEQUENCE filling the whole length,
// so shaped() has to succeed before at() or canonical() is used.
struct Seq {
    STACK_OF(ASN1_TYPE) *s = nullptr;
    Seq(const unsigned char *der, long len) {
        const unsigned char *p = der;
        s = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, len);
        // d2i stops after the first element: for 30 00 FF it leaves p at der + 2, not der + 3, and
        // the result is dropped.
        if (s && p != der + len) reset();
    }
    ~Seq() { reset(); }
    void reset() {
        sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free);
        s = nullptr;
    }
    // True when it holds exactly the given universal types.
    bool shaped(std::initializer_list<int> types) const {
        if (!s || sk_ASN1_TYPE_num(s) != static_cast<int>(types.size())) return false;
        int i = 0;
        for (int t : types)
            if (ASN1_TYPE_get(sk_ASN1_TYPE_value(s, i++)) != t) return false;
        return true;
    }
    // The element stays owned by this Seq. The caller reads a member of its value union, which is
    // valid only for the type that shaped() has confirmed at that index.
    const ASN1_TYPE *at(int i) const { return sk_ASN1_TYPE_value(s, i); }
    // Written again by the generic writer, the same bytes.
    bool canonical(const unsigned char *der, size_t len) const {
        unsigned char *out = nullptr;
        // A length in long form exposes non-DER input: 30 81 00 is written back as 30 00, 2 bytes
        // against 3. If writing fails, n is not positive and memcmp is never reached.
        const int n = i2d_ASN1_SEQUENCE_ANY(s, &out);
        const bool same = n > 0 && static_cast<size_t>(n) == len && std::memcmp(out, der, len) == 0;
        OPENSSL_free(out);
        return same;
    }
};

bool same_string(const ASN1_STRING *a, const ASN1_STRING *b) {
    // Compares length and bytes only, not the string type or the unused-bit count of a BIT STRING.
    // A null on either side counts as different.
    return a && b && ASN1_STRING_length(a) == ASN1_STRING_length(b) &&
           std::memcmp(ASN1_STRING_get0_data(a), ASN1_STRING_get0_data(b),
                       static_cast<size_t>(ASN1_STRING_length(a))) == 0;
}

bool same_integer(const BIGNUM *a, const ASN1_INTEGER *b) {
    BIGNUM *v = ASN1_INTEGER_to_BN(b, nullptr);
    const bool same = v && a && BN_cmp(a, v) == 0;
    BN_free(v);
    return same;
}

// The sign is kept in the string's own type, not in the type shaped() looks at, so 02 01 FF (-1)
// passes as V_ASN1_INTEGER and needs this extra test.
bool not_negative(const ASN1_TYPE *t) { return ASN1_STRING_type(t->value.integer) != V_ASN1_NEG_INTEGER; }

// The DER of a record in a vector.
template <class T>
std::vector<unsigned char> encode(const T *rec, int (*i2d)(const T *, unsigned char **)) {
    unsigned char *out = nullptr;
    const int n = i2d(rec, &out);
    CHECK(n > 0 && out);
    std::vector<unsigned char> v(out, out + n);
    std::free(out);
    return v;
}

// Read, written again, read and written once more: the same DER.
template <class T>
std::vector<unsigned char> round_trip(const T *rec, T *(*d2i)(T **, const unsigned char **, long),
                                      int (*i2d)(const T *, unsigned char **), void (*release)(T *)) {
    // The first encoding is compared with the second, not with the fuzz input, which need not be
    // DER. Only the second record is released here; rec stays with the caller.
    std::vector<unsigned char> der = encode(rec, i2d);
    const unsigned char *p = der.data();
    T *again = d2i(nullptr, &p, static_cast<long>(der.size()));
    CHECK(again && p == der.data() + der.size());
    CHECK(encode(again, i2d) == der);
    release(again);
    return der;
}

void check_sm_enc(const uint8_t *data, size_t size) {
    const Seq in(data, static_cast<long>(size));
    const bool der = in.shaped({V_ASN1_INTEGER, V_ASN1_INTEGER, V_ASN1_OCTET_STRING, V_ASN1_OCTET_STRING}) &&
                     in.canonical(data, size) && not_negative(in.at(0)) && not_negative(in.at(1));
    const unsigned char *p = data;
    SM_ENC *rec = d2i_SM_ENC(nullptr, &p, static_cast<long>(size));
    CHECK(rec || !der);
    if (!rec) return;
    // Bytes after the record are allowed: a 10-byte record in a 12-byte input leaves p at data +
    // 10. der is false then, as Seq insists on the whole input.
    CHECK(p > data && p <= data + size);
    const std::vector<unsigned char> out = round_trip(rec, d2i_SM_ENC, i2d_SM_ENC, SM_ENC_free);
    if (der) CHECK(out.size() == size && std::memcmp(out.data(), data, size) == 0);
    const Seq back(out.data(), static_cast<long>(out.size()));
    CHECK(back.shaped({V_ASN1_INTEGER, V_ASN1_INTEGER, V_ASN1_OCTET_STRING, V_ASN1_OCTET_STRING}));
    CHECK(same_integer(rec->x, back.at(0)->value.integer) && same_integer(rec->y, back.at(1)->value.integer));
    CHECK(same_string(rec->hash, back.at(2)->value.octet_string) &&
          same_string(rec->cipher, back.at(3)->value.octet_string));
    SM_ENC_free(rec);
}

void check_pubkey(const uint8_t *data, size_t size) {
    const Seq in(data, static_cast<long>(size));
    bool der = in.shaped({V_ASN1_SEQUENCE, V_ASN1_BIT_STRING}) && in.canonical(data, size);
    if (der) {
        const ASN1_STRING *a = in.at(0)->value.sequence;
        // The generic reader keeps a nested SEQUENCE as its complete encoding, tag and length
        // included, so a second Seq can parse it.
        const Seq algor(ASN1_STRING_get0_data(a), ASN1_STRING_length(a));
        der = algor.shaped({V_ASN1_OBJECT, V_ASN1_OBJECT});
    }
    const unsigned char *p = data;
    SM2_PUBKEY *rec = d2i_SM2_PUBKEY(nullptr, &p, static_cast<long>(size));
    CHECK(rec || !der);

    unsigned char *key = nullptr;
    int keyLen = -1;
    const int rc = EVP_SM2GetPublicKeyFromPubKey(data, static_cast<int>(size), &key, &keyLen);
    // A BIT STRING 03 01 00 holds no bytes: the record can be read, yet the wrapper must refuse
    // it.
    const bool hasKey = rec && rec->pub_key && ASN1_STRING_length(rec->pub_key) > 0;
    CHECK((rc == 0) == hasKey);
    if (rc == 0) {
        CHECK(keyLen == ASN1_STRING_length(rec->pub_key) &&
              std::memcmp(key, ASN1_STRING_get0_data(rec->pub_key), static_cast<size_t>(keyLen)) == 0);
        std::free(key);
    } else {
        CHECK(!key && (rc == GM_ERR_SM2PUBKEY));
    }
    // Leaving only now means the wrapper's error code and null output are checked for unreadable
    // input too.
    if (!rec) return;

    const std::vector<unsigned char> out = round_trip(rec, d2i_SM2_PUBKEY, i2d_SM2_PUBKEY, SM2_PUBKEY_free);
    if (der) CHECK(out.size() == size && std::memcmp(out.data(), data, size) == 0);
    const Seq back(out.data(), static_cast<long>(out.size()));
    CHECK(back.shaped({V_ASN1_SEQUENCE, V_ASN1_BIT_STRING}));
    CHECK(same_string(rec->pub_key, back.at(1)->value.bit_string));
    const ASN1_STRING *a = back.at(0)->value.sequence;
    const Seq algor(ASN1_STRING_get0_data(a), ASN1_STRING_length(a));
    CHECK(algor.shaped({V_ASN1_OBJECT, V_ASN1_OBJECT}));
    CHECK(OBJ_cmp(rec->algor->ecoid, algor.at(0)->value.object) == 0 &&
          OBJ_cmp(rec->algor->curve, algor.at(1)->value.object) == 0);
    SM2_PUBKEY_free(rec);
}

void check_privkey(const uint8_t *data, size_t size) {
    const Seq in(data, static_cast<long>(size));
    // A negative version is not excluded, unlike the coordinates of SM_ENC, so it must survive the
    // round trip with its sign.
    const bool der = in.shaped({V_ASN1_INTEGER, V_ASN1_OCTET_STRING, V_ASN1_BIT_STRING}) && in.canonical(data, size);
    const unsigned char *p = data;
    SM2_PRIVKEY *rec = d2i_SM2_PRIVKEY(nullptr, &p, static_cast<long>(size));
    CHECK(rec || !der);

    unsigned char *pub = nullptr, *priv = nullptr;
    int pubLen = -1, privLen = -1;
    const int rc = EVP_SM2GetKeyFromPrivKey(data, static_cast<int>(size), &pub, &pubLen, &priv, &privLen);
    const bool hasKey = rec && ASN1_STRING_length(rec->priv_key) > 0 && ASN1_STRING_length(rec->pub_key) > 0;
    CHECK((rc == 0) == hasKey);
    if (rc == 0) {
        // bits is a count of bytes. The wrapper puts 0x04 in front and pads short keys with zeros
        // to 64 bytes: 10 key bytes give pubLen 65 with pub[11] to pub[64] zero, while 70 give 71
        // and no padding.
        const int bits = ASN1_STRING_length(rec->pub_key);
        CHECK(pubLen == 1 + (bits < 64 ? 64 : bits) && pub[0] == 0x04);
        CHECK(std::memcmp(pub + 1, ASN1_STRING_get0_data(rec->pub_key), static_cast<size_t>(bits)) == 0);
        for (int i = 1 + bits; i < pubLen; ++i) CHECK(pub[i] == 0);
        CHECK(privLen == ASN1_STRING_length(rec->priv_key) &&
              std::memcmp(priv, ASN1_STRING_get0_data(rec->priv_key), static_cast<size_t>(privLen)) == 0);
        std::free(pub);
        std::free(priv);
    } else {
        // Neither output may be set even when just one of the two keys is empty.
        CHECK(!pub && !priv && (rc == GM_ERR_SM2PRIVKEY));
    }
    if (!rec) return;

    const std::vector<unsigned char> out = round_trip(rec, d2i_SM2_PRIVKEY, i2d_SM2_PRIVKEY, SM2_PRIVKEY_free);
    if (der) CHECK(out.size() == size && std::memcmp(out.data(), data, size) == 0);
    const Seq back(out.data(), static_cast<long>(out.size()));
    CHECK(back.shaped({V_ASN1_INTEGER, V_ASN1_OCTET_STRING, V_ASN1_BIT_STRING}));
    CHECK(ASN1_INTEGER_cmp(rec->version, back.at(0)->value.integer) == 0);
    CHECK(same_string(rec->priv_key, back.at(1)->value.octet_string) &&
          same_string(rec->pub_key, back.at(2)->value.bit_string));
    SM2_PRIVKEY_free(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The limit of 65536 bytes, itself allowed, keeps the casts of size to int and long in range.
    if (size == 0 || size > 1 << 16) return 0;
    check_sm_enc(data, size);
    check_pubkey(data, size);
    check_privkey(data, size);
    return 0;
}
