#pragma once
// The device enumerator on the Core Audio HAL: it keeps the HAL device list,
// the microphone (flow 0) and speaker (flow 1) records built from it, and the
// change records a rebuild finds against the previous list; it answers the
// lookups by index, HAL id and sample rate.
//
// Rules:
//  1. Init, GetAllHALdevs and every lookup job run on the main dispatcher
//     (DeviceEnumeratorBase); the public lookups wait for their job (inline
//     when already on that thread).
//  2. GetNumOfSpeakers / GetNumOfMicrophones: any thread, no lock.
//  3. The record arrays are replaced under the device-list lock.
//
// Ownership: records are copied out into the caller's QixAEdeviceID; change
// records stay the enumerator's until TakeDeviceChanges hands them over.
//
//   QIXDeviceEnumeratorMac* e = new QIXDeviceEnumeratorMac(nullptr);
//   e->AddRef(); e->AddDispatcher(dispatch); e->Init();
//   QixAEdeviceID spk; if (e->GetSpeakerByIndex(0, spk) == 0) ...
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "coreaudio/AudioHardware.h"
#include "coreaudio/CoreFoundation.h"
#include "device/DeviceEnumeratorBase.h"

namespace ulmarin {
class Varod;
}

// One entry of the HAL device list.
struct MacVoipAUDeviceInfo {
    std::string uid;
    AudioDeviceID deviceId = 0;
    std::string name;  // the data-source name when the device has exactly one direction and one
    bool input = false;
    bool output = false;
    uint32_t presence = 0;  // 2 = not yet found by the running rebuild
    bool isVirtual = false;
    uint32_t transportType = 0;  // four-char code; 0 when unreadable
};

// One device-change record: the device and 0 added / 1 removed.
struct QixAEdeviceChangeInfo {
    QixAEdeviceID device;
    QIXAEDeviceChangeType change = kQixAEDeviceAdded;
};

class QIXDeviceEnumeratorMac : public ulmarin::DeviceEnumeratorBase {
public:
    // The virtual driver's UID prefix (25 characters) and HAL plug-in bundle id.
    static constexpr const char* kVirtualUidPrefix = "com.tavrin.audio.vdriver:";
    static constexpr const char* kVirtualPluginBundleId = "com.tavrin.audio.vdriver";

    explicit QIXDeviceEnumeratorMac(ulmarin::Varod* settings);
    ~QIXDeviceEnumeratorMac() override;

    // Builds the device list on the main dispatcher (inline without one);
    // then the lookups answer. 0, or the rebuild's failure.
    int Init() override;

    int GetNumOfSpeakers() const { return static_cast<int>(m_nSpeakerNum); }
    int GetNumOfMicrophones() const { return static_cast<int>(m_nMicrophoneNum); }
    int GetWaveIDByDeviceID(const QixAEdeviceID&) const { return 0; }
    // index: 0..count-1. 0, or TAV_E_AUDIO_FAIL (bad index, not initialised,
    // no dispatcher); the record is written only on success.
    int GetSpeakerByIndex(int index, QixAEdeviceID& record);
    int GetMicrophoneByIndex(int index, QixAEdeviceID& record);
    // status: 1 when the device's nominal rate differs from record.nSampleRate,
    // else 0; left alone before Init.
    int CheckDeviceSamplateStatus(QixAEdeviceID& record, int& status);
    // Writes the UID of a HAL device into record.sCoreID.
    int GetQIXAEDeviceIDByDeviceID(QixAEdeviceID& record, AudioDeviceID id);

    // Main-dispatcher side (also used by the change handling).
    // Rebuilds the list, the records and the change records: 0; the HAL
    // error when the list size is unreadable; -1 no ids; -2 no usable device.
    int GetAllHALdevs();
    std::vector<QixAEdeviceChangeInfo> TakeDeviceChanges();
    bool FindDevice(AudioDeviceID id, bool isInput);
    void CleanDeviceInfo();
    const std::vector<MacVoipAUDeviceInfo>& CoreAudioDevices() const { return m_CoreAudioDevices; }

    static int ConvTransTypeToDeviceType(uint32_t transportType, AudioDeviceID id, bool isInput);
    static int IndetifyDeviceTypeBySourceID(bool isInput, uint32_t sourceId);
    static bool GetDefaultSampleRateByUID(const std::string& uid, unsigned& rate);
    static AudioDeviceID GetDeviceIDByUID(const std::string& uid);
    static bool IsVirtualDevice(AudioDeviceID id);

protected:
    bool IsInited() const { return m_bInited; }
    ulmarin::Varod* Settings() const { return m_pSettings; }

private:
    template <class Body>
    int RunLookup(const char* name, Body body);
    int GetByIndex(bool speaker, int index, QixAEdeviceID& record);
    void GetDeviceInfo(const MacVoipAUDeviceInfo& entry, QixAEdeviceID& record);
    void GetDeviceListInfo(unsigned inputs, unsigned outputs);
    void PrintDevice();

    ulmarin::Varod* m_pSettings;
    bool m_bInited = false;
    std::vector<MacVoipAUDeviceInfo> m_CoreAudioDevices;
    bool m_bHaveList = false;
    std::atomic<uint32_t> m_nMicrophoneNum{0};
    std::atomic<uint32_t> m_nSpeakerNum{0};
    std::vector<QixAEdeviceID> m_Microphones;
    std::vector<QixAEdeviceID> m_Speakers;
    std::vector<QixAEdeviceChangeInfo> m_vecDeviceChanges;
    std::recursive_mutex m_DeviceListLock;
};
