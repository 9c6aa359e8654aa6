#pragma once
// The per-stage processing record shared by channels, processing chains,
// stream adapters and components: which stages are enabled and how they are
// set, where a stage's input and output samples are, and what each stage
// measured. After every frame a stage copies its share into its bus ring
// (AudioBusNotifier), where the non-real-time processors read it.
//
// Rules:
//  1. A plain fixed-size record: no behaviour, no allocation, copied whole.
//     Its array pointers point at the holder's buffers (in a bus block: into
//     the block, or null).
//  2. Every property begins with four flag bytes: validity, stage enable, dump
//     enable, changed mark. The changed mark is raised last by the writer of
//     the stage's settings and cleared by the one who applies them
//     (ChangeMark.h helpers when the two run on different threads).
//  3. A channel's share is written by the control thread (setters) and read by
//     the channel's I/O thread in its ConfigProcessing, ordered by the
//     value-then-mark rule. A chain's or adapter's share lives on one thread.
//  4. A reader of a bus block uses only the arrays of properties whose dump
//     enable is set in the block.
//
// Fields beyond those the channels and the bus use belong to the stages that
// read them and are added beside the named ones, keeping the order of the
// parts.
//
//   ulmarin::AudioDataShare s;                 // zeroed, chain defaults
//   ulmarin::InitChannelShare(s);              // a channel's defaults
#include <cstdint>

#include "channel/UlmarinOptimalConfig.h"
#include "dsp/analysis/QIXSignalAnalysis.h"
#include "foundation/AudioSettingsTypes.h"

namespace ulmarin {

class Varod;

struct AudioTimeDomain {
    float* record_data;
    uint32_t record_samples;
    uint32_t record_rate;  // written only by the bus copy
    float record_level;
    float* far_data;
    uint32_t far_samples;
    float* out_data;
    uint32_t out_samples;
    uint32_t sample_rate;  // Hz, the channel's processing rate
    float out_level;
    uint32_t timestamp;    // ms
};

struct AudioSAProperty {
    uint8_t valid, enable, dump_enable, config_changed;
    float audio_level_db;  // speech level
    float noise_level_db;
    float* near_data;
    uint32_t near_samples;
    float* processed_data;
    uint32_t processed_samples;
    uint32_t sample_rate;
    uint32_t muted_speech;  // result copied back by the record channel
    CQIXSignalAnalysisstruct analysis;  // the analysis of the last frame
    uint8_t mute_detection_enable;
    uint8_t mute_detection_option;  // the byte that travels with the enable
    uint8_t reset_request;
};

struct AudioResampleProperty {
    uint8_t valid, enable, dump_enable, config_changed;
    uint32_t input_rate;
    uint32_t output_rate;
    float* input_data;
    uint32_t input_samples;
    float* output_data;
    uint32_t output_samples;
    uint8_t reset_request;
};

struct AudioAAGCProperty {
    uint8_t valid, enable, dump_enable, config_changed;  // enable: the analog-AGC enable
    uint8_t clip_check_enable;
    uint8_t neural_vad_enable;
    uint8_t adaptive_step_enable;
    uint8_t min_out_level_limit_enable;
    float* input_buffer;
    uint32_t input_samples;
    uint32_t current_volume;  // device volume 0..65535
    uint32_t target_volume;   // 0..65535
    float current_volume_db;
    float target_volume_db;
    float previous_volume_db;
    float min_volume_db;
    float base_max_volume_db;
    float max_volume_db;
    float volume_step_db;
    uint8_t target_reached;
    uint8_t hold_target;
    uint8_t volume_drop;
    float gain;
    float adaptive_level;
    uint32_t clip_count;
};

struct AudioAgcOptimaParamProperty {
    uint8_t valid, enable, dump_enable, config_changed;  // enable: the optimal-AGC enable
    uint32_t mic_type;
    char mic_id[1024];
    uint8_t config_set;
    uint8_t mic_id_set;
    uint8_t config[1024];
    uint32_t config_length;  // 0..1023
    uint8_t mic_device_changed;
    uint32_t mic_wait_frames;
    char mic_device_id[1024];
    uint32_t optimal_save_state;  // 7: a text is ready for the codec channel; 8: handed over
    uint32_t optimal_use_state;
    float optimal_analog_db;
    char optimal_param_text[1024];
    uint32_t optimal_param_length;
    uint32_t dagc_optimal_state;  // 3: best digital gain pending, 4: handed to the digital AGC
    float dagc_optimal_gain;      // dB, the learnt digital gain
    float optimal_min_out_level;  // dB
};

struct AudioDAGCStatistics {
    float speech_input_power_sum;
    float speech_output_power_sum;
    float instant_gain_db;
    uint16_t speech_frames;
    uint16_t far_talk_frames;
    uint32_t speech_run;
    uint32_t longest_speech_run;
    uint8_t speech_flag;
    float speech_input_db;
    float speech_output_db;
    float near_talk_percentage;
    float far_talk_percentage;
    float longest_speech_duration_s;
};

struct AudioDAGCProperty {
    uint8_t valid, enable, dump_enable, config_changed;
    float input_level_db;   // -128 dB: no frames yet
    float output_level_db;  // -128 dB
    float input_power;      // -1
    float output_power;     // -1
    uint8_t is_mic;
    uint8_t bnr_agc_enable;
    uint8_t new_agc_enable;
    uint8_t new_agc_v2_enable;
    uint8_t fixed_gain_enable;
    uint8_t first_speech;
    uint8_t first_speech_notified;
    uint8_t reset_request;
    float* input_buffer;
    uint32_t input_samples;
    float* output_buffer;
    uint32_t output_samples;  // low 30 bits: the count
    tag_NEWDagcPara gain_control;
    tag_RTCDagcPara rtc_parameters;
    UlmarinOptimalConfig_LocalAudioAgc prefer_config;
    float applied_gain;
    float fixed_gain_previous;  // the fixed gain of the previous frame (the ramp start)
    uint8_t far_talk_flag;      // the new digital AGC saw a far-end talker this frame
    float fixed_gain;  // gain applied while fixed_gain_enable (the main playback chain's applied gain)
    AudioDAGCStatistics statistics;
};

struct AudioAECStatistics {
    float far_power_sum;
    float near_power_sum;
    float linear_out_power_sum;
    float out_power_sum;
    float near_sum_far_only;
    float linear_out_sum_far_only;
    float out_sum_far_only;
    float near_sum_double_talk;
    float linear_out_sum_double_talk;
    float out_sum_double_talk;
    uint16_t echo_frames;
    uint16_t double_talk_frames;
    uint16_t far_only_frames;
    int32_t delay;  // 10 ms units
    float near_db;
    float linear_out_db;
    float out_db;
    float far_db;
    float near_db_far_only, linear_out_db_far_only, out_db_far_only;
    float near_db_double_talk, linear_out_db_double_talk, out_db_double_talk;
    float erle_linear_far_only, erle_out_far_only, erle_linear_double_talk, erle_out_double_talk;
};

// The alpha canceller's metrics record: 17 four-byte figures, then its echo value.
struct AudioAlphaMetrics {
    uint32_t words[17];
    int16_t echo_value;
    uint8_t rest[30];
};

struct AudioAECProperty {
    uint8_t valid, enable, dump_enable, config_changed;
    uint32_t aec_type;  // AudioAECAlgorithmType
    AudioAECStatistics statistics;
    float* near_data;
    uint32_t near_samples;
    float* far_data;      // pairs of floats
    uint32_t far_samples;  // pair count
    float* out_data;
    float* linear_out_data;
    uint32_t out_samples;  // shared by both outputs
    float* last_data;
    uint32_t last_samples;
    uint8_t is_joint_nlp_v3_disabled_by_perf;
    uint8_t nr_enable;
    uint8_t headset_enable;
    uint8_t pelk_nlp_enable;
    uint8_t pitch_detection_enable;
    uint8_t delay_est_enable;
    uint8_t joint_nlp_enable;
    uint8_t full_band_enable;
    uint8_t stereo_aec_enable;
    uint8_t music_mode;
    uint8_t non_causal_enable;
    uint8_t adaptive_non_causal_enable;
    uint8_t vorn_nlp_mode2;
    uint8_t vorn_aec_opt_enable;          // Vorn AEC optimisation (channel manager)
    uint8_t desktop_vorn_aec_opt_enable;  // desktop Vorn AEC optimisation
    uint8_t opt_config_flag;  // AVX2 available to the canceller
    int32_t delay_valid_threshold;
    int32_t delay_param_after_threshold;
    uint32_t reference_fill;  // frames held by the echo reference buffer
    float echo_level;
    float noise_power_db;  // the canceller's noise estimate, dB
    uint8_t echo_present;
    int32_t echo_delay_raw;
    int32_t aec_state;
    uint8_t reset_request;
    uint32_t location;         // where the canceller runs: 1, 2 or 3
    uint32_t location_valid;
    uint32_t frame_count;
    float* far_power_ring;     // the record chain's 72-entry ring of far powers
    uint32_t far_power_ring_size;
    uint32_t far_power_index;
    uint32_t far_channels;
    uint8_t far_is_content;    // the far frame is content (sharing) audio
    uint32_t far_vad;
    uint8_t vorn_aec_enable;
    uint8_t less_echo_enable;
    uint8_t nlp_enable;
    uint32_t nr_freeze_state;
    int32_t delay_frames;      // the canceller's delay estimate, frames
    float near_power;
    float far_power;
    float linear_out_power;
    float out_power;
    int32_t echo_delay;
    uint32_t echo_figure_a;
    int16_t echo_figure_b;
    uint8_t echo_figure_c[8];
    uint32_t echo_figure_d;
    int32_t echo_figure_e;
    float echo_figure_f;
    uint32_t echo_figure_g;
    int32_t causal_delay;
    uint8_t double_talk;
    float far_end_state;
    uint8_t nlp_state;
    // The alpha canceller's active-speaker decision (1 active, 0 not; 0 while
    // another canceller or none runs) and the request that clears it.
    int32_t active_speaker_state;
    uint8_t active_speaker_reset_request;
    AudioAlphaMetrics alpha_metrics;
    uint32_t alpha_metrics_state;
    uint8_t playback_eq_enable;  // the playback equaliser for decoded Opus
    uint8_t rx_flag_seen;        // a mixed stream frame carried the receive flag
    uint32_t rx_status_seen;
    uint32_t location_aux;
};

// Playback sub-records: their settings belong to the playback chain; the
// channels use the enable and the changed mark.
struct AudioPlaybackAecProperty {
    uint8_t valid, enable, dump_enable, config_changed;
};
struct AudioWatermarkProperty {
    uint8_t valid, enable, dump_enable, config_changed;
    uint32_t state;          // 0 off, 1 set-up asked, 2 set-up failed or running it, 3 embedding
    uint32_t flags;          // encoder flags; 0x8000: no AVX2
    uint32_t extra_value;    // handed with the mark
    uint32_t channel_count;  // playback channels the encoder was set up for
    char org_id[64];         // organisation id text, NUL-terminated
    char watermark_id[64];   // watermark id text, NUL-terminated
};
struct AudioCngProperty {
    uint8_t valid, enable, dump_enable, config_changed;
    uint8_t high_level;  // high-level comfort noise
};
struct AudioStereoProperty {
    uint8_t valid, enable, dump_enable, config_changed;
    uint8_t stereo_tsm_enable;   // stereo time-scaling in the codec channels
    uint32_t playback_channels;  // channels of the device buffer of the last render call (1 or 2)
};
struct AudioHrtfProperty {
    uint8_t valid, enable, dump_enable, config_changed;
};

struct AudioMixerProperty {
    uint8_t valid, enable, dump_enable, config_changed;
    const void* inputs;       // float* table: each input's first sample
    uint32_t input_count;
    uint32_t max_inputs;          // inputs the mixer takes, at most 20
    float power_sum;
    float speech_power_sum;
    uint32_t max_active_streams;
    float* output;
    uint32_t output_samples;  // low 30 bits: the count
    float out_level;
    uint8_t reset_request;
};

struct AudioQualityModelProperty {
    uint8_t valid, enable, dump_enable, config_changed;
    float* out_data;
    uint32_t out_samples;
    uint32_t sharing_mode;
};

struct AudioChannelProperty {
    uint8_t valid, enable, dump_enable, config_changed;
    uint8_t stereo_content_enable;
    uint8_t stereo_subscribe;
    uint8_t no_bus;  // set: the chain does not write its share to the bus
};

struct AudioDataShare {
    Varod* varod;
    AudioTimeDomain time_domain;
    AudioSAProperty sa_property;
    AudioResampleProperty resample_property;
    AudioAAGCProperty aagc_property;
    AudioAgcOptimaParamProperty agc_optimal_property;
    AudioDAGCProperty dagc_property;
    // Post-AGC block, exchanged with the codec record channel.
    float post_agc_level_db[2];     // -10 dB
    float post_agc_parameters[7];   // 1.0
    uint8_t post_agc_talk_flag;
    uint32_t agc_config_type;       // 0, 1 or 2 from the BNR talker mode
    uint32_t bnr_latency;
    float vad_result[5];
    float dagc_v2_value;
    float dagc_v2_values[5];
    float dagc_target_gain;   // the new digital AGC's target gain (read by the analog AGC's post step)
    float dagc_applied_gain;  // its applied gain
    uint8_t mic_device_flag;  // single-talker low-gain mode of the microphone
    uint8_t dagc_v2_flag_1;
    uint8_t dagc_v2_flag_2;
    uint8_t dagc_adaption_flag;
    AudioAECProperty aec_property;
    AudioPlaybackAecProperty playback_aec_property;
    AudioWatermarkProperty watermark_property;
    AudioCngProperty cng_property;
    AudioStereoProperty stereo_property;
    AudioHrtfProperty hrtf_property;
    AudioMixerProperty mixer_property;
    AudioQualityModelProperty quality_model_property;
    AudioChannelProperty channel_property;
};

// Zeroes the share and sets the declared defaults (every changed mark raised,
// the DAGC and post-AGC levels, the AEC statistics dB values...).
void InitDefaultShare(AudioDataShare& share);
// Zeroes the share (a processing chain's share at construction).
void ZeroShare(AudioDataShare& share);
// Zeroes the share and sets a channel's defaults.
void InitChannelShare(AudioDataShare& share);

}  // namespace ulmarin
