#pragma once
// Control side of the simulated HAL, for tests and tools: devices, defaults,
// formats, volume, failure injection, plug-ins, audio ports and clocking.
// The framework-shaped calls (AudioHardware.h, AudioUnit.h) run against this
// state; every change made here notifies the HAL's property listeners.
//
// Threads:
//  1. Every call here may come from any thread (the test's or a tool's); the
//     layer's state is process-wide and serialised by its own locks.
//  2. Reset() is called outside device callbacks and listeners (a fixture's
//     SetUp/TearDown); it joins the layer's threads except the one it runs on.
//  3. StepDevice and StepAll run the device cycles, and so the engine's device
//     callbacks, on the calling thread.
//  4. Listeners hear of changes on the notification thread; FlushNotifications
//     waits until everything queued so far has been delivered.
//
// Ownership: ids are plain numbers (unknown ids give an error); the returned
// logs and lists are copies. Sources and sinks are shared with the device.
//
//   qixsim::Reset();
//   qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
//   AudioDeviceID mic = qixsim::AddDevice(qixsim::InputDeviceConfig("Mic", 1, 48000));
//   qixsim::SetInputSource(mic, qixsim::MakeToneSource(1000, 0.5f));
//   ... start an input unit on mic ...
//   qixsim::StepDevice(mic, 100);   // 100 cycles of 512 frames, callbacks on this thread
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "coreaudio/AudioHardware.h"
#include "coreaudio/AudioUnit.h"
#include "coreaudio/SimAudioPorts.h"

namespace qixsim {

struct DataSourceInfo {
    UInt32 id;         // e.g. 'imic', 'emic', 'ispk', 'hdpn'
    std::string name;  // answered by 'lscn'
};

// Volume and mute controls of one direction of a device.
struct ControlConfig {
    bool mainVolume = false;      // 'volm'/'vold'/'vdb#' on element 0
    bool channelVolume = false;   // the same on elements 1..channels
    bool mainMute = false;        // 'mute' on element 0
    bool channelMute = false;     // 'mute' on elements 1..channels
    bool settable = true;         // volume and mute writable
    Float32 minDb = -64.0f;       // dB; the scalar maps linearly onto [minDb, maxDb]
    Float32 maxDb = 0.0f;         // dB
    Float32 initialScalar = 0.75f;  // 0..1
};

struct DeviceConfig {
    std::string name = "Sim Device";
    std::string uid;              // empty: "qixsim-device-<id>"
    std::string manufacturer = "qixsim";
    UInt32 transportType = kAudioDeviceTransportTypeBuiltIn;
    UInt32 inputChannels = 0;     // 0: no input stream
    UInt32 outputChannels = 0;    // 0: no output stream
    Float64 nominalRate = 48000.0;  // Hz
    std::vector<Float64> availableRates{44100.0, 48000.0};  // Hz; the nominal rate is added when missing
    UInt32 bufferFrameSize = 512;   // frames a cycle, 1..16384 (else 512)
    ControlConfig inputControls;
    ControlConfig outputControls;
    std::vector<DataSourceInfo> inputSources;   // empty: no 'ssrc' on input
    std::vector<DataSourceInfo> outputSources;  // empty: no 'ssrc' on output
    UInt32 ownerPlugIn = 0;       // a plug-in id: 'hidn' answers 1 while that plug-in hides (still in 'dev#')
    // >= 0: the channel count an output unit's global-scope stream format
    // reports for this device (drivers that report 0 or odd counts); -1: the
    // device's own count.
    int unitFormatChannels = -1;
};

// Convenience configurations.
DeviceConfig InputDeviceConfig(const std::string& name, UInt32 channels = 1, Float64 rate = 48000.0);
DeviceConfig OutputDeviceConfig(const std::string& name, UInt32 channels = 2, Float64 rate = 48000.0);
DeviceConfig DuplexDeviceConfig(const std::string& name, UInt32 inChannels = 1, UInt32 outChannels = 2,
                            Float64 rate = 48000.0);

// Empties the layer: devices, plug-ins, listeners, faults and units' bindings
// (units stay valid handles but lose their device). Default clock mode back to
// real time. Waits for running listener calls, then joins every clock thread
// and the notification thread (those it runs on excepted); the next
// notification starts a new notification thread.
void Reset();

AudioDeviceID AddDevice(const DeviceConfig& cfg);
// Stops the device's clock and removes it; its id becomes unknown. Returns
// kAudioHardwareBadDeviceError for an unknown id. A removed default device is
// replaced by the first remaining device of that direction (or 0).
OSStatus RemoveDevice(AudioDeviceID device);
OSStatus RenameDevice(AudioDeviceID device, const std::string& name);
std::vector<AudioDeviceID> Devices();
AudioStreamID StreamOf(AudioDeviceID device, bool input);

OSStatus SetDefaultInputDevice(AudioDeviceID device);
OSStatus SetDefaultOutputDevice(AudioDeviceID device);
OSStatus SetDefaultSystemOutputDevice(AudioDeviceID device);
AudioDeviceID DefaultInputDevice();
AudioDeviceID DefaultOutputDevice();

// Changes as if made by the system; listeners are told.
OSStatus SetNominalSampleRate(AudioDeviceID device, Float64 rate);
OSStatus SetBufferFrameSize(AudioDeviceID device, UInt32 frames);
// Physical (and virtual) format of the device's stream in that direction.
OSStatus SetStreamFormat(AudioDeviceID device, bool input, const AudioStreamBasicDescription& format);
OSStatus SetDataSource(AudioDeviceID device, bool input, UInt32 sourceId);
// Element 0 or a channel; several elements in one call give one notification
// carrying all their addresses.
OSStatus SetVolumeScalar(AudioDeviceID device, bool input, const std::vector<UInt32>& elements, Float32 scalar);
OSStatus SetMute(AudioDeviceID device, bool input, const std::vector<UInt32>& elements, bool mute);
Float32 GetVolumeScalar(AudioDeviceID device, bool input, UInt32 element);
bool GetMute(AudioDeviceID device, bool input, UInt32 element);
OSStatus RaiseProcessorOverload(AudioDeviceID device);
// Notifies an arbitrary address list on one object (for odd cases).
void NotifyProperties(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& addresses);

// ---- Failure injection ----
enum FaultOp : unsigned {
    kFaultRead = 1u << 0,            // AudioObjectGetPropertyData
    kFaultWrite = 1u << 1,           // AudioObjectSetPropertyData
    kFaultSettable = 1u << 2,        // AudioObjectIsPropertySettable
    kFaultSize = 1u << 3,            // AudioObjectGetPropertyDataSize
    kFaultHas = 1u << 4,             // AudioObjectHasProperty answers false
    kFaultAddListener = 1u << 5,
    kFaultRemoveListener = 1u << 6,
    kFaultAllProperty = 0x7Fu,
};
struct PropertyFault {
    AudioObjectID object = kAudioObjectUnknown;  // kAudioObjectUnknown: any object
    AudioObjectPropertySelector selector = kAudioObjectPropertySelectorWildcard;
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeWildcard;
    AudioObjectPropertyElement element = kAudioObjectPropertyElementWildcard;
    unsigned ops = kFaultRead;
    OSStatus status = kAudioHardwareUnspecifiedError;
    int count = -1;  // failures left; -1 = until cleared
};
int InjectPropertyFault(const PropertyFault& fault);  // returns an id for ClearFault

enum UnitCall : unsigned {
    kUnitFindNext = 1u << 0,  // AudioComponentFindNext answers null (status unused)
    kUnitInstanceNew = 1u << 1,
    kUnitInitialize = 1u << 2,
    kUnitUninitialize = 1u << 3,
    kUnitStart = 1u << 4,
    kUnitStop = 1u << 5,
    kUnitSetProperty = 1u << 6,
    kUnitGetProperty = 1u << 7,
    kUnitRender = 1u << 8,
    kUnitDispose = 1u << 9,
};
struct UnitFault {
    unsigned calls = 0;
    // For Set/GetProperty: which property (0xFFFFFFFF any), scope and element
    // (0xFFFFFFFF any), and for CurrentDevice the device id value written
    // (0 = any value).
    AudioUnitPropertyID property = 0xFFFFFFFFu;
    AudioUnitScope scope = 0xFFFFFFFFu;
    AudioUnitElement element = 0xFFFFFFFFu;
    AudioDeviceID deviceValue = 0;
    OSStatus status = kAudioUnitErr_FailedInitialization;
    int count = -1;
};
int InjectUnitFault(const UnitFault& fault);
void ClearFault(int id);
void ClearFaults();

// ---- Plug-ins and the virtual driver ----
// A HAL plug-in found through 'bidp' (and CAHALAudioSystemObject) by bundle id,
// with a writable CFBoolean property hideSelector on glob/0.
AudioObjectID AddPlugIn(const std::string& bundleId, AudioObjectPropertySelector hideSelector);
OSStatus RemovePlugIn(AudioObjectID plugIn);
bool PlugInHidden(AudioObjectID plugIn);
// Makes the system layer fail plug-in look-ups (answer 0xFFFFFFFF).
void SetPlugInLookupBroken(bool broken);
// The virtual driver's device: duplex float device named name with the given
// UID, owned by plugIn (its 'hidn' answers 1 while the plug-in hides; it stays in
// 'dev#', by UID and usable as a default).
AudioDeviceID AddVirtualDriverDevice(AudioObjectID plugIn, const std::string& uid,
                                     const std::string& name = "TavVirtualDevice", UInt32 channels = 2,
                                     Float64 rate = 48000.0);

// ---- Audio ports ----
OSStatus SetInputSource(AudioDeviceID device, SourcePtr source);  // default: silence
OSStatus SetOutputSink(AudioDeviceID device, SinkPtr sink);       // default: discarded

// ---- Clocking ----
enum class ClockMode { RealTime, Stepped };
// Mode of devices added from now on (and of a device whose mode is reset).
void SetDefaultClockMode(ClockMode mode);
OSStatus SetDeviceClockMode(AudioDeviceID device, ClockMode mode);
// Frames of successive I/O cycles repeat this pattern (each 1..16384; empty:
// the buffer frame size).
OSStatus SetCyclePattern(AudioDeviceID device, const std::vector<UInt32>& frames);
// Runs cycles I/O cycles of a stepped, running device on this thread. Returns
// the cycles run (0 when the device is not running or not stepped).
UInt32 StepDevice(AudioDeviceID device, UInt32 cycles);
// Steps every stepped running device once per round, in id order.
void StepAll(UInt32 rounds);
bool DeviceRunning(AudioDeviceID device);
UInt64 DeviceCycles(AudioDeviceID device);
// Test seam: scope(context, true) just before and scope(context, false) just
// after each call of a cycle into its client (IOProc, input unit's input
// callback, output unit's render callback), on the cycle's thread. It tells
// the client's own work apart from the device's (source, sink, locks).
// Set it while no device runs a cycle; nullptr removes it; Reset() keeps it.
using ClientCallScope = void (*)(void* context, bool begin);
void SetClientCallScope(ClientCallScope scope, void* context);

// ---- Notifications and counters ----
// Waits until every notification queued so far has been delivered.
void FlushNotifications();
// Thread id of the notification thread (0 before it starts).
unsigned long NotificationThreadId();
// Threads of the layer still running (device clocks and the notification
// thread); 0 after Reset() when it was not called from one of them.
size_t LayerThreadsRunning();
size_t ListenerCount(AudioObjectID object, const AudioObjectPropertyAddress& address);
size_t ListenerCountTotal();
size_t UnitsAlive();

// Every AudioObjectSetPropertyData and AudioUnitSetProperty call, in order,
// with its data and result (the last 10000 of each).
struct PropertyWrite {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    OSStatus status;
    std::vector<uint8_t> data;
};
struct UnitPropertyWrite {
    AudioUnit unit;
    AudioUnitPropertyID property;
    AudioUnitScope scope;
    AudioUnitElement element;
    OSStatus status;
    std::vector<uint8_t> data;
};
std::vector<PropertyWrite> PropertyWriteLog();
std::vector<UnitPropertyWrite> UnitPropertyWriteLog();
void ClearWriteLogs();

}  // namespace qixsim
