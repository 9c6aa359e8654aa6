#pragma once
// The codec's resamplers and filter tables by their codec names: aliases of
// the model-rate module's kernels and tables (dsp/modelrate/), which the
// speech SDK's pipeline runs too. Each name is the module's function or
// table itself, so the codec and the SDK share one copy.
//
// Slot conventions (codec_pipeline.h): an input resampler reads
// device_count(n) samples at current() and writes n model samples; an output
// resampler reads n model samples and writes device_count(n) samples at
// current(). Every kernel has an _avx2 twin.
//
// Threads: the pipeline owner's thread, one call at a time; no allocation,
// no lock. Tables: constant data, any thread.
//
//   p->current() = device;  codec_rs_in_48k_d156(p, model, 160);  // 480 in
#include <cstdint>

#include "dsp/modelrate/se_rs_16k.h"
#include "dsp/modelrate/se_rs_32k.h"
#include "dsp/modelrate/se_rs_44k.h"
#include "dsp/modelrate/se_rs_44k_tables.h"
#include "dsp/modelrate/se_rs_48k.h"
#include "dsp/modelrate/se_rs_48k_tables.h"
#include "dsp/modelrate/se_rs_8k.h"

// 8 and 16 kHz.
inline constexpr auto& codec_rs_in_8k = se_rs_in_8k;
inline constexpr auto& codec_rs_out_8k = se_rs_out_8k;
inline constexpr auto& codec_rs_in_16k = se_rs_in_16k;
inline constexpr auto& codec_rs_out_16k = se_rs_out_16k;
inline constexpr auto& codec_rs_in_8k_avx2 = se_rs_in_8k_avx2;
inline constexpr auto& codec_rs_out_8k_avx2 = se_rs_out_8k_avx2;
inline constexpr auto& codec_rs_in_16k_avx2 = se_rs_in_16k_avx2;
inline constexpr auto& codec_rs_out_16k_avx2 = se_rs_out_16k_avx2;

// 32 kHz: the two-band bank.
inline constexpr auto& codec_rs_in_32k = se_rs_in_32k;
inline constexpr auto& codec_rs_in_32k_split = se_rs_in_32k_split;
inline constexpr auto& codec_rs_out_32k = se_rs_out_32k;
inline constexpr auto& codec_rs_scale_history_32k = se_rs_band_gains_32k;
inline constexpr auto& codec_rs_in_32k_avx2 = se_rs_in_32k_avx2;
inline constexpr auto& codec_rs_in_32k_split_avx2 = se_rs_in_32k_split_avx2;
inline constexpr auto& codec_rs_out_32k_avx2 = se_rs_out_32k_avx2;
inline constexpr auto& codec_rs_scale_history_32k_avx2 = se_rs_band_gains_32k_avx2;

// 48 kHz: the 39-tap three-band bank.
inline constexpr auto& codec_rs_in_48k = se_rs_in_48k;
inline constexpr auto& codec_rs_in_48k_split = se_rs_in_48k_split;
inline constexpr auto& codec_rs_out_48k = se_rs_out_48k;
inline constexpr auto& codec_rs_scale_history_48k = se_rs_scale_history_48k;
inline constexpr auto& codec_rs_in_48k_avx2 = se_rs_in_48k_avx2;
inline constexpr auto& codec_rs_in_48k_split_avx2 = se_rs_in_48k_split_avx2;
inline constexpr auto& codec_rs_out_48k_avx2 = se_rs_out_48k_avx2;
inline constexpr auto& codec_rs_scale_history_48k_avx2 = se_rs_scale_history_48k_avx2;

// 48 kHz, 156-sample delay: the 159-tap bank.
inline constexpr auto& codec_rs_in_48k_d156 = se_rs_in_48k_long;
inline constexpr auto& codec_rs_in_48k_d156_split = se_rs_in_48k_long_split;
inline constexpr auto& codec_rs_out_48k_d156 = se_rs_out_48k_long;
inline constexpr auto& codec_rs_out_48k_d156_split = se_rs_out_48k_long_split;
inline constexpr auto& codec_rs_in_48k_d156_avx2 = se_rs_in_48k_long_avx2;
inline constexpr auto& codec_rs_in_48k_d156_split_avx2 = se_rs_in_48k_long_split_avx2;
inline constexpr auto& codec_rs_out_48k_d156_avx2 = se_rs_out_48k_long_avx2;
inline constexpr auto& codec_rs_out_48k_d156_split_avx2 = se_rs_out_48k_long_split_avx2;

// 44.1 kHz: the fractional converters around the 39-tap 48 kHz stages.
inline constexpr auto& codec_rs_in_44k = se_rs_in_44k;
inline constexpr auto& codec_rs_in_44k_split = se_rs_in_44k_split;
inline constexpr auto& codec_rs_out_44k = se_rs_out_44k;
inline constexpr auto& codec_rs_44k_to_48k = se_rs_44k_to_48k;
inline constexpr auto& codec_rs_in_44k_avx2 = se_rs_in_44k_avx2;
inline constexpr auto& codec_rs_in_44k_split_avx2 = se_rs_in_44k_split_avx2;
inline constexpr auto& codec_rs_out_44k_avx2 = se_rs_out_44k_avx2;
inline constexpr auto& codec_rs_44k_to_48k_avx2 = se_rs_44k_to_48k_avx2;

// Tables. The 26-tap low-pass of 8 kHz, the 32 kHz pair and the 44.1 kHz
// phase tables are stored in the codec's order.
inline constexpr auto& codec_rs_8k_taps = se_rs_lowpass26;
inline constexpr auto& codec_rs_32k_low = se_rs_qmf26_low;
inline constexpr auto& codec_rs_32k_high = se_rs_qmf26_high;
inline constexpr auto& codec_rs_44k_to_48k_phases = se_rs_poly_44k_48k;  // [160][33]
inline constexpr auto& codec_rs_48k_to_44k_phases = se_rs_poly_48k_44k;  // [147][33]

// The three-band filters h_b[0 .. N): the module stores each analysis
// filter in time-reversed order (it correlates where the codec convolves),
// so the codec's h_b[k] is the stored value at N - 1 - k. A view, no copy.
struct codec_rs_band_view {
    const float* stored;  // the module's analysis table of the band
    int32_t taps;
    float operator[](int32_t k) const { return stored[taps - 1 - k]; }
};
inline codec_rs_band_view codec_rs_bank39_band(int32_t b) {
    return {se_rs_bank_table(se_rs_bank39, kSeRsBank39Taps, 2 * b), kSeRsBank39Taps};
}
inline codec_rs_band_view codec_rs_bank159_band(int32_t b) {
    return {se_rs_bank_table(se_rs_bank159, kSeRsBank159Taps, 2 * b), kSeRsBank159Taps};
}
inline codec_rs_band_view codec_rs_48k_low() { return codec_rs_bank39_band(0); }
inline codec_rs_band_view codec_rs_48k_mid() { return codec_rs_bank39_band(1); }
inline codec_rs_band_view codec_rs_48k_top() { return codec_rs_bank39_band(2); }
