// Local data taps, external processing hooks and the playback channel
// checks: routing results per point, the refusals, a tap attached twice at
// the capture device, and the SNR queries with their error names.
#include "devices_fixture.h"

#include <atomic>

namespace devtest {
namespace {

// Attaches taps and hooks to numbered points of the engine and checks which channel each point
// depends on, then queries playback channels by id. Results differ by point: some need the codec
// send channel, others work on the playback channel at once, and some return 0 without attaching
// anything. Actual delivery is therefore tested separately, by counting callbacks while the
// simulated microphone is stepped. The last tests use engines without Init, where no playback
// channel exists.
constexpr int kNoSendChannel = static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE);
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);

class CountingTap : public IQixAeAudioDataExternalTransport {
public:
    int OnAudioData(const unsigned char*, unsigned, const QixWaveFormat*, unsigned) override {
        calls.fetch_add(1);
        return 0;
    }
    // Atomic so that audio callbacks may arrive on a different thread from the one reading the
    // count.
    std::atomic<int> calls{0};
};

class Hook : public IQixAeMediaExternalProcessing {
public:
    // Leaves the audio alone: these tests look only at the results of adding and removing the
    // hook.
    int ProcessAudioData(unsigned char*, unsigned, const QixWaveFormat*, void*, int) override { return 0; }
};

using TapsTest = DeviceEngineTest;

TEST_F(TapsTest, RoutingResultsPerPoint) {
    CountingTap tap;
    Hook hook;
    // Takes a plain int so that values such as 8 and -1 can be passed as a type.
    auto addTap = [&](IQixAeAudioDataExternalTransport* t, int type) {
        return engine->AddAudioLocalDataTransport(t, static_cast<AudioLocalDataTransportType>(type));
    };
    auto removeTap = [&](IQixAeAudioDataExternalTransport* t, int type) {
        return engine->RemoveAudioLocalDataTransport(t, static_cast<AudioLocalDataTransportType>(type));
    };
    auto addHook = [&](IQixAeMediaExternalProcessing* h, int location) {
        return engine->AddMediaExternalProcessing(h, static_cast<MediaExternalProcessingLocation>(location));
    };
    auto removeHook = [&](IQixAeMediaExternalProcessing* h, int location) {
        return engine->RemoveMediaExternalProcessing(h, static_cast<MediaExternalProcessingLocation>(location));
    };
    EXPECT_EQ(addTap(&tap, 4), kNoSendChannel);
    EXPECT_EQ(removeTap(&tap, 4), kNoSendChannel);
    // Types 0, 8 and -1 return 0, whereas hook locations 0 and 7 are refused below. A 0 from a tap
    // call is thus no proof that the tap was attached.
    EXPECT_EQ(addTap(&tap, 0), 0);
    EXPECT_EQ(addTap(&tap, 8), 0);
    EXPECT_EQ(addTap(&tap, -1), 0);
    // Null handling depends on the point: type 1 answers 0, type 3 a pointer error.
    EXPECT_EQ(addTap(nullptr, 1), 0);
    EXPECT_EQ(addTap(nullptr, 3), kPointer);
    EXPECT_EQ(addHook(&hook, 7), static_cast<int>(TAV_E_INVALIDARG));
    EXPECT_EQ(addHook(&hook, 0), static_cast<int>(TAV_E_INVALIDARG));
    EXPECT_EQ(removeHook(&hook, 7), static_cast<int>(TAV_E_INVALIDARG));
    EXPECT_EQ(addHook(nullptr, 1), kPointer);
    // Before CreateRecordChannel: the points of the codec send channel.
    EXPECT_EQ(addTap(&tap, 2), kNoSendChannel);
    traces.Sink().Clear();
    EXPECT_EQ(addHook(&hook, 2), kNoSendChannel);
    EXPECT_TRUE(traces.Sink().Contains("AddMediaExternalProcessingCaptureBeforeEncode,, record channel is not created"));
    EXPECT_EQ(removeHook(&hook, 2), kNoSendChannel);
    EXPECT_EQ(engine->SetLocalAudioCsi(7), kNoSendChannel);
    // Content before encode without the sharing codec channel: 0, nothing registered.
    EXPECT_EQ(addTap(&tap, 5), 0);
    // The playback processing channel's points.
    EXPECT_EQ(addTap(&tap, 6), 0);
    // Add and remove are paired because tap and hook are locals, while the engine belongs to the
    // fixture and outlives them.
    EXPECT_EQ(removeTap(&tap, 6), 0);
    EXPECT_EQ(addHook(&hook, 5), 0);
    EXPECT_EQ(removeHook(&hook, 5), 0);
    EXPECT_EQ(addHook(&hook, 4), 0);
    EXPECT_EQ(removeHook(&hook, 4), 0);
}

TEST_F(TapsTest, TapAddedTwiceAtTheCaptureDeviceSeesEveryBlockTwice) {
    CountingTap tap;
    // Attached before the record channel is created and capture starts; the tap still receives the
    // blocks that follow.
    ASSERT_EQ(engine->AddAudioLocalDataTransport(&tap, static_cast<AudioLocalDataTransportType>(1)), 0);
    ASSERT_EQ(engine->AddAudioLocalDataTransport(&tap, static_cast<AudioLocalDataTransportType>(1)), 0);
    StartRecordChannel();
    ASSERT_EQ(engine->StartCaptureEngine(), 0);
    qixsim::StepDevice(m_mic, 4);
    const int twice = tap.calls.load();
    // Zero is even as well, so this check is needed for the parity test below to mean something.
    EXPECT_GT(twice, 0);
    EXPECT_EQ(twice % 2, 0);
    // If one entry had survived, the next four steps would raise the count.
    ASSERT_EQ(engine->RemoveAudioLocalDataTransport(&tap, static_cast<AudioLocalDataTransportType>(1)), 0);
    qixsim::StepDevice(m_mic, 4);
    EXPECT_EQ(tap.calls.load(), twice);  // one removal takes both entries
}

TEST_F(TapsTest, PlaybackChannelChecksAndSnrQueries) {
    double snr = 42.0;
    // Valid ids run from 0 to 19, so 20 is the first one past the end.
    for (int id : {20, -1}) {
        traces.Sink().Clear();
        EXPECT_EQ(engine->GetFrameSNR(id, snr), static_cast<int>(TAV_E_INVALID_CHANNELID)) << id;
        EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::GetFrameSNR() channel_id = " + std::to_string(id) +
                                           ", is TAV_E_INVALID_CHANNELID,"));
    }
    // Created at Init but not started.
    EXPECT_EQ(engine->GetFrameSNR(3, snr), static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE));
    // Gives the same codes as GetFrameSNR: id 3 exists but is not started, while 25 is out of
    // range.
    EXPECT_EQ(engine->CheckPlaybackChannelId(3), static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE));
    EXPECT_EQ(engine->CheckPlaybackChannelId(25), static_cast<int>(TAV_E_INVALID_CHANNELID));
    // None of the refused queries wrote to the caller's variable.
    EXPECT_EQ(snr, 42.0);
    // The average comes from channel 0 whether or not it is started.
    EXPECT_EQ(engine->GetAvgSNRVal(snr), 0);
    EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::GetAvgSNR, GetAvgSNR="));
}

TEST(TapsWithoutInit, SnrQueriesBeforeInit) {
    CMrScopedTraceCapture traces{2};
    CQixAudioEngineImpl engine{48000, false, 3};
    double snr = 7.0;
    EXPECT_EQ(engine.GetFrameSNR(0, snr), static_cast<int>(TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE));
    // Returns 0 even without a channel, so the unchanged 7.0 is the only hint that no average was
    // delivered.
    EXPECT_EQ(engine.GetAvgSNRVal(snr), 0);
    EXPECT_EQ(snr, 7.0);
}

// The receive-channel error trace names the four failures of the channel
// check; any other code writes no line at all.
TEST(TapsWithoutInit, PlaybackChannelErrorTraceNamesOnlyTheCheckFailures) {
    CMrScopedTraceCapture traces{2};
    CQixAudioEngineImpl engine{48000, false, 3};
    // Codes are kept unsigned and cast at the call, which makes 0xFFFFFFFF arrive as -1.
    const struct {
        uint32_t code;
        const char* name;
    } named[] = {{TAV_E_CHANNEL_STATE_MISTAKE, ", is TAV_E_CHANNEL_STATE_MISTAKE"},
                 {TAV_E_INVALID_CHANNELID, ", is TAV_E_INVALID_CHANNELID,"},
                 {TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE, ", is TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE "},
                 {0xFFFFFFFFu, ", is INVALID_CHANNEL_ID "}};
    for (const auto& n : named) {
        traces.Sink().Clear();
        engine.PrintPlaybackChannelError(4, static_cast<int>(n.code), "Where()");
        // The name is joined directly to the id, so its leading comma and trailing characters are
        // part of the match.
        EXPECT_EQ(traces.Sink().Count(std::string("Where() channel_id = 4") + n.name), 1u) << n.name;
    }
    for (uint32_t code : {0u, static_cast<uint32_t>(TAV_E_FAIL), static_cast<uint32_t>(TAV_E_POINTER), 7u}) {
        traces.Sink().Clear();
        engine.PrintPlaybackChannelError(4, static_cast<int>(code), "Where()");
        // Searches for the caller's prefix alone, so a line under any error name would be noticed.
        EXPECT_EQ(traces.Sink().Count("Where()"), 0u) << std::hex << code;
    }
}

}  // namespace
}  // namespace devtest
