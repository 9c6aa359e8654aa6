/*
 * Takes the audio settings store from its constructed defaults through loading to its setters and
 * getters. A load parses the JSON text, looks up the MACOS entry under the root key, chooses the
 * settings of a matching device model or else the Default section, and writes the values it finds
 * over the current ones. The text comes from the global __settings, or from the caller with
 * LoadFromText. An unforced load runs once per store, so tests use a fresh store per text or force
 * a reload. The fixture sets the device model and puts the global text back afterwards.
 */
#include "foundation/AudioDefaultSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "moru/MrSystem.h"
#include "moru/MrTrace.h"

namespace {

// Each test loads its own store from its own settings text and device model.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedSettings = __settings;
        // A fixed model keeps section matching independent of the machine running the tests. Its
        // comma becomes a dash before matching, so the texts below write Pro18-3.
        tav_set_devicemodel("MacBookPro18,3");
    }
    void TearDown() override {
        // Load leaves __settings pointing into m_text, which is destroyed with the fixture, so the
        // pointer must be restored first.
        __settings = m_savedSettings;
        tav_set_devicemodel(nullptr);
    }
    // A store loaded from `text` (the built-in text when null).
    void Load(CAudioDefaultSettings& s, const char* text) {
        // The member holds a copy because callers pass temporaries such as Wrap(...).c_str(),
        // which die at the end of the calling statement while __settings goes on pointing at the
        // text.
        m_text = text ? text : kQixAeBuiltinSettings;
        __settings = m_text.c_str();
        // Not forced, so a second Load on the same store would change nothing.
        s.load(false);
    }
    static std::string Wrap(const std::string& macos) {
        return "{\"AudioEngineSettings\": {\"MACOS\": " + macos + "}}";
    }

    const char* m_savedSettings = nullptr;
    std::string m_text;
    CMrScopedTraceCapture m_quiet{4};
};

}  // namespace

TEST_F(SettingsStoreTest, BuiltInTextIsOneLineOf1243Characters) {
    // JSON permits whitespace between tokens, so the parse below would accept a reformatted text;
    // length and line breaks are therefore checked on their own.
    EXPECT_EQ(1243u, std::strlen(kQixAeBuiltinSettings));
    EXPECT_EQ(nullptr, std::strchr(kQixAeBuiltinSettings, '\n'));
    json::Value v = json::Deserialize(kQixAeBuiltinSettings);
    EXPECT_EQ(json::ObjectVal, v.GetType());
}

TEST_F(SettingsStoreTest, InitializeDefaults) {
    CAudioDefaultSettings s(7);
    EXPECT_EQ(7u, s.GetId());
    // This counts the parameters present after construction alone, so adding or removing a default
    // parameter means updating the number.
    EXPECT_EQ(35u, s.GetConfMgr().GetParamCount());
    EXPECT_EQ(AUDIO_AEC_TYPE_ALPHA, s.getAECType(true));
    EXPECT_EQ(AUDIO_AEC_TYPE_ALPHA, s.getAECType(false));
    EXPECT_EQ(NS_TYPE_WEBRTC, s.getNSType());
    EXPECT_EQ(AUDIO_MODE_NOT_SET, s.GetAndroidAudioMode());
    EXPECT_EQ(48000, s.getCaptureSampleRate());
    EXPECT_EQ(48000, s.getPlaybackSampleRate());
    EXPECT_FLOAT_EQ(1.0f, s.getInputGain());
    EXPECT_EQ(1, s.getRawDataDigitalGain());
    EXPECT_FALSE(s.IsVPIOEnabled());
    long vpio = 0;
    // The stored parameter is 1 although IsVPIOEnabled just returned false, so the accessor is not
    // a plain read of this parameter. The returned 0 is the success code, not the value.
    EXPECT_EQ(0, s.GetConfMgr().GetParam<long>("QixAudioVPIOEnabled", &vpio));
    EXPECT_EQ(1, vpio);
    ASSERT_NE(nullptr, s.getDAGCTypeParameters());
    EXPECT_EQ(4u, s.getDAGCTypeParameters()->speakerAgcType);
    EXPECT_EQ(500, s.getNewDagcCaptureParameters()->fast_tracking_num);
    EXPECT_EQ(200, s.getNewDagcPlaybackParameters()->fast_tracking_num);
    EXPECT_EQ(500, s.getNewDagcCaptureParameters()->echo_sup_thr);
    EXPECT_EQ(8, s.getRtcDagcCaptureRawDataParameters()->digCompGaindB);
    // NaN compares unequal even to itself, so an equality check could not confirm this default.
    EXPECT_TRUE(std::isnan(s.getZVAECParameters()->alphaAES));
    EXPECT_EQ(-1, s.getZVAECParameters()->delayEstimationInitialDelay);
    EXPECT_EQ(nullptr, s.GetAudioCapDMOParam());
    // Both fields start as the opposite of the expected defaults, which proves that the call
    // writes both of them.
    tagAndroidCaptureSettings android{true, false};
    EXPECT_TRUE(s.GetAndroidCaptureSettings(android));
    EXPECT_FALSE(android.stereomode);
    EXPECT_TRUE(android.usingleftchannel);
    EXPECT_FALSE(s.IsLoaded());
}

TEST_F(SettingsStoreTest, FirstLoadOfTheBuiltInText) {
    CAudioDefaultSettings s(1);
    Load(s, nullptr);
    EXPECT_TRUE(s.IsLoaded());
    EXPECT_EQ(AUDIO_AEC_TYPE_ALPHA, s.getAECType(true));
    EXPECT_EQ(AUDIO_AEC_TYPE_ALPHA, s.getAECType(false));
    EXPECT_EQ(NS_TYPE_WEBRTC, s.getNSType());  // NSType overrides the 4 that AECType derived
    EXPECT_EQ(23, s.getCaptureMode());
    EXPECT_EQ(10, s.getPlaybackMode());
    EXPECT_EQ(0, s.getCaptureModeForCommMode());
    EXPECT_EQ(48000, s.getCaptureSampleRate());
    EXPECT_EQ(16000, s.getPlaybackSampleRate());
    // Both this and the playback rate above differ from the values in InitializeDefaults, 4 and
    // 48000, so they cannot be leftovers of construction.
    EXPECT_EQ(0u, s.getDAGCTypeParameters()->speakerAgcType);
    EXPECT_EQ(0u, s.getDAGCTypeParameters()->micAgcType);
    const tag_NEWDagcPara& cap = *s.getNewDagcCaptureParameters();
    EXPECT_EQ(26, cap.init_db);
    EXPECT_EQ(45, cap.thrshold_db);
    EXPECT_EQ(1, cap.dagc_mode);
    // Construction sets 500 here. The load lowers it to 1 in this record but leaves the raw-data
    // capture record at 500, so the two are filled independently.
    EXPECT_EQ(1, cap.echo_sup_thr);
    EXPECT_EQ(500, cap.fast_tracking_num);
    EXPECT_FLOAT_EQ(3.0f, cap.dagc_factor);
    EXPECT_FLOAT_EQ(5.0f, cap.dagc_max_gain);
    EXPECT_TRUE(cap.fixed_start);
    const tag_NEWDagcPara& pb = *s.getNewDagcPlaybackParameters();
    EXPECT_EQ(20, pb.target_db);
    EXPECT_EQ(3, pb.dagc_mode);
    EXPECT_EQ(0, pb.echo_sup_thr);
    EXPECT_EQ(200, pb.fast_tracking_num);
    EXPECT_FLOAT_EQ(0.0f, pb.dagc_max_gain);
    EXPECT_FALSE(pb.fixed_start);
    EXPECT_EQ(500, s.getNewDagcCaptureRawDataParameters()->echo_sup_thr);  // keeps its default
    EXPECT_EQ(3, s.GetNewAAECParam()->nlp_AES_mode);
    EXPECT_FLOAT_EQ(0.5f, s.GetNewAAECParam()->nr_gain_scaling);
    EXPECT_FLOAT_EQ(1.0f, s.GetNewAAECParam()->cng_gain);
    EXPECT_FLOAT_EQ(40.0f, s.getWinMacAECNLPParameters()->ATANSCALE);
    EXPECT_EQ(3072, s.getGIPSAECNLPParas()->supgain_err_para_a);
    EXPECT_EQ(5, s.getAGCParameters()->maxGain);
    EXPECT_FALSE(s.getAGCParameters()->adaptive);
    EXPECT_FALSE(s.IsRawDataModeForMic());
    EXPECT_EQ(nullptr, s.GetAudioCapDMOParam());
    EXPECT_EQ(1, s.GetAudioCaptureRestartInterval());
    EXPECT_FLOAT_EQ(0.0f, s.GetVersion());
    EXPECT_EQ(0, s.GetDumpFileFormat());
}

TEST_F(SettingsStoreTest, LoadRunsOnceUnlessForced) {
    CMrScopedTraceCapture capture(4);
    CAudioDefaultSettings s(3);
    Load(s, nullptr);
    EXPECT_TRUE(capture.Sink().Contains("AudioDefaultSettings Loading audio default settings done."));
    // Lines of the first load would hide the result; after the clear, a count of zero shows that
    // the unforced load traced nothing.
    capture.Sink().Clear();
    // 5 differs from the text's 23, so it tells a skipped load, which keeps it, from a forced one,
    // which replaces it.
    s.setCaptureMode(static_cast<tagCaptureMode>(5));
    s.load(false);
    EXPECT_EQ(0u, capture.Sink().Lines().size());
    EXPECT_EQ(5, s.getCaptureMode());
    // A forced load re-applies the text over the current values.
    s.setRawDataDigitalGain(9);
    // This setter also forces a load, so it can overwrite values set by hand: the capture mode
    // goes from 5 back to 23.
    s.SetVPIOState(true);
    EXPECT_EQ(23, s.getCaptureMode());
    EXPECT_EQ(9, s.getRawDataDigitalGain());  // not in the text: kept
    EXPECT_TRUE(capture.Sink().Contains("AudioDefaultSettings read from jason file:0, settings={"));
    EXPECT_TRUE(capture.Sink().Contains(" [cid=3]"));
}

TEST_F(SettingsStoreTest, DaemonSectionIsReadAgainOnEveryLoad) {
    CMrScopedTraceCapture capture(4);
    CAudioDefaultSettings s(1);
    Load(s, Wrap("{\"DaemonSetting\": {\"AudioCaptureRestartInterval\": 7, \"Version\": 2.5}}").c_str());
    EXPECT_EQ(7, s.GetAudioCaptureRestartInterval());
    EXPECT_FLOAT_EQ(2.5f, s.GetVersion());
    // A forced load over a text without the interval forgets it; the version stays.
    m_text = Wrap("{\"DaemonSetting\": 3}");
    // The pointer is set after m_text changes, because the assignment may move the string's
    // buffer.
    __settings = m_text.c_str();
    s.SetVPIOState(true);
    // DaemonSetting is a number here, so no interval can be read from it, and the result is -1
    // rather than the earlier 7.
    EXPECT_EQ(-1, s.GetAudioCaptureRestartInterval());
    EXPECT_FLOAT_EQ(2.5f, s.GetVersion());
    EXPECT_TRUE(capture.Sink().Contains("AudioDefaultSettings No daemon setting"));
}

TEST_F(SettingsStoreTest, BadTextsLeaveInitializeValues) {
    // The texts fail at successive steps: finding the root key, finding the OS entry, and checking
    // that the entry is an object. Text that is not JSON ends with the same trace as a missing
    // root key.
    struct Case {
        const char* text;
        const char* trace;
    } cases[] = {
        {"not json at all", "AudioDefaultSettings root key AudioEngineSettings not found!"},
        {"[1, 2]", "AudioDefaultSettings root key AudioEngineSettings not found!"},
        {"{\"Other\": {}}", "AudioDefaultSettings root key AudioEngineSettings not found!"},
        {"{\"AudioEngineSettings\": {\"WIN\": {}}}", "AudioDefaultSettings OS section not found,OS:MACOS"},
        {"{\"AudioEngineSettings\": {\"MACOS\": 5}}",
         "CAudioDefaultSettings::LoadAudioParamSetting, OSroot.GetType() != json::ObjectVal"},
    };
    // The expected values are those of construction. IsLoaded is true even after a failure, so a
    // bad text uses up the store's one unforced load; hence a new store for each case.
    for (const Case& c : cases) {
        CMrScopedTraceCapture capture(4);
        CAudioDefaultSettings s(2);
        Load(s, c.text);
        EXPECT_TRUE(s.IsLoaded()) << c.text;
        EXPECT_EQ(0, s.getCaptureMode()) << c.text;
        EXPECT_EQ(48000, s.getPlaybackSampleRate()) << c.text;
        EXPECT_EQ(4u, s.getDAGCTypeParameters()->speakerAgcType) << c.text;
        EXPECT_EQ(-1, s.GetAudioCaptureRestartInterval()) << c.text;
        EXPECT_TRUE(capture.Sink().Contains(c.trace)) << c.text;
    }
    CMrScopedTraceCapture capture(4);
    CAudioDefaultSettings s(2);
    // A null text takes a path of its own, with its own trace, and it too marks the store as
    // loaded.
    __settings = nullptr;
    s.load(false);
    EXPECT_TRUE(s.IsLoaded());
    EXPECT_TRUE(capture.Sink().Contains("sCurSettings == NULL, load settings failed!"));
}

// A caller's text (what a fuzzer feeds) loads by the same steps without
// __settings, again on every call; the designated text stays unused.
TEST_F(SettingsStoreTest, LoadFromTextReadsTheCallersText) {
    CMrScopedTraceCapture capture(4);
    // 7 is a decoy: if either LoadFromText or the later unforced load read __settings, the capture
    // mode would become 7.
    __settings = "{\"AudioEngineSettings\": {\"MACOS\": {\"Default\": {\"CaptureMode\": 7}}}}";
    CAudioDefaultSettings s(4);
    const std::string first = Wrap("{\"Default\": {\"CaptureMode\": 23}}");
    s.LoadFromText(first.c_str());
    EXPECT_TRUE(s.IsLoaded());
    EXPECT_EQ(23, s.getCaptureMode());
    const std::string second = Wrap("{\"Default\": {\"CaptureMode\": 11}}");
    s.LoadFromText(second.c_str());
    EXPECT_EQ(11, s.getCaptureMode());
    s.load(false);  // a load already ran: the designated text is not read
    EXPECT_EQ(11, s.getCaptureMode());
    // Null is traced and changes no capture mode, so the 11 of the second text remains.
    s.LoadFromText(nullptr);
    EXPECT_TRUE(capture.Sink().Contains("sCurSettings == NULL, load settings failed!"));
    EXPECT_EQ(11, s.getCaptureMode());
}

TEST_F(SettingsStoreTest, SpecificSectionMatchesTheDeviceModel) {
    // Only "Settings" of the match is applied; "Default" is not read.
    CAudioDefaultSettings s(1);
    // A device name matches when it is part of the model: Pro18-3 occurs in MacBookPro18-3, Air
    // does not. One hit in the list is enough.
    Load(s, Wrap("{\"Specific\": [{\"Devices\": [\"Air\", \"Pro18-3\"], \"Settings\": {\"NSType\": 3}}], "
                 "\"Default\": {\"CaptureMode\": 23}}")
                 .c_str());
    EXPECT_EQ(NS_TYPE_ZV, s.getNSType());
    EXPECT_EQ(0, s.getCaptureMode());

    // The last match wins; a match without "Settings" does not undo it.
    CAudioDefaultSettings s2(1);
    // The search does not stop at the first hit: MacBook selects CaptureMode 1, then Pro, also
    // part of the model, replaces it with 2.
    Load(s2, Wrap("{\"Specific\": [{\"Devices\": [\"MacBook\"], \"Settings\": {\"CaptureMode\": 1}}, "
                  "{\"Devices\": [\"Pro\"], \"Settings\": {\"CaptureMode\": 2}}, {\"Devices\": [\"\"]}], "
                  "\"Default\": {\"CaptureMode\": 23}}")
                  .c_str());
    EXPECT_EQ(2, s2.getCaptureMode());

    // A later match whose "Settings" is not an object falls back to "Default".
    CMrScopedTraceCapture capture(4);
    CAudioDefaultSettings s3(1);
    // MacBook matches first, then 18 matches as well and its number takes the place of the first
    // settings. The last two entries offer no usable device list and do not disturb the walk. With
    // no object left to apply, Default supplies the 23.
    Load(s3, Wrap("{\"Specific\": [{\"Devices\": [\"MacBook\"], \"Settings\": {\"CaptureMode\": 1}}, "
                  "{\"Devices\": [\"18\"], \"Settings\": 7}, {\"Devices\": 5}, {\"NoDevices\": 1}], "
                  "\"Default\": {\"CaptureMode\": 23}}")
                  .c_str());
    EXPECT_EQ(23, s3.getCaptureMode());
    EXPECT_TRUE(capture.Sink().Contains("Got the settings, device info=MacBookPro18-3,config item=MacBook"));
    EXPECT_TRUE(capture.Sink().Contains("Settings is not an object! Try to load default setting!"));

    // An empty model cannot match and uses "Default".
    tav_set_devicemodel("");
    CAudioDefaultSettings s4(1);
    Load(s4, Wrap("{\"Specific\": [{\"Devices\": [\"\"], \"Settings\": {\"CaptureMode\": 1}}], "
                  "\"Default\": {\"CaptureMode\": 23}}")
                  .c_str());
    EXPECT_EQ(23, s4.getCaptureMode());
    EXPECT_TRUE(capture.Sink().Contains("cannot get the device model"));
}

TEST_F(SettingsStoreTest, AecTypeRulesOfTheLoader) {
    // A row gives a Default section and the AEC type, noise suppressor and DAGC pair it must
    // produce. An NSType in the text decides the suppressor, so AECType 3 with NSType 2 gives
    // NS_TYPE_NONE; without one, AECType 4 gives NS_TYPE_ALPHA. AECType 3 sets both DAGC types to
    // 3, while the other rows show 4.
    struct Case {
        const char* settings;
        AudioAECAlgorithmType aec;
        tagNSType ns;
        uint32_t spk, mic;
    } cases[] = {
        {"{\"AECType\": 1}", AUDIO_AEC_TYPE_WEBRTC, NS_TYPE_WEBRTC, 4, 4},
        {"{\"AECType\": 3, \"NSType\": 2}", AUDIO_AEC_TYPE_ZV, NS_TYPE_NONE, 3, 3},
        {"{\"AECType\": 3, \"NSType\": 3}", AUDIO_AEC_TYPE_ZV, NS_TYPE_ZV, 3, 3},
        {"{\"AECType\": 4}", AUDIO_AEC_TYPE_ALPHA, NS_TYPE_ALPHA, 4, 4},
        {"{\"NSType\": 1}", AUDIO_AEC_TYPE_ALPHA, NS_TYPE_WEBRTC, 4, 4},
    };
    for (const Case& c : cases) {
        CAudioDefaultSettings s(1);
        Load(s, Wrap(std::string("{\"Default\": ") + c.settings + "}").c_str());
        EXPECT_EQ(c.aec, s.getAECType(true)) << c.settings;
        EXPECT_EQ(c.ns, s.getNSType()) << c.settings;
        EXPECT_EQ(c.spk, s.getDAGCTypeParameters()->speakerAgcType) << c.settings;
        EXPECT_EQ(c.mic, s.getDAGCTypeParameters()->micAgcType) << c.settings;
    }
    // A DMO section read while the type is 1 stays, although the type becomes 2.
    CAudioDefaultSettings s(1);
    Load(s, Wrap("{\"Default\": {\"AECType\": 1, \"TAVDMOSettings\": {\"DMO-VAD\": 2, \"DMO-MGB\": 1, "
                 "\"DMO-AES\": 3, \"DMO-CENTERCLIP\": 1, \"DMO-NOISEFILL\": 0}}}")
                 .c_str());
    EXPECT_EQ(AUDIO_AEC_TYPE_WEBRTC, s.getAECType(true));
    // The record is null on a new store, so the test must stop here if the section was not taken,
    // before the pointer is used.
    ASSERT_NE(nullptr, s.GetAudioCapDMOParam());
    EXPECT_EQ(2, s.GetAudioCapDMOParam()->vadMode);
    EXPECT_TRUE(s.GetAudioCapDMOParam()->mgb);
    // The text's 3 for DMO-AES is not carried over, whereas the 2 for DMO-VAD is.
    EXPECT_EQ(0, s.GetAudioCapDMOParam()->aes);
    EXPECT_TRUE(s.GetAudioCapDMOParam()->centerClip);
    EXPECT_FALSE(s.GetAudioCapDMOParam()->noiseFill);
}

TEST_F(SettingsStoreTest, RecordKeysAndTheirConversions) {
    CAudioDefaultSettings s(1);
    // A setter takes a whole record, so the test copies the current one and alters a single field.
    tag_NEWDagcPara odd = *s.getNewDagcPlaybackParameters();
    odd.fast_tracking_num = 77;
    s.setNewDagcPlaybackParameters(&odd);
    // The flags do not share one conversion. fixed_start 2 and stereomode 3 read as true, but
    // adaptive 2 and enrEstimator 2 read as false, so changing a flag's conversion can change what
    // existing texts mean.
    Load(s, Wrap("{\"Default\": {\"newAGCsettingsForSpeaker\": {\"init_db\": 1}, "
                 "\"newAGCsettingsForMicRawData\": {\"fixed_start\": 2, \"fast_tracking_num\": 9}, "
                 "\"WinMacAECNLP\": {\"WINMACNLPTYPE\": 7, \"ATANSCALE\": 12}, "
                 "\"TAVAGCSettings\": {\"adaptive\": 2, \"max-gain\": 8}, \"DagcTypeSettings\": 5, "
                 "\"AndroidCaptureSettings\": {\"stereomode\": 3}, "
                 "\"ZVAECParameters\": {\"maxlag\": 12, \"nlpSpeed\": 0.25, \"nlpHigh\": 1, \"enrEstimator\": 2}, "
                 "\"InputGain\": 2, \"QixAudioRawDataDigitalGain\": 6}}")
                 .c_str());
    // The speaker section names only init_db, yet the 77 planted above is gone: loading that
    // section puts fast_tracking_num back to its default of 200.
    EXPECT_EQ(200, s.getNewDagcPlaybackParameters()->fast_tracking_num);
    EXPECT_EQ(1, s.getNewDagcPlaybackParameters()->init_db);
    EXPECT_TRUE(s.getNewDagcCaptureRawDataParameters()->fixed_start);
    EXPECT_EQ(9, s.getNewDagcCaptureRawDataParameters()->fast_tracking_num);
    // The 7 is not taken over, but ATANSCALE beside it is, so one refused value does not stop the
    // rest of the section.
    EXPECT_EQ(0, s.getWinMacAECNLPParameters()->WINMACNLPTYPE);
    EXPECT_FLOAT_EQ(12.0f, s.getWinMacAECNLPParameters()->ATANSCALE);
    EXPECT_FALSE(s.getAGCParameters()->adaptive);
    EXPECT_EQ(8, s.getAGCParameters()->maxGain);
    EXPECT_EQ(400, s.getAGCParameters()->lowValue);
    EXPECT_EQ(4u, s.getDAGCTypeParameters()->micAgcType);  // not an object: unchanged
    tagAndroidCaptureSettings android{};
    s.GetAndroidCaptureSettings(android);
    EXPECT_TRUE(android.stereomode);
    EXPECT_TRUE(android.usingleftchannel);
    const AUDIO_ZVAEC_PARAMETERS& zv = *s.getZVAECParameters();
    EXPECT_EQ(12, zv.maxlag);
    EXPECT_FLOAT_EQ(0.25f, zv.nlpSpeed);
    // The section has no alphaAES, and the NaN from construction survives the load.
    EXPECT_TRUE(std::isnan(zv.alphaAES));
    EXPECT_TRUE(zv.nlpHigh);
    EXPECT_FALSE(zv.enrEstimator);
    // The text has no model key; the load fills this field from the device model, with the comma
    // already turned into a dash.
    EXPECT_EQ("MacBookPro18-3", zv.deviceModel);
    EXPECT_FLOAT_EQ(2.0f, s.getInputGain());
    EXPECT_EQ(1, s.getDigitalGain());  // raw-data mode off
}

TEST_F(SettingsStoreTest, SetAecTypeTable) {
    CAudioDefaultSettings s(1);
    // An uneven pair shows which half reacts: choosing WEBRTC moves the speaker from 3 to 4 and
    // leaves the microphone at 0.
    tagDagcTypeSettings pair{3, 0};
    s.setDAGCTypeParameters(&pair);
    s.GetConfMgr().SetParam<long>("QixAudioMicRawDataModeParam", 1L);
    s.GetConfMgr().SetParam<long>("QixAudioSpkRawDataModeParam", 1L);
    s.setAECType(AUDIO_AEC_TYPE_WEBRTC, true);
    EXPECT_EQ(4u, s.getDAGCTypeParameters()->speakerAgcType);
    EXPECT_EQ(0u, s.getDAGCTypeParameters()->micAgcType);
    EXPECT_EQ(NS_TYPE_WEBRTC, s.getNSType());
    EXPECT_FALSE(s.IsRawDataModeForMic());
    EXPECT_FALSE(s.IsRawDataModeForSpk());

    // The WEBRTC call switched both modes off, so they are set again. ALPHA then clears only the
    // speaker's, which is the difference between the two types.
    s.GetConfMgr().SetParam<long>("QixAudioMicRawDataModeParam", 1L);
    s.GetConfMgr().SetParam<long>("QixAudioSpkRawDataModeParam", 1L);
    s.setAECType(AUDIO_AEC_TYPE_ALPHA, true);
    EXPECT_TRUE(s.IsRawDataModeForMic());
    EXPECT_FALSE(s.IsRawDataModeForSpk());

    s.setAECType(AUDIO_AEC_TYPE_PELK, true);
    EXPECT_EQ(AUDIO_AEC_TYPE_PELK, s.getAECType(true));
    EXPECT_EQ(NS_TYPE_ALPHA, s.getNSType());
    // The second argument selects one of two AEC types. Writing the false one leaves the true one
    // at PELK and does not touch the noise suppressor.
    s.setAECType(AUDIO_AEC_TYPE_ZV, false);
    EXPECT_EQ(AUDIO_AEC_TYPE_ZV, s.getAECType(false));
    EXPECT_EQ(AUDIO_AEC_TYPE_PELK, s.getAECType(true));
    EXPECT_EQ(NS_TYPE_ALPHA, s.getNSType());
}

TEST_F(SettingsStoreTest, GettersSettersAndFallbacks) {
    CAudioDefaultSettings s(1);
    EXPECT_EQ(1, s.getDigitalGain());
    // The gain is stored at once but takes effect only in microphone raw-data mode: getDigitalGain
    // stays at 1 until the mode is set, then returns 8.
    s.setRawDataDigitalGain(8);
    EXPECT_EQ(1, s.getDigitalGain());
    s.GetConfMgr().SetParam<long>("QixAudioMicRawDataModeParam", 1L);
    EXPECT_EQ(8, s.getDigitalGain());
    EXPECT_EQ(0, s.SetRawDataModeForMic(true));  // switches it off
    EXPECT_FALSE(s.IsRawDataModeForMic());
    s.SetTrainSolutionFlag(true);
    EXPECT_TRUE(s.GetTrainSolutionFlag());

    // Null is refused with 3, while the accepted records below return 0.
    EXPECT_EQ(3, s.setDAGCTypeParameters(nullptr));
    EXPECT_EQ(3, s.setNewDagcCaptureParameters(nullptr));
    EXPECT_EQ(3, s.setZVAECParameters(nullptr));
    // The setter copies into a record that stays at one address. A caller holding this pointer
    // therefore sees later writes: after a and b are set, it reads 22.
    tag_NEWDagcPara* before = s.getNewDagcCaptureParameters();
    tag_NEWDagcPara a = *before, b = *before;
    a.init_db = 11;
    b.init_db = 22;
    EXPECT_EQ(0, s.setNewDagcCaptureParameters(&a));
    EXPECT_EQ(0, s.setNewDagcCaptureParameters(&b));
    EXPECT_EQ(before, s.getNewDagcCaptureParameters());
    EXPECT_EQ(22, before->init_db);

    AudioCapDMOParam dmo{1, true, 1, false, true};
    EXPECT_EQ(0, s.setAudioCapDMOParam(&dmo));
    ASSERT_NE(nullptr, s.GetAudioCapDMOParam());
    EXPECT_EQ(1, s.GetAudioCapDMOParam()->vadMode);

    AUDIO_ZVAEC_PARAMETERS zv = MakeDefaultZVAECParameters();
    zv.maxlag = 40;
    zv.deviceModel = "m";
    EXPECT_EQ(0, s.setZVAECParameters(&zv));
    EXPECT_EQ(40, s.getZVAECParameters()->maxlag);
    EXPECT_EQ("m", s.getZVAECParameters()->deviceModel);
    // Hands the getter's pointer straight back to the setter, so source and destination may be the
    // same record, including its model string.
    EXPECT_EQ(0, s.setZVAECParameters(s.getZVAECParameters()));

    EXPECT_EQ(1, s.GetConfMgr().SetParam<int>("", 1));
    // The sum is unsigned and wraps to 0 only if IsValidOS(0) is -1, or the same bits as an
    // unsigned value.
    EXPECT_EQ(0u, IsValidOS(0) + 1u);
}

TEST_F(SettingsStoreTest, FormatDeviceNameAndModel) {
    std::string t = "a,,b,c";
    // The result equals the text's length, 6, and not the three commas replaced. Neighbouring
    // commas each become a dash, so the length does not change.
    EXPECT_EQ(6, CAudioDefaultSettings::FormatDeviceName(t));
    EXPECT_EQ("a--b-c", t);
    std::string e;
    EXPECT_EQ(0, CAudioDefaultSettings::FormatDeviceName(e));
    CMrScopedTraceCapture capture(2);
    CAudioDefaultSettings s(9);
    EXPECT_EQ("MacBookPro18-3", s.getDeviceModel());
    EXPECT_TRUE(capture.Sink().Contains("AudioDefaultSettings Device Model:MacBookPro18-3 [cid=9]"));
    // Only the capture flag is set; the playback flag must still read false, so the two are stored
    // apart.
    s.SetBypassWindowsAPOCaptureStatus(true);
    EXPECT_TRUE(s.GetBypassWindowsAPOCaptureStatus());
    EXPECT_FALSE(s.GetBypassWindowsAPOPlaybackStatus());
    EXPECT_TRUE(capture.Sink().Contains("AudioDefaultSettings SetBypassWindowsAPOCaptureStatus:1 [cid=9]"));
    EXPECT_TRUE(capture.Sink().Contains("GetBypassWindowsAPOPlaybackStatus:0"));
}

TEST_F(SettingsStoreTest, CheckSectionStateFromFile) {
    CMrScopedTraceCapture capture(2);
    CAudioDefaultSettings s(1);
    json::Value debug;
    // The result is 1 when the engine section holds just DebugSetting, 0 for the full built-in
    // text, and -1 when the text is null, does not parse or lacks what is looked for.
    EXPECT_EQ(-1, s.CheckSectionStateFromFile(nullptr, debug));
    EXPECT_EQ(-1, s.CheckSectionStateFromFile("{oops", debug));
    EXPECT_TRUE(capture.Sink().Contains("AudioDefaultSettings IsDebugSectionOnly() Read config string error!"));
    EXPECT_EQ(-1, s.CheckSectionStateFromFile("[]", debug));
    EXPECT_EQ(0, s.CheckSectionStateFromFile(kQixAeBuiltinSettings, debug));
    // DebugSetting sits directly under the root key here, without the MACOS level that a load
    // expects. On success its contents are handed back through debug.
    EXPECT_EQ(1, s.CheckSectionStateFromFile(
                     "{\"AudioEngineSettings\": {\"DebugSetting\": {\"DumpFile\": {\"Format\": 1}}}}", debug));
    EXPECT_TRUE(debug.HasKey("DumpFile"));
    EXPECT_EQ(-1, s.CheckSectionStateFromFile("{\"AudioEngineSettings\": {}}", debug));
    EXPECT_EQ(-1, s.CheckSectionStateFromFile("{\"Other\": 1}", debug));
}

TEST_F(SettingsStoreTest, SettingsFileTimeIsTracedOnly) {
    // Only the file's time is looked at; its contents never are.
    const std::string path = kQixAeSettingsFilePath;
    struct stat st;
    // A file that was already there is neither rewritten nor removed; this flag guards both steps.
    const bool existed = stat(path.c_str(), &st) == 0;
    if (!existed) {
        // The result is ignored because the directory may already exist; if it cannot be created,
        // fopen fails and the test is skipped.
        mkdir("/tmp/JorvaMediaEngine", 0700);
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr) GTEST_SKIP() << "cannot create the settings file";
        // 99 would turn up as the capture mode if the contents were used; the 23 checked below
        // comes from the built-in text.
        std::fputs("{\"AudioEngineSettings\": {\"MACOS\": {\"Default\": {\"CaptureMode\": 99}}}}", f);
        std::fclose(f);
    }
    CMrScopedTraceCapture capture(4);
    CAudioDefaultSettings s(1);
    Load(s, nullptr);
    // On the first look lastRead is 0, so the file counts as modified. The forced load afterwards
    // finds the time already recorded and reports 0.
    EXPECT_TRUE(capture.Sink().Contains("AudioDefaultSettings Modified:1,lastRead:0,lastModified:"));
    EXPECT_EQ(23, s.getCaptureMode());
    capture.Sink().Clear();
    s.load(true);
    EXPECT_TRUE(capture.Sink().Contains("AudioDefaultSettings Modified:0,lastRead:"));
    // The EXPECT checks above do not leave the test when they fail, so this cleanup is still
    // reached.
    if (!existed) std::remove(path.c_str());
}

TEST(SettingsStoreInstance, OneStorePerProcessKeepsTheFirstId) {
    CAudioDefaultSettings* a = CAudioDefaultSettings::getInstance(1234);
    CAudioDefaultSettings* b = CAudioDefaultSettings::getInstance(99);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a->IsLoaded());
    // The ids are compared with each other and not with 1234, because the one instance may have
    // been created earlier in the process under another id.
    EXPECT_EQ(a->GetId(), b->GetId());
}
