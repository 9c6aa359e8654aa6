// The record side of CAudioMetricsWholeCall: calculations and the fills of
// the whole-call record.
#include <algorithm>
#include <cstring>

#include "diagnostics/metrics/AudioMetricsWholeCall.h"

namespace audio_metrics {

namespace {
// Jitter-buffer words in record order.
constexpr int kJitterOrder[28] = {18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 13, 14, 15, 16,
                                  17, 8,  9,  10, 11, 12, 3,  4,  5,  6,  7,  28, 29, 30};
}  // namespace

// The caller must hold m_mutex. The two share groups are left out: their percentages change
// through CalculateShare, CalculateGroup or a clear, so Fill reports whatever those last produced.
void CAudioMetricsWholeCall::CalculateAll() {
    const CallGroup groups[] = {kCallGroupEncodeDrop,          kCallGroupDecodeBitrate,       kCallGroupPlayback,
                                kCallGroupCaptureEncodeBitrate, kCallGroupStreamEncodeBitrate, kCallGroupCapture,
                                kCallGroupNetwork};
    for (CallGroup g : groups) CalculateData(m_groups[g].percent, m_groups[g].counts);
    TakeLevelCounts(1);
    TakeLevelCounts(0);
}

void CAudioMetricsWholeCall::CalculateShare() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CallGroup g : {kCallGroupShareEncodeBitrate, kCallGroupShare}) {
        CalculateData(m_groups[g].percent, m_groups[g].counts);
    }
    TakeLevelCounts(2);
    // Zero means "no baseline". The next packets-per-second call therefore only records a new
    // starting point, and it does so for capture and playback as well as share, since all three
    // use this one clock.
    m_clockSec = 0;
}

void CAudioMetricsWholeCall::CalculatePacketsPerSecond(uint64_t nowSec) {
    std::lock_guard<std::mutex> lock(m_mutex);
    CalculatePacketsPerSecondLocked(nowSec);
}

// Turns the growth of each object's latest count since the previous call into a whole number per
// second. The caller must hold m_mutex. Example: clock 100 and remembered 500, then second 104 and
// latest 700, give (700 - 500) / 4 = 50.
void CAudioMetricsWholeCall::CalculatePacketsPerSecondLocked(uint64_t nowSec) {
    const int objects[3] = {kCallGroupCapture, kCallGroupPlayback, kCallGroupShare};
    // The first call has nothing to compare with: it stores the time and the current counts and
    // leaves the rates as they are.
    if (m_clockSec == 0) {
        m_clockSec = nowSec;
        for (int g : objects) m_groups[g].remembered = m_groups[g].latest;
        return;
    }
    // A second call within the same second changes nothing, which avoids a division by zero and
    // lets the counts build up for the next second.
    if (nowSec == m_clockSec) return;
    // If the clock has stepped back, the interval counts as one second; an unsigned subtraction
    // would wrap to a huge value and push the rate to zero.
    uint64_t elapsed = nowSec > m_clockSec ? nowSec - m_clockSec : 1;
    for (int g : objects) {
        Group& grp = m_groups[g];
        // A count that has not moved keeps the last computed rate instead of dropping it to zero.
        if (grp.latest != grp.remembered) {
            // Integer division truncates: 3 packets in 4 seconds give 0, and the remainder is not
            // carried over because remembered moves up to latest.
            grp.rate = static_cast<uint32_t>((grp.latest - grp.remembered) / elapsed);
            grp.remembered = grp.latest;
        }
    }
    m_clockSec = nowSec;
}

// Normalizes each of the two 16-bucket tables into the record, then marks a table that is
// dominated by one bucket. With 0.95 in bucket 4 the flag is 1 and the index 4; with two buckets
// at 0.5 the flag stays 0 and the index -1.
void CAudioMetricsWholeCall::MicLevelMetrics(tagQIXAEAudioDataMetics& rec, const unsigned (&counts)[2][16]) {
    for (int t = 0; t < 2; ++t) {
        normlize(counts[t], rec.mic_table[t], 16);
        rec.mic_peak_flag[t] = 0;
        // -1 stands for no dominant bucket, since 0 is a valid index.
        rec.mic_peak_index[t] = -1;
        for (int i = 0; i < 16; ++i) {
            // The loop does not stop at a hit, so if several buckets reached the limit, the last
            // one would be reported.
            if (rec.mic_table[t][i] >= 0.9f) {
                rec.mic_peak_flag[t] = 1;
                rec.mic_peak_index[t] = i;
            }
        }
    }
}

// Takes no lock itself; Fill and FillCurrent both call it with m_mutex held. Index 0 is capture, 1
// playback and 2 share in these arrays.
void CAudioMetricsWholeCall::FillResults(tagQIXAEAudioDataMetics& rec) const {
    rec.capture_start_result = m_start[0].result;
    rec.capture_start_value = m_start[0].value;
    rec.playback_start_result = m_start[1].result;
    rec.playback_start_value = m_start[1].value;
    rec.share_start_result = m_start[2].result;
    rec.share_start_value = m_start[2].value;
    rec.capture_check_status = m_checkStatus[0];
    rec.playback_check_status = m_checkStatus[1];
    rec.share_check_status = m_checkStatus[2];
    rec.capture_open_result = m_openResult[0];
    rec.capture_open_value = m_openValue[0];
    rec.playback_open_result = m_openResult[1];
    rec.playback_open_value = m_openValue[1];
    rec.share_open_result = m_openResult[2];
    rec.share_open_value = m_openValue[2];
    rec.share_open_cost = m_shareOpenCost;
    rec.share_reserved_cost = m_shareReservedCost;
    rec.share_peak_rms = m_sharePeak;
    rec.capture_volume = m_volume[0];
    rec.playback_volume = m_volume[1];
}

// Called from Fill alone, under its lock.
void CAudioMetricsWholeCall::FillTiming(tagQIXAEAudioDataMetics& rec) const {
    // kNoCost marks a cost that was not measured. The record then keeps the value it came with, so
    // the caller's initial value is what a reader sees.
    if (m_openCost[0] != kNoCost) rec.capture_open_cost = m_openCost[0];
    if (m_openCost[1] != kNoCost) rec.playback_open_cost = m_openCost[1];
    if (m_start[0].costMs != kNoCost) rec.capture_start_cost = m_start[0].costMs;
    if (m_start[1].costMs != kNoCost) rec.playback_start_cost = m_start[1].costMs;
    rec.capture_open_value4 = m_openValue4[0];
    rec.playback_open_value4 = m_openValue4[1];
    rec.capture_start_value4 = m_start[0].value4;
    rec.playback_start_value4 = m_start[1].value4;
    rec.capture_start_status = m_start[0].status;
    rec.playback_start_status = m_start[1].status;
    rec.capture_start_status_ndk = m_captureNdkStatus;
    for (int i = 0; i < 2; ++i) {
        // Rows of m_timing are grouped by direction: 0 and 1 are capture jitter and process time,
        // 2 and 3 the same pair for playback.
        rec.capture_callback_jitter[i] = m_timing[0][i];
        rec.capture_process_time[i] = m_timing[1][i];
        rec.playback_callback_jitter[i] = m_timing[2][i];
        rec.playback_process_time[i] = m_timing[3][i];
        rec.capture_lost[i] = m_lost[0][i];
        rec.playback_lost[i] = m_lost[1][i];
        rec.capture_restart_values[i] = m_restartValues[0][i];
        rec.playback_restart_values[i] = m_restartValues[1][i];
    }
    rec.capture_restart_time = m_restartTime[0];
    rec.playback_restart_time = m_restartTime[1];
    rec.capture_restart_status = static_cast<uint32_t>(m_restartStatus[0]);
    rec.playback_restart_status = m_restartStatus[1];
    rec.playback_underrun_count = m_underrun;
    rec.playback_channel_peak = m_playChannel[0];
    rec.playback_channel_sum = m_playChannel[1];
}

// Copies the switch states by their flag index. The caller must hold m_mutex; a new flag reaches
// the record only if it gets a line here.
void CAudioMetricsWholeCall::FillSwitches(tagQIXAEAudioDataMetics& rec) const {
    rec.zv_device = m_flags[kZvDevice];
    rec.fixed_processing_arch = m_flags[kFixedArch];
    rec.less_echo_mode = m_flags[kLessEcho];
    rec.rx_noise_removal = m_flags[kRxBnr];
    rec.rx_noise_removal_snr_check = m_flags[kRxBnrSnrCheck];
    rec.rx_noise_removal_avg_snr = m_rxSnr;
    rec.mute_detection = m_flags[kMuteDetection];
    rec.capture_dagc = m_flags[kCaptureDagc];
    rec.playback_dagc = m_flags[kPlaybackDagc];
    rec.bypass_playback_nr = m_flags[kBypassPlaybackNr];
    rec.capture_raw_data = m_flags[kCaptureRawData];
    rec.bypass_apo_allow_list = m_flags[kBypassApoAllowList];
    rec.new_agc = m_flags[kNewAgc];
    rec.playback_new_agc = m_flags[kPlaybackNewAgc];
    rec.comfort_noise = m_flags[kComfortNoise];
    rec.joint_nlp = m_flags[kJointNlp];
    rec.vorn_aec = m_flags[kVornAec];
    rec.vorn_aec_opt = m_flags[kVornAecOpt];
    rec.desktop_vorn_aec_opt = m_flags[kDesktopVornAecOpt];
    rec.stereo_aec = m_flags[kStereoAec];
    rec.delay_est_ex = m_flags[kDelayEstEx];
    rec.send_flags = m_sendFlags;
    for (int i = 0; i < 3; ++i) rec.send_peaks[i] = m_sendPeaks[i];
}

// Also runs under the lock of Fill. FillCurrent copies its own smaller set of strings, so a string
// needed in both records must be added in both places.
void CAudioMetricsWholeCall::FillStrings(tagQIXAEAudioDataMetics& rec) const {
    rec.sound_card = m_strings[kSoundCard];
    rec.capture_device = m_strings[kCaptureDevice];
    rec.playback_device = m_strings[kPlaybackDevice];
    rec.share_device = m_strings[kShareDevice];
    rec.os_version = m_strings[kOsVersion];
    rec.os_family = m_strings[kOsFamily];
    rec.share_device_old_version = m_strings[kShareOldVersion];
    rec.share_device_new_version = m_strings[kShareNewVersion];
    rec.default_speaker = m_strings[kDefaultSpeaker];
    rec.default_microphone = m_strings[kDefaultMicrophone];
    rec.mic_privacy[0] = m_strings[kPrivacyA];
    rec.mic_privacy[1] = m_strings[kPrivacyB];
}

// Builds the complete record under one lock, so the setters that take m_mutex cannot change values
// halfway. It also alters state: percentages and rates are recalculated and the share peak is
// restarted, so calling it twice is not the same as calling it once.
void CAudioMetricsWholeCall::Fill(tagQIXAEAudioDataMetics& rec, uint64_t nowSec) {
    std::lock_guard<std::mutex> lock(m_mutex);
    CalculateAll();
    // The Locked variant is required, as m_mutex is not recursive and is already held here.
    CalculatePacketsPerSecondLocked(nowSec);
    for (int g = 0; g < kCallGroupCount; ++g) {
        std::memcpy(rec.stats[g].percent, m_groups[g].percent.percent, sizeof rec.stats[g].percent);
        // Only these three groups have their rate maintained by the packets-per-second step; the
        // others are written as zero.
        bool counted = g == kCallGroupCapture || g == kCallGroupPlayback || g == kCallGroupShare;
        rec.stats[g].rate = counted ? m_groups[g].rate : 0;
        rec.stats[g].latest = counted ? m_groups[g].latest : 0;
    }
    // The table visits words 3 to 30 once each, in the record's order. Words 0 to 2 and those from
    // 31 on are copied separately below.
    for (int i = 0; i < 28; ++i) rec.jitter_words[i] = m_jitter[kJitterOrder[i]];
    // memcpy moves the raw bits without a numeric conversion, and the size of the record field
    // decides how much is read from m_jitter.
    std::memcpy(&rec.jitter_tail, &m_jitter[31], sizeof rec.jitter_tail);
    std::memcpy(&rec.jitter_word2, &m_jitter[2], sizeof rec.jitter_word2);
    rec.jitter_word1 = m_jitter[1];
    rec.jitter_word0 = m_jitter[0];
    std::memcpy(rec.capture_levels, m_levels[0].percent, sizeof rec.capture_levels);
    std::memcpy(rec.playback_levels, m_levels[1].percent, sizeof rec.playback_levels);
    std::memcpy(rec.share_levels, m_levels[2].percent, sizeof rec.share_levels);
    FillResults(rec);
    FillTiming(rec);
    FillSwitches(rec);
    FillStrings(rec);
    rec.multi_channel_mode = 0;
    std::memcpy(rec.alpha_aec, m_alphaAec, sizeof rec.alpha_aec);
    for (int i = 0; i < 3; ++i) rec.aec_location[i] = m_aec[i];
    MicLevelMetrics(rec, m_mic);
    // Must come after FillResults, which copies the peak into the record. Each full record thus
    // starts a new peak period.
    m_sharePeak = -127.0f;
}

// Takes a snapshot without recalculating: percentages and levels are as the last calculation left
// them. Being const, it restarts neither the share peak nor the rate baseline, so it can be called
// between full records without disturbing them.
void CAudioMetricsWholeCall::FillCurrent(tagQIXAEAudioDataMetics& rec) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int g = 0; g < kCallGroupCount; ++g) {
        // The record's entries for these two groups are not touched, nor are the rate and latest
        // fields of any group.
        if (g == kCallGroupShareEncodeBitrate || g == kCallGroupSpare) continue;
        std::memcpy(rec.stats[g].percent, m_groups[g].percent.percent, sizeof rec.stats[g].percent);
    }
    std::memcpy(rec.capture_levels, m_levels[0].percent, sizeof rec.capture_levels);
    std::memcpy(rec.playback_levels, m_levels[1].percent, sizeof rec.playback_levels);
    std::memcpy(rec.share_levels, m_levels[2].percent, sizeof rec.share_levels);
    FillResults(rec);
    rec.zv_device = m_flags[kZvDevice];
    rec.sound_card = m_strings[kSoundCard];
    rec.capture_device = m_strings[kCaptureDevice];
    rec.playback_device = m_strings[kPlaybackDevice];
    rec.share_device = m_strings[kShareDevice];
    rec.default_speaker = m_strings[kDefaultSpeaker];
    rec.default_microphone = m_strings[kDefaultMicrophone];
    rec.mic_privacy[0] = m_strings[kPrivacyA];
    rec.mic_privacy[1] = m_strings[kPrivacyB];
    MicLevelMetrics(rec, m_mic);
}

}  // namespace audio_metrics
