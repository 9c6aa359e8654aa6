/*
 * Runs the denoiser's U-Net from a table of layers that read and write ring buffers inside one
 * state block. RunLayer turns a row's ring numbers and byte offsets into pointers and calls a
 * portable, AVX2 or packed AVX2 kernel; the mask head then smooths the last ring into five frames
 * of gains. A call runs the first 19 layers, the rest, or both, and the rings carry the stream
 * from call to call, so a first half must be followed by its second. Layers with all-zero weights
 * yield a constant, which the planned pass writes instead of computing while the rings hold finite
 * values.
 */
#include "speechcodec/denoiser/codec_denoiser_net.h"

#include <cmath>
#include <cstring>

#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace codec_denoiser_net {

namespace {

// One row per layer, its columns in the table's order: rings in (and the
// coarse ring), out; geometry F, Cin (+ Cin2) -> Cout, D; T; steps, out_off,
// in_off (+ in_off2); byte offsets of the bias and weights (+ the second
// weights). The fields a kernel does not take stay 0.
using I = uint8_t;
using S = int16_t;
// T minus an offset is the length of that ring in frames. The first row has T 308 and out_off 302,
// so ring 1 holds 6 frames: 4 new ones per call and 2 older ones for the three-tap convolution
// that reads it.
constexpr Layer Row(Kind kind, I in, I in2, I out, S F, S Cin, S Cin2, S Cout, S D, S T, S steps, S out_off,
                    S in_off, S in_off2, uint32_t bias, uint32_t w, uint32_t w2) {
    return {kind, in, in2, out, F, Cin, Cin2, Cout, D, T, steps, out_off, in_off, in_off2, bias, w, w2};
}
// Fills what the frequency and pointwise convolutions share. The second ring, D and the second
// weights stay 0, and RunLayer takes in2 0 as no second ring.
constexpr Layer Fconv(Kind kind, I in, I out, S F, S Cin, S Cout, S T, S steps, S out_off, S in_off, uint32_t bias,
                      uint32_t w) {
    return Row(kind, in, 0, out, F, Cin, 0, Cout, 0, T, steps, out_off, in_off, 0, bias, w, 0);
}
constexpr Layer FconvRelu(I in, I out, S F, S Cin, S Cout, S T, S steps, S out_off, S in_off, uint32_t bias,
                          uint32_t w) {
    return Fconv(kFconvRelu, in, out, F, Cin, Cout, T, steps, out_off, in_off, bias, w);
}
constexpr Layer FconvTanh(I in, I out, S F, S Cin, S Cout, S T, S steps, S out_off, S in_off, uint32_t bias,
                          uint32_t w) {
    return Fconv(kFconvTanh, in, out, F, Cin, Cout, T, steps, out_off, in_off, bias, w);
}
constexpr Layer Pointwise(I in, I out, S F, S Cin, S Cout, S T, S steps, S out_off, S in_off, uint32_t bias,
                          uint32_t w) {
    return Fconv(kPointwise, in, out, F, Cin, Cout, T, steps, out_off, in_off, bias, w);
}
// D spreads the three taps over 2 * D + 1 frames, so the output is 2 * D frames shorter than T.
// The second row gives 308 - 292 - 2 = 14 frames for ring 2, the same 14 the pool after it reads
// as 306 - 292.
constexpr Layer Tconv(I in, I out, S F, S Cin, S Cout, S D, S T, S steps, S out_off, S in_off, uint32_t bias,
                      uint32_t w) {
    return Row(kTconv, in, 0, out, F, Cin, 0, Cout, D, T, steps, out_off, in_off, 0, bias, w, 0);
}
// Cout and the weight offsets stay 0 for a pool. Offset 0 is also the real bias address of one
// convolution, so code must tell pools by kind and not by a zero offset.
constexpr Layer PoolF(I in, I out, S F, S C, S T, S steps, S out_off, S in_off) {
    return Row(kPoolF, in, 0, out, F, C, 0, 0, 0, T, steps, out_off, in_off, 0, 0, 0, 0);
}
// T and in_off count input frames, while steps and out_off count the halved output. In the first
// such row T 292 halves to 146, and 146 - 144 leaves the 2 frames that the next row reads.
constexpr Layer PoolTf(I in, I out, S F, S C, S T, S steps, S out_off, S in_off) {
    return Row(kPoolTf, in, 0, out, F, C, 0, 0, 0, T, steps, out_off, in_off, 0, 0, 0, 0);
}
// in is the finer skip ring and in2 the coarse one, yet F counts coarse bins: F 6 gives 2 * 6 - 1
// = 11 output bins. Both rings have the same length, 34 - 19 = 15 frames, so one in_off serves
// both.
constexpr Layer UnetF(I in, I in2, I out, S F, S Cin, S Cin2, S Cout, S D, S T, S steps, S out_off, S in_off,
                      uint32_t bias, uint32_t w, uint32_t w2) {
    return Row(kUnetF, in, in2, out, F, Cin, Cin2, Cout, D, T, steps, out_off, in_off, 0, bias, w, w2);
}
// T counts coarse frames here, and in_off belongs to the doubled time axis. With T 16 the skip
// ring has 2 * 16 - 20 = 12 frames and the coarse ring 16 - 10 = 6, which is why the second offset
// is needed.
constexpr Layer UnetTf(I in, I in2, I out, S F, S Cin, S Cin2, S Cout, S D, S T, S steps, S out_off, S in_off,
                       S in_off2, uint32_t bias, uint32_t w, uint32_t w2) {
    return Row(kUnetTf, in, in2, out, F, Cin, Cin2, Cout, D, T, steps, out_off, in_off, in_off2, bias, w, w2);
}

}  // namespace

// clang-format off
constexpr Layer kLayerTable[kLayers] = {
    FconvRelu(kIo, 1, 81, 2, 6, 308, 4, 302, 304, 441824, 441856),
    Tconv(1, 2, 81, 6, 12, 1, 308, 4, 292, 302, 442016, 442080),
    PoolF(2, kT, 81, 12, 306, 4, 302, 292),
    FconvRelu(kT, 3, 41, 12, 12, 306, 4, 298, 302, 0, 64),
    Tconv(3, kT, 41, 12, 12, 2, 306, 4, 298, 298, 1792, 1856),
    FconvRelu(kT, 4, 41, 12, 12, 302, 4, 288, 298, 3584, 3648),
    Tconv(4, 5, 41, 12, 24, 5, 302, 4, 278, 288, 5376, 5472),
    PoolTf(5, kT, 41, 24, 292, 2, 144, 278),
    FconvRelu(kT, 6, 21, 24, 24, 146, 2, 140, 144, 8928, 9024),
    Tconv(6, kT, 21, 24, 24, 2, 146, 2, 140, 140, 15936, 16032),
    FconvRelu(kT, 7, 21, 24, 36, 142, 2, 130, 140, 22944, 23104),
    Tconv(7, 8, 21, 36, 36, 5, 142, 2, 120, 130, 33472, 33632),
    PoolTf(8, kT, 21, 36, 132, 1, 65, 120),
    FconvRelu(kT, 9, 11, 36, 36, 66, 1, 61, 65, 49184, 49344),
    Tconv(9, kT, 11, 36, 36, 2, 66, 1, 61, 61, 64896, 65056),
    FconvRelu(kT, 10, 11, 36, 64, 62, 1, 51, 61, 80608, 80864),
    Tconv(10, 11, 11, 64, 64, 5, 62, 1, 37, 51, 108512, 108768),
    PoolF(11, kT, 11, 64, 52, 1, 51, 37),
    FconvRelu(kT, 12, 6, 64, 64, 52, 1, 47, 51, 157920, 158176),
    // Second half.
    Tconv(12, kT, 6, 64, 64, 2, 52, 1, 47, 47, 207328, 207584),
    FconvRelu(kT, 13, 6, 64, 96, 48, 1, 33, 47, 256736, 257120),
    Tconv(13, 14, 6, 96, 96, 7, 48, 1, 19, 33, 330848, 331232),
    UnetF(11, 14, kT, 6, 64, 96, 48, 7, 34, 1, 19, 19, 526496, 526688, 563552),
    FconvRelu(kT, 15, 11, 48, 36, 20, 1, 15, 19, 618848, 619008),
    Tconv(15, kT, 11, 36, 36, 2, 20, 1, 15, 15, 639744, 639904),
    FconvRelu(kT, 16, 11, 36, 36, 16, 1, 10, 15, 655456, 655616),
    UnetTf(8, 16, kT, 11, 36, 36, 36, 5, 16, 2, 20, 20, 10, 470752, 470912, 486464),
    FconvRelu(kT, 17, 21, 36, 24, 22, 2, 16, 20, 502016, 502112),
    Tconv(17, kT, 21, 24, 24, 2, 22, 2, 16, 16, 512480, 512576),
    FconvRelu(kT, 18, 21, 24, 24, 18, 2, 11, 16, 519488, 519584),
    UnetTf(5, 18, kT, 21, 24, 24, 24, 5, 18, 4, 22, 22, 11, 449728, 449824, 456736),
    FconvRelu(kT, 19, 41, 24, 12, 26, 4, 18, 22, 463648, 463712),
    Tconv(19, kT, 41, 12, 12, 2, 26, 4, 18, 18, 467168, 467232),
    FconvRelu(kT, 20, 41, 12, 12, 22, 4, 8, 18, 468960, 469024),
    UnetF(2, 20, kT, 41, 12, 12, 12, 5, 22, 4, 8, 8, 444352, 444416, 446144),
    FconvRelu(kT, 21, 81, 12, 6, 12, 4, 4, 8, 447872, 447904),
    Tconv(21, kT, 81, 6, 6, 2, 12, 4, 4, 4, 448768, 448800),
    FconvTanh(kT, 22, 81, 6, 6, 8, 4, 4, 4, 449248, 449280),
    Pointwise(22, 23, 81, 6, 2, 8, 4, 0, 4, 442944, 442976),
};
// clang-format on

namespace {

// Rounds up to a multiple of 32 so that what follows keeps its alignment: 1620 bytes become 1632,
// and 1632 stays 1632.
constexpr int32_t Round32(int32_t bytes) { return (bytes + 31) / 32 * 32; }

struct Layout {
    int32_t ring[kT + 1];
    int32_t smooth_in, smooth0, smooth1, reorder0, reorder1, scratch, used;
};

// Places the rings end to end, then the mask head's buffers and the scratch area, all at compile
// time. A change to one ring's size moves everything behind it, so a state block is only readable
// with the layout it was written with.
constexpr Layout MakeLayout() {
    Layout l{};
    int32_t at = 0;
    // Rings in the state are numbered from 1. Slot 0 gets an offset that cannot be a real place,
    // because the caller's input lies outside the state.
    l.ring[0] = -1;
    for (int r = 1; r <= kT; ++r) {
        l.ring[r] = at;
        at += RingBytes(kRingTable[r].L, kRingTable[r].W);
    }
    l.smooth_in = at;
    at += kSmoothInFloats * 4;
    l.smooth0 = at;
    at += Round32(kSmoothFloats * 4);
    l.smooth1 = at;
    at += Round32(kSmoothFloats * 4);
    l.reorder0 = at;
    at += Round32(kSmoothFloats * 4);
    l.reorder1 = at;
    at += Round32(kSmoothFloats * 4);
    l.scratch = at;
    at += kScratchFloats * 4;
    l.used = at;
    return l;
}

constexpr Layout kLayout = MakeLayout();
// The record allocates kCodecDenoiserStateSize bytes, not the used size, so a layout that outgrows
// it has to stop the build here instead of writing past the block.
static_assert(kLayout.used <= kCodecDenoiserStateSize, "the network state exceeds the record's buffer");

}  // namespace

// A missing entry at the end would silently become 0, which is the offset of ring 1, so this list
// has to grow together with kT.
const int32_t kRingOffset[kT + 1] = {
    kLayout.ring[0],  kLayout.ring[1],  kLayout.ring[2],  kLayout.ring[3],  kLayout.ring[4],
    kLayout.ring[5],  kLayout.ring[6],  kLayout.ring[7],  kLayout.ring[8],  kLayout.ring[9],
    kLayout.ring[10], kLayout.ring[11], kLayout.ring[12], kLayout.ring[13], kLayout.ring[14],
    kLayout.ring[15], kLayout.ring[16], kLayout.ring[17], kLayout.ring[18], kLayout.ring[19],
    kLayout.ring[20], kLayout.ring[21], kLayout.ring[22], kLayout.ring[23], kLayout.ring[24]};
const int32_t kSmoothInOffset = kLayout.smooth_in, kSmooth0Offset = kLayout.smooth0,
              kSmooth1Offset = kLayout.smooth1, kReorder0Offset = kLayout.reorder0,
              kReorder1Offset = kLayout.reorder1, kScratchOffset = kLayout.scratch, kStateUsed = kLayout.used;

// Describes the weights to pack, two entries per layer: layer i owns 2 * i and 2 * i + 1, and the
// forward passes index the packed pointers the same way. The up-sampling row at index 22 uses
// entries 44 and 45. The weights must be loaded, since the entries point into them.
void PackCalls(cnn_pack_call* calls) {
    const unsigned char* wb = codec_denoiser_weights;
    auto call = [&](uint32_t at, int32_t K, int32_t Cout, bool used) {
        // K is the number of inputs under the three taps, 3 * Cin. A null pointer marks weights
        // that are left unpacked; pools and the pointwise layer get null entries too, which keeps
        // the numbering intact.
        const bool packed = used && Cout >= 1 && cnn_tf_rows_outer(K);
        return cnn_pack_call{packed ? reinterpret_cast<const float*>(wb + at) : nullptr, Cout, K};
    };
    for (int i = 0; i < kLayers; ++i) {
        const Layer& s = kLayerTable[i];
        const int32_t K = 3 * s.Cin, K2 = 3 * s.Cin2;
        cnn_pack_call a{nullptr, 0, 0}, b{nullptr, 0, 0};
        switch (s.kind) {
            case kFconvRelu:  // Cin 4, 32 and 48 run the unrolled forms
                a = call(s.w, K, s.Cout, s.F > 2 && s.Cin != 4 && s.Cin != 32 && s.Cin != 48);
                break;
            case kFconvTanh: a = call(s.w, K, s.Cout, s.F > 2); break;
            case kTconv: a = call(s.w, K, s.Cout, true); break;
            case kUnetF:
            case kUnetTf:
                a = call(s.w, K, s.Cout, true);
                b = call(s.w2, K2, s.Cout, s.F > 1);
                break;
            case kPoolF:
            case kPoolTf:
            case kPointwise: break;
        }
        calls[2 * i] = a;
        calls[2 * i + 1] = b;
    }
}

namespace {

// Runs one row. No row reads the ring it writes, and a row that fills the temporary ring is
// directly followed by the one that reads it, so rows must run in table order.
void RunLayer(const cnn_kernel_set& k, const Layer& s, unsigned char* st, const float* input, int32_t full,
              const float* const* pk) {
    const unsigned char* wb = codec_denoiser_weights;
    const float* in = s.in == kIo ? input : reinterpret_cast<const float*>(st + kLayout.ring[s.in]);
    const float* in2 = s.in2 ? reinterpret_cast<const float*>(st + kLayout.ring[s.in2]) : nullptr;
    float* out = reinterpret_cast<float*>(st + kLayout.ring[s.out]);
    const float* bias = reinterpret_cast<const float*>(wb + s.bias);
    const float* w = reinterpret_cast<const float*>(wb + s.w);
    const float* w2 = reinterpret_cast<const float*>(wb + s.w2);
    float* scratch = reinterpret_cast<float*>(st + kLayout.scratch);
    // A non-null pk selects AVX2 kernels whatever k is, so it may only come with the AVX2 set.
    // Pools and the pointwise layer have no packed form, leave this switch and run from k below.
    if (pk) {
        const float* P = pk[0];
        switch (s.kind) {
            case kFconvRelu:
                return cnn_fconv3_relu_packed_avx2(out, in, w, s.T, s.F, s.Cin, s.Cout, bias, s.steps, s.out_off,
                                                   s.in_off, full, 0, P);
            case kFconvTanh:
                return cnn_fconv3_tanh_packed_avx2(out, in, w, s.T, s.F, s.Cin, s.Cout, bias, s.steps, s.out_off,
                                                   s.in_off, full, 0, P);
            case kTconv:
                return cnn_tconv3_relu_packed_avx2(out, in, w, s.T, s.F, s.Cin, s.D, s.Cout, bias, s.steps,
                                                   s.out_off, s.in_off, full, 0, scratch, P);
            case kUnetF:
                return cnn_unet_up_f_packed_avx2(out, in, in2, s.T, s.F, s.Cin, s.Cin2, s.steps, s.out_off, s.in_off,
                                                 w, w2, bias, s.D, s.Cout, scratch, P, pk[1]);
            case kUnetTf:
                return cnn_unet_up_tf_packed_avx2(out, in, in2, s.T, s.F, s.Cin, s.Cin2, s.steps, s.out_off,
                                                  s.in_off, s.in_off2, w, w2, bias, s.D, s.Cout, scratch, P, pk[1]);
            default: break;  // nothing packed
        }
    }
    switch (s.kind) {
        case kFconvRelu:
            k.fconv3_relu(out, in, w, s.T, s.F, s.Cin, s.Cout, bias, s.steps, s.out_off, s.in_off, full, 0);
            break;
        case kFconvTanh:
            k.fconv3_tanh(out, in, w, s.T, s.F, s.Cin, s.Cout, bias, s.steps, s.out_off, s.in_off, full, 0);
            break;
        case kTconv:
            k.tconv3_relu(out, in, w, s.T, s.F, s.Cin, s.D, s.Cout, bias, s.steps, s.out_off, s.in_off, full, 0, 0,
                          scratch);
            break;
        case kUnetF:
            k.unet_up_f(out, in, in2, s.T, s.F, s.Cin, s.Cin2, s.steps, s.Cin, s.out_off, s.in_off, 0, w, w2, bias,
                        s.D, s.Cout, scratch);
            break;
        case kUnetTf:
            k.unet_up_tf(out, in, in2, s.T, s.F, s.Cin, s.Cin2, s.steps, s.Cin, s.out_off, s.in_off, s.in_off2, 0,
                         w, w2, bias, s.D, s.Cout, scratch);
            break;
        case kPoolF: k.maxpool_f2(out, in, s.T, s.F, s.Cin, s.steps, s.out_off, s.in_off, full, 0); break;
        case kPoolTf: k.maxpool_tf2(out, in, s.T, s.F, s.Cin, s.steps, s.out_off, s.in_off, full, 0); break;
        case kPointwise:
            k.pwconv_linear(out, in, w, s.T, s.F, s.Cin, s.Cout, bias, s.steps, s.out_off, s.in_off, full);
            break;
    }
}

// Calls 40 to 42: the last eight frames of r23 per bin, each channel
// smoothed by its bin's four taps into five rows; row r is output frame r.
void MaskHead(const cnn_kernel_set& k, unsigned char* st, float* output) {
    float* flat = reinterpret_cast<float*>(st + kLayout.smooth_in);  // [81][8][2]
    k.ring_read(flat, reinterpret_cast<const float*>(st + kLayout.ring[23]), 8, 81, 2, 0, 4);
    const float* taps = reinterpret_cast<const float*>(codec_denoiser_weights + kSmoothWeights);
    float* sm[2] = {reinterpret_cast<float*>(st + kLayout.smooth0), reinterpret_cast<float*>(st + kLayout.smooth1)};
    float* ro[2] = {reinterpret_cast<float*>(st + kLayout.reorder0),
                    reinterpret_cast<float*>(st + kLayout.reorder1)};
    // The two channels borrow the temporary ring and ring 22 as work space, which is possible
    // because no later layer needs them in this call. Ring 23 cannot be used this way: it holds 8
    // frames and a call adds only 4.
    float* staging[2] = {reinterpret_cast<float*>(st + kLayout.ring[kT]),
                         reinterpret_cast<float*>(st + kLayout.ring[22])};
    for (int c = 1; c >= 0; --c) {
        float* x = staging[c];  // [8 frames][81 bins]
        // Turns bin-major pairs into frame-major planes, one per channel. Frame 2, bin 3, channel
        // 1 comes from flat[(3 * 8 + 2) * 2 + 1] = flat[53] and goes to x[2 * 81 + 3] = x[165].
        for (int b = 0; b < 81; ++b)
            for (int f = 0; f < 8; ++f) x[f * 81 + b] = flat[(b * 8 + f) * 2 + c];
        // Four taps sliding over 8 frames fit 8 - 4 + 1 = 5 times, hence the five rows.
        k.conv2d_flat(sm[c], x, taps, 8, 1, 81, 4, 1);
        for (int r = 0; r < 5; ++r)
            for (int b = 0; b < 81; ++b) ro[c][b * 5 + r] = sm[c][r * 81 + b];
    }
    for (int r = 0; r < 5; ++r)
        for (int b = 0; b < 81; ++b) {
            // Interleaves the channels again, 162 floats per frame: row 2, bin 10 goes to
            // output[344] and output[345]. The whole result is 810 floats, more than the 648 of
            // the input, so a buffer used for both needs the larger size.
            output[162 * r + 2 * b] = ro[0][b * 5 + r];
            output[162 * r + 2 * b + 1] = ro[1][b * 5 + r];
        }
}

// packed: PackCalls' pointers (AVX2 only), or null. The AVX2 passes run the
// head in one kernel (the same bits as MaskHead on the AVX2 set).
void Forward(const cnn_kernel_set& k, float* output, const float* input, void* state, int32_t full,
             int32_t first_half_only, int32_t second_half_only, const float* const* packed = nullptr) {
    auto pk = [packed](int i) { return packed ? packed + 2 * i : nullptr; };
    unsigned char* st = static_cast<unsigned char*>(state);
    // The cut falls after the row that writes ring 12. That ring stays in the state, so the second
    // call needs nothing from the temporary ring or the input, and only the first row reads the
    // input.
    constexpr int kFirstHalf = 19;
    // Both arguments 0 run the whole network; both nonzero run nothing. Output is written after
    // the last layer, which lets it share a buffer with the input.
    if (second_half_only == 0)
        for (int i = 0; i < kFirstHalf; ++i) RunLayer(k, kLayerTable[i], st, input, full, pk(i));
    if (first_half_only == 0) {
        for (int i = kFirstHalf; i < kLayers; ++i) RunLayer(k, kLayerTable[i], st, input, full, pk(i));
        // The set is recognised by address, so callers have to pass the global object itself; a
        // copy would take the portable head.
        if (&k == &cnn_kernels_avx2)
            cnn_mask_head_avx2(output, reinterpret_cast<const float*>(st + kLayout.ring[23]),
                               reinterpret_cast<const float*>(codec_denoiser_weights + kSmoothWeights));
        else
            MaskHead(k, st, output);
    }
}

// ---- Constant layers ----------------------------------------------------

// A layer's output ring: L frames of W floats (F·Cout; up-sampling: fine bins).
struct OutGeom {
    int32_t L, W;
};
OutGeom OutOf(const Layer& s) {
    // Temporal taps cost 2 * D frames, and up-sampling gives 2 * F - 1 bins. Pools would come out
    // wrong in the default case, with Cout 0, but the plan never marks them and only marked layers
    // are asked about.
    switch (s.kind) {
        case kTconv: return {s.T - s.out_off - 2 * s.D, s.F * s.Cout};
        case kUnetF: return {s.T - s.out_off - 2 * s.D, (2 * s.F - 1) * s.Cout};
        case kUnetTf: return {2 * s.T - s.out_off - 2 * s.D, (2 * s.F - 1) * s.Cout};
        default: return {s.T - s.out_off, s.F * s.Cout};
    }
}

// The offset is in bytes and n in floats. A weight of -0 counts as zero, because the comparison
// ignores the sign.
bool AllZero(uint32_t at, int64_t n) {
    const float* w = reinterpret_cast<const float*>(codec_denoiser_weights + at);
    for (int64_t i = 0; i < n; ++i)
        if (w[i] != 0.0f) return false;  // NaN is not zero either
    return true;
}

// Rings read only by the next layer in the same call, fully rewritten each
// call (the temporary; r22, which the portable head also uses as staging).
bool Transient(int ring) { return ring == kT || ring == 22; }

// Writes the constant frames of a skipped layer (or only its counter, where
// the ring holds nothing else already).
void WriteConst(const Layer& s, int li, const ConstPlan& plan, unsigned char* st, ConstState* cs) {
    // The ring's write position is advanced before the early return below, so readers of a skipped
    // layer find the ring moved on as if the layer had run.
    const OutGeom g = OutOf(s);
    float* out = reinterpret_cast<float*>(st + kLayout.ring[s.out]);
    int32_t start = 0;
    if (s.kind == kPointwise && g.L <= s.steps)
        start = 0;  // written from frame 0, counter kept
    else
        start = cnn_ring_write_start(out, g.L, g.W, s.steps);
    // Transient rings are shared or reused as staging: always written.
    int32_t& done = cs->const_frames[s.out];
    // Once all frames hold the constant there is nothing left to write. Ring 2 has 14 frames and
    // gets 4 per call, so its count goes 4, 8, 12, 14 and the fifth call returns here.
    if (!Transient(s.out) && done >= g.L) return;
    const float* v = plan.value[li];
    const int32_t C = s.Cout, bins = g.W / C;
    for (int32_t k = 0; k < s.steps; ++k) {
        // The modulo wraps a write that crosses the ring's end: start 12 in a ring of 14 fills
        // frames 12, 13, 0 and 1.
        float* f = out + int64_t((start + k) % g.L) * g.W;
        if (plan.zero[li]) {
            std::memset(f, 0, size_t(g.W) * sizeof(float));
        } else {
            for (int32_t b = 0; b < bins; ++b) std::memcpy(f + b * C, v, size_t(C) * sizeof(float));
        }
    }
    done = done + s.steps > g.L ? g.L : done + s.steps;
}

bool Finite(const float* x, int32_t n) {
    uint32_t bad = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t u;
        std::memcpy(&u, x + i, 4);
        // An exponent of all ones means infinity or NaN. The test works on the bits, so it does
        // not depend on how floating-point comparisons are compiled.
        bad |= uint32_t((u & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}

// Every frame of every ring finite (after a call that may have written
// non-finite values).
bool RingsFinite(const unsigned char* st) {
    // Older frames are checked as well, because a temporal convolution can still read a bad value
    // several calls after it was written.
    for (int r = 1; r <= kT; ++r)
        if (!Finite(reinterpret_cast<const float*>(st + kLayout.ring[r]), kRingTable[r].L * kRingTable[r].W))
            return false;
    return true;
}

void ForwardPlanned(const cnn_kernel_set& k, float* output, const float* input, void* state,
                    int32_t first_half_only, int32_t second_half_only, const ConstPlan& plan, ConstState* cs,
                    const float* const* packed) {
    unsigned char* st = static_cast<unsigned char*>(state);
    constexpr int kFirstHalf = 19;
    const bool first = second_half_only == 0, second = first_half_only == 0;
    // Only the first half reads the input, so only then are its four frames of 162 floats checked.
    if (first && !Finite(input, 4 * 162)) cs->rings_finite = false;
    // Zero weights times an infinity or NaN give NaN, not 0, so a constant layer is no longer
    // constant on such input. The choice is made once and holds for the whole call.
    const bool skipping = cs->rings_finite;
    auto run = [&](int i) {
        const Layer& s = kLayerTable[i];
        // A transient ring is read by the very next row only, so looking one row ahead is enough.
        // The last row of the first half writes ring 12, which is not transient, so this never
        // drops something that the second call needs.
        const bool next_skipped = skipping && i + 1 < kLayers && plan.skip[i + 1];
        // A pooling whose transient output only a skipped layer would read.
        if (next_skipped && Transient(s.out) && (s.kind == kPoolF || s.kind == kPoolTf)) return;
        if (skipping && plan.skip[i]) {
            // A transient output is needed only by a next layer that runs.
            if (!Transient(s.out) || !next_skipped) WriteConst(s, i, plan, st, cs);
            return;
        }
        RunLayer(k, s, st, input, 0, packed ? packed + 2 * i : nullptr);
        // The layer has overwritten frames with computed values, so the ring no longer counts as
        // holding the constant, and a later skip writes it afresh.
        if (s.out != kIo) cs->const_frames[s.out] = 0;
    };
    if (first)
        for (int i = 0; i < kFirstHalf; ++i) run(i);
    if (second) {
        for (int i = kFirstHalf; i < kLayers; ++i) run(i);
        if (&k == &cnn_kernels_avx2)
            cnn_mask_head_avx2(output, reinterpret_cast<const float*>(st + kLayout.ring[23]),
                               reinterpret_cast<const float*>(codec_denoiser_weights + kSmoothWeights));
        else
            MaskHead(k, st, output);
    }
    // Only a call that skipped nothing scans the rings. When the bad values have left them, the
    // next call may skip again.
    if (!skipping) cs->rings_finite = RingsFinite(st);
}

}  // namespace

// Finds the layers whose output does not depend on their input: with all weights zero, only the
// activation of the bias is left. The result holds for the weights loaded at this moment, and any
// decides whether the record takes the planned pass.
void MakeConstPlan(ConstPlan* plan) {
    std::memset(plan, 0, sizeof *plan);
    for (int i = 0; i < kLayers; ++i) {
        const Layer& s = kLayerTable[i];
        // The widest Cout in the table is 96, so the bound excludes no weighted layer of it.
        if (s.kind == kPoolF || s.kind == kPoolTf || s.Cout > 96) continue;
        const int64_t taps = s.kind == kPointwise ? 1 : 3;
        // The first row has 6 * 3 * 2 = 36 weights, or 144 bytes. Up-sampling layers have a second
        // set, and both must be zero.
        bool zero = AllZero(s.w, int64_t(s.Cout) * taps * s.Cin);
        if (s.kind == kUnetF || s.kind == kUnetTf) zero = zero && AllZero(s.w2, int64_t(s.Cout) * 3 * s.Cin2);
        if (!zero) continue;
        const bool relu = s.kind != kFconvTanh && s.kind != kPointwise;
        const float* bias = reinterpret_cast<const float*>(codec_denoiser_weights + s.bias);
        bool ok = true, allz = true;
        for (int c = 0; c < s.Cout; ++c) {
            const float b = bias[c];
            // The sum is b + (+-0 products): b itself unless b is -0, whose
            // zero sign the products decide (ReLU makes either +0).
            if (!std::isfinite(b) || (!relu && b == 0.0f && std::signbit(b))) ok = false;
            // ReLU turns biases 0.25 and -0.5 into 0.25 and +0. The values are stored per channel,
            // and WriteConst repeats them for each bin.
            const float v = s.kind == kFconvTanh ? tanhf(b) : !relu ? b : b > 0.0f ? b : 0.0f;
            plan->value[i][c] = v;
            uint32_t u;
            std::memcpy(&u, &v, 4);
            // Compares bits so that only +0 passes, the value that a memset or a cleared ring
            // holds.
            allz = allz && u == 0;
        }
        // A rejected layer may have left values in its row, but without skip they are not used.
        if (!ok) continue;
        plan->skip[i] = true;
        plan->zero[i] = allz;
        plan->any = true;
    }
}

// Belongs with clearing the state: the counts below claim that zero-constant rings are already
// filled, and WriteConst would then leave old frames in a state that was not zeroed.
void ResetConstState(const ConstPlan& plan, ConstState* cs) {
    cs->rings_finite = true;
    for (int r = 0; r <= kT; ++r) cs->const_frames[r] = 0;
    // A zeroed ring already holds an all-+0 constant in every frame.
    for (int i = 0; i < kLayers; ++i) {
        const Layer& s = kLayerTable[i];
        if (plan.skip[i] && plan.zero[i] && !Transient(s.out)) cs->const_frames[s.out] = OutOf(s).L;
    }
}

}  // namespace codec_denoiser_net

void codec_denoiser_forward(float* output, const float* input, void* state, int32_t full, int32_t first_half_only,
                            int32_t second_half_only) {
    codec_denoiser_net::Forward(cnn_kernels_portable, output, input, state, full, first_half_only,
                                second_half_only);
}

void codec_denoiser_forward_avx2(float* output, const float* input, void* state, int32_t full,
                                 int32_t first_half_only, int32_t second_half_only) {
    codec_denoiser_net::Forward(cnn_kernels_avx2, output, input, state, full, first_half_only, second_half_only);
}

void codec_denoiser_forward_packed_avx2(float* output, const float* input, void* state, int32_t full,
                                        int32_t first_half_only, int32_t second_half_only,
                                        const float* const* packed) {
    codec_denoiser_net::Forward(cnn_kernels_avx2, output, input, state, full, first_half_only, second_half_only,
                                packed);
}

// The packed pointers are dropped for the portable set, because RunLayer would call AVX2 kernels
// for any non-null pointer.
void codec_denoiser_forward_planned(float* output, const float* input, void* state, int32_t first_half_only,
                                    int32_t second_half_only, const codec_denoiser_net::ConstPlan& plan,
                                    codec_denoiser_net::ConstState* cs, const float* const* packed_avx2,
                                    bool avx2) {
    codec_denoiser_net::ForwardPlanned(avx2 ? cnn_kernels_avx2 : cnn_kernels_portable, output, input, state,
                                       first_half_only, second_half_only, plan, cs,
                                       avx2 ? packed_avx2 : nullptr);
}
