// Our jitter buffer beside speexdsp's JitterBuffer on the same one-minute
// arrival traces (steady, |N(0, 30 ms)| jitter, 4 % loss in bursts of 4, a 1 s
// stall every 10 s then catch-up, one 1 s stall).
//
// BM_Trace/<trace> runs both buffers through one driver: a 5 ms stepping
// loop that sets the mock clock, hands in the packets that arrived and every
// 20 ms lets the playback model pull frames (each frame adds 20 / speed ms to
// the audio the device holds; the device takes 20 ms per pull). Both sides
// pay the same driver; each side's adapter calls only its buffer (ours also
// asks for the play speed and runs its 200 ms statistics tick, speexdsp's
// ticks once per pull). Construction and destruction are outside the timed
// part (manual timing of the drive loop alone).
//   ours_ns_per_packet, speex_ns_per_packet: drive-loop time per packet of the trace.
//   time_ratio: ours / speex time per packet; below 1 means ours is faster.
//   *_mean_delay_ms: arrival to the moment the frame reaches the device.
//   *_late_loss_pct: packets that arrived but were never played.
//   ours_speed_changed_pct: frames played at a speed other than 1.
// BM_OursPerFrame/<streams>: one 20 ms receive-road frame (packet in with 2 %
// loss, frame out, play speed) for 1 or 20 buffers built before the loop;
// items are stream-frames, so the time per item is the cost of one stream.
#include <benchmark/benchmark.h>
#include <speex/speex_jitter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "jitterbuffer/AudioJitterBuffer.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"
#include "moru/MrTrace.h"

namespace {

struct Arrival {
    uint32_t atMs;
    uint16_t seq;
};

class Lcg {
public:
    explicit Lcg(uint32_t s) : m_s(s) {}
    double Uniform() { return ((m_s = m_s * 1664525u + 1013904223u) >> 8) / double(1 << 24); }
    double Gauss() {
        double u1 = Uniform() + 1e-9, u2 = Uniform();
        return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307 * u2);
    }

private:
    uint32_t m_s;
};

enum TraceKind { kSteady = 0, kJitter30 = 1, kBurstyLoss = 2, kStallBurst = 3, kOneStall = 4 };
const char* kTraceNames[] = {"steady", "jitter30ms", "burstyLoss", "stallBurst", "oneStall"};

constexpr int kPackets = 3000;  // one minute of 20 ms frames
constexpr uint64_t kBaseMs = 5000000;

std::vector<Arrival> MakeTrace(int kind) {
    Lcg rng(1234 + kind);
    std::vector<Arrival> v;
    for (int i = 0; i < kPackets; ++i) {
        double t = 200.0 + i * 20.0;
        if (kind == kJitter30) t += std::fabs(30.0 * rng.Gauss());
        if (kind == kBurstyLoss && (i % 100) >= 40 && (i % 100) < 44) continue;  // 4 % in bursts
        if (kind == kStallBurst && (i % 500) >= 300 && (i % 500) < 350) t = 200.0 + (i - (i % 500) + 350) * 20.0;
        if (kind == kOneStall && i >= 300 && i < 350) t = 200.0 + 350 * 20.0;  // one 1 s stall only
        v.push_back({static_cast<uint32_t>(t), static_cast<uint16_t>(i)});
    }
    std::stable_sort(v.begin(), v.end(), [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
    return v;
}

// One pulled frame: the sequence played (-1 for none) and the play speed.
struct Pulled {
    int seq;
    float speed;
};

class OursAdapter {
public:
    OursAdapter() : m_payload(60, 0x5A) {
        CMrTimerService::SetManualMode(true);
        set_mock_time(kBaseMs * 1000);
        m_jb.Start();  // the 200 ms statistics tick feeds the burst and delay rules
    }
    ~OursAdapter() { m_jb.Stop(); }
    void Step(uint32_t t) {
        if (t % 200 == 0 && t != 0) m_jb.OnTimer(m_jb.GetStatisticsTimer());
    }
    void Put(uint16_t seq) {
        QIX_RtpMediaData d{};
        d.wSequence = seq;
        d.dwTimestamp = 960u * seq;
        d.byPayloadType = 101;
        d.pPayload = m_payload.data();
        d.dwPayloadLen = static_cast<uint32_t>(m_payload.size());
        d.dwSSRC = 1;
        d.dwAudioCsi = 1;
        m_jb.InputPacket(&d, nullptr);
    }
    Pulled Pull(double heldMs) {
        float speed = 1.0f;
        QIXAE_AJB_GET_FRAME_TYPE type = QIXAE_AJB_FRAME_NORMAL;
        m_jb.GetPlaySpeed(true, static_cast<int>(heldMs), speed, type);
        audio_jitter_buffer::CQixAERTPSample* s = m_jb.GetOutputPacket(type);
        int seq = -1;
        if (s) {
            seq = s->GetRTPSequence();
            audio_jitter_buffer::CQixAERTPSample::Release(s);
        } else if (type == QIXAE_AJB_FRAME_NODATA) {
            speed = 1.0f;  // re-buffering: silence, no speed change
        }
        return {seq, speed > 0.0f ? speed : 1.0f};
    }

private:
    CAudioJitterBuffer m_jb;
    std::vector<uint8_t> m_payload;
};

class SpeexAdapter {
public:
    SpeexAdapter() : m_jb(jitter_buffer_init(20)) {}
    ~SpeexAdapter() { jitter_buffer_destroy(m_jb); }
    SpeexAdapter(const SpeexAdapter&) = delete;
    SpeexAdapter& operator=(const SpeexAdapter&) = delete;
    void Step(uint32_t) {}
    void Put(uint16_t seq) {
        JitterBufferPacket p{};
        p.data = m_payload;
        p.len = sizeof m_payload;
        p.timestamp = 20u * seq;
        p.span = 20;
        p.sequence = seq;
        jitter_buffer_put(m_jb, &p);
    }
    Pulled Pull(double) {
        JitterBufferPacket p{};
        p.data = m_out;
        p.len = sizeof m_out;
        spx_int32_t offset = 0;
        int seq = -1;
        if (jitter_buffer_get(m_jb, &p, 20, &offset) == JITTER_BUFFER_OK) seq = static_cast<int>(p.sequence);
        jitter_buffer_tick(m_jb);
        return {seq, 1.0f};
    }

private:
    JitterBuffer* m_jb;
    char m_payload[60] = {0};
    char m_out[512];
};

struct Result {
    double seconds = 0;  // drive loop only
    double meanDelayMs = 0;
    double lateLossPct = 0;
    double speedChangedPct = 0;
};

// The driver both buffers share; only the adapter differs.
template <class Adapter>
Result Drive(Adapter& buffer, const std::vector<Arrival>& trace, std::vector<uint32_t>& arrival) {
    size_t next = 0;
    uint64_t played = 0, delaySum = 0, framesAtSpeed = 0;
    double heldMs = 0.0;
    const uint32_t end = trace.back().atMs + 3000;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t t = 0; t <= end; t += 5) {
        set_mock_time((kBaseMs + t) * 1000);
        buffer.Step(t);
        while (next < trace.size() && trace[next].atMs <= t) {
            buffer.Put(trace[next].seq);
            arrival[trace[next].seq] = t;
            ++next;
        }
        if (t % 20 != 0) continue;
        while (heldMs < 20.0) {
            const Pulled f = buffer.Pull(heldMs);
            if (f.seq >= 0) {
                ++played;
                delaySum += static_cast<uint64_t>(t + heldMs - arrival[static_cast<size_t>(f.seq)]);
            }
            heldMs += 20.0 / f.speed;
            framesAtSpeed += f.speed != 1.0f;
        }
        heldMs -= 20.0;
    }
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.meanDelayMs = played ? double(delaySum) / played : 0;
    r.lateLossPct = 100.0 * (1.0 - double(played) / trace.size());
    r.speedChangedPct = 100.0 * framesAtSpeed / std::max<uint64_t>(1, played);
    return r;
}

template <class Adapter>
Result RunOnce(const std::vector<Arrival>& trace) {
    std::vector<uint32_t> arrival(kPackets, 0);
    auto buffer = std::make_unique<Adapter>();  // built before the timed loop
    Result r = Drive(*buffer, trace, arrival);
    buffer.reset();
    return r;
}

void BM_Trace(benchmark::State& state) {
    const auto trace = MakeTrace(static_cast<int>(state.range(0)));
    Result ours, speex;
    double oursSeconds = 0, speexSeconds = 0;
    for (auto _ : state) {
        ours = RunOnce<OursAdapter>(trace);
        speex = RunOnce<SpeexAdapter>(trace);
        oursSeconds += ours.seconds;
        speexSeconds += speex.seconds;
        state.SetIterationTime(ours.seconds + speex.seconds);
        benchmark::DoNotOptimize(ours);
        benchmark::DoNotOptimize(speex);
    }
    clear_mock_time();
    const double packets = static_cast<double>(trace.size()) * static_cast<double>(state.iterations());
    state.SetLabel(kTraceNames[state.range(0)]);
    state.counters["ours_ns_per_packet"] = oursSeconds * 1e9 / packets;
    state.counters["speex_ns_per_packet"] = speexSeconds * 1e9 / packets;
    state.counters["time_ratio"] = speexSeconds > 0 ? oursSeconds / speexSeconds : 0.0;
    state.counters["ours_mean_delay_ms"] = ours.meanDelayMs;
    state.counters["speex_mean_delay_ms"] = speex.meanDelayMs;
    state.counters["ours_late_loss_pct"] = ours.lateLossPct;
    state.counters["speex_late_loss_pct"] = speex.lateLossPct;
    state.counters["ours_speed_changed_pct"] = ours.speedChangedPct;
}

void BM_OursPerFrame(benchmark::State& state) {
    CMrTimerService::SetManualMode(true);
    const int streams = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<CAudioJitterBuffer>> jbs;
    for (int i = 0; i < streams; ++i) jbs.emplace_back(new CAudioJitterBuffer());
    std::vector<uint8_t> payload(60, 0x5A);
    Lcg rng(5);
    uint64_t nowMs = 9000000;
    uint32_t frame = 0;
    for (auto _ : state) {
        nowMs += 20;
        set_mock_time(nowMs * 1000);
        for (int i = 0; i < streams; ++i) {
            QIX_RtpMediaData d{};
            d.wSequence = static_cast<uint16_t>(frame);
            d.dwTimestamp = 960u * frame;
            d.byPayloadType = 101;
            d.pPayload = payload.data();
            d.dwPayloadLen = static_cast<uint32_t>(payload.size());
            d.dwSSRC = static_cast<uint32_t>(i + 1);
            d.dwAudioCsi = static_cast<uint32_t>(i + 1);
            if (rng.Uniform() > 0.02) jbs[i]->InputPacket(&d, nullptr);  // 2 % loss
            QIXAE_AJB_GET_FRAME_TYPE type;
            audio_jitter_buffer::CQixAERTPSample::Release(jbs[i]->GetOutputPacket(type));
            float speed;
            jbs[i]->GetPlaySpeed(true, 0, speed, type);
            benchmark::DoNotOptimize(speed);
        }
        ++frame;
    }
    clear_mock_time();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * streams);
}

}  // namespace

BENCHMARK(BM_OursPerFrame)->Arg(1)->Arg(20);
BENCHMARK(BM_Trace)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    set_external_trace_mask(0);  // errors only: the traces would dominate the timing
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
