// Cost of one 10 ms capture frame through the record chain at 48 kHz with the
// gain-control library (signal analysis, analog and digital AGC) and the
// optimal-parameter search, the metrics records and the bus snapshot; no
// echo-canceller component is linked into the engine, so the canceller stage
// passes the frame through. No peer: the figure is checked against the
// capture budget of the chain's own work, 100 us per frame. The counter
// budget_ratio is ours/budget (time per frame / 100 us): below 1 is within
// the budget.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/UnLockBigBuffer.h"
#include "channel/VarodAccess.h"
#include "engine/IQixAudioMetricsDataSink.h"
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

// range(0): 0 old analog AGC, 1 new dB analog AGC; range(1): 1 with the bus.
void BM_RecordChainProcess(benchmark::State& state) {
    const bool newAgc = state.range(0) != 0;
    const bool withBus = state.range(1) != 0;
    ulmarin::Varod varod(1);
    ulmarin::AudioBusNotifier notifier(&varod);
    notifier.Initialize(20);
    ulmarin::AudioBusService bus{withBus ? &notifier : nullptr, &varod};
    NullMetricsSink sink;
    ulmarin::RecordAudioProcessing chain(48000, 480, &bus, &varod);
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
    std::vector<float> tone(480);
    for (uint32_t i = 0; i < 480; ++i) tone[i] = 0.2f * std::sin(2.0f * 3.14159265f * 500.0f * i / 48000.0f);
    ulmarin::AudioFrame nearF;
    ulmarin::AudioFrame farF;
    ulmarin::UpdateFrame(farF, 0, 0, nullptr, 480, 48000, 0, 0, 1, -1);
    for (auto _ : state) {
        ulmarin::UpdateFrame(nearF, 0, 0, tone.data(), 480, 48000, 0, 0, 1, -1);
        benchmark::DoNotOptimize(chain.Process(&nearF, &farF));
        benchmark::ClobberMemory();
    }
    state.counters["budget_ratio"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 100e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    chain.UnInit();
    notifier.ShutDown();
}
BENCHMARK(BM_RecordChainProcess)->Args({0, 0})->Args({1, 0})->Args({1, 1})->ArgNames({"new_agc", "bus"});

}  // namespace
