// Loading of the settings text into the default settings store, and the
// readers of its daemon and debug sections.
#include <sys/stat.h>

#include "foundation/AeTrace.h"
#include "foundation/AudioDefaultSettings.h"

#define ADS_TRACE(level, body) QIXAE_TRACE_THIS(level, "AudioDefaultSettings " << body)
#define ADS_TRACE_CID(level, body) QIXAE_TRACE_CID(level, m_uId, "AudioDefaultSettings " << body)

const char* const kQixAeBuiltinSettings =
    "{\"AudioEngineSettings\": {\"MACOS\": {\"Specific\": [], \"Default\": {\"AECType\": 4, \"NSType\": 2, "
    "\"CaptureMode\": 23, \"PlaybackMode\": 10, \"CapSampleRate\": 48000, \"PlaySampleRate\": 16000, "
    "\"DagcTypeSettings\": {\"speakerAgcType\": 0, \"micAgcType\": 0}, \"TAVAGCSettings\": {\"adaptive\": 0, "
    "\"max-gain\": 5, \"low-value\": 400, \"mid-value\": 5000, \"max-value\": 15000}, \"newAGCsettingsForMic\": "
    "{\"init_db\": 26, \"target_db\": 26, \"thrshold_db\": 45, \"dagc_mode\": 1, \"low_volume_env\": 0, "
    "\"limiter_thr_db\": 0, \"noise_gate_factor\": 0, \"echo_sup_thr\": 1, \"dagc_max_gain\": 5, \"fixed_start\": 1, "
    "\"dagc_factor\": 3}, \"newAGCsettingsForSpeaker\": {\"init_db\": 26, \"target_db\": 20, \"thrshold_db\": 45, "
    "\"dagc_mode\": 3, \"low_volume_env\": 0, \"limiter_thr_db\": 0, \"noise_gate_factor\": 0, \"echo_sup_thr\": 0, "
    "\"dagc_factor\": 3}, \"AAECPARAMETERS\": {\"nlp_AES_mode\": 3, \"nr_gain_scaling\": 0.5, \"cng_gain\": 1}, "
    "\"GIPSAECNLPPARAMETERS\": {\"energy_dev_tol\": 400, \"resolution_supgain\": 8, \"supgain_default\": 256, "
    "\"supgain_err_para_a\": 3072, \"supgain_err_para_b\": 1536, \"supgain_err_para_c\": 0, \"supgain_err_para_d\": "
    "256, \"supgain_epc_dt\": 200}, \"WinMacAECNLP\": {\"ATANOFFSET\": 0, \"ATANSCALE\": 40, \"MAXTWIST\": 4, "
    "\"MINTWIST\": 4, \"WINMACNLPTYPE\": 0}}, \"DaemonSetting\": {\"AudioCaptureRestartInterval\": 1}}}}";

const char* __settings = kQixAeBuiltinSettings;
const char* const kQixAeSettingsFilePath = "/tmp/JorvaMediaEngine/settings.json";

namespace {

bool ReadSection(const json::Value& in, const char* key, json::Value& out) {
    if (in.GetType() != json::ObjectVal || !in.HasKey(key)) return false;
    out = in[key];
    return true;
}

bool IsObject(const json::Value& v) { return v.GetType() == json::ObjectVal; }

}  // namespace

bool CAudioDefaultSettings::GetSettingRoot(const json::Value& in, json::Value& out) {
    return ReadSection(in, "AudioEngineSettings", out);
}
bool CAudioDefaultSettings::GetOSSection(const json::Value& in, json::Value& out) {
    return ReadSection(in, "MACOS", out);
}
bool CAudioDefaultSettings::GetSpecificSection(const json::Value& in, json::Value& out) {
    return ReadSection(in, "Specific", out);
}
bool CAudioDefaultSettings::GetDefaultSection(const json::Value& in, json::Value& out) {
    return ReadSection(in, "Default", out);
}
bool CAudioDefaultSettings::GetDebugSettingSection(const json::Value& in, json::Value& out) {
    return ReadSection(in, "DebugSetting", out);
}

void CAudioDefaultSettings::load(bool force) {
    if (m_bLoadStarted.load() && !force) return;
    LoadFromText(__settings);
}

void CAudioDefaultSettings::LoadFromText(const char* settingsText) {
    m_bLoadStarted.store(true);

    struct stat st;
    if (stat(kQixAeSettingsFilePath, &st) == 0) {
        const int64_t fileTime = static_cast<int64_t>(st.st_mtime);
        const int modified = (m_nLastModifiedTime != fileTime) ? 1 : 0;
        ADS_TRACE(2, "Modified:" << modified << ",lastRead:" << static_cast<long long>(m_nLastModifiedTime)
                                 << ",lastModified:" << static_cast<long long>(fileTime));
        m_nLastModifiedTime = fileTime;
    }
    ADS_TRACE(3, "Loading audio default settings...");

    const char* text = settingsText;
    if (text == nullptr) {
        ADS_TRACE(1, "sCurSettings == NULL, load settings failed!");
    } else {
        QIXAE_TRACE_CID(2, m_uId, "AudioDefaultSettings read from jason file:" << 0 << ", settings=" << text);
        json::Value parsed = json::Deserialize(text);
        if (!IsObject(parsed)) {
            ADS_TRACE(2, "Read config string error!");
        } else {
            ADS_TRACE(3, "Deserizlized settings=" << json::Serialize(parsed));
        }
        json::Value root;
        if (!GetSettingRoot(parsed, root)) {
            ADS_TRACE(1, "root key AudioEngineSettings not found!");
        } else {
            json::Value os;
            const bool haveOs = GetOSSection(root, os);
            if (haveOs) {
                LoadDaemonSetting(os);
                LoadAudioParamSetting(os);
            } else {
                ADS_TRACE(1, "OS section not found,OS:" << GetOSSection());
            }
            json::Value debug;
            if (haveOs && GetDebugSettingSection(os, debug)) {
                LoadDumpFileSetting(debug);
                LoadFeedSourceSetting(debug);
                LoadSoundEffectSetting(debug);
            }
        }
    }
    m_bLoaded = true;
    ADS_TRACE(3, "Loading audio default settings done.");
}

void CAudioDefaultSettings::LoadDaemonSetting(const json::Value& os) {
    m_nAudioCaptureRestartInterval = -1;
    if (!IsObject(os) || !os.HasKey("DaemonSetting")) return;
    const json::Value& daemon = os["DaemonSetting"];
    if (!IsObject(daemon)) {
        ADS_TRACE(2, "No daemon setting");
        return;
    }
    if (daemon.HasKey("AudioCaptureRestartInterval")) {
        m_nAudioCaptureRestartInterval = daemon["AudioCaptureRestartInterval"].ToInt();
    }
    if (daemon.HasKey("Version")) m_fVersion = daemon["Version"].ToFloat();
}

void CAudioDefaultSettings::LoadAudioParamSetting(const json::Value& os) {
    if (!IsObject(os)) {
        ADS_TRACE(2, "CAudioDefaultSettings::LoadAudioParamSetting, OSroot.GetType() != json::ObjectVal");
        return;
    }
    const std::string model = getDeviceModel();
    bool found = false;
    json::Value settings;
    json::Value specific;
    if (model.empty()) {
        ADS_TRACE(1, "cannot get the device model");
    } else if (GetSpecificSection(os, specific) && specific.GetType() == json::ArrayVal) {
        for (std::size_t i = 0; i < specific.size(); ++i) {
            const json::Value& entry = specific[i];
            if (!entry.HasKey("Devices")) continue;
            const json::Value& devices = entry["Devices"];
            if (devices.GetType() != json::ArrayVal) continue;
            bool matched = false;
            std::string item;
            for (std::size_t d = 0; d < devices.size(); ++d) {
                item = devices[d].ToString();
                if (model.find(item) != std::string::npos) {
                    matched = true;
                    break;
                }
            }
            if (!matched) continue;
            ADS_TRACE(3, "Got the settings, device info=" << model << ",config item=" << item);
            if (entry.HasKey("Settings")) {
                settings = entry["Settings"];
                if (IsObject(settings)) {
                    found = true;
                } else {
                    ADS_TRACE(1, "Settings is not an object! Try to load default setting!");
                    found = false;
                }
            }
        }
    }

    bool apply = true;
    if (!found) {
        ADS_TRACE(3, "The settings not found, try to load default settings!");
        if (!GetDefaultSection(os, settings)) {
            ADS_TRACE(1, "No settings found");
            apply = false;
        }
    }
    if (apply && IsObject(settings)) {
        ADS_TRACE(3, "Read the settings");
        ApplySettings(settings);
    }

    // Post-pass: the built-in canceller and suppressor do not exist here.
    if (getAECType(true) == AUDIO_AEC_TYPE_BUILTIN) {
        ADS_TRACE(2, "Built in AEC not avaliable, use WEBRTC AEC/NS, and TAV AGC");
        setAECType(AUDIO_AEC_TYPE_WEBRTC, true);
    }
    tagNSType ns = NS_TYPE_NONE;
    const bool nsRead = m_confMgr.GetParam<tagNSType>(_QIXAE_NSTYPE_, &ns) == 0;
    if (nsRead && ns == NS_TYPE_BUILTIN) {
        ADS_TRACE(2, "Built in NS not avaliable, use WEBRTC NS");
        setNSType(NS_TYPE_WEBRTC);
        ns = NS_TYPE_WEBRTC;
    }
    if (getAECType(true) == AUDIO_AEC_TYPE_ZV && !(nsRead && ns == NS_TYPE_ZV)) setNSType(NS_TYPE_NONE);
}

void CAudioDefaultSettings::ApplyNewDagc(const json::Value& v, const char* key, int fastTracking) {
    tag_NEWDagcPara rec{};
    rec.dagc_factor = 1.0f;
    rec.dagc_max_gain = 0.0f;
    rec.fixed_start = false;
    if (tag_NEWDagcPara* stored = GetRecord<tag_NEWDagcPara>(key)) rec = *stored;
    rec.fast_tracking_num = fastTracking;
    struct IntKey {
        const char* name;
        int32_t tag_NEWDagcPara::*field;
    } ints[] = {
        {"init_db", &tag_NEWDagcPara::init_db},
        {"target_db", &tag_NEWDagcPara::target_db},
        {"thrshold_db", &tag_NEWDagcPara::thrshold_db},
        {"dagc_mode", &tag_NEWDagcPara::dagc_mode},
        {"low_volume_env", &tag_NEWDagcPara::low_volume_env},
        {"limiter_thr_db", &tag_NEWDagcPara::limiter_thr_db},
        {"noise_gate_factor", &tag_NEWDagcPara::noise_gate_factor},
        {"echo_sup_thr", &tag_NEWDagcPara::echo_sup_thr},
        {"fast_tracking_num", &tag_NEWDagcPara::fast_tracking_num},
    };
    for (const IntKey& k : ints) {
        if (v.HasKey(k.name)) rec.*(k.field) = v[k.name].ToInt();
    }
    if (v.HasKey("dagc_max_gain")) rec.dagc_max_gain = static_cast<float>(v["dagc_max_gain"].ToInt());
    if (v.HasKey("dagc_factor")) rec.dagc_factor = static_cast<float>(v["dagc_factor"].ToInt());
    if (v.HasKey("fixed_start")) rec.fixed_start = v["fixed_start"].ToInt() > 0;
    SetRecord(key, &rec);
}

void CAudioDefaultSettings::ApplySettings(const json::Value& s) {
    auto has = [&s](const char* k) { return s.HasKey(k); };
    auto asInt = [&s](const char* k) { return s[k].ToInt(); };

    if (has("AECType")) setAECType(static_cast<AudioAECAlgorithmType>(asInt("AECType")), true);
    if (has("AECTypeForCommunicationMode")) {
        m_confMgr.SetParam<AudioAECAlgorithmType>(_QIXAE_AECTYPE_COMMMODE_,
                                                  static_cast<AudioAECAlgorithmType>(asInt("AECTypeForCommunicationMode")));
    }
    if (has("NSType")) setNSType(static_cast<tagNSType>(asInt("NSType")));
    if (has("CaptureModeForCommunicationMode")) {
        setCaptureModeForCommMode(static_cast<tagCaptureMode>(asInt("CaptureModeForCommunicationMode")));
    }
    if (has("CaptureMode")) setCaptureMode(static_cast<tagCaptureMode>(asInt("CaptureMode")));
    if (has("PlaybackModeForCommunicationMode")) {
        setPlaybackModeForCommMode(static_cast<tagPlaybackMode>(asInt("PlaybackModeForCommunicationMode")));
    }
    if (has("PlaybackMode")) setPlaybackMode(static_cast<tagPlaybackMode>(asInt("PlaybackMode")));
    if (has("CapSampleRate")) setCaptureSampleRate(asInt("CapSampleRate"));
    if (has("PlaySampleRate")) setPlaybackSampleRate(asInt("PlaySampleRate"));
    if (has("InputGain")) setInputGain(s["InputGain"].ToFloat());
    if (has("OutputGain")) setOutputGain(s["OutputGain"].ToFloat());
    if (has("QixAudioRawDataDigitalGain")) setRawDataDigitalGain(asInt("QixAudioRawDataDigitalGain"));

    if (has("DagcTypeSettings") && IsObject(s["DagcTypeSettings"])) {
        const json::Value& v = s["DagcTypeSettings"];
        tagDagcTypeSettings rec{0, 0};
        if (tagDagcTypeSettings* stored = getDAGCTypeParameters()) rec = *stored;
        if (v.HasKey("speakerAgcType")) rec.speakerAgcType = static_cast<uint32_t>(v["speakerAgcType"].ToInt());
        if (v.HasKey("micAgcType")) rec.micAgcType = static_cast<uint32_t>(v["micAgcType"].ToInt());
        setDAGCTypeParameters(&rec);
    }
    if (has("TAVAGCSettings") && IsObject(s["TAVAGCSettings"])) {
        const json::Value& v = s["TAVAGCSettings"];
        tagAGCPara rec{};
        if (tagAGCPara* stored = getAGCParameters()) rec = *stored;
        if (v.HasKey("max-gain")) rec.maxGain = v["max-gain"].ToInt();
        if (v.HasKey("low-value")) rec.lowValue = v["low-value"].ToInt();
        if (v.HasKey("mid-value")) rec.midValue = v["mid-value"].ToInt();
        if (v.HasKey("max-value")) rec.maxValue = v["max-value"].ToInt();
        if (v.HasKey("adaptive")) rec.adaptive = v["adaptive"].ToInt() == 1;
        setAGCParameters(&rec);
    }
    if (has("newAGCsettingsForMic") && IsObject(s["newAGCsettingsForMic"])) {
        ApplyNewDagc(s["newAGCsettingsForMic"], _QIXAE_NEWDAGCSETTING_CAPTURE_, 500);
    }
    if (has("newAGCsettingsForSpeaker") && IsObject(s["newAGCsettingsForSpeaker"])) {
        ApplyNewDagc(s["newAGCsettingsForSpeaker"], _QIXAE_NEWDAGCSETTING_PLAYBACK_, 200);
    }
    if (has("newAGCsettingsForMicRawData") && IsObject(s["newAGCsettingsForMicRawData"])) {
        ApplyNewDagc(s["newAGCsettingsForMicRawData"], _QIXAE_NEWDAGCSETTING_CAPTURE_RAWDATA_, 500);
    }
    if (has("newAGCsettingsForSpeakerRawData") && IsObject(s["newAGCsettingsForSpeakerRawData"])) {
        ApplyNewDagc(s["newAGCsettingsForSpeakerRawData"], _QIXAE_NEWDAGCSETTING_PLAYBACK_RAWDATA_, 200);
    }
    if (has("WinMacAECNLP") && IsObject(s["WinMacAECNLP"])) {
        const json::Value& v = s["WinMacAECNLP"];
        tag_WinMacAECNLPPara rec{};
        if (tag_WinMacAECNLPPara* stored = getWinMacAECNLPParameters()) rec = *stored;
        if (v.HasKey("WINMACNLPTYPE")) {
            int t = v["WINMACNLPTYPE"].ToInt();
            rec.WINMACNLPTYPE = (t == 1 || t == 2) ? t : 0;
        }
        if (v.HasKey("ATANOFFSET")) rec.ATANOFFSET = v["ATANOFFSET"].ToFloat();
        if (v.HasKey("ATANSCALE")) rec.ATANSCALE = v["ATANSCALE"].ToFloat();
        if (v.HasKey("MAXTWIST")) rec.MAXTWIST = v["MAXTWIST"].ToFloat();
        if (v.HasKey("MINTWIST")) rec.MINTWIST = v["MINTWIST"].ToFloat();
        setWinMacAECNLPParameters(&rec);
        ADS_TRACE(2, "Got WIN/MA NLP paramters, NLP Type = "
                         << rec.WINMACNLPTYPE << ", Atanoffset = " << rec.ATANOFFSET << ", Atanfactor = "
                         << rec.ATANSCALE << ", AtanNLPMaxTwist = " << rec.MAXTWIST
                         << ", AtanNLPMinTwist = " << rec.MINTWIST);
    }
    if (has("AAECPARAMETERS") && IsObject(s["AAECPARAMETERS"])) {
        const json::Value& v = s["AAECPARAMETERS"];
        tagAAECPara rec{};
        if (tagAAECPara* stored = GetNewAAECParam()) rec = *stored;
        if (v.HasKey("nlp_AES_mode")) rec.nlp_AES_mode = v["nlp_AES_mode"].ToInt();
        if (v.HasKey("nr_gain_scaling")) rec.nr_gain_scaling = v["nr_gain_scaling"].ToFloat();
        if (v.HasKey("cng_gain")) rec.cng_gain = v["cng_gain"].ToFloat();
        setNewAAECParam(&rec);
    }
    if (has("GIPSAECNLPPARAMETERS") && IsObject(s["GIPSAECNLPPARAMETERS"])) {
        const json::Value& v = s["GIPSAECNLPPARAMETERS"];
        tagGIPSAECNLPPara rec{};
        if (tagGIPSAECNLPPara* stored = getGIPSAECNLPParas()) rec = *stored;
        struct IntKey {
            const char* name;
            int32_t tagGIPSAECNLPPara::*field;
        } keys[] = {
            {"energy_dev_tol", &tagGIPSAECNLPPara::energy_dev_tol},
            {"resolution_supgain", &tagGIPSAECNLPPara::resolution_supgain},
            {"supgain_default", &tagGIPSAECNLPPara::supgain_default},
            {"supgain_err_para_a", &tagGIPSAECNLPPara::supgain_err_para_a},
            {"supgain_err_para_b", &tagGIPSAECNLPPara::supgain_err_para_b},
            {"supgain_err_para_c", &tagGIPSAECNLPPara::supgain_err_para_c},
            {"supgain_err_para_d", &tagGIPSAECNLPPara::supgain_err_para_d},
            {"supgain_epc_dt", &tagGIPSAECNLPPara::supgain_epc_dt},
        };
        for (const IntKey& k : keys) {
            if (v.HasKey(k.name)) rec.*(k.field) = v[k.name].ToInt();
        }
        setGIPSAECNLPParas(&rec);
    }
    if (has("AndroidCaptureSettings") && IsObject(s["AndroidCaptureSettings"])) {
        const json::Value& v = s["AndroidCaptureSettings"];
        tagAndroidCaptureSettings rec{false, true};
        GetAndroidCaptureSettings(rec);
        if (v.HasKey("stereomode")) rec.stereomode = v["stereomode"].ToInt() != 0;
        if (v.HasKey("usingleftchannel")) rec.usingleftchannel = v["usingleftchannel"].ToInt() != 0;
        setAndroidCaptureSettings(&rec);
    }
    if (has("ZVAECParameters") && IsObject(s["ZVAECParameters"])) {
        const json::Value& v = s["ZVAECParameters"];
        AUDIO_ZVAEC_PARAMETERS rec = MakeDefaultZVAECParameters();
        if (AUDIO_ZVAEC_PARAMETERS* stored = getZVAECParameters()) rec = *stored;
        if (v.HasKey("maxlag")) rec.maxlag = v["maxlag"].ToInt();
        struct FloatKey {
            const char* name;
            float AUDIO_ZVAEC_PARAMETERS::*field;
        } floats[] = {
            {"alphaAES", &AUDIO_ZVAEC_PARAMETERS::alphaAES},
            {"betaFullgCorr", &AUDIO_ZVAEC_PARAMETERS::betaFullgCorr},
            {"alphaFullgain", &AUDIO_ZVAEC_PARAMETERS::alphaFullgain},
            {"fullgConst", &AUDIO_ZVAEC_PARAMETERS::fullgConst},
            {"nlpConst", &AUDIO_ZVAEC_PARAMETERS::nlpConst},
            {"aesConst", &AUDIO_ZVAEC_PARAMETERS::aesConst},
            {"alphaNlp", &AUDIO_ZVAEC_PARAMETERS::alphaNlp},
            {"alphaFullgCorr", &AUDIO_ZVAEC_PARAMETERS::alphaFullgCorr},
            {"betaAES", &AUDIO_ZVAEC_PARAMETERS::betaAES},
            {"fullgCorrConst", &AUDIO_ZVAEC_PARAMETERS::fullgCorrConst},
            {"nlpSpeed", &AUDIO_ZVAEC_PARAMETERS::nlpSpeed},
            {"nominalDelta", &AUDIO_ZVAEC_PARAMETERS::nominalDelta},
        };
        for (const FloatKey& k : floats) {
            if (v.HasKey(k.name)) rec.*(k.field) = v[k.name].ToFloat();
        }
        if (v.HasKey("delayEstimationInitialDelay")) {
            rec.delayEstimationInitialDelay = v["delayEstimationInitialDelay"].ToInt();
        }
        if (v.HasKey("delayEstimationMaxDecisionCount")) {
            rec.delayEstimationMaxDecisionCount = v["delayEstimationMaxDecisionCount"].ToInt();
        }
        if (v.HasKey("lslimiterThreshold")) rec.lslimiterThreshold = v["lslimiterThreshold"].ToFloat();
        struct BoolKey {
            const char* name;
            bool AUDIO_ZVAEC_PARAMETERS::*field;
        } bools[] = {
            {"nlpHigh", &AUDIO_ZVAEC_PARAMETERS::nlpHigh},
            {"nlpExtraGain", &AUDIO_ZVAEC_PARAMETERS::nlpExtraGain},
            {"enrEstimator", &AUDIO_ZVAEC_PARAMETERS::enrEstimator},
            {"useInitFilter", &AUDIO_ZVAEC_PARAMETERS::useInitFilter},
        };
        for (const BoolKey& k : bools) {
            if (v.HasKey(k.name)) rec.*(k.field) = v[k.name].ToInt() == 1;
        }
        rec.deviceModel = getDeviceModel();
        setZVAECParameters(&rec);
    }
    if (has("TAVDMOSettings") && IsObject(s["TAVDMOSettings"]) && getAECType(true) == AUDIO_AEC_TYPE_BUILTIN) {
        const json::Value& v = s["TAVDMOSettings"];
        AudioCapDMOParam rec{};
        if (AudioCapDMOParam* stored = GetAudioCapDMOParam()) rec = *stored;
        if (v.HasKey("DMO-VAD")) rec.vadMode = v["DMO-VAD"].ToInt();
        if (v.HasKey("DMO-MGB")) rec.mgb = v["DMO-MGB"].ToInt() == 1;
        if (v.HasKey("DMO-AES")) rec.aes = v["DMO-AES"].ToInt() == 1 ? 1 : 0;
        if (v.HasKey("DMO-CENTERCLIP")) rec.centerClip = v["DMO-CENTERCLIP"].ToInt() == 1;
        if (v.HasKey("DMO-NOISEFILL")) rec.noiseFill = v["DMO-NOISEFILL"].ToInt() == 1;
        setAudioCapDMOParam(&rec);
    }
}

namespace {
int MapFormat(int v) { return (v == 0 || v == 1) ? v : -1; }
}  // namespace

void CAudioDefaultSettings::LoadDumpFileSetting(const json::Value& debug) {
    if (!IsObject(debug) || !debug.HasKey("DumpFile")) return;
    std::lock_guard<std::mutex> lock(m_dumpMutex);
    m_nDumpModuleIndex = 0;
    m_dumpModules.Clear();
    const json::Value& dump = debug["DumpFile"];
    if (!IsObject(dump)) {
        ADS_TRACE(2, "No dump file setting");
        return;
    }
    if (dump.HasKey("Format")) {
        m_nDumpFileFormat = MapFormat(dump["Format"].ToInt());
        ADS_TRACE(2, "Got dump file setting, File format =" << m_nDumpFileFormat);
    }
    if (dump.HasKey("Modules") && dump["Modules"].GetType() == json::ArrayVal) {
        m_dumpModules = json::Array(dump["Modules"]);
    }
    for (const json::Value& m : m_dumpModules) {
        ADS_TRACE(2, "Got dump file setting, Dump module =" << m.ToInt());
    }
}

void CAudioDefaultSettings::LoadFeedSourceSetting(const json::Value& debug) {
    if (!IsObject(debug) || !debug.HasKey("FeedSource")) return;
    const json::Value& feed = debug["FeedSource"];
    if (!IsObject(feed)) {
        ADS_TRACE(2, "No feed source setting");
        return;
    }
    if (!feed.HasKey("Enable")) {
        m_nFeedSourceEnable = 0;
        ADS_TRACE(2, "No feed source setting");
        return;
    }
    m_nFeedSourceEnable = feed["Enable"].ToInt();
    if (feed.HasKey("Format")) m_nFeedSourceFormat = MapFormat(feed["Format"].ToInt());
    if (feed.HasKey("PlayoutType")) m_nPlayoutType = feed["PlayoutType"].ToInt();
    if (feed.HasKey("PlayoutFileName")) m_strPlayoutFeedSourcePath = feed["PlayoutFileName"].ToString();
    if (feed.HasKey("CaptureReplaceFileName")) {
        m_strCaptureReplaceFeedSourcePath = feed["CaptureReplaceFileName"].ToString();
    }
    if (feed.HasKey("CaptureReplaceCircleEnable")) {
        m_nCaptureReplaceCircleEnable = feed["CaptureReplaceCircleEnable"].ToInt();
    }
    if (feed.HasKey("PostAfterAECMixedFileName")) {
        m_strPostAfterAECMixedFeedSourcePath = feed["PostAfterAECMixedFileName"].ToString();
    }
    ADS_TRACE(2, "Got feed source setting, enable = "
                     << m_nFeedSourceEnable << " Format = " << m_nFeedSourceFormat << " Playout File Name = "
                     << m_strPlayoutFeedSourcePath << " Capture Replace File Name = "
                     << m_strCaptureReplaceFeedSourcePath << " PostAfterAEC File Name = "
                     << m_strPostAfterAECMixedFeedSourcePath);
}

void CAudioDefaultSettings::LoadSoundEffectSetting(const json::Value& debug) {
    if (!IsObject(debug) || !debug.HasKey("SoundEffect")) return;
    const json::Value& se = debug["SoundEffect"];
    if (!IsObject(se)) return;
    if (se.HasKey("ForceDisableMic")) m_confMgr.SetParam<long>(_QIXAE_AUDIO_MIC_RAWDATA_MODE_PARAM_, 0L);
    if (se.HasKey("ForceDisableSpk")) m_confMgr.SetParam<long>(_QIXAE_AUDIO_SPK_RAWDATA_MODE_PARAM_, 0L);
}
