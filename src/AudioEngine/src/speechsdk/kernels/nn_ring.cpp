#include <cassert>
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"

alignas(32) const int32_t nn_avx2_tail_mask[8][8] = {
    {-1, -1, -1, -1, -1, -1, -1, -1}, {-1, 0, 0, 0, 0, 0, 0, 0},   {-1, -1, 0, 0, 0, 0, 0, 0},
    {-1, -1, -1, 0, 0, 0, 0, 0},      {-1, -1, -1, -1, 0, 0, 0, 0}, {-1, -1, -1, -1, -1, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, 0, 0},   {-1, -1, -1, -1, -1, -1, -1, 0},
};

int32_t nn_ring_counter(const nn_ring* ring, int32_t L, int32_t n) {
    int32_t c;
    std::memcpy(&c, ring + static_cast<int64_t>(L) * n, sizeof c);
    return c;
}

void nn_ring_set_counter(nn_ring* ring, int32_t L, int32_t n, int32_t c) {
    std::memcpy(ring + static_cast<int64_t>(L) * n, &c, sizeof c);
}

int32_t nn_ring_write_pos(nn_ring* ring, int32_t L, int32_t n, int32_t steps) {
    if (L <= steps) return 0;
    const int32_t c = nn_ring_counter(ring, L, n);
    assert(c >= 0);  // writers keep it in steps .. L - 1 + steps
    const int32_t p = c % L;
    nn_ring_set_counter(ring, L, n, p + steps);
    return p;
}

int32_t nn_ring_read_pos(const nn_ring* ring, int32_t L, int32_t n, int32_t off, int32_t first, int32_t steps) {
    if (L <= steps) return 0;
    const int32_t p = (nn_ring_counter(ring, L, n) - off + first) % L;
    assert(p >= 0);
    return p;
}

int32_t nn_ring_rewrite_pos(nn_ring* ring, int32_t L, int32_t n, int32_t steps) {
    if (L <= steps) return 0;
    const int32_t p = (L - steps + nn_ring_counter(ring, L, n)) % L;
    assert(p >= 0);
    nn_ring_set_counter(ring, L, n, p + steps);
    return p;
}
