// The twins' prepacked weights follow the table in use: the trained table at
// preparation, a table swapped in by the tests, and the default again. The
// reference is the plain twin, which transposes the weights in every call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

constexpr int32_t kF = 16, kIn = 4, kHidden = 8, kOutC = 8;
enum : int16_t { kHid, kOut, kRegions };

const nn_region kRegs[] = {{"hidden", 1, kF * kHidden}, {"out", 1, kF * kOutC}};
// Both layers take the broadcast form (8 outputs over 16 bins).
const nn_layer kLayers[] = {
    {nn_kernel::kFconv3Relu, kNnInput, kHid, kF, kIn, kHidden, 1, 1, 0, 0},
    {nn_kernel::kFconv3Tanh, kHid, kOut, kF, kHidden, kOutC, 1, 1, 0, 0},
};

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
    net.layer_count = 2;
    net.split = 2;
    net.input_frames = 1;
    net.input_frame_floats = kF * kIn;
    net.scratch_region = kNnNone;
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

// The twin's forward pass from a zeroed state.
std::vector<float> Forward(nn_network& network, const std::vector<float>& in) {
    const size_t bytes = static_cast<size_t>(network.plan.state_floats) * 4;
    float* state = static_cast<float*>(std::aligned_alloc(32, bytes));
    std::memset(state, 0, bytes);
    std::vector<float> out(kF * kOutC);
    nn_forward(network, kNnFormAvx2, out.data(), in.data(), state, 0, 0);
    std::free(state);
    return out;
}

// The same two layers through the plain twins on `table`.
std::vector<float> Reference(const nn_plan& plan, const float* table, const std::vector<float>& in) {
    const nn_layer_blocks* lb = plan.layer_blocks.data();
    std::vector<float> hid(kF * kHidden), out(kF * kOutC);
    nn_fconv3_relu_avx2(hid.data(), in.data(), table + lb[0].w, 1, kF, kIn, kHidden, table + lb[0].b, 1, 0, 0, 0);
    nn_fconv3_tanh_avx2(out.data(), hid.data(), table + lb[1].w, 1, kF, kHidden, kOutC, table + lb[1].b, 1, 0, 0, 0);
    return out;
}

TEST(PackedWeights, FollowTheTableInUse) {
    if (se_use_avx2() == 0) GTEST_SKIP() << "no AVX2+FMA";
    static nn_network network{&kNet, nullptr};
    ASSERT_TRUE(nn_network_prepare(network));
    ASSERT_GE(network.plan.packed_offsets[0], 0);
    ASSERT_GE(network.plan.packed_offsets[1], 0);
    const std::vector<float> in = Input();
    const std::vector<float> a = Seeded(network.plan, 1), b = Seeded(network.plan, 2);
    const std::vector<float> ref_c = Reference(network.plan, nn_network_construction(network), in);
    const std::vector<float> ref_a = Reference(network.plan, a.data(), in), ref_b = Reference(network.plan, b.data(), in);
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

}  // namespace
