#pragma once
// Checks the two waveform (TMR) denoisers share, over a TmrSpec naming a
// model's entry points: seeded tables, the twins on copies of one state, the
// 10 ms split, the construction end to end, bypass and passthrough, and
// per-frame calls inside the audio-thread harness. Each model's test file
// calls them with its own spec and adds its table and wiring checks.
//
// Threads: test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/runtime/nn_model.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"
#include "support/AudioThreadHarness.h"

namespace tmr_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int32_t kFrames = 12;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int32_t kFrames = 12;
#else
constexpr int32_t kFrames = 200;
#endif
#else
constexpr int32_t kFrames = 200;
#endif

constexpr int32_t kN = kNnModelFrame;

using Forward = int32_t (*)(float*, const float*, void*, int32_t, int32_t);

struct TmrSpec {
    nn_network& (*network)();
    int32_t (*state_size)();
    nn_model* (*create)(uint32_t, int32_t);
    Forward forward[2];          // portable, AVX2
    nn_model_step_fn process[2];
    int32_t input_floats;        // history samples the forward pass reads
};

struct Destroy {
    void operator()(nn_model* m) const { se_model_destroy(m); }
};
using Model = std::unique_ptr<nn_model, Destroy>;

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<float[], AlignedFree>;
inline Buffer Aligned(size_t floats) {
    auto* p = static_cast<float*>(std::aligned_alloc(32, (floats * 4 + 31) / 32 * 32));
    std::memset(p, 0, floats * 4);
    return Buffer(p);
}

inline bool TwinRuns() { return se_use_avx2() != 0; }

inline const nn_plan& Plan(const TmrSpec& s) {
    nn_network& net = s.network();
    EXPECT_TRUE(nn_network_prepare(net));
    return net.plan;
}

// A copy of the construction (layout, descriptor slot) to edit.
inline Buffer ConstructionCopy(const TmrSpec& s) {
    const nn_plan& plan = Plan(s);
    Buffer t = Aligned(plan.table_bytes / 4 + 2);
    std::memcpy(t.get(), nn_network_construction(s.network()), plan.table_bytes);
    return t;
}

// Seeded normal weights scaled by 1/sqrt(fan-in) (fan-in: a block's values
// per output channel; the depthwise taps count 3, 5 or 7), small biases.
inline Buffer SeededTable(const TmrSpec& s, uint32_t seed) {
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

struct UseWeights {
    UseWeights(const TmrSpec& s, const float* t) : net(s.network()) { nn_network_use_weights_for_test(net, t); }
    ~UseWeights() { nn_network_use_weights_for_test(net, nullptr); }
    nn_network& net;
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
inline std::vector<int32_t> Counters(const TmrSpec& s, const void* state) {
    const nn_net& net = *s.network().net;
    const nn_plan& plan = Plan(s);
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

inline double Rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += static_cast<double>(x) * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

inline double MaxDiff(const std::vector<float>& a, const std::vector<float>& b) {
    double w = 0;
    for (size_t i = 0; i < a.size(); ++i) w = std::max(w, std::fabs(static_cast<double>(a[i]) - b[i]));
    return w;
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
inline void CheckFormsAgree(const TmrSpec& s, int32_t frames) {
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
inline void CheckSplit(const TmrSpec& s, int32_t frames) {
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
inline Model Create(const TmrSpec& s, int32_t form, uint32_t flags, int32_t delay) {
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
inline void CheckConstructionEndToEnd(const TmrSpec& s, uint32_t flags, int32_t delay_arg) {
    constexpr int32_t kFadeFrames = 3;
    const std::vector<float> x = Audio(static_cast<size_t>(8 * kN), 3);
    for (int32_t form = 0; form < 2; ++form) {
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
        EXPECT_GT(plain->out_energy, 0.0f);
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
inline void CheckBypassAndPassthrough(const TmrSpec& s, int32_t delay_arg) {
    const std::vector<float> x = Audio(static_cast<size_t>(6 * kN), 4);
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

// Every per-frame call of both forms inside the audio-thread harness, in
// place (in == out), in both modes.
inline void CheckFrameStepsRealTime(const TmrSpec& s) {
    std::vector<Model> models;
    for (int32_t form = 0; form < 2; ++form) models.push_back(Create(s, form, kNnModelEnergies, 0));
    std::vector<float> io(static_cast<size_t>(kN), 0.25f);
    std::vector<float> hist(static_cast<size_t>(s.input_floats), 0.1f), out(kN);
    qix_test::AudioThreadScope rt("tmr frame steps");
    for (Model& m : models) {
        ASSERT_NE(m, nullptr);
        for (int32_t f = 0; f < 3; ++f) {
            m->process(m.get(), io.data(), io.data(), f == 1 ? 1 : (f == 2 ? 2 : 3));
            m->passthrough(m.get(), io.data(), io.data(), 3);
        }
        m->forward(out.data(), hist.data(), m->state, 0, 0);
    }
}

}  // namespace tmr_test
