// SM2 beside OpenSSL 3's SM2 on the same key pair, in the same run:
// - sign and verify of a ready 32-byte digest (SM2_sign / SM2_verify beside
//   EVP_PKEY_sign / EVP_PKEY_verify);
// - the streamed sign and verify of a 1 KiB message with Z and the default
//   ID (EVP_SM2DoSign*/EVP_SM2DoVerify* beside EVP_DigestSign* /
//   EVP_DigestVerify* with SM3 and the ID set);
// - encryption and decryption of 32 bytes to and from DER SM_ENC
//   (EVP_SM2DoEncrypt / EVP_SM2DoDecrypt beside EVP_PKEY_encrypt /
//   EVP_PKEY_decrypt).
// Each of our operations starts from the key octets, as callers hold them;
// OpenSSL keeps its key object and, where it allows, its context.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include "libsm.h"
#include "sm_wrapper.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kMessageLen = 1024;
constexpr size_t kPlainLen = 32;

struct Fixture {
    EVP_PKEY *pkey = nullptr;
    EC_KEY *key = nullptr;
    unsigned char dgst[32];
    Bytes pub = Bytes(65), priv = Bytes(32), msg = Bytes(kMessageLen), plain = Bytes(kPlainLen);
    Bytes sig, msg_sig, cipher;

    Fixture() {
        for (int i = 0; i < 32; ++i) dgst[i] = static_cast<unsigned char>(i * 37 + 11);
        for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<unsigned char>(i * 131 + 7);
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 29 + 3);
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        BIGNUM *d = nullptr;
        size_t pub_len = 0;
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
        EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(), &pub_len);
        BN_bn2binpad(d, priv.data(), static_cast<int>(priv.size()));
        BN_clear_free(d);
        // The same pair as our EC_KEY on our curve.
        key = EVP_BinKey2EcKey(pub.data(), static_cast<int>(pub.size()), priv.data(), static_cast<int>(priv.size()));

        sig.resize(SM2_MAX_SIG_DER_LEN);
        int len = 0;
        SM2_sign(0, dgst, 32, sig.data(), &len, key);
        sig.resize(static_cast<size_t>(len));

        EVP_SM2_CTX *ctx = EVP_SM2_CTX_new();
        msg_sig.resize(SM2_MAX_SIG_DER_LEN);
        len = 0;
        EVP_SM2DoSignInit(ctx, pub.data(), static_cast<int>(pub.size()), priv.data(), static_cast<int>(priv.size()));
        EVP_SM2DoSignUpdate(ctx, msg.data(), static_cast<int>(msg.size()));
        EVP_SM2DoSignFinal(ctx, msg_sig.data(), &len);
        msg_sig.resize(static_cast<size_t>(len));
        EVP_SM2_CTX_free(ctx);

        unsigned char *der = nullptr;
        len = 0;
        EVP_SM2DoEncrypt(pub.data(), static_cast<int>(pub.size()), plain.data(), static_cast<int>(plain.size()), &der,
                         &len);
        cipher.assign(der, der + len);
        std::free(der);
    }
    ~Fixture() {
        EC_KEY_free(key);
        EVP_PKEY_free(pkey);
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

int size_of(const Bytes &b) { return static_cast<int>(b.size()); }

// ---- a ready digest ---------------------------------------------------------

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
        if (SM2_verify(0, f.dgst, 32, f.sig.data(), size_of(f.sig), f.key) != 1) state.SkipWithError("verify failed");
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

// ---- a 1 KiB message, streamed, with Z ------------------------------------------

void BM_Sm2SignMessage_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_SM2_CTX *ctx = EVP_SM2_CTX_new();
    unsigned char sig[SM2_MAX_SIG_DER_LEN];
    for (auto _ : state) {
        int len = 0;
        if (EVP_SM2DoSignInit(ctx, f.pub.data(), size_of(f.pub), f.priv.data(), size_of(f.priv)) != 0 ||
            EVP_SM2DoSignUpdate(ctx, f.msg.data(), size_of(f.msg)) != 0 || EVP_SM2DoSignFinal(ctx, sig, &len) != 0)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
    }
    EVP_SM2_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2SignMessage_Ours);

// A digest-sign or digest-verify stream over SM3 with the default ID.
bool openssl_stream_init(EVP_MD_CTX *mctx, const EVP_MD *md, EVP_PKEY *pkey, bool sign) {
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    if (!pctx || EVP_PKEY_CTX_set1_id(pctx, SM2_DEFAULT_USER_ID, 16) != 1) {
        EVP_PKEY_CTX_free(pctx);
        return false;
    }
    // The digest context takes the key context over.
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    int rc = sign ? EVP_DigestSignInit(mctx, nullptr, md, nullptr, pkey)
                  : EVP_DigestVerifyInit(mctx, nullptr, md, nullptr, pkey);
    return rc == 1;
}

// The digest context, then the key context it was lent.
void free_stream(EVP_MD_CTX *mctx) {
    EVP_PKEY_CTX *pctx = mctx ? EVP_MD_CTX_get_pkey_ctx(mctx) : nullptr;
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
}

void BM_Sm2SignMessage_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    unsigned char sig[80];
    for (auto _ : state) {
        EVP_MD_CTX *mctx = EVP_MD_CTX_new();
        size_t len = sizeof sig;
        if (!mctx || !openssl_stream_init(mctx, md, f.pkey, true) ||
            EVP_DigestSignUpdate(mctx, f.msg.data(), f.msg.size()) != 1 || EVP_DigestSignFinal(mctx, sig, &len) != 1)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(sig);
        free_stream(mctx);
    }
    EVP_MD_free(md);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2SignMessage_OpenSsl);

void BM_Sm2VerifyMessage_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_SM2_CTX *ctx = EVP_SM2_CTX_new();
    for (auto _ : state) {
        if (EVP_SM2DoVerifyInit(ctx, f.pub.data(), size_of(f.pub)) != 0 ||
            EVP_SM2DoVerifyUpdate(ctx, f.msg.data(), size_of(f.msg)) != 0 ||
            EVP_SM2DoVerifyFinal(ctx, f.msg_sig.data(), size_of(f.msg_sig)) != 0)
            state.SkipWithError("verify failed");
    }
    EVP_SM2_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2VerifyMessage_Ours);

void BM_Sm2VerifyMessage_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    for (auto _ : state) {
        EVP_MD_CTX *mctx = EVP_MD_CTX_new();
        if (!mctx || !openssl_stream_init(mctx, md, f.pkey, false) ||
            EVP_DigestVerifyUpdate(mctx, f.msg.data(), f.msg.size()) != 1 ||
            EVP_DigestVerifyFinal(mctx, f.msg_sig.data(), f.msg_sig.size()) != 1)
            state.SkipWithError("verify failed");
        free_stream(mctx);
    }
    EVP_MD_free(md);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2VerifyMessage_OpenSsl);

// ---- 32 bytes encrypted and decrypted ------------------------------------------------

void BM_Sm2Encrypt_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        unsigned char *der = nullptr;
        int len = 0;
        if (EVP_SM2DoEncrypt(f.pub.data(), size_of(f.pub), f.plain.data(), size_of(f.plain), &der, &len) != 0)
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(der);
        std::free(der);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2Encrypt_Ours);

void BM_Sm2Encrypt_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    unsigned char out[256];
    for (auto _ : state) {
        size_t len = sizeof out;
        if (EVP_PKEY_encrypt(ctx, out, &len, f.plain.data(), f.plain.size()) != 1)
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2Encrypt_OpenSsl);

void BM_Sm2Decrypt_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        unsigned char *plain = nullptr;
        int len = 0;
        if (EVP_SM2DoDecrypt(f.priv.data(), size_of(f.priv), f.cipher.data(), size_of(f.cipher), &plain, &len) != 0)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(plain);
        std::free(plain);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2Decrypt_Ours);

void BM_Sm2Decrypt_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    unsigned char out[256];
    for (auto _ : state) {
        size_t len = sizeof out;
        if (EVP_PKEY_decrypt(ctx, out, &len, f.cipher.data(), f.cipher.size()) != 1)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sm2Decrypt_OpenSsl);

}  // namespace

BENCHMARK_MAIN();
