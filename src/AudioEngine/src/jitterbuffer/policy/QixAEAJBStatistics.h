#pragma once
// The jitter buffer's statistics record. The delay policies fill its first
// seven fields; the jitter buffer fills the rest. It lives with the policies
// because their interface takes it and the buffer depends on them, not the
// other way round.
//
// Threads: a plain value record; whoever fills or reads one owns that copy.
//
//   QixAEAJBStatistics s;
//   PrepareQixAEAJBStatistics(s);
//   policy->GetJitterInformation(s);
#include <cstdint>

struct QixAEAJBStatistics {
    int32_t nReceivedCount;              // policy: received packets
    int32_t nLostCount;                  // policy: lost packets
    int32_t nMaxJitter;                  // policy: ms
    int32_t nMinJitter;                  // policy: ms; callers prepare -1
    int32_t nAvgJitter;                  // policy: ms
    int32_t nCurrentJitter;              // policy: ms; kept as the caller set it by GetStatistics
    double dLossRatio;                   // policy: lost / (lost + received)
    uint32_t ulReceivedMs;               // packets received since the previous call x frame interval
    uint32_t ulFrameInterval;            // frame interval, ms
    uint32_t ulBufferDelayMin;           // last-second minimum, ms
    uint32_t ulBufferDelayMax;           // last-second maximum, ms
    uint32_t ulBufferDelayAvg;           // last-second average, ms
    uint32_t ulFecUsedMs;
    uint32_t ulRetransmittedMs;
    uint32_t ulRetransmittedDroppedMs;
    uint32_t ulDecodeTimeMs;
    uint32_t ulConcealedTimeMs;
    uint32_t ulNetworkLostMs;
    uint32_t ulLateDropMs;
    uint32_t ulOverflowDropMs;
    uint32_t ulEmptyDropMs;
    uint32_t ulRaisedThresholdCount;
    uint32_t ulZeroCount1;
    uint32_t ulZeroCount2Ms;
    uint32_t ulSpeedChangedMs;           // frames played at 1.1, 1.2, 0.9 and 0.8 x frame interval
    uint16_t usAbnormalGapCount;
    uint32_t ulSecondsWithoutConcealment;
    uint32_t ulSecondsWithConcealment;
    uint16_t usSecondsOverConcealThreshold;
    uint8_t ucConcealThresholdPerSecond; // 50 ms
    uint8_t ucVersion;                   // 3
};

// The receive channel hands the record on as 120 bytes.
static_assert(sizeof(QixAEAJBStatistics) == 120, "statistics record layout");

// The record as every caller prepares it: minimum jitter all ones, the last
// byte 3, everything else 0.
inline void PrepareQixAEAJBStatistics(QixAEAJBStatistics& s) {
    s = QixAEAJBStatistics{};
    s.nMinJitter = -1;
    s.ucVersion = 3;
}
