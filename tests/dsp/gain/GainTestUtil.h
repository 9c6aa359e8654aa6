#pragma once
// Signals and a neural-VAD double shared by the gain-control tests.
#include <cmath>
#include <cstddef>
#include <vector>

#include "dsp/gain/NeuralVadSeam.h"
#include "support/TestSignals.h"

namespace gain_test {

constexpr double kPi = 3.14159265358979323846;

// A voiced-speech-like frame: a few harmonics of a 150 Hz pitch under a
// syllable envelope (4 Hz), amplitude a (peak of the carrier sum ~a).
inline void SpeechFrame(float* out, int n, int rate, long frameIndex, float a) {
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(frameIndex * n + i) / rate;
        const double env = 0.55 + 0.45 * std::sin(2 * kPi * 4.0 * t);
        double s = 0.0;
        for (int h = 1; h <= 5; ++h) s += std::sin(2 * kPi * 150.0 * h * t) / h;
        out[i] = static_cast<float>(a * env * s / 2.28);
    }
}

// Frame frameIndex (n samples per frame) of a continuous tone of peak a.
inline void Tone(float* out, int n, int rate, long frameIndex, float a, double hz = 1000.0) {
    const double phase = std::fmod(2 * kPi * hz * static_cast<double>(frameIndex) * n / rate, 2 * kPi);
    qix_test::ToneGenerator(hz, rate, a, phase).Fill(out, static_cast<std::size_t>(n));
}

// Deterministic white noise of RMS r.
struct Noise {
    unsigned s = 12345u;
    float Next(float r) {
        s = s * 1664525u + 1013904223u;
        return r * 1.7320508f * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
    }
    void Fill(float* out, int n, float r) {
        for (int i = 0; i < n; ++i) out[i] = Next(r);
    }
};

inline float RmsDb(const float* x, int n) {
    double acc = 0.0;
    for (int i = 0; i < n; ++i) acc += static_cast<double>(x[i]) * x[i];
    return static_cast<float>(10.0 * std::log10(acc / n + 1e-20));
}

// A neural-VAD double: speech probability from the block's energy, or a
// fixed value when forced.
struct FakeVad {
    static float& Forced() {
        static float v = -1.0f;
        return v;
    }
    static int& Calls() {
        static int c = 0;
        return c;
    }
    static void* Init(int rate, int variant, int) {
        if (variant != dsp_gain::kVadVariantSmall && variant != dsp_gain::kVadVariantLarge) return nullptr;
        return new int(rate);
    }
    static int Process(void* h, const float* block, float* out) {
        ++Calls();
        const int n = *static_cast<int*>(h) / 100;
        double acc = 0.0;
        for (int i = 0; i < n; ++i) acc += static_cast<double>(block[i]) * block[i];
        const float p = Forced() >= 0.0f ? Forced() : (acc / n > 1e-4 ? 0.95f : 0.05f);
        for (int i = 0; i < 5; ++i) out[i] = p;
        return 0;
    }
    static void Terminate(void* h) { delete static_cast<int*>(h); }
};

// Installs the double for the lifetime of the scope.
struct ScopedFakeVad {
    explicit ScopedFakeVad(float forced = -1.0f) {
        FakeVad::Forced() = forced;
        FakeVad::Calls() = 0;
        static const NeuralVadApi api{&FakeVad::Init, &FakeVad::Process, &FakeVad::Terminate};
        dsp_gain::SetNeuralVadApi(&api);
    }
    ~ScopedFakeVad() {
        dsp_gain::SetNeuralVadApi(nullptr);
        FakeVad::Forced() = -1.0f;
    }
};

}  // namespace gain_test
