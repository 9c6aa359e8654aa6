#pragma once
// The layer descriptor and the kernel table the forward interpreter runs.
//
// A layer names its kernel, the regions it reads and writes and the
// kernel's constant arguments, in the order the networks' layer tables
// give them. A kernel row holds the kernel's geometry (ring lengths, frame
// sizes, weight and scratch sizes derived from a layer's arguments, as the
// kernel's header defines them) and one adapter per form that passes a
// layer's arguments to the portable kernel or to its AVX2+FMA twin. Adding a
// kernel is one enum value and one row in nn_kernel_table.cpp.
//
// Threads: constant data and pure functions.
#include <cstdint>

// Region operands of a layer besides the state's regions.
constexpr int16_t kNnInput = -1;  // the forward pass's input
constexpr int16_t kNnNone = -2;   // no operand

enum class nn_kernel : uint8_t {
    kFconv5Relu,
    kFconv5Tanh,
    kTconv3,
    kTconv5,
    kTconv7,
    kTconv,
    kTconvLinear,
    kTconv3Dw,
    kTconv5Dw,
    kTconv7Dw,
    kSigmoid,
    kMul,
    kAddLeakyRelu,
    kClipMax,
    kPwconvRelu6,
    kAffineRelu6,
    kDwconvT3Relu6,
    kFupsample2Concat,
    kSignalConv,
    kTranspose,
    kChannelShuffle,
    kUpsample2Concat,
    kTconvTranspose,
    kConv2dRelu6,
    kDwconv2dStridedRelu6,
    kDwconv2dRelu6,
    kFconv3Relu,
    kFconv3Tanh,
    kTconv3Relu,
    kMaxpoolF2,
    kMaxpoolTf2,
    kUnetUpF,
    kUnetUpTf,
    kPwconvLinear,
    kRingRead,
    kConv2dFlatPlane,
    // Grouped kernels of the upper-band denoiser (G in `param`).
    kGtconv3Relu,
    kGfconv3Relu,
    // The residual-echo (NLP) network's kernels.
    kTconv3Leaky,
    kTconv3Linear,
    kFconv3Leaky,
    kFconv3Linear,
    kFconv3StridedLeaky,
    kFconvScalarBias,
    // 1-D waveform networks (voice activity, double talk), NLP decoder (gate, upsampler)
    kConv1dRelu,
    kConv1dStridedRelu,
    kConv1dDw,
    kConv1dDwStrided,
    kMulBcast,
    kFupsample2,
    // The frame classifier's dilated 1-D convolutions (K taps, stride st,
    // dilation dil).
    kConv1dDilatedRelu,
    kConv1dStridedDilatedRelu,
    kConv1dDwDilated,
    kConv1dDwStridedDilated,
    kCount
};

// One layer: the columns of a network's layer table. F bins (or rows),
// channels Cin -> Cout (C = Cin for kernels with one channel count), T the
// nominal input length, `steps` frames written per call, the offsets, the
// dilation; K the taps of kTconv/kTconvLinear; in2 and in2_off the second
// input (products, sums); `param` the integer argument of a kernel that has
// one (clip ceiling, concat channel offset, shuffle and convolution groups, the hop of the
// filterbank and of the transposed convolution); st and sf the time and
// frequency strides of the 2-D kernels; `slope` the float one;
// `weights_of` the index of an earlier layer whose weight blocks this one
// reuses (-1: its own).
struct nn_layer {
    nn_kernel kernel;
    int16_t in;
    int16_t out;
    int32_t F;
    int32_t Cin;
    int32_t Cout;
    int32_t T;
    int32_t steps;
    int32_t out_off;
    int32_t in_off;
    int32_t dil = 1;
    int32_t K = 0;
    int16_t in2 = kNnNone;
    int32_t in2_off = 0;
    int32_t extra = 0;
    int32_t param = 0;
    float slope = 0.0f;
    int16_t weights_of = -1;
    int32_t st = 1;
    int32_t sf = 1;
};

// What a kernel reads and writes for one layer: ring lengths in frames and
// frame sizes in floats of the output and the inputs (in2_len 0: no second
// input), the weight-block sizes and the scratch floats it needs.
struct nn_geometry {
    int32_t out_len = 0;
    int32_t out_frame = 0;
    int32_t in_len = 0;
    int32_t in_frame = 0;
    int32_t in2_len = 0;
    int32_t in2_frame = 0;
    int32_t w = 0;   // first weight block
    int32_t w2 = 0;  // second weight block
    int32_t b = 0;   // bias block
    int32_t scratch = 0;
    bool shares_output = false;  // writes a channel slice of frames another layer writes
};

// Operands of one call, resolved by the interpreter.
struct nn_args {
    float* out;
    const float* in;
    const float* in2;
    const float* w;
    const float* w2;
    const float* b;
    float* scratch;
    const nn_layer* l;
    const float* packed;  // the layer's prepacked weights (null: none; the twin packs per call)
};

typedef void (*nn_kernel_fn)(const nn_args& a);

struct nn_kernel_row {
    nn_kernel id;
    const char* name;
    nn_geometry (*geometry)(const nn_layer& l);
    nn_kernel_fn run[2];  // [0] portable, [1] AVX2+FMA
    // Kernels whose twin reads a repacked copy of the weights: its floats for
    // a layer (0: none for this layer's shape) and the packing from the
    // layer's weight blocks (w2 null where the layer has no second block).
    // Null for every other kernel.
    int32_t (*packed_floats)(const nn_layer& l);
    void (*pack)(const nn_layer& l, const float* w, const float* w2, float* packed);
};

// The row of a kernel.
const nn_kernel_row& nn_kernel_row_of(nn_kernel k);
