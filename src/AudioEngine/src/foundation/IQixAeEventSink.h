#pragma once
// How channels and chains report noteworthy moments to the engine (an
// optimal AGC parameter text is ready, first speech was heard, the neural
// codec is in use or failed, receive-side enhancement was switched off) and
// ask it for configuration data.
//
// Rules:
//  1. Callers run on device I/O threads or on the engine's threads; the
//     engine copies the data and forwards the event on its idle thread, so
//     the caller's buffer may be reused after the call.
//  2. The caller keeps the sink pointer under its own lock when another
//     thread may replace it.
//
//   uint8_t one = 1;
//   sink->OnAudioEngineEvent(kQixAeEventFirstSpeechRecord, &one, 1);
#include <cstdint>

enum QIXAEEventType : int32_t {
    kQixAeEventOptimalAgcParam = 1,      // text of the learned AGC parameters
    kQixAeEventNeuralCodecInUse = 3,     // one byte
    kQixAeEventNeuralCodecFailed = 4,    // one byte
    kQixAeEventFirstSpeechPlayback = 5,  // one byte, from the playback side
    kQixAeEventFirstSpeechRecord = 6,    // one byte, from the record side
    kQixAeEventRxEnhancementOff = 7,     // one byte
};

class IQixAeEventSink {
public:
    virtual ~IQixAeEventSink() = default;
    // 0, or a TAV_E_* code (null data or size 0: TAV_E_POINTER).
    virtual int OnAudioEngineEvent(QIXAEEventType type, const void* data, unsigned size) = 0;
    // Always 0; size in: capacity of data in bytes, out: bytes written.
    virtual int GetAudioConfigData(QIXAEEventType type, void* data, unsigned& size) = 0;
};
