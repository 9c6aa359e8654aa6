#pragma once
// The model-rate pipeline record: the one object between a caller's device-rate
// audio (8, 16, 32, 44.1 or 48 kHz) and the speech models' 16 kHz frames.
// Created and driven by the speech SDK runtime (speechsdk/runtime/); the
// resampling kernels of this folder read and write it.
//
// Threads:
//   1. One pipeline serves one stream; its owner calls it from one thread at a
//      time. Nothing inside locks, allocates or logs after creation.
//   2. The owner may write `bypass`, `in_gain` and `out_gain` between calls.
//
// Ownership: the record and every buffer it points at belong to the pipeline;
// `io` points at the caller's or the work area's samples during one call only.
#include <cstdint>

struct se_pipeline;

// Input kernel: reads count(n) device samples from p->io, writes n 16 kHz
// samples to out (times in_gain).
typedef void (*se_pipeline_down_fn)(se_pipeline* p, float* out, int32_t n);
// Output kernel: reads n 16 kHz samples from in, writes count(n) device
// samples to p->io (upper bands added back, times out_gain).
typedef void (*se_pipeline_up_fn)(se_pipeline* p, const float* in, int32_t n);
// Device samples that correspond to n model samples.
typedef int32_t (*se_pipeline_count_fn)(se_pipeline* p, int32_t n);
// Scales the newest n samples of the band FIFOs by gains[0..n).
typedef void (*se_pipeline_band_gains_fn)(se_pipeline* p, const float* gains, int32_t offset, int32_t n);

constexpr int kSePipelineKernelState = 1490;

// Zero-initialised at creation; fields in this order.
struct se_pipeline {
    int32_t bypass;         // 0: processed output; nonzero: the delayed input
    int32_t weighted_band;  // upper bands the SNR weight scales: 2 (band1, band2) or 1 (band1)
    int32_t bypass_seen;    // the bypass word the output kernel last acted on
    int32_t band1_len;      // 16 kHz samples
    int32_t band2_len;      // 16 kHz samples
    int32_t delay_len;      // device samples
    int32_t work_bytes;     // bytes of the work area
    int32_t stride;         // samples between two input samples of the processed channel
    int32_t extra_delay;    // model samples (the model path's latency)
    int32_t frame;          // model frame, 320 or 160
    int32_t kernel_delay;   // device samples (0 at 16 kHz)
    float kernel_state[kSePipelineKernelState];  // the kernels' filter histories
    float band_weight;           // 0..1, target weight of the SNR-weighted upper band
    float band_weight_smoothed;  // the output kernel's smoothed copy
    float in_gain;               // linear, applied to the 16 kHz input-kernel output
    float out_gain;              // linear, applied to the whole output
    float* work;        // first device-rate work buffer (start of the work area)
    float* work2;       // work + one device frame
    float* work48;      // 44.1 kHz only: 48 kHz-rate work buffer
    float* hist48_in;   // 44.1 kHz only: 44.1-to-48 kHz converter buffer
    float* hist48_out;  // 44.1 kHz only: 48-to-44.1 kHz converter buffer
    float* io;          // device side of the current kernel call
    float* band1;       // FIFO of the highest band, or null
    float* band2;       // FIFO of the 8-16 kHz band at 44.1/48 kHz, or null
    float* delay;       // bypass delay line, or null
    se_pipeline_down_fn down;
    se_pipeline_up_fn up;
    se_pipeline_count_fn count;
    se_pipeline_band_gains_fn band_gains;
};
