// Element-wise, upsampling and reshaping operators: the networks' call
// shapes and synthetic ones (rings, odd sizes) through the reference and the
// twin comparator (bit-identical forms), and the values the operators must
// give at their edges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"

namespace {

using namespace kernel_test;

// Runs each listed operator shape through a portable kernel and its AVX2 twin and checks both
// against values recomputed from the operator's definition. Shapes() supplies the calls, RunOp
// maps a shape to the kernel's argument list, and OpReference predicts the frames of one call from
// the same input rings. The first test hands both to RunTwins as callbacks, so the three must read
// a shape's fields the same way. The last two tests bypass the reference and compare small
// hand-written buffers.
enum class Op { kClip, kLeaky, kMul, kTranspose, kShuffle, kFup, kUp };

// For kTranspose F = A and C = B; for kShuffle a = groups, b = group_size;
// for kClip a = ceiling; for the upsamplers a = ch_off. Inputs are plain
// buffers of the call's frames unless in_off says otherwise.
struct OpShape {
    const char* what;
    Op op;
    // The table below fills these by position and they share one type, so a swapped pair still
    // compiles. A ring's length is T less its offset: T 20 with out_off 9 and in_off 11 means 11
    // output frames and 9 input frames.
    int32_t T, F, C, steps, out_off, in_off, a, b;
};

OpShape Plain(const char* what, Op op, int32_t F, int32_t C, int32_t steps, int32_t L_out, int32_t a = 0,
              int32_t b = 0) {
    // T is the output length, so out_off is 0, and in_off = L_out - steps leaves an input of
    // exactly the call's frames. With L_out 3 and steps 2, in_off is 1 and the input holds 2
    // frames.
    return {what, op, L_out, F, C, steps, 0, L_out - steps, a, b};
}

std::vector<OpShape> Shapes() {
    std::vector<OpShape> v = {
        Plain("tmr 200 shuffle", Op::kShuffle, 1, 324, 4, 4, 4, 81),
        Plain("tmr 1300 shuffle", Op::kShuffle, 1, 644, 4, 4, 4, 161),
        Plain("tmr 200 mul", Op::kMul, 81, 4, 4, 4),
        Plain("tmr 1300 mul", Op::kMul, 161, 4, 4, 4),
        Plain("tmr 200 transpose", Op::kTranspose, 81, 4, 4, 4),
        Plain("tmr 1300 transpose", Op::kTranspose, 161, 4, 4, 4),
        Plain("transpose B 1", Op::kTranspose, 7, 1, 2, 2),
        Plain("transpose A 1", Op::kTranspose, 1, 9, 2, 2),
        Plain("transpose 5x3", Op::kTranspose, 5, 3, 3, 3),
        {"fupsample ring out", Op::kFup, 9, 3, 5, 2, 4, 7, 2, 0},
        {"upsample ring out", Op::kUp, 6, 3, 5, 4, 3, 4, 3, 0},
        Plain("upsample steps 1", Op::kUp, 3, 4, 1, 1, 2),
        {"upsample odd steps", Op::kUp, 3, 2, 3, 5, 1, 1, 1, 0},
        {"clip rings, ceiling 0", Op::kClip, 20, 3, 5, 4, 9, 11, 0, 0},
        {"leaky rings", Op::kLeaky, 20, 3, 5, 4, 9, 11, 0, 0},
        {"mul rings", Op::kMul, 20, 2, 9, 3, 10, 12, 0, 0},
        {"shuffle ring out, 30 frames", Op::kShuffle, 34, 41, 12, 4, 4, 30, 3, 4},
        Plain("shuffle groups 1", Op::kShuffle, 2, 7, 2, 2, 1, 7),
        Plain("shuffle group size 1", Op::kShuffle, 2, 7, 2, 2, 7, 1),
        Plain("shuffle general, 5 groups", Op::kShuffle, 3, 15, 2, 2, 5, 3),
        // Two groups of 5 to 8 interleaved by unpacks; the frame's last rows
        // through the mask.
        Plain("shuffle 2 groups of 5", Op::kShuffle, 7, 10, 2, 3, 2, 5),
        {"shuffle 2 groups of 6, ring out", Op::kShuffle, 9, 5, 12, 4, 2, 5, 2, 6},
        // Wide rows: whole blocks, a block of four, a last short block redone.
        Plain("shuffle 2 groups of 15", Op::kShuffle, 5, 30, 2, 3, 2, 15),
        Plain("shuffle 2 groups of 9", Op::kShuffle, 3, 18, 2, 2, 2, 9),
        Plain("shuffle 4 groups of 7", Op::kShuffle, 5, 28, 2, 3, 4, 7),
        Plain("shuffle 4 groups of 5", Op::kShuffle, 1, 20, 1, 1, 4, 5),
        {"shuffle 2 groups of 17, ring out", Op::kShuffle, 9, 3, 34, 4, 2, 5, 2, 17},
    };
    // Each triple is C, steps and output length, with F fixed at 1 and a ceiling of 2. {8, 320,
    // 324} writes 320 frames a call into a ring of 324, so the second call has to wrap inside its
    // block.
    for (auto [C, steps, L] : {std::array<int32_t, 3>{64, 8, 10}, {16, 40, 42}, {8, 320, 324}, {88, 20, 22},
                               {32, 80, 84}, {8, 320, 330}})
        v.push_back({"tmr clip", Op::kClip, L, 1, C, steps, 0, L - steps, 2, 0});
    // Columns are C, steps, then three output lengths, each of which becomes a shape of its own.
    // {64, 8, 14, 10, 8} gives in_off 6, 2 and 0; in the last the output ring is no longer than
    // the call.
    const int32_t leaky[][5] = {{64, 8, 14, 10, 8},   {16, 40, 48, 42, 40},  {8, 320, 330, 324, 330},
                                {88, 20, 26, 22, 20}, {32, 80, 96, 84, 80}, {8, 320, 350, 330, 343}};
    for (const auto& r : leaky)
        for (int u = 2; u < 5; ++u) v.push_back({"tmr add leaky", Op::kLeaky, r[u], 1, r[0], r[1], 0, r[u] - r[1], 0, 0});
    // Columns are F, groups, group size and steps. C is the product of the middle two, which keeps
    // groups times group size equal to the row width the shuffle permutes.
    const int32_t ub[][4] = {{41, 2, 4, 4}, {41, 3, 4, 4}, {41, 4, 3, 4}, {41, 2, 17, 4}, {41, 3, 2, 4}, {41, 2, 3, 4},
                             {21, 2, 8, 2}, {21, 4, 4, 2}, {21, 4, 16, 2}, {21, 2, 12, 2}, {21, 2, 9, 2}, {11, 4, 8, 1},
                             {11, 4, 12, 1}, {11, 2, 56, 1}, {11, 2, 24, 1}, {11, 2, 16, 1}, {81, 2, 7, 4}, {81, 2, 3, 4}};
    for (const auto& r : ub)
        v.push_back(Plain("upper band shuffle", Op::kShuffle, r[0], r[1] * r[2], r[3], r[3], r[1], r[2]));
    for (int32_t F : {6, 11}) v.push_back(Plain("upper band fupsample", Op::kFup, F, 64, 1, 1, 48));
    for (int32_t F : {41, 81}) v.push_back(Plain("upper band fupsample", Op::kFup, F, 6, 4, 4, 8));
    v.push_back({"upper band upsample", Op::kUp, 1, 11, 32, 2, 0, 0, 32, 0});
    v.push_back({"upper band upsample", Op::kUp, 2, 21, 18, 4, 0, 0, 16, 0});
    return v;
}

int32_t InFrame(const OpShape& s) { return s.F * s.C; }
// Upsampling turns F rows into 2F - 1, and each output row carries a channels ahead of the C
// copied ones. F 3, C 5, a 2 gives 5 rows of 7, or 35 floats; the other operators keep the input's
// frame size.
int32_t OutFrame(const OpShape& s) {
    return (s.op == Op::kFup || s.op == Op::kUp) ? (2 * s.F - 1) * (s.a + s.C) : s.F * s.C;
}

void RunOp(bool twin, const OpShape& s, float* out, const std::vector<const float*>& in) {
    const float slope = 0.01f;
    switch (s.op) {
        case Op::kClip:
            // Clip reads the shape's a as its ceiling, an integer here, so fractional ceilings are
            // not covered by this table.
            return (twin ? nn_clip_max_avx2 : nn_clip_max)(out, in[0], s.T, s.F, s.C, s.a, s.steps, s.out_off, s.in_off);
        case Op::kLeaky:
            return (twin ? nn_add_leaky_relu_avx2 : nn_add_leaky_relu)(out, in[0], in[1], s.T, s.F, s.C, s.steps,
                                                                     s.out_off, s.in_off, slope);
        case Op::kMul:
            return (twin ? nn_mul_avx2 : nn_mul)(out, in[0], in[1], s.T, s.F, s.C, s.steps, s.out_off, s.in_off);
        case Op::kTranspose:
            return (twin ? nn_transpose_avx2 : nn_transpose)(out, in[0], s.T, s.F, s.C, s.steps, s.out_off, s.in_off);
        case Op::kShuffle:
            return (twin ? nn_channel_shuffle_avx2 : nn_channel_shuffle)(out, in[0], s.T, s.F, s.C, s.steps, s.out_off,
                                                                       s.in_off, 0, s.a, s.b);
        case Op::kFup:
            return (twin ? nn_fupsample2_concat_avx2 : nn_fupsample2_concat)(out, in[0], s.T, s.F, s.C, s.steps, 36, s.a,
                                                                           s.out_off, s.in_off);
        case Op::kUp:
            return (twin ? nn_upsample2_concat_avx2 : nn_upsample2_concat)(out, in[0], s.T, s.F, s.C, s.steps, 492, s.a,
                                                                         s.out_off, s.in_off);
    }
}

// Output element e of output frame t, from the definitions.
Expected OpReference(const OpShape& s, const std::vector<const Ring*>& ins) {
    Expected e(s.steps, OutFrame(s));
    const Ring& in = *ins[0];
    // Output frame t pairs with the t-th of the newest steps frames, counted on the nominal axis
    // that ends at T. Widening to double keeps the later products of two floats exact.
    auto x = [&](int32_t t, int32_t i) { return double(in.Nominal(s.T - s.steps + t, i, s.steps)); };
    // The second input at the first input's slots.
    auto x2 = [&](int32_t t, int32_t i) {
        return double(ins[1]->data()[int64_t(in.Slot(s.T - s.steps + t, s.steps)) * in.shape.n + i]);
    };
    for (int32_t t = 0; t < s.steps; ++t)
        for (int32_t o = 0; o < OutFrame(s); ++o) {
            double v = 0;
            const size_t k = e.Index(t, o);
            switch (s.op) {
                case Op::kClip: v = x(t, o) < s.a ? x(t, o) : s.a; break;
                case Op::kLeaky: {
                    // The sum is rounded to float before the sign test and the slope, as a
                    // single-precision add would leave it. Keeping the double sum would round once
                    // less and could miss a bit-exact result.
                    const double y = double(float(x(t, o) + x2(t, o)));
                    v = y < 0 ? y * double(0.01f) : y;
                    break;
                }
                case Op::kMul: v = x(t, o) * x2(t, o); break;
                // For A 5 and B 3, output element 6 is b = 1, a = 1, which reads input 1 * 3 + 1 =
                // 4.
                case Op::kTranspose: v = x(t, (o % s.F) * s.C + o / s.F); break;  // out[b][a] = in[a][b]
                case Op::kShuffle: {
                    // Here i is the group and j the place inside it, so neighbouring outputs come
                    // from successive groups. With 2 groups of 3, c = 3 gives i = 1, j = 1 and
                    // reads channel 1 * 3 + 1 = 4.
                    const int32_t f = o / s.C, c = o % s.C, i = c % s.a, j = c / s.a;
                    v = x(t, f * s.C + i * s.b + j);
                    break;
                }
                case Op::kFup:
                case Op::kUp: {
                    const int32_t w = s.a + s.C, row = o / w, c = o % w;
                    // Two kinds of element are marked unwritten: the channels below ch_off, and
                    // for the time upsampler the odd last frame. With steps 5, M is 2 and frame 4
                    // has no source; with steps 1, M is 0 and no frame is written.
                    if (c < s.a || (s.op == Op::kUp && t >= 2 * (s.steps / 2))) {
                        e.written[k] = 0;
                        continue;
                    }
                    if (s.op == Op::kFup) {
                        // Halving the row repeats each input row twice except the last, which
                        // appears once because there are 2F - 1 rows.
                        v = x(t, (row / 2) * s.C + c - s.a);
                    } else {
                        // Output frame t from input frame t / 2 of the M newest.
                        const int32_t M = s.steps / 2;
                        // The call takes only M new input frames, so the nominal index counts back
                        // from T by M rather than by steps. With T 6 and steps 4, frames 0 to 3
                        // read input frames 4, 4, 5, 5.
                        v = double(in.Nominal(s.T - M + t / 2, (row / 2) * s.C + c - s.a, M));
                    }
                    break;
                }
            }
            e.val[k] = v;
            e.mag[k] = std::fabs(v);
        }
    return e;
}

TEST(NnElementwise, EveryShapeAgainstReferenceAndBitIdenticalTwin) {
    uint32_t seed = 1000;
    for (const auto& s : Shapes()) {
        const bool two = s.op == Op::kLeaky || s.op == Op::kMul;
        // The time upsampler consumes half as many frames as it emits, rounded down, so its input
        // ring must advance by that amount to match the M used in OpReference.
        const int32_t produced = s.op == Op::kUp ? s.steps / 2 : s.steps;
        const RingShape inShape = RingShape::Of(s.T, s.in_off, InFrame(s));
        // Time upsampling doubles the frame axis, and out_off is then taken from 2T: T 6 with
        // out_off 3 leaves a ring of 9.
        const RingShape outShape = RingShape::Of(s.op == Op::kUp ? 2 * s.T : s.T, s.out_off, OutFrame(s));
        std::vector<RingShape> ins = {inShape};
        if (two) ins.push_back(inShape);
        Tolerance tol;
        tol.exact = true;
        tol.units = 1.0;
        tol.secondWriter = s.op == Op::kFup || s.op == Op::kUp;
        RunTwins(
            std::string(s.what) + " F " + std::to_string(s.F) + " C " + std::to_string(s.C), ins,
            std::vector<int32_t>(ins.size(), produced), outShape, s.steps,
            std::max(inShape.L, outShape.L) / std::max(1, s.steps) + 2, 0, seed += 13,
            [&](int form, float* out, const std::vector<const float*>& in, float*) {
                // Without AVX2 support form 1 falls back to the portable kernel, so the reference
                // check still runs for both forms.
                RunOp(form == 1 && UseTwin(), s, out, in);
            },
            [&](const std::vector<const Ring*>& in) { return OpReference(s, in); }, tol);
    }
}

TEST(NnElementwise, EdgeValues) {
    // One frame of 9 values (a vector and a tail in the twin), both forms.
    const float nz = -0.0f;
    struct Case {
        Op op;
        float a, b, want;
    };
    // For clip b goes unused. The leaky case of two negative zeros sums to -0, which is not below
    // zero and so passes through with its sign.
    const Case cases[] = {
        {Op::kClip, 2.5f, 0, 2.0f},  {Op::kClip, 2.0f, 0, 2.0f},        {Op::kClip, -7.0f, 0, -7.0f},
        {Op::kLeaky, 1.0f, -4.0f, 0.01f * -3.0f}, {Op::kLeaky, 1.0f, 2.0f, 3.0f}, {Op::kLeaky, nz, nz, nz},
        {Op::kMul, 3.0f, -0.5f, -1.5f},
    };
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        for (const auto& c : cases) {
            const std::vector<float> a(9, c.a), b(9, c.b);
            // The tenth float lies past the 9-value frame and must still be 99 afterwards, which
            // catches a twin that stores a whole vector for the tail.
            std::vector<float> y(10, 99.0f);
            // The final 2 is the clip ceiling; leaky and mul do not read it.
            const OpShape s = Plain("edge", c.op, 1, 9, 1, 1, 2);
            RunOp(twin, s, y.data(), {a.data(), b.data()});
            // Bits are compared because an ordinary float comparison treats -0 and +0 as equal.
            for (int i = 0; i < 9; ++i) EXPECT_TRUE(SameBits(y[i], c.want)) << twin << " " << int(c.op) << " " << y[i];
            EXPECT_EQ(y[9], 99.0f);
        }
    }
}

TEST(NnElementwise, ShuffleAndUpsampleLayouts) {
    // groups 2, group_size 3: a0 a1 a2 b0 b1 b2 becomes a0 b0 a1 b1 a2 b2;
    // F = 2 upsampled: input row 0 to output rows 0 and 1, row 1 to row 2,
    // the channel left of ch_off kept.
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        const float row[6] = {10, 11, 12, 20, 21, 22};
        float y[6];
        (twin ? nn_channel_shuffle_avx2 : nn_channel_shuffle)(y, row, 1, 1, 6, 1, 0, 0, 0, 2, 3);
        const float want[6] = {10, 20, 11, 21, 12, 22};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(y[i], want[i]) << twin;
        const float in[2] = {1, 2};
        // Three output rows of two floats: the negative values sit in the channel that must
        // survive, the zeros where the copied input lands.
        float up[6] = {-1, 0, -2, 0, -3, 0};
        (twin ? nn_fupsample2_concat_avx2 : nn_fupsample2_concat)(up, in, 1, 2, 1, 1, 0, 1, 0, 0);
        const float wantUp[6] = {-1, 1, -2, 1, -3, 2};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(up[i], wantUp[i]) << twin;
    }
}

}  // namespace
