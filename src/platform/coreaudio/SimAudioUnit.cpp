// The HAL output unit (AUHAL), input and output sides, on simulated devices.
#include <algorithm>
#include <cstring>

#include "coreaudio/SimHalState.h"
#include "coreaudio/SimUnitRender.h"

using namespace qixsim;
using namespace qixsim::detail;

// Simulates an AUHAL output unit behind the AudioUnit C API: one component is found, instantiated,
// configured, started and torn down against devices held in SimHalState. Calls enter through a
// guard that takes the HAL mutex, checks the unit and applies injected faults. Configuration lives
// on the unit, and starting it puts the unit on its device's client lists, from which the device's
// cycles call it. The expected order is create, enable sides, initialize, start. Work that needs
// the device's lock happens after the HAL mutex is let go, because the lock order is device first,
// then HAL.
struct QixAudioComponent {
    AudioComponentDescription desc;
};

namespace {
QixAudioComponent g_halOutput{{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0}};

// Zero in the caller's description is a wildcard, so a description with only componentType filled
// in still matches on subtype and manufacturer.
bool FieldMatches(UInt32 want, UInt32 have) { return want == 0 || want == have; }

// Under the HAL mutex: the unit's device, or null.
std::shared_ptr<Device> BoundDevice(SimHalState& hal, const QixAudioUnitInstance* u) {
    // Returns a shared_ptr, so the device outlives its use in the caller even if it is removed. A
    // stored id of 0 means no device and skips the lookup.
    return u->device ? hal.FindDevice(u->device) : nullptr;
}

// A null device gives an all-zero format; AudioUnitGetProperty later turns its channel count of 0
// into kAudioUnitErr_InvalidElement.
AudioStreamBasicDescription HardwareFormat(const Device* d, bool input) {
    if (!d) return AudioStreamBasicDescription{};
    return input ? d->inFormat : d->outFormat;
}

// Client formats follow the device until a caller sets them.
void RefreshDefaults(QixAudioUnitInstance* u, const Device* d) {
    if (!d) return;
    // The two sides are tracked separately: a caller that set just the input format keeps it
    // across a device change, while the output format still takes the new device's rate and
    // channels.
    if (!u->inputClientSet) u->inputClient = DefaultClientFormat(d->cfg.nominalRate, d->cfg.inputChannels);
    if (!u->outputClientSet) u->outputClient = DefaultClientFormat(d->cfg.nominalRate, d->cfg.outputChannels);
}

// Tests the enabled sides alone, so a unit with both sides off suits any device that exists.
// AudioUnitInitialize rejects that case itself.
bool DeviceSuits(const Device* d, const QixAudioUnitInstance* u) {
    if (!d) return false;
    if (u->enableInput && d->cfg.inputChannels == 0) return false;
    if (u->enableOutput && d->cfg.outputChannels == 0) return false;
    return true;
}

// Call it without the HAL mutex, since it takes the device's lock. A null io is harmless because
// AttachUnit ignores it too.
void Attach(QixAudioUnitInstance* u, const std::shared_ptr<DeviceIO>& io) {
    if (io) {
        // The reset and the start time must be in place before the unit joins a list, or its first
        // cycle would run with state from an earlier device or run. With the device at sample
        // 4096, startSampleTime becomes 4096, and a cycle at 4608 is stamped 512 for a unit that
        // counts from zero.
        std::lock_guard<std::recursive_mutex> lock(io->mutex);
        u->inputRs.Reset();
        u->outputRs.Reset();
        u->startSampleTime = io->sampleTime;
    }
    if (u->enableInput) SimHalState::AttachUnit(io, u, true);
    if (u->enableOutput) SimHalState::AttachUnit(io, u, false);
}

// The checks every unit call starts with, under the HAL mutex held for the
// rest of the call: a live unit, well-formed arguments, then an injected
// fault for this call. Refused() tells the call to answer Status() at once.
class UnitEntry {
public:
    // Pass call 0 to skip fault injection. Bad arguments and dead units keep the initial
    // kAudio_ParamError, and they are tested first, so an injected fault is not consulted for a
    // call that is invalid anyway.
    UnitEntry(const QixAudioUnitInstance* unit, unsigned call, bool argsOk = true, AudioUnitPropertyID prop = 0,
              AudioUnitScope scope = 0, AudioUnitElement element = 0, const void* data = nullptr, UInt32 size = 0)
        : hal(SimHalState::Get()), m_lock(hal.mutex) {
        if (!hal.UnitAlive(unit) || !argsOk) m_refused = true;
        else if (call && hal.UnitFaultHits(call, prop, scope, element, data, size, &m_status)) m_refused = true;
        else m_status = noErr;
    }
    bool Refused() const { return m_refused; }
    OSStatus Status() const { return m_status; }
    // Must stay declared before m_lock: members are initialized in declaration order, and the lock
    // is built from hal.mutex.
    SimHalState& hal;

private:
    std::lock_guard<std::mutex> m_lock;
    bool m_refused = false;
    OSStatus m_status = kAudio_ParamError;
};

// With the HAL mutex held: writes a field the running cycles of io read.
// Lock order is device, then HAL, so the HAL mutex is let go and taken again
// under the device's lock, and the unit checked again (another thread may
// have disposed of it meanwhile). Returns with the HAL mutex held.
template <class Write>
OSStatus WriteCycleField(SimHalState& hal, const QixAudioUnitInstance* u, const std::shared_ptr<DeviceIO>& io,
                         Write&& write) {
    // A unit that is not attached has no cycle reading its fields, so the HAL mutex alone is
    // enough.
    if (!io) {
        write();
        return noErr;
    }
    // The caller's UnitEntry still owns this mutex through its lock_guard and will unlock it on
    // exit. Each path below must therefore leave it locked, and nothing read from the unit before
    // this point may be relied on afterwards.
    hal.mutex.unlock();
    // Waits for a running cycle to end, so write() lands between cycles. From inside a callback
    // the recursive lock lets the same thread through and the write takes effect at once.
    std::lock_guard<std::recursive_mutex> ioLock(io->mutex);
    hal.mutex.lock();
    if (!hal.UnitAlive(u)) return kAudio_ParamError;
    write();
    return noErr;
}

}  // namespace

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc) {
    // Callers walk the list by passing the last result back in, so a non-null argument ends the
    // walk.
    if (inComponent) return nullptr;  // one component only
    auto& hal = SimHalState::Get();
    {
        std::lock_guard<std::mutex> lock(hal.mutex);
        if (hal.UnitFaultHits(kUnitFindNext, 0, 0, 0, nullptr, 0, nullptr)) return nullptr;
    }
    // A null description matches, like one whose three fields are all zero.
    if (inDesc && (!FieldMatches(inDesc->componentType, g_halOutput.desc.componentType) ||
                   !FieldMatches(inDesc->componentSubType, g_halOutput.desc.componentSubType) ||
                   !FieldMatches(inDesc->componentManufacturer, g_halOutput.desc.componentManufacturer)))
        return nullptr;
    return &g_halOutput;
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance) {
    // Checked ahead of the fault test, so a wrong component or null outInstance always gives
    // kAudio_ParamError.
    if (inComponent != &g_halOutput || !outInstance) return kAudio_ParamError;
    auto& hal = SimHalState::Get();
    std::lock_guard<std::mutex> lock(hal.mutex);
    OSStatus st;
    if (hal.UnitFaultHits(kUnitInstanceNew, 0, 0, 0, nullptr, 0, &st)) {
        *outInstance = nullptr;
        return st;
    }
    auto* u = new QixAudioUnitInstance();
    u->device = hal.defaultOutput;  // the output unit starts on the default output device
    // With no default output device this leaves the client formats as constructed; they are filled
    // in when a device is chosen later.
    RefreshDefaults(u, BoundDevice(hal, u).get());
    // The instance is owned through this list until AudioComponentInstanceDispose takes it out and
    // frees it.
    hal.units.push_back(u);
    *outInstance = u;
    return noErr;
}

// Works in two steps: the state changes under the HAL mutex, then the unit leaves the device's
// lists under the device's lock. Called from another thread, it returns after any running cycle
// has ended.
OSStatus AudioOutputUnitStop(AudioUnit ci) {
    std::shared_ptr<DeviceIO> io;
    {
        UnitEntry entry(ci, kUnitStop);
        if (entry.Refused()) return entry.Status();
        // Stopping a stopped unit succeeds and does nothing.
        if (!ci->started) return noErr;
        ci->started = false;
        // Moving leaves attached null, so later property writes see a detached unit and take the
        // direct path in WriteCycleField.
        io = std::move(ci->attached);
    }
    SimHalState::DetachUnit(io, ci);
    return noErr;
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
    std::shared_ptr<DeviceIO> io;
    {
        UnitEntry entry(inInstance, kUnitDispose);
        if (entry.Refused()) return entry.Status();
        auto& hal = entry.hal;
        // Must come after the entry check, as erasing end() is undefined. Leaving the list before
        // the detach also makes a WriteCycleField waiting on the device's lock fail its second
        // check instead of writing to a freed unit.
        hal.units.erase(std::find(hal.units.begin(), hal.units.end(), inInstance));
        io = std::move(inInstance->attached);
    }
    // Detaching waits for a running cycle, so no callback follows the dispose.
    SimHalState::DetachUnit(io, inInstance);
    // When the dispose comes from inside a callback, the cycle further up the stack still uses the
    // unit, so the delete waits for that cycle to finish.
    if (!DeferDelete(inInstance)) delete inInstance;
    return noErr;
}

// Checks the setup and sets a flag; no device I/O begins here. From then on EnableIO is refused,
// so the sides tested here stay fixed until AudioUnitUninitialize.
OSStatus AudioUnitInitialize(AudioUnit inUnit) {
    UnitEntry entry(inUnit, kUnitInitialize);
    if (entry.Refused()) return entry.Status();
    auto& hal = entry.hal;
    if (!inUnit->enableInput && !inUnit->enableOutput) return kAudioUnitErr_FailedInitialization;
    auto d = BoundDevice(hal, inUnit);
    if (!DeviceSuits(d.get(), inUnit)) return kAudioOutputUnitErr_InvalidDevice;
    inUnit->initialized = true;
    return noErr;
}

OSStatus AudioUnitUninitialize(AudioUnit inUnit) {
    std::shared_ptr<DeviceIO> io;
    {
        UnitEntry entry(inUnit, kUnitUninitialize);
        if (entry.Refused()) return entry.Status();
        inUnit->initialized = false;
        // Also stops a running unit, so it must be initialized and started again before callbacks
        // resume.
        inUnit->started = false;
        io = std::move(inUnit->attached);
    }
    SimHalState::DetachUnit(io, inUnit);
    return noErr;
}

OSStatus AudioOutputUnitStart(AudioUnit ci) {
    std::shared_ptr<DeviceIO> io;
    {
        UnitEntry entry(ci, kUnitStart);
        if (entry.Refused()) return entry.Status();
        auto& hal = entry.hal;
        if (!ci->initialized) return kAudioUnitErr_Uninitialized;
        if (ci->started) return noErr;
        // Looked up again because the device may have gone since AudioUnitInitialize. A missing
        // device and one without the needed channels give different errors.
        auto d = BoundDevice(hal, ci);
        if (!d) return kAudioHardwareBadDeviceError;
        if (!DeviceSuits(d.get(), ci)) return kAudioOutputUnitErr_InvalidDevice;
        ci->started = true;
        ci->attached = d->io;
        // The local copy keeps the DeviceIO alive for the attach, which runs after the HAL mutex
        // is released.
        io = d->io;
    }
    Attach(ci, io);
    return noErr;
}

namespace {
OSStatus UnitSetPropertyImpl(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                             AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
    // io is where the unit runs now, null when stopped. oldIO and newIO are filled only when a
    // running unit changes device, and they tell the code after the switch to move it.
    std::shared_ptr<DeviceIO> io, oldIO, newIO;
    AudioObjectPropertyAddress fsiz{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal, 0};
    AudioDeviceID fsizDevice = 0;
    {
        UnitEntry entry(inUnit, kUnitSetProperty, inData != nullptr, inID, inScope, inElement, inData, inDataSize);
        if (entry.Refused()) return entry.Status();
        auto& hal = entry.hal;
        QixAudioUnitInstance* u = inUnit;
        io = u->attached;
        // Larger sizes than needed are accepted; the extra bytes are ignored.
        auto need = [&](UInt32 n) { return inDataSize >= n; };
        switch (inID) {
        case kAudioOutputUnitProperty_EnableIO: {
            if (!need(4)) return kAudio_ParamError;
            if (u->initialized) return kAudioUnitErr_Initialized;
            UInt32 v;
            // Copied with memcpy, as the caller's pointer carries no promise of alignment for the
            // type.
            std::memcpy(&v, inData, 4);
            // Element 1 is the input side and element 0 the output side, each switched on its
            // device-facing scope. Other pairs are refused.
            if (inScope == kAudioUnitScope_Input && inElement == 1) u->enableInput = v ? 1 : 0;
            else if (inScope == kAudioUnitScope_Output && inElement == 0) u->enableOutput = v ? 1 : 0;
            else return kAudioUnitErr_InvalidElement;
            // A device that no longer suits the enabled sides gives way to the
            // default device of the enabled side.
            if (!DeviceSuits(BoundDevice(hal, u).get(), u)) {
                // Output wins when both sides are on. With an output-only default output, enabling
                // input while output is on keeps the old device; switching output off then moves
                // the unit to defaultInput. The call succeeds even if no device suits, and
                // AudioUnitInitialize reports that.
                AudioDeviceID def = u->enableOutput ? hal.defaultOutput : (u->enableInput ? hal.defaultInput : 0);
                auto d = hal.FindDevice(def);
                if (DeviceSuits(d.get(), u)) {
                    u->device = def;
                    RefreshDefaults(u, d.get());
                }
            }
            return noErr;
        }
        case kAudioOutputUnitProperty_CurrentDevice: {
            if (inScope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            if (!need(4)) return kAudio_ParamError;
            AudioDeviceID id;
            std::memcpy(&id, inData, 4);
            auto d = hal.FindDevice(id);
            // An unknown id gives a null device, which DeviceSuits refuses, so d can be
            // dereferenced below.
            if (!DeviceSuits(d.get(), u)) return kAudioOutputUnitErr_InvalidDevice;
            // Choosing the current device again leaves a running unit attached, with no reset and
            // no gap.
            if (u->device == id) return noErr;
            if (u->started) {
                oldIO = u->attached;
                newIO = d->io;
                u->attached = d->io;
            }
            u->device = id;
            // Running units move devices between cycles (detach, then attach below).
            RefreshDefaults(u, d.get());
            break;
        }
        case kAudioOutputUnitProperty_SetInputCallback:
        case kAudioUnitProperty_SetRenderCallback: {
            if (!need(sizeof(AURenderCallbackStruct))) return kAudio_ParamError;
            if (inID == kAudioUnitProperty_SetRenderCallback && inScope != kAudioUnitScope_Input &&
                inScope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            if (inID == kAudioOutputUnitProperty_SetInputCallback && inScope != kAudioUnitScope_Global)
                return kAudioUnitErr_InvalidScope;
            AURenderCallbackStruct cb;
            std::memcpy(&cb, inData, sizeof cb);
            // A cycle reads the function and its context as a pair, so both are replaced together
            // under the device's lock.
            return WriteCycleField(hal, u, io, [&] {
                (inID == kAudioUnitProperty_SetRenderCallback ? u->renderCallback : u->inputCallback) = cb;
            });
        }
        case kAudioUnitProperty_StreamFormat: {
            if (!need(sizeof(AudioStreamBasicDescription))) return kAudio_ParamError;
            AudioStreamBasicDescription f;
            std::memcpy(&f, inData, sizeof f);
            bool inputSide;
            // The client format sits on the side facing the caller: output scope of element 1,
            // where captured audio leaves the unit, and input scope of element 0, where audio to
            // be played enters it.
            if (inScope == kAudioUnitScope_Output && inElement == 1) inputSide = true;
            else if (inScope == kAudioUnitScope_Input && inElement == 0) inputSide = false;
            else if ((inScope == kAudioUnitScope_Input && inElement == 1) ||
                     (inScope == kAudioUnitScope_Output && inElement == 0))
                return kAudioUnitErr_PropertyNotWritable;  // the device side
            else if (inScope == kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            else return kAudioUnitErr_InvalidElement;
            if (!ValidClientFormat(f)) return kAudioUnitErr_FormatNotSupported;
            // The flag goes in with the format, so that RefreshDefaults does not replace the
            // caller's choice at the next device change.
            return WriteCycleField(hal, u, io, [&] {
                (inputSide ? u->inputClient : u->outputClient) = f;
                (inputSide ? u->inputClientSet : u->outputClientSet) = true;
            });
        }
        case kAudioUnitProperty_MaximumFramesPerSlice: {
            if (!need(4)) return kAudio_ParamError;
            UInt32 v;
            std::memcpy(&v, inData, 4);
            // Accepts 1 to 16384 frames, the same range SetCyclePattern allows for one cycle.
            if (v == 0 || v > 16384) return kAudioUnitErr_InvalidPropertyValue;
            u->maxFramesPerSlice = v;
            return noErr;
        }
        case kAudioOutputUnitProperty_StartTimestampsAtZero: {
            if (!need(4)) return kAudio_ParamError;
            UInt32 v;
            std::memcpy(&v, inData, 4);
            // Any non-zero value is stored as 1, which is also what AudioUnitGetProperty returns.
            v = v ? 1 : 0;
            return WriteCycleField(hal, u, io, [&] { u->startAtZero = v; });
        }
        case kAudioDevicePropertyBufferFrameSize: {
            if (!need(4)) return kAudio_ParamError;
            if (!BoundDevice(hal, u)) return kAudioOutputUnitErr_InvalidDevice;
            // The buffer size belongs to the device, not the unit, so the id is noted here and the
            // write forwarded once the HAL mutex is released.
            fsizDevice = u->device;
            break;
        }
        default:
            return kAudioUnitErr_InvalidProperty;
        }
    }
    if (fsizDevice) return AudioObjectSetPropertyData(fsizDevice, &fsiz, 0, nullptr, 4, inData);
    if (oldIO || newIO) {
        // Detach first: it waits out the old device's cycle, so the unit is not called from two
        // devices at once. Attach then takes its start time from the new device's clock.
        SimHalState::DetachUnit(oldIO, inUnit);
        Attach(inUnit, newIO);
    }
    return noErr;
}
}  // namespace

// Records each write with its resulting status, refused ones included. Logging comes after the
// inner call has returned and dropped its locks.
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
    OSStatus st = UnitSetPropertyImpl(inUnit, inID, inScope, inElement, inData, inDataSize);
    UnitPropertyWrite w{inUnit, inID, inScope, inElement, st, {}};
    // A null inData is logged as empty bytes; otherwise inDataSize bytes are copied, even when the
    // property uses fewer.
    if (inData) w.data.assign(static_cast<const uint8_t*>(inData), static_cast<const uint8_t*>(inData) + inDataSize);
    SimHalState::Get().LogUnitWrite(std::move(w));
    return st;
}

OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize) {
    // The HAL mutex is enough for reading here, since WriteCycleField holds it as well as the
    // device's lock when it writes.
    UnitEntry entry(inUnit, kUnitGetProperty, outData && ioDataSize, inID, inScope, inElement);
    if (entry.Refused()) return entry.Status();
    auto& hal = entry.hal;
    QixAudioUnitInstance* u = inUnit;
    auto d = BoundDevice(hal, u);
    // A buffer that is too small fails with nothing written. On success ioDataSize shrinks to the
    // bytes copied. The casts give both returns the type the lambda needs.
    auto put = [&](const void* src, UInt32 n) {
        if (*ioDataSize < n) return OSStatus(kAudio_ParamError);
        std::memcpy(outData, src, n);
        *ioDataSize = n;
        return OSStatus(noErr);
    };
    switch (inID) {
    case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription f;
        if (inScope == kAudioUnitScope_Input && inElement == 1) f = HardwareFormat(d.get(), true);
        else if (inScope == kAudioUnitScope_Output && inElement == 0) f = HardwareFormat(d.get(), false);
        else if (inScope == kAudioUnitScope_Output && inElement == 1) f = u->inputClient;
        else if (inScope == kAudioUnitScope_Input && inElement == 0) f = u->outputClient;
        else if (inScope == kAudioUnitScope_Global) {
            // Global scope prefers the output format and falls back to input for a capture-only
            // device: 0 output and 2 input channels selects inFormat.
            f = HardwareFormat(d.get(), !(d && d->cfg.outputChannels) && d && d->cfg.inputChannels);
            // A negative unitFormatChannels means no override.
            if (d && d->cfg.unitFormatChannels >= 0 && f.mFormatID) {
                // A driver reporting its own count (possibly 0) on this scope.
                f.mChannelsPerFrame = UInt32(d->cfg.unitFormatChannels);
                // Four bytes per sample: a count of 6 gives 24 bytes per frame. Returning right
                // below lets a count of 0 through, which the later check would refuse.
                f.mBytesPerFrame = f.mBytesPerPacket = 4 * f.mChannelsPerFrame;
                return put(&f, sizeof f);
            }
        } else return kAudioUnitErr_InvalidElement;
        if (f.mChannelsPerFrame == 0) return kAudioUnitErr_InvalidElement;  // no such side on the device
        return put(&f, sizeof f);
    }
    case kAudioOutputUnitProperty_CurrentDevice: return put(&u->device, 4);
    case kAudioOutputUnitProperty_EnableIO: {
        UInt32 v;
        if (inScope == kAudioUnitScope_Input && inElement == 1) v = u->enableInput;
        else if (inScope == kAudioUnitScope_Output && inElement == 0) v = u->enableOutput;
        else return kAudioUnitErr_InvalidElement;
        return put(&v, 4);
    }
    case kAudioOutputUnitProperty_HasIO: {
        UInt32 v;
        // Answers for the device's channels, whether or not the unit has that side enabled;
        // without a device it is 0.
        if (inScope == kAudioUnitScope_Input && inElement == 1) v = d && d->cfg.inputChannels ? 1 : 0;
        else if (inScope == kAudioUnitScope_Output && inElement == 0) v = d && d->cfg.outputChannels ? 1 : 0;
        else return kAudioUnitErr_InvalidElement;
        return put(&v, 4);
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: return put(&u->maxFramesPerSlice, 4);
    case kAudioOutputUnitProperty_StartTimestampsAtZero: return put(&u->startAtZero, 4);
    case kAudioOutputUnitProperty_SetInputCallback: return put(&u->inputCallback, sizeof(AURenderCallbackStruct));
    case kAudioUnitProperty_SetRenderCallback: return put(&u->renderCallback, sizeof(AURenderCallbackStruct));
    case kAudioDevicePropertyBufferFrameSize:
        if (!d) return kAudioOutputUnitErr_InvalidDevice;
        return put(&d->cfg.bufferFrameSize, 4);
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope, AudioUnitElement,
                                  UInt32* outDataSize, Boolean* outWritable) {
    {
        // Checks that the unit is alive and drops the lock again, as the sizes below depend on the
        // property id alone.
        UnitEntry entry(inUnit, 0);  // no fault of its own
        if (entry.Refused()) return entry.Status();
    }
    UInt32 size;
    switch (inID) {
    case kAudioUnitProperty_StreamFormat: size = sizeof(AudioStreamBasicDescription); break;
    case kAudioOutputUnitProperty_SetInputCallback:
    case kAudioUnitProperty_SetRenderCallback: size = sizeof(AURenderCallbackStruct); break;
    case kAudioOutputUnitProperty_CurrentDevice:
    case kAudioOutputUnitProperty_EnableIO:
    case kAudioOutputUnitProperty_HasIO:
    case kAudioUnitProperty_MaximumFramesPerSlice:
    case kAudioOutputUnitProperty_StartTimestampsAtZero:
    case kAudioDevicePropertyBufferFrameSize: size = 4; break;
    default: return kAudioUnitErr_InvalidProperty;
    }
    if (outDataSize) *outDataSize = size;
    // Reported per property; scope and element are not looked at.
    if (outWritable) *outWritable = inID != kAudioOutputUnitProperty_HasIO;
    return noErr;
}

OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32 inNumberFrames, AudioBufferList* ioData) {
    auto& hal = SimHalState::Get();
    // Normally called from a callback on the cycle thread, so the HAL mutex is skipped while no
    // faults are set. The relaxed load merely gates the test; the hit itself is decided under the
    // mutex.
    if (hal.unitFaultCount.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(hal.mutex);
        OSStatus st;
        if (hal.UnitFaultHits(kUnitRender, 0, 0, 0, nullptr, 0, &st)) return st;
    }
    return RenderInput(inUnit, inNumberFrames, ioData);
}
