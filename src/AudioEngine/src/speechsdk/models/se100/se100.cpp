// The 100-size denoiser's constants, state layout, layer table, weight
// construction and its record's creation and bind.
#include "speechsdk/models/se100/se100.h"

#include <cstring>

#include "speechsdk/models/frame/nn_layer_rows.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/se100/se100_tables.h"

// The descriptor, also the slot after the embedded trained table
// (se100_table.S points at it).
extern "C" const char qix_se100_descriptor[] = NN_DESCRIPTOR("qix_se100.nnw", "SE-CSE-FM100-nb_v1d4d24_no_dec_3", 1);
// se100_table.S: the trained table, QIX_SE100_TABLE_FLOATS floats, then the slot.
extern "C" const float qix_se100_trained_table[];

// The trained table passed the acceptance rule on held-out speakers (it
// improves on the construction at every SNR and attenuates clean speech by
// less than 1 dB; figures in README.md), so it is the default.
const bool kSe100TrainedIsDefault = true;

namespace {

// State regions, in state order. Rings (frames > frames written per call)
// keep history from call to call. scratch_a and scratch_b are shared blocks:
// every layer that feeds only the next one writes one of them with its own
// shape, and the next layer reads it. scratch_b holds the frame of layer 20
// between the two calls of the 10 ms mode, and at the end the mask that the
// tail copies out.
enum Region : int16_t {
    E81F, E81T, ScratchA, E41F1, ScratchB, E41F2, E41T, E21F1, E21F2, E21T, E11F1, E11F2, E11T, E6F1, E6F2, E6T,
    D11F1, D11F2, D21F1, D21F2, D41F1, D41F2, D81F1, KScratch, kRegionCount
};

constexpr nn_region kRegions[] = {
    {"e81_f", 4, 81 * 6},    {"e81_t", 12, 81 * 12},  {"scratch_a", 2, 41 * 24, true}, {"e41_f1", 6, 41 * 12},
    {"scratch_b", 2, 41 * 12, true}, {"e41_f2", 12, 41 * 12}, {"e41_t", 12, 41 * 24}, {"e21_f1", 5, 21 * 24},
    {"e21_f2", 11, 21 * 32}, {"e21_t", 11, 21 * 32},  {"e11_f1", 5, 11 * 32},  {"e11_f2", 11, 11 * 48},
    {"e11_t", 15, 11 * 48},  {"e6_f1", 5, 6 * 48},    {"e6_f2", 15, 6 * 72},   {"e6_t", 15, 6 * 72},
    {"d11_f1", 5, 11 * 32},  {"d11_f2", 11, 11 * 32}, {"d21_f1", 5, 21 * 24},  {"d21_f2", 6, 21 * 24},
    {"d41_f1", 6, 41 * 12},  {"d41_f2", 12, 41 * 12}, {"d81_f1", 6, 81 * 6},
    // Working rows of the time convolutions and decoder blocks (41 bins x 3
    // taps x 24 channels at most).
    {"kscratch", 1, 2952},
};
static_assert(sizeof kRegions / sizeof kRegions[0] == kRegionCount, "one region per name");

constexpr int32_t StateFloats() {
    int32_t n = 0;
    for (const nn_region& r : kRegions) n += nn_region_floats(r);
    return n;
}
constexpr int32_t kStateSize = 442048;
static_assert(StateFloats() * 4 == kStateSize, "the regions fill the state");

using nn_rows::Fc;
using nn_rows::Fr;
using nn_rows::Pool;
using nn_rows::Tr;
using nn_rows::Up;

constexpr nn_kernel kPoolF = nn_kernel::kMaxpoolF2;
constexpr nn_kernel kPoolTF = nn_kernel::kMaxpoolTf2;
constexpr nn_kernel kUpF = nn_kernel::kUnetUpF;
constexpr nn_kernel kUpTF = nn_kernel::kUnetUpTf;

constexpr nn_layer kLayers[] = {
    Fr(kNnInput, E81F, 81, 2, 6, 202, 2, 198, 200),                          // 1
    Tr(E81F, E81T, 81, 6, 12, 202, 2, 188, 198, 1),                          // 2
    Pool(kPoolF, E81T, ScratchA, 81, 12, 200, 2, 198, 188),                  // 3
    Fr(ScratchA, E41F1, 41, 12, 12, 200, 2, 194, 198),                       // 4
    Tr(E41F1, ScratchB, 41, 12, 12, 200, 2, 194, 194, 2),                    // 5
    Fr(ScratchB, E41F2, 41, 12, 12, 196, 2, 184, 194),                       // 6
    Tr(E41F2, E41T, 41, 12, 24, 196, 2, 174, 184, 5),                        // 7
    Pool(kPoolTF, E41T, ScratchA, 41, 24, 186, 1, 92, 174),                  // 8
    Fr(ScratchA, E21F1, 21, 24, 24, 93, 1, 88, 92),                          // 9
    Tr(E21F1, ScratchB, 21, 24, 24, 93, 1, 88, 88, 2),                       // 10
    Fr(ScratchB, E21F2, 21, 24, 32, 89, 1, 78, 88),                          // 11
    Tr(E21F2, E21T, 21, 32, 32, 89, 1, 68, 78, 5),                           // 12
    Pool(kPoolF, E21T, ScratchA, 21, 32, 79, 1, 78, 68),                     // 13
    Fr(ScratchA, E11F1, 11, 32, 32, 79, 1, 74, 78),                          // 14
    Tr(E11F1, ScratchB, 11, 32, 32, 79, 1, 74, 74, 2),                       // 15
    Fr(ScratchB, E11F2, 11, 32, 48, 75, 1, 64, 74),                          // 16
    Tr(E11F2, E11T, 11, 48, 48, 75, 1, 50, 64, 5),                           // 17
    Pool(kPoolF, E11T, ScratchA, 11, 48, 65, 1, 64, 50),                     // 18
    Fr(ScratchA, E6F1, 6, 48, 48, 65, 1, 60, 64),                            // 19
    Tr(E6F1, ScratchB, 6, 48, 48, 65, 1, 60, 60, 2),                         // 20: end of the first half
    Fr(ScratchB, E6F2, 6, 48, 72, 61, 1, 46, 60),                            // 21
    Tr(E6F2, E6T, 6, 72, 72, 61, 1, 32, 46, 7),                              // 22
    Up(kUpF, E11T, E6T, ScratchA, 6, 48, 72, 40, 47, 1, 32, 32, 32, 7),      // 23
    Fr(ScratchA, D11F1, 11, 40, 32, 33, 1, 28, 32),                          // 24
    Tr(D11F1, ScratchB, 11, 32, 32, 33, 1, 28, 28, 2),                       // 25
    Fr(ScratchB, D11F2, 11, 32, 32, 29, 1, 18, 28),                          // 26
    Up(kUpF, E21T, D11F2, ScratchA, 11, 32, 32, 32, 29, 1, 18, 18, 18, 5),   // 27
    Fr(ScratchA, D21F1, 21, 32, 24, 19, 1, 14, 18),                          // 28
    Tr(D21F1, ScratchB, 21, 24, 24, 19, 1, 14, 14, 2),                       // 29
    Fr(ScratchB, D21F2, 21, 24, 24, 15, 1, 9, 14),                           // 30
    Up(kUpTF, E41T, D21F2, ScratchA, 21, 24, 24, 24, 15, 2, 18, 18, 9, 5),   // 31
    Fr(ScratchA, D41F1, 41, 24, 12, 20, 2, 14, 18),                          // 32
    Tr(D41F1, ScratchB, 41, 12, 12, 20, 2, 14, 14, 2),                       // 33
    Fr(ScratchB, D41F2, 41, 12, 12, 16, 2, 4, 14),                           // 34
    Up(kUpF, E81T, D41F2, ScratchA, 41, 12, 12, 12, 16, 2, 4, 4, 4, 5),      // 35
    Fr(ScratchA, D81F1, 81, 12, 6, 6, 2, 0, 4),                              // 36
    Tr(D81F1, ScratchB, 81, 6, 6, 6, 2, 0, 0, 2),                            // 37
    Fc(nn_kernel::kFconv3Tanh, ScratchB, ScratchA, 81, 6, 6, 2, 2, 0, 0),    // 38
    Fc(nn_kernel::kPwconvLinear, ScratchA, ScratchB, 81, 6, 2, 2, 2, 0, 0),  // 39
};
constexpr int32_t kLayerCount = sizeof kLayers / sizeof kLayers[0];
constexpr int32_t kSplit = 20;

// The documented construction (selectable beside the trained table): a mask
// of 1 + 0j in every bin.
// Every layer up to 38 has zero weights and bias, so each ReLU and the tanh
// output 0; the linear head (layer 39, weights before bias) writes its bias
// (1, 0) as the (real, imaginary) mask value of every bin of both frames.
// The process step then outputs the band-limited spectra resynthesised
// unchanged: the input low-passed below 4 kHz at the model's delay.
void Construct(const nn_net&, const nn_plan& plan, float* table) {
    table[plan.layer_blocks[kLayerCount - 1].b + 0] = 1.0f;
}

const nn_net kNet = {
    "se100",
    kRegions,
    kRegionCount,
    kLayers,
    kLayerCount,
    kSplit,
    2,
    kSe100NetFrame,
    KScratch,
    nn_block_order::kWeightsFirst,
    {nn_tail_copy_last, nn_tail_copy_last_avx2},
    Construct,
    qix_se100_descriptor,
};

nn_network g_network{&kNet, kSe100TrainedIsDefault ? qix_se100_trained_table : nullptr};

}  // namespace

int32_t se100_forward(float* out, const float* in, void* state, int32_t first_half_only, int32_t second_half_only) {
    return nn_forward(g_network, kNnFormPortable, out, in, state, first_half_only, second_half_only);
}

int32_t se100_forward_avx2(float* out, const float* in, void* state, int32_t first_half_only,
                           int32_t second_half_only) {
    return nn_forward(g_network, kNnFormAvx2, out, in, state, first_half_only, second_half_only);
}

const nn_frame_config& se100_config() {
    static const nn_frame_config cfg = {
        kNet.descriptor,
        sizeof(se100_model),
        kSe100DefaultDelay,
        kSe100LongDelay,
        kSe100MaxDelay,
        kSe100HistoryLead,
        kStateSize,
        se100_destroy,
        se100_bind,
        {{se100_forward, se100_process, se100_process}, {se100_forward_avx2, se100_process_avx2, se100_process_avx2}},
    };
    return cfg;
}

nn_model* se100_create(uint32_t flags, int32_t delay_arg) {
    if (!nn_model_gate()) return nullptr;
    const nn_frame_config& cfg = se100_config();
    int32_t delay = 0;
    int32_t history_len = 0;
    // A literal build would write a history longer than 639 samples past the
    // record; refuse before anything is allocated.
    if (!nn_frame_delay(cfg, flags, delay_arg, &delay, &history_len)) return nullptr;
    // The frame checks histories against the base record's 559 samples; this
    // record keeps its own 639, so the frame builds it at the default delay
    // and the derived delay is set here (bind does not read it).
    nn_frame_config at_default = cfg;
    at_default.max_delay = cfg.default_delay;
    nn_model* model = nn_frame_create_net(at_default, g_network, flags, 0);
    if (model == nullptr) return nullptr;
    model->delay = delay;
    model->history_len = history_len;
    model->frame_len = history_len;
    return model;
}

void se100_bind(nn_model* model, uint32_t flags, int32_t) {
    nn_frame_bind(model, flags, se100_config());
    auto* r = reinterpret_cast<se100_model*>(model);
    std::memset(r->history, 0, sizeof r->history);
    std::memset(r->ola_tail, 0, sizeof r->ola_tail);
}

void se100_destroy(nn_model* model) { nn_frame_destroy(model); }

int32_t se100_state_size() { return kStateSize; }

nn_network& se100_network() { return g_network; }
const float* se100_trained_weights() { return qix_se100_trained_table; }
