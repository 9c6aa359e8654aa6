// The 1-D networks' pass runner, plan and weight table (see conv1d_net.h).
// This file only calls the AVX2+FMA kernels through kC1Avx2, so it is built
// as a portable file.
#include "speechsdk/models/vad/conv1d_net.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/models/frame/nn_table_prepare.h"

// The initialisers are positional, so their order must follow the fields of c1_kernels. The six
// null entries make c1_forward fall through to the plain kernels even where a layer has a packed
// block or fits the lane form.
const c1_kernels kC1Portable = {&nn_conv1d_relu, &nn_conv1d_strided_relu, &nn_conv1d_dw, &nn_conv1d_dw_strided,
                                nullptr,         nullptr,                 nullptr,       nullptr,
                                nullptr,         nullptr};
// Both lane kernels have to be set or null together: c1_forward tests only conv_lanes before it
// calls either of them.
const c1_kernels kC1Avx2 = {&nn_conv1d_relu_avx2,
                            &nn_conv1d_strided_relu_avx2,
                            &nn_conv1d_dw_avx2,
                            &nn_conv1d_dw_strided_avx2,
                            &nn_conv1d_relu_avx2_packed,
                            &nn_conv1d_strided_relu_avx2_packed,
                            &nn_conv1d_dw_avx2_packed,
                            &nn_conv1d_dw_strided_avx2_packed,
                            &nn_conv1d_relu_avx2_lanes,
                            &nn_conv1d_strided_relu_avx2_lanes};

namespace {
// For n >= 0: 0 stays 0, 1 and 8 give 8, 9 gives 16. Eight floats are 32 bytes, so offsets rounded
// this way keep the alignment of a 32-byte aligned base.
int32_t RoundUp8(int32_t n) { return (n + 7) / 8 * 8; }
}  // namespace

void c1_plan_build(const c1_net& net, c1_plan* plan) {
    int32_t at = 0;
    // A region of 5 frames by 3 channels takes 15 floats, rounded to 16, plus 8, so the next
    // region starts 24 floats later.
    for (int32_t r = 0; r < net.region_count && r < kC1MaxRegions; ++r) {
        plan->region_offsets[r] = at;
        at += c1_region_floats(net.regions[r]);
    }
    plan->state_floats = at;
    // -1 must be in place before the tensor loop, which fills in only what the stored list names.
    // A block that borrows another layer's shortcut has no entry of its own and keeps sc at -1.
    for (int32_t i = 0; i < kC1MaxLayers; ++i) plan->w[i] = plan->b[i] = plan->sc[i] = plan->packed[i] = plan->packed_w[i] = -1;
    int32_t end = 0;
    int32_t values = 0;
    int32_t packed = 0;
    for (int32_t t = 0; t < net.tensor_count; ++t) {
        const c1_tensor& tensor = net.tensors[t];
        // An entry for a layer outside the table or the plan's arrays takes no space, so it does
        // not shift the tensors after it.
        if (tensor.layer < 0 || tensor.layer >= net.layer_count || tensor.layer >= kC1MaxLayers) continue;
        const int32_t n = c1_tensor_floats(net.layers[tensor.layer], tensor.role);
        int32_t* where = tensor.role == c1_role::kWeights ? plan->w : tensor.role == c1_role::kBias ? plan->b : plan->sc;
        where[tensor.layer] = RoundUp8(end);
        // This is 0 for biases and for weights of layers below kC1BroadcastMinSteps, which leaves
        // their packed offset at -1 and the plain tensor in use.
        const int32_t packed_floats = c1_packed_floats(net.layers[tensor.layer], tensor.role);
        if (packed_floats > 0) {
            (tensor.role == c1_role::kShortcut ? plan->packed : plan->packed_w)[tensor.layer] = packed;
            packed += RoundUp8(packed_floats);
        }
        values += n;
        // The end stays unrounded, so padding goes only between tensors. Tensors of 10 and 3
        // floats start at 0 and 16 and end at 19, while the value count is 13.
        end = RoundUp8(end) + n;
    }
    plan->packed_floats = packed;
    plan->weight_values = values;
    plan->weight_floats = end;
    // In bytes, unlike the float offsets above: an end of 19 floats is byte 76, and the slot
    // starts at byte 80.
    plan->descriptor_slot = (end * 4 + 7) / 8 * 8;
    plan->table_bytes = static_cast<size_t>(plan->descriptor_slot) + sizeof(const char*);
}

namespace {
// Packs every shortcut and weight tensor of the table in use that has a block.
void Repack(c1_network& network) {
    // Null means there was no room for the blocks or nothing to pack.
    if (network.packed == nullptr) return;
    const c1_net& net = *network.net;
    for (int32_t i = 0; i < net.layer_count && i < kC1MaxLayers; ++i) {
        const c1_layer& l = net.layers[i];
        const c1_plan& plan = network.plan;
        // Works by owning layer: a shortcut tensor shared by several blocks is packed once, under
        // the layer that stores it.
        if (plan.packed[i] >= 0) nn_conv1d_dw_pack(network.packed + plan.packed[i], network.weights + plan.sc[i], l.K, l.Cin);
        if (plan.packed_w[i] >= 0)
            nn_conv1d_pack(network.packed + plan.packed_w[i], network.weights + plan.w[i], l.K, l.Cin, l.Cout);
    }
}

// Each layer's tensor pointers for the table in use, so a pass looks up
// nothing per layer.
void Resolve(c1_network& network) {
    const c1_net& net = *network.net;
    const c1_plan& plan = network.plan;
    const float* weights = network.weights;
    for (int32_t i = 0; i < net.layer_count && i < kC1MaxLayers; ++i) {
        const c1_layer& l = net.layers[i];
        c1_layer_tensors& t = network.tensors[i];
        t.w = weights + plan.w[i];
        t.b = weights + plan.b[i];
        t.w_packed = network.packed != nullptr && plan.packed_w[i] >= 0 ? network.packed + plan.packed_w[i] : nullptr;
        // The lane form is chosen only for layers without a packed block, so this depends on
        // w_packed being set first.
        t.lanes = t.w_packed == nullptr && nn_conv1d_lanes_fit(l.K, l.Cin, l.S, l.Cout, l.steps);
        t.sc = t.sc_packed = nullptr;
        // Plain convolutions, and blocks without a valid shortcut owner, keep both shortcut
        // pointers null.
        if (l.op == c1_op::kConv || l.shortcut_of < 0 || l.shortcut_of >= kC1MaxLayers) continue;
        // The offset comes from the owner's index, not i, since a borrowing block's own offset is
        // -1.
        t.sc = weights + plan.sc[l.shortcut_of];
        t.sc_packed = network.packed != nullptr && plan.packed[l.shortcut_of] >= 0
                          ? network.packed + plan.packed[l.shortcut_of]
                          : nullptr;
    }
}
}  // namespace

bool c1_network_prepare(c1_network& network) {
    return nn_table::Prepare(
        network, c1_plan_build,
        [&network](size_t bytes) -> float* {
            // The caller's static storage, when it is large enough.
            const bool fits = network.storage != nullptr && bytes <= static_cast<size_t>(network.storage_floats) * 4;
            return fits ? network.storage : nullptr;
        },
        [&network] {
            // Without room for the packed blocks the twin transposes in
            // every call (the same bits).
            const int32_t floats = network.plan.packed_floats;
            // This has to precede the two calls below: Repack writes through the pointer and
            // Resolve derives each layer's packed pointers from it. If it stays null, every layer
            // gets null packed pointers and the unpacked kernels run.
            if (floats > 0 && network.packed_storage != nullptr && floats <= network.packed_storage_floats)
                network.packed = network.packed_storage;
            Repack(network);
            Resolve(network);
            return true;
        });
}

const float* c1_network_construction(c1_network& network) {
    return c1_network_prepare(network) ? network.constructed : nullptr;
}

// Does nothing when preparation fails.
void c1_network_use_weights_for_test(c1_network& network, const float* table) {
    if (!c1_network_prepare(network)) return;
    nn_table::UseWeights(network, table);
    // The packed blocks are copies and the resolved pointers lead into the previous table. Without
    // both calls a pass would go on using the old weights.
    Repack(network);
    Resolve(network);
}

const char* c1_weights_descriptor(const c1_plan& plan, const float* table) {
    return nn_table::Descriptor(plan, table);
}

int32_t c1_ring_counter(const float* ring, int32_t frames, int32_t channels) {
    int32_t c = 0;
    // The counter sits right after the last frame, before any rounding: float 15 in a 5 by 3 ring,
    // float 16 in a 4 by 4 one, where the region's 8 extra floats hold it. memcpy moves the
    // integer's bits without a float conversion or an aliasing violation.
    std::memcpy(&c, ring + static_cast<ptrdiff_t>(frames) * channels, sizeof c);
    return c;
}

void c1_set_ring_counter(float* ring, int32_t frames, int32_t channels, int32_t value) {
    std::memcpy(ring + static_cast<ptrdiff_t>(frames) * channels, &value, sizeof value);
}

namespace {
// y = a + b over n floats, in fixed groups of 8 so that -O2 vectorises it.
inline void AddRows(float* __restrict y, const float* __restrict a, const float* __restrict b, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int32_t j = 0; j < 8; ++j) y[i + j] = a[i + j] + b[i + j];
    for (; i < n; ++i) y[i] = a[i] + b[i];
}
}  // namespace

// Reads the pointers resolved by c1_network_prepare, so that must have succeeded before the first
// pass.
void c1_forward(const c1_network& network, const c1_kernels& k, float* out, const float* in, void* state) {
    const c1_net& net = *network.net;
    const c1_plan& plan = network.plan;
    float* s = static_cast<float*>(state);
    auto operand = [&](int16_t r) -> float* {
        // The cast only lets one lambda serve inputs and outputs; a layer table must not name
        // kC1Input as an output.
        if (r == kC1Input) return const_cast<float*>(in);
        if (r == kC1Output) return out;
        return s + plan.region_offsets[r];
    };
    // All blocks share these two scratch regions and overwrite them, so nothing in them lasts
    // beyond the block that wrote it.
    float* conv_out = s + plan.region_offsets[net.conv_scratch];
    float* shortcut = s + plan.region_offsets[net.shortcut_scratch];
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const c1_layer& l = net.layers[i];
        const c1_layer_tensors& t = network.tensors[i];
        const float* src = operand(l.in);
        const float* W = t.w;
        const float* b = t.b;
        const float* wtc = t.w_packed;
        // The layer's convolution, into dst.
        auto conv = [&](float* dst) {
            if (t.lanes && k.conv_lanes != nullptr) {
                if (l.S == 1)
                    k.conv_lanes(dst, src, W, l.T, l.K, l.Cin, l.Cout, b, l.steps, l.out_off, l.in_off);
                else
                    k.conv_strided_lanes(dst, src, W, l.T, l.K, l.Cin, l.S, l.Cout, b, l.steps, l.out_off, l.in_off);
            } else if (l.S == 1) {
                if (wtc != nullptr && k.conv_packed != nullptr)
                    k.conv_packed(dst, src, W, l.T, l.K, l.Cin, l.Cout, b, l.steps, l.out_off, l.in_off, wtc);
                else
                    k.conv(dst, src, W, l.T, l.K, l.Cin, l.Cout, b, l.steps, l.out_off, l.in_off);
            } else if (wtc != nullptr && k.conv_strided_packed != nullptr) {
                k.conv_strided_packed(dst, src, W, l.T, l.K, l.Cin, l.S, l.Cout, b, l.steps, l.out_off, l.in_off,
                                      wtc);
            } else {
                k.conv_strided(dst, src, W, l.T, l.K, l.Cin, l.S, l.Cout, b, l.steps, l.out_off, l.in_off);
            }
        };
        if (l.op == c1_op::kConv) {
            // A plain convolution writes straight to its operand; the scratch rows and the ring
            // update below are for blocks only.
            conv(operand(l.out));
            continue;
        }
        // Residual block: shortcut and conv read the same window; their sum
        // goes to the block's ring as a writer would put it (position counter
        // mod L, then counter = position + steps).
        const float* SC = t.sc;
        const float* wt = t.sc_packed;
        if (l.S == 1) {
            if (wt != nullptr && k.dw_packed != nullptr)
                k.dw_packed(shortcut, src, SC, l.T, l.K, l.Cin, l.steps, l.out_off, l.in_off, wt);
            else
                k.dw(shortcut, src, SC, l.T, l.K, l.Cin, l.steps, l.out_off, l.in_off);
        } else {
            if (wt != nullptr && k.dw_strided_packed != nullptr)
                k.dw_strided_packed(shortcut, src, SC, l.T, l.K, l.Cin, l.S, l.steps, l.out_off, l.in_off, wt);
            else
                k.dw_strided(shortcut, src, SC, l.T, l.K, l.Cin, l.S, l.steps, l.out_off, l.in_off);
        }
        conv(conv_out);
        // The output index is used directly here, so a block must write to a state region, never
        // to kC1Output.
        const c1_region& ring = net.regions[l.out];
        float* dst = s + plan.region_offsets[l.out];
        int32_t pos = c1_ring_counter(dst, ring.frames, ring.channels) % ring.frames;
        // Stored before the loop moves pos, and not reduced: the modulo on the next read does
        // that. With 10 frames, a counter of 8 and 5 steps, 13 is stored and the next call starts
        // at 3.
        c1_set_ring_counter(dst, ring.frames, ring.channels, pos + l.steps);
        // Frames up to the ring's end are one contiguous run of rows, as are
        // the scratch rows; the scratch regions never overlap the ring.
        for (int32_t f = 0; f < l.steps;) {
            // In that example the first run adds 2 rows at 8 and 9, then pos wraps and the second
            // adds 3 rows at 0 to 2.
            const int32_t frames = l.steps - f < ring.frames - pos ? l.steps - f : ring.frames - pos;
            AddRows(dst + static_cast<ptrdiff_t>(pos) * l.Cout, conv_out + static_cast<ptrdiff_t>(f) * l.Cout,
                    shortcut + static_cast<ptrdiff_t>(f) * l.Cout, frames * l.Cout);
            f += frames;
            pos += frames;
            if (pos == ring.frames) pos = 0;
        }
    }
}

float c1_softmax2(float z0, float z1) {
    // For finite scores the larger exponent becomes 0 and its exponential 1, so the denominator is
    // at least 1. Scores of 1000 and 1000 give 0.5; 0 and 200 give 1, as the smaller exponential
    // underflows to 0.
    const float m = z0 > z1 ? z0 : z1;
    const float e0 = std::exp(z0 - m);
    const float e1 = std::exp(z1 - m);
    return static_cast<float>(static_cast<double>(e1) / (static_cast<double>(e0) + static_cast<double>(e1)));
}
