#pragma once
// Spectral render blocks for the in-house canceller's component tests: one
// block holds kBins interleaved (re, im) bins of unit-variance noise followed
// by their kBins powers, the layout of the canceller's render ring.
#include <random>

#include "dsp/echo/inhouse/EchoCancellerConfig.h"

namespace inhouse_test {

// Fills block b (kBlockFloats floats) from g and rng, real then imaginary
// part per bin, and its powers.
inline void FillRandomRenderBlock(float* b, std::mt19937& rng, std::normal_distribution<float>& g) {
    using EchoCancellerOpt::kBins;
    for (int k = 0; k < kBins; ++k) {
        b[2 * k] = g(rng);
        b[2 * k + 1] = g(rng);
        b[2 * kBins + k] = b[2 * k] * b[2 * k] + b[2 * k + 1] * b[2 * k + 1];
    }
}

}  // namespace inhouse_test
