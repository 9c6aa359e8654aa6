#pragma once
// The process-wide store of default audio settings: typed parameters in a
// registry, filled from the built-in settings text for the running device
// model, plus the debug, daemon and bookkeeping members.
//
// Threads:
//  1. getInstance is safe from any thread: the first call creates and loads
//     the store before any caller sees it.
//  2. The dump-module walk takes a short lock of its own: each caller keeps
//     its own cursor (GetNextDumpModules(cursor, m)), so engines walking at
//     once each see the whole list. The shared-position pair
//     ResetDumpModuleIndex/GetNextDumpModules(m) stays for single callers.
//  3. Everything else takes no lock. Loads and setters run on control
//     threads (engine start-up, the option entry point, the end of sending),
//     one at a time; setters update stored records in place, so a reader on
//     another thread may see a record mid-update.
//  4. Audio threads never call the store: what a real-time path needs is
//     copied at set-up (the settings record Varod copies its defaults when
//     it is built). Loading parses JSON and allocates.
//
// Ownership: the record getters return the store's own records (null when
// absent); they stay valid while the store lives, which is the process for
// getInstance's store. Record setters copy from the caller's record. The
// feed-source path getters return the store's texts, valid until the next
// load. LoadFromText and CheckSectionStateFromFile read the caller's text
// during the call only.
//
//   CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance(callId);
//   AudioAECAlgorithmType aec = store->getAECType(true);
//   tag_NEWDagcPara capture = *store->getNewDagcCaptureParameters();  // copy
//   CAudioDefaultSettings probe(1);          // a private store, not loaded
//   probe.LoadFromText(text);                // e.g. from a fuzzer
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/AudioDataModuleType.h"
#include "foundation/AudioSettingsTypes.h"
#include "foundation/QixAEConfMgr.h"
#include "foundation/QixAeExport.h"
#include "stovara/json.h"

// The settings text the loader parses; whatever it designates at load time
// is the text read.
QIXAE_API extern const char* __settings;
// The built-in text itself (one line of 1243 characters).
extern const char* const kQixAeBuiltinSettings;
// Only the file's modification time is looked at.
extern const char* const kQixAeSettingsFilePath;

// Parameter key constants (writable pointers to the key texts).
QIXAE_API extern const char* _QIXAE_AECTYPE_;
QIXAE_API extern const char* _QIXAE_AECTYPE_COMMMODE_;
QIXAE_API extern const char* _QIXAE_ANDROID_AUDIOMODE_;
QIXAE_API extern const char* _QIXAE_CAPTUREMODE_;
QIXAE_API extern const char* _QIXAE_CAPTUREMODE_COMMMODE_;
QIXAE_API extern const char* _QIXAE_PLAYBACKMODE_;
QIXAE_API extern const char* _QIXAE_PLAYBACKMODE_COMMMODE_;
QIXAE_API extern const char* _QIXAE_CAPTURESAMPLERATE_;
QIXAE_API extern const char* _QIXAE_PLAYBACKSAMPLERATE_;
QIXAE_API extern const char* _QIXAE_INPUTGAIN_;
QIXAE_API extern const char* _QIXAE_OUTPUTGAIN_;
QIXAE_API extern const char* _QIXAE_VPIOENABLE_;
QIXAE_API extern const char* _QIXAE_NSTYPE_;
QIXAE_API extern const char* _QIXAE_AUDIO_RAWDATA_DIGITAL_GAIN_;
QIXAE_API extern const char* _QIXAE_ZVAECPARAMETER_;
QIXAE_API extern const char* _QIXAE_AGCSETTING_;
QIXAE_API extern const char* _QIXAE_GIPSAECNLP_;
QIXAE_API extern const char* _QIXAE_WINMACAECNLP_;
QIXAE_API extern const char* _QIXAE_DAGCTYPE_;
QIXAE_API extern const char* _QIXAE_ANDROIDCAPTURESETTING_;
QIXAE_API extern const char* _QIXAE_NEWDAGCSETTING_PLAYBACK_;
QIXAE_API extern const char* _QIXAE_RTCDAGCSETTING_PLAYBACK_;
QIXAE_API extern const char* _QIXAE_NEWDAGCSETTING_CAPTURE_;
QIXAE_API extern const char* _QIXAE_RTCDAGCSETTING_CAPTURE_;
QIXAE_API extern const char* _QIXAE_NEWDAGCSETTING_PLAYBACK_RAWDATA_;
QIXAE_API extern const char* _QIXAE_RTCDAGCSETTING_PLAYBACK_RAWDATA_;
QIXAE_API extern const char* _QIXAE_NEWDAGCSETTING_CAPTURE_RAWDATA_;
QIXAE_API extern const char* _QIXAE_RTCDAGCSETTING_CAPTURE_RAWDATA_;
QIXAE_API extern const char* _QIXAE_AUDIO_AAEC_PARAM_;
QIXAE_API extern const char* _QIXAE_AUDIO_MIC_RAWDATA_MODE_PARAM_;
QIXAE_API extern const char* _QIXAE_AUDIO_SPK_RAWDATA_MODE_PARAM_;
QIXAE_API extern const char* _QIXAE_AUDIO_MULTICHANNEL_PREPROCESS_PARAM_;
QIXAE_API extern const char* _QIXAE_AUDIO_MIC_SE_MODE_PARAM_;
QIXAE_API extern const char* _QIXAE_AUDIO_SPK_SE_MODE_PARAM_;
QIXAE_API extern const char* _TRAINSOLUTION_;
QIXAE_API extern const char* _QIXAE_AUDIO_CAP_DMO_SETTING_;

// Key names of the settings text that the loader itself does not use.
QIXAE_API extern const char* audio_mode_str;
QIXAE_API extern const char* version_str;
QIXAE_API extern const char* aec_str;
QIXAE_API extern const char* aec_comm_str;
QIXAE_API extern const char* capture_mode_str;
QIXAE_API extern const char* playback_mode_str;
QIXAE_API extern const char* capture_mode_comm_str;
QIXAE_API extern const char* playback_mode_comm_str;

// All bits set for every OS id.
uint32_t IsValidOS(uint32_t osId);

class CAudioDefaultSettings {
public:
    // The one store of the process: the first call creates it with its id
    // and loads it before any caller sees it; later ids are ignored.
    static CAudioDefaultSettings* getInstance(uint32_t id = 0xFFFFFFFFu);

    // A store seeded with the built-in defaults; it does not load.
    explicit CAudioDefaultSettings(uint32_t id);
    ~CAudioDefaultSettings();
    CAudioDefaultSettings(const CAudioDefaultSettings&) = delete;
    CAudioDefaultSettings& operator=(const CAudioDefaultSettings&) = delete;

    bool Initialize();
    // Loads the text __settings designates; once per store unless forced.
    void load(bool force);
    // The same load steps over a caller's NUL-terminated text (null traces
    // and loads nothing), whatever has been loaded before. The text is read
    // during the call only.
    void LoadFromText(const char* settingsText);
    QIXAE_API void printSettings();

    // Value parameters.
    AudioAECAlgorithmType getAECType(bool defaultMode);
    int setAECType(const AudioAECAlgorithmType& type, bool defaultMode);
    tagNSType getNSType();
    int setNSType(const tagNSType& v);
    tagCaptureMode getCaptureMode();
    int setCaptureMode(const tagCaptureMode& v);
    tagCaptureMode getCaptureModeForCommMode();
    int setCaptureModeForCommMode(const tagCaptureMode& v);
    tagPlaybackMode getPlaybackMode();
    int setPlaybackMode(const tagPlaybackMode& v);
    tagPlaybackMode getPlaybackModeForCommMode();
    int setPlaybackModeForCommMode(const tagPlaybackMode& v);
    int getCaptureSampleRate();
    int setCaptureSampleRate(const int& v);
    int getPlaybackSampleRate();
    int setPlaybackSampleRate(const int& v);
    float getInputGain();
    int setInputGain(const float& v);
    float getOutputGain();
    int setOutputGain(const float& v);
    int getRawDataDigitalGain();
    int setRawDataDigitalGain(const int& v);
    int getDigitalGain();
    tagAudioMode GetAndroidAudioMode();
    int SetAndroidAudioMode(const tagAudioMode& v);

    bool IsRawDataModeForMic();
    bool IsRawDataModeForSpk();
    bool GetMultiChannelPreprocessFlag();
    bool GetSEModeForMic();
    bool GetSEModeForSpk();
    bool GetTrainSolutionFlag();
    // These five switch the mode off, whatever the argument.
    int SetRawDataModeForMic(bool);
    int SetRawDataModeForSpk(bool);
    int SetMultiChannelPreprocessFlag(bool);
    int SetSEModeForMic(bool);
    int SetSEModeForSpk(bool);
    int SetTrainSolutionFlag(bool v);

    void SetVPIOState(bool enable);
    bool IsVPIOEnabled() { return false; }

    // Record parameters: pointers to the stored records themselves (the
    // store keeps them; setters update them in place), null when absent.
    tagDagcTypeSettings* getDAGCTypeParameters();
    tagAGCPara* getAGCParameters();
    tagGIPSAECNLPPara* getGIPSAECNLPParas();
    tag_WinMacAECNLPPara* getWinMacAECNLPParameters();
    AUDIO_ZVAEC_PARAMETERS* getZVAECParameters();
    tagAAECPara* GetNewAAECParam();
    tag_NEWDagcPara* getNewDagcCaptureParameters();
    tag_NEWDagcPara* getNewDagcPlaybackParameters();
    tag_NEWDagcPara* getNewDagcCaptureRawDataParameters();
    tag_NEWDagcPara* getNewDagcPlaybackRawDataParameters();
    tag_RTCDagcPara* getRtcDagcCaptureParameters();
    tag_RTCDagcPara* getRtcDagcPlaybackParameters();
    tag_RTCDagcPara* getRtcDagcCaptureRawDataParameters();
    tag_RTCDagcPara* getRtcDagcPlaybackRawDataParameters();
    AudioCapDMOParam* GetAudioCapDMOParam();
    bool GetAndroidCaptureSettings(tagAndroidCaptureSettings& out);

    int setDAGCTypeParameters(const tagDagcTypeSettings* p);
    int setAGCParameters(const tagAGCPara* p);
    int setGIPSAECNLPParas(const tagGIPSAECNLPPara* p);
    int setWinMacAECNLPParameters(const tag_WinMacAECNLPPara* p);
    int setNewAAECParam(const tagAAECPara* p);
    int setNewDagcCaptureParameters(const tag_NEWDagcPara* p);
    int setNewDagcPlaybackParameters(const tag_NEWDagcPara* p);
    int setNewDagcCaptureRawDataParameters(const tag_NEWDagcPara* p);
    int setNewDagcPlaybackRawDataParameters(const tag_NEWDagcPara* p);
    int setRtcDagcCaptureParameters(const tag_RTCDagcPara* p);
    int setRtcDagcPlaybackParameters(const tag_RTCDagcPara* p);
    int setRtcDagcCaptureRawDataParameters(const tag_RTCDagcPara* p);
    int setRtcDagcPlaybackRawDataParameters(const tag_RTCDagcPara* p);
    int setAudioCapDMOParam(const AudioCapDMOParam* p);
    int setZVAECParameters(const AUDIO_ZVAEC_PARAMETERS* p);

    std::string getDeviceModel();
    static int FormatDeviceName(std::string& name);

    void SetBypassWindowsAPOCaptureStatus(bool v);
    bool GetBypassWindowsAPOCaptureStatus();
    void SetBypassWindowsAPOPlaybackStatus(bool v);
    bool GetBypassWindowsAPOPlaybackStatus();

    // -1 unreadable or neither section, 0 the OS section is there, 1 only the
    // debug section (copied into debugSection).
    int CheckSectionStateFromFile(const char* text, json::Value& debugSection);

    std::string GetOSSection() const { return "MACOS"; }
    bool getEnabledConfig() const { return true; }
    bool isBuiltinAECAvailable() const { return false; }
    bool isBuiltinAGCAvailable() const { return false; }
    bool isBuiltinNSAvailable() const { return false; }
    float GetVersion() const { return m_fVersion; }
    void SetVersion(float v) { m_fVersion = v; }
    std::string GetDeviceSysVersion() const { return m_strSysVersion; }
    std::string GetDeviceSysFamily() const { return m_strSysFamily; }
    uint32_t GetId() const { return m_uId; }
    int GetAudioCaptureRestartInterval() const { return m_nAudioCaptureRestartInterval; }
    bool IsLoaded() const { return m_bLoaded; }
    CQixAEConfMgr& GetConfMgr() { return m_confMgr; }

    // Debug, dump-file and feed-source settings.
    int GetDumpFileFormat() const { return m_nDumpFileFormat; }
    // Shared position: one walk at a time across all callers of the store.
    void ResetDumpModuleIndex();
    int GetNextDumpModules(AudioDataModuleType& module);
    // Caller's own position (start at 0): stores the module at `cursor`,
    // advances it and returns the new cursor (1..count); 0 past the end or
    // for a cursor out of range, leaving `module` untouched.
    int GetNextDumpModules(int32_t& cursor, AudioDataModuleType& module);
    bool IsFeedSourceEnabled() const { return m_nFeedSourceEnable == 1; }
    int GetFeedSourceFormat() const { return IsFeedSourceEnabled() ? m_nFeedSourceFormat : -1; }
    int GetPlayoutType() const { return m_nPlayoutType; }
    const char* GetPlayoutFeedSourcePath() const { return EnabledPath(m_strPlayoutFeedSourcePath); }
    const char* GetReplaceCaptureFeedSourcePath() const { return EnabledPath(m_strCaptureReplaceFeedSourcePath); }
    bool ReplaceCaptureFeedCircleEnabled() const { return IsFeedSourceEnabled() && m_nCaptureReplaceCircleEnable != 0; }
    const char* GetPostAfterAECMixedFeedSourcePath() const {
        return EnabledPath(m_strPostAfterAECMixedFeedSourcePath);
    }

    // Section readers: copy the member when `in` is an object that has it.
    static bool GetSettingRoot(const json::Value& in, json::Value& out);
    static bool GetOSSection(const json::Value& in, json::Value& out);
    static bool GetSpecificSection(const json::Value& in, json::Value& out);
    static bool GetDefaultSection(const json::Value& in, json::Value& out);
    static bool GetDebugSettingSection(const json::Value& in, json::Value& out);

    void LoadDaemonSetting(const json::Value& osSection);
    void LoadAudioParamSetting(const json::Value& osSection);
    void LoadDumpFileSetting(const json::Value& debugSection);
    void LoadFeedSourceSetting(const json::Value& debugSection);
    void LoadSoundEffectSetting(const json::Value& debugSection);

private:
    template <class T>
    T GetValue(const char* key, T fallback);
    bool ReadsAsOne(const char* key);
    template <class T>
    T* GetRecord(const char* key);
    template <class T>
    int SetRecord(const char* key, const T* p);
    int setAndroidCaptureSettings(const tagAndroidCaptureSettings* p);
    int NextDumpModuleLocked(int32_t& cursor, AudioDataModuleType& module) const;
    void ApplySettings(const json::Value& settings);
    void ApplyNewDagc(const json::Value& v, const char* key, int fastTracking);
    const char* EnabledPath(const std::string& s) const {
        return (IsFeedSourceEnabled() && !s.empty()) ? s.c_str() : nullptr;
    }

    CQixAEConfMgr m_confMgr;
    bool m_bLoaded = false;
    int64_t m_nLastModifiedTime = 0;
    int32_t m_nFeedSourceEnable = 0;
    int32_t m_nPlayoutType = 0;
    std::string m_strPlayoutFeedSourcePath;
    std::string m_strCaptureReplaceFeedSourcePath;
    int32_t m_nCaptureReplaceCircleEnable = 0;
    std::string m_strPostAfterAECMixedFeedSourcePath;
    int32_t m_nFeedSourceFormat = 0;
    int32_t m_nDumpFileFormat = 0;
    std::mutex m_dumpMutex;  // guards the two below: walks against loads and each other
    int32_t m_nDumpModuleIndex = 0;
    json::Array m_dumpModules;
    int32_t m_nAudioCaptureRestartInterval = -1;
    std::atomic<bool> m_bLoadStarted{false};
    std::string m_strSysVersion;
    std::string m_strSysFamily;
    float m_fVersion = 0.0f;
    uint32_t m_uId;
    bool m_bBypassApoCapture = false;
    bool m_bBypassApoPlayback = false;
};

template <class T>
inline T CAudioDefaultSettings::GetValue(const char* key, T fallback) {
    T v = fallback;
    return m_confMgr.GetParam<T>(key, &v) == 0 ? v : fallback;
}

inline bool CAudioDefaultSettings::ReadsAsOne(const char* key) {
    long v = 0;
    return m_confMgr.GetParam<long>(key, &v) == 0 && v == 1;
}

template <class T>
inline T* CAudioDefaultSettings::GetRecord(const char* key) {
    T* block = nullptr;
    unsigned size = 0;
    return m_confMgr.GetParam<T>(key, &block, &size) == 0 ? block : nullptr;
}

template <class T>
inline int CAudioDefaultSettings::SetRecord(const char* key, const T* p) {
    if (p == nullptr) return 3;
    T* block = nullptr;
    unsigned size = 0;
    if (m_confMgr.GetParam<T>(key, &block, &size) == 0 && block != nullptr) {
        if (block != p) *block = *p;  // in place: pointers handed out earlier see it
        m_confMgr.SetParam<T>(key, block, size, true);
        return 0;
    }
    T* copy = new T(*p);
    m_confMgr.SetParam<T>(key, copy, sizeof(T), true);
    return 0;
}

