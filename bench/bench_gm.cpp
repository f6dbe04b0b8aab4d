// SM3 and SM4 throughput, ours beside OpenSSL 3's EVP implementation; SM4
// also beside our one-block reference routines.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "sm3.h"
#include "sm4.h"
#include "sm4_internal.h"

namespace {

// Measures SM3 hashing and SM4 encryption and decryption in bytes per second, at 1 KiB and 64 KiB
// per pass. The benchmark argument sets the length of a repeatable input buffer, which is built
// before the timed loop along with any cipher key setup. One shared body serves both of our SM4
// variants, and the OpenSSL function takes the same work selector, so a single macro can register
// the same rows for all three. Results are kept from being optimized away but are not checked.
std::vector<unsigned char> data(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

void BM_Sm3_Ours(benchmark::State &state) {
    auto msg = data(static_cast<size_t>(state.range(0)));
    // An SM3 digest is 256 bits, hence 32 bytes.
    unsigned char out[32];
    for (auto _ : state) {
        sm3(msg.data(), static_cast<int>(msg.size()), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sm3_Ours)->Arg(1024)->Arg(64 * 1024);

void BM_Sm3_OpenSsl(benchmark::State &state) {
    auto msg = data(static_cast<size_t>(state.range(0)));
    unsigned char out[32];
    unsigned int len;
    const EVP_MD *md = EVP_sm3();
    for (auto _ : state) {
        // The one-shot call sets up and releases a digest context each time, so that cost is part
        // of the figure and weighs more at 1 KiB.
        EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sm3_OpenSsl)->Arg(1024)->Arg(64 * 1024);

// 128-bit key shared by our routines and OpenSSL.
const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

enum class Sm4Work { EcbEncrypt, EcbDecrypt, CbcEncrypt, CbcDecrypt };

bool encrypts(Sm4Work w) { return w == Sm4Work::EcbEncrypt || w == Sm4Work::CbcEncrypt; }
bool is_cbc(Sm4Work w) { return w == Sm4Work::CbcEncrypt || w == Sm4Work::CbcDecrypt; }

// sm4_crypt_ecb / sm4_crypt_cbc (four blocks at a time where the mode
// allows), or the one-block reference routines beside them.
void sm4_ours(benchmark::State &state, Sm4Work work, bool one_block) {
    auto in = data(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(in.size());
    // Both registered sizes are whole numbers of 16-byte blocks: 64 blocks for 1024 bytes, 4096
    // for 64 KiB.
    const int len = static_cast<int>(in.size());
    unsigned char iv[16] = {};
    sm4_key_context ctx;
    // The schedule has to match the direction. The one-block ECB routine takes no mode argument,
    // so there the context alone decides between encrypting and decrypting.
    if (encrypts(work))
        sm4_setkey_enc(&ctx, kKey);
    else
        sm4_setkey_dec(&ctx, kKey);
    const int mode = encrypts(work) ? SM4_ENCRYPT : SM4_DECRYPT;
    for (auto _ : state) {
        if (is_cbc(work)) {
            if (one_block)
                gm::sm4_cbc_one_block(&ctx, mode, len, iv, in.data(), out.data());
            else
                sm4_crypt_cbc(&ctx, mode, len, iv, in.data(), out.data());
        } else {
            if (one_block)
                gm::sm4_ecb_one_block(&ctx, len, in.data(), out.data());
            else
                sm4_crypt_ecb(&ctx, mode, len, in.data(), out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// These wrappers fix one_block so that both have the (state, work) form SM4_ROWS needs.
void BM_Sm4_Ours(benchmark::State &state, Sm4Work work) { sm4_ours(state, work, false); }
void BM_Sm4_OneBlock(benchmark::State &state, Sm4Work work) { sm4_ours(state, work, true); }

void BM_Sm4_OpenSsl(benchmark::State &state, Sm4Work work) {
    auto in = data(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(in.size());
    unsigned char iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // The last argument is 1 to encrypt and 0 to decrypt. ECB has no use for the iv.
    EVP_CipherInit_ex(ctx, is_cbc(work) ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, kKey, iv,
                      encrypts(work) ? 1 : 0);
    // Comes after the init that selects the cipher. With padding on, a decrypting update would
    // hold back the last block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n;
    for (auto _ : state) {
        // No final call is needed, since whole blocks without padding come out at once. In CBC the
        // context carries the chaining value from one pass into the next.
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// Four rows of two sizes, so eight runs per function, named like BM_Sm4_Ours/ecb_encrypt/1024. The
// last row has no semicolon because the place of use supplies it.
#define SM4_ROWS(fn)                                                                       \
    BENCHMARK_CAPTURE(fn, ecb_encrypt, Sm4Work::EcbEncrypt)->Arg(1024)->Arg(64 * 1024); \
    BENCHMARK_CAPTURE(fn, ecb_decrypt, Sm4Work::EcbDecrypt)->Arg(1024)->Arg(64 * 1024); \
    BENCHMARK_CAPTURE(fn, cbc_encrypt, Sm4Work::CbcEncrypt)->Arg(1024)->Arg(64 * 1024); \
    BENCHMARK_CAPTURE(fn, cbc_decrypt, Sm4Work::CbcDecrypt)->Arg(1024)->Arg(64 * 1024)
SM4_ROWS(BM_Sm4_Ours);
SM4_ROWS(BM_Sm4_OneBlock);
SM4_ROWS(BM_Sm4_OpenSsl);
#undef SM4_ROWS

}  // namespace

BENCHMARK_MAIN();
