// The voice-activity and double-talk networks and their interfaces:
//   - one network step at 16 kHz (large VAD and double talk per 20 ms, small
//     VAD per 8 ms), portable (/0) and AVX2+FMA (/1);
//   - the stems (the five strided layers, most of the work) alone, both
//     forms: ratio to read AVX2/portable time (below 1: the twin is faster);
//   - the interfaces at 48 kHz in 10 ms blocks, both forms;
//   - beside them, per 10 ms at 48 kHz, the engine's client VAD of dsp/gain
//     and webrtc-audio-processing's voice detection (an APM with only that
//     enabled): ratio to read ours/peer time (below 1: ours is faster; a
//     network is expected above 1, the figure says by how much).
// rtf_p50 / rtf_p99: time per call over the audio the call covers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "ModelBench.h"
#include "dsp/gain/JorvaClientVad.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/dtd/dtd.h"
#include "speechsdk/models/vad/vad.h"
#include "speechsdk/runtime/VoiceDetectors.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

// 4 s of a speech-like signal (voiced bursts over a noise floor) at a rate.
const std::vector<float>& Signal(int rate) {
    static std::vector<float> s16, s48;
    std::vector<float>& v = rate == 16000 ? s16 : s48;
    if (v.empty()) {
        v.resize(static_cast<size_t>(4 * rate));
        std::mt19937 g(5);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        double ph = 0.0;
        for (size_t i = 0; i < v.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double env = std::max(0.0, std::sin(2 * M_PI * 1.5 * t));
            ph += 2 * M_PI * (140.0 + 30.0 * std::sin(2 * M_PI * 0.6 * t)) / rate;
            double s = 0.0;
            for (int k = 1; k <= 20; ++k) s += std::sin(k * ph) / k;
            v[i] = static_cast<float>(0.15 * env * s + 0.003 * u(g));
        }
    }
    return v;
}

bool FormRuns(int form) { return form == 0 || QixAeUseAvx2Kernels(); }

// Creates with the SDK-wide flag as the form asks.
template <class Create>
auto CreateIn(int form, Create create) {
    se_clear_avx2_for_test();
    if (form == 1) se_set_avx2(1);
    auto m = create();
    se_clear_avx2_for_test();
    return m;
}

void BM_Vad24mStep(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    if (!FormRuns(form)) return state.SkipWithError("no AVX2+FMA here");
    nn_vad_model* m = CreateIn(form, vad24m_create);
    const std::vector<float>& x = Signal(16000);
    const size_t steps = x.size() / kVad24mHop;
    float out[5];
    modelbench::RunFrames(state, [&](size_t i) { m->process(m, x.data() + (i % steps) * kVad24mHop, out); });
    m->destroy(m);
}

void BM_Vad2mStep(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    if (!FormRuns(form)) return state.SkipWithError("no AVX2+FMA here");
    nn_vad_model* m = CreateIn(form, vad2m_create);
    const std::vector<float>& x = Signal(16000);
    const size_t steps = x.size() / kVad2mHop;
    float out[1];
    modelbench::RunFrames(
        state, [&](size_t i) { m->process(m, x.data() + (i % steps) * kVad2mHop, out); }, 0.008);
    m->destroy(m);
}

void BM_DtdStep(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    if (!FormRuns(form)) return state.SkipWithError("no AVX2+FMA here");
    dtdnet_model* m = CreateIn(form, dtdnet_create);
    const std::vector<float>& x = Signal(16000);
    const size_t steps = x.size() / kDtdHop - 2;
    float out[5];
    modelbench::RunFrames(state, [&](size_t i) {
        const float* a = x.data() + (i % steps) * kDtdHop;
        m->process(m, a, a + kDtdHop, a + 2 * kDtdHop, out);
    });
    dtdnet_destroy(m);
}

// The five strided stem layers of a network, in its geometry, on its own
// rings (ring counters advance as in the network).
void BM_Stems(benchmark::State& state) {
    const int form = static_cast<int>(state.range(1));
    if (!FormRuns(form)) return state.SkipWithError("no AVX2+FMA here");
    c1_network& net = state.range(0) == 0 ? vad24m_network() : dtdnet_network();
    if (!c1_network_prepare(net)) return state.SkipWithError("no table");
    const c1_net& n = *net.net;
    std::vector<float> stateBuf(static_cast<size_t>(n.state_bytes / 4), 0.0f);
    std::vector<float> ring(static_cast<size_t>(n.input_frames * n.input_channels + 1), 0.0f);
    const std::vector<float>& x = Signal(16000);
    for (size_t i = 0; i + 1 < ring.size(); ++i) ring[i] = x[i];
    const c1_kernels& k = form == 1 ? kC1Avx2 : kC1Portable;
    modelbench::RunFrames(state, [&](size_t) {
        for (int32_t i = 0; i < 5; ++i) {
            const c1_layer& l = n.layers[i];
            const float* in = l.in == kC1Input ? ring.data() : stateBuf.data() + net.plan.region_offsets[l.in];
            k.conv_strided(stateBuf.data() + net.plan.region_offsets[l.out], in, net.weights + net.plan.w[i], l.T,
                           l.K, l.Cin, l.S, l.Cout, net.weights + net.plan.b[i], l.steps, l.out_off, l.in_off);
        }
    });
}

void BM_VadInterface48k(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    const int form = static_cast<int>(state.range(1));
    if (!FormRuns(form)) return state.SkipWithError("no AVX2+FMA here");
    se_clear_avx2_for_test();
    void* h = RVN_VAD_Initialize(48000, variant, 0x800 | (form == 1 ? 0x1000 : 0));
    se_clear_avx2_for_test();
    const std::vector<float>& x = Signal(48000);
    const size_t blocks = x.size() / 480;
    float out[5];
    modelbench::RunFrames(
        state, [&](size_t i) { RVN_VAD_Process_FP(h, x.data() + (i % blocks) * 480, out); }, 0.010);
    RVN_VAD_Terminate(h);
}

void BM_DtdInterface48k(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    if (!FormRuns(form)) return state.SkipWithError("no AVX2+FMA here");
    se_clear_avx2_for_test();
    void* h = VORN_DTD_Initialize(48000, 0x800 | (form == 1 ? 0 : 0x8000));
    se_clear_avx2_for_test();
    const std::vector<float>& x = Signal(48000);
    const size_t blocks = x.size() / 480 - 2;
    float out[5];
    modelbench::RunFrames(
        state,
        [&](size_t i) {
            const float* a = x.data() + (i % blocks) * 480;
            VORN_DTD_Process_FP(h, a, a + 480, a + 960, out);
        },
        0.010);
    VORN_DTD_Terminate(h);
}

// Peer: the engine's client VAD (sub-band energies), 480 16-bit samples.
void BM_PeerClientVad48k(benchmark::State& state) {
    IJorvaClientVad* vad = nullptr;
    CreateIJorvaClientVad(&vad, 0, 480, 48000);
    const std::vector<float>& x = Signal(48000);
    std::vector<short> s(x.size());
    for (size_t i = 0; i < x.size(); ++i) s[i] = static_cast<short>(32767.0f * x[i]);
    const size_t blocks = s.size() / 480;
    int speech = 0;
    modelbench::RunFrames(
        state, [&](size_t i) { speech += vad->Vad_Process(s.data() + (i % blocks) * 480, 480); }, 0.010);
    benchmark::DoNotOptimize(speech);
    DestroyIJorvaClientVad(vad);
}

// Peer: webrtc-audio-processing's voice detection (APM, everything else off).
void BM_PeerWebrtcVoiceDetection48k(benchmark::State& state) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->high_pass_filter()->Enable(false);
    apm->voice_detection()->Enable(true);
    const webrtc::StreamConfig mono(48000, 1);
    const std::vector<float>& x = Signal(48000);
    const size_t blocks = x.size() / 480;
    std::vector<float> out(480);
    int voiced = 0;
    modelbench::RunFrames(
        state,
        [&](size_t i) {
            const float* src = x.data() + (i % blocks) * 480;
            float* dst = out.data();
            apm->ProcessStream(&src, mono, mono, &dst);
            voiced += apm->voice_detection()->stream_has_voice() ? 1 : 0;
        },
        0.010);
    benchmark::DoNotOptimize(voiced);
}

}  // namespace

BENCHMARK(BM_Vad24mStep)->Arg(0)->Arg(1);
BENCHMARK(BM_Vad2mStep)->Arg(0)->Arg(1);
BENCHMARK(BM_DtdStep)->Arg(0)->Arg(1);
BENCHMARK(BM_Stems)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});
BENCHMARK(BM_VadInterface48k)->Args({8193, 0})->Args({8193, 1})->Args({4097, 0})->Args({4097, 1});
BENCHMARK(BM_DtdInterface48k)->Arg(0)->Arg(1);
BENCHMARK(BM_PeerClientVad48k);
BENCHMARK(BM_PeerWebrtcVoiceDetection48k);
