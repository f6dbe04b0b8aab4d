#ifndef CAMSEC_GM_UTIL_H
#define CAMSEC_GM_UTIL_H

// Small helpers shared by the GM cores: big-endian loads and stores,
// rotations, hex digits and a wipe the compiler keeps.

#include <cstddef>
#include <cstdint>

#include <openssl/crypto.h>

namespace gm {

inline uint32_t load_be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

constexpr uint32_t rotl32(uint32_t x, unsigned n) {
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

// Value of a hex digit of either case; -1 for any other character.
constexpr int hex_digit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// OPENSSL_cleanse is written so that the store cannot be optimised away.
inline void wipe(void *p, size_t n) {
    if (p && n) OPENSSL_cleanse(p, n);
}

}  // namespace gm

#endif
