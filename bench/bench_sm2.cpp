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

// The timed loop of every row: op() once per iteration, true on success.
template <typename Op>
void run(benchmark::State &state, Op op) {
    for (auto _ : state) {
        if (!op()) {
            state.SkipWithError("operation failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// An OpenSSL key context made ready by init (sign, verify, encrypt or
// decrypt), freed with the row.
struct KeyCtx {
    EVP_PKEY_CTX *p;
    KeyCtx(EVP_PKEY *pkey, int (*init)(EVP_PKEY_CTX *)) : p(EVP_PKEY_CTX_new(pkey, nullptr)) { init(p); }
    ~KeyCtx() { EVP_PKEY_CTX_free(p); }
    KeyCtx(const KeyCtx &) = delete;
    KeyCtx &operator=(const KeyCtx &) = delete;
};

// A digest-sign or digest-verify stream over SM3 with the default ID, fed
// the message; nullptr when a step fails. Freed with free_stream.
EVP_MD_CTX *openssl_stream(const EVP_MD *md, EVP_PKEY *pkey, const Bytes &msg, bool sign) {
    EVP_MD_CTX *mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    if (!mctx || !pctx || EVP_PKEY_CTX_set1_id(pctx, SM2_DEFAULT_USER_ID, 16) != 1) {
        EVP_MD_CTX_free(mctx);
        EVP_PKEY_CTX_free(pctx);
        return nullptr;
    }
    // The digest context borrows the key context; free_stream frees both.
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    bool ok = sign ? EVP_DigestSignInit(mctx, nullptr, md, nullptr, pkey) == 1 &&
                         EVP_DigestSignUpdate(mctx, msg.data(), msg.size()) == 1
                   : EVP_DigestVerifyInit(mctx, nullptr, md, nullptr, pkey) == 1 &&
                         EVP_DigestVerifyUpdate(mctx, msg.data(), msg.size()) == 1;
    if (!ok) {
        EVP_MD_CTX_free(mctx);
        EVP_PKEY_CTX_free(pctx);
        return nullptr;
    }
    return mctx;
}

void free_stream(EVP_MD_CTX *mctx) {
    EVP_PKEY_CTX *pctx = mctx ? EVP_MD_CTX_get_pkey_ctx(mctx) : nullptr;
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_CTX_free(pctx);
}

// ---- a ready digest ---------------------------------------------------------

void BM_Sm2Sign_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    unsigned char sig[SM2_MAX_SIG_DER_LEN];
    run(state, [&] {
        int len = 0;
        bool ok = SM2_sign(0, f.dgst, 32, sig, &len, f.key) == 1;
        benchmark::DoNotOptimize(sig);
        return ok;
    });
}
BENCHMARK(BM_Sm2Sign_Ours);

void BM_Sm2Sign_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    KeyCtx ctx(f.pkey, EVP_PKEY_sign_init);
    unsigned char sig[80];
    run(state, [&] {
        size_t len = sizeof sig;
        bool ok = EVP_PKEY_sign(ctx.p, sig, &len, f.dgst, 32) == 1;
        benchmark::DoNotOptimize(sig);
        return ok;
    });
}
BENCHMARK(BM_Sm2Sign_OpenSsl);

void BM_Sm2Verify_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    run(state, [&] { return SM2_verify(0, f.dgst, 32, f.sig.data(), size_of(f.sig), f.key) == 1; });
}
BENCHMARK(BM_Sm2Verify_Ours);

void BM_Sm2Verify_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    KeyCtx ctx(f.pkey, EVP_PKEY_verify_init);
    run(state, [&] { return EVP_PKEY_verify(ctx.p, f.sig.data(), f.sig.size(), f.dgst, 32) == 1; });
}
BENCHMARK(BM_Sm2Verify_OpenSsl);

// ---- a 1 KiB message, streamed, with Z ------------------------------------------

void BM_Sm2SignMessage_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_SM2_CTX *ctx = EVP_SM2_CTX_new();
    unsigned char sig[SM2_MAX_SIG_DER_LEN];
    run(state, [&] {
        int len = 0;
        bool ok = EVP_SM2DoSignInit(ctx, f.pub.data(), size_of(f.pub), f.priv.data(), size_of(f.priv)) == 0 &&
                  EVP_SM2DoSignUpdate(ctx, f.msg.data(), size_of(f.msg)) == 0 &&
                  EVP_SM2DoSignFinal(ctx, sig, &len) == 0;
        benchmark::DoNotOptimize(sig);
        return ok;
    });
    EVP_SM2_CTX_free(ctx);
}
BENCHMARK(BM_Sm2SignMessage_Ours);

void BM_Sm2SignMessage_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    unsigned char sig[80];
    run(state, [&] {
        EVP_MD_CTX *mctx = openssl_stream(md, f.pkey, f.msg, true);
        size_t len = sizeof sig;
        bool ok = mctx && EVP_DigestSignFinal(mctx, sig, &len) == 1;
        benchmark::DoNotOptimize(sig);
        free_stream(mctx);
        return ok;
    });
    EVP_MD_free(md);
}
BENCHMARK(BM_Sm2SignMessage_OpenSsl);

void BM_Sm2VerifyMessage_Ours(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_SM2_CTX *ctx = EVP_SM2_CTX_new();
    run(state, [&] {
        return EVP_SM2DoVerifyInit(ctx, f.pub.data(), size_of(f.pub)) == 0 &&
               EVP_SM2DoVerifyUpdate(ctx, f.msg.data(), size_of(f.msg)) == 0 &&
               EVP_SM2DoVerifyFinal(ctx, f.msg_sig.data(), size_of(f.msg_sig)) == 0;
    });
    EVP_SM2_CTX_free(ctx);
}
BENCHMARK(BM_Sm2VerifyMessage_Ours);

void BM_Sm2VerifyMessage_OpenSsl(benchmark::State &state) {
    Fixture &f = fixture();
    EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    run(state, [&] {
        EVP_MD_CTX *mctx = openssl_stream(md, f.pkey, f.msg, false);
        bool ok = mctx && EVP_DigestVerifyFinal(mctx, f.msg_sig.data(), f.msg_sig.size()) == 1;
        free_stream(mctx);
        return ok;
    });
    EVP_MD_free(md);
}
BENCHMARK(BM_Sm2VerifyMessage_OpenSsl);

// ---- 32 bytes encrypted and decrypted ------------------------------------------------

// EVP_SM2DoEncrypt or EVP_SM2DoDecrypt (the same form) of in under the key
// octets.
using OurCrypt = int (*)(const unsigned char *, int, const unsigned char *, int, unsigned char **, int *);
void ours_crypt(benchmark::State &state, OurCrypt crypt, const Bytes &key, const Bytes &in) {
    run(state, [&] {
        unsigned char *out = nullptr;
        int len = 0;
        bool ok = crypt(key.data(), size_of(key), in.data(), size_of(in), &out, &len) == 0;
        std::free(out);
        return ok;
    });
}

// EVP_PKEY_encrypt or EVP_PKEY_decrypt of in, the key context kept.
using OpenSslCrypt = int (*)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);
void openssl_crypt(benchmark::State &state, int (*init)(EVP_PKEY_CTX *), OpenSslCrypt crypt, const Bytes &in) {
    KeyCtx ctx(fixture().pkey, init);
    unsigned char out[256];
    run(state, [&] {
        size_t len = sizeof out;
        bool ok = crypt(ctx.p, out, &len, in.data(), in.size()) == 1;
        benchmark::DoNotOptimize(out);
        return ok;
    });
}

void BM_Sm2Encrypt_Ours(benchmark::State &state) { ours_crypt(state, EVP_SM2DoEncrypt, fixture().pub, fixture().plain); }
BENCHMARK(BM_Sm2Encrypt_Ours);

void BM_Sm2Encrypt_OpenSsl(benchmark::State &state) {
    openssl_crypt(state, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, fixture().plain);
}
BENCHMARK(BM_Sm2Encrypt_OpenSsl);

void BM_Sm2Decrypt_Ours(benchmark::State &state) {
    ours_crypt(state, EVP_SM2DoDecrypt, fixture().priv, fixture().cipher);
}
BENCHMARK(BM_Sm2Decrypt_Ours);

void BM_Sm2Decrypt_OpenSsl(benchmark::State &state) {
    openssl_crypt(state, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, fixture().cipher);
}
BENCHMARK(BM_Sm2Decrypt_OpenSsl);

}  // namespace

BENCHMARK_MAIN();
