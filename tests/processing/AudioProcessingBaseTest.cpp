/*
 * Checks how the processing base turns one frame of audio into levels, level extremes and a frame
 * count, and how its init state changes. The level tests write raw pointers and sample counts into
 * the chain's share, call UpdateProcessedAudioLevel and read the levels back from the same share,
 * so the vectors must outlive that call. Levels carry over from frame to frame, which is why the
 * bit-exact tests compare only the first frame of a new chain.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/AudioThreadHarness.h"
#include "support/RecordingSinks.h"
#include "dsp/routines/AudioSignalRoutines.h"
#include "processing/AudioProcessingBase.h"

namespace {

// Minimal concrete chain: Init and UnInit do nothing but ask the base for the state change and
// turn its bool into a result, 0 when accepted and 1 when refused.
class TestChain : public ulmarin::AudioProcessingBase {
public:
    TestChain() : AudioProcessingBase(48000, 480) {}
    uint32_t Init() override { return TransitInit("TestChain") ? 0 : 1; }
    uint32_t UnInit() override { return TransitUnInit("TestChain") ? 0 : 1; }
};

// Levels: a rise is taken whole, a fall is 0.2 x new + 0.8 x old; the pair
// tracks the extremes since the last Reset.
TEST(AudioProcessingBase, OutputLevelRisesAtOnceAndFallsSlowly) {
    TestChain chain;
    std::vector<float> loud(480, 0.0f), quiet(480, 0.0f);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2) ? 1.0f : -1.0f;  // mean square 1
    // Half of the 480 squares are now 0 and the other 240 are 1, giving 240 / 480 = 0.5.
    for (size_t i = 0; i < 240; ++i) loud[i] = 0.0f;                            // mean square 0.5
    auto& td = chain.Share().time_domain;
    td.out_samples = 480;

    td.out_data = loud.data();
    chain.UpdateProcessedAudioLevel();
    EXPECT_FLOAT_EQ(td.out_level, 0.5f);
    EXPECT_FLOAT_EQ(chain.OutputLevelPair().maximum, 0.5f);
    EXPECT_FLOAT_EQ(chain.OutputLevelPair().minimum, 0.5f);

    td.out_data = quiet.data();
    chain.UpdateProcessedAudioLevel();
    // Silence brings a new mean square of 0, so the fall gives 0.2 x 0 + 0.8 x 0.5 = 0.4.
    EXPECT_FLOAT_EQ(td.out_level, 0.4f);
    EXPECT_FLOAT_EQ(chain.OutputLevelPair().maximum, 0.5f);
    EXPECT_FLOAT_EQ(chain.OutputLevelPair().minimum, 0.4f);
    EXPECT_EQ(chain.FrameCount(), 2u);

    chain.Reset();
    EXPECT_EQ(chain.FrameCount(), 0u);
    // With the maximum at 0 and the minimum at 1e10, the next level between them becomes both
    // extremes.
    EXPECT_FLOAT_EQ(chain.OutputLevelPair().maximum, 0.0f);
    EXPECT_FLOAT_EQ(chain.OutputLevelPair().minimum, 1e10f);
}

TEST(AudioProcessingBase, NoOutputCountsNoFrameAndMixerCountUsesLow30Bits) {
    TestChain chain;
    std::vector<float> ones(480, 1.0f);
    auto& share = chain.Share();
    share.mixer_property.output = ones.data();
    // The top two bits are set on purpose: masked to the low 30 bits the count is 480, while
    // unmasked it would reach far beyond the vector.
    share.mixer_property.output_samples = 0xC0000000u | 480u;
    // Opened after the vector and the chain are built, so their allocations stay outside the
    // scope.
    qix_test::AudioThreadScope scope("UpdateProcessedAudioLevel");
    chain.UpdateProcessedAudioLevel();
    EXPECT_EQ(chain.FrameCount(), 0u);
    EXPECT_FLOAT_EQ(share.mixer_property.out_level, 1.0f);
    EXPECT_FLOAT_EQ(chain.MixerLevelPair().maximum, 1.0f);
}

// Aliased arrays share one sum; it must equal, bit for bit, the sum each
// array gets on its own, and an alias with another count must not reuse it.
TEST(AudioProcessingBase, AliasedLevelsEqualTheirOwnSumsBitForBit) {
    std::vector<float> x(480);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.001f * static_cast<float>((i * 7919u) % 1000u) - 0.5f;
    const float whole = GetPowerEnergy(x.data(), 480);
    const float half = GetPowerEnergy(x.data(), 240);
    // If both sums were equal, a level wrongly reused for the other count would go unnoticed
    // below.
    ASSERT_NE(whole, half);
    struct Case {
        uint32_t outCount, recordCount, mixerCount;
    };
    for (const Case c : {Case{480, 480, 480}, Case{480, 240, 480}, Case{240, 480, 480}}) {
        // A second frame on the same chain would be smoothed with the previous level and no longer
        // equal the plain sum.
        TestChain chain;
        auto& share = chain.Share();
        share.time_domain.out_data = x.data();
        share.time_domain.out_samples = c.outCount;
        share.time_domain.record_data = x.data();
        share.time_domain.record_samples = c.recordCount;
        share.mixer_property.output = x.data();
        share.mixer_property.output_samples = c.mixerCount;
        chain.UpdateProcessedAudioLevel();  // the first frame's level is its mean square
        // Comparing the bit patterns allows no rounding tolerance and also tells 0.0 from -0.0.
        const auto bits = [](float v) {
            uint32_t u;
            std::memcpy(&u, &v, sizeof u);
            return u;
        };
        const auto expect = [&](uint32_t n) { return bits(n == 480 ? whole : half); };
        EXPECT_EQ(bits(share.time_domain.out_level), expect(c.outCount));
        EXPECT_EQ(bits(share.time_domain.record_level), expect(c.recordCount));
        EXPECT_EQ(bits(share.mixer_property.out_level), expect(c.mixerCount));
    }
}

// Distinct arrays are summed side by side; each level must still be, bit for
// bit, its own GetPowerEnergy, whatever the counts (equal, unequal, empty,
// beyond an int) and wherever aliases sit among them.
TEST(AudioProcessingBase, DistinctLevelsEqualTheirOwnSumsBitForBit) {
    std::vector<float> a(1031), b(1031), c(1031);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = 0.001f * static_cast<float>((i * 7919u) % 1000u) - 0.5f;
        b[i] = 0.37f * static_cast<float>((i * 104729u) % 613u) / 613.0f - 0.11f;
        c[i] = 1e-3f * static_cast<float>((i * 31u) % 97u) + 0.3f;
    }
    const uint32_t kHuge = 0x80000001u;  // no int count: level 0
    // The rows mix odd and even counts, null arrays, an overlap that starts one sample later, and
    // equal pointers with equal or different counts. No count except kHuge goes past the 1031
    // samples.
    struct Case {
        float *out, *record, *mixer;
        uint32_t outCount, recordCount, mixerCount;
    } cases[] = {
        {a.data(), b.data(), c.data(), 480, 480, 480},  {a.data(), b.data(), c.data(), 1, 479, 17},
        {a.data(), b.data(), c.data(), 1031, 3, 0},     {a.data(), b.data(), nullptr, 7, 1031, 480},
        {a.data(), nullptr, c.data(), 960, 0, 961},     {nullptr, b.data(), c.data(), 0, 5, 2},
        {a.data(), a.data() + 1, a.data(), 480, 479, 481}, {a.data(), b.data(), b.data(), kHuge, 33, 33},
        {a.data(), b.data(), a.data(), 480, 480, 240},
    };
    const auto bits = [](float v) {
        uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    const auto own = [&](const float* x, uint32_t n) {
        // The range check comes before the cast, so GetPowerEnergy is not called with a zero or
        // negative count.
        return bits(n == 0 || n > 0x7FFFFFFFu ? 0.0f : GetPowerEnergy(x, static_cast<int>(n)));
    };
    for (const Case& k : cases) {
        TestChain chain;
        auto& share = chain.Share();
        share.time_domain.out_data = k.out;
        share.time_domain.out_samples = k.outCount;
        share.time_domain.record_data = k.record;
        share.time_domain.record_samples = k.recordCount;
        share.mixer_property.output = k.mixer;
        share.mixer_property.output_samples = k.mixerCount;
        chain.UpdateProcessedAudioLevel();  // the first frame's level is its mean square
        const std::string where = std::to_string(k.outCount) + "/" + std::to_string(k.recordCount) + "/" +
                                  std::to_string(k.mixerCount);
        // A null array has no sum of its own to compare with, so its level is left unchecked.
        if (k.out) {
            EXPECT_EQ(bits(share.time_domain.out_level), own(k.out, k.outCount)) << where;
        }
        if (k.record) {
            EXPECT_EQ(bits(share.time_domain.record_level), own(k.record, k.recordCount)) << where;
        }
        if (k.mixer) {
            EXPECT_EQ(bits(share.mixer_property.out_level), own(k.mixer, k.mixerCount)) << where;
        }
        // The frame count depends on the output pointer, not on its sample count: the kHuge row
        // has level 0 and still counts one frame.
        EXPECT_EQ(chain.FrameCount(), k.out ? 1u : 0u);
    }
}

TEST(AudioProcessingBase, NullMetricsSinkKeepsThePreviousOne) {
    TestChain chain;
    qix_test::RecordingMetricsSink sink(4);
    chain.SetAudioMetricsDataSinkInst(&sink);
    chain.SetAudioMetricsDataSinkInst(nullptr);
    EXPECT_EQ(chain.MetricsSink(), &sink);
}

TEST(AudioProcessingBase, LifeCycleFollowsTheProcessingTable) {
    TestChain chain;
    EXPECT_EQ(chain.GetState(), ulmarin::kAudioModuleStateCreated);
    EXPECT_EQ(chain.Init(), 0u);
    EXPECT_TRUE(chain.IsInited());
    // The chain is already inited, so the base refuses the transition and Init returns 1.
    EXPECT_NE(chain.Init(), 0u);
    EXPECT_EQ(chain.UnInit(), 0u);
    // UnInit ends in a state of its own and does not go back to Created.
    EXPECT_EQ(chain.GetState(), ulmarin::kAudioModuleStateUnInited);
}

}  // namespace
