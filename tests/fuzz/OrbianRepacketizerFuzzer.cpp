// libFuzzer driver: neural-codec RTP packets into a fresh repacketizer.
// Packets are raw input bytes or packets the packer writes from shapes,
// levels and indices the input picks, under sequence numbers, timestamps and
// streams the program picks. Each callback is checked against the contract:
// one well-formed frame record (a copy exactly when it is 12 bytes or fewer),
// the repacketizer's version byte, no extra record; copies before the
// primaries of a packet, never from a stream's first packet, never with
// copies off, never for a frame handed on among the recent frames; a refused
// packet gives no callback.
#include <cstdint>
#include <unordered_map>

#include "FuzzSupport.h"
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAEOrbianPacket.h"
#include "qixaecodec/QixAEOrbianRepacketizer.h"

namespace {

constexpr uint8_t kVersion = 1;
constexpr size_t kMaxOps = 3000;
// The repacketizer remembers 512 frames; the check leaves room for a packet's own.
constexpr uint64_t kRememberedCallbacks = 500;

struct Model {
    bool copiesOn = true;
    bool streamStarted = false;
    uint32_t ssrc = 0;
    uint64_t callbacks = 0;
    std::unordered_map<uint16_t, uint64_t> handed;  // frame number -> callback count when handed on
    void NewStream() {
        streamStarted = false;
        handed.clear();
    }
};

struct CallState {
    int calls = 0;
    bool sawPrimary = false;
};

// A packet from the input: d copies, k primaries, any levels (the packer
// refuses copies that do not fit; then the raw bytes go instead).
uint32_t BuildPacket(qix_fuzz::ByteReader& in, uint8_t* out, uint32_t cap) {
    QixAEOrbianFrame copies[3] = {}, primaries[6] = {};
    const int k = 1 + static_cast<int>(in.Below(6));
    const int d = static_cast<int>(in.Below(4));
    for (int r = 0; r < d + k; ++r) {
        QixAEOrbianFrame& f = r < d ? copies[r] : primaries[r - d];
        const int top = r < d ? 4 : 6;
        f.levels[0] = static_cast<uint8_t>(1 + in.Below(top));
        f.levels[1] = static_cast<uint8_t>(1 + in.Below(top));
        for (int h = 0; h < 2; ++h)
            for (int s = 0; s < f.levels[h]; ++s) f.indices[h][s] = in.U16();
    }
    uint32_t n = 0;
    return qixae_orbian_pack(copies, d, primaries, k, out, cap, &n) == 0 ? n : 0;
}

void Run(const uint8_t* data, size_t size) {
    qix_fuzz::ByteReader in(data, size);
    CQixAEOrbianRepacketizer rp(105, kVersion);
    Model model;
    CallState call;
    QixAERepacketizeCallback cb = [&](const uint8_t* f, uint32_t n, uint16_t seq, uint32_t, uint8_t ver,
                                      void* extra) {
        QIX_FUZZ_CHECK(f != nullptr && n >= 7 && n <= 16);
        bool copy = false;
        QIX_FUZZ_CHECK(qixae_orbian_read_record(f, n, nullptr, &copy) == 0);
        QIX_FUZZ_CHECK(copy == (n <= 12));
        QIX_FUZZ_CHECK(ver == kVersion);
        QIX_FUZZ_CHECK(extra == nullptr);
        ++model.callbacks;
        if (copy) {
            QIX_FUZZ_CHECK(model.copiesOn);
            QIX_FUZZ_CHECK(model.streamStarted);
            QIX_FUZZ_CHECK(!call.sawPrimary);
            auto it = model.handed.find(seq);
            QIX_FUZZ_CHECK(it == model.handed.end() || model.callbacks - it->second > kRememberedCallbacks);
        } else {
            call.sawPrimary = true;
        }
        model.handed[seq] = model.callbacks;
        ++call.calls;
    };

    uint16_t seq = 100;
    uint32_t ts = 960 * 100;
    uint32_t ssrc = 1;
    uint8_t packet[kQixAEOrbianMaxPacketBytes + 64];
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Below(6)) {
            case 0:
            case 1:
            case 2: {
                switch (in.Below(4)) {
                    case 0: seq = static_cast<uint16_t>(seq + 1); break;
                    case 1: seq = static_cast<uint16_t>(seq + static_cast<int8_t>(in.U8())); break;
                    case 2: seq = in.U16(); break;
                    default: break;  // the same number again
                }
                ts += 960u * in.Below(4);
                if (in.Below(8) == 0) ssrc = 1 + in.Below(3);
                uint32_t len = 0;
                if (in.Below(4) == 0) {
                    size_t got = 0;
                    const uint8_t* p = in.Bytes(in.Below(sizeof packet), got);
                    std::memcpy(packet, p, got);
                    len = static_cast<uint32_t>(got);
                } else {
                    len = BuildPacket(in, packet, sizeof packet);
                }
                const bool switched = ssrc != model.ssrc;
                Model before;
                if (switched) {
                    before = model;
                    model.NewStream();
                    model.ssrc = ssrc;
                }
                call = CallState();
                const int r = rp.Repacketize(7, ssrc, seq, ts, len, len ? packet : nullptr, 0, cb);
                if (r != 0) {
                    QIX_FUZZ_CHECK(call.calls == 0);
                    if (switched) model = before;  // a refused packet starts no stream
                }
                if (call.calls > 0) model.streamStarted = true;
                break;
            }
            case 3: {
                tagQixAERepacketizerConfig c{5000, 48000, 20, 120, 1};
                if (in.Bool()) c.nClockRate = in.U32();
                if (in.Bool()) c.nMaxPacketMs = in.U16();
                if (rp.Initialize(c) == 0) model.NewStream();
                break;
            }
            case 4: {
                const uint8_t on = in.Below(2);
                if (rp.SetInputOption(2, &on, 1) == 0) model.copiesOn = on != 0;
                const uint8_t v = in.U8();
                int option = in.U8();
                if (option == 2) option = 3;
                rp.SetInputOption(option, &v, in.Below(3));
                break;
            }
            default: {
                size_t got = 0;
                const uint8_t* q = in.Bytes(in.U8(), got);
                const int r = rp.ClassifyPayload(got ? q : nullptr, static_cast<uint32_t>(got));
                QIX_FUZZ_CHECK(r == 0 || r == 1 || r == AUDIOCODEC_ERROR_BAD_PACKET || r == AUDIOCODEC_ERROR_INVALIDARG);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = (qix_fuzz::QuietTraces(), true);
    (void)init;
    Run(data, size);
    return 0;
}
