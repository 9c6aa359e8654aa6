#pragma once
// Per-minute figures of the receive side: playback-AGC levels with their
// speech runs and low-level short runs, the stream-frame sums carried by the
// playback-AGC record, the two receive-energy maxima, and the neural MOS list.
//
// Threads:
//  1. OnPlaybackAgc: the playback I/O thread, once per frame; OnRxSEPower:
//     the receive channel's thread. No allocation, no lock, no trace.
//  2. AppendMos and TakeMos: status threads; both take the MOS mutex (never
//     an audio thread).
//  3. Getters: any thread. Restart: the receive-side reader; taken at the
//     next record of each kind.
//
//   audio_metrics::CAudioMetricsReceivePerMinute rx;
//   rx.OnPlaybackAgc(record);
//   uint32_t f = rx.Frames();
#include <cstdint>
#include <mutex>

#include "diagnostics/metrics/AudioMetricsBlocks.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "diagnostics/metrics/AudioMetricsShared.h"

namespace audio_metrics {

class CAudioMetricsReceivePerMinute {
public:
    void OnPlaybackAgc(const UlmarinAEPlaybackAGCMetricsOnline& r);
    void OnRxSEPower(float a, float b);
    // mos: appended when >= 1.0; count kept, limited to 10000.
    void AppendMos(float mos, unsigned short count);
    // Median and dispersion of the list, then the list is emptied.
    void TakeMos(float* median, float* dispersion);
    void Restart() {
        m_restart.Raise();
        m_powerRestart.Raise();
    }

    bool RestartPending() const { return m_restart.Pending(); }
    uint32_t Frames() const { return m_frames.Get(); }
    const CMetricsSpeechRun& Runs75() const { return m_runs75; }  // sums: word 1, word 2
    const CMetricsSpeechRun& Runs50() const { return m_runs50; }  // sum: word 3
    uint32_t ShortRunTotal() const;
    double Word1Sum() const { return m_word1Sum.Get(); }
    float MaxWord2() const { return m_maxWord2.Get(); }
    float MaxPowerA() const { return m_maxA.Get(); }
    float MaxPowerB() const { return m_maxB.Get(); }
    // Sums of record words 4, 5, 7, 8, 9, 10, 11, 13 (index = word number).
    int64_t WordSum(int word) const { return (word >= 0 && word < 14) ? m_words[word].Get() : 0; }
    int16_t Max24() const { return m_max24.Get(); }
    int16_t Max48() const { return m_max48.Get(); }
    unsigned short MosCount() const { return m_mosCount.Get(); }

private:
    void RestartNow();

    MetricsField<uint32_t> m_frames;
    MetricsField<float> m_latestWord1;
    MetricsField<float> m_latestWord3;
    MetricsField<float> m_maxWord2;
    CMetricsSpeechRun m_runs75;
    CMetricsSpeechRun m_runs50;
    MetricsField<double> m_word1Sum;
    MetricsField<uint32_t> m_lowRun;
    MetricsField<uint32_t> m_shortTotal;
    MetricsField<int64_t> m_words[14];
    MetricsField<int16_t> m_max24;
    MetricsField<int16_t> m_max48;
    MetricsField<float> m_maxA;
    MetricsField<float> m_maxB;
    MetricsField<unsigned short> m_mosCount;
    CMetricsRestartFlag m_restart;
    CMetricsRestartFlag m_powerRestart;
    std::mutex m_mosMutex;
    CAudioQuomList m_mos;
};

}  // namespace audio_metrics
