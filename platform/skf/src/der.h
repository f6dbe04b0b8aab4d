#ifndef PLATFORM_SKF_DER_H
#define PLATFORM_SKF_DER_H

// The little DER the device needs: OpenSSL hands SM2 ciphertexts over as
// SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }.
// Reading goes through one bounded cursor; writing appends to a vector.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skfdev::der {

constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kSequence = 0x30;

// A view of bytes not yet read. Every read checks the remaining length first
// and leaves the cursor unchanged when it fails.
class Cursor {
public:
    Cursor(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool empty() const { return n_ == 0; }

    // One element of the given tag (definite length, at most four length
    // octets, minimal form); its contents become *body.
    bool element(uint8_t tag, Cursor *body) {
        if (n_ < 2 || p_[0] != tag) return false;
        size_t len = p_[1], hdr = 2;
        if (len & 0x80) {
            size_t k = len & 0x7f;
            if (k == 0 || k > 4 || n_ < 2 + k || p_[2] == 0) return false;  // X.690 10.1
            len = 0;
            for (size_t i = 0; i < k; ++i) len = (len << 8) | p_[2 + i];
            if (len < 0x80) return false;
            hdr = 2 + k;
        }
        if (len > n_ - hdr) return false;
        *body = Cursor(p_ + hdr, len);
        p_ += hdr + len;
        n_ -= hdr + len;
        return true;
    }

    // A non-negative INTEGER of at most `width` value octets, written
    // right-aligned into out[width].
    bool unsigned_integer(uint8_t *out, size_t width) {
        Cursor save = *this, body(nullptr, 0);
        if (!element(kInteger, &body) || body.n_ == 0 || (body.p_[0] & 0x80)) {
            *this = save;
            return false;
        }
        if (body.n_ > 1 && body.p_[0] == 0) {  // X.690 8.3.2: only a sign octet
            if (!(body.p_[1] & 0x80)) {
                *this = save;
                return false;
            }
            ++body.p_;
            --body.n_;
        }
        if (body.n_ > width) {
            *this = save;
            return false;
        }
        for (size_t i = 0; i < width - body.n_; ++i) out[i] = 0;
        for (size_t i = 0; i < body.n_; ++i) out[width - body.n_ + i] = body.p_[i];
        return true;
    }

    const uint8_t *data() const { return p_; }
    size_t size() const { return n_; }

private:
    const uint8_t *p_;
    size_t n_;
};

inline void put_header(std::vector<uint8_t> &out, uint8_t tag, size_t len) {
    out.push_back(tag);
    if (len < 0x80) {
        out.push_back(static_cast<uint8_t>(len));
        return;
    }
    uint8_t tmp[sizeof(size_t)];
    size_t k = 0;
    for (size_t v = len; v; v >>= 8) tmp[k++] = static_cast<uint8_t>(v);
    out.push_back(static_cast<uint8_t>(0x80 | k));
    while (k) out.push_back(tmp[--k]);
}

// An unsigned big-endian value as a minimal INTEGER.
inline void put_unsigned_integer(std::vector<uint8_t> &out, const uint8_t *v, size_t n) {
    static const uint8_t zero = 0;
    if (n == 0) {
        v = &zero;
        n = 1;
    }
    while (n > 1 && v[0] == 0) {
        ++v;
        --n;
    }
    bool sign = n > 0 && (v[0] & 0x80);
    put_header(out, kInteger, n + (sign ? 1 : 0));
    if (sign) out.push_back(0);
    out.insert(out.end(), v, v + n);
}

inline void put_octet_string(std::vector<uint8_t> &out, const uint8_t *v, size_t n) {
    put_header(out, kOctetString, n);
    out.insert(out.end(), v, v + n);
}

inline std::vector<uint8_t> sequence(const std::vector<uint8_t> &body) {
    std::vector<uint8_t> out;
    put_header(out, kSequence, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace skfdev::der

#endif
