#pragma once
// The macOS microphone platform: an IQixAeAudioCapturePlatform over one
// CAudioUnitRecordChannel. It selects the device by its UID, reports the
// device's default format (32-bit float at the nominal rate), opens the
// input unit at the device's rate, starts and stops it, and passes each
// captured buffer from the unit's I/O thread to the engine's data sink.
// Open, start and stop results go to the metrics sink (CaptureMetricManager);
// a denied microphone permission is reported and capture still goes on.
//
// Threads:
//  1. Control operations: the capture engine's control thread or the
//     caller's thread, one at a time.
//  2. WriteRecordedAudioData: the unit's I/O thread; it holds the sink lock
//     (a spin lock SetSink takes only for the pointer swap) while the sink
//     runs, so a sink is never swapped during a delivery.
//
// Ownership: owns the record channel and its UID string; sinks and the
// settings record are not owned. Stop deletes the channel, so every start
// after a stop needs OpenDevice again.
//
//   QixAeAudioCapturePlatformMac p(varod);
//   p.SetDevice(&id); p.SetSink(engine);
//   QixWaveFormat f{}; p.GetDefaultFormat(&f); p.OpenDevice(&f); p.StartCapture();
#include <atomic>
#include <cstdint>

#include "capture/CaptureMetricManager.h"
#include "capture/CaptureSpinLock.h"
#include "capture/IQixAeAudioCapturePlatform.h"
#include "coreaudio/AudioHardware.h"
#include "coreaudio/CoreFoundation.h"

class CAudioUnitRecordChannel;

class QixAeAudioCapturePlatformMac : public CAUCommandHandle,
                                     public IQixAeAudioCapturePlatform,
                                     public CaptureMetricManager {
public:
    explicit QixAeAudioCapturePlatformMac(ulmarin::Varod* varod);
    ~QixAeAudioCapturePlatformMac() override;

    int WriteRecordedAudioData(void* data, unsigned int bytes) override;

    bool IsFormatSupport(const QixWaveFormat& format) override;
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

    // out[i] = in[i] x 32767.5, clamped and truncated toward zero.
    static void Convert_Float32_Int16(const float* in, short* out, unsigned n);

    CAudioUnitRecordChannel* RecordChannel() const { return m_RecordChannel; }  // test view

private:
    void PrintDevice(const QixAEdeviceID& device, const char* maskedName);
    long ErrorDetail() { return GetShareCaptureFlag() ? 1001 : 0; }

    CAudioUnitRecordChannel* m_RecordChannel = nullptr;
    IQixAeAudioDataSink* m_pDataSink = nullptr;
    ulmarin::CaptureSpinLock m_SinkMutex;
    AudioDeviceID m_InitDeviceID = 0;
    uint32_t m_uOpenChannels = 0;
    double m_dOpenSampleRate = 0;
    CFStringRef m_DeviceUID = nullptr;
    AudioDeviceID m_DeviceID = 0;
    QixAEdeviceID m_DeviceRecord;
    // Set by control threads while the capture thread opens the device.
    std::atomic<AudioErrorMessageInterface*> m_pErrorMessageSink{nullptr};
    IQixAudioMetricsDataSink* m_pMetricsSink = nullptr;  // also handed to the channel
    QixWaveFormat m_format{};
    ulmarin::Varod* m_pVarod = nullptr;
    uint32_t m_uCallID = 0xFFFFFFFFu;
    double m_dNominalSampleRate = 0;
};
