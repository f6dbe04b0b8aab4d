// Library set-up (OpenSSL's tables, the lock arrays) and the key store.

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "CMorvaneEx.h"
#include "cert_info.h"
#include "sign_core.h"

namespace MorvaneEx {

// Guards m_PrivateKeyAndCertMap. Initialised statically and never
// destroyed, so no Init or Final can pull it from under a running reader.
pthread_rwlock_t g_rwlock = PTHREAD_RWLOCK_INITIALIZER;

std::atomic<bool> CMorvaneEx::m_bInitFlag{false};
int CMorvaneEx::openssl_num_locks = 0;
pthread_mutex_t *CMorvaneEx::lock_cs = nullptr;
long *CMorvaneEx::lock_count = nullptr;
std::map<std::string, st_privateKeyAndCert> CMorvaneEx::m_PrivateKeyAndCertMap;

namespace {

// Serialises Init and Final.
std::mutex g_lifecycle;

constexpr int kMaxSm2KeyLen = static_cast<int>(sizeof(st_privateKeyAndCert::szPrivateKey));

void releaseEntry(st_privateKeyAndCert &e) {
    OPENSSL_cleanse(e.szPrivateKey, sizeof e.szPrivateKey);
    e.nPrivateKeyLen = 0;
    X509_free(e.pX509);
    EVP_PKEY_free(e.pEvpPkey);
    e.pX509 = nullptr;
    e.pEvpPkey = nullptr;
}

// 32 upper-case hex characters of the MD5 of `data`; empty on failure.
std::string md5Hex(CMorvaneEx &self, const unsigned char *data, int len) {
    unsigned char *md = nullptr;
    int mdLen = 0;
    if (self.Digest("md5", data, len, &md, mdLen) != MORVANE_OK) return std::string();
    std::string hex;
    try {
        char two[3];
        for (int i = 0; i < mdLen; ++i) {
            std::snprintf(two, sizeof two, "%02X", md[i]);
            hex += two;
        }
    } catch (const std::bad_alloc &) {
        hex.clear();
    }
    std::free(md);
    return hex;
}

}  // namespace

int CMorvaneEx::Init() {
    std::lock_guard<std::mutex> guard(g_lifecycle);
    if (m_bInitFlag.load()) return MORVANE_OK;
    // Error strings and every cipher and digest table in one call (what
    // ERR_load_crypto_strings and OPENSSL_add_all_algorithms_noconf stand
    // for in OpenSSL 3). OpenSSL's allocator stays its own: every buffer
    // this library hands out is a malloc copy.
    const uint64_t opts =
        OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS;
    if (OPENSSL_init_crypto(opts, nullptr) != 1) return MORVANE_ERR_MALLOC;
    CMorvaneEx self;
    self.EnableLog("libMorvaneEx", "./", 1);
    openssl_util_thread_setup();
    if (!lock_cs) return MORVANE_ERR_MALLOC;
    m_bInitFlag.store(true);
    return MORVANE_OK;
}

int CMorvaneEx::Final() {
    std::lock_guard<std::mutex> guard(g_lifecycle);
    m_bInitFlag.store(false);
    ClearAllPrivateKeyAndCert();
    // No global OpenSSL clean-up: other users of OpenSSL in the process
    // keep their tables.
    openssl_util_thread_cleanup();
    return MORVANE_OK;
}

void CMorvaneEx::openssl_util_thread_setup() {
    if (lock_cs) return;
    const int n = CRYPTO_num_locks();
    if (n <= 0) return;
    auto *locks = static_cast<pthread_mutex_t *>(OPENSSL_malloc(static_cast<size_t>(n) * sizeof(pthread_mutex_t)));
    auto *counts = static_cast<long *>(OPENSSL_zalloc(static_cast<size_t>(n) * sizeof(long)));
    if (!locks || !counts) {
        OPENSSL_free(locks);
        OPENSSL_free(counts);
        return;
    }
    for (int i = 0; i < n; ++i) pthread_mutex_init(&locks[i], nullptr);
    lock_count = counts;
    openssl_num_locks = n;
    lock_cs = locks;
    // Both do nothing in OpenSSL 3, which locks by itself.
    CRYPTO_set_id_callback(pthreads_thread_id);
    CRYPTO_set_locking_callback(pthreads_locking_callback);
}

void CMorvaneEx::openssl_util_thread_cleanup() {
    if (!lock_cs) return;
    CRYPTO_set_locking_callback(nullptr);
    for (int i = 0; i < openssl_num_locks; ++i) pthread_mutex_destroy(&lock_cs[i]);
    OPENSSL_free(lock_cs);
    OPENSSL_free(lock_count);
    lock_cs = nullptr;
    lock_count = nullptr;
    openssl_num_locks = 0;
}

void CMorvaneEx::pthreads_locking_callback(int mode, int n, const char *, int) {
    if (!lock_cs || n < 0 || n >= openssl_num_locks) return;
    if (mode & CRYPTO_LOCK) {
        pthread_mutex_lock(&lock_cs[n]);
        ++lock_count[n];
    } else {
        pthread_mutex_unlock(&lock_cs[n]);
    }
}

unsigned long CMorvaneEx::pthreads_thread_id() {
    return static_cast<unsigned long>(pthread_self());
}

int CMorvaneEx::SetPrivateKeyAndCert(bool flag, const unsigned char *privateKey, int privateKeyLen,
                                     const unsigned char *cert, int certLen) {
    if (!m_bInitFlag.load()) return MORVANE_ERR_NOT_INIT;
    if (!privateKey) return MORVANE_ERR_PRIVKEY_NULL;
    if (privateKeyLen <= 0) return MORVANE_ERR_PRIVKEY_LEN;
    if (!cert) return MORVANE_ERR_SIGN_CERT_NULL;
    if (certLen <= 0) return MORVANE_ERR_SIGN_CERT_LEN;

    CMorvaneEx self;
    X509 *x = nullptr;
    int rc = self.GetX509FromPublicKeyCert(cert, certLen, &x);
    if (rc != MORVANE_OK) return rc;
    st_privateKeyAndCert entry;
    std::memset(&entry, 0, sizeof entry);
    entry.bFlag = flag;
    entry.pX509 = x;

    cert::KeyKind kind = cert::KEY_GM;
    rc = cert::key_kind(x, &kind);
    if (rc == MORVANE_OK && kind == cert::KEY_GM) {
        // The bytes are kept as given, once they are known to be an SM2 key.
        sign::OwnKey probe;
        if (privateKeyLen > kMaxSm2KeyLen || EVP_SM2GetKeyFromPrivKey(privateKey, privateKeyLen, probe.pub.out(),
                                                                       probe.pub.outLen(), probe.priv.out(),
                                                                       probe.priv.outLen()) != 0) {
            rc = MORVANE_ERR_D2I_PRIVATEKEY;
        } else {
            std::memcpy(entry.szPrivateKey, privateKey, static_cast<size_t>(privateKeyLen));
            entry.nPrivateKeyLen = privateKeyLen;
        }
    } else if (rc == MORVANE_OK) {
        rc = self.ChangePrivateKey(privateKey, privateKeyLen, &entry.pEvpPkey);
    }
    const std::string key = rc == MORVANE_OK ? self.makePrivateAndCertKey(privateKey, privateKeyLen) : std::string();
    if (rc == MORVANE_OK && key.empty()) rc = MORVANE_ERR_EVP_DIGEST;
    if (rc != MORVANE_OK) {
        releaseEntry(entry);
        return rc;
    }

    const int lockRc = pthread_rwlock_wrlock(&g_rwlock);
    if (lockRc != 0) {
        releaseEntry(entry);
        return lockRc;
    }
    // A Final that ran since the check above has emptied the store for good.
    if (!m_bInitFlag.load()) {
        rc = MORVANE_ERR_NOT_INIT;
    } else {
        try {
            // The first entry under a key stays; a second one is dropped
            // (looked up first, so no copy of its key bytes is made).
            if (m_PrivateKeyAndCertMap.find(key) == m_PrivateKeyAndCertMap.end()) {
                m_PrivateKeyAndCertMap.emplace(key, entry);
                entry.pX509 = nullptr;
                entry.pEvpPkey = nullptr;
            }
        } catch (const std::bad_alloc &) {
            rc = MORVANE_ERR_MALLOC;
        }
    }
    pthread_rwlock_unlock(&g_rwlock);
    releaseEntry(entry);
    return rc;
}

int CMorvaneEx::ClearAllPrivateKeyAndCert() {
    const int lockRc = pthread_rwlock_wrlock(&g_rwlock);
    if (lockRc != 0) return lockRc;
    for (auto &e : m_PrivateKeyAndCertMap) releaseEntry(e.second);
    m_PrivateKeyAndCertMap.clear();
    pthread_rwlock_unlock(&g_rwlock);
    return MORVANE_OK;
}

std::string CMorvaneEx::makePrivateAndCertKey(const unsigned char *privateKey, int privateKeyLen) {
    return md5Hex(*this, privateKey, privateKeyLen);
}

std::string CMorvaneEx::makePrivateAndCertKey(X509 *cert) {
    if (!cert) return std::string();
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char *hex = bn ? BN_bn2hex(bn) : nullptr;
    BN_free(bn);
    if (!hex) return std::string();
    std::string key = md5Hex(*this, reinterpret_cast<const unsigned char *>(hex), static_cast<int>(std::strlen(hex)));
    OPENSSL_free(hex);
    return key;
}

int CMorvaneEx::getPrivateKey(const unsigned char *privateKey, int privateKeyLen, EVP_PKEY **key, bool &owns) {
    if (!privateKey) return MORVANE_ERR_PRIVKEY_NULL;
    if (privateKeyLen <= 0) return MORVANE_ERR_PRIVKEY_LEN;
    if (!key) return MORVANE_ERR_OUT_NULL;
    *key = nullptr;
    const std::string storeKey = makePrivateAndCertKey(privateKey, privateKeyLen);
    if (!storeKey.empty()) {
        const int lockRc = pthread_rwlock_rdlock(&g_rwlock);
        if (lockRc != 0) return lockRc;
        int rc = -1;  // not in the store
        auto it = m_PrivateKeyAndCertMap.find(storeKey);
        if (it != m_PrivateKeyAndCertMap.end()) {
            // The holder gets a reference of its own, so a clear cannot free
            // the key under it.
            EVP_PKEY *k = it->second.pEvpPkey;
            if (!k)
                rc = MORVANE_ERR_CERT_FLAG;  // an SM2 entry
            else if (EVP_PKEY_up_ref(k) != 1)
                rc = MORVANE_ERR_MALLOC;
            else {
                *key = k;
                rc = MORVANE_OK;
            }
        }
        pthread_rwlock_unlock(&g_rwlock);
        if (rc == MORVANE_OK) owns = true;
        if (rc != -1) return rc;
    }
    const int rc = ChangePrivateKey(privateKey, privateKeyLen, key);
    if (rc == MORVANE_OK) owns = true;
    return rc;
}

}  // namespace MorvaneEx
