// A whole call between two engines (48 kHz, Opus, stepped clock, no loss):
// the processing time per 10 ms frame of each road and the whole call's
// share of one core. The roads are timed around the device cycles (capture:
// microphone cycle to the send channel's queue; render: decode, mix and the
// speaker cycle) and the encoder threads by their CPU time; the tool's own
// pauses between steps are not counted. core_share = (all roads of both
// engines per 10 ms) / 10 ms: 1.0 would be one core fully busy.
#include <benchmark/benchmark.h>

#include "CallInput.h"
#include "CallRunner.h"
#include "moru/MrTrace.h"

namespace {

void BM_WholeCall(benchmark::State& state) {
    set_external_trace_mask(-1);
    qixcall::CallSettings s;
    s.seconds = 2.0;
    s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
    s.micB = qixcall::MakeTestSignal("sweep", 48000, s.seconds);
    double capture = 0, render = 0, encode = 0;
    int runs = 0;
    for (auto _ : state) {
        qixcall::CallResult r;
        if (!qixcall::RunCall(s, r)) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        capture += r.captureUsPerFrameA + r.captureUsPerFrameB;
        render += r.renderUsPerFrameA + r.renderUsPerFrameB;
        encode += r.encodeUsPerFrameA + r.encodeUsPerFrameB;
        ++runs;
    }
    if (runs == 0) return;
    state.counters["capture_us_per_frame"] = capture / runs / 2;  // per engine
    state.counters["render_us_per_frame"] = render / runs / 2;
    state.counters["encode_us_per_frame"] = encode / runs / 2;
    state.counters["core_share"] = (capture + render + encode) / runs / 10000.0;
}
BENCHMARK(BM_WholeCall)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
