#pragma once
// Far-talker detector of the denoise session's far-talker mode: learns the
// near talker's smoothed SNR over active frames and reports a far talker while
// the current smoothed SNR stays 12 dB or more below the maximum of the last
// three seconds of learning. It decides only after 60 s of active frames.
//
// Threads:
//   1. se_ftd_create and se_ftd_free run where the session is created,
//      reset or destroyed (they allocate).
//   2. se_ftd_update runs once per model frame on the session's frame thread:
//      no allocation, lock or log.
//
// Ownership: se_ftd_create returns a record the caller frees with se_ftd_free.
//
//   se_ftd* d = se_ftd_create(16000, 320, 0);   // 50 frames per second
//   int32_t far = se_ftd_update(d, snr > -20, activity >= 5, snr, smoothed_snr, e4);
//   se_ftd_free(d);
#include <cstdint>

struct se_ftd {
    int32_t ftd_result;      // 1 while a far talker is detected
    int32_t snr_pos;         // write position of the SNR ring
    float snr_max;           // maximum of the SNR ring, dB
    int32_t long_pos;        // write position of the long ring
    float long_max;          // maximum of the long ring, dB
    int32_t energy_pos;      // write position of the energy ring
    float energy_max;        // maximum of the energy ring (sum of squares)
    int32_t ftd_mode;        // the creation argument; stored only
    float ref_level;         // snr_max as last used for the decision, dB
    int32_t snr_len;         // 3 x frames per second
    int32_t energy_len;      // frames per second
    int32_t long_countdown;  // frames until the next push into the long ring
    float energy_floor;      // frame x 10^-3.6: a mean square of -36 dB
    int32_t startup;         // active frames left before the first decision (60 s)
    float* energy_ring;      // energy_len floats, start of one block of 4 x frames per second
    float* snr_ring;         // snr_len floats, the rest of that block
    float long_ring[60];
};

// rate: Hz; frame: samples per update (1..rate). Null when frame is not
// positive, a second holds no whole frame, or memory is short.
se_ftd* se_ftd_create(int32_t rate, int32_t frame, int32_t mode);
// Null is accepted.
void se_ftd_free(se_ftd* ftd);
// snr_ok: the frame SNR is above -20 dB; active: the session's speech activity
// holds; frame_snr: unused; level: smoothed frame SNR, dB; energy: the frame's
// input energy (sum of squares). Returns ftd_result (0 or 1).
int32_t se_ftd_update(se_ftd* ftd, int32_t snr_ok, int32_t active, float frame_snr, float level, float energy);
