#pragma once
// Minimum, maximum and average of a value over the current second, the last
// closed second and the last five seconds. A plain record: its owner's lock
// (the jitter buffer's) guards it; Add and CloseSecond allocate nothing.
#include <cstdint>
#include <string>

class CMrTextFormator;

namespace audio_jitter_buffer {

struct WindowStatistic {
    uint32_t windows = 0;
    uint32_t runMin = 0, runMax = 0;
    uint32_t curMin = 0, curMax = 0;
    uint32_t spare = 0;
    uint32_t countA = 0, sumA = 0;
    uint32_t lastMin = 0, lastMax = 0, lastAvg = 0;
    uint32_t countB = 0, sumB = 0;
    uint32_t reportMin = 0, reportMax = 0, reportAvg = 0;
    uint32_t count5s = 0, sum5s = 0;

    void Add(uint32_t v);
    void CloseSecond();
    // "<name>(5s): min:.., max:.., avg:.." of the last five seconds.
    std::string ToStr(const char* name) const;
    void WriteTo(CMrTextFormator& f, const char* name) const;
};

}  // namespace audio_jitter_buffer
