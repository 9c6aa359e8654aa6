#pragma once
// A device's volume control as the device enumerator hands it out, and the
// sink it notifies on system changes of volume or mute.
//
// Rules:
//  1. SetVolume, GetVolume, Mute, UnMute, IsMute, GetLineInfo, the decibel
//     and boost operations, (Un)RegisterNotification: any control thread.
//  2. The control calls a sink's LockSink once when it registers (the
//     control holds a reference on the sink from then on) and UnLockSink
//     when the sink is unregistered or the control goes; OnVolumeChange and
//     OnMuteChange come from its notification job on the enumerator's main
//     dispatcher.
//  3. A control that goes with sinks still registered (the enumerator erases
//     it) calls OnControlDestroyed(record, 0) on each, then UnLockSink; the
//     sink must not use the control after that.
//
// Ownership: the enumerator owns the control (EraseVolumeControl ends it);
// callers borrow it. Sinks stay their owners'; LockSink/UnLockSink is the
// reference the control holds.
//
//   ctrl->SetVolume(40000, kQixAEVolumeCtrlType1);   // volume 0..65535
//   float lo, hi, step;
//   if (ctrl->GetDeviceVolumeRangeDB(&lo, &hi, &step)) ctrl->SetVolumeInDB(hi - 6.0f);
//   float boost; if (ctrl->GetBoostInDB(&boost) == 0) ...   // -1: no boost stage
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
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    virtual void Reserved3() {}
    // id: the control's own record; reserved: always 0.
    virtual void OnControlDestroyed(const QixAEdeviceID& id, int reserved) {
        (void)id;
        (void)reserved;
    }
};

// Mixer-line description of platforms with mixer lines; controls of this
// platform fill nothing in it.
struct QixAEMixerInfo {
    uint32_t nLines = 0;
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
    // Leaves info as it is where the platform has no mixer lines.
    virtual void GetLineInfo(QixAEMixerInfo& info) { (void)info; }
    // The device's volume range in dB and its step: true on success; false,
    // with nothing written, where the device has no decibel scale. Null
    // outputs are skipped.
    virtual bool GetDeviceVolumeRangeDB(float* minDb, float* maxDb, float* incrementDb) {
        (void)minDb;
        (void)maxDb;
        (void)incrementDb;
        return false;
    }
    // dB: 0 or the platform's error; -1 without a decibel scale.
    virtual int SetVolumeInDB(float db) {
        (void)db;
        return -1;
    }
    // dB; 0.0 on failure or without a decibel scale.
    virtual float GetVolumeInDB() { return 0.0f; }
    // Microphone boost, dB. -1 and nothing written where the device has no
    // boost stage (every device of this platform).
    virtual int GetBoostRangeDB(float* maxDb, float* minDb, float* incrementDb, float* currentDb) {
        (void)minDb;
        (void)maxDb;
        (void)incrementDb;
        (void)currentDb;
        return -1;
    }
    virtual int GetBoostInDB(float* db) {
        (void)db;
        return -1;
    }
    virtual int SetBoostInDB(float db) {
        (void)db;
        return -1;
    }
};
