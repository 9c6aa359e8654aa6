// Bounded random input through decode and repacketize, fixed seeds so CI
// runs the same inputs each time.
#include <gtest/gtest.h>

#include <random>

#include "fuzz/QixAECodecFuzzTarget.h"

namespace {

TEST(CodecFuzzTest, RandomAndMutatedPayloadsNeverOverrun) {
    codec_fuzz::Target target;
    std::mt19937 rng(20261227);
    // Valid-looking starts: each Opus config and code with random bodies,
    // and plain random bytes of every length up to 1500.
    for (int iter = 0; iter < 6000; ++iter) {
        size_t len = 1 + rng() % (iter % 3 == 0 ? 1500 : 64);
        std::vector<uint8_t> buf(len + 1);
        for (auto& b : buf) b = static_cast<uint8_t>(rng());
        if (iter % 2 && len >= 1) buf[1] = static_cast<uint8_t>((iter / 2) % 256);
        ASSERT_TRUE(target.Run(buf.data(), buf.size())) << "iteration " << iter;
    }
}

}  // namespace
