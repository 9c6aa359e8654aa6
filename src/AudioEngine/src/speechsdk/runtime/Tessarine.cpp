// SDK-absent bodies of the denoise-session entry points: no session can be
// created, and every call on a (necessarily null) session answers 0.
#include "speechsdk/runtime/Tessarine.h"

// Lets callers link and run without denoising: the creators return null, the block functions and
// setters have empty bodies, and the getters return constants. No body reads its arguments or
// keeps state, so calls may come in any order.
se_session* Tessarine_Initialize(int, uint32_t, uint32_t) { return nullptr; }
void Tessarine_Destroy(se_session*) {}
// Null matches the failure rule in the header, where the caller drops its old handle; no session
// exists that would have to be freed first.
se_session* Tessarine_ReInitializeMode(se_session*, uint32_t) { return nullptr; }
se_session* Tessarine_ReInitializeModeEx(se_session*, uint32_t, uint32_t) { return nullptr; }
// out is neither zeroed nor filled from in: a separate buffer keeps its earlier contents, a shared
// one still holds the input.
void Tessarine_Process_Block(se_session*, const int16_t*, int16_t*) {}
void Tessarine_Process_Block_Vad(se_session*, const int16_t*, int16_t*, const float*) {}
void Tessarine_Process_Block_FP(se_session*, const float*, float*) {}
void Tessarine_SelectQuality(se_session*, int) {}
void Tessarine_SelectAudioPath(se_session*, int) {}
int Tessarine_Current_Mode(se_session*) { return 0; }
uint32_t Tessarine_Current_Features(se_session*) { return 0; }
int Tessarine_Current_Network(se_session*) { return 0; }
uint32_t Tessarine_BypassState(se_session*) { return 0; }
void Tessarine_Enable_TxBwe(se_session*, int) {}
void Tessarine_Enable_SNR(se_session*) {}
double Tessarine_SNR(se_session*) { return 0.0; }
double Tessarine_Signal_Magnitude(se_session*) { return 0.0; }
float Tessarine_Frame_SNR(se_session*) { return 0.0f; }
float Tessarine_Frame_SignalSq(se_session*) { return 0.0f; }
float Tessarine_Frame_OutputSq(se_session*) { return 0.0f; }
float Tessarine_Frame_NoiseSq(se_session*) { return 0.0f; }
int Tessarine_FarTalker_Detection(se_session*) { return 0; }
int Tessarine_Get_Latency(se_session*) { return 0; }
const char* Tessarine_Version(void) { return "speech SDK absent (no denoise session available)"; }
