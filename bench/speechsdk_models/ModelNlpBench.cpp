// The residual-echo (NLP) network per call (one 10 ms frame of the echo
// canceller), both forms, on seeded weights (the work is the same for any
// values), and the model's process2 step through Tav_Nlp_Process2.
// rtf_p50/p99 are per 10 ms. Ratio to read: AVX2/portable time of the
// forward pass (below 1: the twin is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ModelBench.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/runtime/VoiceDetectors.h"

namespace {

// RunFrames divides each call's time by this, so a median call of 0.5 ms reads as rtf_p50 = 0.05.
constexpr double kCallSeconds = 0.010;
constexpr int kFrames = 64;

// Built on the first call and kept in a static, so the returned pointer stays valid while the
// network holds it. Floats that belong to no layer's weights or biases stay 0.
const float* SeededWeights() {
    static std::vector<float> t = [] {
        std::vector<float> v(kNlpWeightFloats + 8, 0.0f);
        std::mt19937 g(5);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (int32_t i = 0; i < static_cast<int32_t>(nlpnet_layer::kCount); ++i) {
            const nlpnet_layer_shape s = nlpnet_layer_of(static_cast<nlpnet_layer>(i));
            // Each output channel has 3 * cin weights, so that is the fan-in: cin = 12 gives
            // 1/sqrt(36), and weights within +-1/6.
            const float scale = 1.0f / std::sqrt(3.0f * static_cast<float>(s.cin));
            for (int32_t k = 0; k < s.cout * 3 * s.cin; ++k) v[static_cast<size_t>(s.w + k)] = u(g) * scale;
            // A negative offset marks a layer without biases; writing there would index before the
            // table.
            if (s.b >= 0)
                for (int32_t k = 0; k < s.cout; ++k) v[static_cast<size_t>(s.b + k)] = 0.1f * u(g);
        }
        // The slot after the last weight holds a pointer, not a float. It is copied bytewise from
        // the network's own table, and the 8 spare floats make room for it.
        std::memcpy(&v[kNlpWeightFloats], nlpnet_construction() + kNlpWeightFloats, sizeof(void*));
        return v;
    }();
    return t.data();
}

const std::vector<float>& Frames() {
    static const std::vector<float> x = [] {
        std::vector<float> v(static_cast<size_t>(kFrames) * kNlpFrameFloats);
        std::mt19937 g(9);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (auto& f : v) f = u(g);
        return v;
    }();
    return x;
}

void Forward(benchmark::State& state, bool avx2) {
    if (avx2 && !QixAeUseAvx2Kernels()) {
        state.SkipWithError("no AVX2+FMA here");
        return;
    }
    nlpnet_use_weights_for_test(SeededWeights());
    void* st = std::aligned_alloc(32, kNlpStateSize);
    // Zeroed once, then carried from call to call, so iterations run on as one stream.
    std::memset(st, 0, kNlpStateSize);
    alignas(32) static float ring[kNlpRingFrames * kNlpFrameFloats + 8];
    std::vector<float> out(kNlpOutFloats);
    // Fetched before the loop, so generating the noise is not timed.
    const auto& x = Frames();
    int32_t pos = 0;
    modelbench::RunFrames(
        state,
        [&](size_t i) {
            std::memcpy(ring + pos * kNlpFrameFloats, &x[(i % kFrames) * kNlpFrameFloats],
                        sizeof(float) * kNlpFrameFloats);
            // Advanced before it is stored, so the network sees the slot after the newest frame,
            // which is the oldest one once the ring is full.
            pos = (pos + 1) % kNlpRingFrames;
            // The position travels in the ring itself, as raw int32 bits in the first float past
            // the last frame.
            std::memcpy(&ring[kNlpRingFrames * kNlpFrameFloats], &pos, sizeof pos);
            (avx2 ? nlpnet_forward_avx2 : nlpnet_forward)(out.data(), ring, st, 0, 0);
            benchmark::DoNotOptimize(out.data());
        },
        kCallSeconds);
    std::free(st);
    nlpnet_use_weights_for_test(nullptr);
}
void BM_NlpForwardPortable(benchmark::State& s) { Forward(s, false); }
void BM_NlpForwardAvx2(benchmark::State& s) { Forward(s, true); }

// Tav_Nlp_Process2 with the canceller's flags (0x800, plus 0x8000 for the
// portable set): the feature packing, the forward pass and the output copy.
void Interface(benchmark::State& state, bool avx2) {
    if (avx2 && !QixAeUseAvx2Kernels()) {
        state.SkipWithError("no AVX2+FMA here");
        return;
    }
    nlpnet_use_weights_for_test(SeededWeights());
    // The flags come to 0x800 for AVX2 and 0x8800 for portable. The weights are installed before
    // the handle exists and released after it is destroyed.
    void* h = Tav_Nlp_Initialize(0x800 | (avx2 ? 0 : 0x8000));
    std::vector<float> a(352, 0.1f), b(352, -0.05f), c(352, 0.2f), d(176, 0.5f), out(352);
    modelbench::RunFrames(
        state,
        [&](size_t i) {
            // Changes one input value per call: i = 8 writes 0.01 to a[8], and i = 352 wraps to
            // a[0] with 0.02.
            a[i % 352] = static_cast<float>(i % 7) * 0.01f;
            Tav_Nlp_Process2(h, a.data(), b.data(), c.data(), d.data(), out.data());
            benchmark::DoNotOptimize(out.data());
        },
        kCallSeconds);
    Tav_Nlp_Destroy(h);
    nlpnet_use_weights_for_test(nullptr);
}
void BM_TavNlpProcess2Portable(benchmark::State& s) { Interface(s, false); }
void BM_TavNlpProcess2Avx2(benchmark::State& s) { Interface(s, true); }

}  // namespace

// The unit affects only the printed times; the rtf counters come from RunFrames' own clock
// readings.
BENCHMARK(BM_NlpForwardPortable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlpForwardAvx2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TavNlpProcess2Portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TavNlpProcess2Avx2)->Unit(benchmark::kMicrosecond);
