// The noise-removal wrapper: construction and refusals, frame power and
// frame energies against direct sums, the engagement stage as scripted
// frames, the status texts, the frame step end to end (idle path, split and
// in-place calls, bind, silence), both forms, and the audio-thread rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/bnr/bnr.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/se200/se200.h"
#include "speechsdk/runtime/se_agc.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "support/AudioThreadHarness.h"
#include "support/SignalMetrics.h"
#include "support/TwinCheck.h"
#include "ConstructionWeights.h"

namespace {

// Frames of the long runs: short where a sanitizer owns malloc (ASan,
// TSan), whose runs are many times slower.
const int32_t kFrames = qix_test::MallocCounted() ? 200 : 12;
const int32_t kShortRun = qix_test::MallocCounted() ? 24 : 6;  // below the leak's 25 frames

constexpr int32_t kN = kNnModelFrame;
const float kVad[5] = {0.9f, 0.8f, 0.9f, 0.7f, 0.95f};

struct Destroy {
    void operator()(bnr_model* b) const { bnr_destroy(b ? &b->base : nullptr); }
};
using Bnr = std::unique_ptr<bnr_model, Destroy>;

bool TwinRuns() { return se_use_avx2() != 0; }

// A wrapper in the given form (the AVX2 flag set around the constructor,
// as the SDK's initialise functions leave it).
Bnr Make(bool avx2, uint32_t flags = kNnModelEnergies, int32_t delay = 0) {
    if (!avx2) se_clear_avx2_for_test();
    Bnr b(bnr_create(flags, kVad, delay));
    se_set_avx2(1);
    return b;
}

std::vector<bool> Forms() {
    std::vector<bool> f{false};
    if (TwinRuns()) f.push_back(true);
    return f;
}

// Speech-like input: a gliding two-tone burst every 0.3 s over noise.
std::vector<float> Signal(int32_t frames, uint32_t seed, float level = 0.5f, float noise = 0.02f) {
    std::vector<float> x(static_cast<size_t>(frames) * kN);
    std::mt19937 g(seed);
    std::normal_distribution<float> n(0.0f, noise);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double burst = std::fmod(t, 0.3) < 0.18 ? 1.0 : 0.0;
        const double f0 = 500.0 + 150.0 * std::sin(2 * M_PI * 0.7 * t);
        x[i] = n(g) + static_cast<float>(level * burst *
                                         (std::sin(2 * M_PI * f0 * t) + 0.5 * std::sin(2 * M_PI * 2.3 * f0 * t)));
    }
    return x;
}

// Seeded weights for the inner network, scaled by 1/sqrt(fan-in), in the
// plan's layout with the construction's descriptor slot.
struct SeededWeights {
    explicit SeededWeights(uint32_t seed) {
        nn_network& net = se200_network();
        EXPECT_TRUE(nn_network_prepare(net));
        const nn_plan& plan = net.plan;
        table.assign(plan.table_bytes / 4 + 8, 0.0f);
        std::memcpy(reinterpret_cast<char*>(table.data()) + plan.descriptor_slot,
                    reinterpret_cast<const char*>(nn_network_construction(net)) + plan.descriptor_slot,
                    sizeof(void*));
        std::mt19937 g(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (const nn_block& b : plan.blocks) {
            const int32_t cout = std::max<int32_t>(net.net->layers[b.layer].Cout, 1);
            const float scale = 1.0f / std::sqrt(static_cast<float>(std::max(b.floats / cout, 4)));
            for (int32_t i = 0; i < b.floats; ++i) table[static_cast<size_t>(b.offset + i)] = scale * u(g);
        }
        nn_network_use_weights_for_test(net, table.data());
    }
    ~SeededWeights() { nn_network_use_weights_for_test(se200_network(), nullptr); }
    std::vector<float> table;
};

std::vector<float> RunFrames(bnr_model* b, const std::vector<float>& in, int32_t from, int32_t to) {
    std::vector<float> out(static_cast<size_t>(to - from) * kN);
    for (int32_t f = from; f < to; ++f)
        b->base.process(&b->base, &in[static_cast<size_t>(f) * kN], &out[static_cast<size_t>(f - from) * kN], 3);
    return out;
}

using qix_test::Rms;

// n values uniform in [-scale, scale).
std::vector<float> Random(size_t n, uint32_t seed, float scale) { return qix_test::SeededSignal(n, seed, scale); }

TEST(Bnr, ConstructionTableAndRefusedDelays) {
    struct Row {
        uint32_t flags;
        int32_t delay_arg;
        int32_t delay;  // -1: refused; history_len and frame_len equal it
    };
    const Row rows[] = {
        {0, 0, 80},     {0, 100, 100},  {kNnModelLongDelay, 0, 160}, {0, 50, 80},   {0, -7, 80},
        {kNnModelLongDelay, 100, 100}, {0, 81, 81}, {0, 320, 320}, {0, 321, -1}, {kNnModelLongDelay, 1000, -1},
        {0, INT32_MAX, -1},
    };
    nn_model* inner = se200_create(0, 0);
    ASSERT_NE(inner, nullptr);
    const std::string descriptor = inner->descriptor;
    se_model_destroy(inner);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.flags << " delay " << r.delay_arg);
        if (r.delay < 0) {
            qix_test::AudioThreadScope nothing_allocated("refused constructor");
            EXPECT_EQ(bnr_create(r.flags, kVad, r.delay_arg), nullptr);
            continue;
        }
        for (bool avx2 : Forms()) {
            Bnr b = Make(avx2, r.flags | kNnModelEnergies, r.delay_arg);
            ASSERT_NE(b, nullptr);
            const nn_model& m = b->base;
            EXPECT_EQ(m.delay, r.delay);
            EXPECT_EQ(m.history_len, r.delay);
            EXPECT_EQ(m.frame_len, r.delay);
            EXPECT_EQ(m.flags, r.flags | kNnModelEnergies);
            EXPECT_EQ(m.descriptor, descriptor);
            EXPECT_EQ(m.state_size, 0);
            EXPECT_EQ(m.state, nullptr);
            EXPECT_EQ(m.fade_count, 0);
            EXPECT_EQ(m.process, avx2 ? bnr_process_avx2 : bnr_process);
            EXPECT_EQ(m.passthrough, m.process);
            EXPECT_EQ(m.destroy, bnr_destroy);
            EXPECT_EQ(m.bind, bnr_bind);
            EXPECT_EQ(m.status, bnr_status_format);
            EXPECT_EQ(m.forward, nullptr);
            EXPECT_EQ(b->vad, kVad);
            ASSERT_NE(b->denoiser, nullptr);
            EXPECT_EQ(b->denoiser->forward, avx2 ? se200_forward_avx2 : se200_forward);
            EXPECT_NE(b->meter, nullptr);
            EXPECT_EQ(b->agc_gain, 1.0f);
            EXPECT_EQ(b->agc_gain_smooth, 1.0f);
            EXPECT_EQ(b->hold, 0);
            EXPECT_EQ(b->decision_bits, 0u);
        }
    }
    // The inner denoiser cannot be made: null, and what was made is freed.
    nn_model_gate_close_for_test(true);
    EXPECT_EQ(bnr_create(0, kVad, 0), nullptr);
    nn_model_gate_close_for_test(false);
    bnr_destroy(nullptr);
}

TEST(Bnr, FramePowerIsTheMeanSamplePowerOfTheFourSpectra) {
    std::vector<float> bin5(kBnrSpectra, 0.0f), bin0(kBnrSpectra, 0.0f);
    for (int32_t f = 0; f < 4; ++f) {
        bin5[static_cast<size_t>(162 * f + 10)] = 1.0f;
        bin0[static_cast<size_t>(162 * f)] = 1.0f;
    }
    const std::vector<float> noisy = Random(kBnrSpectra, 3, 2.0f);
    double direct = 0;  // c_k |X_k|^2 over the frames, / (160 * 320)
    for (int32_t i = 0; i < kBnrSpectra; ++i) {
        const int32_t bin = (i % 162) / 2;
        direct += (bin == 0 || bin == 80 ? 1.0 : 2.0) * noisy[static_cast<size_t>(i)] * noisy[static_cast<size_t>(i)];
    }
    direct /= 51200.0;
    for (auto power : {bnr_frame_power, bnr_frame_power_avx2}) {
        if (power == bnr_frame_power_avx2 && !TwinRuns()) continue;
        EXPECT_FLOAT_EQ(power(bin5.data()), 8.0f / 51200.0f);
        EXPECT_FLOAT_EQ(power(bin0.data()), 4.0f / 51200.0f);
        EXPECT_NEAR(power(noisy.data()), direct, 2e-6 * direct);
    }
}

TEST(Bnr, FrameEnergiesMatchADirectComputation) {
    Bnr b = Make(false);
    ASSERT_NE(b, nullptr);
    struct Case {
        const char* name;
        std::vector<float> x, m;
    };
    std::vector<float> zeros(kBnrGainFrames, 0.0f);
    const Case cases[] = {
        {"random", Random(kBnrSpectra, 11, 3.0f), Random(kBnrGainFrames, 12, 0.7f)},
        {"zero input", std::vector<float>(kBnrSpectra, 0.0f), Random(kBnrGainFrames, 13, 0.7f)},
        {"zero gains", Random(kBnrSpectra, 14, 1.0f), zeros},
    };
    for (const Case& c : cases) {
        for (auto energies : {bnr_frame_energies, bnr_frame_energies_avx2}) {
            if (energies == bnr_frame_energies_avx2 && !TwinRuns()) continue;
            SCOPED_TRACE(testing::Message() << c.name << (energies == bnr_frame_energies ? " portable" : " avx2"));
            std::copy(c.x.begin(), c.x.end(), b->lev_spec);
            std::copy(c.m.begin(), c.m.end(), b->mask_buf);
            energies(b.get());
            double sx = 0, sy = 0, sn = 0;
            for (int32_t f = 0; f < 4; ++f) {
                double ex = 0, ey = 0;
                for (int32_t k = 0; k < 81; ++k) {
                    const double w = (k == 0 || k == 80) ? 1.0 : 2.0;
                    const double xr = c.x[static_cast<size_t>(162 * f + 2 * k)];
                    const double xi = c.x[static_cast<size_t>(162 * f + 2 * k + 1)];
                    const double mr = c.m[static_cast<size_t>(162 * (f + 1) + 2 * k)];
                    const double mi = c.m[static_cast<size_t>(162 * (f + 1) + 2 * k + 1)];
                    const double yr = mr * xr - mi * xi, yi = mr * xi + mi * xr;
                    ex += w * (xr * xr + xi * xi);
                    ey += w * (yr * yr + yi * yi);
                    sn += w * ((xr - yr) * (xr - yr) + (xi - yi) * (xi - yi));
                }
                sx += ex;
                sy += ey;
                const double q = ex > 0 ? ey / ex : 0.0;
                EXPECT_NEAR(b->frame_gain[f], std::max(q, 1e-9), 1e-5 * q + 1e-12) << "frame " << f;
            }
            EXPECT_NEAR(b->base.in_energy, sx / 160, 1e-5 * sx / 160 + 1e-30);
            EXPECT_NEAR(b->base.out_energy, sy / 160, 1e-5 * sy / 160 + 1e-30);
            EXPECT_NEAR(b->base.removed_energy, sn / 160, 1e-5 * sn / 160 + 1e-30);
            const double snr = sn > 0 ? sy / sn : 0.0;
            EXPECT_NEAR(b->base.snr, snr, 1e-5 * snr);
            if (snr > 1e-9)
                EXPECT_NEAR(b->base.snr_db, 10 * std::log10(snr), 1e-4);
            else
                EXPECT_EQ(b->base.snr_db, -90.0f);
        }
    }
}

// One scripted frame of the engagement stage: the raw input's loudness L and
// floor N (dB), the frame SNR S, the four frame gains and the shock switch;
// then what the stage must leave.
struct Scripted {
    float L, N, S, fg;
    int32_t shock;
    int32_t decision, hold, bit, held, engaged;
    float shock_gain;
};

double WeightSum() {
    double w = 0;
    for (float x : bnr_loudness_weights) w += x;
    return w;
}

// Raw spectra whose bins 0..39 carry the floor power, bin 10 (weight 1) the
// rest of the loudness; the smoothed band powers start at the floor, so the
// smallest of bins 5..34 is the floor itself. L <= -90 is digital silence.
void Script(bnr_model* b, const Scripted& s) {
    std::fill(b->raw_spec, b->raw_spec + kBnrSpectra, 0.0f);
    if (s.L > -90.0f) {
        const double pn = std::pow(10.0, s.N / 10.0);
        const double pt = 3200.0 * std::pow(10.0, s.L / 10.0) - pn * (WeightSum() - 1.0);
        for (int32_t f = 0; f < 4; ++f)
            for (int32_t k = 0; k < kBnrBands; ++k)
                b->raw_spec[162 * f + 2 * k] = static_cast<float>(std::sqrt(k == 10 ? pt : pn));
        std::fill(b->band_power, b->band_power + kBnrBands, static_cast<float>(pn));
    } else {
        std::fill(b->band_power, b->band_power + kBnrBands, 0.0f);
    }
    b->base.snr_db = s.S;
    std::fill(b->frame_gain, b->frame_gain + 4, s.fg);
    b->base.shock_enable = s.shock;
}

constexpr Scripted kSilence{-90, -120, 5, 1, 0, -1, 0, 0, 0, 0, 1};

void RunScript(const char* name, const std::vector<Scripted>& frames) {
    const std::vector<float> x = Random(kBnrSpectra, 21, 1.0f), m = Random(kBnrGainFrames, 22, 0.5f);
    for (bool avx2 : Forms()) {
        SCOPED_TRACE(testing::Message() << name << (avx2 ? " avx2" : " portable"));
        Bnr b = Make(avx2);
        ASSERT_NE(b, nullptr);
        uint32_t bits = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const Scripted& s = frames[i];
            SCOPED_TRACE(testing::Message() << "frame " << i + 1);
            Script(b.get(), s);
            std::copy(x.begin(), x.end(), b->lev_spec);
            std::copy(m.begin(), m.end(), b->mask_buf);
            (avx2 ? bnr_engage_avx2 : bnr_engage)(b.get());
            bits = (bits << 1) | static_cast<uint32_t>(s.bit);
            ASSERT_EQ(b->decision, s.decision);
            ASSERT_EQ(b->hold, s.hold);
            ASSERT_EQ(b->decision_bits, bits);
            ASSERT_EQ(b->held, s.held);
            ASSERT_EQ(b->engaged_frames, s.engaged);
            ASSERT_NEAR(b->shock_gain, s.shock_gain, 1e-6f);
            // Applied: G (M X) + a X with G = (1 - a) g; else X unchanged.
            const bool applied = s.held == 1 || s.shock != 0;
            const double a = s.engaged >= 25 ? (s.engaged - 25) * 0.001 : 0.0;
            const double G = (1.0 - a) * s.shock_gain;
            for (int32_t j = 0; j < kBnrSpectra; j += 2) {
                const double xr = x[static_cast<size_t>(j)], xi = x[static_cast<size_t>(j + 1)];
                const double mr = m[static_cast<size_t>(162 + j)], mi = m[static_cast<size_t>(163 + j)];
                const double wr = applied ? G * (mr * xr - mi * xi) + a * xr : xr;
                const double wi = applied ? G * (mr * xi + mi * xr) + a * xi : xi;
                ASSERT_NEAR(b->lev_spec[j], wr, 1e-5) << "float " << j;
                ASSERT_NEAR(b->lev_spec[j + 1], wi, 1e-5) << "float " << j + 1;
            }
        }
    }
}

std::vector<Scripted> Silent(int32_t n) { return std::vector<Scripted>(static_cast<size_t>(n), kSilence); }

std::vector<Scripted> Then(std::vector<Scripted> a, const std::vector<Scripted>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Bnr, EngagementStageFollowsItsRulesFrameByFrame) {
    // L, N, S, fg, shock -> decision, hold, bit, held, engaged, shock gain.
    // A loud first frame meets the creation zeros in the ring (mean 0): no
    // onset. After five silent frames the mean is -90 and a loud frame
    // triggers; the gains then run three frames.
    RunScript("single onset", Then(Then({{-5, -120, 5, 1, 0, -1, 0, 0, 0, 0, 1}}, Silent(5)),
                                   {
                                       {-5, -120, 5, 1, 0, 1, 2, 0, 1, 1, 1},
                                       {-90, -120, 5, 1, 0, 0, 1, 0, 1, 2, 1},
                                       {-90, -120, 5, 1, 0, 0, 0, 0, 1, 3, 1},
                                       {-90, -120, 5, 1, 0, -1, 0, 0, 0, 0, 1},
                                   }));
    // What keeps the stage engaged, and the bits it records.
    RunScript("keep rules", Then(Silent(5), {
                                                {-5, -120, 5, 1, 0, 1, 2, 0, 1, 1, 1},
                                                {-11, -120, -1, 1, 0, 3, 2, 1, 1, 2, 1},   // loud, S <= 0
                                                {-15, -6, 3, 1, 0, 4, 2, 0, 1, 3, 1},      // floor above -7
                                                {-13, -30, -3, 1, 0, 5, 2, 1, 1, 4, 1},    // S <= -2
                                                {-13, -30, -1, 1, 0, 0, 1, 0, 1, 5, 1},    // no rule: runs down
                                                {-30, -30, 0, 1, 0, 0, 0, 0, 1, 6, 1},
                                                {-30, -30, 0, 1, 0, -1, 0, 0, 0, 0, 1},
                                                {-18, -4, 5, 1, 0, 2, 2, 0, 1, 1, 1},      // idle floor above -5
                                                {-18, -6, 5, 1, 0, 4, 2, 0, 1, 2, 1},
                                                {-30, -30, 5, 1, 0, 0, 1, 0, 1, 3, 1},
                                                {-30, -30, 5, 1, 0, 0, 0, 0, 1, 4, 1},
                                                {-18, -6, 5, 1, 0, -1, 0, 0, 0, 0, 1},     // idle needs -5
                                            }));
    // A loud mean of the last five frames keeps a quiet frame engaged.
    RunScript("loud mean", Then(Silent(5), {
                                               {-5, -120, 5, 1, 0, 1, 2, 0, 1, 1, 1},
                                               {-5, -120, 5, 1, 0, 3, 2, 0, 1, 2, 1},
                                               {-5, -120, 5, 1, 0, 3, 2, 0, 1, 3, 1},
                                               {-5, -120, 5, 1, 0, 3, 2, 0, 1, 4, 1},
                                               {-5, -120, 5, 1, 0, 3, 2, 0, 1, 5, 1},
                                               {-30, -120, 5, 1, 0, 3, 2, 0, 1, 6, 1},
                                           }));
    // Loud engaged frames: denoiser and extra gain together give -20 dB in
    // the geometric mean, unless the denoiser alone attenuates 10 dB or more.
    const float g_half = static_cast<float>(0.1 / std::sqrt(0.5));
    RunScript("loud frames", Then(Silent(5), {
                                                 {-0.5f, -120, 5, 1, 0, -3, 2, 0, 1, 1, 0.1f},
                                                 {-0.5f, -120, 5, 0.01f, 0, 3, 2, 0, 1, 2, 1},
                                                 {-0.5f, -120, -1, 0.5f, 0, -3, 2, 1, 1, 3, g_half},
                                                 {-3, -120, 5, 1, 0, 3, 2, 0, 1, 4, 1},
                                             }));
    // The shock switch applies the gains every frame with the leak, which
    // grows from the 25th frame in a row to 0.05 at the 75th and stays.
    std::vector<Scripted> shock;
    for (int32_t n = 1; n <= 80; ++n) shock.push_back({-90, -120, 5, 1, 1, -1, 0, 0, 0, std::min(n, 75), 1});
    shock.push_back(kSilence);
    RunScript("shock switch", shock);
}

TEST(Bnr, EngagementStageSmoothsBandPowersAndMetersSilence) {
    Bnr b = Make(false);
    ASSERT_NE(b, nullptr);
    // Unit power in every band from zero: four smoothing steps a frame, with
    // 1 - e^-0.1 idle and 1 - e^-0.025 under the hold.
    for (int32_t f = 0; f < 4; ++f)
        for (int32_t k = 0; k < kBnrBands; ++k) b->raw_spec[162 * f + 2 * k + 1] = 1.0f;
    struct Case {
        int32_t hold;
        double rate;
    };
    for (const Case c : {Case{0, 0.1}, Case{2, 0.025}}) {
        std::fill(b->band_power, b->band_power + kBnrBands, 0.0f);
        b->hold = c.hold;
        bnr_engage(b.get());
        const double want = 1.0 - std::exp(-4 * c.rate);
        for (int32_t k = 0; k < kBnrBands; ++k) ASSERT_NEAR(b->band_power[k], want, 1e-6) << "bin " << k;
        EXPECT_NEAR(b->peak_band_power, want, 1e-6);
        EXPECT_NEAR(b->floor_db, 10 * std::log10(want), 1e-4);
        // Unit power in every bin: the A-weighted sum over 3200.
        EXPECT_NEAR(b->loudness_db, 10 * std::log10(WeightSum() / 3200.0), 1e-4);
    }
    // The meter gain is smoothed on idle frames only.
    Bnr s = Make(false);
    ASSERT_NE(s, nullptr);
    s->agc_gain = 2.0f;
    bnr_engage(s.get());  // digital silence
    EXPECT_FLOAT_EQ(s->agc_gain_smooth, 1.1f);
    EXPECT_FLOAT_EQ(s->loudness_db, -90.0f);
    EXPECT_FLOAT_EQ(s->floor_db, -120.0f);
    EXPECT_EQ(s->loud_ring[0], -900);
    EXPECT_EQ(s->loud_sum, -900);
    EXPECT_EQ(s->decision, -1);
    s->hold = 1;
    bnr_engage(s.get());
    EXPECT_FLOAT_EQ(s->agc_gain_smooth, 1.1f) << "not while engaged";
}

TEST(Bnr, NonFiniteInputKeepsTheLoudnessRingBounded) {
    // Infinite or NaN audio must not push an out-of-range conversion into
    // the ring or the status values.
    for (float v : {INFINITY, NAN, 1e30f}) {
        Bnr b = Make(false);
        ASSERT_NE(b, nullptr);
        std::vector<float> in(kN, v), out(kN);
        for (int32_t f = 0; f < 3; ++f) b->base.process(&b->base, in.data(), out.data(), 3);
        int64_t sum = 0;
        for (int32_t r : b->loud_ring) {
            EXPECT_LE(std::abs(static_cast<int64_t>(r)), 1000000) << v;
            sum += r;
        }
        EXPECT_EQ(sum, b->loud_sum);
        for (int32_t sel = 0; sel <= 8; ++sel) {
            const int16_t q = bnr_status_format(&b->base, nullptr, sel);
            EXPECT_EQ(q % 32, 0);
        }
    }
}

std::string Printed(bnr_model* b, int32_t selector, int16_t* value) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    *value = bnr_status_format(&b->base, f, selector);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

TEST(Bnr, StatusSelectorsPrintTheirTextsAndReturnFixedPoint) {
    Bnr b = Make(false);
    ASSERT_NE(b, nullptr);
    b->in_power = 2e-3f;               // -26.99 dB
    b->held = 1;
    b->loudness_db = -12.34f;
    b->peak_band_power = 0.5f;         // -3.01 dB
    b->floor_db = -40.5f;
    b->agc_gain = 2.0f;                // +6.02 dB
    b->level_ratio = 0.5f;             // -3.01 dB
    b->agc_gain_smooth = 1.5f;         // +3.52 dB
    b->out_power = 1e-13f;             // below 1e-12: -120
    b->decision = -3;
    b->decision_bits = 0xABC;
    b->base.snr_db = 12.5f;
    b->base.in_energy = 6.4f;          // 0.02 per sample: -16.99 dB
    b->base.out_energy = 0.0f;         // -100
    b->base.removed_energy = 0.64f;    // -26.99 dB
    b->shock_gain = 0.1f;              // -20 dB
    struct Row {
        int32_t selector;
        const char* text;
        int16_t with_stream, without;
    };
    const Row rows[] = {
        {0, "InPwr=[-26.99] ", -269 * 32, -269 * 32},
        {1, "*Loudness=[-12.34 :(-3.01 -40.50)]", -123 * 32, -123 * 32},
        {2, "Gain=[6.02,-3.01:3.52] ", -150 * 32, 301 * 32},  // level ratio with a stream, meter gain without
        {3, "OutPwr=[-120.00] ", -32768, -32768},              // -1200 limited to -1024
        {4, "BNR=1(-3:000ABC) ", 16384, 16384},
        {5, "FrameSnr = 12.50 dB (-16.99, -100.00) <-20.00> ", 125 * 32, 125 * 32},
        {6, "BNR_InPwr = -16.99 dB ", -169 * 32, -169 * 32},
        {7, "BNR_OutPwr = -100.00 ", -1000 * 32, -1000 * 32},
        {8, "BNR_NsPwr = -26.99 ", -269 * 32, -269 * 32},
        {9, "", 0, 0},
        {-1, "", 0, 0},
        {INT32_MIN, "", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "selector " << r.selector);
        int16_t v = 0;
        EXPECT_EQ(Printed(b.get(), r.selector, &v), r.text);
        EXPECT_EQ(v, r.with_stream);
        EXPECT_EQ(bnr_status_format(&b->base, nullptr, r.selector), r.without);
    }
    // Idle, a lower figure, the other held marker; nothing in the record changes.
    b->held = 0;
    b->decision = -1;
    b->decision_bits = 0;
    b->peak_band_power = 1e-12f;
    b->in_power = 1e-9f;
    const std::vector<char> before(reinterpret_cast<char*>(b.get()), reinterpret_cast<char*>(b.get()) + sizeof(bnr_model));
    int16_t v = 0;
    EXPECT_EQ(Printed(b.get(), 4, &v), "BNR=0(-1:000000) ");
    EXPECT_EQ(v, -16384);
    EXPECT_EQ(Printed(b.get(), 1, &v), " Loudness=[-12.34 :(-110.00 -40.50)]");
    EXPECT_EQ(Printed(b.get(), 0, &v), "InPwr=[-90.00] ");
    EXPECT_EQ(v, -28800);
    EXPECT_EQ(std::memcmp(before.data(), b.get(), sizeof(bnr_model)), 0);
}

// With the stage idle the output is the level meter's output through the
// analysis and synthesis, 80 samples late: unchanged with the shock switch
// off; with it on, the construction's gains (1, and 0.5 at bins 0 and 80 as
// a direct product) halve the two edge bins. Either way the energy fields
// describe what those gains remove: a quarter of the edge bins' energy. The
// reference runs its own meter on the same powers.
TEST(Bnr, IdleOutputIsTheLevelledInputThroughTheTransforms) {
    const model_test::ConstructionWeights constructions;
    const int32_t frames = kShortRun;
    const std::vector<float> in = Signal(frames, 3, 0.0f, 0.01f);  // quiet noise: L near -40, floor near -20
    for (bool avx2 : Forms()) {
        for (int32_t shock : {0, 1}) {
            SCOPED_TRACE(testing::Message() << (avx2 ? "avx2" : "portable") << " shock " << shock);
            Bnr b = Make(avx2);
            ASSERT_NE(b, nullptr);
            b->base.shock_enable = shock;
            se_agc* meter = se_agc_create_meter(kN);
            float raw[400] = {}, lev[400] = {}, overlap[80] = {}, spectrum[648], work[160], want[kN];
            std::vector<float> out(kN);
            double worst = 0;
            for (int32_t f = 0; f < frames; ++f) {
                const float* x = &in[static_cast<size_t>(f) * kN];
                b->base.process(&b->base, x, out.data(), 3);
                ASSERT_EQ(b->decision, -1) << "frame " << f;
                ASSERT_EQ(b->held, 0);
                std::copy(x, x + kN, raw + 80);
                se_stft_analyze_160_x4(raw, spectrum, work);
                const float p = std::max(bnr_frame_power(spectrum), 1e-9f);
                ASSERT_NEAR(b->in_power, p, 1e-6 * p);
                se_agc_process(meter, 0, kVad, x, lev + 80, p);
                se_agc_update_noise_state(meter, &b->base.removed_sum);
                se_stft_analyze_160_x4(lev, spectrum, work);
                double edges = 0;
                for (int32_t q = 0; q < 4; ++q)
                    for (int32_t i : {0, 1, 160, 161}) {
                        float& v = spectrum[162 * q + i];
                        edges += static_cast<double>(v) * v;
                        if (shock != 0) v *= 0.5f;
                    }
                ASSERT_NEAR(b->base.removed_energy, 0.25 * edges / 160, 1e-4 * edges / 160) << "frame " << f;
                se_stft_synthesize_160_x4(spectrum, want, overlap);
                std::copy(raw + 320, raw + 400, raw);
                std::copy(lev + 320, lev + 400, lev);
                for (int32_t i = 0; i < kN; ++i)
                    worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - want[i]));
            }
            se_agc_free(meter);
            // Bit for bit unchanged in the portable form; the construction's
            // gains are 1 and 0.5 to a few ulps.
            EXPECT_LE(worst, avx2 || shock != 0 ? 1e-6 : 0.0);
            EXPECT_GT(Rms(out), 1e-3) << "the levelled signal comes through";
        }
    }
}

TEST(Bnr, SplitAndInPlaceCallsEqualTheWholeFrame) {
    SeededWeights weights(5);
    const int32_t frames = kShortRun;
    const std::vector<float> in = Signal(frames, 9);
    for (bool avx2 : Forms()) {
        SCOPED_TRACE(avx2 ? "avx2" : "portable");
        Bnr whole = Make(avx2), split = Make(avx2), inplace = Make(avx2);
        ASSERT_TRUE(whole && split && inplace);
        std::vector<float> a(kN), c(kN), s(kN);
        for (int32_t f = 0; f < frames; ++f) {
            const float* x = &in[static_cast<size_t>(f) * kN];
            whole->base.process(&whole->base, x, a.data(), 3);
            std::fill(s.begin(), s.end(), -7.0f);
            const std::vector<float> raw_before(split->raw_buf, split->raw_buf + 80);
            split->base.process(&split->base, x, s.data(), 1);
            ASSERT_TRUE(std::all_of(s.begin(), s.end(), [](float v) { return v == -7.0f; })) << "mode 1 writes nothing";
            ASSERT_TRUE(std::equal(raw_before.begin(), raw_before.end(), split->raw_buf)) << "mode 1 moves nothing";
            split->base.process(&split->base, nullptr, s.data(), 2);  // mode 2 reads no input
            std::copy(x, x + kN, c.begin());
            inplace->base.process(&inplace->base, c.data(), c.data(), 3);
            ASSERT_EQ(std::memcmp(a.data(), s.data(), kN * 4), 0) << "frame " << f;
            ASSERT_EQ(std::memcmp(a.data(), c.data(), kN * 4), 0) << "frame " << f;
        }
        EXPECT_EQ(std::memcmp(whole->band_power, split->band_power, sizeof(whole->band_power)), 0);
        EXPECT_EQ(whole->decision_bits, split->decision_bits);
        EXPECT_EQ(std::memcmp(&whole->base.removed_sum, &split->base.removed_sum, 28), 0);
        EXPECT_GT(Rms(a), 1e-3);
    }
}

TEST(Bnr, FormsAgreeWithinTheBoundAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    SeededWeights weights(7);
    const int32_t frames = std::max(kFrames, 20);  // the second burst's onset engages the stage
    const std::vector<float> in = Signal(frames, 4);
    Bnr p = Make(false), a = Make(true), c = Make(false);
    ASSERT_TRUE(p && a && c);
    std::vector<float> yp, ya, yc;
    int32_t engaged = 0;
    for (int32_t f = 0; f < frames; ++f) {
        const std::vector<float> op = RunFrames(p.get(), in, f, f + 1), oa = RunFrames(a.get(), in, f, f + 1);
        yp.insert(yp.end(), op.begin(), op.end());
        ya.insert(ya.end(), oa.begin(), oa.end());
        ASSERT_EQ(p->decision, a->decision) << "frame " << f;
        ASSERT_EQ(p->hold, a->hold);
        ASSERT_EQ(p->decision_bits, a->decision_bits);
        ASSERT_EQ(p->engaged_frames, a->engaged_frames);
        ASSERT_EQ(std::memcmp(p->loud_ring, a->loud_ring, sizeof(p->loud_ring)), 0);
        engaged += p->held;
    }
    const double tol = 1e-4 * Rms(yp) + 1e-6;
    EXPECT_GT(Rms(yp), 1e-3);
    EXPECT_GT(engaged, 0) << "the stage engages on the bursts";
    EXPECT_LE(qix_test::MaxAbsDiff(yp, ya), tol);
    // Half the run portable, the rest in the AVX2 form on the same record.
    yc = RunFrames(c.get(), in, 0, frames / 2);
    c->base.process = c->base.passthrough = bnr_process_avx2;
    c->denoiser->forward = se200_forward_avx2;
    const std::vector<float> rest = RunFrames(c.get(), in, frames / 2, frames);
    yc.insert(yc.end(), rest.begin(), rest.end());
    EXPECT_LE(qix_test::MaxAbsDiff(yp, yc), tol);
}

TEST(Bnr, BindClearsOnlyTheTimeBuffers) {
    Bnr b = Make(false);
    ASSERT_NE(b, nullptr);
    const std::vector<float> in = Signal(4, 2);
    RunFrames(b.get(), in, 0, 4);
    b->hold = 2;
    b->engaged_frames = 40;
    b->agc_gain = 1.7f;
    b->agc_gain_smooth = 1.3f;
    const std::vector<char> before(reinterpret_cast<char*>(b.get()), reinterpret_cast<char*>(b.get()) + sizeof(bnr_model));
    std::fill(static_cast<float*>(b->denoiser->state), static_cast<float*>(b->denoiser->state) + 8, 1.0f);
    se_model_reset(&b->base);
    for (float v : b->raw_buf) ASSERT_EQ(v, 0.0f);
    for (float v : b->lev_buf) ASSERT_EQ(v, 0.0f);
    for (float v : b->synth_overlap) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(static_cast<float*>(b->denoiser->state)[0], 0.0f) << "the inner network is rebound";
    // Everything after the time buffers and before them is as it was.
    const size_t t0 = offsetof(bnr_model, raw_buf), t1 = offsetof(bnr_model, raw_spec);
    EXPECT_EQ(std::memcmp(before.data(), b.get(), t0), 0);
    EXPECT_EQ(std::memcmp(before.data() + t1, reinterpret_cast<char*>(b.get()) + t1, sizeof(bnr_model) - t1), 0);
}

TEST(Bnr, DigitalSilenceMeetsTheFloors) {
    for (bool avx2 : Forms()) {
        Bnr b = Make(avx2);
        ASSERT_NE(b, nullptr);
        const std::vector<float> in(static_cast<size_t>(3 * kN), 0.0f);
        const std::vector<float> out = RunFrames(b.get(), in, 0, 3);
        EXPECT_EQ(b->in_power, 1e-9f);
        EXPECT_EQ(b->base.snr_db, -90.0f);
        EXPECT_EQ(b->level_ratio, 1e-9f);
        EXPECT_EQ(b->loudness_db, -90.0f);
        EXPECT_EQ(b->floor_db, -120.0f);
        EXPECT_EQ(b->decision, -1);
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
}

TEST(Bnr, FrameStepsAllocateNothingOnTheAudioThread) {
    std::vector<Bnr> models;
    for (bool avx2 : Forms()) models.push_back(Make(avx2));
    const std::vector<float> in = Signal(4, 1);
    std::vector<float> out(kN);
    qix_test::AudioThreadScope rt("bnr frame steps");
    for (Bnr& b : models) {
        ASSERT_NE(b, nullptr);
        for (int32_t f = 0; f < 4; ++f) {
            const float* x = &in[static_cast<size_t>(f) * kN];
            if (f == 2) {
                b->base.process(&b->base, x, out.data(), 1);
                b->base.process(&b->base, x, out.data(), 2);
            } else {
                b->base.passthrough(&b->base, x, out.data(), 3);
            }
        }
        for (int32_t sel = 0; sel <= 8; ++sel) bnr_status_format(&b->base, nullptr, sel);
    }
}

}  // namespace
