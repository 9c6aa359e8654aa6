// The residual quantiser: offsets against the tensor registry, decompression
// and out-of-range index vectors as one table against a float reference
// read straight from the codebook, compression against a double-precision
// search on consistent codebooks, the two forms, the lookup's clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/kernels/cnn_packed.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/vq/codec_vq.h"
#include "tn_model_writer.h"

namespace {

const codec_tensor_entry& Named(const std::string& name) {
    for (const codec_tensor_entry& t : codec_tensor_table.tensors)
        if (name == t.name) return t;
    ADD_FAILURE() << "no tensor " << name;
    return codec_tensor_table.tensors[0];
}

const float* VqdBook(int s) { return reinterpret_cast<const float*>(codec_vqd_weights + codec_vqd_float_offset(s)); }
const float* VqcBook(int s) { return reinterpret_cast<const float*>(codec_vqc_weights + codec_vqc_float_offset(s)); }

class Vq : public ::testing::Test {
protected:
    // The tables AVX2 encoders search (packed float codebooks, high bytes),
    // held for one scope.
    struct NearestTables {
        const float* packed[kCodecVqStages - 1] = {};
        const cnn_packed_set* set = nullptr;
        const int8_t* high = nullptr;
        NearestTables() {
            cnn_pack_call books[kCodecVqStages - 1];
            codec_vqc_pack_calls(books);
            set = cnn_packed_acquire(books, kCodecVqStages - 1, packed);
            high = codec_vqc_high_acquire();
        }
        ~NearestTables() {
            if (high) codec_vqc_high_release(high);
            if (set) cnn_packed_release(set);
        }
    };
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    // The fills below write the buffers directly, past the store's record.
    static void Clear() {
        codec_weights_reset_for_test();
        std::memset(codec_vqc_weights, 0, sizeof codec_vqc_weights);
        std::memset(codec_vqd_weights, 0, sizeof codec_vqd_weights);
    }
    static void Fill(codec_model_index m, tnmodel::Fill f, uint64_t seed) {
        tnmodel::FillModel(m, {f, 0.0f, seed}, m == CODEC_MODEL_VQC ? codec_vqc_weights : codec_vqd_weights);
    }
    // Double-precision search of one stage: index and the winning score.
    static int RefSearch(int s, const float* x, double* best_score) {
        const int16_t* cb = reinterpret_cast<const int16_t*>(codec_vqc_weights + codec_vqc_search_offset(s));
        const float* scale = reinterpret_cast<const float*>(codec_vqc_weights + codec_vqc_scale_offset(s));
        const float* norm = reinterpret_cast<const float*>(codec_vqc_weights + codec_vqc_norm_offset(s));
        int best = 0;
        double bs = -std::numeric_limits<double>::infinity();
        for (int j = 0; j < kCodecVqEntries; ++j) {
            double d = 0;
            for (int k = 0; k < kCodecVqDim; ++k) d += double(cb[j * kCodecVqDim + k]) * x[k];
            const double sc = d * 2.0 * scale[j] - norm[j];
            if (sc > bs) bs = sc, best = j;
        }
        if (best_score) *best_score = bs;
        return best;
    }
    static double Score(int s, const float* x, int j) {
        const int16_t* cb = reinterpret_cast<const int16_t*>(codec_vqc_weights + codec_vqc_search_offset(s));
        double d = 0;
        for (int k = 0; k < kCodecVqDim; ++k) d += double(cb[j * kCodecVqDim + k]) * x[k];
        return d * 2.0 * reinterpret_cast<const float*>(codec_vqc_weights + codec_vqc_scale_offset(s))[j] -
               reinterpret_cast<const float*>(codec_vqc_weights + codec_vqc_norm_offset(s))[j];
    }
};

TEST_F(Vq, OffsetsAndSizesMatchRegistry) {
    EXPECT_EQ(codec_vqc_state_size(), 13344);
    EXPECT_EQ(codec_vqd_state_size(), 0);
    for (int s = 0; s < 6; ++s) {
        const std::string st = "vqc.s" + std::to_string(s) + ".";
        EXPECT_EQ(codec_vqc_search_offset(s), Named(st + "search").offset) << s;
        EXPECT_EQ(codec_vqc_scale_offset(s), Named(st + "scale").offset) << s;
        EXPECT_EQ(codec_vqc_norm_offset(s), Named(st + "norm").offset) << s;
        if (s < 5) {
            EXPECT_EQ(codec_vqc_float_offset(s), Named(st + "float").offset) << s;
        }
        EXPECT_EQ(codec_vqd_float_offset(s), Named("vqd.s" + std::to_string(s) + ".float").offset) << s;
    }
}

// Decompression: the stages added (codeword read per stage, -1 absent), in
// order, against a float reference summing the same codewords.
TEST_F(Vq, DecompressionTable) {
    Fill(CODEC_MODEL_VQD, tnmodel::Fill::kRandom, 11);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float in[6];
        int read[6];
    } cases[] = {
        {"level 1 is the stage-0 codeword", {5, -1, -1, -1, -1, -1}, {5, -1, -1, -1, -1, -1}},
        {"stages 0, 2 and 5", {5, -1, 7, -1, -1, 3}, {5, -1, 7, -1, -1, 3}},
        {"absent stage 3 keeps stages 4 and 5", {9, 100, 200, -1, 400, 1023}, {9, 100, 200, -1, 400, 1023}},
        {"all six, fractions truncated", {1.9f, 2.5f, 3.999f, 0, 1022.5f, 0.1f}, {1, 2, 3, 0, 1022, 0}},
        {"above 1023 reads 1023", {1024, 5000, 1e30f, 1023.5f, 65535, 2e9f}, {1023, 1023, 1023, 1023, 1023, 1023}},
        {"negative stage 0 reads codeword 0", {-1, 4, -1, -1, -1, -1}, {0, 4, -1, -1, -1, -1}},
        {"huge negatives", {-1e30f, -32768, -0.5f, -1e30f, -2, -1}, {0, -1, -1, -1, -1, -1}},
        {"NaN: codeword 0 at stage 0, absent after", {nan, nan, 6, nan, nan, 8}, {0, -1, 6, -1, -1, 8}},
        {"infinities", {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1, 1, 1,
                        std::numeric_limits<float>::infinity()},
         {1023, -1, 1, 1, 1, 1023}},
    };
    const bool avx2 = QixAeUseAvx2Kernels();
    // The codebooks as AVX2 decoders pack them (blocks of eight dimensions).
    cnn_pack_call books[kCodecVqStages];
    codec_vqd_pack_calls(books);
    const float* packed[kCodecVqStages];
    const cnn_packed_set* set = cnn_packed_acquire(books, kCodecVqStages, packed);
    ASSERT_NE(set, nullptr);
    for (const Case& c : cases) {
        float ref[kCodecVqDim];
        for (int k = 0; k < kCodecVqDim; ++k) {
            ref[k] = VqdBook(0)[k * 1024 + c.read[0]];
            for (int s = 1; s < 6; ++s)
                if (c.read[s] >= 0) ref[k] = ref[k] + VqdBook(s)[k * 1024 + c.read[s]];
        }
        float out[kCodecVqDim], out2[kCodecVqDim];
        codec_vqd_forward(out, c.in, nullptr);
        EXPECT_EQ(0, std::memcmp(out, ref, sizeof ref)) << c.what;
        if (avx2) {
            codec_vqd_forward_avx2(out2, c.in, nullptr);
            EXPECT_EQ(0, std::memcmp(out2, ref, sizeof ref)) << c.what << " (avx2)";
        }
        codec_vqd_forward_packed(out2, c.in, packed);
        EXPECT_EQ(0, std::memcmp(out2, ref, sizeof ref)) << c.what << " (packed)";
    }
    cnn_packed_release(set);
}

// Compression on consistent codebooks: each stage's index is the double
// search's winner on the residual the stages before left (or scores within
// rounding of it), and the residuals are exact float subtractions.
TEST_F(Vq, CompressionFollowsReferenceSearch) {
    Fill(CODEC_MODEL_VQC, tnmodel::Fill::kConsistentVq, 3);
    Fill(CODEC_MODEL_VQD, tnmodel::Fill::kConsistentVq, 3);
    std::vector<unsigned char> state(codec_vqc_state_size());
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int trial = 0; trial < 3; ++trial) {
        // A sum of two codewords plus noise: stages 0 and 1 find them.
        const int pick[2] = {int(rng() % 1024), int(rng() % 1024)};
        float x[kCodecVqDim];
        for (int k = 0; k < kCodecVqDim; ++k)
            x[k] = VqcBook(0)[k * 1024 + pick[0]] + VqcBook(1)[k * 1024 + pick[1]] +
                   0.01f * g(rng);
        for (int form = 0; form < (QixAeUseAvx2Kernels() ? 2 : 1); ++form) {
            float idx[6];
            (form ? codec_vqc_forward_avx2 : codec_vqc_forward)(idx, x, state.data());
            float res[kCodecVqDim];
            std::memcpy(res, x, sizeof res);
            for (int s = 0; s < 6; ++s) {
                ASSERT_EQ(idx[s], std::floor(idx[s]));
                ASSERT_TRUE(idx[s] >= 0 && idx[s] <= 1023) << idx[s];
                double best;
                const int want = RefSearch(s, res, &best);
                const int got = int(idx[s]);
                if (got != want) {
                    EXPECT_NEAR(Score(s, res, got), best, 1e-4 * (1 + std::fabs(best))) << "stage " << s;
                }
                if (s < 2) {
                    EXPECT_EQ(got, pick[s]) << "stage " << s << " form " << form;
                }
                if (s == 5) break;
                for (int k = 0; k < kCodecVqDim; ++k) res[k] = res[k] - VqcBook(s)[k * 1024 + got];
            }
            // The round trip comes closer to x than stage 0 alone.
            float y[kCodecVqDim];
            codec_vqd_forward(y, idx, nullptr);
            double e = 0, e0 = 0;
            for (int k = 0; k < kCodecVqDim; ++k) {
                e += (y[k] - x[k]) * double(y[k] - x[k]);
                const double d0 = VqdBook(0)[k * 1024 + int(idx[0])] - x[k];
                e0 += d0 * d0;
            }
            EXPECT_LT(e, e0);
        }
        // What AVX2 encoders run (high bytes, packed float codebooks): the
        // indices and residuals of the full twin, bit for bit.
        if (!QixAeUseAvx2Kernels()) continue;
        const NearestTables t;
        ASSERT_TRUE(t.set && t.high);
        const int8_t* high = t.high;
        const float* const* packed = t.packed;
        std::vector<unsigned char> st2(state.size());
        float want[6], got[6];
        codec_vqc_forward_avx2(want, x, state.data());
        codec_vqc_forward_nearest_avx2(got, x, st2.data(), high, packed);
        EXPECT_EQ(0, std::memcmp(want, got, sizeof want));
        const size_t res_at = codec_vqc_state_layout::kResiduals, res_end = codec_vqc_state_layout::kScores;
        EXPECT_EQ(0, std::memcmp(state.data() + res_at, st2.data() + res_at, res_end - res_at)) << "residuals";
    }
}

// The residual stages shaped as the speech model's (zero past component 160
// in the search and float codebooks of stages 1..5): what AVX2 encoders run
// keeps the full twin's indices and residuals bit for bit, over successive
// frames on one state, and keeps every component where a table's tail is
// not zero (a stage-3 codeword that wins only on its tail, stage-2 float
// codewords with a tail) or where the input's tail is not finite.
TEST_F(Vq, LeadingHalfStagesKeepTheFullSearch) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "no AVX2+FMA";
    constexpr int kHead = 160, kWinner = 77;
    struct Case {
        const char* what;
        bool search_tail;  // stage 3, codeword kWinner
        bool float_tail;   // stage 2, every codeword
        bool infinite;     // x[200]
    };
    const Case cases[] = {{"tails zero", false, false, false},
                          {"a stage-3 codeword with a tail", true, false, false},
                          {"stage-2 float codewords with a tail", false, true, false},
                          {"an infinite input component past the head", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        Fill(CODEC_MODEL_VQC, tnmodel::Fill::kConsistentVq, 3);
        for (int s = 1; s < kCodecVqStages; ++s) {
            int16_t* cb = reinterpret_cast<int16_t*>(codec_vqc_weights + codec_vqc_search_offset(s));
            for (int j = 0; j < kCodecVqEntries; ++j)
                for (int k = kHead; k < kCodecVqDim; ++k) cb[j * kCodecVqDim + k] = 0;
            if (s == kCodecVqStages - 1) break;
            float* fb = reinterpret_cast<float*>(codec_vqc_weights + codec_vqc_float_offset(s));
            for (int k = kHead; k < kCodecVqDim; ++k)
                for (int j = 0; j < kCodecVqEntries; ++j) fb[k * 1024 + j] = c.float_tail && s == 2 ? 0.25f : 0.0f;
        }
        if (c.search_tail) {
            int16_t* cb = reinterpret_cast<int16_t*>(codec_vqc_weights + codec_vqc_search_offset(3));
            for (int k = kHead; k < kCodecVqDim; ++k) cb[kWinner * kCodecVqDim + k] = 32767;
        }
        const NearestTables t;
        ASSERT_TRUE(t.set && t.high);
        const int8_t* high = t.high;
        const float* const* packed = t.packed;
        std::vector<unsigned char> st(codec_vqc_state_size()), st2(codec_vqc_state_size());
        std::mt19937 rng(17);
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (int frame = 0; frame < 40; ++frame) {
            // Two codewords plus noise, the tail lifted off stage 0's.
            float x[kCodecVqDim];
            const int p0 = int(rng() % 1024), p1 = int(rng() % 1024);
            for (int k = 0; k < kCodecVqDim; ++k)
                x[k] = VqcBook(0)[k * 1024 + p0] + VqcBook(1)[k * 1024 + p1] + 0.01f * g(rng) + (k >= kHead ? 0.5f : 0.0f);
            if (c.infinite) x[200] = std::numeric_limits<float>::infinity();
            float want[6], got[6];
            codec_vqc_forward_avx2(want, x, st.data());
            codec_vqc_forward_nearest_avx2(got, x, st2.data(), high, packed);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "frame " << frame;
            const size_t res_at = codec_vqc_state_layout::kResiduals, res_end = codec_vqc_state_layout::kScores;
            ASSERT_EQ(0, std::memcmp(st.data() + res_at, st2.data() + res_at, res_end - res_at)) << "frame " << frame;
            if (c.search_tail) {
                ASSERT_EQ(want[3], float(kWinner)) << "the tail decides stage 3";
            }
        }
    }
}

// The high-byte search against the full AVX2 search on codebooks that make
// its bounds work: codewords alike in their high bytes (only the low bytes
// decide), the extreme values (the 8-bit products at their limit), exact
// ties (the lower index wins), a spike over tiny values, and the inputs the
// integer pass leaves to the full search. Index and winning score bit for bit.
TEST_F(Vq, HighByteSearchMatchesFullSearch) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "no AVX2+FMA";
    constexpr int D = kCodecVqDim, N = kCodecVqEntries;
    std::mt19937 rng(11);
    std::vector<int16_t> book(size_t(D) * N);
    int8_t* high = static_cast<int8_t*>(std::aligned_alloc(32, size_t(D) * N));
    ASSERT_NE(high, nullptr);
    std::vector<float> scale(N), norm(N), x(D);
    struct Case {
        const char* what;
        int book;  // 0 random, 1 shared high bytes, 2 extremes, 3 ties
        int input;  // 0 noise, 1 spike over tiny values, 2 values at +-max, 3 zero, 4 an infinity
    };
    const Case cases[] = {
        {"random", 0, 0},        {"shared high bytes", 1, 0}, {"extremes", 2, 2}, {"extremes, noise", 2, 0},
        {"ties", 3, 0},          {"spike", 0, 1},             {"shared, spike", 1, 1},
        {"zero input", 0, 3},    {"infinite input", 0, 4},
    };
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> shared(D);
        for (int k = 0; k < D; ++k) shared[size_t(k)] = int16_t(int(rng() % 65536) - 32768);
        for (int j = 0; j < N; ++j) {
            for (int k = 0; k < D; ++k) {
                int16_t& v = book[size_t(j) * D + size_t(k)];
                if (c.book == 1) v = int16_t((shared[size_t(k)] & ~0xff) | int(rng() % 256));
                else if (c.book == 2) v = (rng() & 1) ? int16_t(32767) : int16_t(-32768);
                else v = int16_t(int(rng() % 65536) - 32768);
            }
            scale[size_t(j)] = 1e-4f * (1.0f + 0.01f * float(j % 7));
            norm[size_t(j)] = 0.001f * float(rng() % 1000);
        }
        if (c.book == 3) {  // three equal best codewords
            for (int j = 0; j < N; ++j) scale[size_t(j)] = 1e-4f, norm[size_t(j)] = 0.0f;
            for (int k = 0; k < D; ++k) {
                x[size_t(k)] = g(rng);
                const int16_t v = x[size_t(k)] > 0 ? int16_t(30000) : int16_t(-30000);
                for (int j : {300, 301, 777}) book[size_t(j) * D + size_t(k)] = v;
            }
        } else {
            for (int k = 0; k < D; ++k) x[size_t(k)] = c.input == 2 ? ((k & 1) ? 2.5f : -2.5f) : g(rng);
        }
        if (c.input == 1) {
            for (int k = 0; k < D; ++k) x[size_t(k)] = k == 17 ? 40.0f : 1e-6f * x[size_t(k)];
        }
        if (c.input == 3) std::fill(x.begin(), x.end(), 0.0f);
        if (c.input == 4) x[5] = std::numeric_limits<float>::infinity();
        cnn_vq_high_bytes(high, book.data(), int64_t(D) * N);
        std::vector<float> s_full(N), s_high(N, -1.0f);
        float want = -1.0f, got = -2.0f;
        cnn_vq_search_avx2(&want, x.data(), book.data(), scale.data(), norm.data(), D, N, s_full.data(), 2.0f);
        cnn_kernels_avx2.vq_nearest(&got, x.data(), book.data(), high, scale.data(), norm.data(), D, N, s_high.data(),
                                    2.0f);
        EXPECT_EQ(got, want);
        const size_t w = size_t(want);
        EXPECT_EQ(0, std::memcmp(&s_high[w], &s_full[w], sizeof(float))) << "the winner's exact score";
        if (c.book == 3) {
            EXPECT_EQ(want, 300.0f);
        }
    }
    std::free(high);
}

// A zero embedding: stage 0 is the smallest norm (lowest index among
// equals) and the stage-1 residual is that float codeword negated.
TEST_F(Vq, ZeroEmbeddingPicksSmallestNorm) {
    Fill(CODEC_MODEL_VQC, tnmodel::Fill::kConsistentVq, 8);
    float* norm = reinterpret_cast<float*>(codec_vqc_weights + codec_vqc_norm_offset(0));
    norm[700] = norm[900] = 1e-3f;  // a tie: the lower index wins
    std::vector<unsigned char> state(codec_vqc_state_size(), 0xff);
    const float x[kCodecVqDim] = {};
    float idx[6];
    codec_vqc_forward(idx, x, state.data());
    EXPECT_EQ(idx[0], 700.0f);
    const float* res1 = reinterpret_cast<const float*>(state.data() + codec_vqc_state_layout::kResiduals);
    for (int k = 0; k < kCodecVqDim; ++k) ASSERT_EQ(res1[k], -VqcBook(0)[k * 1024 + 700]) << k;
    for (float v : idx) EXPECT_TRUE(v >= 0 && v <= 1023);
    // Unloaded (zero) weights still give six valid indices.
    Clear();
    codec_vqc_forward(idx, x, state.data());
    for (float v : idx) EXPECT_EQ(v, 0.0f);
}

// Random (inconsistent) tables: both forms keep indices in range and agree
// up to rounding of the winning scores.
TEST_F(Vq, FormsAgreeOnRandomTables) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "portable form only";
    Fill(CODEC_MODEL_VQC, tnmodel::Fill::kRandom, 21);
    std::vector<unsigned char> st(codec_vqc_state_size());
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int trial = 0; trial < 4; ++trial) {
        float x[kCodecVqDim];
        for (float& v : x) v = u(rng);
        float a[6], b[6];
        codec_vqc_forward(a, x, st.data());
        codec_vqc_forward_avx2(b, x, st.data());
        if (std::memcmp(a, b, sizeof a) != 0) {
            // Differ only where stage-0 scores tie within rounding.
            const int s = [&] { int i = 0; while (a[i] == b[i]) ++i; return i; }();
            ASSERT_EQ(s, 0) << "residuals agree until the first differing stage";
            EXPECT_NEAR(Score(0, x, int(a[0])), Score(0, x, int(b[0])), 1e-3);
        }
        for (int s = 0; s < 6; ++s) EXPECT_TRUE(a[s] >= 0 && a[s] <= 1023);
    }
}

TEST_F(Vq, LookupClampsStageAndIndex) {
    float out[kCodecVqDim];
    std::fill(out, out + kCodecVqDim, 1.0f);
    codec_vq_lookup(3, 2, out);  // nothing loaded: zeros
    for (float v : out) ASSERT_EQ(v, 0.0f);
    Fill(CODEC_MODEL_VQC, tnmodel::Fill::kRandom, 4);
    struct Case {
        int32_t index, stage, read_index, read_stage;
    } cases[] = {{17, 2, 17, 2}, {17, 7, 17, 4}, {17, -3, 17, 0}, {0, 4, 0, 4},
                 {1023, 0, 1023, 0}, {1024, 1, 1023, 1}, {INT32_MAX, 3, 1023, 3}, {-5, 1, 0, 1}, {INT32_MIN, INT32_MIN, 0, 0}};
    for (const Case& c : cases) {
        codec_vq_lookup(c.index, c.stage, out);
        for (int k = 0; k < kCodecVqDim; ++k)
            ASSERT_EQ(out[k], VqcBook(c.read_stage)[k * 1024 + c.read_index]) << c.index << "," << c.stage;
    }
}

}  // namespace
