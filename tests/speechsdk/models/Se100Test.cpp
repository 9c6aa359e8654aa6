// The 100-size narrow-band denoiser: its layer table's identities and state
// layout, the band-limiting table, construction and refusals, both forms on
// one state, the 10 ms split, the construction and other constant masks end
// to end against a double-precision reference, one-hot wiring, bypass,
// fade-in, energies and the audio-thread rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se100/se100_band_filter.h"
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
// Frames of the shorter whole-step checks.
constexpr int32_t kStepFrames = model_test::kSanitized ? 6 : 12;
constexpr int32_t kN = kNnModelFrame;
constexpr int32_t kWeightValues = 112354;
constexpr int32_t kIo = kSe100NetFloats;  // forward input and output floats

se100_model* Rec(const Model& m) { return reinterpret_cast<se100_model*>(m.get()); }

const nn_plan& Plan() { return model_test::PlanOf(se100_network()); }

template <typename Fill>
Buffer Table(Fill fill) {
    return model_test::Table(se100_network(), fill);
}

Buffer SeededTable(uint32_t seed) { return model_test::SeededTable(se100_network(), seed); }

// All zero but the linear head's bias: the constant mask (re, im) in every bin.
Buffer MaskTable(float re, float im) {
    const nn_plan& plan = Plan();
    Buffer t = Table([](const nn_block&, int32_t) { return 0.0f; });
    const int32_t b = plan.layer_blocks.back().b;
    t[static_cast<size_t>(b)] = re;
    t[static_cast<size_t>(b + 1)] = im;
    return t;
}

struct UseWeights : model_test::UseWeights {
    explicit UseWeights(const float* t) : model_test::UseWeights(se100_network(), t) {}
};

// Noisy spectra with a moving peak (speech-like), deterministic.
std::vector<float> Spectra(int32_t calls, uint32_t seed) {
    return model_test::PeakSpectra(static_cast<size_t>(calls) * kIo, seed, 5, 60);
}

// Speech-like signal: three tones under noise, a slow envelope.
std::vector<float> Signal(int32_t frames, uint32_t seed) {
    std::vector<float> x(static_cast<size_t>(frames) * kN);
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / 16000.0;
        const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t);
        x[n] = noise(g) + static_cast<float>(env * (0.3 * std::sin(2 * M_PI * 310.0 * t) +
                                                   0.2 * std::sin(2 * M_PI * 1250.0 * t + 1.0) +
                                                   0.1 * std::sin(2 * M_PI * 2100.0 * t + 2.0)));
    }
    return x;
}

void RunPasses(Forward fwd, void* state, const std::vector<float>& x, int32_t from, int32_t to, std::vector<float>* out) {
    model_test::RunPasses(fwd, state, x, from, to, kIo, kIo, out);
}

bool TwinRuns() { return se_use_avx2() != 0; }

model_test::ForwardShape Shape() {
    return {&se100_network(), se100_forward, se100_forward_avx2, kIo, kIo, se100_state_size()};
}

// A model bound in the given form (the AVX2 flag is process-wide: set it
// back on after a portable creation).
Model Create(bool avx2, uint32_t flags, int32_t delay = 0) {
    if (!avx2) se_clear_avx2_for_test();
    Model m(se100_create(flags, delay));
    se_set_avx2(1);
    return m;
}

std::vector<float> RunFrames(const Model& m, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    for (size_t f = 0; f < in.size() / kN; ++f) m->process(m.get(), &in[f * kN], &out[f * kN], 3);
    return out;
}

// The 40 taps in double, from the values stated for the model.
std::vector<double> Taps() {
    const double h[20] = {0.0008465,  0.0012587, -0.0007203, -0.0024844, 0.0002770,  0.0048351, 0.0015311,
                          -0.0080499, -0.0059477, 0.0111491, 0.0142038,  -0.0123434, -0.0275185, 0.0087863,
                          0.0478520,  0.0048987, -0.0819826, -0.0468440, 0.1781853,  0.4120670};
    std::vector<double> t(40);
    for (int n = 0; n < 20; ++n) t[static_cast<size_t>(n)] = t[static_cast<size_t>(39 - n)] = h[n];
    return t;
}

// Double-precision reference of the network path's signal chain under a
// constant mask M: frames of 320 samples at hop 160 from input index
// 160 g - L, sine window (denominator 319), direct DFT, bins 0..80 times the
// band filter's transform and M (bins above cleared), inverse DFT, window,
// overlap-add at hop 160. Also the one-sided sums of |X|^2 (band-limited)
// per model frame.
struct Reference {
    std::vector<double> out;
    std::vector<double> e_in;
};
Reference ChainReference(const std::vector<float>& x, int32_t L, std::complex<double> M) {
    const std::vector<double> h = Taps();
    std::vector<std::complex<double>> c(81);
    for (int k = 0; k <= 80; ++k)
        for (int n = 0; n < 40; ++n) c[static_cast<size_t>(k)] += h[static_cast<size_t>(n)] * std::polar(1.0, -2 * M_PI * k * n / 320.0);
    auto w = [](int n) { return std::sin(M_PI * (n < 160 ? n : 319 - n) / 319.0); };
    std::vector<std::complex<double>> turn(320);  // e^(-2 pi i m / 320)
    for (int m = 0; m < 320; ++m) turn[static_cast<size_t>(m)] = std::polar(1.0, -2 * M_PI * m / 320.0);
    const int32_t frames = static_cast<int32_t>(x.size()) / kN;
    Reference r;
    r.out.assign(x.size() + 320, 0.0);
    r.e_in.assign(static_cast<size_t>(frames), 0.0);
    for (int32_t g = 0; g < 2 * frames; ++g) {
        double seg[320];
        for (int n = 0; n < 320; ++n) {
            const int64_t at = 160 * g - L + n;
            seg[n] = at >= 0 && at < static_cast<int64_t>(x.size()) ? w(n) * x[static_cast<size_t>(at)] : 0.0;
        }
        std::complex<double> Y[81];
        for (int k = 0; k <= 80; ++k) {
            std::complex<double> X = 0;
            for (int n = 0; n < 320; ++n) X += seg[n] * turn[static_cast<size_t>((k * n) % 320)];
            X *= c[static_cast<size_t>(k)];
            r.e_in[static_cast<size_t>(g / 2)] += std::norm(X);
            Y[k] = M * X;
        }
        for (int n = 0; n < 320; ++n) {
            double v = Y[0].real();  // the inverse ignores bin 0's imaginary part
            for (int k = 1; k <= 80; ++k) v += 2 * (Y[k] * std::conj(turn[static_cast<size_t>((k * n) % 320)])).real();
            r.out[static_cast<size_t>(160 * g + n)] += w(n) * v / 320.0;
        }
    }
    r.out.resize(x.size());
    return r;
}

TEST(Se100, LayerTablePassesTheIdentityCheckAndKeepsTheRingSizes) {
    const nn_net& net = *se100_network().net;
    EXPECT_EQ(se100_state_size(), 442048);
    const nn_plan& plan =
        model_test::CheckLayerTable(se100_network(), {se100_state_size(), kWeightValues}, 39, 20, 74u);
    // Every region, in state order, takes the floats the model's layout
    // gives it; the two scratch blocks are shared by the short-lived outputs.
    struct Ring {
        const char* name;
        int32_t floats;
    };
    const Ring rings[] = {
        {"e81_f", 1952},  {"e81_t", 11672},  {"scratch_a", 1976}, {"e41_f1", 2960}, {"scratch_b", 992},
        {"e41_f2", 5912}, {"e41_t", 11816},  {"e21_f1", 2528},    {"e21_f2", 7400}, {"e21_t", 7400},
        {"e11_f1", 1768}, {"e11_f2", 5816},  {"e11_t", 7928},     {"e6_f1", 1448},  {"e6_f2", 6488},
        {"e6_t", 6488},   {"d11_f1", 1768},  {"d11_f2", 3880},    {"d21_f1", 2528}, {"d21_f2", 3032},
        {"d41_f1", 2960}, {"d41_f2", 5912},  {"d81_f1", 2928},    {"kscratch", 2960},
    };
    ASSERT_EQ(net.region_count, static_cast<int32_t>(std::size(rings)));
    for (int32_t i = 0; i < net.region_count; ++i) {
        EXPECT_STREQ(net.regions[i].name, rings[i].name);
        EXPECT_EQ(nn_region_floats(net.regions[i]), rings[i].floats) << rings[i].name;
    }
    // Weights before bias; decoder blocks skip weights, coarse weights, bias.
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(i)];
        if (lb.b < 0) continue;
        EXPECT_LT(lb.w, lb.b) << "layer " << i + 1;
        if (lb.w2 >= 0) {
            EXPECT_LT(lb.w, lb.w2) << "layer " << i + 1;
            EXPECT_LT(lb.w2, lb.b) << "layer " << i + 1;
        }
    }
    EXPECT_EQ(plan.blocks.back().floats, 2);  // the linear head's bias
}

TEST(Se100, BandFilterTableIsTheTransformOfTheStatedTaps) {
    const std::vector<double> h = Taps();
    double sum = 0;
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(kSe100BandTaps[n], static_cast<float>(h[static_cast<size_t>(n)])) << "tap " << n;
        sum += 2 * h[static_cast<size_t>(n)];
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    // Each entry is the double-precision sum over the stored taps, rounded
    // once; entries 160 and 161 are zero.
    for (int k = 0; k < 162; ++k) {
        double re = 0, im = 0;
        if (k < 160) {
            for (int n = 0; n < 40; ++n) {
                const int m = (k * n) % 320;
                const double tap = kSe100BandTaps[n < 20 ? n : 39 - n];
                const double a = 2 * M_PI * m / 320.0;
                re += tap * (m % 80 == 0 ? (m == 0 ? 1.0 : m == 160 ? -1.0 : 0.0) : std::cos(a));
                im -= tap * (m % 80 == 0 ? (m == 80 ? 1.0 : m == 240 ? -1.0 : 0.0) : std::sin(a));
            }
        }
        ASSERT_EQ(nb_band_filter[2 * k], static_cast<float>(re) == 0.0f ? 0.0f : static_cast<float>(re)) << "bin " << k;
        ASSERT_EQ(nb_band_filter[2 * k + 1], static_cast<float>(im) == 0.0f ? 0.0f : static_cast<float>(im)) << "bin " << k;
    }
    // A delay of 19.5 samples times the stated real gains.
    auto gain = [](int k) {
        const std::complex<double> c(nb_band_filter[2 * k], nb_band_filter[2 * k + 1]);
        return c * std::polar(1.0, 2 * M_PI * 19.5 * k / 320.0);
    };
    for (int k = 0; k <= 80; ++k) {
        EXPECT_NEAR(gain(k).imag(), 0.0, 1e-6) << "bin " << k;
        if (k <= 56) {
            EXPECT_NEAR(gain(k).real(), 1.0, 0.004) << "bin " << k;
        }
    }
    EXPECT_NEAR(gain(64).real(), 0.915, 0.0005);
    EXPECT_NEAR(gain(72).real(), 0.498, 0.0005);
    EXPECT_NEAR(gain(80).real(), 0.084, 0.0005);
}

TEST(Se100, ConstructionDerivesDelayHistoryDescriptorOrRefuses) {
    using Row = model_test::DelayRow;
    const Row rows[] = {
        {0, 0, 180, 160},    {kNnModelLongDelay, 0, 180, 160}, {0, 200, 200, 180},   {0, 180, 180, 160},
        {0, 181, 181, 161},  {0, 339, 339, 319},              {0, 100, 180, 160},   {0, -5, 180, 160},
        {kNnModelLongDelay, 250, 250, 230}, {0, 340, -1, 0},  {kNnModelLongDelay, 1000, -1, 0},
        {0, INT32_MAX, -1, 0},
    };
    const model_test::ConstructorExpect e{se100_create, "qix_se100.nnw : SE-CSE-FM100-nb_v1d4d24_no_dec_3 : ver=1",
                                          se100_state_size(), {se100_forward, se100_forward_avx2}};
    model_test::CheckConstructorRows(e, {std::begin(rows), std::end(rows)}, [](const nn_model& m, const Row& r) {
        EXPECT_EQ(m.frame_len, r.history_len);
        model_test::ExpectFreshRunFields(m);
        EXPECT_EQ(m.process, TwinRuns() ? se100_process_avx2 : se100_process);
        EXPECT_EQ(m.passthrough, m.process) << "one step serves both slots";
    });
    se100_destroy(nullptr);
}

TEST(Se100, BindClearsHistoryAndTailKeepsRunBuffersAndBypassState) {
    for (uint32_t flags : {0u, kNnModelBypass}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        Model m(se100_create(flags | kNnModelNoFadeIn, 0));
        ASSERT_NE(m, nullptr);
        se100_model* r = Rec(m);
        std::fill(r->history, r->history + kSe100History, 1.0f);
        std::fill(r->ola_tail, r->ola_tail + 160, 1.0f);
        std::fill(r->net_buf, r->net_buf + 644, 2.0f);
        std::fill(r->spec_buf, r->spec_buf + 644, 3.0f);
        std::fill(r->work, r->work + 640, 4.0f);
        static_cast<float*>(m->state)[100] = 5.0f;
        se_model_reset(m.get());
        EXPECT_TRUE(std::all_of(r->history, r->history + kSe100History, [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(std::all_of(r->ola_tail, r->ola_tail + 160, [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(std::all_of(r->net_buf, r->net_buf + 644, [](float v) { return v == 2.0f; }));
        EXPECT_TRUE(std::all_of(r->spec_buf, r->spec_buf + 644, [](float v) { return v == 3.0f; }));
        EXPECT_TRUE(std::all_of(r->work, r->work + 640, [](float v) { return v == 4.0f; }));
        EXPECT_EQ(static_cast<float*>(m->state)[100], flags == kNnModelBypass ? 5.0f : 0.0f);
    }
}

TEST(Se100, FormsAgreeOnCopiesOfOneStateAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    const Buffer table = SeededTable(7);
    UseWeights use(table.get());
    model_test::ExpectFormsAgree(Shape(), Spectra(kFrames, 5), kFrames);

    // The frame steps of both forms on the same signal.
    const int32_t frames = model_test::kSanitized ? 8 : 50;
    const std::vector<float> s = Signal(frames, 3);
    Model mp = Create(false, kNnModelEnergies | kNnModelNoFadeIn);
    Model ma = Create(true, kNnModelEnergies | kNnModelNoFadeIn);
    ASSERT_EQ(mp->process, se100_process);
    ASSERT_EQ(ma->process, se100_process_avx2);
    const std::vector<float> op = RunFrames(mp, s), oa = RunFrames(ma, s);
    EXPECT_GT(Rms(op), 1e-3);
    EXPECT_LE(MaxDiff(op, oa), 1e-4 * Rms(op) + 1e-6);
    EXPECT_NEAR(ma->out_energy, mp->out_energy, 1e-4 * mp->out_energy);
    EXPECT_NEAR(ma->in_energy, mp->in_energy, 1e-4 * mp->in_energy);
}

TEST(Se100, SplitCallEqualsTheWholeCallBitForBit) {
    const Buffer table = SeededTable(9);
    UseWeights use(table.get());
    const int32_t frames = kStepFrames;
    model_test::ExpectSplitEqualsWhole(Shape(), Spectra(frames, 6), frames, TwinRuns());
    // The frame step: mode 1 then mode 2 equals mode 3 (output, state, record).
    const std::vector<float> s = Signal(frames, 2);
    for (bool avx2 : {false, true}) {
        if (avx2 && !TwinRuns()) continue;
        SCOPED_TRACE(testing::Message() << "avx2 " << avx2);
        Model whole = Create(avx2, kNnModelEnergies), split = Create(avx2, kNnModelEnergies);
        std::vector<float> a(kN), b(kN);
        for (int32_t f = 0; f < frames; ++f) {
            const float* in = &s[static_cast<size_t>(f) * kN];
            whole->process(whole.get(), in, a.data(), 3);
            split->process(split.get(), in, b.data(), 1);
            split->process(split.get(), nullptr, b.data(), 2);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << "frame " << f;
        }
        EXPECT_EQ(std::memcmp(whole->state, split->state, static_cast<size_t>(se100_state_size())), 0);
        EXPECT_EQ(std::memcmp(&whole->removed_sum, &split->removed_sum, 7 * 4), 0);
        EXPECT_EQ(whole->fade_count, split->fade_count);
    }
}

TEST(Se100, ConstructionWritesTheUnitMask) {
    const model_test::ConstructionWeights constructions;
    Plan();
    const std::vector<float> x = Spectra(3, 8);
    const size_t floats = static_cast<size_t>(se100_state_size()) / 4;
    for (Forward fwd : {se100_forward, se100_forward_avx2}) {
        if (fwd == se100_forward_avx2 && !TwinRuns()) continue;
        Buffer s = Aligned(floats);
        std::vector<float> y;
        RunPasses(fwd, s.get(), x, 0, 3, &y);
        for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], i % 2 == 0 ? 1.0f : 0.0f) << "value " << i;
    }
}

// The network path under constant masks (the construction's 1 + 0j among
// them) against the double-precision chain; for the unit mask also against
// the band filter applied directly to the input at history_len samples of
// lag: the band-limited input at the model's delay (history_len + 19.5),
// within the sine windows' overlap-add ripple.
TEST(Se100, ConstantMasksMatchTheDoublePrecisionChainEndToEnd) {
    struct Case {
        float re, im;
        int32_t delay_arg;
    };
    const Case cases[] = {{1.0f, 0.0f, 0}, {1.0f, 0.0f, 250}, {0.6f, -0.3f, 0}, {0.0f, 0.0f, 0}};
    const int32_t frames = 6;
    const std::vector<float> x = Signal(frames, 4);
    const std::vector<double> h = Taps();
    for (const Case& c : cases) {
        const Buffer table = MaskTable(c.re, c.im);
        const bool construction = c.re == 1.0f && c.im == 0.0f;
        UseWeights use(construction ? nn_network_construction(se100_network()) : table.get());
        for (bool avx2 : {false, true}) {
            if (avx2 && !TwinRuns()) continue;
            SCOPED_TRACE(testing::Message() << "mask " << c.re << " " << c.im << " delay " << c.delay_arg << " avx2 "
                                            << avx2);
            Model m = Create(avx2, kNnModelNoFadeIn | kNnModelEnergies, c.delay_arg);
            ASSERT_NE(m, nullptr);
            const int32_t L = m->history_len;
            const Reference ref = ChainReference(x, L, {c.re, c.im});
            std::vector<float> out(x.size());
            for (int32_t f = 0; f < frames; ++f) {
                m->process(m.get(), &x[static_cast<size_t>(f) * kN], &out[static_cast<size_t>(f) * kN], 3);
                // Energies: twice the one-sided sums.
                const double e_in = 2 * ref.e_in[static_cast<size_t>(f)];
                const double g_out = std::norm(std::complex<double>(c.re, c.im));
                const double g_rem = std::norm(std::complex<double>(1.0 - c.re, -c.im));
                ASSERT_NEAR(m->in_energy, e_in, 1e-5 * e_in + 1e-9) << "frame " << f;
                ASSERT_NEAR(m->out_energy, g_out * e_in, 1e-5 * e_in + 1e-9);
                ASSERT_NEAR(m->removed_energy, g_rem * e_in, 1e-5 * e_in + 1e-9);
                ASSERT_EQ(m->removed_sum, 0.0f);
                ASSERT_EQ(m->out_sum, 0.0f);
                // From the one-sided sums: E_out / (E_rem + 2.2204e-16).
                const double snr = 0.5 * m->out_energy / (0.5 * m->removed_energy + 2.2204e-16);
                ASSERT_NEAR(m->snr, snr, 1e-6 * snr);
                ASSERT_NEAR(m->snr_db, 10.0 * std::log10(snr + 1e-7), 1e-4);
            }
            double worst = 0;
            for (size_t n = 0; n < out.size(); ++n) worst = std::max(worst, std::fabs(out[n] - ref.out[n]));
            EXPECT_LT(worst, 2e-6) << "against the double chain";
            if (c.re == 0.0f) {
                EXPECT_EQ(Rms(out, kN), 0.0) << "silence once the first frame's tail has played";
                continue;
            }
            if (!construction) continue;
            // The band filter applied directly, lag history_len, times
            // cos(19.5 pi / 319): the filter's 19.5-sample shift inside each
            // frame meets the synthesis window 19.5 samples off, and the
            // shifted sine windows overlap-add to that cosine rather than 1.
            // Within the windows' ripple of it; one sample off is far worse.
            const double gain = std::cos(19.5 * M_PI / 319.0);
            auto fir_error = [&](int32_t lag) {
                double e = 0, s = 0;
                for (size_t n = 2 * kN; n < out.size(); ++n) {
                    double y = 0;
                    for (int m2 = 0; m2 < 40; ++m2) {
                        const int64_t at = static_cast<int64_t>(n) - lag - m2;
                        if (at >= 0) y += h[static_cast<size_t>(m2)] * x[static_cast<size_t>(at)];
                    }
                    y *= gain;
                    e += (out[n] - y) * (out[n] - y);
                    s += y * y;
                }
                return std::sqrt(e / s);
            };
            EXPECT_LT(fir_error(L), 0.01);
            EXPECT_GT(fir_error(L + 1), 0.1);
            EXPECT_GT(fir_error(L - 1), 0.1);
        }
    }
}

TEST(Se100, BandLimitedSpectraCarryNothingAbove4kHz) {
    // Whatever the network computes, bins 81..160 of the spectra it masks
    // are zero; bins 0..80 are the analysis times the band filter.
    const Buffer table = SeededTable(11);
    UseWeights use(table.get());
    Model m = Create(false, kNnModelNoFadeIn);
    std::vector<float> x(kN);
    std::mt19937 g(1);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    for (float& v : x) v = noise(g);
    m->process(m.get(), x.data(), nullptr, 1);
    const se100_model* r = Rec(m);
    for (int f = 0; f < 2; ++f)
        for (int k = 81; k <= 160; ++k) {
            ASSERT_EQ(r->spec_buf[322 * f + 2 * k], 0.0f) << "frame " << f << " bin " << k;
            ASSERT_EQ(r->spec_buf[322 * f + 2 * k + 1], 0.0f);
        }
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k <= 80; ++k) {
            ASSERT_EQ(r->spec_buf[322 * f + 2 * k], r->net_buf[162 * f + 2 * k]);
            ASSERT_EQ(r->spec_buf[322 * f + 2 * k + 1], r->net_buf[162 * f + 2 * k + 1]);
        }
}

// One-hot weights along the skip path 1 -> 2 -> 35 -> 36 -> 37 -> 38 -> 39:
// every convolution passes bin to bin and channel 0 to channel 0, each time
// convolution takes one tap, the linear head routes into the imaginary mask
// value. An impulse at spectrum frame n0, bin b0 comes out at frame n0 + lag,
// bin b0, imaginary part only; a wrong offset, dilation or channel in any row
// of the path moves it.
TEST(Se100, OneHotWiringReturnsTheImpulseAtItsLagBinAndChannel) {
    struct Case {
        int32_t tap;  // the tap every time convolution on the path takes (2: newest)
        int32_t lag;  // spectrum frames: (2 - tap) (1 + 5 + 2)
    };
    const nn_net& net = *se100_network().net;
    const nn_plan& plan = Plan();
    for (const Case& c : {Case{2, 0}, Case{0, 16}, Case{1, 8}}) {
        SCOPED_TRACE(testing::Message() << "tap " << c.tap);
        Buffer table = Table([](const nn_block&, int32_t) { return 0.0f; });
        auto w = [&](int32_t layer) { return &table[static_cast<size_t>(plan.layer_blocks[layer - 1].w)]; };
        auto cin = [&](int32_t layer) { return net.layers[layer - 1].Cin; };
        for (int32_t layer : {1, 36, 38}) w(layer)[1 * cin(layer)] = 1.0f;  // fconv: o 0, centre tap, c 0
        for (int32_t layer : {2, 37, 35}) w(layer)[c.tap * cin(layer)] = 1.0f;  // 35: its skip weights
        w(39)[1 * 6 + 0] = 1.0f;  // linear head: channel 0 -> imaginary part
        UseWeights use(table.get());
        for (Forward fwd : {se100_forward, se100_forward_avx2}) {
            // Both forms walk the same table; sanitizer builds check the wiring once.
            if (fwd == se100_forward_avx2 && (!TwinRuns() || model_test::kSanitized)) continue;
            Buffer s = Aligned(static_cast<size_t>(se100_state_size()) / 4);
            constexpr int32_t n0 = 5, b0 = 37, calls = 11;
            std::vector<float> x(static_cast<size_t>(calls) * kIo);
            x[static_cast<size_t>(n0 * kSe100NetFrame + 2 * b0)] = 0.5f;
            std::vector<float> y;
            RunPasses(fwd, s.get(), x, 0, calls, &y);
            const int32_t want = n0 + c.lag;
            for (int32_t j = 0; j < 2 * calls; ++j)
                for (int32_t b = 0; b < 81; ++b)
                    for (int32_t ch = 0; ch < 2; ++ch) {
                        const float v = y[static_cast<size_t>(j * kSe100NetFrame + 2 * b + ch)];
                        if (j == want && b == b0 && ch == 1)
                            EXPECT_NEAR(v, std::tanh(0.5f), 1e-6f);
                        else
                            ASSERT_EQ(v, 0.0f) << "frame " << j << " bin " << b << " ch " << ch;
                    }
        }
    }
}

// One-hot weights down the encoder and back up the decoders' coarse inputs:
// every frequency convolution passes bin to bin and channel 0 to channel 0,
// every time convolution takes its newest tap but the ones a case picks,
// each pool passes the impulse (a maximum over zeros), each decoder block
// takes only its coarse input. An impulse at spectrum frame n0, bin b0 comes
// out in both frames of the call `lag` calls later (the time pool halves the
// frame rate, the last decoder doubles it), in the bins the pools and the
// upsampling map b0 to, imaginary part only. Every row of the table is on
// this path, so a wrong offset, dilation, bin count or channel moves it.
TEST(Se100, OneHotWiringThroughTheBottleneck) {
    struct Case {
        int32_t layer;  // the time convolution taking an older tap (0: none)
        int32_t tap;
        int32_t lag;    // calls: (2 - tap) x its dilation, at one frame per call below 41 bins
    };
    const nn_net& net = *se100_network().net;
    const nn_plan& plan = Plan();
    // Bins: the pools keep bin 0 and pool (2j - 1, 2j) (odd bin counts);
    // the decoders feed fine bins 2j and 2j + 1 from coarse bin j.
    constexpr int32_t n0 = 2, b0 = 37;
    int32_t coarse = b0;
    for (int32_t level = 0; level < 4; ++level) coarse = (coarse + 1) / 2;
    std::vector<bool> hit_bin(81, false);
    for (int32_t b = 0; b < 81; ++b) hit_bin[static_cast<size_t>(b)] = b / 16 == coarse;
    for (const Case& c : {Case{0, 2, 0}, Case{22, 1, 7}, Case{12, 0, 10}, Case{10, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << " tap " << c.tap);
        Buffer table = Table([](const nn_block&, int32_t) { return 0.0f; });
        for (int32_t i = 0; i < net.layer_count; ++i) {
            const nn_layer& l = net.layers[i];
            const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(i)];
            float* w = &table[static_cast<size_t>(lb.w)];
            switch (l.kernel) {
                case nn_kernel::kFconv3Relu:
                case nn_kernel::kFconv3Tanh:
                    w[1 * l.Cin] = 1.0f;  // o 0, centre tap, c 0
                    break;
                case nn_kernel::kTconv3Relu:
                    w[(i + 1 == c.layer ? c.tap : 2) * l.Cin] = 1.0f;
                    break;
                case nn_kernel::kUnetUpF:
                case nn_kernel::kUnetUpTf:
                    table[static_cast<size_t>(lb.w2 + 2 * l.param)] = 1.0f;  // coarse: o 0, newest tap, c 0
                    break;
                case nn_kernel::kPwconvLinear:
                    w[1 * l.Cin + 0] = 1.0f;  // channel 0 -> imaginary part
                    break;
                default:
                    break;
            }
        }
        UseWeights use(table.get());
        for (Forward fwd : {se100_forward, se100_forward_avx2}) {
            // Both forms walk the same table; sanitizer builds check the wiring once.
            if (fwd == se100_forward_avx2 && (!TwinRuns() || model_test::kSanitized)) continue;
            Buffer s = Aligned(static_cast<size_t>(se100_state_size()) / 4);
            constexpr int32_t calls = 12;
            std::vector<float> x(static_cast<size_t>(calls) * kIo);
            x[static_cast<size_t>(n0 * kSe100NetFrame + 2 * b0)] = 0.5f;
            std::vector<float> y;
            RunPasses(fwd, s.get(), x, 0, calls, &y);
            const int32_t want_call = n0 / 2 + c.lag;
            for (int32_t j = 0; j < 2 * calls; ++j)
                for (int32_t b = 0; b < 81; ++b)
                    for (int32_t ch = 0; ch < 2; ++ch) {
                        const float v = y[static_cast<size_t>(j * kSe100NetFrame + 2 * b + ch)];
                        if (j / 2 == want_call && hit_bin[static_cast<size_t>(b)] && ch == 1)
                            EXPECT_NEAR(v, std::tanh(0.5f), 1e-6f) << "frame " << j << " bin " << b;
                        else
                            ASSERT_EQ(v, 0.0f) << "frame " << j << " bin " << b << " ch " << ch;
                    }
        }
    }
}

TEST(Se100, BypassIsTheFullBandInputDelayedByTheHistory) {
    const std::vector<float> x = Signal(6, 9);
    for (int32_t delay_arg : {0, 200}) {
        for (bool avx2 : {false, true}) {
            if (avx2 && !TwinRuns()) continue;
            SCOPED_TRACE(testing::Message() << "delay " << delay_arg << " avx2 " << avx2);
            Model m = Create(avx2, kNnModelBypass | kNnModelEnergies, delay_arg);
            ASSERT_NE(m, nullptr);
            const size_t L = static_cast<size_t>(m->history_len);
            EXPECT_EQ(static_cast<int32_t>(L), m->delay - 20);
            std::vector<float> out(x.size());
            for (size_t f = 0; f < 6; ++f) {
                // Passthrough and process are the same step; the 10 ms split too.
                if (f % 2 == 0) {
                    m->passthrough(m.get(), &x[f * kN], &out[f * kN], 3);
                } else {
                    m->process(m.get(), &x[f * kN], nullptr, 1);
                    m->process(m.get(), nullptr, &out[f * kN], 2);
                }
            }
            for (size_t n = 0; n < out.size(); ++n) ASSERT_EQ(out[n], n >= L ? x[n - L] : 0.0f) << "sample " << n;
            EXPECT_EQ(m->removed_energy, 0.0f);
            EXPECT_EQ(m->out_energy, m->in_energy);
            EXPECT_GT(m->in_energy, 0.0f);
        }
    }
}

TEST(Se100, FadeInBlendsFromTheHistoryFrame) {
    // Frame t's reference is history[0..320): input samples 320 t - L + i.
    const int32_t frames = 4;
    const std::vector<float> x = Signal(frames, 12);
    for (bool avx2 : {false, true}) {
        if (avx2 && !TwinRuns()) continue;
        SCOPED_TRACE(testing::Message() << "avx2 " << avx2);
        Model faded = Create(avx2, 0), plain = Create(avx2, kNnModelNoFadeIn);
        const std::vector<float> a = RunFrames(faded, x), b = RunFrames(plain, x);
        EXPECT_EQ(faded->fade_count, kNnModelFadeSamples - frames * kN);
        const int32_t L = faded->history_len;
        for (int32_t t = 0; t < frames; ++t)
            for (int32_t i = 0; i < kN; ++i) {
                const size_t n = static_cast<size_t>(t * kN + i);
                const double w = (kNnModelFadeSamples - t * kN - i) / 16000.0;
                const int64_t at = static_cast<int64_t>(n) - L;
                const double ref = at >= 0 ? x[static_cast<size_t>(at)] : 0.0;
                const double want = b[n] + (ref - b[n]) * w * w * w;
                // The weight steps down in float: allow its drift.
                ASSERT_NEAR(a[n], want, 1e-4 * std::fabs(ref - b[n]) + 1e-6) << "frame " << t << " sample " << i;
            }
    }
}

TEST(Se100, FrameStepsAllocateNothingOnTheAudioThread) {
    std::vector<Model> models;
    for (bool avx2 : {false, true}) {
        models.push_back(Create(avx2, kNnModelEnergies));
        models.push_back(Create(avx2, kNnModelEnergies | kNnModelBypass, 300));
    }
    std::vector<float> in(static_cast<size_t>(kN), 0.25f), out(static_cast<size_t>(kN));
    std::vector<float> spectrum(kIo, 0.1f);
    qix_test::AudioThreadScope rt("se100 frame steps");
    for (Model& m : models) {
        ASSERT_NE(m, nullptr);
        for (int32_t f = 0; f < 3; ++f) {
            m->process(m.get(), in.data(), out.data(), 3);
            m->process(m.get(), in.data(), out.data(), 1);
            m->process(m.get(), in.data(), out.data(), 2);
            m->passthrough(m.get(), out.data(), out.data(), 3);  // in place
        }
        m->forward(spectrum.data(), spectrum.data(), m->state, 0, 0);
    }
}

}  // namespace
