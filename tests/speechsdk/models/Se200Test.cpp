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
#include "support/SanitizerBuild.h"
#include "NetTableCheck.h"

namespace {

constexpr int32_t kFrames = qix_test::kSanitizedBuild ? 24 : 200;

constexpr int32_t kN = kNnModelFrame;
constexpr int32_t kWeightValues = 167694;

struct Destroy {
    void operator()(nn_model* m) const { se_model_destroy(m); }
};
using Model = std::unique_ptr<nn_model, Destroy>;

const nn_plan& Plan() {
    nn_network& net = se200_network();
    EXPECT_TRUE(nn_network_prepare(net));
    return net.plan;
}

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<float[], AlignedFree>;
Buffer Aligned(size_t floats) {
    auto* p = static_cast<float*>(std::aligned_alloc(32, (floats * 4 + 31) / 32 * 32));
    std::memset(p, 0, floats * 4);
    return Buffer(p);
}

// A table in the plan's layout (descriptor slot copied from the
// construction) with every value from `fill(layer, block, index)`.
template <typename Fill>
Buffer Table(Fill fill) {
    const nn_plan& plan = Plan();
    Buffer t = Aligned(plan.table_bytes / 4 + 2);
    std::memcpy(reinterpret_cast<char*>(t.get()) + plan.descriptor_slot,
                reinterpret_cast<const char*>(nn_network_construction(se200_network())) + plan.descriptor_slot,
                sizeof(void*));
    for (const nn_block& b : plan.blocks)
        for (int32_t i = 0; i < b.floats; ++i) t[static_cast<size_t>(b.offset + i)] = fill(b, i);
    return t;
}

// Seeded weights scaled by 1/sqrt(fan-in); biases small.
Buffer SeededTable(uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const nn_plan& plan = Plan();
    return Table([&](const nn_block& b, int32_t) {
        const nn_layer& l = se200_network().net->layers[b.layer];
        const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(b.layer)];
        if (b.offset == lb.b) return 0.1f * u(g);
        const int32_t fan_in = b.floats / std::max(l.Cout, 1) > 0 && l.kernel != nn_kernel::kConv2dFlatPlane
                                   ? b.floats / l.Cout
                                   : 4;
        return u(g) / std::sqrt(static_cast<float>(fan_in));
    });
}

struct UseWeights {
    explicit UseWeights(const float* t) { nn_network_use_weights_for_test(se200_network(), t); }
    ~UseWeights() { nn_network_use_weights_for_test(se200_network(), nullptr); }
};

// Noisy spectra with a moving peak (speech-like), deterministic.
std::vector<float> Spectra(int32_t frames, uint32_t seed) {
    std::vector<float> x(static_cast<size_t>(frames) * kSe200InputFloats);
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (size_t i = 0; i < x.size(); ++i) {
        const int32_t bin = static_cast<int32_t>(i % kNnSpec160Frame) / 2;
        const int32_t frame = static_cast<int32_t>(i / kNnSpec160Frame);
        const int32_t peak = 10 + (frame * 3) % 50;
        x[i] = noise(g) + (std::abs(bin - peak) < 3 ? 2.0f : 0.0f);
    }
    return x;
}

using Forward = int32_t (*)(float*, const float*, void*, int32_t, int32_t);

// Runs `frames` forward passes from `state`, appending every output.
void RunPasses(Forward fwd, void* state, const std::vector<float>& x, int32_t from, int32_t to, std::vector<float>* out) {
    std::vector<float> y(kSe200OutputFloats);
    for (int32_t f = from; f < to; ++f) {
        fwd(y.data(), &x[static_cast<size_t>(f) * kSe200InputFloats], state, 0, 0);
        out->insert(out->end(), y.begin(), y.end());
    }
}

std::vector<int32_t> Counters(const void* state) {
    const nn_net& net = *se200_network().net;
    const nn_plan& plan = Plan();
    std::vector<int32_t> c;
    for (int32_t r = 0; r < net.region_count; ++r) {
        int32_t v;
        std::memcpy(&v,
                    static_cast<const float*>(state) + plan.region_offsets[static_cast<size_t>(r)] +
                        net.regions[r].frames * net.regions[r].frame_floats,
                    4);
        c.push_back(v);
    }
    return c;
}

double Rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += static_cast<double>(x) * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

double MaxDiff(const std::vector<float>& a, const std::vector<float>& b) {
    double w = 0;
    for (size_t i = 0; i < a.size(); ++i) w = std::max(w, std::fabs(static_cast<double>(a[i]) - b[i]));
    return w;
}

bool TwinRuns() { return se_use_avx2() != 0; }

TEST(Se200, LayerTablePassesTheIdentityCheck) {
    const nn_net& net = *se200_network().net;
    EXPECT_EQ(net.layer_count, 42);
    EXPECT_EQ(net.split, 19);
    EXPECT_EQ(se200_state_size(), 635008) << "the regions' sum (each plain block its own shape)";
    const std::vector<std::string> faults =
        model_test::CheckNetTable(net, {se200_state_size(), kWeightValues}, nn_network_construction(se200_network()));
    for (const std::string& f : faults) ADD_FAILURE() << f;
    const nn_plan& plan = Plan();
    EXPECT_EQ(plan.blocks.size(), 75u);
    // Bias before weights in every layer; the last block is the 81 x 4 smoothing kernel.
    EXPECT_EQ(plan.blocks.back().floats, 324);
    EXPECT_LT(plan.layer_blocks[0].b, plan.layer_blocks[0].w);
    EXPECT_EQ(plan.layer_blocks[41].w, plan.layer_blocks[40].w);
}

TEST(Se200, ConstructionDerivesDelayHistoryDescriptorOrRefuses) {
    struct Row {
        uint32_t flags;
        int32_t delay_arg;
        int32_t delay;  // -1: refused
        int32_t history_len;
    };
    const Row rows[] = {
        {0, 0, 80, 160},   {kNnModelLongDelay, 0, 159, 239}, {0, 120, 120, 200}, {0, 159, 159, 239},
        {0, 50, 80, 160},  {kNnModelLongDelay, 100, 100, 180}, {0, 160, -1, 0},  {kNnModelLongDelay, 1000, -1, 0},
        {0, INT32_MAX, -1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.flags << " delay " << r.delay_arg);
        if (r.delay < 0) {
            qix_test::AudioThreadScope nothing_allocated("refused constructor");
            EXPECT_EQ(se200_create(r.flags, r.delay_arg), nullptr);
            continue;
        }
        Model m(se200_create(r.flags, r.delay_arg));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->delay, r.delay);
        EXPECT_EQ(m->history_len, r.history_len);
        EXPECT_STREQ(m->descriptor, "qix_se200.nnw : SE-CSE-FM200-v1d4d24 : ver=10");
        EXPECT_EQ(m->state_size, se200_state_size());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m->state) % 32, 0u);
        EXPECT_EQ(m->forward, TwinRuns() ? se200_forward_avx2 : se200_forward);
    }
    se200_destroy(nullptr);
}

TEST(Se200, FormsAgreeOnCopiesOfOneStateAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    const Buffer table = SeededTable(7);
    UseWeights use(table.get());
    const std::vector<float> x = Spectra(kFrames, 5);
    const size_t floats = static_cast<size_t>(se200_state_size()) / 4;
    Buffer sp = Aligned(floats), sa = Aligned(floats), sc = Aligned(floats);
    std::vector<float> yp, ya, yc;
    RunPasses(se200_forward, sp.get(), x, 0, kFrames, &yp);
    RunPasses(se200_forward_avx2, sa.get(), x, 0, kFrames, &ya);
    const double tol = 1e-4 * Rms(yp) + 1e-6;
    EXPECT_GT(Rms(yp), 1e-3) << "seeded weights give a live output";
    EXPECT_LE(MaxDiff(yp, ya), tol);
    EXPECT_EQ(Counters(sp.get()), Counters(sa.get()));
    // Frame 0 of a call smooths the frames frame 4 of the call before did.
    for (int32_t f = 1; f < kFrames; ++f)
        ASSERT_EQ(std::memcmp(&yp[static_cast<size_t>(f * kSe200OutputFloats)],
                              &yp[static_cast<size_t>((f - 1) * kSe200OutputFloats + 4 * kNnSpec160Frame)],
                              kNnSpec160Frame * 4),
                  0)
            << "call " << f;
    // Plain blocks never use their counter slot.
    const std::vector<int32_t> c = Counters(sp.get());
    const nn_net& net = *se200_network().net;
    for (int32_t r = 0; r < net.region_count; ++r)
        if (net.regions[r].frames == 1 || std::string(net.regions[r].name).rfind('R', 0) != 0) {
            EXPECT_EQ(c[static_cast<size_t>(r)], 0) << net.regions[r].name;
        }
    // Half the run portable, the rest AVX2.
    RunPasses(se200_forward, sc.get(), x, 0, kFrames / 2, &yc);
    RunPasses(se200_forward_avx2, sc.get(), x, kFrames / 2, kFrames, &yc);
    EXPECT_LE(MaxDiff(yp, yc), tol);
}

TEST(Se200, SplitCallEqualsTheWholeCallBitForBit) {
    const Buffer table = SeededTable(9);
    UseWeights use(table.get());
    const int32_t frames = std::min(kFrames, 12);
    const std::vector<float> x = Spectra(frames, 6);
    const size_t floats = static_cast<size_t>(se200_state_size()) / 4;
    for (Forward fwd : {se200_forward, se200_forward_avx2}) {
        if (fwd == se200_forward_avx2 && !TwinRuns()) continue;
        Buffer whole = Aligned(floats), split = Aligned(floats);
        std::vector<float> a(kSe200OutputFloats), b(kSe200OutputFloats, -7.0f);
        for (int32_t f = 0; f < frames; ++f) {
            const float* in = &x[static_cast<size_t>(f) * kSe200InputFloats];
            fwd(a.data(), in, whole.get(), 0, 0);
            std::fill(b.begin(), b.end(), -7.0f);
            fwd(b.data(), in, split.get(), 1, 0);
            EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == -7.0f; }))
                << "the first half writes no output";
            fwd(b.data(), nullptr, split.get(), 0, 1);  // the second half reads no input
            ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << "frame " << f;
        }
        EXPECT_EQ(std::memcmp(whole.get(), split.get(), floats * 4), 0);
    }
}

TEST(Se200, ConstructionGivesEdgeHalvedUnitGainsAndDelaysTheInput) {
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
    std::vector<float> in(static_cast<size_t>(kN), 0.25f), out(static_cast<size_t>(kN));
    std::vector<float> spectrum(kSe200OutputFloats, 0.1f);
    qix_test::AudioThreadScope rt("se200 frame steps");
    for (Model& m : models) {
        ASSERT_NE(m, nullptr);
        for (int32_t f = 0; f < 3; ++f) {
            m->process(m.get(), in.data(), out.data(), f == 1 ? 1 : (f == 2 ? 2 : 3));
            m->passthrough(m.get(), in.data(), out.data(), 3);
        }
        m->forward(spectrum.data(), spectrum.data(), m->state, 0, 0);
    }
}

}  // namespace
