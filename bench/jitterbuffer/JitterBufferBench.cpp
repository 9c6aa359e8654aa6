// The same arrival traces through our jitter buffer and through speexdsp's:
// mean play-out delay, late-loss rate and CPU per packet, side by side.
#include <benchmark/benchmark.h>
#include <speex/speex_jitter.h>

#include <algorithm>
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

struct Result {
    double meanDelayMs = 0;
    double lateLossPct = 0;
    double speedChangedPct = 0;
};

Result RunOurs(const std::vector<Arrival>& trace) {
    CMrTimerService::SetManualMode(true);
    const uint64_t base = 5000000;  // ms
    CAudioJitterBuffer jb;
    std::vector<uint32_t> arrival(kPackets, 0);
    std::vector<uint8_t> payload(60, 0x5A);
    size_t next = 0;
    uint64_t played = 0, delaySum = 0, framesAtSpeed = 0;
    double heldMs = 0.0;
    const uint32_t end = trace.back().atMs + 3000;
    set_mock_time(base * 1000);
    jb.Start();  // the 200 ms statistics tick feeds the burst and delay rules
    for (uint32_t t = 0; t <= end; t += 5) {
        set_mock_time((base + t) * 1000);
        CMrTimerService::FireDue();
        while (next < trace.size() && trace[next].atMs <= t) {
            QIX_RtpMediaData d{};
            d.wSequence = trace[next].seq;
            d.dwTimestamp = 960u * trace[next].seq;
            d.byPayloadType = 101;
            d.pPayload = payload.data();
            d.dwPayloadLen = static_cast<uint32_t>(payload.size());
            d.dwSSRC = 1;
            d.dwAudioCsi = 1;
            jb.InputPacket(&d, nullptr);
            arrival[trace[next].seq] = t;
            ++next;
        }
        if (t % 20 == 0) {
            // The playback channel's decode road: ask for the play speed with
            // the audio it still holds, take a frame, and let the speed changer
            // turn its 20 ms into 20 / speed ms; the device takes 20 ms a pull.
            while (heldMs < 20.0) {
                float speed = 1.0f;
                QIXAE_AJB_GET_FRAME_TYPE type = QIXAE_AJB_FRAME_NORMAL;
                jb.GetPlaySpeed(true, static_cast<int>(heldMs), speed, type);
                audio_jitter_buffer::CQixAERTPSample* s = jb.GetOutputPacket(type);
                if (s) {
                    ++played;
                    delaySum += static_cast<uint64_t>(t + heldMs - arrival[s->GetRTPSequence()]);
                    audio_jitter_buffer::CQixAERTPSample::Release(s);
                } else if (type == QIXAE_AJB_FRAME_NODATA) {
                    // re-buffering: silence, no speed change
                    speed = 1.0f;
                }
                heldMs += 20.0 / (speed > 0.0f ? speed : 1.0f);
                framesAtSpeed += speed != 1.0f;
            }
            heldMs -= 20.0;
        }
    }
    jb.Stop();
    clear_mock_time();
    Result r;
    r.speedChangedPct = 100.0 * framesAtSpeed / std::max<uint64_t>(1, played);
    r.meanDelayMs = played ? double(delaySum) / played : 0;
    r.lateLossPct = 100.0 * (1.0 - double(played) / trace.size());
    return r;
}

Result RunSpeex(const std::vector<Arrival>& trace) {
    JitterBuffer* jb = jitter_buffer_init(20);
    std::vector<uint32_t> arrival(kPackets, 0);
    char payload[60] = {0};
    char out[512];
    size_t next = 0;
    uint64_t played = 0, delaySum = 0;
    const uint32_t end = trace.back().atMs + 3000;
    for (uint32_t t = 0; t <= end; t += 5) {
        while (next < trace.size() && trace[next].atMs <= t) {
            JitterBufferPacket p{};
            p.data = payload;
            p.len = sizeof payload;
            p.timestamp = 20u * trace[next].seq;
            p.span = 20;
            p.sequence = trace[next].seq;
            jitter_buffer_put(jb, &p);
            arrival[trace[next].seq] = t;
            ++next;
        }
        if (t % 20 == 0) {
            JitterBufferPacket p{};
            p.data = out;
            p.len = sizeof out;
            spx_int32_t offset = 0;
            if (jitter_buffer_get(jb, &p, 20, &offset) == JITTER_BUFFER_OK) {
                ++played;
                delaySum += t - arrival[p.sequence];
            }
            jitter_buffer_tick(jb);
        }
    }
    jitter_buffer_destroy(jb);
    Result r;
    r.meanDelayMs = played ? double(delaySum) / played : 0;
    r.lateLossPct = 100.0 * (1.0 - double(played) / trace.size());
    return r;
}

template <Result (*Run)(const std::vector<Arrival>&)>
void BM_Trace(benchmark::State& state) {
    const auto trace = MakeTrace(static_cast<int>(state.range(0)));
    Result r;
    for (auto _ : state) {
        r = Run(trace);
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(kTraceNames[state.range(0)]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(trace.size()));
    state.counters["mean_delay_ms"] = r.meanDelayMs;
    state.counters["late_loss_pct"] = r.lateLossPct;
    state.counters["speed_changed_pct"] = r.speedChangedPct;
    state.counters["time_per_packet"] = benchmark::Counter(
        static_cast<double>(trace.size()) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One 20 ms frame of the receive road for `streams` buffers: a packet in,
// a frame out and the play-speed query, as the receive channel does it.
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
BENCHMARK_TEMPLATE(BM_Trace, RunOurs)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Trace, RunSpeex)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    set_external_trace_mask(0);  // errors only: the traces would dominate the timing
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
