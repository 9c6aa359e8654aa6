// The two voice-activity networks: table identities, the raw steps against
// a whole-stream double reference with seeded weights, a one-hot wiring
// check of the time alignment, both forms on copies of one state, warm-up,
// ring and input-gain rules, the untrained construction, creation and the
// audio-thread rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "Conv1dNetSupport.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/models/dtd/dtd.h"
#include "speechsdk/models/frame/nn_kernel_table.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/vad/vad.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/AudioThreadHarness.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

using c1_test::RefLayer;
using c1_test::RefNet;
using c1_test::UseTable;

struct Destroy {
    void operator()(nn_vad_model* m) const {
        if (m != nullptr) m->destroy(m);
    }
};
using Model = std::unique_ptr<nn_vad_model, Destroy>;

// One network with its entry points and documented constants.
struct Net {
    const char* name;
    nn_vad_model* (*create)();
    c1_network& (*network)();
    nn_vad_step_fn process[2];  // [form]
    nn_vad_step_fn raw[2];
    int32_t hop, ring, outputs, warmup, state_size, weight_values, slot_bytes;
    RefNet (*ref)();
};

// The VAD networks' stored order: C1's bias, then the given layers (a block:
// shortcut, bias, weights; a conv: bias, weights), C1's weights last.
RefNet StoredOrder(RefNet r, std::initializer_list<int32_t> layers) {
    r.order = {{0, 'b'}};
    for (int32_t l : layers) {
        if (r.layers[static_cast<size_t>(l)].block) r.order.push_back({l, 's'});
        r.order.push_back({l, 'b'});
        r.order.push_back({l, 'w'});
    }
    r.order.push_back({0, 'w'});
    r.shared_shortcut = -1;
    return r;
}

// The large network's layers and stored tensor order as documented.
RefNet LargeRef() {
    RefNet r;
    r.layers = c1_test::LargeGeometry({1, 2, 4, 8, 16, 32});
    // C1 bias; B4, B5, B6, D1, D2, D3, F, C2, C3, C4, C5, B0, B1, B2, B3; C1 weights.
    return StoredOrder(r, {9, 10, 11, 12, 13, 14, 15, 1, 2, 3, 4, 5, 6, 7, 8});
}

RefNet SmallRef() {
    RefNet r;
    r.layers = {{false, 1, 2, 7, 2, 21382}, {false, 2, 4, 7, 2, 10688}, {false, 4, 8, 7, 2, 5341},
                {true, 8, 8, 7, 2, 2668},   {true, 8, 8, 9, 2, 1331},    {true, 8, 8, 9, 2, 662},
                {true, 8, 8, 9, 2, 327},    {true, 8, 8, 9, 1, 160},     {true, 8, 8, 9, 1, 152},
                {true, 8, 8, 9, 1, 144},    {false, 8, 4, 9, 1, 136},    {false, 4, 2, 128, 1, 128}};
    // C1 bias; B7, D1, F, C2, C3, B1, B2, B3, B4, B5, B6; C1 weights.
    return StoredOrder(r, {9, 10, 11, 1, 2, 3, 4, 5, 6, 7, 8});
}

const Net kNets[] = {
    {"large", vad24m_create, vad24m_network, {vad24m_process, vad24m_process_avx2},
     {vad24m_process_raw, vad24m_process_raw_avx2}, 320, 447, 5, 42, 25216, 80292, 321248, LargeRef},
    {"small", vad2m_create, vad2m_network, {vad2m_process, vad2m_process_avx2},
     {vad2m_process_raw, vad2m_process_raw_avx2}, 128, 134, 1, 167, 7456, 6074, 24376, SmallRef},
};

bool TwinRuns() { return QixAeUseAvx2Kernels(); }

c1_network& Prepared(const Net& n) {
    c1_network& net = n.network();
    EXPECT_TRUE(c1_network_prepare(net));
    return net;
}

std::vector<float> Noise(size_t count, uint32_t seed, float amplitude) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(count);
    for (float& v : x) v = u(rng);
    return x;
}

TEST(VadNets, TablesHoldTheirIdentities) {
    for (const Net& n : kNets) {
        SCOPED_TRACE(n.name);
        c1_network& net = Prepared(n);
        EXPECT_TRUE(c1_test::TableFaults(*net.net).empty()) << c1_test::TableFaults(*net.net)[0];
        EXPECT_EQ(net.plan.weight_values, n.weight_values);
        EXPECT_EQ(net.plan.descriptor_slot, n.slot_bytes);
        EXPECT_EQ(net.net->state_bytes, n.state_size);
        // The stored order of the documentation gives the same offsets.
        const RefNet ref = n.ref();
        for (int32_t i = 0; i < net.net->layer_count; ++i) {
            EXPECT_EQ(net.plan.w[i], c1_test::RefOffset(ref, i, 'w')) << "layer " << i;
            EXPECT_EQ(net.plan.b[i], c1_test::RefOffset(ref, i, 'b')) << "layer " << i;
            if (ref.layers[static_cast<size_t>(i)].block) {
                EXPECT_EQ(net.plan.sc[i], c1_test::RefOffset(ref, i, 's'));
            }
        }
        EXPECT_STREQ(c1_weights_descriptor(net.plan, net.weights), net.net->descriptor);
    }
    EXPECT_EQ(vad24m_state_size(), 25216);
    EXPECT_EQ(vad2m_state_size(), 7456);
    EXPECT_STREQ(vad24m_network().net->descriptor, "vad_24m_gen3B.json :  : ver=0");
    EXPECT_STREQ(vad2m_network().net->descriptor, "vad_2m_gen3C.json :  : ver=0");
}

// Seeded weights: every raw output of a stream of steps (both forms) equals
// the reference's valid convolutions over the zero-prefixed whole stream.
TEST(VadNets, RawStepsFollowAReferenceOfTheWholeStream) {
    for (const Net& n : kNets) {
        SCOPED_TRACE(n.name);
        c1_network& net = Prepared(n);
        const c1_test::Table table = c1_test::SeededTable(net, 7);
        UseTable use(net, table.get());
        const int32_t steps = c1_test::Sanitized() ? (n.hop == 320 ? 8 : 24) : (n.hop == 320 ? 48 : 180);
        const std::vector<float> x = Noise(static_cast<size_t>(steps * n.hop), 11, 1.0f);
        const std::vector<double> ref = c1_test::RefRun(n.ref(), table.get(), x, steps * n.hop);
        ASSERT_EQ(ref.size(), static_cast<size_t>(steps * n.outputs * 2));
        const double bound = 1e-4 * c1_test::Rms(ref) + 1e-6;
        for (int form = 0; form < 2; ++form) {
            if (form == 1 && !TwinRuns()) continue;
            Model m(n.create());
            ASSERT_NE(m, nullptr);
            m->agc_enabled = 1;  // the raw step ignores the input gain
            std::vector<float> y(static_cast<size_t>(n.outputs * 2));
            for (int32_t s = 0; s < steps; ++s) {
                n.raw[form](m.get(), x.data() + s * n.hop, y.data());
                for (size_t k = 0; k < y.size(); ++k)
                    ASSERT_NEAR(y[k], ref[static_cast<size_t>(s * n.outputs * 2) + k], bound)
                        << "form " << form << " step " << s << " value " << k;
            }
            EXPECT_EQ(m->warmup, n.warmup) << "the raw step leaves the warm-up";
        }
    }
}

// One-hot weights (every layer passes channel 0's newest tap, blocks their
// shortcut) make logit 0 of output frame m one input sample: 64 m in the
// large network, 128 m + 84 in the small one (its C3, B2 and B4 windows end
// one frame later than the others).
TEST(VadNets, OneHotWeightsPickTheSampleEachFrameEndsOn) {
    struct Case {
        const Net& net;
        int32_t scale, lag;
    };
    for (const Case& c : {Case{kNets[0], 64, 0}, Case{kNets[1], 128, 84}}) {
        const Net& n = c.net;
        SCOPED_TRACE(n.name);
        c1_network& net = Prepared(n);
        c1_test::Table table = c1_test::ZeroTable(net);
        for (int32_t i = 0; i < net.net->layer_count; ++i) {
            const c1_layer& l = net.net->layers[i];
            if (l.op == c1_op::kBlock) {
                for (int32_t ch = 0; ch < l.Cin; ++ch) table[net.plan.sc[i] + ch * l.K + l.K - 1] = 1.0f;
                continue;
            }
            const int32_t outs = l.out == kC1Output ? 1 : l.Cout;
            for (int32_t o = 0; o < outs; ++o) table[net.plan.w[i] + (o * l.K + l.K - 1) * l.Cin] = 1.0f;
        }
        UseTable use(net, table.get());
        Model m(n.create());
        ASSERT_NE(m, nullptr);
        const int32_t steps = 12;
        std::vector<float> x(static_cast<size_t>(steps * n.hop));
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i + 1);
        std::vector<float> y(static_cast<size_t>(n.outputs * 2));
        for (int32_t s = 0; s < steps; ++s) {
            n.raw[0](m.get(), x.data() + s * n.hop, y.data());
            for (int32_t k = 0; k < n.outputs; ++k) {
                const int32_t frame = s * n.outputs + k;
                const int32_t at = c.scale * frame + c.lag;
                EXPECT_EQ(y[static_cast<size_t>(2 * k)], at < steps * n.hop ? x[static_cast<size_t>(at)] : 0.0f)
                    << "frame " << frame;
                EXPECT_EQ(y[static_cast<size_t>(2 * k + 1)], 0.0f);
            }
        }
    }
}

// Both forms on byte copies of one state (the cross-continuation: the copy
// was run by the portable form before): logits within the model-level bound,
// every ring counter and the record's counters bit-equal.
TEST(VadNets, BothFormsAgreeOnCopiesOfOneState) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    for (const Net& n : kNets) {
        SCOPED_TRACE(n.name);
        c1_network& net = Prepared(n);
        const c1_test::Table table = c1_test::SeededTable(net, 3);
        UseTable use(net, table.get());
        const int32_t before = c1_test::Sanitized() ? 10 : 100;
        const int32_t after = c1_test::Sanitized() ? 10 : 60;
        const std::vector<float> x = Noise(static_cast<size_t>((before + after) * n.hop), 5, 0.5f);
        Model a(n.create()), b(n.create());
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        a->agc_enabled = 1;
        std::vector<float> ya(static_cast<size_t>(n.outputs * 2)), yb(ya.size());
        for (int32_t s = 0; s < before; ++s) n.process[0](a.get(), x.data() + s * n.hop, ya.data());
        void* b_state = b->state;
        std::memcpy(b_state, a->state, static_cast<size_t>(n.state_size));
        std::memcpy(b.get(), a.get(), sizeof(nn_vad_model));
        b->state = b_state;
        for (int32_t s = before; s < before + after; ++s) {
            const float* in = x.data() + s * n.hop;
            const bool raw = s % 2 == 0;
            (raw ? n.raw : n.process)[0](a.get(), in, ya.data());
            (raw ? n.raw : n.process)[1](b.get(), in, yb.data());
            const size_t values = raw ? ya.size() : static_cast<size_t>(n.outputs);
            double sum = 0.0;
            for (size_t k = 0; k < values; ++k) sum += static_cast<double>(ya[k]) * ya[k];
            const double bound = 1e-4 * std::sqrt(sum / static_cast<double>(values)) + 1e-6;
            for (size_t k = 0; k < values; ++k) ASSERT_NEAR(ya[k], yb[k], bound) << "step " << s;
            ASSERT_EQ(c1_test::Counters(net, a->state), c1_test::Counters(net, b->state)) << "step " << s;
            ASSERT_EQ(a->hop_index, b->hop_index);
            ASSERT_EQ(a->warmup, b->warmup);
            ASSERT_EQ(c1_ring_counter(a->ring, n.ring, 1), c1_ring_counter(b->ring, n.ring, 1));
        }
    }
}

// Warm-up: steps 1..W give zeros, step W + 1 probabilities; raw steps do not
// count. The ring: the H new samples end just before the counter, which is
// (n·H) mod L, and continue without a jump when hop_index wraps.
TEST(VadNets, WarmupAndRingRules) {
    for (const Net& n : kNets) {
        SCOPED_TRACE(n.name);
        Prepared(n);
        Model m(n.create());
        ASSERT_NE(m, nullptr);
        std::vector<float> in(static_cast<size_t>(n.hop), 0.0f), y(static_cast<size_t>(n.outputs * 2));
        n.raw[0](m.get(), in.data(), y.data());
        for (int32_t s = 1; s <= n.warmup; ++s) {
            m->process(m.get(), in.data(), y.data());
            for (int32_t k = 0; k < n.outputs; ++k) ASSERT_EQ(y[static_cast<size_t>(k)], 0.0f) << "step " << s;
        }
        m->process(m.get(), in.data(), y.data());
        for (int32_t k = 0; k < n.outputs; ++k) {
            EXPECT_GT(y[static_cast<size_t>(k)], 0.0f);
            EXPECT_LT(y[static_cast<size_t>(k)], 1.0f);
        }
        EXPECT_EQ(m->hop_index, (n.warmup + 2) % n.ring);

        // Across the wrap of hop_index: steps L-1, 0 and 1 mixing both kinds.
        m->hop_index = n.ring - 1;
        std::vector<float> stream = Noise(static_cast<size_t>(3 * n.hop), 9, 1.0f);
        for (int32_t s = 0; s < 3; ++s) {
            const int32_t hop = m->hop_index;
            (s == 1 ? m->process_raw : m->process)(m.get(), stream.data() + s * n.hop, y.data());
            const int32_t counter = c1_ring_counter(m->ring, n.ring, 1);
            EXPECT_EQ(counter, hop * n.hop % n.ring);
            EXPECT_EQ(m->hop_index, (hop + 1) % n.ring);
            // Newest samples of every step taken so far, ending before the counter.
            const int32_t kept = std::min((s + 1) * n.hop, n.ring);
            for (int32_t i = 0; i < kept; ++i) {
                const int32_t pos = ((counter - kept + i) % n.ring + n.ring) % n.ring;
                ASSERT_EQ(m->ring[pos], stream[static_cast<size_t>((s + 1) * n.hop - kept + i)]) << "step " << s;
            }
        }
        EXPECT_EQ(m->hop_index, 2);
    }
}

// The input gain: each block's gain comes from the block before (full scale:
// 0 dB, then -10 dB); silence raises it by about 0.5 dB per block at first;
// off, nothing is scaled and the gain state is never touched; the raw step
// never scales.
TEST(VadNets, InputGainScalesTheNextBlock) {
    const Net& n = kNets[0];
    Prepared(n);
    std::vector<float> ones(320, 1.0f), zeros(320, 0.0f), y(10);
    Model m(n.create());
    ASSERT_NE(m, nullptr);
    m->agc_enabled = 1;
    m->process(m.get(), ones.data(), y.data());
    const int32_t start = (n.ring - n.hop) % n.ring;  // step 0 writes from L - H on
    EXPECT_EQ(m->ring[start], 1.0f);
    EXPECT_EQ(m->ring[start + 15], 1.0f);
    EXPECT_NEAR(m->ring[start + 16], std::pow(10.0f, -10.0f / 20.0f), 1e-6f);
    EXPECT_LT(m->gain[0], 0.3163f);

    Model quiet(n.create());
    ASSERT_NE(quiet, nullptr);
    quiet->agc_enabled = 1;
    quiet->process_raw(quiet.get(), ones.data(), y.data());
    EXPECT_EQ(quiet->gain[0], 1.0f) << "the raw step does not update the gain";
    EXPECT_EQ(quiet->ring[start + 16], 1.0f);
    quiet->process(quiet.get(), zeros.data(), y.data());
    double g = 0.0;  // desired +50 dB (capped), rising by 0.009950167 of the gap per block
    for (int b = 0; b < 20; ++b) g += 0.009950167 * (50.0 - g);
    EXPECT_NEAR(quiet->agc.gain_db, g, 1e-3) << "20 blocks of silence";

    Model off(n.create());
    ASSERT_NE(off, nullptr);
    const se_vad_agc agc = off->agc;
    off->process(off.get(), ones.data(), y.data());
    EXPECT_EQ(std::memcmp(&agc, &off->agc, sizeof agc), 0);
    EXPECT_EQ(off->gain[15], 1.0f);
    EXPECT_EQ(off->ring[start + 16], 1.0f);
}

// The untrained construction is an energy detector: after the warm-up the
// probability rises with the level of a tone, from near 0 in silence to
// near 1 at -20 dBFS.
TEST(VadNets, ConstructionProbabilityRisesWithLevel) {
    for (const Net& n : kNets) {
        SCOPED_TRACE(n.name);
        c1_network& net = Prepared(n);
        // The construction, also where a trained table is the default.
        c1_network_use_weights_for_test(net, c1_network_construction(net));
        const int32_t steps = n.warmup + (n.hop == 320 ? 20 : 60);
        float last = -1.0f;
        const std::vector<float> levels = c1_test::Sanitized() ? std::vector<float>{-200.0f, -50.0f, -20.0f}
                                                               : std::vector<float>{-200.0f, -70.0f, -50.0f, -40.0f, -20.0f};
        for (float dbfs : levels) {
            Model m(n.create());
            ASSERT_NE(m, nullptr);
            const float a = std::pow(10.0f, dbfs / 20.0f);
            std::vector<float> in(static_cast<size_t>(n.hop)), y(static_cast<size_t>(n.outputs));
            for (int32_t s = 0; s < steps; ++s) {
                for (int32_t i = 0; i < n.hop; ++i)
                    in[static_cast<size_t>(i)] = a * std::sin(0.1727f * static_cast<float>(s * n.hop + i));
                m->process(m.get(), in.data(), y.data());
            }
            SCOPED_TRACE(dbfs);
            EXPECT_GE(y[0], last);
            if (dbfs < -100.0f) {
                EXPECT_LT(y[0], 0.05f);
            }
            if (dbfs > -30.0f) {
                EXPECT_GT(y[0], 0.95f);
            }
            last = y[0];
        }
        c1_network_use_weights_for_test(net, nullptr);
    }
}

// Creation: the gate refuses with nothing allocated; the form comes from the
// SDK-wide flag at creation and stays; records are independent.
TEST(VadNets, CreationTakesTheFormOnceAndRecordsAreIndependent) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    for (const Net& n : kNets) {
        SCOPED_TRACE(n.name);
        Prepared(n);
        nn_model_gate_close_for_test(true);
        {
            qix_test::AudioThreadScope nothing("refused constructor");
            EXPECT_EQ(n.create(), nullptr);
        }
        nn_model_gate_close_for_test(false);

        se_clear_avx2_for_test();
        Model portable(n.create());
        ASSERT_NE(portable, nullptr);
        EXPECT_EQ(portable->process, n.process[0]);
        EXPECT_EQ(portable->process_raw, n.raw[0]);
        se_set_avx2(1);
        Model later(n.create());
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(portable->process, n.process[0]) << "kept after the flag is set";
        EXPECT_EQ(later->process, n.process[TwinRuns() ? 1 : 0]);
        EXPECT_EQ(later->process_raw, n.raw[TwinRuns() ? 1 : 0]);
        se_clear_avx2_for_test();
        EXPECT_STREQ(portable->descriptor, n.network().net->descriptor);
        EXPECT_EQ(portable->warmup, n.warmup);
        EXPECT_EQ(portable->agc_enabled, 0);
        EXPECT_EQ(portable->agc.target_db, -12.0f);

        // Feeding one record leaves another untouched; the same input gives
        // the same output in both.
        Model one(n.create()), two(n.create());
        const std::vector<float> x = Noise(static_cast<size_t>(n.hop), 4, 0.3f);
        std::vector<float> y1(10), y2(10);
        n.raw[0](one.get(), x.data(), y1.data());
        EXPECT_EQ(two->hop_index, 0);
        n.raw[0](two.get(), x.data(), y2.data());
        EXPECT_EQ(y1, y2);
    }
    vad24m_destroy(nullptr);
    vad2m_destroy(nullptr);
}

TEST(VadNets, StepsAllocateNothingOnTheAudioThread) {
    for (const Net& n : kNets) {
        Prepared(n);
        Model m(n.create());
        ASSERT_NE(m, nullptr);
        m->agc_enabled = 1;
        std::vector<float> in(static_cast<size_t>(n.hop), 0.25f), y(10);
        qix_test::AudioThreadScope rt("vad steps");
        for (int s = 0; s < 3; ++s) {
            m->process(m.get(), in.data(), y.data());
            m->process_raw(m.get(), in.data(), y.data());
        }
    }
}

// The kernel-table rows of the 1-D convolutions and of the NLP decoder's
// gate and upsampler pass a layer's columns in the kernels' documented order:
// each row's portable adapter writes what the direct call writes.
TEST(KernelRows1d, AdaptersPassTheDocumentedArguments) {
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto random = [&](size_t n) {
        std::vector<float> v(n);
        for (float& x : v) x = u(g);
        return v;
    };
    // Rings of up to 16 frames of up to 24 floats, counters 0.
    std::vector<float> in = random(16 * 24 + 1), in2 = random(16 * 24 + 1), w = random(256), b = random(8);
    auto run = [&](const nn_layer& l) {
        std::vector<float> out(16 * 24 + 1, 0.0f);
        const nn_args a{out.data(), in.data(), in2.data(), w.data(), nullptr, b.data(), nullptr, &l, nullptr};
        nn_kernel_row_of(l.kernel).run[0](a);
        return out;
    };
    auto layer = [](nn_kernel k, int32_t F, int32_t Cin, int32_t Cout, int32_t T, int32_t steps, int32_t out_off,
                    int32_t in_off, int32_t K, int32_t st, int32_t in2_off) {
        nn_layer l{};
        l.kernel = k;
        l.F = F;
        l.Cin = Cin;
        l.Cout = Cout;
        l.T = T;
        l.steps = steps;
        l.out_off = out_off;
        l.in_off = in_off;
        l.K = K;
        l.st = st;
        l.in2_off = in2_off;
        return l;
    };
    // The counters lie right after each input ring's frames.
    auto check = [&](const nn_layer& l, auto direct) {
        const nn_geometry geo = nn_kernel_row_of(l.kernel).geometry(l);
        in[static_cast<size_t>(geo.in_len * geo.in_frame)] = 0.0f;
        in2[static_cast<size_t>(geo.in2_len * geo.in2_frame)] = 0.0f;
        std::vector<float> want(16 * 24 + 1, 0.0f);
        direct(want.data());
        EXPECT_EQ(run(l), want) << nn_kernel_row_of(l.kernel).name;
    };
    check(layer(nn_kernel::kConv1dRelu, 1, 3, 5, 12, 2, 5, 6, 4, 1, 0), [&](float* o) {
        nn_conv1d_relu(o, in.data(), w.data(), 12, 4, 3, 5, b.data(), 2, 5, 6);
    });
    check(layer(nn_kernel::kConv1dStridedRelu, 1, 2, 6, 13, 2, 3, 6, 3, 2, 0), [&](float* o) {
        nn_conv1d_strided_relu(o, in.data(), w.data(), 13, 3, 2, 2, 6, b.data(), 2, 3, 6);
    });
    check(layer(nn_kernel::kConv1dDw, 1, 5, 5, 10, 2, 6, 5, 3, 1, 0),
          [&](float* o) { nn_conv1d_dw(o, in.data(), w.data(), 10, 3, 5, 2, 6, 5); });
    check(layer(nn_kernel::kConv1dDwStrided, 1, 5, 5, 11, 2, 2, 5, 3, 2, 0),
          [&](float* o) { nn_conv1d_dw_strided(o, in.data(), w.data(), 11, 3, 5, 2, 2, 2, 5); });
    check(layer(nn_kernel::kMulBcast, 3, 4, 4, 4, 1, 2, 1, 0, 1, 3),
          [&](float* o) { nn_mul_bcast(o, in2.data(), in.data(), 4, 3, 4, 1, 2, 3, 1); });
    check(layer(nn_kernel::kFupsample2, 3, 4, 4, 3, 1, 0, 1, 0, 1, 0),
          [&](float* o) { nn_fupsample2(o, in.data(), 3, 3, 4, 1, 0, 1); });
}

// The twin reads its weights packed once from the table in use, on the
// trained tables, after a swap to a seeded table (a stale block would keep
// the trained weights) and back: the packed shortcuts give the same bits as
// transposing them in every call, the broadcast dense form stays within the
// twin bound of the portable form. The blocks hold the documented layouts,
// wt[k·ld + c] = W[c·K + k] and wt[i·ld + o] = W[o·K·Cin + i], padding zero.
TEST(Conv1dNets, PackedShortcutsGiveThePlainTwinsBitsAndFollowTheTable) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    // The plain shortcuts, the dense convolutions as in kC1Avx2.
    c1_kernels plain = kC1Avx2;
    plain.dw_packed = nullptr;
    plain.dw_strided_packed = nullptr;
    struct Case {
        const char* name;
        c1_network& (*network)();
        int32_t shortcuts, dense;
    };
    // Dense blocks: the layers of at least 8 outputs and 10 frames a call.
    const Case cases[] = {{"vad large", vad24m_network, 7, 3}, {"vad small", vad2m_network, 7, 1},
                          {"double talk", dtdnet_network, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c1_network& net = c.network();
        ASSERT_TRUE(c1_network_prepare(net));
        ASSERT_NE(net.trained, nullptr);
        ASSERT_EQ(net.weights, net.trained);
        ASSERT_NE(net.packed, nullptr);
        const c1_net& n = *net.net;
        const int32_t steps = c1_test::Sanitized() ? 3 : 12;
        // Output, state and ring after `steps` passes over seeded input.
        auto run = [&](const c1_kernels& k) {
            const int32_t ring_floats = n.input_frames * n.input_channels;
            std::vector<float> ring(static_cast<size_t>(ring_floats + 8));
            const size_t state_floats = static_cast<size_t>(n.state_bytes) / 4;
            c1_test::Table state(static_cast<float*>(std::aligned_alloc(32, (state_floats * 4 + 31) / 32 * 32)));
            std::memset(state.get(), 0, state_floats * 4);
            std::vector<float> out(64, 0.0f), all;
            for (int32_t s = 0; s < steps; ++s) {
                const std::vector<float> x = Noise(static_cast<size_t>(ring_floats), 40u + s, 0.5f);
                std::copy(x.begin(), x.end(), ring.begin());
                c1_set_ring_counter(ring.data(), n.input_frames, n.input_channels, (s * 37) % n.input_frames);
                c1_forward(net, k, out.data(), ring.data(), state.get());
                all.insert(all.end(), out.begin(), out.end());
                all.insert(all.end(), state.get(), state.get() + state_floats);
            }
            return all;
        };
        auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
            return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
        };
        auto expect_packed_layout = [&] {
            int32_t shortcuts = 0, dense = 0;
            for (int32_t i = 0; i < n.layer_count; ++i) {
                const c1_layer& l = n.layers[i];
                if (net.plan.packed[i] >= 0) {
                    ++shortcuts;
                    const int32_t ld = (l.Cin + 7) / 8 * 8;
                    const float* W = net.weights + net.plan.sc[i];
                    const float* wt = net.packed + net.plan.packed[i];
                    for (int32_t k = 0; k < l.K; ++k)
                        for (int32_t ch = 0; ch < ld; ++ch)
                            ASSERT_EQ(wt[k * ld + ch], ch < l.Cin ? W[ch * l.K + k] : 0.0f) << l.name << " " << k;
                }
                if (net.plan.packed_w[i] >= 0) {
                    ++dense;
                    const int32_t ld = (l.Cout + 7) / 8 * 8, m = l.K * l.Cin;
                    const float* W = net.weights + net.plan.w[i];
                    const float* wt = net.packed + net.plan.packed_w[i];
                    for (int32_t t = 0; t < m; ++t)
                        for (int32_t o = 0; o < ld; ++o)
                            ASSERT_EQ(wt[t * ld + o], o < l.Cout ? W[o * m + t] : 0.0f) << l.name << " " << t;
                }
            }
            EXPECT_EQ(shortcuts, c.shortcuts);
            EXPECT_EQ(dense, c.dense);
        };
        // The twin against the portable form, value by value (outputs and
        // every state region), relative to the run's RMS.
        auto expect_twin_bound = [&](const std::vector<float>& twin) {
            const std::vector<float> portable = run(kC1Portable);
            ASSERT_EQ(twin.size(), portable.size());
            double sum = 0.0;
            for (float v : portable) sum += static_cast<double>(v) * v;
            const double bound = 1e-4 * std::sqrt(sum / static_cast<double>(portable.size())) + 1e-6;
            for (size_t i = 0; i < twin.size(); ++i) ASSERT_NEAR(twin[i], portable[i], bound) << "value " << i;
        };
        expect_packed_layout();
        const std::vector<float> trained = run(kC1Avx2);
        EXPECT_TRUE(same_bits(trained, run(plain)));
        expect_twin_bound(trained);
        {
            const c1_test::Table table = c1_test::SeededTable(net, 17);
            UseTable use(net, table.get());
            expect_packed_layout();
            const std::vector<float> seeded = run(kC1Avx2);
            EXPECT_TRUE(same_bits(seeded, run(plain)));
            expect_twin_bound(seeded);
            EXPECT_FALSE(same_bits(seeded, trained)) << "the seeded table gives the trained table's output";
        }
        expect_packed_layout();
        EXPECT_TRUE(same_bits(run(kC1Avx2), trained));
    }
}

}  // namespace
