#pragma once
// The device engine of one microphone (device flow 0). It owns a capture
// platform from the capture-platform factory (or uses one the application
// supplies), is that platform's data sink, and hands the captured audio to
// its capture receivers in mono chunks of the capture interval (10 ms): the
// taps see each raw callback first (local transports, the raw-capture
// broadcaster, external processing), then the data is reduced to mono in
// place, scaled by the digital volume and cut into chunks. Start, stop,
// device change and restart run on the control thread "a-cap-ctrl" in
// asynchronous mode (the settings record's async value 2), else inline.
//
// Threads:
//  1. Public operations: the device manager's dispatcher ("a-engine") or any
//     one control thread at a time. Restart always runs on "a-cap-ctrl"
//     (posted in asynchronous mode, sent and waited for otherwise).
//  2. OnData/OnCaptureRestarted: the platform's audio I/O thread. Steady
//     state allocates nothing and takes no mutex: the receiver, transport and
//     hook lists are guarded by spin locks their writers hold only for a
//     pointer swap; receivers run under the receiver lock. Bounded
//     exceptions (see README): open dumps, raw-data listeners, planar local
//     transports on first use.
//  3. Status records go to the metrics sink from the thread that starts or
//     stops; callback records from the I/O thread.
//
// Ownership: owns its local platform, control thread and broadcaster; the
// settings record, sinks, receivers, transports, hooks and an external
// platform stay the caller's and must outlive their registration.
//
//   ulmarin::CQixAeAudioCapture cap(&varod);
//   cap.Init(); cap.InitParam(); cap.SetMetricsSink(m); cap.SetErrorMessageSink(e);
//   cap.SetDevice(&id, &fmt); cap.AddCaptureReceiver(rec); cap.Open(ulmarin::kAudioDeviceOpenEngine);
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/ArrayBase.h"
#include "capture/CaptureMetricsRecords.h"
#include "capture/CaptureSpinLock.h"
#include "capture/IQixAeAudioCapturePlatform.h"
#include "capture/IQixAeAudioCaptureStatus.h"
#include "capture/IQixAeAudioDataSink.h"
#include "device/AudioCaptureInterface.h"
#include "diagnostics/dump/QIXAeWavReader.h"
#include "foundation/AudioSettingsTypes.h"
#include "foundation/SharedFields.h"
#include "diagnostics/dump/UlmarinDataDumpManager.h"

class ACmThread;
class CQixAeMediaBlock;
class CUlmarinDataDumpFile;

namespace ulmarin {

class Broadcaster;
class Varod;

class CQixAeAudioCapture : public AudioCaptureInterface,
                           public IQixAeAudioDataSink,
                           public IQixAeAudioCaptureStatus,
                           public IUnifiedTimer {
public:
    CQixAeAudioCapture();
    explicit CQixAeAudioCapture(Varod* varod);
    ~CQixAeAudioCapture() override;
    CQixAeAudioCapture(const CQixAeAudioCapture&) = delete;
    CQixAeAudioCapture& operator=(const CQixAeAudioCapture&) = delete;

    // AudioDeviceInterface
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
    // level: 0..65535 for a gain of 0..1.0; all ones = unset.
    int SetDigitalVolume(unsigned int level) override;
    int GetDigitalVolume(unsigned int& level) override;
    int GetWaveFormat(QixWaveFormat& format) override;
    int Restart(bool recreatePlatform) override;
    int SetExclusiveMode(bool exclusive) override;
    int GetExclusiveMode(bool& exclusive) override;
    void EnableDump(bool enable) override;
    int DisposeIOSAudioUnit() override;
    int ForceStartOrStopIOSAudioUnit(bool start) override;
    int SpecialInit4Platform() override;

    // AudioCaptureInterface
    int AddCaptureReceiver(ICaptureReceiver* receiver) override;
    int RemoveCaptureReceiver(ICaptureReceiver* receiver) override;
    int AddLocalDataTransport(IQixAeAudioDataExternalTransport* transport) override;
    int RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* transport) override;
    int AddExternalDataTransport(IQixAeAudioDataExternalTransport* transport) override;
    int RemoveExternalDataTransport(IQixAeAudioDataExternalTransport* transport) override;
    int AddExternalDataProcessing(IQixAeMediaExternalProcessing* hook) override;
    int RemoveExternalDataProcessing(IQixAeMediaExternalProcessing* hook) override;
    int SendDeviceNotification(AudioDeviceNotification kind, int a, int b) override;
    int SetPlaybackDeviceForBuildInAEC(const QixAEdeviceID* playback) override;
    void SetExternalCapturePlatform(IQixAeAudioCapturePlatform* platform) override;
    int GetCaptureCount(int& count) override;
    void SetAECStatus(int status) override;
    int GetAECStatus() override;
    void SetNSStatus(int status) override;
    int GetNSStatus() override;
    void SetAGCStatus(int status) override;
    int GetAGCStatus() override;
    void SetCaptureSourceMode(QIXAECaptureSourceMode mode) override;
    QIXAECaptureSourceMode GetCaptureSourceMode() override;
    // scale: an extra linear gain factor (1.0 = none).
    int SetDigitalVolume(float scale) override;
    int GetDigitalVolume(float& scale) override;
    int GetCaptureDelay(int& delay) override;

    // IQixAeAudioDataSink (I/O thread)
    void OnData(unsigned char* data, int bytes) override;
    void OnCaptureRestarted() override;
    // IQixAeAudioCaptureStatus, IUnifiedTimer
    int GetCaptureStatus(CAPTUREPLAYBACKSTATUS& status) override;
    void OnUnifiedTimer() override;
    void SetTimerInterval(unsigned int ms) override;

    // Metrics senders (a sharing engine replaces some).
    virtual int SetMetricsForStartCapture(int result, bool failed, int value, unsigned int firstFrameDelayMs,
                                          unsigned int sampleRate, short deviceStartValue);
    virtual int SetMetricsForStartNDKStatus(short status);
    virtual int SetMetricsForStopCapture(int result, bool failed, int value);
    virtual int SetMetricsForOnData(unsigned int nowMs);
    virtual int SendCaptureErrorNotification(const QixAEdeviceID* device, int errorKind, long code, long detail,
                                             int extra);

    int StartCapture();
    int StopCapture();
    bool CanCloseCapture();
    int InitParamMacOS(AudioAECAlgorithmType aec, tagNSType ns, const tagDagcTypeSettings* dagc);
    int UpdateVarod();
    int GetDataFromFeedSource(CQixAeMediaBlock* block);
    int AdjustDataByDigitalVolume(CQixAeMediaBlock* block);
    int AdjustDataByDigitalVolume(short* samples, int count);
    int SetMetricsForSystemCallbackJitter(unsigned int maxJitter, unsigned int perMinute);
    int SetMetricsForProcessingDataTime(unsigned int maxCost, unsigned int perMinute);
    int UpdateAsyncCaptureStatus(int status);

    // Test view.
    IQixAeAudioCapturePlatform* PlatformInUse() const { return m_pAudioCapPlatformUsing; }
    bool IsStarted() const { return m_bStarted.load(); }
    bool HasFeedSource() const { return m_bHasFeedSource; }
    uint32_t TimerInterval() const { return m_uTimerInterval.load(); }

protected:
    int _startCapture();
    int _stopCapture();
    void ResetStopCounters();
    int _restart(bool recreatePlatform);
    int _setDevice();
    // takeDefaultFormat: a new platform's default format becomes the format
    // in use (a failure is traced and keeps the previous one).
    void _setExternalCapturePlatform(IQixAeAudioCapturePlatform* platform, bool takeDefaultFormat = false);
    int RunJob(std::function<int()> job, bool post);
    bool AsyncMode() const { return m_uAsyncMode == 2; }

    uint32_t m_uChannelHandlingMode = 1;

private:
    using ReceiverList = std::vector<ICaptureReceiver*>;
    using TransportList = std::vector<IQixAeAudioDataExternalTransport*>;
    using HookList = std::vector<IQixAeMediaExternalProcessing*>;

    void InitDefaults();
    long PlatformTypeFor() const;
    void DetachPlatform(IQixAeAudioCapturePlatform* p, bool metrics);
    void AttachPlatform(IQixAeAudioCapturePlatform* p);
    void ResetFormatUnknown();
    void LoadFeedSource();
    void FillDumpHeader();
    // The data path works on one copy of the format per callback (fmt).
    void SendData(unsigned char* data, int bytes, const QixWaveFormat& fmt);
    int BroadcastLocalData(unsigned char* data, int bytes, const QixWaveFormat& fmt);
    int BroadcastRawData(unsigned char* data, int bytes);
    int SendDataToExternalProcessing(unsigned char* data, int bytes, const QixWaveFormat& fmt);
    void ReduceToMono(unsigned char* data, int& bytes, uint32_t& byteRate, uint16_t channels);
    void DumpCallback(unsigned char* data, int bytes, const QixWaveFormat& fmt);
    int ScaleByDigitalVolume(short* samples, int count, bool isFloat);
    void OnFirstFrame(uint32_t sampleRate);
    void SendCallbackRecord(uint8_t firstByte);
    void PerSecondRecord();
    void ResetMetricsForSystemCallbackOrProcessing();
    void CaculateMetricsForSystemCallbackOrProcessing(bool processing);
    void CallbackTimingStep();
    void ProcessingTimingStep();
    void SendRecord(const tagQIXAECaptureEngineMetrics& r);
    template <class L, class T>
    void SwapIn(CaptureSpinLock& lock, L& list, T* item, bool add, bool unique);

    // Platforms and state (control side).
    IQixAeAudioCapturePlatform* m_pAudioCapPlatformUsing = nullptr;
    IQixAeAudioCapturePlatform* m_pLocalAudioCapPlatform = nullptr;
    bool m_bExternalPlatform = false;
    // The device record and the wished format are set on the caller's thread and
    // used by the posted device job on "a-cap-ctrl": both sides copy them under
    // m_deviceLock (a control-thread lock). The format in use is a sequence-counted
    // record: control jobs store it (the device job only after stopping capture),
    // the I/O thread loads one copy per callback without a lock.
    mutable std::mutex m_deviceLock;
    QixAEdeviceID m_deviceId;
    QixWaveFormat m_wantedFormat{};
    QixAeSharedRecord<QixWaveFormat> m_format;
    QixWaveFormat m_broadcastFormat{};  // the raw-data broadcaster reads it while started
    bool m_bDeviceSet = false;
    bool m_bFormatKnown = false;
    std::atomic<bool> m_bStarted{false};
    bool voip_is_started_ = false;
    Varod* audio_varod_ = nullptr;
    uint32_t m_uCallId = 0xFFFFFFFFu;
    std::atomic<int32_t> m_uAsyncMode{0};  // re-read by each restart on the control thread
    ACmThread* m_pDispatcher = nullptr;
    Broadcaster* raw_data_broadcaster_ = nullptr;
    IQixAudioMetricsDataSink* m_pMetricsSink = nullptr;
    // Set by control threads while the capture thread switches platforms.
    std::atomic<AudioErrorMessageInterface*> m_pErrorMessageSink{nullptr};

    // Lists (swapped whole under their spin locks).
    ReceiverList m_receivers;
    CaptureSpinLock m_receiverLock;
    TransportList m_localTransports;
    CaptureSpinLock m_transportLock;
    HookList m_hooks;
    CaptureSpinLock m_processingLock;
    bool m_bRestartFlag = false;  // under the receiver lock
    std::mutex m_listWriters;     // serialises list writers (control threads only)

    // Data path.
    std::atomic<uint32_t> m_uTimerInterval{20};
    ArrayBase m_downMix;
    bool m_bLeftChannelOnly = false;
    std::atomic<uint32_t> m_uDigitalVolumeLevel{0xFFFFFFFFu};
    std::atomic<float> m_fDigitalVolumeScale{1.0f};
    uint64_t length_from_start_ = 0;
    std::atomic<uint32_t> m_iCapture_Count{0};
    std::atomic<uint32_t> m_uCallbackCount{0};  // zeroed by the start while callbacks may run
    uint32_t m_uZeroDataCount = 0;
    uint32_t m_uCallbacksSinceStart = 0;
    void* m_pInterleaveBuffer = nullptr;
    int m_nInterleaveBufferSize = 0;
    CQIXAeWavReader m_feedReader;
    bool m_bHasFeedSource = false;
    CUlmarinDataDumpFile* m_pDumpfile = nullptr;
    CaptureSpinLock m_dumpLock;  // the I/O thread writes while holding it
    tagHeader4DumpfileName m_dumpHeader;
    bool m_bDumpEnabled = false;

    // Metrics (Part of the data path's thread, see the header rules).
    uint32_t m_uStartTick = kCaptureNoTimeMs;
    uint32_t m_uFirstFrameTick = kCaptureNoTimeMs;
    uint32_t m_uFirstFrameTime = 0;
    uint32_t m_uLastReportTime = 0;
    uint32_t m_uCountAtLastReport = 0;
    uint32_t m_uUpdateCallbackMetricsTimeThreshold = 5000;
    uint32_t m_uUpdateProcessMetricsTimeThreshold = 5000;
    uint32_t m_uUpdateLogTimeThreshold = 10000;
    uint32_t m_uCallbackIndex = 0;
    uint64_t m_lastCallbackNs = 0;
    uint64_t m_callbackWindowStartNs = 0;
    float m_fCurrentSystemCallbackDataDurationMs = 0;
    uint32_t m_uMax10MsFrameCallbackJitterMs = 0;
    float m_fCallbackDataSumMs = 0;
    uint64_t m_processWindowStartNs = 0;
    uint64_t m_processStartNs = 0;
    uint32_t m_uMax10MsFrameProcessCostTimeMs = 0;
    uint32_t m_uSum1MinProcessCostTimeMs = 0;
    uint32_t m_uBigJitterCount = 0;
};

}  // namespace ulmarin
