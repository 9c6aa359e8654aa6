#pragma once
// Seeded weights for the decoder side: every tensor of the call table filled
// fan-in scaled, the decompression codebooks filled, both flags set.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace dec_test {

inline void MarkLoaded(int32_t (*resolve)(uint32_t, unsigned char**, uint8_t**, uint32_t*), uint32_t id) {
    unsigned char* buf = nullptr;
    uint8_t* flag = nullptr;
    uint32_t size = 0;
    resolve(id, &buf, &flag, &size);
    *flag = 1;
}

inline float* DecoderWeights(int32_t byte_off) {
    return reinterpret_cast<float*>(codec_decoder_weights + byte_off);
}
inline float* VqdCodebook(int32_t stage) {
    return reinterpret_cast<float*>(codec_vqd_weights + size_t(stage) * 320 * 1024 * sizeof(float));
}

// Fan-in of one call's weights and its weight count.
inline void CallShape(const codec_decoder_call& c, int32_t* fan_in, int32_t* count) {
    if (c.op == kOpTconv) {
        *fan_in = c.Cin;
        *count = c.Cin * c.Cout * c.K;
    } else {
        *fan_in = c.K * c.Cin;
        *count = c.Cout * c.K * c.Cin;
    }
}

// The test reset clears only what loads wrote: the tests write in place.
inline void ClearDecoderSide() {
    codec_weights_reset_for_test();
    std::memset(codec_decoder_weights, 0, sizeof codec_decoder_weights);
    std::memset(codec_vqd_weights, 0, sizeof codec_vqd_weights);
}

inline void SeedDecoderWeights(uint32_t seed, float gain = 1.0f) {
    ClearDecoderSide();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const codec_decoder_call& c : kCodecDecoderCallTable) {
        if (c.w_off < 0) continue;
        int32_t fan_in = 0, count = 0;
        CallShape(c, &fan_in, &count);
        const float a = gain * std::sqrt(3.0f / float(fan_in));
        float* w = DecoderWeights(c.w_off);
        for (int32_t i = 0; i < count; ++i) w[i] = a * u(rng);
        if (c.b_off >= 0) {
            float* b = DecoderWeights(c.b_off);
            for (int32_t i = 0; i < c.Cout; ++i) b[i] = 0.1f * u(rng);
        }
    }
    for (int32_t s = 0; s < 6; ++s) {
        float* cb = VqdCodebook(s);
        const float a = 1.0f / float(1 + s);
        for (int32_t i = 0; i < 320 * 1024; ++i) cb[i] = a * u(rng);
    }
    MarkLoaded(codec_decoder_resolve, kCodecDecoderModelId);
    MarkLoaded(codec_vqd_resolve, kCodecVqdModelId);
}

}  // namespace dec_test
