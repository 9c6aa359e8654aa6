// Two-dimensional depthwise-separable kernels: the classifier's call shapes
// and synthetic ones (ring windows crossing the end, odd channel counts)
// through the reference and the twin comparator, and ReLU6 at its edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"

namespace {

using namespace kernel_test;

// The kind selects the size formulas in Shape2, the weight layout in MakeParams, the kernel pair
// in Run2 and the sum in Reference2, so a new value needs a case in each. kConv2d and kPw mix
// input into Cout channels, while the other four keep each channel to itself.
enum class K2 { kConv2d, kDwStrided, kDw, kT3, kAffine, kPw };

// Rows are filled by position and the nine sizes share one type, so two swapped numbers still
// compile and merely describe another shape. The methods derive output sizes from the input ones,
// and both the tests and the reference rely on these formulas.
struct Shape2 {
    const char* what;
    K2 kind;
    int32_t T, F, C, St, Sf, steps, out_off, in_off, Cout;  // Cout: conv2d and pwconv
    // Counts the window positions that fit into T input frames. With T 247 and St 2 the strided
    // form gives (247 - 3) / 2 + 1 = 123; the unstrided three-tap kinds lose two frames, and
    // affine and pw keep T.
    int32_t N_out() const {
        switch (kind) {
            case K2::kConv2d:
            case K2::kDwStrided: return (T - 3) / St + 1;
            case K2::kDw:
            case K2::kT3: return T - 2;
            default: return T;
        }
    }
    // The division drops bins that can't fill a last window: F 9 with Sf 2 gives 4 bins, starting
    // at 0, 2, 4 and 6. kT3 has taps in time alone, so its bin count stays F.
    int32_t F_out() const {
        if (kind == K2::kConv2d || kind == K2::kDwStrided) return (F - 3) / Sf + 1;
        return kind == K2::kDw ? F - 2 : F;
    }
    int32_t OutC() const { return (kind == K2::kConv2d || kind == K2::kPw) ? Cout : C; }
    int32_t InFrame() const { return kind == K2::kConv2d ? F : F * C; }
    // Frames that conv2d needs for one call: the last step starts at (steps - 1) * St and reads
    // three. Eight steps at stride 2 need 14 + 3 = 17.
    int32_t BlockFrames() const { return (steps - 1) * St + 3; }
};

// Cout is set to 0 because OutC takes C for depthwise kinds.
Shape2 Dw(int32_t T, int32_t F, int32_t C, int32_t St, int32_t Sf, int32_t steps, int32_t out_off, int32_t in_off) {
    return {"classifier dw strided", K2::kDwStrided, T, F, C, St, Sf, steps, out_off, in_off, 0};
}
// One offset serves both rings: at stride 1, output frame j starts its window at input frame j.
Shape2 Dw1(int32_t T, int32_t F, int32_t C, int32_t steps, int32_t off) {
    return {"classifier dw", K2::kDw, T, F, C, 1, 1, steps, off, off, 0};
}
// T equals steps here, so N_out equals steps as well, and both offsets are 0.
Shape2 Pw(int32_t F, int32_t Cin, int32_t Cout, int32_t steps) {
    return {"classifier pw", K2::kPw, steps, F, Cin, 1, 1, steps, 0, 0, Cout};
}

// In the classifier rows out_off is N_out - steps and in_off is St times that, so the call touches
// the newest frames. For T 119, St 2 and 4 steps, N_out is 59, giving 55 and 110. The synthetic
// rows depart from this on purpose with offsets that don't follow the formula.
std::vector<Shape2> Shapes() {
    std::vector<Shape2> v = {
        {"classifier conv2d", K2::kConv2d, 247, 161, 1, 2, 1, 8, 115, 230, 12},
        Dw(123, 159, 24, 1, 2, 8, 113, 113),
        Dw1(121, 79, 24, 8, 111),
        Dw(119, 77, 36, 2, 1, 4, 55, 110),
        Dw(59, 75, 72, 1, 2, 4, 53, 53),
        Dw1(57, 37, 108, 4, 51),
        Dw(55, 35, 144, 2, 2, 2, 25, 50),
        Dw1(27, 17, 192, 2, 23),
        Dw(25, 15, 240, 1, 2, 2, 21, 21),
        Dw(23, 7, 240, 2, 1, 1, 10, 20),
        Dw1(11, 5, 240, 1, 8),
        Dw1(9, 3, 240, 1, 6),
        {"classifier t3", K2::kT3, 7, 1, 240, 1, 1, 1, 4, 4, 0},
        {"classifier t3", K2::kT3, 5, 1, 240, 1, 1, 1, 2, 2, 0},
        {"classifier t3", K2::kT3, 3, 1, 240, 1, 1, 1, 0, 0, 0},
        {"classifier affine", K2::kAffine, 1, 1, 240, 1, 1, 1, 0, 0, 0},
        {"conv2d ring out, Sf 2", K2::kConv2d, 21, 9, 1, 1, 2, 3, 10, 0, 13},
        {"dw strided rings wrap", K2::kDwStrided, 31, 7, 11, 2, 2, 3, 6, 20, 0},
        {"dw rings wrap", K2::kDw, 20, 5, 9, 1, 1, 4, 9, 10, 0},
        {"t3 rows, rings", K2::kT3, 20, 3, 13, 1, 1, 3, 8, 12, 0},
        {"affine rings", K2::kAffine, 12, 2, 19, 1, 1, 3, 5, 6, 0},
        {"pw rings, odd", K2::kPw, 12, 3, 13, 1, 1, 3, 5, 6, 7},
    };
    // Each row is F, input channels, output channels and steps, in the order Pw takes them.
    const int32_t pw[][4] = {{159, 12, 24, 8}, {79, 24, 12, 8},   {79, 12, 24, 8},  {77, 24, 12, 8}, {77, 12, 36, 8},
                             {75, 36, 24, 4},  {75, 24, 72, 4},   {37, 72, 36, 4},  {37, 36, 108, 4}, {35, 108, 36, 4},
                             {35, 36, 144, 4}, {17, 144, 48, 2},  {17, 48, 192, 2}, {15, 192, 48, 2}, {15, 48, 240, 2},
                             {7, 240, 48, 2},  {7, 48, 240, 2},   {5, 240, 48, 1},  {5, 48, 240, 1},  {3, 240, 48, 1},
                             {3, 48, 240, 1},  {1, 240, 48, 1},   {1, 48, 240, 1}};
    for (const auto& r : pw) v.push_back(Pw(r[0], r[1], r[2], r[3]));
    return v;
}

struct Params {
    std::vector<float> W, b;
};

// Weights are drawn before biases from the same generator, so changing the order or the sizes
// changes the data a seed yields. The factor passed for the weights falls with the square root of
// the taps summed: 1/3 for nine, 0.577 for three, 1/sqrt(C) for pw.
Params MakeParams(const Shape2& s, Rng& rng) {
    Params p;
    switch (s.kind) {
        case K2::kConv2d: p.W = rng.Vector(size_t(s.Cout) * 9, 1.0f / 3.0f); break;
        case K2::kDwStrided:
        case K2::kDw: p.W = rng.Vector(size_t(s.C) * 9, 1.0f / 3.0f); break;
        case K2::kT3: p.W = rng.Vector(size_t(s.C) * 3, 0.577f); break;
        case K2::kAffine: p.W = rng.Vector(size_t(s.C), 3.0f); break;
        case K2::kPw: p.W = rng.Vector(size_t(s.Cout) * s.C, 1.0f / std::sqrt(float(s.C))); break;
    }
    // Biases from -1.5 to 7.5, so that both clamps of ReLU6 are met.
    p.b.resize(size_t(s.OutC()));
    for (auto& x : p.b) x = rng.Uniform(-1.5f, 7.5f);
    return p;
}

// Both functions of a pair take the same arguments, which lets one call expression serve either.
// Output and input pointers come first, and the t3, affine and pw kernels take no scratch.
void Run2(bool twin, const Shape2& s, float* out, const float* in, const Params& p, float* scratch) {
    const float* W = p.W.data();
    const float* b = p.b.data();
    switch (s.kind) {
        case K2::kConv2d:
            // The constants 77 and 12345 sit where the depthwise calls pass C and in_off.
            // Reference2 uses neither value for conv2d, so the expected output doesn't depend on
            // them.
            return (twin ? nn_conv2d_relu6_avx2 : nn_conv2d_relu6)(out, in, W, s.T, s.F, 77, s.St, s.Sf, s.Cout, b,
                                                                   s.steps, s.out_off, 12345, scratch);
        case K2::kDwStrided:
            return (twin ? nn_dwconv2d_strided_relu6_avx2 : nn_dwconv2d_strided_relu6)(
                out, in, W, s.T, s.F, s.C, s.St, s.Sf, b, s.steps, s.out_off, s.in_off, scratch);
        case K2::kDw:
            return (twin ? nn_dwconv2d_relu6_avx2 : nn_dwconv2d_relu6)(out, in, W, s.T, s.F, s.C, b, s.steps,
                                                                       s.out_off, s.in_off, scratch);
        case K2::kT3:
            return (twin ? nn_dwconv_t3_relu6_avx2 : nn_dwconv_t3_relu6)(out, in, W, s.T, s.F, s.C, b, s.steps,
                                                                         s.out_off, s.in_off);
        case K2::kAffine:
            return (twin ? nn_affine_relu6_avx2 : nn_affine_relu6)(out, in, W, s.T, s.F, s.C, b, s.steps, s.out_off,
                                                                   s.in_off);
        case K2::kPw:
            return (twin ? nn_pwconv_relu6_avx2 : nn_pwconv_relu6)(out, in, W, s.T, s.F, s.C, s.Cout, b, s.steps,
                                                                   s.out_off, s.in_off);
    }
}

// NaN passes through this max and min, and -0 stays -0, unlike the kernel results Relu6Edges asks
// for; that test lists its expected values instead.
double Relu6(double v) { return std::min(std::max(v, 0.0), 6.0); }

// Output frame t (nominal N_out - steps + t), bin fo, channel o.
Expected Reference2(const Shape2& s, const Ring& in, const Params& p) {
    const int32_t oc = s.OutC();
    Expected e(s.steps, s.F_out() * oc);
    for (int32_t t = 0; t < s.steps; ++t)
        for (int32_t fo = 0; fo < s.F_out(); ++fo)
            for (int32_t o = 0; o < oc; ++o) {
                Acc a;
                a.v = p.b[o];
                // The magnitude starts from the absolute bias, so that a large bias cancelled by
                // the products still counts towards the tolerance.
                a.m = std::fabs(p.b[o]);
                // Maps step t to its nominal output frame, counted so that the last step is N_out
                // - 1. With T 119, St 2 and 4 steps, j runs from 55 to 58; the last window starts
                // at 116 and ends at 118, the newest input frame.
                const int32_t j = s.N_out() - s.steps + t;
                switch (s.kind) {
                    case K2::kConv2d:  // the block from frame 0: output step t reads frames t·St + kt
                        for (int32_t kt = 0; kt < 3; ++kt)
                            for (int32_t kf = 0; kf < 3; ++kf)
                                a.Add(p.W[size_t(o) * 9 + kt * 3 + kf],
                                      in.Nominal(t * s.St + kt, fo * s.Sf + kf, s.BlockFrames()));
                        break;
                    case K2::kDwStrided:
                    case K2::kDw:
                        for (int32_t kt = 0; kt < 3; ++kt)
                            for (int32_t kf = 0; kf < 3; ++kf)
                                a.Add(p.W[size_t(o) * 9 + kt * 3 + kf],
                                      in.Nominal(j * s.St + kt, (fo * s.Sf + kf) * s.C + o, s.steps));
                        break;
                    case K2::kT3:
                        for (int32_t k = 0; k < 3; ++k) a.Add(p.W[size_t(o) * 3 + k], in.Nominal(j + k, fo * s.C + o, s.steps));
                        break;
                    case K2::kAffine: a.Add(p.W[o], in.Nominal(j, fo * s.C + o, s.steps)); break;
                    case K2::kPw: {
                        // The channels of one bin lie side by side, so a pointer to the bin's
                        // first channel is enough for the whole sum.
                        const float* x = in.Frame(j, s.steps) + fo * s.C;
                        for (int32_t c = 0; c < s.C; ++c) a.Add(p.W[size_t(o) * s.C + c], x[c]);
                        break;
                    }
                }
                // The value is clamped but the magnitude isn't: rounding error depends on the
                // terms summed, even where the result ends at 0 or 6.
                e.val[e.Index(t, fo * oc + o)] = Relu6(a.v);
                e.mag[e.Index(t, fo * oc + o)] = a.m;
            }
    return e;
}

TEST(NnConv2d, EveryShapeAgainstReferenceAndTwin) {
    uint32_t seed = 4000;
    HeavyShapes heavy;
    for (const auto& s : Shapes()) {
        // The seed advances before the skip below, so leaving out a heavy shape doesn't alter the
        // data of later ones.
        Rng rng(seed += 7);
        // A rough cost: nine products per output value, times C for pw. It counts nine for t3 and
        // affine too, which overstates them.
        const double work = 9.0 * s.F_out() * s.OutC() * s.steps * (s.kind == K2::kPw ? s.C : 1);
        if (heavy.Skip(work)) continue;
        const Params p = MakeParams(s, rng);
        const bool block = s.kind == K2::kConv2d;
        // The conv2d input is a plain block starting at frame 0, while the other kinds read a ring
        // placed by in_off.
        const RingShape inShape =
            block ? RingShape{s.BlockFrames(), s.F, s.BlockFrames(), 0} : RingShape::Of(s.T, s.in_off, s.InFrame());
        const RingShape outShape = RingShape::Of(s.N_out(), s.out_off, s.F_out() * s.OutC());
        // A 3x3 or 3-tap reader's producer writes one frame per output step
        // times the stride (the ring holds exactly the call's windows).
        const int32_t produced = block ? s.BlockFrames() : s.steps * s.St;
        RunTwins(
            std::string(s.what) + " F " + std::to_string(s.F) + " C " + std::to_string(s.C), {inShape}, {produced},
            outShape, s.steps, WrapCalls(std::max(inShape.L, outShape.L), s.steps, work), 36, seed,
            [&](int form, float* out, const std::vector<const float*>& ins, float* scratch) {
                // Without the twin, form 1 runs the reference kernel again, so a pass there says
                // nothing about the AVX2 code.
                Run2(form == 1 && UseTwin(), s, out, ins[0], p, scratch);
            },
            [&](const std::vector<const Ring*>& ins) { return Reference2(s, *ins[0], p); });
    }
}

// The expected sum below indexes input by the output channel and uses three time taps, so conv2d,
// pw and affine rows can't simply be added to the list.
TEST(NnConv2d, StridedStreamsEqualOneOfflineConvolution) {
    // A producer writes St·steps frames per call; output frame u of the
    // stream reads stream frames St·u + kt + d, d = N_out·St - T (the newest
    // up to St - 1 frames wait for a later call), zeros before the start.
    Shape2 shapes[] = {Dw(119, 77, 36, 2, 1, 4, 55, 110), {"dw strided rings wrap", K2::kDwStrided, 31, 7, 11, 2, 2, 3, 6, 20, 0},
                       {"dw rings wrap", K2::kDw, 20, 5, 9, 1, 1, 4, 9, 10, 0},
                       {"t3 rows, rings", K2::kT3, 20, 3, 13, 1, 1, 3, 8, 12, 0}};
    uint32_t seed = 4500;
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.what);
        Rng rng(seed += 3);
        const Params p = MakeParams(s, rng);
        const int32_t calls = 6, n = s.InFrame(), oc = s.OutC();
        const auto x = rng.Vector(size_t(calls) * s.steps * s.St * n);
        // For T 119 and St 2 this is 59 * 2 - 119 = -1, so output u reads frames 2u - 1 to 2u + 1.
        // The first call writes frames 0 to 7, and its last output, u = 3, reads 5 to 7. At stride
        // 1, d is -2.
        const int64_t d = int64_t(s.N_out()) * s.St - s.T;
        for (int form = 0; form < 2; ++form) {
            std::vector<float> scratch(36);
            const auto got = Stream(RingShape::Of(s.T, s.in_off, n), s.steps * s.St,
                                    RingShape::Of(s.N_out(), s.out_off, s.F_out() * oc), s.steps, x,
                                    [&](float* out, const float* in) {
                                        Run2(form == 1 && UseTwin(), s, out, in, p, scratch.data());
                                    });
            // Must stop the test on a mismatch, since the loops below index got without further
            // checks.
            ASSERT_EQ(got.size(), size_t(calls) * s.steps * s.F_out() * oc);
            for (int64_t u = 0; u < int64_t(calls) * s.steps; ++u)
                for (int32_t fo = 0; fo < s.F_out(); ++fo)
                    for (int32_t c = 0; c < oc; ++c) {
                        Acc a;
                        a.v = p.b[c];
                        a.m = std::fabs(p.b[c]);
                        for (int32_t kt = 0; kt < 3; ++kt) {
                            const int64_t t = s.St * u + kt + d;
                            // Frames before the start are zeros and add nothing. The skip also has
                            // to precede the cast to size_t below, which would turn a negative
                            // index into a huge one.
                            if (t < 0) continue;
                            // t3 has one tap per frame, so kf stays 0 and the input bin is fo
                            // itself.
                            for (int32_t kf = 0; kf < (s.kind == K2::kT3 ? 1 : 3); ++kf) {
                                const double w = s.kind == K2::kT3 ? p.W[size_t(c) * 3 + kt] : p.W[size_t(c) * 9 + kt * 3 + kf];
                                a.Add(w, x[size_t(t * n + (fo * s.Sf + kf) * s.C + c)]);
                            }
                        }
                        const size_t i = size_t((u * s.F_out() + fo) * oc + c);
                        ASSERT_LE(std::fabs(got[i] - Relu6(a.v)), Bound(a.m)) << form << " u " << u;
                    }
        }
    }
}

TEST(NnConv2d, Relu6Edges) {
    // Scale 1, shift 0: ReLU6 of the input; NaN and -0 store +0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Nine values are one more than the eight floats of an AVX register.
    const std::vector<float> x = {-1.0f, 3.0f, 7.0f, nan, -0.0f, 6.0f, 0.25f, 100.0f, -100.0f};
    const std::vector<float> want = {0.0f, 3.0f, 6.0f, 0.0f, 0.0f, 6.0f, 0.25f, 6.0f, 0.0f};
    const std::vector<float> one(9, 1.0f), zero(9, 0.0f);
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        // ReLU6 can't produce 9, so an entry left unwritten fails the comparison, and the tenth
        // shows a write past the end.
        std::vector<float> y(10, 9.0f);
        (twin ? nn_affine_relu6_avx2 : nn_affine_relu6)(y.data(), x.data(), one.data(), 1, 1, 9, zero.data(), 1, 0, 0);
        // Bits are compared because == treats -0 and +0 as equal.
        for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameBits(y[i], want[i])) << twin << " " << i << " " << y[i];
        EXPECT_EQ(y[9], 9.0f);
    }
}

}  // namespace
