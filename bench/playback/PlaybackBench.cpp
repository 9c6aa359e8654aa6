// Cost of one 10 ms playback callback at 48 kHz stereo with a receiver that
// renders a tone into both planes. No peer implementation is compared.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "coreaudio/SimHal.h"
#include "foundation/Varod.h"
#include "playback/QixAeAudioPlayback.h"

namespace {

struct ToneReceiver : IPlaybackReceiver {
    double phase = 0;
    int OnPlaybackData(CQixAeMediaBlock*) override { return 0; }
    int OnPlaybackData(short*, int, unsigned) override { return 0; }
    int OnPlaybackData(short* out, int samples, unsigned rate, unsigned short channels, short* outCh) override {
        // The phase advance per sample: at 48000 Hz the 1000 Hz tone takes about 0.131 rad, so 48
        // samples make one cycle. The phase carries over between calls, which keeps the tone
        // continuous across callbacks.
        const double step = 2 * M_PI * 1000.0 / rate;
        for (int i = 0; i < samples; ++i) {
            const short v = static_cast<short>(8000 * std::sin(phase));
            phase += step;
            out[i] = v;
            // Planar layout, not interleaved: the second plane starts right after the first, so
            // out must hold 2 * samples shorts. With 480 samples the planes are out[0..479] and
            // out[480..959].
            if (channels >= 2) out[samples + i] = v;
        }
        if (outCh != nullptr) *outCh = static_cast<short>(channels >= 2 ? 2 : 1);
        return samples;
    }
    int ReceiverSlot3() override { return 0; }
    int SetRingtoneDataProvider(IPlaybackProviderInterface*) override { return 0; }
};

struct NullMetrics : IQixAudioMetricsDataSink {
    int OnMetricsDataChanged(QIXAEMetricsType, const void*, const int&) override { return 0; }
};

// pb is given raw pointers to varod, metrics and receiver. They are declared before it, so they
// outlive it on destruction.
struct Rig {
    ulmarin::Varod varod{1};
    NullMetrics metrics;
    ToneReceiver receiver;
    std::unique_ptr<ulmarin::CQixAeAudioPlayback> pb;
    AudioDeviceID dev = 0;
    Rig() {
        qixsim::Reset();
        // The default clock mode is chosen before AddDevice, so it is already in place when the
        // device is created.
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
        qixsim::DeviceConfig cfg = qixsim::OutputDeviceConfig("bench", 2, 48000);
        cfg.uid = "bench";
        dev = qixsim::AddDevice(cfg);
        qixsim::SetOutputSink(dev, qixsim::MakeNullSink());
        pb.reset(new ulmarin::CQixAeAudioPlayback(&varod));
        pb->Init();
        pb->SetMetricsSink(&metrics);
        QixAEdeviceID id;
        id.flow = 1;
        id.dwWaveID = dev;
        std::strcpy(id.sCoreID, "bench");
        // Length of "bench" without the terminating zero.
        id.nCoreIDLen = 5;
        QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
        pb->SetDevice(&id, &f);
        pb->AddPlaybackReceiver(&receiver);
        pb->Open(ulmarin::kAudioDeviceOpenEngine);
    }
    ~Rig() {
        // The playback is shut down and deleted while its simulated device still exists; the
        // simulator is reset last.
        pb->UnInit();
        pb.reset();
        qixsim::Reset();
    }
};

void BM_EngineFill10ms(benchmark::State& state) {
    Rig rig;
    // 10 ms at 48 kHz is 480 frames; times 2 channels that is 960 shorts, the 1920 bytes passed
    // below.
    std::vector<short> buf(960);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.pb->OnNeedData(reinterpret_cast<unsigned char*>(buf.data()), 1920, false));
    }
}
BENCHMARK(BM_EngineFill10ms);

void BM_SimulatedOutputCycle10ms(benchmark::State& state) {
    Rig rig;
    // Drives playback through the simulated device rather than calling OnNeedData directly, so the
    // simulator's own work is timed too.
    for (auto _ : state) benchmark::DoNotOptimize(qixsim::StepDevice(rig.dev, 1));
}
BENCHMARK(BM_SimulatedOutputCycle10ms);

}  // namespace
