/*
 * Sums the level before and after noise removal over runs of speech, and counts short low-level
 * runs, flags and narrow-band energies. OnBeforeNoiseRemoval leaves its latest two energies for
 * OnNoiseRemoval to add up. OnNoiseRemoval also carries out a requested restart, and the run
 * getters add the open run to the closed totals.
 */
#include "diagnostics/metrics/AudioMetricsNoiseRemovalPerMinute.h"

#include <cmath>

#include "dsp/analysis/QIXNarrowBandDetection.h"

namespace audio_metrics {

// The delay line keeps its old inputs; with m_runFrames at 0 they are overwritten before a sum can
// read them.
void CAudioMetricsNoiseRemovalPerMinute::RestartNow() {
    m_runSummed.Set(0);
    m_runIn.Set(0);
    m_runOut.Set(0);
    m_totalIn.Set(0);
    m_totalOut.Set(0);
    m_lowRun.Set(0);
    m_shortTotal.Set(0);
    for (MetricsField<uint32_t>& f : m_flags) f.Set(0);
    m_nbFrames.Set(0);
    m_nbLow.Set(0);
    m_nbHigh.Set(0);
    m_bweSum.Set(0);
    m_runFrames = 0;
}

void CAudioMetricsNoiseRemovalPerMinute::OnNoiseRemoval(const UlmarinAEBNRPerMinMetricsOnline& r, bool bypass,
                                                        float speechProbability) {
    // Returning before Take leaves a requested restart pending until a record without bypass.
    if (bypass) return;
    if (m_restart.Take()) RestartNow();
    int d = r.delay_frames > kMaxDelay ? kMaxDelay : r.delay_frames;
    if (speechProbability > 0.75f) {
        // m_delay holds the last d + 1 inputs; the oldest is d frames back.
        m_delay[m_delayPos] = r.power_before;
        // With m_delayPos 1 and d 3, (1 + 6 - 3) % 6 reads slot 4, three back.
        float delayed = m_delay[(m_delayPos + kMaxDelay + 1 - d) % (kMaxDelay + 1)];
        m_delayPos = (m_delayPos + 1) % (kMaxDelay + 1);
        // The first d frames of a run only fill the line, so each output is paired with an input
        // of the same run.
        if (++m_runFrames > static_cast<uint32_t>(d)) {
            m_runSummed.Add(1);
            m_runIn.Add(delayed);
            m_runOut.Add(r.power_after);
        }
    } else {
        if (m_runSummed.Get() >= CMetricsSpeechRun::kMinFrames) {
            m_totalIn.Add(m_runIn.Get());
            m_totalOut.Add(m_runOut.Get());
        }
        m_runFrames = 0;
        m_runSummed.Set(0);
        m_runIn.Set(0);
        m_runOut.Set(0);
    }
    // The 1e-15 keeps the logarithm finite: zero power gives -150 dB, below both level gates.
    double outDb = 10.0 * std::log10(static_cast<double>(r.power_after) + 1e-15);
    if (speechProbability < 0.5f && outDb > -35.0) {
        m_lowRun.Add(1);
    } else {
        uint32_t run = m_lowRun.Get();
        if (run > 0 && run < 6) m_shortTotal.Add(run);
        m_lowRun.Set(0);
    }
    if (r.flag16 != 0) m_flags[0].Add(1);
    if (r.flag17 != 0) m_flags[1].Add(1);
    if (r.flag18 != 0) m_flags[2].Add(1);
    if (outDb >= -50.0) {
        m_nbFrames.Add(1);
        m_nbLow.Add(m_latestLow.Get());
        m_nbHigh.Add(m_latestHigh.Get());
    }
    m_bweSum.Add(r.bwe_active);
}

bool CAudioMetricsNoiseRemovalPerMinute::OnBeforeNoiseRemoval(const UlmarinAEBeforeBNRPerMinMetricsOnline* r,
                                                              INarrowBandDetection* detector) {
    if (r == nullptr) return false;
    float low = 0.0f;
    float high = 0.0f;
    if (detector == nullptr || r->samples == nullptr ||
        detector->NarrowBandEnergyAnalysis(r->samples, r->sample_count, r->sample_rate, &low, &high) != 0) {
        low = high = 0.0f;
    }
    m_latestLow.Set(low);
    m_latestHigh.Set(high);
    return true;
}

// Uses the same minimum as the close of a run, so the sum does not jump when a run moves to the
// totals.
double CAudioMetricsNoiseRemovalPerMinute::DelayedInSum() const {
    return m_totalIn.Get() + (m_runSummed.Get() >= CMetricsSpeechRun::kMinFrames ? m_runIn.Get() : 0.0);
}

double CAudioMetricsNoiseRemovalPerMinute::OutSum() const {
    return m_totalOut.Get() + (m_runSummed.Get() >= CMetricsSpeechRun::kMinFrames ? m_runOut.Get() : 0.0);
}

// The total can fall: with 7 closed and an open run of 5 it reads 12, and 7 again once the run
// reaches 6.
uint32_t CAudioMetricsNoiseRemovalPerMinute::ShortRunTotal() const {
    uint32_t run = m_lowRun.Get();
    return m_shortTotal.Get() + ((run > 0 && run < 6) ? run : 0);
}

uint32_t CAudioMetricsNoiseRemovalPerMinute::FlagCount(int byteOffset) const {
    if (byteOffset < 16 || byteOffset > 18) return 0;
    return m_flags[byteOffset - 16].Get();
}

}  // namespace audio_metrics
