// SM2 (GM/T 0003) on OpenSSL's big-number and elliptic-curve primitives:
// the recommended curve, keys, signatures, Z, encryption, decryption, the
// X9.63 KDF and the key-agreement point.

#include "libsm.h"

#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "gm_util.h"
#include "libsm_internal.h"
#include "sm2_asn1.h"
#include "sm3.h"

namespace {

// GM/T 0003.5 recommended curve: p, a, b, G = 04 || xG || yG, 3 zero bytes,
// n, cofactor.
const unsigned char kCurve[197] = {
    // p
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // a
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    // b
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B,
    0xCF, 0x65, 0x09, 0xA7, 0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92,
    0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    // G
    0x04, 0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04,
    0x46, 0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B,
    0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7, 0xBC, 0x37, 0x36,
    0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21,
    0x53, 0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32,
    0xE5, 0x21, 0x39, 0xF0, 0xA0,
    // padding
    0x00, 0x00, 0x00,
    // n
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B,
    0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23,
    // h
    0x01,
};
const unsigned char *const kCurveP = kCurve;
const unsigned char *const kCurveA = kCurve + 32;
const unsigned char *const kCurveB = kCurve + 64;
const unsigned char *const kCurveG = kCurve + 96;
const unsigned char *const kCurveN = kCurve + 164;
const unsigned char *const kCurveH = kCurve + 196;

constexpr int kField = 32;  // bytes of a field element
constexpr int kPointLen = 1 + 2 * kField;

// Loops that redraw a random k stop here; on a 256-bit curve the chance of
// getting this far is below 2^-400.
constexpr int kMaxAttempts = 64;

struct Free {
    void operator()(BIGNUM *p) const { BN_clear_free(p); }
    void operator()(BN_CTX *p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP *p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT *p) const { EC_POINT_clear_free(p); }
    void operator()(EC_KEY *p) const { EC_KEY_free(p); }
    void operator()(ECDSA_SIG *p) const { ECDSA_SIG_free(p); }
    void operator()(SM_ENC *p) const { SM_ENC_free(p); }
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
template <typename T>
using Own = std::unique_ptr<T, Free>;

// A malloc buffer that is wiped before it is released.
class Secret {
public:
    explicit Secret(size_t n) : p_(static_cast<unsigned char *>(std::malloc(n ? n : 1))), n_(n) {}
    ~Secret() {
        gm::wipe(p_, n_);
        std::free(p_);
    }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    unsigned char *get() const { return p_; }
    size_t size() const { return n_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the buffer over unwiped.
    unsigned char *release() {
        unsigned char *p = p_;
        p_ = nullptr;
        return p;
    }

private:
    unsigned char *p_;
    size_t n_;
};

// Fixed-size stack secret (x2 || y2, digests), wiped on scope exit.
template <size_t N>
struct Wiped {
    unsigned char b[N] = {};
    ~Wiped() { gm::wipe(b, N); }
};

// ---- the shared curve --------------------------------------------------------

// The recommended curve from the table; NULL on any failure.
EC_GROUP *build_curve() {
    Own<BN_CTX> ctx(BN_CTX_new());
    Own<BIGNUM> p(BN_bin2bn(kCurveP, kField, nullptr)), a(BN_bin2bn(kCurveA, kField, nullptr)),
        b(BN_bin2bn(kCurveB, kField, nullptr)), n(BN_bin2bn(kCurveN, kField, nullptr)),
        h(BN_bin2bn(kCurveH, 1, nullptr));
    if (!ctx || !p || !a || !b || !n || !h) return nullptr;
    Own<EC_GROUP> group(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get()));
    if (!group) return nullptr;
    Own<EC_POINT> g(EC_POINT_new(group.get()));
    if (!g || !EC_POINT_oct2point(group.get(), g.get(), kCurveG, kPointLen, ctx.get()) ||
        !EC_GROUP_set_generator(group.get(), g.get(), n.get(), h.get()))
        return nullptr;
    return group.release();
}

// Holds the curve once it has been built. Building takes about 16 us, so it
// is done once per process; the group is never changed afterwards, which
// lets any number of threads use it at once. Two threads that both find it
// missing both build one and the loser frees its copy; a build that fails
// (no memory) is tried again by the next caller.
class SharedCurve {
public:
    constexpr SharedCurve() = default;
    SharedCurve(const SharedCurve &) = delete;
    SharedCurve &operator=(const SharedCurve &) = delete;
    // A use after this (another object's destructor at exit) builds afresh
    // rather than reach a freed group.
    ~SharedCurve() { EC_GROUP_free(group_.exchange(nullptr, std::memory_order_acq_rel)); }

    const EC_GROUP *get() {
        EC_GROUP *g = group_.load(std::memory_order_acquire);
        if (g) return g;
        EC_GROUP *fresh = build_curve();
        if (!fresh) return nullptr;
        if (group_.compare_exchange_strong(g, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
            return fresh;
        EC_GROUP_free(fresh);
        return g;
    }

private:
    std::atomic<EC_GROUP *> group_{nullptr};
};

// ---- hex ------------------------------------------------------------------

using gm::hex_digit;

// Octets of hex text, ':' skipped. With out NULL only counts. The byte count,
// or -1 for a non-hex character or an odd number of digits.
long decode_hex(const char *hex, unsigned char *out) {
    long n = 0;
    int hi = -1;
    for (const char *p = hex; *p; ++p) {
        if (*p == ':') continue;
        int v = hex_digit(*p);
        if (v < 0) return -1;
        if (hi < 0) {
            hi = v;
        } else {
            if (out) out[n] = static_cast<unsigned char>(hi << 4 | v);
            ++n;
            hi = -1;
        }
    }
    return hi < 0 ? n : -1;
}

// Hex octets into a wiped buffer (for private values); -1 bad hex, -2 no
// memory, else 0.
int secret_from_hex(const char *hex, std::unique_ptr<Secret> &out) {
    if (!hex) return -1;
    long n = decode_hex(hex, nullptr);
    if (n < 0) return -1;
    out.reset(new (std::nothrow) Secret(static_cast<size_t>(n)));
    if (!out || !*out) return -2;
    decode_hex(hex, out->get());
    return 0;
}

// A hex number (digits only, no sign) as a big number.
bool bn_from_hex(const char *hex, Own<BIGNUM> &out) {
    if (!hex || !*hex) return false;
    for (const char *p = hex; *p; ++p)
        if (hex_digit(*p) < 0) return false;
    BIGNUM *bn = nullptr;
    if (!BN_hex2bn(&bn, hex)) return false;
    out.reset(bn);
    return true;
}

// A hex number as a 32-byte big-endian field; false when not hex or 2^256
// or more.
bool field_from_hex(const char *hex, unsigned char out[kField]) {
    if (!hex || !*hex) return false;
    size_t len = std::strlen(hex);
    for (size_t i = 0; i < len; ++i)
        if (hex_digit(hex[i]) < 0) return false;
    size_t start = 0;
    while (start < len && hex[start] == '0') ++start;
    if (len - start > 2 * kField) return false;
    std::memset(out, 0, kField);
    // Fill from the least significant digit.
    for (size_t i = 0; i < len - start; ++i) {
        int v = hex_digit(hex[len - 1 - i]);
        out[kField - 1 - i / 2] |= static_cast<unsigned char>(i % 2 ? v << 4 : v);
    }
    return true;
}

// ---- curve helpers --------------------------------------------------------

// e from a digest: the whole digest unless it is longer than the order, then
// its leftmost bits(n) bits.
bool digest_to_bn(const unsigned char *dgst, int dlen, const BIGNUM *order, BIGNUM *e) {
    int bits = BN_num_bits(order);
    int len = dlen;
    bool shift = false;
    if (static_cast<long long>(dlen) * 8 > bits) {
        len = (bits + 7) / 8;
        shift = bits % 8 != 0;
    }
    if (!BN_bin2bn(dgst, len, e)) return false;
    return !shift || BN_rshift(e, e, 8 - bits % 8);
}

bool in_range(const BIGNUM *v, const BIGNUM *n) {
    return !BN_is_zero(v) && !BN_is_negative(v) && BN_cmp(v, n) < 0;
}

// Whether the x coordinate of a point (not at infinity) is v mod n, for v in
// [0, n): 1 yes, 0 no, -1 on an arithmetic failure. Everything here is
// public (it serves verification), so on a prime field the point is not
// made affine, which would cost a field inversion: with Jacobian
// coordinates x = X / Z^2, and x mod n = v means X = c Z^2 (mod p) for one
// of c = v, v + n, ... below p.
int x_is(const EC_GROUP *group, const EC_POINT *pt, const BIGNUM *v, BN_CTX *ctx) {
    const BIGNUM *n = EC_GROUP_get0_order(group);
    const BIGNUM *p = EC_GROUP_get_field_type(group) == NID_X9_62_prime_field ? EC_GROUP_get0_field(group) : nullptr;
    Own<BIGNUM> x(BN_new()), z(BN_new()), c(BN_new()), cz(BN_new());
    if (!n || !x || !z || !c || !cz) return -1;
    // Other fields, and curves with p of 4n or more (more than four c to
    // try), take the affine x.
    if (!p || BN_num_bits(p) > BN_num_bits(n) + 1) {
        if (!EC_POINT_get_affine_coordinates(group, pt, x.get(), nullptr, ctx) || !BN_nnmod(x.get(), x.get(), n, ctx))
            return -1;
        return BN_cmp(x.get(), v) == 0 ? 1 : 0;
    }
    if (!EC_POINT_get_Jprojective_coordinates_GFp(group, pt, x.get(), nullptr, z.get(), ctx) ||
        !BN_mod_sqr(z.get(), z.get(), p, ctx) || !BN_copy(c.get(), v))
        return -1;
    while (BN_cmp(c.get(), p) < 0) {
        if (!BN_mod_mul(cz.get(), c.get(), z.get(), p, ctx)) return -1;
        if (BN_cmp(cz.get(), x.get()) == 0) return 1;
        if (!BN_add(c.get(), c.get(), n)) return -1;
    }
    return 0;
}

// Length of the DER INTEGER of a positive value below 2^1000.
int der_int_len(const BIGNUM *v) { return 2 + BN_num_bytes(v) + (BN_num_bits(v) % 8 == 0 ? 1 : 0); }

// A curve point from hex octets; 0, or -5 when the text is not hex, the
// octets are not a point of the curve, the point is at infinity, or no
// memory.
int point_from_hex(const EC_GROUP *group, const char *hex, BN_CTX *ctx, Own<EC_POINT> &out) {
    std::unique_ptr<Secret> oct;
    if (secret_from_hex(hex, oct) != 0) return -5;
    Own<EC_POINT> pt(EC_POINT_new(group));
    if (!pt || !EC_POINT_oct2point(group, pt.get(), oct->get(), oct->size(), ctx) ||
        EC_POINT_is_at_infinity(group, pt.get()))
        return -5;
    out = std::move(pt);
    return 0;
}

// The shared curve and the public point of a hex key: 0, or -1 curve, -2
// BN_CTX, -5 not a point of the curve.
int load_public_key(const char *hex, const EC_GROUP *&group, Own<EC_POINT> &pub) {
    group = gm::sm2_curve();
    if (!group) return -1;
    Own<BN_CTX> ctx(BN_CTX_new());
    if (!ctx) return -2;
    return point_from_hex(group, hex, ctx.get(), pub);
}

// Affine coordinates of a point as two 32-byte fields.
bool point_to_fields(const EC_GROUP *group, const EC_POINT *pt, BN_CTX *ctx, unsigned char *xy) {
    Own<BIGNUM> x(BN_new()), y(BN_new());
    return x && y && EC_POINT_get_affine_coordinates(group, pt, x.get(), y.get(), ctx) &&
           BN_bn2binpad(x.get(), xy, kField) == kField &&
           BN_bn2binpad(y.get(), xy + kField, kField) == kField;
}

// Z = SM3(ENTL || ID || a || b || xG || yG || x || y), default ID.
void compute_z(const unsigned char x[kField], const unsigned char y[kField], unsigned char z[32]) {
    unsigned char in[gm::kSm2ZInputLen];
    gm::sm2_z_input(x, y, in);
    sm3(in, sizeof in, z);
}

// Encryption key stream t = SM3(x2 || y2 || 1) || SM3(x2 || y2 || 2) ...,
// cut to len bytes. Returns false when t is all zero.
bool sm2_kdf(const unsigned char xy[2 * kField], unsigned char *out, size_t len) {
    sm3_hash_context base{};
    sm3_starts(&base);
    sm3_update(&base, xy, 2 * kField);
    unsigned char any = 0;
    uint32_t counter = 1;
    while (len) {
        sm3_hash_context c = base;
        unsigned char ct[4];
        gm::store_be32(ct, counter++);
        sm3_update(&c, ct, 4);
        Wiped<32> h;
        sm3_finish(&c, h.b);
        gm::wipe(&c, sizeof c);
        size_t m = len < 32 ? len : 32;
        for (size_t i = 0; i < m; ++i) any |= h.b[i];
        std::memcpy(out, h.b, m);
        out += m;
        len -= m;
    }
    gm::wipe(&base, sizeof base);
    return any != 0;
}

// C3 = SM3(x2 || M || y2).
void sm2_c3(const unsigned char xy[2 * kField], const unsigned char *m, int len, unsigned char c3[32]) {
    sm3_hash_context c{};
    sm3_starts(&c);
    sm3_update(&c, xy, kField);
    sm3_update(&c, m, len);
    sm3_update(&c, xy + kField, kField);
    sm3_finish(&c, c3);
    gm::wipe(&c, sizeof c);
}

// The field of the group must be 32 bytes wide for the fixed-size fields.
bool field_is_256(const EC_GROUP *group) { return EC_GROUP_get_degree(group) == 8 * kField; }

// Decryption with a private key in hex; results as _voq_sm2_do_decrypt.
int decrypt_with_hex_key(const char *privkey, const unsigned char *c1, int c1len, const unsigned char *c2,
                         int c2len, const unsigned char *c3, unsigned char *plain) {
    const EC_GROUP *group = gm::sm2_curve();
    if (!group) return -1;
    std::unique_ptr<Secret> dbytes;
    int rc = secret_from_hex(privkey, dbytes);
    if (rc != 0) return rc == -1 ? -3 : -13;
    // A scalar outside [1, n-2] is not a private key of the curve.
    Own<BIGNUM> d(BN_secure_new());
    if (!d || !BN_bin2bn(dbytes->get(), static_cast<int>(dbytes->size()), d.get()) ||
        !gm::sm2_private_in_range(d.get()))
        return -3;
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    return gm::sm2_decrypt(group, d.get(), c1, c1len, c2, c2len, c3, plain);
}

}  // namespace

// ---- internal seams ---------------------------------------------------------

namespace gm {

const EC_GROUP *sm2_curve() {
    // Constructed on first use, so that it is destroyed before OpenSSL's
    // own clean-up at exit.
    static SharedCurve curve;
    return curve.get();
}

bool sm2_private_in_range(const BIGNUM *d) {
    const EC_GROUP *curve = sm2_curve();
    if (!curve || !d || BN_is_zero(d) || BN_is_negative(d)) return false;
    // d <= n - 2, that is d + 1 < n: 1 + d must be invertible mod n.
    Own<BIGNUM> t(BN_dup(d));
    return t && BN_add_word(t.get(), 1) && BN_cmp(t.get(), EC_GROUP_get0_order(curve)) < 0;
}

void sm2_z_input(const unsigned char x[32], const unsigned char y[32], unsigned char out[kSm2ZInputLen]) {
    static_assert(sizeof(SM2_DEFAULT_USER_ID) - 1 == 16, "ENTL 00 80 is a 16-byte ID");
    static const unsigned char entl[2] = {0x00, 0x80};
    unsigned char *p = out;
    auto put = [&p](const void *src, size_t n) {
        std::memcpy(p, src, n);
        p += n;
    };
    put(entl, 2);
    put(SM2_DEFAULT_USER_ID, 16);
    put(kCurveA, kField);
    put(kCurveB, kField);
    put(kCurveG + 1, 2 * kField);
    put(x, kField);
    put(y, kField);
}

ECDSA_SIG *sm2_sig_from_der(const unsigned char *der, int len) {
    if (!der || len <= 0) return nullptr;
    const unsigned char *p = der;
    Own<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, len));
    if (!sig || p != der + len) return nullptr;
    // Only the minimal encoding is accepted: it must re-encode to the input.
    unsigned char *re = nullptr;
    int n = i2d_ECDSA_SIG(sig.get(), &re);
    bool same = n == len && std::memcmp(re, der, static_cast<size_t>(len)) == 0;
    OPENSSL_free(re);
    return same ? sig.release() : nullptr;
}

int sm2_encrypt(const EC_GROUP *group, const EC_POINT *pub, const unsigned char *msg, int len,
                const BIGNUM *kin, unsigned char *c1, unsigned char *c2, unsigned char *c3) {
    if (!group || !pub || !c1 || !c2 || !c3) return -6;
    if (len < 1) return -12;
    if (!msg) return -6;
    if (!field_is_256(group)) return -1;
    Own<BN_CTX> ctx(BN_CTX_new());
    if (!ctx) return -2;
    if (EC_POINT_is_at_infinity(group, pub) || EC_POINT_is_on_curve(group, pub, ctx.get()) != 1) return -5;
    const BIGNUM *n = EC_GROUP_get0_order(group);
    if (!n || BN_is_zero(n)) return -9;
    Own<BIGNUM> k(BN_secure_new()), x1(BN_new()), y1(BN_new());
    if (!k || !x1 || !y1) return -3;
    Own<EC_POINT> kg(EC_POINT_new(group)), kp(EC_POINT_new(group));
    if (!kg || !kp) return -5;
    Secret t(static_cast<size_t>(len));
    if (!t) return -13;
    Wiped<2 * kField> xy;

    for (int attempt = 0;; ++attempt) {
        if (attempt == kMaxAttempts || (kin && attempt > 0)) return -8;
        if (kin) {
            if (!in_range(kin, n) || !BN_copy(k.get(), kin)) return -8;
        } else {
            do {
                if (!BN_priv_rand_range(k.get(), n)) return -8;
            } while (BN_is_zero(k.get()));
        }
        BN_set_flags(k.get(), BN_FLG_CONSTTIME);
        if (!EC_POINT_mul(group, kg.get(), k.get(), nullptr, nullptr, ctx.get()) ||
            !EC_POINT_get_affine_coordinates(group, kg.get(), x1.get(), y1.get(), ctx.get()))
            return -11;
        // C1 carries both coordinates at their full 32 bytes; draw again
        // rather than send a shorter one.
        if (BN_num_bytes(x1.get()) != kField || BN_num_bytes(y1.get()) != kField) continue;
        if (!EC_POINT_mul(group, kp.get(), nullptr, pub, k.get(), ctx.get()) ||
            !point_to_fields(group, kp.get(), ctx.get(), xy.b))
            return -11;
        if (sm2_kdf(xy.b, t.get(), t.size())) break;
    }
    c1[0] = 0x04;
    BN_bn2bin(x1.get(), c1 + 1);
    BN_bn2bin(y1.get(), c1 + 1 + kField);
    for (int i = 0; i < len; ++i) c2[i] = msg[i] ^ t.get()[i];
    sm2_c3(xy.b, msg, len, c3);
    return 0;
}

int sm2_decrypt(const EC_GROUP *group, const BIGNUM *priv, const unsigned char *c1, int c1len,
                const unsigned char *c2, int c2len, const unsigned char *c3, unsigned char *plain) {
    if (!group || !priv || !c1 || !c2 || !c3 || !plain) return -15;
    if (c2len < 0) return -12;
    if (c2len == 0) return -15;
    if (!field_is_256(group)) return -1;
    Own<BN_CTX> ctx(BN_CTX_new());
    if (!ctx) return -2;
    const BIGNUM *n = EC_GROUP_get0_order(group);
    if (!n || BN_is_zero(n)) return -9;
    Own<EC_POINT> pt(EC_POINT_new(group)), s(EC_POINT_new(group));
    if (!pt || !s) return -5;
    if (c1len <= 0 || !EC_POINT_oct2point(group, pt.get(), c1, static_cast<size_t>(c1len), ctx.get()) ||
        EC_POINT_is_at_infinity(group, pt.get()))
        return -5;
    Wiped<2 * kField> xy;
    if (!EC_POINT_mul(group, s.get(), nullptr, pt.get(), priv, ctx.get()) ||
        !point_to_fields(group, s.get(), ctx.get(), xy.b))
        return -11;
    // The plaintext is built in a temporary and released only when C3
    // matches.
    Secret m(static_cast<size_t>(c2len));
    if (!m) return -13;
    if (!sm2_kdf(xy.b, m.get(), m.size())) return SM2_DECRYPT_ERR_MISMATCH;
    for (int i = 0; i < c2len; ++i) m.get()[i] ^= c2[i];
    Wiped<32> u;
    sm2_c3(xy.b, m.get(), c2len, u.b);
    if (CRYPTO_memcmp(u.b, c3, 32) != 0) return SM2_DECRYPT_ERR_MISMATCH;
    std::memcpy(plain, m.get(), m.size());
    return 0;
}

}  // namespace gm

// ---- exported functions ------------------------------------------------------

extern "C" {

EC_GROUP *get_sm2_group_256(void) {
    const EC_GROUP *curve = gm::sm2_curve();
    return curve ? EC_GROUP_dup(curve) : nullptr;
}

EC_KEY *voq_sm2_gen_key(void) {
    const EC_GROUP *group = gm::sm2_curve();
    Own<EC_KEY> key(EC_KEY_new());
    if (!group || !key || !EC_KEY_set_group(key.get(), group)) return nullptr;
    Own<BN_CTX> ctx(BN_CTX_new());
    Own<BIGNUM> range(BN_dup(EC_GROUP_get0_order(group))), d(BN_secure_new());
    Own<EC_POINT> pub(EC_POINT_new(group));
    // d in [1, n-2]: 1 + d must be invertible mod n for signing.
    if (!ctx || !range || !d || !pub || !BN_sub_word(range.get(), 1)) return nullptr;
    do {
        if (!BN_priv_rand_range(d.get(), range.get())) return nullptr;
    } while (BN_is_zero(d.get()));
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    if (!EC_POINT_mul(group, pub.get(), d.get(), nullptr, nullptr, ctx.get()) ||
        !EC_KEY_set_private_key(key.get(), d.get()) || !EC_KEY_set_public_key(key.get(), pub.get()))
        return nullptr;
    return key.release();
}

int SM2_sign_ex(int type, const unsigned char *dgst, int dlen, unsigned char *sig, int *siglen,
                const BIGNUM *kin, const BIGNUM *x1in, EC_KEY *eckey) {
    (void)type;
    if (siglen) *siglen = 0;
    if (!dgst || dlen < 0 || !sig || !siglen || !eckey || (x1in && !kin)) return 0;
    RAND_seed(dgst, dlen);
    const EC_GROUP *group = EC_KEY_get0_group(eckey);
    const BIGNUM *d = EC_KEY_get0_private_key(eckey);
    if (!group || !d) return 0;
    const BIGNUM *n = EC_GROUP_get0_order(group);
    if (!n || BN_is_zero(n) || (kin && !in_range(kin, n))) return 0;

    Own<BN_CTX> ctx(BN_CTX_new());
    Own<BIGNUM> e(BN_new()), k(BN_secure_new()), x1(BN_new()), r(BN_new()), s(BN_new()),
        t(BN_secure_new()), dinv(BN_secure_new());
    Own<EC_POINT> kg(EC_POINT_new(group));
    if (!ctx || !e || !k || !x1 || !r || !s || !t || !dinv || !kg) return 0;
    if (!digest_to_bn(dgst, dlen, n, e.get())) return 0;
    // (1 + d)^-1 mod n, on the constant-time inversion path.
    if (!BN_copy(t.get(), d) || !BN_add_word(t.get(), 1)) return 0;
    BN_set_flags(t.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_inverse(dinv.get(), t.get(), n, ctx.get())) return 0;

    for (int attempt = 0; attempt < kMaxAttempts && (!kin || attempt == 0); ++attempt) {
        if (kin) {
            if (!BN_copy(k.get(), kin)) return 0;
        } else {
            do {
                if (!BN_priv_rand_range(k.get(), n)) return 0;
            } while (BN_is_zero(k.get()));
        }
        BN_set_flags(k.get(), BN_FLG_CONSTTIME);
        if (x1in) {
            if (!BN_nnmod(x1.get(), x1in, n, ctx.get())) return 0;
        } else {
            if (!EC_POINT_mul(group, kg.get(), k.get(), nullptr, nullptr, ctx.get()) ||
                !EC_POINT_get_affine_coordinates(group, kg.get(), x1.get(), nullptr, ctx.get()) ||
                !BN_nnmod(x1.get(), x1.get(), n, ctx.get()))
                return 0;
            if (BN_is_zero(x1.get())) continue;
        }
        // r = (e + x1) mod n; r = 0 or r + k = n is degenerate.
        if (!BN_mod_add(r.get(), e.get(), x1.get(), n, ctx.get()) || !BN_add(t.get(), r.get(), k.get()))
            return 0;
        if (BN_is_zero(r.get()) || BN_cmp(t.get(), n) == 0) continue;
        // s = (1 + d)^-1 (k - r d) mod n
        if (!BN_mod_mul(t.get(), r.get(), d, n, ctx.get()) || !BN_mod_sub(t.get(), k.get(), t.get(), n, ctx.get()) ||
            !BN_mod_mul(s.get(), t.get(), dinv.get(), n, ctx.get()))
            return 0;
        if (BN_is_zero(s.get())) continue;
        // Only full-length encodings (70 to 72 bytes) are handed out.
        int len = 2 + der_int_len(r.get()) + der_int_len(s.get());
        if (len < 70 || len > SM2_MAX_SIG_DER_LEN) continue;
        Own<ECDSA_SIG> out(ECDSA_SIG_new());
        BIGNUM *rr = BN_dup(r.get()), *ss = BN_dup(s.get());
        if (!out || !rr || !ss || !ECDSA_SIG_set0(out.get(), rr, ss)) {
            BN_free(rr);
            BN_free(ss);
            return 0;
        }
        unsigned char *p = sig;
        if (i2d_ECDSA_SIG(out.get(), &p) != len) return 0;
        *siglen = len;
        return 1;
    }
    return 0;
}

int SM2_sign(int type, const unsigned char *dgst, int dlen, unsigned char *sig, int *siglen, EC_KEY *eckey) {
    return SM2_sign_ex(type, dgst, dlen, sig, siglen, nullptr, nullptr, eckey);
}

int sm2_verify_sig(const unsigned char *dgst, int dlen, const ECDSA_SIG *sig, EC_KEY *eckey) {
    if (!dgst || dlen < 0 || !sig || !eckey) return -1;
    const EC_GROUP *group = EC_KEY_get0_group(eckey);
    const EC_POINT *pub = EC_KEY_get0_public_key(eckey);
    if (!group || !pub || EC_POINT_is_at_infinity(group, pub)) return -1;
    const BIGNUM *r = nullptr, *s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    const BIGNUM *n = EC_GROUP_get0_order(group);
    if (!r || !s || !n || BN_is_zero(n)) return -1;
    if (!in_range(r, n) || !in_range(s, n)) return 0;

    Own<BN_CTX> ctx(BN_CTX_new());
    Own<BIGNUM> e(BN_new()), t(BN_new());
    Own<EC_POINT> pt(EC_POINT_new(group));
    if (!ctx || !e || !t || !pt) return -1;
    if (!BN_mod_add(t.get(), r, s, n, ctx.get())) return -1;
    if (BN_is_zero(t.get())) return 0;
    // (x1, y1) = [s]G + [t]P
    if (!EC_POINT_mul(group, pt.get(), s, pub, t.get(), ctx.get())) return -1;
    if (EC_POINT_is_at_infinity(group, pt.get())) return 0;
    // R = (e + x1) mod n equals r exactly when x1 = (r - e) mod n.
    if (!digest_to_bn(dgst, dlen, n, e.get()) || !BN_mod_sub(t.get(), r, e.get(), n, ctx.get())) return -1;
    return x_is(group, pt.get(), t.get(), ctx.get());
}

int SM2_verify(int type, const unsigned char *dgst, int dlen, const unsigned char *sig, int siglen,
               EC_KEY *eckey) {
    (void)type;
    Own<ECDSA_SIG> s(gm::sm2_sig_from_der(sig, siglen));
    if (!s) return -1;
    return sm2_verify_sig(dgst, dlen, s.get(), eckey);
}

int SM2_verify2(int type, const unsigned char *dgst, int dlen, const ECDSA_SIG *sig, EC_KEY *eckey) {
    (void)type;
    if (!sig) return -1;
    return sm2_verify_sig(dgst, dlen, sig, eckey);
}

char *bin2hexstring(const unsigned char *bin, int len) {
    static const char digits[] = "0123456789ABCDEF";
    if (!bin || len <= 0) return nullptr;
    auto *out = static_cast<char *>(std::malloc(2 * static_cast<size_t>(len) + 1));
    if (!out) return nullptr;
    for (int i = 0; i < len; ++i) {
        out[2 * i] = digits[bin[i] >> 4];
        out[2 * i + 1] = digits[bin[i] & 15];
    }
    out[2 * static_cast<size_t>(len)] = '\0';
    return out;
}

unsigned char *hexstring2bin(const char *hex, int *len) {
    if (!hex) return nullptr;
    long n = decode_hex(hex, nullptr);
    if (n < 0 || n > INT_MAX) return nullptr;
    auto *out = static_cast<unsigned char *>(std::malloc(n ? static_cast<size_t>(n) : 1));
    if (!out) return nullptr;
    decode_hex(hex, out);
    if (len) *len = static_cast<int>(n);
    return out;
}

int voq_compute_z(const char *x, const char *y, unsigned char z[32], int unused) {
    (void)unused;
    unsigned char xb[kField], yb[kField];
    if (!z || !field_from_hex(x, xb) || !field_from_hex(y, yb)) return -1;
    compute_z(xb, yb, z);
    return 0;
}

int _voq_sm2_do_verify(const char *pubkey, const unsigned char *msg, int len, const ECDSA_SIG *sig) {
    if (!pubkey || !sig || len < 0 || (!msg && len > 0)) return -6;
    const EC_GROUP *group = nullptr;
    Own<EC_POINT> pub;
    if (int rc = load_public_key(pubkey, group, pub)) return rc;
    unsigned char xy[2 * kField], z[32], e[32];
    if (!point_to_fields(group, pub.get(), nullptr, xy)) return -3;
    compute_z(xy, xy + kField, z);
    sm3_hash_context c{};
    sm3_starts(&c);
    sm3_update(&c, z, 32);
    sm3_update(&c, msg, len);
    sm3_finish(&c, e);
    Own<EC_KEY> key(EC_KEY_new());
    if (!key) return -4;
    if (!EC_KEY_set_group(key.get(), group) || !EC_KEY_set_public_key(key.get(), pub.get())) return -1;
    return SM2_verify2(0, e, 32, sig, key.get()) == 1 ? 0 : -1;
}

int voq_sm2_do_verify(const char *pubkey, const unsigned char *msg, int len, const char *r, const char *s) {
    if (!pubkey || !r || !s || len < 0 || (!msg && len > 0)) return -7;
    Own<BIGNUM> rb, sb;
    if (!bn_from_hex(r, rb) || !bn_from_hex(s, sb)) return -3;
    Own<ECDSA_SIG> sig(ECDSA_SIG_new());
    if (!sig || !ECDSA_SIG_set0(sig.get(), rb.get(), sb.get())) return -3;
    rb.release();
    sb.release();
    return _voq_sm2_do_verify(pubkey, msg, len, sig.get());
}

int voq_sm2_do_verify_der(const char *pubkey, const unsigned char *msg, int len, const unsigned char *sig,
                          int siglen) {
    if (!pubkey || !sig || siglen <= 0 || len < 0 || (!msg && len > 0)) return -7;
    Own<ECDSA_SIG> s(gm::sm2_sig_from_der(sig, siglen));
    if (!s) return -1;
    return _voq_sm2_do_verify(pubkey, msg, len, s.get());
}

int _voq_sm2_do_encrypt(const char *pubkey, const unsigned char *msg, int len, unsigned char *c1,
                        unsigned char *c2, unsigned char *c3) {
    if (!pubkey || !c1 || !c2 || !c3) return -6;
    if (len < 1) return -12;
    if (!msg) return -6;
    const EC_GROUP *group = nullptr;
    Own<EC_POINT> pub;
    if (int rc = load_public_key(pubkey, group, pub)) return rc;
    return gm::sm2_encrypt(group, pub.get(), msg, len, nullptr, c1, c2, c3);
}

int voq_sm2_do_encrypt_der(const char *pubkey, const unsigned char *msg, int len, unsigned char **out,
                           int *outlen) {
    if (!out || !outlen || len < 1) return -1;
    unsigned char c1[kPointLen], c3[32];
    auto *c2 = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(len)));
    if (!c2) return -13;
    std::unique_ptr<unsigned char, decltype(&std::free)> c2_owner(c2, &std::free);
    if (_voq_sm2_do_encrypt(pubkey, msg, len, c1, c2, c3) != 0) return -1;
    Own<SM_ENC> enc(SM_ENC_new());
    if (!enc) return -13;
    if (!BN_bin2bn(c1 + 1, kField, enc->x) || !BN_bin2bn(c1 + 1 + kField, kField, enc->y)) return -3;
    if (!ASN1_OCTET_STRING_set(enc->hash, c3, 32) || !ASN1_OCTET_STRING_set(enc->cipher, c2, len)) return -13;
    int n = i2d_SM_ENC(enc.get(), out);
    if (n <= 0) return -1;
    *outlen = n;
    return 0;
}

int _voq_sm2_do_decrypt(const char *privkey, unsigned char *plain, const char *c1, const unsigned char *c2,
                        int c2len, const char *c3) {
    if (!privkey || !plain || !c1 || !c2 || !c3) return -15;
    if (c2len < 0) return -12;
    if (c2len == 0) return -15;
    std::unique_ptr<Secret> c1b, c3b;
    if (int rc = secret_from_hex(c1, c1b)) return rc == -1 ? -5 : -13;
    if (int rc = secret_from_hex(c3, c3b)) return rc == -1 ? -3 : -13;
    if (c3b->size() != 32) return SM2_DECRYPT_ERR_MISMATCH;
    return decrypt_with_hex_key(privkey, c1b->get(), static_cast<int>(c1b->size()), c2, c2len, c3b->get(),
                                plain);
}

int voq_sm2_do_decrypt_der(const char *privkey, const unsigned char *der, int derlen, unsigned char **plain,
                           int *plainlen) {
    if (!plain) return -1;
    *plain = nullptr;
    if (!privkey || !der || derlen <= 0 || !plainlen) return -1;
    const unsigned char *p = der;
    Own<SM_ENC> enc(d2i_SM_ENC(nullptr, &p, derlen));
    if (!enc || !enc->x || !enc->y || !enc->hash || !enc->cipher) return -1;
    // C1 from the INTEGERs, each as a 32-byte field (a longer value fails).
    unsigned char c1[kPointLen];
    c1[0] = 0x04;
    if (BN_is_negative(enc->x) || BN_is_negative(enc->y) || BN_bn2binpad(enc->x, c1 + 1, kField) != kField ||
        BN_bn2binpad(enc->y, c1 + 1 + kField, kField) != kField)
        return -1;
    if (ASN1_STRING_length(enc->hash) != 32) return -1;
    int len = ASN1_STRING_length(enc->cipher);
    if (len <= 0) return -1;
    Secret out(static_cast<size_t>(len) + 1);
    if (!out) return -1;
    if (decrypt_with_hex_key(privkey, c1, kPointLen, ASN1_STRING_get0_data(enc->cipher), len,
                             ASN1_STRING_get0_data(enc->hash), out.get()) != 0)
        return -1;
    out.get()[len] = '\0';
    *plain = out.release();
    *plainlen = len;
    return 0;
}

int x9_63_kdf(const EVP_MD *md, const unsigned char *z, int zlen, int outlen, unsigned char *out) {
    if (outlen <= 0) return 1;
    if (!md || !out || zlen < 0 || (!z && zlen > 0)) return 0;
    int mdlen = EVP_MD_get_size(md);
    if (mdlen <= 0 || mdlen > EVP_MAX_MD_SIZE || outlen > 255 * mdlen) return 0;
    Own<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
    if (!mctx) return 0;
    Wiped<EVP_MAX_MD_SIZE> h;
    for (uint32_t counter = 1; outlen > 0; ++counter) {
        unsigned char ct[4];
        gm::store_be32(ct, counter);
        if (!EVP_DigestInit_ex(mctx.get(), md, nullptr) || !EVP_DigestUpdate(mctx.get(), z, static_cast<size_t>(zlen)) ||
            !EVP_DigestUpdate(mctx.get(), ct, 4) || !EVP_DigestFinal_ex(mctx.get(), h.b, nullptr))
            return 0;
        int m = outlen < mdlen ? outlen : mdlen;
        std::memcpy(out, h.b, static_cast<size_t>(m));
        out += m;
        outlen -= m;
    }
    return 1;
}

EC_POINT *sm2_compute_key(const EC_POINT *rb, const EC_POINT *pb, const BIGNUM *ra, EC_KEY *eckey) {
    if (!rb || !pb || !ra || !eckey) return nullptr;
    const EC_GROUP *group = EC_KEY_get0_group(eckey);
    const BIGNUM *da = EC_KEY_get0_private_key(eckey);
    if (!group || !da) return nullptr;
    const BIGNUM *n = EC_GROUP_get0_order(group);
    const BIGNUM *h = EC_GROUP_get0_cofactor(group);
    if (!n || BN_is_zero(n) || !h) return nullptr;
    Own<BN_CTX> ctx(BN_CTX_new());
    if (!ctx) return nullptr;
    for (const EC_POINT *q : {rb, pb})
        if (EC_POINT_is_at_infinity(group, q) || EC_POINT_is_on_curve(group, q, ctx.get()) != 1) return nullptr;

    // x' = 2^w + (x AND (2^w - 1))
    const int w = BN_num_bits(n) / 2 - 1;
    auto reduce = [w](BIGNUM *x) { return (BN_num_bits(x) <= w || BN_mask_bits(x, w)) && BN_set_bit(x, w); };

    Own<BIGNUM> x1(BN_new()), x2(BN_new()), ta(BN_secure_new());
    Own<EC_POINT> ra_pt(EC_POINT_new(group)), q(EC_POINT_new(group)), u(EC_POINT_new(group));
    if (!x1 || !x2 || !ta || !ra_pt || !q || !u) return nullptr;
    // RA = [rA]G; tA = (dA + x1' rA) mod n
    if (!EC_POINT_mul(group, ra_pt.get(), ra, nullptr, nullptr, ctx.get()) ||
        !EC_POINT_get_affine_coordinates(group, ra_pt.get(), x1.get(), nullptr, ctx.get()) || !reduce(x1.get()) ||
        !BN_mod_mul(ta.get(), x1.get(), ra, n, ctx.get()) || !BN_mod_add(ta.get(), ta.get(), da, n, ctx.get()) ||
        !BN_mul(ta.get(), ta.get(), h, ctx.get()))
        return nullptr;
    BN_set_flags(ta.get(), BN_FLG_CONSTTIME);
    // U = [h tA](PB + [x2']RB)
    if (!EC_POINT_get_affine_coordinates(group, rb, x2.get(), nullptr, ctx.get()) || !reduce(x2.get()) ||
        !EC_POINT_mul(group, q.get(), nullptr, rb, x2.get(), ctx.get()) ||
        !EC_POINT_add(group, q.get(), q.get(), pb, ctx.get()) ||
        !EC_POINT_mul(group, u.get(), nullptr, q.get(), ta.get(), ctx.get()) ||
        EC_POINT_is_at_infinity(group, u.get()))
        return nullptr;
    return u.release();
}

int SM2_DH_key(const EC_GROUP *group, const EC_POINT *rb, const EC_POINT *pb, const BIGNUM *ra, EC_KEY *eckey,
               unsigned char *out, int outlen) {
    if (!group || !eckey || outlen < 0 || (!out && outlen > 0)) return 0;
    const EC_GROUP *own = EC_KEY_get0_group(eckey);
    if (!own || EC_GROUP_cmp(group, own, nullptr) != 0) return 0;
    Own<EC_POINT> u(sm2_compute_key(rb, pb, ra, eckey));
    Own<BN_CTX> ctx(BN_CTX_new());
    Own<BIGNUM> x(BN_new()), y(BN_new());
    if (!u || !ctx || !x || !y || !EC_POINT_get_affine_coordinates(group, u.get(), x.get(), y.get(), ctx.get()))
        return 0;
    // xU || yU, each in minimal form.
    Wiped<2 * 66> xy;
    int nx = BN_num_bytes(x.get()), ny = BN_num_bytes(y.get());
    if (nx > 66 || ny > 66) return 0;
    BN_bn2bin(x.get(), xy.b);
    BN_bn2bin(y.get(), xy.b + nx);
    return x9_63_kdf(EVP_sha256(), xy.b, nx + ny, outlen, out);
}

}  // extern "C"
