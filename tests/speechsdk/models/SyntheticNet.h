#pragma once
// A small network on the shared frame for the interpreter's tests: three
// set-A kernels over 8 bins, four frames per call.
//
//   1. nn_fconv5_relu  input (4 x 8 x 2) -> R1 ring (8 x 8 x 6)
//   2. nn_tconv3       R1 -> R2 ring (6 x 8 x 6), dilation 2      [first part]
//   3. nn_fconv5_tanh  R2 -> out block (4 x 8 x 2)                [second part]
//
// Its construction is the wiring pattern: one-hot weights that make layer 1
// pass channel o % 2 through its centre tap, layer 2 the oldest tap (a lag
// of 2 x dilation = 4 frames) and layer 3 take bin f + 1 of channel o, so
// out[n][f][o] = tanh(x[n - 4][f + 1][o]) for x >= 0 (0 past the last bin).
//
// Threads: test thread only.
#include <cmath>
#include <cstdint>
#include <vector>

#include "speechsdk/models/frame/nn_net.h"

namespace model_test {

constexpr int32_t kSynF = 8;
constexpr int32_t kSynIn = 2;
constexpr int32_t kSynHidden = 6;
constexpr int32_t kSynSteps = 4;
constexpr int32_t kSynDil = 2;
constexpr int32_t kSynLag = 2 * kSynDil;  // frames, through layer 2's oldest tap
constexpr int32_t kSynInFloats = kSynSteps * kSynF * kSynIn;
constexpr int32_t kSynOutFloats = kSynSteps * kSynF * kSynIn;

enum : int16_t { kR1, kR2, kOut, kScratch, kRegions };

inline const nn_region* SynRegions() {
    static const nn_region regions[] = {
        {"R1", 8, kSynF * kSynHidden},
        {"R2", 6, kSynF * kSynHidden},
        {"out", 4, kSynF * kSynIn},
        {"scratch", 1, 2 * kSynF * 3 * kSynHidden},
    };
    return regions;
}

inline const nn_layer* SynLayers() {
    static const nn_layer layers[] = {
        {nn_kernel::kFconv5Relu, kNnInput, kR1, kSynF, kSynIn, kSynHidden, 12, kSynSteps, 4, 8},
        {nn_kernel::kTconv3, kR1, kR2, kSynF, kSynHidden, kSynHidden, 12, kSynSteps, 2, 4, kSynDil},
        {nn_kernel::kFconv5Tanh, kR2, kOut, kSynF, kSynHidden, kSynIn, 10, kSynSteps, 6, 4},
    };
    return layers;
}

// The wiring construction, through the plan's blocks (biases stay 0).
inline void SynConstruct(const nn_net& net, const nn_plan& plan, float* table) {
    (void)net;
    const nn_layer_blocks* lb = plan.layer_blocks.data();
    float* w1 = table + lb[0].w;  // [6][5][2]
    for (int32_t o = 0; o < kSynHidden; ++o) w1[(o * 5 + 2) * kSynIn + o % kSynIn] = 1.0f;
    float* w2 = table + lb[1].w;  // [6][3][6]
    for (int32_t o = 0; o < kSynHidden; ++o) w2[(o * 3 + 0) * kSynHidden + o] = 1.0f;
    float* w3 = table + lb[2].w;  // [2][5][6]
    for (int32_t o = 0; o < kSynIn; ++o) w3[(o * 5 + 3) * kSynHidden + o] = 1.0f;
}

inline nn_net SynNet() {
    nn_net net{};
    net.name = "synthetic";
    net.regions = SynRegions();
    net.region_count = kRegions;
    net.layers = SynLayers();
    net.layer_count = 3;
    net.split = 2;
    net.input_frames = kSynSteps;
    net.input_frame_floats = kSynF * kSynIn;
    net.scratch_region = kScratch;
    net.order = nn_block_order::kBiasFirst;
    net.tail[0] = nn_tail_copy_last;
    net.tail[1] = nn_tail_copy_last_avx2;
    net.construct = SynConstruct;
    net.descriptor = NN_DESCRIPTOR("qix_synthetic.nnw", "SYN-3", 1);
    return net;
}

// Weights of the synthetic net: 6 + 60, 108, 2 + 60 values.
constexpr int32_t kSynWeightValues = 6 + 60 + 108 + 2 + 60;
inline int32_t SynStateBytes() {
    int32_t floats = 0;
    for (int32_t r = 0; r < kRegions; ++r) floats += nn_region_floats(SynRegions()[r]);
    return floats * 4;
}

// Double-precision reference of the synthetic net from its definition: keeps
// the whole stream of every layer (zeros before the start).
class SynReference {
public:
    SynReference(const nn_plan& plan, const float* table) : m_plan(plan), m_table(table) {}

    // One call: 4 input frames [frame][bin][channel] to 4 output frames.
    void Run(const float* in, double* out) {
        const nn_layer_blocks* lb = m_plan.layer_blocks.data();
        for (int32_t s = 0; s < kSynSteps; ++s) {
            std::vector<double> h1(kSynF * kSynHidden), h2(kSynF * kSynHidden);
            const float* x = in + s * kSynF * kSynIn;
            for (int32_t f = 0; f < kSynF; ++f)
                for (int32_t o = 0; o < kSynHidden; ++o) {
                    double a = m_table[lb[0].b + o];
                    for (int32_t k = 0; k < 5; ++k) {
                        const int32_t fb = f + k - 2;
                        if (fb < 0 || fb >= kSynF) continue;
                        for (int32_t c = 0; c < kSynIn; ++c)
                            a += double(m_table[lb[0].w + (o * 5 + k) * kSynIn + c]) * x[fb * kSynIn + c];
                    }
                    h1[f * kSynHidden + o] = a > 0 ? a : 0.0;
                }
            m_h1.push_back(h1);
            const int32_t n = static_cast<int32_t>(m_h1.size()) - 1;
            for (int32_t f = 0; f < kSynF; ++f)
                for (int32_t o = 0; o < kSynHidden; ++o) {
                    double a = 0;
                    for (int32_t k = 0; k < 3; ++k) {
                        const int32_t t = n - (2 - k) * kSynDil;
                        if (t < 0) continue;
                        for (int32_t c = 0; c < kSynHidden; ++c)
                            a += double(m_table[lb[1].w + (o * 3 + k) * kSynHidden + c]) *
                                 m_h1[static_cast<size_t>(t)][f * kSynHidden + c];
                    }
                    h2[f * kSynHidden + o] = a;
                }
            double* y = out + s * kSynF * kSynIn;
            for (int32_t f = 0; f < kSynF; ++f)
                for (int32_t o = 0; o < kSynIn; ++o) {
                    double a = m_table[lb[2].b + o];
                    for (int32_t k = 0; k < 5; ++k) {
                        const int32_t fb = f + k - 2;
                        if (fb < 0 || fb >= kSynF) continue;
                        for (int32_t c = 0; c < kSynHidden; ++c)
                            a += double(m_table[lb[2].w + (o * 5 + k) * kSynHidden + c]) * h2[fb * kSynHidden + c];
                    }
                    y[f * kSynIn + o] = std::tanh(a);
                }
        }
    }

private:
    const nn_plan& m_plan;
    const float* m_table;
    std::vector<std::vector<double>> m_h1;
};

}  // namespace model_test
