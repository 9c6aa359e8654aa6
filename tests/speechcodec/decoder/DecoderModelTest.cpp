// The decoder model: its call table and state layout, level rules, bounds,
// reset, both kernel forms, and the clamped decompression of bad indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "DecoderFixtures.h"
#include "foundation/CpuFeatures.h"
#include "speechcodec/kernels/cnn_packed.h"
#include "speechcodec/vq/codec_vq.h"
#include "support/SanitizerBuild.h"

namespace {

using dec_test::SeedDecoderWeights;

// Fewer frames under the sanitizers: the network is slow there.
constexpr int32_t kLongRun = qix_test::kSanitizedBuild ? 40 : 300;
// Length of the random stream in the bounds and reset test, which decodes it three times: twice on
// one record and once on a fresh one.
constexpr int32_t kStream = qix_test::kSanitizedBuild ? 12 : 40;

// Owns one model for a scope. The model is null when creation is refused, and destroying null is
// allowed, so a failed assertion can leave the test without a crash.
struct Record {
    explicit Record(int32_t flags) : m(codec_decoder_create(flags)) {}
    ~Record() { codec_decoder_destroy(m); }
    codec_decoder_model* m;
};

// Ring length each call implies for the ring it writes and the one it reads.
void DerivedLengths(const codec_decoder_call& c, int32_t* l_out, int32_t* l_in) {
    // Recomputes lengths from the call's own shape so that the table can be checked against
    // itself. With T 10, K 3 and zero offsets a plain convolution leaves 8 frames; a dilated one
    // with SD 3 leaves 10 - 2 * 3 = 4.
    switch (c.op) {
        case kOpTconv: *l_out = c.SD * c.T - c.out_off; *l_in = c.T - c.in_off; break;
        case kOpElu: *l_out = c.T - c.out_off; *l_in = c.T - c.in_off; break;
        case kOpConvElu:
        case kOpLinear:
        case kOpConv: *l_out = c.T - c.K + 1 - c.out_off; *l_in = c.T - c.in_off; break;
        case kOpDilElu: *l_out = c.T - (c.K - 1) * c.SD - c.out_off; *l_in = c.T - c.in_off; break;
        // Addition takes its lengths straight from the table, so for this op the comparison with
        // the producer's ring is what tests them.
        case kOpAddElu: *l_out = c.L_out; *l_in = c.L_in; break;
        case kOpTanh: *l_out = c.T; *l_in = c.T; break;
    }
}

// Activations and additions keep the input's channel count, tanh yields a single channel, and the
// other ops set their own width.
int32_t OutWidth(const codec_decoder_call& c) {
    return (c.op == kOpElu || c.op == kOpAddElu) ? c.Cin : (c.op == kOpTanh ? 1 : c.Cout);
}

// Walks the calls in execution order, recording what each one leaves in its output ring and
// checking that the next reader expects exactly that. Reordering rows or changing one length
// therefore fails at the first consumer that disagrees.
TEST(CodecDecoderTable, RingsAgreeWithEveryCallAndFitTheState) {
    // Per ring: frames and channels as the writer leaves them.
    int32_t frames[kDecRingCount] = {};
    int32_t width[kDecRingCount] = {};
    // The embedding is written by the decompression before the first call, so its shape is entered
    // by hand: one frame of 320 values.
    frames[kDecEmb] = 1;
    width[kDecEmb] = 320;
    int32_t scratch_need = 0;
    for (int32_t i = 0; i < kCodecDecoderCalls; ++i) {
        const codec_decoder_call& c = kCodecDecoderCallTable[i];
        SCOPED_TRACE(i + 1);
        int32_t l_out = 0, l_in = 0;
        DerivedLengths(c, &l_out, &l_in);
        // The consumer reads the ring as its producer left it.
        EXPECT_EQ(l_in, frames[c.in]);
        EXPECT_EQ(c.op == kOpTanh ? 1 : c.Cin, width[c.in]);
        if (c.op == kOpAddElu) {
            // The second operand is checked against the fixed slot description, not against the
            // shape recorded by the walk.
            EXPECT_EQ(c.L_in2, kCodecDecoderRings[c.in2].frames);
            EXPECT_EQ(c.Cin, kCodecDecoderRings[c.in2].channels);
        }
        const codec_decoder_ring_slot& s = kCodecDecoderRings[c.out];
        // Several calls may leave different shapes in these rings, so the length is compared with
        // the call's own step count, where 0 stands for the full 160 samples, instead of with the
        // slot.
        if (c.out == kDecA || c.out == kDecB || c.out == kDecY) {
            EXPECT_EQ(l_out, c.steps == 0 ? 160 : c.steps) << "shared rings are written whole";
        } else if (c.out != kDecOut) {
            EXPECT_EQ(l_out, s.frames);
            EXPECT_EQ(OutWidth(c), s.channels);
        }
        // Rings carry one extra float after their data for the counter; the output buffer has
        // none. One frame of 320 channels thus needs a capacity of 321.
        EXPECT_LE(l_out * OutWidth(c) + (c.out == kDecOut ? 0 : 1), s.capacity);
        frames[c.out] = l_out;
        width[c.out] = OutWidth(c);
        if (c.op == kOpConvElu || c.op == kOpLinear || c.op == kOpDilElu)
            scratch_need = std::max(scratch_need, 2 * c.K * c.Cin);
        if (c.w_off >= 0) {
            int32_t fan_in = 0, count = 0;
            dec_test::CallShape(c, &fan_in, &count);
            // Offsets are in bytes. A multiple of 32 keeps each weight block at an AVX2 register
            // boundary relative to the start of the buffer.
            EXPECT_EQ(c.w_off % 32, 0);
            EXPECT_LE(c.w_off + count * 4, int32_t(kCodecDecoderWeightsSize));
        }
    }
    // Makes sure the walk found the large calls; a need left at 0 would satisfy the next check
    // without testing anything.
    EXPECT_GE(scratch_need, 920);
    EXPECT_GE(kCodecDecoderScratchFloats, scratch_need);
    // Slots inside the state, no two overlapping, the scratch after them.
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (int32_t r = 0; r < kDecRingCount; ++r) {
        const codec_decoder_ring_slot& s = kCodecDecoderRings[r];
        // A negative offset marks a ring that lies outside the state block, so it takes no part in
        // the overlap check.
        if (s.offset < 0) continue;
        // Slots with 0 frames have no fixed shape from which a capacity could be derived.
        if (s.frames > 0) {
            EXPECT_EQ(s.capacity, s.frames * s.channels + 1) << r;
        }
        spans.push_back({s.offset, s.offset + s.capacity});
    }
    // Added before sorting, so the scratch area goes through the same overlap check as the rings.
    spans.push_back({kCodecDecoderScratchOffset, kCodecDecoderScratchOffset + kCodecDecoderScratchFloats});
    std::sort(spans.begin(), spans.end());
    // After sorting by start, comparing neighbours is enough to rule out any overlap. Gaps between
    // slots are allowed.
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
    // Spans count floats and the state size counts bytes, hence the factor 4. The last span has to
    // end exactly at the end of the state.
    EXPECT_EQ(spans.back().second * 4, int32_t(codec_decoder_net_state_size()));
}

// Goes through no flag, decoder only, decompression only and then both. Creation looks at the
// loaded flags, so the buffers need no seeded weights here.
TEST(CodecDecoderModel, CreationNeedsBothBuffersLoaded) {
    codec_weights_reset_for_test();
    EXPECT_EQ(codec_decoder_create(0), nullptr);
    dec_test::MarkLoaded(codec_decoder_resolve, kCodecDecoderModelId);
    EXPECT_EQ(codec_decoder_create(0), nullptr);
    // Clears the decoder's flag again so that the next attempt has the decompression flag alone.
    codec_weights_reset_for_test();
    dec_test::MarkLoaded(codec_vqd_resolve, kCodecVqdModelId);
    EXPECT_EQ(codec_decoder_create(0), nullptr);
    dec_test::MarkLoaded(codec_decoder_resolve, kCodecDecoderModelId);
    Record r(0);
    ASSERT_NE(r.m, nullptr);
    EXPECT_STREQ(r.m->net_descriptor, kCodecDecoderDescriptor);
    EXPECT_EQ(r.m->net_state_size, 144000u);
    // A stateless decompression reports size 0, yet its state pointer must still be non-null.
    EXPECT_EQ(r.m->vqd_state_size, 0u);
    EXPECT_NE(r.m->vqd_state, nullptr);
    codec_weights_reset_for_test();
}

TEST(CodecDecoderModel, LevelRulesAndWarmup) {
    SeedDecoderWeights(1);
    Record r(kCodecDecoderCreatePortable);
    ASSERT_NE(r.m, nullptr);
    std::vector<float> out(160);
    // The return value is the count after the frame: a new record gives 23 first and 0 on its 24th
    // call.
    for (uint32_t want = 23;; --want) {
        EXPECT_EQ(r.m->forward(r.m, nullptr, out.data(), 0), want);
        if (want == 0) break;
    }
    // A further frame keeps the count at 0 instead of wrapping round, and a negative level is
    // accepted like level 0.
    EXPECT_EQ(r.m->forward(r.m, nullptr, out.data(), -4), 0u);
    // With no indices the network is fed the default embedding, bit for bit.
    EXPECT_EQ(0, std::memcmp(r.m->embedding, kCodecDefaultEmbedding, sizeof kCodecDefaultEmbedding));
    EXPECT_EQ(r.m->embedding[320], 0.0f) << "the embedding ring's counter stays 0";

    const int16_t idx[6] = {5, 1023, -1, 7, 0, 3};
    struct Case { int32_t level; float v[6]; };
    // v holds the indices the model should have stored, with -1 for a stage that adds nothing.
    // Level 1 takes one index, level 3 takes two, level 6 takes all six, and 9 behaves like 6.
    const Case cases[] = {
        {1, {5, -1, -1, -1, -1, -1}},
        {3, {5, 1023, -1, -1, -1, -1}},
        {6, {5, 1023, -1, 7, 0, 3}},
        {9, {5, 1023, -1, 7, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        r.m->forward(r.m, idx, out.data(), c.level);
        for (int32_t s = 0; s < 6; ++s) EXPECT_EQ(r.m->index[s], c.v[s]) << s;
        // Reference sum of the present stages, stage 2 skipped, later ones kept.
        for (int32_t d = 0; d < 320; d += 37) {
            // Codebooks are stored dimension by dimension, 1024 codewords each, so codeword 5 of
            // dimension d is at d * 1024 + 5. At level 6 the sum takes codewords 5, 1023, 7, 0 and
            // 3 from stages 0, 1, 3, 4 and 5.
            float want = dec_test::VqdCodebook(0)[d * 1024 + 5];
            for (int32_t s = 1; s < 6; ++s)
                if (c.v[s] >= 0.0f) want += dec_test::VqdCodebook(s)[d * 1024 + int32_t(c.v[s])];
            EXPECT_FLOAT_EQ(r.m->embedding[d], want) << d;
        }
    }
    codec_weights_reset_for_test();
}

// Indices above 1023 become 1023. A negative index becomes 0 in stage 0 but -1 in later stages,
// which skips the stage: -32768, -32768, 9 turns into 0, -1, 9.
TEST(CodecDecoderModel, OutOfRangeIndicesDecodeLikeTheirClampedVectors) {
    SeedDecoderWeights(2);
    struct Case { int16_t bad[6]; int16_t clamped[6]; int32_t level; };
    const Case cases[] = {
        {{1024, 0, 0, 0, 0, 0}, {1023, 0, 0, 0, 0, 0}, 6},
        {{32767, 32767, 32767, 32767, 32767, 32767}, {1023, 1023, 1023, 1023, 1023, 1023}, 6},
        {{-1, 4, 4, 4, 4, 4}, {0, 4, 4, 4, 4, 4}, 6},
        {{-32768, -32768, 9, -2, 2000, -1}, {0, -1, 9, -1, 1023, -1}, 6},
        {{7, -5, 3000, 0, 0, 0}, {7, -1, 1023, 0, 0, 0}, 3},
    };
    std::vector<float> a(160), b(160);
    for (const Case& c : cases) {
        // New records for each case, so that no history from the previous one hides or causes a
        // difference.
        Record x(kCodecDecoderCreatePortable), y(kCodecDecoderCreatePortable);
        ASSERT_NE(x.m, nullptr);
        // The second frame runs over rings filled by the first, so a difference in state would
        // show as well.
        for (int32_t f = 0; f < 2; ++f) {
            x.m->forward(x.m, c.bad, a.data(), c.level);
            y.m->forward(y.m, c.clamped, b.data(), c.level);
            ASSERT_EQ(0, std::memcmp(x.m->embedding, y.m->embedding, 320 * sizeof(float)));
            ASSERT_EQ(a, b);
        }
    }
    codec_weights_reset_for_test();
}

TEST(CodecDecoderModel, OutputsBoundedAndResetDecodesLikeFresh) {
    SeedDecoderWeights(3, 3.0f);  // large gain: the tanh saturates
    // The fresh record stays unused until the replay, so its first frame there really is the start
    // of a stream.
    Record r(0), fresh(0);
    ASSERT_NE(r.m, nullptr);
    std::mt19937 rng(9);
    std::vector<float> out(160), ref(160);
    // The frames are kept because the same stream is decoded again after the reset.
    std::vector<std::vector<int16_t>> frames(kStream, std::vector<int16_t>(6));
    for (auto& f : frames)
        for (auto& v : f) v = int16_t(rng() % 1024);
    for (auto& f : frames) {
        r.m->forward(r.m, f.data(), out.data(), 6);
        // The bounds are inclusive since a saturated tanh rounds to exactly 1 or -1. Written this
        // way the check also fails on NaN.
        for (float v : out) ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
    }
    r.m->reset(r.m);
    EXPECT_EQ(r.m->warmup, 24u);
    // The replay compares return values as well as samples, so the warm-up counts must step
    // together too.
    for (auto& f : frames) {
        EXPECT_EQ(r.m->forward(r.m, f.data(), out.data(), 4), fresh.m->forward(fresh.m, f.data(), ref.data(), 4));
        ASSERT_EQ(out, ref);
    }
    codec_decoder_reset(nullptr);
    codec_decoder_destroy(nullptr);
    codec_weights_reset_for_test();
}

// Feeds identical random frames to the portable record and to the one with automatic kernel
// choice. On a machine without the AVX2 kernels both use the same function and the comparison
// holds trivially.
TEST(CodecDecoderModel, TwinsAgreeOverALongRun) {
    SeedDecoderWeights(4);
    Record p(kCodecDecoderCreatePortable), t(0);
    ASSERT_NE(p.m, nullptr);
    ASSERT_NE(t.m, nullptr);
    EXPECT_EQ(p.m->forward, &codec_decoder_forward);
    EXPECT_EQ(t.m->forward, QixAeUseAvx2Kernels() ? &codec_decoder_forward_avx2 : &codec_decoder_forward);
    std::mt19937 rng(5);
    std::vector<float> a(160), b(160);
    double worst = 0.0, energy = 0.0;
    for (int32_t f = 0; f < kLongRun; ++f) {
        int16_t idx[6];
        for (auto& v : idx) v = int16_t(rng() % 1024);
        // Every eleventh frame (10, 21, 32 and so on) is a missing one; the rest draw a level from
        // 1 to 6.
        const int32_t level = f % 11 == 10 ? 0 : 1 + int32_t(rng() % 6);
        p.m->forward(p.m, idx, a.data(), level);
        t.m->forward(t.m, idx, b.data(), level);
        for (int32_t i = 0; i < 160; ++i) {
            worst = std::max(worst, double(std::fabs(a[i] - b[i])));
            energy += double(a[i]) * a[i];
        }
    }
    // Two silent outputs would agree perfectly, so the mean square over all samples must show a
    // real signal.
    EXPECT_GT(energy / (kLongRun * 160), 1e-4) << "the run carries signal";
    EXPECT_LT(worst, 1e-4) << "the two forms agree to rounding";
    codec_weights_reset_for_test();
}

// AVX2 records pack their convolutions' weights at creation: records made
// from the same weights share one packed set; a record made after the
// weights changed in place (as a forced reload changes them) gets its own
// and decodes the new weights, and the older records keep theirs.
TEST(CodecDecoderModel, PackedWeightsAreSharedUntilTheWeightsChange) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "portable form only";
    SeedDecoderWeights(6);
    Record a(0), b(0);
    ASSERT_NE(a.m, nullptr);
    ASSERT_NE(b.m, nullptr);
    ASSERT_NE(a.m->packed, nullptr);
    // Equal pointers prove sharing; equal contents alone would not.
    EXPECT_EQ(a.m->packed, b.m->packed);
    int packed = 0;
    for (int32_t i = 0; i < kCodecDecoderCalls; ++i) {
        EXPECT_EQ(a.m->packed_at[i], b.m->packed_at[i]) << i;
        // Calls that cannot be packed must have a null entry, not a stale pointer.
        EXPECT_EQ(a.m->packed_at[i] != nullptr, codec_decoder_call_packable(kCodecDecoderCallTable[i])) << i;
        packed += a.m->packed_at[i] != nullptr;
    }
    // Guards against a packability rule that rejects nearly everything, which the loop above would
    // accept.
    EXPECT_GE(packed, 20);

    // The edit below has to hit weights that belong to the packed set, so the row's op is pinned
    // first.
    ASSERT_EQ(kCodecDecoderCallTable[2].op, kOpConvElu);
    // Changes a single float after a and b exist; that must be enough for a new record to get a
    // set of its own.
    dec_test::DecoderWeights(kCodecDecoderCallTable[2].w_off)[0] += 0.5f;
    // The portable record serves as the reference for the edited weights.
    Record c(0), p(kCodecDecoderCreatePortable);
    ASSERT_NE(c.m, nullptr);
    ASSERT_NE(p.m, nullptr);
    EXPECT_NE(c.m->packed, a.m->packed);
    const int16_t idx[6] = {5, 900, 17, 1023, 0, 64};
    std::vector<float> x(160), y(160), z(160);
    double worst = 0.0, moved = 0.0;
    for (int32_t f = 0; f < 6; ++f) {
        c.m->forward(c.m, idx, x.data(), 6);
        p.m->forward(p.m, idx, y.data(), 6);
        a.m->forward(a.m, idx, z.data(), 6);
        for (int32_t i = 0; i < 160; ++i) {
            worst = std::max(worst, double(std::fabs(x[i] - y[i])));
            moved = std::max(moved, double(std::fabs(z[i] - y[i])));
        }
    }
    EXPECT_LT(worst, 1e-4) << "the new record packed the new weights";
    EXPECT_GT(moved, 1e-3) << "the older record kept the weights it was created with";
    codec_weights_reset_for_test();
}

// The decompression codebooks packed once per distinct content (shared by
// AVX2 records) give the embedding of the buffer's codebooks bit for bit;
// after the weights change generation (a load) a record reads the buffer.
TEST(CodecDecoderModel, PackedCodebooksSharedAndDroppedOnANewGeneration) {
    // The embedding is checked against a direct decompression from the buffer, first with the
    // packed copy in use and again after the generation has changed.
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "portable form only";
    SeedDecoderWeights(9);
    Record a(0), b(0);
    ASSERT_NE(a.m, nullptr);
    ASSERT_NE(b.m, nullptr);
    ASSERT_NE(a.m->vqd_packed, nullptr);
    EXPECT_EQ(a.m->vqd_packed, b.m->vqd_packed);
    const int16_t idx[6] = {5, 900, 17, 1023, 0, 64};
    std::vector<float> out(160);
    float want[320];
    a.m->forward(a.m, idx, out.data(), 6);
    // Takes the indices as the model stored them, so both sides sum the same codewords.
    codec_vqd_forward(want, a.m->index, nullptr);
    EXPECT_EQ(0, std::memcmp(a.m->embedding, want, sizeof want));

    // Stage 0's codeword 5 changed in place, then a new generation.
    for (int32_t k = 0; k < 320; ++k) dec_test::VqdCodebook(0)[k * 1024 + 5] += 1.0f;
    // The reset clears what loads wrote, so codebooks edited in place survive it while the
    // generation moves on. The existing record keeps decoding although new creation would be
    // refused.
    codec_weights_reset_for_test();
    a.m->forward(a.m, idx, out.data(), 6);
    codec_vqd_forward(want, a.m->index, nullptr);
    EXPECT_EQ(0, std::memcmp(a.m->embedding, want, sizeof want)) << "the buffer's codebooks after a load";
    codec_weights_reset_for_test();
}

// The first transposed convolution (one input frame, 320 -> 92 by 5 taps) on
// the record's packed copy of the decoder buffer's weights: the lone-frame
// pass gives the bits of the frame-blocked pass (the first frame of a
// two-frame call: the same sums in the same order) and lies within the
// twins' rounding bound (8 units of sum |w·x|) of both unpacked forms.
TEST(CodecDecoderModel, FirstTransposedConvolutionOnPackedWeights) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "portable form only";
    SeedDecoderWeights(8);
    const codec_decoder_call& c = kCodecDecoderCallTable[0];
    ASSERT_EQ(c.op, kOpTconv);
    // One input frame must yield SD output frames, the shape assumed by the buffer sizes below.
    ASSERT_EQ(c.steps, c.SD);
    Record r(0);
    ASSERT_NE(r.m, nullptr);
    const float* P = r.m->packed_at[0];
    ASSERT_NE(P, nullptr);
    const float* w = dec_test::DecoderWeights(c.w_off);
    const float* b = dec_test::DecoderWeights(c.b_off);
    const int32_t S = c.SD, n = S * c.Cout;
    std::mt19937 rng(9);
    std::normal_distribution<float> g(0.0f, 2.0f);
    for (int round = 0; round < 4; ++round) {
        // Two input frames and the counter; the one-frame call reads the first.
        std::vector<float> in(2 * size_t(c.Cin) + 1, 0.0f), x(size_t(c.Cin) + 1, 0.0f);
        for (int32_t i = 0; i < 2 * c.Cin; ++i) in[size_t(i)] = g(rng);
        // Zeroes the first frame but leaves the second random, so the two-frame call also shows
        // that the later frame does not reach the first frame's output.
        if (round == 3) std::fill(in.begin(), in.begin() + c.Cin, 0.0f);  // the bias alone
        std::copy(in.begin(), in.begin() + c.Cin, x.begin());
        // Each output has one more float for the counter that the kernels write after the samples.
        std::vector<float> one(size_t(n) + 1), two(2 * size_t(n) + 1), tw(size_t(n) + 1), po(size_t(n) + 1);
        cnn_tconv_packed_avx2(one.data(), x.data(), P, 1, c.Cin, c.Cout, S, c.K, b, S, 0, 0);
        cnn_tconv_packed_avx2(two.data(), in.data(), P, 2, c.Cin, c.Cout, S, c.K, b, 2 * S, 0, 0);
        cnn_tconv_transpose_linear_avx2(tw.data(), x.data(), w, 1, c.Cin, c.Cout, S, c.K, b, S, 0, 0);
        cnn_tconv_transpose_linear(po.data(), x.data(), w, 1, c.Cin, c.Cout, S, c.K, b, S, 0, 0);
        // Compares the first S output frames, which depend on the first input frame.
        ASSERT_EQ(0, std::memcmp(one.data(), two.data(), sizeof(float) * size_t(n))) << "round " << round;
        int32_t counter = 0;
        // The counter is an integer stored in a float slot, so its bits are copied out; converting
        // the float would give a wrong number.
        std::memcpy(&counter, &one[size_t(n)], sizeof counter);
        EXPECT_EQ(counter, S);
        for (int32_t k = 0; k < S; ++k)
            for (int32_t o = 0; o < c.Cout; ++o) {
                // Sums the magnitudes of all terms, bias included, because rounding error grows
                // with these and not with the result, which may cancel to near zero.
                double mag = std::fabs(double(b[o]));
                for (int32_t i = 0; i < c.Cin; ++i)
                    mag += std::fabs(double(w[(int64_t(o) * c.K + k) * c.Cin + i]) * x[size_t(i)]);
                // 2^-24 is the relative rounding error of one float operation. A magnitude of 16
                // gives a bound of 8 * 16 / 2^24, about 7.6e-6.
                const double bound = 8.0 * std::ldexp(mag, -24);
                // Output is stored frame by frame: with 92 channels, tap 2 and output 3 sit at 2 *
                // 92 + 3 = 187.
                const size_t at = size_t(k) * c.Cout + o;
                if (round == 3) {
                    // With zero input each product is zero, so the bias must come through exactly,
                    // without the rounding allowance.
                    ASSERT_EQ(one[at], b[o]) << k << " " << o;
                }
                ASSERT_LE(std::fabs(double(one[at]) - tw[at]), bound) << "twin, tap " << k << " out " << o;
                ASSERT_LE(std::fabs(double(one[at]) - po[at]), bound) << "portable, tap " << k << " out " << o;
            }
    }
    codec_weights_reset_for_test();
}

// Creation and destruction on two threads at once (the packed sets' lock;
// TSan sees the rest): every record ends with a packed set and decodes.
TEST(CodecDecoderModel, RecordsMadeOnTwoThreadsAtOnce) {
    if (!QixAeUseAvx2Kernels()) GTEST_SKIP() << "portable form only";
    SeedDecoderWeights(7);
    // Returns void because the ASSERT macros leave by a plain return. That ends this lambda alone,
    // and the record is still destroyed on the way out.
    auto work = [] {
        // Repeating lets the destruction of a record on one thread coincide with creation on the
        // other.
        for (int r = 0; r < 3; ++r) {
            Record a(0);
            ASSERT_NE(a.m, nullptr);
            ASSERT_NE(a.m->packed, nullptr);
            const int16_t idx[6] = {1, 2, 3, 4, 5, 6};
            std::vector<float> out(160);
            a.m->forward(a.m, idx, out.data(), 6);
            for (float v : out) ASSERT_TRUE(std::isfinite(v));
        }
    };
    std::thread t(work);
    work();
    // The join must come before the reset, which would otherwise clear the flags while the other
    // thread is still creating records.
    t.join();
    codec_weights_reset_for_test();
}

}  // namespace
