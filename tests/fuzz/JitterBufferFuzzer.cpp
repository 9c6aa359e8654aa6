// libFuzzer driver: received RTP records into a fresh jitter buffer, with
// play-out pulls, FEC copy requests, timer ticks on the mock clock and the
// receive channel's control calls between them. The input is a program of
// one-byte operations, each followed by its arguments.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "jitterbuffer/AudioJitterBuffer.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"

namespace {

using audio_jitter_buffer::CQixAERTPSample;

// The mock clock starts each run here, in milliseconds. Run multiplies it by 1000 for
// set_mock_time, so the same input replays at the same times.
constexpr uint32_t kStartMs = 1000000;
// Caps the outer operations only. The steady-talk case counts as one although it can send and pull
// 64 frames.
constexpr size_t kMaxOps = 4000;
// Reachable itself: Input takes a 16-bit value modulo kMaxPayload + 1, so lengths run from 0 to
// 1600.
constexpr uint32_t kMaxPayload = 1600;

// Reads what the timer thread hands the receive channel.
class StatisticsSink : public IQixAudioJitterBufferStatisticsSink {
public:
    int onJitterBufferStatisticsDataChanged(const QixAEAJBStatistics& s, int lq, int cq) override {
        // Summing in unsigned 64-bit reads every argument and lets negative values wrap instead of
        // overflowing a signed int.
        m_sum += static_cast<uint64_t>(lq) + static_cast<uint64_t>(cq) + sizeof(s);
        return 0;
    }
    int ReportJitterBufferMetrics(const audio_jitter_buffer::QixAEJitterBufMetricsInfoEx&) override {
        ++m_sum;
        return 0;
    }
    uint64_t m_sum = 0;
};

// The sender side: a stream whose next packet the program moves on, jumps or
// rewrites.
struct Stream {
    uint16_t seq = 1000;
    uint32_t ts = 48000;
    uint32_t ssrc = 1234;
    uint32_t csi = 77;
    uint8_t pt = 101;
    // Timestamp units added per packet. At 960 a steady stream that sends every 20 ms moves 48
    // units per millisecond.
    uint32_t unitsPerFrame = 960;
};

// The mock clock counts microseconds; the cast widens before the multiplication so that large ms
// values cannot wrap at 32 bits.
void AdvanceMs(uint32_t ms) { advance_mock_time(static_cast<uint64_t>(ms) * 1000); }

// Moves the stream before the packet is built, so a first in-order packet carries seq 1001 and ts
// 48960, not the initial values. Sequence arithmetic is cut back to 16 bits: 65535 is followed by
// 0.
void NextPosition(qix_fuzz::ByteReader& in, Stream& s) {
    switch (in.Below(5)) {
        case 0:  // in order
            s.seq = static_cast<uint16_t>(s.seq + 1);
            s.ts += s.unitsPerFrame;
            break;
        case 1: {  // reordered, repeated or lost: a small step either way
            // One byte read as -128..127, where 0 repeats the last packet. Byte 0xFF gives -1: seq
            // 1001 goes back to 1000, and ts drops by 960 through unsigned wraparound.
            const int step = static_cast<int8_t>(in.U8());
            s.seq = static_cast<uint16_t>(s.seq + step);
            s.ts += static_cast<uint32_t>(step) * s.unitsPerFrame;
            break;
        }
        case 2:  // a far jump
            s.seq = in.U16();
            s.ts = in.U32();
            break;
        case 3:  // timestamp moves without the sequence (or back)
            s.ts += static_cast<uint32_t>(in.I32());
            break;
        default:  // sequence moves without the timestamp
            s.seq = static_cast<uint16_t>(s.seq + in.U8());
            break;
    }
}

// Changes the identity of the packets that follow but leaves seq and ts alone, so the switch lands
// in the middle of a running stream.
void ChangeStream(qix_fuzz::ByteReader& in, Stream& s) {
    static const uint8_t kTypes[] = {101, 0, 8, 9, 13, 105, 106, 127};
    // Parallel to kTypes and read with the same index, so both tables must keep the 8 entries that
    // Below(8) assumes.
    static const uint32_t kUnits[] = {960, 160, 160, 160, 160, 960, 960, 480};
    switch (in.Below(3)) {
        case 0: {
            const uint32_t k = in.Below(8);
            s.pt = kTypes[k];
            s.unitsPerFrame = kUnits[k];
            break;
        }
        case 1:
            // Just three values, 1234 to 1236, so a program can easily come back to an earlier
            // stream.
            s.ssrc = 1234 + in.Below(3);
            break;
        default:
            s.csi = 77 + in.Below(3);
            break;
    }
}

void Input(qix_fuzz::ByteReader& in, CAudioJitterBuffer& jb, Stream& s, std::vector<uint8_t>& payload) {
    NextPosition(in, s);
    const uint8_t flags = in.U8();
    uint32_t len = 60;
    if (flags & 0x01) len = in.U16() % (kMaxPayload + 1);  // 0 and oversized included
    static const uint32_t kDurations[] = {20, 10, 40, 60, 0, 5, 120, 20};
    // The vector is reused for each packet, so pPayload points at these bytes only until the next
    // assign.
    payload.assign(len, static_cast<uint8_t>(0x55 ^ flags));
    if ((flags & 0x02) && len) {
        size_t got = 0;
        // Overwrites at most the first 16 bytes with input. When the input runs short, got is
        // smaller and the rest keeps the fill byte.
        const uint8_t* p = in.Bytes(len < 16 ? len : 16, got);
        for (size_t i = 0; i < got; ++i) payload[i] = p[i];
    }
    QIX_RtpMediaData d{};
    d.wSequence = s.seq;
    d.dwTimestamp = s.ts;
    d.byPayloadType = s.pt;
    d.dwSSRC = s.ssrc;
    d.dwAudioCsi = s.csi;
    // The top three flag bits pick the duration, independently of unitsPerFrame. Bit 0x80 also
    // switches on the block below, so entries 4 to 7 always come with network statistics: flags
    // 0xC0 gives index 6, 120 ms, and a non-null netp.
    d.dwDurationMs = kDurations[(flags >> 5) & 7];
    d.pPayload = payload.empty() ? nullptr : payload.data();
    d.dwPayloadLen = len;
    d.cMarker = (flags & 0x04) ? 1 : 0;
    d.bRetransmitted = (flags & 0x08) ? 1 : 0;
    d.bLBRR = (flags & 0x10) != 0;
    d.dwCaptureTick = static_cast<uint32_t>(get_mock_time() / 1000);
    QIXAENetworkStat net{};
    QIXAENetworkStat* netp = nullptr;
    if (flags & 0x80) {
        d.bVoiceActivity = in.Bool();
        d.byAudioLevel = in.U8() & 0x7f;
        d.llClockDelta = static_cast<int8_t>(in.U8());
        d.ullCaptureTimeMs = in.U16();
        net.txH2HLoss = in.U8() / 255.0f;
        net.rxH2HLoss = in.U8() / 255.0f;
        net.byFlag = in.U8();
        net.byRtxEnable = in.U8() & 1;
        net.rttMs = static_cast<int16_t>(in.U16());
        net.reportTimeMs = d.dwCaptureTick;
        netp = &net;
    }
    jb.InputPacket(&d, netp);
}

void Pull(qix_fuzz::ByteReader& in, CAudioJitterBuffer& jb, int& lastSeq) {
    // Three argument bytes whatever the frame turns out to be.
    const unsigned count = 1 + in.Below(3);
    const unsigned after = 1 + in.Below(3);
    const int extraMs = in.U8();  // ms the speed changer holds: 0..255
    QIXAE_AJB_GET_FRAME_TYPE type = QIXAE_AJB_FRAME_NODATA;
    CQixAERTPSample* sample = jb.GetOutputPacket(type);
    if (sample) {
        // Read before Release, after which the sample must not be touched. lastSeq keeps its value
        // across pulls that return no sample.
        lastSeq = sample->GetRTPSequence();
        CQixAERTPSample::Release(sample);
    }
    if (type == QIXAE_AJB_FRAME_LOST || type == QIXAE_AJB_FRAME_PLC) {
        // The receive channel asks for the packets after the gap for their FEC.
        tagQixAEFecRecoveStruct slots[3] = {};
        // count is at most 3, the size of slots. The cast wraps the sequence: lastSeq 65535 with
        // after 1 asks for 0.
        jb.GetPacketDataCopy(static_cast<uint16_t>(lastSeq + after), slots, count);
        // The copies belong to the caller. Slots start zeroed, so deleting one that was not filled
        // is a harmless delete of null.
        for (auto& slot : slots) delete[] slot.pData;
    }
    float speed = 1.0f;
    jb.GetPlaySpeed(sample != nullptr, extraMs, speed, type);
}

// The results are dropped; the point is to run the getters in whatever state the preceding
// operations left.
void Queries(CAudioJitterBuffer& jb) {
    int lo = 0, hi = 0;
    jb.GetDelay(lo, hi);
    jb.GetBufferSize();
    QIXAE_AJB_BUFFER_STATUS st;
    jb.GetStatus(st);
    QixAEAJBStatistics stats{};
    jb.GetStatistics(stats);
    jb.GetEstimationDelay();
    jb.GetPlayTime4AVsynch();
    QIXAEEmos emos{};
    jb.GetAJBEMOS(emos);
}

void Run(const uint8_t* data, size_t size) {
    // Set before the jitter buffer is built, so its constructor already sees this run's time.
    set_mock_time(static_cast<uint64_t>(kStartMs) * 1000);
    qix_fuzz::ByteReader in(data, size);
    // Declared before jb and therefore destroyed after it, so the registered pointer stays valid
    // for the buffer's whole life.
    StatisticsSink sink;
    CAudioJitterBuffer jb;
    jb.SetJitterBufferStatisticsSink(&sink);
    Stream s;
    std::vector<uint8_t> payload;
    int lastSeq = 0;
    // Emptiness is tested only between operations; one that runs out midway finishes on zeros.
    // Start is not called first, so packets and pulls may come before it.
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Below(16)) {
            case 0:
            case 1:
            case 2:
                Input(in, jb, s, payload);
                break;
            case 3:
            case 4:
                Pull(in, jb, lastSeq);
                break;
            case 5: {  // steady talk: a packet and a pull every 20 ms, some lost
                const uint32_t frames = 1 + in.Below(64);
                const uint8_t lossMask = in.U8();
                for (uint32_t k = 0; k < frames; ++k) {
                    AdvanceMs(20);
                    CMrTimerService::FireDue();
                    s.seq = static_cast<uint16_t>(s.seq + 1);
                    s.ts += s.unitsPerFrame;
                    // A packet is dropped only if its mask bit is set and k is a multiple of 3.
                    // Mask 0x01 drops k = 0, 24 and 48; mask 0xFF drops every third. seq and ts
                    // have already moved, so a drop leaves a real gap.
                    if (!((lossMask >> (k & 7)) & 1) || k % 3) {
                        QIX_RtpMediaData d{};
                        payload.assign(60, 0x33);
                        d.wSequence = s.seq;
                        d.dwTimestamp = s.ts;
                        d.byPayloadType = s.pt;
                        d.dwSSRC = s.ssrc;
                        d.dwAudioCsi = s.csi;
                        d.dwDurationMs = 20;
                        d.pPayload = payload.data();
                        d.dwPayloadLen = 60;
                        jb.InputPacket(&d, nullptr);
                    }
                    QIXAE_AJB_GET_FRAME_TYPE type = QIXAE_AJB_FRAME_NODATA;
                    // Unlike Pull, this neither updates lastSeq nor asks for FEC copies, so a
                    // later Pull may ask from an older position.
                    CQixAERTPSample::Release(jb.GetOutputPacket(type));
                }
                break;
            }
            case 6:  // time passes; due timers fire on this thread
                AdvanceMs(in.Bool() ? in.U8() : in.U16() % 12000);
                CMrTimerService::FireDue();
                break;
            case 7:
                ChangeStream(in, s);
                break;
            case 8: {
                // Signed 16-bit values with no ordering imposed: negative delays and lo above hi
                // both occur.
                const int lo = static_cast<int16_t>(in.U16());
                const int hi = static_cast<int16_t>(in.U16());
                jb.SetDelay(lo, hi);
                break;
            }
            case 9:
                jb.AdjustPlaytime(static_cast<int16_t>(in.U16()));
                break;
            case 10:
                switch (in.Below(4)) {
                    case 0: jb.Reset(); break;
                    case 1: jb.Start(); break;
                    case 2: jb.Stop(); break;
                    default: jb.SetPlaybackCNGFlag(in.Bool()); break;
                }
                break;
            case 11: {
                // Separate statements fix the order of the reads. C++ leaves the evaluation order
                // of call arguments open, and an input must decode the same way with every
                // compiler.
                const auto action = static_cast<signed char>(in.U8());
                const auto step = static_cast<signed char>(in.U8());
                jb.SetAvSyncAction(action, step, static_cast<int16_t>(in.U16()));
                break;
            }
            case 12: {
                const auto feature = static_cast<JBFeature>(in.Below(6));
                jb.SetFeatureToggle(feature, in.Bool());
                break;
            }
            case 13:
                Queries(jb);
                break;
            case 14: {
                int32_t seq = -1;
                uint32_t ssrc = 0;
                jb.GetRTXStartingSeq(in.U16(), seq, ssrc);
                const uint32_t minimum = in.U16();
                const uint32_t maximum = in.U16();
                jb.UpdateAudioE2EDelay(minimum, maximum, in.U16());
                jb.SetOpusFecFlag(in.Bool());
                break;
            }
            default: {  // the channel's bucket boundaries, any values
                // Zero to five entries, neither sorted nor made unique.
                std::vector<int> bounds(in.Below(6));
                for (auto& b : bounds) b = static_cast<int16_t>(in.U16());
                jb.SetConcealmentBucketBoundryInMs(bounds, static_cast<int8_t>(in.U8()));
                std::vector<uint32_t> burst(in.Below(6));
                for (auto& b : burst) b = in.U16();
                jb.SetBurstLossBucketBoundary(burst);
                break;
            }
        }
    }
    // Runs even if the program has already stopped the buffer, so Stop can be called twice in a
    // row.
    jb.Stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initializer runs once per process, ahead of the first Run; the clock, buffer and
    // stream are set up anew for each input.
    static const bool init = [] {
        qix_fuzz::QuietTraces(2);
        // Timers fire only from FireDue, on this thread, at mock-clock time.
        CMrTimerService::SetManualMode(true);
        return true;
    }();
    (void)init;
    Run(data, size);
    return 0;
}
