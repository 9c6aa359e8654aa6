#pragma once
// The device-engine face common to the capture and playback engines: what the
// device manager drives to create, bind, open, close, restart and delete one
// engine per device.
//
// Rules:
//  1. The device manager calls every operation on the engine facade's main
//     dispatcher thread "a-engine" (the three mobile-unit operations may come
//     on the application's thread).
//  2. Init, InitParam, SetDevice, SetMetricsSink, SetErrorMessageSink come
//     once after construction; UnInit once before deletion (through the
//     virtual destructor).
//  3. Results are TAV_E_* codes (0 success) except where a void or bool
//     result is declared.
//
// Ownership: the creator owns the engine. Sinks, ids and formats passed in
// stay the caller's; the engine copies the id and the format it keeps.
//
//   AudioDeviceInterface* e = ...;          // CQixAeAudioCapture(varod)
//   if (e->Init() == 0 && e->InitParam() == 0 && e->SetDevice(&id, &fmt) == 0) e->Open(kAudioDeviceOpenEngine);
#include <cstdint>

#include "device/AudioDeviceTypes.h"
#include "foundation/QixAEdeviceID.h"
#include "foundation/QixWaveFormat.h"

class IQixAudioMetricsDataSink;
class AudioErrorMessageInterface;

namespace ulmarin {

class AudioDeviceInterface {
public:
    virtual ~AudioDeviceInterface() = default;

    virtual int Init() = 0;
    virtual int UnInit() = 0;
    virtual int InitParam() = 0;
    virtual int Open(Audio_DeviceOpenType type) = 0;
    virtual int Close(Audio_DeviceOpenType type) = 0;
    virtual int SetDevice(QixAEdeviceID* id, QixWaveFormat* format) = 0;
    virtual void GetDeviceID(QixAEdeviceID* out) = 0;
    virtual void SetMetricsSink(IQixAudioMetricsDataSink* sink) = 0;
    virtual int SetErrorMessageSink(AudioErrorMessageInterface* sink) = 0;
    // False for null, before a device is set and for another flow's id.
    virtual bool IsSameDevice(const QixAEdeviceID* id) = 0;
    // volume: 0..65535.
    virtual int SetDigitalVolume(unsigned int volume) = 0;
    virtual int GetDigitalVolume(unsigned int& volume) = 0;
    virtual int GetWaveFormat(QixWaveFormat& format) = 0;
    virtual int Restart(bool force) = 0;
    virtual int SetExclusiveMode(bool exclusive) = 0;
    virtual int GetExclusiveMode(bool& exclusive) = 0;
    virtual void EnableDump(bool enable) = 0;
    virtual int DisposeIOSAudioUnit() = 0;
    virtual int ForceStartOrStopIOSAudioUnit(bool start) = 0;
    virtual int SpecialInit4Platform() = 0;
};

}  // namespace ulmarin
