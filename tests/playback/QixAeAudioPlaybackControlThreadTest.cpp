// The playback engine's control thread "a-pb-ctrl" beside a running speaker:
// once a stop has run, or UnInit has returned, neither the receiver nor the
// ringtone provider is called again, even while another thread keeps driving
// the device; and start, stop and restart on the control thread beside a
// device on its own real-time clock (a case for the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "PlaybackTestSupport.h"
#include "channel/IPlaybackProviderInterface.h"
#include "channel/IPlaybackReceiver.h"
#include "coreaudio/SimHal.h"
#include "device/SimDeviceStepper.h"
#include "foundation/Varod.h"
#include "playback/QixAeAudioPlayback.h"

using namespace ulmarin;

namespace {

class CountingReceiver final : public IPlaybackReceiver {
public:
    int OnPlaybackData(CQixAeMediaBlock*) override { return 0; }
    int OnPlaybackData(short*, int, unsigned) override { return 0; }
    int OnPlaybackData(short* out, int samples, unsigned, unsigned short channels, short* outChannels) override {
        std::memset(out, 0, sizeof(short) * static_cast<size_t>(samples) * (channels >= 2 ? 2 : 1));
        if (outChannels != nullptr) *outChannels = static_cast<short>(channels >= 2 ? 2 : 1);
        calls.fetch_add(1, std::memory_order_relaxed);
        return samples;
    }
    int ReceiverSlot3() override { return 0; }
    int SetRingtoneDataProvider(IPlaybackProviderInterface*) override { return 0; }
    std::atomic<int> calls{0};
};

class CountingProvider final : public IPlaybackProviderInterface {
public:
    int ProvideData(unsigned char*& data, unsigned& bytes, QixWaveFormat&) override {
        std::memset(data, 0, bytes);
        calls.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    std::atomic<int> calls{0};
};

struct PlaybackControlThread : ::testing::Test {
    Varod varod{12};
    std::unique_ptr<CQixAeAudioPlayback> pb;
    CountingReceiver receiver;
    CountingProvider provider;

    void SetUp() override { qixsim::Reset(); }
    void TearDown() override {
        if (pb) pb->UnInit();
        pb.reset();
        qixsim::Reset();
    }
    AudioDeviceID AddSpeaker(qixsim::ClockMode mode) {
        qixsim::SetDefaultClockMode(mode);
        qixsim::DeviceConfig cfg = qixsim::OutputDeviceConfig("Speaker", 2, 48000);
        cfg.uid = "ctrl-spk";
        return qixsim::AddDevice(cfg);
    }
    void MakeEngine(AudioDeviceID dev, int asyncMode) {
        varod.m_nAsyncMode.Store(asyncMode);
        varod.m_uInternalSampleRate.Store(48000);
        pb.reset(new CQixAeAudioPlayback(&varod));
        ASSERT_EQ(0, pb->Init());
        QixAEdeviceID id = pbtest::SpeakerRecord(dev, "ctrl-spk");
        QixWaveFormat f = MakeQixWaveFormat(48000, 2, 16);
        ASSERT_EQ(0, pb->SetDevice(&id, &f));
    }
    // Everything posted to "a-pb-ctrl" before has run once this returns: the
    // platform hand-over is sent and waited for, and keeps the local platform.
    void Drain() { pb->SetExternalPlayPlatform(nullptr); }
};

TEST_F(PlaybackControlThread, NoReceiverOrProviderCallAfterTheStopOrUnInitReturns) {
    enum class How { AsyncStop, SyncStop, UnInitWhileStarted };
    struct Case {
        const char* name;
        int asyncMode;
        How how;
        bool useProvider;  // the ringtone provider instead of a receiver
    } const cases[] = {
        {"receiver, stop on a-pb-ctrl", 2, How::AsyncStop, false},
        {"receiver, stop on the caller's thread", 0, How::SyncStop, false},
        {"receiver, UnInit while started on a-pb-ctrl", 2, How::UnInitWhileStarted, false},
        {"provider, stop on a-pb-ctrl", 2, How::AsyncStop, true},
        {"provider, UnInit while started on a-pb-ctrl", 2, How::UnInitWhileStarted, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioDeviceID spk = AddSpeaker(qixsim::ClockMode::Stepped);
        MakeEngine(spk, c.asyncMode);
        std::atomic<int>& calls = c.useProvider ? provider.calls : receiver.calls;
        calls = 0;
        if (c.useProvider) {
            ASSERT_EQ(0, pb->SetRingtoneDataProvider(&provider));
        } else {
            ASSERT_EQ(0, pb->AddPlaybackReceiver(&receiver));
        }
        ASSERT_EQ(0, pb->Open(kAudioDeviceOpenEngine));
        {
            qix_test::SimDeviceStepper stepper(spk);
            ASSERT_TRUE(qix_test::WaitForCount(calls, 20));
            switch (c.how) {
                case How::AsyncStop:
                    pb->Close(kAudioDeviceCloseForce);
                    Drain();
                    break;
                case How::SyncStop:
                    ASSERT_EQ(0, pb->Close(kAudioDeviceCloseForce));
                    break;
                case How::UnInitWhileStarted:
                    ASSERT_EQ(0, pb->UnInit());
                    break;
            }
            const int after = calls.load();
            stepper.RunRounds(200);
            EXPECT_EQ(after, calls.load());
        }
        EXPECT_FALSE(qixsim::DeviceRunning(spk));
        EXPECT_EQ(0u, qixsim::StepDevice(spk, 10));
        if (c.how != How::UnInitWhileStarted) pb->UnInit();
        pb.reset();
        qixsim::RemoveDevice(spk);
    }
}

// A speaker on its own real-time clock thread pulls while the control thread
// starts, restarts and stops it; the last restart re-creates the platform and
// UnInit follows at once. Kept short: it runs in every CI stage, also under
// the thread sanitizer.
TEST_F(PlaybackControlThread, StartStopAndRestartBesideARealTimeDevice) {
    const AudioDeviceID spk = AddSpeaker(qixsim::ClockMode::RealTime);
    MakeEngine(spk, 2);
    ASSERT_EQ(0, pb->AddPlaybackReceiver(&receiver));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0, pb->Open(kAudioDeviceOpenEngine));
        ASSERT_TRUE(qix_test::WaitForCount(receiver.calls, receiver.calls.load() + 3));
        ASSERT_EQ(0, pb->Restart(false));  // posted
        Drain();
        EXPECT_TRUE(pb->IsStarted());
        ASSERT_TRUE(qix_test::WaitForCount(receiver.calls, receiver.calls.load() + 3));
        pb->Close(kAudioDeviceCloseForce);
        Drain();
        EXPECT_FALSE(pb->IsStarted());
        EXPECT_FALSE(qixsim::DeviceRunning(spk));
    }
    ASSERT_EQ(0, pb->Open(kAudioDeviceOpenEngine));
    ASSERT_TRUE(qix_test::WaitForCount(receiver.calls, receiver.calls.load() + 3));
    ASSERT_EQ(0, pb->Restart(true));
    ASSERT_EQ(0, pb->UnInit());
    EXPECT_FALSE(pb->IsStarted());
    EXPECT_FALSE(qixsim::DeviceRunning(spk));
    pb.reset();
}

}  // namespace
