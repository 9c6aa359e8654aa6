#pragma once
// What the system-volume processor asks of the engine about the current
// microphone. The engine implements it; every operation runs synchronously on
// the engine's dispatcher thread (the caller waits). Without a microphone
// volume control the operations return 0 and change nothing.
//
// Volumes are integers 0..65535; dB values as the device reports them.
#include <cstdint>

namespace ulmarin {

class IInfoCollector {
public:
    virtual ~IInfoCollector() = default;
    virtual uint32_t AdjustMicVolume(unsigned volume) = 0;
    // Failure leaves volume unchanged.
    virtual uint32_t GetMicVolume(unsigned& volume) = 0;
    virtual uint32_t AdjustMicVolumeInDB(float db, bool boost) = 0;
    virtual uint32_t GetMicVolumeInDB(float& db, bool boost) = 0;
    virtual uint32_t GetMicVolumeRangeDB(float& min, float& baseMax, float& max, float& step, bool boost) = 0;
    virtual bool GetNewAgcEnable() = 0;
    virtual bool GetBoostEnable() = 0;
    virtual bool GetAAGCEnable() = 0;
    // Copies the identifier when it fits in size bytes; else leaves buffer.
    virtual void GetMicDeviceID(char* buffer, unsigned size) = 0;
};

}  // namespace ulmarin
