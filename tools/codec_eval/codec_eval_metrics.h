#pragma once
// Objective measures of a codec's output against its input, both mono and
// already aligned (output sample n belongs to input sample n).
//
// - Snr: 10 log10(sum x^2 / sum (x - y)^2) in dB.
// - SegmentalSnr: the mean over 10 ms frames of the frame's SNR limited to
//   -10..35 dB, over the frames whose input energy lies within 40 dB of the
//   loudest frame (silence does not count).
// - Stoi, BandEnvelopeCorrelation: the intelligibility score and the
//   band-envelope correlation of tools/common (speech_measures.h states
//   them exactly), shared with se_eval.
//
// Threads: plain functions, any thread.
#include <cstdint>
#include <vector>

#include "speech_measures.h"

namespace codeceval {

double Snr(const std::vector<float>& x, const std::vector<float>& y);
double SegmentalSnr(const std::vector<float>& x, const std::vector<float>& y, uint32_t rate);
using toolmeasures::BandEnvelopeCorrelation;
using toolmeasures::Stoi;

// The lag (0..max_lag samples) at which y best matches x (largest normalised
// cross-correlation): for codecs whose delay we do not state.
int32_t BestLag(const std::vector<float>& x, const std::vector<float>& y, int32_t max_lag);

// The lag (0..max_lag samples) at which y's loudness envelope best matches
// x's: both envelopes the RMS of a sliding 10 ms window (rate/100 samples,
// one value per sample), scored by their normalised correlation after
// removing the means. For codecs that keep no waveform phase (codec2), whose
// waveform correlation peaks at a wrong lag.
int32_t EnvelopeLag(const std::vector<float>& x, const std::vector<float>& y, int32_t max_lag, uint32_t rate);

// y advanced by lag and both cut to their common length.
void Align(std::vector<float>& x, std::vector<float>& y, int32_t lag);

}  // namespace codeceval
