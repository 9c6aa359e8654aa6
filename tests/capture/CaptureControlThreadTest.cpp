// The capture engine's control thread "a-cap-ctrl" beside a running device:
// once a stop has run, or UnInit has returned, no receiver is called again,
// even while another thread keeps driving the device; and start, stop and
// restart on the control thread beside a device on its own real-time clock
// (a case for the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "capture/QixAeAudioCapture.h"
#include "channel/ICaptureReceiver.h"
#include "coreaudio/SimHal.h"
#include "device/SimDeviceStepper.h"
#include "foundation/Varod.h"
#include "vintrel/Vintrel.h"

using ulmarin::CQixAeAudioCapture;

namespace {

class CountingReceiver final : public ICaptureReceiver {
public:
    int OnCaptureData(CQixAeMediaBlock*) override { return 0; }
    int OnCaptureData(short*, int, unsigned) override {
        calls.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    void OnCaptureRestarted() override {}
    bool GetLastAecFlag() override { return false; }
    float GetLastVadAverage() override { return 0; }
    std::atomic<int> calls{0};
};

class CaptureControlThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        qixsim::Reset();
        qixsim::vintrel::SetMicrophoneAccess(true);
    }
    void TearDown() override {
        if (cap) {
            cap->Close(ulmarin::kAudioDeviceCloseForce);
            cap->UnInit();
            cap.reset();
        }
        qixsim::Reset();
    }
    AudioDeviceID AddMic(qixsim::ClockMode mode) {
        qixsim::SetDefaultClockMode(mode);
        qixsim::DeviceConfig cfg = qixsim::InputDeviceConfig("Desk Mic", 1, 48000);
        cfg.uid = "ctrl-mic";
        cfg.bufferFrameSize = 480;
        return qixsim::AddDevice(cfg);
    }
    void MakeEngine(AudioDeviceID dev, int asyncMode) {
        varod = std::make_unique<ulmarin::Varod>(6u);
        varod->m_nAsyncMode = asyncMode;
        cap = std::make_unique<CQixAeAudioCapture>(varod.get());
        ASSERT_EQ(cap->Init(), 0);
        QixAEdeviceID id;
        id.dwWaveID = dev;
        std::strcpy(id.sCoreID, "ctrl-mic");
        id.nCoreIDLen = static_cast<uint32_t>(std::strlen(id.sCoreID));
        QixWaveFormat wish = MakeQixWaveFormat(48000, 1, 32);
        ASSERT_EQ(cap->SetDevice(&id, &wish), 0);
        ASSERT_EQ(cap->AddCaptureReceiver(&receiver), 0);
        platform = cap->PlatformInUse();
    }
    // Everything posted to "a-cap-ctrl" before has run once this returns
    // (handing over the platform in use is sent and waited for, and changes
    // nothing). The pointer is read before any job runs.
    void Drain() { cap->SetExternalCapturePlatform(platform); }

    std::unique_ptr<ulmarin::Varod> varod;
    std::unique_ptr<CQixAeAudioCapture> cap;
    IQixAeAudioCapturePlatform* platform = nullptr;
    CountingReceiver receiver;
};

TEST_F(CaptureControlThreadTest, NoReceiverCallAfterTheStopOrUnInitReturns) {
    enum class How { AsyncStop, SyncStop, UnInitWhileStarted };
    struct Case {
        const char* name;
        int asyncMode;
        How how;
    } const cases[] = {
        {"stop on a-cap-ctrl", 2, How::AsyncStop},
        {"stop on the caller's thread", 0, How::SyncStop},
        {"UnInit while started on a-cap-ctrl", 2, How::UnInitWhileStarted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioDeviceID mic = AddMic(qixsim::ClockMode::Stepped);
        MakeEngine(mic, c.asyncMode);
        receiver.calls = 0;
        ASSERT_EQ(cap->Open(ulmarin::kAudioDeviceOpenEngine), 0);
        {
            qix_test::SimDeviceStepper stepper(mic);
            ASSERT_TRUE(qix_test::WaitForCount(receiver.calls, 20));
            switch (c.how) {
                case How::AsyncStop:
                    cap->Close(ulmarin::kAudioDeviceCloseForce);
                    Drain();
                    break;
                case How::SyncStop:
                    ASSERT_EQ(cap->Close(ulmarin::kAudioDeviceCloseForce), 0);
                    break;
                case How::UnInitWhileStarted:
                    ASSERT_EQ(cap->UnInit(), 0);
                    break;
            }
            const int after = receiver.calls.load();
            stepper.RunRounds(200);
            EXPECT_EQ(receiver.calls.load(), after);
        }
        EXPECT_FALSE(qixsim::DeviceRunning(mic));
        EXPECT_EQ(qixsim::StepDevice(mic, 10), 0u);
        if (c.how != How::UnInitWhileStarted) cap->UnInit();
        cap.reset();
        qixsim::RemoveDevice(mic);
    }
}

// A device on its own real-time clock thread delivers while the control
// thread starts, restarts and stops it; each phase waits for a few callbacks.
// The last restart re-creates the platform and UnInit follows at once. Kept
// short: it runs in every CI stage, also under the thread sanitizer.
TEST_F(CaptureControlThreadTest, StartStopAndRestartBesideARealTimeDevice) {
    const AudioDeviceID mic = AddMic(qixsim::ClockMode::RealTime);
    MakeEngine(mic, 2);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(cap->Open(ulmarin::kAudioDeviceOpenEngine), 0);
        ASSERT_TRUE(qix_test::WaitForCount(receiver.calls, receiver.calls.load() + 3));
        ASSERT_EQ(cap->Restart(false), 0);  // posted
        Drain();
        EXPECT_TRUE(cap->IsStarted());
        ASSERT_TRUE(qix_test::WaitForCount(receiver.calls, receiver.calls.load() + 3));
        cap->Close(ulmarin::kAudioDeviceCloseForce);
        Drain();
        EXPECT_FALSE(cap->IsStarted());
        EXPECT_FALSE(qixsim::DeviceRunning(mic));
    }
    ASSERT_EQ(cap->Open(ulmarin::kAudioDeviceOpenEngine), 0);
    ASSERT_TRUE(qix_test::WaitForCount(receiver.calls, receiver.calls.load() + 3));
    ASSERT_EQ(cap->Restart(true), 0);
    ASSERT_EQ(cap->UnInit(), 0);
    EXPECT_FALSE(cap->IsStarted());
    EXPECT_FALSE(qixsim::DeviceRunning(mic));
    cap.reset();
}

// The caller changes device and format while a real-time device delivers:
// the wish waits for the device job, which stops capture before it takes it,
// so the device thread never reads a format being written (a case for the
// thread sanitizer).
TEST_F(CaptureControlThreadTest, SetDeviceWhileADeviceDelivers) {
    const AudioDeviceID mic = AddMic(qixsim::ClockMode::RealTime);
    MakeEngine(mic, 2);
    ASSERT_EQ(cap->Open(ulmarin::kAudioDeviceOpenEngine), 0);
    ASSERT_TRUE(qix_test::WaitForCount(receiver.calls, receiver.calls.load() + 3));
    QixAEdeviceID id;
    id.dwWaveID = mic;
    std::strcpy(id.sCoreID, "ctrl-mic");
    id.nCoreIDLen = static_cast<uint32_t>(std::strlen(id.sCoreID));
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        QixWaveFormat wish = MakeQixWaveFormat(i % 2 ? 48000 : 16000, static_cast<uint16_t>(1 + i % 2), i % 2 ? 32 : 16);
        ASSERT_EQ(cap->SetDevice(&id, &wish), 0);  // posted; capture keeps running meanwhile
        ASSERT_TRUE(qix_test::WaitForCount(receiver.calls, receiver.calls.load() + 2));
    }
    Drain();
    EXPECT_TRUE(cap->IsStarted());
    cap->Close(ulmarin::kAudioDeviceCloseForce);
    Drain();
    EXPECT_FALSE(cap->IsStarted());
}

}  // namespace
