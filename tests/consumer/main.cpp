// Uses the installed engine through two of its entry points.
#include <cstdio>

#include "jitterbuffer/IQixAdaptiveJitterBuffer.h"
#include "jitterbuffer/timescale/SpeedM.h"

int main() {
    IQixAdaptiveJitterBuffer* jb = nullptr;
    if (CreateIQixAdaptiveJitterBuffer(&jb) != 0 || jb == nullptr) return 1;
    QIXAE_AJB_BUFFER_STATUS status = QIXAE_AJB_BUFFER_READY;
    if (jb->GetStatus(status) != 0) return 1;
    DestroyIQixAdaptiveJitterBuffer(jb);
    ISpeedM* speed = CreateISpeedMInst(16000);
    if (speed == nullptr) return 1;
    DeleteISpeedMInst(speed);
    std::printf("consumer: jitter buffer status %d, speed changer made\n", static_cast<int>(status));
    return status == QIXAE_AJB_BUFFER_EMPTY ? 0 : 1;  // a new buffer holds nothing
}
