#pragma once
// Per-frame timing shared by the model benchmarks: each iteration is one
// 20 ms model frame; the counters give the real-time factor (time / 20 ms)
// at the median and the 99th percentile of the iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/frame/nn_net.h"

namespace modelbench {

constexpr double kFrameSeconds = 0.020;

// Runs `frame(i)` once per iteration (i counts iterations) and reports
// rtf_p50 and rtf_p99 beside Google Benchmark's mean.
template <class Frame>
void RunFrames(benchmark::State& state, Frame&& frame, double frame_seconds = kFrameSeconds) {
    std::vector<double> t;
    t.reserve(1 << 16);
    size_t i = 0;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        frame(i++);
        const auto b = std::chrono::steady_clock::now();
        if (t.size() < t.capacity()) t.push_back(std::chrono::duration<double>(b - a).count());
    }
    if (t.empty()) return;
    std::sort(t.begin(), t.end());
    auto at = [&](double q) { return t[std::min(t.size() - 1, static_cast<size_t>(q * static_cast<double>(t.size())))]; };
    state.counters["rtf_p50"] = at(0.50) / frame_seconds;
    state.counters["rtf_p99"] = at(0.99) / frame_seconds;
}

// `frames` model frames of 320 samples: noise (sigma 0.05) plus a 0.3 tone
// at 220 Hz, 16 kHz, deterministic.
inline std::vector<float> ToneAndNoise(int frames) {
    std::vector<float> v(static_cast<size_t>(frames) * 320);
    std::mt19937 g(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t n = 0; n < v.size(); ++n)
        v[n] = noise(g) + 0.3f * static_cast<float>(std::sin(2 * M_PI * 220.0 * static_cast<double>(n) / 16000.0));
    return v;
}

// n values of Gaussian noise (sigma `sigma`, seed `seed`): a fixed input
// for a forward pass.
inline std::vector<float> GaussianNoise(size_t n, unsigned seed, float sigma) {
    std::vector<float> v(n);
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    for (float& x : v) x = noise(g);
    return v;
}

// `frames` model frames of 320 samples, 16 kHz, deterministic: noise
// (sigma 0.05, seed `seed`) plus a tone of `amp` at `tone_hz` whose
// amplitude swings at `swing_hz`.
inline std::vector<float> SwingingToneInNoise(int frames, unsigned seed, double amp, double tone_hz,
                                              double swing_hz) {
    std::vector<float> v(static_cast<size_t>(frames) * 320);
    std::mt19937 g(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        v[i] = noise(g) + static_cast<float>(amp * std::sin(2 * M_PI * tone_hz * t) * std::sin(2 * M_PI * swing_hz * t));
    }
    return v;
}

// Cases whose first argument picks the AVX2+FMA form: true (and the case
// marked skipped) where that form cannot run here.
inline bool SkipTwinWithoutAvx2(benchmark::State& state) {
    if (state.range(0) != 0 && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return true;
    }
    return false;
}

// Installs, for the program's life, a seeded table in the network's layout:
// weights uniform in +-1/sqrt(fan-in) (a block's values per output channel;
// 4 for the smoothing kernel), biases within +-0.1. The cost does not depend
// on the values; seeded tables keep live, denormal-free activations.
inline void UseSeededWeights(nn_network& net, unsigned seed) {
    if (!nn_network_prepare(net)) return;
    const nn_plan& plan = net.plan;
    auto* t = static_cast<float*>(std::aligned_alloc(32, (plan.table_bytes + 31) / 32 * 32));
    std::memset(t, 0, plan.table_bytes);
    std::memcpy(reinterpret_cast<char*>(t) + plan.descriptor_slot,
                reinterpret_cast<const char*>(nn_network_construction(net)) + plan.descriptor_slot, sizeof(void*));
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const nn_block& b : plan.blocks) {
        const nn_layer& l = net.net->layers[b.layer];
        const bool bias = b.offset == plan.layer_blocks[static_cast<size_t>(b.layer)].b;
        const int32_t fan_in = l.kernel == nn_kernel::kConv2dFlatPlane ? 4 : std::max(1, b.floats / std::max(1, l.Cout));
        for (int32_t i = 0; i < b.floats; ++i)
            t[b.offset + i] = bias ? 0.1f * u(g) : u(g) / std::sqrt(static_cast<float>(fan_in));
    }
    nn_network_use_weights_for_test(net, t);  // kept for the program's life
}

}  // namespace modelbench
