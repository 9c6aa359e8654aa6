// Per-frame cost of each gain control at 48 kHz (10 ms, 480 samples), with
// speexdsp's preprocessor AGC on the same signal as a peer.
#include <benchmark/benchmark.h>

#include <speex/speex_preprocess.h>

#include <cmath>
#include <vector>

#include "dsp/gain/AudioAnalogAGC.h"
#include "dsp/gain/AudioNewAnalogAGC.h"
#include "dsp/gain/IClientJorvaAgc.h"
#include "dsp/gain/NeuralVadSeam.h"

namespace {

constexpr int kRate = 48000;
constexpr int kN = 480;
// 500 frames of 480 samples hold whole periods of everything in MakeSignal: 150 Hz and its
// harmonics, the 4 Hz envelope and the one-second pause pattern. The wrap from frame 499 to frame
// 0 therefore looks like any other second boundary and adds no extra click.
constexpr int kFrames = 500;  // 5 s of signal, cycled

// Speech-like test signal: harmonics of 150 Hz under a 4 Hz syllable envelope,
// with a pause every second; s is the peak scale.
std::vector<float> MakeSignal(float s) {
    std::vector<float> x(kN * kFrames);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The last quarter of each second is the pause: t = 0.8 s gives 3.2, cut to 3, so the
        // envelope is 0.02. Elsewhere it swings between 0.1 and 1.0.
        const double env = (static_cast<long>(t * 4) % 4 == 3) ? 0.02 : 0.55 + 0.45 * std::sin(2 * M_PI * 4 * t);
        double v = 0;
        for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * 150.0 * h * t) / h;
        // 2.28 is about 1 + 1/2 + 1/3 + 1/4 + 1/5, the sum of the harmonic amplitudes, so s is an
        // upper bound. The harmonics do not peak together, and real peaks reach roughly 0.7 s.
        x[i] = static_cast<float>(s * env * v / 2.28);
    }
    return x;
}

// Stand-in for the neural VAD so types 3 and 7 run their whole path; its own
// cost (one energy sum) is small next to the AGC's.
void* VadInit(int rate, int, int) { return new int(rate / 100); }
// The handle is the heap int from VadInit, holding the samples per 10 ms (480 at 48 kHz); b must
// have at least that many and out room for five values.
int VadProcess(void* h, const float* b, float* out) {
    const int n = *static_cast<int*>(h);
    float e = 0;
    for (int i = 0; i < n; ++i) e += b[i] * b[i];
    // The threshold is a mean power of 1e-4, an RMS of 0.01 on the unit scale. With s = 0.2 the
    // pauses stay below 0.2 * 0.02 = 0.004 and give 0.05, while the loud part of a syllable gives
    // 0.95.
    const float p = e / n > 1e-4f ? 0.95f : 0.05f;
    for (int i = 0; i < 5; ++i) out[i] = p;
    return 0;
}
// The cast back to int is required, since deleting through a void pointer is undefined.
void VadTerminate(void* h) { delete static_cast<int*>(h); }
const NeuralVadApi kVadApi{&VadInit, &VadProcess, &VadTerminate};

void BM_DigitalAgc(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    dsp_gain::SetNeuralVadApi(&kVadApi);
    // Types 0 to 2 get samples on the 16-bit scale, the others on the unit scale. The loudness is
    // about the same: 6000 / 32768 is 0.18, against 0.2.
    const bool sixteenBitScale = type <= 2;
    const std::vector<float> sig = MakeSignal(sixteenBitScale ? 6000.0f : 0.2f);
    IClientJorvaAgc* agc = nullptr;
    CreateIClientJorvaAgc(&agc, tagAGCParameters{kRate, 0, 0}, type);
    agc->SetRtcDagcParameters(tag_RTCDagcControlParameters{9, 3, 1, 0});
    std::vector<float> out(kN);
    float vad[5] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, step, gain, hint, af, afs[5];
    bool nt, ft;
    tag_NewDagcControlParameters p;
    long f = 0;
    for (auto _ : state) {
        const float* in = &sig[(f++ % kFrames) * kN];
        // The type picks the entry point as well as the instance, so a new type in the Arg list
        // needs a case here or it falls through to DoAgcProcess.
        switch (type) {
            case 3:
            case 4:
                agc->DoNewAgcProcess(in, out.data(), kN, p, vad, step, gain);
                break;
            case 7:
            case 8:
                agc->DoNewAgcProcessV2(in, out.data(), kN, p, vad, hint, gain, nt, ft, af, afs);
                break;
            default:
                agc->DoAgcProcess(in, out.data(), kN, 0);
        }
        benchmark::ClobberMemory();
    }
    // The instance goes before the table is cleared, so VadTerminate is still registered should
    // the teardown need it.
    DestroyIClientJorvaAgc(agc);
    dsp_gain::SetNeuralVadApi(nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DigitalAgc)->ArgName("type")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(7)->Arg(8);

// The render-side compressor of type 3 on its own; peak = state.range(0) / 10,
// so 2 stays under the limit and 12 keeps limiting.
void BM_Compressor(benchmark::State& state) {
    dsp_gain::SetNeuralVadApi(&kVadApi);
    const std::vector<float> sig = MakeSignal(static_cast<float>(state.range(0)) / 10.0f);
    IClientJorvaAgc* agc = nullptr;
    CreateIClientJorvaAgc(&agc, tagAGCParameters{kRate, 0, 0}, 3);
    std::vector<float> out(kN);
    long f = 0;
    for (auto _ : state) {
        agc->Compressor(&sig[(f++ % kFrames) * kN], out.data(), kN);
        benchmark::ClobberMemory();
    }
    DestroyIClientJorvaAgc(agc);
    dsp_gain::SetNeuralVadApi(nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Compressor)->ArgName("peak_x10")->Arg(2)->Arg(12);

// Type 7 in mode 1 with the far-talker and SNR estimation the send path adds.
void BM_DigitalAgcV2WithFarTalker(benchmark::State& state) {
    dsp_gain::SetNeuralVadApi(&kVadApi);
    const std::vector<float> sig = MakeSignal(0.2f);
    IClientJorvaAgc* agc = nullptr;
    CreateIClientJorvaAgc(&agc, tagAGCParameters{kRate, 0, 0}, 7);
    std::vector<float> out(kN);
    float vad[5], hint, gain, af, afs[5];
    bool nt, ft;
    tag_NewDagcControlParameters p;
    p.mode = 1;
    long f = 0;
    for (auto _ : state) {
        const float* in = &sig[(f++ % kFrames) * kN];
        // Runs before the gain step on the same p and the same frame, with the one signal passed
        // for both inputs. Both calls are timed, so the row is their sum.
        agc->CalculateFtFlag(true, in, kN, in, kN, p, 0.9f, 0.8f);
        agc->DoNewAgcProcessV2(in, out.data(), kN, p, vad, hint, gain, nt, ft, af, afs);
        benchmark::ClobberMemory();
    }
    DestroyIClientJorvaAgc(agc);
    dsp_gain::SetNeuralVadApi(nullptr);
}
BENCHMARK(BM_DigitalAgcV2WithFarTalker);

void BM_AnalogAgc(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    const std::vector<float> pcm = MakeSignal(6000.0f);
    std::vector<float> unit(pcm.size());
    // Types 1 and 2 read this unit-scale copy, while type 0 reads pcm directly.
    for (size_t i = 0; i < pcm.size(); ++i) unit[i] = pcm[i] / 32768.0f;
    IAnalogAGC* a = CreateIAnalogAGCInst(20000, kRate, type);
    CQIXSignalAnalysisstruct sa;
    sa.frameLevel = -35.0f;
    float minOut = 0, g = 0, vadOut[5];
    short flag;
    int change;
    long f = 0;
    for (auto _ : state) {
        const size_t off = (f++ % kFrames) * kN;
        if (type == 0) {
            // The call gets a writable pointer into pcm, so anything it wrote there would be heard
            // again on the next lap, 500 frames later.
            a->AnalogAGC(&sa, &change, nullptr, kN, const_cast<float*>(&pcm[off]), 0, false,
                         AGC_CONFIG_TYPE_DEFAULT, false, vadOut, &flag);
        } else if (type == 1) {
            a->NewAnalogAGC(g, -10.0f, 20.0f, 20.0f, 0, &unit[off], kN);
            // The second call receives the address of g, so a gain it stores is the one the next
            // frame starts from. Keep the pair in this order.
            a->PostAnalogAGC(&g, g, -10.0f, 20.0f, 0.5f, 0.0f, 0, false);
        } else {
            a->NewAnalogAGCV2(g, -10.0f, 20.0f, 20.0f, 0, &unit[off], kN, minOut);
            a->PostAnalogAGCV2(&g, g, -10.0f, 20.0f, 0.03f, 0.0f, false, false, true);
        }
        benchmark::ClobberMemory();
    }
    DeleteIAnalogAGCInst(a);
}
BENCHMARK(BM_AnalogAgc)->ArgName("type")->Arg(0)->Arg(1)->Arg(2);

// Peer: speexdsp's preprocessor with only its AGC switched on.
void BM_SpeexPreprocessAgc(benchmark::State& state) {
    const std::vector<float> sig = MakeSignal(6000.0f);
    std::vector<spx_int16_t> pcm(sig.size());
    for (size_t i = 0; i < sig.size(); ++i) pcm[i] = static_cast<spx_int16_t>(sig[i]);
    SpeexPreprocessState* st = speex_preprocess_state_init(kN, kRate);
    int on = 1, off = 0;
    float level = 8000.0f;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    std::vector<spx_int16_t> frame(kN);
    long f = 0;
    for (auto _ : state) {
        const size_t o = (f++ % kFrames) * kN;
        // speex_preprocess_run works in place. Without the copy, the second lap would feed it its
        // own output; the copy of 480 samples is part of the timed work.
        std::copy(pcm.begin() + o, pcm.begin() + o + kN, frame.begin());
        speex_preprocess_run(st, frame.data());
        benchmark::ClobberMemory();
    }
    speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexPreprocessAgc);

}  // namespace
