// Engine slots that reach one setting of a channel or of the platform: the
// desktop single-talker mode 2 switch down to the record chain's digital
// AGC, system-audio capture for sharing (the OS-version gate, the plug-in
// library told once per change, device engines restarted while a share
// runs), the noise removal's performance control and the local
// contributing source of the microphone send channel.
#include "devices_fixture.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "codecchannel/QixAeRecordChannel.h"
#include "processing/RecordAudioProcessing.h"
#include "screencapture/SimScreenCapture.h"
#include "vintrel/Vintrel.h"

namespace devtest {
namespace {

constexpr int kNotImpl = static_cast<int>(TAV_E_NOTIMPL);
constexpr int kNoSendChannel = static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE);
constexpr int kDpcApplied = static_cast<int>(TAV_S_DPC_APPLIED);
constexpr int kDpcUnchanged = static_cast<int>(TAV_S_DPC_UNCHANGED);
const tav::NEW_DPC_AUDIO_MODULE kBnrModule = tav::NEW_DPC_AUDIO_MODULE_BNR;

TEST(SlotsWithoutChannels, StoreNothingAndAnswerTheirMissingTargetCodes) {
    CMrScopedTraceCapture traces{2};
    CQixAudioEngineImpl engine{48000, false, 5};
    EXPECT_EQ(engine.SetDesktopST20Status(true), 0);
    bool enabled = true;
    EXPECT_EQ(engine.GetDesktopST20Status(enabled), 0);
    EXPECT_TRUE(enabled);  // untouched
    EXPECT_FALSE(traces.Sink().Contains("SetDesktopST20Status"));
    EXPECT_EQ(engine.UpdateAudioDPC(kBnrModule, true), kNotImpl);
    EXPECT_EQ(engine.SetLocalAudioCsi(3), kNoSendChannel);

    // Before Init the flag is kept for the engines built later; no restart is
    // handed to a main thread that does not exist yet.
    qixsim::vintrel::Reset();
    qixsim::sck::Reset();
    engine.m_bSharingStarted = true;
    EXPECT_EQ(engine.SetSCKAudioSharingOnMacEnable(true), 0);
    EXPECT_TRUE(engine.IsSCKAudioSharingOnMacEnable());
    EXPECT_EQ(qixsim::vintrel::MacSckFlagCalls(), 1);
    EXPECT_TRUE(traces.Sink().Contains("m_bInit = false, nRet = 0"));
    engine.m_bSharingStarted = false;
    qixsim::vintrel::Reset();
}

class SlotsTest : public DeviceEngineTest {
protected:
    void SetUp() override {
        qixsim::vintrel::Reset();
        qixsim::sck::Reset();  // macOS 14
        DeviceEngineTest::SetUp();
    }
    void TearDown() override {
        DeviceEngineTest::TearDown();
        qixsim::sck::Reset();
        qixsim::vintrel::Reset();
    }
    size_t CaptureRestarts() { return traces.Sink().Count("CQixAeAudioCapture::_restart() End!"); }
    size_t PlaybackRestarts() {
        return traces.Sink().Count("CQixAeAudioPlayback::_restart() m_pAudioPlaybackPlatformUsing:");
    }
    CQixAeRecordChannel* SendChannel() { return engine->SendChannelById(20); }
};

TEST_F(SlotsTest, SingleTalkerMode2ReachesTheDigitalAgcAtTheNextBuffer) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    qixsim::StepDevice(m_mic, 2);
    ulmarin::AudioDataShare& chain = RecordChannel()->RecordChain()->Share();
    bool enabled = true;
    EXPECT_EQ(engine->GetDesktopST20Status(enabled), 0);
    EXPECT_FALSE(enabled);  // off when the channel is built
    ASSERT_EQ(chain.dagc_property.new_agc_v2_enable, 0);

    traces.Sink().Clear();
    EXPECT_EQ(engine->SetDesktopST20Status(true), 0);
    EXPECT_TRUE(traces.Sink().Contains("[CheckPoint][Settings]SetDesktopST20Status, enable=1, result = 0"));
    EXPECT_EQ(engine->GetDesktopST20Status(enabled), 0);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::GetDesktopST20Status, enable=true"));
    EXPECT_EQ(chain.dagc_property.new_agc_v2_enable, 0);  // not before the next buffer
    qixsim::StepDevice(m_mic, 1);
    EXPECT_EQ(chain.dagc_property.new_agc_v2_enable, 1);
    EXPECT_FALSE(RecordChannel()->ConfigChanged());

    EXPECT_EQ(engine->SetDesktopST20Status(false), 0);
    qixsim::StepDevice(m_mic, 1);
    EXPECT_EQ(chain.dagc_property.new_agc_v2_enable, 0);
}

TEST_F(SlotsTest, SystemAudioSharingNeedsMacOs13AndTellsThePlugInOncePerChange) {
    struct Case {
        int major, minor;
        bool enable;
        bool flagAfter;
        int libraryCallsAfter;
    };
    const Case cases[] = {
        {12, 6, true, false, 0},   // too old: nothing changes
        {13, 0, true, true, 1},    // first supported version
        {14, 2, true, true, 1},    // the same value again: the library is not told
        {14, 2, false, false, 2},  // switched off
        {12, 0, true, false, 2},
    };
    for (const Case& c : cases) {
        qixsim::sck::SetOsVersion(c.major, c.minor);
        traces.Sink().Clear();
        EXPECT_EQ(engine->SetSCKAudioSharingOnMacEnable(c.enable), 0) << c.major << "." << c.minor;
        EXPECT_EQ(engine->IsSCKAudioSharingOnMacEnable(), c.flagAfter) << c.major << "." << c.minor;
        EXPECT_EQ(qixsim::vintrel::MacSckFlagCalls(), c.libraryCallsAfter) << c.major << "." << c.minor;
        EXPECT_EQ(qixsim::vintrel::MacSckFlag(), c.flagAfter);
        const std::string line =
            std::string("CQixAudioEngineImpl::SetSCKAudioSharingOnMacEnable(), bMacosSupportFlag = ") +
            (c.major >= 13 ? "true" : "false") + ", m_bSCKAudioSharinglOnMacEnable = " + (c.flagAfter ? "1" : "0") +
            ", m_bInit = true, nRet = 0";
        EXPECT_TRUE(traces.Sink().Contains(line)) << line;
    }
    // Without a running share no device engine is restarted.
    EXPECT_EQ(CaptureRestarts(), 0u);
}

TEST_F(SlotsTest, SwitchingSystemAudioOnWhileSharingRestartsCaptureAndPlayback) {
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    Flush();
    qixsim::StepDevice(m_mic, 2);
    traces.Sink().Clear();
    engine->m_bSharingStarted = true;  // a share in progress

    // Twice on: the library is told once, both calls restart both directions.
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(engine->SetSCKAudioSharingOnMacEnable(true), 0);
        EXPECT_EQ(CaptureRestarts(), static_cast<size_t>(round));
        EXPECT_EQ(PlaybackRestarts(), static_cast<size_t>(round));
    }
    EXPECT_EQ(qixsim::vintrel::MacSckFlagCalls(), 1);
    // Off: nothing to restart.
    EXPECT_EQ(engine->SetSCKAudioSharingOnMacEnable(false), 0);
    EXPECT_EQ(CaptureRestarts(), 2u);
    EXPECT_EQ(qixsim::vintrel::MacSckFlagCalls(), 2);

    // The restarted capture delivers again.
    const uint32_t before = RecordChannel()->FrameCount();
    StartRecordChannel();
    qixsim::StepDevice(m_mic, 3);
    EXPECT_GT(RecordChannel()->FrameCount(), before);
    engine->m_bSharingStarted = false;
}

class AsyncSlotsTest : public SlotsTest {
protected:
    bool AsyncMode() const override { return true; }
};

TEST_F(AsyncSlotsTest, InAsynchronousModeTheRestartIsPosted) {
    ASSERT_TRUE(engine->IsAsyncMode());
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    ASSERT_EQ(engine->StartPlaybackEngine(), 0);
    Flush();
    traces.Sink().Clear();
    engine->m_bSharingStarted = true;
    // "a-engine" is held until the call has returned: a synchronous hand-over
    // would never return.
    std::atomic<bool> release{false};
    engine->Invoke(new CMrInvokeEvent<>([&release] {
                       while (!release.load()) std::this_thread::yield();
                       return 0;
                   }),
                   true, -1);
    EXPECT_EQ(engine->SetSCKAudioSharingOnMacEnable(true), 0);
    EXPECT_EQ(CaptureRestarts() + PlaybackRestarts(), 0u);
    release.store(true);
    Flush();
    // The device engines restart on their own control threads in this mode
    // (bounded wait for them).
    for (int i = 0; i < 2000 && (CaptureRestarts() == 0 || PlaybackRestarts() == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(CaptureRestarts(), 1u);
    EXPECT_EQ(PlaybackRestarts(), 1u);
    engine->m_bSharingStarted = false;
}

TEST_F(SlotsTest, PerformanceControlReachesTheSendChannelsNoiseRemoval) {
    EXPECT_EQ(engine->UpdateAudioDPC(kBnrModule, true), kNotImpl);  // no send channel yet
    ASSERT_EQ(engine->CreateRecordChannel(77), 20);
    ASSERT_NE(SendChannel(), nullptr);
    EXPECT_EQ(engine->UpdateAudioDPC(static_cast<tav::NEW_DPC_AUDIO_MODULE>(1), true), kNotImpl);
    traces.Sink().Clear();
    EXPECT_EQ(engine->UpdateAudioDPC(kBnrModule, true), kDpcUnchanged);  // noise removal off
    EXPECT_TRUE(traces.Sink().Contains("BNR is disabled, cannot adjust BNR mode by DPC"));

    SendNoiseRemoval& nr = SendChannel()->NoiseRemoval();
    nr.EnableBNR(true);
    // A constrained machine at level 2: the small network, nothing for DPC to change.
    engine->SetAudioSPCStatus(1);
    engine->SetAudioStaticPerfLevel(2);
    EXPECT_EQ(nr.GetProfileModeSPC(), 0u);
    EXPECT_EQ(engine->UpdateAudioDPC(kBnrModule, false), kDpcUnchanged);
    // Normal status: the automatic profile where AVX2 is usable.
    engine->SetAudioSPCStatus(0);
    if (nr.GetProfileModeSPC() == 0) GTEST_SKIP() << "no AVX2: only the small network is offered";
    EXPECT_EQ(engine->UpdateAudioDPC(kBnrModule, false), kDpcApplied);
    EXPECT_EQ(nr.GetProfileMode(), 0u);
    EXPECT_EQ(engine->UpdateAudioDPC(kBnrModule, false), kDpcUnchanged);
    EXPECT_EQ(engine->UpdateAudioDPC(kBnrModule, true), kDpcApplied);
    EXPECT_EQ(nr.GetProfileMode(), 2u);
}

TEST_F(SlotsTest, LocalContributingSourceIsKeptByTheSendChannel) {
    EXPECT_EQ(engine->SetLocalAudioCsi(11), kNoSendChannel);
    ASSERT_EQ(engine->CreateRecordChannel(77), 20);
    EXPECT_EQ(SendChannel()->GetLocalAudioCsi(), 0xFFFFFFFFu);
    traces.Sink().Clear();
    EXPECT_EQ(engine->SetLocalAudioCsi(0xC0FFEEu), 0);
    EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::SetLocalAudioCsi csi = 12648430"));
    EXPECT_EQ(SendChannel()->GetLocalAudioCsi(), 0xC0FFEEu);
}

}  // namespace
}  // namespace devtest
