#pragma once
// The device manager's public face, as the application reaches it from an
// engine: open and close devices for handlers, the device switches and the
// virtual sharing device's volume control.
//
// Rules:
//  1. Init, Open, Close, SetFormat, SetExclusiveMode, GetExclusiveMode,
//     GetMacShareVolumeControl and EnableDump run as synchronous jobs on the
//     engine's main dispatcher "a-engine": any thread may call them and waits
//     (on "a-engine" itself they run inline).
//  2. The switches (Set/Get...Mode, ...Preprocess, ...LeftChannelOnly,
//     ...TrainSolutionFlag, SetVPIOEnable) write or read one settings field
//     on the caller's thread and always answer 0.
//
// Ownership: ids, formats and handlers stay the caller's. The volume control
// handed out is borrowed (no reference).
//
//   DeviceManagerInterface* dm = ...;     // the engine's manager face
//   dm->Open(&captureId, &format, myTransportHandler);
//   dm->Close(&captureId, myTransportHandler);
#include "device/AudioDeviceTypes.h"
#include "foundation/QixAEdeviceID.h"
#include "foundation/QixWaveFormat.h"

class IQIXVolumeControl;

class DeviceManagerInterface {
public:
    virtual ~DeviceManagerInterface() = default;
    virtual int Init(QixAEdeviceID* id, QixWaveFormat* format) = 0;
    virtual int Open(QixAEdeviceID* id, QixWaveFormat* format, DeviceHandler* handler) = 0;
    virtual int Close(QixAEdeviceID* id, DeviceHandler* handler) = 0;
    virtual int SetFormat(QixAEdeviceID* id, QixWaveFormat* format) = 0;
    virtual int SetVPIOEnable(bool enable) = 0;
    virtual int SetRawDataModeForPlayback(bool enable) = 0;
    virtual int SetRawDataModeForCapture(bool enable) = 0;
    virtual int GetRawDataModeForCapture(bool& enable) = 0;
    virtual int SetMusicModeForMultiChannelPreprocess(bool enable) = 0;
    virtual int SetMultiChannelPreprocess(bool enable) = 0;
    virtual int GetMultiChannelPreprocess(bool& enable) = 0;
    virtual int GetRawDataModeForPlayback(bool& enable) = 0;
    virtual int SetUsingLeftChannelOnly(bool enable) = 0;
    virtual int GetUsingLeftChannelOnly(bool& enable) = 0;
    virtual int SetTrainSolutionFlag(bool enable) = 0;
    virtual int GetTrainSolutionFlag(bool& enable) = 0;
    virtual int SetExclusiveMode(QixAEdeviceID* id, bool exclusive) = 0;
    virtual int GetExclusiveMode(QixAEdeviceID* id, bool& exclusive) = 0;
    virtual int GetMacShareVolumeControl(IQIXVolumeControl*& control) = 0;
    virtual int EnableDump(QixAEdeviceID* id, bool enable) = 0;
};
