// The bins-in-lanes form's weight block (built once per table at bind).
#include "speechsdk/kernels/nn_lanes.h"

void nn_lanes_pack(float* wb, const float* W, int32_t m, int32_t Cout) {
    for (int32_t o0 = 0; o0 < Cout; o0 += kNnLanesChunk) {
        const int32_t R = Cout - o0 < kNnLanesChunk ? Cout - o0 : kNnLanesChunk;
        float* d = wb + static_cast<int64_t>(o0) * m;
        for (int32_t i = 0; i < m; ++i)
            for (int32_t r = 0; r < R; ++r) d[static_cast<int64_t>(i) * R + r] = W[static_cast<int64_t>(o0 + r) * m + i];
    }
}
