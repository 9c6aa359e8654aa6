// Our whole call against the peer road, like for like: the same signals (A
// and B speech-like voices, 48 kHz, 10 ms frames, 3 s), A's microphone
// hearing A's speaker through the same echo path (PeerRoad.h's
// StandardEchoRoom: 40 ms bulk delay, a sparse room, -6 dB), and the same
// network each way (qixcall::SimNetwork: 40 ms delay, 0..20 ms jitter, the
// row's loss), through our stepped call (as bench_qixcall times it) and the
// peer road. Per road, µs per 10 ms frame per engine, and the ratios ours/peer
// time: below 1 is faster. core_share = both engines' roads per 10 ms / 10 ms.
//
// Rounds alternate which road runs first; each figure is the median of the
// rounds. Counters: ours_/peer_{capture,encode,render}_us,
// {capture,encode,render}_ratio, call_ratio (all three roads),
// peer_capture_far_us (of the peer's capture, the far end's analysis),
// peer_render_chain_us (the peer's render noise suppressor and gain control,
// the counterpart of our playback chain) and render_ratio_no_chain (ours
// against the peer's jitter buffer and decoder alone), peer_concealed (packets
// the peer concealed, both sides). Our encode time is the encoder threads' CPU
// time (as bench_qixcall counts it), the peer's the wall time of opus_encode;
// the other roads are wall time on both sides. README.md says what each road
// includes.
//
//   bench_peer_road --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CallInput.h"
#include "CallRunner.h"
#include "PeerRoad.h"
#include "moru/MrTrace.h"

namespace {

constexpr double kSeconds = 3.0;
constexpr int kRate = 48000;
constexpr float kEchoGain = 0.5f;

double Ratio(double ours, double peer) { return peer > 0 ? ours / peer : 0.0; }

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

qixcall::NetworkSettings Network(double lossPercent, uint32_t seed) {
    qixcall::NetworkSettings n;
    n.delayMs = 40.0;
    n.jitterMs = 20.0;
    n.lossPercent = lossPercent;
    n.seed = seed;
    return n;
}

void BM_OursAgainstPeer(benchmark::State& state) {
    set_external_trace_mask(-1);
    const double loss = static_cast<double>(state.range(0));
    const peer_road::EchoRoom room = peer_road::StandardEchoRoom(kRate, kEchoGain);
    qixcall::CallSettings s;
    s.seconds = kSeconds;
    s.rateHz = kRate;
    s.micA = qixcall::MakeTestSignal("voice", kRate, kSeconds);
    // B's voice a syllable and a half behind A's, so the two talk over each other unevenly.
    s.micB = qixcall::MakeTestSignal("voice", kRate, kSeconds + 0.375);
    s.micB.erase(s.micB.begin(), s.micB.begin() + static_cast<long>(0.375 * kRate));
    s.echoGainA = room.gain;
    s.echoDelayMsA = room.bulkMs;
    s.echoRoomA = room.reflections;
    s.aToB = Network(loss, 11);
    s.bToA = Network(loss, 12);
    peer_road::PeerSettings ps = peer_road::PeerSettingsFromCodecTable();
    if (ps.opus.bitrate <= 0 || ps.opus.packetSamples <= 0) {
        state.SkipWithError("no Opus row in the codec table");
        return;
    }
    ps.echo = room;
    ps.echoDelayMs = static_cast<int>(room.bulkMs);
    ps.aToB = s.aToB;
    ps.bToA = s.bToA;

    // Capture, encode, render: µs per frame per engine, one value per round.
    std::vector<double> ours[3], peer[3], peerFar, peerChain, peerConcealed;
    auto runOurs = [&]() {
        qixcall::CallResult r;
        if (!qixcall::RunCall(s, r)) {
            state.SkipWithError(r.error.c_str());
            return false;
        }
        ours[0].push_back((r.captureUsPerFrameA + r.captureUsPerFrameB) / 2);
        ours[1].push_back((r.encodeUsPerFrameA + r.encodeUsPerFrameB) / 2);
        ours[2].push_back((r.renderUsPerFrameA + r.renderUsPerFrameB) / 2);
        return true;
    };
    auto runPeer = [&]() {
        peer_road::PeerCall call(ps, s.micA, s.micB);
        while (call.Step()) {
        }
        const peer_road::PeerTimes& t = call.Times();
        if (call.Failed() || t.steps == 0 || t.packets == 0) {
            state.SkipWithError("the peer road failed");
            return false;
        }
        const double perFrame = 1.0 / (2.0 * 1000.0 * static_cast<double>(t.steps));  // ns both sides -> µs per engine
        peer[0].push_back(t.captureNs * perFrame);
        peer[1].push_back(t.encodeNs * perFrame);
        peer[2].push_back(t.renderNs * perFrame);
        peerFar.push_back(t.captureFarNs * perFrame);
        peerChain.push_back(t.renderChainNs * perFrame);
        peerConcealed.push_back(static_cast<double>(t.concealed));
        return true;
    };
    int round = 0;
    for (auto _ : state) {
        const bool oursFirst = round % 2 == 0;
        if (!(oursFirst ? runOurs() && runPeer() : runPeer() && runOurs())) return;
        ++round;
    }
    if (round == 0) return;
    const char* names[3] = {"capture", "encode", "render"};
    double oursWhole = 0, peerWhole = 0;
    for (int i = 0; i < 3; ++i) {
        const double o = Median(ours[i]), p = Median(peer[i]);
        state.counters[std::string("ours_") + names[i] + "_us"] = o;
        state.counters[std::string("peer_") + names[i] + "_us"] = p;
        state.counters[std::string(names[i]) + "_ratio"] = Ratio(o, p);
        oursWhole += o;
        peerWhole += p;
    }
    const double chain = Median(peerChain);
    state.counters["peer_capture_far_us"] = Median(peerFar);
    state.counters["peer_render_chain_us"] = chain;
    state.counters["render_ratio_no_chain"] = Ratio(Median(ours[2]), Median(peer[2]) - chain);
    state.counters["peer_concealed"] = Median(peerConcealed);
    state.counters["call_ratio"] = Ratio(oursWhole, peerWhole);
    state.counters["ours_core_share"] = 2 * oursWhole / 10000.0;
    state.counters["peer_core_share"] = 2 * peerWhole / 10000.0;
}
BENCHMARK(BM_OursAgainstPeer)->ArgNames({"loss"})->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
