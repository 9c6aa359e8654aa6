// libFuzzer driver: the play-out speed changer as the receive channel drives
// it, with any speed factor (NaN, infinities, tiny, huge and negative
// included), any mode, frame lengths, concealment requests and buffer sizes
// from the input, on a fresh instance per input.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "jitterbuffer/timescale/SpeedM.h"

namespace {

constexpr size_t kMaxOps = 200;
constexpr int kMaxFrame = 4096;  // samples handed in at once
constexpr int kMaxMs = 120;

// Ten of the twelve values pick a listed speed, from 0 to 2; the other two take raw float bits,
// which is where NaN, infinities and negative factors come from.
float Speed(qix_fuzz::ByteReader& in) {
    static const float kSpeeds[] = {1.0f, 0.8f, 0.9f, 1.1f, 1.2f, 1.4f, 1.5f, 2.0f, 0.5f, 0.0f};
    const uint32_t k = in.Below(12);
    if (k < 10) return kSpeeds[k];
    return in.RawFloat();
}

void Run(const uint8_t* data, size_t size) {
    qix_fuzz::ByteReader in(data, size);
    static const int kRates[] = {8000, 16000, 32000, 44100, 48000, 4000, 96000};
    // Follows the rate of the instance, so that the 10 ms frame lengths still fit after ResetTSM.
    int rate = kRates[in.Below(7)];
    ISpeedM* sm = CreateISpeedMInst(rate);
    QIX_FUZZ_CHECK(sm != nullptr);
    std::vector<short> frame(kMaxFrame);
    std::vector<short> outS;
    std::vector<float> outF;
    uint32_t phase = 0;
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Below(10)) {
            case 0:
            case 1:
            case 2: {  // a decoded frame: a tone, noise from the input or silence
                // Either one to six units of 10 ms or any length from 0 to 4096. The clamp below
                // matters for the first form at 96000, where six units are 5760 samples, more than
                // frame holds.
                int len = in.Bool() ? rate / 100 * static_cast<int>(1 + in.Below(6))
                                    : static_cast<int>(in.U16() % (kMaxFrame + 1));
                if (len > kMaxFrame) len = kMaxFrame;
                const uint8_t kind = in.U8();
                for (int i = 0; i < len; ++i, ++phase) {
                    // Bit 0 wins over bit 1. The masked product lies in 0 to 16383 and the
                    // subtraction centres it: kind 3 at phase 1 gives 291, then -7901. The
                    // subtraction wraps as unsigned arithmetic and the cast to short brings the
                    // sign back.
                    if (kind & 1)
                        frame[i] = static_cast<short>(((phase * (kind | 1u) * 97u) & 0x3fff) - 0x2000);
                    else if (kind & 2)
                        frame[i] = static_cast<short>(in.U16());
                    else
                        frame[i] = 0;
                }
                const float speed = Speed(in);
                // The range is 0 to 3, or -5 to -2 when the in.Below(8) draw is 0, so negative
                // modes are tried as well.
                const int mode = static_cast<int>(in.Below(4)) - (in.Below(8) == 0 ? 5 : 0);
                if (in.Bool())
                    sm->Process(frame.data(), len, speed, mode);
                else
                    sm->ProcessNew(frame.data(), len, speed, mode);
                break;
            }
            case 3:
            case 4: {
                // At 120 ms the buffer has 11521 samples; the extra one keeps it from being empty
                // at 0 ms, so data() still points at an element.
                const int ms = static_cast<int>(in.Below(kMaxMs + 1));
                // Room for the highest rate the instance may run at.
                const size_t n = static_cast<size_t>(ms) * 96 + 1;
                const uint32_t how = in.Below(3);
                int got = 0;
                if (how == 2) {
                    outF.assign(n, 0.0f);
                    got = sm->GetData(outF.data(), ms);
                } else {
                    outS.assign(n, 0);
                    got = how ? sm->CopyData(outS.data(), ms) : sm->GetData(outS.data(), ms);
                }
                // got counts samples, and its sign is tested first because a negative value cast
                // to size_t would turn huge.
                QIX_FUZZ_CHECK(got >= 0 && static_cast<size_t>(got) <= n);
                break;
            }
            case 5: {
                // From 0 to 120, or -10 to 110 when the in.Below(8) draw is 0.
                const int ms = static_cast<int>(in.Below(kMaxMs + 1)) - (in.Below(8) == 0 ? 10 : 0);
                if (in.Bool())
                    sm->PLC(ms);
                else
                    sm->PLCNew(ms);
                break;
            }
            case 6: {
                const int len = static_cast<int>(in.U16() % (kMaxFrame + 1));
                for (int i = 0; i < len; ++i) frame[i] = static_cast<short>((i * 131) & 0xfff);
                const int mode = static_cast<int>(in.Below(4));
                sm->PLC_Mix(frame.data(), len, mode, static_cast<int>(in.Below(3)));
                break;
            }
            case 7:
                switch (in.Below(4)) {
                    case 0: sm->Reset(); break;
                    case 1: sm->PLC_reset(); break;
                    case 2: sm->SetModeLock(in.Bool()); break;
                    default:
                        rate = kRates[in.Below(7)];
                        sm->ResetTSM(rate);
                        break;
                }
                break;
            case 8:
                // The remainder keeps the sign of the draw, so sizes run from -99999 to 99999.
                if (in.Bool())
                    sm->SetInputBufferSize(in.I32() % 100000);
                else
                    sm->SetOutputBufferSize(in.I32() % 100000);
                break;
            // Casting before adding makes an overflowing sum wrap, where a signed one would be
            // undefined.
            default: {
                volatile unsigned sink = static_cast<unsigned>(sm->GetOutDataLen()) +
                                         static_cast<unsigned>(sm->GetOutDataLen_Byte()) +
                                         static_cast<unsigned>(sm->GetOutPLCLen()) +
                                         static_cast<unsigned>(sm->GetBufferedMs());
                (void)sink;
                break;
            }
        }
    }
    // Each input deletes the instance it made, so no buffered audio or setting in it carries over
    // to the next.
    DeleteISpeedMInst(sm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qix_fuzz::QuietTraces(), true);
    (void)quiet;
    Run(data, size);
    return 0;
}
