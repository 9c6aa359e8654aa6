#pragma once
// The statistics timer of the jitter buffer is the utility library's timer:
// it calls the sink's OnTimer on the timer thread (or, in manual mode, on the
// thread that calls CMrTimerService::FireDue). See moru/MrTimer.h for its
// rules; the buffer schedules it on Start and cancels it on Stop.
#include "moru/MrTimer.h"

namespace audio_jitter_buffer {
using JitterBufferTimer = CMrTimerWrapperID;
using JitterBufferTimerSink = CMrTimerWrapperIDSink;
}  // namespace audio_jitter_buffer
