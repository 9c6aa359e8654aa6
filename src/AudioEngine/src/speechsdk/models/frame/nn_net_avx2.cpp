// AVX2 form of the shared output tail.
#include <immintrin.h>

#include "speechsdk/models/frame/nn_net.h"

void nn_tail_copy_last_avx2(float* out, float* state, const nn_net& net, const int32_t* region_offsets) {
    const int16_t last = net.layers[net.layer_count - 1].out;
    const nn_region& r = net.regions[last];
    const float* src = state + region_offsets[last];
    const int32_t n = r.frames * r.frame_floats;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_loadu_ps(src + i));
    for (; i < n; ++i) out[i] = src[i];
}
