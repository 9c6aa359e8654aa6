// Per-frame cost of the level-weighted mixer at 48 kHz (10 ms frames) with 2
// and 20 inputs, all sounding; BM_MixerCallFrame: 20 inputs of which one
// sounds, as the playback chain passes a call's one stream and its silent
// unused slots. BM_MixerCallFrameCold: the same inputs where a call keeps them
// (one per frame record, 11.5 kB apart) and out of the caches, as the render
// road meets them after the rest of a step ran (a memory scrub between calls);
// only the call is timed. BM_MixerCallFrameColdVouched: the same with the 19
// silent inputs vouched for, as the playback chain passes them.
#include "dsp/mixer/AudioMixerImpl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

void BM_MixerFrame(benchmark::State& state) {
    const unsigned inputs = static_cast<unsigned>(state.range(0));
    AudioMixerImpl m(48000, 480, 20);
    m.Init();
    std::vector<std::vector<float>> data(inputs, std::vector<float>(480));
    std::vector<float*> ptr(inputs);
    for (unsigned k = 0; k < inputs; ++k) {
        for (int i = 0; i < 480; ++i) data[k][i] = 0.3f * std::sin(0.01f * (k + 1) * i);
        ptr[k] = data[k].data();
    }
    std::vector<float> out(480);
    for (auto _ : state) {
        m.Process(ptr.data(), inputs, out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MixerFrame)->Arg(2)->Arg(20);

void BM_MixerCallFrame(benchmark::State& state) {
    AudioMixerImpl m(48000, 480, 20);
    m.Init();
    std::vector<std::vector<float>> data(20, std::vector<float>(480, 0.f));
    for (int i = 0; i < 480; ++i) data[0][i] = 0.3f * std::sin(0.01f * i);
    std::vector<float*> ptr(20);
    for (unsigned k = 0; k < 20; ++k) ptr[k] = data[k].data();
    std::vector<float> out(480);
    for (auto _ : state) {
        m.Process(ptr.data(), 20, out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MixerCallFrame);

// silentFrom: inputs from this one on vouched silent (the playback chain's
// word for the frames its channel left fresh); 20 vouches for none.
void RunCallFrameCold(benchmark::State& state, unsigned silentFrom) {
    constexpr unsigned kStride = 2880 + 16;  // floats per frame record
    AudioMixerImpl m(48000, 480, 20);
    m.Init();
    std::vector<float> frames(20u * kStride, 0.f);
    for (int i = 0; i < 480; ++i) frames[i] = 0.3f * std::sin(0.01f * i);
    std::vector<float*> ptr(20);
    for (unsigned k = 0; k < 20; ++k) ptr[k] = frames.data() + k * kStride;
    std::vector<float> out(480);
    std::vector<uint64_t> scrub(static_cast<size_t>(state.range(0)) << 20 >> 3, 1);  // beyond the caches
    uint64_t sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < scrub.size(); i += 8) sink += ++scrub[i];
        benchmark::DoNotOptimize(sink);
        const auto t0 = std::chrono::steady_clock::now();
        m.Process(ptr.data(), 20, out.data(), silentFrom);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
void BM_MixerCallFrameCold(benchmark::State& state) { RunCallFrameCold(state, 20); }
// The same with the 19 silent inputs vouched for, as the playback chain mixes them.
void BM_MixerCallFrameColdVouched(benchmark::State& state) { RunCallFrameCold(state, 1); }
// 1 MB between calls evicts the private caches, 32 MB the shared one too.
BENCHMARK(BM_MixerCallFrameCold)->ArgName("scrub_mb")->Arg(1)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixerCallFrameCold)->ArgName("scrub_mb")->Arg(32)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixerCallFrameColdVouched)->ArgName("scrub_mb")->Arg(1)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MixerCallFrameColdVouched)->ArgName("scrub_mb")->Arg(32)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
