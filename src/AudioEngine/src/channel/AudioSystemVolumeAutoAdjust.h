#pragma once
// The bus processor that turns the analog AGC's decisions into microphone
// volume changes. It takes the newest record-chain snapshot, compares the
// AGC's target with the device volume it last read, sets the device volume
// through the engine's IInfoCollector, reads the volume back and publishes
// it (with the dB reading, the dB range and a volume histogram) in the
// settings record, from which the record chain takes it into the next frame.
//
// Two regimes follow the engine's new-AGC switch: the old analog AGC works on
// the 0..65535 scale every tenth bus call; the new one in dB on every call.
// A device volume that moved since the previous step (the user changed it)
// holds the next adjustment off by one step.
//
// Threads:
//  1. OnStart, OnCall, OnReset, OnShutDown: its "urt-proc" thread.
//  2. OnVolumeChange, LockSink, UnLockSink: the volume control's
//     notification thread; the volume and dB they write are atomics, and so
//     are the collector, service and regime flags it reads (OnShutDown may
//     clear them while a notification is under way).
//  3. SetState, SetInfoCollector: the engine's control thread before the
//     processor is registered with the bus.
//
// Ownership: reference counted (LockSink / UnLockSink); the last UnLockSink
// deletes it, so it must come from new. The collector stays the engine's.
//
// Not yet attached: the volume control's sink interface belongs to device
// enumeration, still to come; OnVolumeChange has its shape and is called
// directly until then.
#include <atomic>
#include <cstdint>

#include "channel/AudioModuleStateBase.h"
#include "foundation/AeTrace.h"
#include "channel/IInfoCollector.h"
#include "channel/IUnRTProcessor.h"

struct QixAEdeviceID;

namespace ulmarin {

class AudioSystemVolumeAutoAdjust : public IUnRTProcessor {
public:
    static constexpr uint32_t kVolumeControlTypeMic = 1;
    static constexpr uint32_t kOldRegimePeriod = 10;

    AudioSystemVolumeAutoAdjust();

    // The engine marks it Inited before handing the collector.
    void SetState(ModuleState s) { m_state = s; }
    ModuleState State() const { return m_state; }
    // Inited required (else TAV_E_WRONG_STATE); null: TAV_E_POINTER.
    uint32_t SetInfoCollector(IInfoCollector* collector);

    uint32_t OnStart(AudioBusService* service) override;
    uint32_t OnShutDown() override;
    uint32_t OnReset() override;
    uint32_t OnCall(AudioDataBlockAccessorArray blocks) override;

    // type: only kVolumeControlTypeMic is acted on; volume 0..65535.
    void OnVolumeChange(const QixAEdeviceID& device, unsigned volume, uint32_t type);
    void LockSink();
    void UnLockSink();

    const uint32_t* Histogram() const { return m_histogram; }
    uint32_t CurrentVolume() const { return m_currentVolume.load(std::memory_order_relaxed); }
    float CurrentDB() const { return m_currentDB.load(std::memory_order_relaxed); }
    int HoldOff() const { return m_holdOff; }

private:
    ~AudioSystemVolumeAutoAdjust() override = default;
    uint32_t InitVolume();
    void CountVolume(uint32_t volume);
    void PublishVolume(uint32_t volume, bool withDB);
    Varod* Settings() const;
    IInfoCollector* Collector() const { return m_collector.load(std::memory_order_acquire); }
    bool NewAgc() const { return m_newAgc.load(std::memory_order_relaxed); }

    uint32_t m_targetVolume = 65535;
    uint32_t m_lastVolume = 65535;
    int m_holdOff = 0;
    std::atomic<IInfoCollector*> m_collector{nullptr};
    ModuleState m_state = kAudioModuleStateCreated;
    std::atomic<AudioBusService*> m_service{nullptr};
    uint32_t m_histogram[16] = {};
    QixAeHotPathCounter m_noCollectorTrace;
    QixAeHotPathCounter m_noSnapshotTrace;
    uint32_t m_callCounter = 0;
    std::atomic<bool> m_newAgc{false};
    bool m_started = false;
    std::atomic<bool> m_boost{false};
    float m_targetDB = 0.0f;
    float m_lastDB = 0.0f;
    char m_micId[1024] = {};
    std::atomic<uint32_t> m_currentVolume{0};
    std::atomic<float> m_currentDB{0.0f};
    std::atomic<uint32_t> m_refCount{0};
};

}  // namespace ulmarin
