// Device cycles in steady state allocate nothing: engine callbacks run on
// them and allocation counts of the engine's real-time paths must not pick up
// the layer's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "coreaudio/AudioUnit.h"
#include "coreaudio/SimHal.h"

#include "support/AllocationCounter.h"

namespace {

// Passing nullptr starts the search at the head of the component list, so this yields the first
// match. The two zero fields are flags and flags mask; a zero mask puts no condition on flags.
AudioComponent Hal() {
    AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
    return AudioComponentFindNext(nullptr, &d);
}

// In a non-interleaved format the byte sizes describe one channel's buffer, so bytes per frame
// stays 4 whatever ch is. With ch = 2, 512 frames are two buffers of 2048 bytes, not one of 4096.
AudioStreamBasicDescription FloatPlanar(Float64 rate, UInt32 ch) {
    return {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved, 4, 1, 4, ch, 32, 0};
}

// Renders into a list sized once, as the capture channel does.
struct Capture {
    AudioUnit unit = nullptr;
    std::vector<float> plane = std::vector<float>(8192);
    AudioBufferList list{1, {{1, 0, nullptr}}};
    static OSStatus Proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                         UInt32 frames, AudioBufferList*) {
        auto* self = static_cast<Capture*>(ref);
        // The list is filled in again on each call because AudioUnitRender may change the size and
        // pointer it is given. The size offered is the whole plane, 8192 * 4 = 32768 bytes, well
        // above the longest cycle in the pattern, 512 frames.
        self->list.mBuffers[0] = {1, UInt32(self->plane.size() * 4), self->plane.data()};
        return AudioUnitRender(self->unit, flags, ts, bus, frames, &self->list);
    }
};

// Relies on the planar client format set in OpenOutput: each buffer holds one channel, so frames
// is also the number of floats to write per buffer.
OSStatus Fill(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames, AudioBufferList* data) {
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        auto* p = static_cast<float*>(data->mBuffers[b].mData);
        for (UInt32 i = 0; i < frames; ++i) p[i] = 0.1f;
    }
    return noErr;
}

// Supplies no samples: a zero byte size marks the first output buffer as empty. The output list is
// tested first because a device proc need not be given one.
OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
              AudioBufferList* out, const AudioTimeStamp*, void*) {
    if (out) out->mBuffers[0].mDataByteSize = 0;
    return noErr;
}

// Device, client format and render callback are all set before AudioUnitInitialize, and the unit
// starts last. The first failing status is returned at once; when that happens after creation,
// unit is already set and disposing of it is left to the caller.
OSStatus OpenOutput(AudioDeviceID dev, AudioUnit& unit, Float64 clientRate) {
    OSStatus st = AudioComponentInstanceNew(Hal(), &unit);
    if (st) return st;
    if ((st = AudioUnitSetProperty(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4))) return st;
    AudioStreamBasicDescription client = FloatPlanar(clientRate, 2);
    if ((st = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &client, sizeof client))) return st;
    AURenderCallbackStruct cb{Fill, nullptr};
    if ((st = AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb))) return st;
    if ((st = AudioUnitInitialize(unit))) return st;
    return AudioOutputUnitStart(unit);
}

}  // namespace

TEST(SimCycleAllocationTest, SteadyStateCyclesAllocateNothing) {
    qixsim::Reset();
    // The default is set before AddDevice so that the new device starts out with it. The test then
    // asks for cycles by number through StepDevice instead of waiting for real time.
    qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
    AudioDeviceID dev = qixsim::AddDevice(qixsim::DuplexDeviceConfig("Duplex", 1, 2, 48000));
    qixsim::SetInputSource(dev, qixsim::MakeToneSource(440, 0.5f));
    // Unequal cycle lengths make the frame demand change from one cycle to the next, which is
    // where a buffer that is resized per cycle would show up.
    ASSERT_EQ(qixsim::SetCyclePattern(dev, {441, 512, 480}), noErr);

    Capture cap;
    ASSERT_EQ(AudioComponentInstanceNew(Hal(), &cap.unit), noErr);
    UInt32 one = 1, zero = 0;
    // On a HAL output unit, element 1 is the input side and element 0 the output side. Input is
    // off and output on by default, so a capture unit flips both, and must do so before it is
    // initialised.
    ASSERT_EQ(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4), noErr);
    ASSERT_EQ(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &zero, 4), noErr);
    ASSERT_EQ(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &dev, 4), noErr);
    AudioStreamBasicDescription client = FloatPlanar(48000, 1);
    // Captured audio leaves the unit through the output scope of element 1, so the client format
    // belongs there.
    ASSERT_EQ(AudioUnitSetProperty(cap.unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &client, sizeof client), noErr);
    AURenderCallbackStruct cb{Capture::Proc, &cap};
    ASSERT_EQ(AudioUnitSetProperty(cap.unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &cb, sizeof cb), noErr);
    ASSERT_EQ(AudioUnitInitialize(cap.unit), noErr);
    ASSERT_EQ(AudioOutputUnitStart(cap.unit), noErr);

    AudioUnit same = nullptr, converted = nullptr;
    ASSERT_EQ(OpenOutput(dev, same, 48000), noErr);
    ASSERT_EQ(OpenOutput(dev, converted, 44100), noErr);  // through the rate converter
    AudioDeviceIOProcID proc = nullptr;
    ASSERT_EQ(AudioDeviceCreateIOProcID(dev, Proc, nullptr, &proc), noErr);
    ASSERT_EQ(AudioDeviceStart(dev, proc), noErr);

    ASSERT_EQ(qixsim::StepDevice(dev, 60), 60u);  // scratch buffers reach their size
    UInt32 ran = 0;
    // Both results are copied out so that the checks run after the counting scope has closed; an
    // assertion that allocates inside it would be counted too.
    std::size_t during = 0;
    {
        qix_test::AllocationScope allocations;
        ran = qixsim::StepDevice(dev, 300);
        during = allocations.Count();
    }
    // Gives the zero below its meaning: a count of 0 would prove nothing if the cycles had not
    // run.
    EXPECT_EQ(ran, 300u);
    EXPECT_EQ(during, 0u);

    AudioDeviceStop(dev, proc);
    AudioDeviceDestroyIOProcID(dev, proc);
    // The capture callback holds the address of cap, so its unit is disposed of while cap is still
    // alive.
    for (AudioUnit u : {cap.unit, same, converted}) AudioComponentInstanceDispose(u);
    qixsim::Reset();
}
