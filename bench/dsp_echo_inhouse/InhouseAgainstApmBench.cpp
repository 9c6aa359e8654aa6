// The generation-2 in-house echo canceller against webrtc-audio-processing
// 0.3 on the same scene at 48 kHz, like for like:
//   far end: the peer road's B voice (qixcall::MakeTestSignal("voice")), 6 s;
//   room:    the peer road's echo path (peer_road::StandardEchoRoom: 40 ms
//            bulk delay, direct path and seven reflections within 45 ms, -6 dB);
//   mic:     the echo, a -70 dBFS noise floor and, from 3 s on, the A voice
//            (far end alone, then double talk).
// Ours: EchoCancellerImpl::ProcessCapture as the record chain builds it (AVX2
// set where the CPU allows, joint NLP version 1 with the SDK's VAD). Peer:
// ProcessReverseStream + ProcessStream, the bulk delay told; row peer:0 runs
// APM's echo canceller alone (the like-for-like unit), row peer:1 APM's whole
// capture side as the peer road runs it (echo canceller, NS kHigh, adaptive
// digital AGC, high-pass).
//
// Each iteration is one round of each, alternating which runs first, on
// fresh instances (construction outside the timed part). Counters: ours_us,
// peer_us (µs per 10 ms frame, medians of the rounds), ratio (ours/peer,
// below 1 is faster), ours_erle_db and peer_erle_db (echo return loss
// enhancement of the final output over the far-end-alone part after 1 s, to
// show both do the work they are timed for).
//
// BM_InhouseOnScene runs ours alone on the scene, for profiles.
//
//   bench_dsp_echo_inhouse --benchmark_filter=AgainstApm --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "CallInput.h"
#include "EchoRoom.h"
#include "PeerCapture.h"
#include "dsp/echo/inhouse/EchoCancellerOpt.h"
#include "moru/MrTrace.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 480;
constexpr double kSeconds = 6.0;
constexpr double kNearFrom = 3.0;    // s: the near talker starts
constexpr double kErleFrom = 1.0;    // s: ERLE measured from here to kNearFrom
constexpr float kEchoGain = 0.5f;

struct Scene {
    std::vector<float> far, mic;
    int frames = 0;
};

Scene BuildScene() {
    Scene s;
    // B's voice a syllable and a half behind A's, as in the peer road.
    s.far = qixcall::MakeTestSignal("voice", kRate, kSeconds + 0.375);
    s.far.erase(s.far.begin(), s.far.begin() + static_cast<long>(0.375 * kRate));
    const std::vector<float> nearVoice = qixcall::MakeTestSignal("voice", kRate, kSeconds);
    const peer_road::EchoRoom room = peer_road::StandardEchoRoom(kRate, kEchoGain);
    s.frames = static_cast<int>(std::min(s.far.size(), nearVoice.size()) / kFrame);
    s.far.resize(static_cast<size_t>(s.frames) * kFrame);
    s.mic.assign(s.far.size(), 0.0f);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, std::pow(10.0f, -70.0f / 20.0f));
    const long nearFrom = static_cast<long>(kNearFrom * kRate);
    for (size_t t = 0; t < s.mic.size(); ++t) {
        float v = peer_road::EchoSample(room, kRate, s.far, static_cast<long>(t)) + noise(rng);
        if (static_cast<long>(t) >= nearFrom) v += nearVoice[t];
        s.mic[t] = v;
    }
    return s;
}

// Built once per process: the voices take longer to make than a round runs.
const Scene& MakeScene() {
    static const Scene scene = BuildScene();
    return scene;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Microphone power over output power in dB over [kErleFrom, kNearFrom); the
// output's latency is small against the 2 s window.
double ErleDb(const std::vector<float>& mic, const std::vector<float>& out) {
    double pm = 0, po = 0;
    for (size_t t = static_cast<size_t>(kErleFrom * kRate); t < static_cast<size_t>(kNearFrom * kRate); ++t) {
        pm += static_cast<double>(mic[t]) * mic[t];
        po += static_cast<double>(out[t]) * out[t];
    }
    return 10.0 * std::log10((pm + 1e-20) / (po + 1e-20));
}

double NowUs() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Arg 0: 0 APM's echo canceller alone, 1 APM's whole capture side.
void BM_InhouseAgainstApm(benchmark::State& state) {
    set_external_trace_mask(-1);
    const peer_road::PeerCaptureUnits units = state.range(0) == 0 ? peer_road::PeerCaptureUnits::kEchoCancellerOnly
                                                                  : peer_road::PeerCaptureUnits::kWholeCaptureSide;
    const Scene& scene = MakeScene();
    const size_t F = kFrame;
    std::vector<float> ourOut(scene.mic.size()), peerOut(scene.mic.size());
    std::vector<double> ours, peer;

    auto runOurs = [&]() {
        EchoCancellerOpt::EchoCancellerConfig cfg;
        cfg.platformFlag = true;  // as the record chain sets it where the CPU has AVX2
        EchoCancellerOpt::EchoCancellerImpl aec(cfg, 1, 1);
        if (aec.Init() != 0) return false;
        std::vector<float> mic(F), far(F), lin(F);
        double us = 0;
        for (int f = 0; f < scene.frames; ++f) {
            const size_t at = static_cast<size_t>(f) * F;
            std::copy_n(&scene.mic[at], F, mic.begin());
            std::copy_n(&scene.far[at], F, far.begin());
            const double t0 = NowUs();
            if (aec.ProcessCapture(mic.data(), far.data(), 1, lin.data(), &ourOut[at]) != 0) return false;
            us += NowUs() - t0;
        }
        aec.Free();
        ours.push_back(us / scene.frames);
        return true;
    };
    auto runPeer = [&]() {
        std::unique_ptr<webrtc::AudioProcessing> apm(peer_road::CreatePeerCapture(units));
        if (!apm) return false;
        const webrtc::StreamConfig mono(kRate, 1);
        std::vector<float> farCopy(F);
        const int delayMs = static_cast<int>(peer_road::StandardEchoRoom(kRate, kEchoGain).bulkMs);
        double us = 0;
        for (int f = 0; f < scene.frames; ++f) {
            const size_t at = static_cast<size_t>(f) * F;
            const float* farIn[1] = {&scene.far[at]};
            float* farOut[1] = {farCopy.data()};
            const float* nearIn[1] = {&scene.mic[at]};
            float* nearOut[1] = {&peerOut[at]};
            const double t0 = NowUs();
            if (apm->ProcessReverseStream(farIn, mono, mono, farOut) != 0) return false;
            if (apm->set_stream_delay_ms(delayMs) != 0) return false;
            if (apm->ProcessStream(nearIn, mono, mono, nearOut) != 0) return false;
            us += NowUs() - t0;
        }
        peer.push_back(us / scene.frames);
        return true;
    };

    int round = 0;
    for (auto _ : state) {
        const bool oursFirst = round % 2 == 0;
        if (!(oursFirst ? runOurs() && runPeer() : runPeer() && runOurs())) {
            state.SkipWithError("a canceller failed to initialise or process");
            return;
        }
        ++round;
    }
    if (round == 0) return;
    const double o = Median(ours), p = Median(peer);
    state.counters["ours_us"] = o;
    state.counters["peer_us"] = p;
    state.counters["ratio"] = p > 0 ? o / p : 0.0;
    state.counters["ours_erle_db"] = ErleDb(scene.mic, ourOut);
    state.counters["peer_erle_db"] = ErleDb(scene.mic, peerOut);
    state.SetLabel(units == peer_road::PeerCaptureUnits::kEchoCancellerOnly ? "APM echo canceller alone"
                                                                            : "APM capture side");
}
BENCHMARK(BM_InhouseAgainstApm)->ArgNames({"peer"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(9);

// Ours alone on the same scene, frame after frame (round after round): the
// row to profile (perf record -e cpu-clock) without the peer or the scene's
// construction in the samples.
void BM_InhouseOnScene(benchmark::State& state) {
    set_external_trace_mask(-1);
    const Scene& scene = MakeScene();
    EchoCancellerOpt::EchoCancellerConfig cfg;
    cfg.platformFlag = true;
    EchoCancellerOpt::EchoCancellerImpl aec(cfg, 1, 1);
    if (aec.Init() != 0) {
        state.SkipWithError("Init failed");
        return;
    }
    std::vector<float> mic(kFrame), far(kFrame), lin(kFrame), out(kFrame);
    int f = 0;
    for (auto _ : state) {
        const size_t at = static_cast<size_t>(f) * kFrame;
        std::copy_n(&scene.mic[at], kFrame, mic.begin());
        std::copy_n(&scene.far[at], kFrame, far.begin());
        aec.ProcessCapture(mic.data(), far.data(), 1, lin.data(), out.data());
        if (++f == scene.frames) {
            f = 0;
            aec.Reset();
        }
        benchmark::ClobberMemory();
    }
    aec.Free();
}
BENCHMARK(BM_InhouseOnScene)->Unit(benchmark::kMicrosecond);

}  // namespace
