#pragma once
// The forward pass of the speech SDK's 1-D waveform networks (the two
// voice-activity networks and the double-talk network) as data: a constant
// layer table of strided 1-D convolutions and residual blocks over a constant
// state layout, run once by c1_forward through a table of kernel functions,
// the portable one or the AVX2+FMA one. Both forms therefore make the same
// kernel calls in the same order with the same arguments and weights.
//
// Why not the frame's interpreter (models/frame/nn_net.h): these networks'
// last layer writes the caller's output array, not a state region (their
// state sizes are fixed constants that hold no output), their weight blocks
// lie in an order of their own (the large VAD stores its first layer's bias
// first and its weights last, and the other layers rotated), and the
// double-talk network's seven blocks share one shortcut tensor. The table
// here keeps those facts as data: the stored tensor order is a list.
//
// Threads:
//   1. c1_network_prepare may run on any thread any number of times; the
//      first call builds the plan, the weight construction and the twin's
//      packed weights once (under std::call_once). Constructors
//      call it, never a frame path.
//   2. c1_forward runs on the owner's frame thread; it allocates, locks and
//      checks nothing (the table identities are checked by the tests).
//
// Ownership: nets, layers, regions and trained tables are constant program
// data; the constructed table belongs to the c1_network for the program's
// life, and so does the packed storage.
//
//   alignas(32) static float g_table[kTableFloats];
//   alignas(32) static float g_packed[kPackedFloats];
//   static c1_network g_net = {&kNet, nullptr, g_table, kTableFloats, g_packed, kPackedFloats};
//   if (!c1_network_prepare(g_net)) return nullptr;      // constructor
//   c1_forward(g_net, kC1Portable, out, ring, state);     // a step
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "speechsdk/kernels/nn_conv1d.h"

// Operands besides the state's regions.
constexpr int16_t kC1Input = -1;   // the input ring given to c1_forward
constexpr int16_t kC1Output = -2;  // the caller's output array (plain frames)

constexpr int32_t kC1MaxRegions = 24;
constexpr int32_t kC1MaxLayers = 20;

// A region of the state buffer: frames × channels floats, rounded up to a
// multiple of 8 floats, then 8 floats more (the first holds a ring's write
// counter), so every region starts on a 32-byte boundary.
struct c1_region {
    const char* name;
    int32_t frames;
    int32_t channels;
};
constexpr int32_t c1_region_floats(const c1_region& r) { return (r.frames * r.channels + 7) / 8 * 8 + 8; }

enum class c1_op : uint8_t {
    kConv,   // full convolution with bias and ReLU (stride S)
    kBlock,  // residual block: depthwise shortcut + conv (C -> C), summed into the out ring
};

// One row of a layer table, in the kernels' terms: T the nominal input
// length, `steps` frames written per call, the ring shortenings.
struct c1_layer {
    const char* name;
    c1_op op;
    int16_t in;
    int16_t out;
    int32_t Cin;
    int32_t Cout;
    int32_t K;
    int32_t S;
    int32_t steps;
    int32_t T;
    int32_t out_off;
    int32_t in_off;
    int16_t shortcut_of;  // blocks: the layer whose shortcut tensor this one uses (its own index: its own)
};

// Nominal output length of a layer (valid convolution over T frames).
constexpr int32_t c1_layer_outputs(const c1_layer& l) { return (l.T - l.K) / l.S + 1; }

// The tensors of a weight table, in stored order.
enum class c1_role : uint8_t { kWeights, kBias, kShortcut };
struct c1_tensor {
    int16_t layer;
    c1_role role;
};

struct c1_plan;
// The network's documented weight construction: fills `table` (zero on
// entry, plan.weight_floats floats) tensor by tensor through the plan.
typedef void (*c1_construct_fn)(const struct c1_net& net, const c1_plan& plan, float* table);

struct c1_net {
    const char* name;
    const c1_region* regions;
    int32_t region_count;
    const c1_layer* layers;
    int32_t layer_count;
    const c1_tensor* tensors;
    int32_t tensor_count;
    int16_t conv_scratch;      // region of a block's conv output (plain frames)
    int16_t shortcut_scratch;  // region of a block's shortcut output (plain frames)
    int32_t input_frames;      // input ring length
    int32_t input_channels;
    int32_t state_bytes;       // the network's state size (regions fit inside)
    c1_construct_fn construct;
    const char* descriptor;    // written into the slot after the weight table
};

// Derived once per network.
struct c1_plan {
    int32_t region_offsets[kC1MaxRegions];  // floats from the state start
    int32_t state_floats;                   // what the regions take
    int32_t w[kC1MaxLayers];                // tensor offsets in floats, -1: none
    int32_t b[kC1MaxLayers];
    int32_t sc[kC1MaxLayers];
    int32_t packed[kC1MaxLayers];    // a shortcut tensor's packed block in floats, -1: none
    int32_t packed_w[kC1MaxLayers];  // a weight tensor's packed block (broadcast form), -1: none
    int32_t packed_floats;           // what the packed blocks take
    int32_t weight_values;   // floats in all tensors, padding excluded
    int32_t weight_floats;   // end of the last tensor (no padding after it)
    int32_t descriptor_slot; // byte offset of the descriptor pointer, the next 8-byte boundary
    size_t table_bytes;      // table plus the slot
};

// Size of one tensor of a layer, in floats.
constexpr int32_t c1_tensor_floats(const c1_layer& l, c1_role role) {
    return role == c1_role::kWeights ? l.Cout * l.K * l.Cin : role == c1_role::kBias ? l.Cout : l.Cin * l.K;
}
// Floats a weight table takes with its descriptor slot, rounded up to 32
// bytes: the size of the static storage a network's construction lives in.
constexpr int32_t c1_table_storage_floats(const c1_layer* layers, const c1_tensor* tensors, int32_t count) {
    int32_t end = 0;
    for (int32_t t = 0; t < count; ++t)
        end = (end + 7) / 8 * 8 + c1_tensor_floats(layers[tensors[t].layer], tensors[t].role);
    const int32_t slot_floats = (end * 4 + 7) / 8 * 2 + static_cast<int32_t>(sizeof(const char*)) / 4;
    return (slot_floats + 7) / 8 * 8;
}
// The twin's weights packed once per table, in stored order, each block at
// a multiple of 8 floats: a shortcut tensor in nn_conv1d_dw_pack's layout
// (K taps of nn_packed_ld(C) floats), a weight tensor in nn_conv1d_pack's
// where its broadcast form runs (0: none). The broadcast form runs only on
// layers of at least kC1BroadcastMinSteps frames a call: with fewer, its
// blocks hold too few chains (a block's five frames left 3 to 5 sums in
// flight) and the dot form is faster.
constexpr int32_t kC1BroadcastMinSteps = 10;
constexpr int32_t c1_packed_floats(const c1_layer& l, c1_role role) {
    return role == c1_role::kShortcut ? l.K * ((l.Cin + 7) / 8 * 8)
           : role == c1_role::kWeights && l.steps >= kC1BroadcastMinSteps
               ? nn_conv1d_packed_floats(l.K, l.Cin, l.Cout)
               : 0;
}
constexpr int32_t c1_packed_storage_floats(const c1_layer* layers, const c1_tensor* tensors, int32_t count) {
    int32_t end = 0;
    for (int32_t t = 0; t < count; ++t) end += (c1_packed_floats(layers[tensors[t].layer], tensors[t].role) + 7) / 8 * 8;
    return end;
}
// Offsets of the regions and of the tensors in stored order, each tensor at a
// multiple of 8 floats, zeros between; the descriptor slot right after the
// last tensor at the next 8-byte boundary.
void c1_plan_build(const c1_net& net, c1_plan* plan);

// The kernels one form calls; the _packed ones (null: none, the plain ones
// run) read the weights packed once: the shortcuts' give the plain ones'
// bits, the dense ones' are the broadcast form (within the twin bound).
struct c1_kernels {
    void (*conv)(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t Cout,
                 const float* b, int32_t steps, int32_t out_off, int32_t in_off);
    void (*conv_strided)(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t S,
                         int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off);
    void (*dw)(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t steps,
               int32_t out_off, int32_t in_off);
    void (*dw_strided)(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t S,
                       int32_t steps, int32_t out_off, int32_t in_off);
    void (*conv_packed)(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t Cout,
                        const float* b, int32_t steps, int32_t out_off, int32_t in_off, const float* wt);
    void (*conv_strided_packed)(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                                int32_t S, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                                int32_t in_off, const float* wt);
    void (*dw_packed)(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C, int32_t steps,
                      int32_t out_off, int32_t in_off, const float* wt);
    void (*dw_strided_packed)(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t C,
                              int32_t S, int32_t steps, int32_t out_off, int32_t in_off, const float* wt);
    // The lane form of narrow dense layers (null: none), where
    // nn_conv1d_lanes_fit holds; no packed block.
    void (*conv_lanes)(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin, int32_t Cout,
                       const float* b, int32_t steps, int32_t out_off, int32_t in_off);
    void (*conv_strided_lanes)(float* out, const float* in, const float* W, int32_t T, int32_t K, int32_t Cin,
                               int32_t S, int32_t Cout, const float* b, int32_t steps, int32_t out_off,
                               int32_t in_off);
};
extern const c1_kernels kC1Portable;
extern const c1_kernels kC1Avx2;

// A network as the program holds it. The construction and the packed
// weights are built into static storage (no heap block that would outlive
// every record).
// A layer's tensors as c1_forward reads them, resolved when the table in
// use is set: weights, bias, packed weights (null: none), shortcut and its
// packed block (null: none or not a block); lanes: a dense layer the lane
// form fits.
struct c1_layer_tensors {
    const float* w;
    const float* b;
    const float* w_packed;
    const float* sc;
    const float* sc_packed;
    bool lanes;
};

struct c1_network {
    const c1_net* net;
    const float* trained;   // trained table in the plan's layout with its slot; null: the construction
    float* storage;         // 32-byte aligned, zero, storage_floats floats
    int32_t storage_floats;
    float* packed_storage = nullptr;  // 32-byte aligned, packed_storage_floats floats (too small: no packing)
    int32_t packed_storage_floats = 0;
    std::once_flag once{};
    bool ready = false;
    c1_plan plan{};
    float* constructed = nullptr;    // storage once built
    const float* weights = nullptr;  // what c1_forward reads
    float* packed = nullptr;         // packed_storage once packed from `weights`; null: no packing
    c1_layer_tensors tensors[kC1MaxLayers]{};  // from `weights` and `packed`
};

bool c1_network_prepare(c1_network& network);
// The constructed table (also when a trained one exists), for tests.
const float* c1_network_construction(c1_network& network);
// Tests only: make the forward pass read `table` (null: back to the
// default) and repack its weights. Call between steps only.
void c1_network_use_weights_for_test(c1_network& network, const float* table);
// The descriptor pointer in the slot after a table.
const char* c1_weights_descriptor(const c1_plan& plan, const float* table);

// One pass: every layer in table order. `in` is the input ring (frames and
// its counter), `out` the caller's array for the layers writing kC1Output.
void c1_forward(const c1_network& network, const c1_kernels& k, float* out, const float* in, void* state);

// Ring counter slot of a region (the float after its frames), as int32 bits.
int32_t c1_ring_counter(const float* ring, int32_t frames, int32_t channels);
void c1_set_ring_counter(float* ring, int32_t frames, int32_t channels, int32_t value);

// Softmax of two scores, the larger subtracted before expf (the same
// probability, and no inf/inf when a score is large): e1 / (e0 + e1) with
// the exponentials in float and the sum and quotient in double.
float c1_softmax2(float z0, float z1);
