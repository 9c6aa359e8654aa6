#include "device/mac/QIXDeviceEnumeratorMac.h"

#include <cstring>
#include <utility>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/TaskThread.h"

namespace {

constexpr int kAudioFail = static_cast<int>(TAV_E_AUDIO_FAIL);
constexpr uint32_t kTextField = QIXAE_DEVICE_TEXT_LEN - 1;  // what records carry as text length

AudioObjectPropertyAddress Addr(AudioObjectPropertySelector sel,
                                AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal) {
    return AudioObjectPropertyAddress{sel, scope, kAudioObjectPropertyElementMain};
}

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

QIXDeviceEnumeratorMac::QIXDeviceEnumeratorMac(ulmarin::Varod* settings)
    : DeviceEnumeratorBase(0xFFFFFFFFu), m_pSettings(settings) {}

QIXDeviceEnumeratorMac::~QIXDeviceEnumeratorMac() { CleanDeviceInfo(); }

int QIXDeviceEnumeratorMac::Init() {
    int result = 0;
    auto body = [this, &result]() {
        result = GetAllHALdevs();
        // The first list reports no changes.
        m_vecDeviceChanges.clear();
        m_bInited = true;
        return 0;
    };
    IQixAeDispatch* d = GetMainDispatcher();
    if (d == nullptr || d->Invoke(new CMrInvokeEvent<decltype(body)>(body), false, -1) != 0) body();
    return result;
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
                                       << ", sFriendlyName = " << MaskNameForLog(r.sFriendlyName)
                                       << ", sCoreID = " << r.sCoreID << ", sGUID = " << r.sGUID
                                       << ", sInterfaceID = " << r.sInterfaceID);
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
    m_CoreAudioDevices.clear();
    m_bHaveList = false;
    m_vecDeviceChanges.clear();
}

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
