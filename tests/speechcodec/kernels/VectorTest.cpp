// The vector kernels: the search and the dense layer in each form's own
// order of summation (bit for bit, from the order tables), the codec's
// search geometry against a double reference, the arg-max rule's edge table,
// fetch and accumulate bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "speechcodec/kernels/CnnHarness.h"

namespace {

using namespace cnn_test;

// The dot products in the orders the two forms keep (v: the term i value).
template <class V>
float PortableSearchDot(int32_t n, V v) {
    float p[4] = {0, 0, 0, 0};
    const int32_t n4 = n - n % 4;
    for (int32_t i = 0; i < n4; ++i) p[i % 4] = p[i % 4] + v(i);
    float d = (p[0] + p[2]) + (p[1] + p[3]);
    for (int32_t i = n4; i < n; ++i) d = d + v(i);
    return d;
}
template <class V>
float PortableDenseDot(int32_t n, V v) {
    float d = 0.0f;
    if (n <= 7) {
        for (int32_t i = 0; i < n; ++i) d = d + v(i);
        return d;
    }
    float p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t n8 = n - n % 8;
    for (int32_t i = 0; i < n8; ++i) p[i % 8] = p[i % 8] + v(i);
    float q[4];
    for (int r = 0; r < 4; ++r) q[r] = p[r] + p[r + 4];
    d = (q[0] + q[2]) + (q[1] + q[3]);
    for (int32_t i = n8; i < n; ++i) d = d + v(i);
    return d;
}
// w(i), x(i): the two factors of term i.
template <class A, class B>
float TwinDot(int32_t n, A w, B x, bool dense) {
    float d = 0.0f;
    int32_t i = 0;
    if (!dense || n >= 32) {
        float a[4][8] = {};
        const int32_t chunks = n / 32;
        for (int32_t c = 0; c < chunks; ++c)
            for (int q = 0; q < 4; ++q)
                for (int l = 0; l < 8; ++l) {
                    const int32_t j = 32 * c + 8 * q + l;
                    a[q][l] = std::fmaf(w(j), x(j), a[q][l]);
                }
        float v[8], s[4];
        for (int l = 0; l < 8; ++l) v[l] = ((a[0][l] + a[1][l]) + a[2][l]) + a[3][l];
        for (int l = 0; l < 4; ++l) s[l] = v[l] + v[l + 4];
        d = (s[0] + s[2]) + (s[1] + s[3]);
        i = 32 * chunks;
    }
    for (; i < n; ++i) d = std::fmaf(w(i), x(i), d);
    return d;
}

struct Codebook {
    int32_t dim, entries;
    std::vector<int16_t> cb;
    std::vector<float> scale, norm, x;
    Codebook(int32_t d, int32_t e, uint32_t seed) : dim(d), entries(e), cb(size_t(d) * e), scale(e), norm(e), x(d) {
        Rng rng(seed);
        for (auto& v : cb) v = int16_t(rng.Int(-32768, 32767));
        for (int32_t j = 0; j < e; ++j) {
            scale[j] = rng.Uniform(0.5f, 1.5f) * 3e-5f;
            double n = 0;
            for (int32_t i = 0; i < d; ++i) n += std::pow(double(scale[j]) * cb[size_t(j) * d + i], 2);
            norm[j] = float(n);
        }
        for (auto& v : x) v = rng.Uniform();
    }
    float Search(const cnn_kernel_set& k, std::vector<float>& scratch) const {
        float index = -7.0f;
        k.vq_search(&index, x.data(), cb.data(), scale.data(), norm.data(), dim, entries, scratch.data(), 2.0f);
        return index;
    }
};

int32_t ArgMax(const std::vector<float>& s, int32_t n) {
    int32_t at = 0;
    for (int32_t j = 1; j < n; ++j)
        if (s[j] > s[at]) at = j;
    return at;
}

// Each form's scores in its own order, bit for bit; the scores against the
// exact distance identity; each form's index the sequential arg-max of its
// own scores and, with a clear winner, the nearest codeword.
TEST(CnnVqSearch, CodecGeometryInEachFormsOrder) {
    for (int32_t dim : {320, 45}) {
        SCOPED_TRACE(dim);
        const Codebook c(dim, dim == 320 ? 1024 : 37, 5);
        std::vector<float> sp(c.entries + 1, GuardValue()), sa(c.entries + 1, GuardValue());
        const float ip = c.Search(cnn_kernels_portable, sp), ia = c.Search(Twin(), sa);
        EXPECT_TRUE(SameBits(sp[c.entries], GuardValue()));
        EXPECT_TRUE(SameBits(sa[c.entries], GuardValue()));
        double bestRef = -1e300;
        int32_t atRef = 0;
        double secondRef = -1e300;
        for (int32_t j = 0; j < c.entries; ++j) {
            const int16_t* w = c.cb.data() + size_t(j) * dim;
            auto v = [&](int32_t i) { return float(w[i]) * c.x[i]; };
            const float dp = PortableSearchDot(dim, v);
            ASSERT_TRUE(SameBits(sp[j], ((dp * 2.0f) * c.scale[j]) - c.norm[j])) << j;
            if (Twin().avx2) {
                const float da = TwinDot(dim, [&](int32_t i) { return float(w[i]); }, [&](int32_t i) { return c.x[i]; },
                                         false);
                ASSERT_TRUE(SameBits(sa[j], std::fmaf(c.scale[j], 2.0f * da, -c.norm[j]))) << j;
            }
            Acc a;
            for (int32_t i = 0; i < dim; ++i) a.Add(w[i], c.x[i]);
            const double ref = 2.0 * a.v * c.scale[j] - c.norm[j];
            const double tol = 8 * std::ldexp(2.0 * a.m * c.scale[j], -24) + std::ldexp(c.norm[j], -22);
            ASSERT_NEAR(sp[j], ref, tol) << j;
            ASSERT_NEAR(sa[j], ref, tol) << j;
            if (ref > bestRef) {
                secondRef = bestRef;
                bestRef = ref;
                atRef = j;
            } else if (ref > secondRef) {
                secondRef = ref;
            }
        }
        EXPECT_EQ(ip, float(ArgMax(sp, c.entries)));
        EXPECT_EQ(ia, float(ArgMax(sa, c.entries)));
        if (bestRef - secondRef > 1e-3) {
            EXPECT_EQ(ip, float(atRef));
            EXPECT_EQ(ia, float(atRef));
        }
    }
}

// The arg-max rule: ties to the lowest index, NaN never replaces the best.
TEST(CnnVqSearch, ArgMaxEdgeTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* what;
        int32_t dim, entries;
        std::vector<float> norm;  // scores = -norm when x is zero or dim = 0
        float want;
    };
    std::vector<float> tie(1024, 5.0f);
    tie[17] = tie[900] = 1.0f;
    std::vector<float> nanMid = {3.0f, 2.0f, nan, 1.0f, nan};
    std::vector<float> nanFirst = {nan, 1.0f, 0.0f};
    const Row rows[] = {
        {"all equal", 8, 6, std::vector<float>(6, 2.0f), 0.0f},
        {"best shared by 17 and 900", 8, 1024, tie, 17.0f},
        {"one entry", 8, 1, {9.0f}, 0.0f},
        {"dim 0: smallest norm, lowest index", 0, 5, {4.0f, 1.0f, 3.0f, 1.0f, 2.0f}, 1.0f},
        {"NaN in the middle loses, later greater wins", 0, 5, nanMid, 3.0f},
        {"NaN first is never replaced", 0, 3, nanFirst, 0.0f},
        {"no entries", 8, 0, {}, 0.0f},
    };
    for (const Row& r : rows) {
        const int32_t n = int32_t(r.norm.size());
        std::vector<int16_t> cb(size_t(std::max(r.dim, 1)) * std::max(n, 1), 1234);
        std::vector<float> x(std::max(r.dim, 1), 0.0f), scale(std::max(n, 1), 1.0f);
        for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
            std::vector<float> s(std::max(n, 1), GuardValue());
            float index = -1.0f;
            k->vq_search(&index, x.data(), cb.data(), scale.data(), r.norm.data(), r.dim, r.entries, s.data(), 2.0f);
            EXPECT_EQ(index, r.want) << r.what;
            if (r.entries == 0) {
                EXPECT_TRUE(SameBits(s[0], GuardValue())) << r.what;
            }
        }
    }
}

// The set's nearest-codeword search (the twins' pass over the high bytes,
// then exact scores of the contenders) gives the index of the full search on
// every table: random
// books, a clear winner, duplicated and one-step-apart winners (ties and
// near-ties the bounds must not cut), odd sizes, and the inputs that must
// fall back to the full search (zero, NaN, huge, subnormal x; a NaN or
// infinite norm; factor 0). Contender scores are the full search's bits,
// the other scratch entries untouched.
TEST(CnnVqSearch, NearestGivesTheFullSearchIndex) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        int32_t dim, entries;
        uint32_t seed;
        std::function<void(Codebook&)> edit;
        float factor;
    };
    // x near scale_j times codeword j: a clear winner j.
    auto near = [](int32_t j, float noise) {
        return [j, noise](Codebook& c) {
            Rng rng(77);
            for (int32_t i = 0; i < c.dim; ++i)
                c.x[i] = c.scale[j] * c.cb[size_t(j) * c.dim + i] + noise * rng.Uniform();
        };
    };
    auto copy = [](int32_t from, int32_t to, int32_t nudge) {
        return [=](Codebook& c) {
            for (int32_t i = 0; i < c.dim; ++i) c.cb[size_t(to) * c.dim + i] = c.cb[size_t(from) * c.dim + i];
            c.scale[to] = c.scale[from];
            c.norm[to] = c.norm[from];
            int16_t& v = c.cb[size_t(to) * c.dim + 3];
            v = int16_t(v + (v < 0 ? nudge : -nudge));
        };
    };
    auto chain = [](std::function<void(Codebook&)> a, std::function<void(Codebook&)> b) {
        return [=](Codebook& c) { a(c), b(c); };
    };
    // Codeword 401 beats 400 although its high bytes score lower: 400 has
    // low bytes 0; 401 adds 255 wherever x > 0 but steps one below 400 (a
    // high byte down) at one such component. Only the low bytes' share of
    // the bound keeps 401.
    auto rival = [](Codebook& c) {
        int16_t* w = c.cb.data() + size_t(400) * c.dim;
        int16_t* r = c.cb.data() + size_t(401) * c.dim;
        for (int32_t i = 0; i < c.dim; ++i) w[i] = int16_t(w[i] & ~255);
        c.scale[401] = c.scale[400];
        for (int32_t i = 0; i < c.dim; ++i) c.x[i] = c.scale[400] * w[i];
        double n = 0;
        for (int32_t i = 0; i < c.dim; ++i) n += std::pow(double(c.scale[400]) * w[i], 2);
        c.norm[400] = c.norm[401] = float(n);
        bool stepped = false;
        for (int32_t i = 0; i < c.dim; ++i) {
            r[i] = w[i];
            if (c.x[i] <= 0) continue;
            if (!stepped && w[i] > 256) r[i] = int16_t(w[i] - 1), stepped = true;
            else r[i] = int16_t(w[i] + 255);
        }
    };
    const Row rows[] = {
        {"random book and x", 320, 1024, 1, nullptr, 2.0f},
        {"a rival with lower high bytes", 320, 1024, 20, rival, 2.0f},
        {"a rival, components past the last whole vector", 333, 1024, 22, rival, 2.0f},
        {"random, another seed", 320, 1024, 2, nullptr, 2.0f},
        {"clear winner 613", 320, 1024, 3, near(613, 0.01f), 2.0f},
        {"winner 200 duplicated at 901: lowest index", 320, 1024, 4, chain(copy(200, 901, 0), near(200, 0.0f)), 2.0f},
        {"duplicate at 50 of winner 700", 320, 1024, 5, chain(copy(700, 50, 0), near(700, 0.001f)), 2.0f},
        {"winner and a one-step neighbour", 320, 1024, 6, chain(copy(300, 301, 1), near(300, 0.0f)), 2.0f},
        {"neighbour first", 320, 1024, 7, chain(copy(300, 299, 1), near(300, 0.0f)), 2.0f},
        {"odd sizes", 45, 37, 8, nullptr, 2.0f},
        {"a rival, five whole vectors (pairs and a lone one)", 160, 1024, 23, rival, 2.0f},
        {"three whole vectors and a tail", 100, 64, 24, near(40, 0.01f), 2.0f},
        {"odd sizes, clear winner", 45, 37, 9, near(36, 0.0f), 2.0f},
        {"dim below 16, entries below 4", 7, 3, 10, nullptr, 2.0f},
        {"zero x", 320, 1024, 11, [](Codebook& c) { std::fill(c.x.begin(), c.x.end(), 0.0f); }, 2.0f},
        {"one non-zero component", 320, 1024, 12, [](Codebook& c) { std::fill(c.x.begin(), c.x.end(), 0.0f), c.x[9] = 1e-3f; }, 2.0f},
        {"NaN in x", 320, 1024, 13, [=](Codebook& c) { c.x[100] = nan; }, 2.0f},
        {"huge x", 320, 1024, 14, [](Codebook& c) { for (float& v : c.x) v *= 1e30f; }, 2.0f},
        {"dot products beyond float range, scores within", 320, 1024, 21, [](Codebook& c) { for (float& v : c.x) v *= 1e35f; for (float& v : c.scale) v *= 1e-40f; }, 2.0f},
        {"subnormal x", 320, 1024, 15, [](Codebook& c) { for (float& v : c.x) v *= 1e-40f; }, 2.0f},
        {"NaN norm", 320, 1024, 16, [=](Codebook& c) { c.norm[500] = nan; }, 2.0f},
        {"infinite norm first", 320, 1024, 17, [=](Codebook& c) { c.norm[0] = -inf; }, 2.0f},
        {"negative scales", 320, 1024, 18, [](Codebook& c) { for (float& v : c.scale) v = -v; }, 2.0f},
        {"factor 0: smallest norm", 320, 1024, 19, nullptr, 0.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Codebook c(r.dim, r.entries, r.seed);
        if (r.edit) r.edit(c);
        std::vector<float> full(size_t(r.entries) + 1, GuardValue()), bounded(size_t(r.entries) + 1, GuardValue());
        // The high bytes: the arithmetic shift, independently.
        for (int16_t v : {int16_t(-32768), int16_t(-257), int16_t(-256), int16_t(-1), int16_t(0), int16_t(255),
                          int16_t(256), int16_t(32767)}) {
            int8_t h = 0;
            cnn_vq_high_bytes(&h, &v, 1);
            ASSERT_EQ(int(h), int(std::floor(v / 256.0))) << v;
        }
        float want = -1.0f, got = -2.0f;
        Twin().vq_search(&want, c.x.data(), c.cb.data(), c.scale.data(), c.norm.data(), r.dim, r.entries, full.data(),
                         r.factor);
        std::vector<int8_t> high(c.cb.size());
        cnn_vq_high_bytes(high.data(), c.cb.data(), int64_t(high.size()));
        Twin().vq_nearest(&got, c.x.data(), c.cb.data(), high.data(), c.scale.data(), c.norm.data(), r.dim,
                          r.entries, bounded.data(), r.factor);
        EXPECT_EQ(got, want);
        EXPECT_TRUE(SameBits(bounded[size_t(r.entries)], GuardValue()));
        const size_t w = size_t(want);
        EXPECT_TRUE(SameBits(bounded[w], full[w])) << "the winner's score is the full search's";
        for (int32_t j = 0; j < r.entries; ++j)
            ASSERT_TRUE(SameBits(bounded[size_t(j)], full[size_t(j)]) || SameBits(bounded[size_t(j)], GuardValue()))
                << j << ": a contender's exact score or untouched";
    }
}

// Contenders laid out so that group g of four codewords holds them at the
// set bits of g (every pattern of four), the rest random: the exact copy of
// x's codeword at any one contender slot, or at every slot of one group (a
// tie, lowest index first), is the bounded search's answer as it is the
// full search's, so no pattern may drop, misplace or reorder a contender.
TEST(CnnVqSearch, EveryPatternOfContendersInAGroup) {
    constexpr int32_t kDim = 320, kEntries = 64;
    Codebook c(kDim, kEntries, 41);
    const Codebook other(kDim, 1, 42);
    const std::vector<int16_t> c0 = other.cb;  // in no row of c
    const float s0 = c.scale[0];
    for (int32_t i = 0; i < kDim; ++i) c.x[i] = s0 * c0[size_t(i)];
    std::vector<int32_t> slots;
    for (int32_t j = 0; j < kEntries; ++j)
        if ((j / 4) >> (j % 4) & 1) slots.push_back(j);
    auto set_row = [&](int32_t j, int32_t step) {  // c0, one component stepped down in score
        for (int32_t i = 0; i < kDim; ++i) c.cb[size_t(j) * kDim + i] = c0[size_t(i)];
        int16_t& v = c.cb[size_t(j) * kDim + size_t(j % kDim)];
        v = int16_t(v > 0 ? v - step : v + step);
        c.scale[j] = s0;
        double n = 0;
        for (int32_t i = 0; i < kDim; ++i) n += std::pow(double(s0) * c.cb[size_t(j) * kDim + i], 2);
        c.norm[j] = float(n);
    };
    std::vector<int8_t> high(c.cb.size());
    auto check = [&](int32_t expect) {
        std::vector<float> full(kEntries, GuardValue()), bounded(kEntries, GuardValue());
        float want = -1.0f, got = -2.0f;
        Twin().vq_search(&want, c.x.data(), c.cb.data(), c.scale.data(), c.norm.data(), kDim, kEntries, full.data(),
                         2.0f);
        cnn_vq_high_bytes(high.data(), c.cb.data(), int64_t(high.size()));
        Twin().vq_nearest(&got, c.x.data(), c.cb.data(), high.data(), c.scale.data(), c.norm.data(), kDim, kEntries,
                          bounded.data(), 2.0f);
        ASSERT_EQ(want, float(expect)) << "the layout gives the winner";
        ASSERT_EQ(got, want);
        for (int32_t j = 0; j < kEntries; ++j)
            ASSERT_TRUE(SameBits(bounded[size_t(j)], full[size_t(j)]) || SameBits(bounded[size_t(j)], GuardValue()))
                << j;
    };
    auto contenders = [&] {
        for (size_t n = 0; n < slots.size(); ++n) set_row(slots[n], 1000 + 37 * int32_t(n));
    };
    for (int32_t p : slots) {
        SCOPED_TRACE(::testing::Message() << "winner " << p);
        contenders();
        set_row(p, 0);
        check(p);
    }
    for (int32_t g = 3; g < 16; ++g) {
        if (__builtin_popcount(unsigned(g)) < 2) continue;
        SCOPED_TRACE(::testing::Message() << "tie in group " << g);
        contenders();
        for (int32_t b = 0; b < 4; ++b)
            if (g >> b & 1) set_row(4 * g + b, 0);
        check(4 * g + __builtin_ctz(unsigned(g)));
    }
}

// The search over the leading components of longer rows whose tail is zero:
// in each form the index and the scores of that form's search over the
// whole rows, bit for bit, whatever finite values x holds past them (huge,
// negative zero, subnormal); scores the bounds skipped stay untouched.
TEST(CnnVqSearch, LeadingComponentsOfZeroTailRowsAreTheWholeRowSearch) {
    constexpr int32_t kStride = 320, kDim = 160, kEntries = 1024;
    struct Row {
        const char* what;
        uint32_t seed;
        std::function<void(Codebook&)> edit;
    };
    const Row rows[] = {
        {"random tail", 31, nullptr},
        {"huge tail", 32, [](Codebook& c) { for (int32_t i = kDim; i < kStride; ++i) c.x[i] *= 1e37f; }},
        {"negative zeros and subnormals past the head", 33,
         [](Codebook& c) { for (int32_t i = kDim; i < kStride; ++i) c.x[i] = (i & 1) ? -0.0f : 1e-42f; }},
        {"a winner close to its neighbour", 34,
         [](Codebook& c) {
             for (int32_t i = 0; i < kDim; ++i) {
                 c.x[i] = c.scale[500] * c.cb[size_t(500) * kStride + i];
                 c.cb[size_t(501) * kStride + i] = int16_t(c.cb[size_t(500) * kStride + i] / 2 * 2);
             }
         }},
    };
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (k->avx2 ? " (twin)" : " (portable)"));
            Codebook c(kStride, kEntries, r.seed);
            for (int32_t j = 0; j < kEntries; ++j)
                for (int32_t i = kDim; i < kStride; ++i) c.cb[size_t(j) * kStride + i] = 0;
            if (r.edit) r.edit(c);
            std::vector<int8_t> high(size_t(kDim) * kEntries);  // the leading components, kDim a row
            for (int32_t j = 0; j < kEntries; ++j)
                cnn_vq_high_bytes(high.data() + size_t(j) * kDim, c.cb.data() + size_t(j) * kStride, kDim);
            std::vector<float> whole(kEntries, GuardValue()), lead(kEntries, GuardValue());
            const float want = c.Search(*k, whole);
            const int8_t* const tables[] = {nullptr, high.data()};
            for (const int8_t* h : tables) {
                std::fill(lead.begin(), lead.end(), GuardValue());
                float got = -3.0f;
                const int32_t scored = k->vq_nearest_rows(&got, c.x.data(), c.cb.data(), kStride, h, c.scale.data(),
                                                          c.norm.data(), kDim, kEntries, lead.data(), 2.0f);
                EXPECT_EQ(got, want) << (h ? "bounded" : "plain");
                EXPECT_GE(scored, 1);
                int32_t written = 0;
                for (int32_t j = 0; j < kEntries; ++j) {
                    const bool untouched = SameBits(lead[size_t(j)], GuardValue());
                    ASSERT_TRUE(SameBits(lead[size_t(j)], whole[size_t(j)]) || (h && k->avx2 && untouched)) << j;
                    written += untouched ? 0 : 1;
                }
                EXPECT_LE(scored, written) << "every codeword counted was scored";
                if (!h || !k->avx2) {
                    EXPECT_EQ(scored, kEntries);
                }
            }
        }
    }
}

TEST(CnnDense, EachFormsOrderAndDegenerateSizes) {
    Rng rng(6);
    struct Shape {
        int32_t n, m;
    };
    for (const Shape sh : {Shape{160, 1}, Shape{13, 7}, Shape{5, 2}, Shape{40, 6}, Shape{31, 1}, Shape{0, 3}}) {
        SCOPED_TRACE(std::to_string(sh.n) + "x" + std::to_string(sh.m));
        const auto w = rng.Vector(size_t(sh.n) * sh.m + 1), x = rng.Vector(size_t(sh.n) + 1);
        std::vector<float> p(sh.m + 1, GuardValue()), a(sh.m + 1, GuardValue());
        cnn_kernels_portable.dense_nobias(p.data(), x.data(), w.data(), sh.n, sh.m);
        Twin().dense_nobias(a.data(), x.data(), w.data(), sh.n, sh.m);
        EXPECT_TRUE(SameBits(p[sh.m], GuardValue()));
        EXPECT_TRUE(SameBits(a[sh.m], GuardValue()));
        for (int32_t j = 0; j < sh.m; ++j) {
            const float* row = w.data() + size_t(j) * sh.n;
            EXPECT_TRUE(SameBits(p[j], PortableDenseDot(sh.n, [&](int32_t i) { return row[i] * x[i]; }))) << j;
            if (Twin().avx2) {
                EXPECT_TRUE(SameBits(
                    a[j], TwinDot(sh.n, [&](int32_t i) { return row[i]; }, [&](int32_t i) { return x[i]; }, true)))
                    << j;
            }
            Acc r;
            for (int32_t i = 0; i < sh.n; ++i) r.Add(row[i], x[i]);
            EXPECT_NEAR(p[j], r.v, 8 * std::ldexp(r.m, -24) + 1e-30);
            if (sh.n == 0) {
                EXPECT_TRUE(SameBits(p[j], 0.0f));
                EXPECT_TRUE(SameBits(a[j], 0.0f));
            }
        }
    }
}

// Fetch overwrites, accumulate adds, count 0 touches nothing; index 1023 at
// stride 1024 reads 1023, 2047, ..., 319·1024 + 1023. Both forms bit for bit.
TEST(CnnVqFetch, FetchAndAccumulate) {
    Rng rng(8);
    const auto cb = rng.Vector(size_t(320) * 1024);
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        for (int32_t index : {0, 517, 1023}) {
            Guarded out(320);
            k->vq_fetch(out.data(), cb.data(), index, 1024, 320);
            for (int32_t i = 0; i < 320; ++i) ASSERT_TRUE(SameBits(out.data()[i], cb[size_t(i) * 1024 + index]));
            std::vector<float> before(out.data(), out.data() + 320);
            k->vq_accumulate(out.data(), cb.data(), 3, 1024, 320);
            for (int32_t i = 0; i < 320; ++i)
                ASSERT_TRUE(SameBits(out.data()[i], before[i] + cb[size_t(i) * 1024 + 3]));
            EXPECT_TRUE(out.GuardsIntact());
        }
        Guarded none(4);
        const Guarded fresh(4);
        k->vq_fetch(none.data(), cb.data(), 5, 1024, 0);
        k->vq_accumulate(none.data(), cb.data(), 5, 1024, 0);
        EXPECT_TRUE(none.SameBytes(fresh));
    }
}

}  // namespace
