// Per-packet costs of the QoE monitor's flow set over a full 3 s window
// (about 150 packets of 20 ms) and of the RTP arrival recorder.
#include <benchmark/benchmark.h>

#include "diagnostics/dump/RtpPacketInfoCollector.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/metrics/AudioMetricsBlocks.h"
#include "diagnostics/qoe/QoEM_Measure.h"
#include "moru/MrTime.h"
#include "moru/MrTrace.h"

namespace {

// In-order packets: each one is placed at the window's head and one packet
// ages out, so the window stays at about 150.
void BM_QoESnoopInOrder(benchmark::State& state) {
    set_mock_time(1000000000ull);
    QoEM::QoEM_Measure m;
    unsigned char payload[64] = {};
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (int i = 0; i < 200; ++i, ++seq, ts += 960) {
        m.SnoopFlowMedia(1, 111, seq, ts, 7, 72, 60, payload, QoEM::QoEM_CODE_MEASURED, 0, false, 0);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            m.SnoopFlowMedia(1, 111, seq, ts, 7, 72, 60, payload, QoEM::QoEM_CODE_MEASURED, 0, false, 0));
        ++seq;
        ts += 960;
    }
    clear_mock_time();
}
BENCHMARK(BM_QoESnoopInOrder);

// A late packet that belongs near the oldest end walks the whole window.
void BM_QoESnoopLateWorstCase(benchmark::State& state) {
    set_mock_time(1000000000ull);
    QoEM::QoEM_Measure m;
    unsigned char payload[64] = {};
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (int i = 0; i < 200; ++i, seq += 2, ts += 1920) {
        m.SnoopFlowMedia(1, 111, seq, ts, 7, 72, 60, payload, QoEM::QoEM_CODE_MEASURED, 0, false, 0);
    }
    for (auto _ : state) {
        // Fill one hole close to the oldest packet, then move the head on.
        const uint16_t late = static_cast<uint16_t>(seq - 2 * 70 + 1);
        benchmark::DoNotOptimize(m.SnoopFlowMedia(1, 111, late, ts - 70 * 1920, 7, 72, 60, payload,
                                                  QoEM::QoEM_CODE_MEASURED, 0, false, 0));
        m.SnoopFlowMedia(1, 111, seq, ts, 7, 72, 60, payload, QoEM::QoEM_CODE_MEASURED, 0, false, 0);
        seq += 2;
        ts += 1920;
    }
    clear_mock_time();
}
BENCHMARK(BM_QoESnoopLateWorstCase);

// The emissions build their Base64 text at every mask; the line itself is
// kept out of the measurement (mask 1).
void BM_RtpRecorderRegularPacket(benchmark::State& state) {
    const int mask = get_external_trace_mask();
    set_external_trace_mask(1);
    {
        CRtpPacketInfoCollector r;
        r.Init(0, 1, 0);
        tagQixAECodecInst codec;
        codec.plfreq = 48000;
        codec.pacsize = 960;
        QIX_RtpMediaData p{};
        p.byPayloadType = 101;
        p.dwPayloadLen = 120;
        p.dwSSRC = 5;
        uint32_t now = 0;
        for (auto _ : state) {
            r.CollectRtpPacket(&p, now, &codec);
            ++p.wSequence;
            p.dwTimestamp += 960;
            now += 20;
        }
    }  // the final emission, too, stays below the mask
    set_external_trace_mask(mask);
}
BENCHMARK(BM_RtpRecorderRegularPacket);

void BM_MetricsHistogramAdd(benchmark::State& state) {
    audio_metrics::CAudioMetricsHistogram h;
    float v = 0.0f;
    for (auto _ : state) {
        h.Add(v);
        v = v > 62.0f ? 0.0f : v + 0.7f;
    }
    benchmark::DoNotOptimize(h.Count());
}
BENCHMARK(BM_MetricsHistogramAdd);

}  // namespace

// The metrics store's per-frame intake: every record of one 10 ms capture
// frame (the send-side records of a 20 ms packet every other frame), and of
// one playback frame. Absolute costs; no peer to compare with.
void BM_MetricsStoreCaptureFrame(benchmark::State& state) {
    CAudioMetrics m(48000);
    UlmarinAEAECMetricsOnline aec;
    aec.near_power = 0.01f;
    aec.out_power = 1e-3f;
    aec.speech_probability = 0.9f;
    UlmarinAECaptureAGCMetricsOnline agc{};
    UlmarinAEBeforeCaptureDagcMetricsOnline dagc{};
    UlmarinAECaptureNodeMetricsOnline node{};
    UlmarinAEBNRMetricsOnline bnr{};
    UlmarinAEBNRPerMinMetricsOnline bnrMin{};
    UlmarinAEBeforeEncodeMetricsOnline enc{};
    UlmarinAEAfterEncodeMetricsOnline after{};
    int i = 0;
    for (auto _ : state) {
        aec.echo_delay = static_cast<uint32_t>(i / 50);
        m.SetAudioAecOnlineMetrics(&aec);
        m.SetAudioAecOnlinePerMinMetrics(&aec);
        m.SetAudioCaptureAgcOnlineMetrics(&agc);
        m.SetAudioBeforeCaptureDagcOnlinePerMinMetrics(&dagc);
        node.start = node.end = audio_metrics::SteadyTime(std::chrono::milliseconds(10 * i));
        m.SetAudioCaptureNodeOnlinePerMinMetrics(&node);
        if ((i & 1) == 0) {
            m.SetAudioBnrOnlineMetrics(&bnr);
            m.SetAudioBnrOnlinePerMinMetrics(&bnrMin);
            m.SetAudioBeforeEncodeOnlinePerMinMetrics(&enc);
            m.SetAudioAfterEncodeOnlinePerMinMetrics(&after);
        }
        ++i;
    }
}
BENCHMARK(BM_MetricsStoreCaptureFrame);

void BM_MetricsStorePlaybackFrame(benchmark::State& state) {
    CAudioMetrics m(48000);
    UlmarinAEPlaybackAGCMetricsOnline play;
    play.output_power = 0.01f;
    play.speech_probability = 0.9f;
    int i = 0;
    for (auto _ : state) {
        m.SetAudioPlaybackAgcOnlineMetrics(&play);
        m.SetAudioPlaybackAgcOnlinePerMinMetrics(&play);
        m.SetMetricsInfofromAudioPlaybackProcessing(2.0f, 3.0f);
        m.SetMetricsInfofromPlaybackBufferInfo(5, 40, 10.0f);
        m.SetMetricsInfofromplaybackOnNeedDataHistogramBitmask(
            audio_metrics::SteadyTime(std::chrono::milliseconds(10 * i)), 10.0f);
        ++i;
    }
}
BENCHMARK(BM_MetricsStorePlaybackFrame);

BENCHMARK_MAIN();
