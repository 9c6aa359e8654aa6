#pragma once
// The speech model: a constructed transform codec in the codec's networks.
// Every layer runs on the identity side of its ELU (each value carries a
// positive offset that the next layer's bias removes) and every residual
// branch is zero unless it is used. The encoder's input convolution and its
// strided stages gather the samples of a frame into the channels (space to
// depth); its last stage applies the analysis (a lapped transform over the
// previous and the current frame, or an orthogonal block transform of the
// current one) with a fixed spectral weighting, into embedding dimensions
// 0..159; dimension 319 holds the offset alone (the decoder's reference for
// removing it) and 160..318 hold the offset. The decoder's first transposed
// stage applies the inverse weighting and the synthesis, one residual unit
// overlaps and adds the previous frame's second half, and the later stages
// spread the samples back (depth to space). The six codebooks are the only
// fitted values; they come from a codebook file (tools/codec_fit/).
//
// Threads: plain functions on caller data, any thread.
//
//   tnmodel::SpeechOptions o;                       // lapped, default weighting
//   std::vector<unsigned char> enc(kCodecEncoderWeightsSize), dec(kCodecDecoderWeightsSize);
//   tnmodel::BuildSpeechEncoder(o, enc.data());
//   tnmodel::BuildSpeechDecoder(o, dec.data());
#include <cstdint>
#include <string>
#include <vector>

#include "tn_model_writer.h"

namespace tnmodel {

enum class SpeechAnalysis {
    kLapped,  // sine-windowed lapped transform over 320 samples, hop 160
    kBlock,   // orthogonal DCT-IV of each 160-sample frame
};

struct SpeechOptions {
    SpeechAnalysis analysis = SpeechAnalysis::kLapped;
    // Weight of coefficient k: ((f_k + kWeightKnee) / (8000 + kWeightKnee))^tilt
    // with f_k its centre frequency, so the quantiser's error falls with
    // frequency as speech's spectrum does (0: unweighted), times the upper
    // band's factor g + (1 - g) / (1 + (f_k / corner)^8) (g: upper_gain in
    // (0, 1]), then scaled so the largest is 1. The factor moves the
    // quantiser's squared-error budget below the corner, where the envelope
    // and intelligibility measures listen (corner 0 or g 1: no factor; the
    // defaults chosen by measurement, tools/codec_fit/README.md).
    float tilt = 0.75f;
    float corner_hz = 4000.0f;
    float upper_gain = 0.25f;
};

constexpr int kSpeechCoefficients = 160;
constexpr int kSpeechReferenceDim = 319;
constexpr float kWeightKnee = 500.0f;
// Offsets that keep every ELU on its identity side: input chain (samples
// within +-1), embedding (coefficients within +-16) and decoder (samples).
constexpr float kEncoderOffset = 2.0f;
constexpr float kEmbeddingOffset = 16.0f;
constexpr float kDecoderOffset = 8.0f;

// The codec's input-to-output delay at 16 kHz under the construction, with
// the quantiser bypassed: the encoder's 31-sample line plus whole frames.
int32_t SpeechDelaySamples(SpeechAnalysis analysis);

// Weight of each coefficient (kSpeechCoefficients values, largest 1).
std::vector<float> SpeechWeights(const SpeechOptions& o);

// Network images (whole buffer images; bytes outside tensors 0).
void BuildSpeechEncoder(const SpeechOptions& o, unsigned char* encoder_image);
void BuildSpeechDecoder(const SpeechOptions& o, unsigned char* decoder_image);
// Level predictor: zero.
void BuildSpeechLevel(unsigned char* level_image);
// The encoder handle's two-call scheme and the pre-denoiser, before the
// encoder model's input.
constexpr int32_t kSpeechHandleDelay = 320 + 80;

// ---- Codebook file ------------------------------------------------------------
// "QIXCBOOK", u32 version 1, u32 stages 6, u32 entries 1024, u32 dimension
// 320, then stages x entries x dimension float32, little-endian, codeword by
// codeword (entry-major).
constexpr char kCodebookMagic[8] = {'Q', 'I', 'X', 'C', 'B', 'O', 'O', 'K'};
constexpr uint32_t kCodebookVersion = 1;
constexpr size_t kCodebookHeaderBytes = 24;
constexpr size_t kCodebookFloats = size_t(6) * 1024 * 320;

// Parses a codebook file's bytes; false with a reason (nothing written to
// codebooks) when its header or size does not match the quantiser's layout
// or a value is not finite.
bool ParseCodebooks(const std::vector<unsigned char>& bytes, std::vector<float>* codebooks, std::string* why);

// Quantiser images from six entry-major float codebooks, through the
// writer's consistent tables (tn_construct.h: WriteVqCompression).
void BuildSpeechVq(const std::vector<float>& codebooks, unsigned char* vqc_image, unsigned char* vqd_image);

// `tnmodel speech <out> [--codebooks <file>] [--analysis lapped|block]
// [--tilt <a>] [--corner <Hz>] [--upper-gain <g>]`: writes all six models, the pre-denoiser transparent
// (tn_construct.h); without codebooks the quantiser's are zero (a wiring
// model for bypass tests). Exit code as tnmodel's.
int SpeechCommand(int argc, char** argv);

}  // namespace tnmodel
