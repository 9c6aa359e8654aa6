#pragma once
// Building blocks of the named constructions (weights set by design, not by
// a fill policy): tensors by registry name, convolution taps by (output
// channel, tap, input channel), the quantiser's tables from float codebooks,
// and the transparent pre-denoiser. Every construction starts from a zeroed
// image and sets only the weights it needs.
//
// Threads: plain functions on caller data, any thread.
//
//   std::vector<unsigned char> enc(kCodecEncoderWeightsSize, 0);
//   tnmodel::SetConv(enc.data(), "enc.c01.w", 0, 6, 0, 1.0f);   // channel 0 = newest sample
#include <cstdint>
#include <string>
#include <vector>

#include "speechcodec/modelfile/codec_tensor_table.h"

namespace tnmodel {

constexpr int kVqStages = 6;
constexpr int kVqDim = 320;
constexpr int kVqEntries = 1024;

// The registry entry of a tensor; aborts on a name of no tensor (the names
// come from the constructions' own source, never from input).
const codec_tensor_entry& TensorNamed(const std::string& name);

// Float element i of a tensor inside its model's image.
void SetFloat(unsigned char* image, const std::string& tensor, uint32_t i, float v);
// Weight (cout, tap, cin) of a convolution or transposed convolution
// (layout Cout x taps x Cin, input channel fastest); tap 0 is the oldest
// frame of a convolution's window, the first output frame of a transposed
// convolution's stride.
void SetConv(unsigned char* image, const std::string& tensor, int cout, int tap, int cin, float v);

// Six float codebooks, each dimension-major (component k of codeword j at
// k * 1024 + j), one per quantiser stage.
using VqCodebooks = std::vector<std::vector<float>>;

// The compression image from the codebooks: per stage the int16 search
// codebook int16 = round(float / scale_j) with scale_j = max |codeword j| /
// 32767 (0 for a zero codeword), norm_j = |scale_j x int16_j|^2, so the
// search's score is |x|^2 minus the squared distance to the codeword as the
// int16 table holds it; stages 0..4 also as float codebooks (the ones the
// compression subtracts). Every other byte 0.
void WriteVqCompression(const VqCodebooks& codebooks, unsigned char* vqc_image);
// The decompression image: the six float codebooks as they are.
void WriteVqDecompression(const VqCodebooks& codebooks, unsigned char* vqd_image);

// A pre-denoiser that changes nothing but the delay: the U-Net's weights all
// zero, so the mask head's pointwise layer outputs its bias (1, 0) in every
// bin, and the per-bin smoothing takes the newest frame alone with the gain
// that makes each synthesised 160-tap filter a unit impulse at lag 0 (bins 0
// and 80 at half gain: the synthesis doubles them). The output is the input
// 80 samples (the hop) late, after the 80-sample fade from the record's
// initially zero filter.
void WriteTransparentDenoiser(unsigned char* dn_image);

}  // namespace tnmodel
