#pragma once
// The named constructions of whole model files: every tensor of the six
// models set by a documented design instead of a fill policy. `tnmodel write
// <out> --construction <name>` writes one; the build writes "envelope" as the
// codec's default test model.
//
// "envelope": the codec carries the loudness of its input as a 200 Hz tone.
//   - pre-denoiser: transparent (WriteTransparentDenoiser), 80 samples late;
//   - encoder: channels 0 and 1 of the input convolution are ELU(8 x) and
//     ELU(-8 x) of the newest sample x; every residual branch is zero, so
//     the residual units pass their input on (three more ELUs, which keep
//     the pair's sum an even function of x that rises with |x|: 0 at 0,
//     about 2 (8x)^2 for small x, 8 |x| - 0.37 for large); the strided
//     convolutions sum the pair and average it over their S newest frames,
//     so embedding channel 0 is the mean of that sum over the 160 samples
//     the network sees in a call (no overlap between calls); every other
//     channel 0;
//   - quantiser: residual scalar quantisation of channel 0: stage 0 the grid
//     j / 128 (j = 0..1023, up to 7.99, above the largest mean of 7.63),
//     stage s > 0 the grid (j - 512) 2^-(7 + 10 s) over the step of the
//     stage before; 0 is on every grid, every other component 0;
//   - decoder: channel 0, the amplitude A, enters the first transposed
//     convolution as the pair A (1 + cos phi), A (1 + sin phi) and A itself,
//     phi the tone's phase at each output frame's first sample; each later
//     transposed convolution rotates the pair by the phase its sub-frames
//     advance, the offset A kept, so every value stays in [0, 2 A] and every
//     ELU is the identity; every residual branch zero; the output layer
//     takes (A (1 + cos) - A) / 8: out = tanh(A cos(2 pi 200 n / 16000) / 8);
//   - level predictor: zero (it reports its bias, -0.183799).
// Silence gives exactly zero embeddings, indices (0, 512, 512, 512, 512,
// 512) and exact silence out. See the README for the delays.
//
// Threads: plain functions, any thread.
//
//   std::vector<unsigned char> bytes = tnmodel::ConstructionFile("envelope");
#include <string>
#include <vector>

#include "speechcodec/modelfile/codec_tensor_table.h"

namespace tnmodel {

struct Construction {
    const char* name;
    // Fills one model's image (all of it: what the design leaves is 0).
    void (*fill)(codec_model_index model, unsigned char* image);
};

// The construction of that name, or null.
const Construction* FindConstruction(const std::string& name);

// The whole file of a construction: six chunks, every tensor, registry order
// (what `tnmodel write <out> --construction <name>` writes). Empty for an
// unknown name.
std::vector<unsigned char> ConstructionFile(const std::string& name);

// The envelope design's constants.
namespace envelope {
constexpr float kInputGain = 8.0f;       // input convolution: +8 and -8 on the newest sample
constexpr double kToneHz = 200.0;        // period 80 samples: two periods per 10 ms frame
constexpr float kOutputGain = 0.125f;    // tanh(A / 8): 0.54 for a full-scale sine in
constexpr int kStage0Shift = 7;          // stage 0 step 2^-7
constexpr int kStageShift = 10;          // each later stage's step 2^-10 of the one before
// Samples at 16 kHz from the start of the 160-sample window an embedding
// averages to the start of the output frame whose amplitude it sets: the
// encoder handle's two-call scheme 320 + the pre-denoiser's hop 80 + the
// encoder's input line 31 + the decoder's 92-channel stage, whose second
// residual unit adds its input two calls late, 320.
constexpr int kLag16k = 320 + 80 + 31 + 320;

// Component 0 of codeword `entry` of quantiser stage `stage`.
double Grid(int stage, int entry);
}  // namespace envelope

void FillEnvelope(codec_model_index model, unsigned char* image);

}  // namespace tnmodel
