// The frame classifier's state layout, layer table, two block orders, output
// tail and weight constructions.
#include "speechsdk/models/bwecls/bwecls.h"

#include <cstring>

#include "speechsdk/models/frame/nn_unet_rows.h"
#include "speechsdk/models/renderbwe/renderbwe_tables.h"
#include "speechsdk/models/txbwe/txbwe_tables.h"

// The transmit model's descriptor (txbwe_net2.cpp) and the transmit
// instance's trained table (txbwe_table.S: QIX_BWECLS_TX_TABLE_FLOATS floats,
// then the slot pointing at the descriptor).
extern "C" const char qix_txbwe_descriptor[];
extern "C" const float qix_bwecls_tx_trained_table[];
// The render instance's descriptor, also its trained table's slot
// (renderbwe_table.S: QIX_BWECLS_RENDER_TABLE_FLOATS floats, then the slot).
extern "C" const char qix_bwecls_render_descriptor[] = NN_DESCRIPTOR("qix_bwe200_classifier.json", "", 0);
extern "C" const float qix_bwecls_render_trained_table[];

namespace {

// The state layout: each region frames x frame floats, rounded up to 8
// floats plus 8 (the first holding a ring's counter); 11,144 floats. The
// two scratch regions are shared: the block convolutions and shortcuts
// write 5 x 8 (the long stage 1 x 8) and the heads' last layers 1 x 64 into
// the same 64 floats, all consumed within the call.
constexpr nn_region kRegions[] = {
    {"stem1", 48, 2},  {"stem2", 26, 4},  {"stem3", 16, 8},   {"conv", 1, 64},    {"shortcut", 1, 64},
    {"block1", 12, 8}, {"block2", 12, 8}, {"block3", 12, 8},  {"block4", 12, 8},  {"block5", 20, 8},
    {"block6", 768, 8}, {"long", 22, 8},  {"head1", 29, 64},  {"head2", 29, 64},
};
static_assert(sizeof kRegions / sizeof kRegions[0] == kClsRegionCount, "one region per name");

constexpr int32_t StateFloats() {
    int32_t n = 0;
    for (const nn_region& r : kRegions) n += nn_region_floats(r);
    return n;
}
static_assert(StateFloats() * 4 == kBweclsStateBytes, "the regions add up to the state size");

// A 1-D layer: one bin, K taps at stride S and dilation D.
constexpr nn_layer Conv(nn_kernel k, int16_t in, int16_t out, int32_t Cin, int32_t Cout, int32_t K, int32_t S,
                        int32_t D, int32_t steps, int32_t T, int32_t out_off, int32_t in_off, int16_t weights_of = -1) {
    nn_layer l = nn_unet::Row(k, in, out, 1, Cin, Cout, T, steps, out_off, in_off);
    l.K = K;
    l.st = S;
    l.dil = D;
    l.weights_of = weights_of;
    return l;
}

// Residual sum conv + shortcut appended to a sum ring of L frames (no
// activation: the leaky ReLU of slope 1 is the identity).
constexpr nn_layer Sum(int16_t out, int32_t L, int32_t steps) {
    nn_layer l = nn_unet::Row(nn_kernel::kAddLeakyRelu, kClsConv, out, 1, 8, 8, L, steps, 0, L - steps);
    l.in2 = kClsShort;
    l.slope = 1.0f;
    return l;
}

constexpr nn_kernel kSR = nn_kernel::kConv1dStridedRelu;
constexpr nn_kernel kR = nn_kernel::kConv1dRelu;
constexpr nn_kernel kDR = nn_kernel::kConv1dDilatedRelu;
constexpr nn_kernel kSDR = nn_kernel::kConv1dStridedDilatedRelu;
constexpr nn_kernel kDwS = nn_kernel::kConv1dDwStrided;
constexpr nn_kernel kDw = nn_kernel::kConv1dDw;
constexpr nn_kernel kDwD = nn_kernel::kConv1dDwDilated;
constexpr nn_kernel kDwSD = nn_kernel::kConv1dDwStridedDilated;

// shared: the index of the layer whose shortcut kernel blocks 2..6 reuse
// (-1: each its own).
struct Table {
    nn_layer l[kClsLayerCount];
};
constexpr Table Layers(int16_t shared) {
    Table t{};
    t.l[kClsL1] = Conv(kSR, kNnInput, kClsStem1, 1, 2, 8, 2, 1, 40, 16938, 8418, 16852);
    t.l[kClsL2] = Conv(kSR, kClsStem1, kClsStem2, 2, 4, 8, 2, 1, 20, 8466, 4204, 8418);
    t.l[kClsL3] = Conv(kSR, kClsStem2, kClsStem3, 4, 8, 8, 2, 1, 10, 4230, 2096, 4204);
    t.l[kClsL4s] = Conv(kDwS, kClsStem3, kClsShort, 8, 8, 8, 2, 1, 5, 2112, 1048, 2096);
    t.l[kClsL4] = Conv(kSR, kClsStem3, kClsConv, 8, 8, 8, 2, 1, 5, 2112, 1048, 2096);
    t.l[kClsSum1] = Sum(kClsB1, 12, 5);
    const int16_t in[4] = {kClsB1, kClsB2, kClsB3, kClsB4};
    const int16_t out[4] = {kClsB2, kClsB3, kClsB4, kClsB5};
    const int32_t T[4] = {1053, 1046, 1039, 1032};
    const int32_t L[4] = {12, 12, 12, 20};
    for (int32_t b = 0; b < 4; ++b) {
        const int32_t at = kClsL5s + 3 * b;
        t.l[at] = Conv(kDw, in[b], kClsShort, 8, 8, 8, 1, 1, 5, T[b], T[b] - 12, T[b] - 12, shared);
        t.l[at + 1] = Conv(kR, in[b], kClsConv, 8, 8, 8, 1, 1, 5, T[b], T[b] - 12, T[b] - 12);
        t.l[at + 2] = Sum(out[b], L[b], 5);
    }
    t.l[kClsL9s] = Conv(kDwD, kClsB5, kClsShort, 8, 8, 8, 1, 2, 5, 1025, 1006, 1005, shared);
    t.l[kClsL9] = Conv(kDR, kClsB5, kClsConv, 8, 8, 8, 1, 2, 5, 1025, 1006, 1005);
    t.l[kClsSum6] = Sum(kClsB6, 768, 5);
    t.l[kClsL10s] = Conv(kDwSD, kClsB6, kClsShort, 8, 8, 256, 5, 3, 1, 1011, 49, 243);
    t.l[kClsL10] = Conv(kSDR, kClsB6, kClsConv, 8, 8, 256, 5, 3, 1, 1011, 49, 243);
    t.l[kClsSumLong] = Sum(kClsLong, 22, 1);
    t.l[kClsL13] = Conv(kDR, kClsLong, kClsHead2, 8, 64, 8, 1, 3, 1, 50, 0, 28);
    t.l[kClsL14] = Conv(kDR, kClsHead2, kClsShort, 64, 64, 8, 1, 4, 1, 29, 0, 0);
    t.l[kClsL11] = Conv(kDR, kClsLong, kClsHead1, 8, 64, 8, 1, 3, 1, 50, 0, 28);
    t.l[kClsL12] = Conv(kDR, kClsHead1, kClsConv, 64, 64, 8, 1, 4, 1, 29, 0, 0);
    return t;
}

constexpr Table kTxLayers = Layers(kClsL4s);
constexpr Table kRenderLayers = Layers(-1);

// Stored orders. Transmit: L1 .. L4, the shared shortcut, L5 .. L10, L10s,
// L11 .. L14, weights before bias.
constexpr int16_t kTxOrder[] = {kClsL1, kClsL2, kClsL3, kClsL4, kClsL4s, kClsL5, kClsL6, kClsL7,
                                kClsL8, kClsL9, kClsL10, kClsL10s, kClsL11, kClsL12, kClsL13, kClsL14};
// Render: the layers by name as text sorts them, bias before weights.
constexpr int16_t kRenderOrder[] = {kClsL1,  kClsL10s, kClsL10, kClsL11, kClsL12, kClsL13, kClsL14,
                                    kClsL2,  kClsL3,   kClsL4s, kClsL4,  kClsL5s, kClsL5,  kClsL6s,
                                    kClsL6,  kClsL7s,  kClsL7,  kClsL8s, kClsL8,  kClsL9s, kClsL9};

// Output tail: head 1 from the conv scratch, head 2 from the shortcut
// scratch. A plain copy, the same in both forms.
void TailScores(float* out, float* state, const nn_net&, const int32_t* offsets) {
    std::memcpy(out, state + offsets[kClsConv], 64 * sizeof(float));
    std::memcpy(out + 64, state + offsets[kClsShort], 64 * sizeof(float));
}

// One-hot shortcut kernels: 1.0 at the newest tap of every channel.
void ShortcutsOneHot(const nn_net& net, const nn_plan& plan, float* table) {
    const int16_t shortcuts[] = {kClsL4s, kClsL5s, kClsL6s, kClsL7s, kClsL8s, kClsL9s, kClsL10s};
    for (int16_t s : shortcuts) {
        const nn_layer& l = net.layers[s];
        const int32_t w = plan.layer_blocks[static_cast<size_t>(s)].w;
        for (int32_t c = 0; c < l.Cin; ++c) table[w + c * l.K + l.K - 1] = 1.0f;
    }
}

// Transmit construction (selectable beside the trained table): the one-hot shortcuts, every other
// weight and bias 0. Both heads then score 0 for every class.
void ConstructTx(const nn_net& net, const nn_plan& plan, float* table) { ShortcutsOneHot(net, plan, table); }

// Render construction (selectable beside the trained table): the one-hot shortcuts, and the level
// head's (head 2's) last bias 40 at class 0, everything else 0. Head 1
// scores every shape alike; head 2 puts all but e^-40 of each of the other
// classes' share on the lowest level class.
constexpr float kLowestLevelScore = 40.0f;
void ConstructRender(const nn_net& net, const nn_plan& plan, float* table) {
    ShortcutsOneHot(net, plan, table);
    table[plan.layer_blocks[kClsL14].b + 0] = kLowestLevelScore;
}

// The two instances: one table, their own block order, stored order,
// construction and descriptor.
constexpr nn_net Instance(const char* name, const nn_layer* layers, nn_block_order order, nn_construct_fn construct,
                          const char* descriptor, const int16_t* stored, int32_t stored_count) {
    nn_net n{};
    n.name = name;
    n.regions = kRegions;
    n.region_count = kClsRegionCount;
    n.layers = layers;
    n.layer_count = kClsLayerCount;
    n.split = kClsLayerCount;
    n.input_frames = kBweclsInputRing;
    n.input_frame_floats = 1;
    n.scratch_region = kNnNone;
    n.order = order;
    n.tail[0] = TailScores;
    n.tail[1] = TailScores;
    n.construct = construct;
    n.descriptor = descriptor;
    n.block_layers = stored;
    n.block_layer_count = stored_count;
    return n;
}

const nn_net kTxNet = Instance("bwecls_tx", kTxLayers.l, nn_block_order::kWeightsFirst, ConstructTx,
                               qix_txbwe_descriptor, kTxOrder, sizeof kTxOrder / sizeof kTxOrder[0]);
const nn_net kRenderNet = Instance("bwecls_render", kRenderLayers.l, nn_block_order::kBiasFirst, ConstructRender,
                                   qix_bwecls_render_descriptor, kRenderOrder,
                                   sizeof kRenderOrder / sizeof kRenderOrder[0]);

nn_network g_tx{&kTxNet, QIX_TXBWE_TRAINED_IS_DEFAULT ? qix_bwecls_tx_trained_table : nullptr};
nn_network g_render{&kRenderNet, QIX_RENDERBWE_TRAINED_IS_DEFAULT ? qix_bwecls_render_trained_table : nullptr};

}  // namespace

int32_t txbwe_net1_state_size() { return kBweclsStateBytes; }

void txbwe_net1_forward(float* out, const float* in, void* state) {
    nn_forward(g_tx, kNnFormPortable, out, in, state, 0, 0);
}
void txbwe_net1_forward_avx2(float* out, const float* in, void* state) {
    nn_forward(g_tx, kNnFormAvx2, out, in, state, 0, 0);
}
void bwecls_render_forward(float* out, const float* in, void* state) {
    nn_forward(g_render, kNnFormPortable, out, in, state, 0, 0);
}
void bwecls_render_forward_avx2(float* out, const float* in, void* state) {
    nn_forward(g_render, kNnFormAvx2, out, in, state, 0, 0);
}

bool bwecls_prepare() { return nn_network_prepare(g_tx) && nn_network_prepare(g_render); }

nn_network& bwecls_tx_network() { return g_tx; }
nn_network& bwecls_render_network() { return g_render; }

const float* bwecls_tx_trained_weights() { return qix_bwecls_tx_trained_table; }
const float* bwecls_render_trained_weights() { return qix_bwecls_render_trained_table; }
