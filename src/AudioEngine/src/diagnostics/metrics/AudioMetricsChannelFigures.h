#pragma once
// Figures the quality records take from the channels' per-second reports:
// the send channel's encoder-buffer value, statuses, flag byte, maxima and
// ratio sums, the playback channel's sums and maxima, and the SPC pair.
//
// Threads:
//  1. OnSendChannel: the send channel's thread; OnPlaybackChannel: the
//     playback channel's thread (once a second each). No lock, no allocation.
//  2. Everything else: status threads. Values are relaxed atomics: a reader
//     may see a report half applied, never a torn value.
//
// Ownership: reports stay the caller's.
//
//   audio_metrics::CAudioMetricsChannelFigures ch;
//   ch.OnSendChannel(&report);
//   _tagQIXAEAudioTXMQEDataMetrics tx; ch.FillSendHead(tx);
#include <cstdint>

#include "diagnostics/metrics/AudioMetricsQualityRecords.h"
#include "diagnostics/metrics/AudioMetricsShared.h"

namespace audio_metrics {

class CAudioMetricsChannelFigures {
public:
    void OnSendChannel(const QixAEChannelMetricsInfo* r);
    void OnPlaybackChannel(const QixAEChannelMetricsInfo* r);
    void SetEncoderBuffer(unsigned value) { m_encoderBuffer.Set(value); }
    // The encoder-buffer value, the flag byte and the three maxima become 0.
    void ResetEncoderBuffer();
    // apply: (a, b), or (-1, -1) when a is -1; nothing when !apply.
    void SetSpc(int a, int b, bool apply);

    // Offsets 0..47 of the send-side record.
    void FillSendHead(_tagQIXAEAudioTXMQEDataMetrics& tx) const;
    // Offsets 48..56 (56 only while the kept noise-removal status is 0, else 0).
    void FillSendRatios(_tagQIXAEAudioTXMQEDataMetrics& tx) const;
    void FillSpc(_tagQIXAEAudioTXMQEDataMetrics& tx) const;
    // Offsets 74..95 of the receive-side record; then the next playback
    // report restarts the playback figures instead of adding to them.
    void FillReceive(_tagQIXAEAudioRXMQEDataMetrics& rx);

    // Returns the kept noise-removal status and replaces it with the latest.
    int TakeNoiseRemovalStatus();
    int TalkerModeStatus() const { return m_talkerMode.Get(); }
    void SetTalkerModeStatus(int v) { m_talkerMode.Set(v); }
    // Whole-call figures of the playback reports (u32 at 136 largest, 140 summed).
    uint32_t PlaybackChannelPeak() const { return m_playChannelPeak.Get(); }
    uint32_t PlaybackChannelSum() const { return m_playChannelSum.Get(); }
    uint8_t SendFlags() const { return m_sendFlags.Get(); }
    double SendPeak(int i) const { return m_sendPeaks[i % 3].Get(); }

private:
    MetricsField<uint64_t> m_encoderBuffer;
    MetricsField<uint64_t> m_sendValue;
    MetricsField<int32_t> m_keptStatus{-1};
    MetricsField<int32_t> m_latestStatus{-1};
    MetricsField<int32_t> m_talkerMode{-1};
    MetricsField<uint8_t> m_sendFlags;
    MetricsField<double> m_sendPeaks[3];
    MetricsField<uint64_t> m_sendPairs[6];
    MetricsField<bool> m_playRestart{true};
    MetricsField<uint64_t> m_playCounts[4];
    MetricsField<uint64_t> m_playDenominator;
    MetricsField<uint64_t> m_playNumerator;
    MetricsField<uint32_t> m_playSums[2];
    MetricsField<uint64_t> m_playPeak;
    MetricsField<uint32_t> m_playChannelPeak;
    MetricsField<uint32_t> m_playChannelSum;
    MetricsField<int32_t> m_spc[2]{MetricsField<int32_t>(-1), MetricsField<int32_t>(-1)};
};

}  // namespace audio_metrics
