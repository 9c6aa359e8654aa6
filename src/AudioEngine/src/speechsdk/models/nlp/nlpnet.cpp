// The residual-echo network's forward pass, its state layout, weight layout
// and construction, and the model record's process steps.
//
// The pass is straight-line code over a table of kernel functions, one table
// per form: the residual sums, the ring appends and the skip additions sit
// between the kernel calls, so the two forms make the same calls in the same
// order with the same shapes and weights and differ only in the table. The
// element-wise sums are exact in either form. This file calls the AVX2+FMA
// kernels only through pointers and is built as a portable file.
#include "speechsdk/models/nlp/nlpnet.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/nlp/nlpnet_tables.h"
#include "speechsdk/runtime/se_avx2.h"

// The descriptor, also the slot after the embedded trained table
// (nlpnet_table.S points at it), and the table itself.
extern "C" const char qix_nlpnet_descriptor[] = "tav_nlp_model_fused.json : VORN_DTD_NLP_0000 : ver=20250910";
extern "C" const float qix_nlpnet_trained_table[];

// Set when the trained table passed its acceptance rule on held-out scenes
// (README.md); the construction stays selectable either way.
const bool kNlpTrainedIsDefault = true;

namespace {

constexpr float kSlope = 0.2f;
constexpr const char* kDescriptor = qix_nlpnet_descriptor;

// ---- State layout: regions in state order, each its floats rounded up to 8
// plus 8 (the first of them a ring's counter).
enum Region : int32_t {
    kGateIn, kWork1, kEnc1, kWork2, kEnc2, kWork3, kEnc3, kWork4, kEnc4, kWork5, kWork6,
    kBot1, kBot2, kBot3, kMap1, kMap2, kDec1, kDec2, kDec3, kOutRing, kScratch, kRegionCount
};
constexpr int32_t kRegionValues[kRegionCount] = {
    176,          176 * 8,      3 * 176 * 8, 176 * 16,    3 * 88 * 16, 88 * 24,      3 * 44 * 24,
    44 * 32,      3 * 22 * 32,  1408,        1408,        7 * 22 * 32, 3 * 22 * 32,  7 * 22 * 32,
    176,          176,          3 * 44 * 32, 3 * 88 * 24, 3 * 176 * 16, 3 * 176 * 8, 176 * 3 * 16,
};
constexpr int32_t RegionFloats(int32_t r) { return (kRegionValues[r] + 7) / 8 * 8 + 8; }
struct Offsets {
    int32_t at[kRegionCount];
    int32_t total;
};
constexpr Offsets MakeOffsets() {
    Offsets o{};
    int32_t at = 0;
    for (int32_t r = 0; r < kRegionCount; ++r) {
        o.at[r] = at;
        at += RegionFloats(r);
    }
    o.total = at;
    return o;
}
constexpr Offsets kOffsets = MakeOffsets();
static_assert(kOffsets.total * 4 == kNlpStateSize, "the regions add up to the state size");

// ---- Weight layout: tensors in stored order, each on an 8-float boundary.
constexpr int32_t kLayers = static_cast<int32_t>(nlpnet_layer::kCount);
struct Shape {
    int32_t cout, cin;
};
constexpr Shape kShapes[kLayers] = {
    {1, 1},   {1, 1},   {1, 1},   {1, 1},                                          // G4..G1
    {8, 7},   {8, 8},   {16, 8},  {16, 16}, {24, 16}, {24, 24}, {32, 24}, {32, 32}, // E1..E8
    {32, 32}, {32, 32}, {32, 32}, {32, 32}, {32, 32}, {32, 32}, {32, 32}, {32, 32}, // B1..B8
    {32, 32}, {24, 32}, {24, 24},                                                  // D1
    {24, 24}, {16, 24}, {16, 16},                                                  // D2
    {16, 16}, {8, 16},  {8, 8},                                                    // D3
    {2, 8},                                                                        // output
};
constexpr int32_t kGates = 4;
struct Layout {
    nlpnet_layer_shape l[kLayers];
    int32_t values;
    int32_t floats;
};
constexpr int32_t Up8(int32_t n) { return (n + 7) / 8 * 8; }
constexpr Layout MakeLayout() {
    Layout t{};
    int32_t at = 0;
    for (int32_t i = 0; i < kLayers; ++i) {
        const int32_t w = kShapes[i].cout * 3 * kShapes[i].cin;
        t.l[i] = {kShapes[i].cout, kShapes[i].cin, at, -1};
        t.values += w;
        at = Up8(at + w);
        if (i >= kGates) {
            t.l[i].b = at;
            t.values += kShapes[i].cout;
            at = i + 1 < kLayers ? Up8(at + kShapes[i].cout) : at + kShapes[i].cout;
        }
    }
    t.floats = at;
    return t;
}
constexpr Layout kLayout = MakeLayout();
static_assert(kLayout.values == kNlpWeightValues, "stored values");
static_assert(kLayout.floats == kNlpWeightFloats, "stored floats with padding");
static_assert(QIX_NLPNET_TABLE_FLOATS == kNlpWeightFloats, "the embedded table's manifest");
// The descriptor pointer follows the table at the next 8-byte boundary.
constexpr int32_t kSlotFloat = (kNlpWeightFloats + 1) / 2 * 2;

// The documented construction (untrained): a transparent mask. Every weight
// and bias is 0 but the output layer's bias (1, 0). Every encoder, bottleneck
// and decoder value is then 0 (leaky ReLU and ReLU of 0), the gate products
// are 0 whatever the double-talk plane, and every bin's gain is 1 + 0j.
alignas(32) float g_table[kSlotFloat + 4];
std::once_flag g_once;
// The default weights: the trained table when it is the default.
const float* DefaultTable() { return kNlpTrainedIsDefault ? qix_nlpnet_trained_table : g_table; }
std::atomic<const float*> g_weights{kNlpTrainedIsDefault ? qix_nlpnet_trained_table : g_table};

void Construct() {
    g_table[kLayout.l[static_cast<int32_t>(nlpnet_layer::kOut)].b + 0] = 1.0f;
    const char* d = kDescriptor;
    std::memcpy(&g_table[kSlotFloat], &d, sizeof d);
}

// ---- The twins' prepacked weights: the broadcast forms' transposes of the
// table in use, made once (and again when a test swaps the table) instead of
// in every call. One row per layer a twin may take in that form, at its call
// shape in Forward (bins; time or frequency convolution).
struct PackedLayer {
    nlpnet_layer layer;
    bool time;
    int32_t F;
};
constexpr PackedLayer kPackedLayers[] = {
    {nlpnet_layer::kE1, true, 176}, {nlpnet_layer::kE3, true, 176}, {nlpnet_layer::kE5, true, 88},
    {nlpnet_layer::kE7, true, 44},  {nlpnet_layer::kB2, false, 22}, {nlpnet_layer::kB4, false, 22},
    {nlpnet_layer::kB6, false, 22}, {nlpnet_layer::kB8, false, 22}, {nlpnet_layer::kD1t, true, 44},
    {nlpnet_layer::kD1r, false, 44}, {nlpnet_layer::kD2t, true, 88}, {nlpnet_layer::kD2r, false, 88},
    {nlpnet_layer::kD3t, true, 176}, {nlpnet_layer::kD3r, false, 176},
};
// Room: twice every listed layer's whole transpose (3·Cin rows of Cout
// rounded up to 8), which also holds a transpose in chunks of 8 or more
// outputs (each chunk's rows rounded up to 8).
constexpr int32_t PackedCapacity() {
    int32_t n = 0;
    for (const PackedLayer& p : kPackedLayers) {
        const Shape& sh = kShapes[static_cast<int32_t>(p.layer)];
        n += 2 * 3 * sh.cin * Up8(sh.cout);
    }
    return n;
}
alignas(32) float g_packed[PackedCapacity()];
// Each layer's offset in g_packed, -1: none (also before the first Prepare).
struct PackedAt {
    int32_t at[kLayers];
};
constexpr PackedAt NonePacked() {
    PackedAt p{};
    for (int32_t& a : p.at) a = -1;
    return p;
}
PackedAt g_packed_at = NonePacked();
std::atomic<bool> g_use_packed{true};

int32_t PackedFloats(const PackedLayer& p) {
    const Shape& sh = kShapes[static_cast<int32_t>(p.layer)];
    return p.time ? nn_tconv3_packed_floats(p.F, sh.cin, sh.cout, 1) : nn_fconv3_packed_floats(p.F, sh.cin, sh.cout, 1);
}
void Repack(const float* W) {
    g_packed_at = NonePacked();
    int32_t at = 0;
    for (const PackedLayer& p : kPackedLayers) {
        const int32_t floats = PackedFloats(p);
        if (floats <= 0 || at + floats > PackedCapacity()) continue;
        const int32_t i = static_cast<int32_t>(p.layer);
        const Shape& sh = kShapes[i];
        if (p.time) {
            nn_tconv3_pack(g_packed + at, W + kLayout.l[i].w, p.F, sh.cin, sh.cout, 1);
        } else {
            nn_fconv3_pack(g_packed + at, W + kLayout.l[i].w, sh.cin, sh.cout);
        }
        g_packed_at.at[i] = at;
        at = Up8(at + floats);
    }
}
void Prepare() {
    std::call_once(g_once, [] {
        Construct();
        Repack(g_weights.load(std::memory_order_relaxed));
    });
}

// ---- The kernels of one form. The time and frequency convolutions a twin
// may run in the broadcast form take the layer's prepacked block last (null:
// none); the portable form ignores it.
struct Kernels {
    decltype(&nn_tconv3_leaky_avx2_packed) tconv3_leaky;
    decltype(&nn_tconv3_linear) tconv3_linear;
    decltype(&nn_tconv3_relu_avx2_packed) tconv3_relu;
    decltype(&nn_fconv3_leaky) fconv3_leaky;
    decltype(&nn_fconv3_linear) fconv3_linear;
    decltype(&nn_fconv3_relu_avx2_packed) fconv3_relu;
    decltype(&nn_fconv3_strided_leaky) fconv3_strided_leaky;
    decltype(&nn_fconv_scalar_bias) fconv_scalar_bias;
    decltype(&nn_mul_bcast) mul_bcast;
    decltype(&nn_fupsample2) fupsample2;
};
void PortableTconv3Leaky(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                         const float* b, int32_t steps, int32_t out_off, int32_t in_off, float* scratch, float slope,
                         const float*) {
    nn_tconv3_leaky(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, scratch, slope);
}
void PortableTconv3Relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                        int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra,
                        float* scratch, const float*) {
    nn_tconv3_relu(out, in, W, T, F, Cin, D, Cout, b, steps, out_off, in_off, extra, scratch);
}
void PortableFconv3Relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                        const float* b, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra, const float*) {
    nn_fconv3_relu(out, in, W, T, F, Cin, Cout, b, steps, out_off, in_off, extra);
}
constexpr Kernels kPortable = {PortableTconv3Leaky,      nn_tconv3_linear,     PortableTconv3Relu, nn_fconv3_leaky,
                               nn_fconv3_linear,         PortableFconv3Relu,   nn_fconv3_strided_leaky,
                               nn_fconv_scalar_bias,     nn_mul_bcast,         nn_fupsample2};
constexpr Kernels kAvx2 = {nn_tconv3_leaky_avx2_packed,  nn_tconv3_linear_avx2, nn_tconv3_relu_avx2_packed,
                           nn_fconv3_leaky_avx2,         nn_fconv3_linear_avx2, nn_fconv3_relu_avx2_packed,
                           nn_fconv3_strided_leaky_avx2, nn_fconv_scalar_bias_avx2, nn_mul_bcast_avx2,
                           nn_fupsample2_avx2};

void Add(float* acc, const float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) acc[i] += x[i];
}
// Appends one frame of n floats to a ring of L frames.
void Append(float* ring, int32_t L, int32_t n, const float* frame) {
    const int32_t pos = nn_ring_write_pos(ring, L, n, 1);
    std::memcpy(ring + pos * n, frame, sizeof(float) * static_cast<size_t>(n));
}
// Newest frame of a ring of L frames of n floats.
const float* Newest(const float* ring, int32_t L, int32_t n) {
    const int32_t c = nn_ring_counter(ring, L, n);
    return ring + ((c - 1) % L + L) % L * n;
}

// The decoder's stages: output bins, input and output channels, the length
// T of the upsampler's input, the weight layers (linear frequency, time,
// frequency with ReLU, gate), the stage's ring, the gate's index into the
// scalar biases and the encoder ring it gates.
struct DecoderStage {
    int32_t bins, cin, cout, T;
    nlpnet_layer f, t, r, g;
    Region ring;
    int32_t gate;
    Region skip;
};
constexpr DecoderStage kDecoder[] = {
    {44, 32, 24, 9, nlpnet_layer::kD1f, nlpnet_layer::kD1t, nlpnet_layer::kD1r, nlpnet_layer::kG3, kDec1, 2, kEnc3},
    {88, 24, 16, 7, nlpnet_layer::kD2f, nlpnet_layer::kD2t, nlpnet_layer::kD2r, nlpnet_layer::kG2, kDec2, 1, kEnc2},
    {176, 16, 8, 5, nlpnet_layer::kD3f, nlpnet_layer::kD3t, nlpnet_layer::kD3r, nlpnet_layer::kG1, kDec3, 0, kEnc1},
};

// The 22-bin bottleneck: 32 channels. Units B1..B7 of the first part:
// time convolutions (dilation > 0) read their ring, frequency convolutions
// (dilation 0) the running sum, which they then append to their ring.
constexpr int32_t kBn = 22 * 32;
struct BottleneckUnit {
    nlpnet_layer layer;
    int32_t T, dil, off;
    Region ring;
    int32_t ring_frames;
};
constexpr BottleneckUnit kBottleneck[] = {
    {nlpnet_layer::kB1, 25, 1, 22, kEnc4, 3}, {nlpnet_layer::kB2, 23, 0, 22, kBot1, 7},
    {nlpnet_layer::kB3, 23, 3, 16, kBot1, 7}, {nlpnet_layer::kB4, 17, 0, 16, kBot2, 3},
    {nlpnet_layer::kB5, 17, 1, 14, kBot2, 3}, {nlpnet_layer::kB6, 15, 0, 14, kBot3, 7},
    {nlpnet_layer::kB7, 15, 3, 8, kBot3, 7},
};

void Forward(const Kernels& k, float* out, const float* in, float* s, int32_t first_part_only,
             int32_t second_part_only) {
    const float* W = g_weights.load(std::memory_order_relaxed);
    auto w = [W](nlpnet_layer l) { return W + kLayout.l[static_cast<int32_t>(l)].w; };
    auto b = [W](nlpnet_layer l) { return W + kLayout.l[static_cast<int32_t>(l)].b; };
    const bool use_packed = g_use_packed.load(std::memory_order_relaxed);
    auto P = [use_packed](nlpnet_layer l) -> const float* {
        const int32_t at = g_packed_at.at[static_cast<int32_t>(l)];
        return use_packed && at >= 0 ? g_packed + at : nullptr;
    };
    auto R = [s](Region r) { return s + kOffsets.at[r]; };
    float* scratch = R(kScratch);
    float* x = R(kWork6);  // the bottleneck's running sum
    float* u = R(kWork5);  // each unit's convolution output
    using L = nlpnet_layer;

    if (second_part_only == 0) {
        // Encoder.
        k.tconv3_leaky(R(kWork1), in, w(L::kE1), 33, 176, 7, 8, b(L::kE1), 1, 30, 30, scratch, kSlope, P(L::kE1));
        k.fconv3_leaky(R(kEnc1), R(kWork1), w(L::kE2), 31, 176, 8, 8, b(L::kE2), 1, 28, 30, kSlope);
        k.tconv3_leaky(R(kWork2), R(kEnc1), w(L::kE3), 31, 176, 8, 16, b(L::kE3), 1, 28, 28, scratch, kSlope, P(L::kE3));
        k.fconv3_strided_leaky(R(kEnc2), R(kWork2), w(L::kE4), 29, 176, 16, 2, 16, b(L::kE4), 1, 26, 28, kSlope);
        k.tconv3_leaky(R(kWork3), R(kEnc2), w(L::kE5), 29, 88, 16, 24, b(L::kE5), 1, 26, 26, scratch, kSlope, P(L::kE5));
        k.fconv3_strided_leaky(R(kEnc3), R(kWork3), w(L::kE6), 27, 88, 24, 2, 24, b(L::kE6), 1, 24, 26, kSlope);
        k.tconv3_leaky(R(kWork4), R(kEnc3), w(L::kE7), 27, 44, 24, 32, b(L::kE7), 1, 24, 24, scratch, kSlope, P(L::kE7));
        k.fconv3_strided_leaky(R(kEnc4), R(kWork4), w(L::kE8), 25, 44, 32, 2, 32, b(L::kE8), 1, 22, 24, kSlope);

        // Bottleneck: x0 is the newest frame of encoder ring 4; each unit adds
        // its convolution to the running sum. B7's output stays in work 5
        // beside x6 in work 6 for the second part.
        std::memcpy(x, Newest(R(kEnc4), 3, kBn), sizeof(float) * kBn);
        for (const BottleneckUnit& n : kBottleneck) {
            if (n.dil > 0)
                k.tconv3_relu(u, R(n.ring), w(n.layer), n.T, 22, 32, n.dil, 32, b(n.layer), 1, n.off, n.off, 0,
                              scratch, P(n.layer));
            else
                k.fconv3_relu(u, x, w(n.layer), n.T, 22, 32, 32, b(n.layer), 1, n.off, n.off, 0, P(n.layer));
            if (n.layer == nlpnet_layer::kB7) break;
            Add(x, u, kBn);
            if (n.dil == 0) Append(R(n.ring), n.ring_frames, kBn, x);
        }
    }
    if (first_part_only != 0 && second_part_only == 0) return;

    Add(x, u, kBn);  // x7
    k.fconv3_relu(u, x, w(L::kB8), 9, 22, 32, 32, b(L::kB8), 1, 8, 8, 0, P(L::kB8));
    Add(x, u, kBn);  // x8

    // The gates' input: the double-talk plane of the newest input frame.
    float* d = R(kGateIn);
    const float* newest = Newest(in, 3, kNlpFrameFloats);
    for (int32_t f = 0; f < kNlpBins; ++f) d[f] = newest[f * kNlpInChannels + 6];
    float* g = R(kWork1);  // each gated skip
    float* m = R(kMap1);   // each gate's map

    // s4 = x8 + g4.
    k.fconv_scalar_bias(m, d, w(L::kG4), 25, 22, 1, 1, 1, 24, 24, nn_fconv_scalar_bias_values[3]);
    k.mul_bcast(g, m, R(kEnc4), 25, 22, 32, 1, 24, 24, 22);
    Add(x, g, kBn);

    // Decoder: per stage, upsample the sum, linear frequency, time and
    // frequency convolutions, then add the gated skip of that resolution.
    float* sum = x;
    float* bsum = R(kWork5);
    for (const DecoderStage& st : kDecoder) {
        const int32_t T = st.T, F = st.bins, Tg = 36 - T;
        k.fupsample2(R(kWork2), sum, T, F / 2, st.cin, 1, T - 1, T - 1);
        k.fconv3_linear(R(st.ring), R(kWork2), w(st.f), T, F, st.cin, st.cin, b(st.f), 1, T - 3, T - 1);
        k.tconv3_relu(R(kWork3), R(st.ring), w(st.t), T, F, st.cin, 1, st.cout, b(st.t), 1, T - 3, T - 3, 0,
                      scratch, P(st.t));
        k.fconv3_relu(bsum, R(kWork3), w(st.r), T - 2, F, st.cout, st.cout, b(st.r), 1, T - 3, T - 3, 0, P(st.r));
        k.fconv_scalar_bias(m, d, w(st.g), Tg, F, 1, 1, 1, Tg - 1, Tg - 1, nn_fconv_scalar_bias_values[st.gate]);
        k.mul_bcast(g, m, R(st.skip), Tg, F, st.cout, 1, Tg - 1, Tg - 1, Tg - 3);
        Add(bsum, g, F * st.cout);
        sum = bsum;
    }
    // s1 feeds the output layer through its ring.
    Append(R(kOutRing), 3, 176 * 8, bsum);

    k.tconv3_linear(out, R(kOutRing), w(L::kOut), 3, 176, 8, 2, b(L::kOut), 1, 0, 0, scratch);
}

// ---- Process steps.
void Feed(nlpnet_model* m) {
    m->write_pos = (m->write_pos + 1) % kNlpRingFrames;
    nn_ring_set_counter(m->ring, kNlpRingFrames, kNlpFrameFloats, m->write_pos);
}
// True while the warm-up answers 1.0 (out already written).
bool WarmingUp(nlpnet_model* m, float* out) {
    if (m->warmup <= 0) return false;
    --m->warmup;
    for (int32_t i = 0; i < kNlpOutFloats; ++i) out[i] = 1.0f;
    return true;
}
void TakePlanar(nlpnet_model* m, const float* in) {
    float* frame = m->ring + m->write_pos * kNlpFrameFloats;
    for (int32_t f = 0; f < kNlpBins; ++f)
        for (int32_t c = 0; c < kNlpInChannels; ++c) frame[f * kNlpInChannels + c] = in[c * kNlpBins + f];
    Feed(m);
}
void TakePairs(nlpnet_model* m, const float* a, const float* b, const float* c, const float* d) {
    float* frame = m->ring + m->write_pos * kNlpFrameFloats;
    for (int32_t f = 0; f < kNlpBins; ++f) {
        float* v = frame + f * kNlpInChannels;
        v[0] = a[2 * f];
        v[1] = a[2 * f + 1];
        v[2] = b[2 * f];
        v[3] = b[2 * f + 1];
        v[4] = c[2 * f];
        v[5] = c[2 * f + 1];
        v[6] = d[f];
    }
    Feed(m);
}
void GivePlanar(nlpnet_model* m, float* out) {
    if (WarmingUp(m, out)) return;
    for (int32_t f = 0; f < kNlpBins; ++f) {
        out[f] = m->output[2 * f];
        out[kNlpBins + f] = m->output[2 * f + 1];
    }
}
void GivePairs(nlpnet_model* m, float* out) {
    if (WarmingUp(m, out)) return;
    std::memcpy(out, m->output, sizeof m->output);
}

}  // namespace

void nlpnet_forward(float* out, const float* in, void* state, int32_t first_part_only, int32_t second_part_only) {
    Forward(kPortable, out, in, static_cast<float*>(state), first_part_only, second_part_only);
}

void nlpnet_forward_avx2(float* out, const float* in, void* state, int32_t first_part_only,
                         int32_t second_part_only) {
    Forward(kAvx2, out, in, static_cast<float*>(state), first_part_only, second_part_only);
}

int32_t nlpnet_state_size() { return kNlpStateSize; }

void nlpnet_process(nlpnet_model* m, const float* in, float* out) {
    TakePlanar(m, in);
    nlpnet_forward(m->output, m->ring, m->state, 0, 0);
    GivePlanar(m, out);
}
void nlpnet_process_avx2(nlpnet_model* m, const float* in, float* out) {
    TakePlanar(m, in);
    nlpnet_forward_avx2(m->output, m->ring, m->state, 0, 0);
    GivePlanar(m, out);
}
void nlpnet_process2(nlpnet_model* m, const float* a, const float* b, const float* c, const float* d, float* out) {
    TakePairs(m, a, b, c, d);
    nlpnet_forward(m->output, m->ring, m->state, 0, 0);
    GivePairs(m, out);
}
void nlpnet_process2_avx2(nlpnet_model* m, const float* a, const float* b, const float* c, const float* d,
                          float* out) {
    TakePairs(m, a, b, c, d);
    nlpnet_forward_avx2(m->output, m->ring, m->state, 0, 0);
    GivePairs(m, out);
}

nlpnet_model* nlpnet_create() {
    const bool avx2 = se_use_avx2() != 0;
    if (!nn_model_gate()) return nullptr;
    Prepare();
    auto* m = static_cast<nlpnet_model*>(std::aligned_alloc(alignof(nlpnet_model), sizeof(nlpnet_model)));
    if (m == nullptr) return nullptr;
    std::memset(m, 0, sizeof *m);
    m->descriptor = kDescriptor;
    m->process = avx2 ? nlpnet_process_avx2 : nlpnet_process;
    m->process2 = avx2 ? nlpnet_process2_avx2 : nlpnet_process2;
    m->destroy = nlpnet_destroy;
    m->state_size = nlpnet_state_size();
    m->state = std::aligned_alloc(32, static_cast<size_t>(m->state_size));
    if (m->state == nullptr) {
        std::free(m);
        return nullptr;
    }
    std::memset(m->state, 0, static_cast<size_t>(m->state_size));
    m->warmup = kNlpWarmup;
    return m;
}

void nlpnet_destroy(nlpnet_model* m) {
    if (m == nullptr) return;
    std::free(m->state);
    std::free(m);
}

int32_t nlpnet_ring_counters(const void* state, int32_t* counters) {
    struct Ring {
        Region r;
        int32_t frames;
    };
    constexpr Ring kRings[] = {{kEnc1, 3}, {kEnc2, 3}, {kEnc3, 3}, {kEnc4, 3}, {kBot1, 7}, {kBot2, 3},
                               {kBot3, 7}, {kDec1, 3}, {kDec2, 3}, {kDec3, 3}, {kOutRing, 3}};
    const float* s = static_cast<const float*>(state);
    int32_t n = 0;
    for (const Ring& r : kRings)
        counters[n++] = nn_ring_counter(s + kOffsets.at[r.r], r.frames, kRegionValues[r.r] / r.frames);
    return n;
}

const char* nlpnet_descriptor() { return kDescriptor; }

nlpnet_layer_shape nlpnet_layer_of(nlpnet_layer l) { return kLayout.l[static_cast<int32_t>(l)]; }

const float* nlpnet_construction() {
    Prepare();
    return g_table;
}

void nlpnet_use_weights_for_test(const float* table) {
    Prepare();
    g_weights.store(table != nullptr ? table : DefaultTable(), std::memory_order_relaxed);
    Repack(g_weights.load(std::memory_order_relaxed));
}

void nlpnet_use_packed_for_test(int32_t on) { g_use_packed.store(on != 0, std::memory_order_relaxed); }

int32_t nlpnet_packed_layers_for_test() {
    Prepare();
    int32_t n = 0;
    for (int32_t at : g_packed_at.at) n += at >= 0 ? 1 : 0;
    return n;
}

const float* nlpnet_trained_weights() { return qix_nlpnet_trained_table; }
