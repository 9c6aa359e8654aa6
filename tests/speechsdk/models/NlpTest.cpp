// The residual-echo (NLP) network and model: the weight layout, the
// transparent construction and the warm-up through both process operations,
// a one-hot wiring of every stage against a closed-form reference, both
// forms on copies of one state, the two-part call, the two input layouts on
// one history, creation, and the audio-thread rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/AudioThreadHarness.h"
#include "support/SanitizerBuild.h"

namespace {

// Sanitizer builds run fewer frames to keep the run time down. Other lengths derive from this one:
// the shared history is a quarter of it (35 or 10 frames) and the switch between forms comes at
// half (70 or 20).
constexpr int32_t kFrames = qix_test::kSanitizedBuild ? 40 : 140;

using L = nlpnet_layer;
constexpr int32_t kLayerCount = static_cast<int32_t>(L::kCount);
// The state size is given in bytes, so 274528 bytes become 68632 floats.
constexpr int32_t kStateFloats = kNlpStateSize / 4;
constexpr int32_t kTableFloats = kNlpWeightFloats + 4;  // with the descriptor slot

struct Destroy {
    void operator()(nlpnet_model* m) const { nlpnet_destroy(m); }
};
using Model = std::unique_ptr<nlpnet_model, Destroy>;

// Memory from aligned_alloc has to go back through free; the default deleter of a float[] pointer
// would call delete[] on it.
struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<float[], AlignedFree>;
Buffer Aligned(int32_t floats) {
    // Rounds the byte count up to a multiple of the 32-byte alignment, as aligned_alloc expects:
    // 10 floats are 40 bytes and become 64. The whole rounded block is cleared, so a new buffer
    // serves both as a start-of-stream state and as an all-zero weight table.
    const size_t bytes = (static_cast<size_t>(floats) * 4 + 31) / 32 * 32;
    auto* p = static_cast<float*>(std::aligned_alloc(32, bytes));
    std::memset(p, 0, bytes);
    return Buffer(p);
}

bool TwinRuns() { return se_use_avx2() != 0; }

// Makes the forward passes read a table for the test's scope.
struct UseWeights {
    // The override is global to the process and lasts until the destructor passes null. Declare
    // the guard after the buffer it points to: locals die in reverse order, so the override is
    // lifted before the table is freed.
    explicit UseWeights(const float* t) { nlpnet_use_weights_for_test(t); }
    ~UseWeights() { nlpnet_use_weights_for_test(nullptr); }
};

// Seeded weights scaled by 1/sqrt(fan-in), small biases, gate kernels too.
Buffer SeededTable(uint32_t seed) {
    Buffer t = Aligned(kTableFloats);
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int32_t i = 0; i < kLayerCount; ++i) {
        // The generator is drawn in layer order, weights before bias, so a seed gives the same
        // table on each run. A layer has 3 taps per input channel, hence a fan-in of 3 * cin: E1
        // with 7 inputs is scaled by 1/sqrt(21), about 0.218.
        const nlpnet_layer_shape s = nlpnet_layer_of(static_cast<L>(i));
        const float scale = 1.0f / std::sqrt(3.0f * static_cast<float>(s.cin));
        for (int32_t k = 0; k < s.cout * 3 * s.cin; ++k) t[static_cast<size_t>(s.w + k)] = u(g) * scale;
        // Gate kernels report a bias offset of -1, which must not be used as an index. Their
        // padding floats stay zero.
        if (s.b >= 0)
            for (int32_t k = 0; k < s.cout; ++k) t[static_cast<size_t>(s.b + k)] = 0.1f * u(g);
    }
    return t;
}

// Input frames: seeded features, the double-talk channel in [0, 1].
std::vector<float> Features(int32_t frames, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(frames) * kNlpFrameFloats);
    // Channels are interleaved per bin, so the index modulo the channel count is the channel, and
    // channel 6 is mapped from [-1, 1) to [0, 1).
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i % kNlpInChannels == 6) ? 0.5f + 0.5f * u(g) : u(g);
    return x;
}

// The network's own input ring driven by hand (the model's process step).
struct Ring {
    // The 8 floats past the frames hold the write position, which the forward pass finds there and
    // not in pos. Copying a Ring copies both, so a copy continues from the same point.
    alignas(32) float r[kNlpRingFrames * kNlpFrameFloats + 8] = {};
    int32_t pos = 0;
    void Push(const float* frame) {
        std::memcpy(r + pos * kNlpFrameFloats, frame, sizeof(float) * kNlpFrameFloats);
        // The position is advanced before it is stored, so the stored value names the next slot to
        // write, which is also the oldest frame once the ring is full. It is copied as raw integer
        // bits, not converted to a float. Push has to run before the forward pass of the same
        // frame.
        pos = (pos + 1) % kNlpRingFrames;
        std::memcpy(&r[kNlpRingFrames * kNlpFrameFloats], &pos, sizeof pos);
    }
};

// Arguments are output, ring, state and two part flags: (0, 0) runs the whole call, (1, 0) the
// first part and (0, 1) the second.
typedef void (*Forward)(float*, const float*, void*, int32_t, int32_t);

double Rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += static_cast<double>(x) * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

TEST(Nlp, WeightLayoutPadsOnlyAfterTheGateKernels) {
    // Stored order and shapes of the network: 4 gate kernels of 3 values,
    // each padded to 8; then weights and bias of 26 layers, unpadded.
    int32_t at = 0, values = 0;
    for (int32_t i = 0; i < kLayerCount; ++i) {
        const nlpnet_layer_shape s = nlpnet_layer_of(static_cast<L>(i));
        SCOPED_TRACE(i);
        // The running offset is rebuilt from the shapes alone, so a gap, an overlap or a reordered
        // layer shows up at the first layer it touches.
        EXPECT_EQ(s.w, at);
        at += s.cout * 3 * s.cin;
        values += s.cout * 3 * s.cin;
        if (i < 4) {
            EXPECT_EQ(s.b, -1);
            // A gate kernel has 3 values, and 5 padding floats bring it to 8. They move the offset
            // but are not counted as values.
            at += 5;
        } else {
            EXPECT_EQ(s.b, at);
            at += s.cout;
            values += s.cout;
        }
    }
    EXPECT_EQ(values, 47086);
    // 47086 values plus 4 * 5 padding floats make 47106 floats, or 188424 bytes.
    EXPECT_EQ(at * 4, 188424);
    EXPECT_EQ(nlpnet_state_size(), 274528);
    EXPECT_EQ(nlpnet_layer_of(L::kE1).cin, 7);
    EXPECT_EQ(nlpnet_layer_of(L::kOut).cout, 2);
}

TEST(Nlp, ConstructionIsATransparentMaskBehindTheWarmUpOfBothOperations) {
    const float* table = nlpnet_construction();
    const UseWeights use(table);  // also where the trained table is the default
    const nlpnet_layer_shape out = nlpnet_layer_of(L::kOut);
    for (int32_t i = 0; i < kNlpWeightFloats; ++i) {
        // The single nonzero float is the first bias of the output layer. With all weights zero
        // the two outputs are the constants 1 and 0, a mask that multiplies by 1 + 0i whatever the
        // input.
        const float want = i == out.b ? 1.0f : 0.0f;
        ASSERT_EQ(table[i], want) << "float " << i;
    }
    const char* slot = nullptr;
    std::memcpy(&slot, table + kNlpWeightFloats, sizeof slot);
    EXPECT_STREQ(slot, "tav_nlp_model_fused.json : VORN_DTD_NLP_0000 : ver=20250910");

    // 40 frames cover the 32 warm-up calls and 8 calls answered by the network.
    const std::vector<float> x = Features(40, 3);
    for (bool pairs : {false, true}) {
        SCOPED_TRACE(pairs ? "process2" : "process");
        Model m(nlpnet_create());
        ASSERT_NE(m, nullptr);
        std::vector<float> planar(static_cast<size_t>(kNlpFrameFloats)), o(kNlpOutFloats);
        std::vector<float> a(352), b(352), c(352), d(176);
        for (int32_t n = 0; n < 40; ++n) {
            const float* f = &x[static_cast<size_t>(n) * kNlpFrameFloats];
            for (int32_t bin = 0; bin < kNlpBins; ++bin) {
                // Rearranges one interleaved frame for both operations: process takes 7 planes of
                // 176 bins, process2 takes channels 0-1, 2-3 and 4-5 as pairs and channel 6 as a
                // plane.
                for (int32_t ch = 0; ch < 7; ++ch) planar[static_cast<size_t>(ch * 176 + bin)] = f[bin * 7 + ch];
                for (int32_t k = 0; k < 2; ++k) {
                    a[static_cast<size_t>(2 * bin + k)] = f[bin * 7 + k];
                    b[static_cast<size_t>(2 * bin + k)] = f[bin * 7 + 2 + k];
                    c[static_cast<size_t>(2 * bin + k)] = f[bin * 7 + 4 + k];
                }
                d[static_cast<size_t>(bin)] = f[bin * 7 + 6];
            }
            if (pairs)
                m->process2(m.get(), a.data(), b.data(), c.data(), d.data(), o.data());
            else
                m->process(m.get(), planar.data(), o.data());
            EXPECT_EQ(m->write_pos, (n + 1) % 3);
            int32_t counter = -1;
            std::memcpy(&counter, &m->ring[3 * kNlpFrameFloats], sizeof counter);
            EXPECT_EQ(counter, m->write_pos);
            for (int32_t i = 0; i < kNlpOutFloats; ++i) {
                float want = 1.0f;  // calls 1..32
                // Warm-up fills the whole output with 1.0, the second component included. From
                // call 33 (n = 32) that component becomes 0, which tells the network's answer from
                // the warm-up's. It sits at odd indices in the pair layout and from index 176 in
                // the planar one.
                if (n >= kNlpWarmup) want = pairs ? (i % 2 == 0 ? 1.0f : 0.0f) : (i < 176 ? 1.0f : 0.0f);
                ASSERT_EQ(o[static_cast<size_t>(i)], want) << "call " << n + 1 << " value " << i;
            }
            // The counters already advance on the first two calls, so the network builds its
            // history during the warm-up although its output is replaced.
            if (n < 2) {
                int32_t counters[11];
                ASSERT_EQ(nlpnet_ring_counters(m->state, counters), 11);
                for (int32_t r = 0; r < 11; ++r) EXPECT_EQ(counters[r], n + 1) << "ring " << r << " call " << n + 1;
            }
        }
    }
}

// One-hot wiring: channel 0 runs through every stage, the time taps pick
// known lags (E1 one frame back, B3 and B7 six back, the output layer two
// back, all others the newest frame) and the frequency taps the centre bin;
// gate kernels (0.1, 0.2, 0.3) on a double-talk plane of 0.5. Every value
// stays positive, so the activations pass it through and the output follows
// the U-Net's closed form.
TEST(Nlp, OneHotWiringFollowsTheClosedFormThroughEveryStage) {
    Buffer t = Aligned(kTableFloats);
    auto one = [&](L l, int32_t tap) {
        const nlpnet_layer_shape s = nlpnet_layer_of(l);
        // Weights are ordered by output channel, tap, then input channel, so tap 1 of E1 is 7
        // floats in. Everything not set here stays zero and carries no signal.
        t[static_cast<size_t>(s.w + tap * s.cin)] = 1.0f;  // W[0][tap][0]
    };
    one(L::kE1, 1);
    for (L l : {L::kE2, L::kE4, L::kE6, L::kE8, L::kD1f, L::kD1r, L::kD2f, L::kD2r, L::kD3f, L::kD3r}) one(l, 1);
    for (L l : {L::kE3, L::kE5, L::kE7, L::kD1t, L::kD2t, L::kD3t}) one(l, 2);
    one(L::kB3, 0);
    one(L::kB7, 0);
    one(L::kOut, 0);
    // The second output has a bias but no weights, so it must equal 0.5 exactly in all bins and
    // frames.
    t[static_cast<size_t>(nlpnet_layer_of(L::kOut).b + 1)] = 0.5f;
    const float gw[3] = {0.1f, 0.2f, 0.3f};
    for (L l : {L::kG1, L::kG2, L::kG3, L::kG4})
        for (int32_t k = 0; k < 3; ++k) t[static_cast<size_t>(nlpnet_layer_of(l).w + k)] = gw[k];
    UseWeights use(t.get());

    // The longest path reaches 15 frames back: one in E1, twice six in the bottleneck and two in
    // the output layer. From frame 15 on the full formula is therefore exercised, and before that
    // the zero history.
    constexpr int32_t kN = 30;
    // The value varies with both bin and frame so that a wrong tap changes the result. With a
    // period of 5 frames, lags of 6 and 12 fall on shifts of 1 and 2 and differ from the current
    // frame. Negative frames are zero, like the cleared state.
    auto xin = [](int32_t n, int32_t f) { return n < 0 ? 0.0 : 1.0 + 0.01 * f + 0.1 * (n % 5); };
    const double p = 0.5;
    // These offsets are not in the weight table, so the reference has to carry them. They are
    // listed G1 to G4, the reverse of the stored order of the kernels; index 0 goes with 176 bins
    // and index 3 with 22.
    const double bias[4] = {0.000255544612, 0.105742604, -0.240006894, -0.0195341408};  // G1..G4
    auto map = [&](int32_t k, int32_t i, int32_t F) {
        // Taps beyond either edge contribute nothing. For G1 an inner bin gets 0.5 * 0.6 plus the
        // offset, about 0.3003; the first bin loses 0.1 and gets about 0.2503, the last loses 0.3
        // and gets about 0.1503.
        return bias[k] + p * ((i > 0 ? gw[0] : 0.0) + gw[1] + (i < F - 1 ? gw[2] : 0.0));
    };
    // x at the encoder's output of frame n: the input one frame back.
    auto xe = [&](int32_t n, int32_t f) { return xin(n - 1, f); };
    auto s1 = [&](int32_t n, int32_t f) {
        if (n < 0) return 0.0;
        // Three halvings that keep even bins lead from 176 to 22 bins, so bottleneck bin j comes
        // from input bin 8 * j.
        auto x0 = [&](int32_t m, int32_t j) { return m < 0 ? 0.0 : xe(m, 8 * j); };
        // Each of the two bottleneck taps adds a copy from six frames back to its own input.
        // Applied twice, this gives the weights 1, 2, 1 at lags 0, 6 and 12.
        auto s4 = [&](int32_t j) { return x0(n, j) + 2 * x0(n - 6, j) + x0(n - 12, j) + map(3, j, 22) * x0(n, j); };
        auto s3 = [&](int32_t h) { return s4(h / 2) + map(2, h, 44) * xe(n, 4 * h); };
        auto s2 = [&](int32_t g) { return s3(g / 2) + map(1, g, 88) * xe(n, 2 * g); };
        // Each decoder level doubles the bins by repeating them and adds the gated skip. Bin 5
        // takes level 2 bin 2, then level 3 bin 1, then bottleneck bin 0, with skips from input
        // bins 5, 4 and 4.
        return s2(f / 2) + map(0, f, 176) * xe(n, f);
    };

    for (Forward fwd : {nlpnet_forward, nlpnet_forward_avx2}) {
        if (fwd == nlpnet_forward_avx2 && !TwinRuns()) continue;
        SCOPED_TRACE(fwd == nlpnet_forward ? "portable" : "avx2");
        Buffer state = Aligned(kStateFloats);
        Ring ring;
        // Channels 1 to 5 keep the value -3, so a stage that picked up one of them would miss the
        // expected output clearly.
        std::vector<float> frame(kNlpFrameFloats, -3.0f), out(kNlpOutFloats);  // other channels unused
        for (int32_t n = 0; n < kN; ++n) {
            for (int32_t f = 0; f < kNlpBins; ++f) {
                frame[static_cast<size_t>(f * 7)] = static_cast<float>(xin(n, f));
                frame[static_cast<size_t>(f * 7 + 6)] = static_cast<float>(p);
            }
            ring.Push(frame.data());
            fwd(out.data(), ring.r, state.get(), 0, 0);
            for (int32_t f = 0; f < kNlpBins; ++f) {
                // The output layer looks two frames back and E1 one more, so the first nonzero
                // output appears at frame 3.
                const double want = s1(n - 2, f);
                ASSERT_NEAR(out[static_cast<size_t>(2 * f)], want, 1e-5 * (1 + std::fabs(want)))
                    << "frame " << n << " bin " << f;
                ASSERT_EQ(out[static_cast<size_t>(2 * f + 1)], 0.5f);
            }
        }
    }
}

// Runs `frames` frames of x through fwd from `state`, appending outputs.
void RunFrames(Forward fwd, Ring& ring, float* state, const std::vector<float>& x, int32_t from, int32_t to,
         std::vector<float>* outs) {
    // Covers frames from `from` up to but not including `to`. Ring and state are both left
    // advanced, so a second call starting at the previous `to` continues the same stream, even
    // with another form.
    std::vector<float> out(kNlpOutFloats);
    for (int32_t n = from; n < to; ++n) {
        ring.Push(&x[static_cast<size_t>(n) * kNlpFrameFloats]);
        fwd(out.data(), ring.r, state, 0, 0);
        outs->insert(outs->end(), out.begin(), out.end());
    }
}

TEST(Nlp, FormsAgreeOnCopiesOfOneStateAndContinueEachOther) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    const Buffer table = SeededTable(7);
    UseWeights use(table.get());
    const std::vector<float> x = Features(kFrames, 5);
    const int32_t warm = kFrames / 4;
    Buffer s0 = Aligned(kStateFloats);
    Ring r0;
    std::vector<float> ignored;
    RunFrames(nlpnet_forward, r0, s0.get(), x, 0, warm, &ignored);  // a state with history

    Buffer sp = Aligned(kStateFloats), sa = Aligned(kStateFloats);
    // State and ring have to be copied together: both hold history, and each form must start from
    // the same moment.
    std::memcpy(sp.get(), s0.get(), kNlpStateSize);
    std::memcpy(sa.get(), s0.get(), kNlpStateSize);
    Ring rp = r0, ra = r0;
    std::vector<float> p, a;
    RunFrames(nlpnet_forward, rp, sp.get(), x, warm, kFrames, &p);
    RunFrames(nlpnet_forward_avx2, ra, sa.get(), x, warm, kFrames, &a);
    // The bound scales with the signal, and the small constant keeps it above zero: an RMS of 0.1
    // allows a difference of 1.1e-5. The RMS check that follows rules out agreement between two
    // silent outputs.
    const double bound = 1e-4 * Rms(p) + 1e-6;
    EXPECT_GT(Rms(p), 1e-3) << "the seeded network is not silent";
    for (size_t i = 0; i < p.size(); ++i) ASSERT_LE(std::fabs(p[i] - a[i]), bound) << "value " << i;
    int32_t cp[11], ca[11];
    nlpnet_ring_counters(sp.get(), cp);
    nlpnet_ring_counters(sa.get(), ca);
    // Samples may differ by rounding, but ring positions are integers and must match exactly.
    EXPECT_EQ(std::memcmp(cp, ca, sizeof cp), 0);

    // Portable for the first frames, then AVX2 on the same state.
    Buffer sm = Aligned(kStateFloats);
    Ring rm;
    std::vector<float> all_avx2, mixed;
    Buffer sx = Aligned(kStateFloats);
    Ring rx;
    // The cap of 100 applies to longer runs; with the present lengths half the frames is the
    // smaller value, 70 or 20.
    const int32_t switch_at = std::min(100, kFrames / 2);
    RunFrames(nlpnet_forward_avx2, rx, sx.get(), x, 0, kFrames, &all_avx2);
    RunFrames(nlpnet_forward, rm, sm.get(), x, 0, switch_at, &mixed);
    RunFrames(nlpnet_forward_avx2, rm, sm.get(), x, switch_at, kFrames, &mixed);
    const double bound2 = 1e-4 * Rms(all_avx2) + 1e-6;
    for (size_t i = 0; i < mixed.size(); ++i) ASSERT_LE(std::fabs(mixed[i] - all_avx2[i]), bound2) << "value " << i;
}

// The twin reads its broadcast forms' weights prepacked from the table in
// use: the same bits as transposing them in every call, for two tables in
// turn (a stale block after the swap would give the first table's bits).
TEST(Nlp, PackedWeightsGiveThePlainTwinsBitsAndFollowTheTable) {
    if (!TwinRuns()) GTEST_SKIP() << "no AVX2+FMA here";
    // The encoder's four time convolutions, the bottleneck's four frequency
    // convolutions and the decoder's time and ReLU convolutions.
    EXPECT_EQ(nlpnet_packed_layers_for_test(), 14);
    const std::vector<float> x = Features(kFrames / 2, 9);
    std::vector<float> first;
    for (uint32_t seed : {21u, 22u}) {
        SCOPED_TRACE(seed);
        const Buffer table = SeededTable(seed);
        UseWeights use(table.get());
        std::vector<float> packed, plain;
        for (bool on : {true, false}) {
            // The switch is global, so it is turned back on before the first ASSERT, whose early
            // return would otherwise leave later tests on the plain path.
            nlpnet_use_packed_for_test(on ? 1 : 0);
            Buffer s = Aligned(kStateFloats);
            Ring r;
            RunFrames(nlpnet_forward_avx2, r, s.get(), x, 0, kFrames / 2, on ? &packed : &plain);
        }
        nlpnet_use_packed_for_test(1);
        ASSERT_EQ(packed.size(), plain.size());
        EXPECT_EQ(std::memcmp(packed.data(), plain.data(), packed.size() * sizeof(float)), 0);
        if (first.empty()) {
            first = packed;
        } else {
            // Without this, a comparison of two tables that happened to give equal outputs would
            // say nothing about a stale block.
            EXPECT_NE(first, packed) << "the two tables give the same output";
        }
    }
}

TEST(Nlp, TwoPartCallEqualsTheWholeCallBitForBit) {
    const Buffer table = SeededTable(11);
    UseWeights use(table.get());
    const std::vector<float> x = Features(12, 9);
    for (Forward fwd : {nlpnet_forward, nlpnet_forward_avx2}) {
        if (fwd == nlpnet_forward_avx2 && !TwinRuns()) continue;
        Buffer whole = Aligned(kStateFloats), split = Aligned(kStateFloats);
        Ring rw, rs;
        // The fill value makes a write by the first part visible on frame 0; on later frames the
        // previous output plays that role.
        std::vector<float> ow(kNlpOutFloats), os(kNlpOutFloats, 7.0f);
        for (int32_t n = 0; n < 12; ++n) {
            rw.Push(&x[static_cast<size_t>(n) * kNlpFrameFloats]);
            rs.Push(&x[static_cast<size_t>(n) * kNlpFrameFloats]);
            fwd(ow.data(), rw.r, whole.get(), 0, 0);
            const std::vector<float> before = os;
            fwd(os.data(), rs.r, split.get(), 1, 0);
            ASSERT_EQ(os, before) << "the first part writes no output";
            fwd(os.data(), rs.r, split.get(), 0, 1);
            ASSERT_EQ(std::memcmp(ow.data(), os.data(), sizeof(float) * kNlpOutFloats), 0) << "frame " << n;
        }
        // Equal outputs could still hide a difference that surfaces frames later, so the carried
        // history is compared byte for byte.
        EXPECT_EQ(std::memcmp(whole.get(), split.get(), kNlpStateSize), 0);
    }
}

// Planar and pair inputs of one frame sequence give one network history: a
// model alternating the operations matches one that only takes pairs.
TEST(Nlp, BothOperationsFeedOneHistory) {
    const Buffer table = SeededTable(13);
    UseWeights use(table.get());
    // Four calls follow the 32 of warm-up, so each operation of the alternating model is compared
    // twice on real answers: planar at n = 32 and 34, pairs at 33 and 35.
    constexpr int32_t kN = 36;
    const std::vector<float> x = Features(kN, 4);
    Model mixed(nlpnet_create()), pairs(nlpnet_create());
    ASSERT_NE(mixed, nullptr);
    ASSERT_NE(pairs, nullptr);
    std::vector<float> planar(kNlpFrameFloats), a(352), b(352), c(352), d(176), om(352), op(352);
    for (int32_t n = 0; n < kN; ++n) {
        const float* f = &x[static_cast<size_t>(n) * kNlpFrameFloats];
        for (int32_t bin = 0; bin < 176; ++bin) {
            for (int32_t ch = 0; ch < 7; ++ch) planar[static_cast<size_t>(ch * 176 + bin)] = f[bin * 7 + ch];
            a[2 * bin] = f[bin * 7];
            a[2 * bin + 1] = f[bin * 7 + 1];
            b[2 * bin] = f[bin * 7 + 2];
            b[2 * bin + 1] = f[bin * 7 + 3];
            c[2 * bin] = f[bin * 7 + 4];
            c[2 * bin + 1] = f[bin * 7 + 5];
            d[bin] = f[bin * 7 + 6];
        }
        pairs->process2(pairs.get(), a.data(), b.data(), c.data(), d.data(), op.data());
        if (n % 2 == 0) {
            mixed->process(mixed.get(), planar.data(), om.data());
            for (int32_t bin = 0; bin < 176; ++bin) {
                // The planar form holds first components at 0..175 and second ones at 176..351;
                // the pair form interleaves them.
                ASSERT_EQ(om[bin], op[2 * bin]) << "frame " << n;
                ASSERT_EQ(om[176 + bin], op[2 * bin + 1]) << "frame " << n;
            }
        } else {
            mixed->process2(mixed.get(), a.data(), b.data(), c.data(), d.data(), om.data());
            ASSERT_EQ(om, op) << "frame " << n;
        }
    }
    // During the warm-up all outputs are 1.0 and would match trivially.
    EXPECT_NE(op[0], 1.0f) << "past the warm-up the seeded network answers";
    EXPECT_EQ(std::memcmp(mixed->state, pairs->state, kNlpStateSize), 0);
    EXPECT_EQ(std::memcmp(mixed->ring, pairs->ring, sizeof mixed->ring), 0);
}

TEST(Nlp, CreationKeepsItsFormAndRefusesWithNothingAllocated) {
    se_clear_avx2_for_test();
    Model portable(nlpnet_create());
    // The flag is set again before the first model is inspected, so the checks below show that a
    // model keeps the form chosen at its creation.
    se_set_avx2(1);
    Model chosen(nlpnet_create());
    ASSERT_NE(portable, nullptr);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(portable->process, nlpnet_process);
    EXPECT_EQ(portable->process2, nlpnet_process2);
    EXPECT_EQ(chosen->process, TwinRuns() ? nlpnet_process_avx2 : nlpnet_process);
    EXPECT_EQ(chosen->process2, TwinRuns() ? nlpnet_process2_avx2 : nlpnet_process2);
    EXPECT_EQ(portable->destroy, nlpnet_destroy);
    EXPECT_STREQ(portable->descriptor, nlpnet_descriptor());
    EXPECT_EQ(portable->state_size, 274528);
    EXPECT_EQ(portable->warmup, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(portable->state) % 32, 0u);
    {
        nn_model_gate_close_for_test(true);
        qix_test::AudioThreadScope nothing_allocated("refused constructor");
        // EXPECT is used, not ASSERT, so that a failure still reaches the line that reopens the
        // gate for later tests.
        EXPECT_EQ(nlpnet_create(), nullptr);
        nn_model_gate_close_for_test(false);
    }
    nlpnet_destroy(nullptr);
}

TEST(Nlp, ProcessStepsAllocateNothingOnTheAudioThread) {
    // Models and buffers are created before the audio-thread scope opens. The scope object is
    // declared last and so ends first, which leaves the freeing of the models outside it.
    std::vector<Model> models;
    for (bool avx2 : {false, true}) {
        // The form is fixed at creation, so the flag is cleared around the first model and
        // restored right after it.
        if (!avx2) se_clear_avx2_for_test();
        models.emplace_back(nlpnet_create());
        se_set_avx2(1);
    }
    std::vector<float> in(7 * 176, 0.25f), pair(352, 0.1f), plane(176, 0.5f), out(352);
    qix_test::AudioThreadScope rt("nlp process steps");
    for (Model& m : models) {
        ASSERT_NE(m, nullptr);
        for (int32_t f = 0; f < 3; ++f) {
            m->process(m.get(), in.data(), out.data());
            m->process2(m.get(), pair.data(), pair.data(), pair.data(), plane.data(), out.data());
        }
    }
}

}  // namespace
