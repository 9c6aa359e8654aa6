#pragma once
// Objective measures of a processed signal y against its reference x, both
// mono, at the same rate and already aligned (y[n] belongs to x[n]).
//
// - Stoi: short-time objective intelligibility as its authors define it:
//   both signals at 10 kHz; frames of 256 samples (Hann window, hop 128)
//   whose reference energy is more than 40 dB below the loudest are removed
//   and the rest overlap-added again; a 512-point spectrum per frame grouped
//   into 15 one-third-octave bands from 150 Hz; in every 30-frame (384 ms)
//   segment of each band the processed envelope is scaled to the
//   reference's energy and clipped to at most 1 + 10^(15/20) times the
//   reference's (a signal-to-distortion floor of -15 dB), then correlated
//   with it; the score is the mean correlation over bands and segments (1
//   for an output equal to the reference, near 0 for an unrelated one).
// - BandEnvelopeCorrelation: the same bands on the whole signals (no
//   silence removal), each band's magnitude over all frames correlated
//   between reference and output, averaged over the bands.
//
// Threads: plain functions, any thread.
#include <cstdint>
#include <vector>

namespace toolmeasures {

// NaN when the clip is shorter than one segment after silence removal.
double Stoi(const std::vector<float>& x, const std::vector<float>& y, uint32_t rate);
double BandEnvelopeCorrelation(const std::vector<float>& x, const std::vector<float>& y, uint32_t rate);

}  // namespace toolmeasures
