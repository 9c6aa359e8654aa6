/*
 * Holds the audio engine's settings as named values in one process-wide store. The constructor
 * fills m_confMgr with built-in defaults through Initialize, and getInstance then calls load
 * before handing the store out. Simple values are read and written by name through typed
 * accessors, while larger parameter sets are kept as records whose getters return pointers.
 * Choosing the main echo-canceller type also rewrites the noise-suppression, gain-control and
 * raw-data settings that go with it, so that call should come before individual overrides of
 * those. The list of dump modules is walked with a cursor under its own mutex.
 */
#include "foundation/AudioDefaultSettings.h"

#include <cstring>
#include <new>

#include "foundation/AeTrace.h"
#include "moru/MrSystem.h"

// Both macros print this, so they work only in non-static members. The body is pasted after the
// formatter's own << chain, which is why it may be a bare string or several pieces joined by <<,
// but not an expression that needs brackets of its own.
#define ADS_TRACE(level, body) QIXAE_TRACE_THIS(level, "AudioDefaultSettings " << body)
#define ADS_TRACE_CID(level, body) QIXAE_TRACE_CID(level, m_uId, "AudioDefaultSettings " << body)

// The setting names used with m_confMgr. Defaults, getters and setters meet only through these
// strings, so a setting must use the same constant in all three places. Names with COMMMODE are
// separate entries: writing one leaves its plain counterpart unchanged.
const char* _QIXAE_AECTYPE_ = "QixAudioAECType";
const char* _QIXAE_AECTYPE_COMMMODE_ = "QixAudioAECTypeForCommMode";
const char* _QIXAE_ANDROID_AUDIOMODE_ = "QixAndroidAudioMode";
const char* _QIXAE_CAPTUREMODE_ = "QixAudioCaptureMode";
const char* _QIXAE_CAPTUREMODE_COMMMODE_ = "QixAudioCaptureModeForCommunicationMode";
const char* _QIXAE_PLAYBACKMODE_ = "QixAudioPlaybackMode";
const char* _QIXAE_PLAYBACKMODE_COMMMODE_ = "QixAudioPlaybackModeForCommunicationMode";
const char* _QIXAE_CAPTURESAMPLERATE_ = "QixAudioCaptureSampleRate";
const char* _QIXAE_PLAYBACKSAMPLERATE_ = "QixAudioPlaybackSampleRate";
const char* _QIXAE_INPUTGAIN_ = "QixAudioInputGain";
const char* _QIXAE_OUTPUTGAIN_ = "QixAudioOutGain";
const char* _QIXAE_VPIOENABLE_ = "QixAudioVPIOEnabled";
const char* _QIXAE_NSTYPE_ = "QixAudioNSType";
const char* _QIXAE_AUDIO_RAWDATA_DIGITAL_GAIN_ = "QixAudioRawDataDigitalGain";
const char* _QIXAE_ZVAECPARAMETER_ = "QixAudioZVAECParameter";
const char* _QIXAE_AGCSETTING_ = "QixAudioAGCSetting";
const char* _QIXAE_GIPSAECNLP_ = "QixAudioGIPSAECNLP";
const char* _QIXAE_WINMACAECNLP_ = "QixAudioWINMACAECNLP";
const char* _QIXAE_DAGCTYPE_ = "QixAudioDAGCType";
const char* _QIXAE_ANDROIDCAPTURESETTING_ = "AudioAndroidCaptureSetting";
const char* _QIXAE_NEWDAGCSETTING_PLAYBACK_ = "QixAudioPlaybackNewDAGCSetting";
const char* _QIXAE_RTCDAGCSETTING_PLAYBACK_ = "QixAudioPlaybackRtcDAGCSetting";
const char* _QIXAE_NEWDAGCSETTING_CAPTURE_ = "QixAudioCaptureNewDAGCSetting";
const char* _QIXAE_RTCDAGCSETTING_CAPTURE_ = "QixAudioCaptureRtcDAGCSetting";
const char* _QIXAE_NEWDAGCSETTING_PLAYBACK_RAWDATA_ = "QixAudioPlaybackNewDAGCRawDataSetting";
const char* _QIXAE_RTCDAGCSETTING_PLAYBACK_RAWDATA_ = "QixAudioPlaybackRtcDAGCRawDataSetting";
const char* _QIXAE_NEWDAGCSETTING_CAPTURE_RAWDATA_ = "QixAudioCaptureNewDAGCRawDataSetting";
const char* _QIXAE_RTCDAGCSETTING_CAPTURE_RAWDATA_ = "QixAudioCaptureRtcDAGCRawDataSetting";
const char* _QIXAE_AUDIO_AAEC_PARAM_ = "QixAudioAAECParam";
const char* _QIXAE_AUDIO_MIC_RAWDATA_MODE_PARAM_ = "QixAudioMicRawDataModeParam";
const char* _QIXAE_AUDIO_SPK_RAWDATA_MODE_PARAM_ = "QixAudioSpkRawDataModeParam";
const char* _QIXAE_AUDIO_MULTICHANNEL_PREPROCESS_PARAM_ = "QixAudioMultiChannelPreprocessParam";
const char* _QIXAE_AUDIO_MIC_SE_MODE_PARAM_ = "QixAudioMicSEModeParam";
const char* _QIXAE_AUDIO_SPK_SE_MODE_PARAM_ = "QixAudioSpkSEModeParam";
const char* _TRAINSOLUTION_ = "TrainSolution";
const char* _QIXAE_AUDIO_CAP_DMO_SETTING_ = "QixAudioCaptureDMOSetting";

// Short names, not the store's names above: "AECType" here and "QixAudioAECType" there are
// different strings and cannot replace one another in m_confMgr.
const char* audio_mode_str = "AudioMode";
const char* version_str = "Version";
const char* aec_str = "AECType";
const char* aec_comm_str = "AECTypeForCommunicationMode";
const char* capture_mode_str = "CaptureMode";
const char* playback_mode_str = "PlaybackMode";
const char* capture_mode_comm_str = "CaptureModeForCommunicationMode";
const char* playback_mode_comm_str = "PlaybackModeForCommunicationMode";

uint32_t IsValidOS(uint32_t) { return 0xFFFFFFFFu; }

// Only the first call's id takes effect, because the static holder is built once; later ids are
// ignored. load(false) is called again on each call, the first included. The store belongs to the
// holder and lives until program exit, so callers must not delete the pointer.
CAudioDefaultSettings* CAudioDefaultSettings::getInstance(uint32_t id) {
    // The first load runs inside the one-time initialisation, so a second
    // thread's first call waits for a loaded store instead of reading one
    // half filled.
    struct Holder {
        explicit Holder(uint32_t i) : store(i) { store.load(false); }
        CAudioDefaultSettings store;
    };
    static Holder s_holder(id);
    s_holder.store.load(false);
    return &s_holder.store;
}

CAudioDefaultSettings::CAudioDefaultSettings(uint32_t id) : m_uId(id) {
    m_dumpModules.Clear();
    Initialize();
}

CAudioDefaultSettings::~CAudioDefaultSettings() { m_dumpModules.Clear(); }

// Runs from the constructor, before any load, so loaded settings come on top of these values. The
// explicit template argument fixes the type of the entry, and the typed getter for the same name
// uses the same one; change both together. The values are written directly and not through
// setAECType, so the pairing done there is not applied: the store starts with the ALPHA canceller
// beside the WEBRTC noise suppressor.
bool CAudioDefaultSettings::Initialize() {
    m_confMgr.SetParam<AudioAECAlgorithmType>(_QIXAE_AECTYPE_, AUDIO_AEC_TYPE_ALPHA);
    m_confMgr.SetParam<AudioAECAlgorithmType>(_QIXAE_AECTYPE_COMMMODE_, AUDIO_AEC_TYPE_ALPHA);
    m_confMgr.SetParam<tagAudioMode>(_QIXAE_ANDROID_AUDIOMODE_, AUDIO_MODE_NOT_SET);
    m_confMgr.SetParam<tagCaptureMode>(_QIXAE_CAPTUREMODE_, CAPTURE_MODE_DEFAULT);
    m_confMgr.SetParam<tagCaptureMode>(_QIXAE_CAPTUREMODE_COMMMODE_, CAPTURE_MODE_DEFAULT);
    m_confMgr.SetParam<tagPlaybackMode>(_QIXAE_PLAYBACKMODE_, PLAYBACK_MODE_DEFAULT);
    m_confMgr.SetParam<tagPlaybackMode>(_QIXAE_PLAYBACKMODE_COMMMODE_, PLAYBACK_MODE_DEFAULT);
    m_confMgr.SetParam<int>(_QIXAE_CAPTURESAMPLERATE_, 48000);
    m_confMgr.SetParam<int>(_QIXAE_PLAYBACKSAMPLERATE_, 48000);
    m_confMgr.SetParam<float>(_QIXAE_INPUTGAIN_, 1.0f);
    m_confMgr.SetParam<float>(_QIXAE_OUTPUTGAIN_, 1.0f);
    m_confMgr.SetParam<long>(_QIXAE_VPIOENABLE_, 1L);
    m_confMgr.SetParam<tagNSType>(_QIXAE_NSTYPE_, NS_TYPE_WEBRTC);
    m_confMgr.SetParam<int>(_QIXAE_AUDIO_RAWDATA_DIGITAL_GAIN_, 1);

    AUDIO_ZVAEC_PARAMETERS zv = MakeDefaultZVAECParameters();
    // The records passed from here on are locals that end with this function, so the store depends
    // on SetRecord not keeping the address it is given.
    SetRecord(_QIXAE_ZVAECPARAMETER_, &zv);
    tagAGCPara agc{5, 400, 5000, 15000, false};
    SetRecord(_QIXAE_AGCSETTING_, &agc);
    tagGIPSAECNLPPara gips{400, 8, 256, 3072, 1536, 0, 256, 200};
    SetRecord(_QIXAE_GIPSAECNLP_, &gips);
    tag_WinMacAECNLPPara winmac{0.0f, 40.0f, 4.0f, 4.0f, 0};
    SetRecord(_QIXAE_WINMACAECNLP_, &winmac);
    tagDagcTypeSettings dagc{4, 4};
    SetRecord(_QIXAE_DAGCTYPE_, &dagc);
    tagAndroidCaptureSettings android{false, true};
    SetRecord(_QIXAE_ANDROIDCAPTURESETTING_, &android);
    tag_NEWDagcPara pb = MakeDefaultNewDagcPlayback();
    tag_NEWDagcPara cap = MakeDefaultNewDagcCapture();
    // One record serves both normal directions, while the raw-data entries get their own, which
    // differ in the first number: 5 for playback and 8 for capture. The pb and cap records are
    // each stored twice, under the normal and the raw-data name, as separate entries that can
    // later be changed apart.
    tag_RTCDagcPara rtc{3, 2, false, 0};
    tag_RTCDagcPara rtcPbRaw{5, 5, true, 0};
    tag_RTCDagcPara rtcCapRaw{8, 5, true, 0};
    SetRecord(_QIXAE_NEWDAGCSETTING_PLAYBACK_, &pb);
    SetRecord(_QIXAE_RTCDAGCSETTING_PLAYBACK_, &rtc);
    SetRecord(_QIXAE_NEWDAGCSETTING_CAPTURE_, &cap);
    SetRecord(_QIXAE_RTCDAGCSETTING_CAPTURE_, &rtc);
    SetRecord(_QIXAE_NEWDAGCSETTING_PLAYBACK_RAWDATA_, &pb);
    SetRecord(_QIXAE_RTCDAGCSETTING_PLAYBACK_RAWDATA_, &rtcPbRaw);
    SetRecord(_QIXAE_NEWDAGCSETTING_CAPTURE_RAWDATA_, &cap);
    SetRecord(_QIXAE_RTCDAGCSETTING_CAPTURE_RAWDATA_, &rtcCapRaw);
    tagAAECPara aaec{3, 0.5f, 1.0f};
    SetRecord(_QIXAE_AUDIO_AAEC_PARAM_, &aaec);

    m_confMgr.SetParam<long>(_QIXAE_AUDIO_MIC_RAWDATA_MODE_PARAM_, 0L);
    m_confMgr.SetParam<long>(_QIXAE_AUDIO_SPK_RAWDATA_MODE_PARAM_, 0L);
    m_confMgr.SetParam<long>(_QIXAE_AUDIO_MULTICHANNEL_PREPROCESS_PARAM_, 0L);
    m_confMgr.SetParam<long>(_QIXAE_AUDIO_MIC_SE_MODE_PARAM_, 0L);
    m_confMgr.SetParam<long>(_QIXAE_AUDIO_SPK_SE_MODE_PARAM_, 0L);
    m_confMgr.SetParam<long>(_TRAINSOLUTION_, 0L);
    return true;
}

// Passes NONE as the fallback, which is not the start-up value: Initialize stores ALPHA under both
// names.
AudioAECAlgorithmType CAudioDefaultSettings::getAECType(bool defaultMode) {
    return GetValue<AudioAECAlgorithmType>(defaultMode ? _QIXAE_AECTYPE_ : _QIXAE_AECTYPE_COMMMODE_,
                                           AUDIO_AEC_TYPE_NONE);
}

// With defaultMode false only the communication-mode type is stored and nothing else changes.
// Otherwise the type is stored first and the settings that depend on it are rewritten, overwriting
// earlier individual choices. The return value is that of storing the type alone; results of the
// dependent writes are not reported.
int CAudioDefaultSettings::setAECType(const AudioAECAlgorithmType& type, bool defaultMode) {
    if (!defaultMode) return m_confMgr.SetParam<AudioAECAlgorithmType>(_QIXAE_AECTYPE_COMMMODE_, type);
    int ret = m_confMgr.SetParam<AudioAECAlgorithmType>(_QIXAE_AECTYPE_, type);
    tagDagcTypeSettings pair{0, 0};
    // Works on a copy, so the stored pair changes only through setDAGCTypeParameters. Without a
    // stored record the pair stays {0, 0}.
    if (tagDagcTypeSettings* cur = getDAGCTypeParameters()) pair = *cur;
    auto setNs = [this](tagNSType t) { m_confMgr.SetParam<tagNSType>(_QIXAE_NSTYPE_, t); };
    switch (type) {
        case AUDIO_AEC_TYPE_BUILTIN:
            setNs(NS_TYPE_NONE);
            pair = {4, 4};
            setDAGCTypeParameters(&pair);
            SetRawDataModeForMic(false);
            SetRawDataModeForSpk(false);
            break;
        case AUDIO_AEC_TYPE_WEBRTC:
            setNs(NS_TYPE_WEBRTC);
            // Only type 3 is replaced, by 4; other choices survive. After the ZV case has left {3,
            // 3}, switching to WEBRTC gives {4, 4}, while a pair of 3 and 2 becomes 4 and 2.
            if (pair.speakerAgcType == 3) pair.speakerAgcType = 4;
            if (pair.micAgcType == 3) pair.micAgcType = 4;
            setDAGCTypeParameters(&pair);
            SetRawDataModeForMic(false);
            SetRawDataModeForSpk(false);
            break;
        case AUDIO_AEC_TYPE_ZV:
            setNs(NS_TYPE_ZV);
            pair = {3, 3};
            setDAGCTypeParameters(&pair);
            SetRawDataModeForMic(false);
            SetRawDataModeForSpk(false);
            break;
        // Unlike the cases above, this one writes only the speaker's raw-data flag and leaves the
        // microphone's as it was.
        case AUDIO_AEC_TYPE_ALPHA:
            setNs(NS_TYPE_ALPHA);
            pair = {4, 4};
            setDAGCTypeParameters(&pair);
            SetRawDataModeForSpk(false);
            break;
        // Any other type, NONE included, is stored without touching noise suppression, gain
        // control or the raw-data flags.
        default:
            break;
    }
    return ret;
}

tagNSType CAudioDefaultSettings::getNSType() { return GetValue<tagNSType>(_QIXAE_NSTYPE_, NS_TYPE_NONE); }
int CAudioDefaultSettings::setNSType(const tagNSType& v) { return m_confMgr.SetParam<tagNSType>(_QIXAE_NSTYPE_, v); }
tagCaptureMode CAudioDefaultSettings::getCaptureMode() {
    return GetValue<tagCaptureMode>(_QIXAE_CAPTUREMODE_, CAPTURE_MODE_DEFAULT);
}
int CAudioDefaultSettings::setCaptureMode(const tagCaptureMode& v) {
    return m_confMgr.SetParam<tagCaptureMode>(_QIXAE_CAPTUREMODE_, v);
}
tagCaptureMode CAudioDefaultSettings::getCaptureModeForCommMode() {
    return GetValue<tagCaptureMode>(_QIXAE_CAPTUREMODE_COMMMODE_, CAPTURE_MODE_DEFAULT);
}
int CAudioDefaultSettings::setCaptureModeForCommMode(const tagCaptureMode& v) {
    return m_confMgr.SetParam<tagCaptureMode>(_QIXAE_CAPTUREMODE_COMMMODE_, v);
}
tagPlaybackMode CAudioDefaultSettings::getPlaybackMode() {
    return GetValue<tagPlaybackMode>(_QIXAE_PLAYBACKMODE_, PLAYBACK_MODE_DEFAULT);
}
int CAudioDefaultSettings::setPlaybackMode(const tagPlaybackMode& v) {
    return m_confMgr.SetParam<tagPlaybackMode>(_QIXAE_PLAYBACKMODE_, v);
}
tagPlaybackMode CAudioDefaultSettings::getPlaybackModeForCommMode() {
    return GetValue<tagPlaybackMode>(_QIXAE_PLAYBACKMODE_COMMMODE_, PLAYBACK_MODE_DEFAULT);
}
int CAudioDefaultSettings::setPlaybackModeForCommMode(const tagPlaybackMode& v) {
    return m_confMgr.SetParam<tagPlaybackMode>(_QIXAE_PLAYBACKMODE_COMMMODE_, v);
}
// The fallback is 0, not the 48000 that Initialize stores, so 0 is not a usable rate but a sign
// that no value was read.
int CAudioDefaultSettings::getCaptureSampleRate() { return GetValue<int>(_QIXAE_CAPTURESAMPLERATE_, 0); }
int CAudioDefaultSettings::setCaptureSampleRate(const int& v) {
    return m_confMgr.SetParam<int>(_QIXAE_CAPTURESAMPLERATE_, v);
}
int CAudioDefaultSettings::getPlaybackSampleRate() { return GetValue<int>(_QIXAE_PLAYBACKSAMPLERATE_, 0); }
int CAudioDefaultSettings::setPlaybackSampleRate(const int& v) {
    return m_confMgr.SetParam<int>(_QIXAE_PLAYBACKSAMPLERATE_, v);
}
float CAudioDefaultSettings::getInputGain() { return GetValue<float>(_QIXAE_INPUTGAIN_, 1.0f); }
int CAudioDefaultSettings::setInputGain(const float& v) { return m_confMgr.SetParam<float>(_QIXAE_INPUTGAIN_, v); }
float CAudioDefaultSettings::getOutputGain() { return GetValue<float>(_QIXAE_OUTPUTGAIN_, 1.0f); }
int CAudioDefaultSettings::setOutputGain(const float& v) { return m_confMgr.SetParam<float>(_QIXAE_OUTPUTGAIN_, v); }
int CAudioDefaultSettings::getRawDataDigitalGain() { return GetValue<int>(_QIXAE_AUDIO_RAWDATA_DIGITAL_GAIN_, 1); }
int CAudioDefaultSettings::setRawDataDigitalGain(const int& v) {
    return m_confMgr.SetParam<int>(_QIXAE_AUDIO_RAWDATA_DIGITAL_GAIN_, v);
}
// The stored gain counts only while the microphone's raw-data flag reads as one; otherwise the
// answer is 1. With a stored gain of 4 and the flag at 0 this returns 1, although
// getRawDataDigitalGain still returns 4.
int CAudioDefaultSettings::getDigitalGain() {
    if (!ReadsAsOne(_QIXAE_AUDIO_MIC_RAWDATA_MODE_PARAM_)) return 1;
    return getRawDataDigitalGain();
}
tagAudioMode CAudioDefaultSettings::GetAndroidAudioMode() {
    return GetValue<tagAudioMode>(_QIXAE_ANDROID_AUDIOMODE_, AUDIO_MODE_NOT_SET);
}
int CAudioDefaultSettings::SetAndroidAudioMode(const tagAudioMode& v) {
    return m_confMgr.SetParam<tagAudioMode>(_QIXAE_ANDROID_AUDIOMODE_, v);
}

bool CAudioDefaultSettings::IsRawDataModeForMic() { return ReadsAsOne(_QIXAE_AUDIO_MIC_RAWDATA_MODE_PARAM_); }
bool CAudioDefaultSettings::IsRawDataModeForSpk() { return ReadsAsOne(_QIXAE_AUDIO_SPK_RAWDATA_MODE_PARAM_); }
bool CAudioDefaultSettings::GetMultiChannelPreprocessFlag() {
    return ReadsAsOne(_QIXAE_AUDIO_MULTICHANNEL_PREPROCESS_PARAM_);
}
bool CAudioDefaultSettings::GetSEModeForMic() { return ReadsAsOne(_QIXAE_AUDIO_MIC_SE_MODE_PARAM_); }
bool CAudioDefaultSettings::GetSEModeForSpk() { return ReadsAsOne(_QIXAE_AUDIO_SPK_SE_MODE_PARAM_); }
bool CAudioDefaultSettings::GetTrainSolutionFlag() { return ReadsAsOne(_TRAINSOLUTION_); }
int CAudioDefaultSettings::SetRawDataModeForMic(bool) {
    return m_confMgr.SetParam<long>(_QIXAE_AUDIO_MIC_RAWDATA_MODE_PARAM_, 0L);
}
int CAudioDefaultSettings::SetRawDataModeForSpk(bool) {
    return m_confMgr.SetParam<long>(_QIXAE_AUDIO_SPK_RAWDATA_MODE_PARAM_, 0L);
}
int CAudioDefaultSettings::SetMultiChannelPreprocessFlag(bool) {
    return m_confMgr.SetParam<long>(_QIXAE_AUDIO_MULTICHANNEL_PREPROCESS_PARAM_, 0L);
}
int CAudioDefaultSettings::SetSEModeForMic(bool) { return m_confMgr.SetParam<long>(_QIXAE_AUDIO_MIC_SE_MODE_PARAM_, 0L); }
int CAudioDefaultSettings::SetSEModeForSpk(bool) { return m_confMgr.SetParam<long>(_QIXAE_AUDIO_SPK_SE_MODE_PARAM_, 0L); }
// Stored as a long 1 or 0, the form in which Initialize stores it.
int CAudioDefaultSettings::SetTrainSolutionFlag(bool v) { return m_confMgr.SetParam<long>(_TRAINSOLUTION_, v ? 1L : 0L); }

// Can only switch the setting on: false returns before anything is written or loaded. True stores
// 1 and then calls load with true, where getInstance passes false.
void CAudioDefaultSettings::SetVPIOState(bool enable) {
    if (!enable) return;
    m_confMgr.SetParam<long>(_QIXAE_VPIOENABLE_, 1L);
    load(true);
}

// The record getters from here on return a pointer, not a copy. It refers to the stored record, as
// setZVAECParameters shows by writing through it, so a change made through the pointer changes the
// setting. Check for null before use, as setAECType does.
tagDagcTypeSettings* CAudioDefaultSettings::getDAGCTypeParameters() {
    return GetRecord<tagDagcTypeSettings>(_QIXAE_DAGCTYPE_);
}
tagAGCPara* CAudioDefaultSettings::getAGCParameters() { return GetRecord<tagAGCPara>(_QIXAE_AGCSETTING_); }
tagGIPSAECNLPPara* CAudioDefaultSettings::getGIPSAECNLPParas() {
    return GetRecord<tagGIPSAECNLPPara>(_QIXAE_GIPSAECNLP_);
}
tag_WinMacAECNLPPara* CAudioDefaultSettings::getWinMacAECNLPParameters() {
    return GetRecord<tag_WinMacAECNLPPara>(_QIXAE_WINMACAECNLP_);
}
AUDIO_ZVAEC_PARAMETERS* CAudioDefaultSettings::getZVAECParameters() {
    return GetRecord<AUDIO_ZVAEC_PARAMETERS>(_QIXAE_ZVAECPARAMETER_);
}
tagAAECPara* CAudioDefaultSettings::GetNewAAECParam() { return GetRecord<tagAAECPara>(_QIXAE_AUDIO_AAEC_PARAM_); }
tag_NEWDagcPara* CAudioDefaultSettings::getNewDagcCaptureParameters() {
    return GetRecord<tag_NEWDagcPara>(_QIXAE_NEWDAGCSETTING_CAPTURE_);
}
tag_NEWDagcPara* CAudioDefaultSettings::getNewDagcPlaybackParameters() {
    return GetRecord<tag_NEWDagcPara>(_QIXAE_NEWDAGCSETTING_PLAYBACK_);
}
tag_NEWDagcPara* CAudioDefaultSettings::getNewDagcCaptureRawDataParameters() {
    return GetRecord<tag_NEWDagcPara>(_QIXAE_NEWDAGCSETTING_CAPTURE_RAWDATA_);
}
tag_NEWDagcPara* CAudioDefaultSettings::getNewDagcPlaybackRawDataParameters() {
    return GetRecord<tag_NEWDagcPara>(_QIXAE_NEWDAGCSETTING_PLAYBACK_RAWDATA_);
}
tag_RTCDagcPara* CAudioDefaultSettings::getRtcDagcCaptureParameters() {
    return GetRecord<tag_RTCDagcPara>(_QIXAE_RTCDAGCSETTING_CAPTURE_);
}
tag_RTCDagcPara* CAudioDefaultSettings::getRtcDagcPlaybackParameters() {
    return GetRecord<tag_RTCDagcPara>(_QIXAE_RTCDAGCSETTING_PLAYBACK_);
}
tag_RTCDagcPara* CAudioDefaultSettings::getRtcDagcCaptureRawDataParameters() {
    return GetRecord<tag_RTCDagcPara>(_QIXAE_RTCDAGCSETTING_CAPTURE_RAWDATA_);
}
tag_RTCDagcPara* CAudioDefaultSettings::getRtcDagcPlaybackRawDataParameters() {
    return GetRecord<tag_RTCDagcPara>(_QIXAE_RTCDAGCSETTING_PLAYBACK_RAWDATA_);
}
// Initialize stores no record under this name, so there is no built-in default to rely on and
// callers must be ready for null.
AudioCapDMOParam* CAudioDefaultSettings::GetAudioCapDMOParam() {
    return GetRecord<AudioCapDMOParam>(_QIXAE_AUDIO_CAP_DMO_SETTING_);
}
// Copies the fields into the caller's struct, so later changes to the setting do not reach it.
// When there is no record it returns false and leaves out untouched.
bool CAudioDefaultSettings::GetAndroidCaptureSettings(tagAndroidCaptureSettings& out) {
    tagAndroidCaptureSettings* p = GetRecord<tagAndroidCaptureSettings>(_QIXAE_ANDROIDCAPTURESETTING_);
    if (p == nullptr) return false;
    out.stereomode = p->stereomode;
    out.usingleftchannel = p->usingleftchannel;
    return true;
}

int CAudioDefaultSettings::setDAGCTypeParameters(const tagDagcTypeSettings* p) { return SetRecord(_QIXAE_DAGCTYPE_, p); }
int CAudioDefaultSettings::setAGCParameters(const tagAGCPara* p) { return SetRecord(_QIXAE_AGCSETTING_, p); }
int CAudioDefaultSettings::setGIPSAECNLPParas(const tagGIPSAECNLPPara* p) { return SetRecord(_QIXAE_GIPSAECNLP_, p); }
int CAudioDefaultSettings::setWinMacAECNLPParameters(const tag_WinMacAECNLPPara* p) {
    return SetRecord(_QIXAE_WINMACAECNLP_, p);
}
int CAudioDefaultSettings::setNewAAECParam(const tagAAECPara* p) { return SetRecord(_QIXAE_AUDIO_AAEC_PARAM_, p); }
int CAudioDefaultSettings::setNewDagcCaptureParameters(const tag_NEWDagcPara* p) {
    return SetRecord(_QIXAE_NEWDAGCSETTING_CAPTURE_, p);
}
int CAudioDefaultSettings::setNewDagcPlaybackParameters(const tag_NEWDagcPara* p) {
    return SetRecord(_QIXAE_NEWDAGCSETTING_PLAYBACK_, p);
}
int CAudioDefaultSettings::setNewDagcCaptureRawDataParameters(const tag_NEWDagcPara* p) {
    return SetRecord(_QIXAE_NEWDAGCSETTING_CAPTURE_RAWDATA_, p);
}
int CAudioDefaultSettings::setNewDagcPlaybackRawDataParameters(const tag_NEWDagcPara* p) {
    return SetRecord(_QIXAE_NEWDAGCSETTING_PLAYBACK_RAWDATA_, p);
}
int CAudioDefaultSettings::setRtcDagcCaptureParameters(const tag_RTCDagcPara* p) {
    return SetRecord(_QIXAE_RTCDAGCSETTING_CAPTURE_, p);
}
int CAudioDefaultSettings::setRtcDagcPlaybackParameters(const tag_RTCDagcPara* p) {
    return SetRecord(_QIXAE_RTCDAGCSETTING_PLAYBACK_, p);
}
int CAudioDefaultSettings::setRtcDagcCaptureRawDataParameters(const tag_RTCDagcPara* p) {
    return SetRecord(_QIXAE_RTCDAGCSETTING_CAPTURE_RAWDATA_, p);
}
int CAudioDefaultSettings::setRtcDagcPlaybackRawDataParameters(const tag_RTCDagcPara* p) {
    return SetRecord(_QIXAE_RTCDAGCSETTING_PLAYBACK_RAWDATA_, p);
}
int CAudioDefaultSettings::setAudioCapDMOParam(const AudioCapDMOParam* p) {
    return SetRecord(_QIXAE_AUDIO_CAP_DMO_SETTING_, p);
}
int CAudioDefaultSettings::setAndroidCaptureSettings(const tagAndroidCaptureSettings* p) {
    return SetRecord(_QIXAE_ANDROIDCAPTURESETTING_, p);
}

// Overwrites the stored record in place instead of calling SetRecord with p, so a pointer obtained
// earlier from getZVAECParameters sees the new values. Returns 3 for a null argument or when no
// record can be stored, and 0 otherwise.
int CAudioDefaultSettings::setZVAECParameters(const AUDIO_ZVAEC_PARAMETERS* p) {
    if (p == nullptr) return 3;
    AUDIO_ZVAEC_PARAMETERS* stored = getZVAECParameters();
    // The caller may have edited the stored record directly through getZVAECParameters and passed
    // it back; the values are then already in place.
    if (stored == p) return 0;
    // Without a record there is nothing to write into, so a default one is stored first and looked
    // up again to get its address. The copy below then replaces all of its values.
    if (stored == nullptr) {
        AUDIO_ZVAEC_PARAMETERS def = MakeDefaultZVAECParameters();
        SetRecord(_QIXAE_ZVAECPARAMETER_, &def);
        stored = getZVAECParameters();
        if (stored == nullptr) return 3;
    }
    *stored = *p;  // every number and flag, and the device-model text
    return 0;
}

std::string CAudioDefaultSettings::getDeviceModel() {
    const char* m = tav_get_devicemodel();
    // A std::string must not be built from a null pointer, so a null model becomes empty text,
    // which FormatDeviceName leaves alone.
    std::string model = m ? m : "";
    FormatDeviceName(model);
    ADS_TRACE_CID(2, "Device Model:" << model);
    return model;
}

// Replaces commas in place, one character for one, so the length does not change. "AB12,3" becomes
// "AB12-3" and 6 is returned; an empty name returns 0.
int CAudioDefaultSettings::FormatDeviceName(std::string& name) {
    if (name.empty()) return 0;
    for (char& c : name) {
        if (c == ',') c = '-';
    }
    return static_cast<int>(name.size());
}

// The two bypass flags are plain members, not entries in m_confMgr, so they have no setting name
// and Initialize does not write them.
void CAudioDefaultSettings::SetBypassWindowsAPOCaptureStatus(bool v) {
    m_bBypassApoCapture = v;
    ADS_TRACE_CID(2, "SetBypassWindowsAPOCaptureStatus:" << static_cast<int>(v));
}
bool CAudioDefaultSettings::GetBypassWindowsAPOCaptureStatus() {
    ADS_TRACE_CID(2, "GetBypassWindowsAPOCaptureStatus:" << static_cast<int>(m_bBypassApoCapture));
    return m_bBypassApoCapture;
}
void CAudioDefaultSettings::SetBypassWindowsAPOPlaybackStatus(bool v) {
    m_bBypassApoPlayback = v;
    ADS_TRACE_CID(2, "SetBypassWindowsAPOPlaybackStatus:" << static_cast<int>(v));
}
bool CAudioDefaultSettings::GetBypassWindowsAPOPlaybackStatus() {
    ADS_TRACE_CID(2, "GetBypassWindowsAPOPlaybackStatus:" << static_cast<int>(m_bBypassApoPlayback));
    return m_bBypassApoPlayback;
}

// Tells which sections a settings text has. Returns 0 when the section for this OS is present, 1
// when only "DebugSetting" is, with that section copied to debugSection, and -1 for null text,
// text that does not parse to an object, a missing settings root, or neither section. debugSection
// is written only in the case of 1. The trace lines carry the name IsDebugSectionOnly, so search
// logs for that.
int CAudioDefaultSettings::CheckSectionStateFromFile(const char* text, json::Value& debugSection) {
    if (text == nullptr) return -1;
    json::Value parsed = json::Deserialize(text);
    if (parsed.GetType() != json::ObjectVal) {
        ADS_TRACE(2, "IsDebugSectionOnly() Read config string error!");
        return -1;
    }
    ADS_TRACE(2, "IsDebugSectionOnly() Deserizlized settings=" << json::Serialize(parsed));
    json::Value root;
    if (!GetSettingRoot(parsed, root)) return -1;
    // Tested first, so a text holding both sections returns 0 and its debug section is not handed
    // out here.
    if (root.HasKey(GetOSSection())) return 0;
    if (root.HasKey("DebugSetting")) {
        debugSection = root["DebugSetting"];
        return 1;
    }
    return -1;
}

void CAudioDefaultSettings::ResetDumpModuleIndex() {
    std::lock_guard<std::mutex> lock(m_dumpMutex);
    m_nDumpModuleIndex = 0;
}

// Walks the list with the store's own cursor, which all callers of this overload share: two loops
// running at once would each get only part of the modules. Call ResetDumpModuleIndex to start
// again, since reaching the end does not rewind it.
int CAudioDefaultSettings::GetNextDumpModules(AudioDataModuleType& module) {
    std::lock_guard<std::mutex> lock(m_dumpMutex);
    int32_t cursor = m_nDumpModuleIndex;
    const int next = NextDumpModuleLocked(cursor, module);
    m_nDumpModuleIndex = cursor;
    return next;
}

// The caller keeps the cursor, starting at 0, so several walks can run without disturbing each
// other or the shared index.
int CAudioDefaultSettings::GetNextDumpModules(int32_t& cursor, AudioDataModuleType& module) {
    std::lock_guard<std::mutex> lock(m_dumpMutex);
    return NextDumpModuleLocked(cursor, module);
}

// The caller must hold m_dumpMutex; it is a std::mutex, so locking it again here would not work.
// Returns the advanced cursor, which is at least 1, so 0 can mean the end. With modules 3 and 7
// and a cursor of 0, successive calls give 3 and return 1, give 7 and return 2, then return 0 with
// module and cursor unchanged. A list that has become shorter than the cursor, or a negative
// cursor, also ends the walk.
int CAudioDefaultSettings::NextDumpModuleLocked(int32_t& cursor, AudioDataModuleType& module) const {
    if (m_dumpModules.empty() || cursor < 0 || static_cast<std::size_t>(cursor) >= m_dumpModules.size()) {
        return 0;
    }
    module = static_cast<AudioDataModuleType>(m_dumpModules[static_cast<std::size_t>(cursor)].ToInt());
    ++cursor;
    return cursor;
}
