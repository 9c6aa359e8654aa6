/*
 * The engine's calls into the denoise SDK pass through one atomic pointer, which starts at the
 * static default table and can be swapped while the process runs.
 */
#include "speechsdk/runtime/TessarineApi.h"

#include <atomic>

#include "speechsdk/runtime/TessarineApiForTesting.h"

namespace {

// Entries are matched to the struct's fields by position, so both orders must change together;
// neighbours such as the Frame_* getters share a signature, and a swapped pair would still
// compile.
const TessarineApi kDefault = {
    &Tessarine_Initialize,        &Tessarine_Destroy,          &Tessarine_ReInitializeMode,
    &Tessarine_ReInitializeModeEx, &Tessarine_Process_Block,   &Tessarine_Process_Block_Vad,
    &Tessarine_Process_Block_FP,  &Tessarine_SelectQuality,    &Tessarine_SelectAudioPath,
    &Tessarine_Current_Mode,      &Tessarine_Current_Features, &Tessarine_Current_Network,
    &Tessarine_BypassState,       &Tessarine_Enable_TxBwe,     &Tessarine_Enable_SNR,
    &Tessarine_SNR,               &Tessarine_Signal_Magnitude, &Tessarine_Frame_SNR,
    &Tessarine_Frame_SignalSq,    &Tessarine_Frame_OutputSq,   &Tessarine_Frame_NoiseSq,
    &Tessarine_FarTalker_Detection, &Tessarine_Get_Latency,    &Tessarine_Version,
};

std::atomic<const TessarineApi*> g_api{&kDefault};

}  // namespace

const TessarineApi& TessarineDefaultApi() { return kDefault; }

const TessarineApi& Tessarine() { return *g_api.load(std::memory_order_acquire); }

// Null selects the default table, so the stored pointer is never null and Tessarine() can
// dereference it unchecked.
const TessarineApi* SetTessarineApiForTesting(const TessarineApi* api) {
    return g_api.exchange(api ? api : &kDefault, std::memory_order_acq_rel);
}
