#pragma once
// The bins-in-lanes form's prepacked weights (portable; the form itself is
// AVX2 only, nn_lanes_inl.h). Weights [Cout][m] (m = taps · channels) in
// chunks of kNnLanesChunk outputs, each term's outputs of a chunk as full
// vectors: wb[o0·m·8 + (i·R + r)·8 + l] = W[(o0 + r)·m + i] for every lane l
// (R the chunk's outputs).
#include <cstdint>

constexpr int32_t kNnLanesChunk = 12;
// Largest block (floats) the form takes: it is read once per bin vector, so
// it stays within the first-level cache.
constexpr int32_t kNnLanesMaxFloats = 8192;
// Stack room of the channel planes (floats).
constexpr int32_t kNnLanesPlaneFloats = 4096;

// Bins of a plane the form reads: F rounded up to 16 (two vectors a pass
// for chunks of up to six outputs).
static inline int32_t nn_lanes_span(int32_t F) { return (F + 15) & ~15; }
// Floats of the block for Cout outputs of m terms.
static inline int64_t nn_lanes_floats(int32_t m, int32_t Cout) { return static_cast<int64_t>(m) * Cout * 8; }
void nn_lanes_pack(float* wb, const float* W, int32_t m, int32_t Cout);
