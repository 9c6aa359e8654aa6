// The upper-band denoiser's constants, state layout, layer table, output
// tail, weight construction and frame steps.
#include "speechsdk/models/se50hf/se50hf.h"

#include "dsp/stft/se_stft_160.h"
#include "dsp/stft/se_stft_filter_160.h"
#include "speechsdk/models/se50hf/se50hf_tables.h"

// The descriptor, also the slot after the embedded trained table
// (se50hf_table.S points at it).
extern "C" const char qix_se50hf_descriptor[] = NN_DESCRIPTOR("qix_se50hf.nnw", "SE_CLS_FM50", 8);
// se50hf_table.S: the trained table, QIX_SE50HF_TABLE_FLOATS floats, then the slot.
extern "C" const float qix_se50hf_trained_table[];

// The trained table passed the acceptance rule on held-out speakers (the
// 8-16 kHz band and the full band improve on the construction at every SNR,
// clean speech within 25 dB SI-SDR of the construction's output; figures in
// README.md), so it is the default.
const bool kSe50hfTrainedIsDefault = true;

namespace {

// State regions, in state order. Rings (frames > frames written per call)
// keep history from call to call. R2, R3, R4, R6 and R7 are shared blocks:
// the short-lived outputs take them in turn, each with its own shape, and
// the skip frames (in R2, R4, R7 and R3) and the 11-bin features (R3, layer
// 22) wait in them from the first half of a call to the second, no layer
// writing the block in between. A shared block's capacity is its largest
// use; the time pools read R7 and R4 at that use, through the counter slot
// after it, which no use ever writes.
enum Region : int16_t {
    R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, R13, R14, R15, R16, R17, R18, R19, R20, R21, R22,
    R23, Planes, Scratch, kRegionCount
};

constexpr nn_region kRegions[] = {
    {"R1", 6, 81 * 4},   {"R2", 4, 81 * 14, true}, {"R3", 4, 41 * 12, true}, {"R4", 2, 21 * 64, true},
    {"R5", 12, 41 * 12}, {"R6", 4, 41 * 12, true}, {"R7", 4, 41 * 34, true},
    {"R8", 20, 41 * 12},     {"R9", 10, 21 * 16},     {"R10", 14, 21 * 16},    {"R11", 9, 11 * 32},
    {"R12", 13, 11 * 48},    {"R13", 9, 6 * 48},      {"R14", 30, 6 * 64},     {"R15", 30, 11 * 112},
    {"R16", 9, 11 * 32},     {"R17", 14, 21 * 64},    {"R18", 10, 21 * 18},    {"R19", 16, 41 * 34},
    {"R20", 12, 41 * 6},     {"R21", 20, 81 * 14},    {"R22", 12, 81 * 4},
    // The four mask frames flat [bin][frame][channel], the two combined
    // channel planes (channel 0 then 1), and the kernels' working rows: at
    // least layer 52's group window (41 bins x 3 taps x 17 channels), and
    // what the state size leaves.
    {"R23", 1, 81 * 4 * 2},  {"planes", 1, 2 * 81},   {"scratch", 1, 4360},
};
static_assert(sizeof kRegions / sizeof kRegions[0] == kRegionCount, "one region per name");
static_assert(41 * 3 * 17 <= 4360, "the widest working rows fit");

constexpr int32_t StateFloats() {
    int32_t n = 0;
    for (const nn_region& r : kRegions) n += nn_region_floats(r);
    return n;
}
constexpr int32_t kStateSize = 746240;
static_assert(StateFloats() * 4 == kStateSize, "the regions fill the state");

// Row builders. Each takes its kernel's arguments in the kernel's order,
// without the pointers (weights, bias, scratch), so a row reads like the
// call it makes.
constexpr nn_layer Base(nn_kernel k, int16_t out, int16_t in, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                        int32_t steps, int32_t out_off, int32_t in_off) {
    nn_layer l{};
    l.kernel = k;
    l.out = out;
    l.in = in;
    l.T = T;
    l.F = F;
    l.Cin = Cin;
    l.Cout = Cout;
    l.steps = steps;
    l.out_off = out_off;
    l.in_off = in_off;
    return l;
}
// nn_fconv3_relu / nn_fconv3_tanh (out, in, W, T, F, Cin, Cout, bias, steps, out_off, in_off, extra).
constexpr nn_layer Fc(nn_kernel k, int16_t out, int16_t in, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                      int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    nn_layer l = Base(k, out, in, T, F, Cin, Cout, steps, out_off, in_off);
    l.extra = extra;
    return l;
}
constexpr nn_layer Fr(int16_t out, int16_t in, int32_t T, int32_t F, int32_t Cin, int32_t Cout, int32_t steps,
                      int32_t out_off, int32_t in_off, int32_t extra) {
    return Fc(nn_kernel::kFconv3Relu, out, in, T, F, Cin, Cout, steps, out_off, in_off, extra);
}
// nn_tconv3_relu (out, in, W, T, F, Cin, dil, Cout, bias, steps, out_off, in_off, extra, scratch).
constexpr nn_layer Tr(int16_t out, int16_t in, int32_t T, int32_t F, int32_t Cin, int32_t dil, int32_t Cout,
                      int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    nn_layer l = Fc(nn_kernel::kTconv3Relu, out, in, T, F, Cin, Cout, steps, out_off, in_off, extra);
    l.dil = dil;
    return l;
}
// nn_gfconv3_relu (out, in, W, T, F, Cin, Cout, g, bias, steps, out_off, in_off, extra, scratch).
constexpr nn_layer Gf(int16_t out, int16_t in, int32_t T, int32_t F, int32_t Cin, int32_t Cout, int32_t g,
                      int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    nn_layer l = Fc(nn_kernel::kGfconv3Relu, out, in, T, F, Cin, Cout, steps, out_off, in_off, extra);
    l.param = g;
    return l;
}
// nn_gtconv3_relu (out, in, W, T, F, Cin, dil, Cout, g, bias, steps, out_off, in_off, extra, scratch).
constexpr nn_layer Gt(int16_t out, int16_t in, int32_t T, int32_t F, int32_t Cin, int32_t dil, int32_t Cout,
                      int32_t g, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra) {
    nn_layer l = Tr(out, in, T, F, Cin, dil, Cout, steps, out_off, in_off, extra);
    l.kernel = nn_kernel::kGtconv3Relu;
    l.param = g;
    return l;
}
// nn_channel_shuffle (out, in, T, F, C, steps, out_off, in_off, ignored, g, n):
// the kernel row derives n = C / g.
constexpr nn_layer Sh(int16_t out, int16_t in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                      int32_t in_off, int32_t /*ignored*/, int32_t g, int32_t /*n*/) {
    nn_layer l = Base(nn_kernel::kChannelShuffle, out, in, T, F, C, C, steps, out_off, in_off);
    l.param = g;
    return l;
}
// nn_maxpool_f2 / nn_maxpool_tf2 (out, in, T, F, C, steps, out_off, in_off, extra).
constexpr nn_layer Pool(nn_kernel k, int16_t out, int16_t in, int32_t T, int32_t F, int32_t C, int32_t steps,
                        int32_t out_off, int32_t in_off, int32_t extra) {
    return Fc(k, out, in, T, F, C, C, steps, out_off, in_off, extra);
}
// nn_fupsample2_concat / nn_upsample2_concat (out, in, T, F, C, steps, ignored,
// channel offset, out_off, in_off).
constexpr nn_layer Up(nn_kernel k, int16_t out, int16_t in, int32_t T, int32_t F, int32_t C, int32_t steps,
                      int32_t /*ignored*/, int32_t ch_off, int32_t out_off, int32_t in_off) {
    nn_layer l = Base(k, out, in, T, F, C, C, steps, out_off, in_off);
    l.param = ch_off;
    return l;
}
// nn_pwconv_linear (out, in, W, T, F, Cin, Cout, bias, steps, out_off, in_off).
constexpr nn_layer Pw(int16_t out, int16_t in, int32_t T, int32_t F, int32_t Cin, int32_t Cout, int32_t steps,
                      int32_t out_off, int32_t in_off) {
    return Base(nn_kernel::kPwconvLinear, out, in, T, F, Cin, Cout, steps, out_off, in_off);
}
// nn_ring_read (out flat, in, T, F, C, steps).
constexpr nn_layer Read(int16_t out, int16_t in, int32_t T, int32_t F, int32_t C, int32_t steps) {
    nn_layer l = Base(nn_kernel::kRingRead, out, in, T, F, C, C, 1, 0, 0);
    l.param = steps;
    return l;
}
// nn_conv2d_flat (out, in, K, frames 4, rows 1, bins 81, taps 4, 1) on one
// channel of R23: the row gathers the channel's [frame][bin] array into the
// scratch and writes plane `channel` of the planes region.
constexpr nn_layer Combine(int32_t channel, int16_t weights_of) {
    nn_layer l = Base(nn_kernel::kConv2dFlatPlane, Planes, R23, 4, 81, 2, 1, 1, 0, 0);
    l.param = channel;
    l.weights_of = weights_of;
    return l;
}

constexpr nn_kernel kPoolF = nn_kernel::kMaxpoolF2;
constexpr nn_kernel kPoolTF = nn_kernel::kMaxpoolTf2;
constexpr nn_kernel kUpF = nn_kernel::kFupsample2Concat;
constexpr nn_kernel kUpTF = nn_kernel::kUpsample2Concat;
constexpr nn_kernel kTanh = nn_kernel::kFconv3Tanh;
constexpr int16_t kIn = kNnInput;

constexpr nn_layer kLayers[] = {
    // 81 bins, 4 frames per call.
    Fr(R1, kIn, 522, 81, 2, 4, 4, 516, 518, 0),                    // 1
    Tr(R2, R1, 522, 81, 4, 1, 8, 4, 516, 516, 6),                 // 2: skip, ch 0-7
    Pool(kPoolF, R3, R2, 520, 81, 8, 4, 516, 516, 6),            // 3
    // 41 bins, 4 frames.
    Sh(R4, R3, 520, 41, 8, 4, 516, 516, 0, 2, 4),                // 4
    Gf(R3, R4, 520, 41, 8, 12, 2, 4, 516, 516, 0),               // 5
    Sh(R5, R3, 520, 41, 12, 4, 508, 516, 0, 3, 4),                // 6
    Gt(R6, R5, 520, 41, 12, 4, 12, 3, 4, 508, 508, 0),            // 7
    Sh(R4, R6, 512, 41, 12, 4, 508, 508, 0, 3, 4),               // 8
    Gf(R7, R4, 512, 41, 12, 12, 3, 4, 508, 508, 0),              // 9
    Sh(R8, R7, 512, 41, 12, 4, 492, 508, 0, 4, 3),                // 10
    Gt(R7, R8, 512, 41, 12, 8, 16, 4, 4, 492, 492, 18),           // 11: skip, ch 0-15
    Pool(kPoolTF, R3, R7, 496, 41, 16, 2, 246, 492, 18),         // 12
    // 21 bins, 2 frames.
    Sh(R4, R3, 248, 21, 16, 2, 246, 246, 0, 2, 8),               // 13
    Gf(R3, R4, 248, 21, 16, 16, 2, 2, 246, 246, 0),              // 14
    Sh(R9, R3, 248, 21, 16, 2, 238, 246, 0, 2, 8),                // 15
    Gt(R6, R9, 248, 21, 16, 4, 16, 2, 2, 238, 238, 0),            // 16
    Sh(R3, R6, 240, 21, 16, 2, 238, 238, 0, 2, 8),               // 17
    Gf(R4, R3, 240, 21, 16, 16, 2, 2, 238, 238, 0),              // 18
    Sh(R10, R4, 240, 21, 16, 2, 226, 238, 0, 4, 4),               // 19
    Gt(R4, R10, 240, 21, 16, 6, 32, 4, 2, 226, 226, 32),          // 20: skip, ch 0-31
    Pool(kPoolTF, R6, R4, 228, 21, 32, 1, 113, 226, 32),         // 21
    // 11 bins, 1 frame.
    Fr(R3, R6, 114, 11, 32, 32, 1, 113, 113, 0),                 // 22: end of the first half
    Sh(R11, R3, 114, 11, 32, 1, 105, 113, 0, 4, 8),               // 23
    Gt(R3, R11, 114, 11, 32, 4, 48, 4, 1, 105, 105, 0),           // 24
    Sh(R6, R3, 106, 11, 48, 1, 105, 105, 0, 4, 12),              // 25
    Gf(R3, R6, 106, 11, 48, 48, 4, 1, 105, 105, 0),              // 26
    Sh(R12, R3, 106, 11, 48, 1, 93, 105, 0, 4, 12),               // 27
    Gt(R3, R12, 106, 11, 48, 6, 48, 4, 1, 93, 93, 64),            // 28: skip, ch 0-47
    Pool(kPoolF, R6, R3, 94, 11, 48, 1, 93, 93, 64),             // 29
    // Bottleneck, 6 bins.
    Fr(R13, R6, 94, 6, 48, 48, 1, 85, 93, 0),                     // 30
    Tr(R6, R13, 94, 6, 48, 4, 48, 1, 85, 85, 0),                  // 31
    Fr(R14, R6, 86, 6, 48, 64, 1, 56, 85, 0),                     // 32
    Tr(R6, R14, 86, 6, 64, 14, 64, 1, 57, 56, 0),                 // 33
    // Decoder, 11 bins.
    Up(kUpF, R3, R6, 58, 6, 64, 1, 36, 48, 57, 57),              // 34: skip ch 48-111
    Sh(R15, R3, 58, 11, 112, 1, 28, 57, 0, 2, 56),                // 35
    Gt(R6, R15, 58, 11, 112, 14, 48, 2, 1, 29, 28, 0),            // 36
    Sh(R3, R6, 30, 11, 48, 1, 29, 29, 0, 2, 24),                 // 37
    Gf(R6, R3, 30, 11, 48, 32, 2, 1, 29, 29, 0),                 // 38
    Sh(R16, R6, 30, 11, 32, 1, 21, 29, 0, 2, 16),                 // 39
    Gt(R3, R16, 30, 11, 32, 4, 32, 2, 1, 21, 21, 0),              // 40
    Fr(R6, R3, 22, 11, 32, 32, 1, 21, 21, 0),                    // 41
    // 21 bins.
    Up(kUpTF, R4, R6, 22, 11, 32, 2, 184, 32, 42, 21),           // 42: skip ch 32-63
    Sh(R17, R4, 44, 21, 64, 2, 30, 42, 0, 4, 16),                 // 43
    Gt(R6, R17, 44, 21, 64, 6, 24, 4, 2, 30, 30, 0),              // 44
    Sh(R4, R6, 32, 21, 24, 2, 30, 30, 0, 2, 12),                 // 45
    Gf(R6, R4, 32, 21, 24, 18, 2, 2, 30, 30, 0),                 // 46
    Sh(R18, R6, 32, 21, 18, 2, 22, 30, 0, 2, 9),                  // 47
    Gt(R4, R18, 32, 21, 18, 4, 18, 2, 2, 22, 22, 0),              // 48
    Fr(R6, R4, 24, 21, 18, 18, 2, 22, 22, 0),                    // 49
    // 41 bins.
    Up(kUpTF, R7, R6, 24, 21, 18, 4, 448, 16, 44, 22),           // 50: skip ch 16-33
    Sh(R19, R7, 48, 41, 34, 4, 32, 44, 0, 2, 17),                 // 51
    Gt(R6, R19, 48, 41, 34, 6, 12, 2, 4, 32, 32, 0),              // 52
    Sh(R7, R6, 36, 41, 12, 4, 32, 32, 0, 3, 4),                  // 53
    Gf(R6, R7, 36, 41, 12, 6, 3, 4, 32, 32, 0),                  // 54
    Sh(R20, R6, 36, 41, 6, 4, 24, 32, 0, 3, 2),                   // 55
    Gt(R7, R20, 36, 41, 6, 4, 6, 3, 4, 24, 24, 0),                // 56
    Sh(R6, R7, 28, 41, 6, 4, 24, 24, 0, 2, 3),                   // 57
    Gf(R7, R6, 28, 41, 6, 6, 2, 4, 24, 24, 0),                   // 58
    // 81 bins.
    Up(kUpF, R2, R7, 28, 41, 6, 4, 492, 8, 24, 24),              // 59: skip ch 8-13
    Sh(R21, R2, 28, 81, 14, 4, 8, 24, 0, 2, 7),                   // 60
    Gt(R7, R21, 28, 81, 14, 8, 6, 2, 4, 8, 8, 0),                 // 61
    Sh(R2, R7, 12, 81, 6, 4, 8, 8, 0, 2, 3),                    // 62
    Gf(R22, R2, 12, 81, 6, 4, 2, 4, 0, 8, 0),                    // 63
    Tr(R7, R22, 12, 81, 4, 4, 4, 4, 0, 0, 0),                     // 64
    Fc(kTanh, R2, R7, 4, 81, 4, 4, 4, 0, 0, 0),                 // 65
    Pw(R7, R2, 4, 81, 4, 2, 4, 0, 0),                           // 66: the mask, 4 x 81 x 2
    // Output stage: the four mask frames combined per bin.
    Read(R23, R7, 4, 81, 2, 4),                                   // 67
    Combine(1, -1),                                                // 68: K, channel 1
    Combine(0, 67),                                                // 69: K again, channel 0
};
constexpr int32_t kLayerCount = sizeof kLayers / sizeof kLayers[0];
static_assert(kLayerCount == 69, "69 calls");
constexpr int32_t kSplit = 22;

// One gain frame: bin b's real part from channel 0's plane, its imaginary
// part from channel 1's. Both forms: plain moves.
void Tail(float* out, float* state, const nn_net&, const int32_t* offsets) {
    const float* planes = state + offsets[Planes];
    for (int32_t b = 0; b < kNnSpec160Bins; ++b) {
        out[2 * b] = planes[b];
        out[2 * b + 1] = planes[kNnSpec160Bins + b];
    }
}

// The documented construction (untrained): a delay line, exact through the
// last layers. Layers 1-63 have zero weights and biases, so every ReLU
// output is 0. Layer 64 (time convolution) writes its bias 10 in channel 0
// at every bin. Layer 65 (tanh frequency convolution; bins outside the band
// read as 0) takes channel 0 with taps (1, -1, 0) into channel 0 and
// (0, -1, 1) into channel 1: every inner bin sums to 0, bin 0 gives -10 in
// channel 0 and bin 80 gives -10 in channel 1, so after tanh the edges hold
// -1 and all else 0. The linear layer 66 writes 1 + 0.5 (ch0 + ch1) as the
// real mask and 0 as the imaginary one: 1, and 0.5 at the two edge bins
// (the filter synthesis doubles them). K is (0, 0, 0, 1) per bin: the gain
// frame is the newest mask frame. The process step then returns the input
// at the model's delay times the synthesis window's centre tap.
void Construct(const nn_net&, const nn_plan& plan, float* table) {
    const nn_layer_blocks& l64 = plan.layer_blocks[63];
    table[l64.b + 0] = 10.0f;
    const nn_layer_blocks& l65 = plan.layer_blocks[64];
    auto w65 = [&](int32_t o, int32_t k, int32_t c) -> float& { return table[l65.w + (o * 3 + k) * 4 + c]; };
    w65(0, 0, 0) = 1.0f;
    w65(0, 1, 0) = -1.0f;
    w65(1, 1, 0) = -1.0f;
    w65(1, 2, 0) = 1.0f;
    const nn_layer_blocks& l66 = plan.layer_blocks[65];
    table[l66.b + 0] = 1.0f;
    table[l66.w + 0] = 0.5f;
    table[l66.w + 1] = 0.5f;
    const nn_layer_blocks& k = plan.layer_blocks[67];
    for (int32_t b = 0; b < kNnSpec160Bins; ++b) table[k.w + 4 * b + 3] = 1.0f;
}

const nn_net kNet = {
    "se50hf",
    kRegions,
    kRegionCount,
    kLayers,
    kLayerCount,
    kSplit,
    4,
    kNnSpec160Frame,
    Scratch,
    nn_block_order::kWeightsFirst,
    {Tail, Tail},
    Construct,
    qix_se50hf_descriptor,
};

nn_network g_network{&kNet, kSe50hfTrainedIsDefault ? qix_se50hf_trained_table : nullptr};

// The frame steps are the 200-size denoiser's, with the long filter: one
// gain frame (spec_buf frame 0) made into one filter per model frame,
// cross-faded over all 320 samples.
const nn_spec160_ops kPortable = {se_stft_analyze_160_x4, se_stft_filter_160_long, nn_frame_frozen_filter, 0};
const nn_spec160_ops kAvx2 = {se_stft_analyze_160_x4_avx2, se_stft_filter_160_long_avx2, nn_frame_frozen_filter_avx2,
                              0};

}  // namespace

int32_t se50hf_forward(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only) {
    return nn_forward(g_network, kNnFormPortable, out, in, state, first_half_only, second_half_only);
}

int32_t se50hf_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                            int32_t second_half_only) {
    return nn_forward(g_network, kNnFormAvx2, out, in, state, first_half_only, second_half_only);
}

void se50hf_process(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec160_step(model, in, out, mode, kPortable, false);
}

void se50hf_process_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec160_step(model, in, out, mode, kAvx2, false);
}

void se50hf_passthrough(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec160_step(model, in, out, mode, kPortable, true);
}

void se50hf_passthrough_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_spec160_step(model, in, out, mode, kAvx2, true);
}

const nn_frame_config& se50hf_config() {
    static const nn_frame_config cfg = {
        kNet.descriptor,
        sizeof(nn_spec160_model),
        kSe50hfDefaultDelay,
        kSe50hfLongDelay,
        kSe50hfMaxDelay,
        kNnSpec160Lead,
        kStateSize,
        se50hf_destroy,
        se50hf_bind,
        {{se50hf_forward, se50hf_process, se50hf_passthrough},
         {se50hf_forward_avx2, se50hf_process_avx2, se50hf_passthrough_avx2}},
    };
    return cfg;
}

nn_model* se50hf_create(uint32_t flags, int32_t delay) {
    return nn_frame_create_net(se50hf_config(), g_network, flags, delay);
}

void se50hf_bind(nn_model* model, uint32_t flags, int32_t) { nn_frame_bind(model, flags, se50hf_config()); }

void se50hf_destroy(nn_model* model) { nn_frame_destroy(model); }

int32_t se50hf_state_size() { return kStateSize; }

nn_network& se50hf_network() { return g_network; }

const float* se50hf_trained_weights() { return qix_se50hf_trained_table; }
