#pragma once
// Helpers of the receive-channel tests: Opus packets of a tone made with
// libopus directly, a simulated network (fixed delay, chosen losses, pairs
// swapped on the way) and a mock-clock fixture.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "codecchannel/IQixAeTransport.h"
#include "jitterbuffer/QixRtpMediaData.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"
#include "support/TestSignals.h"

namespace recvtest {

constexpr int kRate = 48000;
constexpr int kFrame20 = 960;  // samples of one 20 ms Opus frame at 48 kHz

struct RtpPacket {
    QIX_RtpMediaData data{};
    std::vector<uint8_t> payload;
    // Points the record at this packet's own payload (after every copy).
    QIX_RtpMediaData* Record() {
        data.pPayload = payload.empty() ? nullptr : payload.data();
        data.dwPayloadLen = static_cast<uint32_t>(payload.size());
        return &data;
    }
};

// One 20 ms A-law packet (payload type 8, SSRC 9) of 160 equal bytes,
// timestamp 160 * seq.
inline RtpPacket ALawPacket(uint16_t seq, uint8_t byte) {
    RtpPacket p;
    p.payload.assign(160, byte);
    p.data.byPayloadType = 8;
    p.data.wSequence = seq;
    p.data.dwTimestamp = 160u * seq;
    p.data.dwSSRC = 9;
    p.Record();
    return p;
}

// One RTP packet per 20 ms of a tone, `framesPerPacket` Opus frames each.
class OpusToneSource {
public:
    // fec: in-band forward error correction on (for an expected 20 % loss),
    // and a voiced signal instead of the tone: eight harmonics of `hz` with a
    // 3 Hz envelope (the encoder adds FEC data for active speech only).
    OpusToneSource(double hz, double amplitude, int framesPerPacket = 1, bool fec = false)
        : m_tone(hz, kRate, amplitude), m_frames(framesPerPacket), m_voiced(fec), m_hz(hz), m_amp(amplitude) {
        int err = 0;
        m_enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(m_enc, OPUS_SET_BITRATE(32000));
        if (fec) {
            opus_encoder_ctl(m_enc, OPUS_SET_INBAND_FEC(1));
            opus_encoder_ctl(m_enc, OPUS_SET_PACKET_LOSS_PERC(20));
            opus_encoder_ctl(m_enc, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));  // SILK carries the FEC
        }
        m_rp = opus_repacketizer_create();
    }
    ~OpusToneSource() {
        opus_repacketizer_destroy(m_rp);
        opus_encoder_destroy(m_enc);
    }
    OpusToneSource(const OpusToneSource&) = delete;
    OpusToneSource& operator=(const OpusToneSource&) = delete;

    RtpPacket Next() {
        RtpPacket p;
        std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(m_frames));
        opus_repacketizer_init(m_rp);
        for (int f = 0; f < m_frames; ++f) {
            std::vector<int16_t> pcm(kFrame20);
            if (m_voiced) {
                for (int16_t& v : pcm) {
                    const double t = static_cast<double>(m_t++) / kRate;
                    double x = 0;
                    for (int k = 1; k <= 8; ++k) x += std::sin(2 * 3.14159265358979 * m_hz * k * t) / k;
                    v = static_cast<int16_t>(m_amp * 0.5 * (0.6 + 0.4 * std::sin(2 * 3.14159265358979 * 3 * t)) * x);
                }
            } else {
                m_tone.Fill(pcm.data(), pcm.size());
            }
            frames[static_cast<size_t>(f)].resize(400);
            const int n = opus_encode(m_enc, pcm.data(), kFrame20, frames[static_cast<size_t>(f)].data(), 400);
            frames[static_cast<size_t>(f)].resize(static_cast<size_t>(n));
            opus_repacketizer_cat(m_rp, frames[static_cast<size_t>(f)].data(), n);
        }
        p.payload.resize(1500);
        const int n = opus_repacketizer_out(m_rp, p.payload.data(), 1500);
        p.payload.resize(static_cast<size_t>(n));
        p.data.byPayloadType = 101;
        p.data.wSequence = m_seq++;
        p.data.dwTimestamp = m_ts;
        m_ts += static_cast<uint32_t>(kFrame20 * m_frames);
        p.data.dwSSRC = 0x1234;
        p.data.dwAudioCsi = 7;
        p.data.byAudioLevel = 30;
        p.Record();
        return p;
    }

private:
    qix_test::ToneGenerator m_tone;
    int m_frames;
    bool m_voiced;
    double m_hz, m_amp;
    long m_t = 0;
    OpusEncoder* m_enc = nullptr;
    OpusRepacketizer* m_rp = nullptr;
    uint16_t m_seq = 100;
    uint32_t m_ts = 5000;
};

// Delivers packets `delayMs` after they were sent, drops the packets named in
// `lost`, and swaps each packet named in `swapped` with the one after it. A
// packet is named by its RTP sequence, or by its send order (0, 1, ...) with
// byOrder, for senders whose first sequence is random.
class SimulatedNetwork {
public:
    SimulatedNetwork(uint32_t delayMs, std::set<uint16_t> lost, std::set<uint16_t> swapped, bool byOrder = false)
        : m_delay(delayMs), m_lost(std::move(lost)), m_swapped(std::move(swapped)), m_byOrder(byOrder) {}

    void Send(RtpPacket p, uint64_t nowMs) {
        const uint16_t name = m_byOrder ? m_sent++ : p.data.wSequence;
        if (m_lost.count(name) != 0) return;
        if (m_held) {
            m_queue.push_back({nowMs + m_delay, std::move(p)});
            m_queue.push_back({nowMs + m_delay, std::move(*m_held)});
            m_held.reset();
            return;
        }
        if (m_swapped.count(name) != 0) {
            m_held.reset(new RtpPacket(std::move(p)));
            return;
        }
        m_queue.push_back({nowMs + m_delay, std::move(p)});
    }
    template <class Sink>
    void Deliver(uint64_t nowMs, Sink&& sink) {
        while (!m_queue.empty() && m_queue.front().due <= nowMs) {
            RtpPacket p = std::move(m_queue.front().packet);
            m_queue.pop_front();
            sink(p);
        }
    }

private:
    struct InFlight {
        uint64_t due;
        RtpPacket packet;
    };
    uint32_t m_delay;
    std::set<uint16_t> m_lost, m_swapped;
    bool m_byOrder;
    uint16_t m_sent = 0;
    std::deque<InFlight> m_queue;
    std::unique_ptr<RtpPacket> m_held;
};

// A send channel's transport into a simulated network: copies each packet
// (the channel reuses its record) and notes its size and payload type.
class NetworkTransport : public IQixAeTransport {
public:
    NetworkTransport(SimulatedNetwork& net, uint64_t& nowMs) : m_net(net), m_now(nowMs) {}
    int SendRtpPacket(int, QIX_RtpMediaData* p) override {
        RtpPacket copy;
        copy.data = *p;
        if (p->pPayload != nullptr) copy.payload.assign(p->pPayload, p->pPayload + p->dwPayloadLen);
        copy.Record();
        sizes.push_back(copy.payload.size());
        types.push_back(p->byPayloadType);
        m_net.Send(std::move(copy), m_now);
        return 0;
    }
    std::vector<size_t> sizes;
    std::vector<uint8_t> types;

private:
    SimulatedNetwork& m_net;
    uint64_t& m_now;
};

// Time from the mock clock; timers fire only when a test asks.
class RecvClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        CMrTimerService::SetManualMode(true);
        set_mock_time(1000000ull * 1000);
    }
    // After the derived fixture's channels are gone: back to real time.
    ~RecvClockTest() override {
        clear_mock_time();
        CMrTimerService::SetManualMode(false);
    }
    static uint64_t NowMs() { return get_mock_time() / 1000; }
    static void AdvanceMs(uint32_t ms) { advance_mock_time(static_cast<uint64_t>(ms) * 1000); }

public:
    // For helper threads of a test.
    static uint64_t NowMsPublic() { return get_mock_time() / 1000; }
};

}  // namespace recvtest
