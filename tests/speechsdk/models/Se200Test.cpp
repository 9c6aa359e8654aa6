// The 200-size denoiser: its layer table's identities, construction and
// refusals, both forms on one state, the 10 ms split, the weight
// construction end to end, a one-hot wiring check and the audio-thread rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speechsdk/models/se200/se200.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "support/AudioThreadHarness.h"
#include "ConstructionWeights.h"
#include "NetTableCheck.h"
#include "NetTestKit.h"
#include "SpectralModelChecks.h"

namespace {

using model_test::Aligned;
using model_test::Buffer;
using model_test::Forward;
using model_test::MaxDiff;
using model_test::Model;
using model_test::Rms;

constexpr int32_t kFrames = model_test::kTwinFrames;
constexpr int32_t kN = kNnModelFrame;
constexpr int32_t kWeightValues = 167694;

const nn_plan& Plan() { return model_test::PlanOf(se200_network()); }

template <typename Fill>
Buffer Table(Fill fill) {
    return model_test::Table(se200_network(), fill);
}

Buffer SeededTable(uint32_t seed) { return model_test::SeededTable(se200_network(), seed); }

struct UseWeights : model_test::UseWeights {
    explicit UseWeights(const float* t) : model_test::UseWeights(se200_network(), t) {}
};

// Noisy spectra with a moving peak (speech-like), deterministic.
std::vector<float> Spectra(int32_t frames, uint32_t seed) {
    return model_test::PeakSpectra(static_cast<size_t>(frames) * kSe200InputFloats, seed, 10, 50);
}

void RunPasses(Forward fwd, void* state, const std::vector<float>& x, int32_t from, int32_t to, std::vector<float>* out) {
    model_test::RunPasses(fwd, state, x, from, to, kSe200InputFloats, kSe200OutputFloats, out);
}

bool TwinRuns() { return se_use_avx2() != 0; }

model_test::ForwardShape Shape() {
    return {&se200_network(), se200_forward, se200_forward_avx2, kSe200InputFloats, kSe200OutputFloats,
            se200_state_size()};
}

TEST(Se200, LayerTablePassesTheIdentityCheck) {
    EXPECT_EQ(se200_state_size(), 562912);
    const nn_plan& plan =
        model_test::CheckLayerTable(se200_network(), {se200_state_size(), kWeightValues}, 42, 19, 75u);
    // Bias before weights in every layer; the last block is the 81 x 4 smoothing kernel.
    EXPECT_EQ(plan.blocks.back().floats, 324);
    EXPECT_LT(plan.layer_blocks[0].b, plan.layer_blocks[0].w);
    EXPECT_EQ(plan.layer_blocks[41].w, plan.layer_blocks[40].w);
}

TEST(Se200, ConstructionDerivesDelayHistoryDescriptorOrRefuses) {
    using Row = model_test::DelayRow;
    const Row rows[] = {
        {0, 0, 80, 160},   {kNnModelLongDelay, 0, 159, 239}, {0, 120, 120, 200}, {0, 159, 159, 239},
        {0, 50, 80, 160},  {kNnModelLongDelay, 100, 100, 180}, {0, 160, -1, 0},  {kNnModelLongDelay, 1000, -1, 0},
        {0, INT32_MAX, -1, 0},
    };
    const model_test::ConstructorExpect e{se200_create, "qix_se200.nnw : SE-CSE-FM200-v1d4d24 : ver=10",
                                          se200_state_size(), {se200_forward, se200_forward_avx2}};
    model_test::CheckConstructorRows(e, {std::begin(rows), std::end(rows)}, [](const nn_model&, const Row&) {});
    se200_destroy(nullptr);
}

TEST(Se200, FormsAgreeOnCopiesOfOneStateAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    const Buffer table = SeededTable(7);
    UseWeights use(table.get());
    const std::vector<float> yp = model_test::ExpectFormsAgree(Shape(), Spectra(kFrames, 5), kFrames);
    // Frame 0 of a call smooths the frames frame 4 of the call before did.
    for (int32_t f = 1; f < kFrames; ++f)
        ASSERT_EQ(std::memcmp(&yp[static_cast<size_t>(f * kSe200OutputFloats)],
                              &yp[static_cast<size_t>((f - 1) * kSe200OutputFloats + 4 * kNnSpec160Frame)],
                              kNnSpec160Frame * 4),
                  0)
            << "call " << f;
}

TEST(Se200, SplitCallEqualsTheWholeCallBitForBit) {
    const Buffer table = SeededTable(9);
    UseWeights use(table.get());
    const int32_t frames = std::min(kFrames, 12);
    model_test::ExpectSplitEqualsWhole(Shape(), Spectra(frames, 6), frames, TwinRuns());
}

TEST(Se200, ConstructionGivesEdgeHalvedUnitGainsAndDelaysTheInput) {
    const model_test::ConstructionWeights constructions;
    // The forward pass: unit real gains, 0.5 at bins 0 and 80, frame 0 of the
    // first call zero (the history the bind cleared), then frame 0 = frame 4.
    Plan();  // the construction is built by the first creation
    const std::vector<float> x = Spectra(3, 8);
    const size_t floats = static_cast<size_t>(se200_state_size()) / 4;
    for (Forward fwd : {se200_forward, se200_forward_avx2}) {
        if (fwd == se200_forward_avx2 && !TwinRuns()) continue;
        Buffer s = Aligned(floats);
        std::vector<float> y;
        RunPasses(fwd, s.get(), x, 0, 3, &y);
        for (int32_t call = 0; call < 3; ++call)
            for (int32_t j = 0; j < 5; ++j)
                for (int32_t bin = 0; bin < 81; ++bin) {
                    const size_t at = static_cast<size_t>(call * kSe200OutputFloats + 162 * j + 2 * bin);
                    const float want = call == 0 && j == 0 ? 0.0f : (bin == 0 || bin == 80 ? 0.5f : 1.0f);
                    ASSERT_NEAR(y[at], want, 1.2e-7f) << "call " << call << " frame " << j << " bin " << bin;
                    ASSERT_EQ(y[at + 1], 0.0f);
                }
    }
    // The process step: the input at the model's delay times the synthesis
    // window's centre tap.
    const double centre = std::sin(79.0 * M_PI / 160.0);
    std::vector<float> in(static_cast<size_t>(8 * kN));
    std::mt19937 g(4);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (size_t n = 0; n < in.size(); ++n)
        in[n] = noise(g) + 0.4f * static_cast<float>(std::sin(2 * M_PI * 310.0 * static_cast<double>(n) / 16000.0));
    for (auto [flags, delay] : {std::pair<uint32_t, int32_t>{0, 0}, {kNnModelLongDelay, 0}}) {
        for (bool avx2 : {false, true}) {
            if (avx2 && !TwinRuns()) continue;
            SCOPED_TRACE(testing::Message() << "flags " << flags << " avx2 " << avx2);
            if (!avx2) se_clear_avx2_for_test();
            Model m(se200_create(flags | kNnModelNoFadeIn, delay));
            se_set_avx2(1);
            ASSERT_NE(m, nullptr);
            std::vector<float> out(in.size());
            for (size_t f = 0; f < 8; ++f) m->process(m.get(), &in[f * kN], &out[f * kN], 3);
            const size_t d = static_cast<size_t>(m->delay);
            double worst = 0;
            for (size_t n = 2 * kN; n < out.size(); ++n)
                worst = std::max(worst, std::fabs(out[n] - centre * in[n - d]));
            EXPECT_LT(worst, 2e-6);
        }
    }
}

// One-hot weights along the skip path 1 -> 2 -> 35 -> 36 -> 37 -> 38 -> 39:
// every convolution passes bin to bin and channel 0 to channel 0, each time
// convolution takes one tap, the linear head routes into the imaginary
// gain. An impulse at spectrum frame n0, bin b0 comes out at gain frame n0 +
// lag, bin b0, imaginary part only; a wrong offset, dilation or channel in
// any row moves it.
TEST(Se200, OneHotWiringReturnsTheImpulseAtItsLagBinAndChannel) {
    struct Case {
        int32_t tap;  // the tap every time convolution on the path takes (2: newest)
        int32_t lag;  // spectrum frames: 2·(1 + 5 + 2) for tap 0
    };
    const nn_net& net = *se200_network().net;
    const nn_plan& plan = Plan();
    for (const Case& c : {Case{2, 0}, Case{0, 16}, Case{1, 8}}) {
        SCOPED_TRACE(testing::Message() << "tap " << c.tap);
        Buffer table = Table([](const nn_block&, int32_t) { return 0.0f; });
        auto w = [&](int32_t layer) { return &table[static_cast<size_t>(plan.layer_blocks[layer - 1].w)]; };
        auto cin = [&](int32_t layer) { return net.layers[layer - 1].Cin; };
        for (int32_t layer : {1, 36}) w(layer)[1 * cin(layer)] = 1.0f;  // fconv: o 0, tap 1, c 0
        for (int32_t layer : {2, 37}) w(layer)[c.tap * cin(layer)] = 1.0f;
        w(35)[c.tap * cin(35)] = 1.0f;  // skip weights
        w(38)[1 * 6] = 1.0f;
        table[static_cast<size_t>(plan.layer_blocks[38].w + 1 * 6 + 0)] = 1.0f;  // linear head: ch 0 -> out 1
        for (int32_t b = 0; b < 81; ++b) table[static_cast<size_t>(plan.layer_blocks[40].w + 4 * b + 3)] = 1.0f;
        UseWeights use(table.get());
        for (Forward fwd : {se200_forward, se200_forward_avx2}) {
            if (fwd == se200_forward_avx2 && !TwinRuns()) continue;
            Buffer s = Aligned(static_cast<size_t>(se200_state_size()) / 4);
            constexpr int32_t n0 = 9, b0 = 37, calls = 8;
            std::vector<float> x(static_cast<size_t>(calls) * kSe200InputFloats);
            x[static_cast<size_t>(n0 * kNnSpec160Frame + 2 * b0)] = 0.5f;
            std::vector<float> y;
            RunPasses(fwd, s.get(), x, 0, calls, &y);
            // Gain frames 1..4 of call k are spectrum frames 4k..4k+3.
            const int32_t want = n0 + c.lag;
            for (int32_t k = 0; k < calls; ++k)
                for (int32_t j = 1; j < 5; ++j)
                    for (int32_t b = 0; b < 81; ++b)
                        for (int32_t ch = 0; ch < 2; ++ch) {
                            const float v = y[static_cast<size_t>(k * kSe200OutputFloats + 162 * j + 2 * b + ch)];
                            const bool hit = 4 * k + j - 1 == want && b == b0 && ch == 1;
                            if (hit)
                                EXPECT_NEAR(v, std::tanh(0.5f), 1e-6f);
                            else
                                ASSERT_EQ(v, 0.0f) << "call " << k << " frame " << j << " bin " << b << " ch " << ch;
                        }
        }
    }
}

TEST(Se200, FrameStepsAllocateNothingOnTheAudioThread) {
    std::vector<Model> models;
    for (bool avx2 : {false, true}) {
        if (!avx2) se_clear_avx2_for_test();
        models.emplace_back(se200_create(kNnModelEnergies, 0));
        se_set_avx2(1);
    }
    model_test::RunFrameStepsOnAudioThread(models, kSe200OutputFloats, "se200 frame steps");
}

}  // namespace
