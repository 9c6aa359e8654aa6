// The transmit bandwidth extension's spectral network: the layer table's
// identities, ring counters after one call, the construction's factors,
// both forms on copies of one state, the two-part call and a one-hot wiring
// check through the shallow and the deep decoder paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "speechsdk/models/txbwe/txbwe_net2.h"
#include "speechsdk/runtime/se_avx2.h"
#include "NetTableCheck.h"
#include "ConstructionWeights.h"
#include "NetTestKit.h"

namespace {

using model_test::Aligned;
using model_test::Buffer;
using model_test::Forward;

constexpr int32_t kWeightValues = 123818;
const model_test::NetKit kKit{txbwe_net2_network(), kTxbweNet2InputFloats, kTxbweNet2OutputFloats};

bool TwinRuns() { return se_use_avx2() != 0; }
size_t StateFloats() { return static_cast<size_t>(txbwe_net2_state_size()) / 4; }

model_test::ForwardShape Shape() {
    return {&txbwe_net2_network(), txbwe_net2_forward, txbwe_net2_forward_avx2, kTxbweNet2InputFloats,
            kTxbweNet2OutputFloats, txbwe_net2_state_size()};
}

int32_t RegionIndex(const char* name) {
    const nn_net& net = *txbwe_net2_network().net;
    for (int32_t r = 0; r < net.region_count; ++r)
        if (std::strcmp(net.regions[r].name, name) == 0) return r;
    ADD_FAILURE() << "no region " << name;
    return 0;
}

TEST(TxBweNet2, LayerTablePassesTheIdentityCheck) {
    const nn_net& net = *txbwe_net2_network().net;
    EXPECT_EQ(net.layer_count, 35);
    EXPECT_EQ(net.split, 12);
    // The short-lived outputs share one time block of 4 x 81 x 12 and one
    // pool block of 4 x 41 x 12: 51,736 floats.
    EXPECT_EQ(txbwe_net2_state_size(), 206944);
    EXPECT_EQ(txbwe_net2_state_size(), 4 * kKit.Plan().state_floats);
    const std::vector<std::string> faults = model_test::CheckNetTable(
        net, {txbwe_net2_state_size(), kWeightValues}, nn_network_construction(txbwe_net2_network()));
    for (const std::string& f : faults) ADD_FAILURE() << f;
    const nn_plan& plan = kKit.Plan();
    // 31 weighted layers, three of them decoders with two weight blocks.
    EXPECT_EQ(plan.blocks.size(), 31u * 2 + 3);
    // Weights before bias; skip before coarse weights in the decoders.
    EXPECT_LT(plan.layer_blocks[0].w, plan.layer_blocks[0].b);
    for (int32_t up : {22, 26, 30}) {
        EXPECT_LT(plan.layer_blocks[up].w, plan.layer_blocks[up].w2);
        EXPECT_LT(plan.layer_blocks[up].w2, plan.layer_blocks[up].b);
    }
    EXPECT_EQ(plan.blocks.back().floats, 2) << "the output layer's bias closes the table";
    // The tensors with the padding between them: 495,560 bytes.
    EXPECT_EQ((plan.blocks.back().offset + plan.blocks.back().floats) * 4, 495560);
    EXPECT_STREQ(nn_weights_descriptor(plan, nn_network_construction(txbwe_net2_network())),
                 "txbwe_mnet_model_fused_v2.json : TXBWE_MNET_FM130 : ver=20250916");
}

// The construction's factors are its biases alone: (1, 0) everywhere, for a
// zero input on a zero state and for any other input. The rings' counters
// after the first call follow the frames each layer writes per call.
TEST(TxBweNet2, ConstructionGivesUnitFactorsAndCountersFollowTheRates) {
    const model_test::ConstructionWeights construction;
    ASSERT_TRUE(txbwe_net2_prepare());
    for (Forward fwd : {txbwe_net2_forward, txbwe_net2_forward_avx2}) {
        if (fwd == txbwe_net2_forward_avx2 && !TwinRuns()) continue;
        Buffer s = Aligned(StateFloats());
        std::vector<float> y(kTxbweNet2OutputFloats, -3.0f);
        const std::vector<float> zero(kTxbweNet2InputFloats, 0.0f);
        fwd(y.data(), zero.data(), s.get(), 0, 0);
        for (int32_t i = 0; i < kTxbweNet2OutputFloats; ++i) ASSERT_EQ(y[i], i % 2 == 0 ? 1.0f : 0.0f) << i;
        struct Ring {
            const char* name;
            int32_t counter;
        };
        const std::vector<int32_t> c = kKit.Counters(s.get());
        for (const Ring& r : {Ring{"r1", 4}, Ring{"r4", 4}, Ring{"r6", 4}, Ring{"k7", 4}, Ring{"r32", 4},
                              Ring{"r9", 2}, Ring{"r11", 2}, Ring{"k12", 2}, Ring{"r28", 2}, Ring{"r30", 2},
                              Ring{"r14", 1}, Ring{"r16", 1}, Ring{"k17", 1}, Ring{"r19", 1}, Ring{"r21", 1},
                              Ring{"r22", 1}, Ring{"r24", 1}, Ring{"r26", 1}})
            EXPECT_EQ(c[static_cast<size_t>(RegionIndex(r.name))], r.counter) << r.name;
        const std::vector<float> x = model_test::PeakSpectra(3 * kTxbweNet2InputFloats, 4, 10, 60);
        std::vector<float> more;
        kKit.RunPasses(fwd, s.get(), x, 0, 3, &more);
        for (size_t i = 0; i < more.size(); ++i) ASSERT_EQ(more[i], i % 2 == 0 ? 1.0f : 0.0f) << i;
    }
}

TEST(TxBweNet2, FormsAgreeOnCopiesOfOneStateAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    const Buffer table = kKit.SeededTable(11);
    model_test::UseWeights use(txbwe_net2_network(), table.get());
    const int32_t calls = model_test::kTwinFrames;
    const std::vector<float> x =
        model_test::PeakSpectra(static_cast<size_t>(calls) * kTxbweNet2InputFloats, 3, 5, 70);
    model_test::ExpectFormsAgree(Shape(), x, calls);
}

TEST(TxBweNet2, FirstPartThenSecondPartEqualsTheWholeCall) {
    const Buffer table = kKit.SeededTable(12);
    model_test::UseWeights use(txbwe_net2_network(), table.get());
    const int32_t calls = model_test::kSanitized ? 4 : 12;
    const std::vector<float> x =
        model_test::PeakSpectra(static_cast<size_t>(calls) * kTxbweNet2InputFloats, 9, 30, 40);
    model_test::ExpectSplitEqualsWhole(Shape(), x, calls, TwinRuns());
}

// One-hot weights make every layer on a path pass channel 0 of one bin:
// frequency convolutions by their centre tap, time convolutions and decoder
// inputs by the tap under test (each tap before the newest adds its frames
// of lag), the tanh layer by its centre tap and the output layer from
// channel 0 into the imaginary part. An impulse of 0.5 in the real part of
// spectrum bin 38 (pooled: bin 19 at 41 bins, bin 10 at 21) then comes out
// as tanh(0.5) at its lag: through the 41-bin skip ring at factor bin 19,
// through the 21-bin skip ring and the coarse input of the last decoder at
// factor bins 20 and 21 (the decoder feeds coarse bin j to bins 2j and
// 2j + 1) and at both frames of its pooled pair.
TEST(TxBweNet2, OneHotWiringReturnsTheImpulseAtItsLagBinAndPath) {
    struct Case {
        bool deep;    // through k12 and the coarse input of layer 31
        int32_t tap;  // tap of every time convolution and decoder input on the path
        int32_t lag;  // spectrum frames
        std::vector<int32_t> bins;
    };
    const nn_net& net = *txbwe_net2_network().net;
    const nn_plan& plan = kKit.Plan();
    const Case cases[] = {
        {false, 2, 0, {19}},
        {false, 1, 5, {19}},   // five time taps at 4 frames per call: 2, 5, 7, 31, 33
        {false, 0, 10, {19}},
        {true, 2, 0, {20, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "deep " << c.deep << " tap " << c.tap);
        Buffer table = kKit.Table([](const nn_block&, int32_t) { return 0.0f; });
        auto w = [&](int32_t layer) { return &table[static_cast<size_t>(plan.layer_blocks[layer - 1].w)]; };
        auto w2 = [&](int32_t layer) { return &table[static_cast<size_t>(plan.layer_blocks[layer - 1].w2)]; };
        auto cin = [&](int32_t layer) { return net.layers[layer - 1].Cin; };
        std::vector<int32_t> fconv = {1, 4, 6, 32, 34};
        std::vector<int32_t> tconv = {2, 5, 7, 33};
        if (c.deep) {
            fconv.insert(fconv.end(), {9, 11, 28, 30});
            tconv.insert(tconv.end(), {10, 12, 29});
            w(27)[c.tap * cin(27)] = 1.0f;                   // skip k12
            w2(31)[c.tap * net.layers[30].param] = 1.0f;   // coarse r30
        } else {
            w(31)[c.tap * cin(31)] = 1.0f;                   // skip k7
        }
        for (int32_t layer : fconv) w(layer)[1 * cin(layer)] = 1.0f;
        for (int32_t layer : tconv) w(layer)[c.tap * cin(layer)] = 1.0f;
        w(35)[1 * 6 + 0] = 1.0f;  // channel 0 -> imaginary part
        model_test::UseWeights use(txbwe_net2_network(), table.get());
        for (Forward fwd : {txbwe_net2_forward, txbwe_net2_forward_avx2}) {
            if (fwd == txbwe_net2_forward_avx2 && !TwinRuns()) continue;
            Buffer s = Aligned(StateFloats());
            constexpr int32_t n0 = 9, b0 = 38, calls = 6;
            std::vector<float> x(static_cast<size_t>(calls) * kTxbweNet2InputFloats);
            x[static_cast<size_t>(n0 * 162 + 2 * b0)] = 0.5f;
            std::vector<float> y;
            kKit.RunPasses(fwd, s.get(), x, 0, calls, &y);
            std::vector<int32_t> frames = {n0 + c.lag};
            if (c.deep) frames = {(n0 + c.lag) / 2 * 2, (n0 + c.lag) / 2 * 2 + 1};
            for (int32_t n = 0; n < 4 * calls; ++n)
                for (int32_t b = 0; b < kTxbweNet2OutBins; ++b)
                    for (int32_t ch = 0; ch < 2; ++ch) {
                        const float v = y[static_cast<size_t>(n * 82 + 2 * b + ch)];
                        bool hit = ch == 1;
                        hit = hit && std::find(frames.begin(), frames.end(), n) != frames.end();
                        hit = hit && std::find(c.bins.begin(), c.bins.end(), b) != c.bins.end();
                        if (hit)
                            EXPECT_NEAR(v, std::tanh(0.5f), 1e-6f) << "frame " << n << " bin " << b;
                        else
                            ASSERT_EQ(v, 0.0f) << "frame " << n << " bin " << b << " ch " << ch;
                    }
        }
    }
}

}  // namespace
