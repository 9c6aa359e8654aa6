/*
 * Drives simulated output-type audio units and devices through the AudioUnit and AudioDevice calls
 * and checks callbacks, formats, failures and teardown. OpenInput and OpenOutput configure,
 * initialize and start a unit with Capture or Playback as its callback object. Most tests then run
 * device cycles by hand with StepDevice, which makes the counts exact; a few use a real-time clock
 * with its own thread. A shared queue can carry captured samples to the playback callback. Units
 * placed in the fixture's list are disposed at teardown, after the test's own locals are gone.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

#include "SimHalTestSupport.h"
#include "coreaudio/AudioUnit.h"
#include "coreaudio/SimWavFile.h"

using namespace qixsim;

namespace {

AudioStreamBasicDescription FloatPlanar(Float64 rate, UInt32 ch) {
    // In a non-interleaved format the byte sizes describe one channel's buffer, so a frame is 4
    // bytes whatever the channel count.
    return {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved, 4, 1, 4, ch, 32, 0};
}

// The capture side as the input channel drives it: render into an own list.
struct Capture {
    AudioUnit unit = nullptr;
    // Has to be set before the first callback, since List sizes the buffer list by it.
    UInt32 channels = 0;
    // Owns the sample memory the buffer list points to. A later List call may move it, so an older
    // list must not be used after that.
    std::vector<std::vector<float>> planes;
    // Raw bytes, because AudioBufferList ends in an array whose real length depends on the channel
    // count.
    std::vector<uint8_t> listMem;
    std::vector<UInt32> frameCounts;
    // Holds the status of the latest render alone; an earlier failure is overwritten by a later
    // success.
    OSStatus lastRender = noErr;
    std::deque<float>* fifo = nullptr;  // interleaved frames for the playback side
    std::atomic<int> calls{0};

    AudioBufferList* List(UInt32 frames) {
        listMem.resize(QixAudioBufferListSize(channels));
        auto* l = reinterpret_cast<AudioBufferList*>(listMem.data());
        l->mNumberBuffers = channels;
        planes.resize(channels);
        for (UInt32 c = 0; c < channels; ++c) {
            // The resize comes before the pointer is taken, as it may reallocate the plane.
            planes[c].resize(frames);
            // One channel per buffer, with the capacity in bytes: 480 frames give 1920.
            l->mBuffers[c] = {1, frames * 4, planes[c].data()};
        }
        return l;
    }
    static OSStatus Proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                         UInt32 frames, AudioBufferList*) {
        // An input callback is told that data is ready but is not handed the samples. It fetches
        // them with AudioUnitRender, passing on the flags, time stamp, bus and frame count it was
        // given.
        auto* self = static_cast<Capture*>(ref);
        self->calls++;
        self->frameCounts.push_back(frames);
        AudioBufferList* l = self->List(frames);
        self->lastRender = AudioUnitRender(self->unit, flags, ts, bus, frames, l);
        // A failed render adds nothing to the queue. Otherwise the planes are woven together frame
        // by frame, the order in which the playback side takes them out.
        if (self->lastRender == noErr && self->fifo)
            for (UInt32 i = 0; i < frames; ++i)
                for (UInt32 c = 0; c < self->channels; ++c) self->fifo->push_back(self->planes[c][i]);
        return self->lastRender;
    }
};

struct Playback {
    UInt32 channels = 0;
    std::deque<float>* fifo = nullptr;
    std::atomic<int> calls{0};
    // Set by a test once the unit should be silent. A callback that still arrives is then counted
    // in lateCalls.
    std::atomic<bool> stopped{false};
    std::atomic<int> lateCalls{0};
    UInt32 shortBytes = 0xFFFFFFFF;  // when set, every buffer reports this many bytes
    static OSStatus Proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* data) {
        auto* self = static_cast<Playback*>(ref);
        if (self->stopped) self->lateCalls++;
        self->calls++;
        for (UInt32 i = 0; i < frames; ++i)
            for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
                float v = 0.25f;
                if (self->fifo) {
                    // An empty queue plays silence instead of failing, so a shortage shows up as
                    // zeros in the recorded output.
                    v = self->fifo->empty() ? 0.0f : self->fifo->front();
                    if (!self->fifo->empty()) self->fifo->pop_front();
                }
                // Each buffer is written as one plane of floats, which relies on the planar client
                // format set in OpenOutput.
                static_cast<float*>(data->mBuffers[c].mData)[i] = v;
            }
        // The sizes are cut after the buffers were filled, so the samples beyond the reported
        // length exist but must not be played.
        if (self->shortBytes != 0xFFFFFFFF)
            for (UInt32 c = 0; c < data->mNumberBuffers; ++c) data->mBuffers[c].mDataByteSize = self->shortBytes;
        return noErr;
    }
};

AudioComponent Hal() {
    // The zero flags and mask put no further condition on the match, and starting from null
    // returns the first component that fits.
    AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
    return AudioComponentFindNext(nullptr, &d);
}

// Opens a capture unit and starts it, returning the first error met. After a failure cap.unit may
// already hold an instance, which the caller has to dispose. The unit is given &cap for its
// callbacks, so cap must stay alive while they can run.
OSStatus OpenInput(AudioDeviceID dev, Capture& cap, UInt32 frameSize) {
    OSStatus st = AudioComponentInstanceNew(Hal(), &cap.unit);
    if (st) return st;
    UInt32 one = 1, zero = 0;
    // Element 1 is the input side and element 0 the output side. Both switches come before the
    // device is chosen, because a unit set for input alone accepts a device only if it can record.
    if ((st = AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4))) return st;
    if ((st = AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &zero, 4))) return st;
    if ((st = AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4))) return st;
    AURenderCallbackStruct cb{Capture::Proc, &cap};
    if ((st = AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &cb, sizeof cb))) return st;
    AudioStreamBasicDescription hw{};
    UInt32 size = sizeof hw;
    // Input scope on element 1 is the format the device delivers; output scope on the same
    // element, set below, is what the client receives.
    if ((st = AudioUnitGetProperty(cap.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &hw, &size))) return st;
    cap.channels = hw.mChannelsPerFrame;
    // Keeping the device's rate and channel count means that no conversion takes place in the
    // unit.
    AudioStreamBasicDescription client = FloatPlanar(hw.mSampleRate, hw.mChannelsPerFrame);
    if ((st = AudioUnitSetProperty(cap.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &client, sizeof client))) return st;
    if ((st = AudioUnitSetProperty(cap.unit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0, &frameSize, 4))) return st;
    if ((st = AudioUnitInitialize(cap.unit))) return st;
    return AudioOutputUnitStart(cap.unit);
}

// The playback counterpart of OpenInput. Output is enabled on a new unit, so no EnableIO call is
// needed. As there, pb must outlive the callbacks, and a failure may leave an open instance in
// unit.
OSStatus OpenOutput(AudioDeviceID dev, AudioUnit& unit, Playback& pb, UInt32 frameSize) {
    OSStatus st = AudioComponentInstanceNew(Hal(), &unit);
    if (st) return st;
    if ((st = AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4))) return st;
    AudioStreamBasicDescription hw{};
    UInt32 size = sizeof hw;
    if ((st = AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, &hw, &size))) return st;
    pb.channels = hw.mChannelsPerFrame;
    AudioStreamBasicDescription client = FloatPlanar(hw.mSampleRate, hw.mChannelsPerFrame);
    // For playback the client side is the input scope of element 0: samples enter the unit there
    // on their way to the device.
    if ((st = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &client, sizeof client))) return st;
    AURenderCallbackStruct cb{Playback::Proc, &pb};
    if ((st = AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb))) return st;
    if ((st = AudioUnitSetProperty(unit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0, &frameSize, 4))) return st;
    if ((st = AudioUnitInitialize(unit))) return st;
    return AudioOutputUnitStart(unit);
}

std::string TempPath(const char* name) {
    // The process id keeps test processes that run at the same time from sharing a file.
    return std::string(::testing::TempDir()) + "/" + std::to_string(getpid()) + "_" + name;
}

}  // namespace

class SimAudioUnitTest : public SimHalTest {
protected:
    void TearDown() override {
        // Units go before the base class tears the layer down. The return value is ignored, since
        // some tests leave handles here that a reset has already made invalid.
        for (AudioUnit u : units_) AudioComponentInstanceDispose(u);
        SimHalTest::TearDown();
        EXPECT_EQ(UnitsAlive(), 0u);
    }
    std::vector<AudioUnit> units_;
};

TEST_F(SimAudioUnitTest, SteppedDeviceDeliversExactlyNCallbacksOfTheConfiguredSize) {
    AudioDeviceID mic = AddDevice(InputDeviceConfig("Mic", 1, 44100));
    std::atomic<int> runningChanges{0};
    struct Count {
        static OSStatus Proc(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* c) {
            // The count is atomic because listeners are called on the layer's notification thread.
            ++*static_cast<std::atomic<int>*>(c);
            return noErr;
        }
    };
    auto goin = Addr(kAudioDevicePropertyDeviceIsRunning);
    ASSERT_EQ(AudioObjectAddPropertyListener(mic, &goin, Count::Proc, &runningChanges), noErr);
    Capture cap;
    ASSERT_EQ(OpenInput(mic, cap, 441), noErr);
    units_.push_back(cap.unit);
    EXPECT_EQ(ReadU32(mic, goin), 1u);
    // Waits for pending notifications; without it the count below could be read before the
    // listener has run.
    FlushNotifications();
    EXPECT_EQ(runningChanges.load(), 1);
    // StepDevice returns the number of cycles that ran. Here 250 cycles of 441 frames are 2.5
    // seconds at 44.1 kHz.
    EXPECT_EQ(StepDevice(mic, 250), 250u);
    EXPECT_EQ(cap.calls.load(), 250);
    EXPECT_EQ(cap.frameCounts, std::vector<UInt32>(250, 441));
    EXPECT_EQ(cap.lastRender, noErr);

    // Irregular cycles follow the pattern; a list too small is refused, not overrun.
    cap.frameCounts.clear();
    // The pattern replaces the configured 441 frames, so a client has to size its buffers from
    // each callback's frame count.
    ASSERT_EQ(SetCyclePattern(mic, {441, 512, 8192}), noErr);
    EXPECT_EQ(StepDevice(mic, 3), 3u);
    EXPECT_EQ(cap.frameCounts, (std::vector<UInt32>{441, 512, 8192}));

    ASSERT_EQ(AudioOutputUnitStop(cap.unit), noErr);
    EXPECT_EQ(StepDevice(mic, 5), 0u);  // not running
    EXPECT_FALSE(DeviceRunning(mic));
    EXPECT_EQ(ReadU32(mic, goin), 0u);
    // The listener holds a pointer to a local counter, so it is removed before that counter goes
    // away.
    AudioObjectRemovePropertyListener(mic, &goin, Count::Proc, &runningChanges);
}

TEST_F(SimAudioUnitTest, RenderChecksItsCallerAndTheList) {
    AudioDeviceID mic = AddDevice(InputDeviceConfig("Mic", 2));
    Capture cap;
    ASSERT_EQ(OpenInput(mic, cap, 480), noErr);
    units_.push_back(cap.unit);
    AudioBufferList* l = cap.List(480);
    // The list is well formed and the unit is running, so the refusal comes from calling outside
    // the input callback.
    EXPECT_EQ(AudioUnitRender(cap.unit, nullptr, nullptr, 1, 480, l), kAudioUnitErr_CannotDoInCurrentContext);

    // One buffer of a two-channel planar client is too few buffers.
    struct Small {
        static OSStatus Proc(void* ref, AudioUnitRenderActionFlags* f, const AudioTimeStamp* ts, UInt32 bus,
                             UInt32 frames, AudioBufferList*) {
            auto* cap = static_cast<Capture*>(ref);
            std::vector<float> one(frames, 7.0f);
            AudioBufferList l{1, {{1, frames * 4, one.data()}}};
            cap->lastRender = AudioUnitRender(cap->unit, f, ts, bus, frames, &l);
            // Adds 1 if the sample kept its marker value and 100 if it was overwritten, so a final
            // count of 1 proves a single call that wrote nothing.
            cap->calls += one[0] == 7.0f ? 1 : 100;
            // Two planes, each a frame short: refused, nothing written.
            std::vector<uint8_t> mem(QixAudioBufferListSize(2));
            auto* two = reinterpret_cast<AudioBufferList*>(mem.data());
            std::vector<float> a(frames, 7.0f), b(frames, 7.0f);
            two->mNumberBuffers = 2;
            // The memory holds all the frames; only the declared size is one frame short, so the
            // check must rest on mDataByteSize.
            two->mBuffers[0] = {1, (frames - 1) * 4, a.data()};
            two->mBuffers[1] = {1, (frames - 1) * 4, b.data()};
            // The frame-count list serves as a verdict here: 1 if the call was refused and both
            // markers survived, else 0.
            cap->frameCounts.push_back(AudioUnitRender(cap->unit, f, ts, bus, frames, two) == kAudio_ParamError &&
                                               a[0] == 7.0f && b[0] == 7.0f
                                           ? 1u
                                           : 0u);
            return noErr;
        }
    };
    AURenderCallbackStruct cb{Small::Proc, &cap};
    // Replaces the callback of a unit that is already running, which takes effect from the next
    // cycle.
    ASSERT_EQ(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &cb,
                                   sizeof cb),
              noErr);
    ASSERT_EQ(StepDevice(mic, 1), 1u);
    EXPECT_EQ(cap.lastRender, kAudio_ParamError);
    EXPECT_EQ(cap.calls.load(), 1);
    // Stops the test if the callback never ran, because back() on an empty vector is undefined.
    ASSERT_FALSE(cap.frameCounts.empty());
    EXPECT_EQ(cap.frameCounts.back(), 1u);
}

class SimAudioUnitWavTest : public SimAudioUnitTest, public ::testing::WithParamInterface<WavSampleFormat> {};

TEST_P(SimAudioUnitWavTest, WavThroughInputAndOutputUnitsIsBitExact) {
    const WavSampleFormat fmt = GetParam();
    const UInt32 kCh = 2, kFrames = 480, kCycles = 25;
    // A source of every kind of value: noise, full scale, silence.
    std::vector<float> src(kFrames * kCycles * kCh);
    uint32_t x = 12345;
    for (size_t i = 0; i < src.size(); ++i) {
        // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run. The top 16
        // bits over 32768 are values that 16-bit PCM holds exactly, so both file formats can be
        // compared bit for bit.
        x = x * 1664525u + 1013904223u;
        src[i] = float(int16_t(x >> 16)) / 32768.0f;
    }
    // The two ends of the 16-bit range, where a scaling by 32767 or a clamp would show.
    src[0] = -1.0f;
    src[1] = 32767.0f / 32768.0f;
    const std::string in = TempPath("in.wav"), out = TempPath("out.wav");
    {
        // The writer's scope ends before the file is opened for reading.
        WavFileWriter w;
        ASSERT_TRUE(w.Open(in, 48000, kCh, fmt));
        ASSERT_TRUE(w.Write(src.data(), src.size() / kCh));
    }
    AudioDeviceID mic = AddDevice(InputDeviceConfig("Mic", kCh));
    AudioDeviceID spk = AddDevice(OutputDeviceConfig("Spk", kCh));
    std::string err;
    auto source = MakeWavFileSource(in, false, &err);
    ASSERT_TRUE(source) << err;
    ASSERT_EQ(SetInputSource(mic, source), noErr);
    auto sink = MakeWavFileSink(out, fmt);
    ASSERT_EQ(SetOutputSink(spk, sink), noErr);

    std::deque<float> fifo;
    Capture cap;
    cap.fifo = &fifo;
    Playback pb;
    pb.fifo = &fifo;
    AudioUnit outUnit = nullptr;
    ASSERT_EQ(OpenInput(mic, cap, kFrames), noErr);
    units_.push_back(cap.unit);
    ASSERT_EQ(OpenOutput(spk, outUnit, pb, kFrames), noErr);
    units_.push_back(outUnit);
    // The microphone goes first, so each speaker cycle finds the 480 * 2 samples just captured. In
    // the other order the output would begin with a cycle of silence.
    for (UInt32 i = 0; i < kCycles; ++i) {
        ASSERT_EQ(StepDevice(mic, 1), 1u);
        ASSERT_EQ(StepDevice(spk, 1), 1u);
    }
    // 25 cycles of 480 frames use up exactly the 12000 frames in the file.
    EXPECT_TRUE(source->Finished());
    // The sink is closed before its file is read back.
    sink->Close();

    WavData a, b;
    ASSERT_TRUE(ReadWavFile(in, a));
    ASSERT_TRUE(ReadWavFile(out, b));
    EXPECT_EQ(b.channels, kCh);
    EXPECT_EQ(b.sampleRate, 48000u);
    ASSERT_EQ(a.samples.size(), b.samples.size());
    // Comparing bytes is stricter than comparing floats: it also tells -0.0 from 0.0.
    EXPECT_EQ(0, std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)));
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// Runs the same round trip once with 16-bit integer files and once with 32-bit float files.
INSTANTIATE_TEST_SUITE_P(Formats, SimAudioUnitWavTest,
                         ::testing::Values(WavSampleFormat::Pcm16, WavSampleFormat::Float32));

TEST_F(SimAudioUnitTest, OutputBufferLengthsBoundWhatIsPlayed) {
    AudioDeviceID spk = AddDevice(OutputDeviceConfig("Spk", 2));
    auto sink = std::make_shared<BufferSink>();
    SetOutputSink(spk, sink);
    Playback pb;
    AudioUnit unit = nullptr;
    ASSERT_EQ(OpenOutput(spk, unit, pb, 100), noErr);
    units_.push_back(unit);
    pb.shortBytes = 0;  // a callback without data: silence
    StepDevice(spk, 1);
    pb.shortBytes = 40 * 4;  // 40 of 100 frames
    StepDevice(spk, 1);
    auto s = sink->Samples();
    // Two cycles of 100 stereo frames make 400 samples. The second starts at 200, and its 40 valid
    // frames end at 200 + 40 * 2 = 280.
    ASSERT_EQ(s.size(), 400u);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(s[i], 0.0f);
    for (size_t i = 200; i < 280; ++i) EXPECT_EQ(s[i], 0.25f);
    for (size_t i = 280; i < 400; ++i) EXPECT_EQ(s[i], 0.0f);
}

TEST_F(SimAudioUnitTest, InjectedUnitFailuresReachTheCaller) {
    AudioDeviceID mic = AddDevice(InputDeviceConfig("Mic"));
    AudioDeviceID other = AddDevice(InputDeviceConfig("USB Mic"));
    const OSStatus kErr = -4321;
    struct Case {
        unsigned call;
        AudioUnitPropertyID prop;
    } cases[] = {{kUnitInstanceNew, 0}, {kUnitSetProperty, kAudioOutputUnitProperty_EnableIO},
                 {kUnitGetProperty, kAudioUnitProperty_StreamFormat}, {kUnitInitialize, 0}, {kUnitStart, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        UnitFault f;
        f.calls = c.call;
        // A case without a property uses the all-ones value, so its fault does not depend on a
        // property id.
        f.property = c.prop ? c.prop : 0xFFFFFFFFu;
        f.status = kErr;
        // One failure per fault, so it is used up within its own round and the next case starts
        // afresh.
        f.count = 1;
        InjectUnitFault(f);
        Capture cap;
        EXPECT_EQ(OpenInput(mic, cap, 480), kErr);
        // A failed instance creation leaves the handle null. In the later steps a unit exists by
        // the time the error comes, and it has to be disposed here.
        if (cap.unit) {
            EXPECT_EQ(AudioComponentInstanceDispose(cap.unit), noErr);
        }
    }
    // The unit refuses one device id: a caller can fall back to another.
    UnitFault dev;
    dev.calls = kUnitSetProperty;
    dev.property = kAudioOutputUnitProperty_CurrentDevice;
    // Narrows the fault to one device id, so selecting another device with the same property still
    // works.
    dev.deviceValue = other;
    dev.status = kAudioOutputUnitErr_InvalidDevice;
    InjectUnitFault(dev);
    Capture cap;
    EXPECT_EQ(OpenInput(other, cap, 480), kAudioOutputUnitErr_InvalidDevice);
    // The refusal leaves the unit usable: the same instance takes the other device without being
    // opened again.
    EXPECT_EQ(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &mic, 4), noErr);
    units_.push_back(cap.unit);

    // Render failures, then FindNext.
    Capture run;
    ASSERT_EQ(OpenInput(mic, run, 480), noErr);
    units_.push_back(run.unit);
    UnitFault render;
    render.calls = kUnitRender;
    render.status = kErr;
    // Two failures over three cycles show that a failed render does not stop the device from
    // calling back.
    render.count = 2;
    InjectUnitFault(render);
    StepDevice(mic, 3);
    EXPECT_EQ(run.calls.load(), 3);
    EXPECT_EQ(run.lastRender, noErr);  // the third render succeeds again
    UnitFault find;
    find.calls = kUnitFindNext;
    find.count = 1;
    InjectUnitFault(find);
    // The single fault is consumed by this lookup, so the one after it succeeds.
    EXPECT_EQ(Hal(), nullptr);
    EXPECT_NE(Hal(), nullptr);
}

TEST_F(SimAudioUnitTest, NullAndStaleUnitsAreRefused) {
    EXPECT_EQ(AudioUnitUninitialize(nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioComponentInstanceDispose(nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioOutputUnitStart(nullptr), kAudio_ParamError);
    AudioUnit u = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(Hal(), &u), noErr);
    EXPECT_EQ(UnitsAlive(), 1u);
    EXPECT_EQ(AudioUnitInitialize(u), kAudioOutputUnitErr_InvalidDevice);  // no device at all
    // Starting does not initialize a unit implicitly.
    EXPECT_EQ(AudioOutputUnitStart(u), kAudioUnitErr_Uninitialized);
    // Enabling input alone moves the unit to the default input device.
    AudioDeviceID mic = AddDevice(InputDeviceConfig("Mic"));
    AudioDeviceID spk = AddDevice(OutputDeviceConfig("Spk"));
    AudioUnit v = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(Hal(), &v), noErr);
    AudioDeviceID bound = 0;
    UInt32 size = 4;
    ASSERT_EQ(AudioUnitGetProperty(v, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &bound, &size), noErr);
    // A new unit begins on the default output device.
    EXPECT_EQ(bound, spk);
    UInt32 one = 1, zero = 0;
    AudioUnitSetProperty(v, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4);
    AudioUnitSetProperty(v, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &zero, 4);
    ASSERT_EQ(AudioUnitGetProperty(v, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &bound, &size), noErr);
    EXPECT_EQ(bound, mic);
    // With output disabled, a device that can only play is refused.
    EXPECT_EQ(AudioUnitSetProperty(v, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &spk, 4),
              kAudioOutputUnitErr_InvalidDevice);
    EXPECT_EQ(AudioUnitInitialize(v), noErr);
    // The input and output switches are fixed once the unit is initialized, so they have to be set
    // before.
    EXPECT_EQ(AudioUnitSetProperty(v, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4),
              kAudioUnitErr_Initialized);
    EXPECT_EQ(AudioComponentInstanceDispose(v), noErr);

    EXPECT_EQ(AudioComponentInstanceDispose(u), noErr);
    // A handle that was already disposed is recognised and refused, and the count of live units
    // does not drop a second time.
    EXPECT_EQ(AudioComponentInstanceDispose(u), kAudio_ParamError);
    EXPECT_EQ(UnitsAlive(), 0u);
    AudioComponentDescription vpio{kAudioUnitType_Output, QIX_FOURCC('v', 'p', 'i', 'o'), kAudioUnitManufacturer_Apple, 0, 0};
    // The lookup matches on the subtype too and returns null for one the layer does not provide.
    EXPECT_EQ(AudioComponentFindNext(nullptr, &vpio), nullptr);
}

TEST_F(SimAudioUnitTest, RealTimeClockStopsCleanly) {
    // A second real-time device paces the check instead of a sleep.
    AudioDeviceID spk = AddDevice(OutputDeviceConfig("Spk", 2));
    AudioDeviceID pacer = AddDevice(OutputDeviceConfig("Pacer", 2));
    SetDeviceClockMode(spk, ClockMode::RealTime);
    SetDeviceClockMode(pacer, ClockMode::RealTime);
    Playback pb, pacing;
    AudioUnit unit = nullptr, pacerUnit = nullptr;
    ASSERT_EQ(OpenOutput(spk, unit, pb, 48), noErr);
    units_.push_back(unit);
    ASSERT_EQ(OpenOutput(pacer, pacerUnit, pacing, 48), noErr);
    units_.push_back(pacerUnit);
    // The pacer's callback reads this frame's `pacing`: stop it before the frame ends.
    struct StopAtExit {
        AudioUnit u;
        // Locals are destroyed in reverse order, so this runs before `pacing` goes away, even when
        // an ASSERT leaves the test early. Disposal in TearDown would come too late, since the
        // clock thread could still use the dead object.
        ~StopAtExit() { AudioOutputUnitStop(u); }
    } stopPacer{pacerUnit};
    while (pb.calls.load() < 5) std::this_thread::yield();
    ASSERT_EQ(AudioOutputUnitStop(unit), noErr);
    // Set once the stop has returned. A callback that begins after this point breaks the promise
    // that none follows a stop.
    pb.stopped = true;
    // Five more pacer callbacks, of 48 frames each, give the stopped device time in which a late
    // callback would show.
    int mark = pacing.calls.load();
    while (pacing.calls.load() < mark + 5) std::this_thread::yield();
    EXPECT_EQ(pb.lateCalls.load(), 0);

    // Removing the running device ends its callbacks too.
    Playback pb2;
    AudioDeviceID spk2 = AddDevice(OutputDeviceConfig("Spk2", 2));
    SetDeviceClockMode(spk2, ClockMode::RealTime);
    AudioUnit unit2 = nullptr;
    ASSERT_EQ(OpenOutput(spk2, unit2, pb2, 48), noErr);
    units_.push_back(unit2);
    while (pb2.calls.load() < 5) std::this_thread::yield();
    ASSERT_EQ(RemoveDevice(spk2), noErr);
    pb2.stopped = true;
    // The pacer still runs, so a new mark is taken before counting five further callbacks.
    mark = pacing.calls.load();
    while (pacing.calls.load() < mark + 5) std::this_thread::yield();
    EXPECT_EQ(pb2.lateCalls.load(), 0);
    // The unit outlives its device, but starting it again reports the missing device.
    EXPECT_EQ(AudioOutputUnitStart(unit2), kAudioHardwareBadDeviceError);
}

TEST_F(SimAudioUnitTest, IOProcSeesInputAndFillsOutput) {
    AudioDeviceID dev = AddDevice(DuplexDeviceConfig("Duplex", 1, 1));
    SetBufferFrameSize(dev, 64);
    // The ramp starts from 0 in each call, so the position of a cycle's first sample can be read
    // from the output.
    SetInputSource(dev, MakeCallbackSource([](float* out, uint32_t frames, uint32_t ch, double) {
        for (uint32_t i = 0; i < frames * ch; ++i) out[i] = float(i);
    }));
    auto sink = std::make_shared<BufferSink>();
    SetOutputSink(dev, sink);
    struct Loop {
        static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                             AudioBufferList* out, const AudioTimeStamp*, void*) {
            // The input byte count fits the output buffer because both sides have one channel and
            // share the cycle's 64 frames.
            std::memcpy(out->mBuffers[0].mData, in->mBuffers[0].mData, in->mBuffers[0].mDataByteSize);
            return noErr;
        }
    };
    AudioDeviceIOProcID id = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(dev, Loop::Proc, nullptr, &id), noErr);
    ASSERT_EQ(AudioDeviceStart(dev, id), noErr);
    EXPECT_EQ(StepDevice(dev, 2), 2u);
    ASSERT_EQ(AudioDeviceStop(dev, id), noErr);
    // The callback is stopped before its id is destroyed.
    ASSERT_EQ(AudioDeviceDestroyIOProcID(dev, id), noErr);
    auto s = sink->Samples();
    ASSERT_EQ(s.size(), 128u);
    // 64 frames per cycle end at 63, and the next cycle begins at 0 again, so the two cycles are
    // neither merged nor shifted.
    EXPECT_EQ(s[63], 63.0f);
    EXPECT_EQ(s[64], 0.0f);
}

TEST_F(SimAudioUnitTest, ClientsAtAnotherRateAreConverted) {
    // A 48 kHz client on 44.1 kHz devices: one second of device cycles moves
    // one second of client frames, and a tone keeps its pitch.
    AudioDeviceID mic = AddDevice(InputDeviceConfig("Mic", 1, 44100));
    AudioDeviceID spk = AddDevice(OutputDeviceConfig("Spk", 1, 44100));
    SetInputSource(mic, MakeToneSource(1000.0, 0.5f));
    auto sink = std::make_shared<BufferSink>();
    SetOutputSink(spk, sink);

    Capture cap;
    // The unit is set up by hand because OpenInput would adopt the device's rate, and this test
    // needs a different one.
    ASSERT_EQ(AudioComponentInstanceNew(Hal(), &cap.unit), noErr);
    units_.push_back(cap.unit);
    UInt32 one = 1, zero = 0;
    AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4);
    AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &zero, 4);
    ASSERT_EQ(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &mic, 4), noErr);
    AURenderCallbackStruct icb{Capture::Proc, &cap};
    AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &icb, sizeof icb);
    // OpenInput would normally fill this in; without it the callback would render into a list with
    // no buffers.
    cap.channels = 1;
    AudioStreamBasicDescription client = FloatPlanar(48000, 1);
    ASSERT_EQ(AudioUnitSetProperty(cap.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &client, sizeof client), noErr);
    std::deque<float> fifo;
    cap.fifo = &fifo;
    ASSERT_EQ(AudioUnitInitialize(cap.unit), noErr);
    ASSERT_EQ(AudioOutputUnitStart(cap.unit), noErr);

    Playback pb;
    pb.fifo = &fifo;
    AudioUnit out = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(Hal(), &out), noErr);
    units_.push_back(out);
    ASSERT_EQ(AudioUnitSetProperty(out, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &spk, 4), noErr);
    ASSERT_EQ(AudioUnitSetProperty(out, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &client, sizeof client), noErr);
    AURenderCallbackStruct ocb{Playback::Proc, &pb};
    AudioUnitSetProperty(out, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &ocb, sizeof ocb);
    ASSERT_EQ(AudioUnitInitialize(out), noErr);
    ASSERT_EQ(AudioOutputUnitStart(out), noErr);
    // 441 frames are 10 ms at 44.1 kHz, so a cycle moves 480 client frames on average and 100
    // cycles make one second.
    SetBufferFrameSize(mic, 441);
    SetBufferFrameSize(spk, 441);

    UInt32 captured = 0;
    for (int i = 0; i < 100; ++i) {
        StepDevice(mic, 1);
        StepDevice(spk, 1);
    }
    for (UInt32 f : cap.frameCounts) captured += f;
    // The converter may hold back a frame or two, hence the small tolerance.
    EXPECT_NEAR(double(captured), 48000.0, 2.0);
    auto s = sink->Samples();
    ASSERT_EQ(s.size(), 44100u);
    int crossings = 0;
    // The first 4410 samples, 0.1 s, are skipped so that the start of the stream does not disturb
    // the count. A 1 kHz tone changes sign 2000 times a second, which gives 1800 over the rest.
    for (size_t i = 4410; i + 1 < s.size(); ++i) crossings += (s[i] < 0) != (s[i + 1] < 0);
    EXPECT_NEAR(crossings, 2 * 900, 4);  // 1 kHz over the last 0.9 s
}

TEST_F(SimAudioUnitTest, AUnitMayDisposeItselfFromItsCallback) {
    AudioDeviceID spk = AddDevice(OutputDeviceConfig("Spk", 2));
    struct SelfDispose {
        AudioUnit unit = nullptr;
        int calls = 0;
        static OSStatus Proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                             AudioBufferList*) {
            auto* self = static_cast<SelfDispose*>(ref);
            ++self->calls;
            // Disposing also has to stop the unit, while the layer is still inside the call that
            // led here.
            EXPECT_EQ(AudioComponentInstanceDispose(self->unit), noErr);
            return noErr;
        }
    } sd;
    Playback unused;
    ASSERT_EQ(OpenOutput(spk, sd.unit, unused, 64), noErr);
    AURenderCallbackStruct cb{SelfDispose::Proc, &sd};
    // The device is stepped by hand, so the callback can be swapped after the start without the
    // first one having run.
    ASSERT_EQ(AudioUnitSetProperty(sd.unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb), noErr);
    EXPECT_EQ(StepDevice(spk, 1), 1u);
    // With its one unit gone the device is no longer running, so no cycle takes place.
    EXPECT_EQ(StepDevice(spk, 3), 0u);  // nothing left running
    // The handle was never put in the fixture's list, as it is already invalid when the test ends.
    EXPECT_EQ(sd.calls, 1);
    EXPECT_EQ(UnitsAlive(), 0u);
}

namespace {
struct Stamps {
    // The sample time of each callback in order; the differences equal the cycle size.
    std::vector<Float64> times;
    static OSStatus Proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32,
                         AudioBufferList*) {
        static_cast<Stamps*>(ref)->times.push_back(ts->mSampleTime);
        return noErr;
    }
};
OSStatus SetStampCallback(AudioUnit unit, Stamps& s) {
    // Takes the place of the Playback callback that OpenOutput installed, so it has to come after
    // that call.
    AURenderCallbackStruct cb{Stamps::Proc, &s};
    return AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
}
}  // namespace

TEST_F(SimAudioUnitTest, TimeStampsStartAtZeroUnlessTheUnitAsksForDeviceTime) {
    AudioDeviceID spk = AddDevice(OutputDeviceConfig("Spk", 2));
    Playback unused;
    AudioUnit early = nullptr, deviceTime = nullptr, fromZero = nullptr;
    Stamps sEarly, sDevice, sZero;
    ASSERT_EQ(OpenOutput(spk, early, unused, 256), noErr);
    units_.push_back(early);
    ASSERT_EQ(SetStampCallback(early, sEarly), noErr);
    // These cycles move the device's own time to 3 * 256 = 768 before the other units join.
    EXPECT_EQ(StepDevice(spk, 3), 3u);

    // Two units join the running device later, one asking for the device's time.
    for (AudioUnit* u : {&deviceTime, &fromZero}) {
        ASSERT_EQ(OpenOutput(spk, *u, unused, 256), noErr);
        units_.push_back(*u);
        // OpenOutput has already started the unit; it is stopped so that its time stamp setting
        // and callback are in place when it starts for the measured cycles.
        ASSERT_EQ(AudioOutputUnitStop(*u), noErr);
    }
    // The initial value is neither 0 nor 1, so reading back 0 proves that the property was really
    // returned.
    UInt32 zero = 0, value = 0xFFFFFFFF, size = 4;
    ASSERT_EQ(AudioUnitSetProperty(deviceTime, kAudioOutputUnitProperty_StartTimestampsAtZero, kAudioUnitScope_Global, 0,
                                   &zero, 4),
              noErr);
    ASSERT_EQ(AudioUnitGetProperty(deviceTime, kAudioOutputUnitProperty_StartTimestampsAtZero, kAudioUnitScope_Global, 0,
                                   &value, &size),
              noErr);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(SetStampCallback(deviceTime, sDevice), noErr);
    ASSERT_EQ(SetStampCallback(fromZero, sZero), noErr);
    ASSERT_EQ(AudioOutputUnitStart(deviceTime), noErr);
    ASSERT_EQ(AudioOutputUnitStart(fromZero), noErr);
    EXPECT_EQ(StepDevice(spk, 2), 2u);

    EXPECT_EQ(sEarly.times, (std::vector<Float64>{0, 256, 512, 768, 1024}));
    // This unit sees the device's time and starts at 768, while the third one counts the same two
    // cycles from 0.
    EXPECT_EQ(sDevice.times, (std::vector<Float64>{768, 1024}));
    EXPECT_EQ(sZero.times, (std::vector<Float64>{0, 256}));

    // A restart counts from zero again.
    ASSERT_EQ(AudioOutputUnitStop(fromZero), noErr);
    ASSERT_EQ(AudioOutputUnitStart(fromZero), noErr);
    sZero.times.clear();
    EXPECT_EQ(StepDevice(spk, 1), 1u);
    EXPECT_EQ(sZero.times, (std::vector<Float64>{0}));
}

TEST_F(SimAudioUnitTest, TeardownJoinsEveryThreadOfTheLayer) {
    EXPECT_EQ(LayerThreadsRunning(), 0u);
    AudioDeviceID spk = AddDevice(OutputDeviceConfig("Spk", 2));
    AudioDeviceID pacer = AddDevice(OutputDeviceConfig("Pacer", 2));
    SetDeviceClockMode(spk, ClockMode::RealTime);
    SetDeviceClockMode(pacer, ClockMode::RealTime);
    // A unit stopping itself from its callback: its clock thread cannot join itself.
    struct SelfStop {
        AudioUnit unit = nullptr;
        std::atomic<int> calls{0};
        static OSStatus Proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                             AudioBufferList*) {
            auto* self = static_cast<SelfStop*>(ref);
            ++self->calls;
            // Waiting here for the clock thread to end would deadlock, since this code runs on
            // that very thread. The stop has to return and leave the joining to a later moment.
            AudioOutputUnitStop(self->unit);
            return noErr;
        }
    } ss;
    Playback unused, pacing;
    AudioUnit pacerUnit = nullptr;
    ASSERT_EQ(OpenOutput(spk, ss.unit, unused, 48), noErr);
    units_.push_back(ss.unit);
    AURenderCallbackStruct cb{SelfStop::Proc, &ss};
    // The clock is already running, so the first callback object may have been called a few times
    // before this one takes over.
    ASSERT_EQ(AudioUnitSetProperty(ss.unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb),
              noErr);
    ASSERT_EQ(OpenOutput(pacer, pacerUnit, pacing, 48), noErr);
    units_.push_back(pacerUnit);
    // Both clock threads have run once (the pacer's is still running).
    while (ss.calls.load() == 0 || DeviceRunning(spk) || pacing.calls.load() == 0) std::this_thread::yield();

    // A listener call brings up the notification thread.
    struct Seen {
        static OSStatus Proc(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* c) {
            ++*static_cast<std::atomic<int>*>(c);
            return noErr;
        }
    };
    std::atomic<int> seen{0};
    auto devices = Addr(kAudioHardwarePropertyDevices);
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, Seen::Proc, &seen), noErr);
    // A new device changes the device list, which triggers the listener once.
    AddDevice(InputDeviceConfig("Mic", 1));
    FlushNotifications();
    EXPECT_EQ(seen.load(), 1);
    EXPECT_GE(LayerThreadsRunning(), 2u);  // the pacer's clock and the notification thread

    // Done while the pacer is still running, so Reset has to end its clock thread as well as the
    // notification thread. After it returns, no callback can reach the locals of this test.
    Reset();
    EXPECT_EQ(LayerThreadsRunning(), 0u);

    // The layer comes back after a teardown: notifications start a new thread.
    ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, Seen::Proc, &seen), noErr);
    AddDevice(InputDeviceConfig("Mic2", 1));
    FlushNotifications();
    // The listener was registered again after the reset, and the single new device raises the
    // count from 1 to 2.
    EXPECT_EQ(seen.load(), 2);
}

TEST_F(SimAudioUnitTest, OutputUnitReportsTheDriversChannelCountAndPlaysAStereoClientOnSixChannels) {
    DeviceConfig six = OutputDeviceConfig("Surround", 6);
    AudioDeviceID spk = AddDevice(six);
    auto sink = std::make_shared<BufferSink>();
    SetOutputSink(spk, sink);
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(Hal(), &unit), noErr);
    units_.push_back(unit);
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &spk, 4), noErr);
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, &f, &size), noErr);
    EXPECT_EQ(f.mChannelsPerFrame, 6u);

    // A two-channel planar client lands on the first two device channels.
    AudioStreamBasicDescription client = FloatPlanar(48000, 2);
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &client, sizeof client),
              noErr);
    Playback pb;
    AURenderCallbackStruct cb{Playback::Proc, &pb};
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    ASSERT_EQ(StepDevice(spk, 1), 1u);
    auto s = sink->Samples();
    // No buffer size was set, so the cycle has the device's initial 512 frames, each with six
    // interleaved samples.
    ASSERT_EQ(s.size(), 512u * 6);
    for (size_t i = 0; i < 512; ++i)
        for (size_t c = 0; c < 6; ++c) ASSERT_EQ(s[i * 6 + c], c < 2 ? 0.25f : 0.0f) << i << "/" << c;

    // A driver that reports no channels on the unit's global scope.
    six.name = "Odd";
    // The device keeps its six output channels; this changes the count that the unit's format
    // reports.
    six.unitFormatChannels = 0;
    AudioDeviceID odd = AddDevice(six);
    ASSERT_EQ(AudioOutputUnitStop(unit), noErr);
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &odd, 4), noErr);
    // The size is both input and output of the call, so it is set again before the second use.
    size = sizeof f;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, &f, &size), noErr);
    // The query succeeds and yields 0 channels, so a caller has to check the count as well as the
    // status before using it.
    EXPECT_EQ(f.mChannelsPerFrame, 0u);
}
