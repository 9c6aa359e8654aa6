/*
 * Gathers per-minute level, speech-run and encoder-output figures, plus one level-time search that
 * spans the whole call. Each kind of record has its own restart flag, raised by the reader and
 * taken by the thread that delivers the record, so the figures are cleared where they are written.
 */
#include "diagnostics/metrics/AudioMetricsEncodePerMinute.h"

#include <algorithm>

namespace audio_metrics {

namespace {
enum AfterIndex { kCount0, kSum0, kCount4, kMax4, kSum4, kCount8, kMax8, kSum8 };
constexpr double kLevelLow = 0.002238721;   // -53 dB
constexpr double kLevelHigh = 0.002818383;  // -51 dB
}  // namespace

void CAudioMetricsEncodePerMinute::OnBeforeEncode(const UlmarinAEBeforeEncodeMetricsOnline& r, bool bypass,
                                                  float speechProbability) {
    // Leaving before Take keeps a restart pending through a bypass, to be carried out at the first
    // record after it.
    if (bypass) return;
    if (m_encodeRestart.Take()) {
        m_frames.Set(0);
        m_maxLevel.Set(0);
        m_flagRuns.Restart();
        m_prob75.Restart();
        m_prob50.Restart();
    }
    m_frames.Add(1);
    m_maxLevel.Max(r.level);
    bool speech = r.speech != 0;
    m_flagRuns.Step(speech, r.pre_agc_power, r.level);
    m_prob75.Step(speechProbability > 0.75f, r.level);
    m_prob50.Step(speechProbability > 0.5f, speechProbability);
    if (speechProbability > 0.75f) LevelTime(r.level);
}

void CAudioMetricsEncodePerMinute::LevelTime(float level) {
    if (m_searchStopped.Get()) return;
    // The slot about to be overwritten holds the oldest level only once the ring is full; before
    // that there is nothing to subtract.
    if (m_ringFill == kLevelRing) m_ringSum -= m_ring[m_ringPos];
    m_ring[m_ringPos] = level;
    m_ringSum += level;
    m_ringPos = (m_ringPos + 1) % kLevelRing;
    if (m_ringFill < kLevelRing) ++m_ringFill;
    if (m_ringFill < kLevelRing) return;
    ++m_fullFrames;
    double mean = m_ringSum / kLevelRing;
    if (mean >= kLevelLow && mean <= kLevelHigh) {
        // Counts only frames above 0.75 speech probability, from the one that fills the ring: 130
        // such frames give 130 / 25 = 5. The cap of 240 is reached at 6000 and keeps the cast in
        // range.
        m_levelTime.Set(static_cast<uint8_t>(std::min<uint32_t>(m_fullFrames / 25, kLevelTimeLimit)));
        // Ends the search for the rest of the call; Restart does not reopen it.
        m_searchStopped.Set(true);
    }
}

uint8_t CAudioMetricsEncodePerMinute::TakeLevelTime() {
    if (!m_searchStopped.Get()) return kLevelTimeLimit;
    uint8_t v = m_levelTime.Get();
    m_levelTime.Set(kLevelTimeLimit);
    return v;
}

void CAudioMetricsEncodePerMinute::OnBeforeCaptureDagc(const UlmarinAEBeforeCaptureDagcMetricsOnline& r,
                                                       bool bypass) {
    if (bypass) return;
    if (m_dagcRestart.Take()) {
        m_dagcRuns.Restart();
        m_dagcTarget.Set(50.0f);
    }
    m_dagcRuns.Step(r.speech_flag != 0, r.input_power);
    // 50 doubles as the mark for no target yet, so the first different target of the minute stays:
    // 50, 47, 45 leaves 47.
    if (m_dagcTarget.Get() == 50.0f && r.target_level != 50.0f) m_dagcTarget.Set(r.target_level);
}

void CAudioMetricsEncodePerMinute::OnAfterEncode(const UlmarinAEAfterEncodeMetricsOnline& r) {
    if (m_afterRestart.Take()) {
        for (MetricsField<int32_t>& f : m_after) f.Set(0);
    }
    if (r.flag2 != 0) {
        m_after[kCount0].Add(1);
        m_after[kSum0].Add(r.value0);
    }
    if (r.flag6 != 0) {
        m_after[kCount4].Add(1);
        m_after[kMax4].Max(r.value4);
        m_after[kSum4].Add(r.value4);
    }
    // Counted for every record, unlike the two groups above, which depend on their flags.
    m_after[kCount8].Add(1);
    m_after[kMax8].Max(r.value8);
    m_after[kSum8].Add(r.value8);
}

CAudioMetricsEncodePerMinute::AfterEncode CAudioMetricsEncodePerMinute::AfterEncodeFigures() const {
    AfterEncode a{};
    // The stored values still belong to the previous minute until the next record clears them, so
    // zeros are returned.
    if (m_afterRestart.Pending()) return a;
    a.count0 = m_after[kCount0].Get();
    a.sum0 = m_after[kSum0].Get();
    a.count4 = m_after[kCount4].Get();
    a.max4 = m_after[kMax4].Get();
    a.sum4 = m_after[kSum4].Get();
    a.count8 = m_after[kCount8].Get();
    a.max8 = m_after[kMax8].Get();
    a.sum8 = m_after[kSum8].Get();
    return a;
}

}  // namespace audio_metrics
