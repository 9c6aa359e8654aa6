// The encoder model: its call table against the rings it names and the
// registry's tensors, creation, run behaviour on seeded random weights, the
// two forms over a long run, and per-frame calls on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/AudioThreadHarness.h"
#include "support/ForcePortablePass.h"
#include "support/SanitizerBuild.h"
#include "EncoderFixture.h"
#include "foundation/CpuFeatures.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/vq/codec_vq.h"

namespace {

using namespace codecenc_test;

int RingL(codec_encoder_ring r, int steps) { return codec_encoder_rings[r].L ? codec_encoder_rings[r].L : steps; }

// Ring lengths derived from each call's arguments are the listed ones and
// those of the rings it names; every ring read was written before with the
// width it is read at; work rings are written whole and fit; every weight
// and bias is a registry tensor of the encoder with the call's size.
TEST(EncoderTable, CallsAgreeWithRingsAndRegistry) {
    int written_w[ENC_RING_COUNT] = {};
    int written_steps[ENC_RING_COUNT] = {};
    written_w[ENC_IN] = 1;
    written_steps[ENC_IN] = 160;
    auto tensor_bytes = [](uint32_t at) -> int64_t {
        const codec_model_entry& me = codec_tensor_table.models[CODEC_MODEL_ENCODER];
        for (int i = me.first_tensor; i < me.first_tensor + me.tensor_count; ++i)
            if (codec_tensor_table.tensors[i].offset == at) return codec_tensor_table.tensors[i].bytes;
        return -1;
    };
    int weight_tensors = 0;
    for (int n = 0; n < kCodecEncoderCalls; ++n) {
        const codec_encoder_call& c = codec_encoder_calls[n];
        SCOPED_TRACE("call " + std::to_string(n + 1));
        int Lout = 0, Lin = 0;
        switch (c.kind) {
            case ENC_CONV_ELU:
            case ENC_CONV_LINEAR: Lout = c.T - c.K + 1 - c.out_off; break;
            case ENC_DILATED_ELU: Lout = c.T - (c.K - 1) * c.SD - c.out_off; break;
            case ENC_STRIDED_ELU: Lout = (c.T - c.K) / c.SD + 1 - c.out_off; break;
            case ENC_ADD_ELU: Lout = c.L_out; break;
        }
        Lin = c.kind == ENC_ADD_ELU ? c.L_in : c.T - c.in_off;
        EXPECT_EQ(Lout, c.L_out);
        EXPECT_EQ(Lin, c.L_in);
        EXPECT_EQ(Lout, RingL(c.out, c.steps));
        EXPECT_EQ(written_w[c.in], c.Cin) << "input written at the width it is read";
        EXPECT_EQ(Lin, RingL(c.in, written_steps[c.in]));
        if (c.kind == ENC_ADD_ELU) {
            EXPECT_EQ(c.Cin, c.Cout);
            EXPECT_EQ(written_w[c.in2], c.Cin);
            EXPECT_EQ(c.L_in2, RingL(c.in2, 0));
            EXPECT_EQ(c.lag, c.L_in2 - c.steps) << "adds the newest frames of both";
        } else {
            // The newest window of the input is what the call reads.
            const int reach = c.kind == ENC_STRIDED_ELU ? (c.steps - 1) * c.SD + c.K
                              : c.kind == ENC_DILATED_ELU ? (c.K - 1) * c.SD + c.steps
                                                          : c.K - 1 + c.steps;
            EXPECT_LE(reach, Lin);
            EXPECT_EQ(tensor_bytes(c.weights_at), int64_t(c.Cout) * c.K * c.Cin * 4);
            EXPECT_EQ(tensor_bytes(c.bias_at), int64_t(c.Cout) * 4);
            weight_tensors += 2;
            EXPECT_LE(2 * c.K * c.Cin, 1928) << "scratch";
        }
        if (codec_encoder_rings[c.out].L == 0) {
            EXPECT_EQ(Lout, c.steps) << "work ring written whole";
            EXPECT_LE(c.steps * c.Cout + 1, 1928);
        } else {
            EXPECT_EQ(codec_encoder_rings[c.out].W, c.Cout);
        }
        written_w[c.out] = c.Cout;
        written_steps[c.out] = c.steps;
    }
    EXPECT_EQ(weight_tensors, 58);
    EXPECT_EQ(codec_tensor_table.models[CODEC_MODEL_ENCODER].tensor_count, 58);
    // The state: rings back to back from 0, each L·W + 1 rounded to 8, then the scratch.
    uint32_t at = 0;
    for (int r = ENC_A0; r < ENC_RING_COUNT; ++r) {
        const codec_encoder_ring_entry& e = codec_encoder_rings[r];
        EXPECT_EQ(e.at, at) << e.name;
        EXPECT_EQ(e.floats, e.L ? ((e.L * e.W + 1 + 7) / 8 * 8) : 1928u) << e.name;
        at += e.floats;
    }
    EXPECT_EQ(at, kCodecEncoderScratchAt);
    EXPECT_EQ((at + 1928) * 4, codec_encoder_net_state_size());
}

class Encoder : public ::testing::Test {
protected:
    void SetUp() override { codec_weights_reset_for_test(); }
    void TearDown() override { codec_weights_reset_for_test(); }
    static void LoadRandom(uint64_t seed) {
        Load({{CODEC_MODEL_ENCODER, tnmodel::Fill::kRandom, seed},
              {CODEC_MODEL_VQC, tnmodel::Fill::kConsistentVq, seed},
              {CODEC_MODEL_LEVEL, tnmodel::Fill::kRandom, seed}});
    }
    static std::vector<float> Speech(int frames, uint32_t seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<float> g(0.0f, 0.3f);
        std::vector<float> x(size_t(frames) * 160);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * std::sin(0.05f * float(i)) + g(rng);
        return x;
    }
};

TEST_F(Encoder, CreateRefusedUntilItsBuffersAreLoaded) {
    EXPECT_EQ(codec_encoder_create(0x1), nullptr);
    Load({{CODEC_MODEL_ENCODER, tnmodel::Fill::kZero, 0}});
    EXPECT_EQ(codec_encoder_create(0x1), nullptr) << "compression weights missing";
    Load({{CODEC_MODEL_VQC, tnmodel::Fill::kZero, 0}});
    codec_encoder_model* e = codec_encoder_create(0x1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->level_predictor, nullptr);
    EXPECT_EQ(e->level, 0.0f);
    EXPECT_EQ(e->net_state_size, 226592u);
    EXPECT_EQ(e->vq_state_size, 13344u);
    EXPECT_EQ(std::string(e->net_descriptor).rfind("Encoder_rel24p3_fused.json : ", 0), 0u);
    EXPECT_EQ(std::string(e->vq_descriptor).rfind("VQ_compression_rel24p3_fused.json : ", 0), 0u);
    EXPECT_EQ(e->forward, &codec_encoder_forward);
    e->destroy(e);
    EXPECT_EQ(codec_encoder_create(0x101), nullptr) << "level weights missing";
    Load({{CODEC_MODEL_LEVEL, tnmodel::Fill::kZero, 0}});
    e = codec_encoder_create(0x100);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->level_predictor, nullptr);
    EXPECT_EQ(e->forward, QixAeUseAvx2Kernels() ? &codec_encoder_forward_avx2 : &codec_encoder_forward);
    codec_encoder_destroy(e);
    codec_encoder_destroy(nullptr);
    codec_encoder_reset(nullptr);
}

// Indices in range and stage 0 first; the same on every run and after a
// reset; a null embedding output changes neither indices nor level; the
// input ring's counter runs 0, 160, 154, ... and the embedding's stays 1.
TEST_F(Encoder, RunsAreRepeatableAndIndicesInRange) {
    LoadRandom(17);
    const int frames = qix_test::kSanitizedBuild ? 4 : 12;
    const std::vector<float> x = Speech(frames, 3);
    codec_encoder_model* a = codec_encoder_create(0x101);
    codec_encoder_model* b = codec_encoder_create(0x101);
    ASSERT_TRUE(a && b);
    std::vector<int16_t> first;
    std::vector<float> levels;
    for (int pass = 0; pass < 2; ++pass) {
        int32_t want = 0;
        for (int f = 0; f < frames; ++f) {
            int16_t ia[6], ib[6];
            float emb[320];
            a->forward(a, &x[size_t(f) * 160], emb, ia);
            b->forward(b, &x[size_t(f) * 160], nullptr, ib);
            want = (want + 160) % 166;
            EXPECT_EQ(a->write_position, want);
            EXPECT_EQ(cnn_ring_counter(a->input_ring, 166, 1), want);
            EXPECT_EQ(cnn_ring_counter(a->embedding, 1, 320), 1);
            EXPECT_EQ(0, std::memcmp(ia, ib, sizeof ia)) << "frame " << f;
            EXPECT_EQ(a->level, b->level);
            EXPECT_EQ(0, std::memcmp(emb, a->embedding, sizeof emb));
            for (int s = 0; s < 6; ++s) {
                EXPECT_TRUE(ia[s] >= 0 && ia[s] <= 1023) << ia[s];
                EXPECT_EQ(ia[s], int16_t(a->indices[s]));
            }
            for (float v : emb) ASSERT_GE(v, -1.0f);
            if (pass == 0) {
                first.insert(first.end(), ia, ia + 6);
                levels.push_back(a->level);
            } else {
                EXPECT_EQ(0, std::memcmp(ia, &first[size_t(f) * 6], sizeof ia)) << "after reset, frame " << f;
                EXPECT_EQ(a->level, levels[size_t(f)]);
            }
        }
        a->reset(a);
        b->reset(b);
        EXPECT_EQ(a->write_position, 0);
    }
    // Different inputs give different indices somewhere (the network is live).
    std::vector<int16_t> other;
    for (int f = 0; f < frames; ++f) {
        int16_t ia[6];
        std::vector<float> z(160, 0.0f);
        a->forward(a, z.data(), nullptr, ia);
        other.insert(other.end(), ia, ia + 6);
    }
    EXPECT_NE(other, first);
    a->destroy(a);
    b->destroy(b);
}

// The first frame sees 31 zero samples, then the first 129 of the frame: its
// last 31 samples do not change the first frame's output.
TEST_F(Encoder, InputLineDelaysBy31Samples) {
    LoadRandom(5);
    codec_encoder_model* a = codec_encoder_create(0x1);
    codec_encoder_model* b = codec_encoder_create(0x1);
    ASSERT_TRUE(a && b);
    std::vector<float> x = Speech(1, 9), y = x;
    for (int i = 129; i < 160; ++i) y[size_t(i)] = -y[size_t(i)] + 0.7f;
    float ea[320], eb[320];
    int16_t ia[6], ib[6];
    a->forward(a, x.data(), ea, ia);
    b->forward(b, y.data(), eb, ib);
    EXPECT_EQ(0, std::memcmp(ea, eb, sizeof ea));
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(a->line[i], 0.0f);
        EXPECT_EQ(a->line[160 + i], x[size_t(129 + i)]);
    }
    a->forward(a, x.data(), ea, ia);
    b->forward(b, x.data(), eb, ib);
    EXPECT_NE(0, std::memcmp(ea, eb, sizeof ea)) << "the second frame sees them";
    a->destroy(a);
    b->destroy(b);
}

// Both forms on the same random weights over a long run: embeddings close,
// and where the stage-0 choice differs its two scores are within rounding.
TEST_F(Encoder, FormsAgreeOverALongRun) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "portable form only";
    LoadRandom(23);
    codec_encoder_model* p = codec_encoder_create(0x1);
    codec_encoder_model* v = codec_encoder_create(0x0);
    ASSERT_TRUE(p && v);
    ASSERT_EQ(v->forward, &codec_encoder_forward_avx2);
    const int frames = qix_test::kSanitizedBuild ? 12 : 60;
    const std::vector<float> x = Speech(frames, 4);
    int differing = 0;
    for (int f = 0; f < frames; ++f) {
        float ep[320], ev[320];
        int16_t ip[6], iv[6];
        p->forward(p, &x[size_t(f) * 160], ep, ip);
        v->forward(v, &x[size_t(f) * 160], ev, iv);
        double num = 0, den = 0;
        for (int k = 0; k < 320; ++k) {
            num += double(ep[k] - ev[k]) * (ep[k] - ev[k]);
            den += double(ep[k]) * ep[k];
        }
        ASSERT_LE(std::sqrt(num), 1e-4 * (1 + std::sqrt(den))) << "frame " << f;
        if (ip[0] != iv[0]) {
            ++differing;
            // Score both choices on the portable embedding in double.
            const int16_t* cb = reinterpret_cast<const int16_t*>(codec_vqc_weights + codec_vqc_search_offset(0));
            const float* sc = reinterpret_cast<const float*>(codec_vqc_weights + codec_vqc_scale_offset(0));
            const float* nm = reinterpret_cast<const float*>(codec_vqc_weights + codec_vqc_norm_offset(0));
            auto score = [&](int j) {
                double d = 0;
                for (int k = 0; k < 320; ++k) d += double(cb[j * 320 + k]) * ep[k];
                return d * 2.0 * sc[j] - nm[j];
            };
            EXPECT_NEAR(score(ip[0]), score(iv[0]), 1e-3 * (1 + std::fabs(score(ip[0]))));
        }
    }
    EXPECT_LE(differing, 1 + frames / 10);
    p->destroy(p);
    v->destroy(v);
}

// An AVX2 record searches the codebooks' high bytes made at its creation:
// its indices are those of the full AVX2 search on its own embedding, also
// after a forced reload brings other codebooks (then it searches in full),
// and a second record shares the first one's table.
TEST_F(Encoder, QuantiserIndicesAreTheFullSearchsAcrossAReload) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "portable form only";
    LoadRandom(31);
    codec_encoder_model* v = codec_encoder_create(0x0);
    codec_encoder_model* w = codec_encoder_create(0x0);
    ASSERT_TRUE(v && w);
    ASSERT_NE(v->vq_high, nullptr);
    EXPECT_EQ(v->vq_high, w->vq_high);
    const std::vector<float> x = Speech(8, 6);
    std::vector<unsigned char> st(static_cast<size_t>(codec_vqc_state_size()));
    for (int round = 0; round < 2; ++round) {
        if (round == 1) Load({{CODEC_MODEL_VQC, tnmodel::Fill::kConsistentVq, 77}});
        for (int f = 0; f < 8; ++f) {
            float e[320], full[6];
            int16_t idx[6];
            v->forward(v, &x[size_t(f) * 160], e, idx);
            codec_vqc_forward_avx2(full, e, st.data());
            for (int s = 0; s < 6; ++s) ASSERT_EQ(idx[s], int16_t(full[s])) << "round " << round << " frame " << f;
        }
    }
    codec_encoder_model* fresh = codec_encoder_create(0x0);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->vq_high, v->vq_high) << "made from the new codebooks";
    fresh->destroy(fresh);
    v->destroy(v);
    w->destroy(w);
}

// Silence settles on one embedding (this network's zero response after 48
// frames), which a record searches once and then keeps the indices of: every
// frame's indices stay those of the full search of its form on that frame's
// embedding, also when a forced reload brings other codebooks under the same
// embedding.
TEST_F(Encoder, RepeatedEmbeddingKeepsTheFullSearchsIndices) {
    LoadRandom(41);
    const int forms = QixAeUseAvx2Kernels() ? 2 : 1;
    for (int form = 0; form < forms; ++form) {
        codec_encoder_model* e = codec_encoder_create(form ? 0x0 : 0x1);
        ASSERT_NE(e, nullptr);
        auto search = form ? codec_vqc_forward_avx2 : codec_vqc_forward;
        std::vector<unsigned char> st(static_cast<size_t>(codec_vqc_state_size()));
        const std::vector<float> zeros(160, 0.0f);
        float prev[320] = {};
        int16_t before[6] = {};
        int repeats = 0;
        for (int f = 0; f < 56; ++f) {
            if (f == 52) Load({{CODEC_MODEL_VQC, tnmodel::Fill::kConsistentVq, 78 + uint64_t(form)}});
            float emb[320], full[6];
            int16_t idx[6];
            e->forward(e, zeros.data(), emb, idx);
            search(full, emb, st.data());
            for (int s = 0; s < 6; ++s) ASSERT_EQ(idx[s], int16_t(full[s])) << "form " << form << " frame " << f;
            if (f > 0 && std::memcmp(emb, prev, sizeof emb) == 0) ++repeats;
            std::memcpy(prev, emb, sizeof emb);
            if (f == 51) std::memcpy(before, idx, sizeof idx);
            if (f == 52) {
                EXPECT_NE(0, std::memcmp(before, idx, sizeof idx)) << "the reload changes them";
            }
        }
        EXPECT_GE(repeats, 6) << "silence settles (form " << form << ")";
        e->destroy(e);
    }
}

TEST_F(Encoder, PerFrameCallsOnTheAudioThread) {
    LoadRandom(2);
    codec_encoder_model* e = codec_encoder_create(0x100);
    ASSERT_NE(e, nullptr);
    const std::vector<float> x = Speech(4, 1);
    {
        qix_test::AudioThreadScope rt("encoder model");
        int16_t idx[6];
        float emb[320];
        for (int f = 0; f < 4; ++f) e->forward(e, &x[size_t(f) * 160], f % 2 ? emb : nullptr, idx);
        e->reset(e);
        e->forward(e, x.data(), emb, idx);
    }
    e->destroy(e);
}

}  // namespace
