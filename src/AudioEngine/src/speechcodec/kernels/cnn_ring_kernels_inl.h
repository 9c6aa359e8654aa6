// The entry points of every ring kernel, for one form: the including file
// defines CNN_FORM (the arithmetic struct) and CNN_NAME(base) (the exported
// name, `base` or `base##_avx2`) and includes this file once.
#include "speechcodec/kernels/cnn_body_inl.h"

// Binds exported kernel names to shared template bodies, with CNN_FORM supplying the arithmetic.
// The wrappers hold no logic: they forward their arguments and fix the ones that tell variants
// apart, so several 1-D convolutions run through the single cnn_conv_body. The names built by
// CNN_NAME are the ones listed in the kernel tables of cnn_ring.cpp, so a kernel added here needs
// an entry in both tables.
void CNN_NAME(cnn_elu)(float* out, const float* in, int32_t T, int32_t W, int32_t steps, int32_t out_off,
                       int32_t in_off, float alpha) {
    cnn_elu_body<CNN_FORM>(out, in, T, W, steps, out_off, in_off, alpha);
}

// Takes the three ring lengths directly, where the neighbouring kernels take T and offsets.
void CNN_NAME(cnn_add_elu)(float* out, const float* in, const float* in2, int32_t W, int32_t steps, int32_t L_out,
                           int32_t L_in, int32_t L_in2, int32_t lag, float alpha) {
    cnn_add_elu_body<CNN_FORM>(out, in, in2, W, steps, L_out, L_in, L_in2, lag, alpha);
}

void CNN_NAME(cnn_div_const)(float* out, const float* in, int32_t T, int32_t A, int32_t B, int32_t steps,
                             int32_t out_off, int32_t in_off, float divisor) {
    cnn_div_const_body<CNN_FORM>(out, in, T, A, B, steps, out_off, in_off, divisor);
}

// Works on n consecutive floats with no ring position, so it goes straight to the form without a
// body.
void CNN_NAME(cnn_tanh_vec)(float* out, const float* in, int32_t n) { CNN_FORM::tanh(out, in, n); }

void CNN_NAME(cnn_conv1d_linear)(float* out, const float* in, const float* weights, int32_t T, int32_t K,
                                 int32_t Cin, int32_t Cout, const float* bias, int32_t steps, int32_t out_off,
                                 int32_t in_off, float* scratch) {
    // The pair 1, 1 fills the slots that the strided and dilated kernels use for S and D; false
    // turns the ELU off, and 0.0f only fills the alpha slot.
    cnn_conv_body<CNN_FORM>(out, in, weights, T, K, Cin, 1, 1, Cout, bias, steps, out_off, in_off, scratch, false,
                            0.0f);
}

void CNN_NAME(cnn_conv1d_elu)(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                              int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                              float* scratch, float alpha) {
    cnn_conv_body<CNN_FORM>(out, in, weights, T, K, Cin, 1, 1, Cout, bias, steps, out_off, in_off, scratch, true,
                            alpha);
}

void CNN_NAME(cnn_conv1d)(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                          int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off) {
    // With neither bias nor scratch to pass on, this kernel has a body of its own instead of
    // cnn_conv_body.
    cnn_conv_in_place_body<CNN_FORM>(out, in, weights, T, K, Cin, Cout, steps, out_off, in_off);
}

void CNN_NAME(cnn_conv1d_strided_elu)(float* out, const float* in, const float* weights, int32_t T, int32_t K,
                                      int32_t Cin, int32_t S, int32_t Cout, const float* bias, int32_t steps,
                                      int32_t out_off, int32_t in_off, float* scratch, float alpha) {
    // S goes in the seventh argument and the eighth stays 1; the dilated kernel does the reverse.
    // Both are int32_t, so exchanging them compiles and silently changes the geometry.
    cnn_conv_body<CNN_FORM>(out, in, weights, T, K, Cin, S, 1, Cout, bias, steps, out_off, in_off, scratch, true,
                            alpha);
}

void CNN_NAME(cnn_conv1d_dilated_elu)(float* out, const float* in, const float* weights, int32_t T, int32_t K,
                                      int32_t Cin, int32_t D, int32_t Cout, const float* bias, int32_t steps,
                                      int32_t out_off, int32_t in_off, float* scratch, float alpha) {
    cnn_conv_body<CNN_FORM>(out, in, weights, T, K, Cin, 1, D, Cout, bias, steps, out_off, in_off, scratch, true,
                            alpha);
}

void CNN_NAME(cnn_gconv1d_elu)(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                               int32_t G, int32_t Cout, const float* bias, int32_t steps, int32_t out_off,
                               int32_t in_off, float* scratch, float alpha) {
    // In CnnPortable::group_rows output channel o reads input group o / Cog: with Cog = 2, channel
    // 5 reads group 2, which starts at input channel 2 Cg. That function reads bias[o]
    // unconditionally, while block() accepts a null bias.
    cnn_gconv_body<CNN_FORM>(out, in, weights, T, K, Cin, G, Cout, bias, steps, out_off, in_off, scratch, alpha);
}

// The sizes come as Cin, Cout, S, K here, not K first as in the convolutions above. They are all
// int32_t, so a call copied from those would compile with the sizes mixed up.
void CNN_NAME(cnn_tconv_transpose_linear)(float* out, const float* in, const float* weights, int32_t T, int32_t Cin,
                                          int32_t Cout, int32_t S, int32_t K, const float* bias, int32_t steps,
                                          int32_t out_off, int32_t in_off) {
    cnn_tconv_body<CNN_FORM>(out, in, weights, T, Cin, Cout, S, K, bias, steps, out_off, in_off);
}
