// libFuzzer driver: the denoise session's controls while its blocks run.
// One session per input (any supported rate, a feature word built from the
// known bits or raw, any talker mode) runs up to several seconds of blocks;
// between any two blocks the program makes the calls another thread of the
// channel makes while the block thread runs: quality and audio-path choices
// (the documented values and raw ones), the network and mode queries, the
// switching thresholds (any floats), the transmit extension, the AGC (on,
// any mode word, off), the SNR history (on and off), the far-talker and
// pipeline resets, the shock switch, the getters, and at most one
// re-initialisation. The calls are interleaved on one thread, so a run is
// deterministic; the two-thread race is the TSan unit test's.
// Checks: the network query answers 1, 2 or 3 and, for documented talker
// modes, the mode query 0, 1 or 2;
// every float block gives finite output and every block keeps its length
// (heap blocks of exactly the session's block, so ASan sees any access past
// it); the latency is never negative.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "speechsdk/runtime/Tessarine.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

constexpr size_t kMaxOps = 400;
// The blocks' cost per input, in small-network blocks: 1.5 s of 10 ms blocks
// or 3 s of 20 ms blocks (about 20 ms each in the coverage build); a block
// on the large network costs about six times as much and counts so.
constexpr int kMaxBlocks = 150;
constexpr int kLargeBlockCost = 6;

const int kRates[] = {48000, 16000, 8000, 32000, 44100};
// Feature bits the session reads: small, large, automatic switching, no VAD
// model, far-talker detection, 10 ms blocks, render path, portable kernels,
// transmit extension, 100-size small network, music pass.
constexpr uint32_t kKnownFeatures = 0x1u | 0x2u | 0x4u | 0x10u | 0x20u | 0x800u | 0x1000u | 0x8000u | 0x1000000u |
                                    0x4000000u | 0x8000000u;

int BlockSamples(int rate, uint32_t features) {
    const int per20 = rate == 44100 ? 882 : rate / 50;
    return (features & 0x800u) != 0 ? per20 / 2 : per20;
}

// Block contents: speech-like harmonics with noise, a tone, silence, full
// scale, or special values mixed in.
void Fill(qix_fuzz::ByteReader& in, float* x, int n, uint32_t& phase) {
    const uint32_t kind = in.Below(5);
    const float amp = static_cast<float>(in.U8()) / 255.0f;
    for (int i = 0; i < n; ++i, ++phase) {
        const float t = static_cast<float>(phase % 48000) / 16000.0f;
        switch (kind) {
            case 0: {
                const float noise = static_cast<float>((phase * 1103515245u + 12345u) >> 16 & 0x7fff) / 32768.0f - 0.5f;
                x[i] = amp * (0.5f * std::sin(6.2831853f * 150.0f * t) + 0.25f * std::sin(6.2831853f * 1200.0f * t) +
                              0.2f * noise);
                break;
            }
            case 1: x[i] = amp * std::sin(6.2831853f * 440.0f * t); break;
            case 2: x[i] = 0.0f; break;
            case 3: x[i] = (i / 5) % 2 ? 1.0f : -1.0f; break;
            default: {
                const float special[] = {NAN, INFINITY, -INFINITY, 1e-40f, 3.4e38f, -0.0f};
                x[i] = i % 7 == 0 ? special[(i / 7) % 6] : amp * std::sin(6.2831853f * 300.0f * t);
            }
        }
    }
}

// modeGiven: the talker mode the session was made or re-initialised with,
// when it and every mode before it was one of the documented 0, 1 and 2,
// else -1 (a session keeps an undocumented mode as given).
void Getters(se_session* s, int modeGiven) {
    volatile double sink = 0;
    const int net = Tessarine_Current_Network(s);
    QIX_FUZZ_CHECK(net >= 1 && net <= 3);
    const int mode = Tessarine_Current_Mode(s);
    if (modeGiven >= 0) QIX_FUZZ_CHECK(mode >= 0 && mode <= 2);
    QIX_FUZZ_CHECK(Tessarine_Get_Latency(s) >= 0);
    sink = sink + Tessarine_Current_Features(s) + Tessarine_BypassState(s) + Tessarine_SNR(s) +
           Tessarine_Signal_Magnitude(s) + Tessarine_Frame_SNR(s) + Tessarine_Frame_SignalSq(s) +
           Tessarine_Frame_OutputSq(s) + Tessarine_Frame_NoiseSq(s) + Tessarine_FarTalker_Detection(s) +
           Tessarine_Speech_Magnitude(s) + Tessarine_Noise_Magnitude(s) + Tessarine_GetFrequencyDistribution(s) +
           Tessarine_GetSpeakerSpeechActivity(s) + Tessarine_GetSpeakerNoiseLevel(s) + Tessarine_PowerAdjustment(s);
    const char* v = Tessarine_DenoiseVersion(s);
    if (v != nullptr) sink = sink + static_cast<double>(std::strlen(v));
}

void Control(qix_fuzz::ByteReader& in, se_session* s, int modeGiven) {
    static const int kQualities[] = {1, 2, 4, 5, 6, 0, 3, 7};
    static const int kPaths[] = {1, 2, 4, 8, 3, 0, 5, 6};
    switch (in.Below(14)) {
        case 0: Tessarine_SelectQuality(s, in.Bool() ? kQualities[in.Below(8)] : in.I32()); break;
        case 1: Tessarine_SelectAudioPath(s, in.Bool() ? kPaths[in.Below(8)] : in.I32()); break;
        case 2: {
            float t[2];
            if (in.Bool()) {
                t[0] = in.RawFloat();
                t[1] = in.RawFloat();
            } else {
                t[0] = static_cast<float>(in.U8()) / 255.0f;
                t[1] = static_cast<float>(in.U8()) / 255.0f;
            }
            Tessarine_Set_Switching_Thresholds(s, in.Bool() ? t : nullptr);
            break;
        }
        case 3: Tessarine_Enable_TxBwe(s, in.Bool() ? static_cast<int>(in.Below(2)) : in.I32()); break;
        case 4: Tessarine_Enable_AGC(s); break;
        case 5: Tessarine_Enable_AGC2(s, in.Bool() ? in.Below(4) : in.U32()); break;
        case 6: Tessarine_Disable_AGC(s); break;
        case 7: Tessarine_Enable_SNR(s); break;
        case 8: Tessarine_Disable_SNR(s); break;
        case 9: Tessarine_Reset_FT_Detection(s); break;
        case 10: Tessarine_Reset_Audio_Pipeline(s); break;
        case 11: Tessarine_ShockBnrEna(s, in.Bool() ? static_cast<int>(in.Below(2)) : in.I32()); break;
        case 12: {
            volatile int sink = Tessarine_VadState(s, in.RawFloat());
            (void)sink;
            break;
        }
        default: Getters(s, modeGiven); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (qix_fuzz::QuietTraces(), true);
    (void)quiet;
    se_clear_avx2_for_test();  // a creation may set it; every input starts alike
    qix_fuzz::ByteReader in(data, size);
    const int rate = kRates[in.Below(5)];
    const uint32_t features = in.Bool() ? in.U32() : (in.U32() & kKnownFeatures);
    const uint32_t mode = in.Bool() ? in.Below(3) : in.U32();
    se_session* s = Tessarine_Initialize(rate, features, mode);
    int modeGiven = mode <= 2 ? static_cast<int>(mode) : -1;
    if (s == nullptr) return 0;
    int n = BlockSamples(rate, Tessarine_Current_Features(s));
    std::unique_ptr<float[]> x(new float[n]), y(new float[n]);
    std::unique_ptr<int16_t[]> p(new int16_t[n]);
    uint32_t phase = 0;
    int blocks = 0;
    bool reinitialised = false;
    for (size_t op = 0; op < kMaxOps && !in.Empty() && s != nullptr; ++op) {
        const uint32_t what = in.Below(8);
        if (what <= 3) {  // a run of blocks
            const int count = 1 + static_cast<int>(in.Below(16));
            const uint8_t form = in.U8();
            float vad[5];
            for (float& v : vad) v = static_cast<float>(in.U8()) / 255.0f;
            for (int b = 0; b < count && blocks < kMaxBlocks; ++b) {
                blocks += Tessarine_Current_Network(s) == 2 ? kLargeBlockCost : 1;
                if (b == 0 || (form & 0x80) == 0) Fill(in, x.get(), n, phase);
                if ((form & 3) == 0) {
                    qix_fuzz::ToPcm16(x.get(), p.get(), n);
                    if (form & 4) Tessarine_Process_Block_Vad(s, p.get(), p.get(), vad);
                    else Tessarine_Process_Block(s, p.get(), p.get());
                } else {
                    if (form & 4) Tessarine_Process_Block_FP_Vad(s, x.get(), y.get(), (form & 8) ? vad : nullptr);
                    else Tessarine_Process_Block_FP(s, x.get(), y.get());
                    for (int i = 0; i < n; ++i) QIX_FUZZ_CHECK(std::isfinite(y[i]));
                }
            }
        } else if (what == 7 && in.Below(8) == 0) {  // one re-initialisation per input
            if (reinitialised) continue;
            reinitialised = true;
            const uint32_t m = in.Bool() ? in.Below(3) : in.U32();
            modeGiven = m <= 2 && modeGiven >= 0 ? static_cast<int>(m) : -1;
            s = in.Bool() ? Tessarine_ReInitializeMode(s, m)
                          : Tessarine_ReInitializeModeEx(s, m, in.Bool() ? in.U32() : (in.U32() & kKnownFeatures));
            if (s == nullptr) break;
            const int m2 = BlockSamples(rate, Tessarine_Current_Features(s));
            if (m2 != n) {
                n = m2;
                x.reset(new float[n]);
                y.reset(new float[n]);
                p.reset(new int16_t[n]);
            }
        } else {
            Control(in, s, modeGiven);
        }
    }
    if (s != nullptr) Getters(s, modeGiven);
    Tessarine_Destroy(s);
    return 0;
}
