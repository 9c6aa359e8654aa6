#include "dsp/gain/NeuralVadSeam.h"

#include <atomic>

#include "speechsdk/runtime/VoiceDetectors.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"

// Weak references: they resolve where the speech SDK's detectors are in the
// link (the shared library takes every archive whole; a program linking the
// echo cancellers pulls them) and stay null elsewhere, since a weak
// reference pulls no archive member.
#pragma weak RVN_VAD_Initialize
#pragma weak RVN_VAD_Process_FP
#pragma weak RVN_VAD_Terminate

namespace dsp_gain {
namespace {
// Both tables are constant-initialised (the weak addresses are link-time
// constants), so they are valid before any static constructor runs.
const NeuralVadApi kLinked{RVN_VAD_Initialize, RVN_VAD_Process_FP, RVN_VAD_Terminate};
const NeuralVadApi kNone{};
std::atomic<const NeuralVadApi*> g_double{nullptr};

const NeuralVadApi& Linked() {
    // All three or none.
    return (kLinked.initialize && kLinked.process && kLinked.terminate) ? kLinked : kNone;
}
}  // namespace

const NeuralVadApi& GetNeuralVadApi() {
    const NeuralVadApi* d = g_double.load(std::memory_order_acquire);
    return d ? *d : Linked();
}

void SetNeuralVadApi(const NeuralVadApi* api) { g_double.store(api, std::memory_order_release); }

void* NeuralVadInitialize(int sampleRate, int variant, int flags) {
    const NeuralVadApi& api = GetNeuralVadApi();
    return api.initialize ? api.initialize(sampleRate, variant, qix_sdk::EngineVadFlags(flags)) : nullptr;
}

void NeuralVadProcess(void* handle, const float* block, float* out) {
    if (!handle) return;
    const NeuralVadApi& api = GetNeuralVadApi();
    if (api.process) api.process(handle, block, out);
}

void NeuralVadTerminate(void* handle) {
    if (!handle) return;
    const NeuralVadApi& api = GetNeuralVadApi();
    if (api.terminate) api.terminate(handle);
}
}  // namespace dsp_gain
