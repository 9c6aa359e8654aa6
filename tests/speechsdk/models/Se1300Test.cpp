// The 1300-size denoiser and its 320-point frame: the layer table's
// identities, construction and refusals, both forms on one state, the 10 ms
// split, the weight construction end to end, a one-hot wiring check, the
// bypass and passthrough steps and the audio-thread rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "speechsdk/models/se1300/se1300.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "support/AudioThreadHarness.h"
#include "NetTableCheck.h"
#include "NetTestKit.h"
#include "ParityWeights.h"
#include "SpectralModelChecks.h"
#include "TrainedTableKit.h"

namespace {

using model_test::kSanitized;
constexpr int32_t kFrames = kSanitized ? 5 : 200;
constexpr int32_t kShort = kSanitized ? 2 : 10;

constexpr int32_t kN = kNnModelFrame;
constexpr int32_t kBins = kNnSpec320Bins;
constexpr int32_t kSpec = kNnSpec320Frame;
constexpr int32_t kWeightValues = 930400;

using model_test::Aligned;
using model_test::Buffer;
using model_test::Forward;
using model_test::MaxDiff;
using model_test::Model;
using model_test::Rms;

const model_test::NetKit kKit{se1300_network(), kSe1300InputFloats, kSe1300OutputFloats};

nn_spec320_model* Rec(const Model& m) { return reinterpret_cast<nn_spec320_model*>(m.get()); }

bool TwinRuns() { return se_use_avx2() != 0; }

// The forms a per-form check runs: both where the twin runs; under the
// sanitizers one (the twins' agreement is checked on its own there).
std::vector<bool> Forms() {
    if (kSanitized) return {TwinRuns()};
    if (TwinRuns()) return {false, true};
    return {false};
}

// A model bound to the given form; the suite's flag (on) is restored.
Model Create(bool avx2, uint32_t flags, int32_t delay = 0) {
    if (!avx2) se_clear_avx2_for_test();
    Model m(se1300_create(flags, delay));
    se_set_avx2(1);
    return m;
}

size_t StateFloats() { return static_cast<size_t>(se1300_state_size()) / 4; }

// Noisy spectra with a moving peak (speech-like), deterministic.
std::vector<float> Spectra(int32_t frames, uint32_t seed) {
    std::vector<float> x(static_cast<size_t>(frames) * kSe1300InputFloats);
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (size_t i = 0; i < x.size(); ++i) {
        const int32_t bin = static_cast<int32_t>(i % kSpec) / 2;
        const int32_t frame = static_cast<int32_t>(i / kSpec);
        const int32_t peak = 20 + (frame * 7) % 100;
        x[i] = noise(g) + (std::abs(bin - peak) < 5 ? 2.0f : 0.0f);
    }
    return x;
}

// Noise plus a tone, deterministic, in model frames.
std::vector<float> Audio(int32_t frames, uint32_t seed) {
    std::vector<float> in(static_cast<size_t>(frames * kN));
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (size_t n = 0; n < in.size(); ++n)
        in[n] = noise(g) + 0.4f * static_cast<float>(std::sin(2 * M_PI * 310.0 * static_cast<double>(n) / 16000.0));
    return in;
}

// The synthesis filter's centre tap: the 320-point Hann window at tap 160.
const double kCentre = 0.5 - 0.5 * std::cos(2 * M_PI * 159.0 / 320.0);

TEST(Se1300, LayerTablePassesTheIdentityCheck) {
    // The short-lived outputs share two blocks of 7,784 floats; the scratch
    // region takes what the rings and blocks leave of the stated size.
    EXPECT_EQ(se1300_state_size(), 1895552);
    const nn_plan& plan =
        model_test::CheckLayerTable(se1300_network(), {se1300_state_size(), kWeightValues}, 42, 17, 75u);
    // Bias before weights in every layer; skip, then coarse weights in the
    // decoders; the last block is the 161 x 4 smoothing taps, shared.
    EXPECT_EQ(plan.blocks.back().floats, 644);
    EXPECT_LT(plan.layer_blocks[0].b, plan.layer_blocks[0].w);
    EXPECT_LT(plan.layer_blocks[22].w, plan.layer_blocks[22].w2);
    EXPECT_EQ(plan.layer_blocks[41].w, plan.layer_blocks[40].w);
}

TEST(Se1300, ConstructionDerivesDelayHistoryDescriptorOrRefuses) {
    // Every accepted delay gives the fixed 159 and a 320-sample history.
    using Row = model_test::DelayRow;
    const std::vector<Row> rows = {
        {0, 0, 159, 320},    {kNnModelLongDelay, 0, 159, 320}, {0, 100, 159, 320},  {0, 159, 159, 320},
        {0, -20, 159, 320},  {kNnModelLongDelay, 100, 159, 320}, {0, 160, -1, 0},   {kNnModelLongDelay, 160, -1, 0},
        {0, 1000, -1, 0},    {0, INT32_MAX, -1, 0},
    };
    const model_test::ConstructorExpect e{se1300_create, "qix_se1300.nnw : SE-CSE-FM1300-v1d4d24 : ver=10",
                                          se1300_state_size(), {se1300_forward, se1300_forward_avx2}};
    model_test::CheckConstructorRows(e, rows, [](const nn_model& m, const Row&) {
        EXPECT_EQ(m.frame_len, 320);
        model_test::ExpectFreshRunFields(m);
        EXPECT_EQ(m.process, TwinRuns() ? nn_spec320_process_avx2 : nn_spec320_process);
        EXPECT_EQ(m.passthrough, TwinRuns() ? nn_spec320_passthrough_avx2 : nn_spec320_passthrough);
    });
    se1300_destroy(nullptr);
}

// The record's 640-sample history runs past the nn_model prefix; bind must
// clear all of it, and keep the state in bypass.
TEST(Se1300, BindClearsTheWholeHistoryAndKeepsTheStateInBypass) {
    for (uint32_t flags : {0u, kNnModelBypass}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        Model m(se1300_create(flags, 0));
        ASSERT_NE(m, nullptr);
        std::fill(m->history, m->history + kNnModelHistory, 1.0f);
        std::fill(std::begin(Rec(m)->history_rest), std::end(Rec(m)->history_rest), 1.0f);
        static_cast<float*>(m->state)[StateFloats() - 1] = 3.0f;
        Rec(m)->filters[5] = 2.0f;
        se_model_reset(m.get());
        const float* h = m->history;
        EXPECT_TRUE(std::all_of(h, h + kNnSpec320History, [](float v) { return v == 0.0f; }));
        EXPECT_EQ(static_cast<float*>(m->state)[StateFloats() - 1], flags == 0 ? 0.0f : 3.0f);
        EXPECT_EQ(Rec(m)->filters[5], 2.0f) << "run buffers outlive a bind";
        EXPECT_EQ(m->fade_count, kNnModelFadeSamples) << "reset keeps the fade count";
    }
}

TEST(Se1300, FormsAgreeOnCopiesOfOneStateAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    const Buffer table = kKit.SeededTable(7);
    model_test::UseWeights use(se1300_network(), table.get());
    const std::vector<float> x = Spectra(kFrames, 5);
    // One state, advanced a few frames, then copied byte for byte.
    Buffer sp = Aligned(StateFloats()), sa = Aligned(StateFloats()), sc = Aligned(StateFloats());
    std::vector<float> warm;
    kKit.RunPasses(se1300_forward, sp.get(), x, 0, 2, &warm);
    std::memcpy(sa.get(), sp.get(), StateFloats() * 4);
    std::memcpy(sc.get(), sp.get(), StateFloats() * 4);
    std::vector<float> yp, ya, yc;
    kKit.RunPasses(se1300_forward, sp.get(), x, 2, kFrames, &yp);
    kKit.RunPasses(se1300_forward_avx2, sa.get(), x, 2, kFrames, &ya);
    const double tol = 1e-4 * Rms(yp) + 1e-6;
    EXPECT_GT(Rms(yp), 1e-3) << "seeded weights give a live output";
    EXPECT_LE(MaxDiff(yp, ya), tol);
    EXPECT_EQ(kKit.Counters(sp.get()), kKit.Counters(sa.get()));
    // Gain frame 0 of a call smooths the mask frames gain frame 4 of the call before did.
    for (size_t f = 1; f < yp.size() / kSe1300OutputFloats; ++f)
        ASSERT_EQ(std::memcmp(&yp[f * kSe1300OutputFloats], &yp[(f - 1) * kSe1300OutputFloats + 4 * kSpec], kSpec * 4), 0)
            << "call " << f;
    // Plain blocks never use their counter slot.
    const std::vector<int32_t> c = kKit.Counters(sp.get());
    const nn_net& net = *se1300_network().net;
    for (int32_t r = 0; r < net.region_count; ++r)
        if (net.regions[r].frames == 1 || net.regions[r].shared) {
            EXPECT_EQ(c[static_cast<size_t>(r)], 0) << net.regions[r].name;
        }
    // Half the run portable, the rest AVX2.
    const int32_t half = 2 + (kFrames - 2) / 2;
    kKit.RunPasses(se1300_forward, sc.get(), x, 2, half, &yc);
    kKit.RunPasses(se1300_forward_avx2, sc.get(), x, half, kFrames, &yc);
    EXPECT_LE(MaxDiff(yp, yc), tol);
}

// Both forms of the whole process step (analysis, forward, synthesis) on
// one input agree within the bound; the frame step's twins differ only in
// the transforms' sums.
TEST(Se1300, ProcessFormsAgreeWithSeededWeights) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    const Buffer table = kKit.SeededTable(11);
    model_test::UseWeights use(se1300_network(), table.get());
    const int32_t frames = kSanitized ? 3 : 16;
    const std::vector<float> in = Audio(frames, 3);
    Model p = Create(false, kNnModelNoFadeIn | kNnModelEnergies), a = Create(true, kNnModelNoFadeIn | kNnModelEnergies);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(a, nullptr);
    std::vector<float> yp(in.size()), ya(in.size());
    for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
        p->process(p.get(), &in[f * kN], &yp[f * kN], 3);
        a->process(a.get(), &in[f * kN], &ya[f * kN], 3);
    }
    EXPECT_GT(Rms(yp), 1e-3);
    EXPECT_LE(MaxDiff(yp, ya), 1e-4 * Rms(yp) + 1e-6);
    EXPECT_EQ(Rec(p)->filter_pos, Rec(a)->filter_pos);
    EXPECT_EQ(kKit.Counters(p->state), kKit.Counters(a->state));
}

TEST(Se1300, SplitCallEqualsTheWholeCallBitForBit) {
    const Buffer table = kKit.SeededTable(9);
    model_test::UseWeights use(se1300_network(), table.get());
    const int32_t frames = kShort;
    const std::vector<float> x = Spectra(frames, 6);
    for (bool avx2 : Forms()) {
        const Forward fwd = avx2 ? se1300_forward_avx2 : se1300_forward;
        Buffer whole = Aligned(StateFloats()), split = Aligned(StateFloats());
        std::vector<float> a(kSe1300OutputFloats), b(kSe1300OutputFloats, -7.0f);
        for (int32_t f = 0; f < frames; ++f) {
            const float* in = &x[static_cast<size_t>(f) * kSe1300InputFloats];
            fwd(a.data(), in, whole.get(), 0, 0);
            std::fill(b.begin(), b.end(), -7.0f);
            fwd(b.data(), in, split.get(), 1, 0);
            EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == -7.0f; }))
                << "the first half writes no output";
            fwd(b.data(), nullptr, split.get(), 0, 1);  // the second half reads no input
            ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << "frame " << f;
        }
        EXPECT_EQ(std::memcmp(whole.get(), split.get(), StateFloats() * 4), 0);
    }
    // The frame step: modes 1 then 2 (one buffer in place) against mode 3.
    const std::vector<float> in = Audio(frames, 2);
    for (bool avx2 : Forms()) {
        SCOPED_TRACE(testing::Message() << "avx2 " << avx2);
        Model whole = Create(avx2, kNnModelEnergies), split = Create(avx2, kNnModelEnergies);
        ASSERT_NE(whole, nullptr);
        ASSERT_NE(split, nullptr);
        std::vector<float> a(static_cast<size_t>(kN)), b(static_cast<size_t>(kN));
        for (size_t f = 0; f < static_cast<size_t>(frames); ++f) {
            whole->process(whole.get(), &in[f * kN], a.data(), 3);
            std::copy(&in[f * kN], &in[f * kN] + kN, b.begin());
            split->process(split.get(), b.data(), b.data(), 1);
            ASSERT_EQ(std::memcmp(b.data(), &in[f * kN], kN * 4), 0) << "mode 1 writes no output";
            std::fill(b.begin(), b.end(), 9.0f);  // mode 2 reads no input
            split->process(split.get(), b.data(), b.data(), 2);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), kN * 4), 0) << "frame " << f;
        }
        EXPECT_EQ(std::memcmp(whole->history, split->history, sizeof(float) * kNnSpec320History), 0);
        EXPECT_EQ(whole->out_energy, split->out_energy);
        EXPECT_EQ(std::memcmp(whole->state, split->state, StateFloats() * 4), 0);
    }
}

TEST(Se1300, ConstructionGivesEdgeHalvedUnitGainsAndDelaysTheInput) {
    // The forward pass: unit real gains, 0.5 at bins 0 and 160, frame 0 of
    // the first call zero (the mask frames the bind cleared), then frame 0 =
    // frame 4 of the call before.
    kKit.Plan();
    const int32_t calls = kSanitized ? 2 : 3;
    const std::vector<float> x = Spectra(calls, 8);
    for (bool avx2 : Forms()) {
        const Forward fwd = avx2 ? se1300_forward_avx2 : se1300_forward;
        Buffer s = Aligned(StateFloats());
        std::vector<float> y;
        kKit.RunPasses(fwd, s.get(), x, 0, calls, &y);
        for (int32_t call = 0; call < calls; ++call)
            for (int32_t j = 0; j < 5; ++j)
                for (int32_t bin = 0; bin < kBins; ++bin) {
                    const size_t at = static_cast<size_t>(call * kSe1300OutputFloats + kSpec * j + 2 * bin);
                    const float want = call == 0 && j == 0 ? 0.0f : (bin == 0 || bin == kBins - 1 ? 0.5f : 1.0f);
                    ASSERT_NEAR(y[at], want, 1.2e-7f) << "call " << call << " frame " << j << " bin " << bin;
                    ASSERT_EQ(y[at + 1], 0.0f);
                }
    }
    // The process step: the input 159 samples late times the synthesis
    // window's centre tap; with the fade-in, from frame 50 on the same output
    // bit for bit, and the first frame mostly the delayed input itself.
    constexpr int32_t kRun = kSanitized ? 3 : 54;
    const std::vector<float> in = Audio(kRun, 4);
    for (bool avx2 : Forms()) {
        SCOPED_TRACE(testing::Message() << "avx2 " << avx2);
        Model plain = Create(avx2, kNnModelNoFadeIn), faded = Create(avx2, 0);
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(faded, nullptr);
        std::vector<float> out(in.size()), outf(in.size());
        for (size_t f = 0; f < static_cast<size_t>(kRun); ++f) {
            plain->process(plain.get(), &in[f * kN], &out[f * kN], 3);
            faded->process(faded.get(), &in[f * kN], &outf[f * kN], 3);
        }
        double worst = 0;
        for (size_t n = 2 * kN; n < out.size(); ++n) worst = std::max(worst, std::fabs(out[n] - kCentre * in[n - 159]));
        EXPECT_LT(worst, 2e-6);
        if (kRun > 50) {
            EXPECT_EQ(std::memcmp(&out[50 * kN], &outf[50 * kN], (kRun - 50) * kN * 4), 0);
            EXPECT_LE(faded->fade_count, 0);
        }
        // Frame 0: weight (1 - i/16000)^3 on the delayed input in[i - 159].
        for (size_t i = 159; i < static_cast<size_t>(kN); ++i) {
            const double w = std::pow((16000.0 - static_cast<double>(i)) / 16000.0, 3);
            const double want = out[i] + (in[i - 159] - out[i]) * w;
            ASSERT_NEAR(outf[i], want, 1e-6) << i;
        }
        EXPECT_EQ(outf[0], 0.0f) << "history[161] after the bind";
    }
}

// One-hot weights: every listed layer passes channel 0 to channel 0 at one
// tap (frequency convolutions: bin to bin at the centre tap 2; time
// convolutions and decoder blocks: the given tap, 2 the newest), the
// decoder blocks in `coarse` through their coarse weights and the others
// through their skip weights; the linear head routes channel 0 into the
// imaginary gain and the smoothing passes each frame's newest mask frame.
Buffer OneHotTable(const std::vector<std::pair<int32_t, int32_t>>& taps, const std::vector<int32_t>& coarse) {
    const nn_net& net = *se1300_network().net;
    const nn_plan& plan = kKit.Plan();
    Buffer table = kKit.Table([](const nn_block&, int32_t) { return 0.0f; });
    for (auto [layer, tap] : taps) {
        const nn_layer& l = net.layers[layer - 1];
        const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(layer - 1)];
        const bool via_coarse = std::find(coarse.begin(), coarse.end(), layer) != coarse.end();
        table[static_cast<size_t>(via_coarse ? lb.w2 + tap * l.param : lb.w + tap * l.Cin)] = 1.0f;
    }
    table[static_cast<size_t>(plan.layer_blocks[38].w + 1 * 6 + 0)] = 1.0f;
    for (int32_t b = 0; b < kBins; ++b) table[static_cast<size_t>(plan.layer_blocks[40].w + 4 * b + 3)] = 1.0f;
    return table;
}

// Runs `calls` forward passes of an impulse of 0.5 at spectrum frame n0,
// bin b0 (real part) through both forms and checks that gain frames 1..4
// hold tanh(0.5) in the imaginary part exactly where `hit(spectrum frame,
// bin)` says and 0 everywhere else.
template <typename Hit>
void ExpectImpulse(const Buffer& table, int32_t n0, int32_t b0, int32_t calls, Hit hit) {
    model_test::UseWeights use(se1300_network(), table.get());
    for (bool avx2 : Forms()) {
        const Forward fwd = avx2 ? se1300_forward_avx2 : se1300_forward;
        Buffer s = Aligned(StateFloats());
        std::vector<float> x(static_cast<size_t>(calls) * kSe1300InputFloats);
        x[static_cast<size_t>(n0 * kSpec + 2 * b0)] = 0.5f;
        std::vector<float> y;
        kKit.RunPasses(fwd, s.get(), x, 0, calls, &y);
        int32_t hits = 0;
        // Gain frames 1..4 of call k are spectrum frames 4k..4k+3.
        for (int32_t k = 0; k < calls; ++k)
            for (int32_t j = 1; j < 5; ++j)
                for (int32_t b = 0; b < kBins; ++b)
                    for (int32_t ch = 0; ch < 2; ++ch) {
                        const float v = y[static_cast<size_t>(k * kSe1300OutputFloats + kSpec * j + 2 * b + ch)];
                        if (ch == 1 && hit(4 * k + j - 1, b)) {
                            ++hits;
                            ASSERT_NEAR(v, std::tanh(0.5f), 1e-6f) << "call " << k << " frame " << j << " bin " << b;
                        } else {
                            ASSERT_EQ(v, 0.0f) << "call " << k << " frame " << j << " bin " << b << " ch " << ch;
                        }
                    }
        EXPECT_GT(hits, 0);
    }
}

// The skip path 1 -> 2 -> 35 -> 36 -> 37 -> 38 -> 39 at 161 bins: the
// impulse comes out at gain frame n0 + lag, bin b0; a wrong offset,
// dilation or channel in any row on the path moves it.
TEST(Se1300, OneHotWiringReturnsTheImpulseAtItsLagBinAndChannel) {
    struct Case {
        int32_t tap;  // the tap every time convolution on the path takes (2: newest)
        int32_t lag;  // spectrum frames: dilations 1 + 5 + 2, times 2 - tap
    };
    const std::vector<Case> cases = kSanitized ? std::vector<Case>{{1, 8}} : std::vector<Case>{{2, 0}, {0, 16}, {1, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tap " << c.tap);
        const Buffer table = OneHotTable({{1, 2}, {2, c.tap}, {35, c.tap}, {36, 2}, {37, c.tap}, {38, 2}}, {});
        constexpr int32_t n0 = 9, b0 = 101;
        ExpectImpulse(table, n0, b0, (n0 + c.lag) / 4 + 1, [&](int32_t frame, int32_t bin) { return frame == n0 + c.lag && bin == b0; });
    }
}

// The path through every level down to the 11-bin bottleneck and back up
// through the decoders' coarse inputs. Pooling maps frame pairs and bin
// pairs to one (frame t at 4 per call -> t / 2 -> t / 4 = the call; over an
// odd bin count bin 0 stays alone and (2j - 1, 2j) -> j, so b -> (b + 1) / 2),
// each decoder repeats coarse bin j over bins 2j and 2j + 1 and a coarse
// frame over two, so an impulse at (n0, b0) lights the 16 bins g with
// g / 16 = the bottleneck bin in the four gain frames of one call. A time convolution taking an older tap moves
// that call by its dilation at its level's rate: a wrong offset, dilation,
// pooling or channel count in any row of the path moves or spreads it.
TEST(Se1300, OneHotWiringThroughTheBottleneckLandsOnItsCallAndBins) {
    struct Case {
        int32_t layer;  // time convolution taking another tap (0: none)
        int32_t tap;
        int32_t first;  // spectrum frame of the first hit (4 hits in a row)
    };
    constexpr int32_t n0 = 9, b0 = 101;  // call 2; bottleneck bin 7: bins 112..127
    int32_t k = b0;
    for (int32_t level = 0; level < 4; ++level) k = (k + 1) / 2;
    const Case cases[] = {
        {0, 2, 8},
        {5, 0, 12},   // 4 frames at 4 per call: frame 13, call 3
        {10, 0, 16},  // 4 frames at 2 per call: frame 4 + 4 at that rate, call 4
        {17, 1, 28},  // 5 calls at 1 per call
        {22, 1, 36},  // 7 calls
        {25, 0, 24},  // 4 calls, in the decoder
        {33, 0, 12},  // 4 frames at 4 per call, in the decoder
    };
    const std::vector<int32_t> fconvs = {1, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34, 36, 38};
    const std::vector<int32_t> tconvs = {2, 5, 7, 10, 12, 15, 17, 20, 22, 25, 29, 33, 37, 23, 27, 31, 35};
    for (const Case& c : cases) {
        if (kSanitized && c.layer != 0) continue;
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << " tap " << c.tap);
        std::vector<std::pair<int32_t, int32_t>> taps;
        for (int32_t l : fconvs) taps.emplace_back(l, 2);
        for (int32_t l : tconvs) taps.emplace_back(l, l == c.layer ? c.tap : 2);
        const Buffer table = OneHotTable(taps, {23, 27, 31, 35});
        ExpectImpulse(table, n0, b0, c.first / 4 + 1, [&](int32_t frame, int32_t bin) {
            return frame >= c.first && frame < c.first + 4 && bin / 16 == k;
        });
    }
}

TEST(Se1300, BypassOutputsTheInputExactly159SamplesLate) {
    const std::vector<float> in = Audio(6, 12);
    for (bool avx2 : Forms()) {
        SCOPED_TRACE(testing::Message() << "avx2 " << avx2);
        Model m = Create(avx2, kNnModelBypass | kNnModelEnergies);
        ASSERT_NE(m, nullptr);
        std::vector<float> out(in.size(), -1.0f);
        for (size_t f = 0; f < 6; ++f) {
            if (f % 2 == 0) {
                (f == 2 ? m->passthrough : m->process)(m.get(), &in[f * kN], &out[f * kN], 3);
            } else {  // the 10 ms split, in place
                std::copy(&in[f * kN], &in[f * kN] + kN, &out[f * kN]);
                m->process(m.get(), &out[f * kN], &out[f * kN], 1);
                m->process(m.get(), &out[f * kN], &out[f * kN], 2);
            }
        }
        for (size_t n = 0; n < out.size(); ++n) ASSERT_EQ(out[n], n < 159 ? 0.0f : in[n - 159]) << n;
        EXPECT_EQ(m->removed_energy, 0.0f);
        EXPECT_GT(m->out_energy, 0.0f);
        EXPECT_FLOAT_EQ(m->snr, static_cast<float>(static_cast<double>(m->out_energy) / 2.2204e-16));
    }
}

// The passthrough freezes the newest filter: right after creation it is all
// zeros; after the construction's frames it is the centred delta, so the
// output carries on as the delayed input, in step with the process step.
TEST(Se1300, PassthroughFiltersWithTheFrozenNewestFilter) {
    constexpr size_t P = kSanitized ? 2 : 4;  // process frames before the passthrough
    const std::vector<float> in = Audio(static_cast<int32_t>(P) + 4, 13);
    for (bool avx2 : Forms()) {
        SCOPED_TRACE(testing::Message() << "avx2 " << avx2);
        Model fresh = Create(avx2, kNnModelNoFadeIn);
        ASSERT_NE(fresh, nullptr);
        std::vector<float> out(static_cast<size_t>(kN), 1.0f);
        fresh->passthrough(fresh.get(), in.data(), out.data(), 3);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));

        Model m = Create(avx2, kNnModelNoFadeIn | kNnModelEnergies);
        ASSERT_NE(m, nullptr);
        std::vector<float> y(in.size());
        for (size_t f = 0; f < P; ++f) m->process(m.get(), &in[f * kN], &y[f * kN], 3);
        const float energy = m->out_energy;
        std::vector<float> filter(Rec(m)->filters + Rec(m)->filter_pos, Rec(m)->filters + Rec(m)->filter_pos + 320);
        // Frame P by hand from the history and the frozen filter, in double.
        std::vector<double> want(static_cast<size_t>(kN));
        std::vector<float> h(m->history, m->history + 320);
        h.insert(h.end(), &in[P * kN], &in[(P + 1) * kN]);
        for (size_t i = 0; i < static_cast<size_t>(kN); ++i)
            for (size_t k = 0; k < 320; ++k) want[i] += static_cast<double>(h[i + 1 + k]) * filter[k];
        for (size_t f = P; f < P + 4; ++f) {
            if (f == P + 1) {  // split, in place
                std::copy(&in[f * kN], &in[f * kN] + kN, &y[f * kN]);
                m->passthrough(m.get(), &y[f * kN], &y[f * kN], 1);
                ASSERT_EQ(std::memcmp(&y[f * kN], &in[f * kN], kN * 4), 0) << "mode 1 writes no output";
                m->passthrough(m.get(), &y[f * kN], &y[f * kN], 2);
            } else {
                m->passthrough(m.get(), &in[f * kN], &y[f * kN], 3);
            }
        }
        for (size_t i = 0; i < static_cast<size_t>(kN); ++i) ASSERT_NEAR(y[P * kN + i], want[i], 1e-6) << i;
        for (size_t n = kN; n < y.size(); ++n) ASSERT_NEAR(y[n], kCentre * in[n - 159], 2e-6) << n;
        EXPECT_EQ(m->out_energy, energy) << "the passthrough writes no energies";
        EXPECT_EQ(std::memcmp(filter.data(), Rec(m)->filters + Rec(m)->filter_pos, 320 * 4), 0);
    }
}

// The training tool's differentiable frame step (tools/sdk_train/
// train_se1300.py check --step-fixture) on the parity stream's seeded table:
// header "nnparity 1 net=se1300 seed=<u32> gain=<g> calls=<n> in=320
// out=320", then the input and the tool's output. Every bin's gain moves
// from hop to hop, so analysis, forward, filter design and cross-fade are
// all held to the tool, within 1e-4 of the output's RMS, in both forms.
TEST(Se1300, ProcessStepOfBothFormsMatchesTheTrainingToolsFrameStep) {
    const std::vector<uint8_t> fx = trained_test::ReadAll(trained_test::FixtureDir() + "se1300_step.parity");
    const auto nl = std::find(fx.begin(), fx.end(), '\n');
    ASSERT_NE(nl, fx.end()) << "missing fixture se1300_step.parity";
    const std::string head(fx.begin(), nl);
    uint32_t seed = 0;
    double gain = 0;
    trained_test::Clip c;
    int in = 0, out = 0;
    ASSERT_EQ(std::sscanf(head.c_str(), "nnparity 1 net=se1300 seed=%u gain=%lf calls=%d in=%d out=%d", &seed, &gain,
                          &c.calls, &in, &out),
              5)
        << head;
    ASSERT_TRUE(in == kN && out == kN && c.calls > 0) << head;
    const size_t n = static_cast<size_t>(c.calls) * kN;
    const size_t body = static_cast<size_t>(nl - fx.begin()) + 1;
    ASSERT_EQ(fx.size(), body + 8 * n);
    c.inputs.resize(n);
    c.outputs.resize(n);
    std::memcpy(c.inputs.data(), fx.data() + body, 4 * n);
    std::memcpy(c.outputs.data(), fx.data() + body + 4 * n, 4 * n);
    const double rms = Rms(c.outputs);
    ASSERT_GT(rms, 1e-3);
    std::unique_ptr<float, model_test::AlignedFree> table(parity::NewTable(se1300_network(), seed, gain));
    ASSERT_NE(table, nullptr);
    const int calls = kSanitized ? 4 : c.calls;
    for (bool avx2 : Forms()) {
        SCOPED_TRACE(avx2 ? "AVX2+FMA" : "portable");
        const std::vector<float> y =
            trained_test::RunTrainedClip(se1300_network(), table.get(), se1300_create, c, avx2, calls);
        ASSERT_EQ(y.size(), static_cast<size_t>(calls) * kN);
        const std::vector<float> want(c.outputs.begin(), c.outputs.begin() + static_cast<std::ptrdiff_t>(y.size()));
        EXPECT_LE(MaxDiff(y, want), 1e-4 * rms) << "max difference " << MaxDiff(y, want) / rms << " of the output RMS";
    }
}

TEST(Se1300, FrameStepsAllocateNothingOnTheAudioThread) {
    std::vector<Model> models;
    for (bool avx2 : {false, true}) {
        models.push_back(Create(avx2, kNnModelEnergies));
        models.push_back(Create(avx2, kNnModelEnergies | kNnModelBypass));
    }
    model_test::RunFrameStepsOnAudioThread(models, kSe1300OutputFloats, "se1300 frame steps");
}

}  // namespace
