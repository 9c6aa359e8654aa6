// Watermark encoder costs. A per-frame time is read against the 10 ms a frame
// lasts: time / 10 ms is the share of one core the encoder needs (below 1 is
// faster than real time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "watermark/Watermark.h"

namespace {

// Owns one encoder for a benchmark's lifetime. The constructor sets a mark before any block can be
// processed, and the destructor releases the handle, so nothing calls destroy by hand.
struct Marked {
    void* handle = nullptr;
    Marked(uint32_t rate, uint32_t channels) {
        uint8_t org[20], id[8];
        uint32_t n = 20, m = 8;
        Watermark_Parse("6a1c3e52-90b7-4f21-8d5e-33c0ab7f9e14", 0, org, &n);
        Watermark_Parse("1f2e3d4c", 1, id, &m);
        handle = Watermark_Encode_Initialize(rate, 0, channels, org, 20);
        Watermark_Encode_Set_Mark(handle, id, 8, 0);
    }
    ~Marked() { Watermark_Encode_Destroy(handle); }
};

void ProcessFrames(benchmark::State& state, uint32_t rate, uint32_t channels) {
    Marked enc(rate, channels);
    // Samples in 10 ms: 160 at 16 kHz, 480 at 48 kHz. Any other rate would also get 480, which is
    // no longer 10 ms.
    const int n = rate == 16000 ? 160 : 480;
    std::vector<std::vector<float>> frames(channels, std::vector<float>(n));
    double phase = 0;
    for (auto _ : state) {
        for (uint32_t c = 0; c < channels; ++c) {
            // The block is synthesised anew each time because input and output are the same
            // buffer; without the refill the encoder would be fed its own marked output. Adding c
            // shifts the channels' phases apart.
            for (int i = 0; i < n; ++i)
                frames[c][i] = static_cast<float>(0.2 * std::sin(phase + 0.05 * i + c));
            Watermark_Encode_Process_Block_FP(enc.handle, frames[c].data(), frames[c].data(), c);
        }
        // Moves on by exactly one block, 0.05 * 480 = 24 radians at 48 kHz, so the sine continues
        // across blocks without a jump.
        phase += 0.05 * n;
        benchmark::DoNotOptimize(frames[0][0]);
    }
}

void BM_Process48kMono(benchmark::State& s) { ProcessFrames(s, 48000, 1); }
void BM_Process48kStereo(benchmark::State& s) { ProcessFrames(s, 48000, 2); }
void BM_Process16kMono(benchmark::State& s) { ProcessFrames(s, 16000, 1); }

// Configuration-time: the payload, LDPC encoding and 387,072 normal draws.
void BM_SetMark(benchmark::State& state) {
    Marked enc(48000, 1);
    uint8_t id[8];
    uint32_t m = 8;
    Watermark_Parse("2a3b4c5d", 1, id, &m);
    uint32_t extra = 0;
    // The pre-increment passes 1, 2, 3 and so on, so no call repeats the previous arguments or the
    // 0 used by the constructor.
    for (auto _ : state) benchmark::DoNotOptimize(Watermark_Encode_Set_Mark(enc.handle, id, 8, ++extra));
    state.SetLabel("configuration time, off the render thread");
}

}  // namespace

BENCHMARK(BM_Process48kMono)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Process48kStereo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Process16kMono)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetMark)->Unit(benchmark::kMillisecond);
