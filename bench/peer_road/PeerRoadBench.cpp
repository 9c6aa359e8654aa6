// Our whole call against the peer road, side by side in one run: the same
// signals (A "voice", B "sweep", 48 kHz, 10 ms frames, 2 s) through our
// stepped call (as bench_qixcall times it) and through the peer road
// (PeerRoad.h). Per road and per engine, µs per 10 ms frame, and the ratios
// ours/peer time: below 1 is faster. core_share = both engines' roads per
// 10 ms / 10 ms.
//
// Each figure is the least of the seven runs (one call each side per run).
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

#include <algorithm>
#include <string>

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
    // Capture, encode, render: µs per frame per engine, the least over the
    // runs (the figure least disturbed by other load on the machine).
    constexpr double kNone = 1e300;
    double ours[3] = {kNone, kNone, kNone};
    double peer[3] = {kNone, kNone, kNone};
    double peerRenderChain = kNone;
    auto keepLeast = [](double& slot, double v) { slot = std::min(slot, v); };
    int runs = 0;
    for (auto _ : state) {
        qixcall::CallResult r;
        if (!qixcall::RunCall(s, r)) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        keepLeast(ours[0], (r.captureUsPerFrameA + r.captureUsPerFrameB) / 2);
        keepLeast(ours[1], (r.encodeUsPerFrameA + r.encodeUsPerFrameB) / 2);
        keepLeast(ours[2], (r.renderUsPerFrameA + r.renderUsPerFrameB) / 2);

        peer_road::PeerCall call(ps, s.micA, s.micB);
        while (call.Step()) {
        }
        if (call.Failed() || call.Times().steps == 0 || call.Times().packets == 0) {
            state.SkipWithError("the peer road failed");
            return;
        }
        const peer_road::PeerTimes& t = call.Times();
        const double perFrame = 1.0 / (2.0 * 1000.0 * static_cast<double>(t.steps));  // ns both sides -> µs per engine
        keepLeast(peer[0], t.captureNs * perFrame);
        keepLeast(peer[1], t.encodeNs * perFrame);
        keepLeast(peer[2], t.renderNs * perFrame);
        keepLeast(peerRenderChain, t.renderChainNs * perFrame);
        ++runs;
    }
    if (runs == 0) return;
    const char* names[3] = {"capture", "encode", "render"};
    double oursWhole = 0, peerWhole = 0;
    for (int i = 0; i < 3; ++i) {
        const double o = ours[i], p = peer[i];
        state.counters[std::string("ours_") + names[i] + "_us"] = o;
        state.counters[std::string("peer_") + names[i] + "_us"] = p;
        state.counters[std::string(names[i]) + "_ratio"] = Ratio(o, p);
        oursWhole += o;
        peerWhole += p;
    }
    state.counters["peer_render_chain_us"] = peerRenderChain;
    // Against the peer's jitter buffer and decoder alone (no render chain).
    state.counters["render_ratio_no_chain"] = Ratio(ours[2], peer[2] - peerRenderChain);
    state.counters["call_ratio"] = Ratio(oursWhole, peerWhole);
    state.counters["ours_core_share"] = 2 * oursWhole / 10000.0;
    state.counters["peer_core_share"] = 2 * peerWhole / 10000.0;
}
BENCHMARK(BM_OursAgainstPeer)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
