// Per-frame cost of the binaural renderer at 48 kHz (10 ms frames), steady
// and with an angle change (a crossfade frame) in every frame.
#include "dsp/hrtf/QixHrtf.h"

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
            angle = angle == 0 ? 30 : 0;
            h.set_angle(angle);
        }
        h.frame_process(in.data(), l.data(), r.data(), 480);
        benchmark::ClobberMemory();
    }
    h.uninit();
}
BENCHMARK(BM_HrtfFrame)->Arg(0)->Arg(1);

}  // namespace
