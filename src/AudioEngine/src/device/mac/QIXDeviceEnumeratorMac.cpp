#include "device/mac/QIXDeviceEnumeratorMac.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "device/mac/QIXDeviceChangeListenerMac.h"
#include "device/mac/QIXVolumeControlMac.h"
#include "coreaudio/CAHALAudioSystemObject.h"
#include "device/AudioDriverClient.h"
#include "foundation/AeTrace.h"
#include "foundation/Varod.h"
#include "vintrel/Vintrel.h"
#include "foundation/TavErrorCodes.h"
#include "moru/TaskThread.h"

namespace {

constexpr int kAudioFail = static_cast<int>(TAV_E_AUDIO_FAIL);
constexpr uint32_t kTextField = QIXAE_DEVICE_TEXT_LEN - 1;  // what records carry as text length

AudioObjectPropertyAddress Addr(AudioObjectPropertySelector sel,
                                AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
    return AudioObjectPropertyAddress{sel, scope, kAudioObjectPropertyElementMain};
}

// A record's text field up to its NUL, never past the field.
std::string FieldText(const char* field, size_t capacity) { return std::string(field, strnlen(field, capacity)); }

std::string ToUtf8(CFStringRef s) {
    if (s == nullptr) return std::string();
    char buf[QIXAE_DEVICE_TEXT_LEN];
    std::memset(buf, 0, sizeof buf);
    if (!CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8)) return std::string();
    return std::string(buf);
}

// Reads a CFString property; false on a HAL error or a null string.
bool ReadString(AudioObjectID obj, AudioObjectPropertySelector sel, std::string& out, OSStatus* err = nullptr) {
    AudioObjectPropertyAddress a = Addr(sel);
    CFStringRef s = nullptr;
    UInt32 size = sizeof s;
    OSStatus r = AudioObjectGetPropertyData(obj, &a, 0, nullptr, &size, &s);
    if (err != nullptr) *err = r;
    if (r != 0 || s == nullptr) return false;
    out = ToUtf8(s);
    CFRelease(s);
    return true;
}

// Stores text into a 1024-byte record field; text that does not fit leaves
// the field empty. The length field says 1023 either way.
void StoreText(char* field, uint32_t& len, const std::string& text) {
    std::memset(field, 0, QIXAE_DEVICE_TEXT_LEN);
    if (text.size() <= kTextField) std::memcpy(field, text.data(), text.size());
    len = kTextField;
}

bool ReadDataSource(AudioDeviceID id, bool input, uint32_t& source) {
    AudioObjectPropertyAddress a =
        Addr(kAudioDevicePropertyDataSource, input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput);
    UInt32 size = sizeof source;
    return AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, &source) == 0;
}

}  // namespace

template <class Body>
int QIXDeviceEnumeratorMac::RunLookup(const char* name, Body body) {
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::" << name << "(), there is no m_pAudioMainDispatcher!");
        return kAudioFail;
    }
    if (d->Invoke(new CMrInvokeEvent<Body>(std::move(body)), false, -1) != 0) {
        QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::" << name << "(), failed to post to Main thread!");
        return kAudioFail;
    }
    return 0;
}

QIXDeviceEnumeratorMac::QIXDeviceEnumeratorMac(ulmarin::Varod* settings)
    : DeviceEnumeratorBase(0xFFFFFFFFu), m_pSettings(settings) {
    if (settings != nullptr) m_bEnableSckFlag = settings->m_bSCKAudioSharinglOnMacEnable != 0;
    QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::QIXDeviceEnumeratorMac() Begin!");
}

QIXDeviceEnumeratorMac::~QIXDeviceEnumeratorMac() {
    if (m_bInited.load()) UnInit();
    CleanDeviceInfo();
}

int QIXDeviceEnumeratorMac::Init() {
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::Init(), there is no m_pAudioMainDispatcher!");
        return kAudioFail;
    }
    auto body = [this]() {
        if (m_bInited.load()) return 0;
        CleanDeviceInfo();  // a fresh list reports no changes
        {
            std::lock_guard<std::recursive_mutex> g(m_DeviceListLock);
            m_Microphones.clear();
            m_Speakers.clear();
            m_nMicrophoneNum.store(0);
            m_nSpeakerNum.store(0);
        }
        m_defaultPlaybackDeviceID = QixAEdeviceID();
        m_defaultCaptureDeviceID = QixAEdeviceID();
        m_DefaultInputDeviceID = 0;
        m_DefaultOutputDeviceID = 0;
        m_nDriverInstallStatus = 0;
        m_VirtualDeviceID = 0;
        QIXDeviceChangeListenerMac::Instance().AddDeviceEnumeratorObserver(this);
        GetAllHALdevs();
        m_bInited.store(true);
        return 0;
    };
    if (d->Invoke(new CMrInvokeEvent<decltype(body)>(body), false, -1) != 0) {
        QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::Init(), failed to post to Main thread!");
        return kAudioFail;
    }
    return 0;
}

int QIXDeviceEnumeratorMac::UnInit() {
    m_bInited.store(false);
    auto body = [this]() {
        QIXDeviceChangeListenerMac::Instance().RemoveDeviceEnumeratorObserver(this);
        CleanDeviceInfo();
        std::lock_guard<std::recursive_mutex> g(m_DeviceListLock);
        m_Microphones.clear();
        m_Speakers.clear();
        return 0;
    };
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        body();
    } else if (d->Invoke(new CMrInvokeEvent<decltype(body)>(body), false, -1) != 0) {
        QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::UnInit(), failed to post to Main thread!");
        body();
    }
    return 0;
}

int QIXDeviceEnumeratorMac::ReadIdentity(AudioDeviceID id, bool isInput, QixAEdeviceID& device, const char* prefix,
                                         std::string* uidOut) {
    std::string uid;
    OSStatus err = 0;
    if (!ReadString(id, kAudioDevicePropertyDeviceUID, uid, &err)) {
        QIXAE_TRACE_CID(0, CallId(),
                        prefix << ", call AudioDeviceGetProperty(kAudioDevicePropertyDeviceUID) failed, err = " << err);
        return err != 0 ? static_cast<int>(err) : -1;
    }
    if (uidOut != nullptr) *uidOut = uid;
    AudioObjectPropertyAddress tr = Addr(kAudioDevicePropertyTransportType);
    uint32_t transport = 0;
    UInt32 size = sizeof transport;
    if (AudioObjectGetPropertyData(id, &tr, 0, nullptr, &size, &transport) != 0) transport = 0;
    device.nDeviceType = ConvTransTypeToDeviceType(transport, id, isInput);

    AudioObjectPropertyScope scope = isInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
    uint32_t source = 0;
    if (!ReadDataSource(id, isInput, source)) source = 0;
    CFStringRef nick = nullptr;
    AudioValueTranslation t{&source, sizeof source, &nick, sizeof nick};
    AudioObjectPropertyAddress a = Addr(kAudioDevicePropertyDataSourceNameForIDCFString, scope);
    UInt32 tSize = sizeof t;
    std::string name;
    bool fromSource = false, named = false;
    err = AudioObjectGetPropertyData(id, &a, 0, nullptr, &tSize, &t);
    if (err == 0 && nick != nullptr) {
        name = ToUtf8(nick);
        CFRelease(nick);
        fromSource = named = true;
        QIXAE_TRACE_CID(2, CallId(), prefix << " FriendlyName is " << MaskNameForLog(name) << " halID is " << uid);
    } else {
        QIXAE_TRACE_CID(2, CallId(),
                        prefix << ", call AudioDeviceGetProperty(kAudioDevicePropertyDataSourceNameForIDCFString) "
                                  "failed, err = ,then try to get normal name"
                               << err);
        AudioObjectPropertyAddress n = Addr(kAudioObjectPropertyName, scope);
        CFStringRef s = nullptr;
        UInt32 nSize = sizeof s;
        err = AudioObjectGetPropertyData(id, &n, 0, nullptr, &nSize, &s);
        if (err == 0 && s != nullptr) {
            name = ToUtf8(s);
            CFRelease(s);
            named = true;
            QIXAE_TRACE_CID(2, CallId(), prefix << " Normal Name is " << MaskNameForLog(name) << " halID is " << uid);
        } else {
            QIXAE_TRACE_CID(0, CallId(),
                            prefix << ", call AudioDeviceGetProperty(kAudioDevicePropertyDeviceNameCFString) failed, err = "
                                   << err);
        }
    }
    if (named) {
        device.flow = isInput ? 0u : 1u;
        device.dwWaveID = id;
        StoreText(device.sFriendlyName, device.nFriendlyNameLen, name);
        StoreText(device.sCoreID, device.nCoreIDLen, uid);
        device.sInterfaceID[0] = (isInput && fromSource) ? 'm' : 's';
    }
    return 0;
}

namespace {

void ClearTexts(QixAEdeviceID& d) {
    std::memset(d.sCoreID, 0, sizeof d.sCoreID);
    std::memset(d.sGUID, 0, sizeof d.sGUID);
    std::memset(d.sFriendlyName, 0, sizeof d.sFriendlyName);
    std::memset(d.sInterfaceID, 0, sizeof d.sInterfaceID);
}

bool ReadSystemDefault(AudioObjectPropertySelector sel, AudioDeviceID& id, OSStatus& err) {
    AudioObjectPropertyAddress a = Addr(sel);
    UInt32 size = sizeof id;
    id = 0;
    err = AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &id);
    return err == 0;
}

// Copies through a temporary so that source and destination may be the same.
void CopyRecord(QixAEdeviceID& to, const QixAEdeviceID& from) {
    QixAEdeviceID tmp;
    CopyDeviceId(&tmp, &from);
    CopyDeviceId(&to, &tmp);
}

}  // namespace

int QIXDeviceEnumeratorMac::SpeakerJob(QixAEdeviceID& device, int type) {
    if (m_bInSharing) {
        if (!FindDevice(m_defaultPlaybackDeviceID.dwWaveID, false)) {
            std::lock_guard<std::recursive_mutex> g(m_DeviceListLock);
            if (m_Speakers.empty()) {
                m_defaultPlaybackDeviceID = QixAEdeviceID();
            } else {
                CopyRecord(m_defaultPlaybackDeviceID, m_Speakers[0]);
                QIXAE_TRACE_CID(2, CallId(),
                                "QIXDeviceEnumeratorMac::GetSysDefaultSpeaker(),sharing, use the 0 device as default, "
                                "m_defaultPlaybackDeviceID.dwWaveID:"
                                    << m_defaultPlaybackDeviceID.dwWaveID);
            }
        }
        CopyRecord(device, m_defaultPlaybackDeviceID);
        return 0;
    }
    AudioDeviceID id = 0;
    OSStatus err = 0;
    if (!ReadSystemDefault(kAudioHardwarePropertyDefaultOutputDevice, id, err)) {
        QIXAE_TRACE_CID(0, CallId(),
                        "QIXDeviceEnumeratorMac::GetSysDefaultSpeaker(), call "
                        "AudioObjectGetPropertyData(kAudioHardwarePropertyDefaultOutputDevice) failed, err = "
                            << err);
        return 0;
    }
    if (IsVirtualDevice(id)) {
        if (!FindDevice(m_defaultPlaybackDeviceID.dwWaveID, false)) {
            QIXAE_TRACE_CID(2, CallId(),
                            "QIXDeviceEnumeratorMac::GetSysDefaultSpeaker(), default speak is virtual device, did not "
                            "find before default device:"
                                << m_defaultPlaybackDeviceID.dwWaveID);
            std::lock_guard<std::recursive_mutex> g(m_DeviceListLock);
            if (!m_Speakers.empty()) CopyRecord(m_defaultPlaybackDeviceID, m_Speakers[0]);
        }
        id = m_defaultPlaybackDeviceID.dwWaveID;
    }
    int r = ReadIdentity(id, false, device, "QIXDeviceEnumeratorMac::GetSysDefaultSpeaker()", nullptr);
    if (r != 0) return r;
    if (!IsVirtualDevice(device.dwWaveID)) CopyRecord(m_defaultPlaybackDeviceID, device);
    QIXAE_TRACE_CID(2, CallId(),
                    "[CheckPoint]" << "[DeviceEnumerator]" << "[Playback]"
                                   << "[DefaultDevice]Default playback device's name is "
                                   << MaskedFriendlyName(device) << ", type is " << type);
    return 0;
}

int QIXDeviceEnumeratorMac::GetSysDefaultSpeaker(QixAEdeviceID& device, int type) {
    if (!m_bInited.load()) {
        QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::GetSysDefaultSpeaker(), Not initialize!");
        return -1;
    }
    ClearTexts(device);
    return RunLookup("GetSysDefaultSpeaker", [this, &device, type]() { return SpeakerJob(device, type); });
}

int QIXDeviceEnumeratorMac::MicrophoneJob(QixAEdeviceID& device, int type) {
    if (!m_bInited.load()) {
        QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::GetSysDefaultMicrophone(), Not initialize!");
        return -1;
    }
    ClearTexts(device);
    AudioDeviceID id = 0;
    OSStatus err = 0;
    if (!ReadSystemDefault(kAudioHardwarePropertyDefaultInputDevice, id, err)) {
        QIXAE_TRACE_CID(0, CallId(),
                        "QIXDeviceEnumeratorMac::GetSysDefaultMicrophone(), call "
                        "AudioObjectGetPropertyData(kAudioHardwarePropertyDefaultInputDevice) failed, err = "
                            << err);
        return 0;
    }
    if (IsVirtualDevice(id)) {
        if (!FindDevice(m_defaultCaptureDeviceID.dwWaveID, true)) {
            std::lock_guard<std::recursive_mutex> g(m_DeviceListLock);
            if (!m_Microphones.empty()) CopyRecord(m_defaultCaptureDeviceID, m_Microphones[0]);
        }
        id = m_defaultCaptureDeviceID.dwWaveID;
    }
    std::string uid;
    int r = ReadIdentity(id, true, device, "QIXDeviceEnumeratorMac::GetSysDefaultMicrophone()", &uid);
    if (r != 0) return r;
    unsigned rate = 48000;
    GetDefaultSampleRateByUID(uid, rate);
    device.nSampleRate = rate;
    QIXAE_TRACE_CID(2, CallId(),
                    "[CheckPoint]" << "[DeviceEnumerator]" << "[Capture]"
                                   << "[DefaultDevice]Default capture device's name is "
                                   << MaskedFriendlyName(device) << ", type is " << type);
    return 0;
}

int QIXDeviceEnumeratorMac::GetSysDefaultMicrophone(QixAEdeviceID& device, int type) {
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::GetSysDefaultMicrophone(), end there is no m_pAudioMainDispatcher!");
        return kAudioFail;
    }
    auto body = [this, &device, type]() { return MicrophoneJob(device, type); };
    if (d->Invoke(new CMrInvokeEvent<decltype(body)>(body), false, -1) != 0) {
        QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::GetSysDefaultMicrophone(), end failed to post to Main thread!");
        return kAudioFail;
    }
    return 0;
}

int QIXDeviceEnumeratorMac::ReadSystemDefaultDevice(QixAEdeviceID& device) {
    AudioDeviceID id = 0;
    OSStatus err = 0;
    if (!ReadSystemDefault(kAudioHardwarePropertyDefaultOutputDevice, id, err)) {
        QIXAE_TRACE_CID(0, CallId(),
                        "QIXDeviceEnumeratorMac::ReadSystemDefaultDevice(), call "
                        "AudioObjectGetPropertyData(kAudioHardwarePropertyDefaultOutputDevice) failed, err = "
                            << err);
        return 0;
    }
    int r = ReadIdentity(id, false, device, "QIXDeviceEnumeratorMac::ReadSystemDefaultDevice()", nullptr);
    if (r == 0 && !IsVirtualDevice(device.dwWaveID)) CopyRecord(m_defaultPlaybackDeviceID, device);
    return r;
}

int QIXDeviceEnumeratorMac::GetSystemDefaultOutputDevice(QixAEdeviceID& device) {
    if (!m_bInited.load()) {
        QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::GetSystemDefaultOutputDevice(), Not initialize!");
        return -1;
    }
    ClearTexts(device);
    return RunLookup("GetSystemDefaultOutputDevice", [this, &device]() {
        ReadSystemDefaultDevice(device);
        QIXAE_TRACE_CID(1, CallId(),
                        "QIXDeviceEnumeratorMac::GetSystemDefaultOutputDevice(), read: " << MaskedFriendlyName(device));
        return 0;
    });
}

int QIXDeviceEnumeratorMac::IndetifyDeviceTypeBySourceID(bool isInput, uint32_t sourceId) {
    if (isInput) {
        if (sourceId == QIX_FOURCC('e', 'm', 'i', 'c')) return 100;
        return 1;
    }
    if (sourceId == QIX_FOURCC('h', 'd', 'p', 'n')) return 100;
    return 1;
}

int QIXDeviceEnumeratorMac::ConvTransTypeToDeviceType(uint32_t transportType, AudioDeviceID id, bool isInput) {
    switch (transportType) {
        case kAudioDeviceTransportTypeBuiltIn: {
            uint32_t source = 0;
            if (!ReadDataSource(id, isInput, source)) {
                QIXAE_TRACE(0, "QIXDeviceEnumeratorMac::ConvTransTypeToDeviceType, Error getting the datasource of the "
                               "built-in audio device to determine whether it's internal or external err=");
                return 1;
            }
            return IndetifyDeviceTypeBySourceID(isInput, source);
        }
        case kAudioDeviceTransportTypeAggregate: return 2;
        case kAudioDeviceTransportTypeVirtual: return 3;
        case kAudioDeviceTransportTypePCI: return 4;
        case kAudioDeviceTransportTypeUSB: return 5;
        case kAudioDeviceTransportTypeFireWire: return 6;
        case kAudioDeviceTransportTypeBluetooth:
        case kAudioDeviceTransportTypeBluetoothLE: return 7;
        case kAudioDeviceTransportTypeHDMI: return 8;
        case kAudioDeviceTransportTypeDisplayPort: return 9;
        case kAudioDeviceTransportTypeAirPlay: return 10;
        case kAudioDeviceTransportTypeAVB: return 11;
        case kAudioDeviceTransportTypeThunderbolt: return 12;
        case kAudioDeviceTransportTypeContinuityCaptureWired: return 15;
        case kAudioDeviceTransportTypeContinuityCaptureWireless: return 16;
        default: return 0;
    }
}

AudioDeviceID QIXDeviceEnumeratorMac::GetDeviceIDByUID(const std::string& uid) {
    if (uid.empty()) {
        QIXAE_TRACE(1, "QIXDeviceEnumeratorMac::GetDeviceIDByUID() wrong param!");
        return 0;
    }
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, uid.c_str(), kCFStringEncodingUTF8);
    if (s == nullptr) return 0;
    AudioDeviceID id = 0;
    AudioValueTranslation t{&s, sizeof s, &id, sizeof id};
    AudioObjectPropertyAddress a = Addr(kAudioHardwarePropertyDeviceForUID);
    UInt32 size = sizeof t;
    OSStatus r = AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &t);
    CFRelease(s);
    QIXAE_TRACE(2, "QIXDeviceEnumeratorMac::GetDeviceIDByUID(), result = " << r);
    return r == 0 ? id : 0;
}

bool QIXDeviceEnumeratorMac::GetDefaultSampleRateByUID(const std::string& uid, unsigned& rate) {
    rate = 48000;
    AudioDeviceID id = GetDeviceIDByUID(uid);
    if (id == 0) {
        QIXAE_TRACE(1, "QIXDeviceEnumeratorMac::GetDefaultSampleRateByUID error!");
        return false;
    }
    Float64 nominal = 0;
    UInt32 size = sizeof nominal;
    AudioObjectPropertyAddress a = Addr(kAudioDevicePropertyNominalSampleRate);
    OSStatus r = AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, &nominal);
    if (r != 0) {
        QIXAE_TRACE(1, "QIXDeviceEnumeratorMac::GetDefaultSampleRateByUID, call AudioObjectGetPropertyData failed, err = "
                           << r);
        return false;
    }
    rate = static_cast<unsigned>(nominal);
    return true;
}

bool QIXDeviceEnumeratorMac::IsVirtualDevice(AudioDeviceID id) {
    if (id == 0) return false;
    std::string uid;
    OSStatus err = 0;
    if (!ReadString(id, kAudioDevicePropertyDeviceUID, uid, &err)) {
        QIXAE_TRACE(0, "QIXDeviceEnumeratorMac::IsVirtualDevice(), call "
                       "AudioObjectGetPropertyDataSize(kAudioDevicePropertyDeviceUID) failed, err = "
                           << err);
        return false;
    }
    return uid.find(kVirtualUidPrefix) != std::string::npos;
}

void QIXDeviceEnumeratorMac::GetDeviceInfo(const MacVoipAUDeviceInfo& entry, QixAEdeviceID& record) {
    record.flow = entry.output ? 1u : 0u;
    record.dwWaveID = entry.deviceId;
    record.nDeviceType = ConvTransTypeToDeviceType(entry.transportType, entry.deviceId, entry.input);
    StoreText(record.sFriendlyName, record.nFriendlyNameLen, entry.name);
    StoreText(record.sCoreID, record.nCoreIDLen, entry.uid);
    std::memset(record.sInterfaceID, 0, sizeof record.sInterfaceID);
    if (entry.output)
        record.sInterfaceID[0] = 's';
    else if (entry.input)
        record.sInterfaceID[0] = 'm';
    unsigned rate = 48000;
    GetDefaultSampleRateByUID(entry.uid, rate);
    record.nSampleRate = rate;
}

int QIXDeviceEnumeratorMac::GetAllHALdevs() {
    QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::GetAllHALdevs(), begin.");
    for (MacVoipAUDeviceInfo& e : m_CoreAudioDevices) e.presence = 2;

    AudioObjectPropertyAddress devs = Addr(kAudioHardwarePropertyDevices);
    UInt32 size = 0;
    OSStatus err = AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devs, 0, nullptr, &size);
    if (err != 0) {
        QIXAE_TRACE_CID(0, CallId(),
                        "QIXDeviceEnumeratorMac::GetAllHALdevs(), call "
                        "AudioObjectGetPropertyDataSize(kAudioHardwarePropertyDevices) failed, err = "
                            << err);
        CleanDeviceInfo();
        return static_cast<int>(err);
    }
    if (size < sizeof(AudioDeviceID)) {
        QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::GetAllHALdevs() nCoreAudioDeviceNum_New = " << 0);
        CleanDeviceInfo();
        return -1;
    }
    std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID), 0);
    err = AudioObjectGetPropertyData(kAudioObjectSystemObject, &devs, 0, nullptr, &size, ids.data());
    if (err != 0) {
        QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::GetAllHALdevs() p_CADeviceIDs error = " << err);
        CleanDeviceInfo();
        return -1;
    }
    ids.resize(std::min<size_t>(ids.size(), size / sizeof(AudioDeviceID)));

    const bool havePrevious = m_bHaveList && !m_CoreAudioDevices.empty();
    std::vector<MacVoipAUDeviceInfo> work;
    unsigned inputs = 0, outputs = 0, found = 0;
    auto changeRecord = [this](const MacVoipAUDeviceInfo& e, uint32_t flow, QIXAEDeviceChangeType kind) {
        QixAEdeviceChangeInfo c;
        GetDeviceInfo(e, c.device);
        c.device.flow = flow;
        c.change = kind;
        m_vecDeviceChanges.push_back(c);
    };

    for (AudioDeviceID id : ids) {
        MacVoipAUDeviceInfo e;
        e.deviceId = id;
        if (!ReadString(id, kAudioObjectPropertyName, e.name, &err)) {
            QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::GetAllHALdevs() get device name error = " << err);
            continue;  // unusable: left out of the list
        }
        if (!ReadString(id, kAudioDevicePropertyDeviceUID, e.uid, &err)) {
            QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::GetAllHALdevs() get device UID error = " << err);
            continue;
        }
        AudioObjectPropertyAddress tr = Addr(kAudioDevicePropertyTransportType);
        UInt32 trSize = sizeof e.transportType;
        if (AudioObjectGetPropertyData(id, &tr, 0, nullptr, &trSize, &e.transportType) != 0) e.transportType = 0;
        const size_t prefixLen = std::strlen(kVirtualUidPrefix);
        e.isVirtual = e.uid.size() >= prefixLen && e.uid.find(kVirtualUidPrefix) != std::string::npos;
        QIXAE_TRACE_CID(2, CallId(),
                        "QIXDeviceEnumeratorMac::GetAllHALdevs() List device info name = "
                            << MaskNameForLog(e.name) << " and UID = " << e.uid << " audioDeviceId = " << id);

        AudioStreamBasicDescription fmt;
        UInt32 fmtSize = sizeof fmt;
        AudioObjectPropertyAddress in = Addr(kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput);
        if (AudioObjectGetPropertyData(id, &in, 0, nullptr, &fmtSize, &fmt) == 0) {
            e.input = true;
            if (!e.isVirtual) ++inputs;
            AudioObjectPropertyAddress out = Addr(kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeOutput);
            fmtSize = sizeof fmt;
            if (AudioObjectGetPropertyData(id, &out, 0, nullptr, &fmtSize, &fmt) == 0) {
                e.output = true;
                if (!e.isVirtual) ++outputs;
            }
        } else {
            e.output = true;
            if (!e.isVirtual) ++outputs;
        }

        if (e.input != e.output) {
            // Nick name: the data source's name replaces the HAL name.
            uint32_t source = 0;
            AudioObjectPropertyScope scope = e.input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
            bool named = false;
            if (ReadDataSource(id, e.input, source)) {
                CFStringRef nick = nullptr;
                AudioValueTranslation t{&source, sizeof source, &nick, sizeof nick};
                AudioObjectPropertyAddress a = Addr(kAudioDevicePropertyDataSourceNameForIDCFString, scope);
                UInt32 tSize = sizeof t;
                if (AudioObjectGetPropertyData(id, &a, 0, nullptr, &tSize, &t) == 0 && nick != nullptr) {
                    e.name = ToUtf8(nick);
                    CFRelease(nick);
                    named = true;
                }
            }
            if (!named)
                QIXAE_TRACE_CID(3, CallId(),
                                "QIXDeviceEnumeratorMac::GetAllHALdevs() kAudioDevicePropertyDataSource error,no nick name");
        }

        if (havePrevious) {
            int k = -1;
            for (size_t i = 0; i < m_CoreAudioDevices.size(); ++i) {
                if (m_CoreAudioDevices[i].uid == e.uid && m_CoreAudioDevices[i].name == e.name) {
                    k = static_cast<int>(i);
                    break;
                }
            }
            if (k >= 0) {
                m_CoreAudioDevices[static_cast<size_t>(k)].presence = 0;
                ++found;
            } else {
                if (e.input && !e.isVirtual) changeRecord(e, 0, kQixAEDeviceAdded);
                if (e.output && !e.isVirtual) changeRecord(e, 1, kQixAEDeviceAdded);
            }
        }
        work.push_back(std::move(e));
    }

    if (havePrevious && found < m_CoreAudioDevices.size()) {
        for (const MacVoipAUDeviceInfo& old : m_CoreAudioDevices) {
            if (old.presence != 2) continue;
            if (old.input && !old.isVirtual) changeRecord(old, 0, kQixAEDeviceRemoved);
            if (old.output && !old.isVirtual) changeRecord(old, 1, kQixAEDeviceRemoved);
        }
    }
    AddDevicePropertyListener(kMacDevDataSource, false);
    AddDevicePropertyListener(kMacDevStreamFormat, false);
    m_CoreAudioDevices.clear();

    if (work.empty()) {
        QIXAE_TRACE_CID(0, CallId(),
                        "QIXDeviceEnumeratorMac::GetAllHALdevs() m_nCoreAudioDeviceNum = "
                            << 0 << ", nCoreAudioDeviceNum_New = " << ids.size()
                            << ", nErrorDeviceCount = " << ids.size());
        m_bHaveList = false;
        return -2;
    }
    m_CoreAudioDevices = std::move(work);
    m_bHaveList = true;
    AddDevicePropertyListener(kMacDevDataSource, true);
    AddDevicePropertyListener(kMacDevStreamFormat, true);
    GetDeviceListInfo(inputs, outputs);
    return 0;
}

void QIXDeviceEnumeratorMac::GetDeviceListInfo(unsigned inputs, unsigned outputs) {
    std::lock_guard<std::recursive_mutex> g(m_DeviceListLock);
    std::vector<QixAEdeviceID> mics, spks;
    mics.reserve(inputs);
    spks.reserve(outputs);
    for (const MacVoipAUDeviceInfo& e : m_CoreAudioDevices) {
        if (e.isVirtual) continue;
        if (e.input && mics.size() < inputs) {
            QixAEdeviceID r;
            GetDeviceInfo(e, r);
            r.flow = 0;
            mics.push_back(r);
        }
        if (e.output && spks.size() < outputs) {
            QixAEdeviceID r;
            GetDeviceInfo(e, r);
            r.flow = 1;
            spks.push_back(r);
        }
    }
    m_Microphones = std::move(mics);
    m_Speakers = std::move(spks);
    m_nMicrophoneNum.store(static_cast<uint32_t>(m_Microphones.size()));
    m_nSpeakerNum.store(static_cast<uint32_t>(m_Speakers.size()));
    PrintDevice();
}

void QIXDeviceEnumeratorMac::PrintDevice() {
    QIXAE_TRACE_CID(2, CallId(),
                    "QIXDeviceEnumeratorMac::PrintDevice, there are "
                        << m_Microphones.size() << " input devices, and there are " << m_Speakers.size()
                        << " output devices in the system.");
    auto line = [this](const QixAEdeviceID& r, size_t i, size_t n, bool capture) {
        QIXAE_TRACE_CID(2, CallId(),
                        "[CheckPoint]" << "[DeviceEnumerator]" << (capture ? "[Capture]" : "[Playback]")
                                       << "[DeviceInformation] There are " << n
                                       << (capture ? " capture device, the " : " playback device, the ") << i
                                       << " device is: flow = " << r.flow << ", dwWaveID = " << r.dwWaveID
                                       << ", sFriendlyName = " << MaskedFriendlyName(r)
                                       << ", sCoreID = " << FieldText(r.sCoreID, sizeof r.sCoreID)
                                       << ", sGUID = " << FieldText(r.sGUID, sizeof r.sGUID)
                                       << ", sInterfaceID = " << FieldText(r.sInterfaceID, sizeof r.sInterfaceID));
    };
    for (size_t i = 0; i < m_Microphones.size(); ++i) line(m_Microphones[i], i, m_Microphones.size(), true);
    for (size_t i = 0; i < m_Speakers.size(); ++i) line(m_Speakers[i], i, m_Speakers.size(), false);
}

std::vector<QixAEdeviceChangeInfo> QIXDeviceEnumeratorMac::TakeDeviceChanges() {
    std::vector<QixAEdeviceChangeInfo> out;
    out.swap(m_vecDeviceChanges);
    return out;
}

bool QIXDeviceEnumeratorMac::FindDevice(AudioDeviceID id, bool isInput) {
    std::lock_guard<std::recursive_mutex> g(m_DeviceListLock);
    const std::vector<QixAEdeviceID>& list = isInput ? m_Microphones : m_Speakers;
    for (const QixAEdeviceID& r : list)
        if (r.dwWaveID == id) return true;
    return false;
}

void QIXDeviceEnumeratorMac::CleanDeviceInfo() {
    AddDevicePropertyListener(kMacDevDataSource, false);
    AddDevicePropertyListener(kMacDevStreamFormat, false);
    m_CoreAudioDevices.clear();
    m_bHaveList = false;
    m_vecDeviceChanges.clear();
}

int QIXDeviceEnumeratorMac::GetByIndex(bool speaker, int index, QixAEdeviceID& record) {
    const char* name = speaker ? "GetSpeakerByIndex" : "GetMicrophoneByIndex";
    return RunLookup(name, [this, speaker, index, &record, name]() -> int {
        if (!m_bInited) {
            QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::" << name << "(), Not initialize!");
            return -1;
        }
        const std::vector<QixAEdeviceID>& list = speaker ? m_Speakers : m_Microphones;
        if (index < 0 || static_cast<size_t>(index) >= list.size()) return static_cast<int>(TAV_E_INVALIDARG);
        const QixAEdeviceID& src = list[static_cast<size_t>(index)];
        std::memcpy(record.sFriendlyName, src.sFriendlyName, sizeof record.sFriendlyName);
        std::memcpy(record.sCoreID, src.sCoreID, sizeof record.sCoreID);
        std::memcpy(record.sGUID, src.sGUID, sizeof record.sGUID);
        std::memcpy(record.sInterfaceID, src.sInterfaceID, sizeof record.sInterfaceID);
        std::memcpy(record.sReserved, src.sReserved, sizeof record.sReserved);
        record.nFriendlyNameLen = kTextField;
        record.nCoreIDLen = kTextField;
        record.flow = src.flow;
        record.dwWaveID = src.dwWaveID;
        record.nDeviceType = src.nDeviceType;
        record.nSampleRate = src.nSampleRate;
        return 0;
    });
}

int QIXDeviceEnumeratorMac::GetSpeakerByIndex(int index, QixAEdeviceID& record) { return GetByIndex(true, index, record); }

int QIXDeviceEnumeratorMac::GetMicrophoneByIndex(int index, QixAEdeviceID& record) {
    return GetByIndex(false, index, record);
}

int QIXDeviceEnumeratorMac::CheckDeviceSamplateStatus(QixAEdeviceID& record, int& status) {
    return RunLookup("CheckDeviceSamplateStatus", [this, &record, &status]() -> int {
        if (!m_bInited) {
            QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::CheckDeviceSamplateStatus(), Not initialize!");
            return 0;
        }
        char uid[QIXAE_DEVICE_TEXT_LEN];
        std::memcpy(uid, record.sCoreID, sizeof uid);
        uid[sizeof uid - 1] = '\0';  // the caller's record need not be terminated
        unsigned rate = 48000;
        GetDefaultSampleRateByUID(uid, rate);
        status = rate != record.nSampleRate ? 1 : 0;
        QIXAE_TRACE_CID(2, CallId(),
                        "QIXDeviceEnumeratorMac::CheckDeviceSamplateStatus()  status:"
                            << status << ",device:" << uid << ",device type:" << record.flow);
        return 0;
    });
}

int QIXDeviceEnumeratorMac::GetQIXAEDeviceIDByDeviceID(QixAEdeviceID& record, AudioDeviceID id) {
    return RunLookup("GetQIXAEDeviceIDByDeviceID", [this, &record, id]() -> int {
        if (!m_bInited) {
            QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::GetQIXAEDeviceIDByDeviceID(), Not initialize!");
            return -1;
        }
        record.sCoreID[0] = '\0';
        std::string uid;
        OSStatus err = 0;
        if (!ReadString(id, kAudioDevicePropertyDeviceUID, uid, &err)) {
            if (err != 0)
                QIXAE_TRACE_CID(0, CallId(),
                                "QIXDeviceEnumeratorMac::GetQIXAEDeviceIDByDeviceID(), call "
                                "AudioDeviceGetProperty(kAudioDevicePropertyDeviceUID) failed, err = "
                                    << err);
            return static_cast<int>(TAV_E_OPERATION_FAILED);
        }
        if (uid.empty() || uid.size() > kTextField) return static_cast<int>(TAV_E_OPERATION_FAILED);
        std::memcpy(record.sCoreID, uid.c_str(), uid.size() + 1);
        return 0;
    });
}

void QIXDeviceEnumeratorMac::AddDevicePropertyListener(MacDevMessage kind, bool add) {
    AudioObjectPropertyAddress a{kind == kMacDevDataSource ? kAudioDevicePropertyDataSource
                                                           : kAudioDevicePropertyStreamFormat,
                                 kAudioObjectPropertyScopeInput, kAudioObjectPropertyElementMain};
    for (const MacVoipAUDeviceInfo& e : m_CoreAudioDevices) {
        if (e.input)
            a.mScope = kAudioObjectPropertyScopeInput;
        else if (e.output)
            a.mScope = kAudioObjectPropertyScopeOutput;
        OSStatus r = add ? AudioObjectAddPropertyListener(e.deviceId, &a, &AudioDevicePropertyListener, this)
                         : AudioObjectRemovePropertyListener(e.deviceId, &a, &AudioDevicePropertyListener, this);
        if (r != 0) {
            if (add)
                QIXAE_TRACE_CID(0, CallId(),
                                "QIXDeviceEnumeratorMac::AudioObjectAddPropertyListener() kAudioDevicePropertyDataSource err = "
                                    << r);
            else
                QIXAE_TRACE_CID(
                    0, CallId(),
                    "QIXDeviceEnumeratorMac::AudioObjectRemovePropertyListener() kAudioDevicePropertyDataSource err = " << r);
        }
    }
}

OSStatus QIXDeviceEnumeratorMac::AudioDevicePropertyListener(AudioObjectID object, UInt32 count,
                                                             const AudioObjectPropertyAddress* addresses,
                                                             void* clientData) {
    auto* self = static_cast<QIXDeviceEnumeratorMac*>(clientData);
    if (self == nullptr) {
        QIXAE_TRACE(0, "QIXDeviceEnumeratorMac::AudioDevicePropertyListener() p_self==NULL");
        return 0;
    }
    if (addresses == nullptr) return 0;
    for (UInt32 i = 0; i < count; ++i) {
        if (addresses[i].mSelector == kAudioDevicePropertyStreamFormat) {
            QIXAE_TRACE(2, "QIXDeviceEnumeratorMac::kAudioDevicePropertyStreamFormat stream format changed from deviceID:"
                               << object);
            self->OnAudioSystemCallbackProc(Device_StreamFormatChange, false);
            return 0;
        }
        if (addresses[i].mSelector == kAudioDevicePropertyDataSource) {
            QIXAE_TRACE(2, "QIXDeviceEnumeratorMac::AudioDevicePropertyListener dataSourceId changed from deviceID:" << object);
            uint32_t source = 0;
            UInt32 size = sizeof source;
            if (AudioObjectGetPropertyData(object, &addresses[i], 0, nullptr, &size, &source) != 0) source = 0;
            if (source == QIX_FOURCC('h', 'd', 'p', 'n')) self->m_bHeadphoneSourceSeen.store(true);
            if (source == QIX_FOURCC('i', 's', 'p', 'k')) self->m_bInternalSpeakerSourceSeen.store(true);
            self->OnAudioSystemCallbackProc(Device_ListChange, true);
            return 0;
        }
    }
    return 0;
}

void QIXDeviceEnumeratorMac::OnAudioSystemCallbackProc(MacSysEventType type, bool pluginOrOut) {
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::OnAudioSystemCallbackProc(), there is no m_pAudioMainDispatcher!");
        return;
    }
    // The job holds a reference so that it never runs on a destroyed
    // enumerator; news for an enumerator already going is dropped.
    if (!TryAddRef()) return;
    auto body = [this, type, pluginOrOut]() {
        HandleChange(type, pluginOrOut);
        Release();
        return 0;
    };
    if (d->Invoke(new CMrInvokeEvent<decltype(body)>(body), true, -1) != 0) {
        QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::OnAudioSystemCallbackProc(), failed to post to Main thread!");
        Release();
    }
}

void QIXDeviceEnumeratorMac::HandleChange(MacSysEventType type, bool pluginOrOut) {
    if (!m_bInited.load()) {
        QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::OnAudioSystemCallbackProc(), Not initialize!");
        return;
    }
    switch (type) {
        case Device_ListChange:
            QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::OnAudioSystemCallbackProc() Device_ListChange!");
            OnDevicesListChanged(pluginOrOut);
            break;
        case Device_DefaultOutputDeviceChange:
            QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::OnAudioSystemCallbackProc() Device_DefaultOutputDeviceChange!");
            OnDefaultOutputDeviceChanged();
            break;
        case Device_DefaultInputDeviceChange:
            QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::OnAudioSystemCallbackProc() Device_DefaultInputDeviceChange!");
            OnDefaultInputDeviceChanged();
            break;
        case Device_PluginStatusChange:
            QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::OnAudioSystemCallbackProc() Device_PluginStatusChange!");
            break;
        case Device_StreamFormatChange:
            QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::OnAudioSystemCallbackProc() Device_StreamFormatChange!");
            OnDeviceStreamFormatChanged();
            break;
        default:
            break;
    }
}

bool QIXDeviceEnumeratorMac::CheckDeviceChangeStatus() {
    AudioObjectPropertyAddress a = Addr(kAudioHardwarePropertyDevices);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &size) != 0) return true;
    size_t halCount = size / sizeof(AudioDeviceID);
    QIXAE_TRACE_CID(2, CallId(),
                    "[MACOSX ]:" << "QIXDeviceEnumeratorMac::CheckDeviceChangeStatus, new device number is:" << halCount
                                 << ", m_nCoreAudioDeviceNum is:" << m_CoreAudioDevices.size());
    return halCount != m_CoreAudioDevices.size();
}

void QIXDeviceEnumeratorMac::OnDevicesListChanged(bool pluginOrOut) {
    bool changed = CheckDeviceChangeStatus();
    if (!m_bInternalSpeakerSourceSeen.load() && !m_bHeadphoneSourceSeen.load() && !changed) {
        QIXAE_TRACE_CID(2, CallId(),
                        "[MACOSX ]:" << "QIXDeviceEnumeratorMac::OnDevicesListChanged, the device number is SAME,bPluginOrOut:"
                                     << pluginOrOut);
        return;
    }
    m_vecDeviceChanges.clear();
    GetAllHALdevs();
    // Work on a copy: a sharing re-check below may rebuild nothing, but the
    // records must stay valid while they are reported.
    std::vector<QixAEdeviceChangeInfo> changes = m_vecDeviceChanges;
    for (QixAEdeviceChangeInfo& c : changes) {
        if (pluginOrOut) c.change = kQixAEDeviceReReported;
        NotifyDeviceChange(c.device, c.change, pluginOrOut);
        if (m_bInSharing && (c.change == kQixAEDeviceAdded || c.change == kQixAEDeviceRemoved) && c.device.flow == 1) {
            QIXAE_TRACE_CID(2, CallId(),
                            "[MACOSX ]:" << "QIXDeviceEnumeratorMac::OnDevicesListChanged, sharing and notify default "
                                            "output device changed.");
            OnDefaultOutputDeviceChanged();
        }
    }
}

void QIXDeviceEnumeratorMac::OnDefaultInputDeviceChanged() {
    AudioDeviceID id = 0;
    OSStatus err = 0;
    if (!ReadSystemDefault(kAudioHardwarePropertyDefaultInputDevice, id, err)) {
        QIXAE_TRACE_CID(0, CallId(),
                        "[MACOSX ]:" << "QIXDeviceEnumeratorMac::InputDefaultDeviceChangedEvent, call "
                                        "kAudioHardwarePropertyDefaultInputDevice failed, err = "
                                     << err);
        id = 0;
    }
    if (IsVirtualDevice(id)) {
        QIXAE_TRACE_CID(2, CallId(),
                        "QIXDeviceEnumeratorMac::OnDefaultInputDeviceChanged, current is virtual device, ignore and return");
        return;
    }
    m_DefaultInputDeviceID = id;
    QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::OnDefaultInputDeviceChanged, defaultid is :" << id);
    QixAEdeviceID record;
    GetSysDefaultMicrophone(record, 1);
    CopyRecord(m_defaultCaptureDeviceID, record);
    NotifyDefaultDeviceChange(kQixAEDeviceTypeCapture);
}

void QIXDeviceEnumeratorMac::OnDefaultOutputDeviceChanged() {
    AudioDeviceID id = 0;
    OSStatus err = 0;
    if (!ReadSystemDefault(kAudioHardwarePropertyDefaultOutputDevice, id, err)) {
        QIXAE_TRACE_CID(0, CallId(),
                        "[MACOSX ]:" << "QIXDeviceEnumeratorMac::OutputDefaultDeviceChangedEvent, call "
                                        "kAudioHardwarePropertyDefaultOutputDevice failed, err = "
                                     << err);
        id = 0;
    }
    if (IsVirtualDevice(id))
        QIXAE_TRACE_CID(2, CallId(),
                        "QIXDeviceEnumeratorMac::OnDefaultOutputDeviceChanged, change to virtual device, don't need set "
                        "to default 111111");
    else
        m_DefaultOutputDeviceID = id;
    QIXAE_TRACE_CID(2, CallId(), "[MACOSX ]:" << "QIXDeviceEnumeratorMac::OutputDefaultDeviceChangedEvent, notify");
    QixAEdeviceID record;
    GetSysDefaultSpeaker(record, 1);
    CopyRecord(m_defaultPlaybackDeviceID, record);
    NotifyDefaultDeviceChange(kQixAEDeviceTypePlayback);
}

void QIXDeviceEnumeratorMac::OnDeviceStreamFormatChanged() {
    if (!m_bHaveList || m_CoreAudioDevices.empty()) {
        QIXAE_TRACE_CID(2, CallId(),
                        "QIXDeviceEnumeratorMac::OnStreamFmtChanged() returned with m_nCoreAudioDeviceNum:"
                            << m_CoreAudioDevices.size());
        return;
    }
    for (const MacVoipAUDeviceInfo& e : m_CoreAudioDevices) {
        if (e.isVirtual) continue;
        QixAEdeviceID record;
        GetDeviceInfo(e, record);
        NotifyAudioSessionDisconnected(0, &record);
        QIXAE_TRACE_CID(2, CallId(),
                        "QIXDeviceEnumeratorMac::OnStreamFmtChanged() Send AudioService RestartMsg:"
                            << record.flow << ", deviceid is:" << record.dwWaveID);
    }
}

int QIXDeviceEnumeratorMac::CreateVolumeControl(const QixAEdeviceID& id, ulmarin::IQIXOwnedVolumeControl*& control,
                                                bool exitRecover) {
    control = new QIXVolumeControlMac(id, this, CallId());
    QIXAE_TRACE_CID(2, CallId(),
                    "AudioDeviceEnumerator::CreateVolumeControl(), dwWaveID:"
                        << id.dwWaveID << ",  flow:" << id.flow << ", sFriendlyName:" << MaskedFriendlyName(id)
                        << ", exitRecover:" << exitRecover << ", volumeCtrl:" << static_cast<const void*>(control));
    return 0;
}

namespace {
constexpr const char* kInstalledDriverVersionFile =
    "/Library/Audio/Plug-Ins/HAL/VimraAudioDevice.driver/Contents/Resources/version.plist";
constexpr int kPluginMissing = static_cast<int>(0x46014184u);
}  // namespace

int QIXDeviceEnumeratorMac::GetSharingDeviceOldVersion(std::string& version) {
    char buf[256] = {};
    if (!GetDriverFileVersionString(kInstalledDriverVersionFile, buf, sizeof buf)) return static_cast<int>(TAV_E_INVALIDARG);
    version = buf;
    return 0;
}

int QIXDeviceEnumeratorMac::GetSharingDeviceNewVersion(std::string& version) {
    char buf[256] = {};
    if (!GetDriverFileVersionString(GetTavAppDriverPath(), buf, sizeof buf)) return static_cast<int>(TAV_E_INVALIDARG);
    version = buf;
    return 0;
}

int QIXDeviceEnumeratorMac::HandleTavAudioDevice(bool show) {
    return RunLookup("HandleTavAudioDevice", [this, show]() -> int {
        if (!m_bInited.load()) {
            QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::HandleTavAudioDevice(), Not initialize!");
            return -1;
        }
        CAHALAudioSystemObject system;
        CFStringRef bundle = CFStringCreateWithCString(kCFAllocatorDefault, kVirtualPluginBundleId, kCFStringEncodingUTF8);
        AudioObjectID plugIn = bundle != nullptr ? system.GetAudioPlugInForBundleID(bundle) : 0;
        if (bundle != nullptr) CFRelease(bundle);
        if (plugIn == 0xFFFFFFFFu) {
            QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::HandleTavAudioDevice Wrong in System Layer!");
            return 5;
        }
        if (plugIn == 0) {
            QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::HandleTavAudioDevice ERROR!");
            return 5;
        }
        CAHALAudioObject object(plugIn);
        CFBooleanRef hide = show ? kCFBooleanFalse : kCFBooleanTrue;
        AudioObjectPropertyAddress a{kVirtualPluginHideSelector, kAudioObjectPropertyScopeGlobal,
                                     kAudioObjectPropertyElementMain};
        return static_cast<int>(object.SetPropertyData(a, 0, nullptr, sizeof hide, &hide));
    });
}

int QIXDeviceEnumeratorMac::SetDefaultSystemSpeaker(AudioDeviceID id) {
    if (id == 0) return 0;
    QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::SetDefaultSystemSpeaker to deviceID:" << id);
    if (m_bInSharing && !IsVirtualDevice(id)) {
        QIXAE_TRACE_CID(2, CallId(),
                        "QIXDeviceEnumeratorMac::SetDefaultSystemSpeaker sharing and can't set other device to default "
                        "speaker except the virtual device");
        return -1;
    }
    AudioObjectPropertyAddress a = Addr(kAudioHardwarePropertyDefaultOutputDevice);
    OSStatus r = AudioObjectSetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, sizeof id, &id);
    if (r != 0) QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::SetDefaultSystemSpeaker() error = " << r);
    return static_cast<int>(r);
}

int QIXDeviceEnumeratorMac::SetDefaultSystemMic(AudioDeviceID id) {
    if (id == 0) return 0;
    QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::SetDefaultSystemMic to deviceID:" << id);
    AudioObjectPropertyAddress a = Addr(kAudioHardwarePropertyDefaultInputDevice);
    OSStatus r = AudioObjectSetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, sizeof id, &id);
    if (r != 0) QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::SetDefaultSystemMic() error = " << r);
    return static_cast<int>(r);
}

void QIXDeviceEnumeratorMac::SetVirtualDeviceDefault() {
    GetAllHALdevs();
    for (const MacVoipAUDeviceInfo& e : m_CoreAudioDevices) {
        if (!e.isVirtual) continue;
        m_VirtualDeviceID = e.deviceId;
        m_nDriverInstallStatus = 2;
    }
    if (m_VirtualDeviceID == 0) {
        QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::SetVirtualDeviceDefault device is empty ");
        return;
    }
    QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::SetVirtualDeviceDefault, get deviceID is " << m_VirtualDeviceID);
    int r = SetDefaultSystemSpeaker(m_VirtualDeviceID);
    if (r != 0)
        QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::SetVirtualDeviceDefault, call SetDefaultSystemSpeaker failed, err = " << r);
}

int QIXDeviceEnumeratorMac::PrepareSharingDevice() {
    return RunLookup("PrepareSharingDevice", [this]() -> int {
        if (!m_bInited.load()) {
            QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::PrepareSharingDevice(), Not initialize!");
            return -1;
        }
        if (m_bEnableSckFlag) return 0;
        QixAEdeviceID mic, spk;
        GetSysDefaultMicrophone(mic, 1);
        CopyRecord(m_defaultCaptureDeviceID, mic);
        GetSysDefaultSpeaker(spk, 1);
        CopyRecord(m_defaultPlaybackDeviceID, spk);
        AudioDeviceID id = 0;
        OSStatus err = 0;
        if (!ReadSystemDefault(kAudioHardwarePropertyDefaultOutputDevice, id, err)) {
            QIXAE_TRACE_CID(0, CallId(),
                            "QIXDeviceEnumeratorMac::GetSharingDevice, call kAudioHardwarePropertyDefaultOutputDevice failed, err = " << err);
        } else if (!IsVirtualDevice(id)) {
            // An unreadable default keeps the id saved before.
            m_DefaultOutputDeviceID = id;
            QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::PrepareSharingDevice(), save m_DefaultOutputDeviceID:" << id);
        }
        if (ReadSystemDefault(kAudioHardwarePropertyDefaultInputDevice, id, err))
            m_DefaultInputDeviceID = id;
        else
            QIXAE_TRACE_CID(0, CallId(),
                            "QIXDeviceEnumeratorMac::GetSharingDevice, call kAudioHardwarePropertyDefaultInputDevice failed, err = " << err);
        m_nDriverInstallStatus = IsTavPluginInstalled();
        QIXAE_TRACE_CID(2, CallId(),
                        "QIXDeviceEnumeratorMac::PrepareSharingDevice(), tav device driver install status = " << m_nDriverInstallStatus);
        char official[256] = {};
        char current[256] = {};
        bool rcNew = GetDriverFileVersionString(GetTavAppDriverPath(), official, sizeof official);
        bool rcOld = GetDriverFileVersionString(kInstalledDriverVersionFile, current, sizeof current);
        QIXAE_TRACE_CID(2, CallId(),
                        "QIXDeviceEnumeratorMac::PrepareSharingDevice(), the official driver version is: "
                            << official << ", the current driver version is: " << current << ", rc_new = " << rcNew
                            << ", rc_old = " << rcOld);
        if (HandleTavAudioDevice(false) != 0) {
            QixAEdeviceID lost;
            NotifyAudioSessionDisconnected(1, &lost);
            QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::HandleTavAudioDevice() Send virtual device ERROR message!");
            return kPluginMissing;
        }
        m_bInSharing = true;
        AudioDriverClient& client = AudioDriverClient::get();
        client.start(true);
        client.listenOnEvent([](const ipc::Event&) {});
        SetVirtualDeviceDefault();
        return 0;
    });
}

int QIXDeviceEnumeratorMac::GetSharingDevice(QixAEdeviceID& record, bool preparing) {
    return RunLookup("GetSharingDevice", [this, &record, preparing]() -> int {
        if (!m_bInited.load()) {
            QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::GetSharingDevice(), Not initialize!");
            return -1;
        }
        if (m_bEnableSckFlag) {
            GetSysDefaultMicrophone(record, 1);
            record.flow = QIXAE_DEVICE_SHARING_CAPTURE;
            return 0;
        }
        record.flow = QIXAE_DEVICE_SHARING_CAPTURE;
        record.nFriendlyNameLen = kTextField;
        record.nCoreIDLen = kTextField;
        ClearTexts(record);
        if (!preparing) {
            m_bInSharing = false;
            QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::GetSharingDevice(), set sharing status to false first.");
            if (FindDevice(m_DefaultOutputDeviceID, false)) {
                QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::GetSharingDevice(), roll back to default device:" << m_DefaultOutputDeviceID);
                SetDefaultSystemSpeaker(m_DefaultOutputDeviceID);
            } else {
                QIXAE_TRACE_CID(2, CallId(),
                                "QIXDeviceEnumeratorMac::GetSharingDevice(), default playback device is missing:"
                                    << m_DefaultOutputDeviceID << ",Change Device to built in device");
            }
            QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::GetSharingDevice(), setdefaultsystemmic to " << m_DefaultInputDeviceID);
            if (SetDefaultSystemMic(m_DefaultInputDeviceID) == 0)
                QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::GetSharingDevice(), set default system mic to successfully!");
        }
        for (const MacVoipAUDeviceInfo& e : m_CoreAudioDevices) {
            if (!e.isVirtual) continue;
            std::memset(record.sCoreID, 0, sizeof record.sCoreID);
            std::memcpy(record.sCoreID, e.uid.data(), std::min(e.uid.size(), sizeof record.sCoreID - 1));
            std::memset(record.sFriendlyName, 0, sizeof record.sFriendlyName);
            std::memcpy(record.sFriendlyName, e.name.data(), std::min(e.name.size(), sizeof record.sFriendlyName - 1));
            if (preparing) {
                // The conversion buffer's size, as the HAL's maximum for the text.
                record.nCoreIDLen = static_cast<uint32_t>(std::min<size_t>(
                    CFStringGetMaximumSizeForEncoding(static_cast<CFIndex>(e.uid.size()), kCFStringEncodingUTF8) + 1,
                    kTextField));
                record.nFriendlyNameLen = static_cast<uint32_t>(std::min<size_t>(
                    CFStringGetMaximumSizeForEncoding(static_cast<CFIndex>(e.name.size()), kCFStringEncodingUTF8) + 1,
                    kTextField));
                record.dwWaveID = e.deviceId;
                QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::GetSharingDevice() set to" << e.deviceId);
            }
        }
        QIXAE_TRACE_CID(2, CallId(), "QIXDeviceEnumeratorMac::GetSharingDevice deviceID:" << record.dwWaveID);
        return 0;
    });
}

int QIXDeviceEnumeratorMac::DeleteSharingDevice() {
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr) {
        QIXAE_TRACE_CID(0, CallId(), "QIXDeviceEnumeratorMac::DeleteSharingDeviceEvent(), there is no m_pAudioMainDispatcher!");
        return kAudioFail;
    }
    auto body = [this]() -> int {
        if (!m_bInited.load()) {
            QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::DeleteSharingDevice(), Not initialize!");
            return -1;
        }
        if (m_bEnableSckFlag) return 0;
        AudioDriverClient::get().stop();
        m_bInSharing = false;
        return 0;
    };
    if (d->Invoke(new CMrInvokeEvent<decltype(body)>(body), false, -1) != 0) {
        QIXAE_TRACE_CID(1, CallId(), "QIXDeviceEnumeratorMac::DeleteSharingDeviceEvent(), failed to post to Main thread!");
        return kAudioFail;
    }
    return 0;
}
