/*
 * Pins the text that printSettings() traces, line by line and by trace level. Both tests run it
 * through ReportLines, which captures the trace and hands back plain strings. The first checks the
 * wording and order of a report on a freshly built settings object under a device model override.
 * The second lowers the level, then nulls records in the configuration manager and prints again to
 * see how absent ones are worded. Since the device model is set outside the settings object, the
 * test that sets it must also clear it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/AudioDefaultSettings.h"
#include "moru/MrSystem.h"
#include "moru/MrTrace.h"

namespace {

// The capture has to exist before printSettings() runs, or the lines would miss its sink. The
// texts are copied out because the sink goes away with the capture on return.
std::vector<std::string> ReportLines(CAudioDefaultSettings& s, int mask) {
    CMrScopedTraceCapture capture(mask);
    s.printSettings();
    std::vector<std::string> out;
    for (const auto& l : capture.Sink().Lines()) out.push_back(l.text);
    return out;
}

}  // namespace

TEST(SettingsReport, InitializeOnlyStoreAtDetailLevel) {
    tav_set_devicemodel("Model,X");
    CAudioDefaultSettings s(5);
    std::vector<std::string> lines = ReportLines(s, 3);
    // Cleared before the first ASSERT, which leaves the test on failure and would otherwise let
    // the override reach later tests.
    tav_set_devicemodel(nullptr);
    // An ASSERT rather than an EXPECT, because the checks below index lines[0] to lines[13].
    ASSERT_EQ(14u, lines.size());
    const std::string sep(46, '=');
    // find() returning 0 means "starts with". The match stops at "[this=0x" because the address
    // after it changes from run to run.
    EXPECT_EQ(0u, lines[0].find("AudioDefaultSettings " + sep + " [this=0x"));
    EXPECT_EQ(0u, lines[1].find("AudioDefaultSettings Output current settings: [this=0x"));
    // The comma of "Model,X" comes out as a dash, and cid is the 5 given to the constructor.
    EXPECT_EQ(0u, lines[2].find("AudioDefaultSettings Device Model:Model-X [cid=5]"));
    EXPECT_EQ(0u, lines[3].find("AudioDefaultSettings AEC type = 4, NS type = 2, Speaker DAGC type = 4, Mic DAGC type = 4, "
                                "capMode = 0, playMode = 0, capModeForCommMode = 0, playModeForCommMode = 0, "
                                "captureSampleRate = 48000, playbackSampleRate = 48000, inputGain = 1, "
                                "outputGain = 1, digitalGain = 1 [this=0x"));
    // Split into a prefix and a later fragment so that the nlpSpeed value between them stays
    // unchecked.
    EXPECT_EQ(0u, lines[4].find("AudioDefaultSettings ZV AEC settings: maxlag = 0, nlpSpeed = "));
    EXPECT_NE(std::string::npos, lines[4].find(", delayEstimationMaxDecisionCount = -1, delayEstimationInitialDelay = -1, "
                                               "lslimiterThreshold = 1, nlpHigh = 0"));
    EXPECT_EQ(0u, lines[5].find("AudioDefaultSettings WebRTC AEC settings: energy_dev_tol = 400, resolution_supgain = 8, "
                                "supgain_default = 256,supgain_err_para_a = 3072, supgain_err_para_b = 1536, "
                                "supgain_err_para_c=0, supgain_err_para_d=256, supgain_epc_dt=200 [this=0x"));
    EXPECT_EQ(0u, lines[6].find("AudioDefaultSettings Alpha AEC settings: nlp_AES_mode = 3, nr_gain_scaling = 0.5, "
                                "cng_gain = 1 [this=0x"));
    EXPECT_EQ(0u, lines[7].find("AudioDefaultSettings DAGC settings: adaptive = 0, maxGain = 5,lowValue = 400, "
                                "midValue = 5000, maxValue =15000 [this=0x"));
    EXPECT_EQ(0u, lines[8].find("AudioDefaultSettings  New DAGC settings for capture: init_db = 0, "
                                "m_newDagcSettings_capture.target_db = 0"));
    EXPECT_NE(std::string::npos, lines[8].find("m_newDagcSettings_capture.fast_tracking_num = 500, "
                                               "m_newDagcSettings_capture.dagc_max_gain = 0, "
                                               "m_newDagcSettings_capture.fixed_start = 0, "
                                               "m_newDagcSettings_capture.dagc_factor = 1 [this=0x"));
    EXPECT_EQ(0u, lines[9].find("AudioDefaultSettings  New DAGC settings for playback: init_db = 0"));
    EXPECT_EQ(0u, lines[10].find("AudioDefaultSettings  New DAGC settings for capture: "
                                 "m_newDagcSettings_capture_rawdata.init_db = 0"));
    // Unlike the capture line at index 8, the raw data line carries no object address.
    EXPECT_EQ(std::string::npos, lines[10].find("[this=0x"));
    EXPECT_EQ(0u, lines[11].find("AudioDefaultSettings  New DAGC settings for playback: "
                                 "m_newDagcSettings_playback_rawdata.init_db = 0"));
    EXPECT_EQ("AudioDefaultSettings m_nAudioCaptureRestartInterval = -1", lines[12]);
    EXPECT_EQ("AudioDefaultSettings " + sep, lines[13]);
}

TEST(SettingsReport, LevelsAndMissingRecords) {
    CAudioDefaultSettings s(5);
    std::vector<std::string> at2 = ReportLines(s, 2);
    // The restart interval shows up at level 3 but not at 2, and level 1 prints nothing at all.
    for (const auto& l : at2) EXPECT_EQ(std::string::npos, l.find("m_nAudioCaptureRestartInterval"));
    EXPECT_TRUE(ReportLines(s, 1).empty());

    // Null records read as missing ones.
    s.GetConfMgr().SetParam<tagDagcTypeSettings>("QixAudioDAGCType", nullptr, 0, false);
    s.GetConfMgr().SetParam<AUDIO_ZVAEC_PARAMETERS>("QixAudioZVAECParameter", nullptr, 0, false);
    s.GetConfMgr().SetParam<tagAAECPara>("QixAudioAAECParam", nullptr, 0, false);
    s.GetConfMgr().SetParam<tag_NEWDagcPara>("QixAudioCaptureNewDAGCRawDataSetting", nullptr, 0, false);
    // Copies the current record so that init_db is the one field that differs when it is set
    // again.
    tag_NEWDagcPara neg = *s.getNewDagcCaptureParameters();
    neg.init_db = -1;
    s.setNewDagcCaptureParameters(&neg);
    std::vector<std::string> lines = ReportLines(s, 3);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_NE(std::string::npos, all.find("Speaker DAGC type = -1, Mic DAGC type = -1"));
    EXPECT_NE(std::string::npos, all.find("AudioDefaultSettings ZV AEC settings: Not found! [this=0x"));
    // Missing records are not treated alike: the ZV line says "Not found!", while the Alpha line
    // is left out altogether.
    EXPECT_EQ(std::string::npos, all.find("Alpha AEC settings"));
    // The "\n" was added when the lines were joined, so this match also proves that no address
    // follows the text.
    EXPECT_NE(std::string::npos, all.find("AudioDefaultSettings New DAGC settings for capture: Not found!\n"));
    // The report prints init_db as an unsigned 32-bit number, so -1 reads 4294967295 (2^32 - 1).
    EXPECT_NE(std::string::npos, all.find("capture: init_db = 4294967295"));
}
