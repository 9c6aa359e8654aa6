// libFuzzer driver: peer packets on payload types 105 and 106 into a fresh
// receive channel whose neural decoder runs the real speech codec with the
// build's default speech model (the model the build writes; loaded once per
// process, as the engine's channels share it). Packets are written by the
// packer from any shape (copies 0..3, primaries 1..6, levels 1..6, indices
// of any bits), then sometimes a byte changed or the length cut or
// lengthened, or they are raw bytes; the sequence numbers, timestamps and
// streams step as the input says, between the render thread's pulls (10, 20
// and 40 ms, odd sizes, float and 16-bit output), mock-clock time and timer
// ticks, stop and start, clearing and decoder removal.
// Input: a byte choosing the media rate, then one-byte operations, each
// followed by its arguments.
// Checks: every float pull is finite; a mono pull writes nothing past the
// samples asked for.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "FuzzReceivePull.h"
#include "FuzzSupport.h"
#include "channel/AudioFrame.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/QixWaveFormat.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAEOrbianPacket.h"
#include "speechcodec/api/codec_registration.h"

namespace {

constexpr uint64_t kStartMs = 1000000;
constexpr size_t kMaxOps = 600;
// Decoded audio per input: the real decoder costs about 20 ms per 10 ms
// pulled in the coverage build.
constexpr int kMaxPulledMs = 800;

const uint32_t kRates[] = {48000, 16000, 8000, 44100, 32000, 24000, 96000, 12000};

struct Stream {
    uint16_t seq = 100;
    uint32_t ts = 5000;
    uint32_t ssrc = 0x5151;
};

QixAEOrbianFrame Frame(qix_fuzz::ByteReader& in, bool copy) {
    QixAEOrbianFrame f{};
    // Copies hold at most 12 bytes: levels up to 4 each.
    f.levels[0] = static_cast<uint8_t>(1 + in.Below(copy ? 4 : 6));
    f.levels[1] = static_cast<uint8_t>(1 + in.Below(copy ? 4 : 6));
    const bool any = in.Bool();
    for (int h = 0; h < 2; ++h)
        for (int s = 0; s < 6; ++s) f.indices[h][s] = any ? in.U16() : static_cast<uint16_t>(in.U8() * 4);
    return f;
}

// [pt][seq step][flags][(ts u32)][shape][frames...][(change)][(length)]
void Packet(qix_fuzz::ByteReader& in, CQixAePlaybackChannel& rx, Stream& s, std::vector<uint8_t>& payload) {
    const uint8_t pt = in.Bool() ? 105 : 106;
    s.seq = static_cast<uint16_t>(s.seq + static_cast<int8_t>(in.U8()));
    const uint8_t flags = in.U8();
    if (flags & 0x02) s.ssrc = 0x5151 + in.Below(3);
    const uint8_t shape = in.U8();
    int k = 1 + (shape & 7) % 6;
    const int d = (shape >> 3) & 3;
    payload.assign(kQixAEOrbianMaxPacketBytes + 64, 0);
    uint32_t len = 0;
    if (shape & 0x80) {  // raw bytes
        size_t got = 0;
        const uint8_t* p = in.Bytes(in.Below(static_cast<uint32_t>(payload.size())), got);
        std::copy(p, p + got, payload.begin());
        len = static_cast<uint32_t>(got);
    } else {
        QixAEOrbianFrame copies[kQixAEOrbianMaxCopies], primaries[kQixAEOrbianMaxPrimaries];
        for (int i = 0; i < d; ++i) copies[i] = Frame(in, true);
        for (int i = 0; i < k; ++i) primaries[i] = Frame(in, false);
        if (qixae_orbian_pack(copies, d, primaries, k, payload.data(), static_cast<uint32_t>(payload.size()), &len) != 0)
            len = 0;
        if (len > 0 && (shape & 0x20)) payload[in.Below(len)] ^= static_cast<uint8_t>(1 + in.U8() % 255);
        if (len > 0 && (shape & 0x40)) len = in.Below(len + 8);
    }
    s.ts += (flags & 0x04) ? in.U32() : static_cast<uint32_t>(960 * k);
    QIX_RtpMediaData r{};
    r.byPayloadType = pt;
    r.wSequence = s.seq;
    r.dwTimestamp = s.ts;
    r.dwSSRC = s.ssrc;
    r.bRetransmitted = (flags & 0x08) ? 1 : 0;
    r.cMarker = (flags & 0x20) ? 1 : 0;
    r.pPayload = len > 0 ? payload.data() : nullptr;
    r.dwPayloadLen = len;
    QIXAENetworkStat net{};
    rx.InputRtpData(&r, (flags & 0x80) ? &net : nullptr);
}

void Control(qix_fuzz::ByteReader& in, CQixAePlaybackChannel& rx) {
    switch (in.Below(6)) {
        case 0: rx.Stop(); break;
        case 1: rx.Start(); break;
        case 2: rx.ClearBufferedData(); break;
        case 3: rx.DestroyAudioCodec(); break;
        case 4: rx.SetJitterBufferDelay(in.U16() % 3000, in.U16() % 5000); break;
        default: {
            tagQixAECodecStatistics st;
            rx.GetCodecStatistics(st);
            audio_jitter_buffer::AudioConcealmentInfo ci{};
            rx.GetConcealmentInfo(ci);
            break;
        }
    }
}

const tagQixAECodecModelPathInfo& SpeechModel() {
    static const tagQixAECodecModelPathInfo info = [] {
        tagQixAECodecModelPathInfo m;
        m.sFolderPath = QIX_CODEC_SPEECH_MODEL_DIR;
        m.vecModelFiles = {"orbian_speech.bin"};
        return m;
    }();
    return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        qix_fuzz::QuietTraces();
        CMrTimerService::SetManualMode(true);
        QixAERegisterNeuralCodec(nullptr, nullptr);  // the real speech codec
        QIX_FUZZ_CHECK(codec_register_with_codec_library());
        return true;
    }();
    (void)init;
    set_mock_time(kStartMs * 1000);
    qix_fuzz::ByteReader in(data, size);
    const uint32_t rate = kRates[in.Below(8)];
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(rate, 1, 16), true, 42);
    rx.SetCodecModelPathInfo(&SpeechModel());
    rx.Start();
    Stream s;
    std::vector<uint8_t> payload;
    ulmarin::AudioFrame frame;
    int pulledMs = 0;
    for (size_t op = 0; op < kMaxOps && !in.Empty() && pulledMs < kMaxPulledMs; ++op) {
        switch (in.Below(8)) {
            case 0:
            case 1:
            case 2: Packet(in, rx, s, payload); break;
            case 3:
            case 4:
            case 5: pulledMs += static_cast<int>(qix_fuzz::Pull(in, rx, frame, true)); break;
            case 6:
                advance_mock_time(static_cast<uint64_t>(in.U8()) * 1000);
                CMrTimerService::FireDue();
                break;
            default: Control(in, rx); break;
        }
    }
    return 0;
}
