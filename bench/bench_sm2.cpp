// SM2 sign and verify of a ready digest: ours beside OpenSSL 3's SM2
// (EVP_PKEY_sign / EVP_PKEY_verify) on the same key and digest.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <vector>

#include "libsm.h"

namespace {

struct Fixture {
    EVP_PKEY *pkey = nullptr;
    EC_KEY *key = nullptr;
    unsigned char dgst[32];
    std::vector<unsigned char> sig;

    Fixture() {
        for (int i = 0; i < 32; ++i) dgst[i] = static_cast<unsigned char>(i * 37 + 11);
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        BIGNUM *d = nullptr;
        unsigned char pub[65];
        size_t pub_len = 0;
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
        EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &pub_len);
        // The same pair as our EC_KEY on our curve.
        EC_GROUP *g = get_sm2_group_256();
        EC_POINT *p = EC_POINT_new(g);
        EC_POINT_oct2point(g, p, pub, pub_len, nullptr);
        key = EC_KEY_new();
        EC_KEY_set_group(key, g);
        EC_KEY_set_private_key(key, d);
        EC_KEY_set_public_key(key, p);
        EC_POINT_free(p);
        EC_GROUP_free(g);
        BN_clear_free(d);
        sig.resize(SM2_MAX_SIG_DER_LEN);
        int len = 0;
        SM2_sign(0, dgst, 32, sig.data(), &len, key);
        sig.resize(static_cast<size_t>(len));
    }
    ~Fixture() {
        EC_KEY_free(key);
        EVP_PKEY_free(pkey);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_Sm2Sign_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    unsigned char sig[SM2_MAX_SIG_DER_LEN];
    int len = 0;
    for (auto _ : state) {
        if (SM2_sign(0, f.dgst, 32, sig, &len, f.key) != 1) state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2Sign_Ours);

void BM_Sm2Sign_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    unsigned char sig[80];
    for (auto _ : state) {
        size_t len = sizeof sig;
        if (EVP_PKEY_sign(ctx, sig, &len, f.dgst, 32) != 1) state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2Sign_OpenSsl);

void BM_Sm2Verify_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        int rc = SM2_verify(0, f.dgst, 32, f.sig.data(), static_cast<int>(f.sig.size()), f.key);
        if (rc != 1) state.SkipWithError("verify failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2Verify_Ours);

void BM_Sm2Verify_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
    EVP_PKEY_verify_init(ctx);
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx, f.sig.data(), f.sig.size(), f.dgst, 32) != 1) state.SkipWithError("verify failed");
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2Verify_OpenSsl);

}  // namespace

BENCHMARK_MAIN();
