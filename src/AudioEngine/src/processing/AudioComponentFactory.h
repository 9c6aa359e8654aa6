#pragma once
// The exported factory of processing components: an outside caller gets any
// of the component kinds by type number and frees it again.
//
//   type  component                  built with
//   0     analog AGC                 rate, rate / 100
//   1     alpha echo canceller       rate, rate / 100, tail rate x 16 / 1000
//   2     in-house echo canceller    rate, rate / 100
//   3     digital AGC                rate
//   4     mixer                      rate, rate / 100, extra = number of inputs
//   5     resampler                  rate
//   6     signal analysis            rate, rate / 100
//   7     variable delay             rate
// Rates 48000, 24000 and 16000 are kept; any other becomes 16000.
//
// Rules:
//  1. Control thread; construction allocates. The component is constructed,
//     not initialised: the caller calls Init, then Process once per frame on
//     one thread.
//  2. The caller owns the result and frees it with DestoryAudioComponent.
//  3. Null for a type above 7. The alpha canceller exists only at 16000 and
//     48000 Hz and the in-house one only at 48000 Hz; at another rate their
//     components pass frames through.
//
//   ulmarin::AudioComponentBase* c = CreateAudioComponent(6, 48000, 0);
//   c->Init(); c->Process(share); DestoryAudioComponent(c);
#include <cstdint>

#include "foundation/QixAeExport.h"

namespace ulmarin {
class AudioComponentBase;
}

QIXAE_C_API ulmarin::AudioComponentBase* CreateAudioComponent(uint32_t type, int32_t sampleRate, uint32_t extra);
// Null does nothing.
QIXAE_C_API void DestoryAudioComponent(ulmarin::AudioComponentBase* component);
