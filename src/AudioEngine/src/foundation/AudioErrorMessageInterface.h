#pragma once
// How device engines and the device manager report a device error to the
// engine facade, which turns it into a restart job on its control thread.
//
// Rules:
//  1. Called from device engines' control or I/O threads; the engine posts
//     a job and returns at once (no wait, no lock held across the call).
//  2. The device record stays the caller's; the engine copies what it keeps.
#include <cstdint>

#include "foundation/QixAEdeviceID.h"

// Kinds of device error reports.
enum QIXAEErrorMessageType : int32_t {
    QIXAE_CAPTURE_ENGINE_REINIT = 1,
    QIXAE_CAPTURE_ENGINE_REINIT_RESET_RECORD = 2,
    QIXAE_PLAYBACK_ENGINE_REINIT_RESET_PLAYBACK = 3,
};

class AudioErrorMessageInterface {
public:
    virtual ~AudioErrorMessageInterface() = default;
    // 0, or a TAV_E_* code when the job cannot be posted.
    virtual int OnErrorMessage(QIXAEErrorMessageType type, const QixAEdeviceID* device) = 0;
};
