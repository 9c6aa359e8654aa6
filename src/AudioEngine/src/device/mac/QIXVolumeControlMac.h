#pragma once
// One device's hardware volume (0..65535 and dB) and mute switch through the
// HAL's scalar, decibel and mute properties, and the sinks told of changes.
//
// Rules:
//  1. Setters and getters: any control thread; no lock around HAL calls.
//  2. RegisterNotification / UnregisterNotification / Destroy: any thread;
//     never from inside a sink callback of the same control.
//  3. OnVolumeChange / OnSpeakerMuteChange / OnMicMuteChange: the HAL's
//     notification thread (the volume listener); they only post a job to the
//     enumerator's main dispatcher, where the sinks are called under the
//     sink lock: per changed volume OnMuteChange(record, mute, 1), then
//     OnVolumeChange(record, v, 0) and OnVolumeChange(record, v, 1); every
//     mute notification as OnMuteChange(record, mute, 1).
//  4. A sink registered twice is kept once (one LockSink). Removing one sink
//     keeps the others notified.
//
// Ownership: reference counted; the constructor's reference is the owner's
// (the enumerator's registry) and Destroy gives it back. Sinks are held with
// LockSink and given back with UnLockSink.
//
//   QIXVolumeControlMac* c = new QIXVolumeControlMac(device, enumerator, callId);
//   c->SetVolume(32768, kQixAEVolumeCtrlType1);   // scalar 32768 / 65535
//   c->Destroy();
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "coreaudio/AudioHardware.h"
#include "device/DeviceEnumeratorBase.h"

class QIXVolumeControlMac : public ulmarin::IQIXOwnedVolumeControl {
public:
    // GetVolume / GetMicVolume failure value.
    static constexpr int kVolumeFail = static_cast<int>(0x80000001u);

    QIXVolumeControlMac(const QixAEdeviceID& device, ulmarin::DeviceEnumeratorBase* enumerator, uint32_t callId);
    ~QIXVolumeControlMac() override;
    QIXVolumeControlMac(const QIXVolumeControlMac&) = delete;
    QIXVolumeControlMac& operator=(const QIXVolumeControlMac&) = delete;

    // IQIXVolumeControl. volume: 0..65535 (not clamped: above 65535 writes a
    // scalar above 1.0). Results are HAL statuses; 0 without a device.
    int SetVolume(unsigned volume, QixAEVolumeCtrlType type) override;
    int GetVolume(QixAEVolumeCtrlType type) override;
    int Mute(QixAEVolumeCtrlType type) override;    // always 0
    int UnMute(QixAEVolumeCtrlType type) override;  // always 0
    bool IsMute(QixAEVolumeCtrlType type) override;
    // Null sink: TAV_E_INVALIDARG; else 0.
    int RegisterNotification(IQIXVolumeControlSink* sink) override;
    int UnregisterNotification(IQIXVolumeControlSink* sink) override;
    // Sinks still registered get OnControlDestroyed(record, 0) and UnLockSink.
    void Destroy() override;
    // No mixer lines and no boost stage on this platform: nothing is filled,
    // the boost operations answer -1.
    void GetLineInfo(QixAEMixerInfo& info) override { (void)info; }
    int GetBoostRangeDB(float* maxDb, float* minDb, float* incrementDb, float* currentDb) override {
        (void)minDb;
        (void)maxDb;
        (void)incrementDb;
        (void)currentDb;
        return -1;
    }
    int GetBoostInDB(float* db) override {
        (void)db;
        return -1;
    }
    int SetBoostInDB(float db) override {
        (void)db;
        return -1;
    }

    uint32_t AddRef();
    uint32_t Release();
    bool IsVolSettable(QixAEVolumeCtrlType type);
    int SetVolumeInDB(float db) override;  // dB, written unchanged
    float GetVolumeInDB() override;        // dB; 0.0 on failure
    // dB; the range is read once and cached until Destroy.
    bool GetDeviceVolumeRangeDB(float* minDb, float* maxDb, float* incrementDb) override;
    int SetSpeakerVolume(unsigned volume, QixAEVolumeCtrlType type);
    int GetSpeakerVolume(QixAEVolumeCtrlType type);
    int SetMicVolume(unsigned volume, QixAEVolumeCtrlType type);
    int GetMicVolume(QixAEVolumeCtrlType type);
    void GetDeviceID(QixAEdeviceID& out) const;

    // From the volume listener (volume already 0..65535).
    void OnVolumeChange(unsigned volume);
    void OnSpeakerMuteChange(bool mute);
    void OnMicMuteChange(bool mute);

    AudioDeviceID DeviceId() const { return m_DeviceID; }
    bool IsInput() const { return m_bInput; }

    static float VolumeToScalar(unsigned volume) { return static_cast<float>(volume / 65535.0); }
    static unsigned ScalarToVolume(float scalar) { return static_cast<unsigned>(static_cast<int32_t>(scalar * 65535.0f)); }

private:
    AudioObjectPropertyAddress Address(AudioObjectPropertySelector sel, UInt32 element) const;
    int SetValue(AudioObjectPropertySelector sel, float value, const char* what);
    int ReadScalar(AudioObjectPropertyScope scope, AudioObjectPropertySelector sel, float& value) const;
    int SetMute(UInt32 value, const char* what);
    bool InitDeviceVolumeRange();
    template <class F>
    void Post(const char* what, F body);
    void SendVolChangeNotification(unsigned volume, bool mic);
    void SendDeviceMuteNotification(bool mute, bool mic);

    std::vector<IQIXVolumeControlSink*> m_vecVolChangeSink;
    std::recursive_mutex m_sinkLock;
    QixAEdeviceID m_deviceID;
    unsigned m_iSpeakerVolume = 0;
    unsigned m_iMicrophoneVolume = 0;
    AudioDeviceID m_DeviceID = 0;
    bool m_bInput = false;
    uint32_t m_iType = 0;
    uint32_t m_callId;
    // Cleared by Destroy: news still in flight then finds no dispatcher
    // instead of an enumerator that may be gone.
    std::atomic<ulmarin::DeviceEnumeratorBase*> m_pEnumerator;
    float m_fMaxDB = -256.0f;
    float m_fMinDB = -256.0f;
    float m_fIncrDB = -256.0f;
    std::atomic<int64_t> m_nRef{0};
};
