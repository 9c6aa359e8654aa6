#pragma once
// Checks the two waveform (TMR) denoisers share, over a TmrApi naming a
// model's entry points: seeded tables, the twins on copies of one state, the
// 10 ms split, the construction end to end, bypass and passthrough, and
// per-frame calls inside the audio-thread harness. Each model's test file
// calls them with its own entry points and adds its table and wiring checks.
//
// Threads: test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/se200tmr/tmr_net.h"
#include "speechsdk/runtime/nn_model.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "support/AudioThreadHarness.h"
#include "NetTestKit.h"

namespace tmr_test {

// Sanitizer builds run the networks some fifty times slower: the checks
// take fewer frames there (and the 1300-size tests skip the ones that only
// check table semantics, which the plain build covers).
using model_test::kSanitized;
constexpr int32_t kFrames = kSanitized ? 12 : 200;

constexpr int32_t kN = kNnModelFrame;

using model_test::Forward;

struct TmrApi {
    nn_network& (*network)();
    int32_t (*state_size)();
    nn_model* (*create)(uint32_t, int32_t);
    Forward forward[2];          // portable, AVX2
    nn_model_step_fn process[2];
    int32_t input_floats;        // history samples the forward pass reads
};

using model_test::Aligned;
using model_test::Buffer;
using model_test::MaxDiff;
using model_test::Model;
using model_test::Rms;

inline bool TwinRuns() { return se_use_avx2() != 0; }

inline const nn_plan& Plan(const TmrApi& s) { return model_test::PlanOf(s.network()); }

// A copy of the construction (layout, descriptor slot) to edit.
inline Buffer ConstructionCopy(const TmrApi& s) {
    const nn_plan& plan = Plan(s);
    Buffer t = Aligned(plan.table_bytes / 4 + 2);
    std::memcpy(t.get(), nn_network_construction(s.network()), plan.table_bytes);
    return t;
}

// Seeded normal weights scaled by 1/sqrt(fan-in) (fan-in: a block's values
// per output channel; the depthwise taps count 3, 5 or 7), small biases.
inline Buffer SeededTable(const TmrApi& s, uint32_t seed) {
    const nn_plan& plan = Plan(s);
    Buffer t = ConstructionCopy(s);
    std::mt19937 g(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    for (const nn_block& b : plan.blocks) {
        const nn_layer& l = s.network().net->layers[b.layer];
        const bool bias = b.offset == plan.layer_blocks[static_cast<size_t>(b.layer)].b;
        const int32_t per_out = std::max(1, b.floats / std::max(1, l.Cout));
        const float scale = bias ? 0.05f : 1.0f / std::sqrt(static_cast<float>(per_out));
        for (int32_t i = 0; i < b.floats; ++i) t[static_cast<size_t>(b.offset + i)] = scale * n(g);
    }
    return t;
}

struct UseWeights : model_test::UseWeights {
    UseWeights(const TmrApi& s, const float* t) : model_test::UseWeights(s.network(), t) {}
};

// Speech-like audio in (-1, 1): a gliding tone with noise, deterministic.
inline std::vector<float> Audio(size_t samples, uint32_t seed) {
    std::vector<float> x(samples);
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, 0.08f);
    double phase = 0;
    for (size_t n = 0; n < samples; ++n) {
        phase += 2 * M_PI * (180.0 + 120.0 * std::sin(static_cast<double>(n) / 3000.0)) / 16000.0;
        x[n] = std::clamp(static_cast<float>(0.5 * std::sin(phase)) + noise(g), -0.95f, 0.95f);
    }
    return x;
}

// The counter word after every region.
inline std::vector<int32_t> Counters(const TmrApi& s, const void* state) {
    return model_test::Counters(s.network(), state);
}

// Construction as a table of (flags, delay argument) -> delay (-1: refused,
// with nothing allocated); history_len = delay + lead; the descriptor,
// state size and slots every record gets.
struct DelayRow {
    uint32_t flags;
    int32_t delay_arg;
    int32_t delay;
};
inline void CheckConstructionTable(const TmrApi& s, const std::vector<DelayRow>& rows, int32_t lead,
                                   const char* descriptor) {
    std::vector<model_test::DelayRow> table;
    for (const DelayRow& r : rows) table.push_back({r.flags, r.delay_arg, r.delay, r.delay + lead});
    const model_test::ConstructorExpect e{s.create, descriptor, s.state_size(), {s.forward[0], s.forward[1]}};
    model_test::CheckConstructorRows(e, table, [&](const nn_model& m, const model_test::DelayRow& r) {
        EXPECT_EQ(m.frame_len, r.history_len);
        EXPECT_EQ(m.status, nullptr);
        EXPECT_EQ(m.process, s.process[TwinRuns() ? 1 : 0]);
        EXPECT_EQ(m.passthrough, m.process);
    });
}

// Forward passes over sliding inputs: call f reads input_floats samples
// starting at 320 f of x (the history a frame step would hold).
inline void RunPasses(Forward fwd, void* state, const std::vector<float>& x, int32_t from,
                      int32_t to, std::vector<float>* out) {
    std::vector<float> y(kN);
    for (int32_t f = from; f < to; ++f) {
        fwd(y.data(), &x[static_cast<size_t>(f) * kN], state, 0, 0);
        out->insert(out->end(), y.begin(), y.end());
    }
}

// Both forms on copies of one state with seeded weights: within 1e-4 of the
// output's RMS (plus 1e-6), ring counters bit-equal, and a state advanced
// by the portable form and continued by the twin.
inline void CheckFormsAgree(const TmrApi& s, int32_t frames) {
    const Buffer table = SeededTable(s, 7);
    UseWeights use(s, table.get());
    const std::vector<float> x = Audio(static_cast<size_t>(frames * kN + s.input_floats), 5);
    const size_t floats = static_cast<size_t>(s.state_size()) / 4;
    Buffer sp = Aligned(floats), sa = Aligned(floats), sc = Aligned(floats);
    std::vector<float> yp, ya, yc;
    RunPasses(s.forward[0], sp.get(), x, 0, frames, &yp);
    RunPasses(s.forward[1], sa.get(), x, 0, frames, &ya);
    const double tol = 1e-4 * Rms(yp) + 1e-6;
    EXPECT_GT(Rms(yp), 1e-3) << "seeded weights give a live output";
    EXPECT_LE(MaxDiff(yp, ya), tol);
    EXPECT_EQ(Counters(s, sp.get()), Counters(s, sa.get()));
    const int32_t half = std::min(100, frames / 2);
    RunPasses(s.forward[0], sc.get(), x, 0, half, &yc);
    RunPasses(s.forward[1], sc.get(), x, half, frames, &yc);
    EXPECT_LE(MaxDiff(yp, yc), tol);
}

// The first part then the second equals one whole call, bit for bit, in
// each form: outputs and the whole state; the first part writes no output
// and the second reads no input.
inline void CheckSplit(const TmrApi& s, int32_t frames) {
    const Buffer table = SeededTable(s, 9);
    UseWeights use(s, table.get());
    const std::vector<float> x = Audio(static_cast<size_t>(frames * kN + s.input_floats), 6);
    const size_t floats = static_cast<size_t>(s.state_size()) / 4;
    for (int32_t form = 0; form < 2; ++form) {
        if (form == 1 && !TwinRuns()) continue;
        Buffer whole = Aligned(floats), split = Aligned(floats);
        std::vector<float> a(kN), b(kN, -7.0f);
        for (int32_t f = 0; f < frames; ++f) {
            const float* in = &x[static_cast<size_t>(f) * kN];
            s.forward[form](a.data(), in, whole.get(), 0, 0);
            std::fill(b.begin(), b.end(), -7.0f);
            s.forward[form](b.data(), in, split.get(), 1, 0);
            EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == -7.0f; }))
                << "the first half writes no output";
            s.forward[form](b.data(), nullptr, split.get(), 0, 1);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << "form " << form << " frame " << f;
        }
        EXPECT_EQ(std::memcmp(whole.get(), split.get(), floats * 4), 0) << "form " << form;
    }
}

// A model of the chosen form (the flag is process-wide: set it, create, restore).
inline Model Create(const TmrApi& s, int32_t form, uint32_t flags, int32_t delay) {
    if (form == 0) se_clear_avx2_for_test();
    Model m(s.create(flags, delay));
    se_set_avx2(1);
    return m;
}

// Runs frames of x through the model's process slot (mode 3, or modes 1 and
// 2 on alternate calls) and returns the output.
inline std::vector<float> Process(nn_model* m, const std::vector<float>& x, bool split, bool passthrough = false) {
    std::vector<float> y(x.size());
    nn_model_step_fn step = passthrough ? m->passthrough : m->process;
    for (size_t f = 0; f + kN <= x.size(); f += kN) {
        if (split) {
            step(m, &x[f], &y[f], 1);
            step(m, nullptr, &y[f], 2);
        } else {
            step(m, &x[f], &y[f], 3);
        }
    }
    return y;
}

// With the construction: out[n] = tanh(x[n - delay]) from the first sample
// (the rings start from zeros), identical under the 10 ms split; with a
// fade-in (its count cut to three frames to keep the test short) the output
// moves from the delayed input to that, the reference weighted by the cube
// of the remaining fraction, and is the network's once the count is spent.
inline void CheckConstructionEndToEnd(const TmrApi& s, uint32_t flags, int32_t delay_arg) {
    constexpr int32_t kFadeFrames = kSanitized ? 1 : 3;
    const std::vector<float> x = Audio(static_cast<size_t>((kSanitized ? 3 : 8) * kN), 3);
    for (int32_t form = kSanitized && TwinRuns() ? 1 : 0; form < 2; ++form) {
        if (form == 1 && !TwinRuns()) continue;
        SCOPED_TRACE(testing::Message() << "form " << form << " flags " << flags << " delay " << delay_arg);
        Model plain = Create(s, form, flags | kNnModelNoFadeIn, delay_arg);
        Model split = Create(s, form, flags | kNnModelNoFadeIn, delay_arg);
        Model faded = Create(s, form, flags, delay_arg);
        ASSERT_TRUE(plain && split && faded);
        EXPECT_EQ(faded->fade_count, kNnModelFadeSamples);
        faded->fade_count = kFadeFrames * kN;
        const size_t d = static_cast<size_t>(plain->delay);
        const std::vector<float> y = Process(plain.get(), x, false);
        const std::vector<float> ys = Process(split.get(), x, true);
        const std::vector<float> yf = Process(faded.get(), x, false);
        EXPECT_EQ(std::memcmp(y.data(), ys.data(), y.size() * 4), 0) << "the 10 ms split changes nothing";
        double worst = 0;
        for (size_t n = 0; n < y.size(); ++n) {
            const double want = n >= d ? std::tanh(static_cast<double>(x[n - d])) : 0.0;
            worst = std::max(worst, std::fabs(y[n] - want));
            ASSERT_LE(std::fabs(y[n]), 1.0f);
        }
        EXPECT_LT(worst, 2e-6);
        if ((flags & kNnModelEnergies) != 0) {
            // The energies of the last frame compare the output with the input at the delay.
            double in_e = 0, removed = 0;
            for (size_t n = y.size() - kN; n < y.size(); ++n) {
                in_e += static_cast<double>(x[n - d]) * x[n - d];
                removed += (x[n - d] - static_cast<double>(y[n])) * (x[n - d] - static_cast<double>(y[n]));
            }
            EXPECT_NEAR(plain->in_energy, in_e, 1e-5 * in_e);
            EXPECT_NEAR(plain->removed_energy, removed, 1e-4 * removed + 1e-9);
        }
        double fade_worst = 0;
        for (size_t n = 0; n < static_cast<size_t>(kFadeFrames * kN); ++n) {
            const double ref = n >= d ? x[n - d] : 0.0;
            const double w = (kFadeFrames * kN - static_cast<double>(n)) / kNnModelFadeSamples;
            fade_worst = std::max(fade_worst, std::fabs(yf[n] - (y[n] + (ref - y[n]) * w * w * w)));
        }
        EXPECT_LT(fade_worst, 1e-6);
        const size_t after = static_cast<size_t>(kFadeFrames * kN);
        EXPECT_EQ(std::memcmp(&yf[after], &y[after], (y.size() - after) * 4), 0) << "unblended once the count is spent";
        EXPECT_LE(faded->fade_count, 0);
    }
}

// Bypass: the input delayed by exactly `delay`, in either slot; the
// passthrough slot is the process slot.
inline void CheckBypassAndPassthrough(const TmrApi& s, int32_t delay_arg) {
    const std::vector<float> x = Audio(static_cast<size_t>((kSanitized ? 1 : 6) * kN), 4);
    for (int32_t form = 0; form < 2; ++form) {
        if (form == 1 && !TwinRuns()) continue;
        Model by = Create(s, form, kNnModelBypass | kNnModelEnergies, delay_arg);
        ASSERT_NE(by, nullptr);
        EXPECT_EQ(by->process, s.process[form]);
        EXPECT_EQ(by->passthrough, s.process[form]);
        EXPECT_EQ(by->forward, s.forward[form]);
        const size_t d = static_cast<size_t>(by->delay);
        const std::vector<float> y = Process(by.get(), x, false, true);
        for (size_t n = 0; n < y.size(); ++n) ASSERT_EQ(y[n], n >= d ? x[n - d] : 0.0f) << "sample " << n;
        EXPECT_EQ(by->removed_energy, 0.0f);
        // The network path: the passthrough slot gives what process gives.
        Model a = Create(s, form, kNnModelEnergies, delay_arg), b = Create(s, form, kNnModelEnergies, delay_arg);
        const std::vector<float> ya = Process(a.get(), x, false, false), yb = Process(b.get(), x, false, true);
        EXPECT_EQ(std::memcmp(ya.data(), yb.data(), ya.size() * 4), 0);
        EXPECT_EQ(a->out_energy, b->out_energy);
        EXPECT_GT(a->out_energy, 0.0f);
    }
}

// A rebind (se_model_reset) clears the whole history, the part past
// nn_model's own array included, and the state unless bypass; the fade
// count stays.
inline void CheckRebindClearsTheWholeHistory(const TmrApi& s, int32_t history_floats, int32_t max_delay) {
    const std::vector<float> x = Audio(static_cast<size_t>((kSanitized ? 1 : 3) * kN), 8);
    for (uint32_t flags : {0u, kNnModelBypass}) {
        Model m = Create(s, TwinRuns() ? 1 : 0, flags, max_delay);
        ASSERT_NE(m, nullptr);
        Process(m.get(), x, false);
        const float* h = m->history;
        EXPECT_NE(h[history_floats - 1], 0.0f) << "the input reaches the end of the history";
        const int32_t fade = m->fade_count;
        std::vector<char> before(static_cast<const char*>(m->state),
                                 static_cast<const char*>(m->state) + m->state_size);
        se_model_reset(m.get());
        EXPECT_TRUE(std::all_of(h, h + history_floats, [](float v) { return v == 0.0f; })) << "flags " << flags;
        const bool kept = std::memcmp(before.data(), m->state, before.size()) == 0;
        EXPECT_EQ(kept, flags == kNnModelBypass);
        EXPECT_EQ(m->fade_count, fade);
    }
}

// Every per-frame call of both forms inside the audio-thread harness, in
// place (in == out), in both modes.
inline void CheckFrameStepsRealTime(const TmrApi& s) {
    std::vector<Model> models;
    for (int32_t form = 0; form < 2; ++form) models.push_back(Create(s, form, kNnModelEnergies, 0));
    std::vector<float> io(static_cast<size_t>(kN), 0.25f);
    std::vector<float> hist(static_cast<size_t>(s.input_floats), 0.1f), out(kN);
    qix_test::AudioThreadScope rt("tmr frame steps");
    for (Model& m : models) {
        ASSERT_NE(m, nullptr);
        for (int32_t mode : {1, 2}) m->process(m.get(), io.data(), io.data(), mode);
        m->passthrough(m.get(), io.data(), io.data(), 3);
        if (!kSanitized) {
            m->process(m.get(), io.data(), io.data(), 3);
            m->forward(out.data(), hist.data(), m->state, 0, 0);
        }
    }
}

// A model of the chosen form running `table`, without fade-in.
inline Model CreateWith(const TmrApi& s, const float* table) {
    nn_network_use_weights_for_test(s.network(), table);
    return Create(s, TwinRuns() ? 1 : 0, kNnModelNoFadeIn, 0);
}

// Decoder wiring: the construction with one residual block's taps (or the
// output layer's) moved from the newest to the oldest delays the output by
// (K - 1) x dilation x the samples of one step at that rate. Each case names
// the block's first layer, its layer count and the lag in samples; the lags
// come from the model's shape (rates, taps and dilations), not from its
// table, so a wrong dilation, offset or ring in any row moves the output.
struct DecoderCase {
    int32_t layer;  // 1-based
    int32_t layers;
    int32_t lag;
};
inline void CheckDecoderWiring(const TmrApi& s, const std::vector<DecoderCase>& cases) {
    const nn_net& net = *s.network().net;
    const nn_plan& plan = Plan(s);
    const std::vector<float> x = Audio(static_cast<size_t>((kSanitized ? 2 : 4) * kN), 12);
    for (const DecoderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer);
        Buffer t = ConstructionCopy(s);
        for (int32_t layer = c.layer; layer < c.layer + c.layers; ++layer) {
            const tmr::Block b = tmr::BlockOf(net, plan, t.get(), layer);
            const nn_layer& l = net.layers[layer - 1];
            const bool dw = b.Cin == 1 && l.Cin > 1;
            for (int32_t o = 0; o < (dw ? l.Cin : l.Cout); ++o)
                for (int32_t ch = 0; ch < b.Cin; ++ch) std::swap(b.at(o, 0, ch), b.at(o, b.K - 1, ch));
        }
        Model m = CreateWith(s, t.get());
        ASSERT_NE(m, nullptr);
        const std::vector<float> y = Process(m.get(), x, false);
        nn_network_use_weights_for_test(s.network(), nullptr);
        const size_t d = static_cast<size_t>(m->delay + c.lag);
        double worst = 0;
        for (size_t n = 0; n < y.size(); ++n)
            worst = std::max(worst, std::fabs(y[n] - (n >= d ? std::tanh(static_cast<double>(x[n - d])) : 0.0)));
        EXPECT_LT(worst, 2e-6);
    }
}

// U-Net wiring. The U-Net rows 3..40 of both models have one shape (the
// bins differ): per row its operation and dilation, and for a decoder the
// layer whose output is its skip input.
enum class UOp { kConv, kTime, kPoolF, kPoolTF, kUpF, kUpTF };
struct URow {
    UOp op;
    int32_t dil;
    int32_t skip_from;
};
inline const std::vector<URow>& UNetRows() {
    using U = UOp;
    static const std::vector<URow> rows = {
        {U::kConv, 0, 0},   {U::kTime, 1, 0},  {U::kPoolF, 0, 0},  {U::kConv, 0, 0},  {U::kTime, 2, 0},   // 3-7
        {U::kConv, 0, 0},   {U::kTime, 5, 0},  {U::kPoolTF, 0, 0}, {U::kConv, 0, 0},  {U::kTime, 2, 0},   // 8-12
        {U::kConv, 0, 0},   {U::kTime, 5, 0},  {U::kPoolTF, 0, 0}, {U::kConv, 0, 0},  {U::kTime, 2, 0},   // 13-17
        {U::kConv, 0, 0},   {U::kTime, 5, 0},  {U::kPoolF, 0, 0},  {U::kConv, 0, 0},  {U::kTime, 2, 0},   // 18-22
        {U::kConv, 0, 0},   {U::kTime, 7, 0},  {U::kUpF, 7, 19},   {U::kConv, 0, 0},  {U::kTime, 2, 0},   // 23-27
        {U::kConv, 0, 0},   {U::kUpTF, 5, 14}, {U::kConv, 0, 0},   {U::kTime, 2, 0},  {U::kConv, 0, 0},   // 28-32
        {U::kUpTF, 5, 9},   {U::kConv, 0, 0},  {U::kTime, 2, 0},   {U::kConv, 0, 0},  {U::kUpF, 5, 4},    // 33-37
        {U::kConv, 0, 0},   {U::kTime, 2, 0},  {U::kConv, 0, 0},                                          // 38-40
    };
    return rows;
}

// One path: `skip_at` 0 runs the coarse route through every row (every
// decoder from its coarse input); a decoder's layer takes its skip input
// instead, the rows from its skip source to it left out. Every time
// convolution and decoder on the path takes tap `tap` (2 the newest).
struct UNetCase {
    int32_t skip_at;
    int32_t tap;
    bool split;  // the 10 ms mode
};

// The frames and bins (top rate, top bins) the path reaches from one
// feature at (t0, m0), by the rows' documented operations: odd bin counts
// pool rows (2b - 1, 2b) into b; the time pool pairs frames (2u, 2u + 1);
// decoders feed output bins 2b and 2b + 1 from coarse bin b, and the
// half-rate coarse frame u output frames 2u and 2u + 1; a tap k of dilation
// D reads (2 - k) D frames back at its rate.
inline std::set<std::pair<int32_t, int32_t>> UNetReach(const UNetCase& c, int32_t top_bins, int32_t t0, int32_t m0) {
    using Set = std::set<std::pair<int32_t, int32_t>>;
    const std::vector<URow>& rows = UNetRows();
    std::vector<Set> out(rows.size() + 3);  // by layer
    Set cur = {{t0, m0}};
    int32_t F = top_bins;
    const int32_t src = c.skip_at > 0 ? rows[static_cast<size_t>(c.skip_at - 3)].skip_from : 0;
    for (int32_t layer = 3; layer <= 40; ++layer) {
        const URow& r = rows[static_cast<size_t>(layer - 3)];
        const int32_t shift = (2 - c.tap) * r.dil;
        const bool off = c.skip_at > 0 && layer > src && layer < c.skip_at;
        Set next;
        switch (r.op) {
            case UOp::kConv: next = cur; break;
            case UOp::kTime:
                for (auto [t, m] : cur) next.insert({t + shift, m});
                break;
            case UOp::kPoolF:
            case UOp::kPoolTF:
                for (auto [t, m] : cur) next.insert({r.op == UOp::kPoolTF ? t / 2 : t, (m + 1) / 2});
                F = (F + 1) / 2;
                break;
            case UOp::kUpF:
            case UOp::kUpTF: {
                const int32_t out_bins = 2 * F - 1;
                if (layer == c.skip_at) {
                    for (auto [t, m] : out[static_cast<size_t>(src)]) next.insert({t + shift, m});
                } else {
                    for (auto [t, b] : cur)
                        for (int32_t g : {2 * b, 2 * b + 1}) {
                            if (g >= out_bins) continue;
                            if (r.op == UOp::kUpF) next.insert({t + shift, g});
                            else
                                for (int32_t n : {2 * t, 2 * t + 1}) next.insert({n + shift, g});
                        }
                }
                F = out_bins;
                break;
            }
        }
        if (off) next.clear();
        out[static_cast<size_t>(layer)] = next;
        cur = next;
    }
    return cur;
}

// The construction, a second copy of filters 0..79 in filter group 1 (the
// U-Net's input channel 1), one-hot U-Net weights along the case's path
// (channel 0 throughout; frequency convolutions their centre tap; the first
// row's bias -0.5, so only a feature above 0.5 starts the path) and the mask
// head 100 - 400 u on channel 0: where the path arrives (u = 0.5) the mask
// is exactly 0 and the output sample tanh(0) = 0; everywhere else the
// output stays tanh of the delayed input. Input: 0.25 with one sample of
// 1.0, which lands in top-rate frame 9, position 37.
inline void CheckUNetWiring(const TmrApi& s, int32_t top_bins, int32_t fconv_taps, int32_t filter_taps,
                            const UNetCase& c) {
    SCOPED_TRACE(testing::Message() << "skip at " << c.skip_at << " tap " << c.tap << " split " << c.split);
    const nn_net& net = *s.network().net;
    const nn_plan& plan = Plan(s);
    Buffer t = ConstructionCopy(s);
    auto w = [&](int32_t layer) { return &t[static_cast<size_t>(plan.layer_blocks[static_cast<size_t>(layer - 1)].w)]; };
    for (int32_t f = 0; f < 80; ++f)
        std::copy(w(1) + f * filter_taps, w(1) + (f + 1) * filter_taps, w(1) + (top_bins + f) * filter_taps);
    const int32_t src = c.skip_at > 0 ? UNetRows()[static_cast<size_t>(c.skip_at - 3)].skip_from : 0;
    for (int32_t layer = 3; layer <= 40; ++layer) {
        if (c.skip_at > 0 && layer > src && layer < c.skip_at) continue;
        const nn_layer& l = net.layers[layer - 1];
        const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(layer - 1)];
        switch (UNetRows()[static_cast<size_t>(layer - 3)].op) {
            case UOp::kConv: w(layer)[(fconv_taps / 2) * l.Cin + (layer == 3 ? 1 : 0)] = 1.0f; break;
            case UOp::kTime: w(layer)[c.tap * l.Cin] = 1.0f; break;
            case UOp::kUpF:
            case UOp::kUpTF:
                if (layer == c.skip_at)
                    t[static_cast<size_t>(lb.w + c.tap * l.Cin)] = 1.0f;
                else
                    t[static_cast<size_t>(lb.w2 + c.tap * l.param)] = 1.0f;
                break;
            default: break;
        }
    }
    t[static_cast<size_t>(plan.layer_blocks[2].b)] = -0.5f;
    t[static_cast<size_t>(plan.layer_blocks[40].w)] = -400.0f;

    constexpr int32_t t0 = 9, m0 = 37;
    const std::set<std::pair<int32_t, int32_t>> reach = UNetReach(c, top_bins, t0, m0);
    int32_t last = t0;
    for (auto [tt, m] : reach) last = std::max(last, tt);
    const int32_t calls = last / 4 + 2;
    nn_network_use_weights_for_test(s.network(), t.get());
    Model m = Create(s, TwinRuns() ? 1 : 0, kNnModelNoFadeIn, 0);
    ASSERT_NE(m, nullptr);
    const size_t d = static_cast<size_t>(m->delay);
    std::vector<float> x(static_cast<size_t>(calls * kN), 0.25f);
    x[static_cast<size_t>(80 * t0 + m0) - d] = 1.0f;
    const std::vector<float> y = Process(m.get(), x, c.split);
    nn_network_use_weights_for_test(s.network(), nullptr);
    std::set<size_t> zero;
    for (auto [tt, mm] : reach)
        if (mm < 80) zero.insert(static_cast<size_t>(80 * tt + mm));
    EXPECT_FALSE(zero.empty());
    int32_t wrong = 0;
    for (size_t n = d; n < y.size(); ++n) {
        const bool masked = zero.count(n) != 0;
        const bool ok = masked ? y[n] == 0.0f : std::fabs(y[n] - std::tanh(static_cast<double>(x[n - d]))) < 2e-6;
        if (!ok && ++wrong <= 5) ADD_FAILURE() << "sample " << n << " (frame " << n / 80 << ", position " << n % 80
                                               << "): " << y[n] << (masked ? ", want 0" : ", want tanh of the input");
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace tmr_test
