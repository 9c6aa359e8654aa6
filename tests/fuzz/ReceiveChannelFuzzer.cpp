// libFuzzer driver: RTP packets from the network into a fresh receive channel
// (InputRtpData: the payload-type check, the Opus and neural-codec splitting,
// the arrival recorder and the jitter buffer), with the render thread's pulls
// (decoding, concealment, time scaling, output), mock-clock time and timer
// ticks, and the control calls that change the stream's road between them.
// The input is a byte choosing the media rate, then a program of one-byte
// operations, each followed by its arguments.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "FuzzCodecRecord.h"
#include "FuzzReceivePull.h"
#include "FuzzSupport.h"
#include "channel/AudioFrame.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/QixWaveFormat.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"

namespace {

constexpr uint64_t kStartMs = 1000000;
constexpr size_t kMaxOps = 3000;
constexpr uint32_t kMaxPayload = 700;  // past the jitter buffer's 512-byte slot

void AdvanceMs(uint32_t ms) { advance_mock_time(static_cast<uint64_t>(ms) * 1000); }

struct Stream {
    uint16_t seq = 100;
    uint32_t ts = 5000;
    uint32_t ssrc = 0x1234;
};

// [type][seq step][flags][(timestamp step u32)][(ssrc)][(capture age u16, clock offset)][length u16][payload]
void Packet(qix_fuzz::ByteReader& in, CQixAePlaybackChannel& rx, Stream& s, std::vector<uint8_t>& payload) {
    // The carried codecs, comfort noise, a table row without a decoder, and
    // whatever byte the input gives.
    static const uint8_t kTypes[] = {101, 101, 101, 0, 8, 9, 13, 18, 102, 105, 106, 107, 0xff};
    uint8_t pt = kTypes[in.Below(sizeof kTypes)];
    if (pt == 0xff) pt = in.U8();
    s.seq = static_cast<uint16_t>(s.seq + static_cast<int8_t>(in.U8()));
    const uint8_t flags = in.U8();
    s.ts += (flags & 0x04) ? in.U32() : 960u;
    if (flags & 0x02) s.ssrc = 0x1234 + in.Below(3);
    uint64_t captureMs = 0;
    int64_t clockDelta = 0;
    if (flags & 0x01) {  // a capture time a few ms to a minute back, with a clock offset
        captureMs = get_mock_time() / 1000 - in.U16();
        clockDelta = static_cast<int8_t>(in.U8());
    }
    const uint32_t len = in.U16() % (kMaxPayload + 1);
    size_t got = 0;
    const uint8_t* p = in.Bytes(len, got);
    payload.assign(p, p + got);
    QIX_RtpMediaData d{};
    d.byPayloadType = pt;
    d.wSequence = s.seq;
    d.dwTimestamp = s.ts;
    d.dwSSRC = s.ssrc;
    d.dwAudioCsi = flags >> 6;
    d.bRetransmitted = (flags & 0x08) ? 1 : 0;
    d.bLBRR = (flags & 0x10) != 0;
    d.cMarker = (flags & 0x20) ? 1 : 0;
    d.ullCaptureTimeMs = captureMs;
    d.llClockDelta = clockDelta;
    d.pPayload = payload.empty() ? nullptr : payload.data();
    d.dwPayloadLen = static_cast<uint32_t>(payload.size());
    // Sometimes a claimed length with no payload behind it.
    if ((flags & 0x3f) == 0x3f) {
        d.pPayload = nullptr;
        d.dwPayloadLen = 40;
    }
    QIXAENetworkStat net{};
    rx.InputRtpData(&d, (flags & 0x80) ? &net : nullptr);
}

const uint32_t kRates[] = {48000, 16000, 8000, 96000, 44100, 32000, 24000, 12000};

void Control(qix_fuzz::ByteReader& in, CQixAePlaybackChannel& rx) {
    switch (in.Below(12)) {
        case 0: rx.SetEnableOpusLongRed(!rx.EnableOpusLongRed()); break;
        case 1:  // the content stream's stereo road
            rx.setIdentityInPlaybackChannel((3ull << 32) | 77u);
            rx.SetStereoDecodeEnabled(true);
            rx.EnableStereoTSM(true);
            break;
        case 2:
            rx.setIdentityInPlaybackChannel(77u);
            rx.SetStereoDecodeEnabled(false);
            rx.EnableStereoTSM(false);
            break;
        case 3: rx.Stop(); break;
        case 4: rx.Start(); break;
        case 5: rx.ClearBufferedData(); break;
        case 6: rx.DestroyAudioCodec(); break;
        case 7: rx.SetJitterBufferDelay(in.U16() % 3000, in.U16() % 5000); break;
        case 8: rx.SetDataMutingInDigtial(in.Bool()); break;
        case 9: rx.EnableChannelProcess(in.Bool()); break;
        case 10: rx.SetMediaType(MakeQixWaveFormat(kRates[in.Below(8)], 1, 16)); break;  // refused while started
        default: {  // a caller's codec record (FuzzCodecRecord.h)
            uint8_t which = 0;
            rx.SetCodecInst(qix_fuzz::CodecRecord(in, which));
            break;
        }
    }
}

void Queries(CQixAePlaybackChannel& rx) {
    QIXAEJitterInfo info{};
    rx.GetChannelJitterStatus(info);
    QIXAEEmos emos{};
    rx.GetChannelEMOS(emos);
    unsigned a = 0, b = 0, c = 0, d = 0;
    rx.GetE2EDelay(a, b, c, d);
    rx.GetReceivedPacketsStatistics(a, b, c);
    tagQixAECodecStatistics st;
    rx.GetCodecStatistics(st);
    audio_jitter_buffer::AudioConcealmentInfo ci{};
    rx.GetConcealmentInfo(ci);
    AudioCumulativeConcealmentInfo cc{};
    rx.GetAudioConcealmentStat(cc);
    rx.GetChannelDelay();
    rx.GetEstimateDelay();
    unsigned energy = 0;
    rx.GetChannelEnegy(energy);
}

void Run(const uint8_t* data, size_t size) {
    set_mock_time(kStartMs * 1000);
    qix_fuzz::ByteReader in(data, size);
    const uint32_t rate = kRates[in.Below(8)];
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(rate, 1, 16), true, 42);
    rx.Start();
    Stream s;
    std::vector<uint8_t> payload;
    ulmarin::AudioFrame frame;
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Below(8)) {
            case 0:
            case 1:
            case 2:
                Packet(in, rx, s, payload);
                break;
            case 3:
            case 4:
                qix_fuzz::Pull(in, rx, frame, false);
                break;
            case 5:
                AdvanceMs(in.U8());
                CMrTimerService::FireDue();
                break;
            case 6:
                Control(in, rx);
                break;
            default:
                Queries(rx);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        qix_fuzz::QuietTraces();
        CMrTimerService::SetManualMode(true);
        return true;
    }();
    (void)init;
    Run(data, size);
    return 0;
}
