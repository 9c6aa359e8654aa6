// OnPlaybackData per render call with no-op stream sources: the channel's own
// overhead (gathering, chain, routing, reference save, adapter) without codecs.
#include <benchmark/benchmark.h>

#include <memory>

#include "channel/AudioPlaybackChannelImpl.h"
#include "processing/AECReferencBuf.h"

namespace {

class NoOpSource : public ulmarin::ICodecPlaybackSource {
public:
    int GetStatus() override { return 1; }
    int PrepareRawData(unsigned) override { return 0; }
    // Sets only the frame's shape and leaves its samples untouched, so no signal generation enters
    // the timing. The rate and mono layout match what the benchmark requests from the channel.
    int GetRawData(ulmarin::AudioFrame* f, unsigned samples) override {
        f->samples_per_channel = samples;
        f->sample_rate = 48000;
        f->channels = 1;
        return 0;
    }
    uint32_t GetAudioCsi() override { return 1; }
    bool HaveAudioSlidePacketsInLast5s() override { return true; }
    void GetPlaybackChannelMetricsElements(ulmarin::tagAudioFrameMetrics&) override {}
    void ClearPlaybackChannelMetricsElements() override {}
    int SetJitterBufferDelay(int, int) override { return 0; }
    int SetJitterBufferFeatureToggle(int, bool) override { return 0; }
    void SetStereoDecodeEnabled(bool) override {}
    void EnableStereoTSM(bool) override {}
    void EnableRxCallBNR(bool) override {}
    void EnableMeasureSNR(bool) override {}
    void EnableLatestBNRVersion(bool) override {}
    void SetRxCapabilityBNR(bool) override {}
    void SetRxCapabilityBWE(bool) override {}
    void EnableRxSpeechEnhancements(bool) override {}
    bool IsSupportAVX2() override { return true; }
    int NotifyFirstSpeech(int) override { return 0; }
};

void BM_OnPlaybackData(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    ulmarin::AudioPlaybackChannelImpl ch(48000, nullptr, nullptr);
    // Installed before any stream is created, so that the streams created below get no-op sources.
    // The format, flag and id passed in are ignored, which is why the zeroed format f is enough.
    ch.SetCodecPlaybackSourceFactory(
        [](int, const QixWaveFormat&, bool, uint32_t) -> ulmarin::ICodecPlaybackSource* { return new NoOpSource; });
    ch.Init();
    ulmarin::AECReferencBuf ref(15, 480);
    ref.Init();
    ref.Start();
    ch.SetAECReferenceBuffer(&ref);
    QixWaveFormat f{};
    for (int i = 0; i < streams; ++i) ch.CreatQixAePlaybackChannel(i, f, false);
    ch.Start();
    // One 10 ms mono frame at 48 kHz, the same 480 samples and one channel named in each
    // OnPlaybackData call; a larger request needs a larger array.
    short out[480];
    short channels = 0;
    // Ten untimed calls keep first-call work out of the measurement.
    for (int i = 0; i < 10; ++i) ch.OnPlaybackData(out, 480, 48000, 1, &channels);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ch.OnPlaybackData(out, 480, 48000, 1, &channels));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(streams) + " streams");
}
// The row with 0 streams gives the fixed cost of a render call. Subtracting it from another row
// and dividing by the stream count gives the average cost per stream, for example (t20 - t0) / 20.
BENCHMARK(BM_OnPlaybackData)->Arg(0)->Arg(1)->Arg(4)->Arg(20);

}  // namespace
