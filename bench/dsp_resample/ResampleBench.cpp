// The rational resampler against speexdsp's resampler on the same signal:
// time per 10 ms block, and quality as counters (SNR of a 1 kHz tone after a
// 48 -> 16 -> 48 kHz round trip; level of a 10 kHz tone that must not alias
// into the 16 kHz output, and of a 12 kHz tone past the transition band).
#include "dsp/resample/qixResample.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <vector>

namespace {

// n samples of a tone of frequency f (Hz) and peak amp at rate (samples/s).
std::vector<float> Tone(double f, int rate, int n, double amp) {
    return qix_test::Tone<float>(static_cast<size_t>(n), f, rate, amp);
}

// Streams with 10 ms blocks; unconsumed input stays in front of the next block.
std::vector<float> RunOurs(int inRate, int outRate, const std::vector<float>& in) {
    CqixResample rs(inRate, outRate);
    const int block = inRate / 100, nOut = outRate / 100;
    std::vector<float> out, pending, buf(static_cast<size_t>(nOut + 129));
    for (size_t p = 0; p + block <= in.size(); p += block) {
        pending.insert(pending.end(), in.begin() + p, in.begin() + p + block);
        unsigned int len = static_cast<unsigned int>(pending.size());
        const int got = rs.resample2(pending.data(), &len, buf.data(), nOut, 128);
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        pending.erase(pending.begin(), pending.end() - len);
    }
    return out;
}

std::vector<float> RunSpeex(int inRate, int outRate, int quality, const std::vector<float>& in) {
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(1, inRate, outRate, quality, &err);
    const int block = inRate / 100, nOut = outRate / 100;
    std::vector<float> out, buf(static_cast<size_t>(nOut + 16));
    for (size_t p = 0; p + block <= in.size(); p += block) {
        spx_uint32_t il = block, ol = static_cast<spx_uint32_t>(buf.size());
        speex_resampler_process_float(st, 0, in.data() + p, &il, buf.data(), &ol);
        out.insert(out.end(), buf.begin(), buf.begin() + ol);
    }
    speex_resampler_destroy(st);
    return out;
}

using qix_test::SineSnrDb;

double LevelDb(const std::vector<float>& y, size_t from, double ref) {
    double e = 0;
    for (size_t i = from; i < y.size(); ++i) e += y[i] * y[i];
    return 10 * std::log10(e / (y.size() - from) / ref + 1e-20);
}

template <class F>
void Quality(benchmark::State& state, F run) {
    const auto tone = Tone(1000, 48000, 48000, 0.5);
    const auto back = run(16000, 48000, run(48000, 16000, tone));
    state.counters["roundtrip_snr_db"] = SineSnrDb(back, 4800, back.size() - 480, 1000, 48000);
    const auto hi = run(48000, 16000, Tone(10000, 48000, 48000, 1.0));
    state.counters["alias_10k_db"] = LevelDb(hi, 1600, 0.5);
    // 12 kHz lies past the transition band of our 49-tap design (which ends
    // near 10 kHz) and aliases to 4 kHz: the design's real stop band.
    const auto hi12 = run(48000, 16000, Tone(12000, 48000, 48000, 1.0));
    state.counters["alias_12k_db"] = LevelDb(hi12, 1600, 0.5);
}

void BM_Ours(benchmark::State& state) {
    const int inRate = static_cast<int>(state.range(0)), outRate = static_cast<int>(state.range(1));
    CqixResample rs(inRate, outRate);
    state.SetLabel(QixAeKernelName(rs.GetKernel()));
    const int block = inRate / 100, nOut = outRate / 100;
    auto in = Tone(1000, inRate, block, 0.5);
    std::vector<float> out(static_cast<size_t>(nOut + 129));
    for (auto _ : state) {
        unsigned int len = static_cast<unsigned int>(block);
        benchmark::DoNotOptimize(rs.resample2(in.data(), &len, out.data(), nOut, 128));
        benchmark::ClobberMemory();
    }
    Quality(state, [](int i, int o, const std::vector<float>& x) { return RunOurs(i, o, x); });
    state.SetItemsProcessed(state.iterations() * nOut);
}

void BM_Speex(benchmark::State& state) {
    const int inRate = static_cast<int>(state.range(0)), outRate = static_cast<int>(state.range(1));
    const int quality = static_cast<int>(state.range(2));
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(1, inRate, outRate, quality, &err);
    const int block = inRate / 100, nOut = outRate / 100;
    auto in = Tone(1000, inRate, block, 0.5);
    std::vector<float> out(static_cast<size_t>(nOut + 16));
    for (auto _ : state) {
        spx_uint32_t il = block, ol = static_cast<spx_uint32_t>(out.size());
        benchmark::DoNotOptimize(speex_resampler_process_float(st, 0, in.data(), &il, out.data(), &ol));
        benchmark::ClobberMemory();
    }
    speex_resampler_destroy(st);
    Quality(state, [quality](int i, int o, const std::vector<float>& x) { return RunSpeex(i, o, quality, x); });
    state.SetItemsProcessed(state.iterations() * nOut);
}

void RateArgs(benchmark::internal::Benchmark* b) {
    for (auto r : {std::pair<int, int>{48000, 16000}, {16000, 48000}, {44100, 48000}}) b->Args({r.first, r.second});
}

void SpeexArgs(benchmark::internal::Benchmark* b) {
    for (int q : {3, 5, 10})
        for (auto r : {std::pair<int, int>{48000, 16000}, {16000, 48000}, {44100, 48000}})
            b->Args({r.first, r.second, q});
}

BENCHMARK(BM_Ours)->Apply(RateArgs);
BENCHMARK(BM_Speex)->Apply(SpeexArgs);

void BM_OursInit640Phases(benchmark::State& state) {
    for (auto _ : state) {
        CqixResample rs(44100, 47999);
        benchmark::DoNotOptimize(rs.GetPhases());
    }
}
BENCHMARK(BM_OursInit640Phases)->Unit(benchmark::kMillisecond);

}  // namespace
