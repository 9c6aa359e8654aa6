// The speech model's construction: with the quantiser bypassed (the exact
// embedding handed to the decoder network) the encoder and decoder together
// are a lossless transform codec, so a speech-like clip comes back at the
// stated delay to within float rounding and what is left of the output
// tanh's curvature after the decoder's expansion,
// in both analyses and both kernel sets. And the codebook file reader
// refuses what does not fit the quantiser's layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SpeechLike.h"
#include "foundation/CpuFeatures.h"
#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "speechcodec/vq/codec_vq.h"
#include "tn_speech_model.h"

namespace {

void LoadSpeechNetworks(const tnmodel::SpeechOptions& o) {
    std::vector<unsigned char> enc(kCodecEncoderWeightsSize), dec(kCodecDecoderWeightsSize), vqc(kCodecVqcWeightsSize, 0);
    tnmodel::BuildSpeechEncoder(o, enc.data());
    tnmodel::BuildSpeechDecoder(o, dec.data());
    tnmodel::FileBuilder file;
    tnmodel::AddModelChunk(file, CODEC_MODEL_ENCODER, enc.data());
    tnmodel::AddModelChunk(file, CODEC_MODEL_VQC, vqc.data());
    tnmodel::AddModelChunk(file, CODEC_MODEL_DECODER, dec.data());
    std::vector<unsigned char> bytes = file.Bytes();
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(f, nullptr);
    const int r = codec_model_file_read(f, codec_model_resolve, 0, 0, 1);
    std::fclose(f);
    ASSERT_EQ(r & 0x8000, 0) << r;
}

double SnrAtDelay(const std::vector<float>& x, const std::vector<float>& y, size_t delay) {
    double sig = 0, err = 0;
    for (size_t n = delay; n < y.size(); ++n) {
        const double ref = x[n - delay];
        sig += ref * ref;
        err += (y[n] - ref) * (y[n] - ref);
    }
    return 10 * std::log10(sig / std::fmax(err, 1e-30));
}

struct Case {
    const char* name;
    tnmodel::SpeechAnalysis analysis;
    size_t delay;      // expected, from the construction: 31-sample line + frames
    bool both_forms;   // the default analysis in both kernel sets, the other in one
    float corner_hz = 0.0f, upper_gain = 1.0f;  // 0, 1: the default's upper band
    bool shaped = false;
};

TEST(SpeechModel, BypassedQuantiserReconstructsSpeechAtTheStatedDelay) {
    // The last case: the upper band weighted down 20 times, so the decoder's
    // inverse weighting must undo a factor of 20.
    const Case cases[] = {{"lapped", tnmodel::SpeechAnalysis::kLapped, 31 + 3 * 160, true},
                          {"block", tnmodel::SpeechAnalysis::kBlock, 31 + 2 * 160, false},
                          {"lapped, upper band at 0.05", tnmodel::SpeechAnalysis::kLapped, 31 + 3 * 160, false,
                           3500.0f, 0.05f, true}};
    // 200 ms: the end of a voiced syllable and an unvoiced one. Peak 0.5:
    // without the decoder's expansion before the output tanh the tanh's
    // curvature alone would hold this clip to about 31 dB.
    const std::vector<float> whole = speechlike::Clip(0.8, 0.5);
    const std::vector<float> clip(whole.begin() + 6400, whole.begin() + 9600);
    struct Form {
        uint32_t encoder_flags;
        void (*net)(float*, const float*, float*);
    };
    std::vector<Form> forms = {{0x1, codec_decoder_net_forward}};
    if (QixAeUseAvx2Kernels()) forms.push_back({0x0, codec_decoder_net_forward_avx2});
    for (const Case& c : cases) {
        tnmodel::SpeechOptions o;
        o.analysis = c.analysis;
        if (c.shaped) {
            o.corner_hz = c.corner_hz;
            o.upper_gain = c.upper_gain;
        }
        EXPECT_EQ(size_t(tnmodel::SpeechDelaySamples(c.analysis)), c.delay) << c.name;
        codec_weights_reset_for_test();
        LoadSpeechNetworks(o);
        for (const Form& form : forms) {
            if (!c.both_forms && form.encoder_flags == 0x0) continue;
            SCOPED_TRACE(std::string(c.name) + (form.encoder_flags ? " portable" : " avx2"));
            codec_encoder_model* e = codec_encoder_create(form.encoder_flags);
            ASSERT_NE(e, nullptr);
            std::vector<float> state(kCodecDecoderNetStateSize / 4, 0.0f), y;
            std::vector<float> input = clip;
            input.resize(clip.size() + c.delay + 160, 0.0f);
            float ring[321] = {};
            for (size_t at = 0; at + 160 <= input.size(); at += 160) {
                int16_t idx[6];
                e->forward(e, &input[at], ring, idx);
                ring[320] = 0.0f;
                float out[160];
                form.net(out, ring, state.data());
                y.insert(y.end(), out, out + 160);
            }
            e->destroy(e);
            EXPECT_GE(SnrAtDelay(input, y, c.delay), 40.0);
            // One sample off the stated delay is far worse: the delay is the real one.
            EXPECT_LT(SnrAtDelay(input, y, c.delay + 1), 20.0);
        }
    }
    codec_weights_reset_for_test();
}

// The construction's decoder is nearly all zero weights, so AVX2 records
// skip them (plans for every packed layer and the output layer): a stream of
// the encoder's embeddings gives the packed kernels' bits, outputs and
// state. After the weights change generation the output layer's plan, made
// from the old values, is no longer read.
TEST(SpeechModel, DecoderRecordsSkipZeroWeightsWithThePackedBits) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "portable form only";
    codec_weights_reset_for_test();
    LoadSpeechNetworks({});
    {
        // The decoder record needs the decompression codebooks loaded.
        std::vector<unsigned char> vqd(kCodecVqdWeightsSize, 0);
        tnmodel::FileBuilder file;
        tnmodel::AddModelChunk(file, CODEC_MODEL_VQD, vqd.data());
        std::vector<unsigned char> bytes = file.Bytes();
        std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(f, nullptr);
        const int r = codec_model_file_read(f, codec_model_resolve, 0, 0, 0);
        std::fclose(f);
        ASSERT_EQ(r & 0x8000, 0) << r;
    }
    codec_decoder_model* m = codec_decoder_create(0);
    ASSERT_NE(m, nullptr);
    for (int32_t i = 0; i < kCodecDecoderCalls; ++i)
        EXPECT_EQ(m->skip_at[i] != nullptr, kCodecDecoderCallTable[i].w_off >= 0) << "call " << i + 1;
    codec_encoder_model* e = codec_encoder_create(0x1);
    ASSERT_NE(e, nullptr);
    const std::vector<float> clip = speechlike::Clip(1.0, 0.5);
    std::vector<float> skipped(kCodecDecoderNetStateSize / 4, 0.0f), full = skipped;
    float ring[321] = {};
    int32_t frames = 0;
    for (size_t at = 0; at + 160 <= clip.size(); at += 160, ++frames) {
        int16_t idx[6];
        e->forward(e, &clip[at], ring, idx);
        ring[320] = 0.0f;
        float a[160], b[160];
        codec_decoder_net_run(cnn_kernels_avx2, a, ring, skipped.data(), m->packed_at, m->skip_at);
        codec_decoder_net_run(cnn_kernels_avx2, b, ring, full.data(), m->packed_at, nullptr);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "frame " << frames;
        ASSERT_EQ(std::memcmp(skipped.data(), full.data(), skipped.size() * 4), 0) << "frame " << frames;
    }
    e->destroy(e);

    // A new generation with the buffers cleared: the output layer reads the
    // buffer's (now zero) weights, not its plan's.
    codec_weights_reset_for_test();
    // Default embeddings (level 0), three calls: the signal reaches the
    // output layer's window.
    std::memcpy(full.data(), m->net_state, full.size() * 4);
    for (int32_t f = 0; f < 3; ++f) {
        float a[160], b[160];
        m->forward(m, nullptr, a, 0);
        codec_decoder_net_run(cnn_kernels_avx2, b, kCodecDefaultEmbedding, full.data(), m->packed_at, nullptr);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "call " << f;
    }
    codec_decoder_destroy(m);
}

// The construction's encoder is nearly all zero weights too, so AVX2
// records skip them (a plan for every packed call: strides, dilations and
// the one-step embedding convolution): a speech-like clip through the
// network gives the packed kernels' bits, embeddings and state.
TEST(SpeechModel, EncoderRecordsSkipZeroWeightsWithThePackedBits) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "portable form only";
    codec_weights_reset_for_test();
    LoadSpeechNetworks({});
    codec_encoder_model* e = codec_encoder_create(0);
    ASSERT_NE(e, nullptr);
    for (int32_t i = 0; i < kCodecEncoderCalls; ++i)
        EXPECT_EQ(e->skip_at[i] != nullptr, e->packed_at[i] != nullptr) << "call " << i + 1;
    const std::vector<float> clip = speechlike::Clip(1.0, 0.5);
    std::vector<float> skipped(codec_encoder_net_state_size() / 4, 0.0f), full = skipped;
    float ring[kCodecEncoderInputRing + 1] = {};
    int32_t p = 0, frames = 0;
    for (size_t at = 0; at + 160 <= clip.size(); at += 160, ++frames) {
        for (size_t n = at; n < at + 160; ++n, p = p + 1 == kCodecEncoderInputRing ? 0 : p + 1) ring[p] = clip[n];
        cnn_ring_set_counter(ring, kCodecEncoderInputRing, 1, p);
        float a[kCodecEmbedding + 1] = {}, b[kCodecEmbedding + 1] = {};
        codec_encoder_net_run(cnn_kernels_avx2, a, ring, skipped.data(), e->packed_at, e->skip_at);
        codec_encoder_net_run(cnn_kernels_avx2, b, ring, full.data(), e->packed_at, nullptr);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "frame " << frames;
        ASSERT_EQ(std::memcmp(skipped.data(), full.data(), skipped.size() * 4), 0) << "frame " << frames;
    }
    e->destroy(e);
    codec_weights_reset_for_test();
}

// The upper band's factor g + (1 - g) / (1 + (f / corner)^8) on the tilt
// ((f + 500) / 8500)^a, scaled so the largest weight is 1: well below the
// corner the weights keep the tilt's ratios, well above it they fall to g
// times the tilt, and without a factor the tilt stays as it was fitted.
TEST(SpeechModel, UpperBandFactorShapesTheWeights) {
    auto tilt = [](double f, double a) { return std::pow((f + 500.0) / 8500.0, a); };
    tnmodel::SpeechOptions o;
    o.tilt = 0.5f;
    o.corner_hz = 0.0f;
    const std::vector<float> plain = tnmodel::SpeechWeights(o);
    ASSERT_EQ(plain.size(), size_t(tnmodel::kSpeechCoefficients));
    EXPECT_NEAR(plain[159], tilt(7975.0, 0.5), 1e-6);  // 0.9985: unscaled
    o.corner_hz = 3000.0f;
    o.upper_gain = 0.2f;
    const std::vector<float> w = tnmodel::SpeechWeights(o);
    float top = 0.0f;
    for (float v : w) {
        EXPECT_GT(v, 0.0f);
        top = std::max(top, v);
    }
    EXPECT_FLOAT_EQ(top, 1.0f);
    // Coefficients 2 and 10 (125 Hz, 525 Hz): factor 1 to 1e-7.
    EXPECT_NEAR(w[10] / w[2], tilt(525.0, 0.5) / tilt(125.0, 0.5), 1e-5);
    // 7975 Hz and 7025 Hz: (f / 3000)^8 is 2486 and 906, so both factors are within 0.5% of g.
    EXPECT_NEAR(w[159] / w[140], tilt(7975.0, 0.5) / tilt(7025.0, 0.5), 0.01);
    EXPECT_NEAR(w[159] / w[10], 0.2 * tilt(7975.0, 0.5) / tilt(525.0, 0.5), 0.01 * w[159] / w[10]);
    // At the corner the factor is (1 + g) / 2 = 0.6; coefficient 59 (2975 Hz) has 0.613.
    EXPECT_NEAR(w[59] / w[10], 0.6 * tilt(2975.0, 0.5) / tilt(525.0, 0.5), 0.03 * w[59] / w[10]);
}

// The decoder divides by the weights, so a shape with a zero, negative or
// non-finite weight is refused before anything is written.
TEST(SpeechModel, SpeechCommandRefusesWeightsWithoutAnInverse) {
    const std::string out = testing::TempDir() + "speech_shape_refused.tnm";
    const std::vector<std::vector<std::string>> bad = {{"--upper-gain", "0"},    {"--upper-gain", "-0.5"},
                                                       {"--upper-gain", "1.5"},  {"--upper-gain", "nan"},
                                                       {"--corner", "-1"},       {"--corner", "9000"},
                                                       {"--tilt", "inf"}};
    for (const std::vector<std::string>& extra : bad) {
        std::remove(out.c_str());
        std::vector<std::string> args = {"tnmodel", "speech", out};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        EXPECT_EQ(tnmodel::SpeechCommand(int(argv.size()), argv.data()), 2) << extra[0] << " " << extra[1];
        std::FILE* f = std::fopen(out.c_str(), "rb");
        EXPECT_EQ(f, nullptr) << extra[0] << " " << extra[1] << ": nothing written";
        if (f != nullptr) std::fclose(f);
    }
}

// Fitted codebooks reach the quantiser as the search expects them: a frame
// built as the sum of one codeword per stage (each later stage smaller)
// comes back as those six indices, and decompression rebuilds the frame
// from the float codebooks. Entry-major codebooks with an offset in stage 0,
// as the fit writes them.
TEST(SpeechModel, FittedCodebooksQuantiseAsTheirNearestCodewords) {
    std::vector<float> cb(tnmodel::kCodebookFloats);
    uint64_t s = 11;
    for (size_t i = 0; i < cb.size(); ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const int stage = int(i / (1024 * 320));
        cb[i] = float((double(s >> 11) / 9007199254740992.0 - 0.5) * std::pow(0.25, stage)) +
                (stage == 0 ? tnmodel::kEmbeddingOffset : 0.0f);
    }
    std::vector<unsigned char> vqc(kCodecVqcWeightsSize), vqd(kCodecVqdWeightsSize);
    tnmodel::BuildSpeechVq(cb, vqc.data(), vqd.data());
    codec_weights_reset_for_test();
    tnmodel::FileBuilder file;
    tnmodel::AddModelChunk(file, CODEC_MODEL_VQC, vqc.data());
    tnmodel::AddModelChunk(file, CODEC_MODEL_VQD, vqd.data());
    std::vector<unsigned char> bytes = file.Bytes();
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(codec_model_file_read(f, codec_model_resolve, 0, 0, 1) & 0x8000, 0);
    std::fclose(f);

    const int pick[6] = {5, 1023, 0, 700, 77, 512};
    std::vector<float> x(320, 0.0f);
    for (int st = 0; st < 6; ++st)
        for (int k = 0; k < 320; ++k) x[size_t(k)] += cb[(size_t(st) * 1024 + size_t(pick[st])) * 320 + size_t(k)];
    std::vector<unsigned char> state(static_cast<size_t>(codec_vqc_state_size()));
    using Vqc = void (*)(float*, const float*, void*);
    using Vqd = void (*)(float*, const float*, void*);
    std::vector<std::pair<Vqc, Vqd>> forms = {{codec_vqc_forward, codec_vqd_forward}};
    if (QixAeUseAvx2Kernels()) forms.emplace_back(codec_vqc_forward_avx2, codec_vqd_forward_avx2);
    for (const auto& form : forms) {
        float idx[6];
        form.first(idx, x.data(), state.data());
        for (int st = 0; st < 6; ++st) EXPECT_EQ(idx[st], float(pick[st])) << "stage " << st;
        float y[320];
        form.second(y, idx, nullptr);
        for (int k = 0; k < 320; ++k) ASSERT_NEAR(y[k], x[size_t(k)], 1e-5) << k;
    }
    codec_weights_reset_for_test();
}

std::vector<unsigned char> GoodCodebookFile() {
    std::vector<unsigned char> b(tnmodel::kCodebookHeaderBytes + 4 * tnmodel::kCodebookFloats, 0);
    std::memcpy(b.data(), tnmodel::kCodebookMagic, 8);
    const uint32_t h[4] = {1, 6, 1024, 320};
    std::memcpy(b.data() + 8, h, sizeof h);
    const float one = 1.0f;
    std::memcpy(b.data() + tnmodel::kCodebookHeaderBytes, &one, 4);
    return b;
}

TEST(SpeechModel, CodebookFileMustMatchTheQuantiserLayout) {
    std::vector<float> cb;
    std::string why;
    ASSERT_TRUE(tnmodel::ParseCodebooks(GoodCodebookFile(), &cb, &why)) << why;
    ASSERT_EQ(cb.size(), tnmodel::kCodebookFloats);
    EXPECT_EQ(cb[0], 1.0f);

    struct Bad {
        const char* name;
        void (*spoil)(std::vector<unsigned char>&);
    };
    const Bad bad[] = {
        {"magic", [](std::vector<unsigned char>& b) { b[0] = 'X'; }},
        {"version", [](std::vector<unsigned char>& b) { b[8] = 2; }},
        {"stages", [](std::vector<unsigned char>& b) { b[12] = 5; }},
        {"entries", [](std::vector<unsigned char>& b) { b[17] = 2; }},   // 512
        {"dimension", [](std::vector<unsigned char>& b) { b[20] = 0; }},  // 256
        {"one float short", [](std::vector<unsigned char>& b) { b.resize(b.size() - 4); }},
        {"one byte long", [](std::vector<unsigned char>& b) { b.push_back(0); }},
        {"header only", [](std::vector<unsigned char>& b) { b.resize(tnmodel::kCodebookHeaderBytes); }},
        {"empty", [](std::vector<unsigned char>& b) { b.clear(); }},
        {"not finite", [](std::vector<unsigned char>& b) {
             const float nan = std::nanf("");
             std::memcpy(b.data() + b.size() - 4, &nan, 4);
         }},
    };
    for (const Bad& c : bad) {
        std::vector<unsigned char> b = GoodCodebookFile();
        c.spoil(b);
        std::vector<float> out = {7.0f};
        why.clear();
        EXPECT_FALSE(tnmodel::ParseCodebooks(b, &out, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        EXPECT_EQ(out, std::vector<float>{7.0f}) << c.name << ": nothing written";
    }
}

}  // namespace
