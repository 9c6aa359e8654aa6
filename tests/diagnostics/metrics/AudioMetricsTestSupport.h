#pragma once
// Reference codes computed from their definitions (not through the store's
// blocks), and small record builders for the metrics store tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/analysis/QIXNarrowBandDetection.h"

namespace metrics_test {

// round(-20 log10(x + guard)) limited to 0..hi.
inline uint8_t LevelByte(double x, double guard = 1e-15, int hi = 255) {
    long v = std::lround(-20.0 * std::log10(x + guard));
    return static_cast<uint8_t>(std::min<long>(std::max<long>(v, 0), hi));
}
inline uint8_t PowerByte(double x) { return LevelByte(x, 1e-12, 254); }
inline int8_t ErlByte(double db) {
    long v = std::lround(2.0 * db);
    return static_cast<int8_t>(std::min<long>(std::max<long>(v, -127), 127));
}
inline int8_t ErleByte(double db) {
    long v = std::lround(2.0 * db - 108.0);
    return static_cast<int8_t>(std::min<long>(std::max<long>(v, -127), 127));
}

// A detector answering fixed band energies.
class FixedNarrowBand : public INarrowBandDetection {
public:
    FixedNarrowBand(float low, float high) : m_low(low), m_high(high) {}
    int NarrowBandEnergyAnalysis(const short*, int, int, float* low, float* high) override {
        *low = m_low;
        *high = m_high;
        return 0;
    }

private:
    float m_low, m_high;
};

// First differing byte offset of two records, or -1.
template <class T>
int FirstDifference(const T& a, const T& b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof(T); ++i) {
        if (pa[i] != pb[i]) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace metrics_test
