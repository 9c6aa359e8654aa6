#pragma once
// Render activity of the in-house cancellers (both generations): the far end
// counts as active for a channel when the band level (power over bins
// 5..195, divided by 192) of some render block near the estimated delay
// exceeds 5/192. The blocks looked at depend on the delay d (blocks):
// d < 4: the 7 newest; d < 55: 10 blocks back from 3 after the delayed one;
// else: 4 blocks back from 57 blocks ago.
//
// Threads: pure functions, called on the canceller's frame thread; nothing
// is allocated.
//
//   const float level = MaxRenderWindowLevel(ringIndex, delay, [&](int b) { return powersOfBlock(b); });
//   active = level > kRenderActiveLevel;
#include <algorithm>

#include "dsp/echo/inhouse/EchoCancellerConfig.h"

namespace EchoCancellerOpt {

constexpr float kRenderActiveLevel = 0.026041666f;  // 5/192

// Sum of the powers of bins 5..195 (191 bins, in bin order).
inline float RenderBandPower(const float* power) {
    float s = 0.0f;
    for (int k = 5; k <= 195; ++k) s += power[k];
    return s;
}

// Largest band level over the ring blocks the delay selects. ringIndex: the
// newest block, 0..kRingSize-1; delay: blocks (read as unsigned, so a
// negative one takes the last window). bandPowerOf(b) gives RenderBandPower
// of ring block b (a caller may keep it per block instead of summing again).
template <class BandPowerOf>
float MaxRenderWindowBandLevel(int ringIndex, unsigned delay, BandPowerOf bandPowerOf) {
    int from, count;
    if (delay < 4) {
        from = ringIndex;
        count = 7;
    } else if (delay < 55) {
        from = ringIndex - static_cast<int>(delay) + 3;
        count = 10;
    } else {
        from = ringIndex - 57;
        count = 4;
    }
    float maxLevel = 0.0f;
    for (int j = 0; j < count; ++j) {
        const int b = ((from - j) % kRingSize + kRingSize) % kRingSize;
        maxLevel = std::max(maxLevel, bandPowerOf(b) / 192.0f);
    }
    return maxLevel;
}

// As above, with powerOf(b) the 512 bin powers of ring block b.
template <class PowerOf>
float MaxRenderWindowLevel(int ringIndex, unsigned delay, PowerOf powerOf) {
    return MaxRenderWindowBandLevel(ringIndex, delay, [&powerOf](int b) { return RenderBandPower(powerOf(b)); });
}

}  // namespace EchoCancellerOpt
