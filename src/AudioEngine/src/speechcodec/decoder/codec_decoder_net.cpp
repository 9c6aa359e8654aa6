// The decoder network: the call table, the state layout and one runner
// that both forms share (each form only picks its kernel set).
#include "speechcodec/decoder/codec_decoder.h"

#include "speechcodec/modelfile/codec_weights.h"

// Call 8 reads its residual input 10 frames back, not its newest frames:
// the trained network was built that way and is kept.
const codec_decoder_call kCodecDecoderCallTable[kCodecDecoderCalls] = {
    {kOpTconv, kDecEmb, kDecEmb, kDecA, 17, 5, 320, 92, 5, 5, 80, 16, 0, 0, 0, 0, 384, 0},  // 1
    {kOpElu, kDecA, kDecEmb, kDecR1, 85, 0, 92, 0, 0, 5, 78, 80, 0, 0, 0, 0, -1, -1},  // 2
    {kOpConvElu, kDecR1, kDecEmb, kDecA, 85, 3, 92, 92, 0, 5, 78, 78, 0, 0, 0, 0, 629440, 629056},  // 3
    {kOpLinear, kDecA, kDecEmb, kDecB, 83, 1, 92, 92, 0, 5, 78, 78, 0, 0, 0, 0, 731392, 731008},  // 4
    {kOpAddElu, kDecB, kDecR1, kDecR2, 0, 0, 92, 0, 0, 5, 0, 0, 25, 5, 7, 2, -1, -1},  // 5
    {kOpDilElu, kDecR2, kDecEmb, kDecA, 83, 5, 92, 92, 5, 5, 58, 58, 0, 0, 0, 0, 765632, 765248},  // 6
    {kOpLinear, kDecA, kDecEmb, kDecB, 63, 1, 92, 92, 0, 5, 58, 58, 0, 0, 0, 0, 935296, 934912},  // 7
    {kOpAddElu, kDecB, kDecR2, kDecR3, 0, 0, 92, 0, 0, 5, 0, 0, 49, 5, 25, 10, -1, -1},  // 8
    {kOpDilElu, kDecR3, kDecEmb, kDecA, 63, 5, 92, 92, 11, 5, 14, 14, 0, 0, 0, 0, 969536, 969152},  // 9
    {kOpLinear, kDecA, kDecEmb, kDecB, 19, 1, 92, 92, 0, 5, 14, 14, 0, 0, 0, 0, 1139200, 1138816},  // 10
    {kOpAddElu, kDecB, kDecR3, kDecA, 0, 0, 92, 0, 0, 5, 0, 0, 5, 5, 49, 44, -1, -1},  // 11
    {kOpTconv, kDecA, kDecEmb, kDecB, 19, 4, 92, 56, 4, 20, 56, 14, 0, 0, 0, 0, 1173280, 1173056},  // 12
    {kOpElu, kDecB, kDecEmb, kDecR4, 76, 0, 56, 0, 0, 20, 54, 56, 0, 0, 0, 0, -1, -1},  // 13
    {kOpConvElu, kDecR4, kDecEmb, kDecA, 76, 3, 56, 56, 0, 20, 54, 54, 0, 0, 0, 0, 1255936, 1255712},  // 14
    {kOpLinear, kDecA, kDecEmb, kDecB, 74, 1, 56, 56, 0, 20, 54, 54, 0, 0, 0, 0, 1293792, 1293568},  // 15
    {kOpAddElu, kDecB, kDecR4, kDecR5, 0, 0, 56, 0, 0, 20, 0, 0, 30, 20, 22, 2, -1, -1},  // 16
    {kOpDilElu, kDecR5, kDecEmb, kDecA, 74, 3, 56, 56, 5, 20, 44, 44, 0, 0, 0, 0, 1306560, 1306336},  // 17
    {kOpLinear, kDecA, kDecEmb, kDecB, 64, 1, 56, 56, 0, 20, 44, 44, 0, 0, 0, 0, 1344416, 1344192},  // 18
    {kOpAddElu, kDecB, kDecR5, kDecR6, 0, 0, 56, 0, 0, 20, 0, 0, 42, 20, 30, 10, -1, -1},  // 19
    {kOpDilElu, kDecR6, kDecEmb, kDecA, 64, 3, 56, 56, 11, 20, 22, 22, 0, 0, 0, 0, 1357184, 1356960},  // 20
    {kOpLinear, kDecA, kDecEmb, kDecB, 42, 1, 56, 56, 0, 20, 22, 22, 0, 0, 0, 0, 1395040, 1394816},  // 21
    {kOpAddElu, kDecB, kDecR6, kDecA, 0, 0, 56, 0, 0, 20, 0, 0, 20, 20, 42, 22, -1, -1},  // 22
    {kOpTconv, kDecA, kDecEmb, kDecB, 42, 4, 56, 28, 4, 80, 88, 22, 0, 0, 0, 0, 1407712, 1407584},  // 23
    {kOpElu, kDecB, kDecEmb, kDecR7, 168, 0, 28, 0, 0, 80, 84, 88, 0, 0, 0, 0, -1, -1},  // 24
    {kOpConvElu, kDecR7, kDecEmb, kDecA, 168, 3, 28, 28, 0, 80, 86, 84, 0, 0, 0, 0, 1432928, 1432800},  // 25
    {kOpLinear, kDecA, kDecEmb, kDecB, 166, 1, 28, 28, 0, 80, 86, 86, 0, 0, 0, 0, 1442464, 1442336},  // 26
    {kOpAddElu, kDecB, kDecR7, kDecR8, 0, 0, 28, 0, 0, 80, 0, 0, 90, 80, 84, 4, -1, -1},  // 27
    {kOpDilElu, kDecR8, kDecEmb, kDecA, 166, 3, 28, 28, 5, 80, 76, 76, 0, 0, 0, 0, 589312, 589184},  // 28
    {kOpLinear, kDecA, kDecEmb, kDecB, 156, 1, 28, 28, 0, 80, 76, 76, 0, 0, 0, 0, 598848, 598720},  // 29
    {kOpAddElu, kDecB, kDecR8, kDecR9, 0, 0, 28, 0, 0, 80, 0, 0, 104, 80, 90, 10, -1, -1},  // 30
    {kOpDilElu, kDecR9, kDecEmb, kDecA, 156, 3, 28, 28, 11, 80, 54, 52, 0, 0, 0, 0, 602112, 601984},  // 31
    {kOpLinear, kDecA, kDecEmb, kDecB, 134, 1, 28, 28, 0, 80, 54, 54, 0, 0, 0, 0, 611648, 611520},  // 32
    {kOpAddElu, kDecB, kDecR9, kDecA, 0, 0, 28, 0, 0, 80, 0, 0, 80, 80, 104, 24, -1, -1},  // 33
    {kOpTconv, kDecA, kDecEmb, kDecB, 134, 2, 28, 14, 2, 160, 108, 54, 0, 0, 0, 0, 614848, 614784},  // 34
    {kOpElu, kDecB, kDecEmb, kDecR10, 268, 0, 14, 0, 0, 160, 106, 108, 0, 0, 0, 0, -1, -1},  // 35
    {kOpConvElu, kDecR10, kDecEmb, kDecA, 268, 3, 14, 14, 0, 160, 106, 106, 0, 0, 0, 0, 618048, 617984},  // 36
    {kOpLinear, kDecA, kDecEmb, kDecB, 266, 1, 14, 14, 0, 160, 106, 106, 0, 0, 0, 0, 620480, 620416},  // 37
    {kOpAddElu, kDecB, kDecR10, kDecR11, 0, 0, 14, 0, 0, 160, 0, 0, 175, 160, 162, 2, -1, -1},  // 38
    {kOpDilElu, kDecR11, kDecEmb, kDecA, 266, 3, 14, 14, 5, 160, 96, 91, 0, 0, 0, 0, 621344, 621280},  // 39
    {kOpLinear, kDecA, kDecEmb, kDecB, 256, 1, 14, 14, 0, 160, 96, 96, 0, 0, 0, 0, 623776, 623712},  // 40
    {kOpAddElu, kDecB, kDecR11, kDecR12, 0, 0, 14, 0, 0, 160, 0, 0, 182, 160, 175, 15, -1, -1},  // 41
    {kOpDilElu, kDecR12, kDecEmb, kDecA, 256, 3, 14, 14, 11, 160, 74, 74, 0, 0, 0, 0, 624640, 624576},  // 42
    {kOpLinear, kDecA, kDecEmb, kDecB, 234, 1, 14, 14, 0, 160, 74, 74, 0, 0, 0, 0, 627072, 627008},  // 43
    {kOpAddElu, kDecB, kDecR12, kDecR13, 0, 0, 14, 0, 0, 160, 0, 0, 180, 160, 182, 22, -1, -1},  // 44
    {kOpConv, kDecR13, kDecEmb, kDecY, 234, 21, 14, 1, 0, 160, 54, 54, 0, 0, 0, 0, 627872, -1},  // 45
    {kOpTanh, kDecY, kDecEmb, kDecOut, 160, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1},  // 46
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
const int32_t kCodecDecoderScratchOffset = 35032;
const int32_t kCodecDecoderScratchFloats = int32_t(kCodecDecoderNetStateSize / sizeof(float)) - 35032;

uint32_t codec_decoder_net_state_size() { return kCodecDecoderNetStateSize; }

namespace {

inline const float* weight_at(int32_t off) {
    return reinterpret_cast<const float*>(codec_decoder_weights + off);
}

}  // namespace

void codec_decoder_net_run(const cnn_kernel_set& k, float* out, const float* embedding, float* state) {
    float* const scratch = state + kCodecDecoderScratchOffset;
    auto ring = [&](codec_decoder_ring r) -> float* {
        if (r == kDecEmb) return const_cast<float*>(embedding);
        if (r == kDecOut) return out;
        return state + kCodecDecoderRings[r].offset;
    };
    for (const codec_decoder_call& c : kCodecDecoderCallTable) {
        float* o = ring(c.out);
        const float* i = ring(c.in);
        const float* w = c.w_off >= 0 ? weight_at(c.w_off) : nullptr;
        const float* b = c.b_off >= 0 ? weight_at(c.b_off) : nullptr;
        switch (c.op) {
            case kOpTconv:
                k.tconv_transpose_linear(o, i, w, c.T, c.Cin, c.Cout, c.SD, c.K, b, c.steps, c.out_off, c.in_off);
                break;
            case kOpElu:
                k.elu(o, i, c.T, c.Cin, c.steps, c.out_off, c.in_off, 1.0f);
                break;
            case kOpConvElu:
                k.conv1d_elu(o, i, w, c.T, c.K, c.Cin, c.Cout, b, c.steps, c.out_off, c.in_off, scratch, 1.0f);
                break;
            case kOpLinear:
                k.conv1d_linear(o, i, w, c.T, c.K, c.Cin, c.Cout, b, c.steps, c.out_off, c.in_off, scratch);
                break;
            case kOpAddElu:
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
                k.tanh_vec(o, i, c.T);
                break;
        }
    }
}

void codec_decoder_net_forward(float* out, const float* embedding, float* state) {
    codec_decoder_net_run(cnn_kernels_portable, out, embedding, state);
}

void codec_decoder_net_forward_avx2(float* out, const float* embedding, float* state) {
    codec_decoder_net_run(cnn_kernels_avx2, out, embedding, state);
}
