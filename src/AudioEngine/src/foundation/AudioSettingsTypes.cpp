/*
 * Builds starting values for three settings records; the capture AGC record is derived from the
 * playback one.
 */
#include "foundation/AudioSettingsTypes.h"

#include <cstring>
#include <limits>

AUDIO_ZVAEC_PARAMETERS MakeDefaultZVAECParameters() {
    // Declared without braces, so numeric and bool fields start indeterminate: a field added to
    // the record needs its own assignment below.
    AUDIO_ZVAEC_PARAMETERS p;
    p.maxlag = 0;
    p.delayEstimationInitialDelay = -1;
    p.delayEstimationMaxDecisionCount = -1;
    // Quiet NaN (0x7FC00000): not configured.
    const uint32_t nanBits = 0x7FC00000u;
    float nan;
    std::memcpy(&nan, &nanBits, sizeof nan);
    p.alphaAES = p.betaFullgCorr = p.alphaFullgain = p.fullgConst = p.nlpConst = p.aesConst = nan;
    p.alphaNlp = p.alphaFullgCorr = p.betaAES = p.fullgCorrConst = p.nlpSpeed = p.nominalDelta = nan;
    p.lslimiterThreshold = 1.0f;
    p.nlpHigh = p.nlpExtraGain = p.enrEstimator = p.useInitFilter = false;
    return p;
}

tag_NEWDagcPara MakeDefaultNewDagcPlayback() {
    tag_NEWDagcPara p{};
    p.echo_sup_thr = 500;
    p.fast_tracking_num = 200;
    p.dagc_factor = 1.0f;
    p.dagc_max_gain = 0.0f;
    p.fixed_start = false;
    return p;
}

tag_NEWDagcPara MakeDefaultNewDagcCapture() {
    // A changed playback default reaches capture too, except fast_tracking_num, which becomes 500
    // instead of 200.
    tag_NEWDagcPara p = MakeDefaultNewDagcPlayback();
    p.fast_tracking_num = 500;
    return p;
}
