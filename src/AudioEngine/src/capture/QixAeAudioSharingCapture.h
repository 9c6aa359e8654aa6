#pragma once
// The device engine of shared audio (device flows 2 and 6): system audio
// for screen sharing and process-based sharing. It picks its own platform
// (the system-audio platform, type 3, when the settings record's
// system-audio-sharing switch is on, else the Core Audio platform, type 2),
// keeps every channel of the captured blocks (no down-mix), writes the
// capture format into the settings record's sharing slot (where the share
// channel takes its input format) and reports share-engine records
// (metrics type 3). It has no control thread and no raw-capture broadcaster:
// open, close and device changes run on the caller's thread.
//
// Threads:
//  1. Public operations: the device manager's dispatcher ("a-engine"), one
//     call at a time; they block until the platform has answered.
//  2. OnData: the platform's delivery thread (the system-audio session's
//     pump queue or the Core Audio I/O thread); the base engine's real-time
//     rules hold there.
//
// Ownership: owns the platform Init creates (destroyed by UnInit); the
// settings record, sinks and receivers stay the caller's.
//
//   ulmarin::CQixAeAudioSharingCapture cap(&varod);
//   cap.Init(); cap.SetMetricsSink(m);
//   cap.SetDevice(&id, &fmt); cap.AddCaptureReceiver(shareChannel); cap.Open(ulmarin::kAudioDeviceOpenSharing);
#include <cstdint>

#include "capture/QixAeAudioCapture.h"

namespace ulmarin {

class CQixAeAudioSharingCapture : public CQixAeAudioCapture {
public:
    explicit CQixAeAudioSharingCapture(Varod* varod);
    ~CQixAeAudioSharingCapture() override;

    // 0, the factory's error, or TAV_E_POINTER when no platform came back.
    int Init() override;
    int UnInit() override;
    // Only kAudioDeviceOpenSharing (3); other types give TAV_E_NOTIMPL.
    int Open(Audio_DeviceOpenType type) override;
    int Close(Audio_DeviceOpenType type) override;
    // format: filled with the platform's default format (may be null).
    // Capture stays stopped after a device change until the next Open.
    int SetDevice(QixAEdeviceID* id, QixWaveFormat* format) override;
    // Flow 6 while process-based sharing is on, else flow 2.
    bool IsSameDevice(const QixAEdeviceID* id) override;
    void EnableDump(bool enable) override;
    void SetMetricsSink(IQixAudioMetricsDataSink* sink) override;
    void OnData(unsigned char* data, int bytes) override;

    int SetMetricsForStartCapture(int result, bool failed, int value, unsigned int firstFrameDelayMs,
                                  unsigned int sampleRate, short deviceStartValue) override;
    int SetMetricsForStartNDKStatus(short status) override;
    int SetMetricsForStopCapture(int result, bool failed, int value) override;
    int SetMetricsForOnData(unsigned int nowMs) override;

    // 0, TAV_E_OPEN_DEVICE_FAILED, or TAV_E_START_DEVICE_FAILED (no
    // platform, already running, or the platform did not start).
    int StartCapture();
    // cost: ms.
    int SetMetricsForOpenCost(unsigned int cost);

    bool ProcessBasedSharing() const { return m_bProcessBasedSharing; }
    bool SystemAudioPlatform() const { return m_bSystemAudio; }

private:
    int SendShareRecord(const tagQIXAEShareEngineMetrics& r);
    void DestroyPlatform();

    Varod* m_varod;
    bool m_bSystemAudio = false;
    bool m_bProcessBasedSharing = false;
    uint32_t m_uOpenStartTick = 0;
    uint32_t m_uCallId = 0xFFFFFFFFu;
    IQixAeAudioCapturePlatform* m_pPlatform = nullptr;  // owned
    IQixAudioMetricsDataSink* m_pShareMetricsSink = nullptr;
    // Data-path counters of the per-second record (I/O thread).
    uint32_t m_uCallbacks = 0;
    uint32_t m_uCountAtReport = 0;
};

}  // namespace ulmarin
