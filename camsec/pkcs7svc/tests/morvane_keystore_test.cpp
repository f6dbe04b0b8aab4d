// Library set-up, the OpenSSL lock arrays, the key store, and the
// certificate, private-key and digest readers the store is built on.

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cctype>
#include <string>
#include <vector>

#include "CMorvaneEx.h"
#include "morvane_pki_util.h"

namespace {

using namespace MorvaneEx;
using namespace morvane_pki;
using p7test::Own;

// The codes have their top bit set and do not fit a signed int. The cast turns them into the
// negative values the library returns, so both sides of EXPECT_EQ have one type.
const int kNotInit = static_cast<int>(0xA2A00041u);

// Reads the static map directly and takes no lock, so it may be called only while no other thread
// uses the store.
size_t storeSize() { return CMorvaneEx::m_PrivateKeyAndCertMap.size(); }

// An empty vector is passed as a null pointer with length 0. That reaches the null-pointer codes;
// the codes for a good pointer with length 0 need a direct call to SetPrivateKeyAndCert.
int addKey(const Bytes &key, const Bytes &cert) {
    return CMorvaneEx::SetPrivateKeyAndCert(true, key.empty() ? nullptr : key.data(), static_cast<int>(key.size()),
                                            cert.empty() ? nullptr : cert.data(), static_cast<int>(cert.size()));
}

// A plain TEST without the fixture, because it drives Init and Final itself. The flag, the map and
// the lock arrays are static, so the first refusal holds only if no earlier test in the process
// left the library initialised.
TEST(MorvaneInit, StoreRefusesBeforeInitAndAfterFinal) {
    const Bytes key = keyDer("rsa_leaf"), cert = certDer("rsa_leaf");
    EXPECT_EQ(kNotInit, addKey(key, cert));
    ASSERT_EQ(0, CMorvaneEx::Init());
    EXPECT_TRUE(CMorvaneEx::m_bInitFlag.load());
    EXPECT_EQ(0, addKey(key, cert));
    EXPECT_EQ(1u, storeSize());
    // A second Init changes nothing.
    EXPECT_EQ(0, CMorvaneEx::Init());
    EXPECT_EQ(1u, storeSize());
    ASSERT_NE(nullptr, CMorvaneEx::lock_cs);
    // With one lock, index 0 is the only one inside the arrays; the locking callback test builds
    // on this.
    EXPECT_EQ(1, CMorvaneEx::openssl_num_locks);

    // One Final undoes both Inits: the calls are not counted in pairs. It also empties the store
    // and drops the lock arrays, so keys have to be added again after the next Init.
    EXPECT_EQ(0, CMorvaneEx::Final());
    EXPECT_FALSE(CMorvaneEx::m_bInitFlag.load());
    EXPECT_EQ(0u, storeSize());
    EXPECT_EQ(nullptr, CMorvaneEx::lock_cs);
    EXPECT_EQ(nullptr, CMorvaneEx::lock_count);
    EXPECT_EQ(kNotInit, addKey(key, cert));
    EXPECT_EQ(0u, storeSize());
    // Init and Final again, as a host that restarts its crypto.
    EXPECT_EQ(0, CMorvaneEx::Init());
    EXPECT_EQ(0, addKey(key, cert));
    EXPECT_EQ(0, CMorvaneEx::Final());
}

TEST(MorvaneInit, LockingCallbackCountsAndIgnoresLocksOutsideTheArrays) {
    // Without the arrays nothing happens.
    CMorvaneEx::pthreads_locking_callback(CRYPTO_LOCK, 0, __FILE__, __LINE__);
    ASSERT_EQ(0, CMorvaneEx::Init());
    CMorvaneEx::pthreads_locking_callback(CRYPTO_LOCK, 0, __FILE__, __LINE__);
    EXPECT_EQ(1, CMorvaneEx::lock_count[0]);
    CMorvaneEx::pthreads_locking_callback(CRYPTO_UNLOCK, 0, __FILE__, __LINE__);
    // With arrays of one element these are the index below the start, the first one past the end,
    // and one far outside. Using any of them would touch memory that is not part of the arrays.
    for (int n : {-1, 1, 1000}) {
        CMorvaneEx::pthreads_locking_callback(CRYPTO_LOCK, n, __FILE__, __LINE__);
        CMorvaneEx::pthreads_locking_callback(CRYPTO_UNLOCK, n, __FILE__, __LINE__);
    }
    // Still 1 after an unlock at index 0 and six calls outside the arrays: the count goes up with
    // a lock and does not come down with an unlock.
    EXPECT_EQ(1, CMorvaneEx::lock_count[0]);
    // The mutex is free again.
    EXPECT_EQ(0, pthread_mutex_trylock(&CMorvaneEx::lock_cs[0]));
    // The successful trylock took the mutex. It has to be given back before Final takes the arrays
    // down, since destroying a locked mutex is undefined.
    pthread_mutex_unlock(&CMorvaneEx::lock_cs[0]);
    // The cast compiles only where pthread_t is an arithmetic type, as on Linux.
    EXPECT_EQ(static_cast<unsigned long>(pthread_self()), CMorvaneEx::pthreads_thread_id());
    EXPECT_EQ(0, CMorvaneEx::Final());
}

// ---- SetPrivateKeyAndCert ----

struct AddCase {
    const char *name;
    Bytes key, cert;
    // Zero means the pair is stored; the loop also uses it to work out how large the store must
    // be.
    int expected;
};

// These tests add keys without calling Init and expect to start with an empty store, so the base
// fixture has to provide both.
class KeyStore : public StoreTest {};

TEST_F(KeyStore, AddAcceptsSm2AndRsaAndRefusesEverythingElse) {
    // A real key padded with zeros to 4097 bytes. Its beginning is valid, so the refusal comes
    // from the size or the padding and not from unreadable leading bytes.
    Bytes sm2Long = keyDer("sm2_leaf");
    sm2Long.resize(4097, 0);
    // Refused rows use keys that no earlier row has stored. A repeated key returns 0 and leaves
    // the size as it was, which would hide a wrong acceptance.
    const AddCase cases[] = {
        {"sm2", keyDer("sm2_leaf"), certDer("sm2_leaf"), 0},
        {"rsa, PEM certificate", keyDer("rsa_leaf"), certPem("rsa_leaf"), 0},
        {"sm2 certificate from an RSA CA", keyDer("sm2_rsaca_leaf"), certDer("sm2_rsaca_leaf"), 0},
        {"p256", keyPem("p256_leaf"), certDer("p256_leaf"), static_cast<int>(0xA2A00031u)},
        {"junk rsa key", str("not a key at all"), certDer("rsa_leaf2"), static_cast<int>(0xA2A00505u)},
        {"junk sm2 key", str("not a key at all"), certDer("sm2_leaf2"), static_cast<int>(0xA2A00505u)},
        {"4097-byte sm2 key", sm2Long, certDer("sm2_leaf2"), static_cast<int>(0xA2A00505u)},
        {"junk certificate", keyDer("rsa_leaf2"), str("not a certificate"), static_cast<int>(0xA2A0000Fu)},
        {"no key", {}, certDer("rsa_leaf2"), static_cast<int>(0xA2A0000Bu)},
        {"no certificate", keyDer("rsa_leaf2"), {}, static_cast<int>(0xA2A00012u)},
    };
    size_t stored = 0;
    for (const AddCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, addKey(c.key, c.cert));
        if (c.expected == 0) ++stored;
        // Checked after refused rows too, so a failing call that left a half-filled entry would
        // show. The size climbs to 3 over the first three rows and then has to stay there.
        EXPECT_EQ(stored, storeSize());
    }
    const Bytes key = keyDer("rsa_leaf2"), cert = certDer("rsa_leaf2");
    // Each call has one zero length behind a good pointer. In the second, a key length of 1 could
    // not hold a key, yet the certificate length is what gets reported: lengths are checked before
    // anything is parsed.
    EXPECT_EQ(static_cast<int>(0xA2A0000Cu), CMorvaneEx::SetPrivateKeyAndCert(false, key.data(), 0, cert.data(), 1));
    EXPECT_EQ(static_cast<int>(0xA2A00013u), CMorvaneEx::SetPrivateKeyAndCert(false, key.data(), 1, cert.data(), 0));
    // The SM2 entry keeps the bytes, the RSA entry the parsed key.
    CMorvaneEx m;
    const Bytes sm2 = keyDer("sm2_leaf");
    // The map is searched by the MD5 text of the key bytes. If the entry were missing, at() would
    // throw and fail the test instead of adding an empty entry as operator[] would.
    const auto &e = CMorvaneEx::m_PrivateKeyAndCertMap.at(m.makePrivateAndCertKey(sm2.data(), static_cast<int>(sm2.size())));
    EXPECT_TRUE(e.bFlag);
    EXPECT_EQ(Bytes(sm2), Bytes(e.szPrivateKey, e.szPrivateKey + e.nPrivateKeyLen));
    EXPECT_EQ(nullptr, e.pEvpPkey);
}

// The second call returns 0 although its certificate is dropped. A result of 0 therefore says that
// the key is in the store, not that the certificate just passed is the one kept with it.
TEST_F(KeyStore, SameKeyTwiceKeepsTheFirstCertificate) {
    const Bytes key = keyDer("rsa_leaf");
    EXPECT_EQ(0, addKey(key, certDer("rsa_leaf")));
    EXPECT_EQ(0, addKey(key, certDer("rsa_leaf2")));
    ASSERT_EQ(1u, storeSize());
    const Own<X509> first = p7test::load_cert("rsa_leaf");
    EXPECT_EQ(0, X509_cmp(first.get(), CMorvaneEx::m_PrivateKeyAndCertMap.begin()->second.pX509));
}

TEST_F(KeyStore, StoreKeyIsTheUpperCaseMd5OfTheKeyBytes) {
    CMorvaneEx m;
    const Bytes key = keyDer("rsa_leaf");
    const std::string k = m.makePrivateAndCertKey(key.data(), static_cast<int>(key.size()));
    ASSERT_EQ(32u, k.size());
    // The cast matters because isdigit is undefined for negative values, which a plain char may
    // hold.
    for (char ch : k) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'A' && ch <= 'F')) << k;
    ASSERT_EQ(0, addKey(key, certDer("rsa_leaf")));
    EXPECT_EQ(k, CMorvaneEx::m_PrivateKeyAndCertMap.begin()->first);
#ifdef OPENSSL_CLI
    std::string out;
    // With -r the digest is the first thing on the line, so the first 32 characters are the hex
    // text. OpenSSL prints it in lower case, hence the conversion below.
    ASSERT_EQ(0, p7test::openssl_cli("dgst -md5 -r " + p7test::pki("rsa_leaf_key.der"), &out)) << out;
    std::string expected = out.substr(0, 32);
    for (char &ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(expected, k);
#endif
    // The certificate form: the MD5 of the serial's BN_bn2hex text (0x80AB).
    const Own<X509> cert = p7test::load_cert("rsa_leaf");
    // The serial has its top bit set, so DER stores it as 00 80 AB. BN_bn2hex leaves out the sign
    // byte and gives the four characters "80AB"; those characters are hashed, not the two bytes of
    // the number.
    EXPECT_EQ(m.makePrivateAndCertKey(reinterpret_cast<const unsigned char *>("80AB"), 4),
              m.makePrivateAndCertKey(cert.get()));
    // A null certificate gives an empty store key, which no MD5 text can equal.
    EXPECT_EQ("", m.makePrivateAndCertKey(static_cast<X509 *>(nullptr)));
}

TEST_F(KeyStore, GetPrivateKeyHandsOutAReferenceOrAFreshParse) {
    CMorvaneEx m;
    const Bytes key = keyDer("rsa_leaf"), other = keyDer("rsa_leaf2");
    ASSERT_EQ(0, addKey(key, certDer("rsa_leaf")));
    // Borrowed from the store for the pointer comparison below, so it must not be freed here.
    EVP_PKEY *stored = CMorvaneEx::m_PrivateKeyAndCertMap.begin()->second.pEvpPkey;

    EVP_PKEY *k = nullptr;
    bool owns = false;
    ASSERT_EQ(0, m.getPrivateKey(key.data(), static_cast<int>(key.size()), &k, owns));
    EXPECT_TRUE(owns);
    // The same object as in the store, with owns set: the call took a reference of its own, and
    // the caller has to release it. Own does that at the end of the test.
    EXPECT_EQ(stored, k);
    const Own<EVP_PKEY> held(k);
    // Cleared from the store, the key still works for its holder.
    EXPECT_EQ(0, CMorvaneEx::ClearAllPrivateKeyAndCert());
    EXPECT_EQ(0u, storeSize());
    const Own<EVP_PKEY> reference = p7test::load_key("rsa_leaf");
    EXPECT_EQ(1, EVP_PKEY_eq(held.get(), reference.get()));
    // EVP_PKEY_eq compares public parts only. Signing shows that the private part has survived the
    // clearing as well.
    EXPECT_FALSE(p7test::rsa_sign(held.get(), str("still usable")).empty());

    // Both are reset so that the next call has to set them itself.
    owns = false;
    k = nullptr;
    // This key was never added, so there is no entry to share and the bytes are parsed. The caller
    // owns the result here too, and can treat both ways alike.
    ASSERT_EQ(0, m.getPrivateKey(other.data(), static_cast<int>(other.size()), &k, owns));
    const Own<EVP_PKEY> fresh(k);
    EXPECT_TRUE(owns);
    const Own<EVP_PKEY> otherRef = p7test::load_key("rsa_leaf2");
    EXPECT_EQ(1, EVP_PKEY_eq(fresh.get(), otherRef.get()));
}

TEST_F(KeyStore, GetPrivateKeyRefusesJunkAndSm2EntriesWithoutHoldingTheLock) {
    CMorvaneEx m;
    const Bytes junk = str("no key here");
    EVP_PKEY *k = nullptr;
    bool owns = false;
    EXPECT_EQ(static_cast<int>(0xA2A00505u), m.getPrivateKey(junk.data(), static_cast<int>(junk.size()), &k, owns));
    EXPECT_EQ(nullptr, k);
    EXPECT_FALSE(owns);
    // Takes the write lock: a lock left held would hang here.
    EXPECT_EQ(0, addKey(keyDer("rsa_leaf"), certDer("rsa_leaf")));

    const Bytes sm2 = keyDer("sm2_leaf");
    ASSERT_EQ(0, addKey(sm2, certDer("sm2_leaf")));
    // The entry is found, but an SM2 entry holds raw bytes and no EVP_PKEY to hand out. This is a
    // different exit from the junk key above, so the add that follows checks for a lock left held
    // on this path as well.
    EXPECT_EQ(static_cast<int>(0xA2A00031u), m.getPrivateKey(sm2.data(), static_cast<int>(sm2.size()), &k, owns));
    EXPECT_EQ(nullptr, k);
    EXPECT_EQ(0, addKey(keyDer("rsa_leaf2"), certDer("rsa_leaf2")));
    EXPECT_EQ(static_cast<int>(0xA2A0000Bu), m.getPrivateKey(nullptr, 1, &k, owns));
    EXPECT_EQ(static_cast<int>(0xA2A0000Cu), m.getPrivateKey(sm2.data(), 0, &k, owns));
    // The output pointer is checked before the key is used: one byte is no key, and still the code
    // for the missing pointer comes back.
    EXPECT_EQ(static_cast<int>(0xA2A00009u), m.getPrivateKey(sm2.data(), 1, nullptr, owns));
}

// ---- certificate, key and digest readers ----

TEST(MorvaneReaders, CertificateInEveryForm) {
    const Bytes der = certDer("sm2_leaf");
    Bytes pemCrlf;
    for (unsigned char ch : certPem("sm2_leaf")) {
        if (ch == '\n') pemCrlf.push_back('\r');
        pemCrlf.push_back(ch);
    }
    const struct {
        const char *name;
        Bytes in;
    } forms[] = {
        {"DER", der},
        {"PEM", certPem("sm2_leaf")},
        {"PEM with CR LF", pemCrlf},
        {"Base64, one line", base64(der)},
        {"Base64, 64-character lines", base64(der, true)},
    };
    const Own<X509> expected = p7test::load_cert("sm2_leaf");
    CMorvaneEx m;
    for (const auto &f : forms) {
        SCOPED_TRACE(f.name);
        X509 *x = nullptr;
        // ASSERT, because X509_cmp below would otherwise be given a null certificate.
        ASSERT_EQ(0, m.GetX509FromPublicKeyCert(f.in.data(), static_cast<int>(f.in.size()), &x));
        const Own<X509> got(x);
        EXPECT_EQ(0, X509_cmp(expected.get(), got.get()));
    }
}

TEST(MorvaneReaders, CertificateRefusals) {
    // d2i_X509 stops at the end of the structure and does not object to what follows. The extra
    // byte is noticed only if the reader compares the length consumed with the length given.
    Bytes trailing = certDer("rsa_leaf");
    trailing.push_back(0);
    Bytes cut = certDer("rsa_leaf");
    cut.resize(cut.size() - 1);
    const struct {
        const char *name;
        Bytes in;
    } junk[] = {
        {"text", str("certificate")},
        {"DER with a byte behind it", trailing},
        {"DER cut short", cut},
        {"Base64 of junk", base64(str("not a certificate, just text"))},
        {"PEM header only", str("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n")},
        {"a private key", keyPem("rsa_leaf")},
    };
    CMorvaneEx m;
    for (const auto &j : junk) {
        SCOPED_TRACE(j.name);
        // Starts as a non-null address that is no certificate and is never dereferenced. The null
        // check below then proves that the reader clears the output on failure.
        X509 *x = reinterpret_cast<X509 *>(&m);
        EXPECT_EQ(static_cast<int>(0xA2A0000Fu), m.GetX509FromPublicKeyCert(j.in.data(), static_cast<int>(j.in.size()), &x));
        EXPECT_EQ(nullptr, x);
    }
    X509 *x = nullptr;
    EXPECT_EQ(static_cast<int>(0xA2A0000Du), m.GetX509FromPublicKeyCert(nullptr, 10, &x));
    EXPECT_EQ(static_cast<int>(0xA2A0000Eu), m.GetX509FromPublicKeyCert(trailing.data(), 0, &x));
    EXPECT_EQ(static_cast<int>(0xA2A00009u), m.GetX509FromPublicKeyCert(trailing.data(), 10, nullptr));
}

TEST(MorvaneReaders, PrivateKeyAsPkcs8OrPkcs1) {
    const Own<EVP_PKEY> reference = p7test::load_key("rsa_leaf");
    unsigned char *pkcs1 = nullptr;
    // For an RSA key i2d_PrivateKey writes the traditional PKCS#1 form. Given a null pointer it
    // allocates the buffer, which has to go back through OPENSSL_free.
    const int pkcs1Len = i2d_PrivateKey(reference.get(), &pkcs1);
    ASSERT_GT(pkcs1Len, 0);
    const Bytes pkcs1Der(pkcs1, pkcs1 + pkcs1Len);
    OPENSSL_free(pkcs1);
    CMorvaneEx m;
    for (const Bytes &der : {keyDer("rsa_leaf"), pkcs1Der}) {
        EVP_PKEY *k = nullptr;
        ASSERT_EQ(0, m.ChangePrivateKey(der.data(), static_cast<int>(der.size()), &k));
        const Own<EVP_PKEY> got(k);
        EXPECT_EQ(1, EVP_PKEY_eq(reference.get(), got.get()));
    }
    Bytes trailing = keyDer("rsa_leaf");
    trailing.push_back(0);
    // The PEM key is refused here: this reader takes DER, unlike the certificate reader, which
    // accepts PEM and Base64 too.
    for (const Bytes &junk : {str("junk"), trailing, keyPem("rsa_leaf")}) {
        EVP_PKEY *k = nullptr;
        EXPECT_EQ(static_cast<int>(0xA2A00505u), m.ChangePrivateKey(junk.data(), static_cast<int>(junk.size()), &k));
        EXPECT_EQ(nullptr, k);
    }
}

TEST(MorvaneReaders, DigestAgreesWithOpenSsl) {
    const Bytes data = p7test::random_bytes(1000);
    // Names in mixed case show that the lookup ignores case.
    const struct {
        const char *name;
        const EVP_MD *md;
    } digests[] = {
        {"SM3", EVP_sm3()},   {"sm3", EVP_sm3()},         {"md5", EVP_md5()},       {"SHA1", EVP_sha1()},
        {"sha256", EVP_sha256()}, {"SHA384", EVP_sha384()}, {"SHA512", EVP_sha512()},
    };
    CMorvaneEx m;
    for (const auto &d : digests) {
        SCOPED_TRACE(d.name);
        Out out;
        ASSERT_EQ(0, m.Digest(d.name, data.data(), static_cast<int>(data.size()), &out.p, out.len));
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ASSERT_EQ(1, EVP_Digest(data.data(), data.size(), md, &n, d.md, nullptr));
        EXPECT_EQ(Bytes(md, md + n), out.bytes());
    }
    Out out;
    EXPECT_EQ(static_cast<int>(0xA2A0001Cu), m.Digest("NO-SUCH-DIGEST", data.data(), 10, &out.p, out.len));
    EXPECT_EQ(nullptr, out.p);
    // MD4 lives in OpenSSL's legacy provider, which the library does not load.
    EVP_MD *md4 = EVP_MD_fetch(nullptr, "MD4", nullptr);
    // The expected code follows from trying the fetch, so the test holds with and without the
    // legacy provider. A known name without an implementation has its own code, different from
    // that of an unknown name.
    EXPECT_EQ(md4 ? 0 : static_cast<int>(0xA2A00207u), m.Digest("MD4", data.data(), 10, &out.p, out.len));
    EVP_MD_free(md4);
    // When MD4 is available the call has filled the buffer. It is released and cleared before the
    // same Out is used again.
    std::free(out.p);
    out.p = nullptr;
    EXPECT_EQ(static_cast<int>(0xA2A0001Du), m.Digest(nullptr, data.data(), 10, &out.p, out.len));
    EXPECT_EQ(static_cast<int>(0xA2A00004u), m.Digest("SM3", nullptr, 10, &out.p, out.len));
    EXPECT_EQ(static_cast<int>(0xA2A00006u), m.Digest("SM3", data.data(), 0, &out.p, out.len));
    EXPECT_EQ(static_cast<int>(0xA2A00009u), m.Digest("SM3", data.data(), 10, nullptr, out.len));
    // 0xA00001 is 10485761, one more than 10 * 1024 * 1024. The buffer holds 1000 bytes, so the
    // length has to be refused before any data is read.
    EXPECT_EQ(static_cast<int>(0xA2A00007u), m.Digest("SM3", data.data(), 0xA00001, &out.p, out.len));
}

}  // namespace
