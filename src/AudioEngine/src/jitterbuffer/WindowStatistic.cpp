/*
 * Gathers values into a one-second and a five-second window. Add updates the second's extremes and
 * the sums of both windows, while CloseSecond merges the extremes into the longer window. The
 * caller has to call CloseSecond once a second, since no clock is read here; the text methods show
 * what the fifth close published.
 */
#include "jitterbuffer/WindowStatistic.h"

#include <algorithm>

#include "moru/MrTrace.h"

namespace audio_jitter_buffer {

void WindowStatistic::Add(uint32_t v) {
    // The first value seeds both extremes; starting from the cleared 0 would pin the minimum at 0.
    if (countA == 0) curMin = curMax = v;
    if (countB == 0) lastMin = lastMax = v;
    if (count5s == 0) runMin = runMax = v;
    curMin = std::min(curMin, v);
    curMax = std::max(curMax, v);
    ++countA;
    sumA += v;
    ++countB;
    sumB += v;
    ++count5s;
    sum5s += v;
}

void WindowStatistic::CloseSecond() {
    lastMin = curMin;
    lastMax = curMax;
    if (countB != 0) lastAvg = sumB / countB;
    curMin = curMax = spare = 0;
    countA = countB = sumA = sumB = 0;
    runMin = std::min(runMin, lastMin);
    runMax = std::max(runMax, lastMax);
    ++windows;
    if (windows >= 5) {
        reportMin = runMin;
        reportMax = runMax;
        if (count5s != 0) reportAvg = sum5s / count5s;
        count5s = sum5s = runMax = runMin = windows = 0;
    }
}

void WindowStatistic::WriteTo(CMrTextFormator& f, const char* name) const {
    f << name << "(5s): " << "min:" << reportMin << ", max:" << reportMax << ", avg:" << reportAvg;
}

std::string WindowStatistic::ToStr(const char* name) const {
    char buf[256];
    CMrTextFormator f(buf, sizeof buf);
    WriteTo(f, name);
    return std::string(buf, static_cast<size_t>(f.tell()));
}

}  // namespace audio_jitter_buffer
