// AVX2 form of the shared output tail.
#include <immintrin.h>

#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/models/frame/nn_net.h"

void nn_tail_copy_last_avx2(float* out, float* state, const nn_net& net, const int32_t* region_offsets) {
    const int16_t last = net.layers[net.layer_count - 1].out;
    const nn_region& r = net.regions[last];
    nn_copy(out, state + region_offsets[last], r.frames * r.frame_floats);
}
