// SM3 hash (GB/T 32905) and HMAC-SM3.

#include "sm3.h"

#include <cstdio>
#include <cstring>

#include "gm_util.h"

// Hashes a message in 64-byte blocks and builds a keyed MAC on the same context. A digest runs
// sm3_starts, then sm3_update as often as needed, then sm3_finish, which pads through sm3_update;
// full blocks go to sm3_compress and the remainder waits in pendingBlock. The HMAC calls wrap that
// sequence twice, keeping both key pads in the context between start and finish. The one-shot and
// file functions drive the same calls on a stack context and wipe it.
static_assert(sizeof(sm3_hash_context) == 232, "sm3_hash_context is 232 bytes");

namespace {

using gm::load_be32;
using gm::rotl32;
using gm::store_be32;

constexpr uint32_t kIV[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                             0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

// Round constants already rotated left by the round number (mod 32).
struct RoundConstants {
    uint32_t t[64];
    constexpr RoundConstants() : t() {
        // The modulus keeps the rotation count below 32, so round 33 rotates by 1. For j = 1 the
        // entry is 0x79cc4519 rotated by 1, 0xf3988a32.
        for (unsigned j = 0; j < 64; ++j) t[j] = rotl32(j < 16 ? 0x79cc4519u : 0x7a879d8au, j % 32);
    }
};
constexpr RoundConstants kT;

inline uint32_t p0(uint32_t x) { return x ^ rotl32(x, 9) ^ rotl32(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ rotl32(x, 15) ^ rotl32(x, 23); }
inline uint32_t ff0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Bitwise majority: a result bit is 1 when at least two of the inputs have it set.
inline uint32_t ff1(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | ((x | y) & z); }
inline uint32_t gg0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Bitwise choice without a NOT: where x is 1 the two z terms cancel and leave y, where x is 0 only
// z remains.
inline uint32_t gg1(uint32_t x, uint32_t y, uint32_t z) { return ((y ^ z) & x) ^ z; }

// Message expansion W[j] for j >= 16. It is done inside the unrolled rounds,
// four words ahead of use: a separate loop gets vectorised across its
// loop-carried dependency and stalls on store forwarding.
// Only the last 16 words are live, so they sit in a ring indexed mod 16.
#define W(j) w[(j) & 15]
// W(j) and W(j-16) share a slot, so the old word is read just before it is overwritten. For j =
// 16: W0, W7, W13, W3 and W10 go in, and W16 replaces W0.
#define SM3_EXPAND(j) \
    (W(j) = p1(W((j)-16) ^ W((j)-9) ^ rotl32(W((j)-3), 15)) ^ rotl32(W((j)-13), 7) ^ W((j)-6))

// One round. The caller rotates the roles of the eight words instead of
// moving them: TT1 lands in d and TT2 (after P0) in h.
#define SM3_ROUND(j, a, b, c, d, e, f, g, h, FF, GG)              \
    do {                                                          \
        if ((j) >= 12) SM3_EXPAND((j) + 4);                       \
        uint32_t a12 = rotl32(a, 12);                             \
        uint32_t ss1 = rotl32(a12 + e + kT.t[j], 7);              \
        uint32_t ss2 = ss1 ^ a12;                                 \
        d += FF(a, b, c) + ss2 + (W(j) ^ W((j) + 4));             \
        h += GG(e, f, g) + ss1 + W(j);                            \
        b = rotl32(b, 9);                                         \
        f = rotl32(f, 19);                                        \
        h = p0(h);                                                \
    } while (0)

// Each call shifts the names by one place: round j writes its new a into D and its new e into H,
// so the next round passes D and H in those positions. After four rounds every name is back in its
// own role.
#define SM3_ROUND4(j, FF, GG)                                     \
    SM3_ROUND((j) + 0, A, B, C, D, E, F, G, H, FF, GG);           \
    SM3_ROUND((j) + 1, D, A, B, C, H, E, F, G, FF, GG);           \
    SM3_ROUND((j) + 2, C, D, A, B, G, H, E, F, FF, GG);           \
    SM3_ROUND((j) + 3, B, C, D, A, F, G, H, E, FF, GG)

// Compresses n consecutive 64-byte blocks into the chaining value.
void sm3_compress(uint32_t state[8], const unsigned char *block, size_t n) {
    uint32_t w[16];
    uint32_t s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
    uint32_t s4 = state[4], s5 = state[5], s6 = state[6], s7 = state[7];

    for (; n > 0; --n, block += 64) {
        // Constant indices only, so the compiler can keep w in registers.
        w[0] = load_be32(block);       w[1] = load_be32(block + 4);
        w[2] = load_be32(block + 8);   w[3] = load_be32(block + 12);
        w[4] = load_be32(block + 16);  w[5] = load_be32(block + 20);
        w[6] = load_be32(block + 24);  w[7] = load_be32(block + 28);
        w[8] = load_be32(block + 32);  w[9] = load_be32(block + 36);
        w[10] = load_be32(block + 40); w[11] = load_be32(block + 44);
        w[12] = load_be32(block + 48); w[13] = load_be32(block + 52);
        w[14] = load_be32(block + 56); w[15] = load_be32(block + 60);

        uint32_t A = s0, B = s1, C = s2, D = s3, E = s4, F = s5, G = s6, H = s7;

        SM3_ROUND4(0, ff0, gg0);
        SM3_ROUND4(4, ff0, gg0);
        SM3_ROUND4(8, ff0, gg0);
        // Expansion starts here: round 12 is the first to need a word beyond the loaded sixteen,
        // W16.
        SM3_ROUND4(12, ff0, gg0);
        SM3_ROUND4(16, ff1, gg1);
        SM3_ROUND4(20, ff1, gg1);
        SM3_ROUND4(24, ff1, gg1);
        SM3_ROUND4(28, ff1, gg1);
        SM3_ROUND4(32, ff1, gg1);
        SM3_ROUND4(36, ff1, gg1);
        SM3_ROUND4(40, ff1, gg1);
        SM3_ROUND4(44, ff1, gg1);
        SM3_ROUND4(48, ff1, gg1);
        SM3_ROUND4(52, ff1, gg1);
        SM3_ROUND4(56, ff1, gg1);
        SM3_ROUND4(60, ff1, gg1);

        // The block's input state is XORed back in. 64 rounds are a multiple of four, so A to H
        // line up with s0 to s7 again.
        s0 ^= A; s1 ^= B; s2 ^= C; s3 ^= D;
        s4 ^= E; s5 ^= F; s6 ^= G; s7 ^= H;
    }

    state[0] = s0; state[1] = s1; state[2] = s2; state[3] = s3;
    state[4] = s4; state[5] = s5; state[6] = s6; state[7] = s7;
}

#undef SM3_ROUND4
#undef SM3_ROUND
#undef SM3_EXPAND
#undef W

}  // namespace

extern "C" {

// pendingBlock needs no clearing, since a zero totalLow marks it as empty. The HMAC pads are left
// alone, which sm3_hmac_finish relies on.
void sm3_starts(sm3_hash_context *ctx) {
    ctx->totalLow = 0;
    ctx->totalHigh = 0;
    std::memcpy(ctx->digestState, kIV, sizeof kIV);
}

void sm3_update(sm3_hash_context *ctx, const unsigned char *input, int ilen) {
    if (ilen <= 0) return;
    size_t len = static_cast<size_t>(ilen);
    // The pending byte count is not stored but derived from the total, so it must be read before
    // the total advances.
    size_t left = ctx->totalLow & 63;
    size_t fill = 64 - left;

    ctx->totalLow += static_cast<uint32_t>(len);
    // A sum smaller than its addend has wrapped: 0xfffffff0 + 0x20 gives 0x10, and the carry goes
    // to totalHigh.
    if (ctx->totalLow < static_cast<uint32_t>(len)) ctx->totalHigh++;

    // With 60 bytes pending and 100 arriving, 4 complete the block, 64 are compressed straight
    // from the input and 32 are stored.
    if (left && len >= fill) {
        std::memcpy(ctx->pendingBlock + left, input, fill);
        sm3_compress(ctx->digestState, ctx->pendingBlock, 1);
        input += fill;
        len -= fill;
        left = 0;
    }
    if (len >= 64) {
        size_t blocks = len / 64;
        sm3_compress(ctx->digestState, input, blocks);
        input += 64 * blocks;
        len -= 64 * blocks;
    }
    if (len) std::memcpy(ctx->pendingBlock + left, input, len);
}

void sm3_finish(sm3_hash_context *ctx, unsigned char output[32]) {
    static const unsigned char padding[64] = {0x80};
    unsigned char msglen[8];
    // The length in bits is taken before padding, because the sm3_update calls below also advance
    // the totals.
    uint32_t high = (ctx->totalHigh << 3) | (ctx->totalLow >> 29);
    uint32_t low = ctx->totalLow << 3;
    store_be32(msglen, high);
    store_be32(msglen + 4, low);

    uint32_t last = ctx->totalLow & 63;
    // Padding ends 8 bytes short of a block boundary: 3 pending bytes take 53, while 56 take 64,
    // the largest case, and spill into a second block.
    uint32_t padn = last < 56 ? 56 - last : 120 - last;
    sm3_update(ctx, padding, static_cast<int>(padn));
    sm3_update(ctx, msglen, 8);

    for (int i = 0; i < 8; ++i) store_be32(output + 4 * i, ctx->digestState[i]);
}

void sm3(const unsigned char *input, int ilen, unsigned char output[32]) {
    sm3_hash_context ctx;
    sm3_starts(&ctx);
    sm3_update(&ctx, input, ilen);
    sm3_finish(&ctx, output);
    gm::wipe(&ctx, sizeof ctx);
}

int sm3_file(const char *path, unsigned char output[32]) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return 1;

    sm3_hash_context ctx;
    unsigned char buf[1024];
    size_t n;
    sm3_starts(&ctx);
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) sm3_update(&ctx, buf, static_cast<int>(n));
    sm3_finish(&ctx, output);
    gm::wipe(&ctx, sizeof ctx);
    gm::wipe(buf, sizeof buf);

    // fread returns 0 both at end of file and on error, so ferror tells them apart, and it must
    // run before fclose.
    int result = std::ferror(f) ? 2 : 0;
    std::fclose(f);
    return result;
}

void sm3_hmac_starts(sm3_hash_context *ctx, const unsigned char *key, int keylen) {
    unsigned char sum[32];
    if (keylen < 0) keylen = 0;
    if (keylen > 64) {
        sm3(key, keylen, sum);
        key = sum;
        keylen = 32;
    }
    // Filling first and XORing the key over it has the effect of zero-padding the key to 64 bytes.
    std::memset(ctx->innerPad, 0x36, 64);
    std::memset(ctx->outerPad, 0x5C, 64);
    for (int i = 0; i < keylen; ++i) {
        ctx->innerPad[i] ^= key[i];
        ctx->outerPad[i] ^= key[i];
    }
    sm3_starts(ctx);
    sm3_update(ctx, ctx->innerPad, 64);
    gm::wipe(sum, sizeof sum);
}

void sm3_hmac_update(sm3_hash_context *ctx, const unsigned char *input, int ilen) {
    sm3_update(ctx, input, ilen);
}

void sm3_hmac_finish(sm3_hash_context *ctx, unsigned char output[32]) {
    unsigned char inner[32];
    sm3_finish(ctx, inner);
    // The context restarts for the outer hash over 96 bytes, outerPad and then the inner digest,
    // which is why that digest is copied out first.
    sm3_starts(ctx);
    sm3_update(ctx, ctx->outerPad, 64);
    sm3_update(ctx, inner, 32);
    sm3_finish(ctx, output);
    gm::wipe(inner, sizeof inner);
}

void sm3_hmac(const unsigned char *key, int keylen, const unsigned char *input, int ilen,
              unsigned char output[32]) {
    sm3_hash_context ctx;
    sm3_hmac_starts(&ctx, key, keylen);
    sm3_hmac_update(&ctx, input, ilen);
    sm3_hmac_finish(&ctx, output);
    // The pads are the key XORed with constants, so leaving them on the stack would expose it.
    gm::wipe(&ctx, sizeof ctx);
}

}  // extern "C"
