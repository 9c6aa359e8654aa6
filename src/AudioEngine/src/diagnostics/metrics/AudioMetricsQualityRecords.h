/*
 * Declares three plain records and pins their sizes and many of their offsets at compile time. The
 * channel report is the input form, while the send-side and receive-side records are output forms
 * that several fillers write in place, one group of fields after another. Because the fillers may
 * return early or skip a group, the member defaults decide what a consumer sees there. Gaps that
 * alignment would create are spelled out as reserved or pad members, so a new or resized field
 * must be paid for from them or it shifts all that follows.
 */
#pragma once
// The compact quality records that the engine's status query reads from the
// metrics store about once a minute: the send-side record (536 bytes) and
// the receive-side record (144 bytes), little-endian with natural alignment,
// and the channels' per-second report (192 bytes) that feeds both.
//
// Rules:
//  1. The caller constructs a record (the defaults below) and passes it to
//     CAudioMetrics::GetAudioTXMQEDataMetrics / GetAudioRXMQEDataMetrics;
//     fields the reader does not write keep their defaults.
//  2. The layouts are fixed (checked below); level codes are
//     audio_metrics::Rms2Byte (255 = no signal), power codes RmsPower2Byte,
//     ratio codes ERLfloat2int8t / ERLEfloat2int8t (-127 = none).
//  3. QixAEChannelMetricsInfo is filled by the send and playback channels;
//     the store reads only the fields named here.
//
//   _tagQIXAEAudioTXMQEDataMetrics tx;       // defaults
//   metrics.GetAudioTXMQEDataMetrics(&tx);   // status thread
//   uint32_t samples = tx.sample_count;      // 0..32 two-second samples
#include <cstddef>
#include <cstdint>

// Per-second report of a send or playback channel (192 bytes).
struct QixAEChannelMetricsInfo {
    uint32_t encode_drop = 0;          // 0: send: encode-drop figure
    uint32_t reserved4 = 0;
    uint8_t restart = 0;               // 8: both: restart request
    // Seven bytes after the single byte at 8 bring the next field to 16, a multiple of eight as a
    // naturally aligned uint64_t needs.
    uint8_t reserved9[7] = {};
    uint64_t encoder_buffer = 0;       // 16: send: largest kept
    uint64_t send_value = 0;           // 24: send: kept when non-zero
    int32_t noise_removal_status = 0;  // 32: send: ignored when negative
    // Bytes 36 to 47 hold the place between the two status groups; shortening this array would
    // move replace_status off 48 and fail the check below.
    uint8_t reserved36[12] = {};
    uint8_t replace_status = 0;        // 48: send: the kept status is replaced
    uint8_t reserved49[3] = {};
    int32_t talker_mode_status = 0;    // 52: send: ignored when negative
    // Six 8-byte words fill bytes 56 to 103, which is why the playback group begins at 104.
    uint64_t send_pairs[6] = {};       // 56..96: send: three denominator/numerator pairs
    uint64_t play_denominator = 0;     // 104: playback
    uint64_t play_numerator = 0;       // 112: playback
    uint64_t play_peak = 0;            // 120: playback: largest kept
    uint32_t play_sum_a = 0;           // 128: playback
    uint32_t play_sum_b = 0;           // 132: playback
    uint32_t play_channel_peak = 0;    // 136: playback: whole-call largest
    uint32_t play_channel_sum = 0;     // 140: playback: whole-call sum
    // Four 4-byte counters end at byte 160, where the send fields resume after the playback group.
    uint32_t play_counts[4] = {};      // 144..156: playback: summed
    uint8_t send_flags = 0;            // 160: send: kept
    uint8_t reserved161[7] = {};
    // Three doubles run from 168 to 192; the total is a multiple of eight, so no tail padding is
    // added.
    double send_peaks[3] = {};         // 168, 176, 184: send: largest kept
};

// GetAudioTXMQEDataMetrics fills this in stages: head, ratios and spc from the channel figures,
// then the sample arrays, then the per-minute figures. GetAudioInfoWithoutReset runs the head
// stage alone.
struct _tagQIXAEAudioTXMQEDataMetrics {
    uint64_t encoder_buffer = 0;            // 0
    uint64_t send_value = 0;                // 8
    uint8_t send_flags = 0;                 // 16
    // Needed because send_peaks holds doubles: 16 + 1 + 7 = 24, the next multiple of eight.
    uint8_t pad17[7] = {};
    double send_peaks[3] = {};              // 24, 32, 40
    float send_ratio[3] = {};               // 48, 52, 56
    float bwe_sum = 0;                      // 60: 16-bit sum x 0.01
    // Six arrays of 32 bytes lie back to back from here: 64 + 6 x 32 = 256, the offset of
    // near_level. Changing the length of one moves the whole remainder of the record.
    uint8_t aec_near[32] = {};              // 64
    uint8_t aec_linear[32] = {};            // 96
    uint8_t aec_out[32] = {};               // 128
    uint8_t aec_far[32] = {};               // 160
    uint8_t sample_flags[32] = {};          // 192
    uint8_t sample_packed[32] = {};         // 224
    uint8_t near_level = 255;               // 256
    uint8_t agc_count24 = 0;                // 257
    uint8_t pad258[2] = {};
    // The default is the largest uint32_t, so an unwritten bandwidth differs from a written 0.
    uint32_t bandwidth_hz = 0xFFFFFFFFu;    // 260
    uint8_t out_level = 255;                // 264
    uint8_t far_level = 255;                // 265
    // The ratio codes are signed bytes, so their empty value is -127; the 255 used by the level
    // codes does not fit in an int8_t.
    int8_t erle_out = -127;                 // 266
    int8_t erl_far = -127;                  // 267
    int8_t erle_linear = -127;              // 268
    uint8_t stable_delay = 255;             // 269
    uint8_t causal_delay = 255;             // 270
    uint8_t canceller_type = 0;             // 271
    uint8_t talk_state = 0;                 // 272
    uint8_t pad273 = 0;
    uint16_t stable_figure = 0;             // 274
    uint16_t echo_count = 0;                // 276
    uint8_t aec_mode = 0;                   // 278
    // Byte arrays have an alignment of one, so this run of three may start at the odd offset 279
    // without a pad: 279 + 3 x 32 = 375.
    uint8_t agc_peak[32] = {};              // 279
    uint8_t agc_flagged[32] = {};           // 311
    uint8_t spare_level[32] = {};           // 343
    uint8_t encode_speech_level = 255;      // 375
    uint8_t dagc_speech_power = 255;        // 376
    uint8_t encode_word1_power = 255;       // 377
    uint8_t encode_flag_power = 255;        // 378
    uint8_t speech_time = 0;                // 379
    uint8_t level_time = 0;                 // 380
    uint8_t speech_probability = 0;         // 381
    uint8_t agc_count25[2] = {};            // 382: u16 at an odd offset
    // The only default in this record that is neither zero nor an end-of-range or negative marker;
    // a consumer sees 50 here when no filler has written the field.
    float dagc_target = 50.0f;              // 384
    uint32_t agc_count26 = 0;               // 388
    uint32_t agc_count27 = 0;               // 392
    uint8_t max_near_level = 255;           // 396
    uint8_t mean_near_level = 255;          // 397
    uint8_t max_encode_power = 255;         // 398
    uint8_t analog_agc = 0;                 // 399
    uint8_t system_capture_share = 0;       // 400
    // Starts at the odd offset 401 and ends at 433, directly before the two single-byte figures
    // and their pad.
    uint8_t bnr_peak[32] = {};              // 401
    uint8_t bnr_byte = 0;                   // 433
    int8_t bnr_erl = -127;                  // 434
    uint8_t pad435 = 0;
    uint16_t bnr_short_runs = 0;            // 436
    uint16_t bnr_count17 = 0;               // 438
    uint16_t bnr_count18 = 0;               // 440
    uint16_t bnr_count16 = 0;               // 442
    // Both words start at -1, so 0 remains usable as a written value.
    int32_t spc[2] = {-1, -1};              // 444
    uint8_t multi_mic_mode = 255;           // 452
    uint8_t multi_mic_level = 255;          // 453
    uint16_t stable_confidence = 0;         // 454
    uint8_t multi_channel_mode = 0;         // 456
    int8_t multi_channel_erl = -127;        // 457
    uint8_t bypass_allow_list = 0;          // 458
    uint8_t bypass_status = 0;              // 459
    uint8_t bypass_mode = 255;              // 460
    uint8_t pad461 = 0;
    // Seven 16-bit values take bytes 462 to 475, so the floats after them land on 476, a multiple
    // of four, with no pad.
    uint16_t after_encode[7] = {};          // 462..474
    float narrow_band[2] = {};              // 476, 480
    // The floats end at 484, and four more bytes bring the 64-bit masks to 488.
    uint8_t pad484[4] = {};
    uint64_t capture_node_mask[2] = {};     // 488, 496
    uint64_t send_mask[2] = {};             // 504, 512
    // The four initialisers are written out because a shorter list would leave the remaining
    // elements at 0, not 65535.
    uint16_t send_percentiles[4] = {65535, 65535, 65535, 65535};  // 520
    uint32_t sample_count = 0;              // 528
    // The record contains 8-byte members, so its size must be a multiple of eight: 528 + 4 + 4 =
    // 536. The pad makes those last bytes explicit and zeroed.
    uint8_t pad532[4] = {};
};

// FillReceiveRecord writes this record; its per-minute fields come from accumulators that the same
// call then restarts, so each read covers the time since the one before.
struct _tagQIXAEAudioRXMQEDataMetrics {
    // Entries at and beyond sample_count are not written, so a zero there is the default and not a
    // measured level. Entry i here and entry i of period_level belong to the same 200-frame
    // period.
    uint8_t window_level[32] = {};          // 0
    uint8_t period_level[32] = {};          // 32
    uint32_t sample_count = 0;              // 64
    // Stays at 255 until the minute has at least 501 frames, 500 of them counted as speech.
    // speech_input_level follows the same condition and divides by the same speech-frame count.
    uint8_t speech_level = 255;             // 68
    // Speech frames divided by 25 and capped at 240: 500 frames give 20, and 6000 or more give
    // 240.
    uint8_t speech_time = 0;                // 69
    // A whole percentage from 0 to 100, cut rather than rounded: a mean of 0.879 is stored as 87.
    uint8_t speech_probability = 0;         // 70
    uint8_t pad71 = 0;
    uint16_t short_runs = 0;                // 72
    int8_t channel_counts[4] = {};          // 74
    uint8_t pad78[2] = {};
    float channel_ratio = 0;                // 80
    uint32_t channel_peak = 0;              // 84
    uint32_t channel_sums[2] = {};          // 88
    uint8_t speech_input_level = 255;       // 96
    uint8_t pad97 = 0;
    // A whole-number quotient held within 0..32767; 0 also stands for an empty denominator.
    uint16_t word4_ratio = 0;               // 98
    // Needs 21 frames in the minute, as do the three power maxima after mean_level; mean_level
    // itself needs one.
    uint8_t max_window_level = 255;         // 100
    uint8_t mean_level = 255;               // 101
    uint8_t max_input_power = 255;          // 102
    uint8_t max_power_a = 255;              // 103
    uint8_t max_power_b = 255;              // 104
    uint8_t pad105[3] = {};
    int32_t word8_sum = 0;                  // 108
    uint16_t max24 = 0;                     // 112
    uint8_t pad114[2] = {};
    // Quotient of the word 7 and word 8 sums, with 0 when the word 8 sum is not positive.
    int32_t word7_ratio = 0;                // 116
    uint32_t word9_10_sums[2] = {};         // 120
    uint16_t max48 = 0;                     // 128
    uint8_t pad130[2] = {};
    int32_t word11_ratio = 0;               // 132
    // Both MOS figures describe the list gathered since the last receive-side read, because
    // reading them empties it.
    float mos_median = 0;                   // 136
    float mos_dispersion = 0;               // 140
};

// The stringised type and field become the message, so a moved field is named in the build error,
// for example _tagQIXAEAudioRXMQEDataMetrics.max48. The macro is undefined at the end to keep it
// out of including files.
#define QIXAE_MQE_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f)
static_assert(sizeof(QixAEChannelMetricsInfo) == 192, "channel report");
QIXAE_MQE_AT(QixAEChannelMetricsInfo, restart, 8);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, encoder_buffer, 16);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, noise_removal_status, 32);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, replace_status, 48);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, talker_mode_status, 52);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, send_pairs, 56);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, play_denominator, 104);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, play_peak, 120);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, play_sum_a, 128);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, play_channel_peak, 136);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, play_counts, 144);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, send_flags, 160);
QIXAE_MQE_AT(QixAEChannelMetricsInfo, send_peaks, 168);

// The size check catches a change at the tail, which the offset checks cannot see; an offset check
// shows where in the record a shift begins.
static_assert(sizeof(_tagQIXAEAudioTXMQEDataMetrics) == 536, "send-side quality record");
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, send_peaks, 24);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, send_ratio, 48);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, bwe_sum, 60);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, aec_near, 64);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, sample_packed, 224);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, near_level, 256);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, bandwidth_hz, 260);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, stable_figure, 274);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, aec_mode, 278);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, agc_peak, 279);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, spare_level, 343);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, encode_speech_level, 375);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, agc_count25, 382);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, dagc_target, 384);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, max_near_level, 396);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, bnr_peak, 401);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, bnr_byte, 433);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, bnr_short_runs, 436);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, spc, 444);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, multi_mic_mode, 452);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, stable_confidence, 454);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, bypass_mode, 460);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, after_encode, 462);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, narrow_band, 476);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, capture_node_mask, 488);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, send_mask, 504);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, send_percentiles, 520);
QIXAE_MQE_AT(_tagQIXAEAudioTXMQEDataMetrics, sample_count, 528);

// All receive-side members need at most 4-byte alignment, so 144 has to be a multiple of four
// only.
static_assert(sizeof(_tagQIXAEAudioRXMQEDataMetrics) == 144, "receive-side quality record");
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, sample_count, 64);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, short_runs, 72);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, channel_counts, 74);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, channel_ratio, 80);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, channel_sums, 88);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, speech_input_level, 96);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, word4_ratio, 98);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, max_window_level, 100);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, word8_sum, 108);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, word7_ratio, 116);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, max48, 128);
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, word11_ratio, 132);
// The last float starts at 140 and ends exactly at the record size of 144.
QIXAE_MQE_AT(_tagQIXAEAudioRXMQEDataMetrics, mos_dispersion, 140);
#undef QIXAE_MQE_AT
