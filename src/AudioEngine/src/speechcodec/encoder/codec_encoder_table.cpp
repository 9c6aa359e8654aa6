/*
 * Lays out the encoder's ring memory and lists its network calls as constant data, worked out by
 * the compiler. Frame counts and widths give each state ring a size, and the sizes add up to
 * offsets in the network state, with the scratch right after the last ring. The call rows name
 * their rings by enum value and repeat the ring lengths, so a changed shape must be carried into
 * the calls that read or write that ring.
 */
#include "speechcodec/encoder/codec_encoder.h"

namespace {
// Adding 7 and clearing the low three bits gives 2017 -> 2024 and leaves multiples of 8 alone, so
// ring offsets stay multiples of 8 floats.
constexpr uint32_t Round8(uint32_t n) { return (n + 7u) & ~7u; }
// L = 0 marks a work ring, reused at several widths. Its largest uses are 160·12 and 80·24, both
// 1920 floats; one more, rounded up, makes 1928.
constexpr uint32_t Size(int32_t L, int32_t W) { return L ? Round8(static_cast<uint32_t>(L * W + 1)) : 1928u; }
// Frames and width of the state's rings, in order (work rings: 0 × 0).
constexpr int32_t kShape[ENC_RING_COUNT][2] = {
    {kCodecEncoderInputRing, 1}, {1, kCodecEmbedding}, {168, 12}, {0, 0}, {0, 0}, {208, 12}, {216, 12}, {162, 12},
    {88, 24}, {125, 24}, {135, 24}, {84, 24}, {26, 48}, {63, 48}, {75, 48}, {24, 48}, {13, 96}, {7, 96},
    {63, 96}, {7, 96}, {125, 96}, {7, 96}, {10, 96},
};
// Each state ring directly after the one before; the record's two rings are
// not in the state.
constexpr uint32_t At(int r) { return r <= ENC_A0 ? 0u : At(r - 1) + Size(kShape[r - 1][0], kShape[r - 1][1]); }
}  // namespace

// The record's own rings get offset 0 and size 0; A0 also has offset 0, but as a real place in the
// state.
#define RING(id, name) {name, kShape[id][0], kShape[id][1], At(id), id < ENC_A0 ? 0u : Size(kShape[id][0], kShape[id][1])}
// Rows must keep the enum's order, since a ring's enum value is its index here. The header's
// extern declaration gives this constexpr table external linkage.
constexpr codec_encoder_ring_entry codec_encoder_rings[ENC_RING_COUNT] = {
    RING(ENC_IN, "input"), RING(ENC_EMB, "embedding"), RING(ENC_A0, "A0"), RING(ENC_T1, "T1"),
    RING(ENC_T2, "T2"), RING(ENC_R1, "R1"), RING(ENC_R2, "R2"), RING(ENC_R3, "R3"),
    RING(ENC_S1, "S1"), RING(ENC_R4, "R4"), RING(ENC_R5, "R5"), RING(ENC_R6, "R6"),
    RING(ENC_S2, "S2"), RING(ENC_R7, "R7"), RING(ENC_R8, "R8"), RING(ENC_R9, "R9"),
    RING(ENC_S3, "S3"), RING(ENC_C1, "C1"), RING(ENC_R10, "R10"), RING(ENC_C2, "C2"),
    RING(ENC_R11, "R11"), RING(ENC_C3, "C3"), RING(ENC_R12, "R12"),
};
#undef RING
// R12 starts at 53752 and takes 968 floats, ending at 54720 = 56648 - 1928. Only the end is
// checked, so size changes that cancel out still pass.
static_assert(codec_encoder_rings[ENC_R12].at + codec_encoder_rings[ENC_R12].floats == kCodecEncoderScratchAt,
              "rings, then the 1928-float scratch, fill the network state");

// In convolution rows T is a virtual length that shrinks from call to call: 7570 - 6 = 7564, then
// 7558, down to 1 at the embedding. The offsets turn it into ring lengths: for the first row, 7570
// - 7404 = 166 in and 7564 - 7396 = 168 out.
#define CE ENC_CONV_ELU
#define CL ENC_CONV_LINEAR
// Adds have no T, so their ring lengths come from the L columns. In each add row lag is L_in2 -
// steps, as in 208 - 160 = 48 for R2.
#define AE ENC_ADD_ELU
#define DE ENC_DILATED_ELU
// Here SD is the stride: S1 has (7462 - 3 - 1) / 2 + 1 - 3642 = 88 frames.
#define SE ENC_STRIDED_ELU
// Fills in2 where a call has no second input. It is one past the last ring, so it must not index
// the ring table.
#define X ENC_RING_COUNT
// kind, out, in, in2, T, K, Cin, Cout, SD, steps, out_off, in_off, L_out, L_in, L_in2, lag, weights, bias
constexpr codec_encoder_call codec_encoder_calls[kCodecEncoderCalls] = {
    {CE, ENC_A0, ENC_IN, X, 7570, 7, 1, 12, 1, 160, 7396, 7404, 168, 166, 0, 0, 2929728, 2929664},
    {CE, ENC_T1, ENC_A0, X, 7564, 7, 12, 12, 1, 160, 7398, 7396, 160, 168, 0, 0, 2930144, 2930080},
    {CL, ENC_T2, ENC_T1, X, 7558, 1, 12, 12, 1, 160, 7398, 7398, 160, 160, 0, 0, 2934240, 2934176},
    {AE, ENC_R1, ENC_T2, ENC_A0, 0, 0, 12, 12, 0, 160, 0, 0, 208, 160, 168, 8, 0, 0},
    {DE, ENC_T1, ENC_R1, X, 7558, 7, 12, 12, 7, 160, 7356, 7350, 160, 208, 0, 0, 2934880, 2934816},
    {CL, ENC_T2, ENC_T1, X, 7516, 1, 12, 12, 1, 160, 7356, 7356, 160, 160, 0, 0, 2938976, 2938912},
    {AE, ENC_R2, ENC_T2, ENC_R1, 0, 0, 12, 12, 0, 160, 0, 0, 216, 160, 208, 48, 0, 0},
    {DE, ENC_T1, ENC_R2, X, 7516, 7, 12, 12, 9, 160, 7302, 7300, 160, 216, 0, 0, 2939616, 2939552},
    {CL, ENC_T2, ENC_T1, X, 7462, 1, 12, 12, 1, 160, 7302, 7302, 160, 160, 0, 0, 2943712, 2943648},
    {AE, ENC_R3, ENC_T2, ENC_R2, 0, 0, 12, 12, 0, 160, 0, 0, 162, 160, 216, 56, 0, 0},
    {SE, ENC_S1, ENC_R3, X, 7462, 4, 12, 24, 2, 80, 3642, 7300, 88, 162, 0, 0, 2944384, 2944288},
    {CE, ENC_T1, ENC_S1, X, 3730, 7, 24, 24, 1, 80, 3644, 3642, 80, 88, 0, 0, 2949088, 2948992},
    {CL, ENC_T2, ENC_T1, X, 3724, 1, 24, 24, 1, 80, 3644, 3644, 80, 80, 0, 0, 2965312, 2965216},
    {AE, ENC_R4, ENC_T2, ENC_S1, 0, 0, 24, 24, 0, 80, 0, 0, 125, 80, 88, 8, 0, 0},
    {DE, ENC_T1, ENC_R4, X, 3724, 7, 24, 24, 7, 80, 3602, 3599, 80, 125, 0, 0, 2967712, 2967616},
    {CL, ENC_T2, ENC_T1, X, 3682, 1, 24, 24, 1, 80, 3602, 3602, 80, 80, 0, 0, 2983936, 2983840},
    {AE, ENC_R5, ENC_T2, ENC_R4, 0, 0, 24, 24, 0, 80, 0, 0, 135, 80, 125, 45, 0, 0},
    {DE, ENC_T1, ENC_R5, X, 3682, 7, 24, 24, 9, 80, 3548, 3547, 80, 135, 0, 0, 2986336, 2986240},
    {CL, ENC_T2, ENC_T1, X, 3628, 1, 24, 24, 1, 80, 3548, 3548, 80, 80, 0, 0, 3002560, 3002464},
    {AE, ENC_R6, ENC_T2, ENC_R5, 0, 0, 24, 24, 0, 80, 0, 0, 84, 80, 135, 55, 0, 0},
    {SE, ENC_S2, ENC_R6, X, 3628, 8, 24, 48, 4, 20, 880, 3544, 26, 84, 0, 0, 3005056, 3004864},
    {CE, ENC_T1, ENC_S2, X, 906, 7, 48, 48, 1, 20, 880, 880, 20, 26, 0, 0, 192, 0},
    {CL, ENC_T2, ENC_T1, X, 900, 1, 48, 48, 1, 20, 880, 880, 20, 20, 0, 0, 64896, 64704},
    {AE, ENC_R7, ENC_T2, ENC_S2, 0, 0, 48, 48, 0, 20, 0, 0, 63, 20, 26, 6, 0, 0},
    {DE, ENC_T1, ENC_R7, X, 900, 7, 48, 48, 7, 20, 838, 837, 20, 63, 0, 0, 74304, 74112},
    {CL, ENC_T2, ENC_T1, X, 858, 1, 48, 48, 1, 20, 838, 838, 20, 20, 0, 0, 139008, 138816},
    {AE, ENC_R8, ENC_T2, ENC_R7, 0, 0, 48, 48, 0, 20, 0, 0, 75, 20, 63, 43, 0, 0},
    {DE, ENC_T1, ENC_R8, X, 858, 7, 48, 48, 9, 20, 784, 783, 20, 75, 0, 0, 148416, 148224},
    {CL, ENC_T2, ENC_T1, X, 804, 1, 48, 48, 1, 20, 784, 784, 20, 20, 0, 0, 213120, 212928},
    {AE, ENC_R9, ENC_T2, ENC_R8, 0, 0, 48, 48, 0, 20, 0, 0, 24, 20, 75, 55, 0, 0},
    {SE, ENC_S3, ENC_R9, X, 804, 8, 48, 96, 4, 5, 187, 780, 13, 24, 0, 0, 222720, 222336},
    {CE, ENC_C1, ENC_S3, X, 200, 9, 96, 96, 1, 5, 185, 187, 7, 13, 0, 0, 370560, 370176},
    {CL, ENC_T1, ENC_C1, X, 192, 3, 96, 96, 1, 5, 185, 185, 5, 7, 0, 0, 702720, 702336},
    {AE, ENC_R10, ENC_T1, ENC_S3, 0, 0, 96, 96, 0, 5, 0, 0, 63, 5, 13, 8, 0, 0},
    {DE, ENC_C2, ENC_R10, X, 190, 9, 96, 96, 7, 5, 127, 127, 7, 63, 0, 0, 813696, 813312},
    {CL, ENC_T2, ENC_C2, X, 134, 3, 96, 96, 1, 5, 127, 127, 5, 7, 0, 0, 1145856, 1145472},
    {AE, ENC_R11, ENC_T2, ENC_R10, 0, 0, 96, 96, 0, 5, 0, 0, 125, 5, 63, 58, 0, 0},
    {DE, ENC_C3, ENC_R11, X, 132, 9, 96, 96, 15, 5, 5, 7, 7, 125, 0, 0, 1256832, 1256448},
    {CL, ENC_T1, ENC_C3, X, 12, 3, 96, 96, 1, 5, 5, 5, 5, 7, 0, 0, 1588992, 1588608},
    {AE, ENC_R12, ENC_T1, ENC_R11, 0, 0, 96, 96, 0, 5, 0, 0, 10, 5, 125, 120, 0, 0},
    {SE, ENC_EMB, ENC_R12, X, 10, 10, 96, 320, 5, 1, 0, 0, 1, 10, 0, 0, 1700864, 1699584},
};
#undef CE
#undef CL
#undef AE
#undef DE
#undef SE
#undef X
