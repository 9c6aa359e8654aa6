#pragma once
// The per-call engine API: one wrapper per call creates and owns that call's
// engine and counts the starts of sending, playback and sharing, so that only
// the first start and the last stop reach the engine.
//
// Rules:
//  1. Any application thread. The counted operations, Cleanup and the mobile
//     hooks are serialised by the wrapper's lock; Initialize and
//     GetAudioEngineInstance take no lock.
//  2. Not from the engine's own threads or a sink callback (Cleanup may
//     terminate the engine, which joins those threads).
//
// Ownership: the wrapper is the only strong owner of its engine; callers get
// a weak pointer.
//
//   auto w = CQixAudioEngineWrapperManager::CreateInstance(callId);
//   w->Initialize(48000, true, false, false, nullptr);
//   w->StartSend(20); ... w->StopSend(20);
#include <memory>

class IQixAudioEngine;

class IQixAudioEngineWrapper {
public:
    virtual ~IQixAudioEngineWrapper() = default;
    // sampleRate: Hz (48000, else the engine runs at 16000). initEngine: run
    // Init. alreadyInitialized (may be null): 1 when the engine existed, else 0.
    virtual int Initialize(const int& sampleRate, bool initEngine, bool communicationDeviceAsDefault, bool flag,
                           int* alreadyInitialized) = 0;
    virtual void Cleanup() = 0;
    virtual std::weak_ptr<IQixAudioEngine> GetAudioEngineInstance() = 0;
    // channelId: the send channel (20).
    virtual int StartSend(int channelId) = 0;
    virtual int StopSend(int channelId) = 0;
    virtual int StartPlayback() = 0;
    virtual int StopPlayback() = 0;
    virtual int StartSharing() = 0;
    virtual int StopSharing() = 0;
    virtual int DisposeIOSAudioUnit4Capture() = 0;
    virtual int DisposeIOSAudioUnit4Playback() = 0;
    virtual int SpecialInit4Capture() = 0;
    virtual int SpecialInit4Playback() = 0;
    virtual int ForceStartOrStopIOSAudioUnit4Playback(bool start) = 0;
    virtual int ForceStartOrStopIOSAudioUnit4Capture(bool start) = 0;
};
