#pragma once
// The microphone channel of the macOS capture platform: one HAL output unit
// with input enabled, bound to one input device, delivering 32-bit float at
// the device's own rate. Each input callback renders the device's channels
// and hands them interleaved to the platform's CAUCommandHandle; device
// trouble goes to the engine's AudioErrorMessageInterface (REINIT) and to the
// metrics sink through the CaptureMetricManager base.
//
// Threads:
//  1. Init, Start/Stop/PauseRecordChannel, ReSetDevice, ReSetChannel,
//     ClearChannel, destruction: the thread that drives the platform (the
//     engine's control thread or the caller's), one at a time.
//  2. InputProc/HandleInputData: the device's I/O thread. Steady state
//     allocates nothing and takes no lock; the render list and the interleave
//     buffer grow only when a callback brings more frames than they hold.
//  3. The listener procs: the HAL's notification thread; they only trace or
//     report.
//
// Ownership: owns the unit, the buffer lists and a retained reference to the
// device UID; the command handle, the error sink and the settings record are
// not owned.
//
//   CAudioUnitRecordChannel ch;
//   UInt32 rate = 48000;
//   if (ch.Init(rate, 10, 0, uid, platform, errorSink, &device, varod) == 0) ch.StartRecordChannel();
#include <atomic>
#include <cstdint>

#include "capture/CaptureMetricManager.h"
#include "coreaudio/AudioUnit.h"
#include "coreaudio/CoreFoundation.h"
#include "foundation/QixAEdeviceID.h"
#include "playback/PlatformCommon.h"
#include "stovara/TavConfigHelper.h"

namespace ulmarin {
class Varod;
}

class CAudioUnitRecordChannel : public CaptureMetricManager {
public:
    static constexpr UInt32 kMaxBufferFrames = 6144;

    CAudioUnitRecordChannel();
    ~CAudioUnitRecordChannel() override;

    virtual OSStatus StartRecordChannel();
    virtual OSStatus StopRecordChannel();
    virtual OSStatus PauseRecordChannel(bool pause);
    virtual OSStatus ReSetDevice(CFStringRef uid, const QixAEdeviceID* device);
    // sampleRate in: the wish (Hz); out: the device's rate. sliceTime: ms,
    // kept for re-initialisation. deviceId 0: look the device up by uid (or
    // the default input device without one). Returns 0 (also when already
    // initialised), -1 without the HAL output unit, TAV_E_OUTOFMEMORY when the
    // render buffers cannot be allocated, else the failing call's OSStatus.
    virtual OSStatus Init(UInt32& sampleRate, UInt32 sliceTime, AudioDeviceID deviceId, CFStringRef uid,
                          CAUCommandHandle* handle, AudioErrorMessageInterface* errorSink,
                          const QixAEdeviceID* device, ulmarin::Varod* varod);
    virtual UInt32 GetDeviceChnNum() { return m_ClientFormat.mChannelsPerFrame; }
    virtual bool GetDeviceDataNonInterleavedFlag() { return m_bMultiChannelNonInterleaved; }

    AudioDeviceID GetDeviceIDByUID(CFStringRef uid);
    OSStatus ReSetChannel(CFStringRef uid);
    void ClearChannel();
    int NotifyResetErrorMessage(QIXAEErrorMessageType type);
    int SendCaptureErrNotification(int code, int err);

    // Test view.
    UInt32 BufferFrameSize() const { return m_uBufferFrameSize; }
    AudioDeviceID InputDeviceID() const { return m_InputDeviceID; }
    bool IsStarted() const { return m_bStarted.load(); }
    bool IsInited() const { return m_bInited.load(); }
    // Test seam: the next count buffer-list allocations fail (0 clears).
    static void FailBufferListAllocations(int count) { s_failBufferLists.store(count); }

    static OSStatus InputProc(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                              UInt32 bus, UInt32 frames, AudioBufferList* ignored);
    static OSStatus StreamListener(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses,
                                   void* clientData);
    static OSStatus AudioDataSourceChangeListener(AudioObjectID object, UInt32 count,
                                                  const AudioObjectPropertyAddress* addresses, void* clientData);

private:
    static AudioBufferList* AllocateAudioBufferList(UInt32 channels, UInt32 bytesPerChannel, bool nonInterleaved);
    void RestartStarvationWindow();
    static void DestroyAudioBufferList(AudioBufferList* list);
    int ResetAudioBufferList(UInt32 frames);
    int HandleInputData(UInt32 frames);
    void AddDeviceListeners(AudioDeviceID device);
    void RemoveDeviceListeners(AudioDeviceID device);
    void ForEachInputStream(AudioDeviceID device, bool add);
    void IsHeadphonePlugInOut(AudioDeviceID device, const AudioObjectPropertyAddress* address, bool unused);
    OSStatus BindDevice();
    void SetBufferFrameSize(UInt32 sampleRate);
    void SetUid(CFStringRef uid);

    CAUCommandHandle* m_pCommandHandle = nullptr;
    AudioBufferList* m_pAudioBufferList = nullptr;
    AudioUnit m_InputUnit = nullptr;
    AudioDeviceID m_InputDeviceID = 0;
    CFStringRef m_DeviceUID = nullptr;  // retained
    AudioStreamBasicDescription m_ClientFormat{};
    AudioStreamBasicDescription m_HardwareFormat{};
    UInt32 m_uBufferFrameSize = 0;
    UInt32 m_uSampleRate = 8000;
    UInt32 m_uSliceTime = 30;
    std::atomic<bool> m_bPaused{false};
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bInited{false};
    bool m_bListenersAdded = false;
    uint64_t m_uTotalCapturedBytes = 0;  // 64 bits: 1000 callbacks of many channels exceed 4 GB
    uint32_t m_uTotalCapturedTimes = 0;
    uint32_t m_uRenderErrorCount = 0;
    QixAEdeviceID m_DeviceRecord;
    AudioErrorMessageInterface* m_pErrorMessageSink = nullptr;
    bool m_bRestartCheckEnabled = false;
    // Steady-clock start (ns, mock-aware) of the audio counted in
    // m_uTotalCapturedBytes: the starvation check compares the two.
    std::atomic<uint64_t> m_ullStatisticsStartNs{0};
    static std::atomic<int> s_failBufferLists;
    ulmarin::Varod* m_pVarod = nullptr;
    uint32_t m_uCallID = 0xFFFFFFFFu;
    std::atomic<bool> m_bRenderErrorReported{false};
    tavStore::TavConfigHelper m_ConfigHelper;
    bool m_bFrameSizeControl = false;
    float* m_pInterleaveBuffer = nullptr;
    uint32_t m_uInterleaveCapacity = 0;  // floats
    bool m_bMultiChannelNonInterleaved = false;
};
