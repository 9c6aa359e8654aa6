#pragma once
// One AUHAL output unit bound to one output device. The render callback
// pulls float samples (planar: channel 0, then channel 1) from the command
// handle for at most 4096 frames and hands them to the unit. Processor
// overloads of the device are counted as playback underruns; the data
// source (headphones / internal speaker) is traced.
//
// Rules:
//  1. Init, StartPlayChannel, StopPlayChannel, ResetOutputDevice and the
//     destructor: the platform's controlling thread, one at a time.
//  2. OutputProc/FillOutputData: the device I/O thread; they allocate
//     nothing and take no lock (running flag, handle and stereo flag are
//     atomics).
//  3. The listeners run on the HAL notification thread and only count or
//     trace.
// Ownership: the unit is owned; the handle, the error sink and the settings
// record are not. The device UID is retained for the channel's life.
//
//   CAudioUnitPlayChannel ch;
//   UInt32 channels = 2, rate = 48000;   // in: wanted; out: used (Hz)
//   if (ch.Init(channels, rate, 0, uid, handle, errSink, &dev, varod) == 0) ch.StartPlayChannel();
#include <atomic>
#include <cstdint>

#include "coreaudio/AudioHardware.h"
#include "coreaudio/AudioUnit.h"
#include "coreaudio/CoreFoundation.h"
#include "foundation/QixAEdeviceID.h"
#include "playback/PlatformCommon.h"
#include "playback/PlaybackMetricManager.h"

namespace ulmarin {
class Varod;
}

class CAudioUnitPlayChannel : public PlaybackMetricManager {
public:
    static constexpr UInt32 kMaxFrames = 4096;

    CAudioUnitPlayChannel();
    ~CAudioUnitPlayChannel() override;

    OSStatus Init(UInt32& channels, UInt32& sampleRate, AudioDeviceID deviceId, CFStringRef deviceUID,
                  CAUCommandHandle* handle, AudioErrorMessageInterface* errorSink, const QixAEdeviceID* device,
                  ulmarin::Varod* varod);
    OSStatus StartPlayChannel();
    OSStatus StopPlayChannel();
    OSStatus PausePlayChannel(bool pause);
    OSStatus ResetOutputDevice(AudioDeviceID deviceId, CFStringRef deviceUID, const QixAEdeviceID* device);
    static AudioDeviceID GetDeviceIDByUID(CFStringRef uid);
    void IsHeadphonePlugInOut(AudioDeviceID id, const AudioObjectPropertyAddress* address, bool changed);
    UInt32 SetASBDFormatCanonical(UInt32 channels, UInt32 sampleRate);
    // sampleRate: Hz; 4000..192000 sets a 10 ms device buffer.
    OSStatus ApplyRxFrameSizeControl(UInt32 sampleRate);
    static OSStatus OutputProc(void* clientData, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                               UInt32 bus, UInt32 frames, AudioBufferList* data);
    OSStatus FillOutputData(UInt32 frames, AudioBufferList* data);
    int NotifyResetErrorMessage(QIXAEErrorMessageType type);
    void GetPlaybackUnderrunCount(UInt32& count) const { count = m_uUnderrunCount.load(std::memory_order_relaxed); }
    static OSStatus AudioOverloadListener(AudioObjectID id, UInt32 count, const AudioObjectPropertyAddress* addresses,
                                          void* clientData);
    static OSStatus AudioDataSourceChangeListener(AudioObjectID id, UInt32 count,
                                                  const AudioObjectPropertyAddress* addresses, void* clientData);

    bool IsRunning() const { return m_bPlayChannelIsRunning.load(std::memory_order_acquire); }
    AudioDeviceID OutputDevice() const { return m_outputDevice; }

private:
    void AddListeners(AudioDeviceID dev);
    void RemoveListeners(AudioDeviceID dev);
    OSStatus BindDevice(AudioDeviceID& dev, bool fromReset);
    OSStatus SetupFormatAndCallback(UInt32& channels, UInt32& sampleRate, Float64 nominal);

    std::atomic<CAUCommandHandle*> m_pHandle{nullptr};
    AudioDeviceID m_outputDevice = 0;
    AudioUnit m_OutputUnit = nullptr;
    AudioStreamBasicDescription m_format{};
    bool m_bPaused = false;
    std::atomic<bool> m_bPlayChannelIsRunning{false};
    bool m_bInited = false;
    uint32_t m_uTotalPlaybackBytes = 0;
    uint32_t m_uTotalPlaybackTimes = 0;
    UInt32 m_uRequestedRate = 0;
    QixAEdeviceID m_device;
    AudioErrorMessageInterface* m_pErrorSink = nullptr;
    uint32_t m_uCallId = 0xFFFFFFFFu;
    std::atomic<ulmarin::Varod*> m_pVarod{nullptr};
    float m_playBuffer[2 * kMaxFrames];
    std::atomic<bool> m_bPlaybackStereoFlag{false};
    bool m_bRxFrameSizeControl = true;
    bool m_bEnablePlaybackUnderrun = true;
    std::atomic<uint32_t> m_uUnderrunCount{0};
    CFStringRef m_uid = nullptr;  // retained
    // Devices whose listeners are registered (the destructor removes any left).
    AudioDeviceID m_listenDevice = 0;
    bool m_listenOverload = false;
};
