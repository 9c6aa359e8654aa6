// Send-side post-AGC: the AGC type it keeps (4 or 8) and when it re-creates
// it, what each type is asked to do with and without noise removal, the
// speech decision, mute, and the capture values and forwarding around it. A
// scripted AGC records the calls; expected values follow the component's
// specified behaviour.
#include "codecchannel/SendPostAgc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codecchannel/sdk/FakeTessarine.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "support/RecordingSinks.h"
#include "support/TestSignals.h"

namespace {

// Written by the scripted AGC and its factory functions, read by the tests. `created` is indexed
// directly by AGC type, so its nine slots reach up to index 8, the higher of the two types in use.
// Assigning a fresh AgcLog{} clears the counters and also puts the script settings back: gain 2,
// creation succeeding.
struct AgcLog {
    int created[9] = {};
    int destroyed = 0;
    int v1Calls = 0, v2Calls = 0, compressor = 0, ftFlag = 0;
    tag_NewDagcControlParameters lastParams;
    int lastSamples = 0;
    bool nearTalk = false;
    bool failCreate = false;
    float gain = 2.0f;
    struct SnrCall {
        int n;
        float first, last, vad, reference;
    };
    std::vector<SnrCall> snr;
};
// At namespace scope because the factory takes plain function addresses, which carry no object to
// hold the state. It outlives a single test, hence the reset in SetUp.
AgcLog g_log;

class ScriptedAgc : public IClientJorvaAgc {
public:
    explicit ScriptedAgc(int type) : m_type(type) {}
    int GetAgcType() override { return m_type; }
    // Counted apart from the V2 call below, so a test can tell which of the two gain steps ran,
    // not just that samples were scaled.
    int DoNewAgcProcess(const float* in, float* out, int n, tag_NewDagcControlParameters p, float*, float&,
                        float&) override {
        ++g_log.v1Calls;
        g_log.lastParams = p;
        g_log.lastSamples = n;
        for (int i = 0; i < n; ++i) out[i] = in[i] * g_log.gain;
        return 0;
    }
    int DoNewAgcProcessV2(const float* in, float* out, int n, tag_NewDagcControlParameters p, float*, float&, float&,
                          bool&, bool&, float&, float*) override {
        ++g_log.v2Calls;
        g_log.lastParams = p;
        g_log.lastSamples = n;
        for (int i = 0; i < n; ++i) out[i] = in[i] * g_log.gain;
        return 0;
    }
    // Leaves the output buffer as it was, so a gain seen in the samples comes from the gain step
    // and not from the limiter.
    void Compressor(const float*, float*, int) override { ++g_log.compressor; }
    // Also overwrites lastParams. After a run that uses both this and a gain step, the record is
    // the one from whichever call came last.
    void CalculateFtFlag(bool, const float*, int, const float*, int, tag_NewDagcControlParameters& p, float,
                         float) override {
        ++g_log.ftFlag;
        g_log.lastParams = p;
    }
    bool GetNearTalkFlag() override { return g_log.nearTalk; }
    // Reads x[0] and x[n - 1], so n must be at least 1. The caller has to turn away an empty
    // sub-block before it gets here.
    void CalculateOrbianSnr(const float* x, int n, tag_NewDagcControlParameters& p, float vad, float ref) override {
        g_log.snr.push_back({n, x[0], x[n - 1], vad, ref});
        p.fastSnr = ref;  // shows that the control record is the one the component keeps
    }

private:
    int m_type;
};

// On failure `out` is not written, so the caller's pointer must already be null for its test to
// work. Failed attempts are not counted in `created`.
int CreateScripted(IClientJorvaAgc** out, tagAGCParameters, int type) {
    if (g_log.failCreate) return 1;
    ++g_log.created[type];
    *out = new ScriptedAgc(type);
    return 1;  // the family answers 1 on success too: callers test the pointer
}
// Together with `created` this gives the number of live instances: four created and three
// destroyed leaves one.
int DestroyScripted(IClientJorvaAgc* a) {
    ++g_log.destroyed;
    delete a;
    return 0;
}

class PostAgcTest : public ::testing::Test {
protected:
    // 10 ms at 16 kHz. The fixture's tone holds two such sub-blocks, a 20 ms frame of 320 samples.
    static constexpr uint32_t kS = 160;

    void SetUp() override {
        g_log = AgcLog{};
        // A fixed probe answer keeps the result independent of the CPU the test happens to run on.
        nr.SetAvx2ProbeForTesting([] { return true; });
        nr.EnableNewAgc(true);
        // The level leaves headroom: one pass at gain 2 takes 4000 to 8000, and even three passes
        // over the same buffer reach 32000, still inside 16 bits.
        pcm = qix_test::Tone<int16_t>(2 * kS, 440.0, 16000.0, 4000.0);
        SetActivity(0.8f);
    }
    // Filling every entry with the same number makes the mean activity equal to v. The value 7 is
    // a marker that should come back as echoIndicator.
    void SetActivity(float v) {
        for (auto& d : dagc) {
            for (float& a : d.activity) a = v;
            d.value = 7;
        }
    }
    // Feeds the AGC a hand-made noise removal result, so the sub-block layout and input powers are
    // known without running that pass. The frame points at `pcm` itself and is rewritten in place,
    // so a second Run starts from the output of the first.
    SendPostAgcResult Run(int32_t pt = 101, bool mute = false) {
        SendNoiseRemovalResult nrr;
        nrr.subBlocks = 2;
        nrr.subBlockSamples = kS;
        nrr.powerIntoPostAgc[0] = 0.25f;
        nrr.powerIntoPostAgc[1] = 0.5f;
        SendPostAgcFrame f{pcm.data(), static_cast<uint32_t>(pcm.size()), 16000, 1, dagc, 2, mute, pt};
        return agc.ProcessFrame(f, nr, nrr);
    }

    SendNoiseRemoval nr;
    SendPostAgc agc{ulmarin::DagcInstanceFactory{&CreateScripted, &DestroyScripted}};
    std::vector<int16_t> pcm;
    SendDagcRecord dagc[2];
};

}  // namespace

// Setting changes take effect at the next frame. Traced through the runs: 4 is created, replaced
// by 8, replaced by 4 for multi-talk, kept for one more frame, then replaced by 8 again. That
// makes two creations of each type and three destructions.
TEST_F(PostAgcTest, TypeFollowsStModeAndMultiTalk) {
    CMrScopedTraceCapture cap(2);
    Run();
    EXPECT_EQ(agc.AgcType(), 4);
    nr.EnableSTModeV2(true);
    Run();
    EXPECT_EQ(agc.AgcType(), 8);
    EXPECT_TRUE(cap.Sink().Contains("CQixAeRecordChannel::CreatePostAgc, newagc version will be changed, version before change is 4"));
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerMulti);
    Run();
    EXPECT_EQ(agc.AgcType(), 4);
    EXPECT_TRUE(cap.Sink().Contains("CQixAeRecordChannel::CreatePostAgc, newagc v2 not supported for multi-talk mode."));
    // A repeat under unchanged settings: the wish for type 8 is still set, and must not cause a
    // rebuild on every frame.
    Run();
    EXPECT_EQ(g_log.created[4], 2);  // multi-talk keeps type 4
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerNormal);
    Run();
    EXPECT_EQ(agc.AgcType(), 8);
    EXPECT_EQ(g_log.created[8], 2);
    EXPECT_EQ(g_log.destroyed, 3);
}

// The type stays 4 throughout, so only the rate can cause the rebuild. The second 48 kHz frame
// checks that it happens once per change: two created, one destroyed.
TEST_F(PostAgcTest, WorkingRateChangeRebuildsTheAgc) {
    Run();
    std::vector<int16_t> wide = qix_test::Tone<int16_t>(960, 440.0, 48000.0, 4000.0);
    SendNoiseRemovalResult nrr;
    nrr.subBlocks = 2;
    nrr.subBlockSamples = 480;
    SendPostAgcFrame f{wide.data(), 960, 48000, 1, dagc, 2, false, 101};
    agc.ProcessFrame(f, nr, nrr);
    agc.ProcessFrame(f, nr, nrr);
    EXPECT_EQ(g_log.created[4], 2);
    EXPECT_EQ(g_log.destroyed, 1);
}

// Each count is 2 because the steps run once per sub-block and the frame has two.
TEST_F(PostAgcTest, WithNoiseRemovalEachTypeRunsItsGainStep) {
    nr.EnableBNR(true);
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerFar);
    const std::vector<int16_t> original = pcm;
    SendPostAgcResult r = Run();
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(g_log.v1Calls, 2);
    EXPECT_EQ(g_log.compressor, 2);
    EXPECT_EQ(g_log.ftFlag, 0);
    EXPECT_EQ(g_log.lastParams.mode, 1);
    EXPECT_EQ(g_log.lastParams.echoIndicator, 7);
    EXPECT_EQ(g_log.lastSamples, 160);
    // The scripted gain of 2 shows in the samples (float round trip, truncated).
    for (size_t i = 0; i < pcm.size(); ++i) ASSERT_NEAR(pcm[i], 2.0 * original[i], 1.0);

    // Clears the counts of the type 4 half. The AGC from that half is still alive, and the next
    // Run replaces it with type 8.
    g_log = AgcLog{};
    nr.EnableSTModeV2(true);
    nr.SetBNRTalkerMode(ulmarin::kTavBNRTalkerNormal);
    Run();
    EXPECT_EQ(g_log.v2Calls, 2);
    EXPECT_EQ(g_log.ftFlag, 2);      // type 8 also tracks the far talker
    EXPECT_EQ(g_log.compressor, 0);  // only type 4 limits
}

// With noise removal off neither type applies its gain step, so each is left with its side task:
// limiting for type 4, tracking for type 8.
TEST_F(PostAgcTest, WithoutNoiseRemovalOnlyLimitingOrFarTalkerTracking) {
    Run();  // type 4
    EXPECT_EQ(g_log.v1Calls, 0);
    EXPECT_EQ(g_log.compressor, 2);
    g_log = AgcLog{};
    nr.EnableSTModeV2(true);
    Run();  // type 8
    EXPECT_EQ(g_log.v2Calls, 0);
    EXPECT_EQ(g_log.ftFlag, 2);
}

// Noise removal is off here too. Payload type 105 alone makes the difference: the same set-up with
// 101 gives no gain step and two tracking calls.
TEST_F(PostAgcTest, NeuralCodecRunsTheGainStepWithoutFarTalkerTracking) {
    nr.EnableSTModeV2(true);
    Run(105);
    EXPECT_EQ(g_log.v2Calls, 2);
    EXPECT_EQ(g_log.ftFlag, 0);
}

// The comparison is strict. 0.75 has an exact binary form, so the boundary case is not blurred by
// rounding.
TEST_F(PostAgcTest, SpeechIsAMeanActivityAboveThreeQuarters) {
    nr.EnableBNR(true);
    struct Case {
        float activity;
        bool speech;
    } cases[] = {{0.75f, false}, {0.76f, true}, {0.2f, false}};
    for (const Case& c : cases) {
        SetActivity(c.activity);
        SendPostAgcResult r = Run();
        EXPECT_EQ(r.postSpeech[0], c.speech) << c.activity;
        EXPECT_EQ(r.postSpeech[1], c.speech) << c.activity;
    }
    // Speech sub-blocks feed the 5-second figures.
    EXPECT_EQ(nr.GetPeriod().postAgcSpeech, 2u);
    // Of the three runs only the one at 0.76 counts as speech. Its two sub-blocks add their input
    // powers, 0.25 + 0.5 = 0.75, so the figure is a sum and not yet a mean.
    EXPECT_NEAR(nr.GetPeriod().postAgcIn, 0.75, 1e-6);
}

// When the noise removal does not run its pass measures nothing; the post AGC then
// measures each sub-block as it came in, before rewriting it: the 5-second
// input figure is the input's own mean squares.
TEST_F(PostAgcTest, WithoutNoiseRemovalThePostAgcMeasuresTheInputItself) {
    SetActivity(0.9f);
    const std::vector<int16_t> original = pcm;
    SendNoiseRemovalFrame nf;
    nf.pcm = pcm.data();
    nf.samples = static_cast<uint32_t>(pcm.size());
    nf.frameMs = 20;
    nf.sampleRate = 16000;
    nf.channels = 1;
    nf.dagc = dagc;
    nf.dagcCount = 2;
    nf.payloadType = 101;
    const SendNoiseRemovalResult nrr = nr.ProcessFrame(nf);
    ASSERT_FALSE(nrr.ran);
    ASSERT_FALSE(nrr.measured);
    ASSERT_EQ(nrr.subBlocks, 2);
    // Switched on without a session yet, the pass gives the same result; on,
    // the post AGC counts speech.
    nr.EnableBNR(true);
    SendPostAgcFrame f{pcm.data(), static_cast<uint32_t>(pcm.size()), 16000, 1, dagc, 2, false, 101};
    const SendPostAgcResult r = agc.ProcessFrame(f, nr, nrr);
    ASSERT_TRUE(r.ran);
    ASSERT_TRUE(r.postSpeech[0] && r.postSpeech[1]);
    // Guards the point of the test: had the frame stayed the same, measuring before or after the
    // gain would give equal figures. Doubled samples would show four times the power.
    ASSERT_NE(pcm, original) << "the scripted AGC's gain rewrote the frame";
    double want = 0.0;
    for (uint32_t b = 0; b < 2; ++b) {
        double sum = 0.0;
        for (uint32_t j = 0; j < kS; ++j) sum += static_cast<double>(original[b * kS + j]) * original[b * kS + j];
        // Dividing by 32768 squared makes full scale 1. Each sub-block is rounded to float before
        // it is added to the double sum; without that cast the last digits would differ and the
        // exact comparison below would fail.
        want += static_cast<float>(sum / kS / (32768.0 * 32768.0));
    }
    EXPECT_EQ(nr.GetPeriod().postAgcSpeech, 2u);
    EXPECT_DOUBLE_EQ(nr.GetPeriod().postAgcIn, want);
}

// The type stays at -1 after both runs, so a skipped frame does not even create an AGC.
TEST_F(PostAgcTest, MuteAndSwitchOffSkipThePostAgc) {
    const std::vector<int16_t> original = pcm;
    SendPostAgcResult r = Run(101, true);
    EXPECT_FALSE(r.ran);
    EXPECT_EQ(r.postPower[0], 0.0f);
    EXPECT_FALSE(r.postSpeech[1]);
    nr.EnableNewAgc(false);
    EXPECT_FALSE(Run().ran);
    EXPECT_EQ(pcm, original);
    EXPECT_EQ(agc.AgcType(), -1);
}

// The frame still counts as run, but the samples just go to float and back, which may cost one
// step by truncation. The next frame tries again, and `created` shows 1 because the failed attempt
// was not counted.
TEST_F(PostAgcTest, FailedCreationConvertsOnlyAndRetries) {
    g_log.failCreate = true;
    const std::vector<int16_t> original = pcm;
    SendPostAgcResult r = Run();
    EXPECT_TRUE(r.ran);
    for (size_t i = 0; i < pcm.size(); ++i) ASSERT_NEAR(pcm[i], original[i], 1.0);
    g_log.failCreate = false;
    Run();
    EXPECT_EQ(g_log.created[4], 1);
}

// The neural codec's power feedback: every whole 10 ms sub-block of the
// encoder input, as floats of full scale 32767, with that sub-block's first
// activity value and the codec's frame power.
TEST_F(PostAgcTest, PowerFeedbackFeedsEachWholeSubBlockWithTheCodecsPower) {
    // The two first entries differ from each other and from the 0.8 left in the rest, so using the
    // mean or the wrong record would be noticed.
    dagc[0].activity[0] = 0.25f;
    dagc[1].activity[0] = 0.5f;
    // About 1/32767. The float comparison is tight enough to tell this from 1/32768.
    const float kScale = 3.051851e-5f;
    pcm = qix_test::Tone<int16_t>(1200, 440.0, 16000.0, 4000.0);
    // The length is in bytes and the sub-block size in samples: 640 bytes are 320 samples, two
    // sub-blocks of 160.
    agc.PowerFeedback(pcm.data(), 2 * kS * 2, kS, dagc, 2, 0.01f);
    EXPECT_TRUE(g_log.snr.empty()) << "no AGC instance yet";
    Run(105);  // makes the instance; the frame is processed in place
    // Worked cases: 740 bytes are 370 samples, giving two sub-blocks with 50 samples left over.
    // 318 bytes are 159 samples, one short of a sub-block. At 481 samples the input would hold two
    // sub-blocks, but the size is above the limit and none is fed.
    struct Case {
        const char* what;
        uint32_t bytes;
        int samples;
        size_t calls;
    } cases[] = {
        {"two sub-blocks", 2 * kS * 2, kS, 2},
        {"a partial third is left out", 2 * kS * 2 + 100, kS, 2},
        {"480 samples is the largest sub-block", 2 * 480, 480, 1},
        {"more than 480 samples", 4 * 481, 481, 0},
        {"no samples", 2 * kS * 2, 0, 0},
        {"input shorter than one sub-block", 2 * kS - 2, kS, 0},
    };
    for (const Case& c : cases) {
        g_log.snr.clear();
        agc.PowerFeedback(pcm.data(), c.bytes, c.samples, dagc, 2, 0.01f);
        ASSERT_EQ(g_log.snr.size(), c.calls) << c.what;
        for (size_t i = 0; i < c.calls; ++i) {
            const size_t at = i * static_cast<size_t>(c.samples);
            EXPECT_EQ(g_log.snr[i].n, c.samples) << c.what;
            EXPECT_FLOAT_EQ(g_log.snr[i].first, pcm[at] * kScale) << c.what;
            EXPECT_FLOAT_EQ(g_log.snr[i].last, pcm[at + c.samples - 1] * kScale) << c.what;
            EXPECT_FLOAT_EQ(g_log.snr[i].vad, dagc[i].activity[0]) << c.what;
            EXPECT_FLOAT_EQ(g_log.snr[i].reference, 0.01f) << c.what;
        }
    }
    tag_NewDagcControlParameters out;
    agc.GetPostDagcParas(out);
    EXPECT_FLOAT_EQ(out.fastSnr, 0.01f) << "the fed-back figures are published";
}

// The call answers false yet still fills three fields with defaults. The 9 put into `mode`
// beforehand shows that the rest of the caller's record is left alone.
TEST(PostAgc, ReadBackBeforeAnyFrame) {
    SendPostAgc agc;
    tag_NewDagcControlParameters out;
    out.mode = 9;
    EXPECT_FALSE(agc.GetPostDagcParas(out));
    EXPECT_FLOAT_EQ(out.fastSnr, -10.0f);
    EXPECT_FLOAT_EQ(out.slowSnr, -10.0f);
    EXPECT_FLOAT_EQ(out.residualLevel, 0.0f);
    EXPECT_EQ(out.mode, 9);  // other fields untouched
    float one = 0;
    // The field holds the bytes of a float, and memcpy reads them without breaking the aliasing
    // rules.
    std::memcpy(&one, &agc.ControlParameters().reserved, sizeof one);
    EXPECT_FLOAT_EQ(one, 1.0f);
    // Both start at the opposite of what is expected, which proves that the failing call writes
    // them.
    float v = 5;
    bool valid = true;
    EXPECT_FALSE(agc.GetBnrDagcOptimalParam(v, valid));
    EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(valid);
}

TEST(PostAgc, CaptureValuesGoIntoTheBlock) {
    CQixAeMediaBlock block(64);
    const float five[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    const float gains[5] = {2, 3, 4, 5, 6};
    SendPostAgc::SetDAGCParameters(five, 4, &block);
    // The 9 that comes with the null activity pointer must not be stored: the value read back
    // below is still the 4 from the call before.
    SendPostAgc::SetDAGCV2Parameters(nullptr, 9, 0.7f, gains, &block);  // gains only
    SendDagcRecord r = SendDagcRecord::FromBlock(block);
    EXPECT_FLOAT_EQ(r.activity[4], 0.5f);
    EXPECT_EQ(r.value, 4);
    EXPECT_FLOAT_EQ(r.gain, 0.7f);
    EXPECT_FLOAT_EQ(r.gains[0], 2.0f);
    SendPostAgc::SetDAGCParameters(nullptr, 8, &block);  // refused without values
    EXPECT_EQ(SendDagcRecord::FromBlock(block).value, 4);
}

TEST(PostAgc, OptimalParameterTextGoesToTheEventSink) {
    std::recursive_mutex lock;
    IQixAeEventSink* sink = nullptr;
    const char text[] = "{}";
    // Text and sink are both missing here, and the pointer error wins, so the text is checked
    // first. The length 2 covers the two braces without the terminator.
    EXPECT_EQ(SendPostAgc::UpdateAgcOptimalParam(nullptr, 2, lock, sink), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(SendPostAgc::UpdateAgcOptimalParam(text, 2, lock, sink), static_cast<int>(TAV_E_OBJECT_NOT_EXIST));
    qix_test::RecordingEventSink events;
    sink = &events;
    EXPECT_EQ(SendPostAgc::UpdateAgcOptimalParam(text, 2, lock, sink), 0);
    ASSERT_EQ(events.OfType(kQixAeEventOptimalAgcParam).size(), 1u);
    EXPECT_EQ(events.OfType(kQixAeEventOptimalAgcParam)[0].size, 2);
}
