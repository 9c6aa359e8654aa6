#pragma once
// A device's volume control as the device enumerator hands it out, and the
// sink it notifies on system changes of volume or mute.
//
// Rules:
//  1. SetVolume, GetVolume, Mute, UnMute, IsMute, (Un)RegisterNotification:
//     any control thread.
//  2. The control calls a sink's LockSink/UnLockSink around each use and
//     OnVolumeChange/OnMuteChange from its notification job, only when the
//     value differs from the last one it reported.
//
// Ownership: the enumerator owns the control (EraseVolumeControl ends it);
// callers borrow it. Sinks stay their owners'.
//
//   ctrl->SetVolume(40000, kQixAEVolumeCtrlType1);   // volume 0..65535
#include <cstdint>

#include "foundation/QixAEdeviceID.h"

// The control type passed with every volume call; these callers use 1.
enum QixAEVolumeCtrlType : int32_t {
    kQixAEVolumeCtrlType0 = 0,
    kQixAEVolumeCtrlType1 = 1,
};

class IQIXVolumeControlSink {
public:
    virtual ~IQIXVolumeControlSink() = default;
    virtual void LockSink() = 0;
    virtual void UnLockSink() = 0;
    // volume: 0..65535.
    virtual void OnVolumeChange(const QixAEdeviceID& id, unsigned volume, QixAEVolumeCtrlType type) = 0;
    virtual void OnMuteChange(const QixAEdeviceID& id, bool mute, QixAEVolumeCtrlType type) = 0;
    virtual void OnSinkSlot6() {}
    virtual void OnSinkSlot7() {}
    virtual void OnSinkSlot8() {}
    virtual void OnSinkSlot9() {}
};

class IQIXVolumeControl {
public:
    virtual ~IQIXVolumeControl() = default;
    // volume: 0..65535 (written to the device as volume / 65535).
    virtual int SetVolume(unsigned volume, QixAEVolumeCtrlType type) = 0;
    // The device's scalar x 65535, truncated; negative on failure.
    virtual int GetVolume(QixAEVolumeCtrlType type) = 0;
    virtual int Mute(QixAEVolumeCtrlType type) = 0;
    virtual int UnMute(QixAEVolumeCtrlType type) = 0;
    virtual bool IsMute(QixAEVolumeCtrlType type) = 0;
    virtual int RegisterNotification(IQIXVolumeControlSink* sink) = 0;
    virtual int UnregisterNotification(IQIXVolumeControlSink* sink) = 0;
};
