// libFuzzer target for the PKCS#7 readers: every input goes through
// BackOutP7Sign, BackOutSignerInfo, IsGMP7, BackOutRecipientInfo,
// BackOutPackageEncryptContentInfo (GM and RSA), BackOutP7Envelope and
// BackOutP7SignEnvelope. The checks trap on a broken promise: a failure
// hands out nothing, a success hands out copies of bytes of the input, and
// what a reader takes apart the writers put together again the same way.
// ASan and UBSan catch overruns, leaks and overflow.

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CP7Dispose.h"

namespace {

using MorvaneEx::CP7Dispose;

// The do/while (0) makes the macro a single statement, so it can be the whole body of an unbraced
// if. The trap does not depend on NDEBUG, unlike assert, so the checks stay active in optimized
// builds.
#define CHECK(x)                    \
    do {                            \
        if (!(x)) __builtin_trap(); \
    } while (0)

// Owns one malloc'ed buffer that a reader or writer hands out, and frees it on every return path.
// len starts at -1, a value no reader should leave behind, so empty() holds only if the callee
// itself wrote 0.
struct Out {
    unsigned char *p = nullptr;
    int len = -1;
    ~Out() { std::free(p); }
    bool empty() const { return !p && len == 0; }
    // Call only after a success has set len: a leftover -1 would become a huge size_t. The
    // explicit length keeps zero bytes inside the data, which matters for signatures and
    // ciphertext.
    std::string str() const { return std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(len)); }
};

// A handed-out buffer holds bytes found in the input.
void check_within(const Out &o, const unsigned char *data, size_t n) {
    // The pointer must be set even for zero length: a present but empty value is a non-null buffer
    // with len 0, while an absent one is null with len 0. The sign is tested before the cast, so a
    // negative length cannot pass as a large one.
    CHECK(o.p && o.len >= 0 && static_cast<size_t>(o.len) <= n);
    CHECK(o.len == 0 || memmem(data, n, o.p, static_cast<size_t>(o.len)) != nullptr);
}

void fuzz_signed(CP7Dispose &p7, const unsigned char *data, int n) {
    // Starts as true so that the failure check below proves the reader reset it to false.
    bool detached = true;
    Out content, sig;
    X509 *cert = nullptr;
    const char *digest = nullptr;
    const int rc = p7.BackOutP7Sign(data, n, detached, &content.p, content.len, &cert, &digest,
                                    &sig.p, sig.len);
    if (rc != MORVANE_OK) {
        CHECK(!detached && content.empty() && sig.empty() && !cert && !digest);
        return;
    }
    // The certificate belongs to this function and is released at the end; the digest name is only
    // borrowed and never freed.
    CHECK(cert && digest);
    if (detached) {
        CHECK(content.empty());
    } else {
        check_within(content, data, static_cast<size_t>(n));
    }
    check_within(sig, data, static_cast<size_t>(n));

    // Written again from its parts (where the writer accepts them), it reads
    // back to the same parts.
    bool gm = false;
    if (p7.IsGMP7(data, n, gm) == MORVANE_OK) {
        Out again;
        // A refusal by the writer is no error, since the reader may accept parts the writer does
        // not. Only what it does write must read back.
        if (p7.PackageP7Sign(gm, detached, content.p, content.len, cert, digest, sig.p, sig.len,
                             &again.p, again.len) == MORVANE_OK) {
            // Seeded with the opposite value, so the comparison below fails if the second read
            // leaves it untouched.
            bool detached2 = !detached;
            Out content2, sig2;
            X509 *cert2 = nullptr;
            const char *digest2 = nullptr;
            CHECK(p7.BackOutP7Sign(again.p, again.len, detached2, &content2.p, content2.len, &cert2,
                                   &digest2, &sig2.p, sig2.len) == MORVANE_OK);
            CHECK(detached2 == detached && content2.len == content.len && sig2.str() == sig.str());
            // Detached content has no buffer to compare; the equal lengths checked above already
            // cover that case.
            CHECK(detached || content2.str() == content.str());
            CHECK(std::strcmp(digest, digest2) == 0 && X509_cmp(cert, cert2) == 0);
            X509_free(cert2);
        }
    }
    X509_free(cert);
}

void fuzz_parts(CP7Dispose &p7, const unsigned char *data, int n) {
    const char *digest = nullptr;
    Out sig;
    if (p7.BackOutSignerInfo(data, n, &digest, &sig.p, sig.len) == MORVANE_OK) {
        CHECK(digest);
        check_within(sig, data, static_cast<size_t>(n));
    } else {
        CHECK(!digest && sig.empty());
    }

    // Starts as true, so a failing call must actively clear it. After a success either value is
    // accepted.
    bool gm = true;
    if (p7.IsGMP7(data, n, gm) != MORVANE_OK) CHECK(!gm);

    Out key;
    if (p7.BackOutRecipientInfo(data, n, &key.p, key.len) == MORVANE_OK) {
        check_within(key, data, static_cast<size_t>(n));
    } else {
        CHECK(key.empty());
    }

    // The same bytes are read under both settings, and each pass gets fresh Out objects. SM4-ECB
    // takes no IV, while DES-EDE3-CBC needs one of 8 bytes, the DES block size.
    for (bool eciGm : {true, false}) {
        const char *name = nullptr;
        Out cipher, iv;
        const int rc = p7.BackOutPackageEncryptContentInfo(eciGm, data, n, &name, &cipher.p,
                                                           cipher.len, &iv.p, iv.len);
        if (rc != MORVANE_OK) {
            CHECK(!name && cipher.empty() && iv.empty());
            continue;
        }
        CHECK(std::strcmp(name, eciGm ? "SM4-ECB" : "DES-EDE3-CBC") == 0);
        check_within(cipher, data, static_cast<size_t>(n));
        if (eciGm) {
            CHECK(iv.empty());
        } else {
            CHECK(iv.len == 8);
            check_within(iv, data, static_cast<size_t>(n));
        }
    }
}

void fuzz_envelopes(CP7Dispose &p7, const unsigned char *data, int n) {
    {
        const char *name = nullptr;
        Out key, cipher, iv;
        if (p7.BackOutP7Envelope(data, n, &name, &key.p, key.len, &cipher.p, cipher.len, &iv.p,
                                 iv.len) == MORVANE_OK) {
            CHECK(name);
            check_within(key, data, static_cast<size_t>(n));
            check_within(cipher, data, static_cast<size_t>(n));
            // A missing IV is allowed here, as ECB has none.
            if (iv.p) check_within(iv, data, static_cast<size_t>(n));
        } else {
            CHECK(!name && key.empty() && cipher.empty() && iv.empty());
        }
    }

    X509 *cert = nullptr;
    const char *digest = nullptr, *name = nullptr;
    Out sig, key, cipher, iv;
    const int rc = p7.BackOutP7SignEnvelope(data, n, &cert, &sig.p, sig.len, &digest, &name,
                                            &key.p, key.len, &cipher.p, cipher.len, &iv.p, iv.len);
    if (rc != MORVANE_OK) {
        CHECK(!cert && !digest && !name && sig.empty() && key.empty() && cipher.empty() &&
              iv.empty());
        return;
    }
    CHECK(cert && digest && name);
    for (const Out *o : {&sig, &key, &cipher}) check_within(*o, data, static_cast<size_t>(n));
    // The kind is taken from the cipher name the reader returned, not from IsGMP7. Any name other
    // than SM4-ECB must come with an IV.
    const bool gm = std::strcmp(name, "SM4-ECB") == 0;
    if (!gm) check_within(iv, data, static_cast<size_t>(n));

    // Written again (the signer standing in as recipient), the key, the
    // ciphertext, the IV and the signature read back unchanged.
    Out again;
    if (p7.PackageP7SignEnvelope(gm, cert, digest, sig.p, sig.len, cert, name, key.p, key.len,
                                 cipher.p, cipher.len, iv.p, iv.len, &again.p,
                                 again.len) == MORVANE_OK) {
        X509 *cert2 = nullptr;
        const char *digest2 = nullptr, *name2 = nullptr;
        Out sig2, key2, cipher2, iv2;
        CHECK(p7.BackOutP7SignEnvelope(again.p, again.len, &cert2, &sig2.p, sig2.len, &digest2,
                                       &name2, &key2.p, key2.len, &cipher2.p, cipher2.len, &iv2.p,
                                       iv2.len) == MORVANE_OK);
        CHECK(sig2.str() == sig.str() && key2.str() == key.str() && cipher2.str() == cipher.str());
        CHECK(gm ? iv2.empty() : iv2.str() == iv.str());
        CHECK(std::strcmp(digest, digest2) == 0 && std::strcmp(name, name2) == 0);
        CHECK(X509_cmp(cert, cert2) == 0);
        X509_free(cert2);
    }
    X509_free(cert);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Inputs up to and including 65536 bytes run, so the cast to int below is exact. Empty input
    // is passed on with n = 0.
    if (size > 1 << 16) return 0;
    CP7Dispose p7;
    const int n = static_cast<int>(size);
    fuzz_signed(p7, data, n);
    fuzz_parts(p7, data, n);
    fuzz_envelopes(p7, data, n);
    return 0;
}
