// A trace line whose level is above the mask must cost only the mask test:
// the gated-off engine line is compared with the bare test (ratio
// BM_TraceLineGatedOff / BM_MaskTestOnly time, about 1 expected). The cost of
// a line that passes the mask is in TraceLineBench.cpp.
#include <benchmark/benchmark.h>

#include "foundation/AeTrace.h"
#include "moru/MrTrace.h"

namespace {

struct MaskScope {
    explicit MaskScope(int mask) : m_old(get_external_trace_mask()) { set_external_trace_mask(mask); }
    ~MaskScope() { set_external_trace_mask(m_old); }
    int m_old;
};

void BM_MaskTestOnly(benchmark::State& state) {
    MaskScope mask(2);
    int hits = 0;
    for (auto _ : state) {
        if (get_external_trace_mask() >= 4) ++hits;
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_MaskTestOnly);

void BM_TraceLineGatedOff(benchmark::State& state) {
    MaskScope mask(2);
    int seq = 0;
    float level = 0.25f;
    for (auto _ : state) {
        QIXAE_TRACE(4, "[Audio]" << "CBench::OnPacket, seq=" << seq << ", level=" << level << ", ptr=" << &seq);
        benchmark::DoNotOptimize(++seq);
    }
}
BENCHMARK(BM_TraceLineGatedOff);

}  // namespace


BENCHMARK_MAIN();
