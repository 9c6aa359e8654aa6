// libFuzzer driver: neural-codec payloads into the codec's Decode and packet
// queries over a checking stand-in of the speech codec's entry points (the
// real networks have their own target, codec_decoder). Payloads are raw
// bytes, well-formed records with a byte changed, or null (concealment),
// with any output room, at a media rate the input picks. Checks: the entry
// points get a level of 0..6 and, with a level, indices in 0..1023; nothing
// is written past the room offered or the byte count reported; a result is
// success or one of the documented errors.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAEFecRecove.h"
#include "qixaecodec/QixAEOrbianCodec.h"
#include "qixaecodec/QixAEOrbianPacket.h"

namespace {

constexpr size_t kMaxOps = 400;

struct Dec {
    uint32_t rate;
};

void* Init(uint32_t rate, uint32_t, uint32_t, uint32_t) { return new Dec{rate}; }
void Destroy(void* h) { delete static_cast<Dec*>(h); }
void EncProcess(void*, const int16_t*, float*, int16_t* idx) { std::memset(idx, 0, 12); }
void DecProcess(void* h, const int16_t* idx, int16_t* out, uint32_t level) {
    QIX_FUZZ_CHECK(level <= 6);
    QIX_FUZZ_CHECK(level == 0 || idx != nullptr);
    for (uint32_t s = 0; s < level; ++s) QIX_FUZZ_CHECK(idx[s] >= 0 && idx[s] < 1024);
    const uint32_t n = static_cast<Dec*>(h)->rate / 100;
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(level * 1000 + (level ? idx[0] : 0));
}
const char* Version(void*, int32_t) { return "fuzz"; }
const char* CodecVersion() { return "fuzz"; }
int Load(const char*, uint32_t, uint32_t, uint32_t) { return 0; }
int Complete(uint32_t) { return 1; }

const tagQixAENeuralCodecApi kApi = {Init, Destroy, EncProcess, Version, Init, Destroy, DecProcess,
                                     Version, CodecVersion, Load, Complete, nullptr};

const uint32_t kRates[] = {8000, 16000, 32000, 44100, 48000, 12000, 24000, 96000};

void Run(const uint8_t* data, size_t size) {
    qix_fuzz::ByteReader in(data, size);
    tagQixAECodecInst row;
    QixAECodecTableFill(in.Bool() ? 10 : 11, &row);
    CQixAEOrbianCodec codec(row, kApi);
    const uint32_t rate = kRates[in.Below(8)];
    QIX_FUZZ_CHECK(codec.InitDecoder({1, 16, rate, 20, in.U8(), 1, 0, 0}) == 0);
    constexpr uint32_t kGuard = 64;
    static uint8_t out[4000 + kGuard];
    uint8_t payload[kQixAEOrbianMaxPacketBytes + 32];
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        uint32_t len = 0;
        const uint8_t* p = payload;
        switch (in.Below(4)) {
            case 0: {
                size_t got = 0;
                const uint8_t* q = in.Bytes(in.Below(sizeof payload), got);
                std::memcpy(payload, q, got);
                len = static_cast<uint32_t>(got);
                break;
            }
            case 1:
            case 2: {
                QixAEOrbianFrame f{};
                const bool copy = in.Bool();
                f.levels[0] = static_cast<uint8_t>(1 + in.Below(copy ? 4 : 6));
                f.levels[1] = static_cast<uint8_t>(1 + in.Below(copy ? 4 : 6));
                for (int h = 0; h < 2; ++h)
                    for (int s = 0; s < 6; ++s) f.indices[h][s] = in.U16();
                const int n = qixae_orbian_write_record(f, copy, payload, sizeof payload);
                len = n > 0 ? static_cast<uint32_t>(n) : 0;
                if (len && in.Bool()) payload[in.Below(len)] ^= in.U8();   // a changed byte
                if (len && in.Below(4) == 0) len = in.Below(len + 2);      // a wrong length
                break;
            }
            default:
                p = nullptr;  // conceal
                break;
        }
        const uint32_t cap = in.Bool() ? 4000 : in.Below(4000);
        std::memset(out, 0xA5, sizeof out);
        uint32_t bytes = 0;
        int value = 0;
        tagQixAEFecRecoveStruct fec{0, 0, len, payload};
        const int r = codec.Decode(p, p ? len : 0, out, cap, &bytes, &value, p ? 0 : 1, p ? nullptr : &fec, p ? 0 : 1,
                                   0, {});
        QIX_FUZZ_CHECK(r == 0 || r == AUDIOCODEC_ERROR_BAD_PACKET || r == AUDIOCODEC_ERROR_BUFFER_TOO_SMALL);
        QIX_FUZZ_CHECK(bytes <= cap && (r == 0 || bytes == 0));
        QIX_FUZZ_CHECK(r != 0 || bytes == static_cast<uint32_t>(value) * 2);
        for (uint32_t i = bytes; i < sizeof out; ++i) QIX_FUZZ_CHECK(out[i] == 0xA5);
        uint32_t ms = 0;
        const int d = codec.GetPacketDuration(len ? payload : nullptr, len, 48000, &ms);
        QIX_FUZZ_CHECK(d == 0 || d == AUDIOCODEC_ERROR_BAD_PACKET || d == AUDIOCODEC_ERROR_INVALIDARG);
        QIX_FUZZ_CHECK(d != 0 || (ms >= 20 && ms <= 120 && ms % 20 == 0));
        QIX_FUZZ_CHECK(codec.GetPacketChannels(len ? payload : nullptr) == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = (qix_fuzz::QuietTraces(), true);
    (void)init;
    Run(data, size);
    return 0;
}
