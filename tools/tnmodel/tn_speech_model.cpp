#include "tn_speech_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "tn_construct.h"

namespace tnmodel {
namespace {

constexpr int kN = kSpeechCoefficients;  // hop and coefficient count
constexpr int kDim = 320;
constexpr int kEntries = 1024;
constexpr double kPi = 3.14159265358979323846;

void Put(unsigned char* image, uint32_t at, size_t i, float v) { std::memcpy(image + at + 4 * i, &v, 4); }

// Analysis basis: coefficient k's weight on sample i of the window (320
// samples, the previous frame first, for the lapped transform; 160 for the
// block transform). Orthonormal, and its own synthesis basis (the lapped
// one by time-domain aliasing cancellation between neighbouring frames).
double Basis(SpeechAnalysis a, int k, int i) {
    if (a == SpeechAnalysis::kBlock) return std::sqrt(2.0 / kN) * std::cos(kPi / kN * (i + 0.5) * (k + 0.5));
    const double window = std::sin(kPi * (i + 0.5) / (2 * kN));
    return window * std::sqrt(2.0 / kN) * std::cos(kPi / kN * (i + 0.5 + kN / 2.0) * (k + 0.5));
}

int WindowLength(SpeechAnalysis a) { return a == SpeechAnalysis::kBlock ? kN : 2 * kN; }

const codec_decoder_call* DecoderCall(codec_decoder_op op, int32_t cin, int nth = 0) {
    for (const codec_decoder_call& c : kCodecDecoderCallTable)
        if (c.op == op && c.Cin == cin && nth-- == 0) return &c;
    std::abort();  // the call table's shape, not input
}

}  // namespace

int32_t SpeechDelaySamples(SpeechAnalysis analysis) {
    // Decoder: the 92-channel stage's second unit adds its input two frames
    // late; the lapped transform completes a frame one frame later again.
    return 31 + kN * (analysis == SpeechAnalysis::kBlock ? 2 : 3);
}

std::vector<float> SpeechWeights(const SpeechOptions& o) {
    std::vector<float> w(kN);
    const bool shaped = o.corner_hz > 0.0f && o.upper_gain != 1.0f;
    const double g = double(o.upper_gain);
    for (int k = 0; k < kN; ++k) {
        const double f = (k + 0.5) * 8000.0 / kN;
        double v = std::pow((f + kWeightKnee) / (8000.0 + kWeightKnee), double(o.tilt));
        if (shaped) v *= g + (1.0 - g) / (1.0 + std::pow(f / double(o.corner_hz), 8.0));
        w[size_t(k)] = float(v);
    }
    if (shaped) {
        // The tilt alone peaks at the top coefficient (0.9985, kept as fitted).
        const float top = *std::max_element(w.begin(), w.end());
        for (float& v : w) v /= top;
    }
    return w;
}

void BuildSpeechEncoder(const SpeechOptions& o, unsigned char* image) {
    std::memset(image, 0, kCodecEncoderWeightsSize);
    const std::vector<float> w = SpeechWeights(o);
    int live = 1;  // channels that carry samples after the layers so far
    for (const codec_encoder_call& c : codec_encoder_calls) {
        if (c.out == ENC_A0) {
            Put(image, c.weights_at, size_t(c.K - 1), 1.0f);  // channel 0: the newest sample
            Put(image, c.bias_at, 0, kEncoderOffset);
        } else if (c.kind == ENC_STRIDED_ELU && c.out != ENC_EMB) {
            // Out channel m * live + j = in channel j at tap K - S + m.
            for (int m = 0; m < c.SD; ++m)
                for (int j = 0; j < live; ++j) {
                    const int out = m * live + j, k = c.K - c.SD + m;
                    Put(image, c.weights_at, size_t((out * c.K + k) * c.Cin + j), 1.0f);
                }
            live *= c.SD;
        } else if (c.out == ENC_EMB) {
            // Taps 0..9 hold the previous and the current frame, 32 samples a
            // tap: window sample i = 32 k + j.
            const int first = WindowLength(o.analysis) == kN ? kN : 0;
            for (int e = 0; e < kN; ++e) {
                double sum = 0.0;
                for (int i = first; i < 2 * kN; ++i) {
                    const int k = i / live, j = i % live;
                    const float v = float(w[size_t(e)] * Basis(o.analysis, e, i - first));
                    Put(image, c.weights_at, size_t((e * c.K + k) * c.Cin + j), v);
                    sum += double(v);
                }
                Put(image, c.bias_at, size_t(e), float(kEmbeddingOffset - kEncoderOffset * sum));
            }
            for (int e = kN; e < kDim; ++e) Put(image, c.bias_at, size_t(e), kEmbeddingOffset);
        }
    }
}

void BuildSpeechDecoder(const SpeechOptions& o, unsigned char* image) {
    std::memset(image, 0, kCodecDecoderWeightsSize);
    const std::vector<float> w = SpeechWeights(o);
    const bool lapped = o.analysis == SpeechAnalysis::kLapped;
    constexpr int kConst = 64;  // stage-1 channel holding the offset alone

    // Stage 1: frame k, channel c < 32: window sample 32 k + c of the
    // synthesis, channel 32 + c: sample 160 + 32 k + c (lapped only).
    const codec_decoder_call& t1 = *DecoderCall(kOpTconv, 320);
    for (int k = 0; k < t1.K; ++k)
        for (int c = 0; c < (lapped ? 64 : 32); ++c) {
            const int i = (c < 32 ? 0 : kN) + 32 * k + (c % 32);
            double sum = 0.0;
            for (int e = 0; e < kN; ++e) {
                const float v = float(Basis(o.analysis, e, i) / w[size_t(e)]);
                Put(image, uint32_t(t1.w_off), size_t((c * t1.K + k) * t1.Cin + e), v);
                sum += double(v);
            }
            // Dimension 319 holds the embedding's offset alone: it removes the
            // offset the other dimensions carry, tap by tap.
            Put(image, uint32_t(t1.w_off), size_t((c * t1.K + k) * t1.Cin + kSpeechReferenceDim), float(-sum));
        }
    for (int c = 0; c <= kConst; ++c) Put(image, uint32_t(t1.b_off), size_t(c), kDecoderOffset);

    // Second unit of stage 1 (dilation 5, tap 1 reads 15 frames back, its
    // input is added 10 frames back): channel c += channel 32 + c of the
    // previous frame, the overlap-add of the lapped transform.
    if (lapped) {
        const codec_decoder_call& d = *DecoderCall(kOpDilElu, 92);
        const codec_decoder_call& p = *(&d + 1);
        for (int c = 0; c < 32; ++c) {
            Put(image, uint32_t(d.w_off), size_t((c * d.K + 1) * d.Cin + 32 + c), 1.0f);
            Put(image, uint32_t(p.w_off), size_t(c * p.Cin + c), 1.0f);
            Put(image, uint32_t(p.b_off), size_t(c), -kDecoderOffset);
        }
    }

    // Depth to space: out frame S j + k, channel c = in channel (live k + c)
    // of frame j; the offset channel follows at index `live` of each stage.
    struct Stage {
        int32_t cin;
        int live, in_const;
    };
    const Stage stages[] = {{92, 8, kConst}, {56, 2, 8}, {28, 1, 2}};
    for (const Stage& s : stages) {
        const codec_decoder_call& t = *DecoderCall(kOpTconv, s.cin);
        for (int k = 0; k < t.K; ++k) {
            for (int c = 0; c < s.live; ++c) Put(image, uint32_t(t.w_off), size_t((c * t.K + k) * t.Cin + s.live * k + c), 1.0f);
            Put(image, uint32_t(t.w_off), size_t((s.live * t.K + k) * t.Cin + s.in_const), 1.0f);
        }
    }
    // First unit of the 14-channel stage: the sample d becomes d + g(d) with
    // g(d) = (2 / a^3) sinh(a d) - (2 / a^2) d = d^3/3 + d^5/5 + ..., the
    // series of atanh(d) - d to the fifth power for a^2 = 12, so the output
    // tanh gives d back. sinh comes from the ELU's exponential side:
    // ELU(+-a d - b) = e^-b e^(+-a d) - 1 for |a d| < b.
    {
        const codec_decoder_call& u = *DecoderCall(kOpConvElu, 14);
        const codec_decoder_call& p = *(&u + 1);
        const double a = std::sqrt(12.0), b = 4.0;
        const size_t newest = size_t(u.K - 1);
        Put(image, uint32_t(u.w_off), (0 * size_t(u.K) + newest) * 14 + 0, float(a));
        Put(image, uint32_t(u.b_off), 0, float(-a * kDecoderOffset - b));
        Put(image, uint32_t(u.w_off), (1 * size_t(u.K) + newest) * 14 + 0, float(-a));
        Put(image, uint32_t(u.b_off), 1, float(a * kDecoderOffset - b));
        Put(image, uint32_t(u.w_off), (2 * size_t(u.K) + newest) * 14 + 0, 1.0f);  // d + offset
        const double c = std::exp(b) / (a * a * a), lin = 2.0 / (a * a);
        Put(image, uint32_t(p.w_off), 0, float(c));
        Put(image, uint32_t(p.w_off), 1, float(-c));
        Put(image, uint32_t(p.w_off), 2, float(-lin));
        Put(image, uint32_t(p.b_off), 0, float(lin * kDecoderOffset));
    }
    // Output layer, newest tap: sample minus the offset channel.
    const codec_decoder_call& y = *DecoderCall(kOpConv, 14);
    Put(image, uint32_t(y.w_off), size_t((y.K - 1) * y.Cin + 0), 1.0f);
    Put(image, uint32_t(y.w_off), size_t((y.K - 1) * y.Cin + 1), -1.0f);
}

void BuildSpeechLevel(unsigned char* level_image) { std::memset(level_image, 0, kCodecLevelWeightsSize); }

bool ParseCodebooks(const std::vector<unsigned char>& bytes, std::vector<float>* codebooks, std::string* why) {
    auto fail = [why](const std::string& m) {
        if (why != nullptr) *why = m;
        return false;
    };
    if (bytes.size() < kCodebookHeaderBytes || std::memcmp(bytes.data(), kCodebookMagic, 8) != 0)
        return fail("not a codebook file (magic)");
    uint32_t h[4];
    std::memcpy(h, bytes.data() + 8, sizeof h);
    if (h[0] != kCodebookVersion) return fail("codebook file version " + std::to_string(h[0]) + ", expected 1");
    if (h[1] != 6 || h[2] != kEntries || h[3] != kDim)
        return fail("codebook shape " + std::to_string(h[1]) + "x" + std::to_string(h[2]) + "x" + std::to_string(h[3]) +
                    ", the quantiser needs 6x1024x320");
    if (bytes.size() != kCodebookHeaderBytes + 4 * kCodebookFloats)
        return fail("codebook file holds " + std::to_string(bytes.size()) + " bytes, expected " +
                    std::to_string(kCodebookHeaderBytes + 4 * kCodebookFloats));
    std::vector<float> cb(kCodebookFloats);
    std::memcpy(cb.data(), bytes.data() + kCodebookHeaderBytes, 4 * kCodebookFloats);
    for (float v : cb)
        if (!std::isfinite(v)) return fail("codebook value not finite");
    *codebooks = std::move(cb);
    return true;
}

void BuildSpeechVq(const std::vector<float>& cb, unsigned char* vqc, unsigned char* vqd) {
    // Entry-major (as fitted) to the quantiser's dimension-major tables.
    VqCodebooks books(6, std::vector<float>(size_t(kDim) * kEntries));
    for (int s = 0; s < 6; ++s)
        for (int j = 0; j < kEntries; ++j)
            for (int k = 0; k < kDim; ++k)
                books[size_t(s)][size_t(k) * kEntries + size_t(j)] = cb[(size_t(s) * kEntries + size_t(j)) * kDim + size_t(k)];
    WriteVqCompression(books, vqc);
    WriteVqDecompression(books, vqd);
}

int SpeechCommand(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tnmodel speech <out> [--codebooks <file>] [--analysis lapped|block] [--tilt <a>]\n"
                             "                           [--corner <Hz>] [--upper-gain <g>]\n"
                             "                           [--encoder <image>] [--decoder <image>] [--denoiser <image>]\n");
        return 2;
    }
    SpeechOptions o;
    std::string codebook_path;
    // Trained network images (tools/codec_train) in place of the construction:
    // each exactly its weight buffer's bytes.
    std::string image_path[CODEC_MODEL_COUNT];
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has = i + 1 < argc;
        if (a == "--codebooks" && has) {
            codebook_path = argv[++i];
        } else if (a == "--analysis" && has) {
            const std::string v = argv[++i];
            if (v != "lapped" && v != "block") {
                std::fprintf(stderr, "tnmodel: analysis is lapped or block\n");
                return 2;
            }
            o.analysis = v == "block" ? SpeechAnalysis::kBlock : SpeechAnalysis::kLapped;
        } else if (a == "--tilt" && has) {
            o.tilt = std::strtof(argv[++i], nullptr);
        } else if (a == "--corner" && has) {
            o.corner_hz = std::strtof(argv[++i], nullptr);
        } else if (a == "--upper-gain" && has) {
            o.upper_gain = std::strtof(argv[++i], nullptr);
        } else if (a == "--encoder" && has) {
            image_path[CODEC_MODEL_ENCODER] = argv[++i];
        } else if (a == "--decoder" && has) {
            image_path[CODEC_MODEL_DECODER] = argv[++i];
        } else if (a == "--denoiser" && has) {
            image_path[CODEC_MODEL_DENOISER] = argv[++i];
        } else {
            std::fprintf(stderr, "tnmodel: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    // The decoder divides by the weights: each must stay positive and finite.
    if (!std::isfinite(o.tilt) || !(o.corner_hz >= 0.0f && o.corner_hz <= 8000.0f) ||
        !(o.upper_gain > 0.0f && o.upper_gain <= 1.0f)) {
        std::fprintf(stderr, "tnmodel: tilt finite, corner 0..8000 Hz, upper gain in (0, 1]\n");
        return 2;
    }
    std::vector<float> cb(kCodebookFloats, 0.0f);
    if (!codebook_path.empty()) {
        std::vector<unsigned char> bytes;
        std::string why;
        if (!ReadBytes(codebook_path, &bytes)) {
            std::fprintf(stderr, "tnmodel: cannot read %s\n", codebook_path.c_str());
            return 2;
        }
        if (!ParseCodebooks(bytes, &cb, &why)) {
            std::fprintf(stderr, "tnmodel: %s: %s\n", codebook_path.c_str(), why.c_str());
            return 1;
        }
    }
    std::vector<unsigned char> images[CODEC_MODEL_COUNT];
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) images[m].assign(codec_tensor_table.models[m].size, 0);
    BuildSpeechEncoder(o, images[CODEC_MODEL_ENCODER].data());
    BuildSpeechDecoder(o, images[CODEC_MODEL_DECODER].data());
    BuildSpeechVq(cb, images[CODEC_MODEL_VQC].data(), images[CODEC_MODEL_VQD].data());
    BuildSpeechLevel(images[CODEC_MODEL_LEVEL].data());
    WriteTransparentDenoiser(images[CODEC_MODEL_DENOISER].data());
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        if (image_path[m].empty()) continue;
        std::vector<unsigned char> bytes;
        if (!ReadBytes(image_path[m], &bytes)) {
            std::fprintf(stderr, "tnmodel: cannot read %s\n", image_path[m].c_str());
            return 2;
        }
        if (bytes.size() != images[m].size()) {
            std::fprintf(stderr, "tnmodel: %s: %zu bytes, the weight buffer holds %zu; nothing written\n",
                         image_path[m].c_str(), bytes.size(), images[m].size());
            return 1;
        }
        images[m] = bytes;
    }
    FileBuilder file;
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) AddModelChunk(file, codec_model_index(m), images[m].data());
    if (!WriteBytes(argv[2], file.Bytes())) {
        std::fprintf(stderr, "tnmodel: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}

}  // namespace tnmodel
