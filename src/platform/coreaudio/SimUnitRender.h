#pragma once
// Format conversion between a device cycle and an audio unit's client side.
// Internal to this folder; everything here runs inside a device cycle, on its
// thread, under the device's lock, and allocates nothing once the unit's
// scratch has grown to the largest cycle.
#include "coreaudio/SimHalState.h"

namespace qixsim {
namespace detail {

// Marks the input unit whose callback runs on this thread, so AudioUnitRender
// can find the cycle's captured frames without a lock.
class RenderScope {
public:
    RenderScope(QixAudioUnitInstance* unit, const float* input, UInt32 channels, UInt32 frames);
    ~RenderScope();
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;
};

// Copies the current cycle's input into ioData in the unit's client format.
OSStatus RenderInput(QixAudioUnitInstance* unit, UInt32 frames, AudioBufferList* ioData);

// Calls the output unit's render callback with a list in its client format and
// adds the result into the device's interleaved output.
void PullOutputUnit(QixAudioUnitInstance* unit, const AudioTimeStamp& ts, UInt32 frames, float* deviceOut,
                    UInt32 deviceChannels, Float64 deviceRate);

// Converts a cycle's captured frames to the input client's rate. At the same
// rate data is left as is and frames returned; otherwise data points at the
// converted frames (same channels) and their count is returned.
UInt32 ConvertInput(QixAudioUnitInstance* unit, const float*& data, UInt32 channels, UInt32 frames,
                    Float64 deviceRate);

// Marks this thread as running an I/O cycle; units disposed meanwhile on it
// are deleted when the scope ends.
class CycleScope {
public:
    CycleScope();
    ~CycleScope();
    CycleScope(const CycleScope&) = delete;
    CycleScope& operator=(const CycleScope&) = delete;
};
// True (and the unit is taken over) when a cycle runs on this thread.
bool DeferDelete(QixAudioUnitInstance* unit);
// True while an I/O cycle runs on this thread.
bool InCycle();

bool ValidClientFormat(const AudioStreamBasicDescription& f);
AudioStreamBasicDescription DefaultClientFormat(Float64 rate, UInt32 channels);

}  // namespace detail
}  // namespace qixsim
