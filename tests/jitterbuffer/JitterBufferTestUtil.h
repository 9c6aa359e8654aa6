/*
 * Lets tests move time by hand and feed made-up audio to the caches and the buffer. The fixture
 * sets the clock before each test body and clears it afterwards. Samples come from the pool as raw
 * pointers: a test either hands them to a cache or releases them itself. Received packets own
 * their payload and keep the raw pointer in the media data in step with it.
 */
#pragma once
// Shared helpers of the jitter-buffer tests: a mock-clock fixture and
// builders for samples and received packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "jitterbuffer/QixAERTPSample.h"
#include "jitterbuffer/QixRtpMediaData.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"

namespace jbtest {

// Drives the buffer's millisecond clock through the mock clock.
class MockClockTest : public ::testing::Test {
protected:
    // Timers fire only when a test asks (CMrTimerService::FireDue).
    void SetUp() override {
        CMrTimerService::SetManualMode(true);
        SetMs(1000000);
    }
    void TearDown() override { clear_mock_time(); }
    // The mock clock counts microseconds. Widening before the multiplication matters, since a
    // 32-bit product would wrap above 4294967 ms.
    static void SetMs(uint32_t ms) { set_mock_time(static_cast<uint64_t>(ms) * 1000); }
    static void AdvanceMs(uint32_t ms) { advance_mock_time(static_cast<uint64_t>(ms) * 1000); }
    static uint32_t NowMs() { return static_cast<uint32_t>(get_mock_time() / 1000); }
};

inline audio_jitter_buffer::CQixAERTPSample* MakeSample(uint16_t seq, uint32_t ts, uint32_t received,
                                                       uint8_t pt = 101, uint32_t len = 60,
                                                       uint32_t durationMs = 20) {
    auto* s = audio_jitter_buffer::CQixAERTPSample::New();
    // At least one byte is allocated, so a zero length still comes with a valid pointer.
    std::vector<uint8_t> payload(len ? len : 1, 0x55);
    // seq is passed twice, as the RTP sequence and as the sample sequence.
    s->InitializeData(payload.data(), len, 1234, seq, ts, pt, false, received, received + 60, seq, true, 0);
    // InitializeData() takes no duration, so it is set here. A duration of 0 makes a sample that
    // the cache refuses.
    s->m_ulDurationMs = durationMs;
    s->m_ucStreamPayloadType = pt;
    return s;
}

// A received packet whose payload lives in the builder.
struct Packet {
    QIX_RtpMediaData data{};
    std::vector<uint8_t> payload;

    Packet(uint16_t seq, uint32_t ts, uint8_t pt = 101, uint32_t len = 60, uint32_t ssrc = 1234,
           uint32_t csi = 77) {
        payload.assign(len, 0x55);
        data.wSequence = seq;
        data.dwTimestamp = ts;
        data.byPayloadType = pt;
        data.dwSSRC = ssrc;
        data.dwAudioCsi = csi;
        data.dwDurationMs = 20;
        Sync();
    }
    // A memberwise copy would leave pPayload pointing into the other packet's vector.
    Packet(const Packet& o) : data(o.data), payload(o.payload) { Sync(); }
    Packet& operator=(const Packet& o) {
        data = o.data;
        payload = o.payload;
        Sync();
        return *this;
    }
    // The size stays the same, so the payload pointer remains valid without Sync().
    void Fill(uint8_t v) { std::fill(payload.begin(), payload.end(), v); }
    void Resize(uint32_t len) {
        payload.assign(len, 0x55);
        Sync();
    }
    void Sync() {
        data.pPayload = payload.empty() ? nullptr : payload.data();
        data.dwPayloadLen = static_cast<uint32_t>(payload.size());
    }
    // Unlike get(), this does not call Sync(), so fields set through it, such as the length, last
    // until the next Sync().
    QIX_RtpMediaData* operator->() { return &data; }
    QIX_RtpMediaData* get() {
        Sync();
        return &data;
    }
};

}  // namespace jbtest
