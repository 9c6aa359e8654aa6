/*
 * Drives the simulated audio layer through the CoreAudio property calls and compares the answers
 * with what the qixsim helpers report or were told to set up. A test builds a device from a
 * config, keeps the id it gets back, and then addresses properties by object, selector, scope and
 * element. State also flows the other way: a helper changes something and a property read has to
 * show it. The CAHAL wrappers are checked against the same state. Expected defaults, device lists
 * and log lengths depend on the fixture emptying the layer before a test starts.
 */
#include <cstring>
#include <vector>

#include "SimHalTestSupport.h"
#include "coreaudio/CAHALAudioSystemObject.h"

using namespace qixsim;

namespace {
// Asks for the byte size first and then for the ids, 4 bytes each, so 8 bytes mean two devices.
// The second resize trusts the size the read reported, which may be smaller than the one first
// asked for. An error in either call gives an empty list, which looks the same as having no
// devices.
std::vector<AudioObjectID> ListDevices() {
    AudioObjectPropertyAddress a{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &size) != noErr) return {};
    std::vector<AudioObjectID> ids(size / 4);
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, ids.data()) != noErr) return {};
    ids.resize(size / 4);
    return ids;
}
}  // namespace

class SimHalPropertyTest : public SimHalTest {};

TEST_F(SimHalPropertyTest, DevicesDefaultsAndIdentity) {
    DeviceConfig mic = InputDeviceConfig("Built-in Microphone", 1, 48000);
    mic.uid = "BuiltInMicrophoneDevice";
    AudioDeviceID in = AddDevice(mic);
    AudioDeviceID out = AddDevice(OutputDeviceConfig("Speakers", 2, 44100));
    // Ids come back in the order the devices were added, so this compares the whole vector and not
    // just its members.
    EXPECT_EQ(ListDevices(), (std::vector<AudioObjectID>{in, out}));
    // Nothing has set a default here: the first device added for a direction takes that role by
    // itself.
    EXPECT_EQ(ReadU32(kAudioObjectSystemObject, Addr(kAudioHardwarePropertyDefaultInputDevice)), in);
    EXPECT_EQ(ReadU32(kAudioObjectSystemObject, Addr(kAudioHardwarePropertyDefaultOutputDevice)), out);
    EXPECT_EQ(ReadString(in, Addr(kAudioObjectPropertyName)), "Built-in Microphone");
    // The name is also found under the input scope, not just the global one.
    EXPECT_EQ(ReadString(in, Addr(kAudioObjectPropertyName, kAudioObjectPropertyScopeInput)), "Built-in Microphone");
    EXPECT_EQ(ReadString(in, Addr(kAudioDevicePropertyDeviceUID)), "BuiltInMicrophoneDevice");
    EXPECT_EQ(ReadU32(in, Addr(kAudioDevicePropertyTransportType)), kAudioDeviceTransportTypeBuiltIn);

    // UID to device through the 32-byte translation record.
    CFStringRef uid = CFStringCreateWithCString(nullptr, "BuiltInMicrophoneDevice", kCFStringEncodingUTF8);
    AudioDeviceID found = 0;
    // The record carries pointers both ways: the call reads the CFStringRef that uid holds and
    // stores the device id into found. Both variables must therefore outlive the call, and the
    // input is the address of the reference, not the reference itself.
    AudioValueTranslation tr{&uid, sizeof(CFStringRef), &found, sizeof(found)};
    UInt32 size = sizeof tr;
    auto duid = Addr(kAudioHardwarePropertyDeviceForUID);
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &duid, 0, nullptr, &size, &tr), noErr);
    EXPECT_EQ(found, in);
    CAHALAudioSystemObject sys;
    // A UID that matches no device is reported as the unknown object, so callers of the wrapper
    // have to compare the id before using it.
    EXPECT_EQ(sys.GetAudioDeviceForUID(CFSTR("nope")), kAudioObjectUnknown);
    CFRelease(uid);

    Float64 rate = 0;
    size = 8;
    auto nsrt = Addr(kAudioDevicePropertyNominalSampleRate);
    ASSERT_EQ(AudioObjectGetPropertyData(out, &nsrt, 0, nullptr, &size, &rate), noErr);
    EXPECT_EQ(rate, 44100.0);
    // 4242 is an id that was not handed out here. The size is still the 8 bytes of the good read
    // before, so the error can come from the object and not from the buffer.
    EXPECT_EQ(AudioObjectGetPropertyData(4242, &nsrt, 0, nullptr, &size, &rate), kAudioHardwareBadObjectError);
}

TEST_F(SimHalPropertyTest, StreamsAndFormatsExistOnlyInTheirDirection) {
    AudioDeviceID mic = AddDevice(InputDeviceConfig("Mic", 2, 48000));
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    auto inFmt = Addr(kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput);
    auto outFmt = Addr(kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeOutput);
    ASSERT_EQ(AudioObjectGetPropertyData(mic, &inFmt, 0, nullptr, &size, &f), noErr);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(f.mSampleRate, 48000.0);
    // The device has input channels only, so its format does not exist under the output scope. The
    // answer is an unknown property, not a zeroed format.
    EXPECT_EQ(AudioObjectGetPropertyData(mic, &outFmt, 0, nullptr, &size, &f), kAudioHardwareUnknownPropertyError);

    auto streams = Addr(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput);
    UInt32 bytes = 0;
    ASSERT_EQ(AudioObjectGetPropertyDataSize(mic, &streams, 0, nullptr, &bytes), noErr);
    // One stream id of 4 bytes. This is an assertion because the read below stores into a single
    // AudioStreamID.
    ASSERT_EQ(bytes, 4u);
    AudioStreamID sid = 0;
    ASSERT_EQ(AudioObjectGetPropertyData(mic, &streams, 0, nullptr, &bytes, &sid), noErr);
    EXPECT_EQ(sid, StreamOf(mic, true));
    EXPECT_EQ(ReadU32(sid, Addr(kAudioStreamPropertyDirection)), 1u);
    auto outStreams = Addr(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput);
    // Unlike the format, the stream list does exist in the direction the device lacks: the call
    // succeeds and the list is 0 bytes long.
    ASSERT_EQ(AudioObjectGetPropertyDataSize(mic, &outStreams, 0, nullptr, &bytes), noErr);
    EXPECT_EQ(bytes, 0u);

    // Too small a buffer for a fixed-size value is refused.
    size = 39;
    // The stream description takes 40 bytes, so 39 is the largest size that must fail.
    EXPECT_EQ(AudioObjectGetPropertyData(mic, &inFmt, 0, nullptr, &size, &f), kAudioHardwareBadPropertySizeError);
}

// Element 0 is the main control and elements from 1 up are the channels. A device offers the
// volume just where its config put a control, so code that wants a volume has to probe with
// HasProperty before it picks an element.
TEST_F(SimHalPropertyTest, VolumeOnMainElementOrPerChannel) {
    DeviceConfig main = OutputDeviceConfig("Main", 2);
    main.outputControls.mainVolume = true;
    main.outputControls.mainMute = true;
    DeviceConfig perChannel = OutputDeviceConfig("PerChannel", 2);
    perChannel.outputControls.channelVolume = true;
    perChannel.outputControls.settable = false;
    AudioDeviceID a = AddDevice(main), b = AddDevice(perChannel);
    const auto outp = kAudioObjectPropertyScopeOutput;
    auto volm0 = Addr(kAudioDevicePropertyVolumeScalar, outp, 0);
    auto volm1 = Addr(kAudioDevicePropertyVolumeScalar, outp, 1);
    auto volm3 = Addr(kAudioDevicePropertyVolumeScalar, outp, 3);
    EXPECT_TRUE(AudioObjectHasProperty(a, &volm0));
    EXPECT_FALSE(AudioObjectHasProperty(a, &volm1));
    EXPECT_FALSE(AudioObjectHasProperty(b, &volm0));
    EXPECT_TRUE(AudioObjectHasProperty(b, &volm1));
    // The device has two channels, so element 3 is one past the last.
    EXPECT_FALSE(AudioObjectHasProperty(b, &volm3));
    auto volmIn = Addr(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeInput, 0);
    EXPECT_FALSE(AudioObjectHasProperty(a, &volmIn));

    Boolean settable = false;
    ASSERT_EQ(AudioObjectIsPropertySettable(a, &volm0, &settable), noErr);
    EXPECT_TRUE(settable);
    ASSERT_EQ(AudioObjectIsPropertySettable(b, &volm1, &settable), noErr);
    EXPECT_FALSE(settable);
    Float32 v = 0.5f;
    // A control that is not settable still exists and can be queried; the write is what gets
    // refused.
    EXPECT_EQ(AudioObjectSetPropertyData(b, &volm1, 0, nullptr, 4, &v), kAudioHardwareIllegalOperationError);

    // Scalar and decibels are two views of one control.
    ASSERT_EQ(AudioObjectSetPropertyData(a, &volm0, 0, nullptr, 4, &v), noErr);
    auto vold = Addr(kAudioDevicePropertyVolumeDecibels, outp, 0);
    Float32 db = 0;
    UInt32 size = 4;
    ASSERT_EQ(AudioObjectGetPropertyData(a, &vold, 0, nullptr, &size, &db), noErr);
    // The decibel range runs from -64 to 0 and the mapping is linear: -64 + 0.5 * 64 = -32.
    // Backwards, -16 dB gives (-16 + 64) / 64 = 0.75, as checked below.
    EXPECT_FLOAT_EQ(db, -32.0f);
    db = -16.0f;
    ASSERT_EQ(AudioObjectSetPropertyData(a, &vold, 0, nullptr, 4, &db), noErr);
    EXPECT_FLOAT_EQ(GetVolumeScalar(a, false, 0), 0.75f);
    AudioValueRange range{};
    size = sizeof range;
    auto vdb = Addr(kAudioDevicePropertyVolumeRangeDecibels, outp, 0);
    ASSERT_EQ(AudioObjectGetPropertyData(a, &vdb, 0, nullptr, &size, &range), noErr);
    EXPECT_EQ(range.mMinimum, -64.0);
    EXPECT_EQ(range.mMaximum, 0.0);

    auto mute = Addr(kAudioDevicePropertyMute, outp, 0);
    UInt32 on = 1;
    ASSERT_EQ(AudioObjectSetPropertyData(a, &mute, 0, nullptr, 4, &on), noErr);
    // One write has to be visible both as a property and through the helper, which shows that they
    // share one state.
    EXPECT_EQ(ReadU32(a, mute), 1u);
    EXPECT_TRUE(GetMute(a, false, 0));
}

TEST_F(SimHalPropertyTest, DefaultDeviceWritesAreCheckedAndRemovalReplacesDefaults) {
    AudioDeviceID mic = AddDevice(InputDeviceConfig("Mic"));
    AudioDeviceID spk1 = AddDevice(OutputDeviceConfig("Spk1"));
    AudioDeviceID spk2 = AddDevice(OutputDeviceConfig("Spk2"));
    auto dOut = Addr(kAudioHardwarePropertyDefaultOutputDevice);
    // An input device cannot become the default output. The write fails and the log checked below
    // still records it.
    EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, 4, &mic),
              kAudioHardwareBadDeviceError);
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &dOut, 0, nullptr, 4, &spk2), noErr);
    EXPECT_EQ(DefaultOutputDevice(), spk2);
    auto log = PropertyWriteLog();
    // Refused writes are logged next to accepted ones, in call order, so a test can see what was
    // attempted. Adding the three devices and reading the default left no entries.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, kAudioHardwareBadDeviceError);
    EXPECT_EQ(log[1].status, noErr);
    EXPECT_EQ(log[1].address.mSelector, kAudioHardwarePropertyDefaultOutputDevice);
    ASSERT_EQ(log[1].data.size(), 4u);
    EXPECT_EQ(std::memcmp(log[1].data.data(), &spk2, 4), 0);
    ASSERT_EQ(RemoveDevice(spk2), noErr);
    // Removing the current default hands the role to the output device that is left; the
    // microphone is not a candidate.
    EXPECT_EQ(DefaultOutputDevice(), spk1);
    EXPECT_EQ(RemoveDevice(spk2), kAudioHardwareBadDeviceError);
    // The id is dead after removal. ReadString turns the failed read into an empty string.
    EXPECT_EQ(ReadString(spk2, Addr(kAudioObjectPropertyName)), "");
    ASSERT_EQ(RenameDevice(mic, "Renamed"), noErr);
    EXPECT_EQ(ReadString(mic, Addr(kAudioObjectPropertyName)), "Renamed");
}

TEST_F(SimHalPropertyTest, DataSourcesAndTheirNames) {
    DeviceConfig s = OutputDeviceConfig("Built-in Output", 2);
    s.outputSources = {{QIX_FOURCC('i', 's', 'p', 'k'), "Internal Speakers"}, {QIX_FOURCC('h', 'd', 'p', 'n'), "Headphones"}};
    AudioDeviceID dev = AddDevice(s);
    auto ssrc = Addr(kAudioDevicePropertyDataSource, kAudioObjectPropertyScopeOutput);
    // Before a source is chosen, the first one in the list is the current one.
    EXPECT_EQ(ReadU32(dev, ssrc), QIX_FOURCC('i', 's', 'p', 'k'));
    ASSERT_EQ(SetDataSource(dev, false, QIX_FOURCC('h', 'd', 'p', 'n')), noErr);
    UInt32 id = ReadU32(dev, ssrc);
    CFStringRef name = nullptr;
    // Here the translation goes from a 4-byte source id to a string reference. The string that
    // comes back belongs to the caller, hence the CFRelease below.
    AudioValueTranslation tr{&id, 4, &name, sizeof name};
    UInt32 size = sizeof tr;
    auto lscn = Addr(kAudioDevicePropertyDataSourceNameForIDCFString, kAudioObjectPropertyScopeOutput);
    ASSERT_EQ(AudioObjectGetPropertyData(dev, &lscn, 0, nullptr, &size, &tr), noErr);
    EXPECT_STREQ(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), "Headphones");
    CFRelease(name);
    auto ssrcIn = Addr(kAudioDevicePropertyDataSource, kAudioObjectPropertyScopeInput);
    OSStatus st;
    // The status is needed here because the value alone would not tell an error from a source id.
    // The sources were configured for output, so the input scope has none.
    ReadU32(dev, ssrcIn, &st);
    EXPECT_EQ(st, kAudioHardwareUnknownPropertyError);
}

TEST_F(SimHalPropertyTest, InjectedFaultsReachTheCaller) {
    AudioDeviceID dev = AddDevice(DuplexDeviceConfig("Duplex"));
    const OSStatus kErr = 0x1234;
    // One row per kind of call that can fail. Each pairs an operation with a property the duplex
    // device really has, so that the second call can succeed once the fault is used up.
    struct Case {
        unsigned op;
        AudioObjectPropertySelector sel;
        AudioObjectPropertyScope scope;
    } cases[] = {
        {kFaultRead, kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal},
        {kFaultWrite, kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal},
        {kFaultSettable, kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal},
        {kFaultSize, kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        PropertyFault f;
        f.object = dev;
        f.selector = c.sel;
        f.scope = c.scope;
        f.element = 0;
        f.ops = c.op;
        f.status = kErr;
        f.count = 1;
        InjectPropertyFault(f);
        auto a = Addr(c.sel, c.scope);
        // Larger than the string reference needs, which is accepted: only a buffer that is too
        // small is an error for a fixed-size value.
        UInt32 size = 64;
        char buf[64] = {};
        Float64 rate = 48000;
        Boolean settable;
        auto call = [&] {
            switch (c.op) {
            case kFaultRead: return AudioObjectGetPropertyData(dev, &a, 0, nullptr, &size, buf);
            case kFaultWrite: return AudioObjectSetPropertyData(dev, &a, 0, nullptr, 8, &rate);
            case kFaultSettable: return AudioObjectIsPropertySettable(dev, &a, &settable);
            default: return AudioObjectGetPropertyDataSize(dev, &a, 0, nullptr, &size);
            }
        };
        EXPECT_EQ(call(), kErr);
        // The call takes the size in and out, so it is set again before the retry in case the
        // failed call changed it.
        size = 64;
        OSStatus again = call();
        EXPECT_EQ(again, noErr);  // count 1: the next call succeeds
        // The successful read left a string reference in buf that the test now owns. The other
        // operations leave no object there.
        if (c.op == kFaultRead) CFRelease(*reinterpret_cast<CFStringRef*>(buf));
    }
    // Another scope or object is not hit; HasProperty can be made to answer false.
    PropertyFault has;
    has.object = dev;
    has.selector = kAudioDevicePropertyStreamFormat;
    has.scope = kAudioObjectPropertyScopeOutput;
    // One fault can cover several operations by combining their bits. The id returned on injection
    // is the handle for clearing this fault by hand.
    has.ops = kFaultHas | kFaultRead;
    int id = InjectPropertyFault(has);
    auto outFmt = Addr(kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeOutput);
    auto inFmt = Addr(kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput);
    EXPECT_FALSE(AudioObjectHasProperty(dev, &outFmt));
    EXPECT_TRUE(AudioObjectHasProperty(dev, &inFmt));
    ClearFault(id);
    EXPECT_TRUE(AudioObjectHasProperty(dev, &outFmt));
}

TEST_F(SimHalPropertyTest, PlugInFoundByBundleIdHidesItsDevice) {
    // The plug-in is told which selector works as its hide switch, so the write further down has
    // to use the same value.
    const AudioObjectPropertySelector kHide = QIX_FOURCC('h', 'i', 'd', 'e');
    AudioObjectID plug = AddPlugIn("com.example.virtualdriver", kHide);
    AudioDeviceID vdev = AddVirtualDriverDevice(plug, "com.example.virtualdriver.AudioTavEngine:1");
    AudioDeviceID spk = AddDevice(OutputDeviceConfig("Spk"));
    CAHALAudioSystemObject sys;
    CFStringRef bundle = CFStringCreateWithCString(nullptr, "com.example.virtualdriver", kCFStringEncodingUTF8);
    EXPECT_EQ(sys.GetAudioPlugInForBundleID(bundle), plug);
    EXPECT_EQ(sys.GetAudioPlugInForBundleID(CFSTR("com.example.other")), kAudioObjectUnknown);
    EXPECT_EQ(ReadString(vdev, Addr(kAudioObjectPropertyName)), "TavVirtualDevice");
    // A device made through a plug-in appears in the system list like an ordinary one, again in
    // the order of creation.
    EXPECT_EQ(sys.GetAudioDevices(), (std::vector<AudioObjectID>{vdev, spk}));

    CAHALAudioObject plugObj(plug);
    CFBooleanRef hide = kCFBooleanTrue;
    // The value is a CFBooleanRef, so the 8 bytes are the size of the reference and not of a
    // Boolean.
    ASSERT_EQ(plugObj.SetPropertyData(Addr(kHide), 0, nullptr, 8, &hide), noErr);
    EXPECT_TRUE(PlugInHidden(plug));
    // Hidden devices stay in the list (the sharing flow hides the virtual
    // device, then finds it there and makes it the default output).
    EXPECT_EQ(sys.GetAudioDevices(), (std::vector<AudioObjectID>{vdev, spk}));
    EXPECT_EQ(ReadU32(vdev, Addr(kAudioDevicePropertyIsHidden)), 1u);
    EXPECT_EQ(ReadU32(spk, Addr(kAudioDevicePropertyIsHidden)), 0u);
    EXPECT_EQ(sys.SetDefaultAudioDevice(false, false, vdev), noErr);
    EXPECT_EQ(sys.GetDefaultAudioDevice(false, false), vdev);
    hide = kCFBooleanFalse;
    ASSERT_EQ(plugObj.SetPropertyData(Addr(kHide), 0, nullptr, 8, &hide), noErr);
    EXPECT_EQ(ReadU32(vdev, Addr(kAudioDevicePropertyIsHidden)), 0u);

    SetPlugInLookupBroken(true);
    // A lookup that fails is told apart from one that finds nothing, which gave
    // kAudioObjectUnknown above. The bundle string is still used here, so its release comes last.
    EXPECT_EQ(sys.GetAudioPlugInForBundleID(bundle), kCAHALSystemLayerFailure);
    CFRelease(bundle);
}
