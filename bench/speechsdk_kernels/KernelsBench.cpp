// The speech SDK's layer kernels at the networks' call shapes, portable and
// AVX2+FMA: time per call and achieved GFLOP/s (2 flops per multiply-add).
// The heaviest shapes of the networks come first. A twin on a CPU without
// AVX2 and FMA is skipped.
#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KernelBench.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/kernels/nn_kernels.h"

namespace {

// One pool for every buffer: small positive random values, so that every
// counter slot holds a large positive integer (a valid counter mod L).
struct Pool {
    // Holds 5 x 2^20 floats (20 MiB) and owns the memory behind all the pointers below. Resizing
    // it would leave them dangling, and a copied Pool would still point into the original.
    std::vector<float> v;
    // Plain pointers into v with no bounds of their own; a shape that outgrows its slice runs on
    // into the following one.
    float *out, *in, *in2, *W, *s, *b;
    Pool() : v(size_t(5) << 20) {
        std::mt19937 g(1);
        // The lower bound above zero matters for the counters: the bit pattern of 0.01 is
        // 0x3C23D70A and that of 0.5 is 0x3F000000, so any value between them reads as a positive
        // 32-bit integer.
        std::uniform_real_distribution<float> d(0.01f, 0.5f);
        for (auto& x : v) x = d(g);
        // Four slices of 2^20 floats (out, in, in2, W) are followed by s and b with 2^19 each,
        // which adds up to exactly 5 x 2^20. There is no slack after b, so growing a slice
        // requires growing v too.
        out = v.data();
        in = out + (1 << 20);
        in2 = in + (1 << 20);
        W = in2 + (1 << 20);
        s = W + (1 << 20);
        b = s + (1 << 19);
    }
};

// The pool is created on the first call and every case works on the same one, so results left in
// out, s or b by one case are still there when the next starts.
Pool& P() {
    static Pool p;
    return p;
}

using Case = KernelCase<Pool>;

// Multiply-adds of a 5-tap same-padded frequency convolution.
double Fconv5Flops(int F, int Cin, int Cout, int steps) {
    // Kept as a double so that the whole product below is computed in floating point and cannot
    // overflow an int.
    double taps = 0;
    // Clips the window f-2..f+2 to the valid bins and adds its width. For F=11 the widths are 3,
    // 4, seven times 5, 4, 3, in total 49. The closed form 5F-6 gives the same from F=2 up but
    // would give -1 for a single bin, where the loop correctly counts 1.
    for (int f = 0; f < F; ++f) taps += std::min(F - 1, f + 2) - std::max(0, f - 2) + 1;
    // For the bottleneck, 11 bins with 168->240 channels and one step, this is 2*49*168*240 =
    // 3,951,360 flops per call.
    return 2.0 * taps * Cin * Cout * steps;
}

// A 5-tap frequency convolution with ReLU, the twin on weights packed once
// (the interpreter's path: the broadcast form, bin pairs for twelve outputs,
// bins in lanes for six to eight).
Case Fconv5Packed(const char* name, int T, int F, int Cin, int Cout, int steps, int in_off) {
    // The closure owns its packed block k, and mutable lets the first twin call fill it. The
    // output offset is fixed at 0. In all the rows built here T = in_off + steps, for example 15 =
    // 14 + 1 and 8 = 4 + 4; a new row should keep to that if it is to be comparable.
    return {name, Fconv5Flops(F, Cin, Cout, steps), [=, k = PackedBlock()](bool t, Pool& p) mutable {
                // The portable call leaves the lambda here and reads p.W directly, so its rows
                // never pack anything.
                if (!t) return nn_fconv5_relu(p.out, p.in, p.W, T, F, Cin, Cout, p.b, steps, 0, in_off, 0);
                // The sizing and packing calls must be given the same F, Cin and Cout as the
                // kernel, because the form of the block depends on the shape and the kernel sees
                // only a pointer. The block is copied from p.W, so it would go stale if those
                // weights changed.
                const float* wt = k.get(nn_fconv5_packed_floats(F, Cin, Cout, steps),
                                        [&](float* d) { nn_fconv5_pack(d, p.W, F, Cin, Cout); });
                nn_fconv5_relu_avx2_packed(p.out, p.in, p.W, T, F, Cin, Cout, p.b, steps, 0, in_off, 0, wt);
            }};
}

// The seven plain fconv5_relu shapes repeat prepacked ones with identical arguments, so each pair
// shows what packing per block saves; the 161-bin ReLU shapes exist only prepacked. Flop counts
// cover a whole call, all steps included, and are typed by hand in the non-fconv5 cases, so they
// must follow any change to the arguments. The mul case counts one flop per element, 161*4*4 =
// 2576, and add_leaky_relu counts two. Cases that only move, clip or map values through sigmoid or
// tanh carry 0.
std::vector<Case> Cases() {
    return {
        Fconv5Packed("fconv5_relu/1300 bottleneck 11x168->240 (prepacked)", 15, 11, 168, 240, 1, 14),
        Fconv5Packed("fconv5_relu/1300 11x96->120 (prepacked)", 5, 11, 96, 120, 1, 4),
        Fconv5Packed("fconv5_relu/1300 21x144->72 (prepacked)", 5, 21, 144, 72, 1, 4),
        Fconv5Packed("fconv5_relu/1300 21x72->96 (prepacked)", 11, 21, 72, 96, 1, 10),
        Fconv5Packed("fconv5_relu/1300 41x48->48 x2 (prepacked)", 6, 41, 48, 48, 2, 4),
        Fconv5Packed("fconv5_relu/1300 81x24->24 x4 (prepacked)", 8, 81, 24, 24, 4, 4),
        Fconv5Packed("fconv5_relu/1300 81x12->12 x4 (prepacked)", 14, 81, 12, 12, 4, 10),
        Fconv5Packed("fconv5_relu/1300 first layer 161x4->12 x4 (prepacked)", 6, 161, 4, 12, 4, 2),
        Fconv5Packed("fconv5_relu/1300 161x12->6 x4 (prepacked)", 8, 161, 12, 6, 4, 4),
        Fconv5Packed("fconv5_relu/1300 161x6->6 x4 (prepacked)", 4, 161, 6, 6, 4, 0),
        {"fconv5_relu/1300 bottleneck 11x168->240", Fconv5Flops(11, 168, 240, 1),
         [](bool t, Pool& p) { (t ? nn_fconv5_relu_avx2 : nn_fconv5_relu)(p.out, p.in, p.W, 15, 11, 168, 240, p.b, 1, 0, 14, 0); }},
        {"fconv5_relu/1300 11x96->120", Fconv5Flops(11, 96, 120, 1),
         [](bool t, Pool& p) { (t ? nn_fconv5_relu_avx2 : nn_fconv5_relu)(p.out, p.in, p.W, 5, 11, 96, 120, p.b, 1, 0, 4, 0); }},
        {"fconv5_relu/1300 21x144->72", Fconv5Flops(21, 144, 72, 1),
         [](bool t, Pool& p) { (t ? nn_fconv5_relu_avx2 : nn_fconv5_relu)(p.out, p.in, p.W, 5, 21, 144, 72, p.b, 1, 0, 4, 0); }},
        {"fconv5_relu/1300 21x72->96", Fconv5Flops(21, 72, 96, 1),
         [](bool t, Pool& p) { (t ? nn_fconv5_relu_avx2 : nn_fconv5_relu)(p.out, p.in, p.W, 11, 21, 72, 96, p.b, 1, 0, 10, 0); }},
        {"fconv5_relu/1300 41x48->48 x2", Fconv5Flops(41, 48, 48, 2),
         [](bool t, Pool& p) { (t ? nn_fconv5_relu_avx2 : nn_fconv5_relu)(p.out, p.in, p.W, 6, 41, 48, 48, p.b, 2, 0, 4, 0); }},
        {"fconv5_relu/1300 81x12->12 x4", Fconv5Flops(81, 12, 12, 4),
         [](bool t, Pool& p) { (t ? nn_fconv5_relu_avx2 : nn_fconv5_relu)(p.out, p.in, p.W, 14, 81, 12, 12, p.b, 4, 0, 10, 0); }},
        {"fconv5_relu/1300 81x24->24", Fconv5Flops(81, 24, 24, 4),
         [](bool t, Pool& p) { (t ? nn_fconv5_relu_avx2 : nn_fconv5_relu)(p.out, p.in, p.W, 8, 81, 24, 24, p.b, 4, 0, 4, 0); }},
        {"fconv5_tanh/1300 161x6->6", Fconv5Flops(161, 6, 6, 4),
         [](bool t, Pool& p) { (t ? nn_fconv5_tanh_avx2 : nn_fconv5_tanh)(p.out, p.in, p.W, 8, 161, 6, 6, p.b, 4, 4, 4, 0); }},
        {"signal_conv/1300 tmr 644x320", 2.0 * 644 * 320 * 4,
         [](bool t, Pool& p) { (t ? nn_signal_conv_avx2 : nn_signal_conv)(p.out, p.in, p.W, 46960, 320, 80, 644, 4, 580); }},
        {"signal_conv/200 tmr 324x160", 2.0 * 324 * 160 * 4,
         [](bool t, Pool& p) { (t ? nn_signal_conv_avx2 : nn_signal_conv)(p.out, p.in, p.W, 25040, 160, 80, 324, 4, 308); }},
        {"tconv3/1300 tmr 88->88 D3 x20", 2.0 * 3 * 88 * 88 * 20,
         [](bool t, Pool& p) { (t ? nn_tconv3_avx2 : nn_tconv3)(p.out, p.in, p.W, 1418, 1, 88, 3, 88, 20, 1392, 1392, p.s); }},
        {"tconv5/1300 tmr 32->32 D3 x80", 2.0 * 5 * 32 * 32 * 80,
         [](bool t, Pool& p) { (t ? nn_tconv5_avx2 : nn_tconv5)(p.out, p.in, p.W, 5636, 1, 32, 3, 32, 80, 5544, 5540, p.s); }},
        {"tconv7/1300 tmr 8->8 D5 x320", 2.0 * 7 * 8 * 8 * 320,
         [](bool t, Pool& p) { (t ? nn_tconv7_avx2 : nn_tconv7)(p.out, p.in, p.W, 22474, 1, 8, 5, 8, 320, 22124, 22124, p.s); }},
        {"tconv3/200 tmr 8->8 D5 x320", 2.0 * 3 * 8 * 8 * 320,
         [](bool t, Pool& p) { (t ? nn_tconv3_avx2 : nn_tconv3)(p.out, p.in, p.W, 478, 1, 8, 5, 8, 320, 148, 148, p.s); }},
        {"tconv3/200 tmr 64->64 D3 x8", 2.0 * 3 * 64 * 64 * 8,
         [](bool t, Pool& p) { (t ? nn_tconv3_avx2 : nn_tconv3)(p.out, p.in, p.W, 22, 1, 64, 3, 64, 8, 8, 8, p.s); }},
        {"tconv/1300 tmr output K23 8->1 x320", 2.0 * 23 * 8 * 320,
         [](bool t, Pool& p) { (t ? nn_tconv_avx2 : nn_tconv)(p.out, p.in, p.W, 22438, 1, 8, 23, 1, 1, 320, 22096, 22095); }},
        {"tconv7/200 tmr output 8->1 x320", 2.0 * 7 * 8 * 320,
         [](bool t, Pool& p) { (t ? nn_tconv7_avx2 : nn_tconv7)(p.out, p.in, p.W, 466, 1, 8, 1, 1, 320, 140, 136, p.s); }},
        {"tconv_transpose/1300 tmr 644->88 S5", 2.0 * 644 * 88 * 20,
         [](bool t, Pool& p) { (t ? nn_tconv_transpose_avx2 : nn_tconv_transpose)(p.out, p.in, p.W, 4, 644, 88, 5, 5, 20, 0, 0); }},
        {"tconv_transpose/1300 tmr 32->8 S4", 2.0 * 32 * 8 * 320,
         [](bool t, Pool& p) { (t ? nn_tconv_transpose_avx2 : nn_tconv_transpose)(p.out, p.in, p.W, 80, 32, 8, 4, 4, 320, 0, 0); }},
        {"tconv7_dw/1300 tmr 8 D5 x320", 2.0 * 7 * 8 * 320,
         [](bool t, Pool& p) { (t ? nn_tconv7_dw_avx2 : nn_tconv7_dw)(p.out, p.in, p.W, 22474, 1, 8, 5, 320, 22124, 22124, p.s); }},
        {"tconv3_dw/1300 tmr 88 D3 x20", 2.0 * 3 * 88 * 20,
         [](bool t, Pool& p) { (t ? nn_tconv3_dw_avx2 : nn_tconv3_dw)(p.out, p.in, p.W, 1418, 1, 88, 3, 20, 1392, 1392, p.s); }},
        {"pwconv_relu6/music 159x12->24 x8", 2.0 * 159 * 12 * 24 * 8,
         [](bool t, Pool& p) { (t ? nn_pwconv_relu6_avx2 : nn_pwconv_relu6)(p.out, p.in, p.W, 8, 159, 12, 24, p.b, 8, 0, 0); }},
        {"pwconv_relu6/music 35x108->36 x4", 2.0 * 35 * 108 * 36 * 4,
         [](bool t, Pool& p) { (t ? nn_pwconv_relu6_avx2 : nn_pwconv_relu6)(p.out, p.in, p.W, 4, 35, 108, 36, p.b, 4, 0, 0); }},
        {"pwconv_relu6/music 15x48->240 x2", 2.0 * 15 * 48 * 240 * 2,
         [](bool t, Pool& p) { (t ? nn_pwconv_relu6_avx2 : nn_pwconv_relu6)(p.out, p.in, p.W, 2, 15, 48, 240, p.b, 2, 0, 0); }},
        {"conv2d_relu6/music 161 1->12 x8", 2.0 * 159 * 12 * 9 * 8,
         [](bool t, Pool& p) { (t ? nn_conv2d_relu6_avx2 : nn_conv2d_relu6)(p.out, p.in, p.W, 247, 161, 1, 2, 1, 12, p.b, 8, 115, 230, p.s); }},
        {"dwconv2d_strided_relu6/music 159x24 x8", 2.0 * 79 * 24 * 9 * 8,
         [](bool t, Pool& p) {
             (t ? nn_dwconv2d_strided_relu6_avx2 : nn_dwconv2d_strided_relu6)(p.out, p.in, p.W, 123, 159, 24, 1, 2, p.b, 8, 113, 113, p.s);
         }},
        {"channel_shuffle/1300 tmr 644 x4", 0,
         [](bool t, Pool& p) { (t ? nn_channel_shuffle_avx2 : nn_channel_shuffle)(p.out, p.in, 4, 1, 644, 4, 0, 0, 0, 4, 161); }},
        {"transpose/1300 tmr 161x4 x4", 0, [](bool t, Pool& p) { (t ? nn_transpose_avx2 : nn_transpose)(p.out, p.in, 4, 161, 4, 4, 0, 0); }},
        {"mul/1300 tmr 161x4 x4", 161.0 * 4 * 4, [](bool t, Pool& p) { (t ? nn_mul_avx2 : nn_mul)(p.out, p.in, p.in2, 4, 161, 4, 4, 0, 0); }},
        {"clip_max/1300 tmr 8 x320", 0, [](bool t, Pool& p) { (t ? nn_clip_max_avx2 : nn_clip_max)(p.out, p.in, 330, 1, 8, 2, 320, 0, 10); }},
        {"add_leaky_relu/1300 tmr 8 x320", 2.0 * 8 * 320,
         [](bool t, Pool& p) { (t ? nn_add_leaky_relu_avx2 : nn_add_leaky_relu)(p.out, p.in, p.in2, 343, 1, 8, 320, 0, 23, 0.01f); }},
        {"sigmoid/1300 tmr 161x4 x4", 0, [](bool t, Pool& p) { (t ? nn_sigmoid_avx2 : nn_sigmoid)(p.out, p.in, 284, 161, 4, 4, 280, 280); }},
        {"tanh_vec/320", 0, [](bool t, Pool& p) { (t ? nn_tanh_vec_avx2 : nn_tanh_vec)(p.out, p.in, 320); }},
    };
}

// Evaluated during static initialization, so the cases are registered before main runs; the result
// itself is unused. Passing &P hands over the function rather than the pool, so naming it here
// does not allocate the 20 MiB.
[[maybe_unused]] const int g_registered = RegisterKernelCases(Cases(), &P);

}  // namespace
