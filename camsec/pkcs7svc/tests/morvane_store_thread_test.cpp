// The key store under threads: readers take keys and sign while another
// thread clears the store and adds the keys again. Every key handed out
// stays usable until its holder frees it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CMorvaneEx.h"
#include "morvane_pki_util.h"

namespace {

using namespace MorvaneEx;
using namespace morvane_pki;
using p7test::Own;

// Three readers each take the key, wait for the store to be cleared, and then sign with the key
// they still hold, while a fourth thread clears and refills the store until the readers are done.
// Threads only count failures; the totals are checked after all have been joined, which also keeps
// the captured locals alive long enough.
TEST(MorvaneStoreThreads, KeysStayUsableWhileTheStoreIsClearedAndRefilled) {
    ASSERT_EQ(0, CMorvaneEx::Init());
    const Bytes key = keyDer("rsa_leaf"), cert = certDer("rsa_leaf");
    const Bytes sm2Key = keyDer("sm2_leaf"), sm2Cert = certDer("sm2_leaf");
    // Loaded from the file and never put into the store, so verification does not depend on what
    // the clearer does.
    const Own<EVP_PKEY> reference = p7test::load_key("rsa_leaf");
    ASSERT_EQ(0, CMorvaneEx::SetPrivateKeyAndCert(true, key.data(), static_cast<int>(key.size()), cert.data(),
                                                  static_cast<int>(cert.size())));

    constexpr int kReaders = 3;
    constexpr int kRounds = 12;
    std::atomic<int> clears{0};
    std::atomic<int> readersDone{0};
    std::atomic<int> failures{0};
    const Bytes data = str("signed under a busy store");

    auto reader = [&]() {
        CMorvaneEx m;
        for (int i = 0; i < kRounds; ++i) {
            EVP_PKEY *k = nullptr;
            bool owns = false;
            // Without ownership the key must not be freed here, so that counts as a failure too.
            // The round is still used up, so the reader finishes and the clearer can stop.
            if (m.getPrivateKey(key.data(), static_cast<int>(key.size()), &k, owns) != 0 || !owns) {
                ++failures;
                continue;
            }
            const Own<EVP_PKEY> held(k);
            // Hold the key across at least one clear, then use it.
            const int seen = clears.load();
            // The limit keeps a reader from hanging if the clearer makes no progress; the round
            // then goes on without a clear.
            for (int spin = 0; clears.load() == seen && spin < 200000; ++spin) std::this_thread::yield();
            if (p7test::rsa_verify(reference.get(), data, p7test::rsa_sign(held.get(), data)) != true) ++failures;
            // The one-shot signer takes its key from the store the same way.
            unsigned char *sig = nullptr;
            int sigLen = 0;
            // This may fall between a clear and the refill, and must succeed then as well.
            if (m.P1Sign(key.data(), static_cast<int>(key.size()), cert.data(), static_cast<int>(cert.size()),
                         "SHA256", data.data(), static_cast<int>(data.size()), 0, &sig, sigLen) != 0)
                ++failures;
            std::free(sig);
        }
        ++readersDone;
    };
    auto clearer = [&]() {
        while (readersDone.load() < kReaders) {
            if (CMorvaneEx::ClearAllPrivateKeyAndCert() != 0) ++failures;
            // Counted after the clear has returned and before the refill, so waiting readers are
            // released while the store may still be empty.
            ++clears;
            if (CMorvaneEx::SetPrivateKeyAndCert(true, key.data(), static_cast<int>(key.size()), cert.data(),
                                                 static_cast<int>(cert.size())) != 0 ||
                CMorvaneEx::SetPrivateKeyAndCert(false, sm2Key.data(), static_cast<int>(sm2Key.size()), sm2Cert.data(),
                                                 static_cast<int>(sm2Cert.size())) != 0)
                ++failures;
            std::this_thread::yield();
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) threads.emplace_back(reader);
    threads.emplace_back(clearer);
    for (auto &t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    // Without a single clear the readers would have proved nothing.
    EXPECT_GT(clears.load(), 0);
    EXPECT_EQ(0, CMorvaneEx::Final());
}

}  // namespace
