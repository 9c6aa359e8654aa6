#pragma once
// The first base of every playback platform: how the device manager hands the
// speaker's volume control to the platform of the playback engine.
//
// Threads: called on "a-engine". Ownership: the control stays the
// enumerator's; the platform borrows it.
//
//   int r = platform->AttachVolumeControl(speakerCtrl);   // -1: not implemented
class IQIXVolumeControl;

class IQIXVolumeControlProtocol {
public:
    virtual ~IQIXVolumeControlProtocol() = default;
    virtual int AttachVolumeControl(IQIXVolumeControl* control) = 0;
};
