// OnData per 10 ms device callback with two no-op receivers and no metrics
// sink: the engine's own data-path cost. No peer implementation to compare
// with; the figure is an absolute ns per callback.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "capture/CapturePlatformFactory.h"
#include "capture/QixAeAudioCapture.h"
#include "channel/ICaptureReceiver.h"
#include "foundation/Varod.h"
#include "support/FixedCapturePlatform.h"

namespace {

class NoOpReceiver final : public ICaptureReceiver {
public:
    int OnCaptureData(CQixAeMediaBlock*) override { return 0; }
    int OnCaptureData(short* pcm, int samples, unsigned) override {
        benchmark::DoNotOptimize(pcm);
        benchmark::DoNotOptimize(samples);
        return 0;
    }
    void OnCaptureRestarted() override {}
    bool GetLastAecFlag() override { return false; }
    float GetLastVadAverage() override { return 0; }
};

// Carries the benchmark's argument to FixedHook::Create, whose signature has no room for it. It
// must be set before the engine asks the hook for a platform, so BM_OnData assigns it first.
uint16_t g_channels = 1;

class FixedHook : public IQixHookAudioCapturePlatformInterface {
public:
    // The platform is allocated here and freed in Destroy. The 32-bit sample size matches the
    // float buffers that BM_OnData feeds in.
    int32_t Create(IQixAeAudioCapturePlatform** out, long, ulmarin::Varod*) override {
        *out = new qix_test::FixedCapturePlatform(MakeQixWaveFormat(48000, g_channels, 32));
        return 0;
    }
    int32_t Destroy(IQixAeAudioCapturePlatform* p, long) override {
        delete p;
        return 0;
    }
};

void BM_OnData(benchmark::State& state) {
    g_channels = static_cast<uint16_t>(state.range(0));
    // The hook is global state that outlives this call, so the earlier one is kept and put back at
    // the end.
    auto previous = setInjectHook([](IQixHookAudioCapturePlatformInterface*& h) {
        h = new FixedHook();
        return 0;
    });
    ulmarin::Varod varod(1u);
    ulmarin::CQixAeAudioCapture cap(&varod);
    cap.Init();
    cap.InitParam();
    NoOpReceiver a, b;
    cap.AddCaptureReceiver(&a);
    cap.AddCaptureReceiver(&b);
    cap.Open(ulmarin::kAudioDeviceOpenEngine);
    // 10 ms at 48 kHz is 480 samples per channel: stereo gives n = 960 floats, passed to OnData as
    // 3840 bytes.
    const size_t n = 480u * g_channels;
    std::vector<float> source(n), work(n);
    // A repeating ramp from -0.5 up to about 0.49, so the input is neither silent nor beyond full
    // scale.
    for (size_t i = 0; i < n; ++i) source[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
    for (auto _ : state) {
        work = source;  // the engine works in place
        cap.OnData(reinterpret_cast<unsigned char*>(work.data()), static_cast<int>(n * 4));
    }
    cap.Close(ulmarin::kAudioDeviceCloseForce);
    cap.UnInit();
    setInjectHook(previous);
}
BENCHMARK(BM_OnData)->Arg(1)->Arg(2);

}  // namespace
