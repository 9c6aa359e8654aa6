#pragma once
// The neural VAD of the speech SDK, reached through one seam. When the SDK is
// linked into the library its entry points are used; without it no VAD is
// available and the callers take their "no VAD" path. Tests install a double.

struct NeuralVadApi {
    void* (*initialize)(int sampleRate, int variant, int flags);
    int (*process)(void* handle, const float* block, float* out);
    void (*terminate)(void* handle);
};

namespace dsp_gain {
constexpr int kVadVariantSmall = 4097;
constexpr int kVadVariantLarge = 8193;
constexpr int kVadFlag10ms = 2048;

// Null entries mean "no VAD".
const NeuralVadApi& GetNeuralVadApi();
// Replaces the entry points (a test double); null restores the real ones.
void SetNeuralVadApi(const NeuralVadApi* api);

void* NeuralVadInitialize(int sampleRate, int variant, int flags);
void NeuralVadProcess(void* handle, const float* block, float* out);
void NeuralVadTerminate(void* handle);
}  // namespace dsp_gain
