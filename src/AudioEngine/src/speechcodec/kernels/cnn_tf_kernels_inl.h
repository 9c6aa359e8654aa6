// The entry points of the pre-denoiser's kernels for one form: the including
// file defines CNN_TF_FORM (the arithmetic struct) and CNN_NAME(base) and
// includes this file once.
#include "speechcodec/kernels/cnn_tf_body_inl.h"

// Shares its whole signature and tf_maxpool_body with cnn_maxpool_tf2; only the closing false
// tells them apart. T to extra are all int32_t, so a swapped pair would compile without a word.
void CNN_NAME(cnn_maxpool_f2)(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                              int32_t out_off, int32_t in_off, int32_t full, int32_t extra) {
    tf_maxpool_body<CNN_TF_FORM>(out, in, T, F, C, steps, out_off, in_off, full, extra, false);
}

// The true here is the sole difference from cnn_maxpool_f2, so a change to the shared body reaches
// both poolings.
void CNN_NAME(cnn_maxpool_tf2)(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                               int32_t out_off, int32_t in_off, int32_t full, int32_t extra) {
    tf_maxpool_body<CNN_TF_FORM>(out, in, T, F, C, steps, out_off, in_off, full, extra, true);
}

// Takes no extra argument, unlike the pooling and fconv3 entries, so its list ends at full.
void CNN_NAME(cnn_pwconv_linear)(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                                 int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                                 int32_t full) {
    tf_pwconv_body<CNN_TF_FORM>(out, in, w, T, F, Cin, Cout, bias, steps, out_off, in_off, full);
}

// The unnamed sixth parameter is accepted and dropped; callers must still pass it so that steps
// lands in seventh place. The body takes no CNN_TF_FORM, so the arithmetic struct plays no part in
// this read.
void CNN_NAME(cnn_ring_read)(float* out, const float* in, int32_t L, int32_t F, int32_t C, int32_t, int32_t steps) {
    tf_ring_read_body(out, in, L, F, C, steps);
}

// Has neither bias nor steps and offsets: the body gets just the three pointers and the five
// sizes.
void CNN_NAME(cnn_conv2d_flat)(float* out, const float* in, const float* w, int32_t H, int32_t Wd, int32_t N,
                               int32_t KH, int32_t KW) {
    tf_conv2d_body<CNN_TF_FORM>(out, in, w, H, Wd, N, KH, KW);
}

// One in_off serves both inputs: it is passed twice, first in the skip place and then in the
// coarse place of tf_unet_body. The unnamed parameters after steps and after in_off are ignored.
void CNN_NAME(cnn_unet_up_f)(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1,
                             int32_t C2, int32_t steps, int32_t, int32_t out_off, int32_t in_off, int32_t,
                             const float* W1, const float* W2, const float* bias, int32_t D, int32_t Cout,
                             float* scratch) {
    tf_unet_body<CNN_TF_FORM>(out, skip, coarse, T, F, C1, C2, steps, out_off, in_off, in_off, W1, W2, bias, D, Cout,
                              scratch, false);
}

// Here skip and coarse carry their own offsets, so the list is one int32_t longer than that of
// cnn_unet_up_f and the two can't share a function pointer type. The closing true selects the
// other variant of the body.
void CNN_NAME(cnn_unet_up_tf)(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1,
                              int32_t C2, int32_t steps, int32_t, int32_t out_off, int32_t in_off_skip,
                              int32_t in_off_coarse, int32_t, const float* W1, const float* W2, const float* bias,
                              int32_t D, int32_t Cout, float* scratch) {
    tf_unet_body<CNN_TF_FORM>(out, skip, coarse, T, F, C1, C2, steps, out_off, in_off_skip, in_off_coarse, W1, W2,
                              bias, D, Cout, scratch, true);
}

// Runs its own body, tf_fconv_relu_body, rather than the tf_fconv_body behind the next two
// entries; a change to one body doesn't reach the other.
void CNN_NAME(cnn_fconv3_relu)(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                               int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                               int32_t full, int32_t extra) {
    tf_fconv_relu_body<CNN_TF_FORM>(out, in, w, T, F, Cin, Cout, bias, steps, out_off, in_off, full, extra);
}

// Same signature as cnn_fconv3_relu, but goes through tf_fconv_body, whose second template
// argument is false here and true for tanh.
void CNN_NAME(cnn_fconv3_relu_general)(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                                       int32_t Cout, const float* bias, int32_t steps, int32_t out_off,
                                       int32_t in_off, int32_t full, int32_t extra) {
    tf_fconv_body<CNN_TF_FORM, false>(out, in, w, T, F, Cin, Cout, bias, steps, out_off, in_off, full, extra);
}

// Since the flag is a template argument, the choice between this and the general relu is made when
// compiled, not per call.
void CNN_NAME(cnn_fconv3_tanh)(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                               int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                               int32_t full, int32_t extra) {
    tf_fconv_body<CNN_TF_FORM, true>(out, in, w, T, F, Cin, Cout, bias, steps, out_off, in_off, full, extra);
}
