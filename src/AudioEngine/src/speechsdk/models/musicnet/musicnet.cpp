/*
 * Decides whether music is playing: samples are halved in rate, turned into magnitude rows,
 * classified by a 47-layer network and smoothed into an on/off state. Step drives this path; when
 * a cycle of rows is complete, the network runs as eight phases in successive calls, and the last
 * one leads to musicnet_prob. Plan and weights are shared through g_net, while histories, rings
 * and decision bits belong to one model. g_net must be prepared, as musicnet_create does, before a
 * forward call.
 */
#include "speechsdk/models/musicnet/musicnet.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/stft/se_stft_320.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/musicnet/musicnet_tables.h"
#include "speechsdk/runtime/se_avx2.h"

// The descriptor, also the slot after the embedded trained table
// (musicnet_table.S points at it).
extern "C" const char qix_musicnet_descriptor[] =
    NN_DESCRIPTOR("music_fused_20230403_142127.json", "musicnet-320-160-hann-2o", 14);
// musicnet_table.S: the trained table, QIX_MUSICNET_TABLE_FLOATS floats, then the slot.
extern "C" const float qix_musicnet_trained_table[];

// The trained table passed the acceptance rule on held-out clips (above the
// construction and chance on every class, speech and noise rarely called
// music; figures in README.md), so it is the default.
const bool kMusicnetTrainedIsDefault = true;

// Taps 0..12; 13..25 mirror them.
const float musicnet_taps[MUSICNET_TAPS] = {
    -1.49950226e-18f, -0.00261372188f, -0.000521053153f, 0.00674813148f, 0.00273830281f, -0.016086882f,
    -0.00923009682f,  0.0328486711f,   0.0251195505f,    -0.0640922114f, -0.0683831275f, 0.158501506f,
    0.434970945f,     0.434970945f,    0.158501506f,     -0.0683831275f, -0.0640922114f, 0.0251195505f,
    0.0328486711f,    -0.00923009682f, -0.016086882f,    0.00273830281f, 0.00674813148f, -0.000521053153f,
    -0.00261372188f,  -1.49950226e-18f};

namespace {

// State regions, in state order. A and B are plain blocks that the layers of
// one phase reuse in turn (sized for their largest user); R<n> is the ring
// layer n writes.
enum : int16_t {
    // These values index kRegions and the plan's offsets, so both lists must keep one order; a row
    // missing from kRegions would still compile.
    kA, kR2, kB, kR5, kR8, kR11, kR14, kR17, kR20, kR23, kR26, kR29, kR32, kR35, kR38, kR41, kScratch,
    kRegionCount
};
// The last layer writes the caller's logits, not a region.
constexpr int16_t kLogits = -3;

// A ring holds what its reader spans: R8 has 9 frames because layer 9 makes 4 frames at stride 2
// with a three-frame kernel, 2 * 3 + 3.
constexpr nn_region kRegions[kRegionCount] = {
    {"A", 8, 159 * 12},       {"R2", 10, 159 * 24}, {"B", 8, 79 * 24},      {"R5", 10, 79 * 24},
    {"R8", 9, 77 * 36},       {"R11", 6, 75 * 72},  {"R14", 6, 37 * 108},   {"R17", 5, 35 * 144},
    {"R20", 4, 17 * 192},     {"R23", 4, 15 * 240}, {"R26", 3, 7 * 240},    {"R29", 3, 5 * 240},
    {"R32", 3, 3 * 240},      {"R35", 3, 240},      {"R38", 3, 240},        {"R41", 3, 240},
    {"scratch", 1, 96},
};

// The leading fields are filled by position, so the arguments follow nn_layer's order. T counts
// the layer's input frames: layer 1 reads frames 230..246 of 247, 17 rows, and writes frames
// 115..122.
constexpr nn_layer L(nn_kernel k, int16_t in, int16_t out, int32_t F, int32_t Cin, int32_t Cout, int32_t T,
                     int32_t steps, int32_t out_off, int32_t in_off, int32_t st, int32_t sf, int32_t K = 0) {
    nn_layer l{k, in, out, F, Cin, Cout, T, steps, out_off, in_off};
    l.K = K;
    l.st = st;
    l.sf = sf;
    return l;
}

using K = nn_kernel;
// kernel, in, out, bins in, channels in, out, T, frames out, out_off, in_off,
// time stride, frequency stride (K for the dense layer); then weights + bias.
constexpr nn_layer kLayers[] = {
    L(K::kConv2dRelu6, kNnInput, kA, 161, 1, 12, 247, 8, 115, 230, 2, 1),  // 1  108 + 12
    L(K::kPwconvRelu6, kA, kR2, 159, 12, 24, 123, 8, 113, 115, 1, 1),  // 2  288 + 24
    L(K::kDwconv2dStridedRelu6, kR2, kB, 159, 24, 24, 123, 8, 113, 113, 1, 2),  // 3  216 + 24
    L(K::kPwconvRelu6, kB, kA, 79, 24, 12, 121, 8, 113, 113, 1, 1),  // 4  288 + 12
    L(K::kPwconvRelu6, kA, kR5, 79, 12, 24, 121, 8, 111, 113, 1, 1),  // 5  288 + 24
    L(K::kDwconv2dRelu6, kR5, kB, 79, 24, 24, 121, 8, 111, 111, 1, 1),  // 6  216 + 24
    L(K::kPwconvRelu6, kB, kA, 77, 24, 12, 119, 8, 111, 111, 1, 1),  // 7  288 + 12
    L(K::kPwconvRelu6, kA, kR8, 77, 12, 36, 119, 8, 110, 111, 1, 1),  // 8  432 + 36
    L(K::kDwconv2dStridedRelu6, kR8, kB, 77, 36, 36, 119, 4, 55, 110, 2, 1),  // 9  324 + 36
    L(K::kPwconvRelu6, kB, kA, 75, 36, 24, 59, 4, 55, 55, 1, 1),  // 10  864 + 24
    L(K::kPwconvRelu6, kA, kR11, 75, 24, 72, 59, 4, 53, 55, 1, 1),  // 11  1728 + 72
    L(K::kDwconv2dStridedRelu6, kR11, kB, 75, 72, 72, 59, 4, 53, 53, 1, 2),  // 12  648 + 72
    L(K::kPwconvRelu6, kB, kA, 37, 72, 36, 57, 4, 53, 53, 1, 1),  // 13  2592 + 36
    L(K::kPwconvRelu6, kA, kR14, 37, 36, 108, 57, 4, 51, 53, 1, 1),  // 14  3888 + 108
    L(K::kDwconv2dRelu6, kR14, kB, 37, 108, 108, 57, 4, 51, 51, 1, 1),  // 15  972 + 108
    L(K::kPwconvRelu6, kB, kA, 35, 108, 36, 55, 4, 51, 51, 1, 1),  // 16  3888 + 36
    L(K::kPwconvRelu6, kA, kR17, 35, 36, 144, 55, 4, 50, 51, 1, 1),  // 17  5184 + 144
    L(K::kDwconv2dStridedRelu6, kR17, kB, 35, 144, 144, 55, 2, 25, 50, 2, 2),  // 18  1296 + 144
    L(K::kPwconvRelu6, kB, kA, 17, 144, 48, 27, 2, 25, 25, 1, 1),  // 19  6912 + 48
    L(K::kPwconvRelu6, kA, kR20, 17, 48, 192, 27, 2, 23, 25, 1, 1),  // 20  9216 + 192
    L(K::kDwconv2dRelu6, kR20, kB, 17, 192, 192, 27, 2, 23, 23, 1, 1),  // 21  1728 + 192
    L(K::kPwconvRelu6, kB, kA, 15, 192, 48, 25, 2, 23, 23, 1, 1),  // 22  9216 + 48
    L(K::kPwconvRelu6, kA, kR23, 15, 48, 240, 25, 2, 21, 23, 1, 1),  // 23  11520 + 240
    L(K::kDwconv2dStridedRelu6, kR23, kB, 15, 240, 240, 25, 2, 21, 21, 1, 2),  // 24  2160 + 240
    L(K::kPwconvRelu6, kB, kA, 7, 240, 48, 23, 2, 21, 21, 1, 1),  // 25  11520 + 48
    L(K::kPwconvRelu6, kA, kR26, 7, 48, 240, 23, 2, 20, 21, 1, 1),  // 26  11520 + 240
    L(K::kDwconv2dStridedRelu6, kR26, kB, 7, 240, 240, 23, 1, 10, 20, 2, 1),  // 27  2160 + 240
    L(K::kPwconvRelu6, kB, kA, 5, 240, 48, 11, 1, 10, 10, 1, 1),  // 28  11520 + 48
    L(K::kPwconvRelu6, kA, kR29, 5, 48, 240, 11, 1, 8, 10, 1, 1),  // 29  11520 + 240
    L(K::kDwconv2dRelu6, kR29, kB, 5, 240, 240, 11, 1, 8, 8, 1, 1),  // 30  2160 + 240
    L(K::kPwconvRelu6, kB, kA, 3, 240, 48, 9, 1, 8, 8, 1, 1),  // 31  11520 + 48
    L(K::kPwconvRelu6, kA, kR32, 3, 48, 240, 9, 1, 6, 8, 1, 1),  // 32  11520 + 240
    L(K::kDwconv2dRelu6, kR32, kB, 3, 240, 240, 9, 1, 6, 6, 1, 1),  // 33  2160 + 240
    L(K::kPwconvRelu6, kB, kA, 1, 240, 48, 7, 1, 6, 6, 1, 1),  // 34  11520 + 48
    L(K::kPwconvRelu6, kA, kR35, 1, 48, 240, 7, 1, 4, 6, 1, 1),  // 35  11520 + 240
    L(K::kDwconvT3Relu6, kR35, kB, 1, 240, 240, 7, 1, 4, 4, 1, 1),  // 36  720 + 240
    L(K::kPwconvRelu6, kB, kA, 1, 240, 48, 5, 1, 4, 4, 1, 1),  // 37  11520 + 48
    L(K::kPwconvRelu6, kA, kR38, 1, 48, 240, 5, 1, 2, 4, 1, 1),  // 38  11520 + 240
    L(K::kDwconvT3Relu6, kR38, kB, 1, 240, 240, 5, 1, 2, 2, 1, 1),  // 39  720 + 240
    L(K::kPwconvRelu6, kB, kA, 1, 240, 48, 3, 1, 2, 2, 1, 1),  // 40  11520 + 48
    L(K::kPwconvRelu6, kA, kR41, 1, 48, 240, 3, 1, 0, 2, 1, 1),  // 41  11520 + 240
    L(K::kDwconvT3Relu6, kR41, kB, 1, 240, 240, 3, 1, 0, 0, 1, 1),  // 42  720 + 240
    L(K::kPwconvRelu6, kB, kA, 1, 240, 48, 1, 1, 0, 0, 1, 1),  // 43  11520 + 48
    L(K::kPwconvRelu6, kA, kB, 1, 48, 240, 1, 1, 0, 0, 1, 1),  // 44  11520 + 240
    L(K::kAffineRelu6, kB, kA, 1, 240, 240, 1, 1, 0, 0, 1, 1),  // 45  240 + 240
    L(K::kPwconvRelu6, kA, kB, 1, 240, 48, 1, 1, 0, 0, 1, 1),  // 46  11520 + 48
    L(K::kTconvLinear, kB, kLogits, 1, 48, 2, 1, 1, 0, 0, 1, 1, 1),  // 47  96 + 2
};
constexpr int32_t kLayerCount = static_cast<int32_t>(sizeof kLayers / sizeof kLayers[0]);
// Adding or removing a layer also shifts the plain layer indices in musicnet_phase_first.
static_assert(kLayerCount == 47, "47 layers");

void Construct(const nn_net&, const nn_plan& plan, float* table) {
    // The construction: every weight and bias zero, so every clamped layer
    // gives 0 and the logits are the dense bias; (-8, +8) keeps the
    // probability at about 1e-7, so it never reports music.
    const int32_t b = plan.layer_blocks[static_cast<size_t>(kLayerCount - 1)].b;
    // The first bias feeds logits[0], the numerator in musicnet_prob: e^-8 / (e^8 + e^-8) is about
    // 1.1e-7.
    table[b] = -8.0f;
    table[b + 1] = 8.0f;
}

// Nothing is left to copy, since the dense layer writes the caller's logits directly.
void NoTail(float*, float*, const nn_net&, const int32_t*) {}

constexpr nn_net kNet = {
    "musicnet", kRegions, kRegionCount, kLayers, kLayerCount, kLayerCount, MUSICNET_ROWS, MUSICNET_BINS,
    kScratch, nn_block_order::kBiasFirst, {NoTail, NoTail}, Construct, qix_musicnet_descriptor};

nn_network g_net = {&kNet, kMusicnetTrainedIsDefault ? qix_musicnet_trained_table : nullptr};

// The frame's interpreter loop over one phase's layers (the two-part call
// has no layer range); same kernel rows, operands and blocks.
void RunPhase(int32_t form, float* logits, const float* spectrogram, float* state, int phase) {
    // A phase reads boundaries phase and phase + 1 of nine, so 7 is the last valid value.
    if (phase < 0 || phase > 7) return;
    const nn_plan& plan = g_net.plan;
    const int32_t* offsets = plan.region_offsets.data();
    const float* weights = g_net.weights;
    float* scratch = state + offsets[kScratch];
    // kLogits is itself negative and must be resolved before the general negative test. The
    // const_cast only meets the argument type: the layer table uses kNnInput as layer 1's input
    // and never as an output.
    auto operand = [&](int16_t r) -> float* {
        if (r == kNnInput) return const_cast<float*>(spectrogram);
        if (r == kLogits) return logits;
        if (r < 0) return nullptr;
        return state + offsets[r];
    };
    auto block = [&](int32_t at) -> const float* { return at >= 0 ? weights + at : nullptr; };
    // Phases must run in order on the same state, because plain blocks carry data between calls:
    // layer 10 ends phase 1 by writing A, and layer 11 starts phase 2 by reading it.
    for (int32_t i = musicnet_phase_first[phase]; i < musicnet_phase_first[phase + 1]; ++i) {
        const nn_layer& l = kLayers[i];
        const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(i)];
        const nn_args a{operand(l.out), operand(l.in), operand(l.in2), block(lb.w), block(lb.w2), block(lb.b),
                        scratch, &l, nn_layer_packed(g_net, i)};
        nn_kernel_row_of(l.kernel).run[form](a);
    }
}

using analyze_fn = void (*)(const float*, float*, float*);
using forward_fn = void (*)(float*, const float*, float*, int);

// Adds one frame's energies to the cycle sums and shifts a bit into snr_bits, newest lowest. An
// e[6] between the threshold and 3 repeats the last bit; -6 clears it, except after 32 ones in a
// row, when the limit drops to -8.
void EnergyStep(musicnet_model* m, const float* e) {
    m->rem_energy_sum += e[2];
    m->out_energy_sum += e[3];
    m->in_energy_sum += e[4];
    m->energy_frames += 1;
    const float threshold = m->snr_bits == 0xFFFFFFFFu ? -8.0f : -5.0f;
    uint32_t bit = m->snr_bits & 1u;
    if (e[6] < threshold) bit = 0;
    else if (e[6] >= 3.0f) bit = 1;
    m->snr_bits = (m->snr_bits << 1) | bit;
}

// Turns a full decimated frame into one magnitude row. Row 0 is reserved for the row carried over
// from the previous cycle, so frame_idx 0..15 fills rows 1..16.
void SpectrumRow(musicnet_model* m, analyze_fn analyze) {
    analyze(m->dec_frame, m->spec_work, m->spec_work);
    float* row = m->spectrogram[m->frame_idx + 1];
    for (int k = 0; k < MUSICNET_BINS; ++k) {
        const float re = m->spec_work[2 * k], im = m->spec_work[2 * k + 1];
        row[k] = static_cast<float>(static_cast<double>(std::sqrt(re * re + im * im)) * 0.9965);
    }
    // Consecutive frames overlap by half, so the next row is due after 160 more decimated samples,
    // which is 320 input samples.
    std::memmove(m->dec_frame, m->dec_frame + 160, sizeof(float) * 160);
    m->dec_count = 160;
    // Row 16 completes the cycle, and Step starts phase 0 within this same call.
    if (m->frame_idx == 15) {
        m->frame_idx = 0;
        m->fwd_phase = 0;
    } else {
        m->frame_idx += 1;
    }
}

// Returns the current decision, which can change only in a call that runs phase 7. A cycle lasts
// 16 calls with 320-sample blocks and 32 with 160-sample blocks, so the eight phases finish before
// the next cycle resets fwd_phase.
int32_t Step(musicnet_model* m, const float* samples, int n, const float* energies, analyze_fn analyze,
             forward_fn forward) {
    // Blocks are 160 or 320 samples; anything else (or a missing buffer)
    // would break the history's layout and is ignored.
    if ((n != 160 && n != 320) || samples == nullptr || energies == nullptr) return m->music_on;
    m->raw_count += n;
    if (m->raw_count >= 320) {
        m->raw_count = 0;
        EnergyStep(m, energies);
    }
    // The newest old samples move to the front before the new block overwrites them, so the filter
    // crosses the block border without a gap.
    std::memmove(m->x_hist, m->x_hist + n, sizeof(float) * MUSICNET_KEEP);
    std::memcpy(m->x_hist + MUSICNET_KEEP, samples, sizeof(float) * static_cast<size_t>(n));
    // Decimates by two by filtering at even start positions. The taps are symmetric, so they need
    // no reversal, and they sum to about 1, which preserves the level of slow signals.
    for (int j = 0; j < n / 2; ++j) {
        const float* x = m->x_hist + 2 * j;
        float acc = 0.0f;
        for (int k = 0; k < MUSICNET_TAPS; ++k) acc += musicnet_taps[k] * x[k];
        m->dec_frame[m->dec_count++] = acc;
        if (m->dec_count == 320) SpectrumRow(m, analyze);
    }
    if (m->fwd_phase < 8) {
        const int phase = m->fwd_phase;
        forward(m->logits, &m->spectrogram[0][0], m->state, phase);
        m->fwd_phase += 1;
        // The copy must follow phase 0, which still needs the old row 0. Later phases do not read
        // the spectrogram, so new rows may be written while they run.
        if (phase == 0) std::memcpy(m->spectrogram[0], m->spectrogram[16], sizeof m->spectrogram[0]);
        if (phase == 7) musicnet_prob(m);
    }
    return m->music_on;
}

}  // namespace

// First layer index of each phase, closed by the layer count: phase 3 runs index 13 alone, phase 7
// runs 23..46.
const int32_t musicnet_phase_first[9] = {0, 5, 10, 13, 14, 17, 19, 23, kLayerCount};

nn_network& musicnet_network() { return g_net; }

const float* musicnet_trained_weights() { return qix_musicnet_trained_table; }

int32_t musicnet_state_size() { return MUSICNET_STATE_BYTES; }

musicnet_model* musicnet_create(int32_t /*flags*/) {
    if (!nn_model_gate() || !nn_network_prepare(g_net)) return nullptr;
    auto* m = static_cast<musicnet_model*>(std::calloc(1, sizeof(musicnet_model)));
    if (m == nullptr) return nullptr;
    // aligned_alloc expects a multiple of the alignment, so the state size must stay divisible by
    // 32.
    m->state = static_cast<float*>(std::aligned_alloc(32, MUSICNET_STATE_BYTES));
    if (m->state == nullptr) {
        std::free(m);
        return nullptr;
    }
    std::memset(m->state, 0, MUSICNET_STATE_BYTES);
    m->startup = 11;
    m->descriptor = nn_weights_descriptor(g_net.plan, g_net.weights);
    m->process = se_use_avx2() ? musicnet_process_avx2 : musicnet_process;
    // Starting at 9 shortens the first cycle to 7 rows: the first pass comes after 640 + 6 * 320 =
    // 2560 samples, with rows 0..9 still zero. Phase 8 means idle until then.
    m->frame_idx = 9;
    m->fwd_phase = 8;
    return m;
}

void musicnet_destroy(musicnet_model* m) {
    if (m == nullptr) return;
    std::free(m->state);
    std::free(m);
}

void musicnet_forward(float* logits, const float* spectrogram, float* state, int phase) {
    RunPhase(kNnFormPortable, logits, spectrogram, state, phase);
}

void musicnet_forward_avx2(float* logits, const float* spectrogram, float* state, int phase) {
    RunPhase(kNnFormAvx2, logits, spectrogram, state, phase);
}

int32_t musicnet_process(musicnet_model* m, const float* samples, int n, const float* energies) {
    return Step(m, samples, n, energies, se_stft_analyze_320, musicnet_forward);
}

int32_t musicnet_process_avx2(musicnet_model* m, const float* samples, int n, const float* energies) {
    return Step(m, samples, n, energies, se_stft_analyze_320_avx2, musicnet_forward_avx2);
}

// Closes a cycle by turning energies and logits into one new music bit and the on/off state. The
// energy histories are updated ahead of the startup return, so they fill during startup too.
void musicnet_prob(musicnet_model* m) {
    // Energy histories over the cycle; a quiet cycle repeats the last bits.
    const double frames = 320.0 * m->energy_frames;
    uint32_t removed = m->removed_bits & 1u, close = m->close_bits & 1u;
    const float in = m->in_energy_sum, out = m->out_energy_sum;
    // Between its two limits a flag repeats. Above the quiet limit, with in = 100, out = 0.5 sets
    // removed, 30 clears it and 10 leaves it; out = 60 sets close, 10 clears it and 30 leaves it.
    if (!(frames * 3.152277660168379e-7 >= static_cast<double>(in))) {
        if (out > 0.25118864f * in) removed = 0;
        if (in * 0.01f > out) removed = 1;
        if (out > 0.5011872f * in) close = 1;
        if (out < 0.15848932f * in) close = 0;
    }
    m->removed_bits = (m->removed_bits << 1) | removed;
    m->close_bits = (m->close_bits << 1) | close;
    m->energy_frames = 0;
    m->rem_energy_sum = m->out_energy_sum = m->in_energy_sum = 0.0f;

    const float e0 = std::exp(m->logits[0]), e1 = std::exp(m->logits[1]);
    m->music_prob = static_cast<float>(static_cast<double>(e0) / (static_cast<double>(e1) + static_cast<double>(e0)));
    const float p = m->music_prob;
    const uint32_t prev = m->music_bits & 1u;

    // The first 11 cycles need six ones in a row, so music cannot be reported before the sixth.
    // The limit is 0.84 while startup is 11..6 and 0.9 for 5..1.
    if (m->startup >= 1) {
        const uint32_t bit = p >= (m->startup < 6 ? 0.9f : 0.84f) ? 1u : 0u;
        m->startup -= 1;
        m->music_bits = 2u * m->music_bits + bit;
        m->music_on = (m->music_bits & 63u) == 63u ? 1 : 0;
        return;
    }
    uint32_t bit;
    bool long_hold = false;
    // Mask 0x3F8 covers bits 3..9, so after seven removed cycles the lenient limits last up to
    // three cycles longer: history 1111111000 still qualifies. There p = 0.3 gives 1, where the
    // default branch gives 0.
    const uint32_t rem4 = m->removed_bits & 15u;
    // Tested first, so four close cycles in a row take precedence over the removed history and
    // apply the strictest limits.
    if ((m->close_bits & 15u) == 15u) {
        bit = p >= 0.9f ? 1u : (p >= 0.6f ? prev : 0u);
    } else if (rem4 == 15u || (rem4 != 0u && (m->removed_bits & 0x3F8u) == 0x3F8u)) {
        bit = p >= 0.25f ? 1u : (p > 0.1f ? prev : 0u);
        long_hold = true;
    } else {
        bit = p >= 0.85f ? 1u : (p >= 0.4f ? prev : 0u);
    }
    // After 16 ones in snr_bits a previous 1 is held whatever p is, but a previous 0 is not
    // raised.
    if ((m->snr_bits & 0xFFFFu) == 0xFFFFu) bit |= prev;
    m->music_bits = 2u * m->music_bits + bit;
    // Switching on takes two ones in a row; switching off takes two zeros, or four under
    // long_hold. While on, music_on holds the masked bits, so bits ending in 10 give 2 and callers
    // must test for non-zero.
    if (m->music_on == 0)
        m->music_on = (m->music_bits & 3u) == 3u ? 1 : 0;
    else
        m->music_on = static_cast<int32_t>(m->music_bits & (long_hold ? 15u : 3u));
}
