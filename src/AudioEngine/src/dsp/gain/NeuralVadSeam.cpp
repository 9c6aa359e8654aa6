#include "dsp/gain/NeuralVadSeam.h"

// Weak: resolved when the speech SDK is part of the link, null otherwise.
extern "C" void* RVN_VAD_Initialize(int sampleRate, int variant, int flags) __attribute__((weak));
extern "C" int RVN_VAD_Process_FP(void* handle, const float* block, float* out) __attribute__((weak));
extern "C" void RVN_VAD_Terminate(void* handle) __attribute__((weak));

namespace dsp_gain {
namespace {
NeuralVadApi RealApi() {
    NeuralVadApi api{};
    if (RVN_VAD_Initialize && RVN_VAD_Process_FP && RVN_VAD_Terminate) {
        api.initialize = RVN_VAD_Initialize;
        api.process = RVN_VAD_Process_FP;
        api.terminate = RVN_VAD_Terminate;
    }
    return api;
}
NeuralVadApi g_api = RealApi();
}  // namespace

const NeuralVadApi& GetNeuralVadApi() { return g_api; }

void SetNeuralVadApi(const NeuralVadApi* api) { g_api = api ? *api : RealApi(); }

void* NeuralVadInitialize(int sampleRate, int variant, int flags) {
    return g_api.initialize ? g_api.initialize(sampleRate, variant, flags) : nullptr;
}

void NeuralVadProcess(void* handle, const float* block, float* out) {
    if (handle && g_api.process) g_api.process(handle, block, out);
}

void NeuralVadTerminate(void* handle) {
    if (handle && g_api.terminate) g_api.terminate(handle);
}
}  // namespace dsp_gain
