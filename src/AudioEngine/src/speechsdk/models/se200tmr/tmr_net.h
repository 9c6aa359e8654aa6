#pragma once
// What the two waveform (TMR) denoisers share: the frame step that runs the
// whole network in the process and the passthrough slot, the layer-row
// builders of their tables, and the pieces of their weight constructions.
//
// Threads: nn_tmr_step runs on the owner's frame thread (no allocation, lock
// or log); the builders are constant expressions; the construction helpers
// run once, inside nn_network_prepare.
#include <cstddef>
#include <cstdint>

#include "speechsdk/models/frame/nn_frame.h"
#include "speechsdk/models/frame/nn_layer_rows.h"
#include "speechsdk/models/frame/nn_net.h"

// One frame of a waveform denoiser (L = history_len): with flag bit 1 the
// bypass step; else take the input (mode bit 0), forward(out, history,
// state, mode == 1, mode == 2), and with mode bit 1 the fade-in towards the
// reference (nn_frame_ref) while fade_count > 0, the energies with flag
// bit 4, and the history shift. `in` and `out` may be one buffer.
void nn_tmr_step(nn_model* model, const float* in, float* out, int32_t mode, nn_model_forward_fn forward);

// Output tails: out[0..320) = tanh of the last layer's 320 values.
void nn_tmr_tail_tanh(float* out, float* state, const nn_net& net, const int32_t* region_offsets);
void nn_tmr_tail_tanh_avx2(float* out, float* state, const nn_net& net, const int32_t* region_offsets);

namespace tmr {

// The state regions of both networks, in state order (the two have one
// shape; their sizes differ). Rings (R<n>, written by layer n, more frames
// than their writer writes per call) keep history from call to call. BlkA,
// BlkB and BlkC are shared blocks: every short-lived output of the U-Net,
// the mask rows and the decoder stages takes one of them with its own shape
// and is read before the block is written again. `Feat` is the regrouped
// filterbank output the mask multiplies (in the 10 ms mode it carries the
// features from the first call to the second, as a shared block carries the
// output of the first part's last layer); `Wave` the last layer's samples.
enum Region : int16_t {
    BlkA, BlkB, R3, R4, BlkC, R6, R8, R9, R11, R13, R14, R16, R18, R19, R21, R23, R24, R26, R28, R30, R32, R34,
    R36, R38, Feat, R46, R49, R52, R57, R60, R63, R68, R71, R74, R77, Wave, Scratch, kRegionCount
};

template <size_t N>
constexpr int32_t StateFloats(const nn_region (&regions)[N]) {
    int32_t n = 0;
    for (const nn_region& r : regions) n += nn_region_floats(r);
    return n;
}

constexpr nn_kernel kPoolF = nn_kernel::kMaxpoolF2;
constexpr nn_kernel kPoolTF = nn_kernel::kMaxpoolTf2;
constexpr nn_kernel kAdd = nn_kernel::kAddLeakyRelu;

// The shared row builders: Fc (plain row, also the 3- and 5-tap frequency
// convolutions by kernel), Tr (3-tap time convolution with ReLU), Pool, Up.
using nn_rows::Fc;
using nn_rows::Pool;
using nn_rows::Tr;
using nn_rows::Up;

// The filterbank: Cout filters of K taps at hop S over the forward input.
constexpr nn_layer Filterbank(int16_t out, int32_t Cout, int32_t T, int32_t K, int32_t S, int32_t steps,
                              int32_t out_off) {
    nn_layer l = Fc(nn_kernel::kSignalConv, kNnInput, out, 1, 1, Cout, T, steps, out_off, 0);
    l.K = K;
    l.param = S;
    return l;
}
// C filter values of a frame, taken as `groups` groups, to bins x groups channels.
constexpr nn_layer Shuffle(int16_t in, int16_t out, int32_t C, int32_t T, int32_t steps, int32_t off, int32_t groups) {
    nn_layer l = Fc(nn_kernel::kChannelShuffle, in, out, 1, C, C, T, steps, off, off);
    l.param = groups;
    return l;
}
// Weightless one-input rows over F x C frames (sigmoid, transpose).
constexpr nn_layer Map(nn_kernel k, int16_t in, int16_t out, int32_t F, int32_t C, int32_t T, int32_t steps,
                       int32_t out_off, int32_t in_off) {
    return Fc(k, in, out, F, C, C, T, steps, out_off, in_off);
}
// Two-input element-wise rows (product, leaky-ReLU sum at slope 0.01).
constexpr nn_layer Pair(nn_kernel k, int16_t in, int16_t in2, int16_t out, int32_t F, int32_t C, int32_t T,
                        int32_t steps, int32_t out_off, int32_t in_off) {
    nn_layer l = Fc(k, in, out, F, C, C, T, steps, out_off, in_off);
    l.in2 = in2;
    l.in2_off = in_off;
    if (k == nn_kernel::kAddLeakyRelu) l.slope = 0.01f;
    return l;
}
// Transposed time convolution, kernel length = stride S; steps counts output frames.
constexpr nn_layer Upsample(int16_t in, int16_t out, int32_t Cin, int32_t Cout, int32_t T, int32_t steps,
                            int32_t out_off, int32_t in_off, int32_t S) {
    nn_layer l = Fc(nn_kernel::kTconvTranspose, in, out, 1, Cin, Cout, T, steps, out_off, in_off);
    l.K = S;
    l.param = S;
    return l;
}
// min(x, 2).
constexpr nn_layer Clip(int16_t in, int16_t out, int32_t C, int32_t T, int32_t steps, int32_t out_off,
                        int32_t in_off) {
    nn_layer l = Fc(nn_kernel::kClipMax, in, out, 1, C, C, T, steps, out_off, in_off);
    l.param = 2;
    return l;
}
// Time convolutions of the decoder (depthwise C -> C, or full Cin -> Cout;
// K the taps of the any-taps kernel); Tc the C -> C ones.
constexpr nn_layer Tconv(nn_kernel k, int16_t in, int16_t out, int32_t Cin, int32_t Cout, int32_t T, int32_t dil,
                         int32_t steps, int32_t out_off, int32_t in_off, int32_t K = 0) {
    nn_layer l = Fc(k, in, out, 1, Cin, Cout, T, steps, out_off, in_off);
    l.dil = dil;
    l.K = K;
    return l;
}

constexpr nn_layer Tc(nn_kernel k, int16_t in, int16_t out, int32_t C, int32_t T, int32_t dil, int32_t steps,
                      int32_t out_off, int32_t in_off) {
    return Tconv(k, in, out, C, C, T, dil, steps, out_off, in_off);
}

// Construction pieces. Weights of the decoder's time convolutions are
// W[Cout][K][Cin] (tap K - 1 the newest), depthwise W[C][K].
struct Block {
    float* w;
    int32_t K;
    int32_t Cin;
    float& at(int32_t o, int32_t k, int32_t c) const { return w[(o * K + k) * Cin + c]; }
};
// The weight block of layer `layer` (1-based) of a construction's table.
inline Block BlockOf(const nn_net& net, const nn_plan& plan, float* table, int32_t layer) {
    const nn_layer& l = net.layers[layer - 1];
    float* w = table + plan.layer_blocks[static_cast<size_t>(layer - 1)].w;
    const nn_geometry g = nn_kernel_row_of(l.kernel).geometry(l);
    const bool dw = l.kernel == nn_kernel::kTconv3Dw || l.kernel == nn_kernel::kTconv5Dw ||
                    l.kernel == nn_kernel::kTconv7Dw;
    return dw ? Block{w, g.w / l.Cin, 1} : Block{w, g.w / (l.Cin * l.Cout), l.Cin};
}
// The decode weight of a (+x, -x) pair: σ(x) - σ(-x) = 1.01 x for the
// leaky ReLU of slope 0.01.
constexpr float kPairGain = 1.0f / 1.01f;
// Output channels (2p, 2p + 1) get (x, -x) (before any activation) at tap
// k from the input pair (2q, 2q + 1) holding (σ(x), σ(-x)).
inline void PassPair(const Block& b, int32_t k, int32_t p, int32_t q) {
    b.at(2 * p, k, 2 * q) = kPairGain;
    b.at(2 * p, k, 2 * q + 1) = -kPairGain;
    b.at(2 * p + 1, k, 2 * q) = -kPairGain;
    b.at(2 * p + 1, k, 2 * q + 1) = kPairGain;
}

// A residual block y = σ(dw(x) + full(x)) whose newest taps give channel c
// the weight g on itself, half through each convolution (so both carry
// weight; the halves add up exactly).
inline void SplitSelf(const Block& dw, const Block& full, int32_t c, float g) {
    dw.at(c, dw.K - 1, 0) = 0.5f * g;
    full.at(c, full.K - 1, c) = 0.5f * g;
}
// A residual block passing the pair (2p, 2p + 1) = (σ(x), σ(-x)): the
// depthwise taps take each channel's own term, the full convolution the
// partner's.
inline void SplitPair(const Block& dw, const Block& full, int32_t p) {
    dw.at(2 * p, dw.K - 1, 0) = kPairGain;
    dw.at(2 * p + 1, dw.K - 1, 0) = kPairGain;
    full.at(2 * p, full.K - 1, 2 * p + 1) = -kPairGain;
    full.at(2 * p + 1, full.K - 1, 2 * p) = -kPairGain;
}

}  // namespace tmr
