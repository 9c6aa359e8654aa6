// Denoise session: controls, getters, resets and the SNR history.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "SessionRecorder.h"
#include "speechsdk/models/spkanalysis/spk_analysis.h"
#include "speechsdk/runtime/Tessarine.h"
#include "speechsdk/runtime/se_agc.h"
#include "speechsdk/runtime/se_pipeline.h"

using session_test::SessionRecorder;

namespace {

// One block of silence, processed in place. The sessions that use it run at 16 kHz and take 320
// samples, or 160 in 10 ms blocks, so the 960 samples leave room to spare.
void Block(se_session* s) {
    float x[960] = {};
    Tessarine_Process_Block_FP(s, x, x);
}

TEST(SessionControls, SelectQualityTable) {
    struct Case {
        uint32_t features;
        uint32_t request_before, auto_before;
        int q;
        uint32_t request, auto_switch;
    } cases[] = {
        {0x8003, 0, 0, 1, 1, 0},  {0x8003, 0, 0, 2, 2, 0}, {0x8003, 2, 0, 4, 2, 4},  // 4 leaves the request
        {0x8003, 2, 4, 3, 2, 0},  {0x8003, 2, 4, 0, 0, 0},                           // 0 withdraws
        {0x8003, 0, 0, 6, 0, 4},                                                       // bit 2 requests nothing
        {0x8001, 0, 4, 2, 0, 4},                                                       // one network: nothing
        {0x9003, 0, 0, 2, 0, 0},                                                       // render: nothing
    };
    for (const Case& c : cases) {
        SessionRecorder rec;
        se_session* s = Tessarine_Initialize(16000, c.features, 0);
        ASSERT_NE(s, nullptr);
        // Both fields are written by hand after creation, so a row starts from a known state. Only
        // this way can a row show an earlier request kept (q 4 and q 3 leave the 2 in place) or
        // withdrawn (q 0).
        s->request = c.request_before;
        s->auto_switch = c.auto_before;
        Tessarine_SelectQuality(s, c.q);
        EXPECT_EQ(s->request, c.request) << c.features << " q " << c.q;
        EXPECT_EQ(s->auto_switch, c.auto_switch) << c.features << " q " << c.q;
        Tessarine_Destroy(s);
    }
    Tessarine_SelectQuality(nullptr, 1);
}

TEST(SessionControls, SelectAudioPathTable) {
    struct Case {
        const char* what;
        uint32_t features;
        bool large_active;
        uint32_t recommended;
        int path;
        uint32_t request, bypass, render_auto;
    } cases[] = {
        {"no bit 17: nothing", 0x8003, false, 1, 2, 0, 0, 0},
        {"capture 8: no processing", 0x28003, false, 1, 8, 0, 1, 0},
        {"capture 3: pass-through", 0x28003, false, 1, 3, 3, 0, 0},
        {"capture 2: the network now active", 0x28003, false, 1, 2, 1, 0, 0},
        {"capture 1 with the large one active", 0x28003, true, 1, 1, 2, 0, 0},
        {"render 2", 0x9003, false, 1, 2, 2, 0, 0},
        {"render 4: the recommendation", 0x9003, false, 2, 4, 2, 0, 4},
        {"render one network: the active one", 0x9001, false, 1, 2, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SessionRecorder rec;
        se_session* s = Tessarine_Initialize(16000, c.features, 0);
        ASSERT_NE(s, nullptr) << c.what;
        // Only the pointer moves; no switch runs. Path 2 with the small network active requests 1,
        // and path 1 with the large one active requests 2: the active network decides, not the
        // path number.
        if (c.large_active) s->active = s->large;
        // No block has run, so the recommendation is planted. In the "render 4" row the request 2
        // can only come from here, since the path number is 4.
        s->recommended = c.recommended;
        Tessarine_SelectAudioPath(s, c.path);
        EXPECT_EQ(s->request, c.request) << c.what;
        // Path 8 goes into its own field and leaves the network request at 0; path 3 does the
        // reverse.
        EXPECT_EQ(s->bypass_request, c.bypass) << c.what;
        EXPECT_EQ(s->render_auto, c.render_auto) << c.what;
        Tessarine_Destroy(s);
    }
}

// A nonzero request wins over the running network, also when it is the smaller number: request 1
// on network 2 reports 1. Request 0 means none is pending. One session serves all rows because
// each row writes both fields and no block runs in between to take the request up.
TEST(SessionControls, CurrentNetworkReportsPendingRequests) {
    const struct {
        uint32_t request, network;
        int reported;
    } cases[] = {{0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {2, 1, 2}, {3, 1, 3}, {1, 2, 1}};
    SessionRecorder rec;
    se_session* s = Tessarine_Initialize(16000, 0x8003, 0);
    ASSERT_NE(s, nullptr);
    for (const auto& c : cases) {
        s->request = c.request;
        s->network = c.network;
        EXPECT_EQ(Tessarine_Current_Network(s), c.reported);
    }
    Tessarine_Destroy(s);
}

TEST(SessionControls, AgcThresholdsShockAndVersions) {
    SessionRecorder rec;
    se_session* s = Tessarine_Initialize(16000, 0x9001, 0);
    ASSERT_NE(s, nullptr);
    Tessarine_Enable_AGC(s);
    EXPECT_EQ(s->agc->mode, 0);
    Tessarine_Enable_AGC2(s, 7);
    EXPECT_EQ(s->agc->mode, 7);
    // Disabling sets mode 1 and keeps the AGC object, so its mode can still be read afterwards.
    Tessarine_Disable_AGC(s);
    EXPECT_EQ(s->agc->mode, 1);
    // Lower threshold first, then upper. They are loads as fractions of real time: 9 ms of work in
    // a 20 ms frame is 0.45.
    const float t[2] = {0.1f, 0.3f};
    Tessarine_Set_Switching_Thresholds(s, t);
    EXPECT_EQ(s->lower, 0.1f);
    EXPECT_EQ(s->upper, 0.3f);
    // Any nonzero argument is stored as 1, in the active network's own state.
    Tessarine_ShockBnrEna(s, 5);
    EXPECT_EQ(s->active->shock_enable, 1);
    Tessarine_ShockBnrEna(s, 0);
    EXPECT_EQ(s->active->shock_enable, 0);
    EXPECT_STREQ(Tessarine_DenoiseVersion(s), "se200");
    EXPECT_STREQ(Tessarine_Version(), "TN Version_3_7_8-0-g535c6171:_x86:Darwin floating point");
    // Speaker analysis getters read the record.
    s->analysis->freq_distribution = 0.25f;
    // Each field gets a different value, so a getter that reads the wrong one fails.
    s->analysis->speech_activity = 3;
    s->analysis->noise_level_db = -40.0f;
    EXPECT_EQ(Tessarine_GetFrequencyDistribution(s), 0.25f);
    EXPECT_EQ(Tessarine_GetSpeakerSpeechActivity(s), 3);
    EXPECT_EQ(Tessarine_GetSpeakerNoiseLevel(s), -40.0f);
    Tessarine_Destroy(s);
    // A capture session has no AGC and no analysis.
    s = Tessarine_Initialize(16000, 0x8001, 0);
    ASSERT_NE(s, nullptr);
    Tessarine_Enable_AGC(s);
    // A live session without analysis reports -70 dB, while a null session reports 0.
    EXPECT_EQ(Tessarine_GetSpeakerNoiseLevel(s), -70.0f);
    EXPECT_EQ(Tessarine_GetFrequencyDistribution(s), 0.0f);
    Tessarine_Destroy(s);
}

// Setters must return without touching anything and getters give the zero of their type; the
// version getter gives a null pointer. The thresholds call gets null for both arguments.
TEST(SessionControls, NullSessionAnswersZero) {
    Tessarine_Enable_AGC(nullptr);
    Tessarine_Enable_AGC2(nullptr, 0);
    Tessarine_Disable_AGC(nullptr);
    Tessarine_Enable_SNR(nullptr);
    Tessarine_Disable_SNR(nullptr);
    Tessarine_SelectAudioPath(nullptr, 8);
    Tessarine_Set_Switching_Thresholds(nullptr, nullptr);
    Tessarine_Reset_FT_Detection(nullptr);
    Tessarine_Reset_Audio_Pipeline(nullptr);
    Tessarine_ShockBnrEna(nullptr, 1);
    EXPECT_EQ(Tessarine_DenoiseVersion(nullptr), nullptr);
    EXPECT_EQ(Tessarine_Current_Mode(nullptr), 0);
    EXPECT_EQ(Tessarine_Current_Features(nullptr), 0u);
    EXPECT_EQ(Tessarine_BypassState(nullptr), 0u);
    EXPECT_EQ(Tessarine_Speech_Magnitude(nullptr), 0.0);
    EXPECT_EQ(Tessarine_Noise_Magnitude(nullptr), 0.0);
    EXPECT_EQ(Tessarine_Signal_Magnitude(nullptr), 0.0);
    EXPECT_EQ(Tessarine_Frame_SNR(nullptr), 0.0f);
    EXPECT_EQ(Tessarine_Frame_OutputSq(nullptr), 0.0f);
    EXPECT_EQ(Tessarine_Frame_NoiseSq(nullptr), 0.0f);
    EXPECT_EQ(Tessarine_Frame_SignalSq(nullptr), 0.0f);
    EXPECT_EQ(Tessarine_GetFrequencyDistribution(nullptr), 0.0f);
    EXPECT_EQ(Tessarine_GetSpeakerSpeechActivity(nullptr), 0);
    EXPECT_EQ(Tessarine_GetSpeakerNoiseLevel(nullptr), 0.0f);
    EXPECT_EQ(Tessarine_VadState(nullptr, 0.5f), 0);
    EXPECT_EQ(Tessarine_FarTalker_Detection(nullptr), 0);
    EXPECT_EQ(Tessarine_PowerAdjustment(nullptr), 0.0f);
}

TEST(SessionSnr, HistoryAfterOneFrameUsesFortyNineZeroEntries) {
    SessionRecorder rec;
    se_session* s = Tessarine_Initialize(16000, 0x8001, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Tessarine_SNR(s), 0.0);
    Tessarine_Enable_SNR(s);
    // A second enable must keep the same object, or the frames gathered so far would be lost.
    se_snr_history* first = s->snr;
    Tessarine_Enable_SNR(s);
    EXPECT_EQ(s->snr, first);  // kept
    Block(s);
    // Entries of the recorder: E0..E4 = 1..5, one frame of 50 x 320 samples.
    const double inv = 1.0 / 16000.0;
    // The sums are divided by the whole window even though 49 entries are still empty: speech is
    // sqrt(4 / 16000), about 0.0158.
    EXPECT_FLOAT_EQ(static_cast<float>(Tessarine_Speech_Magnitude(s)), static_cast<float>(std::sqrt(4.0 * inv)));
    EXPECT_FLOAT_EQ(static_cast<float>(Tessarine_Noise_Magnitude(s)), static_cast<float>(std::sqrt(3.0 * inv)));
    EXPECT_FLOAT_EQ(static_cast<float>(Tessarine_Signal_Magnitude(s)), static_cast<float>(std::sqrt(5.0 * inv)));
    // Means of E1 and E0 over the same 16,000 samples. The 4.0 inside the first bracket is twice
    // E1 and the 2.0 in the second is twice E0; the leading 4.0 and 3.0 are E3 and E2. The result
    // is about 1.25 dB.
    const double m1 = 2.0 * inv, m0 = 1.0 * inv;
    const double x = 4.0 + (m1 - 4.0) * m1, y = 3.0 + (m0 - 2.0) * m0;
    EXPECT_FLOAT_EQ(static_cast<float>(Tessarine_SNR(s)), static_cast<float>(10.0 * std::log10(x / y)));
    // A full window wraps the index.
    for (int f = 0; f < 49; ++f) Block(s);
    // One block before and 49 here make 50 frames, so the index is back at 0 and no empty entry is
    // left. The signal sum is 50 x 5 = 250, which gives sqrt(250 / 16000) = 0.125.
    EXPECT_EQ(s->snr->index, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(Tessarine_Signal_Magnitude(s)), static_cast<float>(std::sqrt(250.0 * inv)));
    Tessarine_Disable_SNR(s);
    EXPECT_EQ(s->snr, nullptr);
    EXPECT_EQ(Tessarine_SNR(s), 0.0);
    Tessarine_Destroy(s);
    // No output variation: 0 dB.
    se_snr_history* h = se_snr_create(320, 50);
    ASSERT_NE(h, nullptr);
    // With all energies zero the ratio would be 0 / 0; the update must give 0 dB and not NaN.
    const float zero[5] = {0, 0, 0, 0, 0};
    se_snr_update(h, zero);
    EXPECT_EQ(h->snr_db, 0.0f);
    se_snr_free(h);
    se_snr_free(nullptr);
    // A frame length of zero is refused with a null pointer.
    EXPECT_EQ(se_snr_create(0, 50), nullptr);
}

// Latency is in samples at the session's rate: the network's delay at 16 kHz, scaled to that rate,
// plus the resamplers' share, which is absent at 16 kHz. Blocks of 10 ms add 320 samples before
// scaling, so the first row is 3 x 479 + 36 = 1473. At 44.1 kHz the product comes before the
// integer division: 80 x 1323 / 480 = 220, plus 65 is 285.
TEST(SessionControls, LatencyTable) {
    struct Case {
        int rate;
        uint32_t features;
        int latency;
    } cases[] = {
        {48000, 0x8803, 3 * (159 + 320) + 36},
        {48000, 0x8001, 3 * 80 + 36},
        {16000, 0x8001, 80},
        {8000, 0x8801, (80 + 320) / 2 + 12},
        {32000, 0x8001, 2 * 80 + 24},
        {44100, 0x8001, 80 * 1323 / 480 + 65},
        {48000, 0x9001, 3 * 80 + 156},  // render: the alternative resampler
        {16000, 0x1008001, 160},        // transmit extension
    };
    for (const Case& c : cases) {
        SessionRecorder rec;
        se_session* s = Tessarine_Initialize(c.rate, c.features, 0);
        ASSERT_NE(s, nullptr) << c.rate << " " << c.features;
        EXPECT_EQ(Tessarine_Get_Latency(s), c.latency) << c.rate << " " << c.features;
        Tessarine_Destroy(s);
    }
}

TEST(SessionControls, ResetsRestartWhatTheyOwn) {
    SessionRecorder rec;
    se_session* s = Tessarine_Initialize(16000, 0x1008823, 1);
    ASSERT_NE(s, nullptr);
    Tessarine_Enable_SNR(s);
    Block(s);
    // One 10 ms block leaves a frame half done, so the reset below has a position to restart.
    ASSERT_NE(s->half, 0u);
    // Planted by hand, because a block of silence alone would not prove that the reset clears the
    // frame.
    s->frame[5] = 1.0f;
    s->far_talker = 1;
    Tessarine_Reset_FT_Detection(s);
    EXPECT_EQ(s->far_talker, 0);
    // The detection reset clears the result but the session still has a detector.
    EXPECT_NE(s->ftd, nullptr);
    se_snr_history* snr = s->snr;
    void* vad = s->vad;
    // Drops the calls made by creation and the first block, so the log holds the reset's calls
    // alone.
    rec.Clear();
    Tessarine_Reset_Audio_Pipeline(s);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"se200tmr.bind 17", "txbwe.reset"}));
    EXPECT_EQ(s->half, 0u);
    EXPECT_EQ(s->frame[5], 0.0f);
    // The SNR history and the VAD outlive a pipeline reset as the same objects.
    EXPECT_EQ(s->snr, snr);
    EXPECT_EQ(s->vad, vad);
    Tessarine_Destroy(s);
}

}  // namespace
