#pragma once
// The function table through which the echo cancellers call the speech SDK's
// detectors (VoiceDetectors.h). Production code reads VoiceDetectors(), which
// holds the real entry points; a test installs a scripted double with
// SetVoiceDetectorsForTest and restores the real table with nullptr.
//
// Threads:
//   1. VoiceDetectors() may be called from any thread (one atomic load).
//   2. SetVoiceDetectorsForTest is for tests only, called while no canceller
//      is running; the table it points to must outlive its use.
//
//   qix_sdk::VoiceDetectorApi fake = qix_sdk::RealVoiceDetectors();
//   fake.vadInitialize = &MyVadInit;  fake.vadProcess = &MyVadProcess;
//   qix_sdk::SetVoiceDetectorsForTest(&fake);
//   ...
//   qix_sdk::SetVoiceDetectorsForTest(nullptr);
//
// EngineVadFlags is the engine's one rule for the VAD's kernel form: every
// VAD it creates (the cancellers' and, through dsp/gain/NeuralVadSeam.h, the
// AGCs' and the speech analysis's) asks for the AVX2 kernels where the
// processor and g_SetToSupportAvx allow them, as its double-talk, NLP and
// session handles do by a clear bit 15; so no form depends on which handle
// the process created first.
#include "foundation/CpuFeatures.h"

namespace qix_sdk {

// RVN_VAD_Initialize's bit that sets the SDK's process-wide AVX2 flag.
constexpr int kVadAvx2Flag = 0x1000;
// `flags` plus kVadAvx2Flag where the AVX2+FMA kernels may run.
inline int EngineVadFlags(int flags) { return QixAeUseAvx2Kernels() ? (flags | kVadAvx2Flag) : flags; }

struct VoiceDetectorApi {
    void* (*vadInitialize)(int sampleRate, int variant, int flags);
    int (*vadProcess)(void* handle, const float* samples, float out[5]);
    void (*vadTerminate)(void* handle);
    void* (*dtdInitialize)(int sampleRate, int flags);
    int (*dtdProcess)(void* handle, const float* in1, const float* in2, const float* in3,
                      float out[5]);
    void (*dtdTerminate)(void* handle);
    void* (*nlpInitialize)(int flags);
    int (*nlpProcess)(void* handle, const float* err, const float* echo, const float* mic,
                      const float* prob, float* out);
    void (*nlpDestroy)(void* handle);
};

// The table in use.
const VoiceDetectorApi& VoiceDetectors();
// The SDK's own entry points.
const VoiceDetectorApi& RealVoiceDetectors();
// Test seam: install a double (nullptr restores the real table).
void SetVoiceDetectorsForTest(const VoiceDetectorApi* api);

}  // namespace qix_sdk
