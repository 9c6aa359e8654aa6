// The frequency convolutions, decoder blocks, pooling and mask-head kernels
// at the networks' call shapes, portable and AVX2+FMA: time per call and
// GFLOP/s (2 flops per multiply-add). The dominant shapes come first: the
// large denoiser's first decoder block, the grouped frequency convolution's
// widest group, pooling.
#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KernelBench.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/kernels/nn_kernels.h"

namespace {

// Buffers of small positive values: every counter slot then holds a large
// positive integer, a valid counter modulo any ring length.
struct Buffers {
    // One allocation of 3 x 2^20 floats (12 MiB) backs every slice, and the raw pointers below
    // point into it. The vector must therefore never be resized, and a copied Buffers would still
    // point into the storage of the one it was copied from.
    std::vector<float> v;
    // Slices of v, not separate allocations: nothing bounds-checks them, so a kernel that runs
    // past the end of one lands in the next. A new shape has to be checked against the slice sizes
    // set in the constructor.
    float *out, *in, *in2, *W, *W2, *s, *b;
    Buffers() : v(size_t(3) << 20) {
        // The fixed seed gives the same inputs and weights on each run of a build, so timings of
        // one shape can be compared between runs.
        std::mt19937 g(7);
        // As 32-bit patterns, floats from 0.01 to 0.5 run from 0x3C23D70A to 0x3F000000. The sign
        // bit is clear, so the same bits read as an integer are about a billion and a remainder by
        // a ring length cannot be negative. A range that reached below zero would break this.
        std::uniform_real_distribution<float> d(0.01f, 0.5f);
        for (auto& x : v) x = d(g);
        // The slices are laid out end to end and fill v exactly: five of 2^19 floats (out, in,
        // in2, W, W2), then s and b with 2^18 each, which makes 2.5 + 0.25 + 0.25 = 3 times 2^20.
        // Enlarging one means enlarging v by the same amount.
        out = v.data();
        in = out + (1 << 19);
        in2 = in + (1 << 19);
        W = in2 + (1 << 19);
        W2 = W + (1 << 19);
        s = W2 + (1 << 19);
        b = s + (1 << 18);
    }
};

// Built on the first call and then shared by all rows, so what one row writes stays in place for
// the next. Registration does not call it; the 12 MiB are allocated and filled only when a
// measurement gets past the CPU check.
Buffers& B() {
    static Buffers b;
    return b;
}

struct Row {
    std::string name;
    // Flops of one whole run() call, all steps included. Zero means that no rate is reported, as
    // for pooling and ring reads.
    double flops;
    // With twin false the portable kernel runs, with true the AVX2+FMA one, on the same buffers
    // and shape. Calling a std::function is a const operation, which is why the mutable closures
    // below can update their packed block through a const Row.
    std::function<void(bool twin, Buffers&)> run;
};

// Multiply-adds of a 3-tap same-padded frequency convolution (edge bins
// take two taps), times two.
double Fconv3Flops(int F, int Gi, int Cout, int steps) { return 2.0 * (3.0 * F - 2) * Gi * Cout * steps; }
// Counts three taps for each output, with C1 channels taken at 2F-1 bins and C2 channels at F
// bins, and makes no deduction for edge bins. For F=11, C1=96, C2=240, Cout=144 and one step:
// 21*96 + 11*240 = 4656, times 2*3*144 = 864, gives 4,022,784 flops per call.
double UnetFlops(int F, int C1, int C2, int Cout, int steps) {
    return 2.0 * 3 * Cout * (double(2 * F - 1) * C1 + double(F) * C2) * steps;
}

// A 3-tap frequency convolution with ReLU on a broadcast shape, the twin
// reading weights packed once at the first call.
Row Fconv3Packed(const char* name, int T, int F, int Cin, int Cout, int steps, int out_off, int in_off) {
    // The init-capture puts the packed block inside the closure, so it lives as long as the row's
    // function and persists between calls; mutable lets get() change it. The rows built here keep
    // T = in_off + steps, for example 14 = 10 + 4. The flop count for 81 bins, 12->12, 4 steps is
    // 2*241*12*12*4 = 277,632.
    return {name, Fconv3Flops(F, Cin, Cout, steps), [=, k = PackedBlock()](bool t, Buffers& p) mutable {
                // Returning the void call ends the lambda here, so the portable path never reaches
                // the packing code.
                if (!t) return nn_fconv3_relu(p.out, p.in, p.W, T, F, Cin, Cout, p.b, steps, out_off, in_off, 0);
                // The first twin call packs inside the timed loop, so that one iteration also
                // carries the packing cost and the average absorbs it. The block is a snapshot of
                // p.W and matches only while those weights stay unchanged.
                const float* wt = k.get(nn_fconv3_packed_floats(F, Cin, Cout, steps),
                                        [&](float* d) { nn_fconv3_pack(d, p.W, Cin, Cout); });
                nn_fconv3_relu_avx2_packed(p.out, p.in, p.W, T, F, Cin, Cout, p.b, steps, out_off, in_off, 0, wt);
            }};
}

// A 3-tap frequency convolution (ReLU or tanh) in the bins-in-lanes form,
// its block packed once at the first call.
Row Fconv3Lanes(const char* name, bool tanh, int T, int F, int Cin, int Cout, int steps) {
    // The flag picks between kernels of identical signature, and the activation is not counted, so
    // a tanh row and a ReLU row of one shape have the same flops. Both ring offsets are fixed at
    // 0, and the rows pass T equal to steps.
    return {name, Fconv3Flops(F, Cin, Cout, steps), [=, k = PackedBlock()](bool t, Buffers& p) mutable {
                if (!t)
                    return (tanh ? nn_fconv3_tanh : nn_fconv3_relu)(p.out, p.in, p.W, T, F, Cin, Cout, p.b, steps, 0,
                                                                     0, 0);
                // Sizing, packing and kernel must all come from the lanes family. Fconv3Bcast uses
                // a different sizing and packing pair, so its block cannot stand in for this one.
                const float* wb = k.get(nn_fconv3_lanes_floats(F, Cin, Cout, steps),
                                        [&](float* d) { nn_fconv3_lanes_pack(d, p.W, Cin, Cout); });
                (tanh ? nn_fconv3_tanh_avx2_lanes : nn_fconv3_relu_avx2_lanes)(p.out, p.in, p.W, T, F, Cin, Cout, p.b,
                                                                               steps, 0, 0, 0, wb);
            }};
}

// The same shape in the broadcast form, prepacked (the lanes rows' twin).
Row Fconv3Bcast(const char* name, bool tanh, int T, int F, int Cin, int Cout, int steps) {
    // Takes the same arguments and zero offsets as Fconv3Lanes, so a pair of rows with one shape
    // differs only in the form of the twin. The 2->6 and 18->18 shapes have a broadcast row but no
    // lanes row.
    return {name, Fconv3Flops(F, Cin, Cout, steps), [=, k = PackedBlock()](bool t, Buffers& p) mutable {
                if (!t)
                    return (tanh ? nn_fconv3_tanh : nn_fconv3_relu)(p.out, p.in, p.W, T, F, Cin, Cout, p.b, steps, 0,
                                                                     0, 0);
                const float* wt = k.get(nn_fconv3_packed_floats(F, Cin, Cout, steps),
                                        [&](float* d) { nn_fconv3_pack(d, p.W, Cin, Cout); });
                (tanh ? nn_fconv3_tanh_avx2_packed : nn_fconv3_relu_avx2_packed)(p.out, p.in, p.W, T, F, Cin, Cout,
                                                                                 p.b, steps, 0, 0, 0, wt);
            }};
}

// A grouped 3-tap frequency convolution (ring lengths T, steps, no offsets),
// the twin reading weights packed once at the first call.
Row Gfconv3Packed(const char* name, int T, int F, int Cin, int Cout, int G, int steps) {
    // Each output channel reads only the Cin / G inputs of its own group, so that quotient
    // replaces Cin in the count. For 41 bins, 8->12, G=2, 4 steps: 2*121*4*12*4 = 46,464 flops.
    // The division is an integer one, so Cin must be a multiple of G for the count to hold.
    return {name, Fconv3Flops(F, Cin / G, Cout, steps), [=, k = PackedBlock()](bool t, Buffers& p) mutable {
                if (!t) return nn_gfconv3_relu(p.out, p.in, p.W, T, F, Cin, Cout, G, p.b, steps, 0, 0, 0, p.s);
                // G goes to both the sizing and the packing call, because the block depends on the
                // grouping as well as on the channel counts.
                const float* wt = k.get(nn_gfconv3_packed_floats(F, Cin, Cout, G, steps),
                                        [&](float* d) { nn_gfconv3_pack(d, p.W, Cin, Cout, G); });
                nn_gfconv3_relu_avx2_packed(p.out, p.in, p.W, T, F, Cin, Cout, G, p.b, steps, 0, 0, 0, p.s, wt);
            }};
}

// The block the interpreter packs for the shape.
void UnetPack(float* d, const float* W, const float* W2, int F, int C1, int C2, int Cout, int steps) {
    // The choice of layout must rest on the same F, C1, C2, Cout and steps that the kernel call
    // gets, since the kernel receives only a bare pointer with no tag for the layout. The sizing
    // function is called without naming a layout, so one buffer size serves both branches.
    if (nn_unet_up_split_bcast(F, C1, C2, Cout, steps)) {
        nn_unet_up_pack_split(d, W, W2, F, C1, C2, Cout);
    } else {
        nn_unet_up_pack(d, W, W2, C1, C2, Cout);
    }
}

// A decoder block's call with its broadcast form's weights prepacked once.
Row UnetPacked(const char* name, int T, int F, int C1, int C2, int Cout, int steps, int off, int D) {
    // C1 is passed a second time after steps, and off is passed twice, just as in the plain rows.
    // The first prepacked row expands to T=34, F=11, C1=96, C2=240, Cout=144, steps=1, off=19,
    // D=7, the same call as the first plain row, so the two differ only in who prepares the
    // weights.
    return {name, UnetFlops(F, C1, C2, Cout, steps), [=, k = PackedBlock()](bool t, Buffers& p) mutable {
                if (!t)
                    return nn_unet_up_f(p.out, p.in, p.in2, T, F, C1, C2, steps, C1, off, off, p.W, p.W2, p.b, D, Cout,
                                        p.s);
                // Both weight sets, p.W and p.W2, go into one block, so a single pointer is handed
                // to the kernel after the usual arguments.
                const float* wt = k.get(nn_unet_up_packed_floats(F, C1, C2, Cout, steps),
                                        [&](float* d) { UnetPack(d, p.W, p.W2, F, C1, C2, Cout, steps); });
                nn_unet_up_f_avx2_packed(p.out, p.in, p.in2, T, F, C1, C2, steps, C1, off, off, p.W, p.W2, p.b, D,
                                         Cout, p.s, wt);
            }};
}

// The half-rate decoder block's call, its weights prepacked once.
Row UnetTfPacked(const char* name, int T, int F, int C1, int C2, int Cout, int steps, int off, int off2, int D) {
    // Differs from UnetPacked by the extra offset off2, which is half of off in each row here (20
    // and 10, 22 and 11). The flop formula and UnetPack are shared with the full-rate block.
    return {name, UnetFlops(F, C1, C2, Cout, steps), [=, k = PackedBlock()](bool t, Buffers& p) mutable {
                if (!t)
                    return nn_unet_up_tf(p.out, p.in, p.in2, T, F, C1, C2, steps, C1, off, off, off2, p.W, p.W2, p.b, D,
                                         Cout, p.s);
                const float* wt = k.get(nn_unet_up_packed_floats(F, C1, C2, Cout, steps),
                                        [&](float* d) { UnetPack(d, p.W, p.W2, F, C1, C2, Cout, steps); });
                nn_unet_up_tf_avx2_packed(p.out, p.in, p.in2, T, F, C1, C2, steps, C1, off, off, off2, p.W, p.W2, p.b,
                                          D, Cout, p.s, wt);
            }};
}

// Rows appear in registration order. In the plain rows the name, the flop arguments and the call's
// arguments are written out separately, so a changed shape must be edited in all three places; the
// helper-built rows derive flops and call from one argument list. In grouped plain rows the flop
// count takes Gi, not Cin: 48 inputs in 2 groups are passed as 24.
std::vector<Row> Rows() {
    return {
        {"unet_up_f/1300 first decoder 11 bins 96+240->144", UnetFlops(11, 96, 240, 144, 1),
         [](bool t, Buffers& p) {
             (t ? nn_unet_up_f_avx2 : nn_unet_up_f)(p.out, p.in, p.in2, 34, 11, 96, 240, 1, 96, 19, 19, p.W, p.W2, p.b,
                                                    7, 144, p.s);
         }},
        {"unet_up_f/200 first decoder 6 bins 64+96->48", UnetFlops(6, 64, 96, 48, 1),
         [](bool t, Buffers& p) {
             (t ? nn_unet_up_f_avx2 : nn_unet_up_f)(p.out, p.in, p.in2, 34, 6, 64, 96, 1, 64, 19, 19, p.W, p.W2, p.b, 7,
                                                    48, p.s);
         }},
        {"unet_up_tf/1300 41 bins 48+24->24 x4", UnetFlops(41, 48, 24, 24, 4),
         [](bool t, Buffers& p) {
             (t ? nn_unet_up_tf_avx2 : nn_unet_up_tf)(p.out, p.in, p.in2, 18, 41, 48, 24, 4, 48, 22, 22, 11, p.W, p.W2,
                                                      p.b, 5, 24, p.s);
         }},
        {"unet_up_f/1300 last decoder 81 bins 24+12->12 x4", UnetFlops(81, 24, 12, 12, 4),
         [](bool t, Buffers& p) {
             (t ? nn_unet_up_f_avx2 : nn_unet_up_f)(p.out, p.in, p.in2, 22, 81, 24, 12, 4, 24, 8, 8, p.W, p.W2, p.b, 5,
                                                    12, p.s);
         }},
        {"unet_up_f/200 last decoder 41 bins 12+12->12 x4", UnetFlops(41, 12, 12, 12, 4),
         [](bool t, Buffers& p) {
             (t ? nn_unet_up_f_avx2 : nn_unet_up_f)(p.out, p.in, p.in2, 22, 41, 12, 12, 4, 12, 8, 8, p.W, p.W2, p.b, 5,
                                                    12, p.s);
         }},
        UnetPacked("unet_up_f/1300 first decoder 11 bins 96+240->144 (prepacked)", 34, 11, 96, 240, 144, 1, 19, 7),
        UnetTfPacked("unet_up_tf/1300 21 bins 72+72->48 x2 (prepacked)", 16, 21, 72, 72, 48, 2, 20, 10, 5),
        UnetPacked("unet_up_f/1300 last decoder 81 bins 24+12->12 x4 (prepacked)", 22, 81, 24, 12, 12, 4, 8, 5),
        UnetPacked("unet_up_f/200 last decoder 41 bins 12+12->12 x4 (prepacked)", 22, 41, 12, 12, 12, 4, 8, 5),
        UnetPacked("unet_up_f/200 first decoder 6 bins 64+96->48 (prepacked)", 34, 6, 64, 96, 48, 1, 19, 7),
        UnetTfPacked("unet_up_tf/200 11 bins 36+36->36 x2 (prepacked)", 16, 11, 36, 36, 36, 2, 20, 10, 5),
        UnetTfPacked("unet_up_tf/200 21 bins 24+24->24 x4 (prepacked)", 18, 21, 24, 24, 24, 4, 22, 11, 5),
        UnetTfPacked("unet_up_tf/1300 41 bins 48+24->24 x4 (prepacked)", 18, 41, 48, 24, 24, 4, 22, 11, 5),
        {"gfconv3_relu/upper band 11 bins 48->32 G2 (Gi 24)", Fconv3Flops(11, 24, 32, 1),
         [](bool t, Buffers& p) {
             (t ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(p.out, p.in, p.W, 1, 11, 48, 32, 2, p.b, 1, 0, 0, 0, p.s);
         }},
        {"gfconv3_relu/upper band 11 bins 48->48 G4 (Gi 12)", Fconv3Flops(11, 12, 48, 1),
         [](bool t, Buffers& p) {
             (t ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(p.out, p.in, p.W, 1, 11, 48, 48, 4, p.b, 1, 0, 0, 0, p.s);
         }},
        Gfconv3Packed("gfconv3_relu/upper band 41 bins 8->12 G2 (Gi 4) x4 (prepacked)", 4, 41, 8, 12, 2, 4),
        Gfconv3Packed("gfconv3_relu/upper band 41 bins 12->12 G3 (Gi 4) x4 (prepacked)", 4, 41, 12, 12, 3, 4),
        Gfconv3Packed("gfconv3_relu/upper band 21 bins 16->16 G2 (Gi 8) x2 (prepacked)", 2, 21, 16, 16, 2, 2),
        Gfconv3Packed("gfconv3_relu/upper band 21 bins 24->18 G2 (Gi 12) x2 (prepacked)", 2, 21, 24, 18, 2, 2),
        Gfconv3Packed("gfconv3_relu/upper band 11 bins 48->48 G4 (Gi 12) (prepacked)", 1, 11, 48, 48, 4, 1),
        Gfconv3Packed("gfconv3_relu/upper band 11 bins 48->32 G2 (Gi 24) (prepacked)", 1, 11, 48, 32, 2, 1),
        {"gfconv3_relu/upper band 81 bins 6->4 G2 (Gi 3) x4", Fconv3Flops(81, 3, 4, 4),
         [](bool t, Buffers& p) {
             (t ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(p.out, p.in, p.W, 12, 81, 6, 4, 2, p.b, 4, 0, 8, 0, p.s);
         }},
        {"gfconv3_relu/general 21 bins 32->16 G2 (Gi 16) x2", Fconv3Flops(21, 16, 16, 2),
         [](bool t, Buffers& p) {
             (t ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(p.out, p.in, p.W, 2, 21, 32, 16, 2, p.b, 2, 0, 0, 0, p.s);
         }},
        {"maxpool_f2/1300 161 bins 24 x4", 0,
         [](bool t, Buffers& p) { (t ? nn_maxpool_f2_avx2 : nn_maxpool_f2)(p.out, p.in, 306, 161, 24, 4, 302, 292, 0); }},
        {"maxpool_tf2/1300 81 bins 48 x2", 0,
         [](bool t, Buffers& p) { (t ? nn_maxpool_tf2_avx2 : nn_maxpool_tf2)(p.out, p.in, 292, 81, 48, 2, 144, 278, 0); }},
        {"maxpool_f2/200 81 bins 12 x4", 0,
         [](bool t, Buffers& p) { (t ? nn_maxpool_f2_avx2 : nn_maxpool_f2)(p.out, p.in, 306, 81, 12, 4, 302, 292, 0); }},
        {"fconv3_relu/200 81 bins 12->12 x4", Fconv3Flops(81, 12, 12, 4),
         [](bool t, Buffers& p) { (t ? nn_fconv3_relu_avx2 : nn_fconv3_relu)(p.out, p.in, p.W, 14, 81, 12, 12, p.b, 4, 0, 10, 0); }},
        {"fconv3_relu/200 6 bins 64->96", Fconv3Flops(6, 64, 96, 1),
         [](bool t, Buffers& p) { (t ? nn_fconv3_relu_avx2 : nn_fconv3_relu)(p.out, p.in, p.W, 15, 6, 64, 96, p.b, 1, 0, 14, 0); }},
        {"fconv3_relu/100 11 bins 48->48 (sweep)", Fconv3Flops(11, 48, 48, 1),
         [](bool t, Buffers& p) { (t ? nn_fconv3_relu_avx2 : nn_fconv3_relu)(p.out, p.in, p.W, 15, 11, 48, 48, p.b, 1, 0, 14, 0); }},
        {"fconv3_relu/200 TMR 81 bins 4->12 x4 (sweep)", Fconv3Flops(81, 4, 12, 4),
         [](bool t, Buffers& p) { (t ? nn_fconv3_relu_avx2 : nn_fconv3_relu)(p.out, p.in, p.W, 4, 81, 4, 12, p.b, 4, 0, 0, 0); }},
        {"fconv3_relu/NLP 176 bins 8->16", Fconv3Flops(176, 8, 16, 1),
         [](bool t, Buffers& p) { (t ? nn_fconv3_relu_avx2 : nn_fconv3_relu)(p.out, p.in, p.W, 1, 176, 8, 16, p.b, 1, 0, 0, 0); }},
        // The broadcast shapes above with the weights prepacked once (the
        // interpreter's path); the plain twin transposes them per call.
        Fconv3Packed("fconv3_relu/200 81 bins 12->12 x4 (prepacked)", 14, 81, 12, 12, 4, 0, 10),
        Fconv3Packed("fconv3_relu/200 TMR 81 bins 4->12 x4 (prepacked)", 4, 81, 4, 12, 4, 0, 0),
        Fconv3Packed("fconv3_relu/upper band first layer 81 bins 2->4 x4 (prepacked)", 4, 81, 2, 4, 4, 0, 0),
        Fconv3Packed("fconv3_relu/200 6 bins 64->96 (prepacked)", 15, 6, 64, 96, 1, 0, 14),
        Fconv3Bcast("fconv3_relu/200 81 bins 2->6 x4 (broadcast)", false, 4, 81, 2, 6, 4),
        Fconv3Bcast("fconv3_relu/200 41 bins 12->12 x4 (broadcast)", false, 4, 41, 12, 12, 4),
        Fconv3Lanes("fconv3_relu/200 41 bins 12->12 x4 (lanes)", false, 4, 41, 12, 12, 4),
        Fconv3Bcast("fconv3_relu/200 41 bins 24->12 x4 (broadcast)", false, 4, 41, 24, 12, 4),
        Fconv3Lanes("fconv3_relu/200 41 bins 24->12 x4 (lanes)", false, 4, 41, 24, 12, 4),
        Fconv3Bcast("fconv3_relu/200 81 bins 12->6 x4 (broadcast)", false, 4, 81, 12, 6, 4),
        Fconv3Lanes("fconv3_relu/200 81 bins 12->6 x4 (lanes)", false, 4, 81, 12, 6, 4),
        Fconv3Bcast("fconv3_tanh/200 81 bins 6->6 x4 (broadcast)", true, 4, 81, 6, 6, 4),
        Fconv3Lanes("fconv3_tanh/200 81 bins 6->6 x4 (lanes)", true, 4, 81, 6, 6, 4),
        Fconv3Bcast("fconv3_relu/upper band 81 bins 2->4 x4 (broadcast)", false, 4, 81, 2, 4, 4),
        Fconv3Lanes("fconv3_relu/upper band 81 bins 2->4 x4 (lanes)", false, 4, 81, 2, 4, 4),
        Fconv3Bcast("fconv3_relu/upper band 21 bins 18->18 x2 (broadcast)", false, 2, 21, 18, 18, 2),
        Fconv3Bcast("fconv3_tanh/upper band 81 bins 4->4 x4 (broadcast)", true, 4, 81, 4, 4, 4),
        Fconv3Lanes("fconv3_tanh/upper band 81 bins 4->4 x4 (lanes)", true, 4, 81, 4, 4, 4),
        Fconv3Packed("fconv3_relu/200 11 bins 36->64 (prepacked)", 62, 11, 36, 64, 1, 51, 61),
        {"fconv3_tanh/upper band output 81 bins 4->4 x4", Fconv3Flops(81, 4, 4, 4),
         [](bool t, Buffers& p) { (t ? nn_fconv3_tanh_avx2 : nn_fconv3_tanh)(p.out, p.in, p.W, 4, 81, 4, 4, p.b, 4, 0, 0, 0); }},
        {"fconv3_tanh/200 output 81 bins 6->6 x4", Fconv3Flops(81, 6, 6, 4),
         [](bool t, Buffers& p) { (t ? nn_fconv3_tanh_avx2 : nn_fconv3_tanh)(p.out, p.in, p.W, 4, 81, 6, 6, p.b, 4, 0, 0, 0); }},
        {"pwconv_linear/1300 161 bins 6->2 x4", 2.0 * 161 * 6 * 2 * 4,
         [](bool t, Buffers& p) { (t ? nn_pwconv_linear_avx2 : nn_pwconv_linear)(p.out, p.in, p.W, 8, 161, 6, 2, p.b, 4, 0, 4); }},
        {"ring_read/1300 8x161x2", 0,
         [](bool t, Buffers& p) { (t ? nn_ring_read_avx2 : nn_ring_read)(p.out, p.in, 8, 161, 2, 4); }},
        {"conv2d_flat/1300 8 rows 161 bins", 2.0 * 5 * 161 * 4,
         [](bool t, Buffers& p) { (t ? nn_conv2d_flat_avx2 : nn_conv2d_flat)(p.out, p.in, p.W, 8, 1, 161, 4, 1); }},
    };
}

void Measure(benchmark::State& state, const Row& r, bool twin) {
    // The check comes before any kernel call, because executing AVX2 or FMA instructions on a CPU
    // without them faults. SkipWithError only marks the run, so the return is needed as well.
    if (twin && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return;
    }
    // Fetched ahead of the loop so that the first use, which allocates and fills the buffers, is
    // not timed.
    Buffers& p = B();
    for (auto _ : state) {
        r.run(twin, p);
        // Makes the compiler assume that all memory may be read here, so the stores to the output
        // cannot be dropped or moved out of the iteration.
        benchmark::ClobberMemory();
    }
    // The counter gets the total work in units of 1e9 flops, and kIsRate divides it by the
    // measured time. A call of 4,022,784 flops that takes 100 microseconds shows about 40.2
    // GFLOP/s.
    if (r.flops > 0)
        state.counters["GFLOP/s"] =
            benchmark::Counter(r.flops * 1e-9 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The initializer runs during static initialization, before main, which is what registers the
// rows. The value is never read, hence the attribute.
[[maybe_unused]] const int g_rowsB2 = [] {
    for (const auto& r : Rows()) {
        // The row is captured by value because the vector from Rows() is gone once the loop ends.
        // Each registered benchmark thus holds its own closure copy, including its packed block.
        // Names hold characters such as + and parentheses, which must be escaped in a regular
        // expression filter.
        benchmark::RegisterBenchmark(("B2/" + r.name + "/portable").c_str(), [r](benchmark::State& s) { Measure(s, r, false); });
        benchmark::RegisterBenchmark(("B2/" + r.name + "/avx2").c_str(), [r](benchmark::State& s) { Measure(s, r, true); });
    }
    return 0;
}();

}  // namespace
