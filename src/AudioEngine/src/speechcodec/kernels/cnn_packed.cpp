#include "speechcodec/kernels/cnn_packed.h"

#include <cstdlib>

size_t cnn_packed_floats(int32_t Cout, int32_t n) {
    if (Cout < 1 || n < 1) return 0;
    return static_cast<size_t>((Cout + 7) / 8) * 8u * static_cast<size_t>(n);
}

void cnn_pack_weights(float* packed, const float* weights, int32_t Cout, int32_t n) {
    const int32_t blocks = (Cout + 7) / 8;
    for (int32_t b = 0; b < blocks; ++b)
        for (int32_t m = 0; m < n; ++m)
            for (int32_t l = 0; l < 8; ++l) {
                const int32_t o = 8 * b + l;
                packed[(static_cast<size_t>(b) * n + m) * 8 + l] =
                    o < Cout ? weights[static_cast<size_t>(o) * n + m] : 0.0f;
            }
}

float* cnn_pack_calls(const cnn_pack_call* calls, int32_t count, const float** at) {
    size_t total = 0;
    for (int32_t i = 0; i < count; ++i)
        if (calls[i].weights) total += cnn_packed_floats(calls[i].Cout, calls[i].n);
    float* store = static_cast<float*>(std::malloc(sizeof(float) * (total > 0 ? total : 1)));
    if (!store) return nullptr;
    size_t used = 0;
    for (int32_t i = 0; i < count; ++i) {
        at[i] = nullptr;
        if (!calls[i].weights) continue;
        cnn_pack_weights(store + used, calls[i].weights, calls[i].Cout, calls[i].n);
        at[i] = store + used;
        used += cnn_packed_floats(calls[i].Cout, calls[i].n);
    }
    return store;
}
