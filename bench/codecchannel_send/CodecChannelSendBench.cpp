// CPU per 10 ms frame of the send road's encoding pass (frame assembly,
// level measurement, taps, Opus encode, RTP stamping, one transport) for one
// 48 kHz mono Opus stream, beside libopus encoding the same audio alone with
// the channel's encoder settings. The counter time_ratio is ours / libopus
// time per 10 ms: above 1 is the cost of everything around the encoder;
// settings_match is 1 when both encoders reported the same settings.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "EncodeProbe.h"

#include "codecchannel/QixAeRecordChannel.h"
#include "foundation/QixAeMediaBlock.h"
#include "moru/MrTime.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;  // 10 ms
constexpr int kBlocks = 1000;

std::vector<int16_t> Tone() {
    std::vector<int16_t> pcm(static_cast<size_t>(kBlock) * kBlocks);
    for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(i) / kRate));
    }
    return pcm;
}

struct NullTransport : IQixAeTransport {
    int SendRtpPacket(int, QIX_RtpMediaData* p) override {
        bytes += p->dwPayloadLen;
        return 0;
    }
    uint64_t bytes = 0;
};

// libopus alone, set up as the channel sets its encoder (60 kbit/s VBR,
// complexity 5, VoIP, in-band FEC, super-wide band): ns per 10 ms.
double PeerNsPer10Ms(const std::vector<int16_t>& pcm, int frames20) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(60000));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
    opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_SUPERWIDEBAND));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    std::vector<uint8_t> out(1500);
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames20; ++f) {
        const size_t off = (static_cast<size_t>(f) * 960) % (pcm.size() - 960);
        benchmark::DoNotOptimize(opus_encode(enc, pcm.data() + off, 960, out.data(), 1500));
    }
    const auto t1 = std::chrono::steady_clock::now();
    opus_encoder_destroy(enc);
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / (2.0 * frames20);
}

void BM_OpusEncodeAlone(benchmark::State& state) {
    const std::vector<int16_t> pcm = Tone();
    for (auto _ : state) benchmark::DoNotOptimize(PeerNsPer10Ms(pcm, 50));
    state.SetItemsProcessed(state.iterations() * 100);  // 10 ms frames
}
BENCHMARK(BM_OpusEncodeAlone)->Unit(benchmark::kMillisecond);

void BM_SendRoadPer10Ms(benchmark::State& state) {
    const std::vector<int16_t> pcm = Tone();
    mr_set_mock_wall_time(1700000000, 0);
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "bench");
    NullTransport transport;
    ch.AddTransport(&transport);
    ch.Start();
    size_t i = 0;
    uint64_t frames = 0;
    peer_road::EncodeProbe::Start(false);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A fresh pooled block per 10 ms, as the channel layer hands them.
        CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
        b->GetFormat() = MakeQixWaveFormat(kRate, 1, 16);
        b->Append(pcm.data() + i * kBlock, kBlock * 2);
        ch.BufferAndEncode(b);
        b->ReleaseReference();
        i = (i + 1) % kBlocks;
        ++frames;
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double ours = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(frames);
    const double peer = PeerNsPer10Ms(pcm, 200);
    peer_road::EncodeProbe::Stop();
    // 1 when the channel's encoder and libopus alone ran at the same
    // settings, as their handles report them (like for like).
    const std::vector<peer_road::EncoderRecord> probed = peer_road::EncodeProbe::Records();
    bool same = probed.size() == 2;
    for (const peer_road::EncoderRecord& r : probed) same = same && r.requestChanges == 0 && r.last.SameRequest(probed[0].last);
    state.counters["settings_match"] = same ? 1 : 0;
    state.counters["ours_ns_per_10ms"] = ours;
    state.counters["opus_alone_ns_per_10ms"] = peer;
    // ours / peer time per 10 ms frame: above 1 is our overhead.
    state.counters["time_ratio"] = peer > 0 ? ours / peer : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    ch.Stop();
    mr_clear_mock_wall_time();
}
BENCHMARK(BM_SendRoadPer10Ms);

}  // namespace
BENCHMARK_MAIN();
