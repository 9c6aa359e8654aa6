// The encoder entry points: the two-call scheme against the records driven
// by hand, purge, the flag word of every part each handle creates, the
// queries, null arguments, refused creation, both sample forms at every rate
// and per-block calls on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CodecApiFixture.h"
#include "foundation/CpuFeatures.h"
#include "support/ForcePortablePass.h"
#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/api/codec_encoder_api.h"
#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/denoiser/codec_denoiser.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/level/codec_level.h"
#include "speechcodec/pipeline/codec_pipeline.h"
#include "speechcodec/pipeline/codec_rs.h"
#include "support/AudioThreadHarness.h"
#include "support/SanitizerBuild.h"

namespace {

using codecapi_test::BlockOf;
using codecapi_test::NotLoaded;

struct Encoder {
    Encoder(uint32_t rate, uint32_t flags) : h(Tessarine_Encoder_Initialize(rate, 0, 0, flags)) {}
    ~Encoder() { Tessarine_Encoder_Destroy(h); }
    codec_encoder_handle* h;
};

std::vector<float> Noise(size_t n, uint32_t seed, float a) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-a, a);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

class CodecEncoderApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() { codecapi_test::LoadAllModels(); }
    static void TearDownTestSuite() { codec_weights_reset_for_test(); }
};

// The handle against an encoder model and a pre-denoiser driven by hand
// after the scheme's stated result: the pre-denoiser cleans the block pairs
// (zeros, b0), (b1, b2), (b3, b4), ... in one mode-3 step each; call 0
// encodes 160 zeros and call n >= 1 the cleaned samples in the place of
// block n - 2. The frame buffer shows the modes: after a toggle-0 call it
// holds the two raw blocks (mode 1 writes nothing), after the next call the
// new raw block and the cleaned second half.
TEST_F(CodecEncoderApi, TheToggleAlternatesTheDenoiserModes) {
    // Sanitizer builds: calls 0..3 (both kinds of call twice, the second
    // pair's cleaned first half encoded) and one kernel set.
    const int kCalls = qix_test::kSanitizedBuild ? 4 : 9;
    const std::vector<uint32_t> sets = qix_test::kSanitizedBuild
                                           ? std::vector<uint32_t>{kCodecFlagLevel | kCodecFlagPortable}
                                           : std::vector<uint32_t>{kCodecFlagLevel | kCodecFlagPortable, 0u};
    for (uint32_t flags : sets) {
        SCOPED_TRACE(flags);
        const bool portable = (flags & kCodecFlagPortable) != 0;
        Encoder e(16000, flags);
        ASSERT_NE(e.h, nullptr);
        codec_encoder_model* ref = codec_encoder_create(((flags & kCodecFlagLevel) ? 0x100u : 0u) | (portable ? 1u : 0u));
        codec_denoiser_model* den = codec_denoiser_create(portable ? 0x24u : 0x20u);
        ASSERT_NE(ref, nullptr);
        ASSERT_NE(den, nullptr);

        std::vector<std::vector<float>> blocks, cleaned;  // cleaned[k]: pair k after the pre-denoiser
        for (int n = 0; n < kCalls; ++n) blocks.push_back(Noise(160, 100 + n, 0.3f));
        for (int k = 0; 2 * k < kCalls; ++k) {
            std::vector<float> pair(320, 0.0f);
            if (k > 0) std::copy(blocks[2 * k - 1].begin(), blocks[2 * k - 1].end(), pair.begin());
            std::copy(blocks[2 * k].begin(), blocks[2 * k].end(), pair.begin() + 160);
            den->process(den, pair.data(), pair.data(), 3);
            bool live = k == 0;  // pair 0's first half is silence
            for (int i = 160; i < 320; ++i) live |= pair[size_t(i)] != 0.0f && std::isfinite(pair[size_t(i)]);
            ASSERT_TRUE(live) << "the pre-denoiser passes something on";
            cleaned.push_back(pair);
        }
        const std::vector<float> zeros(160, 0.0f);
        for (int n = 0; n < kCalls; ++n) {
            SCOPED_TRACE(n);
            const float* want_in = zeros.data();
            if (n >= 1) {
                const int j = n - 2;          // the block whose place is encoded
                const int k = (j + 1) / 2;    // its pair
                want_in = cleaned[size_t(k)].data() + ((j + 2) % 2 == 0 ? 160 : 0);
            }
            float want_emb[320], emb[320];
            int16_t want_idx[6], idx[6];
            ref->forward(ref, want_in, want_emb, want_idx);

            Tessarine_Encoder_Process_Block_FP(e.h, blocks[size_t(n)].data(), emb, idx);
            EXPECT_EQ(0, std::memcmp(idx, want_idx, sizeof idx));
            EXPECT_EQ(0, std::memcmp(emb, want_emb, sizeof emb));
            EXPECT_EQ(Tessarine_Encoder_Level(e.h), ref->level);

            const std::vector<float> first(e.h->frame, e.h->frame + 160), second(e.h->frame + 160, e.h->frame + 320);
            if (n % 2 == 0) {
                EXPECT_EQ(e.h->toggle, ~0u);
                EXPECT_EQ(second, blocks[size_t(n)]);
                EXPECT_EQ(first, n == 0 ? zeros : blocks[size_t(n - 1)]) << "a mode-1 call writes no output";
            } else {
                EXPECT_EQ(e.h->toggle, 0u);
                EXPECT_EQ(first, blocks[size_t(n)]);
                const std::vector<float> done(cleaned[size_t(n / 2)].begin() + 160, cleaned[size_t(n / 2)].end());
                EXPECT_EQ(second, done);
            }
        }
        codec_model_destroy(den);
        ref->destroy(ref);
    }
}

// Purge: the next call is a toggle-0 call on an empty buffer. The first two
// calls after it encode zeros (the buffer, then the pre-denoiser's output
// over cleared history), so they match a new handle's whatever the input;
// the level predictor starts its warm-up again. At 48 kHz the pipeline keeps
// its history, which these two calls do not see.
TEST_F(CodecEncoderApi, PurgeRestartsWithAnEmptyBuffer) {
    for (uint32_t rate : {16000u, 48000u}) {
        SCOPED_TRACE(rate);
        const int32_t n = BlockOf(rate);
        Encoder used(rate, kCodecFlagLevel), fresh(rate, kCodecFlagLevel);
        ASSERT_NE(used.h, nullptr);
        ASSERT_NE(fresh.h, nullptr);
        int16_t idx[6], want_idx[6];
        float emb[320], want_emb[320];
        for (int c = 0; c < 3; ++c) {
            const std::vector<float> x = Noise(size_t(n), 7 + c, 0.5f);
            Tessarine_Encoder_Process_Block_FP(used.h, x.data(), emb, idx);
        }
        ASSERT_EQ(used.h->toggle, ~0u);
        Tessarine_Encoder_PurgeAudio(used.h);
        EXPECT_EQ(used.h->toggle, 0u);
        for (float v : used.h->frame) ASSERT_EQ(v, 0.0f);
        for (int c = 0; c < 2; ++c) {
            const std::vector<float> x = Noise(size_t(n), 50 + c, 0.5f), y = Noise(size_t(n), 80 + c, 0.5f);
            Tessarine_Encoder_Process_Block_FP(used.h, x.data(), emb, idx);
            Tessarine_Encoder_Process_Block_FP(fresh.h, y.data(), want_emb, want_idx);
            EXPECT_EQ(0, std::memcmp(idx, want_idx, sizeof idx)) << "call " << c;
            EXPECT_EQ(0, std::memcmp(emb, want_emb, sizeof emb)) << "call " << c;
            EXPECT_EQ(Tessarine_Encoder_Level(used.h), -100.0f);
        }
    }
}

// One table of the flag words each created part gets, per codec flags
// word, checked through what each part installed: the records' slots (their
// portable bit), the level predictor's presence (0x100), the pre-denoiser's
// stored flags, the pipeline's resamplers (its AVX2 bit) and, at 48 kHz, its
// 156-sample bank (0x40). A part asked for AVX2 gets it only where the
// CPU-feature module allows.
TEST_F(CodecEncoderApi, EveryPartGetsItsFlagWord) {
    struct Row {
        uint32_t codec;
        uint32_t encoder, denoiser, decoder;
        int32_t pipeline;
    };
    const Row rows[] = {
        {0x0000, 0x000, 0x20, 0x0, 0x8040},
        {0x0001, 0x100, 0x20, 0x0, 0x8040},
        {0x8000, 0x001, 0x24, 0x1, 0x0040},
        {0x8001, 0x101, 0x24, 0x1, 0x0040},
        {0x8003, 0x101, 0x24, 0x1, 0x0040},  // the conceal bit means nothing to the encoder
    };
    const bool cpu = QixAeUseAvx2Kernels();
    for (const Row& r : rows) {
        for (uint32_t rate : {16000u, 48000u}) {
            SCOPED_TRACE(testing::Message() << "flags " << r.codec << " rate " << rate);
            Encoder e(rate, r.codec);
            codec_decoder_handle* d = Tessarine_Decoder_Initialize(rate, 0, 0, r.codec & ~kCodecFlagLevel);
            ASSERT_NE(e.h, nullptr);
            ASSERT_NE(d, nullptr);

            const bool enc_avx2 = !(r.encoder & 0x1) && cpu;
            EXPECT_EQ(e.h->model->forward, enc_avx2 ? codec_encoder_forward_avx2 : codec_encoder_forward);
            ASSERT_EQ(e.h->model->level_predictor != nullptr, (r.encoder & 0x100) != 0);
            if (e.h->model->level_predictor) {
                EXPECT_EQ(e.h->model->level_predictor->forward, enc_avx2 ? codec_level_forward_avx2 : codec_level_forward);
            }

            EXPECT_EQ(e.h->denoiser->flags, r.denoiser);
            EXPECT_EQ(e.h->denoiser->fade_count, 0);
            EXPECT_EQ(e.h->denoiser->hop, 80);
            const bool den_avx2 = !(r.denoiser & 0x4) && cpu;
            EXPECT_EQ(e.h->denoiser->process, den_avx2 ? codec_denoiser_process_avx2 : codec_denoiser_process);

            const bool dec_avx2 = !(r.decoder & 0x1) && cpu;
            EXPECT_EQ(d->model->forward, dec_avx2 ? codec_decoder_forward_avx2 : codec_decoder_forward);
            EXPECT_EQ(d->plc != nullptr, (r.codec & kCodecFlagConceal) != 0);

            const int form = (r.pipeline & 0x8000) && cpu ? 1 : 0;
            const bool d156 = (r.pipeline & 0x40) != 0 && rate == 48000u;
            se_pipeline_down_fn in16[2] = {codec_rs_in_16k, codec_rs_in_16k_avx2};
            se_pipeline_down_fn in48[2] = {codec_rs_in_48k_d156, codec_rs_in_48k_d156_avx2};
            se_pipeline_up_fn out16[2] = {codec_rs_out_16k, codec_rs_out_16k_avx2};
            se_pipeline_up_fn out48[2] = {codec_rs_out_48k_d156, codec_rs_out_48k_d156_avx2};
            EXPECT_EQ(e.h->pipeline->resample_in(), rate == 16000u ? in16[form] : in48[form]);
            EXPECT_EQ(d->pipeline->resample_out(), rate == 16000u ? out16[form] : out48[form]);
            EXPECT_EQ(e.h->pipeline->latency(), d156 ? 156 : 0);
            EXPECT_EQ(d->pipeline->latency(), d156 ? 156 : 0);
            Tessarine_Decoder_Destroy(d);
        }
    }
}

// LookUp, Level and Version as (handle, arguments) -> result. LookUp's
// expected codeword is read straight from the compression buffer at the
// stated offsets (stage s at byte 3932160 + s * 1310720, dimension-major),
// with index and stage clamped; its handle is not read.
TEST_F(CodecEncoderApi, QueriesAsATable) {
    // The level handle takes AVX2+FMA where allowed: 51 calls stay quick under
    // the sanitizers. Its reference predictor gets the same kernel set.
    Encoder plain(16000, kCodecFlagPortable), level(16000, kCodecFlagLevel);
    ASSERT_NE(plain.h, nullptr);
    ASSERT_NE(level.h, nullptr);

    struct LookUpRow { int32_t index, stage, at_index, at_stage; };
    const LookUpRow lookups[] = {
        {5, 0, 5, 0},       {700, 3, 700, 3},     {1023, 4, 1023, 4},     {5, -3, 5, 0},
        {5, 9, 5, 4},       {-1, 2, 0, 2},        {1024, 1, 1023, 1},     {INT32_MIN, INT32_MAX, 0, 4},
        {INT32_MAX, INT32_MIN, 1023, 0},
    };
    for (codec_encoder_handle* h : {static_cast<codec_encoder_handle*>(nullptr), plain.h}) {
        for (const LookUpRow& r : lookups) {
            SCOPED_TRACE(testing::Message() << "lookup " << r.index << ", stage " << r.stage);
            const float* cb = reinterpret_cast<const float*>(codec_vqc_weights + 3932160 + size_t(r.at_stage) * 1310720);
            std::vector<float> out(320, NAN);
            Tessarine_Encoder_LookUp(h, r.index, r.stage, out.data());
            for (int k = 0; k < 320; ++k) ASSERT_EQ(out[k], cb[size_t(k) * 1024 + size_t(r.at_index)]) << k;
        }
    }
    Tessarine_Encoder_LookUp(nullptr, 3, 3, nullptr);  // no output: nothing read, nothing written

    // Level: the reference is a level predictor fed the handle's embeddings.
    codec_level_model* lp = codec_level_create(0x0);
    ASSERT_NE(lp, nullptr);
    const std::vector<float> x(160, 0.0f);
    std::vector<float> y = Noise(160, 3, 0.4f);
    int16_t idx[6];
    float emb[320], want = 0.0f;
    EXPECT_EQ(Tessarine_Encoder_Level(nullptr), 0.0f);
    EXPECT_EQ(Tessarine_Encoder_Level(level.h), 0.0f) << "nothing encoded yet";
    // The 51st call (the first after the warm-up) only outside the sanitizer
    // builds: the warm-up alone is 50 whole encoder calls.
    const int kLevelCalls = qix_test::kSanitizedBuild ? 2 : 51;
    for (int call = 1; call <= kLevelCalls; ++call) {
        Tessarine_Encoder_Process_Block_FP(level.h, y.data(), emb, idx);
        if (call <= 3) Tessarine_Encoder_Process_Block_FP(plain.h, y.data(), nullptr, idx);
        lp->forward(lp, emb, &want);
        SCOPED_TRACE(call);
        if (call == 1 || call == 50) {
            EXPECT_EQ(Tessarine_Encoder_Level(level.h), -100.0f);
        }
        if (call == 51) {
            EXPECT_EQ(Tessarine_Encoder_Level(level.h), want);
            EXPECT_NE(want, -100.0f);
        }
        EXPECT_EQ(Tessarine_Encoder_Level(plain.h), 0.0f) << "no level predictor";
        y = Noise(160, 3 + call, 0.4f);
    }
    codec_level_destroy(lp);

    struct VersionRow { codec_encoder_handle* h; int32_t selector; const char* prefix; };
    const VersionRow versions[] = {
        {nullptr, 0, nullptr},
        {nullptr, 1, nullptr},
        {plain.h, 1, "Encoder_rel24p3_fused.json : "},
        {plain.h, -7, "Encoder_rel24p3_fused.json : "},
        {level.h, INT32_MIN, "Encoder_rel24p3_fused.json : "},
        {plain.h, 0, "VQ_compression_rel24p3_fused.json : "},
    };
    for (const VersionRow& r : versions) {
        SCOPED_TRACE(r.selector);
        const char* v = Tessarine_Encoder_Version(r.h, r.selector);
        if (!r.prefix) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        const std::string s = v;
        EXPECT_EQ(s.rfind(r.prefix, 0), 0u) << s;
        ASSERT_GT(s.size(), 8u);
        EXPECT_EQ(s.substr(s.size() - 8), " : ver=5") << s;
        EXPECT_EQ(std::count(s.begin(), s.end(), ':'), 2) << s;
    }
}

// A null handle, input block or index output: the call does nothing (no
// output written, toggle and buffer kept). A null embedding is allowed.
TEST_F(CodecEncoderApi, NullArgumentsDoNothing) {
    Encoder e(16000, 0), twin(16000, 0);
    ASSERT_NE(e.h, nullptr);
    const std::vector<float> fx = Noise(160, 9, 0.5f);
    std::vector<int16_t> px(160);
    for (int i = 0; i < 160; ++i) px[i] = int16_t(fx[i] * 32767.0f);
    int16_t idx[6], twin_idx[6];
    float emb[320];
    Tessarine_Encoder_Process_Block_FP(e.h, fx.data(), emb, idx);
    Tessarine_Encoder_Process_Block_FP(twin.h, fx.data(), emb, twin_idx);

    const std::vector<float> frame(e.h->frame, e.h->frame + 320);
    int16_t sentinel_idx[6] = {-5, -5, -5, -5, -5, -5};
    std::vector<float> sentinel_emb(320, 77.0f);
    Tessarine_Encoder_Process_Block(nullptr, px.data(), sentinel_emb.data(), sentinel_idx);
    Tessarine_Encoder_Process_Block_FP(nullptr, fx.data(), sentinel_emb.data(), sentinel_idx);
    Tessarine_Encoder_Process_Block(e.h, nullptr, sentinel_emb.data(), sentinel_idx);
    Tessarine_Encoder_Process_Block_FP(e.h, nullptr, sentinel_emb.data(), sentinel_idx);
    Tessarine_Encoder_Process_Block(e.h, px.data(), sentinel_emb.data(), nullptr);
    Tessarine_Encoder_Process_Block_FP(e.h, fx.data(), sentinel_emb.data(), nullptr);
    Tessarine_Encoder_PurgeAudio(nullptr);
    Tessarine_Encoder_Destroy(nullptr);
    for (int16_t v : sentinel_idx) EXPECT_EQ(v, -5);
    for (float v : sentinel_emb) EXPECT_EQ(v, 77.0f);
    EXPECT_EQ(e.h->toggle, ~0u);
    EXPECT_EQ(std::vector<float>(e.h->frame, e.h->frame + 320), frame);

    // Without an embedding output the indices are the same as with one.
    for (int c = 0; c < (qix_test::kSanitizedBuild ? 1 : 3); ++c) {
        const std::vector<float> x = Noise(160, 20 + c, 0.5f);
        Tessarine_Encoder_Process_Block_FP(e.h, x.data(), nullptr, idx);
        Tessarine_Encoder_Process_Block_FP(twin.h, x.data(), emb, twin_idx);
        EXPECT_EQ(0, std::memcmp(idx, twin_idx, sizeof idx));
    }
}

// Creation refused: null, and nothing leaked (LeakSanitizer in the
// sanitizer builds), for every unsupported rate, each missing weight buffer
// (the level predictor's only with its bit) and a failing pipeline
// allocation after the model was created.
TEST_F(CodecEncoderApi, RefusedCreationLeavesNothing) {
    for (uint32_t rate : {0u, 11025u, 22050u, 24000u, 44101u, 96000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Tessarine_Encoder_Initialize(rate, 0, 0, 0), nullptr) << rate;
        EXPECT_EQ(Tessarine_Encoder_Initialize(rate, 0, 0, kCodecFlagLevel | kCodecFlagPortable), nullptr) << rate;
    }
    struct Row { codec_model_index missing; uint32_t flags; bool created; };
    const Row rows[] = {
        {CODEC_MODEL_ENCODER, 0, false},  {CODEC_MODEL_VQC, 0, false},
        {CODEC_MODEL_DENOISER, 0, false}, {CODEC_MODEL_DENOISER, kCodecFlagLevel | kCodecFlagPortable, false},
        {CODEC_MODEL_LEVEL, kCodecFlagLevel, false}, {CODEC_MODEL_LEVEL, 0, true},
        {CODEC_MODEL_DECODER, kCodecFlagLevel, true}, {CODEC_MODEL_VQD, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "model " << int(r.missing) << " flags " << r.flags);
        NotLoaded gone(r.missing);
        Encoder e(48000, r.flags);
        EXPECT_EQ(e.h != nullptr, r.created);
    }
    codec_pipeline_set_allocator_for_test([](size_t, size_t) -> void* { return nullptr; }, std::free);
    EXPECT_EQ(Tessarine_Encoder_Initialize(48000, 0, 0, kCodecFlagLevel), nullptr);
    codec_pipeline_set_allocator_for_test(nullptr, nullptr);
    Encoder again(48000, kCodecFlagLevel);
    EXPECT_NE(again.h, nullptr);
}

// Both sample forms read one 10 ms block at each rate (exactly sized
// buffers: AddressSanitizer sees an overread) and give the same result for
// the same signal: a 16-bit sample s is the float s / 32768.
TEST_F(CodecEncoderApi, BothFormsAtEveryRate) {
    const int kCalls = qix_test::kSanitizedBuild ? 2 : 5;
    for (uint32_t rate : {8000u, 16000u, 32000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const int32_t n = BlockOf(rate);
        Encoder a(rate, 0), b(rate, 0);
        ASSERT_NE(a.h, nullptr);
        ASSERT_NE(b.h, nullptr);
        bool moved = false;
        for (int c = 0; c < kCalls; ++c) {
            std::vector<int16_t> pcm(static_cast<size_t>(n));
            std::vector<float> fp(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) {
                pcm[size_t(i)] = int16_t(std::lrint(12000.0 * std::sin(0.05 * double(c * n + i))));
                fp[size_t(i)] = float(pcm[size_t(i)]) / 32768.0f;
            }
            int16_t ia[6], ib[6];
            float ea[320], eb[320];
            Tessarine_Encoder_Process_Block(a.h, pcm.data(), ea, ia);
            Tessarine_Encoder_Process_Block_FP(b.h, fp.data(), eb, ib);
            EXPECT_EQ(0, std::memcmp(ia, ib, sizeof ia)) << c;
            EXPECT_EQ(0, std::memcmp(ea, eb, sizeof ea)) << c;
            EXPECT_EQ(0, std::memcmp(a.h->frame, b.h->frame, sizeof a.h->frame)) << c;
            for (int16_t v : ia) EXPECT_TRUE(v >= 0 && v <= 1023) << v;
        }
        for (float v : a.h->frame) moved |= v != 0.0f;
        EXPECT_TRUE(moved) << "the blocks reached the frame buffer";
    }
}

// A float block crosses the engine's sample rule before anything keeps it:
// a handle fed a NaN, an infinity or samples beyond full scale gives, on
// that call and on every later one, exactly the embeddings and indices of a
// handle fed the same history with the rule applied by hand (non-finite to
// 0, the rest clamped to [-1, 1]): no ring, resampler or pre-denoiser state
// keeps a non-finite value, so the first finite block after the bad one is
// encoded as if the bad one had been silence.
TEST_F(CodecEncoderApi, NonFiniteBlockIsSilenceToTheRings) {
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case { const char* name; float bad, clean; bool whole; };
    const Case cases[] = {
        {"one NaN", kNaN, 0.0f, false},
        {"block of +inf", kInf, 0.0f, true},
        {"block of -inf", -kInf, 0.0f, true},
        {"beyond full scale", -1e30f, -1.0f, false},
    };
    const int kBefore = 3, kAfter = qix_test::kSanitizedBuild ? 3 : 6;
    const std::vector<uint32_t> sets = qix_test::kSanitizedBuild ? std::vector<uint32_t>{kCodecFlagPortable}
                                                                : std::vector<uint32_t>{kCodecFlagPortable, 0u};
    for (uint32_t flags : sets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " flags " << flags);
            Encoder hit(48000, flags | kCodecFlagLevel), twin(48000, flags | kCodecFlagLevel);
            ASSERT_NE(hit.h, nullptr);
            ASSERT_NE(twin.h, nullptr);
            for (int call = 0; call < kBefore + 1 + kAfter; ++call) {
                std::vector<float> x = Noise(480, 300 + call, 0.5f), y = x;
                if (call == kBefore) {
                    for (size_t i = 0; i < x.size(); ++i) {
                        if (!c.whole && i != 17) continue;
                        x[i] = c.bad;
                        y[i] = c.clean;
                    }
                }
                int16_t ix[6], iy[6];
                float ex[320], ey[320];
                Tessarine_Encoder_Process_Block_FP(hit.h, x.data(), ex, ix);
                Tessarine_Encoder_Process_Block_FP(twin.h, y.data(), ey, iy);
                ASSERT_EQ(0, std::memcmp(ix, iy, sizeof ix)) << "call " << call;
                ASSERT_EQ(0, std::memcmp(ex, ey, sizeof ex)) << "call " << call;
                for (float v : ex) ASSERT_TRUE(std::isfinite(v)) << "call " << call;
                EXPECT_EQ(Tessarine_Encoder_Level(hit.h), Tessarine_Encoder_Level(twin.h));
            }
        }
    }
}

TEST_F(CodecEncoderApi, PerBlockCallsOnTheAudioThread) {
    Encoder a(48000, kCodecFlagLevel), b(44100, kCodecFlagPortable);
    ASSERT_NE(a.h, nullptr);
    ASSERT_NE(b.h, nullptr);
    std::vector<int16_t> pcm(480, 1000);
    std::vector<float> fp(441, 0.1f), emb(320), word(320);
    int16_t idx[6];
    qix_test::AudioThreadScope rt("codec encoder");
    for (int c = 0; c < (qix_test::kSanitizedBuild ? 2 : 4); ++c) {
        Tessarine_Encoder_Process_Block(a.h, pcm.data(), c % 2 ? nullptr : emb.data(), idx);
        Tessarine_Encoder_Process_Block_FP(b.h, fp.data(), emb.data(), idx);
        Tessarine_Encoder_LookUp(nullptr, idx[0], c, word.data());
        (void)Tessarine_Encoder_Level(a.h);
        (void)Tessarine_Encoder_Version(a.h, c);
    }
    Tessarine_Encoder_PurgeAudio(a.h);
    Tessarine_Encoder_Process_Block(a.h, pcm.data(), emb.data(), idx);
}

}  // namespace
