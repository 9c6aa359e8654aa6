#include "codecchannel/SendStageSamples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using ulmarin::send_stage::ExactSquareSums;

// The encoding pass's measurement as a float chain in sample order: one sum
// per sub-block and one over the whole frame (tail included).
struct FloatSums {
    std::vector<float> sub;
    float total = 0.0f;
};
FloatSums SerialFloatSums(const std::vector<int16_t>& s, uint32_t subSamples, int subBlocks) {
    FloatSums r;
    size_t i = 0;
    for (int b = 0; b < subBlocks; ++b) {
        float sum = 0.0f;
        for (uint32_t j = 0; j < subSamples; ++j, ++i) {
            const float q = static_cast<float>(s[i]) * static_cast<float>(s[i]);
            sum += q;
            r.total += q;
        }
        r.sub.push_back(sum);
    }
    for (; i < s.size(); ++i) r.total += static_cast<float>(s[i]) * static_cast<float>(s[i]);
    return r;
}

uint32_t Bits(float v) {
    uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::vector<int16_t> Noise(size_t n, int amplitude, uint32_t seed) {
    std::vector<int16_t> s(n);
    uint32_t x = seed;
    for (int16_t& v : s) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int>((x >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude);
    }
    return s;
}

// Whenever the integer sums are given they are the float chain's sums bit for
// bit; they are refused exactly from a frame total of 2^24 on, where the float
// chain starts to round (the moderate frames show it does).
TEST(SendStageSamples, ExactSquareSumsMatchTheSerialFloatSumsOrStepAside) {
    std::vector<int16_t> edge(960, 0);  // total 2^24 - 1: 4095^2 + 84^2 + 11^2 + 3^2 + 2^2
    edge[3] = 4095;
    edge[200] = -84;
    edge[481] = 11;
    edge[700] = -3;
    edge[959] = 2;
    std::vector<int16_t> over = edge;  // total 2^24
    over[3] = 0;
    over[200] = over[481] = over[700] = over[959] = 0;
    over[600] = -4096;
    struct Case {
        const char* name;
        std::vector<int16_t> pcm;
        uint32_t subSamples;
        int subBlocks;
        bool exact;
    };
    const Case cases[] = {
        {"silence", std::vector<int16_t>(960, 0), 480, 2, true},
        {"quiet mono", Noise(960, 120, 1), 480, 2, true},
        {"quiet stereo", Noise(1920, 80, 2), 960, 2, true},
        {"quiet with a tail", Noise(1000, 110, 3), 480, 2, true},
        {"quiet, all tail", Noise(333, 200, 4), 0, 0, true},
        {"quiet 60 ms", Noise(2880, 70, 5), 480, 6, true},
        {"quiet 44.1 kHz, odd sub-blocks and tail", Noise(919, 90, 9), 441, 2, true},
        {"just below 2^24", edge, 480, 2, true},
        {"at 2^24", over, 480, 2, false},
        {"moderate", Noise(960, 250, 6), 480, 2, false},
        {"moderate with a tail", Noise(1001, 240, 7), 480, 2, false},
        {"loud", Noise(960, 30000, 8), 480, 2, false},
        {"full scale", std::vector<int16_t>(960, -32768), 480, 2, false},
    };
    bool someRounding = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FloatSums ref = SerialFloatSums(c.pcm, c.subSamples, c.subBlocks);
        int64_t exactTotal = 0;
        for (int16_t v : c.pcm) exactTotal += int64_t{v} * v;
        std::vector<int64_t> sub(static_cast<size_t>(c.subBlocks) + 1, -1);
        int64_t total = -1;
        const bool got = ExactSquareSums(c.pcm.data(), static_cast<uint32_t>(c.pcm.size()), c.subSamples, c.subBlocks,
                                         sub.data(), total);
        EXPECT_EQ(got, exactTotal < (int64_t{1} << 24)) << exactTotal;
        EXPECT_EQ(got, c.exact);
        someRounding = someRounding || Bits(ref.total) != Bits(static_cast<float>(exactTotal));
        if (!got) continue;
        EXPECT_EQ(total, exactTotal);
        EXPECT_EQ(Bits(static_cast<float>(total)), Bits(ref.total));
        for (int b = 0; b < c.subBlocks; ++b) {
            EXPECT_EQ(Bits(static_cast<float>(sub[static_cast<size_t>(b)])), Bits(ref.sub[static_cast<size_t>(b)])) << b;
        }
        EXPECT_EQ(sub[static_cast<size_t>(c.subBlocks)], -1);  // nothing written past the sub-blocks
    }
    EXPECT_TRUE(someRounding);
}

}  // namespace
