// The send road (send channel 20, transports, pause, StartSend/StopSend),
// send-channel options and the call status, on the simulated platform.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "EngineTestFixture.h"
#include "channel/AudioRecordChannelImpl.h"
#include "codecchannel/IQixAeTransport.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "coreaudio/SimHal.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTrace.h"

namespace {

// The engine calls checked below return int, so the code is cast once here and EXPECT_EQ compares
// two values of the same type.
constexpr int kInvalidChannel = static_cast<int>(TAV_E_INVALID_CHANNELID);

// Records what the engine reports. The three vectors grow together, so index i in codes, texts and
// channels belongs to the same message. They have no lock: a test that expects a message from a
// queued job must call Drain() before it reads them. Release() only lowers the count and never
// deletes, because the fixture owns the sink as a member.
class ErrorSink : public IQixAudioEngineSink {
public:
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    void OnEngineErrorMessage(int code, const char* text, int channel, const QixAEdeviceID*, int, int) override {
        codes.push_back(code);
        // A null text is stored as an empty string, since building a std::string from null is
        // undefined; the entry is still added so that the vectors stay aligned.
        texts.push_back(text != nullptr ? text : "");
        channels.push_back(channel);
    }
    void OnEngineMetricsNotification(const QixAEDeviceStatusRecord*, long, long, long, int) override {}
    void OnEngineEvent(QIXAEEventType, const void*, unsigned int) override {}
    // Nothing is written to the buffer and size is left as it came, so the caller gets its own
    // size back unchanged.
    void QueryEngineConfigData(QIXAEEventType, void* buffer, unsigned int& size, uint64_t) override {
        lastConfigBuffer = buffer;
        lastConfigSize = size;
    }
    void OnDeviceStatus(const QixAEdeviceID*, tav::TavMediaEngineEventType, int, unsigned) override {}
    std::atomic<int> refs{0};
    std::vector<int> codes;
    std::vector<std::string> texts;
    std::vector<int> channels;
    // Starts as a non-null marker, so a query that passes null shows as a change to null. Whether
    // a query came at all is seen from lastConfigSize, which starts at 0.
    void* lastConfigBuffer = reinterpret_cast<void*>(1);
    unsigned lastConfigSize = 0;
};

class FacadeSendRoadTest : public enginetest::InitedEngineTest {
protected:
    FacadeSendRoadTest() : InitedEngineTest(21) {}
    void SetUp() override {
        InitedEngineTest::SetUp();
        // A failed ASSERT in the base SetUp() leaves only that function, so without this check the
        // sink would be added to an engine that did not come up.
        if (HasFatalFailure()) return;
        engine.AddAudioEngineSink(&sink);
    }
    // The asynchronous start and stop jobs have run once a send behind them returns.
    void Drain() { engine.Invoke(new CMrInvokeEvent<>([] { return 0; }), false, -1); }

    ErrorSink sink;
};

TEST_F(FacadeSendRoadTest, CreateRecordChannelHandsOutChannel20Once) {
    EXPECT_EQ(engine.MaxNumOfRecordChannels(), 1);
    ASSERT_EQ(engine.CreateRecordChannel(1234), 20);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(engine.SendChannelById(20), nullptr);
    EXPECT_EQ(engine.SendChannelById(20)->GetSSRC(), 1234u);
    EXPECT_TRUE(sink.codes.empty());
    // A second create still answers 20, the id of the existing channel. Only the message at the
    // sink tells the caller that nothing new was made.
    EXPECT_EQ(engine.CreateRecordChannel(0), 20);
    ASSERT_EQ(sink.codes.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(sink.codes[0]), TAV_E_CREATE_RECORD_CHANNEL_FAILED);
    EXPECT_EQ(sink.texts[0], "CreateRecordChannel() failed");
}

TEST_F(FacadeSendRoadTest, ChannelIdsOutsideTheSendRangeAreRefusedAndReported) {
    // 19 and 23 are the direct neighbours of the valid range 20 to 22; -1 and 0 cover a negative
    // id and zero.
    for (int id : {-1, 0, 19, 23}) {
        // Cleared for each id, so that the count of 5 below holds per id: delete, pause, set
        // transport, add transport and SSRC update report once each.
        sink.codes.clear();
        EXPECT_EQ(engine.DeleteRecordChannel(id), kInvalidChannel) << id;
        EXPECT_EQ(engine.PauseRecordChannel(id), kInvalidChannel) << id;
        EXPECT_EQ(engine.SetSendTransport(id, nullptr), kInvalidChannel) << id;
        EXPECT_EQ(engine.AddSendTransport(id, nullptr), kInvalidChannel) << id;
        EXPECT_EQ(engine.UpdateRecordChannelSSRC(id, 1), kInvalidChannel) << id;
        EXPECT_EQ(engine.SetFECStatus(id, true), static_cast<int>(TAV_E_INVALIDARG)) << id;
        // Starts as true, so the later check for false proves that the getter writes its output
        // even when it refuses the id.
        bool fec = true;
        EXPECT_EQ(engine.GetFECStatus(id, fec), static_cast<int>(TAV_E_INVALIDARG)) << id;
        EXPECT_FALSE(fec);
        EXPECT_EQ(engine.SetOPUSInternalSamplerate(id, 16000), kInvalidChannel) << id;
        EXPECT_EQ(sink.codes.size(), 5u) << id;  // FEC and the Opus rate are not reported
        EXPECT_EQ(sink.channels.back(), id);
    }
    // Ids 21 and 22 pass the range check although nothing was created there. Deleting an empty
    // slot counts as success.
    EXPECT_EQ(engine.DeleteRecordChannel(21), 0);
    EXPECT_EQ(engine.DeleteRecordChannel(22), 0);
    // The sharing codec channel does not exist yet: no error message for it.
    sink.codes.clear();
    // An empty slot and an id out of range get different codes here, while the Opus rate call
    // below answers both with the invalid-channel code.
    EXPECT_EQ(engine.UpdateRecordChannelSSRC(21, 5), static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE));
    EXPECT_EQ(engine.SetOPUSInternalSamplerate(22, 16000), kInvalidChannel);
    EXPECT_TRUE(sink.codes.empty());
}

// Walks the channel through its states: 0 idle, 1 sending, 2 paused. Pause is accepted only from 1
// and unpause only from 2; start and stop may be repeated.
TEST_F(FacadeSendRoadTest, StartSendStartsCaptureAndChannelAndStopSendTakesThemDown) {
    ASSERT_EQ(engine.CreateRecordChannel(0), 20);
    CQixAeRecordChannel* channel = engine.SendChannelById(20);
    EXPECT_EQ(engine.PauseRecordChannel(20), static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE));  // idle
    ASSERT_EQ(engine.StartSend(20), 0);
    // StartSend() returns 0 once its job is queued, so the status may be read only after the queue
    // has been drained.
    Drain();
    EXPECT_EQ(channel->GetStatus(), 1);
    // The start asked the sinks for configuration data with a real buffer.
    EXPECT_NE(sink.lastConfigBuffer, nullptr);
    EXPECT_EQ(sink.lastConfigSize, 1024u);
    // A repeated start also returns 0, so the trace line is what shows that the job found the
    // channel already started. The capture must be open before the job runs.
    CMrScopedTraceCapture capture(2);
    ASSERT_EQ(engine.StartSend(20), 0);
    Drain();
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineImpl::_startSend(), end, channel = 20's state == START."));
    EXPECT_EQ(engine.PauseRecordChannel(20), 0);
    EXPECT_EQ(channel->GetStatus(), 2);
    EXPECT_EQ(engine.UnPauseRecordChannel(20), 0);
    // The first unpause has already brought the status back from 2 to 1, so the second one finds
    // nothing to resume.
    EXPECT_EQ(engine.UnPauseRecordChannel(20), static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE));
    ASSERT_EQ(engine.StopSend(20), 0);
    Drain();
    EXPECT_EQ(channel->GetStatus(), 0);
    // Drops the lines of the first stop, so that the IDLE line found below can only come from the
    // second one.
    capture.Sink().Clear();
    ASSERT_EQ(engine.StopSend(20), 0);
    Drain();
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineImpl::_stopSend(), end, channel = 20's state == IDLE."));
}

TEST_F(FacadeSendRoadTest, StartSendWithAWrongIdChangesNothing) {
    ASSERT_EQ(engine.CreateRecordChannel(0), 20);
    ASSERT_EQ(engine.StartSend(19), 0);  // queued: the job's result is not returned
    Drain();
    // Capture must stay inited: a wrong id must not leave the device side running with no channel
    // to feed.
    EXPECT_EQ(engine.m_pRecordChannel->GetState(), ulmarin::kAudioModuleStateInited);  // not started
    EXPECT_EQ(static_cast<uint32_t>(sink.codes.back()), TAV_E_INVALID_CHANNELID);
}

TEST_F(FacadeSendRoadTest, TransportsAreHandedToTheSendChannel) {
    struct Transport : IQixAeTransport {
        int SendRtpPacket(int, QIX_RtpMediaData*) override { return 0; }
    };
    ASSERT_EQ(engine.CreateRecordChannel(0), 20);
    Transport t;
    EXPECT_EQ(engine.AddSendTransport(20, &t), 0);
    // Adding the same pointer again succeeds but is not stored twice. The count is 1 after two
    // adds, and a single remove brings it to 0.
    EXPECT_EQ(engine.AddSendTransport(20, &t), 0);
    EXPECT_EQ(engine.SendChannelById(20)->GetTransportCount(), 1u);
    EXPECT_EQ(engine.RemoveSendTransport(20, &t), 0);
    EXPECT_EQ(engine.SendChannelById(20)->GetTransportCount(), 0u);
    EXPECT_EQ(engine.AddSendTransport(21, &t), 0);  // empty slot: not an error
}

TEST_F(FacadeSendRoadTest, OptionsReachTheSendChannel) {
    ASSERT_EQ(engine.CreateRecordChannel(0), 20);
    EXPECT_EQ(engine.UpdateRecordChannelSSRC(20, 777), 0);
    EXPECT_EQ(engine.SendChannelById(20)->GetSSRC(), 777u);
    // The FEC pair answers as the send channel itself does.
    EXPECT_EQ(engine.SetFECStatus(20, true), engine.SendChannelById(20)->SetFECStatus(true));
    bool fec = false;
    bool direct = false;
    const int directResult = engine.SendChannelById(20)->GetFECStatus(direct);
    EXPECT_EQ(engine.GetFECStatus(20, fec), directResult);
    EXPECT_EQ(fec, direct);
    EXPECT_EQ(engine.AttachVolumeControllor(nullptr), static_cast<int>(TAV_E_POINTER));
    // Starts as IN_CALL, so reading IDLE below proves that the getter wrote it. The setter returns
    // 0, yet the status it was given is not what is read back.
    AQE_Status status = AQE_STATUS_IN_CALL;
    EXPECT_EQ(engine.SetAudioCallStatus(AQE_STATUS_IN_CALL), 0);
    EXPECT_EQ(engine.GetAudioCallStatus(status), 0);
    EXPECT_EQ(status, AQE_STATUS_IDLE);
    EXPECT_EQ(engine.SetCaptureSampleRate(static_cast<QIXAE_SAMPLE_RATE>(0)), 1);
}

TEST_F(FacadeSendRoadTest, TerminateForgetsTheSendChannels) {
    ASSERT_EQ(engine.CreateRecordChannel(0), 20);
    ASSERT_EQ(engine.Terminate(), 0);
    EXPECT_EQ(engine.SendChannelById(20), nullptr);
    // After tear-down the send operations find no channel instead of a freed one.
    EXPECT_EQ(engine.PauseRecordChannel(20), kInvalidChannel);
    EXPECT_EQ(engine.UpdateRecordChannelSSRC(20, 1), static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE));
    // The same engine object can be initialised again after Terminate(). The id names a fixed slot
    // and is not counted up, so the new channel is 20 again.
    ASSERT_EQ(engine.Init(), 0);
    EXPECT_EQ(engine.CreateRecordChannel(0), 20);
}

}  // namespace
