// The receive road: received packets against the pool of receive channels,
// the per-stream checks, the receive quality records and the QoE accumulator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "EngineTestFixture.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "coreaudio/SimHal.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/QixRtpMediaData.h"
#include "moru/MrTime.h"
#include "moru/MrTrace.h"

namespace {

// The packets made here point into the fixture's payload buffer instead of owning their data, so
// they must not outlive the fixture.
class FacadeReceiveTest : public enginetest::InitedEngineTest {
protected:
    FacadeReceiveTest() : InitedEngineTest(31) {}
    // One G.711 mu-law packet of 20 ms.
    QIX_RtpMediaData Packet(uint16_t seq) {
        QIX_RtpMediaData p{};
        p.byPayloadType = 0;
        p.wSequence = seq;
        // G.711 runs at 8 kHz, so 20 ms are 160 samples and the timestamp moves on by 160 per
        // packet: sequence 3 gives 480.
        p.dwTimestamp = 160u * seq;
        p.dwSSRC = 0x1234;
        p.pPayload = payload;
        // Mu-law uses one byte per sample, so the array size of 160 is both the byte length and
        // the sample count.
        p.dwPayloadLen = sizeof payload;
        return p;
    }

    uint8_t payload[160] = {};
};

TEST_F(FacadeReceiveTest, PacketsAreCheckedAgainstThePool) {
    QIX_RtpMediaData packet = Packet(1);
    // 3 is a valid slot with no channel in it, which is a state error. The ids 20 and -1 lie
    // outside the slots 0 to 19 and get the id error instead.
    EXPECT_EQ(engine.ReceivedRTPPacket(3, &packet, false, nullptr), static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE));
    EXPECT_EQ(engine.ReceivedRTPPacket(20, &packet, false, nullptr), static_cast<int>(TAV_E_INVALID_CHANNELID));
    EXPECT_EQ(engine.ReceivedRTPPacket(-1, &packet, false, nullptr), static_cast<int>(TAV_E_INVALID_CHANNELID));
    // Slot 0 is empty as well, yet the answer is the pointer error: a null packet is noticed
    // before the state of the channel.
    EXPECT_EQ(engine.ReceivedRTPPacket(0, nullptr, false, nullptr), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(engine.GetLastError(), static_cast<int>(TAV_E_POINTER));
    // Refused packets must not count, or the statistics would include audio that reached no
    // channel.
    EXPECT_EQ(engine.m_uReceivedPackets, 0u);
}

TEST_F(FacadeReceiveTest, DeliveredPacketsAreCountedPerChannel) {
    const int id = engine.CreatePlaybackChannel();
    ASSERT_GE(id, 0);
    ASSERT_LT(id, 20);
    for (uint16_t seq = 1; seq <= 5; ++seq) {
        QIX_RtpMediaData packet = Packet(seq);
        EXPECT_EQ(engine.ReceivedRTPPacket(id, &packet, false, nullptr), 0);
    }
    EXPECT_EQ(engine.m_uReceivedPackets, 5u);
    unsigned received = 0, decoded = 0, failed = 0;
    EXPECT_EQ(engine.GetAllChannelsReceivedPacketsStatistics(received, decoded, failed), 0);
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(engine.GetAllChannelsReceivedPacketsStatistics(received, decoded, failed), 0);
    EXPECT_EQ(received, 10u);  // the arguments are added to, not cleared
    // The receive quality record of a started channel carries the engine's constants.
    RX rx = engine.getRXParams(id);
    // The record is read as raw bytes at fixed offsets, so a change to the layout of RX breaks
    // these checks. memcpy fetches the 16-bit value at offset 14 without depending on alignment.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&rx);
    uint16_t last = 0;
    std::memcpy(&last, bytes + 14, 2);
    EXPECT_EQ(bytes[4], 127);
    EXPECT_EQ(last, 3500);
    EXPECT_EQ(engine.DeletePlaybackChannel(id), 0);
    // Once deleted, the slot answers like one that was never created, so late packets from the
    // network get an error and not a stale channel.
    QIX_RtpMediaData late = Packet(6);
    EXPECT_EQ(engine.ReceivedRTPPacket(id, &late, false, nullptr), static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE));
}

TEST_F(FacadeReceiveTest, PacketsBeforeThePlaybackDeviceIsReadyAreDroppedWhenSwitchedOn) {
    const int id = engine.CreatePlaybackChannel();
    ASSERT_GE(id, 0);
    engine.m_bDropAudioBeforeDeviceReady = true;
    engine.m_nPlaybackDeviceStatus = 0;  // start under way
    QIX_RtpMediaData packet = Packet(1);
    // A dropped packet still returns 0; only the unchanged counter shows that it went nowhere.
    EXPECT_EQ(engine.ReceivedRTPPacket(id, &packet, false, nullptr), 0);
    EXPECT_EQ(engine.m_uReceivedPackets, 0u);
    engine.m_nPlaybackDeviceStatus = 2;  // data flowing
    // The same packet is sent again and now counts, so the earlier drop did not mark it as
    // received.
    EXPECT_EQ(engine.ReceivedRTPPacket(id, &packet, false, nullptr), 0);
    EXPECT_EQ(engine.m_uReceivedPackets, 1u);
    engine.m_bDropAudioBeforeDeviceReady = false;
}

TEST_F(FacadeReceiveTest, PerStreamQueriesCheckTheChannel) {
    // 77 shows that the failed query leaves the caller's value alone.
    unsigned delay = 77;
    EXPECT_EQ(engine.GetCurrentPlaybackDelay(0, delay), static_cast<int>(TAV_E_PLAYBACK_DELAY_UNAVAILABLE));
    EXPECT_EQ(delay, 77u);
    int minimum = 0, maximum = 0;
    EXPECT_EQ(engine.SetPlayChannelBufferTime(25, 40, 200), static_cast<int>(TAV_E_INVALID_CHANNELID));
    EXPECT_EQ(engine.SetPlayChannelBufferTime(4, 40, 200), static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE));
    const int id = engine.CreatePlaybackChannel();
    ASSERT_GE(id, 0);
    EXPECT_EQ(engine.SetPlayChannelBufferTime(id, 40, 200), 0);
    EXPECT_EQ(engine.GetPlayChannelBufferTime(id, minimum, maximum), 0);
    int directMin = -1, directMax = -1;
    // The engine's answer is compared with the channel's own and not with the 40 and 200 set
    // above, so the test holds even if the channel adjusts the limits.
    engine.m_pPlaybackChannels[id]->GetJitterBufferDelay(directMin, directMax);
    EXPECT_EQ(minimum, directMin);
    EXPECT_EQ(maximum, directMax);
    // These two queries return a record and no error code, so a bad channel can only be answered
    // with zeros. The loops check every byte of the object.
    RX zero = engine.getRXParams(25);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&zero);
    for (size_t i = 0; i < sizeof zero; ++i) EXPECT_EQ(bytes[i], 0) << i;
    AudioCumulativeConcealmentInfo info = engine.GetAudioConcealmentStat(-3);
    const uint8_t* c = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i) EXPECT_EQ(c[i], 0) << i;
    CMrScopedTraceCapture capture(2);
    // The call still returns 0 for a valid channel, and only the trace says that it no longer does
    // anything.
    EXPECT_EQ(engine.EnableDumpJitterInfo(id, true, nullptr, 0), 0);
    EXPECT_TRUE(capture.Sink().Contains("CQixAudioEngineImpl::EnableDumpJitterInfo() has expired!"));
}

TEST_F(FacadeReceiveTest, PacketRateIsReportedOncePerSecondOfTheTickClock) {
    const int id = engine.CreatePlaybackChannel();
    ASSERT_GE(id, 0);
    // The mock clock counts microseconds. At 10 s the first packet is already due for a report,
    // which sets the start of the one-second interval.
    set_mock_time(10'000'000);  // 10 s
    QIX_RtpMediaData first = Packet(1);
    engine.ReceivedRTPPacket(id, &first, false, nullptr);  // first report: 1 packet
    EXPECT_EQ(engine.m_uPacketsAtLastReport, 1u);
    advance_mock_time(999'000);
    QIX_RtpMediaData second = Packet(2);
    engine.ReceivedRTPPacket(id, &second, false, nullptr);
    EXPECT_EQ(engine.m_uPacketsAtLastReport, 1u);  // 999 ms: no report
    // 999 ms and 1 ms add up to exactly 1000 ms, so the limit itself already triggers a report.
    // The second packet was not reported but is included, hence 3.
    advance_mock_time(1'000);
    QIX_RtpMediaData third = Packet(3);
    engine.ReceivedRTPPacket(id, &third, false, nullptr);
    EXPECT_EQ(engine.m_uPacketsAtLastReport, 3u);  // 1000 ms after the last report
    clear_mock_time();
}

// Packets keep arriving on a network thread while the engine is torn down:
// each one either reaches a live channel or finds the table empty.
TEST_F(FacadeReceiveTest, PacketsDuringTearDownNeverReachAFreedChannel) {
    const int id = engine.CreatePlaybackChannel();
    ASSERT_GE(id, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread network([&] {
        // The 16-bit number may wrap during a long run, as RTP sequence numbers do.
        uint16_t seq = 1;
        while (!stop.load()) {
            QIX_RtpMediaData packet = Packet(seq++);
            // Errors are expected once tear-down begins, so they only go uncounted. The wait for
            // 20 deliveries proves that packets were flowing before Terminate is called.
            if (engine.ReceivedRTPPacket(id, &packet, false, nullptr) == 0) ++delivered;
        }
    });
    while (delivered.load() < 20) std::this_thread::yield();
    EXPECT_EQ(engine.Terminate(), 0);
    // The sender is stopped only after Terminate has returned, so packets keep arriving through
    // the whole tear-down. The join then has to come before the fixture, whose payload the thread
    // uses, goes away.
    stop.store(true);
    network.join();
    QIX_RtpMediaData packet = Packet(1);
    // An engine that was torn down has its own error, distinct from the state error of an empty
    // slot in a running one.
    EXPECT_EQ(engine.ReceivedRTPPacket(id, &packet, false, nullptr),
              static_cast<int>(TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE));
}

TEST(FacadeQoEStatics, RunningMeansBucketsAndMosText) {
    QoEMStaticsRecord r;
    // The index -1 updates the overall values alone: 3.0 and 4.0 give a count of 2 and a mean of
    // 3.5.
    CQixAudioEngineImpl::UpdateQoEMStatics(&r, 0, -1, 5, 3.0f);
    CQixAudioEngineImpl::UpdateQoEMStatics(&r, 0, -1, 5, 4.0f);
    EXPECT_EQ(r.overallCount, 2);
    EXPECT_FLOAT_EQ(r.overallMean[0], 3.5f);
    EXPECT_FLOAT_EQ(r.overallMean[1], 3.5f);
    // An index from 0 up keeps its own count and mean; the overall count is still 2 when it is
    // checked below.
    CQixAudioEngineImpl::UpdateQoEMStatics(&r, 0, 2, 5, 2.0f);
    EXPECT_EQ(r.indexCount[2], 1);
    EXPECT_FLOAT_EQ(r.indexMean[2], 2.0f);
    // -2 and 6 lie just outside the accepted indexes and must change nothing, whichever of the
    // three kinds is passed.
    for (int bad : {-2, 6})
        for (int kind = 0; kind < 3; ++kind) CQixAudioEngineImpl::UpdateQoEMStatics(&r, kind, bad, 5, 1.0f);
    EXPECT_EQ(r.overallCount, 2);
    EXPECT_EQ(r.mosCount, 0);
    struct Case {
        float value;
        // A bucket of -1 stands for "not counted". 5.0 shares bucket 4 with 4.0, while 5.01 and
        // -0.1 fall outside the scale and leave the count at 0.
        int bucket;
    } cases[] = {{0.0f, 0}, {1.0f, 1}, {2.0f, 2}, {3.0f, 3}, {4.0f, 4}, {5.0f, 4}, {5.01f, -1}, {-0.1f, -1}};
    for (const Case& c : cases) {
        // A fresh record for each value, so the 60 passed in must turn up in one bucket only, or
        // in none.
        QoEMStaticsRecord m;
        CQixAudioEngineImpl::UpdateQoEMStatics(&m, 2, -1, 60, c.value);
        for (int b = 0; b < 5; ++b) EXPECT_FLOAT_EQ(m.mosBuckets[b], b == c.bucket ? 60.0f : 0.0f) << c.value;
        EXPECT_EQ(m.mosCount, c.bucket >= 0 ? 1 : 0);
    }
    QoEMStaticsRecord t;
    CQixAudioEngineImpl::UpdateQoEMStatics(&t, 2, -1, 60, 4.1f);
    CQixAudioEngineImpl::UpdateQoEMStatics(&t, 2, -1, 60, 3.0f);
    // Each value is appended with two decimals and a trailing space. The mean is (4.1 + 3.0) / 2 =
    // 3.55.
    EXPECT_EQ(t.mosText, "4.10 3.00 ");
    EXPECT_FLOAT_EQ(t.mosMean[0], 3.55f);
}

}  // namespace
