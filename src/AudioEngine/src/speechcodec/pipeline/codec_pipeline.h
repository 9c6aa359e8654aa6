#pragma once
// The neural codec's audio pipeline: 10 ms of device audio at 8, 16, 32, 44.1
// or 48 kHz to and from frames at the codec's 16 kHz model rate. One pipeline
// per direction of a codec handle (the encoder feeds the input direction, the
// decoder drains the output direction).
//
// The record is the model-rate pipeline record of dsp/modelrate/ (the speech
// SDK runs its pipeline on the same record, banks and kernels); the codec adds
// its own construction, entry points and names. Nothing is copied: the
// codec_rs_* resamplers are the module's kernels under the codec's names
// (codec_rs.h). The codec's field names map onto the shared record as the
// accessors below say.
//
// Threads:
//   1. codec_pipeline_create and codec_pipeline_destroy allocate and free:
//      call them off the audio thread (the codec's initialisers do).
//   2. The entry points run on the thread that owns the handle, one call at a
//      time: no allocation, no lock, no logging.
//
// Ownership: create returns a pipeline the caller destroys; the entry points
// use caller-owned buffers during the call only.
//
//   codec_pipeline* p = codec_pipeline_create(48000, 160, 0, 1, 0x8040);
//   codec_pipeline_input_pcm16(p, model, device, 160);   // 480 device samples in
//   codec_pipeline_output_pcm16(p, device, model, 160);  // 480 device samples out
//   codec_pipeline_destroy(p);
#include <cstddef>
#include <cstdint>

#include "dsp/modelrate/se_pipeline.h"
#include "dsp/modelrate/se_rs_common.h"

// Construction flags.
constexpr int32_t kCodecPipelineSplitBand = 0x1;      // band buffers: the upper bands bypass the model
constexpr int32_t kCodecPipelineDelayLine = 0x2;      // delay line for the bypass switch
constexpr int32_t kCodecPipelineBandNoDelay = 0x20;   // band buffers without the extra delay
constexpr int32_t kCodecPipelineD156 = 0x40;          // 48000 Hz: the 159-tap bank (156-sample delay)
constexpr int32_t kCodecPipelineForce16k = 0x80;      // a 16 kHz pipeline whatever the device rate
constexpr int32_t kCodecPipelineAvx2 = 0x8000;        // AVX2+FMA resamplers where the CPU-feature module allows

// Largest model frame: the fixed filter memories hold no more.
constexpr int32_t kCodecPipelineMaxFrame = 320;

// The shared record under the codec's field names.
struct codec_pipeline : se_pipeline {
    int32_t& bypass_prev() { return bypass_seen; }
    int32_t& band_len() { return band1_len; }
    int32_t& delay_line_len() { return delay_len; }
    int32_t& channel_stride() { return stride; }
    int32_t& latency() { return kernel_delay; }
    float* down_mem() { return kernel_state + kSeRsDecLine; }
    float* up_mem() { return kernel_state + kSeRsIntLine; }
    float& band_gain_target() { return band_weight; }
    float& band_gain() { return band_weight_smoothed; }
    float& input_gain() { return in_gain; }
    float& output_gain() { return out_gain; }
    float*& conv44_a() { return work48; }
    float*& conv44_b() { return hist48_in; }
    float*& conv44_c() { return hist48_out; }
    float*& current() { return io; }
    float*& band_a() { return band1; }
    float*& band_b() { return band2; }
    float*& delay_line() { return delay; }
    se_pipeline_down_fn& resample_in() { return down; }
    se_pipeline_up_fn& resample_out() { return up; }
    se_pipeline_count_fn& device_count() { return count; }
    se_pipeline_band_gains_fn& aux() { return band_gains; }
};

// device_rate: 8000, 16000, 32000, 44100 or 48000 (any rate with flag 0x80).
// frame: model samples per call, 1..320 (the codec passes 160). extra_delay:
// model samples the band buffers and delay line add, at most 2^20.
// channel_stride: samples between two input samples of the channel, 1..2^31-1
// (the codec passes 1). Returns null for another rate, an argument out of
// range or a failed allocation (nothing stays allocated).
codec_pipeline* codec_pipeline_create(uint32_t device_rate, int32_t frame, uint32_t extra_delay,
                                      uint32_t channel_stride, int32_t flags);
// Frees the pipeline and its buffers; null is accepted.
void codec_pipeline_destroy(codec_pipeline* p);

// The entry points take n model samples and device_count(n) device samples
// (input strided by channel_stride, output contiguous). A call with a null
// pointer or n outside 1..frame does nothing.
// Input: device samples x 2^-15 (16-bit) or as they are (float), n model
// samples out.
void codec_pipeline_input_pcm16(codec_pipeline* p, float* out, const int16_t* in, int32_t n);
void codec_pipeline_input_float(codec_pipeline* p, float* out, const float* in, int32_t n);
// Output: n model samples in; 16-bit: x 32768, clamped to -32768..32767,
// toward zero, NaN and infinities 0 (the engine's one sample rule); float:
// unclamped.
void codec_pipeline_output_pcm16(codec_pipeline* p, int16_t* out, const float* in, int32_t n);
void codec_pipeline_output_float(codec_pipeline* p, float* out, const float* in, int32_t n);

// The device_count slots: device samples for n model samples.
int32_t codec_pipeline_count_8k(se_pipeline* p, int32_t n);   // n / 2
int32_t codec_pipeline_count_16k(se_pipeline* p, int32_t n);  // n
int32_t codec_pipeline_count_32k(se_pipeline* p, int32_t n);  // 2 n
int32_t codec_pipeline_count_44k(se_pipeline* p, int32_t n);  // n x 1323 / 480, toward zero
int32_t codec_pipeline_count_48k(se_pipeline* p, int32_t n);  // 3 n
// The aux slot at 8 and 16 kHz.
void codec_pipeline_aux_none(se_pipeline* p, const float* w, int32_t ignored, int32_t n);

// Tests only: the allocator create and destroy use (null, null: calloc and
// free again).
void codec_pipeline_set_allocator_for_test(void* (*alloc)(size_t count, size_t size), void (*release)(void* ptr));
