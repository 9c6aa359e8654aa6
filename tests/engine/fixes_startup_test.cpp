// Start-up run again after Terminate: what the first start-up set up, and
// what the caller subscribed through InitTavConfig, holds for the new one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineTestFixture.h"
#include "channel/AudioRecordChannelImpl.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "engine/QixAudioEngineImpl.h"
#include "jitterbuffer/AudioConcealmentInfo.h"
#include "jitterbuffer/QixRtpMediaData.h"
#include "moru/MrTrace.h"
#include "stovara/TavConfigHelper.h"

namespace {

// Takes one engine through Init, Terminate and Init again and checks what the second start-up
// provides. One test publishes values through the static config store and looks for them in the
// record channel; the other feeds a single RTP packet to a new receive channel and reads the
// bucket bounds from its concealment statistics. Both share a fixture that owns the engine and
// ends by terminating it and clearing the published key.
constexpr unsigned kCallId = 83;
const char* const kMobileMicKey = "SetMobileCurrentAudioDeviceInfo_0_9";

class FixesStartupTest : public enginetest::SimPlatformTest {
protected:
    FixesStartupTest() : engine(48000, false, kCallId) {}
    void TearDown() override {
        // Can be a repeat call: the bucket test has already terminated the engine when it gets
        // here, and the result is ignored.
        engine.Terminate();
        tavStore::TavConfigStore::ClearConfig(kMobileMicKey);
        SimPlatformTest::TearDown();
    }

    // Publishes a microphone name under the session-0 mobile key and reads
    // back what reached the record channel (empty when nothing did).
    std::string PublishMicName(const std::string& name) {
        // The value is read back with no wait, so the subscriber must have run by the time Publish
        // returns.
        tavStore::TavConfigStore::Publish(kMobileMicKey, tavStore::ConfigData(name));
        // Fetched on every call, so no channel pointer is kept across a Terminate.
        ulmarin::AudioRecordChannelImpl* record = engine.ulmarin::AudioChannelManagerImpl::m_pRecordChannel;
        if (record == nullptr) return "";
        const auto& agc = record->Share().agc_optimal_property;
        if (agc.mic_type != 9u) return "";
        return std::string(reinterpret_cast<const char*>(agc.mic_id));
    }

    // Declared before the engine, so it is constructed first and destroyed last and also covers
    // the engine's constructor and destructor.
    CMrScopedTraceCapture quiet{2};  // keeps the engine's lines off standard error
    CQixAudioEngineImpl engine;
};

TEST_F(FixesStartupTest, SessionZeroSubscriptionsSurviveInitAndReInit) {
    // Called once only; the checks after the second Init depend on this subscription still
    // holding.
    ASSERT_EQ(engine.InitTavConfig(kCallId, static_cast<tav::TavSessionType>(0), static_cast<tav::TavDirection>(0)), 0);
    ASSERT_EQ(engine.Init(), 0);
    EXPECT_EQ(PublishMicName("mic-first"), "mic-first");
    EXPECT_EQ(tavStore::TavConfigStore::ReadConfig("indicator_audio_choppy").ToString().size(), 4u)
        << "the choppy-audio provider is bound";
    const size_t startupSubscribers = tavStore::TavConfigStore::SubscriberCount("orbian_model_path");

    ASSERT_EQ(engine.Terminate(), 0);
    ASSERT_EQ(engine.Init(), 0);
    // A different name from the first round, so a leftover value cannot pass.
    EXPECT_EQ(PublishMicName("mic-second"), "mic-second");
    EXPECT_EQ(tavStore::TavConfigStore::ReadConfig("indicator_audio_choppy").ToString().size(), 4u);
    // The new start-up replaced its own subscriptions instead of adding to them.
    EXPECT_EQ(tavStore::TavConfigStore::SubscriberCount("orbian_model_path"), startupSubscribers);
}

TEST_F(FixesStartupTest, ReceiveChannelsGetBucketBoundariesOnEveryStartUp) {
    const std::vector<int> expected = {20, 60, 100, 500, 1000};
    // 160 one-byte samples at 8 kHz make 20 ms.
    uint8_t payload[160] = {};
    for (int startUp = 1; startUp <= 2; ++startUp) {
        SCOPED_TRACE(startUp == 1 ? "first start-up" : "start-up after Terminate");
        ASSERT_EQ(engine.Init(), 0);
        const int id = engine.CreatePlaybackChannel();
        ASSERT_GE(id, 0);
        // The id indexes m_pPlaybackChannels below, so its range is checked first.
        ASSERT_LT(id, CQixAudioEngineImpl::kPlaybackChannelCount);
        QIX_RtpMediaData packet{};
        packet.byPayloadType = 0;  // G.711 mu-law, 20 ms
        packet.wSequence = 1;
        packet.dwTimestamp = 160;
        packet.dwSSRC = 0x1234;
        packet.pPayload = payload;
        packet.dwPayloadLen = sizeof payload;
        ASSERT_EQ(engine.ReceivedRTPPacket(id, &packet, false, nullptr), 0);

        audio_jitter_buffer::AudioConcealmentInfo info;
        ASSERT_EQ(engine.m_pPlaybackChannels[id]->GetConcealmentInfo(info), 0);
        unsigned long n = 0;
        int packetMs = 0;
        // With a null buffer the call only reports the count in n, here 5; the second call fills a
        // vector of that size.
        ASSERT_EQ(info.GetBucketBoundries(nullptr, n, packetMs), 0u) << "no buckets configured";
        ASSERT_EQ(n, expected.size());
        std::vector<int> bounds(n, 0);
        ASSERT_EQ(info.GetBucketBoundries(bounds.data(), n, packetMs), 0u);
        EXPECT_EQ(bounds, expected);

        EXPECT_EQ(engine.DeletePlaybackChannel(id), 0);
        ASSERT_EQ(engine.Terminate(), 0);
    }
}

}  // namespace
