#pragma once
// Spreading sequences of the watermark: the MT19937 generator, a 256-layer
// ziggurat normal generator on it, the sync and symbol-code tables drawn as
// signs of normal numbers, the repeating word sequence (sync, then the code of
// each payload symbol) and the 129-tap x3 interpolation filter.
//
// Threads:
//  1. SyncAndSymbols and the generators run at configuration time on the
//     caller's thread (about 387,000 normal draws per call).
//  2. NextSequenceWords and the filter taps are read on the real-time path;
//     they allocate nothing.
// Ownership: the caller owns every table and state record.
//
//   wm::Mt19937 g; wm::MtSeed(g, seed);
//   double n = wm::Randn(g);
//   wm::SyncAndSymbols(seed, sync, codes);   // uint32[8000], uint32[16 * 512]
#include <cstdint>

namespace wm {

constexpr int kSyncWords = 8000;
constexpr int kCodeWords = 512;
constexpr int kSymbolValues = 16;
constexpr int kSymbols = 63;
constexpr int kCycleWords = kSyncWords + kSymbols * kCodeWords;  // 40256
constexpr int kFilterTaps = 129;

struct Mt19937 {
    uint32_t mt[624];
    int index;
};

// Reference initialisation; a seed of 0 is replaced by 5489.
void MtSeed(Mt19937& g, uint32_t seed);
uint32_t MtNext(Mt19937& g);
// The next two outputs, first out[0], then out[1].
void MtNextPair(Mt19937& g, uint32_t out[2]);
// Uniform in (0, 1) with 53 bits.
double Uniform01(Mt19937& g);
// One standard normal draw (256-layer ziggurat, r = 3.65415288536101).
double Randn(Mt19937& g);

// Layer edges x[0..256] and their densities f[0..256] = exp(-x^2 / 2).
const double* ZigguratX();
const double* ZigguratF();

// Fills the 8000 sync words and the 16 codes of 512 words from the seed;
// code v + 8 is the complement of code v.
void SyncAndSymbols(uint32_t seed, uint32_t* sync, uint32_t* codes);

// The word at position p (0..40255) of the repeating sequence; all-zero
// tables (sync and codes null) give 0.
inline uint32_t SequenceWord(const uint32_t* sync, const uint32_t* codes, const uint32_t* symbols,
                             uint32_t p) {
    if (sync == nullptr) return 0;
    if (p < static_cast<uint32_t>(kSyncWords)) return sync[p];
    const uint32_t q = p - kSyncWords;
    return codes[symbols[q / kCodeWords] * kCodeWords + q % kCodeWords];
}

// h[0..128]: 3 sinc((n - 64) / 3) Hamming(n) / sum, each tap rounded to five
// significant digits; DC gain 3, cut-off 8 kHz at 48 kHz.
const float* InterpolationFilter();

}  // namespace wm
