// The frame classifier: its layer table against the state layout and both
// stored orders, the ring counters, a streaming run against one offline
// double-precision run of its convolutions, the one-hot wiring, both forms
// on copies of one state, and the constructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/runtime/se_avx2.h"
#include "NetTableCheck.h"
#include "BweTestKit.h"
#include "ConstructionWeights.h"
#include "NetTestKit.h"

namespace {

using model_test::Aligned;
using model_test::Buffer;

typedef void (*Step)(float*, const float*, void*);

constexpr int32_t kTxValues = 95958;
constexpr int32_t kRenderValues = kTxValues + 5 * 64;  // six stored shortcuts instead of one

// Adapter so the kit's helpers (tables, counters) serve the classifier.
model_test::NetKit Kit(nn_network& n) { return {n, kBweclsInputFloats, kBweclsOutputs}; }

bool Avx2() {
    se_set_avx2(1);
    return se_use_avx2() != 0;
}

// Writes the 80 samples of step t into the input ring as the owners do and
// advances its counter (kept reduced mod 86).
void Feed(float* ring, const float* samples) {
    int32_t c;
    std::memcpy(&c, ring + kBweclsInputRing, 4);
    for (int32_t i = 0; i < kBweclsStep; ++i) ring[(c + i) % kBweclsInputRing] = samples[i];
    c = (c + kBweclsStep) % kBweclsInputRing;
    std::memcpy(ring + kBweclsInputRing, &c, 4);
}

std::vector<float> Signal(int32_t steps, uint32_t seed) {
    std::mt19937 g(seed);
    std::normal_distribution<float> n(0.0f, 0.3f);
    std::vector<float> x(static_cast<size_t>(steps) * kBweclsStep);
    for (size_t i = 0; i < x.size(); ++i) x[i] = n(g) + 0.5f * std::sin(0.01f * static_cast<float>(i));
    return x;
}

// Runs `steps` steps of x from a zero state; appends every output.
std::vector<float> Stream(Step step, const std::vector<float>& x, int32_t steps, float* state, float* ring) {
    std::vector<float> out;
    float y[kBweclsOutputs];
    for (int32_t t = 0; t < steps; ++t) {
        Feed(ring, &x[static_cast<size_t>(t) * kBweclsStep]);
        step(y, ring, state);
        out.insert(out.end(), y, y + kBweclsOutputs);
    }
    return out;
}

class BweClassifier : public model_test::FormKept {};

std::vector<std::string> TableFaults(nn_network& n, int32_t values) {
    std::vector<std::string> faults =
        model_test::CheckNetTable(*n.net, {txbwe_net1_state_size(), values}, nn_network_construction(n));
    // The two scratch regions are shared by 5 x 8, 1 x 8 and 1 x 64 outputs
    // (the state layout is fixed by its size); only those faults may show.
    std::vector<std::string> rest;
    for (const std::string& f : faults) {
        const bool scratch = f.find(" conv") != std::string::npos || f.find(" shortcut") != std::string::npos;
        const bool kind = f.rfind("ring-length:", 0) == 0 || f.rfind("frame-size:", 0) == 0 ||
                          f.rfind("overflow:", 0) == 0;
        if (!(scratch && kind)) rest.push_back(f);
    }
    return rest;
}

TEST_F(BweClassifier, TablesMatchTheStateLayoutAndBothStoredOrders) {
    ASSERT_TRUE(bwecls_prepare());
    EXPECT_EQ(txbwe_net1_state_size(), 44576);
    struct Case {
        nn_network& net;
        int32_t values;
        size_t blob_bytes;  // end of the last tensor
    } cases[] = {{bwecls_tx_network(), kTxValues, 383872}, {bwecls_render_network(), kRenderValues, 385152}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.net.net->name);
        EXPECT_EQ(TableFaults(c.net, c.values), std::vector<std::string>{});
        const nn_plan& plan = c.net.plan;
        const nn_block& last = plan.blocks.back();
        EXPECT_EQ(static_cast<size_t>(last.offset + last.floats) * 4, c.blob_bytes);
        EXPECT_EQ(plan.descriptor_slot % 8, 0);
        EXPECT_EQ(static_cast<size_t>(plan.descriptor_slot), (c.blob_bytes + 7) / 8 * 8);
        EXPECT_EQ(nn_weights_descriptor(plan, nn_network_construction(c.net)), c.net.net->descriptor);
    }
    // Stored orders: transmit L1 weights first, the shared shortcut after L4's
    // bias; render L1 bias first, then L10s, L10's bias.
    const nn_plan& tx = bwecls_tx_network().plan;
    EXPECT_EQ(tx.layer_blocks[kClsL1].w, 0);
    EXPECT_EQ(tx.layer_blocks[kClsL1].b, 16);
    EXPECT_EQ(tx.layer_blocks[kClsL4s].w, tx.layer_blocks[kClsL4].b + 8);
    EXPECT_EQ(tx.layer_blocks[kClsL9s].w, tx.layer_blocks[kClsL4s].w);
    EXPECT_EQ(tx.layer_blocks[kClsL5].w, tx.layer_blocks[kClsL4s].w + 64);
    const nn_plan& rn = bwecls_render_network().plan;
    EXPECT_EQ(rn.layer_blocks[kClsL1].b, 0);
    EXPECT_EQ(rn.layer_blocks[kClsL1].w, 8);
    EXPECT_EQ(rn.layer_blocks[kClsL10s].w, 24);
    EXPECT_EQ(rn.layer_blocks[kClsL10].b, 24 + 2048);
    EXPECT_EQ(rn.blocks.back().layer, kClsL9);
    EXPECT_NE(rn.layer_blocks[kClsL9s].w, rn.layer_blocks[kClsL4s].w);
}

TEST_F(BweClassifier, CountersAfterTheFirstStepsAndTheBlockRingPositions) {
    ASSERT_TRUE(bwecls_prepare());
    model_test::NetKit kit = Kit(bwecls_tx_network());
    Buffer state = Aligned(kBweclsStateBytes / 4);
    Buffer ring = Aligned(kBweclsInputFloats);
    const std::vector<float> x = Signal(6, 1);
    std::vector<int32_t> block1;
    for (int32_t t = 0; t < 6; ++t) {
        Feed(ring.get(), &x[static_cast<size_t>(t) * kBweclsStep]);
        float y[kBweclsOutputs];
        txbwe_net1_forward(y, ring.get(), state.get());
        const std::vector<int32_t> c = kit.Counters(state.get());
        if (t == 0) {
            const std::vector<int32_t> first = {40, 20, 10, 0, 0, 5, 5, 5, 5, 5, 5, 1, 1, 1};
            EXPECT_EQ(c, first) << "the scratch regions keep no counter";
        }
        block1.push_back(c[kClsB1]);
    }
    // Written from 0, 5, 10, 3, 8, 1: the counter is the next position's
    // unreduced value.
    EXPECT_EQ(block1, (std::vector<int32_t>{5, 10, 15, 8, 13, 6}));
}

// Offline double-precision run of the graph over the whole signal: every
// layer as a plain causal convolution over the full history (zeros before
// the first sample), frame m of a stride-S layer ending at input frame
// S m + S - 1.
struct Offline {
    const nn_net& net;
    const nn_plan& plan;
    const float* w;
    using Seq = std::vector<std::vector<double>>;  // [frame][channel]

    Seq Conv(const Seq& in, int32_t layer, bool depthwise) const {
        const nn_layer& l = net.layers[layer];
        const nn_layer_blocks& lb = plan.layer_blocks[static_cast<size_t>(layer)];
        const int32_t n = static_cast<int32_t>(in.size()) / l.st;
        const int32_t cout = depthwise ? l.Cin : l.Cout;
        Seq out(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(cout)));
        for (int32_t m = 0; m < n; ++m) {
            const int32_t end = l.st * m + l.st - 1;
            for (int32_t o = 0; o < cout; ++o) {
                double s = depthwise ? 0.0 : w[lb.b + o];
                for (int32_t k = 0; k < l.K; ++k) {
                    const int32_t f = end - (l.K - 1 - k) * l.dil;
                    if (f < 0) continue;
                    if (depthwise) {
                        s += static_cast<double>(w[lb.w + o * l.K + k]) * in[static_cast<size_t>(f)][static_cast<size_t>(o)];
                    } else {
                        for (int32_t c = 0; c < l.Cin; ++c)
                            s += static_cast<double>(w[lb.w + (o * l.K + k) * l.Cin + c]) *
                                 in[static_cast<size_t>(f)][static_cast<size_t>(c)];
                    }
                }
                out[static_cast<size_t>(m)][static_cast<size_t>(o)] = depthwise ? s : std::max(s, 0.0);
            }
        }
        return out;
    }
    Seq Block(const Seq& in, int32_t shortcut) const {
        Seq a = Conv(in, shortcut, true);
        const Seq b = Conv(in, shortcut + 1, false);
        for (size_t m = 0; m < a.size(); ++m)
            for (size_t c = 0; c < a[m].size(); ++c) a[m][c] += b[m][c];
        return a;
    }
    // Outputs per step: [step][128].
    Seq Run(const std::vector<float>& x) const {
        Seq s(x.size(), std::vector<double>(1));
        for (size_t i = 0; i < x.size(); ++i) s[i][0] = x[i];
        s = Conv(Conv(Conv(s, kClsL1, false), kClsL2, false), kClsL3, false);
        for (int32_t b : {kClsL4s, kClsL5s, kClsL6s, kClsL7s, kClsL8s, kClsL9s, kClsL10s}) s = Block(s, b);
        const Seq h1 = Conv(Conv(s, kClsL11, false), kClsL12, false);
        const Seq h2 = Conv(Conv(s, kClsL13, false), kClsL14, false);
        Seq out(s.size());
        for (size_t m = 0; m < s.size(); ++m) {
            out[m] = h1[m];
            out[m].insert(out[m].end(), h2[m].begin(), h2[m].end());
        }
        return out;
    }
};

// Past the 16,938-sample reach and around the block-6 ring twice.
constexpr int32_t kSteps = model_test::kSanitized ? 160 : 330;

TEST_F(BweClassifier, StreamingStepsEqualOneOfflineRunOfTheConvolutions) {
    ASSERT_TRUE(bwecls_prepare());
    for (nn_network* n : {&bwecls_tx_network(), &bwecls_render_network()}) {
        SCOPED_TRACE(n->net->name);
        model_test::NetKit kit = Kit(*n);
        const Buffer table = kit.SeededTable(7);
        model_test::UseWeights use(*n, table.get());
        const std::vector<float> x = Signal(kSteps, 2);
        Buffer state = Aligned(kBweclsStateBytes / 4);
        Buffer ring = Aligned(kBweclsInputFloats);
        const Step step = n == &bwecls_tx_network() ? txbwe_net1_forward : bwecls_render_forward;
        const std::vector<float> got = Stream(step, x, kSteps, state.get(), ring.get());
        const Offline::Seq want = Offline{*n->net, n->plan, table.get()}.Run(x);
        ASSERT_EQ(want.size(), static_cast<size_t>(kSteps));
        double rms = 0, worst = 0;
        for (int32_t t = 0; t < kSteps; ++t)
            for (int32_t o = 0; o < kBweclsOutputs; ++o) {
                const double r = want[static_cast<size_t>(t)][static_cast<size_t>(o)];
                rms += r * r;
                worst = std::max(worst, std::fabs(r - got[static_cast<size_t>(t * kBweclsOutputs + o)]));
            }
        rms = std::sqrt(rms / (kSteps * kBweclsOutputs));
        EXPECT_GT(rms, 1e-3) << "the seeded table must carry signal to both heads";
        EXPECT_LE(worst, 1e-4 * rms + 1e-6);
    }
}

// One-hot wiring: the stems pass the newest sample (positive input), the
// blocks' convolutions are zero (the construction), so the one-hot shortcuts
// carry the stem-3 frames, decimated by block 1's stride, into the block-6
// ring; the heads pick channels at lags that show their dilations.
TEST_F(BweClassifier, OneHotWiringCarriesTheNewestSampleToBothHeads) {
    ASSERT_TRUE(bwecls_prepare());
    nn_network& n = bwecls_render_network();
    model_test::NetKit kit = Kit(n);
    const nn_plan& plan = kit.Plan();
    Buffer table = kit.Table([](const nn_block&, int32_t) { return 0.0f; });
    std::memcpy(table.get(), nn_network_construction(n), static_cast<size_t>(plan.weight_floats) * 4);
    auto w = [&](int32_t layer, int32_t o, int32_t k, int32_t c) -> float& {
        const nn_layer& l = n.net->layers[layer];
        return table[static_cast<size_t>(plan.layer_blocks[static_cast<size_t>(layer)].w + (o * l.K + k) * l.Cin + c)];
    };
    for (int32_t layer : {kClsL1, kClsL2, kClsL3}) {
        const nn_layer& l = n.net->layers[layer];
        for (int32_t o = 0; o < l.Cout; ++o) w(layer, o, 7, o % l.Cin) = 1.0f;
    }
    table[static_cast<size_t>(plan.layer_blocks[kClsL14].b)] = 0.0f;
    // Head 1: output o takes long-stage channel o % 8 lagged 3 (o % 3) frames
    // (L11's dilation 3), then the newest head frame. Head 2: the newest
    // long-stage frame, then lagged 4 (o % 2) head frames (L14's dilation 4).
    for (int32_t o = 0; o < 64; ++o) {
        w(kClsL11, o, 7 - o % 3, o % 8) = 1.0f;
        w(kClsL12, o, 7, o) = 1.0f;
        w(kClsL13, o, 7, o % 8) = 1.0f;
        w(kClsL14, o, 7 - o % 2, o) = 1.0f;
    }
    model_test::UseWeights use(n, table.get());
    const int32_t steps = 40;
    std::vector<float> x(static_cast<size_t>(steps) * kBweclsStep);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 1.0f + static_cast<float>(i);  // positive, distinct
    Buffer state = Aligned(kBweclsStateBytes / 4);
    Buffer ring = Aligned(kBweclsInputFloats);
    const std::vector<float> y = Stream(bwecls_render_forward, x, steps, state.get(), ring.get());
    auto newest = [&](int32_t t) { return t < 0 ? 0.0f : x[static_cast<size_t>(80 * t + 79)]; };
    for (int32_t t = 0; t < steps; ++t)
        for (int32_t o = 0; o < 64; ++o) {
            ASSERT_EQ(y[static_cast<size_t>(t * 128 + o)], newest(t - 3 * (o % 3))) << "head 1, step " << t << ", o " << o;
            ASSERT_EQ(y[static_cast<size_t>(t * 128 + 64 + o)], newest(t - 4 * (o % 2))) << "head 2, step " << t;
        }
    // The block-6 ring holds one sample per 16: frame m = x[16 m + 15].
    const float* b6 = state.get() + plan.region_offsets[kClsB6];
    const int32_t frames = steps * 5;
    for (int32_t m = frames - 768 > 0 ? frames - 768 : 0; m < frames; ++m)
        for (int32_t c = 0; c < 8; ++c) ASSERT_EQ(b6[(m % 768) * 8 + c], x[static_cast<size_t>(16 * m + 15)]);
}

TEST_F(BweClassifier, FormsAgreeOnCopiesOfOneStateAndContinueEachOther) {
    if (!Avx2()) GTEST_SKIP() << "no AVX2+FMA";
    ASSERT_TRUE(bwecls_prepare());
    const int32_t steps = model_test::kSanitized ? 60 : 300;
    struct Case {
        nn_network& net;
        Step portable, avx2;
    } cases[] = {{bwecls_tx_network(), txbwe_net1_forward, txbwe_net1_forward_avx2},
                 {bwecls_render_network(), bwecls_render_forward, bwecls_render_forward_avx2}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.net.net->name);
        model_test::NetKit kit = Kit(c.net);
        const Buffer table = kit.SeededTable(11);
        model_test::UseWeights use(c.net, table.get());
        const std::vector<float> x = Signal(steps, 3);
        Buffer sp = Aligned(kBweclsStateBytes / 4), sa = Aligned(kBweclsStateBytes / 4);
        Buffer rp = Aligned(kBweclsInputFloats), ra = Aligned(kBweclsInputFloats);
        const std::vector<float> p = Stream(c.portable, x, steps, sp.get(), rp.get());
        const std::vector<float> a = Stream(c.avx2, x, steps, sa.get(), ra.get());
        EXPECT_LE(model_test::MaxDiff(p, a), 1e-4 * model_test::Rms(p) + 1e-6);
        EXPECT_EQ(kit.Counters(sp.get()), kit.Counters(sa.get()));
        // Cross-continuation: 100 portable steps, then the twin on that state.
        const int32_t half = steps / 3;
        Buffer sx = Aligned(kBweclsStateBytes / 4), rx = Aligned(kBweclsInputFloats);
        std::vector<float> mixed = Stream(c.portable, x, half, sx.get(), rx.get());
        std::vector<float> rest;
        float y[kBweclsOutputs];
        for (int32_t t = half; t < steps; ++t) {
            Feed(rx.get(), &x[static_cast<size_t>(t) * kBweclsStep]);
            c.avx2(y, rx.get(), sx.get());
            mixed.insert(mixed.end(), y, y + kBweclsOutputs);
        }
        EXPECT_LE(model_test::MaxDiff(p, mixed), 1e-4 * model_test::Rms(p) + 1e-6);
    }
}

TEST_F(BweClassifier, ConstructionsScoreUniformlyOrAtTheLowestLevel) {
    const model_test::ConstructionWeights construction;
    ASSERT_TRUE(bwecls_prepare());
    const std::vector<float> x = Signal(30, 4);
    for (nn_network* n : {&bwecls_tx_network(), &bwecls_render_network()}) {
        const bool render = n == &bwecls_render_network();
        Buffer state = Aligned(kBweclsStateBytes / 4), ring = Aligned(kBweclsInputFloats);
        const std::vector<float> y =
            Stream(render ? bwecls_render_forward : txbwe_net1_forward, x, 30, state.get(), ring.get());
        for (size_t i = 0; i < y.size(); ++i) {
            const int32_t o = static_cast<int32_t>(i % kBweclsOutputs);
            ASSERT_EQ(y[i], render && o == 64 ? 40.0f : 0.0f) << n->net->name << " output " << o;
        }
    }
}

}  // namespace
