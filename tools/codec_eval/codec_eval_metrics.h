#pragma once
// Objective measures of a codec's output against its input, both mono and
// already aligned (output sample n belongs to input sample n).
//
// - Snr: 10 log10(sum x^2 / sum (x - y)^2) in dB.
// - SegmentalSnr: the mean over 10 ms frames of the frame's SNR limited to
//   -10..35 dB, over the frames whose input energy lies within 40 dB of the
//   loudest frame (silence does not count).
// - Stoi: short-time objective intelligibility as its authors define it:
//   both signals at 10 kHz; frames of 256 samples (Hann window, hop 128)
//   whose input energy is more than 40 dB below the loudest are removed and
//   the rest overlap-added again; a 512-point spectrum per frame grouped
//   into 15 one-third-octave bands from 150 Hz; in every 30-frame (384 ms)
//   segment of each band the output envelope is scaled to the input's
//   energy and clipped to at most 1 + 10^(15/20) times the input's (a
//   signal-to-distortion floor of -15 dB), then correlated with it; the
//   score is the mean correlation over bands and segments (1 for a clean
//   output).
// - BandEnvelopeCorrelation: the same bands on the whole signals (no
//   silence removal), each band's magnitude over all frames correlated
//   between input and output, averaged over the bands.
//
// Threads: plain functions, any thread.
#include <cstdint>
#include <vector>

namespace codeceval {

double Snr(const std::vector<float>& x, const std::vector<float>& y);
double SegmentalSnr(const std::vector<float>& x, const std::vector<float>& y, uint32_t rate);
// NaN when the clip is shorter than one segment after silence removal.
double Stoi(const std::vector<float>& x, const std::vector<float>& y, uint32_t rate);
double BandEnvelopeCorrelation(const std::vector<float>& x, const std::vector<float>& y, uint32_t rate);

// The lag (0..max_lag samples) at which y best matches x (largest normalised
// cross-correlation): for codecs whose delay we do not state.
int32_t BestLag(const std::vector<float>& x, const std::vector<float>& y, int32_t max_lag);

// y advanced by lag and both cut to their common length.
void Align(std::vector<float>& x, std::vector<float>& y, int32_t lag);

}  // namespace codeceval
