// The model-rate pipeline at 48 and 44.1 kHz: time per 20 ms model frame
// (320 model samples) for each direction, portable and AVX2+FMA forms,
// beside speexdsp's resampler at quality 5 and libsoxr's high quality for
// 48 -> 16, 16 -> 48 and 44.1 -> 16 kHz (compare the times: ours/peer, below
// 1 is faster). The pipelines are built as the denoise instance builds its
// own (split band, bypass delay line) or as the VAD builds its (input only).
//
// BM_ModelRateHighQuality reports, for each converter, the pass-band ripple
// (dB, max - min gain of tones from 100 Hz to 7 kHz) and the worst leak (dB
// of the tone's level): on the way down the aliases of tones from 9 kHz
// (leak9k) and from 10.5 kHz (leak10k5) up to the input's Nyquist frequency;
// on the way up what is left beside a tone of 100 Hz .. 7 kHz (leak9k, its
// images from 9 kHz) or 100 Hz .. 5.5 kHz (leak10k5). The short bank's
// transition band runs from 8 to 10.5 kHz: it splits bands, it is not a
// steep anti-alias filter; the long bank is.
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "dsp/modelrate/ModelRateHighCheck.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_pipeline.h"

namespace {

constexpr int32_t kFrame = 320;

std::vector<float> Tone(size_t n, double hz, double rate, double amp = 0.3) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * M_PI * hz * i / rate));
    return v;
}

// Args of the pipeline benchmarks: rate (48000 short, 48001 long bank, 44100), form, split.
se_pipeline* Create(benchmark::State& state) {
    const int32_t arg = static_cast<int32_t>(state.range(0));
    const bool avx2 = state.range(1) != 0, split = state.range(2) != 0;
    if (avx2 && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return nullptr;
    }
    se_clear_avx2_for_test();
    if (avx2) se_set_avx2(1);
    QixAeSetKernelOverrideForTest(avx2 ? QixAeKernelOverride::kForceAvx2IfAvailable
                                       : QixAeKernelOverride::kForcePortable);
    const uint32_t flags = (split ? kSePipelineSplitBand | kSePipelineBypassLine : 0u) |
                           (arg == 48001 ? kSePipelineLong48k : 0u);
    se_pipeline* p = se_pipeline_create(arg == 48001 ? 48000 : arg, kFrame, 0, 1, flags);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    se_clear_avx2_for_test();
    return p;
}

void BM_ModelRateHighIn(benchmark::State& state) {
    se_pipeline* p = Create(state);
    if (p == nullptr) return;
    const int32_t m = p->count(p, kFrame);
    const auto dev = Tone(static_cast<size_t>(m), 440, 48000);
    std::vector<float> model(kFrame);
    for (auto _ : state) {
        se_pipeline_input_float(p, model.data(), dev.data(), kFrame);
        benchmark::DoNotOptimize(model.data());
    }
    se_pipeline_destroy(p);
}

void BM_ModelRateHighOut(benchmark::State& state) {
    se_pipeline* p = Create(state);
    if (p == nullptr) return;
    const auto model = Tone(kFrame, 440, 16000);
    std::vector<float> dev(static_cast<size_t>(p->count(p, kFrame)));
    int frame = 0;
    for (auto _ : state) {
        se_pipeline_set_band_weight(p, (++frame & 1) != 0 ? 5.0f : 8.0f, 20.0f, -10.0f);
        se_pipeline_output_float(p, dev.data(), model.data(), kFrame);
        benchmark::DoNotOptimize(dev.data());
    }
    se_pipeline_destroy(p);
}

void Pipelines(benchmark::internal::Benchmark* b) {
    for (int rate : {48000, 48001, 44100})
        for (int form : {0, 1})
            for (int split : {1, 0}) b->Args({rate, form, split});
}

soxr_t Soxr(int inRate, int outRate) {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    return soxr_create(inRate, outRate, 1, &err, &io, &q, nullptr);
}

void BM_SoxrHqHigh(benchmark::State& state) {
    const int inRate = static_cast<int>(state.range(0)), outRate = static_cast<int>(state.range(1));
    soxr_t s = Soxr(inRate, outRate);
    const auto in = Tone(static_cast<size_t>(inRate / 50), 440, inRate);
    std::vector<float> out(static_cast<size_t>(outRate / 50 + 64));
    for (auto _ : state) {
        size_t idone = 0, odone = 0;
        soxr_process(s, in.data(), in.size(), &idone, out.data(), out.size(), &odone);
        benchmark::DoNotOptimize(out.data());
    }
    soxr_delete(s);
}

void Peers(benchmark::internal::Benchmark* b) { b->Args({48000, 16000})->Args({16000, 48000})->Args({44100, 16000}); }

// ---- quality ----

// A converter as a stream: converts in and appends to out.
using Convert = std::function<void(const std::vector<float>& in, std::vector<float>& out)>;

// Ours: the pipeline's input or output kernels alone (the model side is the
// converter's other end), portable form.
Convert Ours(int32_t rate, bool down) {
    return [rate, down](const std::vector<float>& in, std::vector<float>& out) {
        se_clear_avx2_for_test();
        const bool lng = rate == 48001;
        se_pipeline* p = se_pipeline_create(lng ? 48000 : rate, kFrame, 0, 1, 0x1u | (lng ? 0x40u : 0u));
        const int32_t m = p->count(p, kFrame);
        std::vector<float> blk(static_cast<size_t>(down ? kFrame : m));
        const size_t step = static_cast<size_t>(down ? m : kFrame);
        for (size_t b = 0; b + step <= in.size(); b += step) {
            if (down) {
                se_pipeline_input_float(p, blk.data(), in.data() + b, kFrame);
            } else {
                se_pipeline_output_float(p, blk.data(), in.data() + b, kFrame);
            }
            out.insert(out.end(), blk.begin(), blk.end());
        }
        se_pipeline_destroy(p);
    };
}

Convert Speex(int inRate, int outRate) {
    return [=](const std::vector<float>& in, std::vector<float>& out) {
        int err = 0;
        SpeexResamplerState* st = speex_resampler_init(1, inRate, outRate, 5, &err);
        std::vector<float> o(in.size() * outRate / inRate + 64);
        spx_uint32_t il = static_cast<spx_uint32_t>(in.size()), ol = static_cast<spx_uint32_t>(o.size());
        speex_resampler_process_float(st, 0, in.data(), &il, o.data(), &ol);
        out.insert(out.end(), o.begin(), o.begin() + ol);
        speex_resampler_destroy(st);
    };
}

Convert Soxr2(int inRate, int outRate) {
    return [=](const std::vector<float>& in, std::vector<float>& out) {
        soxr_t s = Soxr(inRate, outRate);
        std::vector<float> o(in.size() * outRate / inRate + 64);
        size_t idone = 0, odone = 0;
        soxr_process(s, in.data(), in.size(), &idone, o.data(), o.size(), &odone);
        out.insert(out.end(), o.begin(), o.begin() + odone);
        size_t more = 0;
        soxr_process(s, nullptr, 0, nullptr, o.data() + odone, o.size() - odone, &more);  // flush
        out.insert(out.end(), o.begin() + odone, o.begin() + odone + more);
        soxr_delete(s);
    };
}

// Args: converter (0 ours, 1 ours long bank (48 kHz only), 2 speex q5, 3 soxr hq), direction
// (0: 48 -> 16, 1: 16 -> 48, 2: 44.1 -> 16).
void BM_ModelRateHighQuality(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0)), dir = static_cast<int>(state.range(1));
    const int hi = dir == 2 ? 44100 : 48000;
    const int inRate = dir == 1 ? 16000 : hi, outRate = dir == 1 ? hi : 16000;
    const Convert conv = which == 0   ? Ours(hi, dir != 1)
                         : which == 1 ? Ours(48001, dir != 1)
                         : which == 2 ? Speex(inRate, outRate)
                                      : Soxr2(inRate, outRate);
    const size_t len = static_cast<size_t>(inRate / 50) * 15;
    double lo = 1e9, hiGain = -1e9, leak9 = -1e9, leak105 = -1e9;
    for (auto _ : state) {
        for (double hz = 100; hz <= 7000; hz += 350) {
            std::vector<float> y;
            conv(Tone(len, hz, inRate, 0.5), y);
            const size_t from = y.size() / 4, to = y.size() * 3 / 4;
            const modelrate_high::SineFit fit = modelrate_high::FitSine(y, from, to, hz, outRate);
            double e = 0;
            for (size_t i = from; i < to; ++i) e += std::pow(y[i] - fit.At(i, hz, outRate), 2);
            const double rest = std::sqrt(e / (to - from));
            const double g = 20 * std::log10(fit.Amplitude() / 0.5);
            lo = std::min(lo, g);
            hiGain = std::max(hiGain, g);
            if (dir == 1) {
                const double l = 20 * std::log10(rest * std::sqrt(2.0) / 0.5);
                leak9 = std::max(leak9, l);
                if (hz <= 5500) leak105 = std::max(leak105, l);
            }
        }
        if (dir != 1) {
            for (double hz = 9000; hz <= 23500 && hz < inRate / 2.0; hz += 250) {
                std::vector<float> y;
                conv(Tone(len, hz, inRate, 0.5), y);
                double s = 0;
                for (size_t i = y.size() / 4; i < y.size() * 3 / 4; ++i) s += double(y[i]) * y[i];
                const double l = 20 * std::log10(std::sqrt(s / (y.size() / 2)) * std::sqrt(2.0) / 0.5);
                leak9 = std::max(leak9, l);
                if (hz >= 10500) leak105 = std::max(leak105, l);
            }
        }
    }
    state.counters["ripple_dB"] = hiGain - lo;
    state.counters["leak9k_dB"] = leak9;
    state.counters["leak10k5_dB"] = leak105;
}

BENCHMARK(BM_ModelRateHighIn)->Apply(Pipelines);
BENCHMARK(BM_ModelRateHighOut)->Apply(Pipelines);
// speexdsp at these rates: BM_SpeexQ5 in ModelRateLowBench.cpp.
BENCHMARK(BM_SoxrHqHigh)->Apply(Peers);
BENCHMARK(BM_ModelRateHighQuality)
    ->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({3, 0})
    ->Args({0, 1})->Args({1, 1})->Args({2, 1})->Args({3, 1})
    ->Args({0, 2})->Args({2, 2})->Args({3, 2})  // the long bank serves 48 kHz only
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
