#pragma once
// The two classic noise suppressors the denoiser benchmarks compare with,
// each run on 10 ms blocks of `x` at `rate` through modelbench::RunFrames
// (so their rtf counters read against ours at equal audio).
//   - RunSpeexDenoise: speexdsp's preprocessor, denoiser only (16-bit PCM).
//   - RunWebrtcNs: webrtc-audio-processing's noise suppression alone
//     (moderate); it takes 8, 16, 32 and 48 kHz streams.
// Programs including this link speexdsp and webrtc-audio-processing.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <cstring>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "ModelBench.h"

namespace modelbench {

inline void RunSpeexDenoise(benchmark::State& state, const std::vector<float>& x, int rate, int block) {
    SpeexPreprocessState* st = speex_preprocess_state_init(block, rate);
    int on = 1, off = 0;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    std::vector<spx_int16_t> pcm(x.size());
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<spx_int16_t>(x[i] * 32767.0f);
    std::vector<spx_int16_t> frame(static_cast<size_t>(block));
    const size_t blocks = pcm.size() / static_cast<size_t>(block);
    RunFrames(
        state,
        [&](size_t i) {
            std::memcpy(frame.data(), pcm.data() + (i % blocks) * block, sizeof(spx_int16_t) * block);
            speex_preprocess_run(st, frame.data());
            benchmark::DoNotOptimize(frame.data());
        },
        0.010);
    speex_preprocess_state_destroy(st);
}

inline void RunWebrtcNs(benchmark::State& state, const std::vector<float>& x, int rate) {
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
    if (apm == nullptr || apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate) != 0 ||
        apm->noise_suppression()->Enable(true) != 0) {
        delete apm;
        state.SkipWithError("webrtc noise suppression unavailable");
        return;
    }
    const int n = rate / 100;
    const webrtc::StreamConfig mono(rate, 1);
    std::vector<float> out(static_cast<size_t>(n));
    const size_t blocks = x.size() / static_cast<size_t>(n);
    bool failed = false;
    RunFrames(
        state,
        [&](size_t i) {
            const float* in[1] = {x.data() + (i % blocks) * n};
            float* o[1] = {out.data()};
            failed |= apm->ProcessStream(in, mono, mono, o) != 0;
            benchmark::DoNotOptimize(out.data());
        },
        0.010);
    if (failed) state.SkipWithError("ProcessStream failed");
    delete apm;
}

}  // namespace modelbench
