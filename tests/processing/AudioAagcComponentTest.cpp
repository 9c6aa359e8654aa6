/*
 * Tests the analog gain component mainly through a fake algorithm that records its arguments and
 * answers with scripted values. The component creates and destroys its algorithm objects through
 * FakeCreate and FakeDestroy, which log each step in the registry behind g_reg. A test fills the
 * share, calls ClipDetect and Process on the old path or Process and then PostProcess on the new
 * one, and compares the share and the fake's records. Type 0 is the old algorithm, types 1 and 2
 * are the two versions of the new one. The last test uses no fake and watches steady frames for
 * allocations.
 */
#include "processing/AudioAagcComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

using ulmarin::AudioAagcComponent;
using ulmarin::AudioDataShare;
using AudioAAGCPropertyRef = ulmarin::AudioAAGCProperty&;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrame = 480;
// -1 seen as unsigned, the result the component gives for input it can't process.
constexpr uint32_t kFail = static_cast<uint32_t>(-1);


// Records what the component hands the algorithm and answers with scripted
// values.
struct FakeAnalogAgc : IAnalogAGC {
    // One class serves all three types, so a test can check which of the entry points was called.
    // The scalar fields keep the latest call; the vectors filled with push_back keep the history,
    // so their size tells how often a setter ran.
    explicit FakeAnalogAgc(int t, uint32_t mic) : type(t), createdWith(mic) {}
    int AnalogAGC(CQIXSignalAnalysisstruct* sa, int* step, float* gain, uint16_t n, float* buf, int clip, bool neural,
                  AGC_CONFIG_TYPE mode, bool talk, float* vad, short* peak) override {
        ++agcCalls;
        lastSa = sa;
        lastClip = clip;
        lastNeural = neural;
        lastMode = mode;
        lastTalk = talk;
        lastVad = vad;
        lastPeak = peak;
        lastN = n;
        // Kept before 2.0 overwrites it, so a test can check the value passed in as well as the
        // one handed back.
        lastGainIn = *gain;
        // Measured during the call, because the samples are on the 16-bit scale just then and back
        // on their own scale once Process has returned.
        peakSeen = 0.0f;
        for (uint16_t i = 0; i < n; ++i) peakSeen = std::max(peakSeen, std::fabs(buf[i]));
        *step = nextStep;
        *gain = 2.0f;
        return result;
    }
    void SetCurtMicLev(uint32_t v) override { micLevels.push_back(v); }
    void SetAdjustLimits(float lo, float up) override { limits.push_back({lo, up}); }
    void Reset() override { ++resets; }
    void GetThresholds(float* up, float* down) override {
        *up = 32767.5f;
        *down = 65535.0f;
    }
    int NewAnalogAGC(float cur, float mn, float bmx, float mx, float st, float* buf, uint32_t n) override {
        ++newCalls;
        // The order is current, minimum, base maximum, maximum, step. PostAnalogAGC and its second
        // version have no base maximum and add the digital gain instead.
        args = {cur, mn, bmx, mx, st};
        lastBuf = buf;
        lastN = n;
        return result;
    }
    int NewAnalogAGCV2(float cur, float mn, float bmx, float mx, float st, float* buf, uint32_t n,
                       float& level) override {
        ++newCalls;
        args = {cur, mn, bmx, mx, st};
        lastBuf = buf;
        lastN = n;
        // The level goes both ways: the incoming value is recorded first and then replaced by
        // levelOut, which is 0 unless a test sets it.
        levelIn = level;
        level = levelOut;
        return result;
    }
    void PostAnalogAGC(float* target, float cur, float mn, float mx, float st, float dg, int aec, bool talk) override {
        ++postCalls;
        postArgs = {cur, mn, mx, st, dg};
        // Version 1 receives an integer here and version 2 a bool. Both end up in postAec, so a
        // state of 3 is recorded as 3 by the one and as 1 by the other.
        postAec = aec;
        postFlags = {talk};
        *target = postTarget;
    }
    void PostAnalogAGCV2(float* target, float cur, float mn, float mx, float st, float dg, bool aec, bool a,
                         bool b) override {
        ++postCalls;
        postArgs = {cur, mn, mx, st, dg};
        postAec = aec ? 1 : 0;
        postFlags = {a, b};
        *target = postTarget;
    }
    int GetAgcType() override { return type; }
    void SetOptimalMinOutLevel(float v) override { optimalMinOut.push_back(v); }
    void SetLastGain(float v) override { lastGains.push_back(v); }
    bool GetClipFlag() override { return clipFlag; }
    void SetMinOutLevelUpperLimitEnable(bool e) override { minOutLimit.push_back(e); }

    int type;
    uint32_t createdWith;
    int nextStep = 0;
    int result = 0;
    bool clipFlag = false;
    float levelOut = 0.0f, levelIn = 0.0f, postTarget = 0.0f;
    int agcCalls = 0, newCalls = 0, postCalls = 0, resets = 0;
    CQIXSignalAnalysisstruct* lastSa = nullptr;
    // Starts at neither of the two flag values, so a check for 0 can't pass without a call.
    int lastClip = -1;
    bool lastNeural = false, lastTalk = false;
    AGC_CONFIG_TYPE lastMode = AGC_CONFIG_TYPE_DEFAULT;
    float* lastVad = nullptr;
    // Starts as something other than null, so the check for nullptr can hold only after a call
    // that really passed null.
    short* lastPeak = reinterpret_cast<short*>(1);
    float* lastBuf = nullptr;
    uint32_t lastN = 0;
    float lastGainIn = 0.0f, peakSeen = 0.0f;
    int postAec = -1;
    std::vector<float> args, postArgs;
    std::vector<bool> postFlags, minOutLimit;
    std::vector<uint32_t> micLevels;
    std::vector<std::pair<float, float>> limits;
    std::vector<float> optimalMinOut, lastGains;
};

// One factory for all tests of this file: counts and lets a test see the
// live instances.
struct FakeRegistry {
    std::vector<int> createdTypes;
    std::vector<int> destroyedTypes;
    // Indexed by type and not owning: the component owns the instances, and FakeDestroy empties
    // the slot, so a pointer taken from here is dead after a switch.
    FakeAnalogAgc* live[3] = {nullptr, nullptr, nullptr};
    bool failCreate = false;
};
// The two factory functions are free functions and reach the running test's registry through this
// pointer. It has to be set for as long as a component with this factory can create or destroy
// anything.
FakeRegistry* g_reg = nullptr;

IAnalogAGC* FakeCreate(uint32_t mic, int, int type) {
    // The range check also protects the index into live, which has three slots.
    if (g_reg->failCreate || type < 0 || type > 2) return nullptr;
    g_reg->createdTypes.push_back(type);
    auto* f = new FakeAnalogAgc(type, mic);
    g_reg->live[type] = f;
    return f;
}
void FakeDestroy(IAnalogAGC* inst) {
    auto* f = static_cast<FakeAnalogAgc*>(inst);
    g_reg->destroyedTypes.push_back(f->type);
    // The slot is emptied only if it still holds this instance, so a newer one of the same type
    // would stay visible.
    if (g_reg->live[f->type] == f) g_reg->live[f->type] = nullptr;
    delete f;
}

struct AagcFixture : ::testing::Test {
    AagcFixture() {
        // Set before the component exists, because the factory functions dereference it.
        g_reg = &reg;
        ulmarin::ZeroShare(share);
        share.aagc_property.enable = 1;
        share.aagc_property.clip_check_enable = 1;
        // The share keeps a raw pointer into the vector, so the frame must not be resized during a
        // test; tests change its samples or the share's count instead.
        share.aagc_property.input_buffer = frame.data();
        share.aagc_property.input_samples = kFrame;
        share.aagc_property.current_volume = 30000;
        share.aagc_property.target_volume = 30000;
        // The smoothed noise estimate starts at -90 too, so with this input it stays put and the
        // adjust limit doesn't move unless a test raises the noise.
        share.sa_property.noise_level_db = -90.0f;
        share.sa_property.audio_level_db = -20.0f;
        qix_test::ToneGenerator(440.0, kRate, 0.5).Fill(frame.data(), kFrame);
        comp = std::make_unique<AudioAagcComponent>(kRate, kFrame, ulmarin::AagcInstanceFactory{&FakeCreate, &FakeDestroy});
        comp->Init();
    }
    ~AagcFixture() override {
        // The component is released by hand while g_reg is still set. Left to the member
        // destructors it would go after this body, and FakeDestroy would then dereference a null
        // pointer.
        comp.reset();
        g_reg = nullptr;
    }
    // Null until a Process call on the old path has created the instance, and null again once the
    // new generation has replaced it.
    FakeAnalogAgc* Old() { return reg.live[0]; }
    FakeAnalogAgc* New(int t) { return reg.live[t]; }
    // Changes the share alone; the component swaps its instance in the next Process call. Mode 2
    // leads to version 1 even when v2 is true.
    void UseNew(bool v2, uint32_t mode = 0) {
        share.dagc_property.new_agc_enable = 1;
        share.dagc_property.new_agc_v2_enable = v2 ? 1 : 0;
        share.agc_config_type = mode;
    }

    FakeRegistry reg;
    std::vector<float> frame = std::vector<float>(kFrame);
    AudioDataShare share;
    std::unique_ptr<AudioAagcComponent> comp;
};

TEST(AudioAagcComponentState, RefusesUntilInitedAndInitReturnsTheState) {
    AudioAagcComponent c(kRate, kFrame);
    AudioDataShare s;
    ulmarin::ZeroShare(s);
    EXPECT_EQ(c.State(), ulmarin::kAudioModuleStateCreated);
    EXPECT_EQ(c.Process(s), TAV_E_WRONG_STATE);
    EXPECT_EQ(c.PostProcess(s), TAV_E_WRONG_STATE);
    // Init answers with the state it reached, 2, and not with 0 for success, so callers can't
    // treat every other value as an error.
    EXPECT_EQ(c.Init(), 2u);
    EXPECT_EQ(c.Init(), 2u) << "a second Init keeps and reports the state";
    EXPECT_EQ(c.PostProcess(s), TAV_E_WRONG_STATE) << "no new-AGC instance yet";
}

TEST(AudioAagcComponentLimits, UpperAdjustLimitFollowsTheNoiseEstimate) {
    struct Case {
        // The limit is 3.15 up to -55 dB, 1.0 from -45 dB, and falls in a straight line between
        // them by 0.215 per dB. At -52 dB that is 3.15 - 3 x 0.215 = 2.505.
        float noiseDb, limit;
    } cases[] = {{-90.0f, 3.15f}, {-60.0f, 3.15f}, {-55.0f, 3.15f}, {-52.0f, 2.505f},
                 {-50.0f, 2.075f}, {-45.0f, 1.0f}, {-40.0f, 1.0f}, {0.0f, 1.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(AudioAagcComponent::UpperLimitForNoise(c.noiseDb), c.limit, 1e-5f) << c.noiseDb;
}

TEST_F(AagcFixture, TargetIsCurrentPlusStepClampedToTheVolumeScale) {
    // The target stays within 3276 and 65535. 10000 - 9000 = 1000 is raised to 3276 and 65000 +
    // 1000 is cut to 65535. A current volume of 3000 is raised even with a step of 0.
    struct Case {
        uint32_t current;
        int step;
        uint32_t target;
    } cases[] = {{30000, 500, 30500}, {30000, -500, 29500}, {10000, -9000, 3276}, {3276, -1, 3276},
                 {65000, 1000, 65535}, {60000, 60000, 65535}, {3000, 0, 3276}, {0, -100000, 3276}};
    for (const Case& c : cases) {
        share.aagc_property.current_volume = c.current;
        ASSERT_EQ(comp->Process(share), 0u);  // creates the instance on the first pass
        // Set after the first pass, since there is no instance before it and a pass with a changed
        // volume first hands that volume over. The step goes back to 0 at the end of the round, so
        // the next case starts its first pass without one.
        Old()->nextStep = c.step;
        share.aagc_property.target_volume = c.current;
        comp->Process(share);
        EXPECT_EQ(share.aagc_property.target_volume, c.target) << c.current << " + " << c.step;
        Old()->nextStep = 0;
    }
}

TEST_F(AagcFixture, FirstOldFrameHandsTheDeviceVolumeOverThenOnlyChanges) {
    // Differs from the current volume, so the check for 30000 shows that the first frame writes
    // the target.
    share.aagc_property.target_volume = 1;
    ASSERT_EQ(comp->Process(share), 0u);
    ASSERT_NE(Old(), nullptr);
    EXPECT_EQ(Old()->createdWith, 65536u) << "created with the last volume, one above the scale";
    EXPECT_EQ(Old()->micLevels, std::vector<uint32_t>{30000});
    EXPECT_EQ(share.aagc_property.target_volume, 30000u);
    comp->Process(share);
    EXPECT_EQ(Old()->micLevels.size(), 1u) << "unchanged volume is not handed again";
    // A changed device volume is handed to the algorithm and also becomes the new base of the
    // target, here with a step of 0.
    share.aagc_property.current_volume = 20000;
    comp->Process(share);
    EXPECT_EQ(Old()->micLevels, (std::vector<uint32_t>{30000, 20000}));
    EXPECT_EQ(share.aagc_property.target_volume, 20000u);
}

TEST_F(AagcFixture, OldAlgorithmSeesTheFrameOn16BitScaleAndTheShareArguments) {
    // Kept to show that the caller's samples have their own scale again after the call, up to the
    // rounding of the two conversions.
    const std::vector<float> original = frame;
    share.aagc_property.neural_vad_enable = 1;
    share.post_agc_talk_flag = 1;
    share.agc_config_type = 1;
    // An odd value on purpose: the algorithm must see 1.0 and not what the share happened to hold.
    share.aagc_property.gain = 7.0f;
    comp->ClipDetect(share);  // no record data: clip flag 0
    ASSERT_EQ(comp->Process(share), 0u);
    FakeAnalogAgc* f = Old();
    // An amplitude of 0.5 becomes about 16383.5. The tolerance of 1 allows for samples that miss
    // the exact crest of the tone.
    EXPECT_NEAR(f->peakSeen, 0.5f * 32767.0f, 1.0f);
    EXPECT_EQ(f->lastGainIn, 1.0f) << "gain preset to 1.0 before the call";
    EXPECT_EQ(share.aagc_property.gain, 2.0f) << "the algorithm's gain stays in the share";
    { auto& sh = share; EXPECT_EQ(f->lastSa, &sh.sa_property.analysis); }
    EXPECT_EQ(f->lastVad, share.vad_result);
    EXPECT_EQ(f->lastPeak, nullptr);
    EXPECT_EQ(f->lastN, kFrame);
    EXPECT_TRUE(f->lastNeural);
    EXPECT_TRUE(f->lastTalk);
    EXPECT_EQ(static_cast<int>(f->lastMode), 1);
    for (uint32_t i = 0; i < kFrame; ++i) ASSERT_NEAR(frame[i], original[i], 1e-6f) << i;

    f->result = 5;
    EXPECT_EQ(comp->Process(share), 5u) << "the algorithm's result is the component's";
}

TEST_F(AagcFixture, AdjustLimitChangesOnlyBeyond005AndThenHoldsFor100Frames) {
    // The estimate moves 5 percent of the way to this value per frame, from -90 towards -40, which
    // takes the limit from 3.15 down to 1.0.
    share.sa_property.noise_level_db = -40.0f;
    // Independent closed form of the smoothed estimate: -40 - 50 * 0.95^k.
    auto limitAt = [](int k) {
        return AudioAagcComponent::UpperLimitForNoise(static_cast<float>(-40.0 - 50.0 * std::pow(0.95, k)));
    };
    std::vector<int> applyFrames;
    size_t seen = 0;
    // The limit starts to fall once the estimate passes -55 dB. After 23 frames it is about -55.4
    // and the limit still 3.15; after 24 it is about -54.6 and the limit about 3.06, a change of
    // more than 0.05. The first change therefore comes at frame 24 and the second at 125, so 260
    // frames cover both.
    for (int k = 1; k <= 260; ++k) {
        comp->Process(share);
        // The list grows only in a frame that applied a limit, so its size marks those frames.
        if (Old()->limits.size() > seen) {
            seen = Old()->limits.size();
            applyFrames.push_back(k);
            EXPECT_FLOAT_EQ(Old()->limits.back().first, 0.8f);
            EXPECT_NEAR(Old()->limits.back().second, limitAt(k), 1e-3f);
        }
    }
    ASSERT_GE(applyFrames.size(), 2u);
    const int k0 = applyFrames[0];
    EXPECT_GT(3.15f - limitAt(k0), 0.05f);
    EXPECT_LE(3.15f - limitAt(k0 - 1), 0.05f) << "a change of 0.05 or less is not applied";
    // The 100 frames after the change are skipped whatever the limit does, and the frame after
    // them is the first that may apply again.
    EXPECT_EQ(applyFrames[1], k0 + 101) << "countdown of 100 frames after an applied change";
    EXPECT_NEAR(comp->NoiseEstimateDb(), -40.0f - 50.0f * std::pow(0.95f, 260.0f), 1e-3f);

    // Reset clears the countdown and puts the applied limit back to 3.15, but keeps the noise
    // estimate. That is why the very next frame applies 1.0; an estimate back at -90 would leave
    // the limit at 3.15.
    comp->Reset();
    EXPECT_EQ(comp->LimitCountdown(), 0);
    EXPECT_FLOAT_EQ(comp->UpperAdjustLimit(), 3.15f);
    EXPECT_EQ(Old()->resets, 1);
    comp->Process(share);
    EXPECT_NEAR(Old()->limits.back().second, 1.0f, 1e-3f) << "after Reset the settled limit applies at once";
}

TEST_F(AagcFixture, DisabledMutedAndBadFramesLeaveTheTargetAlone) {
    CMrScopedTraceCapture cap(4);
    ulmarin::Varod varod(1);
    share.varod = &varod;
    // Has to come first: it creates the instance and hands over the volume, so later frames differ
    // in nothing but the condition under test.
    comp->Process(share);  // first frame: volume handed over, target = current
    FakeAnalogAgc* f = Old();
    // With a step in place, any run of the algorithm would move the target to 31000.
    f->nextStep = 1000;
    const int calls = f->agcCalls;

    varod.m_bCaptureEngineMute = 1;
    const std::vector<float> original = frame;
    // Mute is reported as a failure on the old path. On the new path the same condition returns 0
    // and sets the target to the current dB.
    EXPECT_EQ(comp->Process(share), kFail);
    EXPECT_EQ(share.aagc_property.target_volume, 30000u);
    EXPECT_EQ(f->agcCalls, calls) << "muted: the algorithm does not run";
    for (uint32_t i = 0; i < kFrame; ++i) ASSERT_NEAR(frame[i], original[i], 1e-6f);
    varod.m_bCaptureEngineMute = 0;

    share.aagc_property.enable = 0;
    share.aagc_property.current_volume = 12345;
    EXPECT_EQ(comp->Process(share), 0u);
    EXPECT_EQ(share.aagc_property.target_volume, 12345u) << "disabled: target follows the device";
    EXPECT_EQ(f->agcCalls, calls);
    share.aagc_property.enable = 1;
    // A marker below the lowest target of 3276, so no computed result could be mistaken for it.
    share.aagc_property.target_volume = 777;

    share.aagc_property.input_buffer = nullptr;
    EXPECT_EQ(comp->Process(share), kFail);
    share.aagc_property.input_buffer = frame.data();
    // One sample too few is already refused: the count must equal the frame size given to the
    // constructor.
    share.aagc_property.input_samples = kFrame - 1;
    EXPECT_EQ(comp->Process(share), kFail);
    EXPECT_EQ(share.aagc_property.target_volume, 777u);
    EXPECT_EQ(f->agcCalls, calls);

    EXPECT_TRUE(cap.Sink().Contains("[N]AudioAagcComponent::Process(), aShareData.aagc_property.input_buffe == NULL."));
    EXPECT_TRUE(cap.Sink().Contains(
        "AudioAagcComponent::Process(), aagc_property.input_samples = 479, frame_size_in_sample_ = 480"));
}

TEST_F(AagcFixture, ClipDetectCountsSamplesAboveTheThreshold) {
    // Loud samples at the start, or at the end of a count that is no multiple
    // of eight (the last ones past the blocks).
    struct Case {
        // The flag needs more than a tenth of the samples to be loud: 48 of 480 is not enough, 49
        // is. Of 13 samples, 1 is not enough and 2 are. The sign doesn't matter, and 0.95 does not
        // count as loud while 0.99 does.
        uint32_t loud;
        float value;
        int flag;
        uint32_t samples;
        bool atEnd;
    } cases[] = {{48, 0.99f, 0, kFrame, false}, {49, 0.99f, 1, kFrame, false}, {49, -0.99f, 1, kFrame, false},
                 {480, 0.95f, 0, kFrame, false}, {0, 0.0f, 0, kFrame, false},    {2, 0.99f, 1, 13, true},
                 {1, -0.99f, 0, 13, true},       {6, 0.99f, 1, 55, true}};
    std::vector<float> rec(kFrame);
    share.time_domain.record_data = rec.data();
    for (const Case& c : cases) {
        share.time_domain.record_samples = c.samples;
        // The whole buffer is refilled, so loud samples of the previous case can't be counted
        // again.
        std::fill(rec.begin(), rec.end(), 0.1f);
        // For 13 samples with 2 loud ones these are the indices 11 and 12, past the one full block
        // of eight. For 55 samples they are 49 to 54, past index 47, where the last full block
        // ends.
        const auto from = rec.begin() + (c.atEnd ? c.samples - c.loud : 0);
        std::fill(from, from + c.loud, c.value);
        EXPECT_EQ(comp->ClipDetect(share), 0u);
        EXPECT_EQ(comp->ClipFlag(), c.flag) << c.loud << " x " << c.value << " of " << c.samples;
        if (c.samples != kFrame) continue;
        comp->Process(share);
        EXPECT_EQ(Old()->lastClip, c.flag) << "the clip flag reaches the algorithm";
    }
    share.time_domain.record_samples = kFrame;
    // All samples are loud and the flag is set, so the 0 that reaches the algorithm below can come
    // from the switched-off check alone.
    std::fill(rec.begin(), rec.end(), 1.0f);
    comp->ClipDetect(share);
    share.aagc_property.clip_check_enable = 0;
    comp->Process(share);
    EXPECT_EQ(Old()->lastClip, 0) << "clip check off clears the flag";

    // No samples is a valid input that clears the flag, while missing data is a failure.
    share.time_domain.record_samples = 0;
    EXPECT_EQ(comp->ClipDetect(share), 0u);
    EXPECT_EQ(comp->ClipFlag(), 0);
    share.time_domain.record_data = nullptr;
    EXPECT_EQ(comp->ClipDetect(share), kFail);
}

TEST_F(AagcFixture, GenerationAndVersionSwitchesReplaceTheInstance) {
    CMrScopedTraceCapture cap(4);
    comp->Process(share);
    EXPECT_EQ(reg.createdTypes, std::vector<int>{0});

    UseNew(true);
    // The switch happens inside Process and within one frame: the old instance goes and the new
    // one is created in the same call.
    comp->Process(share);
    EXPECT_EQ(reg.createdTypes, (std::vector<int>{0, 2}));
    EXPECT_EQ(reg.destroyedTypes, std::vector<int>{0});
    EXPECT_FALSE(comp->HasOldInstance());
    EXPECT_EQ(comp->NewInstanceType(), 2);
    EXPECT_TRUE(cap.Sink().Contains("[AAGC component] agc mode changed, delete old aagc instance."));

    // The version flag stays on here, so the change to type 1 is due to the mode alone.
    UseNew(true, 2);  // multi-talk wants version 1
    comp->Process(share);
    EXPECT_EQ(comp->NewInstanceType(), 1);
    EXPECT_TRUE(cap.Sink().Contains(
        "[AAGC component] newaagc v2 not supported for multi-talk mode, re-create aagc instance."));
    EXPECT_TRUE(cap.Sink().Contains("[AAGC component] newaagc version changed to v1 for multi-talk mode."));

    UseNew(true, 0);
    comp->Process(share);
    EXPECT_EQ(comp->NewInstanceType(), 2);
    EXPECT_TRUE(cap.Sink().Contains("[AAGC component] newaagc version changed, re-create aagc instance."));
    EXPECT_TRUE(cap.Sink().Contains("[AAGC component] newaagc version changed to 2"));
    // The same type 1 is reached by the version flag this time, with the mode back at 0.
    UseNew(false, 0);
    comp->Process(share);
    EXPECT_EQ(comp->NewInstanceType(), 1);

    share.dagc_property.new_agc_enable = 0;
    comp->Process(share);
    EXPECT_TRUE(comp->HasOldInstance());
    EXPECT_EQ(comp->NewInstanceType(), -1);
    EXPECT_TRUE(cap.Sink().Contains("[AAGC component] agc mode changed, delete new aagc instance."));
    EXPECT_EQ(reg.createdTypes, (std::vector<int>{0, 2, 1, 2, 1, 0}));
    // Five destroyed against six created: the old instance made last is still in use and goes with
    // the component below.
    EXPECT_EQ(reg.destroyedTypes, (std::vector<int>{0, 2, 1, 2, 1}));

    // The capture is still open, so the trace line written during destruction can be checked.
    comp.reset();
    EXPECT_EQ(reg.destroyedTypes.back(), 0);
    EXPECT_TRUE(cap.Sink().Contains("[AAGC component] destroy old aagc instance."));
}

TEST_F(AagcFixture, FailedCreationReturnsZeroWithNothingWritten) {
    reg.failCreate = true;
    // A value the component would not compute, as the scale begins at 3276, so finding it again
    // proves that nothing was written.
    share.aagc_property.target_volume = 5;
    EXPECT_EQ(comp->Process(share), 0u);
    EXPECT_EQ(share.aagc_property.target_volume, 5u);
    UseNew(false);
    share.aagc_property.target_volume_db = -3.0f;
    share.aagc_property.current_volume_db = -9.0f;
    // The new path behaves the same: without an instance the frame passes with result 0, and the
    // dB target keeps its marker although the current dB differs.
    EXPECT_EQ(comp->Process(share), 0u);
    EXPECT_EQ(share.aagc_property.target_volume_db, -3.0f);
}

TEST_F(AagcFixture, NewPathHandsTheDbRangeAndCountsClips) {
    // A reference into the share, so changes through p are what the component sees.
    AudioAAGCPropertyRef p = share.aagc_property;
    // The five values differ from each other, so two swapped arguments would show in the
    // comparison.
    p.current_volume_db = -6.0f;
    p.min_volume_db = -30.0f;
    p.base_max_volume_db = 10.0f;
    p.max_volume_db = 20.0f;
    p.volume_step_db = 0.5f;
    p.adaptive_level = -33.0f;
    p.min_out_level_limit_enable = 1;
    UseNew(true);
    ASSERT_EQ(comp->Process(share), 0u);
    FakeAnalogAgc* f = New(2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->args, (std::vector<float>{-6.0f, -30.0f, 10.0f, 20.0f, 0.5f}));
    // The new path hands over the caller's buffer itself, without the 16-bit scaling of the old
    // path.
    EXPECT_EQ(f->lastBuf, frame.data());
    EXPECT_EQ(f->lastN, kFrame);
    EXPECT_EQ(f->levelIn, -33.0f);
    EXPECT_EQ(p.adaptive_level, 0.0f) << "the version-2 level comes back";
    EXPECT_EQ(f->minOutLimit, std::vector<bool>{true});
    EXPECT_EQ(p.clip_count, 0u);
    // While the algorithm reports clipping, each Process call adds one to the count in the share,
    // so two calls make 2.
    f->clipFlag = true;
    f->levelOut = -20.0f;
    comp->Process(share);
    comp->Process(share);
    EXPECT_EQ(p.clip_count, 2u);
    EXPECT_EQ(p.adaptive_level, -20.0f);
    EXPECT_NEAR(frame[100], qix_test::Tone<float>(kFrame, 440.0, kRate, 0.5)[100], 1e-7f) << "not rescaled";

    UseNew(false);
    comp->Process(share);
    FakeAnalogAgc* v1 = New(1);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->args, (std::vector<float>{-6.0f, -30.0f, 10.0f, 20.0f, 0.5f}));
    // The limit switch is still on in the share, yet version 1 is not told about it.
    EXPECT_TRUE(v1->minOutLimit.empty());

    share.aagc_property.input_samples = 160;
    EXPECT_EQ(comp->Process(share), kFail);
    share.aagc_property.input_samples = kFrame;

    ulmarin::Varod varod(1);
    share.varod = &varod;
    varod.m_bCaptureEngineMute = 1;
    // A marker: it must be replaced by the current -6 dB although the algorithm does not run.
    p.target_volume_db = 99.0f;
    const int calls = v1->newCalls;
    EXPECT_EQ(comp->Process(share), 0u);
    EXPECT_EQ(p.target_volume_db, -6.0f) << "muted: the target is the current dB";
    EXPECT_EQ(v1->newCalls, calls);
}

TEST_F(AagcFixture, PostProcessWritesTheTargetAndAppliesTheOptimalGainOncePerReset) {
    {
        auto& sh = share;
        auto& p = sh.aagc_property;
        p.current_volume_db = -6.0f;
        p.min_volume_db = -30.0f;
        p.base_max_volume_db = 10.0f;
        p.max_volume_db = 20.0f;
        p.volume_step_db = 0.5f;
        sh.dagc_target_gain = 4.5f;
        sh.aec_property.aec_state = 3;
        sh.dagc_v2_flag_1 = 1;
        sh.dagc_v2_flag_2 = 0;
        UseNew(true);
        // Process has to run before PostProcess, because it creates the instance that PostProcess
        // works with.
        comp->Process(sh);
        FakeAnalogAgc* f = New(2);
        f->postTarget = -4.0f;
        EXPECT_EQ(comp->PostProcess(sh), 0u);
        EXPECT_EQ(p.target_volume_db, -4.0f);
        EXPECT_EQ(f->postArgs, (std::vector<float>{-6.0f, -30.0f, 20.0f, 0.5f, 4.5f})) << "no base maximum";
        EXPECT_EQ(f->postAec, 1);
        EXPECT_EQ(f->postFlags, (std::vector<bool>{false, true})) << "flag 2 first, then flag 1";

        // The algorithm still offers -4, but holding the target means writing the current dB, -6.
        p.hold_target = 1;
        EXPECT_EQ(comp->PostProcess(sh), 0u);
        EXPECT_EQ(p.target_volume_db, -6.0f);
        p.hold_target = 0;

        sh.agc_optimal_property.optimal_use_state = 4;
        sh.agc_optimal_property.optimal_analog_db = -12.0f;
        sh.agc_optimal_property.optimal_min_out_level = -41.0f;
        // This call takes -12 from the share instead of the algorithm's -4 and also hands it to
        // the algorithm as its last gain. The next call is back at -4, and the single entry in
        // each list shows that the hand-over ran once.
        comp->PostProcess(sh);
        EXPECT_EQ(p.target_volume_db, -12.0f);
        comp->PostProcess(sh);
        EXPECT_EQ(p.target_volume_db, -4.0f) << "applied once";
        EXPECT_EQ(f->lastGains, std::vector<float>{-12.0f});
        EXPECT_EQ(f->optimalMinOut, std::vector<float>{-41.0f});
        // Reset arms the one-time use again; the values in the share have not changed since.
        comp->Reset();
        comp->PostProcess(sh);
        EXPECT_EQ(p.target_volume_db, -12.0f) << "once more after Reset";

        // PostProcess alone would keep working with version 2; the Process call below makes the
        // swap.
        UseNew(false);
        comp->Process(sh);
        FakeAnalogAgc* v1 = New(1);
        v1->postTarget = -5.0f;
        sh.post_agc_talk_flag = 1;
        comp->PostProcess(sh);
        EXPECT_EQ(v1->postAec, 3) << "version 1 gets the state word";
        EXPECT_EQ(v1->postFlags, std::vector<bool>{true});

        // The version 1 instance still exists, since no Process call has run, but PostProcess has
        // no work on the old path and reports a failure.
        sh.dagc_property.new_agc_enable = 0;
        EXPECT_EQ(comp->PostProcess(sh), kFail);
        sh.dagc_property.new_agc_enable = 1;
        // Disabled is not a failure: the result is 0 and the target follows the current -6 dB in
        // place of the marker.
        p.enable = 0;
        p.target_volume_db = 50.0f;
        EXPECT_EQ(comp->PostProcess(sh), 0u);
        EXPECT_EQ(p.target_volume_db, -6.0f);
    }
}

// The real algorithms of both generations, per frame after a warm-up.
TEST(AudioAagcComponentRealTime, SteadyStateFramesAllocateNothing) {
    // Built without a factory argument, so the component uses its own algorithms and not the fakes
    // above.
    AudioAagcComponent comp(kRate, kFrame);
    comp.Init();
    AudioDataShare share;
    ulmarin::ZeroShare(share);
    std::vector<float> frame(kFrame);
    qix_test::ToneGenerator tone(300.0, kRate, 0.3);
    AudioAAGCPropertyRef p = share.aagc_property;
    p.enable = 1;
    p.clip_check_enable = 1;
    p.input_buffer = frame.data();
    p.input_samples = kFrame;
    p.current_volume = 40000;
    p.current_volume_db = -10.0f;
    p.min_volume_db = -30.0f;
    p.base_max_volume_db = 10.0f;
    p.max_volume_db = 20.0f;
    p.volume_step_db = 0.5f;
    share.time_domain.record_data = frame.data();
    share.time_domain.record_samples = kFrame;
    { auto& sh = share; sh.sa_property.analysis.sampleRate = kRate; }
    share.sa_property.noise_level_db = -50.0f;
    share.sa_property.audio_level_db = -25.0f;
    // Keeps the call order each path needs: clip detection before Process on the old one, since
    // Process passes the flag on, and PostProcess after Process on the new one.
    auto run = [&](int frames, bool newAgc) {
        for (int i = 0; i < frames; ++i) {
            tone.Fill(frame.data(), kFrame);
            if (newAgc) {
                comp.Process(share);
                comp.PostProcess(share);
            } else {
                comp.ClipDetect(share);
                comp.Process(share);
            }
        }
    };
    struct Mode {
        bool newAgc, v2;
        // Mode 2 in the last entry overrides the version flag, so it runs version 1 like the entry
        // before it, but under the other mode.
        uint32_t config;
    } modes[] = {{false, false, 0}, {true, true, 0}, {true, false, 0}, {true, true, 2}};
    for (const Mode& m : modes) {
        share.dagc_property.new_agc_enable = m.newAgc;
        share.dagc_property.new_agc_v2_enable = m.v2;
        share.agc_config_type = m.config;
        // Has to stay ahead of the scope, because creating an instance allocates.
        run(3, m.newAgc);  // the switch frame creates the instance
        qix_test::AudioThreadScope scope("analog AGC frame");
        run(300, m.newAgc);
        // Still inside the scope, so Reset is held to the same rule as the 300 frames before it.
        comp.Reset();
    }
}

}  // namespace
