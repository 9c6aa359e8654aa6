// The transmit bandwidth-extension model: construction and refusals, the
// codebook's and level grid's constants, the bypass and the switching
// script, warm-up and the quadratic fade, the band-shaping rule against a
// double-precision reference, the split and in-place calls, both forms on
// copies of one record, and no allocation in the frame step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/txbwe/txbwe.h"
#include "speechsdk/models/txbwe/txbwe_net2.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/AudioThreadHarness.h"
#include "ConstructionWeights.h"
#include "NetTestKit.h"

namespace {

using model_test::Buffer;
using model_test::kSanitized;
using model_test::MaxDiff;
using model_test::Rms;

constexpr int32_t kN = kTxbweFrame;

struct Destroy {
    void operator()(txbwe_model* m) const { txbwe_destroy(m); }
};
using Model = std::unique_ptr<txbwe_model, Destroy>;

bool TwinRuns() { return se_use_avx2() != 0; }

Model Create(bool avx2) {
    if (!avx2) se_clear_avx2_for_test();
    Model m(txbwe_create(0));
    se_set_avx2(1);
    return m;
}

std::vector<bool> Forms() { return TwinRuns() ? std::vector<bool>{false, true} : std::vector<bool>{false}; }

// Two tones plus noise, deterministic, `frames` model frames; `level` scales
// both (0: silence).
std::vector<float> Audio(int32_t frames, uint32_t seed, float level = 0.3f) {
    std::vector<float> x(static_cast<size_t>(frames) * kN);
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / 16000.0;
        x[n] = level * static_cast<float>(std::sin(2 * M_PI * 440.0 * t) + 0.5 * std::sin(2 * M_PI * 1270.0 * t)) +
               noise(g) * (level / 0.3f);
    }
    return x;
}

// A classifier table whose two heads output fixed scores: head 1 `s1` at
// class k1, head 2 `s2` at class k2, 0 elsewhere (every other weight 0).
Buffer ClassifierTable(int32_t k1, float s1, int32_t k2, float s2) {
    nn_network& net = bwecls_tx_network();
    Buffer t = model_test::Table(net, [](const nn_block&, int32_t) { return 0.0f; });
    const nn_plan& plan = model_test::PlanOf(net);
    t[static_cast<size_t>(plan.layer_blocks[kClsL12].b + k1)] = s1;
    t[static_cast<size_t>(plan.layer_blocks[kClsL14].b + k2)] = s2;
    return t;
}

// A record's deep copy (its own network states) for the twin and fade
// checks.
struct Copy {
    Model m;
    explicit Copy(const txbwe_model& from, bool avx2) : m(Create(avx2)) {
        float* s2 = m->net2_state;
        float* s1 = m->net1_state;
        const txbwe_process_fn process = m->process;
        std::memcpy(m.get(), &from, sizeof from);
        m->net2_state = s2;
        m->net1_state = s1;
        m->process = process;
        std::memcpy(s2, from.net2_state, static_cast<size_t>(from.net2_state_size));
        std::memcpy(s1, from.net1_state, static_cast<size_t>(from.net1_state_size));
    }
};

TEST(TxBwe, CreateFillsTheRecordOrRefusesLeavingNothing) {
    for (bool avx2 : Forms()) {
        Model m = Create(avx2);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->descriptor, "txbwe_mnet_model_fused_v2.json : TXBWE_MNET_FM130 : ver=20250916");
        EXPECT_EQ(m->process, avx2 ? txbwe_process_avx2 : txbwe_process);
        EXPECT_EQ(m->destroy, txbwe_destroy);
        EXPECT_EQ(m->reset, txbwe_reset);
        EXPECT_EQ(m->net2_state_size, txbwe_net2_state_size());
        EXPECT_EQ(m->net1_state_size, 44576);
        EXPECT_EQ(m->running, 0);
        EXPECT_EQ(m->warmup, 260);
        EXPECT_EQ(m->fade, 16000);
        EXPECT_EQ(m->cls_pos, 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m->net2_state) % 32, 0u);
    }
    Model flagged(txbwe_create(0x55u));
    ASSERT_NE(flagged, nullptr);
    EXPECT_EQ(flagged->flags, 0x55u);

    nn_model_gate_close_for_test(true);
    EXPECT_EQ(txbwe_create(0), nullptr);
    nn_model_gate_close_for_test(false);

    // The n-th of the three allocations fails: null, and every block taken
    // is given back.
    static int32_t fail_at, calls, live;
    for (int32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        fail_at = n;
        calls = 0;
        live = 0;
        txbwe_set_allocator_for_test(
            [](size_t bytes) -> void* {
                if (++calls == fail_at) return nullptr;
                ++live;
                return std::calloc(1, bytes);
            },
            [](void* p) {
                --live;
                std::free(p);
            });
        EXPECT_EQ(txbwe_create(0), nullptr);
        EXPECT_EQ(calls, n);
        EXPECT_EQ(live, 0);
    }
    txbwe_set_allocator_for_test(nullptr, nullptr);
    txbwe_destroy(nullptr);
}

TEST(TxBwe, CodebookRowsAndColumnsSumToZeroAndLevelsFollowTheGrid) {
    const float* c = txbwe_codebook();
    double largest = 0;
    for (int32_t j = 0; j < kTxbweBands; ++j) {
        double row = 0;
        for (int32_t k = 0; k < kTxbweClasses; ++k) row += c[j * kTxbweClasses + k];
        EXPECT_NEAR(row / kTxbweClasses, 0.0, 1e-6) << "row " << j;
    }
    for (int32_t k = 0; k < kTxbweClasses; ++k) {
        double col = 0;
        for (int32_t j = 0; j < kTxbweBands; ++j) {
            col += c[j * kTxbweClasses + k];
            largest = std::max(largest, std::fabs(static_cast<double>(c[j * kTxbweClasses + k])));
        }
        EXPECT_NEAR(col, 0.0, 1e-5) << "column " << k;
    }
    EXPECT_GT(largest, 1.0) << "not the zero codebook";
    EXPECT_EQ(txbwe_level_db(0), -89.3f);
    EXPECT_NEAR(txbwe_level_db(63), -89.3 + 63 * 1.41, 1e-4);
    EXPECT_NEAR(txbwe_level_db(63), -0.47, 1e-4);
    for (int32_t k = 1; k < 64; ++k)
        EXPECT_EQ(txbwe_level_db(k), static_cast<float>(static_cast<double>(txbwe_level_db(k - 1)) + 1.41));
}

// Disabled: the input 80 samples late (the first frame: 80 zeros, then the
// first 240 samples), in place as with separate buffers, no network work.
TEST(TxBwe, DisabledFramesDelayByExactlyEightySamples) {
    const std::vector<float> x = Audio(4, 1);
    for (bool in_place : {false, true}) {
        Model m(txbwe_create(0));
        ASSERT_NE(m, nullptr);
        std::vector<float> y;
        for (int32_t f = 0; f < 4; ++f) {
            std::vector<float> in(x.begin() + f * kN, x.begin() + (f + 1) * kN), out(kN, -1.0f);
            m->process(m.get(), in.data(), in_place ? in.data() : out.data(), 3, 0);
            const std::vector<float>& got = in_place ? in : out;
            y.insert(y.end(), got.begin(), got.end());
        }
        for (int32_t i = 0; i < 80; ++i) ASSERT_EQ(y[static_cast<size_t>(i)], 0.0f);
        for (size_t i = 80; i < y.size(); ++i) ASSERT_EQ(y[i], x[i - 80]) << i;
        EXPECT_EQ(m->running, 0);
        std::vector<float> zero(static_cast<size_t>(m->net1_state_size) / 4, 0.0f);
        EXPECT_EQ(std::memcmp(m->net1_state, zero.data(), zero.size() * 4), 0) << "the classifier never ran";
    }
}

// Switching script: per frame the enable value, then the record's running
// flag, warm-up, fade and classifier position. A disabled frame stops all
// network work at once (states unchanged); the next enabled frame restarts
// warm-up and fade.
TEST(TxBwe, SwitchingOnAndOffRestartsWarmupAndFade) {
    struct Step {
        int32_t enable;
        int32_t running;
        int32_t warmup;
        int32_t fade;
        int32_t pos;  // 4 classifier steps per enabled frame: (pos + 320) mod 86
    };
    const Step script[] = {
        {0, 0, 260, 16000, 0},  {1, 1, 256, 15680, 62}, {256, 1, 252, 15360, 38}, {0, 0, 252, 15360, 38},
        {0, 0, 252, 15360, 38}, {-1, 1, 256, 15680, 14}, {1, 1, 252, 15360, 76},
    };
    for (bool avx2 : Forms()) {
        SCOPED_TRACE(avx2 ? "avx2" : "portable");
        Model m = Create(avx2);
        const std::vector<float> x = Audio(static_cast<int32_t>(std::size(script)), 2);
        std::vector<float> out(kN);
        std::vector<float> net1(static_cast<size_t>(m->net1_state_size) / 4);
        for (size_t f = 0; f < std::size(script); ++f) {
            const Step& s = script[f];
            std::memcpy(net1.data(), m->net1_state, net1.size() * 4);
            m->process(m.get(), &x[f * kN], out.data(), 3, s.enable);
            EXPECT_EQ(m->running, s.running) << "frame " << f;
            EXPECT_EQ(m->warmup, s.warmup) << "frame " << f;
            EXPECT_EQ(m->fade, s.fade) << "frame " << f;
            EXPECT_EQ(m->cls_pos, s.pos) << "frame " << f;
            int32_t counter;
            std::memcpy(&counter, &m->cls_ring[kTxbweClassifierRing], 4);
            EXPECT_EQ(counter, s.pos);
            const bool unchanged = std::memcmp(net1.data(), m->net1_state, net1.size() * 4) == 0;
            EXPECT_EQ(unchanged, s.enable == 0) << "frame " << f;
            if (s.enable == 0) {
                for (int32_t i = 0; i < kN; ++i)
                    ASSERT_EQ(out[static_cast<size_t>(i)], f * kN + i < 80 ? 0.0f : x[f * kN + i - 80]);
            }
        }
        // Reset: warm-up and fade restart, states and buffers cleared; the
        // running flag and the classifier ring stay.
        const int32_t pos = m->cls_pos;
        txbwe_reset(m.get());
        EXPECT_EQ(m->warmup, 260);
        EXPECT_EQ(m->fade, 16000);
        EXPECT_EQ(m->running, 1);
        EXPECT_EQ(m->cls_pos, pos);
        EXPECT_TRUE(std::all_of(m->history, m->history + 400, [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(std::all_of(m->overlap, m->overlap + 80, [](float v) { return v == 0.0f; }));
        EXPECT_TRUE(std::all_of(m->net1_state, m->net1_state + net1.size(), [](float v) { return v == 0.0f; }));
    }
}

// The band-shaping rule against a reference in double precision, with the
// classifier's heads pinned to one class each: case by case the envelope
// class, the level class and its score (200 overflows expf unless the
// larger score is subtracted first), the input level, and which branch of
// the rule the replaced bins must take.
TEST(TxBwe, ReplacedBinsFollowTheTargetRule) {
    struct Case {
        int32_t k1, k2;
        float score;
        float level;
        bool want_unit;    // some bins keep the excitation (gain 1)
        bool want_scaled;  // some bins get magnitude e·A
    };
    const Case cases[] = {
        {10, 0, 30.0f, 0.3f, true, false},    // -89.3 dB: far below every excitation bin
        {50, 63, 30.0f, 0.3f, false, true},   // -0.47 dB: above them
        {0, 40, 30.0f, 0.3f, true, true},     // -32.9 dB, tilted: both branches
        {63, 63, 200.0f, 0.3f, false, true},  // a large score: its probability, not NaN
        {10, 30, 30.0f, 0.0f, false, false},  // silence: every replaced bin 0
    };
    for (bool avx2 : Forms()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (avx2 ? "avx2" : "portable") << " classes " << c.k1 << ", " << c.k2
                                            << " score " << c.score << " level " << c.level);
            const Buffer cls = ClassifierTable(c.k1, c.score, c.k2, c.score);
            model_test::UseWeights use(bwecls_tx_network(), cls.get());
            Model m = Create(avx2);
            const std::vector<float> x = Audio(2, 3, c.level);
            std::vector<float> out(kN);
            m->process(m.get(), x.data(), out.data(), 3, 1);
            m->warmup = 0;
            m->process(m.get(), x.data() + kN, out.data(), 1, 1);  // analysis half: the shaped spectra
            // Reference: the analysis of the history and of its signed squares.
            std::vector<float> hist(m->history, m->history + 400), sq(400), X(648), Y(648), work(160);
            for (int32_t i = 0; i < 400; ++i) sq[static_cast<size_t>(i)] = hist[static_cast<size_t>(i)] * std::fabs(hist[static_cast<size_t>(i)]);
            se_stft_analyze_160_x4(hist.data(), X.data(), work.data());
            se_stft_analyze_160_x4(sq.data(), Y.data(), work.data());
            int32_t unit = 0, scaled = 0;
            for (int32_t f = 0; f < 4; ++f) {
                for (int32_t b = 0; b <= 40; ++b) {
                    ASSERT_EQ(m->signal[f * 162 + 2 * b], X[static_cast<size_t>(f * 162 + 2 * b)]) << "bin " << b;
                    ASSERT_EQ(m->signal[f * 162 + 2 * b + 1], X[static_cast<size_t>(f * 162 + 2 * b + 1)]);
                }
                for (int32_t b = 41; b <= 80; ++b) {
                    const int32_t j = b - 41;
                    const double level = -89.3 + 1.41 * c.k2;
                    const double env = 6.0 * (j - 19.5) / 19.5 * (c.k1 - 31.5) / 31.5;
                    const double a = std::pow(10.0, (env + level) / 20.0);
                    const double re = Y[static_cast<size_t>(f * 162 + 2 * b)];
                    const double im = b < 80 ? Y[static_cast<size_t>(f * 162 + 2 * b + 1)] : 0.0;
                    const double mag = std::hypot(re, im);
                    double g = mag;
                    if (mag > 1e-16) {
                        const bool keep = a < 0.5011872 * mag;
                        // Near the threshold either branch is right.
                        if (std::fabs(a - 0.5011872 * mag) < 1e-4 * a) continue;
                        g = keep ? 1.0 : a / mag * M_E;
                        (keep ? unit : scaled) += 1;
                    }
                    const double tol = 2e-5 * std::fabs(g * re) + 1e-12;
                    ASSERT_NEAR(m->signal[f * 162 + 2 * b], g * re, tol) << "frame " << f << " bin " << b;
                    ASSERT_NEAR(m->signal[f * 162 + 2 * b + 1], g * im, 2e-5 * std::fabs(g * im) + 1e-12)
                        << "frame " << f << " bin " << b;
                }
                EXPECT_EQ(m->signal[f * 162 + 161], 0.0f) << "bin 80 is real";
            }
            EXPECT_EQ(unit > 0, c.want_unit) << unit;
            EXPECT_EQ(scaled > 0, c.want_scaled) << scaled;
        }
    }
}

// Warm-up counts classifier steps, not frames: with w steps left before a
// frame, its first w spectra keep their analysis and the rest are shaped.
TEST(TxBwe, WarmupSkipsTheClassifierStepsLeft) {
    const Buffer cls = ClassifierTable(5, 30.0f, 63, 30.0f);  // loud targets: every bin changes
    model_test::UseWeights use(bwecls_tx_network(), cls.get());
    for (int32_t left : {0, 1, 3, 4, 9}) {
        SCOPED_TRACE(testing::Message() << left << " steps left");
        Model m(txbwe_create(0));
        const std::vector<float> x = Audio(2, 4);
        std::vector<float> out(kN);
        m->process(m.get(), x.data(), out.data(), 3, 1);
        m->warmup = left;
        m->process(m.get(), x.data() + kN, out.data(), 1, 1);
        std::vector<float> X(648), work(160);
        se_stft_analyze_160_x4(m->history, X.data(), work.data());
        for (int32_t f = 0; f < 4; ++f) {
            const bool analysed = std::memcmp(&m->signal[f * 162], &X[static_cast<size_t>(f * 162)], 162 * 4) == 0;
            EXPECT_EQ(analysed, f < left) << "spectrum " << f;
        }
        EXPECT_EQ(m->warmup, std::max(left - 4, 0));
    }
}

// During warm-up the spectra keep their analysis and the construction's
// factors are 1, so with no fade left the model is the transform pair's
// pass-through: the input 80 samples late, scaled by the window pair
// sin^2(pi n / 160) + sin^2(pi (79 - n) / 160) at hop position n.
TEST(TxBwe, DuringWarmupTheConstructionPlaysTheDelayedInput) {
    const model_test::ConstructionWeights construction;
    const int32_t frames = 4;
    const std::vector<float> x = Audio(frames, 8);
    for (bool avx2 : Forms()) {
        SCOPED_TRACE(avx2 ? "avx2" : "portable");
        Model m = Create(avx2);
        m->running = 1;  // already started, its fade run
        m->fade = 0;
        std::vector<float> out(kN);
        for (int32_t f = 0; f < frames; ++f) {
            m->process(m.get(), &x[static_cast<size_t>(f) * kN], out.data(), 3, 1);
            if (f == 0) continue;  // the overlap of the first frame starts from zero
            for (int32_t i = 0; i < kN; ++i) {
                const int32_t n = i % 80;
                const double w = std::pow(std::sin(M_PI * n / 160.0), 2) + std::pow(std::sin(M_PI * (79 - n) / 160.0), 2);
                const double want = x[static_cast<size_t>(f * kN + i - 80)] * w;
                ASSERT_NEAR(out[static_cast<size_t>(i)], want, 2e-6) << "frame " << f << " sample " << i;
            }
        }
        EXPECT_EQ(m->warmup, 260 - 4 * frames);
    }
}

// The fade: out = wet + (dry - wet)·w, w = ((F - i) / 16000)^2 over the
// first 50 frames, where wet is the same record run with no fade left and
// dry the input 80 samples late; from frame 51 on the output is the wet one.
TEST(TxBwe, OutputFadesInQuadraticallyFromTheDelayedInput) {
    const int32_t frames = kSanitized ? 8 : 52;
    const std::vector<float> x = Audio(frames, 5);
    Model m(txbwe_create(0));
    std::vector<float> out(kN), wet(kN);
    const std::vector<int32_t> checked = kSanitized ? std::vector<int32_t>{0, 1, 7}
                                                    : std::vector<int32_t>{0, 1, 25, 48, 49, 50, 51};
    for (int32_t f = 0; f < frames; ++f) {
        const bool check = std::find(checked.begin(), checked.end(), f) != checked.end();
        if (check && f > 0) {
            Copy dry_free(*m, m->process == txbwe_process_avx2);
            dry_free.m->fade = 0;
            dry_free.m->process(dry_free.m.get(), &x[static_cast<size_t>(f) * kN], wet.data(), 3, 1);
        }
        const int32_t F = f == 0 ? 16000 : m->fade;
        m->process(m.get(), &x[static_cast<size_t>(f) * kN], out.data(), 3, 1);
        if (!check) continue;
        SCOPED_TRACE(testing::Message() << "frame " << f);
        if (f == 0) {
            // The first frame: weight 1 at sample 0, the dry signal (zeros).
            EXPECT_NEAR(out[0], 0.0f, 1e-7f);
            continue;
        }
        for (int32_t i = 0; i < kN; ++i) {
            const float dry = x[static_cast<size_t>(f) * kN + static_cast<size_t>(i) - 80];
            const double w = F > 0 ? std::pow((F - i) / 16000.0, 2) : 0.0;
            const double want = wet[static_cast<size_t>(i)] + (dry - wet[static_cast<size_t>(i)]) * w;
            ASSERT_NEAR(out[static_cast<size_t>(i)], want, 1e-5) << "sample " << i;
        }
    }
    if (!kSanitized) {
        EXPECT_EQ(m->fade, 0);
    }
}

// Within each form: the analysis half then the synthesis half equals the
// whole frame bit for bit, and in place equals separate buffers.
TEST(TxBwe, SplitAndInPlaceFramesEqualTheWholeFrame) {
    const Buffer net2 = model_test::SeededTable(txbwe_net2_network(), 21);
    model_test::UseWeights use(txbwe_net2_network(), net2.get());
    const int32_t frames = kSanitized ? 3 : 8;
    const std::vector<float> x = Audio(frames, 6);
    for (bool avx2 : Forms()) {
        SCOPED_TRACE(avx2 ? "avx2" : "portable");
        Model whole = Create(avx2), split = Create(avx2), in_place = Create(avx2);
        for (txbwe_model* m : {whole.get(), split.get(), in_place.get()}) m->warmup = 2;
        std::vector<float> a(kN), b(kN, -5.0f);
        for (int32_t f = 0; f < frames; ++f) {
            const float* in = &x[static_cast<size_t>(f) * kN];
            whole->process(whole.get(), in, a.data(), 3, 1);
            std::fill(b.begin(), b.end(), -5.0f);
            split->process(split.get(), in, b.data(), 1, 1);
            EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == -5.0f; })) << "no output yet";
            split->process(split.get(), nullptr, b.data(), 2, 1);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), kN * 4), 0) << "frame " << f;
            std::vector<float> c(in, in + kN);
            in_place->process(in_place.get(), c.data(), c.data(), 3, 1);
            ASSERT_EQ(std::memcmp(a.data(), c.data(), kN * 4), 0) << "frame " << f;
        }
        EXPECT_EQ(std::memcmp(whole->net2_state, split->net2_state, static_cast<size_t>(whole->net2_state_size)), 0);
    }
}

// Both forms from byte copies of one record (seeded networks, live
// distributions): within 1e-4 of the output's RMS, the difference being the
// transforms', networks' and FMA sums' rounding and the reciprocal estimate
// (about 3e-7 relative per replaced bin); and a record continued by the
// other form stays within the same bound.
TEST(TxBwe, FormsAgreeOnCopiesOfOneRecordAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    const Buffer net2 = model_test::SeededTable(txbwe_net2_network(), 31);
    const Buffer net1 = model_test::SeededTable(bwecls_tx_network(), 32);
    model_test::UseWeights use2(txbwe_net2_network(), net2.get());
    model_test::UseWeights use1(bwecls_tx_network(), net1.get());
    const int32_t frames = kSanitized ? 6 : 100;
    const std::vector<float> x = Audio(frames + 2, 7);
    Model p = Create(false);
    std::vector<float> out(kN);
    p->process(p.get(), x.data(), out.data(), 3, 1);
    p->process(p.get(), x.data() + kN, out.data(), 3, 1);
    p->warmup = 0;
    Copy a(*p, true), c(*p, false);
    std::vector<float> yp, ya, yc;
    for (int32_t f = 2; f < frames + 2; ++f) {
        const float* in = &x[static_cast<size_t>(f) * kN];
        p->process(p.get(), in, out.data(), 3, 1);
        yp.insert(yp.end(), out.begin(), out.end());
        a.m->process(a.m.get(), in, out.data(), 3, 1);
        ya.insert(ya.end(), out.begin(), out.end());
        if (f == frames / 2 + 2) c.m->process = txbwe_process_avx2;
        c.m->process(c.m.get(), in, out.data(), 3, 1);
        yc.insert(yc.end(), out.begin(), out.end());
    }
    const double tol = 1e-4 * Rms(yp) + 1e-6;
    EXPECT_GT(Rms(yp), 1e-3);
    EXPECT_LE(MaxDiff(yp, ya), tol);
    EXPECT_LE(MaxDiff(yp, yc), tol);
    EXPECT_EQ(p->cls_pos, a.m->cls_pos);
    EXPECT_EQ(p->fade, a.m->fade);
    EXPECT_EQ(model_test::Counters(txbwe_net2_network(), p->net2_state),
              model_test::Counters(txbwe_net2_network(), a.m->net2_state));
}

TEST(TxBwe, FrameStepsAllocateNothingOnTheAudioThread) {
    std::vector<Model> models;
    for (bool avx2 : Forms()) models.push_back(Create(avx2));
    std::vector<float> buf(kN, 0.25f);
    qix_test::AudioThreadScope rt("txbwe frame steps");
    for (Model& m : models) {
        ASSERT_NE(m, nullptr);
        for (int32_t enable : {1, 1, 0, 1}) m->process(m.get(), buf.data(), buf.data(), 3, enable);
        m->process(m.get(), buf.data(), buf.data(), 1, 1);
        m->process(m.get(), buf.data(), buf.data(), 2, 1);
    }
}

}  // namespace
