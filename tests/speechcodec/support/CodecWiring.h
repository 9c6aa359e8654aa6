#pragma once
// Wiring constructions of the codec's two networks: one-hot weights that turn
// each network into a pure rearrangement of samples, so a wrong ring, offset,
// tap or lag in a call table moves or loses samples instead of blurring them.
//
// Encoder (space to depth): every residual unit's convolutions stay zero (each
// unit passes its input through exactly), the input convolution copies the
// newest sample plus a bias of 1 into channel 0, and each strided convolution
// stacks its S newest frames of the channels it receives into S times as many
// channels. Values stay positive, so every ELU is exact: embedding channel c
// is 1 + the c-th of the 160 samples the network sees in that call, oldest
// first (the input reaches the network kEncoderLagSamples late); channels
// 160..319 stay 0.
//
// Decoder (depth to space): one-hot taps move embedding channel t to output
// sample t through the four up-sampling stages, a positive offset keeps every
// ELU exact, a constant channel lets the bias-free output layer take the
// offset away again, and a small gain keeps the tanh close to linear. An
// embedding e gives the frame tanh(gain * (e[t] - input_offset)),
// kDecoderLagCalls calls later (the 92-channel stage's second residual unit
// reads its input 10 frames back).
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace codec_wiring {

constexpr int32_t kEncoderLagSamples = 31;
constexpr float kEncoderBias = 1.0f;
constexpr int32_t kEncoderLiveChannels = 160;

constexpr float kDecoderOffset = 8.0f;
constexpr float kDecoderGain = 0.01f;
constexpr int32_t kDecoderLagCalls = 2;

inline void PutFloat(unsigned char* image, uint32_t at, uint32_t i, float v) {
    std::memcpy(image + at + 4 * i, &v, 4);
}

// The encoder network's weight image (kCodecEncoderWeightsSize bytes).
inline std::vector<unsigned char> EncoderSpaceToDepth() {
    std::vector<unsigned char> img(kCodecEncoderWeightsSize, 0);
    int channels = 1;  // live channels after the layers so far
    for (const codec_encoder_call& c : codec_encoder_calls) {
        if (c.out == ENC_A0) {
            PutFloat(img.data(), c.weights_at, uint32_t(c.K - 1), 1.0f);  // channel 0, newest tap
            PutFloat(img.data(), c.bias_at, 0, kEncoderBias);
        } else if (c.kind == ENC_STRIDED_ELU) {
            // Out channel m·channels + j = in channel j at tap K - S + m.
            for (int m = 0; m < c.SD; ++m)
                for (int j = 0; j < channels; ++j) {
                    const int o = m * channels + j, k = c.K - c.SD + m;
                    PutFloat(img.data(), c.weights_at, uint32_t((o * c.K + k) * c.Cin + j), 1.0f);
                }
            channels *= c.SD;
        }
    }
    EXPECT_EQ(channels, kEncoderLiveChannels);
    return img;
}

// Writes the construction into a zero-filled decoder-network image laid out
// like codec_decoder_weights (the buffer itself, or an image for the model
// file). input_offset is what the output layer removes besides the offset.
inline void DecoderDepthToSpace(unsigned char* image, float input_offset = 0.0f) {
    auto weights = [&](int call, int32_t i, float v) {
        PutFloat(image, uint32_t(kCodecDecoderCallTable[call - 1].w_off), uint32_t(i), v);
    };
    auto bias = [&](int call, int32_t i, float v) {
        PutFloat(image, uint32_t(kCodecDecoderCallTable[call - 1].b_off), uint32_t(i), v);
    };
    // Stage 1: frame k, channel c (c < 32) = e[32k + c] + offset.
    for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 32; ++c) weights(1, (c * 5 + k) * 320 + 32 * k + c, 1.0f);
    for (int c = 0; c < 32; ++c) bias(1, c, kDecoderOffset);
    // Stages 2 and 3: frame S j + k, channel c = channel (width k + c) of frame j.
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 8; ++c) weights(12, (c * 4 + k) * 92 + 8 * k + c, 1.0f);
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 2; ++c) weights(23, (c * 4 + k) * 56 + 2 * k + c, 1.0f);
    // Stage 4: one sample per frame in channel 0, the constant 1 in channel 1.
    for (int k = 0; k < 2; ++k) weights(34, k * 28 + k, 1.0f);
    bias(34, 1, 1.0f);
    // Output layer, newest tap: gain * (value) - gain * (offset + input_offset) * 1.
    weights(45, 20 * 14 + 0, kDecoderGain);
    weights(45, 20 * 14 + 1, -(kDecoderOffset + input_offset) * kDecoderGain);
}

inline std::vector<unsigned char> DecoderDepthToSpaceImage(float input_offset = 0.0f) {
    std::vector<unsigned char> img(kCodecDecoderWeightsSize, 0);
    DecoderDepthToSpace(img.data(), input_offset);
    return img;
}

}  // namespace codec_wiring
