// The two voice-activity networks: constants, state layouts, layer tables,
// stored tensor orders, the weight construction (the trained tables are the
// defaults), and the process and raw steps. Both forms of a step are written
// once here and differ only in the kernel table their forward pass runs.
#include "speechsdk/models/vad/vad.h"

#include <cstdlib>
#include <cstring>

#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/vad/vad_tables.h"
#include "speechsdk/runtime/se_avx2.h"

// The networks' descriptors, also the slots after their embedded trained
// tables (vad24m_table.S and vad2m_table.S point at them).
extern "C" const char qix_vad24m_descriptor[] = "vad_24m_gen3B.json :  : ver=0";
extern "C" const char qix_vad2m_descriptor[] = "vad_2m_gen3C.json :  : ver=0";
// The *_table.S files: each trained table, QIX_VAD*_TABLE_FLOATS floats, then the slot.
extern "C" const float qix_vad24m_trained_table[];
extern "C" const float qix_vad2m_trained_table[];

// Both trained networks passed the acceptance rule on held-out speakers
// (they agree with the labels more often than the client VAD at every SNR;
// figures in README.md), so they are the defaults.
const bool kVad24mTrainedIsDefault = true;
const bool kVad2mTrainedIsDefault = true;

namespace {

// ---- Large network (vad_24m) ----------------------------------------------

enum LargeRegion : int16_t { L_C1, L_C2, L_C3, L_C4, L_C5, L_CONV, L_SHORT, L_S0, L_S1, L_S2, L_S3, L_S4, L_S5,
                             L_S6, L_D1, L_D2, L_D3, kLargeRegions };
constexpr c1_region kLargeRegionTable[] = {
    {"C1", 168, 2},   {"C2", 88, 4},   {"C3", 48, 8},   {"C4", 28, 16},  {"C5", 18, 32},  {"conv", 5, 32},
    {"shortcut", 5, 32}, {"B0 sum", 13, 32}, {"B1 sum", 13, 32}, {"B2 sum", 13, 32}, {"B3 sum", 13, 32},
    {"B4 sum", 13, 32}, {"B5 sum", 13, 32}, {"B6 sum", 13, 32}, {"D1", 13, 16}, {"D2", 13, 8}, {"D3", 132, 4},
};
static_assert(sizeof kLargeRegionTable / sizeof kLargeRegionTable[0] == kLargeRegions, "one region per name");

constexpr c1_layer Conv(const char* name, int16_t in, int16_t out, int32_t Cin, int32_t Cout, int32_t K, int32_t S,
                        int32_t steps, int32_t T, int32_t out_off, int32_t in_off) {
    return c1_layer{name, c1_op::kConv, in, out, Cin, Cout, K, S, steps, T, out_off, in_off, -1};
}
constexpr c1_layer Block(const char* name, int16_t self, int16_t in, int16_t out, int32_t C, int32_t K, int32_t S,
                         int32_t steps, int32_t T, int32_t out_off, int32_t in_off) {
    return c1_layer{name, c1_op::kBlock, in, out, C, C, K, S, steps, T, out_off, in_off, self};
}

// Layer order: C1..C5 (0..4), B0..B6 (5..11), D1..D3 (12..14), F (15).
constexpr c1_layer kLargeLayers[] = {
    Conv("C1", kC1Input, L_C1, 1, 2, 128, 2, 160, 13679, 6608, 13232),
    Conv("C2", L_C1, L_C2, 2, 4, 9, 2, 80, 6776, 3296, 6608),
    Conv("C3", L_C2, L_C3, 4, 8, 9, 2, 40, 3384, 1640, 3296),
    Conv("C4", L_C3, L_C4, 8, 16, 9, 2, 20, 1688, 812, 1640),
    Conv("C5", L_C4, L_C5, 16, 32, 9, 2, 10, 840, 398, 812),
    Block("B0", 5, L_C5, L_S0, 32, 9, 2, 5, 416, 199, 398),
    Block("B1", 6, L_S0, L_S1, 32, 9, 1, 5, 204, 191, 191),
    Block("B2", 7, L_S1, L_S2, 32, 9, 1, 5, 196, 183, 183),
    Block("B3", 8, L_S2, L_S3, 32, 9, 1, 5, 188, 175, 175),
    Block("B4", 9, L_S3, L_S4, 32, 9, 1, 5, 180, 167, 167),
    Block("B5", 10, L_S4, L_S5, 32, 9, 1, 5, 172, 159, 159),
    Block("B6", 11, L_S5, L_S6, 32, 9, 1, 5, 164, 151, 151),
    Conv("D1", L_S6, L_D1, 32, 16, 9, 1, 5, 156, 135, 143),
    Conv("D2", L_D1, L_D2, 16, 8, 9, 1, 5, 148, 127, 135),
    Conv("D3", L_D2, L_D3, 8, 4, 9, 1, 5, 140, 0, 127),
    Conv("F", L_D3, kC1Output, 4, 2, 128, 1, 5, 132, 0, 0),
};

constexpr c1_tensor W(int16_t layer) { return {layer, c1_role::kWeights}; }
constexpr c1_tensor B(int16_t layer) { return {layer, c1_role::kBias}; }
constexpr c1_tensor SC(int16_t layer) { return {layer, c1_role::kShortcut}; }

// Stored order: C1 bias; B4, B5, B6, D1, D2, D3, F, C2, C3, C4, C5, B0, B1,
// B2, B3; C1 weights. A block stores shortcut, bias, weights; a conv bias,
// weights.
constexpr c1_tensor kLargeTensors[] = {
    B(0),
    SC(9), B(9), W(9), SC(10), B(10), W(10), SC(11), B(11), W(11),
    B(12), W(12), B(13), W(13), B(14), W(14), B(15), W(15),
    B(1), W(1), B(2), W(2), B(3), W(3), B(4), W(4),
    SC(5), B(5), W(5), SC(6), B(6), W(6), SC(7), B(7), W(7), SC(8), B(8), W(8),
    W(0),
};

// ---- Small network (vad_2m) -----------------------------------------------

enum SmallRegion : int16_t { S_C1, S_C2, S_C3, S_CONV, S_SHORT, S_S1, S_S2, S_S3, S_S4, S_S5, S_S6, S_S7, S_D1,
                             kSmallRegions };
constexpr c1_region kSmallRegionTable[] = {
    {"C1", 70, 2},     {"C2", 39, 4},     {"C3", 22, 8},     {"conv", 8, 8},    {"shortcut", 8, 8},
    {"B1 sum", 15, 8}, {"B2 sum", 12, 8}, {"B3 sum", 9, 8},  {"B4 sum", 9, 8},  {"B5 sum", 9, 8},
    {"B6 sum", 9, 8},  {"B7 sum", 9, 8},  {"D1", 128, 4},
};
static_assert(sizeof kSmallRegionTable / sizeof kSmallRegionTable[0] == kSmallRegions, "one region per name");

// Layer order: C1..C3 (0..2), B1..B7 (3..9), D1 (10), F (11).
constexpr c1_layer kSmallLayers[] = {
    Conv("C1", kC1Input, S_C1, 1, 2, 7, 2, 64, 21382, 10618, 21248),
    Conv("C2", S_C1, S_C2, 2, 4, 7, 2, 32, 10688, 5302, 10618),
    Conv("C3", S_C2, S_C3, 4, 8, 7, 2, 16, 5341, 2646, 5302),
    Block("B1", 3, S_C3, S_S1, 8, 7, 2, 8, 2668, 1323, 2646),
    Block("B2", 4, S_S1, S_S2, 8, 9, 2, 4, 1331, 658, 1316),
    Block("B3", 5, S_S2, S_S3, 8, 9, 2, 2, 662, 325, 650),
    Block("B4", 6, S_S3, S_S4, 8, 9, 2, 1, 327, 159, 318),
    Block("B5", 7, S_S4, S_S5, 8, 9, 1, 1, 160, 151, 151),
    Block("B6", 8, S_S5, S_S6, 8, 9, 1, 1, 152, 143, 143),
    Block("B7", 9, S_S6, S_S7, 8, 9, 1, 1, 144, 135, 135),
    Conv("D1", S_S7, S_D1, 8, 4, 9, 1, 1, 136, 0, 127),
    Conv("F", S_D1, kC1Output, 4, 2, 128, 1, 1, 128, 0, 0),
};

// Stored order: C1 bias; B7, D1, F, C2, C3, B1, B2, B3, B4, B5, B6; C1
// weights.
constexpr c1_tensor kSmallTensors[] = {
    B(0),
    SC(9), B(9), W(9), B(10), W(10), B(11), W(11),
    B(1), W(1), B(2), W(2),
    SC(3), B(3), W(3), SC(4), B(4), W(4), SC(5), B(5), W(5), SC(6), B(6), W(6), SC(7), B(7), W(7),
    SC(8), B(8), W(8),
    W(0),
};

// ---- Untrained construction -----------------------------------------------
//
// Each network is built as an energy detector, so a record running the
// construction still answers "more likely speech" for louder input:
//   1. C1 is a (+x, -x) pair on the newest tap, so after its ReLU the two
//      channels add up to |x| (every other sample: stride 2).
//   2. Every later strided or tail convolution averages: every weight
//      1/(K·Cin) (C2, whose two inputs are the two halves of |x|, 1/K), no
//      bias, so every channel carries the smoothed |x|.
//   3. The residual blocks' convolutions are zero (ReLU(0) = 0); their
//      shortcuts hold 1 at the newest tap, so the blocks pass the signal on,
//      decimated by their strides.
//   4. The output layer gives z1 = a · (mean level over its 128 frames) and
//      z0 = c, a constant: p = softmax = sigmoid(a · level - c). With
//      c = 4 silence gives p = 0.018; a = 1000 puts p = 0.5 at a mean |x| of
//      0.004 (a tone of about -44 dBFS peak). It tells loud from quiet, not
//      speech from noise.
// Both networks use the same rules; only their tables differ.
constexpr float kLevelGain = 1000.0f;
constexpr float kSpeechBias = 4.0f;

void ConstructEnergyDetector(const c1_net& net, const c1_plan& plan, float* table) {
    for (int32_t i = 0; i < net.layer_count; ++i) {
        const c1_layer& l = net.layers[i];
        float* W = table + plan.w[i];
        float* b = table + plan.b[i];
        auto w = [&](int32_t o, int32_t k, int32_t c) -> float& { return W[(o * l.K + k) * l.Cin + c]; };
        if (l.op == c1_op::kBlock) {
            float* sc = table + plan.sc[i];
            for (int32_t c = 0; c < l.Cin; ++c) sc[c * l.K + l.K - 1] = 1.0f;
            continue;
        }
        if (l.in == kC1Input) {
            w(0, l.K - 1, 0) = 1.0f;
            w(1, l.K - 1, 0) = -1.0f;
            continue;
        }
        if (l.out == kC1Output) {
            for (int32_t k = 0; k < l.K; ++k)
                for (int32_t c = 0; c < l.Cin; ++c) w(1, k, c) = kLevelGain / static_cast<float>(l.K * l.Cin);
            b[0] = kSpeechBias;
            continue;
        }
        const bool after_pair = net.layers[i - 1].in == kC1Input;
        const float v = 1.0f / static_cast<float>(after_pair ? l.K : l.K * l.Cin);
        for (int32_t o = 0; o < l.Cout; ++o)
            for (int32_t k = 0; k < l.K; ++k)
                for (int32_t c = 0; c < l.Cin; ++c) w(o, k, c) = v;
    }
}

constexpr c1_net kLargeNet = {
    "vad24m",
    kLargeRegionTable,
    kLargeRegions,
    kLargeLayers,
    static_cast<int32_t>(sizeof kLargeLayers / sizeof kLargeLayers[0]),
    kLargeTensors,
    static_cast<int32_t>(sizeof kLargeTensors / sizeof kLargeTensors[0]),
    L_CONV,
    L_SHORT,
    kVad24mRing,
    1,
    kVad24mStateSize,
    &ConstructEnergyDetector,
    qix_vad24m_descriptor,
};
constexpr c1_net kSmallNet = {
    "vad2m",
    kSmallRegionTable,
    kSmallRegions,
    kSmallLayers,
    static_cast<int32_t>(sizeof kSmallLayers / sizeof kSmallLayers[0]),
    kSmallTensors,
    static_cast<int32_t>(sizeof kSmallTensors / sizeof kSmallTensors[0]),
    S_CONV,
    S_SHORT,
    kVad2mRing,
    1,
    kVad2mStateSize,
    &ConstructEnergyDetector,
    qix_vad2m_descriptor,
};

constexpr int32_t RegionFloats(const c1_region* r, int32_t n) {
    int32_t total = 0;
    for (int32_t i = 0; i < n; ++i) total += c1_region_floats(r[i]);
    return total;
}
// The large network's regions fill its state exactly; the small network's
// stated size leaves 256 bytes past its last region unused.
static_assert(RegionFloats(kLargeRegionTable, kLargeRegions) * 4 == kVad24mStateSize, "large state layout");
static_assert(RegionFloats(kSmallRegionTable, kSmallRegions) * 4 <= kVad2mStateSize, "small state layout");

constexpr int32_t kLargeTableFloats = c1_table_storage_floats(kLargeLayers, kLargeTensors,
                                                              sizeof kLargeTensors / sizeof kLargeTensors[0]);
constexpr int32_t kSmallTableFloats = c1_table_storage_floats(kSmallLayers, kSmallTensors,
                                                              sizeof kSmallTensors / sizeof kSmallTensors[0]);
// End of the last tensor: what an embedded table holds before its slot.
constexpr int32_t TableWeightFloats(const c1_layer* layers, const c1_tensor* tensors, int32_t count) {
    int32_t end = 0;
    for (int32_t t = 0; t < count; ++t)
        end = (end + 7) / 8 * 8 + c1_tensor_floats(layers[tensors[t].layer], tensors[t].role);
    return end;
}
static_assert(TableWeightFloats(kLargeLayers, kLargeTensors, sizeof kLargeTensors / sizeof kLargeTensors[0]) ==
                  QIX_VAD24M_TABLE_FLOATS,
              "the embedded table's manifest follows the layer table");
static_assert(TableWeightFloats(kSmallLayers, kSmallTensors, sizeof kSmallTensors / sizeof kSmallTensors[0]) ==
                  QIX_VAD2M_TABLE_FLOATS,
              "the embedded table's manifest follows the layer table");

constexpr int32_t kLargePackedFloats =
    c1_packed_storage_floats(kLargeLayers, kLargeTensors, sizeof kLargeTensors / sizeof kLargeTensors[0]);
constexpr int32_t kSmallPackedFloats =
    c1_packed_storage_floats(kSmallLayers, kSmallTensors, sizeof kSmallTensors / sizeof kSmallTensors[0]);

alignas(32) float g_large_table[kLargeTableFloats];
alignas(32) float g_small_table[kSmallTableFloats];
alignas(32) float g_large_packed[kLargePackedFloats];
alignas(32) float g_small_packed[kSmallPackedFloats];
c1_network g_large{&kLargeNet,         kVad24mTrainedIsDefault ? qix_vad24m_trained_table : nullptr,
                   g_large_table,      kLargeTableFloats,
                   g_large_packed,     kLargePackedFloats};
c1_network g_small{&kSmallNet,         kVad2mTrainedIsDefault ? qix_vad2m_trained_table : nullptr,
                   g_small_table,      kSmallTableFloats,
                   g_small_packed,     kSmallPackedFloats};

// ---- Steps ------------------------------------------------------------------

// y = x · g over n floats, in fixed groups of 8 so that -O2 vectorises it.
inline void Scale(float* __restrict y, const float* __restrict x, const float* __restrict g, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int32_t j = 0; j < 8; ++j) y[i + j] = x[i + j] * g[i + j];
    for (; i < n; ++i) y[i] = x[i] * g[i];
}

// Step 1 and 2: the H new samples end just before ring position (n·H) mod L;
// with the gain on they are scaled block by block, each block's gain coming
// from the block before. The counter then holds the oldest position.
template <int32_t H, int32_t L>
void TakeInput(nn_vad_model* m, const float* in, bool gain) {
    const int32_t n = m->hop_index;
    int32_t pos = (n * H + L - H) % L;
    for (int32_t i = 0; i < H; i += kSeVadAgcBlock) {
        // A block lands in at most two contiguous runs (the ring wraps once).
        for (int32_t j = 0; j < kSeVadAgcBlock;) {
            const int32_t run = kSeVadAgcBlock - j < L - pos ? kSeVadAgcBlock - j : L - pos;
            if (gain)
                Scale(m->ring + pos, in + i + j, m->gain + j, run);
            else
                std::memcpy(m->ring + pos, in + i + j, static_cast<size_t>(run) * sizeof(float));
            j += run;
            pos += run;
            if (pos == L) pos = 0;
        }
        if (gain) se_vad_agc_update(m->gain, &m->agc, in + i);
    }
    c1_set_ring_counter(m->ring, L, 1, (n * H) % L);
}

template <int32_t H, int32_t L, int32_t Outputs>
void Process(c1_network& net, const c1_kernels& k, nn_vad_model* m, const float* in, float* out) {
    TakeInput<H, L>(m, in, m->agc_enabled != 0);
    float y[2 * Outputs];
    c1_forward(net, k, y, m->ring, m->state);
    if (m->warmup > 0) {
        --m->warmup;
        for (int32_t i = 0; i < Outputs; ++i) out[i] = 0.0f;
    } else {
        for (int32_t i = 0; i < Outputs; ++i) out[i] = c1_softmax2(y[2 * i], y[2 * i + 1]);
    }
    m->hop_index = (m->hop_index + 1) % L;
}

template <int32_t H, int32_t L>
void ProcessRaw(c1_network& net, const c1_kernels& k, nn_vad_model* m, const float* in, float* out) {
    TakeInput<H, L>(m, in, false);
    c1_forward(net, k, out, m->ring, m->state);
    m->hop_index = (m->hop_index + 1) % L;
}

nn_vad_model* Create(c1_network& net, int32_t warmup, nn_vad_step_fn process, nn_vad_step_fn process_avx2,
                     nn_vad_step_fn raw, nn_vad_step_fn raw_avx2, void (*destroy)(nn_vad_model*)) {
    const bool avx2 = se_use_avx2() != 0;
    if (!nn_model_gate()) return nullptr;
    if (!c1_network_prepare(net)) return nullptr;
    auto* m = static_cast<nn_vad_model*>(std::calloc(1, sizeof(nn_vad_model)));
    if (m == nullptr) return nullptr;
    m->warmup = warmup;
    m->descriptor = c1_weights_descriptor(net.plan, net.weights);  // the slot after the table
    m->state = std::calloc(1, static_cast<size_t>(net.net->state_bytes));
    if (m->state == nullptr) {
        std::free(m);
        return nullptr;
    }
    se_vad_agc_init(&m->agc);
    for (float& g : m->gain) g = 1.0f;
    m->process = avx2 ? process_avx2 : process;
    m->process_raw = avx2 ? raw_avx2 : raw;
    m->destroy = destroy;
    return m;
}

void Destroy(nn_vad_model* m) {
    if (m == nullptr) return;
    std::free(m->state);
    std::free(m);
}

}  // namespace

nn_vad_model* vad24m_create() {
    return Create(g_large, kVad24mWarmup, &vad24m_process, &vad24m_process_avx2, &vad24m_process_raw,
                  &vad24m_process_raw_avx2, &vad24m_destroy);
}
nn_vad_model* vad2m_create() {
    return Create(g_small, kVad2mWarmup, &vad2m_process, &vad2m_process_avx2, &vad2m_process_raw,
                  &vad2m_process_raw_avx2, &vad2m_destroy);
}
void vad24m_destroy(nn_vad_model* m) { Destroy(m); }
void vad2m_destroy(nn_vad_model* m) { Destroy(m); }
int32_t vad24m_state_size() { return kVad24mStateSize; }
int32_t vad2m_state_size() { return kVad2mStateSize; }

void vad24m_forward(float* out, const float* in, void* state) { c1_forward(g_large, kC1Portable, out, in, state); }
void vad24m_forward_avx2(float* out, const float* in, void* state) { c1_forward(g_large, kC1Avx2, out, in, state); }
void vad2m_forward(float* out, const float* in, void* state) { c1_forward(g_small, kC1Portable, out, in, state); }
void vad2m_forward_avx2(float* out, const float* in, void* state) { c1_forward(g_small, kC1Avx2, out, in, state); }

void vad24m_process(nn_vad_model* m, const float* in, float* out) {
    Process<kVad24mHop, kVad24mRing, kVad24mOutputs>(g_large, kC1Portable, m, in, out);
}
void vad24m_process_avx2(nn_vad_model* m, const float* in, float* out) {
    Process<kVad24mHop, kVad24mRing, kVad24mOutputs>(g_large, kC1Avx2, m, in, out);
}
void vad24m_process_raw(nn_vad_model* m, const float* in, float* out) {
    ProcessRaw<kVad24mHop, kVad24mRing>(g_large, kC1Portable, m, in, out);
}
void vad24m_process_raw_avx2(nn_vad_model* m, const float* in, float* out) {
    ProcessRaw<kVad24mHop, kVad24mRing>(g_large, kC1Avx2, m, in, out);
}
void vad2m_process(nn_vad_model* m, const float* in, float* out) {
    Process<kVad2mHop, kVad2mRing, kVad2mOutputs>(g_small, kC1Portable, m, in, out);
}
void vad2m_process_avx2(nn_vad_model* m, const float* in, float* out) {
    Process<kVad2mHop, kVad2mRing, kVad2mOutputs>(g_small, kC1Avx2, m, in, out);
}
void vad2m_process_raw(nn_vad_model* m, const float* in, float* out) {
    ProcessRaw<kVad2mHop, kVad2mRing>(g_small, kC1Portable, m, in, out);
}
void vad2m_process_raw_avx2(nn_vad_model* m, const float* in, float* out) {
    ProcessRaw<kVad2mHop, kVad2mRing>(g_small, kC1Avx2, m, in, out);
}

c1_network& vad24m_network() { return g_large; }
c1_network& vad2m_network() { return g_small; }
const float* vad24m_trained_weights() { return qix_vad24m_trained_table; }
const float* vad2m_trained_weights() { return qix_vad2m_trained_table; }
