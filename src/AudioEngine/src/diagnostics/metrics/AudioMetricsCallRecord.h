#pragma once
// The whole-call metrics record that the engine's audio-status query
// returns (status 5): bucket-group distributions, level classes, device
// start/open results and costs, callback timing, restarts, the per-minute
// playback figures, the echo-canceller and jitter-buffer summaries, the
// microphone level tables, device strings and the processing switches.
//
// Rules:
//  1. The caller constructs the record (defaults below) and passes it to
//     CAudioMetrics::GetAudioMetricsData or GetCurrentMetrics on a control
//     thread; the record is the caller's.
//  2. Costs are ms; 3600000 means "no cost known". Percentages are 0..100,
//     microphone-table entries fractions 0..1.
//
//   tagQIXAEAudioDataMetics rec;
//   metrics.GetAudioMetricsData(rec);
//   float silentShare = rec.stats[kCallGroupCapture].percent[0];
#include <cstdint>
#include <string>

namespace audio_metrics {
// Order of the ten bucket groups.
enum CallGroup : int {
    kCallGroupCapture = 0,
    kCallGroupPlayback,
    kCallGroupShare,
    kCallGroupNetwork,
    kCallGroupCaptureEncodeBitrate,
    kCallGroupStreamEncodeBitrate,
    kCallGroupEncodeDrop,
    kCallGroupShareEncodeBitrate,
    kCallGroupSpare,
    kCallGroupDecodeBitrate,
    kCallGroupCount
};
constexpr uint32_t kNoCost = 3600000;  // ms
}  // namespace audio_metrics

struct tagQIXAEAudioCallStatistics {
    float percent[5] = {100, 0, 0, 0, 0};
    uint32_t rate = 0;    // per second (capture, playback, share groups)
    uint32_t latest = 0;  // latest cumulative count (same groups)
};

// One echo-canceller location's summary.
struct tagQIXAEAecLocationMetrics {
    int32_t lead = 0;
    uint8_t alpha[80] = {};
    uint32_t figures[4] = {0, 0, 0, 128};
    uint32_t trailing[2] = {128, 128};
};

struct tagQIXAEAudioDataMetics {
    tagQIXAEAudioCallStatistics stats[audio_metrics::kCallGroupCount];
    uint32_t jitter_words[28] = {};  // jitter-buffer words 18..25, 26, 27, 13..17, 8, 9..12, 3..6, 7, 28..30
    uint64_t jitter_tail = 0;        // words 31 and 32
    float capture_levels[6] = {100, 0, 0, 0, 0, 0};
    float playback_levels[6] = {100, 0, 0, 0, 0, 0};
    float share_levels[6] = {100, 0, 0, 0, 0, 0};
    float jitter_word2 = 0;
    uint32_t jitter_word1 = 0;
    uint32_t jitter_word0 = 0;
    int32_t capture_start_result = 0;
    uint32_t capture_start_value = 0;
    uint32_t capture_check_status = 0;
    int32_t capture_open_value4 = 0;
    int32_t playback_open_value4 = 0;
    int32_t playback_start_result = 0;
    uint32_t playback_start_value = 0;
    uint32_t playback_check_status = 0;
    int32_t share_start_result = 0;
    uint32_t share_start_value = 0;
    uint32_t share_check_status = 0;
    uint32_t capture_open_result = 0;
    uint32_t capture_open_value = 0;
    uint32_t playback_open_result = 0;
    uint32_t playback_open_value = 0;
    uint32_t capture_open_cost = audio_metrics::kNoCost;
    uint32_t playback_open_cost = audio_metrics::kNoCost;
    uint32_t capture_start_cost = audio_metrics::kNoCost;
    uint32_t playback_start_cost = audio_metrics::kNoCost;
    uint32_t capture_start_value4 = 0;
    uint32_t playback_start_value4 = 0;
    int16_t capture_start_status = 0;
    int16_t playback_start_status = 0;
    int16_t capture_start_status_ndk = 0;
    uint32_t share_open_cost = audio_metrics::kNoCost;
    uint32_t share_reserved_cost = audio_metrics::kNoCost;
    float share_peak_rms = -127.0f;
    uint32_t capture_callback_jitter[2] = {};
    uint32_t capture_process_time[2] = {};
    uint32_t playback_callback_jitter[2] = {};
    uint32_t playback_process_time[2] = {};
    uint32_t playback_underrun_count = 0;
    uint32_t playback_channel_peak = 0;
    uint32_t playback_channel_sum = 0;
    uint32_t playback_buffer_value = 0;
    uint32_t playback_buffer_max = 0;
    uint32_t playback_buffer_min = 0;
    uint64_t buffer_mask = 0;
    uint16_t buffer_p95 = 65535;
    uint32_t overrun_count = 0;
    float overrun_time = 0;
    uint64_t callback_value_mask = 0;
    uint64_t callback_interval_mask = 0;
    uint64_t processing_mask = 0;
    uint16_t processing_p95[2] = {65535, 65535};
    uint32_t share_open_result = 0;
    uint32_t share_open_value = 0;
    uint32_t capture_lost[2] = {};
    uint32_t capture_timeout_count = 0;
    uint32_t capture_restart_values[2] = {};
    uint64_t capture_restart_time = 0;
    uint32_t capture_restart_status = 0;
    uint32_t playback_lost[2] = {};
    uint32_t playback_restart_values[2] = {};
    uint64_t playback_restart_time = 0;
    int32_t playback_restart_status = -1;
    int32_t mic_peak_flag[2] = {};
    int32_t mic_peak_index[2] = {-1, -1};
    float mic_table[2][16] = {};
    uint32_t capture_volume = 0;   // percent
    uint32_t playback_volume = 0;  // percent
    uint8_t zv_device = 0;
    uint8_t fixed_processing_arch = 0;
    uint8_t less_echo_mode = 0;
    uint8_t rx_noise_removal = 0;
    uint8_t rx_noise_removal_snr_check = 0;
    double rx_noise_removal_avg_snr = 0;
    uint8_t mute_detection = 0;
    uint8_t capture_dagc = 0;
    uint8_t playback_dagc = 0;
    uint8_t bypass_playback_nr = 0;
    uint8_t capture_raw_data = 0;
    uint8_t multi_channel_mode = 0;
    uint8_t bypass_apo_allow_list = 0;
    uint8_t new_agc = 0;
    uint8_t playback_new_agc = 0;
    uint8_t comfort_noise = 0;
    uint8_t joint_nlp = 0;
    uint8_t vorn_aec = 0;
    uint8_t vorn_aec_opt = 0;
    uint8_t desktop_vorn_aec_opt = 0;
    uint8_t stereo_aec = 0;
    uint8_t delay_est_ex = 0;
    uint8_t send_flags = 0;
    double send_peaks[3] = {};
    std::string sound_card, capture_device, playback_device, share_device;
    uint8_t alpha_aec[80] = {};
    tagQIXAEAecLocationMetrics aec_location[3];
    std::string os_version, os_family, share_device_old_version, share_device_new_version;
    std::string default_speaker, default_microphone, mic_privacy[2];
};
