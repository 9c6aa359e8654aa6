#pragma once
// Whole-buffer rate conversion for tools and tests: feeds a CqixResample in
// 10 ms blocks, flushes its delay line with silence and trims the result to
// in.size() * outRate / inRate samples, so the output lines up with the input.
//
// Threads: any; each call builds its own resampler and allocates, so it is
// never for a real-time path.
//
//   std::vector<float> y = qix::ResampleWhole(x, 44100, 48000);
#include <cstdint>
#include <vector>

namespace qix {

// Mono samples from inRate to outRate (Hz, each positive); the same samples
// when the rates agree or the input is empty.
std::vector<float> ResampleWhole(const std::vector<float>& in, uint32_t inRate, uint32_t outRate);

}  // namespace qix
