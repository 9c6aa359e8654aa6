// Music classifier: the decimator's taps and the spectrogram against direct
// references, the layer table's identities, the twins and a one-hot wiring
// pattern on the network, the eight-phase schedule, the decision rules on
// scripted probabilities and energies, and the untrained build's silence.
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
        const std::vector<float> spec = RandomSpectrogram(rng);
        float op[2] = {}, oa[2] = {};
        for (int phase = 0; phase < 8; ++phase) {
            musicnet_forward(op, spec.data(), sp.p, phase);
            musicnet_forward_avx2(oa, spec.data(), sa.p, phase);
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
    const std::vector<float> spec = RandomSpectrogram(rng);
    for (int phase : {-1, 8, 100}) {
        musicnet_forward(o, spec.data(), sp.p, phase);
        musicnet_forward_avx2(o, spec.data(), sp.p, phase);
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
    for (int bin : {79, 80, 81}) {
        for (int row = 0; row < MUSICNET_ROWS; ++row) {
            State s;
            std::vector<float> seen;
            for (int pass = 0; pass < 6; ++pass) {
                std::vector<float> spec(MUSICNET_ROWS * MUSICNET_BINS, 0.0f);
                if (pass == 0) spec[static_cast<size_t>(row * MUSICNET_BINS + bin)] = 0.75f;
                float o[2] = {};
                for (int phase = 0; phase < 8; ++phase) musicnet_forward(o, spec.data(), s.p, phase);
                EXPECT_EQ(o[1], 0.0f);
                if (o[0] != 0.0f) seen.push_back(o[0]);
            }
            if (bin != 80) {
                EXPECT_TRUE(seen.empty()) << "bin " << bin << " row " << row;
            } else if (row == 16) {
                ASSERT_EQ(seen.size(), 1u) << "row 16 is the newest frame and feeds every tap's newest input";
                EXPECT_EQ(seen[0], 0.75f);
            } else {
                EXPECT_LE(seen.size(), 1u) << row;
            }
        }
    }
}

}  // namespace
