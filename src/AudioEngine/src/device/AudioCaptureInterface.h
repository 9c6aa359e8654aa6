#pragma once
// The capture device-engine face (flows 0, 2, 4 and 6): receivers, local and
// raw-data transports, processing hooks and the capture-side settings.
//
// Rules:
//  1. The device manager calls these on "a-engine"; the hook operations may
//     come on the caller's thread of the engine's data ports.
//  2. Receivers, transports and hooks are called on the engine's I/O thread
//     until their removal returns.
//
// Ownership: receivers, transports, hooks and platforms stay the caller's.
//
//   capture->AddCaptureReceiver(recordChannel);    // null: TAV_E_LOCAL_DATA_INVALID
//   capture->AddExternalDataTransport(handler);    // raw captured data listener
#include "device/AudioDeviceInterface.h"

class ICaptureReceiver;
class IQixAeAudioDataExternalTransport;
class IQixAeMediaExternalProcessing;
class IQixAeAudioCapturePlatform;

namespace ulmarin {

class AudioCaptureInterface : public AudioDeviceInterface {
public:
    using AudioDeviceInterface::GetDigitalVolume;
    using AudioDeviceInterface::SetDigitalVolume;

    virtual int AddCaptureReceiver(ICaptureReceiver* receiver) = 0;
    virtual int RemoveCaptureReceiver(ICaptureReceiver* receiver) = 0;
    virtual int AddLocalDataTransport(IQixAeAudioDataExternalTransport* transport) = 0;
    virtual int RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* transport) = 0;
    virtual int AddExternalDataTransport(IQixAeAudioDataExternalTransport* transport) = 0;
    virtual int RemoveExternalDataTransport(IQixAeAudioDataExternalTransport* transport) = 0;
    virtual int AddExternalDataProcessing(IQixAeMediaExternalProcessing* hook) = 0;
    virtual int RemoveExternalDataProcessing(IQixAeMediaExternalProcessing* hook) = 0;
    virtual int SendDeviceNotification(AudioDeviceNotification kind, int a, int b) = 0;
    virtual int SetPlaybackDeviceForBuildInAEC(const QixAEdeviceID* playback) = 0;
    virtual void SetExternalCapturePlatform(IQixAeAudioCapturePlatform* platform) = 0;
    virtual int GetCaptureCount(int& count) = 0;
    virtual void SetAECStatus(int status) = 0;
    virtual int GetAECStatus() = 0;
    virtual void SetNSStatus(int status) = 0;
    virtual int GetNSStatus() = 0;
    virtual void SetAGCStatus(int status) = 0;
    virtual int GetAGCStatus() = 0;
    virtual void SetCaptureSourceMode(QIXAECaptureSourceMode mode) = 0;
    virtual QIXAECaptureSourceMode GetCaptureSourceMode() = 0;
    // gain: linear, 0..1.
    virtual int SetDigitalVolume(float gain) = 0;
    virtual int GetDigitalVolume(float& gain) = 0;
    // ms.
    virtual int GetCaptureDelay(int& delay) = 0;
};

}  // namespace ulmarin
