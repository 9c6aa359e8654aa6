#pragma once
// Selectors and small records of the engine interface (IQixAudioEngine.h)
// that belong to no other component: processing-switch modes, QoS item
// kinds, status names, tap points, call status, engine options, the
// per-channel receive metrics and the records of GetAudioStatus 2 and 5.
//
// Threads and ownership: plain values and records without operations; the
// caller owns every record it hands in or gets back.
//
//   QIXAE_DAGCType type = QIXAE_DAGC_TYPE_NEW;
//   engine->SetMicAGCStatus(true, QIX_AGC_MODE_DIGITAL, type);
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/metrics/AudioMetricsCallRecord.h"

// Trace levels of SetTraceFilter (accepted and ignored).
enum QixAeTraceLevel : int32_t {
    QIXAE_TRACE_ERROR = 0,
    QIXAE_TRACE_WARNING = 1,
    QIXAE_TRACE_INFO = 2,
    QIXAE_TRACE_DETAIL = 3,
};

// Noise-suppression level (checked, not kept).
enum QIX_NSLevel : int32_t {
    QIX_NS_LEVEL_DEFAULT = 0,
    QIX_NS_LEVEL_LOW = 1,
    QIX_NS_LEVEL_MODERATE = 2,
    QIX_NS_LEVEL_HIGH = 3,
    QIX_NS_LEVEL_VERY_HIGH = 4,
};

// Microphone gain-control family: 1 digital, 2 analog; other values select nothing.
enum QIX_AGCMode : int32_t {
    QIX_AGC_MODE_NONE = 0,
    QIX_AGC_MODE_DIGITAL = 1,
    QIX_AGC_MODE_ANALOG = 2,
};

// Digital AGC kind: 0 standard, 1 new AGC, 2 noise-removal AGC (microphone only).
enum QIXAE_DAGCType : int32_t {
    QIXAE_DAGC_TYPE_STANDARD = 0,
    QIXAE_DAGC_TYPE_NEW = 1,
    QIXAE_DAGC_TYPE_BNR = 2,
};

// Echo-cancellation mode (not used by the engine).
enum QIX_ECmode : int32_t {
    QIX_EC_MODE_DEFAULT = 0,
    QIX_EC_MODE_CONFERENCE = 1,
    QIX_EC_MODE_AEC = 2,
};

// QoS item kinds: 1 carries a QIXAE_QOS_NETWORK_PARAM for the send channel;
// 1000 is ignored.
enum QIXAE_QosType : int32_t {
    QIXAE_QOS_NONE = 0,
    QIXAE_QOS_NETWORK_PARAM_TYPE = 1,
    QIXAE_QOS_IGNORED = 1000,
};

// Kinds of external media processing (SetExternalMediaProcessing).
enum QIXAE_ProcessingTypes : int32_t {
    QIXAE_PROCESSING_PLAYBACK_PER_CHANNEL = 0,
    QIXAE_PROCESSING_PLAYBACK_ALL = 1,
    QIXAE_PROCESSING_RECORD_PER_CHANNEL = 2,
    QIXAE_PROCESSING_RECORD_ALL = 3,
};

// A device sample rate in Hz.
enum QIXAE_SAMPLE_RATE : int32_t {
    QIXAE_SAMPLE_RATE_8000 = 8000,
    QIXAE_SAMPLE_RATE_16000 = 16000,
    QIXAE_SAMPLE_RATE_32000 = 32000,
    QIXAE_SAMPLE_RATE_44100 = 44100,
    QIXAE_SAMPLE_RATE_48000 = 48000,
};

// The engine's QoE statistics: GetAudioStatus 2 copies them into a record
// the caller constructed (it holds a std::string, so raw bytes will not do).
// Of each mean kept twice, the first copy is the one copied out.
struct QoEMStaticsRecord {
    uint32_t aecType = 0;
    int32_t maxSpeakers = 0;
    float speakingSeconds[6] = {};
    int32_t overallCount = 0;
    float overallMean[2] = {};
    float indexMean[6] = {};
    float indexMean2[6] = {};
    int32_t indexCount[6] = {};
    float secondMean[2] = {};
    int32_t secondCount = 0;
    int32_t mosCount = 0;
    float silentSeconds = 0.0f;
    float mosMean[2] = {};
    float mosBuckets[5] = {};  // s with a MOS in [0,1), [1,2), [2,3), [3,4), [4,5]
    std::string mosText;       // each accepted MOS with 2 decimals and one blank
};

// Names of the status records of GetAudioStatus, 0..13. Statuses 2
// (QoEMStaticsRecord) and 5 (tagQIXAEAudioDataMetics, AudioMetricsCallRecord.h)
// hold strings: pass a constructed record of that type and its sizeof.
enum AudioStatusName : int32_t {
    AudioStatusName_First = 0,
    AudioStatusName_Last = 13,
};

// Points of a local data tap, 1..7.
enum AudioLocalDataTransportType : int32_t {
    AudioLocalDataTransport_First = 1,
    AudioLocalDataTransport_Last = 7,
};

// The caller's call status (stored nowhere: GetAudioCallStatus answers 0).
enum AQE_Status : int32_t {
    AQE_STATUS_IDLE = 0,
    AQE_STATUS_IN_CALL = 1,
};

// Windows audio-processing-object bypass modes (not supported here).
enum BypassWindowsAPOMode : int32_t {
    BypassWindowsAPO_None = 0,
    BypassWindowsAPO_Capture = 1,
    BypassWindowsAPO_Playback = 2,
    BypassWindowsAPO_Both = 3,
};

namespace tav {

// Engine options of SetOption / GetOption; 1001 is the device-status switch (one byte).
enum TavAudioOption : int32_t {
    TavAudioOption_DeviceStatusNotify = 1001,
};

enum TavAudioProcessingStatisticsType : int32_t {
    TavAudioProcessingStatistics_CaptureDAGC = 0,
    TavAudioProcessingStatistics_PlaybackDAGC = 1,
};

// Dynamic performance control modules; 0 is the send-side noise removal.
enum NEW_DPC_AUDIO_MODULE : int32_t {
    NEW_DPC_AUDIO_MODULE_BNR = 0,
};

// Device-status events of IQixAudioEngineSink::OnDeviceStatus.
enum TavMediaEngineEventType : int32_t {
    TavMediaEngineEvent_CaptureStarted = 1000,
    TavMediaEngineEvent_CaptureStartTimeout = 1001,
    TavMediaEngineEvent_CaptureDataAvailable = 1002,
    TavMediaEngineEvent_CaptureNoDataTimeout = 1003,
    TavMediaEngineEvent_PlaybackStarted = 1004,
    TavMediaEngineEvent_PlaybackStartTimeout = 1005,
    TavMediaEngineEvent_PlaybackDataAvailable = 1006,
    TavMediaEngineEvent_PlaybackNoDataTimeout = 1007,
    TavMediaEngineEvent_CaptureStopped = 1008,
    TavMediaEngineEvent_PlaybackStopped = 1009,
    TavMediaEngineEvent_DecodeSuccess = 1010,
};

}  // namespace tav

// The application's adaptive-bandwidth record, stored and returned whole;
// the engine reads none of its fields. Bandwidths in bit/s.
struct AdaptiveAudioBWConfig {
    bool enable = true;
    bool opusDREDEnabled = false;
    int32_t minBandwidth = 26000;
    int32_t maxBandwidth = 60000;
    int32_t opusDREDBandwidth = 85000;
    int32_t reserved1 = 1;
    int32_t reserved2 = 4;
    int32_t reserved3 = 4;
};

// Five signed bytes: input speech level dB, output speech level dB, input
// noise level dB, 127, AEC echo-return loss dB (each clamped to -128..127).
struct VoiceQualityIndicator {
    int8_t inputSpeechLevelDB = 0;
    int8_t outputSpeechLevelDB = 0;
    int8_t inputNoiseLevelDB = 0;
    int8_t reserved = 127;
    int8_t aecErlDB = 0;
};

// The watchdog's running decode totals over the receive channels.
struct AEDecodePacketStatistics {
    uint32_t receivedPackets = 0;
    uint32_t decodedFrames = 0;
    uint32_t decodeFailedFrames = 0;
    uint32_t concealedFrames = 0;
};

// Receive metrics of one receive channel since the previous query; times in ms.
struct _AudioReceiveMetrics {
    uint32_t concealedTime = 0;
    uint32_t maxConcealedTime = 0;
    uint32_t activeSpeechTime = 0;
    uint32_t activeSpeechConcealedTime = 0;
    uint32_t maxActiveSpeechConcealedTime = 0;
    uint32_t silenceFromGatewayCount = 0;
    uint32_t cngPacketCount = 0;
    uint32_t silenceSuppressionCount = 0;
    uint32_t maxSilenceSuppression = 0;
    uint32_t maxUnderrunCount = 0;
    uint32_t otherConcealedTime = 0;
    uint32_t overflowConcealedTime = 0;
    uint32_t emptyConcealedTime = 0;
    uint32_t lateConcealedTime = 0;
    uint32_t jbUpdateCount = 0;
    uint32_t gapsOver60Ms = 0;
    uint32_t gapsOver120Ms = 0;
    std::vector<uint32_t> burstLossCounts;
    uint64_t codecDecodeInfo64 = 0;
    uint32_t codecDecodeInfo32 = 0;
};
