#pragma once
// The codec's pre-denoiser record: per 320-sample frame (20 ms at 16 kHz)
// four spectra, the U-Net's complex gains, 160-tap filters applied to the
// input; the output lags the input by `hop` samples (80). An optional cubic
// fade-in from the delayed input and optional frame energies follow.
//
// The encoder creates the record off the audio thread once the pre-denoiser
// weights are loaded and runs the process slot in two halves on consecutive
// 10 ms calls (mode 1: take the input, analyse, first half of the network;
// mode 2: second half, synthesis, output), same buffer in and out.
//
// Threads:
//   1. create / bind / destroy: any thread but the one processing, never
//      concurrently with a process call (they allocate or clear the state;
//      create and destroy take the shared packed weights' lock).
//   2. process / passthrough / reset: the owner's thread (the encoder
//      thread), serialised; no allocation, no lock, no log.
//   3. The weight buffer is shared read-only by every record.
//
// Flags: 1 hop 159 (fixed at creation), 2 bypass (delayed input, state kept
// at bind), 4 portable kernels (otherwise AVX2+FMA where the CPU has them),
// 16 energies after each frame, 32 no fade-in. Modes are bit sets: 1 takes
// the input, 2 writes the output, 3 both; other bits are ignored.
//
//   codec_denoiser_model* m = codec_denoiser_create(0x20);  // null: no weights
//   m->process(m, buf, buf, 1);  // this call
//   m->process(m, buf, buf, 2);  // the next: buf now holds denoised audio
//   codec_model_destroy(m);
#include <cstdint>

#include "speechcodec/denoiser/codec_denoiser_net.h"

struct codec_denoiser_model;
typedef void (*codec_denoiser_run_fn)(codec_denoiser_model* m, const float* input, float* output, int32_t mode);

constexpr uint32_t kCodecDenoiserHop159 = 0x1;
constexpr uint32_t kCodecDenoiserBypass = 0x2;
constexpr uint32_t kCodecDenoiserPortable = 0x4;
constexpr uint32_t kCodecDenoiserEnergies = 0x10;
constexpr uint32_t kCodecDenoiserNoFadeIn = 0x20;
constexpr int32_t kCodecDenoiserFadeSamples = 16000;
constexpr int32_t kCodecDenoiserHistory = 559;

struct codec_denoiser_model {
    uint32_t flags;
    float diff_sum;         // sum (input - output) over the last frame
    float out_sum;          // sum output
    float diff_energy;      // sum (input - output)^2
    float out_energy;       // sum output^2
    float in_energy;        // sum input^2
    float energy_ratio;     // out_energy / (diff_energy + 2.2204e-16)
    float energy_ratio_db;  // 10 log10(energy_ratio + 1e-7)
    const char* descriptor;
    int32_t hop;            // output delay in samples: 80, or 159
    int32_t fade_count;     // fade-in countdown in samples
    int32_t state_size;     // bytes of state
    float floor_db;         // -70: a setting of the record, read by nothing in the codec
    float gain;             // 1.0: likewise
    void* state;            // the network's rings, 32-byte aligned
    codec_denoiser_run_fn process;
    codec_denoiser_run_fn passthrough;
    void (*destroy)(codec_denoiser_model* m);
    void (*bind)(codec_denoiser_model* m, uint32_t flags);
    void (*noop)(codec_denoiser_model* m);
    // Input history: [0, 80) older context, new input at 80 + hop.
    float history[kCodecDenoiserHistory];
    float spectra[5 * 162];  // analysis frames 0..3, gains 0..4
    float filters[320];      // the filter pair
    int32_t filter_offset;   // 0 or 160: the current filter
    float work[162];
    // The AVX2 pass's weights, packed at creation and shared by every record
    // made from the same weight bytes (null entries: read unpacked).
    const cnn_packed_set* packed_set;
    const float* packed[codec_denoiser_net::kPackCalls];
    // The constant layers of the weights at creation, and their run state.
    codec_denoiser_net::ConstPlan const_plan;
    codec_denoiser_net::ConstState const_state;
};

// A bound record, or null (nothing allocated) when the pre-denoiser weights
// are not loaded or an allocation fails.
codec_denoiser_model* codec_denoiser_create(uint32_t flags);
// Each accepts null.
void codec_model_destroy(codec_denoiser_model* m);
// flags = (old & 1) | (flags & ~1); fade-in restarted (16000, 0 with 32).
void codec_model_bind(codec_denoiser_model* m, uint32_t flags);
// Clears state and history with the current flags; filters and fade-in kept.
void codec_model_reset(codec_denoiser_model* m);

int32_t codec_denoiser_state_size();

// The slots; the record binds them.
void codec_denoiser_bind(codec_denoiser_model* m, uint32_t flags);
void codec_denoiser_free(codec_denoiser_model* m);
void codec_denoiser_process(codec_denoiser_model* m, const float* input, float* output, int32_t mode);
void codec_denoiser_process_avx2(codec_denoiser_model* m, const float* input, float* output, int32_t mode);
void codec_denoiser_passthrough(codec_denoiser_model* m, const float* input, float* output, int32_t mode);
void codec_denoiser_passthrough_avx2(codec_denoiser_model* m, const float* input, float* output, int32_t mode);
void codec_denoiser_noop(codec_denoiser_model* m);
void codec_denoiser_noop_avx2(codec_denoiser_model* m);

// out[n] += (in[n] - out[n]) w_n^3, w_n = (fade_count - n)/16000 stepped in
// float; returns the new fade_count (320 less).
int32_t codec_model_fade_in(codec_denoiser_model* m, const float* in, float* out);
// The energy fields from a (the aligned input) and b (the output), 320 each.
void codec_frame_energies(codec_denoiser_model* m, const float* a, const float* b);

// The passthrough's held-filter dot products: out[j] = sum_t h[t] s[j + 1 + t]
// for j < 320 (internal to the two forms).
void codec_denoiser_hold_filter(const float* h, const float* s, float* out);
void codec_denoiser_hold_filter_avx2(const float* h, const float* s, float* out);
