// Send-side noise removal driven through a scripted speech SDK: session
// creation and its flags, quality and profile control, talker-mode and 8 kHz
// re-initialisation, the bandwidth-extension gate, the per-sub-block work and
// the counters. Expected values follow the component's specified behaviour.
#include "codecchannel/SendNoiseRemoval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codecchannel/SendPostAgc.h"
#include "codecchannel/sdk/FakeTessarine.h"
#include "diagnostics/metrics/AudioMetricsQualityRecords.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"
#include "moru/MrTrace.h"
#include "speechsdk/runtime/TessarineApi.h"
#include "speechsdk/runtime/TessarineApiForTesting.h"
#include "support/AudioThreadHarness.h"
#include "support/RecordingSinks.h"
#include "support/TestSignals.h"

using csdk_test::FakeTessarine;
using csdk_test::SdkCall;

namespace {

// Fixed probe answers make the creation flags and quality choices independent of the CPU that runs
// the tests.
bool AvxOn() { return true; }
bool AvxOff() { return false; }

// Mean power relative to full scale: a block of constant 16384 gives 0.25. n must not be 0, as the
// division would give NaN.
double MeanSquare(const int16_t* s, uint32_t n) {
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
    return sum / n / (32768.0 * 32768.0);
}

// Sends 20 ms frames of 16 kHz mono through one channel and checks the SDK calls and metric
// records that come out. A frame holds 320 samples, or two 10 ms sub-blocks, which is why so many
// expected counts are 2.
class SendNrTest : public ::testing::Test {
protected:
    static constexpr uint32_t kRate = 16000;
    static constexpr uint32_t kS = 160;  // 10 ms at 16 kHz mono

    void SetUp() override {
        // Has to match the sub-block size of the frames. Tests that change the rate or the channel
        // count set it again.
        fake.blockSamples = kS;
        nr.SetInlineBuildForTesting(true);  // builds at the request, in order with the frames
        nr.SetAvx2ProbeForTesting(&AvxOn);
        nr.SetMetricsSink(&metrics);
        // Several tests call InitBNRInstance without sending a frame first, so the rate has to be
        // known from here.
        nr.SetSampleRate(kRate);
        pcm = qix_test::Tone<int16_t>(2 * kS, 440.0, kRate, 8000.0);
        for (auto& d : dagc) {
            // Five different values show which entry a code path used: 0.7 in a record can only be
            // the third.
            const float a[5] = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f};
            std::memcpy(d.activity, a, sizeof a);
        }
    }

    // The frame points at the fixture's pcm and dagc and copies neither. Processing therefore
    // changes pcm itself, and a test that compares input with output must copy pcm first. The
    // start time is the current tick; the counter test moves it back to get a known duration.
    SendNoiseRemovalFrame Frame(int32_t pt = 101, bool mute = false) {
        SendNoiseRemovalFrame f;
        f.pcm = pcm.data();
        f.samples = static_cast<uint32_t>(pcm.size());
        f.frameMs = 20;
        f.sampleRate = kRate;
        f.channels = 1;
        f.dagc = dagc;
        f.dagcCount = 2;
        f.digitalMute = mute;
        f.payloadType = pt;
        f.passStartMs = get_tick_count();
        return f;
    }

    // Adds up all three processing entry points, so 0 means that no audio reached the SDK by any
    // of them.
    int Processed() const {
        return fake.Count(SdkCall::kProcessBlock) + fake.Count(SdkCall::kProcessBlockVad) +
               fake.Count(SdkCall::kProcessBlockFP);
    }

    // Declared before nr and so destroyed after it: the scripted SDK is still there when the
    // channel is torn down.
    FakeTessarine fake;
    SendNoiseRemoval nr;
    qix_test::RecordingMetricsSink metrics;
    std::vector<int16_t> pcm;
    SendDagcRecord dagc[2];
};

}  // namespace

TEST(TessarineSeam, SupportedRatesCreateOthersRefuseAndNullIsAnswered) {
    // With no test table installed the default one is in use. This also depends on earlier tests
    // having restored it.
    EXPECT_EQ(&Tessarine(), &TessarineDefaultApi());
    for (int rate : {8000, 16000, 32000, 44100, 48000}) {
        se_session* s = Tessarine_Initialize(rate, 0x8801, 0);
        EXPECT_NE(s, nullptr) << rate;
        Tessarine_Destroy(s);
    }
    for (int rate : {0, -16000, 11025, 22050, 96000}) EXPECT_EQ(Tessarine_Initialize(rate, 0x8801, 0), nullptr) << rate;
    EXPECT_EQ(Tessarine_ReInitializeMode(nullptr, 1), nullptr);
    EXPECT_EQ(Tessarine_ReInitializeModeEx(nullptr, 1, 0x4000000), nullptr);
    int16_t block[480] = {};
    // A null session must be accepted by the calls without a result as well; returning without a
    // crash is the check here.
    Tessarine_Process_Block(nullptr, block, block);
    Tessarine_Destroy(nullptr);
    EXPECT_EQ(Tessarine_Current_Network(nullptr), 0);
    EXPECT_EQ(Tessarine_Get_Latency(nullptr), 0);
    EXPECT_EQ(Tessarine_SNR(nullptr), 0.0);
    EXPECT_STREQ(Tessarine_Version(), "TN Version_3_7_8-0-g535c6171:_x86:Darwin floating point");
    se_session* s = Tessarine_Initialize(16000, 0x8801, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(Tessarine_DenoiseVersion(s), nullptr);
    EXPECT_NE(std::string(Tessarine_DenoiseVersion(s)).find("200"), std::string::npos);
    Tessarine_Destroy(s);
}

namespace {

// The default table with an Initialize that always fails (a refused rate or
// a failed allocation), for the channels' failed-creation paths.
se_session* RefuseInitialize(int, uint32_t, uint32_t) { return nullptr; }

// Installs the address of its own member, so it must outlive every channel that uses the table.
// The test below declares it before the channel for that reason. The destructor puts the previous
// table back.
struct RefusingSdk {
    RefusingSdk() : api(TessarineDefaultApi()) {
        api.Initialize = &RefuseInitialize;
        prev = SetTessarineApiForTesting(&api);
    }
    ~RefusingSdk() { SetTessarineApiForTesting(prev); }
    TessarineApi api;
    const TessarineApi* prev = nullptr;
};

}  // namespace

TEST(SendNoiseRemovalNoSdk, FramesPassUnchangedAndCreationIsRetriedEachFrame) {
    RefusingSdk refusing;
    CMrScopedTraceCapture cap(2);
    SendNoiseRemoval nr;
    nr.SetSampleRate(16000);
    nr.EnableBNR(true);
    std::vector<int16_t> pcm = qix_test::Tone<int16_t>(320, 440.0, 16000.0, 8000.0);
    const std::vector<int16_t> original = pcm;
    SendNoiseRemovalFrame f;
    f.pcm = pcm.data();
    f.samples = 320;
    f.frameMs = 20;
    f.sampleRate = 16000;
    f.payloadType = 101;
    for (int i = 0; i < 20; ++i) {
        // Inline building is off here, so the frame only requests a session and passes through.
        // Waiting for the builder to fail before the next frame makes each frame find no session
        // and no pending build, and request again.
        EXPECT_FALSE(nr.ProcessFrame(f).ran);
        ASSERT_TRUE(nr.WaitBuiltForTesting());  // the builder thread fails between frames
    }
    EXPECT_EQ(pcm, original);
    EXPECT_FALSE(nr.HasInstance());
    // Twenty frames can start twenty builds; the bound leaves room for one fewer.
    EXPECT_GE(nr.OffThreadBuildsForTesting(), 19);
    // Tried at every frame; the failure is traced the first 5 times.
    EXPECT_EQ(cap.Sink().Count("CQixAeRecordChannel::InitBNRInstance, Tessarine_Initialize failed."), 5u);
}

TEST_F(SendNrTest, CreationFlagsFollowAvx2AndBandwidthExtension) {
    // The bandwidth extension adds 0x1000000 to the base value that the AVX2 answer selects: 0x874
    // becomes 0x1000874 and 0x8871 becomes 0x1008871.
    struct Case {
        bool avx, txBwe;
        uint32_t flags;
    } cases[] = {
        {true, false, 0x874}, {false, false, 0x8871}, {true, true, 0x1000874}, {false, true, 0x1008871}};
    for (const Case& c : cases) {
        nr.SetAvx2ProbeForTesting(c.avx ? &AvxOn : &AvxOff);
        nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerMulti);
        nr.InitBNRInstance(10, c.txBwe);
        const csdk_test::SdkCallRecord* r = fake.Last(SdkCall::kInitialize);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->features, c.flags) << c.avx << c.txBwe;
        EXPECT_EQ(r->rate, 16000);
        EXPECT_EQ(r->mode, 2u);
    }
    // Each re-creation destroyed the session before.
    EXPECT_EQ(fake.LiveSessions(), 1);
    EXPECT_EQ(fake.Faults(), 0);
}

TEST_F(SendNrTest, InvalidFrameSizeKeepsTheSession) {
    CMrScopedTraceCapture cap(2);
    nr.InitBNRInstance(10, false);
    // The size has to be checked before the old session is released. Otherwise a bad request would
    // leave the channel without one, and the destroy count below would be 1.
    nr.InitBNRInstance(15, false);
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), 1);
    EXPECT_EQ(fake.Count(SdkCall::kDestroy), 0);
    EXPECT_TRUE(nr.HasInstance());
    EXPECT_TRUE(cap.Sink().Contains("CQixAeRecordChannel::InitBNRInstance, invalid framesize,  framesize = 15"));
}

TEST_F(SendNrTest, QualityFollowsProfileAndAvx2) {
    nr.EnableBNR(true);
    // AVX2 and Auto: automatic switching requested once; later selections
    // only read the network back.
    nr.InitBNRInstance(10, false);
    ASSERT_EQ(fake.Count(SdkCall::kSelectQuality), 1);
    EXPECT_EQ(fake.Last(SdkCall::kSelectQuality)->value, 4);
    EXPECT_TRUE(nr.IsAutoSwitchingActive());
    // Auto is already active, so a second selection must not send the request again; the count
    // stays at 1.
    nr.SelectBNRQuality();
    EXPECT_EQ(fake.Count(SdkCall::kSelectQuality), 1);

    // Profiles LP and HP map to qualities 1 and 2.
    nr.SetBNRProfileMode(ulmarin::kTavBNRProfileHP);
    nr.SelectBNRQuality();
    EXPECT_EQ(fake.Last(SdkCall::kSelectQuality)->value, 2);
    // A fixed profile must also clear the automatic mark, or a later return to Auto could be taken
    // as already requested.
    EXPECT_FALSE(nr.IsAutoSwitchingActive());
    nr.SetBNRProfileMode(ulmarin::kTavBNRProfileLP);
    nr.SelectBNRQuality();
    EXPECT_EQ(fake.Last(SdkCall::kSelectQuality)->value, 1);

    // Noise removal off: nothing reaches the SDK.
    nr.EnableBNR(false);
    // Counted after the switch-off, so the comparison covers the selection call alone.
    const int before = fake.Count(SdkCall::kSelectQuality);
    nr.SelectBNRQuality();
    EXPECT_EQ(fake.Count(SdkCall::kSelectQuality), before);
}

TEST_F(SendNrTest, WithoutAvx2TheProfileIsIgnoredAndAnIgnoredRequestShowsAsASwitch) {
    CMrScopedTraceCapture cap(2);
    nr.SetAvx2ProbeForTesting(&AvxOff);
    nr.EnableBNR(true);
    nr.SetBNRProfileMode(ulmarin::kTavBNRProfileHP);
    // Without AVX2 the requested HP is not reported back; the profile reads as Auto.
    EXPECT_EQ(nr.GetProfileMode(), ulmarin::kTavBNRProfileAuto);
    nr.ProcessFrame(Frame());
    EXPECT_EQ(fake.Last(SdkCall::kInitialize)->features, 0x8871u);
    EXPECT_EQ(fake.Last(SdkCall::kSelectQuality)->value, 1);  // Auto without AVX2 is LP

    // The DPC toggle turns Auto into HP; a small-only session ignores it and
    // keeps reporting network 1.
    fake.followQuality = false;
    // From here the fake no longer follows the requested quality and keeps answering network 1.
    fake.network = 1;
    nr.EnableAudioDPC4TxBNR(true);
    // Quality 2 is requested and the channel takes 2 as its current network at once. The next
    // frame reads 1 back from the session, so the difference is traced and reported as a switch
    // from 2 to 1.
    EXPECT_EQ(fake.Last(SdkCall::kSelectQuality)->value, 2);
    EXPECT_EQ(nr.GetCurrentNetwork(), 2);
    // Removes earlier status records, so the one found below comes from the next frame.
    metrics.Clear();
    nr.ProcessFrame(Frame());
    EXPECT_EQ(nr.GetCurrentNetwork(), 1);
    EXPECT_TRUE(cap.Sink().Contains("CQixAeRecordChannel::BufferAndEncode() BNR auto-switch,Current network = 1 Previous network = 2"));
    ASSERT_EQ(metrics.OfType(kQixAeMetricsSendChannel).size(), 1u);
    EXPECT_EQ(metrics.OfType(kQixAeMetricsSendChannel)[0].As<QixAEChannelMetricsInfo>().noise_removal_status, 1);
}

TEST_F(SendNrTest, PerformanceNotificationsSetTheProfile) {
    // Profiles are 0 for LP, 1 for HP and 2 for Auto. Status 1 with level 2 gives LP, while level
    // 3 gives Auto. With the DPC-for-transmit switch on, that Auto becomes HP in the profile, but
    // the SPC value stays 2. Status 0 gives LP without AVX2 and Auto with it.
    struct Case {
        bool avx, dpc4Tx;
        int status, level;
        uint32_t profile, spc;
    } cases[] = {
        {true, false, 1, 2, 0, 0}, {true, false, 1, 3, 2, 2}, {true, true, 1, 3, 1, 2},
        {false, false, 0, 0, 0, 0}, {true, false, 0, 0, 2, 2}, {true, false, 1, -1, 2, 2},  // -1 is a large level
    };
    for (const Case& c : cases) {
        // Each case needs a new channel, because a notification changes which later calls may set
        // the profile.
        SendNoiseRemoval n;
        n.SetAvx2ProbeForTesting(c.avx ? &AvxOn : &AvxOff);
        n.EnableAudioDPC4TxBNR(c.dpc4Tx);
        EXPECT_EQ(n.OnSPCStatusChanged(c.status, c.level), 0);
        EXPECT_EQ(n.GetProfileMode(), c.profile) << c.status << "/" << c.level;
        EXPECT_EQ(n.GetProfileModeSPC(), c.spc) << c.status << "/" << c.level;
        // From now on only notifications and DPC change the profile.
        n.SetBNRProfileMode(ulmarin::kTavBNRProfileHP);
        EXPECT_EQ(n.GetProfileMode(), c.profile);
    }
    // Another status changes neither profile.
    nr.OnSPCStatusChanged(1, 2);
    // Status 7 is still stored as the performance status, although the profile stays at the LP set
    // just before.
    nr.OnSPCStatusChanged(7, 5);
    EXPECT_EQ(nr.GetProfileMode(), 0u);
    EXPECT_EQ(nr.GetPerformanceStatus(), 7);
}

TEST_F(SendNrTest, DynamicPerformanceControl) {
    EXPECT_EQ(nr.UpdateAudioDPC_BNR(true), TAV_S_DPC_UNCHANGED);  // noise removal off
    nr.EnableBNR(true);
    nr.OnSPCStatusChanged(1, 2);  // LP profile, SPC 0
    // Passing true goes back to the notified profile. That is 0 here and already in use, so
    // nothing changes.
    EXPECT_EQ(nr.UpdateAudioDPC_BNR(true), TAV_S_DPC_UNCHANGED);
    EXPECT_EQ(nr.GetProfileMode(), 0u);

    nr.OnSPCStatusChanged(0, 0);  // Auto, SPC 2
    EXPECT_EQ(nr.UpdateAudioDPC_BNR(true), TAV_S_DPC_UNCHANGED);  // already 2
    // Passing false lowers the profile from 2 to 0. The change is reported as applied, while the
    // notified value is kept for a later return.
    EXPECT_EQ(nr.UpdateAudioDPC_BNR(false), TAV_S_DPC_APPLIED);
    EXPECT_EQ(nr.GetProfileMode(), 0u);

    // With the DPC-for-transmit switch the target is HP and the quality is
    // selected at once.
    nr.InitBNRInstance(10, false);
    nr.EnableAudioDPC4TxBNR(true);
    // Counted after the toggle, which can select a quality itself. The extra call below then
    // belongs to UpdateAudioDPC_BNR alone.
    const int before = fake.Count(SdkCall::kSelectQuality);
    // The profile was lowered to 0 above and the target is now 1, so this is a real change and
    // selects quality 2 once.
    EXPECT_EQ(nr.UpdateAudioDPC_BNR(true), TAV_S_DPC_APPLIED);
    EXPECT_EQ(nr.GetProfileMode(), 1u);
    EXPECT_EQ(fake.Count(SdkCall::kSelectQuality), before + 1);
    EXPECT_EQ(fake.Last(SdkCall::kSelectQuality)->value, 2);
    // Switching the toggle off gives HP back to the notified profile.
    nr.EnableAudioDPC4TxBNR(false);
    EXPECT_EQ(nr.GetProfileMode(), 2u);
}

TEST_F(SendNrTest, TalkerModeChangeReinitialisesOnceAtTheNextFrame) {
    nr.EnableBNR(true);
    nr.ProcessFrame(Frame());
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerMulti);
    // Repeating the same mode must not add a second request: the two frames below lead to one
    // re-initialisation, done by the first of them.
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerMulti);
    EXPECT_EQ(fake.Count(SdkCall::kReInitializeMode), 0);  // a request only
    nr.ProcessFrame(Frame());
    nr.ProcessFrame(Frame());
    ASSERT_EQ(fake.Count(SdkCall::kReInitializeMode), 1);
    EXPECT_EQ(fake.Last(SdkCall::kReInitializeMode)->mode, 2u);
    // Session 0 itself carries the new mode, so it was re-initialised and not replaced by a new
    // session.
    EXPECT_EQ(fake.ModeOf(0), 2u);
}

TEST_F(SendNrTest, FailedTalkerReinitialisationLosesTheSessionForOneFrame) {
    CMrScopedTraceCapture cap(0);
    nr.EnableBNR(true);
    nr.ProcessFrame(Frame());
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerMulti);
    fake.failReInitialize = true;
    // Clears the first creation, so the single Initialize counted below is the recovery.
    fake.ClearCalls();
    EXPECT_FALSE(nr.ProcessFrame(Frame()).ran);
    EXPECT_EQ(Processed(), 0);
    EXPECT_FALSE(nr.HasInstance());
    EXPECT_TRUE(cap.Sink().Contains("CQixAeRecordChannel::BufferAndEncode() Tessarine_ReInitializeMode failed!!!"));
    // Re-initialisation still fails at this point, so the frame can only recover through a new
    // Initialize. That call carries the requested mode 2, so the talker change is not lost with
    // the old session.
    EXPECT_TRUE(nr.ProcessFrame(Frame()).ran);
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), 1);
    EXPECT_EQ(fake.Last(SdkCall::kInitialize)->mode, 2u);
    EXPECT_EQ(fake.Faults(), 0);
}

TEST_F(SendNrTest, Bnr8kFollowsTheG711Codec) {
    nr.EnableBNR(true);
    nr.SetBnr8kToggle(true);
    nr.InitBNRInstance(10, false);
    // Kept as the baseline: the G.711 case must add exactly one flag to it, and leaving G.711 must
    // give back exactly this value.
    const uint32_t features = fake.FeaturesOf(0);
    nr.OnBlock(0);
    // The same payload type again must not re-initialise, or every block of a G.711 call would do
    // so.
    nr.OnBlock(0);
    ASSERT_EQ(fake.Count(SdkCall::kReInitializeModeEx), 1);
    EXPECT_EQ(fake.Last(SdkCall::kReInitializeModeEx)->features, features | SendNoiseRemoval::kFlagBnr8k);
    EXPECT_TRUE(nr.IsBnr8kActive());
    nr.OnBlock(101);
    nr.OnBlock(101);
    ASSERT_EQ(fake.Count(SdkCall::kReInitializeModeEx), 2);
    EXPECT_EQ(fake.Last(SdkCall::kReInitializeModeEx)->features, features);
    EXPECT_FALSE(nr.IsBnr8kActive());

    // A failed re-initialisation loses the session; the next frame creates one.
    fake.failReInitialize = true;
    // The session left 8 kHz mode above, so payload type 8, the other G.711 codec, needs a
    // re-initialisation again, and this time it fails.
    nr.OnBlock(8);
    EXPECT_FALSE(nr.HasInstance());
    EXPECT_FALSE(nr.IsBnr8kActive());
    EXPECT_TRUE(nr.ProcessFrame(Frame(8)).ran);
    EXPECT_EQ(fake.Faults(), 0);
}

TEST_F(SendNrTest, BandwidthExtensionGate) {
    nr.EnableBNR(true);
    nr.SetTxBweToggle(true);
    // The gate needs the toggle on, the performance switch not set, an 8 kHz capture rate and an
    // encoder limit above 8000. The steps below change one condition at a time.
    nr.SetTxBwePerfDisabled(false);
    nr.InitBNRInstance(10, false);
    // The session was built without the stage, so opening the gate needs a rebuild with the flag,
    // followed by one call that enables the stage.
    nr.UpdateTxBwe(8000, 16000);
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), 2);
    EXPECT_EQ(fake.Last(SdkCall::kInitialize)->features & SendNoiseRemoval::kFlagTxBwe, SendNoiseRemoval::kFlagTxBwe);
    ASSERT_EQ(fake.Count(SdkCall::kEnableTxBwe), 1);
    EXPECT_EQ(fake.Last(SdkCall::kEnableTxBwe)->value, 1);
    EXPECT_TRUE(nr.IsTxBweActive());

    // "TXBWEPerf" only switches the stage off (and on again).
    nr.SetTxBwePerfDisabled(true);
    nr.UpdateTxBwe(8000, 16000);
    // The creation count stays at 2: the performance switch turns the stage off inside the
    // existing session, which keeps its flag and can turn it on again without a rebuild.
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), 2);
    EXPECT_EQ(fake.Last(SdkCall::kEnableTxBwe)->value, 0);
    nr.SetTxBwePerfDisabled(false);
    nr.UpdateTxBwe(8000, 16000);
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), 2);
    EXPECT_EQ(fake.Last(SdkCall::kEnableTxBwe)->value, 1);

    // Losing the 8 kHz capture rebuilds the session without the stage.
    nr.UpdateTxBwe(16000, 16000);
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), 3);
    EXPECT_EQ(fake.Last(SdkCall::kInitialize)->features & SendNoiseRemoval::kFlagTxBwe, 0u);
    EXPECT_FALSE(nr.IsTxBweActive());
    EXPECT_FALSE(nr.IsBuiltWithTxBwe());
    // The encoder rate limit must exceed 8000.
    nr.UpdateTxBwe(8000, 8000);
    // The gate stays closed with a limit of 8000. The session already has no stage, so there is
    // nothing to rebuild.
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), 3);
}

TEST_F(SendNrTest, SubBlocksAreProcessedInPlaceAndReported) {
    nr.EnableBNR(true);
    nr.EnableNarrowBandDetectionMetrics(true);
    nr.ProcessFrame(Frame());  // creates the session
    metrics.Clear();
    // Drops the calls made while the session was created, so the counts below belong to the second
    // frame.
    fake.ClearCalls();
    fake.frameSnr = 17.5f;
    // Taken after the first frame has already changed pcm in place, so this is the true input of
    // the frame under test.
    const std::vector<int16_t> original = pcm;
    SendNoiseRemovalResult r = nr.ProcessFrame(Frame());
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.subBlocks, 2);
    EXPECT_EQ(fake.Count(SdkCall::kProcessBlock), 2);
    for (const auto& c : fake.Calls())
        if (c.call == SdkCall::kProcessBlock) {
            EXPECT_TRUE(c.inPlace);
        }
    // The fake halves each sample, and the cast drops the fraction: 7 becomes 3.
    for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], static_cast<int16_t>(original[i] * 0.5f));
    EXPECT_FLOAT_EQ(r.frameSnr, 17.5f);

    auto recs = metrics.OfType(kQixAeMetricsBnrPerMinOnline);
    ASSERT_EQ(recs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto m = recs[i].As<SendBnrSubBlockMetrics>();
        EXPECT_EQ(recs[i].size, 24);
        EXPECT_NEAR(m.powerBefore, MeanSquare(original.data() + i * kS, kS), 1e-6);
        EXPECT_NEAR(m.powerAfter, MeanSquare(pcm.data() + i * kS, kS), 1e-6);
        // Half the amplitude is a quarter of the power. The tolerance is wider than in the two
        // checks above because dropped fractions move the result slightly.
        EXPECT_NEAR(m.powerAfter, m.powerBefore * 0.25, 1e-3);
        EXPECT_EQ(m.kind, 3);
        // The third of the five activity values set up by the fixture.
        EXPECT_FLOAT_EQ(m.activity, 0.7f);
        // The same power is handed on in the frame result, where the post-AGC can read it.
        EXPECT_FLOAT_EQ(r.powerIntoPostAgc[i], m.powerAfter);
    }
    // The raw sub-blocks go to narrow-band detection first.
    auto raw = metrics.OfType(kQixAeMetricsBeforeBnrSamples);
    ASSERT_EQ(raw.size(), 2u);
    // The size is in bytes: 160 samples of 16 bits are 320. The second record starts at sample 160
    // and holds the value from before noise removal.
    EXPECT_EQ(raw[1].size, static_cast<int>(2 * kS));
    EXPECT_EQ(raw[1].As<int16_t>(), original[kS]);
}

// A working-rate change rebuilds the session for the new rate.
TEST_F(SendNrTest, WorkingRateChangeRebuildsTheSession) {
    nr.EnableBNR(true);
    nr.ProcessFrame(Frame());
    EXPECT_EQ(fake.Last(SdkCall::kInitialize)->rate, 16000);
    std::vector<int16_t> wide = qix_test::Tone<int16_t>(960, 440.0, 48000.0, 8000.0);
    // 10 ms at 48 kHz; the frame of 960 samples again makes two sub-blocks.
    fake.blockSamples = 480;
    SendNoiseRemovalFrame f = Frame();
    f.pcm = wide.data();
    f.samples = 960;
    f.sampleRate = 48000;
    // The frame that brings the new rate is itself processed, because the inline build finishes
    // within the call.
    EXPECT_TRUE(nr.ProcessFrame(f).ran);
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), 2);
    EXPECT_EQ(fake.Last(SdkCall::kInitialize)->rate, 48000);
    EXPECT_EQ(fake.LiveSessions(), 1);
    // The same rate again must keep the session, so the creation count stays at 2.
    nr.ProcessFrame(f);
    EXPECT_EQ(fake.Count(SdkCall::kInitialize), 2);
}

// Sub-blocks up to 48 kHz stereo fit the float buffers; larger ones are left
// unprocessed rather than overrun them.
TEST_F(SendNrTest, SubBlockSizeIsBoundedByTheBuffers) {
    nr.EnableBNR(true);
    nr.EnableNewAgc(true);
    nr.EnableSTModeV2(true);
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerNormal);
    SendPostAgc agc;
    struct Case {
        uint32_t rate;
        uint16_t channels;
        bool runs;
    } cases[] = {{48000, 2, true}, {96000, 2, false}};
    for (const Case& c : cases) {
        // Stereo at 48 kHz gives 960 samples per sub-block and must run. At 96 kHz it is 1920,
        // which is over the limit.
        const uint32_t S = c.channels * (c.rate / 100);
        fake.blockSamples = S;
        std::vector<int16_t> frame(2 * S, 1000);
        SendNoiseRemovalFrame f = Frame();
        f.pcm = frame.data();
        f.samples = static_cast<uint32_t>(frame.size());
        f.sampleRate = c.rate;
        f.channels = c.channels;
        SendNoiseRemovalResult r = nr.ProcessFrame(f);
        EXPECT_EQ(r.ran, c.runs) << c.rate;
        // Filled by position, so the order must follow the struct's fields. The noise-removal
        // result goes in beside it: when that stage did not run, the post-AGC must not run either.
        SendPostAgcFrame pf{f.pcm, f.samples, f.sampleRate, f.channels, f.dagc, f.dagcCount, false, 101};
        EXPECT_EQ(agc.ProcessFrame(pf, nr, r).ran, c.runs) << c.rate;
    }
}

TEST_F(SendNrTest, NeuralCodecAndDigitalMuteSkipNoiseRemoval) {
    nr.EnableBNR(true);
    // A session exists before the cases start, so a skipped frame cannot be put down to a missing
    // one.
    nr.InitBNRInstance(10, false);
    struct Case {
        int32_t pt;
        bool mute;
    } cases[] = {{105, false}, {106, false}, {101, true}};
    for (const Case& c : cases) {
        metrics.Clear();
        fake.ClearCalls();
        const std::vector<int16_t> original = pcm;
        EXPECT_FALSE(nr.ProcessFrame(Frame(c.pt, c.mute)).ran);
        EXPECT_EQ(Processed(), 0);
        EXPECT_EQ(pcm, original);
        EXPECT_TRUE(metrics.OfType(kQixAeMetricsBnrPerMinOnline).empty());
    }
}

TEST_F(SendNrTest, FarTalkerWithoutStModeUsesTheActivityValues) {
    nr.EnableBNR(true);
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerFar);
    fake.farTalker = 1;
    nr.ProcessFrame(Frame());
    ASSERT_EQ(fake.Count(SdkCall::kProcessBlockVad), 2);
    EXPECT_FLOAT_EQ(fake.Last(SdkCall::kProcessBlockVad)->vad[0], 0.9f);
    // The first and last values together show that all five are passed on in their original order.
    EXPECT_FLOAT_EQ(fake.Last(SdkCall::kProcessBlockVad)->vad[4], 0.5f);
    EXPECT_TRUE(nr.GetBNRFtFlag());
    // A talker-mode change clears the flag.
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerNormal);
    EXPECT_FALSE(nr.GetBNRFtFlag());
}

// The far-talker float path applies the five DAGC gains aligned to the
// noise-removal latency L: d = 4S - L (0..4S-1), q = d / S, r = d % S; the
// first S - r samples take G[q], the rest G[q + 1].
TEST_F(SendNrTest, FarTalkerFloatPathAlignsTheGainsToTheLatency) {
    // With S = 160 and a latency of 170, d = 640 - 170 = 470, so q = 2 and r = 150: the first 10
    // samples take G[2] and the other 150 take G[3]. A latency of 0 would give d = 640, which is
    // limited to 639, so q = 3 and r = 159: one sample takes G[3] and the rest G[4].
    struct Case {
        int latency;
        uint32_t split;  // first sample of the second gain
        int q;
    } cases[] = {
        {static_cast<int>(4 * kS), kS, 0},      // d = 0: every sample G[0]
        {static_cast<int>(8 * kS), kS, 0},      // beyond 4S as well
        {static_cast<int>(kS + 10), 10, 2},     // d = 3S - 10: q 2, r S - 10
        {0, 1, 3},                              // d limited to 4S - 1: q 3, r S - 1
    };
    nr.EnableBNR(true);
    nr.EnableNewAgc(true);
    nr.EnableSTModeV2(true);
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerFar);
    const float gains[5] = {1.0f, 1.5f, 2.0f, 0.5f, 0.25f};
    for (auto& d : dagc) std::memcpy(d.gains, gains, sizeof gains);
    // Noise removal at unit gain leaves the DAGC gains as the only change to the samples.
    fake.gain = 1.0f;
    for (const Case& c : cases) {
        fake.latency = c.latency;
        // A new tone for each case, since the previous frame has overwritten pcm with its output.
        pcm = qix_test::Tone<int16_t>(2 * kS, 440.0, kRate, 4000.0);
        const std::vector<int16_t> original = pcm;
        nr.ProcessFrame(Frame());
        EXPECT_EQ(nr.GetBNRLatency(), static_cast<uint32_t>(c.latency));
        for (uint32_t j = 0; j < kS; ++j) {
            const float G = j < c.split ? gains[c.q] : gains[c.q + 1];
            // Follows the path of a sample to float, through the gain and back to an integer with
            // the fraction dropped. The tolerance of 1 covers float rounding next to a whole
            // number.
            const double expect = std::trunc(static_cast<double>(original[j]) / 32767.0 * G * 32767.0);
            ASSERT_NEAR(pcm[j], expect, 1.0) << "latency " << c.latency << " sample " << j;
        }
        // The input before removal is kept for the post-AGC.
        EXPECT_NEAR(nr.PreRemovalEntry(0)[5], original[5] / 32767.0f, 1e-6f);
    }
    // Two sub-blocks in each of the four cases, all through the float entry point.
    EXPECT_EQ(fake.Count(SdkCall::kProcessBlockFP), 2 * 4);
}

TEST_F(SendNrTest, CountersAreFlushedAsAChannelReport) {
    // The clock is frozen, so each pass lasts exactly the 3 ms set through passStartMs.
    set_mock_time(1000000);
    nr.EnableBNR(true);
    // Stops one frame short of the flush, so the next frame is the one that triggers it.
    for (int i = 0; i < 1023; ++i) {
        SendNoiseRemovalFrame f = Frame();
        f.passStartMs = get_tick_count() - 3;
        nr.ProcessFrame(f);
        nr.CountEncodedFrame(true, 4);
    }
    metrics.Clear();
    SendNoiseRemovalFrame f = Frame();
    f.passStartMs = get_tick_count() - 3;
    nr.ProcessFrame(f);  // the 1024th: flushed after it
    clear_mock_time();
    auto recs = metrics.OfType(kQixAeMetricsSendChannel);
    ASSERT_EQ(recs.size(), 1u);
    const auto rec = recs[0].As<QixAEChannelMetricsInfo>();
    EXPECT_EQ(recs[0].size, 192);
    EXPECT_EQ(rec.noise_removal_status, -1);
    EXPECT_EQ(rec.talker_mode_status, -1);
    EXPECT_EQ(rec.send_pairs[0], 1024u);
    EXPECT_EQ(rec.send_pairs[1], 3u * 1024u);
    // The flush happens inside ProcessFrame, before the 1024th frame could be counted as encoded.
    // The encoder pair therefore holds 1023 frames and 4 x 1023 = 4092, while the noise-removal
    // pair holds 1024 frames and 3072 ms.
    EXPECT_EQ(rec.send_pairs[2], 1023u);
    EXPECT_EQ(rec.send_pairs[3], 4u * 1023u);
    EXPECT_EQ(nr.GetCounters().bnrFrames, 0u);

    // 512 frames without noise removal flush as well.
    nr.EnableBNR(false);
    metrics.Clear();
    for (int i = 0; i < 512; ++i) nr.CountEncodedFrame(false, 1);
    // The flush check runs in ProcessFrame even with noise removal off; CountEncodedFrame only
    // adds to the counters.
    nr.ProcessFrame(Frame());
    recs = metrics.OfType(kQixAeMetricsSendChannel);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].As<QixAEChannelMetricsInfo>().send_pairs[4], 512u);
    EXPECT_EQ(recs[0].As<QixAEChannelMetricsInfo>().send_pairs[5], 512u);
}

TEST_F(SendNrTest, StatusReportFollowsTheSwitch) {
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerFar);
    nr.EnableBNR(true);
    nr.EnableBNR(false);
    auto recs = metrics.OfType(kQixAeMetricsSendChannel);
    // One record for each turn of the switch, without a session or a frame. The talker-mode call
    // before them adds none.
    ASSERT_EQ(recs.size(), 2u);
    const auto on = recs[0].As<QixAEChannelMetricsInfo>();
    EXPECT_EQ(on.noise_removal_status, 1 + 4);  // network 1, Auto profile
    EXPECT_EQ(on.talker_mode_status, 1);
    EXPECT_EQ(on.replace_status, 1);
    const auto off = recs[1].As<QixAEChannelMetricsInfo>();
    EXPECT_EQ(off.noise_removal_status, 0);
    EXPECT_EQ(off.talker_mode_status, 65534);
    EXPECT_EQ(off.replace_status, 0);
}

TEST_F(SendNrTest, NoisySpeechWindowLooksBackAcrossFrames) {
    const float speech[2] = {0.9f, 0.9f};
    const float quiet[2] = {0.1f, 0.1f};
    nr.UpdateBNRInfo4Log(speech, 2, 1, 1, 1);  // window 0 0 .9 .9: first two quiet
    nr.UpdateBNRInfo4Log(speech, 2, 1, 1, 1);  // .9 .9 .9 .9
    nr.UpdateBNRInfo4Log(quiet, 2, 1, 1, 1);   // .9 .9 .1 .1: the earlier frame decides
    nr.UpdateBNRInfo4Log(speech, 2, 1, 1, 1);  // .1 .1 .9 .9
    // Four values do not fit the two-per-frame window, so the frame count below stays at 4.
    nr.UpdateBNRInfo4Log(speech, 4, 1, 1, 1);  // four sub-blocks: not counted
    EXPECT_EQ(nr.GetPeriod().frames, 4u);
    // A frame counts when the older half of its window is speech, so the decision comes one frame
    // late: the second and third calls count, the first and fourth do not.
    EXPECT_EQ(nr.GetPeriod().noisyFrames, 2u);

    CMrScopedTraceCapture cap(2);
    nr.EnableBNR(true);
    nr.OnPeriodTick(101);
    EXPECT_TRUE(cap.Sink().Contains(", BNR noisy speech frames = 4. Speech power of PostAGC in = -128, PostAGC out = -128"));
    // The tick starts a new period by clearing the counts after tracing them.
    EXPECT_EQ(nr.GetPeriod().frames, 0u);
}

TEST_F(SendNrTest, SteadyStateFramesAllocateNothing) {
    nr.EnableBNR(true);
    nr.EnableNewAgc(true);
    nr.SetBnr8kToggle(true);
    nr.SetTxBweToggle(true);
    SendPostAgc agc;
    auto run = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            nr.OnBlock(101);
            // A 16 kHz capture keeps the extension gate closed, so this runs the check for each
            // frame without causing a rebuild.
            nr.UpdateTxBwe(16000, 16000);
            SendNoiseRemovalFrame f = Frame();
            SendNoiseRemovalResult r = nr.ProcessFrame(f);
            SendPostAgcFrame pf{f.pcm, f.samples, f.sampleRate, f.channels, f.dagc, f.dagcCount, false, 101};
            agc.ProcessFrame(pf, nr, r);
            nr.CountEncodedFrame(r.ran, 1);
        }
    };
    run(3);  // creates the session and the AGC
    // Allocations are watched from here to the end of the test, so the set-up frames above must
    // come first.
    qix_test::AudioThreadScope scope("send noise removal and post-AGC");
    run(200);
}
