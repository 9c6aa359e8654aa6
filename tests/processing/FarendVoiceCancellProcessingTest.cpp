/*
 * Runs the far-end voice cancel chain with a scripted canceller in place of a real one, so the
 * samples it produces can be predicted. A chain is built and initialised around a canceller
 * factory, then Process takes the near frame through DC removal and the canceller and writes the
 * result back into that same frame. Expected values come from a separate DC remover fed with a
 * copy taken before the call. The canceller reports through one global record, which is cleared
 * before each test. Init has to succeed before Process, Reset or UnInit is accepted.
 */
#include "processing/FarendVoiceCancellProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/UnLockBigBuffer.h"
#include "dsp/routines/PrePosDcRemove.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

namespace {

using ulmarin::AudioDataShare;
using ulmarin::AudioFrame;
using ulmarin::FarendVoiceCancellProcessing;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrame = 480;

// Scripted alpha canceller: out = near - far (a perfect echo path of 1), so
// the test knows the output exactly; it honours the reset request.
struct Seen {
    int processed = 0;
    int updates = 0;
    int resets = 0;
    // Output buffer the canceller was last handed, kept so a test can check by address which
    // buffer later stages point at.
    float* outData = nullptr;
};
// Global because the factory is a plain function pointer and the chain creates the canceller
// itself, leaving the test no instance to query.
Seen g_seen;

class SubtractingCanceller : public ulmarin::IAudioEchoCancellerComponent {
public:
    uint32_t Process(AudioDataShare& s) override {
        auto& aec = s.aec_property;
        // The request is a flag in the shared data, cleared here once served, so one chain Reset
        // is counted once however many frames follow.
        if (aec.reset_request) {
            ++g_seen.resets;
            aec.reset_request = 0;
        }
        ++g_seen.processed;
        g_seen.outData = aec.out_data;
        for (uint32_t i = 0; i < aec.near_samples; ++i) aec.out_data[i] = aec.near_data[i] - aec.far_data[i];
        // Leaves a nonzero count behind (2 after two frames), so the reset test can see the chain
        // set it back to 0.
        aec.frame_count = static_cast<uint32_t>(g_seen.processed);
        return 0;
    }
    uint32_t Reset() override { return 0; }
    uint32_t Init() override { return 2; }
    void CheckConfig(AudioDataShare&) override {}
    bool GetInitStatus() const override { return true; }
    uint32_t GetType() const override { return 0; }
    int32_t UpdateAECInfoForLog(AudioDataShare&) override {
        ++g_seen.updates;
        return 0;
    }
    int32_t GetMetricsOnline(UlmarinAEAECMetricsOnline*) const override { return -1; }
};

ulmarin::IAudioEchoCancellerComponent* CreateSubtracting(uint32_t, uint32_t, uint32_t) {
    return new SubtractingCanceller();
}

class FarendChainTest : public ::testing::Test {
protected:
    void SetUp() override { g_seen = Seen{}; }

    // Returns a chain that is already initialised. The factory is set before Init, and without a
    // canceller the explicit empty factory is passed instead. The bus is optional and stays owned
    // by the caller.
    std::unique_ptr<FarendVoiceCancellProcessing> Make(bool canceller, ulmarin::AudioBusService* bus = nullptr) {
        auto c = std::make_unique<FarendVoiceCancellProcessing>(kRate, kFrame, bus);
        c->SetEchoCancellerFactory(canceller ? ulmarin::AudioEchoCancellerFactory{&CreateSubtracting, nullptr}
                                             : ulmarin::NoEchoCancellerFactory());
        EXPECT_EQ(c->Init(), 0u);
        return c;
    }

    // Writes one planar frame: the tone plus a constant offset in the first 480 samples, 0.75 in
    // the next 480. The generator is new on each call, but 300 Hz fits exactly three periods into
    // 480 samples at 48000, so repeated frames still join without a phase jump.
    static void Fill(AudioFrame& f, double hz, double amplitude, double offset, uint32_t channels, uint32_t ts) {
        qix_test::ToneGenerator g(hz, kRate, amplitude);
        float tmp[2 * kFrame];
        g.Fill(tmp, kFrame);
        for (uint32_t i = 0; i < kFrame; ++i) {
            tmp[i] = static_cast<float>(tmp[i] + offset);
            tmp[kFrame + i] = 0.75f;  // a second channel the chain must not touch
        }
        ulmarin::UpdateFrame(f, 1, ts, tmp, kFrame, kRate, 0, 0, channels, -1);
    }

    AudioFrame nearF;
    AudioFrame farF;
};

TEST_F(FarendChainTest, RefusedOutsideInitedAndFramesUntouched) {
    FarendVoiceCancellProcessing c(kRate, kFrame, nullptr);
    Fill(nearF, 300, 0.2, 0.1, 1, 0);
    const float first = nearF.samples[0];
    EXPECT_EQ(c.Process(&nearF, &farF), TAV_E_WRONG_STATE);
    EXPECT_EQ(c.Reset(), TAV_E_WRONG_STATE);
    EXPECT_EQ(c.UnInit(), TAV_E_WRONG_STATE);
    EXPECT_EQ(c.Init(), 0u);
    EXPECT_EQ(c.Init(), TAV_E_WRONG_STATE);
    // A missing far frame is a pointer error rather than a state error, and the chain stays
    // initialised, as the successful UnInit after it shows.
    EXPECT_EQ(c.Process(&nearF, nullptr), TAV_E_POINTER);
    EXPECT_EQ(c.UnInit(), 0u);
    EXPECT_EQ(c.Process(&nearF, &farF), TAV_E_WRONG_STATE);
    // The frame carries a 0.1 offset, so a refused call that had still run the DC removal would
    // show up here.
    EXPECT_EQ(nearF.samples[0], first);
    EXPECT_EQ(nearF.channels, 1u);
}

TEST_F(FarendChainTest, WithoutCancellerTheFrameLeavesDcFreeOtherwiseUnchanged) {
    // Also the share channel's default with aec_property.enable off: the
    // canceller stage passes the near samples through.
    auto c = Make(false);
    EXPECT_FALSE(c->HasCanceller());
    // Declared outside the loop because the filter carries state from frame to frame; it has to
    // see the same ten frames as the chain to stay in step.
    CPrePosDcRemove reference(static_cast<int>(kRate), 10.0f, 1);
    reference.m_nFrameLen = kFrame;
    for (uint32_t i = 0; i < 10; ++i) {
        // Refilled on each pass since Process overwrites the frame in place. Timestamps run 500,
        // 510, up to 590, and the share must show that of the current frame.
        Fill(nearF, 300, 0.2, 0.1, 1, 500 + 10 * i);
        float expected[kFrame];
        std::memcpy(expected, nearF.samples, sizeof(expected));
        reference.preprocess(expected, nullptr);
        ASSERT_EQ(c->Process(&nearF, &farF), 0u);
        for (uint32_t k = 0; k < kFrame; ++k) ASSERT_FLOAT_EQ(nearF.samples[k], expected[k]);
        EXPECT_EQ(nearF.samples_per_channel, kFrame);
        EXPECT_EQ(nearF.channels, 1u);
        EXPECT_EQ(c->Share().time_domain.timestamp, 500 + 10 * i);
    }
    EXPECT_GT(c->Share().time_domain.out_level, 0.0f);  // metered
}

TEST_F(FarendChainTest, StereoNearFrameLeavesMonoWithOnlyItsFirstFrameReplaced) {
    auto c = Make(true);
    Fill(nearF, 300, 0.2, 0.0, 2, 0);
    Fill(farF, 300, 0.2, 0.0, 1, 0);
    float dcFree[kFrame];
    // Channels are stored one after the other, so the first kFrame samples are the whole first
    // channel, the only one the chain processes.
    std::memcpy(dcFree, nearF.samples, sizeof(dcFree));
    CPrePosDcRemove reference(static_cast<int>(kRate), 10.0f, 1);
    reference.m_nFrameLen = kFrame;
    reference.preprocess(dcFree, nullptr);
    ASSERT_EQ(c->Process(&nearF, &farF), 0u);
    EXPECT_EQ(g_seen.updates, 1);  // the canceller's powers and statistics ran
    EXPECT_EQ(nearF.channels, 1u);
    EXPECT_EQ(nearF.samples_per_channel, kFrame);
    // The far samples are subtracted as they were filled: DC removal applies to the near signal
    // only.
    for (uint32_t k = 0; k < kFrame; ++k) ASSERT_FLOAT_EQ(nearF.samples[k], dcFree[k] - farF.samples[k]) << k;
    for (uint32_t k = kFrame; k < 2 * kFrame; ++k) ASSERT_EQ(nearF.samples[k], 0.75f) << k;
    // The gain stage has no output here: it changed nothing and the output is
    // the canceller's.
    EXPECT_EQ(c->Share().dagc_property.input_buffer, g_seen.outData);
    EXPECT_EQ(c->Share().dagc_property.output_buffer, nullptr);
    EXPECT_EQ(c->Share().time_domain.out_data, g_seen.outData);
}

TEST_F(FarendChainTest, ResetZeroesTheBuffersAndAsksTheCancellerToReset) {
    auto c = Make(true);
    Fill(nearF, 300, 0.2, 0.0, 1, 0);
    ASSERT_EQ(c->Process(&nearF, &farF), 0u);
    ASSERT_EQ(c->Process(&nearF, &farF), 0u);
    // The pointers are taken before Reset, so the loops below check that the very buffers used for
    // processing were cleared, over their full two-frame length.
    float* a = c->Share().aec_property.out_data;
    float* b = c->Share().aec_property.linear_out_data;
    ASSERT_EQ(c->Reset(), 0u);
    EXPECT_EQ(c->Share().aec_property.frame_count, 0u);
    for (uint32_t k = 0; k < 2 * kFrame; ++k) ASSERT_EQ(a[k], 0.0f);
    for (uint32_t k = 0; k < 2 * kFrame; ++k) ASSERT_EQ(b[k], 0.0f);
    // Reset only leaves a request; the canceller acts on it in the next Process. The zero also
    // shows that the two earlier frames carried no request of their own.
    EXPECT_EQ(g_seen.resets, 0);
    ASSERT_EQ(c->Process(&nearF, &farF), 0u);
    EXPECT_EQ(g_seen.resets, 1);
}

TEST_F(FarendChainTest, NoBusFlagKeepsTheFrameOutOfTheContentRing) {
    ulmarin::Varod varod(3u);
    // The notifier and service are declared before the chains, which keep using the service by
    // address, so they are destroyed after them.
    ulmarin::AudioBusNotifier notifier(&varod);
    ASSERT_EQ(notifier.Initialize(20), 0u);
    ulmarin::AudioBusService service{&notifier, &varod};
    auto withBus = Make(true, &service);
    auto noBus = Make(true, &service);
    // The ring's block size is derived from a chain's share, so a chain must exist before the
    // content channel can be set up.
    ASSERT_EQ(notifier.InitAudioContentChannel(ulmarin::AudioBusBlockSize(withBus->Share())), 0u);
    noBus->Share().channel_property.no_bus = 1;
    // Both checks are relative to this count. The flagged chain runs first and must leave it as it
    // is, then the other chain must add exactly one.
    const uint32_t before = notifier.Counter(ulmarin::AudioBusNotifier::kAudioContent);
    Fill(nearF, 300, 0.2, 0.0, 1, 0);
    ASSERT_EQ(noBus->Process(&nearF, &farF), 0u);
    EXPECT_EQ(notifier.Counter(ulmarin::AudioBusNotifier::kAudioContent), before);
    ASSERT_EQ(withBus->Process(&nearF, &farF), 0u);
    EXPECT_EQ(notifier.Counter(ulmarin::AudioBusNotifier::kAudioContent), before + 1);
    notifier.ShutDown();
}

TEST_F(FarendChainTest, SteadyStateFramesAreRealTimeSafe) {
    auto c = Make(true);
    Fill(farF, 500, 0.1, 0.0, 1, 0);
    Fill(nearF, 300, 0.2, 0.0, 1, 0);
    // The first frame runs outside the scope, so that one-time work is not held against the steady
    // state.
    c->Process(&nearF, &farF);
    qix_test::AudioThreadScope scope("far-end voice cancel chain");
    for (int i = 0; i < 200; ++i) {
        // Only the layout is restored. The samples are the previous pass's output fed back in,
        // which is fine because this test checks no values.
        nearF.channels = 1;
        nearF.samples_per_channel = kFrame;
        c->Process(&nearF, &farF);
    }
}

}  // namespace
