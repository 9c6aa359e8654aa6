#pragma once
// The part of the playback device-engine face that holds data of its own: the
// list of external processing hooks, and running them over a block of PCM.
// The speaker and the external playback engines derive from it; the device
// manager sees the plain face (device/AudioPlaybackInterface.h).
//
// Rules:
//  1. Add/RemoveExternalDataProcessing: any control thread.
//  2. SendDataToExternalProcessing runs on the playback I/O thread; it only
//     tries the external-processing lock (a list being changed at that moment
//     skips the hooks for that block) and takes nothing when the list is empty.
// Ownership: hooks stay the caller's and must outlive their removal.
//
//   engine->AddExternalDataProcessing(hook);
//   engine->SendDataToExternalProcessing(pcm, bytes, &format);  // I/O thread
#include <atomic>
#include <cstdint>
#include <vector>

#include "channel/IQixAeMediaExternalProcessing.h"
#include "device/AudioPlaybackInterface.h"
#include "moru/MrMutex.h"

namespace ulmarin {

class AudioPlaybackInterfaceBase : public AudioPlaybackInterface {
public:
    ~AudioPlaybackInterfaceBase() override;
    // Null: TAV_E_PLAYBACK_PROCESSING_REFUSED. A hook is kept once.
    int AddExternalDataProcessing(IQixAeMediaExternalProcessing* hook) override;
    int RemoveExternalDataProcessing(IQixAeMediaExternalProcessing* hook) override;
    // Runs every hook over data (bytes of PCM in format) with a 4-byte zero
    // extra value. 0, or TAV_E_PLAYBACK_DATA_INVALID for null data or bytes < 1.
    int SendDataToExternalProcessing(unsigned char* data, int bytes, QixWaveFormat* format) override;

protected:
    AudioPlaybackInterfaceBase();

private:
    static constexpr size_t kMaxHooks = 16;
    CMrMutexThreadRecursive m_processingLock;
    std::vector<IQixAeMediaExternalProcessing*> m_processing;  // no duplicates
    std::atomic<uint32_t> m_hookCount{0};
};

}  // namespace ulmarin
