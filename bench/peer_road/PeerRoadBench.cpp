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
// {ours,peer}_encode_codec_us and encode_codec_ratio (thread CPU time inside
// opus_encode, the same measure on both roads), {ours,peer}_encode_beside_codec_us
// (the rest of each road's encode figure), {ours,peer}_{capture,render}_cpu_us,
// {capture,render}_cpu_ratio and call_cpu_ratio (capture and render as the
// stepping thread's CPU time, which leaves out the time other threads held
// its core: on ours, our own encoder threads), {ours,peer}_capture_waited_us
// (of the capture figure, the stepping thread's run-queue wait: runnable while
// another thread held its core),
// peer_render_chain_us (the peer's render noise suppressor and gain control,
// the counterpart of our playback chain) and render_ratio_no_chain (ours
// against the peer's jitter buffer and decoder alone), peer_concealed (packets
// the peer concealed, both sides). Our encode time is the encoder threads' CPU
// time (as bench_qixcall counts it), the peer's its stepping thread's CPU time
// over the encode stage (int16 conversion and opus_encode);
// the other roads are wall time on both sides. README.md says what each road
// includes.
//
//   bench_peer_road --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <opus/opus.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CallInput.h"
#include "CallRunner.h"
#include "EncodeProbe.h"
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

// The call both roads make at the given network loss.
struct Scene {
    qixcall::CallSettings ours;
    peer_road::PeerSettings peer;
};

bool MakeScene(double loss, Scene& scene) {
    const peer_road::EchoRoom room = peer_road::StandardEchoRoom(kRate, kEchoGain);
    qixcall::CallSettings& s = scene.ours;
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
    // Our encoders are timed as their own road: off the stepping thread's CPU
    // they do not also lengthen our capture figure's wall time.
    s.encodersOffSteppingCpu = true;
    peer_road::PeerSettings& ps = scene.peer;
    ps = peer_road::PeerSettingsFromCodecTable();
    if (ps.opus.bitrate <= 0 || ps.opus.packetSamples <= 0) return false;
    ps.echo = room;
    ps.echoDelayMs = static_cast<int>(room.bulkMs);
    ps.aToB = s.aToB;
    ps.bToA = s.bToA;
    return true;
}

void BM_OursAgainstPeer(benchmark::State& state) {
    set_external_trace_mask(-1);
    const double loss = static_cast<double>(state.range(0));
    Scene scene;
    if (!MakeScene(loss, scene)) {
        state.SkipWithError("no Opus row in the codec table");
        return;
    }
    const qixcall::CallSettings& s = scene.ours;
    const peer_road::PeerSettings& ps = scene.peer;

    // Capture, encode, render: µs per frame per engine, one value per round.
    // The encode road split alike on both sides: thread CPU time inside
    // opus_encode (codec) and the rest of the road's encode figure (beside).
    std::vector<double> ours[3], peer[3], peerFar, peerChain, peerConcealed;
    std::vector<double> oursCodec, peerCodec, oursBeside, peerBeside;
    // Capture and render again as the stepping thread's CPU time, both roads.
    std::vector<double> oursCpu[2], peerCpu[2];
    // Of capture, the stepping thread's run-queue wait, both roads.
    std::vector<double> oursWait, peerWait;
    auto runOurs = [&]() {
        qixcall::CallResult r;
        peer_road::EncodeProbe::StartTiming();
        if (!qixcall::RunCall(s, r)) {
            state.SkipWithError(r.error.c_str());
            return false;
        }
        const double codecNs = peer_road::EncodeProbe::Timing().oursNs;
        ours[0].push_back((r.captureUsPerFrameA + r.captureUsPerFrameB) / 2);
        ours[1].push_back((r.encodeUsPerFrameA + r.encodeUsPerFrameB) / 2);
        ours[2].push_back((r.renderUsPerFrameA + r.renderUsPerFrameB) / 2);
        oursCpu[0].push_back((r.captureCpuUsPerFrameA + r.captureCpuUsPerFrameB) / 2);
        oursCpu[1].push_back((r.renderCpuUsPerFrameA + r.renderCpuUsPerFrameB) / 2);
        oursWait.push_back((r.captureWaitUsPerFrameA + r.captureWaitUsPerFrameB) / 2);
        if (r.steps > 0) {
            oursCodec.push_back(codecNs / (2.0 * 1000.0 * r.steps));
            oursBeside.push_back(ours[1].back() - oursCodec.back());
        }
        return true;
    };
    auto runPeer = [&]() {
        peer_road::EncodeProbe::StartTiming();
        peer_road::PeerCall call(ps, s.micA, s.micB);
        while (call.Step()) {
        }
        const double codecNs = peer_road::EncodeProbe::Timing().peerNs;
        const peer_road::PeerTimes& t = call.Times();
        if (call.Failed() || t.steps == 0 || t.packets == 0) {
            state.SkipWithError("the peer road failed");
            return false;
        }
        const double perFrame = 1.0 / (2.0 * 1000.0 * static_cast<double>(t.steps));  // ns both sides -> µs per engine
        peer[0].push_back(t.captureNs * perFrame);
        peer[1].push_back(t.encodeNs * perFrame);
        peer[2].push_back(t.renderNs * perFrame);
        peerCpu[0].push_back(t.captureCpuNs * perFrame);
        peerCpu[1].push_back(t.renderCpuNs * perFrame);
        peerWait.push_back(t.captureWaitNs * perFrame);
        peerCodec.push_back(codecNs * perFrame);
        peerBeside.push_back(peer[1].back() - peerCodec.back());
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
    peer_road::EncodeProbe::StopTiming();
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
    state.counters["ours_capture_waited_us"] = Median(oursWait);
    state.counters["peer_capture_waited_us"] = Median(peerWait);
    state.counters["peer_render_chain_us"] = chain;
    state.counters["render_ratio_no_chain"] = Ratio(Median(ours[2]), Median(peer[2]) - chain);
    state.counters["peer_concealed"] = Median(peerConcealed);
    state.counters["ours_encode_codec_us"] = Median(oursCodec);
    state.counters["peer_encode_codec_us"] = Median(peerCodec);
    state.counters["encode_codec_ratio"] = Ratio(Median(oursCodec), Median(peerCodec));
    state.counters["ours_encode_beside_codec_us"] = Median(oursBeside);
    state.counters["peer_encode_beside_codec_us"] = Median(peerBeside);
    const char* cpuNames[2] = {"capture", "render"};
    double oursCpuWhole = Median(ours[1]), peerCpuWhole = Median(peer[1]);
    for (int i = 0; i < 2; ++i) {
        const double o = Median(oursCpu[i]), p = Median(peerCpu[i]);
        state.counters[std::string("ours_") + cpuNames[i] + "_cpu_us"] = o;
        state.counters[std::string("peer_") + cpuNames[i] + "_cpu_us"] = p;
        state.counters[std::string(cpuNames[i]) + "_cpu_ratio"] = Ratio(o, p);
        oursCpuWhole += o;
        peerCpuWhole += p;
    }
    state.counters["call_cpu_ratio"] = Ratio(oursCpuWhole, peerCpuWhole);
    state.counters["call_ratio"] = Ratio(oursWhole, peerWhole);
    state.counters["ours_core_share"] = 2 * oursWhole / 10000.0;
    state.counters["peer_core_share"] = 2 * peerWhole / 10000.0;
}
BENCHMARK(BM_OursAgainstPeer)->ArgNames({"loss"})->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(7);

// The encode road split: the same call on both roads with every opus_encode
// recorded (EncodeProbe), then each road's encoder input encoded again on
// this thread by a fresh encoder at each road's settings as the handles
// reported them, rounds interleaved. What separates the roads:
//   signal:   the same settings on our input against the peer's input;
//   settings: the same input at our settings against the peer's;
//   in situ:  opus_encode inside each call against the same input here;
//   ours:     our encoder threads' CPU time beyond their opus_encode calls.
// Counters, µs per 10 ms frame per engine: ours_thread_us (the encoder
// threads' CPU time, as BM_OursAgainstPeer counts it), {ours,peer}_opus_wall_us
// and _cpu_us (opus_encode inside the call), ours_beside_opus_us (thread time
// beyond it), stage_<input>_at_<settings>_us (input ours/peer, settings
// ours/peer) and the ratios signal_ratio (our input / the peer's, at the
// peer's settings) and settings_ratio (our settings / the peer's, on the
// peer's input). The settings and TOC configurations each handle used go to
// standard error.
std::vector<peer_road::EncoderRecord> Probed(bool ours, const std::vector<peer_road::EncoderRecord>& all) {
    std::vector<peer_road::EncoderRecord> out;
    for (const peer_road::EncoderRecord& r : all) {
        if (r.onEncoderThread == ours && r.calls > 0) out.push_back(r);
    }
    return out;
}

void PrintRecords(const char* road, const std::vector<peer_road::EncoderRecord>& records) {
    for (const peer_road::EncoderRecord& r : records) {
        std::fprintf(stderr,
                     "%s encoder %p: %ld calls, %.1f kbit/s, request changes %ld, on another CPU than the call "
                     "before %ld, moved inside %ld, preempted %ld; %ld overlapped another encode (%.1f us a call, the "
                     "rest %.1f)\n  first: %s\n  last:  %s\n",
                     road, r.handle, r.calls, r.calls > 0 ? 8.0 * r.bytes / (0.02 * r.calls) / 1000.0 : 0.0,
                     r.requestChanges, r.movedBetween, r.movedWithin, r.preempted, r.overlapped,
                     r.overlapped > 0 ? r.overlappedWallNs / r.overlapped / 1000.0 : 0.0,
                     r.calls > r.overlapped ? (r.wallNs - r.overlappedWallNs) / (r.calls - r.overlapped) / 1000.0 : 0.0,
                     r.first.Describe().c_str(),
                     r.last.Describe().c_str());
        std::vector<float> q = r.callCpuUs;
        std::sort(q.begin(), q.end());
        if (!q.empty())
            std::fprintf(stderr,
                         "  CPU µs a call: 10 %% %.1f, median %.1f, 90 %% %.1f, largest %.1f; the thread's user / "
                         "system time %.0f / %.0f µs\n",
                         q[q.size() / 10], q[q.size() / 2], q[q.size() * 9 / 10], q.back(), r.threadUserUs,
                         r.threadSystemUs);
        for (int c = 0; c < 32; ++c) {
            if (r.tocConfigs[c] > 0)
                std::fprintf(stderr, "  %s: %ld packets\n", peer_road::TocConfigName(c).c_str(), r.tocConfigs[c]);
        }
    }
}

OpusEncoder* EncoderLike(const peer_road::OpusHandleSettings& s, int channels) {
    int err = OPUS_OK;
    OpusEncoder* e = opus_encoder_create(s.sampleRate, channels, s.application, &err);
    if (e == nullptr || err != OPUS_OK) return nullptr;
    int r = OPUS_OK;
    r |= opus_encoder_ctl(e, OPUS_SET_BITRATE(s.bitrate));
    r |= opus_encoder_ctl(e, OPUS_SET_MAX_BANDWIDTH(s.maxBandwidth));
    r |= opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(s.complexity));
    r |= opus_encoder_ctl(e, OPUS_SET_SIGNAL(s.signal));
    r |= opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(s.inbandFec));
    r |= opus_encoder_ctl(e, OPUS_SET_DTX(s.dtx));
    r |= opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(s.lossPercent));
    r |= opus_encoder_ctl(e, OPUS_SET_LSB_DEPTH(s.lsbDepth));
    r |= opus_encoder_ctl(e, OPUS_SET_EXPERT_FRAME_DURATION(s.frameDuration));
    r |= opus_encoder_ctl(e, OPUS_SET_VBR(s.vbr));
    r |= opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(s.vbrConstraint));
    if (r != OPUS_OK) {
        opus_encoder_destroy(e);
        return nullptr;
    }
    return e;
}

// Wall time of encoding every record's input with a fresh encoder at the
// settings s; ns per 10 ms frame. Negative when the library refused.
double EncodeAgain(const peer_road::OpusHandleSettings& s, const std::vector<peer_road::EncoderRecord>& inputs) {
    double ns = 0;
    long frames10 = 0;
    unsigned char packet[1500];
    for (const peer_road::EncoderRecord& in : inputs) {
        OpusEncoder* e = EncoderLike(s, 1);
        if (e == nullptr) return -1;
        const size_t n = static_cast<size_t>(s.frameSamples);
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t at = 0; at + n <= in.pcm.size(); at += n) {
            if (opus_encode(e, in.pcm.data() + at, static_cast<int>(n), packet, sizeof packet) < 0) {
                opus_encoder_destroy(e);
                return -1;
            }
        }
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        frames10 += static_cast<long>(in.pcm.size() / static_cast<size_t>(s.sampleRate / 100));
        opus_encoder_destroy(e);
    }
    return frames10 > 0 ? ns / static_cast<double>(frames10) : -1;
}

void BM_EncodeSplit(benchmark::State& state) {
    set_external_trace_mask(-1);
    Scene scene;
    if (!MakeScene(static_cast<double>(state.range(0)), scene)) {
        state.SkipWithError("no Opus row in the codec table");
        return;
    }
    std::vector<double> threadUs, oursWall, oursCpu, peerWall, peerCpu, stage[2][2];
    std::vector<peer_road::EncoderRecord> ours, peer;
    const size_t keep = static_cast<size_t>(kRate * (kSeconds + 1.0));
    for (auto _ : state) {
        // The calls, probed.
        qixcall::CallResult r;
        peer_road::EncodeProbe::Start(true, keep);
        const bool ran = qixcall::RunCall(scene.ours, r);
        peer_road::EncodeProbe::Stop();
        ours = Probed(true, peer_road::EncodeProbe::Records());
        peer_road::EncodeProbe::Start(true, keep);
        peer_road::PeerCall call(scene.peer, scene.ours.micA, scene.ours.micB);
        while (call.Step()) {
        }
        peer_road::EncodeProbe::Stop();
        peer = Probed(false, peer_road::EncodeProbe::Records());
        if (!ran || call.Failed() || ours.empty() || peer.empty()) {
            state.SkipWithError(ran ? "the peer road or the probe failed" : r.error.c_str());
            return;
        }
        const double perFrame = 1.0 / (2.0 * 1000.0 * static_cast<double>(call.Times().steps));
        threadUs.push_back((r.encodeUsPerFrameA + r.encodeUsPerFrameB) / 2);
        double w = 0, c = 0;
        for (const peer_road::EncoderRecord& e : ours) w += e.wallNs, c += e.cpuNs;
        oursWall.push_back(w * perFrame);
        oursCpu.push_back(c * perFrame);
        w = c = 0;
        for (const peer_road::EncoderRecord& e : peer) w += e.wallNs, c += e.cpuNs;
        peerWall.push_back(w * perFrame);
        peerCpu.push_back(c * perFrame);

        // Each input at each road's settings, in an order that turns per round.
        const std::vector<peer_road::EncoderRecord>* inputs[2] = {&ours, &peer};
        const peer_road::OpusHandleSettings* settings[2] = {&ours.front().last, &peer.front().last};
        const int round = static_cast<int>(threadUs.size());
        for (int k = 0; k < 4; ++k) {
            const int cell = (k + round) % 4;
            const int in = cell / 2, set = cell % 2;
            const double ns = EncodeAgain(*settings[set], *inputs[in]);
            if (ns < 0) {
                state.SkipWithError("libopus refused the probed settings");
                return;
            }
            stage[in][set].push_back(ns / 1000.0);
        }
    }
    PrintRecords("ours", ours);
    PrintRecords("peer", peer);
    const char* road[2] = {"ours", "peer"};
    for (int in = 0; in < 2; ++in) {
        for (int set = 0; set < 2; ++set)
            state.counters[std::string("stage_") + road[in] + "_at_" + road[set] + "_us"] = Median(stage[in][set]);
    }
    state.counters["ours_thread_us"] = Median(threadUs);
    state.counters["ours_opus_wall_us"] = Median(oursWall);
    state.counters["ours_opus_cpu_us"] = Median(oursCpu);
    state.counters["peer_opus_wall_us"] = Median(peerWall);
    state.counters["peer_opus_cpu_us"] = Median(peerCpu);
    state.counters["ours_beside_opus_us"] = Median(threadUs) - Median(oursCpu);
    state.counters["signal_ratio"] = Ratio(Median(stage[0][1]), Median(stage[1][1]));
    state.counters["settings_ratio"] = Ratio(Median(stage[1][0]), Median(stage[1][1]));
}
BENCHMARK(BM_EncodeSplit)->ArgNames({"loss"})->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(7);

// Where one opus_encode call runs, on the peer's own input and settings:
//   hot:     back to back on one thread (the stage benches above);
//   cold:    the same, with 2 MB of other data read between packets (the
//            caches hold someone else's work when the call begins);
//   hop:     each packet handed to a second thread that sleeps on a
//            semaphore in between, as our encoder thread does, the handing
//            thread working 0.6 ms between packets (a stepped call's step);
//   hop_20ms: the same with 20 ms between packets (a real-time call);
//   pair:    A's and B's encoders at once on two threads, as our two
//            engines' encoder threads run in a stepped call;
//   watched: the hop, with the handing thread reading the worker's
//            /proc stat file every 20 µs until the packet is done, as the
//            stepped call's wait for its encoder threads does.
// Counters: <condition>_us, the opus_encode wall time per 10 ms frame per
// engine, median of the rounds (conditions interleaved, order turning).
double TimedEncode(OpusEncoder* e, const int16_t* pcm, int n) {
    unsigned char packet[1500];
    const auto t0 = std::chrono::steady_clock::now();
    const int got = opus_encode(e, pcm, n, packet, sizeof packet);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return got < 0 ? -1e12 : ns;
}

double RunCondition(int condition, const peer_road::OpusHandleSettings& s,
                    const std::vector<peer_road::EncoderRecord>& inputs) {
    const int n = s.frameSamples;
    const int per10 = s.sampleRate / 100;
    double ns = 0;
    std::atomic<long> frames10{0};
    std::vector<unsigned char> other(2u << 20, 1);
    unsigned sink = 0;
    auto encodeAll = [&](const peer_road::EncoderRecord& in, double& total) {
        OpusEncoder* e = EncoderLike(s, 1);
        if (e == nullptr) return false;
        for (size_t at = 0; at + static_cast<size_t>(n) <= in.pcm.size(); at += static_cast<size_t>(n)) {
            if (condition == 1) {
                for (size_t i = 0; i < other.size(); i += 64) sink += other[i];
            }
            total += TimedEncode(e, in.pcm.data() + at, n);
            frames10 += n / per10;
        }
        opus_encoder_destroy(e);
        return true;
    };
    if (condition == 0 || condition == 1) {
        for (const peer_road::EncoderRecord& in : inputs)
            if (!encodeAll(in, ns)) return -1;
    } else if (condition == 2 || condition == 4 || condition == 5) {
        // The hand-over: post, the worker encodes one packet, posts back.
        for (const peer_road::EncoderRecord& in : inputs) {
            OpusEncoder* e = EncoderLike(s, 1);
            if (e == nullptr) return -1;
            sem_t go, done;
            sem_init(&go, 0, 0);
            sem_init(&done, 0, 0);
            size_t at = 0;
            bool stop = false;
            std::atomic<long> tid{0};
            std::atomic<bool> busy{false};
            std::thread worker([&] {
                tid.store(static_cast<long>(syscall(SYS_gettid)));
                for (;;) {
                    while (sem_wait(&go) != 0) {
                    }
                    if (stop) return;
                    ns += TimedEncode(e, in.pcm.data() + at, n);
                    busy.store(false);
                    sem_post(&done);
                }
            });
            // 20 ms apart, the first second of each input is enough.
            const size_t end = condition == 5 ? std::min(in.pcm.size(), static_cast<size_t>(s.sampleRate)) : in.pcm.size();
            for (; at + static_cast<size_t>(n) <= end; at += static_cast<size_t>(n)) {
                frames10 += n / per10;
                busy.store(true);
                sem_post(&go);
                if (condition == 4) {
                    while (tid.load() == 0) {
                    }
                    const std::string stat = "/proc/self/task/" + std::to_string(tid.load()) + "/stat";
                    while (busy.load()) {
                        std::ifstream f(stat);
                        std::string line;
                        std::getline(f, line);
                        sink += static_cast<unsigned>(line.size());
                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                    }
                }
                while (sem_wait(&done) != 0) {
                }
                // The stepping thread's own work between packets: a stepped
                // call's step (0.6 ms), or a real-time call's packet (20 ms),
                // while the worker's core has nothing to do.
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::microseconds(condition == 5 ? 20000 : 600);
                while (std::chrono::steady_clock::now() < until) {
                    for (size_t i = 0; i < other.size(); i += 64) sink += other[i];
                }
            }
            stop = true;
            sem_post(&go);
            worker.join();
            sem_destroy(&go);
            sem_destroy(&done);
            opus_encoder_destroy(e);
        }
    } else {
        std::vector<double> each(inputs.size(), 0.0);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        bool ok = true;
        for (size_t k = 0; k < inputs.size(); ++k) {
            threads.emplace_back([&, k] {
                ready.fetch_add(1);
                while (ready.load() < static_cast<int>(inputs.size())) {
                }
                if (!encodeAll(inputs[k], each[k])) ok = false;
            });
        }
        for (std::thread& t : threads) t.join();
        if (!ok) return -1;
        for (double v : each) ns += v;
    }
    benchmark::DoNotOptimize(sink);
    return ns < 0 || frames10.load() == 0 ? -1 : ns / static_cast<double>(frames10.load());
}

void BM_EncodeConditions(benchmark::State& state) {
    set_external_trace_mask(-1);
    Scene scene;
    if (!MakeScene(0, scene)) {
        state.SkipWithError("no Opus row in the codec table");
        return;
    }
    peer_road::EncodeProbe::Start(true, static_cast<size_t>(kRate * (kSeconds + 1.0)));
    peer_road::PeerCall call(scene.peer, scene.ours.micA, scene.ours.micB);
    while (call.Step()) {
    }
    peer_road::EncodeProbe::Stop();
    const std::vector<peer_road::EncoderRecord> peer = Probed(false, peer_road::EncodeProbe::Records());
    if (call.Failed() || peer.size() != 2) {
        state.SkipWithError("the peer road or the probe failed");
        return;
    }
    const char* names[6] = {"hot", "cold", "hop", "pair", "watched", "hop_20ms"};
    std::vector<double> us[6];
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 6; ++k) {
            const int c = (k + round) % 6;
            const double ns = RunCondition(c, peer.front().last, peer);
            if (ns < 0) {
                state.SkipWithError("libopus refused the probed settings");
                return;
            }
            us[c].push_back(ns / 1000.0);
        }
        ++round;
    }
    for (int c = 0; c < 6; ++c) state.counters[std::string(names[c]) + "_us"] = Median(us[c]);
}
BENCHMARK(BM_EncodeConditions)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
