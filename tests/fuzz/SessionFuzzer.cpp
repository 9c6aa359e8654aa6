// libFuzzer driver: what a caller hands to the denoise session's exported
// entry points. Sessions created with any rate (the supported ones and raw
// values), any feature word and any talker mode; re-initialised with any mode
// and feature word; blocks of 16-bit and float audio (NaN, infinities,
// denormals, full scale, tones, raw bit patterns), with and without VAD
// values of any bits; every control with raw arguments; every getter; every
// call on a null session. Each block is a heap block of exactly the session's
// block length, so ASan sees any access past it.
// Checks: creation refuses exactly the unsupported rates; a call on a null
// session does nothing and answers 0; every float block gives finite output,
// whatever the blocks before it held; the latency is never negative.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "speechsdk/runtime/Tessarine.h"

namespace {

// These three limits hold over a whole input: neither creating nor re-initialising a session sets
// the counts back.
constexpr size_t kMaxOps = 48;
constexpr int kMaxCreations = 2;  // creation allocates megabytes and builds networks
constexpr int kMaxBlocks = 40;

// Supported() and the rate draw in the create case share this list, whose length must match the 5
// in in.Below(5).
const int kRates[] = {8000, 16000, 32000, 44100, 48000};
bool Supported(int rate) {
    for (int r : kRates)
        if (r == rate) return true;
    return false;
}

// Samples in one block: 20 ms at the given rate, halved when bit 0x800 is set, so 48000 gives 960
// or 480 and 44100 gives 882 or 441. The heap blocks are cut to this length, so it must agree with
// what the session reads and writes: too large a result would hide an overrun, too small a one
// would report a false one.
int BlockSamples(int rate, uint32_t features) {
    const int per20 = rate == 44100 ? 882 : rate / 50;
    return (features & 0x800u) != 0 ? per20 / 2 : per20;
}

// The buffers hold 8 samples, far short of the smallest block (80, for 10 ms at 8000), so a call
// that went on to process audio without a session would overrun them and show up under ASan.
void NullCalls() {
    int16_t pcm[8] = {};
    float fp[8] = {};
    const float vad[5] = {1, 1, 1, 1, 1};
    QIX_FUZZ_CHECK(Tessarine_ReInitializeMode(nullptr, 1) == nullptr);
    QIX_FUZZ_CHECK(Tessarine_ReInitializeModeEx(nullptr, 1, 0x4000000) == nullptr);
    Tessarine_Process_Block(nullptr, pcm, pcm);
    Tessarine_Process_Block_Vad(nullptr, pcm, pcm, vad);
    Tessarine_Process_Block_FP(nullptr, fp, fp);
    Tessarine_Process_Block_FP_Vad(nullptr, fp, fp, vad);
    Tessarine_SelectQuality(nullptr, 2);
    Tessarine_SelectAudioPath(nullptr, 4);
    Tessarine_Enable_TxBwe(nullptr, 1);
    Tessarine_Enable_SNR(nullptr);
    Tessarine_Disable_SNR(nullptr);
    Tessarine_Enable_AGC(nullptr);
    Tessarine_Disable_AGC(nullptr);
    Tessarine_Set_Switching_Thresholds(nullptr, vad);
    Tessarine_Reset_FT_Detection(nullptr);
    Tessarine_Reset_Audio_Pipeline(nullptr);
    Tessarine_ShockBnrEna(nullptr, 1);
    QIX_FUZZ_CHECK(Tessarine_Current_Mode(nullptr) == 0);
    QIX_FUZZ_CHECK(Tessarine_Current_Features(nullptr) == 0);
    QIX_FUZZ_CHECK(Tessarine_Current_Network(nullptr) == 0);
    QIX_FUZZ_CHECK(Tessarine_BypassState(nullptr) == 0);
    QIX_FUZZ_CHECK(Tessarine_SNR(nullptr) == 0.0);
    QIX_FUZZ_CHECK(Tessarine_Signal_Magnitude(nullptr) == 0.0);
    QIX_FUZZ_CHECK(Tessarine_Frame_SNR(nullptr) == 0.0f);
    QIX_FUZZ_CHECK(Tessarine_Frame_SignalSq(nullptr) == 0.0f);
    QIX_FUZZ_CHECK(Tessarine_FarTalker_Detection(nullptr) == 0);
    QIX_FUZZ_CHECK(Tessarine_Get_Latency(nullptr) == 0);
    QIX_FUZZ_CHECK(Tessarine_VadState(nullptr, 0.5f) == 0);
    Tessarine_Destroy(nullptr);
}

// Runs on a null session too, since its caller does not test s; the latency check still holds
// there because NullCalls demands 0. The volatile sum keeps the results in use, and strlen reads
// the version text up to its terminator.
void Getters(se_session* s) {
    volatile double sink = 0;
    sink = sink + Tessarine_Current_Mode(s) + Tessarine_Current_Features(s) + Tessarine_Current_Network(s) +
           Tessarine_BypassState(s) + Tessarine_SNR(s) + Tessarine_Signal_Magnitude(s) + Tessarine_Frame_SNR(s) +
           Tessarine_Frame_SignalSq(s) + Tessarine_Frame_OutputSq(s) + Tessarine_Frame_NoiseSq(s) +
           Tessarine_FarTalker_Detection(s) + Tessarine_Speech_Magnitude(s) + Tessarine_Noise_Magnitude(s) +
           Tessarine_GetFrequencyDistribution(s) + Tessarine_GetSpeakerSpeechActivity(s) +
           Tessarine_GetSpeakerNoiseLevel(s) + Tessarine_VadState(s, 0.5f) + Tessarine_PowerAdjustment(s);
    QIX_FUZZ_CHECK(Tessarine_Get_Latency(s) >= 0);
    const char* v = Tessarine_DenoiseVersion(s);
    if (v) sink = sink + static_cast<double>(std::strlen(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (qix_fuzz::QuietTraces(), true);
    (void)quiet;
    qix_fuzz::ByteReader in(data, size);
    // Null until a create operation succeeds, so re-initialisation, controls and getters drawn
    // earlier run on a null session.
    se_session* s = nullptr;
    int rate = 0;
    int creations = 0, blocks = 0;
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Below(10)) {
            case 0: {  // create
                // Leaves the switch, not the loop: the current session stays and later operations
                // go on with it.
                if (creations >= kMaxCreations) break;
                const int r = in.Bool() ? kRates[in.Below(5)] : in.I32();
                const uint32_t f = in.U32();
                const uint32_t mode = in.Bool() ? in.Below(4) : in.U32();
                // The old session goes first, because s is overwritten next and is its sole
                // handle. On the first creation s is null, which Destroy has to accept, as
                // NullCalls also requires.
                Tessarine_Destroy(s);
                s = Tessarine_Initialize(r, f, mode);
                ++creations;
                if (!Supported(r)) QIX_FUZZ_CHECK(s == nullptr);
                rate = r;
                break;
            }
            case 1: {  // re-initialise
                const uint32_t mode = in.Bool() ? in.Below(4) : in.U32();
                // The returned pointer replaces s, so a null result leaves the loop running
                // without a session. No rate is passed, hence the stored one still stands, while
                // the feature word may change.
                if (in.Bool()) s = Tessarine_ReInitializeMode(s, mode);
                else s = Tessarine_ReInitializeModeEx(s, mode, in.U32());
                break;
            }
            case 2:
            case 3:
            case 4: {  // blocks
                if (s == nullptr || blocks >= kMaxBlocks) break;
                // Asks the session for its current features instead of remembering f, since
                // re-initialisation may have switched between 10 and 20 ms blocks.
                const int n = BlockSamples(rate, Tessarine_Current_Features(s));
                const int count = 1 + static_cast<int>(in.Below(4));
                const bool pcm16 = in.Bool(), withVad = in.Bool(), inPlace = in.Bool();
                float vad[5];
                for (float& v : vad) v = in.Bool() ? in.RawFloat() : static_cast<float>(in.U8()) / 255.0f;
                std::unique_ptr<float[]> x(new float[n]), y(new float[n]);
                std::unique_ptr<int16_t[]> p(new int16_t[n]), q(new int16_t[n]);
                // blocks counts across operations, so a run can be cut short: at 38 with a count
                // of 4, two blocks are processed.
                for (int b = 0; b < count && blocks < kMaxBlocks; ++b, ++blocks) {
                    bool finite = false;
                    qix_fuzz::FillBlock(in, x.get(), n, finite);
                    if (pcm16) {
                        qix_fuzz::ToPcm16(x.get(), p.get(), n);
                        int16_t* out = inPlace ? p.get() : q.get();
                        if (withVad) Tessarine_Process_Block_Vad(s, p.get(), out, vad);
                        else Tessarine_Process_Block(s, p.get(), out);
                    } else {
                        float* out = inPlace ? x.get() : y.get();
                        if (withVad) Tessarine_Process_Block_FP_Vad(s, x.get(), out, in.Bool() ? vad : nullptr);
                        else Tessarine_Process_Block_FP(s, x.get(), out);
                        (void)finite;
                        // The check holds whatever FillBlock reports in finite: NaN or infinity in
                        // the input must not reach the output, either in this block or through
                        // state kept for later ones.
                        for (int i = 0; i < n; ++i) QIX_FUZZ_CHECK(std::isfinite(out[i]));
                    }
                }
                break;
            }
            case 5: {  // controls
                switch (in.Below(8)) {
                    case 0: Tessarine_SelectQuality(s, in.Bool() ? static_cast<int>(in.Below(6)) : in.I32()); break;
                    case 1: Tessarine_SelectAudioPath(s, in.Bool() ? static_cast<int>(in.Below(10)) : in.I32()); break;
                    case 2: Tessarine_Enable_TxBwe(s, in.I32()); break;
                    case 3: in.Bool() ? Tessarine_Enable_SNR(s) : Tessarine_Disable_SNR(s); break;
                    case 4: in.Bool() ? Tessarine_Enable_AGC(s) : Tessarine_Disable_AGC(s); break;
                    case 5: {
                        // A braced list is evaluated left to right, so t[0] takes the earlier
                        // bytes and an input replays the same way with any compiler.
                        const float t[2] = {in.RawFloat(), in.RawFloat()};
                        Tessarine_Set_Switching_Thresholds(s, in.Bool() ? t : nullptr);
                        break;
                    }
                    case 6: in.Bool() ? Tessarine_Reset_FT_Detection(s) : Tessarine_Reset_Audio_Pipeline(s); break;
                    default: Tessarine_ShockBnrEna(s, in.I32()); break;
                }
                break;
            }
            case 6:
            case 7: Getters(s); break;
            case 8: NullCalls(); break;
            default:
                Tessarine_Destroy(s);
                // Clearing s keeps later operations and the final Destroy off the freed session.
                s = nullptr;
                break;
        }
    }
    Tessarine_Destroy(s);
    return 0;
}
