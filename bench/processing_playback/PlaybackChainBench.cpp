// Cost of one 10 ms step of the playback chain at 48 kHz with the mixer,
// comfort noise, post equaliser and low-pass all running and the digital AGC
// off: BM_PlaybackChainProcess without the noise reducer (its component is
// never configured), BM_PlaybackChainNoiseReducer with it switched on as the
// playback channel does; the unused stream slots are vouched silent, as the
// channel vouches for the frames it left fresh. No peer: the figure is checked against the render
// budget (200 us per render call with four streams, all of the channel's
// work included).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "channel/AudioBusService.h"
#include "channel/AudioFrameArray.h"
#include "foundation/Varod.h"
#include "processing/PlaybackAudioProcessing.h"

namespace {

void RunChain(benchmark::State& state, bool noiseReducer) {
    const uint32_t streams = static_cast<uint32_t>(state.range(0));
    ulmarin::Varod varod(1);
    ulmarin::AudioBusService bus{nullptr, &varod};
    ulmarin::PlaybackAudioProcessing chain(48000, 480, &bus, &varod);
    chain.Init();
    chain.Share().cng_property.enable = 1;
    chain.Share().quality_model_property.sharing_mode = 2;
    varod.m_fPlaybackLowPassLevel = 0.01f;
    if (noiseReducer) {
        ulmarin::AudioAECProperty& aec = chain.Share().aec_property;
        aec.enable = 1;
        aec.nr_enable = 1;
        aec.config_changed = 1;
    }
    ulmarin::AudioFrameArray frames(20);
    ulmarin::AudioFrame out;
    std::vector<float> tone(480);
    for (uint32_t i = 0; i < 480; ++i) tone[i] = 0.2f * std::sin(2.0f * 3.14159265f * 1000.0f * i / 48000.0f);
    for (auto _ : state) {
        for (uint32_t s = 0; s < 20; ++s) {
            ulmarin::AudioFrame& f = frames.frames[s];
            f.rx_frame_kind = s < streams ? 0 : 4;
            f.rx_flag = s < streams ? 1 : 0;
            if (s < streams)
                for (uint32_t i = 0; i < 480; ++i) f.samples[i] = tone[i];
        }
        // The unused slots are fresh, as the channel says (their headers past the first one too).
        chain.SetSilentFrom(streams, streams + 1);
        benchmark::DoNotOptimize(chain.Process(&frames, &out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlaybackChainProcess(benchmark::State& state) { RunChain(state, false); }
void BM_PlaybackChainNoiseReducer(benchmark::State& state) { RunChain(state, true); }
BENCHMARK(BM_PlaybackChainProcess)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaybackChainNoiseReducer)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
