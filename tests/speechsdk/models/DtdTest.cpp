// The double-talk network: table identities, the forward pass against a
// whole-stream double reference with seeded weights, the signal order and
// time alignment with one-hot weights, both forms on copies of one state,
// the process step's ring, counters, warm-up and softmax, the untrained
// construction, creation and the audio-thread rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Conv1dNetSupport.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/dtd/dtd.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/AudioThreadHarness.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

using c1_test::RefNet;
using c1_test::UseTable;

struct Destroy {
    void operator()(dtdnet_model* m) const { dtdnet_destroy(m); }
};
using Model = std::unique_ptr<dtdnet_model, Destroy>;
typedef void (*Forward)(float* out, const float* in, void* state);
const Forward kForward[2] = {dtdnet_forward, dtdnet_forward_avx2};
const dtdnet_step_fn kProcess[2] = {dtdnet_process, dtdnet_process_avx2};

bool TwinRuns() { return QixAeUseAvx2Kernels(); }

// The documented layers and stored order: every layer's weights then bias,
// the one shortcut after block 0.
RefNet Ref() {
    RefNet r;
    r.layers = c1_test::LargeGeometry({3, 4, 8, 8, 16, 32});
    for (int32_t l = 0; l < 16; ++l) {
        r.order.push_back({l, 'w'});
        r.order.push_back({l, 'b'});
        if (l == 5) r.order.push_back({5, 's'});
    }
    r.shared_shortcut = 5;
    return r;
}

c1_network& Prepared() {
    c1_network& net = dtdnet_network();
    EXPECT_TRUE(c1_network_prepare(net));
    return net;
}

// The input ring and state of a forward pass, fed the way the process step
// feeds it: 320 frames from the write position on, the counter after them.
struct Stream {
    std::vector<float> ring = std::vector<float>(kDtdRing * 3 + 1, 0.0f);
    std::unique_ptr<float[]> state{new float[kDtdStateSize / 4]()};
    int32_t pos = 0;
    void Feed(const float* frames) {  // 320 frames of 3
        for (int32_t i = 0; i < kDtdHop; ++i) {
            for (int32_t c = 0; c < 3; ++c) ring[static_cast<size_t>(pos * 3 + c)] = frames[i * 3 + c];
            if (++pos == kDtdRing) pos = 0;
        }
        c1_set_ring_counter(ring.data(), kDtdRing, 3, pos);
    }
};

TEST(DtdNet, TableHoldsItsIdentities) {
    c1_network& net = Prepared();
    const auto faults = c1_test::TableFaults(*net.net);
    EXPECT_TRUE(faults.empty()) << faults[0];
    EXPECT_EQ(net.plan.weight_values, 80354);
    EXPECT_EQ(net.plan.descriptor_slot, 321448);
    EXPECT_EQ(dtdnet_state_size(), 27968);
    const RefNet ref = Ref();
    for (int32_t i = 0; i < net.net->layer_count; ++i) {
        EXPECT_EQ(net.plan.w[i], c1_test::RefOffset(ref, i, 'w')) << "layer " << i;
        EXPECT_EQ(net.plan.b[i], c1_test::RefOffset(ref, i, 'b')) << "layer " << i;
    }
    EXPECT_EQ(net.plan.sc[5], c1_test::RefOffset(ref, 5, 's'));
    // The fixed shortcut: 1 at the newest of its 9 taps in every channel.
    const float* sc = net.constructed + net.plan.sc[5];
    for (int32_t c = 0; c < 32; ++c)
        for (int32_t k = 0; k < 9; ++k) ASSERT_EQ(sc[c * 9 + k], k == 8 ? 1.0f : 0.0f);
    EXPECT_STREQ(c1_weights_descriptor(net.plan, net.weights), "model_fused.json : DTD_0000 : ver=20240110");
}

TEST(DtdNet, ForwardFollowsAReferenceOfTheWholeStream) {
    c1_network& net = Prepared();
    const c1_test::Table table = c1_test::SeededTable(net, 17);
    UseTable use(net, table.get());
    const int32_t calls = c1_test::Sanitized() ? 8 : 48;
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(calls * kDtdHop * 3));
    for (float& v : x) v = u(rng);
    const std::vector<double> ref = c1_test::RefRun(Ref(), table.get(), x, calls * kDtdHop);
    ASSERT_EQ(ref.size(), static_cast<size_t>(calls * 10));
    const double bound = 1e-4 * c1_test::Rms(ref) + 1e-6;
    for (int form = 0; form < 2; ++form) {
        if (form == 1 && !TwinRuns()) continue;
        Stream s;
        float y[10];
        for (int32_t n = 0; n < calls; ++n) {
            s.Feed(x.data() + n * kDtdHop * 3);
            kForward[form](y, s.ring.data(), s.state.get());
            for (int32_t k = 0; k < 10; ++k)
                ASSERT_NEAR(y[k], ref[static_cast<size_t>(n * 10 + k)], bound) << "form " << form << " call " << n;
        }
    }
}

// One-hot weights that pass one input channel (its newest tap) and zeroed
// blocks whose shortcuts carry the frames: logit 0 of output frame m is
// sample 64 m of that signal, so channel c is signal c + 1.
TEST(DtdNet, OneHotWeightsShowTheSignalOrderAndAlignment) {
    c1_network& net = Prepared();
    for (int32_t signal = 0; signal < 3; ++signal) {
        SCOPED_TRACE(signal);
        c1_test::Table table = c1_test::ZeroTable(net);
        for (int32_t i = 0; i < net.net->layer_count; ++i) {
            const c1_layer& l = net.net->layers[i];
            if (l.op == c1_op::kBlock) continue;  // the shortcut keeps its zero here; set below
            const int32_t outs = l.out == kC1Output ? 1 : l.Cout;
            const int32_t from = l.in == kC1Input ? signal : 0;
            for (int32_t o = 0; o < outs; ++o) table[net.plan.w[i] + (o * l.K + l.K - 1) * l.Cin + from] = 1.0f;
        }
        for (int32_t c = 0; c < 32; ++c) table[net.plan.sc[5] + c * 9 + 8] = 1.0f;
        UseTable use(net, table.get());
        const int32_t calls = 6;
        std::vector<float> in[3];
        for (int32_t c = 0; c < 3; ++c) {
            in[c].resize(static_cast<size_t>(calls * kDtdHop));
            for (size_t i = 0; i < in[c].size(); ++i) in[c][i] = static_cast<float>((c + 1) * 100000 + i);
        }
        float y[10];
        Stream s;
        std::vector<float> frames(static_cast<size_t>(kDtdHop * 3));
        for (int32_t n = 0; n < calls; ++n) {
            for (int32_t i = 0; i < kDtdHop; ++i)
                for (int32_t c = 0; c < 3; ++c)
                    frames[static_cast<size_t>(i * 3 + c)] = in[c][static_cast<size_t>(n * kDtdHop + i)];
            s.Feed(frames.data());
            dtdnet_forward(y, s.ring.data(), s.state.get());
            for (int32_t k = 0; k < 5; ++k) {
                const int32_t frame = n * 5 + k;
                EXPECT_EQ(y[2 * k], in[signal][static_cast<size_t>(64 * frame)]) << "frame " << frame;
                EXPECT_EQ(y[2 * k + 1], 0.0f);
            }
        }
    }
}

// Both forms on byte copies of one state, the copy having run 100 calls in
// the portable form: probabilities within the bound, counters bit-equal.
TEST(DtdNet, BothFormsAgreeOnCopiesOfOneState) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    c1_network& net = Prepared();
    const c1_test::Table table = c1_test::SeededTable(net, 23);
    UseTable use(net, table.get());
    const int32_t before = c1_test::Sanitized() ? 44 : 100;
    const int32_t after = c1_test::Sanitized() ? 6 : 60;
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> x(static_cast<size_t>(3 * kDtdHop));
    Model a(dtdnet_create()), b(dtdnet_create());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    float pa[5], pb[5];
    auto next = [&] {
        for (float& v : x) v = u(rng);
    };
    for (int32_t n = 0; n < before; ++n) {
        next();
        kProcess[0](a.get(), x.data(), x.data() + kDtdHop, x.data() + 2 * kDtdHop, pa);
    }
    void* state = b->state;
    std::memcpy(state, a->state, kDtdStateSize);
    std::memcpy(b.get(), a.get(), sizeof(dtdnet_model));
    b->state = state;
    for (int32_t n = 0; n < after; ++n) {
        next();
        kProcess[0](a.get(), x.data(), x.data() + kDtdHop, x.data() + 2 * kDtdHop, pa);
        kProcess[1](b.get(), x.data(), x.data() + kDtdHop, x.data() + 2 * kDtdHop, pb);
        double sum = 0.0;
        for (float v : pa) sum += static_cast<double>(v) * v;
        const double bound = 1e-4 * std::sqrt(sum / 5.0) + 1e-6;
        for (int k = 0; k < 5; ++k) ASSERT_NEAR(pa[k], pb[k], bound) << "call " << n;
        ASSERT_EQ(c1_test::Counters(net, a->state), c1_test::Counters(net, b->state));
        ASSERT_EQ(a->write_pos, b->write_pos);
        ASSERT_EQ(a->warmup, b->warmup);
    }
}

// The process step: 43 calls of zeros, then probabilities; the write
// position 320, then 193; the rings' counters after the first call, and the
// sum rings written from 0, 5, 10, 2, 7.
TEST(DtdNet, ProcessStepCountersAndWarmup) {
    Prepared();
    Model m(dtdnet_create());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->descriptor, "model_fused.json : DTD_0000 : ver=20240110");
    std::vector<float> x(kDtdHop, 0.01f);
    float p[5];
    c1_network& net = dtdnet_network();
    const int32_t sums[] = {5, 10, 15, 7, 12};
    for (int32_t n = 1; n <= 44; ++n) {
        m->process(m.get(), x.data(), x.data(), x.data(), p);
        if (n <= 43) {
            for (float v : p) ASSERT_EQ(v, 0.0f) << "call " << n;
        } else {
            for (float v : p) {
                EXPECT_GT(v, 0.0f);
                EXPECT_LE(v, 1.0f);
            }
        }
        if (n == 1) {
            EXPECT_EQ(m->write_pos, 320);
            const char* stems[] = {"stem 1", "stem 2", "stem 3", "stem 4", "stem 5"};
            const int32_t want[] = {160, 80, 40, 20, 10};
            for (int i = 0; i < 5; ++i) EXPECT_EQ(c1_test::CounterOf(net, m->state, stems[i]), want[i]) << stems[i];
            for (const char* r : {"tail 1", "tail 2", "tail 3"}) EXPECT_EQ(c1_test::CounterOf(net, m->state, r), 5) << r;
        }
        if (n == 2) {
            EXPECT_EQ(m->write_pos, 193);
        }
        EXPECT_EQ(c1_ring_counter(m->ring, kDtdRing, 3), m->write_pos);
        if (n <= 5) {
            for (const char* r : {"B0 sum", "B3 sum", "B6 sum"})
                EXPECT_EQ(c1_test::CounterOf(net, m->state, r), sums[n - 1]) << r << " call " << n;
        }
    }
}

// The softmax subtracts the larger score first: a score of 200 (exp
// overflows float) gives probability 1 or 0.5, never NaN; equal logits 0.5.
TEST(DtdNet, SoftmaxOfLargeOrEqualScores) {
    c1_network& net = Prepared();
    struct Case {
        float b0, b1, p;
    };
    for (const Case& c : {Case{0.0f, 0.0f, 0.5f}, Case{0.0f, 200.0f, 1.0f}, Case{200.0f, 200.0f, 0.5f},
                          Case{200.0f, 0.0f, 0.0f}}) {
        SCOPED_TRACE(c.b1);
        c1_test::Table table = c1_test::ZeroTable(net);
        table[net.plan.b[15]] = c.b0;
        table[net.plan.b[15] + 1] = c.b1;
        UseTable use(net, table.get());
        Model m(dtdnet_create());
        ASSERT_NE(m, nullptr);
        m->warmup = 0;
        std::vector<float> x(kDtdHop, 0.0f);
        float p[5];
        m->process(m.get(), x.data(), x.data(), x.data(), p);
        for (float v : p) EXPECT_EQ(v, c.p);
    }
    EXPECT_EQ(c1_softmax2(89.0f, 89.0f), 0.5f);
}

// The untrained construction: after the warm-up the probability is high
// when the residual is louder than the echo estimate and low when the echo
// estimate dominates or all is quiet.
TEST(DtdNet, ConstructionFollowsResidualAgainstEcho) {
    c1_network& net = Prepared();
    // The construction, also where the trained table is the default.
    c1_network_use_weights_for_test(net, c1_network_construction(net));
    struct Case {
        float residual, echo;
        bool talk;
    };
    for (const Case& c : {Case{0.0f, 0.0f, false}, Case{0.003f, 0.3f, false}, Case{0.3f, 0.3f, true},
                          Case{0.1f, 0.0f, true}, Case{0.05f, 0.5f, false}}) {
        SCOPED_TRACE(testing::Message() << c.residual << " " << c.echo);
        Model m(dtdnet_create());
        ASSERT_NE(m, nullptr);
        std::vector<float> e(kDtdHop), y(kDtdHop), mic(kDtdHop);
        float p[5] = {};
        for (int32_t n = 0; n < 60; ++n) {
            for (int32_t i = 0; i < kDtdHop; ++i) {
                const float t = static_cast<float>(n * kDtdHop + i);
                e[static_cast<size_t>(i)] = c.residual * std::sin(0.21f * t);
                y[static_cast<size_t>(i)] = c.echo * std::sin(0.13f * t);
                mic[static_cast<size_t>(i)] = e[static_cast<size_t>(i)] + y[static_cast<size_t>(i)];
            }
            m->process(m.get(), e.data(), y.data(), mic.data(), p);
        }
        for (float v : p) {
            if (c.talk) {
                EXPECT_GT(v, 0.9f);
            } else {
                EXPECT_LT(v, 0.1f);
            }
        }
    }
    c1_network_use_weights_for_test(net, nullptr);
}

TEST(DtdNet, CreationTakesTheFormOnceAndStepsAllocateNothing) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    Prepared();
    nn_model_gate_close_for_test(true);
    {
        qix_test::AudioThreadScope nothing("refused constructor");
        EXPECT_EQ(dtdnet_create(), nullptr);
    }
    nn_model_gate_close_for_test(false);
    se_clear_avx2_for_test();
    Model portable(dtdnet_create());
    ASSERT_NE(portable, nullptr);
    EXPECT_EQ(portable->process, &dtdnet_process);
    EXPECT_EQ(portable->warmup, 43);
    se_set_avx2(1);
    Model later(dtdnet_create());
    EXPECT_EQ(portable->process, &dtdnet_process);
    EXPECT_EQ(later->process, TwinRuns() ? &dtdnet_process_avx2 : &dtdnet_process);
    se_clear_avx2_for_test();
    dtdnet_destroy(nullptr);

    std::vector<float> x(kDtdHop, 0.1f);
    float p[5];
    qix_test::AudioThreadScope rt("dtd steps");
    for (int n = 0; n < 3; ++n) {
        portable->process(portable.get(), x.data(), x.data(), x.data(), p);
        later->process(later.get(), x.data(), x.data(), x.data(), p);
    }
}

}  // namespace
