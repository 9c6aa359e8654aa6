#pragma once
// Per-minute figures of the encoder input and output on the send side: the
// before-encode levels with their speech runs and the level-time search, the
// before-capture-DAGC speech level and target level, and the after-encode
// counters.
//
// Threads:
//  1. OnBeforeEncode, OnBeforeCaptureDagc, OnAfterEncode: the thread of the
//     stage that sends the record (send channel / capture I/O thread), per
//     frame or sub-block; no allocation, no lock, no trace. The latest AEC
//     bypass flag and speech probability are passed in by the store.
//  2. Getters: any thread. Restart: the send-side reader; taken at the
//     next record of each kind. TakeLevelTime: the send-side reader.
//
// Ownership: the records stay the caller's.
//
//   audio_metrics::CAudioMetricsEncodePerMinute enc;
//   enc.OnBeforeEncode(rec, aecBypass, aecSpeechProbability);
//   uint32_t frames = enc.Frames();
#include <cstdint>

#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "diagnostics/metrics/AudioMetricsShared.h"

namespace audio_metrics {

class CAudioMetricsEncodePerMinute {
public:
    static constexpr int kLevelRing = 200;
    static constexpr uint8_t kLevelTimeLimit = 240;  // quarter-seconds

    void OnBeforeEncode(const UlmarinAEBeforeEncodeMetricsOnline& r, bool bypass, float speechProbability);
    void OnBeforeCaptureDagc(const UlmarinAEBeforeCaptureDagcMetricsOnline& r, bool bypass);
    void OnAfterEncode(const UlmarinAEAfterEncodeMetricsOnline& r);
    void Restart() {
        m_encodeRestart.Raise();
        m_dagcRestart.Raise();
        m_afterRestart.Raise();
    }

    bool RestartPending() const { return m_encodeRestart.Pending(); }
    uint32_t Frames() const { return m_frames.Get(); }
    float MaxLevel() const { return m_maxLevel.Get(); }
    // Speech-flag runs: sum 0 = word 1, sum 1 = level.
    const CMetricsSpeechRun& SpeechFlagRuns() const { return m_flagRuns; }
    const CMetricsSpeechRun& ProbabilityRuns75() const { return m_prob75; }  // sum 0 = level
    const CMetricsSpeechRun& ProbabilityRuns50() const { return m_prob50; }  // sum 0 = probability
    // The DAGC and after-encode figures read as restarted while their restart is pending.
    const CMetricsSpeechRun& DagcSpeechRuns() const { return m_dagcRestart.Pending() ? m_none : m_dagcRuns; }
    float DagcTargetLevel() const { return m_dagcRestart.Pending() ? 50.0f : m_dagcTarget.Get(); }
    // 240 while the search runs; its result once, then 240.
    uint8_t TakeLevelTime();

    struct AfterEncode {
        int32_t count0, sum0, count4, max4, sum4, count8, max8, sum8;
    };
    AfterEncode AfterEncodeFigures() const;

private:
    void LevelTime(float level);

    MetricsField<uint32_t> m_frames;
    MetricsField<float> m_maxLevel;
    CMetricsSpeechRun m_flagRuns;
    CMetricsSpeechRun m_prob75;
    CMetricsSpeechRun m_prob50;
    CMetricsSpeechRun m_dagcRuns;
    CMetricsSpeechRun m_none;
    MetricsField<float> m_dagcTarget{50.0f};
    MetricsField<int32_t> m_after[8];
    CMetricsRestartFlag m_encodeRestart;
    CMetricsRestartFlag m_dagcRestart;
    CMetricsRestartFlag m_afterRestart;

    // Level-time search (whole call).
    float m_ring[kLevelRing] = {};
    int m_ringFill = 0;
    int m_ringPos = 0;
    double m_ringSum = 0;
    uint32_t m_fullFrames = 0;
    MetricsField<bool> m_searchStopped;
    MetricsField<uint8_t> m_levelTime{kLevelTimeLimit};
};

}  // namespace audio_metrics
