/*
 * Hands each incoming metrics record to the accumulator that keeps its figures, and turns null
 * records away before they are dereferenced. The accumulators do not reach each other directly
 * here: this class carries the echo-canceller state into the encode and noise-removal figures,
 * capture publications into the multi-channel figures, and channel results into the whole-call
 * record. The order of the feeding calls therefore affects what is stored.
 */
#include "diagnostics/metrics/AudioMetrics.h"

#include <cmath>


using namespace audio_metrics;

namespace {
// Converts linear power to whole decibels: 0.25 gives -6. The small offset keeps log10 away from
// zero, so digital silence gives -150 and stays distinct from -1000, the answer for a negative
// input.
int MaxRmsDb(double x) {
    if (x < 0) return -1000;
    return static_cast<int>(std::round(10.0 * std::log10(x + 1e-15)));
}
}  // namespace

CAudioMetrics::CAudioMetrics(unsigned sampleRate, INarrowBandDetection* detector)
    : m_detector(detector) {
    m_aec.SetCaptureRate(sampleRate);
}

CAudioMetrics::~CAudioMetrics() = default;

bool CAudioMetrics::SetAudioAecOnlineMetrics(const UlmarinAEAECMetricsOnline* r) {
    // False means either a null record or a refusal by the accumulator, unlike the setters below
    // that return true for every non-null record.
    return r != nullptr && m_capture.OnAec(*r);
}

bool CAudioMetrics::SetAudioCaptureAgcOnlineMetrics(const UlmarinAECaptureAGCMetricsOnline* r) {
    if (r == nullptr) return false;
    // The flag is checked on both sides of OnCaptureAgc: one already raised restarts the
    // multi-channel figures before this record goes in, and one raised by this record restarts
    // them before the call returns.
    if (m_capture.PublicationFlag().Take()) m_modes.RestartMultiChannel();
    bool ok = m_capture.OnCaptureAgc(*r);
    if (m_capture.PublicationFlag().Take()) m_modes.RestartMultiChannel();
    return ok;
}

bool CAudioMetrics::SetAudioBnrOnlineMetrics(const UlmarinAEBNRMetricsOnline* r) {
    if (r == nullptr) return false;
    m_capture.OnBnr(*r);
    return true;
}

bool CAudioMetrics::SetAudioPlaybackAgcOnlineMetrics(const UlmarinAEPlaybackAGCMetricsOnline* r) {
    return r != nullptr && m_playback.OnPlaybackAgc(*r);
}

bool CAudioMetrics::SetAudioAecOnlinePerMinMetrics(const UlmarinAEAECMetricsOnline* r) {
    if (r == nullptr) return false;
    m_aec.OnAec(*r);
    return true;
}

bool CAudioMetrics::SetAudioSystemCaptureOnlinePerMinMetrics(char flag) {
    m_modes.OnSystemCapture(flag);
    return true;
}

bool CAudioMetrics::SetAudioMultiChannelPreprocessOnlinePerMinMetrics(
    const UlmarinAEMultiChannelPreprocessMetricsOnline* r) {
    if (r == nullptr) return false;
    m_modes.OnMultiChannel(*r);
    return true;
}

bool CAudioMetrics::SetAudioBeforeEncodeOnlinePerMinMetrics(const UlmarinAEBeforeEncodeMetricsOnline* r) {
    if (r == nullptr) return false;
    // The bypass state and speech probability are read from m_aec at this moment, so the order
    // relative to SetAudioAecOnlinePerMinMetrics decides which values this record is paired with.
    m_encode.OnBeforeEncode(*r, m_aec.Bypassed(), m_aec.SpeechProbability());
    return true;
}

bool CAudioMetrics::SetAudioBeforeCaptureDagcOnlinePerMinMetrics(const UlmarinAEBeforeCaptureDagcMetricsOnline* r) {
    if (r == nullptr) return false;
    m_encode.OnBeforeCaptureDagc(*r, m_aec.Bypassed());
    return true;
}

bool CAudioMetrics::SetAudioAfterEncodeOnlinePerMinMetrics(const UlmarinAEAfterEncodeMetricsOnline* r) {
    if (r == nullptr) return false;
    m_encode.OnAfterEncode(*r);
    return true;
}

bool CAudioMetrics::SetAudioCaptureNodeOnlinePerMinMetrics(const UlmarinAECaptureNodeMetricsOnline* r) {
    if (r == nullptr) return false;
    m_timing.OnCaptureNode(*r);
    return true;
}

bool CAudioMetrics::SetAudioAfterPacketSendOnlinePerMinMetrics(const UlmarinAEAfterPacketSendMetricsOnline* r) {
    if (r == nullptr) return false;
    m_timing.OnAfterPacketSend(*r);
    return true;
}

bool CAudioMetrics::SetAudioBeforeBnrOnlinePerMinMetrics(const UlmarinAEBeforeBNRPerMinMetricsOnline* r) {
    // Null is not filtered here; the accumulator receives the pointer as it is, along with a
    // detector that may be null too, and its answer is returned.
    return m_noiseRemoval.OnBeforeNoiseRemoval(r, m_detector);
}

bool CAudioMetrics::SetAudioBnrOnlinePerMinMetrics(const UlmarinAEBNRPerMinMetricsOnline* r) {
    if (r == nullptr) return false;
    m_noiseRemoval.OnNoiseRemoval(*r, m_aec.Bypassed(), m_aec.SpeechProbability());
    return true;
}

bool CAudioMetrics::SetAudioPlaybackAgcOnlinePerMinMetrics(const UlmarinAEPlaybackAGCMetricsOnline* r) {
    if (r == nullptr) return false;
    m_receive.OnPlaybackAgc(*r);
    return true;
}

bool CAudioMetrics::SetAudioRxSEPowerMetrics(float a, float b) {
    m_receive.OnRxSEPower(a, b);
    return true;
}

bool CAudioMetrics::SetMultiMicOnlinePerMinMetrics(const UlmarinAEMultiMicMetricsOnline* r) {
    if (r == nullptr) return false;
    m_modes.OnMultiMic(*r);
    return true;
}

void CAudioMetrics::SetAudioPlaybackQuomMetrics(float mos, unsigned short count) { m_receive.AppendMos(mos, count); }

void CAudioMetrics::SetMetricsInfofromLocalChannel(const QixAEChannelMetricsInfo* r) {
    // Runs before the null check on purpose of the value: a null report sets the encode-drop group
    // to 0 and leaves the other figures as they were.
    m_call.SetGroupValue(kCallGroupEncodeDrop, r != nullptr ? r->encode_drop : 0);
    if (r == nullptr) return;
    m_channel.OnSendChannel(r);
    // A report with a nonzero restart leaves the whole-call copy of flags and peaks from the
    // earlier report in place.
    if (r->restart == 0) m_call.SetSendChannelCopy(r->send_flags, r->send_peaks);
}

void CAudioMetrics::SetMetricsInfofromPlaybackChannel(const QixAEChannelMetricsInfo* r) {
    if (r == nullptr) return;
    m_channel.OnPlaybackChannel(r);
    // Has to follow OnPlaybackChannel, since the peak and sum are read back from m_channel and
    // would otherwise lack this report.
    m_call.SetPlaybackChannel(m_channel.PlaybackChannelPeak(), m_channel.PlaybackChannelSum());
}

void CAudioMetrics::GetAudioSPCMetrics(_tagQIXAEAudioTXMQEDataMetrics* tx) {
    if (tx != nullptr) m_channel.FillSpc(*tx);
}

// The result is true in every case, so only the status argument carries information.
bool CAudioMetrics::GetMQEBNRStatus(int& status) {
    status = m_channel.TakeNoiseRemovalStatus();
    return true;
}

bool CAudioMetrics::GetMQEBNRTalkerModeStatus(int& status) {
    status = m_channel.TalkerModeStatus();
    return true;
}

bool CAudioMetrics::SetMQEBNRTalkerModeStatus(const int& status) {
    m_channel.SetTalkerModeStatus(status);
    return true;
}

int CAudioMetrics::GetAudioTxMaxRmsValue() const { return MaxRmsDb(m_capture.CallMaxNear()); }
int CAudioMetrics::GetAudioRxMaxRmsValue() const { return MaxRmsDb(m_playback.CallMax()); }
