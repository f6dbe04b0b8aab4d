// SM4 block cipher (GB/T 32907): key schedule, ECB and CBC.
//
// The round transform T = L(tau(x)) is folded into four 256-entry tables of
// 32-bit words (S-box followed by L, one table per byte position), so one
// round is four lookups and three XORs.
//
// One block's rounds form a chain: each waits for the four lookups of the
// round before. Where blocks are independent (ECB, CBC decryption) four of
// them go through the rounds in step, so their lookups overlap; the
// one-block routine takes the remaining one to three blocks and stays the
// reference the four-block path is tested against.

#include "sm4.h"

#include <cstring>

#include "gm_util.h"
#include "sm4_internal.h"

static_assert(sizeof(sm4_key_context) == 132, "sm4_key_context is 132 bytes");

namespace {

using gm::load_be32;
using gm::rotl32;
using gm::store_be32;

constexpr unsigned char kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

// The S-box is a permutation of the bytes.
constexpr bool is_permutation() {
    bool seen[256] = {};
    for (unsigned v = 0; v < 256; ++v) {
        if (seen[kSbox[v]]) return false;
        seen[kSbox[v]] = true;
    }
    return true;
}
static_assert(is_permutation(), "SM4 S-box is a permutation");

constexpr uint32_t kFK[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t kCK[32] = {
    0x00070e15, 0x1c232a31, 0x383f464d, 0x545b6269, 0x70777e85, 0x8c939aa1, 0xa8afb6bd, 0xc4cbd2d9,
    0xe0e7eef5, 0xfc030a11, 0x181f262d, 0x343b4249, 0x50575e65, 0x6c737a81, 0x888f969d, 0xa4abb2b9,
    0xc0c7ced5, 0xdce3eaf1, 0xf8ff060d, 0x141b2229, 0x30373e45, 0x4c535a61, 0x686f767d, 0x848b9299,
    0xa0a7aeb5, 0xbcc3cad1, 0xd8dfe6ed, 0xf4fb0209, 0x10171e25, 0x2c333a41, 0x484f565d, 0x646b7279,
};

// tau: the S-box on each byte of a word.
constexpr uint32_t sm4_sbox(uint32_t x) {
    return (uint32_t(kSbox[(x >> 24) & 0xff]) << 24) | (uint32_t(kSbox[(x >> 16) & 0xff]) << 16) |
           (uint32_t(kSbox[(x >> 8) & 0xff]) << 8) | uint32_t(kSbox[x & 0xff]);
}

constexpr uint32_t sm4_l(uint32_t b) {
    return b ^ rotl32(b, 2) ^ rotl32(b, 10) ^ rotl32(b, 18) ^ rotl32(b, 24);
}

// T' of the key schedule.
constexpr uint32_t sm4_key_lt(uint32_t x) {
    uint32_t b = sm4_sbox(x);
    return b ^ rotl32(b, 13) ^ rotl32(b, 23);
}

// kT[k][v] = L(S(v) placed in byte k, counted from the most significant).
struct TTables {
    uint32_t t[4][256];
    constexpr TTables() : t() {
        for (unsigned v = 0; v < 256; ++v) {
            uint32_t l = sm4_l(uint32_t(kSbox[v]) << 24);
            for (unsigned k = 0; k < 4; ++k) t[k][v] = gm::rotl32(l, 32 - 8 * k);
        }
    }
};
constexpr TTables kT;

// Spot-check the folding against the plain definition.
static_assert((kT.t[0][0x12] ^ kT.t[1][0x34] ^ kT.t[2][0x56] ^ kT.t[3][0x78]) ==
                  sm4_l(sm4_sbox(0x12345678)),
              "T tables fold S-box and L");

inline uint32_t sm4_lt(uint32_t x) {
    return kT.t[0][x >> 24] ^ kT.t[1][(x >> 16) & 0xff] ^ kT.t[2][(x >> 8) & 0xff] ^
           kT.t[3][x & 0xff];
}

void sm4_expand_key(uint32_t rk[32], const unsigned char key[16]) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) k[i] = load_be32(key + 4 * i) ^ kFK[i];
    for (int i = 0; i < 32; ++i) {
        uint32_t next = k[i & 3] ^ sm4_key_lt(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ kCK[i]);
        k[i & 3] = next;
        rk[i] = next;
    }
    gm::wipe(k, sizeof k);
}

#define SM4_ROUND(x0, x1, x2, x3, rk) x0 ^= sm4_lt((x1) ^ (x2) ^ (x3) ^ (rk))

inline void sm4_crypt_block(const uint32_t rk[32], const unsigned char in[16], unsigned char out[16]) {
    uint32_t x0 = load_be32(in), x1 = load_be32(in + 4), x2 = load_be32(in + 8), x3 = load_be32(in + 12);
    for (int i = 0; i < 32; i += 4) {
        SM4_ROUND(x0, x1, x2, x3, rk[i]);
        SM4_ROUND(x1, x2, x3, x0, rk[i + 1]);
        SM4_ROUND(x2, x3, x0, x1, rk[i + 2]);
        SM4_ROUND(x3, x0, x1, x2, rk[i + 3]);
    }
    store_be32(out, x3);
    store_be32(out + 4, x2);
    store_be32(out + 8, x1);
    store_be32(out + 12, x0);
}

// Four blocks in step: the same round applied to four states. All 64 input
// bytes are read before any output is written, so in-place is fine.
inline void sm4_crypt_4blocks(const uint32_t rk[32], const unsigned char in[64], unsigned char out[64]) {
    uint32_t a[4], b[4], c[4], d[4];
    for (int w = 0; w < 4; ++w) {
        a[w] = load_be32(in + 4 * w);
        b[w] = load_be32(in + 16 + 4 * w);
        c[w] = load_be32(in + 32 + 4 * w);
        d[w] = load_be32(in + 48 + 4 * w);
    }
#define SM4_ROUND4(i0, i1, i2, i3, k)          \
    do {                                       \
        const uint32_t k_ = (k);               \
        SM4_ROUND(a[i0], a[i1], a[i2], a[i3], k_); \
        SM4_ROUND(b[i0], b[i1], b[i2], b[i3], k_); \
        SM4_ROUND(c[i0], c[i1], c[i2], c[i3], k_); \
        SM4_ROUND(d[i0], d[i1], d[i2], d[i3], k_); \
    } while (0)
    for (int i = 0; i < 32; i += 4) {
        SM4_ROUND4(0, 1, 2, 3, rk[i]);
        SM4_ROUND4(1, 2, 3, 0, rk[i + 1]);
        SM4_ROUND4(2, 3, 0, 1, rk[i + 2]);
        SM4_ROUND4(3, 0, 1, 2, rk[i + 3]);
    }
#undef SM4_ROUND4
    for (int w = 0; w < 4; ++w) {
        store_be32(out + 4 * w, a[3 - w]);
        store_be32(out + 16 + 4 * w, b[3 - w]);
        store_be32(out + 32 + 4 * w, c[3 - w]);
        store_be32(out + 48 + 4 * w, d[3 - w]);
    }
}

#undef SM4_ROUND

// Whole blocks covered by a length: a partial last block counts as a whole
// one; 0 for a length of 0 or less.
size_t block_count(int length) {
    return length > 0 ? (static_cast<size_t>(length) + 15) / 16 : 0;
}

void ecb_one_block(const uint32_t rk[32], size_t blocks, const unsigned char *input, unsigned char *output) {
    for (; blocks > 0; --blocks) {
        sm4_crypt_block(rk, input, output);
        input += 16;
        output += 16;
    }
}

// Serial by nature; sm4_crypt_cbc and the one-block entry point share this
// one copy, so CBC encryption runs the same code through either.
[[gnu::noinline]] void cbc_encrypt(const uint32_t rk[32], size_t blocks, unsigned char iv[16],
                                   const unsigned char *input, unsigned char *output) {
    unsigned char block[16];
    for (; blocks > 0; --blocks) {
        for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(input[i] ^ iv[i]);
        sm4_crypt_block(rk, block, output);
        std::memcpy(iv, output, 16);
        input += 16;
        output += 16;
    }
    gm::wipe(block, sizeof block);
}

// The input block is saved before the output is written, so input and
// output may be the same buffer.
void cbc_decrypt_one_block(const uint32_t rk[32], size_t blocks, unsigned char iv[16],
                           const unsigned char *input, unsigned char *output) {
    unsigned char block[16], saved[16];
    for (; blocks > 0; --blocks) {
        std::memcpy(saved, input, 16);
        sm4_crypt_block(rk, input, block);
        for (int i = 0; i < 16; ++i) output[i] = static_cast<unsigned char>(block[i] ^ iv[i]);
        std::memcpy(iv, saved, 16);
        input += 16;
        output += 16;
    }
    gm::wipe(saved, sizeof saved);
    gm::wipe(block, sizeof block);
}

// Four blocks at a time, then the rest one at a time. The four input blocks
// are saved before any output is written, as in the one-block loop.
void cbc_decrypt(const uint32_t rk[32], size_t blocks, unsigned char iv[16], const unsigned char *input,
                 unsigned char *output) {
    unsigned char plain[64], saved[64];
    for (; blocks >= 4; blocks -= 4) {
        std::memcpy(saved, input, 64);
        sm4_crypt_4blocks(rk, saved, plain);
        for (int i = 0; i < 16; ++i) output[i] = static_cast<unsigned char>(plain[i] ^ iv[i]);
        for (int i = 16; i < 64; ++i) output[i] = static_cast<unsigned char>(plain[i] ^ saved[i - 16]);
        std::memcpy(iv, saved + 48, 16);
        input += 64;
        output += 64;
    }
    gm::wipe(saved, sizeof saved);
    gm::wipe(plain, sizeof plain);
    cbc_decrypt_one_block(rk, blocks, iv, input, output);
}

}  // namespace

namespace gm {

void sm4_ecb_one_block(const sm4_key_context *ctx, int length, const unsigned char *input,
                       unsigned char *output) {
    ecb_one_block(ctx->roundKeys, block_count(length), input, output);
}

void sm4_cbc_one_block(const sm4_key_context *ctx, int mode, int length, unsigned char iv[16],
                       const unsigned char *input, unsigned char *output) {
    if (mode == SM4_ENCRYPT)
        cbc_encrypt(ctx->roundKeys, block_count(length), iv, input, output);
    else
        cbc_decrypt_one_block(ctx->roundKeys, block_count(length), iv, input, output);
}

}  // namespace gm

extern "C" {

void sm4_setkey_enc(sm4_key_context *ctx, const unsigned char key[16]) {
    ctx->modeFlag = 1;
    sm4_expand_key(ctx->roundKeys, key);
}

void sm4_setkey_dec(sm4_key_context *ctx, const unsigned char key[16]) {
    ctx->modeFlag = 1;
    sm4_expand_key(ctx->roundKeys, key);
    for (int i = 0; i < 16; ++i) {
        uint32_t t = ctx->roundKeys[i];
        ctx->roundKeys[i] = ctx->roundKeys[31 - i];
        ctx->roundKeys[31 - i] = t;
    }
}

void sm4_crypt_ecb(sm4_key_context *ctx, int /*mode*/, int length, const unsigned char *input,
                   unsigned char *output) {
    size_t blocks = block_count(length);
    for (; blocks >= 4; blocks -= 4) {
        sm4_crypt_4blocks(ctx->roundKeys, input, output);
        input += 64;
        output += 64;
    }
    ecb_one_block(ctx->roundKeys, blocks, input, output);
}

void sm4_crypt_cbc(sm4_key_context *ctx, int mode, int length, unsigned char iv[16],
                   const unsigned char *input, unsigned char *output) {
    // Encryption stays serial: each block needs the previous ciphertext.
    if (mode == SM4_ENCRYPT)
        cbc_encrypt(ctx->roundKeys, block_count(length), iv, input, output);
    else
        cbc_decrypt(ctx->roundKeys, block_count(length), iv, input, output);
}

}  // extern "C"
