#pragma once
// A network's forward pass as data: a constant table of layer descriptors
// over a constant state layout, run by one interpreter through the kernel
// table (nn_kernel_table.h) in the portable or the AVX2+FMA column. Both
// forms therefore make the same kernel calls in the same order with the same
// arguments; only the per-form output tail is code of the network's own.
//
// The derived facts (region offsets, the weight-block manifest) live in an
// nn_plan that nn_network_prepare builds once, under std::call_once, with the
// weight table, at the network's first creation; the forward pass only reads
// them.
//
// Threads:
//   1. nn_network_prepare may run on any thread, any number of times; the
//      first call builds, the others wait for it. Constructors call it, never
//      a frame path.
//   2. nn_forward runs on the owner's frame thread; it allocates, locks and
//      checks nothing (the table identities are checked by the tests).
//
// Ownership: nets, layers, regions and trained weight tables are constant
// program data; the plan and a constructed table belong to the nn_network
// object for the life of the program.
//
//   static nn_network g_net = {&kNet, nullptr};
//   if (!nn_network_prepare(g_net)) return nullptr;     // constructor
//   nn_forward(g_net, kNnFormPortable, out, in, state, first, second);
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "speechsdk/models/frame/nn_kernel_table.h"

constexpr int32_t kNnFormPortable = 0;
constexpr int32_t kNnFormAvx2 = 1;

// A region of the state buffer: `frames` frames of `frame_floats` floats. It
// takes its float count rounded up to a multiple of 8 and then 8 floats more
// (the first of them a ring's write counter), so every region starts on a
// 32-byte boundary. A ring is a region longer than the frames its writer
// writes per call; the others are plain blocks rewritten in every call.
// A shared block holds the short-lived outputs of several layers in turn,
// each with its own shape (frames x frame_floats is then its capacity, the
// largest use): every writer writes it as a plain block from frame 0, and
// every reader reads it before the next writer does.
struct nn_region {
    const char* name;
    int32_t frames;
    int32_t frame_floats;
    bool shared = false;
};

// Floats a region takes in the state buffer.
constexpr int32_t nn_region_floats(const nn_region& r) { return (r.frames * r.frame_floats + 7) / 8 * 8 + 8; }

// Order of a layer's blocks in the weight table.
enum class nn_block_order : uint8_t { kBiasFirst, kWeightsFirst };

struct nn_net;
// Output tail of one form: writes the pass's output from the state after the
// last layer.
typedef void (*nn_tail_fn)(float* out, float* state, const nn_net& net, const int32_t* region_offsets);
// The network's documented deterministic weight construction: fills `table`
// (weight_floats floats, zero on entry) block by block through the plan.
struct nn_plan;
typedef void (*nn_construct_fn)(const nn_net& net, const nn_plan& plan, float* table);

struct nn_net {
    const char* name;
    const nn_region* regions;
    int32_t region_count;
    const nn_layer* layers;
    int32_t layer_count;
    int32_t split;             // layers [0, split) are the first part of the two-part call
    int32_t input_frames;      // frames of the forward input (a plain block)
    int32_t input_frame_floats;
    int16_t scratch_region;    // region every layer's scratch points to, or kNnNone
    nn_block_order order;
    nn_tail_fn tail[2];        // [form]
    nn_construct_fn construct;
    const char* descriptor;    // written into the slot after the weight table
    // Optional order in which the layers' blocks lie in the table (layer
    // indices; null: layer order), for blobs whose stored order is not the
    // order the layers run in. Layers left out own no blocks.
    const int16_t* block_layers = nullptr;
    int32_t block_layer_count = 0;
};

// Where a layer's blocks lie in the weight table, in floats (-1: none).
struct nn_layer_blocks {
    int32_t w = -1;
    int32_t w2 = -1;
    int32_t b = -1;
};

// One block of the manifest.
struct nn_block {
    int32_t layer;   // the layer owning it
    int32_t offset;  // floats from the table start, a multiple of 8
    int32_t floats;
};

struct nn_plan {
    std::vector<int32_t> region_offsets;  // floats from the state start
    int32_t state_floats = 0;
    std::vector<nn_layer_blocks> layer_blocks;
    std::vector<nn_block> blocks;         // in table order
    int32_t weight_floats = 0;            // the last block's end (floats up to the last tensor's end)
    int32_t descriptor_slot = 0;          // byte offset of the descriptor pointer after the table
    size_t table_bytes = 0;               // table plus the slot
    // The twins' prepacked weights (a buffer of the network's own beside
    // its table, never part of a record or state): each layer's offset in
    // floats, a multiple of 8 (-1: none), and the total.
    std::vector<int32_t> packed_offsets;
    int32_t packed_floats = 0;
};

// Derives region offsets and the weight manifest from the layer table: each
// layer's blocks (bias, weights, second weights, or weights first) in layer
// order, each starting at a multiple of 8 floats; a layer with weights_of
// set reuses that earlier layer's blocks.
void nn_plan_build(const nn_net& net, nn_plan* plan);

// A network as the program holds it: its table, its trained weights (null
// while none exist) and what is built once.
struct nn_network {
    const nn_net* net;
    const float* trained;  // trained table in the plan's layout with its descriptor slot; null: the construction
    std::once_flag once{};
    bool ready = false;
    nn_plan plan{};
    float* constructed = nullptr;  // 32-byte aligned, kept for the program's life
    const float* weights = nullptr;  // what nn_forward reads
    float* packed = nullptr;  // 32-byte aligned, kept for the program's life; repacked from `weights`
};

// The prepacked weights of layer i for the table in use (null: none).
inline const float* nn_layer_packed(const nn_network& network, int32_t i) {
    const int32_t at = network.plan.packed_offsets[static_cast<size_t>(i)];
    return at >= 0 ? network.packed + at : nullptr;
}

// Builds the plan, the construction and the prepacked weights of the table
// in use once; false when they could not be allocated. Constructors call it before anything else is allocated.
bool nn_network_prepare(nn_network& network);
// The constructed table (also when a trained one exists), for tests.
const float* nn_network_construction(nn_network& network);
// Tests only: make the forward pass read `table` (null: back to the default,
// the trained table or else the construction) and repack its weights. Call
// between frames only.
void nn_network_use_weights_for_test(nn_network& network, const float* table);
// The descriptor pointer stored in the slot after a table.
const char* nn_weights_descriptor(const nn_plan& plan, const float* table);

// The two-part forward call: unless second_part_only, layers [0, split);
// then, unless first_part_only, layers [split, count) and the form's tail.
// Layer input kNnInput reads `in`; nothing else reads `in` or writes `out`.
int32_t nn_forward(const nn_network& network, int32_t form, float* out, const float* in, void* state,
                   int32_t first_part_only, int32_t second_part_only);

// Floats the last layer writes per call (its output's frames × frame size;
// less than its region holds when that is a shared block).
int32_t nn_last_output_floats(const nn_net& net);
// Tail shared by simple networks: copies what the last layer wrote to out.
// The twin moves 8 floats at a time.
void nn_tail_copy_last(float* out, float* state, const nn_net& net, const int32_t* region_offsets);
void nn_tail_copy_last_avx2(float* out, float* state, const nn_net& net, const int32_t* region_offsets);

// Descriptor text: "<file> : <model name> : ver=N", the file part ours.
#define NN_DESCRIPTOR(file, model, version) file " : " model " : ver=" #version
