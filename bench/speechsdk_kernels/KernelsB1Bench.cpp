// The 1-D, gating, residual-echo and 3-tap time-convolution kernels at the
// networks' call shapes, portable and AVX2+FMA: time per call and GFLOP/s
// (2 flops per multiply-add). The shapes that dominate the networks come
// first. A twin on a CPU without AVX2 and FMA is skipped.
#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KernelBench.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/kernels/nn_kernels.h"

namespace {

// Zeroed outputs (counter 0), inputs and weights of small positive random
// values, so that every input counter slot holds a large positive integer (a
// valid counter mod L).
struct PoolB1 {
    // The one backing store, 5 · 2^20 floats (20 MiB). The pointers below are fixed offsets into
    // it, so it must not be resized, and a copy of the pool would still point into the source's
    // storage; the cases therefore take the pool by reference.
    std::vector<float> v;
    float *out, *in, *in2, *W, *s, *b;
    PoolB1() : v(size_t(5) << 20, 0.0f) {
        // Four regions of 2^20 floats come first (out, in, in2, W), then s and b share the last
        // 2^20, half each. A new row has to fit these sizes, as nothing checks them: the largest
        // input here is T·F·Cin = 520·41·12 = 255,840 floats, the largest 3-tap weight block
        // 3·240·240 = 172,800.
        out = v.data();
        in = out + (1 << 20);
        in2 = in + (1 << 20);
        W = in2 + (1 << 20);
        s = W + (1 << 20);
        b = s + (1 << 19);
        // A fixed seed gives the same data on each run, so timings of two builds compare on equal
        // inputs.
        std::mt19937 g(1);
        std::uniform_real_distribution<float> d(0.01f, 0.5f);
        // The fill starts at in, which leaves out at zero, and runs through in2, W, s and b to the
        // end. The positive range matters for the counters: 0.25f has the bits 0x3E800000, which
        // read as an int32 give 1,048,576,000, while a negative float would read as a negative
        // integer. Nothing fills the pool again, so out is zero only until the first case writes
        // to it.
        for (float* p = in; p < v.data() + v.size(); ++p) *p = d(g);
    }
};

// Built at the first call and shared by all cases of this file. The runner calls it inside each
// benchmark but ahead of the timing loop, so neither the allocation nor the random fill is timed.
PoolB1& P() {
    static PoolB1 p;
    return p;
}

using Case = KernelCase<PoolB1>;

// 3-tap same-padded frequency convolution: 3·F - 2 windows of Cin (F_out
// bins at stride S: the first has two taps).
double Fconv3Flops(int F, int Cin, int Cout, int S) {
    const int Fo = F / S;
    // At stride 1 both edge bins lose a tap, at a larger stride only the first does. F 176, S 1:
    // 3·176 - 2 = 526 taps, and 2·526·16·16 = 269,312 flops for 16->16. F 176, S 2: Fo is 88, 3·88
    // - 1 = 263 taps, half the flops. F / S is an integer division, so F should be a multiple of
    // S.
    const double taps = S == 1 ? 3.0 * F - 2 : 3.0 * Fo - 1;
    return 2.0 * taps * Cin * Cout;
}

// A 3-tap time convolution with ReLU (G 1 dense, else grouped) on a
// broadcast shape, the twin reading weights packed once at the first call.
Case Tconv3Packed(const char* name, int T, int F, int Cin, int D, int Cout, int G, int steps, int out_off, int in_off) {
    // Each output channel sees Cin / G inputs, an integer division, so G has to divide Cin:
    // 41x34->12 G2 x4 is 2·41·3·17·12·4 = 200,736 flops. The capture is by value because the case
    // outlives this call. The lambda is mutable because PackedBlock::get is not const; copies of
    // the lambda share one block through its shared_ptr, so copying a case does not pack again.
    return {name, 2.0 * F * 3 * (Cin / G) * Cout * steps, [=, k = PackedBlock()](bool t, PoolB1& p) mutable {
                if (G == 1 && !t) return nn_tconv3_relu(p.out, p.in, p.W, T, F, Cin, D, Cout, p.b, steps, out_off, in_off, 0, p.s);
                // The dense portable form has already returned above, so this is reached with G
                // other than 1. Past this line t is true and only the twins remain.
                if (!t) return nn_gtconv3_relu(p.out, p.in, p.W, T, F, Cin, D, Cout, G, p.b, steps, out_off, in_off, 0, p.s);
                if (G == 1) {
                    // The size, pack and run calls must agree on the shape, and a block must stay
                    // with one case: get packs only while the block is empty and does not compare
                    // a later size with the first. Packing happens inside the first timed
                    // iteration; later iterations and runs reuse the block. It is a snapshot of
                    // p.W, so W must not change afterwards.
                    const float* wt = k.get(nn_tconv3_packed_floats(F, Cin, Cout, steps),
                                            [&](float* d) { nn_tconv3_pack(d, p.W, F, Cin, Cout, steps); });
                    // The unpacked weights go along with the block. For a shape without a packed
                    // form wt is null, and it is passed on as it is.
                    return nn_tconv3_relu_avx2_packed(p.out, p.in, p.W, T, F, Cin, D, Cout, p.b, steps, out_off, in_off, 0,
                                                      p.s, wt);
                }
                // The grouped block has its own size and pack functions, which take G; it is not
                // interchangeable with the dense one.
                const float* wt = k.get(nn_gtconv3_packed_floats(F, Cin, Cout, G, steps),
                                        [&](float* d) { nn_gtconv3_pack(d, p.W, Cin, Cout, G); });
                nn_gtconv3_relu_avx2_packed(p.out, p.in, p.W, T, F, Cin, D, Cout, G, p.b, steps, out_off, in_off, 0, p.s,
                                            wt);
            }};
}

// A dense 3-tap time convolution in the bins-in-lanes form, its block packed
// once at the first call.
Case Tconv3Lanes(const char* name, int T, int F, int Cin, int D, int Cout, int steps, int out_off, int in_off) {
    // There is no G here, so the flops count all Cin: 81x4->4 x4 is 2·81·3·4·4·4 = 31,104. The
    // portable side makes the same call as the dense Tconv3Packed row of that shape, so the two
    // twins can be compared against one baseline.
    return {name, 2.0 * F * 3 * Cin * Cout * steps, [=, k = PackedBlock()](bool t, PoolB1& p) mutable {
                if (!t) return nn_tconv3_relu(p.out, p.in, p.W, T, F, Cin, D, Cout, p.b, steps, out_off, in_off, 0, p.s);
                // This block comes from the lanes functions and must only be given to the lanes
                // kernel; the prepacked form uses a different pair of size and pack functions.
                const float* wb = k.get(nn_tconv3_lanes_floats(F, Cin, Cout, steps),
                                        [&](float* d) { nn_tconv3_lanes_pack(d, p.W, Cin, Cout); });
                nn_tconv3_relu_avx2_lanes(p.out, p.in, p.W, T, F, Cin, D, Cout, p.b, steps, out_off, in_off, 0, p.s,
                                          wb);
            }};
}

std::vector<Case> Cases() {
    // Read once when the list is built, which happens during static initialization through
    // g_registered, so the table must hold its values by then. The row below captures the float by
    // value.
    const float sb = nn_fconv_scalar_bias_values[0];
    // Name, flops and call arguments of a row are written by hand and must be changed together;
    // the first row is 2·11·3·240·240 = 3,801,600 flops. In the 3-tap time rows T is in_off + 2·D
    // + steps, as in 29 = 14 + 14 + 1 or 18 = 4 + 10 + 4, so a new D or step count moves T too.
    // Flops 0 leaves out the GFLOP/s counter. Rows that pick the kernel with a conditional need
    // both forms to have one signature, which gives both the same arguments.
    return {
        {"tconv3_relu/1300 11x240->240 D7", 2.0 * 11 * 3 * 240 * 240,
         [](bool t, PoolB1& p) { (t ? nn_tconv3_relu_avx2 : nn_tconv3_relu)(p.out, p.in, p.W, 29, 11, 240, 7, 240, p.b, 1, 14, 14, 0, p.s); }},
        {"tconv3_relu/1300 11x120->168 D2", 2.0 * 11 * 3 * 120 * 168,
         [](bool t, PoolB1& p) { (t ? nn_tconv3_relu_avx2 : nn_tconv3_relu)(p.out, p.in, p.W, 9, 11, 120, 2, 168, p.b, 1, 4, 4, 0, p.s); }},
        {"tconv3_relu/200 81x6->12 D1 x4 (gather)", 2.0 * 81 * 3 * 6 * 12 * 4,
         [](bool t, PoolB1& p) { (t ? nn_tconv3_relu_avx2 : nn_tconv3_relu)(p.out, p.in, p.W, 10, 81, 6, 1, 12, p.b, 4, 4, 4, 0, p.s); }},
        {"tconv3_relu/200 41x12->24 D5 x4 (direct)", 2.0 * 41 * 3 * 12 * 24 * 4,
         [](bool t, PoolB1& p) { (t ? nn_tconv3_relu_avx2 : nn_tconv3_relu)(p.out, p.in, p.W, 18, 41, 12, 5, 24, p.b, 4, 4, 4, 0, p.s); }},
        {"gtconv3_relu/upper band 11x112->48 G2 D14 (direct)", 2.0 * 11 * 3 * 56 * 48,
         [](bool t, PoolB1& p) { (t ? nn_gtconv3_relu_avx2 : nn_gtconv3_relu)(p.out, p.in, p.W, 30, 11, 112, 14, 48, 2, p.b, 1, 1, 1, 0, p.s); }},
        {"gtconv3_relu/upper band 41x34->12 G2 D6 x4 (unrolled 17)", 2.0 * 41 * 3 * 17 * 12 * 4,
         [](bool t, PoolB1& p) { (t ? nn_gtconv3_relu_avx2 : nn_gtconv3_relu)(p.out, p.in, p.W, 20, 41, 34, 6, 12, 2, p.b, 4, 4, 4, 0, p.s); }},
        {"gtconv3_relu/upper band 81x14->6 G2 D8 x4 (unrolled 7, narrow)", 2.0 * 81 * 3 * 7 * 6 * 4,
         [](bool t, PoolB1& p) { (t ? nn_gtconv3_relu_avx2 : nn_gtconv3_relu)(p.out, p.in, p.W, 20, 81, 14, 8, 6, 2, p.b, 4, 0, 0, 0, p.s); }},
        // The broadcast shapes above with the weights prepacked once (the
        // interpreter's path); the plain twin transposes them per call.
        Tconv3Packed("tconv3_relu/200 81x6->12 D1 x4 (prepacked)", 10, 81, 6, 1, 12, 1, 4, 4, 4),
        Tconv3Packed("tconv3_relu/200 41x12->24 D5 x4 (prepacked)", 18, 41, 12, 5, 24, 1, 4, 4, 4),
        Tconv3Packed("gtconv3_relu/upper band 41x34->12 G2 D6 x4 (prepacked)", 20, 41, 34, 6, 12, 2, 4, 4, 4),
        Tconv3Packed("gtconv3_relu/upper band 11x32->48 G4 D4 (prepacked)", 14, 11, 32, 4, 48, 4, 1, 5, 5),
        Tconv3Packed("tconv3_relu/upper band 81x4->4 D4 x4 (prepacked)", 12, 81, 4, 4, 4, 1, 4, 0, 0),
        Tconv3Lanes("tconv3_relu/upper band 81x4->4 D4 x4 (lanes)", 12, 81, 4, 4, 4, 4, 0, 0),
        Tconv3Packed("tconv3_relu/200 41x12->12 D2 x4 (prepacked)", 12, 41, 12, 2, 12, 1, 4, 4, 4),
        Tconv3Packed("tconv3_relu/200 81x6->6 D1 x4 (prepacked)", 10, 81, 6, 1, 6, 1, 4, 4, 4),
        Tconv3Packed("tconv3_relu/upper band 81x4->8 D1 x4 (prepacked)", 10, 81, 4, 1, 8, 1, 4, 4, 4),
        Tconv3Packed("tconv3_relu/200 6x96->96 D7 (prepacked)", 48, 6, 96, 7, 96, 1, 1, 19, 33),
        Tconv3Packed("gtconv3_relu/upper band 41x12->12 G3 D4 x4 (prepacked)", 520, 41, 12, 4, 12, 3, 4, 508, 508),
        Tconv3Packed("gtconv3_relu/upper band 41x12->16 G4 D8 x4 (prepacked)", 512, 41, 12, 8, 16, 4, 4, 492, 492),
        Tconv3Packed("tconv3_relu/200 11x64->64 D5 (prepacked)", 62, 11, 64, 5, 64, 1, 1, 37, 51),
        Tconv3Packed("tconv3_relu/200 21x36->36 D5 x2 (prepacked)", 142, 21, 36, 5, 36, 1, 2, 120, 130),
        Tconv3Packed("tconv3_relu/200 21x24->24 D5 x2 (prepacked)", 142, 21, 24, 5, 24, 1, 2, 120, 130),
        {"gtconv3_relu/upper band 41x6->6 G3 D4 x4 (unrolled 2, narrow)", 2.0 * 41 * 3 * 2 * 6 * 4,
         [](bool t, PoolB1& p) { (t ? nn_gtconv3_relu_avx2 : nn_gtconv3_relu)(p.out, p.in, p.W, 12, 41, 6, 4, 6, 3, p.b, 4, 0, 0, 0, p.s); }},
        {"conv1d_strided_relu/vad24m stem K128 1->2 x160", 2.0 * 160 * 128 * 2,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_strided_relu_avx2 : nn_conv1d_strided_relu)(p.out, p.in, p.W, 13679, 128, 1, 2, 2, p.b, 160, 6608, 13232); }},
        {"conv1d_strided_relu/dtd stem K128 3->4 x160", 2.0 * 160 * 128 * 3 * 4,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_strided_relu_avx2 : nn_conv1d_strided_relu)(p.out, p.in, p.W, 13679, 128, 3, 2, 4, p.b, 160, 6608, 13232); }},
        {"conv1d_relu/vad24m K9 32->32 x5", 2.0 * 5 * 9 * 32 * 32,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_relu_avx2 : nn_conv1d_relu)(p.out, p.in, p.W, 204, 9, 32, 32, p.b, 5, 191, 191); }},
        {"conv1d_strided_relu/vad24m K9 2->4 x80", 2.0 * 80 * 9 * 2 * 4,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_strided_relu_avx2 : nn_conv1d_strided_relu)(p.out, p.in, p.W, 6776, 9, 2, 2, 4, p.b, 80, 3296, 6608); }},
        {"conv1d_relu/vad24m K9 32->16 x5", 2.0 * 5 * 9 * 32 * 16,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_relu_avx2 : nn_conv1d_relu)(p.out, p.in, p.W, 156, 9, 32, 16, p.b, 5, 135, 143); }},
        {"conv1d_relu/vad24m K128 4->2 x5", 2.0 * 5 * 128 * 4 * 2,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_relu_avx2 : nn_conv1d_relu)(p.out, p.in, p.W, 132, 128, 4, 2, p.b, 5, 0, 0); }},
        {"conv1d_strided_relu/vad2m stem K7 1->2 x64", 2.0 * 64 * 7 * 2,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_strided_relu_avx2 : nn_conv1d_strided_relu)(p.out, p.in, p.W, 21382, 7, 1, 2, 2, p.b, 64, 10618, 21248); }},
        {"conv1d_strided_relu/vad2m K7 8->8 x8", 2.0 * 8 * 7 * 8 * 8,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_strided_relu_avx2 : nn_conv1d_strided_relu)(p.out, p.in, p.W, 2668, 7, 8, 2, 8, p.b, 8, 1323, 2646); }},
        {"conv1d_relu/vad2m K9 8->8 x1", 2.0 * 9 * 8 * 8,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_relu_avx2 : nn_conv1d_relu)(p.out, p.in, p.W, 160, 9, 8, 8, p.b, 1, 151, 151); }},
        // The residual shortcuts as the 1-D networks run them: the twin on
        // weights packed once.
        {"conv1d_dw_strided/vad24m K9 C32 S2 x5 (prepacked)", 2.0 * 5 * 9 * 32,
         [k = PackedBlock()](bool t, PoolB1& p) mutable {
             // The ring length covers the input offset, the K - 1 older samples and S samples per
             // step: 398 + 8 + 2·5 = 416. At stride 2 the output offset is half the input's, 199
             // against 398.
             if (!t) return nn_conv1d_dw_strided(p.out, p.in, p.W, 416, 9, 32, 2, 5, 199, 398);
             // Only K and C shape a depthwise block; stride, steps and offsets do not enter it.
             const float* wt = k.get(nn_conv1d_dw_packed_floats(9, 32), [&](float* d) { nn_conv1d_dw_pack(d, p.W, 9, 32); });
             nn_conv1d_dw_strided_avx2_packed(p.out, p.in, p.W, 416, 9, 32, 2, 5, 199, 398, wt);
         }},
        {"conv1d_dw/vad24m K9 C32 x5 (prepacked)", 2.0 * 5 * 9 * 32,
         [k = PackedBlock()](bool t, PoolB1& p) mutable {
             // The same arguments as the plain conv1d_dw K9 C32 row further down, so the gap
             // between the two avx2 rows shows what packing ahead gains. Here the stride is 1: 191
             // + 8 + 5 = 204.
             if (!t) return nn_conv1d_dw(p.out, p.in, p.W, 204, 9, 32, 5, 191, 191);
             // The shape matches the strided row above, yet this case owns a separate block and
             // packs it itself, so either row can be run alone under a filter.
             const float* wt = k.get(nn_conv1d_dw_packed_floats(9, 32), [&](float* d) { nn_conv1d_dw_pack(d, p.W, 9, 32); });
             nn_conv1d_dw_avx2_packed(p.out, p.in, p.W, 204, 9, 32, 5, 191, 191, wt);
         }},
        {"conv1d_dw_strided/vad2m K7 C8 S2 x8 (prepacked)", 2.0 * 8 * 7 * 8,
         [k = PackedBlock()](bool t, PoolB1& p) mutable {
             // Same pattern with K 7 and 8 steps: 2646 + 6 + 2·8 = 2668, and the output offset
             // 1323 is half of 2646.
             if (!t) return nn_conv1d_dw_strided(p.out, p.in, p.W, 2668, 7, 8, 2, 8, 1323, 2646);
             const float* wt = k.get(nn_conv1d_dw_packed_floats(7, 8), [&](float* d) { nn_conv1d_dw_pack(d, p.W, 7, 8); });
             nn_conv1d_dw_strided_avx2_packed(p.out, p.in, p.W, 2668, 7, 8, 2, 8, 1323, 2646, wt);
         }},
        {"conv1d_strided_dilated_relu/txbwe K256 8->8", 2.0 * 256 * 8 * 8,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_strided_dilated_relu_avx2 : nn_conv1d_strided_dilated_relu)(p.out, p.in, p.W, 1011, 256, 8, 5, 3, 8, p.b, 1, 49, 243); }},
        {"conv1d_dilated_relu/txbwe K8 D4 64->64", 2.0 * 8 * 64 * 64,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_dilated_relu_avx2 : nn_conv1d_dilated_relu)(p.out, p.in, p.W, 29, 8, 64, 4, 64, p.b, 1, 0, 0); }},
        {"conv1d_dw_strided_dilated/txbwe K256 C8", 2.0 * 256 * 8,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_dw_strided_dilated_avx2 : nn_conv1d_dw_strided_dilated)(p.out, p.in, p.W, 1011, 256, 8, 5, 3, 1, 49, 243); }},
        {"conv1d_dw/vad24m K9 C32 x5", 2.0 * 5 * 9 * 32,
         [](bool t, PoolB1& p) { (t ? nn_conv1d_dw_avx2 : nn_conv1d_dw)(p.out, p.in, p.W, 204, 9, 32, 5, 191, 191); }},
        {"fconv3_strided_leaky/nlp 176->88 16->16", Fconv3Flops(176, 16, 16, 2),
         [](bool t, PoolB1& p) { (t ? nn_fconv3_strided_leaky_avx2 : nn_fconv3_strided_leaky)(p.out, p.in, p.W, 29, 176, 16, 2, 16, p.b, 1, 26, 28, 0.2f); }},
        {"fconv3_linear/nlp 176 16->16", Fconv3Flops(176, 16, 16, 1),
         [](bool t, PoolB1& p) { (t ? nn_fconv3_linear_avx2 : nn_fconv3_linear)(p.out, p.in, p.W, 5, 176, 16, 16, p.b, 1, 2, 4); }},
        {"fconv3_linear/nlp 44 32->32", Fconv3Flops(44, 32, 32, 1),
         [](bool t, PoolB1& p) { (t ? nn_fconv3_linear_avx2 : nn_fconv3_linear)(p.out, p.in, p.W, 9, 44, 32, 32, p.b, 1, 6, 8); }},
        {"fconv3_leaky/nlp 176 8->8", Fconv3Flops(176, 8, 8, 1),
         [](bool t, PoolB1& p) { (t ? nn_fconv3_leaky_avx2 : nn_fconv3_leaky)(p.out, p.in, p.W, 31, 176, 8, 8, p.b, 1, 28, 30, 0.2f); }},
        {"fconv_scalar_bias/nlp 176 1->1", Fconv3Flops(176, 1, 1, 1),
         [sb](bool t, PoolB1& p) { (t ? nn_fconv_scalar_bias_avx2 : nn_fconv_scalar_bias)(p.out, p.in, p.W, 31, 176, 1, 1, 1, 30, 30, sb); }},
        {"tconv3_leaky/nlp 176 7->8", 2.0 * 176 * 21 * 8,
         [](bool t, PoolB1& p) { (t ? nn_tconv3_leaky_avx2 : nn_tconv3_leaky)(p.out, p.in, p.W, 33, 176, 7, 8, p.b, 1, 30, 30, p.s, 0.2f); }},
        {"tconv3_leaky/nlp 44 24->32", 2.0 * 44 * 72 * 32,
         [](bool t, PoolB1& p) { (t ? nn_tconv3_leaky_avx2 : nn_tconv3_leaky)(p.out, p.in, p.W, 27, 44, 24, 32, p.b, 1, 24, 24, p.s, 0.2f); }},
        {"tconv3_linear/nlp 176 8->2", 2.0 * 176 * 24 * 2,
         [](bool t, PoolB1& p) { (t ? nn_tconv3_linear_avx2 : nn_tconv3_linear)(p.out, p.in, p.W, 3, 176, 8, 2, p.b, 1, 0, 0, p.s); }},
        {"mul_bcast/nlp 176x8", 0,
         [](bool t, PoolB1& p) { (t ? nn_mul_bcast_avx2 : nn_mul_bcast)(p.out, p.in, p.in2, 31, 176, 8, 1, 30, 30, 28); }},
        {"fupsample2/nlp 88->176 x16", 0,
         [](bool t, PoolB1& p) { (t ? nn_fupsample2_avx2 : nn_fupsample2)(p.out, p.in, 5, 88, 16, 1, 4, 4); }},
    };
}

// Its initializer registers the cases before main runs; the value itself is always 0 and unused. P
// is passed as a function and not called here, so registering or listing the benchmarks does not
// allocate the pool. The temporary list may go away afterwards, since each registered benchmark
// holds its own copy of its case.
[[maybe_unused]] const int g_registered = RegisterKernelCases(Cases(), &P);

}  // namespace
