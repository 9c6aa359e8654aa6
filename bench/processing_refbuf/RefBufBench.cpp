// Echo reference buffer per 10 ms frame: one SaveOneFrame and one
// GetOneFrame of a 480-sample mono frame (the playback thread's and the
// capture thread's share of the work).
//  - BM_FrameCopyBaseline: the two frame copies alone (CopyFrom in, out).
//  - BM_RefBufSaveGet: the same through the buffer (entry exchanges, spare
//    buffer stack, copies). ours/baseline time (above 1 is the cost of the
//    bookkeeping).
//  - BM_RefBufGetContended: GetOneFrame on the measuring thread while a
//    second thread calls SaveOneFrame in a loop (the ring is full, so every
//    read races a writer lapping it); compare with BM_RefBufSaveGet's time.
#include "processing/AECReferencBuf.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using ulmarin::AECReferencBuf;
using ulmarin::AudioFrame;

constexpr uint32_t kFrame = 480;

void FillFrame(AudioFrame& f) {
    f.samples_per_channel = kFrame;
    f.channels = 1;
    f.sample_rate = 48000;
    for (uint32_t i = 0; i < kFrame; ++i) f.samples[i] = static_cast<float>(i) * 1e-3f;
}

void BM_FrameCopyBaseline(benchmark::State& state) {
    static AudioFrame in, slot, out;
    FillFrame(in);
    for (auto _ : state) {
        ulmarin::CopyFrom(slot, in);
        ulmarin::CopyFrom(out, slot);
        benchmark::DoNotOptimize(out.samples[kFrame - 1]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameCopyBaseline);

void BM_RefBufSaveGet(benchmark::State& state) {
    AECReferencBuf buf(3, kFrame);
    buf.Init();
    buf.Start();
    static AudioFrame in, out;
    FillFrame(in);
    for (auto _ : state) {
        buf.SaveOneFrame(&in);
        buf.GetOneFrame(&out);
        benchmark::DoNotOptimize(out.samples[kFrame - 1]);
    }
}
BENCHMARK(BM_RefBufSaveGet);

void BM_RefBufGetContended(benchmark::State& state) {
    AECReferencBuf buf(3, kFrame);
    buf.Init();
    buf.Start();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        AudioFrame in;
        FillFrame(in);
        while (!stop.load(std::memory_order_relaxed)) buf.SaveOneFrame(&in);
    });
    static AudioFrame out;
    for (auto _ : state) {
        buf.GetOneFrame(&out);
        benchmark::DoNotOptimize(out.samples[kFrame - 1]);
    }
    stop.store(true);
    writer.join();
}
BENCHMARK(BM_RefBufGetContended)->UseRealTime();

}  // namespace
