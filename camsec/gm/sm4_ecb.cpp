// SM4-ECB stream cipher with PKCS#7 padding (Init/Update/Final and
// one-shot forms).

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gm_util.h"
#include "sm4.h"
#include "sm_wrapper.h"

// Encrypts and decrypts SM4-ECB data that arrives in pieces of arbitrary size, or all at once,
// with the padding added or checked at the end. Both directions run through one context: init
// loads the key schedule, absorb turns input into whole blocks and carries a partial one to the
// next call, and Final closes the stream and wipes the context. Decryption also keeps back the
// newest whole block, since it can't tell until Final whether that block carries the padding. In
// the streaming calls the length argument holds the room in out on entry and the bytes produced on
// success.
static_assert(sizeof(EVP_SM4ECB_CTX) <= EVP_SM4ECB_CTX_RESERVED,
              "EVP_SM4ECB_CTX must fit the room callers reserve for it");

namespace {

constexpr int kBlock = SM4_BLOCK_SIZE;

// Largest whole-block run handed to sm4_crypt_ecb at once (its length is an
// int).
constexpr size_t kMaxRun = (static_cast<size_t>(INT_MAX) / kBlock) * kBlock;

// Tests that the context has been through init and that partialLen is a usable index into the
// block buffer. The streaming calls check this before they touch the buffer.
bool ready(const EVP_SM4ECB_CTX *ctx) {
    return ctx->blockSize == kBlock && ctx->blockMask == kBlock - 1 && ctx->partialLen >= 0 &&
           ctx->partialLen < kBlock;
}

int init(EVP_SM4ECB_CTX *ctx, const unsigned char *key, bool encrypt) {
    if (!ctx || !key) return GM_ERR_PARAM;
    // Nothing else in init sets partialLen or heldValid, so a reused context counts on this wipe
    // to drop the leftovers of its previous stream.
    gm::wipe(ctx, sizeof *ctx);
    if (encrypt)
        sm4_setkey_enc(&ctx->keySchedule, key);
    else
        sm4_setkey_dec(&ctx->keySchedule, key);
    ctx->blockSize = kBlock;
    ctx->blockMask = kBlock - 1;
    return 0;
}

// Expects len to be a multiple of 16, which both callers ensure. The mode argument of 0 carries no
// meaning here, because the schedule loaded by init already fixes the direction.
void crypt_blocks(EVP_SM4ECB_CTX *ctx, const unsigned char *in, size_t len, unsigned char *out) {
    while (len > 0) {
        size_t run = len < kMaxRun ? len : kMaxRun;
        sm4_crypt_ecb(&ctx->keySchedule, 0, static_cast<int>(run), in, out);
        in += run;
        out += run;
        len -= run;
    }
}

// Runs input through the block buffer: a pending partial block is completed
// and processed first, whole blocks follow straight from the input, and the
// tail is kept. The bytes written to out.
size_t absorb(EVP_SM4ECB_CTX *ctx, const unsigned char *in, size_t len, unsigned char *out) {
    // Example: with 5 bytes pending and 30 arriving, 11 complete the first block, 16 of the
    // remaining 19 go straight through, and 3 are kept, so 32 bytes are written.
    size_t have = static_cast<size_t>(ctx->partialLen);
    size_t written = 0;
    if (have > 0) {
        size_t take = kBlock - have < len ? kBlock - have : len;
        std::memcpy(ctx->partial + have, in, take);
        have += take;
        in += take;
        len -= take;
        // Still short of a block: the bytes are already in the buffer, so recording the new count
        // is enough and no output is due.
        if (have < kBlock) {
            ctx->partialLen = static_cast<int>(have);
            return 0;
        }
        crypt_blocks(ctx, ctx->partial, kBlock, out);
        written = kBlock;
    }
    // Clearing the low four bits rounds down to whole blocks, for example 37 to 32. This relies on
    // the block size being a power of two.
    size_t whole = len & ~static_cast<size_t>(kBlock - 1);
    crypt_blocks(ctx, in, whole, out + written);
    written += whole;
    std::memcpy(ctx->partial, in + whole, len - whole);
    ctx->partialLen = static_cast<int>(len - whole);
    return written;
}

// Nonzero unless the last v bytes of a block all equal v, 1 <= v <= 16.
// Looks at every byte whatever the pad.
unsigned bad_padding(const unsigned char block[kBlock]) {
    unsigned v = block[kBlock - 1];
    // The tests are joined with bitwise operators instead of branches, so the work done doesn't
    // depend on the padding value.
    unsigned bad = (v == 0) | (v > kBlock);
    for (unsigned i = 0; i < kBlock; ++i) {
        // For v = 3 this is 1 at positions 13, 14 and 15, and 0 before them.
        unsigned in_pad = i + v >= kBlock;
        bad |= in_pad & (block[i] != v);
    }
    return bad;
}

}  // namespace

extern "C" {

int EVP_SM4ECBEncryptInit(EVP_SM4ECB_CTX *ctx, const unsigned char *key) { return init(ctx, key, true); }

int EVP_SM4ECBDecryptInit(EVP_SM4ECB_CTX *ctx, const unsigned char *key) { return init(ctx, key, false); }

// An inlen of 0 is accepted and produces nothing. At most 15 pending bytes join the input, so the
// room demanded, inlen + 16, covers whatever absorb can write.
int EVP_SM4ECBEncryptUpdate(EVP_SM4ECB_CTX *ctx, const unsigned char *in, int inlen, unsigned char *out,
                            unsigned int *outlen) {
    if (!ctx || !in || !out || !outlen || !ready(ctx) || inlen < 0) return GM_ERR_PARAM;
    // Also refuses a room of 0.
    if (static_cast<uint64_t>(*outlen) < static_cast<uint64_t>(inlen) + kBlock) return GM_ERR_PARAM;
    *outlen = static_cast<unsigned int>(absorb(ctx, in, static_cast<size_t>(inlen), out));
    return 0;
}

// A refused call, for example with less than 16 bytes of room, leaves the context intact and can
// be repeated. After success a new Init is needed.
int EVP_SM4ECBEncryptFinal(EVP_SM4ECB_CTX *ctx, unsigned char *out, unsigned int *outlen) {
    if (!ctx || !out || !outlen || !ready(ctx) || *outlen < kBlock) return GM_ERR_PARAM;
    // v = 16 - partialLen in 1..16: an aligned stream ends in a whole block
    // of 0x10.
    int v = kBlock - ctx->partialLen;
    std::memset(ctx->partial + ctx->partialLen, v, static_cast<size_t>(v));
    crypt_blocks(ctx, ctx->partial, kBlock, out);
    *outlen = kBlock;
    gm::wipe(ctx, sizeof *ctx);
    return 0;
}

int EVP_SM4ECBDecryptUpdate(EVP_SM4ECB_CTX *ctx, const unsigned char *in, unsigned int inlen, unsigned char *out,
                            unsigned int *outlen) {
    if (!ctx || !in || !out || !outlen || !ready(ctx) || inlen == 0) return GM_ERR_PARAM;
    // The room covers the held block of 16 bytes, the input, and up to 15 bytes pending from
    // earlier calls.
    if (static_cast<uint64_t>(*outlen) < static_cast<uint64_t>(inlen) + 2 * kBlock) return GM_ERR_PARAM;
    size_t produced = 0;
    // More input has arrived, so the held block was not the last one and can be handed out ahead
    // of the new data.
    if (ctx->heldValid) {
        std::memcpy(out, ctx->held, kBlock);
        produced = kBlock;
    }
    size_t written = absorb(ctx, in, inlen, out + produced);
    // The last block of an aligned piece may be the padded one: it stays in
    // the output, uncounted, and is kept for Final.
    if (ctx->partialLen == 0 && written >= static_cast<size_t>(kBlock)) {
        written -= kBlock;
        std::memcpy(ctx->held, out + produced + written, kBlock);
        ctx->heldValid = 1;
    } else {
        // Either the held block has just been handed out or there was none. With a partial block
        // pending, the newest whole block can't be the last, so nothing is held back.
        ctx->heldValid = 0;
    }
    *outlen = static_cast<unsigned int>(produced + written);
    return 0;
}

int EVP_SM4ECBDecryptFinal(EVP_SM4ECB_CTX *ctx, unsigned char *out, int *outlen) {
    if (!ctx || !out || !outlen || !ready(ctx) || *outlen < kBlock) return GM_ERR_PARAM;
    int rc = GM_ERR_SM4_DECRYPT;
    // A pending partial block means the ciphertext length was no multiple of 16. That, an absent
    // held block and bad padding all give the same error and an output length of 0.
    if (ctx->partialLen == 0 && ctx->heldValid && !bad_padding(ctx->held)) {
        // A padding value of 3 leaves 13 bytes of text; a value of 16 leaves none.
        int n = kBlock - ctx->held[kBlock - 1];
        std::memcpy(out, ctx->held, static_cast<size_t>(n));
        *outlen = n;
        rc = 0;
    } else {
        *outlen = 0;
    }
    gm::wipe(ctx, sizeof *ctx);
    return rc;
}

int EVP_SM4ECBEncrypt(EVP_SM4ECB_CTX *ctx, const unsigned char *key, const unsigned char *in, unsigned int inlen,
                      unsigned char *out, unsigned int *outlen) {
    if (!ctx || !key || !in || !out || !outlen || inlen == 0 || inlen > INT_MAX) return GM_ERR_PARAM;
    if (static_cast<int64_t>(*outlen) < static_cast<int64_t>(inlen) + ctx->blockSize) return GM_ERR_PARAM;
    const unsigned int room = *outlen;
    EVP_SM4ECBEncryptInit(ctx, key);
    unsigned int produced = room;
    int rc = EVP_SM4ECBEncryptUpdate(ctx, in, static_cast<int>(inlen), out, &produced);
    // Final gets what Update left over. With 20 bytes of input and 48 of room, Update produces 16,
    // Final sees 32 and adds 16, so the total is 32.
    unsigned int last = room - produced;
    if (rc == 0) rc = EVP_SM4ECBEncryptFinal(ctx, out + produced, &last);
    gm::wipe(ctx, sizeof *ctx);
    if (rc == 0) *outlen = produced + last;
    return rc;
}

int EVP_SM4ECBDecrypt(EVP_SM4ECB_CTX *ctx, const unsigned char *key, const unsigned char *in, unsigned int inlen,
                      unsigned char *out, unsigned int *outlen) {
    if (!ctx || !key || !in || !out || !outlen || inlen == 0) return GM_ERR_PARAM;
    if (static_cast<int64_t>(*outlen) < static_cast<int64_t>(inlen) + ctx->blockSize) return GM_ERR_PARAM;
    const unsigned int room = *outlen;
    EVP_SM4ECBDecryptInit(ctx, key);
    unsigned int produced = room;
    int rc = EVP_SM4ECBDecryptUpdate(ctx, in, inlen, out, &produced);
    unsigned int rest = room - produced;
    // Final takes its room as a signed int, so a larger remainder is capped rather than turned
    // negative.
    int last = rest > INT_MAX ? INT_MAX : static_cast<int>(rest);
    // Writing starts at out + produced, over the held block that Update left there uncounted.
    if (rc == 0) rc = EVP_SM4ECBDecryptFinal(ctx, out + produced, &last);
    gm::wipe(ctx, sizeof *ctx);
    if (rc == 0) *outlen = produced + static_cast<unsigned int>(last);
    return rc;
}

}  // extern "C"
