// Cost of one 10 ms capture frame through the record chain at 48 kHz with the
// gain-control library (signal analysis, analog and digital AGC) and the
// optimal-parameter search, the metrics records and the bus snapshot.
// canceller 0: no echo canceller (the stage passes the frame through); the
// figure is checked against the capture budget of the chain's own work,
// 100 us per frame: budget_ratio = ours/budget, below 1 is within it.
// canceller 1: the alpha canceller, 2: the in-house canceller of generation 2,
// on a far-end reference with its echo in the microphone frame: rt_ratio =
// time per frame / 10 ms of audio, below 1 is faster than real time. No peer
// runs these components (tools/aec_eval compares the cancellers themselves).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/UnLockBigBuffer.h"
#include "channel/VarodAccess.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/Varod.h"
#include "processing/RecordAudioProcessing.h"

namespace {

class NullMetricsSink : public IQixAudioMetricsDataSink {
public:
    int OnMetricsDataChanged(QIXAEMetricsType, const void* data, const int& size) override {
        benchmark::DoNotOptimize(data);
        benchmark::DoNotOptimize(size);
        return 0;
    }
};

// range(0): 0 old analog AGC, 1 new dB analog AGC; range(1): 1 with the bus;
// range(2): canceller 0 none, 1 alpha, 2 in-house generation 2.
void BM_RecordChainProcess(benchmark::State& state) {
    const bool newAgc = state.range(0) != 0;
    const bool withBus = state.range(1) != 0;
    const int64_t canceller = state.range(2);
    ulmarin::Varod varod(1);
    ulmarin::AudioBusNotifier notifier(&varod);
    notifier.Initialize(20);
    ulmarin::AudioBusService bus{withBus ? &notifier : nullptr, &varod};
    NullMetricsSink sink;
    ulmarin::RecordAudioProcessing chain(48000, 480, &bus, &varod);
    if (canceller == 0) chain.SetEchoCancellerFactory(ulmarin::NoEchoCancellerFactory());
    chain.SetAudioMetricsDataSinkInst(&sink);
    chain.Init();
    if (withBus) notifier.InitRecordChannel(ulmarin::AudioBusBlockSize(chain.Share()));
    ulmarin::AudioDataShare& s = chain.Share();
    s.varod = &varod;
    s.aagc_property.enable = 1;
    s.dagc_property.enable = 1;
    s.dagc_property.new_agc_enable = newAgc ? 1 : 0;
    varod.m_uMicVolume = 30000u;
    varod.m_fMicVolumeDB = -20.0f;
    const float range[4] = {-40.0f, 0.0f, 10.0f, 1.0f};
    ulmarin::VarodSetMicVolumeRangeDB(varod, range);
    if (canceller != 0) {
        s.aec_property.enable = 1;
        s.aec_property.aec_type = AUDIO_AEC_TYPE_ALPHA;
        s.aec_property.stereo_aec_enable = canceller == 2 ? 1 : 0;
        s.aec_property.joint_nlp_enable = canceller == 2 ? 1 : 0;
        s.aec_property.config_changed = 1;
    }
    std::vector<float> tone(480);
    for (uint32_t i = 0; i < 480; ++i) tone[i] = 0.2f * std::sin(2.0f * 3.14159265f * 500.0f * i / 48000.0f);
    // The far end: a second tone; its echo 6 dB down in the microphone.
    std::vector<float> far(480), mic(480);
    for (uint32_t i = 0; i < 480; ++i) {
        far[i] = 0.1f * std::sin(2.0f * 3.14159265f * 700.0f * i / 48000.0f);
        mic[i] = canceller != 0 ? 0.5f * far[(i + 470) % 480] : tone[i];
    }
    ulmarin::AudioFrame nearF;
    ulmarin::AudioFrame farF;
    ulmarin::UpdateFrame(farF, 0, 0, canceller != 0 ? far.data() : nullptr, 480, 48000, 0, 0, 1, -1);
    for (auto _ : state) {
        ulmarin::UpdateFrame(nearF, 0, 0, mic.data(), 480, 48000, 0, 0, 1, -1);
        benchmark::DoNotOptimize(chain.Process(&nearF, &farF));
        benchmark::ClobberMemory();
    }
    const double period = canceller == 0 ? 100e-6 : 10e-3;
    state.counters[canceller == 0 ? "budget_ratio" : "rt_ratio"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * period, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    chain.UnInit();
    notifier.ShutDown();
}
BENCHMARK(BM_RecordChainProcess)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 1})
    ->Args({1, 0, 2})
    ->ArgNames({"new_agc", "bus", "canceller"});

}  // namespace
