// The 200-size denoiser's constants, state layout, layer table, output tail
// and weight construction.
#include "speechsdk/models/se200/se200.h"

#include "speechsdk/models/se200/se200_tables.h"

#include "speechsdk/models/frame/nn_unet_rows.h"

// The descriptor, also the slot after the embedded trained table
// (se200_table.S points at it).
extern "C" const char qix_se200_descriptor[] = NN_DESCRIPTOR("qix_se200.nnw", "SE-CSE-FM200-v1d4d24", 10);
// se200_table.S: the trained table, QIX_SE200_TABLE_FLOATS floats, then the slot.
extern "C" const float qix_se200_trained_table[];

// The trained table passed the acceptance rule on held-out speakers (it
// improves on the construction at every SNR and attenuates clean speech by
// less than 1 dB; figures in README.md), so it is the default.
const bool kSe200TrainedIsDefault = true;

namespace {

// State regions, in state order. Rings (frames > frames written per call)
// keep history from call to call. blk_a and blk_b are shared blocks: the
// short-lived outputs of the pooling, decoder and time-convolution layers
// take them in turn, each with its own shape, and are read by the next
// layer. The scratch region takes what the state size leaves: at least the
// 2,952 floats of the widest time convolution's and decoder's working rows.
enum Region : int16_t {
    R1, R2, BlkA, R4, BlkB, R6, R7, R9, R11, R12, R14, R16, R17, R19, R21, R22, R24, R26, R28, R30, R32, R34,
    R36, R39, Flat, Smooth, Scratch, kRegionCount
};

constexpr nn_region kRegions[] = {
    {"R1", 6, 81 * 6},         {"R2", 14, 81 * 12},  {"blk_a", 4, 41 * 24, true}, {"R4", 8, 41 * 12},
    {"blk_b", 4, 41 * 12, true}, {"R6", 14, 41 * 12},  {"R7", 14, 41 * 24},  {"R9", 6, 21 * 24},
    {"R11", 12, 21 * 36},      {"R12", 12, 21 * 36}, {"R14", 5, 11 * 36},  {"R16", 11, 11 * 64},
    {"R17", 15, 11 * 64},      {"R19", 5, 6 * 64},   {"R21", 15, 6 * 96},  {"R22", 15, 6 * 96},
    {"R24", 5, 11 * 36},       {"R26", 6, 11 * 36},  {"R28", 6, 21 * 24},  {"R30", 7, 21 * 24},
    {"R32", 8, 41 * 12},       {"R34", 14, 41 * 12}, {"R36", 8, 81 * 6},   {"R39", 8, 81 * 2},
    {"flat", 1, 81 * 8 * 2},   {"smooth", 1, 2 * 5 * 81},
    {"scratch", 1, 3792},
};
static_assert(sizeof kRegions / sizeof kRegions[0] == kRegionCount, "one region per name");

constexpr int32_t kStateSize = 562912;
static_assert(nn_unet::StateFloats(kRegions, kRegionCount) * 4 == kStateSize, "the regions fill the state");

using nn_unet::Pool;
using nn_unet::Row;
using nn_unet::TimeRow;
using nn_unet::Up;

constexpr nn_kernel kFr = nn_kernel::kFconv3Relu;
constexpr nn_kernel kTr = nn_kernel::kTconv3Relu;
constexpr nn_kernel kPoolF = nn_kernel::kMaxpoolF2;
constexpr nn_kernel kPoolTF = nn_kernel::kMaxpoolTf2;

constexpr nn_layer kLayers[] = {
    Row(kFr, kNnInput, R1, 81, 2, 6, 308, 4, 302, 304),                              // 1
    TimeRow(kTr, R1, R2, 81, 6, 12, 308, 4, 292, 302, 1),                            // 2
    Pool(kPoolF, R2, BlkA, 81, 12, 306, 4, 302, 292),                                // 3
    Row(kFr, BlkA, R4, 41, 12, 12, 306, 4, 298, 302),                                // 4
    TimeRow(kTr, R4, BlkB, 41, 12, 12, 306, 4, 298, 298, 2),                         // 5
    Row(kFr, BlkB, R6, 41, 12, 12, 302, 4, 288, 298),                                // 6
    TimeRow(kTr, R6, R7, 41, 12, 24, 302, 4, 278, 288, 5),                           // 7
    Pool(kPoolTF, R7, BlkA, 41, 24, 292, 2, 144, 278),                               // 8
    Row(kFr, BlkA, R9, 21, 24, 24, 146, 2, 140, 144),                                // 9
    TimeRow(kTr, R9, BlkB, 21, 24, 24, 146, 2, 140, 140, 2),                         // 10
    Row(kFr, BlkB, R11, 21, 24, 36, 142, 2, 130, 140),                               // 11
    TimeRow(kTr, R11, R12, 21, 36, 36, 142, 2, 120, 130, 5),                         // 12
    Pool(kPoolTF, R12, BlkA, 21, 36, 132, 1, 65, 120),                               // 13
    Row(kFr, BlkA, R14, 11, 36, 36, 66, 1, 61, 65),                                  // 14
    TimeRow(kTr, R14, BlkB, 11, 36, 36, 66, 1, 61, 61, 2),                           // 15
    Row(kFr, BlkB, R16, 11, 36, 64, 62, 1, 51, 61),                                  // 16
    TimeRow(kTr, R16, R17, 11, 64, 64, 62, 1, 37, 51, 5),                            // 17
    Pool(kPoolF, R17, BlkA, 11, 64, 52, 1, 51, 37),                                  // 18
    Row(kFr, BlkA, R19, 6, 64, 64, 52, 1, 47, 51),                                   // 19: end of the first half
    TimeRow(kTr, R19, BlkB, 6, 64, 64, 52, 1, 47, 47, 2),                            // 20
    Row(kFr, BlkB, R21, 6, 64, 96, 48, 1, 33, 47),                                   // 21
    TimeRow(kTr, R21, R22, 6, 96, 96, 48, 1, 19, 33, 7),                             // 22
    Up(nn_kernel::kUnetUpF, R17, R22, BlkA, 6, 64, 96, 48, 34, 1, 19, 19, 19, 7),    // 23
    Row(kFr, BlkA, R24, 11, 48, 36, 20, 1, 15, 19),                                  // 24
    TimeRow(kTr, R24, BlkB, 11, 36, 36, 20, 1, 15, 15, 2),                           // 25
    Row(kFr, BlkB, R26, 11, 36, 36, 16, 1, 10, 15),                                  // 26
    Up(nn_kernel::kUnetUpTf, R12, R26, BlkA, 11, 36, 36, 36, 16, 2, 20, 20, 10, 5),  // 27
    Row(kFr, BlkA, R28, 21, 36, 24, 22, 2, 16, 20),                                  // 28
    TimeRow(kTr, R28, BlkB, 21, 24, 24, 22, 2, 16, 16, 2),                           // 29
    Row(kFr, BlkB, R30, 21, 24, 24, 18, 2, 11, 16),                                  // 30
    Up(nn_kernel::kUnetUpTf, R7, R30, BlkA, 21, 24, 24, 24, 18, 4, 22, 22, 11, 5),   // 31
    Row(kFr, BlkA, R32, 41, 24, 12, 26, 4, 18, 22),                                  // 32
    TimeRow(kTr, R32, BlkB, 41, 12, 12, 26, 4, 18, 18, 2),                           // 33
    Row(kFr, BlkB, R34, 41, 12, 12, 22, 4, 8, 18),                                   // 34
    Up(nn_kernel::kUnetUpF, R2, R34, BlkA, 41, 12, 12, 12, 22, 4, 8, 8, 8, 5),       // 35
    Row(kFr, BlkA, R36, 81, 12, 6, 12, 4, 4, 8),                                     // 36
    TimeRow(kTr, R36, BlkB, 81, 6, 6, 12, 4, 4, 4, 2),                               // 37
    Row(nn_kernel::kFconv3Tanh, BlkB, BlkA, 81, 6, 6, 8, 4, 4, 4),                   // 38
    Row(nn_kernel::kPwconvLinear, BlkA, R39, 81, 6, 2, 8, 4, 0, 4),                  // 39
    nn_unet::RingRead(R39, Flat, 81, 8, 4),                                          // 40
    nn_unet::Smoothing(Flat, Smooth, 81, 8, 1, -1),                                  // 41: the smoothing kernel block
    nn_unet::Smoothing(Flat, Smooth, 81, 8, 0, 40),                                  // 42: the same block
};
constexpr int32_t kLayerCount = sizeof kLayers / sizeof kLayers[0];
constexpr int32_t kSplit = 19;

// The documented construction (untrained): a delay line. Every layer up to
// 36 has zero weights and bias, so its ReLU output is 0. Layer 37 (time
// convolution) writes its bias 10 in channel 0 at every bin. Layer 38 (tanh
// frequency convolution, bins outside the band read as 0) takes channel 0
// with taps (1, -1, 0) into channel 0 and (0, -1, 1) into channel 1: every
// inner bin sums to 0, bin 0 gives -10 in channel 0 and bin 80 gives -10 in
// channel 1, so after tanh the edges hold -1 and all else 0. The linear head
// writes 1 + 0.5 (ch0 + ch1) as the real gain and 0 as the imaginary one:
// 1, and 0.5 at the two edge bins (the filter synthesis doubles them). The
// smoothing taps are (0, 0, 0, 1): each output frame is its newest frame.
// The process step then returns the input at the model's delay times the
// synthesis window's centre tap.
void Construct(const nn_net&, const nn_plan& plan, float* table) {
    const nn_layer_blocks& l37 = plan.layer_blocks[36];
    table[l37.b + 0] = 10.0f;
    const nn_layer_blocks& l38 = plan.layer_blocks[37];
    auto w38 = [&](int32_t o, int32_t k, int32_t c) -> float& { return table[l38.w + (o * 3 + k) * 6 + c]; };
    w38(0, 0, 0) = 1.0f;
    w38(0, 1, 0) = -1.0f;
    w38(1, 1, 0) = -1.0f;
    w38(1, 2, 0) = 1.0f;
    const nn_layer_blocks& l39 = plan.layer_blocks[38];
    table[l39.b + 0] = 1.0f;
    table[l39.w + 0] = 0.5f;
    table[l39.w + 1] = 0.5f;
    const nn_layer_blocks& l41 = plan.layer_blocks[40];
    for (int32_t b = 0; b < 81; ++b) table[l41.w + 4 * b + 3] = 1.0f;
}

const nn_net kNet = {
    "se200",
    kRegions,
    kRegionCount,
    kLayers,
    kLayerCount,
    kSplit,
    4,
    kNnSpec160Frame,
    Scratch,
    nn_block_order::kBiasFirst,
    {nn_unet::TailSmoothedGains, nn_unet::TailSmoothedGains},
    Construct,
    qix_se200_descriptor,
};

nn_network g_network{&kNet, kSe200TrainedIsDefault ? qix_se200_trained_table : nullptr};

}  // namespace

int32_t se200_forward(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only) {
    return nn_forward(g_network, kNnFormPortable, out, in, state, first_half_only, second_half_only);
}

int32_t se200_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                           int32_t second_half_only) {
    return nn_forward(g_network, kNnFormAvx2, out, in, state, first_half_only, second_half_only);
}

const nn_frame_config& se200_config() {
    static const nn_frame_config cfg = {
        kNet.descriptor,
        sizeof(nn_spec160_model),
        kSe200DefaultDelay,
        kSe200LongDelay,
        kSe200MaxDelay,
        kNnSpec160Lead,
        kStateSize,
        se200_destroy,
        se200_bind,
        {{se200_forward, nn_spec160_process, nn_spec160_passthrough},
         {se200_forward_avx2, nn_spec160_process_avx2, nn_spec160_passthrough_avx2}},
    };
    return cfg;
}

nn_model* se200_create(uint32_t flags, int32_t delay) {
    return nn_frame_create_net(se200_config(), g_network, flags, delay);
}

void se200_bind(nn_model* model, uint32_t flags, int32_t) { nn_frame_bind(model, flags, se200_config()); }

void se200_destroy(nn_model* model) { nn_frame_destroy(model); }

int32_t se200_state_size() { return kStateSize; }

nn_network& se200_network() { return g_network; }
const float* se200_trained_weights() { return qix_se200_trained_table; }
