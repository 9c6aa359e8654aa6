#pragma once
// The per-engine settings and state record. The engine derives from it
// first and hands itself as Varod* to every channel, chain, device engine
// and platform it creates. No lock: the engine writes from its dispatcher
// thread, the chains write their exchange fields from the audio threads, and
// readers accept a value of the previous frame.
//
// One header for every subsystem: later subsystems add their fields at the
// end of the class (section "Fields of other subsystems"). Names other texts
// use for fields kept here:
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

namespace ulmarin {

struct tagMicGainState {
    float fValues[5];
    int32_t nState;
};

class Varod {
public:
    Varod();
    explicit Varod(unsigned int engineId);
    virtual ~Varod();

    // Fills the record from the default-settings store of its engine id.
    int InitFromDefualtSetting();

    void SetTrainFlag(bool v) { m_bTrainSolution = v; }
    void SetRawDataModeForSpk(bool v) { m_deviceProperty.bSpkRawDataMode = v; }
    bool GetRawDataModeForSpk() const { return m_deviceProperty.bSpkRawDataMode != 0; }
    // Only switches the mode off; true changes nothing.
    void SetRawDataModeForMic(bool v) {
        if (!v) m_deviceProperty.bMicRawDataMode = 0;
    }
    bool GetRawDataModeForMic() const { return m_deviceProperty.bMicRawDataMode != 0; }
    void SetMultiChannelPreprocessFlag(bool v) { m_deviceProperty.bMultiChannelPreprocess = v; }
    void SetMusicModeFlagForMultiChannelPreprocess(bool v) { m_deviceProperty.bMusicMode = v; }
    bool GetMultiChannelPreprocessFlag() const {
        return m_deviceProperty.bMultiChannelPreprocess != 0 && m_deviceProperty.bMusicMode == 0;
    }
    void SetVPIOFlag(bool v) { m_deviceProperty.bVPIO = v; }
    bool GetVPIOFlag() const { return m_deviceProperty.bVPIO != 0; }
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
    uint32_t m_uMicVolume = 0xFFFFFFFFu;
    uint32_t m_uSpeakerVolume = 0xFFFFFFFFu;
    tagMicGainState m_micGainState = {{0, 0, 0, 0, 0}, 0};
    uint32_t m_micLevelMetrics[16] = {};  // zeroed: the metrics store copies all sixteen
    uint8_t m_bCaptureRunning = 0;
    uint8_t m_bCaptureEngineMute = 0;
    uint8_t m_bSharingMute = 0;
    uint8_t m_bNeedMuteLater = 0;
    uint8_t m_bLowGainMode = 0;
    uint8_t m_bCaptureStartSucceeded = 0;
    uint8_t m_bPlaybackRunning = 0;
    uint8_t m_bPlaybackEngineMute = 0;
    uint8_t m_bPlaybackStartSucceeded = 0;
    uint8_t m_bDumpAll = 0;
    uint8_t m_bDumpCapture = 0;
    uint8_t m_bDumpPlayback = 0;
    uint8_t m_bDumpMicDagcOutput = 0;
    uint8_t m_bDumpAecOutput = 0;
    uint8_t m_bDumpAudioContent = 0;
    float m_fPlaybackQualityScore = 0.0f;
    uint8_t m_bPlaybackQualityPending = 0;
    uint16_t m_usPlaybackQualityExtra = 0;
    std::string m_strQuomModelPath;
    std::string m_strInferEngineLibPath;
    uint8_t m_bDumpSpkDagcOutput = 0;
    uint8_t m_bDumpMixOutput = 0;
    uint8_t m_bTrainSolution = 0;
    AudioAECAlgorithmType m_nAECType = AUDIO_AEC_TYPE_ALPHA;
    tagNSType m_nNSType = NS_TYPE_NONE;
    tagDagcTypeSettings* m_pDagcTypeSettings = nullptr;
    tagAudioMode m_nAndroidAudioMode = AUDIO_MODE_NOT_SET;
    tagCaptureMode m_nCaptureMode = CAPTURE_MODE_DEFAULT;
    tagPlaybackMode m_nPlaybackMode = PLAYBACK_MODE_DEFAULT;
    int32_t m_nAECTypeCommMode = 4;
    int32_t m_nCaptureModeCommMode = 0;
    int32_t m_nPlaybackModeCommMode = 0;
    uint8_t m_bMicAAGCEnable = 1;
    uint8_t m_bMicDAGCEnable = 1;
    uint8_t m_bSpkAGCEnable = 1;
    uint8_t m_bNSEnable = 1;
    uint8_t m_bECEnable = 1;
    uint8_t m_bSharingECEnable = 1;
    int32_t m_nBypassPlaybackNR = -1;
    char m_szMicDeviceText[1024] = {};
    tagAudioDeviceProperty m_deviceProperty = {};
    uint32_t m_uFrameDurationMs = 10;
    uint8_t m_bLeftChannelOnly = 0;
    uint8_t m_bPlaybackCNG = 1;
    float m_fSettingsVersion = 0.0f;
    float m_fPlaybackLowPassLevel = 0.0f;
    uint32_t m_uEngineId;
    uint8_t m_bMicDeviceChanged = 0;
    float m_dagcParams[5] = {0, 0, 0, 0, 0};
    uint32_t m_uDagcState = 0;
    int32_t m_nDagcParamCount = 0;
    float m_fDagcGain = 1.0f;
    float m_dagcParamsV2[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float m_processingStats[4] = {0, 0, 0, 0};
    uint8_t m_bPlaybackHrtfEnabled = 0;
    uint8_t m_bPlaybackStereo = 0;
    QixWaveFormat m_workingFormat = {};
    QixWaveFormat m_captureFormat = {};
    QixWaveFormat m_sharingFormat = {};
    QixWaveFormat m_processSharingFormat = {};
    QixWaveFormat m_playbackFormat = {};
    int32_t m_nAudioCaptureMethod = 0;
    int32_t m_nAudioPlaybackMethod = 0;
    int32_t m_nAudioSPCStatus = -1;
    int32_t m_nAudioStaticPerfLevel = -1;
    int32_t m_nAsyncMode = 0;  // 2 = asynchronous engine mode
    uint8_t m_bSCKAudioSharinglOnMacEnable = 0;
    uint8_t m_bProcessSharing = 0;

    // Fields of other subsystems.
    float m_fMicVolumeDB = 0.0f;
    float m_fMicVolumeRangeDB[4] = {0, 0, 0, 0};  // min, max without boost, max, step (dB)
    uint32_t m_nAgcOptimalState = 0;
    float m_fVadResult[5] = {0, 0, 0, 0, 0};
    uint32_t m_nVornEchoFigure = 0;
    uint32_t m_nAecState = 0;
    float m_fDagcV2Value = 0.0f;
    float m_fDagcV2Values[5] = {0, 0, 0, 0, 0};
    float m_fDagcLevelDB[2] = {0, 0};          // record chain: output, input level (dB)
    float m_fPlaybackDagcLevelDB[2] = {0, 0};  // playback chain: output, input level (dB)
    AudioAECAlgorithmType m_nVOIPAECType = AUDIO_AEC_TYPE_ALPHA;
    AudioAECAlgorithmType m_nSharingAECType = AUDIO_AEC_TYPE_ALPHA;
    uint8_t m_bAudioStreamMute = 0;
    uint16_t m_usStereoPlaybackCapability = 0;  // 2 = the device path plays stereo
    uint32_t m_uInternalSampleRate = 48000;
};

// True on every platform this engine runs on.
unsigned int IsValidOSForRawDataCapture();

}  // namespace ulmarin
