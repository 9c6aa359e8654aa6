/*
 * Accumulates the channels' periodic reports into figures that status threads copy into the
 * send-side and receive-side quality records. Send figures are cleared by a restart report or, in
 * part, by ResetEncoderBuffer. Playback figures are also cleared after each FillReceive, which
 * only leaves a request that the playback thread carries out at its next report.
 */
#include "diagnostics/metrics/AudioMetricsChannelFigures.h"

#include <algorithm>
#include <cmath>

namespace audio_metrics {

namespace {
float Ratio(uint64_t numerator, uint64_t denominator) {
    return denominator == 0 ? 0.0f : static_cast<float>(static_cast<double>(numerator) / denominator);
}
}  // namespace

void CAudioMetricsChannelFigures::OnSendChannel(const QixAEChannelMetricsInfo* r) {
    if (r == nullptr) return;
    // A restart report only clears; its own figures are not added. The talker mode and the SPC
    // pair survive it, and both statuses become 0 rather than their initial -1.
    if (r->restart != 0) {
        m_encoderBuffer.Set(0);
        m_sendValue.Set(0);
        m_keptStatus.Set(0);
        m_latestStatus.Set(0);
        m_sendFlags.Set(0);
        for (MetricsField<double>& p : m_sendPeaks) p.Set(0);
        for (MetricsField<uint64_t>& s : m_sendPairs) s.Set(0);
        return;
    }
    if (r->noise_removal_status >= 0) {
        m_latestStatus.Set(r->noise_removal_status);
        // The first status is kept until TakeNoiseRemovalStatus, unless a report asks for
        // replacement. Statuses 1 and then 2 leave 1 kept and 2 as the latest; the take returns 1
        // and keeps 2.
        if (m_keptStatus.Get() < 0 || r->replace_status != 0) m_keptStatus.Set(r->noise_removal_status);
    }
    if (r->talker_mode_status >= 0) m_talkerMode.Set(r->talker_mode_status);
    m_encoderBuffer.Max(r->encoder_buffer);
    if (r->send_value != 0) m_sendValue.Set(r->send_value);
    for (int i = 0; i < 6; ++i) m_sendPairs[i].Add(r->send_pairs[i]);
    m_sendFlags.Set(r->send_flags);
    for (int i = 0; i < 3; ++i) m_sendPeaks[i].Max(r->send_peaks[i]);
}

void CAudioMetricsChannelFigures::OnPlaybackChannel(const QixAEChannelMetricsInfo* r) {
    if (r == nullptr) return;
    // The request flag starts out true, so the first report of all only clears, like the first one
    // after each FillReceive.
    if (r->restart != 0 || m_playRestart.Get()) {
        m_playRestart.Set(false);
        for (MetricsField<uint64_t>& c : m_playCounts) c.Set(0);
        m_playDenominator.Set(0);
        m_playNumerator.Set(0);
        m_playSums[0].Set(0);
        m_playSums[1].Set(0);
        m_playPeak.Set(0);
        return;
    }
    for (int i = 0; i < 4; ++i) m_playCounts[i].Add(r->play_counts[i]);
    m_playDenominator.Add(r->play_denominator);
    m_playNumerator.Add(r->play_numerator);
    m_playSums[0].Add(r->play_sum_a);
    m_playSums[1].Add(r->play_sum_b);
    m_playPeak.Max(r->play_peak);
    // These two run for the whole call, so the restart branch above leaves them alone.
    m_playChannelPeak.Max(r->play_channel_peak);
    m_playChannelSum.Add(r->play_channel_sum);
}

void CAudioMetricsChannelFigures::ResetEncoderBuffer() {
    m_encoderBuffer.Set(0);
    m_sendFlags.Set(0);
    for (MetricsField<double>& p : m_sendPeaks) p.Set(0);
}

void CAudioMetricsChannelFigures::SetSpc(int a, int b, bool apply) {
    if (!apply) return;
    m_spc[0].Set(a);
    m_spc[1].Set(a == -1 ? -1 : b);
}

void CAudioMetricsChannelFigures::FillSendHead(_tagQIXAEAudioTXMQEDataMetrics& tx) const {
    tx.encoder_buffer = m_encoderBuffer.Get();
    tx.send_value = m_sendValue.Get();
    tx.send_flags = m_sendFlags.Get();
    for (int i = 0; i < 3; ++i) tx.send_peaks[i] = m_sendPeaks[i].Get();
}

void CAudioMetricsChannelFigures::FillSendRatios(_tagQIXAEAudioTXMQEDataMetrics& tx) const {
    for (int i = 0; i < 3; ++i) {
        // Pairs are stored denominator first: entries 0 and 1 holding 200 and 50 give 0.25, and an
        // empty denominator gives 0.
        tx.send_ratio[i] = Ratio(m_sendPairs[2 * i + 1].Get(), m_sendPairs[2 * i].Get());
    }
    // The third ratio only means something without noise removal.
    if (m_keptStatus.Get() != 0) tx.send_ratio[2] = 0.0f;
}

void CAudioMetricsChannelFigures::FillSpc(_tagQIXAEAudioTXMQEDataMetrics& tx) const {
    tx.spc[0] = m_spc[0].Get();
    tx.spc[1] = m_spc[1].Get();
}

void CAudioMetricsChannelFigures::FillReceive(_tagQIXAEAudioRXMQEDataMetrics& rx) {
    for (int i = 0; i < 4; ++i) {
        double s = static_cast<double>(m_playCounts[i].Get());
        // Rounds to the nearest multiple of 50 and caps at 60, which fits the int8_t: 1524 gives
        // 30, 1525 gives 31, and 3000 or more gives 60.
        rx.channel_counts[i] = static_cast<int8_t>(std::min(60.0, std::trunc(s / 50.0 + 0.5)));
    }
    rx.channel_ratio = Ratio(m_playNumerator.Get(), m_playDenominator.Get());
    // Capped at the largest signed 32-bit value, so a reader that treats the field as signed sees
    // no negative number.
    rx.channel_peak = static_cast<uint32_t>(std::min<uint64_t>(m_playPeak.Get(), 0x7FFFFFFFu));
    for (int i = 0; i < 2; ++i) rx.channel_sums[i] = std::min<uint32_t>(m_playSums[i].Get(), 0x7FFFFFFFu);
    // Clearing is left to the playback thread, the one that adds to these sums. Until its next
    // report, another fill returns the same figures.
    m_playRestart.Set(true);
}

int CAudioMetricsChannelFigures::TakeNoiseRemovalStatus() {
    int kept = m_keptStatus.Get();
    m_keptStatus.Set(m_latestStatus.Get());
    return kept;
}

}  // namespace audio_metrics
