#include "tn_constructions.h"

#include <cmath>
#include <cstring>

#include "tn_construct.h"
#include "tn_model_writer.h"

namespace tnmodel {
namespace envelope {

double Grid(int stage, int entry) {
    if (stage == 0) return std::ldexp(static_cast<double>(entry), -kStage0Shift);
    return std::ldexp(static_cast<double>(entry - kVqEntries / 2), -(kStage0Shift + kStageShift * stage));
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kOmega = 2.0 * kPi * kToneHz / 16000.0;   // radians per 16 kHz sample

void Encoder(unsigned char* img) {
    // Input convolution (7 taps, 1 -> 12): tap 6 is the newest sample.
    SetConv(img, "enc.c01.w", 0, 6, 0, kInputGain);
    SetConv(img, "enc.c01.w", 1, 6, 0, -kInputGain);
    // The residual units (calls 2..40 but the strided ones) stay zero: each
    // adds nothing to its input and applies one ELU.
    // Strided convolutions: the window's S newest taps (K - S .. K - 1) are
    // the S frames this output frame adds, so weights 1/S there average
    // without overlap; the first also sums the pair.
    for (int k = 2; k < 4; ++k)
        for (int c = 0; c < 2; ++c) SetConv(img, "enc.c11.w", 0, k, c, 0.5f);
    for (int k = 4; k < 8; ++k) SetConv(img, "enc.c21.w", 0, k, 0, 0.25f);
    for (int k = 4; k < 8; ++k) SetConv(img, "enc.c31.w", 0, k, 0, 0.25f);
    for (int k = 5; k < 10; ++k) SetConv(img, "enc.c41.w", 0, k, 0, 0.2f);
}

// One up-sampling stage: output sub-frame m of each input frame lies
// m * samples later, so the pair turns by theta = m * samples * omega:
// A (1 + cos(phi + theta)) = u cos - v sin + A (1 - cos + sin), and
// A (1 + sin(phi + theta)) = u sin + v cos + A (1 - sin - cos), with
// u, v the pair and channel 2 the offset A itself.
void Rotate(unsigned char* img, const char* tensor, int stride, int samples) {
    for (int m = 0; m < stride; ++m) {
        const double th = kOmega * samples * m, c = std::cos(th), s = std::sin(th);
        SetConv(img, tensor, 0, m, 0, static_cast<float>(c));
        SetConv(img, tensor, 0, m, 1, static_cast<float>(-s));
        SetConv(img, tensor, 0, m, 2, static_cast<float>(1.0 - c + s));
        SetConv(img, tensor, 1, m, 0, static_cast<float>(s));
        SetConv(img, tensor, 1, m, 1, static_cast<float>(c));
        SetConv(img, tensor, 1, m, 2, static_cast<float>(1.0 - s - c));
        SetConv(img, tensor, 2, m, 2, 1.0f);
    }
}

void Decoder(unsigned char* img) {
    // First transposed convolution (320 -> 92, 5 frames of 32 samples): the
    // pair and the offset from embedding channel 0 at each frame's phase.
    for (int k = 0; k < 5; ++k) {
        const double ph = kOmega * 32 * k;
        SetConv(img, "dec.c01.w", 0, k, 0, static_cast<float>(1.0 + std::cos(ph)));
        SetConv(img, "dec.c01.w", 1, k, 0, static_cast<float>(1.0 + std::sin(ph)));
        SetConv(img, "dec.c01.w", 2, k, 0, 1.0f);
    }
    Rotate(img, "dec.c12.w", 4, 8);   // 92 -> 56: frames of 8 samples
    Rotate(img, "dec.c23.w", 4, 2);   // 56 -> 28: frames of 2 samples
    Rotate(img, "dec.c34.w", 2, 1);   // 28 -> 14: one sample per frame
    // Output layer (21 taps, no bias), newest tap: (pair's cosine - offset) / 8.
    SetConv(img, "dec.c45.w", 0, 20, 0, kOutputGain);
    SetConv(img, "dec.c45.w", 0, 20, 2, -kOutputGain);
}

VqCodebooks Codebooks() {
    VqCodebooks cbs(kVqStages, std::vector<float>(static_cast<size_t>(kVqDim) * kVqEntries, 0.0f));
    // Component 0 only (the first kVqEntries floats of each dimension-major
    // table); the grids are exact in float.
    for (int s = 0; s < kVqStages; ++s)
        for (int j = 0; j < kVqEntries; ++j) cbs[static_cast<size_t>(s)][static_cast<size_t>(j)] = static_cast<float>(Grid(s, j));
    return cbs;
}

}  // namespace
}  // namespace envelope

void FillEnvelope(codec_model_index model, unsigned char* image) {
    std::memset(image, 0, codec_tensor_table.models[model].size);
    switch (model) {
    case CODEC_MODEL_ENCODER: envelope::Encoder(image); break;
    case CODEC_MODEL_DECODER: envelope::Decoder(image); break;
    case CODEC_MODEL_VQC: WriteVqCompression(envelope::Codebooks(), image); break;
    case CODEC_MODEL_VQD: WriteVqDecompression(envelope::Codebooks(), image); break;
    case CODEC_MODEL_DENOISER: WriteTransparentDenoiser(image); break;
    default: break;   // the level predictor: zero
    }
}

namespace {
const Construction kConstructions[] = {
    {"envelope", FillEnvelope},
};
}  // namespace

const Construction* FindConstruction(const std::string& name) {
    for (const Construction& c : kConstructions)
        if (name == c.name) return &c;
    return nullptr;
}

std::vector<unsigned char> ConstructionFile(const std::string& name) {
    const Construction* c = FindConstruction(name);
    if (!c) return {};
    FileBuilder file;
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        const auto model = static_cast<codec_model_index>(m);
        std::vector<unsigned char> image(codec_tensor_table.models[m].size);
        c->fill(model, image.data());
        AddModelChunk(file, model, image.data());
    }
    return file.Bytes();
}

}  // namespace tnmodel
