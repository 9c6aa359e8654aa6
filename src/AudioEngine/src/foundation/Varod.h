#pragma once
// The per-engine settings and state record. The engine derives from it
// first and hands itself as Varod* to every channel, chain, device engine
// and platform it creates; the real-time status processor keeps one more.
//
// Threads and rules:
//  1. Construction and InitFromDefualtSetting run on the creating thread
//     before the record is handed out; m_uEngineId is fixed from then on.
//  2. Every other field may be read and written from any thread with no
//     lock: the engine writes from its dispatcher thread, the chains write
//     their exchange fields from the audio threads, and a reader accepts a
//     value of the previous frame.
//     - Scalars and arrays of scalars are QixAeSharedValue (SharedFields.h):
//       plain assignment and reading, atomic per element; a store releases
//       and a load acquires, so a flag stored after its values publishes them
//       (m_bPlaybackQualityPending after the score, m_bMicDeviceChanged after
//       the device text); the consumer clears such a flag with Exchange(0).
//     - Multi-field records (the wave formats, m_deviceProperty, the
//       microphone device text) are QixAeSharedRecord: read with Load(), set
//       with Store() or Update(); a reader never sees a half-written record.
//     - Each chain's pair of m_processingStats is stored as one 8-byte value.
//     - The two configuration paths are QixAeSharedText: set-up and
//       configuration threads only, never an audio thread.
//  3. The record owns nothing it points to: m_pDagcTypeSettings is the
//     default-settings store's record.
//
//   ulmarin::Varod v(callId);                       // dispatcher, at start-up
//   v.SetECEnable(false);                           // dispatcher
//   if (v.GetECEnable()) ...                        // audio thread, each frame
//   QixWaveFormat f = v.m_captureFormat.Load();     // device engine
//   v.m_processingStats[0] = {level, gain};         // record chain, each frame
//
// One header for every subsystem: later subsystems add their fields at the
// end of the class (section "Fields of other subsystems"), by the same rules.
// Names other texts use for fields kept here:
//   m_bSingleTalkerLowGainMode -> m_bLowGainMode
//   m_bMicDeviceReset          -> m_bMicDeviceChanged
//   m_szMicDeviceID            -> m_szMicDeviceText
//   m_nMicVolume, m_nSpeakerVolume -> m_uMicVolume, m_uSpeakerVolume
//   m_nMicVolumeHistogram      -> m_micLevelMetrics
//   m_fPlaybackQuomValue, m_bPlaybackQuomPending, m_nPlaybackQuomCount
//                              -> m_fPlaybackQualityScore, m_bPlaybackQualityPending, m_usPlaybackQualityExtra
//   m_bCaptureMuted            -> m_bCaptureEngineMute
//   capture AEC type, echo-canceller type of the default mode -> m_nAECType
//   capture timer interval     -> m_uFrameDurationMs
//   digital-AGC statistics     -> m_processingStats
//   capture-started flag       -> m_bCaptureRunning
//   sharing capture formats    -> m_sharingFormat, m_processSharingFormat
#include <cstdint>
#include <string>

#include "foundation/AudioDeviceProperty.h"
#include "foundation/AudioSettingsTypes.h"
#include "foundation/QixWaveFormat.h"
#include "foundation/SharedFields.h"

namespace ulmarin {

// Microphone gain state of the record chain: it reads the five values every
// frame and writes the state word.
struct tagMicGainState {
    QixAeSharedValue<float> fValues[5];
    QixAeSharedValue<int32_t> nState;
};

// One chain's two processing figures, stored together each frame.
struct alignas(8) tagProcessingStatsPair {
    float fFirst;
    float fSecond;
};

struct tagMicDeviceText {
    char text[1024];
};

class Varod {
public:
    Varod();
    explicit Varod(unsigned int engineId);
    virtual ~Varod();

    // Fills the record from the default-settings store of its engine id.
    int InitFromDefualtSetting();

    void SetTrainFlag(bool v) { m_bTrainSolution = v; }
    void SetRawDataModeForSpk(bool v) {
        m_deviceProperty.Update([v](tagAudioDeviceProperty& p) { p.bSpkRawDataMode = v; });
    }
    bool GetRawDataModeForSpk() const { return m_deviceProperty.Load().bSpkRawDataMode != 0; }
    // Only switches the mode off; true changes nothing.
    void SetRawDataModeForMic(bool v) {
        if (!v) m_deviceProperty.Update([](tagAudioDeviceProperty& p) { p.bMicRawDataMode = 0; });
    }
    bool GetRawDataModeForMic() const { return m_deviceProperty.Load().bMicRawDataMode != 0; }
    void SetMultiChannelPreprocessFlag(bool v) {
        m_deviceProperty.Update([v](tagAudioDeviceProperty& p) { p.bMultiChannelPreprocess = v; });
    }
    void SetMusicModeFlagForMultiChannelPreprocess(bool v) {
        m_deviceProperty.Update([v](tagAudioDeviceProperty& p) { p.bMusicMode = v; });
    }
    bool GetMultiChannelPreprocessFlag() const {
        const tagAudioDeviceProperty p = m_deviceProperty.Load();
        return p.bMultiChannelPreprocess != 0 && p.bMusicMode == 0;
    }
    void SetVPIOFlag(bool v) {
        m_deviceProperty.Update([v](tagAudioDeviceProperty& p) { p.bVPIO = v; });
    }
    bool GetVPIOFlag() const { return m_deviceProperty.Load().bVPIO != 0; }
    // 3 for null (the earlier pointer stays); the store keeps ownership.
    int SetDAGCTypeParameters(tagDagcTypeSettings* p) {
        if (p == nullptr) return 3;
        m_pDagcTypeSettings = p;
        return 0;
    }
    tagDagcTypeSettings* GetDAGCTypeParameters() const { return m_pDagcTypeSettings; }
    void SetNSType(const tagNSType& t) { m_nNSType = t; }
    tagNSType GetNSType() const { return m_nNSType; }
    void SetMicAAGCEnable(bool v) { m_bMicAAGCEnable = v; }
    bool GetMicAAGCEnable() const { return m_bMicAAGCEnable != 0; }
    void SetMicDAGCEnable(bool v) { m_bMicDAGCEnable = v; }
    bool GetMicDAGCEnable() const { return m_bMicDAGCEnable != 0; }
    void SetNSEnable(bool v) { m_bNSEnable = v; }
    bool GetNSEnable() const { return m_bNSEnable != 0; }
    void SetSpkAGCEnable(bool v) { m_bSpkAGCEnable = v; }
    bool GetSpkAGCEnable() const { return m_bSpkAGCEnable != 0; }
    void SetECEnable(bool v) { m_bECEnable = v; }
    bool GetECEnable() const { return m_bECEnable != 0; }
    // Clears the dump flags but capture and playback; the all-flag only when asked.
    int ResetDumpFlags(bool all);
    void SetAudioCaptureDeviceProperty(const tagAudioDeviceProperty& p);
    void SetAudioPlaybackDeviceProperty(const tagAudioDeviceProperty& p);

    // Fields in declaration order.
    QixAeSharedValue<uint32_t> m_uMicVolume = 0xFFFFFFFFu;
    QixAeSharedValue<uint32_t> m_uSpeakerVolume = 0xFFFFFFFFu;
    tagMicGainState m_micGainState = {};  // all 0
    QixAeSharedValue<uint32_t> m_micLevelMetrics[16] = {};  // zeroed: the metrics store copies all sixteen
    QixAeSharedValue<uint8_t> m_bCaptureRunning = 0;
    QixAeSharedValue<uint8_t> m_bCaptureEngineMute = 0;
    QixAeSharedValue<uint8_t> m_bSharingMute = 0;
    QixAeSharedValue<uint8_t> m_bNeedMuteLater = 0;
    QixAeSharedValue<uint8_t> m_bLowGainMode = 0;
    QixAeSharedValue<uint8_t> m_bCaptureStartSucceeded = 0;
    QixAeSharedValue<uint8_t> m_bPlaybackRunning = 0;
    QixAeSharedValue<uint8_t> m_bPlaybackEngineMute = 0;
    QixAeSharedValue<uint8_t> m_bPlaybackStartSucceeded = 0;
    QixAeSharedValue<uint8_t> m_bDumpAll = 0;
    QixAeSharedValue<uint8_t> m_bDumpCapture = 0;
    QixAeSharedValue<uint8_t> m_bDumpPlayback = 0;
    QixAeSharedValue<uint8_t> m_bDumpMicDagcOutput = 0;
    QixAeSharedValue<uint8_t> m_bDumpAecOutput = 0;
    QixAeSharedValue<uint8_t> m_bDumpAudioContent = 0;
    QixAeSharedValue<float> m_fPlaybackQualityScore = 0.0f;
    QixAeSharedValue<uint8_t> m_bPlaybackQualityPending = 0;
    QixAeSharedValue<uint16_t> m_usPlaybackQualityExtra = 0;
    QixAeSharedText m_strQuomModelPath;
    QixAeSharedText m_strInferEngineLibPath;
    QixAeSharedValue<uint8_t> m_bDumpSpkDagcOutput = 0;
    QixAeSharedValue<uint8_t> m_bDumpMixOutput = 0;
    QixAeSharedValue<uint8_t> m_bTrainSolution = 0;
    QixAeSharedValue<AudioAECAlgorithmType> m_nAECType = AUDIO_AEC_TYPE_ALPHA;
    QixAeSharedValue<tagNSType> m_nNSType = NS_TYPE_NONE;
    QixAeSharedValue<tagDagcTypeSettings*> m_pDagcTypeSettings = nullptr;
    QixAeSharedValue<tagAudioMode> m_nAndroidAudioMode = AUDIO_MODE_NOT_SET;
    QixAeSharedValue<tagCaptureMode> m_nCaptureMode = CAPTURE_MODE_DEFAULT;
    QixAeSharedValue<tagPlaybackMode> m_nPlaybackMode = PLAYBACK_MODE_DEFAULT;
    QixAeSharedValue<int32_t> m_nAECTypeCommMode = 4;
    QixAeSharedValue<int32_t> m_nCaptureModeCommMode = 0;
    QixAeSharedValue<int32_t> m_nPlaybackModeCommMode = 0;
    QixAeSharedValue<uint8_t> m_bMicAAGCEnable = 1;
    QixAeSharedValue<uint8_t> m_bMicDAGCEnable = 1;
    QixAeSharedValue<uint8_t> m_bSpkAGCEnable = 1;
    QixAeSharedValue<uint8_t> m_bNSEnable = 1;
    QixAeSharedValue<uint8_t> m_bECEnable = 1;
    QixAeSharedValue<uint8_t> m_bSharingECEnable = 1;
    QixAeSharedValue<int32_t> m_nBypassPlaybackNR = -1;
    QixAeSharedRecord<tagMicDeviceText> m_szMicDeviceText;  // zero
    QixAeSharedRecord<tagAudioDeviceProperty> m_deviceProperty;  // all 0
    QixAeSharedValue<uint32_t> m_uFrameDurationMs = 10;
    QixAeSharedValue<uint8_t> m_bLeftChannelOnly = 0;
    QixAeSharedValue<uint8_t> m_bPlaybackCNG = 1;
    QixAeSharedValue<float> m_fSettingsVersion = 0.0f;
    QixAeSharedValue<float> m_fPlaybackLowPassLevel = 0.0f;
    uint32_t m_uEngineId;  // fixed at construction
    QixAeSharedValue<uint8_t> m_bMicDeviceChanged = 0;
    QixAeSharedValue<float> m_dagcParams[5] = {0, 0, 0, 0, 0};
    QixAeSharedValue<uint32_t> m_uDagcState = 0;
    QixAeSharedValue<int32_t> m_nDagcParamCount = 0;
    QixAeSharedValue<float> m_fDagcGain = 1.0f;
    QixAeSharedValue<float> m_dagcParamsV2[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // [0] the record chain's pair, [1] the playback chain's.
    QixAeSharedValue<tagProcessingStatsPair> m_processingStats[2] = {};
    QixAeSharedValue<uint8_t> m_bPlaybackHrtfEnabled = 0;
    QixAeSharedValue<uint8_t> m_bPlaybackStereo = 0;
    QixAeSharedRecord<QixWaveFormat> m_workingFormat;
    QixAeSharedRecord<QixWaveFormat> m_captureFormat;
    QixAeSharedRecord<QixWaveFormat> m_sharingFormat;
    QixAeSharedRecord<QixWaveFormat> m_processSharingFormat;
    QixAeSharedRecord<QixWaveFormat> m_playbackFormat;
    QixAeSharedValue<int32_t> m_nAudioCaptureMethod = 0;
    QixAeSharedValue<int32_t> m_nAudioPlaybackMethod = 0;
    QixAeSharedValue<int32_t> m_nAudioSPCStatus = -1;
    QixAeSharedValue<int32_t> m_nAudioStaticPerfLevel = -1;
    QixAeSharedValue<int32_t> m_nAsyncMode = 0;  // 2 = asynchronous engine mode
    QixAeSharedValue<uint8_t> m_bSCKAudioSharinglOnMacEnable = 0;
    QixAeSharedValue<uint8_t> m_bProcessSharing = 0;

    // Fields of other subsystems.
    QixAeSharedValue<float> m_fMicVolumeDB = 0.0f;
    QixAeSharedValue<float> m_fMicVolumeRangeDB[4] = {0, 0, 0, 0};  // min, max without boost, max, step (dB)
    QixAeSharedValue<uint32_t> m_nAgcOptimalState = 0;
    QixAeSharedValue<float> m_fVadResult[5] = {0, 0, 0, 0, 0};
    QixAeSharedValue<uint32_t> m_nVornEchoFigure = 0;
    QixAeSharedValue<uint32_t> m_nAecState = 0;
    QixAeSharedValue<float> m_fDagcV2Value = 0.0f;
    QixAeSharedValue<float> m_fDagcV2Values[5] = {0, 0, 0, 0, 0};
    QixAeSharedValue<float> m_fDagcLevelDB[2] = {0, 0};          // record chain: output, input level (dB)
    QixAeSharedValue<float> m_fPlaybackDagcLevelDB[2] = {0, 0};  // playback chain: output, input level (dB)
    QixAeSharedValue<AudioAECAlgorithmType> m_nVOIPAECType = AUDIO_AEC_TYPE_ALPHA;
    QixAeSharedValue<AudioAECAlgorithmType> m_nSharingAECType = AUDIO_AEC_TYPE_ALPHA;
    QixAeSharedValue<uint8_t> m_bAudioStreamMute = 0;
    QixAeSharedValue<uint16_t> m_usStereoPlaybackCapability = 0;  // 2 = the device path plays stereo
    QixAeSharedValue<uint32_t> m_uInternalSampleRate = 48000;
};

// True on every platform this engine runs on.
unsigned int IsValidOSForRawDataCapture();

}  // namespace ulmarin
