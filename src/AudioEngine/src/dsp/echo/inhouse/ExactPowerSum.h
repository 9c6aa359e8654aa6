#pragma once
// Integer form of a bin power for the exact sliding sums of the in-house
// NLPs (20-frame rings summed in uint64_t so the mean never drifts).
//
// Threads: a pure function, called on the NLP's processing thread; it
// allocates nothing.
//
//   sum -= ExactPowerCount(oldest);  sum += ExactPowerCount(newest);
//   mean = float(sum) / 1e9f * 0.05f;
#include <cmath>
#include <cstdint>

namespace EchoCancellerOpt {

// Most entries one exact sum holds.
constexpr int kExactSumEntries = 20;
// Largest count of one entry: 2^59, so kExactSumEntries of them stay below 2^64
// (a power above about 5.8e8 is clamped).
constexpr uint64_t kExactPowerCountMax = uint64_t{1} << 59;
static_assert(kExactPowerCountMax <= UINT64_MAX / kExactSumEntries, "the exact ring sum could wrap");

// round(v x 1e9), halves away from zero, clamped to 0..kExactPowerCountMax;
// negative or non-finite inputs (never valid powers) count as 0.
inline uint64_t ExactPowerCount(float v) {
    const double x = std::round(static_cast<double>(v) * 1e9);
    if (!(x > 0.0)) return 0;
    if (x >= static_cast<double>(kExactPowerCountMax)) return kExactPowerCountMax;
    return static_cast<uint64_t>(x);
}

}  // namespace EchoCancellerOpt
