// The 200-size waveform denoiser: its layer table's identities, construction
// and refusals, both forms on one state, the 10 ms split, the weight
// construction end to end, bypass and passthrough, one-hot wiring and the
// audio-thread rules.
#include <gtest/gtest.h>

#include <climits>

#include "speechsdk/models/se200tmr/se200tmr.h"
#include "NetTableCheck.h"
#include "TmrModelChecks.h"

namespace {

using namespace tmr_test;

constexpr int32_t kWeightValues = 307468;

const TmrApi kApi = {se200tmr_network,
                       se200tmr_state_size,
                       se200tmr_create,
                       {se200tmr_forward, se200tmr_forward_avx2},
                       {se200tmr_process, se200tmr_process_avx2},
                       kSe200TmrInputFloats};

TEST(Se200Tmr, LayerTablePassesTheIdentityCheck) {
    const nn_net& net = *se200tmr_network().net;
    EXPECT_EQ(net.layer_count, 78) << "78 kernel rows; the tanh is the output tail";
    EXPECT_EQ(net.split, 23);
    // Every short-lived output takes one of three shared blocks.
    EXPECT_EQ(se200tmr_state_size(), 627264);
    const std::vector<std::string> faults = model_test::CheckNetTable(
        net, {se200tmr_state_size(), kWeightValues}, nn_network_construction(se200tmr_network()));
    for (const std::string& f : faults) ADD_FAILURE() << f;
    const nn_plan& plan = Plan(kApi);
    EXPECT_EQ(plan.blocks.size(), 97u);
    EXPECT_EQ(plan.blocks.front().floats, 324 * 160) << "the filterbank first";
    EXPECT_LT(plan.layer_blocks[2].b, plan.layer_blocks[2].w) << "bias before weights";
}

TEST(Se200Tmr, ConstructionDerivesDelayHistoryDescriptorOrRefuses) {
    CheckConstructionTable(kApi, {
        {0, 0, 80},      {kNnModelLongDelay, 0, 160}, {0, 100, 100}, {0, 80, 80},   {0, 50, 80},
        {0, -3, 80},     {0, 81, 81},                 {0, 240, 240}, {kNnModelLongDelay, 100, 100},
        {0, 241, -1},    {kNnModelLongDelay, 1000, -1}, {0, INT32_MAX, -1},
    }, 0, "qix_se200tmr.nnw : SE-STv2d4-TMR200 : ver=18");
    se200tmr_destroy(nullptr);
}

TEST(Se200Tmr, FormsAgreeOnCopiesOfOneStateAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    CheckFormsAgree(kApi, kSanitized ? 4 : kFrames);
}

TEST(Se200Tmr, SplitCallEqualsTheWholeCallBitForBit) { CheckSplit(kApi, kSanitized ? 2 : 12); }

TEST(Se200Tmr, ConstructionGivesTanhOfTheDelayedInput) {
    const std::pair<uint32_t, int32_t> cases[] = {{0, 0}, {kNnModelLongDelay, 0}, {0, 240}};
    for (size_t i = 0; i < (kSanitized ? 1u : 3u); ++i)
        CheckConstructionEndToEnd(kApi, cases[i].first | kNnModelEnergies, cases[i].second);
}

TEST(Se200Tmr, BypassDelaysExactlyAndPassthroughIsProcess) {
    CheckBypassAndPassthrough(kApi, 0);
    CheckBypassAndPassthrough(kApi, 200);
}

TEST(Se200Tmr, RebindClearsTheWholeHistory) { CheckRebindClearsTheWholeHistory(kApi, kSe200TmrHistory, kSe200TmrMaxDelay); }

TEST(Se200Tmr, FrameStepsAllocateNothingOnTheAudioThread) { CheckFrameStepsRealTime(kApi); }

// Each residual block (and the output layer) on its oldest tap delays the
// output by its lag: every decoder row's offsets, rings and dilation.
TEST(Se200Tmr, OneHotWiringDelaysTheOutputByEachDecoderRowsLag) {
    CheckDecoderWiring(kApi, {{47, 2, 80}, {50, 2, 240}, {53, 2, 80},  // x2: 40 samples a step, 3 taps, dilations 1, 3, 1
                             {58, 2, 16}, {61, 2, 48}, {64, 2, 16},  // x5: 8 samples a step
                             {69, 2, 2},   {72, 2, 10}, {75, 2, 2},   // x8: one sample a step
                             {78, 1, 6}});
}

// One-hot paths through the U-Net mask every output sample they reach and
// no other: the coarse route through every row (newest taps, also in the
// 10 ms mode, where the first part's last frame waits for the second; and
// oldest taps, each time row then adding its 2 x dilation), and each
// decoder's skip input.
TEST(Se200Tmr, OneHotWiringMasksWhatEachUNetPathReaches) {
    std::vector<UNetCase> cases = {{0, 2, true}, {37, 0, false}};
    if (!kSanitized)
        cases.insert(cases.end(), {{0, 2, false}, {25, 0, false}, {29, 0, false}, {33, 0, false}, {0, 0, false}});
    for (const UNetCase& c : cases) CheckUNetWiring(kApi, 81, 3, 160, c);
}

}  // namespace
