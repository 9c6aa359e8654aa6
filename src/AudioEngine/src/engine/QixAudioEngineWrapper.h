#pragma once
// The per-call wrapper (IQixAudioEngineWrapper.h): holds the call's engine in
// a shared pointer whose deleter terminates and deletes it, and counts the
// starts of sending ("Cap Count"), playback ("Ply Count") and sharing.
//
// Rules: as IQixAudioEngineWrapper.h. Sharing also holds a playback start
// unless the engine shares system audio through screen capture.
// Locks: m_Lock serialises Initialize, Cleanup and the counted starts and
// stops (it is held while they call the engine); the engine pointer is
// written under m_Lock and m_EngineLock together, and
// GetAudioEngineInstance reads it under m_EngineLock alone, so an engine
// sink may call it while another thread's start waits on the engine.
//
// Ownership: made and shared by CQixAudioEngineWrapperManager; its deleter
// runs Cleanup and deletes it.
//
//   CQixAudioEngineWrapper w(callId);
//   w.Initialize(48000, true, false, false, nullptr);
//   w.StartPlayback(); w.StopPlayback();
#include <atomic>
#include <memory>
#include <mutex>

#include "engine/IQixAudioEngineWrapper.h"
#include "moru/MrMutex.h"
#include "stovara/TavTypes.h"

class CQixAudioEngineWrapper : public IQixAudioEngineWrapper, public tav::TAVIdentity {
public:
    explicit CQixAudioEngineWrapper(unsigned int callId);
    ~CQixAudioEngineWrapper() override;
    CQixAudioEngineWrapper(const CQixAudioEngineWrapper&) = delete;
    CQixAudioEngineWrapper& operator=(const CQixAudioEngineWrapper&) = delete;

    int Initialize(const int& sampleRate, bool initEngine, bool communicationDeviceAsDefault, bool flag,
                   int* alreadyInitialized) override;
    void Cleanup() override;
    std::weak_ptr<IQixAudioEngine> GetAudioEngineInstance() override;
    int StartSend(int channelId) override;
    int StopSend(int channelId) override;
    int StartPlayback() override;
    int StopPlayback() override;
    int StartSharing() override;
    int StopSharing() override;
    int DisposeIOSAudioUnit4Capture() override;
    int DisposeIOSAudioUnit4Playback() override;
    int SpecialInit4Capture() override;
    int SpecialInit4Playback() override;
    int ForceStartOrStopIOSAudioUnit4Playback(bool start) override;
    int ForceStartOrStopIOSAudioUnit4Capture(bool start) override;

    // Deleter of the engine pointer: Terminate, then DeleteAudioEngineInst.
    static int DeleteAudioEngine(IQixAudioEngine* engine);

    int CaptureCount() const { return m_nCaptureCount.load(); }
    int PlaybackCount() const { return m_nPlaybackCount.load(); }
    int SharingCount() const { return m_nSharingCount.load(); }

private:
    CMrMutexThreadRecursive m_Lock;
    std::mutex m_EngineLock;  // held only to copy or replace m_pEngine
    std::shared_ptr<IQixAudioEngine> m_pEngine;
    std::atomic<int> m_nCaptureCount{0};
    std::atomic<int> m_nPlaybackCount{0};
    std::atomic<int> m_nSharingCount{0};
    std::atomic<bool> m_bInited{false};
};
