#pragma once
// The seeded weight tables of the parity fixtures, generated the same way by
// the C++ tests and by tools/nnmirror/nnmirror.py (see its README):
//
//   - one xorshift32 stream (x ^= x << 13; x ^= x >> 17; x ^= x << 5) from
//     the fixture's seed, over the plan's blocks in table order, one value
//     per float of a block;
//   - value v = (x >> 8) · 2^-24 · 2 - 1, uniform in [-1, 1) and exact in
//     float32, times the block's float32 scale gain / sqrt(fan-in) (computed
//     in double, rounded once), one float32 product;
//   - fan-in (nn_parity_fan_in) is the sum's length of one output value:
//     the weight floats per bias value where the layer has a bias, else the
//     weight floats per output channel, the 4 taps of the mask smoothing.
//     A layer's bias block takes its weights' fan-in.
// Gaps between blocks and the descriptor slot are left as they are.
// The 1-D networks (conv1d_net.h) take the stream over their tensors in
// stored order; fan-in K·Cin for a layer's weights and bias, K for a
// block's depthwise shortcut (a shared shortcut is one tensor). The
// residual-echo network's tensors (nlpnet_layer_of, stored order) take
// 3·Cin for weights and bias alike.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/models/vad/conv1d_net.h"

namespace parity {

struct Xorshift32 {
    uint32_t x;
    uint32_t Next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    // Uniform in [-1, 1), exact in float32.
    float Uniform() { return static_cast<float>(static_cast<double>(Next() >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0); }
};

inline int32_t FanIn(const nn_layer& l) {
    const nn_geometry g = nn_kernel_row_of(l.kernel).geometry(l);
    if (l.kernel == nn_kernel::kConv2dFlatPlane) return 4;
    const int32_t w = g.w + g.w2;
    int32_t per = g.b > 0 ? g.b : (l.Cout > 0 ? l.Cout : l.Cin);
    if (per <= 0) per = 1;
    const int32_t fan = w / per;
    return fan > 0 ? fan : 1;
}

inline float Scale(const nn_layer& l, double gain) {
    return static_cast<float>(gain / std::sqrt(static_cast<double>(FanIn(l))));
}

// Fills every block of `table` (the plan's layout) from the stream.
inline void FillTable(const nn_net& net, const nn_plan& plan, float* table, uint32_t seed, double gain) {
    Xorshift32 rng{seed != 0 ? seed : 1u};
    for (const nn_block& b : plan.blocks) {
        const float s = Scale(net.layers[b.layer], gain);
        for (int32_t i = 0; i < b.floats; ++i) table[b.offset + i] = rng.Uniform() * s;
    }
}

// A zeroed 32-byte aligned table of `table_bytes` (rounded up to 32) with
// the descriptor slot at byte `slot` copied from `construction`; null when
// the allocation fails.
inline float* NewZeroTable(size_t table_bytes, int32_t slot, const float* construction) {
    const size_t bytes = (table_bytes + 31) / 32 * 32;
    auto* t = static_cast<float*>(std::aligned_alloc(32, bytes));
    if (t == nullptr) return nullptr;
    std::memset(t, 0, bytes);
    std::memcpy(reinterpret_cast<char*>(t) + slot, reinterpret_cast<const char*>(construction) + slot, sizeof(void*));
    return t;
}

// A new 32-byte aligned table in `network`'s layout filled from the stream,
// the descriptor slot copied from the construction; free it with std::free.
inline float* NewTable(nn_network& network, uint32_t seed, double gain) {
    if (!nn_network_prepare(network)) return nullptr;
    const nn_plan& plan = network.plan;
    float* t = NewZeroTable(plan.table_bytes, plan.descriptor_slot, nn_network_construction(network));
    if (t != nullptr) FillTable(*network.net, plan, t, seed, gain);
    return t;
}

// NewTable made the network's current weights (benchmarks: once for the
// program's life).
inline const float* UseNewTable(nn_network& network, uint32_t seed, double gain) {
    const float* t = NewTable(network, seed, gain);
    if (t != nullptr) nn_network_use_weights_for_test(network, t);
    return t;
}

inline int32_t C1FanIn(const c1_layer& l, c1_role role) {
    const int32_t fan = role == c1_role::kShortcut ? l.K : l.K * l.Cin;
    return fan > 0 ? fan : 1;
}

// A new 32-byte aligned table in a 1-D network's layout filled from the
// stream, the descriptor slot copied from the construction; free it with
// std::free.
inline float* NewC1Table(c1_network& network, uint32_t seed, double gain) {
    if (!c1_network_prepare(network)) return nullptr;
    const c1_net& net = *network.net;
    const c1_plan& plan = network.plan;
    float* t = NewZeroTable(plan.table_bytes, plan.descriptor_slot, c1_network_construction(network));
    if (t == nullptr) return nullptr;
    Xorshift32 rng{seed != 0 ? seed : 1u};
    for (int32_t i = 0; i < net.tensor_count; ++i) {
        const c1_tensor& tensor = net.tensors[i];
        const c1_layer& l = net.layers[tensor.layer];
        const int32_t* where = tensor.role == c1_role::kWeights ? plan.w : tensor.role == c1_role::kBias ? plan.b : plan.sc;
        const float s = static_cast<float>(gain / std::sqrt(static_cast<double>(C1FanIn(l, tensor.role))));
        float* at = t + where[tensor.layer];
        for (int32_t k = 0; k < c1_tensor_floats(l, tensor.role); ++k) at[k] = rng.Uniform() * s;
    }
    return t;
}

inline int32_t NlpFanIn(const nlpnet_layer_shape& l) { return 3 * (l.cin > 0 ? l.cin : 1); }

// A new 32-byte aligned table in the residual-echo network's layout filled
// from the stream, the descriptor slot copied from the construction; free it
// with std::free.
inline float* NewNlpTable(uint32_t seed, double gain) {
    constexpr int32_t kSlot = (kNlpWeightFloats + 1) / 2 * 2;  // floats: the next 8-byte boundary
    float* t = NewZeroTable(static_cast<size_t>(kSlot) * 4 + sizeof(void*), kSlot * 4, nlpnet_construction());
    if (t == nullptr) return nullptr;
    Xorshift32 rng{seed != 0 ? seed : 1u};
    for (int32_t i = 0; i < static_cast<int32_t>(nlpnet_layer::kCount); ++i) {
        const nlpnet_layer_shape l = nlpnet_layer_of(static_cast<nlpnet_layer>(i));
        const float s = static_cast<float>(gain / std::sqrt(static_cast<double>(NlpFanIn(l))));
        for (int32_t k = 0; k < l.cout * 3 * l.cin; ++k) t[l.w + k] = rng.Uniform() * s;
        if (l.b >= 0)
            for (int32_t k = 0; k < l.cout; ++k) t[l.b + k] = rng.Uniform() * s;
    }
    return t;
}

}  // namespace parity
