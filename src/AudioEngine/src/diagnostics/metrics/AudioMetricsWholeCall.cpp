/*
 * Keeps the whole-call figures that the engine's threads report, nearly all under one mutex.
 * Setters with an index or a required pointer check it before locking, and a bad one leaves the
 * state unchanged. Many setters overwrite, while others keep a maximum or treat a special value as
 * "no news". Group values are sorted into buckets by the thresholds loaded in the constructor.
 * Levels take a separate path: SetLevel only increments an atomic counter, and TakeLevelCounts
 * later copies the counters into the level classes and recalculates them.
 */
#include "diagnostics/metrics/AudioMetricsWholeCall.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio_metrics {

namespace {
// One row of four ascending bounds per group, indexed by CallGroup, so the rows must stay in the
// order of that enum.
constexpr uint32_t kThresholds[kCallGroupCount][4] = {
    {1, 45, 70, 90},         {1, 45, 70, 90},         {1, 45, 70, 90},          {1, 20, 30, 40},
    {1000, 3000, 6000, 8000}, {1000, 3000, 6000, 8000}, {1000, 10000, 20000, 30000}, {1000, 3000, 6000, 8000},
    {1000, 10000, 20000, 30000}, {1000, 3000, 6000, 8000}};
constexpr unsigned kCap = 0x7fffffff;
// Maps objects 1..3 to array indexes 0..2 and anything else to -1; callers whose arrays have two
// entries must also refuse index 2.
int ObjectIndex(int object) { return (object >= 1 && object <= 3) ? object - 1 : -1; }
}  // namespace

CAudioMetricsWholeCall::CAudioMetricsWholeCall() {
    for (int g = 0; g < kCallGroupCount; ++g) {
        for (int i = 0; i < 4; ++i) m_groups[g].thresholds.threshold[i] = kThresholds[g][i];
        // Run on the initial counts, so the percentages hold a calculated result before the first
        // value arrives.
        CalculateData(m_groups[g].percent, m_groups[g].counts);
    }
    // StartResult has no default values, so its fields are set here; kNoCost keeps "never
    // measured" apart from a cost of 0 ms.
    for (StartResult& s : m_start) s = StartResult{0, 0, kNoCost, 0, 0};
}

void CAudioMetricsWholeCall::SetGroupValue(CallGroup g, unsigned value) {
    if (g < 0 || g >= kCallGroupCount) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    CalculateNumber(m_groups[g].counts, m_groups[g].thresholds, value);
}

void CAudioMetricsWholeCall::SetGroupValue(CallGroup g, unsigned value, unsigned cumulative) {
    if (g < 0 || g >= kCallGroupCount) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    CalculateNumber(m_groups[g].counts, m_groups[g].thresholds, value);
    // The cumulative figure is only remembered as the latest; the buckets count the value alone.
    m_groups[g].latest = cumulative;
}

void CAudioMetricsWholeCall::NotifyStart(AudioObject o, const StartResult& s) {
    int i = ObjectIndex(o);
    if (i < 0 || i > 1) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Picked before the whole entry is overwritten: with 120 ms stored, a notification carrying
    // kNoCost leaves 120 in place.
    unsigned cost = s.costMs == kNoCost ? m_start[i].costMs : s.costMs;
    m_start[i] = s;
    m_start[i].costMs = cost;
    // One clock serves capture, playback and share, so a start of one object resets it for the
    // others as well.
    m_clockSec = 0;
}

void CAudioMetricsWholeCall::NotifyStartShare(int result, unsigned value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Share has no cost or status here, so those fields keep what the constructor gave them.
    m_start[2].result = result;
    m_start[2].value = value;
    m_clockSec = 0;
}

void CAudioMetricsWholeCall::SetCaptureStartNdkStatus(short s) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_captureNdkStatus = s;
}

void CAudioMetricsWholeCall::NotifyOpen(AudioObject o, unsigned result, unsigned value, unsigned costMs, int value4) {
    int i = ObjectIndex(o);
    if (i < 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openResult[i] = result;
    m_openValue[i] = value;
    // The cost and fourth-value arrays have entries for capture and playback only; share costs
    // arrive through SetShareCosts.
    if (i < 2) {
        if (costMs != kNoCost) m_openCost[i] = costMs;
        m_openValue4[i] = value4;
    }
}

void CAudioMetricsWholeCall::SetShareCosts(const unsigned* openMs, const unsigned* reservedMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null pointer leaves that cost as it was, so either one can be reported alone.
    if (openMs != nullptr) m_shareOpenCost = *openMs;
    if (reservedMs != nullptr) m_shareReservedCost = *reservedMs;
}

void CAudioMetricsWholeCall::NotifyCheckStatus(int object, unsigned status) {
    int i = ObjectIndex(object);
    if (i < 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checkStatus[i] = status;
}

void CAudioMetricsWholeCall::SetDeviceVolume(int object, unsigned volume) {
    int i = ObjectIndex(object);
    if (i < 0 || i > 1) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Scales 0..65535 to a percentage; adding 0.5 before truncating rounds to nearest. A volume of
    // 1000 is 1.53 percent and is stored as 2.
    m_volume[i] = static_cast<unsigned>(std::trunc(volume / 65535.0 * 100.0 + 0.5));
}

void CAudioMetricsWholeCall::SetLevel(int object, float dB) {
    int i = ObjectIndex(object);
    if (i < 0) return;
    int c = CAudioLevelClasses::ClassOf(m_levels[i].threshold, dB);
    // An atomic increment, so callers reporting at the same time lose no count. Relaxed order is
    // enough because no other data depends on it.
    m_levelCounts[i][c].fetch_add(1, std::memory_order_relaxed);
}

// Takes the zero-based index, not the 1..3 object number, and does not check it. It changes
// m_levels without locking, so the caller must hold m_mutex. The counters are not cleared and go
// on accumulating over the call.
void CAudioMetricsWholeCall::TakeLevelCounts(int object) {
    for (int c = 0; c < 6; ++c) m_levels[object].count[c] = m_levelCounts[object][c].load(std::memory_order_relaxed);
    m_levels[object].Calculate();
}

void CAudioMetricsWholeCall::SetShareMaxRms(float rms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keeps the highest value since the peak was last reset; a NaN fails the comparison and is
    // ignored.
    if (rms > m_sharePeak) m_sharePeak = rms;
}

void CAudioMetricsWholeCall::SetTiming(int which, unsigned a, unsigned b) {
    if (which < 0 || which > 3) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The cap is the largest signed 32-bit value, so the stored figure also fits a signed field.
    m_timing[which][0] = std::min(a, kCap);
    m_timing[which][1] = std::min(b, kCap);
}

void CAudioMetricsWholeCall::SetLostDuration(bool playback, int a, int b) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Zero means no new value here, so it cannot clear an earlier duration. The bool is the index:
    // 0 for capture, 1 for playback.
    if (a != 0) m_lost[playback][0] = static_cast<unsigned>(a);
    if (b != 0) m_lost[playback][1] = static_cast<unsigned>(b);
}

void CAudioMetricsWholeCall::SetRestarted(bool playback, int a, int b, long t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restartValues[playback][0] = static_cast<unsigned>(a);
    m_restartValues[playback][1] = static_cast<unsigned>(b);
    m_restartTime[playback] = static_cast<uint64_t>(t);
}

void CAudioMetricsWholeCall::SetRestartStatus(bool playback, int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_restartStatus[playback] = status;
}

void CAudioMetricsWholeCall::SetUnderrunCount(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_underrun = static_cast<unsigned>(count);
}

void CAudioMetricsWholeCall::SetMicLevels(const unsigned* counts16, bool second) {
    if (counts16 == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies all 16 counters of one table, so the caller's array must hold at least that many.
    std::memcpy(m_mic[second ? 1 : 0], counts16, sizeof m_mic[0]);
}

void CAudioMetricsWholeCall::SetAlphaAec(const void* record80) {
    if (record80 == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reads a full 80 bytes from the caller, whatever the type behind the pointer.
    std::memcpy(m_alphaAec, record80, sizeof m_alphaAec);
}

void CAudioMetricsWholeCall::SetAecLocation(int location, const tagQIXAEAecLocationMetrics& m) {
    if (location < 1 || location > 3) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aec[location - 1] = m;
}

void CAudioMetricsWholeCall::SetJitterBuffer(const uint32_t* words33) {
    if (words33 == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memcpy(m_jitter, words33, sizeof m_jitter);
}

void CAudioMetricsWholeCall::SetString(int which, const char* s) {
    if (which < 0 || which >= kStringCount) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Null is stored as an empty string, because assigning a null pointer to std::string is
    // undefined.
    m_strings[which] = s != nullptr ? s : "";
}

void CAudioMetricsWholeCall::SetFlag(int which, bool on) {
    if (which < 0 || which >= kFlagCount) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flags[which] = on;
}

void CAudioMetricsWholeCall::SetRxNoiseRemovalAvgSnr(double v) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rxSnr = v;
}

void CAudioMetricsWholeCall::SetBypassApo(bool on, int mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Flag and mode change under one lock, so code that reads both while holding it sees a
    // matching pair.
    m_flags[kBypassApoStatus] = on;
    m_bypassMode = mode;
}

void CAudioMetricsWholeCall::SetSendChannelCopy(uint8_t flags, const double* peaks3) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sendFlags = flags;
    // Peaks only rise, while the flags above are replaced by each call. A null peaks3 stops the
    // loop before its first pass.
    for (int i = 0; peaks3 != nullptr && i < 3; ++i) m_sendPeaks[i] = std::max(m_sendPeaks[i], peaks3[i]);
}

void CAudioMetricsWholeCall::SetPlaybackChannel(uint32_t peak, uint32_t sum) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playChannel[0] = peak;
    m_playChannel[1] = sum;
}

bool CAudioMetricsWholeCall::AnalogAgc() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flags[kCaptureAnalogAgc];
}
bool CAudioMetricsWholeCall::BypassApoAllowList() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flags[kBypassApoAllowList];
}
bool CAudioMetricsWholeCall::BypassApoStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flags[kBypassApoStatus];
}
// Locks separately from BypassApoStatus, so an update can fall between the two calls.
int CAudioMetricsWholeCall::BypassApoMode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bypassMode;
}

}  // namespace audio_metrics
