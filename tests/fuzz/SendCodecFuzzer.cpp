// libFuzzer driver: codec records from outside (the engine's SetSendCodec
// hands a caller's tagQixAECodecInst through) into a fresh send channel,
// with encoding passes of captured blocks between them. The input is a byte
// choosing the media rate and channel count, then a program of one-byte
// operations, each followed by its arguments.
#include <cstdint>
#include <vector>

#include "FuzzCodecRecord.h"
#include "FuzzSupport.h"
#include "codecchannel/IQixAeTransport.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/QixWaveFormat.h"
#include "moru/MrTime.h"

namespace {

constexpr size_t kMaxOps = 400;
constexpr uint64_t kStartMs = 1700000000000ull;

class DropTransport : public IQixAeTransport {
public:
    int SendRtpPacket(int, QIX_RtpMediaData* packet) override {
        QIX_FUZZ_CHECK(packet != nullptr);
        QIX_FUZZ_CHECK(packet->dwPayloadLen <= CQixAeRecordChannel::kEncodeOutputBytes);
        return 0;
    }
};

// [tone or bytes][length ms]: one captured block of 16-bit samples.
void Block(qix_fuzz::ByteReader& in, CQixAeRecordChannel& tx, const QixWaveFormat& f, std::vector<int16_t>& pcm,
           uint64_t& nowMs) {
    const uint8_t kind = in.U8();
    const uint32_t ms = 1 + in.Below(20);
    const uint32_t samples = f.nSamplesPerSec / 1000 * ms * f.nChannels;
    pcm.assign(samples, 0);
    for (uint32_t i = 0; i < samples; ++i) {
        pcm[i] = (kind & 1) ? static_cast<int16_t>(in.U16()) : static_cast<int16_t>((i * 37u % 200u) * 80u);
    }
    CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
    if (b == nullptr) return;
    b->GetFormat() = f;
    if (samples * 2 <= b->GetSpace()) {
        b->Append(pcm.data(), samples * 2);
        tx.BufferAndEncode(b);
    }
    b->ReleaseReference();
    nowMs += ms;
    mr_set_mock_wall_time(static_cast<int64_t>(nowMs / 1000), static_cast<int64_t>(nowMs % 1000) * 1000);
}

void Run(const uint8_t* data, size_t size) {
    qix_fuzz::ByteReader in(data, size);
    static const uint32_t kRates[] = {48000, 16000, 8000, 32000};
    const uint8_t first = in.U8();
    const QixWaveFormat f = MakeQixWaveFormat(kRates[first % 4], (first & 4) ? 2 : 1, 16);
    DropTransport transport;
    CQixAeRecordChannel tx(20, f, 0x1234, 42, "fuzz");
    tx.AddTransport(&transport);
    tx.Start();
    std::vector<int16_t> pcm;
    uint64_t nowMs = kStartMs;
    mr_set_mock_wall_time(static_cast<int64_t>(nowMs / 1000), 0);
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Below(4)) {
            case 0: {  // a caller's codec record (FuzzCodecRecord.h); bit 4: delayed
                uint8_t which = 0;
                const tagQixAECodecInst c = qix_fuzz::CodecRecord(in, which);
                tx.SetSendCodec(c, (which & 16) != 0);
                break;
            }
            case 1:
            case 2: Block(in, tx, f, pcm, nowMs); break;
            default: {
                tagQixAECodecInst c;
                tx.GetSendCodec(c);
                tagQixAECodecStatistics st;
                tx.GetCodecStatistics(st);
                break;
            }
        }
    }
    tx.Stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        qix_fuzz::QuietTraces();
        return true;
    }();
    (void)init;
    Run(data, size);
    return 0;
}
