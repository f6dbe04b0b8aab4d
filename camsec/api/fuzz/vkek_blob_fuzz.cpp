// libFuzzer target for the wrapped-VKEK conversion of zul_signallingHash:
// sm_enc_to_cipher_blob turns an SM_ENC record into the ECCCIPHERBLOB the
// device unwraps, before anything is sent to the device. Two oracles:
// - a plain model of the record's rules in this file (definite lengths,
//   short or long form up to four octets; INTEGERs of 1 to 32 octets, or
//   33 with a leading 00; a 32-byte hash; a cipher of at most 129 bytes;
//   nothing else in the SEQUENCE). The result must be the model's: the
//   same verdict and, when accepted, the same record byte for byte;
// - OpenSSL's generic DER reader: on an input whose SEQUENCE OpenSSL reads
//   and writes back to the same bytes, with non-negative INTEGERs, the
//   conversion accepts exactly when OpenSSL sees two INTEGERs of at most 32
//   octets of value, a 32-byte OCTET STRING and one of at most 129 bytes,
//   and then holds their values.
// A refusal hands out nothing.

#include <openssl/asn1.h>
#include <openssl/bn.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "skf.h"
#include "voq_zul_internal.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

constexpr size_t kFixed = offsetof(ECCCIPHERBLOB, Cipher);
constexpr size_t kMaxCipher = 129;

struct Span {
    const uint8_t *p = nullptr;
    size_t n = 0;
};

// One element with identifier tag at the front of *in: its content, and
// *in moved behind it.
bool model_element(Span *in, uint8_t tag, Span *content) {
    if (in->n < 2 || in->p[0] != tag) return false;
    const uint8_t first = in->p[1];
    size_t head = 2, len = first;
    if (first == 0x80) return false;  // indefinite
    if (first > 0x80) {
        const size_t count = first & 0x7F;
        if (count > 4 || in->n < 2 + count) return false;
        len = 0;
        for (size_t i = 0; i < count; ++i) len = (len << 8) | in->p[2 + i];
        head += count;
        if (len > static_cast<size_t>(INT_MAX)) return false;
    }
    if (len > in->n - head) return false;
    content->p = in->p + head;
    content->n = len;
    in->p += head + len;
    in->n -= head + len;
    return true;
}

bool model_coordinate(Span *in, Span *value) {
    if (!model_element(in, 0x02, value) || value->n == 0 || value->n > 33) return false;
    if (value->n == 33) {
        if (value->p[0] != 0) return false;
        ++value->p;
        --value->n;
    }
    return true;
}

// The model's record, or an empty vector when it refuses the input.
std::vector<uint8_t> model_blob(const uint8_t *data, size_t size) {
    Span all{data, size}, seq, x, y, hash, cipher;
    if (!model_element(&all, 0x30, &seq) || !model_coordinate(&seq, &x) || !model_coordinate(&seq, &y) ||
        !model_element(&seq, 0x04, &hash) || !model_element(&seq, 0x04, &cipher) || seq.n != 0 || hash.n != 32 ||
        cipher.n > kMaxCipher)
        return {};
    std::vector<uint8_t> b(kFixed + cipher.n + 1, 0);
    std::memcpy(&b[offsetof(ECCCIPHERBLOB, XCoordinate) + 64 - x.n], x.p, x.n);
    std::memcpy(&b[offsetof(ECCCIPHERBLOB, YCoordinate) + 64 - y.n], y.p, y.n);
    std::memcpy(&b[offsetof(ECCCIPHERBLOB, HASH)], hash.p, 32);
    const ULONG cl = static_cast<ULONG>(cipher.n);
    std::memcpy(&b[offsetof(ECCCIPHERBLOB, CipherLen)], &cl, sizeof cl);
    if (cipher.n) std::memcpy(&b[kFixed], cipher.p, cipher.n);
    return b;
}

enum class Verdict { NotStrict, Refuses, Accepts };

// OpenSSL's reading of the front of the input, where it is strict DER with
// non-negative INTEGERs; on Accepts, *want holds the fields as a record has
// them (CipherLen and Cipher included).
Verdict openssl_blob(const uint8_t *data, size_t size, std::vector<uint8_t> *want) {
    if (size == 0 || size > INT_MAX) return Verdict::NotStrict;
    const unsigned char *p = data;
    ASN1_SEQUENCE_ANY *seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(size));
    if (!seq) return Verdict::NotStrict;
    const size_t used = static_cast<size_t>(p - data);
    unsigned char *again = nullptr;
    const int n = i2d_ASN1_SEQUENCE_ANY(seq, &again);
    Verdict v = n > 0 && static_cast<size_t>(n) == used && std::memcmp(again, data, used) == 0 ? Verdict::Refuses
                                                                                               : Verdict::NotStrict;
    OPENSSL_free(again);
    const int count = sk_ASN1_TYPE_num(seq);
    // A negative INTEGER keeps its tag in the ASN1_TYPE; its string says so.
    for (int i = 0; i < count && i < 2; ++i) {
        const ASN1_TYPE *t = sk_ASN1_TYPE_value(seq, i);
        if (ASN1_TYPE_get(t) == V_ASN1_INTEGER && ASN1_STRING_type(t->value.integer) == V_ASN1_NEG_INTEGER)
            v = Verdict::NotStrict;
    }
    if (v == Verdict::Refuses && count == 4) {
        const ASN1_TYPE *t[4];
        for (int i = 0; i < 4; ++i) t[i] = sk_ASN1_TYPE_value(seq, i);
        if (ASN1_TYPE_get(t[0]) == V_ASN1_INTEGER && ASN1_TYPE_get(t[1]) == V_ASN1_INTEGER &&
            ASN1_TYPE_get(t[2]) == V_ASN1_OCTET_STRING && ASN1_TYPE_get(t[3]) == V_ASN1_OCTET_STRING) {
            BIGNUM *x = ASN1_INTEGER_to_BN(t[0]->value.integer, nullptr);
            BIGNUM *y = ASN1_INTEGER_to_BN(t[1]->value.integer, nullptr);
            const ASN1_OCTET_STRING *hash = t[2]->value.octet_string, *cipher = t[3]->value.octet_string;
            const size_t cl = static_cast<size_t>(ASN1_STRING_length(cipher));
            if (x && y && BN_num_bytes(x) <= 32 && BN_num_bytes(y) <= 32 && ASN1_STRING_length(hash) == 32 &&
                cl <= kMaxCipher) {
                want->assign(kFixed + cl + 1, 0);
                CHECK(BN_bn2binpad(x, &(*want)[offsetof(ECCCIPHERBLOB, XCoordinate)], 64) == 64);
                CHECK(BN_bn2binpad(y, &(*want)[offsetof(ECCCIPHERBLOB, YCoordinate)], 64) == 64);
                std::memcpy(&(*want)[offsetof(ECCCIPHERBLOB, HASH)], ASN1_STRING_get0_data(hash), 32);
                const ULONG len = static_cast<ULONG>(cl);
                std::memcpy(&(*want)[offsetof(ECCCIPHERBLOB, CipherLen)], &len, sizeof len);
                if (cl) std::memcpy(&(*want)[kFixed], ASN1_STRING_get0_data(cipher), cl);
                v = Verdict::Accepts;
            }
            BN_free(x);
            BN_free(y);
        }
    }
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    // An exact-size copy, so that ASan sees any read past the record.
    auto *der = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(der, data, size);

    CipherBlobPtr blob;
    const int rc = sm_enc_to_cipher_blob(der, size, &blob);
    const std::vector<uint8_t> model = model_blob(der, size);
    if (model.empty()) {
        CHECK(rc == PARAM_ERROR && !blob);
    } else {
        CHECK(rc == 0 && blob && blob.get_deleter().len == model.size());
        CHECK(std::memcmp(blob.get(), model.data(), model.size()) == 0);
    }

    std::vector<uint8_t> want;
    switch (openssl_blob(der, size, &want)) {
    case Verdict::NotStrict:
        break;
    case Verdict::Refuses:
        CHECK(rc != 0);
        break;
    case Verdict::Accepts:
        CHECK(rc == 0 && want.size() == blob.get_deleter().len);
        CHECK(std::memcmp(blob.get(), want.data(), want.size()) == 0);
        break;
    }
    std::free(der);
    return 0;
}
