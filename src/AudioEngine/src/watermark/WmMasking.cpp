/*
 * Turns the spectrum of one audio step into an amplitude limit for each bin. MaskingThreshold must
 * pick the spectral peaks first, since the flags they leave decide which bins still count as
 * noise. BandMasking then runs once for tones and once for noise, and the joined result is brought
 * back to amplitude and shared out over the bins. Working values pass between stages through the
 * caller's scratch, while the tables filled at load are only read.
 */
#include "watermark/WmMasking.h"

#include <cmath>

#include "watermark/WmAthTable.h"

namespace wm {
namespace {

// First and last bin of each band, both inclusive. The ranges must cover 0 to 240 without a gap,
// because bandOf and weight are filled only through them.
constexpr int kBandEdges[kBands][2] = {
    {0, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},     {7, 7},     {8, 9},     {10, 10},
    {11, 12}, {13, 14}, {15, 16}, {17, 19}, {20, 22}, {23, 26},   {27, 31},   {32, 37},   {38, 44},
    {45, 53}, {54, 62}, {63, 74}, {75, 89}, {90, 110}, {111, 147}, {148, 240}};

struct Tables {
    int bandOf[kBins];
    float bark[kBins];
    float weight[kBins];
    float st[kBands * kBands];
    float sn[kBands * kBands];
    Tables() {
        for (int b = 0; b < kBands; ++b) {
            const int n = kBandEdges[b][1] - kBandEdges[b][0] + 1;
            for (int k = kBandEdges[b][0]; k <= kBandEdges[b][1]; ++k) {
                bandOf[k] = b;
                // The squares of a band's n weights sum to 1, so sharing out its threshold keeps
                // the energy. The last band has 93 bins and a weight of about 0.104.
                weight[k] = static_cast<float>(1.0 / std::sqrt(static_cast<double>(n)));
            }
        }
        for (int k = 0; k < kBins; ++k) {
            const double f = 100.0 * k;
            bark[k] = static_cast<float>(13.0 * std::atan(0.00076 * f) +
                                         3.5 * std::atan((f / 7500.0) * (f / 7500.0)));
        }
        for (int i = 0; i < kBands; ++i) {
            for (int b = 0; b < kBands; ++b) {
                const int d = i - b;
                // i is the masked band and b the masker: the level drops about 7.5 dB per band
                // upwards and 25.9 dB per band downwards. The factor 0.4 below turns dB into the
                // 8th power of amplitude, 10^(8 * dB / 20).
                const double spread = d >= 0 ? -7.459625 * d : 25.860033 * d;
                const double at = -14.997308 - 0.9946167 * b;
                st[i * kBands + b] = static_cast<float>(std::pow(10.0, 0.4 * (at + spread)));
                sn[i * kBands + b] = static_cast<float>(std::pow(10.0, 0.4 * (-10.0 + spread)));
            }
        }
    }
};

// Built at load time so no first use happens on an audio thread.
const Tables g_tables;

constexpr double kTonalRatio = 5.011872336272722;  // 10^0.7: 7 dB

const int kOffsetsLow[] = {-2, 2};
const int kOffsetsMid[] = {-3, -2, 2, 3};
const int kOffsetsHigh[] = {-6, -5, -4, -3, -2, 2, 3, 4, 5, 6};

}  // namespace

int BandFirstBin(int band) { return kBandEdges[band][0]; }
int BandLastBin(int band) { return kBandEdges[band][1]; }
int BandOfBin(int bin) { return g_tables.bandOf[bin]; }
float BarkOfBin(int bin) { return g_tables.bark[bin]; }
float BinWeight(int bin) { return g_tables.weight[bin]; }
const float* TonalSpreadTable() { return g_tables.st; }
const float* NoiseSpreadTable() { return g_tables.sn; }
float AbsoluteThreshold(int bin) { return kAthTable[bin]; }

void BandMasking(float* amp, float* masking, const float* table) {
    for (int b = 0; b < kBands; ++b) {
        const double e2 = static_cast<double>(amp[b]) * amp[b];
        const double e4 = e2 * e2;
        amp[b] = static_cast<float>(e4 * e4);
    }
    for (int i = 0; i < kBands; ++i) {
        double acc = 0.0;
        for (int b = 0; b < kBands; ++b) acc += static_cast<double>(table[i * kBands + b]) * amp[b];
        masking[i] = static_cast<float>(acc);
    }
}

void MaskingThreshold(const Complex* X, MaskingScratch& s, float* theta) {
    float* P = s.power;
    for (int k = 0; k < kBins; ++k) {
        P[k] = X[k].re * X[k].re + X[k].im * X[k].im;
        s.flags[k] = 0;
    }
    s.tonalCount = 0;

    // The limits keep the widest offsets inside the spectrum: 2 - 2 is bin 0 and 234 + 6 is bin
    // 240. Silence and flat tops give no peak, as both comparisons are strict.
    for (int k = 2; k <= 234; ++k) {
        if (!(P[k] > P[k - 1] && P[k] > P[k + 1])) continue;
        const int* offsets;
        int count;
        if (k <= 59) {
            offsets = kOffsetsLow;
            count = 2;
        } else if (k <= 119) {
            offsets = kOffsetsMid;
            count = 4;
        } else {
            offsets = kOffsetsHigh;
            count = 10;
        }
        bool tonal = true;
        for (int j = 0; j < count && tonal; ++j)
            tonal = !(kTonalRatio * P[k + offsets[j]] > static_cast<double>(P[k]));
        if (!tonal) continue;
        s.flags[k - 1] = s.flags[k] = s.flags[k + 1] = 1;
        // Any nonzero flag takes a bin out of the noise sum, so a tonal peak at bin 130 claims 124
        // to 136, even if its entry is not kept below.
        for (int j = 0; j < count; ++j) s.flags[k + offsets[j]] = 3;
        const float p = (P[k - 1] + P[k]) + P[k + 1];
        // Peaks less than 0.5 Bark above the last kept one compete and the stronger stays: bins
        // 100 and 104 are about 0.18 Bark apart and leave one entry.
        if (s.tonalCount == 0 ||
            g_tables.bark[k] - g_tables.bark[s.tonal[s.tonalCount - 1].bin] >= 0.5f) {
            s.tonal[s.tonalCount++] = TonalEntry{k, p};
        } else if (p > s.tonal[s.tonalCount - 1].power) {
            s.tonal[s.tonalCount - 1] = TonalEntry{k, p};
        }
    }

    for (int k = 0; k < kBins; ++k) {
        s.noiseMag[k] = s.flags[k] == 0 ? std::sqrt(P[k]) : 0.f;
        s.tonalMag[k] = 0.f;
    }
    for (int t = 0; t < s.tonalCount; ++t) s.tonalMag[s.tonal[t].bin] = std::sqrt(s.tonal[t].power);

    for (int b = 0; b < kBands; ++b) {
        float et = 0.f;
        float en = 0.f;
        for (int k = kBandEdges[b][0]; k <= kBandEdges[b][1]; ++k) {
            et += s.tonalMag[k] * s.tonalMag[k];
            en += s.noiseMag[k] * s.noiseMag[k];
        }
        s.bandTonal[b] = std::sqrt(et);
        s.bandNoise[b] = std::sqrt(en);
    }
    BandMasking(s.bandTonal, s.maskTonal, g_tables.st);
    BandMasking(s.bandNoise, s.maskNoise, g_tables.sn);
    for (int i = 0; i < kBands; ++i) {
        const float sum = s.maskTonal[i] + s.maskNoise[i];
        // The 8th root returns to amplitude. Two equal parts raise the threshold by only 2^0.125,
        // about 1.09.
        s.bandThreshold[i] = static_cast<float>(std::pow(static_cast<double>(sum), 0.125));
    }
    for (int k = 0; k < kBins; ++k) {
        const float t = g_tables.weight[k] * s.bandThreshold[g_tables.bandOf[k]];
        theta[k] = t > kAthTable[k] ? t : kAthTable[k];
    }
}

}  // namespace wm
