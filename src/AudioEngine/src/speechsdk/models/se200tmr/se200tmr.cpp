// The 200-size waveform denoiser's constants, state layout, layer table and
// weight construction.
#include "speechsdk/models/se200tmr/se200tmr.h"

#include "speechsdk/models/se200tmr/tmr_net.h"

namespace {

using namespace tmr;

constexpr nn_region kRegions[] = {
    {"blk_a", 4, 41 * 12, true}, {"blk_b", 4, 81 * 12, true}, {"R3", 6, 81 * 6}, {"R4", 14, 81 * 12},
    {"blk_c", 4, 41 * 24, true}, {"R6", 8, 41 * 12}, {"R8", 14, 41 * 12}, {"R9", 14, 41 * 24}, {"R11", 6, 21 * 24},
    {"R13", 12, 21 * 36}, {"R14", 12, 21 * 36}, {"R16", 5, 11 * 36}, {"R18", 11, 11 * 64}, {"R19", 15, 11 * 64},
    {"R21", 5, 6 * 64}, {"R23", 15, 6 * 96}, {"R24", 15, 6 * 96}, {"R26", 5, 11 * 36}, {"R28", 6, 11 * 36},
    {"R30", 6, 21 * 24}, {"R32", 7, 21 * 24}, {"R34", 8, 41 * 12}, {"R36", 14, 41 * 12}, {"R38", 8, 81 * 6},
    {"feat", 4, 324}, {"R46", 10, 64}, {"R49", 14, 64}, {"R52", 10, 64}, {"R57", 42, 16}, {"R60", 48, 16},
    {"R63", 42, 16}, {"R68", 324, 8}, {"R71", 330, 8}, {"R74", 324, 8}, {"R77", 330, 8}, {"R78", 320, 1},
    // Working rows of the time convolutions and decoder blocks, and what
    // the state size leaves.
    {"scratch", 1, 2952},
};
static_assert(sizeof kRegions / sizeof kRegions[0] == kRegionCount, "one region per name");

constexpr int32_t kStateSize = 627264;
static_assert(StateFloats(kRegions) * 4 == kStateSize, "the regions fill the state");

constexpr nn_kernel kF3 = nn_kernel::kFconv3Relu;
constexpr nn_kernel kDw3 = nn_kernel::kTconv3Dw, kFull3 = nn_kernel::kTconv3;

constexpr nn_layer kLayers[] = {
    Filterbank(BlkA, 324, 25040, 160, 80, 4, 308),                                   // 1
    Shuffle(BlkA, Feat, 324, 312, 4, 308, 4),                                        // 2
    Fc(kF3, Feat, R3, 81, 4, 6, 312, 4, 306, 308),                                   // 3
    Tr(R3, R4, 81, 6, 12, 312, 4, 296, 306, 1),                                      // 4
    Pool(kPoolF, R4, BlkA, 81, 12, 310, 4, 306, 296),                                // 5
    Fc(kF3, BlkA, R6, 41, 12, 12, 310, 4, 302, 306),                                 // 6
    Tr(R6, BlkA, 41, 12, 12, 310, 4, 302, 302, 2),                                   // 7
    Fc(kF3, BlkA, R8, 41, 12, 12, 306, 4, 292, 302),                                 // 8
    Tr(R8, R9, 41, 12, 24, 306, 4, 282, 292, 5),                                     // 9
    Pool(kPoolTF, R9, BlkA, 41, 24, 296, 2, 146, 282),                               // 10
    Fc(kF3, BlkA, R11, 21, 24, 24, 148, 2, 142, 146),                                // 11
    Tr(R11, BlkA, 21, 24, 24, 148, 2, 142, 142, 2),                                  // 12
    Fc(kF3, BlkA, R13, 21, 24, 36, 144, 2, 132, 142),                                // 13
    Tr(R13, R14, 21, 36, 36, 144, 2, 122, 132, 5),                                   // 14
    Pool(kPoolTF, R14, BlkA, 21, 36, 134, 1, 66, 122),                               // 15
    Fc(kF3, BlkA, R16, 11, 36, 36, 67, 1, 62, 66),                                   // 16
    Tr(R16, BlkA, 11, 36, 36, 67, 1, 62, 62, 2),                                     // 17
    Fc(kF3, BlkA, R18, 11, 36, 64, 63, 1, 52, 62),                                   // 18
    Tr(R18, R19, 11, 64, 64, 63, 1, 38, 52, 5),                                      // 19
    Pool(kPoolF, R19, BlkA, 11, 64, 53, 1, 52, 38),                                  // 20
    Fc(kF3, BlkA, R21, 6, 64, 64, 53, 1, 48, 52),                                    // 21
    Tr(R21, BlkA, 6, 64, 64, 53, 1, 48, 48, 2),                                      // 22
    Fc(kF3, BlkA, R23, 6, 64, 96, 49, 1, 34, 48),                                    // 23: end of the first half
    Tr(R23, R24, 6, 96, 96, 49, 1, 20, 34, 7),                                       // 24
    Up(nn_kernel::kUnetUpF, R19, R24, BlkA, 6, 64, 96, 48, 35, 1, 20, 20, 20, 7),    // 25
    Fc(kF3, BlkA, R26, 11, 48, 36, 21, 1, 16, 20),                                   // 26
    Tr(R26, BlkA, 11, 36, 36, 21, 1, 16, 16, 2),                                     // 27
    Fc(kF3, BlkA, R28, 11, 36, 36, 17, 1, 11, 16),                                   // 28
    Up(nn_kernel::kUnetUpTf, R14, R28, BlkA, 11, 36, 36, 36, 17, 2, 22, 22, 11, 5),  // 29
    Fc(kF3, BlkA, R30, 21, 36, 24, 24, 2, 18, 22),                                   // 30
    Tr(R30, BlkA, 21, 24, 24, 24, 2, 18, 18, 2),                                     // 31
    Fc(kF3, BlkA, R32, 21, 24, 24, 20, 2, 13, 18),                                   // 32
    Up(nn_kernel::kUnetUpTf, R9, R32, BlkC, 21, 24, 24, 24, 20, 4, 26, 26, 13, 5),   // 33
    Fc(kF3, BlkC, R34, 41, 24, 12, 30, 4, 22, 26),                                   // 34
    Tr(R34, BlkA, 41, 12, 12, 30, 4, 22, 22, 2),                                     // 35
    Fc(kF3, BlkA, R36, 41, 12, 12, 26, 4, 12, 22),                                   // 36
    Up(nn_kernel::kUnetUpF, R4, R36, BlkB, 41, 12, 12, 12, 26, 4, 12, 12, 12, 5),    // 37
    Fc(kF3, BlkB, R38, 81, 12, 6, 16, 4, 8, 12),                                     // 38
    Tr(R38, BlkA, 81, 6, 6, 16, 4, 8, 8, 2),                                         // 39
    Fc(kF3, BlkA, BlkB, 81, 6, 6, 12, 4, 8, 8),                                      // 40: ReLU
    Fc(nn_kernel::kPwconvLinear, BlkB, BlkA, 81, 6, 4, 12, 4, 8, 8),                 // 41
    Map(nn_kernel::kSigmoid, BlkA, BlkB, 81, 4, 12, 4, 8, 8),                        // 42: the mask
    Pair(nn_kernel::kMul, Feat, BlkB, BlkA, 81, 4, 12, 4, 8, 8),                     // 43
    Map(nn_kernel::kTranspose, BlkA, BlkB, 81, 4, 12, 4, 8, 8),                      // 44: filterbank order
    Upsample(BlkB, BlkA, 324, 64, 12, 8, 16, 8, 2),                                  // 45
    Clip(BlkA, R46, 64, 24, 8, 14, 16),                                              // 46
    Tc(kDw3, R46, BlkA, 64, 24, 1, 8, 14, 14),                                       // 47
    Tc(kFull3, R46, BlkB, 64, 24, 1, 8, 14, 14),                                     // 48
    Pair(kAdd, BlkA, BlkB, R49, 1, 64, 22, 8, 8, 14),                                // 49
    Tc(kDw3, R49, BlkA, 64, 22, 3, 8, 8, 8),                                         // 50
    Tc(kFull3, R49, BlkB, 64, 22, 3, 8, 8, 8),                                       // 51
    Pair(kAdd, BlkA, BlkB, R52, 1, 64, 16, 8, 6, 8),                                 // 52
    Tc(kDw3, R52, BlkA, 64, 16, 1, 8, 6, 6),                                         // 53
    Tc(kFull3, R52, BlkB, 64, 16, 1, 8, 6, 6),                                       // 54
    Pair(kAdd, BlkA, BlkB, BlkC, 1, 64, 14, 8, 6, 6),                                // 55
    Upsample(BlkC, BlkA, 64, 16, 14, 40, 30, 6, 5),                                  // 56
    Clip(BlkA, R57, 16, 70, 40, 28, 30),                                             // 57
    Tc(kDw3, R57, BlkA, 16, 70, 1, 40, 28, 28),                                      // 58
    Tc(kFull3, R57, BlkB, 16, 70, 1, 40, 28, 28),                                    // 59
    Pair(kAdd, BlkA, BlkB, R60, 1, 16, 68, 40, 20, 28),                              // 60
    Tc(kDw3, R60, BlkA, 16, 68, 3, 40, 22, 20),                                      // 61
    Tc(kFull3, R60, BlkB, 16, 68, 3, 40, 22, 20),                                    // 62
    Pair(kAdd, BlkA, BlkB, R63, 1, 16, 62, 40, 20, 22),                              // 63
    Tc(kDw3, R63, BlkA, 16, 62, 1, 40, 20, 20),                                      // 64
    Tc(kFull3, R63, BlkB, 16, 62, 1, 40, 20, 20),                                    // 65
    Pair(kAdd, BlkA, BlkB, BlkC, 1, 16, 60, 40, 20, 20),                             // 66
    Upsample(BlkC, BlkB, 16, 8, 60, 320, 160, 20, 8),                                // 67
    Clip(BlkB, R68, 8, 480, 320, 156, 160),                                          // 68
    Tc(kDw3, R68, BlkB, 8, 480, 1, 320, 158, 156),                                   // 69
    Tc(kFull3, R68, BlkC, 8, 480, 1, 320, 158, 156),                                 // 70
    Pair(kAdd, BlkB, BlkC, R71, 1, 8, 478, 320, 148, 158),                           // 71
    Tc(kDw3, R71, BlkB, 8, 478, 5, 320, 148, 148),                                   // 72
    Tc(kFull3, R71, BlkC, 8, 478, 5, 320, 148, 148),                                 // 73
    Pair(kAdd, BlkB, BlkC, R74, 1, 8, 468, 320, 144, 148),                           // 74
    Tc(kDw3, R74, BlkB, 8, 468, 1, 320, 146, 144),                                   // 75
    Tc(kFull3, R74, BlkC, 8, 468, 1, 320, 146, 144),                                 // 76
    Pair(kAdd, BlkB, BlkC, R77, 1, 8, 466, 320, 136, 146),                           // 77
    Tconv(nn_kernel::kTconv7, R77, Wave, 8, 1, 466, 1, 320, 140, 136),               // 78
    // 79: the output tail, tanh of `wave`.
};
constexpr int32_t kLayerCount = sizeof kLayers / sizeof kLayers[0];
constexpr int32_t kSplit = 23;

// The documented construction (untrained): out[i] = tanh(history[i]), the
// input at the model's delay, exactly up to rounding (for samples in
// [-2, 2]; the clips at 2 bound larger ones).
// - Filterbank: filter c < 80 is a delta at tap c, so frame f holds
//   history[80 f .. 80 f + 80) in filters 0..79 (position c, channel 0 after
//   the regrouping); the other filters are zero.
// - U-Net: all weights and biases zero (every ReLU gives 0); the mask head's
//   bias is +100, where the sigmoid is exactly 1, so the product passes the
//   features unchanged and the transpose restores filterbank order.
// - Residual blocks y = σ(dw(x) + full(x)), σ the leaky ReLU of slope 0.01.
//   A channel's weight on itself is split in halves between the depthwise
//   and the full convolution; a pair (σ(x), σ(-x)) passes with the
//   depthwise taps on each channel's own term and the full convolution on
//   the partner's, 1/1.01 each (σ(x) - σ(-x) = 1.01 x). So every
//   convolution of the decoder carries weight.
// - Stage 1 (x2, 40 samples per step in 64 channels, too few for (+x, -x)
//   pairs): the transposed convolution routes sample m of a step to channel
//   m; the blocks use σ and its inverse σ(-100 σ(v)) = -v: block 1 σ(x),
//   block 2 σ(-100 σ(x)) = -x, block 3 σ(x) (weights 1, -100, -1).
// - Stage 2 (x5, 8 samples per step in 16 channels): sample j of step k is
//   channel 8k + j of the stage-1 step, routed to channel 2j; block 1 gives
//   -x (weight -100), block 2 the pair (σ(x), σ(-x)) in channels (2j,
//   2j + 1) (depthwise -1 on 2j, full +1 from 2j into 2j + 1), block 3
//   passes the pair.
// - Stage 3 (x8, one sample per step): the transposed convolution decodes
//   pair k of the stage-2 step into (x, -x); block 1 σ of both (weight 1),
//   blocks 2 and 3 pass the pair.
// - Output: the 7-tap layer's newest tap decodes the pair (1/1.01,
//   -1/1.01), and the tail's tanh gives tanh(x).
// Every residual weight sits on the newest tap, so no stage adds delay.
void Construct(const nn_net& net, const nn_plan& plan, float* table) {
    auto block = [&](int32_t layer) { return BlockOf(net, plan, table, layer); };
    for (int32_t c = 0; c < 80; ++c) table[plan.layer_blocks[0].w + c * 160 + c] = 1.0f;
    for (int32_t o = 0; o < 4; ++o) table[plan.layer_blocks[40].b + o] = 100.0f;
    // Stage 1: route, then σ(x), -x, σ(x).
    const Block up1 = block(45);
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t m = 0; m < 40; ++m) up1.at(m, k, 40 * k + m) = 1.0f;
    for (int32_t m = 0; m < 40; ++m) {
        SplitSelf(block(47), block(48), m, 1.0f);
        SplitSelf(block(50), block(51), m, -100.0f);
        SplitSelf(block(53), block(54), m, -1.0f);
    }
    // Stage 2: route, then -x, the pair, the pair.
    const Block up2 = block(56);
    for (int32_t k = 0; k < 5; ++k)
        for (int32_t j = 0; j < 8; ++j) up2.at(2 * j, k, 8 * k + j) = 1.0f;
    for (int32_t j = 0; j < 8; ++j) {
        SplitSelf(block(58), block(59), 2 * j, -100.0f);
        block(61).at(2 * j, 2, 0) = -1.0f;
        block(62).at(2 * j + 1, 2, 2 * j) = 1.0f;
        SplitPair(block(64), block(65), j);
    }
    // Stage 3: decode into (x, -x), then σ of both, the pair, the pair.
    const Block up3 = block(67), out = block(78);
    for (int32_t k = 0; k < 8; ++k) PassPair(up3, k, 0, k);
    for (int32_t c = 0; c < 2; ++c) SplitSelf(block(69), block(70), c, 1.0f);
    SplitPair(block(72), block(73), 0);
    SplitPair(block(75), block(76), 0);
    out.at(0, 6, 0) = kPairGain;
    out.at(0, 6, 1) = -kPairGain;
}

const nn_net kNet = {
    "se200tmr",
    kRegions,
    kRegionCount,
    kLayers,
    kLayerCount,
    kSplit,
    kSe200TmrInputFloats,
    1,
    Scratch,
    nn_block_order::kBiasFirst,
    {nn_tmr_tail_tanh, nn_tmr_tail_tanh_avx2},
    Construct,
    NN_DESCRIPTOR("qix_se200tmr.nnw", "SE-STv2d4-TMR200", 18),
};

nn_network g_network{&kNet, nullptr};

}  // namespace

int32_t se200tmr_forward(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only) {
    return nn_forward(g_network, kNnFormPortable, out, in, state, first_half_only, second_half_only);
}

int32_t se200tmr_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                              int32_t second_half_only) {
    return nn_forward(g_network, kNnFormAvx2, out, in, state, first_half_only, second_half_only);
}

void se200tmr_process(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_tmr_step(model, in, out, mode, se200tmr_forward);
}

void se200tmr_process_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_tmr_step(model, in, out, mode, se200tmr_forward_avx2);
}

const nn_frame_config& se200tmr_config() {
    static const nn_frame_config cfg = {
        kNet.descriptor,
        sizeof(se200tmr_model),
        kSe200TmrDefaultDelay,
        kSe200TmrLongDelay,
        kSe200TmrMaxDelay,
        0,  // history_len = delay
        kStateSize,
        se200tmr_destroy,
        se200tmr_bind,
        {{se200tmr_forward, se200tmr_process, se200tmr_process},
         {se200tmr_forward_avx2, se200tmr_process_avx2, se200tmr_process_avx2}},
        kSe200TmrHistory,
    };
    return cfg;
}

nn_model* se200tmr_create(uint32_t flags, int32_t delay) {
    return nn_frame_create_net(se200tmr_config(), g_network, flags, delay);
}

void se200tmr_bind(nn_model* model, uint32_t flags, int32_t) { nn_frame_bind(model, flags, se200tmr_config()); }

void se200tmr_destroy(nn_model* model) { nn_frame_destroy(model); }

int32_t se200tmr_state_size() { return kStateSize; }

nn_network& se200tmr_network() { return g_network; }
