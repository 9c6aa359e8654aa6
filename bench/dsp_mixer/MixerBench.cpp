// Per-frame cost of the level-weighted mixer at 48 kHz (10 ms frames) with 2
// and 20 inputs, all sounding; BM_MixerCallFrame: 20 inputs of which one
// sounds, as the playback chain passes a call's one stream and its silent
// unused slots.
#include "dsp/mixer/AudioMixerImpl.h"

#include <benchmark/benchmark.h>

#include <cmath>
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

}  // namespace
