#pragma once
// Capture-side online figures of the metrics store: 20-frame windows of the
// echo-canceller and capture-AGC records, the peak window of each 200-frame
// (2 s) period, and the sample of ten one-byte codes that each period adds to
// the send-side sample arrays (taken at the next noise-removal record).
//
// Threads:
//  1. OnAec and OnCaptureAgc: the capture I/O thread, once per 10 ms frame,
//     AEC first. OnBnr: the send channel's thread, once per 20 ms. All three
//     allocate nothing, take no lock and trace nothing.
//  2. Drain, the maxima and the counters: any thread (status queries).
//  3. RestartMinute: the send-side reader; the capture thread restarts the
//     per-minute figures at its next frame.
//
// Ownership: the records stay the caller's; nothing is kept past the call.
//
//   audio_metrics::CAudioMetricsCaptureOnline cap;
//   cap.OnAec(aecRecord);           // capture thread, per frame
//   cap.OnCaptureAgc(agcRecord);    // capture thread, per frame
//   cap.OnBnr(bnrRecord);           // send thread, per 20 ms
//   uint8_t arrays[10][32]; uint8_t nr; uint32_t n = cap.Drain(arrays, &nr);
#include "diagnostics/metrics/AudioMetricsBlocks.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "diagnostics/metrics/AudioMetricsShared.h"

namespace audio_metrics {

// Order of the ten send-side sample arrays.
enum SendSampleArray : int {
    kSendAecNear = 0,       // AEC word 0 peak mean
    kSendAecLinear = 1,     // word 1
    kSendAecOut = 2,        // word 6
    kSendAecFar = 3,        // word 7
    kSendFlags = 4,         // flag byte
    kSendPacked = 5,        // packed byte
    kSendAgcPeak = 6,       // capture-AGC peak mean
    kSendAgcFlagged = 7,    // flagged capture-AGC mean
    kSendSpare = 8,         // spare level (always 255)
    kSendBnrPeak = 9,       // noise-removal word 0 peak mean
    kSendArrayCount = 10,
};

class CAudioMetricsCaptureOnline {
public:
    static constexpr int kPeriodFrames = 200;

    // False when the window index is out of range (nothing done).
    bool OnAec(const UlmarinAEAECMetricsOnline& r);
    bool OnCaptureAgc(const UlmarinAECaptureAGCMetricsOnline& r);
    // Noise-removal record; appends the pending sample, if any.
    void OnBnr(const UlmarinAEBNRMetricsOnline& r);

    // Send-side reader: copies the held samples (kSendArrayCount arrays of 32)
    // and the noise-removal byte of the latest sample; empties the arrays.
    uint32_t Drain(uint8_t (*arrays)[32], uint8_t* bnrByte);
    uint32_t Held() const { return m_samples.Held(); }

    // Largest 20-frame mean of AEC word 0: since the last RestartMinute / in the call (-1 = none).
    // Per-minute figures read as restarted while a restart is pending.
    double MinuteMaxNear() const { return m_minuteRestart.Pending() ? -1.0 : m_minuteMaxNear.Get(); }
    double CallMaxNear() const { return m_callMaxNear.Get(); }
    // Whole-call counts of capture-AGC bytes 24 and 25; per-minute ones of 26 and 27.
    uint32_t CallCount24() const { return m_count24.Get(); }
    uint16_t CallCount25() const { return m_count25.Get(); }
    uint32_t MinuteCount26() const { return m_minuteRestart.Pending() ? 0 : m_count26.Get(); }
    uint32_t MinuteCount27() const { return m_minuteRestart.Pending() ? 0 : m_count27.Get(); }
    void RestartMinute() { m_minuteRestart.Raise(); }

    // Raised at every publication (the multi-channel figures restart then).
    CMetricsRestartFlag& PublicationFlag() { return m_publishedFlag; }

private:
    void Publish();
    void AppendSample();
    uint8_t PackedByte() const;
    uint8_t FlagByte() const;

    // Capture thread only.
    int m_index = 0;
    int m_frame = 0;
    CAudioMetricsRing m_aecLevel[4];  // words 0, 1, 6, 7
    CAudioMetricsRing m_aecFlag[4];   // bytes 32, 33, 44, 45
    CAudioMetricsRing m_agcLevel;
    bool m_speechAtIndex = false;
    bool m_latchA = false;
    bool m_latchB = false;
    bool m_agcLatch = false;
    uint64_t m_farMax = 0;
    uint64_t m_nearMax = 0;
    int m_farMaxFrame = 0;
    int m_peakFrame = 0;
    uint64_t m_peakSums[8] = {};
    uint64_t m_agcPeakSum = 0;
    uint64_t m_flaggedSum = 0;
    uint32_t m_flaggedFrames = 0;
    uint32_t m_agcWord1 = 0;
    uint32_t m_agcWord2 = 0;

    // Published at each period for the sample appended by OnBnr.
    MetricsField<double> m_pubMean[4];
    MetricsField<uint32_t> m_pubFlagCount[4];
    MetricsField<int32_t> m_pubFarMaxFrame;
    MetricsField<int32_t> m_pubPeakFrame;
    MetricsField<double> m_pubAgcPeak;
    MetricsField<double> m_pubAgcFlagged;
    MetricsField<double> m_pubAgcWord1;
    MetricsField<double> m_pubAgcWord2;
    MetricsField<bool> m_pubLatchA;
    MetricsField<bool> m_pubLatchB;
    MetricsField<bool> m_pubAgcLatch;
    std::atomic<bool> m_sampleRequest{false};
    std::atomic<bool> m_peakLatch{false};

    // Noise-removal side (its own thread).
    int m_bnrIndex = 0;
    CAudioMetricsRing m_bnrLevel[2];
    uint8_t m_bnrByte = 0;
    double m_bnrPeak0 = 0;
    MetricsField<uint8_t> m_lastBnrByte;

    CMetricsSampleArrays<kSendArrayCount> m_samples;
    MetricsField<double> m_minuteMaxNear{-1.0};
    MetricsField<double> m_callMaxNear{-1.0};
    MetricsField<uint32_t> m_count24;
    MetricsField<uint16_t> m_count25;
    MetricsField<uint32_t> m_count26;
    MetricsField<uint32_t> m_count27;
    CMetricsRestartFlag m_minuteRestart;
    CMetricsRestartFlag m_publishedFlag;
};

}  // namespace audio_metrics
