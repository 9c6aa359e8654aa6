// The denoise session per 10 ms block (what the send channel pays), ours/peer
// time against speexdsp's preprocess denoiser and webrtc-audio-processing's
// noise suppression at the same rate (below 1: ours is faster).
//
//   - BM_SessionBlock/rate/mode/network/avx2/xfade: one 10 ms float block
//     through Tessarine_Process_Block_FP; network 1 the 200-size, 2 the
//     1300-size; xfade 1 requests the other network every 64 blocks, so
//     nearly every block runs inside a 30-frame cross-fade. Counters rtf_p50
//     and rtf_p99 are time / 10 ms (percent of one core x 0.01).
//   - BM_SessionAuto: the send road's word (0x834 | 0x40) at 48 kHz with the
//     load rule on the real clock; counter `network` is the one it ended on,
//     `load` its last estimate.
//   - BM_SessionCreate: Tessarine_Initialize + Tessarine_Destroy at 48 kHz,
//     counter `bytes` the heap a live session holds (mallinfo2 delta).
//   - BM_Speex / BM_Webrtc: the peers on the same input, 10 ms frames.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../speechsdk_models/ModelBench.h"
#include "../speechsdk_models/PeerDenoisers.h"
#include "speechsdk/runtime/Tessarine.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_session.h"

namespace {

int Block10(int rate) { return rate == 44100 ? 441 : rate / 100; }

// Two seconds of speech-band tones in noise at the rate.
const std::vector<float>& Input(int rate) {
    static std::vector<float> in[3];
    const int k = rate == 16000 ? 0 : rate == 44100 ? 1 : 2;
    if (in[k].empty()) {
        std::mt19937 gen(3);
        std::normal_distribution<float> n(0.0f, 0.02f);
        in[k].resize(static_cast<size_t>(rate) * 2);
        for (size_t i = 0; i < in[k].size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            in[k][i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t))) +
                       n(gen);
        }
    }
    return in[k];
}

void SetForm(bool avx2) {
    se_clear_avx2_for_test();
    if (avx2) se_set_avx2(1);
}

void BM_SessionBlock(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const uint32_t mode = static_cast<uint32_t>(state.range(1));
    const int network = static_cast<int>(state.range(2));
    const bool avx2 = state.range(3) != 0;
    const bool xfade = state.range(4) != 0;
    SetForm(avx2);
    if (avx2 && se_use_avx2() == 0) {
        state.SkipWithError("no AVX2+FMA on this machine");
        return;
    }
    // Both networks, caller's VAD, 10 ms; bit 15 asks for the portable form.
    se_session* s = Tessarine_Initialize(rate, 0x0813 | (avx2 ? 0u : kSeFeatPortable), mode);
    if (s == nullptr) {
        state.SkipWithError("session not available (networks of this mode not compiled in)");
        return;
    }
    const int n = Block10(rate);
    const std::vector<float>& x = Input(rate);
    const size_t blocks = x.size() / static_cast<size_t>(n);
    std::vector<float> out(static_cast<size_t>(n));
    const float vad[5] = {1, 1, 1, 1, 1};
    Tessarine_SelectQuality(s, network);
    // Past the cross-fade to network 2 (30 frames, 60 blocks).
    const int warm = network == 2 ? 62 : 2;
    for (int i = 0; i < warm; ++i) Tessarine_Process_Block_FP_Vad(s, x.data() + (i % blocks) * n, out.data(), vad);
    int want = network;
    modelbench::RunFrames(
        state,
        [&](size_t i) {
            if (xfade && i % 64 == 0) {
                want = 3 - want;
                Tessarine_SelectQuality(s, want);
            }
            Tessarine_Process_Block_FP_Vad(s, x.data() + (i % blocks) * n, out.data(), vad);
            benchmark::DoNotOptimize(out.data());
        },
        0.010);
    Tessarine_Destroy(s);
    se_set_avx2(1);
}
BENCHMARK(BM_SessionBlock)
    ->ArgNames({"rate", "mode", "net", "avx2", "xfade"})
    ->ArgsProduct({{16000, 44100, 48000}, {0, 1, 2}, {1, 2}, {0, 1}, {0}})
    ->Args({48000, 0, 1, 0, 1})
    ->Args({48000, 0, 1, 1, 1});

void BM_SessionAuto(benchmark::State& state) {
    SetForm(state.range(0) != 0);
    se_session* s = Tessarine_Initialize(48000, 0x834 | 0x40 | (state.range(0) != 0 ? 0 : 0x8000), 0);
    if (s == nullptr) {
        state.SkipWithError("session not available");
        return;
    }
    const std::vector<float>& x = Input(48000);
    const size_t blocks = x.size() / 480;
    std::vector<float> out(480);
    modelbench::RunFrames(
        state,
        [&](size_t i) {
            Tessarine_Process_Block_FP(s, x.data() + (i % blocks) * 480, out.data());
            benchmark::DoNotOptimize(out.data());
        },
        0.010);
    state.counters["network"] = Tessarine_Current_Network(s);
    state.counters["load"] = s->load;
    Tessarine_Destroy(s);
    se_set_avx2(1);
}
// Run with --benchmark_min_time=3 or more: the load rule decides once per second.
BENCHMARK(BM_SessionAuto)->ArgNames({"avx2"})->Arg(0)->Arg(1);

void BM_SessionCreate(benchmark::State& state) {
    const uint32_t features = static_cast<uint32_t>(state.range(0));
    double bytes = 0.0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        se_session* s = Tessarine_Initialize(48000, features, 0);
        bytes = static_cast<double>(mallinfo2().uordblks - before);
        benchmark::DoNotOptimize(s);
        Tessarine_Destroy(s);
    }
    state.counters["bytes"] = bytes;
}
BENCHMARK(BM_SessionCreate)->ArgNames({"features"})->Arg(0x8801)->Arg(0x8803)->Unit(benchmark::kMillisecond);

void BM_Speex(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    modelbench::RunSpeexDenoise(state, Input(rate), rate, Block10(rate));
}
BENCHMARK(BM_Speex)->ArgNames({"rate"})->Arg(16000)->Arg(44100)->Arg(48000);

void BM_Webrtc(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    modelbench::RunWebrtcNs(state, Input(rate), rate);
}
// webrtc's audio processing takes 8, 16, 32 and 48 kHz streams.
BENCHMARK(BM_Webrtc)->ArgNames({"rate"})->Arg(16000)->Arg(48000);

}  // namespace
