#pragma once
// Status face of a capture engine and its unified-timer hook.
//
// Threads: any control thread (GetCaptureDelay, GetCaptureStatus);
// OnUnifiedTimer from the timer that drives it (none on macOS).
//
//   int ms; capture->GetCaptureDelay(ms);   // fixed 30 ms
#include "playback/PlatformCommon.h"

class IQixAeAudioCaptureStatus {
public:
    virtual ~IQixAeAudioCaptureStatus() = default;
    // ms.
    virtual int GetCaptureDelay(int& delay) = 0;
    virtual int GetCaptureStatus(CAPTUREPLAYBACKSTATUS& status) = 0;
};

class IUnifiedTimer {
public:
    virtual ~IUnifiedTimer() = default;
    virtual void OnUnifiedTimer() = 0;
    // ms, the capture chunk interval.
    virtual void SetTimerInterval(unsigned int ms) = 0;
};
