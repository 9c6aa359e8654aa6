// libFuzzer driver: the speech SDK's exported detectors as a caller drives
// them. Voice-activity handles (RVN_VAD_*) from any rate, variant and flag
// word; double-talk handles (VORN_DTD_*) from any rate and flags; neural NLP
// handles (Tav_Nlp_*) from any flags. Between creations: 16-bit and float
// blocks (raw bit patterns with NaN, infinities and huge values, full scale,
// tones), the raw model step, the NLP's two process forms, the getters, the
// input gain's target at any double, every call on a null handle, and
// terminations. Each block is a heap block of exactly the length the header
// gives, so ASan sees any access past it.
// Checks: creation refuses exactly the rates and variants the header
// refuses; a null handle answers -1 and zeroes its outputs; probabilities
// stay within 0..1 whatever the blocks before held; for finite input within
// full scale the NLP's gains are finite.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "speechsdk/runtime/VoiceDetectors.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

constexpr size_t kMaxOps = 64;
constexpr int kMaxCreations = 3;  // each creation builds a network
constexpr int kMaxBlocks = 60;
constexpr int kNlpBins = 176;

const int kRates[] = {8000, 16000, 32000, 44100, 48000};
bool Supported(int rate) {
    for (int r : kRates)
        if (r == rate) return true;
    return false;
}

// Device samples in a block of 10 or 20 ms at `rate` (44.1 kHz: 441 / 882).
int DeviceBlock(int rate, bool tenMs) { return tenMs ? rate / 100 : rate / 50; }

using qix_fuzz::FillBlock;
using qix_fuzz::ToPcm16;

void CheckProbabilities(const float out[5]) {
    for (int k = 0; k < 5; ++k) QIX_FUZZ_CHECK(out[k] >= 0.0f && out[k] <= 1.0f);
}

void NullCalls() {
    float out[5] = {7, 7, 7, 7, 7};
    int16_t pcm[8] = {};
    float fp[8] = {};
    QIX_FUZZ_CHECK(RVN_VAD_Process(nullptr, pcm, out) == -1);
    for (float v : out) QIX_FUZZ_CHECK(v == 0.0f);
    QIX_FUZZ_CHECK(RVN_VAD_Process_FP(nullptr, fp, out) == -1);
    QIX_FUZZ_CHECK(RVN_VAD_PyProcess(nullptr, fp, out) == -1);
    QIX_FUZZ_CHECK(RVN_VAD_FrameSize(nullptr) == 0 && RVN_VAD_Latency(nullptr) == 0);
    QIX_FUZZ_CHECK(std::strcmp(RVN_VAD_VersionString(nullptr), "") == 0);
    RVN_VAD_SetAgcTarget(nullptr, -20.0);
    RVN_VAD_Terminate(nullptr);
    out[0] = 7;
    QIX_FUZZ_CHECK(VORN_DTD_Process(nullptr, pcm, pcm, pcm, out) == -1);
    QIX_FUZZ_CHECK(out[0] == 0.0f);
    QIX_FUZZ_CHECK(VORN_DTD_Process_FP(nullptr, fp, fp, fp, out) == -1);
    VORN_DTD_FrameSize(nullptr);
    VORN_DTD_Latency(nullptr);
    QIX_FUZZ_CHECK(std::strcmp(VORN_DTD_VersionString(nullptr), "") == 0);
    VORN_DTD_Terminate(nullptr);
    std::vector<float> nlpOut(2 * 2 * kNlpBins, 7.0f);
    QIX_FUZZ_CHECK(Tav_Nlp_Process(nullptr, nullptr, nlpOut.data()) == -1);
    QIX_FUZZ_CHECK(Tav_Nlp_Process2(nullptr, nullptr, nullptr, nullptr, nullptr, nlpOut.data()) == -1);
    QIX_FUZZ_CHECK(std::strcmp(Tav_Nlp_NetworkVersion(nullptr), "") == 0);
    Tav_Nlp_Destroy(nullptr);
    QIX_FUZZ_CHECK(RVN_VAD_Version() != nullptr && VORN_DTD_Version() != nullptr && Tav_Nlp_Version() != nullptr);
}

struct Vad {
    void* h = nullptr;
    int rate = 0;
    bool tenMs = false;
};

struct Dtd {
    void* h = nullptr;
    int frame = 0;
};

void VadBlocks(qix_fuzz::ByteReader& in, Vad& v, int& blocks) {
    if (v.h == nullptr) return;
    const int n = DeviceBlock(v.rate, v.tenMs);
    const int count = 1 + static_cast<int>(in.Below(4));
    const bool pcm16 = in.Bool();
    std::unique_ptr<float[]> x(new float[n]);
    std::unique_ptr<int16_t[]> p(new int16_t[n]);
    for (int b = 0; b < count && blocks < kMaxBlocks; ++b, ++blocks) {
        bool finite = false;
        FillBlock(in, x.get(), n, finite);
        float out[5];
        if (pcm16) {
            ToPcm16(x.get(), p.get(), n);
            QIX_FUZZ_CHECK(RVN_VAD_Process(v.h, p.get(), out) == 0);
        } else {
            QIX_FUZZ_CHECK(RVN_VAD_Process_FP(v.h, x.get(), out) == 0);
        }
        CheckProbabilities(out);
    }
}

// The raw model step: 16 kHz samples, 320 (large) or 128 (small); logits out.
void VadRawStep(qix_fuzz::ByteReader& in, Vad& v) {
    if (v.h == nullptr) return;
    const bool large = RVN_VAD_Variant(v.h) == 8193;
    const int n = large ? 320 : 128;
    std::unique_ptr<float[]> x(new float[n]);
    std::unique_ptr<float[]> out(new float[large ? 10 : 2]);
    bool finite = false;
    FillBlock(in, x.get(), n, finite);
    QIX_FUZZ_CHECK(RVN_VAD_PyProcess(v.h, x.get(), out.get()) == 0);
}

void DtdBlocks(qix_fuzz::ByteReader& in, Dtd& d, int& blocks) {
    if (d.h == nullptr || d.frame <= 0) return;
    const int n = d.frame;
    const int count = 1 + static_cast<int>(in.Below(4));
    const bool pcm16 = in.Bool();
    std::unique_ptr<float[]> x[3];
    std::unique_ptr<int16_t[]> p[3];
    for (int k = 0; k < 3; ++k) {
        x[k].reset(new float[n]);
        p[k].reset(new int16_t[n]);
    }
    for (int b = 0; b < count && blocks < kMaxBlocks; ++b, ++blocks) {
        bool finite = false;
        for (int k = 0; k < 3; ++k) FillBlock(in, x[k].get(), n, finite);
        float out[5];
        if (pcm16) {
            for (int k = 0; k < 3; ++k) ToPcm16(x[k].get(), p[k].get(), n);
            QIX_FUZZ_CHECK(VORN_DTD_Process(d.h, p[0].get(), p[1].get(), p[2].get(), out) == 0);
        } else {
            QIX_FUZZ_CHECK(VORN_DTD_Process_FP(d.h, x[0].get(), x[1].get(), x[2].get(), out) == 0);
        }
        CheckProbabilities(out);
    }
}

void NlpCalls(qix_fuzz::ByteReader& in, void* h, int& blocks) {
    if (h == nullptr) return;
    const int count = 1 + static_cast<int>(in.Below(4));
    const bool planes = in.Bool();
    for (int b = 0; b < count && blocks < kMaxBlocks; ++b, ++blocks) {
        bool allFinite = true;
        if (planes) {
            std::unique_ptr<float[]> features(new float[7 * kNlpBins]);
            std::unique_ptr<float[]> out(new float[2 * kNlpBins]);
            for (int k = 0; k < 7; ++k) {
                bool finite = false;
                FillBlock(in, features.get() + k * kNlpBins, kNlpBins, finite);
                allFinite = allFinite && finite;
            }
            QIX_FUZZ_CHECK(Tav_Nlp_Process(h, features.get(), out.get()) == 0);
            if (allFinite)
                for (int i = 0; i < 2 * kNlpBins; ++i) QIX_FUZZ_CHECK(std::isfinite(out[i]));
        } else {
            std::unique_ptr<float[]> err(new float[2 * kNlpBins]), echo(new float[2 * kNlpBins]),
                mic(new float[2 * kNlpBins]), prob(new float[kNlpBins]), out(new float[2 * kNlpBins]);
            bool f1 = false, f2 = false, f3 = false, f4 = false;
            FillBlock(in, err.get(), 2 * kNlpBins, f1);
            FillBlock(in, echo.get(), 2 * kNlpBins, f2);
            FillBlock(in, mic.get(), 2 * kNlpBins, f3);
            FillBlock(in, prob.get(), kNlpBins, f4);
            allFinite = f1 && f2 && f3 && f4;
            QIX_FUZZ_CHECK(Tav_Nlp_Process2(h, err.get(), echo.get(), mic.get(), prob.get(), out.get()) == 0);
            if (allFinite)
                for (int i = 0; i < 2 * kNlpBins; ++i) QIX_FUZZ_CHECK(std::isfinite(out[i]));
        }
    }
}

void Getters(const Vad& v, const Dtd& d, void* nlp) {
    volatile int sink = 0;
    if (v.h != nullptr) {
        sink = sink + RVN_VAD_FrameSize(v.h) + RVN_VAD_Latency(v.h) + RVN_VAD_Variant(v.h);
        sink = sink + static_cast<int>(std::strlen(RVN_VAD_VersionString(v.h)));
    }
    if (d.h != nullptr) {
        QIX_FUZZ_CHECK(VORN_DTD_Latency(d.h) >= 0);
        sink = sink + static_cast<int>(std::strlen(VORN_DTD_VersionString(d.h)));
    }
    if (nlp != nullptr) sink = sink + static_cast<int>(std::strlen(Tav_Nlp_NetworkVersion(nlp)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (qix_fuzz::QuietTraces(), true);
    (void)quiet;
    // The kernel form is process-wide and a creation may set it: every input
    // starts from the portable form, so it replays on its own.
    se_clear_avx2_for_test();
    qix_fuzz::ByteReader in(data, size);
    Vad vad;
    Dtd dtd;
    void* nlp = nullptr;
    int creations = 0, blocks = 0;
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Below(12)) {
            case 0: {  // a voice-activity handle
                if (creations >= kMaxCreations) break;
                ++creations;
                const int rate = in.Bool() ? kRates[in.Below(5)] : in.I32();
                const int variant = in.Bool() ? (in.Bool() ? 8193 : 4097) : in.I32();
                const int flags = in.I32();
                RVN_VAD_Terminate(vad.h);
                vad.h = RVN_VAD_Initialize(rate, variant, flags);
                vad.rate = rate;
                vad.tenMs = (flags & 0x800) != 0;
                if (!Supported(rate) || (variant != 8193 && variant != 4097)) QIX_FUZZ_CHECK(vad.h == nullptr);
                if (vad.h != nullptr) {
                    QIX_FUZZ_CHECK(RVN_VAD_FrameSize(vad.h) == (vad.tenMs ? 160 : 320));
                    QIX_FUZZ_CHECK(RVN_VAD_Variant(vad.h) == variant);
                }
                break;
            }
            case 1: {  // a double-talk handle
                if (creations >= kMaxCreations) break;
                ++creations;
                const int rate = in.Bool() ? kRates[in.Below(5)] : in.I32();
                const int flags = in.I32();
                VORN_DTD_Terminate(dtd.h);
                dtd.h = VORN_DTD_Initialize(rate, flags);
                dtd.frame = 0;
                if (!Supported(rate)) QIX_FUZZ_CHECK(dtd.h == nullptr);
                if (dtd.h != nullptr) {
                    dtd.frame = VORN_DTD_FrameSize(dtd.h);
                    QIX_FUZZ_CHECK(dtd.frame == DeviceBlock(rate, (flags & 0x800) != 0));
                }
                break;
            }
            case 2: {  // a neural NLP handle
                if (creations >= kMaxCreations) break;
                ++creations;
                Tav_Nlp_Destroy(nlp);
                nlp = Tav_Nlp_Initialize(in.I32());
                break;
            }
            case 3:
            case 4: VadBlocks(in, vad, blocks); break;
            case 5: VadRawStep(in, vad); break;
            case 6:
            case 7: DtdBlocks(in, dtd, blocks); break;
            case 8: NlpCalls(in, nlp, blocks); break;
            case 9: {  // the input gain's target: any double
                uint64_t bits = in.U32();
                bits |= static_cast<uint64_t>(in.U32()) << 32;
                double db;
                std::memcpy(&db, &bits, sizeof db);
                RVN_VAD_SetAgcTarget(vad.h, in.Bool() ? db : static_cast<double>(static_cast<int8_t>(in.U8())));
                break;
            }
            case 10:
                Getters(vad, dtd, nlp);
                NullCalls();
                break;
            default:
                switch (in.Below(3)) {
                    case 0: RVN_VAD_Terminate(vad.h); vad.h = nullptr; break;
                    case 1: VORN_DTD_Terminate(dtd.h); dtd.h = nullptr; break;
                    default: Tav_Nlp_Destroy(nlp); nlp = nullptr; break;
                }
                break;
        }
    }
    RVN_VAD_Terminate(vad.h);
    VORN_DTD_Terminate(dtd.h);
    Tav_Nlp_Destroy(nlp);
    return 0;
}
