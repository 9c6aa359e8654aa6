// The render models: the mask U-Net's layer table and its two stored orders,
// the constants, creation, binding and destruction of both models, and the
// portable frame step.
#include "speechsdk/models/renderbwe/renderbwe.h"

#include <cstdlib>
#include <cstring>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/frame/nn_unet_rows.h"
#include "speechsdk/models/renderbwe/renderbwe_tables.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"

#include "speechsdk/models/renderbwe/renderbwe_steps.h"

// The mask networks' descriptors, also the slots after their embedded trained
// tables (renderbwe_table.S points at them).
extern "C" const char qix_bwe200cls_mask_descriptor[] = NN_DESCRIPTOR("qix_bwe200_mask.json", "", 0);
extern "C" const char qix_parcls_mask_descriptor[] = "20270326_PAR_MNET_EXP96_music_EP152_fix_v2.json :  : ver=0";
// renderbwe_table.S: the trained tables (the manifest's floats, then the slot).
extern "C" const float qix_bwe200cls_mask_trained_table[];
extern "C" const float qix_parcls_mask_trained_table[];

// ---- Constants -------------------------------------------------------------

const float kBweBandWeights[39] = {
    1.000f, 0.984f, 0.872f, 0.753f, 0.638f, 0.557f, 0.536f, 0.569f, 0.625f, 0.672f,
    0.716f, 0.778f, 0.841f, 0.874f, 0.888f, 0.899f, 0.899f, 0.899f, 0.899f, 0.899f,
    0.899f, 0.899f, 0.899f, 0.899f, 0.899f, 0.859f, 0.814f, 0.747f, 0.658f, 0.552f,
    0.426f, 0.307f, 0.203f, 0.120f, 0.063f, 0.027f, 0.009f, 0.0f,   0.0f,
};

namespace {
struct LevelGrid {
    float v[64];
};
// v_0 = -89.3, v_(k+1) = v_k + 1.41 in double, rounded to float each step.
constexpr LevelGrid MakeLevelGrid() {
    LevelGrid g{};
    g.v[0] = -89.3f;
    for (int32_t k = 1; k < 64; ++k) g.v[k] = static_cast<float>(static_cast<double>(g.v[k - 1]) + 1.41);
    return g;
}
constexpr LevelGrid kGrid = MakeLevelGrid();
}  // namespace

const float kBweLevelGrid[64] = {
#define V(k) kGrid.v[k]
    V(0),  V(1),  V(2),  V(3),  V(4),  V(5),  V(6),  V(7),  V(8),  V(9),  V(10), V(11), V(12),
    V(13), V(14), V(15), V(16), V(17), V(18), V(19), V(20), V(21), V(22), V(23), V(24), V(25),
    V(26), V(27), V(28), V(29), V(30), V(31), V(32), V(33), V(34), V(35), V(36), V(37), V(38),
    V(39), V(40), V(41), V(42), V(43), V(44), V(45), V(46), V(47), V(48), V(49), V(50), V(51),
    V(52), V(53), V(54), V(55), V(56), V(57), V(58), V(59), V(60), V(61), V(62), V(63),
#undef V
};

// The envelope codebook is a weight the trained tables leave out (the
// networks were trained with it as it is): its construction is all zeros,
// which keeps its constraints (every row and every column sums to 0) and
// makes the envelope flat at the expected level.
const float kBweCodebook[48][64] = {};

// ---- The mask network ------------------------------------------------------

namespace {

enum Region : int16_t {
    A1, A2, B1, B2, B3, C1, C2, C3, D1, D2, D3, E1, E2, E3, F1, F2, G1, G2, H1, H2, I1, S, T, Scratch,
    kRegionCount
};

// Rings with their history, then the two work areas every plain output
// shares (S: pools, decoder blocks, L34; T: the dilation-2 time convolutions
// and L35's mask) and the kernels' scratch: 545,824 bytes in all.
constexpr nn_region kRegions[] = {
    {"A1", 6, 81 * 6},   {"A2", 14, 81 * 12}, {"B1", 8, 41 * 12},  {"B2", 14, 41 * 12}, {"B3", 14, 41 * 24},
    {"C1", 6, 21 * 24},  {"C2", 12, 21 * 36}, {"C3", 12, 21 * 36}, {"D1", 5, 11 * 36},  {"D2", 11, 11 * 64},
    {"D3", 15, 11 * 64}, {"E1", 5, 6 * 64},   {"E2", 15, 6 * 96},  {"E3", 15, 6 * 96},  {"F1", 5, 11 * 36},
    {"F2", 6, 11 * 36},  {"G1", 6, 21 * 24},  {"G2", 7, 21 * 24},  {"H1", 8, 41 * 12},  {"H2", 14, 41 * 12},
    {"I1", 8, 81 * 6},   {"S", 4, 41 * 24},   {"T", 4, 41 * 12},   {"scratch", 1, 2952},
};
static_assert(sizeof kRegions / sizeof kRegions[0] == kRegionCount, "one region per name");
static_assert(nn_unet::StateFloats(kRegions, kRegionCount) * 4 == kBweMaskStateBytes, "the mask state size");

using nn_unet::Pool;
using nn_unet::Row;
using nn_unet::TimeRow;
using nn_unet::Up;
constexpr nn_kernel kFr = nn_kernel::kFconv3Relu;
constexpr nn_kernel kTr = nn_kernel::kTconv3Relu;

constexpr nn_layer kLayers[] = {
    Row(kFr, kNnInput, A1, 81, 2, 6, 304, 4, 298, 300),                     // L1
    TimeRow(kTr, A1, A2, 81, 6, 12, 304, 4, 288, 298, 1),                   // L2
    Pool(nn_kernel::kMaxpoolF2, A2, S, 81, 12, 302, 4, 298, 288),           // P1
    Row(kFr, S, B1, 41, 12, 12, 302, 4, 294, 298),                          // L3
    TimeRow(kTr, B1, T, 41, 12, 12, 302, 4, 294, 294, 2),                   // L4
    Row(kFr, T, B2, 41, 12, 12, 298, 4, 284, 294),                          // L5
    TimeRow(kTr, B2, B3, 41, 12, 24, 298, 4, 274, 284, 5),                  // L6
    Pool(nn_kernel::kMaxpoolTf2, B3, S, 41, 24, 288, 2, 142, 274),          // P2
    Row(kFr, S, C1, 21, 24, 24, 144, 2, 138, 142),                          // L7
    TimeRow(kTr, C1, T, 21, 24, 24, 144, 2, 138, 138, 2),                   // L8
    Row(kFr, T, C2, 21, 24, 36, 140, 2, 128, 138),                          // L9
    TimeRow(kTr, C2, C3, 21, 36, 36, 140, 2, 118, 128, 5),                  // L10
    Pool(nn_kernel::kMaxpoolTf2, C3, S, 21, 36, 130, 1, 64, 118),           // P3
    Row(kFr, S, D1, 11, 36, 36, 65, 1, 60, 64),                             // L11
    TimeRow(kTr, D1, T, 11, 36, 36, 65, 1, 60, 60, 2),                      // L12
    Row(kFr, T, D2, 11, 36, 64, 61, 1, 50, 60),                             // L13
    TimeRow(kTr, D2, D3, 11, 64, 64, 61, 1, 36, 50, 5),                     // L14
    Pool(nn_kernel::kMaxpoolF2, D3, S, 11, 64, 51, 1, 50, 36),              // P4
    Row(kFr, S, E1, 6, 64, 64, 51, 1, 46, 50),                              // L15: end of the first part
    TimeRow(kTr, E1, T, 6, 64, 64, 51, 1, 46, 46, 2),                       // L16
    Row(kFr, T, E2, 6, 64, 96, 47, 1, 32, 46),                              // L17
    TimeRow(kTr, E2, E3, 6, 96, 96, 47, 1, 18, 32, 7),                      // L18
    Up(nn_kernel::kUnetUpF, D3, E3, S, 6, 64, 96, 48, 33, 1, 18, 18, 18, 7),   // L19
    Row(kFr, S, F1, 11, 48, 36, 19, 1, 14, 18),                             // L20
    TimeRow(kTr, F1, T, 11, 36, 36, 19, 1, 14, 14, 2),                      // L21
    Row(kFr, T, F2, 11, 36, 36, 15, 1, 9, 14),                              // L22
    Up(nn_kernel::kUnetUpTf, C3, F2, S, 11, 36, 36, 36, 15, 2, 18, 18, 9, 5),  // L23
    Row(kFr, S, G1, 21, 36, 24, 20, 2, 14, 18),                             // L24
    TimeRow(kTr, G1, T, 21, 24, 24, 20, 2, 14, 14, 2),                      // L25
    Row(kFr, T, G2, 21, 24, 24, 16, 2, 9, 14),                              // L26
    Up(nn_kernel::kUnetUpTf, B3, G2, S, 21, 24, 24, 24, 16, 4, 18, 18, 9, 5),  // L27
    Row(kFr, S, H1, 41, 24, 12, 22, 4, 14, 18),                             // L28
    TimeRow(kTr, H1, T, 41, 12, 12, 22, 4, 14, 14, 2),                      // L29
    Row(kFr, T, H2, 41, 12, 12, 18, 4, 4, 14),                              // L30
    Up(nn_kernel::kUnetUpF, A2, H2, S, 41, 12, 12, 12, 18, 4, 4, 4, 4, 5),     // L31
    Row(kFr, S, I1, 81, 12, 6, 8, 4, 0, 4),                                 // L32
    TimeRow(kTr, I1, T, 81, 6, 6, 8, 4, 0, 0, 2),                           // L33
    Row(nn_kernel::kFconv3Tanh, T, S, 81, 6, 6, 4, 4, 0, 0),                // L34
    Row(nn_kernel::kPwconvLinear, S, T, 81, 6, 2, 4, 4, 0, 0),              // L35
};
constexpr int32_t kLayerCount = sizeof kLayers / sizeof kLayers[0];
constexpr int32_t kSplit = 19;

// Table index of layer Ln (the pools have no number).
constexpr int16_t kIndexOf[36] = {-1, 0,  1,  3,  4,  5,  6,  8,  9,  10, 11, 13, 14, 15, 16, 18, 19, 20,
                                  21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38};

// The extension blob's stored order: L3..L18, L1, L2, L35, L19..L34, each
// layer bias first (a decoder block: bias, skip, coarse).
struct Order {
    int16_t l[35];
};
constexpr Order MakeBweOrder() {
    Order o{};
    int32_t n = 0;
    for (int32_t k = 3; k <= 18; ++k) o.l[n++] = kIndexOf[k];
    o.l[n++] = kIndexOf[1];
    o.l[n++] = kIndexOf[2];
    o.l[n++] = kIndexOf[35];
    for (int32_t k = 19; k <= 34; ++k) o.l[n++] = kIndexOf[k];
    return o;
}
constexpr Order kBweOrder = MakeBweOrder();

// Output tail: the mask (4 x 81 x 2) from the T area. A plain copy in both forms.
void TailMask(float* out, float* state, const nn_net&, const int32_t* offsets) {
    std::memcpy(out, state + offsets[T], sizeof(float) * kBweSpectraFloats);
}

// The mask construction (selectable beside the trained tables): every weight and bias 0 except L35's
// bias (1, 0). Every ReLU layer then outputs 0, tanh(0) = 0, and the mask is
// (1, 0) at every bin: Y = X.
void ConstructMask(const nn_net&, const nn_plan& plan, float* table) {
    table[plan.layer_blocks[static_cast<size_t>(kIndexOf[35])].b + 0] = 1.0f;
}

// The two mask networks: one table, their own stored order and descriptor.
constexpr nn_net MaskNet(const char* name, nn_block_order order, const char* descriptor, const int16_t* stored,
                         int32_t stored_count) {
    nn_net n{};
    n.name = name;
    n.regions = kRegions;
    n.region_count = kRegionCount;
    n.layers = kLayers;
    n.layer_count = kLayerCount;
    n.split = kSplit;
    n.input_frames = 4;
    n.input_frame_floats = kBweSpectrumFloats;
    n.scratch_region = Scratch;
    n.order = order;
    n.tail[0] = TailMask;
    n.tail[1] = TailMask;
    n.construct = ConstructMask;
    n.descriptor = descriptor;
    n.block_layers = stored;
    n.block_layer_count = stored_count;
    return n;
}

const nn_net kBweMaskNet =
    MaskNet("bwe200cls_mask", nn_block_order::kBiasFirst, qix_bwe200cls_mask_descriptor, kBweOrder.l, 35);
// Music: layer order, weights first (a decoder block: skip, coarse, bias).
const nn_net kMusicMaskNet =
    MaskNet("parcls_mask", nn_block_order::kWeightsFirst, qix_parcls_mask_descriptor, nullptr, 0);

nn_network g_bwe_mask{&kBweMaskNet, QIX_RENDERBWE_TRAINED_IS_DEFAULT ? qix_bwe200cls_mask_trained_table : nullptr};
nn_network g_music_mask{&kMusicMaskNet, QIX_PARCLS_TRAINED_IS_DEFAULT ? qix_parcls_mask_trained_table : nullptr};

// ---- The two models --------------------------------------------------------

struct Portable {
    static void Analyze(const float* b, float* s, float* w) { se_stft_analyze_160_x4(b, s, w); }
    static void Synthesize(float* s, float* o, float* ov) { se_stft_synthesize_160_x4(s, o, ov); }
    static void Classifier(float* o, const float* i, void* s) { bwecls_render_forward(o, i, s); }
    static void FadeIn(nn_model* m, const float* i, float* o) { se_model_fade_in(m, i, o); }
    static void Energies(nn_model* m, const float* i, const float* o) { se_frame_energies(m, i, o); }
    static float InvMagnitude(float m2) { return 1.0f / std::sqrt(m2); }
};

}  // namespace

struct bwe200cls_variant {
    nn_network* mask;
    nn_model_destroy_fn destroy;
    nn_model_bind_fn bind;
    nn_model_forward_fn forward[2];
    nn_model_step_fn process[2];
};

namespace {

const bwe200cls_variant kBweVariant = {&g_bwe_mask,
                                       bwe200cls_destroy,
                                       bwe200cls_bind,
                                       {bwe200cls_mask_forward, bwe200cls_mask_forward_avx2},
                                       {bwe200cls_process, bwe200cls_process_avx2}};
const bwe200cls_variant kMusicVariant = {&g_music_mask,
                                         parcls_destroy,
                                         parcls_bind,
                                         {parcls_mask_forward, parcls_mask_forward_avx2},
                                         {parcls_process, parcls_process_avx2}};

void Destroy(nn_model* m) {
    if (m == nullptr) return;
    auto* r = reinterpret_cast<bwe200cls_model*>(m);
    std::free(r->base.state);
    std::free(r->cls_state);
    std::free(r);
}

void Bind(nn_model* m, uint32_t flags) {
    auto* r = reinterpret_cast<bwe200cls_model*>(m);
    const int32_t form = se_use_avx2() != 0 ? 1 : 0;
    m->forward = r->variant->forward[form];
    m->process = r->variant->process[form];
    m->passthrough = r->variant->process[form];
    if ((flags & kNnModelBypass) == 0) std::memset(m->state, 0, static_cast<size_t>(m->state_size));
    std::memset(m->history, 0, sizeof m->history);
    std::memset(r->overlap, 0, sizeof r->overlap);
    std::memset(r->run_area, 0, sizeof r->run_area);
}

void* AlignedAlloc(size_t bytes) { return std::aligned_alloc(32, (bytes + 31) / 32 * 32); }

nn_model* Create(const bwe200cls_variant& v, uint32_t flags, int32_t hop) {
    if (hop >= 81) return nullptr;  // the steps assume a history of 80
    const bool gate1 = nn_model_gate();
    const bool gate2 = nn_model_gate();
    if (!gate1 || !gate2) return nullptr;
    if (!bwecls_prepare() || !nn_network_prepare(*v.mask)) return nullptr;
    auto* r = static_cast<bwe200cls_model*>(AlignedAlloc(sizeof(bwe200cls_model)));
    if (r == nullptr) return nullptr;
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    nn_model& m = r->base;
    r->variant = &v;
    m.flags = flags;
    m.descriptor = v.mask->net->descriptor;
    m.delay = kBweHistory;
    m.frame_len = kBweHistory;
    m.state_size = clsmask_state_size();
    m.level_db = -70.0f;
    m.out_gain = 1.0f;
    m.destroy = v.destroy;
    m.bind = v.bind;
    m.history_len = kBweHistory;
    r->warmup = kBweWarmup;
    r->cls_state_size = txbwe_net1_state_size();
    r->cls_descriptor = bwecls_render_network().net->descriptor;
    r->history_len = kBweHistory;
    r->target = 1.0f;
    r->start_count = kBweStartCount;
    m.state = AlignedAlloc(static_cast<size_t>(m.state_size));  // bind zeroes it
    r->cls_state = AlignedAlloc(static_cast<size_t>(r->cls_state_size));
    if (m.state == nullptr || r->cls_state == nullptr) {
        se_model_destroy(&m);
        return nullptr;
    }
    std::memset(r->cls_state, 0, static_cast<size_t>(r->cls_state_size));
    se_model_bind(&m, flags);
    return &m;
}

}  // namespace

int32_t bwe200cls_mask_forward(float* out, const float* in, void* state, int32_t first, int32_t second) {
    return nn_forward(g_bwe_mask, kNnFormPortable, out, in, state, first, second);
}
int32_t bwe200cls_mask_forward_avx2(float* out, const float* in, void* state, int32_t first, int32_t second) {
    return nn_forward(g_bwe_mask, kNnFormAvx2, out, in, state, first, second);
}
int32_t parcls_mask_forward(float* out, const float* in, void* state, int32_t first, int32_t second) {
    return nn_forward(g_music_mask, kNnFormPortable, out, in, state, first, second);
}
int32_t parcls_mask_forward_avx2(float* out, const float* in, void* state, int32_t first, int32_t second) {
    return nn_forward(g_music_mask, kNnFormAvx2, out, in, state, first, second);
}
int32_t clsmask_state_size() { return kBweMaskStateBytes; }

void bwe200cls_classifier_forward(float* out, const float* in, void* state) { bwecls_render_forward(out, in, state); }
void bwe200cls_classifier_forward_avx2(float* out, const float* in, void* state) {
    bwecls_render_forward_avx2(out, in, state);
}
void parcls_classifier_forward(float* out, const float* in, void* state) { bwecls_render_forward(out, in, state); }
void parcls_classifier_forward_avx2(float* out, const float* in, void* state) {
    bwecls_render_forward_avx2(out, in, state);
}

nn_model* bwe200cls_create(uint32_t flags, int32_t hop) { return Create(kBweVariant, flags, hop); }
nn_model* parcls_create(uint32_t flags, int32_t hop) { return Create(kMusicVariant, flags, hop); }
void bwe200cls_destroy(nn_model* m) { Destroy(m); }
void parcls_destroy(nn_model* m) { Destroy(m); }
void bwe200cls_bind(nn_model* m, uint32_t flags, int32_t) { Bind(m, flags); }
void parcls_bind(nn_model* m, uint32_t flags, int32_t) { Bind(m, flags); }

void bwe200cls_process(nn_model* m, const float* in, float* out, int32_t mode) { Process<Portable>(m, in, out, mode); }
void parcls_process(nn_model* m, const float* in, float* out, int32_t mode) { Process<Portable>(m, in, out, mode); }

nn_network& bwe200cls_mask_network() { return g_bwe_mask; }
nn_network& parcls_mask_network() { return g_music_mask; }
const float* bwe200cls_mask_trained_weights() { return qix_bwe200cls_mask_trained_table; }
const float* parcls_mask_trained_weights() { return qix_parcls_mask_trained_table; }

int32_t bwe_mask_layer_index(int32_t number) { return number >= 1 && number <= 35 ? kIndexOf[number] : -1; }
