#pragma once
// The audio engine of one call as the application drives it: the module
// entry points (module reference count, engine creation and deletion,
// process-wide options) and the engine interface IQixAudioEngine, whose
// virtual slots keep a fixed order (the binary interface callers use).
//
// Rules:
//  1. Module entry points: any thread. InitAudioModule/UninitAudioModule are
//     serialised by the module lock; options and engine creation take no
//     lock, so set options before creating engines.
//  2. Init and Terminate: the application's control thread, never a sink
//     callback (they create and join the engine's threads "a-engine" and
//     "a-engine-onidle").
//  3. Operations that start, stop or reconfigure devices, channels or the bus
//     run as jobs on "a-engine"; synchronous ones wait for the job, the
//     asynchronous ones (StartSend/StopSend and the playback device start and
//     stop in asynchronous mode) return after posting it.
//  4. ReceivedRTPPacket: the application's network thread; queries and
//     switches: any thread.
//  5. GetAudioStatus 2 and 5 write into a constructed QoEMStaticsRecord and
//     tagQIXAEAudioDataMetics (QixAudioEngineTypes.h): both hold strings, so a
//     zeroed byte buffer of that size is not a record. The size is checked.
//  6. Operations with an out-parameter return a 32-bit result code (0 or a
//     TAV_E_* code of foundation/TavErrorCodes.h); a channel id names a send
//     channel (20) or a receive channel (0..19).
//
// Ownership: the engine returned by CreateAudioEngineInst is the caller's
// until DeleteAudioEngineInst. Sinks, transports, platforms and volume
// controls handed in stay the caller's and must outlive their registration;
// the enumerator from GetDeviceEnumeratorInst carries one reference for the
// caller.
//
//   IQixAudioEngine* engine = nullptr;
//   CreateAudioEngineInst(&engine, 48000, false, callId);
//   engine->Init();
//   int id = engine->CreateRecordChannel(ssrc);     // 20
//   engine->AddSendTransport(id, transport);     // every encoded packet goes to it
//   engine->StartSend(id);
//   ...
//   engine->Terminate();
//   DeleteAudioEngineInst(engine);
#include <cstdint>
#include <string>

#include "device/AudioDeviceTypes.h"
#include "device/DeviceEnumeratorBase.h"
#include "engine/IQixAudioEngineSink.h"
#include "engine/QixAudioEngineTypes.h"
#include "foundation/AudioDataModuleType.h"
#include "foundation/AudioSettingsTypes.h"
#include "foundation/QixAEdeviceID.h"
#include "channel/IQixAeMediaExternalProcessing.h"
#include "foundation/QixAeExport.h"
#include "moru/MrMutex.h"
#include "qixaecodec/QixAECodec.h"
#include "stovara/TavTypes.h"

class IQIXDeviceEnumerator;
class IQIXVolumeControl;
class IQixAeTransport;
class IQixAe_Encryptor;
class IQixMediaProcess;
class IQixAeAudioCapturePlatform;
class IQixAeAudioPlayPlatform;
class IQixAeAudioDataExternalTransport;
class IQixAeMediaExternalProcessing;
struct QIX_RtpMediaData;
struct QIXAENetworkStat;
struct QIXAEJitterInfo;
struct QIXAEEmos;
struct RX;
struct AudioCumulativeConcealmentInfo;

namespace audio_jitter_buffer {
class AudioConcealmentInfo;
}

class IQixAudioEngine {
public:
    /*   0,1 */ virtual ~IQixAudioEngine() = default;

    // ---- Life cycle, sinks and tracing
    /*   2 */ virtual int GetDeviceEnumeratorInst(IQIXDeviceEnumerator*&) = 0;
    /*   3 */ virtual unsigned int AddAudioEngineSink(IQixAudioEngineSink*) = 0;
    /*   4 */ virtual unsigned int RemoveAudioEngineSink(IQixAudioEngineSink*) = 0;
    /*   5 */ virtual int Init() = 0;
    /*   6 */ virtual int Terminate() = 0;
    /*   7 */ virtual int SetTraceFileName(const char*, bool) = 0;
    /*   8 */ virtual int SetTraceFilter(QixAeTraceLevel) = 0;

    // ---- Devices
    /*   9 */ virtual int SendDeviceNotification(AudioDeviceNotification, int, int) = 0;
    /*  10 */ virtual int SetRecordDevice(QixAEdeviceID*) = 0;
    /*  11 */ virtual int SetPlaybackDevice(QixAEdeviceID*) = 0;
    /*  12 */ virtual int GetRecordDevice(QixAEdeviceID*) = 0;
    /*  13 */ virtual int GetExternalRecordDevice(QixAEdeviceID*) = 0;
    /*  14 */ virtual int GetExternalPlaybackDevice(QixAEdeviceID*) = 0;
    /*  15 */ virtual int GetPlaybackDevice(QixAEdeviceID*) = 0;

    // ---- Channels and the send road
    /*  16 */ virtual int MaxNumOfRecordChannels() = 0;
    /*  17 */ virtual int CreateRecordChannel(unsigned int) = 0;
    /*  18 */ virtual int DeleteRecordChannel(int) = 0;
    /*  19 */ virtual int PauseRecordChannel(int) = 0;
    /*  20 */ virtual int UnPauseRecordChannel(int) = 0;
    /*  21 */ virtual int MaxNumOfPlaybackChannels() = 0;
    /*  22 */ virtual int CreatePlaybackChannel() = 0;
    /*  23 */ virtual int DeletePlaybackChannel(int) = 0;
    /*  24 */ virtual int PausePlaybackChannel(int) = 0;
    /*  25 */ virtual int UnPausePlaybackChannel(int) = 0;
    /*  26 */ virtual int UpdateRecordChannelSSRC(int, unsigned int) = 0;
    /*  27 */ virtual int SetSendTransport(int, IQixAeTransport*) = 0;
    /*  28 */ virtual int AddSendTransport(int, IQixAeTransport*) = 0;
    /*  29 */ virtual int RemoveSendTransport(int, IQixAeTransport*) = 0;
    /*  30 */ virtual int StartPlayback(int) = 0;
    /*  31 */ virtual int StopPlayback(int) = 0;
    /*  32 */ virtual int StartSend(int) = 0;
    /*  33 */ virtual int StopSend(int) = 0;
    /*  34 */ virtual int ReceivedRTPPacket(int, QIX_RtpMediaData*, bool, QIXAENetworkStat*) = 0;

    // ---- Processing switches
    /*  35 */ virtual int SetVADStatus(int, bool, int) = 0;
    /*  36 */ virtual int GetVADStatus(int, bool&, int&) = 0;
    /*  37 */ virtual int EnableOpusVBR(int, bool) = 0;
    /*  38 */ virtual int SetDREDEncStatusByPerf(int, bool) = 0;
    /*  39 */ virtual int SetDREDDecStatusByPerf(bool) = 0;
    /*  40 */ virtual int SetNSStatus(bool, QIX_NSLevel) = 0;
    /*  41 */ virtual int GetNSStatus(bool&, QIX_NSLevel&) = 0;
    /*  42 */ virtual int SetBNRStatus(bool) = 0;
    /*  43 */ virtual int GetBNRStatus(bool&) = 0;
    /*  44 */ virtual int SetBNRProfileModeStatus(int) = 0;
    /*  45 */ virtual int GetBNRProfileModeStatus(int&) = 0;
    /*  46 */ virtual int UpdateAudioDPC(tav::NEW_DPC_AUDIO_MODULE, bool) = 0;
    /*  47 */ virtual int GetFrameSNR(int, double&) = 0;
    /*  48 */ virtual int SetMeasureSNRStatus(bool) = 0;
    /*  49 */ virtual int GetMeasureSNRStatus(bool&) = 0;
    /*  50 */ virtual int SetRxCallBNRStatus(bool) = 0;
    /*  51 */ virtual int GetRxCallBNRStatus(bool&) = 0;
    /*  52 */ virtual int SetRxCapabilityBNRStatus(bool) = 0;
    /*  53 */ virtual int GetRxCapabilityBNRStatus(bool&) = 0;
    /*  54 */ virtual int SetRxCapabilityBWEStatus(bool) = 0;
    /*  55 */ virtual int GetRxCapabilityBWEStatus(bool&) = 0;
    /*  56 */ virtual int SetRxSpeechEnhancementsStatus(bool) = 0;
    /*  57 */ virtual int GetRxSpeechEnhancementsStatus(bool&) = 0;
    /*  58 */ virtual int GetAvgSNRVal(double&) = 0;
    /*  59 */ virtual int SetBNRTalkerModeStatus(int) = 0;
    /*  60 */ virtual int GetBNRTalkerModeStatus(int&) = 0;
    /*  61 */ virtual int SetBnrAgcStatus(bool) = 0;
    /*  62 */ virtual int GetBnrAgcStatus(bool&) = 0;
    /*  63 */ virtual int SetZVdev(bool) = 0;
    /*  64 */ virtual int SetCaptureRawDataStatus(bool) = 0;
    /*  65 */ virtual int GetCaptureRawDataStatus(bool&) = 0;
    /*  66 */ virtual int SetMultiChannelPreprocessStatus(bool) = 0;
    /*  67 */ virtual int GetMultiChannelPreprocessStatus(bool&) = 0;
    /*  68 */ virtual int SetStereoTSMStatus(bool) = 0;
    /*  69 */ virtual int GetStereoTSMStatus(bool&) = 0;
    /*  70 */ virtual int SetMicAGCStatus(bool, QIX_AGCMode, QIXAE_DAGCType) = 0;
    /*  71 */ virtual int GetMicAGCStatus(bool&, QIX_AGCMode, QIXAE_DAGCType) = 0;
    /*  72 */ virtual int SetSpeakerDVolumeScale(unsigned int) = 0;
    /*  73 */ virtual int GetSpeakerDVolumeScale(unsigned int&) = 0;
    /*  74 */ virtual int SetSpeakerAGCStatus(bool, QIXAE_DAGCType) = 0;
    /*  75 */ virtual int GetSpeakerAGCStatus(bool&, QIXAE_DAGCType) = 0;
    /*  76 */ virtual int SetECStatus(bool, QIX_ECmode) = 0;
    /*  77 */ virtual int GetECStatus(bool&, QIX_ECmode&) = 0;
    /*  78 */ virtual int SetMuteDetectionStatus(bool) = 0;
    /*  79 */ virtual int GetMuteDetectionStatus(bool&) = 0;
    /*  80 */ virtual int SetMusicModeStatus(bool) = 0;
    /*  81 */ virtual int GetMusicModeStatus(bool&) = 0;
    /*  82 */ virtual int SetDesktopST20Status(bool) = 0;
    /*  83 */ virtual int GetDesktopST20Status(bool&) = 0;
    /*  84 */ virtual int SetJointNLPStatus(bool) = 0;
    /*  85 */ virtual int GetJointNLPStatus(bool&) = 0;
    /*  86 */ virtual int SetVornAECStatus(bool) = 0;
    /*  87 */ virtual int GetVornAECStatus(bool&) = 0;
    /*  88 */ virtual int SetHRTFStatus(bool) = 0;
    /*  89 */ virtual int GetHRTFStatus(bool&) = 0;
    /*  90 */ virtual int SetMusicModeConfig(int, bool) = 0;
    /*  91 */ virtual int SetFullbandVoipStatus(int, bool) = 0;
    /*  92 */ virtual int EnableFixedAudioProcessingArch(bool) = 0;
    /*  93 */ virtual bool GetFixedAudioProcessingArchFlag() = 0;
    /*  94 */ virtual int EnableReserveDelayForRTX(int) = 0;
    /*  95 */ virtual int EnableWatermark(bool, const char*, unsigned int, const char*, unsigned int) = 0;
    /*  96 */ virtual int IsWatermarkEnabled(bool&) = 0;
    /*  97 */ virtual int EnablePlaybackCNG(bool) = 0;
    /*  98 */ virtual int GetPlaybackCNG(bool&) = 0;
    /*  99 */ virtual int SetAdaptiveAudioBandwidthConfig(const AdaptiveAudioBWConfig&) = 0;
    /* 100 */ virtual int GetAdaptiveAudioBandwidthConfig(AdaptiveAudioBWConfig&) = 0;
    /* 101 */ virtual int SetContentAudioSubscribeStereo(bool) = 0;
    /* 102 */ virtual int GetContentAudioSubscribeStereo(bool&) = 0;
    /* 103 */ virtual int SetStereoContentAudioStatus(bool) = 0;
    /* 104 */ virtual int GetStereoContentAudioStatus(bool&) = 0;

    // ---- Identities, version, statistics and receive-side queries
    /* 105 */ virtual int setIdentityForRecord(int, unsigned long long) = 0;
    /* 106 */ virtual int setIdentityForPlayback(int, unsigned long long) = 0;
    /* 107 */ virtual int GetVersion(char*, unsigned int&) = 0;
    /* 108 */ virtual int GetLastError() = 0;
    /* 109 */ virtual int EnableDropSeconds(int, int, bool) = 0;
    /* 110 */ virtual int GetDropSeconds(int, int&, bool&) = 0;
    /* 111 */ virtual int EnableDumpJitterInfo(int, bool, char*, int) = 0;
    /* 112 */ virtual int GetRxSpeechEnhancementsStats(int, bool&, bool&, unsigned int&, unsigned int&, unsigned int&, unsigned int&) = 0;
    /* 113 */ virtual int GetAllChannelsReceivedPacketsStatistics(unsigned int&, unsigned int&, unsigned int&) = 0;
    /* 114 */ virtual int GetCurrentPlaybackDelay(int, unsigned int&) = 0;
    /* 115 */ virtual int SetAvSyncAction(int, signed char, signed char, int) = 0;
    /* 116 */ virtual int GetCurrentCaptureDelay(int, unsigned int&) = 0;
    /* 117 */ virtual int GetPlayChannelJitter(int, QIXAEJitterInfo&) = 0;
    /* 118 */ virtual int GetPlayChannelE2EDelay(int, unsigned int&, unsigned int&, unsigned int&, unsigned int&) = 0;
    /* 119 */ virtual int updatePlayChannelDecodeInfoToStovara(int) = 0;
    /* 120 */ virtual int GetPlayChannelEMOS(int, QIXAEEmos&) = 0;
    /* 121 */ virtual int GetPlaybackEstimateDelay(int, unsigned int&) = 0;
    /* 122 */ virtual int GetRTXStartingSeq(int, unsigned int, int&, unsigned int&) = 0;

    // ---- Codecs, levels and QoS
    /* 123 */ virtual int GetNumberOfCodecs() = 0;
    /* 124 */ virtual int GetCodec(int, tagQixAECodecInst&) = 0;
    /* 125 */ virtual int SetSendCodec(int, const tagQixAECodecInst&, bool) = 0;
    /* 126 */ virtual int GetSendCodec(int, tagQixAECodecInst&) = 0;
    /* 127 */ virtual int GetEnCoderStatisticInfo(int, tagQixAECodecStatistics&) = 0;
    /* 128 */ virtual int GetDeCoderStatisticInfo(int, tagQixAECodecStatistics&) = 0;
    /* 129 */ virtual int GetInputSpeechLevel(unsigned int&) = 0;
    /* 130 */ virtual int GetOutputSpeechLevel(unsigned int&) = 0;
    /* 131 */ virtual int GetInputSpeechLevelinDB(float&) = 0;
    /* 132 */ virtual int GetOutputSpeechLevelinDB(float&, int) = 0;
    /* 133 */ virtual RX getRXParams(int) = 0;
    /* 134 */ virtual AudioCumulativeConcealmentInfo GetAudioConcealmentStat(int) = 0;
    /* 135 */ virtual bool getVoiceQualityIndicators(VoiceQualityIndicator&) = 0;
    /* 136 */ virtual int GetAECAerlLevel(float&) = 0;
    /* 137 */ virtual int GetInputSpeechNoiseLevelInDB(float&) = 0;
    /* 138 */ virtual int SetEncryptor(int, IQixAe_Encryptor*) = 0;
    /* 139 */ virtual int SetBitrateStatus(unsigned int) = 0;
    /* 140 */ virtual int SetQosOption(QIXAE_QosType, void*, int) = 0;
    /* 141 */ virtual int GetQosOption(QIXAE_QosType, void*&, int) = 0;
    /* 142 */ virtual int SetQosSink(IQixAeQosSink*) = 0;

    // ---- Engine control
    /* 143 */ virtual int SetExternalMediaProcessing(QIXAE_ProcessingTypes, int, bool, IQixMediaProcess*) = 0;
    /* 144 */ virtual int EnableRedCoding(int, bool) = 0;
    /* 145 */ virtual int SetWriteDebugInfo(bool) = 0;
    /* 146 */ virtual int ClearPlaybackBufferData() = 0;
    /* 147 */ virtual int GetPlayBackEngineDelay() = 0;
    /* 148 */ virtual int GetCaptureEngineDelay() = 0;
    /* 149 */ virtual int SetExternalCapturePlatform(IQixAeAudioCapturePlatform*) = 0;
    /* 150 */ virtual int SetExternalPlaybackPlatform(IQixAeAudioPlayPlatform*) = 0;
    /* 151 */ virtual int EnableAcousticProcessingForExternalCapture(bool) = 0;
    /* 152 */ virtual int IsEnabledAcousticProcessingForExternalCapture(bool&) = 0;
    /* 153 */ virtual int StopCaptureEngine() = 0;
    /* 154 */ virtual int StartCaptureEngine() = 0;
    /* 155 */ virtual int StartPlaybackEngine() = 0;
    /* 156 */ virtual int StopPlaybackEngine() = 0;
    /* 157 */ virtual int SetPlaybackSampleRate(QIXAE_SAMPLE_RATE) = 0;
    /* 158 */ virtual int SetCaptureSampleRate(QIXAE_SAMPLE_RATE) = 0;
    /* 159 */ virtual int SetIOSVPIOEnable(bool) = 0;
    /* 160 */ virtual int SetSeperateSessionCtrlEnable(bool) = 0;
    /* 161 */ virtual bool GetSeperateSessionCtrlEnable() = 0;

    // ---- Status, dumps, taps and external processing
    /* 162 */ virtual int GetAudioStatus(void*, int, AudioStatusName) = 0;
    /* 163 */ virtual int SetEncoderBufferStatus(unsigned int) = 0;
    /* 164 */ virtual int SetDumpdataEnable(AudioDataModuleType, int) = 0;
    /* 165 */ virtual int AddAudioLocalDataTransport(IQixAeAudioDataExternalTransport*, AudioLocalDataTransportType) = 0;
    /* 166 */ virtual int RemoveAudioLocalDataTransport(IQixAeAudioDataExternalTransport*, AudioLocalDataTransportType) = 0;
    /* 167 */ virtual int AddMediaExternalProcessing(IQixAeMediaExternalProcessing*, MediaExternalProcessingLocation) = 0;
    /* 168 */ virtual int RemoveMediaExternalProcessing(IQixAeMediaExternalProcessing*, MediaExternalProcessingLocation) = 0;
    /* 169 */ virtual int SetLocalAudioCsi(unsigned int) = 0;

    // ---- QoE, mute and volume
    /* 170 */ virtual int SetQoemEnable(bool) = 0;
    /* 171 */ virtual int GetQoemEnable(bool&) = 0;
    /* 172 */ virtual int SetCaptureEngineMuteStatus(bool) = 0;
    /* 173 */ virtual int GetCaptureEngineMuteStatus(bool&) = 0;
    /* 174 */ virtual int SetPlaybackEngineMuteStatus(bool) = 0;
    /* 175 */ virtual int GetPlaybackEngineMuteStatus(bool&) = 0;
    /* 176 */ virtual int AttachVolumeControllor(IQIXVolumeControl*) = 0;
    /* 177 */ virtual int SetPlayChannelBufferTime(int, int, int) = 0;
    /* 178 */ virtual int GetPlayChannelBufferTime(int, int&, int&) = 0;
    /* 179 */ virtual int SetPlayChannelAngle(int, unsigned int) = 0;
    /* 180 */ virtual int GetPlayChannelAngle(int&, unsigned int) = 0;
    /* 181 */ virtual int SetDigitalVolume(unsigned int, QixAEDeviceType) = 0;
    /* 182 */ virtual int GetDigitalVolume(unsigned int&, QixAEDeviceType) = 0;
    /* 183 */ virtual int SetChannelVolume(unsigned int, QixAEDeviceType, int) = 0;
    /* 184 */ virtual int GetChannelVolume(unsigned int&, QixAEDeviceType, int) = 0;

    // ---- FEC and mobile audio units
    /* 185 */ virtual int SetFECStatus(int, bool) = 0;
    /* 186 */ virtual int GetFECStatus(int, bool&) = 0;
    /* 187 */ virtual int DisposeIOSAudioUnit4Playback() = 0;
    /* 188 */ virtual int DisposeIOSAudioUnit4Capture() = 0;
    /* 189 */ virtual int SpecialInit4Playback() = 0;
    /* 190 */ virtual int SpecialInit4Capture() = 0;
    /* 191 */ virtual int ForceStartOrStopIOSAudioUnit4Capture(bool) = 0;
    /* 192 */ virtual int ForceStartOrStopIOSAudioUnit4Playback(bool) = 0;

    // ---- CSI
    /* 193 */ virtual int SetCsi4Playback(unsigned int*, unsigned int, bool) = 0;
    /* 194 */ virtual int ResetCsiStatus4Playback() = 0;
    /* 195 */ virtual int SetCsi4Stream(unsigned int*, unsigned int, bool, unsigned int) = 0;
    /* 196 */ virtual int ResetCsiStatus4Stream() = 0;

    // ---- Modes, call status and per-channel queries
    /* 197 */ virtual int SetOPUSInternalSamplerate(int, unsigned int) = 0;
    /* 198 */ virtual int GetSoundEffectState4Device(const QixAEdeviceID&, bool&, long) = 0;
    /* 199 */ virtual int SetAudioCallStatus(AQE_Status) = 0;
    /* 200 */ virtual int GetAudioCallStatus(AQE_Status&) = 0;
    /* 201 */ virtual int SetPlaybackStreamMode(QIXAEPlaybackStreamMode) = 0;
    /* 202 */ virtual int GetPlaybackStreamMode(QIXAEPlaybackStreamMode&) = 0;
    /* 203 */ virtual int SetCaptureAudioResource(QIXAECaptureSourceMode) = 0;
    /* 204 */ virtual int GetCaptureAudioResource(QIXAECaptureSourceMode&) = 0;
    /* 205 */ virtual int GetPlaybackChannelEnegy(int, unsigned int&) = 0;
    /* 206 */ virtual int ReservedSlot206() = 0;  // answers 0
    /* 207 */ virtual int GetActiveSpeakerStatus(bool&) = 0;
    /* 208 */ virtual int ResetActiveSpeakerStatus() = 0;
    /* 209 */ virtual int GetConcealmentInfo(audio_jitter_buffer::AudioConcealmentInfo&, bool) = 0;
    /* 210 */ virtual int ResetReceiveMetricsInfo() = 0;
    /* 211 */ virtual int GetReceiveInfoBetweenPreviousQueryAndNow(int, _AudioReceiveMetrics&) = 0;

    // ---- Sample rate, modes, external stream and call id
    /* 212 */ virtual unsigned int GetInternalSampleRate() = 0;
    /* 213 */ virtual int GetAudioMode(tagAudioMode&) = 0;
    /* 214 */ virtual int SetAudioMode(tagAudioMode) = 0;
    /* 215 */ virtual int SetAudioDeviceSettings(const std::string&) = 0;
    /* 216 */ virtual int StopExternalAudioStream() = 0;
    /* 217 */ virtual int StartExternalAudioStream() = 0;
    /* 218 */ virtual int MuteExternalAudioStream(bool) = 0;
    /* 219 */ virtual int SetCallID(unsigned int) = 0;
    /* 220 */ virtual unsigned int GetCallID() = 0;
    /* 221 */ virtual int SetLessEchoMode(bool) = 0;
    /* 222 */ virtual int GetLessEchoMode(bool&) = 0;
    /* 223 */ virtual int SetDelayEstEx(bool) = 0;
    /* 224 */ virtual int GetDelayEstEx(bool&) = 0;

    // ---- Statistics, methods and switches
    /* 225 */ virtual int GetProcessingStatistics(tav::TavAudioProcessingStatisticsType, void*, unsigned int) = 0;
    /* 226 */ virtual int SetCommunicationDeviceAsDefault(bool) = 0;
    /* 227 */ virtual int IsCommunicationDeviceAsDefault(bool&) = 0;
    /* 228 */ virtual int SetAudioCaptureMethod(int) = 0;
    /* 229 */ virtual int GetAudioCaptureMethod(int&) = 0;
    /* 230 */ virtual int SetAudioPlaybackMethod(int) = 0;
    /* 231 */ virtual int GetAudioPlaybackMethod(int&) = 0;
    /* 232 */ virtual int EnableIntelSSTDriverSupport(bool) = 0;
    /* 233 */ virtual int IsIntelSSTDriverSupport(bool&) = 0;
    /* 234 */ virtual int SetBypassPlaybackNR(bool) = 0;
    /* 235 */ virtual int GetBypassPlaybackNR(bool&) = 0;
    /* 236 */ virtual int SetAudioStaticPerfLevel(int) = 0;
    /* 237 */ virtual int GetAudioStaticPerfLevel() = 0;
    /* 238 */ virtual int SetAudioSPCStatus(int) = 0;
    /* 239 */ virtual int GetAudioSPCStatus() = 0;
    /* 240 */ virtual int SetBypassWindowsAPO(BypassWindowsAPOMode, unsigned int) = 0;
    /* 241 */ virtual int GetBypassWindowsAPO(BypassWindowsAPOMode&, unsigned int&) = 0;
    /* 242 */ virtual int EnableBypassWindowsAPOAllowList(bool) = 0;
    /* 243 */ virtual int IsBypassWindowsAPOAllowListEnabled(bool&) = 0;

    // ---- Asynchronous mode, sharing, options and configuration
    /* 244 */ virtual bool IsAsyncAudioEngine() = 0;
    /* 245 */ virtual int SetSCKAudioSharingOnMacEnable(bool) = 0;
    /* 246 */ virtual bool IsSCKAudioSharingOnMacEnable() = 0;
    /* 247 */ virtual int EnableAutoAudioDucking(const bool&) = 0;
    /* 248 */ virtual int SetOption(tav::TavAudioOption, const void*, unsigned int) = 0;
    /* 249 */ virtual int GetOption(tav::TavAudioOption, void*, unsigned int) = 0;
    /* 250 */ virtual int SetPlaybackChannelCodecTypeInst(int, tagQixAECodecInst) = 0;
    /* 251 */ virtual int ReservedSlot251() = 0;  // answers TAV_E_NOTIMPL
    /* 252 */ virtual int InitTavConfig(unsigned int, tav::TavSessionType, tav::TavDirection) = 0;
    /* 253 */ virtual int SetMultiMicProximityGroup(unsigned char, bool) = 0;
    /* 254 */ virtual int ProcessMultiMicRzssToken(unsigned long long, unsigned char) = 0;
};

// ---- Module entry points (C linkage) --------------------------------------
// Adds one module reference; always 0.
QIXAE_C_API int InitAudioModule();
// Drops one reference; the last one destroys the per-call wrapper manager.
// 0, or TAV_E_FAIL without a reference.
QIXAE_C_API int UninitAudioModule();
// sampleRate: Hz; exactly 48000 gives a 48000 Hz engine, anything else 16000.
// flag: handed to the device enumerator. 0, or TAV_E_POINTER (null engine).
QIXAE_C_API int CreateAudioEngineInst(IQixAudioEngine** engine, int sampleRate, bool flag, unsigned int callId);
// Destroys the engine (null allowed) and empties the process-wide dump folder; 0.
QIXAE_C_API int DeleteAudioEngineInst(IQixAudioEngine* engine);
// option 4 only: writes the default AEC type (4 bytes, length 4..127). Other ids: 0, nothing written.
QIXAE_C_API int GetAudioEngineOption(unsigned int option, void* value, int length);
// 0 VPIO off (no effect), 1 nothing, 2/3 record/playback call-id text (1..127
// bytes), 4 AEC type (4 bytes: 0 none, else alpha), 5 dump folder (1..511 bytes).
QIXAE_C_API int SetAudioEngineOption(unsigned int option, const void* value, int length);

// ---- Exported module data ---------------------------------------------------
// Guards g_uModuleGlobalRef (InitAudioModule / UninitAudioModule).
extern QIXAE_API CMrMutexThreadRecursive g_lockModuleGlobal;
// Outstanding InitAudioModule calls.
extern QIXAE_API uint64_t g_uModuleGlobalRef;
// While negative the module entry points stay silent; written only by the caller.
extern QIXAE_API int32_t g_AETraceLevel;
// Dump folder of option 5 (the folder the dump manager made), "" after DeleteAudioEngineInst.
extern QIXAE_API std::string g_strDumpfilePath;
// Record and playback call-id texts of options 2 and 3 (stored only).
extern QIXAE_API std::string g_strRecordCid;
extern QIXAE_API std::string g_strPlaybackCid;
