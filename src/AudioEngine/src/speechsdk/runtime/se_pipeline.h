#pragma once
// The speech SDK's audio pipeline between a device rate (8, 16, 32, 44.1 or
// 48 kHz) and the 16 kHz model rate: resampling kernels chosen by rate, the
// split upper bands kept aside around the model (32 kHz and up), an optional
// bypass delay line with a 1 ms cross-fade, and input and output gains. The
// record and the kernels live in dsp/modelrate/; this is its construction and
// its entry points.
//
// Threads:
//   1. se_pipeline_create and se_pipeline_destroy allocate and free: call
//      them off the audio thread (the session or detector that owns the
//      pipeline does).
//   2. Every other function is a per-frame call on the owner's audio thread,
//      one call at a time: no allocation, no lock, no logging.
//   3. The owner may write p->bypass, p->in_gain and p->out_gain between
//      calls.
//
// Ownership: create returns a pipeline the caller destroys; the entry points
// read and write caller-owned buffers during the call only.
//
// Per model frame (20 ms form, n = frame = 320):
//   se_pipeline* p = se_pipeline_create(32000, 320, 0, 1, 0x1);
//   se_pipeline_input_float(p, model, device, 320);     // 640 device samples in
//   ... the network on model[0..320) ...
//   se_pipeline_set_band_weight(p, snr_db, 20.0f, -10.0f);
//   se_pipeline_output_float(p, device, model, 320);    // 640 device samples out
//   se_pipeline_destroy(p);
// 10 ms form: one se_pipeline_exchange_* call per 160-sample block.
#include <cstddef>
#include <cstdint>

#include "dsp/modelrate/se_pipeline.h"

// Creation flags (other bits are ignored).
constexpr uint32_t kSePipelineSplitBand = 0x1;       // band FIFOs and the splitting input kernel at 32 kHz and up
constexpr uint32_t kSePipelineBypassLine = 0x2;      // the bypass delay line
constexpr uint32_t kSePipelineBand2NoDelay = 0x20;   // band2 carries no extra delay
constexpr uint32_t kSePipelineLong48k = 0x40;        // 48000 Hz given directly: the long-delay kernels
constexpr uint32_t kSePipelineForce16k = 0x80;       // treat the stream as 16 kHz whatever the rate
constexpr uint32_t kSePipelineBand1NoDelay = 0x100;  // band1 carries no extra delay
constexpr uint32_t kSePipelineWeightBand1 = 0x200;   // the band weight scales band1 only
constexpr uint32_t kSePipelineDoubleRate = 0x400;    // double the given rate before the choice

// rate: Hz, 8000, 16000, 32000, 44100 or 48000 after flag bits 7 and 10.
// frame: model samples per call, 1..360 (320 or 160 in the SDK).
// extra: model samples of the model path's latency, >= 0 (band FIFOs and
// delay line line up with it). stride: samples between two input samples of
// the processed channel, >= 1. Returns null for another rate, an argument out
// of range or a failed allocation (nothing stays allocated).
se_pipeline* se_pipeline_create(int32_t rate, int32_t frame, int32_t extra, int32_t stride, uint32_t flags);
// Frees everything the pipeline holds; null is accepted.
void se_pipeline_destroy(se_pipeline* p);

// The entry points take n model samples, 1..frame (the same n at every call
// of a pipeline), and count(n) device samples; input is strided by the
// pipeline's stride, output is contiguous mono. Each returns 0, or -1 with
// nothing read or written for a null pointer or an n out of range.
//
// in: count(n) samples at in[k stride], x 2^-15; out16k: n samples.
int32_t se_pipeline_input_pcm16(se_pipeline* p, float* out16k, const int16_t* in, int32_t n);
int32_t se_pipeline_input_float(se_pipeline* p, float* out16k, const float* in, int32_t n);
// out: count(n) samples; 16-bit: x 32768, clamped to -32768..32767, toward
// zero, NaN and infinities 0.
int32_t se_pipeline_output_pcm16(se_pipeline* p, int16_t* out, const float* in16k, int32_t n);
int32_t se_pipeline_output_float(se_pipeline* p, float* out, const float* in16k, int32_t n);
// 10 ms form: delivers the block processed in buf16k to out, then replaces
// buf16k with the new input block. in and out may be the same buffer.
int32_t se_pipeline_exchange_pcm16(se_pipeline* p, const int16_t* in, int16_t* out, float* buf16k, int32_t n);
int32_t se_pipeline_exchange_float(se_pipeline* p, const float* in, float* out, float* buf16k, int32_t n);

// With band FIFOs: band_weight = (clamp(snr, low, high) - low) / (high - low)
// (snr, high, low in dB; a NaN snr gives 0); nothing without FIFOs, and
// nothing unless high > low.
void se_pipeline_set_band_weight(se_pipeline* p, float snr, float high, float low);
// With band FIFOs: scales the newest min(n, frame) band samples by
// gains[0..); offset (model samples) is limited to extra_delay.
void se_pipeline_apply_band_gains(se_pipeline* p, const float* gains, int32_t offset, int32_t n);
// The same two under the names the denoise instance uses.
void se_pipeline_set_snr(se_pipeline* p, float snr, float high, float low);
void se_pipeline_apply_gains(se_pipeline* p, const float* gains, int32_t offset, int32_t n);

// The count slots: device samples for n model samples.
int32_t se_pipeline_count_8k(se_pipeline* p, int32_t n);   // n / 2
int32_t se_pipeline_count_16k(se_pipeline* p, int32_t n);  // n
int32_t se_pipeline_count_32k(se_pipeline* p, int32_t n);  // 2 n
int32_t se_pipeline_count_48k(se_pipeline* p, int32_t n);  // 3 n
int32_t se_pipeline_count_44k(se_pipeline* p, int32_t n);  // n x 1323 / 480, toward zero
// The band_gains slot of rates without split bands.
void se_pipeline_no_band_gains(se_pipeline* p, const float* gains, int32_t offset, int32_t n);

// Device samples by which the pipeline delays a model path of d model
// samples: count(d) + kernel_delay.
int32_t se_pipeline_latency(const se_pipeline* p, int32_t d);

// Tests only: the allocator create and destroy use (null, null: calloc and
// free again).
void se_pipeline_set_allocator_for_test(void* (*alloc)(size_t count, size_t size), void (*release)(void* ptr));
