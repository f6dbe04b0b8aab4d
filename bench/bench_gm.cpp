// SM3 and SM4 throughput, ours beside OpenSSL 3's EVP implementation.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "sm3.h"
#include "sm4.h"

namespace {

std::vector<unsigned char> data(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

void BM_Sm3_Ours(benchmark::State &state) {
    auto msg = data(static_cast<size_t>(state.range(0)));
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
        EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sm3_OpenSsl)->Arg(1024)->Arg(64 * 1024);

const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_Sm4Ecb_Ours(benchmark::State &state) {
    auto in = data(64 * 1024);
    std::vector<unsigned char> out(in.size());
    sm4_key_context ctx;
    sm4_setkey_enc(&ctx, kKey);
    for (auto _ : state) {
        sm4_crypt_ecb(&ctx, SM4_ENCRYPT, static_cast<int>(in.size()), in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_Sm4Ecb_Ours);

void BM_Sm4Cbc_Ours(benchmark::State &state) {
    auto in = data(64 * 1024);
    std::vector<unsigned char> out(in.size());
    unsigned char iv[16] = {};
    sm4_key_context ctx;
    sm4_setkey_enc(&ctx, kKey);
    for (auto _ : state) {
        sm4_crypt_cbc(&ctx, SM4_ENCRYPT, static_cast<int>(in.size()), iv, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_Sm4Cbc_Ours);

void sm4_openssl(benchmark::State &state, const EVP_CIPHER *cipher) {
    auto in = data(64 * 1024);
    std::vector<unsigned char> out(in.size());
    unsigned char iv[16] = {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Sm4Ecb_OpenSsl(benchmark::State &state) { sm4_openssl(state, EVP_sm4_ecb()); }
BENCHMARK(BM_Sm4Ecb_OpenSsl);
void BM_Sm4Cbc_OpenSsl(benchmark::State &state) { sm4_openssl(state, EVP_sm4_cbc()); }
BENCHMARK(BM_Sm4Cbc_OpenSsl);

}  // namespace

BENCHMARK_MAIN();
