// The 1300-size denoiser's constants, state layout, layer table, output tail
// and weight construction.
#include "speechsdk/models/se1300/se1300.h"

#include "speechsdk/models/frame/nn_unet_rows.h"

namespace {

// State regions, in state order. Rings (more frames than their writer
// writes per call) keep history from call to call. scratch_a and scratch_b
// are shared blocks: every layer that feeds only the next one writes one of
// them with its own shape, and the next layer reads it. The working rows of
// the time convolutions and decoder blocks take `kscratch`: at least 81 bins
// x 3 taps x 48 channels (the skip rows of the 41 -> 81 decoder), and what
// the state size leaves.
enum Region : int16_t {
    E161F, E161T, ScratchA, E81F1, ScratchB, E81F2, E81T, E41F1, E41F2, E41T, E21F1, E21F2, E21T, E11F1, E11F2,
    E11T, D21F1, D21F2, D41F1, D41F2, D81F1, D81F2, D161F1, MaskRing, MaskFlat, Smooth, Scratch, kRegionCount
};

constexpr nn_region kRegions[] = {
    {"e161_f", 6, 161 * 12},  {"e161_t", 14, 161 * 24}, {"scratch_a", 4, 81 * 24, true}, {"e81_f1", 8, 81 * 24},
    {"scratch_b", 4, 81 * 24, true}, {"e81_f2", 14, 81 * 24},  {"e81_t", 14, 81 * 48},    {"e41_f1", 6, 41 * 48},
    {"e41_f2", 12, 41 * 48},  {"e41_t", 12, 41 * 72},   {"e21_f1", 5, 21 * 72},    {"e21_f2", 11, 21 * 96},
    {"e21_t", 15, 21 * 96},   {"e11_f1", 5, 11 * 120},  {"e11_f2", 15, 11 * 240},  {"e11_t", 15, 11 * 240},
    {"d21_f1", 5, 21 * 72},   {"d21_f2", 6, 21 * 72},   {"d41_f1", 6, 41 * 24},    {"d41_f2", 7, 41 * 24},
    {"d81_f1", 8, 81 * 12},   {"d81_f2", 14, 81 * 12},  {"d161_f1", 8, 161 * 6},   {"mask_ring", 8, 161 * 2},
    {"mask_flat", 1, 161 * 8 * 2}, {"smooth", 1, 2 * 5 * 161},
    {"kscratch", 1, 13304},
};
static_assert(sizeof kRegions / sizeof kRegions[0] == kRegionCount, "one region per name");

constexpr int32_t kStateSize = 1895552;
static_assert(nn_unet::StateFloats(kRegions, kRegionCount) * 4 == kStateSize, "the regions fill the state");

using nn_unet::Pool;
using nn_unet::Row;
using nn_unet::TimeRow;
using nn_unet::Up;

constexpr nn_kernel kFr = nn_kernel::kFconv5Relu;
constexpr nn_kernel kTr = nn_kernel::kTconv3Relu;
constexpr nn_kernel kPoolF = nn_kernel::kMaxpoolF2;
constexpr nn_kernel kPoolTF = nn_kernel::kMaxpoolTf2;
constexpr nn_kernel kUpF = nn_kernel::kUnetUpF;
constexpr nn_kernel kUpTF = nn_kernel::kUnetUpTf;

constexpr nn_layer kLayers[] = {
    Row(kFr, kNnInput, E161F, 161, 2, 12, 308, 4, 302, 304),                   // 1
    TimeRow(kTr, E161F, E161T, 161, 12, 24, 308, 4, 292, 302, 1),              // 2
    Pool(kPoolF, E161T, ScratchA, 161, 24, 306, 4, 302, 292),                  // 3
    Row(kFr, ScratchA, E81F1, 81, 24, 24, 306, 4, 298, 302),                   // 4
    TimeRow(kTr, E81F1, ScratchB, 81, 24, 24, 306, 4, 298, 298, 2),            // 5
    Row(kFr, ScratchB, E81F2, 81, 24, 24, 302, 4, 288, 298),                   // 6
    TimeRow(kTr, E81F2, E81T, 81, 24, 48, 302, 4, 278, 288, 5),                // 7
    Pool(kPoolTF, E81T, ScratchA, 81, 48, 292, 2, 144, 278),                   // 8
    Row(kFr, ScratchA, E41F1, 41, 48, 48, 146, 2, 140, 144),                   // 9
    TimeRow(kTr, E41F1, ScratchB, 41, 48, 48, 146, 2, 140, 140, 2),            // 10
    Row(kFr, ScratchB, E41F2, 41, 48, 48, 142, 2, 130, 140),                   // 11
    TimeRow(kTr, E41F2, E41T, 41, 48, 72, 142, 2, 120, 130, 5),                // 12
    Pool(kPoolTF, E41T, ScratchA, 41, 72, 132, 1, 65, 120),                    // 13
    Row(kFr, ScratchA, E21F1, 21, 72, 72, 66, 1, 61, 65),                      // 14
    TimeRow(kTr, E21F1, ScratchB, 21, 72, 72, 66, 1, 61, 61, 2),               // 15
    Row(kFr, ScratchB, E21F2, 21, 72, 96, 62, 1, 51, 61),                      // 16
    TimeRow(kTr, E21F2, E21T, 21, 96, 96, 62, 1, 37, 51, 5),                   // 17: end of the first half
    Pool(kPoolF, E21T, ScratchA, 21, 96, 52, 1, 51, 37),                       // 18
    Row(kFr, ScratchA, E11F1, 11, 96, 120, 52, 1, 47, 51),                     // 19
    TimeRow(kTr, E11F1, ScratchB, 11, 120, 168, 52, 1, 47, 47, 2),             // 20
    Row(kFr, ScratchB, E11F2, 11, 168, 240, 48, 1, 33, 47),                    // 21
    TimeRow(kTr, E11F2, E11T, 11, 240, 240, 48, 1, 19, 33, 7),                 // 22
    Up(kUpF, E21T, E11T, ScratchA, 11, 96, 240, 144, 34, 1, 19, 19, 19, 7),    // 23
    Row(kFr, ScratchA, D21F1, 21, 144, 72, 20, 1, 15, 19),                     // 24
    TimeRow(kTr, D21F1, ScratchB, 21, 72, 72, 20, 1, 15, 15, 2),               // 25
    Row(kFr, ScratchB, D21F2, 21, 72, 72, 16, 1, 10, 15),                      // 26
    Up(kUpTF, E41T, D21F2, ScratchA, 21, 72, 72, 48, 16, 2, 20, 20, 10, 5),    // 27
    Row(kFr, ScratchA, D41F1, 41, 48, 24, 22, 2, 16, 20),                      // 28
    TimeRow(kTr, D41F1, ScratchB, 41, 24, 24, 22, 2, 16, 16, 2),               // 29
    Row(kFr, ScratchB, D41F2, 41, 24, 24, 18, 2, 11, 16),                      // 30
    Up(kUpTF, E81T, D41F2, ScratchA, 41, 48, 24, 24, 18, 4, 22, 22, 11, 5),    // 31
    Row(kFr, ScratchA, D81F1, 81, 24, 12, 26, 4, 18, 22),                      // 32
    TimeRow(kTr, D81F1, ScratchB, 81, 12, 12, 26, 4, 18, 18, 2),               // 33
    Row(kFr, ScratchB, D81F2, 81, 12, 12, 22, 4, 8, 18),                       // 34
    Up(kUpF, E161T, D81F2, ScratchA, 81, 24, 12, 12, 22, 4, 8, 8, 8, 5),       // 35
    Row(kFr, ScratchA, D161F1, 161, 12, 6, 12, 4, 4, 8),                       // 36
    TimeRow(kTr, D161F1, ScratchB, 161, 6, 6, 12, 4, 4, 4, 2),                 // 37
    Row(nn_kernel::kFconv5Tanh, ScratchB, ScratchA, 161, 6, 6, 8, 4, 4, 4),    // 38
    Row(nn_kernel::kPwconvLinear, ScratchA, MaskRing, 161, 6, 2, 8, 4, 0, 4),  // 39
    nn_unet::RingRead(MaskRing, MaskFlat, 161, 8, 4),                          // 40
    nn_unet::Smoothing(MaskFlat, Smooth, 161, 8, 1, -1),                       // 41: the smoothing taps' block
    nn_unet::Smoothing(MaskFlat, Smooth, 161, 8, 0, 40),                       // 42: the same block
};
constexpr int32_t kLayerCount = sizeof kLayers / sizeof kLayers[0];
constexpr int32_t kSplit = 17;

// The documented construction (untrained): a delay line. Every layer up to
// 36 has zero weights and bias, so its ReLU output is 0. Layer 37 (time
// convolution) writes its bias 10 in channel 0 at every bin. Layer 38 (tanh
// 5-tap frequency convolution, bins outside the band read as 0) takes
// channel 0 with taps (0, 1, -1, 0, 0) into channel 0 and (0, 0, -1, 1, 0)
// into channel 1: every inner bin sums to 0, bin 0 gives -10 in channel 0
// and bin 160 gives -10 in channel 1, so after tanh the edges hold -1 and
// all else 0. The linear head writes 1 + 0.5 (ch0 + ch1) as the real gain
// and 0 as the imaginary one: 1, and 0.5 at the two edge bins (the filter
// synthesis doubles them). The 161 x 4 smoothing taps are (0, 0, 0, 1) in
// every bin: each gain frame is its newest mask frame. The process step then
// returns the input at the model's delay times the synthesis window's
// centre tap (the Hann window at tap 160).
void Construct(const nn_net&, const nn_plan& plan, float* table) {
    const nn_layer_blocks& l37 = plan.layer_blocks[36];
    table[l37.b + 0] = 10.0f;
    const nn_layer_blocks& l38 = plan.layer_blocks[37];
    auto w38 = [&](int32_t o, int32_t k, int32_t c) -> float& { return table[l38.w + (o * 5 + k) * 6 + c]; };
    w38(0, 1, 0) = 1.0f;
    w38(0, 2, 0) = -1.0f;
    w38(1, 2, 0) = -1.0f;
    w38(1, 3, 0) = 1.0f;
    const nn_layer_blocks& l39 = plan.layer_blocks[38];
    table[l39.b + 0] = 1.0f;
    table[l39.w + 0] = 0.5f;
    table[l39.w + 1] = 0.5f;
    const nn_layer_blocks& l41 = plan.layer_blocks[40];
    for (int32_t b = 0; b < kNnSpec320Bins; ++b) table[l41.w + 4 * b + 3] = 1.0f;
}

const nn_net kNet = {
    "se1300",
    kRegions,
    kRegionCount,
    kLayers,
    kLayerCount,
    kSplit,
    4,
    kNnSpec320Frame,
    Scratch,
    nn_block_order::kBiasFirst,
    {nn_unet::TailSmoothedGains, nn_unet::TailSmoothedGains},
    Construct,
    NN_DESCRIPTOR("qix_se1300.nnw", "SE-CSE-FM1300-v1d4d24", 10),
};

nn_network g_network{&kNet, nullptr};

}  // namespace

int32_t se1300_forward(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only) {
    return nn_forward(g_network, kNnFormPortable, out, in, state, first_half_only, second_half_only);
}

int32_t se1300_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                            int32_t second_half_only) {
    return nn_forward(g_network, kNnFormAvx2, out, in, state, first_half_only, second_half_only);
}

const nn_frame_config& se1300_config() {
    static const nn_frame_config cfg = {
        kNet.descriptor,
        sizeof(nn_spec320_model),
        kSe1300Delay,
        kSe1300Delay,
        kSe1300Delay,
        kNnSpec320Lead,
        kStateSize,
        se1300_destroy,
        se1300_bind,
        {{se1300_forward, nn_spec320_process, nn_spec320_passthrough},
         {se1300_forward_avx2, nn_spec320_process_avx2, nn_spec320_passthrough_avx2}},
        kNnSpec320History,
    };
    return cfg;
}

nn_model* se1300_create(uint32_t flags, int32_t delay) {
    return nn_frame_create_net(se1300_config(), g_network, flags, delay);
}

void se1300_bind(nn_model* model, uint32_t flags, int32_t) { nn_frame_bind(model, flags, se1300_config()); }

void se1300_destroy(nn_model* model) { nn_frame_destroy(model); }

int32_t se1300_state_size() { return kStateSize; }

nn_network& se1300_network() { return g_network; }
