// Denoise session: the block functions, the frame driver's stages and order,
// the VAD values, requested switches with their cross-fade, the load rule on
// the test clock, the no-processing path and the high-pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SessionRecorder.h"
#include "moru/MrSampleConvert.h"
#include "speechsdk/models/spkanalysis/spk_analysis.h"
#include "speechsdk/runtime/Tessarine.h"
#include "speechsdk/runtime/se_agc.h"
#include "speechsdk/runtime/se_pipeline.h"

using session_test::SessionRecorder;
using Log = std::vector<std::string>;

namespace {

// One block of silence in the session's format.
void Block(se_session* s, bool pcm16 = false, const float* vad = nullptr) {
    const int n = session_test::BlockSamples(static_cast<int>(s->rate), s->ten_ms != 0);
    std::vector<float> f(static_cast<size_t>(n), 0.0f);
    std::vector<int16_t> p(static_cast<size_t>(n), 0);
    if (pcm16) {
        if (vad != nullptr) {
            Tessarine_Process_Block_Vad(s, p.data(), p.data(), vad);
        } else {
            Tessarine_Process_Block(s, p.data(), p.data());
        }
    } else if (vad != nullptr) {
        Tessarine_Process_Block_FP_Vad(s, f.data(), f.data(), vad);
    } else {
        Tessarine_Process_Block_FP(s, f.data(), f.data());
    }
}

struct StageCase {
    const char* what;
    int rate;
    uint32_t features;
    uint32_t mode;
    Log first;   // calls of the first block after creation
    Log second;  // calls of the second block
};

TEST(SessionFrameDriver, StagesRunInOrderPerModePathAndBlockLength) {
    const StageCase cases[] = {
        {"capture 20 ms", 16000, 0x8001, 0, {"se200.process 3"}, {"se200.process 3"}},
        {"capture 10 ms", 16000, 0x8801, 0, {"se200.process 1"}, {"se200.process 2"}},
        {"capture 20 ms, 48 kHz", 48000, 0x8001, 0, {"se50hf.process 3", "se200.process 3"},
         {"se50hf.process 3", "se200.process 3"}},
        {"capture 10 ms, 48 kHz", 48000, 0x8801, 0, {"se50hf.process 1", "se200.process 1"},
         {"se50hf.process 2", "se200.process 2"}},
        {"single network skips the upper bands", 48000, 0x4008001, 0, {"se100.process 3"}, {"se100.process 3"}},
        {"mode 2: VAD hops, then the network", 16000, 0x8001, 2, {"vad.process", "vad.process", "se200.process 3"},
         {"vad.process", "vad.process", "vad.process", "se200.process 3"}},
        {"mode 1 10 ms: VAD on odd parts only", 16000, 0x8801, 1, {"vad.process", "vad.process", "se200tmr.process 1"},
         {"se200tmr.process 2"}},
        {"transmit extension after the network", 16000, 0x1008001, 0, {"se200.process 3", "txbwe.process 3 0"},
         {"se200.process 3", "txbwe.process 3 0"}},
        {"transmit extension on the second part", 16000, 0x1008801, 0, {"se200.process 1"},
         {"se200.process 2", "txbwe.process 3 0"}},
        {"wrapper: the large VAD once a frame", 16000, 0x2008000, 0, {"vad.process", "bnr.process 3"},
         {"vad.process", "bnr.process 3"}},
        {"render 20 ms",
         16000,
         0x9001,
         0,
         {"analysis.process 320", "detector.update 320", "music.process 320", "vad.process", "vad.process",
          "se200.process 3", "analysis.level 16000"},
         {"analysis.process 320", "detector.update 320", "music.process 320", "vad.process", "vad.process",
          "vad.process", "se200.process 3", "analysis.level 16000"}},
        {"render 10 ms",
         16000,
         0x9801,
         0,
         {"analysis.process 160", "detector.update 160", "music.process 160", "vad.process", "vad.process",
          "se200.process 1"},
         {"se200.process 2", "analysis.level 16000", "analysis.process 160", "detector.update 160",
          "music.process 160"}},
    };
    for (const StageCase& c : cases) {
        SessionRecorder rec;
        se_session* s = Tessarine_Initialize(c.rate, c.features, c.mode);
        ASSERT_NE(s, nullptr) << c.what;
        rec.Clear();
        Block(s);
        EXPECT_EQ(rec.log, c.first) << c.what;
        rec.Clear();
        Block(s, true);
        EXPECT_EQ(rec.log, c.second) << c.what;
        Tessarine_Destroy(s);
    }
}

// A VAD double whose hop results count up: 1, 2, 3, ...
int g_hop = 0;
void CountingVad(void*, const float*, float* out) { out[0] = static_cast<float>(++g_hop); }

TEST(SessionFrameDriver, SmallVadRunsTwoAndThreeHopsAndSpreadsTheLastThree) {
    SessionRecorder rec;
    se_session_models t = session_test::RecordingModels();
    t.vad_process = CountingVad;
    se_session_set_models_for_test(&t);
    se_session* s = Tessarine_Initialize(16000, 0x8001, 2);
    ASSERT_NE(s, nullptr);
    g_hop = 0;
    const int hops[] = {2, 3, 2, 3};
    int total = 0;
    for (int h : hops) {
        Block(s);
        total += h;
        ASSERT_EQ(g_hop, total);
        const float a = s->hop_out[0], b = s->hop_out[1], c = s->hop_out[2];
        EXPECT_EQ(c, static_cast<float>(total));
        EXPECT_EQ(b, static_cast<float>(total - 1));
        const float want[5] = {a, (a + b) / 2, b, (b + c) / 2, c};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(s->vad5[k], want[k]);
    }
    // The leftover samples wait in the hop buffer.
    EXPECT_EQ(s->hop_fill, 0);
    Block(s);
    EXPECT_EQ(s->hop_fill, 64);
    Tessarine_Destroy(s);
}

TEST(SessionFrameDriver, VadCountComparesInDoublePrecision) {
    const struct {
        float value;
        uint32_t count;
    } cases[] = {{0.499f, 5}, {0.4989f, 0}, {1.0f, 5}, {0.0f, 0}};
    for (const auto& c : cases) {
        SessionRecorder rec;
        rec.vad_value = c.value;
        se_session* s = Tessarine_Initialize(16000, 0x2008000, 0);  // the large VAD
        ASSERT_NE(s, nullptr);
        Block(s);
        EXPECT_EQ(s->vad_count, c.count) << c.value;
        EXPECT_EQ(Tessarine_VadState(s, 0.5f), c.value > 0.5f ? 5 : 0) << c.value;
        Tessarine_Destroy(s);
    }
}

TEST(SessionBlocks, CallerVadValuesIn20And10MsBlocks) {
    SessionRecorder rec;
    const float vad[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    for (bool pcm16 : {false, true}) {
        se_session* s = Tessarine_Initialize(16000, 0x8011, 0);
        ASSERT_NE(s, nullptr);
        Block(s, pcm16, vad);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(s->vad5[k], vad[k]);
        EXPECT_EQ(s->vad_count, 1u);  // only 0.5 exceeds 0.499
        Tessarine_Destroy(s);

        s = Tessarine_Initialize(16000, 0x8811, 0);
        ASSERT_NE(s, nullptr);
        // half 0: the block that completes a frame's second half takes values 1 and 3.
        Block(s, pcm16, vad);
        EXPECT_EQ(s->vad5[3], 0.2f);
        EXPECT_EQ(s->vad5[4], 0.4f);
        EXPECT_EQ(s->vad5[0], 0.0f);
        Block(s, pcm16, vad);
        EXPECT_EQ(s->vad5[0], 0.1f);
        EXPECT_EQ(s->vad5[1], 0.3f);
        EXPECT_EQ(s->vad5[2], 0.5f);
        // Null values store nothing.
        const float other[5] = {9, 9, 9, 9, 9};
        Block(s, pcm16, nullptr);
        EXPECT_EQ(s->vad5[3], 0.2f);
        Block(s, pcm16, other);
        EXPECT_EQ(s->vad5[0], 9.0f);
        Tessarine_Destroy(s);
    }
    // Null session and null buffers do nothing.
    float x[320] = {};
    Tessarine_Process_Block_FP(nullptr, x, x);
    Tessarine_Process_Block_FP_Vad(nullptr, x, x, vad);
    Tessarine_Process_Block_Vad(nullptr, nullptr, nullptr, vad);
}

// Float blocks go in clamped to full scale (NaN and infinities as the
// sample rule takes them): a session fed raw blocks with one sample out of
// range at the edges of the sixteen-sample scan, in it and in its tail, gives
// the bits of a session fed the blocks clamped beforehand, and the caller's
// block is left as it was.
TEST(SessionBlock, FloatBlocksAreClampedBeforeTheyAreProcessed) {
    for (int rate : {48000, 44100}) {
        SCOPED_TRACE(rate);
        const int n = rate / 100;
        se_session* raw = Tessarine_Initialize(rate, 0x0813, 0);
        se_session* clamped = Tessarine_Initialize(rate, 0x0813, 0);
        ASSERT_NE(raw, nullptr);
        ASSERT_NE(clamped, nullptr);
        const float bad[] = {1.5f, -2.0f, NAN, INFINITY, -INFINITY, 1.0000001f, -1.0000001f};
        const int at[] = {0, 15, 16, 17, n - 17, n - 16, n - 1};
        std::vector<float> x(n), y(n), a(n), b(n);
        for (int blk = 0; blk < 16; ++blk) {
            for (int i = 0; i < n; ++i) x[i] = 0.5f * std::sin(0.05f * static_cast<float>(n * blk + i));
            x[7] = 1.0f;
            x[300] = -1.0f;
            if (blk > 1) x[at[blk % 7]] = bad[(blk / 2) % 7];
            for (int i = 0; i < n; ++i) y[i] = mr_sample::SanitizeFloat(x[i]);
            const std::vector<float> before(x);
            Tessarine_Process_Block_FP(raw, x.data(), a.data());
            Tessarine_Process_Block_FP(clamped, y.data(), b.data());
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << blk;
            ASSERT_EQ(0, std::memcmp(x.data(), before.data(), x.size() * sizeof(float))) << blk;
        }
        Tessarine_Destroy(raw);
        Tessarine_Destroy(clamped);
    }
}

TEST(SessionSwitch, RequestedSwitchCrossFadesOver30Frames) {
    SessionRecorder rec;
    rec.gain["se200"] = 1.0f;
    rec.gain["se1300"] = 0.0f;
    se_session* s = Tessarine_Initialize(16000, 0x8003, 0);
    ASSERT_NE(s, nullptr);
    Tessarine_SelectQuality(s, 2);
    EXPECT_EQ(Tessarine_Current_Network(s), 2);  // pending, reported at once
    EXPECT_EQ(s->network, 1u);
    rec.Clear();
    // The switch happens at the block's start; drive the frame directly to
    // see the weights: old network 1 x input, new network 0.
    Block(s);
    EXPECT_EQ(rec.log, (Log{"se1300.bind 16", "se1300.process 3", "se200.pass 3"}));
    EXPECT_EQ(s->active, s->large);
    EXPECT_EQ(s->fade_from, s->small);
    EXPECT_EQ(s->large->fade_count, 0);
    EXPECT_EQ(s->fade_count, 9600 - 320);
    for (int f = 1; f < 30; ++f) {
        for (float& v : s->frame) v = 1.0f;
        const int32_t count = s->fade_count;
        se_session_process_frame(s, 3);
        for (int i = 0; i < 320; i += 53) {
            const float t = static_cast<float>(count - i) * (1.0f / 9600.0f);
            EXPECT_NEAR(s->frame[i], t * t * t, 1e-6) << f << " " << i;
        }
        EXPECT_EQ(s->frames, 0);
    }
    EXPECT_EQ(s->fade_from, nullptr);
    EXPECT_EQ(s->fade_count, 0);
    rec.Clear();
    Block(s);
    EXPECT_EQ(rec.log, (Log{"se1300.process 3"}));
    Tessarine_Destroy(s);
}

TEST(SessionSwitch, RequestsThatMakeNoCrossFade) {
    SessionRecorder rec;
    se_session* s = Tessarine_Initialize(16000, 0x28003, 0);
    ASSERT_NE(s, nullptr);
    // The network in use: the request is cleared, nothing changes.
    Tessarine_SelectQuality(s, 1);
    Block(s);
    EXPECT_EQ(s->request, 0u);
    EXPECT_EQ(s->fade_from, nullptr);
    // Pass-through, then back to slot 1: the small network keeps running.
    Tessarine_SelectAudioPath(s, 3);
    rec.Clear();
    Block(s);
    EXPECT_EQ(s->network, 3u);
    EXPECT_EQ(Tessarine_BypassState(s) & 1u, 1u);
    EXPECT_EQ(rec.log, (Log{"se200.process 3"}));
    Tessarine_SelectQuality(s, 1);
    rec.Clear();
    Block(s);
    EXPECT_EQ(s->network, 1u);
    EXPECT_EQ(s->fade_from, nullptr);
    EXPECT_EQ(Tessarine_BypassState(s) & 1u, 0u);
    EXPECT_EQ(rec.log, (Log{"se200.process 3"}));
    Tessarine_Destroy(s);

    // 10 ms: a request made before a block whose half is nonzero waits a block.
    s = Tessarine_Initialize(16000, 0x8803, 0);
    ASSERT_NE(s, nullptr);
    Block(s);
    ASSERT_NE(s->half, 0u);
    Tessarine_SelectQuality(s, 2);
    Block(s);
    EXPECT_EQ(s->network, 1u);
    EXPECT_EQ(s->request, 2u);
    Block(s);
    EXPECT_EQ(s->network, 2u);
    EXPECT_EQ(s->request, 0u);
    Tessarine_Destroy(s);
}

TEST(SessionSwitch, NoProcessingPathHoldsTheDrySignalFor100Frames) {
    SessionRecorder rec;
    se_session* s = Tessarine_Initialize(16000, 0x28001, 0);
    ASSERT_NE(s, nullptr);
    Tessarine_SelectAudioPath(s, 8);
    rec.Clear();
    Block(s);
    EXPECT_TRUE(rec.log.empty());
    EXPECT_EQ(Tessarine_BypassState(s), 8u);
    Tessarine_SelectAudioPath(s, 1);
    EXPECT_EQ(s->request, 1u);  // the same network: no switch
    for (int f = 0; f < 99; ++f) Block(s);
    EXPECT_EQ(Tessarine_BypassState(s), 8u);
    EXPECT_EQ(rec.Count("se200.process"), 99);
    Block(s);
    EXPECT_EQ(Tessarine_BypassState(s), 0u);
    Tessarine_Destroy(s);
}

// Blocks until the session requests a network; returns the block count, or -1.
int BlocksUntilRequest(se_session* s, int limit) {
    for (int b = 1; b <= limit; ++b) {
        Block(s);
        if (s->request != 0) return b;
    }
    return -1;
}

TEST(SessionLoad, LoadRuleOnTheTestClock) {
    SessionRecorder rec;
    rec.log_frames = false;
    se_session* s = Tessarine_Initialize(16000, 0x8004, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->auto_switch, 4u);
    // A cheap machine: the load falls by 0.02 a window from 0.4; the large
    // network is requested at the end of the tenth window at the earliest.
    const int b = BlocksUntilRequest(s, 2000);
    EXPECT_TRUE(b == 500 || b == 550) << b;
    EXPECT_EQ(s->request, 2u);
    EXPECT_EQ(s->load_decay, 0.0);
    // The large network costs 9 ms a frame: 45 % > 40 %, back to the small one
    // one window after the cross-fade (its last block opens the window).
    rec.cost_ns["se1300"] = 9000000;
    const int back = BlocksUntilRequest(s, 2000);
    EXPECT_EQ(back, 29 + 50) << back;
    EXPECT_EQ(s->request, 1u);
    EXPECT_NEAR(s->load, 0.45, 1e-9);
    EXPECT_NEAR(s->load_decay, (0.45 - static_cast<double>(0.2f)) / 60.0, 1e-12);
    // On the small network at 2 ms a frame the estimate is 4.54 x 10 %: stays.
    rec.cost_ns.erase("se1300");
    rec.cost_ns["se200"] = 2000000;
    rec.cost_ns["se1300"] = 2000000;  // still faded out
    EXPECT_EQ(BlocksUntilRequest(s, 30 + 50 * 3), -1);
    EXPECT_EQ(s->network, 1u);
    EXPECT_GE(s->load, 0.454 - 1e-9);
    // Automatic switching off: no request whatever the load.
    Tessarine_SelectQuality(s, 1);
    rec.cost_ns["se200"] = 0;
    EXPECT_EQ(BlocksUntilRequest(s, 50 * 40), -1);
    Tessarine_Destroy(s);
}

// An untrained network (its construction passes the input through) is never
// the load rule's choice: on a free machine the session stays on the small
// network for a whole 30 s call; with the small one untrained a loaded large
// network stays too.
TEST(SessionLoad, LoadRuleNeverPicksAnUntrainedNetwork) {
    SessionRecorder rec;
    rec.log_frames = false;
    rec.untrained = {"se1300"};
    se_session* s = Tessarine_Initialize(16000, 0x8004, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->auto_switch, 4u);
    EXPECT_EQ(BlocksUntilRequest(s, 1500), -1);
    EXPECT_EQ(s->network, 1u);
    EXPECT_LT(s->load, static_cast<double>(s->lower)) << "the load itself follows the rule";
    EXPECT_EQ(Tessarine_Current_Network(s), 1);
    // A network chosen by hand still runs.
    Tessarine_SelectQuality(s, 2);
    Block(s);
    EXPECT_EQ(s->network, 2u);
    Tessarine_Destroy(s);

    rec.untrained = {"se200"};
    s = Tessarine_Initialize(16000, 0x8004, 0);
    ASSERT_NE(s, nullptr);
    Tessarine_SelectQuality(s, 2);  // by hand, then automatic again
    Tessarine_SelectQuality(s, 4);
    rec.cost_ns["se1300"] = 9000000;  // 45 % of real time
    EXPECT_EQ(BlocksUntilRequest(s, 50 * 10), -1);
    EXPECT_EQ(s->network, 2u);
    EXPECT_GT(s->load, static_cast<double>(s->upper));
    Tessarine_Destroy(s);
}

// The render analysis asking for an untrained network 2 gets the trained
// network 1 (recommended and requested); with both untrained it asks nothing.
TEST(SessionRender, AnalysisNeverPicksAnUntrainedNetwork) {
    SessionRecorder rec;
    rec.untrained = {"bwe200cls"};
    se_session* s = Tessarine_Initialize(16000, 0x9007, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->request, 3u);
    rec.level_result = -1;
    Block(s);
    EXPECT_EQ(s->reported, 2u);
    EXPECT_EQ(s->recommended, 1u);
    EXPECT_EQ(s->request, 1u);
    rec.level_result = 0;
    for (int b = 0; b < 40; ++b) Block(s);
    EXPECT_EQ(Tessarine_Current_Network(s), 1);
    Tessarine_SelectAudioPath(s, 4);
    EXPECT_EQ(s->request, 1u);
    // A re-initialisation keeps the rule for the last report.
    s = Tessarine_ReInitializeModeEx(s, 0, s->features | kSeFeatSingle);
    ASSERT_NE(s, nullptr);
    s = Tessarine_ReInitializeModeEx(s, 0, s->features & ~kSeFeatSingle);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->recommended, 1u);
    Tessarine_Destroy(s);

    rec.untrained = {"bwe200cls", "se200"};
    s = Tessarine_Initialize(16000, 0x9007, 0);
    ASSERT_NE(s, nullptr);
    rec.level_result = -1;
    Block(s);
    Block(s);
    EXPECT_EQ(s->recommended, 3u);
    EXPECT_EQ(Tessarine_Current_Network(s), 3) << "pass-through until a trained network is asked for";
    Tessarine_Destroy(s);
}

TEST(SessionRender, DetectorMusicAndSpeakerAnalysisReports) {
    SessionRecorder rec;
    se_session* s = Tessarine_Initialize(16000, 0x9007, 0);  // automatic render choice
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->request, 3u);
    rec.detector_result = 1;
    rec.music_result = 1;
    s->music->music_prob = 0.5f;
    Block(s);
    EXPECT_EQ(Tessarine_BypassState(s) & 6u, 6u);
    EXPECT_EQ(s->analysis->block_flags & 0x60u, 0x60u);
    rec.detector_result = 0;
    rec.music_result = 0;
    rec.level_result = 1;
    rec.Clear();
    Block(s);
    EXPECT_EQ(Tessarine_BypassState(s) & 6u, 0u);
    EXPECT_EQ(s->recommended, 1u);
    EXPECT_EQ(s->reported, 1u);
    EXPECT_EQ(s->request, 1u);  // automatic: the analysis picks
    rec.level_result = 7;
    Block(s);  // takes request 1 (a cross-fade from pass-through's network)
    EXPECT_EQ(s->recommended, 2u);
    EXPECT_EQ(s->analysis->holdoff_blocks, 2);
    // The fade argument adds the session's cross-fade to the model's fade-in.
    EXPECT_EQ(rec.Count("analysis.level"), 2);
    Tessarine_Destroy(s);
}

TEST(SessionFrameDriver, EnergiesAgcScaleSpeechSnrAndPipelineSnrFactor) {
    struct Case {
        const char* what;
        uint32_t features, mode;
        float band_weight;
    } cases[] = {
        {"capture: the frame SNR", 0x8001, 0, (7.0f + 10.0f) / 30.0f},
        {"wrapper: fixed 20 dB", 0x2008000, 0, 1.0f},
        {"single network: fixed -20 dB", 0x4008001, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SessionRecorder rec;
        se_session* s = Tessarine_Initialize(48000, c.features | 0x2000, c.mode);
        ASSERT_NE(s, nullptr) << c.what;
        Block(s);
        EXPECT_FLOAT_EQ(s->pipeline->band_weight, c.band_weight) << c.what;
        EXPECT_EQ(Tessarine_Frame_SNR(s), 7.0f) << c.what;
        Tessarine_Destroy(s);
    }
    // Render AGC: energies scaled by 1/(g^2 + 1e-17) of the last gain.
    SessionRecorder rec;
    se_session* s = Tessarine_Initialize(16000, 0x9001, 0);
    ASSERT_NE(s, nullptr);
    Tessarine_Enable_AGC(s);
    Block(s);
    const float g = s->agc->cur_gains[319];
    const float scale = static_cast<float>(1.0 / (static_cast<double>(g * g) + 1e-17));
    EXPECT_EQ(s->energy_scale, scale);
    EXPECT_FLOAT_EQ(Tessarine_Frame_NoiseSq(s), 3.0f * scale);
    EXPECT_FLOAT_EQ(Tessarine_Frame_OutputSq(s), 4.0f * scale);
    EXPECT_FLOAT_EQ(Tessarine_Frame_SignalSq(s), 5.0f * scale);
    EXPECT_FLOAT_EQ(s->agc_gain_db, static_cast<float>(10.0 * std::log10(g)));
    Tessarine_Destroy(s);
    // Speech frames pull the speech SNR a tenth of the way to the frame SNR.
    rec.vad_value = 1.0f;
    s = Tessarine_Initialize(16000, 0x2008000, 0);
    ASSERT_NE(s, nullptr);
    Block(s);
    EXPECT_FLOAT_EQ(Tessarine_PowerAdjustment(s), static_cast<float>(30.0 + (7.0 - 30.0) * 0.1));
    Tessarine_Destroy(s);
}

TEST(SessionHighPass, OnePoleRecurrenceAndItsOffSwitch) {
    hpf_state h;
    hpf_init(&h, 48000, 130.0f);
    EXPECT_EQ(h.a, static_cast<float>(1.0 + 130.0 * (-2.0 * M_PI) / 48000.0));
    // A step decays as a^n.
    std::vector<float> x(400, 1.0f), y(400, 0.0f);
    hpf_process(&h, x.data(), y.data(), 200);
    hpf_process(&h, x.data() + 200, y.data() + 200, 200);  // state carries over
    for (int n = 0; n < 400; n += 37) EXPECT_NEAR(y[n], std::pow(static_cast<double>(h.a), n), 1e-5) << n;
    // Not below 1: the output is left untouched.
    hpf_init(&h, 16000, 0.0f);
    std::vector<float> keep(8, 5.0f);
    hpf_process(&h, x.data(), keep.data(), 8);
    EXPECT_EQ(keep[0], 5.0f);
}

}  // namespace
