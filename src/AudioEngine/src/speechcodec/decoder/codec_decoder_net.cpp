// The decoder network: the call table, the state layout and one runner
// that both forms share (each form only picks its kernel set).
#include "speechcodec/decoder/codec_decoder.h"

#include "speechcodec/kernels/cnn_packed.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

// One row per kernel call, the arguments in the order the kernel's header
// names them; the fields a kernel does not take stay 0 (weights: -1).
using R = codec_decoder_ring;
// Runs the decoder network by walking a constant table of 46 kernel calls, in order, for each
// frame. The constexpr builders arrange arguments into rows; a row names its rings, and the runner
// turns the names into addresses in the state buffer, the caller's embedding or the caller's
// output. One embedding frame grows to 5, 20, 80 and at last 160 steps through four transposed
// convolutions. A and B are overwritten repeatedly within a frame, so the row order is fixed,
// while the R rings carry history onward. Packed weights and skip plans, when given, replace the
// kernel set row by row.
constexpr codec_decoder_call Tconv(R in, R out, int32_t T, int32_t Cin, int32_t Cout, int32_t S, int32_t K,
                                   int32_t steps, int32_t out_off, int32_t in_off, int32_t w, int32_t b) {
    // SD holds the stride and steps counts output frames. Call 12 has 19 - 14 = 5 new input
    // frames, times stride 4 makes 20 steps, and out_off is 19 * 4 - 20 = 56. kDecEmb is a filler
    // for in2.
    return {kOpTconv, in, kDecEmb, out, T, K, Cin, Cout, S, steps, out_off, in_off, 0, 0, 0, 0, w, b};
}
// W travels in the Cin field. In call 2, T - in_off = 85 - 80 gives the 5 new frames, and out_off
// = 85 - 7 = 78 is T less the 7 frames that R1 holds.
constexpr codec_decoder_call Elu(R in, R out, int32_t T, int32_t W, int32_t steps, int32_t out_off, int32_t in_off) {
    return {kOpElu, in, kDecEmb, out, T, 0, W, 0, 0, steps, out_off, in_off, 0, 0, 0, 0, -1, -1};
}
// In these rows T - in_off is the number of frames in the input ring, and T - out_off is steps +
// (K - 1) * dilation. The two often agree, but call 31 has 156 - 52 = 104 frames in R9 and needs
// only 80 + 2 * 11 = 102, so neither offset can stand in for the other.
constexpr codec_decoder_call Convolution(codec_decoder_op op, R in, R out, int32_t T, int32_t K, int32_t Cin,
                                         int32_t D, int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off,
                                         int32_t w, int32_t b) {
    return {op, in, kDecEmb, out, T, K, Cin, Cout, D, steps, out_off, in_off, 0, 0, 0, 0, w, b};
}
constexpr codec_decoder_call ConvElu(R in, R out, int32_t T, int32_t K, int32_t Cin, int32_t Cout, int32_t steps,
                                     int32_t out_off, int32_t in_off, int32_t w, int32_t b) {
    // The 0 marks an undilated row and is not a factor: the runner and the packing test put 1 in
    // its place.
    return Convolution(kOpConvElu, in, out, T, K, Cin, 0, Cout, steps, out_off, in_off, w, b);
}
// K is 1 in all rows of this kind, so they need no history and T - in_off equals steps.
constexpr codec_decoder_call Linear(R in, R out, int32_t T, int32_t K, int32_t Cin, int32_t Cout, int32_t steps,
                                    int32_t out_off, int32_t in_off, int32_t w, int32_t b) {
    return Convolution(kOpLinear, in, out, T, K, Cin, 0, Cout, steps, out_off, in_off, w, b);
}
// The dilation sets how much history the input ring must keep: K = 5 with D = 5 reaches back 20
// frames, so R2 holds 20 + 5 = 25; D = 11 reaches back 44, so R3 holds 49.
constexpr codec_decoder_call DilElu(R in, R out, int32_t T, int32_t K, int32_t Cin, int32_t D, int32_t Cout,
                                    int32_t steps, int32_t out_off, int32_t in_off, int32_t w, int32_t b) {
    return Convolution(kOpDilElu, in, out, T, K, Cin, D, Cout, steps, out_off, in_off, w, b);
}
// The bias offset is fixed at -1, as the kernel behind this op takes no bias argument.
constexpr codec_decoder_call Conv(R in, R out, int32_t T, int32_t K, int32_t Cin, int32_t Cout, int32_t steps,
                                  int32_t out_off, int32_t in_off, int32_t w) {
    return Convolution(kOpConv, in, out, T, K, Cin, 0, Cout, steps, out_off, in_off, w, -1);
}
// Uses ring lengths in place of T and the offsets. L_in2 is steps + lag in every row except call
// 8: call 5 has 7 = 5 + 2, call 11 has 49 = 5 + 44. In call 8, lag 10 within 25 frames selects
// frames 10 to 14, where the newest are 20 to 24.
constexpr codec_decoder_call AddElu(R in, R in2, R out, int32_t W, int32_t steps, int32_t L_out, int32_t L_in,
                                    int32_t L_in2, int32_t lag) {
    return {kOpAddElu, in, in2, out, 0, 0, W, 0, 0, steps, 0, 0, L_out, L_in, L_in2, lag, -1, -1};
}
// The sample count goes into T, the one number the runner passes to this kernel.
constexpr codec_decoder_call Tanh(R in, R out, int32_t n) {
    return {kOpTanh, in, kDecEmb, out, n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1};
}

}  // namespace

// Call 8 reads its residual input 10 frames back, not its newest frames:
// the trained network was built that way and is kept.
constexpr codec_decoder_call kCodecDecoderCallTable[kCodecDecoderCalls] = {
    Tconv(kDecEmb, kDecA, 17, 320, 92, 5, 5, 5, 80, 16, 384, 0),  // 1
    Elu(kDecA, kDecR1, 85, 92, 5, 78, 80),  // 2
    ConvElu(kDecR1, kDecA, 85, 3, 92, 92, 5, 78, 78, 629440, 629056),  // 3
    Linear(kDecA, kDecB, 83, 1, 92, 92, 5, 78, 78, 731392, 731008),  // 4
    AddElu(kDecB, kDecR1, kDecR2, 92, 5, 25, 5, 7, 2),  // 5
    DilElu(kDecR2, kDecA, 83, 5, 92, 5, 92, 5, 58, 58, 765632, 765248),  // 6
    Linear(kDecA, kDecB, 63, 1, 92, 92, 5, 58, 58, 935296, 934912),  // 7
    AddElu(kDecB, kDecR2, kDecR3, 92, 5, 49, 5, 25, 10),  // 8
    DilElu(kDecR3, kDecA, 63, 5, 92, 11, 92, 5, 14, 14, 969536, 969152),  // 9
    Linear(kDecA, kDecB, 19, 1, 92, 92, 5, 14, 14, 1139200, 1138816),  // 10
    AddElu(kDecB, kDecR3, kDecA, 92, 5, 5, 5, 49, 44),  // 11
    Tconv(kDecA, kDecB, 19, 92, 56, 4, 4, 20, 56, 14, 1173280, 1173056),  // 12
    Elu(kDecB, kDecR4, 76, 56, 20, 54, 56),  // 13
    ConvElu(kDecR4, kDecA, 76, 3, 56, 56, 20, 54, 54, 1255936, 1255712),  // 14
    Linear(kDecA, kDecB, 74, 1, 56, 56, 20, 54, 54, 1293792, 1293568),  // 15
    AddElu(kDecB, kDecR4, kDecR5, 56, 20, 30, 20, 22, 2),  // 16
    DilElu(kDecR5, kDecA, 74, 3, 56, 5, 56, 20, 44, 44, 1306560, 1306336),  // 17
    Linear(kDecA, kDecB, 64, 1, 56, 56, 20, 44, 44, 1344416, 1344192),  // 18
    AddElu(kDecB, kDecR5, kDecR6, 56, 20, 42, 20, 30, 10),  // 19
    DilElu(kDecR6, kDecA, 64, 3, 56, 11, 56, 20, 22, 22, 1357184, 1356960),  // 20
    Linear(kDecA, kDecB, 42, 1, 56, 56, 20, 22, 22, 1395040, 1394816),  // 21
    AddElu(kDecB, kDecR6, kDecA, 56, 20, 20, 20, 42, 22),  // 22
    Tconv(kDecA, kDecB, 42, 56, 28, 4, 4, 80, 88, 22, 1407712, 1407584),  // 23
    Elu(kDecB, kDecR7, 168, 28, 80, 84, 88),  // 24
    ConvElu(kDecR7, kDecA, 168, 3, 28, 28, 80, 86, 84, 1432928, 1432800),  // 25
    Linear(kDecA, kDecB, 166, 1, 28, 28, 80, 86, 86, 1442464, 1442336),  // 26
    AddElu(kDecB, kDecR7, kDecR8, 28, 80, 90, 80, 84, 4),  // 27
    DilElu(kDecR8, kDecA, 166, 3, 28, 5, 28, 80, 76, 76, 589312, 589184),  // 28
    Linear(kDecA, kDecB, 156, 1, 28, 28, 80, 76, 76, 598848, 598720),  // 29
    AddElu(kDecB, kDecR8, kDecR9, 28, 80, 104, 80, 90, 10),  // 30
    DilElu(kDecR9, kDecA, 156, 3, 28, 11, 28, 80, 54, 52, 602112, 601984),  // 31
    Linear(kDecA, kDecB, 134, 1, 28, 28, 80, 54, 54, 611648, 611520),  // 32
    AddElu(kDecB, kDecR9, kDecA, 28, 80, 80, 80, 104, 24),  // 33
    Tconv(kDecA, kDecB, 134, 28, 14, 2, 2, 160, 108, 54, 614848, 614784),  // 34
    Elu(kDecB, kDecR10, 268, 14, 160, 106, 108),  // 35
    ConvElu(kDecR10, kDecA, 268, 3, 14, 14, 160, 106, 106, 618048, 617984),  // 36
    Linear(kDecA, kDecB, 266, 1, 14, 14, 160, 106, 106, 620480, 620416),  // 37
    AddElu(kDecB, kDecR10, kDecR11, 14, 160, 175, 160, 162, 2),  // 38
    DilElu(kDecR11, kDecA, 266, 3, 14, 5, 14, 160, 96, 91, 621344, 621280),  // 39
    Linear(kDecA, kDecB, 256, 1, 14, 14, 160, 96, 96, 623776, 623712),  // 40
    AddElu(kDecB, kDecR11, kDecR12, 14, 160, 182, 160, 175, 15),  // 41
    DilElu(kDecR12, kDecA, 256, 3, 14, 11, 14, 160, 74, 74, 624640, 624576),  // 42
    Linear(kDecA, kDecB, 234, 1, 14, 14, 160, 74, 74, 627072, 627008),  // 43
    AddElu(kDecB, kDecR12, kDecR13, 14, 160, 180, 160, 182, 22),  // 44
    Conv(kDecR13, kDecY, 234, 21, 14, 1, 160, 54, 54, 627872),  // 45
    Tanh(kDecY, kDecOut, 160),  // 46
};

// Rings back to back at 8-float boundaries, the scratch after them; A and B
// hold their largest use (160 frames of 14 or 80 of 28) and the counter.
const codec_decoder_ring_slot kCodecDecoderRings[kDecRingCount] = {
    {-1, 1, 320, 321},  // embedding: the record's field
    {0, 0, 0, 2241},  // A
    {2248, 0, 0, 2241},  // B
    {4496, 7, 92, 645},  // R1
    {5144, 25, 92, 2301},  // R2
    {7448, 49, 92, 4509},  // R3
    {11960, 22, 56, 1233},  // R4
    {13200, 30, 56, 1681},  // R5
    {14888, 42, 56, 2353},  // R6
    {17248, 84, 28, 2353},  // R7
    {19608, 90, 28, 2521},  // R8
    {22136, 104, 28, 2913},  // R9
    {25056, 162, 14, 2269},  // R10
    {27328, 175, 14, 2451},  // R11
    {29784, 182, 14, 2549},  // R12
    {32336, 180, 14, 2521},  // R13
    {34864, 160, 1, 161},  // Y
    {-1, 160, 1, 160},  // the caller's output
};
// Y starts at 34864 and takes 161 floats, up to 35025; the next multiple of 8 is 35032. A ring
// that changes size shifts the offsets after it and this figure, which the next line repeats.
const int32_t kCodecDecoderScratchOffset = 35032;
// 144000 / 4 - 35032 leaves 968 floats. The total is fixed in the header, so a growing ring takes
// its room from here unless that size grows too.
const int32_t kCodecDecoderScratchFloats = int32_t(kCodecDecoderNetStateSize / sizeof(float)) - 35032;

// In bytes, while the ring offsets count floats.
uint32_t codec_decoder_net_state_size() { return kCodecDecoderNetStateSize; }

namespace {

// Table offsets count bytes, so they are added before the cast. Call 1 has its bias at 0 and its
// weights at 384; 320 * 92 * 5 floats later, at 589184, the bias of call 28 begins.
inline const float* weight_at(int32_t off) {
    return reinterpret_cast<const float*>(codec_decoder_weights + off);
}

}  // namespace

// Record creation asks this to choose what to pack; the runner sees the choice only as null or
// non-null entries. In the present table it holds for 28 of the 46 rows: 4 transposed convolutions
// and 24 others.
bool codec_decoder_call_packable(const codec_decoder_call& c) {
    // Every transposed convolution: the first (one input frame) runs all its
    // taps in one pass over the packed rows.
    if (c.op == kOpTconv) return true;
    // kOpConv is left out: the output layer has its own kernels in the runner and reads its
    // weights from the buffer.
    const bool conv = c.op == kOpConvElu || c.op == kOpLinear || c.op == kOpDilElu;
    // The product is the reach into the past in frames. Call 9 has the longest, (5 - 1) * 11 = 44,
    // no row here has fewer than 5 steps and no K exceeds 5, so these limits matter only for new
    // rows.
    return conv && c.steps >= 2 && c.K <= 16 && (c.K - 1) * (c.op == kOpDilElu ? c.SD : 1) < 2048;
}

// Processes one frame and moves the state forward, so frames must come in stream order. The packed
// and skip arrays, if given, need an entry for each of the 46 rows. A non-null packed array leads
// to AVX2 kernels called directly, whatever k holds, so it may be passed only where the CPU has
// them.
void codec_decoder_net_run(const cnn_kernel_set& k, float* out, const float* embedding, float* state,
                           const float* const* packed, const cnn_skip_plan* const* skip) {
    float* const scratch = state + kCodecDecoderScratchOffset;
    auto ring = [&](codec_decoder_ring r) -> float* {
        // The cast lets one lambda serve inputs and outputs alike; no row writes to kDecEmb, and
        // inputs are held as const below.
        if (r == kDecEmb) return const_cast<float*>(embedding);
        if (r == kDecOut) return out;
        // The two rings handled above have offset -1 in the layout, so their tests must come
        // first.
        return state + kCodecDecoderRings[r].offset;
    };
    for (int32_t n = 0; n < kCodecDecoderCalls; ++n) {
        const codec_decoder_call& c = kCodecDecoderCallTable[n];
        float* o = ring(c.out);
        const float* i = ring(c.in);
        // Rows without weights carry -1 and get null here; the output convolution has weights but
        // a null bias.
        const float* w = c.w_off >= 0 ? weight_at(c.w_off) : nullptr;
        const float* b = c.b_off >= 0 ? weight_at(c.b_off) : nullptr;
        // The AVX2 record's one-channel output convolution: eight steps per
        // vector in place of one dot product per step.
        if (packed && c.op == kOpConv && c.Cout == 1) {
            // packed[n] is not consulted, since this row is never packed; the array's presence
            // only marks an AVX2 record. Both kernels read w from the live buffer, so a plan has
            // to match the values now in it.
            if (skip && skip[n]) cnn_conv1d_one_skip_avx2(o, i, w, skip[n], c.T, c.K, c.Cin, c.steps, c.out_off, c.in_off);
            else cnn_conv1d_one_avx2(o, i, w, c.T, c.K, c.Cin, c.steps, c.out_off, c.in_off);
            continue;
        }
        // Transposed rows are taken out ahead of the general convolution, here and again in the
        // pair without a plan: their SD is a stride, and the general branches would accept any row
        // that has packed weights.
        if (packed && packed[n] && skip && skip[n] && c.op == kOpTconv) {
            cnn_tconv_skip_avx2(o, i, packed[n], skip[n], c.T, c.Cin, c.Cout, c.SD, c.K, b, c.steps, c.out_off,
                                c.in_off);
            continue;
        }
        if (packed && packed[n] && skip && skip[n]) {
            // Only dilated rows pass SD on; the others hold 0 there and need 1. The flag before
            // the last argument asks for the ELU, so kOpLinear rows pass false.
            cnn_conv1d_skip_avx2(o, i, packed[n], skip[n], c.T, c.K, c.Cin, 1, c.op == kOpDilElu ? c.SD : 1, c.Cout,
                                 b, c.steps, c.out_off, c.in_off, c.op != kOpLinear, 1.0f);
            continue;
        }
        if (packed && packed[n] && c.op == kOpTconv) {
            cnn_tconv_packed_avx2(o, i, packed[n], c.T, c.Cin, c.Cout, c.SD, c.K, b, c.steps, c.out_off, c.in_off);
            continue;
        }
        if (packed && packed[n]) {
            cnn_conv1d_packed_avx2(o, i, packed[n], c.T, c.K, c.Cin, 1, c.op == kOpDilElu ? c.SD : 1, c.Cout, b,
                                   c.steps, c.out_off, c.in_off, c.op != kOpLinear, 1.0f);
            continue;
        }
        // With packed null, every row arrives here. In an AVX2 record it is left to the rows
        // without packed weights: the plain ELUs, the additions and the closing tanh.
        switch (c.op) {
            case kOpTconv:
                k.tconv_transpose_linear(o, i, w, c.T, c.Cin, c.Cout, c.SD, c.K, b, c.steps, c.out_off, c.in_off);
                break;
            case kOpElu:
                k.elu(o, i, c.T, c.Cin, c.steps, c.out_off, c.in_off, 1.0f);
                break;
            case kOpConvElu:
                // The same scratch block goes to three kinds of convolution, so nothing left in it
                // can be relied on from one row to the next.
                k.conv1d_elu(o, i, w, c.T, c.K, c.Cin, c.Cout, b, c.steps, c.out_off, c.in_off, scratch, 1.0f);
                break;
            case kOpLinear:
                k.conv1d_linear(o, i, w, c.T, c.K, c.Cin, c.Cout, b, c.steps, c.out_off, c.in_off, scratch);
                break;
            case kOpAddElu:
                // The one op whose in2 is resolved; elsewhere that field is just the filler
                // kDecEmb.
                k.add_elu(o, i, ring(c.in2), c.Cin, c.steps, c.L_out, c.L_in, c.L_in2, c.lag, 1.0f);
                break;
            case kOpDilElu:
                k.conv1d_dilated_elu(o, i, w, c.T, c.K, c.Cin, c.SD, c.Cout, b, c.steps, c.out_off, c.in_off,
                                     scratch, 1.0f);
                break;
            case kOpConv:
                k.conv1d(o, i, w, c.T, c.K, c.Cin, c.Cout, c.steps, c.out_off, c.in_off);
                break;
            case kOpTanh:
                // Writes to the caller's buffer, which has room for 160 samples and no counter,
                // unlike Y with its 161 floats.
                k.tanh_vec(o, i, c.T);
                break;
        }
    }
}

// Packed and skip stay null, so all weights come from the live buffer through the kernel set.
void codec_decoder_net_forward(float* out, const float* embedding, float* state) {
    codec_decoder_net_run(cnn_kernels_portable, out, embedding, state);
}

// Takes the same route with the AVX2 set, without packed copies or plans; the record's forward
// calls the runner directly to supply those.
void codec_decoder_net_forward_avx2(float* out, const float* embedding, float* state) {
    codec_decoder_net_run(cnn_kernels_avx2, out, embedding, state);
}
