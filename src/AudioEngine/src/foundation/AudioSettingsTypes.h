#pragma once
// Enumerations and parameter records of the default settings. The records
// are handed by pointer to the processing components of other subsystems.
//
// Threads and ownership:
//  1. Values and plain records; a record handed out by the default-settings
//     store stays the store's (see AudioDefaultSettings.h for who may change
//     it and when).
//  2. Any thread may read its own copy; copy a stored record at set-up
//     rather than reading it through the store's pointer every frame.
//
//   tagDagcTypeSettings pair = *store->getDAGCTypeParameters();  // copy at set-up
#include <cstdint>
#include <string>

// AEC types: 0 none, 1 built-in, 2 WebRTC lineage, 3 ZV, 4 alpha, 5 Pelk.
enum AudioAECAlgorithmType : int32_t {
    AUDIO_AEC_TYPE_NONE = 0,
    AUDIO_AEC_TYPE_BUILTIN = 1,
    AUDIO_AEC_TYPE_WEBRTC = 2,
    AUDIO_AEC_TYPE_ZV = 3,
    AUDIO_AEC_TYPE_ALPHA = 4,
    AUDIO_AEC_TYPE_PELK = 5,
};

// The store passes these through; only the values named here have a meaning
// of their own.
enum tagNSType : int32_t {
    NS_TYPE_NONE = 0,
    NS_TYPE_BUILTIN = 1,
    NS_TYPE_WEBRTC = 2,
    NS_TYPE_ZV = 3,
    NS_TYPE_ALPHA = 4,
};
enum tagCaptureMode : int32_t { CAPTURE_MODE_DEFAULT = 0 };
enum tagPlaybackMode : int32_t { PLAYBACK_MODE_DEFAULT = 0 };
enum tagAudioMode : int32_t { AUDIO_MODE_NOT_SET = -2 };

// Digital-AGC type ids of the speaker and the microphone.
struct tagDagcTypeSettings {
    uint32_t speakerAgcType;
    uint32_t micAgcType;
};

struct tagAGCPara {
    int32_t maxGain;
    int32_t lowValue;
    int32_t midValue;
    int32_t maxValue;
    bool adaptive;
};

struct tagGIPSAECNLPPara {
    int32_t energy_dev_tol;
    int32_t resolution_supgain;
    int32_t supgain_default;
    int32_t supgain_err_para_a;
    int32_t supgain_err_para_b;
    int32_t supgain_err_para_c;
    int32_t supgain_err_para_d;
    int32_t supgain_epc_dt;
};

struct tag_WinMacAECNLPPara {
    float ATANOFFSET;
    float ATANSCALE;
    float MAXTWIST;
    float MINTWIST;
    int32_t WINMACNLPTYPE;  // 0, 1 or 2
};

struct tag_NEWDagcPara {
    int32_t init_db;
    int32_t target_db;
    int32_t thrshold_db;
    int32_t dagc_mode;
    int32_t limiter_thr_db;
    int32_t low_volume_env;
    int32_t noise_gate_factor;
    int32_t echo_sup_thr;
    int32_t fast_tracking_num;
    float dagc_factor;
    float dagc_max_gain;
    bool fixed_start;
};

struct tag_RTCDagcPara {
    int16_t digCompGaindB;
    int16_t targetLevelDbfs;
    bool limiterEnable;
    uint32_t dagc_mode;
};

struct tagAAECPara {
    int32_t nlp_AES_mode;
    float nr_gain_scaling;
    float cng_gain;
};

struct tagAndroidCaptureSettings {
    bool stereomode;
    bool usingleftchannel;
};

struct AudioCapDMOParam {
    int32_t vadMode;
    bool mgb;
    int32_t aes;  // 0 or 1
    bool noiseFill;
    bool centerClip;
};

// The twelve floats from alphaAES to nominalDelta hold a quiet NaN when not
// configured.
struct AUDIO_ZVAEC_PARAMETERS {
    int32_t maxlag;
    int32_t delayEstimationInitialDelay;
    int32_t delayEstimationMaxDecisionCount;
    float alphaAES;
    float betaFullgCorr;
    float alphaFullgain;
    float fullgConst;
    float nlpConst;
    float aesConst;
    float alphaNlp;
    float alphaFullgCorr;
    float betaAES;
    float fullgCorrConst;
    float nlpSpeed;
    float nominalDelta;
    float lslimiterThreshold;
    bool nlpHigh;
    bool nlpExtraGain;
    bool enrEstimator;
    bool useInitFilter;
    std::string deviceModel;
};

// Record defaults of the store.
AUDIO_ZVAEC_PARAMETERS MakeDefaultZVAECParameters();
tag_NEWDagcPara MakeDefaultNewDagcPlayback();
tag_NEWDagcPara MakeDefaultNewDagcCapture();
