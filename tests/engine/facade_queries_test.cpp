// Version, last error, codec list, send codec, QoS options, external media
// processing, level answers without channels, the metrics-intake accessor,
// and the real-time path of the metrics intake.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <memory>

#include "support/AudioThreadHarness.h"
#include "codecchannel/IQixMediaProcess.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "coreaudio/SimHal.h"
#include "engine/IQixAudioEngine.h"
#include "engine/QixAudioEngineImpl.h"
#include "engine/QixAudioMetricsDataSinkInterface.h"
#include "foundation/TavErrorCodes.h"
#include "capture/CaptureMetricsRecords.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "playback/PlaybackEngineMetrics.h"
#include "moru/MrTimer.h"
#include "moru/MrTime.h"
#include "moru/MrEvent.h"

namespace {

// The engine is a member and Init is not called on it, so these tests see the answers of an engine
// that is constructed only. GoogleTest builds the fixture before SetUp and destroys it after
// TearDown, so both resets of the simulated HAL happen while the engine exists.
class FacadeQueriesTest : public ::testing::Test {
protected:
    void SetUp() override { qixsim::Reset(); }
    void TearDown() override { qixsim::Reset(); }
    CQixAudioEngineImpl engine{48000, false, 41};
};

TEST_F(FacadeQueriesTest, VersionNeedsThreeBytesAndReportsShortBuffers) {
    // The fourth byte is a guard: it must still be 'x' after a 3-byte answer, so callers have to
    // use the returned length and not treat the buffer as a C string.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    unsigned length = 3;
    EXPECT_EQ(engine.GetVersion(buffer, length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(buffer, "2.0x", 4), 0);  // no terminating zero
    // The length goes in as the capacity and comes out as the number of bytes written. With room
    // for 2 it comes back as 0, and the same error is kept for GetLastError.
    length = 2;
    EXPECT_EQ(engine.GetVersion(buffer, length), static_cast<int>(TAV_E_BUFFER_TOO_SMALL));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(engine.GetLastError(), static_cast<int>(TAV_E_BUFFER_TOO_SMALL));
}

TEST_F(FacadeQueriesTest, CodecListComesFromTheCodecLibrary) {
    int count = 0;
    QixAEGetSupportedCodecNum(&count);
    EXPECT_EQ(engine.GetNumberOfCodecs(), count);
    ASSERT_GT(count, 0);
    tagQixAECodecInst first;
    EXPECT_EQ(engine.GetCodec(0, first), 0);
    tagQixAECodecInst expected;
    // The expected entry is read straight from the codec library, so the test follows the
    // library's list instead of fixing payload types or names here.
    EnumerateQixAECodec(&expected, 0);
    EXPECT_EQ(first.pltype, expected.pltype);
    EXPECT_EQ(first.plname, expected.plname);
    tagQixAECodecInst untouched;
    // Valid indexes run from 0 to count - 1, so count itself is the first one refused at the upper
    // end.
    EXPECT_EQ(engine.GetCodec(count, untouched), static_cast<int>(TAV_E_INVALIDARG));
    EXPECT_EQ(engine.GetCodec(-1, untouched), static_cast<int>(TAV_E_INVALIDARG));
    // After both refusals the record still reads -1, so a caller can tell it from a filled one.
    EXPECT_EQ(untouched.pltype, -1);
}

TEST_F(FacadeQueriesTest, SendCodecAndStatisticsWithoutSendChannel) {
    tagQixAECodecInst codec;
    EnumerateQixAECodec(&codec, 0);
    // Send ids are separate from the receive slots: 19 is refused as an id, while 20 passes the id
    // check and fails only because there is no transport behind it.
    EXPECT_EQ(engine.SetSendCodec(19, codec, false), static_cast<int>(TAV_E_INVALID_CHANNELID));
    EXPECT_EQ(engine.SetSendCodec(20, codec, false), static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE));
    tagQixAECodecInst out;
    // Without a send channel this still returns 0, as do the statistics and RED calls on 20.
    // Success therefore does not prove that a codec is set; only a wrong id, such as 23 or 2, is
    // reported.
    EXPECT_EQ(engine.GetSendCodec(20, out), 0);
    EXPECT_EQ(engine.GetSendCodec(23, out), static_cast<int>(TAV_E_INVALID_CHANNELID));
    tagQixAECodecStatistics stats{};
    EXPECT_EQ(engine.GetEnCoderStatisticInfo(20, stats), 0);
    EXPECT_EQ(engine.EnableRedCoding(20, true), 0);
    EXPECT_EQ(engine.EnableRedCoding(2, true), static_cast<int>(TAV_E_INVALID_CHANNELID));
}

TEST_F(FacadeQueriesTest, ExternalMediaProcessingByType) {
    // The hook does no work, because the test needs only its address and a complete implementation
    // of the interface.
    struct Hook : IQixMediaProcess {
        int ProcessMediaData(int, void*, unsigned, QixWaveFormat) override { return 0; }
    } hook;
    // Type and channel are judged together: per-channel playback takes the receive slot 19 and
    // refuses 20, while processing of all recorded audio, further down, refuses 19 and gets past
    // the id check with 21.
    EXPECT_EQ(engine.SetExternalMediaProcessing(QIXAE_PROCESSING_PLAYBACK_PER_CHANNEL, 19, true, &hook), 0);
    // The engine keeps the very pointer it is given, so a hook has to stay alive for as long as
    // the engine may call it.
    EXPECT_EQ(engine.m_pExternalMediaProcess, &hook);
    EXPECT_TRUE(engine.m_bExternalMediaProcessEnabled);
    EXPECT_EQ(engine.SetExternalMediaProcessing(QIXAE_PROCESSING_PLAYBACK_PER_CHANNEL, 20, true, &hook),
              static_cast<int>(TAV_E_INVALID_CHANNELID));
    // The two unsupported types have an error code each, so a caller can tell them apart from a
    // bad channel.
    EXPECT_EQ(engine.SetExternalMediaProcessing(QIXAE_PROCESSING_PLAYBACK_ALL, 0, true, &hook),
              static_cast<int>(TAV_E_PROCESSING_TYPE1_UNSUPPORTED));
    EXPECT_EQ(engine.SetExternalMediaProcessing(QIXAE_PROCESSING_RECORD_PER_CHANNEL, 0, true, &hook),
              static_cast<int>(TAV_E_PROCESSING_TYPE2_UNSUPPORTED));
    EXPECT_EQ(engine.SetExternalMediaProcessing(QIXAE_PROCESSING_RECORD_ALL, 21, true, &hook),
              static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE));
    EXPECT_EQ(engine.SetExternalMediaProcessing(QIXAE_PROCESSING_RECORD_ALL, 19, true, &hook),
              static_cast<int>(TAV_E_INVALID_CHANNELID));
    // 4 is cast in from outside the types used above, and it ends in the general argument error
    // instead of one of the type-specific codes.
    EXPECT_EQ(engine.SetExternalMediaProcessing(static_cast<QIXAE_ProcessingTypes>(4), 0, true, &hook),
              static_cast<int>(TAV_E_INVALIDARG));
}

TEST_F(FacadeQueriesTest, QosOptionsIgnoreNullShortAndUnknownRecords) {
    QIXAE_QOS_NETWORK_PARAM param{};
    // Null, ignored, short and unknown records all return 0. The caller gets no sign that nothing
    // was applied, so the return value cannot be used to probe for support.
    EXPECT_EQ(engine.SetQosOption(QIXAE_QOS_NETWORK_PARAM_TYPE, nullptr, 0), 0);
    EXPECT_EQ(engine.SetQosOption(QIXAE_QOS_IGNORED, &param, 0), 0);
    // A record shorter than the network parameters is not read.
    EXPECT_EQ(engine.SetQosOption(QIXAE_QOS_NETWORK_PARAM_TYPE, &param, 1), 0);
    EXPECT_EQ(engine.SetQosOption(static_cast<QIXAE_QosType>(7), &param, 0), 0);
    void* data = nullptr;
    EXPECT_EQ(engine.GetQosOption(QIXAE_QOS_NETWORK_PARAM_TYPE, data, 0), 0);
    EXPECT_EQ(data, nullptr);
}

TEST_F(FacadeQueriesTest, LevelsWithoutChannelsAnswerTheirFloors) {
    // 5.0 is no answer that the engine gives here, so the value afterwards tells a written floor
    // from an argument left alone. It is set again before each call for that reason.
    float dB = 5.0f;
    EXPECT_EQ(engine.GetInputSpeechLevelinDB(dB), 0);
    EXPECT_FLOAT_EQ(dB, -100.0f);
    dB = 5.0f;
    // With -1 as the channel the floor of -100 dB is written. An empty slot such as 5 also returns
    // 0 but leaves the caller's value, so callers must initialise it themselves.
    EXPECT_EQ(engine.GetOutputSpeechLevelinDB(dB, -1), 0);
    EXPECT_FLOAT_EQ(dB, -100.0f);
    dB = 5.0f;
    EXPECT_EQ(engine.GetOutputSpeechLevelinDB(dB, 5), 0);  // no receive channel in slot 5
    EXPECT_FLOAT_EQ(dB, 5.0f);
    // The linear level differs from the dB query: without a send channel it returns 0 and leaves
    // 33 in place instead of writing a floor.
    unsigned level = 33;
    EXPECT_EQ(engine.GetInputSpeechLevel(level), 0);
    EXPECT_EQ(level, 33u);
    // Starts as true to show that the flag is cleared even though the call reports an error.
    bool active = true;
    EXPECT_EQ(engine.GetActiveSpeakerStatus(active), static_cast<int>(TAV_E_OBJECT_NOT_EXIST));
    EXPECT_FALSE(active);
    EXPECT_EQ(engine.ResetActiveSpeakerStatus(), static_cast<int>(TAV_E_OBJECT_NOT_EXIST));
    VoiceQualityIndicator q;
    EXPECT_TRUE(engine.getVoiceQualityIndicators(q));
    EXPECT_EQ(q.inputSpeechLevelDB, -100);
    EXPECT_EQ(q.reserved, 127);
}

TEST(FacadeMetricsSinkAccessor, SharesTheEngineAndRefusesOthers) {
    qixsim::Reset();
    IQixAudioEngine* raw = nullptr;
    ASSERT_EQ(CreateAudioEngineInst(&raw, 16000, false, 3), 0);
    // The deleter hands the engine back through the module's own delete function, because it was
    // made by the module's create function and a plain delete would bypass that pair.
    std::shared_ptr<IQixAudioEngine> engine(raw, [](IQixAudioEngine* e) { DeleteAudioEngineInst(e); });
    auto sink = CQixAudioMetricsDataSinkInterface::GetAudioMetricsDataSinkInterfaceV11(engine);
    ASSERT_TRUE(sink);
    // The sink shares ownership with the engine's shared pointer, so a sink that is still held
    // keeps the whole engine alive. Releasing it takes the count from 2 back to 1.
    EXPECT_EQ(engine.use_count(), 2);
    EXPECT_FALSE(CQixAudioMetricsDataSinkInterface::GetAudioMetricsDataSinkInterfaceV11(nullptr));
    sink.reset();
    EXPECT_EQ(engine.use_count(), 1);
}

// Per-frame senders call the intake on device I/O threads: each record of
// its own size on an initialised engine, so every call reaches the store.
TEST(FacadeMetricsIntake, PerFrameRecordsDoNotAllocateOrLock) {
    qixsim::Reset();
    CQixAudioEngineImpl engine(48000, false, 4);
    ASSERT_EQ(engine.Init(), 0);
    UlmarinAEAECMetricsOnline aec{};
    UlmarinAECaptureNodeMetricsOnline node{};
    UlmarinAEBeforeCaptureDagcMetricsOnline dagc{};
    auto sendOnline = [&] {
        // Each record goes in with its own sizeof, since the intake gets an untyped pointer and
        // has only the kind and the length to check it by.
        EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsAecOnline, &aec, static_cast<int>(sizeof aec)), 0);
        EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsCaptureNodeOnline, &node, static_cast<int>(sizeof node)), 0);
        EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsBeforeCaptureDagcOnline, &dagc, static_cast<int>(sizeof dagc)),
                  0);
    };
    // One round before measuring, so that work done only on first use falls outside the scope
    // below.
    sendOnline();  // warm-up
    {
        // The inner block ends the scope before Terminate, so tear-down, which is not real-time
        // work, is not measured.
        qix_test::AudioThreadScope scope("metrics intake");
        for (int i = 0; i < 100; ++i) sendOnline();
    }
    EXPECT_EQ(engine.Terminate(), 0);
}

// Every record the device engines send from their I/O threads, per callback,
// once a second or with the first frame (capture kinds 2, 3, 5..9; playback
// kinds 2, 3, 5..12; share kinds 2, 3, 5, 7), is only copied into the engine's record queue: no
// allocation, free or lock on the reporter's thread. The store sees them once
// the queue is drained (the engine's readers drain first).
TEST(FacadeMetricsIntake, DeviceEngineRecordsAreQueuedWithoutAllocationOrLock) {
    qixsim::Reset();
    CQixAudioEngineImpl engine(48000, false, 4);
    ASSERT_EQ(engine.Init(), 0);
    QixAECaptureEngineMetricsInfo capture{};
    tagQIXAEPlaybackEngineMetrics playback{};
    QixAEShareEngineMetricsInfo share{};
    // The mark that is followed through the whole path: it goes in with the playback records,
    // waits in the queue and must come out of FillWholeCallStatus below.
    playback.underrunCount = 12;
    struct Report {
        // 1 selects the capture record, 2 the playback record and 3 the share record; kind is then
        // written into that record.
        int type;
        uint32_t kind;
    };
    const Report reports[] = {{1, 2}, {1, 3}, {1, 5}, {1, 6},  {1, 7},  {1, 8},  {1, 9}, {2, 2},
                              {2, 3}, {2, 5}, {2, 6}, {2, 7},  {2, 8},  {2, 9},  {2, 10}, {2, 11},
                              {2, 12}, {3, 2}, {3, 3}, {3, 5}, {3, 7}};
    // All three records are patched and reused for each report. That works only because the intake
    // copies the record before it returns.
    auto send = [&](const Report& r) {
        capture.kind = r.kind;
        playback.kind = r.kind;
        share.event = r.kind;
        // The three pointers are cast to one type because the branches of a conditional expression
        // need a common one.
        const void* record = r.type == 1   ? static_cast<const void*>(&capture)
                             : r.type == 2 ? static_cast<const void*>(&playback)
                                           : static_cast<const void*>(&share);
        const int size = r.type == 1   ? static_cast<int>(sizeof capture)
                         : r.type == 2 ? static_cast<int>(sizeof playback)
                                       : static_cast<int>(sizeof share);
        return engine.OnMetricsDataChanged(static_cast<QIXAEMetricsType>(r.type), record, size);
    };
    for (const Report& r : reports) EXPECT_EQ(send(r), 0);  // warm-up
    // Empties the queue of the 21 warm-up records. The measured loop then adds 10 x 21 = 210, and
    // the zero drop count below relies on the queue having room for what is not drained meanwhile.
    engine.DrainDeviceMetrics();
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadScope scope("device engine records");
        for (int i = 0; i < 10; ++i)
            for (const Report& r : reports) EXPECT_EQ(send(r), 0) << r.type << "/" << r.kind;
        // The counts are copied while the scope is still open and checked after it closes. Dismiss
        // comes last because the test judges the numbers itself.
        counts = scope.Counts();
        scope.Dismiss();
    }
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(engine.DeviceMetricsDropped(), 0u);
    tagQIXAEAudioDataMetics whole;
    engine.FillWholeCallStatus(whole);
    // Each playback record carried 12 and was sent many times, yet the answer is 12: a report
    // replaces the stored count and is not added to it.
    EXPECT_EQ(whole.playback_underrun_count, 12u);
    EXPECT_EQ(engine.Terminate(), 0);
}

// A queue that nobody drains drops what does not fit and counts it; the
// records already queued still reach the store.
TEST(FacadeMetricsIntake, AFullDeviceRecordQueueDropsAndCounts) {
    qixsim::Reset();
    CQixAudioEngineImpl engine(48000, false, 4);
    ASSERT_EQ(engine.Init(), 0);
    engine.m_deviceMetricsTimer.Cancel(false);  // nothing drains meanwhile
    // Records that Init or the timer may have left behind would take up slots, and then more than
    // 10 would be dropped.
    engine.DrainDeviceMetrics();
    tagQIXAEPlaybackEngineMetrics playback{};
    playback.kind = 11;
    const int size = static_cast<int>(sizeof playback);
    const std::size_t slots = CQixAudioEngineImpl::kDeviceMetricsSlots;
    // With N slots, the records numbered 0 to N - 1 are kept and N to N + 9 are dropped. Each
    // record carries its own number as the underrun count, so the result shows which ones
    // survived.
    for (std::size_t i = 0; i < slots + 10; ++i) {
        playback.underrunCount = static_cast<int32_t>(i);
        // Dropped records return 0 as well, so the reporter never learns of the loss;
        // DeviceMetricsDropped is the place where it shows.
        EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsPlaybackEngine, &playback, size), 0);
    }
    EXPECT_EQ(engine.DeviceMetricsDropped(), 10u);
    tagQIXAEAudioDataMetics whole;
    engine.FillWholeCallStatus(whole);
    // N - 1 means that the newest records are turned away. A queue that overwrote its oldest
    // entries would answer N + 9 here.
    EXPECT_EQ(whole.playback_underrun_count, static_cast<uint32_t>(slots - 1));  // the last one kept
    EXPECT_EQ(engine.Terminate(), 0);
}

// Without any reader, "a-engine-onidle" drains the queue: the engine's
// 100 ms timer posts the drain job.
TEST(FacadeMetricsIntake, TheIdleThreadDrainsDeviceRecordsOnItsTimer) {
    qixsim::Reset();
    // The timer mode is shared by the whole process, so the old one is remembered and put back at
    // the end.
    const bool manual = CMrTimerService::IsManualMode();
    CMrTimerService::SetManualMode(true);
    // The clock is fixed before the engine exists, so the timer that Init starts is measured from
    // mock time 0.
    set_mock_time(0);
    {
        CQixAudioEngineImpl engine(48000, false, 4);
        ASSERT_EQ(engine.Init(), 0);
        tagQIXAEPlaybackEngineMetrics playback{};
        playback.kind = 11;
        playback.underrunCount = 7;
        const int size = static_cast<int>(sizeof playback);
        ASSERT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsPlaybackEngine, &playback, size), 0);
        tagQIXAEAudioDataMetics before;
        // Reads the store directly. FillWholeCallStatus would drain the queue first and hide
        // whether the timer did it.
        engine.m_pAudioMetrics->GetAudioMetricsData(before);
        EXPECT_EQ(before.playback_underrun_count, 0u) << "queued, not yet in the store";
        // Mock time is in microseconds: 150 * 1000 is 150 ms, past the 100 ms period but short of
        // a second one.
        advance_mock_time(150 * 1000);
        EXPECT_GE(CMrTimerService::FireDue(), 1);
        // FireDue only gets the drain job posted. This empty job queues up behind it and serves as
        // a barrier, so the store is read after the drain and not beside it.
        engine.Invoke(new CMrInvokeEvent<>([] { return 0; }), false, 0);  // the drain job ran before this one
        tagQIXAEAudioDataMetics after;
        engine.m_pAudioMetrics->GetAudioMetricsData(after);
        EXPECT_EQ(after.playback_underrun_count, 7u);
        EXPECT_EQ(engine.Terminate(), 0);
    }
    // The engine is destroyed at the end of the inner block, before the real clock and the old
    // timer mode return, so its timer never sees the switch.
    clear_mock_time();
    CMrTimerService::SetManualMode(manual);
}

}  // namespace


// The engine's capture-mute flag is written by a control thread while the
// device engines' records read it on their I/O threads (run under
// ThreadSanitizer: a plain flag is reported here).
TEST(FacadeMetricsIntake, CaptureMuteFlipsBesideTheIntakeDoNotRace) {
    qixsim::Reset();
    CQixAudioEngineImpl engine(48000, false, 4);
    ASSERT_EQ(engine.Init(), 0);
    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (int i = 0; i < 2000; ++i) engine.SetCaptureEngineMuteStatus((i & 1) != 0);
        stop = true;
    });
    QixAECaptureEngineMetricsInfo capture{};
    capture.kind = 5;
    QixAEShareEngineMetricsInfo share{};
    share.event = 5;
    int sent = 0;
    // The lower bound of 100 rounds keeps the intake busy even if the control thread finishes
    // before this loop gets going.
    while (!stop.load() || sent < 100) {
        EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &capture, static_cast<int>(sizeof capture)), 0);
        EXPECT_EQ(engine.OnMetricsDataChanged(kQixAeMetricsShareEngine, &share, static_cast<int>(sizeof share)), 0);
        // Every 64 rounds, that is 128 records, the queue is emptied so that the intake goes on
        // copying records instead of mostly dropping them.
        if (++sent % 64 == 0) engine.DrainDeviceMetrics();
    }
    // After the join the last write is settled: i ended at 1999, which is odd, so the flag was
    // last set to true.
    control.join();
    bool muted = true;
    EXPECT_EQ(engine.GetCaptureEngineMuteStatus(muted), 0);
    EXPECT_TRUE(muted);  // the last of 2000 flips
    EXPECT_EQ(engine.Terminate(), 0);
}
