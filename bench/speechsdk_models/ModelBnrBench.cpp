// The noise-removal wrapper on 16 kHz tone bursts over noise, beside
// two classic noise suppressors on the same input.
//   - BM_Bnr/avx2:0|1/split:0: one 20 ms frame per iteration (mode 3);
//     split:1 is the session's 10 ms mode, one call (mode 1 or 2) per
//     iteration, so the real-time factor is per 10 ms of audio.
//   - BM_SpeexDenoise: speexdsp's preprocessor, denoiser only, 10 ms frames.
//   - BM_WebrtcNs: webrtc-audio-processing's noise suppression alone
//     (moderate), 10 ms frames.
// Every case reports rtf_p50 / rtf_p99 (time / audio duration), so the
// ratio to read is ours/peer = rtf(BM_Bnr) / rtf(peer) at equal audio:
// below 1 is faster. A neural wrapper is expected well above 1.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "ModelBench.h"
#include "PeerDenoisers.h"
#include "speechsdk/models/bnr/bnr.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/TestSignals.h"

namespace {

constexpr int kFrame = 320;
constexpr int kHalf = 160;
constexpr int kFrames = 250;  // 5 s, cycled

// Two tones switched on and off every 0.3 s over noise, about -15 dB while on.
const std::vector<float>& Input() {
    static const std::vector<float> x = [] {
        std::vector<float> v(static_cast<size_t>(kFrames) * kFrame);
        qix_test::ToneGenerator low(310.0, 16000.0, 0.25), high(1270.0, 16000.0, 0.12);
        std::mt19937 g(11);
        std::normal_distribution<double> noise(0.0, 0.03);
        for (size_t i = 0; i < v.size(); ++i) {
            const bool on = (i / 4800) % 2 == 0;
            const double tones = low.Next() + high.Next();
            v[i] = static_cast<float>((on ? tones : 0.0) + noise(g));
        }
        return v;
    }();
    return x;
}

const float kVad[5] = {0.9f, 0.8f, 0.9f, 0.7f, 0.95f};

// Args: avx2 (0 portable, 1 AVX2+FMA), split (0: mode 3 per 20 ms, 1: the
// 10 ms mode).
void BM_Bnr(benchmark::State& state) {
    const bool avx2 = state.range(0) == 1, split = state.range(1) == 1;
    if (avx2) {
        se_set_avx2(1);
        if (se_use_avx2() == 0) {
            state.SkipWithError("no AVX2+FMA here");
            return;
        }
    } else {
        se_clear_avx2_for_test();
    }
    bnr_model* b = bnr_create(kNnModelEnergies, kVad, 0);
    if (b == nullptr) {
        state.SkipWithError("bnr_create failed");
        return;
    }
    const std::vector<float>& x = Input();
    std::vector<float> buf(kFrame);
    modelbench::RunFrames(
        state,
        [&](size_t i) {
            const size_t f = split ? i / 2 : i;
            const float* in = x.data() + (f % kFrames) * kFrame;
            if (!split) {
                std::memcpy(buf.data(), in, sizeof(float) * kFrame);
                b->base.process(&b->base, buf.data(), buf.data(), 3);
            } else if (i % 2 == 0) {
                std::memcpy(buf.data(), in, sizeof(float) * kFrame);
                b->base.process(&b->base, buf.data(), buf.data(), 1);
            } else {
                b->base.process(&b->base, buf.data(), buf.data(), 2);
            }
            benchmark::DoNotOptimize(buf.data());
        },
        split ? 0.010 : modelbench::kFrameSeconds);
    bnr_destroy(&b->base);
    se_set_avx2(1);
}
BENCHMARK(BM_Bnr)->ArgNames({"avx2", "split"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

void BM_SpeexDenoise(benchmark::State& state) { modelbench::RunSpeexDenoise(state, Input(), 16000, kHalf); }
BENCHMARK(BM_SpeexDenoise);

void BM_WebrtcNs(benchmark::State& state) { modelbench::RunWebrtcNs(state, Input(), 16000); }
BENCHMARK(BM_WebrtcNs);

}  // namespace
