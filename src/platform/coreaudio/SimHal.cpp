// The simulated HAL: object registry, the property API and the control API.
#include "coreaudio/SimHalState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

using namespace qixsim;
using namespace qixsim::detail;

namespace {

using Address = AudioObjectPropertyAddress;
using Changes = std::vector<std::pair<AudioObjectID, std::vector<Address>>>;

constexpr UInt32 kGlob = kAudioObjectPropertyScopeGlobal;
constexpr UInt32 kInpt = kAudioObjectPropertyScopeInput;
constexpr UInt32 kOutp = kAudioObjectPropertyScopeOutput;

// Runs after hal.mutex has been released, as its callers do, and makes one Notify call per changed
// object. An empty list does nothing, so failed writes can pass through here too.
void Emit(const Changes& changes) {
    auto& hal = SimHalState::Get();
    for (const auto& c : changes) hal.notifier.Notify(c.first, c.second);
}

// Groups addresses by object in the order they were recorded, without merging duplicates. A rate
// change on a duplex device gives three entries: the device with three addresses (rate, input
// format, output format) and each of its two streams with two.
void AddChange(Changes& changes, AudioObjectID obj, Address a) {
    for (auto& c : changes)
        if (c.first == obj) {
            c.second.push_back(a);
            return;
        }
    changes.push_back({obj, {a}});
}

// Snapshot of the values the I/O side needs, filled under hal.mutex and applied later by ApplyIO.
// Value-initialised it has a null io, which means that nothing has to be pushed.
struct IOUpdate {
    std::shared_ptr<DeviceIO> io;
    Float64 rate;
    UInt32 inCh, outCh, frames;
};

// Takes the device's I/O mutex, and its callers have let go of hal.mutex by then, so the two locks
// are not nested here. The shared_ptr in the snapshot keeps the DeviceIO alive even if the device
// is removed in between.
void ApplyIO(const IOUpdate& u) {
    // Writes such as volume, mute or a default device never fill the snapshot and end here.
    if (!u.io) return;
    std::lock_guard<std::recursive_mutex> lock(u.io->mutex);
    u.io->rate = u.rate;
    u.io->inChannels = u.inCh;
    u.io->outChannels = u.outCh;
    u.io->bufferFrames = u.frames;
}

// Reads the configuration, so hal.mutex must be held. Take the snapshot after the configuration
// was changed, or the old values are pushed to the I/O side.
IOUpdate IOOf(const Device& d) {
    return {d.io, d.cfg.nominalRate, d.cfg.inputChannels, d.cfg.outputChannels, d.cfg.bufferFrameSize};
}

enum class Kind { None, System, Device, Stream, PlugIn };

// What an object ID stands for, as found by Resolve. Streams carry their owning device, because
// their formats and rate live there.
struct Target {
    Kind kind = Kind::None;
    std::shared_ptr<Device> device;  // for devices and streams
    bool streamInput = false;
    // Points into hal.plugIns, so it is valid only while hal.mutex stays held and the entry is not
    // erased.
    PlugIn* plugIn = nullptr;
};

// Needs hal.mutex. Devices, streams and plug-ins draw their IDs from the one counter hal.nextId,
// so an ID matches at most one map and the search order does not affect the result. An unknown ID
// gives Kind::None.
Target Resolve(SimHalState& hal, AudioObjectID id) {
    Target t;
    if (id == kAudioObjectSystemObject) {
        t.kind = Kind::System;
        return t;
    }
    auto d = hal.devices.find(id);
    if (d != hal.devices.end()) {
        t.kind = Kind::Device;
        t.device = d->second;
        return t;
    }
    auto s = hal.streams.find(id);
    if (s != hal.streams.end()) {
        t.kind = Kind::Stream;
        // Relies on the stream's device being in the map: operator[] would insert a null device
        // and the next line would dereference it. AddDevice and RemoveDevice keep both maps in
        // step under one lock.
        t.device = hal.devices[s->second];
        // A device has at most one stream per direction, so a stream that is not its inStream is
        // its outStream.
        t.streamInput = t.device->inStream == id;
        return t;
    }
    auto p = hal.plugIns.find(id);
    if (p != hal.plugIns.end()) {
        t.kind = Kind::PlugIn;
        t.plugIn = &p->second;
    }
    return t;
}

// Value layouts that Describe hands to ReadValue. Ids covers any UInt32 array, data source IDs
// included. Translation is a struct from the caller that holds pointers to both the input and the
// result.
enum class Type { U32, F32, F64, CFStr, CFBool, Ids, Range, Ranges, Asbd, Translation };

// Describe's answer: it serves the size and settable queries directly and steers ReadValue's
// choice between array and fixed-size handling.
struct Info {
    Type type;
    UInt32 size;  // bytes for fixed types, full size for arrays
    bool settable;
};

// Needed wherever the direction matters: code here derives it as scope == kInpt, so without this
// check a global scope would silently count as output.
bool ScopeIsDirection(UInt32 scope) { return scope == kInpt || scope == kOutp; }

const ControlConfig& Controls(const Device& d, bool input) { return input ? d.cfg.inputControls : d.cfg.outputControls; }
// Returns the live state, not a copy, so writes through the reference change the device. Hold
// hal.mutex while using it.
ControlState& CtlState(Device& d, bool input) { return input ? d.inCtl : d.outCtl; }
UInt32 Channels(const Device& d, bool input) { return input ? d.cfg.inputChannels : d.cfg.outputChannels; }

// Element 0 is the main control and 1 to the channel count are the single channels. With 2
// channels and only channelVolume set, elements 1 and 2 exist while 0 and 3 do not. The upper
// bound also keeps el inside the scalar array, which has one entry more than there are channels.
bool HasVolume(const Device& d, bool input, UInt32 el) {
    const ControlConfig& c = Controls(d, input);
    if (Channels(d, input) == 0) return false;
    return (el == 0 && c.mainVolume) || (el >= 1 && el <= Channels(d, input) && c.channelVolume);
}
// Same element rule as HasVolume, but driven by the mute flags, so a device can have a main mute
// without a main volume or the reverse.
bool HasMute(const Device& d, bool input, UInt32 el) {
    const ControlConfig& c = Controls(d, input);
    if (Channels(d, input) == 0) return false;
    return (el == 0 && c.mainMute) || (el >= 1 && el <= Channels(d, input) && c.channelMute);
}

// Every device, hidden ones included: the sharing flow hides the virtual
// driver's device and then still finds it in the list to make it the default.
std::vector<AudioObjectID> ListedDevices(SimHalState& hal) {
    std::vector<AudioObjectID> out;
    for (const auto& d : hal.devices) out.push_back(d.first);
    return out;
}

// Describes the property; UnknownProperty when the object lacks it.
OSStatus Describe(SimHalState& hal, const Target& t, const Address& a, Info& info) {
    // The property calls run this before ReadValue or WriteValue, which index the control arrays
    // by element without checking again. Loosening a test here therefore also removes a bounds
    // check there.
    const UInt32 sel = a.mSelector, scope = a.mScope, el = a.mElement;
    if (sel == kAudioObjectPropertyClass || sel == kAudioObjectPropertyOwner) {
        if (el != 0) return kAudioHardwareUnknownPropertyError;
        info = {Type::U32, 4, false};
        return noErr;
    }
    switch (t.kind) {
    case Kind::System:
        if (el != 0) return kAudioHardwareUnknownPropertyError;
        switch (sel) {
        case kAudioHardwarePropertyDevices:
            // The size reflects the list at this moment. It may change before the caller fetches
            // the data, which ReadValue copes with by cutting the array to the buffer it gets.
            info = {Type::Ids, UInt32(4 * ListedDevices(hal).size()), false};
            return noErr;
        case kAudioHardwarePropertyPlugInList:
            info = {Type::Ids, UInt32(4 * hal.plugIns.size()), false};
            return noErr;
        case kAudioHardwarePropertyDefaultInputDevice:
        case kAudioHardwarePropertyDefaultOutputDevice:
        case kAudioHardwarePropertyDefaultSystemOutputDevice:
            info = {Type::U32, 4, true};
            return noErr;
        case kAudioHardwarePropertyDeviceForUID:
        case kAudioHardwarePropertyPlugInForBundleID:
            // The size is that of the translation struct itself; the found ID goes to the memory
            // its mOutputData points to.
            info = {Type::Translation, sizeof(AudioValueTranslation), false};
            return noErr;
        case kAudioObjectPropertyName:
        case kAudioObjectPropertyManufacturer:
            // 8 bytes hold one CFStringRef on a 64-bit build; the string itself is not part of the
            // size.
            info = {Type::CFStr, 8, false};
            return noErr;
        }
        return kAudioHardwareUnknownPropertyError;
    case Kind::PlugIn:
        if (el != 0) return kAudioHardwareUnknownPropertyError;
        if (sel == kAudioPlugInPropertyBundleID || sel == kAudioObjectPropertyName) {
            info = {Type::CFStr, 8, false};
            return noErr;
        }
        // The selector is chosen per plug-in in AddPlugIn, so it is compared at run time and
        // cannot be a switch case. Bundle ID and name are tested first and win if the selector
        // equals one of them.
        if (sel == t.plugIn->hideSelector) {
            info = {Type::CFBool, 8, true};
            return noErr;
        }
        return kAudioHardwareUnknownPropertyError;
    case Kind::Stream:
        if (el != 0) return kAudioHardwareUnknownPropertyError;
        if (sel == kAudioStreamPropertyDirection) {
            info = {Type::U32, 4, false};
            return noErr;
        }
        if (sel == kAudioStreamPropertyPhysicalFormat || sel == kAudioStreamPropertyVirtualFormat) {
            // 40 bytes is the size of AudioStreamBasicDescription: one 8-byte rate and eight
            // 4-byte fields. Settable here, although WriteValue takes over only the sample rate.
            info = {Type::Asbd, 40, true};
            return noErr;
        }
        return kAudioHardwareUnknownPropertyError;
    case Kind::Device: {
        const Device& d = *t.device;
        // False for the global scope as well, so the properties below that depend on a direction
        // test ScopeIsDirection before they use it.
        const bool input = scope == kInpt;
        // Volume and mute exist per element.
        if (sel == kAudioDevicePropertyVolumeScalar || sel == kAudioDevicePropertyVolumeDecibels ||
            sel == kAudioDevicePropertyVolumeRangeDecibels) {
            if (!ScopeIsDirection(scope) || !HasVolume(d, input, el)) return kAudioHardwareUnknownPropertyError;
            // The range comes from the configuration and stays read-only even where the volume
            // itself can be set.
            if (sel == kAudioDevicePropertyVolumeRangeDecibels) info = {Type::Range, 16, false};
            else info = {Type::F32, 4, Controls(d, input).settable};
            return noErr;
        }
        if (sel == kAudioDevicePropertyMute) {
            if (!ScopeIsDirection(scope) || !HasMute(d, input, el)) return kAudioHardwareUnknownPropertyError;
            info = {Type::U32, 4, Controls(d, input).settable};
            return noErr;
        }
        // Volume and mute were handled above because they use other elements; what follows exists
        // on element 0 alone. Moving this test up would hide the channel controls.
        if (el != 0) return kAudioHardwareUnknownPropertyError;
        switch (sel) {
        case kAudioObjectPropertyName:
        case kAudioObjectPropertyManufacturer:
        case kAudioDevicePropertyDeviceUID:
            info = {Type::CFStr, 8, false};
            return noErr;
        case kAudioDevicePropertyTransportType:
        case kAudioDevicePropertyDeviceIsAlive:
        case kAudioDevicePropertyDeviceIsRunning:
        case kAudioDevicePropertyIsHidden:
        case kAudioDeviceProcessorOverload:
            info = {Type::U32, 4, false};
            return noErr;
        case kAudioDevicePropertyNominalSampleRate:
            info = {Type::F64, 8, true};
            return noErr;
        case kAudioDevicePropertyAvailableNominalSampleRates:
            // One AudioValueRange, two Float64 values or 16 bytes, per rate: three rates give 48.
            info = {Type::Ranges, UInt32(16 * d.cfg.availableRates.size()), false};
            return noErr;
        case kAudioDevicePropertyBufferFrameSize:
            info = {Type::U32, 4, true};
            return noErr;
        case kAudioDevicePropertyBufferFrameSizeRange:
            info = {Type::Range, 16, false};
            return noErr;
        case kAudioDevicePropertyStreams: {
            UInt32 n = 0;
            // A scope other than input or output counts both directions. A duplex device reports 8
            // bytes for the global scope and 4 for the input scope. ReadValue applies the same
            // filter, so size and data agree.
            if (scope != kOutp && d.inStream) ++n;
            if (scope != kInpt && d.outStream) ++n;
            info = {Type::Ids, 4 * n, false};
            return noErr;
        }
        case kAudioDevicePropertyStreamFormat:
            if (!ScopeIsDirection(scope) || Channels(d, input) == 0) return kAudioHardwareUnknownPropertyError;
            // Read-only on the device. The format changes through the stream objects, the nominal
            // rate or SetStreamFormat.
            info = {Type::Asbd, 40, false};
            return noErr;
        case kAudioDevicePropertyDataSource:
        case kAudioDevicePropertyDataSources:
        case kAudioDevicePropertyDataSourceNameForIDCFString: {
            if (!ScopeIsDirection(scope) || Channels(d, input) == 0) return kAudioHardwareUnknownPropertyError;
            const auto& sources = input ? d.cfg.inputSources : d.cfg.outputSources;
            // Without sources the three properties do not exist at all, instead of being empty.
            // SetDataSource can add the first source and so make them appear.
            if (sources.empty()) return kAudioHardwareUnknownPropertyError;
            if (sel == kAudioDevicePropertyDataSource) info = {Type::U32, 4, true};
            else if (sel == kAudioDevicePropertyDataSources) info = {Type::Ids, UInt32(4 * sources.size()), false};
            else info = {Type::Translation, sizeof(AudioValueTranslation), false};
            return noErr;
        }
        }
        return kAudioHardwareUnknownPropertyError;
    }
    case Kind::None:
        break;
    }
    // Reached only for Kind::None, since the other kinds return inside the switch.
    return kAudioHardwareBadObjectError;
}

UInt32 ClassOf(const Target& t) {
    switch (t.kind) {
    case Kind::System: return kAudioSystemObjectClassID;
    case Kind::Device: return kAudioDeviceClassID;
    case Kind::Stream: return kAudioStreamClassID;
    case Kind::PlugIn: return kAudioPlugInClassID;
    default: return 0;
    }
}

// Linear in decibels: with a range of -60 to 0 dB, a scalar of 0.5 gives -60 + 0.5 * 60 = -30 dB.
Float32 ScalarToDb(const ControlConfig& c, Float32 s) { return c.minDb + s * (c.maxDb - c.minDb); }
// Inverse of ScalarToDb, clamped to 0..1. With a range of -60 to 0 dB, -30 gives 0.5, -90 gives 0
// and +6 gives 1.
Float32 DbToScalar(const ControlConfig& c, Float32 db) {
    // An empty or reversed range would divide by zero or flip the scale, so it reads as full
    // volume.
    if (c.maxDb <= c.minDb) return 1.0f;
    Float32 s = (db - c.minDb) / (c.maxDb - c.minDb);
    return s < 0 ? 0.0f : (s > 1 ? 1.0f : s);
}

// Copies bytes because the target is an untyped caller buffer of unknown alignment. The number of
// bytes written is the size of T, which is why callers name T where the argument's type could
// differ from the property's.
template <typename T>
void Put(void* out, T v) {
    std::memcpy(out, &v, sizeof v);
}

// Follows the Core Foundation create rule: the string is returned retained and whoever reads the
// property has to release it.
CFStringRef NewCF(const std::string& s) { return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8); }

OSStatus ReadValue(SimHalState& hal, const Target& t, const Address& a, const Info& info, UInt32* ioSize, void* out) {
    // Expects hal.mutex held and an Info that Describe just filled for the same target and
    // address.
    const UInt32 sel = a.mSelector;
    // Arrays are handled before the size check below because a short buffer is allowed for them:
    // the caller gets as many whole entries as fit, with noErr.
    if (info.type == Type::Ids || info.type == Type::Ranges) {
        std::vector<UInt32> ids;
        if (info.type == Type::Ids) {
            if (t.kind == Kind::System && sel == kAudioHardwarePropertyDevices) ids = ListedDevices(hal);
            else if (t.kind == Kind::System) {
                // Describe gives the system object just two Ids properties, so what is not the
                // device list is the plug-in list.
                for (const auto& p : hal.plugIns) ids.push_back(p.first);
            } else if (sel == kAudioDevicePropertyStreams) {
                // Input comes before output, with the same scope filter that Describe used for the
                // size.
                if (a.mScope != kOutp && t.device->inStream) ids.push_back(t.device->inStream);
                if (a.mScope != kInpt && t.device->outStream) ids.push_back(t.device->outStream);
            } else {
                // Data source IDs are what is left. Describe has already refused scopes without a
                // direction, so the fallback to output really is the output scope.
                for (const auto& s : (a.mScope == kInpt ? t.device->cfg.inputSources : t.device->cfg.outputSources))
                    ids.push_back(s.id);
            }
            // Whole entries only: three IDs need 12 bytes, and a 10-byte buffer receives two of
            // them with the size set to 8.
            size_t n = std::min<size_t>(ids.size(), *ioSize / 4);
            // A zero-size read may come with a null buffer, which must not reach memcpy.
            if (n) std::memcpy(out, ids.data(), n * 4);
            *ioSize = UInt32(n * 4);
        } else {
            const auto& rates = t.device->cfg.availableRates;
            size_t n = std::min<size_t>(rates.size(), *ioSize / sizeof(AudioValueRange));
            for (size_t i = 0; i < n; ++i) {
                // The simulated rates are discrete, so each becomes a range whose minimum equals
                // its maximum.
                AudioValueRange r{rates[i], rates[i]};
                std::memcpy(static_cast<char*>(out) + i * sizeof r, &r, sizeof r);
            }
            *ioSize = UInt32(n * sizeof(AudioValueRange));
        }
        return noErr;
    }
    // Fixed-size values are never cut. A short buffer fails and leaves the caller's size as it
    // was, while a larger one succeeds and has its size lowered to the real one.
    if (*ioSize < info.size) return kAudioHardwareBadPropertySizeError;
    *ioSize = info.size;
    if (sel == kAudioObjectPropertyClass) {
        Put<UInt32>(out, ClassOf(t));
        return noErr;
    }
    if (sel == kAudioObjectPropertyOwner) {
        // Ownership forms a tree: a stream belongs to its device, a device to its plug-in if it
        // has one and otherwise to the system object, which itself has no owner.
        UInt32 owner = kAudioObjectSystemObject;
        if (t.kind == Kind::System) owner = kAudioObjectUnknown;
        if (t.kind == Kind::Stream) owner = t.device->id;
        if (t.kind == Kind::Device && t.device->cfg.ownerPlugIn) owner = t.device->cfg.ownerPlugIn;
        Put<UInt32>(out, owner);
        return noErr;
    }
    switch (t.kind) {
    case Kind::System:
        switch (sel) {
        case kAudioHardwarePropertyDefaultInputDevice: Put<UInt32>(out, hal.defaultInput); return noErr;
        case kAudioHardwarePropertyDefaultOutputDevice: Put<UInt32>(out, hal.defaultOutput); return noErr;
        case kAudioHardwarePropertyDefaultSystemOutputDevice: Put<UInt32>(out, hal.defaultSystemOutput); return noErr;
        case kAudioObjectPropertyName: Put<CFStringRef>(out, NewCF("qixsim HAL")); return noErr;
        case kAudioObjectPropertyManufacturer: Put<CFStringRef>(out, NewCF("qixsim")); return noErr;
        case kAudioHardwarePropertyDeviceForUID:
        case kAudioHardwarePropertyPlugInForBundleID: {
            // Switched by SetPlugInLookupBroken. It fails the bundle ID lookup alone; finding a
            // device by UID and reading the plug-in list go on working.
            if (sel == kAudioHardwarePropertyPlugInForBundleID && hal.plugInLookupBroken)
                return kAudioHardwareUnspecifiedError;
            // The caller's buffer is input and output at once: the struct is copied out to get at
            // its pointers, and only the memory behind mOutputData is written.
            AudioValueTranslation tr;
            std::memcpy(&tr, out, sizeof tr);
            // The input size must match exactly since it is read as one CFStringRef, while the
            // output space may be larger than the ID needs.
            if (!tr.mInputData || tr.mInputDataSize != sizeof(CFStringRef) || !tr.mOutputData ||
                tr.mOutputDataSize < sizeof(UInt32))
                return kAudioHardwareBadPropertySizeError;
            CFStringRef key;
            std::memcpy(&key, tr.mInputData, sizeof key);
            const char* text = CFStringGetCStringPtr(key, kCFStringEncodingUTF8);
            // Finding nothing is not an error: the caller gets noErr and kAudioObjectUnknown, so
            // it has to test the ID as well as the status.
            UInt32 found = kAudioObjectUnknown;
            if (text && sel == kAudioHardwarePropertyDeviceForUID) {
                // The loop runs on after a match, so if two devices share a UID the one visited
                // last is returned.
                for (const auto& d : hal.devices)
                    if (d.second->cfg.uid == text) found = d.first;
            } else if (text) {
                for (const auto& p : hal.plugIns)
                    if (p.second.bundleId == text) found = p.first;
            }
            Put<UInt32>(tr.mOutputData, found);
            return noErr;
        }
        }
        break;
    case Kind::PlugIn:
        if (sel == t.plugIn->hideSelector) {
            // The two boolean constants are shared objects, so unlike the strings no new reference
            // is created for the reader.
            Put<CFBooleanRef>(out, t.plugIn->hidden ? kCFBooleanTrue : kCFBooleanFalse);
            return noErr;
        }
        // Name and bundle ID remain, and both answer with the bundle ID.
        Put<CFStringRef>(out, NewCF(t.plugIn->bundleId));
        return noErr;
    case Kind::Stream:
        if (sel == kAudioStreamPropertyDirection) {
            // Core Audio reports 1 for an input stream and 0 for an output stream.
            Put<UInt32>(out, t.streamInput ? 1u : 0u);
            return noErr;
        }
        // Physical and virtual format share one stored description, so they cannot differ.
        Put(out, t.streamInput ? t.device->inFormat : t.device->outFormat);
        return noErr;
    case Kind::Device: {
        Device& d = *t.device;
        const bool input = a.mScope == kInpt;
        switch (sel) {
        case kAudioObjectPropertyName: Put<CFStringRef>(out, NewCF(d.cfg.name)); return noErr;
        case kAudioObjectPropertyManufacturer: Put<CFStringRef>(out, NewCF(d.cfg.manufacturer)); return noErr;
        case kAudioDevicePropertyDeviceUID: Put<CFStringRef>(out, NewCF(d.cfg.uid)); return noErr;
        case kAudioDevicePropertyTransportType: Put<UInt32>(out, d.cfg.transportType); return noErr;
        // A removed device no longer resolves, so one that gets this far is alive.
        case kAudioDevicePropertyDeviceIsAlive: Put<UInt32>(out, 1u); return noErr;
        // Not stored on the device but worked out from its plug-in's flag at the time of the read.
        case kAudioDevicePropertyIsHidden: Put<UInt32>(out, hal.HiddenByPlugIn(d) ? 1u : 0u); return noErr;
        // An atomic read, so the device's I/O mutex is not needed while hal.mutex is held.
        case kAudioDevicePropertyDeviceIsRunning: Put<UInt32>(out, d.io->running.load() ? 1u : 0u); return noErr;
        // An event without a value: RaiseProcessorOverload sends the notification, and reading it
        // yields 0.
        case kAudioDeviceProcessorOverload: Put<UInt32>(out, 0u); return noErr;
        case kAudioDevicePropertyNominalSampleRate: Put<Float64>(out, d.cfg.nominalRate); return noErr;
        case kAudioDevicePropertyBufferFrameSize: Put<UInt32>(out, d.cfg.bufferFrameSize); return noErr;
        // The same limits that the two ways of setting the buffer size enforce.
        case kAudioDevicePropertyBufferFrameSizeRange: Put(out, AudioValueRange{1.0, 16384.0}); return noErr;
        case kAudioDevicePropertyStreamFormat: Put(out, input ? d.inFormat : d.outFormat); return noErr;
        case kAudioDevicePropertyDataSource: Put<UInt32>(out, input ? d.inSource : d.outSource); return noErr;
        case kAudioDevicePropertyDataSourceNameForIDCFString: {
            AudioValueTranslation tr;
            std::memcpy(&tr, out, sizeof tr);
            if (!tr.mInputData || tr.mInputDataSize != sizeof(UInt32) || !tr.mOutputData ||
                tr.mOutputDataSize < sizeof(CFStringRef))
                return kAudioHardwareBadPropertySizeError;
            UInt32 id;
            std::memcpy(&id, tr.mInputData, 4);
            // Searches the sources of the requested direction only, so an input source's ID is not
            // found through the output scope.
            for (const auto& s : (input ? d.cfg.inputSources : d.cfg.outputSources))
                if (s.id == id) {
                    // Goes to the memory behind mOutputData as a new reference that the caller has
                    // to release.
                    Put<CFStringRef>(tr.mOutputData, NewCF(s.name));
                    return noErr;
                }
            // Unlike the UID lookup, an unknown source ID is reported as an error and the output
            // is left untouched.
            return kAudioHardwareIllegalOperationError;
        }
        case kAudioDevicePropertyVolumeScalar:
            // The element is a valid index here because HasVolume accepted it in Describe.
            Put<Float32>(out, CtlState(d, input).scalar[a.mElement]);
            return noErr;
        case kAudioDevicePropertyVolumeDecibels:
            // Only the scalar is stored; decibels are computed on each read, so the two views
            // cannot drift apart.
            Put<Float32>(out, ScalarToDb(Controls(d, input), CtlState(d, input).scalar[a.mElement]));
            return noErr;
        case kAudioDevicePropertyVolumeRangeDecibels:
            Put(out, AudioValueRange{Controls(d, input).minDb, Controls(d, input).maxDb});
            return noErr;
        case kAudioDevicePropertyMute:
            Put<UInt32>(out, CtlState(d, input).mute[a.mElement] ? 1u : 0u);
            return noErr;
        }
        break;
    }
    default:
        break;
    }
    return kAudioHardwareUnknownPropertyError;
}

// False for an unknown ID, 0 included, so a default device cannot be cleared by setting it to 0.
bool DeviceHasDirection(SimHalState& hal, AudioDeviceID id, bool input) {
    auto d = hal.FindDevice(id);
    return d && (input ? d->cfg.inputChannels : d->cfg.outputChannels) > 0;
}

// Compares exactly, without a tolerance: 44100.0 in the list does not admit 44100.5, and NaN never
// matches.
bool RateAvailable(const Device& d, Float64 rate) {
    return std::find(d.cfg.availableRates.begin(), d.cfg.availableRates.end(), rate) != d.cfg.availableRates.end();
}

// Needs hal.mutex and a rate the caller has already checked. The nominal rate and both formats
// change together because the two directions share one clock rate. Setting the current rate again
// changes and reports nothing.
void SetDeviceRateLocked(Device& d, Float64 rate, Changes& ch) {
    if (d.cfg.nominalRate == rate) return;
    d.cfg.nominalRate = rate;
    d.inFormat.mSampleRate = rate;
    d.outFormat.mSampleRate = rate;
    AddChange(ch, d.id, {kAudioDevicePropertyNominalSampleRate, kGlob, 0});
    // A rate change is also a format change, reported on the device for that direction and on the
    // stream as physical and virtual format. Directions without a stream are left out.
    if (d.inStream) {
        AddChange(ch, d.id, {kAudioDevicePropertyStreamFormat, kInpt, 0});
        AddChange(ch, d.inStream, {kAudioStreamPropertyPhysicalFormat, kGlob, 0});
        AddChange(ch, d.inStream, {kAudioStreamPropertyVirtualFormat, kGlob, 0});
    }
    if (d.outStream) {
        AddChange(ch, d.id, {kAudioDevicePropertyStreamFormat, kOutp, 0});
        AddChange(ch, d.outStream, {kAudioStreamPropertyPhysicalFormat, kGlob, 0});
        AddChange(ch, d.outStream, {kAudioStreamPropertyVirtualFormat, kGlob, 0});
    }
}

void SetVolumeLocked(Device& d, bool input, UInt32 el, Float32 scalar, Changes& ch) {
    // Out-of-range values are clamped, not refused. This comes before the comparison, so writing
    // 1.5 to a control already at 1.0 counts as no change and sends nothing.
    scalar = scalar < 0 ? 0.0f : (scalar > 1 ? 1.0f : scalar);
    ControlState& st = CtlState(d, input);
    if (st.scalar[el] == scalar) return;
    st.scalar[el] = scalar;
    UInt32 scope = input ? kInpt : kOutp;
    // One stored value backs both properties, so listeners on either of them must hear about it.
    AddChange(ch, d.id, {kAudioDevicePropertyVolumeScalar, scope, el});
    AddChange(ch, d.id, {kAudioDevicePropertyVolumeDecibels, scope, el});
}

void SetMuteLocked(Device& d, bool input, UInt32 el, bool mute, Changes& ch) {
    ControlState& st = CtlState(d, input);
    // Reduces the stored flag to a bool before comparing, so repeating the current state sends no
    // notification.
    if ((st.mute[el] != 0) == mute) return;
    st.mute[el] = mute ? 1 : 0;
    AddChange(ch, d.id, {kAudioDevicePropertyMute, input ? kInpt : kOutp, el});
}

// Needs hal.mutex. It stores the new value and records what to announce and to push to the I/O
// side, but does neither, since both have to wait until the lock is released. Its error paths
// return before anything is modified, so ch and io stay empty then.
OSStatus WriteValue(SimHalState& hal, const Target& t, const Address& a, UInt32 size, const void* data, Changes& ch,
                    IOUpdate& io) {
    const UInt32 sel = a.mSelector;
    // Reads four bytes unchecked; the size test in front of each use is what makes that valid.
    auto u32 = [&] {
        UInt32 v;
        std::memcpy(&v, data, 4);
        return v;
    };
    switch (t.kind) {
    case Kind::System: {
        if (size < 4) return kAudioHardwareBadPropertySizeError;
        AudioDeviceID id = u32();
        // The system object has three settable properties. One is input, and of the two others
        // whichever is not the default output must be the system output.
        bool input = sel == kAudioHardwarePropertyDefaultInputDevice;
        // The device must exist and have channels in the wanted direction, so an output-only
        // device is refused as default input.
        if (!DeviceHasDirection(hal, id, input)) return kAudioHardwareBadDeviceError;
        AudioDeviceID* slot = input ? &hal.defaultInput
                                    : (sel == kAudioHardwarePropertyDefaultOutputDevice ? &hal.defaultOutput
                                                                                        : &hal.defaultSystemOutput);
        if (*slot != id) {
            *slot = id;
            AddChange(ch, kAudioObjectSystemObject, {sel, kGlob, 0});
        }
        return noErr;
    }
    case Kind::PlugIn: {
        if (size < sizeof(CFBooleanRef)) return kAudioHardwareBadPropertySizeError;
        CFBooleanRef b;
        std::memcpy(&b, data, sizeof b);
        // Compares against the two shared boolean objects, which also turns away null and other
        // Core Foundation types before CFBooleanGetValue sees them.
        if (b != kCFBooleanTrue && b != kCFBooleanFalse) return kAudioHardwareIllegalOperationError;
        bool hide = CFBooleanGetValue(b);
        if (t.plugIn->hidden != hide) {
            t.plugIn->hidden = hide;
            AddChange(ch, t.plugIn->id, {sel, kGlob, 0});
            // The flag lives on the plug-in, yet it decides what IsHidden returns for the devices
            // it owns, so those devices report a change too.
            for (const auto& d : hal.devices)
                if (d.second->cfg.ownerPlugIn == t.plugIn->id)
                    AddChange(ch, d.first, {kAudioDevicePropertyIsHidden, kGlob, 0});
        }
        return noErr;
    }
    case Kind::Stream: {
        if (size < 40) return kAudioHardwareBadPropertySizeError;
        AudioStreamBasicDescription f;
        std::memcpy(&f, data, 40);
        Device& d = *t.device;
        // The channel count must be the current one and the rate one of the available ones. Other
        // fields of the format are ignored: a 2-channel stream accepts a listed 44100 Hz with 2
        // channels and refuses it with 1.
        if (f.mChannelsPerFrame != Channels(d, t.streamInput) || !RateAvailable(d, f.mSampleRate))
            return kAudioHardwareIllegalOperationError;
        // The rate belongs to the device, so setting it on one stream also moves the opposite
        // stream.
        SetDeviceRateLocked(d, f.mSampleRate, ch);
        io = IOOf(d);
        return noErr;
    }
    case Kind::Device: {
        Device& d = *t.device;
        const bool input = a.mScope == kInpt;
        switch (sel) {
        case kAudioDevicePropertyNominalSampleRate: {
            if (size < 8) return kAudioHardwareBadPropertySizeError;
            Float64 r;
            std::memcpy(&r, data, 8);
            // Through the property API a rate can only be picked from the list;
            // SetNominalSampleRate extends the list instead.
            if (!RateAvailable(d, r)) return kAudioHardwareIllegalOperationError;
            SetDeviceRateLocked(d, r, ch);
            io = IOOf(d);
            return noErr;
        }
        case kAudioDevicePropertyBufferFrameSize: {
            if (size < 4) return kAudioHardwareBadPropertySizeError;
            UInt32 f = u32();
            // Refused, not clamped, and tested before anything is stored.
            if (f < 1 || f > 16384) return kAudioHardwareIllegalOperationError;
            if (d.cfg.bufferFrameSize != f) {
                d.cfg.bufferFrameSize = f;
                AddChange(ch, d.id, {kAudioDevicePropertyBufferFrameSize, kGlob, 0});
            }
            // Also filled when the size did not change, in which case ApplyIO writes the same
            // values again.
            io = IOOf(d);
            return noErr;
        }
        case kAudioDevicePropertyDataSource: {
            if (size < 4) return kAudioHardwareBadPropertySizeError;
            UInt32 v = u32();
            const auto& sources = input ? d.cfg.inputSources : d.cfg.outputSources;
            // Only a source already in this direction's list can be selected; SetDataSource would
            // add a missing one.
            if (std::none_of(sources.begin(), sources.end(), [&](const DataSourceInfo& s) { return s.id == v; }))
                return kAudioHardwareIllegalOperationError;
            UInt32& cur = input ? d.inSource : d.outSource;
            if (cur != v) {
                cur = v;
                // Describe let only the input or output scope through, so the caller's scope can
                // be announced as it is.
                AddChange(ch, d.id, {sel, a.mScope, 0});
            }
            return noErr;
        }
        case kAudioDevicePropertyVolumeScalar:
        case kAudioDevicePropertyVolumeDecibels: {
            if (size < 4) return kAudioHardwareBadPropertySizeError;
            Float32 v;
            std::memcpy(&v, data, 4);
            // NaN has to stop here: both comparisons of the clamp are false for it, and it never
            // equals the stored value, so it would be stored and announced on each write.
            if (std::isnan(v)) return kAudioHardwareIllegalOperationError;
            // Both selectors end in the same stored scalar. With a range of -60 to 0 dB, a write
            // of -15 is stored as 0.75.
            if (sel == kAudioDevicePropertyVolumeDecibels) v = DbToScalar(Controls(d, input), v);
            SetVolumeLocked(d, input, a.mElement, v, ch);
            return noErr;
        }
        case kAudioDevicePropertyMute:
            if (size < 4) return kAudioHardwareBadPropertySizeError;
            SetMuteLocked(d, input, a.mElement, u32() != 0, ch);
            return noErr;
        }
        break;
    }
    default:
        break;
    }
    return kAudioHardwareIllegalOperationError;
}

bool ValidAddress(const AudioObjectPropertyAddress* a) { return a != nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// State

namespace qixsim {
namespace detail {

// Attached units count by being in a list, whereas an IOProc counts only while it is started: a
// registered but stopped one does not make the device busy.
bool DeviceIO::HasClients() const {
    return !inputUnits.empty() || !outputUnits.empty() ||
           std::any_of(procs.begin(), procs.end(), [](const IOProcClient& c) { return c.started; });
}

// Packed, interleaved 32-bit float. One frame is one packet, so both have the same size: 2
// channels give 8 bytes, 6 channels give 24.
AudioStreamBasicDescription DeviceFormat(Float64 rate, UInt32 channels) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    f.mBytesPerPacket = 4 * channels;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4 * channels;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

namespace {
void ShutdownAtExit() {
    auto& hal = SimHalState::Get();
    // Set before any thread is stopped, so code that checks the flag sees it during the whole
    // teardown.
    hal.shuttingDown = true;
    std::vector<std::shared_ptr<DeviceIO>> ios;
    {
        // Only the I/O states are collected under the lock. Stopping the clocks happens after it
        // is released, so threads that still want hal.mutex can get it and finish.
        std::lock_guard<std::mutex> lock(hal.mutex);
        for (auto& d : hal.devices) ios.push_back(d.second->io);
    }
    // Clocks go first and the notifier last, so whatever a final cycle sends still meets a
    // notifier that exists.
    for (auto& io : ios) SimHalState::StopClock(io);
    SimHalState::JoinReaped();
    hal.notifier.Shutdown();
}
}  // namespace

SimHalState& SimHalState::Get() {
    // Never destroyed: engine singletons may still unregister during exit.
    static SimHalState* state = [] {
        // Runs once at first use; the language makes the initialisation of a local static
        // thread-safe.
        auto* s = new SimHalState();
        // The handler stops the threads but leaves the state object in place, so calls made later
        // during exit still find valid memory.
        std::atexit(ShutdownAtExit);
        return s;
    }();
    return *state;
}

SimHalState::SimHalState() = default;

// Guarded by logMutex instead of hal.mutex, so logging does not depend on the main lock. At
// kMaxLog entries the oldest is dropped, and the log keeps the most recent writes in order.
void SimHalState::LogWrite(PropertyWrite w) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (writes.size() >= kMaxLog) writes.erase(writes.begin());
    writes.push_back(std::move(w));
}

void SimHalState::LogUnitWrite(UnitPropertyWrite w) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (unitWrites.size() >= kMaxLog) unitWrites.erase(unitWrites.begin());
    unitWrites.push_back(std::move(w));
}

// Needs hal.mutex. The returned pointer keeps the Device alive after it was erased from the map,
// which RemoveDevice uses.
std::shared_ptr<Device> SimHalState::FindDevice(AudioObjectID id) {
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second;
}

// A device without an owner, or whose plug-in has been removed, counts as visible.
bool SimHalState::HiddenByPlugIn(const Device& d) const {
    if (!d.cfg.ownerPlugIn) return false;
    auto p = plugIns.find(d.cfg.ownerPlugIn);
    return p != plugIns.end() && p->second.hidden;
}

// Compares addresses and never dereferences the pointer, so it can be asked about a unit that is
// already gone. Needs hal.mutex.
bool SimHalState::UnitAlive(const QixAudioUnitInstance* unit) const {
    return unit && std::find(units.begin(), units.end(), unit) != units.end();
}

bool SimHalState::PropertyFaultHits(AudioObjectID object, const AudioObjectPropertyAddress& a, unsigned op,
                                    OSStatus* status) {
    // Faults are tried in the order they were added and the first match wins, so a broad early
    // fault shadows a later, narrower one. Needs hal.mutex, since a hit can change the list.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        const PropertyFault& f = it->fault;
        // The operations are a bit mask, so one fault can cover several, such as reads and writes.
        // Unknown object and the wildcard values below match anything.
        if (!(f.ops & op)) continue;
        if (f.object != kAudioObjectUnknown && f.object != object) continue;
        if (f.selector != kAudioObjectPropertySelectorWildcard && f.selector != a.mSelector) continue;
        if (f.scope != kAudioObjectPropertyScopeWildcard && f.scope != a.mScope) continue;
        if (f.element != kAudioObjectPropertyElementWildcard && f.element != a.mElement) continue;
        // Must come before the erase, because f refers into the entry that may be removed.
        if (status) *status = f.status;
        // A positive count is used up per hit: with 2, the first and second match fail and the
        // entry is gone for the third. A negative count is never lowered and lasts until it is
        // cleared.
        if (it->fault.count > 0 && --it->fault.count == 0) faults.erase(it);
        return true;
    }
    return false;
}

bool SimHalState::UnitFaultHits(unsigned call, AudioUnitPropertyID prop, AudioUnitScope scope,
                                AudioUnitElement element, const void* data, UInt32 size, OSStatus* status) {
    // Works like PropertyFaultHits: the first matching entry wins and a positive count runs down
    // with each hit.
    for (auto it = unitFaults.begin(); it != unitFaults.end(); ++it) {
        const UnitFault& f = it->fault;
        if (!(f.calls & call)) continue;
        // Property, scope and element only mean something for the two property calls; for other
        // calls the call mask alone decides.
        if (call == kUnitSetProperty || call == kUnitGetProperty) {
            // In these three filters the all-ones value means any.
            if (f.property != 0xFFFFFFFFu && f.property != prop) continue;
            if (f.scope != 0xFFFFFFFFu && f.scope != scope) continue;
            if (f.element != 0xFFFFFFFFu && f.element != element) continue;
            // Narrows the fault to one payload: with deviceValue 5 it hits only if the data begins
            // with the UInt32 value 5. Missing data or less than 4 bytes is no match, and 0 turns
            // the filter off.
            if (f.deviceValue != 0) {
                UInt32 v = 0;
                if (!data || size < 4) continue;
                std::memcpy(&v, data, 4);
                if (v != f.deviceValue) continue;
            }
        }
        if (status) *status = f.status;
        if (it->fault.count > 0 && --it->fault.count == 0) {
            unitFaults.erase(it);
            // Mirrors the size of the list, so each place that changes unitFaults has to update it
            // in the same locked section.
            unitFaultCount = unitFaults.size();
        }
        return true;
    }
    return false;
}

}  // namespace detail
}  // namespace qixsim

// ---------------------------------------------------------------------------
// Property API

Boolean AudioObjectHasProperty(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress) {
    if (!ValidAddress(inAddress)) return false;
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    // This call has no status to return, so an injected fault simply makes the property look
    // absent.
    if (hal.PropertyFaultHits(inObjectID, *inAddress, kFaultHas, nullptr)) return false;
    Info info;
    return Describe(hal, Resolve(hal, inObjectID), *inAddress, info) == noErr;
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                       Boolean* outIsSettable) {
    if (!ValidAddress(inAddress) || !outIsSettable) return kAudio_ParamError;
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    OSStatus st;
    // Faults are checked before the object is resolved, here and in the calls below, so a fault
    // can also be aimed at an ID that does not exist. st is read only after a hit has set it.
    if (hal.PropertyFaultHits(inObjectID, *inAddress, kFaultSettable, &st)) return st;
    Info info;
    st = Describe(hal, Resolve(hal, inObjectID), *inAddress, info);
    if (st != noErr) return st;
    *outIsSettable = info.settable;
    return noErr;
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        UInt32, const void*, UInt32* outDataSize) {
    // The two qualifier arguments are accepted and ignored, as they are for reading and writing.
    if (!ValidAddress(inAddress) || !outDataSize) return kAudio_ParamError;
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    OSStatus st;
    if (hal.PropertyFaultHits(inObjectID, *inAddress, kFaultSize, &st)) return st;
    Info info;
    st = Describe(hal, Resolve(hal, inObjectID), *inAddress, info);
    if (st != noErr) return st;
    *outDataSize = info.size;
    return noErr;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress, UInt32,
                                    const void*, UInt32* ioDataSize, void* outData) {
    // A null buffer is accepted when the size is 0; ReadValue then either returns an empty array
    // or fails on a fixed-size property.
    if (!ValidAddress(inAddress) || !ioDataSize || (!outData && *ioDataSize)) return kAudio_ParamError;
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    OSStatus st;
    if (hal.PropertyFaultHits(inObjectID, *inAddress, kFaultRead, &st)) return st;
    // Resolve, Describe and ReadValue run under one lock, so the object cannot vanish or change
    // shape between the check and the read.
    Target t = Resolve(hal, inObjectID);
    Info info;
    st = Describe(hal, t, *inAddress, info);
    if (st != noErr) return st;
    return ReadValue(hal, t, *inAddress, info, ioDataSize, outData);
}

namespace {
// Works in two phases: check and store under hal.mutex, then update the I/O side and notify
// without it.
OSStatus SetPropertyDataImpl(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                             UInt32 inDataSize, const void* inData) {
    if (!ValidAddress(inAddress) || !inData) return kAudio_ParamError;
    auto& hal = SimHalState::Get();
    Changes changes;
    IOUpdate io{};
    OSStatus st;
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        if (hal.PropertyFaultHits(inObjectID, *inAddress, kFaultWrite, &st)) return st;
        Target t = Resolve(hal, inObjectID);
        Info info;
        st = Describe(hal, t, *inAddress, info);
        if (st != noErr) return st;
        // Describe finds read-only properties too, so WriteValue has to be kept from seeing them
        // here.
        if (!info.settable) return kAudioHardwareIllegalOperationError;
        st = WriteValue(hal, t, *inAddress, inDataSize, inData, changes, io);
    }
    // The I/O state is updated before the notification is sent, so a listener that reacts by
    // looking at the running device finds the new values. After a failed write both calls have
    // nothing to do.
    ApplyIO(io);
    Emit(changes);
    return st;
}
}  // namespace

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress, UInt32,
                                    const void*, UInt32 inDataSize, const void* inData) {
    OSStatus st = SetPropertyDataImpl(inObjectID, inAddress, inDataSize, inData);
    if (inAddress) {
        // Failed writes are logged too, together with their status; only a call without an address
        // leaves no entry.
        PropertyWrite w{inObjectID, *inAddress, st, {}};
        // Copies the raw bytes, because the caller's buffer need not outlive the call.
        if (inData) w.data.assign(static_cast<const uint8_t*>(inData), static_cast<const uint8_t*>(inData) + inDataSize);
        SimHalState::Get().LogWrite(std::move(w));
    }
    return st;
}

// Requires the object to exist but does not ask Describe whether it has the property, so a
// listener may wait for a property that appears later.
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener, void* inClientData) {
    if (!ValidAddress(inAddress) || !inListener) return kAudio_ParamError;
    auto& hal = SimHalState::Get();
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        OSStatus st;
        if (hal.PropertyFaultHits(inObjectID, *inAddress, kFaultAddListener, &st)) return st;
        if (Resolve(hal, inObjectID).kind == Kind::None) return kAudioHardwareBadObjectError;
    }
    // The notifier is called without hal.mutex, as it is throughout this code.
    return hal.notifier.Add(inObjectID, *inAddress, inListener, inClientData);
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener, void* inClientData) {
    if (!ValidAddress(inAddress) || !inListener) return kAudio_ParamError;
    auto& hal = SimHalState::Get();
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        OSStatus st;
        if (hal.PropertyFaultHits(inObjectID, *inAddress, kFaultRemoveListener, &st)) return st;
        // Once an object is removed its listeners are already dropped by RemoveDevice or
        // RemovePlugIn, so a late removal gets a bad object error.
        if (Resolve(hal, inObjectID).kind == Kind::None) return kAudioHardwareBadObjectError;
    }
    return hal.notifier.Remove(inObjectID, *inAddress, inListener, inClientData);
}

// ---------------------------------------------------------------------------
// Control API

namespace qixsim {

// Sets what is specific to an input device and leaves the other fields at the DeviceConfig
// defaults. AddDevice fills in an empty UID and completes the rate list.
DeviceConfig InputDeviceConfig(const std::string& name, UInt32 channels, Float64 rate) {
    DeviceConfig s;
    s.name = name;
    s.inputChannels = channels;
    s.nominalRate = rate;
    return s;
}

DeviceConfig OutputDeviceConfig(const std::string& name, UInt32 channels, Float64 rate) {
    DeviceConfig s;
    s.name = name;
    s.outputChannels = channels;
    s.nominalRate = rate;
    return s;
}

DeviceConfig DuplexDeviceConfig(const std::string& name, UInt32 inChannels, UInt32 outChannels, Float64 rate) {
    DeviceConfig s;
    s.name = name;
    s.inputChannels = inChannels;
    s.outputChannels = outChannels;
    s.nominalRate = rate;
    return s;
}

// Empties the registry first, then stops the threads, each step without the locks of the one
// before. ID counters are not reset, so an ID kept from before does not come to mean a new object.
void Reset() {
    auto& hal = SimHalState::Get();
    std::vector<std::shared_ptr<DeviceIO>> ios;
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        for (auto& d : hal.devices) ios.push_back(d.second->io);
        // Units belong to their creators and stay registered. They are only stopped and detached,
        // and UnitsAlive still counts them.
        for (auto* u : hal.units) {
            u->started = false;
            u->attached.reset();
            u->device = 0;
        }
        hal.devices.clear();
        hal.streams.clear();
        hal.plugIns.clear();
        hal.faults.clear();
        hal.unitFaults.clear();
        hal.unitFaultCount = 0;
        hal.defaultInput = hal.defaultOutput = hal.defaultSystemOutput = 0;
        hal.plugInLookupBroken = false;
        hal.defaultMode = ClockMode::RealTime;
    }
    for (auto& io : ios) {
        {
            // The lock ends before StopClock joins the clock thread: a cycle waiting for this
            // mutex could not finish while it was held here.
            std::lock_guard<std::recursive_mutex> lock(io->mutex);
            io->removed = true;
            io->inputUnits.clear();
            io->outputUnits.clear();
            io->procs.clear();
        }
        SimHalState::StopClock(io);
    }
    hal.notifier.Clear();
    // Teardown leaves no thread of the layer behind: clock threads were joined
    // above, the notification thread is joined here (a new one starts with the
    // next notification).
    hal.notifier.StopThread();
    SimHalState::JoinReaped();
    // Comes last, so entries logged while the threads were winding down disappear as well.
    ClearWriteLogs();
}

// Builds the device completely before putting it in the registry, and announces it after the lock
// is released.
AudioDeviceID AddDevice(const DeviceConfig& cfgIn) {
    auto& hal = SimHalState::Get();
    auto d = std::make_shared<Device>();
    d->cfg = cfgIn;
    // Keeps the rule that the nominal rate is one of the available ones: a list of 44100 with a
    // nominal 48000 becomes 44100, 48000.
    if (std::find(d->cfg.availableRates.begin(), d->cfg.availableRates.end(), d->cfg.nominalRate) ==
        d->cfg.availableRates.end())
        d->cfg.availableRates.push_back(d->cfg.nominalRate);
    // An unusable size in a configuration falls back to 512, while the setters refuse it.
    if (d->cfg.bufferFrameSize < 1 || d->cfg.bufferFrameSize > 16384) d->cfg.bufferFrameSize = 512;
    d->io = std::make_shared<DeviceIO>();
    Changes ch;
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        // Streams take their IDs from the same counter. If nextId is 10, a duplex device gets 10,
        // its input stream 11 and its output stream 12.
        d->id = hal.nextId++;
        // The device's own ID keeps generated UIDs distinct from one another.
        if (d->cfg.uid.empty()) d->cfg.uid = "qixsim-device-" + std::to_string(d->id);
        // A direction without channels gets no stream, and its stream ID stays 0, which is tested
        // as "none" in the rest of the code.
        if (d->cfg.inputChannels) {
            d->inStream = hal.nextId++;
            hal.streams[d->inStream] = d->id;
            d->inFormat = DeviceFormat(d->cfg.nominalRate, d->cfg.inputChannels);
            d->inSource = d->cfg.inputSources.empty() ? 0 : d->cfg.inputSources.front().id;
        }
        if (d->cfg.outputChannels) {
            d->outStream = hal.nextId++;
            hal.streams[d->outStream] = d->id;
            d->outFormat = DeviceFormat(d->cfg.nominalRate, d->cfg.outputChannels);
            d->outSource = d->cfg.outputSources.empty() ? 0 : d->cfg.outputSources.front().id;
        }
        for (bool input : {true, false}) {
            ControlState& st = CtlState(*d, input);
            // One entry for the main control plus one per channel: 2 channels give 3, indexed
            // directly by element. Even a direction without channels has element 0.
            UInt32 n = Channels(*d, input) + 1;
            st.scalar.assign(n, Controls(*d, input).initialScalar);
            st.mute.assign(n, false);
        }
        // Filled without the I/O mutex, which works because no other thread can reach this
        // DeviceIO until the device enters the map below.
        d->io->id = d->id;
        d->io->mode = hal.defaultMode;
        d->io->rate = d->cfg.nominalRate;
        d->io->inChannels = d->cfg.inputChannels;
        d->io->outChannels = d->cfg.outputChannels;
        d->io->bufferFrames = d->cfg.bufferFrameSize;
        // Source and sink start out as real objects and are never set to null later, see
        // SetInputSource and SetOutputSink.
        d->io->source = MakeSilenceSource();
        d->io->sink = MakeNullSink();
        hal.devices[d->id] = d;
        AddChange(ch, kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kGlob, 0});
        // The first device with channels in a direction becomes its default; 0 means there is none
        // yet. Later devices do not displace it.
        if (d->cfg.inputChannels && !hal.defaultInput) {
            hal.defaultInput = d->id;
            AddChange(ch, kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultInputDevice, kGlob, 0});
        }
        if (d->cfg.outputChannels && !hal.defaultOutput) {
            hal.defaultOutput = d->id;
            AddChange(ch, kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultOutputDevice, kGlob, 0});
        }
        if (d->cfg.outputChannels && !hal.defaultSystemOutput) {
            hal.defaultSystemOutput = d->id;
            AddChange(ch, kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultSystemOutputDevice, kGlob, 0});
        }
    }
    Emit(ch);
    return d->id;
}

// Unregisters the device under hal.mutex, then shuts down its I/O, drops its listeners and finally
// announces the change. The local pointer d keeps the device alive through these steps.
OSStatus RemoveDevice(AudioDeviceID device) {
    auto& hal = SimHalState::Get();
    std::shared_ptr<Device> d;
    Changes ch;
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        d = hal.FindDevice(device);
        if (!d) return kAudioHardwareBadDeviceError;
        hal.devices.erase(device);
        if (d->inStream) hal.streams.erase(d->inStream);
        if (d->outStream) hal.streams.erase(d->outStream);
        // Units still attached are stopped and let go of the I/O state; the device's own lists of
        // them are emptied further down under its own mutex.
        for (auto* u : hal.units)
            if (u->attached == d->io) {
                u->started = false;
                u->attached.reset();
            }
        AddChange(ch, kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kGlob, 0});
        // Runs after the erase, so the removed device cannot be picked again. A hidden device is
        // passed over as a replacement although it can be made default explicitly. If nothing
        // fits, the slot stays 0 and that change is announced too.
        auto replace = [&](AudioDeviceID& slot, bool input, UInt32 sel) {
            if (slot != device) return;
            slot = 0;
            for (const auto& o : hal.devices)
                if (Channels(*o.second, input) && !hal.HiddenByPlugIn(*o.second)) {
                    slot = o.first;
                    break;
                }
            AddChange(ch, kAudioObjectSystemObject, {sel, kGlob, 0});
        };
        replace(hal.defaultInput, true, kAudioHardwarePropertyDefaultInputDevice);
        replace(hal.defaultOutput, false, kAudioHardwarePropertyDefaultOutputDevice);
        replace(hal.defaultSystemOutput, false, kAudioHardwarePropertyDefaultSystemOutputDevice);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(d->io->mutex);
        d->io->removed = true;
        d->io->inputUnits.clear();
        d->io->outputUnits.clear();
        d->io->procs.clear();
    }
    // Called with neither lock held, for the same reason as in Reset: the clock thread must be
    // able to finish its cycle.
    SimHalState::StopClock(d->io);
    // Listeners on the vanished objects go before the announcement, which concerns the system
    // object only.
    hal.notifier.RemoveObject(device);
    if (d->inStream) hal.notifier.RemoveObject(d->inStream);
    if (d->outStream) hal.notifier.RemoveObject(d->outStream);
    Emit(ch);
    return noErr;
}

// Changes the name alone, so lookups by UID are unaffected. The notification is sent even if the
// name is the same.
OSStatus RenameDevice(AudioDeviceID device, const std::string& name) {
    auto& hal = SimHalState::Get();
    Changes ch;
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        auto d = hal.FindDevice(device);
        if (!d) return kAudioHardwareBadDeviceError;
        d->cfg.name = name;
        AddChange(ch, device, {kAudioObjectPropertyName, kGlob, 0});
    }
    Emit(ch);
    return noErr;
}

// Contains hidden devices as well, in the same order as the property read.
std::vector<AudioDeviceID> Devices() {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    return ListedDevices(hal);
}

// Returns 0 both for an unknown device and for a direction without a stream.
AudioStreamID StreamOf(AudioDeviceID device, bool input) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    auto d = hal.FindDevice(device);
    return d ? (input ? d->inStream : d->outStream) : 0;
}

namespace {
// Shares WriteValue with the property API but skips fault injection and the write log, so a test
// can change the system side without disturbing either. The I/O snapshot is required by the
// signature and stays empty for the system object.
OSStatus SetSystemDevice(UInt32 sel, AudioDeviceID device) {
    AudioObjectPropertyAddress a{sel, kGlob, 0};
    auto& hal = SimHalState::Get();
    Changes ch;
    IOUpdate io{};
    OSStatus st;
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        st = WriteValue(hal, Resolve(hal, kAudioObjectSystemObject), a, 4, &device, ch, io);
    }
    Emit(ch);
    return st;
}

// Common frame for the control setters: runs f under hal.mutex, then applies and announces what f
// recorded. The mutex is not recursive, so f must not call functions that lock it, such as the
// public getters.
template <typename F>
OSStatus WithDevice(AudioDeviceID device, F&& f) {
    auto& hal = SimHalState::Get();
    Changes ch;
    IOUpdate io{};
    OSStatus st;
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        auto d = hal.FindDevice(device);
        if (!d) return kAudioHardwareBadDeviceError;
        st = f(*d, ch, io);
    }
    ApplyIO(io);
    Emit(ch);
    return st;
}
}  // namespace

OSStatus SetDefaultInputDevice(AudioDeviceID device) {
    return SetSystemDevice(kAudioHardwarePropertyDefaultInputDevice, device);
}
OSStatus SetDefaultOutputDevice(AudioDeviceID device) {
    return SetSystemDevice(kAudioHardwarePropertyDefaultOutputDevice, device);
}
OSStatus SetDefaultSystemOutputDevice(AudioDeviceID device) {
    return SetSystemDevice(kAudioHardwarePropertyDefaultSystemOutputDevice, device);
}
AudioDeviceID DefaultInputDevice() {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    return hal.defaultInput;
}
AudioDeviceID DefaultOutputDevice() {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    return hal.defaultOutput;
}

OSStatus SetNominalSampleRate(AudioDeviceID device, Float64 rate) {
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(rate > 0)) return kAudioHardwareIllegalOperationError;
    return WithDevice(device, [&](Device& d, Changes& ch, IOUpdate& io) -> OSStatus {
        // Extends the list instead of failing, so any positive rate can be simulated and the rule
        // that the current rate is listed still holds.
        if (!RateAvailable(d, rate)) d.cfg.availableRates.push_back(rate);
        SetDeviceRateLocked(d, rate, ch);
        io = IOOf(d);
        return noErr;
    });
}

OSStatus SetBufferFrameSize(AudioDeviceID device, UInt32 frames) {
    return WithDevice(device, [&](Device& d, Changes& ch, IOUpdate& io) -> OSStatus {
        if (frames < 1 || frames > 16384) return kAudioHardwareIllegalOperationError;
        if (d.cfg.bufferFrameSize != frames) {
            d.cfg.bufferFrameSize = frames;
            AddChange(ch, d.id, {kAudioDevicePropertyBufferFrameSize, kGlob, 0});
        }
        io = IOOf(d);
        return noErr;
    });
}

// Can change the channel count, which a write to the stream's format property cannot. Like
// SetNominalSampleRate it adds a missing rate, and the new rate applies to both directions.
OSStatus SetStreamFormat(AudioDeviceID device, bool input, const AudioStreamBasicDescription& format) {
    return WithDevice(device, [&](Device& d, Changes& ch, IOUpdate& io) -> OSStatus {
        AudioStreamID stream = input ? d.inStream : d.outStream;
        if (!stream || format.mChannelsPerFrame == 0 || !(format.mSampleRate > 0))
            return kAudioHardwareBadStreamError;
        if (!RateAvailable(d, format.mSampleRate)) d.cfg.availableRates.push_back(format.mSampleRate);
        // Kept because SetDeviceRateLocked overwrites the nominal rate, and the comparison further
        // down needs the old one.
        Float64 oldRate = d.cfg.nominalRate;
        (input ? d.cfg.inputChannels : d.cfg.outputChannels) = format.mChannelsPerFrame;
        ControlState& st = CtlState(d, input);
        // Resized together with the channel count so that elements remain valid indexes. Going
        // from 2 to 4 channels grows the array from 3 to 5: entries 0 to 2 keep their level and
        // the new ones start at the initial scalar.
        st.scalar.resize(format.mChannelsPerFrame + 1, Controls(d, input).initialScalar);
        st.mute.resize(format.mChannelsPerFrame + 1, false);
        SetDeviceRateLocked(d, format.mSampleRate, ch);
        // The device keeps float samples; only rate and channels follow the format.
        (input ? d.inFormat : d.outFormat) = DeviceFormat(format.mSampleRate, format.mChannelsPerFrame);
        // With a new rate the format changes have already been recorded by SetDeviceRateLocked,
        // and adding them again would announce them twice. With an unchanged rate, as when going
        // from 2 channels to 1 at 48000, that function recorded nothing.
        if (oldRate == format.mSampleRate) {
            AddChange(ch, d.id, {kAudioDevicePropertyStreamFormat, input ? kInpt : kOutp, 0});
            AddChange(ch, stream, {kAudioStreamPropertyPhysicalFormat, kGlob, 0});
            AddChange(ch, stream, {kAudioStreamPropertyVirtualFormat, kGlob, 0});
        }
        io = IOOf(d);
        return noErr;
    });
}

OSStatus SetDataSource(AudioDeviceID device, bool input, UInt32 sourceId) {
    return WithDevice(device, [&](Device& d, Changes& ch, IOUpdate&) -> OSStatus {
        auto& sources = input ? d.cfg.inputSources : d.cfg.outputSources;
        if (Channels(d, input) == 0) return kAudioHardwareBadStreamError;
        // An unknown ID is added to the list under a generic name, where the property API would
        // refuse it.
        if (std::none_of(sources.begin(), sources.end(), [&](const DataSourceInfo& s) { return s.id == sourceId; }))
            sources.push_back({sourceId, "Source"});
        UInt32& cur = input ? d.inSource : d.outSource;
        if (cur != sourceId) {
            cur = sourceId;
            AddChange(ch, d.id, {kAudioDevicePropertyDataSource, input ? kInpt : kOutp, 0});
        }
        return noErr;
    });
}

// Ignores the settable flag, so it can move a control that is read-only for the property API. An
// empty element list succeeds without a change.
OSStatus SetVolumeScalar(AudioDeviceID device, bool input, const std::vector<UInt32>& elements, Float32 scalar) {
    return WithDevice(device, [&](Device& d, Changes& ch, IOUpdate&) -> OSStatus {
        // A separate pass before any write, so one missing element fails the call and leaves the
        // others as they were.
        for (UInt32 el : elements)
            if (!HasVolume(d, input, el)) return kAudioHardwareUnknownPropertyError;
        for (UInt32 el : elements) SetVolumeLocked(d, input, el, scalar, ch);
        return noErr;
    });
}

// Same two passes as SetVolumeScalar: either the listed elements all exist or nothing is muted.
OSStatus SetMute(AudioDeviceID device, bool input, const std::vector<UInt32>& elements, bool mute) {
    return WithDevice(device, [&](Device& d, Changes& ch, IOUpdate&) -> OSStatus {
        for (UInt32 el : elements)
            if (!HasMute(d, input, el)) return kAudioHardwareUnknownPropertyError;
        for (UInt32 el : elements) SetMuteLocked(d, input, el, mute, ch);
        return noErr;
    });
}

// Returns -1, which no clamped level can be, for an unknown device or an element beyond the
// channels. It checks the array and not HasVolume, so an element without a control returns its
// stored level.
Float32 GetVolumeScalar(AudioDeviceID device, bool input, UInt32 element) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    auto d = hal.FindDevice(device);
    if (!d || element >= CtlState(*d, input).scalar.size()) return -1.0f;
    return CtlState(*d, input).scalar[element];
}

// False can mean not muted, an unknown device or an element out of range.
bool GetMute(AudioDeviceID device, bool input, UInt32 element) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    auto d = hal.FindDevice(device);
    if (!d || element >= CtlState(*d, input).mute.size()) return false;
    return CtlState(*d, input).mute[element] != 0;
}

OSStatus RaiseProcessorOverload(AudioDeviceID device) {
    return WithDevice(device, [&](Device& d, Changes& ch, IOUpdate&) -> OSStatus {
        AddChange(ch, d.id, {kAudioDeviceProcessorOverload, kGlob, 0});
        return noErr;
    });
}

// Sends the notification as given: no stored value changes and the object is not looked up, so
// events for unknown IDs can be simulated too.
void NotifyProperties(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses) {
    SimHalState::Get().notifier.Notify(object, addresses);
}

int InjectPropertyFault(const PropertyFault& fault) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    int id = hal.nextFaultId++;
    // A count of 0 would never hit, so nothing is stored; the returned ID is still unique and
    // clearing it does nothing.
    if (fault.count != 0) hal.faults.push_back({id, fault});
    return id;
}

int InjectUnitFault(const UnitFault& fault) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    // Both kinds of fault share this counter, which lets ClearFault work from the ID alone.
    int id = hal.nextFaultId++;
    if (fault.count != 0) hal.unitFaults.push_back({id, fault});
    hal.unitFaultCount = hal.unitFaults.size();
    return id;
}

// Looks through both lists because the ID does not say which one holds it. An ID that is unknown
// or already used up is ignored.
void ClearFault(int id) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    hal.faults.erase(std::remove_if(hal.faults.begin(), hal.faults.end(), [&](const FaultEntry& f) { return f.id == id; }),
                     hal.faults.end());
    hal.unitFaults.erase(std::remove_if(hal.unitFaults.begin(), hal.unitFaults.end(),
                                        [&](const UnitFaultEntry& f) { return f.id == id; }),
                         hal.unitFaults.end());
    hal.unitFaultCount = hal.unitFaults.size();
}

void ClearFaults() {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    hal.faults.clear();
    hal.unitFaults.clear();
    hal.unitFaultCount = 0;
}

AudioObjectID AddPlugIn(const std::string& bundleId, AudioObjectPropertySelector hideSelector) {
    auto& hal = SimHalState::Get();
    AudioObjectID id;
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        id = hal.nextId++;
        // A plug-in starts out visible; hiding it later goes through its hideSelector property.
        hal.plugIns[id] = PlugIn{id, bundleId, hideSelector, false};
    }
    hal.notifier.Notify(kAudioObjectSystemObject, {{kAudioHardwarePropertyPlugInList, kGlob, 0}});
    return id;
}

// Devices owned by the plug-in stay registered. Their owner ID no longer resolves, so
// HiddenByPlugIn treats them as visible from then on.
OSStatus RemovePlugIn(AudioObjectID plugIn) {
    auto& hal = SimHalState::Get();
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        if (!hal.plugIns.erase(plugIn)) return kAudioHardwareBadObjectError;
    }
    hal.notifier.RemoveObject(plugIn);
    hal.notifier.Notify(kAudioObjectSystemObject, {{kAudioHardwarePropertyPlugInList, kGlob, 0},
                                                   {kAudioHardwarePropertyDevices, kGlob, 0}});
    return noErr;
}

bool PlugInHidden(AudioObjectID plugIn) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    auto p = hal.plugIns.find(plugIn);
    return p != hal.plugIns.end() && p->second.hidden;
}

void SetPlugInLookupBroken(bool broken) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    hal.plugInLookupBroken = broken;
}

// A duplex device with equal channel counts and main volume and mute switched on for the output.
// The plug-in's ID is stored as given, and it links the device to that plug-in's hidden flag.
AudioDeviceID AddVirtualDriverDevice(AudioObjectID plugIn, const std::string& uid, const std::string& name,
                                     UInt32 channels, Float64 rate) {
    DeviceConfig s = DuplexDeviceConfig(name, channels, channels, rate);
    s.uid = uid;
    s.manufacturer = "qixsim virtual driver";
    s.transportType = kAudioDeviceTransportTypeVirtual;
    s.ownerPlugIn = plugIn;
    s.outputControls.mainVolume = true;
    s.outputControls.mainMute = true;
    return AddDevice(s);
}

namespace {
// The device's I/O state, taken out under the layer lock; null for an unknown device.
std::shared_ptr<DeviceIO> DeviceIOOf(AudioDeviceID device) {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    auto d = hal.FindDevice(device);
    return d ? d->io : nullptr;
}
}  // namespace

// The replaced port is released after the device's lock: its destructor may
// free buffers or close a file, which a running cycle must not wait for.
OSStatus SetInputSource(AudioDeviceID device, SourcePtr source) {
    std::shared_ptr<DeviceIO> io = DeviceIOOf(device);
    if (!io) return kAudioHardwareBadDeviceError;
    // Null means silence, so the I/O side always has a source and needs no null case.
    if (!source) source = MakeSilenceSource();
    std::lock_guard<std::recursive_mutex> lock(io->mutex);
    // After the swap the parameter holds the old source. Parameters outlive the local lock guard,
    // which is what delays the release until the mutex is free.
    io->source.swap(source);
    return noErr;
}

OSStatus SetOutputSink(AudioDeviceID device, SinkPtr sink) {
    std::shared_ptr<DeviceIO> io = DeviceIOOf(device);
    if (!io) return kAudioHardwareBadDeviceError;
    // A null sink stands for discarding the output, so io->sink stays non-null as well.
    if (!sink) sink = MakeNullSink();
    std::lock_guard<std::recursive_mutex> lock(io->mutex);
    io->sink.swap(sink);
    return noErr;
}

void FlushNotifications() { SimHalState::Get().notifier.Flush(); }
unsigned long NotificationThreadId() { return SimHalState::Get().notifier.ThreadId(); }
size_t LayerThreadsRunning() {
    return detail::g_layerThreadsRunning.load();
}
size_t ListenerCount(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    return SimHalState::Get().notifier.Count(object, address);
}
size_t ListenerCountTotal() { return SimHalState::Get().notifier.Total(); }
// Returns a copy made under logMutex, so the caller can walk through it while further writes are
// being logged.
std::vector<PropertyWrite> PropertyWriteLog() {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.logMutex);
    return hal.writes;
}

std::vector<UnitPropertyWrite> UnitPropertyWriteLog() {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.logMutex);
    return hal.unitWrites;
}

void ClearWriteLogs() {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.logMutex);
    hal.writes.clear();
    hal.unitWrites.clear();
}

// Counts the registered units whether or not they are attached to a device; Reset does not lower
// it.
size_t UnitsAlive() {
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    return hal.units.size();
}

}  // namespace qixsim
