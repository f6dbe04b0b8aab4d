// libFuzzer target for the one-shot P7VerifySign as the NVR bundle import
// calls it: no data beside the SignedData, flags 0, the content and the
// signer certificate wanted. The checks trap on a broken promise:
// - a refusal hands out nothing;
// - an accepted SignedData hands out its embedded content (bytes of the
//   input) and the certificate the reader found, as DER that OpenSSL reads
//   whole;
// - and OpenSSL agrees that the signature is one by that certificate's key
//   over the content: SM2 over SM3 with the default identity
//   1234567812345678 for GM, PKCS#1 v1.5 with the named digest for RSA
//   (EVP_DigestVerify, beside our GM layer and our use of EVP).
// A second call gives the same verdict.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CMorvaneEx.h"
#include "CP7Dispose.h"
#include "MorvaneExErrorCodes.h"

namespace {

#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

// OpenSSL's verdict on sig over data by the certificate's key.
bool openssl_verifies(X509 *cert, const char *digestName, const unsigned char *data, size_t len,
                      const unsigned char *sig, size_t sigLen) {
    EVP_PKEY *key = X509_get0_pubkey(cert);
    if (!key) return false;
    const bool gm = EVP_PKEY_is_a(key, "SM2") || std::strcmp(digestName, "SM3") == 0 ||
                    std::strcmp(digestName, "sm3") == 0;
    const EVP_MD *md = gm ? EVP_sm3() : EVP_get_digestbyname(digestName);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = md && ctx && pctx;
    if (ok && gm) {
        static const char kId[] = "1234567812345678";
        ok = EVP_PKEY_CTX_set1_id(pctx, kId, sizeof kId - 1) > 0;
    }
    if (ok) {
        EVP_MD_CTX_set_pkey_ctx(ctx, pctx);
        ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
             EVP_DigestVerify(ctx, sig, sigLen, data, len) == 1;
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

struct Outs {
    unsigned char *content = nullptr, *signer = nullptr;
    int contentLen = -1, signerLen = -1;
    ~Outs() {
        std::free(content);
        std::free(signer);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) return 0;
    auto *p7 = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(p7, data, size);
    const int n = static_cast<int>(size);

    MorvaneEx::CMorvaneEx service;
    Outs o;
    const int rc = service.P7VerifySign(p7, n, nullptr, 0, 0, &o.content, &o.contentLen, &o.signer, &o.signerLen,
                                        nullptr);
    Outs again;
    CHECK(service.P7VerifySign(p7, n, nullptr, 0, 0, &again.content, &again.contentLen, &again.signer,
                               &again.signerLen, nullptr) == rc);
    if (rc != MORVANE_OK) {
        CHECK(!o.content && o.contentLen == 0 && !o.signer && o.signerLen == 0);
        std::free(p7);
        return 0;
    }
    CHECK(o.contentLen >= 0 && static_cast<size_t>(o.contentLen) <= size);
    CHECK(o.contentLen == 0 || (o.content && memmem(p7, size, o.content, static_cast<size_t>(o.contentLen))));
    CHECK(o.signer && o.signerLen > 0);
    const unsigned char *q = o.signer;
    X509 *signer = d2i_X509(nullptr, &q, o.signerLen);
    CHECK(signer && q == o.signer + o.signerLen);

    // The parts as the reader finds them, for OpenSSL's check.
    MorvaneEx::CP7Dispose reader;
    bool detached = true;
    unsigned char *content = nullptr, *sig = nullptr;
    int contentLen = 0, sigLen = 0;
    X509 *cert = nullptr;
    const char *digest = nullptr;
    CHECK(reader.BackOutP7Sign(p7, n, detached, &content, contentLen, &cert, &digest, &sig, sigLen) ==
          MORVANE_OK);
    CHECK(!detached && contentLen == o.contentLen && X509_cmp(cert, signer) == 0);
    CHECK(contentLen == 0 || std::memcmp(content, o.content, static_cast<size_t>(contentLen)) == 0);
    CHECK(openssl_verifies(signer, digest, o.content, static_cast<size_t>(o.contentLen), sig,
                           static_cast<size_t>(sigLen)));
    std::free(content);
    std::free(sig);
    X509_free(cert);
    X509_free(signer);
    std::free(p7);
    return 0;
}
