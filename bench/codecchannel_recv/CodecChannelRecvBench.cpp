// CPU per 10 ms frame of the receive road (packet input, jitter buffer,
// Opus decode, time scaling, frame delivery) for one 48 kHz mono Opus stream,
// beside libopus decoding the same packets alone. The counter time_ratio is
// ours / libopus time per 10 ms (below 1 is faster); the road contains the
// decode, so the ratio is the road's overhead factor: about 1.4 to 1.6 on the
// development machine.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "channel/AudioFrame.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"
#include "moru/MrTrace.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame20 = 960;
constexpr int kPackets = 500;  // 10 s of 20 ms packets, reused in a loop

std::vector<std::vector<uint8_t>> MakePackets() {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    std::vector<std::vector<uint8_t>> out;
    std::vector<int16_t> pcm(kFrame20);
    double phase = 0;
    for (int p = 0; p < kPackets; ++p) {
        for (int i = 0; i < kFrame20; ++i) {
            pcm[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(phase));
            phase += 2 * 3.14159265358979 * 500 / kRate;
        }
        std::vector<uint8_t> b(400);
        const int n = opus_encode(enc, pcm.data(), kFrame20, b.data(), 400);
        b.resize(static_cast<size_t>(n));
        out.push_back(b);
    }
    opus_encoder_destroy(enc);
    return out;
}

// libopus alone: one decode per 20 ms, so half a decode per 10 ms frame.
double PeerNsPer10Ms(const std::vector<std::vector<uint8_t>>& packets, int frames) {
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
    std::vector<int16_t> pcm(kFrame20);
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f += 2) {
        const std::vector<uint8_t>& p = packets[static_cast<size_t>((f / 2) % kPackets)];
        benchmark::DoNotOptimize(opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), kFrame20, 0));
    }
    const auto t1 = std::chrono::steady_clock::now();
    opus_decoder_destroy(dec);
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / frames;
}

void BM_ReceiveRoadOpus48k(benchmark::State& state) {
    const std::vector<std::vector<uint8_t>> packets = MakePackets();
    set_external_trace_mask(0);  // errors only: the traces would dominate the timing
    CMrTimerService::SetManualMode(true);
    set_mock_time(1000000ull * 1000);
    CQixAePlaybackChannel rx(0, MakeQixWaveFormat(kRate, 1, 16), true, 1);
    rx.Start();
    ulmarin::AudioFrame frame;
    uint16_t seq = 0;
    uint32_t ts = 0;
    int frames = 0;
    auto step = [&]() {
        if (frames % 2 == 0) {
            const std::vector<uint8_t>& p = packets[static_cast<size_t>(seq % kPackets)];
            QIX_RtpMediaData r{};
            r.byPayloadType = 101;
            r.wSequence = seq++;
            r.dwTimestamp = ts;
            ts += kFrame20;
            r.dwSSRC = 1;
            r.pPayload = const_cast<uint8_t*>(p.data());
            r.dwPayloadLen = static_cast<uint32_t>(p.size());
            rx.InputRtpData(&r, nullptr);
        }
        rx.PrepareRawData(2 * 480);
        rx.GetRawData(&frame, 480);
        advance_mock_time(10000);
        ++frames;
    };
    for (int i = 0; i < 200; ++i) step();  // the buffer settles
    frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) step();
    const auto t1 = std::chrono::steady_clock::now();
    const double ours = std::chrono::duration<double, std::nano>(t1 - t0).count() / (frames > 0 ? frames : 1);
    const double peer = PeerNsPer10Ms(packets, frames > 1 ? frames : 2);
    state.counters["ns_per_10ms"] = ours;
    state.counters["libopus_ns_per_10ms"] = peer;
    state.counters["time_ratio"] = peer > 0 ? ours / peer : 0;
    clear_mock_time();
}
BENCHMARK(BM_ReceiveRoadOpus48k)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
