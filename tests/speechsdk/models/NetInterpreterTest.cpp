// The layer-table interpreter on the synthetic network: against a double-
// precision reference, both forms on copies of one state, the two-part call,
// the wiring pattern, the weight manifest and the one-time construction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/models/SyntheticNet.h"
#include "speechsdk/models/frame/nn_frame.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/runtime/se_model.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/AudioThreadHarness.h"

namespace {

using namespace model_test;

// One network object per program, as a model holds it.
const nn_net& Net() {
    // Network() keeps the address of this object, so it has to outlive every call; a
    // function-local static does, and C++ runs its initialisation once even when threads race to
    // it.
    static const nn_net net = SynNet();
    return net;
}
nn_network& Network() {
    // The tests below share this object and its current weight table, so a test that swaps the
    // table must put the default back.
    static nn_network network{&Net(), nullptr};
    return network;
}

// A 32-byte aligned, zeroed state buffer.
struct State {
    // The allocation is uninitialised, so the memset is what makes a new State equal to a fresh
    // stream. std::aligned_alloc expects a size that is a multiple of the alignment, so keep bytes
    // a multiple of 32.
    explicit State(int32_t bytes) : bytes(bytes), p(static_cast<float*>(std::aligned_alloc(32, bytes))) {
        std::memset(p, 0, static_cast<size_t>(bytes));
    }
    // Delegating first gives the copy a buffer of its own; the tests use this to fork a running
    // state and feed both halves separately.
    State(const State& o) : State(o.bytes) { std::memcpy(p, o.p, static_cast<size_t>(bytes)); }
    // A default assignment would copy the pointer, leaving two destructors to free one buffer.
    State& operator=(const State&) = delete;
    ~State() { std::free(p); }
    int32_t bytes;
    float* p;
};

// Weights seeded uniform in +-1/sqrt(fan-in), laid out by the plan; gaps zero.
std::vector<float> SeededTable(const nn_plan& plan, uint32_t seed) {
    std::vector<float> table(plan.table_bytes / 4 + 8, 0.0f);
    std::mt19937 g(seed);
    // Indexed by layer, so a further layer with blocks of its own needs an entry here. With 2
    // channels in and 6 hidden, layer 0 has fan-in 5 * 2 = 10 and draws from about +-0.316; biases
    // use the same range as their layer's weights.
    const int32_t fan_in[] = {5 * kSynIn, 3 * kSynHidden, 5 * kSynHidden};
    for (const nn_block& b : plan.blocks) {
        const float scale = 1.0f / std::sqrt(static_cast<float>(fan_in[b.layer]));
        std::uniform_real_distribution<float> d(-scale, scale);
        for (int32_t k = 0; k < b.floats; ++k) table[static_cast<size_t>(b.offset + k)] = d(g);
    }
    return table;
}

// Noise plus a speech-like part (a slowly gliding tone per channel) per call.
void Input(int32_t call, std::mt19937& g, float* in) {
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (int32_t s = 0; s < kSynSteps; ++s)
        for (int32_t f = 0; f < kSynF; ++f)
            for (int32_t c = 0; c < kSynIn; ++c) {
                // Time counts frames across calls, so the tone runs on without a jump where one
                // call ends and the next begins.
                const float t = static_cast<float>(call * kSynSteps + s);
                in[(s * kSynF + f) * kSynIn + c] = noise(g) + 0.8f * std::sin(0.07f * t * (1 + f + c));
            }
}

// The same index selects the region's shape and its offset, so the two tables must keep one order.
// The offset is added to a float pointer and therefore counts floats.
int32_t Counter(const State& s, int16_t region) {
    const nn_region& r = SynRegions()[region];
    return nn_ring_counter(s.p + Network().plan.region_offsets[static_cast<size_t>(region)], r.frames,
                           r.frame_floats);
}

bool TwinRuns() { return se_use_avx2() != 0; }

// Runs each test on a seeded random table instead of the network's default one. The table is a
// member, so it stays alive until TearDown has taken it out of the network.
class NetInterpreter : public ::testing::Test {
protected:
    void SetUp() override {
        // Preparation comes first because the seeded table is laid out from the network's plan.
        ASSERT_TRUE(nn_network_prepare(Network()));
        m_table = SeededTable(Network().plan, 7);
        nn_network_use_weights_for_test(Network(), m_table.data());
    }
    // Null selects the default table again; the NetModel test further down relies on finding the
    // wiring pattern there.
    void TearDown() override { nn_network_use_weights_for_test(Network(), nullptr); }

    std::vector<float> m_table;
};

TEST_F(NetInterpreter, BothFormsFollowTheDoubleReference) {
    for (int32_t form : {kNnFormPortable, kNnFormAvx2}) {
        if (form == kNnFormAvx2 && !TwinRuns()) continue;
        SCOPED_TRACE(form);
        State state(SynStateBytes());
        // The reference reads the same plan and table and also starts with no history, so only
        // arithmetic precision separates it from the state under test.
        SynReference ref(Network().plan, m_table.data());
        std::mt19937 g(3);
        float in[kSynInFloats], out[kSynOutFloats];
        double expect[kSynOutFloats];
        double worst = 0;
        for (int32_t call = 0; call < 40; ++call) {  // every ring wraps many times
            Input(call, g, in);
            nn_forward(Network(), form, out, in, state.p, 0, 0);
            ref.Run(in, expect);
            for (int32_t i = 0; i < kSynOutFloats; ++i) worst = std::max(worst, std::fabs(out[i] - expect[i]));
        }
        EXPECT_LT(worst, 1e-5);
    }
}

TEST_F(NetInterpreter, FormsAgreeOnCopiesOfOneStateAndCanContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    State portable(SynStateBytes());
    std::mt19937 g(11);
    float in[kSynInFloats], a[kSynOutFloats], b[kSynOutFloats];
    // Advance 20 calls, then run both forms on copies for 200 frames.
    for (int32_t call = 0; call < 20; ++call) {
        Input(call, g, in);
        nn_forward(Network(), kNnFormPortable, a, in, portable.p, 0, 0);
    }
    // Both copies are taken here, at call 20 with the rings already in motion, before the loop
    // moves the portable state on.
    State twin(portable);
    State continued(portable);
    double sq = 0, worst = 0;
    int32_t n = 0;
    for (int32_t call = 20; call < 20 + 200 / kSynSteps; ++call) {
        Input(call, g, in);
        nn_forward(Network(), kNnFormPortable, a, in, portable.p, 0, 0);
        nn_forward(Network(), kNnFormAvx2, b, in, twin.p, 0, 0);
        for (int32_t i = 0; i < kSynOutFloats; ++i) {
            sq += double(a[i]) * a[i];
            worst = std::max(worst, double(std::fabs(a[i] - b[i])));
            ++n;
        }
        // Equal outputs alone could hide rings standing at different positions, so the counters
        // are compared after every call.
        ASSERT_EQ(Counter(portable, kR1), Counter(twin, kR1));
        ASSERT_EQ(Counter(portable, kR2), Counter(twin, kR2));
    }
    // The limit scales with the RMS of the portable output: at an RMS of 0.3 it is 3.1e-5. The
    // 1e-6 term keeps it above zero for very quiet output.
    EXPECT_LE(worst, 1e-4 * std::sqrt(sq / n) + 1e-6);

    // A state advanced by the portable form, continued by the twin, against
    // the all-portable run.
    State all_portable(continued);
    std::mt19937 g2(5);
    worst = 0;
    for (int32_t call = 0; call < 100; ++call) {
        Input(call, g2, in);
        nn_forward(Network(), kNnFormPortable, a, in, all_portable.p, 0, 0);
        // Up to call 49 both runs use the portable form and stay identical; from call 50 the twin
        // takes over a state it did not write. A difference in state layout between the forms
        // would show from there on.
        nn_forward(Network(), call < 50 ? kNnFormPortable : kNnFormAvx2, b, in, continued.p, 0, 0);
        for (int32_t i = 0; i < kSynOutFloats; ++i) worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    }
    EXPECT_LE(worst, 1e-4 * std::sqrt(sq / n) + 1e-6);
    EXPECT_EQ(Counter(all_portable, kR2), Counter(continued, kR2));
}

// The last two arguments choose the part: 0, 0 runs the whole pass, 1, 0 the first part and 0, 1
// the second. The split pair must match the whole call in its output bits and its state.
TEST_F(NetInterpreter, TwoPartCallEqualsTheWholeCallBitForBit) {
    for (int32_t form : {kNnFormPortable, kNnFormAvx2}) {
        if (form == kNnFormAvx2 && !TwinRuns()) continue;
        SCOPED_TRACE(form);
        State whole(SynStateBytes()), split(SynStateBytes());
        std::mt19937 g(21);
        float in[kSynInFloats], a[kSynOutFloats], b[kSynOutFloats];
        for (int32_t call = 0; call < 30; ++call) {
            Input(call, g, in);
            nn_forward(Network(), form, a, in, whole.p, 0, 0);
            // A known byte pattern in the output, copied aside, lets the memcmp after the first
            // part detect a write of even one byte.
            std::memset(b, 0x7f, sizeof b);
            float untouched[kSynOutFloats];
            std::memcpy(untouched, b, sizeof b);
            nn_forward(Network(), form, b, in, split.p, 1, 0);
            ASSERT_EQ(std::memcmp(b, untouched, sizeof b), 0) << "the first part wrote the output";
            float garbage[kSynInFloats];
            // NaN spreads through arithmetic, so a second part that used its input would fail the
            // bit comparison with the whole call.
            std::fill(garbage, garbage + kSynInFloats, std::nanf(""));
            nn_forward(Network(), form, b, garbage, split.p, 0, 1);  // the second part reads no input
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "call " << call;
        }
        // The last 32 bytes of the state are left out of this comparison, so the test says nothing
        // about them.
        EXPECT_EQ(std::memcmp(whole.p, split.p, static_cast<size_t>(SynStateBytes()) - 4 * 8), 0);
    }
}

TEST_F(NetInterpreter, WiringPatternReturnsTheInputAtItsKnownLagAndBin) {
    // This test needs the constructed pattern, not the fixture's random weights; TearDown restores
    // the default afterwards.
    nn_network_use_weights_for_test(Network(), nn_network_construction(Network()));
    for (int32_t form : {kNnFormPortable, kNnFormAvx2}) {
        if (form == kNnFormAvx2 && !TwinRuns()) continue;
        SCOPED_TRACE(form);
        State state(SynStateBytes());
        std::vector<float> stream;  // every input frame so far
        float in[kSynInFloats], out[kSynOutFloats];
        for (int32_t call = 0; call < 12; ++call) {
            // A distinct non-negative value per (frame, bin, channel).
            for (int32_t i = 0; i < kSynInFloats; ++i) in[i] = 0.001f * static_cast<float>(call * kSynInFloats + i + 1);
            stream.insert(stream.end(), in, in + kSynInFloats);
            nn_forward(Network(), form, out, in, state.p, 0, 0);
            for (int32_t s = 0; s < kSynSteps; ++s) {
                // Index in the whole stream of the frame expected now. With 4 steps and a lag of
                // 4, call 1 step 2 gives 4 + 2 - 4 = 2; during call 0 it is negative, as nothing
                // has come through yet.
                const int32_t n = call * kSynSteps + s - kSynLag;
                for (int32_t f = 0; f < kSynF; ++f)
                    for (int32_t o = 0; o < kSynIn; ++o) {
                        float x = 0.0f;
                        // The pattern also shifts by one bin: output bin f carries input bin f +
                        // 1. The top bin has no source and stays at zero, like the frames before
                        // the lag.
                        if (n >= 0 && f + 1 < kSynF) x = stream[static_cast<size_t>((n * kSynF + f + 1) * kSynIn + o)];
                        ASSERT_NEAR(out[(s * kSynF + f) * kSynIn + o], std::tanh(x), 4e-7)
                            << "call " << call << " frame " << s << " bin " << f << " channel " << o;
                    }
            }
        }
    }
}

TEST(NetPlan, ManifestFollowsTheLayerTableInEitherBlockOrder) {
    nn_net net = SynNet();
    nn_plan bias_first, weights_first;
    nn_plan_build(net, &bias_first);
    net.order = nn_block_order::kWeightsFirst;
    nn_plan_build(net, &weights_first);
    // (layer, floats) in table order and the offsets they land at.
    struct Row { int32_t layer, floats, offset; };
    // Every block starts on a multiple of 8 floats (32 bytes). The 6 biases end at 6, so the
    // weights start at 8; those end at 68, so layer 1 starts at 72.
    const Row bias_rows[] = {{0, 6, 0}, {0, 60, 8}, {1, 108, 72}, {2, 2, 184}, {2, 60, 192}};
    const Row weight_rows[] = {{0, 60, 0}, {0, 6, 64}, {1, 108, 72}, {2, 60, 184}, {2, 2, 248}};
    ASSERT_EQ(bias_first.blocks.size(), 5u);
    ASSERT_EQ(weights_first.blocks.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(bias_first.blocks[i].layer, bias_rows[i].layer);
        EXPECT_EQ(bias_first.blocks[i].floats, bias_rows[i].floats);
        EXPECT_EQ(bias_first.blocks[i].offset, bias_rows[i].offset);
        EXPECT_EQ(weights_first.blocks[i].layer, weight_rows[i].layer);
        EXPECT_EQ(weights_first.blocks[i].floats, weight_rows[i].floats);
        EXPECT_EQ(weights_first.blocks[i].offset, weight_rows[i].offset);
    }
    // The count runs to the end of the last block and includes the gaps: 192 + 60 = 252, although
    // the blocks hold only 236 floats.
    EXPECT_EQ(bias_first.weight_floats, 252);
    EXPECT_EQ(weights_first.weight_floats, 250);
    // The slot lies at the next 8-byte boundary after the last tensor.
    EXPECT_EQ(bias_first.descriptor_slot, 252 * 4);
    // The slot is a byte offset. Both tables end on a multiple of 8 already (1008 and 1000), so no
    // padding is added.
    EXPECT_EQ(weights_first.descriptor_slot, 250 * 4);
    // A layer reusing an earlier layer's blocks adds none.
    nn_layer layers[4];
    std::copy(SynLayers(), SynLayers() + 3, layers);
    layers[3] = layers[2];
    // The copied layer now names layer 2 as the owner of its weights, so its block indices must
    // equal that layer's.
    layers[3].weights_of = 2;
    net.layers = layers;
    net.layer_count = 4;
    nn_plan shared;
    nn_plan_build(net, &shared);
    EXPECT_EQ(shared.blocks.size(), 5u);
    EXPECT_EQ(shared.layer_blocks[3].w, shared.layer_blocks[2].w);
    EXPECT_EQ(shared.layer_blocks[3].b, shared.layer_blocks[2].b);
}

TEST(NetPlan, ConstructionIsBuiltOnceAndCarriesTheDescriptorSlot) {
    // A network object of its own, prepared from several threads at once.
    static const nn_net net = SynNet();
    // Network() may already have been prepared by an earlier test, which would leave nothing to
    // race for here.
    static nn_network network{&net, nullptr};
    const float* seen[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&seen, i] {
            nn_network_prepare(network);
            // Each thread writes only its own slot, and the slots are read after the joins, so the
            // test adds no data race itself.
            seen[i] = nn_network_construction(network);
        });
    for (auto& t : threads) t.join();
    for (const float* p : seen) EXPECT_EQ(p, seen[0]);
    // Four null pointers would also pass the equality loop above.
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(seen[0]) % 32, 0u);
    EXPECT_EQ(network.weights, seen[0]) << "without a trained table the pass reads the construction";
    EXPECT_STREQ(nn_weights_descriptor(network.plan, seen[0]), "qix_synthetic.nnw : SYN-3 : ver=1");
    // Comparing pointers, not text, shows that the slot holds the net's own string and not a copy.
    EXPECT_EQ(nn_weights_descriptor(network.plan, seen[0]), net.descriptor);
}

TEST_F(NetInterpreter, ForwardPassAllocatesNothingOnTheAudioThread) {
    State state(SynStateBytes());
    float in[kSynInFloats] = {}, out[kSynOutFloats];
    // The state is allocated before this scope opens, so its own allocation does not count against
    // the forward pass.
    qix_test::AudioThreadScope rt("forward pass");
    for (int32_t call = 0; call < 8; ++call) {
        // Even calls make two whole passes; odd calls make a first part here and the matching
        // second part on the next line.
        nn_forward(Network(), kNnFormPortable, out, in, state.p, call & 1, 0);
        nn_forward(Network(), kNnFormPortable, out, in, state.p, 0, call & 1);
        if (TwinRuns()) nn_forward(Network(), kNnFormAvx2, out, in, state.p, 0, 0);
    }
}

}  // namespace

namespace {

using namespace model_test;

void SynDestroy(nn_model* m) { nn_frame_destroy(m); }
// Declared ahead because the configuration stores its address, while its body needs the
// configuration.
void SynBind(nn_model* m, uint32_t flags, int32_t);
// The configuration takes plain function pointers with no network argument, so each wrapper fixes
// the network and the form.
int32_t SynForward(float* out, const float* in, void* state, int32_t a, int32_t b) {
    return nn_forward(Network(), kNnFormPortable, out, in, state, a, b);
}
int32_t SynForwardAvx2(float* out, const float* in, void* state, int32_t a, int32_t b) {
    return nn_forward(Network(), kNnFormAvx2, out, in, state, a, b);
}
const nn_frame_config& SynConfig() {
    static const nn_frame_config cfg = {
        "unused: the slot after the weights holds the text",
        sizeof(nn_model), 80, 159, 159, 80, SynStateBytes(), SynDestroy, SynBind,
        {{SynForward, nn_frame_bypass, nn_frame_bypass}, {SynForwardAvx2, nn_frame_bypass, nn_frame_bypass}},
    };
    return cfg;
}
// Runs only after SynConfig() has been initialised: the initialiser takes this function's address
// without calling it, so the two do not recurse.
void SynBind(nn_model* m, uint32_t flags, int32_t) { nn_frame_bind(m, flags, SynConfig()); }

TEST(NetModel, RecordTakesItsDescriptorFromTheWeightSlotAndRunsTheTable) {
    nn_model* m = nn_frame_create_net(SynConfig(), Network(), 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->descriptor, Net().descriptor);
    EXPECT_EQ(m->forward, TwinRuns() ? SynForwardAvx2 : SynForward);
    float in[kSynInFloats], out[kSynOutFloats];
    for (int32_t i = 0; i < kSynInFloats; ++i) in[i] = 0.01f * static_cast<float>(i);
    for (int32_t call = 0; call < 3; ++call) se_model_forward(m, in, out, 3);  // the wiring lag is one call
    // Every call gets the same input, so the lagged frame is this one too. Output bin 0 reads
    // input bin 1, whose first channel is in[2] = 0.02.
    EXPECT_NEAR(out[0], std::tanh(in[kSynIn]), 4e-7) << "bin 1 of the frame four frames back";
    se_model_destroy(m);

    // Two records of one network share only the table: feeding one leaves
    // the other as it was, and the same input gives the same output.
    nn_model* a = nn_frame_create_net(SynConfig(), Network(), 0, 0);
    nn_model* b = nn_frame_create_net(SynConfig(), Network(), 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    float out_a[kSynOutFloats], out_b[kSynOutFloats];
    for (int32_t call = 0; call < 3; ++call) se_model_forward(a, in, out_a, 3);
    // Checks the whole of the idle record's state, ring counters included, against the zeros it
    // was created with.
    for (int32_t k = 0; k < SynStateBytes() / 4; ++k) ASSERT_EQ(static_cast<float*>(b->state)[k], 0.0f);
    for (int32_t call = 0; call < 3; ++call) se_model_forward(b, in, out_b, 3);
    EXPECT_EQ(std::memcmp(out_a, out_b, sizeof out_a), 0);
    se_model_destroy(a);
    se_model_destroy(b);

    nn_model_gate_close_for_test(true);
    EXPECT_EQ(nn_frame_create_net(SynConfig(), Network(), 0, 0), nullptr);
    // Reopened before the next check so that its null comes from the last argument, 160, and not
    // from the gate; later tests also need it open.
    nn_model_gate_close_for_test(false);
    EXPECT_EQ(nn_frame_create_net(SynConfig(), Network(), 0, 160), nullptr);
}

}  // namespace
