#pragma once
// Test helpers of the pre-denoiser: seeded noise and seeded weights in the
// shared weight buffer, marked loaded (cleared on destruction).
#include <cstring>
#include <random>
#include <vector>

#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace denoiser_test {

inline std::vector<float> Noise(size_t n, uint32_t seed, float scale = 1.f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

inline void SetLoaded(uint8_t v) {
    unsigned char* buffer;
    uint8_t* flag;
    uint32_t size;
    if (codec_denoiser_resolve(codec_tensor_table.models[CODEC_MODEL_DENOISER].id, &buffer, &flag, &size) != 0)
        *flag = v;
}

class WeightsLoaded {
public:
    explicit WeightsLoaded(uint32_t seed = 42) {
        const auto w = Noise(kCodecDenoiserWeightsSize / 4, seed, 0.25f);
        std::memcpy(codec_denoiser_weights, w.data(), kCodecDenoiserWeightsSize);
        SetLoaded(1);
    }
    ~WeightsLoaded() { codec_weights_reset_for_test(); }
};

}  // namespace denoiser_test
