#pragma once
// The speaker device engine: owns a playback platform (made by the playback-
// platform factory, or supplied by the application), is its data sink and
// fills every output buffer from the playback receiver (or, with no receiver
// attached, from the ringtone provider). Start, stop, restart and device
// changes run on the control thread "a-pb-ctrl" in asynchronous mode
// (settings record's async value 2), else on the caller's thread.
//
// Rules:
//  1. Life cycle, open/close, device, sinks and pass-through calls: the
//     device manager's dispatcher thread, one at a time.
//  2. OnNeedData: the platform's output thread. It allocates nothing, waits
//     on no lock (the provider, processing and transport locks are only
//     tried), reads the receiver, format, volume and dump file through
//     atomics, and sends up to five metrics records a callback.
//  3. OnPlaybackData (push path): any thread; takes the media lock.
//  4. Receivers, providers and transports must outlive their attachment.
// Ownership: receivers, providers, transports, hooks and sinks stay the
// caller's; the local platform and the control thread are the engine's.
//
//   CQixAeAudioPlayback pb(varod);
//   pb.Init(); pb.SetMetricsSink(sink); pb.SetDevice(&dev, &fmt);
//   pb.AddPlaybackReceiver(channel); pb.Open(kAudioDeviceOpenPlain);
//   ...; pb.Close(kAudioDeviceOpenPlain); pb.UnInit();
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <list>
#include <vector>

#include "channel/IPlaybackProviderInterface.h"
#include "channel/IPlaybackReceiver.h"
#include "diagnostics/dump/UlmarinDataDumpManager.h"
#include "moru/MrTime.h"
#include "moru/TaskThread.h"
#include "channel/IQixAeAudioDataExternalTransport.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "playback/AudioPlaybackInterfaceBase.h"
#include "playback/IQixAeAudioPlayPlatform.h"
#include "foundation/SharedFields.h"
#include "playback/PlaybackEngineMetrics.h"

class CQixAeMediaBlock;
class IQixMediaProcess;

namespace ulmarin {

// The engine's steady clock: follows the utility library's mock clock when a
// test sets one, so the timing windows are deterministic.
inline std::chrono::steady_clock::time_point PlaybackSteadyNow() {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mr_steady_now_ns()));
}

class Varod;

class IQixAeAudioPlayStatus {
public:
    virtual ~IQixAeAudioPlayStatus() = default;
    virtual int GetPlaybackDelay(int& delay) = 0;
    virtual int GetPlaybackStatus(CAPTUREPLAYBACKSTATUS& status) = 0;
};

class IQixAeAudioDataExternalTransportMgr {
public:
    virtual ~IQixAeAudioDataExternalTransportMgr() = default;
    virtual int AddLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType type) = 0;
    virtual int RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType type) = 0;
};

class CQixAeAudioPlayback : public AudioPlaybackInterfaceBase,
                            public IPlaybackReceiver,
                            public IQixAeAudioPlaybackDataSink,
                            public IQixAeAudioPlayStatus,
                            public IQixAeAudioDataExternalTransportMgr {
public:
    static constexpr uint32_t kNoTick = 3600000;
    static constexpr int kScratchBytes = 38400;
    static constexpr uint32_t kPushFrameBytes = 960;

    explicit CQixAeAudioPlayback(Varod* varod);
    ~CQixAeAudioPlayback() override;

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

    // AudioPlaybackInterface
    int AddPlaybackReceiver(IPlaybackReceiver* receiver) override;
    int RemovePlaybackReceiver() override;
    int AddLocalProvider(IPlaybackProviderInterface* provider) override;
    int RemoveLocalProvider(IPlaybackProviderInterface* provider) override;
    void SetExternalPlayPlatform(IQixAeAudioPlayPlatform* platform) override;
    int GetPlaybackDelay(int& delay) override;
    int GetSystemCallbackSumDuration(float& ms) override;
    int AddLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType type) override;
    int RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType type) override;
    IQixAeAudioPlayPlatform* GetPlayPlatform() override { return m_pAudioPlaybackPlatformUsing.load(); }
    void SetPlaybackStreamMode(QIXAEPlaybackStreamMode mode) override;
    QIXAEPlaybackStreamMode GetPlaybackStreamMode() override;

    // IPlaybackReceiver
    int OnPlaybackData(CQixAeMediaBlock* block) override;
    int OnPlaybackData(short* out, int samples, unsigned rate) override;
    int OnPlaybackData(short* out, int samples, unsigned rate, unsigned short channels,
                       short* outChannels) override;
    int ReceiverSlot3() override { return 0; }
    int SetRingtoneDataProvider(IPlaybackProviderInterface* provider) override;

    // IQixAeAudioPlaybackDataSink
    int OnNeedData(unsigned char* data, int bytes, bool flag) override;
    // IQixAeAudioPlayStatus
    int GetPlaybackStatus(CAPTUREPLAYBACKSTATUS& status) override;

    virtual int StartRender();
    virtual int StopRender();
    int SetExternalMediaProcess(int type, bool enable, IQixMediaProcess* process);

    int AdjustDataByDigitalVolume(short* samples, int count);
    int AdjustDataByDigitalVolume(CQixAeMediaBlock* block);
    int BroadcastLocalData(unsigned char* data, int bytes, bool planar);
    int UpdateVarod();
    bool IsStarted() const { return m_bStarted.load(); }

protected:
    // Jobs (run on "a-pb-ctrl" in asynchronous mode).
    int _startRender();
    int _stopRender();
    int _restart(bool recreate);
    int _setDevice();
    int _setExternalPlayPlatform(IQixAeAudioPlayPlatform* platform);

    // Metrics (timing windows, reports).
    void UpdateAsyncPlaybackStatus(int status);
    void SetMetricsForStartRender(int result, bool failed, int status, unsigned int ms, unsigned int rate,
                                  short startValue);
    void SetMetricsForStopRender(int result, bool failed, int status);
    void SetMetricsForSystemCallbackJitter(unsigned int maxJitter, unsigned int perMinute);
    void SetMetricsForProcessingDataTime(unsigned int maxCost, unsigned int perMinute);
    void SetMetricsForProcessingOverRun(float durationMs, float costMs);
    void SetMetricsForplaybackOnNeedDataHistogramBitmask(std::chrono::steady_clock::time_point t, float durationMs);
    void SetMetricsForPlaybackBufferUnderrun();
    void SetMetricsForPlaybackBufferInfo();
    void ResetMetricsForSystemCallbackOrProcessing();
    void CaculateMetricsForSystemCallbackOrProcessing(bool processing);
    void ReportDelivery();
    void ResetStartCounters();

private:
    bool Async() const { return m_uAsyncMode == 2; }
    int RunJob(int (CQixAeAudioPlayback::*job)(), bool post);
    int PostOrSend(ICmEvent* ev, bool post);
    void SendMetrics(tagQIXAEPlaybackEngineMetrics& r);
    void DropQueue(bool zeroDelay);
    void ResetFormat();
    int PullReceiver(IPlaybackReceiver* receiver, unsigned char* data, int frames, const QixWaveFormat& fmt);
    int PullProvider(unsigned char* data, int bytes, const QixWaveFormat& fmt);
    void DumpRender(const unsigned char* data, int frames, int result, const QixWaveFormat& fmt);
    void FillDumpHeader();
    // A copy of the device record, taken under m_deviceLock.
    QixAEdeviceID DeviceSnapshot() const;
    void OnFirstFrame(const QixWaveFormat& fmt, std::chrono::steady_clock::time_point callStart);

    std::atomic<IQixAeAudioPlayPlatform*> m_pAudioPlaybackPlatformUsing{nullptr};
    IQixAeAudioPlayPlatform* m_pLocalAudioPlaybackPlatform = nullptr;
    bool m_bExternalPlatform = false;
    // The device record is set on the caller's thread and used by the posted device job
    // on "a-pb-ctrl": every access copies it under m_deviceLock (control threads only).
    mutable std::mutex m_deviceLock;
    QixAEdeviceID m_deviceId;
    QixAeSharedRecord<QixWaveFormat> m_format;
    bool m_bDeviceSet = false;
    bool m_bFormatKnown = false;
    std::atomic<bool> m_bStarted{false};
    bool m_bPlainOpen = false;
    Varod* m_pVarod = nullptr;
    uint32_t m_uCallId = 0xFFFFFFFFu;
    std::atomic<uint32_t> m_uAsyncMode{0};  // re-read by each restart on the control thread
    std::atomic<uint32_t> m_uStartTick{kNoTick};
    ACmThread* m_pDispatcher = nullptr;
    std::atomic<IPlaybackReceiver*> m_pReceiver{nullptr};
    std::atomic<IPlaybackProviderInterface*> m_pProvider{nullptr};
    std::atomic<IQixAudioMetricsDataSink*> m_pMetricsSink{nullptr};
    IQixMediaProcess* m_pMediaProcess = nullptr;

    // Data path.
    std::atomic<uint32_t> m_nDigitalVolume{65535};
    CMrMutexThreadRecursive m_mediaLock;
    CMrMutexThreadRecursive m_transportLock;
    CMrMutexThreadRecursive m_providerLock;
    std::list<CQixAeMediaBlock*> m_mediaQueue;
    int32_t m_lDelay = 0;
    std::vector<IQixAeAudioDataExternalTransport*> m_transports;
    std::atomic<uint32_t> m_transportCount{0};
    std::vector<unsigned char> m_interleave;  // local broadcast scratch, kScratchBytes x 2
    unsigned char m_scratch[kScratchBytes];
    std::atomic<CUlmarinDataDumpFile*> m_pDumpfile{nullptr};
    std::atomic<CUlmarinDataDumpFile*> m_pDumpClosePending{nullptr};  // closed once no callback runs
    void ClosePendingDump();
    bool m_bDumpEnabled = false;
    tagHeader4DumpfileName m_dumpHeader;

    // Metrics.
    float m_fCurrentSystemCallbackDataDurationMs = 0;
    std::atomic<uint32_t> m_uCallbackCount{0};  // read by the push path's report too
    uint32_t m_uCountBefore = 0;
    std::chrono::steady_clock::time_point m_lastCallback, m_callbackWindowStart, m_processWindowStart, m_callbackStart;
    uint32_t m_uMax10MsFrameCallbackJitterMs = 0;
    float m_fCallbackWindowSum = 0;
    uint32_t m_uJitterOverCount = 0;
    uint32_t m_uMax10MsFrameProcessCostTimeMs = 0;
    uint32_t m_uSum1MinProcessCostTimeMs = 0;
    uint32_t m_uUpdateCallbackMetricsTimeThreshold = 5000;
    uint32_t m_uUpdateProcessMetricsTimeThreshold = 5000;
    uint32_t m_uUpdateLogTimeThreshold = 10000;
    std::atomic<float> m_fTotalCallbackDuration{0};
    std::atomic<uint32_t> m_uFirstFrameTick{kNoTick};
    std::atomic<uint32_t> m_uReceiverCallbacks{0};  // counted on the I/O thread, reset by the stop
    std::atomic<uint32_t> m_uLastReportMs{0};
    std::atomic<uint64_t> m_ullTotalFrames{0};
    std::atomic<uint32_t> m_u10msFrames{0};
    std::atomic<uint32_t> m_u10msFramesAtReport{0};
};

}  // namespace ulmarin
