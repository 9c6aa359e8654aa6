#pragma once
// The bins-in-lanes form's prepacked weights (portable; the form itself is
// AVX2 only, nn_lanes_inl.h). Weights [Cout][m] (m = taps · channels) in
// chunks of kNnLanesChunk outputs, each term's outputs of a chunk in a row:
// wb[o0·m + i·R + r] = W[(o0 + r)·m + i] (R the chunk's outputs).
#include <cstdint>

constexpr int32_t kNnLanesChunk = 12;
// Largest block (floats) the form takes: m·Cout of 1024 (the shapes where
// it was measured to pay).
constexpr int32_t kNnLanesMaxFloats = 1024;
// Stack room of the channel planes (floats).
constexpr int32_t kNnLanesPlaneFloats = 4096;

// Bins of a plane the form reads: F rounded up to 16 (two vectors a pass
// for chunks of up to six outputs).
static inline int32_t nn_lanes_span(int32_t F) { return (F + 15) & ~15; }
// Floats of the block for Cout outputs of m terms.
static inline int64_t nn_lanes_floats(int32_t m, int32_t Cout) { return static_cast<int64_t>(m) * Cout; }
void nn_lanes_pack(float* wb, const float* W, int32_t m, int32_t Cout);
