// Feature distances: the NEON kernels against their scalar reference bit
// for bit, worked values, the top-N rules and the entry points' refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ia_base_calDistance.h"
#include "ia_base_calDistance_internal.h"
#include "ia_log.h"
#include "log_capture.h"
#include "test_seed.h"

namespace {

using iatest::LogLines;

// Every field not set here is zero. The size is taken from sizeof, so it follows the struct; the
// refusal test below edits copies of it to 23 and 25 bytes, which must both be rejected.
IA_PLATFORM_ST platform24() {
    IA_PLATFORM_ST p{};
    p.bytes_size = sizeof(IA_PLATFORM_ST);
    p.platform = 6;
    return p;
}

// The log sink is process-wide: SetUp points it at the capture and TearDown hands it back to the
// default. GoogleTest builds a new fixture object for each test, so a change to platform in one
// test cannot reach another.
class Distance : public ::testing::Test {
  protected:
    void SetUp() override {
        setLogFunc(iatest::capture_sink);
        // Drops lines captured earlier, so a test that counts lines sees only its own.
        LogLines::get().take();
    }
    void TearDown() override { setLogFunc(nullptr); }
    // Empties the capture and discards the levels. A second call returns only what was logged
    // since the first, so keep the result when several checks need it.
    static std::vector<std::string> lines() {
        std::vector<std::string> v;
        for (auto &l : LogLines::get().take()) v.push_back(l.second);
        return v;
    }
    // Compares whole lines, trailing newline included; logged() is the one that matches a
    // substring.
    static bool has_line(const std::vector<std::string> &l, const std::string &line) {
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    // Consumes the captured lines even when nothing matches, so two calls in a row cannot examine
    // the same output.
    static bool logged(const std::string &text) {
        for (const auto &l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    IA_PLATFORM_ST platform = platform24();
};

// Normal-range values (NEON flushes subnormals): magnitudes 2^-8 .. 2^8,
// either sign.
std::vector<float> random_vector(std::mt19937 &gen, size_t n) {
    std::uniform_real_distribution<float> mant(1.0f, 2.0f);
    std::uniform_int_distribution<int> exp(-8, 7), sign(0, 1);
    std::vector<float> v(n);
    // A mantissa from 1 to 2 scaled by 2^-8 to 2^7 is never zero. Squares stay within 2^-16 to
    // 2^16, so even 512 of them sum to at most 2^25 and the product of two such sums, 2^50, is far
    // from overflow in single precision.
    for (float &x : v) x = std::ldexp(mant(gen), exp(gen)) * (sign(gen) ? -1.0f : 1.0f);
    return v;
}

// Comparing patterns is stricter than comparing floats: 0.0f and -0.0f differ here, and a NaN
// equals itself if its bits agree. memcpy reads the bits without breaking the aliasing rules.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

double cos_double(const float *a, const float *b, size_t n) {
    double aa = 0, ab = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        // Widening before the multiplication makes each product exact, as two 24-bit significands
        // need at most 48 of a double's 53 bits. Only the additions, the root and the division
        // round.
        aa += double(a[i]) * a[i];
        ab += double(a[i]) * b[i];
        bb += double(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

TEST_F(Distance, KernelsMatchTheScalarReferenceBitForBit) {
    std::mt19937 gen = testsupport::rng(1);
    const int rounds = testsupport::sweep_size(40);
    for (int r = 0; r < rounds; ++r) {
        // Lengths 1 and 3 are all tail, 4, 8, 16, 128 and 512 have no tail after groups of four,
        // and 5, 7, 31 and 257 have both parts.
        for (uint32_t len : {1u, 3u, 4u, 5u, 7u, 8u, 16u, 31u, 128u, 257u, 512u}) {
            const std::vector<float> a = random_vector(gen, len), b = random_vector(gen, len);
            ASSERT_EQ(bits(ia_feature::dot_ref(a.data(), b.data(), len)),
                      bits(ia_feature::dot_neon(a.data(), b.data(), len)))
                << "len " << len << ", round " << r;
            const ia_feature::Sums want = ia_feature::sums_ref(a.data(), b.data(), len);
            const ia_feature::Sums got = ia_feature::sums_neon(a.data(), b.data(), len);
            ASSERT_EQ(bits(want.aa), bits(got.aa)) << "len " << len;
            ASSERT_EQ(bits(want.ab), bits(got.ab)) << "len " << len;
            ASSERT_EQ(bits(want.bb), bits(got.bb)) << "len " << len;
            // The order of operations matters for equal bits: one single-precision root of the
            // product aa * bb, then one division. Multiplying two separate roots could round
            // differently.
            ASSERT_EQ(bits(want.ab / std::sqrt(want.aa * want.bb)),
                      bits(IA_getCosDistance_neon(a.data(), b.data(), len)))
                << "len " << len;
        }
    }
}

TEST_F(Distance, TheReferenceFoldsLanesOnceAndAddsTheTailAfter) {
    // Lanes l0..l3 = 2^24, 1, -2^24, 1: (l0 + l2) + (l1 + l3) = 2, where
    // (l0 + l1) + (l2 + l3) or a running sum give 1 (2^24 + 1 rounds to
    // 2^24). The tail's 3 comes after the fold.
    const float big = 16777216.0f;
    const float a[5] = {big, 1.0f, -big, 1.0f, 3.0f};
    // Multiplying by one is exact, so only the order of the additions decides the result.
    const float ones[5] = {1, 1, 1, 1, 1};
    // Adding the tail's 3 to lane 0 before the fold would give 6: 2^24 + 3 rounds to 2^24 + 4,
    // which leaves 4 once -2^24 cancels, plus 2 from the other lanes.
    EXPECT_EQ(5.0f, ia_feature::dot_ref(a, ones, 5));
    EXPECT_EQ(5.0f, ia_feature::dot_neon(a, ones, 5));
}

TEST_F(Distance, IdenticalAndOppositeVectors) {
    std::mt19937 gen = testsupport::rng(2);
    for (uint32_t len : {4u, 5u, 8u, 13u, 128u}) {
        const std::vector<float> a = random_vector(gen, len);
        std::vector<float> neg(a);
        for (float &x : neg) x = -x;
        // Exact equality is justified: all three sums come out as the same value s, and the root
        // of s * s rounds back to s. With the negated vector, ab is exactly -s, because rounding
        // to nearest is symmetric.
        EXPECT_EQ(1.0f, IA_getCosDistance_neon(a.data(), a.data(), len)) << "len " << len;
        EXPECT_EQ(-1.0f, IA_getCosDistance_neon(a.data(), neg.data(), len)) << "len " << len;
    }
    const float z[4] = {0, 0, 0, 0};
    // The zero vector gives 0 / 0. A null pointer yields NaN as well, since this function returns
    // the distance itself and has no status code.
    EXPECT_TRUE(std::isnan(IA_getCosDistance_neon(z, z, 4)));
    EXPECT_TRUE(std::isnan(IA_getCosDistance_neon(nullptr, z, 4)));
}

TEST_F(Distance, ARaggedLengthReadsOnlyItsElements) {
    // Exactly five floats on the heap: a read of a sixth is caught by ASan.
    std::unique_ptr<float[]> a(new float[5]{1, 2, 3, 4, 5}), b(new float[5]{5, 4, 3, 2, 1});
    // 1*5 + 2*4 + 3*3 + 4*2 + 5*1 = 35, and each vector's squares sum to 55, so the cosine is 35 /
    // 55.
    EXPECT_EQ(35.0f, ia_feature::dot_neon(a.get(), b.get(), 5));
    EXPECT_FLOAT_EQ(float(35.0 / 55.0), IA_getCosDistance_neon(a.get(), b.get(), 5));
    IA_FFE_TOPN_ST best{};
    // The top-N score is the plain dot product, 35, not the cosine. Callers who want cosines from
    // it must pass vectors of unit length.
    ASSERT_EQ(0, IA_getCosDistance_neon_topN(a.get(), b.get(), 5, 1, 1, &best));
    EXPECT_EQ(35.0f, best.f32Score);
    float d = 0;
    ASSERT_EQ(0, ia_base_calDistance(a.get(), b.get(), &d, 0, 1, 5, 1, &platform));
    EXPECT_FLOAT_EQ(float(35.0 / 55.0), d);
}

TEST_F(Distance, TablesHoldEveryQueryAgainstEveryGalleryVector) {
    std::mt19937 gen = testsupport::rng(3);
    const uint32_t len = 12, queries = 3, count = 5;
    const std::vector<float> q = random_vector(gen, len * queries), g = random_vector(gen, len * count);
    // One element more than the table needs, so that a write past its end changes the last -7.
    std::vector<float> cosines(queries * count + 1, -7.0f), dots(queries * count + 1, -7.0f);
    ASSERT_EQ(0, ia_base_calDistance(q.data(), g.data(), cosines.data(), 0, queries, len, count, &platform));
    ASSERT_EQ(0, ia_base_calDistanceNormalize(q.data(), g.data(), dots.data(), 0, queries, len, count, &platform));
    for (uint32_t i = 0; i < queries; ++i)
        for (uint32_t j = 0; j < count; ++j) {
            // Vectors lie back to back, len floats each, and the table has one row of count
            // entries per query: query 2 against gallery vector 3 is entry 2 * 5 + 3 = 13.
            const float *qi = &q[i * len], *gj = &g[j * len];
            EXPECT_NEAR(cos_double(qi, gj, len), cosines[i * count + j], 1e-5) << i << ", " << j;
            EXPECT_EQ(bits(ia_feature::dot_ref(qi, gj, len)), bits(dots[i * count + j])) << i << ", " << j;
        }
    EXPECT_EQ(-7.0f, cosines.back());
    EXPECT_EQ(-7.0f, dots.back());
}

TEST_F(Distance, AQueryCountOfZeroWritesNothing) {
    const float v[4] = {1, 2, 3, 4};
    float out = -7.0f;
    // Zero queries succeed without output, while a gallery count of zero is refused by these two
    // entry points, as the refusal test shows.
    EXPECT_EQ(0, ia_base_calDistance(v, v, &out, 0, 0, 4, 1, &platform));
    EXPECT_EQ(0, ia_base_calDistanceNormalize(v, v, &out, 0, 0, 4, 1, &platform));
    EXPECT_EQ(0, IA_getCosDistance_neonNormalize(v, v, 4, 0, 1, &out));
    EXPECT_EQ(0, IA_getCosDistance_neonNormalize(v, v, 4, 1, 0, &out));
    // With both counts zero even null buffers are accepted. KernelsRefuseMissingBuffers covers the
    // same pointers with counts of one, where they give -1.
    EXPECT_EQ(0, IA_getCosDistance_neonNormalize(nullptr, nullptr, 4, 0, 0, nullptr));
    EXPECT_EQ(-7.0f, out);
    EXPECT_TRUE(lines().empty());
}

TEST_F(Distance, TopNKeepsTheFirstStrictlyBestAboveZero) {
    // This query picks out the first element, so each gallery vector's score is exactly the number
    // listed in the table.
    const float q[4] = {1, 0, 0, 0};
    const struct {
        const char *name;
        std::vector<float> gallery;  // first element of each vector; the rest 0
        uint32_t index;
        float score;
    } cases[] = {
        {"all negative", {-1, -2, -0.5f}, 0, 0.0f},
        {"all zero", {0, 0}, 0, 0.0f},
        {"tie keeps the lower index", {0.25f, 0.75f, 0.5f, 0.75f}, 1, 0.75f},
        {"best last", {0.1f, 0.2f, 0.3f}, 2, 0.3f},
        {"empty gallery", {}, 0, 0.0f},
    };
    for (const auto &c : cases) {
        // The extra element keeps data() from being null for the empty gallery; a null gallery
        // pointer would be refused before the search.
        std::vector<float> g(c.gallery.size() * 4 + 1, 0.0f);
        for (size_t j = 0; j < c.gallery.size(); ++j) g[j * 4] = c.gallery[j];
        const uint32_t count = static_cast<uint32_t>(c.gallery.size());
        // Filled with values no case expects, to show that the result is written even without a
        // winner. Index 0 with score 0 then means no match, as a real match must score above zero.
        IA_FFE_TOPN_ST best{99, -9.0f};
        ASSERT_EQ(0, ia_base_calDistance_TopN(q, g.data(), count, 0, 4, 1, &platform, &best)) << c.name;
        EXPECT_EQ(c.index, best.u32Index) << c.name;
        EXPECT_EQ(c.score, best.f32Score) << c.name;
        IA_FFE_TOPN_ST kernel{99, -9.0f};
        // The kernel takes the length before the count, the entry point the count first. Both are
        // uint32_t, so swapped arguments would compile.
        ASSERT_EQ(0, IA_getCosDistance_neon_topN(q, g.data(), 4, count, 1, &kernel)) << c.name;
        EXPECT_EQ(best.u32Index, kernel.u32Index);
        EXPECT_EQ(best.f32Score, kernel.f32Score);
    }
}

TEST_F(Distance, TopNServesOnlyOne) {
    const float q[4] = {1, 0, 0, 0}, g[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    IA_FFE_TOPN_ST best{99, -9.0f};
    EXPECT_EQ(-1, IA_getCosDistance_neon_topN(q, g, 4, 2, 2, &best));
    // This check also empties the capture, so the two lines expected below belong to the next call
    // alone.
    EXPECT_TRUE(logged("IA_getCosDistance_neon_topN. param err\n"));
    // The entry point itself lets a top count of 3 through. The kernel refuses it and logs first,
    // then the entry point reports the returned -1, hence the order of the lines.
    EXPECT_EQ(-1, ia_base_calDistance_TopN(q, g, 2, 0, 4, 3, &platform, &best));
    const std::vector<std::string> l = lines();
    ASSERT_EQ(2u, l.size());
    EXPECT_EQ("IA_getCosDistance_neon_topN. param err\n", l[0]);
    EXPECT_EQ("IA_getCosDistance_topN err,ret:-1\n", l[1]);
    // A refused call leaves the caller's result untouched.
    EXPECT_EQ(99u, best.u32Index);
    EXPECT_EQ(-9.0f, best.f32Score);
}

TEST_F(Distance, EntryPointsRefuseBadArgumentsWithTheirDump) {
    const float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float out[4] = {-7, -7, -7, -7};
    IA_PLATFORM_ST p23 = platform, p25 = platform;
    // The size must match exactly: one byte fewer and one byte more are both refused.
    p23.bytes_size = 23;
    p25.bytes_size = 25;
    const struct {
        const char *name;
        const float *q, *g;
        float *d;
        int type;
        uint32_t len, count;
        const IA_PLATFORM_ST *pf;
        // The dump line that shows the bad argument; "(nil)" is how glibc prints a null pointer
        // with %p.
        const char *line;
    } cases[] = {
        {"null query", nullptr, v, out, 0, 4, 2, &platform, "pCurEigenvector = (nil).\n"},
        {"null gallery", v, nullptr, out, 0, 4, 2, &platform, "pEigenvectorGallery = (nil).\n"},
        {"null output", v, v, nullptr, 0, 4, 2, &platform, "pDistance = (nil).\n"},
        {"type 1", v, v, out, 1, 4, 2, &platform, "type = 1.\n"},
        {"len 0", v, v, out, 0, 0, 2, &platform, "len = 0.\n"},
        {"count 0", v, v, out, 0, 4, 0, &platform, "count = 0.\n"},
        {"no platform", v, v, out, 0, 4, 2, nullptr, "platform = (nil).\n"},
        {"platform 23 bytes", v, v, out, 0, 4, 2, &p23, "platform->bytes_size = 23.\n"},
        {"platform 25 bytes", v, v, out, 0, 4, 2, &p25, "platform->bytes_size = 25.\n"},
    };
    for (const auto &c : cases) {
        // Both entry points have the same signature and dump format, so one table serves them.
        // Each row spoils a single argument, which ties the refusal to that argument.
        for (auto fn : {ia_base_calDistance, ia_base_calDistanceNormalize}) {
            EXPECT_EQ(-1, fn(c.q, c.g, c.d, c.type, 1, c.len, c.count, c.pf)) << c.name;
            const std::vector<std::string> l = lines();
            // Must stay an ASSERT, since l[0] and l[1] are read next. The dump is a heading, a
            // rule, the arguments and a closing rule identical to the first.
            ASSERT_GE(l.size(), 10u) << c.name;
            EXPECT_NE(std::string::npos, l[0].find("] param is error.\n")) << c.name;
            EXPECT_EQ("#######################################################################.\n", l[1]);
            EXPECT_EQ(l[1], l.back());
            EXPECT_TRUE(has_line(l, c.line)) << c.name;
        }
    }
    EXPECT_EQ(-7.0f, out[0]);
    IA_FFE_TOPN_ST best{99, -9.0f};
    const struct {
        const char *name;
        const float *q, *g;
        IA_FFE_TOPN_ST *r;
        int type;
        uint32_t len, topN;
        const IA_PLATFORM_ST *pf;
        const char *line;
    } top[] = {
        {"null query", nullptr, v, &best, 0, 4, 1, &platform, "pCurEigenvector = (nil).\n"},
        {"null gallery", v, nullptr, &best, 0, 4, 1, &platform, "pBaseLibAddr = (nil).\n"},
        {"null result", v, v, nullptr, 0, 4, 1, &platform, "pstFfeTopN = (nil).\n"},
        {"type 2", v, v, &best, 2, 4, 1, &platform, "type = 2.\n"},
        {"len 0", v, v, &best, 0, 0, 1, &platform, "len = 0.\n"},
        {"top 0", v, v, &best, 0, 4, 0, &platform, "u32TopN = 0.\n"},
        {"platform 23 bytes", v, v, &best, 0, 4, 1, &p23, "platform->bytes_size = 23.\n"},
    };
    for (const auto &c : top) {
        // The gallery count is fixed at 2 and is not among the refused arguments: the top-N entry
        // point accepts an empty gallery.
        EXPECT_EQ(-1, ia_base_calDistance_TopN(c.q, c.g, 2, c.type, c.len, c.topN, c.pf, c.r)) << c.name;
        EXPECT_TRUE(has_line(lines(), c.line)) << c.name;
    }
    EXPECT_EQ(99u, best.u32Index);
}

TEST_F(Distance, KernelsRefuseMissingBuffers) {
    const float v[4] = {1, 2, 3, 4};
    float out = -7.0f;
    // Direct calls bypass the entry points' argument checks, so the kernels have to test the
    // pointers themselves.
    EXPECT_EQ(-1, IA_getCosDistance_neonNormalize(nullptr, v, 4, 1, 1, &out));
    EXPECT_EQ(-1, IA_getCosDistance_neonNormalize(v, v, 4, 1, 1, nullptr));
    IA_FFE_TOPN_ST best{99, -9.0f};
    EXPECT_EQ(-1, IA_getCosDistance_neon_topN(v, nullptr, 4, 1, 1, &best));
    EXPECT_EQ(-1, IA_getCosDistance_neon_topN(v, v, 4, 1, 1, nullptr));
    EXPECT_EQ(-7.0f, out);
    EXPECT_EQ(99u, best.u32Index);
}

TEST_F(Distance, NormalisationIsAFusedSumInElementOrder) {
    std::mt19937 gen = testsupport::rng(4);
    for (uint32_t n : {1u, 3u, 4u, 9u, 100u}) {
        std::vector<float> v = random_vector(gen, n), want(v);
        float s = 0.0f;
        // fmaf rounds once per step. A separate multiply and add, or sums kept in four lanes,
        // could change the last bit and fail the comparison below.
        for (float x : want) s = std::fmaf(x, x, s);
        // Each element is divided by the root; multiplying by a reciprocal would round twice.
        for (float &x : want) x /= std::sqrt(s);
        ia_base_featureNormalize(v.data(), n);
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(bits(want[i]), bits(v[i])) << "n " << n << ", i " << i;
        // Checks the length in double precision, independently of the reference loop, which could
        // share a mistake with the library.
        double norm = 0;
        for (float x : v) norm += double(x) * x;
        EXPECT_NEAR(1.0, norm, 1e-5);
    }
    float v[2] = {3, 4};
    // Length zero and a null vector are both ignored without a status. The last call then scales
    // by sqrt(9 + 16) = 5, giving 0.6 and 0.8.
    ia_base_featureNormalize(v, 0);
    EXPECT_EQ(3.0f, v[0]);
    ia_base_featureNormalize(nullptr, 2);
    ia_base_featureNormalize(v, 2);
    EXPECT_FLOAT_EQ(0.6f, v[0]);
    EXPECT_FLOAT_EQ(0.8f, v[1]);
}

}  // namespace
