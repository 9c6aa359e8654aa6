#pragma once
// The kernel benchmarks' case list and runner: each case runs in both forms,
// "/portable" and "/avx2" (skipped on a CPU without AVX2 and FMA), with
// GFLOP/s where the case gives its flops (2 per multiply-add).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"

template <class PoolT>
struct KernelCase {
    std::string name;
    double flops;  // per call
    std::function<void(bool twin, PoolT&)> run;
};

// A weight block packed once, at a case's first call (what a network's
// preparation does for the prepacked twins), 32-byte aligned; null for a
// shape without one (floats 0).
struct PackedBlock {
    std::shared_ptr<std::vector<float>> v = std::make_shared<std::vector<float>>();
    template <class Fill>
    const float* get(int32_t floats, Fill fill) {
        if (floats <= 0) return nullptr;
        if (v->empty()) {
            v->resize(static_cast<size_t>(floats) + 8);
            fill(aligned());
        }
        return aligned();
    }
    float* aligned() const {
        const uintptr_t a = reinterpret_cast<uintptr_t>(v->data());
        return v->data() + ((32 - a % 32) % 32) / sizeof(float);
    }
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
