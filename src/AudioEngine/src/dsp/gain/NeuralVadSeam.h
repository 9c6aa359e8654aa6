#pragma once
// The neural VAD of the speech SDK, reached through one seam. When the SDK is
// linked into the library its entry points are used; without it no VAD is
// available and the callers take their "no VAD" path. Tests install a double.
//
// Threads:
//   1. NeuralVadInitialize / NeuralVadTerminate run where an AGC is created
//      and destroyed; NeuralVadProcess runs on the AGC's processing thread.
//   2. The entry points in use are read with one atomic load per call, so a
//      double installed by SetNeuralVadApi is seen by every thread without a
//      data race. Install it while no VAD handle is alive (a handle belongs to
//      the entry points that made it).
//
// Ownership: a handle from NeuralVadInitialize belongs to the caller and goes
// back through NeuralVadTerminate. SetNeuralVadApi keeps the caller's pointer:
// the table must outlive its installation (tests use a static table).
//
//   void* h = dsp_gain::NeuralVadInitialize(48000, dsp_gain::kVadVariantSmall,
//                                           dsp_gain::kVadFlag10ms);
//   float p[5];
//   dsp_gain::NeuralVadProcess(h, block, p);   // nothing for a null handle
//   dsp_gain::NeuralVadTerminate(h);

struct NeuralVadApi {
    void* (*initialize)(int sampleRate, int variant, int flags);
    int (*process)(void* handle, const float* block, float* out);
    void (*terminate)(void* handle);
};

namespace dsp_gain {
constexpr int kVadVariantSmall = 4097;
constexpr int kVadVariantLarge = 8193;
constexpr int kVadFlag10ms = 2048;

// The entry points in use. Null entries mean "no VAD".
const NeuralVadApi& GetNeuralVadApi();
// Installs a test double (kept by pointer); null restores the real entry points.
void SetNeuralVadApi(const NeuralVadApi* api);

// sampleRate in Hz; variant kVadVariantSmall or kVadVariantLarge; flags
// kVadFlag10ms. The SDK is asked for its AVX2 kernels where they may run
// (qix_sdk::EngineVadFlags). Null when no VAD is available.
void* NeuralVadInitialize(int sampleRate, int variant, int flags);
// Five speech probabilities (0..1) of one 10 ms block into out.
void NeuralVadProcess(void* handle, const float* block, float* out);
void NeuralVadTerminate(void* handle);
}  // namespace dsp_gain
