#pragma once
// Per-frame timing shared by the model benchmarks: each iteration is one
// 20 ms model frame; the counters give the real-time factor (time / 20 ms)
// at the median and the 99th percentile of the iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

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

}  // namespace modelbench
