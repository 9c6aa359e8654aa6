// The settings report: the store's contents as one block of trace lines.
#include "foundation/AeTrace.h"
#include "foundation/AudioDefaultSettings.h"

#define RPT(level, body) QIXAE_TRACE(level, "AudioDefaultSettings " << body)
#define RPT_THIS(level, body) QIXAE_TRACE_THIS(level, "AudioDefaultSettings " << body)

namespace {

template <class T>
T ReadValue(CQixAEConfMgr& mgr, const char* key, T fallback) {
    T v = fallback;
    return mgr.GetParam<T>(key, &v) == 0 ? v : fallback;
}

template <class T>
T* ReadBlock(CQixAEConfMgr& mgr, const char* key) {
    T* p = nullptr;
    unsigned size = 0;
    return mgr.GetParam<T>(key, &p, &size) == 0 ? p : nullptr;
}

}  // namespace

void CAudioDefaultSettings::printSettings() {
    static const char* const kSeparator = "==============================================";
    RPT_THIS(2, kSeparator);
    RPT_THIS(2, "Output current settings:");
    (void)getDeviceModel();

    tagDagcTypeSettings* dagc = ReadBlock<tagDagcTypeSettings>(m_confMgr, _QIXAE_DAGCTYPE_);
    const int spkDagc = dagc ? static_cast<int>(dagc->speakerAgcType) : -1;
    const int micDagc = dagc ? static_cast<int>(dagc->micAgcType) : -1;
    RPT_THIS(2, "AEC type = "
                    << static_cast<int>(ReadValue<AudioAECAlgorithmType>(m_confMgr, _QIXAE_AECTYPE_, AUDIO_AEC_TYPE_NONE))
                    << ", NS type = " << static_cast<int>(ReadValue<tagNSType>(m_confMgr, _QIXAE_NSTYPE_, NS_TYPE_NONE))
                    << ", Speaker DAGC type = " << spkDagc << ", Mic DAGC type = " << micDagc << ", capMode = "
                    << static_cast<int>(ReadValue<tagCaptureMode>(m_confMgr, _QIXAE_CAPTUREMODE_, CAPTURE_MODE_DEFAULT))
                    << ", playMode = "
                    << static_cast<int>(ReadValue<tagPlaybackMode>(m_confMgr, _QIXAE_PLAYBACKMODE_, PLAYBACK_MODE_DEFAULT))
                    << ", capModeForCommMode = "
                    << static_cast<int>(
                           ReadValue<tagCaptureMode>(m_confMgr, _QIXAE_CAPTUREMODE_COMMMODE_, CAPTURE_MODE_DEFAULT))
                    << ", playModeForCommMode = "
                    << static_cast<int>(
                           ReadValue<tagPlaybackMode>(m_confMgr, _QIXAE_PLAYBACKMODE_COMMMODE_, PLAYBACK_MODE_DEFAULT))
                    << ", captureSampleRate = " << ReadValue<int>(m_confMgr, _QIXAE_CAPTURESAMPLERATE_, 0)
                    << ", playbackSampleRate = " << ReadValue<int>(m_confMgr, _QIXAE_PLAYBACKSAMPLERATE_, 0)
                    << ", inputGain = " << ReadValue<float>(m_confMgr, _QIXAE_INPUTGAIN_, 1.0f)
                    << ", outputGain = " << ReadValue<float>(m_confMgr, _QIXAE_OUTPUTGAIN_, 1.0f)
                    << ", digitalGain = " << getDigitalGain());

    if (AUDIO_ZVAEC_PARAMETERS* zv = ReadBlock<AUDIO_ZVAEC_PARAMETERS>(m_confMgr, _QIXAE_ZVAECPARAMETER_)) {
        RPT_THIS(2, "ZV AEC settings: maxlag = "
                        << zv->maxlag << ", nlpSpeed = " << zv->nlpSpeed << ", delayEstimationMaxDecisionCount = "
                        << zv->delayEstimationMaxDecisionCount << ", delayEstimationInitialDelay = "
                        << zv->delayEstimationInitialDelay << ", lslimiterThreshold = " << zv->lslimiterThreshold
                        << ", nlpHigh = " << static_cast<int>(zv->nlpHigh) << ", nlpExtraGain = "
                        << static_cast<int>(zv->nlpExtraGain) << ", enrEstimator = "
                        << static_cast<int>(zv->enrEstimator) << ", useInitFilter = "
                        << static_cast<int>(zv->useInitFilter));
    } else {
        RPT_THIS(2, "ZV AEC settings: Not found!");
    }

    if (tagGIPSAECNLPPara* g = ReadBlock<tagGIPSAECNLPPara>(m_confMgr, _QIXAE_GIPSAECNLP_)) {
        RPT_THIS(2, "WebRTC AEC settings: energy_dev_tol = "
                        << g->energy_dev_tol << ", resolution_supgain = " << g->resolution_supgain
                        << ", supgain_default = " << g->supgain_default << ",supgain_err_para_a = "
                        << g->supgain_err_para_a << ", supgain_err_para_b = " << g->supgain_err_para_b
                        << ", supgain_err_para_c=" << g->supgain_err_para_c << ", supgain_err_para_d="
                        << g->supgain_err_para_d << ", supgain_epc_dt=" << g->supgain_epc_dt);
    } else {
        RPT_THIS(2, "WebRTC AEC settings: Not found!");
    }

    if (tagAAECPara* a = ReadBlock<tagAAECPara>(m_confMgr, _QIXAE_AUDIO_AAEC_PARAM_)) {
        RPT_THIS(2, "Alpha AEC settings: nlp_AES_mode = " << a->nlp_AES_mode << ", nr_gain_scaling = "
                                                          << a->nr_gain_scaling << ", cng_gain = " << a->cng_gain);
    }

    if (tagAGCPara* agc = ReadBlock<tagAGCPara>(m_confMgr, _QIXAE_AGCSETTING_)) {
        RPT_THIS(2, "DAGC settings: adaptive = " << static_cast<int>(agc->adaptive) << ", maxGain = " << agc->maxGain
                                                 << ",lowValue = " << agc->lowValue << ", midValue = " << agc->midValue
                                                 << ", maxValue =" << agc->maxValue);
    } else {
        RPT_THIS(2, "DAGC settings: : Not found!");
    }

    struct NewDagcLine {
        const char* key;
        const char* notFound;
        const char* firstLabel;
        const char* prefix;
        bool suffix;
    } lines[] = {
        {_QIXAE_NEWDAGCSETTING_CAPTURE_, "New DAGC settings for capture: Not found!",
         " New DAGC settings for capture: init_db = ", "m_newDagcSettings_capture.", true},
        {_QIXAE_NEWDAGCSETTING_PLAYBACK_, "New DAGC settings for playback: Not found!",
         " New DAGC settings for playback: init_db = ", "m_newDagcSettings_playback.", true},
        {_QIXAE_NEWDAGCSETTING_CAPTURE_RAWDATA_, "New DAGC settings for capture: Not found!",
         " New DAGC settings for capture: m_newDagcSettings_capture_rawdata.init_db = ",
         "m_newDagcSettings_capture_rawdata.", false},
        {_QIXAE_NEWDAGCSETTING_PLAYBACK_RAWDATA_, "New DAGC settings for playback: Not found!",
         " New DAGC settings for playback: m_newDagcSettings_playback_rawdata.init_db = ",
         "m_newDagcSettings_playback_rawdata.", false},
    };
    for (const NewDagcLine& l : lines) {
        tag_NEWDagcPara* p = ReadBlock<tag_NEWDagcPara>(m_confMgr, l.key);
        if (p == nullptr) {
            if (l.suffix) {
                RPT_THIS(2, l.notFound);
            } else {
                RPT(2, l.notFound);
            }
            continue;
        }
        auto u = [](int32_t v) { return static_cast<unsigned>(v); };
        const char* x = l.prefix;
#define NEW_DAGC_BODY                                                                                       \
    l.firstLabel << u(p->init_db) << ", " << x << "target_db = " << u(p->target_db) << ", " << x             \
                 << "thrshold_db = " << u(p->thrshold_db) << ", " << x << "dagc_mode = " << u(p->dagc_mode) \
                 << ", " << x << "low_volume_env = " << u(p->low_volume_env) << ", " << x                   \
                 << "limiter_thr_db = " << u(p->limiter_thr_db) << ", " << x                                \
                 << "noise_gate_factor = " << u(p->noise_gate_factor) << ", " << x                          \
                 << "echo_sup_thr = " << u(p->echo_sup_thr) << ", " << x                                    \
                 << "fast_tracking_num = " << u(p->fast_tracking_num) << ", " << x                          \
                 << "dagc_max_gain = " << p->dagc_max_gain << ", " << x                                     \
                 << "fixed_start = " << static_cast<int>(p->fixed_start) << ", " << x                       \
                 << "dagc_factor = " << p->dagc_factor
        if (l.suffix) {
            RPT_THIS(2, NEW_DAGC_BODY);
        } else {
            RPT(2, NEW_DAGC_BODY);
        }
#undef NEW_DAGC_BODY
    }

    RPT(3, "m_nAudioCaptureRestartInterval = " << m_nAudioCaptureRestartInterval);
    RPT(2, kSeparator);
}
