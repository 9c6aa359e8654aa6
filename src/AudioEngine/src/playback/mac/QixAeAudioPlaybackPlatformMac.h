#pragma once
// The macOS playback platform: keeps the selected output device, reports its
// default format, opens it through a CAudioUnitPlayChannel and serves the
// channel's render pulls by asking the engine (IQixAeAudioPlaybackDataSink)
// for 16-bit PCM and converting it to float, layout unchanged (planar for
// two channels).
//
// Rules:
//  1. Every operation but ReadInputAudioData comes from the owning engine,
//     one at a time (its control thread "a-pb-ctrl" or its caller's thread).
//  2. ReadInputAudioData runs on the device I/O thread: it allocates only
//     when a request is larger than any before (the staging buffer starts at
//     4096 frames of two channels, the largest the channel asks for, so in
//     practice never) and takes no lock.
// Ownership: the channel and the UID string are owned; the sink, the error
// sink and the settings record are not.
//
//   IQixAeAudioPlayPlatform* p = new QixAeAudioPlaybackPlatformMac(varod);
//   p->SetSink(engine); p->SetDevice(&dev);
//   QixWaveFormat f{}; p->GetDefaultFormat(&f); p->OpenDevice(&f); p->StartPlayback();
#include <atomic>
#include <cstdint>
#include <vector>

#include "coreaudio/CoreFoundation.h"
#include "playback/IQixAeAudioPlayPlatform.h"
#include "playback/PlaybackMetricManager.h"

class CAudioUnitPlayChannel;

class QixAeAudioPlaybackPlatformMac : public CAUCommandHandle,
                                      public IQixAeAudioPlayPlatform,
                                      public PlaybackMetricManager {
public:
    explicit QixAeAudioPlaybackPlatformMac(ulmarin::Varod* varod);
    ~QixAeAudioPlaybackPlatformMac() override;

    int ReadInputAudioData(void*& data, unsigned int bytes) override;

    bool IsFormatSupport(const QixWaveFormat& format) override;
    int GetDefaultFormat(QixWaveFormat* format) override;
    int OpenDevice(QixWaveFormat* format) override;
    int CloseDevice() override;
    int StartPlayback() override;
    int StopPlayback() override;
    int SetDevice(const QixAEdeviceID* device) override;
    bool IsDeviceSet(const QixAEdeviceID* device) override;
    int SetSink(IQixAeAudioPlaybackDataSink* sink) override;
    int SetErrorMessageSink(AudioErrorMessageInterface* sink) override;
    void SetMetricsDataSink(IQixAudioMetricsDataSink* sink) override;
    void AddCaptureTimer(IUnifiedTimer* timer) override { (void)timer; }
    void RmvCaptureTimer(IUnifiedTimer* timer) override { (void)timer; }
    void SetVarodSink(ulmarin::Varod* varod) override;

    void PrintDevice(const QixAEdeviceID& device);
    static void Convert_Int16_Float32(const short* in, float* out, unsigned int count, float gain);

    CAudioUnitPlayChannel* Channel() const { return m_playChannel; }

private:
    bool FullbandMode() const;

    std::atomic<IQixAeAudioPlaybackDataSink*> m_pSink{nullptr};
    std::atomic<CAudioUnitPlayChannel*> m_playChannelAtomic{nullptr};
    CAudioUnitPlayChannel* m_playChannel = nullptr;
    uint32_t m_uChannels = 2;
    double m_dSampleRate = 0;
    CFStringRef m_uid = nullptr;
    std::vector<int16_t> m_staging;
    uint32_t m_uStagingCapacity = 0;  // bytes of 16-bit PCM the staging buffer takes
    QixAEdeviceID m_device;
    // Set by control threads while the render thread opens the device.
    std::atomic<AudioErrorMessageInterface*> m_pErrorSink{nullptr};
    uint32_t m_uCoreAudioDevice = 0;
    ulmarin::Varod* m_pVarod = nullptr;
    uint32_t m_uCallId = 0xFFFFFFFFu;
    double m_dCachedNominalRate = 0;
};
