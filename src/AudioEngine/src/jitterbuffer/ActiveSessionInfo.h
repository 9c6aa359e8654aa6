#pragma once
// The sender session (CSI and SSRC) a jitter buffer currently follows: its
// start, last arrival and highest sequence.
//
// Rules:
//  1. A plain record; its owner's lock (the jitter buffer's) guards it.
//  2. startTime 0 means "no session" (a session begun at tick 0 starts at 1).
//
//   ActiveSessionInfo s(500);          // window, ms
//   if (s.Running() && s.csi == csi) ...
#include <cstdint>

class ActiveSessionInfo {
public:
    explicit ActiveSessionInfo(uint32_t windowMs = 500) : window(windowMs) {}
    virtual ~ActiveSessionInfo() = default;

    bool Running() const { return startTime != 0; }

    uint32_t csi = 0;
    uint32_t ssrc = 0;
    uint16_t highestSequence = 0;
    uint8_t rtxStartReported = 0;
    uint32_t lastArrival = 0;
    uint32_t startTime = 0;  // 0: no session
    uint32_t window;
};
