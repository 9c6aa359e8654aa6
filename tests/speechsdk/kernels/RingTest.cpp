// The ring rules: write positions, stored counters and read starts.
#include <gtest/gtest.h>

#include "speechsdk/kernels/KernelHarness.h"

namespace {

using kernel_test::Ring;
using kernel_test::RingShape;
using kernel_test::SameBits;

struct RingCase {
    const char* what;
    int32_t L, n, steps, counter;
    int32_t wantWrite;    // first output slot
    int32_t wantCounter;  // stored counter; -1: the slot keeps its bits
    int32_t off, first;   // a reader of the same ring after the write
    int32_t wantRead;
};

// Reader (off, first) = (14, 14): a 3-tap, D = 1 convolution with T = 24
// reading a ring of 10 (back = 10 frames, the whole ring). The dilated row:
// T = 68, K = 3, D = 3, in_off = 20, steps = 40, so first = 62 - 40 = 22 and
// the window of 46 frames ends at the newest slot (80 - 1) mod 48 = 31.
const RingCase kCases[] = {
    {"fresh ring", 10, 3, 8, 0, 0, 8, 14, 14, 8},
    {"second call", 10, 3, 8, 8, 8, 16, 14, 14, 6},
    {"third call: unreduced counter", 10, 3, 8, 16, 6, 14, 14, 14, 4},
    {"fourth call", 10, 3, 8, 14, 4, 12, 14, 14, 2},
    {"counter at L", 10, 3, 8, 10, 0, 8, 14, 14, 8},
    {"counter at L - 1 + steps", 10, 3, 8, 17, 7, 15, 14, 14, 5},
    {"zero-step call stores c mod L", 10, 3, 0, 16, 6, 6, 10, 10, 6},
    {"plain buffer, L = steps", 8, 4, 8, 12345, 0, -1, 0, 0, 0},
    {"plain buffer, L < steps", 4, 2, 8, 77, 0, -1, 0, 4, 0},
    {"read start of a dilated window", 48, 16, 40, 40, 40, 80, 20, 22, 34},
    {"wide frame n = 9", 12, 9, 1, 12, 0, 1, 3, 3, 1},
};

TEST(NnRing, RulesTable) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Ring r(RingShape{c.L, c.n, c.L, 0});
        r.SetCounter(c.counter);
        const float slotBefore = r.CounterSlot();
        EXPECT_EQ(nn_ring_write_pos(r.data(), c.L, c.n, c.steps), c.wantWrite);
        if (c.wantCounter < 0) {
            EXPECT_TRUE(SameBits(r.CounterSlot(), slotBefore));
        } else {
            EXPECT_EQ(r.Counter(), c.wantCounter);
        }
        EXPECT_EQ(nn_ring_read_pos(r.data(), c.L, c.n, c.off, c.first, c.steps), c.wantRead);
        EXPECT_TRUE(r.buf.GuardsIntact());
    }
}

TEST(NnRing, PlainBufferCounterSlotIsNeverTouched) {
    // The slot after a plain buffer keeps whatever is there (here the guard
    // NaN pattern), and a plain reader ignores it.
    Ring r(RingShape{8, 3, 8, 0});
    const float before = r.CounterSlot();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(nn_ring_write_pos(r.data(), 8, 3, 8), 0);
        EXPECT_EQ(nn_ring_read_pos(r.data(), 8, 3, 0, 0, 8), 0);
    }
    EXPECT_TRUE(SameBits(r.CounterSlot(), before));
}

TEST(NnRing, CounterIsTheIntegersOwnBits) {
    Ring r(RingShape{10, 2, 10, 0});
    r.SetCounter(0);
    nn_ring_write_pos(r.data(), 10, 2, 8);
    int32_t bits;
    const float slot = r.CounterSlot();
    std::memcpy(&bits, &slot, sizeof bits);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(nn_ring_counter(r.data(), 10, 2), 8);
}

TEST(NnRing, SuccessiveCallsCycleTheUnreducedCounter) {
    // L = 10, steps = 8: counters 8, 16, 14, 12, 10, 8, 16 and write slots
    // 0, 8, 6, 4, 2, 0, 8.
    Ring r(RingShape{10, 1, 10, 0});
    r.SetCounter(0);
    const int32_t counters[] = {8, 16, 14, 12, 10, 8, 16}, slots[] = {0, 8, 6, 4, 2, 0, 8};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(nn_ring_write_pos(r.data(), 10, 1, 8), slots[i]) << i;
        EXPECT_EQ(r.Counter(), counters[i]) << i;
    }
}

TEST(NnRing, TailMaskRows) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(nn_avx2_tail_mask) % 32, 0u);
    for (int r = 0; r < 8; ++r)
        for (int l = 0; l < 8; ++l) EXPECT_EQ(nn_avx2_tail_mask[r][l], (r == 0 || l < r) ? -1 : 0) << r << "," << l;
}

}  // namespace
