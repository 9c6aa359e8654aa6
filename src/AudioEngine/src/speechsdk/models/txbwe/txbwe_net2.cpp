// The transmit spectral network's state layout, layer table and weight
// construction.
#include "speechsdk/models/txbwe/txbwe_net2.h"

#include "speechsdk/models/frame/nn_unet_rows.h"
#include "speechsdk/models/txbwe/txbwe_tables.h"

// The model's descriptor, also the slot after both embedded trained tables
// (txbwe_table.S points at it; the classifier's transmit instance shares it).
extern "C" const char qix_txbwe_descriptor[] =
    NN_DESCRIPTOR("txbwe_mnet_model_fused_v2.json", "TXBWE_MNET_FM130", 20250916);
// txbwe_table.S: the trained table, QIX_TXBWE_NET2_TABLE_FLOATS floats, then the slot.
extern "C" const float qix_txbwe_net2_trained_table[];

namespace {

// State regions, in state order: the rings (kept from call to call, named
// after the layer writing them; k7, k12 and k17 are the skip rings the
// decoder blocks read), two shared blocks and the kernels' working rows.
// The time-convolution outputs take `s` and the pooling, decoder and tanh
// outputs `p`, each with its own shape; the output layer writes its factors
// into `s` (free again once layer 34 has read it), and the tail copies them.
enum Region : int16_t {
    R1, S, P, R4, R6, K7, R9, R11, K12, R14, R16, K17, R19, R21, R22, R24, R26, R28, R30, R32, Scratch,
    kRegionCount
};

constexpr nn_region kRegions[] = {
    {"r1", 6, 81 * 6},     {"s", 4, 81 * 12, true}, {"p", 4, 41 * 12, true}, {"r4", 6, 41 * 12},
    {"r6", 6, 41 * 12},    {"k7", 6, 41 * 24},    {"r9", 4, 21 * 24},    {"r11", 4, 21 * 36},
    {"k12", 4, 21 * 36},   {"r14", 3, 11 * 36},   {"r16", 3, 11 * 48},   {"k17", 7, 11 * 48},
    {"r19", 3, 6 * 48},    {"r21", 7, 6 * 96},    {"r22", 7, 6 * 96},    {"r24", 3, 11 * 24},
    {"r26", 2, 11 * 24},   {"r28", 4, 21 * 12},   {"r30", 3, 21 * 12},   {"r32", 6, 41 * 6},
    // Gathered taps of the time convolutions and decoder blocks (the widest:
    // layer 31's 41 bins x 3 taps x 24 skip channels).
    {"scratch", 1, 2952},
};
static_assert(sizeof kRegions / sizeof kRegions[0] == kRegionCount, "one region per name");

constexpr int32_t kStateSize = 206944;
static_assert(nn_unet::StateFloats(kRegions, kRegionCount) * 4 == kStateSize, "the regions fill the state");

using nn_unet::Pool;
using nn_unet::Row;
using nn_unet::TimeRow;
using nn_unet::Up;

constexpr nn_kernel kFr = nn_kernel::kFconv3Relu;
constexpr nn_kernel kTr = nn_kernel::kTconv3Relu;
constexpr nn_kernel kPoolF = nn_kernel::kMaxpoolF2;
constexpr nn_kernel kPoolTF = nn_kernel::kMaxpoolTf2;

// Columns: kernel, in, out, bins, Cin, Cout, T, frames per call, out offset,
// in offset (dilation). Pools take their input bins, decoder blocks their
// coarse bins (skip, coarse, out, bins, Cskip, Ccoarse, Cout, T, frames,
// out offset, skip offset, coarse offset, dilation).
constexpr nn_layer kLayers[] = {
    Row(kFr, kNnInput, R1, 81, 2, 6, 110, 4, 104, 106),                       // 1
    TimeRow(kTr, R1, S, 81, 6, 12, 110, 4, 104, 104, 1),                      // 2
    Pool(kPoolF, S, P, 81, 12, 108, 4, 104, 104),                             // 3
    Row(kFr, P, R4, 41, 12, 12, 108, 4, 102, 104),                            // 4
    TimeRow(kTr, R4, S, 41, 12, 12, 108, 4, 102, 102, 1),                     // 5
    Row(kFr, S, R6, 41, 12, 12, 106, 4, 100, 102),                            // 6
    TimeRow(kTr, R6, K7, 41, 12, 24, 106, 4, 98, 100, 1),                     // 7
    Pool(kPoolTF, K7, P, 41, 24, 104, 2, 50, 98),                             // 8
    Row(kFr, P, R9, 21, 24, 24, 52, 2, 48, 50),                               // 9
    TimeRow(kTr, R9, S, 21, 24, 24, 52, 2, 48, 48, 1),                        // 10
    Row(kFr, S, R11, 21, 24, 36, 50, 2, 46, 48),                              // 11
    TimeRow(kTr, R11, K12, 21, 36, 36, 50, 2, 44, 46, 1),                     // 12: end of the first part
    Pool(kPoolTF, K12, P, 21, 36, 48, 1, 23, 44),                             // 13
    Row(kFr, P, R14, 11, 36, 36, 24, 1, 21, 23),                              // 14
    TimeRow(kTr, R14, S, 11, 36, 36, 24, 1, 21, 21, 1),                       // 15
    Row(kFr, S, R16, 11, 36, 48, 22, 1, 19, 21),                              // 16
    TimeRow(kTr, R16, K17, 11, 48, 48, 22, 1, 13, 19, 1),                     // 17
    Pool(kPoolF, K17, P, 11, 48, 20, 1, 19, 13),                              // 18
    Row(kFr, P, R19, 6, 48, 48, 20, 1, 17, 19),                               // 19
    TimeRow(kTr, R19, S, 6, 48, 48, 20, 1, 17, 17, 1),                        // 20
    Row(kFr, S, R21, 6, 48, 96, 18, 1, 11, 17),                               // 21
    TimeRow(kTr, R21, R22, 6, 96, 96, 18, 1, 5, 11, 3),                       // 22
    Up(nn_kernel::kUnetUpF, K17, R22, P, 6, 48, 96, 48, 12, 1, 5, 5, 5, 3),   // 23
    Row(kFr, P, R24, 11, 48, 24, 6, 1, 3, 5),                                 // 24
    TimeRow(kTr, R24, S, 11, 24, 24, 6, 1, 3, 3, 1),                          // 25
    Row(kFr, S, R26, 11, 24, 24, 4, 1, 2, 3),                                 // 26
    Up(nn_kernel::kUnetUpTf, K12, R26, P, 11, 36, 24, 24, 4, 2, 4, 4, 2, 1),  // 27
    Row(kFr, P, R28, 21, 24, 12, 6, 2, 2, 4),                                 // 28
    TimeRow(kTr, R28, S, 21, 12, 12, 6, 2, 2, 2, 1),                          // 29
    Row(kFr, S, R30, 21, 12, 12, 4, 2, 1, 2),                                 // 30
    Up(nn_kernel::kUnetUpTf, K7, R30, P, 21, 24, 12, 12, 4, 4, 2, 2, 1, 1),   // 31
    Row(kFr, P, R32, 41, 12, 6, 6, 4, 0, 2),                                  // 32
    TimeRow(kTr, R32, S, 41, 6, 6, 6, 4, 0, 0, 1),                            // 33
    Row(nn_kernel::kFconv3Tanh, S, P, 41, 6, 6, 4, 4, 0, 0),                  // 34
    Row(nn_kernel::kPwconvLinear, P, S, 41, 6, 2, 4, 4, 0, 0),                // 35
};
constexpr int32_t kLayerCount = sizeof kLayers / sizeof kLayers[0];
static_assert(kLayerCount == 35, "35 layers");

// The documented construction (selectable beside the trained table): every weight is 0 and so is
// every bias but the output layer's, which is (1, 0). The ReLU layers then
// output 0, the tanh layer 0, and every factor is 1 + 0i: the network
// leaves the spectra it is given unchanged.
void Construct(const nn_net&, const nn_plan& plan, float* table) {
    table[plan.layer_blocks[kLayerCount - 1].b + 0] = 1.0f;
}

const nn_net kNet = {
    "txbwe_net2",
    kRegions,
    kRegionCount,
    kLayers,
    kLayerCount,
    kTxbweNet2Split,
    4,
    kTxbweNet2Bins * 2,
    Scratch,
    nn_block_order::kWeightsFirst,
    {nn_tail_copy_last, nn_tail_copy_last_avx2},
    Construct,
    qix_txbwe_descriptor,
};

nn_network g_network{&kNet, QIX_TXBWE_TRAINED_IS_DEFAULT ? qix_txbwe_net2_trained_table : nullptr};

}  // namespace

int32_t txbwe_net2_forward(float* out, const float* in, void* state, int32_t first_half_only,
                           int32_t second_half_only) {
    return nn_forward(g_network, kNnFormPortable, out, in, state, first_half_only, second_half_only);
}

int32_t txbwe_net2_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                                int32_t second_half_only) {
    return nn_forward(g_network, kNnFormAvx2, out, in, state, first_half_only, second_half_only);
}

int32_t txbwe_net2_state_size() { return kStateSize; }

bool txbwe_net2_prepare() { return nn_network_prepare(g_network); }

nn_network& txbwe_net2_network() { return g_network; }

const float* txbwe_net2_trained_weights() { return qix_txbwe_net2_trained_table; }
