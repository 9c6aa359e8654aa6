#pragma once
// Binaural renderer state and its functions: a mono stream convolved with a
// pair of head-related impulse responses chosen by azimuth (-40..40 degrees),
// with a sin^2/cos^2 crossfade over the frame after a change. QixHrtf is the
// entry point users call; these are its layer underneath.
//
// Threads:
//   1. A record belongs to one thread at a time (the rendering thread); the
//      functions take no lock.
//   2. hrtf_init allocates and hrtf_finalize frees; hrtf_set_coeff,
//      hrtf_process and hrtf_reset are real-time (no allocation, no lock).
//   3. The response tables are built once, on the first hrtf_init or
//      hrtf_response call (a function-local static: thread-safe, allocates);
//      afterwards they are read-only and shared by every thread.
//
// Ownership: hrtf_init fills the caller's record with arrays it owns until
// hrtf_finalize (also after a failed init). hrtf_response points into the
// process-wide tables, valid for the life of the process.
#include "dsp/hrtf/fir.h"

#include <cstdint>

namespace ulmarin {

struct s_Hrtf {
    int32_t rate;
    int32_t fftLen;
    int32_t firLen;
    float* coefLeft;
    float* coefRight;
    float* outLeft;
    float* outLeftOld;
    float* outRight;
    float* outRightOld;
    Fir_t* firNew;
    Fir_t* firOld;
    uint8_t loadBoth;
    int32_t angle;
    uint8_t crossfade;
    uint8_t enabled;
};

int hrtf_init(s_Hrtf* s, int rate);
int hrtf_set_coeff(s_Hrtf* s, int angle);
int hrtf_process(s_Hrtf* s, const float* in, float* outLeft, float* outRight, int n);
int hrtf_reset(s_Hrtf* s);
int hrtf_finalize(s_Hrtf* s);

// Impulse-response tables: 10 responses per rate; responses 2i and 2i+1 are
// the far and near ear for azimuth 10 i degrees. Stride between responses in
// floats and taps used per response.
constexpr int kHrirCount = 10;
constexpr int kHrirStride48k = 2048;
constexpr int kHrirStride16k = 682;
constexpr int kHrirTaps48k = 512;
constexpr int kHrirTaps16k = 256;
// Response idx (0..9) of the table for rate (16000 or 48000); null otherwise.
const float* hrtf_response(int rate, int idx);
// Azimuth to pair index: (|angle| + 5) / 10.
int hrtf_pair_index(int angle);

}  // namespace ulmarin
