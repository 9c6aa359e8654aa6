/*
 * Reads and sets the volume and mute of one HAL device in one direction, and tells the registered
 * sinks about changes. The constructor resolves the UID to m_DeviceID and fixes m_bInput, and
 * later calls aim their HAL requests by these two. Changes come from the listener singleton into
 * the On...Change methods, which use Post to run a job on the main dispatcher; the job calls the
 * sinks under m_sinkLock. Lifetime is by reference count: the constructor takes a reference,
 * Destroy detaches sinks and listener and then gives it up, and each posted job holds its own.
 */
#include "device/mac/QIXVolumeControlMac.h"

#include <algorithm>
#include <cstring>

#include "coreaudio/CoreFoundation.h"
#include "device/mac/QIXVolumeChangeListenerMac.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"

namespace {

// Asks the HAL which device currently has this UID. 0 stands for no device here and in the methods
// below: it is the result for an empty UID, a string that is not valid UTF-8 and a failed query.
AudioDeviceID DeviceIdByUid(const char* uid) {
    if (uid == nullptr || uid[0] == '\0') return 0;
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, uid, kCFStringEncodingUTF8);
    if (s == nullptr) return 0;
    AudioDeviceID id = 0;
    // The HAL reads the UID through the first pointer and writes the id through the second, so the
    // size passed below is that of this struct, and s must live until the call returns.
    AudioValueTranslation t{&s, sizeof s, &id, sizeof id};
    AudioObjectPropertyAddress a{kAudioHardwarePropertyDeviceForUID, kAudioObjectPropertyScopeGlobal,
                                 kAudioObjectPropertyElementMain};
    UInt32 size = sizeof t;
    OSStatus r = AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &t);
    CFRelease(s);
    return r == 0 ? id : 0;
}

// Used as a test of direction: a device that gives a stream format in this scope counts as having
// that direction. The format itself is dropped.
bool ReadsStreamFormat(AudioDeviceID id, AudioObjectPropertyScope scope) {
    AudioObjectPropertyAddress a{kAudioDevicePropertyStreamFormat, scope, kAudioObjectPropertyElementMain};
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    return AudioObjectGetPropertyData(id, &a, 0, nullptr, &size, &f) == 0;
}

// Queries settable; false when the query itself failed.
bool Settable(AudioDeviceID id, const AudioObjectPropertyAddress& a, Boolean& settable, OSStatus& status) {
    settable = false;
    status = AudioObjectIsPropertySettable(id, &a, &settable);
    return status == 0;
}

OSStatus Write(AudioDeviceID id, const AudioObjectPropertyAddress& a, const void* value, UInt32 size) {
    return AudioObjectSetPropertyData(id, &a, 0, nullptr, size, value);
}

}  // namespace

QIXVolumeControlMac::QIXVolumeControlMac(const QixAEdeviceID& device, ulmarin::DeviceEnumeratorBase* enumerator,
                                         uint32_t callId)
    : m_callId(callId), m_pEnumerator(enumerator) {
    // The creator's reference, which Destroy gives up with its Release.
    AddRef();
    m_iType = device.flow;
    m_deviceID.flow = device.flow;
    std::memcpy(m_deviceID.sCoreID, device.sCoreID, sizeof m_deviceID.sCoreID);
    // Ends the copied text whatever the source held, so the strlen below stays inside the buffer;
    // the length is counted anew, not taken from the caller's record.
    m_deviceID.sCoreID[sizeof m_deviceID.sCoreID - 1] = '\0';
    m_deviceID.nCoreIDLen = static_cast<uint32_t>(std::strlen(m_deviceID.sCoreID));
    // Resolved once; the HAL calls below use this id and do not look up the UID again.
    m_DeviceID = DeviceIdByUid(m_deviceID.sCoreID);
    if (device.flow == QIXAE_DEVICE_CAPTURE) {
        m_bInput = true;
    } else if (device.flow == QIXAE_DEVICE_RENDER || device.flow == QIXAE_DEVICE_SHARING_CAPTURE) {
        // A sharing capture record counts as output: its volume and mute are those of the device's
        // output side.
        m_bInput = false;
    } else {
        // For any other flow the device decides: input if it gives an input stream format, else
        // output. Without a device the control counts as output.
        bool in = m_DeviceID != 0 && ReadsStreamFormat(m_DeviceID, kAudioObjectPropertyScopeInput);
        QIXAE_TRACE(2, "[MACOSX ]:" << "QIXVolumeControlMac::GetDeviceInOut(),deviceID:" << m_DeviceID
                                    << ",isoutput:" << !in);
        m_bInput = in;
    }
    // Needs m_DeviceID and m_bInput, which both getters check. The stored value is what
    // OnVolumeChange compares against, so a first report of an unchanged volume reaches no sink.
    if (m_bInput)
        m_iMicrophoneVolume = static_cast<unsigned>(GetMicVolume(kQixAEVolumeCtrlType0));
    else
        m_iSpeakerVolume = static_cast<unsigned>(GetSpeakerVolume(kQixAEVolumeCtrlType0));
    QIXAE_TRACE(2, "[MACOSX ]:" << "QIXVolumeControlMac::QIXVolumeControlMac(), callID = " << m_callId << ", flow: " << m_iType << ", deviceID: "
                                << m_DeviceID << ", UID: " << m_deviceID.sCoreID << ", speaker volume: "
                                << m_iSpeakerVolume << ", mic volume: " << m_iMicrophoneVolume);
}

QIXVolumeControlMac::~QIXVolumeControlMac() {
    // Covers a control that goes without Destroy; after Destroy it is no longer in the list, and
    // the call finds nothing to erase.
    QIXVolumeChangeListenerMac::Instance().RemoveVolumeCtrlObserver(this);
    m_pEnumerator.store(nullptr);
    std::vector<IQIXVolumeControlSink*> sinks;
    {
        std::lock_guard<std::recursive_mutex> g(m_sinkLock);
        sinks.swap(m_vecVolChangeSink);
    }
    // Gives back the LockSink of each sink still registered. Unlike Destroy, this does not send
    // OnControlDestroyed.
    for (IQIXVolumeControlSink* s : sinks)
        if (s != nullptr) s->UnLockSink();
}

uint32_t QIXVolumeControlMac::AddRef() { return static_cast<uint32_t>(m_nRef.fetch_add(1) + 1); }

uint32_t QIXVolumeControlMac::Release() {
    int64_t now = m_nRef.fetch_sub(1) - 1;
    // The count is kept in a local because the members are gone after the delete.
    if (now == 0) delete this;
    return static_cast<uint32_t>(now);
}

// Ends the control for its owner. Sinks hear of it first, then the HAL listeners go, and the
// creator's reference is dropped last; jobs already posted keep the object alive until they have
// run.
void QIXVolumeControlMac::Destroy() {
    std::vector<IQIXVolumeControlSink*> sinks;
    {
        std::lock_guard<std::recursive_mutex> g(m_sinkLock);
        // The list is emptied under the lock and walked without it, so a sink that calls back into
        // the control finds itself already unregistered.
        sinks.swap(m_vecVolChangeSink);
    }
    if (!sinks.empty()) {
        QIXAE_TRACE(0, "[MACOSX ]:" << "QIXVolumeControlMac::Destroy(), m_vecVolChangeSink not empty, size="
                                    << sinks.size() << ", sink owners may have leaked their registration. m_DeviceID:"
                                    << m_DeviceID << ", " << m_deviceID.sCoreID);
        for (IQIXVolumeControlSink* s : sinks) {
            if (s == nullptr) continue;
            // Sent before UnLockSink, while the control still holds its lock on the sink.
            s->OnControlDestroyed(m_deviceID, 0);
            s->UnLockSink();
        }
    }
    // -256 marks the range as not read, the state InitDeviceVolumeRange tests for.
    m_fMaxDB = m_fMinDB = m_fIncrDB = -256.0f;
    QIXVolumeChangeListenerMac::Instance().RemoveVolumeCtrlObserver(this);
    // From here on Post finds no enumerator and drops late notifications.
    m_pEnumerator.store(nullptr);
    // May delete this object, so it has to stay the last statement.
    Release();
}

// The scope follows the control's direction; element 0 is the main element, 1 and up are single
// channels.
AudioObjectPropertyAddress QIXVolumeControlMac::Address(AudioObjectPropertySelector sel, UInt32 element) const {
    return AudioObjectPropertyAddress{sel, m_bInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput,
                                      element};
}

// Common to SetVolume and SetVolumeInDB. The main element is tried first, and a successful query
// there ends the call with the write's status. If the query fails, the device's channels are set
// one by one. Without a device it does nothing and returns 0.
int QIXVolumeControlMac::SetValue(AudioObjectPropertySelector sel, float value, const char* what) {
    if (m_DeviceID == 0) return 0;
    AudioObjectPropertyAddress a = Address(sel, 0);
    Boolean settable = false;
    OSStatus status = 0;
    if (Settable(m_DeviceID, a, settable, status)) {
        OSStatus r = Write(m_DeviceID, a, &value, sizeof value);
        if (r != 0)
            QIXAE_TRACE(1, "[MACOSX ]:" << "QIXVolumeControlMac::" << what
                                        << "() to both left/right channel,  call AudioDeviceSetProperty failed, err = " << r);
        return static_cast<int>(r);
    }
    AudioObjectPropertyAddress fa = Address(kAudioDevicePropertyStreamFormat, 0);
    // Without a stream format the number of channels is unknown, so the error of the main
    // element's query is returned.
    if (!AudioObjectHasProperty(m_DeviceID, &fa)) return static_cast<int>(status);
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    OSStatus r = AudioObjectGetPropertyData(m_DeviceID, &fa, 0, nullptr, &size, &f);
    if (r != 0) return static_cast<int>(r);
    if (static_cast<int32_t>(f.mChannelsPerFrame) <= 0) return 0;
    int result = 0;
    // Channels count from 1: a stereo format has mChannelsPerFrame 2, so elements 1 and 2 are set
    // to the same value.
    for (UInt32 c = 1; c <= f.mChannelsPerFrame; ++c) {
        a.mElement = c;
        if (!Settable(m_DeviceID, a, settable, status)) {
            result = static_cast<int>(status);
            continue;
        }
        result = 0;
        if (settable) {
            r = Write(m_DeviceID, a, &value, sizeof value);
            if (r != 0) {
                QIXAE_TRACE(1, "[MACOSX ]:" << "QIXVolumeControlMac::" << what << "() to channel: " << c << " failed, err = " << r);
                result = static_cast<int>(r);
            }
        }
    }
    return result;
}

int QIXVolumeControlMac::SetVolume(unsigned volume, QixAEVolumeCtrlType type) {
    (void)type;
    return SetValue(kAudioDevicePropertyVolumeScalar, VolumeToScalar(volume), "SetVolume");
}

int QIXVolumeControlMac::SetVolumeInDB(float db) { return SetValue(kAudioDevicePropertyVolumeDecibels, db, "SetVolumeInDB"); }

// Takes the main element when the device has it, else the first of channels 1 to 3 that answers.
// With different levels on left and right the result is therefore the left one, not a mean. value
// is written only on 0.
int QIXVolumeControlMac::ReadScalar(AudioObjectPropertyScope scope, AudioObjectPropertySelector sel, float& value) const {
    // 0 read; 1 the main element failed; 2 no element answered.
    AudioObjectPropertyAddress a{sel, scope, kAudioObjectPropertyElementMain};
    Float32 v = 0;
    UInt32 size = sizeof v;
    if (AudioObjectHasProperty(m_DeviceID, &a)) {
        // An existing main element that cannot be read ends the search; the channels are not
        // tried. GetSpeakerVolume relies on telling this case from 2.
        if (AudioObjectGetPropertyData(m_DeviceID, &a, 0, nullptr, &size, &v) != 0) return 1;
        value = v;
        return 0;
    }
    for (UInt32 c = 1; c <= 3; ++c) {
        a.mElement = c;
        // The HAL writes the size it returned into this variable, so it is set again for each
        // read.
        size = sizeof v;
        if (AudioObjectHasProperty(m_DeviceID, &a) && AudioObjectGetPropertyData(m_DeviceID, &a, 0, nullptr, &size, &v) == 0) {
            value = v;
            return 0;
        }
    }
    return 2;
}

int QIXVolumeControlMac::GetVolume(QixAEVolumeCtrlType type) {
    (void)type;
    if (m_DeviceID == 0) return kVolumeFail;
    float s = 0;
    AudioObjectPropertyScope scope = m_bInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
    if (ReadScalar(scope, kAudioDevicePropertyVolumeScalar, s) != 0) return kVolumeFail;
    return static_cast<int>(ScalarToVolume(s));
}

float QIXVolumeControlMac::GetVolumeInDB() {
    if (m_DeviceID == 0) return 0.0f;
    float db = 0;
    AudioObjectPropertyScope scope = m_bInput ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
    // 0.0 is returned for a failed read or no device as well as for a level of 0 dB.
    return ReadScalar(scope, kAudioDevicePropertyVolumeDecibels, db) == 0 ? db : 0.0f;
}

int QIXVolumeControlMac::GetMicVolume(QixAEVolumeCtrlType type) {
    (void)type;
    // An output control has no microphone volume and gives kVolumeFail, while GetSpeakerVolume on
    // an input control gives 0.
    if (m_DeviceID == 0 || !m_bInput) return kVolumeFail;
    float s = 0;
    if (ReadScalar(kAudioObjectPropertyScopeInput, kAudioDevicePropertyVolumeScalar, s) != 0) return kVolumeFail;
    return static_cast<int>(ScalarToVolume(s));
}

int QIXVolumeControlMac::GetSpeakerVolume(QixAEVolumeCtrlType type) {
    (void)type;
    if (m_DeviceID == 0 || m_bInput) return 0;
    float s = 0;
    int r = ReadScalar(kAudioObjectPropertyScopeOutput, kAudioDevicePropertyVolumeScalar, s);
    // A main element that exists but cannot be read gives -2; a device with no readable volume on
    // any element gives 0, the same as volume zero.
    if (r == 1) return -2;
    if (r == 2) return 0;
    return static_cast<int>(ScalarToVolume(s));
}

int QIXVolumeControlMac::SetSpeakerVolume(unsigned volume, QixAEVolumeCtrlType type) {
    (void)type;
    // Returns 0 without touching the device when the control is for input or has no device.
    if (m_DeviceID == 0 || m_bInput) return 0;
    Float32 scalar = VolumeToScalar(volume);
    AudioObjectPropertyAddress a{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0};
    Boolean settable = false;
    OSStatus status = 0;
    int result = 0;
    // The result comes from the main element alone: the write's status, 0 if it is not settable,
    // or the error of the query.
    if (Settable(m_DeviceID, a, settable, status)) {
        result = settable ? static_cast<int>(Write(m_DeviceID, a, &scalar, sizeof scalar)) : 0;
    } else {
        result = static_cast<int>(status);
    }
    // The channels are set as well, even after a successful main write, so that all of them end at
    // the same volume. Failures here are traced and do not change the result.
    for (UInt32 c = 1; c <= 3; ++c) {
        a.mElement = c;
        if (Settable(m_DeviceID, a, settable, status) && settable) {
            OSStatus r = Write(m_DeviceID, a, &scalar, sizeof scalar);
            if (r != 0)
                QIXAE_TRACE(3, "QIXVolumeControlMac::SetSpeakerVolume(), call AudioDeviceSetProperty(kAudioDevicePropertyVolumeScalar) fvolume failed, err = " << r);
        }
    }
    return result;
}

int QIXVolumeControlMac::SetMicVolume(unsigned volume, QixAEVolumeCtrlType type) {
    (void)type;
    if (m_DeviceID == 0 || !m_bInput) return 0;
    Float32 scalar = VolumeToScalar(volume);
    AudioObjectPropertyAddress a{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeInput, 0};
    Boolean settable = false;
    OSStatus status = 0;
    int result = 0;
    // As in SetSpeakerVolume, the returned status is that of the main element.
    if (Settable(m_DeviceID, a, settable, status)) {
        result = settable ? static_cast<int>(Write(m_DeviceID, a, &scalar, sizeof scalar)) : 0;
    } else {
        result = static_cast<int>(status);
    }
    for (UInt32 c = 1; c <= 3; ++c) {
        a.mElement = c;
        if (!Settable(m_DeviceID, a, settable, status)) continue;
        OSStatus r = settable ? Write(m_DeviceID, a, &scalar, sizeof scalar) : 0;
        // A channel whose query or write fails passes the turn to the next one; a successful write
        // ends the loop.
        if (r == 0) break;
        QIXAE_TRACE(3, "QIXVolumeControlMac::SetMicVolume(), call AudioDeviceSetProperty(kAudioDevicePropertyVolumeScalar) fvolume failed, err = " << r);
    }
    return result;
}

bool QIXVolumeControlMac::IsVolSettable(QixAEVolumeCtrlType type) {
    // Type 0 is settable by definition and the device is not asked. For other types one settable
    // element among main, 1 and 2 is enough.
    if (type == kQixAEVolumeCtrlType0) return true;
    if (m_DeviceID == 0) return false;
    for (UInt32 e = 0; e <= 2; ++e) {
        AudioObjectPropertyAddress a = Address(kAudioDevicePropertyVolumeScalar, e);
        Boolean settable = false;
        OSStatus status = 0;
        if (Settable(m_DeviceID, a, settable, status) && settable) return true;
    }
    return false;
}

// Mute passes 1 and UnMute 0; what is only the name for the trace. The result is 0 on every path,
// so success or failure shows in the trace alone.
int QIXVolumeControlMac::SetMute(UInt32 value, const char* what) {
    if (m_DeviceID == 0) {
        if (value != 0)
            QIXAE_TRACE(1, "[MACOSX ]:" << "QIXVolumeControlMac::Mute(), m_DeviceID:" << m_iType << ", "
                                        << m_deviceID.sCoreID << ",input:" << m_bInput);
        return 0;
    }
    AudioObjectPropertyAddress a = Address(kAudioDevicePropertyMute, 0);
    Boolean settable = false;
    OSStatus status = 0;
    // A settable main switch covers the whole device, so the channels are left alone.
    if (Settable(m_DeviceID, a, settable, status) && settable) {
        Write(m_DeviceID, a, &value, sizeof value);
        QIXAE_TRACE(2, "[MACOSX ]:" << "QIXVolumeControlMac::" << what << "(),Success!");
        return 0;
    }
    for (UInt32 c = 1; c <= 3; ++c) {
        a.mElement = c;
        if (!Settable(m_DeviceID, a, settable, status) || !settable) {
            QIXAE_TRACE(0, "[MACOSX ]:" << "QIXVolumeControlMac::" << what << "() AudioObjectIsPropertySettable fail!");
            // A channel without a settable switch is skipped and the rest are still tried. On a
            // stereo device with switches on 1 and 2, channel 3 only leaves this trace.
            continue;
        }
        if (Write(m_DeviceID, a, &value, sizeof value) != 0)
            QIXAE_TRACE(0, "[MACOSX ]:" << "QIXVolumeControlMac::" << what << "(),Fail second way!");
        else
            QIXAE_TRACE(2, "[MACOSX ]:" << "QIXVolumeControlMac::" << what << "(),Success second way!");
    }
    return 0;
}

int QIXVolumeControlMac::Mute(QixAEVolumeCtrlType type) {
    (void)type;
    return SetMute(1, "Mute");
}

int QIXVolumeControlMac::UnMute(QixAEVolumeCtrlType type) {
    (void)type;
    return SetMute(0, "UnMute");
}

bool QIXVolumeControlMac::IsMute(QixAEVolumeCtrlType type) {
    (void)type;
    if (m_DeviceID == 0) return false;
    AudioObjectPropertyAddress a = Address(kAudioDevicePropertyMute, 0);
    UInt32 v = 0;
    UInt32 size = sizeof v;
    if (AudioObjectHasProperty(m_DeviceID, &a)) {
        AudioObjectGetPropertyData(m_DeviceID, &a, 0, nullptr, &size, &v);
        // The main switch decides alone when it exists. v starts at 0, so a read that fails
        // without writing it counts as not muted.
        return v != 0;
    }
    // Per channel: muted only when every channel that has the switch is.
    bool any = false, all = true;
    for (UInt32 c = 1; c <= 3; ++c) {
        a.mElement = c;
        if (!AudioObjectHasProperty(m_DeviceID, &a)) continue;
        // Cleared for each channel, so the previous channel's value cannot be taken for this
        // one's.
        v = 0;
        size = sizeof v;
        AudioObjectGetPropertyData(m_DeviceID, &a, 0, nullptr, &size, &v);
        any = true;
        // With channel 1 muted, channel 2 not muted and channel 3 without a switch, all turns
        // false at channel 2 and the device counts as not muted.
        all = all && v != 0;
    }
    if (!any) {
        QIXAE_TRACE(0, "[MACOSX ]:" << "QIXVolumeControlMac::IsMute(), get mute status,Fail!");
        return false;
    }
    return all;
}

// Reads the decibel range once and keeps it. All three values above -256 mean it is known; after a
// failure they stay at -256 and the next call tries again.
bool QIXVolumeControlMac::InitDeviceVolumeRange() {
    if (m_fMinDB > -256.0f && m_fMaxDB > -256.0f && m_fIncrDB > -256.0f) return true;
    m_fMinDB = m_fMaxDB = m_fIncrDB = -256.0f;
    if (m_DeviceID == 0) return false;
    AudioObjectPropertyAddress a = Address(kAudioDevicePropertyVolumeRangeDecibels, 0);
    AudioValueRange range{0, 0};
    UInt32 size = sizeof range;
    bool ok = false;
    if (AudioObjectHasProperty(m_DeviceID, &a)) {
        ok = AudioObjectGetPropertyData(m_DeviceID, &a, 0, nullptr, &size, &range) == 0;
    } else {
        // Stops at the first channel that gives a range, which then stands for the whole device.
        for (UInt32 c = 1; c <= 3 && !ok; ++c) {
            a.mElement = c;
            size = sizeof range;
            ok = AudioObjectHasProperty(m_DeviceID, &a) &&
                 AudioObjectGetPropertyData(m_DeviceID, &a, 0, nullptr, &size, &range) == 0;
        }
    }
    if (!ok) return false;
    // A device range of -64 to 0 is kept as minimum -64 and maximum 0. The step does not come from
    // the device; it is fixed at 0.5.
    m_fMinDB = static_cast<float>(range.mMinimum);
    m_fMaxDB = static_cast<float>(range.mMaximum);
    m_fIncrDB = 0.5f;
    return true;
}

bool QIXVolumeControlMac::GetDeviceVolumeRangeDB(float* minDb, float* maxDb, float* incrementDb) {
    if (!InitDeviceVolumeRange()) {
        QIXAE_TRACE(1, "[MACOSX ]:" << "QIXVolumeControlMac::GetDeviceVolumeRangeDB, Couldn't get volume from system!");
        return false;
    }
    // Each output is optional, and none is written when the range could not be read.
    if (minDb != nullptr) *minDb = m_fMinDB;
    if (maxDb != nullptr) *maxDb = m_fMaxDB;
    if (incrementDb != nullptr) *incrementDb = m_fIncrDB;
    QIXAE_TRACE(2, "CQixAeCoreVolumeControl::GetDeviceVolumeRangeDB, Min =" << m_fMinDB << "dB, Max = " << m_fMaxDB
                                                                           << "dB, Increment = " << m_fIncrDB << "dB");
    return true;
}

// Writes only the UID text; flow and length in the caller's record stay as they were.
void QIXVolumeControlMac::GetDeviceID(QixAEdeviceID& out) const {
    std::memcpy(out.sCoreID, m_deviceID.sCoreID, sizeof out.sCoreID);
    out.sCoreID[sizeof out.sCoreID - 1] = '\0';
}

int QIXVolumeControlMac::RegisterNotification(IQIXVolumeControlSink* sink) {
    if (sink == nullptr) {
        QIXAE_TRACE(2, "[MACOSX ]:" << "QIXVolumeControlMac RegisterNotification pSink is NULL");
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_sinkLock);
        if (std::find(m_vecVolChangeSink.begin(), m_vecVolChangeSink.end(), sink) != m_vecVolChangeSink.end()) {
            QIXAE_TRACE(2, "[MACOSX ]:" << "QIXVolumeControlMac RegisterNotification::" << static_cast<const void*>(sink)
                                        << ", already exist!");
            // A sink registered twice is kept once and locked once, so a single
            // UnregisterNotification removes it.
            return 0;
        }
        m_vecVolChangeSink.push_back(sink);
        // Held until the sink is unregistered or the control goes; each path that takes a sink off
        // the list calls UnLockSink once.
        sink->LockSink();
    }
    // Called after m_sinkLock is released, so the sink lock is not held while the listener takes
    // its own lock and calls the HAL. For second and later sinks the listener finds the control
    // already added.
    QIXVolumeChangeListenerMac::Instance().AddVolumeCtrlObserver(this);
    return 0;
}

int QIXVolumeControlMac::UnregisterNotification(IQIXVolumeControlSink* sink) {
    if (sink == nullptr) {
        QIXAE_TRACE(2, "[MACOSX ]:" << "QIXVolumeControlMac UnregisterNotification pSink is NULL");
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    bool last = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_sinkLock);
        auto it = std::find(m_vecVolChangeSink.begin(), m_vecVolChangeSink.end(), sink);
        if (it == m_vecVolChangeSink.end()) {
            QIXAE_TRACE(2, "[MACOSX ]:" << "QIXVolumeControlMac::UnregisterNotification(), datasink do not exist, datasink = "
                                        << static_cast<const void*>(sink));
            // An unknown sink is no error. UnLockSink is not called for it, since this control
            // holds no lock on it.
            return 0;
        }
        m_vecVolChangeSink.erase(it);
        last = m_vecVolChangeSink.empty();
    }
    // The control keeps listening while other sinks remain.
    if (last) QIXVolumeChangeListenerMac::Instance().RemoveVolumeCtrlObserver(this);
    // Balances the LockSink from registration, after the sink has left the list and outside
    // m_sinkLock.
    sink->UnLockSink();
    return 0;
}

// Moves a change from the HAL's notification thread to the main dispatcher, where body calls the
// sinks. Without an enumerator or dispatcher the change is dropped with a trace.
template <class F>
void QIXVolumeControlMac::Post(const char* what, F body) {
    ulmarin::DeviceEnumeratorBase* owner = m_pEnumerator.load();
    IQixAeDispatch* d = owner != nullptr ? owner->GetMainDispatcher() : nullptr;
    if (d == nullptr) {
        QIXAE_TRACE(1, "[MACOSX ]:" << "QIXVolumeControlMac::" << what << "(), there is no m_pAudioMainDispatcher!");
        return;
    }
    // The job keeps the control alive: the registry may destroy it meanwhile.
    AddRef();
    auto job = [this, body]() {
        body();
        // Comes after body, as it may delete the control that body uses.
        Release();
        return 0;
    };
    if (d->Invoke(new CMrInvokeEvent<decltype(job)>(job), true, -1) != 0) {
        QIXAE_TRACE(1, "[MACOSX ]:" << "QIXVolumeControlMac::" << what << "(), failed to post to Main thread!");
        // The job will not run, so the reference taken for it is given back here.
        Release();
    }
}

void QIXVolumeControlMac::OnVolumeChange(unsigned volume) {
    Post("OnVolumeChange", [this, volume]() {
        // Compared inside the job, not when the notification arrives. If left and right each
        // report the same new volume, the first job stores and sends it and the second returns
        // here.
        unsigned& last = m_bInput ? m_iMicrophoneVolume : m_iSpeakerVolume;
        if (volume == last) return;
        last = volume;
        std::lock_guard<std::recursive_mutex> g(m_sinkLock);
        // The mute state is read from the device at this moment and sent before the volume, so a
        // sink knows it when the new volume arrives.
        bool mute = IsMute(kQixAEVolumeCtrlType1);
        SendDeviceMuteNotification(mute, m_bInput);
        QIXAE_TRACE(2, "[MACOSX ]:" << (m_bInput ? "QIXVolumeControlMac::OnVolumeChange,mic mute status changed now, new mute status:"
                                                 : "QIXVolumeControlMac::OnVolumeChange, speaker mute status changed now, new mute status:")
                                    << mute << ", and send vol:" << volume);
        SendVolChangeNotification(volume, m_bInput);
    });
}

// Unlike OnVolumeChange, mute reports are not compared with an earlier state; each one reaches the
// sinks.
void QIXVolumeControlMac::OnSpeakerMuteChange(bool mute) {
    Post("OnSpeakerMuteChange", [this, mute]() {
        QIXAE_TRACE(2, "[MACOSX ]:" << "QIXVolumeControlMac::OnSpeakerMuteChange,speaker mute:" << mute);
        std::lock_guard<std::recursive_mutex> g(m_sinkLock);
        SendDeviceMuteNotification(mute, false);
    });
}

void QIXVolumeControlMac::OnMicMuteChange(bool mute) {
    Post("OnMicMuteChange", [this, mute]() {
        QIXAE_TRACE(2, "[MACOSX ]:" << "QIXVolumeControlMac::OnMicMuteChange,mic mute:" << mute);
        std::lock_guard<std::recursive_mutex> g(m_sinkLock);
        SendDeviceMuteNotification(mute, true);
    });
}

// The caller holds m_sinkLock, which guards both the list and the flow written into m_deviceID.
void QIXVolumeControlMac::SendVolChangeNotification(unsigned volume, bool mic) {
    for (IQIXVolumeControlSink* s : m_vecVolChangeSink) {
        if (s == nullptr) continue;
        // Sinks see flow 0 for a microphone and 1 for a speaker. A control made for sharing
        // capture therefore reports 1; its original flow remains in m_iType.
        m_deviceID.flow = mic ? 0u : 1u;
        // Each sink hears a change twice, once per control type, with the same volume.
        s->OnVolumeChange(m_deviceID, volume, kQixAEVolumeCtrlType0);
        s->OnVolumeChange(m_deviceID, volume, kQixAEVolumeCtrlType1);
    }
}

// Needs m_sinkLock held, like the volume counterpart, but reports under type 1 only.
void QIXVolumeControlMac::SendDeviceMuteNotification(bool mute, bool mic) {
    for (IQIXVolumeControlSink* s : m_vecVolChangeSink) {
        if (s == nullptr) continue;
        m_deviceID.flow = mic ? 0u : 1u;
        s->OnMuteChange(m_deviceID, mute, kQixAEVolumeCtrlType1);
    }
}
