// Media-block acquire and release against plain new/delete of 12000-byte
// buffers, from one and from four threads, and each pool alone.
// BM_PoolVsNewRatio reports the ratio (pool time / new-delete time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "foundation/QixAeMediaBlock.h"
#include "foundation/QixAeMediaBlockList.h"
#include "moru/MrTrace.h"

namespace {

struct QuietTraces {
    QuietTraces() { set_external_trace_mask(0); }
} g_quiet;

inline void CycleBlock() {
    CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
    b->GetWritePtr()[0] = 1;
    benchmark::DoNotOptimize(b);
    b->ReleaseReference();
}

inline void CycleNew() {
    unsigned char* p = new unsigned char[QIXAE_MEDIA_BLOCK_SIZE];
    p[0] = 1;
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    delete[] p;
}

void BM_BlockAcquireRelease(benchmark::State& state) {
    for (auto _ : state) CycleBlock();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockAcquireRelease)->Threads(1)->Threads(4)->UseRealTime();

void BM_NewDelete12000(benchmark::State& state) {
    for (auto _ : state) CycleNew();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewDelete12000)->Threads(1)->Threads(4)->UseRealTime();

// Each pool alone, to tell their shares apart.
void BM_MemPoolAllocFree(benchmark::State& state) {
    for (auto _ : state) {
        unsigned char* p = CQixAeMediaBlock::m_MemPool.Alloc(QIXAE_MEDIA_BLOCK_SIZE);
        p[0] = 1;
        benchmark::DoNotOptimize(p);
        CQixAeMediaBlock::m_MemPool.Free(p, QIXAE_MEDIA_BLOCK_SIZE);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemPoolAllocFree)->Threads(1)->Threads(4)->UseRealTime();

void BM_ObjPoolGetPut(benchmark::State& state) {
    for (auto _ : state) {
        CQixAeMediaBlock* n = CQixAeMediaBlock::m_ObjPool.Get();
        benchmark::DoNotOptimize(n);
        CQixAeMediaBlock::m_ObjPool.Put(n);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObjPoolGetPut)->Threads(1)->Threads(4)->UseRealTime();

// Both in one run, in alternating batches, so the ratio compares like with like.
void BM_PoolVsNewRatio(benchmark::State& state) {
    constexpr int kBatch = 256;
    double poolNs = 0, newNs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) CycleBlock();
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) CycleNew();
        auto t2 = std::chrono::steady_clock::now();
        poolNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        newNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations()) * kBatch;
    state.counters["pool_ns"] = benchmark::Counter(poolNs / n, benchmark::Counter::kAvgThreads);
    state.counters["new_ns"] = benchmark::Counter(newNs / n, benchmark::Counter::kAvgThreads);
    state.counters["ratio"] = benchmark::Counter(newNs > 0 ? poolNs / newNs : 0, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_PoolVsNewRatio)->Threads(1)->Threads(4)->UseRealTime();

// One encoder frame out of the list: 0 = exact fit (one 10 ms block per
// frame), 1 = in-block split (two frames per block), 2 = across blocks
// (a 20 ms frame from two 10 ms blocks, copied). Each iteration includes
// pushing two fresh blocks.
void BM_ListGetDataPtr(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const uint32_t blockBytes = 960;  // 10 ms of 16-bit mono at 48 kHz
    const uint32_t units = mode == 0 ? blockBytes : mode == 1 ? blockBytes / 2 : 2 * blockBytes;
    CQixAeMediaBlockList list;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
            b->GetFormat().wBitsPerSample = 16;
            b->AdvanceWrite(blockBytes);
            b->GetReadPtr()[0] = 1;
            list.PushBack(b);
            b->ReleaseReference();
        }
        unsigned char* data = nullptr;
        CQixAeMediaBlock* out = nullptr;
        while (list.GetTotalUnits() >= units) {
            list.GetDataPtr(data, units, out);
            benchmark::DoNotOptimize(data);
            if (out) out->ReleaseReference();
        }
        list.CleanList();
    }
}
BENCHMARK(BM_ListGetDataPtr)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
