#pragma once
// The engine of one call. One object is at the same time the per-engine
// settings record (ulmarin::Varod), the device manager and the channel
// manager (its bases), and it hands itself as Varod* to every channel, chain,
// device engine and platform object it builds. It implements the engine
// interface and every sink through which its parts report back.
//
// Rules:
//  1. Construction builds no thread, device or channel; Init creates the
//     dispatcher threads "a-engine" and "a-engine-onidle" and runs start-up
//     on "a-engine"; Terminate runs tear-down there and joins both threads.
//     Init after Terminate starts the engine again on the same object.
//  2. Work that starts, stops or reconfigures the engine runs on "a-engine"
//     through Invoke (EngineDispatch.cpp); caller notifications run on
//     "a-engine-onidle" and are refused once the engine has terminated.
//  3. Locks (all recursive): dispatcher lock (thread creation), playback-table
//     lock (the 20 receive channels), sink lock (sink list, last error, QoS
//     sink), device-id lock (selected device ids). No sink of the application
//     is called while the playback-table lock is held.
//  4. Destroy only from a thread that is neither "a-engine" nor
//     "a-engine-onidle" nor a device thread of this engine.
//
// Ownership: the engine owns its channels, codec channels, bus, dumper,
// metrics store, quality monitor and dispatcher threads; it borrows the
// application's sinks (one reference each), transports, platforms and volume
// controls.
//
//   CQixAudioEngineImpl* engine = new CQixAudioEngineImpl(48000, false, callId);
//   engine->Init();
//   ...
//   engine->Terminate();
//   delete engine;
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "channel/AudioChannelManagerImpl.h"
#include "channel/IInfoCollector.h"
#include "device/AudioDeviceManager.h"
#include "diagnostics/metrics/MetricsRecordQueue.h"
#include "diagnostics/qoe/QoEM_Types.h"
#include "foundation/IQixAeEventSink.h"
#include "engine/IQixAudioEngine.h"
#include "engine/QixAudioEngineTypes.h"
#include "foundation/Varod.h"
#include "jitterbuffer/AudioConcealmentInfo.h"
#include "moru/MrEvent.h"
#include "moru/MrMutex.h"
#include "moru/MrTimer.h"
#include "qixaecodec/QixAECodec.h"
#include "stovara/TavConfigHelper.h"
#include "stovara/TavTypes.h"

class ACmThread;
class CAudioMetrics;
class CQixAePlaybackChannel;
class CQixAeRecordChannel;
class ICmEvent;

namespace QoEM {
class IQoE_Measure;
}

struct tagQIXAEAudioDataMetics;

namespace ulmarin {
class AudioChannelInterface;
class AudioDataDumper;
class AudioBusNotifier;
struct AudioBusService;
class AudioSystemVolumeAutoAdjust;
class AudioRealtimeStatusParsing;
}  // namespace ulmarin

class CQixAudioEngineImpl : public ulmarin::Varod,
                            public IQixAudioEngine,
                            public ulmarin::IInfoCollector,
                            public CMrTimerWrapperIDSink,
                            public ulmarin::AudioDeviceManager,
                            public ulmarin::AudioChannelManagerImpl,
                            public QoEM::QoEM_TraceSink,
                            public IQixAeEventSink,
                            public tav::TAVIdentity {
public:
    static constexpr int kPlaybackChannelCount = 20;
    static constexpr int kRecordChannelId = 20;

    // sampleRate: Hz, exactly 48000 gives a 48000 Hz engine, else 16000.
    // flag: handed to the device enumerator at start-up. callId: the call.
    CQixAudioEngineImpl(int sampleRate, bool flag, unsigned int callId);
    ~CQixAudioEngineImpl() override;
    CQixAudioEngineImpl(const CQixAudioEngineImpl&) = delete;
    CQixAudioEngineImpl& operator=(const CQixAudioEngineImpl&) = delete;

    // The engine's call id, in place of the identity base's plain field:
    // SetCallID may run while the dispatcher and audio threads trace with it.
    std::atomic<uint32_t> m_uCallID{0};

    using ulmarin::AudioDeviceManager::Init;

    // ===== IQixAudioEngine (slot order; engine facade's slots) =============

    // ---- Life cycle, sinks and tracing
    int GetDeviceEnumeratorInst(IQIXDeviceEnumerator*&) override;
    unsigned int AddAudioEngineSink(IQixAudioEngineSink*) override;
    unsigned int RemoveAudioEngineSink(IQixAudioEngineSink*) override;
    int Init() override;
    int Terminate() override;
    int SetTraceFileName(const char*, bool) override;
    int SetTraceFilter(QixAeTraceLevel) override;

    // ---- Devices

    // ---- Channels and the send road
    int MaxNumOfRecordChannels() override;
    int CreateRecordChannel(unsigned int) override;
    int DeleteRecordChannel(int) override;
    int PauseRecordChannel(int) override;
    int UnPauseRecordChannel(int) override;
    int UpdateRecordChannelSSRC(int, unsigned int) override;
    int SetSendTransport(int, IQixAeTransport*) override;
    int AddSendTransport(int, IQixAeTransport*) override;
    int RemoveSendTransport(int, IQixAeTransport*) override;
    int StartSend(int) override;
    int StopSend(int) override;
    int ReceivedRTPPacket(int, QIX_RtpMediaData*, bool, QIXAENetworkStat*) override;

    // ---- Processing switches
    int SetVADStatus(int, bool, int) override;
    int GetVADStatus(int, bool&, int&) override;
    int EnableOpusVBR(int, bool) override;
    int SetDREDEncStatusByPerf(int, bool) override;
    int SetDREDDecStatusByPerf(bool) override;
    int SetNSStatus(bool, QIX_NSLevel) override;
    int GetNSStatus(bool&, QIX_NSLevel&) override;
    int SetBNRStatus(bool) override;
    int GetBNRStatus(bool&) override;
    int SetBNRProfileModeStatus(int) override;
    int GetBNRProfileModeStatus(int&) override;
    int UpdateAudioDPC(tav::NEW_DPC_AUDIO_MODULE, bool) override;
    int GetFrameSNR(int, double&) override;
    int SetMeasureSNRStatus(bool) override;
    int GetMeasureSNRStatus(bool&) override;
    int SetRxCallBNRStatus(bool) override;
    int GetRxCallBNRStatus(bool&) override;
    int SetRxCapabilityBNRStatus(bool) override;
    int GetRxCapabilityBNRStatus(bool&) override;
    int SetRxCapabilityBWEStatus(bool) override;
    int GetRxCapabilityBWEStatus(bool&) override;
    int SetRxSpeechEnhancementsStatus(bool) override;
    int GetRxSpeechEnhancementsStatus(bool&) override;
    int GetAvgSNRVal(double&) override;
    int SetBNRTalkerModeStatus(int) override;
    int GetBNRTalkerModeStatus(int&) override;
    int SetBnrAgcStatus(bool) override;
    int GetBnrAgcStatus(bool&) override;
    int SetZVdev(bool) override;
    int SetCaptureRawDataStatus(bool) override;
    int GetCaptureRawDataStatus(bool&) override;
    int SetMultiChannelPreprocessStatus(bool) override;
    int GetMultiChannelPreprocessStatus(bool&) override;
    int SetStereoTSMStatus(bool) override;
    int GetStereoTSMStatus(bool&) override;
    int SetMicAGCStatus(bool, QIX_AGCMode, QIXAE_DAGCType) override;
    int GetMicAGCStatus(bool&, QIX_AGCMode, QIXAE_DAGCType) override;
    int SetSpeakerAGCStatus(bool, QIXAE_DAGCType) override;
    int GetSpeakerAGCStatus(bool&, QIXAE_DAGCType) override;
    int SetECStatus(bool, QIX_ECmode) override;
    int GetECStatus(bool&, QIX_ECmode&) override;
    int SetMuteDetectionStatus(bool) override;
    int GetMuteDetectionStatus(bool&) override;
    int SetMusicModeStatus(bool) override;
    int GetMusicModeStatus(bool&) override;
    int SetDesktopST20Status(bool) override;
    int GetDesktopST20Status(bool&) override;
    int SetJointNLPStatus(bool) override;
    int GetJointNLPStatus(bool&) override;
    int SetVornAECStatus(bool) override;
    int GetVornAECStatus(bool&) override;
    int SetHRTFStatus(bool) override;
    int GetHRTFStatus(bool&) override;
    int SetMusicModeConfig(int, bool) override;
    int SetFullbandVoipStatus(int, bool) override;
    int EnableFixedAudioProcessingArch(bool) override;
    bool GetFixedAudioProcessingArchFlag() override;
    int EnableReserveDelayForRTX(int) override;
    int EnableWatermark(bool, const char*, unsigned int, const char*, unsigned int) override;
    int IsWatermarkEnabled(bool&) override;
    int EnablePlaybackCNG(bool) override;
    int GetPlaybackCNG(bool&) override;
    int SetAdaptiveAudioBandwidthConfig(const AdaptiveAudioBWConfig&) override;
    int GetAdaptiveAudioBandwidthConfig(AdaptiveAudioBWConfig&) override;
    int SetContentAudioSubscribeStereo(bool) override;
    int GetContentAudioSubscribeStereo(bool&) override;
    int SetStereoContentAudioStatus(bool) override;
    int GetStereoContentAudioStatus(bool&) override;

    // ---- Identities, version, statistics and receive-side queries
    int setIdentityForRecord(int, unsigned long long) override;
    int setIdentityForPlayback(int, unsigned long long) override;
    int GetVersion(char*, unsigned int&) override;
    int GetLastError() override;
    int EnableDumpJitterInfo(int, bool, char*, int) override;
    int GetRxSpeechEnhancementsStats(int, bool&, bool&, unsigned int&, unsigned int&, unsigned int&, unsigned int&) override;
    int GetAllChannelsReceivedPacketsStatistics(unsigned int&, unsigned int&, unsigned int&) override;
    int GetCurrentPlaybackDelay(int, unsigned int&) override;
    int SetAvSyncAction(int, signed char, signed char, int) override;
    int GetCurrentCaptureDelay(int, unsigned int&) override;
    int GetPlayChannelJitter(int, QIXAEJitterInfo&) override;
    int GetPlayChannelE2EDelay(int, unsigned int&, unsigned int&, unsigned int&, unsigned int&) override;
    int updatePlayChannelDecodeInfoToStovara(int) override;
    int GetPlayChannelEMOS(int, QIXAEEmos&) override;
    int GetPlaybackEstimateDelay(int, unsigned int&) override;
    int GetRTXStartingSeq(int, unsigned int, int&, unsigned int&) override;

    // ---- Codecs, levels and QoS
    int GetNumberOfCodecs() override;
    int GetCodec(int, tagQixAECodecInst&) override;
    int SetSendCodec(int, const tagQixAECodecInst&, bool) override;
    int GetSendCodec(int, tagQixAECodecInst&) override;
    int GetEnCoderStatisticInfo(int, tagQixAECodecStatistics&) override;
    int GetDeCoderStatisticInfo(int, tagQixAECodecStatistics&) override;
    int GetInputSpeechLevel(unsigned int&) override;
    int GetOutputSpeechLevel(unsigned int&) override;
    int GetInputSpeechLevelinDB(float&) override;
    // The sharing side's level: the second share channel's, else the first's;
    // -100 dB without either. Any thread; reads one published value.
    int GetInputSpeechLevelinDB4Share(float& dB);
    int GetOutputSpeechLevelinDB(float&, int) override;
    RX getRXParams(int) override;
    AudioCumulativeConcealmentInfo GetAudioConcealmentStat(int) override;
    bool getVoiceQualityIndicators(VoiceQualityIndicator&) override;
    int GetAECAerlLevel(float&) override;
    int GetInputSpeechNoiseLevelInDB(float&) override;
    int SetEncryptor(int, IQixAe_Encryptor*) override;
    int SetBitrateStatus(unsigned int) override;
    int SetQosOption(QIXAE_QosType, void*, int) override;
    int GetQosOption(QIXAE_QosType, void*&, int) override;
    int SetQosSink(IQixAeQosSink*) override;

    // ---- Engine control
    int SetExternalMediaProcessing(QIXAE_ProcessingTypes, int, bool, IQixMediaProcess*) override;
    int EnableRedCoding(int, bool) override;
    int SetWriteDebugInfo(bool) override;
    int ClearPlaybackBufferData() override;
    int SetPlaybackSampleRate(QIXAE_SAMPLE_RATE) override;
    int SetCaptureSampleRate(QIXAE_SAMPLE_RATE) override;

    // ---- Status, dumps, taps and external processing
    int GetAudioStatus(void*, int, AudioStatusName) override;
    int SetDumpdataEnable(AudioDataModuleType, int) override;
    int AddAudioLocalDataTransport(IQixAeAudioDataExternalTransport*, AudioLocalDataTransportType) override;
    int RemoveAudioLocalDataTransport(IQixAeAudioDataExternalTransport*, AudioLocalDataTransportType) override;
    int AddMediaExternalProcessing(IQixAeMediaExternalProcessing*, MediaExternalProcessingLocation) override;
    int RemoveMediaExternalProcessing(IQixAeMediaExternalProcessing*, MediaExternalProcessingLocation) override;
    int SetLocalAudioCsi(unsigned int) override;

    // ---- QoE, mute and volume
    int SetQoemEnable(bool) override;
    int GetQoemEnable(bool&) override;
    int AttachVolumeControllor(IQIXVolumeControl*) override;
    int SetPlayChannelBufferTime(int, int, int) override;
    int GetPlayChannelBufferTime(int, int&, int&) override;
    int SetPlayChannelAngle(int, unsigned int) override;
    int GetPlayChannelAngle(int&, unsigned int) override;

    // ---- FEC and mobile audio units
    int SetFECStatus(int, bool) override;
    int GetFECStatus(int, bool&) override;
    int DisposeIOSAudioUnit4Playback() override;
    int DisposeIOSAudioUnit4Capture() override;
    int SpecialInit4Playback() override;
    int SpecialInit4Capture() override;
    int ForceStartOrStopIOSAudioUnit4Capture(bool) override;
    int ForceStartOrStopIOSAudioUnit4Playback(bool) override;

    // ---- CSI
    int SetCsi4Playback(unsigned int*, unsigned int, bool) override;
    int ResetCsiStatus4Playback() override;
    int SetCsi4Stream(unsigned int*, unsigned int, bool, unsigned int) override;
    int ResetCsiStatus4Stream() override;

    // ---- Modes, call status and per-channel queries
    int SetOPUSInternalSamplerate(int, unsigned int) override;
    int GetSoundEffectState4Device(const QixAEdeviceID&, bool&, long) override;
    int SetAudioCallStatus(AQE_Status) override;
    int GetAudioCallStatus(AQE_Status&) override;
    int SetPlaybackStreamMode(QIXAEPlaybackStreamMode) override;
    int GetPlaybackStreamMode(QIXAEPlaybackStreamMode&) override;
    int SetCaptureAudioResource(QIXAECaptureSourceMode) override;
    int GetCaptureAudioResource(QIXAECaptureSourceMode&) override;
    int GetPlaybackChannelEnegy(int, unsigned int&) override;
    int ReservedSlot206() override;
    int GetActiveSpeakerStatus(bool&) override;
    int ResetActiveSpeakerStatus() override;
    int GetConcealmentInfo(audio_jitter_buffer::AudioConcealmentInfo&, bool) override;
    int ResetReceiveMetricsInfo() override;
    int GetReceiveInfoBetweenPreviousQueryAndNow(int, _AudioReceiveMetrics&) override;

    // ---- Sample rate, modes, external stream and call id
    unsigned int GetInternalSampleRate() override;
    int GetAudioMode(tagAudioMode&) override;
    int SetAudioMode(tagAudioMode) override;
    int SetCallID(unsigned int) override;
    unsigned int GetCallID() override;
    int SetLessEchoMode(bool) override;
    int GetLessEchoMode(bool&) override;
    int SetDelayEstEx(bool) override;
    int GetDelayEstEx(bool&) override;

    // ---- Statistics, methods and switches
    int GetProcessingStatistics(tav::TavAudioProcessingStatisticsType, void*, unsigned int) override;
    int SetAudioCaptureMethod(int) override;
    int GetAudioCaptureMethod(int&) override;
    int SetAudioPlaybackMethod(int) override;
    int GetAudioPlaybackMethod(int&) override;
    int EnableIntelSSTDriverSupport(bool) override;
    int IsIntelSSTDriverSupport(bool&) override;
    int SetBypassPlaybackNR(bool) override;
    int GetBypassPlaybackNR(bool&) override;
    int SetAudioStaticPerfLevel(int) override;
    int GetAudioStaticPerfLevel() override;
    int SetAudioSPCStatus(int) override;
    int GetAudioSPCStatus() override;
    int SetBypassWindowsAPO(BypassWindowsAPOMode, unsigned int) override;
    int GetBypassWindowsAPO(BypassWindowsAPOMode&, unsigned int&) override;
    int EnableBypassWindowsAPOAllowList(bool) override;
    int IsBypassWindowsAPOAllowListEnabled(bool&) override;

    // ---- Asynchronous mode, sharing, options and configuration
    bool IsAsyncAudioEngine() override;
    int SetSCKAudioSharingOnMacEnable(bool) override;
    bool IsSCKAudioSharingOnMacEnable() override;
    int EnableAutoAudioDucking(const bool&) override;
    int SetOption(tav::TavAudioOption, const void*, unsigned int) override;
    int GetOption(tav::TavAudioOption, void*, unsigned int) override;
    int SetPlaybackChannelCodecTypeInst(int, tagQixAECodecInst) override;
    int ReservedSlot251() override;
    int InitTavConfig(unsigned int, tav::TavSessionType, tav::TavDirection) override;
    int SetMultiMicProximityGroup(unsigned char, bool) override;
    int ProcessMultiMicRzssToken(unsigned long long, unsigned char) override;

    // ===== Dispatch (IQixAeDispatch, EngineDispatch.cpp) ====================
    int Invoke(ICmEvent* job, bool async, int target) override;
    int SendToMainDispatcher(ICmEvent* job, ICmEvent* fallback) override;
    bool IsTerminated() override;
    bool IsInMainThread() override;
    void SetTerminatedFlag(bool terminated) { m_bTerminated = terminated; }
    void CreateDispatcher();
    void DestroyDispatcher();
    // True when the calling thread is the idle dispatcher "a-engine-onidle".
    bool IsInIdleThread();

    // ===== Sinks and notifications (EngineSinks.cpp) ========================
    int CleanAudioEngineSinkList();
    // channel: channel id or -1; device may be null; subCode -1 when none.
    virtual int SetErrorMessage(int code, const char* text, int channel, const QixAEdeviceID* device, int subCode,
                                int flag);
    int SetQosInfo(QIXAE_QosType type, void* data);
    int OnEvent4ConfigChange(QIXAEEventType type, const void* data, unsigned int length);
    int NotifyDeviceStatus(const QixAEdeviceID* device, tav::TavMediaEngineEventType event, int value);
    // Posts one metrics notification per sink to the idle thread (record: a
    // device status record, copied per sink).
    int NotifyEngineMetrics(const QixAEDeviceStatusRecord* record);
    int OnAudioEngineEvent(QIXAEEventType type, const void* data, unsigned int size) override;
    int GetAudioConfigData(QIXAEEventType type, void* data, unsigned int& size) override;
    int OnMetricsDataChanged(QIXAEMetricsType type, const void* data, const int& size) override;
    void OnQoEMError(int level, const char* text) override;
    void OnQoEMTrace(int level, const char* text) override;
    size_t SinkCount();

    // ===== Start-up and tear-down (EngineStartup.cpp, EngineTeardown.cpp) ===
    int _init();
    // Control thread, in _init: the start-up values of the record and
    // playback channels' switches into their switch records.
    void WriteStartUpSwitches();
    int _initAQE();
    int _terminate();
    int _terminateAQE();
    void LoadFeatureToggles();
    int QoEM_Create();
    bool IsInited() const { return m_bInit; }
    // Receive channels of the playback channel, index 0..19 (start-up).
    void CreateAllPlaybackChannel(bool aqerefine);
    int InitAudioParamForMacOS();
    // Lists the ".bin" files among the first 10 entries of folder into the model-path record.
    void SetModelPath(const std::string& folder);
    void DestroyAllPlaybackChannel(bool aqerefine);
    void InitExternalCaptureDeviceID();
    void InitExternalPlaybackDeviceID();

    // ===== Send road (EngineSendRoad.cpp) ===================================
    int _startSend(int channelId);
    int _stopSend(int channelId);
    // The codec send channel of an id 20..22; null for other ids or when absent.
    CQixAeRecordChannel* SendChannelById(int channelId);

    // ===== Receive road (EngineReceive.cpp) =================================
    // Receive channel of an id (range-checked unsigned); call under m_PlaybackTableLock.
    CQixAePlaybackChannel* PlaybackChannelById(int channelId);
    void PrintPlaybackChannelError(int channelId, int code, const char* where);
    // The standard receive-channel check (id 0..19 as unsigned, channel
    // present, started): 0 and the channel, or the failure code. Call under
    // m_PlaybackTableLock.
    int CheckPlaybackChannel(int channelId, CQixAePlaybackChannel*& channel);
    int QoEM_SnoopFlowMedia(int channelId, QIX_RtpMediaData* packet);
    // kind 0: per-index (or overall, index -1) mean; 1: second mean; 2: MOS sample.
    static void UpdateQoEMStatics(QoEMStaticsRecord* record, int kind, int index, int seconds, float value);

    // ===== Accessors for tests and the wrapper ==============================
    unsigned int GetEngineSampleRate() const { return m_nSamplerate; }
    bool IsAsyncMode();
    ACmThread* MainDispatcher() const { return dispatcher_; }
    ACmThread* IdleDispatcher() const { return onIdledispatcher_; }
    CAudioMetrics* Metrics() const { return m_pAudioMetrics; }

    // ---- devices, playback pool, watchdog, restarts, sharing, volume
    int SendDeviceNotification(AudioDeviceNotification, int, int) override;
    int SetRecordDevice(QixAEdeviceID*) override;
    int SetPlaybackDevice(QixAEdeviceID*) override;
    int GetRecordDevice(QixAEdeviceID*) override;
    int GetExternalRecordDevice(QixAEdeviceID*) override;
    int GetExternalPlaybackDevice(QixAEdeviceID*) override;
    int GetPlaybackDevice(QixAEdeviceID*) override;
    int MaxNumOfPlaybackChannels() override;
    int CreatePlaybackChannel() override;
    int DeletePlaybackChannel(int) override;
    int PausePlaybackChannel(int) override;
    int UnPausePlaybackChannel(int) override;
    int StartPlayback(int) override;
    int StopPlayback(int) override;
    int SetSpeakerDVolumeScale(unsigned int) override;
    int GetSpeakerDVolumeScale(unsigned int&) override;
    int EnableDropSeconds(int, int, bool) override;
    int GetDropSeconds(int, int&, bool&) override;
    int GetPlayBackEngineDelay() override;
    int GetCaptureEngineDelay() override;
    int SetExternalCapturePlatform(IQixAeAudioCapturePlatform*) override;
    int SetExternalPlaybackPlatform(IQixAeAudioPlayPlatform*) override;
    int EnableAcousticProcessingForExternalCapture(bool) override;
    int IsEnabledAcousticProcessingForExternalCapture(bool&) override;
    int StopCaptureEngine() override;
    int StartCaptureEngine() override;
    int StartPlaybackEngine() override;
    int StopPlaybackEngine() override;
    int SetIOSVPIOEnable(bool) override;
    int SetSeperateSessionCtrlEnable(bool) override;
    bool GetSeperateSessionCtrlEnable() override;
    int SetEncoderBufferStatus(unsigned int) override;
    int SetCaptureEngineMuteStatus(bool) override;
    int GetCaptureEngineMuteStatus(bool&) override;
    int SetPlaybackEngineMuteStatus(bool) override;
    int GetPlaybackEngineMuteStatus(bool&) override;
    int SetDigitalVolume(unsigned int, QixAEDeviceType) override;
    int GetDigitalVolume(unsigned int&, QixAEDeviceType) override;
    int SetChannelVolume(unsigned int, QixAEDeviceType, int) override;
    int GetChannelVolume(unsigned int&, QixAEDeviceType, int) override;
    int SetAudioDeviceSettings(const std::string&) override;
    int StopExternalAudioStream() override;
    int StartExternalAudioStream() override;
    int MuteExternalAudioStream(bool) override;
    int SetCommunicationDeviceAsDefault(bool) override;
    int IsCommunicationDeviceAsDefault(bool&) override;
    // IInfoCollector (volume and gain state for the system-volume processor).
    uint32_t AdjustMicVolume(unsigned volume) override;
    uint32_t GetMicVolume(unsigned& volume) override;
    uint32_t AdjustMicVolumeInDB(float db, bool boost) override;
    uint32_t GetMicVolumeInDB(float& db, bool boost) override;
    uint32_t GetMicVolumeRangeDB(float& min, float& baseMax, float& max, float& step, bool boost) override;
    bool GetNewAgcEnable() override;
    bool GetBoostEnable() override;
    bool GetAAGCEnable() override;
    void GetMicDeviceID(char* buffer, unsigned size) override;
    // Watchdog timers (CMrTimerWrapperIDSink).
    void OnTimer(CMrTimerWrapperID* timer) override;
    // Device errors, session losses and default-device changes.
    int OnErrorMessage(QIXAEErrorMessageType type, const QixAEdeviceID* device) override;
    void OnAudioSessionDisconnected(int reason, QixAEdeviceID* device) override;
    void OnDefaultDeviceChange() override;
    // Sharing through the channel manager (the wrapper counts the starts).
    uint32_t StartSharing() override;
    uint32_t StopSharing() override;
    // Start-up and tear-down call points of the device part: InitDevicePart
    // runs on "a-engine" after the device engines were created and before the
    // channel manager's Init; TerminateDevicePart runs first in the tear-down job.
    void InitDevicePart();
    void TerminateDevicePart();
    // The device part's steps of the pipeline tear-down, on "a-engine":
    // sharing, capture, playback and the external capture stream stopped, the
    // external playback device closed and its platform removed.
    void StopDevicePart();

    // Device selection and device-engine start and stop ("a-engine").
    int _setRecordDevice(QixAEdeviceID* device);
    int _setPlaybackDevice(QixAEdeviceID* device);
    int _startCaptureEngine();
    int _stopCaptureEngine();
    int _startPlaybackEngine();
    int _stopPlaybackEngine();
    int _setExternalCapturePlatform(IQixAeAudioCapturePlatform* capture);
    int _setExternalPlaybackPlatform(IQixAeAudioPlayPlatform* play);
    // Volume refresh jobs of a device change ("a-engine"): the volume read
    // (0..65535, all ones on failure) goes to the settings record.
    int GetRecordSystemVolumeEvent(const char* traceText);
    int GetPlaybackSystemVolumeEvent(const char* traceText);
    // 0, or TAV_E_OPERATION_FAILED when no device-error restart was recorded
    // for the selected device.
    int UpdateCaptureRestartStatus();
    int UpdatePlaybackRestartStatus();
    // ended: the gap is over (positive ms) or still open (negative ms).
    void UpdateCaptureCallbackLostDurationMetrics(bool ended);
    void UpdatePlaybackCallbackLostDurationMetrics(bool ended);
    // One direction of the device part (EngineDeviceDirection.h) and the
    // flows both directions share, on "a-engine" or the watchdog's tick.
    struct DeviceDirection;
    DeviceDirection Direction(bool capture);
    int UpdateRestartStatus(const DeviceDirection& d);
    void UpdateCallbackLostDurationMetrics(const DeviceDirection& d, bool ended);
    // The watchdog members a start and a stop reset.
    void ResetCaptureWatchdog();
    void ResetPlaybackWatchdog();
    // A start's fetch of the device's volume control into slot. A control
    // the slot gives up loses the follow sink (never left on a control the
    // engine forgot); follow: the new one gets it (capture).
    void RefreshVolumeControl(const QixAEdeviceID& device, IQIXVolumeControl*& slot, bool follow);
    // The own-thread enumerator's road: the control fetched on the caller's
    // thread, then installed in its slot on "a-engine" (the slot's only
    // writer); the selected device copied under m_deviceIdMutex.
    QixAEdeviceID SelectedDeviceCopy(bool capture);
    IQIXVolumeControl* FetchVolumeControl(const QixAEdeviceID& device);
    void ReplaceVolumeControl(IQIXVolumeControl*& slot, IQIXVolumeControl* control, bool follow);
    // Steps both device setters share: the null and virtual-device refusals
    // (0 when accepted, the device copied into local); the id stored under
    // m_deviceIdMutex with its device engine created when missing; the
    // hardware report (kind 2 or 3); the volume control attached (capture
    // resets the audio bus) with the follow sink; the volume refresh posted.
    int CheckSelectedDevice(QixAEdeviceID* device, QixAEdeviceID& local, const char* virtualDeviceText);
    void StoreSelectedDevice(QixAEdeviceID& selected, const QixAEdeviceID& device, QixWaveFormat format);
    void ReportSelectedDevice(uint32_t kind, const QixAEdeviceID& device);
    int AttachVolumeControl(const QixAEdeviceID& device, IQIXVolumeControl*& slot, bool resetBus);
    void PostSystemVolumeRefresh(bool capture, const char* traceText);
    // The getters of the selected devices (any thread; m_deviceIdMutex) and
    // of the external ones (no lock): 0, or TAV_E_POINTER for a null out.
    int CopySelectedDevice(QixAEdeviceID* out, const QixAEdeviceID& selected, const char* traceText);
    int CopyExternalDevice(QixAEdeviceID* out, const QixAEdeviceID& external, const char* nullText);
    // The companion virtual audio device's UID (its core id).
    static constexpr const char* kVirtualAudioDeviceUid = "com.tavrin.audio.vdriver:TavAudioDevice";
    static void PrintDevice(const QixAEdeviceID& device);
    static bool IsLeftChannelOnlyMicrophone(const QixAEdeviceID& device);
    // True when the core id is the companion virtual audio device's UID.
    static bool IsVirtualDriverDevice(QixAEdeviceID device);

    // Playback channel pool (caller's thread) and the QoE monitor.
    int GetPlaybackChannel();
    int ReleasePlaybackChannel(int channelId);
    // CheckPlaybackChannel, a refusal traced with where (PrintPlaybackChannelError).
    int CheckPlaybackChannelTraced(int channelId, CQixAePlaybackChannel*& channel, const char* where);
    int StartQoEM();
    void StopQoEM();

    // Watchdog ticks ("a-engine"; OnTimer only posts them).
    void CaptureWatchdogTick();
    void PlaybackWatchdogTick();
    // sum: ms of playback callbacks so far; reason 0 or TAV_E_PLAYBACK_DATA_ERROR.
    void GetSystemCallbackDropError(float sum, int& reason, int& subCode);
    // reason -2 nothing, -1 no new packets, 0 decoded, else TAV_E_PLAYBACK_DATA_ERROR.
    void GetNoFrameDecodeError(AEDecodePacketStatistics stats, int& reason, int& subCode);
    // Adds each receive channel's concealment since the previous tick to the
    // engine's totals and to its receive metrics, then resets the channel's.
    void FoldConcealmentTotals();
    // Burst-loss buckets of a receive-metrics record.
    static constexpr size_t kReceiveBurstLossBuckets = 11;
    // The receive metrics of one channel take one channel's concealment record.
    static void FoldReceiveMetrics(_AudioReceiveMetrics& metrics, const audio_jitter_buffer::AudioConcealmentInfo& info);

    // Device-error restarts: any thread; the work is posted to "a-engine".
    // 0 when a restart job was posted; TAV_E_OPERATION_FAILED for another
    // flow, the same device and raw error again, or a refused post.
    int RestartAudioEngine4DeviceError(QixAEdeviceID device, int errorCode, long rawError);
    void CaptureRestartJob();
    void PlaybackRestartJob();
    void RestartJob(const DeviceDirection& d);
    // Watchdog steps both directions share: the asynchronous start that has
    // not been reported, and the data count's no-data and data-available news.
    void StartTimeoutTick(const DeviceDirection& d);
    void DataStatusTick(const DeviceDirection& d, int32_t count);
    int ErrorMessageJob(QIXAEErrorMessageType type, const QixAEdeviceID& device);
    void SessionDisconnectedJob(int reason, const QixAEdeviceID& device);

    // Sharing and the external capture stream ("a-engine").
    int _startSharing();
    int _stopSharing();
    int _restartAudioSharingEngine();
    int _startExternalAudioStream();
    int _stopExternalAudioStream();
    // type: 1 default playback, 100/101 default communication capture/playback.
    void OnDefaultDeviceChange(QixAEDeviceType type);
    void CommunicationDeviceReportJob(bool capture);

    // Volume ("a-engine" for the microphone jobs).
    uint32_t _adjustMicVolume(unsigned volume);
    uint32_t _getMicVolume(unsigned& volume);
    uint32_t _getSpeakerVolume(unsigned& volume);
    // volume = the control's 0..65535, or failCode (traced) when it fails.
    uint32_t ReadDeviceVolume(IQIXVolumeControl& control, unsigned& volume, const char* failText, uint32_t failCode);
    uint32_t _adjustMicVolumeInDB(float db, bool boost);
    uint32_t _getMicVolumeInDB(float& db, bool boost);
    uint32_t _getMicVolumeRangeDB(float& min, float& baseMax, float& max, float& step, bool boost);
    int AdjustDSpeakerVolume(int scale);
    // The device level (dB) for a target: clamped into [min, max], rounded up
    // to a multiple of increment (a zero increment leaves it), clamped again.
    static float MicLevelForTarget(float target, float min, float max, float increment);
    static void PrintQoEReport(const QoEM::QoEM_RptParams* params);
    static void PrintReport(const QoEM::QoEM_RptParams::SpkParams* entry);

    // Members of the device part.
    // Volume control of the selected capture device (the enumerator's; never
    // released). The speaker's is the device manager's m_pSpeakerVolumeCtrl.
    IQIXVolumeControl* m_pMicVolumeCtrl = nullptr;
    // The external capture stream runs; an application playback platform is set.
    bool is_using_external_capture_ = false;
    bool m_bUsingExternalPlaybackPlatform = false;
    // Last posted device-error restart per direction (raw error 0: none).
    QixAEdeviceID m_lastCaptureRestartDevice;
    int64_t m_lLastCaptureRestartError = 0;
    QixAEdeviceID m_lastPlaybackRestartDevice;
    int64_t m_lLastPlaybackRestartError = 0;
    CMrMutexThreadRecursive m_restartRecordLock;  // guards the four restart records
    // Calls of GetPlaybackChannel, 1..10 (every tenth traces).
    uint32_t m_uGetPlaybackChannelCalls = 0;
    // A watchdog tick is queued on "a-engine" (one at a time per direction).
    std::atomic<bool> m_bCaptureTickQueued{false};
    std::atomic<bool> m_bPlaybackTickQueued{false};
    // Forwards a volume control's news to the system-volume processor (which
    // is no volume-control sink itself); lives as long as the engine.
    class VolumeFollowSink : public IQIXVolumeControlSink {
    public:
        explicit VolumeFollowSink(CQixAudioEngineImpl& engine) : m_engine(engine) {}
        void LockSink() override {}
        void UnLockSink() override {}
        void OnVolumeChange(const QixAEdeviceID& id, unsigned volume, QixAEVolumeCtrlType type) override;
        void OnMuteChange(const QixAEdeviceID& id, bool mute, QixAEVolumeCtrlType type) override;

    private:
        CQixAudioEngineImpl& m_engine;
    };
    VolumeFollowSink m_volumeFollowSink{*this};
    // Registers (or removes) the follow sink with a volume control when the
    // system-volume processor exists.
    void FollowVolumeControl(IQIXVolumeControl* control, bool follow);
    // "a-engine": a control's volume news to the system-volume processor
    // (the follow sink posts news that come on another thread).
    void ForwardVolumeChange(const QixAEdeviceID& id, unsigned volume, QixAEVolumeCtrlType type);
    // The gain each receive channel was given (0..1; the channel keeps its
    // own copy for the decode path), 1.0 when a channel is handed out.
    float m_fReceiveChannelVolume[kPlaybackChannelCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                                           1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                                           1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // The default output device seen at the last default-device change.
    std::string m_sLastDefaultOutputUid;
    // ---- end of devices, playback pool, watchdog, restarts, sharing, volume

    // ===== Members (engine facade) ===========================================
    bool m_bInit = false;
    CMrMutexThreadRecursive m_DispatcherLock;
    std::list<IQixAudioEngineSink*> m_SinkList;
    IQixAeQosSink* m_pQosSink = nullptr;
    CMrMutexThreadRecursive m_PlaybackTableLock;
    CQixAePlaybackChannel* m_pPlaybackChannels[kPlaybackChannelCount] = {};
    // Each receive channel's underrun change stamp (bumped by its monitor at
    // each pull and settings change) in one dense table, and the stamp seen at
    // the channel's last report that a repeat could not change: the per-frame
    // underrun report skips a channel whose stamp has not moved since (idle
    // channels are not pulled), so it reads one line, not twenty.
    alignas(64) std::atomic<uint32_t> m_underrunStamps[kPlaybackChannelCount] = {};
    uint32_t m_underrunToldStamp[kPlaybackChannelCount] = {};
    bool m_underrunSettled[kPlaybackChannelCount] = {};
    // The codec send channel (id 20) while created; the send table itself is
    // the channel manager's (m_pVoiceCodecChannel, m_pSharingCodecChannel,
    // m_pAudioStreamCodecChannel for ids 20..22). The channel manager's
    // m_pRecordChannel is the processing record channel.
    CQixAeRecordChannel* m_pCodecRecordChannel = nullptr;
    int32_t m_nLastError = 0;
    CMrMutexThreadRecursive m_SinkLock;
    CMrMutexThreadRecursive m_deviceIdMutex;
    bool m_bPlaybackStarted = false;
    bool m_bCaptureStarted = false;
    bool m_bSharingStarted = false;
    uint32_t m_nSamplerate = 16000;
    AQE_Status m_nCallStatus = AQE_STATUS_IDLE;
    // Written by control threads, read by the metrics intake on I/O threads.
    std::atomic<bool> m_bCaptureEngineMute{false};
    std::atomic<bool> m_bPlaybackEngineMute{false};
    // Received packets (all channels), the tick (ms) of the last packet-rate
    // report and the count at that report.
    uint32_t m_uReceivedPackets = 0;
    uint64_t m_uLastPacketReportMs = 0;
    uint32_t m_uPacketsAtLastReport = 0;
    uint32_t m_uReceiveTraceCounter = 0;
    bool m_bConcealmentBucketsSet = false;
    QoEM::IQoE_Measure* m_pQoEMonitor = nullptr;
    QoEMStaticsRecord m_QoEStatics;
    uint32_t m_uQoEStartTime = 0;
    uint32_t m_uQoELastTime = 0;
    bool m_bQoEEnable = true;
    audio_jitter_buffer::AudioConcealmentInfo m_allChannelsConcealmentInfo;
    _AudioReceiveMetrics m_receiveMetrics[kPlaybackChannelCount];
    bool m_bCaptureEngineActive = false;
    bool m_bPlaybackEngineActive = false;
    bool m_bPlaybackDelayValid = false;
    ulmarin::AudioDataDumper* audio_unrealtime_processor_ = nullptr;
    ulmarin::AudioBusService* m_pAudioBusService = nullptr;
    ulmarin::AudioSystemVolumeAutoAdjust* m_pSystemVolumeAutoAdjust = nullptr;  // one reference (LockSink)
    ulmarin::AudioRealtimeStatusParsing* m_pRealtimeStatusParsing = nullptr;
    CMrTimerWrapperID m_captureTimer;
    std::atomic<int32_t> m_nCaptureWatchdogCount{0};
    CMrTimerWrapperID m_playbackTimer;
    std::atomic<int32_t> m_nPlaybackWatchdogCount{0};
    CAudioMetrics* m_pAudioMetrics = nullptr;
    ACmThread* dispatcher_ = nullptr;
    ACmThread* onIdledispatcher_ = nullptr;
    IQixMediaProcess* m_pExternalMediaProcess = nullptr;
    bool m_bExternalMediaProcessEnabled = false;
    std::atomic<bool> m_bTerminated{false};
    std::atomic<bool> m_bSharingRestart{false};
    // Mode flags any control thread sets and reads.
    std::atomic<bool> m_bLessEchoMode{false};
    std::atomic<bool> m_bMusicMode{false};
    std::atomic<bool> m_bDelayEstEx{false};
    bool m_bAcousticProcessingForExternalCapture = true;
    // The processing choice taken when the external stream started ("a-engine").
    bool m_bExternalStreamProcessed = true;
    bool m_bCommunicationDeviceAsDefault = false;
    bool m_bCaptureRawDataEnabled = false;
    bool m_bMultiChannelPreprocessEnabled = false;
    // Set on control threads, read by the volume auto-adjust worker.
    std::atomic<bool> m_bNewAgcEnable{false};
    std::atomic<bool> m_bSpeakerAgcEnable{false};
    int32_t m_enableReserverDelayForRTX = -1;
    AdaptiveAudioBWConfig m_AdaptiveBWConfig;  // under m_AdaptiveBWLock (control threads)
    CMrMutexThreadRecursive m_AdaptiveBWLock;
    int32_t m_nMultiChannelGate = 0;
    int32_t m_nMultiChannelGate2 = 1;
    bool m_bBypassWindowsAPOAllowListEnabled = false;
    bool m_bEnumeratorFlag = false;
    std::atomic<bool> m_bEnableStereoContentAudio{false};
    // Device status and watchdog state: written by device-status reports on
    // device threads and by the watchdog timers on the engine thread.
    std::atomic<int32_t> m_nCaptureDeviceStatus{-1};
    std::atomic<int32_t> m_nPlaybackDeviceStatus{-1};
    std::atomic<bool> m_bDeviceStatusNotify{true};
    std::atomic<int32_t> m_nLastCaptureDataCount{0};
    std::atomic<int32_t> m_nLastPlaybackDataCount{0};
    std::atomic<bool> m_bCaptureNoDataCheck{true};
    std::atomic<bool> m_bPlaybackNoDataCheck{true};
    bool m_bMultiMicProcess = false;
    bool m_bCsiFilterEnabled = true;
    // Written by the "orbian_model_path" subscription, read by codec channels:
    // guarded by m_ModelPathLock.
    tagQixAECodecModelPathInfo m_ModelPathInfo;
    CMrMutexThreadRecursive m_ModelPathLock;
    std::vector<std::string> m_SecondModelList;
    tavStore::TavConfigHelper m_ConfigHelper{0};
    tavStore::TavConfigHelper m_ConfigHelperToggles{-1};
    tavStore::TavConfigHelper m_ConfigHelperSession{-1};
    uint32_t m_uSharingStartTick = 0;
    bool m_bNoFrameDecodeErrReport = true;
    float m_fLastCallbackSumDuration = 0.0f;
    int32_t m_nCallbackWindowTicks = 0;
    AEDecodePacketStatistics m_lastDecodeStatistics;
    bool m_bDecodeSuccessReported = false;
    bool m_bEnumeratorOwnThread = false;
    bool m_bRegisterSinkSync = false;
    bool m_bDropAudioBeforeDeviceReady = false;
    bool m_bTxRestart4InitError = false;
    uint64_t m_uCaptureNoCallbackSince = 0;
    uint64_t m_uPlaybackNoCallbackSince = 0;
    uint64_t m_uCaptureCallbackLostSince = 0;
    uint64_t m_uPlaybackCallbackLostSince = 0;
    QixAEdeviceID m_CaptureRestartDevice;
    uint64_t m_uCaptureRestartValues[3] = {};
    QixAEdeviceID m_PlaybackRestartDevice;
    uint64_t m_uPlaybackRestartValue = 0;
    uint16_t m_usPlaybackRestartValue = 0;

    // ---- switches, status, metrics intake, events, configuration
    // The common sequence of a processing switch (caller's thread, no lock):
    // validate, find the target, write value then group mark then the
    // channel's configuration-changed flag, trace. Validation failures go to
    // SetErrorMessage and are returned; a missing target stores nothing.
    enum class SwitchTrace { kResult, kRet, kNone };
    // Writes one setting of a processing channel (value, then group mark; the
    // helper raises the configuration-changed flag after it).
    using ChannelWrite = void (*)(ulmarin::AudioChannelInterface& channel, int value);
    using CodecRecordCall = int (*)(CQixAeRecordChannel& channel, int value);
    // channel null: nothing stored, missingResult returned, no trace.
    int ApplyChannelSwitch(ulmarin::AudioChannelInterface* channel, ChannelWrite write, int value,
                           const char* label, SwitchTrace form, int missingResult = 0);
    // Record channel id 20..22 (as unsigned), then the codec send channel of
    // the id; 0 without it.
    int ApplyCodecRecordSwitch(int channelId, CodecRecordCall call, int value, const char* label);
    // SetErrorMessage(code, "", -1, no device, -1, 0), then code.
    int RejectSwitch(int code);
    // 0, or TAV_E_INVALID_CHANNELID (reported) for an id outside 20..22.
    int CheckRecordChannelIdReported(int channelId);
    // "[CheckPoint][Settings]<label>, enable=<v>, result = <r>" (or ", ret=<r>").
    void TraceSwitch(const char* label, int value, SwitchTrace form, int result);
    // "a-engine": Restart(false) of every capture and playback device engine
    // of the device list, in order, so a running share picks up a changed
    // system-audio capture path; nothing once the engine has terminated.
    void RestartDeviceEnginesForSharing();

    // Metrics intake: one handler per record type (the reporter's thread).
    int MetricsIntake(QIXAEMetricsType type, const void* data, int size);
    // Type 12: copies the 16-bit samples (size bytes, > 0, at most
    // kBeforeBnrMaxSamples samples) into the engine's one reusable job on the
    // idle thread. While that job is pending a report is dropped and counted:
    // a slow idle thread never makes the reporter allocate or queue more.
    int BeforeNoiseRemovalSamples(const void* data, int size);
    class BeforeBnrJob : public ICmEvent {
    public:
        explicit BeforeBnrJob(CQixAudioEngineImpl& engine) : m_engine(engine) {}
        int OnEventFire() override;
        // The job is the engine's: ending it only clears the pending flag.
        void OnDestorySelf() override;

    private:
        CQixAudioEngineImpl& m_engine;
    };
    static constexpr uint32_t kBeforeBnrMaxSamples = 48000;  // 1 s at 48 kHz
    uint32_t BeforeBnrReportsDropped() const { return m_uBeforeBnrDropped.load(std::memory_order_relaxed); }
    BeforeBnrJob m_beforeBnrJob{*this};
    // Written by the reporter that set m_bBeforeBnrPending, read by the job.
    std::vector<int16_t> m_beforeBnrSamples = std::vector<int16_t>(kBeforeBnrMaxSamples);
    uint32_t m_uBeforeBnrCount = 0;
    std::atomic<bool> m_bBeforeBnrPending{false};
    std::atomic<uint32_t> m_uBeforeBnrDropped{0};
    // Playback underrun total to every codec playback channel (table lock only tried).
    void TellPlaybackUnderruns(int32_t count);
    // Device engines' per-callback and per-second records (types 1, 2, 3 but
    // their open and check results): the intake only copies them into
    // this queue; "a-engine-onidle" hands them to the store every 100 ms
    // (m_deviceMetricsTimer posts the one drain job), and the engine's readers
    // of the store drain first. A full queue drops and counts.
    static constexpr std::size_t kDeviceMetricsSlots = 1024;
    audio_metrics::CMetricsRecordQueue m_deviceMetrics{kDeviceMetricsSlots};
    // Hands the queued records to the store; any thread but an I/O thread
    // (it takes the store's locks), one drain at a time.
    void DrainDeviceMetrics();
    // level: dB of a kind-5 record, read by the reporter (0 otherwise).
    int QueueDeviceRecord(int type, bool muted, float level, const void* data, int size);
    uint64_t DeviceMetricsDropped() const { return m_deviceMetrics.Dropped(); }
    class DeviceMetricsJob : public ICmEvent {
    public:
        explicit DeviceMetricsJob(CQixAudioEngineImpl& engine) : m_engine(engine) {}
        int OnEventFire() override;
        // The job is the engine's: ending it only clears the pending flag.
        void OnDestorySelf() override;

    private:
        CQixAudioEngineImpl& m_engine;
    };
    DeviceMetricsJob m_deviceMetricsJob{*this};
    // Events the codec channels' audio threads queued (first speech, the
    // receive enhancement's switch-off) go to the sinks from "a-engine",
    // where channels are created and deleted: one job in flight, posted with
    // the device-metrics drain every 100 ms.
    void DeliverChannelEvents();
    class ChannelEventsJob : public ICmEvent {
    public:
        explicit ChannelEventsJob(CQixAudioEngineImpl& engine) : m_engine(engine) {}
        int OnEventFire() override;
        void OnDestorySelf() override;

    private:
        CQixAudioEngineImpl& m_engine;
    };
    ChannelEventsJob m_channelEventsJob{*this};
    std::atomic<bool> m_bChannelEventsJobPending{false};
    std::atomic<bool> m_bDeviceMetricsJobPending{false};
    std::mutex m_deviceMetricsDrainLock;
    CMrTimerWrapperID m_deviceMetricsTimer;
    // Type 0: device and engine status notifications (restart on action 999,
    // else forwarded to every sink on "a-engine-onidle").
    int OnMetricsNotification(QIXAEMetricsType type, const void* data, const int& size);
    // The store's current whole-call figures (nothing without the store).
    void PrintMetricsData(struct tagQIXAEAudioDataMetics& metrics);
    // Status 5 of GetAudioStatus: switch states to the store, then its record.
    void FillWholeCallStatus(struct tagQIXAEAudioDataMetics& out);
    // The QoE monitor's report (1180-byte record) and the engine's long-run
    // QoE statistics (a QoEMStaticsRecord); 0 or 0x46014200.
    int QoEM_GetQoEMInfo(void* out);
    int QoEM_GetQoEMStatics(void* out);
    // The single-talker low-gain mode: true when an entry of the allow list
    // (feature toggle 39, entries split at ';') occurs in the device's
    // lower-cased friendly name. Caller's thread or "a-engine" (capture start).
    void SetSingleTalker20LowGainModeForDevices(const QixAEdeviceID* device);
    // Mobile device setters of the configuration subscriptions. option: 0
    // microphone id, 1 friendly name; type: device kind (7..11 kept, else 6);
    // text: length bytes, no terminator needed. 0 or TAV_E_OPERATION_FAILED.
    int SetMobileCurrentMicrophoneInfo(int option, int type, const char* text, unsigned int length);
    int SetMobileCurrentMicrophoneFriendlyName(int type, const char* name, unsigned int length);
    int SetMobileCurrentSpeakerFriendlyName(int type, const char* name, unsigned int length);
    // Runs _doSPCNotification synchronously on "a-engine" (the SPC status and
    // level to the codec send channel); the result of Invoke.
    int DoSPCNotification();
    int _doSPCNotification();
    // 0, TAV_E_INVALID_CHANNELID (id 0..19 as unsigned), then
    // TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE, then TAV_E_CHANNEL_STATE_MISTAKE (not started).
    int CheckPlaybackChannelId(int channelId);
    void SetModelPathInfo(const tagQixAECodecModelPathInfo& info);
    // Appends the names ending in extension among the first 10 entries of
    // folder (absolute, no ".."; regular files only).
    void GetFileListWithExtension(std::string folder, std::vector<std::string>& files, std::string extension);
    // Codec version bytes of options 1003 and 1005 (the first answer serves both).
    std::vector<uint8_t> m_CodecVersionCache;  // under m_ModelPathLock
    // The metrics store's bypass-APO figures; TAV_E_POINTER without the store.
    int UpdateEnableBypassWindowsAPOAllowListFlagOnline();
    int UpdateBypassWindowsAPOStatusOnline(bool status, BypassWindowsAPOMode mode);
    // Windows-only features: traced only / always false here.
    void CheckBypassWindowsAPOForDevice(QixAEdeviceID& device);
    bool IsProcessBasedSharingSupport();
    // Status-notification job on "a-engine": resets the channel of the status.
    void DeviceStatusResetJob(int64_t status);
    // ---- end of switches, status, metrics intake, events, configuration
};
