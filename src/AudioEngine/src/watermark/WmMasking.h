#pragma once
// Psychoacoustic masking model of the watermark embedder: from one 241-bin
// audio spectrum (480 points at 48 kHz) it finds the tonal components, sums
// tonal and noise-like energy into 25 critical bands, spreads each kind with
// its own table, adds the two in the 8th-power domain, spreads each band's
// threshold evenly over its bins and floors it with the absolute threshold.
//
// Threads: the embedder's thread (real-time). The model works only on the
// caller's scratch and read-only tables; it allocates nothing, cannot fail.
// Ownership: the caller owns the scratch and the output.
//
//   wm::MaskingScratch s;
//   float theta[wm::kBins];
//   wm::MaskingThreshold(spectrum, s, theta);   // amplitude per bin
#include <cstdint>

#include "watermark/WmStft.h"

namespace wm {

constexpr int kBands = 25;

struct TonalEntry {
    int32_t bin;
    float power;
};

struct MaskingScratch {
    float power[kBins];
    int32_t flags[kBins];   // 0 free, 1 tonal component, 3 excluded neighbour
    TonalEntry tonal[kBins];
    int32_t tonalCount;
    float noiseMag[kBins];
    float tonalMag[kBins];
    float bandTonal[kBands];
    float bandNoise[kBands];
    float maskTonal[kBands];
    float maskNoise[kBands];
    float bandThreshold[kBands];
};

// theta[k] = max(ATH[k], T[k]) for the audio spectrum X.
void MaskingThreshold(const Complex* X, MaskingScratch& s, float* theta);

// Raises amp[] to the 8th power in place and writes
// masking[i] = sum_b table[i * 25 + b] * amp8[b] (products summed in double).
void BandMasking(float* amp, float* masking, const float* table);

// Read-only tables (exposed for tests and a future detector).
int BandFirstBin(int band);
int BandLastBin(int band);
int BandOfBin(int bin);
float BarkOfBin(int bin);
float BinWeight(int bin);
const float* TonalSpreadTable();   // 25 x 25, row i = band being masked
const float* NoiseSpreadTable();   // 25 x 25
float AbsoluteThreshold(int bin);

}  // namespace wm
