// The parameter blocks of CAudioMetricsWholeCall: their one-time clearing and
// the single-group calculations.
#include <cstring>

#include "diagnostics/metrics/AudioMetricsWholeCall.h"

namespace audio_metrics {

// Takes the lock once for the whole pass. CalculateAll relies on its caller for this, so Fill can
// run the same pass under its own lock.
void CAudioMetricsWholeCall::Calculate() {
    std::lock_guard<std::mutex> lock(m_mutex);
    CalculateAll();
}

void CAudioMetricsWholeCall::CalculateGroup(CallGroup g) {
    // Checked before indexing m_groups; an out-of-range group is ignored silently.
    if (g < 0 || g >= kCallGroupCount) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    CalculateData(m_groups[g].percent, m_groups[g].counts);
}

void CAudioMetricsWholeCall::CalculateLevels(int object) {
    if (object < kObjectCapture || object > kObjectShare) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Level arrays are indexed from 0 (capture, playback, share), one below the object number.
    TakeLevelCounts(object - 1);
}

void CAudioMetricsWholeCall::ClearGroupLocked(CallGroup g) {
    Group& grp = m_groups[g];
    grp.counts = tagQIXAEAudioNumber{};
    // Percentages are derived again from the zeroed counts, so the counts must be cleared first.
    CalculateData(grp.percent, grp.counts);
    grp.rate = 0;
    grp.latest = 0;
    // Cleared together with latest, because the rate is computed from their difference.
    grp.remembered = 0;
}

void CAudioMetricsWholeCall::ClearLevelsLocked(int index) {
    // A level arriving during the clear may survive it; SetLevel stays lock-free.
    for (auto& c : m_levelCounts[index]) c.store(0, std::memory_order_relaxed);
    // Runs after the stores so that it works on the cleared counters.
    TakeLevelCounts(index);
}

void CAudioMetricsWholeCall::InitializeParams(ParamBlock b) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (b) {
        case kParamCapture:
            if (m_paramsInitialized[0]) return;
            m_paramsInitialized[0] = true;
            ClearGroupLocked(kCallGroupCapture);
            ClearGroupLocked(kCallGroupCaptureEncodeBitrate);
            ClearGroupLocked(kCallGroupStreamEncodeBitrate);
            ClearLevelsLocked(0);
            break;
        case kParamPlayback:
            if (m_paramsInitialized[1]) return;
            m_paramsInitialized[1] = true;
            ClearGroupLocked(kCallGroupPlayback);
            ClearGroupLocked(kCallGroupDecodeBitrate);
            ClearLevelsLocked(1);
            break;
        case kParamShare:
            if (m_paramsInitialized[2]) return;
            m_paramsInitialized[2] = true;
            ClearGroupLocked(kCallGroupShare);
            ClearGroupLocked(kCallGroupShareEncodeBitrate);
            ClearLevelsLocked(2);
            break;
        // Unlike the other blocks, this one has no initialized flag, so a repeated call clears the
        // network group again.
        case kParamNetwork:
            ClearGroupLocked(kCallGroupNetwork);
            break;
    }
}

void CAudioMetricsWholeCall::ClearJitterBuffer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memset(m_jitter, 0, sizeof m_jitter);
}

}  // namespace audio_metrics
