/*
 * Adds up playback-AGC records and receive-energy pairs between two reads. Restart only raises
 * flags; the next record of each kind clears its own sums and is then counted as the first of the
 * new minute, so clearing stays on the feeding thread. The MOS list works differently: it is
 * filled and emptied under a mutex and ignores the restart flags.
 */
#include "diagnostics/metrics/AudioMetricsReceivePerMinute.h"

#include <algorithm>
#include <cmath>

namespace audio_metrics {

// The latest word 1 and word 3 values are kept because each record overwrites them, and the two
// energy maxima have their own flag.
void CAudioMetricsReceivePerMinute::RestartNow() {
    m_frames.Set(0);
    m_maxWord2.Set(0);
    m_runs75.Restart();
    m_runs50.Restart();
    m_word1Sum.Set(0);
    m_lowRun.Set(0);
    m_shortTotal.Set(0);
    for (MetricsField<int64_t>& w : m_words) w.Set(0);
    m_max24.Set(0);
    m_max48.Set(0);
}

void CAudioMetricsReceivePerMinute::OnPlaybackAgc(const UlmarinAEPlaybackAGCMetricsOnline& r) {
    if (m_restart.Take()) RestartNow();
    m_latestWord3.Set(r.speech_probability);
    m_latestWord1.Set(r.output_power_copy);
    m_maxWord2.Max(r.input_power);
    m_frames.Add(1);
    float p = r.speech_probability;
    m_runs75.Step(p > 0.75f, r.output_power_copy, r.input_power);
    m_runs50.Step(p > 0.5f, p);
    m_word1Sum.Add(r.output_power_copy);
    // The small offset keeps log10 away from zero: silence gives -150 dB. The -35 dB limit is a
    // power of about 0.000316.
    double db = 10.0 * std::log10(static_cast<double>(r.output_power_copy) + 1e-15);
    if (p < 0.5f && db > -35.0) {
        m_lowRun.Add(1);
    } else {
        uint32_t run = m_lowRun.Get();
        // A run counts only once it has ended with 1 to 5 frames: three frames add 3, six add
        // nothing.
        if (run > 0 && run < 6) m_shortTotal.Add(run);
        m_lowRun.Set(0);
    }
    if (r.field1_nonzero_frames != 0) {
        m_words[4].Add(r.field1_sum);
        m_words[5].Add(r.field1_nonzero_frames);
    }
    // The maximum is taken only along with a positive word 8 amount, so it covers the same records
    // as the quotient's sums.
    if (r.field3_sum > 0) {
        m_words[7].Add(r.field2_sum);
        m_words[8].Add(r.field3_sum);
        m_max24.Max(r.field2_max);
    }
    m_words[9].Add(r.field4_sum);
    m_words[10].Add(r.field5_sum);
    if (static_cast<int32_t>(r.field6_nonzero_frames) > 0) {
        m_words[11].Add(r.field6_sum);
        m_words[13].Add(static_cast<int32_t>(r.field6_nonzero_frames));
        m_max48.Max(r.field6_max);
    }
}

void CAudioMetricsReceivePerMinute::OnRxSEPower(float a, float b) {
    if (m_powerRestart.Take()) {
        m_maxA.Set(0);
        m_maxB.Set(0);
    }
    m_maxA.Max(a);
    m_maxB.Max(b);
}

// Adds a run that is still open, without closing it: 3 finished frames and an open run of 2 give
// 5.
uint32_t CAudioMetricsReceivePerMinute::ShortRunTotal() const {
    uint32_t run = m_lowRun.Get();
    return m_shortTotal.Get() + ((run > 0 && run < 6) ? run : 0);
}

void CAudioMetricsReceivePerMinute::AppendMos(float mos, unsigned short count) {
    std::lock_guard<std::mutex> lock(m_mosMutex);
    // A score below 1.0 stays out of the list, yet its count still replaces the stored one; a
    // count of 12000 is kept as 10000.
    if (mos >= 1.0f) m_mos.Append(mos);
    m_mosCount.Set(std::min<unsigned short>(count, 10000));
}

// Both figures are computed before the list is cleared, and either pointer may be null; the list
// is emptied even then.
void CAudioMetricsReceivePerMinute::TakeMos(float* median, float* dispersion) {
    std::lock_guard<std::mutex> lock(m_mosMutex);
    float d = static_cast<float>(m_mos.Dispersion());
    float m = m_mos.Median();
    if (median != nullptr) *median = m;
    if (dispersion != nullptr) *dispersion = d;
    m_mos.Clear();
}

}  // namespace audio_metrics
