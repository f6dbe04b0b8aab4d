// Streams opened from two threads, an object each: handles stay unique in
// the process and each object's streams work on their own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "CMorvaneEx.h"

using namespace MorvaneEx;

namespace {

void work(std::vector<long long> &handles, int &failures) {
    CMorvaneEx m;
    const unsigned char key[16] = {9, 8, 7};
    const unsigned char data[3] = {'a', 'b', 'c'};
    for (int i = 0; i < 2000; ++i) {
        long long h = 0;
        unsigned char *out = nullptr;
        int len = 0;
        if (i % 2) {
            if (m.Base64Encode_Init(h) != 0 || m.Base64Encode_Update(h, data, 3, &out, len) != 0 || len != 4)
                ++failures;
            std::free(out);
            out = nullptr;
            if (m.Base64Encode_Final(h, &out, len) != 0 || len != 0) ++failures;
        } else {
            int padded = 0;
            if (m.SymmetricEncryption_Init(h, "SM4-ECB", key, 16, nullptr, 0, 3) != 0 ||
                m.SymmetricEncryption_Update(h, data, 3, &out, len, padded) != 0 || padded != 16)
                ++failures;
            std::free(out);
            out = nullptr;
            if (m.SymmetricEncryption_Final(h, &out, len) != 0 || len != 16) ++failures;
        }
        std::free(out);
        handles.push_back(h);
    }
    // Left open for the destructor.
    long long h = 0;
    if (m.SymmetricDecryption_Init(h, "aes-128-cbc", key, 16, key, 16, 32) != 0) ++failures;
    handles.push_back(h);
}

TEST(MorvaneThreads, TwoThreadsOpenStreamsWithUniqueHandles) {
    std::vector<long long> a, b;
    int fa = 0, fb = 0;
    std::thread ta(work, std::ref(a), std::ref(fa));
    std::thread tb(work, std::ref(b), std::ref(fb));
    ta.join();
    tb.join();
    EXPECT_EQ(0, fa);
    EXPECT_EQ(0, fb);
    std::set<long long> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(a.size() + b.size(), all.size());
    // Each thread's handles increase.
    for (const auto *v : {&a, &b})
        for (size_t i = 1; i < v->size(); ++i) EXPECT_LT((*v)[i - 1], (*v)[i]);
}

}  // namespace
