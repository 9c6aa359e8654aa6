// The stream adapter per 10 ms at 44.1 <-> 48 kHz: up (a 441-sample 16-bit
// device chunk in, 480-sample frames out) and down (one 480-sample frame in,
// 441 16-bit samples to the device). The peer does the same work around
// speexdsp's resampler at quality 3 (a 48-tap filter like ours): 16-bit to
// float, resample, cut whole frames (up); resample, float to 16 bits (down).
// Counter snr_db: a 1 kHz tone after the direction, against the best-fitting
// sine.
#include "processing/AudioStreamAdapter.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef QIX_BENCH_HAVE_SPEEXDSP
#include <speex/speex_resampler.h>
#endif

namespace {

using ulmarin::AudioFrameArray;
using ulmarin::AudioStreamAdapter;

constexpr int kChunk = 441;
constexpr int kFrame = 480;
// The tone makes exactly 1000 periods in 44100 or 48000 samples, so stepping from chunk 99 back to
// chunk 0 leaves no phase jump that would lower snr_db.
constexpr int kSignalChunks = 100;  // 1 s of signal, cycled

std::vector<short> DeviceTone() {
    std::vector<short> v(static_cast<size_t>(kChunk) * kSignalChunks);
    qix_test::ToneGenerator g(1000.0, 44100.0, 8000.0);
    g.Fill(v.data(), v.size());
    return v;
}

std::vector<float> FrameTone() {
    std::vector<float> v(static_cast<size_t>(kFrame) * kSignalChunks);
    qix_test::ToneGenerator g(1000.0, 48000.0, 0.25);
    g.Fill(v.data(), v.size());
    return v;
}

void BM_AdapterUp_44k1_to_48k(benchmark::State& state) {
    AudioStreamAdapter up(48000, 32767, kFrame, nullptr, ulmarin::kAudioStreamAdapterUp);
    up.Init();
    AudioFrameArray frames(10);
    const std::vector<short> in = DeviceTone();
    std::vector<float> got;
    // Reserved up front so that collecting samples does not reallocate inside the timed loop.
    got.reserve(200000);
    size_t i = 0;
    for (auto _ : state) {
        // Emptied before each call, so the loop below collects only what this call delivered.
        frames.current_size = 0;
        // The cast only fits the non-const parameter. The offset wraps with the signal: i = 101
        // reads from sample 441.
        up.ProcessUpStream(const_cast<short*>(in.data() + (i % kSignalChunks) * kChunk), kChunk, 44100, &frames);
        // Collecting stops at 2 s of output (96000 samples); later iterations pay only for the
        // comparison.
        if (got.size() < 96000) {
            for (uint32_t k = 0; k < frames.current_size; ++k) {
                got.insert(got.end(), frames.frames[k].samples, frames.frames[k].samples + kFrame);
            }
        }
        benchmark::DoNotOptimize(frames.frames[0].samples[0]);
        ++i;
    }
    // The first 100 ms (4800 samples) are left out so that the filter's start does not count as
    // noise. A run too short to gather more than 9600 samples reports no counter.
    if (got.size() > 9600) state.counters["snr_db"] = qix_test::SineSnrDb(got, 4800, got.size(), 1000.0, 48000.0);
    up.UnInit();
}
BENCHMARK(BM_AdapterUp_44k1_to_48k);

void BM_AdapterDown_48k_to_44k1(benchmark::State& state) {
    AudioStreamAdapter down(48000, 32767, kFrame, nullptr, ulmarin::kAudioStreamAdapterDown);
    down.Init();
    AudioFrameArray frames(10);
    const std::vector<float> tone = FrameTone();
    std::vector<short> out(kChunk);
    std::vector<float> got;
    got.reserve(200000);
    size_t next = 0;
    for (auto _ : state) {
        // Tops the queue up to two frames, 960 samples, before each pull. New input enters only as
        // the adapter lowers current_size for what it has used.
        while (frames.current_size < 2) {
            ulmarin::UpdateFrame(frames.frames[frames.current_size++], 0, 0,
                                 tone.data() + (next++ % kSignalChunks) * kFrame, kFrame, 48000, 0, 2, 1, -1);
        }
        // Passed in as the room in out and read back as the samples written, so it must be set
        // again before each call.
        int count = kChunk;
        down.ProcessDownStream(&frames, 44100, out.data(), &count);
        if (got.size() < 88200) got.insert(got.end(), out.begin(), out.begin() + count);
        benchmark::DoNotOptimize(out[0]);
    }
    if (got.size() > 8820) state.counters["snr_db"] = qix_test::SineSnrDb(got, 4410, got.size(), 1000.0, 44100.0);
    down.UnInit();
}
BENCHMARK(BM_AdapterDown_48k_to_44k1);

#ifdef QIX_BENCH_HAVE_SPEEXDSP
void BM_SpeexUp_44k1_to_48k(benchmark::State& state) {
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(1, 44100, 48000, static_cast<int>(state.range(0)), &err);
    // Starts the output past the filter's leading zeros.
    speex_resampler_skip_zeros(st);
    const std::vector<short> in = DeviceTone();
    // area holds the tail shorter than a frame from the last round, with the new output appended
    // behind it.
    std::vector<float> conv(kChunk), area(4800 + 480);
    std::vector<float> frames(static_cast<size_t>(kFrame) * 10);
    size_t fill = 0;
    std::vector<float> got;
    got.reserve(200000);
    size_t i = 0;
    for (auto _ : state) {
        const short* s = in.data() + (i % kSignalChunks) * kChunk;
        for (int k = 0; k < kChunk; ++k) conv[k] = static_cast<float>(s[k]) * (1.0f / 32767.0f);
        // Both are in-out: the resampler overwrites them with the samples read and written, so
        // they are set afresh each time.
        spx_uint32_t il = kChunk, ol = static_cast<spx_uint32_t>(area.size() - fill);
        speex_resampler_process_float(st, 0, conv.data(), &il, area.data() + fill, &ol);
        fill += ol;
        size_t k = 0;
        // k ends as the number of whole frames. With fill = 970, k = 2: 960 samples are copied out
        // and 10 stay for the next round.
        for (; (k + 1) * kFrame <= fill; ++k) {
            std::memcpy(frames.data() + k * kFrame, area.data() + k * kFrame, sizeof(float) * kFrame);
        }
        if (got.size() < 96000) got.insert(got.end(), frames.begin(), frames.begin() + k * kFrame);
        // When no frame was complete, k is 0 and source and destination are the same address,
        // which memmove allows and memcpy does not.
        std::memmove(area.data(), area.data() + k * kFrame, sizeof(float) * (fill - k * kFrame));
        fill -= k * kFrame;
        benchmark::DoNotOptimize(frames[0]);
        ++i;
    }
    if (got.size() > 9600) state.counters["snr_db"] = qix_test::SineSnrDb(got, 4800, got.size(), 1000.0, 48000.0);
    speex_resampler_destroy(st);
}
BENCHMARK(BM_SpeexUp_44k1_to_48k)->Arg(3)->Arg(5);

void BM_SpeexDown_48k_to_44k1(benchmark::State& state) {
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(1, 48000, 44100, static_cast<int>(state.range(0)), &err);
    speex_resampler_skip_zeros(st);
    const std::vector<float> tone = FrameTone();
    std::vector<float> area(4800 + 480);
    std::vector<short> out(kChunk);
    size_t fill = 0, next = 0;
    std::vector<float> got;
    got.reserve(200000);
    for (auto _ : state) {
        // A 480-sample frame gives about 441 samples, sometimes fewer, so a round may need another
        // frame; any surplus stays in area.
        while (fill < static_cast<size_t>(kChunk)) {
            spx_uint32_t il = kFrame, ol = static_cast<spx_uint32_t>(area.size() - fill);
            speex_resampler_process_float(st, 0, tone.data() + (next++ % kSignalChunks) * kFrame, &il,
                                          area.data() + fill, &ol);
            fill += ol;
        }
        for (int k = 0; k < kChunk; ++k) {
            const float v = area[k] * 32767.0f;
            // Limited before the cast, because converting a float outside the range of short is
            // undefined. The cast cuts toward zero: 0.25 gives 8191.75, stored as 8191.
            out[k] = v > 32767.0f ? 32767 : (v < -32767.0f ? -32767 : static_cast<short>(v));
        }
        // The fill loop guarantees fill >= kChunk, so this unsigned subtraction cannot wrap.
        std::memmove(area.data(), area.data() + kChunk, sizeof(float) * (fill - kChunk));
        fill -= kChunk;
        if (got.size() < 88200) got.insert(got.end(), out.begin(), out.end());
        benchmark::DoNotOptimize(out[0]);
    }
    if (got.size() > 8820) state.counters["snr_db"] = qix_test::SineSnrDb(got, 4410, got.size(), 1000.0, 44100.0);
    speex_resampler_destroy(st);
}
BENCHMARK(BM_SpeexDown_48k_to_44k1)->Arg(3)->Arg(5);
#endif

}  // namespace
