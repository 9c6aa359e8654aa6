// The residual-echo network's per-frame kernels: the gate, the frequency
// upsampler and the 3-tap frequency convolutions, at every call row through
// the reference and the twin comparator, plus their edge-bin rules, the
// leaky slope and the four gating-map biases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarnessB1.h"

namespace {

using namespace kernel_test;

// ---- gate and upsampler ----

struct Gate {
    // One gate case: C channels at each of F bins are scaled by a map holding one value per bin.
    // Each ring holds T minus its own offset frames, so the row "rings, C 5" has T 12 and rings of
    // 5 (out), 8 (map) and 6 (in) frames, and their wrap points differ.
    const char* what;
    int32_t F, C, T, steps, out_off, map_off, in_off;
};

// Initialised by position: F, C, T, steps, then the offsets of out, map and in. The three offsets
// share a type, so a swapped pair would still compile and only change the ring lengths.
const Gate kGates[] = {
    {"nlp 176", 176, 8, 31, 1, 30, 30, 28},    {"nlp 88", 88, 16, 29, 1, 28, 28, 26},
    {"nlp 44", 44, 24, 27, 1, 26, 26, 24},     {"nlp 22", 22, 32, 25, 1, 24, 24, 22},
    {"rings, C 5", 3, 5, 12, 2, 7, 4, 6},      {"plain map, C 13", 4, 13, 9, 3, 5, 6, 2},
};

TEST(NnMulBcast, EveryCallRowBitIdenticalToTheProduct) {
    uint32_t seed = 4000;
    for (const auto& g : kGates) {
        const RingShape out = RingShape::Of(g.T, g.out_off, g.F * g.C), map = RingShape::Of(g.T, g.map_off, g.F),
                       in = RingShape::Of(g.T, g.in_off, g.F * g.C);
        // One call advances steps frames, so this count goes past the end of the longest ring:
        // "rings, C 5" gets 8 / 2 + 2 = 6 calls, 12 frames for a ring of 8.
        const int32_t calls = std::max({out.L, map.L, in.L}) / g.steps + 2;
        // The order {map, in} fixes the input indices used in both lambdas: ins[0] is the map and
        // ins[1] the data. Form 1 takes the AVX2 kernel only if UseTwin() holds; otherwise the
        // portable kernel runs in both places. The gate needs no scratch, hence the size 0.
        RunTwins(
            g.what, {map, in}, {g.steps, g.steps}, out, g.steps, calls, 0, seed += 5,
            [&](int form, float* o, const std::vector<const float*>& ins, float*) {
                (form == 1 && UseTwin() ? nn_mul_bcast_avx2 : nn_mul_bcast)(o, ins[0], ins[1], g.T, g.F, g.C, g.steps,
                                                                           g.out_off, g.map_off, g.in_off);
            },
            [&](const std::vector<const Ring*>& ins) {
                Expected e(g.steps, g.F * g.C);
                for (int32_t s = 0; s < g.steps; ++s)
                    for (int32_t f = 0; f < g.F; ++f)
                        for (int32_t c = 0; c < g.C; ++c) {
                            // A call works on the last steps frames of the T-frame window: T 12
                            // with steps 2 gives frames 10 and 11.
                            const int32_t i = g.T - g.steps + s;
                            // The float product itself: the kernels make exactly this one rounding.
                            const float v = ins[1]->Nominal(i, f * g.C + c, g.steps) * ins[0]->Nominal(i, f, g.steps);
                            // Widening the float product to double is exact, so the bit comparison
                            // sees the kernel's own rounding. A product computed in double would
                            // keep digits that a float result cannot have.
                            e.val[e.Index(s, f * g.C + c)] = v;
                        }
                return e;
            },
            Tolerance{0.0, 0.0, true});
    }
}

// A single frame with T 1, steps 1 and zero offsets, so no ring wrap plays a part and the buffers
// are plain arrays of bins times channels.
TEST(NnMulBcast, ZeroMapBinGivesZerosAndOnesCopy) {
    const int32_t F = 5, C = 11;
    Rng rng(9);
    const auto x = rng.Vector(size_t(F) * C);
    std::vector<float> map = {1, 0, 1, 0, 1}, out(size_t(F) * C + 1);
    for (int form = 0; form < 2; ++form) {
        (form == 1 && UseTwin() ? nn_mul_bcast_avx2 : nn_mul_bcast)(out.data(), map.data(), x.data(), 1, F, C, 1, 0,
                                                                   0, 0);
        // The expected value for a zero bin is 0.0f * x and not a plain 0: a negative x gives -0,
        // and SameBits tells the two zeros apart. A kernel that skipped the multiply and stored +0
        // would fail here.
        for (int32_t f = 0; f < F; ++f)
            for (int32_t c = 0; c < C; ++c)
                EXPECT_TRUE(SameBits(out[f * C + c], map[f] != 0 ? x[f * C + c] : 0.0f * x[f * C + c])) << f << " " << c;
    }
}

// One upsampler case. F counts the input bins, so an output frame has 2·F rows of C floats and the
// output ring's row is twice as long as the input's.
struct Up {
    const char* what;
    int32_t F, C, T, steps, out_off, in_off;
};

// The last two rows exercise unequal rings: "ring out 3" writes a ring of 5 - 2 = 3 frames from a
// ring of 1, and "rings, steps 2" pairs 7 output frames with 6 input frames.
const Up kUps[] = {
    {"nlp 22->44", 22, 32, 9, 1, 8, 8},  {"nlp 44->88", 44, 24, 7, 1, 6, 6}, {"nlp 88->176", 88, 16, 5, 1, 4, 4},
    {"ring out 3", 4, 5, 5, 1, 2, 4},    {"rings, steps 2", 3, 9, 11, 2, 4, 5},
};

TEST(NnFupsample2, EveryCallRowCopiesEachRowTwice) {
    uint32_t seed = 4100;
    for (const auto& u : kUps) {
        const RingShape out = RingShape::Of(u.T, u.out_off, 2 * u.F * u.C), in = RingShape::Of(u.T, u.in_off, u.F * u.C);
        RunTwins(
            u.what, {in}, {u.steps}, out, u.steps, std::max(out.L, in.L) / u.steps + 2, 0, seed += 5,
            [&](int form, float* o, const std::vector<const float*>& ins, float*) {
                (form == 1 && UseTwin() ? nn_fupsample2_avx2 : nn_fupsample2)(o, ins[0], u.T, u.F, u.C, u.steps,
                                                                             u.out_off, u.in_off);
            },
            [&](const std::vector<const Ring*>& ins) {
                Expected e(u.steps, 2 * u.F * u.C);
                // Integer division maps output rows to input bins: rows 0 and 1 both read bin 0,
                // rows 2 and 3 read bin 1. The values are copied, not interpolated, so the
                // comparison can demand equal bits.
                for (int32_t s = 0; s < u.steps; ++s)
                    for (int32_t r = 0; r < 2 * u.F; ++r)
                        for (int32_t c = 0; c < u.C; ++c)
                            e.val[e.Index(s, r * u.C + c)] = ins[0]->Nominal(u.T - u.steps + s, (r / 2) * u.C + c, u.steps);
                return e;
            },
            Tolerance{0.0, 0.0, true});
    }
}

// ---- frequency convolutions ----

enum class FK { kLeaky, kLinear, kStrided, kScalar };

// One frequency convolution case. F counts input bins and S is the stride, 1 for every kind but
// kStrided. The bias of kScalar is b0, one value for all output channels; the other kinds ignore
// b0 and take a bias per channel.
struct Fc {
    const char* what;
    FK kind;
    int32_t F, Cin, Cout, S, T, out_off, in_off;
    float b0;
    // Rounds down: F 5 with S 2 gives 2 output bins, whose windows end at input bin 3, so bin 4 is
    // read by neither.
    int32_t F_out() const { return F / S; }
};

// Built on each call, with the gate rows taking their biases from the kernels' own table. The test
// of the bias values below pins that table, so a wrong entry shows there and not here.
std::vector<Fc> FconvShapes() {
    const float* sb = nn_fconv_scalar_bias_values;
    return {
        {"nlp leaky 176", FK::kLeaky, 176, 8, 8, 1, 31, 28, 30, 0},
        {"nlp strided 176", FK::kStrided, 176, 16, 16, 2, 29, 26, 28, 0},
        {"nlp strided 88", FK::kStrided, 88, 24, 24, 2, 27, 24, 26, 0},
        {"nlp strided 44", FK::kStrided, 44, 32, 32, 2, 25, 22, 24, 0},
        {"nlp gate 176", FK::kScalar, 176, 1, 1, 1, 31, 30, 30, sb[0]},
        {"nlp gate 88", FK::kScalar, 88, 1, 1, 1, 29, 28, 28, sb[1]},
        {"nlp gate 44", FK::kScalar, 44, 1, 1, 1, 27, 26, 26, sb[2]},
        {"nlp gate 22", FK::kScalar, 22, 1, 1, 1, 25, 24, 24, sb[3]},
        {"nlp linear 44", FK::kLinear, 44, 32, 32, 1, 9, 6, 8, 0},
        {"nlp linear 88", FK::kLinear, 88, 24, 24, 1, 7, 4, 6, 0},
        {"nlp linear 176", FK::kLinear, 176, 16, 16, 1, 5, 2, 4, 0},
        // Synthetic: the smallest frames, channel counts off the blocks,
        // odd strided frames, ring inputs with two steps.
        {"F 2 leaky Cout 1", FK::kLeaky, 2, 3, 1, 1, 6, 2, 3, 0},
        {"F 3 linear Cout 2", FK::kLinear, 3, 1, 2, 1, 6, 3, 2, 0},
        {"F 4 leaky Cout 6", FK::kLeaky, 4, 5, 6, 1, 8, 4, 2, 0},
        {"F 1 linear", FK::kLinear, 1, 4, 3, 1, 3, 1, 1, 0},
        {"F 5 strided", FK::kStrided, 5, 3, 5, 2, 7, 3, 4, 0},
        {"F 9 stride 3 Cout 7", FK::kStrided, 9, 9, 7, 3, 7, 4, 2, 0},
        {"scalar Cin 3 Cout 4", FK::kScalar, 7, 3, 4, 1, 6, 2, 1, 0.5f},
    };
}

// Passed to the kernels and to the reference alike. Leaky takes a double, and widening this float
// keeps its exact value, so both sides multiply by the same slope and not by the double nearest
// 0.2.
constexpr float kSlope = 0.2f;

// Single place where a case becomes a kernel call, since the argument lists differ by kind: the
// slope goes only to the leaky kinds, S only to the strided one. b may be null for kScalar, which
// never passes it on.
void RunFc(bool twin, const Fc& s, int32_t steps, float* out, const float* in, const float* W, const float* b) {
    switch (s.kind) {
        case FK::kLeaky:
            return (twin ? nn_fconv3_leaky_avx2 : nn_fconv3_leaky)(out, in, W, s.T, s.F, s.Cin, s.Cout, b, steps,
                                                                  s.out_off, s.in_off, kSlope);
        case FK::kLinear:
            return (twin ? nn_fconv3_linear_avx2 : nn_fconv3_linear)(out, in, W, s.T, s.F, s.Cin, s.Cout, b, steps,
                                                                    s.out_off, s.in_off);
        case FK::kStrided:
            // S sits between Cin and Cout here; both neighbours are integers, so a misplaced
            // argument would compile.
            return (twin ? nn_fconv3_strided_leaky_avx2 : nn_fconv3_strided_leaky)(
                out, in, W, s.T, s.F, s.Cin, s.S, s.Cout, b, steps, s.out_off, s.in_off, kSlope);
        case FK::kScalar:
            return (twin ? nn_fconv_scalar_bias_avx2 : nn_fconv_scalar_bias)(out, in, W, s.T, s.F, s.Cin, s.Cout,
                                                                            steps, s.out_off, s.in_off, s.b0);
    }
}

// One frame: output bin g, channel o = beta + sum over k, c of W[o][k][c] ·
// x[S·g + k - 1][c], bins outside the frame zero.
void FrameRef(const Fc& s, const float* x, const std::vector<float>& W, const std::vector<float>& b, double* val,
              double* mag) {
    // val and mag must each have room for F_out() · Cout doubles, laid out bin by bin with the
    // channels of a bin together.
    for (int32_t g = 0; g < s.F_out(); ++g)
        for (int32_t o = 0; o < s.Cout; ++o) {
            Acc a;
            a.v = s.kind == FK::kScalar ? s.b0 : b[o];
            // The magnitude starts from the bias as well, so a sum whose terms cancel still
            // carries the size of what went into it.
            a.m = std::fabs(a.v);
            for (int32_t k = 0; k < 3; ++k) {
                // The centre tap, k 1, lies on bin S·g: with S 2 and g 3 the taps read bins 5, 6
                // and 7. At g 0 the first tap falls on bin -1 and is skipped.
                const int32_t bin = s.S * g + k - 1;
                if (bin < 0 || bin >= s.F) continue;
                // Weights run by output channel, then tap, then input channel: with Cin 8, o 1, k
                // 2, c 0 the index is (1·3 + 2)·8 = 40.
                for (int32_t c = 0; c < s.Cin; ++c) a.Add(W[(size_t(o) * 3 + k) * s.Cin + c], x[bin * s.Cin + c]);
            }
            const size_t i = size_t(g) * s.Cout + o;
            // The slope applies to the finished sum, bias included. mag stays that of the sum
            // before the slope.
            val[i] = s.kind == FK::kLeaky || s.kind == FK::kStrided ? Leaky(a.v, kSlope) : a.v;
            mag[i] = a.m;
        }
}

TEST(NnFconv3Nlp, EveryCallRowAgainstReferenceAndTwin) {
    uint32_t seed = 4200;
    for (const auto& s : FconvShapes()) {
        for (int32_t steps : {1, 2}) {
            const int32_t L_in = s.T - s.in_off, L_out = s.T - s.out_off;
            // Two-step runs need rings of at least 3 frames and a small F, so the network's rows
            // and "F 1 linear", with rings of 2, run with one step only. The skip comes before the
            // seed advances, so skipped pairs use up no seed.
            if (steps > 1 && !(L_in > 2 && L_out > 2 && s.F < 10)) continue;  // the small rings run two steps too
            Rng rng(seed += 9);
            // The scale shrinks with the 3·Cin terms of a sum, about 0.2 for Cin 8, which keeps
            // outputs of similar size whatever the channel count.
            const auto W = rng.Vector(size_t(s.Cout) * 3 * s.Cin, 1.0f / std::sqrt(3.0f * s.Cin));
            const auto b = rng.Vector(size_t(s.Cout), 0.3f);
            const RingShape in = RingShape::Of(s.T, s.in_off, s.F * s.Cin), out = RingShape::Of(s.T, s.out_off, s.F_out() * s.Cout);
            // No tolerance is passed, so the default applies: float sums of many products round
            // along the way, unlike the single product of the gate or the copies of the upsampler.
            RunTwins(
                std::string(s.what) + " steps " + std::to_string(steps), {in}, {steps}, out, steps,
                std::max(in.L, out.L) / steps + 2, 0, seed + 1,
                [&](int form, float* o, const std::vector<const float*>& ins, float*) {
                    RunFc(form == 1 && UseTwin(), s, steps, o, ins[0], W.data(), b.data());
                },
                [&](const std::vector<const Ring*>& ins) {
                    Expected e(steps, s.F_out() * s.Cout);
                    // FrameRef fills a whole row of val and mag from its start, so channel and bin
                    // 0 of step t is the address handed over.
                    for (int32_t t = 0; t < steps; ++t)
                        FrameRef(s, ins[0]->Frame(s.T - steps + t, steps), W, b, &e.val[e.Index(t, 0)], &e.mag[e.Index(t, 0)]);
                    return e;
                });
        }
    }
}

// Which output bins an impulse at input bin q reaches: exactly those whose
// window S·g - 1 .. S·g + 1 holds q (the edge bins have two taps; input bins
// past the last window reach none).
TEST(NnFconv3Nlp, ImpulseReachesOnlyTheBinsWhoseWindowHoldsIt) {
    // Covers both edges and the stride's gaps. With F 7 and S 2 the output bins are centred on 0,
    // 2 and 4: q 5 reaches only the last one, and q 6 reaches none.
    const struct {
        FK kind;
        int32_t F, S, q;
    } cases[] = {{FK::kLeaky, 176, 1, 0}, {FK::kLinear, 44, 1, 43}, {FK::kScalar, 22, 1, 10}, {FK::kStrided, 176, 2, 0},
                 {FK::kStrided, 176, 2, 175}, {FK::kStrided, 7, 2, 6}, {FK::kStrided, 7, 2, 5}, {FK::kLinear, 2, 1, 1}};
    for (const auto& c : cases) {
        const Fc s{"impulse", c.kind, c.F, 2, 3, c.S, 1, 0, 0, 0.25f};
        // Equal positive weights make the outcome plain: a bin gives 0.25 without the impulse and
        // 0.25 + 0.5 = 0.75 with it. Both are positive, so the leaky kinds leave them as they are.
        std::vector<float> W(size_t(s.Cout) * 3 * s.Cin, 0.5f), b(size_t(s.Cout), 0.25f);
        std::vector<float> zero(size_t(s.F) * s.Cin + 1, 0.0f), imp = zero;
        imp[size_t(c.q) * s.Cin + 1] = 1.0f;
        for (int form = 0; form < 2; ++form) {
            std::vector<float> y0(size_t(s.F_out()) * s.Cout + 1), y1 = y0;
            RunFc(form == 1 && UseTwin(), s, 1, y0.data(), zero.data(), W.data(), b.data());
            RunFc(form == 1 && UseTwin(), s, 1, y1.data(), imp.data(), W.data(), b.data());
            for (int32_t g = 0; g < s.F_out(); ++g) {
                // Bin g is centred on S·g and reaches one bin to each side. For F 176, S 2, q 175
                // only g 87, centred on 174, qualifies.
                const bool reached = std::abs(s.S * g - c.q) <= 1;
                for (int32_t o = 0; o < s.Cout; ++o)
                    EXPECT_EQ(y0[g * s.Cout + o] != y1[g * s.Cout + o], reached)
                        << "F " << c.F << " S " << c.S << " q " << c.q << " bin " << g << " form " << form;
            }
        }
    }
}

// Leaky slope 0.2 on the sum alone (one centre weight of 1, bias 0); the
// scalar-bias member with zero weights writes b0 everywhere.
TEST(NnFconv3Nlp, LeakySlopeAndScalarBias) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float x, want;
    } cases[] = {{-1.0f, -1.0f * kSlope}, {2.0f, 2.0f}, {0.0f, 0.0f}, {-1.5f, -1.5f * kSlope}};
    for (FK kind : {FK::kLeaky, FK::kStrided}) {
        // Stride 2 over two bins leaves one output bin and stride 1 leaves two; y[0] is centred on
        // x[0] in both, which is why only that bin is checked.
        const Fc s{"leaky", kind, 2, 1, 1, kind == FK::kStrided ? 2 : 1, 1, 0, 0, 0};
        const std::vector<float> W = {0, 1, 0}, b = {0};
        for (int form = 0; form < 2; ++form) {
            for (const auto& c : cases) {
                std::vector<float> x = {c.x, 0, 0}, y(3, 7.0f);
                RunFc(form == 1 && UseTwin(), s, 1, y.data(), x.data(), W.data(), b.data());
                EXPECT_TRUE(SameBits(y[0], c.want)) << c.x << " form " << form << ": " << y[0];
            }
            // NaN is not below zero, so the slope branch does not take it and it must come
            // through; a kernel that clamps or selects the wrong way would lose it.
            std::vector<float> x = {nan, 0, 0}, y(3, 7.0f);
            RunFc(form == 1 && UseTwin(), s, 1, y.data(), x.data(), W.data(), b.data());
            EXPECT_TRUE(std::isnan(y[0])) << "form " << form;
        }
    }
    const Fc s{"zero weights", FK::kScalar, 22, 1, 1, 1, 1, 0, 0, nn_fconv_scalar_bias_values[3]};
    Rng rng(5);
    const auto x = rng.Vector(22);
    const std::vector<float> W(3, 0.0f);
    for (int form = 0; form < 2; ++form) {
        std::vector<float> y(23, 1.0f);
        // The null bias is allowed because kScalar uses b0. Zero weights add only zeros to it, so
        // the comparison can be exact, and the initial 1.0 exposes a bin left unwritten.
        RunFc(form == 1 && UseTwin(), s, 1, y.data(), x.data(), W.data(), nullptr);
        for (int32_t g = 0; g < 22; ++g) EXPECT_EQ(y[g], s.b0) << g;
    }
}

// The gating maps' biases are the float32 values nearest to the decimals
// the network was trained with (the second list gives fewer digits).
TEST(NnFconv3Nlp, GateBiasesAreTheNetworksValues) {
    const double exact[4] = {0.000255544612, 0.105742604, -0.240006894, -0.0195341408};
    const double shorter[4] = {0.0002555446, 0.1057426, -0.2400069, -0.01953414};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(nn_fconv_scalar_bias_values[i], static_cast<float>(exact[i])) << i;
        // The margin is relative with a small absolute part: for the first value it is about
        // 1.3e-10 + 1e-10, enough for the digits dropped from the shorter list.
        EXPECT_NEAR(nn_fconv_scalar_bias_values[i], shorter[i], 5e-7 * std::fabs(shorter[i]) + 1e-10) << i;
    }
}

}  // namespace
