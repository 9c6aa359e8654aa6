#pragma once
// Test access to the buffer's private rules and a small packet-trace driver.
#include <functional>
#include <vector>

#include "jitterbuffer/AudioJitterBuffer.h"
#include "jitterbuffer/JitterBufferTestUtil.h"
#include "moru/MrTime.h"

class CAudioJitterBufferTestPeer {
public:
    explicit CAudioJitterBufferTestPeer(CAudioJitterBuffer& jb) : m_jb(jb) {}
    void SetAverageDelay(uint32_t ms) {
        m_jb.m_ulAverageDelay = ms;
        m_jb.PublishAverageDelay();
    }
    void SetHasPlayed(bool v) { m_jb.m_bHasPlayed = v; }
    uint32_t& StopTick() { return m_jb.m_ulStopTick; }
    uint16_t LastRtpSequence() const { return m_jb.m_ullastRtpSequence; }
    bool LastRtpSequenceValid() const { return m_jb.m_bLastRtpSequenceValid; }
    void SetLastNoDataPlayTick(uint32_t t) { m_jb.m_lastNoDataPlayTick = t; }
    void CalculateActiveSpeechConcealedTime(uint32_t now) { m_jb.m_rules.CalculateActiveSpeechConcealedTime(now); }
    uint32_t TotalInput() const { return m_jb.m_uTotalInputPacketCount; }
    void SetTotalInput(uint32_t n) { m_jb.m_uTotalInputPacketCount = n; }
    void SetLastInputBurst(uint32_t t) { m_jb.m_ulLastInputBurstTC = t; }
    int AvSyncAdjustment() const { return m_jb.m_nAdjustmentTimeForAVSync; }
    // The lock control calls take (a test holds it to stand for one).
    CMrMutexThreadRecursive& ControlLock() { return m_jb.m_lock; }

private:
    CAudioJitterBuffer& m_jb;
};

namespace jbtest {

// One frame handed out by the buffer.
struct Frame {
    QIXAE_AJB_GET_FRAME_TYPE type;
    int sequence;  // -1 when nothing was handed out
};

// Pulls one frame and gives any returned sample back to the pool.
inline Frame Pull(CAudioJitterBuffer& jb) {
    QIXAE_AJB_GET_FRAME_TYPE t = QIXAE_AJB_FRAME_NODATA;
    audio_jitter_buffer::CQixAERTPSample* s = jb.GetOutputPacket(t);
    Frame f{t, s ? s->GetRTPSequence() : -1};
    audio_jitter_buffer::CQixAERTPSample::Release(s);
    return f;
}

// A stream of Opus packets of 20 ms; arrivals are given in ms from the
// start; `play` pulls one frame every 20 ms from `firstPullMs` on.
struct TraceEvent {
    uint32_t arrivalMs;
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t length = 60;
};

inline std::vector<Frame> RunTrace(CAudioJitterBuffer& jb, std::vector<TraceEvent> events, uint32_t durationMs,
                                   uint32_t firstPullMs = 0, uint8_t pt = 101) {
    std::stable_sort(events.begin(), events.end(),
                     [](const TraceEvent& a, const TraceEvent& b) { return a.arrivalMs < b.arrivalMs; });
    const uint32_t start = static_cast<uint32_t>(get_mock_time() / 1000);
    std::vector<Frame> frames;
    size_t next = 0;
    for (uint32_t t = 0; t <= durationMs; ++t) {
        set_mock_time(static_cast<uint64_t>(start + t) * 1000);
        while (next < events.size() && events[next].arrivalMs <= t) {
            Packet p(events[next].sequence, events[next].timestamp, pt, events[next].length);
            jb.InputPacket(p.get(), nullptr);
            ++next;
        }
        if (t >= firstPullMs && (t - firstPullMs) % 20 == 0) frames.push_back(Pull(jb));
    }
    return frames;
}

inline std::vector<TraceEvent> Steady(int count, uint16_t firstSeq = 1000, uint32_t firstTs = 48000,
                                      uint32_t startMs = 0, std::function<int(int)> jitter = nullptr) {
    std::vector<TraceEvent> v;
    for (int i = 0; i < count; ++i) {
        int j = jitter ? jitter(i) : 0;
        v.push_back({static_cast<uint32_t>(static_cast<int>(startMs) + i * 20 + j), static_cast<uint16_t>(firstSeq + i),
                     firstTs + 960u * static_cast<uint32_t>(i)});
    }
    return v;
}

}  // namespace jbtest
