// libFuzzer driver: RTP Opus packets into a fresh repacketizer. Packets are
// either raw input bytes or real libopus packets (20 ms frames with in-band
// FEC, alone or joined two and three to a packet) under sequence numbers and
// streams the program picks. Each callback is checked against the contract:
// a single-frame packet of at most 1276 bytes, the repacketizer's version
// byte, and an FEC record (LBRR) only first in a packet's callbacks, for the
// frame just before it, when that frame was not handed on among the recent
// frames of the stream, never for a stream's first packet and never when the
// records are switched off.
#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "FuzzSupport.h"
#include "qixaecodec/QixAECodec.h"

namespace {

constexpr uint8_t kVersion = 0x13;
constexpr size_t kMaxOps = 3000;
// Frames the repacketizer must remember: 512. The check leaves room for
// records of the same packets in between.
constexpr uint64_t kRememberedCallbacks = 500;

// Real packets, made once: libopus output is a constant of the process.
const std::vector<std::vector<uint8_t>>& Packets() {
    static const std::vector<std::vector<uint8_t>> packets = [] {
        std::vector<std::vector<uint8_t>> singles;
        int err = 0;
        OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(20000));
        opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
        std::vector<int16_t> pcm(960);
        for (int f = 0; f < 12; ++f) {
            for (int i = 0; i < 960; ++i)
                pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (200 + 40 * f) * (f * 960 + i) / 48000.0));
            std::vector<uint8_t> p(1500);
            const int n = opus_encode(enc, pcm.data(), 960, p.data(), 1500);
            p.resize(n > 0 ? n : 0);
            singles.push_back(p);
        }
        opus_encoder_destroy(enc);
        std::vector<std::vector<uint8_t>> all = singles;
        OpusRepacketizer* rp = opus_repacketizer_create();
        for (size_t k = 2; k <= 3; ++k) {
            for (size_t from = 1; from + k <= singles.size(); from += k) {
                opus_repacketizer_init(rp);
                for (size_t i = from; i < from + k; ++i)
                    opus_repacketizer_cat(rp, singles[i].data(), static_cast<opus_int32>(singles[i].size()));
                std::vector<uint8_t> joined(4000);
                const int n = opus_repacketizer_out(rp, joined.data(), 4000);
                joined.resize(n > 0 ? n : 0);
                all.push_back(joined);
            }
        }
        opus_repacketizer_destroy(rp);
        return all;
    }();
    return packets;
}

struct Model {
    bool recordsOn = true;
    bool streamStarted = false;
    uint32_t ssrc = 0;
    uint64_t callbacks = 0;
    std::unordered_map<uint16_t, uint64_t> lastReal;  // frame number -> callback count when handed on

    void NewStream() {
        streamStarted = false;
        lastReal.clear();
    }
};

struct CallState {
    int calls = 0;
    bool sawRecord = false;
    uint16_t recordSeq = 0;
};

void Run(const uint8_t* data, size_t size) {
    qix_fuzz::ByteReader in(data, size);
    IQixAERepacketizer* rp = nullptr;
    CreateQixAERepacketizerInstance(&rp, 101, kVersion);
    QIX_FUZZ_CHECK(rp != nullptr);
    Model model;
    CallState call;
    QixAERepacketizeCallback cb = [&](const uint8_t* f, uint32_t n, uint16_t seq, uint32_t, uint8_t ver,
                                      void* extra) {
        QIX_FUZZ_CHECK(f != nullptr && n >= 1 && n <= 1276);
        QIX_FUZZ_CHECK((f[0] & 3) == 0);
        volatile uint8_t last = f[n - 1];
        (void)last;
        QIX_FUZZ_CHECK(ver == kVersion);
        QIX_FUZZ_CHECK(extra != nullptr);
        const auto* x = static_cast<const tagQixAEOpusFrameExtra*>(extra);
        QIX_FUZZ_CHECK(x->nDredOffset == 0);
        ++model.callbacks;
        if (x->bLBRR) {
            QIX_FUZZ_CHECK(model.recordsOn);
            QIX_FUZZ_CHECK(model.streamStarted);
            QIX_FUZZ_CHECK(call.calls == 0);
            auto it = model.lastReal.find(seq);
            QIX_FUZZ_CHECK(it == model.lastReal.end() || model.callbacks - it->second > kRememberedCallbacks);
            call.sawRecord = true;
            call.recordSeq = seq;
        } else {
            if (call.sawRecord && call.calls == 1) QIX_FUZZ_CHECK(static_cast<uint16_t>(call.recordSeq + 1) == seq);
            model.lastReal[seq] = model.callbacks;
        }
        ++call.calls;
    };

    uint16_t seq = 100;
    uint32_t ts = 960 * 100;
    uint32_t ssrc = 1;
    std::vector<uint8_t> raw;
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Below(8)) {
            case 0:
            case 1:
            case 2:
            case 3: {  // one packet
                switch (in.Below(5)) {
                    case 0: seq = static_cast<uint16_t>(seq + 1); break;
                    case 1: seq = static_cast<uint16_t>(seq + static_cast<int8_t>(in.U8())); break;
                    case 2:  // around the remembered window
                        seq = static_cast<uint16_t>(seq + 512 + static_cast<int8_t>(in.U8()));
                        break;
                    case 3: seq = in.U16(); break;
                    default: break;  // the same number again
                }
                ts += 960u * (1 + in.Below(3));
                if (in.Below(8) == 0) ssrc = 1 + in.Below(3);
                const uint8_t* payload;
                uint32_t len;
                if (in.Below(4) == 0) {
                    size_t got = 0;
                    const size_t want = in.U8();
                    const uint8_t* p = in.Bytes(want + (in.Bool() ? 256u : 0u), got);
                    raw.assign(p, p + got);
                    payload = raw.empty() ? nullptr : raw.data();
                    len = static_cast<uint32_t>(raw.size());
                } else {
                    const auto& p = Packets()[in.Below(static_cast<uint32_t>(Packets().size()))];
                    payload = p.empty() ? nullptr : p.data();
                    len = static_cast<uint32_t>(p.size());
                }
                // A new SSRC starts a stream afresh once a packet of it is taken.
                const bool switched = ssrc != model.ssrc;
                Model before;
                if (switched) {
                    before = model;
                    model.NewStream();
                    model.ssrc = ssrc;
                }
                call = CallState();
                const int r = rp->Repacketize(77, ssrc, seq, ts, len, payload, 0, cb);
                if (r != 0) {
                    QIX_FUZZ_CHECK(call.calls == 0);
                    if (switched) model = before;
                }
                if (call.calls > 0) model.streamStarted = true;
                break;
            }
            case 4: {
                tagQixAERepacketizerConfig c{5000, 48000, 20, 120, 1};
                if (in.Bool()) c.nClockRate = in.U32();
                if (in.Bool()) c.nFrameMs = in.U16();
                if (in.Bool()) c.nMaxPacketMs = in.U16();
                if (in.Bool()) c.bEnable = in.U8();
                if (rp->Initialize(c) == 0) model.NewStream();
                break;
            }
            case 5: {
                const uint8_t on = in.Below(2);
                rp->SetInputOption(2, &on, 1);
                model.recordsOn = on != 0;
                const uint8_t dred = in.U8();
                rp->SetInputOption(1, &dred, 1);
                int option = in.U8();
                if (option == 2) option = 3;  // the model follows option 2 through the call above
                rp->SetInputOption(option, &dred, in.Below(3));
                break;
            }
            case 6: {
                const auto& p = Packets()[in.Below(static_cast<uint32_t>(Packets().size()))];
                size_t cut = p.size() - in.Below(static_cast<uint32_t>(p.size() + 1));
                rp->ClassifyPayload(cut ? p.data() : nullptr, static_cast<uint32_t>(cut));
                size_t got = 0;
                const uint8_t* q = in.Bytes(in.U8(), got);
                rp->ClassifyPayload(got ? q : nullptr, static_cast<uint32_t>(got));
                break;
            }
            default: {
                uint8_t v = 0;
                rp->GetVersion(&v);
                QIX_FUZZ_CHECK(v == kVersion);
                int pt = 0;
                rp->SetPayloadType(static_cast<int>(in.U8()));
                rp->GetPayloadType(&pt);
                break;
            }
        }
    }
    DestroyQixAERepacketizerInstance(rp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = (qix_fuzz::QuietTraces(), Packets(), true);
    (void)init;
    Run(data, size);
    return 0;
}
