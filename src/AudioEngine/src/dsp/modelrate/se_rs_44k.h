#pragma once
// Model-rate pipeline kernels for a 44.1 kHz device: a fractional converter
// to 48 kHz on the input side and one back to 44.1 kHz on the output side,
// around the short-bank 48 kHz kernels of se_rs_48k.h, which do all band
// work (FIFOs, band weight, bypass delay line and cross-fade) on the 48 kHz
// signal. A call of n model samples moves m = n x 441 / 160 device samples
// (441 for 160, 882 for 320) and 3n samples at 48 kHz.
//
// Converters: 33 taps an output from the tables of se_rs_44k_tables.h, the
// window start advanced by an integer accumulator (no division per sample);
// each delays by 16 samples of its input rate, so the chain delays by about
// 63.8 device samples (reported as 65). Histories: 32 samples in hist48_in
// and in hist48_out, zero at creation.
//
// Contract (the pipeline keeps it): n a multiple of 160, the same on every
// call, at most the frame; hist48_in, hist48_out and work48 set. A call
// never writes past 3n (or m) samples, even when n breaks the contract.
//
// Threads: the pipeline owner's thread, one call at a time; no allocation,
// no lock. The _avx2 twins call the AVX2 48 kHz kernels and agree with the
// portable forms to float rounding.
//
//   p->io = device;  se_rs_in_44k_split(p, model, 320);   // 882 in
//   p->io = device;  se_rs_out_44k(p, model, 320);        // 882 out
#include <cstdint>

#include "dsp/modelrate/se_pipeline.h"

// Reads m device samples at p->io, writes 3n samples at 48 kHz to dst.
void se_rs_44k_to_48k(se_pipeline* p, float* dst, int32_t n);
// Converts to work48, points io there and runs the 48 kHz input kernel.
void se_rs_in_44k(se_pipeline* p, float* out, int32_t n);
void se_rs_in_44k_split(se_pipeline* p, float* out, int32_t n);
// The 48 kHz output kernel into hist48_out, then m device samples to io.
void se_rs_out_44k(se_pipeline* p, const float* in, int32_t n);

void se_rs_44k_to_48k_avx2(se_pipeline* p, float* dst, int32_t n);
void se_rs_in_44k_avx2(se_pipeline* p, float* out, int32_t n);
void se_rs_in_44k_split_avx2(se_pipeline* p, float* out, int32_t n);
void se_rs_out_44k_avx2(se_pipeline* p, const float* in, int32_t n);
