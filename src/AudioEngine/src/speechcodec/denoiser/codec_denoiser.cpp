/*
 * Runs the pre-denoiser over 320-sample frames: samples enter a sliding history and become
 * spectra, the network replaces those with gains in the same buffer, and filters made from the
 * gains run over the history. Mode bit 1 takes the input; bit 2 writes the output and slides the
 * history, so a split frame needs its mode 1 call before its mode 2 call. Creation and binding
 * pick portable or AVX2 functions for the record's slots, and both lead to the same bodies. Bypass
 * and passthrough use the same history without running the network.
 */
#include "speechcodec/denoiser/codec_denoiser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/CpuFeatures.h"
#include "speechcodec/denoiser/codec_stft.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

typedef void (*hold_fn)(const float*, const float*, float*);

// A stray offset counts as 0, so no read leaves the pair.
inline int32_t CurrentFilter(const codec_denoiser_model* m) { return m->filter_offset == 160 ? 160 : 0; }

// The history holds 80 older samples, then hop delayed ones, then the 320 new ones. With hop 80
// the input lands at 160..479, with hop 159 at 239..558, the end of the 559 floats.
void TakeInput(codec_denoiser_model* m, const float* input) {
    std::memcpy(m->history + 80 + m->hop, input, 320 * sizeof(float));
}

// Keeps the newest hop + 80 samples as context: with hop 80, samples 320..479 become 0..159. It
// comes after all reads of the frame, since filter, fade-in and energies use the old positions.
void MoveHistory(codec_denoiser_model* m) {
    std::memmove(m->history, m->history + 320, size_t(m->hop + 80) * sizeof(float));
}

// Flag 2: the delayed input, no network, no fade-in.
void Bypass(codec_denoiser_model* m, const float* input, float* output, int32_t mode) {
    if (mode & 1) TakeInput(m, input);
    if (!(mode & 2)) return;
    const float* aligned = m->history + 80;
    if (m->flags & kCodecDenoiserEnergies) codec_frame_energies(m, aligned, aligned);
    std::memcpy(output, aligned, 320 * sizeof(float));
    MoveHistory(m);
}

void Process(codec_denoiser_model* m, const float* input, float* output, int32_t mode, bool avx2) {
    if (m->flags & kCodecDenoiserBypass) return Bypass(m, input, output, mode);
    if (mode & 1) {
        TakeInput(m, input);
        codec_stft_analyze_160_x4(m->history + 80, m->spectra, m->work);
    }
    // The planned pass serves both kernel sets and is taken only when some layer is constant. The
    // network works in place on spectra, which also carry a split frame from mode 1 to mode 2.
    if (m->const_plan.any)
        codec_denoiser_forward_planned(m->spectra, m->spectra, m->state, mode == 1, mode == 2, m->const_plan,
                                       &m->const_state, m->packed, avx2);
    else if (avx2)
        codec_denoiser_forward_packed_avx2(m->spectra, m->spectra, m->state, 0, mode == 1, mode == 2, m->packed);
    else
        codec_denoiser_forward(m->spectra, m->spectra, m->state, 0, mode == 1, mode == 2);
    if (!(mode & 2)) return;
    // The returned offset tells which half of the filter pair is current; Passthrough reads it
    // later to hold that filter.
    m->filter_offset = (avx2 ? codec_stft_filter_160_x4_avx2 : codec_stft_filter_160_x4)(
        m->spectra, m->history, output, m->filters, m->filter_offset, m->work);
    const float* aligned = m->history + 80;
    if (m->fade_count > 0) codec_model_fade_in(m, aligned, output);
    if (m->flags & kCodecDenoiserEnergies) codec_frame_energies(m, aligned, output);
    MoveHistory(m);
}

void Passthrough(codec_denoiser_model* m, const float* input, float* output, int32_t mode, hold_fn hold) {
    if (m->flags & kCodecDenoiserBypass) return Bypass(m, input, output, mode);
    if (mode & 1) TakeInput(m, input);
    if (!(mode & 2)) return;
    // The filter reads up to s[319 + 1 + 159] = s[479], which with hop 80 is the newest sample.
    // Network state and energies stay untouched.
    hold(m->filters + CurrentFilter(m), m->history, output);
    if (m->fade_count > 0) codec_model_fade_in(m, m->history + 80, output);
    MoveHistory(m);
}

}  // namespace

int32_t codec_denoiser_state_size() { return kCodecDenoiserStateSize; }

codec_denoiser_model* codec_denoiser_create(uint32_t flags) {
    if (!codec_denoiser_weights_loaded()) return nullptr;
    codec_denoiser_model* m = new (std::nothrow) codec_denoiser_model();
    if (!m) return nullptr;
    m->descriptor = codec_tensor_table.models[CODEC_MODEL_DENOISER].descriptor;
    m->floor_db = -70.0f;
    m->gain = 1.0f;
    m->hop = (flags & kCodecDenoiserHop159) ? 159 : 80;
    // The destroy slot is set before the allocations because the failure path below calls through
    // it.
    m->destroy = codec_denoiser_free;
    m->bind = codec_denoiser_bind;
    m->state_size = codec_denoiser_state_size();
    m->state = std::aligned_alloc(32, size_t(m->state_size));
    cnn_pack_call calls[codec_denoiser_net::kPackCalls];
    codec_denoiser_net::PackCalls(calls);
    if (m->state) m->packed_set = cnn_packed_acquire(calls, codec_denoiser_net::kPackCalls, m->packed);
    if (!m->state || !m->packed_set) {
        m->destroy(m);
        return nullptr;
    }
    codec_denoiser_net::MakeConstPlan(&m->const_plan);
    // Flags are stored first because codec_model_bind takes the hop bit from the old ones, and the
    // plan is made first because binding resets the run state from it.
    m->flags = flags;
    codec_model_bind(m, flags);
    return m;
}

void codec_denoiser_free(codec_denoiser_model* m) {
    cnn_packed_release(m->packed_set);
    std::free(m->state);
    delete m;
}

void codec_model_destroy(codec_denoiser_model* m) {
    if (m) m->destroy(m);
}

void codec_model_bind(codec_denoiser_model* m, uint32_t flags) {
    if (!m) return;
    // The hop bit survives a rebind, as m->hop was fixed from it at creation: old 0x1 with new
    // 0x22 gives 0x23.
    m->flags = (m->flags & kCodecDenoiserHop159) | (flags & ~kCodecDenoiserHop159);
    m->fade_count = (m->flags & kCodecDenoiserNoFadeIn) ? 0 : kCodecDenoiserFadeSamples;
    m->bind(m, m->flags);
}

void codec_model_reset(codec_denoiser_model* m) {
    // Goes to the slot directly, not through codec_model_bind, which would restart the fade-in.
    if (m) m->bind(m, m->flags);
}

void codec_denoiser_bind(codec_denoiser_model* m, uint32_t flags) {
    // The twins only where the CPU has them, whatever the flags say.
    if ((flags & kCodecDenoiserPortable) || !QixAeUseAvx2Kernels()) {
        m->process = codec_denoiser_process;
        m->passthrough = codec_denoiser_passthrough;
        m->noop = codec_denoiser_noop;
    } else {
        m->process = codec_denoiser_process_avx2;
        m->passthrough = codec_denoiser_passthrough_avx2;
        m->noop = codec_denoiser_noop_avx2;
    }
    // Under bypass the network state stays as it is; a later bind without the flag clears it
    // before the network runs. The constant-layer counts describe what the rings hold, so they are
    // reset together with them.
    if (!(flags & kCodecDenoiserBypass)) {
        std::memset(m->state, 0, size_t(m->state_size));
        codec_denoiser_net::ResetConstState(m->const_plan, &m->const_state);
    }
    std::memset(m->history, 0, sizeof m->history);
}

void codec_denoiser_process(codec_denoiser_model* m, const float* input, float* output, int32_t mode) {
    Process(m, input, output, mode, false);
}

void codec_denoiser_process_avx2(codec_denoiser_model* m, const float* input, float* output, int32_t mode) {
    Process(m, input, output, mode, true);
}

void codec_denoiser_passthrough(codec_denoiser_model* m, const float* input, float* output, int32_t mode) {
    Passthrough(m, input, output, mode, codec_denoiser_hold_filter);
}

void codec_denoiser_passthrough_avx2(codec_denoiser_model* m, const float* input, float* output, int32_t mode) {
    Passthrough(m, input, output, mode, codec_denoiser_hold_filter_avx2);
}

void codec_denoiser_noop(codec_denoiser_model*) {}
void codec_denoiser_noop_avx2(codec_denoiser_model*) {}

int32_t codec_model_fade_in(codec_denoiser_model* m, const float* in, float* out) {
    const float step = 6.25e-5f;
    // A count of 16000 gives w = 1, so the first sample is the delayed input; at 8000 the weight
    // is 0.5 cubed, 0.125. After 50 frames the count is exactly 0, and callers test it because w
    // would turn negative beyond that.
    float w = float(m->fade_count) * step;
    for (int n = 0; n < 320; ++n) {
        out[n] = out[n] + (in[n] - out[n]) * (w * w * w);
        w -= step;
    }
    m->fade_count -= 320;
    return m->fade_count;
}

void codec_frame_energies(codec_denoiser_model* m, const float* a, const float* b) {
    float ds = 0.f, os = 0.f, de = 0.f, oe = 0.f, ie = 0.f;
    for (int n = 0; n < 320; ++n) {
        const float d = a[n] - b[n];
        ds += d;
        os += b[n];
        de += d * d;
        oe += b[n] * b[n];
        ie += a[n] * a[n];
    }
    m->diff_sum = ds;
    m->out_sum = os;
    m->diff_energy = de;
    m->out_energy = oe;
    m->in_energy = ie;
    // The small addend keeps the division defined when output equals input, as in bypass. A silent
    // frame gives ratio 0, and the 1e-7 below then holds the level at -70 dB.
    m->energy_ratio = float(double(oe) / (double(de) + 2.2204e-16));
    m->energy_ratio_db = 10.0f * std::log10(m->energy_ratio + 1e-7f);
}

void codec_denoiser_hold_filter(const float* h, const float* s, float* out) {
    for (int j = 0; j < 320; ++j) {
        // Four partial sums are added pairwise at the end. The s[j + 1 + t] index lines tap 79 up
        // with s[j + 80], the delayed input sample for output j.
        float acc[4] = {0.f, 0.f, 0.f, 0.f};
        for (int t = 0; t < 160; t += 4)
            for (int l = 0; l < 4; ++l) acc[l] += h[t + l] * s[j + 1 + t + l];
        out[j] = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    }
}
