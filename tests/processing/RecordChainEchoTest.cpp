// The record chain with its default cancellers removes the echo of the
// far-end reference that reaches it through the echo reference buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "EchoPathSignals.h"
#include "channel/AudioFrame.h"
#include "channel/AudioRecordChannelImpl.h"
#include "processing/AECReferencBuf.h"
#include "processing/RecordAudioProcessing.h"
#include "support/AudioThreadHarness.h"

using ulmarin::AudioFrame;
using ulmarin::RecordAudioProcessing;

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 480;
constexpr size_t kLatency = 544;  // both cancellers at 48 kHz

struct Case {
    const char* name;
    uint8_t vorn, stereo;
    double minOut;  // dB, below what the canceller reaches alone on this path
};

TEST(RecordChainEcho, DefaultCancellersRemoveTheEchoOfTheReference) {
    echo_path::Path p;
    const int frames = 600;
    const auto s = echo_path::Make(p, frames * kFrame);
    // The alpha canceller alone reaches 24.6 dB on this room, the in-house
    // one above 30 dB (tests of the components).
    for (const Case c : {Case{"alpha", 0, 0, 20.0}, Case{"in-house generation 1", 1, 0, 30.0},
                         Case{"in-house generation 2", 0, 1, 30.0}}) {
        SCOPED_TRACE(c.name);
        RecordAudioProcessing chain(kRate, kFrame, nullptr, nullptr);
        ASSERT_EQ(chain.Init(), 0u);
        ASSERT_TRUE(chain.HasAlphaCanceller());
        ASSERT_TRUE(chain.HasVornCanceller());
        // The record channel's settings as it hands them over.
        auto& a = chain.Share().aec_property;
        a.enable = 1;
        a.aec_type = AUDIO_AEC_TYPE_ALPHA;
        a.vorn_aec_enable = c.vorn;
        a.stereo_aec_enable = c.stereo;
        a.joint_nlp_enable = (c.vorn | c.stereo) != 0 ? 1 : 0;
        a.config_changed = 1;

        ulmarin::AECReferencBuf ref(3, kFrame);
        ASSERT_EQ(ref.Init(), 0u);
        ASSERT_EQ(ref.Start(), 0u);
        AudioFrame played, farF, nearF;
        std::vector<float> out(s.mic.size());
        for (int k = 0; k < frames; ++k) {
            const uint32_t ts = static_cast<uint32_t>(k) * 10u;
            ulmarin::UpdateFrame(played, 0, ts, &s.far[k * kFrame], kFrame, kRate, 0, 0, 1, -1);
            ASSERT_GE(ref.SaveOneFrame(&played), 0);  // playback thread
            ASSERT_GE(ref.GetOneFrame(&farF), 0);     // capture thread
            ulmarin::UpdateFrame(nearF, 0, ts, &s.mic[k * kFrame], kFrame, kRate, 0, 0, 1, -1);
            if (k < 5) {
                ASSERT_EQ(chain.Process(&nearF, &farF), 0u);  // warm-up: settings, creation
            } else {
                qix_test::AudioThreadScope rt("record chain with canceller");
                ASSERT_EQ(chain.Process(&nearF, &farF), 0u);
            }
            ASSERT_EQ(nearF.samples_per_channel, static_cast<uint32_t>(kFrame));
            std::memcpy(&out[k * kFrame], nearF.samples, kFrame * sizeof(float));
        }
        const size_t from = s.mic.size() * 6 / 10, to = s.mic.size() - kLatency;
        const double erle = echo_path::ErleDb(s.mic, out, from, to, kLatency);
        SCOPED_TRACE(testing::Message() << "ERLE " << erle << " dB");
        RecordProperty(std::string("erle_db_") + (c.vorn ? "gen1" : c.stereo ? "gen2" : "alpha"), std::to_string(erle));
        EXPECT_GT(erle, c.minOut);
        EXPECT_GT(a.statistics.far_power_sum + a.far_power, 0.0f) << "powers fed";
        EXPECT_LT(a.out_power, a.near_power);
        chain.UnInit();
    }
}

TEST(RecordChainEcho, WithoutCancellersTheEchoStays) {
    // The same path through a chain with no canceller: only the DC remover's
    // high-pass takes a little of this low-passed far signal (under 3 dB).
    echo_path::Path p;
    const int frames = 200;
    const auto s = echo_path::Make(p, frames * kFrame);
    RecordAudioProcessing chain(kRate, kFrame, nullptr, nullptr);
    chain.SetEchoCancellerFactory(ulmarin::NoEchoCancellerFactory());
    ASSERT_EQ(chain.Init(), 0u);
    chain.Share().aec_property.enable = 1;
    chain.Share().aec_property.config_changed = 1;
    AudioFrame farF, nearF;
    std::vector<float> out(s.mic.size());
    for (int k = 0; k < frames; ++k) {
        ulmarin::UpdateFrame(farF, 0, 0, &s.far[k * kFrame], kFrame, kRate, 0, 0, 1, -1);
        ulmarin::UpdateFrame(nearF, 0, 0, &s.mic[k * kFrame], kFrame, kRate, 0, 0, 1, -1);
        ASSERT_EQ(chain.Process(&nearF, &farF), 0u);
        std::memcpy(&out[k * kFrame], nearF.samples, kFrame * sizeof(float));
    }
    const double erle = echo_path::ErleDb(s.mic, out, s.mic.size() / 2, s.mic.size(), 0);
    EXPECT_GT(erle, 0.0);
    EXPECT_LT(erle, 3.0);
}

TEST(RecordChainEcho, RecordChannelCancelsTheEchoOfThePlayedReference) {
    // The record channel as a call runs it: the played far end goes into its
    // reference buffer, the microphone (the played signal through the room)
    // arrives as 16-bit chunks, the channel's own settings select the alpha
    // canceller. The stream adapter's 5 ms of start silence delays the
    // processed frames by 240 samples more than the canceller's latency.
    echo_path::Path p;
    const int frames = 600;
    const auto s = echo_path::Make(p, frames * kFrame);
    ulmarin::AudioRecordChannelImpl channel(kRate, nullptr, nullptr);
    ASSERT_EQ(channel.Init(), 0u);
    ASSERT_EQ(channel.Start(), 0u);
    ASSERT_NE(channel.ReferenceBuffer(), nullptr);
    ASSERT_NE(channel.RecordChain(), nullptr);
    EXPECT_TRUE(channel.RecordChain()->HasAlphaCanceller());
    // The playback channel starts the reference buffer it writes into.
    ASSERT_EQ(channel.ReferenceBuffer()->Start(), 0u);
    AudioFrame played;
    std::vector<short> pcm(kFrame);
    std::vector<float> out(s.mic.size());
    for (int k = 0; k < frames; ++k) {
        ulmarin::UpdateFrame(played, 0, static_cast<uint32_t>(k) * 10u, &s.far[k * kFrame], kFrame, kRate, 0, 0, 1, -1);
        ASSERT_GE(channel.ReferenceBuffer()->SaveOneFrame(&played), 0);
        for (int i = 0; i < kFrame; ++i)
            pcm[i] = static_cast<short>(std::lround(std::max(-1.0f, std::min(1.0f, s.mic[k * kFrame + i])) * 32767.0f));
        ASSERT_EQ(channel.OnCaptureData(pcm.data(), kFrame, kRate), 0);
        const float* processed = channel.RecordChain()->Share().time_domain.out_data;
        ASSERT_NE(processed, nullptr);
        std::memcpy(&out[k * kFrame], processed, kFrame * sizeof(float));
    }
    const size_t latency = 240 + kLatency;
    const size_t from = s.mic.size() * 6 / 10, to = s.mic.size() - latency;
    const double erle = echo_path::ErleDb(s.mic, out, from, to, latency);
    SCOPED_TRACE(testing::Message() << "ERLE " << erle << " dB");
    RecordProperty("erle_db", std::to_string(erle));
    EXPECT_GT(erle, 20.0) << "the alpha canceller alone reaches 24.6 dB on this room";
    EXPECT_EQ(channel.RecordChain()->Share().aec_property.aec_type, static_cast<uint32_t>(AUDIO_AEC_TYPE_ALPHA));
    channel.UnInit();
}

}  // namespace
