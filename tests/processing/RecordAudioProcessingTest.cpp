/*
 * Drives a RecordAudioProcessing chain frame by frame with scripted cancellers and gain
 * algorithms, then checks the shared data record, the metrics records and the trace lines it
 * leaves behind. A test sets the scripts and the settings record, builds a chain through the
 * fixture's factory method and feeds it tone frames against a silent far frame. The fakes write
 * what they observe into file-level globals, which the fixture resets before a test and some
 * looping tests reset again between cases. Settings in the share are changed after the chain is
 * built and before the first frame that should see them. The chain keeps raw pointers to the
 * fixture's members, so it has to be destroyed before them.
 */
#include "processing/RecordAudioProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/UnLockBigBuffer.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "dsp/routines/PrePosDcRemove.h"
#include "foundation/TavErrorCodes.h"
#include "channel/VarodAccess.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"
#include "support/RecordingSinks.h"
#include "support/TestSignals.h"

namespace {

using ulmarin::AudioDataShare;
using ulmarin::AudioFrame;
using ulmarin::RecordAudioProcessing;

// 480 samples at 48000 Hz make one frame 10 ms long, so 500 frames are 5 s and 3000 frames are 30
// s.
constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrame = 480;

// ---------------------------------------------------------------------------
// Scripted stand-ins for the parts the chain drives. Function-pointer
// factories cannot capture, so the scripts and observations live in one
// global per test (reset by the fixture).

struct CancellerScript {
    bool vornReady = false;
    // Returned by GetType of the in-house fake; the tests expect it again in byte 47 of record 7.
    uint32_t vornType = 2;
    // Expected in the settings record's m_nVornEchoFigure, but only when the in-house canceller
    // ran.
    int32_t echoDelayRaw = 0;
    // Offset 48 of record 7 carries this figure when the in-house canceller ran and alphaEchoValue
    // when alpha ran, so the two scripts need different values to tell the sources apart.
    int16_t echoFigureB = 0;
    int16_t alphaEchoValue = 0;
    // Tells the chain how many frames back in its far-power ring to read: with 2, frame 3 reports
    // the far power of frame 1.
    int32_t delayFrames = 0;
    float nearPower = 0, linearOutPower = 0, outPower = 0;
    float farPowerStep = 0;  // far power of frame k = k x step (k from 1)
};

struct CancellerSeen {
    // Writes stop at index 62, so the last byte stays zero and the text is terminated however many
    // frames a test runs; the count in calls goes on.
    char order[64] = {};  // one letter per canceller Process call: 'A' alpha, 'V' in-house
    int calls = 0;
    int alphaUpdates = 0;
    int vornUpdates = 0;
    // Counts CheckConfig on the in-house fake only, which the chain calls even on frames where
    // alpha does the work.
    int vornChecks = 0;
    // Share as the canceller saw it in its last call.
    bool aagcInputWasNear = false;
    // Tells whether the signal analysis had been given its near pointer by the time of the
    // canceller call. It is meaningful for the first frame of a chain, when no earlier frame can
    // have left a pointer there.
    bool saNearWasSet = false;
    float currentDbAtCanceller = 0;
    float firstNearSample = 0;
    // Addresses inside the chain's own buffers, kept to compare with the pointers other stages
    // were given. Reading through them is valid only while that chain exists.
    float* nearData = nullptr;
    float* outData = nullptr;
};

CancellerScript g_script;
CancellerSeen g_seen;

// Stands in for either canceller. Process records the state of the share at the moment of the
// call, which is how the tests learn the order of the stages, and it copies the scripted figures
// into the share for the chain to report.
class FakeCanceller : public ulmarin::IAudioEchoCancellerComponent {
public:
    explicit FakeCanceller(bool vorn) : m_vorn(vorn) {}
    uint32_t Process(AudioDataShare& s) override {
        if (g_seen.calls < 63) g_seen.order[g_seen.calls] = m_vorn ? 'V' : 'A';
        ++g_seen.calls;
        ++m_frames;
        auto& aec = s.aec_property;
        // True only if the analog AGC was already pointed at the near samples, that is, if it was
        // set up ahead of the canceller in this frame.
        g_seen.aagcInputWasNear = s.aagc_property.input_buffer == aec.near_data;
        g_seen.saNearWasSet = s.sa_property.near_data != nullptr;
        g_seen.currentDbAtCanceller = s.aagc_property.current_volume_db;
        g_seen.firstNearSample = aec.near_data[0];
        g_seen.nearData = aec.near_data;
        g_seen.outData = aec.out_data;
        // A visible, known effect: the output is half the near signal.
        for (uint32_t i = 0; i < aec.near_samples; ++i) aec.out_data[i] = 0.5f * aec.near_data[i];
        // The figures are written on each call, so a test may change the script between frames and
        // the next frame carries the new values.
        aec.echo_delay_raw = g_script.echoDelayRaw;
        aec.echo_figure_b = g_script.echoFigureB;
        aec.alpha_metrics.echo_value = g_script.alphaEchoValue;
        aec.delay_frames = g_script.delayFrames;
        return 0;
    }
    uint32_t Reset() override { return 0; }
    uint32_t Init() override { return 2; }
    void CheckConfig(AudioDataShare&) override {
        if (m_vorn) ++g_seen.vornChecks;
    }
    // Alpha is ready from the start; the in-house readiness is scripted so that a test can force
    // the chain back to alpha.
    bool GetInitStatus() const override { return m_vorn ? g_script.vornReady : true; }
    uint32_t GetType() const override { return m_vorn ? g_script.vornType : 0; }
    // The far power is built from the count of Process calls, so it must run after Process in the
    // same frame. With a step of 1e-4 the third frame gives 3e-4, a different value per frame that
    // shows which ring entry was read later.
    int32_t UpdateAECInfoForLog(AudioDataShare& s) override {
        (m_vorn ? g_seen.vornUpdates : g_seen.alphaUpdates)++;
        s.aec_property.near_power = g_script.nearPower;
        s.aec_property.linear_out_power = g_script.linearOutPower;
        s.aec_property.out_power = g_script.outPower;
        s.aec_property.far_power = g_script.farPowerStep * static_cast<float>(g_seen.calls);
        return 0;
    }
    int32_t GetMetricsOnline(UlmarinAEAECMetricsOnline*) const override { return -1; }

private:
    bool m_vorn;
    int m_frames = 0;
};

// The two factories differ only in the flag that makes the instance act as alpha or as the
// in-house canceller. Instances come from new, so whoever receives one has to delete it.
ulmarin::IAudioEchoCancellerComponent* CreateFakeAlpha(uint32_t, uint32_t, uint32_t) { return new FakeCanceller(false); }
ulmarin::IAudioEchoCancellerComponent* CreateFakeVorn(uint32_t, uint32_t) { return new FakeCanceller(true); }

// Analog AGC algorithm whose post step always wants the volume `offset` dB
// away from the current one.
float g_aagcTargetOffset = 0.0f;

// With the offset at zero the target equals the current volume and no change is asked. With an
// offset of 3 and a current volume of -20 dB the target is -17 dB, and as the device volume does
// not move in these tests, the request is repeated frame after frame.
class FakeAnalogAgc : public IAnalogAGC {
public:
    explicit FakeAnalogAgc(int type) : m_type(type) {}
    int GetAgcType() override { return m_type; }
    void PostAnalogAGC(float* target, float current, float, float, float, float, int, bool) override {
        *target = current + g_aagcTargetOffset;
    }
    void PostAnalogAGCV2(float* target, float current, float, float, float, float, bool, bool, bool) override {
        *target = current + g_aagcTargetOffset;
    }

private:
    int m_type;
};

// Hands the requested type to the instance, which reports it back through GetAgcType. The matching
// destroy function uses delete, so the two must be installed as a pair.
IAnalogAGC* CreateFakeAnalogAgc(uint32_t, int, int type) { return new FakeAnalogAgc(type); }
void DestroyFakeAnalogAgc(IAnalogAGC* a) { delete a; }

// Digital AGC algorithm: copies the frame and reports a scripted VAD.
float g_vad = 0.0f;

// Leaves the signal unchanged, so what comes out of the chain can be compared directly with the
// canceller's output. The two newer entry points set the five probabilities to the same scripted
// value; the old one has no probability output.
class FakeDigitalAgc : public IClientJorvaAgc {
public:
    explicit FakeDigitalAgc(int type) : m_type(type) {}
    int GetAgcType() override { return m_type; }
    int DoAgcProcess(const float* in, float* out, int n, int) override { return Copy(in, out, n); }
    int DoNewAgcProcess(const float* in, float* out, int n, tag_NewDagcControlParameters, float* vad, float&,
                        float&) override {
        for (int i = 0; i < 5; ++i) vad[i] = g_vad;
        return Copy(in, out, n);
    }
    int DoNewAgcProcessV2(const float* in, float* out, int n, tag_NewDagcControlParameters, float* vad, float&, float&,
                          bool&, bool&, float&, float*) override {
        for (int i = 0; i < 5; ++i) vad[i] = g_vad;
        return Copy(in, out, n);
    }

private:
    static int Copy(const float* in, float* out, int n) {
        // Input and output may be the same buffer, in which case nothing is moved; memmove also
        // allows for a partial overlap.
        if (in != out) std::memmove(out, in, static_cast<size_t>(n) * sizeof(float));
        return 0;
    }
    int m_type;
};

int CreateFakeDigitalAgc(IClientJorvaAgc** out, tagAGCParameters, int type) {
    *out = new FakeDigitalAgc(type);
    return 0;
}
int DestroyFakeDigitalAgc(IClientJorvaAgc* a) {
    delete a;
    return 0;
}

// ---------------------------------------------------------------------------

class RecordChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals outlive a test, so scripts, observations, offset and probability all go back
        // to their defaults here; otherwise one test's settings would steer the next.
        g_script = CancellerScript{};
        g_seen = CancellerSeen{};
        g_aagcTargetOffset = 0.0f;
        g_vad = 0.0f;
        // The 7 is the call id that the trace test looks for at the end of a line. The settings
        // record is new for each test, so mute flags and published volumes do not carry over.
        varod = std::make_unique<ulmarin::Varod>(7u);
        bus.bus = nullptr;
        bus.varod = varod.get();
        ulmarin::UpdateFrame(farF, 0, 0, nullptr, kFrame, kRate, 0, 0, 1, -1);  // silent reference
    }

    // A chain with the scripted cancellers and gain algorithms (each optional).
    std::unique_ptr<RecordAudioProcessing> Make(bool cancellers, bool fakeGains = true, bool withBus = true) {
        auto c = std::make_unique<RecordAudioProcessing>(kRate, kFrame, withBus ? &bus : nullptr, varod.get());
        // Factories have to be in place before Init, because Init already creates algorithm
        // instances; set later, they would come too late for those.
        c->SetEchoCancellerFactory(cancellers ? ulmarin::AudioEchoCancellerFactory{&CreateFakeAlpha, &CreateFakeVorn}
                                              : ulmarin::NoEchoCancellerFactory());
        if (fakeGains)
            c->SetGainInstanceFactories({&CreateFakeAnalogAgc, &DestroyFakeAnalogAgc},
                                        {&CreateFakeDigitalAgc, &DestroyFakeDigitalAgc});
        c->SetAudioMetricsDataSinkInst(&metrics);
        // An ASSERT would not compile here, since its early return has no value and this function
        // returns the chain.
        EXPECT_EQ(c->Init(), 0u);
        c->Share().varod = varod.get();
        return c;
    }

    static void FillTone(AudioFrame& f, double amplitude, double offset = 0.0, uint32_t ts = 0) {
        // The generator is static and shared by the whole program, and its phase runs on from call
        // to call. A 500 Hz cycle takes 96 samples and 5 x 96 = 480, so a frame starts at the same
        // phase no matter how many were made before.
        static qix_test::ToneGenerator gen(500.0, kRate, 1.0);  // 5 whole cycles per frame
        float tmp[kFrame];
        gen.Fill(tmp, kFrame);
        for (uint32_t i = 0; i < kFrame; ++i) tmp[i] = static_cast<float>(tmp[i] * amplitude + offset);
        ulmarin::UpdateFrame(f, 3, ts, tmp, kFrame, kRate, 0, 0, 1, -1);
    }

    // Timestamps start again at 0 with each call. A failed ASSERT in here leaves only this helper;
    // the calling test goes on with its next statement.
    void Run(RecordAudioProcessing& c, int frames, double amplitude = 0.1) {
        for (int i = 0; i < frames; ++i) {
            FillTone(nearF, amplitude, 0.0, static_cast<uint32_t>(i * 10));
            ASSERT_EQ(c.Process(&nearF, &farF), 0u);
        }
    }

    // The chain holds plain pointers to these objects. Tests keep it in a local variable, so it is
    // gone before the fixture's members are destroyed.
    std::unique_ptr<ulmarin::Varod> varod;
    ulmarin::AudioBusService bus{};
    qix_test::RecordingMetricsSink metrics{20000};
    AudioFrame nearF;
    AudioFrame farF;
};

// The new dB analog AGC on, the device's range and volume published in the
// settings record as the system-volume processor does.
void EnableNewAgc(RecordAudioProcessing& c, ulmarin::Varod& v, float stepDb) {
    // Takes a chain that is already initialised, and writes the switches into its share rather
    // than into the settings record.
    AudioDataShare& s = c.Share();
    s.dagc_property.new_agc_enable = 1;
    s.dagc_property.enable = 1;
    s.aagc_property.enable = 1;
    // The published volume stays at -20 dB until a test changes it, so to the chain the device
    // looks like one that ignores requests.
    v.m_fMicVolumeDB = -20.0f;
    const float range[4] = {-40.0f, 0.0f, 10.0f, stepDb};
    ulmarin::VarodSetMicVolumeRangeDB(v, range);
}

TEST_F(RecordChainTest, LifeCycleRefusalsLeaveTheFramesAlone) {
    RecordAudioProcessing c(kRate, kFrame, &bus, varod.get());
    // The offset of 0.2 makes the first sample a usable witness: DC removal would change it, so an
    // equal value shows that the refused calls did not touch the frame.
    FillTone(nearF, 0.1, 0.2);
    const float first = nearF.samples[0];
    EXPECT_EQ(c.Process(&nearF, &farF), TAV_E_WRONG_STATE);
    EXPECT_EQ(c.Reset(), TAV_E_WRONG_STATE);
    EXPECT_EQ(c.UnInit(), TAV_E_WRONG_STATE);
    UlmarinAEAECMetricsOnline rec;
    EXPECT_EQ(c.GetAECMetricsElements(&rec), -1);
    EXPECT_EQ(nearF.samples[0], first);

    EXPECT_EQ(c.Init(), 0u);
    // Init and UnInit each succeed once in turn; the second call of either is refused with the
    // wrong-state code, and after UnInit Process is refused as before Init.
    EXPECT_EQ(c.Init(), TAV_E_WRONG_STATE);
    EXPECT_EQ(c.Process(nullptr, &farF), TAV_E_POINTER);
    EXPECT_EQ(c.Process(&nearF, nullptr), TAV_E_POINTER);
    EXPECT_EQ(nearF.samples[0], first);
    EXPECT_EQ(c.UnInit(), 0u);
    EXPECT_EQ(c.UnInit(), TAV_E_WRONG_STATE);
    EXPECT_EQ(c.Process(&nearF, &farF), TAV_E_WRONG_STATE);
    EXPECT_EQ(nearF.samples[0], first);
    EXPECT_EQ(c.Share().time_domain.out_data, nullptr);  // nothing points into freed buffers
}

TEST_F(RecordChainTest, WithoutCancellerTheNearFrameLeavesDcFreeAsAMonoFrame) {
    // Real gain components, digital AGC off: the frame is only DC-filtered.
    auto c = Make(/*cancellers=*/false, /*fakeGains=*/false);
    EXPECT_FALSE(c->HasAlphaCanceller());
    EXPECT_FALSE(c->HasVornCanceller());
    // A second instance of the DC filter runs beside the chain on a copy of the input. The filter
    // carries state from frame to frame, so both must see the same frames in the same order from
    // the first one on.
    CPrePosDcRemove reference(static_cast<int>(kRate), 10.0f, 1);
    reference.m_nFrameLen = kFrame;
    for (int i = 0; i < 50; ++i) {
        FillTone(nearF, 0.2, 0.3, 1000u + static_cast<uint32_t>(i) * 10u);
        // Header values set by hand after the frame is filled; the checks below expect them back,
        // together with the source index 3 and the timestamp from FillTone.
        nearF.channels = 1;
        nearF.csi = 77;
        float expected[kFrame];
        std::memcpy(expected, nearF.samples, sizeof(expected));
        reference.preprocess(expected, nullptr);
        ASSERT_EQ(c->Process(&nearF, &farF), 0u);
        for (uint32_t k = 0; k < kFrame; ++k) ASSERT_FLOAT_EQ(nearF.samples[k], expected[k]) << "frame " << i;
        // Compares addresses, not contents: without a canceller the output pointer is the near
        // frame itself and no copy is made.
        EXPECT_EQ(c->Share().aec_property.out_data, nearF.samples);  // the canceller passed it through
        EXPECT_EQ(nearF.samples_per_channel, kFrame);
        EXPECT_EQ(nearF.channels, 1u);
        EXPECT_EQ(nearF.csi, 77u);
        EXPECT_EQ(nearF.source_index, 3u);
        EXPECT_EQ(c->Share().time_domain.timestamp, 1000u + static_cast<uint32_t>(i) * 10u);
    }
    // After 50 frames (0.5 s) the 0.3 offset is gone.
    double mean = 0;
    // The tone has five whole cycles per frame and averages to zero, so the mean is just what
    // remains of the offset.
    for (uint32_t k = 0; k < kFrame; ++k) mean += nearF.samples[k];
    EXPECT_LT(std::fabs(mean / kFrame), 0.01);
}

TEST_F(RecordChainTest, MusicModeSkipsDcRemoval) {
    auto c = Make(false, false);
    // Set after Make, directly in the share. The offset of 0.3 would be filtered out in the normal
    // mode, so a bit-identical frame shows that the filter was skipped.
    c->Share().aec_property.music_mode = 1;
    FillTone(nearF, 0.2, 0.3);
    float before[kFrame];
    std::memcpy(before, nearF.samples, sizeof(before));
    ASSERT_EQ(c->Process(&nearF, &farF), 0u);
    EXPECT_EQ(0, std::memcmp(before, nearF.samples, sizeof(before)));
}

TEST_F(RecordChainTest, PassThroughFrameGoesThroughBufferAWhenTheDigitalAgcWrites) {
    auto c = Make(false, true);
    // Has to be read before the first frame: with no canceller, Process redirects this pointer to
    // the near frame's samples and the original buffer address could no longer be found here.
    float* bufferA = c->Share().aec_property.out_data;  // wired by Init
    c->Share().dagc_property.enable = 1;
    c->Share().dagc_property.bnr_agc_enable = 1;  // the digital AGC copies input to output
    FillTone(nearF, 0.2);
    ASSERT_EQ(c->Process(&nearF, &farF), 0u);
    EXPECT_EQ(c->Share().dagc_property.output_buffer, bufferA);
    EXPECT_EQ(c->Share().time_domain.out_data, bufferA);
    // The digital AGC's output ends up in the caller's frame too, so buffer and frame hold the
    // same bytes.
    EXPECT_EQ(0, std::memcmp(bufferA, nearF.samples, kFrame * sizeof(float)));
}

TEST_F(RecordChainTest, StageOrderFollowsTheAgcMode) {
    struct Case {
        bool newAgc;
    } cases[] = {{false}, {true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.newAgc ? "new AGC" : "old AGC");
        // Clears the pointers and flags of the previous case, whose chain and buffers no longer
        // exist.
        g_seen = CancellerSeen{};
        auto c = Make(true, true);
        if (k.newAgc) EnableNewAgc(*c, *varod, 1.0f);
        c->Share().dagc_property.enable = 1;
        FillTone(nearF, 0.2, 0.3);
        float raw[kFrame];
        std::memcpy(raw, nearF.samples, sizeof(raw));
        ASSERT_EQ(c->Process(&nearF, &farF), 0u);
        const AudioDataShare& s = c->Share();

        // DC removal ran before the canceller.
        EXPECT_NE(g_seen.firstNearSample, raw[0]);
        // The signal analysis comes after the canceller, on its output.
        EXPECT_FALSE(g_seen.saNearWasSet);
        // Pointer comparisons identify which stage fed which: equal addresses mean that the later
        // stage reads exactly the buffer the canceller wrote.
        EXPECT_EQ(s.sa_property.processed_data, g_seen.outData);
        if (k.newAgc) {
            // Analog AGC before the canceller, on the near samples, with the
            // published volume already copied in.
            EXPECT_TRUE(g_seen.aagcInputWasNear);
            EXPECT_FLOAT_EQ(g_seen.currentDbAtCanceller, -20.0f);
            EXPECT_EQ(s.aagc_property.input_buffer, g_seen.nearData);
        } else {
            // Analog AGC after the analysis, on the canceller's output.
            EXPECT_FALSE(g_seen.aagcInputWasNear);
            EXPECT_EQ(s.aagc_property.input_buffer, g_seen.outData);
        }
        // Digital AGC on the canceller output, into its second frame; the
        // chain's output is the digital AGC's output.
        EXPECT_EQ(s.dagc_property.input_buffer, g_seen.outData);
        // The digital AGC writes one frame length behind the canceller's output in the same
        // buffer, so its input survives and the address checks can tell the two apart.
        EXPECT_EQ(s.dagc_property.output_buffer, g_seen.outData + kFrame);
        EXPECT_EQ(s.time_domain.out_data, g_seen.outData + kFrame);
        // Samples 0, 97, 194, 291 and 388 are compared. The fake AGC only copies, so the caller's
        // frame must match the canceller's output.
        for (uint32_t i = 0; i < kFrame; i += 97) EXPECT_NEAR(nearF.samples[i], g_seen.outData[i], 1e-6);
    }
}

// The five cases fit one rule: the in-house canceller runs when it is ready, joint NLP is on and
// either stereo or the in-house switch is on. In other cases alpha runs; the third case, for
// example, has all but joint NLP and gets 'A'.
TEST_F(RecordChainTest, CancellerChoiceAndItsFigures) {
    struct Case {
        bool ready, stereo, vornEnable, jointNlp;
        char expected;
    } cases[] = {
        {true, true, false, true, 'V'},  {true, false, true, true, 'V'},  {true, true, true, false, 'A'},
        {false, true, true, true, 'A'},  {true, false, false, true, 'A'},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "ready " << k.ready << " stereo " << k.stereo << " vorn " << k.vornEnable
                                        << " joint " << k.jointNlp);
        g_seen = CancellerSeen{};
        g_script.vornReady = k.ready;
        g_script.vornType = 2;
        g_script.echoDelayRaw = 1234;
        // Only a run of the in-house canceller writes this figure, so without the reset an alpha
        // case would still show the 1234 of the case before it.
        varod->m_nVornEchoFigure = 0;
        metrics.Clear();
        auto c = Make(true, true);
        auto& aec = c->Share().aec_property;
        aec.stereo_aec_enable = k.stereo;
        aec.vorn_aec_enable = k.vornEnable;
        aec.joint_nlp_enable = k.jointNlp;
        Run(*c, 1);
        EXPECT_EQ(g_seen.vornChecks, 1);  // asked every frame, whichever runs
        ASSERT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.order[0], k.expected);
        // Powers and statistics come from the canceller that ran.
        EXPECT_EQ(g_seen.alphaUpdates, k.expected == 'A' ? 1 : 0);
        EXPECT_EQ(g_seen.vornUpdates, k.expected == 'V' ? 1 : 0);
        EXPECT_EQ(static_cast<uint32_t>(varod->m_nVornEchoFigure), k.expected == 'V' ? 1234u : 0u);
        // The sink is shared by the cases and cleared for each, so exactly one record 7 belongs to
        // the single frame run here.
        auto r7 = metrics.OfType(7);
        ASSERT_EQ(r7.size(), 1u);
        EXPECT_EQ(r7[0].bytes[47], k.expected == 'V' ? 2 : 0);
    }
}

// Byte offsets of record 7 as the metrics store reads them.
template <class T>
void Put(uint8_t* b, size_t off, T v) {
    // memcpy places a value at any offset without alignment trouble and in the machine's own byte
    // order, which is also how the recorded struct lies in memory.
    std::memcpy(b + off, &v, sizeof(T));
}

TEST_F(RecordChainTest, Record7ByteForByte) {
    struct Case {
        const char* name;
        bool vorn;
        bool muted;
    } cases[] = {{"alpha", false, false}, {"in-house, muted", true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_seen = CancellerSeen{};
        g_script = CancellerScript{};
        g_script.vornReady = k.vorn;
        g_script.vornType = 1;
        // Most fields get a value of their own, negative ones included, so that two swapped fields
        // or a lost sign would show up in the byte comparison.
        g_script.echoFigureB = -300;
        g_script.alphaEchoValue = -5;
        g_script.delayFrames = 2;
        g_script.nearPower = 0.25f;
        g_script.linearOutPower = 0.125f;
        g_script.outPower = 0.0625f;
        g_script.farPowerStep = 1e-4f;  // frame k: k x 1e-4 (-40 dB and up)
        varod->m_bCaptureEngineMute = k.muted ? 1 : 0;
        metrics.Clear();
        auto c = Make(true, true);
        auto& aec = c->Share().aec_property;
        aec.stereo_aec_enable = 1;
        aec.joint_nlp_enable = 1;
        aec.reference_fill = 9;
        aec.echo_delay = 17;
        aec.echo_figure_a = 81;
        aec.causal_delay = 3;
        aec.echo_figure_g = 2;
        aec.echo_figure_d = 512;
        aec.echo_figure_e = -7;
        const uint8_t c8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(aec.echo_figure_c, c8, 8);
        Run(*c, 3);

        auto r7 = metrics.OfType(7);
        ASSERT_EQ(r7.size(), 3u);
        const qix_test::RecordedItem& got = r7[2];
        EXPECT_EQ(got.size, 96);
        // Offsets that are not filled in below must be zero in the record as well, gaps between
        // fields included.
        uint8_t expect[96] = {};
        Put<float>(expect, 0, 0.25f);
        Put<float>(expect, 4, 0.125f);
        std::memcpy(expect + 8, c8, 8);
        Put<uint32_t>(expect, 16, 512);
        Put<int32_t>(expect, 20, -7);
        Put<float>(expect, 24, 0.0625f);
        // Frame 3 with a delay of 2 frames reads the far power of frame 1.
        const float delayedFar = 1e-4f * 1.0f;
        Put<float>(expect, 28, delayedFar);
        // The far-activity byte compares the delayed power in dB with -55. Here 10 x log10(1e-4) =
        // -40, so the byte is 1.
        expect[44] = 10.0 * std::log10(delayedFar) > -55.0 ? 1 : 0;
        expect[45] = 0;  // old AGC: no speech byte
        expect[47] = k.vorn ? 1 : 0;
        Put<int32_t>(expect, 48, k.vorn ? -300 : -5);
        // The mean is formed from the share after the third frame, with the sum in index order.
        // The comparison is bitwise, so another order of additions could round differently and
        // fail.
        const float* vad = c->Share().vad_result;
        Put<float>(expect, 56, (vad[0] + vad[1] + vad[2] + vad[3] + vad[4]) / 5.0f);
        Put<uint32_t>(expect, 60, 17);
        Put<uint32_t>(expect, 64, 9);
        Put<uint32_t>(expect, 68, 81);
        Put<int32_t>(expect, 72, 3);
        expect[76] = k.muted ? 1 : 0;
        Put<uint32_t>(expect, 80, 2);
        for (int i = 0; i < 96; ++i) EXPECT_EQ(got.bytes[i], expect[i]) << "byte " << i;
        varod->m_bCaptureEngineMute = 0;
    }
}

// A record is still sent for such a frame. Its bytes are zero except for offset 60, which is
// filled with ones and otherwise holds the echo delay.
TEST_F(RecordChainTest, Record7WithZeroCountsKeepsItsPreparedValues) {
    auto c = Make(true, true);
    c->Share().aec_property.far_samples = 0;
    FillTone(nearF, 0.1);
    farF.samples_per_channel = 0;
    metrics.Clear();
    ASSERT_EQ(c->Process(&nearF, &farF), 0u);
    auto r7 = metrics.OfType(7);
    ASSERT_EQ(r7.size(), 1u);
    uint8_t expect[96] = {};
    Put<uint32_t>(expect, 60, 0xFFFFFFFFu);
    for (int i = 0; i < 96; ++i) EXPECT_EQ(r7[0].bytes[i], expect[i]) << "byte " << i;
}

// The entry read is the index minus the delay, taken modulo 72. Index 2 with delay 5 gives -3 + 72
// = 69, delay 200 gives -198 + 216 = 18, and delay -3 at index 5 gives 8.
TEST_F(RecordChainTest, FarPowerRingReadsTheDelayedEntryForAnyDelay) {
    struct Case {
        uint32_t index;
        int32_t delay;
        uint32_t expectedEntry;
    } cases[] = {
        {2, 5, 69},    // before the ring start: wraps
        {10, 3, 7},    // plain
        {2, 0, 2},     // no delay: this frame's power
        {2, 200, 18},  // a delay beyond the ring stays inside it
        {5, -3, 8},    // a negative figure too
    };
    auto c = Make(true, true);
    auto& aec = c->Share().aec_property;
    ASSERT_EQ(aec.far_power_ring_size, 72u);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "index " << k.index << " delay " << k.delay);
        // Each slot holds its own number, so the value that comes back names the slot that was
        // read.
        for (uint32_t i = 0; i < 72; ++i) aec.far_power_ring[i] = static_cast<float>(i);
        aec.far_power_index = k.index;
        aec.delay_frames = k.delay;
        aec.far_power = 1000.0f;
        UlmarinAEAECMetricsOnline rec;
        ASSERT_EQ(c->GetAECMetricsElements(&rec), 0);
        // The current power is stored before the delayed one is read, so with no delay the result
        // is the new 1000 and not the old slot number.
        const float expected = k.expectedEntry == k.index ? 1000.0f : static_cast<float>(k.expectedEntry);
        EXPECT_EQ(rec.delayed_far_power, expected);
        EXPECT_EQ(aec.far_power_ring[k.index], 1000.0f);
        EXPECT_EQ(aec.far_power_index, (k.index + 1) % 72);
    }
    UlmarinAEAECMetricsOnline untouched;
    // A marker value: when the call is refused, the caller's record must keep it.
    untouched.near_power = 5.0f;
    EXPECT_EQ(c->GetAECMetricsElements(nullptr), -1);
    // With no output samples the call returns -1 as it does for a null record.
    aec.out_samples = 0;
    EXPECT_EQ(c->GetAECMetricsElements(&untouched), -1);
    EXPECT_EQ(untouched.near_power, 5.0f);
}

// A fractional gain goes to the next whole number away from zero: 48.2 becomes 49 and -3.2 becomes
// -4, while 0 stays 0 and is still reported as a pending value instead of the default 50.
TEST_F(RecordChainTest, Record25TargetLevelFromThePendingOptimalGain) {
    struct Case {
        float gain;
        float expected;
    } cases[] = {{48.2f, 49.0f}, {-3.2f, -4.0f}, {0.0f, 0.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.gain);
        metrics.Clear();
        auto c = Make(true, true);
        EnableNewAgc(*c, *varod, 1.0f);
        AudioDataShare& s = c->Share();
        s.dagc_property.new_agc_v2_enable = 1;
        s.agc_optimal_property.enable = 1;
        // State 3 together with the enable switches marks the gain as pending. The first frame
        // uses it up, which is why the second record no longer shows it.
        s.agc_optimal_property.dagc_optimal_state = 3;
        s.agc_optimal_property.dagc_optimal_gain = k.gain;
        Run(*c, 2);
        auto r25 = metrics.OfType(25);
        ASSERT_EQ(r25.size(), 2u);
        EXPECT_EQ(r25[0].size, 12);
        EXPECT_EQ(r25[0].As<UlmarinAEBeforeCaptureDagcMetricsOnline>().target_level, k.expected);
        // Nothing pending on the next frame: back to 50.
        EXPECT_EQ(r25[1].As<UlmarinAEBeforeCaptureDagcMetricsOnline>().target_level, 50.0f);
    }
}

TEST_F(RecordChainTest, Record25And8ByteForByte) {
    auto c = Make(true, true);
    EnableNewAgc(*c, *varod, 1.0f);
    g_aagcTargetOffset = 3.0f;  // the AGC asks for a change
    varod->m_uMicVolume = 30000u;
    varod->m_uSpeakerVolume = 40000u;
    AudioDataShare& s = c->Share();
    // The states 3 and 7 are expected as plain 1 in bytes 24 and 25 of record 8, so the record
    // carries flags and not the raw states.
    s.agc_optimal_property.optimal_use_state = 3;
    s.agc_optimal_property.optimal_save_state = 7;
    metrics.Clear();
    Run(*c, 1);
    auto r25 = metrics.OfType(25);
    auto r8 = metrics.OfType(8);
    ASSERT_EQ(r25.size(), 1u);
    ASSERT_EQ(r8.size(), 1u);

    uint8_t e25[12] = {};
    // The powers, the speech flag and the volume drop are read from the share after the frame, so
    // these bytes check that the value lands at the right offset, not how it was computed.
    Put<float>(e25, 0, s.dagc_property.input_power);
    e25[4] = s.dagc_property.statistics.speech_flag;
    Put<float>(e25, 8, 50.0f);
    EXPECT_EQ(r25[0].size, 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r25[0].bytes[i], e25[i]) << "record 25 byte " << i;

    uint8_t e8[28] = {};
    Put<float>(e8, 0, s.dagc_property.output_power);
    Put<uint32_t>(e8, 4, 30000u);
    Put<uint32_t>(e8, 8, 40000u);
    e8[12] = 1;  // target -17 dB against current -20 dB
    e8[24] = 1;
    e8[25] = 1;
    // Byte 26 is 1 only on a frame that raises the volume step, which takes 16 stalled frames;
    // after one frame it is 0.
    e8[26] = 0;
    e8[27] = s.aagc_property.volume_drop;
    EXPECT_EQ(r8[0].size, 28);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(r8[0].bytes[i], e8[i]) << "record 8 byte " << i;
}

TEST_F(RecordChainTest, Record8WithoutBusServiceLeavesTheSettingsBytesZero) {
    auto c = Make(true, true, /*withBus=*/false);
    c->Share().aagc_property.target_volume = 5;  // would be a change asked
    c->Share().agc_optimal_property.optimal_use_state = 3;
    metrics.Clear();
    Run(*c, 1);
    auto r8 = metrics.OfType(8);
    ASSERT_EQ(r8.size(), 1u);
    // Bytes 0 to 3 hold the output power and are left out of the check, as are bytes 26 and 27.
    for (int i = 4; i < 26; ++i) EXPECT_EQ(r8[0].bytes[i], 0) << "byte " << i;
}

TEST_F(RecordChainTest, StalledVolumeLocksTheAnalogAgcFor3000Frames) {
    auto c = Make(true, true);
    EnableNewAgc(*c, *varod, 1.0f);
    g_aagcTargetOffset = 5.0f;  // the device volume never follows
    // Frame 1 moves from the initial last volume (0 dB); frames 2..101 stall
    // and the lock comes on the next frame's post step.
    Run(*c, 101);
    // 101 frames minus the first, which counts as a move from 0 dB to -20 dB, leave 100 stalled
    // ones. The failure is counted only on frame 102.
    EXPECT_EQ(c->StallCount(), 100);
    EXPECT_EQ(c->FailureCount(), 0);
    EXPECT_EQ(c->Share().aagc_property.hold_target, 0);
    Run(*c, 1);
    EXPECT_EQ(c->FailureCount(), 1);
    EXPECT_EQ(c->Share().aagc_property.hold_target, 1);
    // The countdown starts at 3000 and the locking frame already takes one off.
    EXPECT_EQ(c->LockCountdown(), 2999);
    // Held for 2999 frames, the locking frame included.
    Run(*c, 2998);
    EXPECT_EQ(c->Share().aagc_property.hold_target, 1);
    EXPECT_EQ(c->LockCountdown(), 1);
    Run(*c, 1);
    EXPECT_EQ(c->Share().aagc_property.hold_target, 0);
    EXPECT_EQ(c->LockCountdown(), 0);
}

TEST_F(RecordChainTest, PeriodTraceShowsTheLockInPlaceOfTheAdjustLine) {
    CMrScopedTraceCapture cap(2);
    auto c = Make(true, true);
    EnableNewAgc(*c, *varod, 1.0f);
    g_aagcTargetOffset = 5.0f;
    Run(*c, 1);  // frame 1: a period step, nothing adjusted yet
    EXPECT_EQ(cap.Sink().Count("[RecordAudioProcessing]  power avr = "), 1u);
    EXPECT_EQ(cap.Sink().Count("AAGC locked."), 0u);
    // Taken after frame 1 as the baseline: if the period step at frame 501 printed another adjust
    // line despite the lock, the count would rise above it.
    const size_t adjustLines = cap.Sink().Count("[Record_Audio_Processing] AAGC adjust up dB = ");
    Run(*c, 500);  // frame 501: locked since frame 102
    EXPECT_EQ(cap.Sink().Count("[RecordAudioProcessing]  power avr = "), 2u);
    EXPECT_EQ(cap.Sink().Count("[Record_Audio_Processing] Mic analog gain adjusting fails continuously, AAGC locked."),
              1u);
    EXPECT_EQ(cap.Sink().Count("[Record_Audio_Processing] AAGC adjust up dB = "), adjustLines);
    EXPECT_EQ(c->FailureCount(), 1);  // kept while locked
    // The id is the 7 that the fixture gave the settings record.
    EXPECT_TRUE(cap.Sink().Contains(" [Callid=7]"));
}

// The three cases fit a doubled step capped at 4 dB: 1.5 becomes 3, 3 would become 6 and stays at
// 4, and a step already at 4 gets no override, shown as 0.
TEST_F(RecordChainTest, StepOverrideAfter16StalledFrames) {
    struct Case {
        float step;
        float override;
    } cases[] = {{1.5f, 3.0f}, {3.0f, 4.0f}, {4.0f, 0.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.step);
        metrics.Clear();
        auto c = Make(true, true);
        EnableNewAgc(*c, *varod, k.step);
        c->Share().aagc_property.adaptive_step_enable = 1;
        g_aagcTargetOffset = 10.0f;
        // Frame 1 moves from the initial last volume; frames 2..17 stall.
        Run(*c, 16);
        // 16 frames contain only 15 stalls, because the first one counts as a move; the
        // seventeenth frame brings the sixteenth stall.
        EXPECT_EQ(c->StepOverride(), 0.0f);
        Run(*c, 1);
        EXPECT_EQ(c->StepOverride(), k.override);
        auto r8 = metrics.OfType(8);
        ASSERT_EQ(r8.size(), 17u);
        EXPECT_EQ(r8[15].bytes[26], 0);
        // The record of the seventeenth frame flags the override, at index 16 of the list; the
        // record before it does not.
        EXPECT_EQ(r8[16].bytes[26], k.override > 0.0f ? 1 : 0);
        if (k.override > 0.0f) {
            // Raising the step restarts the stall count, so the larger step gets its own run of
            // frames before it is judged.
            EXPECT_EQ(c->StallCount(), 0);
            Run(*c, 1);  // the next frame runs with the enlarged step
            EXPECT_EQ(c->Share().aagc_property.volume_step_db, k.override);
        }
    }
}

TEST_F(RecordChainTest, FirstSpeechAfter20ConsecutiveSpeechFrames) {
    auto c = Make(true, true);
    EnableNewAgc(*c, *varod, 1.0f);
    AudioDataShare& s = c->Share();
    // The five probabilities are equal, so their mean is this value too. 0.6 counts as speech and
    // 0.4 does not.
    g_vad = 0.6f;
    Run(*c, 10);
    g_vad = 0.4f;  // a pause restarts the count
    Run(*c, 1);
    EXPECT_EQ(c->SpeechHoldCount(), 0);
    g_vad = 0.6f;
    // 19 frames after the pause are one short of 20. Had the first 10 been kept, the count would
    // already have passed 20 here.
    Run(*c, 19);
    EXPECT_EQ(s.dagc_property.first_speech, 0);
    Run(*c, 1);
    EXPECT_EQ(s.dagc_property.first_speech, 1);

    // Muted capture: no count.
    auto m = Make(true, true);
    EnableNewAgc(*m, *varod, 1.0f);
    varod->m_bCaptureEngineMute = 1;
    // 25 frames at a probability of 0.6 would be enough for first speech if the capture were not
    // muted.
    Run(*m, 25);
    EXPECT_EQ(m->Share().dagc_property.first_speech, 0);
    varod->m_bCaptureEngineMute = 0;
}

TEST_F(RecordChainTest, PeriodStepRunsOnFrames1And501AndAfterReset) {
    CMrScopedTraceCapture cap(2);
    auto c = Make(true, true);
    const std::string line = "[RecordAudioProcessing]  power avr = ";
    Run(*c, 1);
    EXPECT_EQ(cap.Sink().Count(line), 1u);
    // Brings the chain to frame 500, one before the next period step.
    Run(*c, 499);
    EXPECT_EQ(cap.Sink().Count(line), 1u);
    Run(*c, 1);
    EXPECT_EQ(cap.Sink().Count(line), 2u);
    // Reset sets the frame count back to zero, so the next frame is number 1 again and the period
    // step runs at once instead of 500 frames later. It also leaves a reset request for the
    // canceller in the share.
    ASSERT_EQ(c->Reset(), 0u);
    EXPECT_EQ(c->Share().aec_property.reset_request, 1);
    EXPECT_EQ(c->Share().aec_property.frame_count, 0u);
    Run(*c, 1);
    EXPECT_EQ(cap.Sink().Count(line), 3u);
    EXPECT_EQ(c->FrameCount(), 1u);
}

TEST_F(RecordChainTest, FarFrameWiring) {
    auto c = Make(true, true);
    FillTone(nearF, 0.1);
    farF.stream_type = 2;
    farF.channels = 2;
    farF.rx_status = 5;
    ASSERT_EQ(c->Process(&nearF, &farF), 0u);
    const auto& aec = c->Share().aec_property;
    EXPECT_EQ(aec.far_is_content, 1);
    EXPECT_EQ(aec.far_channels, 2u);
    EXPECT_EQ(aec.far_vad, 5u);
    EXPECT_EQ(aec.far_data, farF.samples);
    farF.stream_type = 0;
    // 9 channels of 480 samples need 4320 samples. The frame is still processed, but with the
    // channel count limited to what the frame can hold, so readers that trust the count stay
    // inside the samples.
    farF.channels = 9;  // a header that breaks the frame's capacity
    ASSERT_EQ(c->Process(&nearF, &farF), 0u);
    EXPECT_EQ(c->Share().aec_property.far_is_content, 0);
    EXPECT_EQ(c->Share().aec_property.far_channels, ulmarin::kAudioFrameCapacity / kFrame);
}

TEST_F(RecordChainTest, MicDeviceResetIsTakenOnceWithABoundedId) {
    auto c = Make(true, true);
    EnableNewAgc(*c, *varod, 1.0f);
    c->Share().agc_optimal_property.enable = 1;
    ulmarin::tagMicDeviceText id;
    // With no zero in the text, a plain string copy would run past its end. The chain must put a
    // terminator in the last position, which leaves 1023 characters.
    std::memset(id.text, 'x', sizeof(id.text));  // 1024 bytes, no terminator
    varod->m_szMicDeviceText.Store(id);
    varod->m_bMicDeviceChanged = 1;
    varod->m_bLowGainMode = 1;
    Run(*c, 1);
    const auto& opt = c->Share().agc_optimal_property;
    // The frame that takes the change over also clears the flag, so the next frame does not treat
    // the same device as new again.
    EXPECT_EQ(static_cast<uint8_t>(varod->m_bMicDeviceChanged), 0);
    EXPECT_EQ(opt.mic_device_changed, 1);
    EXPECT_EQ(c->Share().mic_device_flag, 1);
    EXPECT_EQ(opt.mic_device_id[1023], '\0');
    EXPECT_EQ(std::strlen(opt.mic_device_id), 1023u);
}

TEST_F(RecordChainTest, OldAgcTakesOnlyAPublishedMicVolume) {
    auto c = Make(true, true);
    c->Share().aagc_property.current_volume = 20000;
    // The all-ones value means that no volume has been published. The chain must then keep the
    // share's 20000 rather than take the marker for a volume.
    ASSERT_EQ(static_cast<uint32_t>(varod->m_uMicVolume), 0xFFFFFFFFu);  // not read from the device yet
    Run(*c, 1);
    EXPECT_EQ(c->Share().aagc_property.current_volume, 20000u);
    varod->m_uMicVolume = 30000u;
    Run(*c, 1);
    EXPECT_EQ(c->Share().aagc_property.current_volume, 30000u);
}

TEST_F(RecordChainTest, SteadyStateFramesAreRealTimeSafe) {
    struct Case {
        const char* name;
        bool newAgc;
        bool fakes;
    } cases[] = {{"old AGC, gain library", false, false}, {"new AGC, scripted parts", true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        metrics.Clear();
        ulmarin::AudioBusNotifier notifier(varod.get());
        ASSERT_EQ(notifier.Initialize(20), 0u);
        // The service must point at the notifier before the chain is built and must be cleared at
        // the end of the case, because the notifier is local to the loop while the service belongs
        // to the fixture.
        bus.bus = &notifier;
        auto c = Make(k.fakes, k.fakes);
        // The block size comes from the chain's share, so this can only be done after Make.
        ASSERT_EQ(notifier.InitRecordChannel(ulmarin::AudioBusBlockSize(c->Share())), 0u);
        if (k.newAgc) EnableNewAgc(*c, *varod, 1.0f);
        c->Share().dagc_property.enable = 1;
        c->Share().aagc_property.enable = 1;
        // The first call also builds FillTone's static generator if no earlier test did, so that
        // work falls outside the measured part.
        Run(*c, 5);  // warm-up: the components create their algorithms
        {
            qix_test::AudioThreadScope scope("record chain");
            for (int i = 0; i < 600; ++i) {  // crosses the period step at frame 501
                FillTone(nearF, 0.1);
                c->Process(&nearF, &farF);
            }
        }
        // 5 warm-up frames and 600 measured ones give 605 records, one per frame. The notifier
        // shows one more because its counter already stands at 1 before the first frame.
        EXPECT_EQ(metrics.OfType(8).size(), 605u);
        EXPECT_EQ(notifier.Counter(ulmarin::AudioBusNotifier::kRecord), 606u);  // 1 after Init, + 1 per frame
        // The chain goes first, while the notifier it reaches through the bus service is still
        // running; then the notifier is shut down.
        c.reset();
        notifier.ShutDown();
        bus.bus = nullptr;
    }
}

}  // namespace

namespace {

// The analog AGC's algorithm is created when the chain is configured, not by
// the capture thread's first frame.
TEST_F(RecordChainTest, AnalogAgcExistsBeforeTheFirstFrame) {
    // The check comes before any frame has run, so the instance can only come from building the
    // chain with the real gain components.
    auto c = Make(false, false);
    EXPECT_TRUE(c->HasAnalogAgcInstance());
    c->Share().aagc_property.enable = 1;
    Run(*c, 3);
    EXPECT_TRUE(c->HasAnalogAgcInstance());
}

}  // namespace

namespace {

// The digital AGC's algorithm (the mode the settings give at Init) is made
// by Init too: the capture thread's first frames allocate nothing.
TEST_F(RecordChainTest, DigitalAgcExistsBeforeTheFirstFrame) {
    auto c = Make(false, false);
    // There is no warm-up run here on purpose of the check: the first three frames are themselves
    // measured, so an algorithm created on first use would show up as an allocation.
    c->Share().dagc_property.enable = 1;
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadScope scope("first record frames");
        for (int i = 0; i < 3; ++i) {
            FillTone(nearF, 0.1);
            c->Process(&nearF, &farF);
        }
        // The counts are copied out so that the expectations can run after the scope has ended,
        // where gtest's own allocations do not matter. Only allocations and frees are judged.
        counts = scope.Counts();
        scope.Dismiss();
    }
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
}

}  // namespace
