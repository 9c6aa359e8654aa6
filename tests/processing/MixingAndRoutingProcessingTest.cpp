/*
 * Checks how the main, ringtone and share frames are mixed for each route mode, and when the stage
 * refuses to run. Process works in place: it widens main and share to a common channel count and
 * then adds inputs as the mode asks, so the tests copy the inputs first and compare against plain
 * sums. Mode 0 adds the ringtone to main, mode 1 adds ringtone and share to main, and mode 2 adds
 * the ringtone to main and both main and ringtone to the share. The mixers keep a level estimate
 * between calls, which Reset clears only at the next Process.
 */
#include <gtest/gtest.h>

#include <vector>

#include "channel/AudioFrame.h"
#include "dsp/mixer/AudioMixerImpl.h"
#include "foundation/TavErrorCodes.h"
#include "processing/MixingAndRoutingProcessing.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

namespace {

using ulmarin::AudioFrame;
using ulmarin::MixingAndRoutingProcessing;
using ulmarin::MixingRouteMode;

constexpr unsigned kRate = 48000;
constexpr unsigned kF = 480;

// kNone means the frame is not passed to Process at all; FillFrame still fills it as mono so that
// ChannelOf has something to read.
enum Layout { kNone, kMono, kStereo };

// Quiet tones, a different one per frame and channel: their summed peaks stay
// below the mixer's clipping knee and full scale, so every mix is at unit gain
// and the expected output is the plain per-sample sum.
void FillFrame(AudioFrame& f, Layout layout, double hz) {
    f.channels = layout == kStereo ? 2 : 1;
    f.samples_per_channel = kF;
    f.sample_rate = kRate;
    for (unsigned c = 0; c < f.channels; ++c) {
        // The second channel gets twice the frequency, so swapped or duplicated channels are
        // caught. Three tones of 0.18 peak at 0.54 at most when summed.
        auto tone = qix_test::Tone<float>(kF, hz * (c + 1), kRate, 0.18);
        std::copy(tone.begin(), tone.end(), f.samples + c * kF);
    }
}

// Reads one channel of the planar frame. A mono frame returns its only channel for either index,
// which is how it is expected to appear after widening.
std::vector<float> ChannelOf(const AudioFrame& f, unsigned c) {
    const float* p = f.samples + (f.channels >= 2 ? c * kF : 0);
    return std::vector<float>(p, p + kF);
}

TEST(MixingAndRoutingProcessing, RouteModes) {
    struct Case {
        const char* name;
        Layout main, ring, share;
        uint32_t mode;
        unsigned channels;              // of the main frame after the call
        // Which inputs each output is expected to contain besides its own signal. The share flags
        // matter only when a share frame is passed.
        bool mainGetsRing, mainGetsShare;
        bool shareGetsMain, shareGetsRing;
    };
    // The expected channel count is 2 as soon as one of the passed frames is stereo, even if the
    // mode then mixes nothing from it: a mono main with a stereo share leaves as stereo in mode 0
    // and in the unknown mode 7 too.
    const Case cases[] = {
        {"0: ringtone into mono main", kMono, kMono, kNone, 0, 1, true, false, false, false},
        {"0: stereo ringtone widens main", kMono, kStereo, kNone, 0, 2, true, false, false, false},
        {"0: no ringtone, stereo share: widened, nothing mixed", kMono, kNone, kStereo, 0, 2, false, false, false, false},
        {"1: mono main, stereo share", kMono, kMono, kStereo, 1, 2, true, true, false, false},
        {"1: share without ringtone", kStereo, kNone, kMono, 1, 2, false, true, false, false},
        {"2: into the share, ringtone into main", kStereo, kMono, kMono, 2, 2, true, false, true, true},
        {"2: mono everything", kMono, kMono, kMono, 2, 1, true, false, true, true},
        {"other mode mixes nothing", kMono, kMono, kStereo, 7, 2, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixingAndRoutingProcessing mix(kRate, kF, nullptr);
        ASSERT_EQ(mix.Init(), 0u);
        AudioFrame main, ring, share;
        FillFrame(main, c.main, 300.0);
        FillFrame(ring, c.ring, 500.0);
        FillFrame(share, c.share, 700.0);
        // Inputs as channels of the output layout (a mono frame feeds both).
        std::vector<float> m[2], r[2], s[2];
        // Copied before Process, which overwrites main and share. Both channels are taken even for
        // mono output, where the loops below use only the first.
        for (unsigned ch = 0; ch < 2; ++ch) {
            m[ch] = ChannelOf(main, ch);
            r[ch] = ChannelOf(ring, ch);
            s[ch] = ChannelOf(share, ch);
        }
        AudioFrame* ringPtr = c.ring == kNone ? nullptr : &ring;
        AudioFrame* sharePtr = c.share == kNone ? nullptr : &share;
        ASSERT_EQ(mix.Process(&main, ringPtr, sharePtr, static_cast<MixingRouteMode>(c.mode)), 0u);
        EXPECT_EQ(mix.RouteMode(), c.mode);
        ASSERT_EQ(main.channels, c.channels);
        if (sharePtr) {
            // The share is widened together with main, also in modes that do not write a mix into
            // it.
            EXPECT_EQ(share.channels, c.channels);
        }
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            for (unsigned i = 0; i < kF; ++i) {
                float wantMain = m[ch][i] + (c.mainGetsRing ? r[ch][i] : 0.f) + (c.mainGetsShare ? s[ch][i] : 0.f);
                ASSERT_NEAR(main.samples[ch * kF + i], wantMain, 1e-6f) << "main ch " << ch << " sample " << i;
                if (!sharePtr) continue;
                // Built from the original main, not the mixed one. In mode 2 main already receives
                // the ringtone, so adding the mixed main plus the ringtone would count the
                // ringtone twice.
                float wantShare = s[ch][i] + (c.shareGetsMain ? m[ch][i] : 0.f) + (c.shareGetsRing ? r[ch][i] : 0.f);
                ASSERT_NEAR(share.samples[ch * kF + i], wantShare, 1e-6f) << "share ch " << ch << " sample " << i;
            }
        }
    }
}

TEST(MixingAndRoutingProcessing, RefusalsAndNothingToAdd) {
    MixingAndRoutingProcessing mix(kRate, kF, nullptr);
    AudioFrame main, ring;
    FillFrame(main, kMono, 300.0);
    FillFrame(ring, kMono, 500.0);
    const std::vector<float> before = ChannelOf(main, 0);

    EXPECT_EQ(mix.Process(&main, &ring, nullptr, ulmarin::kMixingRouteRingtone), TAV_E_WRONG_STATE);
    EXPECT_EQ(mix.UnInit(), TAV_E_WRONG_STATE);
    ASSERT_EQ(mix.Init(), 0u);
    EXPECT_EQ(mix.Init(), TAV_E_WRONG_STATE);
    // A null main frame gives the same code as a wrong state, even though the stage is initialised
    // here.
    EXPECT_EQ(mix.Process(nullptr, &ring, nullptr, ulmarin::kMixingRouteRingtone), TAV_E_WRONG_STATE);
    // Neither a ringtone nor a sharing frame: 0, frame untouched.
    EXPECT_EQ(mix.Process(&main, nullptr, nullptr, ulmarin::kMixingRouteRingtoneAndShare), 0u);
    EXPECT_EQ(ChannelOf(main, 0), before);
    EXPECT_EQ(main.channels, 1u);
    ASSERT_EQ(mix.UnInit(), 0u);
    // UnInit drops the mixers, so the accessor returns null until the stage is initialised again.
    EXPECT_EQ(mix.Mixer(false, 0), nullptr);
    EXPECT_EQ(mix.Process(&main, &ring, nullptr, ulmarin::kMixingRouteRingtone), TAV_E_WRONG_STATE);
    EXPECT_EQ(ChannelOf(main, 0), before);
}

// After Reset the next Process starts the mixers from their initial state:
// the level estimate is the new frame's peak instead of decaying from the
// loud frames before.
TEST(MixingAndRoutingProcessing, ResetTakesEffectAtNextProcess) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "no reset");
        MixingAndRoutingProcessing mix(kRate, kF, nullptr);
        mix.Init();
        AudioFrame main, ring, share;
        for (int k = 0; k < 3; ++k) {
            FillFrame(main, kMono, 300.0);
            // A constant replaces the tone so that the peak is exactly 0.6. Three equal frames
            // hold the estimate there, since 0.75 * 0.6 + 0.25 * 0.6 is 0.6 again.
            std::fill(main.samples, main.samples + kF, 0.6f);
            FillFrame(ring, kMono, 500.0);
            FillFrame(share, kMono, 700.0);
            mix.Process(&main, &ring, &share, ulmarin::kMixingRouteToShare);
        }
        if (reset) {
            EXPECT_EQ(mix.Reset(), 0u);
        }
        // Holds in both runs: Reset has not touched the mixer yet, so the old level can still be
        // read.
        EXPECT_NEAR(mix.Mixer(false, 0)->GetLevel(0), 0.6f, 1e-6f);  // only a flag so far
        std::fill(main.samples, main.samples + kF, 0.1f);
        mix.Process(&main, &ring, &share, ulmarin::kMixingRouteToShare);
        // Without a reset the level falls by a quarter of the distance to the new peak, 0.45 +
        // 0.025 = 0.475; with one it starts at the new peak, 0.1.
        const float want = reset ? 0.1f : 0.75f * 0.6f + 0.25f * 0.1f;
        EXPECT_NEAR(mix.Mixer(false, 0)->GetLevel(0), want, 1e-6f);
        // The mixer for the share must give the same figure, as its input 0 follows the main frame
        // as well.
        EXPECT_NEAR(mix.Mixer(true, 0)->GetLevel(0), want, 1e-6f);
    }
}

TEST(MixingAndRoutingProcessing, SteadyStepsAreRealTimeSafe) {
    MixingAndRoutingProcessing mix(kRate, kF, nullptr);
    mix.Init();
    AudioFrame main, ring, share;
    FillFrame(main, kMono, 300.0);
    FillFrame(ring, kMono, 500.0);
    FillFrame(share, kStereo, 700.0);
    // The stereo share makes this call widen main, so the measured steps start from frames already
    // in the stereo layout.
    mix.Process(&main, &ring, &share, ulmarin::kMixingRouteRingtoneAndShare);  // warm-up
    qix_test::AudioThreadScope scope("mixing and routing");
    for (uint32_t i = 0; i < 60; ++i) {
        // Resetting halfway puts both the Reset call and the restart of the mixers in the next
        // Process inside the measured scope, while i % 3 cycles through the three mixing modes.
        if (i == 30) mix.Reset();
        ASSERT_EQ(mix.Process(&main, &ring, &share, static_cast<MixingRouteMode>(i % 3)), 0u);
    }
}

}  // namespace
