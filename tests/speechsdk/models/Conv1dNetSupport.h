#pragma once
// Test support for the 1-D waveform networks (voice activity, double talk):
// the identity check of a layer table against its regions, a seeded weight
// table, the ring counters of a state, and an independent double-precision
// reference of a whole stream.
//
// The reference reads each layer as a valid convolution over the whole
// zero-prefixed stream: nominal output frame m of a layer (K taps, stride S,
// nominal length T, N = (T - K)/S + 1 outputs) reads input frames
// S·m - (T - S·N) + k, k = 0..K-1. Its layer list and the stored tensor
// order are given by the test from the networks' documented tables, not
// taken from the model's source.
//
// Threads: test thread only.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "speechsdk/models/vad/conv1d_net.h"

namespace c1_test {

inline bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// One line per broken identity: a ring length or channel count that does
// not follow from a layer's T, offsets, taps and stride, a layer reading a
// frame its input ring no longer holds, a region read before it is written,
// a plain output block too small, regions outside the state size.
inline std::vector<std::string> TableFaults(const c1_net& net) {
    std::vector<std::string> faults;
    std::vector<bool> written(static_cast<size_t>(net.region_count), false);
    auto fault = [&](const c1_layer& l, const std::string& what) { faults.push_back(std::string(l.name) + ": " + what); };
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const c1_layer& l = net.layers[i];
        const int32_t n_out = c1_layer_outputs(l);
        const int32_t l_in = l.T - l.in_off;
        const int32_t l_out = n_out - l.out_off;
        int32_t in_frames = net.input_frames, in_channels = net.input_channels;
        if (l.in != kC1Input) {
            if (l.in < 0 || l.in >= net.region_count) {
                fault(l, "input region out of range");
                continue;
            }
            in_frames = net.regions[l.in].frames;
            in_channels = net.regions[l.in].channels;
            if (!written[static_cast<size_t>(l.in)]) fault(l, "reads a region nothing wrote before");
        }
        if (l_in != in_frames) fault(l, "input ring " + std::to_string(in_frames) + ", derived " + std::to_string(l_in));
        if (l.Cin != in_channels) fault(l, "input channels");
        if ((n_out - l.steps) * l.S < l.in_off) fault(l, "reads frames older than its input ring holds");
        if (l_in > l.steps && (l.steps - 1) * l.S + l.K > l_in) fault(l, "a call's windows exceed the input ring");
        if (l.op == c1_op::kBlock) {
            if (l_out != l.steps) fault(l, "block outputs are plain blocks of `steps` frames");
            for (int16_t s : {net.conv_scratch, net.shortcut_scratch}) {
                if (net.regions[s].frames < l.steps || net.regions[s].channels != l.Cout) fault(l, "scratch too small");
            }
            if (l.shortcut_of < 0 || l.shortcut_of > i || net.layers[l.shortcut_of].op != c1_op::kBlock ||
                net.layers[l.shortcut_of].K != l.K || net.layers[l.shortcut_of].Cin != l.Cin)
                fault(l, "shortcut tensor of another shape");
        }
        if (l.out == kC1Output) {
            if (l_out != l.steps) fault(l, "output array of `steps` frames");
            continue;
        }
        if (l.out < 0 || l.out >= net.region_count) {
            fault(l, "output region out of range");
            continue;
        }
        const c1_region& r = net.regions[l.out];
        if (l.op == c1_op::kConv && r.frames != l_out) fault(l, "output ring " + std::to_string(r.frames) + ", derived " + std::to_string(l_out));
        if (l.op == c1_op::kBlock && r.frames <= l.steps) fault(l, "sum ring keeps no history");
        if (r.channels != l.Cout) fault(l, "output channels");
        written[static_cast<size_t>(l.out)] = true;
    }
    int32_t floats = 0;
    for (int32_t r = 0; r < net.region_count; ++r) floats += c1_region_floats(net.regions[r]);
    if (floats * 4 > net.state_bytes) faults.push_back("regions exceed the state size");
    return faults;
}

// A weight table in the plan's layout (descriptor slot copied), every
// tensor value seeded: weights uniform with variance 1/fan-in, biases small
// and positive so the ReLUs stay busy.
struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using Table = std::unique_ptr<float[], AlignedFree>;
inline Table SeededTable(const c1_network& network, uint32_t seed) {
    const c1_plan& plan = network.plan;
    const size_t bytes = (plan.table_bytes + 31) / 32 * 32;
    Table t(static_cast<float*>(std::aligned_alloc(32, bytes)));
    std::memset(t.get(), 0, bytes);
    std::mt19937 rng(seed);
    const c1_net& net = *network.net;
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const c1_layer& l = net.layers[i];
        const float a = std::sqrt(3.0f / static_cast<float>(l.K * l.Cin));
        std::uniform_real_distribution<float> w(-a, a), b(0.0f, 0.1f);
        for (int32_t k = 0; k < c1_tensor_floats(l, c1_role::kWeights); ++k) t[plan.w[i] + k] = w(rng);
        for (int32_t k = 0; k < c1_tensor_floats(l, c1_role::kBias); ++k) t[plan.b[i] + k] = b(rng);
        if (l.op == c1_op::kBlock && l.shortcut_of == i) {
            std::uniform_real_distribution<float> s(-1.0f, 1.0f);
            for (int32_t k = 0; k < c1_tensor_floats(l, c1_role::kShortcut); ++k) t[plan.sc[i] + k] = s(rng);
        }
    }
    const char* descriptor = network.net->descriptor;
    std::memcpy(reinterpret_cast<char*>(t.get()) + plan.descriptor_slot, &descriptor, sizeof descriptor);
    return t;
}

// A zeroed table (descriptor slot kept) for hand-set weights.
inline Table ZeroTable(const c1_network& network) {
    Table t = SeededTable(network, 1);
    std::memset(t.get(), 0, static_cast<size_t>(network.plan.weight_floats) * 4);
    return t;
}

// Swaps a table in for the life of the object.
struct UseTable {
    c1_network& net;
    UseTable(c1_network& n, const float* t) : net(n) { c1_network_use_weights_for_test(net, t); }
    ~UseTable() { c1_network_use_weights_for_test(net, nullptr); }
    UseTable(const UseTable&) = delete;
    UseTable& operator=(const UseTable&) = delete;
};

// Every ring counter slot of a state (one per region), for bit comparisons.
inline std::vector<int32_t> Counters(const c1_network& network, const void* state) {
    std::vector<int32_t> c;
    const c1_net& net = *network.net;
    for (int32_t r = 0; r < net.region_count; ++r)
        c.push_back(c1_ring_counter(static_cast<const float*>(state) + network.plan.region_offsets[r],
                                    net.regions[r].frames, net.regions[r].channels));
    return c;
}
inline int32_t CounterOf(const c1_network& network, const void* state, const char* region) {
    const c1_net& net = *network.net;
    for (int32_t r = 0; r < net.region_count; ++r)
        if (std::strcmp(net.regions[r].name, region) == 0)
            return c1_ring_counter(static_cast<const float*>(state) + network.plan.region_offsets[r],
                                   net.regions[r].frames, net.regions[r].channels);
    return -1;
}

// ---- Reference ----------------------------------------------------------------

struct RefLayer {
    bool block;
    int32_t Cin, Cout, K, S, T;
};
// A tensor of the stored order: layer index and role 'w', 'b' or 's'.
struct RefTensor {
    int32_t layer;
    char role;
};
struct RefNet {
    std::vector<RefLayer> layers;
    std::vector<RefTensor> order;
    int32_t shared_shortcut = -1;  // layer whose shortcut every block uses, -1: each its own
};

// The documented geometry the large VAD and the double-talk network share:
// five stride-2 stems (channels ch[0] -> ... -> ch[5]), seven residual blocks
// of 32 channels (the first of stride 2), three tail convolutions to 16, 8
// and 4 channels and the 128-tap output layer to 2.
inline std::vector<RefLayer> LargeGeometry(const std::vector<int32_t>& ch) {
    std::vector<RefLayer> v = {{false, ch[0], ch[1], 128, 2, 13679}, {false, ch[1], ch[2], 9, 2, 6776},
                               {false, ch[2], ch[3], 9, 2, 3384},    {false, ch[3], ch[4], 9, 2, 1688},
                               {false, ch[4], ch[5], 9, 2, 840},     {true, 32, 32, 9, 2, 416}};
    for (int32_t T : {204, 196, 188, 180, 172, 164}) v.push_back({true, 32, 32, 9, 1, T});
    v.push_back({false, 32, 16, 9, 1, 156});
    v.push_back({false, 16, 8, 9, 1, 148});
    v.push_back({false, 8, 4, 9, 1, 140});
    v.push_back({false, 4, 2, 128, 1, 132});
    return v;
}

// Tensor offsets from the stored order: each at a multiple of 8 floats.
inline int32_t RefOffset(const RefNet& net, int32_t layer, char role) {
    int32_t at = 0;
    for (const RefTensor& t : net.order) {
        const RefLayer& l = net.layers[static_cast<size_t>(t.layer)];
        const int32_t n = t.role == 'w' ? l.Cout * l.K * l.Cin : t.role == 'b' ? l.Cout : l.Cin * l.K;
        if (t.layer == layer && t.role == role) return at;
        at = (at + n + 7) / 8 * 8;
    }
    return -1;
}

// The last layer's output stream (frames × its channels) for an input
// stream of `frames` frames × layers[0].Cin, in double.
inline std::vector<double> RefRun(const RefNet& net, const float* table, const std::vector<float>& input,
                                  int32_t frames) {
    std::vector<double> x(input.begin(), input.end());
    int32_t n = frames;
    for (size_t i = 0; i < net.layers.size(); ++i) {
        const RefLayer& l = net.layers[i];
        const int32_t N = (l.T - l.K) / l.S + 1;
        const int32_t lead = l.T - l.S * N;
        const int32_t m_count = n / l.S;
        const float* W = table + RefOffset(net, static_cast<int32_t>(i), 'w');
        const float* b = table + RefOffset(net, static_cast<int32_t>(i), 'b');
        const float* sc = l.block ? table + RefOffset(net, net.shared_shortcut >= 0 ? net.shared_shortcut
                                                                                     : static_cast<int32_t>(i), 's')
                                  : nullptr;
        std::vector<double> y(static_cast<size_t>(m_count) * l.Cout, 0.0);
        for (int32_t m = 0; m < m_count; ++m) {
            for (int32_t o = 0; o < l.Cout; ++o) {
                double acc = b[o];
                double skip = 0.0;
                for (int32_t k = 0; k < l.K; ++k) {
                    const int32_t t = l.S * m - lead + k;
                    if (t < 0 || t >= n) continue;
                    for (int32_t c = 0; c < l.Cin; ++c)
                        acc += static_cast<double>(W[(o * l.K + k) * l.Cin + c]) * x[static_cast<size_t>(t) * l.Cin + c];
                    if (sc != nullptr) skip += static_cast<double>(sc[o * l.K + k]) * x[static_cast<size_t>(t) * l.Cin + o];
                }
                y[static_cast<size_t>(m) * l.Cout + o] = (acc > 0.0 ? acc : 0.0) + skip;
            }
        }
        x.swap(y);
        n = m_count;
    }
    return x;
}

inline double Rms(const std::vector<double>& v) {
    double s = 0.0;
    for (double a : v) s += a * a;
    return v.empty() ? 0.0 : std::sqrt(s / static_cast<double>(v.size()));
}

}  // namespace c1_test
