// The metrics intake: every record type 0..25 with its checks (null record,
// size one byte off, no metrics store, unknown types), the store figures a
// record reaches, the sample copy of type 12, and the device and engine
// status notifications of type 0 (restart on action 999, forwarding, events).
#include "devices_fixture.h"

#include <functional>
#include <string>
#include <vector>

#include "capture/CaptureMetricsRecords.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/EngineDeviceRecords.h"
#include "jitterbuffer/AudioJitterBufferMetric.h"
#include "playback/PlaybackEngineMetrics.h"
#include "support/AudioThreadHarness.h"

namespace devtest {
namespace {

constexpr int kInvalidArg = static_cast<int>(TAV_E_INVALIDARG);
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);
constexpr int kNotImpl = static_cast<int>(TAV_E_NOTIMPL);

// Record size of each type as the reporters lay the records out.
int SizeOfType(int type) {
    switch (type) {
        case 0: return static_cast<int>(sizeof(tagQIXAEDeviceStatusNotification));
        case 1: return static_cast<int>(sizeof(tagQIXAECaptureEngineMetrics));
        case 2: return static_cast<int>(sizeof(tagQIXAEPlaybackEngineMetrics));
        case 3: return static_cast<int>(sizeof(tagQIXAEShareEngineMetrics));
        case 4: return static_cast<int>(sizeof(audio_jitter_buffer::QixAEJitterBufMetricsInfoEx));
        case 5: case 13: return static_cast<int>(sizeof(QixAEChannelMetricsInfo));
        case 6: return 84;                        // kind, then the alpha canceller's 80-byte summary
        case 14: case 15: case 16: return 16;     // kind, value, two track words
        case 7: return static_cast<int>(sizeof(UlmarinAEAECMetricsOnline));
        case 8: return static_cast<int>(sizeof(UlmarinAECaptureAGCMetricsOnline));
        case 9: return static_cast<int>(sizeof(UlmarinAEPlaybackAGCMetricsOnline));
        case 10: return static_cast<int>(sizeof(UlmarinAEBNRMetricsOnline));
        case 11: return static_cast<int>(sizeof(UlmarinAEBNRPerMinMetricsOnline));
        case 12: return 960;                      // 480 samples
        case 17: return static_cast<int>(sizeof(QixAEHardwareMetricsRecord));
        case 18: return static_cast<int>(sizeof(UlmarinAEMultiChannelPreprocessMetricsOnline));
        case 19: return static_cast<int>(sizeof(UlmarinAEBeforeEncodeMetricsOnline));
        case 20: return static_cast<int>(sizeof(UlmarinAEAfterEncodeMetricsOnline));
        case 21: return static_cast<int>(sizeof(UlmarinAECaptureNodeMetricsOnline));
        case 22: return static_cast<int>(sizeof(UlmarinAEAfterPacketSendMetricsOnline));
        case 23: return static_cast<int>(sizeof(UlmarinAEMultiMicMetricsOnline));
        case 24: return 8;
        case 25: return static_cast<int>(sizeof(UlmarinAEBeforeCaptureDagcMetricsOnline));
        default: return 0;
    }
}

// An engine object with its dispatchers and a metrics store, not started:
// the intake needs nothing more.
class MetricsIntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        qixsim::Reset();
        engine.CreateDispatcher();
        engine.m_pAudioMetrics = new CAudioMetrics(48000);
    }
    void TearDown() override {
        IdleFlush();
        engine.DestroyDispatcher();
        delete engine.m_pAudioMetrics;
        engine.m_pAudioMetrics = nullptr;
        qixsim::Reset();
    }
    void IdleFlush() { engine.Invoke(new CMrInvokeEvent<>([] { return 0; }), false, 0); }
    int Send(int type, const void* data, int size) {
        return engine.MetricsIntake(static_cast<QIXAEMetricsType>(type), data, size);
    }
    tagQIXAEAudioDataMetics WholeCall() {
        engine.DrainDeviceMetrics();  // the device engines' records wait in the queue
        tagQIXAEAudioDataMetics r;
        engine.m_pAudioMetrics->GetAudioMetricsData(r);
        return r;
    }
    CMrScopedTraceCapture traces{2};
    CQixAudioEngineImpl engine{48000, false, 5};
    // Large enough for every record type; objects with strings are built apart.
    alignas(8) uint8_t buffer[8192] = {};
};

TEST_F(MetricsIntakeTest, EveryTypeIsCheckedForRecordSizeAndStore) {
    QixAEHardwareMetricsRecord hardware;
    for (int type = 1; type <= 25; ++type) {
        const void* record = type == 17 ? static_cast<const void*>(&hardware) : buffer;
        const int size = SizeOfType(type);
        EXPECT_EQ(Send(type, record, size), 0) << type;
        EXPECT_EQ(Send(type, nullptr, size), kInvalidArg) << type;
        if (type != 12) {
            EXPECT_EQ(Send(type, record, size + 1), kInvalidArg) << type;
            EXPECT_EQ(Send(type, record, size - 1), kInvalidArg) << type;
        }
    }
    EXPECT_EQ(Send(12, buffer, 0), kInvalidArg);
    EXPECT_EQ(Send(12, buffer, -2), kInvalidArg);
    for (int type : {26, 1000, -1}) EXPECT_EQ(Send(type, buffer, 16), kNotImpl) << type;

    // Without a store every type but 0 is refused (after the record checks).
    IdleFlush();  // the posted sample jobs of type 12 read the store pointer
    CAudioMetrics* store = engine.m_pAudioMetrics;
    engine.m_pAudioMetrics = nullptr;
    for (int type = 1; type <= 25; ++type) {
        const void* record = type == 17 ? static_cast<const void*>(&hardware) : buffer;
        EXPECT_EQ(Send(type, record, SizeOfType(type)), kPointer) << type;
    }
    engine.m_pAudioMetrics = store;
}

TEST_F(MetricsIntakeTest, RecordsReachTheStore) {
    // Type 1, kind 2: the capture start result.
    tagQIXAECaptureEngineMetrics capture{};
    capture.kind = 2;
    capture.result = -7;
    capture.value = 0x100000005LL;  // low 32 bits are passed
    capture.firstFrameDelayMs = 33;
    ASSERT_EQ(Send(1, &capture, sizeof capture), 0);
    // Type 1, kinds 0 and 11 are ignored.
    capture.kind = 11;
    capture.result = -9;
    ASSERT_EQ(Send(1, &capture, sizeof capture), 0);

    // Type 2, kind 11: the underrun count.
    tagQIXAEPlaybackEngineMetrics playback{};
    playback.kind = 11;
    playback.underrunCount = 12;
    ASSERT_EQ(Send(2, &playback, sizeof playback), 0);

    // Type 17: the sound cards and the capture device's name.
    QixAEHardwareMetricsRecord cards;
    cards.kind = kQixAEHardwareSoundCards;
    cards.soundCards.name = "Card A";
    cards.soundCards.version = "1.0";
    cards.soundCards.dateTime = "2024";
    cards.soundCards.status = "ok";
    cards.soundCards.next = new QixAESoundCardMetricsInfo();
    cards.soundCards.next->name = "Card B";
    ASSERT_EQ(Send(17, &cards, sizeof cards), 0);
    QixAEHardwareMetricsRecord mic;
    mic.kind = kQixAEHardwareCaptureDevice;
    std::strcpy(mic.device.sFriendlyName, "Desk Mic");
    mic.device.nFriendlyNameLen = 8;
    ASSERT_EQ(Send(17, &mic, sizeof mic), 0);
    // A communication device whose flow is 2: nothing.
    QixAEHardwareMetricsRecord other;
    other.kind = kQixAEHardwareCommunicationDevice;
    other.device.flow = 2;
    std::strcpy(other.device.sFriendlyName, "Other");
    other.device.nFriendlyNameLen = 5;
    ASSERT_EQ(Send(17, &other, sizeof other), 0);

    const tagQIXAEAudioDataMetics r = WholeCall();
    EXPECT_EQ(r.capture_start_result, -7);
    EXPECT_EQ(r.capture_start_value, 5u);
    EXPECT_EQ(r.capture_start_cost, 33u);
    EXPECT_EQ(r.playback_underrun_count, 12u);
    EXPECT_EQ(r.sound_card,
              "NAME:Card A;VERSION:1.0;DATATIME:2024;STATUS:ok|NAME:Card B;VERSION:;DATATIME:;STATUS:|");
    EXPECT_EQ(r.capture_device, "Desk Mic");
    EXPECT_TRUE(r.default_microphone.empty());
    EXPECT_TRUE(r.default_speaker.empty());

    // Type 5: the send channel's noise-removal status.
    QixAEChannelMetricsInfo channel;
    channel.noise_removal_status = 3;
    ASSERT_EQ(Send(5, &channel, sizeof channel), 0);
    int status = -1;
    EXPECT_TRUE(engine.m_pAudioMetrics->GetMQEBNRStatus(status));
    EXPECT_EQ(status, 3);
}

TEST_F(MetricsIntakeTest, RemoteTrackKind4ClearsTheReceiveCounters) {
    engine.m_uReceivedPackets = 50;
    engine.m_uLastPacketReportMs = 1234;
    engine.m_uPacketsAtLastReport = 40;
    const uint32_t track[4] = {4, 0, 0, 0};
    ASSERT_EQ(Send(15, track, sizeof track), 0);
    EXPECT_EQ(engine.m_uReceivedPackets, 0u);
    EXPECT_EQ(engine.m_uLastPacketReportMs, 0u);
    EXPECT_EQ(engine.m_uPacketsAtLastReport, 0u);
}

TEST_F(MetricsIntakeTest, SamplesBeforeNoiseRemovalAreCopiedIntoAnIdleJob) {
    // 7 bytes: three whole samples; the caller's buffer is reused at once.
    int16_t samples[4] = {100, -200, 300, 0x7F7F};
    ASSERT_EQ(Send(12, samples, 7), 0);
    std::memset(samples, 0, sizeof samples);
    IdleFlush();
    // Once the engine has no idle thread, the post is refused and the copy freed.
    engine.DestroyDispatcher();
    EXPECT_EQ(Send(12, samples, 8), static_cast<int>(TAV_E_OPERATION_FAILED));
    engine.CreateDispatcher();
}

// The per-frame types of the record and playback processing threads.
TEST_F(MetricsIntakeTest, PerFrameTypesDoNotAllocateOrLock) {
    UlmarinAEAECMetricsOnline aec{};
    UlmarinAECaptureAGCMetricsOnline agc{};
    UlmarinAEBeforeCaptureDagcMetricsOnline dagc{};
    UlmarinAEPlaybackAGCMetricsOnline playAgc{};
    UlmarinAECaptureNodeMetricsOnline node{};
    Send(7, &aec, sizeof aec);  // warm-up
    {
        qix_test::AudioThreadScope scope("metrics intake");
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(Send(7, &aec, sizeof aec), 0);
            EXPECT_EQ(Send(8, &agc, sizeof agc), 0);
            EXPECT_EQ(Send(9, &playAgc, sizeof playAgc), 0);
            EXPECT_EQ(Send(25, &dagc, sizeof dagc), 0);
            EXPECT_EQ(Send(21, &node, sizeof node), 0);
        }
    }
}

// ---- Type 0: device and engine status notifications on a running engine

class StatusNotifyTest : public DeviceEngineTest {
protected:
    tagQIXAEDeviceStatusNotification Status(uint32_t code) {
        tagQIXAEDeviceStatusNotification r;
        r.errorKind = 0;
        r.code = code;
        r.detail = 0;
        r.extra = 0;
        return r;
    }
    int Notify(const tagQIXAEDeviceStatusNotification& r) {
        return engine->MetricsIntake(kQixAeMetricsDeviceStatus, &r, kDeviceStatusNotificationSize);
    }
    QixAEdeviceID SelectedMic() {
        QixAEdeviceID d;
        engine->GetRecordDevice(&d);
        return d;
    }
};

TEST_F(StatusNotifyTest, RecordChecks) {
    tagQIXAEDeviceStatusNotification r = Status(0x46019001u);
    EXPECT_EQ(engine->MetricsIntake(kQixAeMetricsDeviceStatus, nullptr, kDeviceStatusNotificationSize), kPointer);
    EXPECT_EQ(engine->MetricsIntake(kQixAeMetricsDeviceStatus, &r, kDeviceStatusNotificationSize - 1), kPointer);
    const int size = kDeviceStatusNotificationSize;
    EXPECT_EQ(engine->OnMetricsNotification(kQixAeMetricsCaptureEngine, &r, size),
              static_cast<int>(TAV_E_AUDIO_FAIL));
}

TEST_F(StatusNotifyTest, CaptureStartedOnceAndStatusesOutsideTheRange) {
    traces.Sink().Clear();
    // Outside the status range: nothing at all.
    EXPECT_EQ(Notify(Status(0x46019104u)), 0);
    Flush();
    EXPECT_FALSE(traces.Sink().Contains("OnMetricsNotification"));

    engine->m_nCaptureDeviceStatus = 0;
    EXPECT_EQ(Notify(Status(0x46019001u)), 0);
    EXPECT_EQ(Notify(Status(0x46019001u)), 0);
    Flush();
    EXPECT_EQ(sink.StatusCount(1000), 1);
    EXPECT_EQ(engine->m_nCaptureDeviceStatus, 1);
    EXPECT_EQ(engine->m_nCaptureWatchdogCount, -1);
    EXPECT_TRUE(engine->m_bCaptureNoDataCheck);
    EXPECT_EQ(traces.Sink().Count("capture device status update: started."), 1u);
    // The reset job ran on "a-engine" for both.
    EXPECT_TRUE(RecordChannel()->ProcessResetRequested());

    // Stopped while the stop-pending status never came (state 1): no event.
    EXPECT_EQ(Notify(Status(0x46019003u)), 0);
    Flush();
    EXPECT_EQ(sink.StatusCount(1008), 0);
    engine->m_nCaptureDeviceStatus = 4;
    EXPECT_EQ(Notify(Status(0x46019002u)), 0);
    EXPECT_EQ(engine->m_nCaptureDeviceStatus, 5);
    EXPECT_EQ(Notify(Status(0x46019003u)), 0);
    Flush();
    EXPECT_EQ(sink.StatusCount(1008), 1);
}

TEST_F(StatusNotifyTest, ErrorWithAction999RestartsTheDeviceEngineOnce) {
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    tagQIXAEDeviceStatusNotification r = Status(0);
    r.errorKind = 5;
    r.code = 0x4321;
    r.detail = 999;
    r.device = SelectedMic();
    sink.Clear();
    EXPECT_EQ(Notify(r), 0);
    Flush();
    EXPECT_EQ(traces.Sink().Count("<Restart Capture Engine....>!"), 1u);
    EXPECT_TRUE(sink.metrics.empty());  // accepted for restart: no sink sees it
    // The same error again is not restarted: it reaches the sinks.
    EXPECT_EQ(Notify(r), 0);
    Flush();
    EXPECT_EQ(traces.Sink().Count("<Restart Capture Engine....>!"), 1u);
    ASSERT_EQ(sink.metrics.size(), 1u);
    EXPECT_EQ(sink.metrics[0].first, 5);
    EXPECT_EQ(sink.metrics[0].second, 0x4321);
}

}  // namespace
}  // namespace devtest
