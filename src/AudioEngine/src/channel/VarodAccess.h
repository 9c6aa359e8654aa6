/*
 * Gives the channels one small inline function per settings field, so that casts and flag encoding
 * stay out of their code. Flags are kept as bytes: any nonzero value reads as true, and the
 * setters write exactly 1 or 0. Apart from VarodCallId, which accepts a null pointer, the
 * functions take a reference and need a live record.
 */
#pragma once
// The few settings-record fields the channels read, in one place.
#include <cstdint>

#include "foundation/Varod.h"

namespace ulmarin {

// A null record yields 0, the same value as a record whose id is 0.
inline uint32_t VarodCallId(const Varod* v) { return v != nullptr ? v->m_uEngineId : 0; }

}  // namespace ulmarin

namespace ulmarin {

// Fields the channel manager reads and writes.
inline bool VarodCaptureStarted(const Varod& v) { return static_cast<uint8_t>(v.m_bCaptureRunning) != 0; }
inline bool VarodProcessSharing(const Varod& v) { return static_cast<uint8_t>(v.m_bProcessSharing) != 0; }
inline bool VarodSharingMute(const Varod& v) { return static_cast<uint8_t>(v.m_bSharingMute) != 0; }
inline void VarodSetSharingMute(Varod& v, bool m) { v.m_bSharingMute = static_cast<uint8_t>(m ? 1 : 0); }
inline bool VarodAudioStreamMute(const Varod& v) { return static_cast<uint8_t>(v.m_bAudioStreamMute) != 0; }
inline void VarodSetAudioStreamMute(Varod& v, bool m) { v.m_bAudioStreamMute = static_cast<uint8_t>(m ? 1 : 0); }
inline AudioAECAlgorithmType VarodVoipAecType(const Varod& v) {
    return static_cast<AudioAECAlgorithmType>(v.m_nVOIPAECType);
}
inline void VarodSetVoipAecType(Varod& v, AudioAECAlgorithmType t) { v.m_nVOIPAECType = t; }
inline void VarodSetSharingAecType(Varod& v, AudioAECAlgorithmType t) { v.m_nSharingAECType = t; }
inline void VarodSetSharingEcEnable(Varod& v, bool e) { v.m_bSharingECEnable = static_cast<uint8_t>(e ? 1 : 0); }

}  // namespace ulmarin

namespace ulmarin {

// Fields the system-volume processor publishes.
inline void VarodSetMicVolume(Varod& v, uint32_t volume) { v.m_uMicVolume = volume; }
inline void VarodSetSpeakerVolume(Varod& v, uint32_t volume) { v.m_uSpeakerVolume = volume; }
inline void VarodSetMicVolumeDB(Varod& v, float db) { v.m_fMicVolumeDB = db; }
// The parameter is really a pointer, so the size is not checked: the caller must supply at least
// four floats.
inline void VarodSetMicVolumeRangeDB(Varod& v, const float range[4]) {
    for (int i = 0; i < 4; ++i) v.m_fMicVolumeRangeDB[i] = range[i];
}
// Reads 16 entries whatever the caller passes, so a shorter array would be read past its end.
inline void VarodSetMicVolumeHistogram(Varod& v, const uint32_t hist[16]) {
    for (int i = 0; i < 16; ++i) v.m_micLevelMetrics[i] = hist[i];
}
inline uint32_t VarodAgcOptimalState(const Varod& v) { return static_cast<uint32_t>(v.m_nAgcOptimalState); }
inline void VarodSetAgcOptimalState(Varod& v, uint32_t s) { v.m_nAgcOptimalState = s; }
// Copies 1024 bytes of the microphone identifier and raises the reset flag.
inline void VarodSetMicDeviceReset(Varod& v, const char id[1024]) {
    tagMicDeviceText t;
    // Copies the full 1024 bytes without stopping at a terminator, so the caller needs a whole
    // buffer, not just a short string.
    for (int i = 0; i < 1024; ++i) t.text[i] = id[i];
    // Forces termination, so at most 1023 characters of the identifier survive.
    t.text[1023] = '\0';
    v.m_szMicDeviceText.Store(t);
    // Raised after the Store, so the text is written before the change is announced.
    v.m_bMicDeviceChanged = static_cast<uint8_t>(1);
}

}  // namespace ulmarin
