// The shared SM2 curve used from several threads at once, from its first use
// on: every test here runs in a process of its own (one test per ctest
// case), so the threads race to build the curve.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "libsm.h"
#include "sm2_test_util.h"
#include "sm_wrapper.h"

namespace {

using namespace sm2test;

constexpr int kThreads = 8;
constexpr int kRounds = 3;

TEST(Sm2SharedCurve, ThreadsBuildAndUseItAtOnce) {
    // Keys from OpenSSL, so that nothing here touches our curve before the
    // threads start.
    std::vector<Bytes> privs, pubs;
    for (int i = 0; i < kThreads; ++i) {
        Own<EVP_PKEY> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        ASSERT_TRUE(pkey);
        privs.push_back(openssl_priv(pkey.get()));
        Own<EC_GROUP> g(EC_GROUP_new_by_curve_name(NID_sm2));
        Own<BIGNUM> d(BN_bin2bn(privs.back().data(), 32, nullptr));
        pubs.push_back(mul_g(g.get(), d.get()));
    }
    std::atomic<int> ready{0}, failures{0};
    auto worker = [&](int id) {
        const Bytes &priv = privs[static_cast<size_t>(id)], &pub = pubs[static_cast<size_t>(id)];
        const Bytes msg = bytes("message of thread " + std::to_string(id));
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
            Own<EC_GROUP> ours(get_sm2_group_256()), theirs(EC_GROUP_new_by_curve_name(NID_sm2));
            bool ok = ours && EC_GROUP_cmp(ours.get(), theirs.get(), nullptr) == 0;

            EVP_SM2_CTX *ctx = EVP_SM2_CTX_new();
            unsigned char sig[SM2_MAX_SIG_DER_LEN];
            int siglen = 0;
            ok = ok && ctx && EVP_SM2DoSignInit(ctx, pub.data(), 65, priv.data(), 32) == 0 &&
                 EVP_SM2DoSignUpdate(ctx, msg.data(), static_cast<int>(msg.size())) == 0 &&
                 EVP_SM2DoSignFinal(ctx, sig, &siglen) == 0 &&
                 EVP_SM2DoVerify(ctx, pub.data(), 65, msg.data(), static_cast<int>(msg.size()), sig, &siglen) == 0;
            EVP_SM2_CTX_free(ctx);

            unsigned char *ct = nullptr, *plain = nullptr;
            int ctlen = 0, plainlen = 0;
            ok = ok && EVP_SM2DoEncrypt(pub.data(), 65, msg.data(), static_cast<int>(msg.size()), &ct, &ctlen) == 0 &&
                 EVP_SM2DoDecrypt(priv.data(), 32, ct, ctlen, &plain, &plainlen) == 0 &&
                 Bytes(plain, plain + plainlen) == msg;
            std::free(ct);
            std::free(plain);
            if (!ok) failures.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (auto &t : threads) t.join();
    EXPECT_EQ(0, failures.load());
}

}  // namespace
