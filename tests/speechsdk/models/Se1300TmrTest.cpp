// The 1300-size waveform denoiser: its layer table's identities, construction
// and refusals, both forms on one state, the 10 ms split with the frame the
// first part leaves for the second, the weight construction end to end,
// bypass and passthrough, one-hot wiring and the audio-thread rules.
#include <gtest/gtest.h>

#include <climits>

#include "speechsdk/models/se1300tmr/se1300tmr.h"
#include "NetTableCheck.h"
#include "TmrModelChecks.h"

namespace {

using namespace tmr_test;

constexpr int32_t kWeightValues = 1519642;
// The big network costs about six times the small one: fewer frames.
constexpr int32_t kBigFrames = kSanitized ? 2 : 60;

#define SKIP_WHEN_SANITIZED() \
    if (kSanitized) GTEST_SKIP() << "table semantics; the plain build checks them"


const TmrApi kApi = {se1300tmr_network,
                       se1300tmr_state_size,
                       se1300tmr_create,
                       {se1300tmr_forward, se1300tmr_forward_avx2},
                       {se1300tmr_process, se1300tmr_process_avx2},
                       kSe1300TmrInputFloats};

TEST(Se1300Tmr, LayerTablePassesTheIdentityCheck) {
    const nn_net& net = *se1300tmr_network().net;
    EXPECT_EQ(net.layer_count, 78) << "78 kernel rows; the tanh is the output tail";
    EXPECT_EQ(net.split, 22);
    // Every short-lived output takes one of three shared blocks.
    EXPECT_EQ(se1300tmr_state_size(), 2006464);
    const std::vector<std::string> faults = model_test::CheckNetTable(
        net, {se1300tmr_state_size(), kWeightValues}, nn_network_construction(se1300tmr_network()));
    for (const std::string& f : faults) ADD_FAILURE() << f;
    const nn_plan& plan = Plan(kApi);
    EXPECT_EQ(plan.blocks.size(), 97u);
    EXPECT_EQ(plan.blocks.front().floats, 644 * 320) << "the filterbank first";
}

TEST(Se1300Tmr, ConstructionDerivesDelayHistoryDescriptorOrRefuses) {
    CheckConstructionTable(kApi, {
        {0, 0, 160},   {kNnModelLongDelay, 0, 160}, {0, 200, 200},  {0, 160, 160},
        {0, 100, 160}, {0, -1, 160},                {0, 161, 161},  {0, 240, 240},
        {0, 241, -1},  {kNnModelLongDelay, 500, -1}, {0, INT32_MAX, -1},
    }, 80, "qix_se1300tmr.nnw : SE-ST-TMR1300 : ver=14");
    se1300tmr_destroy(nullptr);
}

TEST(Se1300Tmr, FormsAgreeOnCopiesOfOneStateAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    CheckFormsAgree(kApi, kBigFrames);
}

TEST(Se1300Tmr, SplitCallEqualsTheWholeCallBitForBit) { CheckSplit(kApi, kSanitized ? 1 : 8); }

TEST(Se1300Tmr, ConstructionGivesTanhOfTheDelayedInput) {
    SKIP_WHEN_SANITIZED();
    const std::pair<uint32_t, int32_t> cases[] = {{0, 0}, {0, 240}};
    for (size_t i = 0; i < 2u; ++i)
        CheckConstructionEndToEnd(kApi, cases[i].first | kNnModelEnergies, cases[i].second);
}

TEST(Se1300Tmr, BypassDelaysExactlyAndPassthroughIsProcess) {
    SKIP_WHEN_SANITIZED();
    CheckBypassAndPassthrough(kApi, 0);
    CheckBypassAndPassthrough(kApi, 200);
}

TEST(Se1300Tmr, RebindClearsTheWholeHistory) { CheckRebindClearsTheWholeHistory(kApi, kSe1300TmrHistory, kSe1300TmrMaxDelay); }

TEST(Se1300Tmr, FrameStepsAllocateNothingOnTheAudioThread) { CheckFrameStepsRealTime(kApi); }

// Each residual block (and the output layer) on its oldest tap delays the
// output by its lag: every decoder row's offsets, rings and dilation.
TEST(Se1300Tmr, OneHotWiringDelaysTheOutputByEachDecoderRowsLag) {
    SKIP_WHEN_SANITIZED();
    CheckDecoderWiring(kApi, {{47, 2, 32}, {50, 2, 96}, {53, 2, 32},  // x5: 16 samples a step, 3 taps, dilations 1, 3, 1
                             {58, 2, 16}, {61, 2, 48}, {64, 2, 16},  // x4: 4 samples a step, 5 taps
                             {69, 2, 6},   {72, 2, 30}, {75, 2, 6},   // x4: one sample a step, 7 taps
                             {78, 1, 22}});
}

// One-hot paths through the U-Net mask every output sample they reach and
// no other: the coarse route through every row (newest taps, also in the
// 10 ms mode, where the first part's last frame waits for the second; and
// oldest taps, each time row then adding its 2 x dilation), and each
// decoder's skip input.
TEST(Se1300Tmr, OneHotWiringMasksWhatEachUNetPathReaches) {
    SKIP_WHEN_SANITIZED();
    const std::vector<UNetCase> cases = {{0, 2, true},   {37, 0, false}, {0, 2, false}, {25, 0, false},
                                         {29, 0, false}, {33, 0, false}, {0, 0, false}};
    for (const UNetCase& c : cases) CheckUNetWiring(kApi, 161, 5, 320, c);
}

}  // namespace
