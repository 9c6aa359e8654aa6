// Ring rules and the two kernel sets.
#include <cassert>
#include <cstring>

#include "foundation/CpuFeatures.h"
#include "speechcodec/kernels/cnn_kernels.h"

// Keeps a ring's write counter in the slot just past its L frames of W elements, and picks the
// kernel table to run. A writer calls cnn_ring_write_start once per batch: it returns the first
// frame to fill and stores the advanced counter before any frame is written. A reader gets its
// position from cnn_ring_read_start, which changes nothing.
int32_t cnn_ring_counter(const cnn_ring* ring, int32_t L, int32_t W) {
    int32_t c;
    std::memcpy(&c, ring + static_cast<int64_t>(L) * W, sizeof c);
    return c;
}

void cnn_ring_set_counter(cnn_ring* ring, int32_t L, int32_t W, int32_t c) {
    std::memcpy(ring + static_cast<int64_t>(L) * W, &c, sizeof c);
}

int32_t cnn_ring_write_start(cnn_ring* ring, int32_t L, int32_t W, int32_t steps) {
    assert(L >= 1);
    int32_t start = 0;
    // A batch that fills the ring restarts at frame 0 whatever the old counter. Otherwise L = 10,
    // counter 9 and steps 4 give start 9 and store 13, so the next start is 3; storing from the
    // reduced start keeps the counter below 2 L.
    if (L > steps) {
        const int32_t c = cnn_ring_counter(ring, L, W);
        assert(c >= 0);
        start = c % L;
    }
    cnn_ring_set_counter(ring, L, W, start + steps);
    return start;
}

int32_t cnn_ring_read_start(const cnn_ring* ring, int32_t L, int32_t W, int32_t n) {
    assert(L >= 1 && n <= L);
    const int32_t c = cnn_ring_counter(ring, L, W);
    assert(c >= 0);
    // n <= L keeps the sum non-negative: L = 10, n = 4, counter 13 gives 19 % 10 = 9.
    return (L - n + c) % L;
}

const cnn_kernel_set cnn_kernels_portable = {
    false,
    cnn_elu,
    cnn_add_elu,
    cnn_div_const,
    cnn_tanh_vec,
    cnn_conv1d_linear,
    cnn_conv1d_elu,
    cnn_conv1d,
    cnn_conv1d_strided_elu,
    cnn_conv1d_dilated_elu,
    cnn_gconv1d_elu,
    cnn_dense_nobias,
    cnn_vq_search,
    cnn_vq_nearest,
    cnn_vq_nearest_rows,
    cnn_vq_fetch,
    cnn_vq_accumulate,
    cnn_tconv_transpose_linear,
    cnn_maxpool_f2,
    cnn_maxpool_tf2,
    cnn_pwconv_linear,
    cnn_ring_read,
    cnn_conv2d_flat,
    cnn_tconv3_relu,
    cnn_unet_up_f,
    cnn_unet_up_tf,
    cnn_fconv3_relu,
    cnn_fconv3_tanh,
};

// Filled by position, in the portable table's order. The strided, dilated and grouped entries
// share one signature, so swapping them would still compile.
const cnn_kernel_set cnn_kernels_avx2 = {
    true,
    cnn_elu_avx2,
    cnn_add_elu_avx2,
    cnn_div_const_avx2,
    cnn_tanh_vec_avx2,
    cnn_conv1d_linear_avx2,
    cnn_conv1d_elu_avx2,
    cnn_conv1d_avx2,
    cnn_conv1d_strided_elu_avx2,
    cnn_conv1d_dilated_elu_avx2,
    cnn_gconv1d_elu_avx2,
    cnn_dense_nobias_avx2,
    cnn_vq_search_avx2,
    cnn_vq_nearest_avx2,
    cnn_vq_nearest_rows_avx2,
    cnn_vq_fetch_avx2,
    cnn_vq_accumulate_avx2,
    cnn_tconv_transpose_linear_avx2,
    cnn_maxpool_f2_avx2,
    cnn_maxpool_tf2_avx2,
    cnn_pwconv_linear_avx2,
    cnn_ring_read_avx2,
    cnn_conv2d_flat_avx2,
    cnn_tconv3_relu_avx2,
    cnn_unet_up_f_avx2,
    cnn_unet_up_tf_avx2,
    cnn_fconv3_relu_avx2,
    cnn_fconv3_tanh_avx2,
};

const cnn_kernel_set& cnn_kernels_for(bool want_avx2) {
    // The CPU is queried only when want_avx2 is set; a false answer falls back to the portable
    // table.
    return want_avx2 && QixAeUseAvx2Kernels() ? cnn_kernels_avx2 : cnn_kernels_portable;
}
