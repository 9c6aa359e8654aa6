#pragma once
// The kernel benchmarks' case list and runner: each case runs in both forms,
// "/portable" and "/avx2" (skipped on a CPU without AVX2 and FMA), with
// GFLOP/s where the case gives its flops (2 per multiply-add).
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"

template <class PoolT>
struct KernelCase {
    std::string name;
    double flops;  // per call
    std::function<void(bool twin, PoolT&)> run;
};

template <class PoolT>
void RunKernelCase(benchmark::State& state, const KernelCase<PoolT>& c, bool twin, PoolT& p) {
    if (twin && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return;
    }
    for (auto _ : state) {
        c.run(twin, p);
        benchmark::ClobberMemory();
    }
    if (c.flops > 0)
        state.counters["GFLOP/s"] =
            benchmark::Counter(c.flops * 1e-9 * double(state.iterations()), benchmark::Counter::kIsRate);
}

template <class PoolT>
int RegisterKernelCases(const std::vector<KernelCase<PoolT>>& cases, PoolT& (*pool)()) {
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark((c.name + "/portable").c_str(),
                                     [c, pool](benchmark::State& s) { RunKernelCase(s, c, false, pool()); });
        benchmark::RegisterBenchmark((c.name + "/avx2").c_str(),
                                     [c, pool](benchmark::State& s) { RunKernelCase(s, c, true, pool()); });
    }
    return 0;
}
