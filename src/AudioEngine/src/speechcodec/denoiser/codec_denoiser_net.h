#pragma once
// The pre-denoiser's network: a causal streaming U-Net over four 81-bin
// spectra per 20 ms (two channels, real and imaginary), five frames of
// complex gains out. 39 layers on the codec's time-frequency kernels, then a
// mask head (ring read-out and a 4-tap smoothing per bin), 42 kernel calls.
//
// Not the speech SDK's render mask network: the same graph, but the codec's
// kernels follow another ring rule, so the two forward passes stay apart.
//
// Threads: one state per record, calls serialised by its owner (the send
// channel's encoder thread); the weight buffer is shared read-only. No
// allocation, no checks.
//
// Halves: the first half (layers 1..19) ends at the 6-bin level; the second
// (layers 20..39 and the head) reads what the first left in r12 and the skip
// rings r2, r5, r8, r11, so the two may run in consecutive calls.
#include <cstdint>

#include "speechcodec/kernels/cnn_packed.h"

// State bytes, zeroed when the record binds.
constexpr int32_t kCodecDenoiserStateSize = 562816;

// output: 5 x 162 floats; input: 4 x 162 floats (may be output); state:
// kCodecDenoiserStateSize bytes, 32-byte aligned. full goes to every kernel
// that takes it (0: streaming). The first half runs unless
// second_half_only != 0, the second unless first_half_only != 0.
void codec_denoiser_forward(float* output, const float* input, void* state, int32_t full, int32_t first_half_only,
                            int32_t second_half_only);
// The same on the AVX2+FMA kernels: only where the CPU has them.
void codec_denoiser_forward_avx2(float* output, const float* input, void* state, int32_t full,
                                 int32_t first_half_only, int32_t second_half_only);

// The AVX2 pass on the weights a record packed once (PackCalls): no call
// transposes weights; bit-identical to codec_denoiser_forward_avx2.
void codec_denoiser_forward_packed_avx2(float* output, const float* input, void* state, int32_t full,
                                        int32_t first_half_only, int32_t second_half_only,
                                        const float* const* packed);

// The call table and the state layout, for the tests and benchmarks.
namespace codec_denoiser_net {
constexpr int kLayerCount = 39;

enum Kind : uint8_t { kFconvRelu, kFconvTanh, kTconv, kUnetF, kUnetTf, kPoolF, kPoolTf, kPointwise };

// Ring ids: 1..23 the rings r1..r23, kT the shared temporary, kIo the
// network's input (layer 1).
constexpr int kRings = 23;
constexpr int kT = 24;
constexpr int kIo = 0;

struct Layer {
    Kind kind;
    uint8_t in, in2, out;                    // ring ids (in2: the coarse ring)
    int16_t F, Cin, Cin2, Cout, D;           // up-sampling: F coarse bins
    int16_t T, steps, out_off, in_off, in_off2;
    uint32_t bias, w, w2;                    // byte offsets in the weights
};
constexpr int kLayers = kLayerCount;
extern const Layer kLayerTable[kLayers];

// What the AVX2 pass reads packed: call 2i the weights w (W1) of layer i,
// 2i + 1 its W2, each only where the twin's outer-product path reads it
// (weights null elsewhere). cnn_packed_acquire turns them into `packed`.
constexpr int kPackCalls = 2 * kLayers;
void PackCalls(cnn_pack_call* calls);

// Ring r (1..23; kT for the temporary): frames per ring, floats per frame.
struct Ring {
    int32_t L, W;
};
// clang-format off
inline constexpr Ring kRingTable[kT + 1] = {
    {4, 162},                                                           // the input spectra
    {6, 486},  {14, 972}, {8, 492},  {14, 492}, {14, 984}, {6, 504},  {12, 756}, {12, 756},
    {5, 396},  {11, 704}, {15, 704}, {5, 384},  {15, 576}, {15, 576}, {5, 396},  {6, 396},
    {6, 504},  {7, 504},  {8, 492},  {14, 492}, {8, 486},  {4, 486},  {8, 162},
    {4, 984},                                                           // t: layer 31's 4 x 41 x 24
};
// clang-format on

// Byte offsets in the state: rings (index by id), flat arrays, scratch.
extern const int32_t kRingOffset[kT + 1];
constexpr int32_t kSmoothInFloats = 81 * 8 * 2;
constexpr int32_t kSmoothFloats = 5 * 81;
constexpr int32_t kScratchFloats = 2960;
extern const int32_t kSmoothInOffset, kSmooth0Offset, kSmooth1Offset, kReorder0Offset, kReorder1Offset,
    kScratchOffset, kStateUsed;
// Weight offset of the smoothing taps (81 x 4 floats).
constexpr uint32_t kSmoothWeights = 443040;

// A ring's bytes: L frames of W floats and the counter, rounded up to 32.
constexpr int32_t RingBytes(int32_t L, int32_t W) { return (L * W * 4 + 4 + 31) / 32 * 32; }

// Constant layers: a layer whose weights are all zero (finite, not -0,
// biases) writes act(bias) per channel in every frame whatever its finite
// input, so it needs neither its input nor its arithmetic. Made from the
// weight bytes at record creation; Skip(i) false keeps the kernel.
struct ConstPlan {
    bool skip[kLayerCount];
    // Per skipped layer, its Cout output values (ReLU: max(b, 0) as +0 for
    // zeros; tanh: tanhf(b), the kernels' bits; pointwise: b).
    float value[kLayerCount][96];
    bool zero[kLayerCount];  // every value +0 (an all-zero ring holds it)
    bool any;
};
void MakeConstPlan(ConstPlan* plan);

// A record's run-time state beside its rings: whether every ring value is
// finite (so a constant layer's input needs no check), and per ring how many
// frames in a row its constant layer has written (at L or more the ring holds
// nothing else and only its counter moves).
struct ConstState {
    bool rings_finite;
    int32_t const_frames[kT + 1];
};
// After the state is zeroed.
void ResetConstState(const ConstPlan& plan, ConstState* cs);

}  // namespace codec_denoiser_net

// The passes above with the constant layers of `plan` written instead of
// computed while every ring and the input are finite; else (and for the
// calls after, until a scan finds the rings finite again) the full kernels.
// Bit-identical to the unplanned pass of the same form.
void codec_denoiser_forward_planned(float* output, const float* input, void* state, int32_t first_half_only,
                                    int32_t second_half_only, const codec_denoiser_net::ConstPlan& plan,
                                    codec_denoiser_net::ConstState* cs, const float* const* packed_avx2,
                                    bool avx2);

