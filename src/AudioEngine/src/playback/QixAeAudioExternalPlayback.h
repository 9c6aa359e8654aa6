#pragma once
// The external playback engine (device flow 5): the application renders the
// engine's playback output through a platform of its own. Each platform
// callback pulls one mono buffer from the receiver, spreads it over the
// format's channels and runs the external-processing hooks. No control
// thread, no platform of its own, no volume, dump or metrics windows.
//
// Rules:
//  1. Life cycle, device and platform calls: the engine facade's dispatcher
//     and the device manager, one at a time.
//  2. OnNeedData: whatever thread the application's platform uses; it
//     allocates nothing and takes no lock (the hook list is only tried).
// Ownership: the platform, the receiver and the sink stay the caller's.
//
//   CQixAeAudioExternalPlayback ext(varod);
//   ext.SetExternalPlayPlatform(appPlatform); ext.AddPlaybackReceiver(channel);
//   ext.Open(kAudioDeviceOpenPlain);   // starts the application's platform
#include <atomic>
#include <cstdint>

#include "channel/IPlaybackReceiver.h"
#include "foundation/SharedFields.h"
#include "channel/IQixAeAudioDataExternalTransport.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "playback/AudioPlaybackInterfaceBase.h"
#include "playback/IQixAeAudioPlayPlatform.h"

namespace ulmarin {

class Varod;

class CQixAeAudioExternalPlayback : public AudioPlaybackInterfaceBase, public IQixAeAudioPlaybackDataSink {
public:
    explicit CQixAeAudioExternalPlayback(Varod* varod);
    ~CQixAeAudioExternalPlayback() override;

    int Init() override;
    int UnInit() override;
    int InitParam() override;
    int Open(Audio_DeviceOpenType type) override;
    int Close(Audio_DeviceOpenType type) override;
    int SetDevice(QixAEdeviceID* id, QixWaveFormat* format) override;
    void GetDeviceID(QixAEdeviceID* out) override;
    void SetMetricsSink(IQixAudioMetricsDataSink* sink) override;
    int SetErrorMessageSink(AudioErrorMessageInterface* sink) override;
    bool IsSameDevice(const QixAEdeviceID* id) override;
    int SetDigitalVolume(unsigned int volume) override;
    int GetDigitalVolume(unsigned int& volume) override;
    int GetWaveFormat(QixWaveFormat& out) override;
    int Restart(bool recreate) override;
    int SetExclusiveMode(bool on) override;
    int GetExclusiveMode(bool& on) override;
    void EnableDump(bool on) override;
    int DisposeIOSAudioUnit() override;
    int ForceStartOrStopIOSAudioUnit(bool start) override;
    int SpecialInit4Platform() override;

    int AddPlaybackReceiver(IPlaybackReceiver* receiver) override;
    int RemovePlaybackReceiver() override;
    int AddLocalProvider(IPlaybackProviderInterface* provider) override;
    int RemoveLocalProvider(IPlaybackProviderInterface* provider) override;
    void SetExternalPlayPlatform(IQixAeAudioPlayPlatform* platform) override;
    int GetPlaybackDelay(int& delay) override;
    int GetSystemCallbackSumDuration(float& ms) override;
    int AddLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType type) override;
    int RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType type) override;
    IQixAeAudioPlayPlatform* GetPlayPlatform() override { return m_pPlatform; }
    void SetPlaybackStreamMode(QIXAEPlaybackStreamMode mode) override { (void)mode; }
    QIXAEPlaybackStreamMode GetPlaybackStreamMode() override { return QIXAE_PLAYBACK_STREAM_MODE_NONE; }

    // data: room for bytes of 16-bit PCM. Returns the bytes filled.
    int OnNeedData(unsigned char* data, int bytes, bool flag) override;

    bool IsStarted() const { return m_bStarted; }

private:
    IQixAeAudioPlayPlatform* m_pPlatform = nullptr;
    std::atomic<IPlaybackReceiver*> m_pReceiver{nullptr};
    uint32_t m_uCallbackCount = 0;
    QixAEdeviceID m_deviceId;
    QixAeSharedRecord<QixWaveFormat> m_format;  // cleared: 0 channels until a platform or device fills it
    bool m_bStarted = false;
    IQixAudioMetricsDataSink* m_pMetricsSink = nullptr;
    uint32_t m_uCallId = 0xFFFFFFFFu;
};

}  // namespace ulmarin
