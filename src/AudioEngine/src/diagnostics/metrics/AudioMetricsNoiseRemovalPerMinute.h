#pragma once
// Per-minute figures of the send-side noise removal: the delayed in/out
// level sums over speech runs, the low-level short runs, three flag counts,
// the narrow-band energies of frames with output, and the 16-bit sum of the
// bandwidth-extension values; plus the narrow-band analysis of the samples
// before noise removal.
//
// Threads:
//  1. OnNoiseRemoval: the send channel's thread, once per sub-block; no
//     allocation, no lock, no trace (one logarithm per record).
//  2. OnBeforeNoiseRemoval: the engine's idle thread (the intake's job); it
//     runs the narrow-band detector, which is real-time as well.
//  3. Getters: any thread. Restart: the send-side reader; taken at the next
//     noise-removal record.
//
// Ownership: the detector is the store's (not owned here); records stay
// the caller's.
//
//   audio_metrics::CAudioMetricsNoiseRemovalPerMinute nr;
//   nr.OnBeforeNoiseRemoval(samplesRecord, detector);   // idle thread
//   nr.OnNoiseRemoval(rec, aecBypass, aecSpeechProbability);
#include <cstdint>

#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "diagnostics/metrics/AudioMetricsShared.h"

class INarrowBandDetection;

namespace audio_metrics {

class CAudioMetricsNoiseRemovalPerMinute {
public:
    static constexpr int kMaxDelay = 5;  // frames

    void OnNoiseRemoval(const UlmarinAEBNRPerMinMetricsOnline& r, bool bypass, float speechProbability);
    // False for a null record; the results are 0 when the analysis fails.
    bool OnBeforeNoiseRemoval(const UlmarinAEBeforeBNRPerMinMetricsOnline* r, INarrowBandDetection* detector);
    void Restart() { m_restart.Raise(); }
    bool RestartPending() const { return m_restart.Pending(); }

    // Delayed-input (B0) and output (B1) sums of the speech runs, the run in
    // progress included when it summed 9 frames or more.
    double DelayedInSum() const;
    double OutSum() const;
    // Frames of low-level runs shorter than 6 frames, a short run in progress included.
    uint32_t ShortRunTotal() const;
    uint32_t FlagCount(int byteOffset) const;  // 16, 17 or 18
    uint32_t NarrowBandFrames() const { return m_nbFrames.Get(); }
    double NarrowBandLowSum() const { return m_nbLow.Get(); }
    double NarrowBandHighSum() const { return m_nbHigh.Get(); }
    uint16_t BweSum() const { return m_bweSum.Get(); }

private:
    void RestartNow();

    MetricsField<float> m_latestLow;
    MetricsField<float> m_latestHigh;
    MetricsField<uint32_t> m_runSummed;
    MetricsField<double> m_runIn, m_runOut;
    MetricsField<double> m_totalIn, m_totalOut;
    MetricsField<uint32_t> m_lowRun;
    MetricsField<uint32_t> m_shortTotal;
    MetricsField<uint32_t> m_flags[3];
    MetricsField<uint32_t> m_nbFrames;
    MetricsField<double> m_nbLow, m_nbHigh;
    MetricsField<uint16_t> m_bweSum;
    CMetricsRestartFlag m_restart;

    // Send thread only: the speech run's delay line of word 0.
    uint32_t m_runFrames = 0;
    float m_delay[kMaxDelay + 1] = {};
    int m_delayPos = 0;
};

}  // namespace audio_metrics
