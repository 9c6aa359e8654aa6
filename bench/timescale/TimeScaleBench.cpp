// Time per second of audio at tempo 0.8 and 1.2: the stereo tempo change and
// the mono speed changer against SoundTouch with the same sequence, seek
// window and overlap (20, 15, 10 ms). Each iteration processes one second in
// 10 ms blocks, so the reported time is the cost of one second of audio; the
// "out_in_length" counter is output length over input length (ideal 1 / tempo).
// The mono changer also runs at 1.0, the plain copy the render road mostly sees.
#include <benchmark/benchmark.h>

#include <SoundTouch.h>

#include <cmath>
#include <vector>

#include "jitterbuffer/timescale/SpeedM.h"
#include "jitterbuffer/timescale/StereoSpeedM.h"

namespace {

constexpr int kRate = 48000;
constexpr int kPiece = kRate / 100;

// A voiced-like test signal: a 140 Hz harmonic series with a slow vibrato,
// so the lag searches have real work to do.
std::vector<short> Signal(int frames, int channels) {
    std::vector<short> v(static_cast<size_t>(frames) * channels);
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double f0 = 140.0 * (1.0 + 0.03 * std::sin(2 * M_PI * 3.0 * i / kRate));
        phase += 2 * M_PI * f0 / kRate;
        double x = 0.0;
        for (int h = 1; h <= 8; ++h) x += std::sin(h * phase) / h;
        for (int c = 0; c < channels; ++c) {
            v[static_cast<size_t>(i) * channels + c] = static_cast<short>(6000.0 * x * (c ? 0.8 : 1.0));
        }
    }
    return v;
}

void BM_StereoTSM(benchmark::State& state) {
    const float tempo = static_cast<float>(state.range(0)) / 10.0f;
    const int ch = static_cast<int>(state.range(1));
    const std::vector<short> in = Signal(kRate, ch);
    std::vector<short> out(static_cast<size_t>(kRate) * ch);
    StereoSpeedM* s = CreateStereoSpeedMInst(kRate);
    double produced = 0, consumed = 0;
    for (auto _ : state) {
        for (int p = 0; p < 100; ++p) {
            s->Process(const_cast<short*>(in.data()) + static_cast<size_t>(p) * kPiece * ch, kPiece, ch, tempo);
            int n;
            while ((n = s->GetSamples(out.data(), kPiece)) > 0) produced += n;
        }
        consumed += kRate;
        benchmark::DoNotOptimize(out.data());
    }
    DeleteStereoSpeedMInst(s);
    state.counters["out_in_length"] = produced / consumed;
}

void BM_SpeedM(benchmark::State& state) {
    const float tempo = static_cast<float>(state.range(0)) / 10.0f;
    const std::vector<short> in = Signal(kRate, 1);
    std::vector<short> out(kRate);
    ISpeedM* s = CreateISpeedMInst(kRate);
    double produced = 0, consumed = 0;
    for (auto _ : state) {
        for (int p = 0; p < 100; ++p) {
            s->Process(const_cast<short*>(in.data()) + p * kPiece, kPiece, tempo, 1);
            int n;
            while ((n = s->GetData(out.data(), 10)) > 0) produced += n;
        }
        consumed += kRate;
        benchmark::DoNotOptimize(out.data());
    }
    DeleteISpeedMInst(s);
    state.counters["out_in_length"] = produced / consumed;
}

void BM_SoundTouch(benchmark::State& state) {
    const double tempo = static_cast<double>(state.range(0)) / 10.0;
    const int ch = static_cast<int>(state.range(1));
    const std::vector<short> in16 = Signal(kRate, ch);
    std::vector<float> in(in16.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = in16[i] / 32768.0f;
    std::vector<float> out(static_cast<size_t>(kRate) * ch);
    soundtouch::SoundTouch st;
    st.setSampleRate(kRate);
    st.setChannels(static_cast<unsigned>(ch));
    st.setTempo(tempo);
    st.setSetting(SETTING_SEQUENCE_MS, 20);
    st.setSetting(SETTING_SEEKWINDOW_MS, 15);
    st.setSetting(SETTING_OVERLAP_MS, 10);
    st.setSetting(SETTING_USE_QUICKSEEK, static_cast<int>(state.range(2)));
    double produced = 0, consumed = 0;
    for (auto _ : state) {
        for (int p = 0; p < 100; ++p) {
            st.putSamples(in.data() + static_cast<size_t>(p) * kPiece * ch, kPiece);
            unsigned n;
            while ((n = st.receiveSamples(out.data(), kPiece)) > 0) produced += n;
        }
        consumed += kRate;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["out_in_length"] = produced / consumed;
}

}  // namespace

// Arguments: tempo x 10, channels.
BENCHMARK(BM_StereoTSM)->Args({8, 2})->Args({12, 2})->Args({8, 1})->Args({12, 1})->Unit(benchmark::kMillisecond);
// SoundTouch: tempo x 10, channels, quick seek off/on.
BENCHMARK(BM_SoundTouch)
    ->Args({8, 2, 0})->Args({12, 2, 0})->Args({8, 1, 0})->Args({12, 1, 0})
    ->Args({8, 2, 1})->Args({12, 2, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeedM)->Arg(8)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
