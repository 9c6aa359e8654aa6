// The twins' prepacked weights follow the table in use: the trained table at
// preparation, a table swapped in by the tests, and the default again. The
// reference is the plain twin, which transposes the weights in every call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

constexpr int32_t kF = 16, kIn = 4, kC = 8;
enum : int16_t { kHid, kTime, kGroup, kOut, kScratch, kRegions };

const nn_region kRegs[] = {{"hidden", 3, kF * kC},
                           {"time", 1, kF * kC},
                           {"grouped", 1, kF * kC},
                           {"out", 1, kF * kC},
                           {"scratch", 1, kF * 3 * kC}};
// Every layer takes its twin's broadcast form: 8 outputs over 16 bins, the
// grouped one in two narrow groups of four.
nn_layer Grouped() {
    nn_layer l{nn_kernel::kGtconv3Relu, kHid, kGroup, kF, kC, kC, 3, 1, 0, 0};
    l.param = 2;
    return l;
}
const nn_layer kLayers[] = {
    {nn_kernel::kFconv3Relu, kNnInput, kHid, kF, kIn, kC, 3, 1, 0, 2},
    {nn_kernel::kTconv3Relu, kHid, kTime, kF, kC, kC, 3, 1, 0, 0},
    Grouped(),
    {nn_kernel::kFconv3Tanh, kTime, kOut, kF, kC, kC, 1, 1, 0, 0},
};
constexpr int32_t kLayerCount = 4;

// Construction: ascending small values, so it differs from every seeded table.
void Construct(const nn_net&, const nn_plan& plan, float* table) {
    for (const nn_block& b : plan.blocks)
        for (int32_t k = 0; k < b.floats; ++k) table[b.offset + k] = 0.01f * static_cast<float>(k % 17) - 0.05f;
}

nn_net Net() {
    nn_net net{};
    net.name = "packed";
    net.regions = kRegs;
    net.region_count = kRegions;
    net.layers = kLayers;
    net.layer_count = kLayerCount;
    net.split = kLayerCount;
    net.input_frames = 1;
    net.input_frame_floats = kF * kIn;
    net.scratch_region = kScratch;
    net.order = nn_block_order::kBiasFirst;
    net.tail[0] = nn_tail_copy_last;
    net.tail[1] = nn_tail_copy_last_avx2;
    net.construct = Construct;
    net.descriptor = NN_DESCRIPTOR("qix_packed.nnw", "PACKED", 1);
    return net;
}
const nn_net kNet = Net();

std::vector<float> Seeded(const nn_plan& plan, uint32_t seed) {
    std::vector<float> t(plan.table_bytes / 4 + 8, 0.0f);
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (const nn_block& b : plan.blocks)
        for (int32_t k = 0; k < b.floats; ++k) t[static_cast<size_t>(b.offset + k)] = d(g);
    return t;
}

std::vector<float> Input() {
    std::vector<float> in(kF * kIn);
    std::mt19937 g(7);
    std::normal_distribution<float> d(0.0f, 1.0f);
    for (float& v : in) v = d(g);
    return in;
}

// The regions the layers write (scratch aside), after one call from a
// zeroed state: the forward pass's twin form.
using Regions = std::vector<std::vector<float>>;
struct State {
    explicit State(const nn_plan& plan) : plan(plan), bytes(static_cast<size_t>(plan.state_floats) * 4) {
        p = static_cast<float*>(std::aligned_alloc(32, bytes));
        std::memset(p, 0, bytes);
    }
    ~State() { std::free(p); }
    float* at(int16_t r) const { return p + plan.region_offsets[static_cast<size_t>(r)]; }
    Regions written() const {
        Regions out;
        for (int16_t r : {kHid, kTime, kGroup, kOut})
            out.emplace_back(at(r), at(r) + nn_region_floats(kRegs[r]));
        return out;
    }
    const nn_plan& plan;
    size_t bytes;
    float* p;
};

Regions Forward(nn_network& network, const std::vector<float>& in) {
    State s(network.plan);
    std::vector<float> out(kF * kC);
    nn_forward(network, kNnFormAvx2, out.data(), in.data(), s.p, 0, 0);
    return s.written();
}

// The same layers through the plain twins on `table`.
Regions Reference(const nn_plan& plan, const float* t, const std::vector<float>& in) {
    const nn_layer_blocks* lb = plan.layer_blocks.data();
    State s(plan);
    float* sc = s.at(kScratch);
    nn_fconv3_relu_avx2(s.at(kHid), in.data(), t + lb[0].w, 3, kF, kIn, kC, t + lb[0].b, 1, 0, 2, 0);
    nn_tconv3_relu_avx2(s.at(kTime), s.at(kHid), t + lb[1].w, 3, kF, kC, 1, kC, t + lb[1].b, 1, 0, 0, 0, sc);
    nn_gtconv3_relu_avx2(s.at(kGroup), s.at(kHid), t + lb[2].w, 3, kF, kC, 1, kC, 2, t + lb[2].b, 1, 0, 0, 0, sc);
    nn_fconv3_tanh_avx2(s.at(kOut), s.at(kTime), t + lb[3].w, 1, kF, kC, kC, t + lb[3].b, 1, 0, 0, 0);
    return s.written();
}

TEST(PackedWeights, FollowTheTableInUse) {
    if (se_use_avx2() == 0) GTEST_SKIP() << "no AVX2+FMA";
    static nn_network network{&kNet, nullptr};
    ASSERT_TRUE(nn_network_prepare(network));
    for (int32_t i = 0; i < kLayerCount; ++i) ASSERT_GE(network.plan.packed_offsets[static_cast<size_t>(i)], 0) << i;
    const std::vector<float> in = Input();
    const std::vector<float> a = Seeded(network.plan, 1), b = Seeded(network.plan, 2);
    const Regions ref_c = Reference(network.plan, nn_network_construction(network), in);
    const Regions ref_a = Reference(network.plan, a.data(), in), ref_b = Reference(network.plan, b.data(), in);
    ASSERT_NE(ref_a, ref_b);
    ASSERT_NE(ref_a, ref_c);

    EXPECT_EQ(Forward(network, in), ref_c) << "construction";
    nn_network_use_weights_for_test(network, a.data());
    EXPECT_EQ(Forward(network, in), ref_a) << "first swap";
    nn_network_use_weights_for_test(network, b.data());
    EXPECT_EQ(Forward(network, in), ref_b) << "second swap reads a stale packed copy";
    nn_network_use_weights_for_test(network, nullptr);
    EXPECT_EQ(Forward(network, in), ref_c) << "back to the default";
}

TEST(PackedWeights, TrainedTableIsPackedAtPreparation) {
    if (se_use_avx2() == 0) GTEST_SKIP() << "no AVX2+FMA";
    nn_plan plan;
    nn_plan_build(kNet, &plan);
    static const std::vector<float> trained = Seeded(plan, 3);
    static nn_network network{&kNet, trained.data()};
    ASSERT_TRUE(nn_network_prepare(network));
    const std::vector<float> in = Input();
    EXPECT_EQ(Forward(network, in), Reference(network.plan, trained.data(), in));
}

// One layer on its own through its row, both twin calls on copies of one
// seeded state: the prepacked block against the plain twin's per-call
// transpose (packed null). Regions: input, second input, output, scratch,
// sized by the row's geometry.
struct OneLayer {
    explicit OneLayer(const nn_layer& l) : layer(l) {
        const nn_geometry g = nn_kernel_row_of(l.kernel).geometry(l);
        regs[0] = {"in", g.in_len, g.in_frame};
        regs[1] = {"in2", g.in2_len > 0 ? g.in2_len : 1, g.in2_len > 0 ? g.in2_frame : 8};
        regs[2] = {"out", g.out_len, g.out_frame};
        regs[3] = {"scratch", 1, g.scratch > 8 ? g.scratch : 8};
        layer.in = 0;
        layer.in2 = g.in2_len > 0 ? 1 : kNnNone;
        layer.out = 2;
        net = Net();
        net.name = "one layer";
        net.regions = regs;
        net.region_count = 4;
        net.layers = &layer;
        net.layer_count = 1;
        net.split = 1;
        net.scratch_region = 3;
    }
    nn_layer layer;
    nn_region regs[4];
    nn_net net;
};

// A network of the test's own: what its preparation allocates (kept for the
// program's life by the networks of the models) goes with it.
struct OwnedNetwork {
    nn_network n;
    ~OwnedNetwork() {
        std::free(n.constructed);
        std::free(n.packed);
    }
};

// The three regions a layer reads or writes after `calls` calls.
std::vector<float> RunRow(const nn_network& network, const std::vector<float>& state0, bool packed, int calls) {
    const nn_plan& plan = network.plan;
    float* s = static_cast<float*>(std::aligned_alloc(32, state0.size() * 4));
    std::memcpy(s, state0.data(), state0.size() * 4);
    const nn_layer& l = network.net->layers[0];
    const nn_layer_blocks& lb = plan.layer_blocks[0];
    const float* w = network.weights;
    auto at = [&](int32_t r) { return s + plan.region_offsets[static_cast<size_t>(r)]; };
    const nn_args a{at(2), at(0), l.in2 == kNnNone ? nullptr : at(1), lb.w >= 0 ? w + lb.w : nullptr,
                    lb.w2 >= 0 ? w + lb.w2 : nullptr, lb.b >= 0 ? w + lb.b : nullptr, at(3), &l,
                    packed ? nn_layer_packed(network, 0) : nullptr};
    for (int c = 0; c < calls; ++c) nn_kernel_row_of(l.kernel).run[kNnFormAvx2](a);
    std::vector<float> out(s, at(3));
    std::free(s);
    return out;
}

nn_layer Conv1dDw(nn_kernel k, int32_t C, int32_t K, int32_t S, int32_t D, int32_t T, int32_t steps) {
    nn_layer l{k, 0, 2, 1, C, C, T, steps, 0, 0};
    l.K = K;
    l.st = S;
    l.dil = D;
    return l;
}
nn_layer TconvDw(nn_kernel k, int32_t F, int32_t C, int32_t D, int32_t T, int32_t steps) {
    nn_layer l{k, 0, 2, F, C, C, T, steps, 0, 0};
    l.dil = D;
    return l;
}
nn_layer Decoder(nn_kernel k, int32_t F, int32_t C1, int32_t C2, int32_t Cout, int32_t T, int32_t steps) {
    nn_layer l{k, 0, 2, F, C1, Cout, T, steps, 0, 0};
    l.in2 = 1;
    l.param = C2;
    return l;
}

// Rings that wrap within the calls, channel counts that are not a multiple
// of 8, taps past eight, single-bin and many-bin depthwise frames.
TEST(PackedWeights, DecoderAndDepthwiseTwinsGiveThePlainTwinsBits) {
    if (se_use_avx2() == 0) GTEST_SKIP() << "no AVX2+FMA";
    const nn_layer cases[] = {
        Decoder(nn_kernel::kUnetUpF, 41, 24, 12, 12, 7, 4),  // the 1300-size last decoder's shape
        Decoder(nn_kernel::kUnetUpF, 11, 20, 12, 10, 7, 4),
        Decoder(nn_kernel::kUnetUpTf, 21, 12, 12, 12, 4, 4),
        TconvDw(nn_kernel::kTconv3Dw, 1, 88, 3, 26, 20),  // the waveform denoiser's shape
        TconvDw(nn_kernel::kTconv5Dw, 5, 12, 2, 11, 2),
        TconvDw(nn_kernel::kTconv7Dw, 1, 8, 5, 34, 4),
        Conv1dDw(nn_kernel::kConv1dDw, 32, 9, 1, 1, 13, 5),  // the voice detector's shortcut
        Conv1dDw(nn_kernel::kConv1dDwStrided, 12, 4, 2, 1, 11, 4),
        Conv1dDw(nn_kernel::kConv1dDwDilated, 20, 3, 1, 2, 10, 3),
        Conv1dDw(nn_kernel::kConv1dDwStridedDilated, 16, 10, 2, 2, 30, 2),
    };
    for (const nn_layer& c : cases) {
        SCOPED_TRACE(nn_kernel_row_of(c.kernel).name);
        SCOPED_TRACE(c.F);
        auto one = std::make_unique<OneLayer>(c);
        auto owned = std::make_unique<OwnedNetwork>();
        nn_network* network = &owned->n;
        network->net = &one->net;
        ASSERT_TRUE(nn_network_prepare(*network));
        ASSERT_GE(network->plan.packed_offsets[0], 0) << "no prepacked block for this shape";
        const std::vector<float> table = Seeded(network->plan, 5);
        nn_network_use_weights_for_test(*network, table.data());
        std::vector<float> state(static_cast<size_t>(network->plan.state_floats), 0.0f);
        std::mt19937 g(11);
        std::normal_distribution<float> d(0.0f, 1.0f);
        for (int32_t r = 0; r < 2; ++r) {
            float* p = state.data() + network->plan.region_offsets[static_cast<size_t>(r)];
            for (int32_t i = 0; i < one->regs[r].frames * one->regs[r].frame_floats; ++i) p[i] = d(g);
        }
        const std::vector<float> plain = RunRow(*network, state, false, 3);
        const std::vector<float> packed = RunRow(*network, state, true, 3);
        EXPECT_NE(plain, std::vector<float>(state.begin(), state.begin() + static_cast<int64_t>(plain.size())))
            << "nothing written";
        EXPECT_EQ(std::memcmp(plain.data(), packed.data(), plain.size() * 4), 0);
    }
}

}  // namespace
