#ifndef CAMSEC_PKCS7SVC_TESTS_P7_TEST_UTIL_H
#define CAMSEC_PKCS7SVC_TESTS_P7_TEST_UTIL_H

// Helpers of the PKCS#7 tests: the test PKI, OpenSSL's own SM2 and RSA as
// the signing and key-encryption oracles, and the openssl command line
// (native builds only) as a second reader.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace p7test {

using Bytes = std::vector<unsigned char>;

struct Free {
    void operator()(X509 *x) const { X509_free(x); }
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
template <class T>
using Own = std::unique_ptr<T, Free>;

const char kSm2Id[] = "1234567812345678";

// A malloc'd output of the library as a vector (freed here).
inline Bytes take(unsigned char *p, int n) {
    Bytes b;
    if (p && n > 0) b.assign(p, p + n);
    std::free(p);
    return b;
}

// The DER that an i2d function writes for x (empty when it fails).
template <class T, class I2d>
Bytes der_of(T *x, I2d i2d) {
    unsigned char *p = nullptr;
    const int n = i2d(x, &p);
    Bytes out(p, p + (n > 0 ? n : 0));
    OPENSSL_free(p);
    return out;
}

inline Bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string pki(const std::string &file) { return std::string(CAMSEC_PKI_DIR) + "/" + file; }
inline std::string sample(const std::string &file) {
    return std::string(P7_SAMPLE_DIR) + "/" + file;
}

inline Own<X509> load_cert(const std::string &name) {
    const Bytes der = read_file(pki(name + ".der"));
    const unsigned char *p = der.data();
    X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(nullptr, x) << name;
    return Own<X509>(x);
}

inline Own<EVP_PKEY> load_key(const std::string &name) {
    FILE *f = std::fopen(pki(name + "_key.pem").c_str(), "r");
    EXPECT_NE(nullptr, f) << name;
    if (!f) return nullptr;
    EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EXPECT_NE(nullptr, k) << name;
    return Own<EVP_PKEY>(k);
}

inline Bytes random_bytes(size_t n) {
    Bytes b(n);
    EXPECT_EQ(1, RAND_bytes(b.data(), static_cast<int>(n)));
    return b;
}

// SM2 over SM3 with the default ID (Z included), as a DER signature.
inline Bytes sm2_sign(EVP_PKEY *key, const Bytes &msg) {
    Own<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
    Own<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(key, nullptr));
    EXPECT_GT(EVP_PKEY_CTX_set1_id(pctx.get(), kSm2Id, 16), 0);
    EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx.get());
    EXPECT_EQ(1, EVP_DigestSignInit(mctx.get(), nullptr, EVP_sm3(), nullptr, key));
    size_t len = 0;
    EXPECT_EQ(1, EVP_DigestSign(mctx.get(), nullptr, &len, msg.data(), msg.size()));
    Bytes sig(len);
    EXPECT_EQ(1, EVP_DigestSign(mctx.get(), sig.data(), &len, msg.data(), msg.size()));
    sig.resize(len);
    return sig;
}

// An SM2 signature of exactly `len` bytes (70, 71 or 72): signs again
// until the DER has that length.
inline Bytes sm2_sign_len(EVP_PKEY *key, const Bytes &msg, size_t len) {
    for (int i = 0; i < 2000; ++i) {
        Bytes sig = sm2_sign(key, msg);
        if (sig.size() == len) return sig;
    }
    ADD_FAILURE() << "no " << len << "-byte SM2 signature";
    return {};
}

inline bool sm2_verify(EVP_PKEY *key, const Bytes &msg, const Bytes &sig) {
    Own<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
    Own<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(key, nullptr));
    EXPECT_GT(EVP_PKEY_CTX_set1_id(pctx.get(), kSm2Id, 16), 0);
    EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx.get());
    EXPECT_EQ(1, EVP_DigestVerifyInit(mctx.get(), nullptr, EVP_sm3(), nullptr, key));
    return EVP_DigestVerify(mctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

// RSA PKCS#1 v1.5 over a digest of the message.
inline Bytes rsa_sign(EVP_PKEY *key, const Bytes &msg, const EVP_MD *md = EVP_sha256()) {
    Own<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
    EXPECT_EQ(1, EVP_DigestSignInit(mctx.get(), nullptr, md, nullptr, key));
    size_t len = 0;
    EXPECT_EQ(1, EVP_DigestSign(mctx.get(), nullptr, &len, msg.data(), msg.size()));
    Bytes sig(len);
    EXPECT_EQ(1, EVP_DigestSign(mctx.get(), sig.data(), &len, msg.data(), msg.size()));
    sig.resize(len);
    return sig;
}

inline bool rsa_verify(EVP_PKEY *key, const Bytes &msg, const Bytes &sig,
                       const EVP_MD *md = EVP_sha256()) {
    Own<EVP_MD_CTX> mctx(EVP_MD_CTX_new());
    EXPECT_EQ(1, EVP_DigestVerifyInit(mctx.get(), nullptr, md, nullptr, key));
    return EVP_DigestVerify(mctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

// Public-key encryption with the certificate's key: SM2 (DER C1C3C2, the
// SM_ENC form) or RSA PKCS#1 v1.5.
inline Bytes pk_encrypt(X509 *cert, const Bytes &msg) {
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(X509_get0_pubkey(cert), nullptr));
    EXPECT_EQ(1, EVP_PKEY_encrypt_init(ctx.get()));
    size_t len = 0;
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx.get(), nullptr, &len, msg.data(), msg.size()));
    Bytes out(len);
    EXPECT_EQ(1, EVP_PKEY_encrypt(ctx.get(), out.data(), &len, msg.data(), msg.size()));
    out.resize(len);
    return out;
}

inline bool pk_decrypt(EVP_PKEY *key, const Bytes &in, Bytes *plain) {
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
    EXPECT_EQ(1, EVP_PKEY_decrypt_init(ctx.get()));
    size_t len = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in.data(), in.size()) != 1) return false;
    plain->resize(len);
    if (EVP_PKEY_decrypt(ctx.get(), plain->data(), &len, in.data(), in.size()) != 1) return false;
    plain->resize(len);
    return true;
}

// One-shot symmetric encryption or decryption with OpenSSL.
inline Bytes cipher(const EVP_CIPHER *c, bool encrypt, const Bytes &key, const Bytes &iv,
                    const Bytes &in) {
    Own<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx.get(), c, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                   encrypt ? 1 : 0));
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m));
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// A temporary file removed with the object.
class TempFile {
public:
    explicit TempFile(const Bytes &content = {}) {
        char path[] = "/tmp/p7test_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        path_ = path;
        if (fd >= 0) {
            if (!content.empty()) {
                EXPECT_EQ(static_cast<ssize_t>(content.size()),
                          write(fd, content.data(), content.size()));
            }
            close(fd);
        }
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }
    Bytes read() const { return read_file(path_); }

private:
    std::string path_;
};

#ifdef OPENSSL_CLI
// Runs the openssl command line with `args`; its exit status, and its
// standard output and error in *out.
inline int openssl_cli(const std::string &args, std::string *out) {
    const std::string cmd = std::string(OPENSSL_CLI) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(nullptr, p);
    if (!p) return -1;
    out->clear();
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    const int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// asn1parse reads the whole of `der` without complaint, and its outermost
// element spans exactly der.size() bytes.
inline void expect_asn1parse_whole(const Bytes &der) {
    TempFile f(der);
    std::string out;
    EXPECT_EQ(0, openssl_cli("asn1parse -inform DER -in " + f.path(), &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("rror")) << out;
    int offset = -1, depth = -1, hl = 0, l = 0;
    ASSERT_EQ(4, std::sscanf(out.c_str(), "%d:d=%d hl=%d l=%d", &offset, &depth, &hl, &l)) << out;
    EXPECT_EQ(0, offset);
    EXPECT_EQ(der.size(), static_cast<size_t>(hl) + static_cast<size_t>(l)) << out;
}
#endif

// With CAMSEC_P7_SEED_DIR set, a test's outputs are written there as seeds
// for the PKCS#7 fuzzer (camsec/pkcs7svc/fuzz/p7_corpus).
inline void save_seed(const std::string &name, const Bytes &der) {
    const char *dir = std::getenv("CAMSEC_P7_SEED_DIR");
    if (!dir) return;
    std::ofstream f(std::string(dir) + "/" + name + ".der", std::ios::binary);
    f.write(reinterpret_cast<const char *>(der.data()), static_cast<std::streamsize>(der.size()));
}

}  // namespace p7test

#endif
