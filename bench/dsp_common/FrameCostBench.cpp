// Per-frame cost of the real-time primitives at 48 kHz (10 ms frames).
#include "dsp/common/AudioMixerImpl.h"
#include "dsp/common/QixHrtf.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BM_HrtfFrame(benchmark::State& state) {
    ulmarin::QixHrtf h;
    h.init(48000);
    h.set_enabled(true);
    const bool crossfade = state.range(0) != 0;
    std::vector<float> in(480), l(480), r(480);
    for (int i = 0; i < 480; ++i) in[i] = std::sin(0.05f * i);
    int angle = 0;
    for (auto _ : state) {
        if (crossfade) {
            // Toggles 30, 0, 30 and so on, so each timed frame follows an angle change. With
            // argument 0 set_angle is not called at all.
            angle = angle == 0 ? 30 : 0;
            h.set_angle(angle);
        }
        h.frame_process(in.data(), l.data(), r.data(), 480);
        benchmark::ClobberMemory();
    }
    h.uninit();
}
BENCHMARK(BM_HrtfFrame)->Arg(0)->Arg(1);

void BM_MixerFrame(benchmark::State& state) {
    const unsigned inputs = static_cast<unsigned>(state.range(0));
    AudioMixerImpl m(48000, 480, 20);
    m.Init();
    std::vector<std::vector<float>> data(inputs, std::vector<float>(480));
    std::vector<float*> ptr(inputs);
    for (unsigned k = 0; k < inputs; ++k) {
        // Each input gets its own frequency, from 0.01 radians per sample for the first to 0.2 for
        // the twentieth. Two inputs sum to at most 0.6, while twenty can pass 1.0, so the larger
        // row also feeds the mixer sums above full scale.
        for (int i = 0; i < 480; ++i) data[k][i] = 0.3f * std::sin(0.01f * (k + 1) * i);
        // These pointers stay valid because data is not resized afterwards.
        ptr[k] = data[k].data();
    }
    std::vector<float> out(480);
    for (auto _ : state) {
        m.Process(ptr.data(), inputs, out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MixerFrame)->Arg(2)->Arg(20);

}  // namespace
