#pragma once
// Exported factories of single device engines, for applications that drive
// one capture or playback device without an audio engine: the engine is
// created for the device id's flow, initialised and bound to the device and
// wave format.
//
// Rules:
//  1. Any thread; the factories share nothing. The engine's Init starts its
//     own control thread.
//  2. CreateAudioCapture accepts flows 0 (capture) and 2 (sharing capture),
//     CreateAudioPlayback flow 1; null arguments and other flows give
//     TAV_E_INVALIDARG. A failing Init, InitParam or SetDevice deletes the
//     engine and returns that step's result (TAV_E_NOTIMPL counts as failure).
//  3. This build carries no capture or playback engine class yet: every
//     accepted flow answers TAV_E_INVALIDARG as a flow without an engine.
//
// Ownership: on success *out is the caller's; close, UnInit and delete it
// through its virtual destructor. On failure *out is untouched.
//
//   ulmarin::AudioCaptureInterface* cap = nullptr;
//   if (CreateAudioCapture(&cap, &micId, &format, &settings) == 0) cap->Open(ulmarin::kAudioDeviceOpenEngine);
#include "device/AudioCaptureInterface.h"
#include "device/AudioPlaybackInterface.h"
#include "foundation/QixAeExport.h"

namespace ulmarin {
class Varod;

namespace device_detail {
// Init, InitParam and SetDevice on copies of id and format (each must answer
// 0); deletes the engine on failure and returns the failing step's result.
int BindNewDeviceEngine(AudioDeviceInterface* engine, const QixAEdeviceID* id, const QixWaveFormat* format);
}  // namespace device_detail
}  // namespace ulmarin

// format: 28-byte wave format; settings: the record the engine keeps.
QIXAE_C_API int CreateAudioCapture(ulmarin::AudioCaptureInterface** out, QixAEdeviceID* id, QixWaveFormat* format,
                                   ulmarin::Varod* settings);
QIXAE_C_API int CreateAudioPlayback(ulmarin::AudioPlaybackInterface** out, QixAEdeviceID* id,
                                    QixWaveFormat* format, ulmarin::Varod* settings);
