#include "speechsdk/runtime/VoiceDetectors.h"

#include <atomic>

#include "speechsdk/runtime/VoiceDetectorsTable.h"

// The SDK's networks are not part of the engine yet: no detector can be
// created, and the calls on a (null) handle do nothing.
extern "C" {

void* RVN_VAD_Initialize(int, int, int) { return nullptr; }
int RVN_VAD_Process_FP(void* handle, const float*, float out[5]) {
    if (handle == nullptr) return -1;
    for (int i = 0; i < 5; ++i) out[i] = 0.0f;
    return 0;
}
void RVN_VAD_Terminate(void*) {}

void* VORN_DTD_Initialize(int, int) { return nullptr; }
int VORN_DTD_Process_FP(void* handle, const float*, const float*, const float*, float out[5]) {
    if (handle == nullptr) return -1;
    for (int i = 0; i < 5; ++i) out[i] = 0.0f;
    return 0;
}
void VORN_DTD_Terminate(void*) {}
}

namespace qix_sdk {
namespace {
const VoiceDetectorApi kReal = {
    &RVN_VAD_Initialize, &RVN_VAD_Process_FP, &RVN_VAD_Terminate,
    &VORN_DTD_Initialize, &VORN_DTD_Process_FP, &VORN_DTD_Terminate,
    &Tav_Nlp_Initialize, &Tav_Nlp_Process2, &Tav_Nlp_Destroy,
};
std::atomic<const VoiceDetectorApi*> g_api{&kReal};
}  // namespace

const VoiceDetectorApi& VoiceDetectors() { return *g_api.load(std::memory_order_acquire); }
const VoiceDetectorApi& RealVoiceDetectors() { return kReal; }
void SetVoiceDetectorsForTest(const VoiceDetectorApi* api) {
    g_api.store(api != nullptr ? api : &kReal, std::memory_order_release);
}

}  // namespace qix_sdk
