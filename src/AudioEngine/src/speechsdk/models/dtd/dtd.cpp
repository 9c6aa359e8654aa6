// The double-talk network: state layout, layer table, stored tensor order,
// the weight construction (the trained table is the default) and the
// process step. Both forms of the step are written once here and differ
// only in the kernel table their forward pass runs.
#include "speechsdk/models/dtd/dtd.h"

#include <cstdlib>

#include "speechsdk/models/dtd/dtd_tables.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/runtime/se_avx2.h"

// The descriptor, also the slot after the embedded trained table
// (dtdnet_table.S points at it), and the table itself.
extern "C" const char qix_dtdnet_descriptor[] = "model_fused.json : DTD_0000 : ver=20240110";
extern "C" const float qix_dtdnet_trained_table[];

// Set when the trained table passed its acceptance rule on held-out scenes
// (README.md); the construction stays selectable either way.
const bool kDtdTrainedIsDefault = true;

namespace {

enum Region : int16_t { R_S1, R_S2, R_S3, R_S4, R_S5, R_CONV, R_SHORT, R_B0, R_B1, R_B2, R_B3, R_B4, R_B5, R_B6,
                        R_T1, R_T2, R_T3, kRegions };
constexpr c1_region kRegionTable[] = {
    {"stem 1", 168, 4}, {"stem 2", 88, 8},   {"stem 3", 48, 8},   {"stem 4", 28, 16},  {"stem 5", 18, 32},
    {"conv", 5, 32},    {"shortcut", 5, 32}, {"B0 sum", 13, 32},  {"B1 sum", 13, 32},  {"B2 sum", 13, 32},
    {"B3 sum", 13, 32}, {"B4 sum", 13, 32},  {"B5 sum", 13, 32},  {"B6 sum", 13, 32},  {"tail 1", 13, 16},
    {"tail 2", 13, 8},  {"tail 3", 132, 4},
};
static_assert(sizeof kRegionTable / sizeof kRegionTable[0] == kRegions, "one region per name");

constexpr int16_t kShortcutLayer = 5;  // block 0 holds the one shortcut tensor

constexpr c1_layer Conv(const char* name, int16_t in, int16_t out, int32_t Cin, int32_t Cout, int32_t K, int32_t S,
                        int32_t steps, int32_t T, int32_t out_off, int32_t in_off) {
    return c1_layer{name, c1_op::kConv, in, out, Cin, Cout, K, S, steps, T, out_off, in_off, -1};
}
constexpr c1_layer Block(const char* name, int16_t in, int16_t out, int32_t S, int32_t T, int32_t off_out,
                         int32_t off_in) {
    return c1_layer{name, c1_op::kBlock, in, out, 32, 32, 9, S, 5, T, off_out, off_in, kShortcutLayer};
}

// Layer order: stems 1..5 (0..4), blocks 0..6 (5..11), tails 1..4 (12..15).
constexpr c1_layer kLayers[] = {
    Conv("stem 1", kC1Input, R_S1, 3, 4, 128, 2, 160, 13679, 6608, 13232),
    Conv("stem 2", R_S1, R_S2, 4, 8, 9, 2, 80, 6776, 3296, 6608),
    Conv("stem 3", R_S2, R_S3, 8, 8, 9, 2, 40, 3384, 1640, 3296),
    Conv("stem 4", R_S3, R_S4, 8, 16, 9, 2, 20, 1688, 812, 1640),
    Conv("stem 5", R_S4, R_S5, 16, 32, 9, 2, 10, 840, 398, 812),
    Block("block 0", R_S5, R_B0, 2, 416, 199, 398),
    Block("block 1", R_B0, R_B1, 1, 204, 191, 191),
    Block("block 2", R_B1, R_B2, 1, 196, 183, 183),
    Block("block 3", R_B2, R_B3, 1, 188, 175, 175),
    Block("block 4", R_B3, R_B4, 1, 180, 167, 167),
    Block("block 5", R_B4, R_B5, 1, 172, 159, 159),
    Block("block 6", R_B5, R_B6, 1, 164, 151, 151),
    Conv("tail 1", R_B6, R_T1, 32, 16, 9, 1, 5, 156, 135, 143),
    Conv("tail 2", R_T1, R_T2, 16, 8, 9, 1, 5, 148, 127, 135),
    Conv("tail 3", R_T2, R_T3, 8, 4, 9, 1, 5, 140, 0, 127),
    Conv("tail 4", R_T3, kC1Output, 4, 2, 128, 1, 5, 132, 0, 0),
};

constexpr c1_tensor W(int16_t layer) { return {layer, c1_role::kWeights}; }
constexpr c1_tensor B(int16_t layer) { return {layer, c1_role::kBias}; }

// Stored order: every layer's weights then bias, in layer order; the shared
// shortcut right after block 0.
constexpr c1_tensor kTensors[] = {
    W(0),  B(0),  W(1),  B(1),  W(2),  B(2),  W(3),  B(3),  W(4),  B(4),
    W(5),  B(5),  {kShortcutLayer, c1_role::kShortcut},
    W(6),  B(6),  W(7),  B(7),  W(8),  B(8),  W(9),  B(9),  W(10), B(10), W(11), B(11),
    W(12), B(12), W(13), B(13), W(14), B(14), W(15), B(15),
};

// Untrained construction: the large VAD's energy detector on two signals.
//   1. Stem 1 makes the pairs (+e, -e) and (+y, -y) of the residual e
//      (signal 1) and the echo estimate y (signal 2) on the newest tap; the
//      microphone (signal 3) has weight 0. After the ReLU each pair adds up
//      to |e| or |y|.
//   2. Every later convolution keeps two groups: the first half of its
//      output channels averages the first half of its inputs (the residual's
//      level), the second half the second (the echo estimate's); weights
//      1/(K · Cin/2) (stem 2, over the two halves of a pair, 1/K); no bias.
//   3. The blocks' convolutions are zero; the fixed shortcut (1 at the newest
//      tap) passes the levels on.
//   4. Tail 4 over its 128 frames: z1 = a · E_e and z0 = c + a · E_y / 2, so
//      p = sigmoid(a · (E_e - E_y / 2) - c): double talk when the residual
//      stays above half the echo estimate's level and above an absolute
//      floor (a = 1000, c = 4: silence gives 0.018, p = 0.5 at a mean
//      residual magnitude of 0.004 with no echo).
constexpr float kLevelGain = 1000.0f;
constexpr float kTalkBias = 4.0f;
constexpr float kEchoShare = 0.5f;

void Construct(const c1_net& net, const c1_plan& plan, float* table) {
    float* sc = table + plan.sc[kShortcutLayer];
    for (int32_t c = 0; c < 32; ++c) sc[c * 9 + 8] = 1.0f;
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const c1_layer& l = net.layers[i];
        if (l.op == c1_op::kBlock) continue;
        float* Wt = table + plan.w[i];
        auto w = [&](int32_t o, int32_t k, int32_t c) -> float& { return Wt[(o * l.K + k) * l.Cin + c]; };
        if (l.in == kC1Input) {
            w(0, l.K - 1, 0) = 1.0f;
            w(1, l.K - 1, 0) = -1.0f;
            w(2, l.K - 1, 1) = 1.0f;
            w(3, l.K - 1, 1) = -1.0f;
            continue;
        }
        const int32_t half_in = l.Cin / 2;
        if (l.out == kC1Output) {
            const float v = kLevelGain / static_cast<float>(l.K * half_in);
            for (int32_t k = 0; k < l.K; ++k) {
                for (int32_t c = 0; c < half_in; ++c) {
                    w(1, k, c) = v;
                    w(0, k, half_in + c) = kEchoShare * v;
                }
            }
            table[plan.b[i]] = kTalkBias;
            continue;
        }
        const bool after_pairs = net.layers[i - 1].in == kC1Input;
        const float v = 1.0f / static_cast<float>(after_pairs ? l.K : l.K * half_in);
        for (int32_t o = 0; o < l.Cout; ++o) {
            const int32_t group = o < l.Cout / 2 ? 0 : half_in;
            for (int32_t k = 0; k < l.K; ++k)
                for (int32_t c = 0; c < half_in; ++c) w(o, k, group + c) = v;
        }
    }
}

constexpr c1_net kNet = {
    "dtdnet",
    kRegionTable,
    kRegions,
    kLayers,
    static_cast<int32_t>(sizeof kLayers / sizeof kLayers[0]),
    kTensors,
    static_cast<int32_t>(sizeof kTensors / sizeof kTensors[0]),
    R_CONV,
    R_SHORT,
    kDtdRing,
    kDtdSignals,
    kDtdStateSize,
    &Construct,
    qix_dtdnet_descriptor,
};

constexpr int32_t StateFloats() {
    int32_t total = 0;
    for (const c1_region& r : kRegionTable) total += c1_region_floats(r);
    return total;
}
static_assert(StateFloats() * 4 == kDtdStateSize, "the regions fill the state");

constexpr int32_t kTableFloats = c1_table_storage_floats(kLayers, kTensors, sizeof kTensors / sizeof kTensors[0]);
constexpr int32_t kPackedFloats = c1_packed_storage_floats(kLayers, kTensors, sizeof kTensors / sizeof kTensors[0]);
alignas(32) float g_table[kTableFloats];
alignas(32) float g_packed[kPackedFloats];
c1_network g_net{&kNet,    kDtdTrainedIsDefault ? qix_dtdnet_trained_table : nullptr, g_table, kTableFloats,
                 g_packed, kPackedFloats};

void Process(const c1_kernels& k, dtdnet_model* m, const float* in1, const float* in2, const float* in3,
             float* out) {
    int32_t pos = m->write_pos;
    for (int32_t i = 0; i < kDtdHop; ++i) {
        float* frame = m->ring + pos * kDtdSignals;
        frame[0] = in1[i];
        frame[1] = in2[i];
        frame[2] = in3[i];
        if (++pos == kDtdRing) pos = 0;
    }
    m->write_pos = pos;
    c1_set_ring_counter(m->ring, kDtdRing, kDtdSignals, pos);
    float y[2 * kDtdOutputs];
    c1_forward(g_net, k, y, m->ring, m->state);
    if (m->warmup > 0) {
        --m->warmup;
        for (int32_t i = 0; i < kDtdOutputs; ++i) out[i] = 0.0f;
        return;
    }
    for (int32_t i = 0; i < kDtdOutputs; ++i) out[i] = c1_softmax2(y[2 * i], y[2 * i + 1]);
}

}  // namespace

dtdnet_model* dtdnet_create() {
    const bool avx2 = se_use_avx2() != 0;
    if (!nn_model_gate()) return nullptr;
    if (!c1_network_prepare(g_net)) return nullptr;
    auto* m = static_cast<dtdnet_model*>(std::calloc(1, sizeof(dtdnet_model)));
    if (m == nullptr) return nullptr;
    m->process = avx2 ? &dtdnet_process_avx2 : &dtdnet_process;
    m->descriptor = c1_weights_descriptor(g_net.plan, g_net.weights);  // the slot after the table
    m->warmup = kDtdWarmup;
    m->state = std::calloc(1, kDtdStateSize);
    if (m->state == nullptr) {
        std::free(m);
        return nullptr;
    }
    return m;
}

void dtdnet_destroy(dtdnet_model* m) {
    if (m == nullptr) return;
    std::free(m->state);
    std::free(m);
}

int32_t dtdnet_state_size() { return kDtdStateSize; }

void dtdnet_forward(float* out, const float* in, void* state) { c1_forward(g_net, kC1Portable, out, in, state); }
void dtdnet_forward_avx2(float* out, const float* in, void* state) { c1_forward(g_net, kC1Avx2, out, in, state); }

void dtdnet_process(dtdnet_model* m, const float* in1, const float* in2, const float* in3, float* out) {
    Process(kC1Portable, m, in1, in2, in3, out);
}
void dtdnet_process_avx2(dtdnet_model* m, const float* in1, const float* in2, const float* in3, float* out) {
    Process(kC1Avx2, m, in1, in2, in3, out);
}

c1_network& dtdnet_network() { return g_net; }
const float* dtdnet_trained_weights() { return qix_dtdnet_trained_table; }
