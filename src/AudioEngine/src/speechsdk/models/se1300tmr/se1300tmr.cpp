// The 1300-size waveform denoiser's constants, state layout, layer table and
// weight construction.
#include "speechsdk/models/se1300tmr/se1300tmr.h"

#include "speechsdk/models/se200tmr/tmr_net.h"

namespace {

using namespace tmr;

constexpr nn_region kRegions[] = {
    {"scratch_a", 4, 81 * 24, true}, {"scratch_b", 4, 161 * 12, true}, {"e161_f", 6, 161 * 12},
    {"e161_t", 14, 161 * 24}, {"scratch_c", 4, 81 * 24, true}, {"e81_f1", 8, 81 * 24}, {"e81_f2", 14, 81 * 24},
    {"e81_t", 14, 81 * 48}, {"e41_f1", 6, 41 * 48}, {"e41_f2", 12, 41 * 48}, {"e41_t", 12, 41 * 72},
    {"e21_f1", 5, 21 * 72}, {"e21_f2", 11, 21 * 96}, {"e21_t", 15, 21 * 96}, {"e11_f1", 5, 11 * 120},
    {"e11_f2", 15, 11 * 240}, {"e11_t", 15, 11 * 240}, {"d21_f1", 5, 21 * 72}, {"d21_f2", 6, 21 * 72},
    {"d41_f1", 6, 41 * 24}, {"d41_f2", 7, 41 * 24}, {"d81_f1", 8, 81 * 12}, {"d81_f2", 14, 81 * 12},
    {"d161_f1", 8, 161 * 6}, {"fb_feat", 4, 644}, {"x20_in", 22, 88}, {"x20_r1", 26, 88}, {"x20_r2", 22, 88},
    {"x80_in", 84, 32}, {"x80_r1", 96, 32}, {"x80_r2", 84, 32}, {"x320_in", 330, 8}, {"x320_r1", 350, 8},
    {"x320_r2", 330, 8}, {"x320_r3", 343, 8}, {"wave_out", 320, 1},
    // Working rows of the time convolutions and decoder blocks, and what
    // the state size leaves.
    {"kscratch", 1, 11664},
};
static_assert(sizeof kRegions / sizeof kRegions[0] == kRegionCount, "one region per name");

constexpr int32_t kStateSize = 2006464;
static_assert(StateFloats(kRegions) * 4 == kStateSize, "the regions fill the state");

constexpr nn_kernel kF5 = nn_kernel::kFconv5Relu;
constexpr nn_kernel kDw3 = nn_kernel::kTconv3Dw, kDw5 = nn_kernel::kTconv5Dw, kDw7 = nn_kernel::kTconv7Dw;
constexpr nn_kernel kFull3 = nn_kernel::kTconv3, kFull5 = nn_kernel::kTconv5, kFull7 = nn_kernel::kTconv7;
constexpr nn_layer kLayers[] = {
    Filterbank(BlkA, 644, 46960, 320, 80, 4, 580),                                      // 1
    Shuffle(BlkA, Feat, 644, 584, 4, 580, 4),                                           // 2
    Fc(kF5, Feat, R3, 161, 4, 12, 584, 4, 578, 580),                                    // 3
    Tr(R3, R4, 161, 12, 24, 584, 4, 568, 578, 1),                                       // 4
    Pool(kPoolF, R4, BlkA, 161, 24, 582, 4, 578, 568),                                  // 5
    Fc(kF5, BlkA, R6, 81, 24, 24, 582, 4, 574, 578),                                    // 6
    Tr(R6, BlkA, 81, 24, 24, 582, 4, 574, 574, 2),                                      // 7
    Fc(kF5, BlkA, R8, 81, 24, 24, 578, 4, 564, 574),                                    // 8
    Tr(R8, R9, 81, 24, 48, 578, 4, 554, 564, 5),                                        // 9
    Pool(kPoolTF, R9, BlkA, 81, 48, 568, 2, 282, 554),                                  // 10
    Fc(kF5, BlkA, R11, 41, 48, 48, 284, 2, 278, 282),                                   // 11
    Tr(R11, BlkA, 41, 48, 48, 284, 2, 278, 278, 2),                                     // 12
    Fc(kF5, BlkA, R13, 41, 48, 48, 280, 2, 268, 278),                                   // 13
    Tr(R13, R14, 41, 48, 72, 280, 2, 258, 268, 5),                                      // 14
    Pool(kPoolTF, R14, BlkA, 41, 72, 270, 1, 134, 258),                                 // 15
    Fc(kF5, BlkA, R16, 21, 72, 72, 135, 1, 130, 134),                                   // 16
    Tr(R16, BlkA, 21, 72, 72, 135, 1, 130, 130, 2),                                     // 17
    Fc(kF5, BlkA, R18, 21, 72, 96, 131, 1, 120, 130),                                   // 18
    Tr(R18, R19, 21, 96, 96, 131, 1, 106, 120, 5),                                      // 19
    Pool(kPoolF, R19, BlkA, 21, 96, 121, 1, 120, 106),                                  // 20
    Fc(kF5, BlkA, R21, 11, 96, 120, 121, 1, 116, 120),                                  // 21
    Tr(R21, BlkA, 11, 120, 168, 121, 1, 116, 116, 2),                                   // 22: end of the first half
    Fc(kF5, BlkA, R23, 11, 168, 240, 117, 1, 102, 116),                                 // 23
    Tr(R23, R24, 11, 240, 240, 117, 1, 88, 102, 7),                                     // 24
    Up(nn_kernel::kUnetUpF, R19, R24, BlkA, 11, 96, 240, 144, 103, 1, 88, 88, 88, 7),   // 25
    Fc(kF5, BlkA, R26, 21, 144, 72, 89, 1, 84, 88),                                     // 26
    Tr(R26, BlkA, 21, 72, 72, 89, 1, 84, 84, 2),                                        // 27
    Fc(kF5, BlkA, R28, 21, 72, 72, 85, 1, 79, 84),                                      // 28
    Up(nn_kernel::kUnetUpTf, R14, R28, BlkA, 21, 72, 72, 48, 85, 2, 158, 158, 79, 5),   // 29
    Fc(kF5, BlkA, R30, 41, 48, 24, 160, 2, 154, 158),                                   // 30
    Tr(R30, BlkA, 41, 24, 24, 160, 2, 154, 154, 2),                                     // 31
    Fc(kF5, BlkA, R32, 41, 24, 24, 156, 2, 149, 154),                                   // 32
    Up(nn_kernel::kUnetUpTf, R9, R32, BlkA, 41, 48, 24, 24, 156, 4, 298, 298, 149, 5),  // 33
    Fc(kF5, BlkA, R34, 81, 24, 12, 302, 4, 294, 298),                                   // 34
    Tr(R34, BlkA, 81, 12, 12, 302, 4, 294, 294, 2),                                     // 35
    Fc(kF5, BlkA, R36, 81, 12, 12, 298, 4, 284, 294),                                   // 36
    Up(nn_kernel::kUnetUpF, R4, R36, BlkA, 81, 24, 12, 12, 298, 4, 284, 284, 284, 5),   // 37
    Fc(kF5, BlkA, R38, 161, 12, 6, 288, 4, 280, 284),                                   // 38
    Tr(R38, BlkA, 161, 6, 6, 288, 4, 280, 280, 2),                                      // 39
    Fc(kF5, BlkA, BlkB, 161, 6, 6, 284, 4, 280, 280),                                   // 40: ReLU
    Fc(nn_kernel::kPwconvLinear, BlkB, BlkA, 161, 6, 4, 284, 4, 280, 280),              // 41
    Map(nn_kernel::kSigmoid, BlkA, BlkB, 161, 4, 284, 4, 280, 280),                     // 42: the mask
    Pair(nn_kernel::kMul, Feat, BlkB, BlkA, 161, 4, 284, 4, 280, 280),                  // 43
    Map(nn_kernel::kTranspose, BlkA, BlkB, 161, 4, 284, 4, 280, 280),                   // 44: filterbank order
    Upsample(BlkB, BlkA, 644, 88, 284, 20, 1400, 280, 5),                               // 45
    Clip(BlkA, R46, 88, 1420, 20, 1398, 1400),                                          // 46
    Tc(kDw3, R46, BlkA, 88, 1420, 1, 20, 1398, 1398),                                   // 47
    Tc(kFull3, R46, BlkB, 88, 1420, 1, 20, 1398, 1398),                                 // 48
    Pair(kAdd, BlkA, BlkB, R49, 1, 88, 1418, 20, 1392, 1398),                           // 49
    Tc(kDw3, R49, BlkA, 88, 1418, 3, 20, 1392, 1392),                                   // 50
    Tc(kFull3, R49, BlkB, 88, 1418, 3, 20, 1392, 1392),                                 // 51
    Pair(kAdd, BlkA, BlkB, R52, 1, 88, 1412, 20, 1390, 1392),                           // 52
    Tc(kDw3, R52, BlkA, 88, 1412, 1, 20, 1390, 1390),                                   // 53
    Tc(kFull3, R52, BlkB, 88, 1412, 1, 20, 1390, 1390),                                 // 54
    Pair(kAdd, BlkA, BlkB, BlkC, 1, 88, 1410, 20, 1390, 1390),                          // 55
    Upsample(BlkC, BlkA, 88, 32, 1410, 80, 5560, 1390, 4),                              // 56
    Clip(BlkA, R57, 32, 5640, 80, 5556, 5560),                                          // 57
    Tc(kDw5, R57, BlkA, 32, 5640, 1, 80, 5556, 5556),                                   // 58
    Tc(kFull5, R57, BlkB, 32, 5640, 1, 80, 5556, 5556),                                 // 59
    Pair(kAdd, BlkA, BlkB, R60, 1, 32, 5636, 80, 5540, 5556),                           // 60
    Tc(kDw5, R60, BlkA, 32, 5636, 3, 80, 5544, 5540),                                   // 61
    Tc(kFull5, R60, BlkB, 32, 5636, 3, 80, 5544, 5540),                                 // 62
    Pair(kAdd, BlkA, BlkB, R63, 1, 32, 5624, 80, 5540, 5544),                           // 63
    Tc(kDw5, R63, BlkA, 32, 5624, 1, 80, 5540, 5540),                                   // 64
    Tc(kFull5, R63, BlkB, 32, 5624, 1, 80, 5540, 5540),                                 // 65
    Pair(kAdd, BlkA, BlkB, BlkC, 1, 32, 5620, 80, 5540, 5540),                          // 66
    Upsample(BlkC, BlkA, 32, 8, 5620, 320, 22160, 5540, 4),                             // 67
    Clip(BlkA, R68, 8, 22480, 320, 22150, 22160),                                       // 68
    Tc(kDw7, R68, BlkA, 8, 22480, 1, 320, 22154, 22150),                                // 69
    Tc(kFull7, R68, BlkB, 8, 22480, 1, 320, 22154, 22150),                              // 70
    Pair(kAdd, BlkA, BlkB, R71, 1, 8, 22474, 320, 22124, 22154),                        // 71
    Tc(kDw7, R71, BlkA, 8, 22474, 5, 320, 22124, 22124),                                // 72
    Tc(kFull7, R71, BlkB, 8, 22474, 5, 320, 22124, 22124),                              // 73
    Pair(kAdd, BlkA, BlkB, R74, 1, 8, 22444, 320, 22114, 22124),                        // 74
    Tc(kDw7, R74, BlkA, 8, 22444, 1, 320, 22118, 22114),                                // 75
    Tc(kFull7, R74, BlkB, 8, 22444, 1, 320, 22118, 22114),                              // 76
    Pair(kAdd, BlkA, BlkB, R77, 1, 8, 22438, 320, 22095, 22118),                        // 77
    Tconv(nn_kernel::kTconv, R77, Wave, 8, 1, 22438, 1, 320, 22096, 22095, 23),         // 78
    // 79: the output tail, tanh of `wave`.
};
constexpr int32_t kLayerCount = sizeof kLayers / sizeof kLayers[0];
constexpr int32_t kSplit = 22;

// The documented construction (untrained): out[i] = tanh(history[80 + i]),
// the input at the model's delay, exactly up to rounding (for samples in
// [-2, 2]; the clips at 2 bound larger ones).
// - Filterbank: filter c < 80 is a delta at tap 80 + c, so frame f holds
//   history[80 + 80 f .. 160 + 80 f) in filters 0..79 (position c, channel 0
//   after the regrouping); the other filters are zero.
// - U-Net: all weights and biases zero (every ReLU gives 0); the mask head's
//   bias is +100, where the sigmoid is exactly 1, so the product passes the
//   features unchanged and the transpose restores filterbank order.
// - Every stage has room for (+x, -x) pairs (16 samples per step in 88
//   channels, 4 in 32, 1 in 8), and for the leaky ReLU σ of slope 0.01,
//   σ(x) - σ(-x) = 1.01 x: stage 1's transposed convolution routes sample
//   m of a step (filter 16k + m of the frame, step k) to the pair
//   (x, -x) in channels (2m, 2m + 1); the later ones decode the pairs they
//   route with (1/1.01, -1/1.01) (stage 2: sample j of step k is pair 4k + j;
//   stage 3: step k takes pair k). In each stage the first block gives
//   (σ(x), σ(-x)) (each channel's weight 1 on itself, half through the
//   depthwise and half through the full convolution) and the other two pass
//   the pairs (depthwise 1/1.01 on each channel's own term, full -1/1.01 on
//   the partner's), so every convolution of the decoder carries weight.
// - Output: the 23-tap layer's newest tap decodes the pair, and the tail's
//   tanh gives tanh(x).
// Every residual weight sits on the newest tap, so no stage adds delay.
void Construct(const nn_net& net, const nn_plan& plan, float* table) {
    auto block = [&](int32_t layer) { return BlockOf(net, plan, table, layer); };
    for (int32_t c = 0; c < 80; ++c) table[plan.layer_blocks[0].w + c * 320 + 80 + c] = 1.0f;
    for (int32_t o = 0; o < 4; ++o) table[plan.layer_blocks[40].b + o] = 100.0f;
    const Block up1 = block(45);
    for (int32_t k = 0; k < 5; ++k)
        for (int32_t m = 0; m < 16; ++m) {
            up1.at(2 * m, k, 16 * k + m) = 1.0f;
            up1.at(2 * m + 1, k, 16 * k + m) = -1.0f;
        }
    const Block up2 = block(56);
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t j = 0; j < 4; ++j) PassPair(up2, k, j, 4 * k + j);
    const Block up3 = block(67);
    for (int32_t k = 0; k < 4; ++k) PassPair(up3, k, 0, k);
    // The residual blocks: (first depthwise layer, pairs) per stage.
    const int32_t stages[3][2] = {{47, 16}, {58, 4}, {69, 1}};
    for (const auto& st : stages) {
        for (int32_t c = 0; c < 2 * st[1]; ++c) SplitSelf(block(st[0]), block(st[0] + 1), c, 1.0f);
        for (int32_t p = 0; p < st[1]; ++p) {
            SplitPair(block(st[0] + 3), block(st[0] + 4), p);
            SplitPair(block(st[0] + 6), block(st[0] + 7), p);
        }
    }
    const Block out = block(78);
    out.at(0, out.K - 1, 0) = kPairGain;
    out.at(0, out.K - 1, 1) = -kPairGain;
}

const nn_net kNet = {
    "se1300tmr",
    kRegions,
    kRegionCount,
    kLayers,
    kLayerCount,
    kSplit,
    kSe1300TmrInputFloats,
    1,
    Scratch,
    nn_block_order::kBiasFirst,
    {nn_tmr_tail_tanh, nn_tmr_tail_tanh_avx2},
    Construct,
    NN_DESCRIPTOR("qix_se1300tmr.nnw", "SE-ST-TMR1300", 14),
};

nn_network g_network{&kNet, nullptr};

}  // namespace

int32_t se1300tmr_forward(float* out, const float* in, void* state, int32_t first_half_only,
                          int32_t second_half_only) {
    return nn_forward(g_network, kNnFormPortable, out, in, state, first_half_only, second_half_only);
}

int32_t se1300tmr_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                               int32_t second_half_only) {
    return nn_forward(g_network, kNnFormAvx2, out, in, state, first_half_only, second_half_only);
}

void se1300tmr_process(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_tmr_step(model, in, out, mode, se1300tmr_forward);
}

void se1300tmr_process_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    nn_tmr_step(model, in, out, mode, se1300tmr_forward_avx2);
}

const nn_frame_config& se1300tmr_config() {
    static const nn_frame_config cfg = {
        kNet.descriptor,
        sizeof(se1300tmr_model),
        kSe1300TmrDefaultDelay,
        kSe1300TmrDefaultDelay,  // the long default is the default
        kSe1300TmrMaxDelay,
        kSe1300TmrHistoryLead,
        kStateSize,
        se1300tmr_destroy,
        se1300tmr_bind,
        {{se1300tmr_forward, se1300tmr_process, se1300tmr_process},
         {se1300tmr_forward_avx2, se1300tmr_process_avx2, se1300tmr_process_avx2}},
        kSe1300TmrHistory,
    };
    return cfg;
}

nn_model* se1300tmr_create(uint32_t flags, int32_t delay) {
    return nn_frame_create_net(se1300tmr_config(), g_network, flags, delay);
}

void se1300tmr_bind(nn_model* model, uint32_t flags, int32_t) { nn_frame_bind(model, flags, se1300tmr_config()); }

void se1300tmr_destroy(nn_model* model) { nn_frame_destroy(model); }

int32_t se1300tmr_state_size() { return kStateSize; }

nn_network& se1300tmr_network() { return g_network; }
