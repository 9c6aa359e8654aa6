// The send channel's engine-facing setters: the local contributing source
// stamped into the format its capture-side processors receive, and the
// noise removal's dynamic performance control reached through the channel.
#include <gtest/gtest.h>

#include <vector>

#include "codecchannel/QixAeRecordChannel.h"
#include "codecchannel/send/SendTestSupport.h"
#include "foundation/TavErrorCodes.h"
#include "support/TestSignals.h"

using send_test::MakeBlock;
using send_test::MockWallClock;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 480;  // 10 ms at 48 kHz

// Keeps the contributing source of every format it is handed.
class CsiRecorder : public IQixAeMediaExternalProcessing {
public:
    int ProcessAudioData(unsigned char*, unsigned, const QixWaveFormat* format, void*, int) override {
        csis.push_back(format != nullptr ? format->dwAudioCsi : 0u);
        return 0;
    }
    std::vector<uint32_t> csis;
};

// The test thread stands in for the encoder thread.
void Feed(CQixAeRecordChannel& ch, qix_test::ToneGenerator& g, int blocks, MockWallClock& wall) {
    std::vector<int16_t> pcm(kBlock);
    for (int b = 0; b < blocks; ++b) {
        g.Fill(pcm.data(), kBlock);
        CQixAeMediaBlock* blk = MakeBlock(pcm.data(), kBlock, kRate, 1);
        ch.BufferAndEncode(blk);
        blk->ReleaseReference();
        wall.Advance(10);
    }
}

TEST(SendChannelSlots, LocalContributingSourceReachesTheCaptureProcessors) {
    MockWallClock wall{1700000000000ull};
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 9, 1, "record");
    CsiRecorder hook;
    ASSERT_EQ(ch.AddCaptureDataExternalProcessing(&hook), 0);
    ASSERT_EQ(ch.Start(), 0);
    EXPECT_EQ(ch.GetLocalAudioCsi(), 0xFFFFFFFFu);
    qix_test::ToneGenerator g(440.0, kRate, 8000.0);

    Feed(ch, g, 4, wall);  // two 20 ms frames, two 10 ms calls each
    ASSERT_EQ(hook.csis.size(), 4u);
    for (uint32_t c : hook.csis) EXPECT_EQ(c, 0xFFFFFFFFu);  // none set yet

    for (uint32_t csi : {0x00001234u, 0u, 0xFFFFFFFEu}) {
        hook.csis.clear();
        ch.SetLocalAudioCsi(csi);
        EXPECT_EQ(ch.GetLocalAudioCsi(), csi);
        Feed(ch, g, 2, wall);
        ASSERT_EQ(hook.csis.size(), 2u) << csi;
        for (uint32_t c : hook.csis) EXPECT_EQ(c, csi);
    }
    ch.RemoveCaptureDataExternalProcessing(&hook);
    ch.Stop();
}

TEST(SendChannelSlots, PerformanceControlOfTheNoiseRemoval) {
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 9, 1, "record");
    // Noise removal off: nothing to adjust.
    EXPECT_EQ(ch.UpdateAudioDPC_BNR(true), TAV_S_DPC_UNCHANGED);
    ch.NoiseRemoval().EnableBNR(true);
    ch.OnSPCStatusChanged(1, 2);  // constrained, low level: the small network, SPC profile 0
    EXPECT_EQ(ch.UpdateAudioDPC_BNR(false), TAV_S_DPC_UNCHANGED);
    ch.OnSPCStatusChanged(0, 0);  // normal: the automatic profile where AVX2 is usable
    if (ch.NoiseRemoval().GetProfileModeSPC() == 0) GTEST_SKIP() << "no AVX2: only the small network is offered";
    EXPECT_EQ(ch.UpdateAudioDPC_BNR(false), TAV_S_DPC_APPLIED);
    EXPECT_EQ(ch.NoiseRemoval().GetProfileMode(), 0u);
    EXPECT_EQ(ch.UpdateAudioDPC_BNR(false), TAV_S_DPC_UNCHANGED);  // already there
    EXPECT_EQ(ch.UpdateAudioDPC_BNR(true), TAV_S_DPC_APPLIED);
    EXPECT_EQ(ch.NoiseRemoval().GetProfileMode(), 2u);
}

}  // namespace
