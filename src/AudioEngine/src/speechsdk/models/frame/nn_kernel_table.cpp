// The kernel table: one row per kernel of the layer descriptors. A row's
// geometry restates the ring lengths and sizes of the kernel's header; its
// two adapters pass a layer's arguments in the kernel's order to the
// portable kernel and to its twin (this file only calls the twins, so it
// is built as a portable file).
#include "speechsdk/models/frame/nn_kernel_table.h"

#include <xmmintrin.h>

#include <cstddef>

#include "speechsdk/kernels/nn_kernels.h"

namespace {

// Row with the same call for both forms: KERNEL names the portable kernel,
// ARGS its argument list over the args `a` and the layer `L`.
#define NN_ROW(ID, KERNEL, GEOMETRY, ARGS)                     \
    {nn_kernel::ID, #KERNEL, GEOMETRY,                         \
     {[](const nn_args& a) {                                   \
          const nn_layer& L = *a.l;                            \
          (void)L;                                             \
          KERNEL ARGS;                                         \
      },                                                       \
      [](const nn_args& a) {                                   \
          const nn_layer& L = *a.l;                            \
          (void)L;                                             \
          KERNEL##_avx2 ARGS;                                  \
      }},                                                      \
     nullptr,                                                  \
     nullptr}

// Row whose twin reads the layer's prepacked weights: the portable KERNEL
// and KERNEL_avx2_packed take the argument list __VA_ARGS__ (the twin then
// a.packed); PACKED_FLOATS and PACK are the row's packing.
#define NN_ROW_PACKED(ID, KERNEL, GEOMETRY, PACKED_FLOATS, PACK, ...)  \
    {nn_kernel::ID, #KERNEL, GEOMETRY,                                 \
     {[](const nn_args& a) {                                           \
          const nn_layer& L = *a.l;                                    \
          KERNEL(__VA_ARGS__);                                         \
      },                                                               \
      [](const nn_args& a) {                                           \
          const nn_layer& L = *a.l;                                    \
          KERNEL##_avx2_packed(__VA_ARGS__, a.packed);                 \
      }},                                                              \
     PACKED_FLOATS,                                                    \
     PACK}

// The same with an AVX2 entry of its own (one that picks among packed forms).
#define NN_ROW_PACKED_AVX2(ID, KERNEL, GEOMETRY, PACKED_FLOATS, PACK, AVX2, ...) \
    {nn_kernel::ID, #KERNEL, GEOMETRY,                                           \
     {[](const nn_args& a) {                                                     \
          const nn_layer& L = *a.l;                                              \
          KERNEL(__VA_ARGS__);                                                   \
      },                                                                         \
      AVX2},                                                                     \
     PACKED_FLOATS,                                                              \
     PACK}

// Frequency convolutions with 5 taps: weights [Cout][5][Cin], bias Cout.
nn_geometry Fconv5(const nn_layer& l) {
    nn_geometry g;
    g.out_len = l.T - l.out_off;
    g.out_frame = l.F * (l.Cout + l.extra);
    g.in_len = l.T - l.in_off;
    g.in_frame = l.F * l.Cin;
    g.w = l.Cout * 5 * l.Cin;
    g.b = l.Cout;
    return g;
}

// Causal time convolutions with K taps at dilation dil, weights [Cout][K][Cin].
nn_geometry TconvTaps(const nn_layer& l, int32_t K) {
    nn_geometry g;
    g.out_len = l.T - (K - 1) * l.dil - l.out_off;
    g.out_frame = l.F * l.Cout;
    g.in_len = l.T - l.in_off;
    g.in_frame = l.F * l.Cin;
    g.w = K * l.Cin * l.Cout;
    return g;
}
nn_geometry Tconv3(const nn_layer& l) {
    nn_geometry g = TconvTaps(l, 3);
    g.scratch = (l.steps == 1 ? 1 : 2) * l.F * 3 * l.Cin;
    return g;
}
nn_geometry Tconv5(const nn_layer& l) {
    nn_geometry g = TconvTaps(l, 5);
    g.scratch = l.F * 5 * l.Cin;
    return g;
}
nn_geometry Tconv7(const nn_layer& l) {
    nn_geometry g = TconvTaps(l, 7);
    g.scratch = l.F * 7 * l.Cin;
    return g;
}
nn_geometry Tconv(const nn_layer& l) { return TconvTaps(l, l.K); }
nn_geometry TconvLinear(const nn_layer& l) {
    nn_geometry g;
    g.out_len = l.T - l.K + 1 - l.out_off;
    g.out_frame = l.Cout;
    g.in_len = l.T - l.in_off;
    g.in_frame = l.Cin;
    g.w = l.K * l.Cin * l.Cout;
    g.b = l.Cout;
    return g;
}

// Depthwise time convolutions, weights [C][K], scratch K·C.
nn_geometry TconvDw(const nn_layer& l, int32_t K) {
    nn_geometry g;
    g.out_len = l.T - (K - 1) * l.dil - l.out_off;
    g.out_frame = l.F * l.Cin;
    g.in_len = l.T - l.in_off;
    g.in_frame = l.F * l.Cin;
    g.w = l.Cin * K;
    g.scratch = K * l.Cin;
    return g;
}
nn_geometry Tconv3Dw(const nn_layer& l) { return TconvDw(l, 3); }
nn_geometry Tconv5Dw(const nn_layer& l) { return TconvDw(l, 5); }
nn_geometry Tconv7Dw(const nn_layer& l) { return TconvDw(l, 7); }
template <int32_t K>
int32_t TconvDwPackedFloats(const nn_layer& l) {
    return nn_tconv_dw_packed_floats(l.Cin, K);
}
template <int32_t K>
void TconvDwPack(const nn_layer& l, const float* w, const float*, float* packed) {
    nn_tconv_dw_pack(packed, w, l.Cin, K);
}

// One output frame per input frame of F·C floats.
nn_geometry Pointwise(const nn_layer& l) {
    nn_geometry g;
    g.out_len = l.T - l.out_off;
    g.out_frame = l.F * l.Cin;
    g.in_len = l.T - l.in_off;
    g.in_frame = l.F * l.Cin;
    return g;
}
nn_geometry Binary(const nn_layer& l) {
    nn_geometry g = Pointwise(l);
    g.in2_len = g.in_len;
    g.in2_frame = g.in_frame;
    return g;
}
nn_geometry PwconvRelu6(const nn_layer& l) {
    nn_geometry g = Pointwise(l);
    g.out_frame = l.F * l.Cout;
    g.w = l.Cout * l.Cin;
    g.b = l.Cout;
    return g;
}
nn_geometry AffineRelu6(const nn_layer& l) {
    nn_geometry g = Pointwise(l);
    g.w = l.Cin;
    g.b = l.Cin;
    return g;
}
nn_geometry DwconvT3Relu6(const nn_layer& l) {
    nn_geometry g = Pointwise(l);
    g.out_len = l.T - 2 - l.out_off;
    g.w = l.Cin * 3;
    g.b = l.Cin;
    return g;
}
nn_geometry Fupsample2Concat(const nn_layer& l) {
    nn_geometry g = Pointwise(l);
    g.out_frame = (2 * l.F - 1) * (l.Cin + l.param);
    g.shares_output = true;
    return g;
}

// The learned filterbank: a flat block of (steps - 1)·hop + K samples.
nn_geometry SignalConv(const nn_layer& l) {
    nn_geometry g;
    g.out_len = (l.T - l.K) / l.param + 1 - l.out_off;
    g.out_frame = l.Cout;
    g.in_len = (l.steps - 1) * l.param + l.K;
    g.in_frame = 1;
    g.w = l.Cout * l.K;
    return g;
}
// Frames [F][Cin] to [Cin][F].
nn_geometry Transpose(const nn_layer& l) { return Pointwise(l); }
nn_geometry Upsample2Concat(const nn_layer& l) {
    nn_geometry g = Fupsample2Concat(l);
    g.out_len = 2 * l.T - l.out_off;
    return g;
}
// K output frames per input frame at hop `param`, weights [Cout][K][Cin].
nn_geometry TconvTranspose(const nn_layer& l) {
    nn_geometry g;
    g.out_len = l.param * l.T - l.out_off;
    g.out_frame = l.Cout;
    g.in_len = l.T - l.in_off;
    g.in_frame = l.Cin;
    g.w = l.Cout * l.K * l.Cin;
    return g;
}
// 3 x 3 windows at strides st, sf (valid): F_out = (F - 3)/sf + 1.
nn_geometry Conv2d3x3(const nn_layer& l, int32_t C_out_frame) {
    nn_geometry g;
    g.out_len = (l.T - 3) / l.st + 1 - l.out_off;
    g.out_frame = ((l.F - 3) / l.sf + 1) * C_out_frame;
    g.in_len = l.T - l.in_off;
    g.in_frame = l.F * l.Cin;
    g.w = C_out_frame * 9;
    g.b = C_out_frame;
    return g;
}
// Full 3 x 3 from a flat one-channel block read from frame 0.
nn_geometry Conv2dRelu6(const nn_layer& l) {
    nn_geometry g = Conv2d3x3(l, l.Cout);
    g.in_len = (l.steps - 1) * l.st + 3;
    g.in_frame = l.F;
    g.w = l.Cout * 9;
    g.scratch = 18;
    return g;
}
nn_geometry Dwconv2dStridedRelu6(const nn_layer& l) {
    nn_geometry g = Conv2d3x3(l, l.Cin);
    g.scratch = 9;
    return g;
}
nn_geometry Dwconv2dRelu6(const nn_layer& l) {
    nn_layer unit = l;
    unit.st = 1;
    unit.sf = 1;
    return Dwconv2dStridedRelu6(unit);
}

// The spectral U-Nets' kernels (set A). Frequency convolutions with 3 taps:
// weights [Cout][3][Cin], bias Cout.
nn_geometry Fconv3(const nn_layer& l) {
    nn_geometry g = Fconv5(l);
    g.w = l.Cout * 3 * l.Cin;
    return g;
}
int32_t Fconv5PackedFloats(const nn_layer& l) { return nn_fconv5_packed_floats(l.F, l.Cin, l.Cout, l.steps); }
void Fconv5Pack(const nn_layer& l, const float* w, const float*, float* packed) { nn_fconv5_pack(packed, w, l.F, l.Cin, l.Cout); }
// The broadcast form's block, then the bins-in-lanes form's where it is taken.
int32_t Fconv3PackedFloats(const nn_layer& l) {
    return nn_fconv3_packed_floats(l.F, l.Cin, l.Cout, l.steps) + nn_fconv3_lanes_floats(l.F, l.Cin, l.Cout, l.steps);
}
void Fconv3Pack(const nn_layer& l, const float* w, const float*, float* packed) {
    nn_fconv3_pack(packed, w, l.Cin, l.Cout);
    if (nn_fconv3_lanes_floats(l.F, l.Cin, l.Cout, l.steps) > 0)
        nn_fconv3_lanes_pack(packed + nn_fconv3_packed_floats(l.F, l.Cin, l.Cout, l.steps), w, l.Cin, l.Cout);
}
// The twin on the bins-in-lanes block where the layer has one, else on the
// broadcast form's block.
template <bool kTanh>
void Fconv3Avx2(const nn_args& a) {
    const nn_layer& L = *a.l;
    auto lanes = kTanh ? nn_fconv3_tanh_avx2_lanes : nn_fconv3_relu_avx2_lanes;
    auto packed = kTanh ? nn_fconv3_tanh_avx2_packed : nn_fconv3_relu_avx2_packed;
    if (a.packed != nullptr && nn_fconv3_lanes_floats(L.F, L.Cin, L.Cout, L.steps) > 0) {
        lanes(a.out, a.in, a.w, L.T, L.F, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off, L.extra,
              a.packed + nn_fconv3_packed_floats(L.F, L.Cin, L.Cout, L.steps));
        return;
    }
    packed(a.out, a.in, a.w, L.T, L.F, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off, L.extra, a.packed);
}
int32_t Tconv3PackedFloats(const nn_layer& l) {
    return nn_tconv3_packed_floats(l.F, l.Cin, l.Cout, l.steps) + nn_tconv3_lanes_floats(l.F, l.Cin, l.Cout, l.steps);
}
void Tconv3Pack(const nn_layer& l, const float* w, const float*, float* packed) {
    nn_tconv3_pack(packed, w, l.F, l.Cin, l.Cout, l.steps);
    if (nn_tconv3_lanes_floats(l.F, l.Cin, l.Cout, l.steps) > 0)
        nn_tconv3_lanes_pack(packed + nn_tconv3_packed_floats(l.F, l.Cin, l.Cout, l.steps), w, l.Cin, l.Cout);
}
void Tconv3Avx2(const nn_args& a) {
    const nn_layer& L = *a.l;
    if (a.packed != nullptr && nn_tconv3_lanes_floats(L.F, L.Cin, L.Cout, L.steps) > 0) {
        nn_tconv3_relu_avx2_lanes(a.out, a.in, a.w, L.T, L.F, L.Cin, L.dil, L.Cout, a.b, L.steps, L.out_off, L.in_off,
                                  L.extra, a.scratch, a.packed + nn_tconv3_packed_floats(L.F, L.Cin, L.Cout, L.steps));
        return;
    }
    nn_tconv3_relu_avx2_packed(a.out, a.in, a.w, L.T, L.F, L.Cin, L.dil, L.Cout, a.b, L.steps, L.out_off, L.in_off,
                               L.extra, a.scratch, a.packed);
}
int32_t Gtconv3PackedFloats(const nn_layer& l) {
    return nn_gtconv3_packed_floats(l.F, l.Cin, l.Cout, l.param, l.steps);
}
void Gtconv3Pack(const nn_layer& l, const float* w, const float*, float* packed) {
    nn_gtconv3_pack(packed, w, l.Cin, l.Cout, l.param);
}
// Dense 3-tap time convolution with bias; the gathering paths take one
// scratch row of 3·Cin per bin.
nn_geometry Tconv3Relu(const nn_layer& l) {
    nn_geometry g = TconvTaps(l, 3);
    g.out_frame = l.F * (l.Cout + l.extra);
    g.b = l.Cout;
    g.scratch = l.F * 3 * l.Cin;
    return g;
}
nn_geometry MaxpoolF2(const nn_layer& l) {
    nn_geometry g;
    g.out_len = l.T - l.out_off;
    g.out_frame = (l.F + 1) / 2 * l.Cin;
    g.in_len = l.T - l.in_off;
    g.in_frame = l.F * (l.Cin + l.extra);
    return g;
}
nn_geometry MaxpoolTf2(const nn_layer& l) {
    nn_geometry g = MaxpoolF2(l);
    g.out_len = l.T / 2 - l.out_off;
    return g;
}
// Decoder blocks: F coarse bins, skip Cin = C1, coarse `param` = C2 channels.
nn_geometry UnetUpF(const nn_layer& l) {
    nn_geometry g;
    g.out_len = l.T - 2 * l.dil - l.out_off;
    g.out_frame = (2 * l.F - 1) * l.Cout;
    g.in_len = l.T - l.in_off;
    g.in_frame = (2 * l.F - 1) * l.Cin;
    g.in2_len = l.T - l.in_off;
    g.in2_frame = l.F * l.param;
    g.w = l.Cout * 3 * l.Cin;
    g.w2 = l.Cout * 3 * l.param;
    g.b = l.Cout;
    const int32_t skip_rows = (2 * l.F - 1) * 3 * l.Cin;
    const int32_t coarse_rows = l.F * 3 * l.param;
    g.scratch = skip_rows > coarse_rows ? skip_rows : coarse_rows;
    return g;
}
nn_geometry UnetUpTf(const nn_layer& l) {
    nn_geometry g = UnetUpF(l);
    g.out_len = 2 * l.T - 2 * l.dil - l.out_off;
    g.in_len = 2 * l.T - l.in_off;
    g.in2_len = l.T - l.in2_off;
    return g;
}
int32_t UnetUpPackedFloats(const nn_layer& l) {
    return nn_unet_up_packed_floats(l.F, l.Cin, l.param, l.Cout, l.steps);
}
void UnetUpPack(const nn_layer& l, const float* w, const float* w2, float* packed) {
    if (nn_unet_up_split_bcast(l.F, l.Cin, l.param, l.Cout, l.steps)) {
        nn_unet_up_pack_split(packed, w, w2, l.F, l.Cin, l.param, l.Cout);
    } else {
        nn_unet_up_pack(packed, w, w2, l.Cin, l.param, l.Cout);
    }
}
nn_geometry PwconvLinear(const nn_layer& l) { return PwconvRelu6(l); }
// The whole ring of T frames to one flat block [F][T][Cin] (one frame per
// call); `param` is the frames its producer writes per call.
nn_geometry RingRead(const nn_layer& l) {
    nn_geometry g;
    g.out_len = 1;
    g.out_frame = l.T * l.F * l.Cin;
    g.in_len = l.T;
    g.in_frame = l.F * l.Cin;
    return g;
}
// Smoothing of one channel plane: reads the flat block [F][T][Cin] (one
// frame), copies channel `param` to the plane [T][F] in scratch and filters
// it with 4 taps per bin into plane `param` of the output frame, which holds
// Cin planes of T - 3 rows of F.
nn_geometry Conv2dFlatPlane(const nn_layer& l) {
    nn_geometry g;
    g.out_len = 1;
    g.out_frame = l.Cin * (l.T - 3) * l.F;
    g.shares_output = true;
    g.in_len = 1;
    g.in_frame = l.T * l.F * l.Cin;
    g.w = 4 * l.F;
    g.scratch = l.T * l.F;
    return g;
}
// Grouped 3-tap convolutions of the upper-band denoiser, G = `param`
// groups: weights [Cout][3][Cin / G], bias Cout. The time form gathers a
// group's window per bin (F·3·Cin/G floats), the frequency form one bin's
// in-range window (3·Cin/G).
nn_geometry Gtconv3Relu(const nn_layer& l) {
    nn_geometry g = Tconv3Relu(l);
    const int32_t Cg = l.param > 0 ? l.Cin / l.param : l.Cin;
    g.w = l.Cout * 3 * Cg;
    g.scratch = l.F * 3 * Cg;
    return g;
}
int32_t Gfconv3PackedFloats(const nn_layer& l) {
    return nn_gfconv3_packed_floats(l.F, l.Cin, l.Cout, l.param, l.steps);
}
void Gfconv3Pack(const nn_layer& l, const float* w, const float*, float* packed) {
    nn_gfconv3_pack(packed, w, l.Cin, l.Cout, l.param);
}
nn_geometry Gfconv3Relu(const nn_layer& l) {
    nn_geometry g = Fconv3(l);
    const int32_t Cg = l.param > 0 ? l.Cin / l.param : l.Cin;
    g.w = l.Cout * 3 * Cg;
    g.scratch = 3 * Cg;
    return g;
}
// The residual-echo network's kernels: dilation 1, bias, leaky slope in
// `slope`; the strided convolution's stride in `sf` (F / sf output bins);
// the scalar-bias convolution's bias in `slope`, no bias block.
nn_geometry Tconv3Bias(const nn_layer& l) {
    nn_geometry g = TconvTaps(l, 3);
    g.b = l.Cout;
    g.scratch = l.F * 3 * l.Cin;
    return g;
}
nn_geometry Fconv3StridedLeaky(const nn_layer& l) {
    nn_geometry g = Fconv3(l);
    g.out_frame = l.F / l.sf * l.Cout;
    return g;
}
nn_geometry FconvScalarBias(const nn_layer& l) {
    nn_geometry g = Fconv3(l);
    g.b = 0;
    return g;
}
// 1-D convolutions (nn_conv1d.h): one channel vector per frame, K taps at
// stride st and dilation dil, N_out = (T - (K - 1)·dil - 1) / st + 1; dense
// W[Cout][K][Cin] with bias, or depthwise W[Cin][K] without.
nn_geometry Conv1d(const nn_layer& l) {
    nn_geometry g;
    g.out_len = (l.T - (l.K - 1) * l.dil - 1) / l.st + 1 - l.out_off;
    g.out_frame = l.Cout;
    g.in_len = l.T - l.in_off;
    g.in_frame = l.Cin;
    g.w = l.Cout * l.K * l.Cin;
    g.b = l.Cout;
    return g;
}
nn_geometry Conv1dDw(const nn_layer& l) {
    nn_geometry g = Conv1d(l);
    g.out_frame = l.Cin;
    g.w = l.Cin * l.K;
    g.b = 0;
    return g;
}
int32_t Conv1dDwPackedFloats(const nn_layer& l) { return nn_conv1d_dw_packed_floats(l.K, l.Cin); }
void Conv1dDwPack(const nn_layer& l, const float* w, const float*, float* packed) {
    nn_conv1d_dw_pack(packed, w, l.K, l.Cin);
}

// Two channels, frames in fours (the mask blocks of the spectral and
// upper-band networks): four bins of four frames at a time, each bin's eight
// floats split to the channel's four frames, then a 4x4 transpose to frame
// rows; the strided scalar copy cost about as much as the smoothing after it.
template <int kChannel>
void PlaneOfPairs(const nn_layer& L, const float* in, float* out) {
    constexpr int kPick = kChannel == 0 ? _MM_SHUFFLE(2, 0, 2, 0) : _MM_SHUFFLE(3, 1, 3, 1);
    const int32_t T = L.T;
    const int32_t F = L.F;
    const int32_t bin = 2 * T;
    for (int32_t t = 0; t < T; t += 4) {
        float* o = out + t * F;
        int32_t f = 0;
        for (; f + 4 <= F; f += 4) {
            const float* p = in + f * bin + 2 * t;
            __m128 v0 = _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), kPick);
            __m128 v1 = _mm_shuffle_ps(_mm_loadu_ps(p + bin), _mm_loadu_ps(p + bin + 4), kPick);
            __m128 v2 = _mm_shuffle_ps(_mm_loadu_ps(p + 2 * bin), _mm_loadu_ps(p + 2 * bin + 4), kPick);
            __m128 v3 = _mm_shuffle_ps(_mm_loadu_ps(p + 3 * bin), _mm_loadu_ps(p + 3 * bin + 4), kPick);
            _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
            _mm_storeu_ps(o + f, v0);
            _mm_storeu_ps(o + F + f, v1);
            _mm_storeu_ps(o + 2 * F + f, v2);
            _mm_storeu_ps(o + 3 * F + f, v3);
        }
        for (; f < F; ++f) {
            for (int32_t k = 0; k < 4; ++k) o[k * F + f] = in[f * bin + 2 * (t + k) + kChannel];
        }
    }
}

void PlaneOf(const nn_args& a) {
    const nn_layer& L = *a.l;
    if (L.Cin == 2 && L.T % 4 == 0 && (L.param == 0 || L.param == 1)) {
        if (L.param == 0) {
            PlaneOfPairs<0>(L, a.in, a.scratch);
        } else {
            PlaneOfPairs<1>(L, a.in, a.scratch);
        }
        return;
    }
    for (int32_t t = 0; t < L.T; ++t) {
        for (int32_t f = 0; f < L.F; ++f) a.scratch[t * L.F + f] = a.in[(f * L.T + t) * L.Cin + L.param];
    }
}

// The gate: frames [F][Cin] times a one-channel map [F] (second input,
// ring T - in2_off).
nn_geometry MulBcast(const nn_layer& l) {
    nn_geometry g = Pointwise(l);
    g.in2_len = l.T - l.in2_off;
    g.in2_frame = l.F;
    return g;
}
nn_geometry Fupsample2(const nn_layer& l) {
    nn_geometry g = Pointwise(l);
    g.out_frame = 2 * l.F * l.Cin;
    return g;
}

constexpr nn_kernel_row kRows[] = {
    NN_ROW_PACKED(kFconv5Relu, nn_fconv5_relu, Fconv5, Fconv5PackedFloats, Fconv5Pack, a.out, a.in, a.w, L.T, L.F,
                  L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off, L.extra),
    NN_ROW_PACKED(kFconv5Tanh, nn_fconv5_tanh, Fconv5, Fconv5PackedFloats, Fconv5Pack, a.out, a.in, a.w, L.T, L.F,
                  L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off, L.extra),
    NN_ROW(kTconv3, nn_tconv3, Tconv3,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.dil, L.Cout, L.steps, L.out_off, L.in_off, a.scratch)),
    NN_ROW(kTconv5, nn_tconv5, Tconv5,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.dil, L.Cout, L.steps, L.out_off, L.in_off, a.scratch)),
    NN_ROW(kTconv7, nn_tconv7, Tconv7,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.dil, L.Cout, L.steps, L.out_off, L.in_off, a.scratch)),
    NN_ROW(kTconv, nn_tconv, Tconv,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.K, L.dil, L.Cout, L.steps, L.out_off, L.in_off)),
    NN_ROW(kTconvLinear, nn_tconv_linear, TconvLinear,
           (a.out, a.in, a.w, L.T, L.K, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off)),
    NN_ROW_PACKED(kTconv3Dw, nn_tconv3_dw, Tconv3Dw, TconvDwPackedFloats<3>, TconvDwPack<3>, a.out, a.in, a.w,
                  L.T, L.F, L.Cin, L.dil, L.steps, L.out_off, L.in_off, a.scratch),
    NN_ROW_PACKED(kTconv5Dw, nn_tconv5_dw, Tconv5Dw, TconvDwPackedFloats<5>, TconvDwPack<5>, a.out, a.in, a.w,
                  L.T, L.F, L.Cin, L.dil, L.steps, L.out_off, L.in_off, a.scratch),
    NN_ROW_PACKED(kTconv7Dw, nn_tconv7_dw, Tconv7Dw, TconvDwPackedFloats<7>, TconvDwPack<7>, a.out, a.in, a.w,
                  L.T, L.F, L.Cin, L.dil, L.steps, L.out_off, L.in_off, a.scratch),
    NN_ROW(kSigmoid, nn_sigmoid, Pointwise, (a.out, a.in, L.T, L.F, L.Cin, L.steps, L.out_off, L.in_off)),
    NN_ROW(kMul, nn_mul, Binary, (a.out, a.in, a.in2, L.T, L.F, L.Cin, L.steps, L.out_off, L.in_off)),
    NN_ROW(kAddLeakyRelu, nn_add_leaky_relu, Binary,
           (a.out, a.in, a.in2, L.T, L.F, L.Cin, L.steps, L.out_off, L.in_off, L.slope)),
    NN_ROW(kClipMax, nn_clip_max, Pointwise, (a.out, a.in, L.T, L.F, L.Cin, L.param, L.steps, L.out_off, L.in_off)),
    NN_ROW(kPwconvRelu6, nn_pwconv_relu6, PwconvRelu6,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off)),
    NN_ROW(kAffineRelu6, nn_affine_relu6, AffineRelu6,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, a.b, L.steps, L.out_off, L.in_off)),
    NN_ROW(kDwconvT3Relu6, nn_dwconv_t3_relu6, DwconvT3Relu6,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, a.b, L.steps, L.out_off, L.in_off)),
    NN_ROW(kFupsample2Concat, nn_fupsample2_concat, Fupsample2Concat,
           (a.out, a.in, L.T, L.F, L.Cin, L.steps, 0, L.param, L.out_off, L.in_off)),
    NN_ROW(kSignalConv, nn_signal_conv, SignalConv,
           (a.out, a.in, a.w, L.T, L.K, L.param, L.Cout, L.steps, L.out_off)),
    NN_ROW(kTranspose, nn_transpose, Transpose, (a.out, a.in, L.T, L.F, L.Cin, L.steps, L.out_off, L.in_off)),
    NN_ROW(kChannelShuffle, nn_channel_shuffle, Pointwise,
           (a.out, a.in, L.T, L.F, L.Cin, L.steps, L.out_off, L.in_off, 0, L.param, L.Cin / L.param)),
    NN_ROW(kUpsample2Concat, nn_upsample2_concat, Upsample2Concat,
           (a.out, a.in, L.T, L.F, L.Cin, L.steps, 0, L.param, L.out_off, L.in_off)),
    NN_ROW(kTconvTranspose, nn_tconv_transpose, TconvTranspose,
           (a.out, a.in, a.w, L.T, L.Cin, L.Cout, L.param, L.K, L.steps, L.out_off, L.in_off)),
    NN_ROW(kConv2dRelu6, nn_conv2d_relu6, Conv2dRelu6,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.st, L.sf, L.Cout, a.b, L.steps, L.out_off, L.in_off, a.scratch)),
    NN_ROW(kDwconv2dStridedRelu6, nn_dwconv2d_strided_relu6, Dwconv2dStridedRelu6,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.st, L.sf, a.b, L.steps, L.out_off, L.in_off, a.scratch)),
    NN_ROW(kDwconv2dRelu6, nn_dwconv2d_relu6, Dwconv2dRelu6,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, a.b, L.steps, L.out_off, L.in_off, a.scratch)),
    NN_ROW_PACKED_AVX2(kFconv3Relu, nn_fconv3_relu, Fconv3, Fconv3PackedFloats, Fconv3Pack, Fconv3Avx2<false>, a.out,
                       a.in, a.w, L.T, L.F, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off, L.extra),
    NN_ROW_PACKED_AVX2(kFconv3Tanh, nn_fconv3_tanh, Fconv3, Fconv3PackedFloats, Fconv3Pack, Fconv3Avx2<true>, a.out,
                       a.in, a.w, L.T, L.F, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off, L.extra),
    NN_ROW_PACKED_AVX2(kTconv3Relu, nn_tconv3_relu, Tconv3Relu, Tconv3PackedFloats, Tconv3Pack, Tconv3Avx2, a.out, a.in,
                       a.w, L.T, L.F, L.Cin, L.dil, L.Cout, a.b, L.steps, L.out_off, L.in_off, L.extra, a.scratch),
    NN_ROW(kMaxpoolF2, nn_maxpool_f2, MaxpoolF2,
           (a.out, a.in, L.T, L.F, L.Cin, L.steps, L.out_off, L.in_off, L.extra)),
    NN_ROW(kMaxpoolTf2, nn_maxpool_tf2, MaxpoolTf2,
           (a.out, a.in, L.T, L.F, L.Cin, L.steps, L.out_off, L.in_off, L.extra)),
    NN_ROW_PACKED(kUnetUpF, nn_unet_up_f, UnetUpF, UnetUpPackedFloats, UnetUpPack, a.out, a.in, a.in2, L.T, L.F,
                  L.Cin, L.param, L.steps, L.Cin, L.out_off, L.in_off, a.w, a.w2, a.b, L.dil, L.Cout, a.scratch),
    NN_ROW_PACKED(kUnetUpTf, nn_unet_up_tf, UnetUpTf, UnetUpPackedFloats, UnetUpPack, a.out, a.in, a.in2, L.T, L.F,
                  L.Cin, L.param, L.steps, L.Cin, L.out_off, L.in_off, L.in2_off, a.w, a.w2, a.b, L.dil, L.Cout,
                  a.scratch),
    NN_ROW(kPwconvLinear, nn_pwconv_linear, PwconvLinear,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off)),
    NN_ROW(kRingRead, nn_ring_read, RingRead, (a.out, a.in, L.T, L.F, L.Cin, L.param)),
    {nn_kernel::kConv2dFlatPlane, "nn_conv2d_flat", Conv2dFlatPlane,
     {[](const nn_args& a) {
          PlaneOf(a);
          nn_conv2d_flat(a.out + a.l->param * (a.l->T - 3) * a.l->F, a.scratch, a.w, a.l->T, 1, a.l->F, 4, 1);
      },
      [](const nn_args& a) {
          PlaneOf(a);
          nn_conv2d_flat_avx2(a.out + a.l->param * (a.l->T - 3) * a.l->F, a.scratch, a.w, a.l->T, 1, a.l->F, 4, 1);
      }},
     nullptr,
     nullptr},
    // Upper-band denoiser.
    NN_ROW_PACKED(kGtconv3Relu, nn_gtconv3_relu, Gtconv3Relu, Gtconv3PackedFloats, Gtconv3Pack, a.out, a.in, a.w, L.T,
                  L.F, L.Cin, L.dil, L.Cout, L.param, a.b, L.steps, L.out_off, L.in_off, L.extra, a.scratch),
    NN_ROW_PACKED(kGfconv3Relu, nn_gfconv3_relu, Gfconv3Relu, Gfconv3PackedFloats, Gfconv3Pack, a.out, a.in, a.w, L.T,
                  L.F, L.Cin, L.Cout, L.param, a.b, L.steps, L.out_off, L.in_off, L.extra, a.scratch),
    // The residual-echo (NLP) network's kernels.
    NN_ROW(kTconv3Leaky, nn_tconv3_leaky, Tconv3Bias,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off, a.scratch, L.slope)),
    NN_ROW(kTconv3Linear, nn_tconv3_linear, Tconv3Bias,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off, a.scratch)),
    NN_ROW(kFconv3Leaky, nn_fconv3_leaky, Fconv3,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off, L.slope)),
    NN_ROW(kFconv3Linear, nn_fconv3_linear, Fconv3,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off)),
    NN_ROW(kFconv3StridedLeaky, nn_fconv3_strided_leaky, Fconv3StridedLeaky,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.sf, L.Cout, a.b, L.steps, L.out_off, L.in_off, L.slope)),
    NN_ROW(kFconvScalarBias, nn_fconv_scalar_bias, FconvScalarBias,
           (a.out, a.in, a.w, L.T, L.F, L.Cin, L.Cout, L.steps, L.out_off, L.in_off, L.slope)),
    // 1-D waveform networks (voice activity, double talk), NLP decoder (gate, upsampler)
    NN_ROW(kConv1dRelu, nn_conv1d_relu, Conv1d,
           (a.out, a.in, a.w, L.T, L.K, L.Cin, L.Cout, a.b, L.steps, L.out_off, L.in_off)),
    NN_ROW(kConv1dStridedRelu, nn_conv1d_strided_relu, Conv1d,
           (a.out, a.in, a.w, L.T, L.K, L.Cin, L.st, L.Cout, a.b, L.steps, L.out_off, L.in_off)),
    NN_ROW_PACKED(kConv1dDw, nn_conv1d_dw, Conv1dDw, Conv1dDwPackedFloats, Conv1dDwPack, a.out, a.in, a.w, L.T, L.K,
                  L.Cin, L.steps, L.out_off, L.in_off),
    NN_ROW_PACKED(kConv1dDwStrided, nn_conv1d_dw_strided, Conv1dDw, Conv1dDwPackedFloats, Conv1dDwPack, a.out, a.in,
                  a.w, L.T, L.K, L.Cin, L.st, L.steps, L.out_off, L.in_off),
    NN_ROW(kMulBcast, nn_mul_bcast, MulBcast,
           (a.out, a.in2, a.in, L.T, L.F, L.Cin, L.steps, L.out_off, L.in2_off, L.in_off)),
    NN_ROW(kFupsample2, nn_fupsample2, Fupsample2, (a.out, a.in, L.T, L.F, L.Cin, L.steps, L.out_off, L.in_off)),
    // The frame classifier's dilated 1-D convolutions.
    NN_ROW(kConv1dDilatedRelu, nn_conv1d_dilated_relu, Conv1d,
           (a.out, a.in, a.w, L.T, L.K, L.Cin, L.dil, L.Cout, a.b, L.steps, L.out_off, L.in_off)),
    NN_ROW(kConv1dStridedDilatedRelu, nn_conv1d_strided_dilated_relu, Conv1d,
           (a.out, a.in, a.w, L.T, L.K, L.Cin, L.st, L.dil, L.Cout, a.b, L.steps, L.out_off, L.in_off)),
    NN_ROW_PACKED(kConv1dDwDilated, nn_conv1d_dw_dilated, Conv1dDw, Conv1dDwPackedFloats, Conv1dDwPack, a.out, a.in,
                  a.w, L.T, L.K, L.Cin, L.dil, L.steps, L.out_off, L.in_off),
    NN_ROW_PACKED(kConv1dDwStridedDilated, nn_conv1d_dw_strided_dilated, Conv1dDw, Conv1dDwPackedFloats, Conv1dDwPack,
                  a.out, a.in, a.w, L.T, L.K, L.Cin, L.st, L.dil, L.steps, L.out_off, L.in_off),
};
#undef NN_ROW
#undef NN_ROW_PACKED
#undef NN_ROW_PACKED_AVX2

constexpr bool RowsInEnumOrder() {
    for (int i = 0; i < static_cast<int>(sizeof kRows / sizeof kRows[0]); ++i) {
        if (static_cast<int>(kRows[i].id) != i) return false;
    }
    return sizeof kRows / sizeof kRows[0] == static_cast<size_t>(nn_kernel::kCount);
}
static_assert(RowsInEnumOrder(), "one row per kernel, in the enum's order");

}  // namespace

const nn_kernel_row& nn_kernel_row_of(nn_kernel k) { return kRows[static_cast<int>(k)]; }
