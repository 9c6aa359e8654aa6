/*
 * Turns a network's layer table into a plan of offsets and runs the layers by it. nn_plan_build
 * lays out the state regions, weight blocks and packed copies; nn_network_prepare passes it to
 * nn_table::Prepare along with the allocator and the packing step. nn_forward then resolves each
 * layer's operands from those offsets into the caller's state and the weight table, and a tail
 * function writes the output. A network must be prepared before a forward pass, since the walk
 * reads the plan and weights unchecked.
 */
#include "speechsdk/models/frame/nn_net.h"

#include <cstdlib>
#include <cstring>

#include "speechsdk/models/frame/nn_table_prepare.h"

namespace {
// Eight floats are 32 bytes, one AVX register, so offsets rounded here keep the alignment of a
// 32-byte aligned base: 8 stays 8, 9 becomes 16.
int32_t RoundUp8(int32_t n) { return (n + 7) / 8 * 8; }
}  // namespace

void nn_plan_build(const nn_net& net, nn_plan* plan) {
    plan->region_offsets.assign(static_cast<size_t>(net.region_count), 0);
    int32_t at = 0;
    for (int32_t r = 0; r < net.region_count; ++r) {
        plan->region_offsets[static_cast<size_t>(r)] = at;
        // Regions lie back to back in index order, without padding.
        at += nn_region_floats(net.regions[r]);
    }
    plan->state_floats = at;

    plan->layer_blocks.assign(static_cast<size_t>(net.layer_count), nn_layer_blocks{});
    plan->blocks.clear();
    int32_t w = 0;
    auto add = [&](int32_t layer, int32_t floats, int32_t* where) {
        // An absent block gets no entry and leaves its offset at the default.
        if (floats <= 0) return;
        *where = w;
        plan->blocks.push_back(nn_block{layer, w, floats});
        // The padding belongs to no block: 10 floats at 0 are recorded as 10, and the next block
        // starts at 16.
        w = RoundUp8(w + floats);
    };
    // block_layers lets the weight table follow an order other than the run order; without it,
    // blocks follow the layer index.
    const int32_t count = net.block_layers != nullptr ? net.block_layer_count : net.layer_count;
    for (int32_t n = 0; n < count; ++n) {
        const int32_t i = net.block_layers != nullptr ? net.block_layers[n] : n;
        if (i < 0 || i >= net.layer_count) continue;
        const nn_layer& l = net.layers[i];
        // A layer that reuses an earlier one's weights takes no room in the table. An index not
        // below its own counts as no reuse, and the layer gets its own blocks.
        if (l.weights_of >= 0 && l.weights_of < i) continue;
        nn_layer_blocks& lb = plan->layer_blocks[static_cast<size_t>(i)];
        const nn_geometry g = nn_kernel_row_of(l.kernel).geometry(l);
        if (net.order == nn_block_order::kBiasFirst) add(i, g.b, &lb.b);
        add(i, g.w, &lb.w);
        add(i, g.w2, &lb.w2);
        if (net.order == nn_block_order::kWeightsFirst) add(i, g.b, &lb.b);
    }
    // Runs after all blocks are placed, because block_layers may list a source late. Ascending
    // order also resolves chains: if 5 reuses 3 and 3 reuses 1, layer 3 is already filled in when
    // 5 copies it.
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const nn_layer& l = net.layers[i];
        if (l.weights_of >= 0 && l.weights_of < i)
            plan->layer_blocks[static_cast<size_t>(i)] = plan->layer_blocks[static_cast<size_t>(l.weights_of)];
    }
    // Taken from the last block, not from w, which includes padding. A two-float bias at 16 gives
    // end 18, so the slot is at byte 72; 19 floats (76 bytes) would move it to 80.
    const int32_t end = plan->blocks.empty() ? 0 : plan->blocks.back().offset + plan->blocks.back().floats;
    plan->weight_floats = end;
    // The descriptor pointer follows the last tensor at the next 8-byte
    // boundary (not the next 32-byte one: a table ending in a two-float bias
    // has its slot right behind it).
    plan->descriptor_slot = (end * 4 + 7) / 8 * 8;
    plan->table_bytes = static_cast<size_t>(plan->descriptor_slot) + sizeof(const char*);

    plan->packed_offsets.assign(static_cast<size_t>(net.layer_count), -1);
    int32_t p = 0;
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const nn_layer& l = net.layers[i];
        const nn_kernel_row& row = nn_kernel_row_of(l.kernel);
        const int32_t floats = row.packed_floats != nullptr ? row.packed_floats(l) : 0;
        // Layers without a packed form, or without a first weight block to pack from, keep -1.
        // Layers that share weights still get separate packed copies, as packing depends on the
        // layer's shape.
        if (floats <= 0 || plan->layer_blocks[static_cast<size_t>(i)].w < 0) continue;
        plan->packed_offsets[static_cast<size_t>(i)] = p;
        p = RoundUp8(p + floats);
    }
    plan->packed_floats = p;
}

namespace {
// Repacks every layer's weights from the table in use.
void Repack(nn_network& network) {
    const nn_net& net = *network.net;
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const int32_t at = network.plan.packed_offsets[static_cast<size_t>(i)];
        if (at < 0) continue;
        const nn_layer& l = net.layers[i];
        const nn_layer_blocks& lb = network.plan.layer_blocks[static_cast<size_t>(i)];
        nn_kernel_row_of(l.kernel).pack(l, network.weights + lb.w, lb.w2 >= 0 ? network.weights + lb.w2 : nullptr,
                                        network.packed + at);
    }
}
}  // namespace

bool nn_network_prepare(nn_network& network) {
    return nn_table::Prepare(
        network, nn_plan_build, [](size_t bytes) { return static_cast<float*>(std::aligned_alloc(32, bytes)); },
        [&network] {
            // Nothing to pack counts as success.
            if (network.plan.packed_floats == 0) return true;
            // aligned_alloc wants a size that is a multiple of the alignment.
            const size_t bytes = (static_cast<size_t>(network.plan.packed_floats) * sizeof(float) + 31) / 32 * 32;
            network.packed = static_cast<float*>(std::aligned_alloc(32, bytes));
            if (network.packed == nullptr) return false;
            Repack(network);
            return true;
        });
}

const float* nn_network_construction(nn_network& network) {
    return nn_network_prepare(network) ? network.constructed : nullptr;
}

void nn_network_use_weights_for_test(nn_network& network, const float* table) {
    if (!nn_network_prepare(network)) return;
    // The packed copies derive from the table, so they must be rebuilt after the switch, or the
    // kernels reading them would still run on the old weights. They are overwritten in place: no
    // forward pass may run on this network meanwhile.
    nn_table::UseWeights(network, table);
    Repack(network);
}

const char* nn_weights_descriptor(const nn_plan& plan, const float* table) {
    return nn_table::Descriptor(plan, table);
}

namespace {
// The walk's own data, fetched at the start of each part: the layer
// descriptors, the plan's per-layer entries and the kernel rows. Between two
// frames the networks' weights and states sweep the caches, so these small
// tables are cold, and every layer's call waits on them.
void TouchRange(const void* p, size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (size_t o = 0; o < bytes; o += 64) __builtin_prefetch(c + o, 0, 3);
    // Steps of 64 from an unaligned start can miss the last cache line: 8 bytes starting at byte
    // 60 of a line end in the next one.
    if (bytes > 0) __builtin_prefetch(c + bytes - 1, 0, 3);
}

void AheadTables(const nn_network& network, int32_t from, int32_t to) {
    const nn_net& net = *network.net;
    const nn_plan& plan = network.plan;
    const size_t n = static_cast<size_t>(to - from);
    TouchRange(net.layers + from, n * sizeof(nn_layer));
    TouchRange(plan.layer_blocks.data() + from, n * sizeof(nn_layer_blocks));
    TouchRange(plan.packed_offsets.data() + from, n * sizeof(int32_t));
    TouchRange(plan.region_offsets.data(), plan.region_offsets.size() * sizeof(int32_t));
    // Relies on the kernel rows being contiguous, starting with enum value 0.
    TouchRange(&nn_kernel_row_of(static_cast<nn_kernel>(0)), static_cast<size_t>(nn_kernel::kCount) * sizeof(nn_kernel_row));
}

void RunLayers(const nn_network& network, int32_t form, const float* in, float* state, int32_t from, int32_t to) {
    const nn_net& net = *network.net;
    const nn_plan& plan = network.plan;
    const int32_t* offsets = plan.region_offsets.data();
    const float* weights = network.weights;
    float* scratch = net.scratch_region >= 0 ? state + offsets[net.scratch_region] : nullptr;
    auto operand = [&](int16_t r) -> float* {
        // The cast lets one lambda serve inputs and outputs; a layer must not name kNnInput as its
        // output, or its kernel would write to the caller's input.
        if (r == kNnInput) return const_cast<float*>(in);
        if (r < 0) return nullptr;
        return state + offsets[r];
    };
    auto block = [&](int32_t at) -> const float* { return at >= 0 ? weights + at : nullptr; };
    AheadTables(network, from, to);
    // Table order is execution order: a layer must come after those whose output it reads in the
    // same pass.
    for (int32_t i = from; i < to; ++i) {
        const nn_layer& l = net.layers[i];
        const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(i)];
        const nn_args a{operand(l.out), operand(l.in), operand(l.in2), block(lb.w), block(lb.w2), block(lb.b),
                        scratch, &l, nn_layer_packed(network, i)};
        nn_kernel_row_of(l.kernel).run[form](a);
    }
}
}  // namespace

// With both flags zero the whole network runs. first_part_only stops at split and leaves out
// untouched; second_part_only resumes there and wins if both are set. A split pass needs the same
// state in both calls, since the second part reads regions the first one wrote.
int32_t nn_forward(const nn_network& network, int32_t form, float* out, const float* in, void* state,
                   int32_t first_part_only, int32_t second_part_only) {
    const nn_net& net = *network.net;
    float* s = static_cast<float*>(state);
    if (second_part_only == 0) RunLayers(network, form, in, s, 0, net.split);
    if (first_part_only != 0 && second_part_only == 0) return 0;
    RunLayers(network, form, in, s, net.split, net.layer_count);
    net.tail[form](out, s, net, network.plan.region_offsets.data());
    return 0;
}

// Covers the last layer's whole output ring, ring length times frame size; needs at least one
// layer.
int32_t nn_last_output_floats(const nn_net& net) {
    const nn_layer& l = net.layers[net.layer_count - 1];
    const nn_geometry g = nn_kernel_row_of(l.kernel).geometry(l);
    return g.out_len * g.out_frame;
}

// A tail for networks whose result is the last layer's region as it stands. That layer's out must
// be a state region, and the caller's buffer must hold nn_last_output_floats(net) floats.
void nn_tail_copy_last(float* out, float* state, const nn_net& net, const int32_t* region_offsets) {
    std::memcpy(out, state + region_offsets[net.layers[net.layer_count - 1].out],
                sizeof(float) * static_cast<size_t>(nn_last_output_floats(net)));
}
