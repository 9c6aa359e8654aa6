#pragma once
// The system-audio capture platform for screen sharing (platform type 3). It
// owns no audio device: StartCapture starts the process-wide system-audio
// session (ScreenCaptureAudio.h) with this platform as its data source,
// StopCapture stops it, detaches and releases it. Blocks from the session
// (48000 Hz two-channel 32-bit float, interleaved) go to the engine's data
// sink; the session's failure reports leave as capture-error notifications
// (CaptureMetricManager) with the TAV_S_SCK_* statuses. Opening and closing
// do nothing, any device counts as set, and a device set on it is kept with
// flow 2.
//
// Threads:
//  1. StartCapture, StopCapture, SetDevice and the other control operations:
//     the sharing engine's caller, one at a time (the session is
//     process-wide: starts and stops must not overlap).
//  2. WriteRecordedAudioData: the session's pump (global queue); it calls the
//     sink under a spin lock that SetSink holds only for the pointer swap.
//  3. OnMetricsDataChanged: the framework's completion threads.
//
// Ownership: the sinks and the settings record are not owned; the session
// facade exists from StartCapture to StopCapture. Created and destroyed by
// the capture-platform factory; the destructor stops a capture still running.
//
//   IQixAeAudioCapturePlatform* p = nullptr;
//   QixAeCreateCapturePlatformExWithVarod(&p, 3, varod);
//   p->SetSink(engine); p->StartCapture(); ... p->StopCapture();
#include <atomic>
#include <cstdint>
#include <string>

#include "capture/CaptureMetricManager.h"
#include "capture/CaptureSpinLock.h"
#include "capture/IQixAeAudioCapturePlatform.h"
#include "capture/mac/ScreenCaptureAudio.h"

class QixAeAudioCapturePlatformMacSck : public CAUSystemAudioCommandHandle,
                                        public IQixAeAudioCapturePlatform,
                                        public CaptureMetricManager {
public:
    explicit QixAeAudioCapturePlatformMacSck(ulmarin::Varod* varod);
    ~QixAeAudioCapturePlatformMacSck() override;

    // CAUSystemAudioCommandHandle
    int WriteRecordedAudioData(void* data, unsigned int bytes) override;
    int OnMetricsDataChanged(eMetricsErrorType kind, unsigned int code) override;

    // IQixAeAudioCapturePlatform
    bool IsFormatSupport(const QixWaveFormat& format) override;
    // The fixed 48000 Hz, 2 channels, 32-bit float (tag 1, size 28) format.
    int GetDefaultFormat(QixWaveFormat* format) override;
    int OpenDevice(QixWaveFormat* format) override;
    int CloseDevice() override;
    int StartCapture() override;
    int StopCapture() override;
    int SetDevice(const QixAEdeviceID* device) override;
    bool IsDeviceSet(const QixAEdeviceID* device) override;
    int SetSink(IQixAeAudioDataSink* sink) override;
    void SetMetricsDataSink(IQixAudioMetricsDataSink* sink) override;
    int SetErrorMessageSink(AudioErrorMessageInterface* sink) override;
    void SetVarodSink(ulmarin::Varod* varod) override;

    int InitScreenCaptureAudio();
    int StartScreenCaptureAudio();
    int StopScreenCaptureAudio();
    int UnInitScreenCaptureAudio();
    void PrintDevice(QixAEdeviceID device, const char* maskedName);

    // Test view.
    const QixAEdeviceID& StoredDevice() const { return m_deviceId; }
    bool HasSession() const { return m_pSckAudioInstance != nullptr; }

private:
    IQixAeAudioDataSink* m_pSink = nullptr;
    ulmarin::CaptureSpinLock m_sinkLock;
    std::string m_deviceUID;  // made from the device's core id
    uint32_t m_uWaveId = 0;
    QixAEdeviceID m_deviceId;
    QixAeScreenCaptureAudioInterface* m_pSckAudioInstance = nullptr;
    std::atomic<AudioErrorMessageInterface*> m_pErrorSink{nullptr};
    ulmarin::Varod* m_varod = nullptr;
    uint32_t m_uCallId = 0xFFFFFFFFu;
};
