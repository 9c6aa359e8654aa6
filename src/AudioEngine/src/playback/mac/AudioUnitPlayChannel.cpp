/*
 * Plays float audio on one macOS output device through a HAL output audio unit. Init binds the
 * unit to a device, reads that device's nominal rate, registers property listeners, then sets the
 * stream format and render callback before initialising the unit. Once started, the unit calls
 * OutputProc on its I/O thread, and FillOutputData pulls a block from the command handle into
 * m_playBuffer and copies it to the unit's buffers. Control methods and the I/O thread share the
 * running flag, handle and stereo flag as atomics. Init must succeed before StartPlayChannel,
 * because the format and callback are settled there.
 */
#include "playback/mac/AudioUnitPlayChannel.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "stovara/TavConfigHelper.h"

namespace {

// Removing a listener must name the same selector, scope and element as adding it, so AddListeners
// and RemoveListeners both take these two addresses.
constexpr AudioObjectPropertyAddress kOverloadAddress{kAudioDeviceProcessorOverload, kAudioObjectPropertyScopeGlobal,
                                                      kAudioObjectPropertyElementMain};
constexpr AudioObjectPropertyAddress kDataSourceAddress{kAudioDevicePropertyDataSource,
                                                        kAudioObjectPropertyScopeOutput,
                                                        kAudioObjectPropertyElementMain};

// Converts a CFString to UTF-8 for tracing. ok tells a failed conversion from an empty string; a
// null uid gives an empty string with ok false, which is why callers test the pointer before they
// trace an error.
std::string UidText(CFStringRef uid, bool& ok) {
    ok = false;
    if (uid == nullptr) return std::string();
    // The maximum size is a worst case without the terminator, hence the extra 1. The buffer gets
    // at least one byte even if the computed size is not positive, so &buf[0] and strlen below
    // have something to work on.
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(uid), kCFStringEncodingUTF8) + 1;
    std::string buf(static_cast<size_t>(size > 0 ? size : 1), '\0');
    ok = CFStringGetCString(uid, &buf[0], size, kCFStringEncodingUTF8) != 0;
    // The buffer was sized for the worst case; this cuts it back to the text before the first
    // terminator.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// The line comes in as an argument because __LINE__ has to expand at the call; expanded here it
// would name the same place for each error.
void PrintError(OSStatus status, int line) {
    std::printf("CAudioUnitPlayChannel Error: %ld ->  %s:  %d\n", static_cast<long>(status), __FILE__, line);
    std::fflush(stdout);
}

// Writes the system's default output into dev. BindDevice passes its own reference parameter, so
// the id held by its caller changes as well.
OSStatus ReadDefaultOutput(AudioDeviceID& dev) {
    AudioObjectPropertyAddress a{kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
                                 kAudioObjectPropertyElementMain};
    UInt32 size = sizeof dev;
    return AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &dev);
}

}  // namespace

CAudioUnitPlayChannel::CAudioUnitPlayChannel() { std::memset(m_playBuffer, 0, sizeof m_playBuffer); }

// Stops the unit first so that no callback uses the members being torn down. Listeners get their
// own removal because StopPlayChannel returns early when the channel never ran, for example after
// an Init that failed past AddListeners. The unit is uninitialised before it is disposed of, and
// the retained UID goes last.
CAudioUnitPlayChannel::~CAudioUnitPlayChannel() {
    StopPlayChannel();
    if (m_listenDevice != 0) RemoveListeners(m_listenDevice);
    if (m_OutputUnit != nullptr) {
        AudioUnitUninitialize(m_OutputUnit);
        AudioComponentInstanceDispose(m_OutputUnit);
        m_OutputUnit = nullptr;
    }
    if (m_uid != nullptr) CFRelease(m_uid);
}

OSStatus CAudioUnitPlayChannel::Init(UInt32& channels, UInt32& sampleRate, AudioDeviceID deviceId,
                                     CFStringRef deviceUID, CAUCommandHandle* handle,
                                     AudioErrorMessageInterface* errorSink, const QixAEdeviceID* device,
                                     ulmarin::Varod* varod) {
    if (varod != nullptr) {
        // The release store pairs with the acquire load in FillOutputData, so the I/O thread sees
        // the record's contents as they were when it was published here.
        m_pVarod.store(varod, std::memory_order_release);
        m_uCallId = varod->m_uEngineId;
        SetMetricCallId(m_uCallId);
        m_bPlaybackStereoFlag.store(varod->m_bPlaybackStereo.Load() != 0, std::memory_order_relaxed);
        tavStore::TavConfigHelper cfg;
        cfg.InitTavConfig(m_uCallId, 0);
        // A toggle overrides the member only when the configuration holds it; otherwise the
        // default of true from the class declaration stands. Both are read before AddListeners and
        // ApplyRxFrameSizeControl, which depend on them.
        if (cfg.HaveFeatureToggle(130)) m_bRxFrameSizeControl = cfg.GetFeatureToggle(130).ToBool();
        if (cfg.HaveFeatureToggle(320)) m_bEnablePlaybackUnderrun = cfg.GetFeatureToggle(320).ToBool();
        QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::Init, begin with m_bPlaybackStereoFlag:"
                                << m_bPlaybackStereoFlag.load() << " Rx frame size control toggle = "
                                << m_bRxFrameSizeControl);
    }
    bool ok = false;
    std::string uidText = UidText(deviceUID, ok);
    if (deviceUID != nullptr && !ok) QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::Init convert deviceUID error!");
    QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::Init, begin sampleRate = " << sampleRate << ", channel number:"
                                                                           << channels << ",deviceId = " << deviceId
                                                                           << ",deviceuid = " << uidText.c_str());
    // A second Init on a ready channel reports success and leaves the device, handle and format
    // alone. The caller's channels and sampleRate are not rewritten in that case, though the
    // settings read above have been refreshed.
    if (m_bInited) return 0;
    // An explicit device id wins; the UID is looked up only when the id is 0.
    if (deviceId == 0 && deviceUID != nullptr) deviceId = GetDeviceIDByUID(deviceUID);
    m_pHandle.store(handle, std::memory_order_release);
    m_pErrorSink = errorSink;
    if (device != nullptr) CopyDeviceId(&m_device, device);
    // This compares pointers, not text. The new string is retained before the old one is released,
    // so m_uid holds a reference of its own and the caller may release its string at once.
    if (deviceUID != nullptr && deviceUID != m_uid) {
        CFRetain(deviceUID);
        if (m_uid != nullptr) CFRelease(m_uid);
        m_uid = deviceUID;
    }
    QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::Init m_bEnablePlaybackUnderrun = " << m_bEnablePlaybackUnderrun);

    AudioComponentDescription desc{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple,
                                   0, 0};
    AudioComponent comp = AudioComponentFindNext(nullptr, &desc);
    // A unit left over from an Init that failed later on is used again instead of creating a
    // second one. Only the destructor disposes of it.
    if (m_OutputUnit == nullptr && comp != nullptr) {
        OSStatus s = AudioComponentInstanceNew(comp, &m_OutputUnit);
        if (s != 0) {
            QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::init, call AudioComponentInstanceNew failed, error = " << s);
            m_OutputUnit = nullptr;
            return s;
        }
    }
    // On fallback BindDevice puts another id in deviceId and m_outputDevice, so the code below
    // works with m_outputDevice and not with the device first asked for.
    OSStatus s = BindDevice(deviceId, false);
    if (s != 0) return s;
    UInt32 zero = 0;
    s = AudioUnitSetProperty(m_OutputUnit, kAudioOutputUnitProperty_StartTimestampsAtZero,
                             kAudioUnitScope_Global, 0, &zero, sizeof zero);
    if (s != 0) {
        QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::Init call AudioUnitSetProperty(kAudioOutputUnitProperty_"
                            "StartTimestampsAtZero) for m_OutputUnit error, err = "
                                << s);
        return s;
    }
    Float64 nominal = 0;
    AudioObjectPropertyAddress nsrt{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal,
                                    kAudioObjectPropertyElementMain};
    UInt32 size = sizeof nominal;
    s = AudioObjectGetPropertyData(m_outputDevice, &nsrt, 0, nullptr, &size, &nominal);
    if (s != 0) {
        QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::Init call AudioUnitSetProperty(kAudioUnitProperty_StreamFormat) "
                            "for m_ConvertUnit error, err = "
                                << s);
        return s;
    }
    QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::Init, call AudioUnitSetProperty(kAudioDevicePropertyNominalSampleRate)"
                        " current devie rate= "
                            << nominal);
    // Registered before the format is set up. If SetupFormatAndCallback then fails, the listeners
    // remain until the destructor removes them.
    AddListeners(m_outputDevice);
    return SetupFormatAndCallback(channels, sampleRate, nominal);
}

// Binds the unit to dev, falling back once to the default output device.
OSStatus CAudioUnitPlayChannel::BindDevice(AudioDeviceID& dev, bool fromReset) {
    // Id 0 means no device: the record is cleared and success returned without touching the unit.
    if (dev == 0) {
        m_outputDevice = 0;
        return fromReset ? 0 : 0;
    }
    // The first status is kept apart from s because the reset path traces both the reason for the
    // fallback and the reason the fallback failed. fromReset chooses only the trace text.
    OSStatus first = AudioUnitSetProperty(m_OutputUnit, kAudioOutputUnitProperty_CurrentDevice,
                                          kAudioUnitScope_Global, 0, &dev, sizeof dev);
    if (first == 0) {
        m_outputDevice = dev;
        return 0;
    }
    // There is one fallback. If reading or binding the default device fails, the error goes back
    // to the caller and m_outputDevice keeps its former value, since it is assigned only after a
    // successful bind.
    OSStatus s = ReadDefaultOutput(dev);
    if (s != 0) {
        if (fromReset) {
            QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::ResetOutputDevice call AudioUnitSetProperty(kAudioOutputUnit"
                                "Property_CurrentDevice) err, err = "
                                    << first << ", try to  get kAudioHardwarePropertyDefaultOutputDevice, err = " << s);
        } else {
            QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::Init call AudioHardwareGetProperty(kAudioHardwareProperty"
                                "DefaultOutputDevice) error, err = "
                                    << s);
        }
        return s;
    }
    s = AudioUnitSetProperty(m_OutputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev,
                             sizeof dev);
    if (s != 0) {
        if (fromReset) {
            QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::ResetOutputDevice try to use kAudioHardwarePropertyDefault"
                                "OutputDevice, err = "
                                    << s);
        } else {
            QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::Init call AudioUnitSetProperty(kAudioOutputUnitProperty_"
                                "CurrentDevice) error, err = "
                                    << s);
        }
        return s;
    }
    m_outputDevice = dev;
    return 0;
}

// Settles format, slice size and callback, then initialises the unit; the order matters because
// the slice size cannot be changed on an initialised unit. channels and sampleRate are in-out: on
// success they hold what is really used. A request for 44100 Hz on a device whose nominal rate is
// 48000 returns 48000.
OSStatus CAudioUnitPlayChannel::SetupFormatAndCallback(UInt32& channels, UInt32& sampleRate, Float64 nominal) {
    AudioStreamBasicDescription unitFormat{};
    UInt32 size = sizeof unitFormat;
    OSStatus s = AudioUnitGetProperty(m_OutputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0,
                                      &unitFormat, &size);
    if (s == 0) {
        channels = unitFormat.mChannelsPerFrame;
        QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::Init, call AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)"
                            " current channel number= "
                                << channels);
        // Only one or two planes are supported, so a device that reports 6 channels is driven with
        // 2.
        if (channels != 1 && channels != 2) {
            QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::Init call AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)"
                                " current device channel number= "
                                    << channels << ",need reset to 2.");
            channels = 2;
        }
    } else {
        QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::Init call AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)"
                            " error, err = "
                                << s);
        if (channels != 1 && channels != 2) channels = 2;  // the play buffer holds two planes
    }
    // This stores the caller's rate in m_uRequestedRate and in the format; the next line then
    // replaces the format's rate with the device's. The unit is thus fed at the device's own rate,
    // while m_uRequestedRate keeps the wanted one for the statistics.
    SetASBDFormatCanonical(channels, sampleRate);
    m_format.mSampleRate = nominal;
    // Input scope of element 0 is the side on which the unit takes samples from the application,
    // so this describes what FillOutputData delivers.
    s = AudioUnitSetProperty(m_OutputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &m_format,
                             sizeof m_format);
    if (s != 0) {
        PrintError(s, __LINE__);
        return s;
    }
    sampleRate = static_cast<UInt32>(nominal);
    UInt32 maxFrames = 0;
    size = sizeof maxFrames;
    s = AudioUnitGetProperty(m_OutputUnit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                             &maxFrames, &size);
    if (s != 0) {
        PrintError(s, __LINE__);
        return s;
    }
    QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::Init, MaximumFramesPerSlice = " << maxFrames);
    // The value read above is only traced. The limit is set to 4096 so that one slice fits
    // m_playBuffer, which holds 2 x 4096 floats. The result is not checked; FillOutputData clamps
    // the frame count itself.
    maxFrames = kMaxFrames;
    AudioUnitSetProperty(m_OutputUnit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                         &maxFrames, sizeof maxFrames);
    // The outcome is ignored on purpose of playback: if the buffer size is refused, the device
    // keeps its own size and setup continues.
    ApplyRxFrameSizeControl(sampleRate);
    // The unit hands this pointer back with each callback, so the object must stay at its address
    // until the unit is stopped.
    AURenderCallbackStruct cb{&CAudioUnitPlayChannel::OutputProc, this};
    s = AudioUnitSetProperty(m_OutputUnit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb,
                             sizeof cb);
    if (s != 0) {
        QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::Init call AudioUnitSetProperty(kAudioUnitProperty_SetRender"
                            "Callback) for m_ConvertUnit error, err = "
                                << s);
        return s;
    }
    s = AudioUnitInitialize(m_OutputUnit);
    if (s != 0) {
        QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::Init call AudioUnitInitialize for init error, err = " << s);
        return s;
    }
    // Set only after the last step succeeded, so an Init that failed earlier can be called again
    // and runs the whole sequence.
    m_bInited = true;
    QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::Init, end.");
    return 0;
}

// Asks for a device buffer of a hundredth of a second, so that callbacks come about every 10 ms. A
// rate out of range or a disabled toggle returns 0 without touching the device.
OSStatus CAudioUnitPlayChannel::ApplyRxFrameSizeControl(UInt32 sampleRate) {
    if (sampleRate < 4000 || sampleRate > 192000 || !m_bRxFrameSizeControl) return 0;
    // The product is cut to whole frames: 48000 Hz gives 480, 44100 gives 441, and 22050 gives 220
    // from 220.5.
    UInt32 n = static_cast<UInt32>(static_cast<float>(sampleRate) * 0.01f);
    OSStatus s = AudioUnitSetProperty(m_OutputUnit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0,
                                      &n, sizeof n);
    if (s == 0) {
        QIXAE_TRACE_THIS(2, "ApplyRxFrameSizeControl, successfully set buffer frame size to " << n << " frames (10ms)");
    } else {
        QIXAE_TRACE_THIS(0, "ApplyRxFrameSizeControl, failed to set buffer frame size to "
                                << n << " (10ms), will use system default, err = " << s);
    }
    return s;
}

// The plain function the unit can call; clientData is the object given in the callback structure.
// It returns 0 even when FillOutputData fails, so a missing handle or an empty pull is not
// reported to the unit as a render error.
OSStatus CAudioUnitPlayChannel::OutputProc(void* clientData, AudioUnitRenderActionFlags* flags,
                                           const AudioTimeStamp* ts, UInt32 bus, UInt32 frames,
                                           AudioBufferList* data) {
    (void)flags;
    (void)ts;
    (void)bus;
    if (clientData != nullptr) static_cast<CAudioUnitPlayChannel*>(clientData)->FillOutputData(frames, data);
    return 0;
}

// Runs on the I/O thread for each slice. With 512 frames and two channels it asks for 4096 bytes;
// floats 0 to 511 are then channel 0 and 512 to 1023 channel 1, and each output buffer receives
// 2048 bytes.
OSStatus CAudioUnitPlayChannel::FillOutputData(UInt32 frames, AudioBufferList* data) {
    if (frames == 0 || data == nullptr) return static_cast<OSStatus>(TAV_E_AUDIO_FAIL);
    // All sizes start at zero, so each early return and each failed pull leaves the buffers marked
    // empty. Only buffers filled below get a size again; a third or later one stays at zero.
    for (UInt32 i = 0; i < data->mNumberBuffers; ++i) data->mBuffers[i].mDataByteSize = 0;
    CAUCommandHandle* handle = m_pHandle.load(std::memory_order_acquire);
    // Covers the short time between AudioOutputUnitStart and the moment StartPlayChannel sets the
    // flag: a callback arriving then delivers nothing.
    if (handle == nullptr || !IsRunning()) return static_cast<OSStatus>(TAV_E_AUDIO_FAIL);
    const UInt32 n = frames < kMaxFrames ? frames : kMaxFrames;
    const UInt32 channels = m_format.mChannelsPerFrame == 1 ? 1 : 2;
    // Clears just the part about to be requested, so samples from an earlier pull cannot be heard
    // again if the handle leaves some unwritten.
    std::memset(m_playBuffer, 0, sizeof(float) * channels * n);
    void* out = m_playBuffer;
    // The handle takes the pointer by reference, but the copies below read m_playBuffer itself, so
    // the samples have to land there. The size is in bytes, 4 for each float.
    int got = handle->ReadInputAudioData(out, channels * n * 4);
    ulmarin::Varod* varod = m_pVarod.load(std::memory_order_acquire);
    // Read again on each pull, so a change of the stereo setting takes effect without reopening
    // the device.
    if (varod != nullptr) m_bPlaybackStereoFlag.store(varod->m_bPlaybackStereo.Load() != 0, std::memory_order_relaxed);
    OSStatus result = static_cast<OSStatus>(TAV_E_AUDIO_FAIL);
    if (got > 0) {
        const bool stereo = m_bPlaybackStereoFlag.load(std::memory_order_relaxed) && channels == 2;
        AudioBuffer& b0 = data->mBuffers[0];
        if (b0.mData != nullptr) std::memcpy(b0.mData, m_playBuffer, n * 4);
        b0.mDataByteSize = n * 4;
        if (data->mNumberBuffers >= 2) {
            AudioBuffer& b1 = data->mBuffers[1];
            // In stereo the second buffer gets the second plane, which starts n floats in. With
            // stereo off or a single channel it repeats the first plane, so both sides play the
            // same signal.
            if (b1.mData != nullptr) std::memcpy(b1.mData, stereo ? m_playBuffer + n : m_playBuffer, n * 4);
            b1.mDataByteSize = n * 4;
        }
        result = 0;
        m_uTotalPlaybackBytes += static_cast<uint32_t>(got);
    }
    ++m_uTotalPlaybackTimes;
    // A report goes out on every thousandth pull, and the byte count restarts after it. A pull is
    // at most 2 x 4096 x 4 = 32768 bytes, so a thousand of them add up to 32768000, well within 32
    // bits.
    if (m_uTotalPlaybackTimes % 1000 == 0) {
        const double div = static_cast<double>(m_format.mBytesPerFrame) * m_uRequestedRate;
        // The guard yields 0 seconds instead of dividing by zero when no rate has been set.
        const double seconds = div > 0 ? m_uTotalPlaybackBytes / div : 0.0;
        QIXAE_TRACE(2, " [Callid=" << m_uCallId << "]" << "[CheckPoint]" << "[Statistics][Playback]"
                                   << "m_uTotalPlaybackTimes = " << m_uTotalPlaybackTimes
                                   << ", m_uTotalPlaybackBytes = " << m_uTotalPlaybackBytes
                                   << ", playbackUnderrunCount = " << m_uUnderrunCount.load()
                                   << ", playbackduration = " << seconds << " seconds" << " [cid=" << m_uCallId
                                   << "]");
        m_uTotalPlaybackBytes = 0;
    }
    return result;
}

OSStatus CAudioUnitPlayChannel::StartPlayChannel() {
    if (IsRunning()) return 0;
    OSStatus s = AudioOutputUnitStart(m_OutputUnit);
    if (s != 0) {
        UpdateStartMetrics(static_cast<int>(TAV_E_PLAYBACK_UNIT_FAILED), s, 3600000);
        QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::StartPlayChannel, call AudioUnit failed, err = " << s);
        return s;
    }
    // Set after the unit has started, so a failed start leaves the channel stopped and a later
    // call tries again.
    m_bPlayChannelIsRunning.store(true, std::memory_order_release);
    return 0;
}

OSStatus CAudioUnitPlayChannel::StopPlayChannel() {
    // Stopping twice is harmless: the second call returns 0 before it touches the unit or the
    // listeners.
    if (!IsRunning()) return 0;
    // Must come while m_outputDevice still names the device being left; ResetOutputDevice binds
    // the new one only after this call.
    RemoveListeners(m_outputDevice);
    OSStatus s = AudioOutputUnitStop(m_OutputUnit);
    // The unit's stop waits for a cycle in progress: the counters are the
    // control thread's from here on.
    m_uTotalPlaybackBytes = 0;
    m_uTotalPlaybackTimes = 0;
    // On failure the running flag stays set, so a later stop, including the one in the destructor,
    // tries again.
    if (s != 0) {
        UpdateStartMetrics(static_cast<int>(TAV_E_PLAYBACK_UNIT_FAILED), s, 3600000);
        QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::StopPlayChannel, call AudioUnit failed, err = " << s);
        return s;
    }
    m_bPlayChannelIsRunning.store(false, std::memory_order_release);
    return 0;
}

// Drives the unit directly and leaves the running flag as it is. A paused channel therefore still
// counts as running: StartPlayChannel does nothing on it, and StopPlayChannel still goes through
// its full stop.
OSStatus CAudioUnitPlayChannel::PausePlayChannel(bool pause) {
    m_bPaused = pause;
    if (IsRunning()) {
        if (pause) {
            AudioOutputUnitStop(m_OutputUnit);
        } else {
            AudioOutputUnitStart(m_OutputUnit);
        }
    }
    return 0;
}

OSStatus CAudioUnitPlayChannel::ResetOutputDevice(AudioDeviceID deviceId, CFStringRef deviceUID,
                                                  const QixAEdeviceID* device) {
    bool ok = false;
    std::string uidText = UidText(deviceUID, ok);
    if (deviceUID != nullptr && !ok) {
        QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::ResetOutputDevice CFStringGetCStringconvert deviceUID error!");
    }
    QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::ResetOutputDevice, outputID = " << deviceId << ", inUID = "
                                                                               << uidText.c_str());
    if (deviceId == 0) deviceId = GetDeviceIDByUID(deviceUID);
    // The device is already in use, so playback continues without a gap.
    if (deviceId == m_outputDevice) return 0;
    StopPlayChannel();
    // StopPlayChannel clears the pull and byte counters but not this one; clearing it here makes
    // the underrun count start afresh for the new device.
    m_uUnderrunCount.store(0, std::memory_order_relaxed);
    if (device != nullptr) CopyDeviceId(&m_device, device);
    if (deviceUID != nullptr && deviceUID != m_uid) {
        CFRetain(deviceUID);
        if (m_uid != nullptr) CFRelease(m_uid);
        m_uid = deviceUID;
    }
    if (deviceId != 0) {
        OSStatus s = BindDevice(deviceId, true);
        if (s != 0) return s;
        // Uses m_outputDevice because BindDevice may have settled on the default device instead of
        // the requested one.
        AddListeners(m_outputDevice);
    }
    StartPlayChannel();
    return 0;
}

// Resolves a UID to the id the HAL uses in this session. A null UID, a failed query and an unknown
// UID all give 0, which callers treat as no device.
AudioDeviceID CAudioUnitPlayChannel::GetDeviceIDByUID(CFStringRef uid) {
    if (uid == nullptr) return 0;
    AudioDeviceID dev = 0;
    // The translation structure carries pointers to the input string and to dev, so the answer
    // arrives in dev and not in the structure. The size passed to the query is that of the
    // structure.
    AudioValueTranslation t{&uid, sizeof(CFStringRef), &dev, sizeof dev};
    AudioObjectPropertyAddress a{kAudioHardwarePropertyDeviceForUID, kAudioObjectPropertyScopeGlobal,
                                 kAudioObjectPropertyElementMain};
    UInt32 size = sizeof t;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &t) != 0) return 0;
    return dev;
}

// Reads the data source through the address it is given and traces headphones or the internal
// speaker. Any other source is passed over silently, as is a device that does not offer the
// property. It runs from AddListeners and from the HAL notification.
void CAudioUnitPlayChannel::IsHeadphonePlugInOut(AudioDeviceID id, const AudioObjectPropertyAddress* address,
                                                 bool changed) {
    (void)changed;
    if (address == nullptr) return;
    UInt32 source = 0;
    UInt32 size = sizeof source;
    if (AudioObjectGetPropertyData(id, address, 0, nullptr, &size, &source) != 0) return;
    if (source == QIX_FOURCC('h', 'd', 'p', 'n')) {
        QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::IsHeadphonePlugInOut using headphone now!");
    } else if (source == QIX_FOURCC('i', 's', 'p', 'k')) {
        QIXAE_TRACE_THIS(2, "CAudioUnitPlayChannel::IsHeadphonePlugInOut using internal speaker now!");
    }
}

// Describes 32-bit float samples with one buffer per channel. Being non-interleaved, a frame
// counts the bytes of a single channel: 4, not 8, for stereo as well.
UInt32 CAudioUnitPlayChannel::SetASBDFormatCanonical(UInt32 channels, UInt32 sampleRate) {
    m_uRequestedRate = sampleRate;
    m_format = AudioStreamBasicDescription{};
    m_format.mSampleRate = sampleRate;
    m_format.mFormatID = kAudioFormatLinearPCM;
    m_format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved;
    m_format.mBytesPerPacket = 4;
    m_format.mFramesPerPacket = 1;
    m_format.mBytesPerFrame = 4;
    m_format.mChannelsPerFrame = channels;
    m_format.mBitsPerChannel = 32;
    return sampleRate;
}

int CAudioUnitPlayChannel::NotifyResetErrorMessage(QIXAEErrorMessageType type) {
    // Without a sink nobody can be told, and the caller gets a failure code instead of success.
    if (m_pErrorSink == nullptr) return static_cast<int>(TAV_E_AUDIO_FAIL);
    int r = m_pErrorSink->OnErrorMessage(type, &m_device);
    if (r != 0) QIXAE_TRACE_THIS(0, "CAudioUnitPlayChannel::NotifyResetErrorMessage(), call OnErrorMessage failed, result = " << r);
    return r;
}

void CAudioUnitPlayChannel::AddListeners(AudioDeviceID dev) {
    // At most one device is listened to; the former registration is dropped first, so
    // notifications do not arrive twice.
    if (m_listenDevice != 0) RemoveListeners(m_listenDevice);
    if (dev == 0) return;
    // Keeps what was registered. A later Init can change the toggle even on a ready channel, and
    // RemoveListeners must still undo exactly what was added here.
    m_listenOverload = m_bEnablePlaybackUnderrun;
    if (m_listenOverload) AudioObjectAddPropertyListener(dev, &kOverloadAddress, &AudioOverloadListener, this);
    AudioObjectAddPropertyListener(dev, &kDataSourceAddress, &AudioDataSourceChangeListener, this);
    m_listenDevice = dev;
    // The listener fires only on changes, so the source in use at this moment is traced once by
    // hand.
    IsHeadphonePlugInOut(dev, &kDataSourceAddress, false);
}

void CAudioUnitPlayChannel::RemoveListeners(AudioDeviceID dev) {
    // Acts only on the device recorded by AddListeners, which makes repeated calls from
    // StopPlayChannel and the destructor harmless.
    if (dev == 0 || dev != m_listenDevice) return;
    if (m_listenOverload) AudioObjectRemovePropertyListener(dev, &kOverloadAddress, &AudioOverloadListener, this);
    AudioObjectRemovePropertyListener(dev, &kDataSourceAddress, &AudioDataSourceChangeListener, this);
    m_listenDevice = 0;
}

// One notification may list several properties; the break counts it once however many entries
// match. Relaxed ordering is enough because no other data depends on the counter.
OSStatus CAudioUnitPlayChannel::AudioOverloadListener(AudioObjectID id, UInt32 count,
                                                      const AudioObjectPropertyAddress* addresses, void* clientData) {
    (void)id;
    auto* self = static_cast<CAudioUnitPlayChannel*>(clientData);
    if (self == nullptr) {
        QIXAE_TRACE(0, "CAudioUnitPlayChannel::AudioDataSourceChangeListener() p_self==NULL");
        return 0;
    }
    for (UInt32 i = 0; addresses != nullptr && i < count; ++i) {
        if (addresses[i].mSelector == kAudioDeviceProcessorOverload) {
            self->m_uUnderrunCount.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    return 0;
}

OSStatus CAudioUnitPlayChannel::AudioDataSourceChangeListener(AudioObjectID id, UInt32 count,
                                                              const AudioObjectPropertyAddress* addresses,
                                                              void* clientData) {
    auto* self = static_cast<CAudioUnitPlayChannel*>(clientData);
    if (self == nullptr) {
        QIXAE_TRACE(0, "CAudioUnitPlayChannel::AudioDataSourceChangeListener() p_self==NULL");
        return 0;
    }
    for (UInt32 i = 0; addresses != nullptr && i < count; ++i) {
        if (addresses[i].mSelector == kAudioDevicePropertyDataSource) {
            // Passes on the id and address just delivered, so the source is read from the device
            // and scope that changed.
            self->IsHeadphonePlugInOut(id, &addresses[i], true);
            break;
        }
    }
    return 0;
}
