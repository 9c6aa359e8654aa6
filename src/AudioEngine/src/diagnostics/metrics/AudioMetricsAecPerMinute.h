#pragma once
// Per-minute echo-canceller figures of the send side: frame sums split by
// the double-talk state, echo events and their sums, the stable-delay run,
// the accumulated spectrum and the bandwidth estimate made from it at each
// restart. Also keeps the latest bypass flag and speech probability that the
// other send-side setters consult.
//
// Threads:
//  1. OnAec: the capture I/O thread, once per 10 ms frame; no allocation, no
//     lock, no trace. The restart (raised by the send-side reader) runs at
//     its next frame and computes the bandwidth estimate there (at most 512
//     logarithms, once a minute).
//  2. Getters: any thread. SetCaptureRate: the engine thread.
//
// Ownership: the record and its spectrum stay the caller's.
//
//   audio_metrics::CAudioMetricsAecPerMinute aec;
//   aec.SetCaptureRate(48000);       // Hz, from the capture start notification
//   aec.OnAec(record);               // capture thread
//   if (aec.Frames(true) + aec.Frames(false) > 0) { ...; aec.Restart(); }
#include <cstdint>

#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "diagnostics/metrics/AudioMetricsShared.h"

namespace audio_metrics {

class CAudioMetricsAecPerMinute {
public:
    static constexpr int kSpectrumBins = 512;
    static constexpr uint32_t kMaxFramesPerMinute = 6200;
    static constexpr uint8_t kNoStableValue = 127;
    enum Level { kNear = 0, kLinear = 1, kOut = 2, kFar = 3 };  // words 0, 1, 6, 7

    void OnAec(const UlmarinAEAECMetricsOnline& r);
    void Restart() { m_restart.Raise(); }
    // True from Restart until the capture thread has restarted the sums.
    bool RestartPending() const { return m_restart.Pending(); }
    void SetCaptureRate(uint32_t hz) { m_rate.Set(hz); }

    // Latest record values.
    bool Bypassed() const { return m_bypass.Get(); }
    float SpeechProbability() const { return m_speechProbability.Get(); }
    uint8_t CancellerType() const { return m_cancellerType.Get(); }
    uint32_t Mode() const { return m_mode.Get(); }

    // doubleTalk: state 2 against the others.
    uint32_t Frames(bool doubleTalk) const { return m_state[doubleTalk ? 1 : 0].frames.Get(); }
    double LevelSum(bool doubleTalk, Level l) const { return m_state[doubleTalk ? 1 : 0].level[l].Get(); }
    uint64_t CountSum(bool doubleTalk) const { return m_state[doubleTalk ? 1 : 0].count48.Get(); }
    double EventSum(bool doubleTalk, Level l) const { return m_state[doubleTalk ? 1 : 0].event[l].Get(); }
    uint32_t StateOneFrames() const { return m_stateOneFrames.Get(); }
    uint32_t EchoEvents() const { return m_events.Get(); }
    uint32_t AllFrames() const { return m_allFrames.Get(); }
    double NearSumAll() const { return m_nearSum.Get(); }
    uint32_t ReferenceFillSum() const { return m_fillSum.Get(); }
    int32_t LargestCausalDelay() const { return m_maxCausal.Get(); }
    uint8_t StableValue() const { return m_stableValue.Get(); }
    uint32_t StableMean() const { return m_stableMean.Get(); }
    // Made at the previous restart: Hz, or 0xFFFFFFFF (fewer than 500 frames).
    uint32_t Bandwidth() const { return m_bandwidth.Get(); }

private:
    struct StateSums {
        MetricsField<uint32_t> frames;
        MetricsField<double> level[4];
        MetricsField<double> event[4];
        MetricsField<uint64_t> count48;
    };
    void RestartNow();
    void StableRun(const UlmarinAEAECMetricsOnline& r);
    void EchoEvent(const UlmarinAEAECMetricsOnline& r, StateSums& s);

    MetricsField<bool> m_bypass;
    MetricsField<float> m_speechProbability;
    MetricsField<uint8_t> m_cancellerType;
    MetricsField<uint32_t> m_mode;
    StateSums m_state[2];
    MetricsField<uint32_t> m_stateOneFrames;
    MetricsField<uint32_t> m_events;
    MetricsField<uint32_t> m_allFrames;
    MetricsField<double> m_nearSum;
    MetricsField<uint32_t> m_fillSum;
    MetricsField<int32_t> m_maxCausal{INT32_MIN};
    MetricsField<uint8_t> m_stableValue{kNoStableValue};
    MetricsField<uint32_t> m_stableMean;
    MetricsField<uint32_t> m_bandwidth{0xFFFFFFFFu};
    MetricsField<uint32_t> m_rate;
    CMetricsRestartFlag m_restart;

    // Capture thread only.
    bool m_hasPrevious = false;
    uint32_t m_previousValue60 = 0;
    uint32_t m_previousMode = 0;
    uint32_t m_stableFrames = 0;
    uint64_t m_stableSum = 0;
    float m_spectrum[kSpectrumBins] = {};
    int m_spectrumFrames = 0;
};

}  // namespace audio_metrics
