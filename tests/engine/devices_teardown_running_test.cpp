// Tear-down while a device keeps calling: in asynchronous mode the device
// engines' stops are only queued on their control threads when the engine
// takes its pipeline down, so the tear-down must stop every device engine
// (waiting for a running callback) before it frees what the callbacks reach.
// Run under ASan or TSan: a callback into a freed bus or chain is reported.
#include <chrono>
#include <cstring>
#include <thread>

#include "channel/IPlaybackProviderInterface.h"
#include "devices_fixture.h"

namespace devtest {
namespace {

class TeardownRunningTest : public DeviceEngineTest {
protected:
    bool AsyncMode() const override { return true; }
};

// A ringtone provider: the playback channel asks it for a frame in the middle
// of its render callback (after that callback's chain work for the frame,
// before the next frame's). Once armed, the first call of a device cycle
// holds until the engine has freed its bus (at most 300 ms), so the rest of
// that callback runs after the tear-down went as far as it goes while the
// render stop is still pending.
class HoldingProvider : public DeviceHandler, public IPlaybackProviderInterface {
public:
    explicit HoldingProvider(CQixAudioEngineImpl* e) : engine(e) {}
    int ProvideData(unsigned char*& data, unsigned& bytes, QixWaveFormat&) override {
        std::memset(data, 0, bytes);
        calls.fetch_add(1);
        if (!armed.load() || !cycleStart.exchange(false) || held.exchange(true)) return 1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (__atomic_load_n(&engine->m_pAudioBusService, __ATOMIC_ACQUIRE) != nullptr &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return 1;
    }
    CQixAudioEngineImpl* engine;
    std::atomic<int> calls{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> cycleStart{false};  // set by the stepper before each speaker cycle
    std::atomic<bool> held{false};
};

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

TEST_F(TeardownRunningTest, RenderCallbackInProgressDuringTerminateReachesNoFreedPipeline) {
    // A speaker of 4096-frame cycles (several 10 ms frames a callback),
    // stepped back to back from its own thread, the microphone beside it.
    qixsim::DeviceConfig cfg = qixsim::OutputDeviceConfig("Large Buffer Speaker");
    cfg.uid = "sim-spk-large";
    cfg.bufferFrameSize = 4096;
    const AudioDeviceID speaker = qixsim::AddDevice(cfg);
    qixsim::FlushNotifications();
    Flush();
    ASSERT_TRUE(engine->IsAsyncMode());
    QixAEdeviceID record = DeviceRecord("sim-spk-large", false);
    ASSERT_EQ(engine->SetPlaybackDevice(&record), 0);
    // A receive stream, so the playback chain renders frames (concealment).
    const int stream = engine->CreatePlaybackChannel();
    ASSERT_GE(stream, 0);
    ASSERT_EQ(engine->StartPlayback(stream), 0);
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    ASSERT_TRUE(WaitFor([&] { return qixsim::DeviceRunning(m_mic) && qixsim::DeviceRunning(speaker); }));
    StartRecordChannel();
    HoldingProvider provider(engine);
    ASSERT_EQ(engine->Open(&record, nullptr, &provider), 0);

    std::atomic<bool> stop{false};
    std::thread stepper([&] {
        while (!stop.load()) {
            qixsim::StepDevice(m_mic, 1);
            provider.cycleStart.store(true);
            qixsim::StepDevice(speaker, 1);
        }
    });
    const bool ran = WaitFor([&] { return provider.calls.load() >= 20; });
    provider.armed.store(true);
    const bool held = ran && WaitFor([&] { return provider.held.load(); });
    m_enumerator->Release();
    m_enumerator = nullptr;
    const int result = engine->Terminate();
    stop.store(true);
    stepper.join();
    ASSERT_TRUE(ran) << "the playback channel never asked the provider";
    EXPECT_TRUE(held);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(qixsim::DeviceRunning(m_mic));
    EXPECT_FALSE(qixsim::DeviceRunning(speaker));
}

}  // namespace
}  // namespace devtest
