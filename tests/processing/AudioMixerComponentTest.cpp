#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/mixer/AudioMixerImpl.h"
#include "moru/MrTrace.h"
#include "processing/AudioMixerComponent.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kF = 480;

void SetInputs(ulmarin::AudioDataShare& share, float** table, uint32_t count, float* out) {
    share.mixer_property.inputs = table;
    share.mixer_property.input_count = count;
    share.mixer_property.output = out;
}


struct Fixture {
    ulmarin::AudioDataShare share{};
    std::vector<float> a = qix_test::Tone<float>(kF, 440.0, kRate, 0.2);
    std::vector<float> b = qix_test::Tone<float>(kF, 1000.0, kRate, 0.3);
    std::vector<float> out = std::vector<float>(kF, 7.0f);
    float* table[21] = {};
    Fixture() {
        ulmarin::ZeroShare(share);
        table[0] = a.data();
        table[1] = b.data();
    }
};

TEST(AudioMixerComponent, LifeCycle) {
    Fixture fx;
    ulmarin::AudioMixerComponent mixer(kRate, kF, 20);
    EXPECT_EQ(mixer.State(), 1u);
    SetInputs(fx.share, fx.table, 2, fx.out.data());
    // Before Init: -1 and the output untouched.
    EXPECT_EQ(mixer.Process(fx.share), 0xFFFFFFFFu);
    EXPECT_EQ(fx.out[0], 7.0f);
    {
        // Reset on a Created component: 0 and no trace.
        CMrScopedTraceCapture cap(4);
        EXPECT_EQ(mixer.Reset(), 0u);
        EXPECT_FALSE(cap.Sink().Contains("Mixer is reseted"));
    }
    EXPECT_EQ(mixer.Init(), 2u);
    const AudioMixerImpl* first = mixer.Mixer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(mixer.Init(), 2u);  // the Inited state number; nothing new created
    EXPECT_EQ(mixer.Mixer(), first);
    EXPECT_EQ(mixer.Process(fx.share), 0u);
}

// Results and outputs for the input counts the chains use. Quiet inputs (the
// summed peaks stay below 0.75) are mixed at unit gain: the output is the
// plain sum, computed here sample by sample.
TEST(AudioMixerComponent, ResultsByInputTable) {
    struct Case {
        const char* name;
        uint32_t count;
        bool nullTable, nullOutput, nullFirst;
        uint32_t result;
        enum { kSum, kCopyA, kSilence, kUntouched } expect;
    };
    const Case cases[] = {
        {"two inputs", 2, false, false, false, 0u, Case::kSum},
        {"one input is copied", 1, false, false, false, 0u, Case::kCopyA},
        {"no input gives silence", 0, false, false, false, 0u, Case::kSilence},
        {"single null input zeroes", 1, false, false, true, 0xFFFFFFFFu, Case::kSilence},
        {"null table", 2, true, false, false, 0xFFFFFFFFu, Case::kUntouched},
        {"null output", 2, false, true, false, 0xFFFFFFFFu, Case::kUntouched},
        {"21 inputs on 20", 21, false, false, false, 0xFFFFFFFEu, Case::kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        ulmarin::AudioMixerComponent mixer(kRate, kF, 20);
        mixer.Init();
        if (c.nullFirst) fx.table[0] = nullptr;
        SetInputs(fx.share, c.nullTable ? nullptr : fx.table, c.count, c.nullOutput ? nullptr : fx.out.data());
        EXPECT_EQ(mixer.Process(fx.share), c.result);
        for (uint32_t i = 0; i < kF; ++i) {
            float want = 7.0f;
            if (c.expect == Case::kSum) want = fx.a[i] + fx.b[i];
            if (c.expect == Case::kCopyA) want = fx.a[i];
            if (c.expect == Case::kSilence) want = 0.0f;
            ASSERT_NEAR(fx.out[i], want, 1e-6f) << "sample " << i;
        }
    }
}

// Two loud constant inputs share the gain by their peak levels (0.6 each:
// total 1.2, gain 0.5 each), so the mix stays at 0.6.
TEST(AudioMixerComponent, LoudInputsShareTheGain) {
    Fixture fx;
    std::fill(fx.a.begin(), fx.a.end(), 0.6f);
    std::fill(fx.b.begin(), fx.b.end(), 0.6f);
    ulmarin::AudioMixerComponent mixer(kRate, kF, 20);
    mixer.Init();
    SetInputs(fx.share, fx.table, 2, fx.out.data());
    EXPECT_EQ(mixer.Process(fx.share), 0u);
    for (uint32_t i = 0; i < kF; ++i) ASSERT_NEAR(fx.out[i], 0.6f, 1e-6f) << i;
}

// The reset request resets the mixer before the frame (its level estimate
// starts from the new frame's peak instead of decaying from the old one) and
// is cleared.
TEST(AudioMixerComponent, ResetRequestResetsBeforeTheFrame) {
    for (bool request : {false, true}) {
        SCOPED_TRACE(request ? "with request" : "without request");
        Fixture fx;
        std::fill(fx.a.begin(), fx.a.end(), 0.6f);
        std::fill(fx.b.begin(), fx.b.end(), 0.6f);
        ulmarin::AudioMixerComponent mixer(kRate, kF, 20);
        mixer.Init();
        SetInputs(fx.share, fx.table, 2, fx.out.data());
        mixer.Process(fx.share);
        std::fill(fx.a.begin(), fx.a.end(), 0.1f);
        fx.share.mixer_property.reset_request = request ? 1 : 0;
        CMrScopedTraceCapture cap(4);
        EXPECT_EQ(mixer.Process(fx.share), 0u);
        EXPECT_EQ(fx.share.mixer_property.reset_request, 0);
        const float level = mixer.Mixer()->GetLevel(0);
        EXPECT_NEAR(level, request ? 0.1f : 0.75f * 0.6f + 0.25f * 0.1f, 1e-6f);
        EXPECT_EQ(cap.Sink().Contains("[mixer component] Mixer is reseted! Mixer pointer="), request);
    }
}

TEST(AudioMixerComponent, SteadyFramesAreRealTimeSafe) {
    Fixture fx;
    ulmarin::AudioMixerComponent mixer(kRate, kF, 20);
    mixer.Init();
    SetInputs(fx.share, fx.table, 2, fx.out.data());
    mixer.Process(fx.share);  // warm-up
    qix_test::AudioThreadScope scope("mixer component");
    for (int i = 0; i < 50; ++i) {
        fx.share.mixer_property.reset_request = (i == 25) ? 1 : 0;
        ASSERT_EQ(mixer.Process(fx.share), 0u);
    }
}

}  // namespace
