// Music classifier: the decimator's taps and the spectrogram against direct
// references, the layer table's identities, the twins and a one-hot wiring
// pattern on the network, the eight-phase schedule, the decision rules on
// scripted probabilities and energies, and the construction's silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dsp/stft/se_stft_tables.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/musicnet/musicnet.h"
#include "support/AudioThreadHarness.h"
#include "support/TwinCheck.h"
#include "speechsdk/models/ConstructionWeights.h"
#include "speechsdk/models/NetTableCheck.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Model {
    Model() : p(musicnet_create(0)) {}
    ~Model() { musicnet_destroy(p); }
    musicnet_model* operator->() const { return p; }
    musicnet_model* p;
};

// Swaps the network's weight table for one test and restores the default.
struct Weights {
    explicit Weights(std::vector<float> t) : table(std::move(t)) {
        nn_network_use_weights_for_test(musicnet_network(), table.data());
    }
    ~Weights() { nn_network_use_weights_for_test(musicnet_network(), nullptr); }
    std::vector<float> table;
};

const nn_plan& Plan() {
    nn_network_prepare(musicnet_network());
    return musicnet_network().plan;
}

// A table in the plan's layout with zeros between blocks and the descriptor slot.
std::vector<float> EmptyTable() { return std::vector<float>(Plan().table_bytes / 4 + 1, 0.0f); }

double TapsGainDb(double hz) {
    std::complex<double> h = 0.0;
    for (int k = 0; k < MUSICNET_TAPS; ++k)
        h += static_cast<double>(musicnet_taps[k]) * std::polar(1.0, -2.0 * kPi * hz * k / 16000.0);
    return 20.0 * std::log10(std::abs(h));
}

TEST(MusicNetTaps, TranscribedSymmetricLowPass) {
    const float first[13] = {-1.49950226e-18f, -0.00261372188f, -0.000521053153f, 0.00674813148f,
                             0.00273830281f,   -0.016086882f,   -0.00923009682f,  0.0328486711f,
                             0.0251195505f,    -0.0640922114f,  -0.0683831275f,   0.158501506f,
                             0.434970945f};
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(musicnet_taps[k], first[k]) << k;
        EXPECT_EQ(musicnet_taps[25 - k], first[k]) << k;
    }
    EXPECT_NEAR(TapsGainDb(0.0), 0.0, 0.01);
    EXPECT_NEAR(TapsGainDb(3600.0), -3.0, 0.5);
    for (double hz = 4800.0; hz <= 8000.0; hz += 25.0) EXPECT_LT(TapsGainDb(hz), -40.0) << hz;
}

TEST(MusicNetCreate, RecordStateAndRefusals) {
    {
        Model m;
        ASSERT_NE(m.p, nullptr);
        EXPECT_EQ(musicnet_state_size(), 938912);
        EXPECT_EQ(m->startup, 11);
        EXPECT_EQ(m->frame_idx, 9);
        EXPECT_EQ(m->fwd_phase, 8);
        EXPECT_EQ(m->music_on, 0);
        EXPECT_STREQ(m->descriptor, "music_fused_20230403_142127.json : musicnet-320-160-hann-2o : ver=14");
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m->state) % 32, 0u);
        const bool avx2 = m->process == musicnet_process_avx2;
        EXPECT_TRUE(avx2 || m->process == musicnet_process);
        for (int i = 0; i < musicnet_state_size() / 4; ++i) ASSERT_EQ(m->state[i], 0.0f) << i;
        Model flagged;  // flags it does not read change nothing
        musicnet_model* f = musicnet_create(0x10000 | 0x7);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->startup, 11);
        musicnet_destroy(f);
    }
    nn_model_gate_close_for_test(true);
    EXPECT_EQ(musicnet_create(0), nullptr);
    nn_model_gate_close_for_test(false);
    musicnet_destroy(nullptr);
}

// Decimated stream in double precision: 24 zeros precede the input.
std::vector<double> Decimate(const std::vector<float>& x) {
    std::vector<double> padded(24, 0.0);
    padded.insert(padded.end(), x.begin(), x.end());
    std::vector<double> y(x.size() / 2);
    for (size_t j = 0; j < y.size(); ++j)
        for (int k = 0; k < MUSICNET_TAPS; ++k) y[j] += static_cast<double>(musicnet_taps[k]) * padded[2 * j + k];
    return y;
}

float HannFull(int n) { return n < 160 ? se_hann_window_320[n] : se_hann_window_320[319 - n]; }

TEST(MusicNetSpectrogram, RowsAreWindowedDftMagnitudesOfTheDecimatedSignal) {
    for (int n : {160, 320}) {
        for (int form = 0; form < 2; ++form) {
            if (form == 1 && !qix_test::TwinsRunnable()) continue;
            SCOPED_TRACE(testing::Message() << "n " << n << " form " << form);
            Model m;
            m->process = form ? musicnet_process_avx2 : musicnet_process;
            const std::vector<float> x = qix_test::SeededSignal(2560, 11);
            const float energies[8] = {};
            // 7 frames (rows 10..16) take 1280 decimated samples = 2560 input.
            for (int at = 0; at < 2560; at += n) m->process(m.p, &x[static_cast<size_t>(at)], n, energies);
            const std::vector<double> y = Decimate(x);
            for (int f = 0; f < 7; ++f) {
                std::vector<std::complex<double>> frame(320);
                for (int i = 0; i < 320; ++i) frame[i] = y[static_cast<size_t>(160 * f + i)] * HannFull(i);
                const auto X = qix_test::DirectDft(frame);
                double peak = 0.0;
                for (int k = 0; k <= 160; ++k) peak = std::max(peak, std::abs(X[k]));
                for (int k = 0; k <= 160; ++k)
                    ASSERT_NEAR(m->spectrogram[10 + f][k], std::abs(X[k]) * 0.9965, 2e-5 * peak) << f << " " << k;
            }
            // The pass started on the 7th frame; its phase 0 copied row 16 to row 0.
            EXPECT_EQ(std::memcmp(m->spectrogram[0], m->spectrogram[16], sizeof m->spectrogram[0]), 0);
        }
    }
}

// Blocks A and B are plain buffers that the layers of one phase reuse with
// their own shapes, and the dense layer writes the caller's logits; the
// check models neither, so its only complaints may be those shapes, their
// writers and that operand. Every use must fit its block, and each block is as large as its
// largest user.
TEST(MusicNetTable, PassesTheIdentityCheck) {
    const nn_net& net = *musicnet_network().net;
    const std::vector<std::string> faults = model_test::CheckNetTable(
        net, {musicnet_state_size(), MUSICNET_WEIGHT_VALUES}, nn_network_construction(musicnet_network()));
    for (const std::string& f : faults) {
        const bool shape = (f.rfind("frame-size:", 0) == 0 || f.rfind("ring-length:", 0) == 0) &&
                           (f.find("put A:") != std::string::npos || f.find("put B:") != std::string::npos);
        const bool reuse = f.rfind("writers: ring A ", 0) == 0 || f.rfind("writers: ring B ", 0) == 0;
        const bool logits = f == "operand: layer 47: output region -3";
        if (!shape && !reuse && !logits) ADD_FAILURE() << f;
    }
    int32_t largest[2] = {};
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const nn_layer& l = net.layers[i];
        const nn_geometry g = nn_kernel_row_of(l.kernel).geometry(l);
        for (int16_t r : {l.in, l.out}) {
            if (r < 0 || (std::string(net.regions[r].name) != "A" && std::string(net.regions[r].name) != "B")) continue;
            const int32_t use = r == l.in ? g.in_len * g.in_frame : g.out_len * g.out_frame;
            const int32_t cap = net.regions[r].frames * net.regions[r].frame_floats;
            EXPECT_LE(use, cap) << "layer " << i + 1;
            int32_t& big = largest[net.regions[r].name[0] - 'A'];
            big = std::max(big, use);
        }
    }
    EXPECT_EQ(largest[0], 8 * 159 * 12);
    EXPECT_EQ(largest[1], 8 * 79 * 24);
    EXPECT_EQ(musicnet_phase_first[8], net.layer_count);
}

// Seeded random weights that keep the clamped layers in their working range.
std::vector<float> RandomTable(uint32_t seed) {
    std::vector<float> t = EmptyTable();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const nn_plan& plan = Plan();
    for (const nn_block& b : plan.blocks) {
        const nn_layer& l = musicnet_network().net->layers[b.layer];
        const bool bias = plan.layer_blocks[static_cast<size_t>(b.layer)].b == b.offset;
        const float fan = l.kernel == nn_kernel::kPwconvRelu6 || l.kernel == nn_kernel::kTconvLinear
                              ? static_cast<float>(l.Cin)
                              : 9.0f;
        for (int32_t i = 0; i < b.floats; ++i)
            t[static_cast<size_t>(b.offset + i)] = bias ? 0.3f + 0.2f * u(rng) : 1.7f * u(rng) / std::sqrt(fan);
    }
    return t;
}

std::vector<float> RandomSpectrogram(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 2.0f);
    std::vector<float> s(MUSICNET_ROWS * MUSICNET_BINS);
    for (float& v : s) v = u(rng);
    return s;
}

struct State {
    State() : p(static_cast<float*>(std::aligned_alloc(32, MUSICNET_STATE_BYTES))) { std::memset(p, 0, MUSICNET_STATE_BYTES); }
    ~State() { std::free(p); }
    float* p;
};

TEST(MusicNetForward, TwinsAgreeWithinTheModelBoundOnRandomWeights) {
    if (!qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
    Weights w(RandomTable(5));
    State sp, sa;
    std::mt19937 rng(9);
    std::vector<float> lp, la;
    for (int pass = 0; pass < 5; ++pass) {
        const std::vector<float> spectrum = RandomSpectrogram(rng);
        float op[2] = {}, oa[2] = {};
        for (int phase = 0; phase < 8; ++phase) {
            musicnet_forward(op, spectrum.data(), sp.p, phase);
            musicnet_forward_avx2(oa, spectrum.data(), sa.p, phase);
        }
        lp.insert(lp.end(), op, op + 2);
        la.insert(la.end(), oa, oa + 2);
    }
    double rms = 0.0;
    for (float v : lp) rms += static_cast<double>(v) * v;
    rms = std::sqrt(rms / static_cast<double>(lp.size()));
    ASSERT_GT(rms, 1e-3) << "the random network must not be dead";
    for (size_t i = 0; i < lp.size(); ++i) EXPECT_NEAR(lp[i], la[i], 1e-4 * rms + 1e-6) << i;
    EXPECT_NE(lp[0], lp[8]) << "passes see different input";
    // Phases outside 0..7 do nothing.
    std::vector<float> before(sp.p, sp.p + MUSICNET_STATE_BYTES / 4);
    float o[2] = {7.0f, 7.0f};
    const std::vector<float> spectrum = RandomSpectrogram(rng);
    for (int phase : {-1, 8, 100}) {
        musicnet_forward(o, spectrum.data(), sp.p, phase);
        musicnet_forward_avx2(o, spectrum.data(), sp.p, phase);
    }
    EXPECT_EQ(std::memcmp(before.data(), sp.p, MUSICNET_STATE_BYTES), 0);
    EXPECT_EQ(o[0], 7.0f);
}

// One-hot weights: every layer passes channel 0 through the newest time tap
// and the centre bin, the dense layer gives logit 0 = channel 0. The path
// ends at the centre bin (80) of the spectrogram; its neighbours never
// reach the output, and the value arrives unchanged exactly once.
TEST(MusicNetForward, OneHotWiringReachesTheCentreBinOnce) {
    std::vector<float> t = EmptyTable();
    const nn_plan& plan = Plan();
    const nn_net& net = *musicnet_network().net;
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const nn_layer& l = net.layers[i];
        const int32_t w = plan.layer_blocks[static_cast<size_t>(i)].w;
        switch (l.kernel) {
            case nn_kernel::kConv2dRelu6:
            case nn_kernel::kDwconv2dStridedRelu6:
            case nn_kernel::kDwconv2dRelu6: t[static_cast<size_t>(w + 7)] = 1.0f; break;   // kt 2, kf 1
            case nn_kernel::kDwconvT3Relu6: t[static_cast<size_t>(w + 2)] = 1.0f; break;
            default: t[static_cast<size_t>(w)] = 1.0f; break;                                // [0][0]
        }
    }
    Weights wt(t);
    // Row r of bin 80 holds (r + 1) / 4, its neighbours 5 in every row: the
    // value that arrives names the row and bin it came from.
    std::vector<float> first(MUSICNET_ROWS * MUSICNET_BINS, 0.0f);
    for (int row = 0; row < MUSICNET_ROWS; ++row) {
        first[static_cast<size_t>(row * MUSICNET_BINS + 79)] = 5.0f;
        first[static_cast<size_t>(row * MUSICNET_BINS + 80)] = 0.25f * static_cast<float>(row + 1);
        first[static_cast<size_t>(row * MUSICNET_BINS + 81)] = 5.0f;
    }
    const std::vector<float> zero(first.size(), 0.0f);
    State s;
    std::vector<float> seen;
    for (int pass = 0; pass < 6; ++pass) {
        float o[2] = {};
        for (int phase = 0; phase < 8; ++phase) musicnet_forward(o, (pass == 0 ? first : zero).data(), s.p, phase);
        EXPECT_EQ(o[1], 0.0f) << pass;
        if (o[0] != 0.0f) seen.push_back(o[0]);
    }
    ASSERT_EQ(seen.size(), 1u) << "the newest frame reaches the logits in its own pass only";
    EXPECT_EQ(seen[0], 0.25f * 17) << "row 16, bin 80";
}

// Energy words as the session passes them: [2] removed, [3] out, [4] in, [6] SNR dB.
struct Energies {
    float w[8] = {};
    Energies(float removed, float out, float in, float snr) {
        w[2] = removed;
        w[3] = out;
        w[4] = in;
        w[6] = snr;
    }
};

// With logits bias (0, 0) a pass ends at probability 0.5, so music_prob
// shows exactly which call ends a pass.
TEST(MusicNetSchedule, PassesStartOnTheSixteenthFrameAndEndEightCallsLater) {
    std::vector<float> t = EmptyTable();
    Weights w(t);
    for (int n : {160, 320}) {
        SCOPED_TRACE(n);
        Model m;
        const int per_frame = 320 / n;  // calls per spectrogram frame (20 ms)
        const Energies e(1.0f, 1.0f, 1.0f, 10.0f);
        const std::vector<float> x = qix_test::SeededSignal(static_cast<size_t>(n), 3);
        std::vector<int> starts, ends, energy_calls;
        int frames_before = m->energy_frames;
        for (int call = 1; call <= 40 * per_frame; ++call) {
            const float before = m->music_prob;
            const int startup = m->startup;
            m->process(m.p, x.data(), n, e.w);
            if (m->fwd_phase == 1) starts.push_back(call);
            if (m->music_prob != before || m->startup != startup) ends.push_back(call);
            if (m->energy_frames != frames_before && m->energy_frames != 0) energy_calls.push_back(call);
            frames_before = m->energy_frames;
            if (call == 2 * per_frame) {
                EXPECT_EQ(m->frame_idx, 10) << "first frame after 40 ms";
            }
        }
        // First pass on the 7th frame, then every 16 frames; each ends 7 calls after its phase 0.
        ASSERT_GE(starts.size(), 2u);
        EXPECT_EQ(starts[0], 8 * per_frame);
        EXPECT_EQ(starts[1], 24 * per_frame);
        ASSERT_GE(ends.size(), 2u);
        EXPECT_EQ(ends[0], starts[0] + 7);
        EXPECT_EQ(ends[1], starts[1] + 7);
        EXPECT_FLOAT_EQ(m->music_prob, 0.5f);
        // Energies join every 320 samples.
        ASSERT_GE(energy_calls.size(), 2u);
        EXPECT_EQ(energy_calls[1] - energy_calls[0], per_frame);
    }
}

TEST(MusicNetSchedule, OddBlockSizesAreIgnored) {
    Model m;
    const Energies e(0, 0, 0, 0);
    float x[400] = {};
    for (int n : {0, 1, 100, 321, 400, -5}) EXPECT_EQ(m->process(m.p, x, n, e.w), 0) << n;
    EXPECT_EQ(m->raw_count, 0);
    EXPECT_EQ(m->dec_count, 0);
}

// Decision rule on scripted passes: logits for a probability, energies for a cycle.
struct Pass {
    float p;
    float in, out;  // energy sums of the cycle (one model frame)
    int music_on;
};

void RunPass(musicnet_model* m, const Pass& s) {
    m->logits[0] = static_cast<float>(std::log(static_cast<double>(s.p) / (1.0 - s.p)));
    m->logits[1] = 0.0f;
    m->energy_frames = 1;
    m->in_energy_sum = s.in;
    m->out_energy_sum = s.out;
    musicnet_prob(m);
}

struct Script {
    const char* name;
    int startup;
    uint32_t snr_bits;
    std::vector<Pass> passes;
};

TEST(MusicNetDecision, ScriptedPasses) {
    const float kLoud = 1.0f;  // in energy well above the quiet floor of 320 x 3.15e-7
    const std::vector<Script> scripts = {
        {"start-up: six passes at 0.84 or more", 11, 0,
         {{0.85f, 0, 0, 0}, {0.85f, 0, 0, 0}, {0.85f, 0, 0, 0}, {0.85f, 0, 0, 0}, {0.85f, 0, 0, 0}, {0.85f, 0, 0, 1},
          {0.95f, 0, 0, 1}, {0.85f, 0, 0, 0}}},
        {"start-up: 0.9 once below 6", 5, 0xFFFFFFFFu,
         {{0.95f, 0, 0, 0}, {0.89f, 0, 0, 0}}},
        {"plain: two bits on, short hold, band keeps the bit", 0, 0,
         {{0.9f, kLoud, 0.3f, 0}, {0.9f, kLoud, 0.3f, 1}, {0.5f, kLoud, 0.3f, 1}, {0.3f, kLoud, 0.3f, 1},
          {0.3f, kLoud, 0.3f, 0}, {0.5f, kLoud, 0.3f, 0}}},
        {"removed four times: 0.25 suffices, long hold", 0, 0,
         {{0.05f, kLoud, 0.001f, 0}, {0.05f, kLoud, 0.001f, 0}, {0.05f, kLoud, 0.001f, 0},
          {0.3f, kLoud, 0.001f, 0}, {0.3f, kLoud, 0.001f, 1}, {0.05f, kLoud, 0.001f, 1},
          {0.05f, kLoud, 0.001f, 1}, {0.05f, kLoud, 0.001f, 1}, {0.05f, kLoud, 0.001f, 0}}},
        {"close four times: 0.9 needed", 0, 0,
         {{0.05f, kLoud, 0.9f, 0}, {0.05f, kLoud, 0.9f, 0}, {0.05f, kLoud, 0.9f, 0}, {0.85f, kLoud, 0.9f, 0},
          {0.85f, kLoud, 0.9f, 0}, {0.95f, kLoud, 0.9f, 0}, {0.7f, kLoud, 0.9f, 1}}},
        {"quiet cycles keep the removed history", 0, 0,
         {{0.05f, kLoud, 0.001f, 0}, {0.05f, kLoud, 0.001f, 0}, {0.05f, 0.0f, 0.0f, 0}, {0.3f, 0.0f, 0.0f, 0},
          {0.3f, 0.0f, 0.0f, 1}}},
        {"steady SNR ORs the previous bit", 0, 0xFFFFu,
         {{0.9f, kLoud, 0.3f, 0}, {0.9f, kLoud, 0.3f, 1}, {0.05f, kLoud, 0.3f, 1}, {0.05f, kLoud, 0.3f, 1}}},
    };
    for (const Script& sc : scripts) {
        SCOPED_TRACE(sc.name);
        Model m;
        m->startup = sc.startup;
        m->snr_bits = sc.snr_bits;
        for (size_t i = 0; i < sc.passes.size(); ++i) {
            RunPass(m.p, sc.passes[i]);
            EXPECT_EQ(m->music_on != 0, sc.passes[i].music_on != 0) << "pass " << i;
            EXPECT_NEAR(m->music_prob, sc.passes[i].p, 1e-6f);
            EXPECT_EQ(m->energy_frames, 0);
            EXPECT_EQ(m->in_energy_sum, 0.0f);
        }
    }
}

TEST(MusicNetDecision, SnrBitsFollowTheModelFrames) {
    Model m;
    float x[320] = {};
    // -6 dB: below -5 clears; 0 dB keeps; 3 dB sets; all 32 set moves the threshold to -8.
    const struct { float snr; uint32_t bit; } steps[] = {{3.0f, 1}, {0.0f, 1}, {-6.0f, 0}, {0.0f, 0}, {5.0f, 1}};
    for (const auto& s : steps) {
        const Energies e(0, 0, 0, s.snr);
        m->process(m.p, x, 320, e.w);
        EXPECT_EQ(m->snr_bits & 1u, s.bit) << s.snr;
    }
    m->snr_bits = 0xFFFFFFFFu;
    const Energies keep(0, 0, 0, -6.0f);
    m->process(m.p, x, 320, keep.w);
    EXPECT_EQ(m->snr_bits & 1u, 1u);
    const Energies clear(0, 0, 0, -8.5f);
    m->process(m.p, x, 320, clear.w);
    EXPECT_EQ(m->snr_bits & 1u, 0u);
}

// The construction: weights zero, logits bias (-8, +8). Loud tonal input and
// energies that favour music never turn it on, and the frame step stays
// real-time safe.
TEST(MusicNetNeutral, ConstructionNeverReportsMusic) {
    const model_test::ConstructionWeights construction;
    const float* table = nn_network_construction(musicnet_network());
    const nn_plan& plan = Plan();
    const int32_t bias = plan.layer_blocks[46].b;
    for (int32_t i = 0; i < plan.weight_floats; ++i)
        if (i != bias && i != bias + 1) {
            ASSERT_EQ(table[i], 0.0f) << i;
        }
    for (int form = 0; form < 2; ++form) {
        if (form == 1 && !qix_test::TwinsRunnable()) continue;
        Model m;
        m->process = form ? musicnet_process_avx2 : musicnet_process;
        const Energies e(0.001f, 0.001f, 1.0f, 20.0f);  // removed most, high SNR: the easiest rule
        std::vector<float> x(320);
        qix_test::AudioThreadScope rt("music classifier");
        for (int call = 0; call < 200; ++call) {
            for (int i = 0; i < 320; ++i) {
                const double t = (call * 320 + i) / 16000.0;
                x[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(2 * kPi * 440 * t) + 0.2 * std::sin(2 * kPi * 660 * t));
            }
            ASSERT_EQ(m->process(m.p, x.data(), 320, e.w), 0) << call;
        }
        EXPECT_LT(m->music_prob, 1e-6f);
        EXPECT_GT(m->music_prob, 0.0f);
        EXPECT_EQ(m->startup, 0);
    }
}

}  // namespace
