// AVX2 form of the shared output tail.
#include <immintrin.h>

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/models/frame/nn_net.h"

void nn_tail_copy_last_avx2(float* out, float* state, const nn_net& net, const int32_t* region_offsets) {
    nn_copy(out, state + region_offsets[net.layers[net.layer_count - 1].out], nn_last_output_floats(net));
}
