// The 3-tap time convolutions with bias: every dense and grouped call of the
// networks and the residual-echo network's leaky and linear layers through
// the reference and the twin comparator, each dispatch path as a unit of
// its own (one table of kernel, path and shape), streams, group isolation
// and the activations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarnessB1.h"

namespace {

using namespace kernel_test;

enum class K3 { kRelu, kLeaky, kLinear, kGrouped };
// The portable path the shape takes: the dense entry's direct (in place)
// or gathering path; the grouped entry's unrolled, direct or tiled path.
enum class Path { kDirect, kGather, kUnrolled, kTiled };

struct T3 {
    const char* what;
    K3 kind;
    Path path;
    int32_t F, Cin, D, Cout, G, steps, extra, L_out, L_in;
    // Nominal geometry with both shortenings positive.
    int32_t T() const { return L_in + L_out + 2 * D; }
    int32_t N_out() const { return T() - 2 * D; }
    int32_t in_off() const { return T() - L_in; }
    int32_t out_off() const { return N_out() - L_out; }
    int32_t Cg() const { return Cin / G; }
    RingShape In() const { return RingShape::Of(T(), in_off(), F * Cin); }
    RingShape Out() const { return RingShape::Of(N_out(), out_off(), F * (Cout + extra)); }
    int64_t Scratch() const { return int64_t(F) * 3 * Cin; }
    double Work() const { return double(steps) * F * 3 * Cg() * Cout; }
    // Whether the twin gathers: dense unless a narrow band's whole block
    // goes on the stack eight outputs at a time, grouped when Cin_g > 8.
    // Wide groups gather unless their transposed weights go on the stack.
    bool TwinGathers() const {
        if (kind != K3::kGrouped) return !(F < 16 && Cout >= 16 && ((Cout + 7) & ~7) > F &&
                                           nn_tconv3_bcast_chunk(F, Cin, Cout, steps) == Cout);
        const int32_t Go = Cout / G, ld = (Go + 7) & ~7;
        const bool stacked = G * ld > F && Go > 4 && 3 * Cin * ld <= 4096 && F * steps >= 8;
        const bool band = F < 16 && Cg() <= 64 && Go >= 16 && 3 * Cg() * ld <= 4096 && 3 * Cin * ld <= 32768;
        return Cg() > 8 && !stacked && !band;
    }
};

Path DensePath(int32_t Cin, int32_t Cout) { return Cin % 4 == 0 && Cin * Cout < 2048 ? Path::kDirect : Path::kGather; }

// A dense ReLU row of the networks: input ring steps + 2·D frames (one more
// at D 14), plain output unless a ring length is given.
T3 Dense(const char* what, int32_t F, int32_t Cin, int32_t Cout, int32_t D, int32_t steps, int32_t extra = 0,
         int32_t L_out = 0) {
    return {what, K3::kRelu, DensePath(Cin, Cout), F, Cin, D, Cout, 1, steps, extra, L_out ? L_out : steps,
            steps + 2 * D + (D == 14 ? 1 : 0)};
}

T3 Grouped(int32_t F, int32_t Cin, int32_t Cout, int32_t G, int32_t D, int32_t steps, int32_t extra, Path path,
           int32_t L_out = 0) {
    return {"upper band grouped", K3::kGrouped, path, F, Cin, D, Cout, G, steps, extra, L_out ? L_out : steps,
            steps + 2 * D + (D == 14 ? 1 : 0)};
}

std::vector<T3> Shapes() {
    std::vector<T3> v = {
        // Residual-echo network.
        Dense("nlp 44", 44, 32, 24, 1, 1), Dense("nlp 88", 88, 24, 16, 1, 1), Dense("nlp 176", 176, 16, 8, 1, 1),
        Dense("nlp 22 D1", 22, 32, 32, 1, 1), Dense("nlp 22 D3", 22, 32, 32, 3, 1, 0, 4),
        {"nlp leaky 176 7->8", K3::kLeaky, Path::kGather, 176, 7, 1, 8, 1, 1, 0, 1, 3},
        {"nlp leaky 176 8->16", K3::kLeaky, Path::kGather, 176, 8, 1, 16, 1, 1, 0, 1, 3},
        {"nlp leaky 88 16->24", K3::kLeaky, Path::kGather, 88, 16, 1, 24, 1, 1, 0, 1, 3},
        {"nlp leaky 44 24->32", K3::kLeaky, Path::kGather, 44, 24, 1, 32, 1, 1, 0, 1, 3},
        {"nlp linear 176 8->2", K3::kLinear, Path::kGather, 176, 8, 1, 2, 1, 1, 0, 1, 3},
        // Upper-band denoiser, dense.
        Dense("upper band 6 48", 6, 48, 48, 4, 1), Dense("upper band 6 64 D14", 6, 64, 64, 14, 1),
        Dense("upper band 81 4", 81, 4, 4, 4, 4, 0, 9), Dense("upper band 81 4->8 extra", 81, 4, 8, 1, 4, 6),
        // 100-size denoiser.
        Dense("100 6 72", 6, 72, 72, 7, 1), Dense("100 6 48", 6, 48, 48, 2, 1), Dense("100 11 32", 11, 32, 32, 2, 1, 0, 5),
        Dense("100 11 48", 11, 48, 48, 5, 1), Dense("100 21 24", 21, 24, 24, 2, 1), Dense("100 21 32", 21, 32, 32, 5, 1),
        Dense("100 41 12", 41, 12, 12, 2, 2), Dense("100 41 12->24", 41, 12, 24, 5, 2), Dense("100 81 6", 81, 6, 6, 2, 2),
        Dense("100 81 6->12", 81, 6, 12, 1, 2, 0, 6),
        // 200-size denoisers and the render mask networks.
        Dense("200 6 64", 6, 64, 64, 2, 1), Dense("200 6 96", 6, 96, 96, 7, 1), Dense("200 11 36", 11, 36, 36, 2, 1),
        Dense("200 11 64", 11, 64, 64, 5, 1), Dense("200 21 24", 21, 24, 24, 2, 2), Dense("200 21 36", 21, 36, 36, 5, 2),
        Dense("200 41 12", 41, 12, 12, 2, 4, 0, 14), Dense("200 41 12->24", 41, 12, 24, 5, 4),
        Dense("200 81 6", 81, 6, 6, 2, 4), Dense("200 81 6->12", 81, 6, 12, 1, 4),
        // 1300-size denoisers.
        Dense("1300 11 120->168", 11, 120, 168, 2, 1), Dense("1300 11 240", 11, 240, 240, 7, 1),
        // Eleven bins of large weights, rows with a masked remainder and extra channels.
        Dense("11 bins 100->60 extra", 11, 100, 60, 3, 2, 4),
        Dense("1300 21 72", 21, 72, 72, 2, 1), Dense("1300 21 96", 21, 96, 96, 5, 1), Dense("1300 41 24", 41, 24, 24, 2, 2),
        Dense("1300 41 48", 41, 48, 48, 2, 2), Dense("1300 41 48->72", 41, 48, 72, 5, 2),
        Dense("1300 81 12", 81, 12, 12, 2, 4), Dense("1300 81 24", 81, 24, 24, 2, 4), Dense("1300 81 24->48", 81, 24, 48, 5, 4),
        Dense("1300 161 6", 161, 6, 6, 2, 4), Dense("1300 161 12->24", 161, 12, 24, 1, 4),
        // Second transmit bandwidth-extension network.
        Dense("txbwe2 6 48", 6, 48, 48, 1, 1), Dense("txbwe2 6 96", 6, 96, 96, 3, 1), Dense("txbwe2 11 36", 11, 36, 36, 1, 1),
        Dense("txbwe2 11 48", 11, 48, 48, 1, 1), Dense("txbwe2 11 24", 11, 24, 24, 1, 1),
        Dense("txbwe2 21 12", 21, 12, 12, 1, 2), Dense("txbwe2 21 24", 21, 24, 24, 1, 2), Dense("txbwe2 21 36", 21, 36, 36, 1, 2),
        Dense("txbwe2 41 6", 41, 6, 6, 1, 4), Dense("txbwe2 41 12", 41, 12, 12, 1, 4), Dense("txbwe2 41 12->24", 41, 12, 24, 1, 4),
        Dense("txbwe2 81 6->12", 81, 6, 12, 1, 4),
        // Upper-band denoiser, grouped.
        Grouped(11, 32, 48, 4, 4, 1, 0, Path::kDirect), Grouped(11, 48, 48, 4, 6, 1, 64, Path::kDirect),
        Grouped(11, 112, 48, 2, 14, 1, 0, Path::kDirect, 6), Grouped(11, 32, 32, 2, 4, 1, 0, Path::kDirect),
        Grouped(21, 64, 24, 4, 6, 2, 0, Path::kDirect), Grouped(21, 18, 18, 2, 4, 2, 0, Path::kUnrolled, 7),
        Grouped(41, 34, 12, 2, 6, 4, 0, Path::kUnrolled), Grouped(41, 6, 6, 3, 4, 4, 0, Path::kUnrolled),
        Grouped(81, 14, 6, 2, 8, 4, 0, Path::kUnrolled), Grouped(41, 12, 12, 3, 4, 4, 0, Path::kDirect, 15),
        Grouped(41, 12, 16, 4, 8, 4, 18, Path::kUnrolled), Grouped(21, 16, 16, 2, 4, 2, 0, Path::kDirect),
        Grouped(21, 16, 32, 4, 6, 2, 32, Path::kDirect),
        // Synthetic: both sides of the dense hand-over, the widths that go
        // tiled, odd rows and channel counts, ring outputs, wrapped windows.
        Dense("hand-over 4x511", 1, 4, 511, 1, 1), Dense("hand-over 4x512", 1, 4, 512, 1, 1),
        Dense("Cin 6 always gathers", 3, 6, 4, 2, 2, 0, 5), Dense("F 1 Cout 5", 1, 8, 5, 3, 2, 2, 7),
        {"leaky odd", K3::kLeaky, Path::kGather, 5, 3, 1, 7, 1, 2, 0, 5, 6},
        {"linear odd", K3::kLinear, Path::kGather, 3, 9, 1, 5, 1, 3, 0, 3, 7},
        Grouped(5, 10, 6, 2, 2, 2, 1, Path::kTiled, 4), Grouped(3, 18, 9, 3, 1, 3, 0, Path::kTiled),
        Grouped(7, 21, 3, 3, 2, 1, 2, Path::kUnrolled, 3), Grouped(4, 16, 10, 2, 3, 2, 0, Path::kDirect, 5),
        Grouped(9, 27, 6, 3, 1, 2, 0, Path::kUnrolled), Grouped(1, 34, 2, 2, 2, 1, 0, Path::kUnrolled),
        Grouped(6, 40, 4, 4, 2, 1, 0, Path::kTiled),
        // All groups in one vector: one input channel per group, full lanes,
        // wide groups, extra channels, a wrapped output ring, 12 + 4 + 1 bins.
        Grouped(16, 2, 2, 2, 1, 1, 0, Path::kTiled), Grouped(8, 4, 4, 4, 1, 2, 0, Path::kTiled),
        Grouped(13, 8, 8, 4, 1, 2, 0, Path::kUnrolled), Grouped(16, 16, 8, 2, 2, 1, 2, Path::kDirect),
        Grouped(9, 6, 6, 3, 2, 2, 3, Path::kUnrolled, 5), Grouped(17, 9, 3, 3, 3, 1, 0, Path::kUnrolled),
    };
    return v;
}

void RunEntry(bool twin, const T3& s, float* out, const float* in, const float* W, const float* b, float* scratch) {
    const int32_t T = s.T();
    switch (s.kind) {
        case K3::kRelu:
            return (twin ? nn_tconv3_relu_avx2 : nn_tconv3_relu)(out, in, W, T, s.F, s.Cin, s.D, s.Cout, b, s.steps,
                                                                s.out_off(), s.in_off(), s.extra, scratch);
        case K3::kLeaky:
            return (twin ? nn_tconv3_leaky_avx2 : nn_tconv3_leaky)(out, in, W, T, s.F, s.Cin, s.Cout, b, s.steps,
                                                                  s.out_off(), s.in_off(), scratch, 0.2f);
        case K3::kLinear:
            return (twin ? nn_tconv3_linear_avx2 : nn_tconv3_linear)(out, in, W, T, s.F, s.Cin, s.Cout, b, s.steps,
                                                                    s.out_off(), s.in_off(), scratch);
        case K3::kGrouped:
            return (twin ? nn_gtconv3_relu_avx2 : nn_gtconv3_relu)(out, in, W, T, s.F, s.Cin, s.D, s.Cout, s.G, b,
                                                                  s.steps, s.out_off(), s.in_off(), s.extra, scratch);
    }
}

// The two internal paths called directly (any grouping; generic needs
// Cin_g a multiple of 4).
void RunGeneric(const T3& s, float* out, const float* in, const float* W, const float* b) {
    nn_gtconv3_relu_generic(out, in, W, s.T(), s.F, s.Cin, s.D, s.Cout, s.G, b, s.steps, s.out_off(), s.in_off(),
                            s.extra);
}
void RunTiled(const T3& s, float* out, const float* in, const float* W, const float* b, float* scratch) {
    nn_gtconv3_relu_tiled(out, in, W, s.T(), s.F, s.Cin, s.D, s.Cout, s.G, b, s.steps, s.out_off(), s.in_off(),
                          s.extra, scratch);
}

struct Weights {
    std::vector<float> W, b;
    Weights(const T3& s, Rng& rng)
        : W(rng.Vector(size_t(s.Cout) * 3 * s.Cg(), 1.0f / std::sqrt(3.0f * s.Cg()))), b(rng.Vector(size_t(s.Cout), 0.3f)) {}
};

double Activate(const T3& s, double v) {
    return s.kind == K3::kLeaky ? Leaky(v, 0.2) : s.kind == K3::kLinear ? v : Relu(v);
}

// Output frame j, row f, channel o = g·Cout_g + i: b[o] + sum over k, c of
// W[o][k][c] · in[j + k·D][f][g·Cin_g + c]; at(i, e) gives nominal frame i.
template <class At>
void FrameRef(const T3& s, const Weights& w, int32_t j, const At& at, double* val, double* mag, char* written) {
    const int32_t row = s.Cout + s.extra, Og = s.Cout / s.G, Cg = s.Cg();
    for (int32_t f = 0; f < s.F; ++f)
        for (int32_t o = 0; o < row; ++o) {
            const int32_t e = f * row + o;
            if (o >= s.Cout) {
                if (written) written[e] = 0;
                continue;
            }
            const int32_t g = o / Og;
            Acc a;
            a.v = w.b[o];
            a.m = std::fabs(w.b[o]);
            for (int32_t k = 0; k < 3; ++k)
                for (int32_t c = 0; c < Cg; ++c)
                    a.Add(w.W[(size_t(o) * 3 + k) * Cg + c], at(j + k * s.D, f * s.Cin + g * Cg + c));
            val[e] = Activate(s, a.v);
            mag[e] = a.m;
        }
}

Expected Reference(const T3& s, const Ring& in, const Weights& w) {
    Expected e(s.steps, s.F * (s.Cout + s.extra));
    for (int32_t t = 0; t < s.steps; ++t)
        FrameRef(s, w, s.N_out() - s.steps + t, [&](int32_t i, int32_t x) { return in.Nominal(i, x, s.steps); },
                 &e.val[e.Index(t, 0)], &e.mag[e.Index(t, 0)], &e.written[e.Index(t, 0)]);
    return e;
}

// form 0 runs `portable`, form 1 the twin (or the portable entry when the
// twin does not run).
void Twins(const std::string& label, const T3& s, uint32_t seed,
           const std::function<void(float*, const float*, const float*, const float*, float*)>& portable) {
    Rng rng(seed);
    const Weights w(s, rng);
    const int32_t calls = WrapCalls(std::max(s.In().L, s.Out().L), s.steps, s.Work());
    RunTwins(
        label, {s.In()}, {s.steps}, s.Out(), s.steps, calls, s.Scratch(), seed + 1,
        [&](int form, float* out, const std::vector<const float*>& ins, float* scratch) {
            if (form == 0) return portable(out, ins[0], w.W.data(), w.b.data(), scratch);
            RunEntry(UseTwin(), s, out, ins[0], w.W.data(), w.b.data(), scratch);
        },
        [&](const std::vector<const Ring*>& ins) { return Reference(s, *ins[0], w); });
}

TEST(NnTconv3Bias, EveryCallRowAgainstReferenceAndTwin) {
    uint32_t seed = 5000;
    HeavyShapes heavy;
    for (const auto& s : Shapes()) {
        if (heavy.Skip(s.Work())) continue;
        Twins(s.what, s, seed += 17, [&](float* out, const float* in, const float* W, const float* b, float* scratch) {
            RunEntry(false, s, out, in, W, b, scratch);
        });
    }
}

// Every path as a unit: the path the table names is the one the entry takes
// (the in-place paths leave the scratch alone, the gathering ones write it;
// the twin gathers for dense shapes and groups wider than 8), and the two
// internal paths, called directly, match the reference at every grouped row
// they can take (generic: Cin_g a multiple of 4; tiled: any width).
TEST(NnTconv3Bias, EveryDispatchPathAsAUnit) {
    uint32_t seed = 6000;
    HeavyShapes heavy;
    for (const auto& s : Shapes()) {
        SCOPED_TRACE(s.what);
        Rng rng(seed += 3);
        const Weights w(s, rng);
        Ring in(s.In()), out(s.Out());
        in.Seed(rng, s.steps);
        const bool portableGathers = s.path == Path::kGather || s.path == Path::kTiled;
        for (int form = 0; form < 2; ++form) {
            if (form == 1 && !UseTwin()) continue;
            const bool touched = ScratchTouched(s.Scratch(), [&](float* scratch) {
                Ring o = out;
                RunEntry(form == 1, s, o.data(), in.data(), w.W.data(), w.b.data(), scratch);
            });
            EXPECT_EQ(touched, form == 0 ? portableGathers : s.TwinGathers()) << "form " << form;
        }
        if (s.kind != K3::kGrouped && !(s.kind == K3::kRelu && s.path == Path::kDirect)) continue;
        if (heavy.Skip(s.Work())) continue;
        if (s.Cg() % 4 == 0) {
            Twins(std::string("generic ") + s.what, s, seed + 1,
                  [&](float* o, const float* i, const float* W, const float* b, float*) { RunGeneric(s, o, i, W, b); });
        }
        if (s.kind == K3::kGrouped) {
            Twins(std::string("tiled ") + s.what, s, seed + 2,
                  [&](float* o, const float* i, const float* W, const float* b, float* scratch) {
                      RunTiled(s, o, i, W, b, scratch);
                  });
        }
    }
}

TEST(NnTconv3Bias, StepsZeroOnlyReducesTheCounter) {
    const T3 cases[] = {Dense("dense", 3, 6, 4, 2, 0, 1, 5), Grouped(3, 12, 6, 3, 1, 0, 0, Path::kDirect, 4),
                        {"leaky", K3::kLeaky, Path::kGather, 2, 3, 1, 2, 1, 0, 0, 4, 3}};
    uint32_t seed = 6500;
    for (const auto& s : cases) {
        Rng rng(seed += 3);
        const Weights w(s, rng);
        RunTwins(
            s.what, {s.In()}, {0}, s.Out(), 0, 2, s.Scratch(), seed,
            [&](int form, float* out, const std::vector<const float*>& ins, float* scratch) {
                RunEntry(form == 1 && UseTwin(), s, out, ins[0], w.W.data(), w.b.data(), scratch);
            },
            [&](const std::vector<const Ring*>&) { return Expected(0, s.Out().n); });
    }
}

// Output j of call m reads stream frames (m + 1)·steps - T + j + k·D (zero
// before the start): the ring's history carries the older taps.
TEST(NnTconv3Bias, StreamsEqualOneOfflineConvolution) {
    const auto all = Shapes();
    uint32_t seed = 7000;
    for (const char* name : {"nlp 22 D3", "upper band 6 64 D14", "nlp leaky 176 7->8", "Cin 6 always gathers"}) {
        const T3 s = *std::find_if(all.begin(), all.end(), [&](const T3& c) { return std::string(c.what) == name; });
        for (const T3& g : {s, Grouped(5, 14, 4, 2, 3, 2, 0, Path::kUnrolled)}) {
            SCOPED_TRACE(g.what);
            Rng rng(seed += 5);
            const Weights w(g, rng);
            const int32_t n_in = g.F * g.Cin, n_out = g.F * (g.Cout + g.extra), calls = g.In().L / g.steps + 4;
            const auto x = rng.Vector(size_t(calls) * g.steps * n_in);
            std::vector<double> want(size_t(calls) * g.steps * n_out), mag(want.size());
            for (int32_t m = 0; m < calls; ++m)
                for (int32_t t = 0; t < g.steps; ++t) {
                    const size_t at = (size_t(m) * g.steps + t) * n_out;
                    FrameRef(g, w, g.N_out() - g.steps + t,
                             [&](int32_t i, int32_t e) {
                                 const int64_t u = int64_t(m + 1) * g.steps - g.T() + i;
                                 return u < 0 ? 0.0f : x[size_t(u * n_in + e)];
                             },
                             &want[at], &mag[at], nullptr);
                }
            for (int form = 0; form < 2; ++form) {
                std::vector<float> scratch(size_t(g.Scratch()));
                const auto got = Stream(g.In(), g.steps, g.Out(), g.steps, x, [&](float* out, const float* in) {
                    RunEntry(form == 1 && UseTwin(), g, out, in, w.W.data(), w.b.data(), scratch.data());
                });
                ASSERT_EQ(got.size(), want.size());
                for (size_t i = 0; i < got.size(); ++i) {
                    if (i % n_out % (g.Cout + g.extra) >= size_t(g.Cout)) continue;  // extra channels: not written
                    ASSERT_LE(std::fabs(got[i] - want[i]), Bound(mag[i])) << "form " << form << " output " << i;
                }
            }
        }
    }
}

// Changing the input channels of one group changes no output of another,
// on every grouped path of both forms.
TEST(NnTconv3Bias, GroupsAreIsolated) {
    const T3 cases[] = {Grouped(5, 27, 6, 3, 1, 1, 0, Path::kUnrolled), Grouped(5, 24, 9, 3, 1, 1, 2, Path::kDirect),
                        Grouped(5, 15, 6, 3, 1, 1, 0, Path::kTiled), Grouped(5, 36, 6, 3, 1, 1, 0, Path::kDirect)};
    for (const auto& s : cases) {
        SCOPED_TRACE(std::to_string(s.Cg()));
        Rng rng(31);
        const Weights w(s, rng);
        Ring in(s.In());
        in.Seed(rng, s.steps);
        Ring bumped = in;
        const int32_t g = 1, Cg = s.Cg(), Og = s.Cout / s.G;
        for (int32_t slot = 0; slot < s.In().L; ++slot)
            for (int32_t f = 0; f < s.F; ++f)
                for (int32_t c = 0; c < Cg; ++c) bumped.At(slot, f * s.Cin + g * Cg + c) += 3.0f;
        for (int form = 0; form < 2; ++form) {
            Ring a(s.Out()), b(s.Out());
            a.Zero(s.steps);
            b.Zero(s.steps);
            std::vector<float> scratch(size_t(s.Scratch()));
            RunEntry(form == 1 && UseTwin(), s, a.data(), in.data(), w.W.data(), w.b.data(), scratch.data());
            RunEntry(form == 1 && UseTwin(), s, b.data(), bumped.data(), w.W.data(), w.b.data(), scratch.data());
            bool groupChanged = false;
            for (int32_t f = 0; f < s.F; ++f)
                for (int32_t o = 0; o < s.Cout; ++o) {
                    const int32_t e = f * (s.Cout + s.extra) + o;
                    if (o / Og == g) {
                        groupChanged |= a.At(0, e) != b.At(0, e);
                    } else {
                        ASSERT_TRUE(SameBits(a.At(0, e), b.At(0, e))) << "form " << form << " row " << f << " channel " << o;
                    }
                }
            EXPECT_TRUE(groupChanged) << "form " << form;
        }
    }
}

// ReLU: a negative sum, -0 and NaN store +0; leaky keeps NaN and scales a
// negative sum by the slope; linear passes the sum. One tap-2 weight of 1
// on channel 0, bias 0, on each path.
TEST(NnTconv3Bias, ActivationsOfNegativeZeroAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const T3 cases[] = {
        Dense("direct", 3, 4, 3, 1, 1),
        Dense("gather", 3, 6, 3, 1, 1),
        Grouped(3, 6, 3, 3, 1, 1, 0, Path::kUnrolled),
        Grouped(3, 15, 3, 3, 1, 1, 0, Path::kTiled),
        Grouped(3, 27, 3, 3, 1, 1, 0, Path::kUnrolled),
        {"leaky", K3::kLeaky, Path::kGather, 3, 5, 1, 2, 1, 1, 0, 1, 3},
        {"linear", K3::kLinear, Path::kGather, 3, 5, 1, 2, 1, 1, 0, 1, 3},
    };
    for (const auto& s : cases) {
        for (float x : {-1.0f, -0.0f, nan, 0.5f}) {
            std::vector<float> in(size_t(s.In().L) * s.F * s.Cin + 1, 0.0f), W(size_t(s.Cout) * 3 * s.Cg(), 0.0f),
                b(size_t(s.Cout), 0.0f), scratch(size_t(s.Scratch()));
            W[2 * s.Cg()] = 1.0f;  // output channel 0, tap 2 (the newest frame), input channel 0
            // A plain input buffer of steps + 2 frames: the newest is the last.
            for (int32_t f = 0; f < s.F; ++f) in[size_t(s.In().L - 1) * s.F * s.Cin + f * s.Cin] = x;
            for (int form = 0; form < 2; ++form) {
                std::vector<float> out(size_t(s.F) * (s.Cout + s.extra) + 1, 9.0f);
                RunEntry(form == 1 && UseTwin(), s, out.data(), in.data(), W.data(), b.data(), scratch.data());
                const float y = out[0];
                const std::string at = std::string(s.what) + " x " + std::to_string(x) + " form " + std::to_string(form);
                if (s.kind == K3::kLeaky) {
                    if (std::isnan(x)) {
                        EXPECT_TRUE(std::isnan(y)) << at;
                    } else {
                        EXPECT_EQ(y, x < 0 ? x * 0.2f : x) << at;
                    }
                } else if (s.kind == K3::kLinear) {
                    EXPECT_TRUE(std::isnan(x) ? std::isnan(y) : y == x) << at;
                } else {
                    EXPECT_TRUE(SameBits(y, x > 0 ? x : 0.0f)) << at << ": " << y;
                }
            }
        }
    }
}

// Narrow bands (fewer than 16 bins) with wide blocks run prepacked whole in
// the interpreter and eight outputs at a time in the plain twin: the same
// bits (each output one chain however the outputs are chunked), extra
// channels untouched, a partial last chunk where Cout is not a multiple of 8.
TEST(NnTconv3Bias, NarrowBandBlocksPackedAndPlainTwinsAgreeBitForBit) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    struct Shape {
        int32_t F, Cin, Cout, D, steps, extra;
    };
    for (const Shape& s : {Shape{6, 64, 96, 7, 1, 0}, Shape{11, 64, 64, 5, 1, 0}, Shape{6, 48, 20, 4, 2, 3}}) {
        const int32_t floats = nn_tconv3_packed_floats(s.F, s.Cin, s.Cout, s.steps);
        ASSERT_EQ(floats, 3 * s.Cin * ((s.Cout + 7) & ~7)) << "Cout " << s.Cout << ": not one whole block";
        Rng rng(900u + static_cast<uint32_t>(s.Cout));
        const int32_t T = s.steps + 2 * s.D, S = s.Cout + s.extra;
        const auto W = rng.Vector(size_t(s.Cout) * 3 * s.Cin, 0.1f), b = rng.Vector(size_t(s.Cout), 0.3f);
        std::vector<float> in = rng.Vector(size_t(T) * s.F * s.Cin + 1, 1.0f);
        in.back() = 0.0f;  // plain frames
        std::vector<float> wt(static_cast<size_t>(floats)), scratch(size_t(s.F) * 3 * s.Cin);
        nn_tconv3_pack(wt.data(), W.data(), s.F, s.Cin, s.Cout, s.steps);
        std::vector<float> outPacked(size_t(s.steps) * s.F * S + 1, -7.0f), outPlain = outPacked;
        nn_tconv3_relu_avx2_packed(outPacked.data(), in.data(), W.data(), T, s.F, s.Cin, s.D, s.Cout, b.data(), s.steps,
                                   0, 0, s.extra, scratch.data(), wt.data());
        nn_tconv3_relu_avx2(outPlain.data(), in.data(), W.data(), T, s.F, s.Cin, s.D, s.Cout, b.data(), s.steps, 0, 0,
                            s.extra, scratch.data());
        int32_t positive = 0;
        for (size_t i = 0; i + 1 < outPacked.size(); ++i) {
            ASSERT_TRUE(SameBits(outPacked[i], outPlain[i])) << "Cout " << s.Cout << " element " << i;
            if (int32_t(i % size_t(S)) >= s.Cout) {
                EXPECT_EQ(outPacked[i], -7.0f) << "extra channel written, " << i;
            }
            positive += outPacked[i] > 0.0f;
        }
        EXPECT_GT(positive, 0) << "Cout " << s.Cout;  // not all clipped to zero
    }
}

// Narrow bands of wide groups whose whole block exceeds the stack room: the
// plain twin packs one group at a time, the prepacked block holds them all;
// the same bits, extra channels untouched.
TEST(NnTconv3Bias, GroupedNarrowBandPackedAndPlainTwinsAgreeBitForBit) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    struct Shape {
        int32_t F, Cin, Cout, G, D, steps, extra;
    };
    for (const Shape& s : {Shape{11, 112, 48, 2, 14, 1, 6}, Shape{6, 80, 34, 2, 3, 2, 0}}) {
        SCOPED_TRACE("Cin " + std::to_string(s.Cin) + " Cout " + std::to_string(s.Cout));
        const int32_t Gi = s.Cin / s.G, floats = nn_gtconv3_packed_floats(s.F, s.Cin, s.Cout, s.G, s.steps);
        ASSERT_EQ(floats, 3 * s.Cin * ((s.Cout / s.G + 7) & ~7));
        ASSERT_GT(floats, 4096);  // the plain twin cannot take the whole block on its stack
        Rng rng(950u + static_cast<uint32_t>(s.Cout));
        const int32_t T = s.steps + 2 * s.D, S = s.Cout + s.extra;
        const auto W = rng.Vector(size_t(s.Cout) * 3 * Gi, 0.1f), b = rng.Vector(size_t(s.Cout), 0.3f);
        std::vector<float> in = rng.Vector(size_t(T) * s.F * s.Cin + 1, 1.0f);
        in.back() = 0.0f;  // plain frames
        std::vector<float> wt(static_cast<size_t>(floats)), scratch(size_t(s.F) * 3 * Gi);
        nn_gtconv3_pack(wt.data(), W.data(), s.Cin, s.Cout, s.G);
        std::vector<float> outPacked(size_t(s.steps) * s.F * S + 1, -7.0f), outPlain = outPacked;
        nn_gtconv3_relu_avx2_packed(outPacked.data(), in.data(), W.data(), T, s.F, s.Cin, s.D, s.Cout, s.G, b.data(),
                                    s.steps, 0, 0, s.extra, scratch.data(), wt.data());
        nn_gtconv3_relu_avx2(outPlain.data(), in.data(), W.data(), T, s.F, s.Cin, s.D, s.Cout, s.G, b.data(), s.steps,
                             0, 0, s.extra, scratch.data());
        int32_t positive = 0;
        for (size_t i = 0; i + 1 < outPacked.size(); ++i) {
            ASSERT_TRUE(SameBits(outPacked[i], outPlain[i])) << "element " << i;
            if (int32_t(i % size_t(S)) >= s.Cout) {
                EXPECT_EQ(outPacked[i], -7.0f) << "extra channel written, " << i;
            }
            positive += outPacked[i] > 0.0f;
        }
        EXPECT_GT(positive, 0);  // not all clipped to zero
    }
}

}  // namespace

namespace {

// The bins-in-lanes form keeps each output's broadcast chain, so it gives
// the plain twin's bits: the upper band's four-output shape and odd ones
// (dilations 1 to 4, whose steps share tap frames through the plane slots;
// bin tails, channel tails, extra channels), each with
// input rings whose windows wrap (counter values moved), a NaN and a -0 in
// the input for the ReLU rule. The extra channels stay untouched.
TEST(NnTconv3Bias, LanesFormGivesTheBroadcastFormsBits) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    using kernel_test::IsPositiveZero;
    struct Shape {
        int32_t F, Cin, Cout, D, steps, extra;
    };
    const Shape shapes[] = {{81, 4, 4, 4, 4, 0}, {81, 2, 4, 1, 4, 3}, {33, 9, 4, 3, 3, 2}, {47, 5, 4, 2, 2, 0},
                            {32, 16, 4, 1, 1, 1}};
    for (const Shape& s : shapes) {
        const int32_t floats = nn_tconv3_lanes_floats(s.F, s.Cin, s.Cout, s.steps);
        ASSERT_GT(floats, 0) << "F " << s.F << " Cout " << s.Cout << ": not the lanes form";
        for (uint32_t counter : {0u, 2u, 5u}) {
            Rng rng(950u + static_cast<uint32_t>(s.F * 7 + s.Cout) + counter);
            const int32_t T = s.steps + 2 * s.D + 1, S = s.Cout + s.extra;
            const auto W = rng.Vector(size_t(s.Cout) * 3 * s.Cin, 0.1f), b = rng.Vector(size_t(s.Cout), 0.3f);
            std::vector<float> in = rng.Vector(size_t(T) * s.F * s.Cin + 1, 1.0f);
            std::memcpy(&in.back(), &counter, sizeof counter);
            in[size_t(s.F / 2) * s.Cin] = std::numeric_limits<float>::quiet_NaN();
            in[1] = -0.0f;
            std::vector<float> wb(static_cast<size_t>(floats)), scratch(size_t(s.F) * 3 * s.Cin + 64, 3.0f);
            nn_tconv3_lanes_pack(wb.data(), W.data(), s.Cin, s.Cout);
            std::vector<float> outLanes(size_t(s.steps) * s.F * S + 1, -7.0f), outPlain = outLanes;
            nn_tconv3_relu_avx2_lanes(outLanes.data(), in.data(), W.data(), T, s.F, s.Cin, s.D, s.Cout, b.data(),
                                      s.steps, T - s.steps, 0, s.extra, scratch.data(), wb.data());
            nn_tconv3_relu_avx2(outPlain.data(), in.data(), W.data(), T, s.F, s.Cin, s.D, s.Cout, b.data(), s.steps,
                                T - s.steps, 0, s.extra, scratch.data());
            for (size_t i = 0; i < outLanes.size(); ++i) {
                ASSERT_TRUE(SameBits(outLanes[i], outPlain[i]))
                    << "F " << s.F << " Cout " << s.Cout << " counter " << counter << " element " << i;
                if (i + 1 < outLanes.size() && int32_t(i % size_t(S)) >= s.Cout) {
                    EXPECT_EQ(outLanes[i], -7.0f) << "extra channel written, " << i;
                }
            }
            EXPECT_TRUE(IsPositiveZero(outLanes[0]) || outLanes[0] > 0.0f);
        }
    }
}

}  // namespace

namespace {

// The broadcast and lane forms sum each output as one chain: the bias, then
// every term in tap and channel order, each a fused multiply-add. A scalar
// std::fma chain is that sum exactly, so both twins (prepacked and plain)
// must give its bits at every block split of the forms: pairs of bins for
// twelve outputs (the pairs and odd bin left over in the last pass), 24, 16
// and 8 outputs a block with their bin tails or even splits, the five- and six-bin bands, partial lanes,
// groups, extra channels and the leaky activation.
TEST(NnTconv3Bias, BroadcastFormIsTheFusedChainAtEveryBlockSplit) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    struct Shape {
        int32_t F, Cin, Cout, G, D, steps, extra;
        bool leaky;
    };
    const Shape shapes[] = {
        {81, 6, 12, 1, 1, 4, 0, false}, {41, 12, 12, 1, 2, 2, 3, false}, {44, 12, 12, 1, 1, 1, 0, false},
        {46, 8, 12, 1, 2, 1, 1, false}, {42, 5, 12, 1, 1, 1, 0, false},  {81, 6, 6, 1, 2, 2, 0, false},
        // Twelve outputs, three pairs and an odd bin left (two passes).
        {43, 8, 12, 1, 1, 2, 2, false}, {19, 12, 12, 1, 1, 1, 0, false},
        {41, 12, 24, 1, 5, 1, 0, false}, {21, 7, 40, 1, 1, 2, 2, false}, {6, 24, 20, 1, 3, 1, 0, false},
        {5, 16, 30, 1, 2, 1, 1, false},  {21, 10, 9, 1, 1, 2, 0, false},  {44, 24, 32, 1, 1, 1, 0, true},
        {21, 16, 32, 4, 6, 2, 32, false}, {21, 18, 18, 2, 4, 2, 0, false}, {41, 34, 12, 2, 6, 1, 0, false},
        {21, 64, 24, 4, 6, 2, 0, false},  {11, 32, 48, 4, 4, 1, 5, false}, {11, 48, 48, 4, 6, 1, 0, false},
        // Groups of three or four outputs in 128-bit halves: pairs of groups
        // (a lone last one at three groups), two groups of one vector, bin
        // tails of six, two and one.
        {41, 12, 12, 3, 4, 4, 0, false}, {41, 12, 16, 4, 8, 2, 18, false}, {81, 14, 6, 2, 8, 2, 0, false},
        {13, 8, 8, 2, 1, 2, 3, false},   {5, 6, 6, 2, 1, 1, 1, false},     {8, 16, 8, 2, 2, 1, 0, false},
        // Two groups of four inputs and four outputs in one vector: both
        // pairs of four groups, bin tails of six, two and one.
        {21, 16, 16, 4, 2, 2, 5, false},
        // One vector of outputs: blocks of twelve down to five bins whose
        // first bins take four channels a load, channel tails of 0 to 3.
        {81, 4, 8, 1, 1, 2, 0, false},   {21, 36, 4, 1, 2, 1, 0, false},   {21, 24, 8, 1, 1, 1, 0, false},
        {15, 7, 5, 1, 1, 1, 2, false},   {41, 17, 6, 1, 1, 1, 0, true},   {29, 9, 7, 1, 1, 1, 0, false},
    };
    const float slope = 0.2f;
    for (const Shape& s : shapes) {
        SCOPED_TRACE("F " + std::to_string(s.F) + " Cin " + std::to_string(s.Cin) + " Cout " + std::to_string(s.Cout) +
                     " G " + std::to_string(s.G));
        const bool grouped = s.G > 1;
        const int32_t Gi = s.Cin / s.G, Go = s.Cout / s.G;
        const int32_t floats = grouped ? nn_gtconv3_packed_floats(s.F, s.Cin, s.Cout, s.G, s.steps)
                                       : nn_tconv3_packed_floats(s.F, s.Cin, s.Cout, s.steps);
        ASSERT_GT(floats, 0) << "not the broadcast form";
        Rng rng(1200u + static_cast<uint32_t>(s.F * 31 + s.Cout * 7 + s.G));
        const int32_t T = s.steps + 2 * s.D, S = s.Cout + s.extra;
        const auto W = rng.Vector(size_t(s.Cout) * 3 * Gi, 0.2f), b = rng.Vector(size_t(s.Cout), 0.3f);
        std::vector<float> in = rng.Vector(size_t(T) * s.F * s.Cin + 1, 1.0f);
        in.back() = 0.0f;  // plain frames
        std::vector<float> wt(static_cast<size_t>(floats)), scratch(size_t(s.F) * 3 * s.Cin);
        if (grouped) {
            nn_gtconv3_pack(wt.data(), W.data(), s.Cin, s.Cout, s.G);
        } else {
            nn_tconv3_pack(wt.data(), W.data(), s.F, s.Cin, s.Cout, s.steps);
        }
        std::vector<float> outPacked(size_t(s.steps) * s.F * S + 1, -7.0f), outPlain = outPacked;
        for (int form = 0; form < 2; ++form) {
            float* o = form == 0 ? outPacked.data() : outPlain.data();
            const float* p = form == 0 ? wt.data() : nullptr;
            if (s.leaky) {
                nn_tconv3_leaky_avx2_packed(o, in.data(), W.data(), T, s.F, s.Cin, s.Cout, b.data(), s.steps, 0, 0,
                                            scratch.data(), slope, p);
            } else if (grouped) {
                nn_gtconv3_relu_avx2_packed(o, in.data(), W.data(), T, s.F, s.Cin, s.D, s.Cout, s.G, b.data(), s.steps,
                                            0, 0, s.extra, scratch.data(), p);
            } else {
                nn_tconv3_relu_avx2_packed(o, in.data(), W.data(), T, s.F, s.Cin, s.D, s.Cout, b.data(), s.steps, 0, 0,
                                           s.extra, scratch.data(), p);
            }
        }
        int32_t positive = 0;
        for (int32_t st = 0; st < s.steps; ++st)
            for (int32_t f = 0; f < s.F; ++f)
                for (int32_t o = 0; o < S; ++o) {
                    const size_t at = (size_t(st) * s.F + f) * S + o;
                    if (o >= s.Cout) {
                        ASSERT_EQ(outPacked[at], -7.0f) << "extra channel written, " << at;
                        ASSERT_EQ(outPlain[at], -7.0f) << "extra channel written, " << at;
                        continue;
                    }
                    const int32_t g = o / Go;
                    float v = b[size_t(o)];
                    for (int32_t k = 0; k < 3; ++k)
                        for (int32_t c = 0; c < Gi; ++c)
                            v = std::fma(W[(size_t(o) * 3 + k) * Gi + c],
                                         in[(size_t(st + k * s.D) * s.F + f) * s.Cin + size_t(g) * Gi + c], v);
                    const float want = s.leaky ? (v < 0.0f ? v * slope : v) : (v > 0.0f ? v : 0.0f);
                    ASSERT_TRUE(SameBits(outPacked[at], want)) << "prepacked, step " << st << " bin " << f << " out " << o;
                    ASSERT_TRUE(SameBits(outPlain[at], want)) << "plain, step " << st << " bin " << f << " out " << o;
                    positive += want > 0.0f;
                }
        EXPECT_GT(positive, 0);  // not all clipped to zero
    }
}

// The twins' gathering form sums each output in eight lanes: lane 0 starts
// at the bias, lane l takes the gathered terms i = l mod 8 in order (tap,
// then channel), fused, and the lanes are summed ((l0 + l4) + (l1 + l5)) +
// ((l2 + l6) + (l3 + l7)). Every output of every step has those bits, at
// six bins (all outputs in pairs, an odd one after), eleven and other bin
// counts, long rows with and without a masked last vector, leaky and
// linear rows, extra channels untouched.
TEST(NnTconv3Bias, GatherFormIsTheEightLaneChain) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2+FMA here";
    enum class Kind { kRelu, kLeaky, kLinear };
    struct Shape {
        int32_t F, Cin, Cout, D, steps, extra;
        Kind kind;
    };
    const Shape shapes[] = {
        {6, 96, 96, 7, 1, 0, Kind::kRelu},  {6, 67, 9, 2, 2, 3, Kind::kRelu},   {6, 33, 5, 1, 3, 0, Kind::kRelu},
        {6, 40, 7, 1, 2, 0, Kind::kLeaky},  {6, 35, 3, 1, 2, 0, Kind::kLinear}, {11, 100, 60, 3, 1, 4, Kind::kRelu},
        {5, 72, 11, 2, 2, 0, Kind::kRelu},  {7, 66, 8, 1, 1, 2, Kind::kRelu},   {3, 9, 5, 1, 2, 0, Kind::kLinear},
    };
    const float slope = 0.2f;
    for (const Shape& s : shapes) {
        SCOPED_TRACE("F " + std::to_string(s.F) + " Cin " + std::to_string(s.Cin) + " Cout " + std::to_string(s.Cout));
        Rng rng(1500u + static_cast<uint32_t>(s.F * 31 + s.Cin * 7 + s.Cout));
        const int32_t T = s.steps + 2 * s.D, S = s.Cout + s.extra, m = 3 * s.Cin;
        const auto W = rng.Vector(size_t(s.Cout) * m, 0.2f), b = rng.Vector(size_t(s.Cout), 0.3f);
        std::vector<float> in = rng.Vector(size_t(T) * s.F * s.Cin + 1, 1.0f);
        in.back() = 0.0f;  // plain frames
        std::vector<float> scratch(size_t(s.F) * m), out(size_t(s.steps) * s.F * S + 1, -7.0f);
        if (s.kind == Kind::kRelu) {
            nn_tconv3_relu_avx2(out.data(), in.data(), W.data(), T, s.F, s.Cin, s.D, s.Cout, b.data(), s.steps, 0, 0,
                                s.extra, scratch.data());
        } else if (s.kind == Kind::kLeaky) {
            ASSERT_EQ(s.extra, 0);
            nn_tconv3_leaky_avx2(out.data(), in.data(), W.data(), T, s.F, s.Cin, s.Cout, b.data(), s.steps, 0, 0,
                                 scratch.data(), slope);
        } else {
            ASSERT_EQ(s.extra, 0);
            nn_tconv3_linear_avx2(out.data(), in.data(), W.data(), T, s.F, s.Cin, s.Cout, b.data(), s.steps, 0, 0,
                                  scratch.data());
        }
        int32_t positive = 0;
        for (int32_t st = 0; st < s.steps; ++st)
            for (int32_t f = 0; f < s.F; ++f)
                for (int32_t o = 0; o < S; ++o) {
                    const size_t at = (size_t(st) * s.F + f) * S + o;
                    if (o >= s.Cout) {
                        ASSERT_EQ(out[at], -7.0f) << "extra channel written, " << at;
                        continue;
                    }
                    float lane[8] = {b[size_t(o)], 0, 0, 0, 0, 0, 0, 0};
                    for (int32_t i = 0; i < m; ++i) {
                        const int32_t k = i / s.Cin, c = i % s.Cin;
                        const float x = in[(size_t(st + k * s.D) * s.F + f) * s.Cin + size_t(c)];
                        lane[i % 8] = std::fma(W[size_t(o) * m + size_t(i)], x, lane[i % 8]);
                    }
                    const float v = ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7]));
                    const float want = s.kind == Kind::kLeaky    ? (v < 0.0f ? v * slope : v)
                                       : s.kind == Kind::kLinear ? v
                                                                 : (v > 0.0f ? v : 0.0f);
                    ASSERT_TRUE(SameBits(out[at], want)) << "step " << st << " bin " << f << " out " << o;
                    positive += want > 0.0f;
                }
        EXPECT_GT(positive, 0);  // not all clipped to zero
    }
}

}  // namespace
