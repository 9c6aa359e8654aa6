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

// The kind of HAL news handed to OnAudioSystemCallbackProc.
enum MacSysEventType : int {
    Device_ListChange = 1,
    Device_DefaultOutputDeviceChange = 2,
    Device_DefaultInputDeviceChange = 3,
    Device_PluginStatusChange = 4,
    Device_StreamFormatChange = 5,
};

// Per-device listener kinds: 1 data source, 2 stream format.
enum MacDevMessage : int {
    kMacDevDataSource = 1,
    kMacDevStreamFormat = 2,
};

class QIXDeviceEnumeratorMac : public ulmarin::DeviceEnumeratorBase {
public:
    // The virtual driver's UID prefix (25 characters) and HAL plug-in bundle id.
    static constexpr const char* kVirtualUidPrefix = "com.tavrin.audio.vdriver:";
    static constexpr const char* kVirtualPluginBundleId = "com.tavrin.audio.vdriver";
    // The plug-in's custom property that hides its device (a CFBoolean).
    static constexpr AudioObjectPropertySelector kVirtualPluginHideSelector = QIX_FOURCC('h', 'i', 'd', 'e');

    explicit QIXDeviceEnumeratorMac(ulmarin::Varod* settings);
    ~QIXDeviceEnumeratorMac() override;

    // Builds the device list on the main dispatcher and waits; then the
    // lookups answer. 0; TAV_E_AUDIO_FAIL without a dispatcher or when the
    // job could not run. A second Init changes nothing.
    int Init() override;
    // Builds a QIXVolumeControlMac for the device (not registered).
    int CreateVolumeControl(const QixAEdeviceID& id, ulmarin::IQIXOwnedVolumeControl*& control,
                            bool exitRecover) override;
    // Marks the enumerator uninitialised at once, then frees the lists on the
    // main dispatcher (on the calling thread without one). Always 0.
    int UnInit();

    // The default playback device (a virtual default is replaced by the
    // remembered or first speaker): 0; -1 before Init (record untouched);
    // TAV_E_AUDIO_FAIL without dispatcher or when the UID is unreadable.
    // type: traced only.
    int GetSysDefaultSpeaker(QixAEdeviceID& device, int type);
    // The default capture device with its sample rate; as above, but
    // TAV_E_AUDIO_FAIL before Init.
    int GetSysDefaultMicrophone(QixAEdeviceID& device, int type);
    // The system default output as the HAL reports it, virtual device
    // included: 0 once initialised, even when the read failed.
    int GetSystemDefaultOutputDevice(QixAEdeviceID& device);
    const QixAEdeviceID& RememberedPlayback() const { return m_defaultPlaybackDeviceID; }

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

    // Sharing system audio through the virtual driver's device. All wait
    // for their job on the main dispatcher: 0, or TAV_E_AUDIO_FAIL (not
    // initialised, no dispatcher, the driver's plug-in not found).
    // Prepare: remembers the defaults, hides the virtual device, starts the
    // driver-host client and makes the virtual device the default output.
    int PrepareSharingDevice() override;
    // The flow-2 record to capture from; preparing false ends the share and
    // restores the remembered defaults first.
    int GetSharingDevice(QixAEdeviceID& record, bool preparing) override;
    // Stops the driver-host client; the defaults are restored by
    // GetSharingDevice(record, false).
    int DeleteSharingDevice() override;
    // Version texts of the installed driver and of the application's own:
    // 0, or TAV_E_INVALIDARG (unreadable; version untouched).
    int GetSharingDeviceOldVersion(std::string& version);
    int GetSharingDeviceNewVersion(std::string& version);
    // Shows (true) or hides the virtual driver's device through the
    // plug-in's hide property.
    int HandleTavAudioDevice(bool show);
    bool InSharing() const { return m_bInSharing; }
    // Main dispatcher: HAL default devices; 0 for id 0; while sharing only
    // the virtual device may become the default output (-1 otherwise).
    int SetDefaultSystemSpeaker(AudioDeviceID id);
    int SetDefaultSystemMic(AudioDeviceID id);

    // Main-dispatcher side (also used by the change handling).
    // Rebuilds the list, the records and the change records: 0; the HAL
    // error when the list size is unreadable; -1 no ids; -2 no usable device.
    int GetAllHALdevs();
    std::vector<QixAEdeviceChangeInfo> TakeDeviceChanges();
    bool FindDevice(AudioDeviceID id, bool isInput);
    void CleanDeviceInfo();
    const std::vector<MacVoipAUDeviceInfo>& CoreAudioDevices() const { return m_CoreAudioDevices; }

    // Any thread (the HAL's notification thread): posts a change job to the
    // main dispatcher, holding an enumerator reference; the job handles it
    // there and tells the sinks. Dropped without a dispatcher.
    void OnAudioSystemCallbackProc(MacSysEventType type, bool pluginOrOut);
    // Main dispatcher: installs or removes the per-device listener of one
    // kind on every entry of the HAL list.
    void AddDevicePropertyListener(MacDevMessage kind, bool add);
    static OSStatus AudioDevicePropertyListener(AudioObjectID object, UInt32 count,
                                                const AudioObjectPropertyAddress* addresses, void* clientData);
    bool CheckDeviceChangeStatus();
    AudioDeviceID StoredDefaultInput() const { return m_DefaultInputDeviceID; }
    AudioDeviceID StoredDefaultOutput() const { return m_DefaultOutputDeviceID; }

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
    void SetVirtualDeviceDefault();
    void HandleChange(MacSysEventType type, bool pluginOrOut);
    void OnDevicesListChanged(bool pluginOrOut);
    void OnDefaultInputDeviceChanged();
    void OnDefaultOutputDeviceChanged();
    void OnDeviceStreamFormatChanged();
    int SpeakerJob(QixAEdeviceID& device, int type);
    int MicrophoneJob(QixAEdeviceID& device, int type);
    int ReadSystemDefaultDevice(QixAEdeviceID& device);
    // Reads UID, type and name of a HAL device into device; the UID status.
    int ReadIdentity(AudioDeviceID id, bool isInput, QixAEdeviceID& device, const char* prefix, std::string* uid);

    ulmarin::Varod* m_pSettings;
    std::atomic<bool> m_bInited{false};
    bool m_bInSharing = false;
    bool m_bEnableSckFlag = false;
    uint32_t m_nDriverInstallStatus = 0;
    AudioDeviceID m_VirtualDeviceID = 0;
    AudioDeviceID m_DefaultInputDeviceID = 0;
    AudioDeviceID m_DefaultOutputDeviceID = 0;
    std::atomic<bool> m_bInternalSpeakerSourceSeen{false};
    std::atomic<bool> m_bHeadphoneSourceSeen{false};
    QixAEdeviceID m_defaultPlaybackDeviceID;
    QixAEdeviceID m_defaultCaptureDeviceID;
    std::vector<MacVoipAUDeviceInfo> m_CoreAudioDevices;
    bool m_bHaveList = false;
    std::atomic<uint32_t> m_nMicrophoneNum{0};
    std::atomic<uint32_t> m_nSpeakerNum{0};
    std::vector<QixAEdeviceID> m_Microphones;
    std::vector<QixAEdeviceID> m_Speakers;
    std::vector<QixAEdeviceChangeInfo> m_vecDeviceChanges;
    std::recursive_mutex m_DeviceListLock;
};
