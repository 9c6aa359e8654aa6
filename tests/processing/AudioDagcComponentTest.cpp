/*
 * Drives the digital AGC component frame by frame, first with a scripted algorithm behind a
 * factory and at the end with the real ones. A test sets inputs and switches in the shared
 * AudioDataShare, calls Process or ProcessForMetrics, and reads the results from the share and
 * from what the fake recorded. Instances come into being on the first frame that needs them, so
 * tests run a frame before asking the registry for one. The registry is reached through a global
 * pointer that must stay set for as long as the component lives.
 */
#include "processing/AudioDagcComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

using ulmarin::AudioDagcComponent;
using ulmarin::AudioDataShare;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrame = 480;
// Failure is all bits set in the unsigned result; success is 0.
constexpr uint32_t kFail = static_cast<uint32_t>(-1);

// Reference for the component's power figures. It sums in double, so its own rounding stays far
// below the tolerances of 1e-9 to 1e-7. n must be above zero.
double MeanSquare(const float* x, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return s / n;
}


// Records what the component hands the algorithm; its "processing" is a
// gain of outGain, and its flags and VAD values are scripted.
struct FakeDagc : IClientJorvaAgc {
    // The type number is how the tests tell the algorithms apart: 2 is the old generation, 3 the
    // first and 7 the second version of the new one.
    explicit FakeDagc(int t) : type(t) {}
    int DoAgcProcess(const float* in, float* out, int n, int aec) override {
        ++oldCalls;
        peakIn = 0.0f;
        // Measured before the output is written, because input and output can be the same buffer
        // and the gain would then show up in the peak. The peak reveals the scale of the samples
        // handed in.
        for (int i = 0; i < n; ++i) peakIn = std::max(peakIn, std::fabs(in[i]));
        for (int i = 0; i < n; ++i) out[i] = in[i] * outGain;
        lastAec = aec;
        return 0;
    }
    void ResetAgc() override { ++resets; }
    int SetAGCGainControlParamters(tagAGCGainControlParameters) override {
        ++curveSets;
        return 0;
    }
    int SetRtcDagcParameters(tag_RTCDagcControlParameters p) override {
        rtc.push_back(p);
        return 0;
    }
    int DoNewAgcProcess(const float* in, float* out, int n, tag_NewDagcControlParameters c, float* vad, float& target,
                        float& applied) override {
        ++newCalls;
        control = c;
        for (int i = 0; i < n; ++i) out[i] = in[i] * outGain;
        for (int i = 0; i < 5; ++i) vad[i] = vadValue;
        // The two new entry points return different figures, 6 and 3 here against 7 and 2 in V2,
        // so the values in the share show which one ran.
        target = 6.0f;
        applied = 3.0f;
        return 0;
    }
    int DoNewAgcProcessV2(const float* in, float* out, int n, tag_NewDagcControlParameters c, float* vad,
                          float& target, float& applied, bool& f1, bool& f2, float& v, float* vs) override {
        ++newCalls;
        control = c;
        for (int i = 0; i < n; ++i) out[i] = in[i] * outGain;
        for (int i = 0; i < 5; ++i) vad[i] = vadValue;
        target = 7.0f;
        applied = 2.0f;
        f1 = true;
        f2 = false;
        v = 0.25f;
        vs[4] = 0.5f;
        return 0;
    }
    int GetVadForMetrics(const float*, int, float* vad) override {
        ++vadCalls;
        for (int i = 0; i < 5; ++i) vad[i] = vadValue;
        return 0;
    }
    void Compressor(const float* in, float* out, int n) override {
        ++compressions;
        // Half the level exactly undoes the default outGain of 2, which makes a compressed frame
        // equal to its input.
        for (int i = 0; i < n; ++i) out[i] = in[i] * 0.5f;
    }
    void ApplyGain(const float* in, float* out, int n, float prev, float g) override {
        // Records the gain pair and applies just the new gain, without a ramp; tests check the
        // hand-over of the previous gain, not a smooth transition.
        gains.push_back({prev, g});
        for (int i = 0; i < n; ++i) out[i] = in[i] * g;
    }
    bool GetAdaptionFlag() override { return true; }
    void SetOptimalGain(float g) override { optimalGains.push_back(g); }
    bool GetNearTalkFlag() override { return nearTalk; }
    bool GetFarTalkFlag() override { return farTalk; }
    int GetAgcType() override { return type; }

    int type;
    float outGain = 2.0f;
    float vadValue = 0.0f;
    bool nearTalk = false, farTalk = false;
    int oldCalls = 0, newCalls = 0, vadCalls = 0, resets = 0, curveSets = 0, compressions = 0, lastAec = -1;
    float peakIn = 0.0f;
    tag_NewDagcControlParameters control;
    std::vector<tag_RTCDagcControlParameters> rtc;
    std::vector<std::pair<float, float>> gains;
    std::vector<float> optimalGains;
};

// Keeps the history of creations and destructions beside the list of living instances. The
// pointers in live do not own anything: the component ends an instance through FakeDestroy, which
// also takes it off the list.
struct FakeRegistry {
    std::vector<int> createdTypes, destroyedTypes;
    std::vector<tagAGCParameters> params;
    std::vector<FakeDagc*> live;
    bool failCreate = false;
    // Returns the first match. The metrics instance also has type 7, so with the new V2 algorithm
    // beside it a look-up by type cannot tell the two apart.
    FakeDagc* Live(int type) {
        for (FakeDagc* f : live)
            if (f->type == type) return f;
        return nullptr;
    }
};
// The factory consists of plain function pointers that carry no context, so the fakes find their
// registry here.
FakeRegistry* g_reg = nullptr;

int FakeCreate(IClientJorvaAgc** out, tagAGCParameters p, int type) {
    // The output pointer is left as the caller set it.
    if (g_reg->failCreate) return 0;  // a success code without an instance: the pointer decides
    auto* f = new FakeDagc(type);
    g_reg->createdTypes.push_back(type);
    g_reg->params.push_back(p);
    g_reg->live.push_back(f);
    *out = f;
    return 0;
}
int FakeDestroy(IClientJorvaAgc* inst) {
    auto* f = static_cast<FakeDagc*>(inst);
    // The type is noted before the delete. Instances must come from FakeCreate and be destroyed
    // once, since the erase relies on finding them in the list.
    g_reg->destroyedTypes.push_back(f->type);
    g_reg->live.erase(std::find(g_reg->live.begin(), g_reg->live.end(), f));
    delete f;
    return 0;
}

struct DagcFixture : ::testing::Test {
    DagcFixture() {
        g_reg = &reg;
        ulmarin::ZeroShare(share);
        in = qix_test::Tone<float>(kFrame, 500.0, kRate, 0.1);
        // Kept apart because the old generation rescales the input buffer in place, and tests
        // compare against the untouched tone.
        original = in;
        ulmarin::AudioDAGCProperty& d = share.dagc_property;
        d.enable = 1;
        d.is_mic = 1;
        d.input_buffer = in.data();
        d.input_samples = kFrame;
        d.output_buffer = out.data();
        d.output_samples = kFrame;
        // Built after g_reg is set. Neither the constructor nor Init creates an algorithm; that
        // waits for the first frame, so tests can still change the switches.
        comp = std::make_unique<AudioDagcComponent>(kRate, ulmarin::DagcInstanceFactory{&FakeCreate, &FakeDestroy});
        comp->Init();
    }
    ~DagcFixture() override {
        // The component's destructor calls FakeDestroy, which uses g_reg. Clearing the pointer
        // first would leave it dereferencing null.
        comp.reset();
        g_reg = nullptr;
    }
    // The flags alone do not settle the version. In modes 0 and 1 v2 selects type 7 and otherwise
    // type 3, but mode 2 forces type 3 and mode 3 forces type 7.
    void UseNew(bool v2, uint32_t mode = 0) {
        share.dagc_property.new_agc_enable = 1;
        share.dagc_property.new_agc_v2_enable = v2 ? 1 : 0;
        share.agc_config_type = mode;
    }

    FakeRegistry reg;
    std::vector<float> in, original;
    std::vector<float> out = std::vector<float>(kFrame);
    AudioDataShare share;
    std::unique_ptr<AudioDagcComponent> comp;
};

TEST(AudioDagcComponentState, InitOnceAndProcessOnlyWhenInited) {
    AudioDagcComponent c(kRate);
    AudioDataShare s;
    ulmarin::ZeroShare(s);
    std::vector<float> buf(kFrame);
    s.dagc_property.input_buffer = buf.data();
    s.dagc_property.output_buffer = buf.data();
    s.dagc_property.enable = 1;
    // Buffers and the enable flag are already valid, which leaves the missing Init as the reason
    // for the failure.
    EXPECT_EQ(c.Process(s), kFail);
    EXPECT_EQ(c.Init(), 0u);
    EXPECT_EQ(c.Init(), kFail) << "a second Init is refused";
    EXPECT_EQ(c.State(), ulmarin::kAudioModuleStateInited);
}

TEST(AudioDagcComponentPower, MeanSquareWithItsNoDataValue) {
    const float x[4] = {1.0f, -1.0f, 0.5f, -0.5f};
    EXPECT_FLOAT_EQ(AudioDagcComponent::ComputeAudioPower(x, 4), 0.625f);
    EXPECT_FLOAT_EQ(AudioDagcComponent::ComputeAudioPower(x, 1), 1.0f);
    // A mean square cannot be negative, so -12800 is a distinct mark for no data, returned for a
    // null buffer as well as for a count of zero or less. The regular case above is (1 + 1 + 0.25
    // + 0.25) / 4 = 0.625.
    EXPECT_EQ(AudioDagcComponent::ComputeAudioPower(x, 0), -12800.0f);
    EXPECT_EQ(AudioDagcComponent::ComputeAudioPower(x, -3), -12800.0f);
    EXPECT_EQ(AudioDagcComponent::ComputeAudioPower(nullptr, 4), -12800.0f);
}

TEST_F(DagcFixture, AlgorithmParametersAreRateTenMsAndSamplesPerFrame) {
    // The instance is made by this first frame. Its third parameter follows from the other two:
    // 48000 x 10 / 1000 = 480 samples.
    comp->Process(share);
    ASSERT_EQ(reg.params.size(), 1u);
    EXPECT_EQ(reg.params[0].sampleRate, 48000);
    EXPECT_EQ(reg.params[0].reserved0, 10);
    EXPECT_EQ(reg.params[0].reserved1, 480);
}

TEST_F(DagcFixture, BypassCopyAndNullBuffers) {
    CMrScopedTraceCapture cap(4);
    ulmarin::AudioDAGCProperty& d = share.dagc_property;

    d.output_buffer = nullptr;
    EXPECT_EQ(comp->Process(share), kFail);
    EXPECT_TRUE(reg.createdTypes.empty()) << "no processing without an output";
    EXPECT_TRUE(cap.Sink().Contains("[DAGC component] DAGC  enable = 1, is_mic:1, bnr-agc:0"))
        << "the first call traces the settings even then";
    d.output_buffer = out.data();

    d.input_buffer = nullptr;
    EXPECT_EQ(comp->Process(share), kFail);
    d.input_buffer = in.data();

    d.enable = 0;
    d.statistics.speech_flag = 1;
    // Preset by hand, because the switched-off path measures no power. The speech sum must pick up
    // this 0.5, and applied_gain must follow the share's dagc_applied_gain.
    d.input_power = 0.5f;
    d.output_power = 0.25f;
    { auto& sh = share; sh.dagc_applied_gain = 1.5f; }
    // Switched off, the call reports failure although it has redirected the output and updated the
    // statistics, so the return value does not mean that nothing happened.
    EXPECT_EQ(comp->Process(share), kFail);
    EXPECT_EQ(d.output_buffer, in.data()) << "off: the output is the input, not a copy";
    EXPECT_EQ(d.statistics.speech_frames, 1u) << "statistics still run";
    EXPECT_FLOAT_EQ(d.statistics.speech_input_power_sum, 0.5f);
    { EXPECT_FLOAT_EQ(d.applied_gain, 1.5f); }
    EXPECT_TRUE(reg.createdTypes.empty());

    d.enable = 1;
    // The switched-off frame left output_buffer pointing at the input, so it has to be set again
    // before a copy can be observed.
    d.output_buffer = out.data();
    // With this switch on, the frame is copied and no algorithm is created, yet the call succeeds.
    d.bnr_agc_enable = 1;
    std::fill(out.begin(), out.end(), -7.0f);
    d.output_samples = 100;  // less room than the frame
    EXPECT_EQ(comp->Process(share), 0u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], in[i]);
    EXPECT_EQ(out[100], -7.0f) << "the copy stays within output_samples";
    EXPECT_TRUE(reg.createdTypes.empty());
}

TEST_F(DagcFixture, OldGenerationRunsOn16BitScaleAndRestoresTheInput) {
    { auto& sh = share; sh.aec_property.aec_state = 2; }
    ASSERT_EQ(comp->Process(share), 0u);
    FakeDagc* f = reg.Live(2);
    ASSERT_NE(f, nullptr);
    // The 0.1 peak arrives as about 3276.7, which shows that the samples were scaled up before the
    // call. Afterwards both the input and the output must be back on the unit scale.
    EXPECT_NEAR(f->peakIn, 0.1f * 32767.0f, 0.5f);
    { EXPECT_EQ(f->lastAec, 2); }
    for (uint32_t i = 0; i < kFrame; ++i) {
        ASSERT_NEAR(in[i], original[i], 1e-7f);
        ASSERT_NEAR(out[i], 2.0f * original[i], 1e-6f);
    }
    // A gain of 2 raises the power by 4: the tone's 0.005 becomes 0.02.
    EXPECT_NEAR(share.dagc_property.output_power, 4.0 * MeanSquare(original.data(), kFrame), 1e-7);

    // In place: each sample is scaled back exactly once.
    share.dagc_property.output_buffer = in.data();
    // Input and output are now one buffer. Scaling back the input and then the output would divide
    // the same samples twice and leave them near zero.
    ASSERT_EQ(comp->Process(share), 0u);
    for (uint32_t i = 0; i < kFrame; ++i) ASSERT_NEAR(in[i], 2.0f * original[i], 1e-6f) << i;
}

TEST_F(DagcFixture, CheckConfigHandsTheRtcSetOncePerChange) {
    ulmarin::AudioDAGCProperty& d = share.dagc_property;
    // The mark is raised by the caller and taken down by the component once the parameters are
    // handed over. Without that, the set would be repeated on the next frame.
    d.config_changed = 1;
    d.rtc_parameters.digCompGaindB = 9;
    d.rtc_parameters.targetLevelDbfs = 3;
    d.rtc_parameters.limiterEnable = true;
    d.rtc_parameters.dagc_mode = 2;
    comp->Process(share);
    FakeDagc* f = reg.Live(2);
    ASSERT_EQ(f->rtc.size(), 1u);
    EXPECT_EQ(f->rtc[0].gainAboveTarget, 9);
    EXPECT_EQ(f->rtc[0].targetLevel, 3);
    EXPECT_EQ(f->rtc[0].limiterEnable, 1u);
    // The mode travels in the field named reserved, and the limiter flag becomes a number.
    EXPECT_EQ(f->rtc[0].reserved, 2u);
    EXPECT_EQ(f->curveSets, 1);
    EXPECT_EQ(d.config_changed, 0);
    comp->Process(share);
    EXPECT_EQ(f->rtc.size(), 1u) << "nothing without a raised mark";
}

TEST_F(DagcFixture, InstanceFollowsGenerationVersionAndMode) {
    CMrScopedTraceCapture cap(4);
    // The steps build on each other, since the expected trace depends on the instance left by the
    // step before. Mode 2 turns a v2 request into type 3, mode 3 turns a v1 request into type 7,
    // and v2 has no effect while the new AGC is off.
    struct Step {
        bool newAgc, v2;
        uint32_t mode;
        int type;  // 2 old, else the new instance's type
        const char* line;
    } steps[] = {
        {false, false, 0, 2, nullptr},
        {true, true, 0, 7, "[DAGC component] agc mode changed, delete old agc instance."},
        {true, true, 2, 3, "[DAGC component] newagc v2 not supported for multi-talk mode, re-create agc instance."},
        {true, false, 3, 7, "[DAGC component] only newagc v2 supported for playback, re-create agc instance."},
        {true, false, 0, 3, "[DAGC component] newagc version changed to 3"},
        {true, true, 0, 7, "[DAGC component] newagc version changed to 7"},
        {true, true, 3, 7, nullptr},
        {false, true, 0, 2, "[DAGC component] agc mode changed, delete new agc instance."},
    };
    for (const Step& s : steps) {
        share.dagc_property.new_agc_enable = s.newAgc;
        share.dagc_property.new_agc_v2_enable = s.v2;
        share.agc_config_type = s.mode;
        EXPECT_EQ(comp->Process(share), 0u);
        if (s.type == 2) {
            EXPECT_TRUE(comp->HasOldInstance());
            EXPECT_EQ(comp->NewInstanceType(), -1);
        } else {
            EXPECT_FALSE(comp->HasOldInstance());
            EXPECT_EQ(comp->NewInstanceType(), s.type) << s.mode;
        }
        if (s.line != nullptr) {
            EXPECT_TRUE(cap.Sink().Contains(s.line)) << s.line;
        }
        // The instance being replaced must be gone by the end of the frame that creates its
        // successor.
        EXPECT_EQ(reg.live.size(), 1u) << "one live instance at a time";
    }
    EXPECT_TRUE(cap.Sink().Contains("[DAGC component] newagc version changed to v1 for multi-talk mode."));
    EXPECT_TRUE(cap.Sink().Contains("[DAGC component] newagc version changed to v2 for playback."));
    // Seven creations for eight steps: the seventh asks for type 7 in mode 3 and keeps the type 7
    // instance made by the sixth.
    EXPECT_EQ(reg.createdTypes, (std::vector<int>{2, 7, 3, 7, 3, 7, 2}));
    // Adds the separate metrics instance beside the old one, so that the destructor has both to
    // destroy and trace. The component is released here, while the capture still exists, and the
    // fixture's own reset then finds an empty pointer.
    comp->ProcessForMetrics(share);
    comp.reset();
    EXPECT_TRUE(cap.Sink().Contains("[DAGC component] destroy old dagc instance."));
    EXPECT_TRUE(cap.Sink().Contains("[DAGC component] destroy vad dagc instance."));
    EXPECT_TRUE(reg.live.empty());
}

TEST_F(DagcFixture, NoInstanceLeavesTheFrameAndStatisticsAlone) {
    reg.failCreate = true;
    // With the speech flag already up, a frame that reached the statistics would be counted. The
    // count staying at 0 shows that they are skipped, although Process returns success.
    share.dagc_property.statistics.speech_flag = 1;
    std::fill(out.begin(), out.end(), -7.0f);
    for (bool newAgc : {false, true}) {
        share.dagc_property.new_agc_enable = newAgc;
        EXPECT_EQ(comp->Process(share), 0u);
        EXPECT_EQ(out[0], -7.0f);
        EXPECT_EQ(share.dagc_property.statistics.speech_frames, 0u);
    }
}

TEST(AudioDagcComponentControl, AnalogVolumeChangePassesOnlyAgcSizedMoves) {
    // The change is current minus previous. It passes while its size is within the larger of 1 dB
    // and the volume step: 0.8 passes at a step of 0.5, 1.5 becomes 0, and -2 passes on a device
    // with a step of 3. A current volume outside the range gives 0 as well, even for a small move
    // such as 4.5 to 5.
    struct Case {
        float current, previous, min, max, step, change;
    } cases[] = {
        {-10.0f, -10.5f, -30.0f, 20.0f, 0.5f, 0.5f},   // one step
        {-10.0f, -10.8f, -30.0f, 20.0f, 0.5f, 0.8f},   // above a step, within 1 dB
        {-10.0f, -11.5f, -30.0f, 20.0f, 0.5f, 0.0f},   // 1.5 dB: a jump
        {-10.0f, -8.0f, -30.0f, 20.0f, 3.0f, -2.0f},   // a 3 dB step device
        {-10.0f, -9.2f, -30.0f, 20.0f, 0.5f, -0.8f},
        {5.0f, 4.5f, 0.0f, 0.25f, 1.0f, 0.0f},         // beyond the volume range
        {0.0f, 0.0f, -30.0f, 20.0f, 0.5f, 0.0f},
    };
    AudioDataShare s;
    ulmarin::ZeroShare(s);
    for (const Case& c : cases) {
        s.aagc_property.current_volume_db = c.current;
        s.aagc_property.previous_volume_db = c.previous;
        s.aagc_property.min_volume_db = c.min;
        s.aagc_property.max_volume_db = c.max;
        s.aagc_property.volume_step_db = c.step;
        EXPECT_NEAR(AudioDagcComponent::BuildControlParameters(s).gainOffset, c.change, 1e-5f)
            << c.current << " from " << c.previous;
    }
}

TEST_F(DagcFixture, NewGenerationGetsTheControlRecordAndWritesItsOutputs) {
    {
        auto& sh = share;
        auto& a = sh.aagc_property;
        // The volume moved from 19.5 to 19.8, so 0.3 is handed on as gainOffset. The distance to
        // the maximum, 0.2, is below the 0.5 step once the sign of the step is dropped.
        a.current_volume_db = 19.8f;
        a.previous_volume_db = 19.5f;
        a.min_volume_db = -30.0f;
        a.max_volume_db = 20.0f;
        a.volume_step_db = -0.5f;  // magnitudes are compared
        a.adaptive_level = 25.0f;
        a.target_reached = 1;
        sh.agc_config_type = 1;
        sh.aec_property.aec_state = 5;
        sh.post_agc_talk_flag = 1;
        sh.post_agc_parameters[3] = -3.0f;
        sh.post_agc_parameters[4] = -4.0f;
        sh.post_agc_parameters[5] = -5.0f;
        sh.mic_device_flag = 1;
        sh.bnr_latency = 40;
        UseNew(true, 1);
        ASSERT_EQ(comp->Process(sh), 0u);
        FakeDagc* f = reg.Live(7);
        ASSERT_NE(f, nullptr);
        const tag_NewDagcControlParameters& c = f->control;
        EXPECT_EQ(c.mode, 1);
        EXPECT_EQ(c.echoIndicator, 5);
        EXPECT_EQ(c.farTalkerFlag, 1);
        EXPECT_EQ(c.fastSnr, -3.0f);
        EXPECT_EQ(c.slowSnr, -4.0f);
        EXPECT_EQ(c.residualLevel, -5.0f);
        EXPECT_NEAR(c.gainOffset, 0.3f, 1e-5f);
        EXPECT_EQ(c.option[0], 1) << "0.2 dB below the maximum, less than a step";
        EXPECT_EQ(c.option[1], 1);
        EXPECT_EQ(c.option[2], 0) << "5.2 dB from the adaptive level";
        EXPECT_EQ(c.option[3], 1);
        EXPECT_EQ(c.lowTarget, 1);
        EXPECT_EQ(c.processingDelay, 40);
        float last;
        // The field holds the bits of a float. Copying them reads the value without converting the
        // number or breaking the aliasing rules.
        std::memcpy(&last, &c.reserved, sizeof last);
        EXPECT_EQ(last, 1.0f);

        auto& d = sh.dagc_property;
        EXPECT_EQ(sh.dagc_target_gain, 7.0f);
        // The applied gain is expected in two places: the share's own field and dagc_property,
        // from which the parameter learning reads it.
        EXPECT_EQ(sh.dagc_applied_gain, 2.0f);
        EXPECT_EQ(d.applied_gain, 2.0f);
        EXPECT_EQ(sh.dagc_v2_flag_1, 1);
        EXPECT_EQ(sh.dagc_v2_flag_2, 0);
        EXPECT_EQ(sh.dagc_v2_value, 0.25f);
        EXPECT_EQ(sh.dagc_v2_values[4], 0.5f);
        const double pin = MeanSquare(original.data(), kFrame);
        EXPECT_NEAR(d.input_power, pin, 1e-8);
        EXPECT_NEAR(d.output_power, 4.0 * pin, 1e-7);
        // The tone's power of 0.005 is about -23 dB, and four times that about -17 dB. The 1e-15
        // inside the logarithm keeps silence finite, at -150 dB.
        EXPECT_NEAR(d.input_level_db, 10.0 * std::log10(pin + 1e-15), 1e-3);
        EXPECT_NEAR(d.output_level_db, 10.0 * std::log10(4.0 * pin + 1e-15), 1e-3);
        for (uint32_t i = 0; i < kFrame; ++i) ASSERT_EQ(in[i], original[i]) << "no 16-bit scaling on this path";
    }
}

TEST_F(DagcFixture, SpeechFlagsFixedGainCompressorAndMute) {
    UseNew(false);  // type 3
    // This frame creates the instance; before it Live(3) would return null.
    comp->Process(share);
    FakeDagc* f3 = reg.Live(3);
    // The five equal values have a mean of exactly 0.75, which a float holds without rounding, so
    // this checks that the comparison is strict.
    f3->vadValue = 0.75f;
    comp->Process(share);
    EXPECT_EQ(share.dagc_property.statistics.speech_flag, 0) << "mean VAD 0.75 is not speech";
    f3->vadValue = 0.76f;
    comp->Process(share);
    EXPECT_EQ(share.dagc_property.statistics.speech_flag, 1);
    EXPECT_EQ(f3->compressions, 0) << "microphone frames are not compressed";

    share.dagc_property.is_mic = 0;
    comp->Process(share);
    EXPECT_EQ(f3->compressions, 1);
    for (uint32_t i = 0; i < kFrame; ++i) ASSERT_NEAR(out[i], original[i], 1e-7f) << "gain 2 then compressor 0.5";

    {
        auto& sh = share;
        sh.dagc_property.fixed_gain_enable = 1;
        sh.dagc_property.fixed_gain_previous = 1.0f;
        sh.dagc_property.fixed_gain = 1.5f;
        const int before = f3->newCalls;
        comp->Process(sh);
        // The second frame shows that the component itself moved fixed_gain_previous up to 1.5.
        // Had it not, the ramp from 1.0 would start again on each frame.
        comp->Process(sh);
        EXPECT_EQ(f3->newCalls, before) << "fixed gain instead of the algorithm";
        ASSERT_EQ(f3->gains.size(), 2u);
        EXPECT_EQ(f3->gains[0], std::make_pair(1.0f, 1.5f));
        EXPECT_EQ(f3->gains[1], std::make_pair(1.5f, 1.5f)) << "the previous gain follows";
        // Switched off again before the mute check. With fixed gain still on, newCalls would stand
        // still for that reason and prove nothing about muting.
        sh.dagc_property.fixed_gain_enable = 0;
    }
    const int calls = f3->newCalls;

    ulmarin::Varod varod(1);
    share.varod = &varod;
    varod.m_bCaptureEngineMute = 1;
    share.dagc_property.output_buffer = out.data();
    comp->Process(share);
    EXPECT_EQ(share.dagc_property.output_buffer, in.data()) << "muted: the input passes";
    EXPECT_EQ(f3->newCalls, calls);
    // The power is still measured while muted, and it is that of the input, since no gain was
    // applied.
    EXPECT_NEAR(share.dagc_property.output_power, MeanSquare(original.data(), kFrame), 1e-8);
}

TEST_F(DagcFixture, OptimalGainIsHandedOverOncePerStateChange) {
    {
        auto& sh = share;
        CMrScopedTraceCapture cap(4);
        UseNew(true);
        sh.agc_optimal_property.enable = 1;
        // State 3 asks for the gain to be handed over, and the component answers by moving it to
        // 4. That is why two frames lead to one call, and why setting 3 again repeats it with the
        // same gain.
        sh.agc_optimal_property.dagc_optimal_state = 3;
        sh.agc_optimal_property.dagc_optimal_gain = 8.5f;
        comp->Process(sh);
        FakeDagc* f = reg.Live(7);
        comp->Process(sh);
        EXPECT_EQ(f->optimalGains, std::vector<float>{8.5f});
        EXPECT_EQ(sh.agc_optimal_property.dagc_optimal_state, 4u);
        // Taken from the algorithm's GetAdaptionFlag. The parameter learning reads the same share
        // field and does not count a frame as stable without it.
        EXPECT_EQ(sh.dagc_adaption_flag, 1);
        EXPECT_TRUE(cap.Sink().Contains("[DAGC component] Dagc Best Gain Be Setted: 8.5"));
        sh.agc_optimal_property.dagc_optimal_state = 3;
        comp->Process(sh);
        EXPECT_EQ(f->optimalGains, (std::vector<float>{8.5f, 8.5f}));

        sh.agc_optimal_property.enable = 0;
        sh.agc_optimal_property.dagc_optimal_state = 3;
        comp->Process(sh);
        EXPECT_EQ(f->optimalGains.size(), 2u) << "only with the optimal AGC on";
    }
}

// Speech runs and sums over a scripted talk pattern, checked against the
// period formulas of the statistics block.
TEST_F(DagcFixture, SpeechStatisticsOverATalkPattern) {
    UseNew(true);
    comp->Process(share);
    ulmarin::AudioDAGCStatistics& s = share.dagc_property.statistics;
    // The frame above was needed to create the instance; its figures are wiped so that the pattern
    // starts from zero.
    s = ulmarin::AudioDAGCStatistics{};
    FakeDagc* f = reg.Live(7);
    const char* pattern = "SSS.SS..SSSS.F";  // S speech, F far talk, . neither
    double inSum = 0.0;
    int speech = 0, far = 0;
    for (const char* c = pattern; *c; ++c) {
        f->nearTalk = *c == 'S';
        f->farTalk = *c == 'F';
        // Amplitudes cycle through 0.05, 0.10, 0.15 and 0.20, so adding a wrong frame would change
        // the sum. The nine speech frames add up to about 0.06125 at the input and four times that
        // at the output.
        const float amp = 0.05f * static_cast<float>((c - pattern) % 4 + 1);
        in = qix_test::Tone<float>(kFrame, 700.0, kRate, amp);
        // Assigning the new tone can replace the vector's storage, so the pointer has to be taken
        // again for each frame.
        share.dagc_property.input_buffer = in.data();
        ASSERT_EQ(comp->Process(share), 0u);
        if (*c == 'S') {
            inSum += MeanSquare(in.data(), kFrame);
            ++speech;
        }
        if (*c == 'F') ++far;
    }
    EXPECT_EQ(s.speech_frames, speech);
    EXPECT_EQ(s.far_talk_frames, far);
    // The runs are 3, 2 and 4 frames long. The last two frames are not speech, so the current run
    // is back at 0 while the longest stays.
    EXPECT_EQ(s.longest_speech_run, 4u);
    EXPECT_EQ(s.speech_run, 0u);
    EXPECT_NEAR(s.speech_input_power_sum, inSum, 1e-6);
    EXPECT_NEAR(s.speech_output_power_sum, 4.0 * inSum, 4e-6);
    EXPECT_FLOAT_EQ(speech * 0.2f, 1.8f) << "near-talk percentage of a 500-frame period";

    // A shorter run later does not shorten the longest one.
    f->nearTalk = true;
    comp->Process(share);
    comp->Process(share);
    f->nearTalk = false;
    comp->Process(share);
    EXPECT_EQ(s.longest_speech_run, 4u);
}

TEST_F(DagcFixture, ResetRequestResetsEveryInstanceBeforeTheFrame) {
    UseNew(true);
    comp->Process(share);
    // Creates the metrics instance beside the new-generation one, so the request has two instances
    // to reach. It is cleared in the same frame, and one reset per instance is expected.
    comp->ProcessForMetrics(share);
    share.dagc_property.reset_request = 1;
    comp->Process(share);
    EXPECT_EQ(share.dagc_property.reset_request, 0);
    ASSERT_EQ(reg.live.size(), 2u);
    for (FakeDagc* f : reg.live) EXPECT_EQ(f->resets, 1);
}

TEST_F(DagcFixture, ProcessForMetricsMeasuresWithoutTouchingTheSamples) {
    ulmarin::AudioDAGCProperty& d = share.dagc_property;
    EXPECT_EQ(comp->ProcessForMetrics(share), 0u);
    // Measuring uses its own type 7 instance although the share asks for the old generation.
    FakeDagc* f = reg.Live(7);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(comp->HasMetricsInstance());
    EXPECT_EQ(f->vadCalls, 1);
    // Speech needs both conditions: a VAD value above 0.7, where 0.7 itself fails, and a level
    // above a limit between -71 and -69 dB. Silence therefore stays non-speech even at a VAD value
    // of 1. The VAD limit is lower than the 0.75 of Process.
    struct Case {
        float amplitude, vad;
        int speech;
    } cases[] = {// a tone of peak A has the mean square A^2 / 2: 0.0005 is -69.0 dB, 0.0004 -71.0 dB
                 {0.1f, 0.8f, 1}, {0.1f, 0.7f, 0}, {0.0f, 1.0f, 0}, {0.0005f, 0.9f, 1}, {0.0004f, 0.9f, 0}};
    for (const Case& c : cases) {
        in = qix_test::Tone<float>(kFrame, 500.0, kRate, c.amplitude);
        const std::vector<float> before = in;
        d.input_buffer = in.data();
        f->vadValue = c.vad;
        EXPECT_EQ(comp->ProcessForMetrics(share), 0u);
        const double p = MeanSquare(before.data(), kFrame);
        EXPECT_NEAR(d.input_power, p, 1e-9);
        EXPECT_EQ(d.output_power, d.input_power);
        EXPECT_EQ(d.statistics.speech_flag, c.speech) << c.amplitude << " vad " << c.vad;
        // Exact equality: even scaling the samples up and back could leave rounding errors, and
        // this path may not alter them at all.
        EXPECT_EQ(in, before);
    }
    d.input_buffer = nullptr;
    EXPECT_EQ(comp->ProcessForMetrics(share), kFail);
}

// The real algorithms, per frame after the switch frame that creates them.
TEST(AudioDagcComponentRealTime, SteadyStateFramesAllocateNothing) {
    // Without a factory argument the component uses its real algorithms.
    AudioDagcComponent comp(kRate);
    comp.Init();
    AudioDataShare share;
    ulmarin::ZeroShare(share);
    std::vector<float> in(kFrame), out(kFrame);
    qix_test::ToneGenerator tone(300.0, kRate, 0.2);
    ulmarin::AudioDAGCProperty& d = share.dagc_property;
    d.enable = 1;
    d.is_mic = 1;
    d.config_changed = 1;
    d.rtc_parameters.digCompGaindB = 9;
    d.rtc_parameters.targetLevelDbfs = 3;
    d.input_buffer = in.data();
    d.input_samples = kFrame;
    share.aagc_property.max_volume_db = 20.0f;
    share.aagc_property.volume_step_db = 0.5f;
    struct Mode {
        bool newAgc, v2, fixed, metrics;
        uint32_t config;
    } modes[] = {{false, false, false, false, 0}, {true, false, false, false, 0}, {true, true, false, false, 0},
                 {true, true, false, false, 3}, {true, false, true, false, 2}, {false, false, false, true, 0}};
    // One component runs through the modes in turn, so a mode can begin with a change of
    // algorithm, as in the switch from the old generation to the new.
    for (const Mode& m : modes) {
        d.new_agc_enable = m.newAgc;
        d.new_agc_v2_enable = m.v2;
        d.fixed_gain_enable = m.fixed;
        { auto& sh = share; sh.dagc_property.fixed_gain = 1.2f; }
        share.agc_config_type = m.config;
        auto frame = [&] {
            tone.Fill(in.data(), kFrame);
            // Set on each frame, because Process can point the output at the input and a later
            // frame would then run in place.
            d.output_buffer = out.data();
            d.output_samples = kFrame;
            if (m.metrics)
                comp.ProcessForMetrics(share);
            else
                comp.Process(share);
        };
        // These frames run before the scope starts and absorb the creation of instances. The 300
        // that follow, and the frame that carries out a reset, must manage without allocating.
        for (int i = 0; i < 3; ++i) frame();
        qix_test::AudioThreadScope scope("digital AGC frame");
        for (int i = 0; i < 300; ++i) frame();
        d.reset_request = 1;
        frame();
    }
}

}  // namespace

namespace {
// Prepared when the chain is configured, the algorithm a mode selects exists
// before the first frame: that frame allocates nothing (the playback chain
// runs the new generation in its own mode, the old one beside the metrics VAD).
TEST(AudioDagcComponentRealTime, PreparedFirstFrameAllocatesNothing) {
    constexpr uint32_t kPlaybackMode = 3;
    struct Mode {
        bool newAgc, v2;
        uint32_t config;
        bool metrics;
    } modes[] = {{false, false, 0, true}, {false, false, 0, false}, {true, true, kPlaybackMode, false},
                 {true, false, 0, false}, {true, true, 0, false}};
    for (const Mode& m : modes) {
        // A new component for each mode; a reused one could already hold an instance, and its
        // frame would not be a first one.
        AudioDagcComponent comp(kRate);
        comp.Init();
        AudioDataShare share;
        ulmarin::ZeroShare(share);
        std::vector<float> in(kFrame, 0.1f), out(kFrame);
        ulmarin::AudioDAGCProperty& d = share.dagc_property;
        d.enable = 1;
        d.new_agc_enable = m.newAgc;
        d.new_agc_v2_enable = m.v2;
        d.input_buffer = in.data();
        d.input_samples = kFrame;
        d.output_buffer = out.data();
        d.output_samples = kFrame;
        // The mode is passed as an argument because the share does not carry it yet. It must match
        // the agc_config_type set on the next line, or the first frame would want another
        // algorithm and create it inside the scope.
        comp.Prepare(share, m.config, m.metrics);
        share.agc_config_type = m.config;
        qix_test::AudioThreadScope scope("digital AGC's first frame");
        // Metrics run ahead of Process in the same frame, so Prepare has to have made two
        // instances: the one for measuring and the old-generation one.
        if (m.metrics) {
            EXPECT_EQ(comp.ProcessForMetrics(share), 0u);
        }
        EXPECT_EQ(comp.Process(share), 0u) << m.newAgc << m.v2 << m.config;
    }
}
}  // namespace
