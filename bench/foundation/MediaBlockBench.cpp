// Media-block acquire and release against plain new/delete of 12000-byte
// buffers, from one and from four threads, and each pool alone.
//
// Ratios are pool time over new/delete time: below 1 the pool is faster.
// BM_PoolVsNewRatio: mean time per cycle of both, in alternating batches.
// BM_PoolVsNewLatency: median and 99.9th percentile per cycle of both.
//   Method: every sample is one acquire+release (or one new+delete) pair,
//   timed alone with the time-stamp counter (lfence; rdtsc; lfence) on x86
//   or steady_clock elsewhere, in alternating batches of 256 pairs, into a
//   per-thread histogram of ticks. Ticks become ns by a calibration against
//   steady_clock over 20 ms. The clock's own cost (median of an empty
//   sample, counter clock_ns) is taken off every percentile. With several
//   threads each counter is the mean over the threads. A virtualised
//   time-stamp counter may advance in steps (about 10 ns on the development
//   machine), which then is the resolution of these percentiles; the mean
//   ratio above has no such step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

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

// Each pool alone (the path a block takes when its thread's cache is empty
// or full, e.g. blocks made on one thread and released on another).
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

// Blocks made on one thread and released on another: thread 0 acquires and
// hands each block through a ring to thread 1, which releases it. The
// releasing thread's cache is full after eight blocks and the acquiring
// thread's stays empty, so every pair takes the pools' lock-free path.
// Both threads run the same number of iterations; the ring ends empty.
struct HandOffRing {
    static constexpr uint32_t kSlots = 64;
    std::atomic<void*> slots[kSlots] = {};
    alignas(64) std::atomic<uint32_t> head{0};
    alignas(64) std::atomic<uint32_t> tail{0};

    void Put(void* p) {
        const uint32_t t = tail.load(std::memory_order_relaxed);
        while (t - head.load(std::memory_order_acquire) >= kSlots) {
        }
        slots[t % kSlots].store(p, std::memory_order_relaxed);
        tail.store(t + 1, std::memory_order_release);
    }
    void* Take() {
        const uint32_t h = head.load(std::memory_order_relaxed);
        while (tail.load(std::memory_order_acquire) == h) {
        }
        void* p = slots[h % kSlots].load(std::memory_order_relaxed);
        head.store(h + 1, std::memory_order_release);
        return p;
    }
} g_ring;

void BM_BlockHandOff(benchmark::State& state) {
    if (state.thread_index() == 0) {
        for (auto _ : state) g_ring.Put(CQixAeMediaBlock::Acquire());
    } else {
        for (auto _ : state) static_cast<CQixAeMediaBlock*>(g_ring.Take())->ReleaseReference();
        state.SetItemsProcessed(state.iterations());
    }
}
BENCHMARK(BM_BlockHandOff)->Threads(2)->UseRealTime();

// The same hand-off with new/delete (the peer of BM_BlockHandOff).
void BM_NewDeleteHandOff(benchmark::State& state) {
    if (state.thread_index() == 0) {
        for (auto _ : state) {
            unsigned char* p = new unsigned char[QIXAE_MEDIA_BLOCK_SIZE];
            p[0] = 1;
            g_ring.Put(p);
        }
    } else {
        for (auto _ : state) delete[] static_cast<unsigned char*>(g_ring.Take());
        state.SetItemsProcessed(state.iterations());
    }
}
BENCHMARK(BM_NewDeleteHandOff)->Threads(2)->UseRealTime();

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

// ---- per-operation latency ----

#if defined(__x86_64__) || defined(__i386__)
inline uint64_t Ticks() {
    _mm_lfence();
    const uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
}
#else
inline uint64_t Ticks() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
#endif

double NsPerTick() {
    static const double value = [] {
        using Clock = std::chrono::steady_clock;
        const auto c0 = Clock::now();
        const uint64_t t0 = Ticks();
        while (Clock::now() - c0 < std::chrono::milliseconds(20)) {
        }
        const uint64_t t1 = Ticks();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - c0).count();
        return t1 > t0 ? ns / static_cast<double>(t1 - t0) : 1.0;
    }();
    return value;
}

// Tick counts per sample; the last bin gathers everything longer.
class TickHistogram {
public:
    static constexpr std::size_t kBins = 1 << 16;
    TickHistogram() : m_bins(kBins, 0) {}
    void Add(uint64_t ticks) {
        ++m_bins[ticks < kBins ? ticks : kBins - 1];
        ++m_total;
    }
    // Smallest tick count at or below which the fraction q of samples lie.
    double Quantile(double q) const {
        const uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(m_total));
        uint64_t seen = 0;
        for (std::size_t i = 0; i < kBins; ++i) {
            seen += m_bins[i];
            if (seen > rank) return static_cast<double>(i);
        }
        return static_cast<double>(kBins - 1);
    }

private:
    std::vector<uint64_t> m_bins;
    uint64_t m_total = 0;
};

void BM_PoolVsNewLatency(benchmark::State& state) {
    constexpr int kBatch = 256;
    TickHistogram pool, plain, empty;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            const uint64_t t0 = Ticks();
            CycleBlock();
            pool.Add(Ticks() - t0);
        }
        for (int i = 0; i < kBatch; ++i) {
            const uint64_t t0 = Ticks();
            CycleNew();
            plain.Add(Ticks() - t0);
        }
        for (int i = 0; i < kBatch / 16; ++i) {
            const uint64_t t0 = Ticks();
            empty.Add(Ticks() - t0);
        }
    }
    const double k = NsPerTick();
    const double clock = empty.Quantile(0.5);
    auto ns = [&](const TickHistogram& h, double q) { return std::max(0.0, h.Quantile(q) - clock) * k; };
    const double poolP50 = ns(pool, 0.5), newP50 = ns(plain, 0.5);
    const double poolP999 = ns(pool, 0.999), newP999 = ns(plain, 0.999);
    auto avg = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgThreads); };
    state.counters["clock_ns"] = avg(clock * k);
    state.counters["pool_p50_ns"] = avg(poolP50);
    state.counters["new_p50_ns"] = avg(newP50);
    state.counters["pool_p999_ns"] = avg(poolP999);
    state.counters["new_p999_ns"] = avg(newP999);
    state.counters["p50_ratio"] = avg(newP50 > 0 ? poolP50 / newP50 : 0);
    state.counters["p999_ratio"] = avg(newP999 > 0 ? poolP999 / newP999 : 0);
}
BENCHMARK(BM_PoolVsNewLatency)->Threads(1)->Threads(4)->UseRealTime();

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
