// The readers and whole-call setters of CAudioMetrics.
#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/metrics/AudioMetricsReceiveRecord.h"
#include "diagnostics/metrics/AudioMetricsSendRecord.h"
#include "foundation/AeTrace.h"
#include "moru/MrTime.h"

using namespace audio_metrics;

namespace {
// A null array reads as zero, so the bitrate setters below then record a 0 instead of skipping the
// update.
uint32_t Word(const uint32_t* words, int i) { return words != nullptr ? words[i] : 0; }
}  // namespace

void CAudioMetrics::SetCurrentCapMetrics(unsigned value, unsigned cumulative) {
    m_call.SetGroupValue(kCallGroupCapture, value, cumulative);
}
void CAudioMetrics::SetCurrentRenderMetrics(unsigned value, unsigned cumulative) {
    m_call.SetGroupValue(kCallGroupPlayback, value, cumulative);
}
void CAudioMetrics::SetCurrentShareMetrics(unsigned value, unsigned cumulative) {
    m_call.SetGroupValue(kCallGroupShare, value, cumulative);
}
void CAudioMetrics::SetCurrentNetworkMetrics(unsigned value) { m_call.SetGroupValue(kCallGroupNetwork, value); }
void CAudioMetrics::SetMetricsInfofromLocalAudioTrack(const uint32_t* words) {
    m_call.SetGroupValue(kCallGroupCaptureEncodeBitrate, Word(words, 0));
}
void CAudioMetrics::SetMetricsInfofromLocalAudioStream(const uint32_t* words) {
    m_call.SetGroupValue(kCallGroupStreamEncodeBitrate, Word(words, 0));
}
void CAudioMetrics::SetMetricsInfofromShareAudioTrack(const uint32_t* words) {
    m_call.SetGroupValue(kCallGroupShareEncodeBitrate, Word(words, 0));
}
// Takes the second word, unlike the three encode setters, so a non-null array must hold at least
// two words.
void CAudioMetrics::SetMetricsInfofromRemoteAudioTrack(const uint32_t* words) {
    m_call.SetGroupValue(kCallGroupDecodeBitrate, Word(words, 1));
}

// Besides recording the start result, this passes value4 to the echo-canceller figures as the
// capture rate; the playback counterpart has no such step.
void CAudioMetrics::NotifyStartCaptureResult(int result, unsigned value, unsigned costMs, unsigned value4,
                                             short status) {
    m_call.NotifyStart(kObjectCapture, StartResult{result, value, costMs, value4, status});
    m_aec.SetCaptureRate(value4);
}

void CAudioMetrics::NotifyStartPlaybackResult(int result, unsigned value, unsigned costMs, unsigned value4,
                                              short status) {
    m_call.NotifyStart(kObjectPlayback, StartResult{result, value, costMs, value4, status});
}

void CAudioMetrics::SetCaptureAnalogAGCEnableFlag(bool on) {
    m_call.SetFlag(CAudioMetricsWholeCall::kCaptureAnalogAgc, on);
}
void CAudioMetrics::SetBypassWindowsAPOAllowListFlag(bool on) {
    m_call.SetFlag(CAudioMetricsWholeCall::kBypassApoAllowList, on);
}
void CAudioMetrics::SetBypassWindowsAPOStatus(bool on, int mode) { m_call.SetBypassApo(on, mode); }

// Two sources fill one record, the whole-call figures first and the minute figures second. The
// tick value is scaled by the same divisor as in CalculatePacketsPerSecond, so both hand m_call
// times in one unit and must change together.
void CAudioMetrics::GetAudioMetricsData(tagQIXAEAudioDataMetics& rec) {
    m_call.Fill(rec, low_tick_policy::now() / 1000000);
    m_minute.Fill(rec);
}

void CAudioMetrics::GetCurrentMetrics(tagQIXAEAudioDataMetics& rec) { m_call.FillCurrent(rec); }

// Runs just the head filler, without the send-side mutex and without touching the sample arrays or
// the per-minute figures.
bool CAudioMetrics::GetAudioInfoWithoutReset(_tagQIXAEAudioTXMQEDataMetrics* tx) {
    if (tx == nullptr) return false;
    m_channel.FillSendHead(*tx);
    return true;
}

// Takes m_sendReadMutex itself. A std::mutex is not recursive, so no caller may already hold it.
void CAudioMetrics::GetAudioProcessDataMetrics(_tagQIXAEAudioTXMQEDataMetrics* tx) {
    if (tx == nullptr) return;
    std::lock_guard<std::mutex> lock(m_sendReadMutex);
    FillSendSamples(m_capture, *tx);
}

// Collects the accumulators and the whole-call switches into one source bundle and leaves the work
// to FillSendPerMinute. The lock spans the whole fill, so m_lastBypassMode, passed by address, is
// used by one send-side reader at a time.
bool CAudioMetrics::GetAudioProcessDataPerMinMetrics(_tagQIXAEAudioTXMQEDataMetrics* tx) {
    if (tx == nullptr) return false;
    std::lock_guard<std::mutex> lock(m_sendReadMutex);
    SendRecordSources src{m_capture, m_aec, m_encode, m_noiseRemoval, m_timing, m_modes, m_channel, {}};
    src.switches.analog_agc = m_call.AnalogAgc() ? 1 : 0;
    src.switches.bypass_allow_list = m_call.BypassApoAllowList() ? 1 : 0;
    src.switches.bypass_status = m_call.BypassApoStatus() ? 1 : 0;
    // The conversion wraps modulo 256: a mode of -1 becomes 255, the same value as the record's
    // default.
    src.switches.bypass_mode = static_cast<uint8_t>(m_call.BypassApoMode());
    src.switches.last_reported_mode = &m_lastBypassMode;
    return FillSendPerMinute(src, *tx);
}

// The two process-data steps each lock and release m_sendReadMutex, so it must not be taken here.
// The result tells whether tx was non-null; what the per-minute step returns is not passed on.
bool CAudioMetrics::GetAudioTXMQEDataMetrics(_tagQIXAEAudioTXMQEDataMetrics* tx) {
    if (tx == nullptr) return false;
    m_channel.FillSendHead(*tx);
    m_channel.FillSendRatios(*tx);
    m_channel.FillSpc(*tx);
    GetAudioProcessDataMetrics(tx);
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << "GetAudioProcessDataPerMinMetrics ");
    GetAudioProcessDataPerMinMetrics(tx);
    return true;
}

bool CAudioMetrics::GetAudioRXMQEDataMetrics(_tagQIXAEAudioRXMQEDataMetrics* rx) {
    if (rx == nullptr) return true;
    // A receive-side read drains samples and restarts the minute, so overlapping reads would split
    // the figures between two records. The mutex is separate from the send-side one, so the two
    // directions do not wait for each other.
    std::lock_guard<std::mutex> lock(m_receiveReadMutex);
    FillReceiveRecord(m_playback, m_receive, m_channel, *rx);
    return true;
}

// Covers the groups fed by the local track and local stream setters and by SetCurrentCapMetrics,
// then the capture levels.
void CAudioMetrics::CalculateCapWholeCallMetrics() {
    m_call.CalculateGroup(kCallGroupCaptureEncodeBitrate);
    m_call.CalculateGroup(kCallGroupStreamEncodeBitrate);
    m_call.CalculateGroup(kCallGroupCapture);
    m_call.CalculateLevels(kObjectCapture);
}

// The decode bitrate counts as a playback figure here; it is fed by
// SetMetricsInfofromRemoteAudioTrack.
void CAudioMetrics::CalculateRenderWholeCallMetrics() {
    m_call.CalculateGroup(kCallGroupDecodeBitrate);
    m_call.CalculateGroup(kCallGroupPlayback);
    m_call.CalculateLevels(kObjectPlayback);
}

void CAudioMetrics::CalculatePacketsPerSecond() { m_call.CalculatePacketsPerSecond(low_tick_policy::now() / 1000000); }
