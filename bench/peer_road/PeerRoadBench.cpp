// Our whole call against the peer road, side by side in one run: the same
// signals (A "voice", B "sweep", 48 kHz, 10 ms frames, 2 s) through our
// stepped call (as bench_qixcall times it) and through the peer road
// (PeerRoad.h). Per road and per engine, µs per 10 ms frame, and the ratios
// ours/peer time: below 1 is faster. core_share = both engines' roads per
// 10 ms / 10 ms.
//
// Counters: ours_/peer_{capture,encode,render}_us, {capture,encode,render}_ratio,
// call_ratio (all three roads), peer_render_chain_us (the peer's render noise
// suppressor and gain control, the counterpart of our playback chain's noise
// reducer and digital AGC) and render_ratio_no_chain (ours against the peer's
// jitter buffer and decoder alone). Our encode time is the encoder threads'
// CPU time (as bench_qixcall counts it), the peer's the wall time of
// opus_encode; the other roads are wall time on both sides.
//
//   bench_peer_road --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "CallInput.h"
#include "CallRunner.h"
#include "PeerRoad.h"
#include "moru/MrTrace.h"

namespace {

constexpr double kSeconds = 2.0;
constexpr int kRate = 48000;

double Ratio(double ours, double peer) { return peer > 0 ? ours / peer : 0.0; }

void BM_OursAgainstPeer(benchmark::State& state) {
    set_external_trace_mask(-1);
    qixcall::CallSettings s;
    s.seconds = kSeconds;
    s.rateHz = kRate;
    s.micA = qixcall::MakeTestSignal("voice", kRate, kSeconds);
    s.micB = qixcall::MakeTestSignal("sweep", kRate, kSeconds);
    const peer_road::PeerSettings ps = peer_road::PeerSettingsFromCodecTable();
    if (ps.opus.bitrate <= 0 || ps.opus.packetSamples <= 0) {
        state.SkipWithError("no Opus row in the codec table");
        return;
    }
    double ours[3] = {0, 0, 0};  // capture, encode, render; µs per frame per engine
    double peer[3] = {0, 0, 0};
    double peerRenderChain = 0;
    int runs = 0;
    for (auto _ : state) {
        qixcall::CallResult r;
        if (!qixcall::RunCall(s, r)) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        ours[0] += (r.captureUsPerFrameA + r.captureUsPerFrameB) / 2;
        ours[1] += (r.encodeUsPerFrameA + r.encodeUsPerFrameB) / 2;
        ours[2] += (r.renderUsPerFrameA + r.renderUsPerFrameB) / 2;

        peer_road::PeerCall call(ps, s.micA, s.micB);
        while (call.Step()) {
        }
        if (call.Failed() || call.Times().steps == 0 || call.Times().packets == 0) {
            state.SkipWithError("the peer road failed");
            return;
        }
        const peer_road::PeerTimes& t = call.Times();
        const double perFrame = 1.0 / (2.0 * 1000.0 * static_cast<double>(t.steps));  // ns both sides -> µs per engine
        peer[0] += t.captureNs * perFrame;
        peer[1] += t.encodeNs * perFrame;
        peer[2] += t.renderNs * perFrame;
        peerRenderChain += t.renderChainNs * perFrame;
        ++runs;
    }
    if (runs == 0) return;
    const char* names[3] = {"capture", "encode", "render"};
    double oursWhole = 0, peerWhole = 0;
    for (int i = 0; i < 3; ++i) {
        const double o = ours[i] / runs, p = peer[i] / runs;
        state.counters[std::string("ours_") + names[i] + "_us"] = o;
        state.counters[std::string("peer_") + names[i] + "_us"] = p;
        state.counters[std::string(names[i]) + "_ratio"] = Ratio(o, p);
        oursWhole += o;
        peerWhole += p;
    }
    state.counters["peer_render_chain_us"] = peerRenderChain / runs;
    // Against the peer's jitter buffer and decoder alone (no render chain).
    state.counters["render_ratio_no_chain"] = Ratio(ours[2] / runs, (peer[2] - peerRenderChain) / runs);
    state.counters["call_ratio"] = Ratio(oursWhole, peerWhole);
    state.counters["ours_core_share"] = 2 * oursWhole / 10000.0;
    state.counters["peer_core_share"] = 2 * peerWhole / 10000.0;
}
BENCHMARK(BM_OursAgainstPeer)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
