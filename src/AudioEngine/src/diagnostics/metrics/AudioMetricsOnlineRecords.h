#pragma once
// Per-frame metrics records: the small fixed-layout figure sets that the
// capture and playback processing stages hand to the engine's metrics intake
// (IQixAudioMetricsDataSink::OnMetricsDataChanged) once per 10 ms frame or
// sub-block, and that the metrics store (CAudioMetrics) reads field by field.
//
// Rules:
//  1. Writers fill a record on their own (audio) thread, usually on the
//     stack, and pass its address with sizeof(record); the intake copies or
//     consumes it before returning.
//  2. Layouts are fixed: sizes and the offsets the store reads are checked
//     below. Fields a writer does not set stay zero (value-initialise: `{}`).
//  3. UlmarinAEAECMetricsOnline (spectrum pointer) and
//     UlmarinAEBeforeBNRPerMinMetricsOnline (sample pointer) carry pointers
//     and are in-process only: never serialise or send them across a process
//     boundary. The pointed-to memory belongs to the writer (the engine's
//     intake owns the sample copy of the before-noise-removal record).
//
//   UlmarinAEBeforeCaptureDagcMetricsOnline rec{};
//   rec.input_power = power;                  // mean square, 0..1
//   rec.speech_flag = speech ? 1 : 0;
//   rec.target_level = 50.0f;
//   int size = sizeof(rec);
//   sink->OnMetricsDataChanged(kQixAeMetricsBeforeCaptureDagcOnline, &rec, size);
#include <chrono>
#include <cstddef>
#include <cstdint>

// Echo-canceller figures of one capture frame (metrics type 7, 96 bytes),
// filled by the record chain from its share. Powers are mean squares of
// full-scale-normalised samples (0..1).
struct UlmarinAEAECMetricsOnline {
    float near_power = 0;            // 0: microphone frame power
    float linear_out_power = 0;      // 4: power after the linear filter
    union {                          // 8: optional 512-bin far/echo spectrum
        const float* spectrum;       //    (power per bin; owned by the writer)
        uint64_t spectrum_bits;      //    keeps the slot 8 bytes wide
    };
    uint32_t spectrum_bins = 0;      // 16: bins behind `spectrum` (512 when valid)
    uint32_t echo_figure_e = 0;      // 20: canceller figure, opaque to the store
    float out_power = 0;             // 24: power of the canceller output
    float delayed_far_power = 0;     // 28: far power aligned by the delay estimate
    uint8_t online_flag_a = 0;       // 32: canceller online flag (store: count of 20)
    uint8_t online_flag_b = 0;       // 33: canceller online flag
    uint16_t reserved34 = 0;         // 34
    float online_figure_a = 0;       // 36: canceller online figure (> 0.1 latches)
    float online_figure_b = 0;       // 40: canceller online figure (> 0.1 latches)
    uint8_t far_active = 0;          // 44: 1 when the delayed far power is above -55 dB
    uint8_t speech = 0;              // 45: 1 when the near speech probability > 0.75
    uint8_t reserved46 = 0;          // 46
    uint8_t canceller_type = 0;      // 47: 0 alpha, 1/2 in-house generation
    int32_t echo_value = 0;          // 48: canceller echo figure (a count)
    uint32_t echo_mode = 0;          // 52: canceller mode 0..3
    float speech_probability = 0;    // 56: mean of the five VAD results, 0..1
    uint32_t echo_delay = 0xFFFFFFFFu;  // 60: delay estimate, 10 ms units (127 = none)
    uint32_t reference_fill = 0;     // 64: far reference buffer fill
    uint32_t delay_confidence = 0;   // 68: confidence of the delay estimate
    int32_t causal_delay = 0;        // 72: causal delay estimate
    uint8_t capture_muted = 0;       // 76: capture mute flag (store: bypass)
    uint8_t reserved77[3] = {0, 0, 0};
    uint32_t double_talk_state = 0;  // 80: 2 double talk, 1 a single-talk state
    uint8_t reserved84[12] = {};

    UlmarinAEAECMetricsOnline() : spectrum_bits(0) {}
};

// Capture gain-control figures of one frame (metrics type 8, 28 bytes).
struct UlmarinAECaptureAGCMetricsOnline {
    float dagc_output_power = 0;     // 0: power after the digital AGC, 0..1
    uint32_t mic_volume = 0;         // 4: system microphone volume, 0..65535
    uint32_t speaker_volume = 0;     // 8: system speaker volume, 0..65535
    uint8_t volume_change_asked = 0; // 12: the AGC asks for a volume change
    uint8_t reserved13[11] = {};
    uint8_t optimal_in_use = 0;      // 24: optimal-parameter use state is 3
    uint8_t optimal_saved = 0;       // 25: optimal-parameter save state is 7
    uint8_t step_enlarged = 0;       // 26: the volume step was enlarged this frame
    uint8_t volume_drop = 0;         // 27: the volume dropped beyond the jump threshold
};

// Noise-removal figures of one frame, sent just before encoding (type 10, 16 bytes).
struct UlmarinAEBNRMetricsOnline {
    float frame_power = 0;           // 0: power of the frame to be encoded
    float figure = 0;                // 4: second figure (0 from the send path)
    uint32_t reserved8 = 0;          // 8
    uint8_t flags = 0;               // 12: bit 0 noise removal ran, bit 1 old AGC
    uint8_t reserved13[3] = {0, 0, 0};
};

// Noise-removal figures of one sub-block (type 11, 24 bytes).
struct UlmarinAEBNRPerMinMetricsOnline {
    float power_before = 0;          // 0: power before noise removal
    float power_after = 0;           // 4: power after noise removal
    uint8_t delay_frames = 0;        // 8: delay d of the removal, frames, 0..5
    uint8_t reserved9[3] = {0, 0, 0};
    float speech_activity = 0;       // 12: speech probability of the sub-block, 0..1
    uint8_t flag16 = 0;              // 16: counted per minute
    uint8_t flag17 = 0;              // 17: counted per minute
    uint8_t flag18 = 0;              // 18: counted per minute
    uint8_t reserved19 = 0;
    uint16_t bwe_active = 0;         // 20: send bandwidth extension active
    uint16_t reserved22 = 0;
};

// 16-bit samples before noise removal (built by the intake from type 12).
struct UlmarinAEBeforeBNRPerMinMetricsOnline {
    int32_t sample_count = 0;        // 0: samples behind `samples`
    uint32_t reserved4 = 0;
    union {                          // 8: the samples (owned by the intake's job)
        const int16_t* samples;
        uint64_t samples_bits;
    };
    int32_t sample_rate = 0;         // 16: Hz
    uint32_t reserved20 = 0;

    UlmarinAEBeforeBNRPerMinMetricsOnline() : samples_bits(0) {}
};

// Level of one sub-block just before encoding (type 19, 12 bytes).
struct UlmarinAEBeforeEncodeMetricsOnline {
    float level = 0;                 // 0: post-AGC power of the sub-block
    float pre_agc_power = 0;         // 4: power entering the post-AGC
    uint8_t speech = 0;              // 8: speech flag of the sub-block
    uint8_t reserved9[3] = {0, 0, 0};
};

// Input of the capture digital AGC (type 25, 12 bytes).
struct UlmarinAEBeforeCaptureDagcMetricsOnline {
    float input_power = 0;           // 0: power entering the digital AGC
    uint8_t speech_flag = 0;         // 4: the AGC's speech flag
    uint8_t reserved5[3] = {0, 0, 0};
    float target_level = 50.0f;      // 8: target level, 50 until an optimal gain is set
};

// Encoder figures of one frame (type 20, 10 bytes).
struct UlmarinAEAfterEncodeMetricsOnline {
    int16_t value0 = 0;              // 0: summed when flag2 is set
    uint8_t flag2 = 0;               // 2
    uint8_t reserved3 = 0;
    int16_t value4 = 0;              // 4: counted, summed and its maximum kept when flag6 is set
    uint8_t flag6 = 0;               // 6
    uint8_t reserved7 = 0;
    int16_t value8 = 0;              // 8: counted, summed and its maximum kept every frame
};

// Start and end of one capture frame's processing (type 21, 16 bytes).
struct UlmarinAECaptureNodeMetricsOnline {
    std::chrono::steady_clock::time_point start;  // 0
    std::chrono::steady_clock::time_point end;    // 8
};

// Two time points of one sent packet and whether it continues a run (type 22, 24 bytes).
struct UlmarinAEAfterPacketSendMetricsOnline {
    std::chrono::steady_clock::time_point first;   // 0
    std::chrono::steady_clock::time_point second;  // 8
    uint32_t continued = 0;                        // 16: interval flag (1 = use the previous point)
    uint32_t reserved20 = 0;
};

// Multi-channel preprocessing figures of one frame (type 18, 16 bytes).
struct UlmarinAEMultiChannelPreprocessMetricsOnline {
    uint16_t value = 0;              // 0: summed per minute
    uint16_t reserved2 = 0;
    float figure_a = 0;              // 4: summed when either figure is above 0
    float figure_b = 0;              // 8
    uint8_t mode = 0;                // 12: preprocessing mode
    uint8_t reserved13[3] = {0, 0, 0};
};

// Playback gain-control figures of one frame (type 9, 56 bytes); the frame
// figures 1..6 are those of the stream frames mixed into it, read as signed.
struct UlmarinAEPlaybackAGCMetricsOnline {
    float output_power = 0;          // 0: power after the playback digital AGC
    float output_power_copy = 0;     // 4: the same value again
    float input_power = 0;           // 8: power entering the digital AGC
    float speech_probability = 0;    // 12: mean of the five VAD results, 0..1
    int32_t field1_sum = 0;          // 16
    int32_t field1_nonzero_frames = 0;  // 20
    int16_t field2_max = 0;          // 24: over frames whose field 3 is above 0
    uint16_t reserved26 = 0;
    int32_t field2_sum = 0;          // 28: over those frames
    int32_t field3_sum = 0;          // 32: over those frames
    int32_t field4_sum = 0;          // 36
    int32_t field5_sum = 0;          // 40
    int32_t field6_sum = 0;          // 44
    int16_t field6_max = 0;          // 48: largest non-zero field 6
    uint16_t reserved50 = 0;
    uint32_t field6_nonzero_frames = 0;  // 52
};

// Multi-microphone mode of one frame (type 23, 2 bytes).
struct UlmarinAEMultiMicMetricsOnline {
    uint8_t mode = 255;              // 0: mode, 255 = none
    uint8_t level = 0;               // 1: level code
};

#define QIXAE_METRICS_AT(T, field, off) static_assert(offsetof(T, field) == (off), #T "." #field)

static_assert(sizeof(UlmarinAEAECMetricsOnline) == 96, "AEC online record");
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, linear_out_power, 4);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, spectrum_bins, 16);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, out_power, 24);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, delayed_far_power, 28);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, online_flag_a, 32);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, online_flag_b, 33);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, online_figure_a, 36);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, online_figure_b, 40);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, far_active, 44);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, speech, 45);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, canceller_type, 47);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, echo_value, 48);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, echo_mode, 52);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, speech_probability, 56);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, echo_delay, 60);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, reference_fill, 64);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, delay_confidence, 68);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, causal_delay, 72);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, capture_muted, 76);
QIXAE_METRICS_AT(UlmarinAEAECMetricsOnline, double_talk_state, 80);

static_assert(sizeof(UlmarinAECaptureAGCMetricsOnline) == 28, "capture AGC online record");
QIXAE_METRICS_AT(UlmarinAECaptureAGCMetricsOnline, mic_volume, 4);
QIXAE_METRICS_AT(UlmarinAECaptureAGCMetricsOnline, speaker_volume, 8);
QIXAE_METRICS_AT(UlmarinAECaptureAGCMetricsOnline, volume_change_asked, 12);
QIXAE_METRICS_AT(UlmarinAECaptureAGCMetricsOnline, optimal_in_use, 24);
QIXAE_METRICS_AT(UlmarinAECaptureAGCMetricsOnline, optimal_saved, 25);
QIXAE_METRICS_AT(UlmarinAECaptureAGCMetricsOnline, step_enlarged, 26);
QIXAE_METRICS_AT(UlmarinAECaptureAGCMetricsOnline, volume_drop, 27);

static_assert(sizeof(UlmarinAEBNRMetricsOnline) == 16, "noise-removal online record");
QIXAE_METRICS_AT(UlmarinAEBNRMetricsOnline, figure, 4);
QIXAE_METRICS_AT(UlmarinAEBNRMetricsOnline, flags, 12);

static_assert(sizeof(UlmarinAEBNRPerMinMetricsOnline) == 24, "noise-removal per-minute record");
QIXAE_METRICS_AT(UlmarinAEBNRPerMinMetricsOnline, power_after, 4);
QIXAE_METRICS_AT(UlmarinAEBNRPerMinMetricsOnline, delay_frames, 8);
QIXAE_METRICS_AT(UlmarinAEBNRPerMinMetricsOnline, speech_activity, 12);
QIXAE_METRICS_AT(UlmarinAEBNRPerMinMetricsOnline, flag16, 16);
QIXAE_METRICS_AT(UlmarinAEBNRPerMinMetricsOnline, flag17, 17);
QIXAE_METRICS_AT(UlmarinAEBNRPerMinMetricsOnline, flag18, 18);
QIXAE_METRICS_AT(UlmarinAEBNRPerMinMetricsOnline, bwe_active, 20);

static_assert(sizeof(UlmarinAEBeforeBNRPerMinMetricsOnline) == 24, "before-noise-removal record");
QIXAE_METRICS_AT(UlmarinAEBeforeBNRPerMinMetricsOnline, sample_rate, 16);

static_assert(sizeof(UlmarinAEBeforeEncodeMetricsOnline) == 12, "before-encode record");
QIXAE_METRICS_AT(UlmarinAEBeforeEncodeMetricsOnline, pre_agc_power, 4);
QIXAE_METRICS_AT(UlmarinAEBeforeEncodeMetricsOnline, speech, 8);

static_assert(sizeof(UlmarinAEBeforeCaptureDagcMetricsOnline) == 12, "before-capture-DAGC record");
QIXAE_METRICS_AT(UlmarinAEBeforeCaptureDagcMetricsOnline, speech_flag, 4);
QIXAE_METRICS_AT(UlmarinAEBeforeCaptureDagcMetricsOnline, target_level, 8);

static_assert(sizeof(UlmarinAEAfterEncodeMetricsOnline) == 10, "after-encode record");
QIXAE_METRICS_AT(UlmarinAEAfterEncodeMetricsOnline, flag2, 2);
QIXAE_METRICS_AT(UlmarinAEAfterEncodeMetricsOnline, value4, 4);
QIXAE_METRICS_AT(UlmarinAEAfterEncodeMetricsOnline, flag6, 6);
QIXAE_METRICS_AT(UlmarinAEAfterEncodeMetricsOnline, value8, 8);

static_assert(sizeof(UlmarinAECaptureNodeMetricsOnline) == 16, "capture node record");
QIXAE_METRICS_AT(UlmarinAECaptureNodeMetricsOnline, end, 8);

static_assert(sizeof(UlmarinAEAfterPacketSendMetricsOnline) == 24, "after-packet-send record");
QIXAE_METRICS_AT(UlmarinAEAfterPacketSendMetricsOnline, second, 8);
QIXAE_METRICS_AT(UlmarinAEAfterPacketSendMetricsOnline, continued, 16);

static_assert(sizeof(UlmarinAEMultiChannelPreprocessMetricsOnline) == 16, "multi-channel record");
QIXAE_METRICS_AT(UlmarinAEMultiChannelPreprocessMetricsOnline, figure_a, 4);
QIXAE_METRICS_AT(UlmarinAEMultiChannelPreprocessMetricsOnline, figure_b, 8);
QIXAE_METRICS_AT(UlmarinAEMultiChannelPreprocessMetricsOnline, mode, 12);

static_assert(sizeof(UlmarinAEPlaybackAGCMetricsOnline) == 56, "playback AGC online record");
QIXAE_METRICS_AT(UlmarinAEPlaybackAGCMetricsOnline, speech_probability, 12);
QIXAE_METRICS_AT(UlmarinAEPlaybackAGCMetricsOnline, field1_sum, 16);
QIXAE_METRICS_AT(UlmarinAEPlaybackAGCMetricsOnline, field2_max, 24);
QIXAE_METRICS_AT(UlmarinAEPlaybackAGCMetricsOnline, field2_sum, 28);
QIXAE_METRICS_AT(UlmarinAEPlaybackAGCMetricsOnline, field3_sum, 32);
QIXAE_METRICS_AT(UlmarinAEPlaybackAGCMetricsOnline, field4_sum, 36);
QIXAE_METRICS_AT(UlmarinAEPlaybackAGCMetricsOnline, field5_sum, 40);
QIXAE_METRICS_AT(UlmarinAEPlaybackAGCMetricsOnline, field6_sum, 44);
QIXAE_METRICS_AT(UlmarinAEPlaybackAGCMetricsOnline, field6_max, 48);
QIXAE_METRICS_AT(UlmarinAEPlaybackAGCMetricsOnline, field6_nonzero_frames, 52);

static_assert(sizeof(UlmarinAEMultiMicMetricsOnline) == 2, "multi-microphone record");
QIXAE_METRICS_AT(UlmarinAEMultiMicMetricsOnline, level, 1);

#undef QIXAE_METRICS_AT
